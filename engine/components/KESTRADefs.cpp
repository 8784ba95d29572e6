// The table component's field and index definitions (see KESTRADefs.h).
#include "engine/components/KESTRADefs.h"

#include <algorithm>
#include <optional>

#include "engine/components/FieldTypeMap.h"
#include "platform/core/Cp1252.h"
#include "platform/core/StringList.h"
#include "platform/data/DataSet.h"

namespace engine::components {

using platform::data::TFieldAttribute;
using platform::data::TFieldAttributes;
using platform::data::TFieldCharCase;
using platform::data::TFieldType;
using platform::data::TIndexOption;
using platform::data::TIndexOptions;

// Splits on ';' and trims only spaces, so "a; b;;c " gives a, b and c, and an empty list gives no
// names.
std::vector<std::string> SplitNameList(std::string_view list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // The <= lets a trailing segment after the last ';' be read; after it, start passes the size
    // and the loop ends.
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view name = list.substr(start, end - start);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (!name.empty()) names.emplace_back(name);
        // Steps past the separator. At the end of the text, end is the size, so start becomes size
        // + 1 and ends the loop.
        start = end + 1;
    }
    return names;
}

namespace {

// Runs the step inside a begin/end update of the collection (when the item is in one).
template <typename Step>
void InUpdate(platform::TCollection* collection, Step&& step) {
    // Without a collection the step runs bare, with nothing to open or close.
    if (collection == nullptr) {
        step();
        return;
    }
    // EndUpdate runs on both the normal and the throwing path, so the begin/end count of the
    // collection stays balanced when a setter inside the step raises.
    collection->BeginUpdate();
    try {
        step();
    } catch (...) {
        collection->EndUpdate();
        throw;
    }
    collection->EndUpdate();
}

// The definition of that name in the collection, or the database error of the message naming it
// (for the dataset).
platform::TNamedItem* FindOrRaise(const platform::TDefCollection& defs, std::string_view name,
                                  std::string_view message, const platform::data::TDataSet* owner) {
    // The lookup ignores letter case.
    platform::TNamedItem* def = defs.Find(name);
    // DatabaseError raises, so callers never get nullptr back. IndexFieldNumber depends on this
    // when it dereferences the result of Find.
    if (def == nullptr)
        platform::DatabaseError(platform::data::FormatMessage(message, name), owner);
    return def;
}

}  // namespace

// ---- TKESTRAFieldDef ----

void TKESTRAFieldDef::SetDataType(TFieldType value) {
    // The default size replaces any earlier size, so a caller must set Size after DataType.
    dataType_ = value;
    size_ = platform::data::DefaultFieldDefSize(value);
    Changed(false);
}

void TKESTRAFieldDef::SetSize(int value) {
    size_ = value;
    Changed(false);
    // Size 0, or an unknown type, skips the check. Otherwise the range test keeps the uint16 cast
    // below lossless: 70000 is refused before it could wrap to 4464. size_ is stored before the
    // check runs.
    if (dataType_ != TFieldType::ftUnknown && value != 0) {
        if (value < 0 || value > 0xFFFF) {
            platform::DatabaseError(std::string(platform::data::messages::kInvalidFieldSize));
        }
        CheckFieldDefSize(dataType_, static_cast<std::uint16_t>(value));
    }
}

void TKESTRAFieldDef::SetAttributes(TFieldAttributes value) {
    attributes_ = value;
    Changed(false);
}

void TKESTRAFieldDef::SetRequired(bool value) {
    // Works on a copy and goes through SetAttributes, so the other attribute flags are kept and
    // Changed fires once.
    TFieldAttributes attributes = attributes_;
    if (value) {
        attributes.Include(TFieldAttribute::faRequired);
    } else {
        attributes.Exclude(TFieldAttribute::faRequired);
    }
    SetAttributes(attributes);
}

void TKESTRAFieldDef::SetDefaultValue(const std::string& value) {
    defaultValue_ = value;
    Changed(false);
}

void TKESTRAFieldDef::SetMinValue(const std::string& value) {
    minValue_ = value;
    Changed(false);
}

void TKESTRAFieldDef::SetMaxValue(const std::string& value) {
    maxValue_ = value;
    Changed(false);
}

void TKESTRAFieldDef::SetDescription(const std::string& value) {
    description_ = value;
    Changed(false);
}

void TKESTRAFieldDef::SetCharCase(TFieldCharCase value) {
    charCase_ = value;
    Changed(false);
}

void TKESTRAFieldDef::SetCompression(std::uint8_t value) {
    compression_ = value;
    Changed(false);
}

// The TKESTRAFieldDef case comes first, so a full copy is chosen over the narrower data-set layer
// copy.
void TKESTRAFieldDef::Assign(const platform::TPersistent* source) {
    if (const auto* other = dynamic_cast<const TKESTRAFieldDef*>(source)) {
        InUpdate(Collection(), [&] {
            // Only the name goes through a setter. The other fields are copied straight across,
            // because SetDataType would reset the copied size and SetSize would re-check it.
            SetName(other->Name());
            fieldNo_ = other->fieldNo_;
            dataType_ = other->dataType_;
            size_ = other->size_;
            attributes_ = other->attributes_;
            defaultValue_ = other->defaultValue_;
            minValue_ = other->minValue_;
            maxValue_ = other->maxValue_;
            description_ = other->description_;
            charCase_ = other->charCase_;
            compression_ = other->compression_;
            Changed(false);
        });
        return;
    }
    if (const auto* def = dynamic_cast<const platform::data::TFieldDef*>(source)) {
        // Only the members the layer definition has are copied. Default, minimum and maximum
        // texts, description, character case and compression keep their current values.
        InUpdate(Collection(), [&] {
            SetName(def->Name());
            fieldNo_ = def->FieldNo();
            dataType_ = def->DataType();
            size_ = def->Size();
            attributes_ = def->Attributes();
            Changed(false);
        });
        return;
    }
    TNamedItem::Assign(source);
}

void TKESTRAFieldDef::AssignTo(platform::TPersistent* destination) const {
    auto* def = dynamic_cast<platform::data::TFieldDef*>(destination);
    if (def == nullptr) {
        TNamedItem::AssignTo(destination);
        return;
    }
    platform::data::TFieldDef& target = *def;
    // The target's own collection is put in one update for the whole set of changes. Size is set
    // after DataType, the same order Add uses.
    InUpdate(target.Collection(), [&] {
        target.SetFieldNo(fieldNo_);
        target.SetName(Name());
        target.SetDataType(dataType_);
        target.SetSize(size_);
        target.SetPrecision(0);
        target.SetAttributes(attributes_);
        target.SetInternalCalcField(false);
    });
}

// ---- TKESTRAFieldDefs ----

TKESTRAFieldDefs::TKESTRAFieldDefs(platform::data::TDataSet* dataSet)
    : TDefCollection(dataSet, dataSet, ItemClass<TKESTRAFieldDef>()), dataSet_(dataSet) {}

TKESTRAFieldDef* TKESTRAFieldDefs::Add(const std::string& name, TFieldType dataType, int size,
                                       bool required, const std::string& defaultValue,
                                       const std::string& minValue, const std::string& maxValue,
                                       const std::string& description, TFieldCharCase charCase,
                                       std::uint8_t compression) {
    // Field number 0 is passed when the caller gives none.
    return Add(0, name, dataType, size, required, defaultValue, minValue, maxValue, description,
               charCase, compression);
}

TKESTRAFieldDef* TKESTRAFieldDefs::Add(int fieldNo, const std::string& name, TFieldType dataType,
                                       int size, bool required, const std::string& defaultValue,
                                       const std::string& minValue, const std::string& maxValue,
                                       const std::string& description, TFieldCharCase charCase,
                                       std::uint8_t compression) {
    // An empty name is refused before any item is created, so nothing needs undoing.
    if (name.empty()) platform::DatabaseError(std::string(messages::kMissingFieldName), dataSet_);
    TKESTRAFieldDef* def = nullptr;
    InUpdate(this, [&] {
        // The collection was built with ItemClass<TKESTRAFieldDef>, which is what makes this cast
        // hold.
        def = static_cast<TKESTRAFieldDef*>(TCollection::Add());
        try {
            // SetDataType must come before SetSize, because it resets the size to the type's
            // default. SetSize then validates the given size against the new type.
            def->SetFieldNo(fieldNo);
            def->SetName(name);
            def->SetDataType(dataType);
            def->SetSize(size);
            def->SetRequired(required);
            def->SetDefaultValue(defaultValue);
            def->SetMinValue(minValue);
            def->SetMaxValue(maxValue);
            def->SetDescription(description);
            def->SetCharCase(charCase);
            def->SetCompression(compression);
        } catch (...) {
            // A setter that raises, for example SetSize on a bad size, gets the half-set item
            // freed before the error moves on. The failed Add therefore leaves no new definition
            // behind.
            delete def;
            throw;
        }
    });
    // def was assigned inside the update step. It is only returned when every setter succeeded.
    return def;
}

TKESTRAFieldDef* TKESTRAFieldDefs::Find(std::string_view name) const {
    // Unlike a plain lookup, a missing name raises the field-not-found error, naming the dataset.
    return static_cast<TKESTRAFieldDef*>(
        FindOrRaise(*this, name, platform::data::messages::kFieldNotFound, dataSet_));
}

void TKESTRAFieldDefs::Update() {
    // Without a dataset there is nothing to refresh from, and the flags stay as they are.
    if (dataSet_ == nullptr) return;
    platform::data::TFieldDefs& defs = dataSet_->FieldDefs();
    // This list's updated state is handed to the layer's definitions before they refresh.
    // Afterwards this list is marked up to date.
    defs.SetUpdated(Updated());
    defs.Update();
    SetUpdated(true);
}

// ---- TKESTRAIndexDef ----

std::string TKESTRAIndexDef::Fields() const {
    // An expression index reports no field list, so callers never read its expression as field
    // names.
    if (options_.Contains(TIndexOption::ixExpression)) return {};
    return fields_;
}

void TKESTRAIndexDef::SetFields(const std::string& value) {
    // Setting the same list on an expression index still clears ixExpression and signals a change.
    if (value == fields_ && !options_.Contains(TIndexOption::ixExpression)) return;
    options_.Exclude(TIndexOption::ixExpression);
    fields_ = value;
    Changed(false);
}

void TKESTRAIndexDef::SetDescFields(const std::string& value) {
    if (value == descFields_) return;
    descFields_ = value;
    // Clearing DescFields does not remove ixDescending.
    if (!value.empty()) options_.Include(TIndexOption::ixDescending);
    Changed(false);
}

void TKESTRAIndexDef::SetOptions(TIndexOptions value) {
    if (value == options_) return;
    options_ = value;
    // With ixDescending and no descending list, every field becomes descending. For fields "A;B"
    // with options {ixDescending} and empty DescFields, DescFields becomes "A;B".
    if (value.Contains(TIndexOption::ixDescending) && descFields_.empty()) {
        descFields_ = fields_;
    }
    Changed(false);
}

void TKESTRAIndexDef::SetCompression(TIndexCompression value) {
    compression_ = value;
    Changed(false);
}

std::string TKESTRAIndexDef::GetDisplayName() const {
    // An unnamed index that is not primary shows an empty name.
    if (Name().empty() && options_.Contains(TIndexOption::ixPrimary)) return "<Primary>";
    return Name();
}

void TKESTRAIndexDef::Assign(const platform::TPersistent* source) {
    // Members are copied directly, so the ixDescending side effects of SetOptions and
    // SetDescFields are not replayed. The copy matches the source exactly.
    if (const auto* other = dynamic_cast<const TKESTRAIndexDef*>(source)) {
        SetName(other->Name());
        fields_ = other->fields_;
        descFields_ = other->descFields_;
        options_ = other->options_;
        compression_ = other->compression_;
        Changed(false);
        return;
    }
    if (const auto* def = dynamic_cast<const platform::data::TIndexDef*>(source)) {
        SetName(def->Name());
        fields_ = def->Fields();
        descFields_ = def->DescFields();
        options_ = def->Options();
        // The data-set layer definition has no compression, so the copy falls back to none.
        compression_ = engine::storage::icNone;
        Changed(false);
        return;
    }
    TNamedItem::Assign(source);
}

void TKESTRAIndexDef::AssignTo(platform::TPersistent* destination) const {
    auto* def = dynamic_cast<platform::data::TIndexDef*>(destination);
    if (def == nullptr) {
        TNamedItem::AssignTo(destination);
        return;
    }
    platform::data::TIndexDef& target = *def;
    target.SetName(Name());
    // Fields() rather than fields_, so an expression index hands over an empty field list.
    target.SetFields(Fields());
    target.SetDescFields(descFields_);
    target.SetOptions(options_);
}

// ---- TKESTRAIndexDefs ----

TKESTRAIndexDefs::TKESTRAIndexDefs(platform::data::TDataSet* dataSet)
    : TDefCollection(dataSet, dataSet, ItemClass<TKESTRAIndexDef>()), dataSet_(dataSet) {}

TKESTRAIndexDef* TKESTRAIndexDefs::Add(const std::string& name, const std::string& fields,
                                       TIndexOptions options, const std::string& descFields,
                                       TIndexCompression compression) {
    // IndexOf ignores letter case, and an empty name finds the unnamed definition.
    if (IndexOf(name) >= 0) {
        platform::DatabaseError(platform::data::FormatMessage(messages::kDuplicateIndexName, name),
                                dataSet_);
    }
    auto* def = static_cast<TKESTRAIndexDef*>(TCollection::Add());
    try {
        def->SetName(name);
        // Fields and DescFields are set before the options. The call order decides how the
        // descending flag comes out.
        def->SetFields(fields);
        def->SetDescFields(descFields);
        TIndexOptions wanted = options;
        // SetOptions replaces the whole set, so ixDescending added by SetDescFields is carried
        // into the wanted set. Example: Add("ByName", "Name", {}, "Name") adds ixDescending,
        // wanted becomes {ixDescending}, and SetOptions then changes nothing.
        if (def->Options().Contains(TIndexOption::ixDescending)) {
            wanted.Include(TIndexOption::ixDescending);
        }
        def->SetOptions(wanted);
        def->SetCompression(compression);
    } catch (...) {
        // The new item is freed, so a setter that raises leaves the collection without it.
        delete def;
        throw;
    }
    return def;
}

TKESTRAIndexDef* TKESTRAIndexDefs::Find(std::string_view name) const {
    return static_cast<TKESTRAIndexDef*>(
        FindOrRaise(*this, name, platform::data::messages::kIndexNotFound, dataSet_));
}

TKESTRAIndexDef* TKESTRAIndexDefs::FindIndexForFields(std::string_view fields,
                                                      bool caseInsensitive) {
    // The list is refreshed first, so the match is made against the table's current indexes.
    Update();
    // One entry per definition, in the same order as Items. An index that can't serve the lookup
    // gets nullopt, so the position returned by MatchIndexFieldList is also its Items index.
    std::vector<std::optional<std::string>> lists;
    for (int i = 0; i < Count(); ++i) {
        const TKESTRAIndexDef* def = Items(i);
        lists.push_back(platform::data::IndexServesFields(def->Options(), caseInsensitive)
                            ? std::optional<std::string>(def->Fields())
                            : std::nullopt);
    }
    const int found = platform::data::MatchIndexFieldList(lists, fields);
    // A negative result means no match.
    return found < 0 ? nullptr : Items(found);
}

TKESTRAIndexDef* TKESTRAIndexDefs::GetIndexForFields(std::string_view fields) {
    // false means case-insensitive indexes are not asked for.
    TKESTRAIndexDef* def = FindIndexForFields(fields, false);
    if (def == nullptr) {
        platform::DatabaseError(
            platform::data::FormatMessage(platform::data::messages::kNoIndexForFields, fields),
            dataSet_);
    }
    return def;
}

void TKESTRAIndexDefs::Update() {
    // The dataset is only asked to re-read its index definitions while this list is not marked
    // updated.
    if (dataSet_ != nullptr && !Updated()) dataSet_->UpdateIndexDefs();
}

// ---- Engine descriptors ----

// The engine descriptor of one field definition (numbered already).
engine::storage::TFieldDescriptor BuildFieldDescriptor(const TKESTRAFieldDef& def) {
    // Members not set below keep their initial value. Size stays unset for types outside the
    // switch.
    engine::storage::TFieldDescriptor descriptor;
    descriptor.Number = static_cast<std::int16_t>(def.FieldNo());
    descriptor.Name.assign(platform::Utf8ToCp1252(def.Name()));
    descriptor.Description.assign(platform::Utf8ToCp1252(def.Description()));
    const TEngineFieldType type = FieldTypeToEngine(def.DataType());
    descriptor.DataType = static_cast<engine::storage::TFieldDataType>(type.DataType);
    descriptor.SubType = static_cast<engine::storage::TFieldSubType>(type.SubType);
    // Clamped into the 16-bit range: -5 gives 0 and 70000 gives 65535.
    const auto size = static_cast<std::uint16_t>(std::clamp(def.Size(), 0, 0xFFFF));
    switch (def.DataType()) {
        case TFieldType::ftString:
        case TFieldType::ftFixedChar:
        case TFieldType::ftWideString:
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes:
            descriptor.Size = size;
            break;
        case TFieldType::ftGuid:
            // A GUID always gets 38, whatever Size holds.
            descriptor.Size = 38;
            break;
        case TFieldType::ftBCD:
            // For BCD the definition's size is stored as the decimals, capped at 255. A size of 4
            // gives Decimals 4, and Size stays unset.
            descriptor.Decimals = static_cast<std::uint8_t>(std::min<int>(size, 0xFF));
            break;
        default:
            break;
    }
    descriptor.Required = def.Required() ? 1 : 0;
    descriptor.CharCase = static_cast<std::uint8_t>(def.CharCase());
    descriptor.MinValue.assign(platform::Utf8ToCp1252(def.MinValue()));
    descriptor.MaxValue.assign(platform::Utf8ToCp1252(def.MaxValue()));
    descriptor.DefaultValue.assign(platform::Utf8ToCp1252(def.DefaultValue()));
    descriptor.CompressionLevel = def.Compression();
    return descriptor;
}

// The engine's number of an index field name: the hidden fields, else the definition's number
// (the field-not-found error for a name no definition has).
namespace {

// The hidden names are tested first, so a defined field spelled the same way, in any letter case,
// still maps to the hidden field number.
std::int16_t IndexFieldNumber(const TKESTRAFieldDefs& fields, const std::string& name) {
    if (platform::SameText(name, engine::storage::kRecordIdFieldName)) {
        return engine::storage::kRecordIdFieldNumber;
    }
    if (platform::SameText(name, engine::storage::kRecordHashFieldName)) {
        return engine::storage::kRecordHashFieldNumber;
    }
    // Find raises for an unknown name, so the dereference never sees nullptr.
    return static_cast<std::int16_t>(fields.Find(name)->FieldNo());
}

}  // namespace

// The engine descriptor of an index: name, flags, compression and at most 128 fields.
engine::storage::TIndexDescriptor BuildIndexDescriptor(
    const TKESTRAFieldDefs& fields, const std::string& name, const std::string& fieldList,
    const std::string& descFields, TIndexOptions options, TIndexCompression compression) {
    engine::storage::TIndexDescriptor descriptor;
    descriptor.Name.assign(platform::Utf8ToCp1252(name));
    // The descending flag comes from the options alone. The per-field marks below come from
    // descFields.
    descriptor.Descending = options.Contains(TIndexOption::ixDescending) ? 1 : 0;
    descriptor.CaseInsensitive = options.Contains(TIndexOption::ixCaseInsensitive) ? 1 : 0;
    descriptor.Unique = options.Contains(TIndexOption::ixUnique) ? 1 : 0;
    descriptor.Compression = compression;
    const std::vector<std::string> names = SplitNameList(fieldList);
    const std::vector<std::string> descending = SplitNameList(descFields);
    // Names beyond kMaxIndexFields are dropped, and FieldCount records only the kept ones.
    const std::size_t count = std::min(names.size(), engine::storage::kMaxIndexFields);
    descriptor.FieldCount = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        descriptor.FieldNumbers[i] = IndexFieldNumber(fields, names[i]);
        // Each field is checked against the whole descending list, ignoring case. With fieldList
        // "Name;City" and descFields "city", the marks are 0 for Name and 1 for City.
        const bool down = std::any_of(descending.begin(), descending.end(), [&](const auto& d) {
            return platform::SameText(d, names[i]);
        });
        descriptor.FieldDescending[i] = down ? 1 : 0;
    }
    return descriptor;
}

}  // namespace engine::components
