// Multi-volume archives, the writing side: the writes that move on to the next volume when one
// is full, and the distribution of a new archive over its volumes (VolumeOpening.cpp names and
// opens the volumes and reads a directory spread over them).
//
// A new multi-volume archive is first written whole into a temporary file by the ordinary
// commit; DistributeToVolumes then copies it into the volumes: the stub (it must fit the first
// volume), every item's local header in one piece followed by its data (which may continue on
// the next volumes), each central entry in one piece, and the end records in one piece in the
// last volume. Items and central entries take the number of the volume they start in and their
// offset within it. The last volume ends under the archive's own name (FileName).
//
// Guarantees: a distribution that fails or is cancelled removes every volume it created and the
// temporary file.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "zip/Tolvarek.h"

namespace zipwriter {

namespace {

// Chunk of a copy into the volumes.
constexpr std::int64_t kVolumeCopyChunk = 1000000;

}  // namespace

// ---- Writing volumes -------------------------------------------------------------------------

std::int64_t TQXBaseArchiver::MultiVolumeWrite(const void* data, std::int64_t count,
                                               std::int64_t needed) {
    if (!MultiVolume() || stagingPath_.empty()) return stream_->Write(data, count);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::int64_t written = 0;
    // Each pass fills what the current volume can take, then opens the next. With needed -1 a
    // write may split across volumes. Otherwise the remaining bytes go here only if they and
    // needed more bytes fit; if not, nothing is written here. E.g. count 30 with room 20: needed
    // -1 writes 20 here and 10 in the next volume; needed 0 writes all 30 in the next.
    while (written < count) {
        const std::int64_t free = FreeSpace(currentVolumeFileName_);
        const std::int64_t limit = VolumeSizeLimit(currentVolume_);
        const std::int64_t size = stream_->Size();
        // A negative limit means the volume has no size limit, so only the free disk space bounds
        // the room.
        const std::int64_t room = limit >= 0 ? std::min(limit - size, free) : free;
        // A volume already past its limit ends the write short, and the caller sees fewer bytes
        // than count.
        if (room < 0) break;
        const std::int64_t left = count - written;
        std::int64_t n = 0;
        if (needed == -1 || room >= left + needed) {
            n = std::min(room, left);
            if (n > 0 && stream_->Write(bytes + written, n) != n) break;
            written += n;
        }
        if (written >= count) break;
        // A fresh volume that cannot take anything would be followed by another one forever.
        if (n == 0 && size == 0) break;
        if (spanningMode_ == TQXSpanningMode::smSpanning) {
            if (auto* file = dynamic_cast<platform::TFileStream*>(stream_.get())) {
                file->FlushBuffers();
            }
        }
        TQXVolumeNumberInfo next;
        next.SetNumber(currentVolume_.Number + 1);
        OpenVolume(next);
    }
    // The result is less than count when a volume fails to take its share; WriteToVolumes turns
    // that into an error.
    return written;
}

void TQXBaseArchiver::WriteToVolumes(const void* data, std::int64_t count, std::int64_t needed) {
    if (MultiVolumeWrite(data, count, needed) != count) RaiseError(qxeWriteToStream);
}

void TQXBaseArchiver::CopyToVolumes(platform::TStream& source, std::int64_t count,
                                    bool withProgress) {
    // A negative count copies the rest of the source from its current position.
    if (count < 0) count = source.Size() - source.Position();
    // The buffer holds at most one 1,000,000-byte chunk and at least one byte, so a count of 0
    // still gets a valid buffer while the loop never runs.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(count, 1), kVolumeCopyChunk)));
    bool cancel = false;
    if (withProgress) DoOnCopyTempFileProgress(TQXProgressPhase::ppStart, cancel, 0);
    std::int64_t copied = 0;
    // Chunks are written with needed -1, so they may split over volumes. E.g. count 2,500,000
    // copies 1,000,000, 1,000,000 and 500,000 bytes, reporting 40, 80 and 100 percent.
    while (!cancel && copied < count) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(count - copied, static_cast<std::int64_t>(buffer.size())));
        // A source holding fewer than count bytes is reported as a damaged archive.
        if (!ReadAll(source, buffer.data(), n)) RaiseError(qxeArchiveDamaged);
        WriteToVolumes(buffer.data(), static_cast<std::int64_t>(n), -1);
        copied += static_cast<std::int64_t>(n);
        if (withProgress) {
            DoOnCopyTempFileProgress(
                TQXProgressPhase::ppProcess, cancel,
                static_cast<double>(copied) / static_cast<double>(count) * 100.0);
        }
    }
    // A cancel from the progress event is thrown as an incomplete batch, so the distribution stops
    // before any later item, central entry or end record is written.
    if (cancel) {
        throw EQXBatchIncomplete(
            (name_.empty() ? std::string() : name_ + ": ") +
                "Writing the volumes was cancelled; the volumes written were removed",
            false, {});
    }
    if (withProgress) DoOnCopyTempFileProgress(TQXProgressPhase::ppEnd, cancel, 100);
}

void TQXBaseArchiver::DistributeToVolumes() {
    // The staging file leaves stream_, and the writes below go to the volumes through stream_.
    // stagingPath_ stays set meanwhile, which is what makes MultiVolumeWrite apply the volume
    // limits.
    std::unique_ptr<platform::TStream> staging = std::move(stream_);
    OpenFirstVolume(*staging);
    // The order matters: the central entries carry the disk numbers and offsets that
    // CopyItemsToVolumes sets on each item, and the end records need the directory's place.
    CopyItemsToVolumes(*staging);
    TVolumeDirectory directory = WriteCentralDirectoryToVolumes();
    const std::uint32_t lastDisk = WriteEndRecordsToVolumes(directory);
    NameLastVolume();
    currentVolume_.LastNumber = static_cast<std::int32_t>(lastDisk);
    currentVolume_.SetLast();
    // The directory manager now works through the last volume, reopened under the archive's name.
    dirManager_->SetStream(stream_.get());
    staging.reset();
    ::unlink(stagingPath_.c_str());
    // With both cleared, a later DiscardVolumes returns at once and the finished volumes stay.
    stagingPath_.clear();
    createdVolumes_.clear();  // they are the archive now
}

void TQXBaseArchiver::OpenFirstVolume(platform::TStream& staging) {
    const std::int64_t stubSize = dirManager_->StubSize;
    currentVolume_.Reset();
    TQXVolumeNumberInfo first;
    first.SetFirst();
    if (stubSize > 0) {
        // The stub is written with needed 0, so it must fit whole in the first volume; a stub over
        // that volume's limit fails before the volume is opened.
        const std::int64_t limit = VolumeSizeLimit(first);
        if (limit >= 0 && stubSize > limit) RaiseError(qxeStubTooLarge);
    }
    OpenVolume(first);
    if (stubSize > 0) {
        std::vector<std::uint8_t> stub(static_cast<std::size_t>(stubSize));
        staging.SetPosition(0);
        if (!ReadAll(staging, stub.data(), stub.size())) RaiseError(qxeArchiveDamaged);
        WriteToVolumes(stub.data(), stubSize, 0);
    }
}

void TQXBaseArchiver::KeepTogetherInVolume(std::int64_t count) {
    // Opens the next volume when count bytes do not fit in the room left here, worked out as in
    // MultiVolumeWrite. An empty volume is kept even then, so the following needed-0 write fails
    // there instead of opening volumes without end.
    const std::int64_t free = FreeSpace(currentVolumeFileName_);
    const std::int64_t limit = VolumeSizeLimit(currentVolume_);
    const std::int64_t size = stream_->Size();
    const std::int64_t room = limit >= 0 ? std::min(limit - size, free) : free;
    if (room >= count || size == 0) return;
    TQXVolumeNumberInfo next;
    next.SetNumber(currentVolume_.Number + 1);
    OpenVolume(next);
}

void TQXBaseArchiver::CopyItemsToVolumes(platform::TStream& staging) {
    TQXDirArray& dir = dirManager_->Directory;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        TDirItem& item = dir.ItemAt(i);
        std::uint8_t lh[kLocalHeaderSize];
        // Bytes 26 and 28 of the fixed local header hold the name and extra field lengths, so the
        // whole header with name and extras is read and then placed as one piece.
        staging.SetPosition(static_cast<std::int64_t>(item.LocalOffset()));
        if (!ReadAll(staging, lh, sizeof lh)) RaiseError(qxeArchiveDamaged);
        std::vector<std::uint8_t> header(kLocalHeaderSize + platform::LoadU16LE(lh + 26) +
                                         platform::LoadU16LE(lh + 28));
        std::copy(lh, lh + kLocalHeaderSize, header.begin());
        if (!ReadAll(staging, header.data() + kLocalHeaderSize, header.size() - kLocalHeaderSize)) {
            RaiseError(qxeArchiveDamaged);
        }
        KeepTogetherInVolume(static_cast<std::int64_t>(header.size()));
        // The item takes the volume its local header starts in.
        const auto disk = static_cast<std::uint32_t>(currentVolume_.Number);
        item.DiskNumber = disk;
        // The 16-bit header field saturates at kMax16 while DiskNumber keeps the full number.
        item.Header.DiskNumberStart = disk >= kMax16 ? kMax16 : static_cast<std::uint16_t>(disk);
        // The new offset is the position within the current volume, taken after
        // KeepTogetherInVolume so it is where the header lands. The second argument passes on
        // whether the header's offset field held kMax32.
        item.SetLocalOffset(static_cast<std::uint64_t>(stream_->Position()),
                            item.Header.LocalHeaderOffset == kMax32);
        // The data copied next is CompressedSize bytes read on from the staging position just past
        // the header, and it may run into later volumes.
        WriteToVolumes(header.data(), static_cast<std::int64_t>(header.size()), 0);
        CopyToVolumes(staging, static_cast<std::int64_t>(item.CompressedSize()), true);
    }
}

TQXBaseArchiver::TVolumeDirectory TQXBaseArchiver::WriteCentralDirectoryToVolumes() {
    // The central entries as the directory writer forms them, then placed one by one.
    platform::TMemoryStream entries;
    // The entries are formed in memory first, so each one's length is known before it is placed.
    dirManager_->WriteCentralDirectory(true, &entries);
    const std::uint8_t* p = entries.Memory();
    std::size_t at = 0;
    TVolumeDirectory directory;
    directory.EntriesDiskNumber = currentVolume_.Number;
    const auto count = static_cast<std::uint64_t>(dirManager_->Directory.Count());
    for (std::uint64_t n = 0; n < count; ++n) {
        // Bytes 28, 30 and 32 of a central entry's fixed part hold its name, extra field and
        // comment lengths.
        const std::size_t length = kCentralHeaderSize + platform::LoadU16LE(p + at + 28) +
                                   platform::LoadU16LE(p + at + 30) +
                                   platform::LoadU16LE(p + at + 32);
        KeepTogetherInVolume(static_cast<std::int64_t>(length));
        // EntriesOnDisk counts only the entries in the latest volume the directory has reached. It
        // restarts at 0 whenever an entry moves to a new volume.
        if (currentVolume_.Number != directory.EntriesDiskNumber) {
            directory.EntriesDiskNumber = currentVolume_.Number;
            directory.EntriesOnDisk = 0;
        }
        // The first entry fixes the directory's start disk and its offset within that volume.
        if (n == 0) {
            directory.Disk = static_cast<std::uint32_t>(currentVolume_.Number);
            directory.Offset = static_cast<std::uint64_t>(stream_->Position());
        }
        // The fixed part is written only where the rest of the entry also fits, because needed is
        // the rest's length, so no entry is split between volumes.
        WriteToVolumes(p + at, kCentralHeaderSize,
                       static_cast<std::int64_t>(length - kCentralHeaderSize));
        WriteToVolumes(p + at + kCentralHeaderSize,
                       static_cast<std::int64_t>(length - kCentralHeaderSize), 0);
        ++directory.EntriesOnDisk;
        at += length;
        directory.Size += length;
    }
    return directory;
}

std::uint32_t TQXBaseArchiver::WriteEndRecordsToVolumes(TVolumeDirectory& directory) {
    TQXDirManager& manager = *dirManager_;
    const auto count = static_cast<std::uint64_t>(manager.Directory.Count());
    // The comment is cut to what its 16-bit length field can hold.
    const std::string comment = manager.Comment.substr(0, kMax16);
    // Room for the Zip64 end record and locator is reserved whether or not they are written, so
    // all end records land in one volume.
    const std::size_t endLength =
        kEndRecordSize + comment.size() + kZip64EndRecordSize + kZip64LocatorSize;
    KeepTogetherInVolume(static_cast<std::int64_t>(endLength));
    // With no entries the directory is empty, and its place is where the end records begin.
    if (count == 0) {
        directory.Disk = static_cast<std::uint32_t>(currentVolume_.Number);
        directory.Offset = static_cast<std::uint64_t>(stream_->Position());
    }
    // The entry count for this volume is the latest volume's count, or 0 when the end records
    // moved past the last entries' volume.
    const std::uint64_t onLastDisk =
        currentVolume_.Number == directory.EntriesDiskNumber ? directory.EntriesOnDisk : 0;
    const auto disk = static_cast<std::uint32_t>(currentVolume_.Number);
    const std::uint64_t endAt = static_cast<std::uint64_t>(stream_->Position());
    // Zip64 records are added when a value overflows its classic field: entry count or disk number
    // at kMax16 or above, or directory size, offset or end position at kMax32 or above.
    const bool zip64 = count >= kMax16 || directory.Size >= kMax32 || directory.Offset >= kMax32 ||
                       endAt >= kMax32 || disk >= kMax16;
    std::vector<std::uint8_t> out;
    if (zip64) {
        std::uint8_t rec[kZip64EndRecordSize + kZip64LocatorSize];
        platform::StoreU32LE(rec + 0, kZip64EndRecordSignature);
        // 44 is the record's length after its first 12 bytes; the stores below fill it up to byte
        // 56.
        platform::StoreU64LE(rec + 4, 44);
        platform::StoreU16LE(rec + 12, kVersionZip64);
        platform::StoreU16LE(rec + 14, kVersionZip64);
        platform::StoreU32LE(rec + 16, disk);
        platform::StoreU32LE(rec + 20, directory.Disk);
        platform::StoreU64LE(rec + 24, onLastDisk);
        platform::StoreU64LE(rec + 32, count);
        platform::StoreU64LE(rec + 40, directory.Size);
        platform::StoreU64LE(rec + 48, directory.Offset);
        std::uint8_t* loc = rec + kZip64EndRecordSize;
        platform::StoreU32LE(loc + 0, kZip64LocatorSignature);
        // The locator gives the volume and offset of the Zip64 record, and disk + 1 as the total
        // volume count.
        platform::StoreU32LE(loc + 4, disk);
        platform::StoreU64LE(loc + 8, endAt);
        platform::StoreU32LE(loc + 16, disk + 1);
        out.insert(out.end(), rec, rec + sizeof rec);
    }
    TEndRecord& end = manager.EndRecord;
    end = TEndRecord{};
    // Overflowing fields saturate at kMax16 or kMax32; the Zip64 record written above carries
    // their full values.
    auto cap16 = [](std::uint64_t v) {
        return v >= kMax16 ? kMax16 : static_cast<std::uint16_t>(v);
    };
    auto cap32 = [](std::uint64_t v) {
        return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v);
    };
    end.DiskNumber = cap16(disk);
    end.StartDisk = cap16(directory.Disk);
    end.EntriesOnDisk = cap16(onLastDisk);
    end.TotalEntries = cap16(count);
    end.DirectorySize = cap32(directory.Size);
    end.DirectoryOffset = cap32(directory.Offset);
    end.CommentLength = static_cast<std::uint16_t>(comment.size());
    std::uint8_t record[kEndRecordSize];
    platform::StoreU32LE(record + 0, end.Signature);
    platform::StoreU16LE(record + 4, end.DiskNumber);
    platform::StoreU16LE(record + 6, end.StartDisk);
    platform::StoreU16LE(record + 8, end.EntriesOnDisk);
    platform::StoreU16LE(record + 10, end.TotalEntries);
    platform::StoreU32LE(record + 12, end.DirectorySize);
    platform::StoreU32LE(record + 16, end.DirectoryOffset);
    platform::StoreU16LE(record + 20, end.CommentLength);
    out.insert(out.end(), record, record + kEndRecordSize);
    out.insert(out.end(), comment.begin(), comment.end());
    WriteToVolumes(out.data(), static_cast<std::int64_t>(out.size()), 0);
    manager.HasZip64 = zip64;
    manager.CentralDirOffset = static_cast<std::int64_t>(directory.Offset);
    manager.StartDisk = directory.Disk;
    manager.LastDisk = disk;
    // The classic end record follows the 56-byte Zip64 record and 20-byte locator, hence endAt
    // plus 76 when they were written.
    manager.EndRecordPosition = static_cast<std::int64_t>(endAt + (zip64 ? 76 : 0));
    return disk;
}

void TQXBaseArchiver::NameLastVolume() {
    // The last volume takes the archive's own name (in the folder it was written to).
    std::string lastName = VolumeFileName(FileName, -1, false);
    lastName = ExtractFilePath(currentVolumeFileName_) + ExtractFileName(lastName);
    if (auto* file = dynamic_cast<platform::TFileStream*>(stream_.get());
        file != nullptr && Options.FlushBuffers) {
        file->FlushBuffers();
    }
    // A last volume already under that name needs no rename and keeps its open stream.
    if (currentVolumeFileName_ == lastName) return;
    // The stream is closed before the rename, and any file already at the target name is removed
    // first.
    stream_.reset();
    ::unlink(lastName.c_str());
    std::error_code ec;
    std::filesystem::rename(currentVolumeFileName_, lastName, ec);
    if (ec) RaiseError(qxeWriteToStream);
    // The renamed volume stays in createdVolumes_ under its new name, so a later failure still
    // removes it.
    createdVolumes_.back() = lastName;
    currentVolumeFileName_ = lastName;
    stream_ = std::make_unique<platform::TFileStream>(lastName, platform::fmOpenReadWrite);
}

void TQXBaseArchiver::DiscardVolumes() {
    // With no staging file and no created volumes there is nothing to discard, as after a finished
    // distribution.
    if (stagingPath_.empty() && createdVolumes_.empty()) return;
    if (!stagingPath_.empty()) {
        // The open stream, which may be the staging file or a volume, is closed. The directory
        // manager loses its pointer to it before the files are removed.
        stream_.reset();
        if (dirManager_) dirManager_->SetStream(nullptr);
    }
    for (const auto& name : createdVolumes_) ::unlink(name.c_str());
    createdVolumes_.clear();
    if (!stagingPath_.empty()) ::unlink(stagingPath_.c_str());
    stagingPath_.clear();
}

}  // namespace zipwriter
