// WHERE distribution: after join planning the WHERE holds conditions on single tables and
// column-free conditions; at each execution each becomes an optimised filter on its table's
// cursor (answered from indexes where it can be), or part of the row condition that every
// candidate row is tested against. Also the plan sections of the WHERE and of the tables.
//
// Guarantees: every condition of the WHERE is applied, as a filter or in the row condition;
// none is dropped (a bare column, a constant or a function call goes to the row condition). A
// condition on the joined table of an outer join is never a filter, so that the outer rows
// without a match are not lost before the join.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/expr/FilterPrepare.h"
#include "engine/expr/WorkStack.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/KeyRanges.h"
#include "engine/sql/ResultRows.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/SqlTreeTools.h"
#include "engine/storage/SqlText.h"

namespace engine::sql {

using engine::expr::TExpColumnSource;
using engine::expr::TExpOperatorCode;
using engine::expr::TExpToken;
using engine::expr::TExpTokenKind;
using engine::expr::TExpTreePtr;

namespace {

std::string TableText(const TSourceTable& table) {
    return table.TableName.str() + " table (" + table.CorrelationName.str() + ")";
}

// Whether a condition is a case-sensitive "=" or prefix LIKE of a text column and a text
// constant.
bool IsExactTextComparison(const TExpToken& condition) {
    if ((condition.Kind != TExpTokenKind::Compare && condition.Kind != TExpTokenKind::Binary) ||
        condition.Code != TExpOperatorCode::Equal || condition.CaseInsensitive) {
        return false;
    }
    const TExpToken* column = condition.Left;
    const TExpToken* value = condition.Right;
    if (column == nullptr || value == nullptr || column->Kind != TExpTokenKind::Column ||
        column->DataType != engine::storage::TFieldDataType::String ||
        column->SubType == engine::storage::TFieldSubType::WideChar ||
        value->Kind != TExpTokenKind::Constant || value->IsNull ||
        value->DataType != engine::storage::TFieldDataType::String) {
        return false;
    }
    return true;
}

// Whether an exact text comparison is among the ANDed parts of node.
bool HasExactTextComparison(const TExpToken* node) {
    if (node == nullptr) return false;
    if (node->Kind == TExpTokenKind::Binary && node->Code == TExpOperatorCode::And) {
        return HasExactTextComparison(node->Left) || HasExactTextComparison(node->Right);
    }
    return IsExactTextComparison(*node);
}

// Every exact text comparison among the ANDed parts of node (in place) ANDed behind the same
// comparison made case-insensitive: the cursor can answer the wider one from an index that
// ignores case and test the exact one only on the records it lets through. True when one was.
bool AddCaseInsensitiveTwins(TExpToken*& node) {
    if (node == nullptr) return false;
    if (node->Kind == TExpTokenKind::Binary && node->Code == TExpOperatorCode::And) {
        const bool left = AddCaseInsensitiveTwins(node->Left);
        const bool right = AddCaseInsensitiveTwins(node->Right);
        return left || right;
    }
    if (!IsExactTextComparison(*node)) return false;
    TExpToken* twin = engine::expr::CopyExpressionTree(node);
    twin->Kind = TExpTokenKind::Compare;
    twin->CaseInsensitive = true;
    TExpToken* exact = node;
    node = twin;
    engine::expr::AppendAndCondition(node, exact);
    return true;
}

// The condition widened by AddCaseInsensitiveTwins, or null when it has no such part.
TExpTreePtr WithCaseInsensitiveTwin(const TExpToken& condition) {
    TExpToken* copy = engine::expr::CopyExpressionTree(&condition);
    if (!AddCaseInsensitiveTwins(copy)) {
        engine::expr::FreeExpressionTree(copy);
        return nullptr;
    }
    return TExpTreePtr(copy);
}

// The level of the condition on the cursor. When no index answers it, the condition becomes
// its widened form where an index that ignores case answers that (the exact comparisons stay
// in it, tested on the records the index lets through, so the rows are the same).
std::uint8_t RateWithCaseInsensitiveTwins(engine::cursor::TTableCursor& cursor, TExpTreePtr& copy) {
    std::uint8_t level = cursor.OptimizeFilterExpression(copy.get(), true);
    if (level != 0) return level;
    if (TExpTreePtr widened = WithCaseInsensitiveTwin(*copy)) {
        const std::uint8_t widenedLevel = cursor.OptimizeFilterExpression(widened.get(), true);
        if (widenedLevel != 0) {
            copy = std::move(widened);
            level = widenedLevel;
        }
    }
    return level;
}

// The ANDed parts of node (in place) that the key range answers exactly taken out: every row
// of the range meets them, so testing them again on each row would only repeat a TRUE. The
// other parts keep their order, so the row test evaluates them as before. The parts are
// known by their nodes in source, a tree of node's shape (node itself, or what it was copied
// from).
void DropExactKeyParts(TExpToken*& node, const TExpToken* source,
                       const std::vector<TKeyPart>& used) {
    if (node == nullptr || source == nullptr) return;
    if (node->Kind == TExpTokenKind::Binary && node->Code == TExpOperatorCode::And) {
        DropExactKeyParts(node->Left, source->Left, used);
        DropExactKeyParts(node->Right, source->Right, used);
        if (node->Left != nullptr && node->Right != nullptr) return;
        TExpToken* rest = node->Left != nullptr ? node->Left : node->Right;
        node->Left = node->Right = nullptr;
        engine::expr::FreeExpressionTree(node);
        node = rest;
        return;
    }
    for (const TKeyPart& part : used) {
        if (part.Exact && part.Node == source) {
            engine::expr::FreeExpressionTree(node);
            return;
        }
    }
}

}  // namespace

bool TDataQuery::ServeWhereByKeyRange(TExpTreePtr& copy, TSourceTable& table,
                                      TExpTreePtr* pattern) {
    if (ApplyWhereKeyRange(copy, table, pattern)) return true;
    DropKeyRange(table);
    return false;
}

bool TDataQuery::ServeWhereByKeyRangeInParts(TExpToken* condition, TSourceTable& table,
                                             TExpTreePtr& copy) {
    if (!KeyRangeServesStatement(table)) {
        copy = engine::expr::PrepareFilterTree(condition, this, Locale, false, false);
        DropKeyRange(table);
        return false;
    }
    // The parts as ApplyWhereKeyRange finds them in the prepared condition; a part the range
    // answers exactly is never copied.
    engine::expr::TAndedPreparation prepared(condition, this, Locale);
    engine::cursor::TTableCursor& cursor = *table.Cursor;
    // The thread's lists, as FindKeyRange's (nothing below calls back here).
    thread_local std::vector<TKeyPart> parts;
    thread_local std::vector<TKeyPart> used;
    parts.clear();
    used.clear();
    const std::size_t count = prepared.PartCount();
    for (std::size_t i = 0; i < count; ++i) {
        const TExpToken* node = prepared.PartNode(i);
        TKeyPart part;
        if (node != nullptr && KeyPartOf(*node, prepared.PartValue(i), &table, cursor, part)) {
            parts.push_back(part);
        }
    }
    const int best = parts.empty() ? -1 : BestKeyIndex(cursor, parts, used);
    bool exact = best >= 0 && used.size() == count;
    for (const TKeyPart& part : used) exact = exact && part.Exact;
    if (best < 0 || (KeyRangeCountOnly() && !exact) || !PlaceKeyRange(table, best, used)) {
        copy = prepared.Take(false);
        DropKeyRange(table);
        return false;
    }
    if (!exact) {
        for (std::size_t i = 0; i < count; ++i) {
            for (const TKeyPart& part : used) {
                if (part.Exact && part.Node == prepared.PartNode(i)) prepared.LeaveOut(i);
            }
        }
        AddRowCondition(prepared.Take(true).release());
    }
    return true;
}

bool TDataQuery::KeyRangeServesStatement(const TSourceTable& table) const {
    // The rows of these results do not depend on the order the table is read in: the result's
    // own index orders them, and no walk stops early or keeps the first of equal rows.
    return Kind == TStatementKind::Select && Role == TQueryRole::Top && !Live && !PlanRequested() &&
           SourceTables.size() == 1 && table.IsOpen() && !Distinct && Top < 0 && MaxRowCount < 0 &&
           !OrderByIndex && SetParts.empty() && SetOperation == TSetOperation::None &&
           (!(Grouped || SingleGroupedRow) || KeyRangeCountOnly());
}

bool TDataQuery::KeyRangeCountOnly() const {
    return SingleGroupedRow && IndexedAggregate && ResultColumns.size() == 1 &&
           ResultColumns.front()->CountOfStar;
}

int TDataQuery::FindKeyRange(const TExpToken* condition, TSourceTable& table,
                             std::vector<TKeyPart>& used, bool& exact) const {
    exact = false;
    engine::cursor::TTableCursor& cursor = *table.Cursor;
    // The thread's lists, kept from call to call, so that a statement's search takes no memory
    // (nothing below calls back here).
    thread_local std::vector<const TExpToken*> anded;
    thread_local std::vector<TKeyPart> parts;
    anded.clear();
    parts.clear();
    AndedParts(condition, anded);
    for (const TExpToken* node : anded) {
        TKeyPart part;
        if (node != nullptr && KeyPartOf(*node, &table, cursor, part)) parts.push_back(part);
    }
    if (parts.empty()) return -1;
    const int best = BestKeyIndex(cursor, parts, used);
    if (best < 0) return -1;
    // The range answers the condition alone when each of its parts is one of the range's exact
    // ones (texts never: their keys may be cut or ignore case).
    exact = used.size() == anded.size();
    for (const TKeyPart& part : used) exact = exact && part.Exact;
    return best;
}

bool TDataQuery::PlaceKeyRange(TSourceTable& table, int best, const std::vector<TKeyPart>& used) {
    engine::cursor::TTableCursor& cursor = *table.Cursor;
    // The key values' record: on the stack at the usual sizes, a wider one on the heap.
    constexpr std::size_t kStackRecordSize = 4096;
    std::array<std::uint8_t, kStackRecordSize> stackRecord;
    std::vector<std::uint8_t> heapRecord;
    const std::size_t size = cursor.GetRecordSize();
    std::uint8_t* record = stackRecord.data();
    if (size > stackRecord.size()) {
        heapRecord.assign(size, 0);
        record = heapRecord.data();
    } else {
        std::memset(record, 0, size);
    }
    int fields = 0;
    int partial = 0;
    if (!WriteKeyValues(cursor, used, record, fields, partial)) return false;
    // A range kept from the last execution keeps the index it came from.
    table.NoteKeyRangePlaced();
    // Rows that come from the walk start it from before the range's first record, where the
    // range leaves the cursor; the walk's first step then needs no SetToBegin.
    const bool walked = !SingleGroupedRow && !Grouped;
    table.AtBegin = false;
    table.FirstStepTaken = false;
    cursor.SetIndexKeyPrefixRange(static_cast<std::uint8_t>(best), record, fields, partial, walked);
    table.AtBegin = walked;
    return true;
}

bool TDataQuery::ApplyWhereKeyRange(TExpTreePtr& copy, TSourceTable& table, TExpTreePtr* pattern) {
    if (!KeyRangeServesStatement(table)) return false;
    // The thread's list, kept from call to call like FindKeyRange's (nothing below calls back
    // here).
    thread_local std::vector<TKeyPart> used;
    used.clear();
    bool exact = false;
    const int best = FindKeyRange(copy.get(), table, used, exact);
    if (best < 0) return false;
    // An indexed COUNT(*) takes the range's count as its answer, so only an exact range.
    if (KeyRangeCountOnly() && !exact) return false;
    if (!PlaceKeyRange(table, best, used)) return false;
    if (pattern != nullptr) {
        // A range that answers the condition alone leaves its tree free to be kept as it is.
        *pattern =
            exact ? std::move(copy) : TExpTreePtr(engine::expr::CopyExpressionTree(copy.get()));
    }
    if (exact) {
        copy.reset();
    } else {
        TExpToken* rest = copy.release();
        DropExactKeyParts(rest, rest, used);
        AddRowCondition(rest);
    }
    return true;
}

bool TDataQuery::ReuseKeptKeyRange() {
    if (keptWhere_.size() != 1 || !keptWhere_.front().KeyRange) return false;
    keepingWhere_ = false;
    TKeptCondition& kept = keptWhere_.front();
    if (CanKeepWhere() && PlaceKeptKeyRangeDirectly(kept)) return true;
    TExpTreePtr fresh(engine::expr::PrepareFilterTree(kept.Condition, this, Locale, false, false));
    // The range is chosen and placed again for the new values, as a new distribution would
    // place it; when they give none, nothing has changed yet and the WHERE is distributed anew.
    if (CanKeepWhere() && SameWhereShape(fresh.get(), kept.Pattern.get()) &&
        ApplyWhereKeyRange(fresh, *kept.Table)) {
        return true;
    }
    DropKeptWhere();
    keepingWhere_ = CanKeepWhere();
    return false;
}

bool TDataQuery::PlaceKeptKeyRangeDirectly(TKeptCondition& kept) {
    // Only a range that answered the whole condition: its pattern is the condition prepared, an
    // AND of "column = value" parts, each value folded into one constant.
    if (kept.Pattern == nullptr || !KeyRangeServesStatement(*kept.Table)) return false;
    std::vector<const TExpToken*> given;
    std::vector<const TExpToken*> prepared;
    AndedParts(kept.Condition, given);
    AndedParts(kept.Pattern.get(), prepared);
    if (given.size() != prepared.size()) return false;
    // Each part's new value, folded as the preparation folds it (into the column's type where
    // that holds it exactly), must keep the kept constant's shape; a text must not turn the
    // comparison into a prefix one (a trailing "*").
    std::vector<TExpToken> values(given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        const TExpToken* source = given[i];
        const TExpToken* target = prepared[i];
        if (source == nullptr || target == nullptr || source->Kind != TExpTokenKind::Binary ||
            source->Code != TExpOperatorCode::Equal || target->Kind != TExpTokenKind::Binary ||
            target->Code != TExpOperatorCode::Equal || source->Left == nullptr ||
            source->Right == nullptr || target->Right == nullptr ||
            target->Right->Kind != TExpTokenKind::Constant ||
            source->Left->Kind != TExpTokenKind::Column ||
            engine::expr::ContainsColumnReference(source->Right)) {
            return false;
        }
        TExpToken& value = values[i];
        value.Kind = TExpTokenKind::Constant;
        value.DataType = source->Left->DataType;
        value.SubType = source->Left->SubType;
        value.Size = source->Left->Size;
        value.Scale = source->Left->Scale;
        value.ConstantSource = source->Right;
        // The node is the one constant PreEvaluateConstants would find in it.
        engine::expr::RefreshFoldedConstant(&value, this, Locale);
        value.ConstantSource = nullptr;
        const TExpToken& held = *target->Right;
        const bool text = value.DataType == engine::storage::TFieldDataType::String;
        if (value.DataType != held.DataType || value.SubType != held.SubType ||
            value.Scale != held.Scale || value.IsNull != held.IsNull ||
            (!text && value.Size != held.Size)) {
            return false;
        }
        if (text && !value.IsNull &&
            engine::expr::IsTrailingWildcardPattern(value.StringValue(), '*', 0)) {
            return false;
        }
    }
    // The values go into the pattern (the condition's prepared copy, whose shape they keep):
    // it is then what the preparation would give, and the range is chosen from it as from a
    // fresh copy. When it gives none, the caller prepares the condition anew.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const_cast<TExpToken*>(prepared[i])->Right->AssignValue(values[i]);
    }
    std::vector<TKeyPart> used;
    bool exact = false;
    const int best = FindKeyRange(kept.Pattern.get(), *kept.Table, used, exact);
    if (best < 0 || (!exact && KeyRangeCountOnly()) || !PlaceKeyRange(*kept.Table, best, used)) {
        return false;
    }
    if (!exact) {
        TExpToken* rest = engine::expr::CopyExpressionTree(kept.Pattern.get());
        DropExactKeyParts(rest, kept.Pattern.get(), used);
        AddRowCondition(rest);
    }
    return true;
}

void TDataQuery::DropKeyRanges() {
    for (const auto& table : SourceTables) DropKeyRange(*table);
}

void TDataQuery::DropKeyRange(TSourceTable& table) {
    if (!table.KeyRangeApplied) return;
    table.KeyRangeApplied = false;
    table.AtBegin = false;
    table.FirstStepTaken = false;
    if (!table.IsOpen()) return;
    table.Cursor->ResetRange();
    table.Cursor->SwitchIndex(table.IndexBeforeKeyRange);
}

void TDataQuery::WriteWhereHeader() {
    if (!PlanRequested()) return;
    WritePlanLine("WHERE Clause Execution");
    WritePlanLine("----------------------");
    WritePlanLine({});
    if (engine::expr::ContainsTextSearch(Where.get())) {
        WritePlanLine(tree::kTextSearchNote);
        WritePlanLine({});
    }
    if (engine::expr::ContainsNotOperator(Where.get())) {
        WritePlanLine(tree::kNotNote);
        WritePlanLine({});
    }
}

void TDataQuery::DistributeWhere(bool pass) {
    // The second pass leaves the conditions of a table whose key range is placed as they are
    // (OptimizeWhere): with one table, each would come to it, so the walk is spared. Every
    // error the walk could raise, the first pass over the same WHERE raised already.
    if (!pass && SourceTables.size() == 1 && SourceTables.front()->KeyRangeApplied) return;
    // One condition goes to its table; a node over several tables is taken apart.
    engine::expr::TWorkStack<TExpToken*> work{Where.get()};
    while (!work.empty()) {
        TExpToken* node = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        // Most conditions name one table: their name is found without building name lists.
        std::string_view single;
        bool found = false;
        const bool simple = FindSingleConditionTable(node, single, found);
        const TTableSet tables = simple ? TTableSet{} : GetConditionTables(node);
        const bool several = !simple && tables.Many();
        switch (node->Kind) {
            case TExpTokenKind::Unary:
                if (node->Code == TExpOperatorCode::Not && several) {
                    work.push_back(node->Left);
                    continue;
                }
                break;
            case TExpTokenKind::Binary:
                if (several) {
                    work.push_back(node->Right);
                    work.push_back(node->Left);
                    continue;
                }
                break;
            case TExpTokenKind::Extended:
                if (several) RaiseExecutionError("Internal error: table filter error");
                break;
            default:
                // A bare column, a constant or a function call is one condition of its table
                // (the first for a column-free one) like any other, never dropped: WHERE FALSE
                // gives no rows.
                break;
        }
        const std::string_view name = simple ? single
                                      : tables.Names.empty()
                                          ? std::string_view()
                                          : std::string_view(tables.Names.front());
        // A name found on a table of this statement is that table's own.
        const bool own = simple && found && SourceTables.size() == 1 &&
                         single.data() == SourceTables.front()->CorrelationName.data();
        TSourceTable* table = own ? SourceTables.front().get() : FindSourceTable(name);
        if (table == nullptr) {
            RaiseExecutionError("Internal error: table correlation name " + std::string(name) +
                                " referenced in WHERE clause is not defined in the FROM clause");
        }
        OptimizeWhere(pass, node, *table);
    }
}

void TDataQuery::OptimizeWhere(bool pass, TExpToken* condition, TSourceTable& table) {
    const bool plan = PlanRequested();
    engine::cursor::TTableCursor& cursor = *table.Cursor;
    const auto writeCondition = [&] {
        WritePlanLine("The expression:");
        WritePlanLine({});
        WritePlanLine(engine::expr::ExpressionToText(condition));
        WritePlanLine({});
    };
    const auto install = [&](TExpTreePtr tree) {
        engine::cursor::TAddFilterOptions options;
        options.Tree = tree.release();
        options.ConstantOwner = this;
        options.ConstantLocale = Locale;
        engine::cursor::TFilter* filter = cursor.AddFilter(options);
        const engine::cursor::TFilterInfo info = cursor.GetFilterInfo(*filter);
        return std::pair(filter, info);
    };
    const auto keep = [&](engine::cursor::TFilter* filter,
                          const engine::cursor::TFilterInfo& info) {
        WhereFilterCosts += info.EstimatedBytes;
        if (info.OptimizeLevel < 2) WhereFilterReadsRecords = true;
        WhereFilterInstalled = true;
        if (plan) {
            writeCondition();
            WritePlanLine(std::string(info.Rewritten ? "has been rewritten and is " : "is ") +
                          engine::storage::OptimizationLevelName(info.OptimizeLevel).str() +
                          ", covers " + std::to_string(info.EstimatedRecords) +
                          " rows or index keys, costs " + std::to_string(info.EstimatedBytes) +
                          " bytes, and will be applied to the " + TableText(table) +
                          " before any joins");
            WritePlanLine({});
        }
        cursor.ActivateFilter(filter);
    };
    // Kept for the next execution when the statement keeps its WHERE (WhereReuse.cpp).
    TExpTreePtr pattern;
    const auto keepFilter = [&](engine::cursor::TFilter* filter,
                                const engine::cursor::TFilterInfo& info) {
        keep(filter, info);
        KeepWhereCondition(table, condition, filter, std::move(pattern));
    };
    const auto evaluationCopy = [&] {
        return engine::expr::PrepareFilterTree(condition, this, Locale, false, false);
    };
    const auto toRowCondition = [&](TExpTreePtr tree, bool outerJoin, std::uint8_t level) {
        AddRowCondition(tree.release());
        KeepWhereCondition(table, condition, nullptr, std::move(pattern));
        if (!plan) return;
        writeCondition();
        if (outerJoin) {
            WritePlanLine(
                "will be applied to each candidate row in the result set as the result set is "
                "generated due to the " +
                TableText(table) + " being the target of an OUTER join");
        } else {
            WritePlanLine("is " + engine::storage::OptimizationLevelName(level).str() +
                          " and will be applied to each candidate row in the " + TableText(table) +
                          " as the result set is generated");
        }
        WritePlanLine({});
    };

    if (!pass && table.KeyRangeApplied) return;
    TExpTreePtr copy;
    if (pass) {
        // Kept as it was before the range took it (WhereReuse.cpp): from the second execution
        // on, so that a statement executed once pays for no copy of its condition.
        TExpTreePtr rangePattern;
        const bool keepRange = keepingWhere_ && Executed;
        bool served = false;
        if (keepRange) {
            copy = evaluationCopy();
            served = ServeWhereByKeyRange(copy, table, &rangePattern);
        } else {
            served = ServeWhereByKeyRangeInParts(condition, table, copy);
        }
        if (served) {
            KeepWhereCondition(table, condition, nullptr, std::move(rangePattern), true);
            return;
        }
    } else {
        copy = evaluationCopy();
    }
    pattern = LinkWherePattern(copy.get());
    if (Live || IndexedAggregate) {
        if (Live) MapColumnsToLiveView(copy.get());
        // The view's filter uses the indexes a canned result's would; it alone decides the
        // rows (and the records written through a live result).
        if (HasExactTextComparison(copy.get())) RateWithCaseInsensitiveTwins(cursor, copy);
        const auto [filter, info] = install(std::move(copy));
        keep(filter, info);
        return;
    }
    const std::uint8_t level = RateWithCaseInsensitiveTwins(cursor, copy);
    const bool outerTarget = SeveralTables && IsTargetInChain(TJoinKind::LeftOuter, &table);
    if (level != 0) {
        if (!pass) return;
        if (outerTarget) {
            toRowCondition(std::move(copy), true, level);
            return;
        }
        const auto [filter, info] = install(std::move(copy));
        keepFilter(filter, info);
        return;
    }
    if (pass) return;
    if (!SeveralTables) {
        toRowCondition(std::move(copy), false, level);
        return;
    }
    if (outerTarget) {
        toRowCondition(std::move(copy), true, level);
        return;
    }
    const auto [filter, info] = install(std::move(copy));
    if (WhereFilterInstalled && info.EstimatedBytes > WhereFilterCosts) {
        // Reading this table for the condition costs more than the filters so far: it is
        // tested row by row instead.
        cursor.DropFilter(filter);
        toRowCondition(evaluationCopy(), false, level);
        return;
    }
    keep(filter, info);
}

void TDataQuery::RefreshSourceTables() {
    const bool plan = PlanRequested();
    if (plan) {
        WritePlanLine("Tables Involved");
        WritePlanLine("---------------");
        WritePlanLine({});
    }
    for (const auto& table : SourceTables) {
        table->Cursor->Refresh();
        if (plan) {
            WritePlanLine(table->TableName.str() + " (" + table->CorrelationName.str() +
                          (table->Exclusive ? ") table opened exclusive, has "
                                            : ") table opened shared, has ") +
                          std::to_string(table->Cursor->GetTableRecordCount()) + " rows");
        }
    }
    if (plan) WritePlanLine({});
}

// ---- Conditions of a live result ----

void TDataQuery::MapColumnsToLiveView(TExpToken* tree) const {
    const engine::cursor::TTableCursor& cursor = *ResultCursor;
    tree::ForEachNode(tree, [&](TExpToken& node) {
        if (node.Kind != engine::expr::TExpTokenKind::Column) return;
        const int number = static_cast<std::int16_t>(node.FieldNumber);
        for (int position = 1; position <= cursor.GetFieldCount(); ++position) {
            const engine::cursor::TCursorField* field = cursor.Field(position);
            if (field != nullptr && field->Descriptor.IsStored() &&
                field->SourceFieldNumber == number) {
                node.FieldNumber = static_cast<std::uint16_t>(position);
                return;
            }
        }
    });
}

}  // namespace engine::sql
