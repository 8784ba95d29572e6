// Table definitions through the cursor: the checks and normalisations every new or restructured
// table passes before a file is written, the index page size of a set of indexes, and the
// cursor's copies of the field descriptors (loaded at open, or installed for a query result).
//
// The checks raise at the first fault, naming the cursor's display name and database and the
// field or index at fault. Normalisations made before the fault (trimmed names, sizes, offsets)
// stay in the caller's descriptors; nothing has been written, so nothing is rolled back.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Locales.h"
#include "platform/core/Assert.h"
#include "platform/core/Cp1252.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// Where the stored fields start in a record: behind the record header.
inline constexpr std::uint32_t kFirstFieldOffset = kRecordHeaderSize;
// Declared sizes of String, Bytes and VarBytes fields.
inline constexpr std::uint16_t kMaxDeclaredSize = 512;
inline constexpr std::uint16_t kMaxWideDeclaredSize = 256;
inline constexpr std::uint8_t kMaxCompressionLevel = 9;
// Key parts of the hidden fields (with their presence byte).
inline constexpr std::uint32_t kRecordIdKeyPart = 5;
inline constexpr std::uint32_t kRecordHashKeyPart = 17;
// The name errors give for slot 0.
inline constexpr std::string_view kPrimaryIndexErrorName = "Primary";
// Index page sizes chosen by the longest key.
inline constexpr std::uint32_t kSmallKeyLimit = 256;
inline constexpr std::uint32_t kMediumKeyLimit = 512;
inline constexpr std::uint32_t kSmallPageSize = 4096;
inline constexpr std::uint32_t kMediumPageSize = 8192;
inline constexpr std::uint32_t kLargePageSize = 16384;
// Origin names and databases of the field copies.
inline constexpr std::size_t kMaxOriginLength = kMaxDescriptionLength;

// Leading and trailing characters 0 - 32 removed.
std::string_view TrimBlanks(std::string_view text) noexcept {
    std::size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    std::size_t last = text.size();
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return text.substr(first, last - first);
}

// The name of a short text field trimmed and cut to 60 characters, in place.
template <std::size_t Width>
void TrimName(TShortText<Width>& name) {
    std::string trimmed(TrimBlanks(name.view()));
    if (trimmed.size() > kMaxNameLength) trimmed.resize(kMaxNameLength);
    name.assign(trimmed);
}

// Marks each name that another entry also has (engine names: the CP1252 case table).
std::vector<bool> DuplicateNames(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        keys.emplace_back(platform::Cp1252UpperCase(names[i]), i);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<bool> duplicate(names.size(), false);
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (keys[i].first == keys[i - 1].first) {
            duplicate[keys[i].second] = true;
            duplicate[keys[i - 1].second] = true;
        }
    }
    return duplicate;
}

bool HasDeclaredSize(TFieldDataType type) noexcept {
    return type == TFieldDataType::String || type == TFieldDataType::Bytes ||
           type == TFieldDataType::VarBytes;
}

bool IsKnownType(TFieldDataType type) noexcept {
    return IsFieldDataType(static_cast<std::uint8_t>(type));
}

TFieldDescriptor* FindByNumber(std::span<TFieldDescriptor> fields, std::int16_t number) noexcept {
    for (TFieldDescriptor& field : fields) {
        if (field.Number == number) return &field;
    }
    return nullptr;
}

// Slot 0 without key fields becomes the primary index on RecordID.
void NormalisePrimary(TIndexDescriptor& primary) {
    primary.Name.assign({});
    primary.Unique = 1;
    if (primary.FieldNumbers[0] != 0) return;
    primary.Descending = 0;
    primary.CaseInsensitive = 0;
    primary.FieldCount = 1;
    primary.FieldNumbers.fill(0);
    primary.FieldNumbers[0] = kRecordIdFieldNumber;
    primary.KeyLength = kDefaultPrimaryKeyLength;
    primary.FieldDescending.fill(0);
    primary.NoSubtreeCount = 0;
    primary.Compression = icNone;
}

std::uint32_t HiddenKeyPart(std::int16_t number) noexcept {
    return number == kRecordIdFieldNumber ? kRecordIdKeyPart : kRecordHashKeyPart;
}

}  // namespace

// ---- The whole definition ----

// Checks and normalises a whole definition in place; raises at the first fault (what was
// normalised before it stays). An empty index list gains slot 0, which becomes the default
// primary index on RecordID.
void TDataCursor::ValidateTableDefinition(TTableDefinition& definition,
                                          bool computedColumnsAllowed) {
    if (definition.Encrypted) {
        const std::string_view password = TrimBlanks(definition.Password);
        if (password.empty() || password.size() > kMaxPasswordLength) {
            RaiseCursorError(KESTRA_INVALIDPASSWORD);
        }
    }
    if (definition.LocaleId != 0 && !HasCollationForLocale(definition.LocaleId)) {
        RaiseCursorError(KESTRA_CANNOTLOADLDDRV);
    }
    if (definition.Fields.empty() || definition.Fields.size() > kMaxFieldCount) {
        RaiseCursorError(KESTRA_FLDLIMIT);
    }
    if (definition.IndexPageSize < kMinIndexPageSize ||
        definition.IndexPageSize > kMaxIndexPageSize) {
        RaiseCursorError(KESTRA_INDEXLIMIT);
    }
    if (definition.Indexes.empty()) definition.Indexes.emplace_back();
    if (definition.Indexes.size() - 1 > kMaxSecondaryIndexes) RaiseCursorError(KESTRA_INDEXLIMIT);
    if (definition.BlobBlockSize < kMinBlobBlockSize ||
        definition.BlobBlockSize > kMaxBlobBlockSize) {
        RaiseCursorError(KESTRA_BLOBLIMIT);
    }
    ValidateFieldDefs(true, definition.Fields, computedColumnsAllowed);
    ValidateIndexDefs(definition.IndexPageSize, definition.Indexes, definition.TextIndex,
                      definition.Fields);
}

// ---- Fields ----

void TDataCursor::ValidateFieldDefs(bool assignOffsets, std::span<TFieldDescriptor> fields,
                                    bool computedColumnsAllowed) {
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const TFieldDescriptor& field : fields) {
        std::string name(TrimBlanks(field.Name.view()));
        if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
        names.push_back(std::move(name));
    }
    const std::vector<bool> duplicateName = DuplicateNames(names);
    std::vector<std::pair<std::int16_t, std::size_t>> numbers;
    numbers.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::int16_t number = fields[i].Number;
        if (number != kRecordIdFieldNumber && number != kRecordHashFieldNumber) {
            numbers.emplace_back(number, i);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    std::vector<bool> duplicateNumber(fields.size(), false);
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        if (numbers[i].first == numbers[i - 1].first) {
            duplicateNumber[numbers[i].second] = true;
            duplicateNumber[numbers[i - 1].second] = true;
        }
    }

    std::uint32_t offset = kFirstFieldOffset;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        TFieldDescriptor& field = fields[i];
        field.Name.assign(names[i]);
        const std::string_view name = field.Name.view();
        if (name.empty() || SameShortText(name, kRecordIdFieldName) ||
            SameShortText(name, kRecordHashFieldName) ||
            !IsIdentStartChar(static_cast<unsigned char>(name[0])) || duplicateName[i]) {
            RaiseCursorError(KESTRA_INVALIDFIELDNAME, name);
        }
        if (duplicateNumber[i] || !IsKnownType(field.DataType)) {
            RaiseCursorError(KESTRA_INVALIDFLDTYPE, name);
        }
        if (HasDeclaredSize(field.DataType)) {
            const std::uint16_t limit =
                field.SubType == TFieldSubType::WideChar ? kMaxWideDeclaredSize : kMaxDeclaredSize;
            if (field.Size < 1 || field.Size > limit) RaiseCursorError(KESTRA_INVALIDFLDTYPE, name);
        } else {
            field.Size = 0;
        }
        if (!ValidateFieldValueText(field.DefaultValue.view(), field.DataType) ||
            !ValidateFieldValueText(field.MinValue.view(), field.DataType) ||
            !ValidateFieldValueText(field.MaxValue.view(), field.DataType)) {
            RaiseCursorError(KESTRA_INVALIDVCHKSTRUCT, name);
        }
        if (field.CompressionLevel != 0 && (field.DataType != TFieldDataType::Blob ||
                                            field.CompressionLevel > kMaxCompressionLevel)) {
            RaiseCursorError(KESTRA_INVALIDFLDTYPE, name);
        }
        if (field.Computed != 0 && !computedColumnsAllowed) {
            RaiseCursorError(KESTRA_INVALIDFLDTYPE, name);
        }
        if (field.DataType != TFieldDataType::Bcd) field.Decimals = 0;
        SetFieldPhysicalSize(field);
        SetFieldPhysicalDecimals(field);
        if (field.IsStored() && assignOffsets) {
            // An offset beyond 16 bits is left out: the record length check refuses the table.
            if (offset <= UINT16_MAX) field.Offset = static_cast<std::uint16_t>(offset);
            offset += field.PhysicalSize + 1u;
        }
    }
}

// ---- Indexes ----

// Reads the key field list of an index: the key fields length (without the RecordID suffix)
// and the field count.
std::uint32_t TDataCursor::SumKeyLength(const TIndexDescriptor& index, std::string_view indexName,
                                        std::span<TFieldDescriptor> fields,
                                        std::uint8_t& fieldCount) {
    std::size_t count = 0;
    while (count < kMaxIndexFields && index.FieldNumbers[count] != 0) ++count;
    for (std::size_t i = count; i < kMaxIndexFields; ++i) {
        if (index.FieldNumbers[i] != 0) RaiseCursorError(KESTRA_INVALIDIDXDESC, "0", indexName);
    }
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int16_t number = index.FieldNumbers[i];
        if (number == kRecordIdFieldNumber || number == kRecordHashFieldNumber) {
            length += HiddenKeyPart(number);
            continue;
        }
        const TFieldDescriptor* field = FindByNumber(fields, number);
        if (field == nullptr) {
            RaiseCursorError(KESTRA_INVALIDIDXDESC, std::to_string(number), indexName);
        }
        if (field->DataType == TFieldDataType::Blob) {
            RaiseCursorError(KESTRA_SEARCHCOLREQD, field->Name.view(), indexName);
        }
        length += KeyPartLength(*field);
    }
    fieldCount = static_cast<std::uint8_t>(count);
    return length;
}

void TDataCursor::ValidateIndexDefs(std::uint32_t indexPageSize,
                                    std::span<TIndexDescriptor> indexes,
                                    TIndexDescriptor& textIndex,
                                    std::span<TFieldDescriptor> fields) {
    std::vector<std::string> names;
    names.reserve(indexes.size());
    for (std::size_t slot = 1; slot < indexes.size(); ++slot) {
        std::string name(TrimBlanks(indexes[slot].Name.view()));
        if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
        names.push_back(std::move(name));
    }
    const std::vector<bool> duplicateName = DuplicateNames(names);

    for (std::size_t slot = 0; slot < indexes.size(); ++slot) {
        TIndexDescriptor& index = indexes[slot];
        if (slot == kPrimaryIndexSlot) {
            NormalisePrimary(index);
        } else {
            index.Name.assign(names[slot - 1]);
            const std::string_view name = index.Name.view();
            if (name.empty() || !IsIdentStartChar(static_cast<unsigned char>(name[0]))) {
                RaiseCursorError(KESTRA_INVALIDINDEXNAME, {}, name);
            }
            if (duplicateName[slot - 1]) RaiseCursorError(KESTRA_INDEXEXISTS, {}, name);
        }
        const std::string_view errorName =
            slot == kPrimaryIndexSlot ? kPrimaryIndexErrorName : index.Name.view();
        std::uint8_t fieldCount = 0;
        const std::uint32_t length = SumKeyLength(index, errorName, fields, fieldCount);
        if (!IsValidKeyFieldsLength(length, indexPageSize)) {
            RaiseCursorError(KESTRA_INVALIDKEY, {}, errorName);
        }
        index.FieldCount = fieldCount;
        index.KeyLength = static_cast<std::uint16_t>(IndexKeyLength(length, index.IsUnique()));
    }

    textIndex.Name.assign(kTextIndexName);
    textIndex.KeyLength = kTextIndexKeyLength;
    textIndex.Compression = icFull;
    textIndex.NoSubtreeCount = 1;
    for (const std::int16_t number : textIndex.FieldNumbers) {
        if (number == 0) continue;
        const TFieldDescriptor* field = FindByNumber(fields, number);
        if (field == nullptr) {
            RaiseCursorError(KESTRA_INVALIDIDXDESC, std::to_string(number), kTextIndexName);
        }
        const bool searchable =
            field->DataType == TFieldDataType::String ||
            (field->DataType == TFieldDataType::Blob && field->SubType == TFieldSubType::Memo);
        if (!searchable) RaiseCursorError(KESTRA_SEARCHCOLREQD, field->Name.view(), kTextIndexName);
    }
    // The fields counted and listed without gaps, as the index file checks them on open.
    const auto kept =
        std::remove(textIndex.FieldNumbers.begin(), textIndex.FieldNumbers.end(), std::int16_t{0});
    std::fill(kept, textIndex.FieldNumbers.end(), std::int16_t{0});
    textIndex.FieldCount =
        static_cast<std::uint8_t>(std::distance(textIndex.FieldNumbers.begin(), kept));
}

std::uint32_t TDataCursor::ComputeIndexPageSize(std::span<TFieldDescriptor> fields,
                                                std::span<TIndexDescriptor> indexes) {
    std::uint32_t longest = 0;
    for (std::size_t slot = 0; slot < indexes.size(); ++slot) {
        TIndexDescriptor& index = indexes[slot];
        if (slot == kPrimaryIndexSlot) NormalisePrimary(index);
        std::uint32_t length = 0;
        for (const std::int16_t number : index.FieldNumbers) {
            if (number == 0) break;
            if (number == kRecordIdFieldNumber || number == kRecordHashFieldNumber) {
                length += HiddenKeyPart(number);
                continue;
            }
            TFieldDescriptor* field = FindByNumber(fields, number);
            if (field == nullptr) continue;  // the caller passes valid definitions
            SetFieldPhysicalSize(*field);
            length += KeyPartLength(*field);
        }
        longest = std::max(longest, IndexKeyLength(length, index.IsUnique()));
    }
    if (longest <= kSmallKeyLimit) return kSmallPageSize;
    if (longest <= kMediumKeyLimit) return kMediumPageSize;
    return kLargePageSize;
}

// ---- The cursor's field copies ----

// Sets the origin texts of the field at a position (cut to 100 characters each): a query
// result names the table column each of its columns comes from. KESTRA_OUTOFRANGE for a
// position the cursor has no field at.
void TDataCursor::SetFieldOrigin(int position, std::string_view name, std::string_view database) {
    if (position < 1 || static_cast<std::size_t>(position) > fields_.size()) {
        RaiseCursorError(KESTRA_OUTOFRANGE, std::to_string(position));
    }
    // The field copies stay keepable: whoever sets origins sets them again after every open.
    TCursorField& field = fields_[static_cast<std::size_t>(position) - 1];
    field.OriginName.assign(name.substr(0, kMaxOriginLength));
    field.OriginDatabase.assign(database.substr(0, kMaxOriginLength));
}

void TDataCursor::LoadFieldDefs() {
    flags_.AutoInc = false;
    flags_.Constraints = false;
    flags_.Defaults = false;
    flags_.Computed = false;
    fields_.clear();
    fields_.reserve(fieldCount_);
    // The origin texts of a stored table's fields: the database folder, the same for every
    // field, and "table.field" cut to the same length, made without a string per field.
    const std::string_view tableName = tableName_.view();
    engine::storage::TDescriptionText originDatabase;
    if (!modes_.PrivateResult) {
        originDatabase.assign(directory_->Path().view().substr(0, kMaxOriginLength));
    }
    std::array<char, kMaxOriginLength> origin{};
    const std::size_t tableLength = std::min(tableName.size(), kMaxOriginLength);
    std::memcpy(origin.data(), tableName.data(), tableLength);
    std::size_t prefixLength = tableLength;
    if (prefixLength < kMaxOriginLength) origin[prefixLength++] = '.';
    // A computed field has no slot in the stored record, whatever offset the file gives it: its
    // value goes behind the record, as for the columns InstallFieldDefs adds.
    std::uint32_t end = recordSize_;
    for (int position = 1; position <= fieldCount_; ++position) {
        const TFieldDescriptor* stored = table_->GetFieldDef(position);
        if (stored == nullptr) RaiseCursorError(KESTRA_HEADERCORRUPT);
        TCursorField& copy = fields_.emplace_back();
        copy.Descriptor = *stored;
        copy.Position = static_cast<std::uint16_t>(position);
        copy.SourceFieldNumber = stored->Number;
        if (!stored->IsStored()) {
            const std::uint32_t size = std::max<std::uint32_t>(
                stored->PhysicalSize,
                FieldPhysicalSize(stored->DataType, stored->SubType, stored->Size));
            if (end + size + 1u > kMaxRecordLength) RaiseCursorError(KESTRA_HEADERCORRUPT);
            copy.Descriptor.Offset = static_cast<std::uint16_t>(end);
            end += size + 1u;
        }
        const TFieldDescriptor& field = copy.Descriptor;
        if (field.DataType == TFieldDataType::Integer && field.SubType == TFieldSubType::AutoInc) {
            flags_.AutoInc = true;
        }
        if (field.Required != 0 || !field.MinValue.empty() || !field.MaxValue.empty()) {
            flags_.Constraints = true;
        }
        if (!field.DefaultValue.empty()) flags_.Defaults = true;
        // A table file may describe a computed field (it has no slot in the record).
        if (!field.IsStored()) flags_.Computed = true;
        if (!modes_.PrivateResult) {
            const std::string_view name = field.Name.view();
            const std::size_t nameLength = std::min(name.size(), kMaxOriginLength - prefixLength);
            std::memcpy(origin.data() + prefixLength, name.data(), nameLength);
            copy.OriginName.assign(std::string_view(origin.data(), prefixLength + nameLength));
            copy.OriginDatabase = originDatabase;
        }
    }
    recordSize_ = static_cast<std::uint16_t>(end);
    fieldsFromTable_ = true;
}

namespace {

// Modes under which the field copies are made otherwise, or not wholly.
bool CopiesMadeOtherwise(const TCursorModes& modes) {
    return modes.RepairOpen || modes.NumberLookup || modes.DefinitionsOnly;
}

}  // namespace

void TDataCursor::KeepFieldCopies() noexcept {
    keptFields_.Fields.clear();
    keptFields_.Table = nullptr;
    if (!fieldsFromTable_ || table_ == nullptr || CopiesMadeOtherwise(modes_)) {
        keptFields_.Record.reset();
        keptFields_.Page.reset();
        return;
    }
    keptFields_.Table = table_;
    keptFields_.Serial = table_->DataFile().DescriptorsSerial();
    keptFields_.TableName = tableName_;
    keptFields_.PrivateResult = modes_.PrivateResult;
    keptFields_.FieldCount = fieldCount_;
    keptFields_.StoredLength = static_cast<std::uint16_t>(table_->DataFile().Header().RecordLength);
    keptFields_.RecordSize = recordSize_;
    keptFields_.HasConstraints = flags_.Constraints;
    keptFields_.HasDefaults = flags_.Defaults;
    keptFields_.HasComputed = flags_.Computed;
    keptFields_.HasAutoInc = flags_.AutoInc;
    keptFields_.Fields = std::move(fields_);
    fieldsFromTable_ = false;
}

bool TDataCursor::AdoptKeptFieldCopies() {
    TKeptFields& kept = keptFields_;
    const bool same = kept.Table != nullptr && kept.Table == table_ && kept.Serial != 0 &&
                      kept.Serial == table_->DataFile().DescriptorsSerial() &&
                      kept.TableName.view() == tableName_.view() &&
                      kept.PrivateResult == modes_.PrivateResult && !CopiesMadeOtherwise(modes_) &&
                      kept.FieldCount == fieldCount_ && kept.Fields.size() == fieldCount_ &&
                      kept.StoredLength == table_->DataFile().Header().RecordLength;
    kept.Table = nullptr;
    if (!same) {
        kept.Fields.clear();
        kept.Record.reset();
        kept.Page.reset();
        return false;
    }
    fields_ = std::move(kept.Fields);
    kept.Fields.clear();
    recordSize_ = kept.RecordSize;
    flags_.Constraints = kept.HasConstraints;
    flags_.Defaults = kept.HasDefaults;
    flags_.Computed = kept.HasComputed;
    flags_.AutoInc = kept.HasAutoInc;
    fieldsFromTable_ = true;
    return true;
}

// Replaces the field copies with the columns of a query result (computed columns placed
// after the stored record).
void TDataCursor::InstallFieldDefs(std::span<const TFieldDescriptor> fields) {
    if (fields.size() > kMaxCursorFields) RaiseCursorError(KESTRA_FLDLIMIT);
    std::vector<TFieldDescriptor> checked(fields.begin(), fields.end());
    ValidateFieldDefs(false, checked, true);
    // Computed columns go behind the stored record.
    const std::uint32_t stored =
        table_ != nullptr ? table_->DataFile().Header().RecordLength : recordSize_;
    std::uint32_t size = stored;
    for (const TFieldDescriptor& field : checked) {
        if (field.IsStored()) continue;
        size += field.PhysicalSize + 1u;
        if (size > kMaxRecordLength) RaiseCursorError(KESTRA_RECTOOBIG);
    }
    fields_.clear();
    fieldsFromTable_ = false;
    fields_.reserve(checked.size());
    std::uint32_t end = stored;
    for (std::size_t i = 0; i < checked.size(); ++i) {
        TCursorField& copy = fields_.emplace_back();
        copy.Descriptor = checked[i];
        copy.Position = static_cast<std::uint16_t>(i + 1);
        copy.SourceFieldNumber = checked[i].Number;
        if (!checked[i].IsStored()) {
            copy.Descriptor.Offset = static_cast<std::uint16_t>(end);
            end += checked[i].PhysicalSize + 1u;
            flags_.Computed = true;
        }
    }
    fieldCount_ = static_cast<std::uint16_t>(fields_.size());
    recordSize_ = static_cast<std::uint16_t>(end);
    VELANTRISK_CHECK_INVARIANTS(*this);
}

}  // namespace engine::cursor
