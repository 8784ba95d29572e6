// File and memory streams of the zip writer (see QXStreams.h).
#include "zip/QXStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/Exceptions.h"

namespace zipwriter {

namespace {

// Largest single transfer; larger requests loop.
constexpr std::size_t kMaxTransfer = 1u << 30;
// Largest memory stream.
constexpr std::int64_t kMaxMemoryStream = std::int64_t{1} << 40;

// Create truncates an existing file to zero length; OpenRead and OpenReadWrite never create a
// file. O_CLOEXEC keeps the descriptor out of processes started later by exec.
int OpenFlags(TQXFileStream::Mode mode) {
    switch (mode) {
        case TQXFileStream::Mode::Create: return O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
        case TQXFileStream::Mode::OpenRead: return O_RDONLY | O_CLOEXEC;
        case TQXFileStream::Mode::OpenReadWrite: return O_RDWR | O_CLOEXEC;
    }
    // Reached only for a value outside the three enumerators, which falls back to read-only.
    return O_RDONLY | O_CLOEXEC;
}

}  // namespace

// open is retried while a signal interrupts it. The 0666 mode applies only when a file is created,
// and the process umask reduces it. Opening a directory read-only succeeds on Linux, so fstat
// rejects directories explicitly with EISDIR.
std::unique_ptr<TQXFileStream> TQXFileStream::TryOpen(const std::string& path, Mode mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), OpenFlags(mode), 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // errno is captured before close, which may overwrite it, so callers see the original
        // reason.
        const int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    return std::unique_ptr<TQXFileStream>(new TQXFileStream(path, fd));
}

// Reuses TryOpen for opening and checking, then takes over its descriptor.
TQXFileStream::TQXFileStream(const std::string& path, Mode mode) : path_(path) {
    auto opened = TryOpen(path, mode);
    if (!opened) {
        const std::string reason = std::strerror(errno);
        throw platform::Exception(
            std::string(mode == Mode::Create ? "Cannot create file \"" : "Cannot open file \"") +
            path + "\". " + reason);
    }
    fd_ = opened->fd_;
    // Clearing the temporary's descriptor stops its destructor from closing the file that this
    // object now owns.
    opened->fd_ = -1;
}

TQXFileStream::~TQXFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

// pread reads at position_ without moving the kernel file offset. The loop handles short reads and
// caps each call at kMaxTransfer. A return of 0 means end of file; an error stores errno in error_
// and returns the bytes read so far.
std::size_t TQXFileStream::Read(void* buffer, std::size_t count) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, p + done, std::min(count - done, kMaxTransfer),
                                  static_cast<off_t>(position_));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        position_ += n;
    }
    return done;
}

std::size_t TQXFileStream::Write(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, p + done, std::min(count - done, kMaxTransfer),
                                   static_cast<off_t>(position_));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        // A pwrite returning 0 makes no progress, so it is treated as ENOSPC to end the loop
        // instead of spinning.
        if (n == 0) {
            error_ = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
        position_ += n;
    }
    return done;
}

std::int64_t TQXFileStream::Size() const {
    struct stat st {};
    // A failed fstat reports a size of 0.
    if (::fstat(fd_, &st) != 0) return 0;
    return st.st_size;
}

bool TQXFileStream::SetSize(std::int64_t size) {
    int rc;
    do {
        // A negative size is clamped to 0 before it reaches ftruncate.
        rc = ::ftruncate(fd_, static_cast<off_t>(size < 0 ? 0 : size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) error_ = errno;
    return rc == 0;
}

bool TQXFileStream::Flush() {
    if (::fsync(fd_) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

std::size_t TQXMemoryStream::Read(void* buffer, std::size_t count) {
    const auto size = static_cast<std::int64_t>(data_.size());
    if (position_ >= size) return 0;
    const std::size_t n = std::min(count, static_cast<std::size_t>(size - position_));
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
}

std::size_t TQXMemoryStream::Write(const void* buffer, std::size_t count) {
    // Empty writes return before the limit check, so they never set an error.
    if (count == 0) return 0;
    const std::int64_t end = position_ + static_cast<std::int64_t>(count);
    // A write that would end past kMaxMemoryStream writes nothing and sets ENOMEM.
    if (end > kMaxMemoryStream) {
        error_ = ENOMEM;
        return 0;
    }
    // When position_ lies past the end, resize fills the gap with zero bytes before the copy.
    if (end > static_cast<std::int64_t>(data_.size())) data_.resize(static_cast<std::size_t>(end));
    std::memcpy(data_.data() + position_, buffer, count);
    position_ = end;
    return count;
}

// A failure here does not set error_. The position is left unchanged, so after shrinking it may
// lie beyond the new size.
bool TQXMemoryStream::SetSize(std::int64_t size) {
    if (size < 0 || size > kMaxMemoryStream) return false;
    data_.resize(static_cast<std::size_t>(size));
    return true;
}

}  // namespace zipwriter
