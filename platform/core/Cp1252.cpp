// The CP1252 codec and case table (see Cp1252.h).
#include "platform/core/Cp1252.h"

#include <array>
#include <cstdint>

namespace platform {

namespace {

constexpr unsigned char kReplacement = '?';

// Code points of bytes 0x80..0x9F; the undefined bytes map to themselves.
constexpr std::array<char16_t, 32> kHighBlock = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

struct CaseTables {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};
};

constexpr CaseTables MakeCaseTables() {
    CaseTables t;
    for (int i = 0; i < 256; ++i) {
        t.upper[i] = static_cast<unsigned char>(i);
        t.lower[i] = static_cast<unsigned char>(i);
    }
    auto pair = [&t](int lowerByte, int upperByte) {
        t.upper[lowerByte] = static_cast<unsigned char>(upperByte);
        t.lower[upperByte] = static_cast<unsigned char>(lowerByte);
    };
    for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 0x20);
    for (int c = 0xE0; c <= 0xFE; ++c) {
        if (c != 0xF7) pair(c, c - 0x20);
    }
    pair(0x9A, 0x8A);
    pair(0x9C, 0x8C);
    pair(0x9E, 0x8E);
    pair(0xFF, 0x9F);
    return t;
}

constexpr CaseTables kCase = MakeCaseTables();

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // CP1252 holds nothing above the Basic Multilingual Plane.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at text[i]; advances i. Malformed input (bad lead byte, missing or
// bad continuation, overlong form, surrogate, above U+10FFFF) yields an invalid marker and
// consumes exactly one byte, so each bad byte becomes one "?".
constexpr char32_t kInvalid = 0xFFFFFFFF;

char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length;
    char32_t cp;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kInvalid;
    }
    if (text.size() - i < length) {
        ++i;
        return kInvalid;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kInvalid;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kInvalid;
    }
    i += length;
    return cp;
}

}  // namespace

char32_t Cp1252ToCodePoint(unsigned char byte) noexcept {
    if (byte >= 0x80 && byte <= 0x9F) return kHighBlock[byte - 0x80];
    return byte;
}

unsigned char CodePointToCp1252(char32_t codePoint) noexcept {
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
        return static_cast<unsigned char>(codePoint);
    }
    for (std::size_t k = 0; k < kHighBlock.size(); ++k) {
        if (kHighBlock[k] == codePoint) return static_cast<unsigned char>(0x80 + k);
    }
    return kReplacement;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) AppendUtf8(out, Cp1252ToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = DecodeUtf8(utf8, i);
        out.push_back(static_cast<char>(cp == kInvalid ? kReplacement : CodePointToCp1252(cp)));
    }
    return out;
}

std::u16string Cp1252ToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        out.push_back(static_cast<char16_t>(Cp1252ToCodePoint(static_cast<unsigned char>(c))));
    }
    return out;
}

std::string Utf16ToCp1252(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            ++i;  // A pair: a character beyond CP1252, one "?".
            out.push_back(static_cast<char>(kReplacement));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.push_back(static_cast<char>(kReplacement));
        } else {
            out.push_back(static_cast<char>(CodePointToCp1252(unit)));
        }
    }
    return out;
}

unsigned char Cp1252UpperCase(unsigned char byte) noexcept {
    return kCase.upper[byte];
}

unsigned char Cp1252LowerCase(unsigned char byte) noexcept {
    return kCase.lower[byte];
}

std::string Cp1252UpperCase(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) c = static_cast<char>(kCase.upper[static_cast<unsigned char>(c)]);
    return out;
}

std::string Cp1252LowerCase(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) c = static_cast<char>(kCase.lower[static_cast<unsigned char>(c)]);
    return out;
}

}  // namespace platform
