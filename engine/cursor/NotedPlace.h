// A place in the current index's tree a cursor noted (StandBeforeFirstRecord, a key range's
// positioning): the leaf, the entry and the record numbers there, with the index's change count
// at the time, so that a later step can tell whether it still stands there.
#pragma once

#include <cstdint>

namespace engine::cursor {

struct TStandBeforeFirst {
    bool Set = false;
    std::uint8_t Index = 0;
    std::uint32_t Page = 0;
    int Entry = 0;
    std::int32_t Logical = 0;
    std::int32_t Physical = 0;
    std::uint32_t IndexChanges = 0;
};

}  // namespace engine::cursor
