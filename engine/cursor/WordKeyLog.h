// One word key the running write inserted into or deleted from the text index, noted so that
// a failed write can take it back; and what a cursor keeps of its word-key steps.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/cursor/IndexTree.h"

namespace engine::cursor {

struct TWordKeyChange {
    std::array<std::uint8_t, kTextKeyLength> Key{};
    std::uint32_t Record = 0;
    bool Inserted = false;
};

struct TWordKeyState {
    // The word keys the running write inserted and deleted.
    std::vector<TWordKeyChange> Log;
    bool Logging = false;
    // While set (an exclusive cursor's append), InsertWordKeys adds to the pending list.
    bool Defer = false;
    // While set, the word-key steps of a record gather their keys here instead of inserting.
    std::vector<std::uint8_t>* Sink = nullptr;
};

}  // namespace engine::cursor
