// A second process for the tests that need one. It is forked before the test opens any file, so
// it shares no open file description with the test process: its opens and locks meet the test's
// exactly as another program's would. The test sends fixed-size commands down one pipe and reads
// a 64-bit answer from the other; the child serves them until the pipe ends or it is told to
// stop, then exits with 0. The caller must create the peer before opening the files under test
// and must not use the peer from more than one thread.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>

namespace engine::storage::storagetest {

// Waits for a child and tells whether it exited with 0.
inline bool ChildSucceeded(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The fcntl lock of the type on the bytes [start, start + length).
inline struct flock ByteRange(short type, std::int64_t start, std::int64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

// The forked process and its two pipes.
class ForkedPeer {
  public:
    // Forks; the child runs serve with the reading end of the command pipe and the writing end
    // of the answer pipe, then exits with 0.
    explicit ForkedPeer(const std::function<void(int in, int out)>& serve) {
        int toPeer[2];
        int fromPeer[2];
        if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            ::close(toPeer[1]);
            ::close(fromPeer[0]);
            serve(toPeer[0], fromPeer[1]);
            ::_exit(0);
        }
        ::close(toPeer[0]);
        ::close(fromPeer[1]);
        out_ = toPeer[1];
        in_ = fromPeer[0];
    }
    ~ForkedPeer() { Finish(); }
    ForkedPeer(const ForkedPeer&) = delete;
    ForkedPeer& operator=(const ForkedPeer&) = delete;

    // Sends size bytes of command; true when they were written whole.
    bool Send(const void* command, std::size_t size) {
        return ::write(out_, command, size) == static_cast<ssize_t>(size);
    }
    // The peer's next answer, INT64_MIN when none came.
    std::int64_t Answer() {
        std::int64_t result = INT64_MIN;
        if (::read(in_, &result, sizeof result) != sizeof result) return INT64_MIN;
        return result;
    }
    // Closes the pipes and waits for the child: true when it exited with 0. Only the first call
    // waits; later ones answer false.
    bool Finish() {
        if (pid_ < 0) return false;
        ::close(out_);
        ::close(in_);
        const bool succeeded = ChildSucceeded(pid_);
        pid_ = -1;
        return succeeded;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
};

// A command for a peer that works on files: the operation, two numbers and up to two names.
template <class Op>
struct PeerCommand {
    Op op;
    std::int64_t a;
    std::int64_t b;
    char name[256];
    char name2[256];
};

// A peer served by a function reading PeerCommand<Op> (Op has an Exit, which the peer gets
// without answering when this object goes).
template <class Op>
class CommandPeer {
  public:
    using Command = PeerCommand<Op>;

    explicit CommandPeer(void (*serve)(int in, int out)) : peer_(serve) {}
    ~CommandPeer() { Run(Op::Exit); }
    CommandPeer(const CommandPeer&) = delete;
    CommandPeer& operator=(const CommandPeer&) = delete;

    // Sends the command (names cut to 255 bytes) and returns the peer's answer, INT64_MIN when
    // none came and always for Exit.
    std::int64_t Run(Op op, std::string_view name = {}, std::int64_t a = 0, std::int64_t b = 0,
                     std::string_view name2 = {}) {
        Command command{};
        command.op = op;
        command.a = a;
        command.b = b;
        name.copy(command.name, sizeof command.name - 1);
        name2.copy(command.name2, sizeof command.name2 - 1);
        if (!peer_.Send(&command, sizeof command)) return INT64_MIN;
        return op == Op::Exit ? INT64_MIN : peer_.Answer();
    }

    // In the child: reads the next command; false at the end of the pipe.
    static bool Next(int in, Command& command) {
        return ::read(in, &command, sizeof command) == static_cast<ssize_t>(sizeof command);
    }
    // In the child: sends the answer; false when the pipe is gone.
    static bool Reply(int out, std::int64_t result) {
        return ::write(out, &result, sizeof result) == sizeof result;
    }

  private:
    ForkedPeer peer_;
};

}  // namespace engine::storage::storagetest
