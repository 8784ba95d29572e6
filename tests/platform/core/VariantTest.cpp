// Variants: conversions between kinds through the pt-BR formats, errors, comparison, arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/Variant.h"

namespace platform {
namespace {

// Shorthand for EncodeDate, so that date cases fit on one line.
TDateTime Day(int year, int month, int day) {
    return EncodeDate(year, month, day);
}

// The value converted to `target` and shown as text (through AsString of the converted
// variant), or the error's class and text.
std::string Convert(const Variant& value, TVarType target) {
    // Turns every outcome into one comparable string. The result must be of the requested kind,
    // Null shows as "<null>", and overflow and cast errors become prefixed texts. Any other
    // exception escapes and fails the test.
    try {
        const Variant converted = value.AsType(target);
        if (converted.VarType() != target)
            return "wrong kind " + VarTypeAsText(converted.VarType());
        if (converted.IsNull()) return "<null>";
        return converted.AsString();
    } catch (const EVariantOverflowError& e) {
        return std::string("overflow: ") + e.what();
    } catch (const EVariantTypeCastError& e) {
        return std::string("cast: ") + e.what();
    }
}

TEST(Variant, ConversionTable) {
    // Raw values carry four decimals, so raw 15000 is 1.5.
    const Currency oneAndHalf = Currency::FromRaw(15'000);
    struct Case {
        const char* name;
        Variant source;
        TVarType target;
        std::string expected;
    } cases[] = {
        // Empty and Null
        {"empty to integer", Variant(), varInteger, "0"},
        {"empty to string", Variant(), varString, ""},
        {"empty to boolean", Variant(), varBoolean, "False"},
        {"null to null", Variant::Null(), varNull, "<null>"},
        {"null to integer", Variant::Null(), varInteger,
         "cast: Não foi possível converter variante do tipo (Null) para o tipo (Integer)"},
        {"null to string", Variant::Null(), varString,
         "cast: Não foi possível converter variante do tipo (Null) para o tipo (String)"},
        // whole numbers and their ranges
        {"integer to smallint", Variant(std::int32_t{-32768}), varSmallint, "-32768"},
        {"integer over smallint", Variant(std::int32_t{32768}), varSmallint,
         "overflow: Estouro ao converter variante do tipo (Integer) para o tipo (Smallint)"},
        {"negative to byte", Variant(std::int32_t{-1}), varByte,
         "overflow: Estouro ao converter variante do tipo (Integer) para o tipo (Byte)"},
        {"int64 to longword", Variant(std::int64_t{4'294'967'295}), varLongWord, "4294967295"},
        {"int64 over integer", Variant(std::int64_t{2'147'483'648}), varInteger,
         "overflow: Estouro ao converter variante do tipo (Int64) para o tipo (Integer)"},
        {"word to int64", Variant(std::uint16_t{65535}), varInt64, "65535"},
        // floats round half to even; NaN and range overflow
        {"double 2.5 to integer", Variant(2.5), varInteger, "2"},
        {"double 3.5 to integer", Variant(3.5), varInteger, "4"},
        {"double -2.5 to integer", Variant(-2.5), varInteger, "-2"},
        {"double 255.4 to byte", Variant(255.4), varByte, "255"},
        {"double 255.5 to byte", Variant(255.5), varByte,
         "overflow: Estouro ao converter variante do tipo (Double) para o tipo (Byte)"},
        {"huge double to int64", Variant(1e19), varInt64,
         "overflow: Estouro ao converter variante do tipo (Double) para o tipo (Int64)"},
        {"nan to integer", Variant(std::nan("")), varInteger,
         "overflow: Estouro ao converter variante do tipo (Double) para o tipo (Integer)"},
        {"double to single overflow", Variant(1e39), varSingle,
         "overflow: Estouro ao converter variante do tipo (Double) para o tipo (Single)"},
        // currency
        {"currency 1.5 to integer", Variant(oneAndHalf), varInteger, "2"},
        {"currency -2.5 to integer", Variant(Currency::FromRaw(-25'000)), varInteger, "-2"},
        {"currency to string", Variant(oneAndHalf), varString, "1,5"},
        {"double to currency", Variant(1.23456), varCurrency, "1,2346"},
        {"int64 over currency", Variant(std::int64_t{1'000'000'000'000'000}), varCurrency,
         "overflow: Estouro ao converter variante do tipo (Int64) para o tipo (Currency)"},
        // booleans: true is -1, every bit set for the unsigned kinds
        {"true to integer", Variant(true), varInteger, "-1"},
        {"true to byte", Variant(true), varByte, "255"},
        {"true to double", Variant(true), varDouble, "-1"},
        {"true to string", Variant(true), varString, "True"},
        {"zero to boolean", Variant(std::int32_t{0}), varBoolean, "False"},
        {"half to boolean", Variant(0.5), varBoolean, "True"},
        // text through the pt-BR formats
        {"text integer", Variant("  42 "), varInteger, "42"},
        {"text hex", Variant("$FF"), varInteger, "255"},
        {"text decimal comma to integer", Variant("1,5"), varInteger, "2"},
        {"text decimal point to double", Variant("1.5"), varDouble,
         "cast: Não foi possível converter variante do tipo (String) para o tipo (Double)"},
        {"text to double", Variant("-1234,5"), varDouble, "-1234,5"},
        {"text over smallint", Variant("40000"), varSmallint,
         "overflow: Estouro ao converter variante do tipo (String) para o tipo (Smallint)"},
        {"text not a number", Variant("abc"), varInteger,
         "cast: Não foi possível converter variante do tipo (String) para o tipo (Integer)"},
        {"text to currency", Variant("10,25"), varCurrency, "10,25"},
        {"text to date", Variant("25/12/2022"), varDate, "25/12/2022"},
        {"text date and time", Variant("25/12/2022 13:05:09"), varDate, "25/12/2022 13:05:09"},
        {"text bad date", Variant("2022-12-25"), varDate,
         "cast: Não foi possível converter variante do tipo (String) para o tipo (Date)"},
        {"text true any case", Variant("tRUE"), varBoolean, "True"},
        {"text number to boolean", Variant("0"), varBoolean, "False"},
        {"text verdadeiro", Variant("Sim"), varBoolean,
         "cast: Não foi possível converter variante do tipo (String) para o tipo (Boolean)"},
        // floats and dates as text
        {"double to string", Variant(1234.5), varString, "1234,5"},
        {"double large to string", Variant(1e20), varString, "1E20"},
        {"single to string", Variant(0.1f), varString, "0,1"},
        {"date to string", Variant::FromDate(Day(2022, 3, 1)), varString, "01/03/2022"},
        {"date to double", Variant::FromDate(Day(1900, 1, 1)), varDouble, "2"},
        {"integer to date", Variant(std::int32_t{2}), varDate, "01/01/1900"},
        {"date with time to integer", Variant::FromDate(Day(1900, 1, 1) + 0.75), varInteger, "3"},
        // arrays convert to no scalar
        {"array to integer", Variant::ArrayOf({Variant(1)}), varInteger,
         "cast: Não foi possível converter variante do tipo (Array Variant) para o tipo "
         "(Integer)"},
    };
    for (const auto& c : cases) {
        // The table covers several rules. Empty converts to 0, "" or False, while Null refuses
        // every kind but varNull. Doubles and currency round half to even: 2.5 gives 2, 3.5 gives
        // 4, and 255.5 rounds to 256, which overflows Byte. Text parses with pt-BR settings, so
        // "1,5" becomes 1.5 and then 2, while "1.5" is refused. Day 2 is 01/01/1900, so 2.75
        // rounds to 3.
        EXPECT_EQ(Convert(c.source, c.target), c.expected) << c.name;
    }
}

TEST(Variant, KindsAndConversionErrorsAreConvertErrors) {
    struct Case {
        Variant value;
        TVarType kind;
    } cases[] = {
        {Variant(), varEmpty},
        {Variant::Null(), varNull},
        {Variant(std::int16_t{1}), varSmallint},
        {Variant(1), varInteger},
        {Variant(1.0f), varSingle},
        {Variant(1.0), varDouble},
        {Variant(Currency()), varCurrency},
        {Variant::FromDate(1.0), varDate},
        {Variant("x"), varString},
        {Variant(false), varBoolean},
        {Variant(std::uint8_t{1}), varByte},
        {Variant(std::uint16_t{1}), varWord},
        {Variant(std::uint32_t{1}), varLongWord},
        {Variant(std::int64_t{1}), varInt64},
        {Variant::ArrayOf({}), static_cast<TVarType>(varArray | varVariant)},
    };
    for (const auto& c : cases) {
        // An array of variants reports varArray combined with varVariant.
        EXPECT_EQ(c.value.VarType(), c.kind) << VarTypeAsText(c.kind);
        EXPECT_EQ(c.value.IsEmpty(), c.kind == varEmpty) << VarTypeAsText(c.kind);
        EXPECT_EQ(c.value.IsNull(), c.kind == varNull) << VarTypeAsText(c.kind);
    }
    // Callers that only know the conversion error catch every variant failure through it.
    EXPECT_THROW(Variant("x").AsInteger(), EConvertError);
    // The overflow here and the cast error above are both caught as EConvertError.
    EXPECT_THROW(Variant(1e10).AsInteger(), EConvertError);
    // VarToStr gives "" for Null, unlike the conversion to varString, which throws.
    EXPECT_EQ(VarToStr(Variant::Null()), "");
    EXPECT_EQ(VarToStr(Variant(7)), "7");
}

TEST(Variant, ComparisonTable) {
    using R = TVariantRelationship;
    struct Case {
        const char* name;
        Variant a;
        Variant b;
        R expected;
    } cases[] = {
        {"null null", Variant::Null(), Variant::Null(), R::vrEqual},
        {"empty empty", Variant(), Variant(), R::vrEqual},
        {"null empty", Variant::Null(), Variant(), R::vrNotEqual},
        {"null zero", Variant::Null(), Variant(0), R::vrNotEqual},
        {"empty text", Variant(), Variant(""), R::vrNotEqual},
        {"integer smallint", Variant(5), Variant(std::int16_t{5}), R::vrEqual},
        {"int64 beyond double precision", Variant(std::int64_t{9'007'199'254'740'993}),
         Variant(std::int64_t{9'007'199'254'740'992}), R::vrGreaterThan},
        {"integer double", Variant(2), Variant(2.5), R::vrLessThan},
        {"currency integer", Variant(Currency::FromRaw(30'000)), Variant(3), R::vrEqual},
        {"currency currency", Variant(Currency::FromRaw(1)), Variant(Currency::FromRaw(2)),
         R::vrLessThan},
        {"texts are case-sensitive", Variant("abc"), Variant("ABC"), R::vrGreaterThan},
        {"text and number", Variant("10"), Variant(9), R::vrGreaterThan},
        {"text with comma and double", Variant("2,5"), Variant(2.5), R::vrEqual},
        {"date and text", Variant::FromDate(Day(2022, 1, 2)), Variant("02/01/2022"), R::vrEqual},
        {"true and minus one", Variant(true), Variant(-1), R::vrEqual},
        {"nan", Variant(std::nan("")), Variant(1.0), R::vrNotEqual},
    };
    for (const auto& c : cases) {
        // Null equals only Null, and Empty equals neither Null nor "". Int64 values compare
        // exactly, so 2^53 + 1 beats 2^53 even though both are the same double. Text facing a
        // number or date is parsed with pt-BR settings. NaN compares as not equal rather than less
        // or greater.
        EXPECT_EQ(VarCompareValue(c.a, c.b), c.expected) << c.name;
        // The == operator must agree with vrEqual in every case.
        EXPECT_EQ(c.a == c.b, c.expected == R::vrEqual) << c.name;
    }
    // Text that parses as no number cannot be compared with one. Arrays cannot be compared at all.
    EXPECT_THROW(VarCompareValue(Variant("x"), Variant(1)), EVariantTypeCastError);
    EXPECT_THROW(VarCompareValue(Variant::ArrayOf({}), Variant(1)), EVariantInvalidOpError);
}

TEST(Variant, ArraysAndIdentity) {
    Variant list = Variant::ArrayOf({Variant(1), Variant("dois"), Variant::Null()});
    // Indexes start at 0, so three items give a high bound of 2, and indexes outside 0 to 2 throw.
    EXPECT_EQ(list.ArrayHighBound(), 2);
    EXPECT_EQ(list.ArrayItem(1).AsString(), "dois");
    list.SetArrayItem(2, Variant(3.5));
    EXPECT_EQ(list.ArrayItem(2).AsDouble(), 3.5);
    EXPECT_THROW(list.ArrayItem(3), EVariantBadIndexError);
    EXPECT_THROW(list.ArrayItem(-1), EVariantBadIndexError);
    EXPECT_THROW(Variant(1).ArrayHighBound(), EVariantInvalidOpError);

    // Identity looks at the kind as well: equal values of two kinds are not identical.
    EXPECT_TRUE(Variant(1).Identical(Variant(1)));
    // Identical compares the kind as well as the value.
    EXPECT_FALSE(Variant(1).Identical(Variant(std::int64_t{1})));
    // Arrays are identical item by item. The Null at index 2 was replaced by 3.5, and a shorter
    // array does not match.
    EXPECT_TRUE(list.Identical(Variant::ArrayOf({Variant(1), Variant("dois"), Variant(3.5)})));
    EXPECT_FALSE(list.Identical(Variant::ArrayOf({Variant(1), Variant("dois")})));
    EXPECT_TRUE(Variant::Null().Identical(Variant::Null()));
}

}  // namespace
}  // namespace platform
