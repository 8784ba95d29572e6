// The snapshot a cursor keeps of its table object's three change counters (data, index, BLOB),
// against which it tells whether the table changed since.
#pragma once

#include <cstdint>

namespace engine::cursor {

struct TChangeSnapshot {
    std::uint32_t Data = 0;
    std::uint32_t Index = 0;
    std::uint32_t Blob = 0;

    bool operator==(const TChangeSnapshot&) const = default;
};

}  // namespace engine::cursor
