// The stored formats of a table's three files: data (".dat"), index (".idx") and BLOB (".blb").
//
// Every structure here is packed and unpacked byte by byte in little-endian order at fixed
// offsets, never by copying a C++ object, so the in-memory structs may be laid out as the
// compiler likes. Bytes that carry no meaning (reserved areas, the in-memory extension of a
// field descriptor, the slack behind a short string) are kept as read, so unpacking and packing
// again gives the same bytes.
//
//   data file   0 .. 511        TDataHeader (never enciphered)
//               512 ..          F field descriptors of 768 bytes (TFieldDescriptor)
//               512 + 768 F ..  record slots of L bytes (TRecordHeader, then the field slots)
//   index file  0 .. 511        TIndexHeader
//               512 .. 25,087   32 index descriptors of 768 bytes (TIndexDescriptor)
//               25,088 ..       pages of P bytes (TPageHeader, then the entries)
//   BLOB file   0 .. 511        TBlobHeader
//               512 ..          blocks of B bytes (TBlockHeader, then the data)
//
// Guarantees:
// - Unpacking never reads outside the span it is given: fixed-size structures take spans of
//   their exact size, variable ones (descriptor areas, pages) check the span first.
// - The Check... routines are what every open of a table file runs. They accept a header only
//   with format 6 and the digest of the current or of the default engine signature (else
//   KESTRA_OLDVERSION / KESTRA_BADSIGNATURE), and refuse any geometry that could make a
//   reader step outside a unit or a buffer: record length, page and block sizes, field slots
//   outside the record, short strings longer than their field, key lengths, entry and
//   compression counts. Headers and descriptors give KESTRA_HEADERCORRUPT, index pages
//   KESTRA_INDEXCORRUPT, BLOB blocks KESTRA_MEMOCORRUPT. They return the code (0 = sound);
//   the file that runs them raises it with the table's name.
// - Page entries are decoded into the fixed-width form that an index page keeps in memory
//   (key, reference, subtree count, d and t: K + 10 bytes each) and encoded back from it.
//
// Caller: unit numbers are 1-based. A file's geometry (F, L, P, B) comes from its data header
// after CheckDataHeader has accepted it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/Digest.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldTypes.h"
#include "platform/core/DateTime.h"
#include "platform/core/LittleEndian.h"

namespace engine::storage {

class TDataEngine;

// ---- Sizes and limits ----------------------------------------------------------------------

inline constexpr std::size_t kFileHeaderSize = 512;
inline constexpr std::size_t kDescriptorSize = 768;
inline constexpr std::size_t kRecordHeaderSize = 25;
inline constexpr std::size_t kPageHeaderSize = 13;
inline constexpr std::size_t kBlockHeaderSize = 18;

inline constexpr std::uint8_t kTableFormatVersion = 6;

inline constexpr std::uint16_t kMaxFieldCount = 1024;
inline constexpr std::uint16_t kMaxBlobFields = 128;
// Record length L: a multiple of 8; the smallest that holds the record header, the largest
// below 65,535.
inline constexpr std::uint32_t kRecordLengthAlignment = 8;
inline constexpr std::uint32_t kMinRecordLength = 32;
inline constexpr std::uint32_t kMaxRecordLength = 65528;
inline constexpr std::uint32_t kMinIndexPageSize = 1024;
inline constexpr std::uint32_t kMaxIndexPageSize = 16384;
inline constexpr std::uint32_t kMinBlobBlockSize = 64;
inline constexpr std::uint32_t kMaxBlobBlockSize = 65536;

inline constexpr std::size_t kIndexSlotCount = 32;
inline constexpr std::size_t kPrimaryIndexSlot = 0;
inline constexpr std::size_t kTextIndexSlot = 31;
inline constexpr std::uint8_t kMaxSecondaryIndexes = 30;
inline constexpr std::size_t kMaxIndexFields = 128;
inline constexpr std::size_t kIndexDescriptorAreaSize = kIndexSlotCount * kDescriptorSize;
inline constexpr std::uint64_t kIndexPageAreaStart = kFileHeaderSize + kIndexDescriptorAreaSize;
inline constexpr std::uint64_t kBlobBlockAreaStart = kFileHeaderSize;

// Keys: the key fields of an index (each key part + its presence byte) take at most
// kMaxKeyFieldsLength bytes and at most a third of a page's entry area; a non-unique index adds
// the 4-byte RecordID, so a stored key length K is at most kMaxKeyLength.
inline constexpr std::uint32_t kMaxKeyFieldsLength = 4106;
inline constexpr std::uint32_t kRecordIdSuffixLength = 4;
inline constexpr std::uint32_t kMaxKeyLength = kMaxKeyFieldsLength + kRecordIdSuffixLength;
// The duplicate and trailing counts of a compressed leaf entry are bytes of at most this value.
inline constexpr std::uint32_t kMaxKeyCompressionCount = 254;
// Extra bytes of a decoded page entry behind its key: reference, subtree count, d, t.
inline constexpr std::size_t kDecodedEntryExtra = 10;

// Short strings: a length byte and up to this many characters, in a field one byte wider.
inline constexpr std::size_t kMaxNameLength = 60;
inline constexpr std::size_t kMaxDescriptionLength = 100;
inline constexpr std::size_t kMaxLiteralLength = 100;

// The last-update time is stored as the TDateTime less this many days.
inline constexpr double kHeaderTimeBias = 693594.0;

// The fixed parts of the hidden descriptors and of the two built-in indexes.
inline constexpr std::int16_t kRecordIdFieldNumber = -1;
inline constexpr std::int16_t kRecordHashFieldNumber = -2;
inline constexpr std::string_view kRecordIdFieldName = "RecordID";
inline constexpr std::string_view kRecordHashFieldName = "RecordHash";
inline constexpr std::uint16_t kRecordIdOffset = 5;
inline constexpr std::uint16_t kRecordHashOffset = 9;
inline constexpr std::string_view kTextIndexName = "Sys Text";
inline constexpr std::uint16_t kTextIndexKeyLength = 68;
inline constexpr std::uint16_t kDefaultPrimaryKeyLength = 5;

// ---- Little-endian access ------------------------------------------------------------------
// The platform codec, under the names the file formats use.

using platform::LoadDoubleLE;
using platform::LoadI16LE;
using platform::LoadI32LE;
using platform::LoadU16LE;
using platform::LoadU32LE;
using platform::LoadU64LE;
using platform::StoreDoubleLE;
using platform::StoreI16LE;
using platform::StoreI32LE;
using platform::StoreU16LE;
using platform::StoreU32LE;
using platform::StoreU64LE;

// ---- Short strings in fixed fields ---------------------------------------------------------

// A short string stored in a field of Width bytes: length byte, characters, slack. All Width
// bytes are kept, so a field read from a file packs back unchanged. A length byte beyond the
// field (a damaged file) reads as the whole field; IsValid tells.
template <std::size_t Width>
struct TShortText {
    static_assert(Width >= 2 && Width <= 256, "a short string field holds 1 to 255 characters");
    static constexpr std::size_t kMaxLength = Width - 1;

    std::array<std::uint8_t, Width> Bytes{};

    bool IsValid() const noexcept { return Bytes[0] <= kMaxLength; }
    std::size_t size() const noexcept { return Bytes[0] <= kMaxLength ? Bytes[0] : kMaxLength; }
    bool empty() const noexcept { return size() == 0; }
    std::string_view view() const noexcept {
        return {reinterpret_cast<const char*>(Bytes.data() + 1), size()};
    }
    std::string str() const { return std::string(view()); }
    // The text cut to kMaxLength; the slack becomes zero. The text may be this field's own
    // (a length byte beyond the field cut back to the field): it is read before it is cleared.
    void assign(std::string_view text) noexcept {
        const std::size_t n = text.size() < kMaxLength ? text.size() : kMaxLength;
        std::array<std::uint8_t, Width> bytes{};
        bytes[0] = static_cast<std::uint8_t>(n);
        for (std::size_t i = 0; i < n; ++i) bytes[1 + i] = static_cast<std::uint8_t>(text[i]);
        Bytes = bytes;
    }

    bool operator==(const TShortText&) const = default;
};

using TNameText = TShortText<kMaxNameLength + 1>;                // 61 bytes
using TDescriptionText = TShortText<kMaxDescriptionLength + 1>;  // 101 bytes
using TLiteralText = TShortText<kMaxLiteralLength + 1>;          // 101 bytes

// ---- File headers --------------------------------------------------------------------------

// Bytes 0 - 32 of all three headers.
struct TFileHeaderCommon {
    std::uint32_t ChangeCount = 0;            // 0: +1 at every write, wrapping
    std::array<std::uint8_t, 4> Reserved4{};  // 4
    std::uint8_t Version = 0;                 // 8: format version
    TMD5Digest Signature{};                   // 9: digest of the engine signature
    std::int32_t FreeHead = 0;                // 25: head of the free chain, 0 = empty
    std::int32_t NextUnit = 0;                // 29: units in the file + 1

    bool operator==(const TFileHeaderCommon&) const = default;
};

// The change counter of a header image, without unpacking the rest (any of the three files).
std::uint32_t StoredChangeCount(std::span<const std::uint8_t, kFileHeaderSize> image) noexcept;

struct TDataHeader : TFileHeaderCommon {
    std::int32_t LastRecordId = 0;             // 33
    std::int32_t LastAutoIncValue = 0;         // 37
    std::int32_t RecordCount = 0;              // 41: live records
    std::uint16_t RecordLength = 0;            // 45: L
    std::uint16_t FieldCount = 0;              // 47: F
    std::uint16_t BlobFieldCount = 0;          // 49
    std::uint32_t BlobBlockSize = 0;           // 51: B
    std::int32_t LastBlobId = 0;               // 55
    std::uint32_t IndexPageSize = 0;           // 59: P
    double LastUpdate = 0.0;                   // 63: stored form, see EncodeHeaderTime
    TDescriptionText Description;              // 71
    std::uint8_t Encrypted = 0;                // 172
    TMD5Digest PasswordCheck{};                // 173
    std::uint32_t LocaleId = 0;                // 189
    std::uint16_t UserMajorVersion = 0;        // 193
    std::uint16_t UserMinorVersion = 0;        // 195
    std::uint8_t HeaderChanged = 0;            // 197: the holder's mark, no meaning in a file
    std::array<std::uint8_t, 314> Reserved{};  // 198

    void Pack(std::span<std::uint8_t, kFileHeaderSize> out) const noexcept;
    std::array<std::uint8_t, kFileHeaderSize> Packed() const noexcept;
    static TDataHeader Unpack(std::span<const std::uint8_t, kFileHeaderSize> in) noexcept;

    bool operator==(const TDataHeader&) const = default;
};

struct TIndexHeader : TFileHeaderCommon {
    std::uint8_t SecondaryCount = 0;                         // 33
    std::array<std::uint32_t, kIndexSlotCount> RootPages{};  // 34 + 4 s
    std::array<std::uint32_t, kIndexSlotCount> DataRoots{};  // 162 + 4 s
    std::uint8_t HeaderChanged = 0;                          // 290
    std::array<std::uint8_t, 221> Reserved{};                // 291

    void Pack(std::span<std::uint8_t, kFileHeaderSize> out) const noexcept;
    std::array<std::uint8_t, kFileHeaderSize> Packed() const noexcept;
    static TIndexHeader Unpack(std::span<const std::uint8_t, kFileHeaderSize> in) noexcept;

    bool operator==(const TIndexHeader&) const = default;
};

struct TBlobHeader : TFileHeaderCommon {
    std::uint8_t HeaderChanged = 0;            // 33
    std::array<std::uint8_t, 478> Reserved{};  // 34

    void Pack(std::span<std::uint8_t, kFileHeaderSize> out) const noexcept;
    std::array<std::uint8_t, kFileHeaderSize> Packed() const noexcept;
    static TBlobHeader Unpack(std::span<const std::uint8_t, kFileHeaderSize> in) noexcept;

    bool operator==(const TBlobHeader&) const = default;
};

// The header of a newly created file: everything 0 except format 6, the signature digest and
// next unit 1.
TDataHeader NewDataHeader(const TMD5Digest& signature) noexcept;
TIndexHeader NewIndexHeader(const TMD5Digest& signature) noexcept;
TBlobHeader NewBlobHeader(const TMD5Digest& signature) noexcept;

// The last-update time: stored = local date-time - 693,594.0; read back by adding it again.
inline double EncodeHeaderTime(platform::TDateTime time) noexcept {
    return time - kHeaderTimeBias;
}
inline platform::TDateTime DecodeHeaderTime(double stored) noexcept {
    return stored + kHeaderTimeBias;
}

// ---- Field descriptor ----------------------------------------------------------------------

// 768 bytes; one per field in the data file, and the form in which fields travel between the
// engine, the cursor, the SQL engine and the components.
struct TFieldDescriptor {
    std::int16_t Number = 0;                         // 0: 1 - F; -1 RecordID, -2 RecordHash
    TNameText Name;                                  // 2
    TDescriptionText Description;                    // 63
    TFieldDataType DataType = TFieldDataType::None;  // 164
    TFieldSubType SubType = TFieldSubType::None;     // 165
    std::uint16_t Size = 0;                          // 166: declared size
    std::uint8_t Decimals = 0;                       // 168
    std::uint16_t PhysicalSize = 0;                  // 169
    std::uint8_t PhysicalDecimals = 0;               // 171
    std::uint16_t Offset = 0;                        // 172: the field's presence byte in the record
    std::uint8_t Required = 0;                       // 174
    std::uint8_t CharCase = 0;                       // 175: 0 as entered, 1 lower, 2 upper
    TLiteralText MinValue;                           // 176
    TLiteralText MaxValue;                           // 277
    TLiteralText DefaultValue;                       // 378
    std::uint8_t CompressionLevel = 0;               // 479: BLOB fields, 0 - 9
    std::uint8_t Computed = 0;                       // 480: 1 = no slot in the record
    // 481: the in-memory extension of cursors and the SQL engine; a file holds whatever its
    // creator passed, and readers give it no meaning.
    std::array<std::uint8_t, 287> Extension{};

    bool IsStored() const noexcept { return Computed == 0; }

    void Pack(std::span<std::uint8_t, kDescriptorSize> out) const noexcept;
    std::array<std::uint8_t, kDescriptorSize> Packed() const noexcept;
    static TFieldDescriptor Unpack(std::span<const std::uint8_t, kDescriptorSize> in) noexcept;

    bool operator==(const TFieldDescriptor&) const = default;
};

// The hidden descriptors every table has and no file stores: RecordID (-1, Integer, physical
// size 4 at offset 5) and RecordHash (-2, Bytes of subtype 100, 16 bytes at offset 9).
TFieldDescriptor MakeRecordIdDescriptor() noexcept;
TFieldDescriptor MakeRecordHashDescriptor() noexcept;

// The descriptor area of a data file: F descriptors packed one after the other.
std::vector<std::uint8_t> PackFieldDescriptors(std::span<const TFieldDescriptor> fields);
// Unpacks fieldCount descriptors from the start of area; KESTRA_HEADERCORRUPT (and nothing
// unpacked) when the area is shorter than 768 x fieldCount bytes.
TEngineErrorCode UnpackFieldDescriptors(std::span<const std::uint8_t> area,
                                        std::uint16_t fieldCount,
                                        std::vector<TFieldDescriptor>& fields);

// ---- Record --------------------------------------------------------------------------------

inline constexpr std::uint8_t kRecordLive = 0;
inline constexpr std::uint8_t kRecordDeleted = 1;

// The first 25 bytes of every record slot and record buffer.
struct TRecordHeader {
    std::uint8_t Status = kRecordLive;  // 0: 0 live, 1 deleted
    std::int32_t SlotOrNextFree = 0;    // 1: live: own slot number; deleted: next free slot
    std::int32_t RecordId = 0;          // 5
    TMD5Digest RecordHash{};            // 9

    void Pack(std::span<std::uint8_t, kRecordHeaderSize> out) const noexcept;
    static TRecordHeader Unpack(std::span<const std::uint8_t, kRecordHeaderSize> in) noexcept;

    bool operator==(const TRecordHeader&) const = default;
};

// The record layout: stored fields in order, each at the running offset from 25, which grows by
// the physical size + 1; the result is the running offset rounded up to a multiple of 8. The
// caller compares it with kMaxRecordLength (KESTRA_RECTOOBIG).
std::uint32_t ComputeRecordLength(std::span<const TFieldDescriptor> fields) noexcept;
// The same, writing each stored field's offset. An offset beyond 65,535 is not written (the
// length returned is then above kMaxRecordLength in any case).
std::uint32_t AssignRecordOffsets(std::span<TFieldDescriptor> fields) noexcept;
// The number of BLOB descriptors among the stored fields.
std::uint16_t CountBlobFields(std::span<const TFieldDescriptor> fields) noexcept;

// ---- Index descriptor ----------------------------------------------------------------------

// Key compression of the leaf entries of an index (descriptor byte 129).
enum TIndexCompression : std::uint8_t {
    icNone = 0,
    icDuplicateByte = 1,
    icTrailingByte = 2,
    icFull = 3,
};

struct TIndexDescriptor {
    TNameText Name;                             // 0: empty for the primary index
    std::uint16_t KeyLength = 0;                // 61: K
    std::array<std::uint8_t, 63> Reserved63{};  // 63
    std::uint8_t Descending = 0;                // 126
    std::uint8_t CaseInsensitive = 0;           // 127
    std::uint8_t Unique = 0;                    // 128: 0 = keys end with the RecordID
    TIndexCompression Compression = icNone;     // 129
    std::uint8_t FieldCount = 0;                // 130
    std::array<std::uint8_t, kMaxIndexFields> FieldDescending{};  // 131: field i at 130 + i
    std::array<std::int16_t, kMaxIndexFields> FieldNumbers{};     // 259: field i at 257 + 2 i
    std::uint8_t NoSubtreeCount = 0;                              // 515
    std::uint8_t RestructureMark = 0;                             // 516
    std::uint8_t RepairMark = 0;                                  // 517
    std::array<std::uint8_t, 250> Reserved{};                     // 518

    bool IsUnique() const noexcept { return Unique != 0; }

    void Pack(std::span<std::uint8_t, kDescriptorSize> out) const noexcept;
    std::array<std::uint8_t, kDescriptorSize> Packed() const noexcept;
    static TIndexDescriptor Unpack(std::span<const std::uint8_t, kDescriptorSize> in) noexcept;

    bool operator==(const TIndexDescriptor&) const = default;
};

// The primary index used when no primary key is defined: empty name, K = 5, unique, one key
// field -1 (RecordID), every other byte 0.
TIndexDescriptor MakeDefaultPrimaryIndex() noexcept;
// Slot 31 of a new index file: "Sys Text", K = 68, not unique, icFull, no subtree counts, no
// fields.
TIndexDescriptor MakeTextIndexDescriptor() noexcept;

// The 24,576-byte descriptor area of an index file and back.
std::vector<std::uint8_t> PackIndexDescriptors(
    const std::array<TIndexDescriptor, kIndexSlotCount>& slots);
// KESTRA_HEADERCORRUPT when the area is shorter than 24,576 bytes.
TEngineErrorCode UnpackIndexDescriptors(std::span<const std::uint8_t> area,
                                        std::array<TIndexDescriptor, kIndexSlotCount>& slots);

// ---- Index pages ---------------------------------------------------------------------------

inline constexpr std::uint8_t kPageRootBranch = 0;
inline constexpr std::uint8_t kPageBranch = 1;
inline constexpr std::uint8_t kPageLeaf = 2;
inline constexpr std::uint8_t kPageRootLeaf = 3;
inline constexpr std::uint8_t kPageRawData = 4;

inline bool IsBranchPage(std::uint8_t type) noexcept {
    return type == kPageRootBranch || type == kPageBranch;
}
inline bool IsLeafPage(std::uint8_t type) noexcept {
    return type == kPageLeaf || type == kPageRootLeaf;
}

struct TPageHeader {
    std::uint8_t PageType = 0;     // 0
    std::uint16_t EntryCount = 0;  // 1
    std::uint32_t PrevPage = 0;    // 3
    std::uint32_t NextPage = 0;    // 7: also the free chain
    std::uint16_t StoredSize = 0;  // 11: compressed leaf pages only

    void Pack(std::span<std::uint8_t, kPageHeaderSize> out) const noexcept;
    static TPageHeader Unpack(std::span<const std::uint8_t, kPageHeaderSize> in) noexcept;

    bool operator==(const TPageHeader&) const = default;
};

// What decoding a page needs to know of its index.
struct TPageFormat {
    std::uint32_t PageSize = 0;   // P
    std::uint16_t KeyLength = 0;  // K
    bool Unique = false;
    bool NoSubtreeCount = false;
    TIndexCompression Compression = icNone;

    static TPageFormat Of(const TIndexDescriptor& index, std::uint32_t pageSize) noexcept;
    // True when leaf entries are written compressed.
    bool Compressed() const noexcept { return Compression != icNone; }
};

// A decoded entry (K + 10 bytes): the key, then the reference (child page or record slot), the
// subtree key count and the counts d and t, numbers little-endian.
struct TDecodedEntry {
    static std::size_t Size(std::uint16_t keyLength) noexcept {
        return keyLength + kDecodedEntryExtra;
    }
    static std::uint32_t Reference(const std::uint8_t* entry, std::uint16_t k) noexcept {
        return LoadU32LE(entry + k);
    }
    static void SetReference(std::uint8_t* entry, std::uint16_t k, std::uint32_t v) noexcept {
        StoreU32LE(entry + k, v);
    }
    static std::uint32_t SubtreeCount(const std::uint8_t* entry, std::uint16_t k) noexcept {
        return LoadU32LE(entry + k + 4);
    }
    static void SetSubtreeCount(std::uint8_t* entry, std::uint16_t k, std::uint32_t v) noexcept {
        StoreU32LE(entry + k + 4, v);
    }
    static std::uint8_t Duplicates(const std::uint8_t* entry, std::uint16_t k) noexcept {
        return entry[k + 8];
    }
    static std::uint8_t Trailing(const std::uint8_t* entry, std::uint16_t k) noexcept {
        return entry[k + 9];
    }
    static void SetCounts(std::uint8_t* entry, std::uint16_t k, std::uint8_t d,
                          std::uint8_t t) noexcept {
        entry[k + 8] = d;
        entry[k + 9] = t;
    }
};

// The most entries a page holds uncompressed: (P - 13) div (K + 8) on branch pages that keep
// subtree counts, (P - 13) div (K + 4) on every other page.
std::uint32_t MaxPageEntries(const TPageFormat& format, std::uint8_t pageType) noexcept;

// The counts of a leaf entry: d = leading bytes shared with the previous decoded key (0 for the
// first entry, at most 254), t = 0x00 bytes that end the key after the d shared ones (before
// the RecordID on a non-unique index, and 0 there when fewer than 5 bytes remain), at most 254.
// icDuplicateByte uses only d, icTrailingByte only t, icFull both; icNone neither.
struct TEntryCounts {
    std::uint8_t Duplicates = 0;
    std::uint8_t Trailing = 0;
};
TEntryCounts ComputeEntryCounts(const TPageFormat& format, const std::uint8_t* previousKey,
                                const std::uint8_t* key) noexcept;
// Bytes a leaf entry takes on the page: K + 4, K - d + 5, K - t + 5 or K - d - t + 6.
std::uint32_t LeafEntrySize(const TPageFormat& format, TEntryCounts counts) noexcept;
// The stored size of a compressed leaf page from the counts kept in its decoded entries.
std::uint32_t CalcStoredSize(const TPageFormat& format, std::span<const std::uint8_t> entries,
                             std::uint16_t entryCount) noexcept;

// Decodes a page image of P bytes into its header and its entries (entry count x (K + 10)
// bytes; a raw data page gives its P - 13 payload bytes). KESTRA_INDEXCORRUPT, with header and
// entries left empty, when the format is unusable (K above 4,110, or below 1, or below 5 on a
// non-unique index), the image is shorter than P, the page type is unknown, the entry
// count does not fit the page, a count byte d or t does not fit the key, an entry runs past
// the page, or a compressed leaf page's stored size is not what its entries take.
TEngineErrorCode ExpandPageEntries(std::span<const std::uint8_t> page, const TPageFormat& format,
                                   TPageHeader& header, std::vector<std::uint8_t>& entries);
// A page whose entries are stored at one width (a branch page, or a leaf page of an index
// without compression): its header and the bytes its entries take decoded. False for a raw
// data page, a compressed leaf page, or a page ExpandPageEntries refuses (which then says why).
bool FixedWidthEntriesSize(std::span<const std::uint8_t> page, const TPageFormat& format,
                           TPageHeader& header, std::size_t& size) noexcept;
// Decodes the entries of such a page (header as FixedWidthEntriesSize gave it) into out, which
// holds the size it gave: every byte is written, as ExpandPageEntries writes it.
void DecodeFixedWidthEntries(std::span<const std::uint8_t> page, const TPageFormat& format,
                             const TPageHeader& header, std::uint8_t* out) noexcept;
// Encodes the header and the decoded entries into a page image of P bytes (the counts d and t
// are taken from the entries, d as 0 for the first; the stored size written is what the
// entries take; the rest of the page is zeroed). KESTRA_INDEXCORRUPT, with the image untouched,
// when the image or the entries are too short, a count does not fit the key, or the entries do
// not fit the page.
TEngineErrorCode CompressPageEntries(const TPageHeader& header,
                                     std::span<const std::uint8_t> entries,
                                     const TPageFormat& format, std::span<std::uint8_t> page);

// ---- BLOB blocks ---------------------------------------------------------------------------

struct TBlockHeader {
    std::uint32_t PrevBlock = 0;  // 0: 0 = first block of the chain
    std::uint32_t NextBlock = 0;  // 4: 0 = last block; also the free chain
    std::uint16_t UsedBytes = 0;  // 8
    std::int32_t BlobId = 0;      // 10
    std::uint32_t TotalSize = 0;  // 14: first block only

    void Pack(std::span<std::uint8_t, kBlockHeaderSize> out) const noexcept;
    static TBlockHeader Unpack(std::span<const std::uint8_t, kBlockHeaderSize> in) noexcept;

    bool operator==(const TBlockHeader&) const = default;
};

// Blocks a value of n stored bytes takes: ceil(n / (B - 18)).
std::uint64_t BlobBlockCount(std::uint64_t storedBytes, std::uint32_t blockSize) noexcept;

// ---- Unit positions ------------------------------------------------------------------------

enum class TTableFileKind : std::uint8_t { Data, Index, Blob };

// Where the units of a file start and how long one is.
std::uint64_t DataSlotAreaStart(std::uint16_t fieldCount) noexcept;  // 512 + 768 F
std::uint64_t DataSlotOffset(std::uint16_t fieldCount, std::uint32_t recordLength,
                             std::uint32_t slot) noexcept;
std::uint64_t IndexPageOffset(std::uint32_t pageSize, std::uint32_t page) noexcept;
std::uint64_t BlobBlockOffset(std::uint32_t blockSize, std::uint32_t block) noexcept;
// The size of a consistent file whose next unit number is nextUnit: the unit area start plus
// (nextUnit - 1) units (nextUnit below 1 counts as 1).
std::uint64_t ConsistentFileSize(std::uint64_t unitAreaStart, std::uint32_t unitSize,
                                 std::int32_t nextUnit) noexcept;

// ---- Encryption ----------------------------------------------------------------------------

// The bytes the table cipher covers in one file of an encrypted table. Each fixed area and each
// whole unit from UnitAreaStart is enciphered as one buffer (the cipher restarts for each;
// a tail of fewer than 8 bytes stays plain). The data header is never enciphered.
struct TCipherArea {
    std::uint64_t Offset = 0;
    std::uint64_t Length = 0;
};
struct TCipherLayout {
    std::array<TCipherArea, 2> FixedAreas{};
    std::size_t FixedAreaCount = 0;
    std::uint64_t UnitAreaStart = 0;
    std::uint32_t UnitSize = 0;
};
// data: the descriptor area (768 F) and every record slot (L); index: the header (512), the
// descriptor area (24,576) and every page (P); BLOB: the header (512) and every block (B).
// unitSize is L, P or B.
TCipherLayout CipherLayoutOf(TTableFileKind kind, std::uint16_t fieldCount,
                             std::uint32_t unitSize) noexcept;

// Runs cipherBuffer(bytes, length) over every enciphered buffer of a whole file image: the
// fixed areas and the whole units that lie inside the image (a partial unit at the end is left
// alone).
template <class CipherBuffer>
void CipherFileImage(std::span<std::uint8_t> image, const TCipherLayout& layout,
                     CipherBuffer&& cipherBuffer) {
    for (std::size_t i = 0; i < layout.FixedAreaCount; ++i) {
        const TCipherArea& area = layout.FixedAreas[i];
        if (area.Offset <= image.size() && area.Length <= image.size() - area.Offset) {
            cipherBuffer(image.data() + area.Offset, static_cast<std::size_t>(area.Length));
        }
    }
    if (layout.UnitSize == 0) return;
    for (std::uint64_t at = layout.UnitAreaStart;
         at <= image.size() && layout.UnitSize <= image.size() - at; at += layout.UnitSize) {
        cipherBuffer(image.data() + at, static_cast<std::size_t>(layout.UnitSize));
    }
}

// ---- Acceptance and geometry checks (every open) -------------------------------------------

// Format 6 with the digest of the current signature or of the default one: 0. Another format
// below 7: KESTRA_OLDVERSION; any other format, or a foreign digest: KESTRA_BADSIGNATURE.
TEngineErrorCode CheckHeaderAcceptance(const TFileHeaderCommon& header,
                                       const TMD5Digest& currentSignature) noexcept;

// The data header: acceptance, then KESTRA_HEADERCORRUPT for a field count outside 1 - 1024,
// a record length that is not a multiple of 8 within 32 - 65,528, a page size outside
// 1,024 - 16,384, a block size outside 64 - 65,536, or a description longer than 100.
TEngineErrorCode CheckDataHeader(const TDataHeader& header,
                                 const TMD5Digest& currentSignature) noexcept;
// The field descriptors of an accepted data header: KESTRA_HEADERCORRUPT when their number is
// not F, a short string is longer than its field, or a stored field's slot (presence byte and
// the larger of its stored and its computed physical size) does not lie between the record
// header and L.
TEngineErrorCode CheckFieldDescriptors(const TDataHeader& header,
                                       std::span<const TFieldDescriptor> fields) noexcept;
// The index header: acceptance, then KESTRA_HEADERCORRUPT for more than 30 secondary indexes.
TEngineErrorCode CheckIndexHeader(const TIndexHeader& header,
                                  const TMD5Digest& currentSignature) noexcept;
// The index descriptors in use (slots 0 to the secondary count, and 31) for page size P:
// KESTRA_HEADERCORRUPT for a name longer than 60, more than 128 key fields, an unknown
// compression, or a key length whose key fields (K, less 4 for a non-unique index) are not
// 1 - min(4,106, (P - 13) div 3).
TEngineErrorCode CheckIndexDescriptors(const TIndexHeader& header,
                                       const std::array<TIndexDescriptor, kIndexSlotCount>& slots,
                                       std::uint32_t pageSize) noexcept;
// What the engine's memory relies on in index descriptors read from a file, tested on every
// read of the descriptor area (open included): KESTRA_HEADERCORRUPT for more than 30 secondary
// indexes, or a slot in use (0 to the secondary count, and 31) with more than 128 key fields or
// a stored key length above kMaxKeyLength. Nothing else is refused here: the cleared (all-zero)
// descriptors of a recreated index file pass, and every other defect is left to the header
// verification and repair.
TEngineErrorCode CheckIndexDescriptorBounds(
    const TIndexHeader& header,
    const std::array<TIndexDescriptor, kIndexSlotCount>& slots) noexcept;
// The test CheckIndexDescriptorBounds makes of one slot in use: at most 128 key fields and a
// stored key length of at most kMaxKeyLength.
bool IndexDescriptorInBounds(const TIndexDescriptor& index) noexcept;
// The BLOB header: acceptance.
TEngineErrorCode CheckBlobHeader(const TBlobHeader& header,
                                 const TMD5Digest& currentSignature) noexcept;
// A block header for block size B: KESTRA_MEMOCORRUPT when it uses more than B - 18 bytes.
TEngineErrorCode CheckBlockHeader(const TBlockHeader& block, std::uint32_t blockSize) noexcept;

// The key fields length that an index may have on pages of P bytes: min(4,106, (P - 13) div 3).
std::uint32_t MaxKeyFieldsLengthForPage(std::uint32_t pageSize) noexcept;

// Raises a non-zero code through the current engine with the names given; 0 returns.
void RaiseIfFailed(TEngineErrorCode code, std::string_view table, std::string_view database);

// ---- File names ----------------------------------------------------------------------------

enum class TTableFileRole : std::uint8_t { Table, Temporary, Backup, Upgrade };

// The name of one of a table's files: the table name with the extension of the engine settings
// for that kind and role. A name that already ends in the data extension (of the role, or the
// table data extension for backups and upgrades) has it replaced.
std::string TableFileName(const TDataEngine& engine, std::string_view tableName,
                          TTableFileKind kind, TTableFileRole role);

}  // namespace engine::storage
