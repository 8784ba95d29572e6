// The parsed statement: one SQL statement as the parser leaves it, with everything below it.
//
// A statement handle owns one top-level TDataQuery. Below it hang the IN (SELECT ...)
// sub-queries, the SELECT of an INSERT and the SELECTs after UNION, INTERSECT or EXCEPT (set
// parts), each a TDataQuery of its own. A TDataQuery owns its clause items, expression trees,
// source tables, join conditions, sub-queries and set parts; all of them are freed with it.
//
// TDataQuery is the expression owner of its trees: the expression parser asks it for new
// sub-queries and has them parse themselves; the parameter markers go to the handle, which
// numbers them in text order across every statement below it.
//
// Preparation and execution reach a statement through the runner of its kind
// (StatementRunner.h); the parser fills what is declared here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expr/ExpOwner.h"
#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/expr/SpareBlocks.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/StatementKind.h"
#include "engine/sql/StatementRunner.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/FieldTypes.h"
#include "engine/storage/Support.h"
#include "platform/core/ShortString.h"

namespace engine::cursor {
class TFilter;
class TTableCursor;
}  // namespace engine::cursor
namespace engine::storage {
class TDataDirectory;
class TDataSession;
}  // namespace engine::storage

namespace engine::sql {

class TQueryStatement;
class TDataQuery;
struct TKeyPart;

// What a statement is to its parent.
enum class TQueryRole : std::uint8_t { Top = 0, InsertSelect = 1, SubQuery = 2 };

// Set operation of a set part; None on every other statement.
enum class TSetOperation : std::uint8_t {
    None = 0,
    Union = 1,
    UnionAll = 2,
    Intersect = 3,
    IntersectAll = 4,
    Except = 5,
    ExceptAll = 6,
};

// "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"; empty for None.
constexpr std::string_view SetOperationText(TSetOperation operation) {
    switch (operation) {
        case TSetOperation::Union:
            return "UNION";
        case TSetOperation::UnionAll:
            return "UNION ALL";
        case TSetOperation::Intersect:
            return "INTERSECT";
        case TSetOperation::IntersectAll:
            return "INTERSECT ALL";
        case TSetOperation::Except:
            return "EXCEPT";
        case TSetOperation::ExceptAll:
            return "EXCEPT ALL";
        case TSetOperation::None:
            break;
    }
    return {};
}

enum class TAggregateKind : std::uint8_t {
    None = 0,
    Sum = 1,
    RunSum = 2,
    Min = 3,
    Max = 4,
    Avg = 5,
    StdDev = 6,
    Count = 8,
};

// A select-list item, or a hidden aggregate found inside a select-list expression (an
// aggregate call's node then has it as Source).
// Fields come from and go back to the thread's spare fields: each is larger than the general
// allocator's per-size caches take.
class TResultField : public engine::expr::TExpColumnSource,
                     public engine::expr::TFromSpareBlocks<TResultField, 16> {
  public:
    explicit TResultField(TDataQuery* owner) : Owner(owner) {}

    // Also sets the alias to name while no alias is set, unless name is "*".
    void SetColumnName(std::string_view name);

    TDataQuery* Owner;
    platform::ShortString ColumnName;  // "*" for a star
    platform::ShortString TableQualifier;
    platform::ShortString Alias;
    bool AliasNotGiven = true;
    bool ExpressionColumn = false;
    TAggregateKind AggregateKind = TAggregateKind::None;
    bool Hidden = false;
    bool ExpressionWithAggregates = false;
    platform::ShortString ItemText;
    engine::expr::TExpTreePtr Expression;
    engine::expr::TExpTreePtr AliasNode;

    // ---- Set by preparation ----

    // The table the value comes from (an expression: the first table, or the one its qualifier
    // names) and, for a plain column or an aggregate of one, the table's field number.
    TSourceTable* SourceTable = nullptr;
    std::int32_t SourceFieldNumber = 0;
    // The value before aggregation, and the column in the result.
    engine::storage::TFieldDataType SourceType = engine::storage::TFieldDataType::None;
    engine::storage::TFieldSubType SourceSubType = engine::storage::TFieldSubType::None;
    std::int32_t SourceSize = 0;
    std::uint8_t SourceScale = 0;
    engine::storage::TFieldDataType ResultType = engine::storage::TFieldDataType::None;
    engine::storage::TFieldSubType ResultSubType = engine::storage::TFieldSubType::None;
    std::int32_t ResultSize = 0;
    std::uint8_t ResultScale = 0;
    std::int32_t ResultColumnNumber = 0;  // 1-based place in the result
    platform::ShortString ResultName;     // unique; the result table keeps its first 60
    bool CountOfStar = false;
    // AVG and STDDEV: the positions of their hidden columns in the result table (the count;
    // STDDEV's sum).
    std::int32_t AuxCountColumn = 0;
    std::int32_t AuxSumColumn = 0;
};

// INSERT column list and UPDATE SET columns.
struct TUpdateField {
    TDataQuery* Owner = nullptr;
    platform::ShortString ColumnName;  // "*" for an INSERT without a column list
    platform::ShortString TableQualifier;
    platform::ShortString ItemText;
    engine::expr::TExpTreePtr ColumnNode;
    // Set by preparation: the target table's field the value goes to.
    std::int32_t FieldNumber = 0;
    engine::storage::TFieldDataType DataType = engine::storage::TFieldDataType::None;
    engine::storage::TFieldSubType SubType = engine::storage::TFieldSubType::None;
    std::int32_t PhysicalSize = 0;
    std::uint8_t Decimals = 0;
};

// INSERT VALUES and UPDATE SET values.
struct TUpdateValue {
    TDataQuery* Owner = nullptr;
    platform::ShortString ValueText;
    engine::expr::TExpTreePtr Value;
};

// A column of CREATE TABLE or ALTER TABLE.
struct TCreateField {
    TDataQuery* Owner = nullptr;
    platform::ShortString ColumnName;
    platform::ShortString NewColumnName;  // REDEFINE
    engine::storage::TFieldDataType DataType = engine::storage::TFieldDataType::None;
    engine::storage::TFieldSubType SubType = engine::storage::TFieldSubType::None;
    std::uint16_t Size = 0;
    std::uint8_t Scale = 0;
    platform::ShortString Description;
    bool DescriptionGiven = false;
    bool TypeGiven = false;
    bool Required = false, RequiredGiven = false;
    std::uint8_t CharCase = 0;
    bool CharCaseGiven = false;
    std::uint8_t CompressionLevel = 0;
    bool CompressionGiven = false;
    platform::ShortString Minimum, Maximum, Default;
    bool MinimumGiven = false, MaximumGiven = false, DefaultGiven = false;
    bool Add = false, Redefine = false, Drop = false;
    std::uint16_t Position = 0;  // AT n; 0 without AT
    platform::ShortString DefinitionText;
    engine::expr::TExpTreePtr NameNode;
    engine::expr::TExpTreePtr NewNameNode;
    bool IfExists = false, IfNotExists = false;
};

struct TCreateIndexField {
    TDataQuery* Owner = nullptr;
    platform::ShortString ColumnName;
    bool Descending = false;
    platform::ShortString ItemText;
    engine::expr::TExpTreePtr ColumnNode;
};

struct TCreateIndex {
    TDataQuery* Owner = nullptr;
    platform::ShortString IndexName;
    std::vector<std::unique_ptr<TCreateIndexField>> Fields;
    bool Unique = false, NoCase = false;
    bool Primary = false;          // PRIMARY KEY (a column's, the table's or ALTER's)
    std::uint8_t Compression = 0;  // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
    bool Add = false, Redefine = false, Drop = false;
    std::int32_t Line = 0, Column = 0;
};

// ORDER BY and GROUP BY items.
struct TOrderByField {
    TDataQuery* Owner = nullptr;
    platform::ShortString ColumnName;
    platform::ShortString TableQualifier;
    std::int32_t ColumnNumber = 0;  // for an item given as a number
    bool Descending = false;        // ORDER BY only
    platform::ShortString ItemText;
    engine::expr::TExpTreePtr Node;
};
using TGroupByField = TOrderByField;

// A handle makes a statement at each Prepare: the few statements a thread frees are kept for its
// next ones.
class TDataQuery : public engine::expr::TExpOwner,
                   public engine::expr::TFromSpareBlocks<TDataQuery, 4> {
  public:
    // An empty statement of handle with the defaults of a fresh statement.
    explicit TDataQuery(TQueryStatement* owner);
    ~TDataQuery() override;
    TDataQuery(const TDataQuery&) = delete;
    TDataQuery& operator=(const TDataQuery&) = delete;

    // ---- Parsing (SqlParser*.cpp) ----

    // Parses one statement of any kind from the handle's lexer, whose current token is its
    // first. Every syntax error is raised at once as an engine error; what was built so far
    // stays with this statement.
    void ParseStatement(TDataQuery* parent);

    // ---- Preparation and execution, through the runner of the statement's kind ----

    void Prepare();
    // Runs the statement, setting ExecutionTime and RowsAffected; a SELECT's result cursor.
    engine::cursor::TTableCursor* Execute();

    // ---- Services ----

    TQueryStatement* Owner() const { return owner_; }
    engine::expr::TExpressionParser& Lexer() const;
    // The handle's type checker, whose errors are this statement's parse errors.
    engine::expr::TExpressionVerifier& Checker() const;
    engine::storage::TDataDirectory* GetDirectory() const;
    engine::storage::TDataSession* GetSession() const;
    TSourceTable* GetFirstSourceTable() const {
        return SourceTables.empty() ? nullptr : SourceTables.front().get();
    }
    TDataQuery* AddSubQuery(std::unique_ptr<TDataQuery> query);
    TDataQuery* AddSetPart(std::unique_ptr<TDataQuery> query);
    bool PlanRequested() const;
    // Percent between two progress reports of a running statement (the session's setting).
    int GetProgressPercentStep() const;
    void WritePlanLine(std::string_view line);
    [[noreturn]] void RaiseExecutionError(std::string_view message) const;
    void DoAbortProgress(std::int16_t percent, bool& abort);
    void DoProgress(std::int16_t percent);
    void DoSteppedProgress(std::string_view step, std::int16_t percent);
    void DoDataLost(std::uint8_t cause, std::string_view context, bool& goOn, bool& stopAsking);
    void DoLog(std::string_view message);
    // Closes and frees a canned result cursor (a live one belongs to its source table), forgets
    // the cursor and releases the database that held the result.
    void FreeResult();

    // ---- Source tables (SourceTable.cpp, SelectPreparation.cpp) ----

    // The source table of that correlation name (case-insensitive); the first for an empty
    // name; nullptr when none.
    TSourceTable* FindSourceTable(std::string_view correlationName) const;
    struct TSourceColumn {
        TSourceTable* Table = nullptr;
        int FieldNumber = 0;  // 0 for "*" and an allowed empty name
    };
    // With a qualifier the table of that correlation name that has the column; without, the
    // first table in list order that has it. "*", and an empty name when allowed, give the
    // (qualified or first) table itself. Table nullptr when not found.
    TSourceColumn FindSourceColumn(std::string_view qualifier, std::string_view name,
                                   bool allowEmpty) const;
    // Resolves a column node of this statement to its table, recording the table, the field
    // number and the correlation name as qualifier in the node; nullptr when it names none.
    TSourceTable* ColumnTable(engine::expr::TExpToken& column);
    // Positions 1, 2, 3 ... in list order; each table opened; the statement locale.
    void OpenSourceTables();
    void AllocateRecordBuffers();
    // The list in position order, and positions 1, 2, 3 ... in list order.
    void SortSourceTables();
    void RenumberSourceTables();
    // A source table of that name in that database.
    bool HasSourceTable(std::string_view tableName, std::string_view databaseName) const;

    // ---- Join planning (JoinPlanning.cpp) ----

    // The correlation names a condition refers to; Several when it refers to more than one
    // table in a way that no single join can use.
    struct TTableSet {
        std::vector<std::string> Names;  // sorted, without duplicates (case-insensitive)
        bool Several = false;
        // More than one table at all.
        bool Many() const { return Several || Names.size() > 1; }
    };
    TTableSet GetConditionTables(engine::expr::TExpToken* condition);
    // The common case of GetConditionTables without building name lists: true when the
    // condition refers to at most one table name and not Several; name is then that name (the
    // spelling GetConditionTables would give), left as it was for a column-free condition and
    // found set accordingly. False: ask GetConditionTables.
    bool FindSingleConditionTable(engine::expr::TExpToken* condition, std::string_view& name,
                                  bool& found);
    // GetConditionTables(condition).Many().
    bool ConditionOnManyTables(engine::expr::TExpToken* condition);
    static TTableSet CombineTableSets(TTableSet left, TTableSet right);
    // Through NOT, AND and OR: a comparison of columns of two tables.
    bool HasJoinComparison(engine::expr::TExpToken* condition);
    // Every column of the condition belongs to a table at position at most position.
    bool ConditionUsesEarlierTables(engine::expr::TExpToken* condition, std::int32_t position);
    TSourceTable* FindJoinOwner(TJoinKind kind, const TSourceTable* table) const;
    bool IsInnerJoinTarget(const TSourceTable* table) const;
    bool IsTargetInChain(TJoinKind kind, const TSourceTable* table) const;
    TSourceTable* FindChainRoot(TSourceTable* table) const;
    bool IsJoinTargetElsewhere(const TJoin& join, const TSourceTable* table) const;
    // table is joined, directly or further down, below top.
    static bool IsBelow(const TSourceTable* top, const TSourceTable* table);
    // table reads NULL when an outer join finds no match (it is on the NULL side of one).
    bool IsOnNullableSide(const TSourceTable& table) const;

    void ChainTables();
    void AttachJoinConditions();
    void ReverseRightJoins();
    void ExtractJoinConditions();
    void CleanJoins();
    // A SELECT of comma-listed tables whose tree walks the product of tables that comparisons
    // of the scan expression connect is joined again along those comparisons (see the file).
    void JoinConnectedTables();
    void RestructureJoin(TJoinKind kind, TSourceTable* table);
    // One step of RestructureJoin: the join from owner to table is turned to lead from table to
    // owner, and table moves before owner in the list.
    void TurnJoin(TSourceTable* table, TSourceTable* owner);
    std::uint8_t JoinOptimisationLevel();
    bool CanImproveJoinOrder();
    TSourceTable* PickDriver();
    void RestoreDriver(TSourceTable* driver);
    void OrderJoins();
    bool AllJoinConditionsValid();
    std::string DescribeJoins() const;
    void AddWhereCondition(engine::expr::TExpToken* condition);
    void AddScanCondition(engine::expr::TExpToken* condition);
    void AddRowCondition(engine::expr::TExpToken* condition);

    // ---- WHERE distribution and the plan (WhereDistribution.cpp) ----

    void WriteWhereHeader();
    // Distributes the WHERE to table filters and the row condition; pass: the first pass, for
    // what an index can help.
    void DistributeWhere(bool pass);
    void OptimizeWhere(bool pass, engine::expr::TExpToken* condition, TSourceTable& table);
    // A SELECT whose rows do not depend on the order the table is read in: its prepared WHERE
    // (copy) served by a key range of one index of the table, the condition left to test on the
    // range's rows unless the range answers it exactly. False when no index helps.
    // A range kept from the last execution of a statement that keeps its WHERE is set to the new
    // values, or dropped when this execution does not use it. With pattern, a range placed
    // hands back the prepared WHERE as it stood before the range took it, for keeping.
    bool ServeWhereByKeyRange(engine::expr::TExpTreePtr& copy, TSourceTable& table,
                              engine::expr::TExpTreePtr* pattern = nullptr);
    bool ApplyWhereKeyRange(engine::expr::TExpTreePtr& copy, TSourceTable& table,
                            engine::expr::TExpTreePtr* pattern = nullptr);
    // ServeWhereByKeyRange (without a pattern) of the condition itself: it is prepared into
    // copy only as far as the range leaves it (nothing when the range answers it alone), the
    // whole prepared condition when no range is placed.
    bool ServeWhereByKeyRangeInParts(engine::expr::TExpToken* condition, TSourceTable& table,
                                     engine::expr::TExpTreePtr& copy);
    // Whether the statement's rows may come from a key range of table (its only source), and
    // whether it is an indexed COUNT(*) that takes the range's count as its answer.
    bool KeyRangeServesStatement(const TSourceTable& table) const;
    bool KeyRangeCountOnly() const;
    // The index whose key range serves the prepared condition (-1: none), the parts that fix
    // its leading fields and whether the range answers the condition alone.
    int FindKeyRange(const engine::expr::TExpToken* condition, TSourceTable& table,
                     std::vector<TKeyPart>& used, bool& exact) const;
    // The table's cursor set on the key range of the parts' values on index best (false, with
    // nothing changed, when a value does not convert to its field).
    bool PlaceKeyRange(TSourceTable& table, int best, const std::vector<TKeyPart>& used);
    // Every key range of the previous execution removed (one table's: DropKeyRange), its table
    // back on the index it stood on.
    void DropKeyRanges();
    void DropKeyRange(TSourceTable& table);
    // Refreshes every source cursor and writes "Tables Involved".
    void RefreshSourceTables();
    // A live result's WHERE filters read the view's columns: the column nodes of tree are
    // numbered by their place in the live cursor's view.
    void MapColumnsToLiveView(engine::expr::TExpToken* tree) const;

    // ---- SELECT preparation (SelectPreparation.cpp) ----

    void PrepareSelect();
    // The steps of BindSelectList, in its order.
    void BindSelectList();
    void AppendHiddenAggregateColumns();
    void ExpandStars();
    void ExpandStar(const TSourceTable& table, std::int32_t line, std::int32_t column,
                    std::vector<std::unique_ptr<TResultField>>& expanded);
    void CheckColumnLimit();
    void TypeResultColumns();
    void ResolveResultColumns();
    void CollapseAggregates();
    void CheckAggregatesGrouped();
    void CheckSubQueryColumns();
    void CheckSetPartColumns();
    // Type checks with the right column callback; each requires a boolean result.
    void VerifyWhere();
    void VerifyScanExpression();
    void VerifyJoinCondition(engine::expr::TExpToken* condition);
    void VerifyHaving(int pass);
    void BindHaving();
    void CheckOrderBy();
    void CheckGroupBy();
    void CheckDistinct();
    void FindOrderByIndex();
    bool CanBeLiveResult() const;
    void MapLiveColumns();
    bool IsIndexedAggregateStatement();
    // With a qualifier the first result column of that qualifier and source column name;
    // without, the first whose source column name or result name matches. Aggregates take part
    // in the source-name match only when asked. The result column and its 1-based number.
    std::pair<TResultField*, std::int32_t> FindResultColumn(bool includeAggregates,
                                                            std::string_view name,
                                                            std::string_view qualifier) const;
    TResultField* FindResultColumnByExpression(const engine::expr::TExpToken* tree) const;
    // Result columns less the hidden auxiliary ones.
    std::int32_t VisibleColumnCount() const;
    // Every column a live result's WHERE reads is a stored field its view shows.
    bool WhereReadsShownFields() const;
    void OpenFunctionTables();
    void RefreshFunctionTables();

    // ---- SELECT execution up to the generation of rows (SelectExecution.cpp) ----

    // Joins reset, filters dropped, row condition freed, conditions checked again for new
    // parameter values, source tables refreshed.
    void ResetForExecution();
    // Everything a canned SELECT does before it generates rows: the WHERE distribution, the
    // join order and their plan sections ("Scan Expression Execution", "Join Execution").
    void PrepareRowGeneration();
    // An IN sub-query's values read from its executed result (SubQueryValues, or the whole
    // numbers in SubQueryIntegers); once per execution of the sub-query.
    void ReadSubQueryValues();
    // The driver of a one-table walk restricted, through its index, to the keys an IN
    // sub-query of whole numbers holds (the row condition still tests every row); whether a
    // filter went on.
    bool NarrowToSubQueryKeys();
    // That filter dropped again (before the walk's order is put back, which would compute its
    // view once more for nothing).
    void DropSubQueryKeyFilter();
    // The candidate rows: the nested-loop walk from the driver.
    bool DriverFirst();
    bool DriverNext();
    bool DriverPrior();
    bool DriverLast();
    bool DriverCurrentAfterDelete();
    bool TestScanExpression();
    bool TestRowCondition();
    // A scan expression or row condition without columns is true (else no row qualifies).
    bool ColumnFreeConditionsHold();

    // ---- The WHERE kept between executions (WhereReuse.cpp) ----

    // Whether this statement keeps its WHERE filters between executions: a canned SELECT of
    // one table, without sub-queries or set parts, whose plan is not asked for.
    bool CanKeepWhere() const;
    // The kept WHERE installed again for the parameters' new values: each filter refreshed,
    // the row condition made again. False, with nothing kept any more (the kept filters
    // dropped), when nothing was kept or the conditions no longer prepare to the same shape
    // (a parameter of another type, or NULL); the caller distributes the WHERE anew then.
    bool ReuseKeptWhere();
    // The kept key range placed again for the parameters' new values (WhereDistribution.cpp):
    // false, with nothing kept any more, when the kept WHERE is not one condition answered by
    // a key range, or it no longer prepares to the same shape or gives a range; the caller
    // then tries ReuseKeptWhere, which distributes nothing kept.
    bool ReuseKeptKeyRange();
    // Two prepared trees that differ at most in the values of their constants.
    static bool SameWhereShape(const engine::expr::TExpToken* a, const engine::expr::TExpToken* b);
    // Nothing kept any more; the kept filters are dropped from their cursors.
    void DropKeptWhere();
    // While the WHERE is distributed for keeping: the prepared copy of condition, made a filter
    // or a row condition, is linked to a pattern kept beside it (see WhereReuse.cpp); null
    // when nothing is being kept.
    engine::expr::TExpTreePtr LinkWherePattern(engine::expr::TExpToken* prepared);
    // Remembers a condition's outcome: its filter on table (null: part of the row condition),
    // or with keyRange the key range ApplyWhereKeyRange placed for it.
    void KeepWhereCondition(TSourceTable& table, engine::expr::TExpToken* condition,
                            engine::cursor::TFilter* filter, engine::expr::TExpTreePtr pattern,
                            bool keyRange = false);
    // Whether filters of a previous execution are kept (ResetForExecution leaves them).
    bool WhereKept() const { return !keptWhere_.empty(); }
    // Every source table that ExecuteRows left in record order back on its index.
    void RestoreRecordOrder();
    // A SELECT of one table or a join (a set part or a canned IN sub-query too, with or without
    // a WHERE), writing nothing but its own result: it may read its tables under their read
    // locks, held from the walk's start to its end.
    bool CanHoldSourceReadLock() const;
    // Such a statement reads its tables under their read locks from the refresh of its tables
    // to the last row: the reads between neither lock nor look for changes each on their own.
    // The locks are taken in the order of the table files' names.
    void HoldSourceReadLock();
    // Gives the lock back; quietly gives it back whatever fails when quiet is set.
    void ReleaseSourceReadLock(bool quiet);

    // ---- The result table (ResultTable.cpp) ----

    // The result cursor (closed) and the database it lives in: a temporary table of the
    // session's private folder, or the INTO table (a path, or the statement's own database).
    void CreateResultCursor();
    // The result table's columns and indexes; the table made (replacing one of its name) and
    // the cursor opened.
    void BuildResultLayout();
    // The steps of BuildResultLayout.
    engine::storage::TTableDefinition ResultTableSettings() const;
    void AddIdentityLayout(engine::storage::TTableDefinition& definition);
    void AddResultColumnFields(engine::storage::TTableDefinition& definition);
    void AddAuxiliaryFields(engine::storage::TTableDefinition& definition);
    engine::storage::TIndexDescriptor PrimaryResultIndex() const;
    void AddResultIndexes(engine::storage::TTableDefinition& definition);
    void CreateResultTable(engine::storage::TTableDefinition definition);
    void SetResultIndexPageSize(engine::storage::TTableDefinition& definition) const;
    // Each result column's origin on the result cursor: "table.column" and the database folder
    // of a column read from a table, nothing for any other.
    void SetResultOrigins(engine::cursor::TTableCursor& cursor) const;
    // A temporary result table's layout made ready: in memory, a table of that layout from the
    // session's pool taken over; else a new one of a new temporary name.
    void MakeTemporaryResultTable(engine::storage::TTableDefinition definition);
    // The canned temporary result table emptied and given to the session's pool (true), or
    // false when it cannot be kept (the caller frees it).
    bool PoolResultTable() noexcept;
    // Copies the result (a live one: its table's view) into a new table.
    void SaveResult(std::string_view database, std::string_view tableName);

    // ---- Result rows (ResultRows.cpp) ----

    // Whether a walk whose counter is count must stop before storing its next row.
    bool RowLimitReached(std::int32_t count) const;
    // A canned SELECT's row from the current candidate row, in row (a result record buffer).
    // conditionJustHeld: the row condition was tested on this very row just before, so a
    // result column may take the text value the condition read (see SharedColumnRead).
    void BuildResultRow(std::uint8_t* row, bool conditionJustHeld = false);
    // The rows of the result beyond n in primary-index order are deleted.
    void TrimToTop(std::int32_t n);
    // A column node bound to a result column, read from a result row.
    void ReadResultColumn(engine::expr::TExpToken& column, const std::uint8_t* row);

    // ---- SELECT execution (SelectGeneration.cpp) ----

    // One execution of a prepared SELECT; its result cursor.
    engine::cursor::TTableCursor* ExecuteSelect();
    // Rows from the candidate rows: plain (with TOP) or distinct.
    void ExecuteRows();
    void ExecuteIdentity();
    void MergeSetOperations();
    // TOP n when the walk does not give the order: the row is kept only among the first n.
    void InsertTopRow(std::uint8_t* row);
    // Writes the plan lines of the result's generation.
    void WriteGenerationPlan();
    // ---- Grouped execution and aggregates (GroupedExecution.cpp) ----

    // GROUP BY: one row per group, its aggregates merged, finished, HAVING and TOP applied.
    void ExecuteGrouped();
    // Aggregates without plain columns: one row, from an index or the table's count where
    // that serves, else from the walk.
    void ExecuteOneGroupedRow();
    // Running totals over finished group rows in result order: the first row starts them (its
    // present RUNSUM values are copied into running), each later row adds its own present value
    // to the total (a total not yet started counting as 0) and shows the total, so a row
    // without a value shows the total so far and rows before the first value stay NULL.
    void StartRunningSums(const std::uint8_t* row, std::uint8_t* running);
    void AddRunningSums(std::uint8_t* row, std::uint8_t* running);
    // The columns whose expressions hold aggregates, from a finished group row (their
    // aggregates read from its hidden columns), stored into that row.
    void EvaluateAggregateExpressions(std::uint8_t* row);
    // HAVING on a finished group row.
    bool TestHaving(const std::uint8_t* row);
    // The plan lines of a grouped result; false when the statement is not grouped.
    bool WriteGroupingPlan();

    // IN (SELECT ...): whether this sub-query's result holds value (its values are read once
    // per execution). When a plan is asked for, the test goes through RewriteForSubQuery's
    // filter on the result cursor, which then shows exactly the rows that satisfy the IN
    // condition for the outer row; the plan gets its "Sub-Query Execution" section.
    bool TestSubQuery(engine::expr::TExpToken& holder,
                      const engine::expr::TExpToken& value) override;
    // The IN (NOT IN) condition of this sub-query as a filter tree over its result cursor: "="
    // of the sub-query's side (its result column, as the result cursor reads it) and a constant
    // holding the outer side's current value converted to that side's type, which remembers
    // the outer expression so that a refresh of the filter evaluates it for the next outer row
    // (the evaluator decides IN or NOT IN from whether rows remain). Null for another node.
    engine::expr::TExpTreePtr RewriteForSubQuery(const engine::expr::TExpToken& condition);

    // ---- INSERT, UPDATE and DELETE (DataChange.cpp) ----

    void PrepareInsert();
    void PrepareUpdate();
    void PrepareDelete();
    // Target columns bound to the target's fields ("*" expanded for INSERT), and their count
    // matched with the values.
    void BindTargetColumns(bool starAllowed);
    void BindInsertSelectValues();
    void VerifyTargetValues();
    void ExecuteInsertValues();
    void ExecuteInsertSelect();
    void ExecuteUpdate();
    void ExecuteDelete();
    // The commit interval of the statement's own transaction (0: no intermediate commits).
    std::int32_t CommitIntervalInUse() const;
    // START TRANSACTION, ROLLBACK and COMMIT on the statement's database.
    void ExecuteTransactionStatement();
    // The table whose records the statement changes (the first one the statement names).
    TSourceTable* TargetTable() const { return targetTable_; }
    // The SELECT of an INSERT ... SELECT; nullptr for every other statement.
    TDataQuery* InsertSource() const;

    // ---- Table, index and maintenance statements (TableStatements.cpp) ----

    void PrepareTableStatement();
    void PrepareCreateTable();
    void PrepareCreateIndex();
    void PrepareAlterTable();
    void ExecuteTableStatement();
    // The cursor on the statement's table (a path, "Memory" or the statement's database), made
    // at the first call; opened (shared or exclusive) or left closed as asked.
    void OpenTargetTable(bool open, bool exclusive);
    bool TargetExists();
    // The definition preparation builds for CREATE TABLE, ALTER TABLE and CREATE INDEX.
    engine::storage::TTableDefinition Definition;
    // ALTER TABLE IF EXISTS found no table at preparation.
    bool TargetMissing = false;
    // A maintenance routine was stopped because it would have dropped records and the handle has
    // no data-lost callback to agree to it.
    bool DataLossRefused = false;

    // ---- The expression owner ----

    engine::expr::TExpErrorContext ErrorContext() const override;
    void AddParameter(engine::expr::TExpToken& marker) override;
    TExpOwner* CreateSubQuery(TExpOwner* parserOwner) override;
    std::string ParseSubQuery(engine::expr::TExpressionParser& parser, TExpOwner* parent) override;
    // The value of a column of a source table in its current record (NULL when the table
    // stands on none).
    void ReadColumnValue(engine::expr::TExpToken& column, const std::uint8_t* record) override;
    engine::expr::TExpColumnSource* AddFunctionTable(std::string_view tableName) override;
    std::int32_t LastAutoInc(engine::expr::TExpColumnSource* table) override;
    bool TextSearch(const engine::expr::TExpToken& column, std::string_view words,
                    std::string_view text) override;
    std::int32_t TextOccurs(const engine::expr::TExpToken& column, std::string_view words,
                            std::string_view text) override;

    // ---- What the parser found ----

    TDataQuery* Parent = nullptr;
    std::vector<std::unique_ptr<TDataQuery>> SubQueries;
    std::vector<std::unique_ptr<TDataQuery>> SetParts;
    bool Executed = false;
    TStatementKind Kind = TStatementKind::None;
    bool NoCaseIndex = false, UniqueIndex = false;
    bool Parenthesised = false;
    double ExecutionTime = 0;
    bool LiveRequest = false;
    std::int32_t RowsAffected = 0;
    std::int32_t MaxRowCount = -1;

    bool Distinct = false;
    bool AggregateExpressions = false;  // a select-list expression contains aggregates
    bool AvgPresent = false, StdDevPresent = false, RunSumPresent = false;
    bool ExpressionColumns = false;
    bool BlobExpressionColumn = false;
    bool ScanExpressionRemains = false, RowConditionRemains = false;
    bool SeveralTables = false;
    bool NoJoinOptimize = false, JoinOptimizeCosts = false;
    bool WherePresent = false, HavingPresent = false;
    bool OrderByPresent = false, OrderByImplicit = false;
    bool OrderByIndex = false;
    std::uint8_t OrderByIndexNumber = 0;
    bool OrderByExpressionColumn = false;
    std::vector<std::unique_ptr<TOrderByField>> OrderByItems;
    bool OrderByNoCase = false;
    bool Grouped = false;
    std::vector<std::unique_ptr<TGroupByField>> GroupByItems;
    bool SingleGroupedRow = false, IndexedAggregate = false;
    std::uint8_t IndexedAggregateIndex = 0;
    bool CanBeLive = false, Live = false;
    TQueryRole Role = TQueryRole::Top;
    TSetOperation SetOperation = TSetOperation::None;
    platform::ShortString TargetName;
    // Where the statement names its target table (0 when it names none).
    std::int32_t TargetLine = 0;
    std::int32_t TargetColumn = 0;
    platform::ShortString NewName;
    bool Exclusive = false;
    platform::ShortString IndexName;
    platform::ShortString FileName;
    char Delimiter = ',';
    bool WithHeaders = false;
    std::unique_ptr<std::vector<std::string>> ColumnList;
    platform::ShortString DateFormat = "yyyy-mm-dd";
    platform::ShortString TimeFormat = "hh:mm:ss.zzz ampm";
    char DecimalSeparator = '.';
    bool ForceIndexRebuild = false;

    engine::storage::TDataDirectory* ResultDatabase = nullptr;
    engine::cursor::TTableCursor* ResultCursor = nullptr;
    // The layout a temporary result table was made or taken with, and the display name its
    // cursors show: an emptied table goes back to the session's pool with both
    // (ResultTable.cpp).
    struct TResultLayout {
        engine::storage::TTableDefinition Definition;
        platform::ShortString DisplayName;
    };
    std::unique_ptr<TResultLayout> ResultLayout;
    bool BlobColumns = false;

    std::vector<std::unique_ptr<TSourceTable>> SourceTables;
    std::vector<std::unique_ptr<TSourceTable>> FunctionTables;
    std::vector<TSourceTable*> JoinOrderList;
    std::vector<std::unique_ptr<TJoinExpression>> JoinConditions;
    std::vector<std::unique_ptr<TResultField>> ResultColumns;
    // Aggregates found inside select-list expressions; preparation appends them to the result
    // columns.
    std::vector<std::unique_ptr<TResultField>> HiddenAggregateColumns;
    std::vector<std::unique_ptr<TUpdateField>> UpdateColumns;
    std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
    std::vector<std::unique_ptr<TCreateField>> ColumnDefinitions;
    std::vector<std::unique_ptr<TCreateIndex>> IndexDefinitions;
    std::unique_ptr<TCreateIndex> TextIndexDefinition;

    bool WhereFilterInstalled = false;
    std::int64_t WhereFilterCosts = 0;
    // A filter of this execution reads records to decide (not answered from indexes alone).
    bool WhereFilterReadsRecords = false;
    engine::expr::TExpTreePtr Where;
    engine::expr::TExpTreePtr Having;
    engine::expr::TExpTreePtr ScanExpression;
    engine::expr::TExpTreePtr RowCondition;

    // A result column that is a bare text column also read by a comparison of the row
    // condition (WHERE Name LIKE 'x%' with Name in the result): the row's value is read once.
    // Set up for one walk of ExecuteRows and cleared after it (the nodes belong to the trees
    // of that walk); a note counts only for the row condition test of the same row.
    struct TSharedColumnRead {
        engine::expr::TExpToken* Condition = nullptr;  // the comparison's column operand
        engine::expr::TExpToken* Result = nullptr;     // the result column's expression
        std::int32_t PhysicalSize = 0;
        std::uint64_t ReadInTest = 0;  // rowConditionTests_ when Condition was last read, non-NULL
    };
    std::vector<TSharedColumnRead> sharedColumnReads_;
    std::uint64_t rowConditionTests_ = 0;
    // The truth of one comparison while an IN sub-query is tested (SelectExecution.cpp).
    engine::expr::TExpToken subQueryTruth_;
    // The key filter NarrowToSubQueryKeys put on the driver for this execution, if any.
    engine::cursor::TFilter* subQueryKeyFilter_ = nullptr;
    // A plan's test of this IN sub-query (TestSubQuery): the filter RewriteForSubQuery's tree
    // makes on the result cursor at the first test after each execution, refreshed for every
    // later outer row; null until then. The cursor drops it at the next execution.
    engine::cursor::TFilter* subQueryFilter_ = nullptr;
    // That filter made (with the plan section) or refreshed for the current outer row; false
    // when the condition has no rewrite.
    bool TestSubQueryThroughFilter(const engine::expr::TExpToken& condition);
    // What that filter tests a record it meets with: the sub-query's keys, sorted, searched for
    // the record's value of the column (IN), or for its absence (NOT IN). Its own copy, since
    // the filter outlives the sub-query's next execution until ResetForExecution drops it.
    struct TSubQueryKeyTest {
        const engine::cursor::TTableCursor* Cursor = nullptr;
        std::int16_t Field = 0;
        engine::storage::TFieldDataType Type = engine::storage::TFieldDataType::None;
        bool Excluded = false;
        std::vector<std::int64_t> Keys;
    };
    TSubQueryKeyTest subQueryKeyTest_;
    // A row condition that is only "text column = text constant" (the column of a source table
    // of this statement, no other use of its node's value in the walk): each row's stored bytes
    // are compared with the constant's text, read once, by the locale's comparison, as the
    // evaluator compares them. Set up for one walk of ExecuteRows and cleared after it.
    struct TTextEquality {
        // Bytes of a value read into the test's stack buffer; a wider one has Value.
        static constexpr std::size_t kInPlace = 256;
        TSourceTable* Table = nullptr;
        std::int16_t Field = 0;
        std::int32_t PhysicalSize = 0;
        bool ConstantFirst = false;
        std::string Constant;
        std::vector<std::uint8_t> Value;
    };
    TTextEquality textEquality_;
    void SetUpTextEquality();
    bool TestTextEquality();
    void SetUpSharedColumnReads();
    void NoteSharedColumnRead(const engine::expr::TExpToken& column);
    bool TakeSharedColumnRead(engine::expr::TExpToken& result);  // ResultRows.cpp
    // A result column that is a bare column of a source table whose stored value (a number, a
    // date, a time or a currency) goes into a result field of the same type and size unchanged:
    // the row takes its presence and value bytes straight from the source record, as reading
    // the column and writing its value would leave them. One entry per result column (Table
    // nullptr: evaluated as before); set up for one walk of ExecuteRows and cleared after it.
    struct TStraightColumn {
        const TSourceTable* Table = nullptr;
        std::uint32_t From = 0;  // the source field's offset (its presence byte)
        std::uint32_t To = 0;    // the result field's offset
        std::uint32_t Size = 0;  // the value's bytes after the presence byte
    };
    std::vector<TStraightColumn> straightColumns_;
    void SetUpStraightColumns();  // ResultRows.cpp

    // ENCRYPTED WITH: Encrypted is false when the password is empty.
    bool Encrypted = false;
    platform::ShortString Password;
    std::uint32_t Locale = 0;
    std::uint32_t IndexPageSize = 4096;
    std::uint32_t BlobBlockSize = 512;
    platform::ShortString Description;
    std::uint16_t UserMajorVersion = 1;
    std::uint16_t UserMinorVersion = 0;
    std::int32_t LastAutoIncValue = -1;  // LAST AUTOINC
    bool NoBackup = false;
    std::int32_t CommitInterval = 0;
    bool Flush = false;
    bool EncryptedGiven = false, LocaleGiven = false, IndexPageSizeGiven = false,
         BlobBlockSizeGiven = false, DescriptionGiven = false, UserMajorVersionGiven = false,
         UserMinorVersionGiven = false, CommitIntervalGiven = false;
    std::int32_t Top = -1;
    bool IfExists = false, IfNotExists = false;
    std::vector<std::string> StopWords;
    bool StopWordsGiven = false;
    bool SpaceCharsGiven = false, IncludeCharsGiven = false;
    engine::storage::TByteSet SpaceChars{}, IncludeChars{};
    bool LastAutoIncGiven = false;
    bool SelectStar = false;
    std::unique_ptr<std::vector<std::string>> TransactionTables;
    // The statement's source from its first word to its last token, with the password of
    // ENCRYPTED WITH masked (it is shown as a sub-query's text and in plans).
    std::string StatementText;
    bool Identity = false;
    bool Changed = false;
    bool HasPlainColumns = false, HasAggregates = false;
    // The text that ends every parse and preparation error of this statement ("SELECT SQL
    // statement").
    platform::ShortString ContextText;

    // ---- Preparation state (SelectPreparation.cpp) ----

    bool HasNonAggregateColumns = false;

    // ---- Execution state (SelectGeneration.cpp) ----

    // The values of an executed IN sub-query's result column, read at its first test and
    // sorted when they compare by one order (SubQueryValuesSorted); whether a row is NULL.
    std::vector<engine::expr::TExpTreePtr> SubQueryValues;
    bool SubQueryValuesRead = false;
    bool SubQueryHasNull = false;
    bool SubQueryValuesSorted = false;
    // When the column holds whole numbers: its distinct values, sorted, which an outer whole
    // number is looked up in without building a node per comparison.
    std::vector<std::int64_t> SubQueryIntegers;
    bool SubQueryIntegersOnly = false;
    // The result table's primary index is its built-in one (rows may take their source
    // record's RecordID).
    bool ResultKeyIsRecordId = false;
    // The rows of this execution's result carry their digest (RecordHash): DISTINCT and the
    // set operations look rows up by it, and a table of its own (INTO) keeps it. Other
    // results go without (the result cursor's RecordHashesLeftOut says so to its copies).
    bool RowDigestsStored = true;
    // The result table holds no row yet: made, or taken from the pool empty, since the last
    // execution.
    bool ResultTableFresh = false;
    // The result table was taken from the pool with the rows of the statement that gave it back,
    // and no execution has begun since: whatever shows the result before one (a saved copy)
    // empties it first.
    bool ResultRowsForeign = false;
    // The result still holds the rows of the last execution (or of the statement that gave it
    // to the pool), emptied when the first rows go in (or at the end): as many rows then take
    // the places of a few (ReplaceRows).
    bool ResultEmptyPending = false;
    // A set part's or an INSERT's SELECT's rows kept in memory instead of its result table
    // (PartRowsHeld), one record image of the result's size after the other, in the order of
    // the result's primary index: the order the merge or the insert would read them from the
    // table in. Emptied by the merge or the insert.
    std::vector<std::uint8_t> PartRows;
    bool PartRowsHeld = false;

  private:
    // One condition of the WHERE as the last execution distributed it.
    struct TKeptCondition {
        TSourceTable* Table = nullptr;
        engine::expr::TExpToken* Condition = nullptr;  // the node of Where
        engine::cursor::TFilter* Filter = nullptr;     // null: part of the row condition
        // The prepared copy as it was before rating; the filter's constants take their values
        // from its constants.
        engine::expr::TExpTreePtr Pattern;
        // The condition was answered by a key range on the table's cursor (and, where the
        // range does not answer all of it, the row condition); Filter is null.
        bool KeyRange = false;
    };
    std::vector<TKeptCondition> keptWhere_;
    bool keepingWhere_ = false;
    // The kept key range of a condition that is an AND of "column = value" parts placed again
    // from the values alone (WhereDistribution.cpp): each value folded as the preparation folds
    // it and written into the kept pattern, with no new prepared copy. False when a value
    // changes the pattern's shape or the pattern gives no range; the caller then prepares the
    // condition anew.
    bool PlaceKeptKeyRangeDirectly(TKeptCondition& kept);
    // The cursors holding their table's read lock for the walk, in the order they took it.
    std::vector<engine::cursor::TTableCursor*> readHeldCursors_;

    // SELECT and its clauses (SqlParserSelect.cpp).
    void ParseSelect();
    void ParseInto();
    void ParseFromList();
    void ParseJoins(std::int32_t& nextTable, std::int32_t& openParentheses);
    TSourceTable* ParseSourceTable(std::int32_t& nextTable, bool joined);
    void ParseOrderBy();
    void ParseTrailingOptions();
    void ParseSetOperation();
    void ParseSelectItem();
    void ParseAggregateItem(TResultField& item, engine::expr::TExpToken* call,
                            std::string_view itemText);
    void CollectAggregates(engine::expr::TExpToken* tree);
    std::unique_ptr<TOrderByField> ParseOrderOrGroupItem(bool orderBy);
    void CheckDuplicateCorrelationName(const TSourceTable& table);
    // Statement start and end (SqlParser.cpp).
    void CheckEndOfStatement();
    std::string ParseTableName();
    // The target table's name, with its place.
    void ParseTargetName();
    void ParseOtherKind(std::int32_t line, std::int32_t column);
    TDataQuery* ParseSetPart(TSetOperation operation);
    // INSERT, UPDATE, DELETE and the transaction statements (SqlParserChange.cpp).
    void ParseInsert();
    void ParseUpdate();
    void ParseDelete();
    void ParseUpdateFromList();
    void ParseCommitClause();
    void ParseJoinOptions();
    // WHERE, the COMMIT clause, the join options and the end of UPDATE and DELETE.
    void ParseChangeEnd();
    std::unique_ptr<TUpdateField> ParseUpdateColumn();
    std::unique_ptr<TUpdateValue> ParseUpdateValue(engine::expr::TParseFlags flags);
    // The correlation name and EXCLUSIVE after a target table's name; words ends the name.
    void ParseTargetOptions(TSourceTable& table, std::initializer_list<std::string_view> words);
    TDataQuery* ParseInsertSource();
    // CREATE, ALTER and the maintenance statements (SqlParserTable.cpp).
    void ParseTableStatement();
    void ParseCreateTable();
    void ParseCreateIndex();
    void ParseAlterTable();
    void ParseIfExists();
    bool ParseIfNotExists();
    void ParseFileOptions();
    std::int32_t ParseIntegerItem();
    char ParseCharConstant();
    std::string ParseStringConstant();
    std::string ParseLiteralValue(std::string_view clause);
    // A new column definition, or (redefined given) the new name and type of that one.
    std::unique_ptr<TCreateField> ParseColumnDefinition(bool typeRequired, TCreateField* redefined);
    void ParseColumnOptions(TCreateField& item);
    void ParseIndexFlags(TCreateIndex& index);
    void ParseIndexColumns(TCreateIndex& index);
    void ParseIndexCompression(TCreateIndex& index);
    std::unique_ptr<TCreateIndex> ParsePrimaryKey();
    void ParseTableOptions(bool alter);
    void ParseLocaleAndEncryption();
    void ParseStartTransaction();
    void ParseRollback();
    void ParseCommit();

    TQueryStatement* owner_;
    std::unique_ptr<TStatementRunner> runner_;
    std::size_t statementStart_ = 0;  // where the statement starts in the handle's text
    TSourceTable* targetTable_ = nullptr;
    std::unique_ptr<TSourceTable> maintenanceTarget_;
};

}  // namespace engine::sql
