// Writing one new item: its local header, its data (raw deflate at the item's level, or stored)
// with the CRC-32 of the source computed in the same pass, and the rewrite of the local header
// once the sizes and CRC are known (no data descriptor is ever written).
//
// The source is read in blocks of ReadBufferSize(mode) bytes; every block but the last is
// deflated with a sync flush, the last with finish, so the item's data is one raw deflate
// stream. A block that cannot be written completely is retried at the same position after the
// OnDiskFull decision. The caller (the commit) must have positioned the archive stream at the
// end of the written part of the archive.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>

#include "zip/Tolvarek.h"

namespace zipwriter {

namespace {

constexpr std::size_t kZip64LocalFieldSize = 20;  // ID, size, uncompressed and compressed size

// Output room for one deflated block: the block plus a tenth plus 12 bytes, rounded up to 256.
std::size_t OutputBufferSize(std::size_t block) {
    const std::uint64_t n = static_cast<std::uint64_t>(block) + block / 10 + 12;
    return static_cast<std::size_t>((n + 255) / 256 * 256);
}

struct Deflater {
    z_stream zs{};
    bool active = false;
    ~Deflater() {
        if (active) deflateEnd(&zs);
    }
};

}  // namespace

bool TQXBaseArchiver::WriteWithRetry(const void* buffer, std::size_t count) {
    const std::int64_t position = stream_->Position();
    for (;;) {
        if (WriteAll(*stream_, buffer, count)) return true;
        bool cancel = true;
        DoOnDiskFull(-1, FileName, cancel);
        if (cancel) {
            cancel_ = true;
            return false;
        }
        stream_->SetPosition(position);
    }
}

bool TQXBaseArchiver::CompressItemData(platform::TStream& source, TDirItem& item) {
    TDirHeader h = item.Header;
    struct WriteBack {
        TDirItem& item;
        TDirHeader& header;
        ~WriteBack() { item.Header = header; }
    } writeBack{item, h};

    source.SetPosition(0);
    std::uint64_t bytesRead = 0;
    std::uint64_t compressed = 0;
    std::uint32_t crc = 0xFFFFFFFFu;
    const std::size_t readSize = ReadBufferSize(item.CompressionMode);
    const std::int64_t rawSize = source.Size();
    const std::uint64_t size =
        rawSize < 0 ? static_cast<std::uint32_t>(rawSize) : static_cast<std::uint64_t>(rawSize);
    std::vector<std::uint8_t> readBuffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, readSize)));
    const bool deflated = item.Header.Method != 0;
    Deflater deflater;
    bool failed = false;
    if (deflated && size > 0) {
        if (deflateInit2(&deflater.zs, item.CompressionMode, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            failed = true;
        } else {
            deflater.active = true;
        }
    }
    currentItemSize_ = static_cast<std::int64_t>(size);
    std::vector<std::uint8_t> out;
    const TQXProcessOperation operation = item.Operation;
    while (!failed && bytesRead < size) {
        currentItemDone_ = static_cast<std::int64_t>(bytesRead);
        if (progressEnabled_) {
            DoOnFileProgress(item.SourcePath, operation, cancel_, TQXProgressPhase::ppProcess,
                             static_cast<double>(bytesRead) / static_cast<double>(size) * 100.0);
            if (cancel_) break;
            const double overall = totalBytes_ > 0
                                       ? static_cast<double>(bytesProcessed_ + currentItemDone_) /
                                             static_cast<double>(totalBytes_) * 100.0
                                       : 50.0;
            DoOnOverallProgress(operation, TQXProgressPhase::ppProcess, cancel_, overall);
            if (cancel_) break;
        }
        const auto block =
            static_cast<std::size_t>(std::min<std::uint64_t>(readSize, size - bytesRead));
        if (ReadSome(source, readBuffer.data(), block) != block) break;  // the source shrank
        crc = UpdateCRC32(crc, readBuffer.data(), block);
        const std::uint8_t* data = readBuffer.data();
        std::size_t length = block;
        if (deflated) {
            const bool last = size - bytesRead == block;
            out.resize(OutputBufferSize(block));
            z_stream& zs = deflater.zs;
            zs.next_in = readBuffer.data();
            zs.avail_in = static_cast<uInt>(block);
            std::size_t produced = 0;
            int rc;
            do {
                if (out.size() - produced < 64) out.resize(out.size() * 2);
                zs.next_out = out.data() + produced;
                zs.avail_out = static_cast<uInt>(out.size() - produced);
                rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
                produced = out.size() - zs.avail_out;
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
            } while (last ? rc != Z_STREAM_END : (zs.avail_in != 0 || zs.avail_out == 0));
            if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && !last)) {
                failed = true;  // reported as a shortfall below
                break;
            }
            data = out.data();
            length = produced;
        }
        bytesRead += block;
        if (!WriteWithRetry(data, length)) {
            bytesRead -= block;
            break;
        }
        compressed += length;
    }
    bytesProcessed_ += static_cast<std::int64_t>(size);
    h.CompressedSize = static_cast<std::uint32_t>(compressed);
    h.UncompressedSize = static_cast<std::uint32_t>(size);
    h.CRC32 = ~crc;

    if (bytesRead == size && !failed) {
        if (compressed >= kMax32 || Zip64Mode == TZip64Mode::zmAlways) {
            item.Zip64 = true;
            h.CompressedSize = kMax32;
            item.CompressedSize64 = compressed;
        }
        if (size >= kMax32 || Zip64Mode == TZip64Mode::zmAlways) {
            item.Zip64 = true;
            h.UncompressedSize = kMax32;
            item.UncompressedSize64 = size;
        }
        if (item.Zip64 && Zip64Mode == TZip64Mode::zmDisabled) {
            RaiseError(qxeZip64AfterCompress, {QXFormatArg(item.SourcePath)});
        }
        if (size == 0) {
            h.Method = 0;
            item.ActualMethod = 0;
        }
        return true;
    }
    if (cancel_) return false;
    RaiseError(qxeInvalidCompressedSize, {QXFormatArg(static_cast<std::int64_t>(size)),
                                          QXFormatArg(static_cast<std::int64_t>(bytesRead))});
    return false;
}

void TQXBaseArchiver::HandleItemFailure(const std::string& name, TQXProcessOperation operation,
                                        const EQXException& error, CommitState& state) {
    if (!stream_) {
        state.action = TQXAction::fxaAbort;
        return;
    }
    TQXAction action = TQXAction::fxaIgnore;
    DoOnProcessFileFailure(name, operation, action, error.Message(), error.ErrorCode(),
                           error.NativeError());
    state.action = action;
}

namespace {

// What the local header of a new item records besides the item's own header fields.
struct LocalHeaderLayout {
    std::uint16_t Version = 0;
    bool Zip64 = false;  // a Zip64 field with both sizes follows the name
    std::uint64_t SourceSize = 0;
    std::size_t NameLength = 0;
    std::size_t ExtraTotal = 0;  // the Zip64 field and the Unicode name field
};

// The Unicode name field (header and data) of the item's stored name. The field's data also
// replaces any Unicode name field among the item's extra fields, for the central directory.
std::vector<std::uint8_t> UnicodeNameField(TDirItem& item) {
    const std::u16string wide = Utf8ToUtf16(item.StoredName);
    std::uint8_t fieldHead[kExtraHeaderSize + kUnicodeNameHead];
    std::uint8_t* const data = fieldHead + kExtraHeaderSize;
    platform::StoreU16LE(fieldHead + kOffExtraId, kUnicodeNameExtraId);
    platform::StoreU16LE(fieldHead + kOffExtraSize,
                         static_cast<std::uint16_t>(kUnicodeNameHead + 2 * wide.size()));
    platform::StoreU32LE(data + kOffUnicodeSignature, kUnicodeNameSignature);
    platform::StoreU32LE(data + kOffUnicodeUnits, static_cast<std::uint32_t>(wide.size()));
    std::vector<std::uint8_t> field(fieldHead, fieldHead + sizeof fieldHead);
    for (const char16_t unit : wide) {
        field.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        field.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    auto& fields = item.ExtraFields;
    fields.erase(
        std::remove_if(fields.begin(), fields.end(),
                       [](const TQXExtraField& f) { return f.HeaderID == kUnicodeNameExtraId; }),
        fields.end());
    fields.push_back({kUnicodeNameExtraId, {field.begin() + kExtraHeaderSize, field.end()}});
    return field;
}

// The fixed part of the local header. Written before the data (rewrite false) it has no
// compressed size and no extra length (a folder has its extra fields at once); rewritten after
// the data it has both.
std::vector<std::uint8_t> LocalHeaderBytes(const TDirItem& item, const LocalHeaderLayout& layout,
                                           bool rewrite, bool zip64Always) {
    std::uint8_t lh[kLocalHeaderSize];
    platform::StoreU32LE(lh + kOffLocalSignature, kLocalHeaderSignature);
    platform::StoreU16LE(lh + kOffLocalVersion, layout.Version);
    platform::StoreU16LE(lh + kOffLocalFlags, item.Header.Flags);
    platform::StoreU16LE(lh + kOffLocalMethod, item.Header.Method);
    platform::StoreU16LE(lh + kOffLocalTime, item.Header.Time);
    platform::StoreU16LE(lh + kOffLocalDate, item.Header.Date);
    platform::StoreU32LE(lh + kOffLocalCrc, item.Header.CRC32);
    std::uint32_t compressedField = 0;
    if (rewrite) {
        compressedField = item.Header.CompressedSize == kMax32 || zip64Always
                              ? kMax32
                              : item.Header.CompressedSize;
    }
    platform::StoreU32LE(lh + kOffLocalCompressed, compressedField);
    platform::StoreU32LE(lh + kOffLocalUncompressed,
                         item.IsFolder() ? 0
                         : layout.Zip64  ? kMax32
                                         : static_cast<std::uint32_t>(
                                              std::min<std::uint64_t>(layout.SourceSize, kMax32)));
    platform::StoreU16LE(lh + kOffLocalNameLength, static_cast<std::uint16_t>(layout.NameLength));
    platform::StoreU16LE(
        lh + kOffLocalExtraLength,
        static_cast<std::uint16_t>(rewrite || item.IsFolder() ? layout.ExtraTotal : 0));
    return std::vector<std::uint8_t>(lh, lh + kLocalHeaderSize);
}

// Appends the Zip64 field of a local header: both sizes, uncompressed first.
void AppendZip64LocalField(std::vector<std::uint8_t>& out, std::uint64_t size,
                           std::uint64_t compressed) {
    std::uint8_t field[kZip64LocalFieldSize];
    std::uint8_t* const data = field + kExtraHeaderSize;
    platform::StoreU16LE(field + kOffExtraId, kZip64ExtraId);
    platform::StoreU16LE(field + kOffExtraSize, kZip64LocalFieldSize - kExtraHeaderSize);
    platform::StoreU64LE(data, size);
    platform::StoreU64LE(data + 8, compressed);
    out.insert(out.end(), field, field + sizeof field);
}

}  // namespace

std::unique_ptr<platform::TFileStream> TQXBaseArchiver::OpenItemSource(const TDirItem& item,
                                                                       std::uint64_t& size) {
    if (item.SourcePath.size() > kMaxSourcePath) {
        RaiseError(qxeFileNameTooLong, {QXFormatArg(item.SourcePath)});
    }
    struct stat st {};
    if (::stat(item.SourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        RaiseError(qxeCannotOpenFile, {QXFormatArg(item.SourcePath)});
    }
    std::unique_ptr<platform::TFileStream> source;
    try {
        source = std::make_unique<platform::TFileStream>(item.SourcePath, platform::fmOpenRead);
    } catch (const platform::Exception&) {
        RaiseError(qxeCannotOpenFile, {QXFormatArg(item.SourcePath)});
    }
    // The sharing that ShareMode asks for: only smShareDenyNone lets other opens (also writers)
    // go on; every other mode keeps the file to this read while it lasts, the nearest the
    // emulation comes to denying writing or reading alone.
    if (!TakeReadShareLock(source->Handle(),
                           Options.ShareMode != TQXFileShareMode::smShareDenyNone)) {
        source.reset();
        RaiseError(qxeCannotOpenFile, {QXFormatArg(item.SourcePath)});
    }
    size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, source->Size()));
    return source;
}

bool TQXBaseArchiver::WriteNewItem(TDirItem& item, const StoredBytes& name,
                                   platform::TStream* source, std::uint64_t sourceSize,
                                   std::int64_t headerPosition) {
    const bool zip64Always = Zip64Mode == TZip64Mode::zmAlways;
    item.SetLocalOffset(static_cast<std::uint64_t>(headerPosition), zip64Always);
    const bool bigSource = sourceSize >= kMax32 || zip64Always;
    LocalHeaderLayout layout;
    layout.Version = item.Zip64 || bigSource ? kVersionZip64
                                             : (Options.OEMFileNames ? kVersionOem : kVersionAnsi);
    item.Header.VersionNeeded = layout.Version;
    item.Header.VersionMadeBy = layout.Version;
    if (item.Zip64 && Zip64Mode == TZip64Mode::zmDisabled) {
        RaiseError(qxeZip64BeforeWrite, {QXFormatArg(item.SourcePath)});
    }
    layout.Zip64 = !item.IsFolder() && bigSource;
    layout.SourceSize = sourceSize;
    layout.NameLength = name.bytes.size();

    // Extra fields of the local header besides the Zip64 field.
    const std::vector<std::uint8_t> unicode =
        UnicodeFilenames ? UnicodeNameField(item) : std::vector<std::uint8_t>();
    layout.ExtraTotal = (layout.Zip64 ? kZip64LocalFieldSize : 0) + unicode.size();
    if (layout.ExtraTotal > kMax16) {
        RaiseError(qxeFileNameTooLong, {QXFormatArg(item.SourcePath)});
    }

    std::vector<std::uint8_t> head = LocalHeaderBytes(item, layout, false, zip64Always);
    head.insert(head.end(), name.bytes.begin(), name.bytes.end());
    if (layout.Zip64) head.insert(head.end(), kZip64LocalFieldSize, 0);
    head.insert(head.end(), unicode.begin(), unicode.end());
    if (!WriteWithRetry(head.data(), head.size())) return false;  // cancelled

    if (source == nullptr || !CompressItemData(*source, item)) return true;
    // The data holds what was read, which is what the central entry records; a source that
    // grew since it was opened must not leave its first size here.
    layout.SourceSize = item.UncompressedSize();
    if (item.Header.CompressedSize == 0 && layout.SourceSize == 0) item.Header.Method = 0;
    const std::int64_t end = stream_->Position();
    std::vector<std::uint8_t> again = LocalHeaderBytes(item, layout, true, zip64Always);
    again.insert(again.end(), name.bytes.begin(), name.bytes.end());
    if (layout.Zip64) AppendZip64LocalField(again, layout.SourceSize, item.CompressedSize());
    stream_->SetPosition(headerPosition);
    if (!WriteAll(*stream_, again.data(), again.size())) RaiseError(qxeWriteToStream);
    stream_->SetPosition(end);
    return true;
}

bool TQXBaseArchiver::CompressNewItem(std::int32_t index, CommitState& state) {
    TQXDirArray& dir = dirManager_->Directory;
    const TQXProcessOperation operation = dir.ItemAt(index).Operation;
    const std::string eventName =
        operation == TQXProcessOperation::poAdd || operation == TQXProcessOperation::poMove
            ? dir.ItemAt(index).SourcePath
            : dir.ItemAt(index).StoredName;
    DoOnFileProgress(eventName, operation, cancel_, TQXProgressPhase::ppStart, 0);
    if (cancel_) return false;

    const std::int64_t headerPosition = stream_->Position();
    std::unique_ptr<platform::TFileStream> source;
    try {
        TDirItem& item = dir.ItemAt(index);
        // Written anew: the name is converted again, whatever an old archive stored.
        item.RawName.clear();
        item.HasRawName = false;
        const StoredBytes name = NameAsWritten(item.StoredName, Options.OEMFileNames);
        if (name.truncated || name.bytes.size() > kMaxStoredNameBytes) {
            // A cut name could collide with another item's: the item fails instead.
            RaiseError(qxeFileNameTooLong, {QXFormatArg(item.SourcePath)});
        }
        item.Header.Flags =
            name.utf8 ? (item.Header.Flags | kFlagUtf8) : (item.Header.Flags & ~kFlagUtf8);
        item.Zip64 = false;
        std::uint64_t sourceSize = 0;
        if (!item.IsFolder()) source = OpenItemSource(item, sourceSize);
        const bool written = WriteNewItem(item, name, source.get(), sourceSize, headerPosition);
        source.reset();
        if (!written || cancel_) return false;
        stream_->SetPosition(stream_->Size());
    } catch (const EQXException& error) {
        source.reset();
        // Nothing of the failed attempt stays in the file.
        if (stream_) {
            stream_->SetPosition(headerPosition);
            stream_->SetSize(headerPosition);
        }
        const TDirItem& item = dir.ItemAt(index);
        HandleItemFailure(
            operation == TQXProcessOperation::poUpdate ? item.StoredName : item.SourcePath,
            operation, error, state);
        return false;
    }
    DoOnFileProgress(eventName, operation, cancel_, TQXProgressPhase::ppEnd, 100);
    return true;
}

}  // namespace zipwriter
