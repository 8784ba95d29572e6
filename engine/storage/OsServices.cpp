// The operating-system services on Linux: the kernel stand-in under the storage engine.
//
// Every routine reports failure by its result and leaves errno for the caller's TakeOSError;
// nothing here throws for an operating-system failure.
#include "engine/storage/OsServices.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <random>

#include "engine/storage/DiskSteps.h"
#include "platform/core/Cp1252.h"
#include "platform/core/FileIo.h"
#include "platform/core/ShortString.h"

namespace engine::storage {

namespace {

// The longest engine name (a short string).
constexpr std::size_t kMaxNameLength = 255;
// The longest host name the machine name keeps.
constexpr std::size_t kMaxComputerNameLength = 15;
// DOS date-time range.
constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

// Keeps errno across clean-up calls.
class TErrnoKeeper {
  public:
    TErrnoKeeper() : saved_(errno) {}
    ~TErrnoKeeper() { errno = saved_; }
    TErrnoKeeper(const TErrnoKeeper&) = delete;
    TErrnoKeeper& operator=(const TErrnoKeeper&) = delete;

  private:
    int saved_;
};

void CloseKeepingErrno(int fd) {
    TErrnoKeeper keep;
    ::close(fd);
}

std::string UpperCp1252OfNative(std::string_view utf8) {
    return platform::Cp1252UpperCase(platform::Utf8ToCp1252(utf8));
}

// Case-insensitive order of CP1252 names, byte order between case variants.
bool NameLess(const std::string& a, const std::string& b) {
    const std::string ua = platform::Cp1252UpperCase(a);
    const std::string ub = platform::Cp1252UpperCase(b);
    if (ua != ub) return ua < ub;
    return a < b;
}

// The native path of an engine name, with the case-insensitive resolution.
bool PrepareName(std::string_view name, std::string& path) {
    if (!NativeFileName(name, path)) return false;
    path = ResolveFileName(path);
    return true;
}

struct flock ByteLock(short type, std::int64_t offset, std::int64_t length = 1) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    lock.l_pid = 0;
    return lock;
}

// Takes a lock on one byte; a conflict leaves errno EACCES (a sharing violation).
bool TakeByte(int fd, short type, std::int64_t offset) {
    struct flock lock = ByteLock(type, offset);
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) errno = EACCES;
    return false;
}

// True when another open file description holds any lock on [offset, offset + length): a probe
// for a write lock conflicts with every lock but our own. False with errno set when the probe
// itself fails.
bool OtherHolds(int fd, std::int64_t offset, std::int64_t length, bool& held) {
    struct flock probe = ByteLock(F_WRLCK, offset, length);
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    held = probe.l_type != F_UNLCK;
    return true;
}

// Takes the share byte: for reading when shared, for writing when exclusive. A descriptor that
// cannot take a write lock (opened read-only) opens exclusively by taking the exclusive marker
// and the share byte for reading and then making sure no other open holds the share byte; a
// shared open makes sure no such exclusive open holds the marker. Each side takes its lock
// before it looks for the other, so of two opens racing each other at least one sees the
// other. Failure leaves errno EACCES (a sharing violation); the caller closes the descriptor,
// which gives back whatever was taken.
bool TakeShareLock(int fd, bool exclusive, bool writable) {
    bool held = false;
    if (exclusive && writable) return TakeByte(fd, F_WRLCK, kShareByteOffset);
    if (!exclusive) {
        if (!TakeByte(fd, F_RDLCK, kShareByteOffset)) return false;
        if (!OtherHolds(fd, kExclusiveMarkerOffset, 1, held)) return false;
    } else {
        if (!TakeByte(fd, F_RDLCK, kExclusiveMarkerOffset) ||
            !TakeByte(fd, F_RDLCK, kShareByteOffset)) {
            return false;
        }
        if (!OtherHolds(fd, kShareByteOffset, 1, held)) return false;
    }
    if (held) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool IsWritableDescriptor(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Opens a regular file without blocking on special files; the descriptor ends up blocking.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (fd < 0) {
        if (errno == EISDIR) errno = EACCES;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

bool HasNoWriteBit(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

// How often an open, create, delete or rename starts again when the name stopped leading to the
// file it locked (another process deleted, renamed or replaced it meanwhile).
constexpr int kNameRaceAttempts = 16;

std::mutex g_pauseMutex;
std::function<void()> g_pauseAction;
std::string g_pauseName;
TNameStepObserver g_nameStepObserver;

// The test hook before every step that changes a name in a folder.
void NameStep(std::string_view step, const std::string& path) {
    TNameStepObserver observer;
    {
        std::lock_guard guard(g_pauseMutex);
        if (!g_nameStepObserver) return;
        observer = g_nameStepObserver;
    }
    observer(step, path);
}

// The test pause between opening a name and locking what it opened.
void PauseBeforeLock(const std::string& path) {
    std::function<void()> action;
    {
        std::lock_guard guard(g_pauseMutex);
        if (!g_pauseAction || path.find(g_pauseName) == std::string::npos) return;
        action = g_pauseAction;
    }
    action();
}

// True when the open file is still the file the path names (same device and inode) and has not
// been unlinked: checked after the lock, so the lock protects the file the name leads to.
bool StillNamed(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0) return false;
    if (::stat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Closes a descriptor whose name moved on; false (errno EACCES) once the attempts are spent.
bool RetryAfterNameRace(int fd, int attempt) {
    ::close(fd);
    if (attempt + 1 < kNameRaceAttempts) return true;
    errno = EACCES;
    return false;
}

// Opens an existing regular file and takes its share byte for writing (read-write when
// possible); -1 when it is open anywhere else (EACCES).
int OpenForExclusiveChange(const std::string& path) {
    for (int attempt = 0;; ++attempt) {
        int fd = OpenRegular(path, O_RDWR);
        bool writable = true;
        if (fd < 0 && errno == EACCES) {
            fd = OpenRegular(path, O_RDONLY);
            writable = false;
        }
        if (fd < 0) return -1;
        PauseBeforeLock(path);
        if (!TakeShareLock(fd, true, writable)) {
            CloseKeepingErrno(fd);
            return -1;
        }
        if (StillNamed(fd, path)) return fd;
        if (!RetryAfterNameRace(fd, attempt)) return -1;
    }
}

std::mutex& RandomMutex() {
    static std::mutex mutex;
    return mutex;
}

// A seed of this process's own: random bytes from the kernel, else the clock mixed with the
// process id.
std::uint32_t ProcessSeed(std::uint64_t clock) {
    std::uint32_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) {
        return seed;
    }
    const auto pid = static_cast<std::uint64_t>(::getpid());
    return static_cast<std::uint32_t>(clock ^ (clock >> 32) ^ (pid * 0x9E3779B97F4A7C15ull));
}

std::uint64_t ClockTicks() {
    return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

// The generator, seeded by this process before its first draw: a process that never started an
// engine, and a child forked from a process that did, each draw their own numbers (a fork
// handler marks the child's generator unseeded, so a draw asks the system for nothing). The
// caller holds RandomMutex.
bool g_randomSeeded = false;
pid_t g_randomOwner = 0;

void ForgetRandomSeedInChild() {
    g_randomSeeded = false;
}

std::mt19937& RandomGenerator() {
    static std::mt19937 generator;
    static const bool handled = ::pthread_atfork(nullptr, nullptr, &ForgetRandomSeedInChild) == 0;
    // Without the handler the process id tells a child apart (one system call per draw).
    if (!g_randomSeeded || (!handled && g_randomOwner != ::getpid())) {
        generator.seed(ProcessSeed(ClockTicks()));
        g_randomSeeded = true;
        g_randomOwner = ::getpid();
    }
    return generator;
}

// A rename that never replaces its target (EEXIST), told to the disk recorder.
int RenameNoReplace(const std::string& from, const std::string& to) {
    const int result =
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result == 0) RecordDiskStep({.Kind = TDiskStepKind::Rename, .Path = from, .Target = to});
    return result;
}

// rename(2), for the one case that may meet its target (a change of letter case only on a file
// system that ignores case), told to the disk recorder.
int RenameReplacing(const std::string& from, const std::string& to) {
    const int result = ::rename(from.c_str(), to.c_str());
    if (result == 0) RecordDiskStep({.Kind = TDiskStepKind::Rename, .Path = from, .Target = to});
    return result;
}

// ftruncate(2), told to the disk recorder.
int CutFile(int fd, std::int64_t size) {
    const int result = ::ftruncate(fd, static_cast<off_t>(size));
    if (result == 0) RecordDiskStep({.Kind = TDiskStepKind::Cut, .Handle = fd, .Offset = size});
    return result;
}

// Copies a file's bytes to a new file (O_EXCL) and syncs it; the new file is removed on failure.
bool CopyFileContents(int source, const std::string& target, mode_t mode) {
    const int destination =
        OpenNativeForWriting(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (destination < 0) return false;
    std::vector<std::uint8_t> buffer(65536);
    std::int64_t offset = 0;
    bool ok = true;
    for (;;) {
        const std::int64_t got = ReadOSFileAt(source, offset, buffer.data(), buffer.size());
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        if (WriteOSFileAt(destination, offset, buffer.data(), static_cast<std::size_t>(got)) !=
            got) {
            ok = false;
            break;
        }
        offset += got;
    }
    if (ok && SyncNativeFile(destination, false) != 0) ok = false;
    if (::close(destination) != 0) ok = false;
    if (!ok) {
        TErrnoKeeper keep;
        UnlinkNative(target);
    }
    return ok;
}

}  // namespace

// ---- Locale ids ----

std::uint32_t MakeLocaleId(std::uint32_t languageId, std::uint32_t sortId) noexcept {
    return (sortId << 16) + (languageId & 0xFFFFu);
}

std::uint32_t MakeLanguageId(std::uint32_t primary, std::uint32_t sub) noexcept {
    return ((sub << 10) & 0x3FFFFu) + (primary & 0xFFu);
}

std::uint32_t PrimaryLanguageOf(std::uint32_t languageId) noexcept {
    return languageId & 0x3FFu;
}

std::uint32_t SubLanguageOf(std::uint32_t languageId) noexcept {
    return (languageId >> 10) & 0x3Fu;
}

// ---- The machine ----

std::string CurrentDirectoryPath() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
    std::string path = platform::Utf8ToCp1252(buffer);
    if (path.size() > kMaxNameLength) return {};
    return path;
}

std::string TempDirectoryPath() {
    const std::string folder = platform::PrivateTempFolder();
    if (folder.empty()) return {};
    std::string path = platform::Utf8ToCp1252(folder);
    if (path.size() > kMaxNameLength) return {};
    return path;
}

std::string ComputerNameText() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    std::string name(buffer);
    if (name.size() > kMaxComputerNameLength) name.resize(kMaxComputerNameLength);
    return name;
}

std::uint32_t ProcessIdValue() noexcept {
    return static_cast<std::uint32_t>(::getpid());
}

std::uint32_t ThreadIdValue() noexcept {
    return static_cast<std::uint32_t>(::gettid());
}

// ---- Names ----

namespace {

// True when no byte of text is above 0x7F, looked at eight bytes at a time.
bool IsAsciiText(std::string_view text) noexcept {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        high |= word;
    }
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

}  // namespace

bool NativeFileName(std::string_view engineName, std::string& native) {
    if (engineName.empty() || engineName.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return false;
    }
    if (engineName.size() > kMaxNameLength) {
        errno = ENAMETOOLONG;
        return false;
    }
    // A name in ASCII (the usual one) is its own UTF-8; backslashes are ASCII, so they become
    // slashes alike before or after the conversion.
    if (IsAsciiText(engineName)) {
        native.assign(engineName);
    } else {
        native = platform::Cp1252ToUtf8(engineName);
    }
    for (std::size_t at = native.find('\\'); at != std::string::npos;
         at = native.find('\\', at + 1)) {
        native[at] = '/';
    }
    return true;
}

namespace {

bool IsAscii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The test hook of the folder reads below (SetCaseVariantReadObserver).
std::mutex g_caseVariantReadMutex;
std::function<void(std::string_view folder)> g_caseVariantReadObserver;

// A name of at most this many letters has its case variants looked for one by one (at most 2^n
// spellings) instead of by reading its folder: a temporary name ("123450.dat") costs the same
// however many files its folder holds.
constexpr int kMaxLettersTriedOneByOne = 4;

// The letters of an ASCII name whose case variants can only be ASCII names of the same length
// with other letter case: no "?" (which stands for every character the code page lacks, so
// that names of other bytes match it); -1 for any other name.
int LettersOfAsciiName(std::string_view name) noexcept {
    int letters = 0;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || c == '?') return -1;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++letters;
    }
    return letters;
}

// FindCaseVariant for a name of few letters: every spelling tried in byte order (upper case
// sorts before lower case, and the first letter weighs most), the first that exists taken.
void TryCaseVariants(const std::string& folder, const std::string& component, int letters,
                     std::string& match) {
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < component.size(); ++i) {
        const char c = component[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) places.push_back(i);
    }
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    std::string spelling = component;
    for (std::uint32_t lower = 0; lower < (1u << letters); ++lower) {
        for (int i = 0; i < letters; ++i) {
            const bool small = ((lower >> (letters - 1 - i)) & 1u) != 0;
            const char c = spelling[places[static_cast<std::size_t>(i)]];
            const char upper = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
            spelling[places[static_cast<std::size_t>(i)]] =
                small ? static_cast<char>(upper - 'A' + 'a') : upper;
        }
        struct stat st {};
        if (::lstat((prefix + spelling).c_str(), &st) == 0) {
            match = spelling;
            return;
        }
    }
}

// The entry of the folder that is a case variant of component (the first in byte order when
// there are several, so the choice never depends on the folder's order); empty when none is.
// false when the folder cannot be read (a name of few letters never reads it).
bool FindCaseVariant(const std::string& folder, const std::string& component,
                     std::string& match) {
    match.clear();
    if (const int letters = LettersOfAsciiName(component);
        letters >= 0 && letters <= kMaxLettersTriedOneByOne) {
        TryCaseVariants(folder, component, letters, match);
        return true;
    }
    {
        std::function<void(std::string_view)> observer;
        {
            std::lock_guard guard(g_caseVariantReadMutex);
            observer = g_caseVariantReadObserver;
        }
        if (observer) observer(folder.empty() ? std::string_view(".") : std::string_view(folder));
    }
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return false;
    const std::string wanted = UpperCp1252OfNative(component);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        // A name in ASCII keeps its length in CP1252 (and upper-cased): one of another length
        // is no variant, whatever its letters.
        if (entryName.size() != wanted.size() && IsAscii(entryName)) continue;
        if (UpperCp1252OfNative(entryName) != wanted) continue;
        if (match.empty() || entryName < match) match = entryName;
    }
    ::closedir(dir);
    return true;
}

std::string JoinName(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : (folder.back() == '/' ? folder + name : folder + "/" + name);
}

// ResolveFileName, and whether the path existed as spelt (exact, with st its lstat).
std::string ResolveMissingFileName(const std::string& native, struct stat& st);

std::string ResolveFileNameNoting(const std::string& native, struct stat& st, bool& exact) {
    TErrnoKeeper keep;
    exact = !native.empty() && ::lstat(native.c_str(), &st) == 0;
    if (native.empty() || exact) return native;
    return ResolveMissingFileName(native, st);
}

// The rest of ResolveFileNameNoting: the path of a native name (not empty) that lstat did not
// find as spelt.
std::string ResolveMissingFileName(const std::string& native, struct stat& st) {
    TErrnoKeeper keep;
    const bool absolute = native.front() == '/';
    const bool trailingSlash = native.size() > 1 && native.back() == '/';
    std::string match;
    // Most often the folder exists as spelt and only the last part is missing (a file that
    // does not exist yet, a journal looked for at every open): the folder alone is searched.
    // (A path with empty parts takes the walk below, which leaves them out.)
    const std::size_t slash = native.rfind('/');
    if (!trailingSlash && slash != std::string::npos && slash > 0 &&
        native.find("//") == std::string::npos) {
        const std::string folder = native.substr(0, slash);
        const std::string last = native.substr(slash + 1);
        if (last != "." && last != ".." && ::lstat(folder.c_str(), &st) == 0) {
            if (!FindCaseVariant(folder, last, match) || match.empty()) return native;
            return JoinName(folder, match);
        }
    }
    std::string result = absolute ? "/" : "";
    std::size_t start = 0;
    while (start < native.size()) {
        std::size_t end = native.find('/', start);
        if (end == std::string::npos) end = native.size();
        const std::string component = native.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        const std::string joined = JoinName(result, component);
        if (::lstat(joined.c_str(), &st) == 0 || component == "." || component == "..") {
            result = joined;
            continue;
        }
        if (!FindCaseVariant(result, component, match) || match.empty()) return native;
        result = JoinName(result, match);
    }
    if (trailingSlash && !result.empty() && result.back() != '/') result.push_back('/');
    return result;
}

// The native path of an engine name (resolved as PrepareName does) and the status of the file
// it leads to: the lookup's own lstat when the name exists as spelt and is no symbolic link.
// The status of the file a native path leads to (the path resolved as PrepareName resolves it
// when it is missing as spelt; spelt tells whether it was there as spelt).
bool StatOfNativePath(std::string& path, struct stat& st, bool& spelt) {
    // The name found as spelt (the usual case) keeps its path as it is.
    bool exact = false;
    {
        TErrnoKeeper keep;
        exact = ::lstat(path.c_str(), &st) == 0;
    }
    spelt = exact;
    if (!exact) path = ResolveMissingFileName(path, st);
    if (exact && !S_ISLNK(st.st_mode)) return true;
    return ::stat(path.c_str(), &st) == 0;
}

bool StatOfName(std::string_view name, std::string& path, struct stat& st) {
    bool spelt = false;
    return NativeFileName(name, path) && StatOfNativePath(path, st, spelt);
}

}  // namespace

void SetCaseVariantReadObserver(std::function<void(std::string_view folder)> observer) {
    std::lock_guard guard(g_caseVariantReadMutex);
    g_caseVariantReadObserver = std::move(observer);
}

std::string ResolveFileName(const std::string& native) {
    struct stat st {};
    bool exact = false;
    return ResolveFileNameNoting(native, st, exact);
}

// ---- Attributes and times ----

int GetReadOnlyAttribute(std::string_view name) {
    std::string path;
    struct stat st {};
    if (!StatOfName(name, path, st)) {
        errno = ENOENT;
        return -1;
    }
    if (HasNoWriteBit(st)) return 1;
    TErrnoKeeper keep;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : 1;
}

std::int32_t GetFileDosTime(std::string_view name) {
    std::string path;
    struct stat st {};
    if (!PrepareName(name, path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    const std::time_t seconds = st.st_mtime;
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return -1;
    const int year = local.tm_year + 1900;
    if (year < kFirstDosYear || year > kLastDosYear) return -1;
    const std::uint32_t date = (static_cast<std::uint32_t>(year - kFirstDosYear) << 9) |
                               (static_cast<std::uint32_t>(local.tm_mon + 1) << 5) |
                               static_cast<std::uint32_t>(local.tm_mday);
    const std::uint32_t time = (static_cast<std::uint32_t>(local.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(local.tm_min) << 5) |
                               static_cast<std::uint32_t>(std::min(local.tm_sec, 59) / 2);
    return static_cast<std::int32_t>((date << 16) | time);
}

bool DoesFileExist(std::string_view name) {
    std::string path;
    struct stat st {};
    TErrnoKeeper keep;
    return StatOfName(name, path, st) && S_ISREG(st.st_mode);
}

// ---- Raw files ----

TOSHandle OpenOSFile(std::string_view name, bool readOnly, bool exclusive, bool /*temporary*/,
                     bool /*hidden*/) {
    for (int attempt = 0;; ++attempt) {
        std::string path;
        if (!PrepareName(name, path)) return kInvalidOSHandle;
        const int fd = OpenRegular(path, readOnly ? O_RDONLY : O_RDWR);
        if (fd < 0) return kInvalidOSHandle;
        struct stat st {};
        if (!readOnly && (::fstat(fd, &st) != 0 || HasNoWriteBit(st))) {
            // The read-only attribute holds for every user, also for one who may write anyway.
            ::close(fd);
            errno = EACCES;
            return kInvalidOSHandle;
        }
        PauseBeforeLock(path);
        if (!TakeShareLock(fd, exclusive, !readOnly)) {
            CloseKeepingErrno(fd);
            return kInvalidOSHandle;
        }
        if (StillNamed(fd, path)) return fd;
        if (!RetryAfterNameRace(fd, attempt)) return kInvalidOSHandle;
    }
}

bool GetOSFileIdentity(TOSHandle handle, TOSFileIdentity& identity) {
    struct stat st {};
    if (handle == kInvalidOSHandle || ::fstat(handle, &st) != 0) return false;
    identity.Device = static_cast<std::uint64_t>(st.st_dev);
    identity.Inode = static_cast<std::uint64_t>(st.st_ino);
    identity.Size = static_cast<std::int64_t>(st.st_size);
    identity.ChangeTime = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                          static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return true;
}

bool ReleaseOSShareLock(TOSHandle handle) {
    return handle != kInvalidOSHandle && TakeByte(handle, F_UNLCK, kShareByteOffset);
}

bool RetakeKeptOSFile(std::string_view name, TOSHandle handle, const TOSFileIdentity& identity,
                      bool* untouched, TNamePath* namePath) {
    if (untouched != nullptr) *untouched = false;
    if (handle == kInvalidOSHandle) return false;
    // The lock first, the look at the name after it: the file found then is the one locked.
    if (!TakeShareLock(handle, false, true)) {
        TErrnoKeeper keep;
        TakeByte(handle, F_UNLCK, kShareByteOffset);
        return false;
    }
    // The path as the last retake of the name made it, unless the name as spelt was missing
    // then (the path is then the case variant found instead).
    TNamePath ownPath;
    TNamePath& known = namePath != nullptr ? *namePath : ownPath;
    const bool reused = known.Valid && known.Name == name;
    known.Valid = false;
    if (!reused) known.Name.assign(name);
    std::string& path = known.Path;
    struct stat st {};
    bool spelt = false;
    const bool found = (reused || NativeFileName(name, path)) && StatOfNativePath(path, st, spelt);
    known.Valid = found && spelt;
    bool same = found && S_ISREG(st.st_mode) &&
                static_cast<std::uint64_t>(st.st_dev) == identity.Device &&
                static_cast<std::uint64_t>(st.st_ino) == identity.Inode &&
                static_cast<std::int64_t>(st.st_size) == identity.Size && !HasNoWriteBit(st);
    const std::int64_t changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                                 static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    if (same && changed == identity.ChangeTime && untouched != nullptr) *untouched = true;
    if (same && changed != identity.ChangeTime) {
        // Its mode, owner or access list may have changed: asked as an open asks.
        TErrnoKeeper keep;
        same = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    }
    if (!same) {
        TErrnoKeeper keep;
        TakeByte(handle, F_UNLCK, kShareByteOffset);
    }
    return same;
}

namespace {

// Makes a new file under the path: created under a fresh name beside it, locked exclusively and
// then moved to the path without replacing anything, so no other process ever opens it before
// it is held. -1 with errno EEXIST when the path came to exist meanwhile.
int CreateNewOSFile(const std::string& path) {
    for (int attempt = 0;; ++attempt) {
        const std::string fresh = FreshCreateName(path);
        NameStep("create", fresh);
        const int fd = OpenRegular(fresh, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt + 1 < kNameRaceAttempts) continue;
            return -1;
        }
        NoteNativeCreate(fresh, fd);
        PauseBeforeLock(path);
        const bool locked = TakeShareLock(fd, true, true);
        bool moved = false;
        if (locked) {
            NameStep("rename", path);
            moved = RenameNoReplace(fresh, path) == 0;
            if (!moved && (errno == EINVAL || errno == ENOSYS)) {
                // No RENAME_NOREPLACE on this file system: a hard link refuses an existing target.
                moved = LinkNative(fresh, path) == 0;
                if (moved) UnlinkNative(fresh);
            }
        }
        if (moved) return fd;
        // A folder's clean-up in another process (which removes the fresh names of creates
        // killed before they finished) took this one before it was locked here: it is made
        // again under another name.
        const bool takenAway = !locked || errno == ENOENT;
        {
            TErrnoKeeper keep;
            UnlinkNative(fresh);
            ::close(fd);
        }
        if (!takenAway || attempt + 1 >= kNameRaceAttempts) return -1;
    }
}

}  // namespace

TOSHandle CreateOSFile(std::string_view name, bool temporary, bool /*hidden*/) {
    for (int attempt = 0;; ++attempt) {
        std::string path;
        if (!PrepareName(name, path)) return kInvalidOSHandle;
        // An existing file is opened, locked and only then emptied: never while another open
        // holds it.
        const int fd = OpenRegular(path, O_RDWR | (temporary ? O_NOFOLLOW : 0));
        if (fd < 0 && errno == ENOENT) {
            const int made = CreateNewOSFile(path);
            if (made >= 0) return made;
            if (errno != EEXIST || attempt + 1 >= kNameRaceAttempts) return kInvalidOSHandle;
            continue;  // created by another process meanwhile: open that one
        }
        if (fd < 0) return kInvalidOSHandle;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || HasNoWriteBit(st)) {
            ::close(fd);
            errno = EACCES;
            return kInvalidOSHandle;
        }
        PauseBeforeLock(path);
        if (!TakeShareLock(fd, true, true)) {
            CloseKeepingErrno(fd);
            return kInvalidOSHandle;
        }
        if (!StillNamed(fd, path)) {
            if (!RetryAfterNameRace(fd, attempt)) return kInvalidOSHandle;
            continue;
        }
        if (::fstat(fd, &st) == 0 && st.st_nlink > 1) {
            // A second name of a file in use under another name (a move of a table's files
            // that was cut off): that name goes, the file stays, and a new file is made.
            UnlinkNative(path);
            if (!RetryAfterNameRace(fd, attempt)) return kInvalidOSHandle;
            continue;
        }
        if (CutFile(fd, 0) != 0) {
            CloseKeepingErrno(fd);
            return kInvalidOSHandle;
        }
        return fd;
    }
}

bool CloseOSFile(TOSHandle handle) {
    return handle >= 0 && ::close(handle) == 0;
}

bool DeleteDiskFile(std::string_view name) {
    std::string path;
    if (!PrepareName(name, path)) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EACCES;
        return false;
    }
    if (!S_ISREG(st.st_mode)) return UnlinkNative(path) == 0;
    if (GetReadOnlyAttribute(name) == 1) {
        errno = EACCES;
        return false;
    }
    const int fd = OpenForExclusiveChange(path);
    if (fd < 0) return false;
    NameStep("unlink", path);
    const bool ok = UnlinkNative(path) == 0;
    CloseKeepingErrno(fd);
    return ok;
}

bool DeleteStrayLink(std::string_view name) {
    std::string path;
    if (!PrepareName(name, path)) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) {
        errno = EEXIST;
        return false;
    }
    // Held while it goes, and looked at again once held: a file that a move in another process
    // holds (its new names are made while it holds them) stays.
    const int fd = OpenForExclusiveChange(path);
    if (fd < 0) return false;
    bool ok = ::fstat(fd, &st) == 0 && st.st_nlink > 1;
    if (ok) {
        NameStep("unlink", path);
        ok = UnlinkNative(path) == 0;
    } else {
        errno = EEXIST;
    }
    CloseKeepingErrno(fd);
    return ok;
}

bool RenameDiskFile(std::string_view oldName, std::string_view newName) {
    std::string oldPath;
    std::string newNative;
    if (!PrepareName(oldName, oldPath) || !NativeFileName(newName, newNative)) return false;
    struct stat oldStat {};
    if (::lstat(oldPath.c_str(), &oldStat) != 0) return false;
    std::string newPath = ResolveFileName(newNative);
    struct stat newStat {};
    bool sameFile = false;
    if (::lstat(newPath.c_str(), &newStat) == 0) {
        sameFile = newStat.st_dev == oldStat.st_dev && newStat.st_ino == oldStat.st_ino;
        if (!sameFile) {
            errno = EEXIST;
            return false;
        }
        newPath = newNative;  // a change of letter case only
    }
    int fd = -1;
    if (S_ISREG(oldStat.st_mode)) {
        fd = OpenForExclusiveChange(oldPath);
        if (fd < 0) return false;
    }
    NameStep("rename", newPath);
    bool ok = RenameNoReplace(oldPath, newPath) == 0;
    if (!ok && errno == EEXIST && sameFile) {
        // A file system that ignores case sees the target as the file itself.
        ok = RenameReplacing(oldPath, newPath) == 0;
    } else if (!ok && (errno == EINVAL || errno == ENOSYS) && S_ISREG(oldStat.st_mode)) {
        // No RENAME_NOREPLACE on this file system: a hard link refuses an existing target too.
        ok = LinkNative(oldPath, newPath) == 0 && UnlinkNative(oldPath) == 0;
    } else if (!ok && errno == EXDEV && S_ISREG(oldStat.st_mode)) {
        ok = CopyFileContents(fd, newPath, oldStat.st_mode & 07777) &&
             UnlinkNative(oldPath) == 0;
    }
    if (fd >= 0) CloseKeepingErrno(fd);
    return ok;
}

std::string FreshCreateName(std::string_view name) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.new", RandomInteger(0xFFFFFFFFu));
    const std::string_view end(suffix);
    // The file's own part is cut from its end (down to nothing) so that the fresh name is never
    // longer than a short string where the name itself is not: the name beside it stays usable
    // however deep its folder lies.
    const std::size_t start = name.find_last_of("/\\") == std::string_view::npos
                                  ? 0
                                  : name.find_last_of("/\\") + 1;
    std::size_t keep = name.size();
    if (keep + end.size() > platform::ShortString::kMaxLength) {
        const std::size_t over = keep + end.size() - platform::ShortString::kMaxLength;
        keep = keep - std::min(over, keep - start);
    }
    return std::string(name.substr(0, keep)) + std::string(end);
}

bool DiskFileBeginsWritten(std::string_view name, std::size_t bytes) {
    std::string path;
    if (!PrepareName(name, path)) return errno != ENOENT && errno != ENOTDIR;
    const int fd = OpenRegular(path, O_RDONLY);
    if (fd < 0) return errno != ENOENT && errno != ENOTDIR;
    std::vector<std::uint8_t> head(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(fd, head.data() + got, bytes - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Unreadable: taken as written, so that nothing treats it as free.
            ::close(fd);
            return true;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == bytes &&
           std::any_of(head.begin(), head.end(), [](std::uint8_t byte) { return byte != 0; });
}

bool PublishHeldDiskFile(std::string_view oldName, std::string_view newName,
                         const std::function<bool()>& leftover) {
    std::string oldPath;
    std::string newNative;
    if (!PrepareName(oldName, oldPath) || !NativeFileName(newName, newNative)) return false;
    const std::string newPath = ResolveFileName(newNative);
    for (int attempt = 0; attempt < kNameRaceAttempts; ++attempt) {
        NameStep("rename", newPath);
        if (RenameNoReplace(oldPath, newPath) == 0) return true;
        if (errno == EINVAL || errno == ENOSYS) {
            // No RENAME_NOREPLACE on this file system: a hard link refuses an existing target
            // too.
            if (LinkNative(oldPath, newPath) == 0) {
                UnlinkNative(oldPath);
                return true;
            }
        }
        if (errno != EEXIST || !leftover) return false;
        // A file already under the name makes way only while nobody holds it and, held here,
        // it is still a leftover: a live process's file (held from its making under a fresh
        // name until its table is whole) is never taken.
        const int fd = OpenForExclusiveChange(newPath);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            errno = EEXIST;
            return false;
        }
        if (!leftover()) {
            ::close(fd);
            errno = EEXIST;
            return false;
        }
        NameStep("unlink", newPath);
        const bool gone = UnlinkNative(newPath) == 0 || errno == ENOENT;
        CloseKeepingErrno(fd);
        if (!gone) return false;
    }
    errno = EEXIST;
    return false;
}

namespace {

bool DeleteUnheldDiskFile(const std::string& path, const std::function<bool()>& stillLeftover) {
    const int fd = OpenForExclusiveChange(path);
    if (fd < 0) return false;
    if (!stillLeftover()) {
        ::close(fd);
        errno = EEXIST;
        return false;
    }
    NameStep("unlink", path);
    const bool ok = UnlinkNative(path) == 0;
    CloseKeepingErrno(fd);
    return ok;
}

}  // namespace

bool DeleteLeftoverDiskFile(std::string_view name, const std::function<bool()>& stillLeftover) {
    std::string path;
    if (!PrepareName(name, path)) return false;
    return DeleteUnheldDiskFile(path, stillLeftover);
}

bool UnlinkHeldDiskFile(TOSHandle handle, std::string_view name) {
    std::string path;
    if (handle == kInvalidOSHandle || !PrepareName(name, path)) return false;
    if (!StillNamed(handle, path)) {
        errno = ENOENT;
        return false;
    }
    NameStep("unlink", path);
    return UnlinkNative(path) == 0;
}

bool MoveDiskFileGroup(const std::vector<std::pair<std::string, std::string>>& moves) {
    struct TStep {
        std::string from;
        std::string to;
        bool linked = false;  // the new name already leads to the file
    };
    std::vector<TStep> steps;
    for (const auto& [oldName, newName] : moves) {
        TStep step;
        std::string native;
        if (!PrepareName(oldName, step.from) || !NativeFileName(newName, native)) return false;
        step.to = ResolveFileName(native);
        struct stat oldStat {};
        struct stat newStat {};
        if (::lstat(step.from.c_str(), &oldStat) != 0) return false;
        if (!S_ISREG(oldStat.st_mode)) {
            errno = ENOTSUP;
            return false;
        }
        if (::lstat(step.to.c_str(), &newStat) == 0) {
            const bool sameFile =
                newStat.st_dev == oldStat.st_dev && newStat.st_ino == oldStat.st_ino;
            if (!sameFile && !steps.empty() && S_ISREG(newStat.st_mode)) {
                // A companion name without its main file: a second link of a file that lives
                // on under its other name (an earlier move cut off after its main file moved),
                // or a file of its own that a create or a delete cut off left behind. Neither
                // is part of a table, and it makes way unless someone holds it (a live create
                // holds its files until its main file is there).
                const std::string mainTarget = steps.front().to;
                const auto mainMissing = [&mainTarget] {
                    struct stat mainStat {};
                    return ::lstat(mainTarget.c_str(), &mainStat) != 0 && errno == ENOENT;
                };
                if (mainMissing() && (newStat.st_nlink > 1
                                          ? DeleteStrayLink(step.to)
                                          : DeleteUnheldDiskFile(step.to, mainMissing))) {
                    steps.push_back(std::move(step));
                    continue;
                }
                errno = EEXIST;
                return false;
            }
            if (!sameFile) {
                errno = EEXIST;
                return false;
            }
            if (steps.empty()) {
                errno = ENOTSUP;  // a change of letter case only: moved one by one
                return false;
            }
            step.linked = true;
        }
        steps.push_back(std::move(step));
    }
    if (steps.empty()) return true;
    std::vector<int> held;
    std::vector<std::string> made;  // new links made here
    const auto undo = [&] {
        TErrnoKeeper keep;
        for (const std::string& link : made) UnlinkNative(link);
        for (const int fd : held) ::close(fd);
        return false;
    };
    // The main file is held first: while any companion is held here, a delete of the group
    // in another process (which takes the main file first) is refused before it removes
    // anything, and never leaves the companions without their main file.
    const int mainFile = OpenForExclusiveChange(steps[0].from);
    if (mainFile < 0) return undo();
    held.push_back(mainFile);
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const int fd = OpenForExclusiveChange(steps[i].from);
        if (fd < 0) return undo();
        held.push_back(fd);
        if (steps[i].linked) continue;
        NameStep("link", steps[i].to);
        if (LinkNative(steps[i].from, steps[i].to) != 0) {
            if (errno == EOPNOTSUPP) errno = ENOTSUP;
            return undo();
        }
        made.push_back(steps[i].to);
    }
    NameStep("rename", steps[0].to);
    bool moved = RenameNoReplace(steps[0].from, steps[0].to) == 0;
    if (!moved && (errno == EINVAL || errno == ENOSYS)) {
        moved = LinkNative(steps[0].from, steps[0].to) == 0 &&
                UnlinkNative(steps[0].from) == 0;
    }
    if (!moved) return undo();
    // From here the group is whole under its new names; an old companion name left behind (a
    // kill right now) is a second link that no table uses.
    for (std::size_t i = 1; i < steps.size(); ++i) {
        NameStep("unlink", steps[i].from);
        UnlinkNative(steps[i].from);
    }
    for (const int open : held) ::close(open);
    return true;
}

bool IsLockableRange(std::int64_t offset, std::int64_t length) noexcept {
    if (length < 1 || offset < 0 || offset > kShareByteOffset - length) return false;
    const std::int64_t last = offset + length - 1;
    return last < kExclusiveMarkerOffset || offset > kExclusiveMarkerOffset;
}

bool LockOSRange(TOSHandle handle, std::int64_t length, std::int64_t offset) {
    return LockOSRange(handle, length, offset, IsWritableDescriptor(handle));
}

bool LockOSRange(TOSHandle handle, std::int64_t length, std::int64_t offset, bool writable) {
    if (!IsLockableRange(offset, length)) {
        errno = EINVAL;
        return false;
    }
    if (writable) {
        struct flock lock = ByteLock(F_WRLCK, offset, length);
        return ::fcntl(handle, F_OFD_SETLK, &lock) == 0;
    }
    // A read-only descriptor: a read lock first, then a look for anyone else on the range, so
    // that of two read-only holders racing each other at least one sees the other.
    struct flock lock = ByteLock(F_RDLCK, offset, length);
    if (::fcntl(handle, F_OFD_SETLK, &lock) != 0) return false;
    bool held = false;
    const bool probed = OtherHolds(handle, offset, length, held);
    if (probed && !held) return true;
    const int error = probed ? EAGAIN : errno;  // held elsewhere: a lock conflict
    struct flock release = ByteLock(F_UNLCK, offset, length);
    ::fcntl(handle, F_OFD_SETLK, &release);
    errno = error;
    return false;
}

bool UnlockOSRange(TOSHandle handle, std::int64_t length, std::int64_t offset) {
    if (!IsLockableRange(offset, length)) {
        errno = EINVAL;
        return false;
    }
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    return ::fcntl(handle, F_OFD_SETLK, &lock) == 0;
}

std::int64_t SeekOSFile(TOSHandle handle, int origin, std::int64_t distance) {
    int whence = 0;
    switch (origin) {
        case kSeekFromBeginning:
            whence = SEEK_SET;
            break;
        case kSeekFromCurrent:
            whence = SEEK_CUR;
            break;
        case kSeekFromEnd:
            whence = SEEK_END;
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    return ::lseek(handle, distance, whence);
}

namespace {

// The engine's answer for a whole transfer: the count moved, or -1 (errno set) on failure.
std::int64_t TransferResult(const platform::TTransfer& transfer) noexcept {
    return transfer.Error != 0 ? -1 : static_cast<std::int64_t>(transfer.Done);
}

// Tells the disk recorder the bytes a write placed at offset (even when it stopped short).
void RecordWritten(int fd, std::int64_t offset, const void* bytes, std::size_t done) {
    if (done == 0) return;
    RecordDiskStep({.Kind = TDiskStepKind::Write,
                    .Handle = fd,
                    .Offset = offset,
                    .Bytes = {static_cast<const std::uint8_t*>(bytes), done}});
}

// Tells the disk recorder the bytes a copy inside the kernel placed at offset, read back from
// the target.
void RecordCopied(int fd, std::int64_t offset, std::size_t done) {
    if (done == 0 || !DiskRecorderSet()) return;
    std::vector<std::uint8_t> bytes(done);
    const platform::TTransfer read = platform::ReadAt(fd, offset, bytes.data(), done);
    RecordWritten(fd, offset, bytes.data(), read.Done);
}

}  // namespace

std::int64_t ReadOSFile(TOSHandle handle, void* buffer, std::size_t count) {
    return TransferResult(platform::ReadAll(handle, buffer, count));
}

std::int64_t WriteOSFile(TOSHandle handle, const void* buffer, std::size_t count) {
    const std::int64_t at = DiskRecorderSet() ? ::lseek(handle, 0, SEEK_CUR) : -1;
    const platform::TTransfer done = platform::WriteAll(handle, buffer, count);
    if (at >= 0) RecordWritten(handle, at, buffer, done.Done);
    return TransferResult(done);
}

std::int64_t ReadOSFileAt(TOSHandle handle, std::int64_t offset, void* buffer, std::size_t count) {
    return TransferResult(platform::ReadAt(handle, offset, buffer, count));
}

std::int64_t WriteOSFileAt(TOSHandle handle, std::int64_t offset, const void* buffer,
                           std::size_t count) {
    const platform::TTransfer done = platform::WriteAt(handle, offset, buffer, count);
    RecordWritten(handle, offset, buffer, done.Done);
    return TransferResult(done);
}

TOSHandle CreateNamelessFile(std::string_view beside) {
    std::string path;
    if (!PrepareName(beside, path)) return kInvalidOSHandle;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return fd >= 0 ? fd : kInvalidOSHandle;
#else
    errno = EOPNOTSUPP;
    return kInvalidOSHandle;
#endif
}

std::int64_t CopyOSFileRange(TOSHandle source, std::int64_t sourceOffset, TOSHandle target,
                             std::int64_t targetOffset, std::size_t count) {
    std::size_t done = 0;
    bool inKernel = true;
    std::vector<std::uint8_t> buffer;
    while (done < count) {
        if (inKernel) {
            off64_t from = sourceOffset + static_cast<std::int64_t>(done);
            off64_t to = targetOffset + static_cast<std::int64_t>(done);
            const ssize_t moved = ::copy_file_range(source, &from, target, &to, count - done, 0);
            if (moved > 0) {
                RecordCopied(target, targetOffset + static_cast<std::int64_t>(done),
                             static_cast<std::size_t>(moved));
                done += static_cast<std::size_t>(moved);
                continue;
            }
            if (moved == 0) break;  // the end of the source
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                return -1;
            }
            inKernel = false;
        }
        const std::size_t chunk = std::min<std::size_t>(count - done, std::size_t{1} << 20);
        buffer.resize(chunk);
        const std::int64_t got =
            ReadOSFileAt(source, sourceOffset + static_cast<std::int64_t>(done), buffer.data(), chunk);
        if (got < 0) return -1;
        if (got == 0) break;
        if (WriteOSFileAt(target, targetOffset + static_cast<std::int64_t>(done), buffer.data(),
                          static_cast<std::size_t>(got)) != got) {
            return -1;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool TruncateOSFile(TOSHandle handle) {
    const off_t position = ::lseek(handle, 0, SEEK_CUR);
    return position >= 0 && CutFile(handle, position) == 0;
}

bool TruncateOSFileTo(TOSHandle handle, std::int64_t size) {
    if (size < 0) {
        errno = EINVAL;
        return false;
    }
    return CutFile(handle, size) == 0;
}

bool FlushOSFile(TOSHandle handle) {
    if (SyncNativeFile(handle, true) == 0) return true;
    return errno == EINVAL && SyncNativeFile(handle, false) == 0;
}

// ---- Directory listing ----

bool MatchesFileMask(std::string_view name, std::string_view pattern) noexcept {
    if (pattern == "*.*") return true;
    const auto up = [](char c) { return platform::Cp1252UpperCase(static_cast<unsigned char>(c)); };
    // Greedy matching with one back-track point: linear in practice, never recursive.
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t starPattern = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || up(pattern[p]) == up(name[n]))) {
            ++p;
            ++n;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string> ListFiles(std::string_view mask, bool withExtension) {
    std::vector<std::string> names;
    std::string_view folder;
    std::string_view pattern = mask;
    const std::size_t slash = mask.find_last_of("\\/");
    if (slash != std::string_view::npos) {
        folder = mask.substr(0, slash + 1);
        pattern = mask.substr(slash + 1);
    }
    if (pattern.empty()) return names;
    std::string path = ".";
    if (!folder.empty() && !PrepareName(folder, path)) return names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        std::string name = platform::Utf8ToCp1252(entryName);
        if (!MatchesFileMask(name, pattern)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), NameLess);
    if (!withExtension) {
        for (std::string& name : names) {
            const std::size_t dot = name.rfind('.');
            if (dot != std::string::npos) name.resize(dot);
        }
    }
    return names;
}

// ---- Errors and versions ----

std::uint32_t LastOSError() noexcept {
    return static_cast<std::uint32_t>(errno);
}

void SetLastOSError(std::uint32_t error) noexcept {
    errno = static_cast<int>(error);
}

int ErrnoToEngineError(int error) noexcept {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return 11010;
        case EMFILE:
        case ENFILE:
            return 11012;
        case EACCES:
        case EPERM:
        case EROFS:
        case EEXIST:
        case EBUSY:
        case ETXTBSY:
        case ELOOP:
        case EISDIR:
        case EAGAIN:  // a byte-range lock held by another open
            return 11013;
        case EBADF:
            return 11014;
        case ENOMEM:
            return 11016;
        case ENODEV:
        case ENXIO:
            return 11023;
        case EXDEV:
            return 11025;
        default:
            return 11047;
    }
}

int OSErrorToEngineError() noexcept {
    return ErrnoToEngineError(errno);
}

double GetOSVersionNumber() {
    struct utsname names {};
    if (::uname(&names) != 0) return 0.0;
    const std::string_view release(names.release);
    unsigned major = 0;
    unsigned minor = 0;
    const char* const end = release.data() + release.size();
    auto parsed = std::from_chars(release.data(), end, major);
    if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != '.') return major;
    const char* const minorStart = parsed.ptr + 1;
    parsed = std::from_chars(minorStart, end, minor);
    if (parsed.ec != std::errc()) return major;
    const std::string text = std::to_string(major) + "." + std::string(minorStart, parsed.ptr);
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::uint32_t GetOSPlatformId() noexcept {
    return 2;
}

// ---- Ticks, GUIDs, random numbers, memory ----

std::uint32_t ReadTickCount() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t ElapsedTicks(std::uint32_t earlier, std::uint32_t later) noexcept {
    return later - earlier;
}

std::string NewGuidString() {
    std::uint8_t bytes[16] = {};
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled < sizeof bytes) {
        std::random_device device;
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(device());
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    text.push_back('}');
    return text;
}

void RandomizeFromClock() {
    std::lock_guard guard(RandomMutex());
    RandomGenerator().seed(ProcessSeed(ClockTicks()));
}

std::uint32_t RandomInteger(std::uint32_t range) {
    if (range == 0) return 0;
    std::lock_guard guard(RandomMutex());
    return std::uniform_int_distribution<std::uint32_t>(0, range - 1)(RandomGenerator());
}

void ResizeBuffer(std::int64_t newSize, std::vector<std::uint8_t>& block, bool allowShrink) {
    const auto size = static_cast<std::int64_t>(block.size());
    if (newSize <= 0) {
        if (size > 0) {
            block.clear();
            block.shrink_to_fit();
        }
    } else if (newSize > size) {
        block.resize(static_cast<std::size_t>(newSize), 0);
    } else if (newSize < size && allowShrink) {
        block.resize(static_cast<std::size_t>(newSize));
        block.shrink_to_fit();
    }
}

std::int64_t RoundUpToMultiple(std::int64_t n, std::int64_t step) noexcept {
    if (step <= 0 || n % step == 0) return n;
    std::int64_t result = 0;
    if (__builtin_mul_overflow(n / step + 1, step, &result)) return n;
    return result;
}

void TLargeAreaRelease::operator()(std::uint8_t* area) const noexcept {
    std::free(area);
}

TLargeArea AllocLargeArea(std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    const std::size_t size = std::max<std::size_t>((bytes + kPage - 1) / kPage, 1) * kPage;
    if (size < bytes) throw std::bad_alloc();
    void* area = std::aligned_alloc(kPage, size);
    if (area == nullptr) throw std::bad_alloc();
    MapPagesAhead(area, size);
    return TLargeArea(static_cast<std::uint8_t*>(area));
}

void MapPagesAhead(void* area, std::size_t bytes) noexcept {
    // The pages are mapped in one call rather than one fault at a time as the area fills (a
    // kernel without the call leaves them to the faults).
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (start + bytes) & ~(kPage - 1);
    if (bytes == 0 || end <= first) return;
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)area;
    (void)bytes;
#endif
}

// ---- Test hooks ----

void SetOpenToLockPause(std::function<void()> action, std::string_view nameContains) {
    std::lock_guard guard(g_pauseMutex);
    g_pauseAction = std::move(action);
    g_pauseName = std::string(nameContains);
}

void SetNameStepObserver(TNameStepObserver observer) {
    std::lock_guard guard(g_pauseMutex);
    g_nameStepObserver = std::move(observer);
}

}  // namespace engine::storage
