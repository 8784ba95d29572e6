// The storage engine's support library: handles, raw memory, texts, names and paths,
// identifier characters, byte sets, the minimum and maximum family, key byte helpers,
// sequence values and the byte scrambler of the older table formats.
//
// Texts come in two forms here: managed texts (std::string of CP1252 bytes, any length,
// 1-based character positions as the engine counts them) and short strings
// (platform::ShortString, at most 255 bytes; the engine's name type).
//
// Paths are native: "/" is the separator. Every path routine also accepts "\" and turns it
// into "/" in what it returns; a name holding "/" (or "\") is a path. ":" is an ordinary
// character of a Linux file name and has no meaning here. Path routines take any text (short
// strings convert) and never cut what they give back: a name that grows beyond 255 bytes is
// returned whole, and the operating-system layer refuses it at the system call.
//
// Every routine is a plain function without state and may run on any thread, except:
// - TSafeObject keeps a process-wide registry of live handles, guarded by a mutex;
// - the scrambler's start keys are process-wide settings (atomic reads and writes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Bcd.h"
#include "platform/core/ShortString.h"

namespace engine::storage {

using platform::ShortString;

// ---------------------------------------------------------------------------------------------
// Handles

// The signature every live handle carries (ten characters, the same for the whole process).
inline constexpr std::string_view kHandleSignature = "KESTRA-HDL";

// Base of every handle the engine hands out (cursors, directories, BLOB buffers, statement
// handles). A handle is valid while it is registered and its signature is intact. Checking a
// handle looks it up in the registry of live handles before touching the object, so a check
// on a destroyed handle answers false without reading freed memory.
//
// Derived classes must have TSafeObject as their first (or only) base class, so that a
// pointer to the derived object is the address of its TSafeObject; handles are not copyable.
// A check cannot tell a destroyed handle from a new one that the allocator placed at the same
// address: callers drop a handle's pointer when they free it.
class TSafeObject {
  public:
    // Writes the handle signature and registers the handle.
    TSafeObject();
    // Sets the signature's length to 0 and removes the handle from the registry.
    virtual ~TSafeObject();

    TSafeObject(const TSafeObject&) = delete;
    TSafeObject& operator=(const TSafeObject&) = delete;

    // True when handle is a live, registered handle whose signature is intact; false for
    // null, for a destroyed handle and for any address that is not a handle.
    static bool IsValid(const void* handle) noexcept;
    bool IsValid() const noexcept { return IsValid(static_cast<const void*>(this)); }

  protected:
    // The stored signature, for code that damages it on purpose (tests) or inspects it.
    ShortString& Signature() noexcept { return signature_; }

  private:
    ShortString signature_;
};

// ---------------------------------------------------------------------------------------------
// Raw memory

// Frees a block taken from std::malloc, std::calloc or std::realloc and sets the reference to
// null; a null reference is left alone.
template <class T>
void FreeAndNilMem(T*& block) noexcept {
    if (block != nullptr) {
        std::free(const_cast<void*>(static_cast<const void*>(block)));
        block = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Managed texts (positions are 1-based; 0 means "not found")

// The text before the first occurrence of separator in rest; rest becomes what follows it.
// Without an occurrence (or with an empty separator): the whole of rest, and rest becomes empty.
std::string SplitFirst(std::string& rest, std::string_view separator);
// Clears list, then adds the pieces of text split at separator: an empty text gives no piece,
// two adjacent separators an empty piece, a separator at the very end no empty last piece.
void SplitStringToList(std::string_view text, std::string_view separator,
                       std::vector<std::string>& list);
// text with (width - length) copies of fill in front; unchanged when it is wide enough.
std::string PadLeft(std::string_view text, int width, char fill);
// text n times; empty for n of 0 or less.
std::string RepeatString(std::string_view text, int n);
// The first / last n characters; the whole text when n exceeds its length; empty for n <= 0.
std::string TakeLeft(std::string_view text, int n);
std::string TakeRight(std::string_view text, int n);
// n characters from 1-based start; a start below 1 counts as 1, a start beyond the end gives
// the empty text, n is cut to what remains, n <= 0 gives the empty text.
std::string TakeMid(std::string_view text, int start, int n);
// Position of the first occurrence of sub (exact, case-sensitive); 0 when absent or sub empty.
int FindPos(std::string_view sub, std::string_view text);
// Position of the last occurrence of sub; 0 when absent or when text is empty. An empty sub
// in a non-empty text answers the text's length.
int FindLastPos(std::string_view sub, std::string_view text);
// text without any carriage return or line feed.
std::string RemoveLineBreaks(std::string_view text);
// text with each doubled quote reduced to one, scanning from the end. A doubled quote is two
// adjacent '"' when quote is '"', two adjacent '\'' when quote is '\'', and either pair for
// any other quote character.
std::string UndoubleQuotes(char quote, std::string_view text);

// ---------------------------------------------------------------------------------------------
// Byte sets: 256 bits, bit n for the character with code n, in 32-bit word n div 32.

using TByteSet = std::array<std::uint32_t, 8>;

inline bool ByteSetContains(const TByteSet& set, unsigned char c) noexcept {
    return ((set[c / 32] >> (c % 32)) & 1u) != 0;
}
// set becomes exactly the characters of chars.
void StringToByteSet(std::string_view chars, TByteSet& set) noexcept;
// chars becomes the members with codes 1 to 255 in ascending order; code 0 is never listed.
void ByteSetToString(const TByteSet& set, ShortString& chars) noexcept;

// ---------------------------------------------------------------------------------------------
// Names and paths (trimming removes leading and trailing characters with codes 0 to 32)

// Every "\" replaced by "/".
std::string NormalizeSlashes(std::string_view path);
// Trimmed path with "/" appended when it is not empty and does not already end in one.
std::string AddTrailingBackslash(std::string_view path);
// Whether AddTrailingBackslash gives path back as it is (no blanks around it, no backslash,
// one slash at its end).
bool IsInFolderForm(std::string_view path) noexcept;
// Trimmed path without its last / first character when that is a separator.
std::string RemoveTrailingBackslash(std::string_view path);
std::string RemoveLeadingBackslash(std::string_view path);
// Trimmed path without any leading / trailing separators; StripBackslashes does both (database
// and table names).
std::string StripLeadingBackslashes(std::string_view path);
std::string StripTrailingBackslashes(std::string_view path);
std::string StripBackslashes(std::string_view path);

// Extensions carry their leading dot (".dat"). The extension of a name is its part from the
// last "." that stands after the last separator; extensions compare case-insensitively.
//
// name without its extension; unchanged when it has none, or when ext is not empty and the
// extension is another one.
std::string StripFileExtension(std::string_view name, std::string_view ext);
// When the trimmed name's extension is oldExt it is replaced by newExt, otherwise newExt is
// appended to the trimmed name (with oldExt equal to newExt: the name surely carries newExt).
std::string ApplyFileExtension(std::string_view name, std::string_view oldExt,
                               std::string_view newExt);
// True when name holds a separator: a folder path rather than the name of a database.
bool IsDirectoryPath(std::string_view name) noexcept;
// True when the name, without leading and trailing separators, is "Memory" in any case.
bool IsMemoryDatabase(std::string_view name) noexcept;
// The file-name part of path (after the last separator), without the extension ext.
std::string ExtractTableName(std::string_view path, std::string_view ext);

// ---------------------------------------------------------------------------------------------
// Identifier characters (one byte each)

constexpr bool IsIdentStartChar(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
constexpr bool IsDigitChar(unsigned char c) noexcept {
    return c >= '0' && c <= '9';
}
constexpr bool IsIdentChar(unsigned char c) noexcept {
    return IsIdentStartChar(c) || IsDigitChar(c);
}
constexpr bool IsExtraIdentChar(unsigned char c) noexcept {
    return c == '!' || c == '$' || c == '@';
}
constexpr bool IsDefaultSeparatorChar(unsigned char c) noexcept {
    switch (c) {
        case '*':
        case '+':
        case ',':
        case '-':
        case '.':
        case '/':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '\\':
        case '`':
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Minimum and maximum

constexpr std::int32_t IntegerMax(std::int32_t a, std::int32_t b) noexcept {
    return a > b ? a : b;
}
constexpr std::int32_t IntegerMin(std::int32_t a, std::int32_t b) noexcept {
    return a < b ? a : b;
}
constexpr std::int64_t LargeIntMax(std::int64_t a, std::int64_t b) noexcept {
    return a > b ? a : b;
}
constexpr std::int64_t LargeIntMin(std::int64_t a, std::int64_t b) noexcept {
    return a < b ? a : b;
}
constexpr std::uint16_t WordMax(std::uint16_t a, std::uint16_t b) noexcept {
    return a > b ? a : b;
}
constexpr std::uint16_t WordMin(std::uint16_t a, std::uint16_t b) noexcept {
    return a < b ? a : b;
}
constexpr std::int16_t SmallIntMax(std::int16_t a, std::int16_t b) noexcept {
    return a > b ? a : b;
}
constexpr std::int16_t SmallIntMin(std::int16_t a, std::int16_t b) noexcept {
    return a < b ? a : b;
}
constexpr platform::Currency CurrencyMax(platform::Currency a, platform::Currency b) noexcept {
    return a > b ? a : b;
}
constexpr platform::Currency CurrencyMin(platform::Currency a, platform::Currency b) noexcept {
    return a < b ? a : b;
}
constexpr double FloatMax(double a, double b) noexcept {
    return a > b ? a : b;
}
constexpr double FloatMin(double a, double b) noexcept {
    return a < b ? a : b;
}
constexpr std::uint8_t ByteMax(std::uint8_t a, std::uint8_t b) noexcept {
    return a > b ? a : b;
}

// ---------------------------------------------------------------------------------------------
// Bytes and keys

// Longest run that the key prefix counters report (a key compression byte holds 254 at most).
inline constexpr int kMaxKeyRunLength = 254;

// Number of equal leading bytes of a and b, stopping at the first difference, after n bytes
// or after kMaxKeyRunLength bytes. The caller owns n bytes at a and at b.
int CommonPrefixLength(const std::uint8_t* a, const std::uint8_t* b, int n) noexcept;
// Number of zero bytes counted backwards from the byte at last, stopping at the first non-zero
// byte, after n bytes or after kMaxKeyRunLength bytes. The caller owns the n bytes ending at last.
int TrailingZeroCount(const std::uint8_t* last, int n) noexcept;
// Sets n bytes to zero (n is 8-bit).
void ZeroFill(void* block, std::uint8_t n) noexcept;
// target becomes a copy of source with at least source's capacity.
template <class T>
void CopyPointerList(const std::vector<T*>& source, std::vector<T*>& target) {
    target.clear();
    target.reserve(source.capacity());
    target.assign(source.begin(), source.end());
}
// Compares up to n bytes as unsigned values: 0 when all n are equal, else 1 when a's first
// differing byte is greater and -1 when it is smaller; descending reverses 1 and -1. A null a
// answers 1; a null b (with a not null and n above 0) answers -1.
int CompareBytes(const void* a, const void* b, std::uint16_t n, bool descending) noexcept;
// The engine's wildcard matcher for names: "*" (with sqlWildcards "%") matches any run of
// characters and, alone, any name; with sqlWildcards "_" matches one character; the first
// character of escape (when given) makes the pattern character after it literal. Characters
// compare as one-character texts of the user locale, case-sensitively or not.
bool MatchNamePattern(std::string_view name, std::string_view pattern, bool sqlWildcards,
                      bool caseSensitive, std::string_view escape = {});
// The one-character collation compare of the locale (LocaleCompareChar): -1, 0 or 1.
int CompareLocaleChars(std::uint32_t localeId, unsigned char c1, unsigned char c2) noexcept;

// n + 1, except that 2,147,483,647 is followed by 1 (RecordIDs, auto-increment values and the
// other 32-bit counters).
constexpr std::int32_t NextSequenceValue(std::int32_t n) noexcept {
    return n == INT32_MAX ? 1 : n + 1;
}

// ---------------------------------------------------------------------------------------------
// Scrambler of the older table formats

// Start keys of one kind of scrambled data. Tables written with other keys read back only
// with the same keys.
struct TScrambleKeys {
    std::uint8_t Key1;
    std::uint8_t Key2;
    friend constexpr bool operator==(TScrambleKeys, TScrambleKeys) = default;
};

enum class TScrambleKind {
    Password,   // the password text and description of the older table header
    Structure,  // the older files' descriptors, records, index header, pages and BLOB blocks
};

inline constexpr TScrambleKeys kDefaultPasswordScrambleKeys{0x5B, 0xA4};
inline constexpr TScrambleKeys kDefaultStructureScrambleKeys{0x3C, 0xE1};

// The settings: the start keys in use for a kind (the defaults above until set).
TScrambleKeys GetScrambleKeys(TScrambleKind kind) noexcept;
void SetScrambleKeys(TScrambleKind kind, TScrambleKeys keys) noexcept;

// For each byte in order: byte ^= key1 ^ key2, then key1 += 1 and key2 -= 1 (mod 256).
// Its own inverse; count 0 leaves the buffer alone.
void ScrambleBytes(void* buffer, std::size_t count, std::uint8_t key1, std::uint8_t key2) noexcept;
// The same with the start keys currently set for kind.
void ScrambleBytes(void* buffer, std::size_t count, TScrambleKind kind) noexcept;

}  // namespace engine::storage
