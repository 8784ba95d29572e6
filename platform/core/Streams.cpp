// Memory and file streams (see Streams.h).
#include "platform/core/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/core/FileIo.h"

namespace platform {

namespace {

// Bytes moved per step by CopyFrom.
constexpr std::int64_t kCopyChunk = 64 * 1024;

// These messages are shared by the stream errors; open and create failures build their own text
// naming the file and the cause.
constexpr const char* kReadError = "Stream read error";
constexpr const char* kWriteError = "Stream write error";
constexpr const char* kMemoryError = "Out of memory while expanding memory stream";
constexpr const char* kPositionError = "Invalid stream position";

// The target of a seek, or -1 when it falls outside 0..MaxStreamPosition.
std::int64_t SeekTarget(std::int64_t position, std::int64_t size, std::int64_t offset,
                        TSeekOrigin origin) {
    std::int64_t base = 0;
    switch (origin) {
        case TSeekOrigin::soBeginning:
            base = 0;
            break;
        case TSeekOrigin::soCurrent:
            base = position;
            break;
        case TSeekOrigin::soEnd:
            base = size;
            break;
    }
    // Both lie within +-MaxStreamPosition-ish ranges only when checked first.
    if (offset > MaxStreamPosition || offset < -MaxStreamPosition) return -1;
    // Example: position 10, soCurrent, offset -15 gives -5, which is refused with -1, so the
    // caller keeps its position.
    const std::int64_t target = base + offset;
    if (target < 0 || target > MaxStreamPosition) return -1;
    return target;
}

// The system's English description of an error: strerrordesc_np never consults the process
// locale (LC_MESSAGES) and is thread-safe, unlike strerror.
std::string ErrnoText(int error) {
    // strerrordesc_np answers null for an unknown error number, hence the fallback text carrying
    // the number.
    const char* text = ::strerrordesc_np(error);
    return text != nullptr ? std::string(text) : "Unknown error " + std::to_string(error);
}

// fmCreate may carry share flags (fmCreate | fmShareExclusive): it is a create whenever all
// of its bits are present.
bool IsCreateMode(std::uint16_t mode) {
    // fmCreate | fmShareExclusive (0xFF10) still holds every bit of 0xFF00, while fmOpenReadWrite
    // (0x0002) holds none of them.
    return (mode & fmCreate) == fmCreate;
}

}  // namespace

// --- TStream ---------------------------------------------------------------------------------

std::int64_t TStream::Size() {
    // Uses three virtual seeks; the memory and file streams override this with a direct answer.
    const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

std::int64_t TStream::Position() {
    return Seek(0, TSeekOrigin::soCurrent);
}

void TStream::SetPosition(std::int64_t position) {
    // Negative positions are refused before seeking; otherwise Seek must land exactly on the
    // position, which for the memory and file streams fails only beyond MaxStreamPosition.
    if (position < 0 || Seek(position, TSeekOrigin::soBeginning) != position)
        throw EStreamError(kPositionError);
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    // A zero count never calls Read and succeeds; a negative count is an error rather than a
    // no-op.
    if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError(kReadError);
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count < 0 || (count != 0 && Write(buffer, count) != count)) {
        throw EWriteError(kWriteError);
    }
}

// Count 0 rewinds source and copies its whole size; otherwise copying starts at source's current
// position, and a short read raises EReadError through ReadBuffer.
std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count < 0) throw EReadError(kReadError);
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer is at most one chunk: copying 150 000 bytes moves 65 536, 65 536, then 18 928.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(count, kCopyChunk)));
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t n = std::min(left, kCopyChunk);
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        left -= n;
    }
    return count;
}

// --- TMemoryStream ---------------------------------------------------------------------------

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(data_.size());
    // A position past the end, which Seek allows, reads nothing.
    if (count <= 0 || position_ >= size) return 0;
    const std::int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // Checked as position_ > Max - count so the sum cannot overflow: at position 0x7FFFFFF0, a
    // 0x20-byte write is refused.
    if (count > MaxMemoryStreamSize || position_ > MaxMemoryStreamSize - count) {
        throw EStreamError(kMemoryError);
    }
    const std::int64_t end = position_ + count;
    // Growing through SetSize zero-fills any gap between the old end and position_, since
    // vector::resize value-initialises the new bytes.
    if (end > static_cast<std::int64_t>(data_.size())) SetSize(end);
    std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t target =
        SeekTarget(position_, static_cast<std::int64_t>(data_.size()), offset, origin);
    // A refused seek keeps position_ and passes -1 on to the caller.
    if (target >= 0) position_ = target;
    return target;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0 || newSize > MaxMemoryStreamSize) throw EStreamError(kMemoryError);
    // A failed allocation becomes the same EStreamError as an oversized request, instead of
    // escaping as bad_alloc.
    try {
        data_.resize(static_cast<std::size_t>(newSize));
    } catch (const std::bad_alloc&) {
        throw EStreamError(kMemoryError);
    }
    // Shrinking below the position pulls the position back to the new end.
    if (position_ > newSize) position_ = newSize;
}

void TMemoryStream::Clear() {
    data_.clear();
    // shrink_to_fit asks the vector to release its capacity as well; the request is not binding.
    data_.shrink_to_fit();
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    // Rewinds source first, so the whole source is loaded whatever its position; SetSize raises
    // before any read when the source exceeds MaxMemoryStreamSize.
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    SetSize(size);
    position_ = 0;
    if (size > 0) source.ReadBuffer(data_.data(), size);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& target) {
    // Writes at target's current position; an empty stream writes nothing.
    if (!data_.empty()) target.WriteBuffer(data_.data(), static_cast<std::int64_t>(data_.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

// --- TFileStream -----------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : fileName_(fileName) {
    // c_str() would end the name at an embedded zero byte, so such names are refused.
    if (fileName.find('\0') != std::string::npos) {
        throw EFOpenError("Cannot open file \"" + fileName + "\". Invalid file name");
    }
    // O_CLOEXEC keeps the descriptor out of programs started with exec.
    int flags = O_CLOEXEC;
    if (IsCreateMode(mode)) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        // Only the two low bits choose the access mode; values 0 and 3 open read-only, and share
        // flags in higher bits play no part.
        switch (mode & 0x0003) {
            case fmOpenWrite:
                flags |= O_WRONLY;
                break;
            case fmOpenReadWrite:
                flags |= O_RDWR;
                break;
            default:
                flags |= O_RDONLY;
                break;
        }
    }
    // Retries when a signal interrupts open; mode 0666 applies only to a created file, reduced by
    // the process umask.
    do {
        fd_ = ::open(fileName.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        const std::string cause = ErrnoText(errno);
        if (IsCreateMode(mode)) {
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + cause);
        }
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + cause);
    }
    struct stat info {};
    // A directory can be opened read-only, so it is refused here; the descriptor is closed before
    // throwing because no destructor runs for a throwing constructor.
    if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + ErrnoText(EISDIR));
    }
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // Reads at the stream's own position_, not the descriptor's offset, and advances position_ by
    // the count actually moved.
    const auto done = static_cast<std::int64_t>(
        ReadAt(fd_, position_, buffer, static_cast<std::size_t>(count)).Done);
    position_ += done;
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    const auto done = static_cast<std::int64_t>(
        WriteAt(fd_, position_, buffer, static_cast<std::size_t>(count)).Done);
    position_ += done;
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    // Only soEnd needs the file's size, taken from fstat; the other origins pass 0.
    const std::int64_t size = origin == TSeekOrigin::soEnd ? Size() : 0;
    // A failed fstat gives -1, reported as a failed seek.
    if (size < 0) return -1;
    const std::int64_t target = SeekTarget(position_, size, offset, origin);
    if (target >= 0) position_ = target;
    return target;
}

void TFileStream::SetSize(std::int64_t newSize) {
    if (newSize < 0 || newSize > MaxStreamPosition) throw EStreamError(kPositionError);
    int rc;
    // Retried on EINTR; when ftruncate grows the file, the new bytes read back as zeros.
    do {
        rc = ::ftruncate(fd_, static_cast<off_t>(newSize));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw EStreamError("Stream size error: " + ErrnoText(errno));
    if (position_ > newSize) position_ = newSize;
}

std::int64_t TFileStream::Size() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

void TFileStream::FlushBuffers() {
    if (::fsync(fd_) != 0) throw EWriteError(kWriteError);
}

}  // namespace platform
