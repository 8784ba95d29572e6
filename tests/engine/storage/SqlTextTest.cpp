// SQL text routines, LIKE, the calendar parts, the millisecond splits and the plan and type
// names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/storage/FieldTypes.h"
#include "engine/storage/SqlText.h"
#include "platform/core/DateTime.h"

namespace engine::storage {
namespace {

// The table fixes the matcher's edge cases: the empty pattern matches only the empty value, "_"
// needs exactly one character, literal characters compare byte for byte so "abc" fails against
// "ABC", and "%" may match nothing, as "a%%c" against "abc" shows.
TEST(SqlText, LikePatterns) {
    struct Case {
        const char* value;
        const char* pattern;
        char escape;
        bool matches;
    };
    const Case cases[] = {
        // "%" and the empty pattern
        {"", "%", 0, true},
        {"x", "%", 0, true},
        {"", "", 0, true},
        {"x", "", 0, false},
        {"", "_", 0, false},
        // a value used up while more than one "%" is left does not match (kept as documented)
        {"ab", "ab%", 0, true},
        {"ab", "ab%%", 0, false},
        {"", "%%", 0, false},
        {"abc", "a%%c", 0, true},
        // "%", "_" and literal characters
        {"abc", "a%", 0, true},
        {"abc", "%c", 0, true},
        {"abc", "_b_", 0, true},
        {"abc", "a%c", 0, true},
        {"abc", "%b%", 0, true},
        {"abc", "ab", 0, false},
        {"abc", "a_", 0, false},
        {"abc", "%d", 0, false},
        {"abc", "ABC", 0, false},
        {"abcbc", "a%bc", 0, true},
        {"aXbXc", "a%b%c", 0, true},
        {"mississippi", "%ss%pi", 0, true},
        // escape
        {"a%b", "a\\%b", '\\', true},
        {"axb", "a\\%b", '\\', false},
        {"a_b", "a\\_b", '\\', true},
        {"axb", "a\\_b", '\\', false},
        {"a\\b", "a\\\\b", '\\', true},
        {"a%b", "a!%b", '!', true},
        {"a\\%b", "a\\%b", 0, true},  // without an escape character "\" is literal
        // a pattern that ends in the escape character matches nothing
        {"a", "a\\", '\\', false},
        {"a\\", "a\\", '\\', false},
        {"", "\\", '\\', false},
        {"abc", "%\\", '\\', false},
    };
    // Every row runs under locale 0; when the escape is 0 the failure message prints it as an
    // empty string, so no NUL byte is streamed.
    for (const Case& c : cases) {
        EXPECT_EQ(MatchLikePattern(0, c.value, c.pattern, c.escape), c.matches)
            << "'" << c.value << "' LIKE '" << c.pattern << "' escape '"
            << (c.escape ? std::string(1, c.escape) : std::string()) << "'";
    }
    // A locale with a weight table compares characters case-sensitively as well.
    EXPECT_TRUE(MatchLikePattern(1046, "a\xE7\xE3o", "a_\xE3o", 0));  // CP1252 bytes
    // Even with this locale's weight table, "_" still consumes exactly one byte of the single-byte
    // value, and letters that differ only in case still do not match.
    EXPECT_FALSE(MatchLikePattern(1046, "abc", "ABC", 0));
}

platform::TDateTime Day(int year, int month, int day) {
    return platform::EncodeDate(year, month, day);
}

// ISO 8601 weeks start on Monday, and week 1 is the week that holds the year's first Thursday. So
// Friday 1 January 2021 still belongs to week 53 of 2020, and Monday 30 December 2024 opens week 1
// of 2025.
TEST(SqlText, IsoWeekAcrossYearEnds) {
    struct Case {
        int year, month, day;
        int week;
    };
    const Case cases[] = {
        {2021, 1, 1, 53},  // a Friday: the last week of 2020
        {2021, 1, 3, 53},   {2021, 1, 4, 1},    {2020, 12, 31, 53}, {2024, 12, 30, 1},
        {2024, 12, 31, 1},  // belongs to the first week of 2025
        {2025, 12, 28, 52}, {2025, 12, 29, 1},  {2026, 1, 1, 1},    {2027, 1, 1, 53},
        {2022, 1, 2, 52},   {2022, 1, 3, 1},    {2019, 12, 30, 1},  {2015, 12, 31, 53},
        {2016, 1, 3, 53},   {1899, 12, 30, 52}, {1, 1, 1, 1},       {9999, 12, 31, 52},
    };
    for (const Case& c : cases) {
        // Adding 0.75 places each date at 18:00, so the week must come from the whole day alone
        // and never round up into the next day.
        EXPECT_EQ(ISOWeekOfYear(Day(c.year, c.month, c.day) + 0.75), c.week)
            << c.year << "-" << c.month << "-" << c.day;
    }
    // StartOfISOYear gives the Monday of week 1. For 2026 and 2015, 1 January falls on a Thursday,
    // so that Monday lies in the previous December; in 2021 it is 4 January.
    EXPECT_EQ(StartOfISOYear(2021), Day(2021, 1, 4));
    EXPECT_EQ(StartOfISOYear(2026), Day(2025, 12, 29));
    EXPECT_EQ(StartOfISOYear(2015), Day(2014, 12, 29));
    // A NaN date has no week and yields 0.
    EXPECT_EQ(ISOWeekOfYear(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(SqlText, DayOfWeekAndDayOfYear) {
    // Days are numbered Monday 1 through Sunday 7, so day 0 (1899-12-30, a Saturday) gives 6.
    EXPECT_EQ(ISODayOfWeek(Day(2026, 12, 13)), 7);  // a Sunday
    EXPECT_EQ(ISODayOfWeek(Day(2026, 12, 14)), 1);
    EXPECT_EQ(ISODayOfWeek(Day(1899, 12, 30)), 6);
    // The day is the date part truncated toward zero. -1.25 gives day -1, Friday 29 December,
    // hence 5. Flooring would give -2, a Thursday, and the answer 4.
    EXPECT_EQ(ISODayOfWeek(Day(1899, 12, 29) - 0.25), 5);  // -1.25: 29 December, 06:00
    // 2024 is a leap year, so 31 December is day 366.
    EXPECT_EQ(DayOfYear(Day(2024, 12, 31)), 366);
    EXPECT_EQ(DayOfYear(Day(2023, 12, 31)), 365);
    EXPECT_EQ(DayOfYear(Day(2023, 1, 1) + 0.99), 1);
    // 1800 is divisible by 100 but not by 400, so it is not a leap year. 1 March is therefore 31 +
    // 28 + 1 = 60.
    EXPECT_EQ(DayOfYear(Day(1800, 3, 1)), 60);
    // Values outside the calendar, such as infinity or 1e12 days (far past year 9999), yield 0
    // rather than a made-up date.
    EXPECT_EQ(ISODayOfWeek(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(DayOfYear(1e12), 0);
}

// Each function returns one part of a split into 365-day years, days, hours, minutes, seconds and
// milliseconds. For example, 90,061,001 is 86,400,000 (one day) + 3,600,000 + 60,000 + 1,000 + 1.
// A year is 365 × 86,400,000 = 31,536,000,000.
TEST(SqlText, MillisecondSplits) {
    struct Case {
        std::int64_t ms;
        std::int32_t years, days, hours, mins, secs, msecs;
    };
    // Negative counts split with truncation toward zero, so every part carries the sign: -1,500
    // becomes -1 second and -500 milliseconds, not -2 seconds and +500.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0},
        {31'535'999'999, 0, 364, 23, 59, 59, 999},
        {31'536'000'000, 1, 0, 0, 0, 0, 0},
        {90'061'001, 0, 1, 1, 1, 1, 1},
        {-1'500, 0, 0, 0, 0, -1, -500},
        {-90'061'001, 0, -1, -1, -1, -1, -1},
        {std::numeric_limits<std::int64_t>::max(), 292'471'208, 247, 7, 12, 55, 807},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(YearsFromMSecs(c.ms), c.years) << c.ms;
        EXPECT_EQ(DaysFromMSecs(c.ms), c.days) << c.ms;
        EXPECT_EQ(HoursFromMSecs(c.ms), c.hours) << c.ms;
        EXPECT_EQ(MinsFromMSecs(c.ms), c.mins) << c.ms;
        EXPECT_EQ(SecsFromMSecs(c.ms), c.secs) << c.ms;
        EXPECT_EQ(MSecsFromMSecs(c.ms), c.msecs) << c.ms;
    }
    // The smallest count splits without overflow.
    EXPECT_LT(YearsFromMSecs(std::numeric_limits<std::int64_t>::min()), 0);
}

// Both Take routines clamp a count past the end to the whole text. RepeatChars with a count of 0
// or less returns the text once, not an empty string.
TEST(SqlText, TextRoutines) {
    EXPECT_EQ(TakeLeftChars("abc", 2), "ab");
    EXPECT_EQ(TakeLeftChars("abc", 5), "abc");
    EXPECT_EQ(TakeRightChars("abc", 2), "bc");
    EXPECT_EQ(TakeRightChars("abc", 5), "abc");
    EXPECT_EQ(RepeatChars("ab", 3), "ababab");
    EXPECT_EQ(RepeatChars("ab", 0), "ab");
    EXPECT_EQ(RepeatChars("ab", -4), "ab");

    // Positions are 1-based and case-sensitive. 0 means not found, and an empty search text or an
    // empty text also gives 0.
    EXPECT_EQ(FindTextPos("b", "abc"), 2);
    EXPECT_EQ(FindTextPos("", "abc"), 0);
    EXPECT_EQ(FindTextPos("a", ""), 0);
    EXPECT_EQ(FindTextPos("B", "abc"), 0);
    // Occurrences are counted without overlap from the left: "aaaa" holds "aa" at 1 and 3, which
    // gives 2, while "aaa" holds only one.
    EXPECT_EQ(CountOccurrences("aa", "aaaa"), 2);
    EXPECT_EQ(CountOccurrences("aa", "aaa"), 1);
    EXPECT_EQ(CountOccurrences("", "aaa"), 0);

    struct ReplaceCase {
        const char* find;
        const char* replacement;
        const char* text;
        const char* result;
    };
    // Replacement also scans left to right without overlap, so "aa" in "aaaaa" gives "b", "b",
    // then the leftover "a". An empty search text leaves the text unchanged.
    const ReplaceCase replaces[] = {
        {"ab", "x", "abcab", "xcx"}, {"a", "a", "aaa", "aaa"},          {"", "x", "abc", "abc"},
        {"aa", "b", "aaaaa", "bba"}, {"c", "long", "cxc", "longxlong"}, {"z", "y", "abc", "abc"},
        {"abc", "", "abcabc", ""},
    };
    for (const ReplaceCase& c : replaces) {
        const std::string result = ReplaceAllText(c.find, c.replacement, c.text);
        EXPECT_EQ(result, c.result) << c.find << " -> " << c.replacement << " in " << c.text;
        // ReplacedLength must predict the result's size without building it. For "cxc" with
        // c→"long": 3 + 2 × (4 − 1) = 9.
        EXPECT_EQ(ReplacedLength(c.find, c.replacement, c.text),
                  static_cast<std::int64_t>(result.size()))
            << c.find << " -> " << c.replacement << " in " << c.text;
    }

    char both[] = "xxabcxx";
    StripCharBothEnds(both, 'x');
    EXPECT_STREQ(both, "abc");
    char leading[] = "  a ";
    StripLeadingChar(leading, ' ');
    EXPECT_STREQ(leading, "a ");
    char all[] = "xxx";
    StripTrailingChar(all, 'x');
    EXPECT_STREQ(all, "");
    std::string text = "--a-b--";
    StripCharBothEnds(text, '-');
    EXPECT_EQ(text, "a-b");
    text = "---";
    StripLeadingChar(text, '-');
    EXPECT_EQ(text, "");
}

// For the CHAR, WIDECHAR and VARCHAR rows the size passed is one more than the length printed (31
// gives CHAR(30)). BYTES and VARBYTES print the size as it is. Unknown types, including None and
// code 13, give an empty name.
TEST(SqlText, TypeAndPlanNames) {
    using T = TFieldDataType;
    using S = TFieldSubType;
    struct Case {
        T type;
        S sub;
        std::int32_t size, scale;
        const char* name;
    };
    const Case cases[] = {
        {T::String, S::FixedChar, 31, 0, "CHAR(30)"},
        {T::String, S::WideChar, 11, 0, "WIDECHAR(10)"},
        {T::String, S::Guid, 39, 0, "GUID"},
        {T::String, S::None, 61, 0, "VARCHAR(60)"},
        {T::Date, S::None, 4, 0, "DATE"},
        {T::Blob, S::Memo, 0, 0, "MEMO"},
        {T::Blob, S::Graphic, 0, 0, "GRAPHIC"},
        {T::Blob, S::None, 0, 0, "BLOB"},
        {T::Boolean, S::None, 2, 0, "BOOLEAN"},
        {T::SmallInt, S::None, 2, 0, "SMALLINT"},
        {T::Integer, S::AutoInc, 4, 0, "AUTOINC"},
        {T::Integer, S::None, 4, 0, "INTEGER"},
        {T::Float, S::Money, 8, 0, "MONEY"},
        {T::Float, S::None, 8, 0, "FLOAT"},
        {T::Bcd, S::None, 34, 2, "DECIMAL(0,2)"},
        {T::Bytes, S::None, 16, 0, "BYTES(16)"},
        {T::Time, S::None, 4, 0, "TIME"},
        {T::Timestamp, S::None, 8, 0, "TIMESTAMP"},
        {T::Word, S::None, 2, 0, "WORD"},
        {T::VarBytes, S::None, 100, 0, "VARBYTES(100)"},
        {T::LargeInt, S::None, 8, 0, "LARGEINT"},
        {T::None, S::None, 0, 0, ""},
        {static_cast<T>(13), S::None, 0, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SQLDataTypeName(static_cast<std::uint8_t>(c.type),
                                  static_cast<std::uint8_t>(c.sub), c.size, c.scale),
                  c.name)
            << "type " << int(c.type) << " subtype " << int(c.sub);
    }

    // Each name comes from a lookup by code. Codes outside the table, such as optimization level
    // 3, join 255, or set operations 0 and 7, give an empty string.
    EXPECT_EQ(OptimizationLevelName(0), "UN-OPTIMIZED");
    EXPECT_EQ(OptimizationLevelName(1), "PARTIALLY-OPTIMIZED");
    EXPECT_EQ(OptimizationLevelName(2), "OPTIMIZED");
    EXPECT_EQ(OptimizationLevelName(3), "");
    EXPECT_EQ(JoinTypeName(0), "CARTESIAN JOIN");
    EXPECT_EQ(JoinTypeName(2), "LEFT OUTER JOIN");
    EXPECT_EQ(JoinTypeName(255), "");
    EXPECT_EQ(SetOperationName(0), "");
    EXPECT_EQ(SetOperationName(2), "UNION ALL");
    EXPECT_EQ(SetOperationName(4), "INTERSECT ALL");
    EXPECT_EQ(SetOperationName(6), "EXCEPT ALL");
    EXPECT_EQ(SetOperationName(7), "");
}

}  // namespace
}  // namespace engine::storage
