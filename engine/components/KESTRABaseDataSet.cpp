// The common base of the engine datasets: field definitions from engine descriptors and field
// reads through the cursor.
#include "engine/components/KESTRABaseDataSet.h"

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
    if (info.DataType == TFieldType::ftUnknown) return;
    platform::data::TFieldDefs& defs = FieldDefs();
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
        delete def;
        defs.EndUpdate();
        throw;
    }
    defs.EndUpdate();
}

const TFieldDescriptor* TKESTRABaseDataSet::FieldDescriptor(int fieldNo, bool tableFields) const {
    if (cursor_ == nullptr) return nullptr;
    if (tableFields) return cursor_->GetTableFieldDef(fieldNo);
    if (fieldNo < 1 || fieldNo > cursor_->GetFieldCount()) return nullptr;
    return &cursor_->GetFieldDef(fieldNo);
}

void TKESTRABaseDataSet::AddFieldDescs(bool tableFields) {
    if (cursor_ == nullptr) return;
    const int count = cursor_->GetFieldCount();
    for (int number = 1; number <= count; ++number) {
        const engine::cursor::TCursorField* shown = cursor_->Field(number);
        if (shown != nullptr && shown->Hidden) continue;
        const TFieldDescriptor* descriptor = FieldDescriptor(number, tableFields);
        if (descriptor == nullptr) continue;
        AddFieldDesc(DescriptorToFieldDef(*descriptor));
    }
}

void TKESTRABaseDataSet::CheckFieldLayouts(bool tableFields) {
    for (int i = 0; i < FieldCount(); ++i) {
        platform::data::TField* field = Fields()[i];
        if (field->FieldKind() != platform::data::TFieldKind::fkData || field->FieldNo() < 1) {
            continue;
        }
        const TFieldDescriptor* descriptor = FieldDescriptor(field->FieldNo(), tableFields);
        bool fits = descriptor != nullptr;
        if (fits && descriptor->DataType == TFieldDataType::Blob) {
            fits = platform::data::IsBlobType(field->DataType());
        } else if (fits) {
            fits = !platform::data::IsBlobType(field->DataType()) &&
                   field->DataSize() == descriptor->PhysicalSize;
        }
        if (!fits) {
            platform::DatabaseError(platform::data::FormatMessage(messages::kFieldLayoutMismatch,
                                                                  field->FieldName()),
                                    this);
        }
    }
}

bool TKESTRABaseDataSet::ReadFieldValue(int fieldNo, const platform::data::TRecordBuffer record,
                                        void* buffer, bool tableFields) const {
    if (buffer != nullptr) {
        const TFieldDescriptor* descriptor = FieldDescriptor(fieldNo, tableFields);
        if (descriptor == nullptr || descriptor->DataType == TFieldDataType::Blob) buffer = nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    const bool isNull = tableFields ? cursor_->GetTableFieldValue(fieldNo, record, out)
                                    : cursor_->GetFieldValue(fieldNo, record, out);
    return !isNull;
}

int TKESTRABaseDataSet::ReadBlobValue(platform::data::TRecordBuffer record, int fieldNo,
                                      std::vector<std::uint8_t>& data, bool tableFields) {
    std::uint32_t size = 0;
    cursor_->OpenBlob(fieldNo, record, size, false, tableFields,
                      engine::storage::TBlobOpenMode::Read);
    try {
        if (size > 0) {
            data.resize(size);
            cursor_->GetBlob(fieldNo, record, tableFields, size, data.data(), 0);
        }
    } catch (...) {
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
    if (platform::LoadI32LE(value) < 0) cursor_->FreeBlob(fieldNo, record, tableFields);
}

}  // namespace engine::components
