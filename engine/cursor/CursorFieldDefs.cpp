// Field descriptors of a cursor by number, position and name, the hidden RecordID and
// RecordHash columns' included, and the descriptors of the table beneath it.
//
// The lookups every other part of the cursor reads a field's place through; they call nothing
// but the cursor's own state and its open table.
#include <algorithm>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Support.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

inline constexpr std::int16_t kRecordIdNumber = -1;
inline constexpr std::int16_t kRecordHashNumber = -2;

const TFieldDescriptor& RecordIdDescriptor() {
    static const TFieldDescriptor descriptor = MakeRecordIdDescriptor();
    return descriptor;
}

const TFieldDescriptor& RecordHashDescriptor() {
    static const TFieldDescriptor descriptor = MakeRecordHashDescriptor();
    return descriptor;
}

}  // namespace

// ---- Descriptor lookups ----

// By number on a number-lookup cursor, else by position (1 - field count); -1 and -2 give
// the hidden descriptors. KESTRA_OUTOFRANGE naming the number otherwise.
const TFieldDescriptor& TDataCursor::GetFieldDef(int number) const {
    if (number == kRecordIdNumber) return RecordIdDescriptor();
    if (number == kRecordHashNumber) return RecordHashDescriptor();
    if (modes_.NumberLookup) {
        for (const TCursorField& field : fields_) {
            if (field.Descriptor.Number == number) return field.Descriptor;
        }
    } else if (const TCursorField* field = Field(number)) {
        return field->Descriptor;
    }
    RaiseCursorError(KESTRA_OUTOFRANGE, std::to_string(number));
}

const TFieldDescriptor& TDataCursor::GetFieldDefAt(int position) const {
    if (const TCursorField* field = Field(position)) return field->Descriptor;
    RaiseCursorError(KESTRA_OUTOFRANGE, std::to_string(position));
}

const TFieldDescriptor& TDataCursor::FindFieldDef(std::string_view name) const {
    for (const TCursorField& field : fields_) {
        if (SameShortText(field.Descriptor.Name.view(), name)) return field.Descriptor;
    }
    RaiseCursorError(KESTRA_OUTOFRANGE, name);
}

bool TDataCursor::FieldExists(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const TCursorField& field) {
        return SameShortText(field.Descriptor.Name.view(), name);
    });
}

// The table's descriptor of a result column's source field; nullptr when the column has
// none. KESTRA_OUTOFRANGE when the cursor has no column of that name.
const TFieldDescriptor* TDataCursor::FindSourceFieldDef(std::string_view name) const {
    for (const TCursorField& field : fields_) {
        if (!SameShortText(field.Descriptor.Name.view(), name)) continue;
        if (field.SourceFieldNumber == 0) return nullptr;
        return const_cast<TDataTable&>(OpenTable()).FindFieldDefByNumber(field.SourceFieldNumber);
    }
    RaiseCursorError(KESTRA_OUTOFRANGE, name);
}

// The table's own descriptors (nullptr when absent): by number on a number-lookup cursor,
// else by position; -1 and -2 the hidden ones.
const TFieldDescriptor* TDataCursor::GetTableFieldDef(int number) const {
    TDataTable& table = const_cast<TDataTable&>(OpenTable());
    if (modes_.NumberLookup) return table.FindFieldDefByNumber(static_cast<std::int16_t>(number));
    return table.GetFieldDef(number);
}

const TFieldDescriptor* TDataCursor::GetTableFieldDefAt(int position) const {
    return const_cast<TDataTable&>(OpenTable()).GetFieldDef(position);
}

const TFieldDescriptor* TDataCursor::FindTableFieldDef(std::string_view name) const {
    return const_cast<TDataTable&>(OpenTable()).FindFieldDefByName(name);
}

int TDataCursor::GetTableFieldNumber(std::string_view name) const {
    return OpenTable().GetFieldNumber(name);
}

}  // namespace engine::cursor
