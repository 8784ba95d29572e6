// Tests of the engine's value conversions: literal formats and their parsers (also under a
// pt_BR process locale, which must change nothing), the conversion matrix of value buffers,
// rounding, BCD and the user formats of import and export.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/Conversions.h"
#include "platform/core/Exceptions.h"

namespace engine::storage {
namespace {

using platform::EncodeDate;
using platform::EncodeTime;
using T = TFieldDataType;

// A date-time as "yyyy-mm-dd hh:nn:ss.zzz", decoded by the platform, for comparisons.
std::string Show(TDateTime value) {
    // Decodes through the platform's own DecodeDate and DecodeTime, so the expected text compares
    // calendar fields, not raw doubles.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    platform::DecodeDate(value, y, mo, d);
    platform::DecodeTime(value, h, mi, s, ms);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
    return buf;
}

// The date value plus the time fraction of the day.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

// Runs a case; an exception becomes "error: <message>".
std::string Outcome(const std::function<std::string()>& run) {
    // EConvertError is caught first and marked "error:". Any other std::exception is marked "other
    // error:", so a conversion that throws the wrong type fails the comparison instead of
    // matching.
    try {
        return run();
    } catch (const platform::EConvertError& e) {
        return std::string("error: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
}

// A named case: run yields the text compared with expected, and Outcome turns thrown errors into
// text as well.
struct LiteralCase {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
};

std::string B(bool b) {
    return b ? "true" : "false";
}

// The table is built once on first call and shared by the plain and the pt_BR test, so both check
// the same rows. Digits after a time's point count milliseconds: ".5" is 5 ms and 42 ms formats
// back as ".42". A time with no date lands on 1899-12-30. Floats show 15 significant digits, so
// 123456789012345678 gives 1.23456789012346E17. Currency accepts up to 922337203685477.5807 and
// refuses one ten-thousandth more.
const std::vector<LiteralCase>& LiteralCases() {
    static const std::vector<LiteralCase> cases = {
        // Dates
        {"date literal", [] { return FormatDateLiteral(EncodeDate(2021, 3, 5)); }, "2021-03-05"},
        {"date literal year 999", [] { return FormatDateLiteral(EncodeDate(999, 1, 2)); },
         "0999-01-02"},
        {"date literal year 1", [] { return FormatDateLiteral(EncodeDate(1, 1, 1)); },
         "0001-01-01"},
        {"date literal out of range", [] { return FormatDateLiteral(1e9); },
         "error: '1000000000' is not a valid date"},
        {"parse date", [] { return Show(ParseDateLiteral("2021-03-05")); },
         "2021-03-05 00:00:00.000"},
        {"parse leap day", [] { return Show(ParseDateLiteral("2024-02-29")); },
         "2024-02-29 00:00:00.000"},
        {"parse date 30 February", [] { return Show(ParseDateLiteral("2021-02-30")); },
         "error: '2021-02-30' is not a valid date"},
        {"parse date with slashes", [] { return Show(ParseDateLiteral("2021/02/03")); },
         "error: '2021/02/03' is not a valid date"},
        {"parse date year 10000", [] { return Show(ParseDateLiteral("10000-01-01")); },
         "error: '10000-01-01' is not a valid date"},
        {"parse date year 0", [] { return Show(ParseDateLiteral("0-01-01")); },
         "error: '0-01-01' is not a valid date"},
        {"parse date overflowing year", [] { return Show(ParseDateLiteral("4294969317-01-01")); },
         "error: '4294969317-01-01' is not a valid date"},
        {"parse date with blanks", [] { return Show(ParseDateLiteral("2021- 3- 5")); },
         "2021-03-05 00:00:00.000"},
        // Times
        {"time literal minutes", [] { return FormatTimeLiteral(EncodeTime(9, 5, 0, 0)); }, "09:05"},
        {"time literal seconds", [] { return FormatTimeLiteral(EncodeTime(9, 5, 7, 0)); },
         "09:05:07"},
        {"time literal milliseconds", [] { return FormatTimeLiteral(EncodeTime(9, 5, 7, 42)); },
         "09:05:07.42"},
        {"time literal drops milliseconds without seconds",
         [] { return FormatTimeLiteral(EncodeTime(9, 5, 0, 250)); }, "09:05"},
        {"time literal last millisecond",
         [] { return FormatTimeLiteral(EncodeTime(23, 59, 59, 999)); }, "23:59:59.999"},
        {"parse 12:30 AM", [] { return Show(ParseTimeLiteral("12:30 AM")); },
         "1899-12-30 00:30:00.000"},
        {"parse 12:30 PM", [] { return Show(ParseTimeLiteral("12:30 PM")); },
         "1899-12-30 12:30:00.000"},
        {"parse 1:05 pm", [] { return Show(ParseTimeLiteral("1:05 pm")); },
         "1899-12-30 13:05:00.000"},
        {"parse point 5 is 5 ms", [] { return Show(ParseTimeLiteral("10:00:00.5")); },
         "1899-12-30 10:00:00.005"},
        {"parse milliseconds round trip",
         [] { return FormatTimeLiteral(ParseTimeLiteral("09:05:07.42")); }, "09:05:07.42"},
        {"parse 25:00", [] { return Show(ParseTimeLiteral("25:00")); },
         "error: '25:00' is not a valid time"},
        {"parse 13:00 PM", [] { return Show(ParseTimeLiteral("13:00 PM")); },
         "error: '13:00 PM' is not a valid time"},
        {"parse hour only", [] { return Show(ParseTimeLiteral("10")); },
         "error: '10' is not a valid time"},
        {"parse 10:60", [] { return Show(ParseTimeLiteral("10:60")); },
         "error: '10:60' is not a valid time"},
        {"parse empty time", [] { return Show(ParseTimeLiteral("")); },
         "error: '' is not a valid time"},
        // Timestamps
        {"timestamp literal", [] { return FormatTimestampLiteral(At(2021, 3, 5, 14)); },
         "2021-03-05 14:00"},
        {"parse timestamp", [] { return Show(ParseTimestampLiteral("2021-03-05 14:00")); },
         "2021-03-05 14:00:00.000"},
        {"parse timestamp time only", [] { return Show(ParseTimestampLiteral("14:00")); },
         "1899-12-30 14:00:00.000"},
        {"parse timestamp date only", [] { return Show(ParseTimestampLiteral("2021-03-05")); },
         "2021-03-05 00:00:00.000"},
        {"parse timestamp before 1899",
         [] { return Show(ParseTimestampLiteral("1850-06-01 06:30")); }, "1850-06-01 06:30:00.000"},
        {"timestamp before 1899 round trip",
         [] { return FormatTimestampLiteral(ParseTimestampLiteral("1850-06-01 06:30:15")); },
         "1850-06-01 06:30:15"},
        {"parse timestamp bad time", [] { return Show(ParseTimestampLiteral("2021-03-05 25:00")); },
         "error: '2021-03-05 25:00' is not a valid date and time"},
        // Booleans
        {"boolean text", [] { return BooleanToText(true) + BooleanToText(false); }, "TrueFalse"},
        {"parse true", [] { return std::to_string(ParseBooleanLiteral("true")); }, "1"},
        {"parse FALSE", [] { return std::to_string(ParseBooleanLiteral("FALSE")); }, "0"},
        {"parse yes", [] { return std::to_string(ParseBooleanLiteral("yes")); },
         "error: 'yes' is not a valid boolean"},
        // Floats and currency: "." whatever the locale
        {"parse 1.5", [] { return FormatFloatLiteral(ParseFloatLiteral("1.5")); }, "1.5"},
        {"parse 1,5", [] { return FormatFloatLiteral(ParseFloatLiteral("1,5")); },
         "error: '1,5' is not a valid floating point value"},
        {"parse exponent", [] { return FormatFloatLiteral(ParseFloatLiteral("-2.5e3")); }, "-2500"},
        {"parse float too large", [] { return FormatFloatLiteral(ParseFloatLiteral("1e999")); },
         "error: '1e999' is not a valid floating point value"},
        {"float literal large", [] { return FormatFloatLiteral(1e20); }, "1E20"},
        {"float literal third", [] { return FormatFloatLiteral(1.0 / 3); }, "0.333333333333333"},
        {"float literal 15 digits", [] { return FormatFloatLiteral(123456789012345678.0); },
         "1.23456789012346E17"},
        {"float literal small", [] { return FormatFloatLiteral(0.00001); }, "1E-5"},
        {"parse currency", [] { return FormatCurrencyLiteral(ParseCurrencyLiteral("-1234.5")); },
         "-1234.5"},
        {"parse currency maximum",
         [] { return FormatCurrencyLiteral(ParseCurrencyLiteral("922337203685477.5807")); },
         "922337203685477.5807"},
        {"parse currency beyond maximum",
         [] { return FormatCurrencyLiteral(ParseCurrencyLiteral("922337203685477.5808")); },
         "error: '922337203685477.5808' is not a valid floating point value"},
        // Validators
        {"word range",
         [] { return B(IsValidWord("65535")) + B(IsValidWord("65536")) + B(IsValidWord("-1")); },
         "truefalsefalse"},
        {"smallint range",
         [] {
             // "$7FFF" is hexadecimal 32767, the top of the smallint range, so it passes like
             // "-32768", while "32768" is one past the top.
             return B(IsValidSmallInt("-32768")) + B(IsValidSmallInt("32768")) +
                    B(IsValidSmallInt("$7FFF"));
         },
         "truefalsetrue"},
        {"integer range",
         [] {
             // 2147483648 is one past the 32-bit maximum, and "12a" fails on its trailing letter.
             return B(IsValidInteger("2147483647")) + B(IsValidInteger("2147483648")) +
                    B(IsValidInteger("12a"));
         },
         "truefalsefalse"},
        {"largeint overflow refused",
         [] {
             // 9223372036854775808 is 2^63, one past the 64-bit maximum, and it must be refused
             // rather than wrap to the minimum.
             return B(IsValidLargeInt("9223372036854775807")) +
                    B(IsValidLargeInt("9223372036854775808"));
         },
         "truefalse"},
        {"literal validators",
         [] {
             // "1,5" fails as a BCD literal because literals use ".". Month 13 makes "2021-13-01"
             // invalid.
             return B(IsValidBooleanLiteral("True")) + B(IsValidFloatLiteral("1.5")) +
                    B(IsValidBcdLiteral("1,5")) + B(IsValidDateLiteral("2021-13-01")) +
                    B(IsValidTimeLiteral("23:59:59.999")) +
                    B(IsValidTimestampLiteral("2021-03-05 14:00"));
         },
         "truetruefalsefalsetruetrue"},
        {"validator by field type",
         [] {
             // 70000 exceeds a word's 65535, while a String field accepts any text.
             return B(IsValidLiteralForType(T::Word, "70000")) +
                    B(IsValidLiteralForType(T::Date, "2021-03-05")) +
                    B(IsValidLiteralForType(T::String, "anything"));
         },
         "falsetruetrue"},
        {"local validators use pt-BR",
         [] {
             // "05/03/2021" is valid in the pt-BR day/month/year form. "2021-13-45" has neither a
             // valid month nor a valid day.
             return B(IsValidLocalDate("05/03/2021")) + B(IsValidLocalDate("2021-13-45")) +
                    B(IsValidLocalTime("14:15")) + B(IsValidLocalDateTime("05/03/2021 14:15"));
         },
         "truefalsetruetrue"},
    };
    return cases;
}

void RunLiteralCases() {
    // Each row streams its name, so a failure names the row that broke.
    for (const LiteralCase& c : LiteralCases()) EXPECT_EQ(Outcome(c.run), c.expected) << c.name;
}

TEST(LiteralFormats, EdgeCases) {
    // The table runs under whatever locale the process currently has.
    RunLiteralCases();
}

// The process locale must not change any literal: run the same table under pt_BR.
TEST(LiteralFormats, EdgeCasesUnderPtBrLocale) {
    // The previous name is copied into a std::string because the text setlocale returns may be
    // overwritten by the next call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // When the skip is taken, the failed setlocale has changed nothing, so there is nothing to
    // restore.
    if (std::setlocale(LC_ALL, "pt_BR.UTF-8") == nullptr)
        GTEST_SKIP() << "the pt_BR.UTF-8 locale is not installed on this machine";
    RunLiteralCases();
    // Restores the saved locale so later tests run under the original one. EXPECT failures in the
    // table do not return early, so this line always runs.
    std::setlocale(LC_ALL, previous.c_str());
}

// ---- Conversion matrix ------------------------------------------------------------------------

using Bytes = std::vector<unsigned char>;

template <typename V>
Bytes Of(V value) {
    // Copies the object representation in host byte order, matching how the buffers here are
    // compared byte by byte.
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

Bytes Text(std::string_view text, std::size_t size) {
    // The result is zero-filled to size. Text as long as size or longer is cut and then carries no
    // terminating zero.
    Bytes b(size, 0);
    std::memcpy(b.data(), text.data(), std::min(text.size(), size));
    return b;
}

Bytes Bcd(std::int64_t raw, int scale) {
    // Builds the stored BCD through CurrencyToBcd, so the expected buffers share its layout. raw
    // counts ten-thousandths: 15000 is 1.5.
    TBcd bcd;
    EXPECT_TRUE(CurrencyToBcd(scale, Currency::FromRaw(raw), bcd));
    return Of(bcd);
}

std::int32_t Day(int y, int m, int d) {
    // A failed lookup is reported by the EXPECT and leaves 0.
    std::int32_t day = 0;
    EXPECT_TRUE(platform::TryDateToDayNumber(y, m, d, day));
    return day;
}

// A stored timestamp is day * kMsPerDay plus the milliseconds since midnight. For example, 14:00
// adds 14 * 3,600,000 = 50,400,000.
constexpr double kMsPerDay = 86'400'000.0;
// Adding this to the day count of platform::Date() gives a stored day number, as
// TimeToTimestampIsToday does. A failed date or timestamp conversion stores exactly this value,
// which is date-time 0.
constexpr std::int32_t kZeroDay = 693'594;

// One conversion: input holds fromSize bytes of type from, converted in place to toSize bytes of
// type to with the given scale. ok is the expected return value.
struct MatrixCase {
    const char* name;
    T from;
    std::size_t fromSize;
    Bytes input;
    int scale;
    T to;
    std::size_t toSize;
    bool ok;
    Bytes expected;  // the first bytes of the buffer after the conversion
};

TEST(ConvertFieldValue, Matrix) {
    // NaN and infinity check that non-finite floats are refused, both as numbers and as
    // timestamps.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Precision 4 with a first fraction byte of 0xFF, whose nibbles are not decimal digits, makes
    // a malformed BCD.
    TBcd badBcd{};
    badBcd.Precision = 4;
    badBcd.Fraction[0] = 0xFF;

    // Worked values: 70000.7 is cut to 70000, whose low 16 bits are 70000 - 65536 = 4464.
    // 0x100000001 keeps its low 32 bits, which is 1. -1 as a word is 65535. True from a number is
    // stored as -1, from text as 1. Text targets hold toSize - 1 characters and a zero, so 11
    // bytes keep "abcdefghij". -2^63 is exact as a double and converts, but 2^63 does not fit.
    const MatrixCase cases[] = {
        // From text
        {"text abc to integer", T::String, 10, Text("abc", 10), 0, T::Integer, 4, false,
         Of<std::int32_t>(0)},
        {"text to integer", T::String, 10, Text("-123", 10), 0, T::Integer, 4, true,
         Of<std::int32_t>(-123)},
        {"text hex to integer", T::String, 10, Text("$FF", 10), 0, T::Integer, 4, true,
         Of<std::int32_t>(255)},
        // A digit string beyond the target's range is refused, not wrapped.
        {"text 70000 to smallint refused", T::String, 10, Text("70000", 10), 0, T::SmallInt, 2,
         false, Of<std::int16_t>(0)},
        {"text 32767 to smallint", T::String, 10, Text("32767", 10), 0, T::SmallInt, 2, true,
         Of<std::int16_t>(32767)},
        {"text -32769 to smallint refused", T::String, 10, Text("-32769", 10), 0, T::SmallInt, 2,
         false, Of<std::int16_t>(0)},
        {"text -1 to word refused", T::String, 10, Text("-1", 10), 0, T::Word, 2, false,
         Of<std::uint16_t>(0)},
        {"text 65535 to word", T::String, 10, Text("65535", 10), 0, T::Word, 2, true,
         Of<std::uint16_t>(65535)},
        {"text 65536 to word refused", T::String, 10, Text("65536", 10), 0, T::Word, 2, false,
         Of<std::uint16_t>(0)},
        {"text 2147483648 to integer refused", T::String, 12, Text("2147483648", 12), 0,
         T::Integer, 4, false, Of<std::int32_t>(0)},
        {"text -2147483648 to integer", T::String, 12, Text("-2147483648", 12), 0, T::Integer, 4,
         true, Of<std::int32_t>(std::numeric_limits<std::int32_t>::min())},
        {"text hex $FFFF to smallint refused", T::String, 10, Text("$FFFF", 10), 0, T::SmallInt,
         2, false, Of<std::int16_t>(0)},
        {"text overflowing largeint", T::String, 24, Text("99999999999999999999", 24), 0,
         T::LargeInt, 8, false, Of<std::int64_t>(0)},
        {"text TRUE to boolean", T::String, 10, Text("TRUE", 10), 0, T::Boolean, 2, true,
         Of<std::uint16_t>(1)},
        {"text yes to boolean", T::String, 10, Text("yes", 10), 0, T::Boolean, 2, false,
         Of<std::uint16_t>(0)},
        {"text to float", T::String, 10, Text("1.5", 10), 0, T::Float, 8, true, Of(1.5)},
        {"text to BCD in user format", T::String, 10, Text("1,5", 10), 2, T::Bcd, 34, true,
         Bcd(15000, 2)},
        {"text with point to BCD", T::String, 10, Text("1.5", 10), 2, T::Bcd, 34, false,
         Bytes(34, 0)},
        {"text to date", T::String, 12, Text("2021-03-05", 12), 0, T::Date, 4, true,
         Of(Day(2021, 3, 5))},
        {"bad text to date gives date-time 0", T::String, 12, Text("2021-02-30", 12), 0, T::Date, 4,
         false, Of(kZeroDay)},
        {"bad text to timestamp gives date-time 0", T::String, 12, Text("x", 12), 0, T::Timestamp,
         8, false, Of(kZeroDay * kMsPerDay)},
        {"text to time", T::String, 12, Text("10:00:00.5", 12), 0, T::Time, 4, true,
         Of<std::int32_t>(36'000'005)},
        {"text to timestamp", T::String, 20, Text("2021-03-05 14:00", 20), 0, T::Timestamp, 8, true,
         Of(Day(2021, 3, 5) * kMsPerDay + 50'400'000)},
        {"text to bytes copies", T::String, 5, Text("abc", 5), 0, T::Bytes, 5, true,
         Text("abc", 5)},
        {"text to smaller text", T::String, 21, Text("abcdefghijklmnopqrst", 21), 0, T::String, 11,
         true, Text("abcdefghij", 11)},
        {"text to BLOB does not convert", T::String, 4, Text("abc", 4), 0, T::Blob, 4, false,
         Bytes(4, 0)},
        // From dates and times
        {"date to text", T::Date, 4, Of(Day(2021, 3, 5)), 0, T::String, 11, true,
         Text("2021-03-05", 11)},
        {"date to short text is cut", T::Date, 4, Of(Day(2021, 3, 5)), 0, T::String, 8, true,
         Text("2021-03", 8)},
        {"date to timestamp", T::Date, 4, Of(Day(2021, 3, 5)), 0, T::Timestamp, 8, true,
         Of(Day(2021, 3, 5) * kMsPerDay)},
        {"invalid date to text", T::Date, 4, Of<std::int32_t>(0), 0, T::String, 11, false,
         Bytes(11, 0)},
        {"date to integer does not convert", T::Date, 4, Of(Day(2021, 3, 5)), 0, T::Integer, 4,
         false, Of<std::int32_t>(0)},
        {"time to text", T::Time, 4, Of<std::int32_t>(36'000'000), 0, T::String, 9, true,
         Text("10:00", 9)},
        {"timestamp to text", T::Timestamp, 8, Of(Day(2021, 3, 5) * kMsPerDay + 50'400'000), 0,
         T::String, 20, true, Text("2021-03-05 14:00", 20)},
        {"timestamp to date", T::Timestamp, 8, Of(Day(2021, 3, 5) * kMsPerDay + 50'400'000), 0,
         T::Date, 4, true, Of(Day(2021, 3, 5))},
        {"timestamp to time", T::Timestamp, 8, Of(Day(2021, 3, 5) * kMsPerDay + 50'400'000), 0,
         T::Time, 4, true, Of<std::int32_t>(50'400'000)},
        {"NaN timestamp to date", T::Timestamp, 8, Of(nan), 0, T::Date, 4, false,
         Of<std::int32_t>(0)},
        // From booleans
        {"boolean to text", T::Boolean, 2, Of<std::uint16_t>(1), 0, T::String, 6, true,
         Text("True", 6)},
        {"boolean 5 to largeint", T::Boolean, 2, Of<std::uint16_t>(5), 0, T::LargeInt, 8, true,
         Of<std::int64_t>(1)},
        {"boolean to float", T::Boolean, 2, Of<std::uint16_t>(1), 0, T::Float, 8, true, Of(1.0)},
        {"boolean to BCD", T::Boolean, 2, Of<std::uint16_t>(1), 2, T::Bcd, 34, true, Bcd(10000, 2)},
        // From integers
        {"integer 5 to boolean", T::Integer, 4, Of<std::int32_t>(5), 0, T::Boolean, 2, true,
         Of<std::int16_t>(-1)},
        {"integer 0 to boolean", T::Integer, 4, Of<std::int32_t>(0), 0, T::Boolean, 2, true,
         Of<std::int16_t>(0)},
        {"integer -1 to word", T::Integer, 4, Of<std::int32_t>(-1), 0, T::Word, 2, true,
         Of<std::uint16_t>(65535)},
        {"word to integer zero-extends", T::Word, 2, Of<std::uint16_t>(65535), 0, T::Integer, 4,
         true, Of<std::int32_t>(65535)},
        {"smallint to largeint sign-extends", T::SmallInt, 2, Of<std::int16_t>(-2), 0, T::LargeInt,
         8, true, Of<std::int64_t>(-2)},
        {"largeint to integer keeps low bits", T::LargeInt, 8, Of<std::int64_t>(0x100000001LL), 0,
         T::Integer, 4, true, Of<std::int32_t>(1)},
        {"largeint minimum to text", T::LargeInt, 8, Of(std::numeric_limits<std::int64_t>::min()),
         0, T::String, 21, true, Text("-9223372036854775808", 21)},
        {"integer to float", T::Integer, 4, Of<std::int32_t>(7), 0, T::Float, 8, true, Of(7.0)},
        {"integer to BCD", T::Integer, 4, Of<std::int32_t>(7), 0, T::Bcd, 34, true, Bcd(70000, 0)},
        {"largeint beyond currency to BCD", T::LargeInt, 8,
         Of(std::numeric_limits<std::int64_t>::max()), 0, T::Bcd, 34, false, Bytes(34, 0)},
        // From floats
        {"float cut toward zero", T::Float, 8, Of(-2.9), 0, T::Integer, 4, true,
         Of<std::int32_t>(-2)},
        {"float to smallint keeps low bits", T::Float, 8, Of(70000.7), 0, T::SmallInt, 2, true,
         Of<std::int16_t>(4464)},
        {"float NaN to integer fails", T::Float, 8, Of(nan), 0, T::Integer, 4, false,
         Of<std::int32_t>(0)},
        {"float infinity to largeint fails", T::Float, 8, Of(inf), 0, T::LargeInt, 8, false,
         Of<std::int64_t>(0)},
        {"float beyond 64 bits fails", T::Float, 8, Of(1e19), 0, T::LargeInt, 8, false,
         Of<std::int64_t>(0)},
        {"float -2^63 to largeint", T::Float, 8, Of(-9223372036854775808.0), 0, T::LargeInt, 8,
         true, Of(std::numeric_limits<std::int64_t>::min())},
        {"float 2^63 fails", T::Float, 8, Of(9223372036854775808.0), 0, T::LargeInt, 8, false,
         Of<std::int64_t>(0)},
        {"float to boolean", T::Float, 8, Of(0.5), 0, T::Boolean, 2, true, Of<std::int16_t>(-1)},
        {"float to BCD rounds to ten-thousandths", T::Float, 8, Of(1.23456), 4, T::Bcd, 34, true,
         Bcd(12346, 4)},
        {"float beyond currency to BCD", T::Float, 8, Of(1e300), 4, T::Bcd, 34, false,
         Bytes(34, 0)},
        {"float to text", T::Float, 8, Of(0.1), 0, T::String, 10, true, Text("0.1", 10)},
        // From BCD
        {"BCD cut toward zero", T::Bcd, 34, Bcd(19900, 2), 0, T::Integer, 4, true,
         Of<std::int32_t>(1)},
        {"negative BCD cut toward zero", T::Bcd, 34, Bcd(-19900, 2), 0, T::Integer, 4, true,
         Of<std::int32_t>(-1)},
        {"BCD to float", T::Bcd, 34, Bcd(25000, 1), 0, T::Float, 8, true, Of(2.5)},
        {"BCD to text in user format", T::Bcd, 34, Bcd(12345000, 2), 0, T::String, 10, true,
         Text("1234,5", 10)},
        {"BCD zero to boolean", T::Bcd, 34, Bcd(0, 2), 0, T::Boolean, 2, true, Of<std::int16_t>(0)},
        {"malformed BCD fails", T::Bcd, 34, Of(badBcd), 0, T::Integer, 4, false,
         Of<std::int32_t>(0)},
        // From bytes
        {"bytes to integer stay", T::Bytes, 4, Bytes{1, 2, 3, 4}, 0, T::Integer, 4, true,
         Bytes{1, 2, 3, 4}},
        {"bytes to smaller smallint end in zero", T::Bytes, 4, Bytes{1, 2, 3, 4}, 0, T::SmallInt, 2,
         true, Bytes{1, 0, 3, 4}},
        {"bytes to smaller varbytes end in zero", T::Bytes, 4, Bytes{1, 2, 3, 4}, 0, T::VarBytes, 3,
         true, Bytes{1, 2, 0, 4}},
        {"bytes to larger text end in zeros", T::Bytes, 2, Bytes{0x41, 0x42}, 0, T::String, 6, true,
         Text("AB", 6)},
        {"bytes to larger integer end in zeros", T::VarBytes, 2, Bytes{1, 2}, 0, T::Integer, 4,
         true, Bytes{1, 2, 0, 0}},
        {"bytes to BLOB does not convert", T::Bytes, 4, Bytes{1, 2, 3, 4}, 0, T::Blob, 4, false,
         Bytes(4, 0)},
        {"BLOB stays", T::Blob, 4, Bytes{9, 8, 7, 6}, 0, T::String, 4, true, Bytes{9, 8, 7, 6}},
    };
    for (const MatrixCase& c : cases) {
        // The 64-byte buffer starts as 0xEE, so a byte that should have been written but was not
        // shows up. It is larger than every toSize and fromSize in the table.
        Bytes buffer(64, 0xEE);
        std::copy(c.input.begin(), c.input.end(), buffer.begin());
        EXPECT_EQ(ConvertFieldValue(c.from, c.fromSize, buffer, c.scale, c.toSize, c.to), c.ok)
            << c.name;
        // Only the leading expected.size() bytes are compared, so the 0xEE tail past the result is
        // not checked.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(c.expected.size())),
                  c.expected)
            << c.name;
    }
}

TEST(ConvertFieldValue, TimeToTimestampIsToday) {
    // Today's stored day number: the whole day count of the date-time plus kZeroDay.
    auto today = [] { return static_cast<std::int32_t>(platform::Date()) + kZeroDay; };
    const std::int32_t before = today();
    Bytes buffer = Of<std::int32_t>(36'000'000);
    // Grown to 8 bytes so the 4-byte time has room to become an 8-byte timestamp.
    buffer.resize(8, 0);
    ASSERT_TRUE(ConvertFieldValue(T::Time, 4, buffer, 0, 8, T::Timestamp));
    const std::int32_t after = today();  // the day may have turned meanwhile
    const Bytes got(buffer.begin(), buffer.begin() + 8);
    // Either day is accepted, with 36,000,000 ms added for 10:00.
    EXPECT_TRUE(got == Of(before * kMsPerDay + 36'000'000) ||
                got == Of(after * kMsPerDay + 36'000'000));
}

TEST(ConvertFieldValue, SmallBufferIsRefusedUntouched) {
    Bytes buffer = Text("2021-03-05", 11);
    const Bytes before = buffer;
    // A 20-byte text target does not fit an 11-byte buffer.
    EXPECT_FALSE(ConvertFieldValue(T::Date, 4, std::span(buffer), 0, 20, T::String));
    // The buffer is compared whole, so even a partial write would fail.
    EXPECT_EQ(buffer, before);
    Bytes four(4, 0);
    // The same rule for an 8-byte timestamp in a 4-byte buffer: it is refused and the buffer stays
    // all zero.
    EXPECT_FALSE(ConvertFieldValue(T::String, 4, std::span(four), 0, 8, T::Timestamp));
    EXPECT_EQ(four, Bytes(4, 0));
}

// ---- Rounding, BCD ----------------------------------------------------------------------------

TEST(Rounding, FloatsAndCurrency) {
    struct FloatCase {
        const char* name;
        std::function<double()> run;
        double expected;
    };
    // RoundFloat rounds halves away from zero (-2.5 to -3, 0.5 to 1) and treats counts above 20 as
    // 20. A huge value comes back unchanged. TruncateFloat cuts toward zero, so -2.99 to one
    // decimal gives -2.9.
    const FloatCase floats[] = {
        {"round 2.345 to 2", [] { return RoundFloat(2, 2.345); }, 2.35},
        {"round -2.5 to 0", [] { return RoundFloat(0, -2.5); }, -3.0},
        {"round 0.5 to 0", [] { return RoundFloat(0, 0.5); }, 1.0},
        {"round 0.4 to 0", [] { return RoundFloat(0, 0.4); }, 0.0},
        {"round -0.0005 to 3", [] { return RoundFloat(3, -0.0005); }, -0.001},
        {"round 0.05 to 1", [] { return RoundFloat(1, 0.05); }, 0.1},
        {"round 0", [] { return RoundFloat(2, 0.0); }, 0.0},
        {"round huge value", [] { return RoundFloat(1, 1e300); }, 1e300},
        {"round count 30 is 20", [] { return RoundFloat(30, 0.123456789012345678); },
         0.123456789012345678},
        {"round 1.23456 to 20", [] { return RoundFloat(20, 1.23456); }, 1.23456},
        {"truncate -2.99 to 1", [] { return TruncateFloat(1, -2.99); }, -2.9},
        {"truncate 0.29 to 2", [] { return TruncateFloat(2, 0.29); }, 0.29},
        {"truncate 1234.5678 to 0", [] { return TruncateFloat(0, 1234.5678); }, 1234.0},
        {"truncate 0", [] { return TruncateFloat(20, 0.0); }, 0.0},
    };
    // EXPECT_DOUBLE_EQ allows a few ulps, since values like 2.35 and -2.9 have no exact binary
    // form.
    for (const FloatCase& c : floats) EXPECT_DOUBLE_EQ(c.run(), c.expected) << c.name;

    EXPECT_THROW(TruncateFloat(20, 1.0), platform::EConvertError);  // 10^20 does not fit 64 bits
    // NaN and 1e19, which is beyond the 64-bit range, throw from TruncateFloat. RoundFloat passes
    // NaN through instead.
    EXPECT_THROW(TruncateFloat(0, std::numeric_limits<double>::quiet_NaN()),
                 platform::EConvertError);
    EXPECT_THROW(TruncateFloat(0, 1e19), platform::EConvertError);
    EXPECT_TRUE(std::isnan(RoundFloat(2, std::numeric_limits<double>::quiet_NaN())));

    struct CurrencyCase {
        const char* name;
        Currency result;
        std::int64_t expectedRaw;
    };
    // Raw values count ten-thousandths. Halves round away from zero: 10050 (1.005) becomes 10100,
    // and counts above 4 act as 4. Truncating the maximum 9223372036854775807 to 0 decimals clears
    // the last four digits, giving 9223372036854770000. Rounding the minimum to 2 decimals gives
    // -9223372036854775800.
    const CurrencyCase currency[] = {
        {"round 1.005 to 2", RoundCurrency(2, Currency::FromRaw(10050)), 10100},
        {"round -1.005 to 2", RoundCurrency(2, Currency::FromRaw(-10050)), -10100},
        {"round 1.0049 to 2", RoundCurrency(2, Currency::FromRaw(10049)), 10000},
        {"truncate -1.9999 to 0", TruncateCurrency(0, Currency::FromRaw(-19999)), -10000},
        {"round count 30 is 4", RoundCurrency(30, Currency::FromRaw(12345)), 12345},
        {"truncate maximum", TruncateCurrency(0, platform::MaxCurrency), 9223372036854770000},
        {"round minimum down to 2", RoundCurrency(2, platform::MinCurrency), -9223372036854775800},
    };
    for (const CurrencyCase& c : currency) EXPECT_EQ(c.result.Raw(), c.expectedRaw) << c.name;
    // The maximum 922337203685477.5807 rounds up to 922337203685478, which is beyond the range, so
    // it throws.
    EXPECT_THROW(RoundCurrency(0, platform::MaxCurrency), platform::EConvertError);
}

TEST(Bcd, Conversions) {
    // With precision 0 the fraction byte is ignored and the value is 0.
    TBcd zeroPrecision{};
    zeroPrecision.Fraction[0] = 0x12;
    EXPECT_EQ(BcdToCurrency(zeroPrecision).Raw(), 0);
    TBcd bcd;
    ASSERT_TRUE(CurrencyToBcd(2, Currency::FromRaw(-12345), bcd));  // -1.2345 to 2 decimals
    EXPECT_EQ(bcd.Precision, kConvertedBcdPrecision);
    // Reading it back gives -1.23, raw -12300, and the precision is the fixed
    // kConvertedBcdPrecision.
    EXPECT_EQ(BcdToCurrency(bcd).Raw(), -12300);
    TBcd bad{};
    bad.Precision = 70;
    EXPECT_THROW(BcdToCurrency(bad), platform::EConvertError);

    struct OldCase {
        std::int64_t stored;
        std::int64_t raw;
    };
    // Every old stored value fits this reading: the last digit counts the decimals and the rest
    // are the digits. 152 is 15 with 2 decimals, so 0.15, raw 1500. 12343 is 1.234. 5 is 0 with 5
    // decimals.
    const OldCase old[] = {{152, 1500},
                           {-52, -500},
                           {10, 10000},
                           {5, 0},
                           {12343, 12340},
                           {0, 0},
                           {-12345670, -12345670000}};
    for (const OldCase& c : old) EXPECT_EQ(OldBcdToCurrency(c.stored).Raw(), c.raw) << c.stored;
    EXPECT_THROW(OldBcdToCurrency(9223372036854775800), platform::EConvertError);  // no decimals
    // The minimum ends in 8, so it carries 8 decimals and fits the currency range without
    // throwing.
    EXPECT_NO_THROW(OldBcdToCurrency(std::numeric_limits<std::int64_t>::min()));

    // Here NormalizeBooleanWord maps 0xFFFF to 1 and 0 to 0. ClampToSign reduces values to -1, 0
    // or 1.
    EXPECT_EQ(NormalizeBooleanWord(0), 0);
    EXPECT_EQ(NormalizeBooleanWord(0xFFFF), 1);
    EXPECT_EQ(ClampToSign(-7), -1);
    EXPECT_EQ(ClampToSign(0), 0);
    EXPECT_EQ(ClampToSign(std::numeric_limits<std::int32_t>::max()), 1);
}

// ---- User formats -----------------------------------------------------------------------------

TEST(UserFormats, ParseDatesAndTimes) {
    // ParseUserDateAt takes the current year and the century window explicitly. With 2022 and 50,
    // "21" becomes 2021 and "80" becomes 1980. With window 0, "80" stays in 2022's century, giving
    // 2080. Time formats accept "AM/PM" or "AMPM" markers, with 12 am as midnight. A missing
    // trailing seconds field counts as 0, but leftover text fails.
    const LiteralCase cases[] = {
        {"two-digit year 21",
         [] { return Show(ParseUserDateAt("05/03/21", "dd/mm/yy", 2022, 50)); },
         "2021-03-05 00:00:00.000"},
        {"two-digit year 80",
         [] { return Show(ParseUserDateAt("05/03/80", "dd/mm/yy", 2022, 50)); },
         "1980-03-05 00:00:00.000"},
        {"window 0", [] { return Show(ParseUserDateAt("05/03/80", "dd/mm/yy", 2022, 0)); },
         "2080-03-05 00:00:00.000"},
        {"four-digit year",
         [] { return Show(ParseUserDateAt("0021-03-05", "yyyy-mm-dd", 2022, 50)); },
         "0021-03-05 00:00:00.000"},
        {"month first", [] { return Show(ParseUserDateAt("3/5/2021", "M/d/yyyy", 2022, 50)); },
         "2021-03-05 00:00:00.000"},
        {"invalid day", [] { return Show(ParseUserDateAt("31/02/2021", "dd/mm/yyyy", 2022, 50)); },
         "error: '31/02/2021' is not a valid date"},
        {"missing year", [] { return Show(ParseUserDateAt("31/01", "dd/mm/yyyy", 2022, 50)); },
         "error: '31/01' is not a valid date"},
        {"year 10000", [] { return Show(ParseUserDateAt("01/01/10000", "dd/mm/yyyy", 2022, 50)); },
         "error: '01/01/10000' is not a valid date"},
        {"afternoon marker", [] { return Show(ParseUserTime("02:15 PM", "hh:mm AM/PM")); },
         "1899-12-30 14:15:00.000"},
        {"midnight marker", [] { return Show(ParseUserTime("12:00 am", "hh:mm AMPM")); },
         "1899-12-30 00:00:00.000"},
        {"24-hour clock", [] { return Show(ParseUserTime("14:15:30", "hh:mm:ss")); },
         "1899-12-30 14:15:30.000"},
        {"milliseconds after a point",
         [] { return Show(ParseUserTime("14:15:30.250", "hh:mm:ss.zzz")); },
         "1899-12-30 14:15:30.250"},
        {"seconds missing count 0", [] { return Show(ParseUserTime("14:15", "hh:mm:ss")); },
         "1899-12-30 14:15:00.000"},
        {"text left over", [] { return Show(ParseUserTime("14:15:30", "hh:mm")); },
         "error: '14:15:30' is not a valid time"},
        {"bad minute", [] { return Show(ParseUserTime("14:75", "hh:mm")); },
         "error: '14:75' is not a valid time"},
        {"timestamp",
         [] { return Show(ParseUserTimestamp("05/03/2021 14:15", "dd/mm/yyyy", "hh:mm")); },
         "2021-03-05 14:15:00.000"},
        {"timestamp without blank",
         [] { return Show(ParseUserTimestamp("05/03/2021", "dd/mm/yyyy", "hh:mm")); },
         "error: '05/03/2021' is not a valid date and time"},
        {"timestamp without time format",
         [] { return Show(ParseUserTimestamp("05/03/2021 14:15", "dd/mm/yyyy", "")); },
         "error: '05/03/2021 14:15' is not a valid date and time"},
    };
    // Reuses Outcome, so errors are compared by their message text.
    for (const LiteralCase& c : cases) EXPECT_EQ(Outcome(c.run), c.expected) << c.name;
}

TEST(UserFormats, ValueBuffers) {
    // Literal text to stored forms, and a failure giving date-time 0.
    Bytes buffer = Text("2021-03-05", 16);
    // ConvertDateTimeLiteral rewrites the text in place as the stored form, here a 4-byte day
    // number.
    EXPECT_TRUE(ConvertDateTimeLiteral(buffer, T::Date));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), Of(Day(2021, 3, 5)));
    buffer = Text("2021-03-05 14", 16);
    // "2021-03-05 14" has an hour without minutes, so it fails and stores date-time 0.
    EXPECT_FALSE(ConvertDateTimeLiteral(buffer, T::Timestamp));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), Of(kZeroDay * kMsPerDay));
    buffer = Text("not a date", 16);
    // A String target needs no conversion, so the call returns true and the text stays.
    EXPECT_TRUE(ConvertDateTimeLiteral(buffer, T::String));
    EXPECT_EQ(buffer, Text("not a date", 16));

    buffer = Text("05/03/2021 02:15 PM", 24);
    // 02:15 PM is 14:15, which is 51,300,000 ms after midnight.
    EXPECT_TRUE(ConvertUserDateTimeText(buffer, T::Timestamp, "dd/mm/yyyy", "hh:mm AMPM"));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8),
              Of(Day(2021, 3, 5) * kMsPerDay + 51'300'000));

    // Stored forms to user text, cut to the buffer.
    buffer = Of(Day(2021, 3, 5) * kMsPerDay + 51'300'000);
    buffer.resize(24, 0);
    // "nn" is the minutes field in this format. The 24-byte buffer takes "05/03/2021 14:15" with
    // zeros after it.
    EXPECT_TRUE(FormatUserDateTimeValue(buffer, T::Timestamp, "dd/mm/yyyy", "hh:nn"));
    EXPECT_EQ(buffer, Text("05/03/2021 14:15", 24));
    Bytes small = Of(Day(2021, 3, 5));
    small.resize(6, 0);
    // Six bytes keep five characters and a zero, so the date is cut to "05/03".
    EXPECT_TRUE(FormatUserDateTimeValue(small, T::Date, "dd/mm/yyyy", ""));
    EXPECT_EQ(small, Text("05/03", 6));
    Bytes invalid = Of<std::int32_t>(0);
    // Day number 0 is not a valid date, so the call returns false and the buffer reads as zero.
    EXPECT_FALSE(FormatUserDateTimeValue(invalid, T::Date, "dd/mm/yyyy", ""));
    EXPECT_EQ(invalid, Bytes(4, 0));

    // Numbers with the import's decimal separator.
    buffer = Text("1,5", 16);
    // With the import separator ",", the text "1,5" reads as 1.5. Formatting it back writes "1,5"
    // and a zero, which the std::string read needs.
    EXPECT_TRUE(ConvertUserNumberText(buffer, T::Float, 0, ','));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), Of(1.5));
    buffer.resize(40, 0);
    EXPECT_TRUE(FormatUserNumberValue(buffer, T::Float, 0, ','));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), "1,5");
    buffer = Text("abc", 16);
    // Text that is not a number leaves a 0.0 double in place of the text.
    EXPECT_FALSE(ConvertUserNumberText(buffer, T::Float, 0, ','));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), Of(0.0));
    Bytes bcd = Text("-12.25", 34);
    // "-12.25" with scale 2 becomes the BCD of raw -122500. Any separator character, here ";", is
    // used when formatting it back.
    EXPECT_TRUE(ConvertUserNumberText(bcd, T::Bcd, 2, '.'));
    EXPECT_EQ(bcd, Bcd(-122500, 2));
    EXPECT_TRUE(FormatUserNumberValue(bcd, T::Bcd, 2, ';'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bcd.data())), "-12;25");
}

TEST(UserFormats, LocaleSettingsRoundTrip) {
    const platform::TFormatSettings& ptBr = platform::PtBrFormatSettings();
    // Month names inside TLocaleSettings are CP1252, so March ends in byte 0xE7. ToFormatSettings
    // converts them back, and each compared field must survive the round trip.
    const TLocaleSettings locale = ToLocaleSettings(ptBr);
    EXPECT_EQ(locale.DecimalSeparator, ',');
    EXPECT_EQ(locale.LongMonthNames[2], "mar\xE7o");  // CP1252 inside the engine
    const platform::TFormatSettings back = ToFormatSettings(locale);
    EXPECT_EQ(back.LongMonthNames[2], ptBr.LongMonthNames[2]);
    EXPECT_EQ(back.ShortDateFormat, ptBr.ShortDateFormat);
    EXPECT_EQ(back.CurrencyString, ptBr.CurrencyString);
    EXPECT_EQ(back.TwoDigitYearCenturyWindow, ptBr.TwoDigitYearCenturyWindow);

    TLocaleSettings german;
    // Locale 1031 is read into german. Its converted settings carry the euro sign and "März" as
    // Unicode text.
    TLocaleList::GetLocaleSettings(1031, german);
    const platform::TFormatSettings g = ToFormatSettings(german);
    EXPECT_EQ(g.CurrencyString, "\u20AC");
    EXPECT_EQ(g.LongMonthNames[2], "M\u00E4rz");
}

}  // namespace
}  // namespace engine::storage
