// Field and index definitions (see FieldDefs.h).
#include "platform/data/FieldDefs.h"

#include "platform/core/StringList.h"
#include "platform/data/DataSet.h"

namespace platform::data {

int DefaultFieldDefSize(TFieldType type) {
    using enum TFieldType;
    switch (type) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
            return 20;
        case ftBytes:
        case ftVarBytes:
            return 16;
        case ftBCD:
            return 4;
        case ftArray:
            return 10;
        case ftGuid:
            return 38;
        default:
            return 0;
    }
}

// --- TFieldDef -------------------------------------------------------------------------------

void TFieldDef::SetDataType(TFieldType type) {
    dataType_ = type;
    // Resets the size to the type's default, so a caller must set the type before the size; Add
    // does it in that order.
    size_ = DefaultFieldDefSize(type);
    precision_ = 0;
    Changed(false);
}

void TFieldDef::SetSize(int size) {
    size_ = size;
    Changed(false);
}

void TFieldDef::SetPrecision(int precision) {
    precision_ = precision;
    Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes attributes) {
    attributes_ = attributes;
    Changed(false);
}

void TFieldDef::SetRequired(bool required) {
    // Required lives only in the attribute set, so SetAttributes can change Required as well.
    if (required) {
        attributes_.Include(TFieldAttribute::faRequired);
    } else {
        attributes_.Exclude(TFieldAttribute::faRequired);
    }
    Changed(false);
}

void TFieldDef::SetInternalCalcField(bool value) {
    internalCalcField_ = value;
    Changed(false);
}

TFieldDefs* TFieldDef::FieldDefs() const {
    // Gives nullptr when the definition is in no collection or in one that is not a TFieldDefs;
    // DataSet() then gives nullptr too.
    return dynamic_cast<TFieldDefs*>(Collection());
}

TDataSet* TFieldDef::DataSet() const {
    const TFieldDefs* defs = FieldDefs();
    return defs != nullptr ? defs->DataSetOwner() : nullptr;
}

TField* TFieldDef::CreateField(TComponent* owner) {
    TField* field = CreateFieldOfType(dataType_, owner);
    // A type with no field class yields nullptr and is reported as an access error naming the
    // definition and the type, e.g. ftADT.
    if (field == nullptr) {
        DatabaseError(FormatMessage(messages::kFieldAccessError, Name(), FieldTypeName(dataType_)),
                      DataSet());
    }
    // If any setter throws, the half-built field is deleted and the exception passes on, so the
    // caller gets a finished field or none.
    try {
        if (auto* blob = dynamic_cast<TBlobField*>(field)) blob->SetBlobType(dataType_);
        field->SetSize(size_);
        field->SetFieldName(Name());
        field->SetRequired(Required());
        field->SetReadOnly(attributes_.Contains(TFieldAttribute::faReadonly));
        if (internalCalcField_) field->SetFieldKind(TFieldKind::fkInternalCalc);
        if (auto* bcd = dynamic_cast<TBCDField*>(field)) {
            // A precision of 0 means none was set, and the field keeps its own precision.
            if (precision_ > 0) bcd->SetPrecision(precision_);
        }
        // ftGuid is left alone; for the other string types only ftFixedChar turns fixed-length on,
        // and the rest get it turned off.
        if (auto* text = dynamic_cast<TStringField*>(field);
            text != nullptr && dataType_ != TFieldType::ftGuid) {
            text->SetFixedChar(dataType_ == TFieldType::ftFixedChar);
        }
        // The field is attached to the dataset only after all its properties are set.
        field->SetDataSet(DataSet());
    } catch (...) {
        delete field;
        throw;
    }
    return field;
}

void TFieldDef::Assign(const TPersistent* source) {
    const auto* other = dynamic_cast<const TFieldDef*>(source);
    if (other == nullptr) {
        TNamedItem::Assign(source);
        return;
    }
    // The update bracket is closed on both paths, after an exception as well as after success, so
    // the collection's update count stays balanced.
    TCollection* collection = Collection();
    if (collection != nullptr) collection->BeginUpdate();
    try {
        SetName(other->Name());
        // Members are copied directly rather than through the setters, so SetDataType's reset
        // cannot overwrite the copied size and precision; one Changed reports the whole copy.
        fieldNo_ = other->fieldNo_;
        dataType_ = other->dataType_;
        size_ = other->size_;
        precision_ = other->precision_;
        attributes_ = other->attributes_;
        internalCalcField_ = other->internalCalcField_;
        Changed(false);
    } catch (...) {
        if (collection != nullptr) collection->EndUpdate();
        throw;
    }
    if (collection != nullptr) collection->EndUpdate();
}

// --- TFieldDefs ------------------------------------------------------------------------------

TFieldDefs::TFieldDefs(TDataSet* dataSet)
    : TDefCollection(dataSet, dataSet, ItemClass<TFieldDef>()), dataSet_(dataSet) {}

TFieldDef* TFieldDefs::AddFieldDef() {
    return static_cast<TFieldDef*>(TCollection::Add());
}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
    // An empty name is refused before anything is added to the list.
    if (name.empty()) DatabaseError("Nome do campo ausente", dataSet_);
    // Groups the setter calls, each of which fires Changed, into one update.
    BeginUpdate();
    TFieldDef* def = nullptr;
    try {
        def = AddFieldDef();
        def->SetName(name);
        def->SetDataType(type);
        def->SetSize(size);
        def->SetRequired(required);
        // Count() already includes the new definition, so numbering starts at 1: the third
        // definition added gets FieldNo 3.
        def->SetFieldNo(Count());
    } catch (...) {
        // If AddFieldDef itself threw, def is still nullptr and the delete does nothing.
        delete def;
        EndUpdate();
        throw;
    }
    EndUpdate();
    return def;
}

TFieldDef* TFieldDefs::Find(std::string_view name) const {
    auto* def = static_cast<TFieldDef*>(TDefCollection::Find(name));
    // Unlike the base lookup, a missing name raises the field-not-found error naming it.
    if (def == nullptr) DatabaseError(FormatMessage(messages::kFieldNotFound, name), dataSet_);
    return def;
}

void TFieldDefs::Update() {
    // Without a dataset, the definitions stay as they are.
    if (dataSet_ != nullptr) dataSet_->FieldDefsUpdate();
}

// --- TIndexDef -------------------------------------------------------------------------------

void TIndexDef::SetFields(const std::string& fields) {
    fields_ = fields;
    Changed(false);
}

void TIndexDef::SetDescFields(const std::string& fields) {
    descFields_ = fields;
    Changed(false);
}

void TIndexDef::SetCaseInsFields(const std::string& fields) {
    caseInsFields_ = fields;
    Changed(false);
}

void TIndexDef::SetExpression(const std::string& expression) {
    expression_ = expression;
    Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions options) {
    options_ = options;
    Changed(false);
}

void TIndexDef::Assign(const TPersistent* source) {
    const auto* other = dynamic_cast<const TIndexDef*>(source);
    if (other == nullptr) {
        TNamedItem::Assign(source);
        return;
    }
    SetName(other->Name());
    fields_ = other->fields_;
    descFields_ = other->descFields_;
    caseInsFields_ = other->caseInsFields_;
    expression_ = other->expression_;
    options_ = other->options_;
    Changed(false);
}

// --- TIndexDefs ------------------------------------------------------------------------------

TIndexDefs::TIndexDefs(TDataSet* dataSet)
    : TDefCollection(dataSet, dataSet, ItemClass<TIndexDef>()), dataSet_(dataSet) {}

TIndexDef* TIndexDefs::AddIndexDef() {
    return static_cast<TIndexDef*>(TCollection::Add());
}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields,
                           TIndexOptions options) {
    // No update bracket here: each of the three setters fires its own change.
    TIndexDef* def = AddIndexDef();
    try {
        def->SetName(name);
        def->SetFields(fields);
        def->SetOptions(options);
    } catch (...) {
        delete def;
        throw;
    }
    return def;
}

TIndexDef* TIndexDefs::Find(std::string_view name) const {
    auto* def = static_cast<TIndexDef*>(TDefCollection::Find(name));
    if (def == nullptr) DatabaseError(FormatMessage(messages::kIndexNotFound, name), dataSet_);
    return def;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) {
    // Refreshes the list first, so the search sees the dataset's current indexes.
    Update();
    const auto usable = [&](const TIndexDef* def) {
        const TIndexOptions options = def->Options();
        if (options.Contains(TIndexOption::ixDescending) ||
            options.Contains(TIndexOption::ixExpression)) {
            return false;
        }
        return !caseInsensitive || options.Contains(TIndexOption::ixCaseInsensitive);
    };
    // An exact match wins over a prefix match, even a prefix match that comes earlier: for indexes
    // "Name;City" then "Name", a search for "Name" returns the second.
    for (int i = 0; i < Count(); ++i) {
        TIndexDef* def = Items(i);
        if (usable(def) && SameText(def->Fields(), fields)) return def;
    }
    for (int i = 0; i < Count(); ++i) {
        TIndexDef* def = Items(i);
        const std::string& list = def->Fields();
        // A list no longer than `fields` cannot be `fields` followed by ';'; the check also keeps
        // list[fields.size()] in range.
        if (!usable(def) || list.size() <= fields.size()) continue;
        if (SameText(std::string_view(list).substr(0, fields.size()), fields) &&
            list[fields.size()] == ';') {
            return def;
        }
    }
    return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) {
    TIndexDef* def = GetIndexForFields(fields, false);
    if (def == nullptr) DatabaseError(FormatMessage(messages::kNoIndexForFields, fields), dataSet_);
    return def;
}

void TIndexDefs::Update() {
    if (dataSet_ != nullptr) dataSet_->UpdateIndexDefs();
}

}  // namespace platform::data
