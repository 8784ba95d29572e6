// SQL text, pattern and date routines (see SqlText.h).
#include "engine/storage/SqlText.h"

#include <array>
#include <cmath>
#include <cstring>

#include "engine/storage/FieldTypes.h"
#include "engine/storage/Locales.h"

namespace engine::storage {

// ---- Text routines ----

std::string RepeatChars(std::string_view source, int n) {
    // A count of 0 or a negative count still gives one copy; for example, ("ab", -3) gives "ab".
    return RepeatString(source, n <= 1 ? 1 : n);
}

int CountOccurrences(std::string_view sub, std::string_view text) noexcept {
    // This guard is needed: find of an empty sub succeeds at the same position forever, so without
    // it the loop would never end.
    if (sub.empty()) return 0;
    int count = 0;
    for (std::size_t at = text.find(sub); at != std::string_view::npos;
         at = text.find(sub, at + sub.size())) {
        ++count;
    }
    return count;
}

std::int64_t ReplacedLength(std::string_view find, std::string_view replacement,
                            std::string_view text) noexcept {
    // The delta is signed and negative when the replacement is shorter. For example, replacing
    // "ab" with "x" in "abab" gives 4 + 2 × (-1) = 3.
    const std::int64_t delta =
        static_cast<std::int64_t>(replacement.size()) - static_cast<std::int64_t>(find.size());
    return static_cast<std::int64_t>(text.size()) + CountOccurrences(find, text) * delta;
}

std::string ReplaceAllText(std::string_view find, std::string_view replacement,
                           std::string_view text) {
    // An empty find is guarded for the same endless-search reason as in CountOccurrences.
    if (find.empty() || find == replacement) return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    // The search restarts at from, just past the previous match. For example, replacing "aa" with
    // "b" in "aaa" gives "ba".
    for (std::size_t at = text.find(find); at != std::string_view::npos;
         at = text.find(find, from)) {
        result.append(text.substr(from, at - from));
        result.append(replacement);
        from = at + find.size();
    }
    // Whatever follows the last match, or the whole text when nothing matched, is appended
    // unchanged.
    result.append(text.substr(from));
    return result;
}

void StripLeadingChar(char* text, char c) noexcept {
    std::size_t skip = 0;
    while (text[skip] != '\0' && text[skip] == c) ++skip;
    // The length plus 1 makes the terminator move along with the rest.
    if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

void StripTrailingChar(char* text, char c) noexcept {
    std::size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == c) --length;
    // Only a terminator is written, and the buffer itself keeps its size.
    text[length] = '\0';
}

void StripCharBothEnds(char* text, char c) noexcept {
    StripLeadingChar(text, c);
    StripTrailingChar(text, c);
}

void StripLeadingChar(std::string& text, char c) {
    const std::size_t first = text.find_first_not_of(c);
    // npos means every character is c, so the whole text is erased.
    text.erase(0, first == std::string::npos ? text.size() : first);
}

void StripTrailingChar(std::string& text, char c) {
    const std::size_t last = text.find_last_not_of(c);
    // npos means every character is c, so erasing from 0 leaves an empty string.
    text.erase(last == std::string::npos ? 0 : last + 1);
}

void StripCharBothEnds(std::string& text, char c) {
    StripLeadingChar(text, c);
    StripTrailingChar(text, c);
}

// ---- Pattern matching ----

const char* NextCharPos(std::uint32_t /*localeId*/, const char* position) noexcept {
    // One byte is one character in the engine's code page, whatever the locale.
    return *position == '\0' ? position : position + 1;
}

int CompareLocaleCharAt(std::uint32_t localeId, const char* a, const char* b) noexcept {
    const int result =
        LocaleCompareChar(localeId, static_cast<unsigned char>(*a), static_cast<unsigned char>(*b));
    // Any sign and magnitude from the locale comparison is folded to -1, 0 or 1.
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// The walk keeps one backtrack point: the pattern position of the last "%" and the value
// position taken with it. The value pointer never passes the value's terminator: a "%" is
// only recorded while the value has characters left, so the retry one character further on
// stays inside the value.
bool MatchLikePattern(std::uint32_t localeId, const char* value, const char* pattern, char escape) {
    const char* backPattern = nullptr;
    const char* backValue = nullptr;
    const char* v = value;
    const char* p = pattern;
    // Without a collation table texts compare as bytes, and only the rest "%" itself equals
    // "%"; this test runs once per value character, so it must not measure the pattern.
    const bool collated = HasCollationForLocale(localeId);
    for (;;) {
        // 1. The rest of the pattern is exactly "%".
        if (p[0] == '%' && p[1] == '\0') return true;
        if (collated && LocaleCompareStr(localeId, p, "%", false) == 0) return true;
        bool matched = false;
        if (*v == '\0') {
            // 3. Both used up: a match. 2. Only the value: a mismatch.
            if (*p == '\0') return true;
        } else if (*p != '\0') {
            if (escape != '\0' && *p == escape) {
                // 4. The character after the escape is compared literally; a trailing escape
                // leaves the terminator, which no value character matches.
                p = NextCharPos(localeId, p);
                // An escaped "%" or "_" compares as an ordinary character here.
                matched = *p != '\0' && CompareLocaleCharAt(localeId, v, p) == 0;
            } else if (*p == '%') {
                // 5. Remember the "%" and the value position; go on past it.
                backPattern = p;
                backValue = v;
                p = NextCharPos(localeId, p);
                continue;
            } else if (*p == '_') {
                matched = true;  // 6a.
            } else {
                matched = CompareLocaleCharAt(localeId, v, p) == 0;  // 6b.
            }
            // A failed character comparison falls through to step 7.
            if (matched) {
                v = NextCharPos(localeId, v);
                p = NextCharPos(localeId, p);
                continue;
            }
        }
        // 7. Mismatch: retry one value character further behind the last "%", or give up.
        if (backPattern == nullptr) return false;
        // For example, value "abc" with pattern "%c" fails at 'a', then at 'b', and on the third
        // try 'c' matches and both texts end together.
        p = backPattern;
        v = NextCharPos(localeId, backValue);
        // The back point is cleared, and the "%" at p records it again with the advanced value
        // position.
        backPattern = nullptr;
        backValue = nullptr;
    }
}

// ---- Plan and type names ----

namespace {

template <std::size_t N>
platform::ShortString NameAt(const std::array<std::string_view, N>& names, std::uint8_t code) {
    // A code of N or more gives an empty name instead of reading past the array.
    return code < N ? platform::ShortString(names[code]) : platform::ShortString();
}

std::string WithNumber(std::string_view head, std::int64_t number, std::string_view tail) {
    std::string text(head);
    text += std::to_string(number);
    text += tail;
    return text;
}

}  // namespace

platform::ShortString OptimizationLevelName(std::uint8_t level) {
    static constexpr std::array<std::string_view, 3> kNames = {"UN-OPTIMIZED",
                                                               "PARTIALLY-OPTIMIZED", "OPTIMIZED"};
    return NameAt(kNames, level);
}

platform::ShortString JoinTypeName(std::uint8_t joinType) {
    static constexpr std::array<std::string_view, 3> kNames = {"CARTESIAN JOIN", "INNER JOIN",
                                                               "LEFT OUTER JOIN"};
    return NameAt(kNames, joinType);
}

platform::ShortString SetOperationName(std::uint8_t operation) {
    static constexpr std::array<std::string_view, 7> kNames = {
        "", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
    return NameAt(kNames, operation);
}

platform::ShortString SQLDataTypeName(std::uint8_t dataType, std::uint8_t subType,
                                      std::int32_t size, std::int32_t scale) {
    const auto sub = static_cast<TFieldSubType>(subType);
    // The stored string size includes the terminator, so a size of 21 gives VARCHAR(20).
    const std::int64_t chars = static_cast<std::int64_t>(size) - 1;
    // The code is checked before it is cast to the enum, so unknown codes give an empty name.
    if (!IsFieldDataType(dataType)) return {};
    switch (static_cast<TFieldDataType>(dataType)) {
        case TFieldDataType::String:
            if (sub == TFieldSubType::FixedChar) return WithNumber("CHAR(", chars, ")");
            if (sub == TFieldSubType::WideChar) return WithNumber("WIDECHAR(", chars, ")");
            if (sub == TFieldSubType::Guid) return "GUID";
            return WithNumber("VARCHAR(", chars, ")");
        case TFieldDataType::Date:
            return "DATE";
        case TFieldDataType::Blob:
            if (sub == TFieldSubType::Memo) return "MEMO";
            if (sub == TFieldSubType::Graphic) return "GRAPHIC";
            return "BLOB";
        case TFieldDataType::Boolean:
            return "BOOLEAN";
        case TFieldDataType::SmallInt:
            return "SMALLINT";
        case TFieldDataType::Integer:
            return sub == TFieldSubType::AutoInc ? "AUTOINC" : "INTEGER";
        case TFieldDataType::Float:
            return sub == TFieldSubType::Money ? "MONEY" : "FLOAT";
        case TFieldDataType::Bcd:
            // Only the scale comes from the arguments; the precision is always written as 0.
            return WithNumber("DECIMAL(0,", scale, ")");
        case TFieldDataType::Bytes:
            // BYTES and VARBYTES take size as it is, with no terminator to subtract.
            return WithNumber("BYTES(", size, ")");
        case TFieldDataType::Time:
            return "TIME";
        case TFieldDataType::Timestamp:
            return "TIMESTAMP";
        case TFieldDataType::Word:
            return "WORD";
        case TFieldDataType::VarBytes:
            return WithNumber("VARBYTES(", size, ")");
        case TFieldDataType::LargeInt:
            return "LARGEINT";
        default:
            return {};
    }
}

// ---- Calendar parts ----

namespace {

// Days from 1899-12-30 to the proleptic Gregorian date (any year).
std::int64_t DayNumber(std::int64_t year, unsigned month, unsigned day) noexcept {
    // Years start in March, which puts 29 February at the end of a year.
    year -= month <= 2 ? 1 : 0;
    // The division floors for negative years; for example, year -1 falls in era -1, not 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<std::uint64_t>(year - era * 400);
    // Months are counted from March as 0. For example, 1899-12-30 gives (153 × 9 + 2) / 5 + 30 - 1
    // = 304, then dayOfEra 109511, plus 4 × 146097, which equals 693899 and so yields day 0.
    const std::uint64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::uint64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    constexpr std::int64_t kDaysFrom0000To1899 = 693'899;  // 0000-03-01 to 1899-12-30
    return era * 146'097 + static_cast<std::int64_t>(dayOfEra) - kDaysFrom0000To1899;
}

bool InDateRange(platform::TDateTime date) noexcept {
    return date >= platform::MinDateTime && date <= platform::MaxDateTime;  // false for NaN
}

// The whole day of a valid date (the integer part, as the platform counts it).
std::int64_t WholeDay(platform::TDateTime date) noexcept {
    // The date is truncated toward zero rather than floored.
    return static_cast<std::int64_t>(std::trunc(date));
}

int IsoDayOfDayNumber(std::int64_t day) noexcept {
    // Day 0 (1899-12-30) was a Saturday, ISO day 6.
    return static_cast<int>(((day % 7 + 7 + 5) % 7) + 1);
}

std::int64_t StartOfISOYearDay(std::int64_t year) noexcept {
    const std::int64_t january1 = DayNumber(year, 1, 1);
    // This adds the days to the first Monday on or after 1 January: 0 when 1 January is a Monday,
    // and 4 when it is a Thursday.
    const std::int64_t monday = january1 + (8 - IsoDayOfDayNumber(january1)) % 7;
    // When 1 January is a Thursday, its Monday falls on 5 January, past the limit, so the ISO year
    // starts on 29 December and 1 January is in week 1.
    return monday <= january1 + 3 ? monday : monday - 7;
}

}  // namespace

int ISODayOfWeek(platform::TDateTime date) noexcept {
    if (!InDateRange(date)) return 0;
    return IsoDayOfDayNumber(WholeDay(date));
}

int DayOfYear(platform::TDateTime date) noexcept {
    if (!InDateRange(date)) return 0;
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(date, year, month, day);
    // 1 January itself gives 1.
    return static_cast<int>(WholeDay(date) - DayNumber(year, 1, 1) + 1);
}

platform::TDateTime StartOfISOYear(int year) noexcept {
    // The day number becomes a TDateTime at midnight.
    return static_cast<platform::TDateTime>(StartOfISOYearDay(year));
}

int ISOWeekOfYear(platform::TDateTime date) noexcept {
    if (!InDateRange(date)) return 0;
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(date, year, month, day);
    const std::int64_t d = WholeDay(date);
    std::int64_t n = 0;
    // A late December date on or after the next ISO year's start is in week 1 of that year.
    if (const std::int64_t next = StartOfISOYearDay(year + 1); d >= next) {
        n = d - next + 1;
    } else if (const std::int64_t current = StartOfISOYearDay(year); d >= current) {
        n = d - current + 1;
    } else {
        // An early January date before the current ISO year's start is in the previous ISO year's
        // last week.
        n = d - StartOfISOYearDay(year - 1) + 1;
    }
    // n is the 1-based day of the ISO year, and this rounds n/7 up: n = 7 gives 1 and n = 8 gives
    // 2.
    return static_cast<int>(n % 7 == 0 ? n / 7 : n / 7 + 1);
}

// ---- Millisecond splits ----

std::int32_t YearsFromMSecs(std::int64_t ms) noexcept {
    // For negative ms every split truncates toward zero, so the parts come out negative.
    return static_cast<std::int32_t>(ms / kMSecsPerYear);
}

std::int32_t DaysFromMSecs(std::int64_t ms) noexcept {
    // Each split first removes every larger unit; for example, 90,061,001 ms gives 0 years, 1 day,
    // 1 hour, 1 minute, 1 second and 1 millisecond.
    return static_cast<std::int32_t>(ms % kMSecsPerYear / kMSecsPerDay);
}

std::int32_t HoursFromMSecs(std::int64_t ms) noexcept {
    return static_cast<std::int32_t>(ms % kMSecsPerYear % kMSecsPerDay / kMSecsPerHour);
}

std::int32_t MinsFromMSecs(std::int64_t ms) noexcept {
    return static_cast<std::int32_t>(ms % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour /
                                     kMSecsPerMinute);
}

std::int32_t SecsFromMSecs(std::int64_t ms) noexcept {
    return static_cast<std::int32_t>(ms % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour %
                                     kMSecsPerMinute / kMSecsPerSecond);
}

std::int32_t MSecsFromMSecs(std::int64_t ms) noexcept {
    return static_cast<std::int32_t>(ms % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour %
                                     kMSecsPerMinute % kMSecsPerSecond);
}

}  // namespace engine::storage
