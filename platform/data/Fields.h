// Field objects: TField and its classes per field type, and the TFields list of a dataset.
//
// A field reads and writes its value through its dataset (GetFieldData/SetFieldData) in the
// native layout of its type (DataTypes.h), so the dataset decides which record buffer the
// current state means. Values reach the application as UTF-8 text (string fields convert from
// and to CP1252 at this boundary; characters outside CP1252 become "?"), numbers, dates,
// Currency and Variant. Text and DisplayText use the fixed pt-BR format settings. A string
// value longer than the field's size is cut to the size (in CP1252 characters). A field that
// cannot give or take a value of some kind raises EDatabaseError
// "Não é possível acessar o campo \"<name>\" como tipo <type>"; texts that do not convert raise
// the pt-BR conversion messages of DataTypes.h. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/NameTable.h"
#include "platform/core/Variant.h"
#include "platform/data/DataTypes.h"

namespace platform::data {

class TDataSet;

// The display text of a money value, as a currency field shows it: "R$ 1.234,50", "-R$ 0,50".
std::string CurrencyDisplayText(double value);

class TField : public TComponent {
  public:
    using TFieldNotifyEvent = std::function<void(TField& sender)>;
    using TFieldGetTextEvent = std::function<void(TField& sender, std::string& text, bool display)>;
    using TFieldSetTextEvent = std::function<void(TField& sender, std::string_view text)>;

    explicit TField(TComponent* owner);
    ~TField() override;

    std::string ClassName() const override { return "TField"; }

    TDataSet* DataSet() const { return dataSet_; }
    // Attaches the field to a closed dataset (nullptr detaches it).
    void SetDataSet(TDataSet* dataSet);
    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& name);
    int FieldNo() const { return fieldNo_; }
    TFieldType DataType() const { return dataType_; }
    int Size() const { return size_; }
    void SetSize(int size);
    // Bytes of native data; 0 for types that have none.
    virtual int DataSize() const;
    TFieldKind FieldKind() const { return fieldKind_; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const { return fieldKind_ == TFieldKind::fkCalculated; }
    void SetCalculated(bool value);
    bool Lookup() const { return fieldKind_ == TFieldKind::fkLookup; }
    // Position of a calculated or lookup field's presence byte in the calculated-fields area.
    int Offset() const { return offset_; }

    std::string DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const std::string& label);
    std::string DisplayName() const { return DisplayLabel(); }
    int DisplayWidth() const;
    void SetDisplayWidth(int width);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    bool Required() const { return required_; }
    void SetRequired(bool required) { required_ = required; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    const std::string& Origin() const { return origin_; }
    void SetOrigin(const std::string& origin) { origin_ = origin; }
    // The dataset can change the field: it is open, modifiable and the field is not read-only.
    bool CanModify() const;
    bool IsIndexField() const;

    // --- values -------------------------------------------------------------------------------
    bool IsNull() const;
    void Clear();
    std::string AsString() const { return GetAsString(); }
    void SetAsString(std::string_view value) { SetAsStringValue(value); }
    std::int32_t AsInteger() const { return GetAsInteger(); }
    void SetAsInteger(std::int32_t value) { SetAsIntegerValue(value); }
    std::int64_t AsLargeInt() const { return GetAsLargeInt(); }
    void SetAsLargeInt(std::int64_t value) { SetAsLargeIntValue(value); }
    double AsFloat() const { return GetAsFloat(); }
    void SetAsFloat(double value) { SetAsFloatValue(value); }
    Currency AsCurrency() const { return GetAsCurrency(); }
    void SetAsCurrency(Currency value) { SetAsCurrencyValue(value); }
    bool AsBoolean() const { return GetAsBoolean(); }
    void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
    TDateTime AsDateTime() const { return GetAsDateTime(); }
    void SetAsDateTime(TDateTime value) { SetAsDateTimeValue(value); }
    // Null for a null field; Null or Empty clears the field.
    Variant AsVariant() const;
    void SetAsVariant(const Variant& value);
    Variant Value() const { return AsVariant(); }
    void SetValue(const Variant& value) { SetAsVariant(value); }
    // The value in the record as it was before editing, and the value being written.
    Variant OldValue() const;
    Variant NewValue() const;
    void SetNewValue(const Variant& value);

    // Text for editing and for display, through OnGetText when assigned.
    std::string Text() const;
    void SetText(std::string_view text);
    std::string DisplayText() const;

    // --- native data (DataTypes.h layouts) ----------------------------------------------------
    // Fills `buffer` (DataSize bytes) and answers whether the field holds a value.
    bool GetData(void* buffer) const;
    // The same into a buffer of bufferSize bytes (see TDataSet::GetFieldDataSize).
    bool GetData(void* buffer, int bufferSize) const;
    // Writes native data; nullptr makes the field null.
    void SetData(const void* buffer);
    // Fires OnValidate with the value about to be written readable through the field.
    void Validate(const void* buffer);
    // Fires OnChange (the dataset calls it when the field's value changed).
    void Change();
    // Asks the controls bound to the field to take the focus.
    void FocusControl();

    TFieldNotifyEvent OnChange;
    TFieldNotifyEvent OnValidate;
    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;

  protected:
    // What a class sets up for its type.
    void SetDataType(TFieldType type) { dataType_ = type; }
    virtual std::string GetAsString() const;
    virtual void SetAsStringValue(std::string_view value);
    virtual std::int32_t GetAsInteger() const;
    virtual void SetAsIntegerValue(std::int32_t value);
    virtual std::int64_t GetAsLargeInt() const;
    virtual void SetAsLargeIntValue(std::int64_t value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloatValue(double value);
    virtual Currency GetAsCurrency() const;
    virtual void SetAsCurrencyValue(Currency value);
    virtual bool GetAsBoolean() const;
    virtual void SetAsBooleanValue(bool value);
    virtual TDateTime GetAsDateTime() const;
    virtual void SetAsDateTimeValue(TDateTime value);
    virtual Variant GetAsVariantValue() const;
    virtual void SetVarValue(const Variant& value);
    // The text of a non-null value; display or edit form.
    virtual std::string GetText(bool displayText) const;
    virtual int DefaultDisplayWidth() const { return 10; }
    [[noreturn]] void AccessError(std::string_view typeName) const;
    // Native data of a fixed-size type into a value; false when null.
    template <typename T>
    bool ReadNative(T& value) const;
    template <typename T>
    void WriteNative(const T& value);

  private:
    friend class TDataSet;
    friend class TFields;

    TDataSet* dataSet_ = nullptr;
    std::string fieldName_;
    int fieldNo_ = 0;
    TFieldType dataType_ = TFieldType::ftUnknown;
    int size_ = 0;
    TFieldKind fieldKind_ = TFieldKind::fkData;
    int offset_ = 0;
    std::string displayLabel_;
    int displayWidth_ = 0;
    bool visible_ = true;
    bool required_ = false;
    bool readOnly_ = false;
    std::string origin_;
    const void* validating_ = nullptr;  // the value OnValidate sees
    bool inValidate_ = false;
};

class TStringField : public TField {
  public:
    explicit TStringField(TComponent* owner);
    std::string ClassName() const override { return "TStringField"; }
    int DataSize() const override { return Size() + 1; }
    bool FixedChar() const { return fixedChar_; }
    // A fixed-length text keeps its trailing blanks in the record (ftFixedChar).
    void SetFixedChar(bool fixed) {
        fixedChar_ = fixed;
        SetDataType(fixed ? TFieldType::ftFixedChar : TFieldType::ftString);
    }

  protected:
    std::string GetAsString() const override;
    void SetAsStringValue(std::string_view value) override;
    std::int32_t GetAsInteger() const override;
    void SetAsIntegerValue(std::int32_t value) override;
    std::int64_t GetAsLargeInt() const override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
    Variant GetAsVariantValue() const override;
    void SetVarValue(const Variant& value) override;
    int DefaultDisplayWidth() const override { return Size(); }

  private:
    bool fixedChar_ = false;
};

class TGuidField : public TStringField {
  public:
    explicit TGuidField(TComponent* owner);
    std::string ClassName() const override { return "TGuidField"; }
};

// Whole-number fields share their conversions; each class fixes its range and width.
class TNumericField : public TField {
  public:
    using TField::TField;
    std::string ClassName() const override { return "TNumericField"; }
    const std::string& DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(const std::string& format) { displayFormat_ = format; }
    const std::string& EditFormat() const { return editFormat_; }
    void SetEditFormat(const std::string& format) { editFormat_ = format; }

  private:
    std::string displayFormat_;
    std::string editFormat_;
};

class TIntegerField : public TNumericField {
  public:
    explicit TIntegerField(TComponent* owner);
    std::string ClassName() const override { return "TIntegerField"; }
    int DataSize() const override;

  protected:
    std::string GetAsString() const override;
    void SetAsStringValue(std::string_view value) override;
    std::int32_t GetAsInteger() const override;
    void SetAsIntegerValue(std::int32_t value) override;
    std::int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(std::int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    Currency GetAsCurrency() const override;
    Variant GetAsVariantValue() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetText(bool displayText) const override;
    // The stored whole number, read and written in the class's native width.
    virtual bool ReadWhole(std::int64_t& value) const;
    virtual void WriteWhole(std::int64_t value);
    void CheckRange(std::int64_t value) const;
    std::int64_t minValue_ = INT32_MIN;
    std::int64_t maxValue_ = INT32_MAX;
};

class TSmallintField : public TIntegerField {
  public:
    explicit TSmallintField(TComponent* owner);
    std::string ClassName() const override { return "TSmallintField"; }
};

class TWordField : public TIntegerField {
  public:
    explicit TWordField(TComponent* owner);
    std::string ClassName() const override { return "TWordField"; }
};

class TAutoIncField : public TIntegerField {
  public:
    explicit TAutoIncField(TComponent* owner);
    std::string ClassName() const override { return "TAutoIncField"; }
};

class TLargeintField : public TIntegerField {
  public:
    explicit TLargeintField(TComponent* owner);
    std::string ClassName() const override { return "TLargeintField"; }

  protected:
    std::int32_t GetAsInteger() const override;
    Variant GetAsVariantValue() const override;
    int DefaultDisplayWidth() const override { return 15; }
};

class TFloatField : public TNumericField {
  public:
    explicit TFloatField(TComponent* owner);
    std::string ClassName() const override { return "TFloatField"; }
    int DataSize() const override { return 8; }
    // Shown as money ("R$ 1.234,50") when no display format is set.
    bool Currency() const { return currency_; }
    void SetCurrency(bool value) { currency_ = value; }
    int Precision() const { return precision_; }
    void SetPrecision(int precision) { precision_ = precision; }

  protected:
    std::string GetAsString() const override;
    void SetAsStringValue(std::string_view value) override;
    std::int32_t GetAsInteger() const override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    void SetAsIntegerValue(std::int32_t value) override;
    platform::Currency GetAsCurrency() const override;
    void SetAsCurrencyValue(platform::Currency value) override;
    Variant GetAsVariantValue() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetText(bool displayText) const override;

  private:
    bool currency_ = false;
    int precision_ = 15;
};

class TCurrencyField : public TFloatField {
  public:
    explicit TCurrencyField(TComponent* owner);
    std::string ClassName() const override { return "TCurrencyField"; }
};

class TBCDField : public TNumericField {
  public:
    explicit TBCDField(TComponent* owner);
    std::string ClassName() const override { return "TBCDField"; }
    int DataSize() const override { return 34; }
    int Precision() const { return precision_; }
    void SetPrecision(int precision) { precision_ = precision; }
    bool Currency() const { return currency_; }
    void SetCurrency(bool value) { currency_ = value; }

  protected:
    std::string GetAsString() const override;
    void SetAsStringValue(std::string_view value) override;
    std::int32_t GetAsInteger() const override;
    void SetAsIntegerValue(std::int32_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    platform::Currency GetAsCurrency() const override;
    void SetAsCurrencyValue(platform::Currency value) override;
    Variant GetAsVariantValue() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetText(bool displayText) const override;

  private:
    int precision_ = 32;
    bool currency_ = false;
};

class TBooleanField : public TField {
  public:
    explicit TBooleanField(TComponent* owner);
    std::string ClassName() const override { return "TBooleanField"; }
    int DataSize() const override { return 2; }
    // "true text;false text"; pt-BR "Verdadeiro;Falso" by default.
    const std::string& DisplayValues() const { return displayValues_; }
    void SetDisplayValues(const std::string& values);
    // The texts shown for true and for false.
    const std::string& TrueText() const { return trueText_; }
    const std::string& FalseText() const { return falseText_; }

  protected:
    std::string GetAsString() const override;
    void SetAsStringValue(std::string_view value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool value) override;
    Variant GetAsVariantValue() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetText(bool displayText) const override;
    int DefaultDisplayWidth() const override;

  private:
    std::string displayValues_;
    std::string trueText_;
    std::string falseText_;
};

class TDateTimeField : public TField {
  public:
    explicit TDateTimeField(TComponent* owner);
    std::string ClassName() const override { return "TDateTimeField"; }
    int DataSize() const override;
    const std::string& DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(const std::string& format) { displayFormat_ = format; }

  protected:
    std::string GetAsString() const override;
    void SetAsStringValue(std::string_view value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
    Variant GetAsVariantValue() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetText(bool displayText) const override;
    int DefaultDisplayWidth() const override { return 18; }

  private:
    std::string displayFormat_;
};

class TDateField : public TDateTimeField {
  public:
    explicit TDateField(TComponent* owner);
    std::string ClassName() const override { return "TDateField"; }
};

class TTimeField : public TDateTimeField {
  public:
    explicit TTimeField(TComponent* owner);
    std::string ClassName() const override { return "TTimeField"; }
};

// Fixed (ftBytes) and variable (ftVarBytes) byte fields: the value as a text of bytes.
class TBinaryField : public TField {
  public:
    using TField::TField;
    std::string ClassName() const override { return "TBinaryField"; }
    int DataSize() const override { return Size(); }

  protected:
    std::string GetAsString() const override;
    void SetAsStringValue(std::string_view value) override;
    Variant GetAsVariantValue() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetText(bool displayText) const override;
};

class TBytesField : public TBinaryField {
  public:
    explicit TBytesField(TComponent* owner);
    std::string ClassName() const override { return "TBytesField"; }
};

class TVarBytesField : public TBinaryField {
  public:
    explicit TVarBytesField(TComponent* owner);
    std::string ClassName() const override { return "TVarBytesField"; }
};

// BLOB fields read their whole value from the dataset (GetBlobFieldData) and write it through
// the dataset's SetBlobFieldData.
class TBlobField : public TField {
  public:
    explicit TBlobField(TComponent* owner);
    std::string ClassName() const override { return "TBlobField"; }
    int DataSize() const override { return 0; }
    // The value's bytes as the dataset stores them.
    std::string BlobBytes() const;
    void SetBlobBytes(std::string_view bytes);
    // Sets the exact BLOB type (ftBlob .. ftTypedBinary) a definition asks for.
    void SetBlobType(TFieldType type) { SetDataType(type); }
    // Written since the edit began (the dataset closes it when the edit ends).
    bool Modified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }

  protected:
    std::string GetAsString() const override;
    void SetAsStringValue(std::string_view value) override;
    Variant GetAsVariantValue() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetText(bool displayText) const override;

  private:
    bool modified_ = false;
};

class TMemoField : public TBlobField {
  public:
    explicit TMemoField(TComponent* owner);
    std::string ClassName() const override { return "TMemoField"; }

  protected:
    // Memo text is CP1252 in the dataset and UTF-8 here.
    std::string GetAsString() const override;
    void SetAsStringValue(std::string_view value) override;
    std::string GetText(bool displayText) const override;
};

class TGraphicField : public TBlobField {
  public:
    explicit TGraphicField(TComponent* owner);
    std::string ClassName() const override { return "TGraphicField"; }
};

// A new field of the class that suits the type (TStringField for ftString, ...); nullptr for
// types without a field class here.
TField* CreateFieldOfType(TFieldType type, TComponent* owner);

// The fields of a dataset, in order. The list does not own its fields.
class TFields {
  public:
    explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}

    int Count() const { return static_cast<int>(fields_.size()); }
    TField* operator[](int index) const;
    TField* FindField(std::string_view name) const;
    TField* FieldByName(std::string_view name) const;
    // The field of that field number, or nullptr.
    TField* FieldByNumber(int fieldNo) const;
    int IndexOf(const TField* field) const;
    void Add(TField* field);
    void Remove(TField* field);
    void Clear() {
        fields_.clear();
        names_.Clear();
    }
    // A field of the list takes another name (its own name changes after this).
    void Rename(TField* field, std::string_view newName);

  private:
    TDataSet* dataSet_;
    std::vector<TField*> fields_;
    TNameTable<TField> names_;  // the fields by their names
};

}  // namespace platform::data
