// The in-page search result and the descent kinds shared by the tree walks and the tree
// changes of the cursor (private to engine/cursor).
#pragma once

#include "engine/cursor/DataCursor.h"

namespace engine::cursor {

struct TDataCursor::TInPageResult {
    // The last entry not above the key (1 when every entry is above it).
    int LastNotAbove = 1;
    // The first entry not below the key (the last entry when every entry is below it).
    int FirstNotBelow = 1;
    // An equal entry met by the binary search, 0 when none.
    int Equal = 0;
    // The last entry not above the key, 0 when every entry is above it.
    int Before = 0;
};

enum class TDataCursor::TPageSearch : std::uint8_t {
    Probe,
    Search,
    SearchNearest,
    First,
    Last,
    Rank,
    // The linear scans while a range is set, stopping at the range end key.
    SearchInRange,
    SearchNearestInRange,
};

}  // namespace engine::cursor
