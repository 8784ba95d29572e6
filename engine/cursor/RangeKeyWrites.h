// How far a cursor's range keys were last written.
#pragma once

#include <cstddef>

#include "engine/cursor/CursorLimits.h"

namespace engine::cursor {

// The bytes of each range key from which on it holds zeros for certain (a new key clears
// only what the last one wrote past its own length).
struct TRangeKeyWrites {
    std::size_t Start = kRangeKeySize;
    std::size_t End = kRangeKeySize;
};

}  // namespace engine::cursor
