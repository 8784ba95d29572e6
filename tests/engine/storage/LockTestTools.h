// Shared fixtures of the lock file and database directory tests: a temporary folder, file
// helpers, the lock file's byte form, and a second process (forked before the test opens any
// file, so it shares no open file description with it) that probes and takes byte-range locks
// and registers tables through its own engine.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/DataEngine.h"
#include "engine/storage/LockFile.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace engine::storage::locktest {

namespace fs = std::filesystem;

using storagetest::TempFolder;

inline std::string Int32Bytes(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// The bytes of a lock file with these entries.
inline std::string LockFileBytes(std::uint32_t counter, const std::vector<std::string>& names) {
    std::string entries;
    for (const std::string& name : names) {
        entries += static_cast<char>(name.size());
        entries += name;
    }
    return Int32Bytes(counter) + Int32Bytes(static_cast<std::uint32_t>(entries.size() + 4)) +
           entries;
}

using storagetest::ChildProcess;
using storagetest::RunInChild;

class PeerProcess {
  public:
    enum class Op : int { Probe, Lock, Unlock, Register, Exit };

    PeerProcess() : peer_(Serve) {}

    // The first byte of a lock another process holds in [start, start + length) (F_GETLK), or
    // -1 when the range is free.
    std::int64_t Probe(const std::string& file, std::int64_t start, std::int64_t length) {
        return peer_.Run(Op::Probe, file, start, length);
    }
    // Takes / releases a lock of the peer's own (an open-file-description lock); 1 or 0.
    std::int64_t Lock(const std::string& file, std::int64_t start, std::int64_t length) {
        return peer_.Run(Op::Lock, file, start, length);
    }
    std::int64_t Unlock(const std::string& file, std::int64_t start, std::int64_t length) {
        return peer_.Run(Op::Unlock, file, start, length);
    }
    // Opens the folder's lock file in the peer's engine (kept open) and registers the table:
    // its slot, or -code for an engine error.
    std::int64_t Register(const std::string& folder, const std::string& table) {
        return peer_.Run(Op::Register, folder, 0, 0, table);
    }

  private:
    using Peer = storagetest::CommandPeer<Op>;

    static void Serve(int in, int out) {
        TDataEngine engine;
        std::vector<int> held;
        std::vector<std::unique_ptr<TDataDirectoryLocks>> managers;
        Peer::Command c{};
        while (Peer::Next(in, c)) {
            std::int64_t result = 0;
            switch (c.op) {
                case Op::Probe: {
                    const int fd = ::open(c.name, O_RDONLY | O_CLOEXEC);
                    struct flock lock = storagetest::ByteRange(F_WRLCK, c.a, c.b);
                    result = -1;
                    if (fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
                        result = lock.l_start;
                    }
                    if (fd >= 0) ::close(fd);
                    break;
                }
                case Op::Lock: {
                    const int fd = ::open(c.name, O_RDWR | O_CLOEXEC);
                    struct flock lock = storagetest::ByteRange(F_WRLCK, c.a, c.b);
                    result = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
                    if (fd >= 0) held.push_back(fd);
                    break;
                }
                case Op::Unlock:
                    for (int fd : held) {
                        struct flock lock = storagetest::ByteRange(F_UNLCK, c.a, c.b);
                        ::fcntl(fd, F_OFD_SETLK, &lock);
                    }
                    result = 1;
                    break;
                case Op::Register:
                    try {
                        if (managers.empty()) {
                            managers.push_back(std::make_unique<TDataDirectoryLocks>(
                                nullptr, engine, c.name, c.name, false));
                            managers.back()->OpenDirectoryLockFile();
                        }
                        result = managers.back()->RegisterTableInLockFile(c.name2).Slot();
                    } catch (const EKESTRAEngineError& error) {
                        result = -error.ErrorCode();
                    }
                    break;
                case Op::Exit:
                    return;
            }
            if (!Peer::Reply(out, result)) return;
        }
    }

    Peer peer_;
};

}  // namespace engine::storage::locktest
