// Small steps the table maintenance operations share: running a clean-up step without letting
// its failure hide the error already on its way, and giving up a table an operation made.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/RecordsBitmap.h"

namespace engine::cursor {

// Runs step and keeps a failure of it from replacing the error already on its way.
template <class TStep>
void Quietly(TStep&& step) noexcept {
    try {
        step();
    } catch (const std::exception&) {
        // The first failure is the one reported.
    }
}

// Deletes a table this operation made and gives up on it: a table object a failed write left
// open (its changes unwritten) drops its buffers and closes first. Never raises.
void DropTable(engine::storage::TDataDirectory& directory, const std::string& name) noexcept;

// A walk over every record slot in order (index builds, the repair's rebuild): a forward read
// from At(n) takes the following slots with it, as many as the read-ahead allows.
class TSlotWalkReadAhead {
  public:
    TSlotWalkReadAhead(TDataCursor& cursor, std::uint32_t slots) : cursor_(cursor) {
        every_.SetSize(static_cast<std::int32_t>(slots));
        every_.SetAll();
    }
    ~TSlotWalkReadAhead() { cursor_.SetScanReadAhead(nullptr, 0); }
    TSlotWalkReadAhead(const TSlotWalkReadAhead&) = delete;
    TSlotWalkReadAhead& operator=(const TSlotWalkReadAhead&) = delete;
    void At(std::uint32_t n) noexcept {
        cursor_.SetScanReadAhead(&every_, static_cast<std::int32_t>(n));
    }

  private:
    TDataCursor& cursor_;
    engine::storage::TRecordsBitmap every_;
};

}  // namespace engine::cursor
