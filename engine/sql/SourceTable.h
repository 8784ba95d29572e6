// Source tables and joins: the tables a statement reads or writes, and the nested-loop walk
// that produces its combined rows.
//
// A TSourceTable is one FROM item, joined table, data-change target or table named by
// LASTAUTOINC() / IDENT_CURRENT(). Each has its own database reference, cursor and record
// buffer. The tables of a statement are linked by TJoin objects into a tree whose root is the
// driving table (position 1): every TJoin hangs from the table that drives it and leads to the
// table it joins. For each matching record of a table its joined tables are searched through a
// filter on their cursors that holds the join condition rewritten for the current outer row;
// the filter is made at the first search and only refreshed (its outer values evaluated again)
// for the next rows, so a joined table with an index on the join column is searched through
// its key range, never scanned per outer row.
//
// Guarantees:
// - A table that stands after its last record (an unmatched LEFT OUTER JOIN, or the end of a
//   walk) reads NULL in every column, RecordID included; so does every table joined below it.
// - The walk never loops: each move reads the cursor on, and the combinations of the joined
//   tables are enumerated forwards whichever way the driver goes.
// - Freeing a table drops its joins' filters, closes its cursor and releases its database.
//
// The caller guarantees: the owning statement outlives its tables; a table's cursor is open
// (Open) and its record buffer allocated before it is walked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/TableCursor.h"
#include "engine/expr/ExpOwner.h"
#include "engine/expr/ExpTree.h"
#include "engine/expr/SpareBlocks.h"
#include "engine/sql/KeyRanges.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/ShortString.h"

namespace engine::storage {
class TDataDirectory;
}

namespace engine::sql {

class TDataQuery;
class TSourceTable;

// 0 cartesian, 1 inner, 2 left outer, 3 right outer (turned into a left outer join before a
// statement runs).
enum class TJoinKind : std::uint8_t { Cartesian = 0, Inner = 1, LeftOuter = 2, RightOuter = 3 };

// The records of a join's memo, one after the other, each Size bytes: the stretches Parts of
// the joined table's record buffer side by side (the stretches its cursor's reads copy), or
// the whole buffer when Parts is empty.
struct TMemoRecords {
    std::vector<std::uint8_t> Bytes;
    std::size_t Size = 0;
    std::vector<engine::storage::TUnitBytes> Parts;
};

// The records a join's memo holds for one set of outer values: Count records from record First
// of Records on.
struct TMemoRows {
    const TMemoRecords* Records = nullptr;
    std::size_t First = 0;
    std::size_t Count = 0;
};

// One edge of the join tree: from its owner (the driving table) to the joined table.
class TJoin {
  public:
    TJoin(TSourceTable* owner, TSourceTable* joined, engine::expr::TExpToken* condition,
          TJoinKind kind);
    ~TJoin();
    TJoin(const TJoin&) = delete;
    TJoin& operator=(const TJoin&) = delete;

    // With a condition: the kind becomes kind and the condition is ANDed to this join's.
    void AddCondition(TJoinKind kind, engine::expr::TExpToken* condition);
    // Every comparison of the condition turned around (the join's direction was reversed).
    void ReverseComparisons();
    // The condition compares a column of table with a column of another table, or a join of the
    // joined table (further down) refers to table.
    bool ReferencesTable(const TSourceTable& table) const;
    // Moves the parts of the condition that are no join comparisons to where they belong: the
    // joined table's scan condition (parts over several tables), the statement's WHERE (single
    // table parts of an inner join); the condition becomes nil when nothing stays.
    void MoveConditionParts();
    // The condition as a filter on the joined table for the current rows of the tables that
    // drive it: the joined table's side as it is, the other values as constants that remember
    // where they came from. Null for a join without condition.
    engine::expr::TExpTreePtr RewriteCondition() const;
    // Before the joined table is searched for a new outer row: the filter is made (first time)
    // or refreshed, and activated.
    void RebuildFilter();
    // The joined table's scan condition written to the plan once per execution.
    void DescribeScanCondition();
    // Drops the filter from the joined table's cursor; the join is searched afresh next time.
    void DropFilter();
    // The first combination of the joined table (and the tables below it) for the current
    // outer row; a left outer join succeeds with the joined table at its end when none exists.
    bool JoinFirst();

    TSourceTable* Owner;
    TJoinKind Kind;
    TSourceTable* JoinedTable;
    engine::expr::TExpTreePtr Condition;
    // The filter on the joined table's cursor and the tree it evaluates (the filter owns it;
    // its outer values are evaluated again here for each outer row).
    engine::cursor::TFilter* Filter = nullptr;
    engine::expr::TExpToken* FilterTree = nullptr;
    std::uint8_t OptimizeLevel = 0;
    bool Described = false;
    // An outer join: the tables its unmatched rows read NULL in, the joined table's side as the
    // text grouped it (a LEFT JOIN's table; the tables before a RIGHT JOIN of its FROM item).
    std::vector<const TSourceTable*> Nullable;

  private:
    bool SplitCondition(engine::expr::TExpToken*& node, bool nested);

    // ---- Key lookups ----
    // A SELECT whose join condition has ANDed "joined column = outer value" parts that fix the
    // leading fields of an index of the joined table reads the joined table, for each outer
    // row, through the key range of that row's values: two descents instead of a filter whose
    // record bitmap and key list are made again per row. The whole condition is tested on the
    // range's records unless the range answers it exactly. The range stays while the outer
    // values stay. An outer row whose values cannot be keys (NULL, an empty text, a text
    // ending in a blank, a value that does not convert) is searched through the filter.
    enum class TLookup : std::uint8_t { Undecided, Key, Filter };
    void DecideLookup();
    // The joined table set on the key range of the current outer row; false when its values
    // cannot be keys.
    bool LookUpByKey();
    // The range dropped and the joined table's index as it was.
    void DropKeyLookup();

    TLookup lookup_ = TLookup::Undecided;
    // The condition rewritten for the joined table; its outer values are evaluated again per row.
    engine::expr::TExpTreePtr keyTree_;
    // Its constants that stand for outer values (collected once per statement).
    std::vector<engine::expr::TExpToken*> keyConstants_;
    // Where a key value converted to its field's type is made.
    engine::expr::TExpToken keyScratch_;
    // The condition as the walk tests it on the range's records.
    engine::expr::TExpTreePtr keyTest_;
    std::vector<TKeyPart> keyParts_;
    std::size_t keyAnded_ = 0;
    std::uint8_t keyIndex_ = 0;
    std::uint8_t indexBeforeLookup_ = 0;
    bool indexSwitched_ = false;
    bool rangeSet_ = false;
    bool filterActive_ = false;
    std::vector<std::uint8_t> keyRecord_;
    // The values the range was placed for (as MemoKey writes them).
    std::string lastMemoKey_;

    // ---- The memo of a key lookup ----
    // When the condition is nothing but its key parts, the rows it gives depend on the outer
    // values alone: the rows found for a set of values are kept (for this execution, within a
    // budget: a full memo starts afresh) and given again for the next outer row with the same
    // values, without a search. Kept only while it pays: a join whose values rarely come back
    // drops it.
    // The outer values of the current row (type and bytes), into memoKey_: the memo's key, and
    // what tells that the range placed last still holds.
    void MemoKey();
    // memoKey_ hashed to memoHash_ (and copied to memoKeyInline_ when short).
    void HashMemoKey();
    // The range's records that pass the condition, read into a new memo entry.
    const TMemoRows& FillMemo();
    // The memo's records are laid out as the joined table's reads fill its buffer now.
    bool MemoLayoutHolds() const;
    void DropMemo();

    // The entry of memoKey_ (hashed to memoHash_); null when the memo has none.
    const TMemoRows* FindMemo() const;
    // A new entry for memoKey_ (which the memo does not hold); its rows are stable until the
    // next entry is made or the memo is cleared.
    TMemoRows& AddMemo();
    void ClearMemo();

    // One entry: its hash, its key (kept in the entry when short, else in memoKeys_) and its
    // rows; an entry without records vector is a free place. One cache line each.
    struct alignas(64) TMemoEntry {
        static constexpr std::size_t kInlineKey = 20;
        std::uint64_t Hash = 0;
        std::uint32_t KeyLength = 0;
        std::uint32_t KeyAt = 0;
        TMemoRows Rows;
        char Key[kInlineKey] = {};
    };

    bool memoOn_ = false;
    // The entries in one table, a power of two in size and at most half full, each placed at
    // or after its hash (open addressing): a lookup reads one entry, most times within one
    // cache line, instead of a bucket, a node and its key apart.
    std::vector<TMemoEntry> memoEntries_;
    std::size_t memoCount_ = 0;
    std::string memoKeys_;
    std::uint64_t memoHash_ = 0;
    // The records of every entry, one after the other (one allocation, not one per record).
    TMemoRecords memoRecords_;
    // The joined table's record size when the entries were made.
    std::size_t memoRecordSize_ = 0;
    std::string memoKey_;
    // A short memoKey_ with zeros after it, as the entries keep their keys.
    char memoKeyInline_[TMemoEntry::kInlineKey] = {};
    std::size_t memoBytes_ = 0;
    std::uint32_t memoLookups_ = 0;
    std::uint32_t memoHits_ = 0;
};

// Every statement makes and frees its tables: they come from and go back to the thread's spare
// blocks.
class TSourceTable : public engine::expr::TExpColumnSource,
                     public engine::expr::TFromSpareBlocks<TSourceTable, 4> {
  public:
    TSourceTable(TDataQuery* owner, std::int32_t tableNumber, std::int32_t line,
                 std::int32_t column)
        : Owner(owner), TableNumber(tableNumber), Line(line), Column(column) {}
    ~TSourceTable() override;
    TSourceTable(const TSourceTable&) = delete;
    TSourceTable& operator=(const TSourceTable&) = delete;

    // Only while the cursor is closed. "/" and "\" are folder separators: a name with a folder
    // part names a table of that folder ("Memory" the in-memory database) and loses the data
    // file extension; a plain name is a table of the statement's own database. The correlation
    // name follows the table name until one is given.
    void SetTableName(std::string_view name);
    void SetCorrelationName(std::string_view name);

    // Opens the table's database in the statement's session and a cursor on the table
    // (exclusive when EXCLUSIVE was written, read-only unless writable). A shared read-only
    // cursor is one the database kept closed from an earlier statement on the table, when it
    // has one (see TDataDirectory::KeepIdleCursor): it takes back its field copies while the
    // table object and its descriptors are the same, and is opened as a new cursor is, so it
    // takes the table's open, locks and checks as one; freeing the table closes it and gives it
    // back to the database.
    void Open(bool writable);
    void AllocateRecordBuffer();
    void FreeRecordBuffer();
    void FreeJoins();
    bool IsOpen() const { return Cursor != nullptr; }

    // The table's number of the field (RecordID -1, RecordHash -2, 0 when unknown).
    int GetFieldNumber(std::string_view name) const;
    // Number and name of the table's first field.
    int GetFirstField(std::string& name) const;

    // The first join of this table to joined of that kind, or cartesian, takes the condition;
    // else a new join. Returns the join.
    TJoin& AddJoin(TJoinKind kind, engine::expr::TExpToken* condition, TSourceTable* joined);
    bool HasJoin(TJoinKind kind, const TSourceTable* joined) const;
    // Every table joined below this one (not cartesian) gets this table's position plus 1.
    void SetJoinPositions();
    void SplitJoinConditions();
    void VerifyJoinConditions();
    // 1 + the index of the last join of this table whose joined table, or a table below it,
    // join's condition refers to; 0 when none.
    std::size_t LastJoinReferencing(const TJoin& join) const;

    void AddScanCondition(engine::expr::TExpToken* condition);
    bool TestScanCondition();
    // The join condition of a key lookup on the current record (JoinTest).
    bool TestJoinCondition();

    // ---- The walk ----
    bool FirstMatching();
    // Before a walk from the first record: whether the first step is taken already (else the
    // cursor is set before the first record when it does not stand there).
    bool TakeFirstStep();
    bool LastMatching();
    bool NextMatching();
    bool PriorMatching();
    bool WalkFirst();
    bool WalkLast();
    bool WalkNext();
    bool WalkPrior();
    // After the current row of the driver was deleted: on from where the cursor stands.
    bool WalkContinue();
    bool AdvanceJoins(std::ptrdiff_t index);
    // This table and every table joined below it stand after their last record (read NULL).
    void StandAtEnd();
    // This table reads NULL for an unmatched outer join whose NULL side is nullable: the tables
    // below it of that side read NULL too; the others are joined to the padded row as their
    // kind says (an inner join on padded columns gives no row, a cartesian product every row, a
    // left outer join its NULLs). True when a row results.
    bool PadAndJoin(const std::vector<const TSourceTable*>& nullable);
    // Whether the table stands on a record (its columns read from the record buffer).
    bool OnRecord() const { return !BeforeFirst && !AfterLast && !RecordBuffer.empty(); }

    // ---- The order the walk reads the table in ----
    // A key range lives on its own index: switching the cursor to another one drops the range,
    // and with it the rows the range kept out, while the conditions it answered are no longer
    // tested. So while a range is placed, the walk's order stays the range's.
    // Reads the table in record order from here on (the index it stood on is kept, to go back
    // to); false, and nothing changed, while a key range holds the table.
    bool ApplyRecordOrder();
    // Back to the index the table stood on before ApplyRecordOrder.
    void RestoreIndexOrder();
    // A key range is about to be placed: the index it goes back to when dropped is the one the
    // table stood on before any record order.
    void NoteKeyRangePlaced();

    // ---- The fields the statement reads ----
    // A column of the statement bound to field number of this table: its record reads must
    // bring that field (once the reads are limited, they are limited again with it).
    void NoteReadField(int number);
    bool ReadsField(int number) const;
    // A read-only table's cursor (or a canned SELECT's) reads only the noted fields of each
    // record (with the header and the index keys the cursor needs itself); a table written to
    // reads whole records.
    void LimitRecordReads();

    TDataQuery* Owner;
    engine::storage::TDataDirectory* Database = nullptr;
    std::unique_ptr<engine::cursor::TTableCursor> Cursor;
    std::int32_t Position = 0;           // place in the walk; 1 the driver
    std::int32_t TableNumber;            // from 1 within one statement, in text order
    platform::ShortString DatabaseName;  // empty: the statement's own database
    platform::ShortString TableName;
    platform::ShortString CorrelationName;
    bool CorrelationGiven = false;
    bool Exclusive = false;
    std::vector<std::uint8_t> RecordBuffer;
    // The fields noted (NoteReadField), in the order noted; whether the cursor's reads are
    // limited to them.
    std::vector<std::int16_t> ReadFields;
    bool ReadsLimited = false;
    std::vector<std::unique_ptr<TJoin>> Joins;
    bool BeforeFirst = true;
    bool AfterLast = false;
    engine::expr::TExpTreePtr ScanCondition;
    std::int32_t Line;  // position of the item's first token
    std::int32_t Column;
    // The table holds one more use for the live result handed out (released when freed).
    bool HoldsLiveReference = false;
    // This execution reads the table through a key range of one of its indexes (the WHERE
    // served by a key descent); the index it stood on before.
    bool KeyRangeApplied = false;
    std::uint8_t IndexBeforeKeyRange = 0;
    // The table is read in record order (ExecuteRows); a statement that keeps its WHERE leaves
    // it so between executions. The index it stood on before.
    bool RecordOrderApplied = false;
    std::uint8_t IndexBeforeRecordOrder = 0;
    // The FROM item (0, 1, 2 ... between the commas) the table belongs to.
    std::int32_t FromItem = 0;
    // While the table is padded: the NULL side of the outer join that padded it.
    const std::vector<const TSourceTable*>* Padding = nullptr;
    // While the join to this table reads it through a key range that does not answer the join
    // condition alone: the condition, tested on each record of the range.
    engine::expr::TExpToken* JoinTest = nullptr;
    // The cursor stands before the first record of a key range just set: the walk's first step
    // needs no SetToBegin.
    bool AtBegin = false;
    // With AtBegin: the range's first step is taken already, its record in RecordBuffer and
    // FirstStepResult what GetNextRecord answered; the walk's first step takes it.
    bool FirstStepTaken = false;
    int FirstStepResult = 0;
    // The records a join's memo gives for the current outer row, walked instead of the cursor
    // (forwards only, as joined tables are); null: the cursor is walked.
    const TMemoRows* Replay = nullptr;
    std::size_t ReplayNext = 0;
    // StandAtEnd put the table and every table below it at their end, and none has moved since
    // (a walk's end reaches a deep tree's tables from every level above them once).
    bool StoodAtEnd = false;

  private:
    // The cursor goes back to the database closed when the table is freed (see Open).
    bool cursorKept_ = false;

    bool Matching(bool forward, bool firstStep = false);
    // The next of the records Replay holds that passes the scan condition.
    bool Replayed(bool forward);
    bool WalkFrom(bool forward, bool position);
    // One join of a padded table (see PadAndJoin).
    bool PadJoin(TJoin& join, bool first);
};

// One JOIN ... ON as the parser found it: the joined table (owned by the statement's source
// tables), the condition (handed to a TJoin by join planning) and the kind.
struct TJoinExpression {
    TSourceTable* Table = nullptr;
    engine::expr::TExpTreePtr Condition;
    TJoinKind Kind = TJoinKind::Inner;
};

// Raises error, a table's failure to open (missing, locked, damaged), again at the place where
// the statement names the table (line and column), unless it has a place already or the name
// has none. Called from the handler that caught error.
[[noreturn]] inline void RaiseAtTableName(const engine::storage::EKESTRAEngineError& error,
                                          std::int32_t line, std::int32_t column) {
    if (error.ContextLine() != 0 || line == 0) throw;
    engine::storage::TEngineErrorContext context = error.Context();
    context.Line = line;
    context.Column = column;
    throw engine::storage::EKESTRAEngineError(error.ErrorCode(), context);
}

}  // namespace engine::sql
