// The CP1252 codec and case table (see Cp1252.h).
#include "platform/core/Cp1252.h"

#include <array>
#include <cstdint>

#include "platform/core/Utf8.h"

namespace platform {

namespace {

// Written in place of any character that CP1252 cannot hold, by CodePointToCp1252, Utf8ToCp1252
// and Utf16ToCp1252.
constexpr unsigned char kReplacement = '?';

// Code points of bytes 0x80..0x9F; the undefined bytes map to themselves.
constexpr std::array<char16_t, 32> kHighBlock = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

// Two 256-entry maps indexed by byte. upper sends a lowercase byte to its capital, and lower does
// the reverse. A byte with no partner maps to itself.
struct CaseTables {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};
};

// Runs at compile time. Every byte starts as its own case, then pair() links one lowercase byte to
// its capital in both tables. Example: pair('a', 'A') sets upper[0x61] = 0x41 and lower[0x41] =
// 0x61.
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
    // 0xF7 is skipped, so it and 0xD7 keep their own case. The four pairs below do not follow the
    // minus-0x20 pattern.
    for (int c = 0xE0; c <= 0xFE; ++c) {
        if (c != 0xF7) pair(c, c - 0x20);
    }
    pair(0x9A, 0x8A);
    pair(0x9C, 0x8C);
    pair(0x9E, 0x8E);
    pair(0xFF, 0x9F);
    return t;
}

// Being constexpr, the table is complete before any code runs and never depends on the locale.
constexpr CaseTables kCase = MakeCaseTables();

}  // namespace

char32_t Cp1252ToCodePoint(unsigned char byte) noexcept {
    // Bytes 0x80..0x9F index kHighBlock from 0. Every other byte already equals its code point.
    if (byte >= 0x80 && byte <= 0x9F) return kHighBlock[byte - 0x80];
    return byte;
}

unsigned char CodePointToCp1252(char32_t codePoint) noexcept {
    // Only values whose byte means the same code point take this path. 0x80..0x9F are left out
    // because those bytes stand for the kHighBlock characters.
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
        return static_cast<unsigned char>(codePoint);
    }
    // Linear search of the 32 entries. Because the undefined bytes are stored as themselves, their
    // code points map back to the same byte.
    for (std::size_t k = 0; k < kHighBlock.size(); ++k) {
        if (kHighBlock[k] == codePoint) return static_cast<unsigned char>(0x80 + k);
    }
    return kReplacement;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    // Only a capacity guess: each byte of 0x80 or above becomes more than one UTF-8 byte, so the
    // string may still grow.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80) {
            AppendUtf8(out, Cp1252ToCodePoint(byte));
            ++i;
            continue;
        }
        // Runs of ASCII bytes are the same in UTF-8 and are copied whole.
        std::size_t end = i + 1;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
        out.append(bytes.data() + i, end - i);
        i = end;
    }
    return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = DecodeUtf8(utf8, i);
        // The loop ends only because DecodeUtf8 advances i past what it read. Each decoded result,
        // valid or not, yields exactly one output byte.
        out.push_back(static_cast<char>(cp == kInvalidUtf8 ? kReplacement : CodePointToCp1252(cp)));
    }
    return out;
}

std::u16string Cp1252ToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    // One unit per byte suffices because every byte value and every kHighBlock entry is below
    // 0x10000.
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
        // A high surrogate followed by a low one is a single character above U+FFFF, which CP1252
        // never holds. Both units are consumed and one '?' is written; for example, D83D DE00
        // gives one '?'.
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
    // Copies first, then maps each byte in place, so the length never changes.
    for (char& c : out) c = static_cast<char>(kCase.upper[static_cast<unsigned char>(c)]);
    return out;
}

std::string Cp1252LowerCase(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) c = static_cast<char>(kCase.lower[static_cast<unsigned char>(c)]);
    return out;
}

}  // namespace platform
