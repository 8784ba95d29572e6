// The table object: the state of one open table, shared by every cursor that has the table open
// in a database directory.
//
// A TDataTable owns the table's three buffered files (data, index, BLOB), the table's password,
// the record-lock and semaphore bitmaps and its slot in the directory's lock manager. It names,
// opens, creates, deletes, renames and empties the table's files; notices changes made by other
// processes through the data header's change counter; takes record, table and semaphore locks
// with retries; carries table transactions (nothing reaches the files until commit); and
// decides when buffers are written and when the operating system is asked to flush them.
//
// Guarantees:
// - One object per table and directory (the directory keeps them); the second open of a table
//   only raises its open count.
// - A table whose files are read-only (on disk, or in a read-only database) opens read-only,
//   takes no lock slot and no lock, and never writes.
// - Inside a transaction nothing is written to the table's files: a rollback drops every cached
//   change and re-reads the headers, so the files stay byte for byte as they were. A cursor's
//   write inside a transaction is held as an exclusive table's is (BeginHeldWrite): one that
//   fails part-way is taken back whole in the caches, so the commit writes nothing of it; one
//   that could not be taken back marks the transaction so that it cannot commit
//   (MarkTransactionUnsound). A commit
//   whose writes fail part-way writes back what its writes overwrote and cuts the files to
//   their sizes before the commit (the files are again byte for byte as they were, unless
//   these writes fail too), then drops the table's cached changes, re-reads its headers and
//   ends the table's transaction before the error passes on, so nothing of the failed
//   transaction is written later. The directory puts back the tables of the transaction that
//   committed before the failing one (SetKeepCommitWrites, UndoCommit). A commit that cannot get
//   its write lock leaves the transaction intact.
// - The index file is made anew at open only when it is missing or shorter than an empty index
//   file, and only while this process can create it exclusively (no one else holds it open); any
//   other failure to open or read it is raised and the file is left alone.
// - Writing to the disk: shared tables write their changes at the end of every operation but
//   ask the operating system to flush only on request (a commit with flush, BeginFlushedWrites)
//   or with the session's ForceBufferFlush; an exclusive table on disk flushes every write-back.
//   A flushing write-back of a journalled table is safe against a power loss: its journal is on
//   the disk before the first byte it keeps is overwritten, every file it wrote is flushed, and
//   its commit point is on the disk before it returns. A table without a journal flushes each
//   file's units and descriptors before the header that describes them. Closing an exclusive
//   table that wrote anything flushes its files; when that fails, the files are put back as
//   they were at the table's last commit point (its journal) and the cached changes dropped
//   before the error passes on, so a close that reports a failure leaves none of its changes (a
//   table without a journal keeps its files open with the changes cached instead, and the next
//   open writes them before anything reads the files). While an exclusive table's write runs
//   (BeginHeldWrite) its caches write nothing back: a failing write never meets a change half
//   made in them. They keep what the write changes meanwhile, so that a write that fails
//   part-way, whatever failed (a read of a file another program cut, an unreadable unit, no
//   memory), is taken back whole in the caches (TakeBackHeldWrite) and nothing of it reaches
//   the files later.
// - Errors name the table (GetName) and the database (the directory's name).
//
// Caller: a table object belongs to one directory and is used from that directory's thread.
// The lock order is the table read lock before a record lock; the write lock (with its
// transaction byte outside transactions) before writing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/BlobFile.h"
#include "engine/storage/BufferCache.h"
#include "engine/storage/DataFile.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/IndexFile.h"
#include "engine/storage/RecordsBitmap.h"
#include "engine/storage/TableFormats.h"
#include "engine/storage/TableJournal.h"
#include "platform/core/ShortString.h"

namespace engine::storage {

class TDataDirectory;
class TDataSession;
class TDataTableLocks;

// The held-locks and deferred-locks bitmaps start with room for this many records.
inline constexpr std::int32_t kInitialRecordLockRoom = 8192;

// Everything CreateTableFiles writes into a new table's files.
struct TTableDefinition {
    std::uint32_t LocaleId = 0;
    std::uint16_t UserMajorVersion = 1;
    std::uint16_t UserMinorVersion = 0;
    // -1 means 0.
    std::int32_t LastAutoIncValue = -1;
    std::uint32_t BlobBlockSize = 512;
    std::uint32_t IndexPageSize = 4096;
    std::string Description;
    bool Encrypted = false;
    // The password text of an encrypted table (CP1252); never stored, only its check value.
    std::string Password;
    // Types, sizes, physical sizes and offsets filled in (DataFile.h, DefineFields).
    std::vector<TFieldDescriptor> Fields;
    // Slot 0 (the primary index; none: the default primary), then the secondary indexes.
    std::vector<TIndexDescriptor> Indexes;
    // Slot 31.
    TIndexDescriptor TextIndex = MakeTextIndexDescriptor();

    bool operator==(const TTableDefinition&) const = default;
};

// What FlushBuffers does beyond writing the changed units, descriptors and headers.
struct TFlushOptions {
    // Trims every cache to its limit afterwards.
    bool Trim = false;
    // Asks the operating system to flush the files, each file's units before its header.
    bool FlushToDisk = false;
    // Writes these headers also when nothing of their file changed.
    bool ForceDataHeader = false;
    bool ForceIndexHeader = false;
    bool ForceBlobHeader = false;
};

// What DiscardBuffers does after dropping every buffer of the open files.
struct TDiscardOptions {
    // Trims every cache to its limit.
    bool Trim = false;
    // Reads the headers again.
    bool RereadHeaders = false;
    // The index file reads its descriptors again, and so does the data file when its
    // descriptors were changed.
    bool RereadIndexDescriptors = false;
};

// A choice among the table's three files.
struct TTableFiles {
    bool Data = false;
    bool Index = false;
    bool Blob = false;
};

class TDataTable : public TTableFileOwner {
  public:
    explicit TDataTable(TDataDirectory* directory);
    // Closes the files without writing (a caller that wants its changes closes first).
    ~TDataTable() override;
    TDataTable(const TDataTable&) = delete;
    TDataTable& operator=(const TDataTable&) = delete;

    TDataDirectory* Directory() const noexcept { return directory_; }
    TDataSession* Session() const noexcept;
    TDataEngine& Engine() const noexcept { return engine_; }

    // ---- Names and flags ----

    // The table name as the directory keeps it (trimmed, with or without the data extension).
    const platform::ShortString& TableName() const noexcept { return tableName_; }
    void SetTableName(std::string_view name) { tableName_ = platform::ShortString(name); }
    // The name as the opener gave it; messages use it when it is not empty.
    const platform::ShortString& DisplayName() const noexcept { return displayName_; }
    void SetDisplayName(std::string_view name) { displayName_ = platform::ShortString(name); }
    std::string GetName() const { return std::string(TableDisplayName()); }

    bool Exclusive() const noexcept { return exclusive_; }
    void SetExclusive(bool value) noexcept { exclusive_ = value; }
    bool ReadOnly() const noexcept { return readOnly_; }
    void SetReadOnly(bool value) noexcept { readOnly_ = value; }
    bool Temporary() const noexcept { return temporary_; }
    void SetTemporary(bool value) noexcept { temporary_ = value; }
    // A file carries the read-only attribute: no locks are taken and the table is read-only.
    bool Unlockable() const noexcept { return unlockable_; }
    bool FilesOpen() const noexcept { return filesOpen_; }
    // The index file was made anew (empty) at open: the indexes must be rebuilt.
    bool IndexRecreated() const noexcept { return indexRecreated_; }
    // The indexes of a file made anew were rebuilt: later opens leave them as they are.
    void IndexesRebuilt() noexcept { indexRecreated_ = false; }
    // Something was written since the files were opened.
    bool Written() const noexcept { return written_; }

    // Cursors that have the table open ("users").
    std::uint16_t OpenCount() const noexcept { return openCount_; }
    bool InTransaction() const override { return inTransaction_; }
    bool HoldsWriteBack() const override { return inTransaction_ || writeBackHeld_; }
    // An exclusive table on disk: each write-back waits for the journal (ForceBufferFlush).
    bool BatchesWriteBack() const override {
        return exclusive_ && !readOnly_ && !inTransaction_ && journal_.Enabled();
    }
    // An exclusive table's write (a cursor's append, modify or delete): until EndHeldWrite the
    // caches write nothing back to the files, they grow instead, so that no failing write meets
    // a change half made in the caches (an exclusive table writes its changes later, and could
    // not take such a change back). Before the hold starts, dirty units that fill most of a
    // cache are written back; a failure there raises before anything of the write is done.
    // The same for every cursor's write inside a transaction (whose caches write nothing back
    // anyway; no room is made). Nothing for a read-only table, nor for a shared table outside
    // a transaction. Until
    // EndHeldWrite the caches also keep what they held before the write changed them, with
    // the headers and the word keys pending for the text index: TakeBackHeldWrite puts all of
    // it back, so the table is again as the write found it (false, doing nothing, when no
    // held write runs or the caches could not be put back).
    void BeginHeldWrite();
    void EndHeldWrite() noexcept;
    bool TakeBackHeldWrite() noexcept;
    // The close of an exclusive table cannot make its cached changes whole (the word keys held
    // back for its text index could not go in): it gives them all up, as a close whose writing
    // failed does (the files go back to the last commit point, the caches and the pending word
    // keys are dropped, the headers read again), so that the close writes nothing of them.
    // False, doing nothing, for a table that is not exclusive or has no journal.
    bool GiveUpChangesAtClose() noexcept;
    // Before the pending word keys go into the text index during a held write: they are kept
    // for TakeBackHeldWrite (once per write).
    void KeepPendingWordKeysForTakeBack();
    // The table's slot in the directory's lock manager; none for exclusive and read-only
    // tables.
    TDataTableLocks* LockSlot() const noexcept { return lockSlot_; }

    // The use count: up, and down but not below 0.
    std::uint16_t UseCount() const noexcept { return useCount_; }
    void AddReference() noexcept { ++useCount_; }
    void ReleaseReference() noexcept {
        if (useCount_ > 0) --useCount_;
    }

    // ---- Files ----

    // Opens the table's files unless they are open; counts an open unless doNotCount; verify
    // tests the headers. Any error leaves the files closed (and the count as it was) and passes
    // on.
    virtual void OpenTableFiles(bool doNotCount, bool verify);
    // Counts a close unless doNotCount and closes the files when nothing keeps them open (a
    // transaction, other opens, the directory keeping shared tables open); an exclusive
    // writable table writes its changes first and flushes its files when it wrote anything,
    // except that forced drops the cached changes of a temporary table. When that writing
    // fails, a table with a journal puts its files back as they were at its last commit point
    // (the open, or the last write-back of the whole cache), drops the cached changes, closes
    // its files and passes the error on: a close that reports a failure leaves none of its
    // changes. (A table without a journal keeps its files open with the changes cached
    // instead, and the next open writes them.)
    virtual void CloseTableFiles(bool forced, bool doNotCount);
    // Counts an open and creates the three files; on error every file made is deleted. A
    // definition whose data header the open would refuse (an index page size or BLOB block
    // size out of range, say) raises what the open raises (KESTRA_HEADERCORRUPT).
    // With `stayOpen` a temporary table's files are made as an open makes them: they go at
    // their last close (for a creator that keeps the new table open instead of opening it again).
    virtual void CreateTableFiles(const TTableDefinition& definition, bool stayOpen = false);
    // Deletes the data and index files and the BLOB file when it exists.
    virtual void DeleteTableFiles();
    // Renames (or moves into the target directory's folder) the table's files; with toBackup
    // they get the backup extensions and existing backups of that name are deleted first. The
    // directory sets the new table name afterwards.
    virtual void RenameTableFiles(TDataDirectory& target, std::string_view newName, bool toBackup);
    // Writes all buffers, then copies the index file to the table's name (or copyName) with the
    // index backup extension in directoryPath.
    void BackupIndexFile(std::string_view directoryPath, std::string_view copyName = {});
    // Unless keepCurrent, copies the backup over the index file; then deletes the backup
    // (deleteCopy) or, when it lies in another folder, moves it into the table's folder. A copy
    // made under copyName that is kept takes the table's backup name (replacing an older one).
    void RestoreIndexFile(std::string_view directoryPath, bool keepCurrent, bool deleteCopy,
                          std::string_view copyName = {});
    // Empties every open file, then drops and trims all buffers.
    void EmptyTable();
    // Empties the index file and drops its pages.
    void EmptyIndexFile();
    // The full names of the three files.
    std::string DataFileName() const;
    std::string IndexFileName() const;
    std::string BlobFileName() const;
    bool HasBlobFields() const noexcept;

    // Attaches (on) or detaches the lock slot's cut guard to the open files, so that they are
    // read from their mappings while the table's read or write lock is held.
    void GuardFilesAgainstCuts(bool on) noexcept;
    // visit(TBaseFile&) for the shared file of each open table file (none without a lock slot).
    template <class TVisit>
    void ForEachGuardedFile(TVisit&& visit);

    // ---- Kept after the last close (TableReopen.cpp) ----

    // The close of the last user of a shared table that holds nothing unwritten, no lock and no
    // password: counts the close, and the files are closed as CloseTableFiles closes them (their
    // descriptors kept, the share byte and every lock given back), but the headers, descriptors
    // and cached units stay in memory for ReopenKept. False, doing nothing, when the table does
    // not qualify; the caller then closes it as usual.
    bool CloseKeepingCaches();
    // Opens a table closed by CloseKeepingCaches again for one user: true when every file took
    // its kept descriptor back untouched (same file, length and status change time) and the
    // data header read once the share bytes are held again is the one the caches were kept with
    // (every writer moves its change counter before it writes anything, StartJournal; the next
    // read lock looks at the counter again), so that the caches serve as they are. The lock
    // slot is the one the object had. False otherwise, also on any error, with the files
    // closed: the caller frees the object and opens the table anew.
    bool ReopenKept(bool verify) noexcept;
    bool KeptClosed() const noexcept { return keptClosed_; }

    // ---- Change detection ----

    // Re-reads the data header; when its change counter moved, drops every cache and re-reads
    // the index and BLOB headers; true then.
    bool RefreshIfChanged();
    // The table's shared read lock (with a lock slot and no table lock); true when taking it
    // revealed a change and the caches were dropped. With briefly, KESTRA_READLOCK comes after
    // a few short tries (TDataTableLocks::ReadLock).
    bool ReadLock(bool briefly = false);
    void ReadUnlock();
    // The table's write lock, with its transaction byte outside transactions (a held read lock
    // is given up first: the write lock covers it); true when the caches were dropped.
    bool WriteLock();
    void WriteUnlock();

    // ---- Record, table and semaphore locks ----

    // Locks record r with the session's retries. False without doing anything while the table
    // lock is held or its release is deferred; KESTRA_RECLOCKFAILED for r 0, a record already
    // locked here, or when the retries are used up. True when the caches were dropped on the
    // way. The table read lock stays held (the caller's operation frame releases it).
    bool LockRecord(std::int32_t r);
    // Inside a transaction the release is deferred to its end. KESTRA_UNLOCKFAILED for a record
    // not locked here.
    void UnlockRecord(std::int32_t r);
    // Locks every record (KESTRA_LOCKED when a table or record lock is held here or the retries
    // are used up); true when the caches were dropped.
    bool LockAllRecords();
    void UnlockAllRecords();
    // Releases the deferred (or the held) record locks, then the deferred (or held) table lock.
    void ReleaseRecordLocks(bool deferred);
    // Semaphores 1 - kSemaphoreCount; false for another number or when the retries are used up.
    bool LockSemaphore(std::int32_t s);
    bool UnlockSemaphore(std::int32_t s);
    void ReleaseSemaphores();
    bool IsRecordLocked(std::int32_t r) const noexcept { return heldLocks_.GetBit(r); }
    bool IsRecordLockDeferred(std::int32_t r) const noexcept { return deferredLocks_.GetBit(r); }
    // Held or deferred here without a byte lock of its own: a slot this transaction appended
    // beyond the records anyone else can see, while the slot it appended before holds its byte.
    bool IsRecordLockUnseen(std::int32_t r) const noexcept { return unseenLocks_.GetBit(r); }
    bool TableLocked() const noexcept { return tableLocked_; }
    bool TableUnlockDeferred() const noexcept { return tableUnlockDeferred_; }
    bool IsSemaphoreLocked(std::int32_t s) const noexcept { return semaphores_.GetBit(s); }

    // ---- Transactions (the directory decides which tables and which database locks) ----

    virtual void StartTransaction();
    // With end the transaction finishes; without, the changes are written and the table stays
    // in its transaction. flushToDisk asks the operating system to flush the files.
    virtual void Commit(bool flushToDisk, bool end);
    virtual void Rollback();
    // While set, a commit that succeeds keeps what its writes overwrote (for a transaction
    // over several tables, until every table committed): UndoCommit then puts the files back
    // as they were before it and drops the caches (re-reading the headers); ForgetCommit lets
    // it go. A failed commit undoes itself either way.
    void SetKeepCommitWrites(bool keep) noexcept { keepCommitWrites_ = keep; }
    void UndoCommit(bool flushToDisk);
    void ForgetCommit() noexcept;
    // After a commit that flushed kept its writes (SetKeepCommitWrites) and no group journal
    // stands for it: its commit point (the journal made void) reaches the disk. Raises
    // KESTRA_WRITEERR when it cannot; the journal then stays whole and UndoCommit puts back.
    void MakeCommitDurable();
    // A transaction over several tables: the name of its group journal, which the table's
    // journal names while it commits (empty: none; TableJournal.h).
    void SetJournalGroup(std::string name) { journal_.SetGroupName(std::move(name)); }
    // Deletes the empty journal an intermediate commit kept for the transaction's next period
    // (under the transaction's locks; TableJournal.h).
    void DropSpareJournal() noexcept { journal_.DropSpare(); }
    // The journal beside the table's files (empty for memory and temporary tables).
    std::string JournalFileName() const;
    // A restricted transaction holds each table's write lock from before the first table
    // commits until the last one did and its journal went.
    void TakeCommitWriteLock();
    void ReleaseCommitWriteLock();
    bool JournalActive() const noexcept { return journal_.Active(); }
    // After a write of one operation on a shared table failed (outside a transaction): the
    // files go back to what they held before the operation (its write period's journal) and
    // every cache is dropped, so nothing of the operation is left. False, doing nothing, where
    // that is not how the table works (exclusive, in a transaction, read-only, no journal).
    bool RollBackFailedWrite();
    // A write inside the table's transaction failed and what it changed could not be taken
    // back: the transaction's caches hold part of it. From then on every commit of the
    // transaction refuses (CheckCommittable: KESTRA_WRITEERR, the transaction intact) and only
    // a rollback ends it. Nothing outside a transaction.
    void MarkTransactionUnsound() noexcept {
        if (inTransaction_) transactionUnsound_ = true;
    }
    bool TransactionUnsound() const noexcept { return transactionUnsound_; }
    void CheckCommittable();

    // ---- Word keys waiting for the text index ----

    // An exclusive cursor's appends leave their word keys here (each entry the key and the
    // record's slot, in the order they came) instead of inserting each one on its own leaf; the
    // cursor named as settler inserts them sorted (TDataCursor::SettlePendingWordKeys). The
    // table has them settled before it writes its files whole (FlushBuffers, so before a
    // transaction, a backup and the last close); DiscardBuffers drops them with the caches.
    struct TPendingWordKeys {
        std::vector<std::uint8_t> Entries;
        // A settle failed part-way: some of the entries may be in the tree already.
        bool Retried = false;
        // Entries settle once they take this many bytes (about 116,000 keys, the words of
        // some 10,000 records of ten words).
        std::size_t Limit = std::size_t{8} << 20;
    };
    TPendingWordKeys& PendingWordKeys() noexcept { return pendingWordKeys_; }
    void DropPendingWordKeys() noexcept {
        pendingWordKeys_.Entries = {};
        pendingWordKeys_.Retried = false;
    }
    void SetWordKeySettler(TFileCursor* cursor) noexcept { wordKeySettler_ = cursor; }
    TFileCursor* WordKeySettler() const noexcept { return wordKeySettler_; }
    // Has the settler insert the pending word keys, if there are any.
    void SettlePendingWordKeys();

    // ---- Writing ----

    // Writes the changed units, descriptors and headers of the open files (only marks the
    // headers inside a transaction); see the module comment for flushing.
    void FlushBuffers(const TFlushOptions& options);
    void MarkHeadersChanged(const TTableFiles& files);
    // Drops every buffer of the open files; see TDiscardOptions.
    void DiscardBuffers(const TDiscardOptions& options);
    // Asks the operating system to flush every open file (not for a read-only table, nor with
    // ForceBufferFlush, which flushed every write already).
    void FlushToDisk();
    // Until the matching EndFlushedWrites every write-back of the table flushes, as under the
    // session's ForceBufferFlush (ForceBufferFlush answers true): the journal is on the disk
    // before the first byte it keeps is overwritten, and each write-back's commit point is on
    // the disk before it returns. For a change that asks for a flush outside a transaction
    // (INSERT ... VALUES ... COMMIT FLUSH), whose cursor writes as it goes. Scopes nest.
    void BeginFlushedWrites() noexcept { ++flushedWrites_; }
    void EndFlushedWrites() noexcept {
        if (flushedWrites_ > 0) --flushedWrites_;
    }
    void ReadHeaders();
    void VerifyHeaders();
    // One result per file (the BLOB one true without BLOB fields).
    struct TRepairResults {
        bool Data = true;
        bool Index = true;
        bool Blob = true;
    };
    TRepairResults RepairFileHeaders(TFileCursor* cursor, bool verifyOnly);
    void EmptyFiles();

    // ---- Passwords ----

    // Adopts the session password whose check value is the stored one (asking the session's
    // password event); KESTRA_NOTSUFFTABLERIGHTS when none is supplied.
    void CheckPassword(const TMD5Digest& storedCheckValue) override;
    // Adopts the session password of that text (asking the event while it is missing) and
    // returns its MD5 digest enciphered with its cipher.
    TMD5Digest GetPasswordCheckValue(std::string_view passwordText);
    void EncryptBuffer(std::uint8_t* buffer, std::size_t count) override;
    void DecryptBuffer(std::uint8_t* buffer, std::size_t count) override;
    // The adopted password's text (empty when none). Never show or log it.
    std::string GetPassword() const;
    bool HasPassword() const noexcept { return password_ != nullptr; }

    // ---- The files and their pass-through operations ----

    TDataFile& DataFile() noexcept { return *dataFile_; }
    const TDataFile& DataFile() const noexcept { return *dataFile_; }
    TIndexFile& IndexFile() noexcept { return *indexFile_; }
    const TIndexFile& IndexFile() const noexcept { return *indexFile_; }
    TBlobFile& BlobFile() noexcept { return *blobFile_; }
    const TBlobFile& BlobFile() const noexcept { return *blobFile_; }

    std::array<std::uint8_t, kFileHeaderSize> GetDataHeader() const {
        return dataFile_->GetDataHeader();
    }
    void SetHeaderInfo(const TDataHeaderInfo& info) { dataFile_->SetHeaderInfo(info); }
    TFieldDescriptor* GetFieldDef(int position) { return dataFile_->GetFieldDef(position); }
    TFieldDescriptor* FindFieldDefByNumber(std::int16_t number, int* position = nullptr) {
        return dataFile_->FindFieldDefByNumber(number, position);
    }
    TFieldDescriptor* FindFieldDefByName(std::string_view name, int* position = nullptr) {
        return dataFile_->FindFieldDefByName(name, position);
    }
    int GetFieldNumber(std::string_view name) const { return dataFile_->GetFieldNumber(name); }
    void UpdateFieldDef(int position, const TFieldDescriptor& from) {
        dataFile_->UpdateFieldDef(position, from);
    }
    bool IsDefaultPrimaryIndex() const noexcept { return indexFile_->IsDefaultPrimaryIndex(); }
    TIndexDescriptor& GetIndexDef(int slot) { return indexFile_->GetIndexDef(slot); }
    void SetIndexDef(int slot, const TIndexDescriptor& descriptor) {
        indexFile_->SetIndexDef(slot, descriptor);
    }
    void AddSecondaryIndex(const TIndexDescriptor& descriptor) {
        indexFile_->AddSecondaryIndex(descriptor);
    }
    void UpdateIndexDef(int slot, const TIndexDescriptor& descriptor) {
        indexFile_->UpdateIndexDef(slot, descriptor);
    }
    bool IndexNameExists(std::string_view name) const { return indexFile_->IndexNameExists(name); }
    void DeleteIndex(int slot, bool remove) { indexFile_->DeleteIndex(slot, remove); }

    // Pinned units; false when the caches were dropped (the caller starts again).
    bool GetRecord(TFileCursor* cursor, TRecord*& record, TReadAheadDirection direction,
                   bool readAheadAllowed, std::uint32_t slot, TBuffer* known = nullptr) {
        return dataFile_->GetRecord(cursor, record, direction, readAheadAllowed, slot, known);
    }
    void ReleaseRecord(TRecord* record) { dataFile_->ReleaseRecord(record); }
    // The records of the slots into the cache at once, those it lacks read in slot order under
    // one read lock and one change check (TBufferedFile::LoadUnits: the first slot is the one
    // needed now, the others follow as far as the cache has room for them; the list is
    // reordered in place): a walk in index order reads the scattered records it visits next
    // so. False when the check found another process's change (every cache dropped, nothing
    // read).
    bool ReadRecords(std::span<std::uint32_t> numbers) { return dataFile_->LoadUnits(0, numbers); }
    bool GetPage(TFileCursor* cursor, int slot, TPage*& page, std::uint32_t n,
                 TReadAheadDirection direction = TReadAheadDirection::None) {
        return indexFile_->GetPage(cursor, slot, page, n, direction);
    }
    void ReleasePage(TPage* page) { indexFile_->ReleaseBuffer(page); }
    bool GetBlock(TFileCursor* cursor, TBlock*& block, std::uint32_t n) {
        return blobFile_->GetBlock(cursor, block, n);
    }
    void ReleaseBlock(TBlock* block) { blobFile_->ReleaseBuffer(block); }

    // Units taken from or given back to the free chains (pinned; released by the caller).
    bool TakeFreeSlot(TFileCursor* cursor, TRecord*& record) {
        return dataFile_->TakeFreeSlot(cursor, record);
    }
    void FreeSlot(TRecord& record) { dataFile_->FreeSlot(record); }
    bool AllocatePage(TFileCursor* cursor, int slot, TPage*& page) {
        return indexFile_->AllocatePage(cursor, slot, page);
    }
    void FreePage(TPage* page) { indexFile_->FreePage(page); }
    bool AllocateBlock(TFileCursor* cursor, TBlock*& block) {
        return blobFile_->AllocateBlock(cursor, block);
    }
    void FreeBlock(TBlock* block) { blobFile_->FreeBlock(block); }
    // Record and page buffers outside the cache (a cursor's current record, a page being
    // built).
    std::unique_ptr<TRecord> NewRecordBuffer();
    std::unique_ptr<TPage> NewPageBuffer(int slot);

    // Index header fields.
    std::uint32_t GetRootPage(int slot) const { return indexFile_->GetRootPage(slot); }
    void SetRootPage(int slot, std::uint32_t page) { indexFile_->SetRootPage(slot, page); }
    std::uint32_t GetDataRoot(int slot) const { return indexFile_->GetDataRoot(slot); }
    void SetDataRoot(int slot, std::uint32_t page) { indexFile_->SetDataRoot(slot, page); }
    std::uint8_t GetSecondaryCount() const noexcept { return indexFile_->GetSecondaryCount(); }
    void SetSecondaryCount(std::uint8_t count) { indexFile_->SetSecondaryCount(count); }
    // Heads of the free chains (the next unit number when a chain is empty).
    std::int32_t GetFreeRecordHead() const noexcept { return dataFile_->GetFreeRecordHead(); }
    std::uint32_t GetFreePageHead() const noexcept { return indexFile_->GetFreePageHead(); }
    std::uint32_t GetFreeBlockHead() const noexcept { return blobFile_->GetFreeBlockHead(); }
    // Copies of the index and BLOB header images.
    std::array<std::uint8_t, kFileHeaderSize> GetIndexHeader() const {
        return indexFile_->HeaderImage();
    }
    std::array<std::uint8_t, kFileHeaderSize> GetBlobHeader() const {
        return blobFile_->HeaderImage();
    }

    // Unit counts, change counters and file ends (the BLOB ones 0 without BLOB fields).
    std::uint32_t GetRecordSlotCount() const { return dataFile_->GetUnitCount(); }
    std::uint32_t GetPageCount() const { return indexFile_->GetUnitCount(); }
    std::uint32_t GetBlockCount() const;
    std::uint32_t GetDataChangeCount() const { return dataFile_->GetChangeCount(); }
    std::uint32_t GetIndexChangeCount() const { return indexFile_->GetChangeCount(); }
    std::uint32_t GetBlobChangeCount() const;
    std::int64_t GetDataFileEnd() const { return dataFile_->GetFileEnd(); }
    std::int64_t GetIndexFileEnd() const { return indexFile_->GetFileEnd(); }
    std::int64_t GetBlobFileEnd() const;

    // Asserts the table's guarantees: a read-only, unlockable or exclusive table has no lock
    // slot, and a read-only one never wrote; a table with users has its files open, and a
    // closed table holds no lock; a record lock is held or its release deferred, never both, and
    // releases (of records or the table lock) are deferred only inside a transaction; a
    // restricted transaction is a transaction. The Debug build runs it after every operation
    // that changes that state.
    void CheckInvariants() const;

    // ---- What the buffered files ask of their owner ----

    std::string_view TableDisplayName() const override;
    std::string_view DatabaseName() const override { return databaseName_; }
    bool IsExclusive() const override { return exclusive_; }
    // Something was written, or units were appended in the cache that the files do not hold
    // yet (their headers are marked until written): reads may then come back short.
    bool HasUnflushedWrites() const override;
    void MarkWritten() override;
    // The session's ForceBufferFlush, a BeginFlushedWrites scope, or an exclusive table on disk.
    bool ForceBufferFlush() const override;
    bool StrictChangeDetection() const override;
    bool ReadLockForMiss() override { return ReadLock(); }
    bool ReadLockHeld() const override;
    bool IsEncrypted() const override;

  protected:
    // For stand-ins of the table object in the directory's tests.
    void SetOpenCount(std::uint16_t count) noexcept { openCount_ = count; }
    void SetInTransaction(bool value) noexcept { inTransaction_ = value; }
    void SetLockSlot(TDataTableLocks* slot) noexcept { lockSlot_ = slot; }

  private:
    // Tells the journal of every write to the table's files (TableJournal.h).
    class TJournalGuard : public TWriteGuard {
      public:
        explicit TJournalGuard(TDataTable& table) : table_(table) {}
        void BeforeWrite(TEngineFile& file, std::int64_t offset, std::int32_t n) override {
            table_.BeforeFileWrite(file, offset, n);
        }
        void BeforeTruncate(TEngineFile& file, std::int64_t size) override {
            table_.BeforeFileTruncate(file, size);
        }
        void BeforeWrites(
            TEngineFile& file,
            const std::vector<std::pair<std::int64_t, std::int32_t>>& ranges) override {
            table_.BeforeFileWrites(file, ranges);
        }

      private:
        TDataTable& table_;
    };
    void BeforeFileWrite(TEngineFile& file, std::int64_t offset, std::int32_t n);
    void BeforeFileTruncate(TEngineFile& file, std::int64_t size);
    void BeforeFileWrites(TEngineFile& file,
                          const std::vector<std::pair<std::int64_t, std::int32_t>>& ranges);
    // Starts the write period when none runs (see BeforeFileWrite).
    void StartJournal(bool sync);
    // Moves the data header's change counter (a shared or exclusive table): the first write of
    // a period, so that other users look for its journal.
    void MoveChangeCounter();
    // The running period's journal is on the disk and holds everything the period overwrote
    // so far: a power loss before its commit point puts every file back.
    bool DurableJournal() const noexcept;
    bool Journalling() const noexcept { return !journalOff_ && !readOnly_ && journal_.Enabled(); }
    // Replays the journal at its name with journalling off (the replay's own cuts are no period).
    void ReplayJournal();
    std::array<TEngineFile*, 3> JournalFiles() const noexcept;
    // Keeps what the coming write-back overwrites and makes it durable, before a flushing write.
    void PrepareJournal();
    // The commit point of a write period: the journal goes (durably after a flush).
    void FinishJournal(bool durable = false);
    // A journal beside the table: its writer stopped within a write period. The files are put
    // back under the table's write lock. True when a journal was found.
    bool RecoverJournal();
    // Drops every cache after another user changed the table.
    void DropChangedCaches();
    // After an exclusive close's writing failed: the files go back to the last commit point
    // (the journal's replay; when that fails too the journal stays for the next open) and every
    // cached change is dropped. False, doing nothing, for a table without a journal.
    bool TakeBackFailedClose() noexcept;

    [[noreturn]] void RaiseTableError(TEngineErrorCode code) const;
    // Names the three files and passes the flags on (the temporary flag only when opening).
    void SetFileNames(bool opening);
    std::string FileNameWith(std::string_view directoryPath, std::string_view extension) const;
    bool InMemory() const noexcept;
    // Opens the index file, making it anew when it is missing or short (see the module comment).
    void OpenIndexFile();
    // The own names of a new table's files while they are made under fresh ones.
    struct TCreatedNames {
        std::string Data;
        std::string Index;
        std::string Blob;
    };
    // CreateTableFiles' last step for files made under fresh names: the files flushed, the
    // index file given its name (a leftover there makes way; a live table's or creator's file
    // does not: KESTRA_TABLEEXISTS when a table of the name is there, else KESTRA_OSEACCES),
    // the BLOB file's, the folder flushed (KESTRA_WRITEERR), then the data file's.
    void PublishCreatedFiles(const TCreatedNames& names);
    // Closes every open file and releases every lock without writing; never raises.
    void CloseFilesQuietly() noexcept;
    // Releases record locks, the table lock, semaphores and the slot's read and write locks.
    void ReleaseAllLocks();
    // At a close: deletes the empty journal the last shared operation kept, under the write lock
    // (another process's writer may be taking the file up as its own); when the lock cannot be
    // had the file stays, for the next user that finds it. Never raises.
    void DropSpareJournalAtClose() noexcept;
    void EnsureLockRoom(std::int32_t r);
    // Whether r is the slot the next append of this transaction takes beyond the last record:
    // no other user can see or append it before the transaction commits.
    bool IsUnseenNewSlot(std::int32_t r) const;
    // Byte locks for the unseen slots still held (an edit open across the transaction's end),
    // before others can see them.
    void LockHeldUnseenSlots();
    // The data, index and BLOB files.
    std::array<TBufferedFile*, 3> OwnFiles() const noexcept;
    // ReopenKept's files and checks; false when the caches may not serve.
    bool ResumeKeptFiles(bool verify);
    // Writes one file's units, descriptors and header; true when its header was written. With
    // flush, the file is flushed before its header when this call or an earlier unflushed one
    // wrote to it, and again after it; a file nothing was written to is not flushed.
    bool WriteFile(TBufferedFile& file, bool forceHeader, bool flush, bool trim);
    // The retry loop of record and semaphore locks: false when the retries are used up.
    // withReadLock releases the table read lock while waiting and takes it again afterwards.
    bool LockWithRetries(const std::function<bool()>& attempt, bool withReadLock, bool& dropped);

    TDataDirectory* directory_;
    TDataEngine& engine_;
    std::string databaseName_;
    std::uint16_t openCount_ = 0;
    std::uint16_t useCount_ = 0;
    platform::ShortString tableName_;
    platform::ShortString displayName_;
    bool filesOpen_ = false;
    // Closed by CloseKeepingCaches, and which files it closed.
    bool keptClosed_ = false;
    TTableFiles keptFiles_;
    // The lock slot the object had before it was kept: the slot of its name for as long as the
    // directory's lock manager lives (see ResumeKeptFiles).
    TDataTableLocks* keptSlot_ = nullptr;
    // The table name the kept object's files were named under.
    platform::ShortString keptName_;
    // The data header image an open verified the headers under (none: never verified): a
    // kept object taken up under the same image has nothing new to verify.
    bool headersVerified_ = false;
    std::array<std::uint8_t, kFileHeaderSize> verifiedHeader_{};
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool unlockable_ = false;
    bool temporary_ = false;
    TDataTableLocks* lockSlot_ = nullptr;
    TRecordsBitmap heldLocks_;
    TRecordsBitmap deferredLocks_;
    // The record locks (held or deferred) of new slots appended in a transaction that took no
    // byte lock, and the new slot whose byte lock stands for them (0: none).
    TRecordsBitmap unseenLocks_;
    std::int32_t unseenAnchor_ = 0;
    bool tableLocked_ = false;
    bool tableUnlockDeferred_ = false;
    TRecordsBitmap semaphores_;
    std::unique_ptr<TDataFile> dataFile_;
    std::unique_ptr<TIndexFile> indexFile_;
    std::unique_ptr<TBlobFile> blobFile_;
    bool indexRecreated_ = false;
    bool inTransaction_ = false;
    // The transaction holds part of a failed write (MarkTransactionUnsound).
    bool transactionUnsound_ = false;
    // The running transaction is restricted to a list of tables (it took the transaction byte).
    bool restrictedTransaction_ = false;
    bool written_ = false;
    // Written since the files were last flushed to the disk.
    bool unflushed_ = false;
    // The last close of the exclusive table could not write its cached changes.
    bool closeUnwritten_ = false;
    // An exclusive table's write is running: nothing is written back (BeginHeldWrite).
    bool writeBackHeld_ = false;
    // The pending word keys when the held write began: their count, and all of them once a
    // settle during the write took them out (Whole).
    struct THeldWordKeys {
        std::size_t Count = 0;
        bool Retried = false;
        bool Whole = false;
        std::vector<std::uint8_t> Entries;
    };
    THeldWordKeys heldWordKeys_;
    TPendingWordKeys pendingWordKeys_;
    TFileCursor* wordKeySettler_ = nullptr;
    bool keepCommitWrites_ = false;
    // The coming commit point is an intermediate commit of a one-table transaction (or a shared
    // table's operation): the journal file is kept (empty) for the next period.
    bool keepJournalFile_ = false;
    std::unique_ptr<TDataPassword> password_;
    TTableJournal journal_;
    TJournalGuard journalGuard_{*this};
    // The running write-back flushes to the disk: the journal is made durable first.
    bool journalSync_ = false;
    // The running write period overwrote table bytes without a durable journal (an exclusive
    // cursor's evictions): it is safe against a kill, not a power loss, and its flushing
    // write-back does not flush the journal.
    bool periodOverwrote_ = false;
    // PrepareJournal is keeping the pending units: no table byte is written meanwhile.
    bool preparingJournal_ = false;
    // The period started while PrepareJournal kept the units: the change counter moves once
    // the journal is durable.
    bool counterPending_ = false;
    // Open scopes of BeginFlushedWrites.
    int flushedWrites_ = 0;
    // The last commit flushed to the disk (asked to, or every write-back flushes).
    bool commitFlushed_ = false;
    // The files are being made (CreateTableFiles): nothing to keep.
    bool journalOff_ = false;
    bool commitWriteLocked_ = false;
};

// Makes a new, closed table object of the directory.
using TDataTableMaker = std::function<std::unique_ptr<TDataTable>(TDataDirectory& directory)>;
// Installs a maker in place of the table object itself (an empty maker goes back to it).
// Process-wide; for stand-ins in tests; set before tables are opened.
void SetDataTableMaker(TDataTableMaker maker);
// A new table object: from the installed maker, else a TDataTable.
std::unique_ptr<TDataTable> MakeDataTable(TDataDirectory& directory);

// True when the data file under the (disk) name holds a written header: a table. A missing
// data file, one shorter than its header or one whose header is all zeros (a create that was
// cut off, or a file made empty by hand) is none, and a create may take its name.
bool DataFileMakesTable(std::string_view fileName);

}  // namespace engine::storage
