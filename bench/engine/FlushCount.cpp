// The calls that wait for the disk in the engine benchmark's process: fsync and fdatasync are
// defined here, so that our engine's calls and SQLite's (a shared library bound to the program's
// own definitions first) pass through one counter on their way to the system. Each side's
// figures take the calls made while it ran (BenchCases.h, Measure); the calls reach the system
// unchanged, their results and errno as the system gives them.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace bench::engine {
namespace {

std::atomic<std::uint64_t> flushCalls{0};

}  // namespace

std::uint64_t FlushCalls() {
    return flushCalls.load(std::memory_order_relaxed);
}

}  // namespace bench::engine

extern "C" int fsync(int fd) {
    bench::engine::flushCalls.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    bench::engine::flushCalls.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
