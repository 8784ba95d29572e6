// Other processes for the tests that need them (locks, share modes, crashes, resource limits).
//
// ChildProcess forks and runs a function in the child, which then exits with the function's
// answer (125 when it throws); nothing of the test framework runs in the child. ForkedPeer is a
// child that serves commands: the test sends fixed-size commands down one pipe and reads a 64-bit
// answer from the other; the child serves them until the pipe ends or it is told to stop.
//
// The caller guarantees: a child that must not share open file descriptions with the test is
// made before the test opens the files under test; a peer is used from one thread only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace testsupport {

// The exit code a child gives when its function throws.
inline constexpr int kChildThrew = 125;

class ChildProcess {
  public:
    // Forks; the child runs body and exits with its answer. Aborts the test program when fork
    // fails.
    explicit ChildProcess(const std::function<int()>& body);
    // Waits for the child unless that was done.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const noexcept { return pid_; }
    // Waits for the child: its exit code, or 128 plus the signal that ended it. Only the first
    // call waits; later ones answer the same.
    int Wait();
    // Ends the child with the signal and waits for it; answers as Wait.
    int Kill(int signal);

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Runs body in a child process and answers as ChildProcess::Wait.
int RunInChild(const std::function<int()>& body);

// A child with two pipes that serves commands.
class ForkedPeer {
  public:
    // Forks; the child runs serve with the reading end of the command pipe and the writing end
    // of the answer pipe, then exits with 0.
    explicit ForkedPeer(const std::function<void(int in, int out)>& serve);
    ~ForkedPeer() { Finish(); }
    ForkedPeer(const ForkedPeer&) = delete;
    ForkedPeer& operator=(const ForkedPeer&) = delete;

    // Sends size bytes of command; true when they were written whole.
    bool Send(const void* command, std::size_t size);
    // The peer's next answer, INT64_MIN when none came.
    std::int64_t Answer();
    // Closes the pipes and waits for the child: true when it exited with 0. Only the first call
    // waits; later ones answer false.
    bool Finish();

    // In the child: reads a whole command of size bytes; false at the end of the pipe.
    static bool Receive(int in, void* command, std::size_t size);
    // In the child: sends the answer; false when the pipe is gone.
    static bool Reply(int out, std::int64_t answer);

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
        return ForkedPeer::Receive(in, &command, sizeof command);
    }
    // In the child: sends the answer; false when the pipe is gone.
    static bool Reply(int out, std::int64_t result) { return ForkedPeer::Reply(out, result); }

  private:
    ForkedPeer peer_;
};

}  // namespace testsupport
