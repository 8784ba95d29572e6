// A small file system over a test's folder (see TinyFileSystem.h).
#include "tests/support/TinyFileSystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace testsupport {

TinyFileSystem::TinyFileSystem(std::string folder, std::size_t bytes) : folder_(std::move(folder)) {
    // A namespace of this thread's own, whose mounts do not travel back to the machine's.
    if (::unshare(CLONE_NEWNS) != 0) {
        why_ = std::string("no mount namespace of our own: ") + std::strerror(errno);
        return;
    }
    // The mounts are made private recursively, so the tmpfs mounted next does not propagate to the
    // machine's shared mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_ = std::string("the mounts cannot be made private: ") + std::strerror(errno);
        return;
    }
    // The size= option caps the tmpfs, so writes past bytes fail with ENOSPC.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

TinyFileSystem::~TinyFileSystem() {
    // MNT_DETACH detaches the mount even while files on it are still open.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool TinyFileSystem::Fill(const std::string& name) const {
    const std::string path = folder_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A file that cannot even be created because no space is left also counts as full.
    if (fd < 0) return errno == ENOSPC;
    const std::vector<char> block(4096, 'x');
    bool full = false;
    while (!full) {
        const ssize_t put = ::write(fd, block.data(), block.size());
        // A write interrupted by a signal is retried.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // Only ENOSPC means full; a zero-byte write or any other error returns false.
            full = put < 0 && errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return full;
}

}  // namespace testsupport
