// The lock file of a database folder and its byte-range locks (see LockFile.h).
//
// The lock file is opened through the file layer and stays open for the life of the lock
// manager; reads and writes use the manager's one handle inside the file object's section.
// A new lock file is assembled under a temporary name of its own and renamed into place with a
// rename that never replaces: the first process to finish wins and every other one opens the
// winner's file as an existing lock file.
#include "engine/storage/LockFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/storage/Locales.h"
#include "engine/storage/Support.h"
#include "platform/core/Assert.h"
#include "platform/core/LittleEndian.h"

namespace engine::storage {

namespace {

// The counter after n: NextSequenceValue, but never 0, which a counter read from another writer
// (0xFFFFFFFF) would otherwise reach.
std::int32_t NextLockFileCounter(std::int32_t n) noexcept {
    // NextSequenceValue gives the step; mapping a 0 result to 1 keeps every counter this process
    // writes non-zero.
    const std::int32_t next = NextSequenceValue(n);
    return next == 0 ? 1 : next;
}

// A wait of 0 makes the next attempt follow at once, with no call into the scheduler.
void SleepMilliseconds(std::uint32_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Reads count bytes at offset through the handle; false unless all of them arrived.
bool ReadAt(TBaseFile& file, THandleId handle, std::int64_t offset, void* buffer,
            std::int32_t count) {
    // Seek reports the position it reached, so any other value means the seek failed; a short read
    // also counts as failure.
    if (file.Seek(handle, kSeekFromBeginning, offset) != offset) return false;
    return file.Read(handle, buffer, count) == count;
}

bool WriteAt(TBaseFile& file, THandleId handle, std::int64_t offset, const void* buffer,
             std::int32_t count) {
    // As ReadAt: the write succeeds only when the seek lands on offset and every byte is written.
    if (file.Seek(handle, kSeekFromBeginning, offset) != offset) return false;
    return file.Write(handle, buffer, count) == count;
}

}  // namespace

// ---- The lock map ----

std::int64_t LockFileRegionStart(const TLockMap& map) noexcept {
    // The lock map places its ranges downwards from LockTop: with LockTop 1000 and
    // LockFileRegionSize 10, the lock file's region is bytes 990 to 999.
    return map.LockTop - map.LockFileRegionSize;
}

std::int64_t TableTransByte(const TLockMap& map, std::int32_t slot) noexcept {
    // One byte per slot just below TransactionBase: slot 1 is TransactionBase - 1, slot 2 is
    // TransactionBase - 2.
    return map.TransactionBase - slot;
}

std::int64_t DirectoryTransStart(const TLockMap& map) noexcept {
    // The range from here up to TransactionBase - 1 holds the bytes of slots 1 to
    // TransactionByteCount, so locking it covers each of those slots' transaction bytes at once.
    return map.TransactionBase - map.TransactionByteCount;
}

std::int64_t TableRegionStart(const TLockMap& map, std::int32_t slot) noexcept {
    // Slot n's region runs from TableBase - n * TableWriteRegionSize for TableWriteRegionSize
    // bytes, so slot 1 ends just below TableBase and higher slots lie further down.
    return map.TableBase - static_cast<std::int64_t>(slot) * map.TableWriteRegionSize;
}

std::int64_t DirectoryWriteStart(const TLockMap& map) noexcept {
    // The database-wide write range ends just below TableBase, where slot 1's region ends, and
    // reaches DirectoryWriteRegionSize bytes down.
    return map.TableBase - map.DirectoryWriteRegionSize;
}

std::int64_t RecordLockByte(const TLockMap& map, std::int64_t record) noexcept {
    // Record n's byte is LockTop - n, counting down from the top of the map.
    return map.LockTop - record;
}

std::int64_t WholeTableLockStart(const TLockMap& map) noexcept {
    return map.SemaphoreBase;
}

std::int64_t WholeTableLockLength(const TLockMap& map) noexcept {
    // The whole-table range covers everything from SemaphoreBase up to, but not including,
    // LockTop.
    return map.LockTop - map.SemaphoreBase;
}

std::int64_t SemaphoreLockByte(const TLockMap& map, std::int32_t semaphore) noexcept {
    // Semaphore bytes lie below SemaphoreBase, so they fall outside the whole-table range.
    return map.SemaphoreBase - semaphore;
}

// The first attempt is made at once; with retries 2 there are three attempts and two waits between
// them, and kRetryForever never gives up.
bool LockRangeWithRetries(TBaseFile& file, std::int64_t start, std::int64_t length,
                          std::uint16_t retries, std::uint16_t waitMs) {
    for (std::uint32_t attempt = 0;; ++attempt) {
        if (file.LockRange(start, length)) return true;
        if (retries != kRetryForever && attempt >= retries) return false;
        SleepMilliseconds(waitMs);
    }
}

// ---- TDataTableLocks ----

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& owner, std::int32_t slot,
                                 std::string_view tableName)
    : owner_(owner), slot_(slot), tableName_(tableName) {}

void TDataTableLocks::Raise(TEngineErrorCode code) const {
    // The error carries the database and this slot's table name.
    owner_.Engine().RaiseError(code,
                               {.Database = owner_.DatabaseName(), .Table = tableName_.view()});
}

// Gives false without locking when this slot already holds any of its three locks. Each reader
// takes one random byte inside the table's region, so readers do not exclude one another, while a
// writer locking the whole region waits for all of them; readByte_ keeps the byte for ReadUnlock.
bool TDataTableLocks::ReadLock(bool briefly) {
    if (readLocked_ || writeLocked_ || transLocked_) return false;
    const TDataEngine& engine = owner_.Engine();
    // A brief read lock never retries more often than kBriefReadLockRetryCount, and never more
    // often than the engine's setting.
    const std::uint16_t retries =
        briefly ? std::min<std::uint16_t>(kBriefReadLockRetryCount, engine.TableReadLockRetryCount)
                : engine.TableReadLockRetryCount;
    if (!owner_.LockRandomByte(readByte_, retries, engine.TableReadLockWaitTime,
                               TableRegionStart(owner_.LockMap(), slot_))) {
        Raise(KESTRA_READLOCK);
    }
    readLocked_ = true;
    GuardTaken();
    VELANTRISK_CHECK_INVARIANTS(owner_);
    return true;
}

void TDataTableLocks::GuardTaken() noexcept {
    // The guard hears of a lock only while locking is on.
    if (!owner_.LockingOff()) cutGuard_.Taken();
}

void TDataTableLocks::GuardReleasing() noexcept {
    // The guard is released only when the slot holds none of its three locks, so it must be called
    // after the flag being dropped is cleared.
    if (!readLocked_ && !writeLocked_ && !transLocked_) cutGuard_.Releasing();
}

// The flag is stored before the guard is told, so that a release sees the new state in
// GuardReleasing.
void TDataTableLocks::NoteHeld(bool& held, bool value) noexcept {
    held = value;
    if (value) {
        GuardTaken();
    } else {
        GuardReleasing();
    }
}

void TDataTableLocks::SetWriteLocked(bool value) noexcept {
    NoteHeld(writeLocked_, value);
}

void TDataTableLocks::SetTransLocked(bool value) noexcept {
    NoteHeld(transLocked_, value);
}

// The flag and guard are cleared before the byte is unlocked, so a failed unlock still leaves the
// slot marked as not read-locked.
void TDataTableLocks::ReadUnlock() {
    if (!readLocked_) return;
    readLocked_ = false;
    GuardReleasing();
    if (!owner_.UnlockRandomByte(readByte_, TableRegionStart(owner_.LockMap(), slot_))) {
        Raise(KESTRA_READUNLOCK);
    }
    VELANTRISK_CHECK_INVARIANTS(owner_);
}

// Gives true only when this call took the transaction byte itself, so the caller knows to pass
// withTransByte to WriteUnlock. The byte is taken before the region, in the same order as
// TransLock. If the region then fails, only a byte taken here is given back.
bool TDataTableLocks::WriteLock(bool withTransByte) {
    if (writeLocked_) return false;
    const TDataEngine& engine = owner_.Engine();
    const TLockMap& map = owner_.LockMap();
    bool tookTransByte = false;
    if (withTransByte && !transLocked_) {
        if (!owner_.LockRegion(engine.TableWriteLockRetryCount, engine.TableWriteLockWaitTime, 1,
                               TableTransByte(map, slot_))) {
            Raise(KESTRA_WRITELOCK);
        }
        transLocked_ = true;
        tookTransByte = true;
    }
    if (!owner_.LockRegion(engine.TableWriteLockRetryCount, engine.TableWriteLockWaitTime,
                           map.TableWriteRegionSize, TableRegionStart(map, slot_))) {
        if (tookTransByte) {
            owner_.UnlockRegion(1, TableTransByte(map, slot_));
            transLocked_ = false;
        }
        Raise(KESTRA_WRITELOCK);
    }
    writeLocked_ = true;
    GuardTaken();
    VELANTRISK_CHECK_INVARIANTS(owner_);
    return tookTransByte;
}

// Releasing a lock that is not held calls no unlock and raises nothing.
void TDataTableLocks::WriteUnlock(bool withTransByte) {
    const TLockMap& map = owner_.LockMap();
    bool released = true;
    const bool releasingWrite = writeLocked_;
    const bool releasingTransByte = withTransByte && transLocked_;
    writeLocked_ = false;
    if (releasingTransByte) transLocked_ = false;
    // The guard goes before the locks do, unless a lock still held keeps it.
    if (releasingWrite || releasingTransByte) GuardReleasing();
    if (releasingWrite) {
        released = owner_.UnlockRegion(map.TableWriteRegionSize, TableRegionStart(map, slot_));
    }
    if (releasingTransByte) {
        // Both unlocks are tried even when the first fails; one failure is enough to raise.
        released = owner_.UnlockRegion(1, TableTransByte(map, slot_)) && released;
    }
    if (!released) Raise(KESTRA_WRITEUNLOCK);
    VELANTRISK_CHECK_INVARIANTS(owner_);
}

// Gives false, without waiting, when the byte is already held.
bool TDataTableLocks::TransLock() {
    if (transLocked_) return false;
    // A table's transaction byte comes before its region. A read lock still held here (a page
    // read before the transaction began takes one on a miss and keeps it) holds off the writer
    // that holds the byte and waits for the region to commit, while this one waits for the byte:
    // it is given up first. From the byte on no other writer reaches the table, so the
    // transaction reads without it; the caller looks for what was written in between.
    ReadUnlock();
    const TDataEngine& engine = owner_.Engine();
    if (!owner_.LockRegion(engine.TableTransLockRetryCount, engine.TableTransLockWaitTime, 1,
                           TableTransByte(owner_.LockMap(), slot_))) {
        owner_.Raise(KESTRA_TRANSLOCK);
    }
    transLocked_ = true;
    GuardTaken();
    VELANTRISK_CHECK_INVARIANTS(owner_);
    return true;
}

void TDataTableLocks::TransUnlock() {
    // Does nothing when the byte is not held; otherwise the flag and guard are cleared before the
    // unlock, as in ReadUnlock.
    if (!transLocked_) return;
    transLocked_ = false;
    GuardReleasing();
    if (!owner_.UnlockRegion(1, TableTransByte(owner_.LockMap(), slot_))) {
        owner_.Raise(KESTRA_TRANSUNLOCK);
    }
    VELANTRISK_CHECK_INVARIANTS(owner_);
}

// ---- TDataDirectoryLocks ----

TDataDirectoryLocks::TDataDirectoryLocks(TDataDirectory* directory, TDataEngine& engine,
                                         std::string_view path, std::string_view databaseName,
                                         bool inMemory)
    : directory_(directory),
      engine_(engine),
      path_(path),
      databaseName_(databaseName),
      lockFileName_(std::string(path) + engine.LockFileName().str()),
      inMemory_(inMemory) {}

// The lock file is closed first because ReleaseHeldLocks walks slots_ to find the ranges still
// held.
TDataDirectoryLocks::~TDataDirectoryLocks() {
    CloseLockFile();
    slots_.clear();
}

// A slot flag set only by a database-wide lock has no range of its own, so for such slots only the
// database-wide range is unlocked. Every flag ends cleared, whether or not its unlock succeeded.
void TDataDirectoryLocks::ReleaseHeldLocks() noexcept {
    if (lockingOff_ || file_ == nullptr) return;
    const TLockMap& map = LockMap();
    for (const auto& slot : slots_) {
        slot->cutGuard_.Releasing();
        if (slot->readLocked_)
            UnlockRandomByte(slot->readByte_, TableRegionStart(map, slot->slot_));
        if (slot->writeLocked_ && !directoryWriteLocked_) {
            UnlockRegion(map.TableWriteRegionSize, TableRegionStart(map, slot->slot_));
        }
        if (slot->transLocked_ && !directoryTransLocked_) {
            UnlockRegion(1, TableTransByte(map, slot->slot_));
        }
        slot->readLocked_ = false;
        slot->writeLocked_ = false;
        slot->transLocked_ = false;
    }
    if (directoryWriteLocked_) UnlockRegion(map.DirectoryWriteRegionSize, DirectoryWriteStart(map));
    if (directoryTransLocked_) UnlockRegion(map.TransactionByteCount, DirectoryTransStart(map));
    directoryWriteLocked_ = false;
    directoryTransLocked_ = false;
}

void TDataDirectoryLocks::CloseLockFile() {
    if (file_ != nullptr) {
        // The file object may stay open for another user of this process, so the ranges this
        // manager still holds are given back first.
        ReleaseHeldLocks();
        CloseEngineFile(engine_, file_, inMemory_, handle_);
        // The handle is reset with the pointer, so the lock routines see no open file.
        file_ = nullptr;
        handle_ = 0;
    }
}

void TDataDirectoryLocks::Raise(TEngineErrorCode code) const {
    engine_.RaiseError(code, {.Database = databaseName_});
}

void TDataDirectoryLocks::RaiseLockFileDamaged() const {
    Raise(KESTRA_LOCKREADLOCK);
}

void TDataDirectoryLocks::CheckInvariants() const {
    VELANTRISK_ASSERT(slots_.size() <= static_cast<std::size_t>(kMaxLockSlots),
                      "more lock slots than a lock file holds");
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const TDataTableLocks& slot = *slots_[i];
        // Slots are numbered from 1 in vector order, so slot i + 1 sits at index i.
        VELANTRISK_ASSERT(slot.slot_ == static_cast<std::int32_t>(i) + 1 && &slot.owner_ == this,
                          "a lock slot is out of its place");
        VELANTRISK_ASSERT(!directoryWriteLocked_ || slot.writeLocked_,
                          "the database write lock does not cover a slot");
        VELANTRISK_ASSERT(!directoryTransLocked_ || slot.transLocked_,
                          "the database transaction lock does not cover a slot");
        // With locking off, LockRandomByte succeeds without choosing a byte, so the byte is
        // checked only while locking is on.
        VELANTRISK_ASSERT(lockingOff_ || !slot.readLocked_ ||
                              (slot.readByte_ >= 1 && slot.readByte_ <= kMaxRandomLockByte),
                          "a held read lock has no byte");
    }
}

TDataTableLocks& TDataDirectoryLocks::AddSlot(std::string_view tableName) {
    // The new slot's number is its position plus 1; callers check CheckFull first.
    const auto slot = static_cast<std::int32_t>(slots_.size() + 1);
    slots_.push_back(std::make_unique<TDataTableLocks>(*this, slot, tableName));
    TDataTableLocks& added = *slots_.back();
    // A slot that appears while a database-wide lock is held is covered by it like the others.
    added.SetTransLocked(directoryTransLocked_);
    added.SetWriteLocked(directoryWriteLocked_);
    return added;
}

// Image layout: a little-endian 32-bit counter, then a 32-bit length that counts its own 4 bytes
// plus the entries, then one length byte and the name bytes for each slot in slot order. With
// names "A" and "BC" the length is 4 + 2 + 3 = 9.
std::vector<std::uint8_t> TDataDirectoryLocks::LockFileImage(std::int32_t counter) const {
    std::size_t length = 4;
    for (const auto& slot : slots_) length += 1 + slot->TableName().size();
    std::vector<std::uint8_t> image(4 + length);
    platform::StoreU32LE(image.data(), static_cast<std::uint32_t>(counter));
    platform::StoreU32LE(image.data() + 4, static_cast<std::uint32_t>(length));
    std::size_t at = kLockFileHeaderSize;
    for (const auto& slot : slots_) {
        const platform::ShortString& name = slot->TableName();
        image[at++] = static_cast<std::uint8_t>(name.size());
        std::memcpy(image.data() + at, name.data(), name.size());
        at += name.size();
    }
    return image;
}

std::string TDataDirectoryLocks::TemporaryLockFileName() const {
    // No longer than the lock file's own name, so that a folder that holds the lock file holds
    // its temporary name too: the folder, "~" and random hexadecimal digits up to the length of
    // the lock file's name. A name that exists already is never used (creating it would cut
    // another file).
    const std::size_t slash = lockFileName_.find_last_of('/');
    const std::size_t folderLength = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t nameLength = lockFileName_.size() - folderLength;
    // A name is tried up to kTemporaryNameAttempts times; an empty result means every try was
    // taken.
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string name = lockFileName_.substr(0, folderLength);
        if (nameLength > 1) name += '~';
        // Each GUID adds only its upper-case hexadecimal digits, and the loop repeats until the
        // name reaches the lock file name's length. For "db/LOCK.LCK" that is "db/" followed by
        // "~" and 7 digits.
        while (name.size() < lockFileName_.size()) {
            for (const char c : NewGuidString()) {
                const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                if (hex && name.size() < lockFileName_.size()) name += c;
            }
        }
        if (!engine_.FileExists(name, false)) return name;
    }
    return {};
}

bool TDataDirectoryLocks::CreateLockFile() {
    // Starts from no slots and no known counter. A table data file that cannot be registered (for
    // example, when the database is full) makes the create fail with no slots left.
    slots_.clear();
    counterSeen_ = 0;
    counterKnown_ = false;
    try {
        RegisterExistingTables();
    } catch (const EKESTRAEngineError&) {
        slots_.clear();
        return false;
    }
    // The first counter written is NextSequenceValue(0); counterSeen_ is set to the same value on
    // success, so a following ReadLockFile sees its own file and skips parsing.
    const std::vector<std::uint8_t> image = LockFileImage(NextSequenceValue(0));
    const auto size = static_cast<std::int32_t>(image.size());

    if (inMemory_) {
        // One process: the registry refuses a second create while the name is open.
        TBaseFile* file = nullptr;
        const THandleId id =
            CreateEngineFile(engine_, lockFileName_, {.InMemory = true, .Hidden = true}, &file);
        // A failed create is still success when the name exists: another user of this process made
        // it first.
        if (id < 0) {
            slots_.clear();
            return engine_.FileExists(lockFileName_, true);
        }
        const bool written = WriteAt(*file, id, 0, image.data(), size);
        CloseEngineFile(engine_, file, true, id);
        // A file that could not be written in full is deleted, so no partial lock file stays under
        // the real name.
        if (!written) {
            DeleteEngineFile(engine_, lockFileName_, true);
            slots_.clear();
            return false;
        }
        counterSeen_ = NextSequenceValue(0);
        counterKnown_ = true;
        return true;
    }

    // On disk: the whole file under a random name of its own in the same folder (created with
    // the same permissions as every engine file), then renamed into place without replacing.
    const std::string temporary = TemporaryLockFileName();
    TBaseFile* file = nullptr;
    // An empty temporary name becomes a negative id, so nothing is created and the attempt counts
    // as failed.
    const THandleId id = temporary.empty()
                             ? -KESTRA_OSEACCES
                             : CreateEngineFile(engine_, temporary, {.Hidden = true}, &file);
    bool made = id > 0;
    if (made) {
        // The flush comes before the rename, so the file is complete once it is visible under the
        // lock file's name.
        made = WriteAt(*file, id, 0, image.data(), size) && file->Flush();
        CloseEngineFile(engine_, file, false, id);
    }
    // The rename reports success as 0; it does not replace an existing lock file.
    if (made) made = RenameEngineFile(engine_, temporary, false, lockFileName_) == 0;
    if (!made) {
        if (id > 0) DeleteEngineFile(engine_, temporary, false);
        slots_.clear();
        // Another process may have put its lock file in place first: that one is used.
        return engine_.FileExists(lockFileName_, false);
    }
    counterSeen_ = NextSequenceValue(0);
    counterKnown_ = true;
    return true;
}

void TDataDirectoryLocks::OpenDirectoryLockFile() {
    // Any earlier file and its locks are given up before opening again.
    CloseLockFile();
    lockingOff_ = false;
    // A failed create only marks locking off for now; the existence check that follows still lets
    // a lock file from another process be opened.
    if (!engine_.FileExists(lockFileName_, inMemory_) && !CreateLockFile()) lockingOff_ = true;
    if (!engine_.FileExists(lockFileName_, inMemory_)) {
        lockingOff_ = true;
        return;
    }
    // Opening is tried up to kLockFileOpenAttempts times, waiting kLockFileOpenRetryWait between
    // tries; if every try fails, the database runs without locks.
    for (int attempt = 0; attempt < kLockFileOpenAttempts; ++attempt) {
        if (attempt > 0) SleepMilliseconds(kLockFileOpenRetryWait);
        bool readOnly = false;
        bool readOnlyAttribute = false;
        TBaseFile* file = nullptr;
        const THandleId id =
            OpenEngineFile(engine_, lockFileName_, {.InMemory = inMemory_, .Hidden = true},
                           readOnly, readOnlyAttribute, &file);
        if (id <= 0) continue;
        file_ = file;
        handle_ = id;
        // A lock file this process cannot write leaves the database without locks; one that
        // opened for writing clears an earlier failure (another process created it first).
        lockingOff_ = readOnly || readOnlyAttribute;
        // Slots already present come from CreateLockFile in this call, so the file is read only
        // when this process did not build it.
        if (lockingOff_ || !slots_.empty()) return;
        // The file is read under the lock file's read lock, which is given back also when the read
        // raises.
        LockFileReadLock();
        try {
            ReadLockFile();
        } catch (...) {
            LockFileReadUnlock();
            throw;
        }
        LockFileReadUnlock();
        VELANTRISK_CHECK_INVARIANTS(*this);
        return;
    }
    lockingOff_ = true;
}

// Under the lock file's write lock the file is read again, so slots include those registered by
// other processes. An existing slot is returned; otherwise a slot is appended and the file is
// rewritten. A failed write removes the appended slot again.
TDataTableLocks& TDataDirectoryLocks::RegisterTableInLockFile(std::string_view tableName) {
    LockFileWriteLock();
    try {
        ReadLockFile();
        const int index = FindTableSlot(tableName);
        if (index >= 0) {
            LockFileWriteUnlock();
            VELANTRISK_CHECK_INVARIANTS(*this);
            return *slots_[static_cast<std::size_t>(index)];
        }
        CheckFull();
        TDataTableLocks& added = AddSlot(tableName);
        try {
            WriteLockFile();
        } catch (...) {
            slots_.pop_back();
            throw;
        }
        LockFileWriteUnlock();
        VELANTRISK_CHECK_INVARIANTS(*this);
        return added;
    } catch (...) {
        // Any exception after the write lock was taken gives the region back before passing on.
        if (!lockingOff_)
            UnlockRegion(LockMap().LockFileRegionSize, LockFileRegionStart(LockMap()));
        throw;
    }
}

void TDataDirectoryLocks::ReadLockFile() {
    if (lockingOff_ || file_ == nullptr) return;
    // The whole read happens inside the file object's section.
    TFileAccess access(*file_);
    const std::int64_t fileSize = file_->GetSize();
    if (fileSize < 0) RaiseLockFileDamaged();
    // An empty file with no counter known yet has nothing to read, so the slots stay as they are.
    if (fileSize == 0 && !counterKnown_) return;  // nothing written yet
    std::uint8_t header[kLockFileHeaderSize];
    if (fileSize < kLockFileHeaderSize ||
        !ReadAt(*file_, handle_, 0, header, static_cast<std::int32_t>(kLockFileHeaderSize))) {
        RaiseLockFileDamaged();
    }
    const auto counter = static_cast<std::int32_t>(platform::LoadU32LE(header));
    // Any counter value, 0 included, is compared only once the file has been read.
    if (counterKnown_ && counter == counterSeen_) return;
    const std::int64_t length = platform::LoadU32LE(header + 4);
    const std::int64_t entryBytes = length - 4;
    // The entries must fit in the file after the header and stay within kMaxLockFileEntryBytes;
    // otherwise the file is treated as damaged.
    if (length < 4 || entryBytes > fileSize - kLockFileHeaderSize ||
        entryBytes > kMaxLockFileEntryBytes) {
        RaiseLockFileDamaged();
    }
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(entryBytes));
    if (entryBytes > 0 && !ReadAt(*file_, handle_, kLockFileHeaderSize, entries.data(),
                                  static_cast<std::int32_t>(entryBytes))) {
        RaiseLockFileDamaged();
    }
    // Check every entry before any slot changes.
    std::vector<std::string_view> names;
    std::size_t at = 0;
    // Each entry is a length byte and that many name bytes. Entries 1,'A',2,'B','C' give "A" at
    // offset 0 and "BC" at offset 2, and the walk ends at 5. A name running past the end, or more
    // names than kMaxLockSlots, marks the file damaged before any slot changes.
    while (at < entries.size()) {
        const std::size_t nameLength = entries[at];
        if (nameLength > entries.size() - at - 1 ||
            names.size() >= static_cast<std::size_t>(kMaxLockSlots)) {
            RaiseLockFileDamaged();
        }
        names.emplace_back(reinterpret_cast<const char*>(entries.data() + at + 1), nameLength);
        at += 1 + nameLength;
    }
    counterSeen_ = counter;
    counterKnown_ = true;
    // Known slots stay as they are; later entries become new slots.
    for (std::size_t i = slots_.size(); i < names.size(); ++i) AddSlot(names[i]);
    VELANTRISK_CHECK_INVARIANTS(*this);
}

void TDataDirectoryLocks::WriteLockFile() {
    if (lockingOff_ || file_ == nullptr) return;
    TFileAccess access(*file_);
    // The image is written with the next counter, so other processes see a change and parse the
    // file again.
    const std::int32_t counter = NextLockFileCounter(counterSeen_);
    const std::vector<std::uint8_t> image = LockFileImage(counter);
    if (!WriteAt(*file_, handle_, 0, image.data(), static_cast<std::int32_t>(image.size())) ||
        !file_->Flush()) {
        // The OS error is taken before raising, and the lock file's name is reported in the table
        // field. counterSeen_ is set only after a successful write and flush.
        engine_.TakeOSError();
        engine_.RaiseError(KESTRA_WRITEERR, {.Database = databaseName_, .Table = lockFileName_});
    }
    counterSeen_ = counter;
    counterKnown_ = true;
}

int TDataDirectoryLocks::FindTableSlot(std::string_view tableName) const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // Names compare case-insensitively through SameShortText; the first match gives the index,
        // or -1 when none matches.
        if (SameShortText(slots_[i]->TableName().view(), tableName)) return static_cast<int>(i);
    }
    return -1;
}

void TDataDirectoryLocks::CheckFull() const {
    if (slots_.size() >= static_cast<std::size_t>(kMaxLockSlots)) Raise(KESTRA_DATABASEFULL);
}

void TDataDirectoryLocks::RegisterExistingTables() {
    // The mask is the folder, "*" and the table data extension; a name already in a slot is
    // skipped.
    const std::string mask = path_ + "*" + engine_.TableDataExtension.str();
    for (const std::string& name : engine_.GetFileNames(inMemory_, mask, false)) {
        if (FindTableSlot(name) >= 0) continue;
        CheckFull();
        AddSlot(name);
    }
}

// A random byte in the lock file's region lets readers share the file, while LockFileWriteLock
// takes the whole region and so waits for every reader.
void TDataDirectoryLocks::LockFileReadLock() {
    if (!LockRandomByte(lockFileReadByte_, kLockFileLockRetryCount, kLockFileLockWaitTime,
                        LockFileRegionStart(LockMap()))) {
        Raise(KESTRA_LOCKREADLOCK);
    }
}

void TDataDirectoryLocks::LockFileReadUnlock() {
    if (!UnlockRandomByte(lockFileReadByte_, LockFileRegionStart(LockMap()))) {
        Raise(KESTRA_LOCKREADUNLOCK);
    }
}

void TDataDirectoryLocks::LockFileWriteLock() {
    if (!LockRegion(kLockFileLockRetryCount, kLockFileLockWaitTime, LockMap().LockFileRegionSize,
                    LockFileRegionStart(LockMap()))) {
        Raise(KESTRA_LOCKWRITELOCK);
    }
}

void TDataDirectoryLocks::LockFileWriteUnlock() {
    if (!UnlockRegion(LockMap().LockFileRegionSize, LockFileRegionStart(LockMap()))) {
        Raise(KESTRA_LOCKWRITEUNLOCK);
    }
}

// Every slot drops its read lock before waiting. The range covers each slot's transaction byte,
// and AddSlot gives later slots the same flag.
void TDataDirectoryLocks::DirectoryTransLock() {
    // As for one table's byte (TDataTableLocks::TransLock): no read lock is held while waiting.
    for (const auto& slot : slots_) slot->ReadUnlock();
    if (!LockRegion(engine_.TableTransLockRetryCount, engine_.TableTransLockWaitTime,
                    LockMap().TransactionByteCount, DirectoryTransStart(LockMap()))) {
        Raise(KESTRA_TRANSLOCK);
    }
    directoryTransLocked_ = true;
    for (const auto& slot : slots_) slot->SetTransLocked(true);
    VELANTRISK_CHECK_INVARIANTS(*this);
}

void TDataDirectoryLocks::DirectoryTransUnlock() {
    // The flags are cleared before the range is unlocked, so a failed unlock still leaves no slot
    // marked.
    directoryTransLocked_ = false;
    for (const auto& slot : slots_) slot->SetTransLocked(false);
    if (!UnlockRegion(LockMap().TransactionByteCount, DirectoryTransStart(LockMap()))) {
        Raise(KESTRA_TRANSUNLOCK);
    }
    VELANTRISK_CHECK_INVARIANTS(*this);
}

// Slots are only flagged here, with no table region of their own, which ReleaseHeldLocks relies
// on.
void TDataDirectoryLocks::DirectoryWriteLock() {
    if (!LockRegion(engine_.TableWriteLockRetryCount, engine_.TableWriteLockWaitTime,
                    LockMap().DirectoryWriteRegionSize, DirectoryWriteStart(LockMap()))) {
        Raise(KESTRA_TRANSLOCK);
    }
    directoryWriteLocked_ = true;
    for (const auto& slot : slots_) slot->SetWriteLocked(true);
    VELANTRISK_CHECK_INVARIANTS(*this);
}

void TDataDirectoryLocks::DirectoryWriteUnlock() {
    directoryWriteLocked_ = false;
    for (const auto& slot : slots_) slot->SetWriteLocked(false);
    if (!UnlockRegion(LockMap().DirectoryWriteRegionSize, DirectoryWriteStart(LockMap()))) {
        Raise(KESTRA_TRANSUNLOCK);
    }
    VELANTRISK_CHECK_INVARIANTS(*this);
}

bool TDataDirectoryLocks::LockRandomByte(std::uint16_t& chosen, std::uint16_t retries,
                                         std::uint16_t waitMs, std::int64_t regionStart) {
    // With locking off this succeeds and leaves chosen unchanged; with no open file it fails.
    if (lockingOff_) return true;
    if (file_ == nullptr) return false;
    for (std::uint32_t attempt = 0;; ++attempt) {
        // A new byte is drawn on each attempt, so a byte held by another reader can be avoided on
        // the next try. p is at least 1, so a chosen value of 0 stands for no byte, and byte p
        // lies at regionStart + p - 1.
        const auto p = static_cast<std::uint16_t>(RandomInteger(kMaxRandomLockByte) + 1);
        if (file_->LockRange(regionStart + p - 1, 1)) {
            chosen = p;
            return true;
        }
        if (retries != kRetryForever && attempt >= retries) return false;
        SleepMilliseconds(waitMs);
    }
}

bool TDataDirectoryLocks::UnlockRandomByte(std::uint16_t chosen, std::int64_t regionStart) {
    if (lockingOff_) return true;
    // A chosen value of 0 means no byte was taken, so there is nothing to unlock.
    if (file_ == nullptr || chosen == 0) return false;
    return file_->UnlockRange(regionStart + chosen - 1, 1);
}

bool TDataDirectoryLocks::LockRegion(std::uint16_t retries, std::uint16_t waitMs,
                                     std::int64_t length, std::int64_t start) {
    // Like the random-byte routines, this succeeds without locking when locking is off and fails
    // with no open file.
    if (lockingOff_) return true;
    if (file_ == nullptr) return false;
    return LockRangeWithRetries(*file_, start, length, retries, waitMs);
}

bool TDataDirectoryLocks::UnlockRegion(std::int64_t length, std::int64_t start) {
    if (lockingOff_) return true;
    if (file_ == nullptr) return false;
    return file_->UnlockRange(start, length);
}

}  // namespace engine::storage
