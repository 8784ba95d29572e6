// A small file system of its own (tmpfs) over a test's folder, so that a test can fill a disk
// for real: the writes into the folder then fail with ENOSPC as on a full disk.
//
// The mount is made in a mount namespace of the calling thread's own (the rest of the machine
// never sees it, also when the test dies) and taken away again when the object goes. Mounting
// needs the right to (root, or CAP_SYS_ADMIN); without it Mounted() is false and Why() says
// why, and the test skips.
//
// The caller guarantees: the folder exists and is empty; the files under test are written by
// the thread that made the object.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

class TinyFileSystem {
  public:
    TinyFileSystem(std::string folder, std::size_t bytes);
    ~TinyFileSystem();
    TinyFileSystem(const TinyFileSystem&) = delete;
    TinyFileSystem& operator=(const TinyFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    // Writes the file (in the folder) until the file system is full; true when a write found it
    // full.
    bool Fill(const std::string& name) const;

  private:
    std::string folder_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace testsupport
