// Fixtures of the tests that write records straight into a table object (storage and component
// tests alike).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/storage/DataTable.h"

namespace engine::storage::storagetest {

// Appends a record with the code in the table's first field (an Integer), the way a cursor's
// insert reaches the table object and its files.
inline void AppendRecord(TDataTable& table, std::int32_t code) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table.TakeFreeSlot(nullptr, record));
    record->SetRecordId(table.DataFile().AdvanceRecordId());
    const TFieldDescriptor* field = table.GetFieldDef(1);
    const std::uint8_t present = 1;
    record->SetData(field->Offset, &present, 1);
    record->SetData(field->Offset + 1u, &code, sizeof code);
    table.DataFile().IncRecordCount();
    table.ReleaseRecord(record);
}

}  // namespace engine::storage::storagetest
