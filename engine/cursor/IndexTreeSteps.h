// The in-page search result and the descent kinds shared by the tree walks and the tree
// changes of the cursor (private to engine/cursor).
#pragma once

#include "engine/cursor/DataCursor.h"

namespace engine::cursor {

// A walk that keeps meeting another process's changes gives up after this many starts from
// the root: a damaged file (an emptied leaf in a chain) must not keep it going round.
inline constexpr int kMaxSearchRetries = 8;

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

// Keeps the cursor's current index for the scope (making `index` current when given) and
// makes it current again at the end.
class TIndexScope {
  public:
    explicit TIndexScope(TDataCursor& cursor, int index = -1)
        : cursor_(cursor), saved_(cursor.IndexNumber()) {
        if (index >= 0) cursor_.SetCurrentIndex(static_cast<std::uint8_t>(index));
    }
    ~TIndexScope() { cursor_.SetCurrentIndex(saved_); }
    TIndexScope(const TIndexScope&) = delete;
    TIndexScope& operator=(const TIndexScope&) = delete;

  private:
    TDataCursor& cursor_;
    std::uint8_t saved_;
};

}  // namespace engine::cursor
