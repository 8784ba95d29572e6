// Row sources of the report layer (see RowSource.h).
#include "platform/report/RowSource.h"

#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"

namespace platform::report {

using data::TFieldType;

namespace {

// Only these field types give FieldValue a number; every other type yields text alone.
bool IsNumeric(TFieldType type) {
    switch (type) {
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
        case TFieldType::ftWord:
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
        case TFieldType::ftBCD:
        case TFieldType::ftAutoInc:
        case TFieldType::ftLargeint:
            return true;
        default:
            return false;
    }
}

// Relies on the enumerator order: every type from ftBlob to ftTypedBinary counts as a blob.
bool IsBlob(TFieldType type) {
    return type >= TFieldType::ftBlob && type <= TFieldType::ftTypedBinary;
}

}  // namespace

void TDataSetRowSource::Open() {
    // An active data set is left open, so it keeps its current record.
    if (!dataSet_.Active()) dataSet_.Open();
}

void TDataSetRowSource::First() { dataSet_.First(); }
void TDataSetRowSource::Next() { dataSet_.Next(); }
bool TDataSetRowSource::Eof() { return dataSet_.Eof(); }
int TDataSetRowSource::RecordCount() { return dataSet_.RecordCount(); }

TFieldValue TDataSetRowSource::FieldValue(std::string_view name) {
    data::TField* field = dataSet_.FieldByName(name);
    TFieldValue value;
    value.IsNull = field->IsNull();
    // Blobs give their raw string, other types their display text. A null field is never marked as
    // a number.
    value.Text = IsBlob(field->DataType()) ? field->AsString() : field->DisplayText();
    if (!value.IsNull && IsNumeric(field->DataType())) {
        value.IsNumber = true;
        value.Number = field->AsFloat();
    }
    return value;
}

void TRowBinding::Unwatch(TComponent& owner) {
    // Drops the free notification before the data set is forgotten, so a later destruction of that
    // set no longer calls back.
    if (dataSet_ != nullptr) owner.RemoveFreeNotification(dataSet_);
    dataSet_ = nullptr;
    source_.reset();
}

void TRowBinding::Bind(TComponent& owner, data::TDataSet* dataSet) {
    Unwatch(owner);
    if (dataSet == nullptr) return;
    dataSet_ = dataSet;
    // Registers for notice of the set's destruction, so that Forget can drop the source before it
    // refers to a freed set.
    owner.FreeNotification(dataSet);
    source_ = std::make_shared<TDataSetRowSource>(*dataSet);
}

void TRowBinding::Bind(TComponent& owner, std::shared_ptr<TRowSource> source) {
    // A caller-supplied source has no data set to watch; Unwatch clears any earlier one.
    Unwatch(owner);
    source_ = std::move(source);
}

void TRowBinding::Forget(TComponent* gone) {
    // Only the bound data set clears the binding; notices about other components are ignored.
    if (gone != nullptr && gone == dataSet_) {
        dataSet_ = nullptr;
        source_.reset();
    }
}

}  // namespace platform::report
