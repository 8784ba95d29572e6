// Character-level helpers for the desk's UTF-8 texts: the routines of the desk count, cut and
// case-map characters (code points), never bytes.
//
// Malformed UTF-8 decodes to U+FFFD, one per bad byte. Case mapping is the one-to-one Unicode
// mapping of each character (accented letters follow; a character without a single-character
// mapping, such as "ß", stays as it is), so a text keeps its length in characters.
#pragma once

#include <string>
#include <string_view>

namespace desk {

std::u32string ToU32(std::string_view utf8);
std::string FromU32(std::u32string_view text);

char32_t UpperChar(char32_t c);
char32_t LowerChar(char32_t c);
std::u32string UpperU32(std::u32string text);
std::u32string LowerU32(std::u32string text);

// Locale-aware (accented letters included) upper and lower case of a UTF-8 text.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

// Blanks and control characters (code 32 and below) off both ends / the right end.
std::string Trim(std::string_view text);
std::string TrimRight(std::string_view text);

// Every occurrence of old replaced by new, left to right, replacements not rescanned.
std::string ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText);
// Only the first occurrence.
std::string ReplaceFirst(std::string_view text, std::string_view oldText, std::string_view newText);

// The text in single quotes, inner single quotes doubled.
std::string QuotedStr(std::string_view text);

}  // namespace desk
