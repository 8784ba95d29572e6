// Steps the filter scan and the view share: reading the record slots of a bitmap into the
// cache and giving each back on every path.
#pragma once

#include <cstdint>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/RecordsBitmap.h"

namespace engine::cursor {

// Reads a record slot of a scan over bitmap into the cache, reading ahead only the slots the
// scan visits next (a read that revealed another process's change is made once more on the
// fresh cache); nullptr when the slot cannot be had.
inline storage::TRecord* ReadFilterSlot(storage::TDataTable& table, TDataCursor* cursor,
                                        const storage::TRecordsBitmap& bitmap, std::int32_t slot) {
    struct TScanAhead {
        TDataCursor* cursor;
        ~TScanAhead() { cursor->SetScanReadAhead(nullptr, 0); }
    } scan{cursor};
    cursor->SetScanReadAhead(&bitmap, slot);
    storage::TRecord* record = nullptr;
    const auto n = static_cast<std::uint32_t>(slot);
    if (table.GetRecord(cursor, record, storage::TReadAheadDirection::Forward, true, n) ||
        table.GetRecord(cursor, record, storage::TReadAheadDirection::Forward, true, n)) {
        return record;
    }
    return nullptr;
}

// Gives a cached record back on every path.
class TSlotHold {
  public:
    TSlotHold(storage::TDataTable& table, storage::TRecord* record)
        : table_(table), record_(record) {}
    ~TSlotHold() {
        if (record_ != nullptr) table_.ReleaseRecord(record_);
    }
    TSlotHold(const TSlotHold&) = delete;
    TSlotHold& operator=(const TSlotHold&) = delete;

  private:
    storage::TDataTable& table_;
    storage::TRecord* record_;
};

}  // namespace engine::cursor
