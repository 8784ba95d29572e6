// SQL text, pattern and date routines: the string functions of SQL (LEFT, RIGHT, REPEAT,
// POSITION, OCCURS, REPLACE, the TRIM forms), the LIKE operator, the calendar parts of EXTRACT,
// the millisecond splits, and the names the SQL engine writes into plan texts and CAST texts.
//
// Guarantees: every routine is a plain function without state. Text routines take CP1252 texts
// (one byte is one character: the engine's code page has no double-byte characters) and
// compare bytes exactly and case-sensitively; they never read past the text they are given and
// return their results as new strings, so no caller-sized buffer can overflow. The in-place
// trims only shorten their text. LIKE reads both texts only up to their terminators.
// Calendar routines answer 0 for a value outside the platform's valid date range (or NaN).
//
// Caller: MatchLikePattern takes null-terminated texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/Support.h"
#include "platform/core/DateTime.h"
#include "platform/core/ShortString.h"

namespace engine::storage {

// ---- Text routines ----

// The first / last n characters of source (all of it when shorter; nothing for n below 1).
inline std::string TakeLeftChars(std::string_view source, int n) {
    return TakeLeft(source, n);
}
inline std::string TakeRightChars(std::string_view source, int n) {
    return TakeRight(source, n);
}
// source written n times; n of 1 or less writes it once.
std::string RepeatChars(std::string_view source, int n);
// 1-based position of the first occurrence of sub in text; 0 when absent and for an empty sub
// or an empty text.
inline int FindTextPos(std::string_view sub, std::string_view text) {
    return FindPos(sub, text);
}
// Occurrences of sub in text, left to right without overlap; 0 for an empty sub.
int CountOccurrences(std::string_view sub, std::string_view text) noexcept;
// The length ReplaceAllText will give: text's length plus the occurrence count times
// (length of replacement - length of find).
std::int64_t ReplacedLength(std::string_view find, std::string_view replacement,
                            std::string_view text) noexcept;
// text with every occurrence of find (left to right, without overlap) replaced; a plain copy
// when find is empty or equals replacement.
std::string ReplaceAllText(std::string_view find, std::string_view replacement,
                           std::string_view text);
// Remove every leading / trailing / leading and trailing c, in place. The char* forms work on a
// null-terminated text.
void StripLeadingChar(char* text, char c) noexcept;
void StripTrailingChar(char* text, char c) noexcept;
void StripCharBothEnds(char* text, char c) noexcept;
void StripLeadingChar(std::string& text, char c);
void StripTrailingChar(std::string& text, char c);
void StripCharBothEnds(std::string& text, char c);

// ---- Pattern matching ----

// True when the null-terminated value matches the null-terminated LIKE pattern under the
// locale: "%" any run of characters, "_" one character, escape (0 for none) makes the next
// pattern character literal. One backtrack point: after a mismatch the match resumes one
// character further behind the last "%". So "%" alone matches every value, the empty one
// included; an empty pattern matches only the empty value; a pattern that ends in the escape
// character matches nothing; and a value used up while the pattern still holds more than a
// single "%" (such as "%%") does not match.
bool MatchLikePattern(std::uint32_t localeId, const char* value, const char* pattern, char escape);
// One character on; a position at the terminator stays there.
const char* NextCharPos(std::uint32_t localeId, const char* position) noexcept;
// The characters at a and b by the locale's one-character comparison (case-sensitive; locale 0
// compares bytes): -1, 0 or 1.
int CompareLocaleCharAt(std::uint32_t localeId, const char* a, const char* b) noexcept;

// ---- Plan and type names ----

// "UN-OPTIMIZED", "PARTIALLY-OPTIMIZED", "OPTIMIZED" for 0 to 2; empty otherwise.
platform::ShortString OptimizationLevelName(std::uint8_t level);
// "CARTESIAN JOIN", "INNER JOIN", "LEFT OUTER JOIN" for 0 to 2; empty otherwise.
platform::ShortString JoinTypeName(std::uint8_t joinType);
// Empty for 0; "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL" for
// 1 to 6; empty otherwise.
platform::ShortString SetOperationName(std::uint8_t operation);
// The SQL name of a field type (CAST texts). size is the stored size (for strings it includes
// the terminator).
platform::ShortString SQLDataTypeName(std::uint8_t dataType, std::uint8_t subType,
                                      std::int32_t size, std::int32_t scale);

// ---- Calendar parts ----

// Monday 1 to Sunday 7.
int ISODayOfWeek(platform::TDateTime date) noexcept;
// Days from 1 January of the date's year, plus 1.
int DayOfYear(platform::TDateTime date) noexcept;
// The first Monday on or after 1 January of year when it falls on or before 4 January,
// otherwise that Monday minus 7 days (any year, also outside 1..9999).
platform::TDateTime StartOfISOYear(int year) noexcept;
// The ISO 8601 week number (1 to 53).
int ISOWeekOfYear(platform::TDateTime date) noexcept;

// ---- Millisecond splits (a year is 365 days; divisions truncate toward zero) ----

inline constexpr std::int64_t kMSecsPerYear = 31'536'000'000;
inline constexpr std::int64_t kMSecsPerDay = 86'400'000;
inline constexpr std::int64_t kMSecsPerHour = 3'600'000;
inline constexpr std::int64_t kMSecsPerMinute = 60'000;
inline constexpr std::int64_t kMSecsPerSecond = 1'000;

std::int32_t YearsFromMSecs(std::int64_t ms) noexcept;
std::int32_t DaysFromMSecs(std::int64_t ms) noexcept;
std::int32_t HoursFromMSecs(std::int64_t ms) noexcept;
std::int32_t MinsFromMSecs(std::int64_t ms) noexcept;
std::int32_t SecsFromMSecs(std::int64_t ms) noexcept;
std::int32_t MSecsFromMSecs(std::int64_t ms) noexcept;

}  // namespace engine::storage
