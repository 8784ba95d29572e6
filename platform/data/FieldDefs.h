// Field and index definitions of a dataset: TFieldDef/TFieldDefs and TIndexDef/TIndexDefs.
//
// Both lists are definition collections (platform/core Classes.h) belonging to a dataset: names
// are unique without regard to letter case, every change fires the collection's OnUpdate and
// clears its Updated flag, and Update() refills a stale list through the dataset. Errors are
// EDatabaseError naming the dataset ("Name: message"). Not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/data/DataTypes.h"

namespace platform::data {

class TDataSet;
class TField;
class TFieldDefs;

// Whether an index of these options may serve a search by a field list: not descending, not an
// expression, and case-insensitive when that is asked.
bool IndexServesFields(TIndexOptions options, bool caseInsensitive);
// The position among the field lists of indexes (none for an index that may not serve) of the
// first list equal to `fields`, else of the first that begins with it followed by ";"; letter
// case ignored. -1 for none.
int MatchIndexFieldList(const std::vector<std::optional<std::string>>& lists,
                        std::string_view fields);

// The size a definition takes when its type is set: ftString, ftFixedChar, ftWideString 20,
// ftBytes, ftVarBytes 16, ftBCD 4, ftArray 10, ftGuid 38, every other type 0.
int DefaultFieldDefSize(TFieldType type);

class TFieldDef : public TNamedItem {
  public:
    std::string ClassName() const override { return "TFieldDef"; }

    int FieldNo() const { return fieldNo_; }
    void SetFieldNo(int fieldNo) { fieldNo_ = fieldNo; }
    TFieldType DataType() const { return dataType_; }
    // Also sets Size to the type's default size and Precision to 0.
    void SetDataType(TFieldType type);
    int Size() const { return size_; }
    void SetSize(int size);
    int Precision() const { return precision_; }
    void SetPrecision(int precision);
    TFieldAttributes Attributes() const { return attributes_; }
    void SetAttributes(TFieldAttributes attributes);
    bool Required() const { return attributes_.Contains(TFieldAttribute::faRequired); }
    void SetRequired(bool required);
    bool InternalCalcField() const { return internalCalcField_; }
    void SetInternalCalcField(bool value);

    TFieldDefs* FieldDefs() const;
    TDataSet* DataSet() const;
    // A field of the class that suits the type, owned by `owner`, named and sized after this
    // definition and attached to the dataset.
    TField* CreateField(TComponent* owner);

    void Assign(const TPersistent* source) override;

  private:
    int fieldNo_ = 0;
    TFieldType dataType_ = TFieldType::ftUnknown;
    int size_ = 0;
    int precision_ = 0;
    TFieldAttributes attributes_;
    bool internalCalcField_ = false;
};

class TFieldDefs : public TDefCollection {
  public:
    explicit TFieldDefs(TDataSet* dataSet);

    std::string ClassName() const override { return "TFieldDefs"; }

    TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(TCollection::Items(index)); }
    TFieldDef* AddFieldDef();
    // Adds a definition numbered after its position; a name another definition has is refused.
    TFieldDef* Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
    // The definition of that name (letter case ignored), or the field-not-found error.
    TFieldDef* Find(std::string_view name) const;
    // Brings the definitions up to date from the dataset (its InitFieldDefs).
    void Update();
    TDataSet* DataSetOwner() const { return dataSet_; }

  protected:
    using TDefCollection::Update;  // the change hook

  private:
    TDataSet* dataSet_;
};

class TIndexDef : public TNamedItem {
  public:
    std::string ClassName() const override { return "TIndexDef"; }

    const std::string& Fields() const { return fields_; }
    void SetFields(const std::string& fields);
    const std::string& DescFields() const { return descFields_; }
    void SetDescFields(const std::string& fields);
    const std::string& CaseInsFields() const { return caseInsFields_; }
    void SetCaseInsFields(const std::string& fields);
    const std::string& Expression() const { return expression_; }
    void SetExpression(const std::string& expression);
    TIndexOptions Options() const { return options_; }
    void SetOptions(TIndexOptions options);

    void Assign(const TPersistent* source) override;

  private:
    std::string fields_;
    std::string descFields_;
    std::string caseInsFields_;
    std::string expression_;
    TIndexOptions options_;
};

class TIndexDefs : public TDefCollection {
  public:
    explicit TIndexDefs(TDataSet* dataSet);

    std::string ClassName() const override { return "TIndexDefs"; }

    TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(TCollection::Items(index)); }
    TIndexDef* AddIndexDef();
    TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
    // The definition of that name, or "Índice \"<name>\" não encontrado".
    TIndexDef* Find(std::string_view name) const;
    // The first index (descending and expression indexes skipped; with caseInsensitive only
    // case-insensitive ones) whose field list equals `fields`, else the first whose list begins
    // with it followed by ";"; letter case ignored. None: nullptr.
    TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive);
    // The same, raising "Nenhum índice para os campos \"<fields>\"" when there is none.
    TIndexDef* FindIndexForFields(std::string_view fields);
    // Brings the definitions up to date from the dataset (its UpdateIndexDefs).
    void Update();

  protected:
    using TDefCollection::Update;  // the change hook

  private:
    TDataSet* dataSet_;
};

}  // namespace platform::data
