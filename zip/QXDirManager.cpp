// The in-memory central directory, its writer and the reader of an existing one
// (see QXDirManager.h).
#include "zip/QXDirManager.h"

#include <algorithm>
#include <cstring>

#include "platform/core/Streams.h"
#include "zip/QXException.h"
#include "zip/Tolvarek.h"

namespace zipwriter {

namespace {

// Largest central directory read into memory when an existing archive is opened.
constexpr std::int64_t kMaxDirectoryBytes = std::int64_t{1} << 30;
// Window of the forward search for the first local header when a stub is detected.
constexpr std::size_t kStubSearchWindow = 10000;

[[noreturn]] void RaiseDamaged(const TQXBaseArchiver* archiver) {
    throw EQXException(qxeArchiveDamaged, archiver ? archiver->Name() : std::string());
}

}  // namespace

std::size_t ReadSome(platform::TStream& stream, void* buffer, std::size_t count) {
    const std::int64_t n = stream.Read(buffer, static_cast<std::int64_t>(count));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool ReadAll(platform::TStream& stream, void* buffer, std::size_t count) {
    return ReadSome(stream, buffer, count) == count;
}

bool WriteAll(platform::TStream& stream, const void* buffer, std::size_t count) {
    return stream.Write(buffer, static_cast<std::int64_t>(count)) ==
           static_cast<std::int64_t>(count);
}

// ---- TDirHeader ------------------------------------------------------------------------------

void TDirHeader::Store(std::uint8_t* out) const {
    platform::StoreU32LE(out + 0, Signature);
    platform::StoreU16LE(out + 4, VersionMadeBy);
    platform::StoreU16LE(out + 6, VersionNeeded);
    platform::StoreU16LE(out + 8, Flags);
    platform::StoreU16LE(out + 10, Method);
    platform::StoreU16LE(out + 12, Time);
    platform::StoreU16LE(out + 14, Date);
    platform::StoreU32LE(out + 16, CRC32);
    platform::StoreU32LE(out + 20, CompressedSize);
    platform::StoreU32LE(out + 24, UncompressedSize);
    platform::StoreU16LE(out + 28, NameLength);
    platform::StoreU16LE(out + 30, ExtraLength);
    platform::StoreU16LE(out + 32, CommentLength);
    platform::StoreU16LE(out + 34, DiskNumberStart);
    platform::StoreU16LE(out + 36, InternalAttributes);
    platform::StoreU32LE(out + 38, ExternalAttributes);
    platform::StoreU32LE(out + 42, LocalHeaderOffset);
}

void TDirHeader::Load(const std::uint8_t* in) {
    Signature = platform::LoadU32LE(in + 0);
    VersionMadeBy = platform::LoadU16LE(in + 4);
    VersionNeeded = platform::LoadU16LE(in + 6);
    Flags = platform::LoadU16LE(in + 8);
    Method = platform::LoadU16LE(in + 10);
    Time = platform::LoadU16LE(in + 12);
    Date = platform::LoadU16LE(in + 14);
    CRC32 = platform::LoadU32LE(in + 16);
    CompressedSize = platform::LoadU32LE(in + 20);
    UncompressedSize = platform::LoadU32LE(in + 24);
    NameLength = platform::LoadU16LE(in + 28);
    ExtraLength = platform::LoadU16LE(in + 30);
    CommentLength = platform::LoadU16LE(in + 32);
    DiskNumberStart = platform::LoadU16LE(in + 34);
    InternalAttributes = platform::LoadU16LE(in + 36);
    ExternalAttributes = platform::LoadU32LE(in + 38);
    LocalHeaderOffset = platform::LoadU32LE(in + 42);
}

// ---- TQXDirArray -----------------------------------------------------------------------------

void TQXDirArray::Clear() {
    items_.clear();
    count_ = 0;
    names_.Clear();
}

void TQXDirArray::SetCount(std::int32_t n) {
    if (n < 0) throw EQXException(qxeDirPutIndex);
    if (n > capacity_) {
        growthStep_ = std::min(growthStep_ * 2, kMaxGrowthStep);
        capacity_ = std::max(capacity_ + growthStep_, n);
        items_.reserve(static_cast<std::size_t>(capacity_));
    }
    if (n == 0) {
        std::vector<TDirItem>().swap(items_);
        capacity_ = 0;
    }
    items_.resize(static_cast<std::size_t>(n));
    count_ = n;
}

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
    const int pos = names_.IndexOf(WideLowerCase(items_[index].StoredName));
    if (pos >= 0) {
        names_.Delete(static_cast<std::size_t>(pos));
    } else if (index < names_.Count()) {
        names_.Delete(index);
    }
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    --count_;
}

std::int32_t TQXDirArray::FindName(std::string_view name) {
    return names_.IndexOf(WideLowerCase(name));
}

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
    if (&other == this) return;
    Clear();
    SetCount(other.count_);
    for (std::int32_t i = 0; i < other.count_; ++i) {
        Put(i, other.items_[static_cast<std::size_t>(i)]);
    }
}

// ---- Names as written ------------------------------------------------------------------------

StoredBytes NameAsWritten(std::string_view storedName, bool oemNames) {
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
    otherStream_ = archiver_ != nullptr && stream_ != archiver_->ArchiveStream();
    Reset();
    if (forNewArchive && archiver_ != nullptr && !archiver_->SFXStub.empty()) WriteStub();
}

void TQXDirManager::Reset() {
    Directory.SetCount(0);
    EndRecord = TEndRecord{};
}

void TQXDirManager::WriteStub() {
    platform::TFileStream stub(ToSlashes(archiver_->SFXStub),
                               platform::fmOpenRead | platform::fmShareDenyNone);
    stream_->SetSize(0);
    stream_->SetPosition(0);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::int64_t total = 0;
    for (;;) {
        const std::int64_t n = stub.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        if (n <= 0) break;
        WriteChecked(buffer.data(), static_cast<std::size_t>(n));
        total += n;
    }
    StubSize = total;
}

void TQXDirManager::WriteChecked(const void* data, std::size_t count) {
    if (stream_->Write(data, static_cast<std::int64_t>(count)) !=
        static_cast<std::int64_t>(count)) {
        throw EQXException(qxeWriteToStream, archiver_ ? archiver_->Name() : std::string());
    }
}

void TQXDirManager::WriteCentralDirectory(bool reposition, platform::TStream* stream) {
    if (stream != nullptr) {
        stream_ = stream;
        otherStream_ = archiver_ != nullptr && stream_ != archiver_->ArchiveStream();
    }
    std::int64_t start = stream_->Size();
    if (!reposition) {
        TEndRecord found;
        std::int64_t position = -1;
        if (FindEndRecord(found, position)) {
            start = std::max<std::int64_t>(
                0, position - static_cast<std::int64_t>(found.DirectorySize));
        }
    }
    stream_->SetPosition(start);
    stream_->SetSize(start);
    CentralDirOffset = start;

    const bool oemNames = archiver_ == nullptr || archiver_->Options.OEMFileNames;
    const std::string component = archiver_ ? archiver_->Name() : std::string();
    const std::int32_t count = Directory.Count();
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(count) * 96 + kEndRecordSize + kZip64EndRecordSize +
                kZip64LocatorSize + Comment.size());
    for (std::int32_t i = 0; i < count; ++i) {
        TDirItem& item = Directory.ItemAt(i);
        TDirHeader& h = item.Header;
        std::uint8_t zip64[32];
        std::size_t zip64Data = 0;
        if (h.UncompressedSize == kMax32)
            platform::StoreU64LE(zip64 + 4 + (zip64Data += 8) - 8, item.UncompressedSize64);
        if (h.CompressedSize == kMax32)
            platform::StoreU64LE(zip64 + 4 + (zip64Data += 8) - 8, item.CompressedSize64);
        if (h.LocalHeaderOffset == kMax32)
            platform::StoreU64LE(zip64 + 4 + (zip64Data += 8) - 8, item.LocalHeaderOffset64);
        if (h.DiskNumberStart == kMax16)
            platform::StoreU32LE(zip64 + 4 + (zip64Data += 4) - 4, item.DiskNumber);
        const bool hasZip64 = zip64Data > 0;
        if (hasZip64) {
            platform::StoreU16LE(zip64, kZip64ExtraId);
            platform::StoreU16LE(zip64 + 2, static_cast<std::uint16_t>(zip64Data));
        }
        std::size_t extraLength = hasZip64 ? 4 + zip64Data : 0;
        for (const auto& field : item.ExtraFields) extraLength += 4 + field.Data.size();
        StoredBytes name = NameAsWritten(item.StoredName, oemNames);
        if (name.truncated) {
            // Only an item read from an existing archive gets here (a new item with such a name
            // fails before it is written): its local header holds the whole name, so must this.
            name.bytes = item.StoredName;
            name.truncated = false;
        }
        if (name.bytes.size() > kMaxStoredNameBytes || extraLength > kMax16 ||
            item.Comment.size() > kMax16) {
            throw EQXException(qxeFileNameTooLong, component,
                               {QXFormatArg(std::string(item.StoredName))});
        }
        h.Flags = name.utf8 ? (h.Flags | kFlagUtf8) : (h.Flags & ~kFlagUtf8);
        h.NameLength = static_cast<std::uint16_t>(name.bytes.size());
        h.ExtraLength = static_cast<std::uint16_t>(extraLength);
        h.CommentLength = static_cast<std::uint16_t>(item.Comment.size());
        const std::size_t at = out.size();
        out.resize(at + kCentralHeaderSize);
        h.Store(out.data() + at);
        out.insert(out.end(), name.bytes.begin(), name.bytes.end());
        if (hasZip64) out.insert(out.end(), zip64, zip64 + 4 + zip64Data);
        for (const auto& field : item.ExtraFields) {
            std::uint8_t head[4];
            platform::StoreU16LE(head, field.HeaderID);
            platform::StoreU16LE(head + 2, static_cast<std::uint16_t>(field.Data.size()));
            out.insert(out.end(), head, head + 4);
            out.insert(out.end(), field.Data.begin(), field.Data.end());
        }
        out.insert(out.end(), item.Comment.begin(), item.Comment.end());
    }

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
    HasZip64 = endPos >= kMax32 || count >= kMax16;
    if (HasZip64) {
        std::uint8_t rec[kZip64EndRecordSize + kZip64LocatorSize];
        platform::StoreU32LE(rec + 0, kZip64EndRecordSignature);
        platform::StoreU64LE(rec + 4, 44);
        platform::StoreU16LE(rec + 12, kVersionZip64);
        platform::StoreU16LE(rec + 14, kVersionZip64);
        platform::StoreU32LE(rec + 16, volume);
        platform::StoreU32LE(rec + 20, volume);
        platform::StoreU64LE(rec + 24, static_cast<std::uint64_t>(count));
        platform::StoreU64LE(rec + 32, static_cast<std::uint64_t>(count));
        platform::StoreU64LE(rec + 40, dirSize);
        platform::StoreU64LE(rec + 48, dirStart);
        std::uint8_t* loc = rec + kZip64EndRecordSize;
        platform::StoreU32LE(loc + 0, kZip64LocatorSignature);
        platform::StoreU32LE(loc + 4, volume);
        platform::StoreU64LE(loc + 8, endPos);
        platform::StoreU32LE(loc + 16, volume + 1);
        out.insert(out.end(), rec, rec + sizeof rec);
    }
    std::uint8_t end[kEndRecordSize];
    platform::StoreU32LE(end + 0, EndRecord.Signature);
    platform::StoreU16LE(end + 4, EndRecord.DiskNumber);
    platform::StoreU16LE(end + 6, EndRecord.StartDisk);
    platform::StoreU16LE(end + 8, EndRecord.EntriesOnDisk);
    platform::StoreU16LE(end + 10, EndRecord.TotalEntries);
    platform::StoreU32LE(end + 12, EndRecord.DirectorySize);
    platform::StoreU32LE(end + 16, EndRecord.DirectoryOffset);
    platform::StoreU16LE(end + 20, EndRecord.CommentLength);
    out.insert(out.end(), end, end + kEndRecordSize);
    out.insert(out.end(), Comment.begin(), Comment.begin() + EndRecord.CommentLength);
    WriteChecked(out.data(), out.size());
}

bool TQXDirManager::FindEndRecord(TEndRecord& record, std::int64_t& position) {
    record = TEndRecord{};
    position = -1;
    Comment.clear();
    const std::int64_t size = stream_->Size();
    const std::int64_t window = std::min(size, kEndRecordSearchWindow);
    if (window < static_cast<std::int64_t>(kEndRecordSize)) return false;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(window));
    stream_->SetPosition(size - window);
    if (!ReadAll(*stream_, buf.data(), buf.size())) return false;
    for (std::int64_t p = window - static_cast<std::int64_t>(kEndRecordSize); p >= 0; --p) {
        const std::uint8_t* r = buf.data() + p;
        if (platform::LoadU32LE(r) != kEndRecordSignature) continue;
        TEndRecord c;
        c.DiskNumber = platform::LoadU16LE(r + 4);
        c.StartDisk = platform::LoadU16LE(r + 6);
        c.EntriesOnDisk = platform::LoadU16LE(r + 8);
        c.TotalEntries = platform::LoadU16LE(r + 10);
        c.DirectorySize = platform::LoadU32LE(r + 12);
        c.DirectoryOffset = platform::LoadU32LE(r + 16);
        c.CommentLength = platform::LoadU16LE(r + 20);
        const std::int64_t abs = size - window + p;
        if (c.StartDisk > c.DiskNumber || c.EntriesOnDisk > c.TotalEntries) continue;
        if (c.DirectorySize != kMax32 && c.DirectorySize >= abs + 22) continue;
        if (c.DiskNumber == 0 && c.DirectoryOffset != kMax32 &&
            static_cast<std::int64_t>(c.DirectoryOffset) + c.DirectorySize >= abs + 22) {
            continue;
        }
        if (abs + 22 + c.CommentLength > size) continue;
        record = c;
        position = abs;
        const auto commentAt = static_cast<std::size_t>(p) + kEndRecordSize;
        Comment.assign(reinterpret_cast<const char*>(buf.data()) + commentAt, c.CommentLength);
        return true;
    }
    return false;
}

void TQXDirManager::LoadDirectory() {
    Reset();
    StubSize = 0;
    HasZip64 = false;
    TEndRecord end;
    std::int64_t endPos = -1;
    if (!FindEndRecord(end, endPos)) RaiseDamaged(archiver_);  // rebuilding is not built
    EndRecord = end;
    std::uint64_t total = end.TotalEntries;
    std::uint64_t dirSize = end.DirectorySize;
    std::uint64_t dirOffset = end.DirectoryOffset;
    std::uint32_t startDisk = end.StartDisk;
    std::uint32_t thisDisk = end.DiskNumber;
    if (endPos >= static_cast<std::int64_t>(kZip64LocatorSize)) {
        std::uint8_t loc[kZip64LocatorSize];
        stream_->SetPosition(endPos - static_cast<std::int64_t>(kZip64LocatorSize));
        if (ReadAll(*stream_, loc, sizeof loc) &&
            platform::LoadU32LE(loc) == kZip64LocatorSignature) {
            const std::uint64_t recAt = platform::LoadU64LE(loc + 8);
            std::uint8_t rec[kZip64EndRecordSize];
            if (recAt > static_cast<std::uint64_t>(endPos)) {
                throw EQXException(qxeZip64Missing, archiver_ ? archiver_->Name() : "");
            }
            stream_->SetPosition(static_cast<std::int64_t>(recAt));
            if (!ReadAll(*stream_, rec, sizeof rec) ||
                platform::LoadU32LE(rec) != kZip64EndRecordSignature) {
                throw EQXException(qxeZip64Missing, archiver_ ? archiver_->Name() : "");
            }
            HasZip64 = true;
            thisDisk = platform::LoadU32LE(rec + 16);
            startDisk = platform::LoadU32LE(rec + 20);
            total = platform::LoadU64LE(rec + 32);
            dirSize = platform::LoadU64LE(rec + 40);
            dirOffset = platform::LoadU64LE(rec + 48);
            endPos = static_cast<std::int64_t>(recAt);
        }
    }
    // Multi-volume archives are not built; their directory is not read.
    if (thisDisk != 0 || startDisk != 0) RaiseDamaged(archiver_);
    if (!HasZip64 && total >= kMax16) RaiseDamaged(archiver_);
    if (dirSize > static_cast<std::uint64_t>(endPos) ||
        static_cast<std::int64_t>(dirSize) > kMaxDirectoryBytes ||
        total > dirSize / kCentralHeaderSize) {
        RaiseDamaged(archiver_);
    }
    (void)dirOffset;
    const std::int64_t dirStart = endPos - static_cast<std::int64_t>(dirSize);
    std::vector<std::uint8_t> dir(static_cast<std::size_t>(dirSize));
    stream_->SetPosition(dirStart);
    if (!ReadAll(*stream_, dir.data(), dir.size())) RaiseDamaged(archiver_);
    CentralDirOffset = dirStart;

    const bool oemNames = archiver_ == nullptr || archiver_->Options.OEMFileNames;
    std::size_t at = 0;
    Directory.SetCount(static_cast<std::int32_t>(total));
    for (std::uint64_t n = 0; n < total; ++n) {
        if (dir.size() - at < kCentralHeaderSize) RaiseDamaged(archiver_);
        TDirItem item;
        item.Header.Load(dir.data() + at);
        if (item.Header.Signature != kCentralHeaderSignature) RaiseDamaged(archiver_);
        at += kCentralHeaderSize;
        const TDirHeader& h = item.Header;
        const std::size_t varLength =
            static_cast<std::size_t>(h.NameLength) + h.ExtraLength + h.CommentLength;
        if (dir.size() - at < varLength) RaiseDamaged(archiver_);
        std::string rawName(reinterpret_cast<const char*>(dir.data() + at), h.NameLength);
        at += h.NameLength;
        if ((h.Flags & kFlagUtf8) != 0) {
            item.StoredName = rawName;
        } else {
            if (oemNames) OemToAnsi(rawName);
            item.StoredName = FromStoredBytes(rawName);
        }
        // Without a Zip64 field, a header value of 0xFFFFFFFF is the value itself.
        item.UncompressedSize64 = h.UncompressedSize;
        item.CompressedSize64 = h.CompressedSize;
        item.LocalHeaderOffset64 = h.LocalHeaderOffset;
        item.DiskNumber = h.DiskNumberStart;
        const std::uint8_t* extra = dir.data() + at;
        std::size_t left = h.ExtraLength;
        at += h.ExtraLength;
        while (left >= 4) {
            const std::uint16_t id = platform::LoadU16LE(extra);
            const std::size_t size =
                std::min<std::size_t>(platform::LoadU16LE(extra + 2), left - 4);
            const std::uint8_t* data = extra + 4;
            if (id == kZip64ExtraId) {
                std::size_t k = 0;
                auto take64 = [&](std::uint64_t& v) {
                    // A value the header defers to the field must be there.
                    if (k + 8 > size) RaiseDamaged(archiver_);
                    v = platform::LoadU64LE(data + k);
                    k += 8;
                };
                if (h.UncompressedSize == kMax32) take64(item.UncompressedSize64);
                if (h.CompressedSize == kMax32) take64(item.CompressedSize64);
                if (h.LocalHeaderOffset == kMax32) take64(item.LocalHeaderOffset64);
                if (h.DiskNumberStart == kMax16) {
                    if (k + 4 > size) RaiseDamaged(archiver_);
                    item.DiskNumber = platform::LoadU32LE(data + k);
                }
                item.Zip64 = true;
            } else {
                TQXExtraField field;
                field.HeaderID = id;
                field.Data.assign(data, data + size);
                if (id == kUnicodeNameExtraId && size >= 8 &&
                    platform::LoadU32LE(data) == kUnicodeNameSignature) {
                    const std::uint32_t units = platform::LoadU32LE(data + 4);
                    if (units <= (size - 8) / 2) {
                        std::u16string wide;
                        for (std::uint32_t u = 0; u < units; ++u) {
                            wide.push_back(
                                static_cast<char16_t>(platform::LoadU16LE(data + 8 + 2 * u)));
                        }
                        item.StoredName = Utf16ToUtf8(wide);
                    }
                }
                item.ExtraFields.push_back(std::move(field));
            }
            extra += 4 + size;
            left -= 4 + size;
        }
        item.Comment.assign(reinterpret_cast<const char*>(dir.data() + at), h.CommentLength);
        at += h.CommentLength;
        item.ActualMethod = h.Method;
        const auto index = static_cast<std::int32_t>(n);
        Directory.Put(index, item);
    }
    // The stub is everything before the first item's local header (the end record's position
    // when there are no items).
    if (total == 0) {
        StubSize = endPos;
        return;
    }
    FindStub(dirStart);
    // Every local header must lie before the central directory: a commit cuts the file at the
    // offsets and copies from them.
    for (std::int32_t i = 0; i < Directory.Count(); ++i) {
        const std::uint64_t localOffset = Directory.ItemAt(i).LocalOffset();
        if (localOffset + kLocalHeaderSize > static_cast<std::uint64_t>(dirStart)) {
            RaiseDamaged(archiver_);
        }
    }
}

void TQXDirManager::FindStub(std::int64_t dirStart) {
    const TDirItem& first = Directory.ItemAt(0);
    const std::int64_t from = static_cast<std::int64_t>(first.LocalOffset());
    std::vector<std::uint8_t> window(kStubSearchWindow + kLocalHeaderSize);
    for (std::int64_t p = from; p < dirStart; p += static_cast<std::int64_t>(kStubSearchWindow)) {
        stream_->SetPosition(p);
        const std::size_t got = ReadSome(*stream_, window.data(), window.size());
        for (std::size_t k = 0; k + kLocalHeaderSize <= got && k < kStubSearchWindow; ++k) {
            const std::uint8_t* r = window.data() + k;
            if (platform::LoadU32LE(r) != kLocalHeaderSignature) continue;
            const bool same = platform::LoadU16LE(r + 6) == first.Header.Flags &&
                              platform::LoadU16LE(r + 8) == first.Header.Method &&
                              platform::LoadU16LE(r + 10) == first.Header.Time &&
                              platform::LoadU16LE(r + 12) == first.Header.Date &&
                              platform::LoadU32LE(r + 14) == first.Header.CRC32;
            if (p + static_cast<std::int64_t>(k) == 0 || same) {
                StubSize = p + static_cast<std::int64_t>(k);
                if (static_cast<std::int64_t>(first.LocalOffset()) < StubSize) {
                    for (std::int32_t i = 0; i < Directory.Count(); ++i) {
                        TDirItem& item = Directory.ItemAt(i);
                        const std::uint64_t moved =
                            item.LocalOffset() + static_cast<std::uint64_t>(StubSize);
                        if (item.Header.LocalHeaderOffset == kMax32 || moved >= kMax32) {
                            item.Header.LocalHeaderOffset = kMax32;
                            item.LocalHeaderOffset64 = moved;
                        } else {
                            item.Header.LocalHeaderOffset = static_cast<std::uint32_t>(moved);
                        }
                    }
                }
                return;
            }
        }
    }
}

}  // namespace zipwriter
