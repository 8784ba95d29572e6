// What makes a field a stored BLOB and the walk over the BLOB fields of a table or of a cursor,
// shared by the blob routines of the cursor (private to engine/cursor).
#pragma once

#include "engine/cursor/DataCursor.h"

namespace engine::cursor {

// A BLOB field stored in the record (a computed one holds no reference).
inline bool IsBlobField(const engine::storage::TFieldDescriptor& field) noexcept {
    return field.DataType == engine::storage::TFieldDataType::Blob && field.IsStored();
}

// Calls visit(descriptor) for every BLOB field of the table (tableFields) or of the cursor.
template <class TVisit>
void ForEachBlobField(TDataCursor& cursor, bool tableFields, TVisit&& visit) {
    if (tableFields) {
        const int count = cursor.GetTableFieldCount();
        for (int position = 1; position <= count; ++position) {
            const engine::storage::TFieldDescriptor* field = cursor.GetTableFieldDefAt(position);
            if (field != nullptr && IsBlobField(*field)) visit(*field);
        }
        return;
    }
    for (const TCursorField& field : cursor.Fields()) {
        if (IsBlobField(field.Descriptor)) visit(field.Descriptor);
    }
}

}  // namespace engine::cursor
