/*
 * Runs test code in forked child processes and collects how they ended. ChildProcess holds one
 * child's pid and keeps its decoded exit code in status_, so Wait, Kill and the destructor reap it
 * once and later calls return the kept value. ForkedPeer makes two pipes before forking, and each
 * side closes the ends it does not use. The test then sends fixed-size commands and reads 8-byte
 * answers through the platform whole-read and whole-write helpers. Finish closes the parent's
 * ends, which gives the child end of pipe, and then reaps it.
 */
#include "tests/support/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/core/FileIo.h"

namespace testsupport {

namespace {

// Forks; the child runs body and leaves with _exit, so no destructor or test framework code of
// the parent's copy runs in it.
pid_t Fork(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        // The code starts as kChildThrew, so a body that throws anything makes the child exit with
        // 125.
        int code = kChildThrew;
        try {
            code = body();
        } catch (const std::exception& error) {
            // The parent sees only the exit code: what went wrong goes to the test's output.
            std::fprintf(stderr, "child process: %s\n", error.what());
        } catch (...) {
        }
        ::_exit(code);
    }
    return pid;
}

int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // This follows the shell convention: a child ended by signal 9 reports 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int WaitFor(pid_t pid) {
    int status = 0;
    // The wait is retried when a signal interrupts it; any other failure gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return ExitCode(status);
}

}  // namespace

ChildProcess::ChildProcess(const std::function<int()>& body) : pid_(Fork(body)) {}

ChildProcess::~ChildProcess() {
    Wait();
}

int ChildProcess::Wait() {
    // A status_ of -1 means the child has not been reaped yet.
    if (status_ == -1 && pid_ > 0) status_ = WaitFor(pid_);
    return status_;
}

int ChildProcess::Kill(int signal) {
    // The signal is sent only before the child is reaped, so a pid the system has since reused is
    // never hit.
    if (status_ == -1 && pid_ > 0) ::kill(pid_, signal);
    return Wait();
}

int RunInChild(const std::function<int()>& body) {
    return ChildProcess(body).Wait();
}

ForkedPeer::ForkedPeer(const std::function<void(int in, int out)>& serve) {
    int toPeer[2];
    int fromPeer[2];
    // Both pipes exist before the fork, so the child inherits all four ends.
    if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) std::abort();
    // The lambda holds the pipe arrays by reference; it runs only in the child, before Fork
    // returns, while they are still alive.
    pid_ = Fork([&] {
        ::close(toPeer[1]);
        ::close(fromPeer[0]);
        serve(toPeer[0], fromPeer[1]);
        return 0;
    });
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    out_ = toPeer[1];
    in_ = fromPeer[0];
}

bool ForkedPeer::Send(const void* command, std::size_t size) {
    return platform::WriteAll(out_, command, size).Done == size;
}

std::int64_t ForkedPeer::Answer() {
    std::int64_t result = INT64_MIN;
    // A short read, such as when the peer has closed its end, gives INT64_MIN as well.
    if (platform::ReadAll(in_, &result, sizeof result).Done != sizeof result) return INT64_MIN;
    return result;
}

bool ForkedPeer::Finish() {
    // After the first call pid_ is -1, so later calls, the destructor included, neither close the
    // pipes again nor wait.
    if (pid_ < 0) return false;
    ::close(out_);
    ::close(in_);
    const bool succeeded = WaitFor(pid_) == 0;
    pid_ = -1;
    return succeeded;
}

bool ForkedPeer::Receive(int in, void* command, std::size_t size) {
    return platform::ReadAll(in, command, size).Done == size;
}

bool ForkedPeer::Reply(int out, std::int64_t answer) {
    return platform::WriteAll(out, &answer, sizeof answer).Done == sizeof answer;
}

}  // namespace testsupport
