// What a cursor keeps for reading records ahead: the counts of its read-ahead requests, the
// slots a walk's miss reads at once, the direction of the last step, the bitmap a scan
// follows, and whether a range bounds it.
#pragma once

#include <cstdint>
#include <vector>

namespace engine::storage {
class TRecordsBitmap;
}

namespace engine::cursor {

struct TReadAheadState {
    // The read-ahead requests made and the records they asked for.
    std::uint32_t Requests = 0;
    std::uint64_t Total = 0;
    // The slots a walk's miss reads at once (kept for its capacity), and the direction of the
    // last step that read its record (0 once another read came after it).
    std::vector<std::uint32_t> WalkSlots;
    std::int8_t LastStep = 0;
    // While a scan reads the slots of a bitmap in slot order, the bitmap and the slot being read
    // (see TDataCursor::SetScanReadAhead); nullptr: none.
    const engine::storage::TRecordsBitmap* ScanBitmap = nullptr;
    std::int32_t ScanSlot = 0;
    // Set by SetIndexKeyPrefixRange, cleared by any other range: read-ahead stops at the range's
    // edge (a lookup of one key reads its own records, not a leaf's worth of its neighbours).
    // Other ranges keep reading past it: join lookups whose keys come in order read the next
    // lookups' records with the current one's.
    bool RangeBounded = false;
};

}  // namespace engine::cursor
