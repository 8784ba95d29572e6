// Index builds from the records: the RecordID primary index, and the default indexes of a table
// whose index file was made anew (see DataCursor.h).
#include <cstdint>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataFile.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/TableFormats.h"

namespace engine::cursor {

using namespace engine::storage;

void TDataCursor::RebuildRecordIdIndex() {
    TDataTable& table = OpenTable();
    const std::uint8_t current = indexNumber_;
    SetCurrentIndex(kPrimaryIndexNumber);
    std::vector<std::uint8_t> key(kMaxKeyLength, 0);
    SetTableRecordCount(0);
    const std::uint32_t slots = GetPhysicalRecordCount();
    for (std::uint32_t n = 1; n <= slots; ++n) {
        TRecord* record = nullptr;
        if (!table.GetRecord(this, record, TReadAheadDirection::None, false, n)) {
            RaiseCursorError(KESTRA_FILECORRUPT);
        }
        try {
            if (record->GetStatus() != kRecordDeleted) {
                IncTableRecordCount();
                BuildKey(record->Data(), key.data());
                InsertKey(key.data(), n);
            }
        } catch (...) {
            table.ReleaseRecord(record);
            throw;
        }
        table.ReleaseRecord(record);
    }
    SetCurrentIndex(current);
}

void TDataCursor::RecreateDefaultIndexes() {
    TDataTable& table = OpenTable();
    struct TWriteLock {
        TDataTable* table;
        ~TWriteLock() {
            if (table != nullptr) table->WriteUnlock();
        }
    } lock{nullptr};
    // The open is not finished: the lock is taken without the resynchronisation of a frame.
    if (Locks()) {
        table.WriteLock();
        lock.table = &table;
    }
    table.SetIndexDef(kPrimaryIndexNumber, MakeDefaultPrimaryIndex());
    table.SetSecondaryCount(0);
    RebuildRecordIdIndex();
    table.SetIndexDef(kTextIndexNumber, MakeTextIndexDescriptor());
    FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
    table.IndexesRebuilt();
}

}  // namespace engine::cursor
