// Table restructuring: which definition changes need the records converted or an index rebuilt,
// field numbers brought back to positions, and descriptor changes made in place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataFile.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Locales.h"
#include "engine/storage/TableFormats.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// The descriptor of a field number among `fields`, RecordID and RecordHash standing for
// themselves; null when no field has it.
const TFieldDescriptor* FindByNumber(std::span<const TFieldDescriptor> fields, std::int16_t number,
                                     TFieldDescriptor& hidden) {
    if (number == kRecordIdFieldNumber) {
        hidden = MakeRecordIdDescriptor();
        return &hidden;
    }
    if (number == kRecordHashFieldNumber) {
        hidden = MakeRecordHashDescriptor();
        return &hidden;
    }
    for (const TFieldDescriptor& field : fields) {
        if (field.Number == number) return &field;
    }
    return nullptr;
}

}  // namespace

bool TDataCursor::FieldDefChanged(const TFieldDescriptor& stored,
                                  const TFieldDescriptor& replacement) {
    if (stored.Number != replacement.Number || stored.DataType != replacement.DataType) return true;
    if (replacement.SubType == TFieldSubType::AutoInc && stored.SubType == TFieldSubType::None) {
        return true;
    }
    if (stored.PhysicalSize != replacement.PhysicalSize ||
        stored.PhysicalDecimals != replacement.PhysicalDecimals ||
        stored.Required != replacement.Required || stored.CharCase != replacement.CharCase ||
        stored.CompressionLevel != replacement.CompressionLevel) {
        return true;
    }
    return !SameShortText(stored.DefaultValue.view(), replacement.DefaultValue.view()) ||
           !SameShortText(stored.MinValue.view(), replacement.MinValue.view()) ||
           !SameShortText(stored.MaxValue.view(), replacement.MaxValue.view());
}

bool TDataCursor::IndexDefChanged(const TIndexDescriptor& stored,
                                  const TIndexDescriptor& replacement,
                                  std::span<const TFieldDescriptor> storedFields,
                                  std::span<const TFieldDescriptor> newFields) const {
    if (stored.KeyLength != replacement.KeyLength || stored.FieldCount != replacement.FieldCount ||
        stored.CaseInsensitive != replacement.CaseInsensitive ||
        stored.Unique != replacement.Unique || stored.Compression != replacement.Compression) {
        return true;
    }
    const std::size_t count = std::min<std::size_t>(replacement.FieldCount, kMaxIndexFields);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int16_t number = replacement.FieldNumbers[i];
        TFieldDescriptor newHidden;
        const TFieldDescriptor* newField = FindByNumber(newFields, number, newHidden);
        if (newField == nullptr) RaiseCursorError(KESTRA_OUTOFRANGE, std::to_string(number));
        if (stored.FieldNumbers[i] != number ||
            stored.FieldDescending[i] != replacement.FieldDescending[i]) {
            return true;
        }
        TFieldDescriptor storedHidden;
        const TFieldDescriptor* storedField =
            FindByNumber(storedFields, stored.FieldNumbers[i], storedHidden);
        if (storedField == nullptr || FieldDefChanged(*storedField, *newField)) return true;
    }
    return false;
}

void TDataCursor::MapIndexFieldsToPositions(std::span<const TFieldDescriptor> fields,
                                            TIndexDescriptor& index) {
    const std::size_t count = std::min<std::size_t>(index.FieldCount, kMaxIndexFields);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t position = 0; position < fields.size(); ++position) {
            if (fields[position].Number == index.FieldNumbers[i]) {
                index.FieldNumbers[i] = static_cast<std::int16_t>(position + 1);
                break;
            }
        }
    }
}

void TDataCursor::RenumberFieldsToPositions(std::span<TFieldDescriptor> fields,
                                            std::span<TIndexDescriptor> indexes) {
    // The index lists are mapped while the fields still carry their old numbers.
    for (TIndexDescriptor& index : indexes) MapIndexFieldsToPositions(fields, index);
    for (std::size_t position = 0; position < fields.size(); ++position) {
        fields[position].Number = static_cast<std::int16_t>(position + 1);
    }
}

void TDataCursor::UpdateFieldDef(int position, const TFieldDescriptor& from) {
    OpenTable().UpdateFieldDef(position, from);
    if (position < 1 || static_cast<std::size_t>(position) > fields_.size()) return;
    // The cursor's own copy follows, so that the open cursor reads the new names at once.
    TFieldDescriptor& field = fields_[static_cast<std::size_t>(position) - 1].Descriptor;
    field.Number = from.Number;
    field.Name.assign(from.Name.view());
    field.SubType = from.SubType;
    field.Description.assign(from.Description.view());
    field.Required = from.Required;
    field.MinValue.assign(from.MinValue.view());
    field.MaxValue.assign(from.MaxValue.view());
    field.DefaultValue.assign(from.DefaultValue.view());
}

void TDataCursor::SetHeaderInfo(const TDataHeaderInfo& info) {
    OpenTable().SetHeaderInfo(info);
}

}  // namespace engine::cursor
