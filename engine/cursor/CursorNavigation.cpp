// Navigation in natural order, record positions and the view without filters.
//
// Natural order walks the view bitmap, which (without filters) holds every record slot; deleted
// slots are passed over by IsRecordInView as the cursor settles. A position is the physical
// record number and the BOF and EOF flags: both set, no current record; BOF alone, before the
// first record while the buffer holds it; EOF alone, after the last record.
//
// Guarantees:
// - The public operations run inside the read frame: the change check at entry, the read lock
//   given back on every path. End conditions are result codes.
// - Walking reads records through the cache with read-ahead in the walk's direction; nothing is
//   allocated per record.
//
// The caller: index-order walks are not built here yet (they assert natural order).
#include <cstring>

#include "engine/cursor/DataCursor.h"
#include "platform/core/Assert.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

inline constexpr int kForward = 1;
inline constexpr int kBackward = 2;
// The RecordHash in the record header.
inline constexpr std::size_t kRecordHashOffset = 9;

TReadAheadDirection DirectionOf(int step) noexcept {
    return step < 0 ? TReadAheadDirection::Backward : TReadAheadDirection::Forward;
}

}  // namespace

// ---- The view ----

void TDataCursor::RefreshView() {
    if (table_ == nullptr) return;
    ComputeRangeBounds();
    if (!viewActive_) return;
    // Without filters the view is every record slot; deleted ones leave it as the cursor
    // meets them.
    viewBitmap_.SetSize(static_cast<std::int32_t>(table_->GetRecordSlotCount()));
    viewBitmap_.SetAll();
    filteredCount_ = table_->DataFile().GetRecordCount();
}

bool TDataCursor::IsRecordInView(std::int32_t recordNumber, const std::uint8_t* record) const {
    if (table_ == nullptr || table_->GetRecordSlotCount() == 0) return false;
    if (recordNumber <= 0 || record[0] == kRecordDeleted) return false;
    return true;
}

void TDataCursor::SettleOnViewRecord(int direction) {
    if (bof_ && eof_) return;
    if (physicalRecord_ == 0) return;
    const int first = direction == kBackward ? -1 : 1;
    auto inView = [&] {
        return physicalRecord_ != 0 && IsRecordInView(physicalRecord_, currentRecord_->Data());
    };
    auto atEnd = [&](int step) { return step < 0 ? bof_ : eof_; };
    // The bitmap bounds both walks: no walk passes more records than it has.
    const std::int64_t limit = static_cast<std::int64_t>(viewBitmap_.Size()) + 2;
    std::int64_t steps = 0;
    while (!inView()) {
        if (atEnd(first) || ++steps > limit) break;
        Skip(first);
        ReadCurrentRecord(DirectionOf(first));
    }
    if (inView()) return;
    steps = 0;
    while (!inView()) {
        if (atEnd(-first) || ++steps > limit) {
            ResetPosition();
            physicalRecord_ = 0;
            ClearRecordBuffer(*currentRecord_);
            return;
        }
        Skip(-first);
        ReadCurrentRecord(DirectionOf(-first));
    }
    // Found only the other way: the cursor stands at the end it was heading for.
    bof_ = first < 0;
    eof_ = first > 0;
}

// ---- Positioning without reading ----

void TDataCursor::GoFirst() {
    VELANTRISK_ASSERT(IsNaturalOrder(), "index-order navigation");
    if (GetRecordCount() <= 0) {
        ResetPosition();
        physicalRecord_ = 0;
        return;
    }
    bof_ = false;
    eof_ = false;
    logicalRecord_ = 0;
    physicalRecord_ = 0;
    viewBitmap_.FindNext(physicalRecord_, 1);
}

void TDataCursor::GoLast() {
    VELANTRISK_ASSERT(IsNaturalOrder(), "index-order navigation");
    if (GetRecordCount() <= 0) {
        ResetPosition();
        physicalRecord_ = 0;
        return;
    }
    bof_ = false;
    eof_ = false;
    logicalRecord_ = 0;
    physicalRecord_ = viewBitmap_.Size() + 1;
    if (!viewBitmap_.FindPrior(physicalRecord_, 1)) physicalRecord_ = 0;
}

void TDataCursor::Skip(std::int32_t n) {
    VELANTRISK_ASSERT(IsNaturalOrder(), "index-order navigation");
    if (n == 0) return;
    if (GetRecordCount() <= 0) {
        ResetPosition();
        physicalRecord_ = 0;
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
    VELANTRISK_ASSERT(IsNaturalOrder(), "index-order navigation");
    if (GetRecordCount() <= 0) {
        ResetPosition();
        physicalRecord_ = 0;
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

void TDataCursor::ReadCurrentRecord(TReadAheadDirection direction) {
    TDataTable& table = OpenTable();
    if (physicalRecord_ <= 0 ||
        static_cast<std::uint32_t>(physicalRecord_) > table.GetRecordSlotCount()) {
        ClearRecordBuffer(*currentRecord_);
        return;
    }
    TRecord* record = nullptr;
    const auto slot = static_cast<std::uint32_t>(physicalRecord_);
    // A read that revealed another process's change is made once more on the fresh cache.
    if (!table.GetRecord(this, record, direction, true, slot) &&
        !table.GetRecord(this, record, direction, true, slot)) {
        RaiseCursorError(KESTRA_FILECORRUPT);
    }
    std::memcpy(currentRecord_->Data(), record->Data(), table.DataFile().Header().RecordLength);
    table.ReleaseRecord(record);
    currentRecord_->SetSlotNumber(physicalRecord_);
}

// ---- Positions ----

std::int32_t TDataCursor::GetRecNo() const noexcept {
    if ((bof_ && eof_) || logicalRecord_ <= 0) return 0;
    return logicalRecord_ - rangeStartRank_ + 1;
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

// ---- The operations ----

void TDataCursor::SetToBegin() {
    if (!IsNaturalOrder()) {
        // Index order: before the first record, read when the walk starts.
        bof_ = true;
        eof_ = false;
        logicalRecord_ = 0;
        physicalRecord_ = 0;
        entryPosition_ = 0;
        descentLevel_ = 0;
        return;
    }
    TCursorReadFrame frame(*this);
    GoFirst();
    ReadCurrentRecord(TReadAheadDirection::Forward);
    SettleOnViewRecord(kForward);
    Skip(-1);
    ReadCurrentRecord(TReadAheadDirection::Backward);
    SettleOnViewRecord(kBackward);
}

void TDataCursor::SetToEnd() {
    TCursorReadFrame frame(*this);
    GoLast();
    ReadCurrentRecord(TReadAheadDirection::Backward);
    SettleOnViewRecord(kBackward);
    Skip(+1);
    ReadCurrentRecord(TReadAheadDirection::Forward);
    SettleOnViewRecord(kForward);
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
    std::memset(buffer, 0, recordSize_);
    if (result == 0) {
        std::memcpy(buffer, currentRecord_->Data(), OpenTable().DataFile().Header().RecordLength);
    }
    return result;
}

int TDataCursor::StepRecord(std::uint8_t* buffer, bool forward) {
    TCursorReadFrame frame(*this);
    if (forward ? bof_ : eof_) {
        if (forward) {
            GoFirst();
        } else {
            GoLast();
        }
    } else {
        Skip(forward ? +1 : -1);
    }
    ReadCurrentRecord(forward ? TReadAheadDirection::Forward : TReadAheadDirection::Backward);
    SettleOnViewRecord(forward ? kForward : kBackward);
    if (forward ? eof_ : bof_) {
        if (buffer != nullptr) std::memset(buffer, 0, recordSize_);
        return forward ? KESTRA_EOF : KESTRA_BOF;
    }
    return CopyCurrentRecord(buffer);
}

int TDataCursor::GetNextRecord(std::uint8_t* buffer) {
    return StepRecord(buffer, true);
}

int TDataCursor::GetPriorRecord(std::uint8_t* buffer) {
    return StepRecord(buffer, false);
}

int TDataCursor::GetCurRecord(std::uint8_t* buffer, bool forEdit) {
    TCursorReadFrame frame(*this);
    if (!forEdit) {
        ReadCurrentRecord(TReadAheadDirection::None);
        SettleOnViewRecord(0);
        return CopyCurrentRecord(buffer);
    }
    const std::size_t stored = OpenTable().DataFile().Header().RecordLength;
    std::memcpy(beforeImage_->Data(), currentRecord_->Data(), stored);
    // The caller's copy must still be the record: same RecordHash, not deleted since.
    auto unchanged = [&](const std::uint8_t* record) {
        return buffer != nullptr &&
               std::memcmp(buffer + kRecordHashOffset, record + kRecordHashOffset,
                           kMD5DigestSize) == 0 &&
               record[0] != kRecordDeleted;
    };
    if (OptimisticLocking()) {
        if (!unchanged(beforeImage_->Data())) RaiseCursorError(KESTRA_KEYORRECDELETED);
    } else {
        LockRecord(0);
        if (!modes_.Exclusive && !unchanged(currentRecord_->Data())) {
            UnlockRecord(currentRecord_->GetSlotNumber());
            RaiseCursorError(KESTRA_KEYORRECDELETED);
        }
    }
    return CopyCurrentRecord(buffer);
}

void TDataCursor::CancelRecord() {
    if (!OptimisticLocking() && open_ && Locks() &&
        table_->IsRecordLocked(currentRecord_->GetSlotNumber())) {
        UnlockRecord(currentRecord_->GetSlotNumber());
    }
    if (beforeImage_ != nullptr) ClearRecordBuffer(*beforeImage_);
}

bool TDataCursor::SetToRecNo(std::int32_t number) {
    TCursorReadFrame frame(*this);
    SeekRecNo(number);
    ReadCurrentRecord(TReadAheadDirection::Forward);
    SettleOnViewRecord(kForward);
    return GetRecNo() == number;
}

}  // namespace engine::cursor
