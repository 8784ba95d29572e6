// The operating-system services of the storage engine: the only place where the engine calls
// the kernel.
//
// Critical sections and events, locale-id packing, the machine's folders and names, file
// attributes and times, the raw file calls under the file layer, directory listing, the last
// error and its mapping to engine codes, tick counts, GUID texts, the process random generator,
// three memory helpers and a timer that fires on a thread of its own.
//
// Guarantees:
// - Nothing here throws for an OS failure: each routine reports failure by its result (false,
//   -1, an invalid handle, an empty text) and leaves errno (LastOSError) set for TakeOSError.
// - Names are CP1252 engine names: "\" is accepted and turned into "/", the name is converted to
//   UTF-8 at the system call, and a name longer than 255 bytes is refused (ENAMETOOLONG), never
//   cut. When the exact name does not exist, an existing file whose name differs only in letter
//   case is used, as on the original platform.
// - Files are opened O_CLOEXEC. Share modes are emulated with an open-file-description lock on
//   the byte kShareByteOffset: shared opens hold it for reading; exclusive opens, creates,
//   deletes and renames hold it for writing, so they fail (EACCES) while another open holds it.
//   An exclusive open through a read-only descriptor (which can hold only read locks) holds the
//   share byte and kExclusiveMarkerOffset for reading and refuses to stay while anyone else
//   holds the share byte; shared opens refuse to stay while anyone holds the marker.
//   A create never truncates a file that another open holds; a rename never replaces a target.
// - Byte-range locks are open-file-description locks (never per-process locks, never flock);
//   a length of 0 and ranges reaching the share byte or covering the exclusive marker are
//   refused.
//
// The caller guarantees that buffers hold the counts given.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace engine::storage {

// A stretch of a unit's bytes: Length bytes from Offset (ReadUnitPastCache,
// ReadPartsAtFromMemory, CopyPartsFromOSMapping).
struct TUnitBytes {
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;
};

// Units side by side whose same stretches are copied in one go: Count units, the next one
// SourceStride bytes on in the source and TargetStride bytes on in the target.
struct TUnitRun {
    std::uint32_t Count = 1;
    std::uint32_t SourceStride = 0;
    std::size_t TargetStride = 0;
};

// ---- Critical sections ----

// A recursive lock: the thread that holds it may enter it again.
class TCriticalSection {
  public:
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    bool TryLock() { return mutex_.try_lock(); }
    // BasicLockable, for std::lock_guard / std::unique_lock.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

  private:
    std::recursive_mutex mutex_;
};

std::unique_ptr<TCriticalSection> AllocCriticalSection();
void LockCriticalSection(TCriticalSection& section);
void UnlockCriticalSection(TCriticalSection& section);
// Frees the section; the reference becomes empty.
void FreeCriticalSection(std::unique_ptr<TCriticalSection>& section);

// ---- Events ----

// A manual-reset event: stays signalled until cleared.
class TManualEvent {
  public:
    void Signal();
    void Clear();
    // True when signalled within the time; kInfiniteWait waits for ever.
    bool WaitFor(std::uint32_t milliseconds);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

inline constexpr std::uint32_t kInfiniteWait = 0xFFFFFFFFu;

// Results of WaitForEvent.
inline constexpr int kWaitAbandoned = 0;
inline constexpr int kWaitSignalled = 1;
inline constexpr int kWaitTimedOut = 2;
inline constexpr int kWaitFailed = 3;

// Manual reset, not signalled.
std::unique_ptr<TManualEvent> CreateManualEvent();
bool SignalEvent(TManualEvent* event);
bool ClearEvent(TManualEvent* event);
// kWaitSignalled, kWaitTimedOut, or kWaitFailed for no event.
int WaitForEvent(TManualEvent* event, std::uint32_t milliseconds);
void CloseAndNilHandle(std::unique_ptr<TManualEvent>& event);

// ---- Timers ----

class TTimerThread;

// A timer that fires on a thread of its own. The thread runs while Interval is not 0, Enabled is
// set and OnTimer is assigned; OnTimer then runs on that thread every Interval milliseconds,
// so whoever enables a timer makes the handler thread-safe. Changing a setting stops the
// running thread and waits for it to end before the new value takes effect; destroying the
// timer stops and joins its thread.
// Caller: the setters and the destructor are called from the thread that owns the timer, never
// from OnTimer.
class TThreadTimer {
  public:
    using TTimerEvent = std::function<void(TThreadTimer& sender)>;

    TThreadTimer();
    ~TThreadTimer();
    TThreadTimer(const TThreadTimer&) = delete;
    TThreadTimer& operator=(const TThreadTimer&) = delete;

    std::uint32_t Interval() const noexcept { return interval_; }
    bool Enabled() const noexcept { return enabled_; }
    const TTimerEvent& OnTimer() const noexcept { return onTimer_; }
    // The running thread, or nullptr.
    const TTimerThread* Thread() const noexcept { return thread_.get(); }

    void SetEnabled(bool enabled);
    void SetInterval(std::uint32_t interval);
    void SetOnTimer(TTimerEvent onTimer);
    // Calls OnTimer when assigned.
    void DoTimer();

  private:
    // Stops and joins a running thread, lets change() set the new value, then starts a new
    // thread when the timer is due to run.
    template <typename Change>
    void UpdateThread(Change change);

    std::uint32_t interval_ = 1000;
    std::unique_ptr<TTimerThread> thread_;
    TTimerEvent onTimer_;
    bool enabled_ = false;
};

// The thread of a TThreadTimer: created suspended, started by Resume. It waits on its event for
// the interval; each timeout calls the timer's DoTimer, a signal ends it. Destroying it stops it
// and joins it.
class TTimerThread {
  public:
    TTimerThread(TThreadTimer* timer, std::uint32_t interval);
    ~TTimerThread();
    TTimerThread(const TTimerThread&) = delete;
    TTimerThread& operator=(const TTimerThread&) = delete;

    void Resume();
    // Asks the thread to end (signals the event); a suspended thread never starts.
    void Stop();
    bool Terminated() const noexcept { return terminated_.load(); }

  private:
    void Execute();

    std::unique_ptr<TManualEvent> event_;
    std::uint32_t interval_;
    TThreadTimer* timer_;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
};

// ---- Locale ids ----

// sort id x 65,536 + language id (16 bits).
std::uint32_t MakeLocaleId(std::uint32_t languageId, std::uint32_t sortId) noexcept;
// ((sub x 1,024) kept to 18 bits) + (primary kept to 8 bits).
std::uint32_t MakeLanguageId(std::uint32_t primary, std::uint32_t sub) noexcept;
// The low 10 bits; bits 10 to 15.
std::uint32_t PrimaryLanguageOf(std::uint32_t languageId) noexcept;
std::uint32_t SubLanguageOf(std::uint32_t languageId) noexcept;

// ---- One-character texts and the machine ----

inline constexpr std::string_view BackslashStr = "\\";
inline constexpr std::string_view SlashStr = "/";
inline constexpr std::string_view ColonStr = ":";
inline constexpr std::string_view DotStr = ".";
// The separator of native paths.
inline constexpr char kPathDelimiter = '/';

// The process's current folder (no trailing separator); empty when it does not fit 255 bytes.
std::string CurrentDirectoryPath();
// The per-user private temporary folder ($TMPDIR or /tmp, then "velantrisk-<uid>"), created with
// mode 0700 when missing, with a trailing "/"; empty when it cannot be made safe (not a folder,
// a link, or owned by someone else).
std::string TempDirectoryPath();
// The host name, at most 15 characters.
std::string ComputerNameText();
std::uint32_t ProcessIdValue() noexcept;
std::uint32_t ThreadIdValue() noexcept;

// ---- Names ----

// The native (UTF-8, "/") form of an engine name: false with errno ENAMETOOLONG for a name over
// 255 bytes, EINVAL for an empty name or one holding a zero byte.
bool NativeFileName(std::string_view engineName, std::string& native);
// The existing path that matches a native path case-insensitively, component by component,
// when the exact path does not exist; the path itself when it exists or nothing matches. A
// missing part of at most four letters (in ASCII) has its spellings tried one by one; any other
// reads its folder, so only such names cost a look-up that grows with the folder.
std::string ResolveFileName(const std::string& native);
// A test hook, called before every read of a whole folder that looking a name up makes to find
// the name's case variant, with the folder. Lets a test count that work. Empty clears it.
void SetCaseVariantReadObserver(std::function<void(std::string_view folder)> observer);

// ---- Attributes and times ----

// 1 when the file (or folder) is read-only: no write permission bit at all, or not writable by
// this process (which also covers read-only file systems); 0 when writable; -1 with errno ENOENT
// when it does not exist.
int GetReadOnlyAttribute(std::string_view name);
// The file's last-write time in local time as a DOS date and time (date in the high 16 bits);
// -1 when missing, not a regular file, or outside the DOS range (1980 to 2107).
std::int32_t GetFileDosTime(std::string_view name);
// True when the name is a regular file (whatever its time).
bool DoesFileExist(std::string_view name);

// ---- Raw files ----

using TOSHandle = int;
inline constexpr TOSHandle kInvalidOSHandle = -1;
// The byte that carries the share-mode lock of every open file.
inline constexpr std::int64_t kShareByteOffset = 9223372036854775807LL;  // 2^63 - 1
// The byte an exclusive open through a read-only descriptor holds besides the share byte. Such
// a descriptor can hold only read locks, which do not exclude other readers, so shared opens
// look for a holder of this byte after taking the share byte. It lies above every range of the
// lock map (which ends below 2^32 or starts above 2^63 - 2^30) and above every file size.
inline constexpr std::int64_t kExclusiveMarkerOffset = 4611686018427387904LL;  // 2^62

// True when [offset, offset + length) may be range-locked: at least one byte, not below 0,
// ending before the share byte and not covering the exclusive marker.
bool IsLockableRange(std::int64_t offset, std::int64_t length) noexcept;

// Seek origins.
inline constexpr int kSeekFromBeginning = 0;
inline constexpr int kSeekFromCurrent = 1;
inline constexpr int kSeekFromEnd = 2;

// Opens an existing regular file, read-only or read-write, shared or exclusive. Temporary and
// hidden have no meaning on this system and are accepted for the caller's bookkeeping only.
// kInvalidOSHandle on failure (EACCES when another open's share mode refuses).
TOSHandle OpenOSFile(std::string_view name, bool readOnly, bool exclusive, bool temporary,
                     bool hidden);
// What a kept descriptor is checked against before it serves an open again: the file's device,
// inode and length when it was let go, and its status change time (nanoseconds): while that
// stands, neither its content nor its mode, owner or access list changed.
struct TOSFileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = -1;
    std::int64_t ChangeTime = 0;
};
// The identity of the open file (fstat); false when it cannot be had.
bool GetOSFileIdentity(TOSHandle handle, TOSFileIdentity& identity);
// Gives back the share byte of a shared read-write open whose descriptor stays open without a
// user: it then holds no lock, so it refuses no exclusive open, delete or rename anywhere.
bool ReleaseOSShareLock(TOSHandle handle);
// The native path of an engine name as a look-up last made it, for a caller that looks the same
// name up again and again: made anew only for another name, or when the name as spelt was
// missing then (its path was the case variant found instead).
struct TNamePath {
    std::string Name;
    std::string Path;
    bool Valid = false;
};
// Makes such a descriptor a shared read-write open of the name again: the share byte taken as
// OpenOSFile takes it, then the name looked up once. True when the name still leads to the same
// file with the same length and without the read-only attribute; false otherwise, with the share
// byte given back (the caller then closes the descriptor and opens the name anew). untouched
// (when given) tells whether the status change time still stands as well. namePath (when given)
// keeps the name's path from one retake to the next.
bool RetakeKeptOSFile(std::string_view name, TOSHandle handle, const TOSFileIdentity& identity,
                      bool* untouched = nullptr, TNamePath* namePath = nullptr);
// Creates or truncates a file for exclusive read-write use (an existing case variant of the
// name is reused). Never truncates a file another open holds: that gives EACCES.
TOSHandle CreateOSFile(std::string_view name, bool temporary, bool hidden);
bool CloseOSFile(TOSHandle handle);
// Deletes a file; refused (EACCES) while it is read-only or open anywhere.
bool DeleteDiskFile(std::string_view name);
// Deletes a name that is a second link of a file (a name left behind by a group move that was
// cut off, see MoveDiskFileGroup), unless the file is open anywhere (EACCES); EEXIST when the
// name is the file's only one.
bool DeleteStrayLink(std::string_view name);
// Renames a file (or folder); never replaces an existing target (EEXIST); refused (EACCES) while
// the file is open anywhere. A file moves across file systems by copy and delete.
bool RenameDiskFile(std::string_view oldName, std::string_view newName);
// A fresh name beside the file's: "<name>.<eight hex digits>.new", the form the open of a folder
// removes when no open holds the file (a create killed before its file took its real name).
// Where that would be longer than a short string, the name's own part is cut from its end (to
// nothing at most, ".<eight hex digits>.new"), so that a name that fits has a fresh one that
// fits wherever its folder leaves 13 bytes.
std::string FreshCreateName(std::string_view name);
// True when the file is at least bytes long and those first bytes are not all zero (a header
// written); false when it is missing or shorter. A file that cannot be read counts as written.
bool DiskFileBeginsWritten(std::string_view name, std::size_t bytes);
// Gives a file that the caller holds open (made under a fresh name) its real name, which must
// not exist (EEXIST); in the same folder. With leftover given, a file already under the name
// makes way when nobody holds it and leftover, asked while that file is held exclusively here,
// answers true (it is removed, then the name taken); otherwise EEXIST.
bool PublishHeldDiskFile(std::string_view oldName, std::string_view newName,
                         const std::function<bool()>& leftover = {});
// Deletes a file when nobody holds it and stillLeftover, asked while it is held exclusively
// here, answers true; EACCES when it is held, EEXIST when it is no leftover, ENOENT when it is
// gone.
bool DeleteLeftoverDiskFile(std::string_view name, const std::function<bool()>& stillLeftover);
// Removes the name of a file the caller holds open through handle, when the name still leads to
// that file (so a file another process put under the name meanwhile stays); false otherwise.
bool UnlinkHeldDiskFile(TOSHandle handle, std::string_view name);
// Moves a group of files that belong together (a table's files) so that a process killed at any
// moment leaves the group whole under one name: every companion (moves after the first) gets its
// new name as a second link, then the main file (the first move) is renamed, then the
// companions' old names are removed. All of them are held exclusively while they change, so no
// other process opens one meanwhile. A companion whose new name already leads to it (left by an
// earlier move that was cut off) is taken as linked; a companion's new name that is a second
// link of another file while the main file's new name does not exist (an earlier move that was
// cut off after its main file moved left it) is removed first, when nobody holds that file.
// Nothing changes when it fails: EEXIST for a
// target that exists, EACCES for a file open anywhere, and EXDEV, EPERM or ENOTSUP where the
// file system cannot link (the caller then moves the files one by one).
bool MoveDiskFileGroup(const std::vector<std::pair<std::string, std::string>>& moves);
// Exclusive lock of [offset, offset + length). A read-only handle can hold only a read lock:
// it takes one and gives it back (EAGAIN) when another open holds any lock on the range, so two
// read-only holders exclude each other as two writable ones do.
bool LockOSRange(TOSHandle handle, std::int64_t length, std::int64_t offset);
// The same for a caller that knows whether the handle was opened for writing (saves asking the
// system at every lock).
bool LockOSRange(TOSHandle handle, std::int64_t length, std::int64_t offset, bool writable);
bool UnlockOSRange(TOSHandle handle, std::int64_t length, std::int64_t offset);
// The new position, -1 on failure.
std::int64_t SeekOSFile(TOSHandle handle, int origin, std::int64_t distance);
// At the file pointer, looping over short transfers and interrupts: the bytes transferred
// (fewer only at the end of the file), -1 on failure.
std::int64_t ReadOSFile(TOSHandle handle, void* buffer, std::size_t count);
std::int64_t WriteOSFile(TOSHandle handle, const void* buffer, std::size_t count);
// The same at an offset, leaving the file pointer alone.
std::int64_t ReadOSFileAt(TOSHandle handle, std::int64_t offset, void* buffer, std::size_t count);
std::int64_t WriteOSFileAt(TOSHandle handle, std::int64_t offset, const void* buffer,
                           std::size_t count);
// Ends the file at the file pointer.
bool TruncateOSFile(TOSHandle handle);
bool TruncateOSFileTo(TOSHandle handle, std::int64_t size);
// Writes the file's data through to the disk.
bool FlushOSFile(TOSHandle handle);
// A file without a name in the folder of the file named beside, open for reading and writing
// and readable by no one else: it goes when it is closed (or its process ends), whatever
// happens. kInvalidOSHandle where the file system has no such files.
TOSHandle CreateNamelessFile(std::string_view beside);
// Copies count bytes of source from sourceOffset to target at targetOffset (inside the kernel
// where the file systems allow, else through a buffer), leaving both file pointers alone: the
// bytes copied (fewer only at the end of the source), -1 on failure.
std::int64_t CopyOSFileRange(TOSHandle source, std::int64_t sourceOffset, TOSHandle target,
                             std::int64_t targetOffset, std::size_t count);

// ---- Mapped files ----

// The file's length as the system has it now (fstat), or -1.
std::int64_t OSFileSize(TOSHandle handle);
// The system's page size.
std::size_t OSPageSize() noexcept;
// A shared mapping of the first length bytes of the file, read-only or (writable, the
// descriptor open for writing) read-write: what anyone writes to the file shows there at once. The
// mapping may reach beyond the file's end; touching a page that lies wholly beyond the end raises
// SIGBUS, so the caller touches only bytes below a length it knows the file has, and copies out
// with CopyFromOSMapping (in with CopyIntoOSMapping), which survives a file made shorter meanwhile
// by someone who ignores the locks. nullptr on failure (errno set). The first mapping installs the
// process's SIGBUS handler (OnBusError in OsMappedFiles.cpp): it takes only the bus errors of
// such a copy's own mapped range and hands every other one to the action there before.
const std::uint8_t* MapOSFile(TOSHandle handle, std::size_t length, bool writable);
// Copies count bytes out of such a mapping: false (the target partly written) when a page of the
// source lies beyond the file's end now, the file having been cut under the mapping.
bool CopyFromOSMapping(void* target, const std::uint8_t* source, std::size_t count) noexcept;
// Copies count bytes into a writable mapping, under the same guard: false (the bytes partly
// written) when a page of the target lies beyond the file's end now or the file system has no
// room for it; a positioned write of the same bytes then says why.
bool CopyIntoOSMapping(std::uint8_t* target, const void* source, std::size_t count) noexcept;
// CopyFromOSMapping of only the stretches of the bytes from source on, each to its own offset
// in target, under one guard: false (the target partly written) as there. With a run, the
// stretches of each of its units.
bool CopyPartsFromOSMapping(std::uint8_t* target, const std::uint8_t* source,
                            std::span<const TUnitBytes> parts, const TUnitRun& run = {}) noexcept;
// Gives such a mapping a new length (it may move); nullptr on failure, the old mapping kept.
const std::uint8_t* RemapOSFile(const std::uint8_t* area, std::size_t length,
                                std::size_t newLength);
// Gives back [area, area + length) of a mapping; area is page-aligned.
void UnmapOSFile(const std::uint8_t* area, std::size_t length) noexcept;

// ---- Directory listing ----

// The regular files matching mask (a folder followed by a pattern with "*" and "?", matched
// case-insensitively; "*.*" matches every name), sorted case-insensitively, without their
// folder, and without their extension unless withExtension. Names are CP1252.
std::vector<std::string> ListFiles(std::string_view mask, bool withExtension);
// Case-insensitive wildcard match of a name against a pattern ("*" any run, "?" one character).
bool MatchesFileMask(std::string_view name, std::string_view pattern) noexcept;

// ---- Errors and versions ----

// The calling thread's last OS error (errno).
std::uint32_t LastOSError() noexcept;
void SetLastOSError(std::uint32_t error) noexcept;
// errno to engine code: ENOENT/ENOTDIR 11010; EMFILE/ENFILE 11012; EACCES, EPERM, EROFS,
// EEXIST, EBUSY, ETXTBSY, ELOOP, EISDIR and lock conflicts (EAGAIN) 11013; EBADF 11014;
// ENOMEM 11016; ENODEV/ENXIO 11023; EXDEV 11025; anything else 11047.
int ErrnoToEngineError(int error) noexcept;
// ErrnoToEngineError(LastOSError()).
int OSErrorToEngineError() noexcept;
// The kernel's major.minor version (e.g. 6.1).
double GetOSVersionNumber();
// Always 2 (not the Windows 95 family).
std::uint32_t GetOSPlatformId() noexcept;

// ---- Ticks, GUIDs, random numbers, memory ----

// Milliseconds since the system started, in 32 bits (wraps after 49.7 days).
std::uint32_t ReadTickCount() noexcept;
// later - earlier in 32-bit arithmetic (right across one wrap).
std::uint32_t ElapsedTicks(std::uint32_t earlier, std::uint32_t later) noexcept;
// A new random GUID in registry form: braces, upper-case hex groups 8-4-4-4-12 (38 characters).
std::string NewGuidString();

// The process random generator: seeded from the clock; a value from 0 to range - 1 (0 for a
// range of 0). Thread-safe.
void RandomizeFromClock();
std::uint32_t RandomInteger(std::uint32_t range);

// Grows the block to newSize zero-filling the new bytes; shrinks it only when allowShrink; a
// size of 0 or less frees it.
void ResizeBuffer(std::int64_t newSize, std::vector<std::uint8_t>& block, bool allowShrink);
// n when n is a multiple of step, else the next multiple; n itself for a step of 0 or less
// or when the next multiple does not fit 64 bits.
std::int64_t RoundUpToMultiple(std::int64_t n, std::int64_t step) noexcept;

// Maps the whole pages within [area, area + bytes) of memory the caller owns in one call, where
// the kernel can, so that filling them takes no page fault per 4 KiB; nothing else changes.
void MapPagesAhead(void* area, std::size_t bytes) noexcept;

// A large scratch area (at least bytes long, not zero-filled, page-aligned) for images held in
// memory in bulk: its pages are mapped at once where the kernel can, so that filling it takes
// no page fault per 4 KiB. Raises std::bad_alloc when memory runs out.
struct TLargeAreaRelease {
    void operator()(std::uint8_t* area) const noexcept;
};
using TLargeArea = std::unique_ptr<std::uint8_t[], TLargeAreaRelease>;
TLargeArea AllocLargeArea(std::size_t bytes);

// ---- Test hooks ----

// Runs the action in every open, create, delete and rename of a disk file whose native path holds
// nameContains, after the name was opened and before what it opened is locked; an empty action
// clears the hook. Lets a test put another process's step into that gap.
void SetOpenToLockPause(std::function<void()> action, std::string_view nameContains = {});
// Called before every step that changes a name in a folder: "create" (the fresh name of a new
// file), "rename", "link" and "unlink", with the native path that the step makes or removes.
// Lets a test kill its process between the steps of a move. Empty clears it.
using TNameStepObserver = std::function<void(std::string_view step, std::string_view path)>;
void SetNameStepObserver(TNameStepObserver observer);

}  // namespace engine::storage
