// The steps that change what a folder holds on the disk, told to a recorder (a test hook), and
// the few raw calls on native paths that the writers beside the file layer make (the commit
// journal, the marks of temporary tables, the reservation of temporary names).
//
// A power-loss test records every step of an operation and then rebuilds the disk states a
// power cut could leave: a write or a cut is durable only after a flush of its file, a name
// step (create, rename, link, unlink) only after a flush of its folder. So every call of the
// engine that changes a file's bytes, its length or a name, or flushes a file or a folder,
// tells the recorder once it succeeded: the raw calls of OsServices, the writes the file layer
// copies into a file's mapping, and the calls below. A step that changes nothing (a failed
// call) is not told.
//
// Guarantees:
// - Without a recorder (the program's case) a step costs one relaxed atomic load.
// - The recorder is called on the thread that made the step, after the step, one call at a
//   time (under a lock of its own); the bytes of a write are the bytes that reached the file.
// - The raw calls answer as the system call they make (0 or a descriptor, or -1 with errno).
//
// The caller guarantees: the recorder makes no step of the engine itself, and it is set and
// cleared while no engine work runs on other threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace engine::storage {

enum class TDiskStepKind : std::uint8_t {
    Write,        // Handle, Offset, Bytes
    Cut,          // Handle, Offset: the file's new length
    Create,       // Path: the name a new file was made under (Handle: its descriptor, or -1)
    Rename,       // Path to Target
    Link,         // Target made a second name of Path's file
    Unlink,       // Path
    FlushFile,    // Handle: its data (and length) made durable
    FlushFolder,  // Path: the folder whose names were made durable
    // No disk step: a commit within a statement returned to it (an intermediate commit of COMMIT
    // INTERVAL), so that a power-loss test holds the statement to it as to a returned change.
    Committed,
};

struct TDiskStep {
    TDiskStepKind Kind = TDiskStepKind::Write;
    int Handle = -1;
    std::string_view Path = {};
    std::string_view Target = {};
    std::int64_t Offset = 0;
    std::span<const std::uint8_t> Bytes = {};
};

using TDiskRecorder = std::function<void(const TDiskStep& step)>;

// Sets the recorder (empty: none).
void SetDiskRecorder(TDiskRecorder recorder);
// Whether a recorder is set (a caller may then spend a call on what the step needs told).
bool DiskRecorderSet() noexcept;
// Tells the recorder, when one is set.
void RecordDiskStep(const TDiskStep& step);

// ---- Raw calls on native paths for the writers beside the file layer ----

// unlink(2).
int UnlinkNative(const std::string& path);
// link(2).
int LinkNative(const std::string& from, const std::string& to);
// open(2) of a file for writing with O_CREAT among the flags: told as a create of the name (a
// recorder that knows the name for the same file already takes it as no step), and with O_TRUNC
// as a cut to nothing.
int OpenNativeForWriting(const std::string& path, int flags, unsigned mode);
// Tells a file made under path by another call (mkostemp) as a create.
void NoteNativeCreate(const std::string& path, int fd);
// pwrite(2) of all count bytes at offset (short writes continued): true when all were written.
bool WriteNativeAt(int fd, std::int64_t offset, const void* bytes, std::size_t count);
// fdatasync(2) (dataOnly) or fsync(2) of a file: 0 or -1.
int SyncNativeFile(int fd, bool dataOnly);
// fsync(2) of the folder that holds the native path (up to its last "/"; "." without one): true
// when it was flushed.
bool SyncNativeFolderOf(const std::string& path);

}  // namespace engine::storage
