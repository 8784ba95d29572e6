// Navigation and record positions: natural order over the view bitmap, index order over the
// leaves of the current index, and the view without filters.
//
// Natural order walks the view bitmap: every record slot of the table, of which the deleted
// ones are passed over (IsRecordInView). Index order walks the leaves of the current index
// with the stepper of the cursor's mode (range, view or neither); another process's change
// met on the way finds the current record again and repeats the move. End conditions are
// result codes, not errors.
//
// Natural order walks the view bitmap, which (without filters) holds every record slot; deleted
// slots are passed over by IsRecordInView as the cursor settles. Index order keeps a copy of the
// current leaf (the page buffer) with the entry position and the logical number (the entry's
// rank in the index) and steps along the leaf chain with the stepper of its mode: bounded by the
// range keys with a range, passing records outside the view bitmap with the view flag.
// A position is completed by the physical record number and the BOF and EOF flags: both set, no
// current record; BOF alone, before the first record while the buffer holds it; EOF alone, after
// the last record.
//
// This file holds the positioning that the resync (CursorResync.cpp) uses as well: the steps,
// finding the current record again and the seek of a key in the tree. The entry points the
// components call, which take the read frame (and so the resync) first, are in CursorMoves.cpp.
//
// Guarantees:
// - The public operations run inside the read frame: the change check at entry, the read lock
//   given back on every path. End conditions are result codes.
// - Walking reads records through the cache with read-ahead in the walk's direction; nothing is
//   allocated per record. A step in index order asks the cache for the current leaf by number
//   (a hit while nothing changed) and copies a leaf only when it moves onto it.
// - Another process's change met during a move (the cache dropped, an emptied leaf) finds the
//   current record again by its key and repeats the move, a few times at most; a file that keeps
//   doing it is reported as a damaged index.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <utility>

#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/IndexTreeSteps.h"
#include "platform/core/Assert.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

inline constexpr int kForward = 1;
inline constexpr int kBackward = 2;
// A move that keeps meeting another process's changes gives up after this many attempts.
inline constexpr int kMaxMoveAttempts = 8;

TReadAheadDirection DirectionOf(int step) noexcept {
    return step < 0 ? TReadAheadDirection::Backward : TReadAheadDirection::Forward;
}

}  // namespace

// ---- The view ----

void TDataCursor::SettleOnViewRecord(int direction) {
    if (bof_ && eof_) return;
    if (physicalRecord_ == 0) return;
    const int first = direction == kBackward ? -1 : 1;
    auto inView = [&] {
        return physicalRecord_ != 0 && IsRecordInView(physicalRecord_, currentRecord_->Data());
    };
    auto atEnd = [&](int step) { return step < 0 ? bof_ : eof_; };
    // The record slots bound both walks: no walk passes more records than the table has.
    const std::int64_t limit =
        std::max<std::int64_t>(viewBitmap_.Size(), OpenTable().GetRecordSlotCount()) + 2;
    // Each record read is tested once: a filter's test (an OnFilterRecord handler among them)
    // runs once per record the walk stands on.
    std::int64_t steps = 0;
    bool in = inView();
    while (!in) {
        if (atEnd(first) || ++steps > limit) break;
        Skip(first);
        ReadCurrentRecord(DirectionOf(first), true);
        in = inView();
    }
    if (in) return;
    steps = 0;
    while (!in) {
        if (atEnd(-first) || ++steps > limit) {
            ResetPosition();
            ClearRecordBuffer(*currentRecord_);
            return;
        }
        Skip(-first);
        ReadCurrentRecord(DirectionOf(-first), true);
        in = inView();
    }
    // Found only the other way: the cursor stands at the end it was heading for.
    bof_ = first < 0;
    eof_ = first > 0;
}

// ---- Positioning without reading ----

void TDataCursor::GoFirst() {
    if (GetRecordCount() <= 0) {
        ResetPosition();
        return;
    }
    if (FilteredKeyListInForce()) {
        GoEdgeInList(false);
        return;
    }
    if (!IsNaturalOrder()) {
        GoEdgeInIndex(false);
        return;
    }
    bof_ = false;
    eof_ = false;
    logicalRecord_ = 0;
    physicalRecord_ = 0;
    viewBitmap_.FindNext(physicalRecord_, 1);
}

void TDataCursor::GoLast() {
    if (GetRecordCount() <= 0) {
        ResetPosition();
        return;
    }
    if (FilteredKeyListInForce()) {
        GoEdgeInList(true);
        return;
    }
    if (!IsNaturalOrder()) {
        GoEdgeInIndex(true);
        return;
    }
    bof_ = false;
    eof_ = false;
    logicalRecord_ = 0;
    physicalRecord_ = viewBitmap_.Size() + 1;
    if (!viewBitmap_.FindPrior(physicalRecord_, 1)) physicalRecord_ = 0;
}

void TDataCursor::Skip(std::int32_t n) {
    if (n == 0) return;
    if (GetRecordCount() <= 0) {
        ResetPosition();
        return;
    }
    if (FilteredKeyListInForce()) {
        SkipInList(n);
        return;
    }
    if (!IsNaturalOrder()) {
        SkipInIndex(n);
        return;
    }
    std::int32_t at = physicalRecord_;
    if (n > 0) {
        if (viewBitmap_.FindNext(at, n)) {
            physicalRecord_ = at;
        } else {
            bof_ = false;
            eof_ = true;
        }
        return;
    }
    if (n == INT32_MIN) n = -INT32_MAX;
    if (viewBitmap_.FindPrior(at, -n)) {
        physicalRecord_ = at;
    } else {
        bof_ = true;
        eof_ = false;
    }
}

void TDataCursor::SeekRecNo(std::int32_t n) {
    if (GetRecordCount() <= 0) {
        ResetPosition();
        return;
    }
    if (FilteredKeyListInForce()) {
        SeekRecNoInList(n);
        return;
    }
    if (!IsNaturalOrder()) {
        SeekRecNoInIndex(n);
        return;
    }
    bof_ = false;
    eof_ = false;
    logicalRecord_ = 0;
    physicalRecord_ = 0;
    std::int32_t at = 0;
    if (viewBitmap_.FindNext(at, n)) {
        physicalRecord_ = at;
    } else {
        eof_ = true;
    }
}

// ---- Index order ----

void TDataCursor::TakeIndexPosition(int entry, std::int32_t logical) {
    pending_.Pending = false;
    entryPosition_ = entry;
    logicalRecord_ = logical;
    physicalRecord_ = static_cast<std::int32_t>(pageBuffer_->GetEntryRef(entry));
}

bool TDataCursor::StepInMode(TPage& page, std::int32_t& logical, int& entry, bool& retry,
                             bool forward) {
    if (viewActive_) return StepInView(page, logical, entry, retry, forward, rangeActive_);
    if (rangeActive_) {
        return forward ? NextInRange(page, logical, entry, retry)
                       : PriorInRange(page, logical, entry, retry);
    }
    return forward ? NextEntry(page, logical, entry, retry)
                   : PriorEntry(page, logical, entry, retry);
}

bool TDataCursor::EntryInView(const TPage& page, int entry) const {
    if (rangeActive_) {
        const std::uint8_t* key = page.GetEntryKey(entry);
        if (CompareIndexKeys(key, rangeStartKey_.data(), index_.KeyLength) < 0 ||
            CompareIndexKeys(key, rangeEndKey_.data(), index_.KeyLength) > 0) {
            return false;
        }
    }
    return !viewActive_ || viewBitmap_.GetBit(static_cast<std::int32_t>(page.GetEntryRef(entry)));
}

void TDataCursor::GoEdgeInIndex(bool last) {
    if (rangeActive_) {
        // The first (last) key of the range that is in the view; none resets the position.
        SeekRangeEdge(!last);
        return;
    }
    for (int attempt = 0;; ++attempt) {
        if (attempt >= kMaxMoveAttempts) RaiseIndexCorrupt();
        if (!(last ? SeekLast() : SeekFirst())) return;
        TPage& page = *pageBuffer_;
        int entry = entryPosition_;
        if (EntryInView(page, entry)) return;
        std::int32_t logical = logicalRecord_;
        bool retry = false;
        if (StepInMode(page, logical, entry, retry, !last)) {
            TakeIndexPosition(entry, logical);
            return;
        }
        if (!retry) {
            ResetPosition();
            return;
        }
    }
}

// One attempt at moving n records from the position on the page buffer; false when another
// process's change made the position unusable (nothing is then taken).
bool TDataCursor::TrySkipInIndex(std::int32_t n) {
    SettleTreePosition();
    if (bof_ && eof_) return true;
    TPage& page = *pageBuffer_;
    const int count = page.GetEntryCount();
    const std::uint32_t number = page.UnitNumber();
    if (count == 0 || number == 0 || number > GetIndexPageCount()) return false;
    // The leaf is asked for again: the cache reports another process's change, and a page
    // emptied since means the position is gone.
    TPage* cached = nullptr;
    if (!GetIndexPage(number, cached)) return false;
    const bool usable = cached->GetEntryCount() > 0 && cached->IsLeaf();
    ReleasePage(cached);
    if (!usable) return false;

    int entry = std::clamp(entryPosition_, 1, count);
    std::int32_t logical = logicalRecord_;
    const bool forward = n > 0;
    const std::int64_t steps = forward ? std::int64_t{n} : -std::int64_t{n};
    bool retry = false;
    for (std::int64_t i = 0; i < steps; ++i) {
        if (StepInMode(page, logical, entry, retry, forward)) continue;
        if (retry) return false;
        // Off the end of the view. A stepper that stopped outside it (past the range, on a
        // record not in the view) goes back onto the last record it passed.
        if (!EntryInView(page, entry) && !StepInMode(page, logical, entry, retry, !forward)) {
            if (retry) return false;
            ResetPosition();
            return true;
        }
        TakeIndexPosition(entry, logical);
        bof_ = !forward;
        eof_ = forward;
        return true;
    }
    TakeIndexPosition(entry, logical);
    bof_ = false;
    eof_ = false;
    return true;
}

void TDataCursor::SkipInIndex(std::int32_t n) {
    for (int attempt = 0;; ++attempt) {
        if (attempt >= kMaxMoveAttempts) RaiseIndexCorrupt();
        if (TrySkipInIndex(n)) return;
        const bool onRecord = !bof_ && !eof_ && GetRecordCount() > 0;
        RefindInIndex();
        if (bof_ && eof_) return;
        // The record stood on is gone (its leaf emptied by its deletion): the search lands on
        // the neighbour past it, which is the first step in that direction, not a place to
        // step from.
        if (onRecord && !bof_ && !eof_) {
            const int shift =
                CompareIndexKeys(GetCurrentKey(), refind_.Key.data(), index_.KeyLength);
            if (n > 0 && shift > 0) --n;
            if (n < 0 && shift < 0) ++n;
            if (n == 0) return;
        }
    }
}

void TDataCursor::SeekRecNoInIndex(std::int32_t n) {
    GoFirst();
    if (bof_ && eof_) return;
    if (n < GetRecNo()) {
        // Below the first record: the cursor stays before it.
        bof_ = true;
        eof_ = false;
        return;
    }
    GoLast();
    if (bof_ && eof_) return;
    if (n > GetRecNo()) {
        bof_ = false;
        eof_ = true;
        return;
    }
    const std::int64_t rank = std::int64_t{rangeStartRank_} + n - 1;
    for (int attempt = 0;; ++attempt) {
        if (attempt >= kMaxMoveAttempts) RaiseIndexCorrupt();
        if (rank < 1 || rank > INT32_MAX || !SeekRank(static_cast<std::int32_t>(rank))) {
            // The counts no longer reach that rank: the last record stays, after it.
            if (bof_ && eof_) return;
            bof_ = false;
            eof_ = true;
            return;
        }
        TPage& page = *pageBuffer_;
        int entry = entryPosition_;
        if (EntryInView(page, entry)) return;
        std::int32_t logical = logicalRecord_;
        bool retry = false;
        if (StepInMode(page, logical, entry, retry, true)) {
            TakeIndexPosition(entry, logical);
            return;
        }
        if (retry) continue;
        if (!EntryInView(page, entry) && !StepInMode(page, logical, entry, retry, false)) {
            if (retry) continue;
            ResetPosition();
            return;
        }
        TakeIndexPosition(entry, logical);
        eof_ = true;
        return;
    }
}

// After a search that keeps the end flags: BOF (EOF) stays only on the first (last) record
// of the view. False when another process's change stopped the steps.
bool TDataCursor::RestoreEndFlags(bool wasBof, bool wasEof) {
    bof_ = false;
    eof_ = false;
    // One step out and, when it moved, one step back: the end flag stays only where the step
    // out ran off the view.
    if (wasBof) {
        if (!TrySkipInIndex(-1)) return false;
        if (!bof_ && !eof_ && !TrySkipInIndex(+1)) return false;
    } else if (wasEof) {
        if (!TrySkipInIndex(+1)) return false;
        if (!bof_ && !eof_ && !TrySkipInIndex(-1)) return false;
    }
    return true;
}

// ---- Index order through the filtered-key list ----
//
// A small view's keys, sorted (the filter layer keeps the list), each with its record's slot.
// A step or a move to an end takes the list entry's record and key alone: the walk reads the
// records and no index page. The place in the tree (leaf, entry and the logical number behind
// RecNo) is sought from the key when an operation asks for it (SettleTreePosition). A move by
// RecNo seeks its keys in the tree. The position a move starts from is that of the current key
// in the list, so a position reached by any other search counts. Another process's change met
// on the way builds the list again and repeats the move.

// The list's key at position sought; found: the position is taken (flags left as they
// are). retry: another process's change stopped the search.
bool TDataCursor::SeekFilteredKey(std::size_t position, bool& retry) {
    const bool bof = bof_;
    const bool eof = eof_;
    if (!SeekExactKey(filteredKeys_[position].Key.data(), retry)) return false;
    bof_ = bof;
    eof_ = eof;
    filteredKeyPosition_ = static_cast<std::int32_t>(position);
    return true;
}

// The current record's key in the current index taken as the place in the tree, to be
// sought when something asks for it.
void TDataCursor::LeaveTreePositionPending(const std::uint8_t* key) {
    std::memcpy(pending_.Key.data(), key, index_.KeyLength);
    pending_.Pending = true;
    pending_.Index = indexNumber_;
}

// The list's entry at position taken without a search: its record and its key; the leaf,
// entry and logical number are sought only when something asks for them
// (SettleTreePosition). Flags are left as they are.
void TDataCursor::LandOnFilteredKey(std::size_t position) {
    const TFilteredKeyEntry& entry = filteredKeys_[position];
    LeaveTreePositionPending(entry.Key.data());
    physicalRecord_ = entry.Slot;
    filteredKeyPosition_ = static_cast<std::int32_t>(position);
}

// Seeks the key a list move left pending in the tree, keeping the flags and the list
// position; nothing to do without one. A key the index no longer holds resets the position,
// as the move would have.
void TDataCursor::SettleTreePosition() {
    if (!PositionPending()) return;
    pending_.Pending = false;
    const bool bof = bof_;
    const bool eof = eof_;
    const std::int32_t position = filteredKeyPosition_;
    try {
        for (int attempt = 0;; ++attempt) {
            if (attempt >= kMaxMoveAttempts) RaiseIndexCorrupt();
            bool retry = false;
            if (SeekExactKey(pending_.Key.data(), retry)) {
                bof_ = bof;
                eof_ = eof;
                filteredKeyPosition_ = position;
                return;
            }
            if (!retry) {
                // Gone from the index since (a change the operation did not resynchronise
                // on): the nearest record of the view, as a refind after a change.
                bof_ = bof;
                eof_ = eof;
                SeekKey(pending_.Key.data(), true, true);
                return;
            }
        }
    } catch (...) {
        pending_.Pending = true;
        throw;
    }
}

// The list position of the current entry (exact), or the position of the first key after
// it (not exact).
std::size_t TDataCursor::CurrentFilteredPosition(bool& exact) const {
    exact = false;
    const TPage& page = *pageBuffer_;
    if (!PositionPending() &&
        (entryPosition_ < 1 || entryPosition_ > page.GetEntryCount())) {
        return 0;
    }
    const std::uint8_t* key = GetCurrentKey();
    const auto hint = static_cast<std::size_t>(std::max(filteredKeyPosition_, 0));
    if (hint < filteredKeys_.size() &&
        CompareIndexKeys(filteredKeys_[hint].Key.data(), key, index_.KeyLength) == 0) {
        exact = true;
        return hint;
    }
    std::size_t position = 0;
    exact = FindFilteredKey(key, position);
    return position;
}

void TDataCursor::GoEdgeInList(bool last) {
    if (!FilteredKeyListInForce()) {
        GoEdgeInIndex(last);
        return;
    }
    LandOnFilteredKey(last ? filteredKeys_.size() - 1 : 0);
    bof_ = false;
    eof_ = false;
}

void TDataCursor::SkipInList(std::int32_t n) {
    if (!FilteredKeyListInForce()) {
        SkipInIndex(n);
        return;
    }
    bool exact = false;
    const auto from = static_cast<std::int64_t>(CurrentFilteredPosition(exact));
    // Not in the list: the position found is that of the next key already.
    const std::int64_t target = from + n - (!exact && n > 0 ? 1 : 0);
    const auto last = static_cast<std::int64_t>(filteredKeys_.size()) - 1;
    const std::int64_t position = std::clamp<std::int64_t>(target, 0, last);
    LandOnFilteredKey(static_cast<std::size_t>(position));
    bof_ = target < 0;
    eof_ = target > last;
}

void TDataCursor::SeekRecNoInList(std::int32_t n) {
    for (int attempt = 0;; ++attempt) {
        if (attempt >= kMaxMoveAttempts) RaiseIndexCorrupt();
        if (!FilteredKeyListInForce()) {
            SeekRecNoInIndex(n);
            return;
        }
        // The first list entry whose logical number is not below n (binary search, a descent
        // per probe); none: the last entry, after it.
        std::size_t low = 0;
        std::size_t high = filteredKeys_.size();
        bool retry = false;
        bool lost = false;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (!SeekFilteredKey(middle, retry)) {
                lost = true;
                break;
            }
            if (logicalRecord_ < n) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        if (!lost) {
            const bool after = low == filteredKeys_.size();
            const std::size_t position = after ? low - 1 : low;
            if (SeekFilteredKey(position, retry)) {
                // Below the first record the cursor stands before it, as in the tree.
                bof_ = position == 0 && GetRecNo() > n;
                eof_ = after;
                return;
            }
        }
        if (!retry) {
            ResetPosition();
            return;
        }
        BuildFilteredKeyList();
    }
}

// ---- Finding the current record again ----

void TDataCursor::RefindCurrent() {
    const bool hadRecord = !(bof_ && eof_);
    const std::int32_t slot = physicalRecord_;
    bool keySought = false;
    if (IsNaturalOrder()) {
        logicalRecord_ = 0;
        RefindInBitmap();
    } else {
        keySought = !bof_ && !eof_ && GetRecordCount() > 0;
        RefindInIndex();
    }
    ReadCurrentRecord(TReadAheadDirection::None);
    SettleOnViewRecord(0);
    // A record that is gone leaves the cursor on a neighbour that the walk has not shown yet:
    // the next step towards it must not pass it.
    refind_.Shift = 0;
    if (!hadRecord || (bof_ && eof_)) return;
    if (IsNaturalOrder()) {
        refind_.Shift = (physicalRecord_ > slot) - (physicalRecord_ < slot);
    } else if (keySought) {
        refind_.Shift = CompareIndexKeys(GetCurrentKey(), refind_.Key.data(), index_.KeyLength);
    }
}

// The position found again after the view or the table changed: RefindInBitmap or
// RefindInIndex, then the record read and the cursor settled. A cursor without a current
// record whose view holds records again stands before the first one.
void TDataCursor::RefindInBitmap() {
    const bool none = bof_ && eof_;
    if (GetRecordCount() <= 0) {
        ResetPosition();
        return;
    }
    std::int32_t at = std::max(physicalRecord_, 1) - 1;
    if (!viewBitmap_.FindNext(at, 1)) {
        at = std::max(physicalRecord_, 0) + 1;
        if (!viewBitmap_.FindPrior(at, 1)) {
            ResetPosition();
            return;
        }
    }
    physicalRecord_ = at;
    if (none) {
        bof_ = true;
        eof_ = false;
    }
}

void TDataCursor::RefindInIndex() {
    if (GetRecordCount() <= 0) {
        ResetPosition();
        return;
    }
    if (bof_ || eof_) {
        // Before the first record (or without one) the cursor stays before the first record of
        // the view, after the last it stays after the last: a record that now comes first
        // (last) is the one the next step meets.
        const bool after = eof_ && !bof_;
        if (after) {
            GoLast();
        } else {
            GoFirst();
        }
        if (!(bof_ && eof_)) {
            bof_ = !after;
            eof_ = after;
        }
        return;
    }
    if (refind_.Key.size() < kMaxKeyLength) refind_.Key.assign(kMaxKeyLength, 0);
    BuildKey(currentRecord_->Data(), refind_.Key.data());
    SeekKey(refind_.Key.data(), true, true);
}

// Natural order: the view's record at or after slot n (n limited to 1 .. slot count), else
// the last one before it; the record is not read.
void TDataCursor::SetToPhysicalRecNo(std::int32_t n) {
    VELANTRISK_ASSERT(IsNaturalOrder(), "record slots are gone to in natural order");
    if (n == 0) return;
    bof_ = false;
    eof_ = false;
    logicalRecord_ = 0;
    const auto slots = static_cast<std::int32_t>(
        std::min<std::uint32_t>(OpenTable().GetRecordSlotCount(), INT32_MAX));
    physicalRecord_ = std::clamp(n, 1, std::max(slots, 1));
    RefindInBitmap();
}

void TDataCursor::ReadCurrentRecord(TReadAheadDirection direction, bool walking, bool rangeFirst) {
    readAhead_.LastStep = 0;
    TDataTable& table = OpenTable();
    if (physicalRecord_ <= 0 ||
        static_cast<std::uint32_t>(physicalRecord_) > table.GetRecordSlotCount()) {
        ClearRecordBuffer(*currentRecord_);
        return;
    }
    TRecord* record = nullptr;
    const auto slot = static_cast<std::uint32_t>(physicalRecord_);
    if (TakeListCopy(slot)) {
        currentRecord_->SetSlotNumber(physicalRecord_);
        return;
    }
    // While the cursor holds the table's read lock across its reads (a statement's walk), a
    // record the cache does not hold comes from the file straight into the cursor's record
    // (one copy, the cache left as it is), unless it comes back to the cache or the file
    // cannot give it from memory. Other walks read their records ahead into the cache.
    // A reader that reads a few fields (SetReadFields) takes only their bytes.
    const bool parts = ReadsParts();
    // The first record of a key range just placed counts as a step of the walk that reads on
    // from it: ranges placed one after another (a join's, one per outer row) often follow one
    // another in the file.
    if (readLock_.Held && parts && (walking || rangeFirst) &&
        direction == TReadAheadDirection::Forward) {
        // In index order only where the walk meets the slots one after another.
        const bool inSlotOrder = IsNaturalOrder() || slot == pastReads_.Last + 1;
        pastReads_.Last = slot;
        if (inSlotOrder && TakeFromPastReads(table, slot)) {
            currentRecord_->SetSlotNumber(physicalRecord_);
            return;
        }
    }
    if (readLock_.Held && parts && walking && direction == TReadAheadDirection::Forward &&
        !IsNaturalOrder()) {
        PrefetchWalkAhead(table);
    }
    if (readLock_.Held && ReadSlotPastCache(table, slot, currentRecord_->Data(), parts)) {
        currentRecord_->SetSlotNumber(physicalRecord_);
        return;
    }
    // A statement's private result is read by its own cursor alone, mostly once and in order,
    // just after its rows went through the cache and out: a walk over it copies a record the
    // cache lacks straight from the file as well, whole, instead of loading runs of records back
    // into the cache. A walk's record found cached is taken as found, without a second lookup.
    const bool walk = walking && direction != TReadAheadDirection::None;
    const std::uint32_t length = table.DataFile().Header().RecordLength;
    const bool resultRead = walk && modes_.PrivateResult && !parts && length <= recordSize_;
    TBuffer* cached = walk ? table.DataFile().PeekBuffer(slot) : nullptr;
    if (resultRead && cached == nullptr) {
        const TUnitBytes whole{0, length};
        if (table.DataFile().ReadRecordPastCache(slot, currentRecord_->Data(),
                                                 std::span<const TUnitBytes>(&whole, 1))) {
            currentRecord_->SetSlotNumber(physicalRecord_);
            return;
        }
    }
    // Only a walk under way gathers: a single read after a search or a jump reads one record
    // (or its run of consecutive slots) as before.
    if (walk && cached == nullptr) {
        ReadWalkAhead(direction == TReadAheadDirection::Forward ? 1 : -1, slot);
    }
    // A read that revealed another process's change is made once more on the fresh cache.
    if (!table.GetRecord(this, record, direction, true, slot, cached) &&
        !table.GetRecord(this, record, direction, true, slot)) {
        RaiseCursorError(KESTRA_FILECORRUPT);
    }
    if (parts) {
        CopyReadParts(currentRecord_->Data(), record->Data());
    } else {
        std::memcpy(currentRecord_->Data(), record->Data(),
                    table.DataFile().Header().RecordLength);
    }
    table.ReleaseRecord(record);
    currentRecord_->SetSlotNumber(physicalRecord_);
}

bool TDataCursor::TakeListCopy(std::uint32_t slot) {
    TListCopies& copies = listCopies_;
    if (!copies.Set || !PositionPending() || !FilteredKeyListInForce()) return false;
    const auto at = static_cast<std::size_t>(std::max(filteredKeyPosition_, 0));
    if (at >= filteredKeys_.size()) return false;
    const TFilteredKeyEntry& entry = filteredKeys_[at];
    const std::size_t length = copies.Length;
    if (entry.Slot != static_cast<std::int32_t>(slot) || entry.Copy == 0 ||
        static_cast<std::size_t>(entry.Copy) * length > copies.Bytes.size()) {
        return false;
    }
    // The read lock a miss of the cache would take: another process's change it finds moves
    // the counters (the record is then read from the file).
    TDataTable& table = OpenTable();
    if (copies.SinceCheck == 0 && !table.StrictChangeDetection()) table.ReadLockForMiss();
    if (++copies.SinceCheck >= std::max<std::uint32_t>(table.DataFile().GetMaxReadAhead(), 1)) {
        copies.SinceCheck = 0;
    }
    if (copies.Changes != TableChanges() || table.DataFile().Header().RecordLength != length) {
        copies.Set = false;
        return false;
    }
    const std::uint8_t* source = copies.Bytes.data() + (entry.Copy - 1) * length;
    if (ReadsParts()) {
        CopyReadParts(currentRecord_->Data(), source);
    } else {
        std::memcpy(currentRecord_->Data(), source, length);
    }
    return true;
}

void TDataCursor::PrefetchWalkAhead(TDataTable& table) {
    const TPage& page = *pageBuffer_;
    const int entry = entryPosition_;
    // Asked for in groups: the entries up to kPrefetchEntries ahead once fewer than half of
    // them are left asked for.
    const bool sameLeaf = prefetch_.Page == page.UnitNumber() && prefetch_.Through > entry;
    if (sameLeaf && prefetch_.Through - entry >= kPrefetchEntries / 2) return;
    const int count = page.GetEntryCount();
    if (PositionPending() || entry < 1 || entry > count ||
        page.GetEntryRef(entry) != static_cast<std::uint32_t>(physicalRecord_)) {
        return;
    }
    const int from = sameLeaf ? prefetch_.Through + 1 : entry + 1;
    const int through = std::min(entry + kPrefetchEntries, count);
    prefetch_.Page = page.UnitNumber();
    prefetch_.Through = std::max(through, entry);
    if (from > through) return;
    std::array<std::uint32_t, kPrefetchEntries> slots{};
    std::size_t n = 0;
    for (int e = from; e <= through; ++e) slots[n++] = page.GetEntryRef(e);
    table.DataFile().PrefetchUnits(std::span<const std::uint32_t>(slots.data(), n), readParts_);
}

bool TDataCursor::TakeFromPastReads(TDataTable& table, std::uint32_t slot) {
    TDataFile& file = table.DataFile();
    TPastReads& reads = pastReads_;
    const std::size_t stride =
        std::max<std::size_t>(file.Header().RecordLength, file.GetDiskUnitSize());
    const bool held = reads.File == &file && reads.Hold == readLock_.Holds &&
                      reads.WriteSerial == file.FileWriteSerial();
    if (!held || slot < reads.First || slot - reads.First >= reads.Count) {
        reads.Count = 0;
        reads.File = &file;
        reads.Hold = readLock_.Holds;
        reads.WriteSerial = file.FileWriteSerial();
        if (reads.Area.size() < stride * kPastReadRecords) {
            reads.Area.resize(stride * kPastReadRecords);
        }
        reads.First = slot;
        reads.Count = file.ReadRecordsPastCache(slot, kPastReadRecords, reads.Area.data(), stride,
                                                readParts_);
        if (reads.Count == 0) return false;
    }
    const std::uint8_t* source = reads.Area.data() + (slot - reads.First) * stride;
    return file.TakeRecordReadPast(slot, source, currentRecord_->Data(), readParts_,
                                   reads.WriteSerial);
}

void TDataCursor::CopyReadParts(std::uint8_t* target, const std::uint8_t* source) const noexcept {
    for (const TUnitBytes& part : readParts_) {
        std::memcpy(target + part.Offset, source + part.Offset, part.Length);
    }
}

void TDataCursor::SetReadFields(std::span<const std::int16_t> numbers) {
    // A record read in part is never taken as a whole one: the current record is read again.
    if (!readParts_.empty() && currentRecord_ != nullptr) currentRecord_->SetSlotNumber(0);
    readParts_.clear();
    // Records read together hold the stretches of the fields read before.
    pastReads_.Count = 0;
    if (numbers.empty() || !open_ || table_ == nullptr || flags_.Computed) return;
    TDataTable& table = OpenTable();
    if (table.IsEncrypted()) return;
    const std::uint32_t length = table.DataFile().Header().RecordLength;
    if (length < kRecordHeaderSize || length > recordSize_) return;
    // The stretches are gathered in the cursor's scratch list and the result written into
    // readParts_ (cleared above): both keep their room, so a cursor that reads the same fields
    // again allocates nothing.
    std::vector<TUnitBytes>& parts = readPartsScratch_;
    parts.clear();
    parts.reserve(numbers.size() + 16);
    parts.push_back({0, static_cast<std::uint32_t>(kRecordHeaderSize)});
    // A field's presence byte and value (the hidden ones lie in the header).
    const auto add = [&](const TFieldDescriptor* field) {
        if (field == nullptr || field->Offset >= length) return false;
        const std::uint32_t size = field->PhysicalSize + (field->Number < 0 ? 0u : 1u);
        parts.push_back({field->Offset, std::min(size, length - field->Offset)});
        return true;
    };
    for (const std::int16_t number : numbers) {
        const TFieldDescriptor* field = modes_.NumberLookup
                                            ? table.FindFieldDefByNumber(number)
                                            : table.GetFieldDef(number);
        if (!add(field)) return;
    }
    // Keys are built from the record (bookmarks, finding the record again in another index).
    // The slots the index file holds (the others have no key fields); a slot that holds no
    // index is not made for the look.
    for (const TIndexDescriptor& index : std::as_const(table).IndexFile().HeldIndexDefs()) {
        const std::size_t count = std::min<std::size_t>(index.FieldCount, kMaxIndexFields);
        for (std::size_t i = 0; i < count; ++i) {
            const std::int16_t number = index.FieldNumbers[i];
            if (number < 0) continue;  // RecordID, RecordHash: in the header
            if (!add(table.DataFile().FindFieldDefByNumber(number))) return;
        }
    }
    // In order, stretches that touch or lie close together made one (in place: a stretch is
    // only ever merged into one before it).
    std::sort(parts.begin(), parts.end(),
              [](const TUnitBytes& a, const TUnitBytes& b) { return a.Offset < b.Offset; });
    constexpr std::uint32_t kBridged = 32;
    std::size_t kept = 0;
    for (const TUnitBytes& part : parts) {
        if (kept > 0 && part.Offset <= parts[kept - 1].Offset + parts[kept - 1].Length + kBridged) {
            TUnitBytes& last = parts[kept - 1];
            last.Length = std::max(last.Length, part.Offset + part.Length - last.Offset);
        } else {
            parts[kept++] = part;
        }
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kept; ++i) total += parts[i].Length;
    // Most of the record wanted: one copy of all of it costs no more.
    if (total * 2 > length) return;
    readParts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(kept));
}

// A miss of a walk: the records the walk visits next, from the slot on (in index order the
// rest of the current leaf under range and view, or the filtered-key list's next entries; in
// natural order the view's next slots where they lie apart), up to the read-ahead limit,
// read into the cache at once (TDataTable::ReadRecords).
void TDataCursor::ReadWalkAhead(int step, std::uint32_t slot) {
    TDataTable& table = OpenTable();
    const std::size_t limit = std::max<std::uint32_t>(table.DataFile().GetMaxReadAhead(), 1);
    readAhead_.WalkSlots.clear();
    if (IsNaturalOrder()) {
        // The view's next slots, when they lie apart: neighbours (short gaps bridged) are read
        // by the miss's own run.
        const int direction = step > 0 ? 1 : 2;
        const auto most = static_cast<std::int32_t>(std::min<std::size_t>(limit, INT32_MAX));
        if (CountRunInBitmap(viewBitmap_, static_cast<std::int32_t>(slot), most, direction) > 1) {
            return;
        }
        auto at = static_cast<std::int32_t>(slot);
        readAhead_.WalkSlots.push_back(slot);
        while (readAhead_.WalkSlots.size() < limit &&
               (step > 0 ? viewBitmap_.FindNext(at, 1) : viewBitmap_.FindPrior(at, 1))) {
            readAhead_.WalkSlots.push_back(static_cast<std::uint32_t>(at));
        }
    } else if (PositionPending()) {
        // A walk through the filtered-key list: its next entries carry their slots.
        if (!FilteredKeyListInForce()) return;
        const auto size = static_cast<std::int64_t>(filteredKeys_.size());
        std::int64_t at = filteredKeyPosition_;
        if (at < 0 || at >= size ||
            filteredKeys_[static_cast<std::size_t>(at)].Slot != static_cast<std::int32_t>(slot)) {
            return;
        }
        for (; at >= 0 && at < size && readAhead_.WalkSlots.size() < limit; at += step) {
            readAhead_.WalkSlots.push_back(
                static_cast<std::uint32_t>(filteredKeys_[static_cast<std::size_t>(at)].Slot));
        }
    } else {
        // The rest of the current leaf in the walk's direction, inside the range; under a view
        // only the records it holds.
        const TPage& page = *pageBuffer_;
        const int count = page.GetEntryCount();
        if (entryPosition_ < 1 || entryPosition_ > count ||
            page.GetEntryRef(entryPosition_) != slot) {
            return;
        }
        const bool viewed = viewActive_ && !viewCombine_.NeedsCombine && !viewCombine_.AllSlots &&
                            viewBitmap_.Size() > 0;
        const std::uint8_t* bound = step > 0 ? rangeEndKey_.data() : rangeStartKey_.data();
        readAhead_.WalkSlots.push_back(slot);
        for (int entry = entryPosition_ + step;
             entry >= 1 && entry <= count && readAhead_.WalkSlots.size() < limit; entry += step) {
            if (rangeActive_ &&
                CompareIndexKeys(page.GetEntryKey(entry), bound, index_.KeyLength) * step > 0) {
                break;
            }
            const std::uint32_t ref = page.GetEntryRef(entry);
            if (viewed && !viewBitmap_.GetBit(static_cast<std::int32_t>(ref))) continue;
            readAhead_.WalkSlots.push_back(ref);
        }
    }
    // One record alone is read as before (with its run of consecutive slots).
    if (readAhead_.WalkSlots.size() < 2) return;
    ++readAhead_.Requests;
    readAhead_.Total += readAhead_.WalkSlots.size();
    // Another process's change found by the read's check dropped the caches: the current record
    // is then read alone, on the fresh cache.
    table.ReadRecords(readAhead_.WalkSlots);
}

// ---- Positions ----

// 0 in natural order (no logical numbers there) and without a current record. After a
// move through the filtered-key list the place in the tree is sought first.
std::int32_t TDataCursor::GetRecNo() {
    if (bof_ && eof_) return 0;
    if (PositionPending()) {
        // Asked between operations: the read lock a miss takes is given back.
        TReadUnlockOnExit unlock(*this);
        SettleTreePosition();
    }
    if ((bof_ && eof_) || logicalRecord_ <= 0) return 0;
    return logicalRecord_ - rangeStartRank_ + 1;
}

// The GetRecNo of the record whose bookmark is given, in the current order and range, the
// cursor left where it is: 0 in natural order and for a key the index does not hold.
std::int32_t TDataCursor::RecNoOfBookmark(const std::uint8_t* bookmark) {
    if (IsNaturalOrder() || GetRecordCount() <= 0) return 0;
    TReadUnlockOnExit unlock(*this);
    const std::int32_t rank = RankOfKey(bookmark);
    return rank > 0 ? rank - rangeStartRank_ + 1 : 0;
}

std::int32_t TDataCursor::GetPhysicalRecNo() const noexcept {
    if (bof_ && eof_) return 0;
    return physicalRecord_;
}

std::int32_t TDataCursor::GetRecordCount() const noexcept {
    if (viewActive_) return filteredCount_;
    if (rangeStartRank_ <= 0 || rangeEndRank_ <= 0) return 0;
    return rangeEndRank_ - rangeStartRank_ + 1;
}

// ---- Standing before the first record, copying the current one ----

// SetToBegin's end, on the view's first record just read (or none): the cursor stands
// before it, the record current.
void TDataCursor::StandBeforeFirstRecord() {
    places_.BeforeFirst.Set = false;
    if (bof_ && eof_ && GetRecordCount() <= 0) {
        // The empty view: no record, the buffer cleared (what the step back would do again).
        return;
    }
    // In index order without filters the first entry of the range (or index) is the view's
    // first record unless its record is gone: the cursor stays on it, before it, as the step
    // back below would leave it.
    if (!(bof_ && eof_) && !IsNaturalOrder() && !viewActive_ && !PositionPending() &&
        indexNumber_ != kTextIndexNumber && physicalRecord_ > 0 && table_ != nullptr &&
        IsRecordInView(physicalRecord_, currentRecord_->Data())) {
        bof_ = true;
        eof_ = false;
        NotePlace(places_.BeforeFirst);
        return;
    }
    SettleOnViewRecord(kForward);
    Skip(-1);
    ReadCurrentRecord(TReadAheadDirection::Backward);
    SettleOnViewRecord(kBackward);
}

void TDataCursor::NotePlace(TStandBeforeFirst& place) const {
    place.Set = table_ != nullptr && pageBuffer_ != nullptr;
    if (!place.Set) return;
    place.Index = indexNumber_;
    place.Page = pageBuffer_->UnitNumber();
    place.Entry = entryPosition_;
    place.Logical = logicalRecord_;
    place.Physical = physicalRecord_;
    place.IndexChanges = table_->GetIndexChangeCount();
}

bool TDataCursor::AtNotedPlace(const TStandBeforeFirst& place) const {
    return place.Set && !(bof_ && eof_) && !IsNaturalOrder() && !viewActive_ &&
           !PositionPending() && table_ != nullptr && place.Index == indexNumber_ &&
           pageBuffer_ != nullptr && pageBuffer_->UnitNumber() == place.Page &&
           entryPosition_ == place.Entry && logicalRecord_ == place.Logical &&
           physicalRecord_ == place.Physical &&
           table_->GetIndexChangeCount() == place.IndexChanges;
}

bool TDataCursor::StandBeforeUnreadFirst() {
    if ((bof_ && eof_) || IsNaturalOrder() || viewActive_ || PositionPending() ||
        indexNumber_ == kTextIndexNumber || physicalRecord_ <= 0 || table_ == nullptr) {
        return false;
    }
    // The record area still holds an earlier record: nothing takes it for the entry's.
    currentRecord_->SetSlotNumber(0);
    readAhead_.LastStep = 0;
    bof_ = true;
    eof_ = false;
    NotePlace(places_.BeforeFirst);
    return true;
}

// Whether the cursor still stands where StandBeforeFirstRecord left it in index order
// without filters: the same entry of the same leaf, no change of the index since, no range
// or view computed since. The first forward step then takes that entry without a descent.
bool TDataCursor::StandsBeforeFirst() const {
    return bof_ && !eof_ && AtNotedPlace(places_.BeforeFirst);
}

int TDataCursor::CopyCurrentRecord(std::uint8_t* buffer) {
    int result = 0;
    if (bof_ && eof_) {
        result = KESTRA_NOCURRREC;
    } else if (bof_) {
        result = KESTRA_BOF;
    } else if (eof_) {
        result = KESTRA_EOF;
    }
    if (buffer == nullptr) return result;
    if (result != 0) {
        std::memset(buffer, 0, recordSize_);
        return result;
    }
    // The stored record, then the computed columns behind it, evaluated on it.
    if (ReadsParts()) {
        // Only the stretches the reader reads (no computed columns: SetReadFields).
        CopyReadParts(buffer, currentRecord_->Data());
        return 0;
    }
    const std::size_t stored =
        std::min<std::size_t>(OpenTable().DataFile().Header().RecordLength, recordSize_);
    std::memcpy(buffer, currentRecord_->Data(), stored);
    std::memset(buffer + stored, 0, recordSize_ - stored);
    ComputeColumns(buffer);
    return 0;
}

void TDataCursor::CancelRecord() {
    if (!OptimisticLocking() && open_ && Locks() &&
        table_->IsRecordLocked(currentRecord_->GetSlotNumber())) {
        UnlockRecord(currentRecord_->GetSlotNumber());
    }
    if (beforeImage_ != nullptr) ClearRecordBuffer(*beforeImage_);
}

// ---- Seeking a key in the tree ----

// Positions the cursor on key: found when an equal entry (of the view) exists; with nearest
// on the first entry not below it (the last one, with EOF, when every key is below).
bool TDataCursor::SeekKey(const std::uint8_t* key, bool nearest, bool keepEndFlags) {
    const bool wasBof = bof_;
    const bool wasEof = eof_;
    for (int attempt = 0;; ++attempt) {
        if (attempt >= kMaxSearchRetries) RaiseIndexCorrupt();
        if (viewActive_ && viewBitmap_.CountBits() == 0) {
            ResetPosition();
            return false;
        }
        const std::size_t keyLength = index_.KeyLength;
        if (rangeActive_) {
            // A key outside the range positions on the nearer end of it.
            const bool belowStart = CompareIndexKeys(key, rangeStartKey_.data(), keyLength) < 0;
            if (belowStart || CompareIndexKeys(key, rangeEndKey_.data(), keyLength) > 0) {
                SeekRangeEdge(belowStart);
                return false;
            }
        }
        TPage* leaf = nullptr;
        int entry = 0;
        std::int32_t rank = 0;
        bool found = false;
        bool retry = false;
        const TPageSearch how =
            rangeActive_
                ? (nearest ? TPageSearch::SearchNearestInRange : TPageSearch::SearchInRange)
                : (nearest ? TPageSearch::SearchNearest : TPageSearch::Search);
        if (!Descend(how, key, keyLength, leaf, entry, rank, found, retry)) {
            if (retry) continue;
            ResetPosition();
            return false;
        }
        if (!nearest) {
            // Without nearest only an equal entry (of the view) moves the cursor.
            const bool hit =
                found && (!viewActive_ ||
                          viewBitmap_.GetBit(static_cast<std::int32_t>(leaf->GetEntryRef(entry))));
            if (hit) SetPositionFrom(*leaf, entry, rank);
            ReleasePage(leaf);
            if (hit && keepEndFlags && !RestoreEndFlags(wasBof, wasEof)) continue;
            return hit;
        }
        // The cursor works on its own copy of the leaf from here on.
        TPage& page = *pageBuffer_;
        page.Assign(*leaf);
        ReleasePage(leaf);
        std::int32_t logical = rank;
        bool atEof = false;
        if (viewActive_) {
            const bool inView =
                viewBitmap_.GetBit(static_cast<std::int32_t>(page.GetEntryRef(entry)));
            if (!(found && inView)) {
                found = false;
                const bool below =
                    CompareIndexKeys(page.GetEntryKey(entry), key, index_.KeyLength) < 0;
                const bool moved = !(below || !inView) ||
                                   (rangeActive_ ? NextInRangeView(page, logical, entry, retry)
                                                 : NextInView(page, logical, entry, retry));
                if (!moved) {
                    if (retry) continue;
                    atEof = true;
                    const bool stays =
                        viewBitmap_.GetBit(static_cast<std::int32_t>(page.GetEntryRef(entry))) &&
                        (!rangeActive_ || CompareIndexKeys(page.GetEntryKey(entry),
                                                           rangeEndKey_.data(), keyLength) <= 0);
                    if (!stays && !(rangeActive_ ? PriorInRangeView(page, logical, entry, retry)
                                                 : PriorInView(page, logical, entry, retry))) {
                        if (retry) continue;
                        ResetPosition();
                        return false;
                    }
                }
            }
        } else if (!found && CompareIndexKeys(page.GetEntryKey(entry), key, keyLength) < 0 &&
                   !(rangeActive_ ? NextInRange(page, logical, entry, retry)
                                  : NextEntry(page, logical, entry, retry))) {
            if (retry) continue;
            atEof = true;
        }
        pending_.Pending = false;
        entryPosition_ = entry;
        logicalRecord_ = logical;
        physicalRecord_ = static_cast<std::int32_t>(page.GetEntryRef(entry));
        bof_ = false;
        eof_ = atEof;
        if (keepEndFlags && !RestoreEndFlags(wasBof, wasEof)) continue;
        return found;
    }
}

bool TDataCursor::SeekKeyUnique(const std::uint8_t* key) {
    SettleTreePosition();
    const std::size_t length =
        index_.Unique ? index_.KeyLength : index_.KeyLength - kRecordIdSuffixLength;
    TDescent d;
    if (!DescendRetrying(TPageSearch::Probe, key, length, d)) {
        ResetPosition();
        return false;
    }
    if (d.Found) {
        const std::int32_t logical = logicalRecord_;
        SetPositionFrom(*d.Leaf, d.Entry, logical);
    }
    ReleasePage(d.Leaf);
    return d.Found;
}

}  // namespace engine::cursor
