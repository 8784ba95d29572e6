// The in-memory central directory, its writer and the reader of an existing one
// (see QXDirManager.h).
#include "zip/QXDirManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/core/Streams.h"
#include "zip/QXException.h"
#include "zip/Tolvarek.h"

namespace zipwriter {

namespace {

// Largest central directory read into memory when an existing archive is opened.
constexpr std::int64_t kMaxDirectoryBytes = std::int64_t{1} << 30;
// Window of the forward search for the first local header when a stub is detected.
constexpr std::size_t kStubSearchWindow = 10000;
// Window of the searches for local headers and data descriptors during a rebuild (consecutive
// windows overlap by the 4 bytes of a signature).
constexpr std::size_t kRebuildSearchWindow = 65536;
// Most data descriptor signatures that a rebuild indexes.
constexpr std::size_t kMaxIndexedDescriptors = std::size_t{1} << 20;
// Longest name that a rebuild takes a local header's name length for.
constexpr std::uint16_t kMaxRebuiltName = 260;
// Version needed from which an encrypted item's strength comes from its own records.
constexpr std::uint16_t kVersionStrongEncryption = 0x4114;
// The AES field: vendor version, vendor ID, strength and the actual compression method.
constexpr std::uint16_t kAesExtraId = 0x9901;
constexpr std::size_t kAesFieldSize = 7;

// Throws qxeArchiveDamaged with the archiver's name, or an empty name when there is no archiver.
// Being [[noreturn]], it can end a switch case without a break, as the Damaged case in
// ParseExtraFields does.
[[noreturn]] void RaiseDamaged(const TQXBaseArchiver* archiver) {
    throw EQXException(qxeArchiveDamaged, archiver ? archiver->Name() : std::string());
}

}  // namespace

// ---- TDirHeader ------------------------------------------------------------------------------

void TDirHeader::Store(std::uint8_t* out) const {
    // Writes every fixed field of a central header, little-endian, at its offset in out, which
    // must hold kCentralHeaderSize bytes. The three length fields are written as held, so
    // WriteCentralDirectory sets them from the actual name, extra and comment bytes before calling
    // this.
    platform::StoreU32LE(out + kOffCentralSignature, Signature);
    platform::StoreU16LE(out + kOffCentralMadeBy, VersionMadeBy);
    platform::StoreU16LE(out + kOffCentralNeeded, VersionNeeded);
    platform::StoreU16LE(out + kOffCentralFlags, Flags);
    platform::StoreU16LE(out + kOffCentralMethod, Method);
    platform::StoreU16LE(out + kOffCentralTime, Time);
    platform::StoreU16LE(out + kOffCentralDate, Date);
    platform::StoreU32LE(out + kOffCentralCrc, CRC32);
    platform::StoreU32LE(out + kOffCentralCompressed, CompressedSize);
    platform::StoreU32LE(out + kOffCentralUncompressed, UncompressedSize);
    platform::StoreU16LE(out + kOffCentralNameLength, NameLength);
    platform::StoreU16LE(out + kOffCentralExtraLength, ExtraLength);
    platform::StoreU16LE(out + kOffCentralCommentLength, CommentLength);
    platform::StoreU16LE(out + kOffCentralStartDisk, DiskNumberStart);
    platform::StoreU16LE(out + kOffCentralInternal, InternalAttributes);
    platform::StoreU32LE(out + kOffCentralExternal, ExternalAttributes);
    platform::StoreU32LE(out + kOffCentralLocalOffset, LocalHeaderOffset);
}

// Reads the fixed fields back from in without checking anything, not even the signature.
// LoadDirectory compares Signature with kCentralHeaderSignature after this call.
void TDirHeader::Load(const std::uint8_t* in) {
    Signature = platform::LoadU32LE(in + kOffCentralSignature);
    VersionMadeBy = platform::LoadU16LE(in + kOffCentralMadeBy);
    VersionNeeded = platform::LoadU16LE(in + kOffCentralNeeded);
    Flags = platform::LoadU16LE(in + kOffCentralFlags);
    Method = platform::LoadU16LE(in + kOffCentralMethod);
    Time = platform::LoadU16LE(in + kOffCentralTime);
    Date = platform::LoadU16LE(in + kOffCentralDate);
    CRC32 = platform::LoadU32LE(in + kOffCentralCrc);
    CompressedSize = platform::LoadU32LE(in + kOffCentralCompressed);
    UncompressedSize = platform::LoadU32LE(in + kOffCentralUncompressed);
    NameLength = platform::LoadU16LE(in + kOffCentralNameLength);
    ExtraLength = platform::LoadU16LE(in + kOffCentralExtraLength);
    CommentLength = platform::LoadU16LE(in + kOffCentralCommentLength);
    DiskNumberStart = platform::LoadU16LE(in + kOffCentralStartDisk);
    InternalAttributes = platform::LoadU16LE(in + kOffCentralInternal);
    ExternalAttributes = platform::LoadU32LE(in + kOffCentralExternal);
    LocalHeaderOffset = platform::LoadU32LE(in + kOffCentralLocalOffset);
}

// ---- TQXDirArray -----------------------------------------------------------------------------

void TQXDirArray::Clear() {
    // The lower-cased name index is cleared together with the items, because Put and Delete rely
    // on both being aligned index for index.
    items_.clear();
    count_ = 0;
    names_.Clear();
}

// A negative count throws. When growing past capacity_, the growth step doubles (at most
// kMaxGrowthStep) and capacity becomes the larger of capacity_ plus that step and n. New items are
// default-constructed and have no name in names_, so callers then fill them with Put in ascending
// order, as Assign, LoadDirectory and RebuildFromLocalHeaders do.
void TQXDirArray::SetCount(std::int32_t n) {
    if (n < 0) throw EQXException(qxeDirPutIndex);
    if (n > capacity_) {
        growthStep_ = std::min(growthStep_ * 2, kMaxGrowthStep);
        capacity_ = std::max(capacity_ + growthStep_, n);
        items_.reserve(static_cast<std::size_t>(capacity_));
    }
    // A count of zero swaps in an empty vector so the item storage is actually released, and
    // capacity_ starts again from 0.
    if (n == 0) {
        std::vector<TDirItem>().swap(items_);
        capacity_ = 0;
    }
    items_.resize(static_cast<std::size_t>(n));
    count_ = n;
}

// Returns a copy. ItemAt gives a reference instead, and each accessor throws its own error code
// for an index outside [0, count_).
TDirItem TQXDirArray::Get(std::int32_t i) const {
    if (i < 0 || i >= count_) throw EQXException(qxeDirGetIndex);
    return items_[static_cast<std::size_t>(i)];
}

TDirItem& TQXDirArray::ItemAt(std::int32_t i) {
    if (i < 0 || i >= count_) throw EQXException(qxeDirItemIndex);
    return items_[static_cast<std::size_t>(i)];
}

const TDirItem& TQXDirArray::ItemAt(std::int32_t i) const {
    if (i < 0 || i >= count_) throw EQXException(qxeDirItemIndex);
    return items_[static_cast<std::size_t>(i)];
}

// Keeps names_[i] as the lower-cased StoredName of item i. An index equal to names_.Count()
// appends, and anything further ahead throws qxeHashedListPut. So after SetCount, items must be
// put in order 0, 1, 2, and so on.
void TQXDirArray::Put(std::int32_t i, const TDirItem& item) {
    if (i < 0 || i >= count_) throw EQXException(qxeDirPutIndex);
    const std::string lower = WideLowerCase(item.StoredName);
    const auto index = static_cast<std::size_t>(i);
    if (index < names_.Count()) {
        names_.Put(index, lower);
    } else if (index == names_.Count()) {
        names_.Add(lower);
    } else {
        throw EQXException(qxeHashedListPut);
    }
    items_[index] = item;
}

void TQXDirArray::Delete(std::int32_t i) {
    if (i < 0 || i >= count_) throw EQXException(qxeDirDeleteIndex);
    const auto index = static_cast<std::size_t>(i);
    // The name is looked up rather than deleted at index i. An entry found elsewhere is the one
    // removed, and only when the name is absent is position i removed, if it exists.
    const int pos = names_.IndexOf(WideLowerCase(items_[index].StoredName));
    if (pos >= 0) {
        names_.Delete(static_cast<std::size_t>(pos));
    } else if (index < names_.Count()) {
        names_.Delete(index);
    }
    // Erasing shifts every later item down by one, so indices held by callers are stale after a
    // delete.
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    --count_;
}

std::int32_t TQXDirArray::FindName(std::string_view name) {
    // Matching ignores case because both sides pass through WideLowerCase. The result is a names_
    // position, which is also the item index while names_ is filled in order. A negative result
    // means not found.
    return names_.IndexOf(WideLowerCase(name));
}

// Three cases exist. If the current name is not indexed, the new name is appended. If it is
// indexed at a position other than i, the call throws qxeHashedListSetName. Otherwise the entry is
// replaced in place. The item's own name changes only when no throw occurred.
void TQXDirArray::SetName(std::int32_t i, std::string_view name) {
    TDirItem& item = ItemAt(i);
    const int pos = names_.IndexOf(WideLowerCase(item.StoredName));
    if (pos < 0) {
        names_.Add(WideLowerCase(name));
    } else if (pos != i) {
        throw EQXException(qxeHashedListSetName);
    } else {
        names_.Put(static_cast<std::size_t>(pos), WideLowerCase(name));
    }
    item.StoredName.assign(name);
}

void TQXDirArray::Assign(const TQXDirArray& other) {
    // Without this guard, Clear would empty the source before it is copied.
    if (&other == this) return;
    Clear();
    SetCount(other.count_);
    for (std::int32_t i = 0; i < other.count_; ++i) {
        // Copying through Put rebuilds the name index in order instead of copying it.
        Put(i, other.items_[static_cast<std::size_t>(i)]);
    }
}

// ---- Names as written ------------------------------------------------------------------------

StoredBytes NameAsWritten(std::string_view storedName, bool oemNames) {
    // Names already marked UTF-8, or any name when OEM names are off, are written as ToStoredBytes
    // gives them. Otherwise the ANSI bytes are converted to OEM and back. The OEM form is used
    // only if that round trip gives back the original bytes.
    StoredBytes result = ToStoredBytes(storedName);
    if (result.utf8 || !oemNames) return result;
    std::string oem = result.bytes;
    AnsiToOem(oem);
    std::string back = oem;
    OemToAnsi(back);
    if (back == result.bytes) {
        result.bytes = std::move(oem);
        return result;
    }
    // The name has no form in the OEM code page: write it as UTF-8 rather than lose characters.
    return Utf8StoredBytes(storedName);
}

// ---- TQXDirManager ---------------------------------------------------------------------------

TQXDirManager::TQXDirManager(platform::TStream* stream, TQXBaseArchiver* archiver,
                             bool forNewArchive)
    : CreateFlag(forNewArchive), archiver_(archiver), stream_(stream) {
    // True when the manager writes to some stream other than the archiver's own archive stream.
    // With no archiver it is false.
    otherStream_ = archiver_ != nullptr && stream_ != archiver_->ArchiveStream();
    Reset();
    // A new archive with an SFX stub gets the stub copied to the front of the stream first, so the
    // items and directory follow it.
    if (forNewArchive && archiver_ != nullptr && !archiver_->SFXStub.empty()) WriteStub();
}

void TQXDirManager::Reset() {
    // SetCount(0) releases the item storage. StubSize and HasZip64 are left alone here;
    // LoadDirectory and RebuildFromLocalHeaders reset them themselves.
    Directory.SetCount(0);
    EndRecord = TEndRecord{};
    Zip64EndRecord.fill(0);
    Zip64Locator.fill(0);
}

void TQXDirManager::WriteStub() {
    platform::TFileStream stub(ToSlashes(archiver_->SFXStub),
                               platform::fmOpenRead | platform::fmShareDenyNone);
    // The stream is emptied first, so the stub starts at offset 0 and nothing old remains behind
    // it.
    stream_->SetSize(0);
    stream_->SetPosition(0);
    // The stub is copied in 1 MiB (1,048,576-byte) chunks. A read returning zero or less ends the
    // copy.
    std::vector<std::uint8_t> buffer(1 << 20);
    std::int64_t total = 0;
    for (;;) {
        const std::int64_t n = stub.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        if (n <= 0) break;
        WriteChecked(buffer.data(), static_cast<std::size_t>(n));
        total += n;
    }
    // StubSize is the number of bytes actually copied, which is where the first item will start.
    StubSize = total;
}

void TQXDirManager::WriteChecked(const void* data, std::size_t count) {
    // A short write is treated as a failure and throws qxeWriteToStream, so callers never continue
    // after a partial record.
    if (stream_->Write(data, static_cast<std::int64_t>(count)) !=
        static_cast<std::int64_t>(count)) {
        throw EQXException(qxeWriteToStream, archiver_ ? archiver_->Name() : std::string());
    }
}

void TQXDirManager::WriteCentralDirectory(bool reposition, platform::TStream* stream) {
    // A stream passed in becomes the target from now on, and otherStream_ is recomputed for it.
    if (stream != nullptr) {
        stream_ = stream;
        otherStream_ = archiver_ != nullptr && stream_ != archiver_->ArchiveStream();
    }
    std::int64_t start = stream_->Size();
    // By default the directory is appended at the end of the stream. Without repositioning, an
    // existing end record is found and the new directory overwrites the old one, starting
    // DirectorySize bytes before that record, clamped at 0.
    if (!reposition) {
        TEndRecord found;
        std::int64_t position = -1;
        if (FindEndRecord(found, position)) {
            start = std::max<std::int64_t>(
                0, position - static_cast<std::int64_t>(found.DirectorySize));
        }
    }
    stream_->SetPosition(start);
    // Truncating at start drops the old directory and end records, so nothing stale follows the
    // new end record.
    stream_->SetSize(start);
    CentralDirOffset = start;

    // OEM names are the default when there is no archiver, matching DecodeName.
    const bool oemNames = archiver_ == nullptr || archiver_->Options.OEMFileNames;
    const std::string component = archiver_ ? archiver_->Name() : std::string();
    const std::int32_t count = Directory.Count();
    std::vector<std::uint8_t> out;
    // 96 bytes per item is only a capacity hint; the vector grows as needed.
    out.reserve(static_cast<std::size_t>(count) * 96 + kEndRecordSize + kZip64EndRecordSize +
                kZip64LocatorSize + Comment.size());
    for (std::int32_t i = 0; i < count; ++i) {
        TDirItem& item = Directory.ItemAt(i);
        TDirHeader& h = item.Header;
        // Holds the Zip64 extra header plus at most 28 data bytes: three 64-bit values and one
        // 32-bit disk number.
        std::uint8_t zip64[32];
        std::size_t zip64Data = 0;
        // Values go into the Zip64 field only for header fields that hold the marker, and in this
        // fixed order. The expression (zip64Data += 8) - 8 is the slot's offset before advancing.
        // Example: if both sizes are marked, the uncompressed size goes at data offset 0, the
        // compressed size at 8, and zip64Data ends at 16.
        if (h.UncompressedSize == kMax32)
            platform::StoreU64LE(zip64 + kExtraHeaderSize + (zip64Data += 8) - 8,
                                 item.UncompressedSize64);
        if (h.CompressedSize == kMax32)
            platform::StoreU64LE(zip64 + kExtraHeaderSize + (zip64Data += 8) - 8,
                                 item.CompressedSize64);
        if (h.LocalHeaderOffset == kMax32)
            platform::StoreU64LE(zip64 + kExtraHeaderSize + (zip64Data += 8) - 8,
                                 item.LocalHeaderOffset64);
        if (h.DiskNumberStart == kMax16)
            platform::StoreU32LE(zip64 + kExtraHeaderSize + (zip64Data += 4) - 4, item.DiskNumber);
        const bool hasZip64 = zip64Data > 0;
        if (hasZip64) {
            platform::StoreU16LE(zip64 + kOffExtraId, kZip64ExtraId);
            platform::StoreU16LE(zip64 + kOffExtraSize, static_cast<std::uint16_t>(zip64Data));
        }
        // ExtraLength counts the Zip64 field, when present, plus every kept field with its own
        // header. A Zip64 field read from the file is not kept in ExtraFields; it is regenerated
        // here.
        std::size_t extraLength = hasZip64 ? kExtraHeaderSize + zip64Data : 0;
        for (const auto& field : item.ExtraFields)
            extraLength += kExtraHeaderSize + field.Data.size();
        StoredBytes name;
        // A name read from an existing archive is rewritten byte for byte, with its UTF-8 flag
        // taken from the header. Any other name is encoded by NameAsWritten.
        if (item.HasRawName) {
            name.bytes = item.RawName;
            name.utf8 = (h.Flags & kFlagUtf8) != 0;
        } else {
            name = NameAsWritten(item.StoredName, oemNames);
        }
        if (name.truncated) {
            // Only an item read from an existing archive gets here (a new item with such a name
            // fails before it is written): its local header holds the whole name, so must this.
            name.bytes = item.StoredName;
            name.truncated = false;
        }
        // Raw names may use the full 16-bit length, while names encoded here are limited to
        // kMaxStoredNameBytes. The checks run before anything is stored, so every length written
        // fits its 16-bit field.
        const std::size_t nameLimit = item.HasRawName ? kMax16 : kMaxStoredNameBytes;
        if (name.bytes.size() > nameLimit || extraLength > kMax16 || item.Comment.size() > kMax16) {
            throw EQXException(qxeFileNameTooLong, component,
                               {QXFormatArg(std::string(item.StoredName))});
        }
        // The UTF-8 flag follows the encoding actually chosen. Items with a raw name keep the
        // flags they were read with.
        if (!item.HasRawName) h.Flags = name.utf8 ? (h.Flags | kFlagUtf8) : (h.Flags & ~kFlagUtf8);
        h.NameLength = static_cast<std::uint16_t>(name.bytes.size());
        h.ExtraLength = static_cast<std::uint16_t>(extraLength);
        h.CommentLength = static_cast<std::uint16_t>(item.Comment.size());
        const std::size_t at = out.size();
        // Room for the fixed header is made first and then filled in place.
        out.resize(at + kCentralHeaderSize);
        h.Store(out.data() + at);
        out.insert(out.end(), name.bytes.begin(), name.bytes.end());
        // The record order is: fixed header, name, Zip64 field, other extra fields, then comment.
        // This matches the lengths just stored.
        if (hasZip64) out.insert(out.end(), zip64, zip64 + kExtraHeaderSize + zip64Data);
        for (const auto& field : item.ExtraFields) {
            std::uint8_t head[kExtraHeaderSize];
            platform::StoreU16LE(head + kOffExtraId, field.HeaderID);
            platform::StoreU16LE(head + kOffExtraSize,
                                 static_cast<std::uint16_t>(field.Data.size()));
            out.insert(out.end(), head, head + kExtraHeaderSize);
            out.insert(out.end(), field.Data.begin(), field.Data.end());
        }
        out.insert(out.end(), item.Comment.begin(), item.Comment.end());
    }

    // Every counter is stored saturated. Any value at or above the 16-bit or 32-bit maximum
    // becomes that marker, and the true value then lives only in the Zip64 end record. Example:
    // 70,000 items give EntriesOnDisk and TotalEntries of kMax16.
    const std::uint64_t dirSize = out.size();
    const std::uint64_t dirStart = static_cast<std::uint64_t>(start);
    const std::uint64_t endPos = dirStart + dirSize;
    const auto volume =
        static_cast<std::uint32_t>(archiver_ ? archiver_->CurrentVolumeNumber() : 0);
    EndRecord = TEndRecord{};
    EndRecord.DiskNumber = volume >= kMax16 ? kMax16 : static_cast<std::uint16_t>(volume);
    EndRecord.StartDisk = EndRecord.DiskNumber;
    EndRecord.EntriesOnDisk = count >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count);
    EndRecord.TotalEntries = EndRecord.EntriesOnDisk;
    EndRecord.DirectorySize = dirSize >= kMax32 ? kMax32 : static_cast<std::uint32_t>(dirSize);
    EndRecord.DirectoryOffset = dirStart >= kMax32 ? kMax32 : static_cast<std::uint32_t>(dirStart);
    EndRecord.CommentLength =
        static_cast<std::uint16_t>(std::min<std::size_t>(Comment.size(), kMax16));
    // Zip64 records are needed when the directory ends at or past the 32-bit limit, not only when
    // it starts there, or when the count reaches kMax16.
    HasZip64 = endPos >= kMax32 || count >= kMax16;
    if (HasZip64) {
        std::uint8_t rec[kZip64EndRecordSize + kZip64LocatorSize];
        platform::StoreU32LE(rec + kOffZip64EndSignature, kZip64EndRecordSignature);
        platform::StoreU64LE(rec + kOffZip64EndRecordSize, kZip64EndRecordRest);
        platform::StoreU16LE(rec + kOffZip64EndMadeBy, kVersionZip64);
        platform::StoreU16LE(rec + kOffZip64EndNeeded, kVersionZip64);
        // The Zip64 record and locator lie between the directory and the end record. The locator
        // points at endPos, which is exactly where the Zip64 record is inserted.
        platform::StoreU32LE(rec + kOffZip64EndDisk, volume);
        platform::StoreU32LE(rec + kOffZip64EndStartDisk, volume);
        platform::StoreU64LE(rec + kOffZip64EndEntriesOnDisk, static_cast<std::uint64_t>(count));
        platform::StoreU64LE(rec + kOffZip64EndTotalEntries, static_cast<std::uint64_t>(count));
        platform::StoreU64LE(rec + kOffZip64EndDirectorySize, dirSize);
        platform::StoreU64LE(rec + kOffZip64EndDirectoryOffset, dirStart);
        std::uint8_t* loc = rec + kZip64EndRecordSize;
        platform::StoreU32LE(loc + kOffLocatorSignature, kZip64LocatorSignature);
        platform::StoreU32LE(loc + kOffLocatorDisk, volume);
        platform::StoreU64LE(loc + kOffLocatorEndOffset, endPos);
        // A total disk count of volume + 1 makes this volume the last one, which LoadDirectory
        // reads back as lastDisk = totalDisks - 1.
        platform::StoreU32LE(loc + kOffLocatorTotalDisks, volume + 1);
        out.insert(out.end(), rec, rec + sizeof rec);
        // Copies of both records are kept in the members, and they are zeroed when none are
        // written, so the members always describe the last write.
        std::copy(rec, rec + kZip64EndRecordSize, Zip64EndRecord.begin());
        std::copy(loc, loc + kZip64LocatorSize, Zip64Locator.begin());
    } else {
        Zip64EndRecord.fill(0);
        Zip64Locator.fill(0);
    }
    std::uint8_t end[kEndRecordSize];
    platform::StoreU32LE(end + kOffEndSignature, EndRecord.Signature);
    platform::StoreU16LE(end + kOffEndDisk, EndRecord.DiskNumber);
    platform::StoreU16LE(end + kOffEndStartDisk, EndRecord.StartDisk);
    platform::StoreU16LE(end + kOffEndEntriesOnDisk, EndRecord.EntriesOnDisk);
    platform::StoreU16LE(end + kOffEndTotalEntries, EndRecord.TotalEntries);
    platform::StoreU32LE(end + kOffEndDirectorySize, EndRecord.DirectorySize);
    platform::StoreU32LE(end + kOffEndDirectoryOffset, EndRecord.DirectoryOffset);
    platform::StoreU16LE(end + kOffEndCommentLength, EndRecord.CommentLength);
    out.insert(out.end(), end, end + kEndRecordSize);
    // Only CommentLength bytes of Comment are written, at most 65535, so the length field and the
    // bytes agree.
    out.insert(out.end(), Comment.begin(), Comment.begin() + EndRecord.CommentLength);
    WriteChecked(out.data(), out.size());
}

bool TQXDirManager::FindEndRecord(TEndRecord& record, std::int64_t& position) {
    // The outputs and Comment are cleared first, so a false return leaves no leftover record or
    // comment.
    record = TEndRecord{};
    position = -1;
    Comment.clear();
    const std::int64_t size = stream_->Size();
    // Only the last kEndRecordSearchWindow bytes are read, or the whole file if it is smaller. A
    // file shorter than one end record has none.
    const std::int64_t window = std::min(size, kEndRecordSearchWindow);
    if (window < static_cast<std::int64_t>(kEndRecordSize)) return false;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(window));
    stream_->SetPosition(size - window);
    if (!ReadAll(*stream_, buf.data(), buf.size())) return false;
    // The scan runs backwards from the last position where a whole record fits, so the record
    // latest in the file is met first.
    for (std::int64_t p = window - static_cast<std::int64_t>(kEndRecordSize); p >= 0; --p) {
        const std::uint8_t* r = buf.data() + p;
        if (platform::LoadU32LE(r + kOffEndSignature) != kEndRecordSignature) continue;
        TEndRecord c;
        c.DiskNumber = platform::LoadU16LE(r + kOffEndDisk);
        c.StartDisk = platform::LoadU16LE(r + kOffEndStartDisk);
        c.EntriesOnDisk = platform::LoadU16LE(r + kOffEndEntriesOnDisk);
        c.TotalEntries = platform::LoadU16LE(r + kOffEndTotalEntries);
        c.DirectorySize = platform::LoadU32LE(r + kOffEndDirectorySize);
        c.DirectoryOffset = platform::LoadU32LE(r + kOffEndDirectoryOffset);
        c.CommentLength = platform::LoadU16LE(r + kOffEndCommentLength);
        const std::int64_t abs = size - window + p;
        // A start disk after this disk, or more entries on this disk than in total, cannot be a
        // real record.
        if (c.StartDisk > c.DiskNumber || c.EntriesOnDisk > c.TotalEntries) continue;
        // A directory that starts in this volume lies before the record (one that starts in an
        // earlier volume of a multi-volume archive has only its end here).
        if (c.StartDisk == c.DiskNumber && c.DirectorySize != kMax32 &&
            c.DirectorySize >= abs + 22) {
            continue;
        }
        // On a single-volume archive, an offset plus size reaching the record's end means the
        // stated directory overlaps the record, so this candidate is skipped.
        if (c.DiskNumber == 0 && c.DirectoryOffset != kMax32 &&
            static_cast<std::int64_t>(c.DirectoryOffset) + c.DirectorySize >= abs + 22) {
            continue;
        }
        // The comment must end inside the file. Because buf ends at size, this also keeps the
        // comment copy below inside buf.
        if (abs + 22 + c.CommentLength > size) continue;
        // A record whose directory is not where it says may be a copy inside the archive's
        // comment or an item's data: a record before it whose directory is there is the end.
        // When there is none, the first record found is, and its directory is refused as it
        // is read.
        const bool directoryThere = DirectoryBeginsBefore(abs, c);
        // The first candidate met, the last in the file, is kept as a fallback. An earlier one
        // replaces it only if its directory checks out, and the search stops there.
        if (position < 0 || directoryThere) {
            record = c;
            position = abs;
            const auto commentAt = static_cast<std::size_t>(p) + kEndRecordSize;
            Comment.assign(reinterpret_cast<const char*>(buf.data()) + commentAt,
                           c.CommentLength);
        }
        if (directoryThere) return true;
    }
    return position >= 0;
}

// Cases that cannot be checked here count as passing: multi-volume records, zero or saturated
// entry counts, and saturated sizes. The reads move the stream position.
bool TQXDirManager::DirectoryBeginsBefore(std::int64_t recordAt, const TEndRecord& record) {
    if (record.DiskNumber != 0 || record.StartDisk != 0 || record.TotalEntries == 0 ||
        record.TotalEntries == kMax16 || record.DirectorySize == kMax32) {
        return true;
    }
    std::uint8_t signature[4];
    if (recordAt >= static_cast<std::int64_t>(kZip64LocatorSize)) {
        // Behind a Zip64 locator the directory ends at the Zip64 record instead.
        stream_->SetPosition(recordAt - static_cast<std::int64_t>(kZip64LocatorSize));
        if (ReadAll(*stream_, signature, sizeof signature) &&
            platform::LoadU32LE(signature) == kZip64LocatorSignature) {
            return true;
        }
    }
    // Otherwise the directory must start DirectorySize bytes before the record with a central
    // header signature. A start before offset 0 fails.
    const std::int64_t dirStart = recordAt - static_cast<std::int64_t>(record.DirectorySize);
    if (dirStart < 0) return false;
    stream_->SetPosition(dirStart);
    return ReadAll(*stream_, signature, sizeof signature) &&
           platform::LoadU32LE(signature) == kCentralHeaderSignature;
}

TUnicodeExtendedInfo::ParseResult TUnicodeExtendedInfo::Parse(const std::uint8_t* data,
                                                              std::size_t size,
                                                              TUnicodeExtendedInfo& out) {
    // Data too short for the head, or with another signature, is not this kind of field and is
    // ignored by the caller, not treated as damage.
    if (size < kUnicodeNameHead ||
        platform::LoadU32LE(data + kOffUnicodeSignature) != kUnicodeNameSignature)
        return ParseResult::NotUnicode;
    const std::uint32_t units = platform::LoadU32LE(data + kOffUnicodeUnits);
    // The count comes from the file: it must fit the field before anything is read or reserved.
    if (units > (size - kUnicodeNameHead) / 2) return ParseResult::Damaged;
    out.Signature = kUnicodeNameSignature;
    out.Name.clear();
    out.Name.reserve(units);
    for (std::uint32_t u = 0; u < units; ++u) {
        out.Name.push_back(
            static_cast<char16_t>(platform::LoadU16LE(data + kUnicodeNameHead + 2 * u)));
    }
    return ParseResult::Parsed;
}

// Walks id/size records. A declared size is clamped to the bytes left, so an oversized last field
// is read short and the loop ends. Trailing bytes shorter than a field header are ignored.
void TQXDirManager::ParseExtraFields(const std::uint8_t* extra, std::size_t length, TDirItem& item,
                                     bool central) {
    const TDirHeader& h = item.Header;
    while (length >= kExtraHeaderSize) {
        const std::uint16_t id = platform::LoadU16LE(extra + kOffExtraId);
        const std::size_t size = std::min<std::size_t>(platform::LoadU16LE(extra + kOffExtraSize),
                                                       length - kExtraHeaderSize);
        const std::uint8_t* data = extra + kExtraHeaderSize;
        if (id == kZip64ExtraId) {
            std::size_t k = 0;
            // Zip64 values are read only for header fields holding the marker, in the fixed order
            // sizes, offset, disk. A local header (central false) has no offset or disk values.
            auto take64 = [&](std::uint64_t& v) {
                // A value the header defers to the field must be there.
                if (k + 8 > size) RaiseDamaged(archiver_);
                v = platform::LoadU64LE(data + k);
                k += 8;
            };
            if (h.UncompressedSize == kMax32) take64(item.UncompressedSize64);
            if (h.CompressedSize == kMax32) take64(item.CompressedSize64);
            if (central && h.LocalHeaderOffset == kMax32) take64(item.LocalHeaderOffset64);
            if (central && h.DiskNumberStart == kMax16) {
                if (k + 4 > size) RaiseDamaged(archiver_);
                item.DiskNumber = platform::LoadU32LE(data + k);
            }
            // The Zip64 field is not added to ExtraFields; WriteCentralDirectory rebuilds it from
            // the 64-bit values.
            item.Zip64 = true;
        } else {
            TQXExtraField field;
            field.HeaderID = id;
            field.Data.assign(data, data + size);
            if (id == kUnicodeNameExtraId) {
                TUnicodeExtendedInfo info;
                switch (TUnicodeExtendedInfo::Parse(data, size, info)) {
                    case TUnicodeExtendedInfo::ParseResult::Parsed:
                        // A parsed Unicode name field replaces the name decoded from the header
                        // bytes. RawName still holds the original bytes.
                        item.StoredName = Utf16ToUtf8(info.Name);
                        break;
                    case TUnicodeExtendedInfo::ParseResult::Damaged:
                        RaiseDamaged(archiver_);
                    case TUnicodeExtendedInfo::ParseResult::NotUnicode:
                        break;
                }
            } else if (id == kAesExtraId && h.VersionNeeded < kVersionStrongEncryption &&
                       size >= kAesFieldSize) {
                item.EncryptionStrength = data[4];
                item.ActualMethod = platform::LoadU16LE(data + 5);
            }
            item.ExtraFields.push_back(std::move(field));
        }
        extra += kExtraHeaderSize + size;
        length -= kExtraHeaderSize + size;
    }
}

std::string TQXDirManager::DecodeName(std::string raw, std::uint16_t flags) const {
    // A name flagged UTF-8 is never converted through the OEM code page. Other names are converted
    // OEM-to-ANSI when OEM names are on, or when there is no archiver.
    if ((flags & kFlagUtf8) != 0) return FromStoredBytes(raw);
    const bool oemNames = archiver_ == nullptr || archiver_->Options.OEMFileNames;
    if (oemNames) OemToAnsi(raw);
    return FromStoredBytes(raw);
}

void TQXDirManager::LoadDirectory() {
    // Everything that describes the previous archive is reset first, so a throw below leaves no
    // mixture of old and new state.
    Reset();
    StubSize = 0;
    HasZip64 = false;
    StartDisk = 0;
    LastDisk = 0;
    TEndRecord end;
    std::int64_t endPos = -1;
    // A file without an acceptable end record is rebuilt by scanning its local headers.
    if (!FindEndRecord(end, endPos)) {
        RebuildFromLocalHeaders();
        return;
    }
    EndRecord = end;
    EndRecordPosition = endPos;
    const std::int64_t fileSize = stream_->Size();
    std::uint64_t total = end.TotalEntries;
    std::uint64_t dirSize = end.DirectorySize;
    std::uint64_t dirOffset = end.DirectoryOffset;
    std::uint32_t startDisk = end.StartDisk;
    std::uint32_t lastDisk = end.DiskNumber;
    // dirEnd is where the directory must end. It moves to the Zip64 record's offset when a locator
    // is found.
    std::int64_t dirEnd = endPos;  // the directory ends where the end records begin
    if (endPos >= static_cast<std::int64_t>(kZip64LocatorSize)) {
        std::uint8_t loc[kZip64LocatorSize];
        stream_->SetPosition(endPos - static_cast<std::int64_t>(kZip64LocatorSize));
        if (ReadAll(*stream_, loc, sizeof loc) &&
            platform::LoadU32LE(loc + kOffLocatorSignature) == kZip64LocatorSignature) {
            const std::uint64_t recAt = platform::LoadU64LE(loc + kOffLocatorEndOffset);
            std::uint8_t rec[kZip64EndRecordSize];
            const std::int64_t locAt = endPos - static_cast<std::int64_t>(kZip64LocatorSize);
            // The record lies before its locator in the same (last) volume.
            if (recAt > static_cast<std::uint64_t>(locAt) ||
                static_cast<std::int64_t>(recAt) + static_cast<std::int64_t>(sizeof rec) > locAt) {
                throw EQXException(qxeZip64Missing, archiver_ ? archiver_->Name() : "");
            }
            stream_->SetPosition(static_cast<std::int64_t>(recAt));
            if (!ReadAll(*stream_, rec, sizeof rec) ||
                platform::LoadU32LE(rec + kOffZip64EndSignature) != kZip64EndRecordSignature) {
                throw EQXException(qxeZip64Missing, archiver_ ? archiver_->Name() : "");
            }
            HasZip64 = true;
            std::copy(rec, rec + kZip64EndRecordSize, Zip64EndRecord.begin());
            std::copy(loc, loc + kZip64LocatorSize, Zip64Locator.begin());
            // The Zip64 record's counts replace the saturated 16-bit and 32-bit values. The disk
            // numbers are taken from it only where the end record holds kMax16.
            total = platform::LoadU64LE(rec + kOffZip64EndTotalEntries);
            dirSize = platform::LoadU64LE(rec + kOffZip64EndDirectorySize);
            dirOffset = platform::LoadU64LE(rec + kOffZip64EndDirectoryOffset);
            if (end.StartDisk == kMax16)
                startDisk = platform::LoadU32LE(rec + kOffZip64EndStartDisk);
            const std::uint32_t totalDisks = platform::LoadU32LE(loc + kOffLocatorTotalDisks);
            if (end.DiskNumber == kMax16) lastDisk = totalDisks == 0 ? 0 : totalDisks - 1;
            dirEnd = static_cast<std::int64_t>(recAt);
        }
    }
    if (!HasZip64 && total >= kMax16) {
        // The count does not fit the end record and no Zip64 record tells it.
        RebuildFromLocalHeaders();
        return;
    }
    StartDisk = startDisk;
    LastDisk = lastDisk;
    // Every count and size comes from the file: the directory must fit the file and every
    // entry takes at least its fixed header, so nothing huge is ever reserved.
    if (startDisk > lastDisk || total > dirSize / kCentralHeaderSize ||
        static_cast<std::int64_t>(dirSize) > kMaxDirectoryBytes) {
        RaiseDamaged(archiver_);
    }
    std::vector<std::uint8_t> dir;
    std::int64_t dirStart = 0;
    // On a single volume, the directory is read as the dirSize bytes ending at dirEnd. The stored
    // offset is not used, so bytes in front of the archive do not move it.
    if (lastDisk == 0) {
        if (dirSize > static_cast<std::uint64_t>(dirEnd)) RaiseDamaged(archiver_);
        dirStart = dirEnd - static_cast<std::int64_t>(dirSize);
        dir.resize(static_cast<std::size_t>(dirSize));
        stream_->SetPosition(dirStart);
        if (!ReadAll(*stream_, dir.data(), dir.size())) RaiseDamaged(archiver_);
    } else {
        if (archiver_ == nullptr) RaiseDamaged(archiver_);
        // Across volumes the archiver assembles the directory bytes, and afterwards the manager
        // reads from the archiver's current archive stream.
        archiver_->ReadAcrossVolumes(startDisk, lastDisk, dirOffset, dirSize, dir);
        stream_ = archiver_->ArchiveStream();
        dirStart = static_cast<std::int64_t>(dirOffset);
    }
    CentralDirOffset = dirStart;

    std::size_t at = 0;
    Directory.SetCount(static_cast<std::int32_t>(total));
    for (std::uint64_t n = 0; n < total; ++n) {
        // The subtraction cannot wrap, because at never passes dir.size(). Each step checks that
        // the next part fits before advancing.
        if (dir.size() - at < kCentralHeaderSize) RaiseDamaged(archiver_);
        TDirItem item;
        item.Header.Load(dir.data() + at);
        if (item.Header.Signature != kCentralHeaderSignature) RaiseDamaged(archiver_);
        at += kCentralHeaderSize;
        const TDirHeader& h = item.Header;
        const std::size_t varLength =
            static_cast<std::size_t>(h.NameLength) + h.ExtraLength + h.CommentLength;
        if (dir.size() - at < varLength) RaiseDamaged(archiver_);
        // Items with traditional encryption get strength 0. For higher versions the strength comes
        // from the item's own records.
        if ((h.Flags & kFlagEncrypted) != 0 && h.VersionNeeded < kVersionStrongEncryption) {
            item.EncryptionStrength = 0;
        }
        item.ActualMethod = h.Method;
        // The raw bytes are kept so WriteCentralDirectory can rewrite the name unchanged.
        item.RawName.assign(reinterpret_cast<const char*>(dir.data() + at), h.NameLength);
        item.HasRawName = true;
        item.StoredName = DecodeName(item.RawName, h.Flags);
        at += h.NameLength;
        // Without a Zip64 field, a header value of 0xFFFFFFFF is the value itself.
        item.UncompressedSize64 = h.UncompressedSize;
        item.CompressedSize64 = h.CompressedSize;
        item.LocalHeaderOffset64 = h.LocalHeaderOffset;
        item.DiskNumber = h.DiskNumberStart;
        // Runs after the 32-bit values are copied, so the Zip64 field overwrites only the marked
        // fields.
        ParseExtraFields(dir.data() + at, h.ExtraLength, item, true);
        at += h.ExtraLength;
        item.Comment.assign(reinterpret_cast<const char*>(dir.data() + at), h.CommentLength);
        at += h.CommentLength;
        Directory.Put(static_cast<std::int32_t>(n), item);
    }
    if (lastDisk != 0) return;  // the items lie on other volumes; their offsets are theirs

    // The compressed data of all items cannot exceed the file.
    std::uint64_t sum = 0;
    // The running sum throws as soon as it passes the file size, so it never has to hold more than
    // the file's size plus one item.
    for (std::int32_t i = 0; i < Directory.Count(); ++i) {
        sum += Directory.ItemAt(i).CompressedSize();
        if (sum > static_cast<std::uint64_t>(fileSize)) {
            throw EQXException(qxeSizesExceedFile, archiver_ ? archiver_->Name() : "");
        }
    }
    // The stub is everything before the first item's local header (the end record's position
    // when there are no items).
    if (total == 0) {
        StubSize = endPos;
        return;
    }
    // FindStub sets StubSize and may shift every offset. The check below then verifies the shifted
    // offsets with no extra shift.
    FindStub(dirStart);
    // Every item must lie before the central directory: a commit cuts the file at the offsets
    // and copies from them.
    if (!ItemsLieBefore(dirStart, 0)) RaiseDamaged(archiver_);
}

// With each local offset moved by shift, the item's local header and compressed data must end at
// or before dirStart. Name and extra lengths are not counted. Subtractions are used instead of
// additions so huge offsets cannot wrap. Example: dirStart 1000, offset 100 and shift 50 leave 850
// bytes for the header and data.
bool TQXDirManager::ItemsLieBefore(std::int64_t dirStart, std::uint64_t shift) const {
    const auto end = static_cast<std::uint64_t>(dirStart);
    for (std::int32_t i = 0; i < Directory.Count(); ++i) {
        const TDirItem& item = Directory.ItemAt(i);
        const std::uint64_t localOffset = item.LocalOffset();
        if (localOffset > end || end - localOffset < shift ||
            end - localOffset - shift < kLocalHeaderSize + item.CompressedSize()) {
            return false;
        }
    }
    return true;
}

void TQXDirManager::FindStub(std::int64_t dirStart) {
    const TDirItem& first = Directory.ItemAt(0);
    const TDirHeader& fh = first.Header;
    // The search starts at the first item's stated offset. When that offset lies at or past the
    // directory, the loop does not run at all. Since at is never before from, the unsigned shift
    // below is never negative.
    const std::int64_t from = static_cast<std::int64_t>(
        std::min<std::uint64_t>(first.LocalOffset(), static_cast<std::uint64_t>(dirStart)));
    // Each read takes a header's length beyond the window, so a header starting near the end of a
    // window is still whole. The k limit keeps that overlap from being scanned twice.
    std::vector<std::uint8_t> window(kStubSearchWindow + kLocalHeaderSize);
    for (std::int64_t p = from; p < dirStart; p += static_cast<std::int64_t>(kStubSearchWindow)) {
        stream_->SetPosition(p);
        const std::size_t got = ReadSome(*stream_, window.data(), window.size());
        for (std::size_t k = 0; k + kLocalHeaderSize <= got && k < kStubSearchWindow; ++k) {
            const std::uint8_t* r = window.data() + k;
            if (platform::LoadU32LE(r + kOffLocalSignature) != kLocalHeaderSignature) continue;
            const std::int64_t at = p + static_cast<std::int64_t>(k);
            if (at + static_cast<std::int64_t>(kLocalHeaderSize) +
                    platform::LoadU16LE(r + kOffLocalNameLength) >
                dirStart) {
                continue;  // the header's name does not follow it
            }
            // Sizes and CRC follow the data for an item with a data descriptor, and a Zip64
            // local header defers its sizes to its extra field.
            const bool deferred =
                (platform::LoadU16LE(r + kOffLocalFlags) & kFlagDataDescriptor) != 0;
            auto sizeMatches = [&](std::uint32_t local, std::uint32_t central) {
                return deferred || local == kMax32 || central == kMax32 || local == central;
            };
            // A candidate matches when its fields equal the first central header. The CRC and
            // sizes are excused when deferred to a descriptor or marked for Zip64.
            const bool same =
                platform::LoadU16LE(r + kOffLocalVersion) == fh.VersionNeeded &&
                platform::LoadU16LE(r + kOffLocalFlags) == fh.Flags &&
                platform::LoadU16LE(r + kOffLocalMethod) == fh.Method &&
                platform::LoadU16LE(r + kOffLocalTime) == fh.Time &&
                platform::LoadU16LE(r + kOffLocalDate) == fh.Date &&
                (deferred || platform::LoadU32LE(r + kOffLocalCrc) == fh.CRC32) &&
                sizeMatches(platform::LoadU32LE(r + kOffLocalCompressed), fh.CompressedSize) &&
                sizeMatches(platform::LoadU32LE(r + kOffLocalUncompressed), fh.UncompressedSize);
            // A header at offset 0 is accepted even if it does not match.
            if (at != 0 && !same) continue;
            // Example: a first offset of 0 with its header found at 2048 gives a shift of 2048.
            // StubSize becomes 2048 and every offset moves by 2048.
            const std::uint64_t shift = static_cast<std::uint64_t>(at) - first.LocalOffset();
            // A copy of the first item's header whose move would put an item past the directory
            // is not where the offsets were counted from. Without this, appending behind such a
            // file could bring a header whose name ran into the directory inside the items, and
            // the archive written would not open again.
            if (shift != 0 && !ItemsLieBefore(dirStart, shift)) continue;
            StubSize = at;
            if (shift != 0) {
                // The offsets were counted from a point before the first item's header (the end
                // of a stub put in front of the archive): every one moves by the distance that
                // brings the first item onto its header.
                for (std::int32_t i = 0; i < Directory.Count(); ++i) {
                    TDirItem& item = Directory.ItemAt(i);
                    // The second argument tells SetLocalOffset whether the header's 32-bit field
                    // holds the marker.
                    item.SetLocalOffset(item.LocalOffset() + shift,
                                        item.Header.LocalHeaderOffset == kMax32);
                }
            }
            return;
        }
    }
    // No header where the first item's offset points (one whose name ends before the
    // directory) nor after it: the offsets are not those of this file. An update would append
    // behind items it cannot find, and write an archive whose next opening takes a later copy of
    // a header for a stub.
    std::uint8_t header[kLocalHeaderSize];
    // This is reached when no candidate passed. The file is accepted only if a local header sits
    // exactly at the first offset with its name ending before the directory. StubSize then stays
    // as LoadDirectory reset it.
    const std::uint64_t offset = first.LocalOffset();
    // The offset is clamped to INT64_MAX before the signed cast; the check below rejects it
    // anyway, since it is at or past dirStart.
    stream_->SetPosition(static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX)));
    if (offset >= static_cast<std::uint64_t>(dirStart) ||
        !ReadAll(*stream_, header, sizeof header) ||
        platform::LoadU32LE(header + kOffLocalSignature) != kLocalHeaderSignature ||
        offset + kLocalHeaderSize + platform::LoadU16LE(header + kOffLocalNameLength) >
            static_cast<std::uint64_t>(dirStart)) {
        RaiseDamaged(archiver_);
    }
}

// Scans forward from from for a 4-byte little-endian signature. A match counts only if needAfter
// bytes from it fit in the file. Returns -1 when none is found or a read comes up short.
std::int64_t TQXDirManager::FindSignature(std::int64_t from, std::uint32_t signature,
                                          std::int64_t needAfter) {
    const std::int64_t size = stream_->Size();
    std::vector<std::uint8_t> window(kRebuildSearchWindow);
    for (std::int64_t p = std::max<std::int64_t>(from, 0); p + 4 <= size;
         p += static_cast<std::int64_t>(kRebuildSearchWindow) - 4) {
        stream_->SetPosition(p);
        const std::size_t got = ReadSome(*stream_, window.data(), window.size());
        if (got < 4) return -1;
        for (std::size_t k = 0; k + 4 <= got; ++k) {
            if (platform::LoadU32LE(window.data() + k) != signature) continue;
            const std::int64_t at = p + static_cast<std::int64_t>(k);
            if (at + needAfter <= size) return at;
        }
        if (got < window.size()) return -1;
    }
    return -1;
}

void TQXDirManager::RebuildFromLocalHeaders() {
    // Rebuilding is refused for a multi-volume or spanned archive, since local headers on other
    // volumes cannot be scanned here.
    if (LastDisk != 0 ||
        (archiver_ != nullptr && archiver_->SpanningMode() != TQXSpanningMode::smNone)) {
        throw EQXException(qxeOpenAborted, archiver_ ? archiver_->Name() : "");
    }
    Reset();
    StubSize = 0;
    HasZip64 = false;
    descriptorsIndexed_ = false;
    descriptors32_.clear();
    descriptors64_.clear();
    const std::string component = archiver_ ? archiver_->Name() : std::string();
    const std::int64_t fileSize = stream_->Size();
    const auto needHeader = static_cast<std::int64_t>(kLocalHeaderSize);
    std::int64_t p = FindSignature(0, kLocalHeaderSignature, needHeader);
    if (p < 0) throw EQXException(qxeInvalidArchive, component);
    std::vector<TDirItem> items;
    while (p >= 0) {
        std::uint8_t lh[kLocalHeaderSize];
        stream_->SetPosition(p);
        // A header that fails moves the search on by only 4 bytes. A good one skips its name,
        // extra and data, though not any data descriptor, which the scan then passes over.
        std::int64_t next = p + 4;
        if (ReadAll(*stream_, lh, sizeof lh)) {
            TDirItem item;
            if (ReadLocalItem(p, lh, fileSize, item)) {
                next = p + static_cast<std::int64_t>(kLocalHeaderSize) + item.Header.NameLength +
                       item.Header.ExtraLength + static_cast<std::int64_t>(item.CompressedSize());
                items.push_back(std::move(item));
            }
        }
        p = FindSignature(next, kLocalHeaderSignature, needHeader);
    }
    // Nothing that reads as an item: this is no archive, and a batch must not cut it.
    if (items.empty()) throw EQXException(qxeInvalidArchive, component);
    if (items.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        RaiseDamaged(archiver_);
    }
    Directory.SetCount(static_cast<std::int32_t>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        Directory.Put(static_cast<std::int32_t>(i), items[i]);
    }
    // The stub is whatever lies before the first recovered header. CentralDirOffset is set to the
    // file's end, so a new directory is appended behind everything found.
    StubSize = static_cast<std::int64_t>(Directory.ItemAt(0).LocalOffset());
    CentralDirOffset = fileSize;
    // The descriptor indexes are needed only during the scan and are freed here.
    descriptors32_.clear();
    descriptors64_.clear();
}

void TQXDirManager::IndexDescriptors() {
    // Built at most once per rebuild, on the first item that has a data descriptor.
    if (descriptorsIndexed_) return;
    descriptorsIndexed_ = true;
    const std::int64_t size = stream_->Size();
    std::size_t seen = 0;
    // A needAfter of 16 means only descriptors with a full 32-bit record in the file are indexed.
    for (std::int64_t d = FindSignature(0, kDataDescriptorSignature, 16); d >= 0;
         d = FindSignature(d + 4, kDataDescriptorSignature, 16)) {
        // A file made of descriptor signatures is no archive; the index stays bounded.
        if (++seen > kMaxIndexedDescriptors) {
            throw EQXException(qxeInvalidArchive, archiver_ ? archiver_->Name() : "");
        }
        std::uint8_t desc[24] = {};
        stream_->SetPosition(d);
        const std::size_t got = ReadSome(*stream_, desc, sizeof desc);
        // Each descriptor is keyed by the data start its stored size implies. Example: a
        // descriptor at 5000 stating 1200 bytes is keyed at 3800, which ReadLocalItem looks up
        // with its own data start.
        const std::uint64_t size32 = platform::LoadU32LE(desc + kOffDescriptorCompressed);
        if (size32 <= static_cast<std::uint64_t>(d)) {
            descriptors32_.emplace(d - static_cast<std::int64_t>(size32), d);
        }
        // The 64-bit reading is indexed only when all 24 bytes were read and lie in the file.
        if (got == sizeof desc && d + 24 <= size) {
            const std::uint64_t size64 = platform::LoadU64LE(desc + kOffDescriptorCompressed);
            if (size64 <= static_cast<std::uint64_t>(d)) {
                descriptors64_.emplace(d - static_cast<std::int64_t>(size64), d);
            }
        }
    }
}

bool TQXDirManager::ReadLocalItem(std::int64_t at, const std::uint8_t* lh, std::int64_t fileSize,
                                  TDirItem& item) {
    // Builds a central header from a local header. A false return makes RebuildFromLocalHeaders
    // skip this position and search on from 4 bytes later.
    const std::uint16_t flags = platform::LoadU16LE(lh + kOffLocalFlags);
    const std::uint32_t compressed = platform::LoadU32LE(lh + kOffLocalCompressed);
    const std::uint16_t nameLength = platform::LoadU16LE(lh + kOffLocalNameLength);
    const std::uint16_t extraLength = platform::LoadU16LE(lh + kOffLocalExtraLength);
    if (nameLength > kMaxRebuiltName) return false;
    TDirHeader& h = item.Header;
    h.Signature = kCentralHeaderSignature;
    h.VersionNeeded = platform::LoadU16LE(lh + kOffLocalVersion);
    // A local header has no version-made-by field, so the version needed is used for it.
    h.VersionMadeBy = h.VersionNeeded;
    h.Flags = flags;
    h.Method = platform::LoadU16LE(lh + kOffLocalMethod);
    h.Time = platform::LoadU16LE(lh + kOffLocalTime);
    h.Date = platform::LoadU16LE(lh + kOffLocalDate);
    h.CRC32 = platform::LoadU32LE(lh + kOffLocalCrc);
    h.CompressedSize = compressed;
    h.UncompressedSize = platform::LoadU32LE(lh + kOffLocalUncompressed);
    h.NameLength = nameLength;
    h.ExtraLength = extraLength;
    // The attributes are inferred: data, or data deferred to a descriptor, means a file, otherwise
    // a folder. A trailing slash in the name overrides this below.
    h.ExternalAttributes =
        (h.UncompressedSize != 0 || (flags & kFlagDataDescriptor) != 0) ? faArchive : faDirectory;
    item.SetLocalOffset(static_cast<std::uint64_t>(at), false);
    if ((flags & kFlagEncrypted) != 0 && h.VersionNeeded < kVersionStrongEncryption) {
        item.EncryptionStrength = 0;
    }
    item.ActualMethod = h.Method;
    item.UncompressedSize64 = h.UncompressedSize;
    item.CompressedSize64 = h.CompressedSize;
    const std::int64_t nameAt = at + static_cast<std::int64_t>(kLocalHeaderSize);
    std::string raw(nameLength, '\0');
    // A name that does not fit in the file, or fails to read, is left empty, and HasRawName is
    // then false.
    if (nameAt + nameLength <= fileSize) {
        stream_->SetPosition(nameAt);
        if (!ReadAll(*stream_, raw.data(), raw.size())) raw.clear();
    } else {
        raw.clear();
    }
    item.RawName = raw;
    item.HasRawName = raw.size() == nameLength;
    item.StoredName = DecodeName(std::move(raw), flags);
    // A writer to a pipe flags its folders with a data descriptor too; the name tells them.
    if (!item.StoredName.empty() && item.StoredName.back() == '/') {
        h.ExternalAttributes = faDirectory;
    }
    const std::int64_t extraAt = nameAt + nameLength;
    // Extra bytes that run past the file, or fail to read, reject the header.
    if (extraAt + extraLength > fileSize) return false;
    std::vector<std::uint8_t> extra(extraLength);
    stream_->SetPosition(extraAt);
    if (!ReadAll(*stream_, extra.data(), extra.size())) return false;
    bool zip64Descriptor = false;
    try {
        ParseExtraFields(extra.data(), extra.size(), item, false);
        zip64Descriptor = item.Zip64;
    } catch (const EQXException&) {
        return false;  // this header lies; look for the next one
    }
    // A compressed size that is not smaller than the whole file cannot belong to this header.
    if (item.CompressedSize() >= static_cast<std::uint64_t>(fileSize)) return false;
    const std::int64_t dataAt = extraAt + extraLength;
    if ((flags & kFlagDataDescriptor) != 0) {
        // The sizes and CRC follow the data: the descriptor whose compressed size is its
        // distance from the data is this item's.
        const std::int64_t record = zip64Descriptor ? 24 : 16;
        IndexDescriptors();
        const auto& index = zip64Descriptor ? descriptors64_ : descriptors32_;
        // The lookup uses the index matching the header's Zip64 state, since 32-bit and 64-bit
        // descriptors store their sizes at different widths.
        if (const auto found = index.find(dataAt); found != index.end()) {
            const std::int64_t d = found->second;
            std::uint8_t desc[24];
            stream_->SetPosition(d);
            if (!ReadAll(*stream_, desc, static_cast<std::size_t>(record))) return false;
            const std::uint64_t size = zip64Descriptor
                                           ? platform::LoadU64LE(desc + kOffDescriptorCompressed)
                                           : platform::LoadU32LE(desc + kOffDescriptorCompressed);
            const std::uint64_t full =
                zip64Descriptor ? platform::LoadU64LE(desc + kOffDescriptorUncompressed64)
                                : platform::LoadU32LE(desc + kOffDescriptorUncompressed);
            if (size != static_cast<std::uint64_t>(d - dataAt)) return false;
            h.CRC32 = platform::LoadU32LE(desc + kOffDescriptorCrc);
            // Saturating the header fields makes WriteCentralDirectory emit a Zip64 field carrying
            // the 64-bit sizes set next.
            h.CompressedSize = size >= kMax32 ? kMax32 : static_cast<std::uint32_t>(size);
            h.UncompressedSize = full >= kMax32 ? kMax32 : static_cast<std::uint32_t>(full);
            item.CompressedSize64 = size;
            item.UncompressedSize64 = full;
            item.Zip64 = size >= kMax32 || full >= kMax32;
            h.ExtraLength = extraLength;
            return true;
        }
        return false;
    }
    // The whole item lies in the file.
    return dataAt + static_cast<std::int64_t>(item.CompressedSize()) <= fileSize;
}

}  // namespace zipwriter
