// The table cursor as the layers above it see it: what the dataset components and the SQL engine
// may call. Read this header, and nothing else of engine/cursor, to write a component or a
// statement runner.
//
// A table cursor is the engine's handle on one table of one database (TDataDirectory). Every
// dataset component and every table of an SQL statement owns one; every read, write, search,
// range, filter, index switch, BLOB access and table-level operation on the table goes through
// it. Cursors on one table share its table object (files, caches, headers, locks); each keeps its
// own position, current index, range, filters, record buffers and field descriptor copies.
//
// Shape: TTableCursor is the public base of the cursor's implementation (TDataCursor in
// DataCursor.h, which only the cursor's own files and its tests include). The members here are
// plain functions, not virtual ones: each calls the implementation's member of the same name
// directly, so a record read costs no virtual call. Create makes a cursor; delete (or the
// unique_ptr) closes it, discarding, and frees everything it made.
//
// Record buffers: GetRecordSize() bytes: the 25-byte record header (status, link, RecordID,
// RecordHash; engine::storage::TRecordHeader), each stored field at its descriptor's offset as a
// presence byte (1 value, 0 NULL) and the value in its physical size, then the computed columns.
// Fields are named by number: 1 - GetFieldCount() (by position unless the cursor looks fields up
// by number), -1 RecordID, -2 RecordHash. Key buffers are engine::storage::kMaxKeyLength bytes.
//
// Errors: failures raise EKESTRAEngineError (engine/storage/EngineErrors.h) naming the display
// name and the database; the ends of a walk (KESTRA_BOF, KESTRA_EOF, KESTRA_NOCURRREC,
// KESTRA_KEYORRECDELETED) are result codes where the comment says so.
//
// The caller: a cursor is used by one thread at a time; the mode flags are set while the cursor
// is closed; a TFilter belongs to the cursor that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ExpOwner.h"
#include "engine/expr/ExpTree.h"
#include "engine/storage/BlobFile.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Support.h"
#include "engine/storage/TableFormats.h"
#include "platform/core/ShortString.h"

namespace platform {
class TStringList;
}
namespace engine::storage {
class TFilteredKeyOwner;
class TRecordWrapper;
}

namespace engine::cursor {

using engine::storage::TFieldDescriptor;
using engine::storage::TIndexDescriptor;

// ---- Limits and index numbers ---------------------------------------------------------------

// Index numbers: 0 primary, 1 - 30 secondary, 31 the text index, 255 natural order.
inline constexpr std::uint8_t kPrimaryIndexNumber = 0;
inline constexpr std::uint8_t kTextIndexNumber = 31;
inline constexpr std::uint8_t kNaturalOrderIndex = 255;
// Field descriptor copies a cursor holds: stored fields, then computed columns.
inline constexpr std::size_t kMaxCursorFields = 1024;
// BLOB values a cursor holds open at one time.
inline constexpr std::size_t kMaxOpenBlobs = 128;
// The most filters a cursor carries.
inline constexpr std::size_t kMaxFilters = 64;

// ---- Modes ----------------------------------------------------------------------------------

// Set by the cursor's owner while the cursor is closed; opening may turn on ReadOnly and
// NoLocking (never off).
struct TCursorModes {
    // The table is used by this cursor alone: no table or record locks, no change checks.
    bool Exclusive = false;
    // Every writing operation fails with KESTRA_OSEACCES.
    bool ReadOnly = false;
    // A table file carries the read-only attribute: like Exclusive for locks and change
    // checks, and read-only.
    bool NoLocking = false;
    // A query's result table owned by this cursor.
    bool PrivateResult = false;
    // Open on natural order (index 255) instead of the primary index.
    bool NaturalOrder = false;
    // The table's files carry the engine's temporary extensions.
    bool TemporaryFiles = false;
    // The table object does not count this cursor as a user.
    bool DefinitionsOnly = false;
    // Records are stored unchanged (no RecordHash, status kept, no free chain, link kept).
    bool RawWrites = false;
    // Opening stops after the field descriptors; the header checks are skipped.
    bool RepairOpen = false;
    // Field descriptors are found by number; the header checks are skipped.
    bool NumberLookup = false;
    // Append and modify keep the RecordID the record carries.
    bool KeepRecordIds = false;
    // Triggers and the record-error hook are not called.
    bool TriggersOff = false;
    // Set by the SQL engine: the cursor is a statement's result (live or canned), kept and
    // freed by the statement; a dataset that shows it neither closes nor frees it.
    bool StatementResult = false;
    // Set by the SQL engine on every cursor it opens on a source table; with StatementResult a
    // live result.
    bool SqlSource = false;
    // Set by the SQL engine on a canned temporary result whose rows went in without their
    // RecordHash (nothing compares the hashes of its rows): a copy of the table's records
    // computes them. Another execution of the statement sets it again.
    bool RecordHashesLeftOut = false;
};

// ---- Fields ---------------------------------------------------------------------------------

// One field as the cursor holds it: the stored descriptor and the cursor's own part.
struct TCursorField {
    TFieldDescriptor Descriptor;
    // A hidden column of a query result: left out of the record hash.
    bool Hidden = false;
    // "table.field" of a stored table's field (at most 100 characters).
    engine::storage::TDescriptionText OriginName;
    std::int16_t SourceFieldNumber = 0;
    // 1-based place among the cursor's fields.
    std::uint16_t Position = 0;
    // The database folder of a stored table's field (at most 100 characters).
    engine::storage::TDescriptionText OriginDatabase;
    // A computed column's expression (owned; none for a stored field): a checked tree whose
    // column nodes carry the numbers of the table's own fields.
    engine::expr::TExpTreePtr Expression;
};

// How SetFieldValue treats a value.
struct TSetFieldOptions {
    // For an open BLOB handle: the field becomes NULL (true) or present (false).
    bool NullHint = false;
    // Computed columns may be set (the cursor's own evaluation does).
    bool AllowComputed = false;
};

// ---- Record editing options -----------------------------------------------------------------

// How AppendRecord writes a new record. The dataset component posts with Reposition and
// ComputeHash; the SQL engine and the table maintenance set the others.
struct TAppendOptions {
    // Afterwards the cursor stands on the new record, the view kept in step.
    bool Reposition = false;
    // The record's link word is stored as given (else 0).
    bool KeepLink = false;
    // Auto-increment fields are stored as given (NULL included) instead of being filled.
    bool KeepAutoInc = false;
    // The unique indexes are not searched for the new keys.
    bool SkipUniqueChecks = false;
    // The RecordHash is computed (else stored as given).
    bool ComputeHash = false;
    // With ComputeHash: the RecordHash of the record bytes HashedRecord points to, computed
    // ahead (ComputeRecordHashes); taken when the record to store has the same bytes after its
    // header, else the hash is computed anew.
    const std::uint8_t* HashedRecord = nullptr;
    const engine::storage::TMD5Digest* Hash = nullptr;
};

// How ModifyRecord replaces the current record. The dataset component posts with
// UnlockAfterPost and Reposition.
struct TModifyOptions {
    // Under the pessimistic protocol the edit's record lock is released after the write.
    bool UnlockAfterPost = false;
    bool SkipUniqueChecks = false;
    bool Reposition = false;
    // The RecordHash of the new record is left for FinishRecordHashes, which takes the hashes
    // of the records modified so side by side. Honoured only while RecordHashesMayWait holds;
    // until then the records hold the hash of the caller's record buffer.
    bool HashLater = false;
};

// ---- Filters --------------------------------------------------------------------------------

// One filter of a cursor; callers hold it only as a handle (AddFilter gives it, DropFilter frees
// it) and read it through GetFilterInfo.
class TFilter;

// A record callback filter: answers whether the record (recordSize bytes, its slot number)
// passes; dataset is the object the filter was added with.
using TFilterRecordCallback = bool (*)(void* dataset, std::uint16_t recordSize,
                                       const std::uint8_t* record, std::int32_t recordNumber);

// What AddFilter makes a filter of: a text, else a tree, else a callback.
struct TAddFilterOptions {
    // A filter text, parsed, checked and prepared with the two options below.
    std::string_view Text;
    bool NoPartialCompare = false;
    bool CaseInsensitive = false;
    // A checked tree whose columns are bound to this cursor (used as it is). With OwnsTree the
    // cursor frees it, also when the add fails.
    engine::expr::TExpToken* Tree = nullptr;
    bool OwnsTree = true;
    // What evaluates the tree's outside values again when the filter is refreshed (a statement
    // whose columns they are), under its locale; the cursor itself when none is given.
    engine::expr::TExpOwner* ConstantOwner = nullptr;
    std::uint32_t ConstantLocale = 0;
    // A record callback and the object it is called with.
    TFilterRecordCallback Callback = nullptr;
    void* Dataset = nullptr;
    // With a Tree: what tests one record read or written while the filter is on, in place of
    // evaluating the tree (which still makes the filter's records from the indexes). It must
    // answer as the tree does; the caller keeps its object alive while the filter exists.
    TFilterRecordCallback RecordTest = nullptr;
    void* RecordTestData = nullptr;
    // With a Tree `column IN (...)` or NOT IN whose only argument is the whole-number column
    // (and a RecordTest): the list's values, each one the column's type can hold. The filter
    // keeps them as numbers instead of a constant node each, for lists of thousands of values.
    std::span<const std::int64_t> ListKeys{};
    // Rate with cost estimates; a trailing filter stands after all others and, unless fully
    // optimised, is evaluated over the records that passed the filters before it.
    bool Estimate = true;
    bool Trailing = false;
    // With Estimate: the estimates are made only for a tree holding an AND, whose operands they
    // order; a tree without one is rated without them (its estimates stay unset). For callers
    // that never read the estimates back: each estimate costs two key descents.
    bool EstimateOnlyForAnd = false;
};

// What a filter tells of itself.
struct TFilterInfo {
    // 0 un-optimised, 1 partly, 2 fully answered from indexes.
    std::uint8_t OptimizeLevel = 0;
    // Its AND operands were reordered.
    bool Rewritten = false;
    // The rows or index keys it covers and its cost in bytes, as the rating estimated them.
    std::int32_t EstimatedRecords = 0;
    std::int64_t EstimatedBytes = 0;
};

// ---- Maintenance events ---------------------------------------------------------------------

// Why a restructuring operation may lose data (one byte).
enum class TDataLossCause : std::uint8_t {
    dlUnknown = 0,
    dlKeyViolation = 1,
    dlValidityCheckFail = 2,
    dlFieldDeletion = 3,
    dlFieldConversion = 4,
};

// The routines of the four event slots; each gets the owner it was installed with. Texts are cut
// to 255 characters.
using TSteppedProgressEvent = void (*)(void* owner, std::string_view step,
                                       std::uint16_t percentDone);
using TLogEvent = void (*)(void* owner, std::string_view logMessage);
using TProgressEvent = void (*)(void* owner, std::uint16_t percentDone);
using TDataLostEvent = void (*)(void* owner, TDataLossCause cause, std::string_view contextInfo,
                                bool& continueOperation, bool& stopAsking);

// What CreateTable takes besides the definition.
struct TCreateTableOptions {
    // The stop words of the text index; none keeps the engine's 22 defaults, an empty list
    // gives none.
    const platform::TStringList* StopWords = nullptr;
    // Character sets of the text index; an empty set keeps the engine's default set.
    engine::storage::TByteSet SpaceChars{};
    engine::storage::TByteSet IncludeChars{};
    // An existing table of the name is replaced instead of KESTRA_TABLEEXISTS.
    bool ReplaceExisting = false;
    // The cursor stays open on the new table, as OpenCursor would leave it, instead of
    // closing it (a table of exclusive use only).
    bool StayOpen = false;
};

// ---- The cursor -----------------------------------------------------------------------------

class TTableCursor : public engine::storage::TSafeObject, public engine::expr::TExpOwner {
  public:
    // ---- Creation ----

    // A closed cursor registered with the database; the mode flags and the table name are set
    // before it is opened or a table is created.
    static std::unique_ptr<TTableCursor> Create(engine::storage::TDataDirectory* directory);
    TTableCursor(const TTableCursor&) = delete;
    TTableCursor& operator=(const TTableCursor&) = delete;

    // ---- Owner, names and modes ----

    engine::storage::TDataDirectory* Directory() const noexcept;
    // The shared table object; nullptr while closed.
    engine::storage::TDataTable* Table() const noexcept;
    const platform::ShortString& TableName() const noexcept;
    // Only while closed (KESTRA_TABLEOPEN). The name is reduced to its file-name part without
    // the table data extension and cut to 60 characters.
    void SetTableName(std::string_view name);
    // The same reduction, at any time; errors and logs name the display name.
    void SetDisplayName(std::string_view name);
    // A name GetDisplayName gave for the same engine (reduced already), set as it is.
    void SetReducedDisplayName(std::string_view reduced);
    std::string_view GetDisplayName() const noexcept;
    // The record wrapper of the trigger and error events, kept and freed by the cursor.
    engine::storage::TRecordWrapper* ComponentRecord() const noexcept;
    void SetComponentRecord(std::unique_ptr<engine::storage::TRecordWrapper> wrapper) noexcept;

    TCursorModes& Modes() noexcept;
    const TCursorModes& Modes() const noexcept;
    bool IsOpen() const noexcept;
    bool IsExclusive() const noexcept;
    bool IsReadOnly() const noexcept;
    // Closed, and holding nothing of its last use that a new cursor would not have (no table
    // read lock kept, no change check suspended, no record wrapper): opened again it behaves
    // as a new cursor, but may take back the field copies of its last table while they are
    // still the table's (same table object, descriptors unchanged since).
    bool ReusableWhenClosed() const noexcept;
    // Set by the SQL engine while it changes the table through this cursor: no resynchronising
    // on a change the cursor notices.
    void SetChangeCheckSuspended(bool value) noexcept;

    // ---- Open, close and changes of others ----

    // Opens the table under the name and modes set; a new cursor stands before the first record
    // of the primary index (of natural order with NaturalOrder). A failure leaves it closed.
    void OpenCursor();
    // Closes and gives the table back; discard: an exclusive temporary table drops its cached
    // changes instead of writing them.
    void CloseCursor(bool discard);
    // The fields a reader reads of each record from now on: reads copy only their bytes (and
    // the header's and the index keys'); see TDataCursor::SetReadFields.
    void SetReadFields(std::span<const std::int16_t> numbers);
    // The stretches of the record buffer that record reads fill now (the caller's other bytes
    // are left as they are); empty: reads fill the whole buffer.
    std::span<const engine::storage::TUnitBytes> ReadParts() const;
    // Takes and releases the table read lock, resynchronising when another session changed
    // the table.
    void Refresh();
    // Takes the table read lock (resynchronising as Refresh does) and keeps it over the reads
    // that follow, which then neither lock nor look for changes each on their own, until
    // ReleaseReadLock. Nothing when the table takes no locks or the lock is held already. With
    // briefly, the lock error comes after a few short tries instead of the engine's retries.
    void HoldReadLock(bool briefly = false);
    void ReleaseReadLock();
    // New change snapshot, view recomputed, current record found again.
    void Resync();
    // Resync, SwitchIndex to the primary index and SetToBegin in one: in the primary index
    // already, the current record is not looked for again only to be left at once.
    void ResyncToBegin();
    void SnapshotChangeCounters();
    // Raises a non-zero code naming the table, the database and the context text.
    void CheckErrorCode(engine::storage::TEngineErrorCode code, std::string_view context) const;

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

    // ---- The open table ----

    // The record buffer size: the stored record plus the computed columns.
    std::uint16_t GetRecordSize() const noexcept;
    // The stored record length.
    std::uint16_t GetStoredRecordSize() const;
    // The fields of the cursor's view.
    std::uint16_t GetFieldCount() const noexcept;
    std::uint16_t GetBlobFieldCount() const;
    // Live records of the table, from its data header.
    std::int32_t GetTableRecordCount() const;
    bool HasComputedColumns() const noexcept;
    // The session's percent step of progress reports: 100 div ProgressSteps, 100 for 0 steps.
    int GetProgressStep() const noexcept;

    // ---- Field descriptors ----

    // The cursor's view: by number (see above; -1, -2 the hidden fields), by position, by name
    // (case-insensitive); KESTRA_OUTOFRANGE when there is none.
    const TFieldDescriptor& GetFieldDef(int number) const;
    const TFieldDescriptor& GetFieldDefAt(int position) const;
    const TFieldDescriptor& FindFieldDef(std::string_view name) const;
    bool FieldExists(std::string_view name) const;
    // The cursor's copy of a field with its hidden flag and origin; nullptr outside 1 - count.
    const TCursorField* Field(int position) const noexcept;
    // The table's descriptor of a result column's source field; nullptr for a computed column,
    // KESTRA_OUTOFRANGE when the cursor has no column of that name.
    const TFieldDescriptor* FindSourceFieldDef(std::string_view name) const;
    // The table's own descriptors (nullptr when absent), hidden fields included.
    const TFieldDescriptor* GetTableFieldDef(int number) const;
    const TFieldDescriptor* FindTableFieldDef(std::string_view name) const;
    // 1 - F, -1 RecordID, -2 RecordHash, 0 when the table has no field of that name.
    int GetTableFieldNumber(std::string_view name) const;
    // Replaces the cursor's view with the columns of a query result (renamed, reordered and
    // computed columns; computed ones placed after the stored record).
    void InstallFieldDefs(std::span<const TFieldDescriptor> fields);
    // Gives the computed column at a position its expression (a checked tree whose column nodes
    // carry the numbers of the table's own fields), which the cursor owns from then on; the
    // column is evaluated whenever a record is handed out or one of its inputs is set.
    // KESTRA_OUTOFRANGE for a position the cursor has no field at, KESTRA_INVALIDFLDTYPE for a
    // stored field.
    void SetFieldExpression(int position, engine::expr::TExpTreePtr expression);
    // Marks the field at a position as a hidden column of a query result: datasets do not show
    // it, a table copy leaves it out, and a result's record hash counts it as zeros. The mark
    // lasts until the cursor's fields are loaded again (an open, InstallFieldDefs).
    void SetFieldHidden(int position, bool hidden);
    // The origin texts of the field at a position ("table.column" and the database folder, cut
    // to 100 characters each), as a query result gives them to its columns. They last until the
    // cursor's fields are loaded again.
    void SetFieldOrigin(int position, std::string_view name, std::string_view database);

    // ---- Indexes ----

    // 0 primary, 1 - 30 secondary, 31 the text index; the number is not range-checked.
    const TIndexDescriptor& GetIndexDef(int number) const;
    // The number of secondary indexes.
    int GetIndexCount() const;
    // The primary index is the built-in one on RecordID.
    bool IsDefaultPrimaryIndex() const;
    bool IndexNameExists(std::string_view name) const;
    // The first index (0, then the secondary ones) whose leading key fields are the fields
    // given, in that order.
    bool FindIndexForFields(int count, const std::int16_t* fieldNumbers, std::uint8_t& index,
                            bool checkDescending, bool caseInsensitive) const;
    // One index against a wanted field list, with the descending and case rules; a prefix
    // match when allowed.
    bool IndexMatchesFields(const TIndexDescriptor& requested, const TIndexDescriptor& index,
                            bool checkDescending, bool prefixAllowed) const;
    // The current index (kNaturalOrderIndex: natural order).
    std::uint8_t IndexNumber() const noexcept;
    // Makes an index current by number (255 natural order), keeping the current record (the
    // range is dropped).
    void SwitchIndex(std::uint8_t number);
    // By name, case-insensitively (empty: the primary index); KESTRA_INVALIDINDEXNAME when the
    // table has none of that name.
    void SetIndexName(std::string_view name);
    // 4096, 8192 or 16384 from the longest key of valid definitions (slot 0 normalised: an
    // empty name, unique, RecordID when it has no fields).
    std::uint32_t ComputeIndexPageSize(std::span<TFieldDescriptor> fields,
                                       std::span<TIndexDescriptor> indexes);

    // ---- Navigation in the view (range and active filters applied) ----

    // Before the first (after the last) record of the view.
    void SetToBegin();
    void SetToEnd();
    // Moves on and copies the record into buffer: 0, or KESTRA_EOF (KESTRA_BOF) with the buffer
    // zero-filled.
    int GetNextRecord(std::uint8_t* buffer);
    int GetPriorRecord(std::uint8_t* buffer);
    // The current record copied into buffer: 0, KESTRA_BOF, KESTRA_EOF or KESTRA_NOCURRREC.
    // forEdit starts an edit of the caller's copy: under the pessimistic protocol the record is
    // locked until ModifyRecord or CancelRecord; KESTRA_KEYORRECDELETED when it changed or was
    // deleted since buffer was read.
    int GetCurRecord(std::uint8_t* buffer, bool forEdit = false);
    // The current record as a new record (AutoInc fields NULL; each BLOB value a new BLOB open
    // in the buffer until it is posted): 0, or KESTRA_NOCURRREC.
    int CloneCurRecord(std::uint8_t* buffer);
    // Moves to the n-th record of the view; true when GetRecNo is then n.
    bool SetToRecNo(std::int32_t number);
    // The 1-based number of the current record in the view; 0 in natural order, in an empty
    // view and without a current record.
    std::int32_t GetRecNo();
    // Whether GetRecNo has an index search to make first (the cursor walked a small filtered
    // view by its list of keys, reading records alone).
    bool RecNoPending() const noexcept;
    // The GetRecNo the record of a bookmark of the current order has, the cursor left where it
    // is; 0 in natural order and for a key the index does not hold.
    std::int32_t RecNoOfBookmark(const std::uint8_t* bookmark);
    std::int32_t GetPhysicalRecNo() const noexcept;
    // The records of the view (exact under filters and ranges).
    std::int32_t GetRecordCount() const noexcept;

    // ---- Bookmarks ----

    // 4 in natural order, else the current index's key length.
    std::size_t GetBookmarkSize() const noexcept;
    void GetBookmark(std::uint8_t* out) const;
    // -1, 0 or 1 in the current index's key order (by slot in natural order).
    int CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b) const;
    // Goes to the bookmark's record, or the first record after it; true when the record reached
    // has that bookmark (with keepEndFlags: always; BOF and EOF kept where they still hold).
    bool SetToBookmark(const std::uint8_t* bookmark, bool keepEndFlags = false,
                       bool changeCheckDone = false);

    // ---- Keys, searches and ranges of the current index ----

    // The current index's key of a record buffer (key: GetBookmarkSize() bytes at least).
    void BuildKey(const std::uint8_t* record, std::uint8_t* key);
    // What compares two keys of the current index as the index orders them.
    const engine::storage::TFilteredKeyOwner& KeyOwner() const noexcept;
    // Turns a key of the current index into the lowest key above (up) or the highest key below
    // (down) every key whose first prefixFields fields equal its own; with prefixFields 0, into
    // the highest (up) or the lowest (down) key there can be. For range bounds that exclude a
    // value.
    void KeyPastPrefix(std::uint8_t* key, int prefixFields, bool up);
    // Finds a key (rawKey: keySource is a key, else a record buffer) or, with nearest, the first
    // key not below it. keyFieldCount leading key fields take part (0: all); partialLength
    // characters of the next String field take part. A non-unique index compares without the
    // RecordID. Not found: the cursor stands at the next record. The current record is copied
    // into outRecord (may be nullptr).
    bool Find(bool rawKey, const std::uint8_t* keySource, std::uint8_t* outRecord,
              int partialLength, bool nearest, int keyFieldCount);
    // The first record whose fields equal those of values (at the fields' places; the last one
    // a prefix of partialLength characters when above 0): through an index on those fields when
    // one fits, else by a scan. True with the record copied into outRecord.
    bool Locate(int fieldCount, const std::int16_t* fieldNumbers, std::uint8_t* outRecord,
                int partialLength, bool caseInsensitive, const std::uint8_t* values);
    // The record's key sought exactly on the current index (without the RecordID of a
    // non-unique one); true with the record copied into outRecord.
    bool SeekRecordKey(const std::uint8_t* record, std::uint8_t* outRecord);
    // The nearest entry for the record's first keyFieldCount key fields; true when the key
    // reached is not above it.
    bool SeekRecordKeyNearest(const std::uint8_t* record, int keyFieldCount);
    // Limits the view to the keys from start to end (rawKeys: keys, else record buffers); a
    // field count of 0 takes every key field, fewer widen the key over the fields left out; a
    // side without a key is open. The current record is kept.
    void SetRange(bool rawKeys, const std::uint8_t* start, int startFieldCount,
                  const std::uint8_t* end, int endFieldCount);
    // Limits the view to the keys whose first keyFieldCount fields equal those of the record
    // and, with partialLength above 0, whose next String field begins with the record's first
    // partialLength characters (a key descent for each end). The current record is kept, or
    // with atBegin the cursor stands before the range's first record (as after SetToBegin).
    void SetKeyPrefixRange(const std::uint8_t* record, int keyFieldCount, int partialLength,
                           bool atBegin = false);
    // SetKeyPrefixRange with atBegin, then GetNextRecord(buffer) (its result), the range's
    // first record read once.
    int SetKeyPrefixRangeAndStep(const std::uint8_t* record, int keyFieldCount, int partialLength,
                                 std::uint8_t* buffer);
    // SwitchIndex(number) and SetKeyPrefixRange in one: the view and the position are made
    // for the range only, not first for the whole index.
    void SetIndexKeyPrefixRange(std::uint8_t number, const std::uint8_t* record, int keyFieldCount,
                                int partialLength, bool atBegin = false);
    void ResetRange();
    bool RangeActive() const noexcept;

    // ---- Records ----

    // Zeros, then the default value of every stored field that has one (literals or the
    // CURRENT_ words).
    void InitRecord(std::uint8_t* record);
    // Writes the buffer as a new record: triggers, write lock, slot, auto-increment values,
    // constraints (KESTRA_REQDERR, KESTRA_MINVALERR, KESTRA_MAXVALERR), RecordID, RecordHash,
    // unique keys (KESTRA_KEYVIOL), index keys, BLOBs, write-back.
    void AppendRecord(std::uint8_t* record, const TAppendOptions& options);
    // count records in the primary index's order, as AppendRecord one after the other; a
    // statement's empty private result takes them in one go (the index built from their keys).
    void AppendRows(std::uint8_t* const* rows, std::size_t count, const TAppendOptions& options);
    // The RecordHash each of count record buffers would be stored with, hashed side by side
    // (TAppendOptions::Hash of rows appended one by one).
    void ComputeRecordHashes(const std::uint8_t* const* records, std::size_t count,
                             engine::storage::TMD5Digest* digests);
    // The most rows ReplaceRows takes.
    static constexpr std::size_t kMaxReplacedRows = 16;
    // A statement's private result that holds count rows, as AppendRows left them after an
    // emptying, takes count new rows in their places (as EmptyTable and AppendRows of them
    // would leave it); false when the result holds anything else or the rows do not fit it (the
    // result then unchanged, or emptied).
    bool ReplaceRows(std::uint8_t* const* rows, std::size_t count, const TAppendOptions& options);
    // Replaces the current record, whose edit GetCurRecord(forEdit) started;
    // KESTRA_KEYORRECDELETED when it changed meanwhile.
    void ModifyRecord(std::uint8_t* record, const TModifyOptions& options);
    // Whether a modify may leave its RecordHash for later (TModifyOptions::HashLater): inside a
    // transaction of the table (nothing is written back before the commit), without raw
    // writes, trigger or record-error hooks that would run between, and without an index
    // keyed on RecordHash. The caller must also make sure that nothing else reads the records
    // before FinishRecordHashes.
    bool RecordHashesMayWait();
    // The records modified with their hash left for later (at most kMD5Lanes are kept).
    std::size_t PendingRecordHashes() const noexcept;
    // Stores the RecordHash of every record modified with its hash left for later, hashed side
    // by side, into the record (and into the current record when it is one of them). Before
    // the transaction commits and before anything else may read them.
    void FinishRecordHashes();
    // Ends an edit without writing; the record lock goes.
    void CancelRecord();
    // Deletes the current record (record: the caller's copy of it); the following record becomes
    // current.
    void DeleteRecord(std::uint8_t* record, bool reposition);

    // ---- Field values of a record buffer ----

    // Whether the field is NULL, and (value not nullptr) its bytes: a BLOB field gives its
    // 4-byte block reference or negated open handle, RecordHash 16 bytes, else the physical
    // size. Through the cursor's view, or the table's descriptors.
    bool GetFieldValue(int number, const std::uint8_t* record, std::uint8_t* value = nullptr) const;
    bool GetTableFieldValue(int number, const std::uint8_t* record,
                            std::uint8_t* value = nullptr) const;
    // The same for a descriptor GetTableFieldDef gave, for a reader that has it already.
    static bool ReadTableFieldValue(const TFieldDescriptor& field, const std::uint8_t* record,
                                    std::uint8_t* value = nullptr);
    // Stores a value (nullptr: NULL). A String value is a zero-terminated text: at most the
    // field size is kept, trailing blanks go (not for FixedChar), the character case is applied,
    // an empty text is NULL. Computed columns (unless allowed), RecordID and RecordHash are left
    // as they are.
    void SetFieldValue(int number, std::uint8_t* record, const std::uint8_t* value,
                       const TSetFieldOptions& options = {});
    // The same through the table's descriptors; computed columns never.
    void SetTableFieldValue(int number, std::uint8_t* record, const std::uint8_t* value);

    // ---- BLOB values ----
    //
    // An open value holds its handle, negated, in its field of the record buffer until it is
    // freed. tableFields looks the field up among the table's own fields, else the cursor's.
    // KESTRA_NOTABLOB for a field of another type.

    // Opens the field's value (Read, ReadWrite or ReadSnapshot) and gives its size;
    // KESTRA_OPENBLOBLIMIT beyond kMaxOpenBlobs.
    void OpenBlob(int field, std::uint8_t* record, std::uint32_t& size, bool freeWhenDone,
                  bool tableFields, engine::storage::TBlobOpenMode mode);
    // One open less; the last puts the stored reference back into the field.
    void FreeBlob(int field, std::uint8_t* record, bool tableFields);
    // Copies min(count, size - offset) bytes from the offset; returns the count copied.
    std::uint32_t GetBlob(int field, const std::uint8_t* record, bool tableFields,
                          std::uint32_t count, void* target, std::uint32_t offset);
    // Only for a value opened ReadWrite: writes at the offset, growing the value first.
    void PutBlob(int field, std::uint8_t* record, bool tableFields, std::uint32_t count,
                 const void* source, std::uint32_t offset);
    void TruncateBlob(int field, std::uint8_t* record, bool tableFields, std::uint32_t size);
    std::uint32_t GetBlobSize(int field, const std::uint8_t* record, bool tableFields);
    // Every open BLOB (all), or those marked free when done; record buffers stay as they are.
    void FreeAllBlobs(bool all);
    // Every open BLOB the record holds puts its block number and BLOB id into its field.
    void StoreBlobReferences(std::uint8_t* record, bool tableFields);
    // Frees the record's open BLOBs that were not modified (an edit being cancelled).
    void FreeUnmodifiedBlobs(std::uint8_t* record);
    // Opens every BLOB field of the record as a read snapshot (the old values of a change).
    void OpenRecordBlobsForRead(std::uint8_t* record, bool tableFields);

    // ---- Filters ----

    // A new inactive filter: KESTRA_INTERNALLIMIT for a 65th, KESTRA_INVALIDFILTER for a text
    // that does not parse, names no column or is not boolean, or when nothing is given.
    TFilter* AddFilter(const TAddFilterOptions& options);
    // One filter, or all (nullptr); KESTRA_NOSUCHFILTER for a filter not in the list. The view
    // is recomputed and the current record kept where the view still holds it.
    void DropFilter(TFilter* filter = nullptr);
    void ActivateFilter(TFilter* filter = nullptr);
    void DeactivateFilter(TFilter* filter = nullptr);
    // Drops old (when given) and activates fresh (an inactive filter of this cursor) with one
    // computation of the view, as DropFilter then ActivateFilter would leave it.
    void ReplaceFilter(TFilter* old, TFilter* fresh);
    // The filter's outside values (constants fed from other tables or sub-queries) evaluated
    // again, its records and the view recomputed.
    void RefreshFilter(TFilter* filter);
    TFilterInfo GetFilterInfo(const TFilter& filter) const noexcept;
    // Seconds the last ActivateFilter took.
    double ActivationTime() const noexcept;
    // Active filters or a range restrict the view.
    bool ViewRestricted() const noexcept;
    // The filters the cursor holds, active or not.
    std::size_t GetFilterCount() const noexcept;
    // The rating of a checked tree bound to this cursor as a filter of it (levels, and with
    // estimate counts and costs, written into the nodes): 0, 1 or 2. Nothing is installed.
    std::uint8_t OptimizeFilterExpression(engine::expr::TExpToken* node, bool estimate);
    // Moves the best operand of each chain of ANDs first; true when anything moved.
    bool ReorderAndOperands(engine::expr::TExpToken* node, bool estimate);
    // 2 when both are 2, 0 when both are 0, else 1.
    static std::uint8_t CombineAndOptimizeLevels(std::uint8_t a, std::uint8_t b) noexcept;

    // ---- Text search of one record's text (TEXTSEARCH, TEXTOCCURS) ----

    // Every word of the search text occurs in the field's text (a word ending in "*" as a
    // prefix; stop words ignored; an empty search is true).
    bool TextSearch(std::string_view fieldName, std::string_view fieldText,
                    std::string_view searchText);
    // The occurrences in the field's text of the words of the search text.
    std::int32_t TextOccurs(std::string_view fieldName, std::string_view fieldText,
                            std::string_view searchText);
    // The expression language's column forms (TExpOwner), as filters and statements call them.
    using engine::expr::TExpOwner::TextOccurs;
    using engine::expr::TExpOwner::TextSearch;

    // ---- Table maintenance ----
    //
    // Create needs an exclusive, writable, closed cursor; delete, rename, optimise, alter,
    // repair and upgrade a closed one (exclusive and writable where they write); empty, copy,
    // index changes, import, export and streams an open one (exclusive for empty and index
    // changes). Long ones report through the event slots below.

    // Checks the definition (the first fault raises naming its field or index), refuses an
    // existing table (KESTRA_TABLEEXISTS) unless replacing, creates the three files and leaves
    // the table closed. Returns 0.
    int CreateTable(engine::storage::TTableDefinition definition,
                    const TCreateTableOptions& options);
    void DeleteTable();
    // newName is a table name, not a path.
    void RenameTable(std::string_view newName);
    // Removes every record; definitions stay; the cursor stands before the first record.
    void EmptyTable();
    // The same for a table that is to change hands: the cursor is left unplaced, and only
    // another cursor's TakeOverTable (or the close) may follow.
    void EmptyTableForTakeOver();
    // This closed cursor takes over the open table of `from` (same database, both exclusive
    // and with the same modes, the table in no transaction) and stands before its first
    // record, with nothing of from's filters, ranges, index or handlers; `from` ends closed
    // and the table stays open. KESTRA_OSEACCES when the two do not match.
    void TakeOverTable(TTableCursor& from);
    // Copies the view into the table destinationTable of destinationDatabase (a folder or
    // "Memory"; empty: the cursor's own), replacing it; with copyIndexes the indexes whose key
    // fields the copy has. Records keep RecordID and RecordHash.
    void CopyTable(std::string_view destinationDatabase, std::string_view destinationTable,
                   bool copyIndexes);
    // Rebuilds the table in the order of the index named (empty: primary) and swaps it in; the
    // old table or the new one is whole under the name whatever fails. Returns records + 1.
    std::int32_t OptimizeTable(std::string_view indexName, bool noBackupFiles);
    // The text-index settings an alter asks for: no list keeps the current stop words, an empty
    // set the current space or include characters.
    struct TAlterTextIndex {
        const platform::TStringList* StopWords = nullptr;
        engine::storage::TByteSet SpaceChars{};
        engine::storage::TByteSet IncludeChars{};
    };
    // Replaces the whole definition: descriptor-only changes in place, anything else rebuilt
    // under a temporary name (values converted by field number, the data-lost question asked
    // for each loss) and swapped in; a stop or failure leaves the old table. The fields end
    // numbered 1..n.
    void AlterTable(engine::storage::TTableDefinition definition, bool noBackupFiles,
                    const TAlterTextIndex& textIndex);
    // Adds a secondary index and builds its keys; under a unique index a record whose key an
    // earlier one holds is dropped (dropDuplicates) or asked about through the data-lost event.
    void AddSecondaryIndex(TIndexDescriptor descriptor, bool dropDuplicates);
    // Drops the index of that name (empty: the primary index, which becomes RecordID's again);
    // KESTRA_INVALIDINDEXNAME when there is none.
    void DeleteIndex(std::string_view name);

    struct TRepairOptions {
        // Log what is wrong, fix nothing.
        bool VerifyOnly = false;
        // A BLOB block carrying another BLOB id than its record's field is stamped with the
        // field's id instead of being cut off (the repair that ends an upgrade).
        bool AcceptBlobIds = false;
        // Whether the caller has log and progress handlers (no effect).
        bool HasLogHandler = false;
        bool HasProgressHandler = false;
        // A repair empties the index file and builds every index again from the records, even
        // when the indexes are sound. A verification checks the indexes whatever this says.
        bool ForceIndexRebuild = false;
    };
    // Checks (and unless VerifyOnly repairs) the table's files, one log line per finding; true
    // when nothing was wrong.
    bool RepairTable(const TRepairOptions& options);
    // Rewrites a table of an older format (0 - 5) in the current one; the old files stay under
    // the upgrade names. A current table is left alone with one log line.
    void UpgradeTable(bool hasLogHandler, bool hasProgressHandler);

    // Delimited text: one line per record ending in CR LF.
    struct TTextTransferFormat {
        char Delimiter = ',';
        std::string_view DateFormat{};
        std::string_view TimeFormat{};
        char DecimalSeparator = '.';
        // Import: the first line names the columns (the fields given are then not used);
        // export: a first line of the field names.
        bool WithHeaders = false;
        // Whether the caller wants progress (no effect: progress goes to the progress slot).
        bool ProgressWanted = false;
    };
    // Appends a record per line (columns: the fields given, matched by name); bad text raises
    // KESTRA_IMPORTERROR with its line and column, what was appended before stays. Returns the
    // records appended.
    std::int32_t ImportTable(std::string_view fileName, std::span<const TFieldDescriptor> fields,
                             const TTextTransferFormat& format);
    // Writes the view in its order (KESTRA_EXPORTERROR for a value that cannot be written).
    // Returns the records written.
    std::int32_t ExportTable(std::string_view fileName, std::span<const TFieldDescriptor> fields,
                             const TTextTransferFormat& format);

    // The engine's stream format of records in a memory block.
    enum class TStreamMode : std::uint8_t {
        // Save: the view's records, no record headers. Load: each record appended as new.
        Plain = 0,
        // Save: the view's records with their headers. Load: each record appended keeping its
        // link, RecordID and RecordHash.
        WithHeaders = 1,
        // Save: every record slot whose status is not live-and-unchanged (deleted or stored by
        // raw writes), in slot order, with headers. Load: each record applied to the slot its
        // link names: link 0 appends, status 1 deletes, anything else modifies; a deleted record
        // with link 0 is passed over.
        Slots = 2,
    };
    std::vector<std::uint8_t> SaveToStream(TStreamMode mode);
    // The block is outside input: a bad item stops the load with KESTRA_LOADSTREAMERROR, the
    // records before it stay.
    void LoadFromStream(std::span<const std::uint8_t> block, TStreamMode mode);

    // ---- Event slots of the maintenance operations ----

    void SetSteppedProgressHandler(void* owner, TSteppedProgressEvent routine) noexcept;
    void SetLogHandler(void* owner, TLogEvent routine) noexcept;
    void SetProgressHandler(void* owner, TProgressEvent routine) noexcept;
    void SetDataLostHandler(void* owner, TDataLostEvent routine) noexcept;

    // Closes the cursor (discarding) and frees everything it made.
    ~TTableCursor() override = default;

  protected:
    // Only the cursor's implementation derives from the face.
    TTableCursor() = default;
};

}  // namespace engine::cursor
