// Field objects (see Fields.h). Native data is read and written with memcpy in the host's byte
// order, which is little-endian on every machine the program runs on, as the engine's layout.
#include "platform/data/Fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/core/Cp1252.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/StringList.h"
#include "platform/data/DataSet.h"

namespace platform::data {

namespace {

const TFormatSettings& Formats() {
    return PtBrFormatSettings();
}

// Conversion failures in string, date and time parsing go through here and raise EConvertError,
// while the other parse and range failures in this file go through DatabaseError.
[[noreturn]] void RaiseConvert(std::string_view pattern, std::string_view text) {
    throw EConvertError(FormatMessage(pattern, text));
}

// Money text after the pt-BR settings: "R$ 1.234,50", "-R$ 1.234,50".
std::string CurrencyText(double value, const TFormatSettings& s) {
    // The integer part always gets thousands grouping, and decimals are added only when the
    // settings ask for them. With two decimals the pattern becomes "#,##0.00", so 1234.5 formats
    // as "1.234,50" under pt-BR separators.
    std::string pattern = "#,##0";
    if (s.CurrencyDecimals > 0) pattern += "." + std::string(s.CurrencyDecimals, '0');
    // Only the absolute value is formatted, because the sign is placed by the chosen negative
    // shape and not by FormatFloat.
    const std::string digits = FormatFloat(pattern, std::fabs(value), s);
    // In the shapes, '$' stands for the currency symbol and '1' for the digits. Every other
    // character is copied as it is.
    static constexpr std::array<const char*, 4> kPositive = {"$1", "1$", "$ 1", "1 $"};
    static constexpr std::array<const char*, 16> kNegative = {
        "($1)", "-$1",  "$-1",  "$1-",  "(1$)", "-1$",  "1-$",   "1$-",
        "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
    // A value that rounds to all zeros is shown as positive. For example, -0.001 with two decimals
    // gives "0,00", which has no character outside "0,." and so takes the positive shape, not "-R$
    // 0,00".
    const bool negative = value < 0 && digits.find_first_not_of("0,.") != std::string::npos;
    const char* shape =
        negative ? kNegative[s.NegCurrFormat % 16] : kPositive[s.CurrencyFormat % 4];
    std::string out;
    for (const char* p = shape; *p != '\0'; ++p) {
        if (*p == '$') {
            // The symbol is appended and never scanned, so a '$' or '1' inside CurrencyString is
            // not replaced again.
            out += s.CurrencyString;
        } else if (*p == '1') {
            out += digits;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

std::string RangeErrorMessage(std::string_view value, std::string_view field, std::int64_t low,
                              std::int64_t high) {
    // For example, value "40000" on field "Qtd" with range -32768 to 32767 reads: 40000 não é um
    // valor válido para o campo "Qtd". A faixa permitida é de -32768 a 32767.
    return std::string(value) + " não é um valor válido para o campo \"" + std::string(field) +
           "\". A faixa permitida é de " + std::to_string(low) + " a " + std::to_string(high);
}

}  // namespace

// Gives the currency text that money fields show in display mode, with the same pt-BR rules.
std::string CurrencyDisplayText(double value) {
    return CurrencyText(value, Formats());
}

// --- TField ----------------------------------------------------------------------------------

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
    // Leaving the owning dataset's list here keeps that list from holding a pointer to a destroyed
    // field.
    if (dataSet_ != nullptr) dataSet_->fields_.Remove(this);
}

void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    // Both the old and the new dataset must be inactive before a field moves. The new dataset is
    // also checked for a field with the same name, and all of this happens before any list is
    // changed, so a failure leaves the field where it was.
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
    if (dataSet != nullptr) {
        dataSet->CheckInactive();
        if (!fieldName_.empty() && dataSet->FindField(fieldName_) != nullptr) {
            DatabaseError(FormatMessage(messages::kDuplicateFieldName, fieldName_), dataSet);
        }
    }
    // The field is removed from the old list before it is added to the new one, so it is never
    // listed in two datasets at once.
    if (dataSet_ != nullptr) dataSet_->fields_.Remove(this);
    dataSet_ = dataSet;
    if (dataSet_ != nullptr) dataSet_->fields_.Add(this);
}

void TField::SetFieldName(const std::string& name) {
    if (name == fieldName_) return;
    // A rename that changes only letter case skips the duplicate lookup, because FindField
    // compares without case and would only find this same field.
    if (dataSet_ != nullptr && !SameText(name, fieldName_)) {
        TField* other = dataSet_->FindField(name);
        if (other != nullptr && other != this) {
            DatabaseError(FormatMessage(messages::kDuplicateFieldName, name), dataSet_);
        }
    }
    std::string newName = name;
    // The name table is updated while fieldName_ still holds the old name, because TFields::Rename
    // reads the old key from field->FieldName(). If Rename throws, fieldName_ is left unchanged.
    if (dataSet_ != nullptr) dataSet_->fields_.Rename(this, newName);
    fieldName_ = std::move(newName);
}

void TField::SetSize(int size) {
    // The size of a field can change only while its dataset is closed, since DataSize depends on
    // it.
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
    size_ = size;
}

int TField::DataSize() const {
    return NativeDataSize(dataType_, size_);
}

void TField::SetFieldKind(TFieldKind kind) {
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
    fieldKind_ = kind;
}

void TField::SetCalculated(bool value) {
    // Turning Calculated off always sets fkData, whatever kind the field had before.
    SetFieldKind(value ? TFieldKind::fkCalculated : TFieldKind::fkData);
}

void TField::SetDisplayLabel(const std::string& label) {
    // The comparison with the field name is exact, so a label that differs only in letter case is
    // stored as given.
    displayLabel_ = label == fieldName_ ? std::string() : label;
    // Label, width and visibility changes each send deLayoutChange with no argument, so attached
    // views can rebuild their layout.
    if (dataSet_ != nullptr) dataSet_->DataEvent(TDataEvent::deLayoutChange, 0);
}

int TField::DisplayWidth() const {
    // A width of zero or less means "not set", and the type's default width is used instead.
    return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth();
}

void TField::SetDisplayWidth(int width) {
    displayWidth_ = width;
    if (dataSet_ != nullptr) dataSet_->DataEvent(TDataEvent::deLayoutChange, 0);
}

void TField::SetVisible(bool visible) {
    visible_ = visible;
    if (dataSet_ != nullptr) dataSet_->DataEvent(TDataEvent::deLayoutChange, 0);
}

bool TField::CanModify() const {
    // A field is never modifiable without an active dataset or while read-only. Calculated and
    // other non-data kinds need only that, while data fields also need the dataset itself to be
    // modifiable.
    if (readOnly_ || dataSet_ == nullptr || !dataSet_->Active()) return false;
    return fieldKind_ != TFieldKind::fkData || dataSet_->CanModify();
}

bool TField::IsIndexField() const {
    // Only data fields can be index fields. Other kinds answer false without asking the dataset.
    return dataSet_ != nullptr && fieldKind_ == TFieldKind::fkData &&
           dataSet_->GetIsIndexField(const_cast<TField*>(this));
}

bool TField::GetData(void* buffer) const {
    if (dataSet_ == nullptr) {
        DatabaseError(FormatMessage("Campo \"%s\" não possui dataset", DisplayName()));
    }
    // While OnValidate runs, reads return the candidate value passed to Validate instead of the
    // record's stored value. A null candidate reads as "no value".
    if (inValidate_) {
        if (validating_ == nullptr) return false;
        // With a null buffer only the presence result matters, which is how IsNull asks.
        if (buffer != nullptr)
            std::memcpy(buffer, validating_, static_cast<std::size_t>(DataSize()));
        return true;
    }
    return dataSet_->GetFieldData(const_cast<TField*>(this), buffer);
}

bool TField::GetData(void* buffer, int bufferSize) const {
    const int size = DataSize();
    // A buffer of exactly DataSize bytes, or no buffer at all, takes the plain path. Other sizes
    // go to the dataset's sized read when one is available and no validation is running.
    if (buffer == nullptr || bufferSize == size) return GetData(buffer);
    if (dataSet_ != nullptr && !inValidate_) {
        return dataSet_->GetFieldData(const_cast<TField*>(this), buffer, bufferSize);
    }
    // The value being validated, or no dataset (which GetData reports): the field's own bytes.
    std::vector<std::uint8_t> value(static_cast<std::size_t>(size), 0);
    const bool present = GetData(value.data());
    // Zero-filling first means a larger buffer ends in zeros, while a smaller one gets only the
    // first bufferSize bytes. For example, a 4-byte value read into a 6-byte buffer leaves the
    // last 2 bytes as 0.
    std::memset(buffer, 0, static_cast<std::size_t>(bufferSize));
    std::memcpy(buffer, value.data(), static_cast<std::size_t>(std::min(size, bufferSize)));
    return present;
}

void TField::SetData(const void* buffer) {
    if (dataSet_ == nullptr) {
        DatabaseError(FormatMessage("Campo \"%s\" não possui dataset", DisplayName()));
    }
    dataSet_->SetFieldData(this, buffer);
}

void TField::Validate(const void* buffer) {
    if (!OnValidate) return;
    // validating_ points at the caller's buffer only while the handler runs. It is reset on both
    // the normal and the exception path, so later reads go back to the dataset.
    validating_ = buffer;
    inValidate_ = true;
    try {
        OnValidate(*this);
    } catch (...) {
        inValidate_ = false;
        validating_ = nullptr;
        throw;
    }
    inValidate_ = false;
    validating_ = nullptr;
}

void TField::Change() {
    if (OnChange) OnChange(*this);
}

void TField::FocusControl() {
    if (dataSet_ == nullptr) return;
    TField* self = this;
    // The event carries the address of a local pointer, which is valid only for the duration of
    // this DataEvent call.
    dataSet_->DataEvent(TDataEvent::deFocusControl, reinterpret_cast<std::intptr_t>(&self));
}

bool TField::IsNull() const {
    return !GetData(nullptr);
}

void TField::Clear() {
    // A null buffer is what marks the field as having no value.
    SetData(nullptr);
}

Variant TField::AsVariant() const {
    // Null is checked here, so the type-specific GetAsVariantValue only ever sees a field that
    // holds a value.
    if (IsNull()) return Variant::Null();
    return GetAsVariantValue();
}

void TField::SetAsVariant(const Variant& value) {
    // Both a null and an empty Variant clear the field instead of being converted.
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
    } else {
        SetVarValue(value);
    }
}

Variant TField::OldValue() const {
    return dataSet_ != nullptr
               ? dataSet_->GetStateFieldValue(TDataSetState::dsOldValue, const_cast<TField*>(this))
               : Variant::Null();
}

Variant TField::NewValue() const {
    return dataSet_ != nullptr
               ? dataSet_->GetStateFieldValue(TDataSetState::dsNewValue, const_cast<TField*>(this))
               : Variant::Null();
}

void TField::SetNewValue(const Variant& value) {
    if (dataSet_ != nullptr) dataSet_->SetStateFieldValue(TDataSetState::dsNewValue, this, value);
}

std::string TField::Text() const {
    std::string text;
    // When an OnGetText handler is set, it fills the text, which starts empty. Text passes false
    // and DisplayText passes true as the display flag.
    if (OnGetText) {
        OnGetText(const_cast<TField&>(*this), text, false);
    } else {
        text = GetText(false);
    }
    return text;
}

void TField::SetText(std::string_view text) {
    // When an OnSetText handler is set, it takes the place of the normal string conversion
    // entirely.
    if (OnSetText) {
        OnSetText(*this, text);
    } else {
        SetAsString(text);
    }
}

std::string TField::DisplayText() const {
    std::string text;
    if (OnGetText) {
        OnGetText(const_cast<TField&>(*this), text, true);
    } else {
        text = GetText(true);
    }
    return text;
}

std::string TField::GetText(bool) const {
    return IsNull() ? std::string() : GetAsString();
}

void TField::AccessError(std::string_view typeName) const {
    DatabaseError(FormatMessage(messages::kFieldAccessError, DisplayName(), typeName));
}

std::string TField::GetAsString() const {
    // The base conversions each raise a field access error that names the requested type. Field
    // classes override only the conversions they support.
    AccessError("String");
}
void TField::SetAsStringValue(std::string_view) {
    AccessError("String");
}
std::int32_t TField::GetAsInteger() const {
    AccessError("Integer");
}
void TField::SetAsIntegerValue(std::int32_t) {
    AccessError("Integer");
}
std::int64_t TField::GetAsLargeInt() const {
    AccessError("LargeInt");
}
void TField::SetAsLargeIntValue(std::int64_t) {
    AccessError("LargeInt");
}
double TField::GetAsFloat() const {
    AccessError("Float");
}
void TField::SetAsFloatValue(double) {
    AccessError("Float");
}
Currency TField::GetAsCurrency() const {
    // The base currency conversion goes through GetAsFloat, so any field that can read as a float
    // can also read as currency.
    return Variant(GetAsFloat()).AsCurrency();
}
void TField::SetAsCurrencyValue(Currency value) {
    SetAsFloatValue(CurrencyToDouble(value));
}
bool TField::GetAsBoolean() const {
    AccessError("Boolean");
}
void TField::SetAsBooleanValue(bool) {
    AccessError("Boolean");
}
TDateTime TField::GetAsDateTime() const {
    AccessError("DateTime");
}
void TField::SetAsDateTimeValue(TDateTime) {
    AccessError("DateTime");
}
Variant TField::GetAsVariantValue() const {
    AccessError("Variant");
}
void TField::SetVarValue(const Variant&) {
    AccessError("Variant");
}

template <typename T>
bool TField::ReadNative(T& value) const {
    // The bytes are read into a zeroed scratch array and copied into value only on success. On a
    // null field, value keeps what the caller set, which is how the callers return 0 for null.
    std::array<std::uint8_t, sizeof(T)> bytes{};
    if (!GetData(bytes.data())) return false;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return true;
}

template <typename T>
void TField::WriteNative(const T& value) {
    std::array<std::uint8_t, sizeof(T)> bytes{};
    std::memcpy(bytes.data(), &value, sizeof(T));
    SetData(bytes.data());
}

// --- TStringField ----------------------------------------------------------------------------

TStringField::TStringField(TComponent* owner) : TField(owner) {
    SetDataType(TFieldType::ftString);
    // A new string field starts with room for 20 characters.
    SetSize(20);
}

std::string TStringField::GetAsString() const {
    // A field bound to a wider column reads the whole stored text.
    int size = DataSize();
    // When the dataset reports a wider stored value than DataSize, the read uses that width
    // instead.
    if (DataSet() != nullptr)
        size = std::max(size, DataSet()->GetFieldDataSize(const_cast<TStringField*>(this)));
    // The extra zero byte makes the string_view stop at the first zero even when the stored text
    // fills the whole width.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size) + 1, 0);
    if (!GetData(buffer.data(), size)) return {};
    std::string_view bytes(reinterpret_cast<const char*>(buffer.data()));
    // With a wider dataset value the final byte of that width is left out; otherwise the field's
    // Size is the limit. For example, a dataset width of 41 against a DataSize of 21 allows up to
    // 40 characters.
    const std::size_t limit =
        size > DataSize() ? static_cast<std::size_t>(size - 1) : static_cast<std::size_t>(Size());
    if (bytes.size() > limit) bytes = bytes.substr(0, limit);
    // Fixed-width fields drop their trailing space padding. Variable-width fields keep trailing
    // spaces.
    if (fixedChar_) {
        while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
    }
    // The stored text is in Windows-1252 and is returned as UTF-8.
    return Cp1252ToUtf8(bytes);
}

void TStringField::SetAsStringValue(std::string_view value) {
    // The text is truncated after conversion to Windows-1252, where each character is one byte, so
    // a cut never splits a character. For example, with Size 5, "Olá mundo" is stored as "Olá m".
    std::string bytes = Utf8ToCp1252(value);
    if (bytes.size() > static_cast<std::size_t>(Size()))
        bytes.resize(static_cast<std::size_t>(Size()));
    // The zero-filled DataSize buffer ends the text, and any leftover bytes stay zero.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(DataSize()), 0);
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    SetData(buffer.data());
}

std::int32_t TStringField::GetAsInteger() const {
    return StrToInt(GetAsString());
}

void TStringField::SetAsIntegerValue(std::int32_t value) {
    SetAsStringValue(std::to_string(value));
}

std::int64_t TStringField::GetAsLargeInt() const {
    return StrToInt64(GetAsString());
}

double TStringField::GetAsFloat() const {
    const std::string text = GetAsString();
    double value = 0;
    if (!TryStrToFloat(text, value, Formats())) RaiseConvert(messages::kNotFloat, text);
    return value;
}

void TStringField::SetAsFloatValue(double value) {
    SetAsStringValue(FloatToStr(value, Formats()));
}

bool TStringField::GetAsBoolean() const {
    const std::string text = GetAsString();
    // Only a first letter of T, t, Y or y reads as true. "1", "S" and empty text all read as
    // false.
    return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

void TStringField::SetAsBooleanValue(bool value) {
    // Booleans are written as the single letters "T" and "F", which the reader above reads back as
    // true and false.
    SetAsStringValue(value ? "T" : "F");
}

TDateTime TStringField::GetAsDateTime() const {
    const std::string text = GetAsString();
    TDateTime value = 0;
    if (!TryStrToDateTime(text, value, Formats())) RaiseConvert(messages::kNotDateTime, text);
    return value;
}

void TStringField::SetAsDateTimeValue(TDateTime value) {
    SetAsStringValue(DateTimeToStr(value, Formats()));
}

Variant TStringField::GetAsVariantValue() const {
    return Variant(GetAsString());
}

void TStringField::SetVarValue(const Variant& value) {
    SetAsStringValue(value.AsString());
}

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
    SetDataType(TFieldType::ftGuid);
    // A GUID field starts with room for 38 characters.
    SetSize(38);
}

// --- whole numbers ---------------------------------------------------------------------------

TIntegerField::TIntegerField(TComponent* owner) : TNumericField(owner) {
    SetDataType(TFieldType::ftInteger);
}

int TIntegerField::DataSize() const {
    return NativeDataSize(DataType(), Size());
}

bool TIntegerField::ReadWhole(std::int64_t& value) const {
    // The width read depends on DataType. ftWord is read as unsigned and ftLargeint as 64-bit,
    // while every other type, including ftInteger and ftAutoInc, is read as a signed 32-bit value.
    // The method returns false for a null field.
    switch (DataType()) {
        case TFieldType::ftSmallint: {
            std::int16_t v = 0;
            if (!ReadNative(v)) return false;
            value = v;
            return true;
        }
        case TFieldType::ftWord: {
            std::uint16_t v = 0;
            if (!ReadNative(v)) return false;
            value = v;
            return true;
        }
        case TFieldType::ftLargeint:
            return ReadNative(value);
        default: {
            std::int32_t v = 0;
            if (!ReadNative(v)) return false;
            value = v;
            return true;
        }
    }
}

void TIntegerField::CheckRange(std::int64_t value) const {
    // Both ends of the range are allowed, so for a word field 0 and 65535 pass and 65536 raises.
    if (value < minValue_ || value > maxValue_) {
        DatabaseError(
            RangeErrorMessage(std::to_string(value), DisplayName(), minValue_, maxValue_));
    }
}

void TIntegerField::WriteWhole(std::int64_t value) {
    // The range is checked before the narrowing casts below. With the smallint and word bounds set
    // by those constructors, an out-of-range number raises an error instead of wrapping.
    CheckRange(value);
    switch (DataType()) {
        case TFieldType::ftSmallint:
            WriteNative(static_cast<std::int16_t>(value));
            break;
        case TFieldType::ftWord:
            WriteNative(static_cast<std::uint16_t>(value));
            break;
        case TFieldType::ftLargeint:
            WriteNative(value);
            break;
        default:
            WriteNative(static_cast<std::int32_t>(value));
            break;
    }
}

std::string TIntegerField::GetAsString() const {
    std::int64_t value = 0;
    return ReadWhole(value) ? std::to_string(value) : std::string();
}

void TIntegerField::SetAsStringValue(std::string_view value) {
    // Empty text clears the field instead of failing to parse.
    if (value.empty()) {
        Clear();
        return;
    }
    std::int64_t number = 0;
    // Text is parsed as 64-bit and then goes through the same range check as every other write.
    if (!TryStrToInt64(value, number)) {
        DatabaseError(FormatMessage(messages::kNotInteger, value));
    }
    WriteWhole(number);
}

std::int32_t TIntegerField::GetAsInteger() const {
    std::int64_t value = 0;
    // A null field reads as 0 here and in GetAsLargeInt, and so also in GetAsFloat and
    // GetAsCurrency.
    if (!ReadWhole(value)) return 0;
    return Variant(value).AsInteger();
}

void TIntegerField::SetAsIntegerValue(std::int32_t value) {
    WriteWhole(value);
}

std::int64_t TIntegerField::GetAsLargeInt() const {
    std::int64_t value = 0;
    return ReadWhole(value) ? value : 0;
}

void TIntegerField::SetAsLargeIntValue(std::int64_t value) {
    WriteWhole(value);
}

double TIntegerField::GetAsFloat() const {
    return static_cast<double>(GetAsLargeInt());
}

void TIntegerField::SetAsFloatValue(double value) {
    // A float is turned into a whole number through Variant::AsInt64 before the range check.
    WriteWhole(Variant(value).AsInt64());
}

Currency TIntegerField::GetAsCurrency() const {
    return Variant(GetAsLargeInt()).AsCurrency();
}

Variant TIntegerField::GetAsVariantValue() const {
    const std::int64_t value = GetAsLargeInt();
    // Smallint and word values become Variants of their own width. Every other type becomes a
    // 32-bit Variant, and TLargeintField overrides this to keep 64 bits.
    switch (DataType()) {
        case TFieldType::ftSmallint:
            return Variant(static_cast<std::int16_t>(value));
        case TFieldType::ftWord:
            return Variant(static_cast<std::uint16_t>(value));
        default:
            return Variant(static_cast<std::int32_t>(value));
    }
}

void TIntegerField::SetVarValue(const Variant& value) {
    WriteWhole(value.AsInt64());
}

std::string TIntegerField::GetText(bool displayText) const {
    std::int64_t value = 0;
    if (!ReadWhole(value)) return {};
    const std::string& format =
        displayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
    // Without a format the number is written as plain digits with no grouping. With DisplayFormat
    // "#,##0", the value 1234 shows as "1.234" under pt-BR separators.
    if (format.empty()) return std::to_string(value);
    return FormatFloat(format, static_cast<double>(value), Formats());
}

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(TFieldType::ftSmallint);
    // Smallint and word fields set their bounds here, and CheckRange enforces them on every write.
    minValue_ = INT16_MIN;
    maxValue_ = INT16_MAX;
}

TWordField::TWordField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(TFieldType::ftWord);
    minValue_ = 0;
    maxValue_ = UINT16_MAX;
}

TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(TFieldType::ftAutoInc);
}

TLargeintField::TLargeintField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(TFieldType::ftLargeint);
    minValue_ = INT64_MIN;
    maxValue_ = INT64_MAX;
}

std::int32_t TLargeintField::GetAsInteger() const {
    // The 64-bit value is narrowed to 32 bits through Variant::AsInteger.
    return Variant(GetAsLargeInt()).AsInteger();
}

Variant TLargeintField::GetAsVariantValue() const {
    return Variant(GetAsLargeInt());
}

// --- TFloatField -----------------------------------------------------------------------------

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) {
    SetDataType(TFieldType::ftFloat);
}

double TFloatField::GetAsFloat() const {
    double value = 0;
    // A null float field reads as 0.0, and also as 0 through GetAsInteger and as zero through
    // GetAsCurrency.
    return ReadNative(value) ? value : 0.0;
}

void TFloatField::SetAsFloatValue(double value) {
    WriteNative(value);
}

std::string TFloatField::GetAsString() const {
    double value = 0;
    // The text uses FloatToStr with pt-BR settings, so a comma is the decimal separator.
    return ReadNative(value) ? FloatToStr(value, Formats()) : std::string();
}

void TFloatField::SetAsStringValue(std::string_view value) {
    if (value.empty()) {
        Clear();
        return;
    }
    double number = 0;
    if (!TryStrToFloat(value, number, Formats())) {
        DatabaseError(FormatMessage(messages::kNotFloat, value));
    }
    WriteNative(number);
}

std::int32_t TFloatField::GetAsInteger() const {
    return Variant(GetAsFloat()).AsInteger();
}

void TFloatField::SetAsIntegerValue(std::int32_t value) {
    WriteNative(static_cast<double>(value));
}

platform::Currency TFloatField::GetAsCurrency() const {
    return Variant(GetAsFloat()).AsCurrency();
}

void TFloatField::SetAsCurrencyValue(platform::Currency value) {
    WriteNative(CurrencyToDouble(value));
}

Variant TFloatField::GetAsVariantValue() const {
    return Variant(GetAsFloat());
}

void TFloatField::SetVarValue(const Variant& value) {
    WriteNative(value.AsDouble());
}

std::string TFloatField::GetText(bool displayText) const {
    double value = 0;
    if (!ReadNative(value)) return {};
    const std::string& format =
        displayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
    // An explicit format takes priority over currency styling.
    if (!format.empty()) return FormatFloat(format, value, Formats());
    if (currency_) {
        // Currency fields show the symbol only in display text. Edit text is a plain fixed-decimal
        // number, so 1234.5 with two currency decimals edits as "1234,50", without grouping or
        // symbol.
        if (displayText) return CurrencyText(value, Formats());
        return FormatFloat("0." + std::string(Formats().CurrencyDecimals, '0'), value, Formats());
    }
    return FloatToStr(value, Formats());
}

TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
    SetDataType(TFieldType::ftCurrency);
    // A currency field is a float field with currency styling switched on, and it stores a double
    // like any float field.
    SetCurrency(true);
}

// --- TBCDField -------------------------------------------------------------------------------

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner) {
    SetDataType(TFieldType::ftBCD);
    // Size is passed to CurrToBCD as its second numeric argument, next to precision_, and starts
    // at 4.
    SetSize(4);
}

platform::Currency TBCDField::GetAsCurrency() const {
    TBcd bcd;
    // A null BCD field reads as a default Currency value.
    if (!ReadNative(bcd)) return {};
    platform::Currency value;
    // A stored BCD that cannot be turned into Currency raises an error that names the field.
    if (!BCDToCurr(bcd, value)) {
        DatabaseError(FormatMessage(messages::kNotFloat, "BCD") + " (" + DisplayName() + ")");
    }
    return value;
}

void TBCDField::SetAsCurrencyValue(platform::Currency value) {
    TBcd bcd;
    // The value must fit precision_ and Size, or it is refused with an error showing the amount in
    // pt-BR currency text.
    if (!CurrToBCD(value, bcd, precision_, Size())) {
        DatabaseError(CurrToStr(value, Formats()) + " não é um valor válido para o campo \"" +
                      DisplayName() + "\"");
    }
    WriteNative(bcd);
}

std::string TBCDField::GetAsString() const {
    // All other reads and writes of this field go through Currency, so its text has the currency's
    // fixed decimals.
    return IsNull() ? std::string() : CurrToStr(GetAsCurrency(), Formats());
}

void TBCDField::SetAsStringValue(std::string_view value) {
    if (value.empty()) {
        Clear();
        return;
    }
    platform::Currency number;
    if (!TryStrToCurr(value, number, Formats())) {
        DatabaseError(FormatMessage(messages::kNotFloat, value));
    }
    // Parsed text goes through SetAsCurrencyValue, so it meets the same precision check as a
    // direct currency write.
    SetAsCurrencyValue(number);
}

std::int32_t TBCDField::GetAsInteger() const {
    return Variant(GetAsCurrency()).AsInteger();
}

void TBCDField::SetAsIntegerValue(std::int32_t value) {
    SetAsCurrencyValue(Variant(value).AsCurrency());
}

double TBCDField::GetAsFloat() const {
    return CurrencyToDouble(GetAsCurrency());
}

void TBCDField::SetAsFloatValue(double value) {
    SetAsCurrencyValue(Variant(value).AsCurrency());
}

Variant TBCDField::GetAsVariantValue() const {
    return Variant(GetAsCurrency());
}

void TBCDField::SetVarValue(const Variant& value) {
    SetAsCurrencyValue(value.AsCurrency());
}

std::string TBCDField::GetText(bool displayText) const {
    if (IsNull()) return {};
    const platform::Currency value = GetAsCurrency();
    const std::string& format =
        displayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
    // Explicit formats here use FormatCurr, not FormatFloat, so the value stays in Currency while
    // it is formatted.
    if (!format.empty()) return FormatCurr(format, value, Formats());
    // Currency styling applies only to display text. Edit text and non-currency fields use plain
    // CurrToStr.
    if (currency_ && displayText) return CurrencyText(CurrencyToDouble(value), Formats());
    return CurrToStr(value, Formats());
}

// --- TBooleanField ---------------------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* owner)
    : TField(owner), trueText_(messages::kTextTrue), falseText_(messages::kTextFalse) {
    SetDataType(TFieldType::ftBoolean);
}

void TBooleanField::SetDisplayValues(const std::string& values) {
    displayValues_ = values;
    // An empty setting restores the default true and false texts from the messages.
    if (values.empty()) {
        trueText_ = messages::kTextTrue;
        falseText_ = messages::kTextFalse;
        return;
    }
    // Text before the first ';' is the true text and the rest is the false text. For example,
    // "Sim;Não" gives "Sim" and "Não", while "Sim" alone leaves the false text empty.
    const std::size_t separator = values.find(';');
    trueText_ = values.substr(0, separator);
    falseText_ = separator == std::string::npos ? std::string() : values.substr(separator + 1);
}

bool TBooleanField::GetAsBoolean() const {
    std::int16_t value = 0;
    // The value is stored as a 16-bit integer, and any nonzero value reads as true. A null field
    // reads as false.
    return ReadNative(value) && value != 0;
}

void TBooleanField::SetAsBooleanValue(bool value) {
    WriteNative(static_cast<std::int16_t>(value ? 1 : 0));
}

std::string TBooleanField::GetAsString() const {
    std::int16_t value = 0;
    if (!ReadNative(value)) return {};
    // A null field gives empty text, which is different from the false text.
    return value != 0 ? trueText_ : falseText_;
}

void TBooleanField::SetAsStringValue(std::string_view value) {
    if (value.empty()) {
        Clear();
        return;
    }
    // Input matches a text when it is a non-empty, case-insensitive prefix of it. An empty true or
    // false text can never match.
    const auto startsText = [&](const std::string& candidate) {
        return !candidate.empty() && value.size() <= candidate.size() &&
               SameText(std::string_view(candidate).substr(0, value.size()), value);
    };
    // The false text is tried first, so input that is a prefix of both texts means false. For
    // example, with "Sim;Sair", "s" gives false.
    if (startsText(falseText_)) {
        SetAsBooleanValue(false);
    } else if (startsText(trueText_)) {
        SetAsBooleanValue(true);
    } else {
        DatabaseError(FormatMessage(messages::kNotBoolean, value));
    }
}

Variant TBooleanField::GetAsVariantValue() const {
    return Variant(GetAsBoolean());
}

void TBooleanField::SetVarValue(const Variant& value) {
    SetAsBooleanValue(value.AsBoolean());
}

std::string TBooleanField::GetText(bool) const {
    // Display and edit text are the same true or false text, with no format applied.
    return GetAsString();
}

int TBooleanField::DefaultDisplayWidth() const {
    // The default width is the longer of the two texts in bytes, so "Verdadeiro;Falso" gives 10.
    return static_cast<int>(std::max(trueText_.size(), falseText_.size()));
}

// --- date and time ---------------------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* owner) : TField(owner) {
    SetDataType(TFieldType::ftDateTime);
}

int TDateTimeField::DataSize() const {
    return NativeDataSize(DataType(), Size());
}

TDateTime TDateTimeField::GetAsDateTime() const {
    // The storage depends on DataType. ftDate stores a 32-bit day number, ftTime stores 32-bit
    // milliseconds since midnight, and other types store a double count of milliseconds. A null
    // field reads as 0.
    switch (DataType()) {
        case TFieldType::ftDate: {
            std::int32_t day = 0;
            if (!ReadNative(day)) return 0;
            return TimeStampToDateTime(TTimeStamp{day, 0});
        }
        case TFieldType::ftTime: {
            std::int32_t msecs = 0;
            if (!ReadNative(msecs)) return 0;
            // A time-only value is paired with DateDelta as its date, so that the conversion adds
            // no extra days.
            return TimeStampToDateTime(TTimeStamp{DateDelta, msecs});
        }
        default: {
            double msecs = 0;
            if (!ReadNative(msecs)) return 0;
            return TimeStampToDateTime(MSecsToTimeStamp(msecs));
        }
    }
}

void TDateTimeField::SetAsDateTimeValue(TDateTime value) {
    // The value is split into day and time parts once, and only the part that the type stores is
    // written. A date field drops the time of day and a time field drops the date.
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    switch (DataType()) {
        case TFieldType::ftDate:
            WriteNative(stamp.Date);
            break;
        case TFieldType::ftTime:
            WriteNative(stamp.Time);
            break;
        default:
            WriteNative(TimeStampToMSecs(stamp));
            break;
    }
}

std::string TDateTimeField::GetAsString() const {
    return GetText(false);
}

void TDateTimeField::SetAsStringValue(std::string_view value) {
    if (value.empty()) {
        Clear();
        return;
    }
    TDateTime parsed = 0;
    bool ok = false;
    // A date-only or time-only field says which of the two it wanted.
    std::string_view refused = messages::kNotDateTime;
    switch (DataType()) {
        case TFieldType::ftDate:
            ok = TryStrToDate(value, parsed, Formats());
            refused = messages::kNotDate;
            break;
        case TFieldType::ftTime:
            ok = TryStrToTime(value, parsed, Formats());
            refused = messages::kNotTime;
            break;
        default:
            ok = TryStrToDateTime(value, parsed, Formats());
            break;
    }
    if (!ok) RaiseConvert(refused, value);
    SetAsDateTimeValue(parsed);
}

double TDateTimeField::GetAsFloat() const {
    return GetAsDateTime();
}

void TDateTimeField::SetAsFloatValue(double value) {
    // A float is taken directly as a TDateTime, so it passes through the same time-stamp split as
    // any date value.
    SetAsDateTimeValue(value);
}

Variant TDateTimeField::GetAsVariantValue() const {
    return Variant::FromDate(GetAsDateTime());
}

void TDateTimeField::SetVarValue(const Variant& value) {
    SetAsDateTimeValue(value.AsDateTime());
}

std::string TDateTimeField::GetText(bool displayText) const {
    if (IsNull()) return {};
    const TDateTime value = GetAsDateTime();
    // DisplayFormat applies only to display text. Edit text always uses the type's standard pt-BR
    // form.
    if (displayText && !displayFormat_.empty()) {
        return FormatDateTime(displayFormat_, value, Formats());
    }
    switch (DataType()) {
        case TFieldType::ftDate:
            return DateToStr(value, Formats());
        case TFieldType::ftTime:
            return TimeToStr(value, Formats());
        default:
            return DateTimeToStr(value, Formats());
    }
}

TDateField::TDateField(TComponent* owner) : TDateTimeField(owner) {
    SetDataType(TFieldType::ftDate);
}

TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner) {
    SetDataType(TFieldType::ftTime);
}

// --- bytes -----------------------------------------------------------------------------------

std::string TBinaryField::GetAsString() const {
    // The full DataSize bytes are returned as they are stored, including zeros, and not cut at the
    // first zero.
    std::string bytes(static_cast<std::size_t>(DataSize()), '\0');
    if (!GetData(bytes.data())) return {};
    return bytes;
}

void TBinaryField::SetAsStringValue(std::string_view value) {
    std::string bytes(static_cast<std::size_t>(DataSize()), '\0');
    // Longer input is cut to DataSize bytes and shorter input is padded with zeros.
    std::memcpy(bytes.data(), value.data(), std::min(value.size(), bytes.size()));
    SetData(bytes.data());
}

Variant TBinaryField::GetAsVariantValue() const {
    return Variant(GetAsString());
}

void TBinaryField::SetVarValue(const Variant& value) {
    SetAsStringValue(value.AsString());
}

std::string TBinaryField::GetText(bool) const {
    // Display and edit text are fixed placeholders and never show the bytes themselves.
    return DataType() == TFieldType::ftVarBytes ? "(VarBytes)" : "(Bytes)";
}

TBytesField::TBytesField(TComponent* owner) : TBinaryField(owner) {
    SetDataType(TFieldType::ftBytes);
    // Both byte-field kinds start with 16 bytes of room.
    SetSize(16);
}

TVarBytesField::TVarBytesField(TComponent* owner) : TBinaryField(owner) {
    SetDataType(TFieldType::ftVarBytes);
    SetSize(16);
}

// --- BLOBs -----------------------------------------------------------------------------------

TBlobField::TBlobField(TComponent* owner) : TField(owner) {
    SetDataType(TFieldType::ftBlob);
}

std::string TBlobField::BlobBytes() const {
    if (DataSet() == nullptr) return {};
    std::vector<std::uint8_t> data;
    // The BLOB is read through the dataset by field number. An empty or unavailable BLOB gives
    // empty text, and so does a field without a dataset.
    const int size = DataSet()->GetBlobFieldData(FieldNo(), data);
    if (size <= 0) return {};
    return std::string(reinterpret_cast<const char*>(data.data()), static_cast<std::size_t>(size));
}

void TBlobField::SetBlobBytes(std::string_view bytes) {
    if (DataSet() == nullptr) {
        DatabaseError(FormatMessage("Campo \"%s\" não possui dataset", DisplayName()));
    }
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmWrite);
    if (!stream) AccessError("Blob");
    // Setting the stream size to 0 before writing replaces the old contents instead of writing
    // over their start.
    stream->SetSize(0);
    stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // modified_ is set only after the write finished without an exception.
    modified_ = true;
}

std::string TBlobField::GetAsString() const {
    return BlobBytes();
}

void TBlobField::SetAsStringValue(std::string_view value) {
    SetBlobBytes(value);
}

Variant TBlobField::GetAsVariantValue() const {
    return Variant(GetAsString());
}

void TBlobField::SetVarValue(const Variant& value) {
    SetAsStringValue(value.AsString());
}

std::string TBlobField::GetText(bool) const {
    // A null BLOB shows "(Blob)" and one holding data shows "(BLOB)", so the letter case tells the
    // two apart.
    return IsNull() ? "(Blob)" : "(BLOB)";
}

TMemoField::TMemoField(TComponent* owner) : TBlobField(owner) {
    SetDataType(TFieldType::ftMemo);
}

std::string TMemoField::GetAsString() const {
    // Memo text is stored in Windows-1252 and given to callers as UTF-8, with the reverse
    // conversion on write.
    return Cp1252ToUtf8(BlobBytes());
}

void TMemoField::SetAsStringValue(std::string_view value) {
    SetBlobBytes(Utf8ToCp1252(value));
}

std::string TMemoField::GetText(bool) const {
    return IsNull() ? "(Memo)" : "(MEMO)";
}

TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner) {
    SetDataType(TFieldType::ftGraphic);
}

TField* CreateFieldOfType(TFieldType type, TComponent* owner) {
    using enum TFieldType;
    // Several stored types share one class. ftFixedChar becomes a plain string field, ftFmtMemo a
    // memo, and the OLE and typed binary types a generic BLOB. Any type not listed gives nullptr.
    switch (type) {
        case ftString:
        case ftFixedChar:
            return new TStringField(owner);
        case ftGuid:
            return new TGuidField(owner);
        case ftSmallint:
            return new TSmallintField(owner);
        case ftInteger:
            return new TIntegerField(owner);
        case ftWord:
            return new TWordField(owner);
        case ftAutoInc:
            return new TAutoIncField(owner);
        case ftLargeint:
            return new TLargeintField(owner);
        case ftBoolean:
            return new TBooleanField(owner);
        case ftFloat:
            return new TFloatField(owner);
        case ftCurrency:
            return new TCurrencyField(owner);
        case ftBCD:
            return new TBCDField(owner);
        case ftDate:
            return new TDateField(owner);
        case ftTime:
            return new TTimeField(owner);
        case ftDateTime:
            return new TDateTimeField(owner);
        case ftBytes:
            return new TBytesField(owner);
        case ftVarBytes:
            return new TVarBytesField(owner);
        case ftMemo:
        case ftFmtMemo:
            return new TMemoField(owner);
        case ftGraphic:
            return new TGraphicField(owner);
        case ftBlob:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
            return new TBlobField(owner);
        default:
            return nullptr;
    }
}

// --- TFields ---------------------------------------------------------------------------------

TField* TFields::operator[](int index) const {
    // An index outside 0..Count()-1 raises a field index error tied to the dataset instead of
    // reading past the list.
    if (index < 0 || index >= Count()) {
        DatabaseError(std::string(messages::kFieldIndexError), dataSet_);
    }
    return fields_[static_cast<std::size_t>(index)];
}

TField* TFields::FindField(std::string_view name) const {
    // Once the name table is in use it answers the lookup. The second lambda orders matches by
    // their position in the list. Short lists are searched in order, and the first
    // case-insensitive match wins.
    if (names_.Kept()) {
        return names_.Find(
            name, [name](const TField& field) { return SameText(field.FieldName(), name); },
            [this](const TField& a, const TField& b) { return IndexOf(&a) < IndexOf(&b); });
    }
    for (TField* field : fields_) {
        if (SameText(field->FieldName(), name)) return field;
    }
    return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const {
    TField* field = FindField(name);
    // Unlike FindField, a missing name raises an error here instead of returning nullptr.
    if (field == nullptr) DatabaseError(FormatMessage(messages::kFieldNotFound, name), dataSet_);
    return field;
}

TField* TFields::FieldByNumber(int fieldNo) const {
    // Field numbers are searched in list order without an index, and the first match or nullptr is
    // returned.
    for (TField* field : fields_) {
        if (field->FieldNo() == fieldNo) return field;
    }
    return nullptr;
}

int TFields::IndexOf(const TField* field) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i] == field) return static_cast<int>(i);
    }
    return -1;
}

void TFields::Add(TField* field) {
    // Room first, so that the name's entry is never left alone (grown by doubling: a reserve
    // of one more each time would copy the list at every add).
    if (fields_.size() == fields_.capacity()) {
        fields_.reserve(std::max<std::size_t>(8, 2 * fields_.size()));
    }
    names_.Add(field, field->FieldName());
    fields_.push_back(field);
    // The name table is built from the whole list once the count first exceeds kShortList. Until
    // then, lookups scan the list.
    if (!names_.Kept() && fields_.size() > TNameTable<TField>::kShortList) {
        names_.Start(fields_, [](const TField& each) { return std::string_view(each.FieldName()); });
    }
}

void TFields::Remove(TField* field) {
    const int index = IndexOf(field);
    // Removing a field that is not in the list does nothing.
    if (index < 0) return;
    fields_.erase(fields_.begin() + index);
    names_.Remove(field, field->FieldName());
}

void TFields::Rename(TField* field, std::string_view newName) {
    // Only a table that is in use and holds this field needs the new key. Short lists read names
    // from the fields directly.
    if (names_.Kept() && IndexOf(field) >= 0) names_.Rename(field, field->FieldName(), newName);
}

}  // namespace platform::data
