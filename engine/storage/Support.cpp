// The storage engine's support library: handle registry, texts, names and paths, byte sets,
// key byte helpers and the scrambler.
#include "engine/storage/Support.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/storage/Locales.h"

namespace engine::storage {

// ---------------------------------------------------------------------------------------------
// Handles

namespace {

// The live handles: open addressing with linear probing over a power-of-two table of
// addresses, at most half full, no allocation per entry (handles come and go with every
// statement and cursor). An erasure moves the later entries of its run back into the hole
// instead of leaving a mark, so every probe ends at the first empty slot. Used only under the
// registry's lock.
class THandleSet {
  public:
    // Insert grows before probing, so the table is at most half full and a probe always meets an
    // empty slot. An empty table grows to 64 slots on the first insert. With 32 entries in 64
    // slots, (32 + 1) * 2 = 66 > 64, so the table doubles to 128. An address already present is
    // found on the probe and is not added twice.
    void Insert(const void* handle) {
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        std::size_t i = Home(handle);
        while (slots_[i] != nullptr) {
            if (slots_[i] == handle) return;
            i = (i + 1) & Mask();
        }
        slots_[i] = handle;
        ++count_;
    }
    bool Contains(const void* handle) const noexcept {
        std::size_t i = 0;
        return Locate(handle, i);
    }
    void Erase(const void* handle) noexcept {
        std::size_t hole = 0;
        if (!Locate(handle, hole)) return;
        const std::size_t mask = Mask();
        // Walks the rest of the run after the hole. The run ends at the first empty slot, and no
        // entry's probe reaches past it.
        for (std::size_t j = (hole + 1) & mask; slots_[j] != nullptr; j = (j + 1) & mask) {
            // An entry may fill the hole when the hole lies on its probe (from its home to it).
            const std::size_t home = Home(slots_[j]);
            // Both distances are measured backward from j, modulo the size. Take hole 5 and j 7.
            // An entry with home 4 is 3 from its home and 2 from the hole, so it moves into slot
            // 5. An entry with home 6 is 1 from its home, so it stays: its probe starts after the
            // hole.
            if (((j - home) & mask) >= ((j - hole) & mask)) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        // The slot emptied last lies at the end of what was moved, so the run stays unbroken for
        // every entry still in it.
        slots_[hole] = nullptr;
        --count_;
    }

  private:
    static constexpr std::size_t kMinSlots = 64;
    std::size_t Mask() const noexcept { return slots_.size() - 1; }
    std::size_t Home(const void* handle) const noexcept {
        // Drops the low four address bits and multiplies by a fixed odd 64-bit constant. It keeps
        // the bits from 32 upward, masked to the table size, so nearby addresses spread over the
        // table.
        const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle) >> 4);
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & Mask();
    }
    bool Locate(const void* handle, std::size_t& at) const noexcept {
        // An empty table has size 0, where Mask would wrap and slot 0 would be out of range.
        // Contains and Erase before the first insert end here.
        if (slots_.empty()) return false;
        for (std::size_t i = Home(handle); slots_[i] != nullptr; i = (i + 1) & Mask()) {
            if (slots_[i] == handle) {
                at = i;
                return true;
            }
        }
        return false;
    }
    void Grow() {
        // Doubles the table, to 64 slots at the least. The entries are reinserted with count_
        // reset to 0, and each insert stays under half full, so Grow does not recurse.
        std::vector<const void*> old(std::max(slots_.size() * 2, kMinSlots), nullptr);
        old.swap(slots_);
        count_ = 0;
        for (const void* handle : old) {
            if (handle != nullptr) Insert(handle);
        }
    }
    std::vector<const void*> slots_;
    std::size_t count_ = 0;
};

struct HandleRegistry {
    std::mutex lock;
    THandleSet live;
};

// Never destroyed, so that handles that outlive static destruction still unregister safely.
HandleRegistry& Registry() {
    // A heap object whose pointer is never deleted, so static destruction never destroys it.
    static HandleRegistry* registry = new HandleRegistry;
    return *registry;
}

}  // namespace

// Registers the address of this TSafeObject part. By the header's first-base rule, that address
// equals the handle pointer that callers pass to IsValid.
TSafeObject::TSafeObject() : signature_(kHandleSignature) {
    HandleRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.live.Insert(static_cast<const void*>(this));
}

TSafeObject::~TSafeObject() {
    HandleRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Signature and registry change under the same lock, so IsValid on another thread sees the
    // handle either fully live or gone.
    signature_.clear();
    registry.live.Erase(static_cast<const void*>(this));
}

bool TSafeObject::IsValid(const void* handle) noexcept {
    if (handle == nullptr) return false;
    HandleRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Only a registered address is read: it holds a live TSafeObject.
    if (!registry.live.Contains(handle)) return false;
    // The lock is still held, so the destructor cannot run between the lookup and this read.
    return static_cast<const TSafeObject*>(handle)->signature_ == kHandleSignature;
}

// ---------------------------------------------------------------------------------------------
// Managed texts

std::string SplitFirst(std::string& rest, std::string_view separator) {
    // An empty separator counts as never found, so the whole text becomes one piece.
    const std::size_t at = separator.empty() ? std::string::npos : rest.find(separator);
    if (at == std::string::npos) {
        // After the move, the state of rest is unspecified; clear makes it empty, as the header
        // promises.
        std::string piece = std::move(rest);
        rest.clear();
        return piece;
    }
    // Example: rest "a,,b" with "," gives "a" and leaves ",b"; the next call gives "" and leaves
    // "b".
    std::string piece = rest.substr(0, at);
    rest.erase(0, at + separator.size());
    return piece;
}

void SplitStringToList(std::string_view text, std::string_view separator,
                       std::vector<std::string>& list) {
    list.clear();
    // Example: "a,b," gives "a" and "b", and then rest is empty, so no empty last piece follows.
    // "a,,b" gives "a", "" and "b".
    std::string rest(text);
    while (!rest.empty()) list.push_back(SplitFirst(rest, separator));
}

std::string PadLeft(std::string_view text, int width, char fill) {
    std::string result;
    // A width of 0 or less, or a text at least that long, adds nothing. Example: "7" with width 3
    // and fill '0' gives "007".
    if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
        result.assign(static_cast<std::size_t>(width) - text.size(), fill);
    }
    result.append(text);
    return result;
}

std::string RepeatString(std::string_view text, int n) {
    std::string result;
    if (n <= 0) return result;
    result.reserve(text.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) result.append(text);
    return result;
}

std::string TakeLeft(std::string_view text, int n) {
    if (n <= 0) return {};
    return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

std::string TakeRight(std::string_view text, int n) {
    if (n <= 0) return {};
    // Example: "abcdef" with n 2 starts at 6 - 2 = 4 and gives "ef". With n 10, the count is cut
    // to 6 and the whole text comes back.
    const std::size_t count = std::min(text.size(), static_cast<std::size_t>(n));
    return std::string(text.substr(text.size() - count));
}

std::string TakeMid(std::string_view text, int start, int n) {
    if (n <= 0) return {};
    // Turns the 1-based start into an offset: start 2 becomes 1, and any start of 0 or less
    // becomes 0. "abcdef" with start 2 and n 3 gives "bcd"; substr cuts n to what remains.
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    if (from >= text.size()) return {};
    return std::string(text.substr(from, static_cast<std::size_t>(n)));
}

int FindPos(std::string_view sub, std::string_view text) {
    if (sub.empty()) return 0;
    const std::size_t at = text.find(sub);
    // Adds 1 to the 0-based offset: "lo" in "hello" is at offset 3, so the answer is 4.
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

int FindLastPos(std::string_view sub, std::string_view text) {
    if (text.empty()) return 0;
    if (sub.empty()) return static_cast<int>(text.size());
    const std::size_t at = text.rfind(sub);
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::string RemoveLineBreaks(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') result.push_back(c);
    }
    return result;
}

std::string UndoubleQuotes(char quote, std::string_view text) {
    // With '"' or '\'' as quote, only that character pairs. With any other quote, '"' and '\''
    // both pair, each only with itself.
    auto doubled = [quote](char left, char right) {
        if (left != right) return false;
        if (quote == '"' || quote == '\'') return left == quote;
        return left == '"' || left == '\'';
    };
    // The scan runs from the last character down to the second; after a deletion at i the
    // character at i - 1 stays and the scan goes on at i - 2. Kept characters are collected
    // backwards.
    std::string kept;
    kept.reserve(text.size());
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(text.size()) - 1;
    while (i >= 1) {
        const auto at = static_cast<std::size_t>(i);
        // Example: quote '\'' and a text of three '\''. The scan pairs the last two first and
        // keeps one, then lands on i 0 and keeps that one too, so two remain.
        if (doubled(text[at - 1], text[at])) {
            kept.push_back(text[at - 1]);
            i -= 2;
        } else {
            kept.push_back(text[at]);
            i -= 1;
        }
    }
    // i ends at -1 when the last step took a pair ending at index 1, and at 0 when the first
    // character is still unvisited.
    if (i == 0) kept.push_back(text[0]);
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// ---------------------------------------------------------------------------------------------
// Byte sets

void StringToByteSet(std::string_view chars, TByteSet& set) noexcept {
    // Clearing all eight words first leaves exactly the characters of chars in the set.
    set.fill(0);
    for (char c : chars) {
        const auto code = static_cast<unsigned char>(c);
        // Example: 'A' (65) sets bit 65 % 32 = 1 of word 65 / 32 = 2.
        set[code / 32] |= std::uint32_t{1} << (code % 32);
    }
}

void ByteSetToString(const TByteSet& set, ShortString& chars) noexcept {
    chars.clear();
    // An unsigned counter can reach 255 and stop; an unsigned char counter would wrap to 0 and
    // loop forever.
    for (unsigned code = 1; code <= 255; ++code) {
        if (ByteSetContains(set, static_cast<unsigned char>(code))) {
            chars.push_back(static_cast<char>(code));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Names and paths

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsBlank(char c) {
    // The cast keeps bytes 128 to 255 from counting as blank, which they would as negative signed
    // chars.
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string Normalized(std::string_view path) {
    std::string result(path);
    // Found by a search rather than a test of every byte: most paths hold no backslash.
    for (std::size_t at = result.find('\\'); at != std::string::npos;
         at = result.find('\\', at + 1)) {
        result[at] = '/';
    }
    return result;
}

// Position of the dot that starts the extension of name, or npos.
std::size_t ExtensionDot(std::string_view name) {
    // Example: "dir/x.dat" answers 5. In "a.b/c", the last dot at 1 lies before the separator at
    // 3, so the answer is npos.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return dot;
    const std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos && separator > dot) return std::string_view::npos;
    return dot;
}

std::string_view WithoutTrailingSeparators(std::string_view path) {
    while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
    return path;
}

std::string_view WithoutLeadingSeparators(std::string_view path) {
    while (!path.empty() && IsSeparator(path.front())) path.remove_prefix(1);
    return path;
}

}  // namespace

std::string NormalizeSlashes(std::string_view path) {
    return Normalized(path);
}

bool IsInFolderForm(std::string_view path) noexcept {
    // The empty path is in folder form because AddTrailingBackslash gives it back empty.
    if (path.empty()) return true;
    // Equal sizes before and after Trim mean there is no blank at either end.
    return path.back() == '/' && Trim(path).size() == path.size() &&
           path.find('\\') == std::string_view::npos;
}

std::string AddTrailingBackslash(std::string_view path) {
    std::string result = Normalized(Trim(path));
    // Normalizing first makes a final "\" count as the trailing "/", so "x\" gives "x/" with no
    // second slash.
    if (!result.empty() && result.back() != '/') result.push_back('/');
    return result;
}

std::string RemoveTrailingBackslash(std::string_view path) {
    std::string_view trimmed = Trim(path);
    // Only one separator is removed: "a//" gives "a/".
    if (!trimmed.empty() && IsSeparator(trimmed.back())) trimmed.remove_suffix(1);
    return Normalized(trimmed);
}

std::string RemoveLeadingBackslash(std::string_view path) {
    std::string_view trimmed = Trim(path);
    if (!trimmed.empty() && IsSeparator(trimmed.front())) trimmed.remove_prefix(1);
    return Normalized(trimmed);
}

std::string StripLeadingBackslashes(std::string_view path) {
    return Normalized(WithoutLeadingSeparators(Trim(path)));
}

std::string StripTrailingBackslashes(std::string_view path) {
    return Normalized(WithoutTrailingSeparators(Trim(path)));
}

std::string StripBackslashes(std::string_view path) {
    // Example: "  /db/  " is trimmed to "/db/" and gives "db".
    return Normalized(WithoutTrailingSeparators(WithoutLeadingSeparators(Trim(path))));
}

std::string StripFileExtension(std::string_view name, std::string_view ext) {
    const std::size_t dot = ExtensionDot(name);
    // Unlike ApplyFileExtension, this routine does not trim name.
    if (dot == std::string_view::npos) return Normalized(name);
    // When ext is given and differs from the name's extension, the name stays as it is. "t.txt"
    // with ".dat" stays "t.txt"; "t.DAT" with ".dat" gives "t".
    if (!ext.empty() && !SameShortText(name.substr(dot), ext)) return Normalized(name);
    return Normalized(name.substr(0, dot));
}

std::string ApplyFileExtension(std::string_view name, std::string_view oldExt,
                               std::string_view newExt) {
    const std::string_view trimmed = Trim(name);
    const std::size_t dot = ExtensionDot(trimmed);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : trimmed.substr(dot);
    // The dot test keeps a name without an extension whole, even when oldExt is empty. Example:
    // "t.dat" with ".dat" and ".idx" gives "t.idx"; "t.txt" gives "t.txt.idx".
    std::string result = Normalized(
        SameShortText(extension, oldExt) && dot != std::string_view::npos ? trimmed.substr(0, dot)
                                                                          : trimmed);
    result.append(newExt);
    return result;
}

bool IsDirectoryPath(std::string_view name) noexcept {
    // One pass over the name (find_first_of searches the set once per character).
    return std::any_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; });
}

bool IsMemoryDatabase(std::string_view name) noexcept {
    // The name as the engine writes it, and as a folder (a session's private folder), answers
    // at once.
    if (name == "Memory" || name == "Memory/") return true;
    // Any other name is trimmed and loses its separators at both ends before the compare, so
    // "\memory\" counts as well.
    return SameShortText(WithoutTrailingSeparators(WithoutLeadingSeparators(Trim(name))), "Memory");
}

std::string ExtractTableName(std::string_view path, std::string_view ext) {
    // Example: "/data/Orders.dat" with ".dat" gives "Orders". Without a separator, the whole path
    // is the file name.
    const std::size_t separator = path.find_last_of("/\\");
    const std::string_view fileName =
        separator == std::string_view::npos ? path : path.substr(separator + 1);
    return StripFileExtension(fileName, ext);
}

// ---------------------------------------------------------------------------------------------
// Bytes and keys

// Both count eight bytes at a time while they can, read as one little-endian number: the
// first differing (non-zero) byte is then its lowest (highest) byte that is not zero.
int CommonPrefixLength(const std::uint8_t* a, const std::uint8_t* b, int n) noexcept {
    // With n of 254 or more, the cap lets the word loop cover 248 bytes and the byte loop the last
    // 6.
    const int limit = std::min(n, kMaxKeyRunLength);
    int count = 0;
    // On other byte orders the word loop is compiled out, and the byte loop does all the work.
    if constexpr (std::endian::native == std::endian::little) {
        for (; count + 8 <= limit; count += 8) {
            std::uint64_t x = 0;
            std::uint64_t y = 0;
            // memcpy reads bytes that need not be aligned, without breaking aliasing rules.
            std::memcpy(&x, a + count, 8);
            std::memcpy(&y, b + count, 8);
            // In a little-endian word, byte k holds bits 8k to 8k + 7. So the lowest set bit of
            // the difference, divided by 8, gives the first differing byte. A difference at byte 3
            // has its lowest set bit in bits 24 to 31, giving 3.
            if (x != y) return count + std::countr_zero(x ^ y) / 8;
        }
    }
    while (count < limit && a[count] == b[count]) ++count;
    return count;
}

int TrailingZeroCount(const std::uint8_t* last, int n) noexcept {
    const int limit = std::min(n, kMaxKeyRunLength);
    int count = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; count + 8 <= limit; count += 8) {
            std::uint64_t x = 0;
            // Reads the eight bytes that end at last - count; the byte at last - count is the
            // word's highest byte.
            std::memcpy(&x, last - count - 7, 8);
            // The leading zero bits divided by 8 count the zero bytes from the end. With the bytes
            // at last and last - 1 zero and last - 2 not, countl_zero is 16 to 23, giving 2.
            if (x != 0) return count + std::countl_zero(x) / 8;
        }
    }
    while (count < limit && *(last - count) == 0) ++count;
    return count;
}

void ZeroFill(void* block, std::uint8_t n) noexcept {
    if (n > 0) std::memset(block, 0, n);
}

int CompareBytes(const void* a, const void* b, std::uint16_t n, bool descending) noexcept {
    // a is tested before n, so a null a answers 1 even for n 0.
    if (a == nullptr) return 1;
    if (n == 0) return 0;
    if (b == nullptr) return -1;
    // memcmp compares the bytes as unsigned char. Only the sign of its result is used, mapped to 1
    // or -1.
    const int c = std::memcmp(a, b, n);
    if (c == 0) return 0;
    const int result = c > 0 ? 1 : -1;
    return descending ? -result : result;
}

int CompareLocaleChars(std::uint32_t localeId, unsigned char c1, unsigned char c2) noexcept {
    return LocaleCompareChar(localeId, c1, c2);
}

// ---------------------------------------------------------------------------------------------
// Scrambler

namespace {

std::uint16_t Pack(TScrambleKeys keys) {
    // Key1 goes in the high byte and Key2 in the low one. One 16-bit atomic holds both keys, so a
    // reader never mixes a key from an old pair with one from a new pair.
    return static_cast<std::uint16_t>(keys.Key1 << 8 | keys.Key2);
}

TScrambleKeys Unpack(std::uint16_t packed) {
    return {static_cast<std::uint8_t>(packed >> 8), static_cast<std::uint8_t>(packed & 0xFF)};
}

std::atomic<std::uint16_t>& KeysSetting(TScrambleKind kind) {
    static std::atomic<std::uint16_t> password{Pack(kDefaultPasswordScrambleKeys)};
    static std::atomic<std::uint16_t> structure{Pack(kDefaultStructureScrambleKeys)};
    return kind == TScrambleKind::Password ? password : structure;
}

}  // namespace

TScrambleKeys GetScrambleKeys(TScrambleKind kind) noexcept {
    // The pair is read whole, but the relaxed load puts no order on other memory.
    return Unpack(KeysSetting(kind).load(std::memory_order_relaxed));
}

void SetScrambleKeys(TScrambleKind kind, TScrambleKeys keys) noexcept {
    KeysSetting(kind).store(Pack(keys), std::memory_order_relaxed);
}

void ScrambleBytes(void* buffer, std::size_t count, std::uint8_t key1, std::uint8_t key2) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < count; ++i) {
        // Example with start keys 1 and 3: byte 0 is XORed with 2, then keys 2 and 2 XOR byte 1
        // with 0. Running again from the same start keys applies the same stream, which undoes it.
        bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ key1 ^ key2);
        key1 = static_cast<std::uint8_t>(key1 + 1);
        key2 = static_cast<std::uint8_t>(key2 - 1);
    }
}

void ScrambleBytes(void* buffer, std::size_t count, TScrambleKind kind) noexcept {
    // The setting is read once, so a concurrent SetScrambleKeys cannot change the keys partway
    // through a buffer.
    const TScrambleKeys keys = GetScrambleKeys(kind);
    ScrambleBytes(buffer, count, keys.Key1, keys.Key2);
}

// ---- Name patterns ----

namespace {

class TNamePatternMatch {
  public:
    // The table holds one byte for each pair of positions, ends included. A name of n characters
    // and a pattern of m take (n + 1)(m + 1) bytes, indexed as row i, column j.
    TNamePatternMatch(std::string_view name, std::string_view pattern, bool sqlWildcards,
                      bool caseSensitive, std::string_view escape)
        : name_(name),
          pattern_(pattern),
          wildcard_(sqlWildcards ? '%' : '*'),
          sqlWildcards_(sqlWildcards),
          caseSensitive_(caseSensitive),
          escape_(escape),
          failed_((name.size() + 1) * (pattern.size() + 1), 0) {}

    // Whether name from i matches pattern from j; a pair once found not to match is not tried
    // again, so runs of wildcards cost no more than the table of pairs.
    bool Match(std::size_t i, std::size_t j) {
        const std::size_t at = i * (pattern_.size() + 1) + j;
        if (failed_[at] != 0) return false;
        const bool result = Try(i, j);
        // Only failures are recorded; a success returns straight up to the first call, so it never
        // needs storing.
        if (!result) failed_[at] = 1;
        return result;
    }

  private:
    bool Same(char a, char b) const {
        // Each character is compared as a one-character text of locale 0, with !caseSensitive_
        // passed to LocaleCompareText.
        return LocaleCompareText(0, std::string_view(&a, 1), std::string_view(&b, 1),
                                 !caseSensitive_) == 0;
    }
    bool Try(std::size_t i, std::size_t j) {
        const std::size_t nameLeft = name_.size() - i;
        const std::size_t patternLeft = pattern_.size() - j;
        // A wildcard as the last pattern character matches whatever is left, even nothing: "ab"
        // against "a*" succeeds here at i 1, j 1.
        if (patternLeft == 1 && pattern_[j] == wildcard_) return true;
        if (nameLeft == 0 || patternLeft == 0) return nameLeft == 0 && patternLeft == 0;
        const char p = pattern_[j];
        // The escape needs a character after it. An escape character at the pattern's end falls
        // through and compares as an ordinary character.
        if (!escape_.empty() && p == escape_[0] && patternLeft >= 2) {
            return Same(pattern_[j + 1], name_[i]) && Match(i + 1, j + 2);
        }
        // Either the wildcard matches nothing and the pattern moves on, or it takes one name
        // character and stays where it is.
        if (p == wildcard_) return Match(i, j + 1) || Match(i + 1, j);
        // The wildcard not chosen ("*" or "%"), and "_" without sqlWildcards, compare as plain
        // characters.
        if (sqlWildcards_ && p == '_') return Match(i + 1, j + 1);
        return Same(p, name_[i]) && Match(i + 1, j + 1);
    }

    std::string_view name_;
    std::string_view pattern_;
    char wildcard_;
    bool sqlWildcards_;
    bool caseSensitive_;
    std::string_view escape_;
    std::vector<std::uint8_t> failed_;
};

}  // namespace

bool MatchNamePattern(std::string_view name, std::string_view pattern, bool sqlWildcards,
                      bool caseSensitive, std::string_view escape) {
    // Each call builds its own table, so no state carries over between calls.
    TNamePatternMatch match(name, pattern, sqlWildcards, caseSensitive, escape);
    return match.Match(0, 0);
}

}  // namespace engine::storage
