// The common base of the engine datasets: field definitions from engine descriptors and field
// reads through the cursor.
#include "engine/components/KESTRABaseDataSet.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/BlobFile.h"
#include "engine/storage/FieldTypes.h"
#include "platform/core/LittleEndian.h"
#include "platform/data/DataTypes.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/Fields.h"

namespace engine::components {

using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;
using platform::data::TFieldType;

TKESTRABaseDataSet::TKESTRABaseDataSet(platform::TComponent* owner)
    : platform::data::TDataSet(owner) {}

void TKESTRABaseDataSet::AddFieldDesc(const TFieldDefInfo& info) {
    // A descriptor of an unknown type adds no definition. The other definitions still keep their
    // own FieldNo from their descriptors.
    if (info.DataType == TFieldType::ftUnknown) return;
    platform::data::TFieldDefs& defs = FieldDefs();
    // BeginUpdate is matched by EndUpdate on both the normal path and the failing path.
    defs.BeginUpdate();
    platform::data::TFieldDef* def = nullptr;
    try {
        def = defs.AddFieldDef();
        def->SetName(info.Name);
        def->SetDataType(info.DataType);
        def->SetSize(info.Size);
        def->SetRequired(info.DataType == TFieldType::ftAutoInc ? false : info.Required);
        def->SetFieldNo(info.FieldNo);
    } catch (...) {
        // If a setter fails, the half-built definition is deleted. If AddFieldDef itself failed,
        // def is still nullptr and the delete does nothing.
        delete def;
        defs.EndUpdate();
        throw;
    }
    defs.EndUpdate();
}

const TFieldDescriptor* TKESTRABaseDataSet::FieldDescriptor(int fieldNo, bool tableFields) const {
    if (cursor_ == nullptr) return nullptr;
    // Table fields are looked up by the cursor without a range check here. The cursor's own view
    // is limited to 1..GetFieldCount, so 0 or count+1 gives nullptr.
    if (tableFields) return cursor_->GetTableFieldDef(fieldNo);
    if (fieldNo < 1 || fieldNo > cursor_->GetFieldCount()) return nullptr;
    return &cursor_->GetFieldDef(fieldNo);
}

void TKESTRABaseDataSet::AddFieldDescs(bool tableFields) {
    if (cursor_ == nullptr) return;
    const int count = cursor_->GetFieldCount();
    for (int number = 1; number <= count; ++number) {
        // A field is skipped only when the cursor has an entry for it that is marked Hidden; a
        // field with no entry counts as shown.
        const engine::cursor::TCursorField* shown = cursor_->Field(number);
        if (shown != nullptr && shown->Hidden) continue;
        // The numbers come from the cursor's field count even for table fields. A number without a
        // descriptor adds nothing.
        const TFieldDescriptor* descriptor = FieldDescriptor(number, tableFields);
        if (descriptor == nullptr) continue;
        AddFieldDesc(DescriptorToFieldDef(*descriptor));
    }
}

namespace {

// Whether a bound field can stand for the engine field: the same type (every string field on a
// string column, whatever their sizes) and, for the types other than strings and BLOBs, the
// same value size.
bool FieldFitsDescriptor(const platform::data::TField& field, const TFieldDescriptor& descriptor) {
    // For example, a string field on a String column fits at any size, while an ftInteger field on
    // a BCD column fails on the type.
    const bool blobField = platform::data::IsBlobType(field.DataType());
    if (descriptor.DataType == TFieldDataType::Blob) return blobField;
    if (blobField) return false;
    // The dynamic_cast matches every field class derived from TStringField.
    const bool stringField = dynamic_cast<const platform::data::TStringField*>(&field) != nullptr;
    if (descriptor.DataType == TFieldDataType::String) return stringField;
    if (stringField) return false;
    const TFieldType expected = EngineToFieldType(static_cast<std::uint8_t>(descriptor.DataType),
                                                  static_cast<std::uint8_t>(descriptor.SubType));
    // The native size must equal the stored size, because values are copied in place without
    // conversion.
    return field.DataType() == expected && field.DataSize() == descriptor.PhysicalSize;
}

}  // namespace

void TKESTRABaseDataSet::CheckFieldLayouts(bool tableFields) {
    for (int i = 0; i < FieldCount(); ++i) {
        platform::data::TField* field = Fields()[i];
        // Non-data fields, and fields with no number, are not checked.
        if (field->FieldKind() != platform::data::TFieldKind::fkData || field->FieldNo() < 1) {
            continue;
        }
        const TFieldDescriptor* descriptor = FieldDescriptor(field->FieldNo(), tableFields);
        if (descriptor == nullptr || !FieldFitsDescriptor(*field, *descriptor)) {
            // The first field that does not fit stops the check, and the error names that field.
            platform::DatabaseError(platform::data::FormatMessage(messages::kFieldLayoutMismatch,
                                                                  field->FieldName()),
                                    this);
        }
    }
}

bool TKESTRABaseDataSet::ReadFieldValue(int fieldNo, const platform::data::TRecordBuffer record,
                                        void* buffer, bool tableFields, int bufferSize) const {
    const TFieldDescriptor* descriptor = FieldDescriptor(fieldNo, tableFields);
    if (buffer != nullptr) {
        // BLOB fields and fields without a descriptor are read with a null buffer, so only their
        // null state comes back.
        if (descriptor == nullptr || descriptor->DataType == TFieldDataType::Blob) buffer = nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t stored = descriptor != nullptr ? descriptor->PhysicalSize : 0;
    // The copy path runs only for an explicit size that differs from the stored size. With -1, the
    // value goes straight into the caller's buffer.
    if (out != nullptr && bufferSize >= 0 && static_cast<std::size_t>(bufferSize) != stored) {
        // A string field of another size than its column: the value goes through a copy.
        std::vector<std::uint8_t> value(stored, 0);
        const bool isNull = tableFields ? cursor_->GetTableFieldValue(fieldNo, record, value.data())
                                        : cursor_->GetFieldValue(fieldNo, record, value.data());
        const auto size = static_cast<std::size_t>(bufferSize);
        std::memset(out, 0, size);
        // For example, a stored size of 21 and a buffer of 11 copies 11 bytes, and the next step
        // zeroes byte 10. A buffer of 30 gets the 21 bytes followed by 9 zeros.
        std::memcpy(out, value.data(), std::min(size, stored));
        // Only strings get the closing zero. A short buffer for another type keeps just the
        // leading bytes.
        if (size > 0 && size < stored && descriptor->DataType == TFieldDataType::String) {
            out[size - 1] = 0;
        }
        return !isNull;
    }
    const bool isNull = tableFields ? cursor_->GetTableFieldValue(fieldNo, record, out)
                                    : cursor_->GetFieldValue(fieldNo, record, out);
    return !isNull;
}

void TKESTRABaseDataSet::WriteFieldValue(platform::data::TField* field,
                                         platform::data::TRecordBuffer record, const void* buffer,
                                         bool tableFields) {
    const int fieldNo = field->FieldNo();
    const auto* value = static_cast<const std::uint8_t*>(buffer);
    const TFieldDescriptor* descriptor = FieldDescriptor(fieldNo, tableFields);
    std::vector<std::uint8_t> copy;
    // Only a non-null string whose field size differs from its column is rebuilt. A NULL value
    // passes through as nullptr.
    if (value != nullptr && descriptor != nullptr &&
        descriptor->DataType == TFieldDataType::String &&
        static_cast<std::size_t>(field->DataSize()) != descriptor->PhysicalSize) {
        // The column's bytes: the text up to its end or the column's size, then zeros.
        copy.assign(descriptor->PhysicalSize, 0);
        // The column's last byte is kept for the closing zero, so a 21-byte column takes at most
        // 20 characters. An empty column gives room 0.
        const std::size_t room = copy.empty() ? 0 : copy.size() - 1;
        // At most min(room, DataSize) bytes are read from the value. For example, a 50-byte field
        // on a 21-byte column reads at most 20 bytes, stopping at the first zero.
        const std::size_t length =
            ::strnlen(reinterpret_cast<const char*>(value),
                      std::min(room, static_cast<std::size_t>(field->DataSize())));
        std::memcpy(copy.data(), value, length);
        value = copy.data();
    }
    if (tableFields) {
        cursor_->SetTableFieldValue(fieldNo, record, value);
    } else {
        cursor_->SetFieldValue(fieldNo, record, value);
    }
}

int TKESTRABaseDataSet::FieldValueSize(platform::data::TField* field, bool tableFields) const {
    const int own = field->DataSize();
    // Non-data fields and fields with no number keep their own size.
    if (field->FieldKind() != platform::data::TFieldKind::fkData || field->FieldNo() < 1) {
        return own;
    }
    const TFieldDescriptor* descriptor = FieldDescriptor(field->FieldNo(), tableFields);
    if (descriptor == nullptr || descriptor->DataType != TFieldDataType::String) return own;
    // For example, a 10-byte string field on a 21-byte column gets 21, so a read of the whole
    // column fits.
    return std::max(own, static_cast<int>(descriptor->PhysicalSize));
}

int TKESTRABaseDataSet::ReadBlobValue(platform::data::TRecordBuffer record, int fieldNo,
                                      std::vector<std::uint8_t>& data, bool tableFields) {
    std::uint32_t size = 0;
    // The BLOB is opened for reading, and size receives its length.
    cursor_->OpenBlob(fieldNo, record, size, false, tableFields,
                      engine::storage::TBlobOpenMode::Read);
    try {
        // An empty BLOB leaves data as it was and returns 0.
        if (size > 0) {
            data.resize(size);
            cursor_->GetBlob(fieldNo, record, tableFields, size, data.data(), 0);
        }
    } catch (...) {
        // FreeBlob runs on both the failing and the normal path, so the open BLOB is freed even
        // when GetBlob fails.
        cursor_->FreeBlob(fieldNo, record, tableFields);
        throw;
    }
    cursor_->FreeBlob(fieldNo, record, tableFields);
    return static_cast<int>(size);
}

void TKESTRABaseDataSet::FreeOpenBlobValue(platform::data::TRecordBuffer record, int fieldNo,
                                           bool tableFields) {
    // A BLOB field's value: its first block (or the negated handle of an open value), its id.
    std::uint8_t value[8] = {};
    if (tableFields) {
        cursor_->GetTableFieldValue(fieldNo, record, value);
    } else {
        cursor_->GetFieldValue(fieldNo, record, value);
    }
    // A negative first 32-bit word marks a value held open. A non-negative word is the stored
    // reference, and then nothing is freed.
    if (platform::LoadI32LE(value) < 0) cursor_->FreeBlob(fieldNo, record, tableFields);
}

}  // namespace engine::components
