/*
 * Implements whole transfers over a POSIX descriptor through one template loop that each of the
 * four entry points feeds with a lambda around pread, pwrite, read or write. The lambda gets the
 * address of the next byte, the chunk size and how many bytes are already done, so the positioned
 * calls add that count to their starting offset. New files are always opened exclusively and with
 * mode 0600, through open or mkostemp. NewFileMode reads the umask, and PrivateTempFolder builds a
 * per-user folder under TMPDIR or /tmp and checks it before handing it out.
 */
#include "platform/core/FileIo.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// The loop behind all four transfers. Step moves at most `size` bytes of the rest starting
// `done` bytes in and answers what the system call answered.
template <typename Bytes, typename Step>
TTransfer Transfer(Bytes* bytes, std::size_t count, bool writing, Step step) noexcept {
    TTransfer result;
    while (result.Done < count) {
        // Example: a count of 3 GiB is asked for as three 1 GiB calls, or in more calls when one
        // moves less than it was asked.
        const std::size_t size = std::min(count - result.Done, kMaxTransferChunk);
        const ssize_t moved = step(bytes + result.Done, size, result.Done);
        if (moved < 0) {
            // EINTR means nothing was moved, so the same chunk is asked for again and Done is not
            // advanced.
            if (errno == EINTR) continue;
            result.Error = errno;
            break;
        }
        if (moved == 0) {
            // A read answering zero is the end of the file and leaves Error at 0; a write
            // answering zero would repeat forever, so the loop stops with EIO set both in errno
            // and in the result.
            if (writing) result.Error = errno = EIO;
            break;
        }
        result.Done += static_cast<std::size_t>(moved);
    }
    return result;
}

// errno is set as well, so a caller that checks errno sees the same code as Error.
TTransfer BadOffset() noexcept {
    errno = EINVAL;
    return {.Done = 0, .Error = EINVAL};
}

}  // namespace

TTransfer ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t count) noexcept {
    if (offset < 0) return BadOffset();
    return Transfer(static_cast<std::uint8_t*>(buffer), count, false,
                    [&](std::uint8_t* at, std::size_t size, std::size_t done) {
                        // Adding done places each chunk right after the bytes already moved; the
                        // offset was checked to be non-negative before the loop started.
                        return ::pread(fd, at, size, offset + static_cast<std::int64_t>(done));
                    });
}

TTransfer WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) noexcept {
    if (offset < 0) return BadOffset();
    return Transfer(static_cast<const std::uint8_t*>(buffer), count, true,
                    [&](const std::uint8_t* at, std::size_t size, std::size_t done) {
                        return ::pwrite(fd, at, size, offset + static_cast<std::int64_t>(done));
                    });
}

TTransfer ReadAll(int fd, void* buffer, std::size_t count) noexcept {
    return Transfer(
        static_cast<std::uint8_t*>(buffer), count, false,
        [&](std::uint8_t* at, std::size_t size, std::size_t) { return ::read(fd, at, size); });
}

TTransfer WriteAll(int fd, const void* buffer, std::size_t count) noexcept {
    return Transfer(static_cast<const std::uint8_t*>(buffer), count, true,
                    [&](const std::uint8_t* at, std::size_t size, std::size_t) {
                        return ::write(fd, at, size);
                    });
}

int CreateNewFile(const std::string& path) noexcept {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int CreateTempFile(const std::string& prefix, std::string& name) {
    // The template is the prefix, six 'X' and a terminator in a writable buffer, because mkostemp
    // replaces the X characters in place.
    std::vector<char> pattern(prefix.begin(), prefix.end());
    for (int i = 0; i < 6; ++i) pattern.push_back('X');
    pattern.push_back('\0');
    // mkostemp opens with O_CREAT|O_EXCL and mode 0600 and tries other names while one is taken.
    const int fd = ::mkostemp(pattern.data(), O_NOFOLLOW | O_CLOEXEC);
    // name is assigned only on success, so after a failure it keeps whatever the caller passed in.
    if (fd >= 0) name.assign(pattern.data());
    return fd;
}

unsigned NewFileMode() {
    // The umask is read from the process's status without changing it (other threads may
    // create files meanwhile); a system without that line is asked by setting it back at once.
    unsigned mask = 022;
    bool found = false;
    // The "e" in the mode asks for close-on-exec, matching the O_CLOEXEC used on every other
    // descriptor here.
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        std::fclose(status);
    }
    if (!found) {
        // umask can only be read by setting it; the second call puts the old value back at once.
        const mode_t old = ::umask(022);
        ::umask(old);
        mask = old;
    }
    // Example: a umask of 022 gives 0666 & ~022 = 0644; a umask of 077 gives 0600.
    return 0666u & ~mask;
}

std::string PrivateTempFolder() {
    std::string base;
    // Only an absolute TMPDIR is used; an unset, empty or relative one falls back to /tmp.
    if (const char* env = std::getenv("TMPDIR"); env != nullptr && env[0] == '/') base = env;
    if (base.empty()) base = "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const uid_t uid = ::getuid();
    // Trailing slashes were dropped first, so "/tmp/" and "/tmp" both give "/tmp/velantrisk-1000"
    // for uid 1000; a base of "/" turns into an empty string so the name does not begin with "//".
    const std::string folder =
        (base == "/" ? std::string() : base) + "/velantrisk-" + std::to_string(uid);
    // EEXIST is accepted because the folder may be left over from an earlier run; its type, owner
    // and mode are checked below either way.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // lstat, not stat, so a symbolic link at that name counts as not a folder and is refused
    // instead of being followed; the owner must be the real uid.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
        errno = EACCES;
        return {};
    }
    // Only extra group or other bits trigger chmod; a folder that is already 0700 is left
    // untouched.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return {};
    return folder + "/";
}

}  // namespace platform
