// The table component's cursor on its table, opened for the component itself and for the work
// on the table as a whole (KESTRATableMaintenance.cpp): below both, so that neither calls into
// the other for it.
#include <memory>

#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRATable.h"
#include "platform/core/Cp1252.h"

namespace engine::components {

using engine::cursor::TTableCursor;

std::unique_ptr<TTableCursor> TKESTRATable::OpenTableCursor(bool exclusive) {
    std::unique_ptr<TTableCursor> cursor = TTableCursor::Create(Database()->EngineDirectory());
    cursor->SetTableName(platform::Utf8ToCp1252(tableName_));
    cursor->Modes().Exclusive = exclusive;
    cursor->Modes().ReadOnly = readOnly_;
    cursor->OpenCursor();
    return cursor;
}

}  // namespace engine::components
