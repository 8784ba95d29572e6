// What a cursor keeps of the last combination of its view bitmap from the range and filter
// bitmaps.
#pragma once

#include <cstdint>

namespace engine::cursor {

struct TViewCombineState {
    // The set bits of the view bitmap (kept while range or filters are active), and whether range
    // or filter bits changed since the view bitmap was last combined from them.
    std::int32_t BitCount = 0;
    bool NeedsCombine = true;
    // Whether the last combination found neither range nor active filters (every live slot
    // set).
    bool AllSlots = false;
};

}  // namespace engine::cursor
