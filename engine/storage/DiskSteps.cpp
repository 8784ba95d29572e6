// The disk recorder hook and the raw calls on native paths (see DiskSteps.h).
#include "engine/storage/DiskSteps.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/core/FileIo.h"

namespace engine::storage {

namespace {

// Read without the lock so that RecordDiskStep costs one load when no recorder is set;
// SetDiskRecorder writes it under the mutex together with the recorder.
std::atomic<bool> g_recorderSet{false};
std::mutex g_recorderMutex;
TDiskRecorder g_recorder;

}  // namespace

// Passing an empty recorder clears the flag, so later steps are dropped before they take the lock.
void SetDiskRecorder(TDiskRecorder recorder) {
    std::lock_guard guard(g_recorderMutex);
    g_recorderSet.store(static_cast<bool>(recorder), std::memory_order_relaxed);
    g_recorder = std::move(recorder);
}

bool DiskRecorderSet() noexcept {
    return g_recorderSet.load(std::memory_order_relaxed);
}

void RecordDiskStep(const TDiskStep& step) {
    if (!DiskRecorderSet()) return;
    // The caller's errno stands after the recorder, which may make calls of its own.
    const int error = errno;
    {
        std::lock_guard guard(g_recorderMutex);
        // Checked again under the lock because the flag is read unlocked, and the recorder may
        // have been cleared in between.
        if (g_recorder) g_recorder(step);
    }
    errno = error;
}

int UnlinkNative(const std::string& path) {
    const int result = ::unlink(path.c_str());
    // Only a call that succeeded is recorded, here and in the calls below; on failure the caller
    // reads errno as the system left it.
    if (result == 0) RecordDiskStep({.Kind = TDiskStepKind::Unlink, .Path = path});
    return result;
}

int LinkNative(const std::string& from, const std::string& to) {
    const int result = ::link(from.c_str(), to.c_str());
    if (result == 0) RecordDiskStep({.Kind = TDiskStepKind::Link, .Path = from, .Target = to});
    return result;
}

int OpenNativeForWriting(const std::string& path, int flags, unsigned mode) {
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    // With both O_CREAT and O_TRUNC set, the Create step is recorded before the Cut step at offset
    // 0.
    if (fd >= 0 && (flags & O_CREAT) != 0) NoteNativeCreate(path, fd);
    if (fd >= 0 && (flags & O_TRUNC) != 0) {
        RecordDiskStep({.Kind = TDiskStepKind::Cut, .Handle = fd, .Offset = 0});
    }
    return fd;
}

void NoteNativeCreate(const std::string& path, int fd) {
    RecordDiskStep({.Kind = TDiskStepKind::Create, .Handle = fd, .Path = path});
}

bool WriteNativeAt(int fd, std::int64_t offset, const void* bytes, std::size_t count) {
    const platform::TTransfer done = platform::WriteAt(fd, offset, bytes, count);
    // A partial write still records the bytes that reached the file, yet the result is true only
    // when all count bytes went out with no error.
    if (done.Done > 0) {
        RecordDiskStep({.Kind = TDiskStepKind::Write,
                        .Handle = fd,
                        .Offset = offset,
                        .Bytes = {static_cast<const std::uint8_t*>(bytes), done.Done}});
    }
    return done.Error == 0 && done.Done == count;
}

int SyncNativeFile(int fd, bool dataOnly) {
    const int result = dataOnly ? ::fdatasync(fd) : ::fsync(fd);
    if (result == 0) RecordDiskStep({.Kind = TDiskStepKind::FlushFile, .Handle = fd});
    return result;
}

bool SyncNativeFolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // For example, "t.dat" gives ".", "/t.dat" gives "/", and "/db/t.dat" gives "/db".
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool done = ::fsync(dir) == 0;
    // Saved so that close cannot replace the error of fsync for the caller.
    const int error = errno;
    ::close(dir);
    errno = error;
    if (done) RecordDiskStep({.Kind = TDiskStepKind::FlushFolder, .Path = folder});
    return done;
}

}  // namespace engine::storage
