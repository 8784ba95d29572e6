// The table cursor: the engine's handle on one table of one database.
//
// Every dataset component and every table of an SQL statement owns one TDataCursor; every read,
// write, search, range, filter, index switch, BLOB access and table-level operation on the table
// goes through it. Cursors on the same table share one TDataTable (its files, caches, headers
// and locks); each cursor keeps its own position, current index, range, record buffers and
// copies of the field descriptors.
//
// This header is the cursor's own: the object with all its machinery (its members in
// CursorState.h) and the frame every operation runs in; the operations live in files by role
// (CursorDefinitions.cpp: the checks of table definitions and the field descriptor copies).
// What the components and the SQL engine may call is its face, TTableCursor (TableCursor.h),
// the public base of TDataCursor; only the cursor's own files, its tests, benchmarks and fuzz
// targets include this header.
//
// Guarantees:
// - A second OpenCursor of an open cursor changes nothing. Any failure inside OpenCursor closes
//   the cursor again (discarding) and passes the error on unchanged; CloseCursor gives back
//   everything the open made, and the destructor closes first.
// - Change detection: every operation resynchronises the cursor with changes made by others
//   (CursorResync.cpp tells how); exclusive cursors and cursors without locking never do.
// - TCursorReadFrame and TCursorWriteFrame (CursorFrames.h) release their lock on every path;
//   an error raised while releasing passes on only when no other error is on its way.
// - Errors name the display name (or the table name) and the database name.
//
// The cursor is the owner (TExpOwner) of the expressions of its filters.
//
// The caller: a cursor is used by one thread at a time. The mode flags are set while the cursor
// is closed. Record slots and pages borrowed through ReadRecord and GetIndexPage are given back
// (ReleaseRecord, ReleasePage) on every path.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/cursor/ChangeSnapshot.h"
#include "engine/cursor/ComputedColumnsState.h"
#include "engine/cursor/CursorEvents.h"
#include "engine/cursor/CursorLimits.h"
#include "engine/cursor/CursorState.h"
#include "engine/cursor/EditJournal.h"
#include "engine/cursor/IndexBuildTypes.h"
#include "engine/cursor/IndexTree.h"
#include "engine/cursor/KeptFields.h"
#include "engine/cursor/KeyBytes.h"
#include "engine/cursor/NotedPlace.h"
#include "engine/cursor/OpenBlobs.h"
#include "engine/cursor/RangeKeyWrites.h"
#include "engine/cursor/ReadAheadState.h"
#include "engine/cursor/ReadLockKeeping.h"
#include "engine/cursor/RecordFlags.h"
#include "engine/cursor/TableCursor.h"
#include "engine/cursor/TextIndexParams.h"
#include "engine/cursor/TreeChangeState.h"
#include "engine/cursor/ViewCombineState.h"
#include "engine/cursor/WordKeyLog.h"
#include "engine/expr/ExpOwner.h"
#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/storage/BufferCache.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/EngineHooks.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Locales.h"
#include "engine/storage/RecordsBitmap.h"
#include "engine/storage/Support.h"
#include "engine/storage/TableFormats.h"
#include "platform/core/Assert.h"
#include "platform/core/ShortString.h"

namespace engine::cursor {

using engine::storage::TFieldDescriptor;
using engine::storage::TIndexDescriptor;

struct TAlterTextSettings;  // AlterTextSettings.h

// ---- The cursor -----------------------------------------------------------------------------

class TDataCursor : public TTableCursor,
                    public engine::storage::TFileCursor,
                    public engine::storage::TFilteredKeyOwner,
                    private TCursorState {
  public:
    // Registers the cursor with the directory.
    explicit TDataCursor(engine::storage::TDataDirectory* directory, bool remote = false);
    // Closes (discarding), unregisters and frees everything the cursor made.
    ~TDataCursor() override;
    TDataCursor(const TDataCursor&) = delete;
    TDataCursor& operator=(const TDataCursor&) = delete;

    // Asserts what open and close guarantee (the Debug build runs it).
    void CheckInvariants() const;

    // ---- Owner and names ----

    engine::storage::TDataDirectory* Directory() const noexcept { return directory_; }
    // The shared table object; nullptr while closed.
    engine::storage::TDataTable* Table() const noexcept { return table_; }
    engine::storage::TDataSession* GetSession() const noexcept;
    engine::storage::TDataEngine& Engine() const noexcept;
    // The database name errors give.
    std::string GetDatabaseName() const;

    const platform::ShortString& TableName() const noexcept { return tableName_; }
    // Only while closed (KESTRA_TABLEOPEN); the name is reduced to a table name.
    void SetTableName(std::string_view name);
    // The same reduction, at any time.
    void SetDisplayName(std::string_view name);
    // A name GetDisplayName gave for the same engine (reduced already), set as it is.
    void SetReducedDisplayName(std::string_view reduced) { displayName_.assign(reduced); }
    // The display name, or the table name when none is set.
    std::string_view GetDisplayName() const noexcept;

    TCursorModes& Modes() noexcept { return modes_; }
    const TCursorModes& Modes() const noexcept { return modes_; }
    bool IsOpen() const noexcept { return open_; }
    bool ReusableWhenClosed() const noexcept {
        return !open_ && table_ == nullptr && !readLock_.Held && !readLock_.ViewKept &&
               !changeCheckSuspended_ && componentRecord_ == nullptr;
    }
    bool IsExclusive() const noexcept { return modes_.Exclusive; }
    bool IsReadOnly() const noexcept { return modes_.ReadOnly; }

    // ---- Open and close ----

    void OpenCursor();
    // discard: an exclusive temporary table drops its cached changes instead of writing them.
    void CloseCursor(bool discard);
    // This closed cursor takes over the open table of `from`, which ends closed.
    void TakeOverTable(TDataCursor& from);
    // The change check with the read lock whatever the session's setting, then the unlock.
    void Refresh();
    void HoldReadLock(bool briefly = false);
    void ReleaseReadLock();
    // The read lock taken and the cursor resynchronised; on a failure the lock is given back.
    void TakeReadLockAndResync(bool briefly = false);

    // The data header of the table (and its password); works on a closed cursor too.
    engine::storage::TDataHeader GetDataHeader(std::string* password = nullptr,
                                               std::size_t maxPasswordLength = 255);

    // ---- The frame of every operation ----

    // The change check at the start of a reading operation.
    void CheckForChanges();
    // Seeks the key a list move left pending in the tree (nothing without one).
    void SettleTreePosition();
    // The start an open of a statement's source table left for later (startPending_): taken
    // by the frames on entry (StandAtPendingStart) or in a frame of its own (TakePendingStart).
    bool StartPending() const noexcept { return startPending_; }
    // An operation entered a frame: the cursor no longer stands untouched where ResyncToBegin
    // left it (begunUntouched_).
    void DropBegunUntouched() noexcept { begunUntouched_ = false; }
    void StandAtPendingStart();
    void TakePendingStart();
    // Takes the read lock (unless exclusive or without locking) and resynchronises on a change.
    void ReadLockAndResync(bool briefly = false);
    // Takes the read lock only; true when it revealed another process's change.
    bool ReadLockTable(bool briefly = false);
    void ReadUnlockTable();
    // The write lock of a writing operation (resynchronising on a change) and its release.
    void WriteLockTable();
    void WriteUnlockTable();
    // Whether the table changed since the snapshot (never for an unlocked cursor).
    bool HasTableChanged() const;
    void SnapshotChangeCounters();
    // Resynchronises when HasTableChanged, unless the change check is suspended.
    void ResyncIfChanged();
    // New snapshot, view recomputed, current record found again.
    void Resync();
    // As TTableCursor::ResyncToBegin.
    void ResyncToBegin();
    // Set by the SQL engine while it changes the table through this cursor.
    void SetChangeCheckSuspended(bool value) noexcept { changeCheckSuspended_ = value; }
    bool ChangeCheckSuspended() const noexcept { return changeCheckSuspended_; }

    // Guards: KESTRA_NEEDEXCLACCESS, KESTRA_OSEACCES, KESTRA_TABLEOPEN.
    void CheckExclusive();
    void CheckWritable() const;
    void CheckClosed() const;
    // Commits the database's active transaction before a table-level operation.
    void CommitBeforeMaintenance();
    // Raises a non-zero code naming the table, the database and the context text.
    void CheckErrorCode(engine::storage::TEngineErrorCode code, std::string_view context) const;
    // Raises the code naming the display name, the database and the field and index given.
    [[noreturn]] void RaiseCursorError(engine::storage::TEngineErrorCode code,
                                       std::string_view field = {},
                                       std::string_view index = {}) const;

    // ---- Table definitions (CursorDefinitions.cpp) ----

    // Checks and normalises a whole definition in place; raises at the first fault.
    void ValidateTableDefinition(engine::storage::TTableDefinition& definition,
                                 bool computedColumnsAllowed);
    // The field part: trimmed names, sizes, physical sizes and (assignOffsets) record offsets.
    void ValidateFieldDefs(bool assignOffsets, std::span<TFieldDescriptor> fields,
                           bool computedColumnsAllowed);
    // The index part: slot 0, then the secondary indexes, then the text index.
    void ValidateIndexDefs(std::uint32_t indexPageSize, std::span<TIndexDescriptor> indexes,
                           TIndexDescriptor& textIndex, std::span<TFieldDescriptor> fields);
    // 4096, 8192 or 16384 from the longest key of valid definitions (slot 0 normalised).
    std::uint32_t ComputeIndexPageSize(std::span<TFieldDescriptor> fields,
                                       std::span<TIndexDescriptor> indexes);
    // Replaces the field copies with the columns of a query result.
    void InstallFieldDefs(std::span<const TFieldDescriptor> fields);
    // Copies the table's field descriptors at open and derives the record flags.
    void LoadFieldDefs();

    std::span<const TCursorField> Fields() const noexcept { return fields_; }
    // Position 1 - field count; nullptr outside.
    const TCursorField* Field(int position) const noexcept;
    std::uint16_t GetFieldCount() const noexcept { return fieldCount_; }
    // The record buffer size: the stored record plus the computed columns.
    std::uint16_t GetRecordSize() const noexcept { return recordSize_; }
    bool HasAutoIncFields() const noexcept { return flags_.AutoInc; }
    bool HasConstraints() const noexcept { return flags_.Constraints; }
    bool HasDefaults() const noexcept { return flags_.Defaults; }
    bool HasComputedColumns() const noexcept { return flags_.Computed; }
    // The fields (numbered as GetTableFieldDef numbers them) a reader reads of each record
    // from now on: record reads then copy only their bytes, with the record header and every
    // index's key fields, into the current record and the caller's buffer (whose other bytes
    // are left as they are). An empty list, or a table whose records are enciphered or have
    // computed columns, reads whole records. Closing the cursor reads whole records again.
    void SetReadFields(std::span<const std::int16_t> numbers);
    // The stretches reads copy now (none while they copy whole records).
    std::span<const engine::storage::TUnitBytes> ReadParts() const noexcept {
        if (!ReadsParts()) return {};
        return readParts_;
    }

    // ---- Table maintenance (CursorMaintenance.cpp; emptying the table CursorEditing.cpp) ----

    // Creates the table of the cursor's name; the cursor is closed again on return. Returns 0.
    int CreateTable(engine::storage::TTableDefinition definition,
                    const TCreateTableOptions& options);
    // The cursor must be closed; the table's header is read first (signature and password).
    void DeleteTable();
    // Renames the table within its database; newName is a table name, not a path.
    void RenameTable(std::string_view newName);
    // Removes every record, key and BLOB of the open table; the cursor stays open.
    void EmptyTable();
    // The same without placing the cursor: only a take-over of the table or the close may
    // follow (both leave whatever place it had).
    void EmptyTableForTakeOver();
    // Copies the cursor's view into a table of a database, replacing one of that name.
    void CopyTable(std::string_view destinationDatabase, std::string_view destinationTable,
                   bool copyIndexes);
    // Rebuilds the table in the order of an index; returns the records copied + 1.
    std::int32_t OptimizeTable(std::string_view indexName, bool noBackupFiles);
    // Moves the (closed) table's files to the backup names, replacing older backups.
    void RenameToBackup();
    // Moves the (closed) table's files into database under name (a table name, not a path).
    void MoveTableInto(engine::storage::TDataDirectory* database, std::string_view name);
    // The open table's index file copied to (restored from) its backup name in a folder.
    void BackupIndexFile(std::string_view databasePath);
    void RestoreIndexFile(std::string_view databasePath, bool keepCurrent, bool deleteCopy);
    // A copy of the open table's index file for a build to put back; answers its name.
    std::string MakeIndexCopy(const std::string& folder);

    // ---- Text-index settings (TextIndexParams.cpp, TextIndexParamsStore.cpp) ----

    // Loads the settings once per opening of the cursor.
    void TextIndexParams();
    const engine::storage::TLocaleStringList& GetTextIndexStopWords();
    engine::storage::TByteSet GetTextIndexSpaceChars();
    engine::storage::TByteSet GetTextIndexIncludeChars();
    // Replaces the settings (no list: no stop words); they are written when the cursor closes.
    void SetTextIndexParams(const platform::TStringList* stopWords,
                            const engine::storage::TByteSet& spaceChars,
                            const engine::storage::TByteSet& includeChars);
    // Reads the chain (KESTRA_INDEXCORRUPT when damaged), or the engine's defaults without one.
    void ReadTextIndexParams();
    // Writes the chain when the settings were changed (run by CloseCursor).
    void WriteTextIndexParams();
    // The first page of the chain; 0 when the table has none.
    std::uint32_t GetTextIndexParamPage() const;

    // ---- Full-text word keys and text search (CursorTextIndex.cpp) ----

    // Whether the field is in the text index's list of fields.
    bool IsTextIndexedField(std::int16_t number) const;
    // The distinct words of text with their occurrence counts (the objects).
    void SplitTextIndexWords(std::string_view tableName, std::string_view fieldName, bool wildcards,
                             engine::storage::TLocaleStringList& words, std::string_view text);
    // After an append into slot recordNumber: the keys of the record's words.
    void AddRecordWords(const std::uint8_t* record, std::int32_t recordNumber);
    // The same for a record buffer carrying its slot number in bytes 1 - 4.
    void AddRecordWords(const std::uint8_t* record);
    // After a modify: only the words that changed; true when a key changed.
    bool UpdateRecordWords(const std::uint8_t* newRecord, const std::uint8_t* oldRecord,
                           std::int32_t recordNumber);
    // After a delete: the keys of the record's words, each deleted when present.
    void RemoveRecordWords(const std::uint8_t* record);
    // As AddRecordWords, the memo values read from the record's stored BLOB chains.
    void AddStoredRecordWords(const std::uint8_t* record);
    // Whether every word key of the stored record is in index 31 referencing its slot.
    bool CheckRecordWords(const std::uint8_t* record);
    // The steps for one field value; keyField is the field number the keys carry.
    void InsertWordKeys(std::int16_t keyField, std::string_view fieldName, std::string_view text,
                        std::int32_t recordId, std::int32_t recordNumber);
    // KESTRA_INDEXCORRUPT when the key of a word of the old text is missing.
    bool ReplaceWordKeys(std::int16_t keyField, std::string_view fieldName,
                         std::string_view oldText, std::string_view newText,
                         std::int32_t oldRecordId, std::int32_t newRecordId,
                         std::int32_t recordNumber);
    void DeleteWordKeys(std::int16_t keyField, std::string_view fieldName, std::string_view text,
                        std::int32_t recordId);
    bool FindWordKeys(std::int16_t keyField, std::string_view fieldName, std::string_view text,
                      std::int32_t recordId, std::int32_t recordNumber);
    // The 68-byte key of a word (upper-cased here).
    void BuildWordKey(std::int16_t keyField, std::string_view word, std::int32_t recordId,
                      std::uint8_t* key) const;
    // TEXTSEARCH and TEXTOCCURS for one record.
    bool TextSearch(std::string_view fieldName, std::string_view fieldText,
                    std::string_view searchText);
    std::int32_t TextOccurs(std::string_view fieldName, std::string_view fieldText,
                            std::string_view searchText);
    bool TextSearch(const engine::expr::TExpToken& column, std::string_view words,
                    std::string_view text) override;
    std::int32_t TextOccurs(const engine::expr::TExpToken& column, std::string_view words,
                            std::string_view text) override;
    // The index search of a filter: bitmap becomes the records matching the search.
    void TextSearchIntoBitmap(engine::storage::TRecordsBitmap& bitmap, std::int16_t fieldNumber,
                              std::string_view searchText, std::string_view fieldName);
    // The optimiser's estimate of an optimised TEXTSEARCH: 0, the text index has no statistics.
    std::int32_t EstimateTextSearch() const noexcept { return 0; }
    // The word keys a write's text-index step changes are noted; UndoWordKeys takes them back.
    void StartWordKeyLog() noexcept;
    void StopWordKeyLog() noexcept { wordKeys_.Logging = false; }
    void UndoWordKeys();
    // Puts the table's pending word keys into the text index.
    void SettlePendingWordKeys() override;
    // Settles the table's pending word keys, whichever cursor holds them.
    void SettleTableWordKeys();

  private:
    void NoteWordKey(const std::uint8_t* key, std::uint32_t record, bool inserted);
    // The word-key log of the running write, deferral and gathering (WordKeyLog.h).
    TWordKeyState wordKeys_;

  public:
    // ---- BLOB access (CursorBlobs.cpp; opening under the read frame CursorBlobOpen.cpp) ----

    // Opens the field's value (or counts one more open); size receives the value's size.
    void OpenBlob(int field, std::uint8_t* record, std::uint32_t& size, bool freeWhenDone,
                  bool tableFields, engine::storage::TBlobOpenMode mode);
    // One open less; the last one puts the block number back into the field.
    void FreeBlob(int field, std::uint8_t* record, bool tableFields);
    // Copies min(count, size - offset) bytes from the offset; returns the count copied.
    std::uint32_t GetBlob(int field, const std::uint8_t* record, bool tableFields,
                          std::uint32_t count, void* target, std::uint32_t offset);
    // Writes count bytes at the offset of a value opened ReadWrite.
    void PutBlob(int field, std::uint8_t* record, bool tableFields, std::uint32_t count,
                 const void* source, std::uint32_t offset);
    // Only for a value opened ReadWrite: grows it with zeros or cuts it to size.
    void TruncateBlob(int field, std::uint8_t* record, bool tableFields, std::uint32_t size);
    std::uint32_t GetBlobSize(int field, const std::uint8_t* record, bool tableFields);
    // Frees every open BLOB (all) or those marked free when done.
    void FreeAllBlobs(bool all);
    // Open BLOBs held by the record put their block number and BLOB id in their fields.
    void StoreBlobReferences(std::uint8_t* record, bool tableFields);
    // Frees the record's open BLOBs that are not modified (an edit being cancelled).
    void FreeUnmodifiedBlobs(std::uint8_t* record);
    // Opens every BLOB field of the record as a read snapshot (the old values of a change).
    void OpenRecordBlobsForRead(std::uint8_t* record, bool tableFields);
    // Opens and empties every BLOB field of a table record about to be deleted.
    void EmptyRecordBlobs(std::uint8_t* record);
    // Every modified open BLOB but the read snapshots gets a new BLOB id.
    void AssignNewBlobIds(std::uint8_t* record, bool tableFields);
    // Writes the chain of every modified open BLOB; true when anything was written.
    bool WriteModifiedBlobs();
    // Before a write's BLOB steps: the state of every open value is kept. After the write was
    // taken back: each value kept gets its state back (its chain is written again at the next
    // post), and the values the write opened for itself go without being written.
    void KeepOpenBlobsForTakeBack();
    void PutBackOpenBlobs() noexcept;
    // The end of a write's BLOB steps: every open value is let go, kept for PutBackOpenBlobs.
    void LetGoWrittenBlobs();
    // FreeBlob for every BLOB field of the record that holds a handle of this cursor.
    void CloseRecordBlobs(std::uint8_t* record, bool tableFields);
    // The chain walks on the table's BLOB file (KESTRA_MEMOCORRUPT for a damaged chain).
    bool ReadBlobChain(engine::storage::TBlobBuffer& blob);
    void WriteBlobChain(engine::storage::TBlobBuffer& blob);
    void FreeBlobChain(engine::storage::TBlobBuffer& blob);
    void FreeBlockChain(engine::storage::TBlobBuffer& blob, std::uint32_t first,
                        std::int32_t count);
    // The BLOB part of copying a record: the value of source becomes a new value in target.
    void CloneBlobField(const TFieldDescriptor& field, std::uint8_t* source, std::uint8_t* target);
    // The blocks the cursor wants read ahead, capped by the BLOB file's read-ahead limit.
    std::int32_t GetBlobReadAheadCount() const noexcept;
    // The blocks a value of n bytes takes: ceil(n / (B - 18)).
    std::uint32_t BlobBlocksFor(std::uint64_t n);
    // The BLOB id bytes of a BLOB field in a record buffer.
    static std::int32_t GetFieldBlobId(const TFieldDescriptor& field, const std::uint8_t* record);
    static void SetFieldBlobId(const TFieldDescriptor& field, std::uint8_t* record,
                               std::int32_t id);
    // The open BLOB of a handle value; nullptr when it is not a handle of this cursor.
    engine::storage::TBlobBuffer* FindOpenBlob(std::int32_t reference) const noexcept;
    std::size_t OpenBlobCount() const noexcept { return blobs_.Open.size(); }
    // The open BLOBs in list order, 0 - OpenBlobCount() - 1 (the text index reads each value's
    // field, content and snapshot).
    const engine::storage::TBlobBuffer& OpenBlobAt(std::size_t i) const {
        return *blobs_.Open.at(i).Buffer;
    }

  private:
    const TFieldDescriptor& BlobFieldDef(int field, bool tableFields) const;
    // The open BLOB the field of the record holds; KESTRA_INVALIDBLOBHANDLE when none.
    engine::storage::TBlobBuffer& HeldBlob(const TFieldDescriptor& field,
                                           const std::uint8_t* record) const;
    void OpenBlobUnframed(const TFieldDescriptor& field, std::uint8_t* record, std::uint32_t& size,
                          bool freeWhenDone, engine::storage::TBlobOpenMode mode);
    void ReleaseOpenBlob(const TFieldDescriptor& field, std::uint8_t* record,
                         engine::storage::TBlobBuffer& blob);
    std::int32_t NextBlobHandle() const noexcept;
    // The BLOB values open on this cursor's records, by handle (OpenBlobs.h).
    TOpenBlobs blobs_;

  public:
    // ---- Verify and repair (TableVerify.cpp) ----

    // Verifies (or repairs) a closed table; true when nothing was found wrong.
    bool RepairTable(const TRepairOptions& options);
    // Checks (and with a repair mends) the BLOB chain of one record's field.
    bool VerifyBlobChain(bool verifyOnly, std::uint32_t& firstBlock, bool acceptBlobIds,
                         std::int32_t recordId, std::uint32_t physicalRecord, std::int32_t blobId,
                         std::unordered_set<std::uint32_t>* claimed = nullptr);
    // The header checks of the three table files, each logging its own lines.
    engine::storage::TDataTable::TRepairResults RepairFileHeaders(bool verifyOnly);
    // Empties the index file (every tree and the text-index settings chain).
    void EmptyIndexFile();
    // The run's own state lives in the checker.
    friend class TTableCheck;
    // Index 0's keys built again from the records. The current index is kept.
    void RebuildRecordIdIndex();
    // Run by the open when the table object had to make its index file anew.
    void RecreateDefaultIndexes();
    // Adds a secondary index and builds its keys from the records.
    void AddSecondaryIndex(TIndexDescriptor descriptor, bool dropDuplicates);
    // Drops the index of that name; KESTRA_INVALIDINDEXNAME when there is none.
    void DeleteIndex(std::string_view name);
    // Frees the pages of an index; with remove, a secondary slot goes.
    void DropIndex(int slot, bool rebuildRecordId, bool remove);
    // Removes a stored record whose key the index given never received.
    void RemoveRecordExceptIndex(engine::storage::TRecord& record, int index);
    // The same for a record that the marked indexes never received.
    void RemoveRecordKeeping(engine::storage::TRecord& record, const TIndexMarks& without);
    // One run that builds the keys of the marked indexes from the records.
    void BuildMarkedKeys(TKeyBuild& build, TDataLostQuestion& question, TPercentRule& progress);
    // Logs and removes the refused records (RemoveRecordKeeping with the marked indexes).
    void RemoveRefusedRecords(const TKeyBuild& build);

    // ---- Index builds from sorted keys (SortedKeyBuild.cpp; gathering CursorIndexBuild.cpp) ----

    // The live records a walk over that many slots sizes its lists for.
    std::size_t ExpectedLiveRecords(std::uint32_t slots) const;
    // The keys of one record in every marked index; a failure gathers nothing.
    void GatherRecordKeys(TGatheredKeys& keys, const std::uint8_t* record, std::uint32_t n);
    // The records refused by the marked unique indexes; false when refuse stops the run.
    bool ResolveGatheredKeys(TGatheredKeys& keys,
                             const std::function<bool(std::uint32_t, int)>& refuse);
    // The keys of the records not refused into the marked trees; keys is emptied.
    void InsertGatheredKeys(TGatheredKeys& keys);

  private:
    // Entry numbers of the current index's entries in key order.
    std::vector<std::uint32_t> SortedEntryOrder(const std::vector<std::uint8_t>& entries);
    // The entries (key, then 4-byte slot) into the current index in the order given.
    void InsertSortedEntries(const std::vector<std::uint8_t>& entries,
                             std::span<const std::uint32_t> order);
    // Builds the empty tree of the current index from count sorted keys: key(i, key, reference).
    void BuildTreeBottomUp(
        std::size_t count,
        const std::function<void(std::size_t, const std::uint8_t*&, std::uint32_t&)>& entry);

  public:
    // The word keys of a stored record, each deleted when present.
    void RemoveStoredRecordWords(const std::uint8_t* record);

    // ---- Table restructuring: definitions compared, descriptors updated (CursorAlter.cpp) ----

    // Whether a stored field and its new definition need the records converted.
    static bool FieldDefChanged(const engine::storage::TFieldDescriptor& stored,
                                const engine::storage::TFieldDescriptor& replacement);
    // Whether an index must be rebuilt for its new definition.
    bool IndexDefChanged(const engine::storage::TIndexDescriptor& stored,
                         const engine::storage::TIndexDescriptor& replacement,
                         std::span<const engine::storage::TFieldDescriptor> storedFields,
                         std::span<const engine::storage::TFieldDescriptor> newFields) const;
    // Rewrites an index's key field numbers to the fields' positions 1..n.
    static void MapIndexFieldsToPositions(std::span<const engine::storage::TFieldDescriptor> fields,
                                          engine::storage::TIndexDescriptor& index);
    // Numbers the fields 1..n and rewrites every index's key field list to match.
    static void RenumberFieldsToPositions(std::span<engine::storage::TFieldDescriptor> fields,
                                          std::span<engine::storage::TIndexDescriptor> indexes);
    // Descriptor changes in place on the open table (written when it closes).
    void UpdateFieldDef(int position, const engine::storage::TFieldDescriptor& from);
    void SetHeaderInfo(const engine::storage::TDataHeaderInfo& info);
    // The descriptors and header settings take those of a definition in place.
    void UpdateDefinitionInPlace(const engine::storage::TTableDefinition& definition);
    // Replaces the whole definition of a closed table (exclusive, writable cursor).
    void AlterTable(engine::storage::TTableDefinition definition, bool noBackupFiles,
                    const TAlterTextIndex& textIndex);
    // The steps of one alter run (CursorAlter.cpp).
    friend class TTableAlter;
    // The index-only path of an alter: indexes dropped, replaced and rebuilt in place.
    void AlterIndexes(const engine::storage::TTableDefinition& definition,
                      std::span<const engine::storage::TFieldDescriptor> stored,
                      const TAlterTextSettings& text, bool noBackupFiles);

    // ---- Delimited text import and export (CursorImportExport.cpp) ----

    // Appends a record for each line of a delimited text file; returns the records appended.
    std::int32_t ImportTable(std::string_view fileName, std::span<const TFieldDescriptor> fields,
                             const TTextTransferFormat& format);
    // Writes the records of the view to a delimited text file; returns the records written.
    std::int32_t ExportTable(std::string_view fileName, std::span<const TFieldDescriptor> fields,
                             const TTextTransferFormat& format);

    // ---- Upgrade of older table formats (CursorUpgrade.cpp) ----

    // Rewrites a closed table of an older format (0 - 5) in the current one.
    void UpgradeTable(bool hasLogHandler, bool hasProgressHandler);
    // The current literal form of an older table's default, minimum or maximum text.
    static std::string ConvertOldValueText(std::string_view text,
                                           engine::storage::TFieldDataType type);
    // The steps of one upgrade run (CursorUpgrade.cpp).
    friend class TTableUpgrade;

    // ---- Maintenance events ----

    void SetSteppedProgressHandler(void* owner, TSteppedProgressEvent routine) noexcept {
        events_.SetSteppedProgressHandler(owner, routine);
    }
    void SetLogHandler(void* owner, TLogEvent routine) noexcept {
        events_.SetLogHandler(owner, routine);
    }
    void SetProgressHandler(void* owner, TProgressEvent routine) noexcept {
        events_.SetProgressHandler(owner, routine);
    }
    void SetDataLostHandler(void* owner, TDataLostEvent routine) noexcept {
        events_.SetDataLostHandler(owner, routine);
    }
    void DoSteppedProgress(std::string_view step, std::uint16_t percentDone) const {
        events_.DoSteppedProgress(step, percentDone);
    }
    void DoLogMessage(std::string_view message) const { events_.DoLogMessage(message); }
    void DoProgress(std::uint16_t percentDone) const { events_.DoProgress(percentDone); }
    void DoDataLost(TDataLossCause cause, std::string_view contextInfo, bool& continueOperation,
                    bool& stopAsking) const {
        events_.DoDataLost(cause, contextInfo, continueOperation, stopAsking);
    }
    const TCursorEvents& Events() const noexcept { return events_; }
    // The session's percent step: 100 div ProgressSteps, 100 for 0 steps.
    int GetProgressStep() const noexcept;

    // ---- What the table files ask of the cursor ----

    std::int32_t RecordsToReadAhead(engine::storage::TReadAheadDirection direction) override;
    std::int32_t BlobBlocksNeeded() override;
    // While a scan reads the slots of a bitmap in slot order (filters, the filtered-key list),
    // read-ahead follows the scan's bitmap from the slot being read rather than the cursor's
    // own position; nullptr ends it.
    void SetScanReadAhead(const engine::storage::TRecordsBitmap* bitmap,
                          std::int32_t slot) noexcept {
        readAhead_.ScanBitmap = bitmap;
        readAhead_.ScanSlot = slot;
    }
    void LogMessage(std::string_view line) override { DoLogMessage(line); }

    // ---- What the expression language asks of its owner ----

    // Filter errors: KESTRA_INVALIDFILTER with the display name and the database name.
    engine::expr::TExpErrorContext ErrorContext() const override;
    // The cursor's parser, set up for a filter text.
    engine::expr::TExpressionParser& FilterParser();
    // The cursor's type checker, set up the same way, resolving columns through the cursor.
    engine::expr::TExpressionVerifier& FilterVerifier();

    // ---- Table properties: from the open table, else from the closed table's header ----

    std::uint32_t GetLocaleId();
    std::uint32_t GetIndexPageSize();
    std::uint32_t GetBlobBlockSize();
    std::uint16_t GetUserMajorVersion();
    std::uint16_t GetUserMinorVersion();
    std::string GetDescription();
    bool IsEncrypted();
    // The password of the table (never show or log it).
    std::string GetPassword();
    std::int32_t GetLastAutoInc();
    // Usable bytes of a BLOB block (B - 18) and of an index page (P - 13).
    std::uint32_t GetBlobBlockDataSize() { return GetBlobBlockSize() - 18; }
    std::uint32_t GetIndexPageDataSize() { return GetIndexPageSize() - 13; }

    // ---- Thin accessors of the open table ----

    std::uint16_t GetStoredRecordSize() const;
    std::uint16_t GetTableFieldCount() const;
    std::uint16_t GetBlobFieldCount() const;
    std::int32_t GetTableRecordCount() const;
    void SetTableRecordCount(std::int32_t count);
    void IncTableRecordCount();
    void DecTableRecordCount();
    std::uint32_t GetPhysicalRecordCount() const;
    std::uint32_t GetIndexPageCount() const { return OpenTable().GetPageCount(); }
    std::uint32_t GetBlobBlockCount() const;
    std::int32_t GetLastRecordId() const;
    void SetLastRecordId(std::int32_t id);
    std::int32_t IncLastRecordId();
    void SetLastAutoInc(std::int32_t value);
    std::int32_t IncLastBlobId();
    std::int32_t GetFreeRecordHead() const;
    std::uint32_t GetFreePageHead() const;
    std::uint32_t GetFreeBlockHead() const;
    void DiscardBuffers(const engine::storage::TDiscardOptions& options);

    // ---- Index pages of the current index (0 - 30) or of the text index ----

    void SetFreePageHead(std::uint32_t page);
    std::uint32_t GetRootPage() const { return OpenTable().GetRootPage(CurrentIndexSlot()); }
    void SetRootPage(std::uint32_t page);
    // A page from the free chain (or a new one), pinned; false: the caller starts again.
    bool AllocIndexPage(engine::storage::TPage*& page);
    bool AllocTextIndexPage(engine::storage::TPage*& page);
    // Puts a pinned page on the free chain.
    void FreeIndexPage(engine::storage::TPage* page);
    // Page n from the cache, pinned; false when another process changed the table.
    bool GetIndexPage(std::uint32_t n, engine::storage::TPage*& page,
                      engine::storage::TReadAheadDirection direction =
                          engine::storage::TReadAheadDirection::None) {
        return OpenTable().GetPage(this, CurrentIndexSlot(), page, n, direction);
    }
    bool GetTextIndexPage(std::uint32_t n, engine::storage::TPage*& page);
    void ReleasePage(engine::storage::TPage* page) { OpenTable().ReleasePage(page); }
    // A page buffer outside the cache for the current index.
    std::unique_ptr<engine::storage::TPage> CreatePageBuffer();

    // ---- Record buffers and record headers ----

    void SetFreeRecordHead(std::int32_t head);
    // A record buffer of the table's record size outside the cache, zero-filled.
    std::unique_ptr<engine::storage::TRecord> CreateRecordBuffer();
    static void ClearRecordBuffer(engine::storage::TRecord& record);
    static std::uint8_t GetRecordStatus(const engine::storage::TRecord& record) noexcept {
        return record.GetStatus();
    }
    static std::int32_t GetRecordLink(const engine::storage::TRecord& record) noexcept {
        return engine::storage::LoadI32LE(record.Data() + 1);
    }
    static void SetRecordLink(engine::storage::TRecord& record, std::int32_t link) {
        std::uint8_t bytes[4];
        engine::storage::StoreI32LE(bytes, link);
        record.SetData(1, bytes, sizeof bytes);
    }
    static std::int32_t GetRecordID(const engine::storage::TRecord& record) noexcept {
        return record.GetRecordId();
    }
    static void SetRecordID(engine::storage::TRecord& record, std::int32_t id) {
        record.SetRecordId(id);
    }
    static engine::storage::TMD5Digest GetRecordHash(
        const engine::storage::TRecord& record) noexcept {
        return record.GetRecordHash();
    }
    static void SetRecordHash(engine::storage::TRecord& record,
                              const engine::storage::TMD5Digest& hash) {
        record.SetRecordHash(hash);
    }

    // ---- Record locks and writing back (CursorLocks.cpp; LockRecord CursorResync.cpp) ----

    // Locks a record slot (0: the current record's); KESTRA_RECLOCKFAILED when held.
    void LockRecord(std::int32_t recordNumber);
    // KESTRA_UNLOCKFAILED when the table object holds no lock on the record.
    void UnlockRecord(std::int32_t recordNumber, bool remoteFlag = false);
    // Writes the table's changed buffers back and takes a new change snapshot.
    void FlushBuffers(const TCursorFlushOptions& options);
    // The session's record-lock protocol is optimistic.
    bool OptimisticLocking() const noexcept;

    // ---- Field descriptors and field values (CursorFields.cpp) ----

    // A field's descriptor by number (or position); KESTRA_OUTOFRANGE when none.
    const TFieldDescriptor& GetFieldDef(int number) const;
    // By position only, same error.
    const TFieldDescriptor& GetFieldDefAt(int position) const;
    // By name, case-insensitively; KESTRA_OUTOFRANGE naming the name when there is none.
    const TFieldDescriptor& FindFieldDef(std::string_view name) const;
    bool FieldExists(std::string_view name) const;
    // The table's descriptor of a result column's source field; nullptr when none.
    const TFieldDescriptor* FindSourceFieldDef(std::string_view name) const;
    // The table's own descriptors (nullptr when absent), found as GetFieldDef finds them.
    const TFieldDescriptor* GetTableFieldDef(int number) const;
    const TFieldDescriptor* GetTableFieldDefAt(int position) const;
    const TFieldDescriptor* FindTableFieldDef(std::string_view name) const;
    // 1 - F, -1, -2, or 0 when the table has no field of that name.
    int GetTableFieldNumber(std::string_view name) const;

    // Whether the field is NULL in the record, and (value not nullptr) its bytes.
    bool GetFieldValue(int number, const std::uint8_t* record, std::uint8_t* value = nullptr) const;
    bool GetTableFieldValue(int number, const std::uint8_t* record,
                            std::uint8_t* value = nullptr) const;
    // The same for a descriptor GetTableFieldDef gave.
    static bool ReadTableFieldValue(const TFieldDescriptor& field, const std::uint8_t* record,
                                    std::uint8_t* value = nullptr);
    // Stores a value (nullptr: NULL) into a field of a record buffer.
    void SetFieldValue(int number, std::uint8_t* record, const std::uint8_t* value,
                       const TSetFieldOptions& options = {});
    // The same through the table's descriptors; computed columns are never set.
    void SetTableFieldValue(int number, std::uint8_t* record, const std::uint8_t* value);
    // After a stored field was set through either, the record's computed columns are evaluated
    // again (ComputeColumns).

    // ---- Computed columns (CursorFields.cpp) ----

    // Gives the computed column at a position its expression, which the cursor then owns.
    void SetFieldExpression(int position, engine::expr::TExpTreePtr expression);
    // Marks the field at a position as a hidden column of a query result.
    void SetFieldHidden(int position, bool hidden);
    // Sets the origin texts (table column and database) of the field at a position.
    void SetFieldOrigin(int position, std::string_view name, std::string_view database);
    // Evaluates the computed columns into the record buffer.
    void ComputeColumns(std::uint8_t* record);
    // The evaluator's column reader while computed columns are evaluated.
    void ReadColumnForExpression(const std::uint8_t* record, engine::expr::TExpToken& node);

    // A new record: zeros, then the default value of every stored field that has one.
    void InitRecord(std::uint8_t* record);
    // The MD5 digest of the record after its header.
    engine::storage::TMD5Digest ComputeRecordHash(const std::uint8_t* record);
    // The hash of a new record's image, the one computed ahead when it still fits.
    engine::storage::TMD5Digest AppendedRecordHash(const std::uint8_t* image,
                                                   const TAppendOptions& options);
    // The same for count records at once (hashed side by side: a walk over many records).
    void ComputeRecordHashes(const std::uint8_t* const* records, std::size_t count,
                             engine::storage::TMD5Digest* digests);
    // The required, minimum and maximum rules of the stored fields; raises on the first fault.
    void CheckConstraints(const std::uint8_t* record) const;
    // True when the value is not below the minimum (not above the maximum) text.
    bool CheckValueLimit(std::string_view limit, bool minimum, engine::storage::TFieldDataType type,
                         const std::uint8_t* value, std::size_t valueSize) const;

    // ---- Record editing (CursorEditing.cpp; the counters CursorCounters.cpp) ----

    // Writes record as a new record; its link word receives the slot number.
    void AppendRecord(std::uint8_t* record, const TAppendOptions& options);
    // Writes count records, in primary index order, as AppendRecord one after the other would.
    void AppendRows(std::uint8_t* const* rows, std::size_t count, const TAppendOptions& options);
    // The most rows ReplaceRows takes.
    static constexpr std::size_t kMaxReplacedRows = 16;
    // A statement's private result holding count rows as AppendRows left them takes count new
    // rows in their places, as EmptyTable and AppendRows of them would leave the result; false
    // when the result holds anything else or the rows do not fit it (the result then unchanged,
    // or emptied).
    bool ReplaceRows(std::uint8_t* const* rows, std::size_t count, const TAppendOptions& options);
    // Replaces the current record by record. The edit was started by GetCurRecord for edit.
    void ModifyRecord(std::uint8_t* record, const TModifyOptions& options);
    // Modifies whose RecordHash waits (TTableCursor::RecordHashesMayWait and the two below).
    bool RecordHashesMayWait();
    std::size_t PendingRecordHashes() const noexcept { return pendingHashSlots_.size(); }
    void FinishRecordHashes();
    // Deletes the current record; record is the caller's copy of it.
    void DeleteRecord(std::uint8_t* record, bool reposition);
    // The head of the free-record chain (or a new slot), pinned; the caller releases it.
    engine::storage::TRecord* AllocRecordSlot();
    // Marks a pinned slot deleted; unless raw writes, it becomes the head of the free chain.
    void FreeRecordSlot(engine::storage::TRecord& slot);
    // Generates (without commit) or commits the record's auto-increment values.
    void AssignAutoIncValues(std::uint8_t* record, bool commit);
    // The same for the RecordID: generated unless the cursor keeps RecordIDs.
    void AssignRecordId(std::uint8_t* record, bool commit);
    // KESTRA_KEYVIOL naming the current index ("Primary" for the unnamed primary index).
    [[noreturn]] void RaiseKeyViolation() const;
    // (The view is kept in step with a write by AfterRecordWritten and AfterRecordDeleted.)
    // Forgets the counters' ceilings (run when the cursor opens).
    void ResetEditState() noexcept;

    // ---- Table streams (CursorStreams.cpp) ----

    // The records of the mode in the stream format.
    std::vector<std::uint8_t> SaveToStream(TStreamMode mode);
    // Loads a block in the stream format; an empty block only sends progress 100.
    void LoadFromStream(std::span<const std::uint8_t> block, TStreamMode mode);

  private:
    struct TStreamField;
    struct TStreamLayout;
    struct TStreamItem;
    class TStreamReader;
    [[noreturn]] void RaiseStreamError(std::string_view message, std::string_view field = {}) const;
    void WriteStreamLayout(std::vector<std::uint8_t>& block) const;
    void WriteStreamValues(std::vector<std::uint8_t>& block, std::uint8_t* record, bool deleted);
    void WriteStreamBlob(std::vector<std::uint8_t>& block, const TFieldDescriptor& field,
                         std::uint8_t* record);
    // The signature, version and field definitions at the start of a block.
    TStreamLayout ReadStreamLayout(TStreamReader& in) const;
    // Checks the values of one record in the block and notes where each one lies.
    void ScanStreamValues(TStreamReader& in, const TStreamLayout& layout,
                          std::vector<TStreamItem>& items) const;
    void ApplyStreamValues(const TStreamLayout& layout, const std::vector<TStreamItem>& items,
                           std::uint8_t* record, std::vector<std::uint8_t>& scratch);
    // Mode Slots: the link names a live slot of the table (else the data value error).
    void CheckStreamLink(std::int32_t link);
    // Mode Slots: the slot becomes the current record, copied into record.
    void ReadStreamSlot(std::int32_t link, std::uint8_t* record, bool forEdit);

  public:
    // ---- Navigation and record positions, the view without filters (CursorNavigation.cpp;
    // the entry points under the read frame CursorMoves.cpp) ----

    // After the last record of the view (EOF set, the last record read); SetToBegin mirrors it.
    void SetToEnd();
    // 0, KESTRA_EOF or KESTRA_BOF; the record is copied into buffer (cleared at an end).
    int GetNextRecord(std::uint8_t* buffer);
    int GetPriorRecord(std::uint8_t* buffer);
    // GetNextRecord (forward) or GetPriorRecord.
    int StepRecord(std::uint8_t* buffer, bool forward);
    // A forward step from the cursor's place would leave the range (see CursorMoves.cpp).
    bool LastOfRangeOnCopy() const;
    // The current record read again (forEdit: an edit starts); 0 or an end code.
    int GetCurRecord(std::uint8_t* buffer, bool forEdit = false);
    // Ends an edit without writing: the pessimistic lock is released, the before-image cleared.
    void CancelRecord();
    // Moves to the n-th record of the view; true when GetRecNo is then n.
    bool SetToRecNo(std::int32_t number);
    // The logical number of the current record; 0 in natural order and without one.
    std::int32_t GetRecNo();
    // Whether GetRecNo would have to seek the current key in the tree first (a move through the
    // filtered-key list took the record and its key alone).
    bool RecNoPending() const noexcept { return PositionPending() && !(bof_ && eof_); }
    // The GetRecNo of the record of a bookmark, the cursor left where it is.
    std::int32_t RecNoOfBookmark(const std::uint8_t* bookmark);
    std::int32_t GetPhysicalRecNo() const noexcept;
    std::int32_t GetRecordCount() const noexcept;
    // Whether a record (its slot number and its bytes) belongs to the view.
    bool IsRecordInView(std::int32_t recordNumber, const std::uint8_t* record);
    // The key the current index holds for the current record; nullptr when not known.
    const std::uint8_t* IndexedKeyOfCurrent(std::int32_t recordNumber,
                                            const std::uint8_t* record) const;
    // Moves to the nearest record of the view: direction 1 forwards, 2 backwards, 0 either.
    void SettleOnViewRecord(int direction);
    // The current record copied into a new record: 0, or KESTRA_NOCURRREC.
    int CloneCurRecord(std::uint8_t* buffer);
    // Goes to a bookmark; true when the record reached has it (always with keepEndFlags).
    bool SetToBookmark(const std::uint8_t* bookmark, bool keepEndFlags = false,
                       bool changeCheckDone = false);
    // Natural order: the view's record at or after slot n; the record is not read.
    void SetToPhysicalRecNo(std::int32_t n);
    // Reads slot n into the current-record buffer and makes it the position.
    void ReadRecordByNumber(std::int32_t n);
    // The position found again after the view or the table changed.
    void RefindInBitmap();
    void RefindInIndex();

    // The index number of the current index (kNaturalOrderIndex: natural order).
    std::uint8_t IndexNumber() const noexcept { return indexNumber_; }
    bool IsNaturalOrder() const noexcept { return indexNumber_ == kNaturalOrderIndex; }

    // The record buffers (the record size; nullptr while closed): the current record is made
    // at open, the edit buffers (before-image, work and hash records) at their first use.
    engine::storage::TRecord* CurrentRecord() const noexcept { return currentRecord_.get(); }
    engine::storage::TRecord* BeforeImage() { return open_ ? &Made(beforeImage_) : nullptr; }
    engine::storage::TRecordWrapper* ComponentRecord() const noexcept {
        return componentRecord_.get();
    }
    void SetComponentRecord(std::unique_ptr<engine::storage::TRecordWrapper> wrapper) noexcept {
        componentRecord_ = std::move(wrapper);
    }
    engine::storage::TRecord* WorkRecord() { return open_ ? &Made(workRecord_) : nullptr; }
    engine::storage::TRecord* HashRecord() { return open_ ? &Made(hashRecord_) : nullptr; }
    engine::storage::TPage* PageBuffer() const noexcept { return pageBuffer_.get(); }
    std::uint8_t* GetCurrentRecordData() const noexcept;

    // The locale of the table and its 256 characters in collation order.
    const engine::storage::TCollationTable& CollationTable() const noexcept { return collation_; }

    // The position and view state that open and close set up.
    bool Bof() const noexcept { return bof_; }
    bool Eof() const noexcept { return eof_; }
    std::int32_t LogicalRecordNumber() const noexcept { return logicalRecord_; }
    std::int32_t RangeStartRank() const noexcept { return rangeStartRank_; }
    std::int32_t RangeEndRank() const noexcept { return rangeEndRank_; }
    bool RangeActive() const noexcept { return rangeActive_; }
    bool ViewActive() const noexcept { return viewActive_; }

    // ---- The steps the navigation, index and filter layers complete ----

    // Makes the index of that number current.
    void SetCurrentIndex(std::uint8_t number);
    // Recomputes the view of the active filters and the natural order.
    void RefreshView();
    // Places the cursor before the first record of its view, the first record read with the
    // read-ahead given.
    void SetToBegin(engine::storage::TReadAheadDirection firstRead =
                        engine::storage::TReadAheadDirection::Forward);
    // Finds the current record again after a resynchronisation.
    void RefindCurrent();
    // True while a record-callback filter is active.
    bool HasActiveCallbackFilter() const noexcept;

    // ---- Current index (CursorIndexes.cpp; switching it CursorIndexSwitch.cpp) ----

    // The copy of the current index the key work uses.
    const TCursorIndex& CurrentIndex() const noexcept { return index_; }
    // Refreshes the copy from the table's descriptor of the current index number.
    void LoadIndexDescriptor();
    // Makes an index current by number, keeping the current record (the range is dropped).
    void SwitchIndex(std::uint8_t number);
    // Makes the index of that name current; KESTRA_INVALIDINDEXNAME when there is none.
    void SetIndexName(std::string_view name);
    const TIndexDescriptor& GetIndexDef(int number) const;
    // The number of secondary indexes.
    int GetIndexCount() const;
    bool IsDefaultPrimaryIndex() const;
    bool IsIndexUnique(int number) const;
    bool IndexNameExists(std::string_view name) const;
    // The first index whose leading key fields are the fields given, in that order.
    bool FindIndexForFields(int count, const std::int16_t* fieldNumbers, std::uint8_t& index,
                            bool checkDescending, bool caseInsensitive) const;
    bool IndexMatchesFields(const TIndexDescriptor& requested, const TIndexDescriptor& index,
                            bool checkDescending, bool prefixAllowed) const;

    // ---- Keys of the current index (CursorKeys.cpp) ----

    // Builds the current index's key from a record buffer (key: the key length).
    void BuildKey(const std::uint8_t* record, std::uint8_t* key);
    // The same for a loaded descriptor of another index of this table.
    void BuildKeyFor(const TCursorIndex& index, const std::uint8_t* record, std::uint8_t* key);
    // Whether two record images may give index `number` different keys.
    bool KeyBytesDiffer(int number, const std::uint8_t* a, const std::uint8_t* b) const;
    // -1, 0 or 1 for two keys of the current index over their first `length` bytes.
    int CompareKeys(const std::uint8_t* a, const std::uint8_t* b,
                    std::size_t length) const override;
    // The same, made in place for plain byte keys: the walks and searches compare keys at
    // every step.
    int CompareIndexKeys(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) const {
        if (length != 0 && index_.ByteOrdered) return CompareKeyBytes(a, b, length);
        return TDataCursor::CompareKeys(a, b, length);
    }
    std::size_t CurrentKeyLength() const override { return index_.KeyLength; }
    // The key of the current record equals key over length bytes.
    bool KeyMatchesCurrent(const std::uint8_t* key, std::size_t length);
    // The lowest (highest) key of the current index with the bytes before position.
    void FillKeyLow(std::uint8_t* key, std::size_t position) const;
    void FillKeyHigh(std::uint8_t* key, std::size_t position) const;
    void FillKeyEdge(std::uint8_t* key, std::size_t position, bool lowest) const;
    void MakeLowestKey(std::uint8_t* key) const;
    void MakeHighestKey(std::uint8_t* key) const;
    // Turns key into the first key past (up) or before (down) its first prefixFields fields.
    void KeyPastPrefix(std::uint8_t* key, int prefixFields, bool up) const;
    // Steps the key to the next (previous) possible key in index order at a byte position.
    void StepKeyAt(std::uint8_t* key, std::size_t position, std::size_t length, bool up) const;
    void IncrementKeyAt(std::uint8_t* key, std::size_t position, std::size_t length) const;
    void DecrementKeyAt(std::uint8_t* key, std::size_t position, std::size_t length) const;
    void KeyAfter(std::uint8_t* key, const std::uint8_t* reference, std::size_t length,
                  bool textMode) const;
    void KeyBefore(std::uint8_t* key, const std::uint8_t* reference, std::size_t length,
                   bool textMode) const;
    void StepKeyPast(std::uint8_t* key, const std::uint8_t* reference, std::size_t length,
                     bool textMode, bool up) const;
    // The field type, and the descending flag, of the key field a byte position belongs to.
    engine::storage::TFieldDataType KeyByteType(std::size_t position) const;
    bool KeyByteDescending(std::size_t position) const;
    // Character steps in the collation order of the table's locale.
    bool IsLowestChar(std::uint8_t c) const noexcept;
    bool IsHighestChar(std::uint8_t c) const noexcept;
    std::uint8_t PriorCollationChar(std::uint8_t c) const noexcept;
    std::uint8_t NextCollationChar(std::uint8_t c) const noexcept;
    int CollationIndex(std::uint8_t c) const noexcept;

    // ---- Bookmarks ----

    // 4 in natural order, else the current index's key length.
    std::size_t GetBookmarkSize() const noexcept;
    // The bookmark of the current position (GetBookmarkSize bytes).
    void GetBookmark(std::uint8_t* out) const;
    int CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b) const;

    // ---- Search and stepping in the current index's B-tree (IndexTree.cpp) ----

    // The root page of the current index, pinned; false when none (or retry).
    bool GetRootPageForSearch(engine::storage::TPage*& page, bool& retry);
    // Positions the cursor on key (with nearest, on the first entry not below it).
    bool SeekKey(const std::uint8_t* key, bool nearest, bool keepEndFlags);
    // An exact search ignoring the RecordID of a non-unique index; the rank is left as it is.
    bool SeekKeyUnique(const std::uint8_t* key);
    // The rank of an entry holding key in the current index; 0 when it holds none.
    std::int32_t RankOfKey(const std::uint8_t* key);
    // An exact search over the whole key that also sets the logical record number.
    bool SeekExactKey(const std::uint8_t* key, bool& retry);
    // Positions the cursor on the entry of rank (1-based, in the whole index).
    bool SeekRank(std::int32_t rank);
    // The first (last) entry of the index; false when it has none.
    bool SeekFirst();
    bool SeekLast();
    bool SeekEnd(bool last);
    bool KeyExists(const std::uint8_t* key);
    bool KeyViolates(const std::uint8_t* key) { return KeyExists(key); }
    // KeyExists, with every branch entry on the way and the leaf's reference checked.
    bool KeyEntryExists(const std::uint8_t* key, std::uint32_t recordNumber);
    // Raises KESTRA_INDEXCORRUPT unless the subtree of the page is sound.
    void VerifySubtree(std::uint32_t page, const std::uint8_t* firstKey, std::uint32_t count,
                       bool checkRecords = true);
    // The whole tree of the current index checked; returns the number of keys.
    std::uint32_t CheckIndexTree(bool checkRecords = true);
    // Asserts what every change of the tree keeps on page n (the Debug build runs it).
    void CheckIndexPage(std::uint32_t n);
    // The number of keys met walking the leaf chain from the first leaf.
    std::uint32_t CountIndexKeysByWalk();

    // Steppers over the leaves, on the page copy given (retry: start again from the root).
    bool StepLeafPage(engine::storage::TPage& page, int& entry, bool& retry, bool forward);
    bool NextLeafPage(engine::storage::TPage& page, int& entry, bool& retry);
    bool PriorLeafPage(engine::storage::TPage& page, int& entry, bool& retry);
    bool NextEntry(engine::storage::TPage& page, std::int32_t& logical, int& entry, bool& retry);
    bool PriorEntry(engine::storage::TPage& page, std::int32_t& logical, int& entry, bool& retry);
    bool NextInView(engine::storage::TPage& page, std::int32_t& logical, int& entry, bool& retry);
    bool PriorInView(engine::storage::TPage& page, std::int32_t& logical, int& entry, bool& retry);
    // The view steppers in one: forward or back, bounded by the range or not.
    bool StepInView(engine::storage::TPage& page, std::int32_t& logical, int& entry, bool& retry,
                    bool forward, bool ranged);
    // The range-bounded steppers, and the view steppers bounded by the range.
    bool NextInRange(engine::storage::TPage& page, std::int32_t& logical, int& entry, bool& retry);
    bool PriorInRange(engine::storage::TPage& page, std::int32_t& logical, int& entry, bool& retry);
    bool NextInRangeView(engine::storage::TPage& page, std::int32_t& logical, int& entry,
                         bool& retry);
    bool PriorInRangeView(engine::storage::TPage& page, std::int32_t& logical, int& entry,
                          bool& retry);
    // After a descent with a range key: the entry moved into the range; false when empty.
    bool AdjustToRange(engine::storage::TPage& page, int& entry, std::int32_t& logical);
    // Sets the bit of every record referenced from the entry at position up to highKey.
    void MarkKeyRangeInBitmap(engine::storage::TPage& page, engine::storage::TRecordsBitmap& bitmap,
                              bool& retry, int position, const std::uint8_t* highKey);
    // The walk of FillBitmapFromKeyRange and AddKeyRangeToBitmap, marking into the bitmap as it
    // is: true when done; false when a walk met a change and once is set (otherwise the bitmap
    // is cleared and the walk made again, up to 8 times).
    bool MarkKeyRange(const std::uint8_t* low, const std::uint8_t* high,
                      engine::storage::TRecordsBitmap& bitmap, bool once);
    // The range keys and the range flag, as the range operations store them.
    void SetRangeStart(const std::uint8_t* key);
    void SetRangeEnd(const std::uint8_t* key);
    void SetRangeActive() noexcept {
        rangeActive_ = true;
        readAhead_.RangeBounded = false;
    }
    const std::uint8_t* RangeStartKey() const noexcept { return rangeStartKey_.data(); }
    const std::uint8_t* RangeEndKey() const noexcept { return rangeEndKey_.data(); }
    // The key of the cursor's current entry.
    const std::uint8_t* GetCurrentKey() const;
    // The entry position on the cursor's page and the record it references.
    int EntryPosition() const noexcept { return entryPosition_; }
    std::int32_t PhysicalRecordNumber() const noexcept { return physicalRecord_; }
    // The empty view: numbers and counts 0, BOF and EOF set.
    void ResetPosition() noexcept;
    // The current record and those after it in the direction that one sequential read gets.
    std::int32_t GetReadAheadCount(std::int32_t maximum, int direction);
    std::int32_t CountLeafRun(std::int32_t maximum, int direction) const;
    std::int32_t CountBitmapRun(std::int32_t maximum, int direction) const;
    // The run of set bits of bitmap from slot on (bridging short gaps as the view's run does).
    static std::int32_t CountRunInBitmap(const engine::storage::TRecordsBitmap& bitmap,
                                         std::int32_t slot, std::int32_t maximum, int direction);
    std::uint32_t ReadAheadRequests() const noexcept { return readAhead_.Requests; }
    std::uint64_t ReadAheadTotal() const noexcept { return readAhead_.Total; }

    // ---- Find, locate and key ranges (CursorSearch.cpp; range bounds CursorRangeBounds.cpp) ----

    // Finds a key, or with nearest the first key not below it; the record goes to outRecord.
    bool Find(bool rawKey, const std::uint8_t* keySource, std::uint8_t* outRecord,
              int partialLength, bool nearest, int keyFieldCount);
    // The first record whose fields equal those of values; the record goes to outRecord.
    bool Locate(int fieldCount, const std::int16_t* fieldNumbers, std::uint8_t* outRecord,
                int partialLength, bool caseInsensitive, const std::uint8_t* values);
    bool LocateByIndex(std::uint8_t index, const std::uint8_t* values, std::uint8_t* outRecord,
                       int partialLength, bool nearest, int keyFieldCount);
    bool LocateByFilter(int fieldCount, const std::int16_t* fieldNumbers, std::uint8_t* outRecord,
                        int partialLength, bool caseInsensitive, const std::uint8_t* values);
    // The record's key sought exactly; with a true result the record goes to outRecord.
    bool SeekRecordKey(const std::uint8_t* record, std::uint8_t* outRecord);
    // The record's key sought with nearest; true when the key reached is not above it.
    bool SeekRecordKeyNearest(const std::uint8_t* record, int keyFieldCount);
    // Limits the view to the keys from start to end; the current record is found again.
    void SetRange(bool rawKeys, const std::uint8_t* start, int startFieldCount,
                  const std::uint8_t* end, int endFieldCount);
    // Limits the view to the keys that begin with the record's key prefix.
    void SetKeyPrefixRange(const std::uint8_t* record, int keyFieldCount, int partialLength,
                           bool atBegin = false);
    // SetKeyPrefixRange with atBegin, then GetNextRecord(buffer): the range's first record is
    // read once, when the range is placed.
    int SetKeyPrefixRangeAndStep(const std::uint8_t* record, int keyFieldCount, int partialLength,
                                 std::uint8_t* buffer);
    // SetKeyPrefixRange on index number, which is made current first.
    void SetIndexKeyPrefixRange(std::uint8_t number, const std::uint8_t* record, int keyFieldCount,
                                int partialLength, bool atBegin);
    // The whole table again, the current record kept.
    void ResetRange();
    // Range keys zeroed, ranks 1 to the record count, no range.
    void ClearRange();
    // The ranks of the range's first and last keys.
    void ComputeRangeBounds();
    // The bytes of a key that a search with keyFieldCount fields and a partial length compares.
    std::size_t ComparedPrefixLength(int keyFieldCount, int partialLength) const;
    // The keys low and high of a comparison of the first key field with a value.
    void MakeComparisonRange(engine::expr::TExpOperatorCode op,
                             engine::storage::TFieldDataType fieldType, bool keepNullKeys,
                             bool valueIsNull, std::uint8_t* high, std::uint8_t* low,
                             int partialLength, std::size_t keyPartSize) const;
    // The number of keys of the current index from low to high inclusive.
    std::int32_t CountKeysInRange(const std::uint8_t* low, const std::uint8_t* high);
    // The rank of the first key not below key (of the last key not above it); 0 when none.
    std::int32_t RankOfFirstKeyNotBelow(const std::uint8_t* key);
    std::int32_t RankOfLastKeyNotAbove(const std::uint8_t* key);
    std::int32_t RankOfNearestKey(const std::uint8_t* key, bool notAbove);
    // Steps of the searches: the seek Find and LocateByIndex share; the record it reached read.
    bool SeekSearchKey(std::uint8_t* key, int partialLength, bool nearest, int keyFieldCount,
                       std::size_t& prefix);
    void ReadRecordReached();
    // The filter of LocateByFilter (field = value for each field, ANDed).
    engine::expr::TExpTreePtr BuildLocateFilterTree(int fieldCount,
                                                    const std::int16_t* fieldNumbers,
                                                    int partialLength, bool caseInsensitive,
                                                    const std::uint8_t* values);
    // Runs the temporary filter of LocateByFilter; true on the first record of the view.
    bool LocateThroughFilter(engine::expr::TExpTreePtr tree);

    // ---- Changes to the current index's B-tree (IndexMaintenance.cpp) ----

    void InsertKey(const std::uint8_t* key, std::uint32_t recordNumber);
    // Keys in the index's order (each followed by its 4-byte record number, the i-th at
    // entries + order[i] x stride) from the first on into the leaf the first one reaches, in
    // one pass over the leaf: those that fall strictly inside its range, up to the one whose
    // insertion makes it overfull, which then splits as InsertKey splits it. Each key lands
    // where InsertKey would put it and the tree is left as InsertKey one key at a time leaves
    // it. Returns how many went in; 0, with nothing changed, when the first needs InsertKey
    // (equal to a key of the tree, or below every key of its leaf).
    std::size_t MergeKeysIntoLeaf(const std::uint8_t* entries, std::size_t stride,
                                  std::span<const std::uint32_t> order);
    // KESTRA_INDEXCORRUPT, the index unchanged, when the key is not present.
    void DeleteKey(const std::uint8_t* key);
    void ReplaceKey(const std::uint8_t* oldKey, const std::uint8_t* newKey,
                    std::uint32_t recordNumber);
    // Frees a page and every page below it.
    void FreeIndexPages(std::uint32_t page);

    // ---- Filters and the view (CursorFilter.cpp; adding and switching filters
    // CursorFilterList.cpp; rating and key ranges FilterOptimizer.cpp) ----

    // A new inactive filter (see TAddFilterOptions); a failed add leaves the list as it was.
    TFilter* AddFilter(const TAddFilterOptions& options);
    // One filter, or all (nullptr); KESTRA_NOSUCHFILTER for a filter not in the list.
    void DropFilter(TFilter* filter = nullptr);
    void ActivateFilter(TFilter* filter = nullptr);
    void DeactivateFilter(TFilter* filter = nullptr);
    // DropFilter(old) (when given) and ActivateFilter(fresh) with one computation of the view.
    void ReplaceFilter(TFilter* old, TFilter* fresh);
    // The filter's outside values evaluated again, its bitmap and the view recomputed.
    void RefreshFilter(TFilter* filter);
    std::size_t GetFilterCount() const noexcept { return filters_.size(); }
    // The filters in evaluation order; nullptr past the end.
    TFilter* GetFilter(std::size_t i) const noexcept;
    // Seconds the bitmaps of the last ActivateFilter took.
    double ActivationTime() const noexcept { return activationTime_; }
    // A range or an active filter restricts the view.
    bool ViewRestricted() const noexcept;
    // The view flag: on while a filter is active or the cursor is in natural order.
    void UpdateViewFlag() noexcept;
    const engine::storage::TRecordsBitmap& ViewBitmap() const noexcept { return viewBitmap_; }
    const engine::storage::TRecordsBitmap& RangeBitmap() const noexcept { return rangeBitmap_; }
    // The locale of the open table, under which filters compare and encode keys.
    std::uint32_t FilterLocaleId() const noexcept { return localeId_; }

    // A filter text into a checked tree (the caller owns the tree).
    [[nodiscard]] engine::expr::TExpToken* ParseFilterExpression(std::string_view text);
    void VerifyFilterExpression(engine::expr::TExpToken* tree);
    static void PutColumnLeft(engine::expr::TExpToken* tree);
    // The column callback of filter texts: the table's fields, RecordID and RecordHash.
    bool BindColumn(engine::expr::TExpToken& column) override;
    // The value of a bound column in the record being tested.
    void ReadColumnValue(engine::expr::TExpToken& column, const std::uint8_t* record) override;
    void ReadBlobColumnValue(engine::expr::TExpToken& column, const TFieldDescriptor& field,
                             const std::uint8_t* record);

    // The view's bitmaps.
    void ComputeFilterBitmap(TFilter& filter);
    void ComputeAllFilterBitmaps();
    void ComputeRangeBitmap();
    void CombineViewBitmaps();
    // A write (written) or delete of one record slot brought into the view bitmap.
    void UpdateViewSlot(std::int32_t recordNumber, bool written);
    // Clears the bits of the deleted slots.
    void ClearDeletedSlots(engine::storage::TRecordsBitmap& bitmap);
    // The range and filter bits of one slot, ANDed (true without range and filters).
    bool CombinedViewBit(std::int32_t recordNumber) const;
    // The filtered-key list of a small view in index order.
    void BuildFilteredKeyList();
    void ClearFilteredKeyList() noexcept;
    // Binary search in the filtered-key list: true with the position of an equal entry.
    bool FindFilteredKey(const std::uint8_t* key, std::size_t& position) const;
    const std::vector<engine::storage::TFilteredKeyEntry>& FilteredKeys() const noexcept {
        return filteredKeys_;
    }
    // The index the list was built for.
    std::uint8_t FilteredKeyIndex() const noexcept { return filteredKeyIndex_; }

    // The record scan: records that fail the node (or callback) leave the bitmap.
    void EvaluateFilterByScan(engine::storage::TRecordsBitmap& bitmap,
                              engine::expr::TExpToken* node, TFilterRecordCallback callback,
                              void* dataset, engine::expr::TExpOperatorCode context);
    void RemoveDeletedFromBitmap(engine::storage::TRecordsBitmap& bitmap);
    bool TestFilterOnRecord(const std::uint8_t* record, std::int32_t recordNumber,
                            TFilterRecordCallback callback, void* dataset,
                            engine::expr::TExpToken* node, engine::storage::TRecordsBitmap& bitmap);

    // The view kept in step by the record writes (oldRecord nullptr for an append).
    void AfterRecordWritten(std::int32_t recordNumber, const std::uint8_t* newRecord,
                            const std::uint8_t* oldRecord);
    void AfterRecordDeleted(std::int32_t recordNumber, const std::uint8_t* oldRecord);
    // After the view changed: the cursor settled on a record of the view.
    void SettleInView();
    enum class TFilterChange : std::uint8_t { Activate, Deactivate, Drop };
    void ChangeFilters(TFilter* filter, TFilterChange change);
    // The view computed again after the filter list changed.
    void RecomputeViewAfterChange(TFilter* activated, bool activation, bool left);

    // The rating of a filter expression; the root's level answered.
    std::uint8_t OptimizeFilterExpression(engine::expr::TExpToken* node, bool estimate);
    static std::uint8_t CombineAndOptimizeLevels(std::uint8_t a, std::uint8_t b) noexcept;
    static std::uint8_t CombineOrOptimizeLevels(std::uint8_t a, std::uint8_t b) noexcept;
    // Moves the best operand of each chain of ANDs to the front; true when anything moved.
    bool ReorderAndOperands(engine::expr::TExpToken* node, bool estimate);
    engine::expr::TExpToken* BestAndOperand(engine::expr::TExpToken* parent,
                                            engine::expr::TExpToken* child, bool estimate);
    // Makes current the first index led by the field; false when there is none.
    bool SelectIndexForField(int fieldNumber, bool caseInsensitive, bool anyCase = false);
    // Records the comparison selects, counted on the current index.
    std::int32_t EstimateComparisonCount(engine::expr::TExpOperatorCode op,
                                         const engine::expr::TExpToken& column,
                                         std::int32_t partialLength,
                                         const engine::expr::TExpToken* value);
    // The bitmap holds the records whose current-index key lies from low to high.
    void FillBitmapFromKeyRange(const std::uint8_t* low, const std::uint8_t* high,
                                engine::storage::TRecordsBitmap& bitmap);
    // Adds to the bitmap the records whose current-index key lies from low to high, in one walk:
    // false when the walk met another process's change and would have to start again (the
    // bitmap may then hold marks of this walk and of no other time: the caller fills it anew).
    bool AddKeyRangeToBitmap(const std::uint8_t* low, const std::uint8_t* high,
                             engine::storage::TRecordsBitmap& bitmap);

  private:
    // The text-index settings of a new table.
    void MergeTextIndexParams(const platform::TStringList* stopWords,
                              const engine::storage::TByteSet& spaceChars,
                              const engine::storage::TByteSet& includeChars);
    // A new name for the table, reduced; KESTRA_OSEACCES for a path or an empty name.
    std::string CheckNewTableName(std::string_view name) const;
    // The walk of copy and optimise into destination; returns the records copied + 1.
    std::int32_t CopyRecordsInto(TDataCursor& destination, const std::vector<int>& fields,
                                 bool skipDeleted, bool computeHash = false);
    // A new restructure-target cursor on table of database, opened in natural order.
    std::unique_ptr<TDataCursor> CreateCopyTarget(engine::storage::TDataDirectory* database,
                                                  std::string_view table,
                                                  engine::storage::TTableDefinition definition);
    // The last steps of an optimise: the rebuilt table takes the name.
    void SwapInRebuiltTable(const std::string& name, const std::string& rebuilt,
                            bool noBackupFiles);
    // When the read lock stays held across steps (ReadLockKeeping.h).
    TReadLockKeeping readLock_;
    // The end of a step that read under the table read lock: the lock is given back unless
    // the view computation keeps it.
    void EndReadStep() {
        if (!readLock_.ViewKept) ReadUnlockTable();
    }
    // Open: the steps after the table object is attached.
    void AttachTable();
    // SetKeyPrefixRange inside the caller's read frame.
    void ApplyKeyPrefixRange(const std::uint8_t* record, int keyFieldCount, int partialLength,
                             bool atBegin, bool boundedReadAhead = false);
    // Closes the cursor; with keepTableOpen the table stays open for a cursor taking it over.
    void LeaveTable(bool discard, bool keepTableOpen);
    void MakeBuffers();
    void FreeBuffers() noexcept;
    engine::storage::TDataHeader ReadClosedDataHeader(std::string* password,
                                                      std::size_t maxPasswordLength);
    bool Locks() const noexcept { return !modes_.Exclusive && !modes_.NoLocking; }
    // SetToBegin's end: the cursor stands before the view's first record.
    void StandBeforeFirstRecord();
    // The same stand on the first entry a range's placement just found (PlaceAtRangeStart),
    // without reading its record: the first step reads it and settles on the view as every
    // step does. False, nothing changed, where the stand needs the record read.
    bool StandBeforeUnreadFirst();
    // Whether the cursor still stands where StandBeforeFirstRecord left it.
    bool StandsBeforeFirst() const;
    // Where StandBeforeFirstRecord and a key range's positioning left the cursor (NotedPlace.h).
    TNotedPlaces places_;
    // A statement's source table opens without standing before its first record: its key range
    // or its walk places it at once. The first operation that reads or writes through a frame,
    // or asks for the position, takes that place first (SetToBegin without read-ahead); a
    // positioning that does not start from the current place (SetToBegin, SetToEnd, a key range
    // placed at its start) drops it. Until then the cursor has no current record: the public
    // face (TTableCursor) takes it before GetRecNo and GetBookmark; inside the cursor these
    // are asked under a frame, which has taken it.
    bool startPending_ = false;
    void DropPendingStart() noexcept { startPending_ = false; }
    // ResyncToBegin stood before the first record and no operation entered a frame since: a
    // SetToBegin that finds the cursor still standing there (StandsBeforeFirst) leaves it so,
    // the record it read still the one there. Every frame's entry and leaving the table drop it.
    bool begunUntouched_ = false;
    void NotePlace(TStandBeforeFirst& place) const;
    bool AtNotedPlace(const TStandBeforeFirst& place) const;
    bool PlaceInLeafCopy(bool& empty);
    // The empty view of a key range found to hold no key on the leaf `leaf` (the page buffer or
    // keptLeaf_) whose first entry has rank firstRank: that leaf is kept aside for the next range.
    void StandInEmptyRange(engine::storage::TPage* leaf, std::int32_t firstRank);
    bool EmptyRangeLeafKept() const;
    // The leaf of places_.EmptyLeaf (its page buffer swaps with pageBuffer_ when a range is
    // found on it).
    std::unique_ptr<engine::storage::TPage> keptLeaf_;
    // Positioning without reading, then reading the current slot.
    void GoFirst();
    void GoLast();
    void Skip(std::int32_t n);
    void SeekRecNo(std::int32_t n);
    // walking: a step of a walk in the direction (the step before went the same way).
    // rangeFirst: the first record of a key range just placed, which a forward walk reads on
    // from (taken from the records read together when it follows the last one taken).
    void ReadCurrentRecord(engine::storage::TReadAheadDirection direction, bool walking = false,
                           bool rangeFirst = false);
    // A miss of a walk: the records the walk visits next read into the cache at once.
    void ReadWalkAhead(int step, std::uint32_t slot);
    // Index order: the first (last) record of the view; n records on; record number n.
    void GoEdgeInIndex(bool last);
    void SkipInIndex(std::int32_t n);
    void SeekRecNoInIndex(std::int32_t n);
    // One attempt at moving n records on the page buffer; false when it must start again.
    bool TrySkipInIndex(std::int32_t n);
    // One step of the stepper of the cursor's mode.
    bool StepInMode(engine::storage::TPage& page, std::int32_t& logical, int& entry, bool& retry,
                    bool forward);
    // The entry lies inside the range keys and, with the view flag, its record is in the view.
    bool EntryInView(const engine::storage::TPage& page, int entry) const;
    // The entry of the page buffer becomes the position (the flags are left to the caller).
    void TakeIndexPosition(int entry, std::int32_t logical);
    // After a search that keeps the end flags: BOF and EOF put back where they apply.
    bool RestoreEndFlags(bool wasBof, bool wasEof);
    // The filter layer's list of the view's keys is in force: the view flag on, the list not
    // empty and built for the current index. GoFirst, GoLast, Skip and SeekRecNo then move by
    // list position, each key sought in the tree (a descent per move).
    // The table's change counters now; whether the view stamp holds at them; the stamp set
    // for bitmaps computed from the counters before (othersHold: the bitmaps not computed
    // then hold as well).
    TChangeSnapshot TableChanges() const;
    bool ViewStampHolds() const;
    void StampView(const TChangeSnapshot& before, bool othersHold);
    // The current record, the list entry's the cursor stands on, taken from the entry's copy
    // while the copies hold (the read lock taken now and then finds another process's change):
    // false when it is read otherwise.
    bool TakeListCopy(std::uint32_t slot);
    bool FilteredKeyListInForce() const noexcept {
        return viewActive_ && !filteredKeys_.empty() && filteredKeyIndex_ == indexNumber_;
    }
    // The list's key at position sought; found: the position is taken.
    bool SeekFilteredKey(std::size_t position, bool& retry);
    // The list's entry at position taken without a search of the tree.
    void LandOnFilteredKey(std::size_t position);
    // The current record's key left as the place in the tree, sought when asked for.
    void LeaveTreePositionPending(const std::uint8_t* key);
    // The list position of the current entry (exact), or of the first key after it.
    std::size_t CurrentFilteredPosition(bool& exact) const;
    void GoEdgeInList(bool last);
    void SkipInList(std::int32_t n);
    void SeekRecNoInList(std::int32_t n);
    // The result code of an end condition, the current record copied into buffer otherwise.
    int CopyCurrentRecord(std::uint8_t* buffer);
    // Stores a value into a field's slot (see SetFieldValue).
    void WriteFieldValue(const TFieldDescriptor& field, std::uint8_t* record,
                         const std::uint8_t* value, bool nullHint);
    // The open table (KESTRA_TABLEOPEN without one): asked for at almost every step, so made
    // in place.
    const engine::storage::TDataTable& OpenTable() const {
        if (table_ == nullptr) RaiseNoOpenTable();
        return *table_;
    }
    engine::storage::TDataTable& OpenTable() {
        if (table_ == nullptr) RaiseNoOpenTable();
        return *table_;
    }
    [[noreturn]] void RaiseNoOpenTable() const;
    // The slot of the current index (0 - 31); natural order and "no index loaded" have no
    // pages, and asking for theirs is a programming error.
    int CurrentIndexSlot() const {
        VELANTRISK_ASSERT(indexNumber_ <= kTextIndexNumber, "the current index has pages");
        return indexNumber_;
    }
    // Reads the key field list of an index: its key length and field count.
    std::uint32_t SumKeyLength(const TIndexDescriptor& index, std::string_view indexName,
                               std::span<TFieldDescriptor> fields, std::uint8_t& fieldCount);

    // The B-tree walks.
    struct TInPageResult;
    enum class TPageSearch : std::uint8_t;
    [[noreturn]] void RaiseIndexCorrupt() const;
    engine::storage::TPage* FetchPage(std::uint32_t n);
    TInPageResult SearchInPage(const engine::storage::TPage& page, const std::uint8_t* key,
                               std::size_t length) const;
    bool Descend(TPageSearch how, const std::uint8_t* key, std::size_t length,
                 engine::storage::TPage*& leaf, int& entry, std::int32_t& rank, bool& found,
                 bool& retry, std::int32_t target = 0);
    // Descend, started again while another user's change made it stop.
    bool DescendRetrying(TPageSearch how, const std::uint8_t* key, std::size_t length, TDescent& to,
                         std::int32_t target = 0);
    void SetPositionFrom(const engine::storage::TPage& leaf, int entry, std::int32_t rank);
    // The cursor on `entry` (rank `rank`) of the leaf its page buffer already holds.
    void StandOnEntry(int entry, std::int32_t rank);
    // Positions on the first (last) record of the range in the view; false when there is none.
    bool SeekRangeEdge(bool first);
    // A key range's positioning in one descent; false when it does not apply.
    bool PlaceAtRangeStart();
    // The range's first key at `entry` of the leaf copy made the position, unread.
    bool StandOnRangeFirst(int entry, std::int32_t logical);
    // The range's edges on a leaf from a known entry (CursorSearch.cpp).
    int FirstNotBelowFrom(const engine::storage::TPage& page, const std::uint8_t* key,
                          int from) const;
    int LastNotAboveFrom(const engine::storage::TPage& page, const std::uint8_t* end,
                         int entry) const;
    void VerifyPage(std::uint32_t page, const std::uint8_t* firstKey, std::uint32_t count,
                    bool checkRecords, int depth, engine::storage::TPageWalkGuard& guard);
    std::uint32_t LeftmostPageOfLevel(std::uint32_t root, int level);
    // Maintenance steps.
    int FindInsertPosition(const engine::storage::TPage& page, const std::uint8_t* key) const;
    int FindDeletePosition(const engine::storage::TPage& page, const std::uint8_t* key) const;
    void InsertIntoPage(engine::storage::TPage* page, const std::uint8_t* key,
                        std::uint32_t subtreeCount, std::uint32_t reference);
    // The split of an overfull page at the path's level, and up the path while pages overflow.
    void SplitOverfullPage(engine::storage::TPage* page);
    void SplitPage(engine::storage::TPage* full, engine::storage::TPage* fresh);
    void PropagateFirstKey(const std::uint8_t* key);
    void RemoveEntry(engine::storage::TPage* page);
    // Marks a page the tree change altered dirty; FreeTreePage forgets a page it freed.
    void PageChanged(engine::storage::TPage* page, bool allEntries = false);
    void FreeTreePage(engine::storage::TPage* page);
    void CheckChangedIndexPages();
    // CheckIndexPage comparing every entry's count (allChildren) or the changed children's.
    void CheckIndexPage(std::uint32_t n, bool allChildren);
    void RedistributeWithLeft(engine::storage::TPage* page, engine::storage::TPage* left);
    void RedistributeWithRight(engine::storage::TPage* page, engine::storage::TPage* right);
    void MergeIntoLeft(engine::storage::TPage* page, engine::storage::TPage* left);
    void MergeIntoRight(engine::storage::TPage* page, engine::storage::TPage* right);
    void MergeIntoNeighbour(engine::storage::TPage* page, engine::storage::TPage* neighbour,
                            bool intoLeft);
    void FreePages(std::uint32_t page, int depth, engine::storage::TPageWalkGuard& guard);
    engine::storage::TPage* AllocPageOrRaise();
    // Checks the root page a tree change starts from and clears the path down from it.
    void StartDescent(const engine::storage::TPage& root);
    void PathDown();
    void StepDownTo(engine::storage::TPage*& current, std::uint32_t child);
    void PathUp() noexcept;
    // Counts one key more (up) or fewer on every branch of the descent path, or none at all.
    void CountPathKeys(bool up);
    void TakeBackFailedDescent(std::size_t counted, bool changing) noexcept;

    // What the cursor holds is its last base, TCursorState (CursorState.h); the routines that
    // work on parts of it follow.
    // The stretches copied from one record image to another.
    void CopyReadParts(std::uint8_t* target, const std::uint8_t* source) const noexcept;
    // Whether reads copy only the stretches (the text index builds keys of its own).
    bool ReadsParts() const noexcept {
        return !readParts_.empty() && indexNumber_ != kTextIndexNumber;
    }
    // A record read straight from the file past the cache: only the stretches when parts.
    bool ReadSlotPastCache(engine::storage::TDataTable& table, std::uint32_t slot,
                           std::uint8_t* target, bool parts);
    void PrefetchWalkAhead(engine::storage::TDataTable& table);
    // The current record's stretches taken from the records read together (read afresh when
    // slot lies outside them): false when the caller reads it otherwise.
    bool TakeFromPastReads(engine::storage::TDataTable& table, std::uint32_t slot);
    // The record buffer of that member, made (zero-filled and clean) when it is not there yet.
    engine::storage::TRecord& Made(std::unique_ptr<engine::storage::TRecord>& buffer);
    // Cleared when made (one not made yet is clear already).
    static void ClearIfMade(std::unique_ptr<engine::storage::TRecord>& buffer);
    bool PositionPending() const noexcept {
        return pending_.Pending && pending_.Index == indexNumber_;
    }
    // Keeps the field copies of the table the cursor leaves (LeaveTable), or forgets them.
    void KeepFieldCopies() noexcept;
    // The kept copies made the cursor's own when they are still the table's (true).
    bool AdoptKeptFieldCopies();
    // The stored record's bytes a digest covers, as ComputeRecordHash hashes them.
    std::size_t HashedRecordSize() const;
    const std::uint8_t* HashedBytes(const std::uint8_t* record, std::size_t size,
                                    std::uint8_t* image) const;
    // Reads a non-BLOB field of a record into a column node (its bytes, a String as its text).
    static void ReadFieldIntoNode(engine::expr::TExpToken& column, const TFieldDescriptor& field,
                                  const std::uint8_t* record);

    // 20. Record editing (CursorEditing.cpp, CursorCounters.cpp): the steps, what the running
    // write did (for an undo before a retry), its images and keys, and the counters' ceilings.
    void AppendAttempt(std::uint8_t* record, const TAppendOptions& options);
    void ModifyAttempt(std::uint8_t* record, const TModifyOptions& options);
    void DeleteAttempt(std::uint8_t* record, bool reposition);
    // Reads the slot of the current record again under the write lock.
    void RereadCurrentSlot(std::int32_t number, std::size_t stored);
    // The end of a write on every path (index, view, position and locks).
    void EndWrite(std::uint8_t savedIndex, bool reposition, std::int32_t number,
                  const std::uint8_t* oldRecord, std::int32_t lockedSlot, bool writeLocked);
    // After a failed attempt: true to run again, false to raise; EAbort for a silent end.
    bool RetryAfterError(engine::storage::TRecordErrorKind kind, std::uint8_t* record,
                         std::int32_t number, const std::exception& error);
    bool UndoFailedAttempt() noexcept;
    // EndWrite after a write that was done; a failure takes an exclusive table's write back.
    void EndDoneWrite(std::uint8_t savedIndex, bool reposition, std::int32_t number,
                      const std::uint8_t* oldRecord, std::int32_t lockedSlot, bool writeLocked);
    // In a failed attempt: what it changed taken back (or written whole).
    void TakeBackFailedAttempt() noexcept;
    // The held images of an exclusive table's write put back; false when there were none.
    bool TakeBackHeldAttempt() noexcept;
    // Once the table is again as the failed attempt found it: the cursor follows (its current
    // record, the journal, the view).
    void ForgetTakenBackAttempt() noexcept;
    // Takes back what the journal notes; an undo that failed part-way can run again.
    void UndoJournal();
    engine::storage::TRecordEvent RecordEvent(std::uint8_t* record, std::int32_t number);
    void RunTrigger(engine::storage::TTriggerKind kind, std::uint8_t* record, std::int32_t number);
    // The stored record image of slot n, pinned; the caller releases it.
    engine::storage::TRecord* ReadSlot(std::int32_t n);
    // The first value from candidate on that no record holds.
    std::int32_t FreeSequenceValue(std::int32_t candidate, bool recordId);
    void ScanSequenceCeilings();
    // The RecordID and auto-increment values of a record written (1) or taken away (-1).
    void NoteSequenceValues(const std::uint8_t* record, int delta);
    // Forgets what the scans found (another cursor or process may have written since).
    void ForgetSequenceWindows() noexcept;
    // A statement's private result that takes rows without any per-record work (AppendRows,
    // ReplaceRows): no lock, trigger, other index, text index, BLOB, counter or constraint.
    bool TakesRowsAtOnce(const TAppendOptions& options);
    // ReplaceRows of a single row (a RecordID of its own kept as it is).
    bool ReplaceOnlyRow(std::uint8_t* row, const TAppendOptions& options);
    // The RecordID sequence as an emptying and the appends of rows with these RecordIDs leave
    // it (highest the largest of them).
    void NoteReplacedRecordIds(engine::storage::TDataFile& file, const std::int32_t* ids,
                               std::size_t count, std::int32_t highest);
    // After a replace failed half-way: the sequences forgotten, the index put back and the
    // result emptied (a failure of that is not reported: the first one is).
    void EmptyAfterFailedReplace(engine::storage::TDataFile& file, std::uint8_t savedIndex);
    std::uint8_t* EditKey(int which);
    // The text-index and BLOB steps of a write on the slot.
    void WriteRecordExtras(engine::storage::TRecord& slot, const std::uint8_t* oldRecord,
                           TEditKind kind);
    // Closes the BLOBs opened on the before-image (unless triggers are off).
    void CloseEditBlobs();
    // KESTRA_NOCURRREC unless the cursor stands on a record.
    void CheckCurrentRecord() const;
};

}  // namespace engine::cursor
