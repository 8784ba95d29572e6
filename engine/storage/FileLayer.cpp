// The engine's file layer (see FileLayer.h): the shared file objects (TBaseFile and the
// operating-system files of TPhysicalFile) and the test hooks on their writes, flushes, reads and
// mappings. The in-memory files are in MemoryFile.cpp, the registry operations in
// FileRegistryOperations.cpp, the plain and compressed copies in FileCopies.cpp.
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

#include "engine/storage/DiskSteps.h"
#include "engine/storage/EngineErrors.h"

namespace engine::storage {

namespace {

// ---- Test hook: counting and failing writes ----

std::atomic<std::uint64_t> g_writeCount{0};
std::mutex g_failingWriteMutex;
// A failing-call hook: the nth call from now (to a file whose name holds Name, when it is not
// empty) fails with Errno; 0: not set.
struct TFailingCall {
    std::uint64_t Countdown = 0;
    int Errno = EIO;
    std::string Name;

    void Arm(std::uint64_t nth, int errorNumber, std::string_view nameContains) {
        Countdown = nth;
        Errno = errorNumber;
        Name.assign(nameContains);
    }
    // Counts this call down: true, errno set, when it is the one that fails.
    bool Hits(std::string_view fileName) {
        if (Countdown == 0) return false;
        if (!Name.empty() && fileName.find(Name) == std::string_view::npos) return false;
        if (--Countdown != 0) return false;
        errno = Errno;
        return true;
    }
};
TFailingCall g_failingWrite;
TFailingCall g_failingFlush;
TFailingCall g_failingRead;
TWriteObserver g_writeObserver;
// Whether a write (flush, read) hook is set: checked before the section is taken, so that a
// write with no hook set costs a load. Changed only under the section, with the hooks it
// stands for.
std::atomic<bool> g_writeHookArmed{false};
std::atomic<bool> g_flushHookArmed{false};
std::atomic<bool> g_readHookArmed{false};

void NoteWriteHooksArmed() {
    g_writeHookArmed.store(g_writeObserver != nullptr || g_failingWrite.Countdown != 0,
                           std::memory_order_relaxed);
    g_flushHookArmed.store(g_failingFlush.Countdown != 0, std::memory_order_relaxed);
    g_readHookArmed.store(g_failingRead.Countdown != 0, std::memory_order_relaxed);
}

}  // namespace

bool WriteFailsNow(std::string_view fileName) {
    g_writeCount.fetch_add(1, std::memory_order_relaxed);
    if (!g_writeHookArmed.load(std::memory_order_relaxed)) return false;
    std::lock_guard guard(g_failingWriteMutex);
    if (g_writeObserver) g_writeObserver(fileName);
    if (!g_failingWrite.Hits(fileName)) return false;
    NoteWriteHooksArmed();
    return true;
}

bool FlushFailsNow(std::string_view fileName) {
    if (!g_flushHookArmed.load(std::memory_order_relaxed)) return false;
    std::lock_guard guard(g_failingWriteMutex);
    if (!g_failingFlush.Hits(fileName)) return false;
    NoteWriteHooksArmed();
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
    if (!g_failingRead.Hits(fileName)) return false;
    NoteWriteHooksArmed();
    return true;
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

}  // namespace

std::int32_t OSFailure(TDataEngine* engine) {
    return engine != nullptr ? -engine->TakeOSError() : -ErrnoToEngineError(errno);
}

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

std::int32_t TBaseFile::PublishFile(std::string_view newName,
                                    const std::function<bool()>& /*leftover*/) {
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

std::int32_t TPhysicalFile::PublishFile(std::string_view newName,
                                        const std::function<bool()>& leftover) {
    TFileAccess access(*this);
    identityCurrent_ = false;
    if (!PublishHeldDiskFile(Name().view(), newName, leftover)) return OSFailure(Engine());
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

void SetFailingWrite(std::uint64_t nth, int errorNumber, std::string_view nameContains) {
    std::lock_guard guard(g_failingWriteMutex);
    g_failingWrite.Arm(nth, errorNumber, nameContains);
    NoteWriteHooksArmed();
}

void SetFailingFlush(std::uint64_t nth, int errorNumber, std::string_view nameContains) {
    std::lock_guard guard(g_failingWriteMutex);
    g_failingFlush.Arm(nth, errorNumber, nameContains);
    NoteWriteHooksArmed();
}

void SetFailingRead(std::uint64_t nth, int errorNumber, std::string_view nameContains) {
    std::lock_guard guard(g_failingWriteMutex);
    g_failingRead.Arm(nth, errorNumber, nameContains);
    NoteWriteHooksArmed();
}

std::uint64_t FailingReadCountdown() {
    std::lock_guard guard(g_failingWriteMutex);
    return g_failingRead.Countdown;
}

void SetWriteObserver(TWriteObserver observer) {
    std::lock_guard guard(g_failingWriteMutex);
    g_writeObserver = std::move(observer);
    NoteWriteHooksArmed();
}

}  // namespace engine::storage
