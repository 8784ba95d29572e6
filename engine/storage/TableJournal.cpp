// The commit journal of a table (see TableJournal.h).
//
// The journal is a private file of the writer while the period runs; other users open it only
// to replay it, under the table's write lock. Its writes and flushes go through the file layer's
// test hooks like the table files' own, so the fault tests reach them too.
#include "engine/storage/TableJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>

#include "engine/storage/DataEngine.h"
#include "engine/storage/Digest.h"
#include "engine/storage/DiskSteps.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FileLayer.h"
#include "engine/storage/OsServices.h"
#include "platform/core/FileIo.h"
#include "platform/core/LittleEndian.h"

namespace engine::storage {

namespace {

// The layout written: the head holds its period's number, and every entry's check starts from
// it. The layout an older version wrote (without the number) is still read and put back.
constexpr char kMagic[8] = {'V', 'L', 'T', 'J', 'R', 'N', '0', '2'};
constexpr char kOldMagic[8] = {'V', 'L', 'T', 'J', 'R', 'N', '0', '1'};
constexpr std::size_t kSizesAt = 8 + 4;
constexpr std::size_t kPeriodAt = kSizesAt + 3 * 8;
constexpr std::size_t kHeadFixed = kPeriodAt + 8 + 2;
constexpr std::size_t kOldHeadFixed = kSizesAt + 3 * 8 + 2;
constexpr std::size_t kEntryHead = 1 + 8 + 4;
// Zero bytes after the last entry where the file holds older bytes past it (a spare journal
// written again): read as an entry of no bytes, which ends the entries, so that nothing of an
// earlier period past the end is ever taken for an entry of this one.
constexpr std::size_t kEndMark = kEntryHead + 4;
// The bytes an entry of n kept bytes takes.
constexpr std::size_t EntrySize(std::int32_t n) noexcept {
    return kEntryHead + static_cast<std::size_t>(n > 0 ? n : 0) + 4;
}
// A journal entry larger than this is no entry of ours (the largest write-back run is far
// smaller).
constexpr std::uint32_t kMaxEntryBytes = 64u << 20;

std::uint32_t Crc(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc = 0) {
    return Crc32(crc, bytes, count);
}

// Where an entry's check starts: the CRC-32 of its period's number (0 for the older layout,
// whose entries are not tied to a period). An entry an earlier period left in a spare journal
// then fails the check of every later period's head, even where a power cut tore the end mark
// away or kept only part of the append that wrote over it.
std::uint32_t EntrySeed(std::uint64_t period) {
    std::uint8_t bytes[8];
    platform::StoreU64LE(bytes, period);
    return Crc(bytes, sizeof bytes);
}

// A number for a new period, unlike any other period's of this process and, with all but
// negligible odds, of any other process (a spare journal taken up by another process's writer
// holds that writer's periods too).
std::uint64_t NewPeriod() {
    static const std::uint64_t start = [] {
        std::random_device device;
        const auto now = static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        return (static_cast<std::uint64_t>(device()) << 32 ^ device()) ^ now ^
               static_cast<std::uint64_t>(::getpid()) << 48;
    }();
    static std::atomic<std::uint64_t> next{0};
    // splitmix64 of start + n: distinct for every n.
    std::uint64_t z = start + 0x9E3779B97F4A7C15ull * ++next;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

[[noreturn]] void RaiseJournalError(TEngineErrorCode code, std::string_view table) {
    CurrentEngine().RaiseError(code, {.Table = table});
}

std::string NativeName(const std::string& name) {
    std::string native;
    if (!NativeFileName(name, native)) return {};
    return ResolveFileName(native);
}

std::string FolderOf(const std::string& native) {
    const std::size_t slash = native.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : native.substr(0, slash + 1);
}

// The name part of a path.
std::string_view FilePart(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name MakeGroupJournal gives a group journal: "group", the six letters and digits of its
// fresh file, and the group extension. No other file is ever taken for one.
constexpr std::string_view kGroupPrefix = "group";
constexpr std::size_t kGroupFreshLetters = 6;

bool IsGroupJournalName(std::string_view file) noexcept {
    if (file.size() != kGroupPrefix.size() + kGroupFreshLetters + kGroupJournalExtension.size() ||
        !file.starts_with(kGroupPrefix) || !file.ends_with(kGroupJournalExtension)) {
        return false;
    }
    const std::string_view letters = file.substr(kGroupPrefix.size(), kGroupFreshLetters);
    return std::all_of(letters.begin(), letters.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Whether a head's stored group name is one this engine writes: a name alone (a head of the
// older layout holds the whole path it was made under, of which only the name counts).
bool IsStoredGroupName(std::string_view stored, bool old) noexcept {
    if (stored.empty()) return true;
    if (!old && stored.find('/') != std::string_view::npos) return false;
    return IsGroupJournalName(FilePart(stored));
}

// The group journal a table journal's head names, as a path: it lies beside the table journal.
// A head stores its name alone; one written by an older version stores the whole path it was
// made under, of which only the name is taken, so that a folder moved or copied elsewhere after
// a crash finds its group journal as in place.
std::string GroupBeside(const std::string& journalNative, std::string_view stored) {
    if (stored.empty()) return {};
    return FolderOf(journalNative) + std::string(FilePart(stored));
}

// Opens a journal (or group journal) for reading or writing without ever waiting on it: -1 with
// errno ENOENT when there is none, with another errno (EINVAL for a file that is no regular file:
// a pipe, a device, a folder) when it cannot be used.
int OpenRegularFile(const std::string& native, int flags) {
    const int fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Reads and writes of a regular file never wait anyway; the flag is let go.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The names of the folder of native made durable, through the flush hook.
bool SyncFolder(const std::string& native) {
    return !FlushFailsNow(FolderOf(native)) && SyncNativeFolderOf(native);
}

// Writes count bytes at offset through the file layer's write hook.
bool WriteJournalBytes(int fd, const std::string& native, std::int64_t offset,
                       const std::uint8_t* bytes, std::size_t count) {
    if (WriteFailsNow(native)) return false;
    return WriteNativeAt(fd, offset, bytes, count);
}

bool SyncJournal(int fd, const std::string& native) {
    if (FlushFailsNow(native)) return false;
    // The journal's size is part of what fdatasync makes durable.
    return SyncNativeFile(fd, true) == 0;
}

struct TEntry {
    int File = 0;
    std::int64_t Offset = 0;
    std::uint32_t Count = 0;
    std::size_t At = 0;  // where the bytes start in the image
};

// The journal's image checked: the sizes, the group name and the entries that check. False when
// the head does not check (nothing of the table was written).
bool Parse(const std::vector<std::uint8_t>& image, std::array<std::int64_t, 3>& sizes,
           std::string& group, std::vector<TEntry>& entries) {
    if (image.size() < 8) return false;
    // The older layout has no period number: its entries check from 0.
    const bool old = std::memcmp(image.data(), kOldMagic, 8) == 0;
    if (!old && std::memcmp(image.data(), kMagic, 8) != 0) return false;
    const std::size_t fixed = old ? kOldHeadFixed : kHeadFixed;
    if (image.size() < fixed + 4) return false;
    const std::uint32_t headLength = platform::LoadU32LE(image.data() + 8);
    if (headLength < fixed + 4 || headLength > image.size()) return false;
    const std::uint16_t groupLength = platform::LoadU16LE(image.data() + fixed - 2);
    if (fixed + groupLength + 4 != headLength) return false;
    if (Crc(image.data(), headLength - 4) != platform::LoadU32LE(image.data() + headLength - 4)) {
        return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        sizes[i] = static_cast<std::int64_t>(platform::LoadU64LE(image.data() + kSizesAt + 8 * i));
    }
    const std::uint32_t seed = old ? 0 : EntrySeed(platform::LoadU64LE(image.data() + kPeriodAt));
    group.assign(reinterpret_cast<const char*>(image.data()) + fixed, groupLength);
    // A group name this engine never writes: the file is no journal of ours.
    if (!IsStoredGroupName(group, old)) return false;
    std::size_t at = headLength;
    while (image.size() - at >= kEntryHead + 4) {
        TEntry entry;
        entry.File = image[at];
        entry.Offset = static_cast<std::int64_t>(platform::LoadU64LE(image.data() + at + 1));
        entry.Count = platform::LoadU32LE(image.data() + at + 9);
        entry.At = at + kEntryHead;
        // An entry keeps bytes its file held when the period started: it ends within that
        // file's size in the head.
        if (entry.File > 2 || entry.Offset < 0 || entry.Count == 0 ||
            entry.Count > kMaxEntryBytes || image.size() - entry.At < entry.Count + 4u ||
            sizes[entry.File] < 0 || entry.Offset > sizes[entry.File] - entry.Count) {
            break;
        }
        const std::size_t end = entry.At + entry.Count;
        if (Crc(image.data() + at, end - at, seed) != platform::LoadU32LE(image.data() + end)) {
            break;
        }
        entries.push_back(entry);
        at = end + 4;
    }
    return true;
}

// Whether the kept ranges hold every byte of [offset, offset + n).
bool KeptWhole(const std::map<std::int64_t, std::int64_t>& kept, std::int64_t offset,
               std::int64_t n) {
    auto after = kept.upper_bound(offset);
    if (after == kept.begin()) return false;
    return std::prev(after)->second >= offset + n;
}

// Adds [offset, offset + n) to the kept ranges, merged with those it overlaps or touches.
void AddKept(std::map<std::int64_t, std::int64_t>& kept, std::int64_t offset, std::int64_t n) {
    std::int64_t start = offset;
    std::int64_t end = offset + n;
    auto it = kept.upper_bound(start);
    if (it != kept.begin() && std::prev(it)->second >= start) {
        --it;
        start = it->first;
        end = std::max(end, it->second);
        it = kept.erase(it);
    }
    while (it != kept.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = kept.erase(it);
    }
    kept.emplace(start, end);
}

// The group journals this process made and still holds, each with its descriptor: a whole-file
// lock on it tells every other process that its transaction is still committing.
std::mutex g_groupMutex;
std::map<std::string, int> g_heldGroups;

// Takes the whole-file write lock of an open description; false when someone holds it.
bool LockWholeFile(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void ForgetHeldGroup(const std::string& name) noexcept {
    std::lock_guard guard(g_groupMutex);
    const auto it = g_heldGroups.find(name);
    if (it == g_heldGroups.end()) return;
    ::close(it->second);
    g_heldGroups.erase(it);
}

// The group journal named in the head of the table journal at native ("" when none, or when the
// head does not check).
std::string GroupNamedBy(const std::string& native) {
    const int fd = OpenRegularFile(native, O_RDONLY);
    if (fd < 0) return {};
    std::vector<std::uint8_t> head(kHeadFixed + 4 + 4096);
    const platform::TTransfer done = platform::ReadAt(fd, 0, head.data(), head.size());
    ::close(fd);
    if (done.Error != 0) return {};
    head.resize(done.Done);
    if (head.size() < kOldHeadFixed + 4) return {};
    const std::size_t headLength = platform::LoadU32LE(head.data() + 8);
    if (headLength <= head.size()) head.resize(headLength);
    std::array<std::int64_t, 3> sizes{};
    std::string group;
    std::vector<TEntry> entries;
    if (!Parse(head, sizes, group, entries)) return {};
    return GroupBeside(native, group);
}

// Whether a table journal in the group journal's folder names it.
bool GroupStillNamed(const std::string& group) {
    const std::string folder = FolderOf(group);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return true;  // cannot tell: it stays
    bool named = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view file = entry->d_name;
        if (file.size() <= kJournalExtension.size() ||
            !std::equal(kJournalExtension.rbegin(), kJournalExtension.rend(), file.rbegin(),
                        [](char a, char b) {
                            return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : b);
                        })) {
            continue;
        }
        if (GroupNamedBy(folder + std::string(file)) == group) {
            named = true;
            break;
        }
    }
    ::closedir(dir);
    return named;
}

// How far each file can be put back: its size now, and on from there as far as the kept bytes
// reach without a gap. A period's writer keeps what a cut takes away, so its journal makes a
// file longer only by bytes it holds; a head whose sizes reach further (a file the journal
// cannot fill) would make the file hold bytes nobody wrote, and the entries past such a gap
// are not written either.
std::array<std::int64_t, 3> RestorableSizes(const std::vector<TEntry>& entries,
                                            const std::array<TEngineFile*, 3>& files) {
    std::array<std::int64_t, 3> reach{};
    for (std::size_t i = 0; i < files.size(); ++i) {
        reach[i] = files[i] != nullptr && files[i]->IsOpen() ? files[i]->GetSize() : 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
        for (const TEntry& entry : entries) {
            if (static_cast<std::size_t>(entry.File) == i) {
                spans.emplace_back(entry.Offset, entry.Offset + entry.Count);
            }
        }
        std::sort(spans.begin(), spans.end());
        for (const auto& [start, end] : spans) {
            if (start > reach[i]) break;
            reach[i] = std::max(reach[i], end);
        }
    }
    return reach;
}

}  // namespace

bool TTableJournal::RemoveGroupJournalIfDone(const std::string& group) noexcept {
    // Only a file this engine made as a group journal: its name, and empty.
    if (group.empty() || !IsGroupJournalName(FilePart(group))) return false;
    {
        std::lock_guard guard(g_groupMutex);
        if (g_heldGroups.count(group) != 0) return false;
    }
    const int fd = OpenRegularFile(group, O_RDWR);
    if (fd < 0) return false;
    // Held: its transaction is committing in a live process. Named by a table journal: that
    // table is put back at its next open, which needs the group journal to tell it that the
    // transaction did not commit.
    bool removed = false;
    struct stat open {};
    struct stat named {};
    if (LockWholeFile(fd) && !GroupStillNamed(group) && ::fstat(fd, &open) == 0 &&
        open.st_size == 0 &&
        ::lstat(group.c_str(), &named) == 0 && open.st_ino == named.st_ino &&
        open.st_dev == named.st_dev) {
        removed = UnlinkNative(group) == 0;
    }
    ::close(fd);
    return removed;
}

TTableJournal::~TTableJournal() {
    Abandon();
}

void TTableJournal::SetFileName(std::string name) {
    Abandon();
    name_ = std::move(name);
    native_.clear();
}

void TTableJournal::Abandon() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // An empty journal left on disk is deleted by the next user that finds it.
    if (spareFd_ >= 0) ::close(spareFd_);
    spareFd_ = -1;
    spareNamed_ = false;
    end_ = 0;
    length_ = 0;
    synced_ = true;
    folderSynced_ = false;
    justStarted_ = false;
    sizes_ = {-1, -1, -1};
    for (auto& kept : kept_) kept.clear();
}

void TTableJournal::Start(const std::array<TEngineFile*, 3>& files, bool sync,
                          std::string_view table) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        sizes_[i] = files[i] != nullptr && files[i]->IsOpen() ? files[i]->GetSize() : -1;
    }
    // The empty journal of the last period is written again while it is still the one under
    // the name (making and deleting a file per period costs more than the period's writes).
    int fd = -1;
    std::int64_t spareLength = 0;
    bool named = false;
    if (SpareStillNamed(&spareLength)) {
        fd = spareFd_;
        named = spareNamed_;
        // Another process's writer may have taken the same file up meanwhile (it opens the
        // journal under its name) and left it longer than this object knows: the end mark
        // then follows this period's entries too.
        length_ = std::max(length_, spareLength);
    } else {
        length_ = 0;
        if (spareFd_ >= 0) ::close(spareFd_);
        native_ = NativeName(name_);
        if (native_.empty()) RaiseJournalError(KESTRA_WRITEERR, table);
        fd = OpenNativeForWriting(
            native_, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            // Something that is no file of ours holds the journal's name: nothing is written.
            ::close(fd);
            fd = -1;
            errno = EINVAL;
        }
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (fd < 0) {
            spareFd_ = -1;
            CurrentEngine().TakeOSError();
            RaiseJournalError(KESTRA_WRITEERR, table);
        }
    }
    spareFd_ = -1;
    // The group journal is named without its folder (GroupBeside).
    const std::string_view group = FilePart(group_);
    const std::size_t headLength = kHeadFixed + group.size() + 4;
    // A spare journal longer than the head gets the end mark with the head, in one write.
    const bool mark = length_ > static_cast<std::int64_t>(headLength);
    std::vector<std::uint8_t> head(headLength + (mark ? kEndMark : 0), 0);
    std::memcpy(head.data(), kMagic, 8);
    platform::StoreU32LE(head.data() + 8, static_cast<std::uint32_t>(headLength));
    for (std::size_t i = 0; i < 3; ++i) {
        platform::StoreU64LE(head.data() + kSizesAt + 8 * i, static_cast<std::uint64_t>(sizes_[i]));
    }
    // A number of its own for the period: the entries written from here on check only with it.
    const std::uint64_t period = NewPeriod();
    platform::StoreU64LE(head.data() + kPeriodAt, period);
    entrySeed_ = EntrySeed(period);
    platform::StoreU16LE(head.data() + kHeadFixed - 2, static_cast<std::uint16_t>(group.size()));
    std::memcpy(head.data() + kHeadFixed, group.data(), group.size());
    platform::StoreU32LE(head.data() + headLength - 4, Crc(head.data(), headLength - 4));
    if (!WriteJournalBytes(fd, native_, 0, head.data(), head.size())) {
        ::close(fd);
        UnlinkNative(native_);
        length_ = 0;
        RaiseJournalError(KESTRA_WRITEERR, table);
    }
    fd_ = fd;
    head_.assign(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(headLength));
    end_ = static_cast<std::int64_t>(headLength);
    length_ = std::max(length_, static_cast<std::int64_t>(head.size()));
    synced_ = false;
    // A spare journal whose name a flush of the folder made durable needs none again.
    folderSynced_ = named;
    if (sync) Sync(table);
}

void TTableJournal::ReserveBatch(std::size_t n) {
    // Room for an end mark behind the entries too; the entries already in it stay.
    const std::size_t wanted = n + kEndMark;
    if (batchSize_ >= wanted) return;
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
    if (batchUsed_ > 0) std::memcpy(grown.get(), batch_.get(), batchUsed_);
    batch_ = std::move(grown);
    batchSize_ = wanted;
}

void TTableJournal::AppendBatch(std::string_view table) {
    const std::size_t count = batchUsed_;
    // Where older bytes lie past the new end the end mark goes with the entries, in one write.
    const bool mark = end_ + static_cast<std::int64_t>(count) < length_;
    const std::size_t written = count + (mark ? kEndMark : 0);
    if (mark) {
        ReserveBatch(count);
        std::memset(batch_.get() + count, 0, kEndMark);
    }
    // A failed append is written over by the next one: the entries stay a valid chain. One
    // cut short after its entries but before its end mark would leave older bytes past them:
    // the end mark goes right after the last whole entry again (the file's own bytes there).
    if (!WriteJournalBytes(fd_, native_, end_, batch_.get(), written)) {
        if (end_ < length_) {
            ReserveBatch(0);
            std::memset(batch_.get(), 0, kEndMark);
            WriteNativeAt(fd_, end_, batch_.get(), kEndMark);
        }
        RaiseJournalError(KESTRA_WRITEERR, table);
    }
    end_ += static_cast<std::int64_t>(count);
    length_ = std::max(length_, end_ + static_cast<std::int64_t>(written - count));
    synced_ = false;
}

void TTableJournal::AddEntry(TEngineFile& file, int which, std::int64_t offset, std::int32_t n) {
    const std::size_t at = batchUsed_;
    ReserveBatch(at + EntrySize(n));
    // A range cut off earlier in the period holds nothing now: its bytes were kept by the cut.
    const std::int32_t got = file.ReadRaw(offset, batch_.get() + at + kEntryHead, n, true);
    if (got <= 0) return;
    const auto count = static_cast<std::uint32_t>(got);
    std::uint8_t* entry = batch_.get() + at;
    entry[0] = static_cast<std::uint8_t>(which);
    platform::StoreU64LE(entry + 1, static_cast<std::uint64_t>(offset));
    platform::StoreU32LE(entry + 9, count);
    platform::StoreU32LE(entry + kEntryHead + count, Crc(entry, kEntryHead + count, entrySeed_));
    batchUsed_ = at + kEntryHead + count + 4;
}

bool TTableJournal::Keep(TEngineFile& file, int which, std::int64_t offset, std::int32_t n,
                         std::string_view table) {
    batchUsed_ = 0;
    AddEntry(file, which, offset, n);
    if (batchUsed_ == 0) return false;
    AppendBatch(table);
    return true;
}

void TTableJournal::BeforeWrites(const std::array<TEngineFile*, 3>& files, int which,
                                 const std::vector<std::pair<std::int64_t, std::int32_t>>& ranges,
                                 bool sync, std::string_view table) {
    justStarted_ = false;
    if (!Enabled() || ranges.empty()) return;
    if (!Active()) {
        Start(files, sync, table);
        justStarted_ = true;
    }
    const auto index = static_cast<std::size_t>(which);
    const std::int64_t size = sizes_[index];
    auto& kept = kept_[index];
    // Ranges that follow one another are kept as one entry, read with one call.
    std::vector<std::pair<std::int64_t, std::int64_t>>& runs = runs_;
    runs.clear();
    for (const auto& [offset, n] : ranges) {
        if (size < 0 || offset >= size || n <= 0 || KeptWhole(kept, offset, n)) continue;
        if (runs.empty() || offset != runs.back().first + runs.back().second ||
            runs.back().second + n > static_cast<std::int64_t>(kMaxWriteBackBytes)) {
            runs.emplace_back(offset, 0);
        }
        runs.back().second += n;
    }
    // The bytes of a run the file held at the start; the batch is sized once for them all.
    const auto held = [&](std::int64_t start, std::int64_t length) {
        return static_cast<std::int32_t>(std::min(length, size - start));
    };
    std::size_t room = 0;
    for (const auto& [start, length] : runs) room += EntrySize(held(start, length));
    batchUsed_ = 0;
    ReserveBatch(room);
    for (const auto& [start, length] : runs) {
        AddEntry(*files[index], which, start, held(start, length));
    }
    if (batchUsed_ != 0) AppendBatch(table);
    for (const auto& [start, length] : runs) AddKept(kept, start, length);
    if (sync && !synced_) Sync(table);
}

void TTableJournal::BeforeWrite(const std::array<TEngineFile*, 3>& files, int which,
                                std::int64_t offset, std::int32_t n, bool sync,
                                std::string_view table) {
    justStarted_ = false;
    if (!Enabled() || n <= 0) return;
    if (!Active()) {
        Start(files, sync, table);
        justStarted_ = true;
    }
    const auto index = static_cast<std::size_t>(which);
    const std::int64_t size = sizes_[index];
    // Bytes past the file's old end are cut off again; ranges kept once keep their first image.
    if (size >= 0 && offset < size) {
        auto& kept = kept_[index];
        if (!KeptWhole(kept, offset, n)) {
            const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(n, size - offset));
            Keep(*files[index], which, offset, count, table);
            AddKept(kept, offset, n);
        }
    }
    if (sync && !synced_) Sync(table);
}

void TTableJournal::BeforeTruncate(const std::array<TEngineFile*, 3>& files, int which,
                                   std::int64_t size, bool sync, std::string_view table) {
    justStarted_ = false;
    if (!Enabled()) return;
    if (!Active()) {
        Start(files, sync, table);
        justStarted_ = true;
    }
    const auto index = static_cast<std::size_t>(which);
    const std::int64_t end = std::min(sizes_[index], files[index]->GetSize());
    constexpr std::int64_t kChunk = 1 << 20;
    for (std::int64_t at = std::max<std::int64_t>(size, 0); at < end; at += kChunk) {
        Keep(*files[index], which, at, static_cast<std::int32_t>(std::min(kChunk, end - at)),
             table);
    }
    if (sync && !synced_) Sync(table);
}

void TTableJournal::Sync(std::string_view table) {
    if (!Active() || synced_) return;
    if (!SyncJournal(fd_, native_)) {
        CurrentEngine().TakeOSError();
        RaiseJournalError(KESTRA_WRITEERR, table);
    }
    if (!folderSynced_) {
        if (!SyncFolder(native_)) RaiseJournalError(KESTRA_WRITEERR, table);
        folderSynced_ = true;
    }
    synced_ = true;
}

void TTableJournal::Finish(std::string_view table, bool keepFile, bool durable) {
    if (!Active()) return;
    if (keepFile || durable) {
        // The head overwritten with zeros: a head that does not check, which every user reads
        // as "nothing was written" (as an empty journal), with one small write instead of
        // cutting the file (which frees its cached pages, only for the next period to take them
        // again). The whole head, not only its magic: the next period's head written over it
        // and kept only in part never makes this period's head whole again.
        const std::vector<std::uint8_t> zeros(head_.size(), 0);
        if (!WriteJournalBytes(fd_, native_, 0, zeros.data(), zeros.size())) {
            CurrentEngine().TakeOSError();
            RaiseJournalError(KESTRA_WRITEERR, table);
        }
        // A period that flushed has its commit point on the disk before it returns: a journal
        // that came back after a power loss would put back what it committed. The void head
        // flushed is that point (one flush of the journal instead of the folder's after an
        // unlink, which a journal kept for the next period could not give anyway). When the
        // flush fails the head is made whole again: the period stays open, to be put back.
        if (durable && !SyncJournal(fd_, native_)) {
            CurrentEngine().TakeOSError();
            WriteJournalBytes(fd_, native_, 0, head_.data(), head_.size());
            RaiseJournalError(KESTRA_WRITEERR, table);
        }
    }
    if (keepFile) {
        const int spare = fd_;
        const std::int64_t length = length_;
        const bool named = folderSynced_;
        fd_ = -1;
        Abandon();
        spareFd_ = spare;
        length_ = length;
        spareNamed_ = named;
        return;
    }
    // (A void journal whose deletion a power loss undoes is read as empty and deleted.)
    if (UnlinkNative(native_) != 0 && errno != ENOENT) {
        CurrentEngine().TakeOSError();
        RaiseJournalError(KESTRA_WRITEERR, table);
    }
    Abandon();
}

bool TTableJournal::SpareStillNamed(std::int64_t* length) const noexcept {
    if (spareFd_ < 0 || native_.empty()) return false;
    struct stat open {};
    struct stat named {};
    // Another user that found the empty journal deleted it (under the table's write lock).
    const bool still = ::fstat(spareFd_, &open) == 0 && open.st_nlink > 0 &&
                       ::lstat(native_.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
                       named.st_dev == open.st_dev && named.st_ino == open.st_ino;
    if (still && length != nullptr) *length = static_cast<std::int64_t>(open.st_size);
    return still;
}

void TTableJournal::DropSpare() noexcept {
    if (spareFd_ < 0) return;
    // Still ours and void (empty, or a head that does not start with the magic): no period
    // took it up.
    std::uint8_t magic[sizeof kMagic] = {};
    const platform::TTransfer read = SpareStillNamed()
                                         ? platform::ReadAt(spareFd_, 0, magic, sizeof magic)
                                         : platform::TTransfer{.Error = EBADF};
    if (read.Error == 0 && (read.Done < sizeof magic || (std::memcmp(magic, kMagic, 8) != 0 &&
                                                         std::memcmp(magic, kOldMagic, 8) != 0))) {
        UnlinkNative(native_);
    }
    ::close(spareFd_);
    spareFd_ = -1;
    length_ = 0;
}

bool TTableJournal::Exists(const std::string& name) {
    if (name.empty()) return false;
    const std::string native = NativeName(name);
    struct stat st {};
    return !native.empty() && ::lstat(native.c_str(), &st) == 0;
}

void TTableJournal::Remove(const std::string& name) noexcept {
    if (name.empty()) return;
    const std::string native = NativeName(name);
    if (!native.empty()) UnlinkNative(native);
}

bool TTableJournal::Replay(const std::string& name, const std::array<TEngineFile*, 3>& files,
                           std::string_view table) {
    const std::string native = NativeName(name);
    if (native.empty()) return false;
    // A name taken by something other than a file (a pipe, a folder) is never waited on nor
    // removed: the table cannot be put back safely, and says so.
    const int fd = OpenRegularFile(native, O_RDONLY);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        CurrentEngine().TakeOSError();
        RaiseJournalError(KESTRA_READERR, table);
    }
    std::vector<std::uint8_t> image;
    struct stat st {};
    bool read = ::fstat(fd, &st) == 0 && st.st_size >= 0;
    if (read) {
        image.resize(static_cast<std::size_t>(st.st_size));
        const platform::TTransfer done = platform::ReadAt(fd, 0, image.data(), image.size());
        read = done.Error == 0;
        image.resize(done.Done);
    }
    ::close(fd);
    if (!read) RaiseJournalError(KESTRA_READERR, table);

    std::array<std::int64_t, 3> sizes{-1, -1, -1};
    std::string group;
    std::vector<TEntry> entries;
    bool wrote = false;
    // A head that does not check: the writer stopped before it wrote anything of the table.
    if (Parse(image, sizes, group, entries)) {
        group = GroupBeside(native, group);
        struct stat groupStat {};
        const bool committedGroup = !group.empty() && ::lstat(group.c_str(), &groupStat) != 0;
        if (!committedGroup) {
            const std::array<std::int64_t, 3> reach = RestorableSizes(entries, files);
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                TEngineFile* file = files[static_cast<std::size_t>(it->File)];
                if (file == nullptr || !file->IsOpen() ||
                    it->Offset > reach[static_cast<std::size_t>(it->File)]) {
                    continue;
                }
                file->WriteRaw(it->Offset, image.data() + it->At,
                               static_cast<std::int32_t>(it->Count));
                wrote = true;
            }
            for (std::size_t i = 0; i < files.size(); ++i) {
                TEngineFile* file = files[i];
                if (file == nullptr || !file->IsOpen() || sizes[i] < 0) continue;
                // Cut back to its size at the start, but never made longer than the file and the
                // bytes kept of it reach.
                sizes[i] = std::min(sizes[i], reach[i]);
                if (file->GetSize() != sizes[i]) {
                    TEngineFileAccess access(*file);
                    if (file->Seek(kSeekFromBeginning, sizes[i]) != sizes[i]) {
                        RaiseJournalError(KESTRA_WRITEERR, table);
                    }
                    file->Write(nullptr, 0);
                    wrote = true;
                }
            }
            if (wrote) {
                for (TEngineFile* file : files) {
                    if (file != nullptr && file->IsOpen()) file->Flush();
                }
            }
        }
    }
    if (UnlinkNative(native) != 0 && errno != ENOENT) {
        CurrentEngine().TakeOSError();
        RaiseJournalError(KESTRA_WRITEERR, table);
    }
    // The group journal of a transaction that did not commit goes with the last table journal
    // that named it.
    if (!group.empty()) RemoveGroupJournalIfDone(group);
    return wrote;
}

std::string TTableJournal::MakeGroupJournal(const std::string& folder, std::string_view database) {
    std::string native;
    if (!NativeFileName(folder, native)) RaiseJournalError(KESTRA_WRITEERR, database);
    native = ResolveFileName(native);
    if (!native.empty() && native.back() != '/') native += '/';
    std::string made;
    std::string named;
    int fd = -1;
    bool linked = false;
    // Held from before it has its name until it is deleted: a folder's clean-up in another
    // process leaves it alone meanwhile (one that took the fresh file before it was held here
    // makes it be made again). The name ends in the group extension: a second name for the
    // file just made.
    for (int attempt = 0; attempt < 8 && !linked; ++attempt) {
        if (fd >= 0) ::close(fd);
        fd = platform::CreateTempFile(native + "group", made);
        if (fd < 0) {
            CurrentEngine().TakeOSError();
            RaiseJournalError(KESTRA_WRITEERR, database);
        }
        NoteNativeCreate(made, fd);
        named = made + std::string(kGroupJournalExtension);
        if (!LockWholeFile(fd)) continue;
        linked = LinkNative(made, named) == 0;
        UnlinkNative(made);
        if (!linked && errno != ENOENT) break;
    }
    const bool synced = linked && !FlushFailsNow(named) && SyncNativeFile(fd, false) == 0 &&
                        SyncFolder(named);
    if (!synced) {
        if (linked) UnlinkNative(named);
        ::close(fd);
        RaiseJournalError(KESTRA_WRITEERR, database);
    }
    std::lock_guard guard(g_groupMutex);
    g_heldGroups[named] = fd;
    return named;
}

void TTableJournal::DeleteGroupJournal(const std::string& name, std::string_view database,
                                       bool flush) {
    if (name.empty()) return;
    if (UnlinkNative(name) != 0 && errno != ENOENT) {
        CurrentEngine().TakeOSError();
        RaiseJournalError(KESTRA_WRITEERR, database);
    }
    // The deletion is the transaction's commit point: asked to be on the disk, it must be.
    if (!FlushFailsNow(name) && SyncFolder(name)) {
        ForgetHeldGroup(name);
        return;
    }
    if (!flush) {
        ForgetHeldGroup(name);
        return;
    }
    CurrentEngine().TakeOSError();
    // The commit point did not reach the disk: the group journal is made again under its name
    // (still held here), so that the tables can be put back with every kill in between found
    // as a transaction that did not commit; the caller puts them back.
    bool restored = false;
    {
        std::lock_guard guard(g_groupMutex);
        const auto it = g_heldGroups.find(name);
        if (it != g_heldGroups.end()) {
            const int fd = OpenNativeForWriting(
                name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd >= 0) {
                if (LockWholeFile(fd)) {
                    ::close(it->second);
                    it->second = fd;
                    restored = true;
                } else {
                    UnlinkNative(name);
                    ::close(fd);
                }
            }
        }
    }
    if (!restored) ForgetHeldGroup(name);
    CurrentEngine().RaiseError(KESTRA_WRITEERR, {.Table = database});
}

void TTableJournal::ReleaseGroupJournal(const std::string& name, bool remove) noexcept {
    if (name.empty()) return;
    {
        std::lock_guard guard(g_groupMutex);
        const auto it = g_heldGroups.find(name);
        if (remove && it != g_heldGroups.end()) UnlinkNative(name);
    }
    ForgetHeldGroup(name);
}

void TTableJournal::RemoveDeadGroupJournals(const std::string& folder) noexcept {
    std::string native;
    if (!NativeFileName(folder, native)) return;
    native = ResolveFileName(native);
    if (!native.empty() && native.back() != '/') native += '/';
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> groups;
    std::vector<std::string> fresh;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view file = entry->d_name;
        if (!file.starts_with("group")) continue;
        if (file.ends_with(kGroupJournalExtension)) {
            if (IsGroupJournalName(file)) groups.push_back(native + std::string(file));
        } else if (file.size() == 5 + 6 && std::all_of(file.begin() + 5, file.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                              (c >= 'A' && c <= 'Z');
                   })) {
            // The fresh file of a group journal whose maker died before naming it.
            fresh.push_back(native + std::string(file));
        }
    }
    ::closedir(dir);
    for (const std::string& group : groups) RemoveGroupJournalIfDone(group);
    for (const std::string& file : fresh) {
        const int fd = OpenRegularFile(file, O_RDWR);
        if (fd < 0) continue;
        struct stat st {};
        if (LockWholeFile(fd) && ::fstat(fd, &st) == 0 && st.st_size == 0) UnlinkNative(file);
        ::close(fd);
    }
}

}  // namespace engine::storage
