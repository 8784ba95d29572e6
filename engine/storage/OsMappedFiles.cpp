// The file mappings of the operating-system services (see OsServices.h): a file's size and the
// page size, mapping, growing and dropping a mapping, and the guarded copies out of and into one.
//
// Guarantees:
// - A bus error inside a guarded copy's mapped range (a page the file no longer has, or one the
//   file system found no room for) makes the copy return false; any other bus error goes to the
//   handler that was there before, or ends the process as it would have.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>

#include "engine/storage/OsServices.h"

namespace engine::storage {

// ---- Mapped files ----

std::int64_t OSFileSize(TOSHandle handle) {
    struct stat info {};
    if (::fstat(handle, &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

std::size_t OSPageSize() noexcept {
    static const std::size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
}

namespace {

// A copy out of (or into) a mapping under way on this thread: the mapped range it touches and
// where a bus error met inside that range returns to.
struct TMappedCopy {
    sigjmp_buf Return;
    const std::uint8_t* Begin = nullptr;
    const std::uint8_t* End = nullptr;
};
thread_local TMappedCopy* t_mappedCopy = nullptr;

// The action SIGBUS had before the engine's handler took it.
struct sigaction g_previousBusAction {};

// A bus error inside a guarded copy's mapped range is a page the file no longer has (someone
// outside the engine made the file shorter) or, for a copy into the mapping, a page the file
// system found no room for: the copy returns false. Any other bus error goes where it
// went before: to the handler that was there, or the default action, which ends the process.
void OnBusError(int signal, siginfo_t* info, void* context) {
    TMappedCopy* const copy = t_mappedCopy;
    const auto* at = static_cast<const std::uint8_t*>(info != nullptr ? info->si_addr : nullptr);
    if (copy != nullptr && at != nullptr && at >= copy->Begin && at < copy->End) {
        t_mappedCopy = nullptr;
        ::siglongjmp(copy->Return, 1);
    }
    const struct sigaction& previous = g_previousBusAction;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    ::raise(SIGBUS);
}

void InstallBusErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        // No signal is blocked while it runs (SA_NODEFER, an empty mask), so that leaving it by
        // a jump leaves the thread's signal mask as it was, without a call to restore it.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previousBusAction);
    });
}

// count bytes from source to target, where [mapped, mapped + count) is the side in a mapping:
// false when a bus error met that range.
bool GuardedMappedCopy(void* target, const void* source, const std::uint8_t* mapped,
                       std::size_t count) noexcept {
    TMappedCopy copy;
    copy.Begin = mapped;
    copy.End = mapped + count;
    // The mask is not saved (0): the handler blocks nothing, so there is none to restore.
    if (sigsetjmp(copy.Return, 0) != 0) return false;
    t_mappedCopy = &copy;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(target, source, count);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_mappedCopy = nullptr;
    return true;
}

}  // namespace

bool CopyFromOSMapping(void* target, const std::uint8_t* source, std::size_t count) noexcept {
    return GuardedMappedCopy(target, source, source, count);
}

bool CopyPartsFromOSMapping(std::uint8_t* target, const std::uint8_t* source,
                            std::span<const TUnitBytes> parts, const TUnitRun& run) noexcept {
    // The guarded range runs from the first stretch's start to the last one's end: the bytes
    // between the stretches are never touched, so a bus error there cannot come from this copy.
    std::size_t begin = SIZE_MAX;
    std::size_t end = 0;
    for (const TUnitBytes& part : parts) {
        if (part.Length == 0) continue;
        begin = std::min<std::size_t>(begin, part.Offset);
        end = std::max<std::size_t>(end, std::size_t{part.Offset} + part.Length);
    }
    if (end == 0 || run.Count == 0) return true;
    TMappedCopy copy;
    copy.Begin = source + begin;
    copy.End = source + std::size_t{run.Count - 1} * run.SourceStride + end;
    if (sigsetjmp(copy.Return, 0) != 0) return false;
    t_mappedCopy = &copy;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (std::uint32_t unit = 0;;) {
        for (const TUnitBytes& part : parts) {
            std::memcpy(target + part.Offset, source + part.Offset, part.Length);
        }
        if (++unit == run.Count) break;
        target += run.TargetStride;
        source += run.SourceStride;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_mappedCopy = nullptr;
    return true;
}

const std::uint8_t* MapOSFile(TOSHandle handle, std::size_t length, bool writable) {
    if (length == 0) {
        errno = EINVAL;
        return nullptr;
    }
    InstallBusErrorHandler();
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* area = ::mmap(nullptr, length, protection, MAP_SHARED, handle, 0);
    return area == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(area);
}

bool CopyIntoOSMapping(std::uint8_t* target, const void* source, std::size_t count) noexcept {
    return GuardedMappedCopy(target, source, target, count);
}

const std::uint8_t* RemapOSFile(const std::uint8_t* area, std::size_t length,
                                std::size_t newLength) {
    if (area == nullptr || newLength == 0) {
        errno = EINVAL;
        return nullptr;
    }
    void* moved = ::mremap(const_cast<std::uint8_t*>(area), length, newLength, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(moved);
}

void UnmapOSFile(const std::uint8_t* area, std::size_t length) noexcept {
    if (area != nullptr && length > 0) (void)::munmap(const_cast<std::uint8_t*>(area), length);
}

}  // namespace engine::storage
