// One open database of a session: a folder on disk, or the in-memory database "Memory".
//
// A TDataDirectory is shared by every database component and statement of its session that
// names the same folder (reference-counted by the session), owns the lock manager of its lock
// file, keeps the name-sorted list of the table objects open in it, registers the cursors and
// statements working on it, and runs its transactions: restricted to a list of tables, or over
// the whole database.
//
// Guarantees:
// - Table names are compared trimmed, without the data extension and case-insensitively; a
//   table name that is empty or holds "/", "\" or ".." is refused with KESTRA_OSEACCES, so no
//   table operation reaches outside the folder.
// - A database without a usable lock file is read-only: creating, renaming and deleting tables
//   raise KESTRA_OSEACCES and transactions do nothing.
// - A restricted transaction enrols each listed table once and starts the tables in lock-slot
//   order (tables without a slot first), so two processes locking the same tables take their
//   transaction bytes in the same order. A failure while starting a transaction rolls back
//   every table started, releases the database transaction lock and leaves the transaction
//   inactive.
// - A commit whose writes fail part-way in one table leaves the files of every table of the
//   transaction as they were before it (the tables committed before the failing one are put
//   back too), unless putting them back fails as well. The tables that did not come to commit
//   keep their transaction until the caller rolls it back.
// - Freeing the directory rolls back an active transaction and frees its statements, cursors,
//   tables and lock manager.
//
// Caller: a directory belongs to one session and is used from that session's thread; it has no
// critical section. Only TDataSession::OpenDataDirectory creates directories.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/DataTable.h"
#include "engine/storage/LockFile.h"
#include "engine/storage/Support.h"
#include "platform/core/ShortString.h"

namespace engine::storage {

class TDataEngine;
class TDataSession;

// Database names are cut to this many characters, as are the table names of a restricted
// transaction's list.
inline constexpr std::size_t kMaxDatabaseNameLength = 60;
inline constexpr std::size_t kMaxTableNameLength = 60;

// Base of the database component the engine component makes for trigger and error events;
// the directory frees it.
class TDatabaseWrapper {
  public:
    virtual ~TDatabaseWrapper() = default;
};

// The key under which a table is found: trimmed, without the data extension of the engine.
std::string TableNameKey(const TDataEngine& engine, std::string_view name);
// -1, 0 or 1 by TableNameKey, case-insensitively.
int CompareTableName(const TDataEngine& engine, std::string_view a, std::string_view b);
// True for a name that stays inside the folder: not empty after trimming, no "/", "\" or "..".
bool IsSafeTableName(std::string_view name) noexcept;
// The order in which a restricted transaction locks its tables: tables without a lock slot
// (exclusive or read-only) first, then by slot number. -1, 0 or 1.
int CompareTableLockSlots(const TDataTable& a, const TDataTable& b) noexcept;

// How a cursor opens a table (OpenTable). The two cursor modes NaturalOrder and PrivateResult
// count the table's use only when they are equal.
struct TTableOpenOptions {
    // The file headers are tested when the files are opened.
    bool VerifyHeaders = false;
    // Opened for the table's definitions only: no user is counted, and an object that is open
    // already comes back as it is.
    bool Attach = false;
    // The cursor reads in natural order; such a cursor does not enrol a newly opened table in a
    // running whole-database transaction.
    bool NaturalOrder = false;
    // The cursor keeps a private result.
    bool PrivateResult = false;
    // The files carry the temporary extensions.
    bool Temporary = false;
    bool Exclusive = false;
};

// How a cursor closes its use of a table (CloseTable), with the modes it opened it with.
struct TTableCloseOptions {
    // An exclusive temporary table drops its cached changes instead of writing them when its
    // last use ends.
    bool Discard = false;
    bool Attach = false;
    bool NaturalOrder = false;
    bool PrivateResult = false;
};

class TDataDirectory : public TSafeObject {
  public:
    // Name cut to kMaxDatabaseNameLength; path stored as given (the folder with its trailing
    // "/", or empty for "Memory"); the lock file opened (a damaged one raises).
    TDataDirectory(TDataSession* session, std::string_view path, std::string_view name);
    ~TDataDirectory() override;

    TDataSession* Session() const noexcept { return session_; }
    TDataEngine& Engine() const noexcept { return *engine_; }
    const platform::ShortString& Name() const noexcept { return name_; }
    const platform::ShortString& Path() const noexcept { return path_; }
    TDataDirectoryLocks* Locks() const noexcept { return locks_.get(); }
    // No usable lock file: every change is refused.
    bool ReadOnly() const noexcept { return readOnly_; }
    bool KeepTablesOpen() const noexcept { return keepTablesOpen_; }
    void SetKeepTablesOpen(bool value) noexcept { keepTablesOpen_ = value; }

    // ---- References, cursors and statements ----

    void AddReference() noexcept { ++referenceCount_; }
    void Release() noexcept {
        if (referenceCount_ > 0) --referenceCount_;
    }
    std::int32_t ReferenceCount() const noexcept { return referenceCount_; }
    // Cursors and statement handles are handles (TSafeObject); the directory frees the ones
    // still registered when it is freed. Removing an object that is not listed does nothing.
    void AddCursor(TSafeObject* cursor);
    void RemoveCursor(TSafeObject* cursor);
    void AddQueryStatement(TSafeObject* statement);
    void RemoveQueryStatement(TSafeObject* statement);
    std::size_t CursorCount() const noexcept { return cursors_.size(); }
    // Closed cursors a layer above keeps for its next use of the same table (the SQL engine's
    // source cursors), under a key of its own; they stay registered, so the directory frees
    // them with the others. At most kMaxIdleCursors: the oldest is freed when another comes,
    // and one given while the directory is being freed is freed at once.
    static constexpr std::size_t kMaxIdleCursors = 8;
    void KeepIdleCursor(std::string key, TSafeObject* cursor) noexcept;
    // The most recently kept cursor under key, no longer kept; nullptr when none.
    TSafeObject* TakeIdleCursor(std::string_view key) noexcept;
    // Frees every kept cursor.
    void FreeIdleCursors() noexcept;
    std::size_t QueryStatementCount() const noexcept { return statements_.size(); }

    TDatabaseWrapper* TriggerDatabase() const noexcept { return triggerDatabase_.get(); }
    void SetTriggerDatabase(std::unique_ptr<TDatabaseWrapper> database) {
        triggerDatabase_ = std::move(database);
    }

    // ---- Names ----

    // The name errors give: the path without its trailing separator.
    const std::string& GetName() const noexcept { return displayName_; }
    bool IsMemoryDatabase() const noexcept {
        return engine::storage::IsMemoryDatabase(name_.view());
    }
    bool IsRemote() const noexcept { return false; }
    // The names (without extension) of the folder's data files, in listing order.
    void GetTableNames(std::vector<std::string>& list) const;
    // True when a table object of that name is open; index is its place or the insertion point.
    bool FindTable(std::string_view name, std::size_t& index) const;
    std::size_t TableCount() const noexcept { return tables_.size(); }
    TDataTable* Table(std::size_t index) const { return tables_.at(index).get(); }
    // True when an open table has the name or (unless openOnly) its data file (with temporary:
    // the temporary data extension) exists in the folder.
    bool TableExists(std::string_view name, bool openOnly, bool temporary) const;
    // The first free temporary table name: the thread id's first five digits, a counter and the
    // data extension. The counter starts where the last search ended (below it every value was
    // taken then, or freed through this directory since) and goes round from 0 once.
    // KESTRA_DATABASEFULL when every counter value is taken.
    std::string GetTempTableName() const;
    // KESTRA_OSEACCES (table and database names) when the database is read-only.
    void CheckWritable(std::string_view tableName) const;
    // The first 512 bytes of the table's data file (the table data extension), read without
    // opening the table; the file layer's errors (a missing file: KESTRA_OSENOENT) pass on.
    std::array<std::uint8_t, kFileHeaderSize> ReadDataHeaderImage(std::string_view tableName) const;

    // ---- Tables ----

    // Creates the table's files through a new (or an unused open) table object, marked
    // exclusive; the object stays open with one user. With stayOpen the files of a temporary
    // table go when that user closes it (it is not opened again); such a table is marked
    // (MarkTemporaryTable's mark, without a target) while its files live. A new table's data
    // file takes its name only whole (TDataTable::CreateTableFiles).
    TDataTable* CreateTable(std::string_view name, const TTableDefinition& definition,
                            bool temporary, bool stayOpen = false);
    // Opens the table for one more user (none with Attach).
    TDataTable* OpenTable(std::string_view name, std::string_view messageName,
                          const TTableOpenOptions& options);
    // Closes the table for one user (none with Attach) and frees the object when nothing keeps
    // it open. KESTRA_OSENOENT for a table object that is not open here.
    void CloseTable(TDataTable* table, const TTableCloseOptions& options);
    // Renames the table's files (into target's folder when target is another directory).
    void RenameTable(std::string_view oldName, TDataDirectory* target, std::string_view newName);
    void DeleteTable(std::string_view name);
    // For a name that has no table: removes what a create or a delete that was cut off left
    // under it (a data file without its header, index and BLOB files beside no table, the
    // journal), each only while nobody holds it and no table of the name is there. Never
    // raises for a file it leaves.
    void RemoveLeftTableFiles(std::string_view name);
    // A maintenance step builds table `temporary` to take the place of `target`: a mark beside
    // it ("<temporary>.tmk", the target's name in the checked form of TemporaryMarks.h, locked
    // while this directory lives) lets
    // the next open of the folder clean up after a process killed in the step. The mark goes
    // when the temporary table is deleted or renamed through this directory. The mark is made
    // only where there is none and no table of the name: when another process took the name
    // (GetTempTableName does not keep it) temporary becomes the next free name, marked. On a
    // failure temporary is empty: nothing of the name is this step's.
    void MarkTemporaryTable(std::string& temporary, std::string_view target);
    // At the open of a folder: every mark whose process is gone. Its temporary table is
    // deleted when the target table exists, and takes the target's name when it does not (the
    // step was killed while swapping the tables); then the mark goes. A mark whose bytes do
    // not check, or beside a name that is not a temporary table's, and its table stay (a mark
    // that does not check beside no other file of its name, left by a step killed before it
    // wrote the mark, goes alone).
    void RemoveKilledTemporaryTables();
    // At the open of a folder: the files that processes killed in a step left behind and no
    // live process holds: fresh names of creates ("<file>.<hex>.new"), companion names left by
    // a move of a table's files beside no data file, and group journals of transactions whose
    // tables were all put back (or never written).
    void RemoveLeftFiles();
    // At the session's first open of its private folder: the temporary tables (digit names
    // as GetTempTableName makes them, of the temporary extensions) whose marks no live process
    // holds, left there by processes that are gone, and then their marks. A table without a
    // mark is never removed (a table of the user's), nor one any open holds.
    void RemoveDeadTemporaryTables();
    // Lets the mark of a temporary table go (a step that did not use the name after all).
    void ReleaseTemporaryMark(std::string_view temporary) noexcept;
    // The backup names of a table (data ".dbk", index ".ibk", BLOB ".bbk"), for the steps that
    // swap a rebuilt table in. RenameTableToBackup moves the table's files to them (older
    // backups of the name are deleted first; an idle open table object is freed).
    // RestoreTableFromBackup moves them back (the data file last, what moved put back on a
    // failure); KESTRA_OSEACCES before anything moves when a file of the table's name exists
    // or there is no backup data file. DeleteTableBackup deletes those that exist.
    void RenameTableToBackup(std::string_view name);
    void RestoreTableFromBackup(std::string_view name);
    void DeleteTableBackup(std::string_view name);

    // ---- Transactions ----

    // Restricted to the named tables (names with or without the data extension), or over the
    // whole database with an empty list. Nothing when read-only or already active.
    void StartTransaction(const std::vector<std::string>& tableNames);
    // Commits every table of the transaction (last first); with end the transaction finishes
    // and unused tables are closed, without it the transaction goes on. A commit that fails
    // with every table out of the transaction (their files put back) ends it too; one that
    // leaves a table in it (its write lock not had) keeps it, to be committed again or rolled
    // back.
    void CommitTransaction(bool flushToDisk, bool end);
    void RollbackTransaction();
    void CommitActiveTransaction();
    // Closes (discarding) every open table without users, last first.
    void ReleaseUnusedTables();
    bool TransactionActive() const noexcept { return transactionActive_; }
    bool Restricted() const noexcept { return restricted_; }
    const std::vector<TDataTable*>& TransactionTables() const noexcept { return transTables_; }

  private:
    [[noreturn]] void RaiseTableError(TEngineErrorCode code, std::string_view tableName) const;
    // After a failed commit: the transaction ends when no table is in it any more.
    void EndEmptiedTransaction() noexcept;
    // Makes the names of folder's files durable after a table's files were renamed, moved or
    // deleted there (nothing for the memory database or a read-only folder); KESTRA_WRITEERR
    // naming the table when the folder cannot be flushed.
    void FlushNames(TDataDirectory& folder, std::string_view table) const;
    // FlushNames after a rename or a move of a table's files: the target folder first.
    void FlushMovedNames(TDataDirectory& target, std::string_view oldName,
                         std::string_view newName);
    void CheckTableName(std::string_view name) const;
    std::size_t IndexOfTable(const TDataTable* table) const;
    // Closes the object's files (forced when discard) without counting a user, then frees it
    // and takes it out of the list; with keepCeilings (a close by the table's last user) what
    // its data file knows of the sequence values stays for the next open of the table (values
    // of changes a forced close dropped only make them higher than needed).
    void FreeTable(std::size_t index, bool discard, bool keepCeilings = false);
    // The sequence ceilings kept at the last close of a table (taken out), or none; and
    // forgetting them (its files are made, renamed or deleted).
    TSequenceCeilings TakeKeptCeilings(std::string_view name);
    // TakeKeptCeilings where the caller has no use for them (a kept object knows its own).
    void DropKeptCeilings(std::string_view name);
    // Also frees the table object kept after the table's last close (KeepClosedTable).
    void ForgetKeptCeilings(std::string_view name);
    // At the last close of a shared table: its object, its files closed but its caches kept
    // (TDataTable::CloseKeepingCaches), leaves the list for keptTables_; false when the table
    // does not qualify (the caller frees it).
    bool KeepClosedTable(std::size_t index);
    // The kept object of the table, taken up for one user when its caches still hold
    // (TDataTable::ReopenKept); nullptr otherwise (a kept object that does not hold is freed).
    std::unique_ptr<TDataTable> ReopenKeptTable(std::string_view name, bool verify);
    // Takes the object out of the list (see FreeTable for keepCeilings).
    std::unique_ptr<TDataTable> UnlistTable(std::size_t index, bool keepCeilings);
    // Closes the files of an open object with no users, with the keep-open setting off.
    void CloseFilesForChange(TDataTable& table);
    // The table object of index made ready to have its files renamed or deleted: nobody may
    // have it open (KESTRA_OSEACCES), its files are closed.
    TDataTable& TableForFileChange(std::size_t index);
    // A table object of its own for the files of a table no object of this directory holds.
    std::unique_ptr<TDataTable> FilesOfUnlistedTable(std::string_view name);
    void InsertTable(std::unique_ptr<TDataTable> table);
    // The file names of a table (backup: its backup names): data, index, BLOB.
    std::array<std::string, 3> TableFileNames(std::string_view name, bool backup) const;

    TDataSession* session_;
    TDataEngine* engine_;
    platform::ShortString name_;
    platform::ShortString path_;
    // GetName's text, made once: the path never changes.
    std::string displayName_;
    std::unique_ptr<TDataDirectoryLocks> locks_;
    bool readOnly_ = false;
    bool keepTablesOpen_ = false;
    std::vector<std::unique_ptr<TDataTable>> tables_;
    // Closed tables' sequence ceilings by table name (see TakeKeptCeilings).
    std::vector<std::pair<std::string, TSequenceCeilings>> keptCeilings_;
    // Objects of shared tables kept after their last close, oldest first, at most
    // kMaxKeptTables (the oldest is freed when another comes); they are not listed in tables_.
    static constexpr std::size_t kMaxKeptTables = 4;
    std::vector<std::unique_ptr<TDataTable>> keptTables_;
    std::vector<TDataTable*> transTables_;
    std::vector<TSafeObject*> cursors_;
    std::vector<TSafeObject*> statements_;
    std::vector<std::pair<std::string, TSafeObject*>> idleCursors_;
    bool freeing_ = false;
    std::int32_t referenceCount_ = 0;
    bool transactionActive_ = false;
    bool restricted_ = false;
    std::unique_ptr<TDatabaseWrapper> triggerDatabase_;
    // The marks of the temporary tables of running maintenance steps: name and open descriptor.
    std::vector<std::pair<std::string, int>> temporaryMarks_;
    std::string TemporaryMarkName(std::string_view temporary) const;
    // MarkTemporaryTable's work: the mark made under temporary or the next free name.
    void TakeTemporaryMark(std::string& temporary, std::string_view target);
    // One try of it: false when the name is taken (a mark or a table of another process);
    // durable: the mark and its text flushed to the disk.
    bool TryTemporaryMark(const std::string& temporary, std::string_view target, bool durable);
    // The mark (no target, not flushed) of a table CreateTable makes to go at its close, unless
    // this directory holds it already; KESTRA_OSEACCES when another process took the name.
    void MarkResultTable(std::string_view name);
    // Where GetTempTableName's search starts, for the digits it was made with: every counter
    // below it was taken at the last search, unless NoteTemporaryNameFree moved it back since.
    mutable std::string tempNameDigits_;
    mutable std::uint32_t tempNameFrom_ = 0;
    // A table of the name left the directory or its files were deleted or renamed: when the name
    // is a temporary one of those digits, the next search starts no later than its counter.
    void NoteTemporaryNameFree(std::string_view name) noexcept;
};

// Lets a temporary name's mark go when the scope that made the name ends, however it ends.
class TTemporaryMarkRelease {
  public:
    TTemporaryMarkRelease(TDataDirectory& directory, const std::string& name) noexcept
        : directory_(directory), name_(name) {}
    ~TTemporaryMarkRelease() { directory_.ReleaseTemporaryMark(name_); }
    TTemporaryMarkRelease(const TTemporaryMarkRelease&) = delete;
    TTemporaryMarkRelease& operator=(const TTemporaryMarkRelease&) = delete;

  private:
    TDataDirectory& directory_;
    const std::string& name_;
};

}  // namespace engine::storage
