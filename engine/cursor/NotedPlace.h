// A place in the current index's tree a cursor noted (StandBeforeFirstRecord, a key range's
// positioning): the leaf, the entry and the record numbers there, with the index's change count
// at the time, so that a later step can tell whether it still stands there; the place a move
// through the filtered-key list left to be sought; and how the current record is found again.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/storage/TableFormats.h"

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

struct TNotedPlaces {
    // Where StandBeforeFirstRecord left the cursor.
    TStandBeforeFirst BeforeFirst;
    // The place a key range's positioning left (kept along the forward and backward steps of
    // the walk that follows): while the cursor stands there and the index has not changed, its
    // leaf copy and logical number are those of the index, and the next range that starts on
    // that leaf is positioned from the copy (PlaceInLeafCopy).
    TStandBeforeFirst Ranked;
    // The leaf on which the last key range found no key, kept aside with the rank of its first
    // entry (Logical; Entry and Physical unused): the next range that starts on it is
    // positioned from it too, while the index has not changed.
    TStandBeforeFirst EmptyLeaf;
};

// A move through the filtered-key list left the place in the tree (the page buffer, the entry
// position and the logical number) unsought: Key is the current record's key in the index
// Index (an operation that looks up another index meanwhile leaves it so).
struct TPendingTreePlace {
    bool Pending = false;
    std::uint8_t Index = 0;
    // Read only while Pending, written before it is set: not cleared when a cursor is made.
    std::array<std::uint8_t, engine::storage::kMaxKeyLength> Key;
};

struct TRefindState {
    // The key the current record is found again by (the longest key; made at first use).
    std::vector<std::uint8_t> Key;
    // Where the last finding again landed when the record itself was gone: 1 on the record
    // after it, -1 on the one before, 0 on the record itself. A step in that direction within
    // the same operation takes the record landed on.
    int Shift = 0;
};

}  // namespace engine::cursor
