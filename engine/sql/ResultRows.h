// Values between expression nodes and the fields of a result row, shared by the walks that fill
// a result table.
#pragma once

#include <cstdint>

#include "engine/cursor/TableCursor.h"
#include "engine/expr/ExpToken.h"

namespace engine::sql {

// How rows are appended to a result: auto-increment values kept as the source had them.
engine::cursor::TAppendOptions ResultAppend(bool reposition = false);

// The value of a field (not a BLOB, not NULL) of a record as a node of the field's type.
void ReadFieldNode(const engine::cursor::TTableCursor& cursor, int position,
                   const std::uint8_t* record, engine::expr::TExpToken& node);

// value converted to a field's type, size and scale into scratch (NULL when it does not convert).
void ConvertForField(const engine::storage::TFieldDescriptor& field,
                     const engine::expr::TExpToken& value, engine::expr::TExpToken& scratch);

// Writes a value node into a field of a result row (converted to the field's type when the
// node has another); a BLOB value is written whole into the row's open BLOB.
void WriteValue(engine::cursor::TTableCursor& cursor, int position, std::uint8_t* row,
                const engine::expr::TExpToken& value, engine::expr::TExpToken& scratch);

}  // namespace engine::sql
