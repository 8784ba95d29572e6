// The field copies a cursor keeps of the table it closes, with what they were made from: the
// next open of the same table object whose descriptors have not moved since (their serial),
// under the same name and modes, takes them instead of copying the descriptors again. The
// cursor's current-record and page buffers stay with them and serve that open, cleared as new
// (MakeBuffers).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cursor/TableCursor.h"
#include "engine/storage/DataTable.h"
#include "platform/core/ShortString.h"

namespace engine::cursor {

struct TKeptFields {
    const engine::storage::TDataTable* Table = nullptr;
    std::uint64_t Serial = 0;
    platform::ShortString TableName;
    bool PrivateResult = false;
    std::uint16_t FieldCount = 0;
    std::uint16_t StoredLength = 0;
    std::uint16_t RecordSize = 0;
    bool HasConstraints = false;
    bool HasDefaults = false;
    bool HasComputed = false;
    bool HasAutoInc = false;
    std::vector<TCursorField> Fields;
    std::unique_ptr<engine::storage::TRecord> Record;
    std::unique_ptr<engine::storage::TPage> Page;
};

}  // namespace engine::cursor
