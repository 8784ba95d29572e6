// The in-memory central directory of an open archive.
//
// TDirItem is one item: its first part (TDirHeader) is the 46-byte central directory file header
// exactly as the archive stores it; the rest are working fields. TQXDirArray is the growable
// array of items with a case-insensitive name index (entry i is item i's stored name in lower
// case; the index always holds exactly Count entries, in item order). TQXDirManager owns the
// directory, the backup copy that a batch starts from, and the end records, and writes the
// central directory and reads an existing one.
//
// Items are values: Get returns a copy, Put stores a copy; no two items share extra-field data.
// Index errors raise EQXException without a component (native errors 1 to 4, 58, 59).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/LittleEndian.h"
#include "zip/QXSupport.h"
#include "zip/StreamTransfers.h"

namespace zipwriter {

class TQXBaseArchiver;
}  // namespace zipwriter
namespace platform {
class TStream;
}  // namespace platform
namespace zipwriter {

enum class TQXProcessOperation : std::uint8_t {
    poAdd,
    poMove,
    poDelete,
    poUpdate,
    poExtract,
    poTest,
    poRename,
    poChangeAttr,
    poChangeComment,
    poMakeSFX,
    poMerge
};

// Record signatures and sizes of the zip format.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodeNameExtraId = 0x554E;
inline constexpr std::uint32_t kUnicodeNameSignature = 0x5843554E;
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kMax16 = 0xFFFF;
// Version fields: 2.0 with DOS names, 2.0 made on NTFS (0x0B14) for ANSI names, 4.5 for Zip64.
inline constexpr std::uint16_t kVersionOem = 20;
inline constexpr std::uint16_t kVersionAnsi = 0x0B14;
inline constexpr std::uint16_t kVersionZip64 = 45;
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagFolder = 0x0002;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

// Field offsets of the records as stored (every field little-endian).
//
// Local file header, kLocalHeaderSize bytes, then the name and the extra field:
//   signature(4) version needed(2) flags(2) method(2) time(2) date(2) CRC(4)
//   compressed size(4) uncompressed size(4) name length(2) extra length(2)
inline constexpr std::size_t kOffLocalSignature = 0;
inline constexpr std::size_t kOffLocalVersion = 4;
inline constexpr std::size_t kOffLocalFlags = 6;
inline constexpr std::size_t kOffLocalMethod = 8;
inline constexpr std::size_t kOffLocalTime = 10;
inline constexpr std::size_t kOffLocalDate = 12;
inline constexpr std::size_t kOffLocalCrc = 14;
inline constexpr std::size_t kOffLocalCompressed = 18;
inline constexpr std::size_t kOffLocalUncompressed = 22;
inline constexpr std::size_t kOffLocalNameLength = 26;
inline constexpr std::size_t kOffLocalExtraLength = 28;
// Central directory header, kCentralHeaderSize bytes, then the name, extra field and comment:
//   signature(4) made by(2) needed(2) flags(2) method(2) time(2) date(2) CRC(4) compressed(4)
//   uncompressed(4) name length(2) extra length(2) comment length(2) start disk(2)
//   internal attributes(2) external attributes(4) local header offset(4)
inline constexpr std::size_t kOffCentralSignature = 0;
inline constexpr std::size_t kOffCentralMadeBy = 4;
inline constexpr std::size_t kOffCentralNeeded = 6;
inline constexpr std::size_t kOffCentralFlags = 8;
inline constexpr std::size_t kOffCentralMethod = 10;
inline constexpr std::size_t kOffCentralTime = 12;
inline constexpr std::size_t kOffCentralDate = 14;
inline constexpr std::size_t kOffCentralCrc = 16;
inline constexpr std::size_t kOffCentralCompressed = 20;
inline constexpr std::size_t kOffCentralUncompressed = 24;
inline constexpr std::size_t kOffCentralNameLength = 28;
inline constexpr std::size_t kOffCentralExtraLength = 30;
inline constexpr std::size_t kOffCentralCommentLength = 32;
inline constexpr std::size_t kOffCentralStartDisk = 34;
inline constexpr std::size_t kOffCentralInternal = 36;
inline constexpr std::size_t kOffCentralExternal = 38;
inline constexpr std::size_t kOffCentralLocalOffset = 42;
// End of central directory record, kEndRecordSize bytes, then the comment:
//   signature(4) disk(2) directory's first disk(2) entries on this disk(2) entries(2)
//   directory size(4) directory offset(4) comment length(2)
inline constexpr std::size_t kOffEndSignature = 0;
inline constexpr std::size_t kOffEndDisk = 4;
inline constexpr std::size_t kOffEndStartDisk = 6;
inline constexpr std::size_t kOffEndEntriesOnDisk = 8;
inline constexpr std::size_t kOffEndTotalEntries = 10;
inline constexpr std::size_t kOffEndDirectorySize = 12;
inline constexpr std::size_t kOffEndDirectoryOffset = 16;
inline constexpr std::size_t kOffEndCommentLength = 20;
// Zip64 end of central directory record, kZip64EndRecordSize bytes:
//   signature(4) size of the rest(8) made by(2) needed(2) disk(4) directory's first disk(4)
//   entries on this disk(8) entries(8) directory size(8) directory offset(8)
inline constexpr std::size_t kOffZip64EndSignature = 0;
inline constexpr std::size_t kOffZip64EndRecordSize = 4;
inline constexpr std::size_t kOffZip64EndMadeBy = 12;
inline constexpr std::size_t kOffZip64EndNeeded = 14;
inline constexpr std::size_t kOffZip64EndDisk = 16;
inline constexpr std::size_t kOffZip64EndStartDisk = 20;
inline constexpr std::size_t kOffZip64EndEntriesOnDisk = 24;
inline constexpr std::size_t kOffZip64EndTotalEntries = 32;
inline constexpr std::size_t kOffZip64EndDirectorySize = 40;
inline constexpr std::size_t kOffZip64EndDirectoryOffset = 48;
// The size the Zip64 end record states of itself: all of it after the size field.
inline constexpr std::uint64_t kZip64EndRecordRest = kZip64EndRecordSize - 12;
// Zip64 end of central directory locator, kZip64LocatorSize bytes:
//   signature(4) disk of the Zip64 end record(4) its offset(8) number of disks(4)
inline constexpr std::size_t kOffLocatorSignature = 0;
inline constexpr std::size_t kOffLocatorDisk = 4;
inline constexpr std::size_t kOffLocatorEndOffset = 8;
inline constexpr std::size_t kOffLocatorTotalDisks = 16;
// Data descriptor after an item's data: signature(4) CRC(4), then the compressed and the
// uncompressed size, 4 bytes each or 8 bytes each after a Zip64 field.
inline constexpr std::size_t kOffDescriptorCrc = 4;
inline constexpr std::size_t kOffDescriptorCompressed = 8;
inline constexpr std::size_t kOffDescriptorUncompressed = 12;
inline constexpr std::size_t kOffDescriptorUncompressed64 = 16;
// One extra field: header id(2) data size(2), then the data.
inline constexpr std::size_t kOffExtraId = 0;
inline constexpr std::size_t kOffExtraSize = 2;
inline constexpr std::size_t kExtraHeaderSize = 4;
// The data of a Unicode name field: signature(4) count of UTF-16 units(4), then the units.
inline constexpr std::size_t kOffUnicodeSignature = 0;
inline constexpr std::size_t kOffUnicodeUnits = 4;
inline constexpr std::size_t kUnicodeNameHead = 8;

// The central directory file header of one item (46 bytes as stored).
struct TDirHeader {
    std::uint32_t Signature = 0;
    std::uint16_t VersionMadeBy = 0;
    std::uint16_t VersionNeeded = 0;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint16_t Time = 0;
    std::uint16_t Date = 0;
    std::uint32_t CRC32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::uint16_t NameLength = 0;
    std::uint16_t ExtraLength = 0;
    std::uint16_t CommentLength = 0;
    std::uint16_t DiskNumberStart = 0;
    std::uint16_t InternalAttributes = 0;
    std::uint32_t ExternalAttributes = 0;
    std::uint32_t LocalHeaderOffset = 0;

    void Store(std::uint8_t* out) const;  // 46 bytes
    void Load(const std::uint8_t* in);    // 46 bytes
};

struct TQXExtraField {
    std::uint16_t HeaderID = 0;
    std::vector<std::uint8_t> Data;
};

struct TDirItem {
    TDirHeader Header;
    std::string StoredName;  // UTF-8, "/" between folders, trailing "/" for folders
    // The name bytes exactly as an existing archive stores them (its central entry, or its local
    // header when the directory was rebuilt), for an item read from it. While HasRawName is set
    // the central entry is written with these bytes and the flags as read, so that it matches
    // the item's local header, which is copied unchanged; writing the item anew clears them.
    std::string RawName;
    bool HasRawName = false;
    std::string Comment;                     // bytes
    std::vector<TQXExtraField> ExtraFields;  // besides the Zip64 field
    std::uint8_t EncryptionStrength = 0;
    bool Zip64 = false;
    std::uint64_t UncompressedSize64 = 0;
    std::uint64_t CompressedSize64 = 0;
    std::uint64_t LocalHeaderOffset64 = 0;
    std::uint32_t DiskNumber = 0;
    bool Pending = false;
    std::string Password;
    std::string SourcePath;  // full path of the source file
    std::uint16_t ActualMethod = 0;
    std::uint8_t CompressionMode = 0;
    TQXProcessOperation Operation = TQXProcessOperation::poAdd;
    // An item added from a stream rather than a file (nothing in this system adds one yet): the
    // stream, whether the item owns it (and frees it when it is done), and where its data starts.
    std::shared_ptr<platform::TStream> SourceStream;
    bool StreamOwned = false;
    std::uint32_t StreamPosition = 0;

    bool IsFolder() const { return (Header.ExternalAttributes & faDirectory) != 0; }
    std::uint64_t UncompressedSize() const {
        return Header.UncompressedSize == kMax32 ? UncompressedSize64 : Header.UncompressedSize;
    }
    std::uint64_t CompressedSize() const {
        return Header.CompressedSize == kMax32 ? CompressedSize64 : Header.CompressedSize;
    }
    std::uint64_t LocalOffset() const {
        return Header.LocalHeaderOffset == kMax32 ? LocalHeaderOffset64 : Header.LocalHeaderOffset;
    }
    // Records where the item's local header starts: in the Zip64 field when the offset does not
    // fit 32 bits or Zip64 is forced, else in the header itself.
    void SetLocalOffset(std::uint64_t position, bool forceZip64) {
        if (position >= kMax32 || forceZip64) {
            Zip64 = true;
            Header.LocalHeaderOffset = kMax32;
            LocalHeaderOffset64 = position;
        } else {
            Header.LocalHeaderOffset = static_cast<std::uint32_t>(position);
        }
    }
};

class TQXDirArray {
  public:
    static constexpr std::int32_t kInitialGrowthStep = 500;
    static constexpr std::int32_t kMaxGrowthStep = 10000;

    TQXDirArray() = default;
    TQXDirArray(const TQXDirArray&) = delete;
    TQXDirArray& operator=(const TQXDirArray&) = delete;

    void Clear();
    std::int32_t Count() const { return count_; }
    std::int32_t Capacity() const { return capacity_; }
    void SetCount(std::int32_t n);
    TDirItem Get(std::int32_t i) const;
    TDirItem& ItemAt(std::int32_t i);
    const TDirItem& ItemAt(std::int32_t i) const;
    void Put(std::int32_t i, const TDirItem& item);
    void Delete(std::int32_t i);
    // Index of the item whose stored name equals name ignoring case; -1 when none.
    std::int32_t FindName(std::string_view name);
    void SetName(std::int32_t i, std::string_view name);
    void Assign(const TQXDirArray& other);
    // The name index entry i (lower-cased stored name); for consistency checks.
    const std::string& IndexEntry(std::size_t i) const { return names_[i]; }
    std::size_t IndexCount() const { return names_.Count(); }

  private:
    std::int32_t count_ = 0;
    std::int32_t capacity_ = 0;
    std::int32_t growthStep_ = kInitialGrowthStep;
    std::vector<TDirItem> items_;
    TQXHashedStringList names_;
};

// The end-of-central-directory record (22 bytes as stored, the comment apart).
struct TEndRecord {
    std::uint32_t Signature = kEndRecordSignature;
    std::uint16_t DiskNumber = 0;
    std::uint16_t StartDisk = 0;
    std::uint16_t EntriesOnDisk = 0;
    std::uint16_t TotalEntries = 0;
    std::uint32_t DirectorySize = 0;
    std::uint32_t DirectoryOffset = 0;
    std::uint16_t CommentLength = 0;
};

// The Unicode name field's data: a signature, the count of UTF-16 code units and the units.
struct TUnicodeExtendedInfo {
    enum class ParseResult { Parsed, NotUnicode, Damaged };
    std::uint32_t Signature = 0;
    std::u16string Name;
    // NotUnicode for data without the signature; Damaged when the count runs past the data.
    static ParseResult Parse(const std::uint8_t* data, std::size_t size, TUnicodeExtendedInfo& out);
};

class TQXDirManager {
  public:
    // Largest window searched backwards for the end record (the record and a comment).
    static constexpr std::int64_t kEndRecordSearchWindow = 65600;

    TQXDirManager(platform::TStream* stream, TQXBaseArchiver* archiver, bool forNewArchive);
    TQXDirManager(const TQXDirManager&) = delete;
    TQXDirManager& operator=(const TQXDirManager&) = delete;

    void Reset();
    void WriteStub();
    // Writes the central directory and the end records of Directory (see the archive format).
    void WriteCentralDirectory(bool reposition, platform::TStream* stream = nullptr);
    // Finds the end record in the last 65,600 bytes: the last one whose directory begins where
    // it says, else the last one; position -1 when none.
    bool FindEndRecord(TEndRecord& record, std::int64_t& position);
    // Reads the central directory of an existing archive into Directory; without end records,
    // rebuilds it from the local headers. Every count, offset and length read is checked
    // against the file before use: a directory that lies fails with native error 48 (57 when
    // the compressed sizes exceed the file), a file without any item with 35.
    void LoadDirectory();
    // Rebuilds Directory from the local headers found from the start of the file (items with a
    // data descriptor take their sizes from it); native error 35 when no item is found, 44 for
    // a multi-volume archive.
    void RebuildFromLocalHeaders();

    TQXDirArray Directory;
    TQXDirArray Backup;
    bool CreateFlag = false;
    bool Aborted = false;
    TEndRecord EndRecord;
    // The Zip64 end record and its locator as last read or written (all zero when the archive
    // has none).
    std::array<std::uint8_t, kZip64EndRecordSize> Zip64EndRecord{};
    std::array<std::uint8_t, kZip64LocatorSize> Zip64Locator{};
    bool HasZip64 = false;
    std::int64_t StubSize = 0;
    std::string Comment;
    std::int64_t CentralDirOffset = 0;
    std::int64_t EndRecordPosition = -1;  // in the last volume
    std::uint32_t StartDisk = 0;          // the volume where the central directory starts
    std::uint32_t LastDisk = 0;           // the last volume's number (0: one volume)

    platform::TStream* Stream() const { return stream_; }
    void SetStream(platform::TStream* stream) { stream_ = stream; }

  private:
    // Reads the extra fields of an item (central entry or local header) into it.
    void ParseExtraFields(const std::uint8_t* extra, std::size_t length, TDirItem& item,
                          bool central);
    // The UTF-8 name of stored name bytes with the given flags.
    std::string DecodeName(std::string raw, std::uint16_t flags) const;
    // Position of the first signature at or after from with needAfter bytes from it in the
    // file; -1 when none.
    std::int64_t FindSignature(std::int64_t from, std::uint32_t signature, std::int64_t needAfter);
    // The item of the local header at at (its 30 bytes in lh); false when it does not read as
    // one that lies wholly in the file.
    bool ReadLocalItem(std::int64_t at, const std::uint8_t* lh, std::int64_t fileSize,
                       TDirItem& item);
    // Indexes every data descriptor signature of the file by the start of the data that its
    // compressed size points back to (32-bit and Zip64 forms), once per rebuild, so that finding
    // an item's descriptor never scans the rest of the file again.
    void IndexDescriptors();
    bool descriptorsIndexed_ = false;
    std::unordered_map<std::int64_t, std::int64_t> descriptors32_;
    std::unordered_map<std::int64_t, std::int64_t> descriptors64_;
    void WriteChecked(const void* data, std::size_t count);
    // Finds a self-extractor stub before the first item of a loaded directory and moves the
    // items' offsets when they were written relative to the end of the stub.
    void FindStub(std::int64_t dirStart);
    // Whether the central directory that a record of a one-volume archive found at recordAt
    // names begins there with a central header; true when the record leaves that to the Zip64
    // records or names no entries.
    bool DirectoryBeginsBefore(std::int64_t recordAt, const TEndRecord& record);
    // Whether every item, its offset moved by shift, has its local header and data before
    // dirStart.
    bool ItemsLieBefore(std::int64_t dirStart, std::uint64_t shift) const;

    TQXBaseArchiver* archiver_;
    platform::TStream* stream_;
    bool otherStream_ = false;
};

// The name bytes of an item as written: CP1252, turned into code page 850 when oemNames, or
// UTF-8 (utf8 set) when the name has no CP1252 form or, with oemNames, no code page 850 form.
StoredBytes NameAsWritten(std::string_view storedName, bool oemNames);

}  // namespace zipwriter
