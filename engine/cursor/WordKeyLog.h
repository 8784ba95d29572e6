// One word key the running write inserted into or deleted from the text index, noted so that
// a failed write can take it back.
#pragma once

#include <array>
#include <cstdint>

#include "engine/cursor/IndexTree.h"

namespace engine::cursor {

struct TWordKeyChange {
    std::array<std::uint8_t, kTextKeyLength> Key{};
    std::uint32_t Record = 0;
    bool Inserted = false;
};

}  // namespace engine::cursor
