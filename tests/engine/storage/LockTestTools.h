// Shared fixtures of the lock file and database directory tests: a temporary folder, file
// helpers, the lock file's byte form, and a second process (forked before the test opens any
// file, so it shares no open file description with it) that probes and takes byte-range locks
// and registers tables through its own engine.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Waits for a child and tells whether it exited with 0.
inline bool ChildSucceeded(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class PeerProcess {
  public:
    enum class Op : int { Probe, Lock, Unlock, Register, Exit };

    PeerProcess() {
        int toPeer[2];
        int fromPeer[2];
        if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            ::close(toPeer[1]);
            ::close(fromPeer[0]);
            Serve(toPeer[0], fromPeer[1]);
            ::_exit(0);
        }
        ::close(toPeer[0]);
        ::close(fromPeer[1]);
        out_ = toPeer[1];
        in_ = fromPeer[0];
    }
    ~PeerProcess() {
        Run(Op::Exit);
        ::close(out_);
        ::close(in_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The first byte of a lock another process holds in [start, start + length) (F_GETLK), or
    // -1 when the range is free.
    std::int64_t Probe(const std::string& file, std::int64_t start, std::int64_t length) {
        return Run(Op::Probe, file, start, length);
    }
    // Takes / releases a lock of the peer's own (an open-file-description lock); 1 or 0.
    std::int64_t Lock(const std::string& file, std::int64_t start, std::int64_t length) {
        return Run(Op::Lock, file, start, length);
    }
    std::int64_t Unlock(const std::string& file, std::int64_t start, std::int64_t length) {
        return Run(Op::Unlock, file, start, length);
    }
    // Opens the folder's lock file in the peer's engine (kept open) and registers the table:
    // its slot, or -code for an engine error.
    std::int64_t Register(const std::string& folder, const std::string& table) {
        return Run(Op::Register, folder, 0, 0, table);
    }

  private:
    struct Command {
        Op op;
        std::int64_t a;
        std::int64_t b;
        char name[256];
        char name2[256];
    };

    std::int64_t Run(Op op, std::string_view name = {}, std::int64_t a = 0, std::int64_t b = 0,
                     std::string_view name2 = {}) {
        Command command{};
        command.op = op;
        command.a = a;
        command.b = b;
        name.copy(command.name, sizeof command.name - 1);
        name2.copy(command.name2, sizeof command.name2 - 1);
        if (::write(out_, &command, sizeof command) != static_cast<ssize_t>(sizeof command)) {
            return INT64_MIN;
        }
        std::int64_t result = INT64_MIN;
        if (op != Op::Exit && ::read(in_, &result, sizeof result) != sizeof result) {
            return INT64_MIN;
        }
        return result;
    }

    static struct flock Range(short type, std::int64_t start, std::int64_t length) {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        return lock;
    }

    static void Serve(int in, int out) {
        TDataEngine engine;
        std::vector<int> held;
        std::vector<std::unique_ptr<TDataDirectoryLocks>> managers;
        Command c{};
        while (::read(in, &c, sizeof c) == static_cast<ssize_t>(sizeof c)) {
            std::int64_t result = 0;
            switch (c.op) {
                case Op::Probe: {
                    const int fd = ::open(c.name, O_RDONLY | O_CLOEXEC);
                    struct flock lock = Range(F_WRLCK, c.a, c.b);
                    result = -1;
                    if (fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
                        result = lock.l_start;
                    }
                    if (fd >= 0) ::close(fd);
                    break;
                }
                case Op::Lock: {
                    const int fd = ::open(c.name, O_RDWR | O_CLOEXEC);
                    struct flock lock = Range(F_WRLCK, c.a, c.b);
                    result = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
                    if (fd >= 0) held.push_back(fd);
                    break;
                }
                case Op::Unlock:
                    for (int fd : held) {
                        struct flock lock = Range(F_UNLCK, c.a, c.b);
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
            if (::write(out, &result, sizeof result) != sizeof result) return;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
};

}  // namespace engine::storage::locktest
