// Character-level helpers for UTF-8 texts (see Text.h).
#include "desk/Text.h"

#include <QChar>

#include "platform/core/Utf8.h"

namespace desk {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Each code point takes at least one byte, so the byte count is an upper bound on the number of
// characters.
std::u32string ToU32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        // The loop relies on DecodeUtf8 moving i past the bytes it read; an invalid sequence
        // becomes U+FFFD and the conversion goes on.
        const char32_t cp = platform::DecodeUtf8(utf8, i);
        out.push_back(cp == platform::kInvalidUtf8 ? kReplacement : cp);
    }
    return out;
}

std::string FromU32(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        // Values above U+10FFFF and surrogates are not characters, so they are written as U+FFFD
        // and the output stays well-formed UTF-8.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
        platform::AppendUtf8(out, cp);
    }
    return out;
}

char32_t UpperChar(char32_t c) {
    // QChar::toUpper returns the character unchanged when it has no single-character upper case.
    return QChar::toUpper(c);
}
char32_t LowerChar(char32_t c) {
    return QChar::toLower(c);
}

std::u32string UpperU32(std::u32string text) {
    for (char32_t& c : text) c = UpperChar(c);
    return text;
}

std::u32string LowerU32(std::u32string text) {
    for (char32_t& c : text) c = LowerChar(c);
    return text;
}

std::string AnsiUpperCase(std::string_view text) {
    return FromU32(UpperU32(ToU32(text)));
}
std::string AnsiLowerCase(std::string_view text) {
    return FromU32(LowerU32(ToU32(text)));
}

// The bytes are compared as unsigned so that the bytes of multi-byte UTF-8 characters, all 0x80
// and above, are never taken for blanks.
std::string Trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return std::string(text);
}

std::string TrimRight(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return std::string(text);
}

std::string ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText) {
    // An empty pattern would match at every position without advancing, so the text is returned
    // unchanged.
    if (oldText.empty()) return std::string(text);
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t found = text.find(oldText, pos);
        if (found == std::string_view::npos) break;
        out.append(text.substr(pos, found - pos));
        out.append(newText);
        // The search resumes after the match, so ReplaceAll("aaa", "aa", "b") gives "ba".
        pos = found + oldText.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string ReplaceFirst(std::string_view text, std::string_view oldText,
                         std::string_view newText) {
    size_t found = oldText.empty() ? std::string_view::npos : text.find(oldText);
    if (found == std::string_view::npos) return std::string(text);
    std::string out(text.substr(0, found));
    out.append(newText);
    out.append(text.substr(found + oldText.size()));
    return out;
}

std::string QuotedStr(std::string_view text) {
    // For example, it's becomes 'it''s'.
    return "'" + ReplaceAll(text, "'", "''") + "'";
}

}  // namespace desk
