// The table component's own field and index definitions: TKESTRAFieldDefs of TKESTRAFieldDef
// and TKESTRAIndexDefs of TKESTRAIndexDef.
//
// They describe a table to be created and mirror the definitions read from an open table, with
// what the data-set layer's definitions lack: default, minimum and maximum value texts, a
// description, character case and BLOB compression for fields; key compression and descending
// fields for indexes. Both are definition collections of the table component (names unique
// without regard to letter case, the up-to-date flag of the layer).
//
// Guarantees:
// - Every failing Add leaves the collection as it was (the new item is freed).
// - Setting a field definition's DataType gives it the type's default size; a size the type
//   does not allow is refused with "Tamanho de campo inválido".
// - An index definition with ixDescending and no DescFields has every field descending; a
//   non-empty DescFields adds ixDescending.
// - FindIndexForFields never answers a descending or expression index.
// Errors are the data-set layer's EDatabaseError naming the table component. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/TableFormats.h"
#include "platform/core/Classes.h"
#include "platform/data/DataTypes.h"
#include "platform/data/FieldDefs.h"

namespace engine::components {

namespace messages {
inline constexpr std::string_view kDuplicateIndexName = "Nome de índice duplicado \"%s\"";
inline constexpr std::string_view kMissingFieldName = "Nome do campo ausente";
}  // namespace messages

using engine::storage::TIndexCompression;

// The names of a ';'-separated list, blanks around each name removed, empty names left out.
std::vector<std::string> SplitNameList(std::string_view list);

class TKESTRAFieldDef : public platform::TNamedItem {
  public:
    std::string ClassName() const override { return "TKESTRAFieldDef"; }

    int FieldNo() const noexcept { return fieldNo_; }
    void SetFieldNo(int value) noexcept { fieldNo_ = value; }
    platform::data::TFieldType DataType() const noexcept { return dataType_; }
    // Also sets Size to the type's default size.
    void SetDataType(platform::data::TFieldType value);
    int Size() const noexcept { return size_; }
    // Checked against the type unless the type is unknown or the size 0.
    void SetSize(int value);
    platform::data::TFieldAttributes Attributes() const noexcept { return attributes_; }
    void SetAttributes(platform::data::TFieldAttributes value);
    bool Required() const noexcept {
        return attributes_.Contains(platform::data::TFieldAttribute::faRequired);
    }
    // Sets or clears faRequired (older streams carry the flag as "Required").
    void SetRequired(bool value);
    const std::string& DefaultValue() const noexcept { return defaultValue_; }
    void SetDefaultValue(const std::string& value);
    const std::string& MinValue() const noexcept { return minValue_; }
    void SetMinValue(const std::string& value);
    const std::string& MaxValue() const noexcept { return maxValue_; }
    void SetMaxValue(const std::string& value);
    const std::string& Description() const noexcept { return description_; }
    void SetDescription(const std::string& value);
    platform::data::TFieldCharCase CharCase() const noexcept { return charCase_; }
    void SetCharCase(platform::data::TFieldCharCase value);
    std::uint8_t Compression() const noexcept { return compression_; }
    void SetCompression(std::uint8_t value);

    // From a data-set layer definition: number, name, type, size and attributes (the rest
    // stays); from another TKESTRAFieldDef: everything.
    void Assign(const platform::TPersistent* source) override;
    // Into a data-set layer definition (the only target): number, name, type, size, precision
    // 0, attributes, not internally calculated.
    void AssignTo(platform::TPersistent* target) const override;

  private:
    int fieldNo_ = 0;
    platform::data::TFieldType dataType_ = platform::data::TFieldType::ftUnknown;
    int size_ = 0;
    platform::data::TFieldAttributes attributes_;
    std::string defaultValue_;
    std::string minValue_;
    std::string maxValue_;
    std::string description_;
    platform::data::TFieldCharCase charCase_ = platform::data::TFieldCharCase::fcNoChange;
    std::uint8_t compression_ = 0;
};

class TKESTRAFieldDefs : public platform::TDefCollection {
  public:
    // dataSet is the table component: owner, named in the errors, and the source of Update.
    explicit TKESTRAFieldDefs(platform::data::TDataSet* dataSet);

    std::string ClassName() const override { return "TKESTRAFieldDefs"; }

    TKESTRAFieldDef* Items(int index) const {
        return static_cast<TKESTRAFieldDef*>(TCollection::Items(index));
    }
    TKESTRAFieldDef* Add(
        const std::string& name, platform::data::TFieldType dataType, int size = 0,
        bool required = false, const std::string& defaultValue = {},
        const std::string& minValue = {}, const std::string& maxValue = {},
        const std::string& description = {},
        platform::data::TFieldCharCase charCase = platform::data::TFieldCharCase::fcNoChange,
        std::uint8_t compression = 0);
    // The same with the field number first.
    TKESTRAFieldDef* Add(int fieldNo, const std::string& name, platform::data::TFieldType dataType,
                         int size, bool required, const std::string& defaultValue,
                         const std::string& minValue, const std::string& maxValue,
                         const std::string& description, platform::data::TFieldCharCase charCase,
                         std::uint8_t compression);
    // The definition of that name (letter case ignored), or the field-not-found error.
    TKESTRAFieldDef* Find(std::string_view name) const;
    // Brings both this list and the data-set layer's definitions up to date from the table.
    void Update();
    platform::data::TDataSet* DataSetOwner() const noexcept { return dataSet_; }

  protected:
    using TDefCollection::Update;  // the change hook

  private:
    platform::data::TDataSet* dataSet_;
};

class TKESTRAIndexDef : public platform::TNamedItem {
  public:
    std::string ClassName() const override { return "TKESTRAIndexDef"; }

    // Empty for an expression index.
    std::string Fields() const;
    // A different value (or any while ixExpression is set) drops ixExpression.
    void SetFields(const std::string& value);
    const std::string& DescFields() const noexcept { return descFields_; }
    // A non-empty value adds ixDescending.
    void SetDescFields(const std::string& value);
    platform::data::TIndexOptions Options() const noexcept { return options_; }
    // With ixDescending and no DescFields, every field becomes descending.
    void SetOptions(platform::data::TIndexOptions value);
    TIndexCompression Compression() const noexcept { return compression_; }
    void SetCompression(TIndexCompression value);

    // From a data-set layer definition (Compression icNone) or another TKESTRAIndexDef.
    void Assign(const platform::TPersistent* source) override;
    // Into a data-set layer definition (the only target): name, Fields, DescFields, Options.
    void AssignTo(platform::TPersistent* target) const override;

  protected:
    // The name, or "<Primary>" for the unnamed primary index.
    std::string GetDisplayName() const override;

  private:
    std::string fields_;
    std::string descFields_;
    platform::data::TIndexOptions options_;
    TIndexCompression compression_ = engine::storage::icNone;
};

class TKESTRAIndexDefs : public platform::TDefCollection {
  public:
    explicit TKESTRAIndexDefs(platform::data::TDataSet* dataSet);

    std::string ClassName() const override { return "TKESTRAIndexDefs"; }

    TKESTRAIndexDef* Items(int index) const {
        return static_cast<TKESTRAIndexDef*>(TCollection::Items(index));
    }
    // A name the collection has already (an empty name matches an empty one) is refused.
    TKESTRAIndexDef* Add(const std::string& name, const std::string& fields,
                         platform::data::TIndexOptions options, const std::string& descFields = {},
                         TIndexCompression compression = engine::storage::icNone);
    // The definition of that name, or "Índice \"<name>\" não encontrado".
    TKESTRAIndexDef* Find(std::string_view name) const;
    // The first usable definition (not descending, not an expression, case-insensitive when
    // asked) whose field list equals `fields`, else the first whose list begins with it and a
    // ";"; letter case ignored. None: nullptr.
    TKESTRAIndexDef* FindIndexForFields(std::string_view fields, bool caseInsensitive);
    // FindIndexForFields (case-sensitive), raising the no-index-for-fields error for none.
    TKESTRAIndexDef* GetIndexForFields(std::string_view fields);
    // Brings the list up to date from the table.
    void Update();
    platform::data::TDataSet* DataSetOwner() const noexcept { return dataSet_; }

  protected:
    using TDefCollection::Update;  // the change hook

  private:
    platform::data::TDataSet* dataSet_;
};

// The engine descriptor of a field definition (its FieldNo set): number, name, description,
// type and subtype, the declared size (strings and bytes; 38 for ftGuid), the decimals (BCD),
// required, character case, the three value texts and the compression; every other byte 0.
// Texts longer than their room are cut.
engine::storage::TFieldDescriptor BuildFieldDescriptor(const TKESTRAFieldDef& def);
// The engine descriptor of an index on the ';'-separated fields (at most 128; "RecordID" and
// "RecordHash" stand for the hidden fields, any other name must be a definition of `fields`,
// else the field-not-found error), the fields of descFields marked descending.
engine::storage::TIndexDescriptor BuildIndexDescriptor(const TKESTRAFieldDefs& fields,
                                                       const std::string& name,
                                                       const std::string& fieldList,
                                                       const std::string& descFields,
                                                       platform::data::TIndexOptions options,
                                                       TIndexCompression compression);

}  // namespace engine::components
