// Multi-volume archives, the reading side: volume numbers, names, free space and size limits,
// opening the volume that a read or a write needs (with the requests to the user), and the
// reading of a central directory spread over volumes (MultiVolume.cpp writes the volumes; the
// directory's reader calls in here without calling back).
//
// Guarantees: reading never reads beyond a volume's size or the directory size given.
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "zip/Tolvarek.h"

namespace zipwriter {

namespace {

// Least free space a new volume must offer.
constexpr std::int64_t kMinVolumeFreeSpace = 65536;

// Lowers ASCII letters only: bytes outside A–Z, including those of non-ASCII names, stay
// unchanged, so such names match only byte for byte.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The existing file whose name equals path's ignoring case (path itself when it exists or when
// there is none).
std::string CaseVariant(const std::string& path) {
    // An exact hit skips the directory scan.
    if (FileExists(path)) return path;
    const std::string folder = ExtractFilePath(path);
    const std::string wanted = Lower(ExtractFileName(path));
    std::error_code ec;
    // An unreadable folder or a failing step sets ec and ends the scan, leaving path as the
    // answer; when several names differ only in case, the first one the directory yields wins, and
    // that order is unspecified.
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Directories and other entries that are not regular files are passed over even when their
        // names match.
        if (Lower(name) == wanted && it->is_regular_file(ec)) return folder + name;
    }
    return path;
}

// Formats the one-based number of a zero-based volume index: index 0 with "%03u" gives "001", and
// index 4 with "%02u" gives "05".
std::string Numbered(const char* format, std::int32_t index) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(index + 1));
    return buffer;
}

}  // namespace

// The first and last flags outrank the number: a volume marked last matches only another marked
// last, whatever their numbers, and with a negative number the kinds are compared instead.
bool TQXVolumeNumberInfo::SameVolume(const TQXVolumeNumberInfo& other) const {
    if (IsLast()) return other.IsLast();
    if (IsFirst()) return other.IsFirst();
    if (Number < 0) return VolumeKind == other.VolumeKind;
    return Number == other.Number;
}

// ---- Names, free space and limits ------------------------------------------------------------

std::string TQXBaseArchiver::VolumeFileName(const std::string& name, std::int32_t index,
                                            bool checkExists) {
    const std::string path = ToSlashes(name);
    const std::string folder = ExtractFilePath(path);
    const std::string file = ExtractFileName(path);
    const std::string ext = ExtractFileExt(file);
    const std::string base = file.substr(0, file.size() - ext.size());
    // Counts as self-extracting when the open directory has a stub, when a stub is set for
    // writing, or when the extension is ".exe" in any case.
    const bool selfExtracting = (dirManager_ && dirManager_->StubSize > 0) || !SFXStub.empty() ||
                                (SFXStub.empty() && Lower(ext) == ".exe");
    // With checkExists, the preferred name wins when a file of it exists in any case, then the
    // other scheme's name when that exists, else the preferred name as is; without checkExists the
    // preferred name is returned untouched.
    auto check = [&](const std::string& first, const std::string& other) {
        if (!checkExists) return first;
        const std::string found = CaseVariant(first);
        if (FileExists(found)) return found;
        const std::string second = CaseVariant(other);
        return FileExists(second) ? second : first;
    };
    // Spanning: for "d/arc.zip", index 2 gives "d/arc_003.zip" with advanced naming, else
    // "d/arc.zip" for every volume; a self-extractor gets ".exe" on each.
    if (spanningMode_ == TQXSpanningMode::smSpanning && index >= 0) {
        const std::string e = selfExtracting ? ".exe" : ext;
        const std::string advanced = folder + base + "_" + Numbered("%03u", index) + e;
        const std::string plain = folder + base + e;
        return SpanningOptions.AdvancedNaming ? check(advanced, plain) : check(plain, advanced);
    }
    // Splitting: for "d/arc.zip", index 1 gives "d/arc.z02", or "d/arc_002.zip" with advanced
    // naming; index 0 of a self-extractor is "d/arc.exe".
    if (spanningMode_ == TQXSpanningMode::smSplitting && index >= 0) {
        if (selfExtracting && index == 0) return check(folder + base + ".exe", path);
        // Lower case (also ".zip" for the last volume of a self-extractor), as the common zip
        // tools look for the volumes so on case-sensitive systems.
        const std::string advanced = folder + base + "_" + Numbered("%03u", index) + ext;
        const std::string plain = folder + base + ".z" + Numbered("%02u", index);
        return SpanningOptions.AdvancedNaming ? check(advanced, plain) : check(plain, advanced);
    }
    // With a negative index, a split self-extractor's name takes ".zip", falling back to the given
    // name when only that one exists.
    if (spanningMode_ == TQXSpanningMode::smSplitting && index < 0 && selfExtracting) {
        return check(folder + base + ".zip", path);
    }
    // Every other case, a single-file archive included, uses the given name, corrected for case
    // only when checkExists is set.
    return checkExists ? CaseVariant(path) : path;
}

std::int64_t TQXBaseArchiver::FreeSpace(const std::string& path) {
    // A path naming a directory is measured itself; a file path is measured on its folder, and a
    // bare file name on the working directory.
    std::string folder = DirectoryExists(path) ? path : ExtractFilePath(ToSlashes(path));
    if (folder.empty()) folder = ".";
    struct statvfs info {};
    // A failing statvfs reports 0 bytes, which OpenVolume treats as too little space and answers
    // with a disk-full request.
    if (::statvfs(folder.c_str(), &info) != 0) return 0;
    // Blocks available to unprivileged processes times the fragment size, clamped to the int64
    // maximum.
    const auto bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max()));
}

// Returns -1 for no fixed limit (auto-detect); a positive FirstVolumeSize overrides the chosen
// size for the first volume only.
std::int64_t TQXBaseArchiver::VolumeSizeLimit(const TQXVolumeNumberInfo& volume) const {
    if (volume.IsFirst() && SpanningOptions.FirstVolumeSize > 0) {
        return SpanningOptions.FirstVolumeSize;
    }
    switch (SpanningOptions.VolumeSize) {
        case TQXVolumeSize::vsAutoDetect:
            return -1;
        case TQXVolumeSize::vsCustom:
            return SpanningOptions.CustomVolumeSize();
        case TQXVolumeSize::vs1_44MB:
            return 1457664;
        case TQXVolumeSize::vs100MB:
            return 104857600;
        case TQXVolumeSize::vs200MB:
            return 209715200;
        case TQXVolumeSize::vs250MB:
            return 262144000;
        case TQXVolumeSize::vs600MB:
            return 629145600;
        case TQXVolumeSize::vs650MB:
            return 681574400;
        case TQXVolumeSize::vs700MB:
            return 734003200;
        case TQXVolumeSize::vs4700MB:
            return 4928307200;
    }
    // Reached only for a value outside the listed sizes, which then also counts as unlimited.
    return -1;
}

// ---- Opening volumes -------------------------------------------------------------------------

void TQXBaseArchiver::OpenVolume(const TQXVolumeNumberInfo& volume) {
    // Saved before currentVolume_ is overwritten below, so the known number of the last volume
    // survives the opening of another volume.
    const std::int32_t lastNumber = currentVolume_.LastNumber;
    if (!MultiVolume()) {
        // A single-file archive opens its file on the first call only; later calls reuse the
        // stream and just record which volume was asked for.
        if (!stream_) {
            currentVolumeFileName_ = ToSlashes(FileName);
            // The low two bits of openMode_ pick the access: 0 opens for reading only, any other
            // value for reading and writing.
            const auto access = static_cast<std::uint16_t>(openMode_ & 3u);
            stream_ = std::make_unique<platform::TFileStream>(
                currentVolumeFileName_, openMode_ == kCreateMode ? platform::fmCreate
                                        : access == 0            ? platform::fmOpenRead
                                                                 : platform::fmOpenReadWrite);
        }
        currentVolume_.Number = volume.Number;
        currentVolume_.VolumeKind = volume.VolumeKind;
        return;
    }
    bool cancel = false;
    std::string name;
    if (openMode_ == kCreateMode) {
        // The previous volume's stream is closed before the user is asked for the next blank one.
        stream_.reset();
        for (;;) {
            // The handler may change the name; each round starts again from FileName.
            name = ToSlashes(FileName);
            DoOnRequestBlankVolume(volume.Number, name, cancel);
            if (cancel) break;
            const std::int64_t free = FreeSpace(name);
            const std::int64_t limit = VolumeSizeLimit(volume);
            // Accepted when more than 64 KiB are free and there is no limit, the mode is
            // splitting, or the space covers the whole limit; e.g. 100 MB free against a 650 MB
            // limit while spanning leads to a disk-full request and another round.
            if (free > kMinVolumeFreeSpace &&
                (limit < 0 || spanningMode_ == TQXSpanningMode::smSplitting || free >= limit)) {
                break;
            }
            DoOnDiskFull(volume.Number, name, cancel);
            if (cancel) break;
        }
        if (!cancel) {
            name = ToSlashes(name);
            stream_ = std::make_unique<platform::TFileStream>(name, platform::fmCreate);
            createdVolumes_.push_back(name);
            currentVolumeFileName_ = name;
            currentVolume_ = volume;
            currentVolume_.LastNumber = lastNumber;
            // Drive labels do not exist on Linux; the volume is not labelled.
            return;
        }
        RaiseError(qxeVolumeRequestCancelled);
    }
    // When reading, a stream that is already open on the wanted volume is kept without asking the
    // user.
    if (stream_ && currentVolume_.SameVolume(volume)) return;
    std::string previous;
    for (;;) {
        name = ToSlashes(FileName);
        if (volume.IsFirst()) {
            DoOnRequestFirstVolume(name, cancel);
        } else if (volume.IsLast()) {
            DoOnRequestLastVolume(name, cancel);
        } else {
            DoOnRequestMiddleVolume(volume.Number, name, cancel);
        }
        if (cancel) break;
        // Asked for the same missing file again: nothing will change by asking once more.
        if (name == previous && spanningMode_ != TQXSpanningMode::smSpanning) break;
        previous = name;
        // A name that does not exist leads to another request.
        if (FileExists(name)) {
            stream_.reset();
            const auto access = static_cast<std::uint16_t>(openMode_ & 3u);
            stream_ = std::make_unique<platform::TFileStream>(
                ToSlashes(name), access == 0 ? platform::fmOpenRead : platform::fmOpenReadWrite);
            currentVolumeFileName_ = ToSlashes(name);
            currentVolume_ = volume;
            // A last number known from earlier wins over the one this request carries.
            currentVolume_.LastNumber = lastNumber >= 0 ? lastNumber : volume.LastNumber;
            return;
        }
    }
    RaiseError(qxeVolumeRequestCancelled);
}

// Collects size bytes into out, starting at offset on volume startDisk and continuing from the
// start of each following volume up to lastDisk.
void TQXBaseArchiver::ReadAcrossVolumes(std::uint32_t startDisk, std::uint32_t lastDisk,
                                        std::uint64_t offset, std::uint64_t size,
                                        std::vector<std::uint8_t>& out) {
    out.clear();
    std::uint64_t position = offset;
    std::vector<std::uint8_t> chunk(1 << 16);
    // position holds the offset only for the first volume; the increment resets it to 0 for the
    // rest. With size 0 no volume is opened.
    for (std::uint32_t disk = startDisk; out.size() < size; ++disk, position = 0) {
        // The directory cannot run past the last volume.
        if (disk > lastDisk) RaiseError(qxeArchiveDamaged);
        TQXVolumeNumberInfo volume;
        volume.LastNumber = static_cast<std::int32_t>(lastDisk);
        volume.SetNumber(static_cast<std::int32_t>(disk));
        // The last volume is marked last even when it is also disk 0, so a directory on a single
        // volume is requested as the last volume.
        if (disk == lastDisk) {
            volume.SetLast();
        } else if (disk == 0) {
            volume.SetFirst();
        }
        OpenVolume(volume);
        const std::int64_t volumeSize = stream_->Size();
        if (position > static_cast<std::uint64_t>(volumeSize)) RaiseError(qxeArchiveDamaged);
        // Takes the smaller of what is still missing and what the volume holds after position:
        // size 100 from offset 950 of a 1000-byte volume takes 50 here and 50 from the start of
        // the next.
        std::uint64_t take = std::min<std::uint64_t>(
            size - out.size(), static_cast<std::uint64_t>(volumeSize) - position);
        stream_->SetPosition(static_cast<std::int64_t>(position));
        while (take > 0) {
            // Reads in chunks of at most 64 KiB; a read that cannot deliver all n bytes counts as
            // damage.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(take, chunk.size()));
            if (!ReadAll(*stream_, chunk.data(), n)) RaiseError(qxeArchiveDamaged);
            out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
            take -= n;
        }
    }
    // OpenVolume may have replaced stream_, so the directory manager is pointed at the stream that
    // is open now.
    if (dirManager_) dirManager_->SetStream(stream_.get());
}

}  // namespace zipwriter
