// Variant: the class library's value of any simple kind, and arrays of such values.
//
// Kinds (with the numbers the class library gives them): Empty 0, Null 1, Smallint 2, Integer 3,
// Single 4, Double 5, Currency 6, Date 7, Boolean 11, Byte 17, Word 18, LongWord 19, Int64 20,
// String 0x100 (UTF-8 text), and the array of variants (varArray | varVariant).
//
// Conversions (As... and AsType) follow the class library's rules:
// - Empty gives 0, false, "" or the zero date; Null converts to nothing but Null and Empty
//   (VarToStr gives "" for it); an array converts to no scalar.
// - Whole numbers take floats and currency rounded half to even; a value outside the target
//   range raises EVariantOverflowError.
// - Boolean true is -1 as a number (all bits set for the unsigned kinds) and "True" as text;
//   a number is true when not 0; "True" / "False" (any case) or a number convert to Boolean.
// - Text converts through the fixed pt-BR format settings, never the process locale: numbers
//   with "," as the decimal separator, dates "dd/mm/yyyy hh:nn:ss", currency as CurrToStr.
//   Whole numbers also read "$" hexadecimal. Text that does not convert raises
//   EVariantTypeCastError.
// Every conversion error derives from EConvertError and has a Portuguese text:
// "Não foi possível converter variante do tipo (String) para o tipo (Integer)",
// "Estouro ao converter variante do tipo (Double) para o tipo (Byte)".
//
// Comparison (VarCompareValue): Empty and Null each equal only themselves and are "not equal"
// to everything else; texts compare byte by byte (case-sensitive); a text against a number,
// date or Boolean is converted to that kind first; numbers compare exactly as whole numbers or
// currency where both sides allow it, else as doubles; Booleans compare as -1 and 0. Arrays
// cannot be compared (EVariantInvalidOpError).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Bcd.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"

namespace platform {

enum TVarType : std::uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varString = 0x0100,
    varArray = 0x2000,
};

class EVariantError : public EConvertError {
  public:
    using EConvertError::EConvertError;
};
class EVariantTypeCastError : public EVariantError {
  public:
    using EVariantError::EVariantError;
};
class EVariantOverflowError : public EVariantError {
  public:
    using EVariantError::EVariantError;
};
class EVariantBadIndexError : public EVariantError {
  public:
    using EVariantError::EVariantError;
};
class EVariantInvalidOpError : public EVariantError {
  public:
    using EVariantError::EVariantError;
};

enum class TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

class Variant {
  public:
    Variant() = default;  // Empty
    Variant(bool value) : kind_(varBoolean), bool_(value) {}
    Variant(std::int16_t value) : kind_(varSmallint), int_(value) {}
    Variant(std::int32_t value) : kind_(varInteger), int_(value) {}
    Variant(std::int64_t value) : kind_(varInt64), int_(value) {}
    Variant(std::uint8_t value) : kind_(varByte), int_(value) {}
    Variant(std::uint16_t value) : kind_(varWord), int_(value) {}
    Variant(std::uint32_t value) : kind_(varLongWord), int_(value) {}
    Variant(float value) : kind_(varSingle), double_(value) {}
    Variant(double value) : kind_(varDouble), double_(value) {}
    Variant(Currency value) : kind_(varCurrency), currency_(value) {}
    Variant(std::string value) : kind_(varString), text_(std::move(value)) {}
    Variant(std::string_view value) : kind_(varString), text_(value) {}
    Variant(const char* value) : kind_(varString), text_(value) {}

    static Variant Null();
    static Variant FromDate(TDateTime value);
    // An array of variants, indexed from 0 (VarArrayOf).
    static Variant ArrayOf(std::vector<Variant> items);

    // The kind; an array answers varArray | varVariant.
    TVarType VarType() const;
    bool IsEmpty() const { return kind_ == varEmpty; }
    bool IsNull() const { return kind_ == varNull; }
    bool IsArray() const { return kind_ == varArray; }

    std::int16_t AsSmallint() const;
    std::int32_t AsInteger() const;
    std::int64_t AsInt64() const;
    std::uint8_t AsByte() const;
    std::uint16_t AsWord() const;
    std::uint32_t AsLongWord() const;
    float AsSingle() const;
    double AsDouble() const;
    Currency AsCurrency() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;
    std::string AsString() const;
    // The value converted to another kind (VarAsType); varEmpty and varNull give those values.
    Variant AsType(TVarType kind) const;

    // Arrays: the bounds (0 and count - 1) and the items; EVariantBadIndexError for an index
    // out of bounds, EVariantInvalidOpError on a value that is not an array.
    int ArrayHighBound() const;
    const Variant& ArrayItem(int index) const;
    void SetArrayItem(int index, Variant value);

    // Same kind and same value, without conversions (arrays item by item); never raises.
    bool Identical(const Variant& other) const;

  private:
    friend TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
    [[noreturn]] void CastError(TVarType target) const;
    [[noreturn]] void OverflowError(TVarType target) const;
    std::int64_t ToWhole(TVarType target, std::int64_t low, std::int64_t high) const;
    double ToFloat(TVarType target) const;
    void CheckArrayIndex(int index) const;

    TVarType kind_ = varEmpty;
    bool bool_ = false;
    std::int64_t int_ = 0;
    double double_ = 0;
    Currency currency_;
    std::string text_;
    std::vector<Variant> array_;
};

// The name of a kind as the error texts show it: "Empty", "Integer", "String", "Array Variant".
std::string VarTypeAsText(TVarType kind);

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
// Equal under VarCompareValue; raises what it raises.
bool operator==(const Variant& a, const Variant& b);

// The text of a value, "" for Null (and Empty).
std::string VarToStr(const Variant& value);

}  // namespace platform
