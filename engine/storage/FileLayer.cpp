// The engine's file layer (see FileLayer.h): shared file objects, the registry operations and
// the plain and compressed copies.
//
// Operating-system files reach the kernel only through OsServices (which emulates share modes
// with the lock on kShareByteOffset and keeps errno for TakeOSError). Each handle keeps its own
// position and transfers are positioned, so users of one object never move each other's
// position; the object's section still serialises every operation. Byte-range locks go through
// the object's sorted list of held ranges first; only a range that overlaps nothing held in this
// process is handed to the kernel.
#include "engine/storage/FileLayer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "engine/storage/Compression.h"
#include "engine/storage/Digest.h"
#include "engine/storage/DiskSteps.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/LittleEndian.h"

namespace engine::storage {

namespace {

// ---- Test hook: counting and failing writes ----

std::atomic<std::uint64_t> g_writeCount{0};
std::mutex g_failingWriteMutex;
std::uint64_t g_failingWriteCountdown = 0;
int g_failingWriteErrno = EIO;
std::string g_failingWriteName;
TWriteObserver g_writeObserver;
std::uint64_t g_failingFlushCountdown = 0;
int g_failingFlushErrno = EIO;
std::string g_failingFlushName;
std::uint64_t g_failingReadCountdown = 0;
int g_failingReadErrno = EIO;
std::string g_failingReadName;
// Whether a write (flush, read) hook is set: checked before the section is taken, so that a
// write with no hook set costs a load. Changed only under the section, with the hooks it
// stands for.
std::atomic<bool> g_writeHookArmed{false};
std::atomic<bool> g_flushHookArmed{false};
std::atomic<bool> g_readHookArmed{false};

void NoteWriteHooksArmed() {
    g_writeHookArmed.store(g_writeObserver != nullptr || g_failingWriteCountdown != 0,
                           std::memory_order_relaxed);
    g_flushHookArmed.store(g_failingFlushCountdown != 0, std::memory_order_relaxed);
    g_readHookArmed.store(g_failingReadCountdown != 0, std::memory_order_relaxed);
}

// Counts down a failing-call hook: true when this call (to a file whose name holds the hook's
// text, when it has one) is the one that fails.
bool CountdownHits(std::uint64_t& countdown, const std::string& nameContains,
                   std::string_view fileName) {
    if (countdown == 0) return false;
    if (!nameContains.empty() && fileName.find(nameContains) == std::string_view::npos) {
        return false;
    }
    return --countdown == 0;
}

}  // namespace

bool WriteFailsNow(std::string_view fileName) {
    g_writeCount.fetch_add(1, std::memory_order_relaxed);
    if (!g_writeHookArmed.load(std::memory_order_relaxed)) return false;
    std::lock_guard guard(g_failingWriteMutex);
    if (g_writeObserver) g_writeObserver(fileName);
    if (!CountdownHits(g_failingWriteCountdown, g_failingWriteName, fileName)) return false;
    NoteWriteHooksArmed();
    errno = g_failingWriteErrno;
    return true;
}

bool FlushFailsNow(std::string_view fileName) {
    if (!g_flushHookArmed.load(std::memory_order_relaxed)) return false;
    std::lock_guard guard(g_failingWriteMutex);
    if (!CountdownHits(g_failingFlushCountdown, g_failingFlushName, fileName)) return false;
    NoteWriteHooksArmed();
    errno = g_failingFlushErrno;
    return true;
}

namespace {

// ---- Test hook: failing reads ----

// Whether the read hook is set: reads from a mapping then take the positioned read instead,
// where each read is counted.
bool ReadHookArmed() {
    return g_readHookArmed.load(std::memory_order_relaxed);
}

// Counts the read down when the read hook is set; true (errno set) when this read fails.
bool ReadFailsNow(std::string_view fileName) {
    if (!ReadHookArmed()) return false;
    std::lock_guard guard(g_failingWriteMutex);
    if (!CountdownHits(g_failingReadCountdown, g_failingReadName, fileName)) return false;
    NoteWriteHooksArmed();
    errno = g_failingReadErrno;
    return true;
}

// ---- Test hook: counting and failing moves ----

std::atomic<std::uint64_t> g_moveCount{0};
std::atomic<std::uint64_t> g_failingMoveCountdown{0};

// Counts the move (a rename or a group move); true when the test hook says this one fails.
bool MoveFailsNow() {
    g_moveCount.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t left = g_failingMoveCountdown.load(std::memory_order_relaxed);
    while (left != 0) {
        if (g_failingMoveCountdown.compare_exchange_weak(left, left - 1,
                                                         std::memory_order_relaxed)) {
            return left == 1;
        }
    }
    return false;
}

// ---- Test hook: counting mapped reads, failing mappings ----

std::atomic<std::uint64_t> g_mappedReadCount{0};
std::atomic<std::uint64_t> g_mappedWriteCount{0};
std::atomic<std::uint64_t> g_failingMapCountdown{0};

// True when the test hook says this mapping (or growth) fails.
bool MapFailsNow() {
    std::uint64_t left = g_failingMapCountdown.load(std::memory_order_relaxed);
    while (left != 0) {
        if (g_failingMapCountdown.compare_exchange_weak(left, left - 1,
                                                        std::memory_order_relaxed)) {
            return left == 1;
        }
    }
    return false;
}

// The mapping is made with room beyond the file's length (address space only: nothing beyond
// the confirmed length is ever touched), so that a growing file is not remapped at every read.
std::int64_t MappingLengthFor(std::int64_t end) {
    constexpr std::int64_t kStep = std::int64_t{1} << 20;
    const std::int64_t wanted = end + end / 4;
    return (wanted + kStep - 1) / kStep * kStep;
}

// ---- Names ----

// The registered form of a name: blanks (and control characters) trimmed at both ends, as the
// registry compares them; the separators stay as given, so TDataEngine::FileExists finds it.
std::string_view RegisteredView(std::string_view name) {
    while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') name.remove_prefix(1);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
    return name;
}

std::string RegisteredForm(std::string_view name) {
    return std::string(RegisteredView(name));
}

// A name the registry and the disk can hold: not empty and within a short string. Otherwise
// errno is set for TakeOSError.
bool UsableName(std::string_view name) {
    if (name.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!platform::ShortString::Fits(name)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

std::int32_t OSFailure(TDataEngine* engine) {
    return engine != nullptr ? -engine->TakeOSError() : -ErrnoToEngineError(errno);
}

std::unique_ptr<TBaseFile> NewFileObject(TDataEngine& engine, bool inMemory) {
    if (inMemory) return std::make_unique<TMemoryFile>(&engine);
    return std::make_unique<TPhysicalFile>(&engine);
}

// The position of the object in the registry, or Count() when it is not registered there.
std::size_t IndexOfFile(const TFileRegistry& registry, const TBaseFile* file) {
    std::size_t i = 0;
    while (i < registry.Count() && registry.At(i) != file) ++i;
    return i;
}

}  // namespace

// ---- TBaseFile ----

TBaseFile::TBaseFile(TDataEngine* engine) : engine_(engine) {
    handles_.reserve(64);
}

TBaseFile::~TBaseFile() = default;

std::int64_t TBaseFile::GetSize() {
    TFileAccess access(*this);
    return size_;
}

THandleId TBaseFile::CreateFile() {
    TFileAccess access(*this);
    size_ = 0;
    return AddHandle();
}

THandleId TBaseFile::OpenFile() {
    TFileAccess access(*this);
    return AddHandle();
}

void TBaseFile::CloseHandle(THandleId id) {
    TFileAccess access(*this);
    DropHandle(id);
}

void TBaseFile::DropHandle(THandleId id) {
    auto it = std::find_if(handles_.begin(), handles_.end(),
                           [id](const TFileHandle& h) { return h.Id == id; });
    if (it != handles_.end()) handles_.erase(it);
}

std::int32_t TBaseFile::RenameFile(std::string_view newName) {
    TFileAccess access(*this);
    SetName(newName);
    return 0;
}

std::int32_t TBaseFile::DeleteFile() {
    return 0;
}

std::int32_t TBaseFile::ReadAt(THandleId id, std::int64_t offset, void* buffer,
                              std::int32_t count) {
    TFileAccess access(*this);
    if (Seek(id, kSeekFromBeginning, offset) != offset) return kReadAtSeekFailed;
    return Read(id, buffer, count);
}

std::int32_t TBaseFile::ReadAtPositioned(THandleId id, std::int64_t offset, void* buffer,
                                         std::int32_t count) {
    return ReadAt(id, offset, buffer, count);
}

bool TBaseFile::ReadAtFromMemory(THandleId /*id*/, std::int64_t /*offset*/, void* /*buffer*/,
                                 std::int32_t /*count*/) {
    return false;
}

bool TBaseFile::ReadPartsAtFromMemory(THandleId id, std::int64_t offset,
                                      std::span<const TUnitBytes> parts, std::uint8_t* target) {
    for (const TUnitBytes& part : parts) {
        if (part.Length == 0) continue;
        if (part.Length > INT32_MAX ||
            !ReadAtFromMemory(id, offset + part.Offset, target + part.Offset,
                              static_cast<std::int32_t>(part.Length))) {
            return false;
        }
    }
    return true;
}

bool TBaseFile::ReadUnitsPartsAtFromMemory(THandleId /*id*/, std::int64_t /*offset*/,
                                           std::span<const TUnitBytes> /*parts*/,
                                           const TUnitRun& /*run*/, std::uint8_t* /*target*/) {
    return false;
}

void TBaseFile::PrefetchFromMemory(std::span<const std::int64_t> /*offsets*/,
                                   std::span<const TUnitBytes> /*parts*/) {}

std::int32_t TBaseFile::Read(THandleId id, void* /*buffer*/, std::int32_t count) {
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    if (handle == nullptr || count <= 0) return 0;
    if (handle->Position < 0 || handle->Position > size_) return 0;
    if (count > size_ - handle->Position) {
        count = static_cast<std::int32_t>(size_ - handle->Position);
        handle->Position = size_;
    } else {
        handle->Position += count;
    }
    return count;
}

std::int32_t TBaseFile::WriteFromFile(THandleId /*id*/, TOSHandle /*source*/,
                               std::int64_t /*sourceOffset*/, std::int32_t /*count*/) {
    return -2;
}

std::int32_t TBaseFile::Write(THandleId id, const void* /*buffer*/, std::int32_t count) {
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    if (handle == nullptr) return 0;
    if (count < 0 || handle->Position < 0) {
        errno = EINVAL;
        return -1;
    }
    if (count == 0) {
        size_ = handle->Position;
        return 0;
    }
    handle->Position += count;
    size_ = std::max(size_, handle->Position);
    return count;
}

std::int32_t TBaseFile::CutAt(THandleId id, std::int64_t size) {
    TFileAccess access(*this);
    if (Seek(id, kSeekFromBeginning, size) != size) return kCutSeekFailed;
    return Write(id, nullptr, 0);
}

bool TBaseFile::Flush() {
    return !FlushFailsNow(Name().view());
}

std::int64_t TBaseFile::Seek(THandleId id, int origin, std::int64_t offset) {
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    if (handle == nullptr) return 0;
    std::int64_t base = 0;
    switch (origin) {
        case kSeekFromBeginning:
            base = 0;
            break;
        case kSeekFromCurrent:
            base = handle->Position;
            break;
        case kSeekFromEnd:
            base = GetSize();
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    std::int64_t position = 0;
    if (base < 0 || __builtin_add_overflow(base, offset, &position) || position < 0) {
        errno = EINVAL;
        return -1;
    }
    handle->Position = position;
    return position;
}

bool TBaseFile::LockRange(std::int64_t offset, std::int64_t length) {
    TFileAccess access(*this);
    std::size_t index = 0;
    if (!CanLockRange(offset, length, index)) return false;
    InsertRangeLock(index, offset, length);
    return true;
}

bool TBaseFile::UnlockRange(std::int64_t offset, std::int64_t /*length*/) {
    TFileAccess access(*this);
    bool found = false;
    const std::size_t index = FindRangeLock(offset, found);
    if (!found) return false;
    EraseRangeLock(index);
    return true;
}

bool TBaseFile::UnlockRangeRun(std::int64_t offset, std::int64_t length) {
    TFileAccess access(*this);
    std::size_t index = 0;
    std::size_t count = 0;
    if (!FindRangeRun(offset, length, index, count)) return false;
    EraseRangeLocks(index, count);
    return true;
}

std::int64_t TBaseFile::Position(THandleId id) const {
    const TFileHandle* handle = FindHandle(id);
    return handle != nullptr ? handle->Position : 0;
}

THandleId TBaseFile::AddHandle() {
    if (handles_.size() >= kMaxFileHandles || lastHandleId_ == INT32_MAX) {
        errno = EMFILE;
        return OSFailure(engine_);
    }
    handles_.push_back(TFileHandle{++lastHandleId_, 0});
    return lastHandleId_;
}

TFileHandle* TBaseFile::FindHandle(THandleId id) {
    for (TFileHandle& h : handles_) {
        if (h.Id == id) return &h;
    }
    return nullptr;
}

const TFileHandle* TBaseFile::FindHandle(THandleId id) const {
    for (const TFileHandle& h : handles_) {
        if (h.Id == id) return &h;
    }
    return nullptr;
}

std::size_t TBaseFile::FindRangeLock(std::int64_t start, bool& found) const {
    auto it =
        std::lower_bound(rangeLocks_.begin(), rangeLocks_.end(), start,
                         [](const TRangeLock& lock, std::int64_t s) { return lock.Start < s; });
    found = it != rangeLocks_.end() && it->Start == start;
    return static_cast<std::size_t>(it - rangeLocks_.begin());
}

bool TBaseFile::CanLockRange(std::int64_t offset, std::int64_t length, std::size_t& index) const {
    // Never length 0, never below 0, never up to the share byte nor over the exclusive marker.
    if (!IsLockableRange(offset, length)) return false;
    const std::int64_t end = offset + length - 1;
    bool found = false;
    index = FindRangeLock(offset, found);
    if (found) return false;
    if (index > 0 && rangeLocks_[index - 1].End >= offset) return false;
    if (index < rangeLocks_.size() && end >= rangeLocks_[index].Start) return false;
    return true;
}

void TBaseFile::InsertRangeLock(std::size_t index, std::int64_t offset, std::int64_t length) {
    rangeLocks_.insert(rangeLocks_.begin() + static_cast<std::ptrdiff_t>(index),
                       TRangeLock{offset, offset + length - 1, length});
}

void TBaseFile::EraseRangeLock(std::size_t index) {
    rangeLocks_.erase(rangeLocks_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool TBaseFile::FindRangeRun(std::int64_t offset, std::int64_t length, std::size_t& index,
                             std::size_t& count) const {
    if (length < 1) return false;
    bool found = false;
    index = FindRangeLock(offset, found);
    if (!found) return false;
    const std::int64_t last = offset + length - 1;
    std::int64_t covered = offset - 1;
    std::size_t i = index;
    while (i < rangeLocks_.size() && rangeLocks_[i].Start == covered + 1 &&
           rangeLocks_[i].End <= last) {
        covered = rangeLocks_[i].End;
        ++i;
    }
    count = i - index;
    return covered == last;
}

void TBaseFile::EraseRangeLocks(std::size_t index, std::size_t count) {
    const auto first = rangeLocks_.begin() + static_cast<std::ptrdiff_t>(index);
    rangeLocks_.erase(first, first + static_cast<std::ptrdiff_t>(count));
}

// ---- TCutGuard ----

void TCutGuard::Taken() noexcept {
    std::unique_lock hold(mutex_);
    held_ = true;
}

void TCutGuard::Releasing() noexcept {
    // Waits for the mapped reads under the hold to end: once the lock goes, another process
    // may cut the file.
    std::unique_lock hold(mutex_);
    held_ = false;
    ++hold_;
}

// ---- TPhysicalFile ----

TPhysicalFile::TPhysicalFile(TDataEngine* engine) : TBaseFile(engine) {}

TPhysicalFile::~TPhysicalFile() {
    CloseDescriptor();
}

void TPhysicalFile::DropMapping() noexcept {
    UnmapOSFile(map_, static_cast<std::size_t>(mapLength_));
    map_ = nullptr;
    mapLength_ = 0;
    safeEnd_ = -1;
    confirmedBy_ = nullptr;
    confirmedHold_ = 0;
    mapRefused_ = false;
    mapWritable_ = false;
}

void TPhysicalFile::AddCutGuard(TCutGuard* guard) {
    TFileAccess access(*this);
    AttachCutGuard(guard);
}

void TPhysicalFile::AddCutGuardOverPrefix(TCutGuard* guard, std::int64_t uncutPrefix) {
    TFileAccess access(*this);
    AttachCutGuard(guard);
    uncutPrefix_ = std::max<std::int64_t>(uncutPrefix, 0);
}

void TPhysicalFile::AttachCutGuard(TCutGuard* guard) {
    if (guard != nullptr && std::find(guards_.begin(), guards_.end(), guard) == guards_.end()) {
        guards_.push_back(guard);
        if (retakenEnd_ >= 0 && retakenGuard_ == nullptr) {
            // The retaken length is for this guard's next hold only (CarryConfirmedEnd). (The
            // owner's look: see TCutGuard.)
            retakenGuard_ = guard;
            retakenHold_ = guard->held_ ? 0 : guard->hold_;
        }
    }
}

void TPhysicalFile::RemoveCutGuard(TCutGuard* guard) {
    TFileAccess access(*this);
    DetachCutGuard(guard);
}

void TPhysicalFile::DetachCutGuard(TCutGuard* guard) {
    const auto it = std::find(guards_.begin(), guards_.end(), guard);
    if (it != guards_.end()) guards_.erase(it);
    if (guard == retakenGuard_) retakenEnd_ = -1;
    if (confirmedBy_ == guard && guard != nullptr) ForgetEnd();
}

void TPhysicalFile::CarryConfirmedEnd(TCutGuard* guard) {
    TFileAccess access(*this);
    const std::int64_t retakenEnd = std::exchange(retakenEnd_, -1);
    if (guard == nullptr) return;
    if (retakenEnd >= 0 && guard == retakenGuard_ && safeEnd_ < 0 && confirmedBy_ == nullptr) {
        // The first hold of the guard since the kept descriptor was retaken untouched: the
        // length looked up then (the one kept) is where the file still ends, no writer having
        // had a period since (the caller's counter stands where the retake found it). (The
        // owner's look at its guard: see TCutGuard.)
        if (guard->held_ && guard->hold_ == retakenHold_) {
            safeEnd_ = retakenEnd;
            confirmedBy_ = guard;
            confirmedHold_ = guard->hold_;
        }
        return;
    }
    if (confirmedBy_ != guard) return;
    // Only from the hold right before this one: a hold in between may have seen a change.
    if (guard->held_ && confirmedHold_ + 1 == guard->hold_) confirmedHold_ = guard->hold_;
}

void TPhysicalFile::SetUncutPrefix(std::int64_t bytes) {
    TFileAccess access(*this);
    uncutPrefix_ = std::max<std::int64_t>(bytes, 0);
}

bool TPhysicalFile::ConfirmEnd(TCutGuard* guard) {
    // A length looked up again (someone may have changed the file): KeepClosed looks at the
    // identity again too.
    retakenEnd_ = -1;
    identityCurrent_ = false;
    const std::int64_t size = OSFileSize(fd_);
    if (size < 0) return false;
    safeEnd_ = size;
    confirmedBy_ = guard;
    confirmedHold_ = guard != nullptr ? guard->hold_ : 0;
    return true;
}

namespace {

// The bytes at the mapping's position into buffer: all count of them, or only the stretches.
bool CopyOutOfMapping(void* buffer, const std::uint8_t* at, std::int32_t count,
                      std::span<const TUnitBytes> parts, const TUnitRun& run) noexcept {
    if (parts.empty()) return CopyFromOSMapping(buffer, at, static_cast<std::size_t>(count));
    return CopyPartsFromOSMapping(static_cast<std::uint8_t*>(buffer), at, parts, run);
}

}  // namespace

bool TPhysicalFile::MapAsFarAs(std::int64_t end) {
    if (end <= mapLength_) return true;
    const std::int64_t length = MappingLengthFor(safeEnd_);
    const std::uint8_t* area = nullptr;
    if (!MapFailsNow()) {
        if (map_ == nullptr) {
            // An exclusive file's writes go through its mapping too (WriteMapped).
            mapWritable_ = Exclusive() && writable_;
            area = MapOSFile(fd_, static_cast<std::size_t>(length), mapWritable_);
        } else {
            area = RemapOSFile(map_, static_cast<std::size_t>(mapLength_),
                               static_cast<std::size_t>(length));
        }
    }
    if (area == nullptr) {
        // Positioned reads and writes from now on: the file keeps working without its mapping.
        UnmapOSFile(map_, static_cast<std::size_t>(mapLength_));
        map_ = nullptr;
        mapLength_ = 0;
        mapRefused_ = true;
        return false;
    }
    map_ = area;
    mapLength_ = length;
    return true;
}

bool TPhysicalFile::ExclusiveEndKnown() {
    return (safeEnd_ >= 0 && confirmedBy_ == nullptr) || ConfirmEnd(nullptr);
}

void TPhysicalFile::ForgetEnd() noexcept {
    safeEnd_ = -1;
    confirmedBy_ = nullptr;
}

bool TPhysicalFile::CopyMapped(std::int64_t position, void* buffer, std::int32_t count,
                               std::span<const TUnitBytes> parts, const TUnitRun& run) {
    const std::int64_t end = position + count;
    if (end > safeEnd_ || !MapAsFarAs(end)) return false;
    if (!CopyOutOfMapping(buffer, map_ + position, count, parts, run)) {
        // Someone outside the engine cut the file below the floor, ignoring the locks: the
        // length is taken again before the mapping is read next, and this read is a positioned
        // read, which comes back short where the file ends now.
        ForgetEnd();
        return false;
    }
    g_mappedReadCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool TPhysicalFile::ReadMapped(std::int64_t position, void* buffer, std::int32_t count,
                               std::span<const TUnitBytes> parts, const TUnitRun& run) {
    if (mapRefused_ || position < 0 || position > INT64_MAX - count) return false;
    if (Exclusive()) {
        // No one else has the file open: only this object changes its length.
        if (!ExclusiveEndKnown()) return false;
        return CopyMapped(position, buffer, count, parts, run);
    }
    if (position + count <= uncutPrefix_ && position + count <= mapLength_) {
        // No writer cuts these bytes; a cut by someone else reads short (the copy fails).
        if (!CopyOutOfMapping(buffer, map_ + position, count, parts, run)) return false;
        g_mappedReadCount.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (confirmedBy_ != nullptr) {
        std::shared_lock hold(confirmedBy_->mutex_);
        if (confirmedBy_->held_ && confirmedBy_->hold_ == confirmedHold_) {
            return CopyMapped(position, buffer, count, parts, run);
        }
    }
    for (TCutGuard* guard : guards_) {
        std::shared_lock hold(guard->mutex_);
        if (!guard->held_) continue;
        if (!ConfirmEnd(guard)) return false;
        return CopyMapped(position, buffer, count, parts, run);
    }
    return false;
}

bool TPhysicalFile::WriteMapped(std::int64_t position, const void* buffer, std::int32_t count) {
    // Only an exclusive file: nobody else changes its length, so the one this object knows is
    // the file's.
    if (!Exclusive() || !writable_ || mapRefused_ || position < 0 || position > INT64_MAX - count) {
        return false;
    }
    if (!ExclusiveEndKnown()) return false;
    const std::int64_t end = position + count;
    // Bytes beyond the end grow the file: that is the positioned write's.
    if (end > safeEnd_ || !MapAsFarAs(end) || !mapWritable_) return false;
    if (!CopyIntoOSMapping(const_cast<std::uint8_t*>(map_) + position, buffer,
                           static_cast<std::size_t>(count))) {
        // The file was cut under the mapping, or the file system had no room for a page: the
        // length is taken again, and the positioned write makes the write or says why not.
        ForgetEnd();
        return false;
    }
    // The copy dirtied the file's pages as a positioned write does: a power-loss test records
    // it as one.
    RecordDiskStep({.Kind = TDiskStepKind::Write,
                    .Handle = fd_,
                    .Offset = position,
                    .Bytes = {static_cast<const std::uint8_t*>(buffer),
                              static_cast<std::size_t>(count)}});
    g_mappedWriteCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void TPhysicalFile::BeforeCut(std::int64_t size) noexcept {
    if (safeEnd_ > size) safeEnd_ = size;
    retakenEnd_ = -1;
    if (map_ == nullptr) return;
    const auto page = static_cast<std::int64_t>(OSPageSize());
    const std::int64_t keep = (size + page - 1) / page * page;
    if (keep >= mapLength_) return;
    if (keep == 0) {
        UnmapOSFile(map_, static_cast<std::size_t>(mapLength_));
        map_ = nullptr;
        mapLength_ = 0;
        return;
    }
    UnmapOSFile(map_ + keep, static_cast<std::size_t>(mapLength_ - keep));
    mapLength_ = keep;
}

bool TPhysicalFile::KeepClosed() {
    if (!KeepAfterClose() || OpenCount() > 0 || fd_ == kInvalidOSHandle || !writable_ ||
        Exclusive() || ReadOnly() || Temporary() || !RangeLocks().empty() || !guards_.empty()) {
        return false;
    }
    // An identity the retake found untouched, with nothing written here since, is the file's
    // still as far as this process can tell; a change by another shows at the next retake.
    if ((!identityCurrent_ && !GetOSFileIdentity(fd_, keptIdentity_)) || !ReleaseOSShareLock(fd_)) {
        return false;
    }
    // Without a user no length is known to hold: the next user confirms it under its own lock.
    knownEnd_ = -1;
    retakenEnd_ = -1;
    identityCurrent_ = false;
    safeEnd_ = -1;
    confirmedBy_ = nullptr;
    confirmedHold_ = 0;
    uncutPrefix_ = 0;
    retakenUntouched_ = false;
    return true;
}

THandleId TPhysicalFile::RetakeKept(TCutGuard* attach, std::int64_t uncutPrefix) {
    TFileAccess access(*this);
    retakenUntouched_ = false;
    if (fd_ == kInvalidOSHandle || OpenCount() > 0) return 0;
    if (!RetakeKeptOSFile(Name().view(), fd_, keptIdentity_, &retakenUntouched_, &retakePath_)) {
        return 0;
    }
    SetReadOnly(false);
    SetReadOnlyAttribute(false);
    // Untouched: the name led to the kept file of the kept length just now.
    identityCurrent_ = retakenUntouched_;
    retakenEnd_ = retakenUntouched_ ? keptIdentity_.Size : -1;
    retakenGuard_ = nullptr;
    // The kept descriptor is the open one (OpenFile's first handle, without its open).
    const THandleId id = AddHandle();
    if (id < 0) {
        CloseDescriptor();
        return id;
    }
    if (attach != nullptr) {
        AttachCutGuard(attach);
        uncutPrefix_ = std::max<std::int64_t>(uncutPrefix, 0);
    }
    return id;
}

void TPhysicalFile::CloseDescriptor() {
    knownEnd_ = -1;
    retakenEnd_ = -1;
    identityCurrent_ = false;
    DropMapping();
    if (fd_ != kInvalidOSHandle) {
        CloseOSFile(fd_);  // releases the share byte and every range with it
        fd_ = kInvalidOSHandle;
        writable_ = false;
    }
    ClearRangeLocks();
}

std::int64_t TPhysicalFile::GetSize() {
    TFileAccess access(*this);
    if (fd_ == kInvalidOSHandle) {
        errno = EBADF;
        return -1;
    }
    return SeekOSFile(fd_, kSeekFromEnd, 0);
}

THandleId TPhysicalFile::CreateFile() {
    TFileAccess access(*this);
    if (fd_ == kInvalidOSHandle) {
        SetReadOnlyAttribute(false);
        const TOSHandle fd = CreateOSFile(Name().view(), Temporary(), Hidden());
        if (fd == kInvalidOSHandle) return OSFailure(Engine());
        fd_ = fd;
        knownEnd_ = -1;
        DropMapping();
        writable_ = true;
        SetReadOnly(false);
    }
    const THandleId id = TBaseFile::CreateFile();
    if (id < 0 && OpenCount() == 0) CloseDescriptor();
    return id;
}

THandleId TPhysicalFile::OpenFile() {
    TFileAccess access(*this);
    if (OpenCount() == 0 || fd_ == kInvalidOSHandle) {
        SetReadOnlyAttribute(false);
        const int attribute = GetReadOnlyAttribute(Name().view());
        if (attribute < 0) {
            if (errno == 0) errno = ENOENT;
            return OSFailure(Engine());
        }
        if (attribute == 1) {
            SetReadOnly(true);
            SetReadOnlyAttribute(true);
        }
        TOSHandle fd = OpenOSFile(Name().view(), ReadOnly(), Exclusive(), Temporary(), Hidden());
        if (fd == kInvalidOSHandle) {
            if (ReadOnly()) return OSFailure(Engine());
            const int firstError = errno;
            fd = OpenOSFile(Name().view(), true, Exclusive(), Temporary(), Hidden());
            if (fd == kInvalidOSHandle) {
                errno = firstError;
                return OSFailure(Engine());
            }
            SetReadOnly(true);
        }
        fd_ = fd;
        knownEnd_ = -1;
        DropMapping();
        writable_ = !ReadOnly();
    }
    const THandleId id = AddHandle();
    if (id < 0 && OpenCount() == 0) CloseDescriptor();
    return id;
}

void TPhysicalFile::CloseHandle(THandleId id) {
    TFileAccess access(*this);
    DropHandleClosing(id);
}

void TPhysicalFile::DropHandleClosing(THandleId id) {
    DropHandle(id);
    // A descriptor that may be kept stays for KeepClosed (freeing the object closes it).
    if (OpenCount() == 0 && !(KeepAfterClose() && !Temporary() && !Exclusive())) {
        CloseDescriptor();
    }
}

bool TPhysicalFile::CloseHandleKeeping(THandleId id, bool mayKeep, TCutGuard* detach) {
    if (detach != nullptr) DetachCutGuard(detach);
    DropHandleClosing(id);
    return mayKeep && OpenCount() == 0 && !Temporary() && KeepClosed();
}

std::int32_t TPhysicalFile::RenameFile(std::string_view newName) {
    TFileAccess access(*this);
    identityCurrent_ = false;
    if (!RenameDiskFile(Name().view(), newName)) return OSFailure(Engine());
    SetName(newName);
    return 0;
}

std::int32_t TPhysicalFile::DeleteFile() {
    TFileAccess access(*this);
    identityCurrent_ = false;
    if (!DeleteDiskFile(Name().view())) return OSFailure(Engine());
    return 0;
}

std::int32_t TPhysicalFile::Read(THandleId id, void* buffer, std::int32_t count) {
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    if (handle == nullptr) return 0;
    if (fd_ == kInvalidOSHandle || count < 0) {
        errno = fd_ == kInvalidOSHandle ? EBADF : EINVAL;
        return -1;
    }
    return ReadFromHandle(*handle, buffer, count);
}

std::int32_t TPhysicalFile::ReadAt(THandleId id, std::int64_t offset, void* buffer,
                                   std::int32_t count) {
    return ReadAtThrough(id, offset, buffer, count, true);
}

std::int32_t TPhysicalFile::ReadAtPositioned(THandleId id, std::int64_t offset, void* buffer,
                                             std::int32_t count) {
    return ReadAtThrough(id, offset, buffer, count, false);
}

std::int32_t TPhysicalFile::ReadAtThrough(THandleId id, std::int64_t offset, void* buffer,
                                          std::int32_t count, bool mapped) {
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    // The cases the seek or the read refuses take their own answers.
    if (handle == nullptr || fd_ == kInvalidOSHandle || offset < 0 || count < 0) {
        return TBaseFile::ReadAt(id, offset, buffer, count);
    }
    handle->Position = offset;
    return ReadFromHandle(*handle, buffer, count, mapped);
}

bool TPhysicalFile::ReadAtFromMemory(THandleId id, std::int64_t offset, void* buffer,
                                     std::int32_t count) {
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    if (handle == nullptr || fd_ == kInvalidOSHandle || offset < 0 || count <= 0) return false;
    if (ReadHookArmed() || !ReadMapped(offset, buffer, count)) return false;
    handle->Position = offset + count;
    return true;
}

bool TPhysicalFile::ReadPartsAtFromMemory(THandleId id, std::int64_t offset,
                                          std::span<const TUnitBytes> parts,
                                          std::uint8_t* target) {
    // The stretches' span from offset: the floor and the mapping are checked for it once.
    std::uint64_t end = 0;
    for (const TUnitBytes& part : parts) {
        if (part.Length > 0) {
            end = std::max<std::uint64_t>(end, std::uint64_t{part.Offset} + part.Length);
        }
    }
    if (end == 0) return true;
    if (end > INT32_MAX) return false;
    const auto count = static_cast<std::int32_t>(end);
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    if (handle == nullptr || fd_ == kInvalidOSHandle || offset < 0) return false;
    if (ReadHookArmed() || !ReadMapped(offset, target, count, parts)) return false;
    handle->Position = offset + count;
    return true;
}

bool TPhysicalFile::ReadUnitsPartsAtFromMemory(THandleId id, std::int64_t offset,
                                               std::span<const TUnitBytes> parts,
                                               const TUnitRun& run, std::uint8_t* target) {
    // The span from offset to the last unit's last stretch: checked once against the floor.
    std::uint64_t end = 0;
    for (const TUnitBytes& part : parts) {
        if (part.Length > 0) {
            end = std::max<std::uint64_t>(end, std::uint64_t{part.Offset} + part.Length);
        }
    }
    if (end == 0 || run.Count == 0) return true;
    if (end > run.SourceStride && run.Count > 1) return false;
    end += std::uint64_t{run.Count - 1} * run.SourceStride;
    if (end > INT32_MAX) return false;
    const auto count = static_cast<std::int32_t>(end);
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    if (handle == nullptr || fd_ == kInvalidOSHandle || offset < 0) return false;
    if (ReadHookArmed() || !ReadMapped(offset, target, count, parts, run)) return false;
    handle->Position = offset + count;
    return true;
}

void TPhysicalFile::PrefetchFromMemory(std::span<const std::int64_t> offsets,
                                       std::span<const TUnitBytes> parts) {
    // The first cache lines of each stretch: a record's fields read together lie close.
    constexpr std::uint64_t kLine = 64;
    constexpr std::uint64_t kLinesPerPart = 4;
    TFileAccess access(*this);
    if (map_ == nullptr) return;
    const auto length = static_cast<std::uint64_t>(mapLength_);
    for (const std::int64_t offset : offsets) {
        if (offset < 0) continue;
        for (const TUnitBytes& part : parts) {
            const std::uint64_t begin = static_cast<std::uint64_t>(offset) + part.Offset;
            const std::uint64_t end =
                std::min({begin + part.Length, begin + kLine * kLinesPerPart, length});
            for (std::uint64_t at = begin & ~(kLine - 1); at < end; at += kLine) {
                __builtin_prefetch(map_ + at);
            }
        }
    }
}

std::int32_t TPhysicalFile::ReadFromHandle(TFileHandle& handle, void* buffer, std::int32_t count,
                                           bool mapped) {
    if (count == 0) return 0;
    if (ReadFailsNow(Name().view())) return -1;
    if (mapped && ReadMapped(handle.Position, buffer, count)) {
        handle.Position += count;
        return count;
    }
    const std::int64_t got =
        ReadOSFileAt(fd_, handle.Position, buffer, static_cast<std::size_t>(count));
    if (got < 0) return -1;
    handle.Position += got;
    return static_cast<std::int32_t>(got);
}

std::int32_t TPhysicalFile::Write(THandleId id, const void* buffer, std::int32_t count) {
    TFileAccess access(*this);
    identityCurrent_ = false;
    NoteWrite();
    if (WriteFailsNow(Name().view())) return -1;
    TFileHandle* handle = FindHandle(id);
    if (handle == nullptr) return 0;
    if (fd_ == kInvalidOSHandle || count < 0 || ReadOnly()) {
        errno = fd_ == kInvalidOSHandle ? EBADF : (count < 0 ? EINVAL : EACCES);
        return -1;
    }
    if (count == 0) {
        if (Exclusive() && knownEnd_ == handle->Position) return 0;
        // Nothing is read from the mapping beyond the new end, from before the cut on.
        BeforeCut(handle->Position);
        knownEnd_ = TruncateOSFileTo(fd_, handle->Position) ? handle->Position : -1;
        if (knownEnd_ < 0) return -1;
        if (safeEnd_ >= 0) safeEnd_ = knownEnd_;
        return 0;
    }
    if (WriteMapped(handle->Position, buffer, count))
        return WriteDone(handle, count, count, ENOSPC);
    return WriteDone(handle,
                     WriteOSFileAt(fd_, handle->Position, buffer, static_cast<std::size_t>(count)),
                     count, ENOSPC);
}

std::int32_t TPhysicalFile::WriteDone(TFileHandle* handle, std::int64_t put, std::int32_t count,
                                      int shortError) {
    if (put < 0) {
        knownEnd_ = -1;
        return -1;
    }
    handle->Position += put;
    if (knownEnd_ >= 0) knownEnd_ = std::max(knownEnd_, handle->Position);
    if (put > 0) AfterWrite(handle->Position);
    if (put != count) {
        errno = shortError;
        return -1;
    }
    return count;
}

std::int32_t TPhysicalFile::WriteFromFile(THandleId id, TOSHandle source, std::int64_t sourceOffset,
                                   std::int32_t count) {
    TFileAccess access(*this);
    identityCurrent_ = false;
    NoteWrite();
    if (WriteFailsNow(Name().view())) return -1;
    TFileHandle* handle = FindHandle(id);
    if (handle == nullptr) return 0;
    if (fd_ == kInvalidOSHandle || count <= 0 || ReadOnly()) {
        errno = fd_ == kInvalidOSHandle ? EBADF : (count <= 0 ? EINVAL : EACCES);
        return -1;
    }
    return WriteDone(handle,
                     CopyOSFileRange(source, sourceOffset, fd_, handle->Position,
                                     static_cast<std::size_t>(count)),
                     count, EIO);
}

bool TPhysicalFile::Flush() {
    TFileAccess access(*this);
    if (FlushFailsNow(Name().view())) return false;
    if (fd_ == kInvalidOSHandle) {
        errno = EBADF;
        return false;
    }
    return FlushOSFile(fd_);
}

std::int64_t TPhysicalFile::Seek(THandleId id, int origin, std::int64_t offset) {
    TFileAccess access(*this);
    if (fd_ == kInvalidOSHandle) {
        errno = EBADF;
        return FindHandle(id) != nullptr ? -1 : 0;
    }
    return TBaseFile::Seek(id, origin, offset);
}

bool TPhysicalFile::LockRange(std::int64_t offset, std::int64_t length) {
    TFileAccess access(*this);
    std::size_t index = 0;
    if (fd_ == kInvalidOSHandle) {
        errno = EBADF;
        return false;
    }
    if (!CanLockRange(offset, length, index)) {
        errno = EACCES;
        return false;
    }
    if (!LockOSRange(fd_, length, offset, writable_)) return false;
    InsertRangeLock(index, offset, length);
    return true;
}

bool TPhysicalFile::UnlockRange(std::int64_t offset, std::int64_t /*length*/) {
    TFileAccess access(*this);
    bool found = false;
    const std::size_t index = FindRangeLock(offset, found);
    if (!found || fd_ == kInvalidOSHandle) {
        errno = EINVAL;
        return false;
    }
    // Exactly the recorded range, whatever length the caller passes.
    if (!UnlockOSRange(fd_, RangeLocks()[index].Length, offset)) return false;
    EraseRangeLock(index);
    return true;
}

bool TPhysicalFile::UnlockRangeRun(std::int64_t offset, std::int64_t length) {
    TFileAccess access(*this);
    std::size_t index = 0;
    std::size_t count = 0;
    if (!FindRangeRun(offset, length, index, count) || fd_ == kInvalidOSHandle) {
        errno = EINVAL;
        return false;
    }
    if (!UnlockOSRange(fd_, length, offset)) return false;
    EraseRangeLocks(index, count);
    return true;
}

// ---- TMemoryFile ----

TMemoryFile::TMemoryFile(TDataEngine* engine) : TBaseFile(engine) {}

TMemoryFile::~TMemoryFile() = default;

THandleId TMemoryFile::CreateFile() {
    TFileAccess access(*this);
    SetCapacity(0);
    return TBaseFile::CreateFile();
}

void TMemoryFile::SetCapacity(std::int64_t size) {
    TFileAccess access(*this);
    if (size <= 0) {
        chunks_.clear();
        return;
    }
    const std::int64_t needed = (size + kFileChunkSize - 1) / kFileChunkSize;
    while (static_cast<std::int64_t>(chunks_.size()) < needed) {
        // Not cleared: nothing reads a byte beyond the end before it is written (Write).
        chunks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kFileChunkSize));
    }
}

void TMemoryFile::CopyOut(std::int64_t position, void* buffer, std::int32_t count) const {
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const auto chunk = static_cast<std::size_t>(position / kFileChunkSize);
        const auto offset = static_cast<std::int32_t>(position % kFileChunkSize);
        const std::int32_t n = std::min(count, kFileChunkSize - offset);
        std::memcpy(out, chunks_[chunk].get() + offset, static_cast<std::size_t>(n));
        out += n;
        position += n;
        count -= n;
    }
}

void TMemoryFile::CopyIn(std::int64_t position, const void* buffer, std::int32_t count) {
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const auto chunk = static_cast<std::size_t>(position / kFileChunkSize);
        const auto offset = static_cast<std::int32_t>(position % kFileChunkSize);
        const std::int32_t n = std::min(count, kFileChunkSize - offset);
        if (in != nullptr) {
            std::memcpy(chunks_[chunk].get() + offset, in, static_cast<std::size_t>(n));
            in += n;
        } else {
            std::memset(chunks_[chunk].get() + offset, 0, static_cast<std::size_t>(n));
        }
        position += n;
        count -= n;
    }
}

bool TMemoryFile::ReadAtFromMemory(THandleId id, std::int64_t offset, void* buffer,
                                   std::int32_t count) {
    // ReadAt's seek and read in one hold, copied straight from the chunks; a read that
    // would come short is left to ReadAt.
    if (count <= 0 || offset < 0) return false;
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    if (handle == nullptr || offset > size_ || count > size_ - offset) return false;
    CopyOut(offset, buffer, count);
    handle->Position = offset + count;
    return true;
}

std::int32_t TMemoryFile::ReadAt(THandleId id, std::int64_t offset, void* buffer,
                                 std::int32_t count) {
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    // The cases the seek refuses take their own answers.
    if (handle == nullptr || offset < 0) return TBaseFile::ReadAt(id, offset, buffer, count);
    // As the seek then Read: the handle at offset, moved past the bytes the file has there.
    handle->Position = offset;
    if (count <= 0 || offset > size_) return 0;
    const std::int32_t n =
        count > size_ - offset ? static_cast<std::int32_t>(size_ - offset) : count;
    handle->Position = offset + n;
    if (n > 0) CopyOut(offset, buffer, n);
    return n;
}

std::int32_t TMemoryFile::Read(THandleId id, void* buffer, std::int32_t count) {
    TFileAccess access(*this);
    const TFileHandle* handle = FindHandle(id);
    if (handle == nullptr) return 0;
    const std::int64_t position = handle->Position;
    const std::int32_t n = TBaseFile::Read(id, buffer, count);
    if (n > 0) CopyOut(position, buffer, n);
    return n;
}

std::int32_t TMemoryFile::Write(THandleId id, const void* buffer, std::int32_t count) {
    TFileAccess access(*this);
    return WriteAtHandle(FindHandle(id), buffer, count);
}

std::int32_t TMemoryFile::CutAt(THandleId id, std::int64_t size) {
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    // The cases the seek refuses take their own answers.
    if (handle == nullptr || size < 0) return TBaseFile::CutAt(id, size);
    handle->Position = size;
    return WriteAtHandle(handle, nullptr, 0);
}

std::int32_t TMemoryFile::WriteAtHandle(TFileHandle* handle, const void* buffer,
                                        std::int32_t count) {
    NoteWrite();
    if (WriteFailsNow(Name().view())) return -1;
    if (handle == nullptr) return 0;
    const std::int64_t position = handle->Position;
    if (ReadOnly()) {
        errno = EACCES;
        return -1;
    }
    if (count < 0 || position < 0 || position > kMaxMemoryFileSize - count ||
        (count > 0 && buffer == nullptr)) {
        errno = count < 0 || position < 0 || buffer == nullptr ? EINVAL : EFBIG;
        return -1;
    }
    try {
        if (count == 0 && position == 0) {
            SetCapacity(0);
        } else if (position + count > Capacity()) {
            SetCapacity(position + count);
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    // The bytes before the end are the ones written; those beyond it are whatever a chunk held
    // (a cut keeps them, a new chunk is not cleared), so the file growing past its end over a
    // gap (a write beyond the end, or an end set further) shows zeros there. A cut, or a
    // write that starts at or before the end, clears nothing.
    if (position > size_) CopyIn(size_, nullptr, static_cast<std::int32_t>(position - size_));
    if (count > 0) CopyIn(position, buffer, count);
    // The handle's bookkeeping as TBaseFile::Write keeps it (the position checked above).
    if (count == 0) {
        size_ = position;
        return 0;
    }
    handle->Position = position + count;
    size_ = std::max(size_, handle->Position);
    return count;
}

// ---- Registry operations ----

THandleId CreateEngineFile(TDataEngine& engine, std::string_view name, const TEngineFileMode& mode,
                           TBaseFile** file) {
    const bool inMemory = mode.InMemory;
    const bool temporary = mode.Temporary;
    const bool hidden = mode.Hidden;
    if (file != nullptr) *file = nullptr;
    const std::string registered = RegisteredForm(name);
    if (!UsableName(registered)) return OSFailure(&engine);
    TFileRegistry& registry = engine.FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    registry.TakeKept(registered).reset();
    std::size_t index = 0;
    if (registry.Find(registered, index)) {
        auto* existing = static_cast<TBaseFile*>(registry.At(index));
        THandleId id = 0;
        {
            TFileAccess access(*existing);
            if (existing->OpenCount() > 0) return -KESTRA_OSEACCES;
            existing->SetExclusive(true);
            existing->SetReadOnly(false);
            existing->SetTemporary(temporary);
            existing->SetHidden(hidden);
            id = existing->CreateFile();
        }
        if (id < 0) return id;
        if (file != nullptr) *file = existing;
        return id;
    }
    std::unique_ptr<TBaseFile> created = NewFileObject(engine, inMemory);
    created->SetName(registered);
    created->SetExclusive(true);
    created->SetTemporary(temporary);
    created->SetHidden(hidden);
    const THandleId id = created->CreateFile();
    if (id < 0) return id;
    TBaseFile* raw = created.get();
    registry.Insert(std::move(created));
    if (file != nullptr) *file = raw;
    return id;
}

THandleId OpenEngineFile(TDataEngine& engine, std::string_view name, const TEngineFileMode& mode,
                         bool& readOnly, bool& readOnlyAttribute, TBaseFile** file) {
    const bool inMemory = mode.InMemory;
    const bool hidden = mode.Hidden;
    const bool temporary = mode.Temporary;
    const bool exclusive = mode.Exclusive;
    if (file != nullptr) *file = nullptr;
    readOnlyAttribute = false;
    const std::string registered = RegisteredForm(name);
    if (!UsableName(registered)) return OSFailure(&engine);
    TFileRegistry& registry = engine.FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    // A descriptor kept for the name is not the one this open wants (OpenKeptEngineFile).
    registry.TakeKept(registered).reset();
    std::size_t index = 0;
    if (registry.Find(registered, index)) {
        auto* existing = static_cast<TBaseFile*>(registry.At(index));
        TFileAccess access(*existing);
        if (existing->OpenCount() == 0) {
            existing->SetKeepAfterClose(mode.KeepDescriptor);
            existing->SetExclusive(exclusive);
            existing->SetTemporary(temporary);
            existing->SetHidden(hidden);
            existing->SetReadOnly(readOnly);
        } else if (existing->Exclusive() || exclusive) {
            return -KESTRA_OSEACCES;
        }
        const THandleId id = existing->OpenFile();
        if (id < 0) return id;
        readOnly = existing->ReadOnly();
        readOnlyAttribute = existing->ReadOnlyAttribute();
        if (file != nullptr) *file = existing;
        return id;
    }
    if (inMemory) return -KESTRA_OSENOENT;
    std::unique_ptr<TBaseFile> opened = NewFileObject(engine, false);
    opened->SetName(registered);
    opened->SetExclusive(exclusive);
    opened->SetTemporary(temporary);
    opened->SetHidden(hidden);
    opened->SetReadOnly(readOnly);
    opened->SetKeepAfterClose(mode.KeepDescriptor);
    const THandleId id = opened->OpenFile();
    if (id < 0) return id;
    readOnly = opened->ReadOnly();
    readOnlyAttribute = opened->ReadOnlyAttribute();
    TBaseFile* raw = opened.get();
    registry.Insert(std::move(opened));
    if (file != nullptr) *file = raw;
    return id;
}

THandleId OpenKeptEngineFile(TDataEngine& engine, std::string_view name,
                             const TEngineFileMode& mode, TBaseFile** file, TCutGuard* attach,
                             std::int64_t uncutPrefix) {
    if (file != nullptr) *file = nullptr;
    if (mode.InMemory || mode.Exclusive || mode.Temporary || !mode.KeepDescriptor) return 0;
    const std::string_view registered = RegisteredView(name);
    TFileRegistry& registry = engine.FileRegistry(false);
    std::lock_guard guard(registry.Section());
    if (registry.KeptCount() == 0) return 0;
    std::unique_ptr<TRegisteredFile> kept = registry.TakeKept(registered);
    if (kept == nullptr) return 0;
    std::size_t index = 0;
    // Opened meanwhile through another way (the kept one could not be its descriptor).
    if (registry.Find(registered, index)) return 0;
    auto* object = static_cast<TBaseFile*>(kept.get());
    // (Neither setting reaches the system for a descriptor already open.)
    object->SetHidden(mode.Hidden);
    object->SetKeepAfterClose(true);
    const THandleId id = object->RetakeKept(attach, uncutPrefix);
    if (id <= 0) return 0;  // freed with kept: the name is opened anew
    // Registered where the find placed its name (the registry's section held throughout; the
    // kept object's name is the one looked for).
    registry.InsertAt(index, std::move(kept));
    if (file != nullptr) *file = object;
    return id;
}

void FreeKeptEngineFiles(TDataEngine& engine, std::string_view folder) {
    TFileRegistry& registry = engine.FileRegistry(false);
    std::lock_guard guard(registry.Section());
    if (registry.KeptCount() > 0) registry.FreeKept(RegisteredForm(folder));
}

std::int32_t CloseEngineFile(TDataEngine& engine, TBaseFile* file, bool inMemory, THandleId id,
                             TCutGuard* detach) {
    TFileRegistry& registry = engine.FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    const std::size_t index = IndexOfFile(registry, file);
    if (index == registry.Count()) {
        if (detach != nullptr && file != nullptr) file->RemoveCutGuard(detach);
        return -KESTRA_OSENOENT;
    }
    bool freeIt = false;
    bool keepIt = false;
    {
        TFileAccess access(*file);
        if (!file->HasHandle(id)) {
            if (detach != nullptr) file->RemoveCutGuard(detach);
            return -KESTRA_OSENOENT;
        }
        keepIt = file->CloseHandleKeeping(id, !inMemory, detach);
        if (!keepIt && file->OpenCount() == 0) {
            if (file->Temporary()) {
                file->DeleteFile();  // nothing more to do when it fails: the name is left behind
                freeIt = true;
            } else {
                freeIt = !inMemory;
            }
        }
    }
    if (keepIt) {
        registry.Keep(registry.Remove(index));
    } else if (freeIt) {
        registry.Remove(index).reset();
    }
    return 0;
}

std::int32_t RenameEngineFile(TDataEngine& engine, std::string_view oldName, bool inMemory,
                              std::string_view newName) {
    const std::string from = RegisteredForm(oldName);
    const std::string to = RegisteredForm(newName);
    if (!UsableName(from) || !UsableName(to)) return OSFailure(&engine);
    if (MoveFailsNow()) return -KESTRA_OSEACCES;
    TFileRegistry& registry = engine.FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    registry.TakeKept(from).reset();
    registry.TakeKept(to).reset();
    std::size_t index = 0;
    if (registry.Find(to, index)) return -KESTRA_OSEACCES;
    if (registry.Find(from, index)) {
        std::int32_t rc = 0;
        {
            auto* existing = static_cast<TBaseFile*>(registry.At(index));
            TFileAccess access(*existing);
            if (existing->OpenCount() > 0) return -KESTRA_OSEACCES;
            rc = existing->RenameFile(to);
        }
        if (rc == 0) registry.Insert(registry.Remove(index));  // to its new sorted place
        return rc;
    }
    if (inMemory) return -KESTRA_OSENOENT;
    TPhysicalFile onDisk(&engine);
    onDisk.SetName(from);
    return onDisk.RenameFile(to);
}

std::int32_t MoveEngineFileGroup(TDataEngine& engine,
                                 const std::vector<std::pair<std::string, std::string>>& moves) {
    std::vector<std::pair<std::string, std::string>> registered;
    for (const auto& [from, to] : moves) {
        registered.emplace_back(RegisteredForm(from), RegisteredForm(to));
        if (!UsableName(registered.back().first) || !UsableName(registered.back().second)) {
            return OSFailure(&engine);
        }
    }
    if (MoveFailsNow()) return -KESTRA_OSEACCES;
    TFileRegistry& registry = engine.FileRegistry(false);
    std::lock_guard guard(registry.Section());
    for (const auto& [from, to] : registered) {
        registry.TakeKept(from).reset();
        registry.TakeKept(to).reset();
    }
    for (const auto& [from, to] : registered) {
        std::size_t index = 0;
        if (registry.Find(to, index)) return -KESTRA_OSEACCES;
        if (registry.Find(from, index)) return 1;
    }
    if (MoveDiskFileGroup(registered)) return 0;
    if (errno == EXDEV || errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP ||
        errno == EMLINK) {
        return 1;
    }
    if (errno == EEXIST) return -KESTRA_OSEACCES;  // as a single rename onto an existing name
    return OSFailure(&engine);
}

bool FlushEngineFolder(std::string_view name) {
    std::string native;
    if (!NativeFileName(name, native)) return false;
    // The folder alone is looked up (a file just unlinked has no name left to find).
    const std::size_t slash = native.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, slash);
    if (folder.empty()) folder = "/";
    folder = ResolveFileName(folder);
    if (FlushFailsNow(folder)) return false;
    return SyncNativeFolderOf(folder + "/");
}

std::int32_t DeleteEngineFile(TDataEngine& engine, std::string_view name, bool inMemory) {
    const std::string registered = RegisteredForm(name);
    if (!UsableName(registered)) return OSFailure(&engine);
    TFileRegistry& registry = engine.FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    registry.TakeKept(registered).reset();
    std::size_t index = 0;
    if (registry.Find(registered, index)) {
        std::int32_t rc = 0;
        {
            auto* existing = static_cast<TBaseFile*>(registry.At(index));
            TFileAccess access(*existing);
            if (existing->OpenCount() > 0) return -KESTRA_OSEACCES;
            rc = existing->DeleteFile();
        }
        registry.Remove(index).reset();  // also when the deletion failed
        return rc;
    }
    if (inMemory) return -KESTRA_OSENOENT;
    TPhysicalFile onDisk(&engine);
    onDisk.SetName(registered);
    return onDisk.DeleteFile();
}

// ---- Copies ----

namespace {

const TMD5Digest& CompressionMarker() {
    static const TMD5Digest digest = MD5String(kCompressionMarkerText);
    return digest;
}

// Reports 0 at the start, then the truncated percentage whenever it has risen by at least the
// step, and 100 at the end; nothing without a callback.
class TProgressReporter {
  public:
    TProgressReporter(const TCopyProgress& progress, int step, std::string_view name,
                      std::int64_t total)
        : progress_(progress), step_(step), name_(name), total_(total) {}

    void Start() { Report(0); }
    void Advance(std::int64_t done) {
        if (!progress_ || total_ <= 0) return;
        done = std::clamp<std::int64_t>(done, 0, total_);
        // Exact below 2^63 / 100 bytes; beyond that a near value is good enough for progress.
        const std::int64_t percent64 = done <= INT64_MAX / 100
                                           ? done * 100 / total_
                                           : done / std::max<std::int64_t>(total_ / 100, 1);
        const auto percent = static_cast<int>(std::min<std::int64_t>(percent64, 100));
        if (percent - last_ >= step_) Report(percent);
    }
    void Finish() { Report(100); }

  private:
    void Report(int percent) {
        if (!progress_) return;
        last_ = percent;
        progress_(name_, percent);
    }
    const TCopyProgress& progress_;
    int step_;
    std::string name_;
    std::int64_t total_;
    int last_ = 0;
};

// Writes all count bytes: 0, or the negative code of the failure.
std::int32_t WriteAll(TDataEngine& engine, TBaseFile& file, THandleId handle, const void* data,
                      std::int32_t count) {
    const std::int32_t put = file.Write(handle, data, count);
    if (put == count) return 0;
    if (put >= 0) errno = put == 0 && !file.HasHandle(handle) ? EBADF : ENOSPC;
    return -engine.TakeOSError();
}

// Reads up to count bytes: the number read, or the negative code of the failure.
std::int32_t ReadSome(TDataEngine& engine, TBaseFile& file, THandleId handle, void* data,
                      std::int32_t count) {
    const std::int32_t got = file.Read(handle, data, count);
    if (got >= 0) return got;
    return -engine.TakeOSError();
}

// The body of the copies into a file: marker and level when compressing, then the whole source
// from its start in chunks.
std::int32_t CopyInto(TDataEngine& engine, TBaseFile& source, THandleId sourceHandle, int step,
                      const TCopyProgress& progress, int level, TBaseFile& destination,
                      THandleId destinationHandle) {
    if (level < 0 || level > kMaxCompressionLevel) engine.RaiseError(KESTRA_COMPRESS);
    if (level > 0) {
        std::uint8_t header[kCompressedCopyHeaderSize];
        std::memcpy(header, CompressionMarker().data(), CompressionMarker().size());
        header[kCompressedCopyHeaderSize - 1] = static_cast<std::uint8_t>(level);
        const std::int32_t rc = WriteAll(engine, destination, destinationHandle, header,
                                         static_cast<std::int32_t>(sizeof header));
        if (rc < 0) return rc;
    }
    const std::int64_t total = source.Seek(sourceHandle, kSeekFromEnd, 0);
    if (source.Seek(sourceHandle, kSeekFromBeginning, 0) != 0) {
        if (errno == 0) errno = EBADF;
        return -engine.TakeOSError();
    }
    TProgressReporter reporter(progress, step, source.Name().view(), total);
    reporter.Start();
    std::vector<std::uint8_t> buffer(kFileChunkSize);
    std::int64_t copied = 0;
    for (;;) {
        const std::int32_t got =
            ReadSome(engine, source, sourceHandle, buffer.data(), kFileChunkSize);
        if (got < 0) return got;
        if (got > 0) {
            std::int32_t rc = 0;
            if (level > 0) {
                // Through the engine's compression hook (zlib when none is installed). A chunk
                // the reading side would refuse (none, or beyond its bound) is never written.
                const std::vector<std::uint8_t> packed =
                    engine.CompressData(buffer.data(), static_cast<std::size_t>(got), level);
                if (packed.empty() || packed.size() > kMaxCompressedChunkSize) {
                    engine.RaiseError(KESTRA_COMPRESS);
                }
                const auto length = static_cast<std::uint32_t>(packed.size());
                std::uint8_t prefix[4];
                platform::StoreU32LE(prefix, length);
                rc = WriteAll(engine, destination, destinationHandle, prefix, 4);
                if (rc == 0) {
                    rc = WriteAll(engine, destination, destinationHandle, packed.data(),
                                  static_cast<std::int32_t>(packed.size()));
                }
            } else {
                rc = WriteAll(engine, destination, destinationHandle, buffer.data(), got);
            }
            if (rc < 0) return rc;
            copied += got;
            reporter.Advance(copied);
        }
        if (got < kFileChunkSize) break;
    }
    reporter.Finish();
    return 0;
}

// Reads exactly count bytes; false when the file ends first (or fails).
bool ReadExactly(TBaseFile& file, THandleId handle, void* data, std::int32_t count) {
    return file.Read(handle, data, count) == count;
}

// Detects the marker of a compressed copy at the handle's position: true (position after the
// level byte) or false (position restored).
bool ReadCompressionHeader(TBaseFile& file, THandleId handle) {
    const std::int64_t start = file.Seek(handle, kSeekFromCurrent, 0);
    std::uint8_t header[kCompressedCopyHeaderSize];
    const std::int32_t got = file.Read(handle, header, kMD5DigestSize);
    if (got == static_cast<std::int32_t>(kMD5DigestSize) &&
        std::memcmp(header, CompressionMarker().data(), kMD5DigestSize) == 0) {
        file.Read(handle, header + kMD5DigestSize, 1);  // the level: informative only
        return true;
    }
    if (start >= 0) file.Seek(handle, kSeekFromBeginning, start);
    return false;
}

// Reads the next compressed chunk and inflates it (at most maxOutput bytes). False at the end
// of the chunks (a length of 0, or the end of the file before a length). A damaged chunk (a
// length beyond kMaxCompressedChunkSize, a chunk cut short, a stream that does not inflate within
// maxOutput) raises KESTRA_UNCOMPRESS.
bool ReadCompressedChunk(TDataEngine& engine, TBaseFile& file, THandleId handle,
                         std::vector<std::uint8_t>& packed, std::size_t maxOutput,
                         std::vector<std::uint8_t>& output) {
    std::uint8_t prefix[4];
    const std::int32_t got = file.Read(handle, prefix, 4);
    if (got <= 0) return false;
    if (got < 4) engine.RaiseError(KESTRA_UNCOMPRESS);
    const std::uint32_t length = platform::LoadU32LE(prefix);
    if (length == 0) return false;
    if (length > kMaxCompressedChunkSize) engine.RaiseError(KESTRA_UNCOMPRESS);
    packed.resize(length);
    if (!ReadExactly(file, handle, packed.data(), static_cast<std::int32_t>(length))) {
        engine.RaiseError(KESTRA_UNCOMPRESS);
    }
    output = engine.DecompressData(packed.data(), packed.size(), maxOutput);
    return true;
}

// Closes a handle through the registry when the scope ends (also by an exception); with
// deleteAfter the file is deleted after closing (a copy that did not finish).
class TScopedEngineFile {
  public:
    TScopedEngineFile(TDataEngine& engine, TBaseFile* file, bool inMemory, THandleId handle,
                      std::string name, bool deleteAfter)
        : engine_(engine),
          file_(file),
          inMemory_(inMemory),
          handle_(handle),
          name_(std::move(name)),
          deleteAfter_(deleteAfter) {}
    ~TScopedEngineFile() { Close(); }
    TScopedEngineFile(const TScopedEngineFile&) = delete;
    TScopedEngineFile& operator=(const TScopedEngineFile&) = delete;

    void Keep() { deleteAfter_ = false; }
    std::int32_t Close() {
        if (file_ == nullptr) return 0;
        const std::int32_t rc = CloseEngineFile(engine_, file_, inMemory_, handle_);
        file_ = nullptr;
        if (deleteAfter_) DeleteEngineFile(engine_, name_, inMemory_);
        return rc;
    }

  private:
    TDataEngine& engine_;
    TBaseFile* file_;
    bool inMemory_;
    THandleId handle_;
    std::string name_;
    bool deleteAfter_;
};

// Reads the body of one copy whose header has been read (compressed chunks, or plain bytes) and
// hands each piece to the sink. With a limit (0 or more) it stops once that many bytes are
// produced and a source that ends first gives -KESTRA_READERR; without one (-1) it reads to the
// end of the chunks or of the file. Progress counts produced bytes, or with bySource the source
// bytes read since the body began. 0, or a negative code.
template <typename Sink>
std::int32_t ReadCopyBody(TDataEngine& engine, TBaseFile& source, THandleId sourceHandle,
                          bool compressed, std::int64_t limit, TProgressReporter* reporter,
                          bool bySource, Sink&& sink) {
    const bool bounded = limit >= 0;
    const std::int64_t bodyStart = source.Seek(sourceHandle, kSeekFromCurrent, 0);
    std::int64_t produced = 0;
    auto advance = [&](std::int32_t count) {
        produced += count;
        if (reporter == nullptr) return;
        reporter->Advance(bySource ? source.Seek(sourceHandle, kSeekFromCurrent, 0) - bodyStart
                                   : produced);
    };
    if (reporter != nullptr) reporter->Start();
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> packed;
    for (;;) {
        if (bounded && produced >= limit) break;
        const std::int32_t want = static_cast<std::int32_t>(
            bounded ? std::min<std::int64_t>(kFileChunkSize, limit - produced) : kFileChunkSize);
        std::int32_t got = 0;
        if (compressed) {
            if (!ReadCompressedChunk(engine, source, sourceHandle, packed,
                                     static_cast<std::size_t>(want), buffer)) {
                break;
            }
            got = static_cast<std::int32_t>(buffer.size());
        } else {
            buffer.resize(kFileChunkSize);
            got = ReadSome(engine, source, sourceHandle, buffer.data(), want);
            if (got < 0) return got;
        }
        if (got > 0) {
            const std::int32_t rc = sink(buffer.data(), got);
            if (rc < 0) return rc;
            advance(got);
        }
        if (!compressed && got < want) break;
    }
    if (bounded && produced < limit) return -KESTRA_READERR;
    if (reporter != nullptr) reporter->Finish();
    return 0;
}

}  // namespace

std::int32_t CopyToNamedFile(TDataEngine& engine, TBaseFile& source, THandleId sourceHandle,
                             int step, const TCopyProgress& progress, int level,
                             std::string_view destinationName, bool inMemory) {
    if (level < 0 || level > kMaxCompressionLevel) engine.RaiseError(KESTRA_COMPRESS);
    TBaseFile* destination = nullptr;
    const THandleId handle =
        CreateEngineFile(engine, destinationName, {.InMemory = inMemory}, &destination);
    if (handle < 0) return handle;
    TScopedEngineFile scoped(engine, destination, inMemory, handle, std::string(destinationName),
                             true);
    const std::int32_t rc =
        CopyInto(engine, source, sourceHandle, step, progress, level, *destination, handle);
    if (rc < 0) return rc;
    scoped.Keep();
    return scoped.Close();
}

std::int32_t CopyFromNamedFile(TDataEngine& engine, TBaseFile& destination,
                               THandleId destinationHandle, int step, const TCopyProgress& progress,
                               std::string_view sourceName, bool inMemory) {
    bool readOnly = true;
    bool readOnlyAttribute = false;
    TBaseFile* source = nullptr;
    const THandleId handle =
        OpenEngineFile(engine, sourceName, {.InMemory = inMemory, .Exclusive = true}, readOnly,
                       readOnlyAttribute, &source);
    if (handle < 0) return handle;
    TScopedEngineFile scoped(engine, source, inMemory, handle, std::string(sourceName), false);
    const std::int64_t size = source->Seek(handle, kSeekFromEnd, 0);
    source->Seek(handle, kSeekFromBeginning, 0);
    const bool compressed = ReadCompressionHeader(*source, handle);
    // Progress runs over the source's bytes after the marker and level.
    const std::int64_t total =
        compressed ? std::max<std::int64_t>(size - kCompressedCopyHeaderSize, 0) : size;
    TProgressReporter reporter(progress, step, source->Name().view(), total);
    const std::int32_t rc =
        ReadCopyBody(engine, *source, handle, compressed, -1, &reporter, true,
                     [&](const std::uint8_t* data, std::int32_t count) {
                         return WriteAll(engine, destination, destinationHandle, data, count);
                     });
    if (rc < 0) return rc;
    return scoped.Close();
}

std::int32_t CopyEngineFile(TDataEngine& engine, TBaseFile& source, THandleId sourceHandle,
                            int step, const TCopyProgress& progress, int level,
                            TBaseFile& destination, THandleId destinationHandle) {
    return CopyInto(engine, source, sourceHandle, step, progress, level, destination,
                    destinationHandle);
}

std::int32_t CopyFromOpenFile(TDataEngine& engine, TBaseFile& destination,
                              THandleId destinationHandle, int step, const TCopyProgress& progress,
                              std::int64_t storedLength, TBaseFile& source,
                              THandleId sourceHandle) {
    if (destination.Seek(destinationHandle, kSeekFromBeginning, 0) != 0) {
        if (errno == 0) errno = EBADF;
        return -engine.TakeOSError();
    }
    TProgressReporter reporter(progress, step, source.Name().view(), storedLength);
    const bool compressed = ReadCompressionHeader(source, sourceHandle);
    return ReadCopyBody(engine, source, sourceHandle, compressed,
                        std::max<std::int64_t>(storedLength, 0), &reporter, false,
                        [&](const std::uint8_t* data, std::int32_t count) {
                            return WriteAll(engine, destination, destinationHandle, data, count);
                        });
}

std::int32_t SkipStoredCopy(TDataEngine& engine, TBaseFile& file, THandleId handle,
                            std::int64_t storedLength) {
    const bool compressed = ReadCompressionHeader(file, handle);
    return ReadCopyBody(engine, file, handle, compressed, std::max<std::int64_t>(storedLength, 0),
                        nullptr, false, [](const std::uint8_t*, std::int32_t) { return 0; });
}

// ---- Test hooks ----

std::uint64_t FileWriteCount() {
    return g_writeCount.load(std::memory_order_relaxed);
}

void ResetFileWriteCount() {
    g_writeCount.store(0, std::memory_order_relaxed);
}

std::uint64_t FileMappedReadCount() {
    return g_mappedReadCount.load(std::memory_order_relaxed);
}

void ResetFileMappedReadCount() {
    g_mappedReadCount.store(0, std::memory_order_relaxed);
}

std::uint64_t FileMappedWriteCount() {
    return g_mappedWriteCount.load(std::memory_order_relaxed);
}

void ResetFileMappedWriteCount() {
    g_mappedWriteCount.store(0, std::memory_order_relaxed);
}

void SetFailingMap(std::uint64_t nth) {
    g_failingMapCountdown.store(nth, std::memory_order_relaxed);
}

std::uint64_t FileMoveCount() {
    return g_moveCount.load(std::memory_order_relaxed);
}

void ResetFileMoveCount() {
    g_moveCount.store(0, std::memory_order_relaxed);
}

void SetFailingMove(std::uint64_t nth) {
    g_failingMoveCountdown.store(nth, std::memory_order_relaxed);
}

void SetFailingWrite(std::uint64_t nth, int errorNumber, std::string_view nameContains) {
    std::lock_guard guard(g_failingWriteMutex);
    g_failingWriteCountdown = nth;
    g_failingWriteErrno = errorNumber;
    g_failingWriteName.assign(nameContains);
    NoteWriteHooksArmed();
}

void SetFailingFlush(std::uint64_t nth, int errorNumber, std::string_view nameContains) {
    std::lock_guard guard(g_failingWriteMutex);
    g_failingFlushCountdown = nth;
    g_failingFlushErrno = errorNumber;
    g_failingFlushName.assign(nameContains);
    NoteWriteHooksArmed();
}

void SetFailingRead(std::uint64_t nth, int errorNumber, std::string_view nameContains) {
    std::lock_guard guard(g_failingWriteMutex);
    g_failingReadCountdown = nth;
    g_failingReadErrno = errorNumber;
    g_failingReadName.assign(nameContains);
    NoteWriteHooksArmed();
}

std::uint64_t FailingReadCountdown() {
    std::lock_guard guard(g_failingWriteMutex);
    return g_failingReadCountdown;
}

void SetWriteObserver(TWriteObserver observer) {
    std::lock_guard guard(g_failingWriteMutex);
    g_writeObserver = std::move(observer);
    NoteWriteHooksArmed();
}

}  // namespace engine::storage
