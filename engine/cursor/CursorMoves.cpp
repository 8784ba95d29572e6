// The cursor's moves and record reads as the components call them, each under the read frame
// (the change check first): to the ends, by steps, to a record number or a bookmark, and the
// current record read, locked for an edit or cloned.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <utility>

#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"
#include "platform/core/Assert.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// Step directions of SettleOnViewRecord.
inline constexpr int kForward = 1;
inline constexpr int kBackward = 2;

}  // namespace

void TDataCursor::SetToBegin(TReadAheadDirection firstRead) {
    startPending_ = false;
    const bool untouched = std::exchange(begunUntouched_, false);
    TCursorReadFrame frame(*this, true);
    // A statement's result walked from its start right after the statement placed it there.
    if (untouched && StandsBeforeFirst()) return;
    GoFirst();
    ReadCurrentRecord(firstRead);
    StandBeforeFirstRecord();
}

void TDataCursor::SetToEnd() {
    startPending_ = false;
    TCursorReadFrame frame(*this, true);
    if (GetRecordCount() <= 0) {
        // The empty view (an outer join's lookup that found nothing, say): no record.
        ResetPosition();
        ReadCurrentRecord(TReadAheadDirection::None);
        return;
    }
    GoLast();
    ReadCurrentRecord(TReadAheadDirection::Backward);
    SettleOnViewRecord(kBackward);
    Skip(+1);
    ReadCurrentRecord(TReadAheadDirection::Forward);
    SettleOnViewRecord(kForward);
}

int TDataCursor::StepRecord(std::uint8_t* buffer, bool forward) {
    refind_.Shift = 0;
    // A step per record of a walk: the frame as a call, without a count of the exceptions
    // under way at each step.
    return TCursorReadFrame::Around(*this, true, [&]() -> int {
        // The change check may have found the record gone and moved onto its neighbour.
        const bool landedAhead = refind_.Shift == (forward ? 1 : -1);
        refind_.Shift = 0;
        const bool standing = forward && StandsBeforeFirst();
        places_.BeforeFirst.Set = false;
        const bool ranked = AtNotedPlace(places_.Ranked);
        places_.Ranked.Set = false;
        if (standing) {
            // Before the first record, on its entry: the step takes that entry.
            bof_ = false;
        } else if (forward ? bof_ : eof_) {
            if (forward) {
                GoFirst();
            } else {
                GoLast();
            }
        } else if (!landedAhead && forward && ranked && LastOfRangeOnCopy()) {
            // The step would go past the range's last key and back onto it, reading its
            // record again: the cursor stays on it, after it.
            eof_ = true;
            readAhead_.LastStep = 1;
            NotePlace(places_.Ranked);
            if (buffer != nullptr) std::memset(buffer, 0, recordSize_);
            return KESTRA_EOF;
        } else if (!landedAhead) {
            Skip(forward ? +1 : -1);
        }
        const std::int8_t step = forward ? 1 : -1;
        ReadCurrentRecord(forward ? TReadAheadDirection::Forward : TReadAheadDirection::Backward,
                          readAhead_.LastStep == step);
        SettleOnViewRecord(forward ? kForward : kBackward);
        readAhead_.LastStep = step;
        // A step keeps the leaf copy and the logical number in agreement.
        if (ranked && !(bof_ && eof_) && !PositionPending()) NotePlace(places_.Ranked);
        if (forward ? eof_ : bof_) {
            if (buffer != nullptr) std::memset(buffer, 0, recordSize_);
            return forward ? KESTRA_EOF : KESTRA_BOF;
        }
        return CopyCurrentRecord(buffer);
    });
}

// The cursor stands, read, on the range's last key: the next entry of its leaf copy lies past
// the range's end. Only at the place a range's positioning noted (the copy is the index's
// leaf) and under the read lock held for a walk (no other process writes, the record read is
// the stored one).
bool TDataCursor::LastOfRangeOnCopy() const {
    if (!readLock_.Held || !rangeActive_ || bof_ || eof_ || physicalRecord_ <= 0 ||
        currentRecord_->GetSlotNumber() != physicalRecord_ || indexNumber_ == kTextIndexNumber) {
        return false;
    }
    const TPage& page = *pageBuffer_;
    const int entry = entryPosition_;
    if (entry < 1 || entry >= page.GetEntryCount() ||
        page.GetEntryRef(entry) != static_cast<std::uint32_t>(physicalRecord_)) {
        return false;
    }
    return CompareIndexKeys(page.GetEntryKey(entry + 1), rangeEndKey_.data(), index_.KeyLength) > 0;
}

int TDataCursor::GetNextRecord(std::uint8_t* buffer) {
    return StepRecord(buffer, true);
}

int TDataCursor::GetPriorRecord(std::uint8_t* buffer) {
    return StepRecord(buffer, false);
}

// The current record read again: 0, KESTRA_BOF, KESTRA_EOF or KESTRA_NOCURRREC. forEdit
// starts an edit of the caller's copy (buffer): the before-image is taken and, under the
// pessimistic protocol, the record locked until ModifyRecord or CancelRecord;
// KESTRA_KEYORRECDELETED when the record changed or was deleted since buffer was read.
int TDataCursor::GetCurRecord(std::uint8_t* buffer, bool forEdit) {
    TCursorReadFrame frame(*this, !forEdit);
    if (!forEdit) {
        ReadCurrentRecord(TReadAheadDirection::None);
        SettleOnViewRecord(0);
        return CopyCurrentRecord(buffer);
    }
    // An empty view has no record to edit or lock: the caller is told so.
    if (bof_ && eof_) return CopyCurrentRecord(buffer);
    const std::size_t stored = OpenTable().DataFile().Header().RecordLength;
    std::memcpy(Made(beforeImage_).Data(), currentRecord_->Data(), stored);
    // The caller's copy must still be the record: same RecordHash, not deleted since.
    auto unchanged = [&](const std::uint8_t* record) {
        return buffer != nullptr &&
               std::memcmp(buffer + kRecordHashOffset, record + kRecordHashOffset,
                           kMD5DigestSize) == 0 &&
               record[0] != kRecordDeleted;
    };
    if (OptimisticLocking()) {
        if (!unchanged(Made(beforeImage_).Data())) RaiseCursorError(KESTRA_KEYORRECDELETED);
    } else {
        // The lock may resynchronise the cursor onto another record (the record's key moved
        // away in this index): the slot locked is the one released.
        const std::int32_t locked = currentRecord_->GetSlotNumber();
        LockRecord(locked);
        if (!modes_.Exclusive && !unchanged(currentRecord_->Data())) {
            UnlockRecord(locked);
            RaiseCursorError(KESTRA_KEYORRECDELETED);
        }
    }
    return CopyCurrentRecord(buffer);
}

// The current record copied into a new record (buffer cleared first; AutoInc fields stay
// NULL; each BLOB value becomes a new BLOB open in the buffer until it is posted): 0, or
// KESTRA_NOCURRREC without a current record.
int TDataCursor::CloneCurRecord(std::uint8_t* buffer) {
    TCursorReadFrame frame(*this);
    ReadCurrentRecord(TReadAheadDirection::None);
    SettleOnViewRecord(0);
    if (bof_ && eof_) return KESTRA_NOCURRREC;
    if (buffer == nullptr) return 0;
    std::memset(buffer, 0, recordSize_);
    const std::uint8_t* source = currentRecord_->Data();
    for (const TCursorField& column : fields_) {
        const TFieldDescriptor& field = column.Descriptor;
        // Computed columns are evaluated on the copy below.
        if (!field.IsStored() || field.Offset >= recordSize_ || source[field.Offset] == 0) {
            continue;
        }
        // A new record gets a value of its own counter; a BLOB's content goes into a new BLOB
        // of the buffer, open until the buffer is posted.
        if (field.DataType == TFieldDataType::Blob) {
            CloneBlobField(field, currentRecord_->Data(), buffer);
            continue;
        }
        if (field.DataType == TFieldDataType::Integer && field.SubType == TFieldSubType::AutoInc) {
            continue;
        }
        const std::size_t size =
            std::min<std::size_t>(field.PhysicalSize + 1u, recordSize_ - field.Offset);
        std::memcpy(buffer + field.Offset, source + field.Offset, size);
    }
    ComputeColumns(buffer);
    return 0;
}

// Goes to a bookmark (GetBookmark): in natural order to its record slot, else to the first
// entry whose key is not below it; then reads and settles forwards. keepEndFlags keeps BOF
// (EOF) only where the cursor stands on the first (last) record of the view.
// changeCheckDone skips the change check at entry (the read lock is released either way).
// True with keepEndFlags, else whether the record reached has that bookmark.
bool TDataCursor::SetToBookmark(const std::uint8_t* bookmark, bool keepEndFlags,
                                bool changeCheckDone) {
    TReadUnlockOnExit unlock(*this);
    if (!changeCheckDone) CheckForChanges();
    if (IsNaturalOrder()) {
        std::int32_t slot = 0;
        std::memcpy(&slot, bookmark, sizeof slot);
        SetToPhysicalRecNo(std::max(slot, 1));
    } else {
        SeekKey(bookmark, true, keepEndFlags);
    }
    ReadCurrentRecord(TReadAheadDirection::Forward);
    SettleOnViewRecord(kForward);
    if (keepEndFlags) return true;
    if (bof_ && eof_) return false;
    std::array<std::uint8_t, kMaxKeyLength> reached{};
    GetBookmark(reached.data());
    return CompareBookmarks(reached.data(), bookmark) == 0;
}

// Reads slot n into the current-record buffer (cleared for n outside 1 .. slot count) and
// makes it the position; the table read lock is released at the end.
void TDataCursor::ReadRecordByNumber(std::int32_t n) {
    TReadUnlockOnExit unlock(*this);
    TDataTable& table = OpenTable();
    if (n < 1 || static_cast<std::uint32_t>(n) > table.GetRecordSlotCount()) {
        ClearRecordBuffer(*currentRecord_);
        return;
    }
    physicalRecord_ = n;
    ReadCurrentRecord(TReadAheadDirection::Forward);
    bof_ = false;
    eof_ = false;
}

bool TDataCursor::SetToRecNo(std::int32_t number) {
    TCursorReadFrame frame(*this);
    SeekRecNo(number);
    ReadCurrentRecord(TReadAheadDirection::Forward);
    SettleOnViewRecord(kForward);
    return GetRecNo() == number;
}

}  // namespace engine::cursor
