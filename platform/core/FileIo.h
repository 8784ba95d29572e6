// Whole transfers on a POSIX file descriptor (the one read/write loop every layer uses), the
// one way new private files are made, and the per-user private temporary folder.
//
// Guarantees: a transfer moves all count bytes unless the file ends (reads) or a call fails.
// Interrupted calls (EINTR) are repeated and short transfers are continued; no single system
// call moves more than kMaxTransferChunk bytes. A read that answers zero bytes is the end of
// the file: the transfer stops with Error 0. A write that answers zero bytes cannot make
// progress: the transfer stops with Error EIO. A negative offset fails with EINVAL before any
// call. A count of zero transfers nothing and never fails for a valid offset. On failure errno
// holds Error as well.
// The caller guarantees: the descriptor is open for the direction used and the buffer holds
// count bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The largest number of bytes one read or write call is asked to move.
inline constexpr std::size_t kMaxTransferChunk = std::size_t{1} << 30;

// What a transfer moved and why it stopped short: Error is the errno of the failing call, or 0
// when it ran to the end (all bytes, or the end of the file for reads).
struct TTransfer {
    std::size_t Done = 0;
    int Error = 0;
};

// Reads count bytes at offset (pread); the descriptor's position is untouched.
TTransfer ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t count) noexcept;
// Writes count bytes at offset (pwrite); the descriptor's position is untouched.
TTransfer WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) noexcept;
// Reads count bytes at the descriptor's position and moves it on (read).
TTransfer ReadAll(int fd, void* buffer, std::size_t count) noexcept;
// Writes count bytes at the descriptor's position and moves it on (write).
TTransfer WriteAll(int fd, const void* buffer, std::size_t count) noexcept;

// ---- New private files ----
// Both create the file with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC and mode 0600, so only a file
// the call itself made is returned, never an existing file or the target of a link.

// Creates the file at path (a native path); the open descriptor (write-only), or -1 with errno
// set (EEXIST when the name is taken).
int CreateNewFile(const std::string& path) noexcept;
// Creates a file named prefix followed by six random characters (a prefix may end in a folder
// name and "/"); the open descriptor (read-write) with its name in name, or -1 with errno set
// and name untouched.
int CreateTempFile(const std::string& prefix, std::string& name);

// The permissions a plain new file gets (0666 less the process's umask), for a file written under
// a temporary name (0600) that then takes its place as a new file.
unsigned NewFileMode();

// The per-user private temporary folder ($TMPDIR when it is an absolute path, else /tmp, then
// "velantrisk-<uid>"), created with mode 0700 when missing and given that mode when it has
// more; a native path with a trailing "/". Empty (errno set) when it cannot be made safe: not
// a folder, a link, or owned by someone else.
std::string PrivateTempFolder();

}  // namespace platform
