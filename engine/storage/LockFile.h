// The lock file of a database folder and the byte-range locks that processes share through it.
//
// Every database (a folder, or the in-memory database "Memory") has one lock file, named by the
// engine's LockFileName ("kestra.lck"). It lists the names of the tables that were ever locked
// there; a table's 1-based position in the list is its lock slot, and the slot fixes the bytes
// its locks take. Locks are byte ranges far beyond the file's contents (nothing is ever written
// there), at the offsets of the engine's lock map (TLockMap, DataEngine.h):
//
//   lock-file read     T - 65,535 + p - 1, 1 byte        lock-file write  T - 65,535, 65,535
//   table n trans      T - 65,535 - n, 1 byte            database trans   T - 65,535 - 4,096, 4,096
//   table n read       B - n x 65,535 + p - 1, 1 byte    table n write    B - n x 65,535, 65,535
//   database write     B - 4,096 x 65,535, every table region (B = T - 65,535 - 4,096)
//   and on a table's data file: record r at T - r, the whole table at T - MaxRecords
//   (MaxRecords bytes), semaphore s at T - MaxRecords - s.
//
// p is drawn anew (1 to 65,534) for every attempt of a one-byte read lock.
//
// Lock file format (32-bit little-endian): change counter at 0 (NextSequenceValue at every
// write, never 0; a manager reads the file at least once whatever the counter holds), length L at 4
// (4 + the sum of 1 + name length over the entries), then the entries in slot order: a length byte
// and that many name bytes. Slots are never removed or reordered; the file only grows; at most
// kMaxLockSlots slots.
//
// Guarantees:
// - A new lock file appears whole: it is written under a temporary name in the folder and
//   renamed into place without replacing anything, so two processes opening a new folder at
//   once agree on one file and neither is left without locks.
// - Everything read from the lock file is checked before use (the length against the file's
//   size and the slot maximum, every entry against the length); a damaged file raises
//   KESTRA_LOCKREADLOCK naming the database and changes no slot.
// - A lock that is not granted after its retries raises its error and leaves nothing held that
//   the caller did not hold before.
// - A transaction byte (a table's, or the database's over all of them) is never waited for
//   while a read lock of the same manager is held: a table's byte comes before its region, so
//   two processes changing one table wait for each other's statement, never for the retries.
// - Closing a lock manager gives back every lock it still holds, also while another user of
//   this process keeps the same lock file open.
// - Locking-off mode (the lock file cannot be created, opened or written): every lock succeeds
//   at once, nothing is written to the lock file, and the owner treats the database as
//   read-only.
//
// Locking: the lock file's reads and writes happen inside its file object's critical section
// and under the lock-file read or write lock. Locks are those of the file layer: held ranges of
// the shared file object (so two users in one process exclude each other) and, for files on
// disk, open-file-description locks that other processes see. The caller guarantees that a
// TDataDirectoryLocks and its slots are used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/DataEngine.h"
#include "engine/storage/FileLayer.h"
#include "platform/core/ShortString.h"

namespace engine::storage {

class TDataDirectory;
class TDataDirectoryLocks;

// ---- Limits ----

// Bytes before the entries: the change counter and the length field.
inline constexpr std::int64_t kLockFileHeaderSize = 8;
// The longest entry list a lock file can hold: every slot with a 255-character name.
inline constexpr std::int64_t kMaxLockFileEntryBytes = kMaxLockSlots * 256;
// One-byte read locks choose p from 1 to this value.
inline constexpr std::uint32_t kMaxRandomLockByte = 65534;
// A retry count of this value waits until the lock is granted (the attempt counter is 16-bit).
inline constexpr std::uint16_t kRetryForever = 65535;
// Retries and wait (milliseconds) of the lock-file read and write locks.
inline constexpr std::uint16_t kLockFileLockRetryCount = 32768;
inline constexpr std::uint16_t kLockFileLockWaitTime = 3;
// Retries of a table read lock taken briefly: a statement that already holds other tables'
// read locks does not wait long for one more (it gives them back and reads without holding).
inline constexpr std::uint16_t kBriefReadLockRetryCount = 8;
// Opening an existing lock file: attempts and the pause after a failed one (milliseconds).
inline constexpr int kLockFileOpenAttempts = 11;
inline constexpr std::uint32_t kLockFileOpenRetryWait = 100;
// Random temporary names tried for a new lock file before giving up.
inline constexpr int kTemporaryNameAttempts = 8;

// ---- The lock map ----

// First bytes of the ranges of the table above; lengths are in TLockMap.
std::int64_t LockFileRegionStart(const TLockMap& map) noexcept;  // read bytes, write
std::int64_t TableTransByte(const TLockMap& map, std::int32_t slot) noexcept;
std::int64_t DirectoryTransStart(const TLockMap& map) noexcept;
std::int64_t TableRegionStart(const TLockMap& map, std::int32_t slot) noexcept;  // read, write
std::int64_t DirectoryWriteStart(const TLockMap& map) noexcept;
// On a table's data file (records are 1-based, semaphores 1 to kSemaphoreCount).
std::int64_t RecordLockByte(const TLockMap& map, std::int64_t record) noexcept;
std::int64_t WholeTableLockStart(const TLockMap& map) noexcept;
std::int64_t WholeTableLockLength(const TLockMap& map) noexcept;
std::int64_t SemaphoreLockByte(const TLockMap& map, std::int32_t semaphore) noexcept;

// Locks [start, start + length) of the file, retrying `retries` times with a pause of waitMs
// milliseconds after each failure (retries + 1 attempts; kRetryForever waits until granted).
// Used for the lock file's ranges and for the record, whole-table and semaphore locks of data
// files.
bool LockRangeWithRetries(TBaseFile& file, std::int64_t start, std::int64_t length,
                          std::uint16_t retries, std::uint16_t waitMs);

// ---- One table's lock slot ----

class TDataTableLocks {
  public:
    TDataTableLocks(TDataDirectoryLocks& owner, std::int32_t slot, std::string_view tableName);
    TDataTableLocks(const TDataTableLocks&) = delete;
    TDataTableLocks& operator=(const TDataTableLocks&) = delete;

    // True when the read lock was taken now (the caller then re-reads changed headers); false,
    // doing nothing, when the table is already read-, write- or transaction-locked.
    // KESTRA_READLOCK when it cannot be had; with briefly, after a few short tries only instead
    // of the engine's whole retry count.
    bool ReadLock(bool briefly = false);
    // Releases a held read lock (KESTRA_READUNLOCK on failure).
    void ReadUnlock();
    // Takes the table region; with withTransByte and the table not transaction-locked, first its
    // transaction byte. True when the transaction byte was taken now; nothing when already
    // write-locked. KESTRA_WRITELOCK on failure, with a transaction byte taken by this call
    // released again.
    bool WriteLock(bool withTransByte);
    // Releases the region and, with withTransByte, a held transaction byte; KESTRA_WRITEUNLOCK
    // when a release fails (both are still attempted and their flags cleared).
    void WriteUnlock(bool withTransByte);
    // The transaction byte of a restricted transaction: true when taken now, false when already
    // held. A read lock held is given up first (the byte comes before the region: see
    // TransLock). KESTRA_TRANSLOCK / KESTRA_TRANSUNLOCK.
    bool TransLock();
    void TransUnlock();

    std::int32_t Slot() const noexcept { return slot_; }
    const platform::ShortString& TableName() const noexcept { return tableName_; }
    TDataDirectoryLocks& Owner() const noexcept { return owner_; }
    // The p of the held read lock.
    std::uint16_t ReadByte() const noexcept { return readByte_; }
    bool ReadLocked() const noexcept { return readLocked_; }
    bool WriteLocked() const noexcept { return writeLocked_; }
    bool TransLocked() const noexcept { return transLocked_; }
    // The database-wide locks mark every slot as covered (TDataDirectoryLocks), and a table of a
    // whole-database transaction marks its slot so.
    void SetWriteLocked(bool value) noexcept;
    void SetTransLocked(bool value) noexcept;
    // Held while the table's read, write or transaction lock is (never in locking-off mode): no
    // other process cuts the table's files meanwhile, since its writers take the write lock
    // first, and the transaction byte before it.
    TCutGuard& CutGuard() noexcept { return cutGuard_; }

  private:
    friend class TDataDirectoryLocks;
    [[noreturn]] void Raise(TEngineErrorCode code) const;

    TDataDirectoryLocks& owner_;
    std::int32_t slot_;
    platform::ShortString tableName_;
    std::uint16_t readByte_ = 0;
    bool readLocked_ = false;
    bool writeLocked_ = false;
    bool transLocked_ = false;
    TCutGuard cutGuard_;
    // After the read, write or transaction lock was granted: the guard is held (not in locking-off
    // mode, where nothing is locked).
    void GuardTaken() noexcept;
    // Before a lock goes: the guard is released unless another of the three is still held.
    void GuardReleasing() noexcept;
    // One of the three noted as held or not, the guard taken or released with it.
    void NoteHeld(bool& held, bool value) noexcept;
};

// ---- The lock file of one database ----

class TDataDirectoryLocks {
  public:
    // path: the database folder with its trailing "/" (may be empty for "Memory");
    // databaseName: the name errors give (TDataDirectory::GetName). Touches no file.
    TDataDirectoryLocks(TDataDirectory* directory, TDataEngine& engine, std::string_view path,
                        std::string_view databaseName, bool inMemory);
    // Releases the locks still held, closes the lock file and frees the slots.
    ~TDataDirectoryLocks();
    TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
    TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

    // Creates the lock file when missing (listing the folder's tables) and opens it shared for
    // the life of this object; reads its slots. Sets locking-off mode when it cannot be created,
    // opened or written; a damaged lock file raises KESTRA_LOCKREADLOCK.
    void OpenDirectoryLockFile();

    // The slot of the table, appended (lock file written) when the name has none yet.
    // KESTRA_DATABASEFULL when kMaxLockSlots slots exist. In locking-off mode the slot object
    // is handed out but never written.
    TDataTableLocks& RegisterTableInLockFile(std::string_view tableName);

    // Re-reads the slot list when the change counter moved (nothing in locking-off mode).
    void ReadLockFile();
    // Writes counter, length and every entry and flushes (nothing in locking-off mode).
    void WriteLockFile();
    // The 0-based index of the table's slot (case-insensitive), or -1.
    int FindTableSlot(std::string_view tableName) const;
    // KESTRA_DATABASEFULL when no slot is left.
    void CheckFull() const;
    // Slots 1, 2, 3 ... for the data files of the folder in listing order (a new lock file).
    void RegisterExistingTables();

    void LockFileReadLock();
    void LockFileReadUnlock();
    void LockFileWriteLock();
    void LockFileWriteUnlock();

    // Every table's transaction byte / every table region; each marks every slot.
    void DirectoryTransLock();
    void DirectoryTransUnlock();
    void DirectoryWriteLock();
    void DirectoryWriteUnlock();

    // One byte at start + p - 1 with p drawn anew for each attempt; the p held is stored in
    // chosen. All four return true at once in locking-off mode.
    bool LockRandomByte(std::uint16_t& chosen, std::uint16_t retries, std::uint16_t waitMs,
                        std::int64_t regionStart);
    bool UnlockRandomByte(std::uint16_t chosen, std::int64_t regionStart);
    bool LockRegion(std::uint16_t retries, std::uint16_t waitMs, std::int64_t length,
                    std::int64_t start);
    bool UnlockRegion(std::int64_t length, std::int64_t start);

    TDataDirectory* Directory() const noexcept { return directory_; }
    TDataEngine& Engine() const noexcept { return engine_; }
    const TLockMap& LockMap() const noexcept { return engine_.LockMap(); }
    const std::string& DatabaseName() const noexcept { return databaseName_; }
    // The lock file's full name.
    const std::string& LockFileName() const noexcept { return lockFileName_; }
    bool LockingOff() const noexcept { return lockingOff_; }
    bool InMemory() const noexcept { return inMemory_; }
    std::int32_t ChangeCounter() const noexcept { return counterSeen_; }
    std::size_t SlotCount() const noexcept { return slots_.size(); }
    // Slot number n (1-based).
    TDataTableLocks& SlotAt(std::int32_t n) const {
        return *slots_.at(static_cast<std::size_t>(n) - 1);
    }
    bool LockFileOpen() const noexcept { return file_ != nullptr; }

    // Asserts the guarantees on the slots: at most kMaxLockSlots, numbered 1, 2, 3 ... in list
    // order; a held database-wide lock marks every slot as covered; a held read lock has its byte
    // p within 1 to kMaxRandomLockByte. The Debug build runs it after every operation that
    // changes the slots or their locks.
    void CheckInvariants() const;

  private:
    friend class TDataTableLocks;
    [[noreturn]] void Raise(TEngineErrorCode code) const;
    [[noreturn]] void RaiseLockFileDamaged() const;
    TDataTableLocks& AddSlot(std::string_view tableName);
    // The lock file's bytes for the current slots with the given counter.
    std::vector<std::uint8_t> LockFileImage(std::int32_t counter) const;
    // Writes a new lock file; false when it could not be made (true also when another process
    // made it first).
    bool CreateLockFile();
    // A free temporary name for a new lock file, no longer than the lock file's name; empty when
    // none was found.
    std::string TemporaryLockFileName() const;
    // Gives back every range the slots and the database-wide locks still hold (best effort).
    void ReleaseHeldLocks() noexcept;
    void CloseLockFile();

    TDataDirectory* directory_;
    TDataEngine& engine_;
    std::string path_;
    std::string databaseName_;
    std::string lockFileName_;
    bool inMemory_;
    TBaseFile* file_ = nullptr;
    THandleId handle_ = 0;
    std::int32_t counterSeen_ = 0;
    // Whether counterSeen_ came from the file (read or written by this manager).
    bool counterKnown_ = false;
    std::uint16_t lockFileReadByte_ = 0;
    bool lockingOff_ = false;
    bool directoryTransLocked_ = false;
    bool directoryWriteLocked_ = false;
    std::vector<std::unique_ptr<TDataTableLocks>> slots_;
};

}  // namespace engine::storage
