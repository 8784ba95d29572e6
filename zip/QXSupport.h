// Support routines shared by the zip writer: stored-name conversions (CP1252 as the "ANSI" code
// page, code page 850 as the "OEM" one, UTF-8), the UTF-8 validity test, Unicode case mapping of
// names, the CRC-32 table and update, the string hash and the hashed string list of the name
// index, path and file helpers on Linux paths, and the compression mode/level mappings.
//
// Text: names and paths are UTF-8 (the application's text); stored-name bytes are CP1252, CP850
// or UTF-8 as the caller chooses. Paths use "/" as the separator; a folder path that "ends in a
// backslash" ends in "/". There are no drive letters. These routines keep no state and are safe
// to call from any thread, except the hash classes, which the caller guards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <forward_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zipwriter {

// ---- Stored names ----------------------------------------------------------------------------

// Longest UTF-8 form of a stored name, in bytes.
inline constexpr std::size_t kMaxUtf8NameBytes = 254;
// Longest stored name of any form (the 16-bit name-length field).
inline constexpr std::size_t kMaxStoredNameBytes = 0xFFFF;

// The bytes of a stored name and how they are encoded.
struct StoredBytes {
    std::string bytes;
    bool utf8 = false;       // the bytes are UTF-8 (flag bit 11)
    bool truncated = false;  // the UTF-8 form did not fit kMaxUtf8NameBytes and was cut
};

// Converts a name to CP1252; when that does not convert back to the same text, returns the
// UTF-8 form instead (cut before the first character that does not fit 254 bytes).
StoredBytes ToStoredBytes(std::string_view nameUtf8);
// The UTF-8 form of a name, cut before the first character that does not fit 254 bytes.
StoredBytes Utf8StoredBytes(std::string_view nameUtf8);
// Decodes stored bytes: UTF-8 when IsUTF8 holds (utf8 = true), else CP1252.
std::string FromStoredBytes(std::string_view bytes, bool* utf8 = nullptr);
// The UTF-8 text of a name found on disk: well-formed UTF-8 stays as it is; every byte that is
// not part of a well-formed sequence is read as a CP1252 character (a name written by a system
// in the legacy code page). The result is always well-formed UTF-8, so that a name flagged as
// UTF-8 in an archive is one that every reader can decode.
std::string FileNameToUtf8(std::string_view name);

// 0: every byte below 0x80; 1: well-formed UTF-8 with at least one byte at or above 0x80;
// 2: anything else.
int ClassifyUTF8(std::string_view bytes);
inline bool IsUTF8(std::string_view bytes) {
    return ClassifyUTF8(bytes) == 1;
}

// The OEM code page (850) conversions of a CP1252 byte text, in place. A character without a
// form in the target page becomes "?".
void AnsiToOem(std::string& bytes);
void OemToAnsi(std::string& bytes);
// The code point of one code page 850 byte.
char32_t Cp850ToCodePoint(unsigned char byte) noexcept;

// Unicode case mapping of UTF-8 text (Latin, Greek and Cyrillic letters); other characters and
// malformed bytes pass unchanged. Never depends on the process locale.
std::string WideLowerCase(std::string_view utf8);
std::string WideUpperCase(std::string_view utf8);
// The locale comparison of the first count characters (code points) of two UTF-8 texts, or of
// the whole texts when count is negative: -1, 0 or 1. It follows the user locale's string
// comparison without flags in a fixed order that never depends on the process locale: letters
// compare by their base letter first (case and accents folded: "B" after "a", "ação" after
// "acao" but before "acaz"), then by accent, then by case (small letters first); every other
// character by its code point.
int CompareLocaleText(std::string_view a, std::string_view b, int count);
// UTF-8 to UTF-16 and back; a malformed byte becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// ---- CRC-32 ----------------------------------------------------------------------------------

namespace detail {
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[n] = c;
    }
    return table;
}
}  // namespace detail

// The standard reflected CRC-32 table (polynomial 0xEDB88320); entry 1 is 0x77073096.
inline constexpr std::array<std::uint32_t, 256> kCRC32Table = detail::MakeCrc32Table();

// value := table[(value xor b) and 0xFF] xor (value shr 8) for every byte; no complement inside.
// Callers start with 0xFFFFFFFF and complement the end result.
std::uint32_t UpdateCRC32(std::uint32_t value, const void* bytes, std::size_t count);
inline std::uint32_t CRC32Step(std::uint8_t byte, std::uint32_t value) {
    return kCRC32Table[(value ^ byte) & 0xFFu] ^ (value >> 8);
}

// ---- Hashing ---------------------------------------------------------------------------------

// Hash table of texts with integer values; buckets are fixed at creation; duplicates allowed
// (the newest is found first); keys compare exactly.
class TQXStringHash {
  public:
    explicit TQXStringHash(std::size_t size);

    // Starts at 0; for every UTF-16 code unit c: value := rotl(value, 2) xor c.
    static std::uint32_t HashOf(std::string_view key);

    void Add(std::string_view key, int value);
    void Remove(std::string_view key);
    // Value of the newest entry with that key; -1 when none.
    int ValueOf(std::string_view key) const;
    void Clear();
    std::size_t BucketCount() const { return buckets_.size(); }

  private:
    struct THashItem {
        std::string key;
        int value;
    };
    std::forward_list<THashItem>& Bucket(std::string_view key);
    const std::forward_list<THashItem>& Bucket(std::string_view key) const;

    std::vector<std::forward_list<THashItem>> buckets_;
};

// A list of texts with a hashed IndexOf. Unless case-sensitive, texts are hashed lower-cased.
class TQXHashedStringList {
  public:
    // Default number of buckets of the value hash, and the factor of items per bucket beyond
    // which an Add drops the hash (rebuilt larger by the next lookup).
    static constexpr std::size_t kMinValueBuckets = 1000;
    static constexpr std::size_t kMaxItemsPerBucket = 5;
    static constexpr std::size_t kNameBuckets = 256;

    TQXHashedStringList() = default;
    TQXHashedStringList(const TQXHashedStringList&) = delete;
    TQXHashedStringList& operator=(const TQXHashedStringList&) = delete;

    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool value);

    std::size_t Count() const { return items_.size(); }
    const std::string& operator[](std::size_t index) const { return items_.at(index); }

    int Add(std::string_view text);
    int IndexOf(std::string_view text);
    int IndexOfName(std::string_view name);
    void Put(std::size_t index, std::string_view text);
    void Delete(std::size_t index);
    void Clear();

    // Bucket count of the value hash; 0 when there is none or it is invalid.
    std::size_t ValueHashBuckets() const {
        return (valueHash_ && valueHashValid_) ? valueHash_->BucketCount() : 0;
    }

  private:
    std::string Key(std::string_view text) const;
    void EnsureValueHash();
    void EnsureNameHash();

    std::vector<std::string> items_;
    bool caseSensitive_ = false;
    std::unique_ptr<TQXStringHash> valueHash_;
    bool valueHashValid_ = false;
    std::unique_ptr<TQXStringHash> nameHash_;
    bool nameHashValid_ = false;
};

// ---- Paths and files -------------------------------------------------------------------------

// File attribute bits as the archive stores them.
inline constexpr std::uint32_t faReadOnly = 0x01;
inline constexpr std::uint32_t faHidden = 0x02;
inline constexpr std::uint32_t faSysFile = 0x04;
inline constexpr std::uint32_t faVolumeID = 0x08;
inline constexpr std::uint32_t faDirectory = 0x10;
inline constexpr std::uint32_t faArchive = 0x20;

// Turns every "\" into "/".
std::string ToSlashes(std::string_view path);
std::string IncludeTrailingBackslash(std::string_view path);  // appends "/" unless present
std::string ExcludeTrailingBackslash(std::string_view path);  // removes one final "/"
std::string ExtractFileName(std::string_view path);           // after the last "/"
std::string ExtractFilePath(std::string_view path);           // up to and including the last "/"
std::string ExtractFileExt(std::string_view path);            // from the last "." of the name
// The absolute, lexically normalised form of a path ("." and ".." steps and doubled "/"
// removed), resolved against the process's current folder when relative.
std::string ExpandFileName(std::string_view path);
// Path of dest relative to the folder baseFolder (which ends in "/"), with "../" steps.
std::string ExtractRelativePath(std::string_view baseFolder, std::string_view dest);
std::string CurrentFolder();  // the process's current folder, without a trailing "/"

bool FileExists(std::string_view path);       // exists and is not a folder
bool DirectoryExists(std::string_view path);  // exists and is a folder
// Attributes from the file's status: faDirectory for folders, faArchive for files, faReadOnly
// when no write bit is set, faHidden for names that begin with "."; -1 when missing.
std::int64_t GetAttributes(std::string_view path);
// Last-write time of a file (not a folder) as a local DOS date and time (date in the high 16
// bits); -1 when there is no such file.
std::int64_t FileAge(std::string_view path);
// A time as a local DOS date (high 16 bits) and time (low 16 bits).
std::uint32_t DateTimeToDosDateTime(std::time_t when);
// Removes every empty subfolder depth first, then the folder; files are never deleted.
bool RemoveFolderTree(std::string_view folder);

// Share modes, which Linux lacks, follow the emulation of this system's file layer, so that the
// archiver and the database engine see each other's opens: an open-file-description lock on the
// share byte (shared opens hold it for reading, exclusive ones for writing); an exclusive open
// through a read-only descriptor holds the share byte and the exclusive marker for reading and
// makes sure no other open holds the share byte; a shared open makes sure no other open holds
// the marker. Both bytes lie far beyond every file's data and lock ranges.
inline constexpr std::int64_t kShareByteOffset = 9223372036854775807LL;        // 2^63 - 1
inline constexpr std::int64_t kExclusiveMarkerOffset = 4611686018427387904LL;  // 2^62
// Takes the share lock of a descriptor opened read-only; false (errno EACCES) when another
// open's share mode refuses. Closing the descriptor gives the lock back.
bool TakeReadShareLock(int fd, bool exclusive);
// Linux paths have no drive letters; removable media are ordinary mounted folders.
inline bool IsFloppyDrive(std::string_view) {
    return false;
}
inline bool IsRemovableDrive(std::string_view) {
    return false;
}

// ---- Compression modes -----------------------------------------------------------------------

enum class TQXCompressionLevel : std::uint8_t { clNone, clFastest, clNormal, clMax };

int LevelToMode(TQXCompressionLevel level);
TQXCompressionLevel ModeToLevel(int mode);
std::size_t ReadBufferSize(int mode);

}  // namespace zipwriter
