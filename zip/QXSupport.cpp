// Support routines of the zip writer (see QXSupport.h).
#include "zip/QXSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/core/Cp1252.h"
#include "platform/core/Utf8.h"

namespace zipwriter {

namespace {

// Code page 850, bytes 0x80 to 0xFF (0x00 to 0x7F are ASCII).
constexpr std::array<char16_t, 128> kCp850High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Two 256-entry byte maps between the Windows code page CP1252 and code page 850, one for each
// direction.
struct OemTables {
    std::array<unsigned char, 256> ansiToOem{};
    std::array<unsigned char, 256> oemToAnsi{};
};

// Built once, on the first call; a function-local static is initialised thread-safely, and every
// later call shares it read-only. Each CP1252 byte's code point is looked up in the code page 850
// high half: ASCII maps to itself, and a character with no match becomes '?'.
const OemTables& Oem() {
    static const OemTables tables = [] {
        OemTables t;
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            // ANSI -> OEM
            const char32_t cp = platform::Cp1252ToCodePoint(byte);
            unsigned char oem = '?';
            if (cp < 0x80) {
                oem = static_cast<unsigned char>(cp);
            } else {
                // This linear search over 128 entries for each of the 256 bytes runs only during
                // the one-time build.
                for (int i = 0; i < 128; ++i) {
                    if (kCp850High[static_cast<std::size_t>(i)] == cp) {
                        oem = static_cast<unsigned char>(0x80 + i);
                        break;
                    }
                }
            }
            t.ansiToOem[byte] = oem;
            // OEM -> ANSI
            t.oemToAnsi[byte] = platform::CodePointToCp1252(Cp850ToCodePoint(byte));
        }
        return t;
    }();
    return tables;
}

// A malformed byte decodes to 0xFFFFFFFF (platform::kInvalidUtf8) and advances by one byte.
using platform::AppendUtf8;
using platform::DecodeUtf8;

// A one-to-one lowercase mapping over ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic;
// anything else is returned unchanged. Within Latin-1, 0xC0..0xDE shift up by 0x20, except 0xD7,
// the multiplication sign.
char32_t LowerOf(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c < 0xC0) return c;
    if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
    // In these Latin Extended-A runs, case follows parity. Here even is uppercase, so 0x100
    // becomes 0x101 and 0x101 stays as it is. In 0x139..0x148 and 0x179..0x17E the parity is
    // reversed.
    if (c >= 0x100 && c <= 0x137) return (c & 1u) ? c : c + 1;
    if (c >= 0x139 && c <= 0x148) return (c & 1u) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177) return (c & 1u) ? c : c + 1;
    // 0x178 is the uppercase of 0xFF, which lies outside this block.
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E) return (c & 1u) ? c + 1 : c;
    // 0x3A2 is an unassigned code point, so it is left alone; UpperOf likewise leaves 0x3C2
    // unchanged.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    // Cyrillic 0x400..0x40F have their lowercase at 0x450..0x45F, while 0x410..0x42F map to code
    // points 0x20 higher.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    return c;
}

// Inverse of LowerOf over the same blocks. 0xF7, the division sign, has no pair, and 0xFF maps out
// of Latin-1 to 0x178.
char32_t UpperOf(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c < 0xE0) return c;
    if (c <= 0xFE) return c == 0xF7 ? c : c - 0x20;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x137) return (c & 1u) ? c - 1 : c;
    if (c >= 0x139 && c <= 0x148) return (c & 1u) ? c : c - 1;
    if (c >= 0x14A && c <= 0x177) return (c & 1u) ? c - 1 : c;
    if (c >= 0x179 && c <= 0x17E) return (c & 1u) ? c : c - 1;
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

// Rebuilds the string one code point at a time. Malformed bytes are copied through rather than
// replaced, so invalid input survives a case mapping byte for byte.
template <typename Map>
std::string MapCase(std::string_view utf8, Map map) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t start = i;
        const char32_t cp = DecodeUtf8(utf8, i);
        if (cp == 0xFFFFFFFF) {
            out.push_back(utf8[start]);
        } else {
            AppendUtf8(out, map(cp));
        }
    }
    return out;
}

}  // namespace

// ---- Stored names ----------------------------------------------------------------------------

StoredBytes ToStoredBytes(std::string_view nameUtf8) {
    // The name is stored as CP1252 bytes only when converting there and back reproduces it
    // exactly; any character that CP1252 cannot hold sends the whole name to UTF-8 storage.
    // Example: "café" round-trips, so it is stored at one byte per character with utf8 left false.
    StoredBytes result;
    std::string ansi = platform::Utf8ToCp1252(nameUtf8);
    if (platform::Cp1252ToUtf8(ansi) == nameUtf8) {
        result.bytes = std::move(ansi);
        return result;
    }
    return Utf8StoredBytes(nameUtf8);
}

// Copies whole characters until the next one would end past kMaxUtf8NameBytes. The name is then
// cut before that character, never inside it, and truncated is set. A malformed byte counts as one
// byte. If the limit were 10, a 9-byte prefix followed by a two-byte character would be cut at 9.
StoredBytes Utf8StoredBytes(std::string_view nameUtf8) {
    StoredBytes result;
    result.utf8 = true;
    std::size_t i = 0;
    while (i < nameUtf8.size()) {
        const std::size_t start = i;
        DecodeUtf8(nameUtf8, i);
        if (i > kMaxUtf8NameBytes) {
            result.truncated = true;
            i = start;
            break;
        }
    }
    result.bytes.assign(nameUtf8.substr(0, i));
    return result;
}

// Bytes that IsUTF8 accepts are returned as they are; anything else is read as CP1252. The
// optional flag reports which case was taken.
std::string FromStoredBytes(std::string_view bytes, bool* utf8) {
    const bool isUtf8 = IsUTF8(bytes);
    if (utf8 != nullptr) *utf8 = isUtf8;
    if (isUtf8) return std::string(bytes);
    return platform::Cp1252ToUtf8(bytes);
}

// Handles mixed input: each valid UTF-8 sequence is kept, and each stray byte is read as one
// CP1252 character. A lone 0xE9 byte therefore comes out as the two-byte UTF-8 form of "é".
std::string FileNameToUtf8(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const std::size_t start = i;
        if (DecodeUtf8(name, i) == 0xFFFFFFFF) {
            out += platform::Cp1252ToUtf8(name.substr(start, 1));
        } else {
            out.append(name.substr(start, i - start));
        }
    }
    return out;
}

// Returns 0 for all-ASCII input, including empty input; 1 for well-formed UTF-8 with at least one
// non-ASCII character; and 2 otherwise. The first loop skips the ASCII prefix cheaply.
int ClassifyUTF8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    if (i == bytes.size()) return 0;
    auto cont = [&](std::size_t k, unsigned lo, unsigned hi) {
        if (k >= bytes.size()) return false;
        const auto b = static_cast<unsigned char>(bytes[k]);
        return b >= lo && b <= hi;
    };
    // Lead bytes C0, C1 and F5..FF fall to the final else, and E0, F0 and F4 narrow their second
    // byte. Overlong forms and code points above 0x10FFFF are therefore reported as 2. A sequence
    // cut off at the end fails the bounds check in cont.
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (!cont(i + 1, 0x80, 0xBF)) return 2;
            i += 2;
        } else if (b == 0xE0) {
            if (!cont(i + 1, 0xA0, 0xBF) || !cont(i + 2, 0x80, 0xBF)) return 2;
            i += 3;
        } else if (b >= 0xE1 && b <= 0xEF) {
            if (!cont(i + 1, 0x80, 0xBF) || !cont(i + 2, 0x80, 0xBF)) return 2;
            i += 3;
        } else if (b == 0xF0) {
            if (!cont(i + 1, 0x90, 0xBF) || !cont(i + 2, 0x80, 0xBF) || !cont(i + 3, 0x80, 0xBF))
                return 2;
            i += 4;
        } else if (b >= 0xF1 && b <= 0xF3) {
            if (!cont(i + 1, 0x80, 0xBF) || !cont(i + 2, 0x80, 0xBF) || !cont(i + 3, 0x80, 0xBF))
                return 2;
            i += 4;
        } else if (b == 0xF4) {
            if (!cont(i + 1, 0x80, 0x8F) || !cont(i + 2, 0x80, 0xBF) || !cont(i + 3, 0x80, 0xBF))
                return 2;
            i += 4;
        } else {
            return 2;
        }
    }
    return 1;
}

// Bytes below 0x80 are ASCII; the rest index the 128-entry high half.
char32_t Cp850ToCodePoint(unsigned char byte) noexcept {
    if (byte < 0x80) return byte;
    return kCp850High[static_cast<std::size_t>(byte - 0x80)];
}

// Converts in place, byte for byte, so the length never changes.
void AnsiToOem(std::string& bytes) {
    const auto& t = Oem().ansiToOem;
    for (char& c : bytes) c = static_cast<char>(t[static_cast<unsigned char>(c)]);
}

void OemToAnsi(std::string& bytes) {
    const auto& t = Oem().oemToAnsi;
    for (char& c : bytes) c = static_cast<char>(t[static_cast<unsigned char>(c)]);
}

std::string WideLowerCase(std::string_view utf8) {
    return MapCase(utf8, LowerOf);
}
std::string WideUpperCase(std::string_view utf8) {
    return MapCase(utf8, UpperOf);
}

namespace {

// The three levels of one character in the locale comparison.
struct CollationKey {
    char32_t base;
    int accent;
    int upper;
};

// Builds a three-level key: base letter, accent rank and case. The character is lowercased through
// WideLowerCase, and upper is 1 when that changed it. A listed accented letter replaces its base
// with the plain letter and records its rank. Example: U+00C9 lowers to U+00E9, giving base 'e',
// accent 2, upper 1.
CollationKey KeyOf(char32_t cp) {
    // Accented Latin letters of the Windows code page: their base letter and an accent rank.
    struct Accented {
        char32_t from;
        char base;
        int accent;
    };
    // Ranks order the variants of one letter. Unlisted letters keep rank 0, so "e" sorts before
    // every accented e.
    static constexpr Accented kAccented[] = {
        {U'\u00E0', 'a', 1}, {U'\u00E1', 'a', 2}, {U'\u00E2', 'a', 3}, {U'\u00E3', 'a', 4},
        {U'\u00E4', 'a', 5}, {U'\u00E5', 'a', 6}, {U'\u00E7', 'c', 1}, {U'\u00E8', 'e', 1},
        {U'\u00E9', 'e', 2}, {U'\u00EA', 'e', 3}, {U'\u00EB', 'e', 5}, {U'\u00EC', 'i', 1},
        {U'\u00ED', 'i', 2}, {U'\u00EE', 'i', 3}, {U'\u00EF', 'i', 5}, {U'\u00F0', 'd', 7},
        {U'\u00F1', 'n', 4}, {U'\u00F2', 'o', 1}, {U'\u00F3', 'o', 2}, {U'\u00F4', 'o', 3},
        {U'\u00F5', 'o', 4}, {U'\u00F6', 'o', 5}, {U'\u00F8', 'o', 8}, {U'\u00F9', 'u', 1},
        {U'\u00FA', 'u', 2}, {U'\u00FB', 'u', 3}, {U'\u00FC', 'u', 5}, {U'\u00FD', 'y', 2},
        {U'\u00FF', 'y', 5}, {U'\u0161', 's', 9}, {U'\u017E', 'z', 9},
    };
    std::string utf8;
    platform::AppendUtf8(utf8, cp);
    const std::string lower = WideLowerCase(utf8);
    std::size_t i = 0;
    const char32_t small = platform::DecodeUtf8(lower, i);
    CollationKey key{small, 0, small != cp ? 1 : 0};
    if (small >= U'A' && small <= U'Z') key.base = small - U'A' + U'a';
    for (const Accented& a : kAccented) {
        if (a.from == small) {
            key.base = static_cast<char32_t>(a.base);
            key.accent = a.accent;
        }
    }
    return key;
}

// count limits how many characters are keyed; a negative count keys the whole text.
std::vector<CollationKey> KeysOf(std::string_view text, int count) {
    std::vector<CollationKey> keys;
    std::size_t i = 0;
    while (i < text.size() && (count < 0 || keys.size() < static_cast<std::size_t>(count))) {
        char32_t cp = platform::DecodeUtf8(text, i);
        // Malformed bytes get U+FFFD keys so that they still compare deterministically.
        if (cp == platform::kInvalidUtf8) cp = 0xFFFD;
        keys.push_back(KeyOf(cp));
    }
    return keys;
}

}  // namespace

// Compares level by level: first the base letters over the common prefix, then the length, then
// the accents, then the case. Result is -1, 0 or 1. Example: "resume" against "résumé" has equal
// bases and equal lengths, so the accents decide and the result is -1. "A" against "a" differs
// only in case and returns 1, because the uppercase key is 1.
int CompareLocaleText(std::string_view a, std::string_view b, int count) {
    const std::vector<CollationKey> ka = KeysOf(a, count);
    const std::vector<CollationKey> kb = KeysOf(b, count);
    auto level = [&](auto part) {
        for (std::size_t k = 0; k < ka.size() && k < kb.size(); ++k) {
            const auto x = part(ka[k]), y = part(kb[k]);
            if (x != y) return x < y ? -1 : 1;
        }
        return 0;
    };
    if (int r = level([](const CollationKey& k) { return static_cast<std::int64_t>(k.base); }))
        return r;
    // Length is checked only after the bases. So "ab" against "b" is decided by 'a' < 'b' and
    // returns -1, while "a" against "ab" returns -1 by length.
    if (ka.size() != kb.size()) return ka.size() < kb.size() ? -1 : 1;
    if (int r = level([](const CollationKey& k) { return std::int64_t{k.accent}; })) return r;
    return level([](const CollationKey& k) { return std::int64_t{k.upper}; });
}

// Code points from 0x10000 up are split into a surrogate pair, so U+1F600 gives 0xD83D 0xDE00.
// Malformed bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = DecodeUtf8(utf8, i);
        if (cp == 0xFFFFFFFF) cp = 0xFFFD;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// A high surrogate followed by a low one is combined back into one code point; any unpaired
// surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// ---- CRC-32 ----------------------------------------------------------------------------------

std::uint32_t UpdateCRC32(std::uint32_t value, const void* bytes, std::size_t count) {
    // zlib's crc32 is the same table-driven CRC with the complement taken inside; undo it.
    const auto* p = static_cast<const Bytef*>(bytes);
    // value and the result are the uncomplemented register, while zlib takes and returns the
    // complemented form. Complementing on both sides lets successive calls be chained on
    // consecutive buffers.
    std::uint32_t crc = ~value;
    while (count > 0) {
        // zlib's length parameter is uInt, so large buffers are fed in chunks of at most 1 GiB;
        // chaining the chunks gives the same CRC as a single call.
        const uInt chunk = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
        crc = static_cast<std::uint32_t>(crc32(crc, p, chunk));
        p += chunk;
        count -= chunk;
    }
    return ~crc;
}

// ---- TQXStringHash ---------------------------------------------------------------------------

TQXStringHash::TQXStringHash(std::size_t size) : buckets_(std::max<std::size_t>(size, 1)) {}

// For each UTF-16 code unit, rotates the value left by 2 bits and XORs the unit in, so a character
// above 0xFFFF hashes as its surrogate pair. Example: "ab" gives 0x61, then 0x61 rotated by 2 is
// 0x184, XOR 0x62 gives 0x1E6.
std::uint32_t TQXStringHash::HashOf(std::string_view key) {
    std::uint32_t value = 0;
    std::size_t i = 0;
    while (i < key.size()) {
        char32_t cp = DecodeUtf8(key, i);
        if (cp == 0xFFFFFFFF) cp = 0xFFFD;
        auto step = [&value](std::uint32_t unit) { value = ((value << 2) | (value >> 30)) ^ unit; };
        if (cp >= 0x10000) {
            step(0xD800 + ((cp - 0x10000) >> 10));
            step(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            step(cp);
        }
    }
    return value;
}

std::forward_list<TQXStringHash::THashItem>& TQXStringHash::Bucket(std::string_view key) {
    // The constructor guarantees at least one bucket, so the modulo never divides by zero.
    return buckets_[HashOf(key) % buckets_.size()];
}

const std::forward_list<TQXStringHash::THashItem>& TQXStringHash::Bucket(
    std::string_view key) const {
    return buckets_[HashOf(key) % buckets_.size()];
}

// New entries go to the front and duplicates are kept. ValueOf therefore returns the value added
// last for a key, and Remove drops that newest entry first.
void TQXStringHash::Add(std::string_view key, int value) {
    Bucket(key).push_front(THashItem{std::string(key), value});
}

void TQXStringHash::Remove(std::string_view key) {
    auto& bucket = Bucket(key);
    auto before = bucket.before_begin();
    for (auto it = bucket.begin(); it != bucket.end(); ++it, ++before) {
        if (it->key == key) {
            bucket.erase_after(before);
            return;
        }
    }
}

// Returns -1 when the key is absent.
int TQXStringHash::ValueOf(std::string_view key) const {
    for (const auto& item : Bucket(key)) {
        if (item.key == key) return item.value;
    }
    return -1;
}

void TQXStringHash::Clear() {
    for (auto& bucket : buckets_) bucket.clear();
}

// ---- TQXHashedStringList ---------------------------------------------------------------------

std::string TQXHashedStringList::Key(std::string_view text) const {
    // Case-insensitive keys are lowercased with WideLowerCase, so both stored text and looked-up
    // text must pass through Key to match.
    return caseSensitive_ ? std::string(text) : WideLowerCase(text);
}

// Changing the mode changes every key, so both indexes are marked stale and rebuilt on the next
// lookup.
void TQXHashedStringList::SetCaseSensitive(bool value) {
    if (value == caseSensitive_) return;
    caseSensitive_ = value;
    valueHashValid_ = false;
    nameHashValid_ = false;
}

// The value index is updated in place only while it is valid; the name index is just marked stale.
// When the list grows past kMaxItemsPerBucket entries per bucket, the value index is dropped, so
// EnsureValueHash rebuilds it with at least one bucket per item.
int TQXHashedStringList::Add(std::string_view text) {
    const int index = static_cast<int>(items_.size());
    items_.emplace_back(text);
    nameHashValid_ = false;
    if (valueHash_ && valueHashValid_) {
        valueHash_->Add(Key(text), index);
        if (items_.size() > kMaxItemsPerBucket * valueHash_->BucketCount()) {
            valueHash_.reset();
            valueHashValid_ = false;
        }
    }
    return index;
}

// Lazily builds or rebuilds the index from items_ in order. Since Add puts entries at the front,
// IndexOf returns the highest index for duplicate strings, the same result as after incremental
// adds.
void TQXHashedStringList::EnsureValueHash() {
    if (valueHash_ && valueHashValid_) return;
    if (!valueHash_) {
        valueHash_ = std::make_unique<TQXStringHash>(std::max(items_.size(), kMinValueBuckets));
    } else {
        valueHash_->Clear();
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
        valueHash_->Add(Key(items_[i]), static_cast<int>(i));
    }
    valueHashValid_ = true;
}

// Indexes only entries of the form name=value, keyed by the text before the first '='. "Mode=1" is
// found by IndexOfName("Mode"), or also by "mode" when the list is case-insensitive; entries
// without '=' are not indexed.
void TQXHashedStringList::EnsureNameHash() {
    if (nameHash_ && nameHashValid_) return;
    if (!nameHash_) {
        nameHash_ = std::make_unique<TQXStringHash>(kNameBuckets);
    } else {
        nameHash_->Clear();
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const std::size_t eq = items_[i].find('=');
        if (eq == std::string::npos) continue;
        nameHash_->Add(Key(std::string_view(items_[i]).substr(0, eq)), static_cast<int>(i));
    }
    nameHashValid_ = true;
}

// Returns -1 when the text is absent.
int TQXHashedStringList::IndexOf(std::string_view text) {
    EnsureValueHash();
    return valueHash_->ValueOf(Key(text));
}

int TQXHashedStringList::IndexOfName(std::string_view name) {
    EnsureNameHash();
    return nameHash_->ValueOf(Key(name));
}

// at() throws std::out_of_range for a bad index before anything changes. The old key's entry is
// swapped for the new one, so the value index stays valid.
void TQXHashedStringList::Put(std::size_t index, std::string_view text) {
    std::string& slot = items_.at(index);
    if (valueHash_ && valueHashValid_) {
        valueHash_->Remove(Key(slot));
        valueHash_->Add(Key(text), static_cast<int>(index));
    }
    slot.assign(text);
    nameHashValid_ = false;
}

// Erasing shifts the index of every later item, so both indexes are invalidated rather than
// patched. An index out of range is ignored.
void TQXHashedStringList::Delete(std::size_t index) {
    if (index >= items_.size()) return;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    valueHashValid_ = false;
    nameHashValid_ = false;
}

// An emptied value index matches the empty list, so it stays valid and keeps its buckets.
void TQXHashedStringList::Clear() {
    items_.clear();
    if (valueHash_) {
        valueHash_->Clear();
        valueHashValid_ = true;
    }
    nameHashValid_ = false;
}

// ---- Paths and files -------------------------------------------------------------------------

std::string ToSlashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Appends '/' unless the path already ends with one; an empty path becomes "/".
std::string IncludeTrailingBackslash(std::string_view path) {
    std::string out(path);
    if (out.empty() || out.back() != '/') out.push_back('/');
    return out;
}

std::string ExcludeTrailingBackslash(std::string_view path) {
    std::string out(path);
    if (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// Returns the text after the last '/', or the whole path when there is none: "a/b/c.txt" gives
// "c.txt", and "a/b/" gives "".
std::string ExtractFileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Keeps the trailing '/': "a/b/c.txt" gives "a/b/", and a bare name gives "".
std::string ExtractFilePath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// A dot before the last '/' belongs to a folder and is ignored: "d.x/file" gives "", while
// "f.tar.gz" gives ".gz".
std::string ExtractFileExt(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return std::string(path.substr(dot));
}

// Falls back to "/" when getcwd fails, for example when the path is longer than the buffer.
std::string CurrentFolder() {
    std::vector<char> buf(PATH_MAX + 1);
    if (getcwd(buf.data(), buf.size()) == nullptr) return "/";
    return std::string(buf.data());
}

// Purely textual. A relative path is joined to the current folder; then empty and "." parts are
// dropped, and ".." removes the previous part, staying at the root when there is none. Symlinks
// are not resolved, and the file need not exist. Example: with current folder /a/b, "./c/../d/"
// gives "/a/b/d/".
std::string ExpandFileName(std::string_view path) {
    std::string full;
    if (!path.empty() && path.front() == '/') {
        full.assign(path);
    } else {
        full = IncludeTrailingBackslash(CurrentFolder());
        full.append(path);
    }
    const bool trailing = !full.empty() && full.back() == '/';
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& part : parts) {
        out.push_back('/');
        out.append(part);
    }
    // The result is always absolute. When every part cancels out it is "/", and a trailing '/' on
    // the input is kept.
    if (out.empty() || trailing) out.push_back('/');
    return out;
}

// Only the folder part of baseFolder counts, so it must end with '/' or its last part is treated
// as a file name. Example: base "/a/b/" and dest "/a/c/f.txt" share "a", giving "../c/f.txt".
// Parts are compared as exact text, so both paths should be normalised the same way first.
std::string ExtractRelativePath(std::string_view baseFolder, std::string_view dest) {
    const std::string base = ExtractFilePath(baseFolder);
    const std::string destPath = ExtractFilePath(dest);
    auto split = [](std::string_view s) {
        std::vector<std::string_view> parts;
        while (!s.empty()) {
            const std::size_t slash = s.find('/');
            // slash == 0 marks an empty part, from a leading or doubled '/', which is skipped.
            if (slash != 0) parts.push_back(s.substr(0, slash));
            if (slash == std::string_view::npos) break;
            s = s.substr(slash + 1);
        }
        return parts;
    };
    const auto b = split(base);
    const auto d = split(destPath);
    std::size_t common = 0;
    while (common < b.size() && common < d.size() && b[common] == d[common]) ++common;
    std::string out;
    for (std::size_t i = common; i < b.size(); ++i) out += "../";
    for (std::size_t i = common; i < d.size(); ++i) {
        out.append(d[i]);
        out.push_back('/');
    }
    out += ExtractFileName(dest);
    return out;
}

bool FileExists(std::string_view path) {
    struct stat st {};
    const std::string p(path);
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view path) {
    struct stat st {};
    const std::string p(path);
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns -1 when stat fails, otherwise a mask: directories get faDirectory, regular files
// faArchive and anything else faSysFile. faReadOnly is added when no write bit is set for anyone,
// and faHidden for names starting with '.' other than "." and "..". The trailing '/' is removed
// first, and "/" itself, which becomes "", is mapped back to "/".
std::int64_t GetAttributes(std::string_view path) {
    struct stat st {};
    const std::string p = ExcludeTrailingBackslash(path);
    if (::stat(p.empty() ? "/" : p.c_str(), &st) != 0) return -1;
    std::uint32_t attr = S_ISDIR(st.st_mode)   ? faDirectory
                         : S_ISREG(st.st_mode) ? faArchive
                                               : faSysFile;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= faReadOnly;
    const std::string name = ExtractFileName(p);
    if (name.size() > 1 && name.front() == '.' && name != "..") attr |= faHidden;
    return attr;
}

// Packs the local time into the DOS layout. The date takes the high 16 bits (years since 1980 in 7
// bits, then month and day), and the time takes the low 16 bits (hour, minute and halved seconds).
// Example: 10:30:45 gives (10<<11)|(30<<5)|22 = 21462 in the low half.
std::uint32_t DateTimeToDosDateTime(std::time_t when) {
    std::tm tm{};
    if (localtime_r(&when, &tm) == nullptr) return (1u << 21) | (1u << 16);  // 1980-01-01
    int year = tm.tm_year + 1900;
    // DOS dates cannot go before 1980, so earlier times become its first day. The 7-bit year field
    // ends at 2107, so later years are clamped to it.
    if (year < 1980) return (1u << 21) | (1u << 16);
    if (year > 2107) year = 2107;
    const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                               (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) |
                               static_cast<std::uint32_t>(tm.tm_mday);
    const std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                               static_cast<std::uint32_t>(std::min(tm.tm_sec, 59) / 2);
    return (date << 16) | time;
}

// Returns the DOS date and time of the last modification, or -1 when the path is missing or is a
// directory.
std::int64_t FileAge(std::string_view path) {
    struct stat st {};
    const std::string p(path);
    if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return DateTimeToDosDateTime(st.st_mtime);
}

namespace {

// Takes a read lock on one byte; a conflict leaves errno EACCES (a sharing violation).
bool TakeReadByte(int fd, std::int64_t offset) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) errno = EACCES;
    return false;
}

// Whether another open file description holds any lock on the byte (a probe for a write lock
// conflicts with every lock but our own); false with errno set when the probe fails.
bool OtherHoldsByte(int fd, std::int64_t offset, bool& held) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset;
    probe.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    held = probe.l_type != F_UNLCK;
    return true;
}

}  // namespace

// Sharing is built from locks on two marker bytes. Every opener takes a read lock on the share
// byte, and an exclusive opener also takes one on the marker byte. A shared opener fails if
// another description holds the marker byte; an exclusive opener fails if another holds the share
// byte. Two exclusive openers racing each other each see the other's locks, so both fail with
// EACCES.
bool TakeReadShareLock(int fd, bool exclusive) {
    bool held = false;
    if (exclusive) {
        if (!TakeReadByte(fd, kExclusiveMarkerOffset) || !TakeReadByte(fd, kShareByteOffset) ||
            !OtherHoldsByte(fd, kShareByteOffset, held)) {
            return false;
        }
    } else if (!TakeReadByte(fd, kShareByteOffset) ||
               !OtherHoldsByte(fd, kExclusiveMarkerOffset, held)) {
        return false;
    }
    if (held) {
        errno = EACCES;
        return false;
    }
    return true;
}

// Removes only subfolders: files are left in place, so rmdir fails on a folder that still holds
// files and false is returned. lstat keeps symbolic links to folders from being followed.
// Subfolders are collected first and recursed into after closedir, so no directory stream stays
// open during recursion.
bool RemoveFolderTree(std::string_view folder) {
    const std::string dir = IncludeTrailingBackslash(folder);
    DIR* d = ::opendir(dir.c_str());
    if (d != nullptr) {
        std::vector<std::string> subfolders;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            const std::string child = dir + name;
            if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                subfolders.push_back(child);
            }
        }
        ::closedir(d);
        for (const auto& sub : subfolders) {
            if (!RemoveFolderTree(sub)) return false;
        }
    }
    const std::string path = ExcludeTrailingBackslash(dir);
    if (::rmdir(path.c_str()) == 0) return true;
    // A folder that is already gone counts as removed.
    return !DirectoryExists(path) && errno == ENOENT;
}

// ---- Compression modes -----------------------------------------------------------------------

int LevelToMode(TQXCompressionLevel level) {
    // Maps each level to a mode in 0..9; ModeToLevel maps each of these modes back to the same
    // level.
    switch (level) {
        case TQXCompressionLevel::clNone:
            return 0;
        case TQXCompressionLevel::clFastest:
            return 1;
        case TQXCompressionLevel::clNormal:
            return 6;
        case TQXCompressionLevel::clMax:
            return 9;
    }
    return 0;
}

// Any mode outside 1..9, including 0 and negative values, gives clNone.
TQXCompressionLevel ModeToLevel(int mode) {
    if (mode >= 1 && mode <= 3) return TQXCompressionLevel::clFastest;
    if (mode >= 4 && mode <= 6) return TQXCompressionLevel::clNormal;
    if (mode >= 7 && mode <= 9) return TQXCompressionLevel::clMax;
    return TQXCompressionLevel::clNone;
}

// Returns 512 KiB for the fast modes 1..3, 1.5 MiB for 7..9, and 1 MiB for everything else,
// including 0.
std::size_t ReadBufferSize(int mode) {
    if (mode >= 1 && mode <= 3) return 0x80000;
    if (mode >= 7 && mode <= 9) return 0x180000;
    return 0x100000;
}

}  // namespace zipwriter
