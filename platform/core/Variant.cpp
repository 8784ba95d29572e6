// Variant values and their conversions (see Variant.h).
#include "platform/core/Variant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/core/FormatSettings.h"
#include "platform/core/StringList.h"

namespace platform {

namespace {

constexpr const char* kTrueText = "True";
constexpr const char* kFalseText = "False";
// A single shows this many significant digits as text.
constexpr int kSingleDigits = 7;

// Booleans are left out on purpose; VarCompareValue adds them back where they should compare as
// whole numbers.
bool IsWholeKind(TVarType kind) {
    switch (kind) {
        case varSmallint:
        case varInteger:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
            return true;
        default:
            return false;
    }
}

// Round half to even of a finite double; false when the result is outside [low, high].
bool RoundToWhole(double value, std::int64_t low, std::int64_t high, std::int64_t& result) {
    if (!std::isfinite(value)) return false;
    const double rounded = std::nearbyint(value);  // the default mode rounds half to even
    // 2^63 is the first double above INT64_MAX; compare in doubles before converting.
    if (rounded < -9'223'372'036'854'775'808.0 || rounded >= 9'223'372'036'854'775'808.0) {
        return false;
    }
    // The value is now known to fit int64, so the cast is defined. Example: 2.5 rounds to 2, 3.5
    // to 4 and -2.5 to -2 before the range check.
    const auto whole = static_cast<std::int64_t>(rounded);
    if (whole < low || whole > high) return false;
    result = whole;
    return true;
}

// Currency units to a whole number, half to even.
std::int64_t CurrencyToWhole(Currency value) {
    const std::int64_t raw = value.Raw();
    // C++ division truncates, so remainder has raw's sign. With half a unit, twice equals ±Scale
    // and the tie goes to the even quotient: 2.5 gives 2, 3.5 gives 4, -3.5 gives -4.
    std::int64_t quotient = raw / Currency::Scale;
    const std::int64_t remainder = raw % Currency::Scale;
    const std::int64_t twice = remainder * 2;
    if (twice > Currency::Scale || (twice == Currency::Scale && (quotient % 2) != 0)) {
        ++quotient;
    } else if (twice < -Currency::Scale || (twice == -Currency::Scale && (quotient % 2) != 0)) {
        --quotient;
    }
    return quotient;
}

std::string SingleToText(double value) {
    // Infinities and NaN skip the round trip and go straight to FloatToStr.
    if (!std::isfinite(value)) return FloatToStr(value, PtBrFormatSettings());
    char buffer[64];
    // Seven significant digits drop the float noise that widening adds: 0.1f held as a double
    // reads as 0.100000001490116…, prints as "0.1", and parses back to 0.1 before FloatToStr
    // formats it.
    const auto done = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::general, kSingleDigits);
    double shortened = value;
    std::from_chars(buffer, done.ptr, shortened);
    return FloatToStr(shortened, PtBrFormatSettings());
}

}  // namespace

std::string VarTypeAsText(TVarType kind) {
    switch (kind) {
        case varEmpty:
            return "Empty";
        case varNull:
            return "Null";
        case varSmallint:
            return "Smallint";
        case varInteger:
            return "Integer";
        case varSingle:
            return "Single";
        case varDouble:
            return "Double";
        case varCurrency:
            return "Currency";
        case varDate:
            return "Date";
        case varBoolean:
            return "Boolean";
        case varVariant:
            return "Variant";
        case varByte:
            return "Byte";
        case varWord:
            return "Word";
        case varLongWord:
            return "LongWord";
        case varInt64:
            return "Int64";
        case varString:
            return "String";
        case varArray:
            return "Array Variant";
    }
    // The combined array kind is not an enumerator, so no case label can match it; VarType reports
    // arrays this way.
    if (kind == (varArray | varVariant)) return "Array Variant";
    return "Unknown";
}

Variant Variant::Null() {
    Variant value;
    value.kind_ = varNull;
    return value;
}

Variant Variant::FromDate(TDateTime value) {
    // Date keeps its number in double_, like Single and Double, which is where ToWhole, ToFloat
    // and Identical read it; only the kind is changed.
    Variant result(value);
    result.kind_ = varDate;
    return result;
}

Variant Variant::ArrayOf(std::vector<Variant> items) {
    Variant value;
    value.kind_ = varArray;
    value.array_ = std::move(items);
    return value;
}

TVarType Variant::VarType() const {
    // The stored kind stays plain varArray, which every switch in this file tests; only the
    // reported kind carries the varVariant bit.
    return kind_ == varArray ? static_cast<TVarType>(varArray | varVariant) : kind_;
}

void Variant::CastError(TVarType target) const {
    // Names the value's own kind as the source, so an array appears as "Array Variant".
    throw EVariantTypeCastError("Não foi possível converter variante do tipo (" +
                                VarTypeAsText(kind_) + ") para o tipo (" + VarTypeAsText(target) +
                                ")");
}

void Variant::OverflowError(TVarType target) const {
    throw EVariantOverflowError("Estouro ao converter variante do tipo (" + VarTypeAsText(kind_) +
                                ") para o tipo (" + VarTypeAsText(target) + ")");
}

// low and high give the target's range and also its signedness, which the Boolean case uses;
// target only names the kind in errors. Null, arrays and unknown kinds fall to the default case
// and raise a cast error.
std::int64_t Variant::ToWhole(TVarType target, std::int64_t low, std::int64_t high) const {
    std::int64_t result = 0;
    switch (kind_) {
        case varEmpty:
            return 0;
        case varBoolean:
            // True is all bits set: -1 for the signed kinds, the maximum for the unsigned ones.
            if (!bool_) return 0;
            // Example: AsByte of true passes low 0 and high 255 and returns 255; AsInteger returns
            // -1.
            return low < 0 ? -1 : high;
        case varSmallint:
        case varInteger:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
            // Example: an Integer of 300 read with AsByte is outside 0..255 and raises an overflow
            // error, never a wrapped value.
            if (int_ < low || int_ > high) OverflowError(target);
            return int_;
        case varSingle:
        case varDouble:
        case varDate:
            if (!RoundToWhole(double_, low, high, result)) OverflowError(target);
            return result;
        case varCurrency:
            result = CurrencyToWhole(currency_);
            if (result < low || result > high) OverflowError(target);
            return result;
        case varString: {
            // Exact whole text is tried first, so large int64 text keeps full precision instead of
            // passing through a double.
            if (TryStrToInt64(text_, result)) {
                if (result < low || result > high) OverflowError(target);
                return result;
            }
            double number = 0;
            // Example: "2,5" reads as 2.5 under the pt-BR settings and rounds to 2. Text that is
            // no number at all is a cast error, while a number out of range is an overflow error.
            if (!TryStrToFloat(text_, number, PtBrFormatSettings())) CastError(target);
            if (!RoundToWhole(number, low, high, result)) OverflowError(target);
            return result;
        }
        default:
            CastError(target);
    }
}

// target is used only for error texts and to choose date parsing for text; the range check for
// Single is done in AsSingle.
double Variant::ToFloat(TVarType target) const {
    switch (kind_) {
        case varEmpty:
            return 0;
        case varBoolean:
            return bool_ ? -1.0 : 0.0;
        case varSmallint:
        case varInteger:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
            return static_cast<double>(int_);
        case varSingle:
        case varDouble:
        case varDate:
            return double_;
        case varCurrency:
            return CurrencyToDouble(currency_);
        case varString: {
            double number = 0;
            // Only AsDateTime parses text as a date, so AsDouble of "01/02/2020 10:00:00" raises a
            // cast error.
            if (target == varDate) {
                if (!TryStrToDateTime(text_, number, PtBrFormatSettings())) CastError(target);
            } else if (!TryStrToFloat(text_, number, PtBrFormatSettings())) {
                CastError(target);
            }
            return number;
        }
        default:
            CastError(target);
    }
}

std::int16_t Variant::AsSmallint() const {
    return static_cast<std::int16_t>(ToWhole(varSmallint, INT16_MIN, INT16_MAX));
}

std::int32_t Variant::AsInteger() const {
    return static_cast<std::int32_t>(ToWhole(varInteger, INT32_MIN, INT32_MAX));
}

std::int64_t Variant::AsInt64() const {
    return ToWhole(varInt64, INT64_MIN, INT64_MAX);
}

std::uint8_t Variant::AsByte() const {
    return static_cast<std::uint8_t>(ToWhole(varByte, 0, UINT8_MAX));
}

std::uint16_t Variant::AsWord() const {
    return static_cast<std::uint16_t>(ToWhole(varWord, 0, UINT16_MAX));
}

std::uint32_t Variant::AsLongWord() const {
    return static_cast<std::uint32_t>(ToWhole(varLongWord, 0, UINT32_MAX));
}

float Variant::AsSingle() const {
    const double value = ToFloat(varSingle);
    // Infinity and NaN pass through unchanged. Example: 1e39 is finite but above the float
    // maximum, so it raises an overflow error.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
        OverflowError(varSingle);
    }
    return static_cast<float>(value);
}

double Variant::AsDouble() const {
    return ToFloat(varDouble);
}

TDateTime Variant::AsDateTime() const {
    return ToFloat(varDate);
}

Currency Variant::AsCurrency() const {
    Currency result;
    switch (kind_) {
        case varEmpty:
            return result;
        case varCurrency:
            return currency_;
        case varBoolean:
        case varSmallint:
        case varInteger:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
            // Booleans and whole kinds go through ToWhole, so true becomes -1 currency units. The
            // conversion fails only when the scaled value does not fit.
            if (!TryIntToCurrency(ToWhole(varInt64, INT64_MIN, INT64_MAX), result)) {
                OverflowError(varCurrency);
            }
            return result;
        case varSingle:
        case varDouble:
        case varDate:
            if (!TryDoubleToCurrency(double_, result)) OverflowError(varCurrency);
            return result;
        case varString:
            // Text that does not read as currency is a cast error, never an overflow error.
            if (!TryStrToCurr(text_, result, PtBrFormatSettings())) CastError(varCurrency);
            return result;
        default:
            CastError(varCurrency);
    }
}

bool Variant::AsBoolean() const {
    switch (kind_) {
        case varEmpty:
            return false;
        case varBoolean:
            return bool_;
        case varSmallint:
        case varInteger:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
            return int_ != 0;
        case varSingle:
        case varDouble:
        case varDate:
            return double_ != 0;
        case varCurrency:
            return currency_.Raw() != 0;
        case varString: {
            // SameText ignores case, so "TRUE" and "false" are accepted. Other text must be a
            // number: "0" gives false and "abc" raises a cast error.
            if (SameText(text_, kTrueText)) return true;
            if (SameText(text_, kFalseText)) return false;
            double number = 0;
            if (!TryStrToFloat(text_, number, PtBrFormatSettings())) CastError(varBoolean);
            return number != 0;
        }
        default:
            CastError(varBoolean);
    }
}

std::string Variant::AsString() const {
    switch (kind_) {
        case varEmpty:
            return {};
        case varString:
            return text_;
        case varBoolean:
            return bool_ ? kTrueText : kFalseText;
        case varSmallint:
        case varInteger:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
            return std::to_string(int_);
        case varSingle:
            return SingleToText(double_);
        case varDouble:
            return FloatToStr(double_, PtBrFormatSettings());
        case varDate:
            return DateTimeToStr(double_, PtBrFormatSettings());
        case varCurrency:
            return CurrToStr(currency_, PtBrFormatSettings());
        // Null, arrays and unknown kinds raise a cast error here; VarToStr handles Null before it
        // reaches this point.
        default:
            CastError(varString);
    }
}

Variant Variant::AsType(TVarType kind) const {
    // A non-array value of the same kind is returned as an unchanged copy. Any array target
    // reaches the default case and raises a cast error, even when the value is itself an array.
    if (kind == kind_ && kind != varArray) return *this;
    switch (kind) {
        case varEmpty:
            return Variant();
        // Empty and Null targets ignore the source value, whatever its kind.
        case varNull:
            return Null();
        case varSmallint:
            return Variant(AsSmallint());
        case varInteger:
            return Variant(AsInteger());
        case varSingle:
            return Variant(AsSingle());
        case varDouble:
            return Variant(AsDouble());
        case varCurrency:
            return Variant(AsCurrency());
        case varDate:
            return FromDate(AsDateTime());
        case varBoolean:
            return Variant(AsBoolean());
        case varByte:
            return Variant(AsByte());
        case varWord:
            return Variant(AsWord());
        case varLongWord:
            return Variant(AsLongWord());
        case varInt64:
            return Variant(AsInt64());
        case varString:
            return Variant(AsString());
        default:
            CastError(kind);
    }
}

void Variant::CheckArrayIndex(int index) const {
    // The kind is checked before the index, so a non-array value reports an invalid operation even
    // when the index is also out of range.
    if (kind_ != varArray) throw EVariantInvalidOpError("Operação inválida com variante");
    if (index < 0 || static_cast<std::size_t>(index) >= array_.size()) {
        throw EVariantBadIndexError("Índice de variante fora dos limites");
    }
}

int Variant::ArrayHighBound() const {
    if (kind_ != varArray) throw EVariantInvalidOpError("Operação inválida com variante");
    // An empty array gives -1, so a loop from 0 to the high bound runs no times.
    return static_cast<int>(array_.size()) - 1;
}

const Variant& Variant::ArrayItem(int index) const {
    CheckArrayIndex(index);
    return array_[static_cast<std::size_t>(index)];
}

void Variant::SetArrayItem(int index, Variant value) {
    CheckArrayIndex(index);
    array_[static_cast<std::size_t>(index)] = std::move(value);
}

bool Variant::Identical(const Variant& other) const {
    // No conversion is done: an Integer 1 and an Int64 1 are not identical, though VarCompareValue
    // finds them equal.
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case varEmpty:
        case varNull:
            return true;
        case varBoolean:
            return bool_ == other.bool_;
        case varSingle:
        case varDouble:
        case varDate:
            // NaN matches NaN here, unlike ==, so Identical is reflexive for every kind. Also 0.0
            // and -0.0 count as identical.
            return double_ == other.double_ || (std::isnan(double_) && std::isnan(other.double_));
        case varCurrency:
            return currency_ == other.currency_;
        case varString:
            return text_ == other.text_;
        case varArray:
            if (array_.size() != other.array_.size()) return false;
            for (std::size_t i = 0; i < array_.size(); ++i) {
                if (!array_[i].Identical(other.array_[i])) return false;
            }
            return true;
        default:
            // Only the whole kinds reach here, because every other kind stored in this type has
            // its own case; they all keep their value in int_.
            return int_ == other.int_;
    }
}

namespace {

// Needs only < and ==, so it works for int64, double and Currency alike.
template <typename T>
TVariantRelationship Relate(T a, T b) {
    if (a < b) return TVariantRelationship::vrLessThan;
    if (b < a) return TVariantRelationship::vrGreaterThan;
    if (a == b) return TVariantRelationship::vrEqual;
    // Reached only when no ordering holds, which for doubles means a NaN on either side.
    return TVariantRelationship::vrNotEqual;  // NaN
}

}  // namespace

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
    if (a.kind_ == varArray || b.kind_ == varArray) {
        throw EVariantInvalidOpError("Operação inválida com variante");
    }
    const bool aVoid = a.kind_ == varEmpty || a.kind_ == varNull;
    const bool bVoid = b.kind_ == varEmpty || b.kind_ == varNull;
    // Empty equals Empty and Null equals Null, but Empty against Null, or either against a value,
    // gives vrNotEqual rather than an order.
    if (aVoid || bVoid) {
        return a.kind_ == b.kind_ ? TVariantRelationship::vrEqual
                                  : TVariantRelationship::vrNotEqual;
    }
    if (a.kind_ == varString && b.kind_ == varString) {
        // std::string compares its bytes as unsigned char, so UTF-8 text sorts in code point
        // order, with case kept.
        const int c = a.text_.compare(b.text_);
        return c < 0
                   ? TVariantRelationship::vrLessThan
                   : (c > 0 ? TVariantRelationship::vrGreaterThan : TVariantRelationship::vrEqual);
    }
    // A text against anything else takes the other side's kind.
    if (a.kind_ == varString) return VarCompareValue(a.AsType(b.kind_), b);
    if (b.kind_ == varString) return VarCompareValue(a, b.AsType(a.kind_));

    const auto wholeLike = [](TVarType kind) { return IsWholeKind(kind) || kind == varBoolean; };
    // Exact int64 comparison keeps large values apart that doubles would merge, such as INT64_MAX
    // and INT64_MAX - 1.
    if (wholeLike(a.kind_) && wholeLike(b.kind_)) return Relate(a.AsInt64(), b.AsInt64());
    const auto exactLike = [&](TVarType kind) { return wholeLike(kind) || kind == varCurrency; };
    if (exactLike(a.kind_) && exactLike(b.kind_)) {
        Currency x;
        Currency y;
        // The currency side passes a dummy 0 so it is never rounded through AsInt64, and its own
        // value is put in afterwards. If the whole side does not fit in Currency, the comparison
        // falls back to doubles.
        if (TryIntToCurrency(a.kind_ == varCurrency ? 0 : a.AsInt64(), x) &&
            TryIntToCurrency(b.kind_ == varCurrency ? 0 : b.AsInt64(), y)) {
            if (a.kind_ == varCurrency) x = a.currency_;
            if (b.kind_ == varCurrency) y = b.currency_;
            return Relate(x, y);
        }
    }
    // Everything left has a float, a date or a mix with currency, and compares as a double.
    // Example: Integer 1 against Double 1.0 gives vrEqual.
    return Relate(a.AsDouble(), b.AsDouble());
}

bool operator==(const Variant& a, const Variant& b) {
    // vrNotEqual, from NaN or Empty against Null, counts as unequal, and errors from the
    // comparison are passed on.
    return VarCompareValue(a, b) == TVariantRelationship::vrEqual;
}

std::string VarToStr(const Variant& value) {
    // Only Null is special-cased: Empty already gives "" through AsString, and arrays still raise.
    return value.IsNull() ? std::string() : value.AsString();
}

}  // namespace platform
