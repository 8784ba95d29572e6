// The record scan of the filters: testing a filter (a tree or a callback) on each record of a
// bitmap where the indexes cannot answer, and taking the deleted slots out of a bitmap.
//
// Guarantees:
// - A scan runs in the read frame and gives the read lock back on every path, and after every
//   TableMaxReadLockCount-th part of its records, so other processes can write meanwhile. A
//   record that another user changed or deleted under the scan (KESTRA_KEYORRECDELETED) simply
//   leaves the bitmap.
// - Nothing is allocated per record: computed columns are evaluated into one kept copy.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/cursor/CursorFilter.h"
#include "engine/cursor/FilterScanSteps.h"
#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Support.h"

namespace engine::cursor {

using namespace engine::storage;
using engine::expr::TExpOperatorCode;
using engine::expr::TExpToken;

void TFilter::ScanIntoBitmap(TRecordsBitmap& bitmap, TExpToken* node, TExpOperatorCode context) {
    // A list whose values were given apart holds no constants to evaluate: its record test
    // answers for it.
    if (hasListKeys_ && callback_ == nullptr) {
        cursor_.EvaluateFilterByScan(bitmap, nullptr, recordTest_, recordTestData_, context);
        return;
    }
    cursor_.EvaluateFilterByScan(bitmap, node, callback_, dataset_, context);
}

bool TFilter::CheckInsertedRecord(std::int32_t recordNumber, const std::uint8_t* record) {
    bitmap_.SetSize(static_cast<std::int32_t>(cursor_.GetPhysicalRecordCount()));
    bitmap_.SetBit(recordNumber);
    if (recordTest_ != nullptr && callback_ == nullptr) {
        return cursor_.TestFilterOnRecord(record, recordNumber, recordTest_, recordTestData_,
                                          nullptr, bitmap_);
    }
    return cursor_.TestFilterOnRecord(record, recordNumber, callback_, dataset_, tree_, bitmap_);
}

bool TDataCursor::TestFilterOnRecord(const std::uint8_t* record, std::int32_t recordNumber,
                                     TFilterRecordCallback callback, void* dataset, TExpToken* node,
                                     TRecordsBitmap& bitmap) {
    // A record read from its slot holds the stored fields only: the computed columns the filter
    // (or the callback) may read are evaluated behind them in a copy.
    if (flags_.Computed && record != nullptr && table_ != nullptr) {
        const std::size_t stored =
            std::min<std::size_t>(table_->DataFile().Header().RecordLength, recordSize_);
        computed_.TestRecord.assign(recordSize_, 0);
        std::memcpy(computed_.TestRecord.data(), record, stored);
        ComputeColumns(computed_.TestRecord.data());
        record = computed_.TestRecord.data();
    }
    bool accepted = false;
    if (callback != nullptr) {
        accepted = callback(dataset, recordSize_, record, recordNumber);
    } else if (node != nullptr) {
        engine::expr::EvaluateExpression(node, record, this, localeId_);
        accepted = !node->IsNull && NormalizeBooleanWord(node->ReadValue<std::uint16_t>()) != 0;
    }
    if (!accepted) bitmap.ClearBit(recordNumber);
    return accepted;
}

// The record scan: the node (or the callback) tested on the candidates of the bitmap (AND
// context) or on every record slot; records that fail, and deleted slots, leave the bitmap.
void TDataCursor::EvaluateFilterByScan(TRecordsBitmap& bitmap, TExpToken* node,
                                       TFilterRecordCallback callback, void* dataset,
                                       TExpOperatorCode context) {
    TDataTable& table = OpenTable();
    const std::int32_t lockCount = std::max<std::int32_t>(1, Engine().TableMaxReadLockCount);
    const bool candidatesOnly = context == TExpOperatorCode::And;
    const std::int32_t candidates = candidatesOnly ? bitmap.CountBits() : bitmap.Size();
    const std::int32_t chunk = std::max(1, candidates / lockCount);
    if (!candidatesOnly) bitmap.SetAll();
    struct TUnlockAtEnd {
        TDataCursor& cursor;
        ~TUnlockAtEnd() noexcept(false) {
            if (std::uncaught_exceptions() == 0) {
                cursor.ReadUnlockTable();
            } else {
                try {
                    cursor.ReadUnlockTable();
                } catch (...) {
                    // The error on its way is the one reported.
                }
            }
        }
    } unlockAtEnd{*this};
    std::int32_t tested = 0;
    std::int32_t r = 0;
    // The record tested: deleted slots and records that fail leave the bitmap.
    const auto test = [&](const std::uint8_t* data) {
        if (data[0] == kRecordDeleted) {
            bitmap.ClearBit(r);
            return;
        }
        try {
            TestFilterOnRecord(data, r, callback, dataset, node, bitmap);
        } catch (const EKESTRAEngineError& error) {
            if (error.ErrorCode() != KESTRA_KEYORRECDELETED) throw;
            bitmap.ClearBit(r);
        }
    };
    // Under a read lock held across the scan (a statement's), the records the cache does not
    // hold are read straight into one record area of the scan, the cache left as it is.
    // A reader of a few fields (SetReadFields) tests its own conditions: only their bytes.
    const std::uint32_t length = table.DataFile().Header().RecordLength;
    std::vector<std::uint8_t> area;
    if (readLock_.Held) area.resize(length);
    const bool parts = callback == nullptr && ReadsParts();
    // Whole records of a few candidates are kept as they pass, for the filtered-key list.
    TScanRecords& kept = scanRecords_;
    kept.Set = false;
    kept.Bytes.clear();
    kept.Slots.clear();
    kept.Changes = TableChanges();
    kept.Length = length;
    const bool keep = !area.empty() && !parts && length > 0 &&
                      static_cast<std::size_t>(candidates) <= kMostListCopyBytes / length;
    if (keep) kept.Bytes.reserve(static_cast<std::size_t>(candidates) * length);
    while (bitmap.FindNext(r, 1)) {
        // A kept record is read straight to its place among the kept ones, and leaves when it
        // fails.
        const std::size_t end = kept.Bytes.size();
        if (keep) kept.Bytes.resize(end + length);
        std::uint8_t* target = keep ? kept.Bytes.data() + end : area.data();
        if (!area.empty() &&
            ReadSlotPastCache(table, static_cast<std::uint32_t>(r), target, parts)) {
            test(target);
            if (keep && bitmap.GetBit(r)) {
                kept.Slots.push_back(r);
            } else if (keep) {
                kept.Bytes.resize(end);
            }
        } else {
            if (keep) kept.Bytes.resize(end);
            TRecord* record = ReadFilterSlot(table, this, bitmap, r);
            if (record == nullptr) RaiseCursorError(KESTRA_FILECORRUPT);
            TSlotHold hold(table, record);
            test(record->Data());
        }
        if (++tested % chunk == 0) ReadUnlockTable();
    }
    kept.Set = keep;
}

bool TDataCursor::ReadSlotPastCache(TDataTable& table, std::uint32_t slot, std::uint8_t* target,
                                    bool parts) {
    return parts ? table.DataFile().ReadRecordPastCache(slot, target, readParts_)
                 : table.DataFile().ReadRecordPastCache(slot, target);
}

// Clears the bits of the deleted slots: those on the chain of free slots, or (when the chain
// does not hold every deleted slot) those whose status says so.
void TDataCursor::ClearDeletedSlots(TRecordsBitmap& bitmap) {
    TDataTable& table = OpenTable();
    const std::int32_t n = bitmap.Size();
    const std::int64_t deleted =
        static_cast<std::int64_t>(n) - std::max(table.DataFile().GetRecordCount(), 0);
    // The chain of free slots holds every deleted slot unless a raw-writes cursor deleted some
    // (or the file is damaged): then every slot's status is read.
    std::int64_t cleared = 0;
    std::int32_t r = GetFreeRecordHead();
    while (r >= 1 && r <= n && cleared < deleted) {
        TRecord* record = nullptr;
        const auto slot = static_cast<std::uint32_t>(r);
        if (!table.GetRecord(this, record, TReadAheadDirection::None, false, slot) &&
            !table.GetRecord(this, record, TReadAheadDirection::None, false, slot)) {
            RaiseCursorError(KESTRA_FILECORRUPT);
        }
        const bool free = record->GetStatus() == kRecordDeleted && bitmap.GetBit(r);
        const std::int32_t next = engine::storage::LoadI32LE(record->Data() + 1);
        table.ReleaseRecord(record);
        if (!free) break;
        bitmap.ClearBit(r);
        ++cleared;
        r = next;
    }
    ReadUnlockTable();
    if (cleared != deleted) RemoveDeletedFromBitmap(bitmap);
}

void TDataCursor::RemoveDeletedFromBitmap(TRecordsBitmap& bitmap) {
    TDataTable& table = OpenTable();
    const std::int32_t lockCount = std::max<std::int32_t>(1, Engine().TableMaxReadLockCount);
    const std::int32_t chunk = std::max(1, bitmap.CountBits() / lockCount);
    std::int32_t tested = 0;
    std::int32_t r = 0;
    try {
        while (bitmap.FindNext(r, 1)) {
            TRecord* record = ReadFilterSlot(table, this, bitmap, r);
            if (record == nullptr) RaiseCursorError(KESTRA_FILECORRUPT);
            const bool deleted = record->GetStatus() == kRecordDeleted;
            table.ReleaseRecord(record);
            if (deleted) bitmap.ClearBit(r);
            if (++tested % chunk == 0) ReadUnlockTable();
        }
    } catch (...) {
        try {
            ReadUnlockTable();
        } catch (...) {
            // The first failure is the one reported.
        }
        throw;
    }
    ReadUnlockTable();
}

}  // namespace engine::cursor
