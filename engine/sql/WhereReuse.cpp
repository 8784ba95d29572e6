// The WHERE of a prepared SELECT kept between executions.
//
// A statement prepared once and executed for one parameter value after another (a form's
// lookup by key) would otherwise make, rate and activate its WHERE filters anew each time:
// the rating reads the indexes to estimate costs, and that is most of such an execution. A
// canned SELECT of one table keeps what its last execution distributed: for each condition of
// the WHERE its filter on the table's cursor, or its place in the row condition.
//
// Each condition's prepared copy (constants folded with the parameters' values of that
// execution) is kept as a pattern before the cursor rates it; every constant of the filter's
// tree names its pattern constant as its source. At the next execution the condition is
// prepared again and compared with the pattern: when both have the same shape (the same nodes,
// types and text prefixes; constants of the same type and nullness, whatever their values) the
// new values go into the pattern and the cursor refreshes the filter from it (rating it again
// only when an index can no longer answer a value). Otherwise, for instance when a parameter
// changes its type or becomes NULL, nothing is kept and the WHERE is distributed anew. A WHERE
// that a key range answered (a lookup by key) keeps its pattern the same way; at the next
// execution the range is chosen and placed again from the new values, without the distribution
// around it (ReuseKeptKeyRange), or, when the values give no range, the WHERE is distributed
// anew.
//
// Such a statement also reads its table under one read lock per execution, taken before the
// table is refreshed and given back after the last row: no other session writes the table
// meanwhile, so the reads between need not lock it and look for changes one by one. So does a
// live result while its filters make its view; the lock goes back before it is handed out.
//
// Guarantees: a reused WHERE selects the rows a new distribution would select; the source
// tables are refreshed before each execution as always, so changes of other sessions are
// seen; a kept filter is dropped from its cursor whenever the WHERE is distributed anew; the
// read lock is given back on every path out of an execution.
#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/TableCursor.h"
#include "engine/expr/ExpTree.h"
#include "engine/expr/FilterPrepare.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SourceTable.h"

namespace engine::sql {

using engine::expr::TExpToken;
using engine::expr::TExpTokenKind;
using engine::expr::TExpTreePtr;

namespace {

// Two prepared trees that differ at most in the values of their constants.
bool SameShape(const TExpToken* a, const TExpToken* b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->Kind != b->Kind || a->Arguments.size() != b->Arguments.size()) return false;
    if (a->Kind == TExpTokenKind::Constant) {
        // A text's length may change with its value; every other value keeps its size.
        if (a->DataType != b->DataType || a->SubType != b->SubType || a->Scale != b->Scale ||
            a->IsNull != b->IsNull ||
            (a->DataType != engine::storage::TFieldDataType::String && a->Size != b->Size)) {
            return false;
        }
    } else if (!a->SameNode(*b) || a->Source != b->Source) {
        return false;
    }
    for (std::size_t i = 0; i < a->Arguments.size(); ++i) {
        if (!SameShape(a->Arguments[i], b->Arguments[i])) return false;
    }
    return SameShape(a->Left, b->Left) && SameShape(a->Right, b->Right);
}

// Every constant of copy names the constant at its place in pattern (a tree of the same shape)
// as its source.
void LinkConstants(TExpToken* copy, TExpToken* pattern) {
    if (copy == nullptr || pattern == nullptr) return;
    if (copy->Kind == TExpTokenKind::Constant) copy->ConstantSource = pattern;
    for (std::size_t i = 0; i < copy->Arguments.size() && i < pattern->Arguments.size(); ++i) {
        LinkConstants(copy->Arguments[i], pattern->Arguments[i]);
    }
    LinkConstants(copy->Left, pattern->Left);
    LinkConstants(copy->Right, pattern->Right);
}

// The values of fresh's constants into pattern's (trees of the same shape).
void TakeValues(const TExpToken* fresh, TExpToken* pattern) {
    if (fresh == nullptr || pattern == nullptr) return;
    if (fresh->Kind == TExpTokenKind::Constant) pattern->AssignValue(*fresh);
    for (std::size_t i = 0; i < fresh->Arguments.size(); ++i) {
        TakeValues(fresh->Arguments[i], pattern->Arguments[i]);
    }
    TakeValues(fresh->Left, pattern->Left);
    TakeValues(fresh->Right, pattern->Right);
}

}  // namespace

bool TDataQuery::SameWhereShape(const TExpToken* a, const TExpToken* b) {
    return SameShape(a, b);
}

bool TDataQuery::CanKeepWhere() const {
    return Kind == TStatementKind::Select && WherePresent && !Live && !IndexedAggregate &&
           !SeveralTables && SourceTables.size() == 1 && SubQueries.empty() && SetParts.empty() &&
           SetOperation == TSetOperation::None && Role == TQueryRole::Top && !PlanRequested();
}

TExpTreePtr TDataQuery::LinkWherePattern(TExpToken* prepared) {
    if (!keepingWhere_ || prepared == nullptr) return nullptr;
    TExpTreePtr pattern(engine::expr::CopyExpressionTree(prepared));
    LinkConstants(prepared, pattern.get());
    return pattern;
}

void TDataQuery::KeepWhereCondition(TSourceTable& table, TExpToken* condition,
                                    engine::cursor::TFilter* filter, TExpTreePtr pattern,
                                    bool keyRange) {
    if (!keepingWhere_ || pattern == nullptr) return;
    TKeptCondition& kept = keptWhere_.emplace_back();
    kept.Table = &table;
    kept.Condition = condition;
    kept.Filter = filter;
    kept.Pattern = std::move(pattern);
    kept.KeyRange = keyRange;
}

void TDataQuery::DropKeptWhere() {
    std::vector<TKeptCondition> kept;
    kept.swap(keptWhere_);
    for (const TKeptCondition& condition : kept) {
        if (condition.Filter == nullptr) continue;
        engine::cursor::TTableCursor* cursor = condition.Table->Cursor.get();
        if (cursor != nullptr && cursor->IsOpen()) cursor->DropFilter(condition.Filter);
    }
    // A new distribution rates its filters (and places a key range) on the index.
    RestoreRecordOrder();
}

void TDataQuery::RestoreRecordOrder() {
    for (const auto& table : SourceTables) table->RestoreIndexOrder();
}

bool TDataQuery::CanHoldSourceReadLock() const {
    if (CanKeepWhere()) return true;
    // A live result's filters read the table under one lock too; it goes back before the
    // result is handed out.
    if (Live) {
        return Kind == TStatementKind::Select && Role == TQueryRole::Top &&
               SourceTables.size() == 1;
    }
    // An IN sub-query runs whole before the statement around it reads or changes a row (its
    // values are read from its own result afterwards), so its walk may hold the lock too. A
    // statement whose sub-queries are all canned reads no other table while it walks its own
    // (their results are temporary tables of its own); a live one's rows are read then. A join
    // reads its tables only through its own cursors while it walks: it holds every one's lock.
    const bool cannedSubQueries =
        std::none_of(SubQueries.begin(), SubQueries.end(), [](const auto& query) {
            return query->Role != TQueryRole::SubQuery || query->Live;
        });
    return Kind == TStatementKind::Select && !Live && !SourceTables.empty() &&
           (SeveralTables || SourceTables.size() == 1) && cannedSubQueries &&
           (Role == TQueryRole::Top || Role == TQueryRole::SubQuery) && TargetName.empty();
}

void TDataQuery::HoldSourceReadLock() {
    if (!readHeldCursors_.empty() || !CanHoldSourceReadLock()) return;
    using TLockOrder = std::pair<std::string, engine::cursor::TTableCursor*>;
    // One table (the usual case) has its one entry in place, without a list to build and sort.
    std::array<TLockOrder, 1> single;
    std::vector<TLockOrder> listed;
    std::span<TLockOrder> order;
    if (SourceTables.size() == 1) {
        const auto& table = SourceTables.front();
        if (!table->IsOpen() || !table->Cursor->IsOpen()) return;
        single.front().second = table->Cursor.get();
        order = single;
    } else {
        listed.reserve(SourceTables.size());
        for (const auto& table : SourceTables) {
            if (!table->IsOpen() || !table->Cursor->IsOpen()) return;
            engine::storage::TDataTable* opened = table->Cursor->Table();
            listed.emplace_back(opened != nullptr ? opened->DataFileName() : std::string(),
                                table->Cursor.get());
        }
        // Always in the order of the table files' names, in every process: a statement that
        // waits for a lock holds none that comes after it, so two joins never wait on each
        // other. A table read twice (a self-join) is locked by its first cursor; the others
        // hold it as well so that none of their reads gives it back before the walk's end.
        std::stable_sort(listed.begin(), listed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        order = listed;
    }
    // Only the first lock waits as long as the engine's retries allow. A later one is tried
    // briefly: a writer of another process may hold it and wait for one already held here (a
    // commit takes its tables' write locks in its own order). Then every lock goes back and
    // the walk reads without holding, each read under its own lock as before.
    readHeldCursors_.reserve(order.size());
    try {
        for (const auto& [name, cursor] : order) {
            cursor->HoldReadLock(!readHeldCursors_.empty());
            readHeldCursors_.push_back(cursor);
        }
    } catch (const engine::storage::EKESTRAEngineError&) {
        const bool first = readHeldCursors_.empty();
        ReleaseSourceReadLock(true);
        if (first) throw;
    } catch (...) {
        ReleaseSourceReadLock(true);
        throw;
    }
}

void TDataQuery::ReleaseSourceReadLock(bool quiet) {
    std::vector<engine::cursor::TTableCursor*> held;
    held.swap(readHeldCursors_);
    std::exception_ptr failure;
    // In the opposite order of their taking; every one is given back whatever fails.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        engine::cursor::TTableCursor* cursor = *it;
        if (cursor == nullptr || !cursor->IsOpen()) continue;
        try {
            cursor->ReleaseReadLock();
        } catch (const std::exception&) {
            // The error already on its way (or the first one) is the one reported.
            if (!quiet && failure == nullptr) failure = std::current_exception();
        }
    }
    // The list's room stays for the next execution's locks.
    held.clear();
    if (readHeldCursors_.empty()) readHeldCursors_.swap(held);
    if (failure != nullptr) std::rethrow_exception(failure);
}

bool TDataQuery::ReuseKeptWhere() {
    keepingWhere_ = false;
    bool fits = !keptWhere_.empty() && CanKeepWhere();
    std::vector<TExpTreePtr> fresh;
    fresh.reserve(keptWhere_.size());
    for (const TKeptCondition& kept : keptWhere_) {
        if (!fits) break;
        fresh.push_back(
            engine::expr::PrepareFilterTree(kept.Condition, this, Locale, false, false));
        // A key range is placed again by ReuseKeptKeyRange alone.
        fits = !kept.KeyRange && SameShape(fresh.back().get(), kept.Pattern.get());
    }
    if (!fits) {
        DropKeptWhere();
        keepingWhere_ = CanKeepWhere();
        return false;
    }
    try {
        for (std::size_t i = 0; i < keptWhere_.size(); ++i) {
            TKeptCondition& kept = keptWhere_[i];
            if (kept.Filter == nullptr) {
                AddRowCondition(fresh[i].release());
                continue;
            }
            TakeValues(fresh[i].get(), kept.Pattern.get());
            engine::cursor::TTableCursor& cursor = *kept.Table->Cursor;
            cursor.RefreshFilter(kept.Filter);
            const engine::cursor::TFilterInfo info = cursor.GetFilterInfo(*kept.Filter);
            WhereFilterCosts += info.EstimatedBytes;
            if (info.OptimizeLevel < 2) WhereFilterReadsRecords = true;
            WhereFilterInstalled = true;
        }
    } catch (...) {
        DropKeptWhere();
        throw;
    }
    return true;
}

}  // namespace engine::sql
