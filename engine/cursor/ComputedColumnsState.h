// What a cursor works with while it evaluates its computed columns.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/expr/ExpTree.h"

namespace engine::cursor {

struct TComputedColumnsState {
    // Set while computed columns are evaluated (no evaluation starts inside another).
    bool Computing = false;
    // With computed columns: the copy a record read from its slot is tested on by a filter.
    std::vector<std::uint8_t> TestRecord;
    // A computed value converted to its column's type.
    engine::expr::TExpToken Value;
};

}  // namespace engine::cursor
