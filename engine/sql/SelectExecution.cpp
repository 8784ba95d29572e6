// SELECT execution up to the generation of rows: the reset before each execution, the WHERE
// distribution with the join order between its two passes, the plan sections of the walk, the
// walk over the candidate rows from the driver, the tests of the scan expression and the row
// condition, and the column values the evaluator reads from the source tables.
//
// Guarantees: a column of a table that stands on no record reads NULL; a BLOB value is read
// whole and its handle freed before the value is returned, so no BLOB stays open between rows.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/FilterPrepare.h"
#include "engine/expr/WorkStack.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/ResultRows.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/BlobFile.h"
#include "engine/storage/Locales.h"
#include "engine/storage/SqlText.h"
#include "platform/core/Assert.h"

namespace engine::sql {

using engine::expr::TExpToken;
using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;

namespace {

// The node's value made NULL: zero bytes, an empty text for strings and memos.
void SetNullValue(TExpToken& column, const TFieldDescriptor* field) {
    column.IsNull = true;
    const bool text = field == nullptr || field->DataType == TFieldDataType::String ||
                      (field->DataType == TFieldDataType::Blob &&
                       field->SubType == engine::storage::TFieldSubType::Memo);
    const std::int32_t size =
        field == nullptr ? 1 : std::max<std::int32_t>(field->PhysicalSize + 1, 1);
    if (column.ValueCapacity() < size) column.ReserveValueBuffer(size);
    std::memset(column.Value(), 0, static_cast<std::size_t>(column.ValueCapacity()));
    if (text) {
        column.Size = 1;
    } else if (field->DataType == TFieldDataType::Blob) {
        column.Size = 0;
    }
}

void ReadSourceColumn(TSourceTable& table, TExpToken& column) {
    const int number = static_cast<std::int16_t>(column.FieldNumber);
    const TFieldDescriptor* field =
        table.Cursor != nullptr ? table.Cursor->GetTableFieldDef(number) : nullptr;
    if (field == nullptr || !table.OnRecord()) {
        SetNullValue(column, field);
        return;
    }
    VELANTRISK_ASSERT(!table.ReadsLimited || number <= 0 || table.ReadsField(number),
                      "a column read whose field the record reads leave out");
    engine::cursor::TTableCursor& cursor = *table.Cursor;
    std::uint8_t* record = table.RecordBuffer.data();
    if (field->DataType == TFieldDataType::Blob) {
        if (cursor.GetTableFieldValue(number, record, nullptr)) {
            SetNullValue(column, field);
            return;
        }
        std::uint32_t size = 0;
        cursor.OpenBlob(number, record, size, false, true, engine::storage::TBlobOpenMode::Read);
        const bool memo = field->SubType == engine::storage::TFieldSubType::Memo;
        const auto needed =
            static_cast<std::int32_t>(std::min<std::uint32_t>(size, INT32_MAX - 1) + 1);
        if (column.ValueCapacity() < needed) column.ReserveValueBuffer(needed);
        std::uint32_t copied = 0;
        try {
            copied = cursor.GetBlob(number, record, true, size, column.Value(), 0);
        } catch (...) {
            cursor.FreeBlob(number, record, true);
            throw;
        }
        cursor.FreeBlob(number, record, true);
        column.Value()[copied] = 0;
        column.IsNull = false;
        column.Size = static_cast<std::int32_t>(memo ? copied + 1 : copied);
        return;
    }
    const std::int32_t size = field->PhysicalSize;
    if (column.ValueCapacity() < size + 1) column.ReserveValueBuffer(size + 1);
    std::uint8_t* value = column.Value();
    column.IsNull = engine::cursor::TTableCursor::ReadTableFieldValue(*field, record, value);
    if (column.IsNull) {
        SetNullValue(column, field);
        return;
    }
    if (field->DataType == TFieldDataType::String) {
        value[size] = 0;
        column.Size = static_cast<std::int32_t>(::strnlen(reinterpret_cast<const char*>(value),
                                                          static_cast<std::size_t>(size))) +
                      1;
    }
}

bool IsTrue(const TExpToken& result) {
    return !result.IsNull && result.ReadValue<std::uint16_t>() != 0;
}

}  // namespace

// ---- The expression owner at execution ----

void TDataQuery::ReadColumnValue(TExpToken& column, const std::uint8_t* record) {
    // Read for every column of every row: a source of exactly the table type (all of them, in
    // practice) is known by its type's identity without the search of a dynamic cast.
    TSourceTable* table = nullptr;
    if (column.Source != nullptr) {
        table = typeid(*column.Source) == typeid(TSourceTable)
                    ? static_cast<TSourceTable*>(column.Source)
                    : dynamic_cast<TSourceTable*>(column.Source);
    }
    if (table != nullptr) {
        ReadSourceColumn(*table, column);
        if (!sharedColumnReads_.empty()) NoteSharedColumnRead(column);
    } else if (record != nullptr) {
        // HAVING and expressions over aggregates read a group row of the result.
        ReadResultColumn(column, record);
    }
}

engine::expr::TExpColumnSource* TDataQuery::AddFunctionTable(std::string_view tableName) {
    for (const auto& table : FunctionTables) {
        if (engine::storage::SameShortText(table->TableName.view(), tableName)) return table.get();
    }
    auto table = std::make_unique<TSourceTable>(this, 0, 0, 0);
    table->SetTableName(tableName);
    FunctionTables.push_back(std::move(table));
    return FunctionTables.back().get();
}

std::int32_t TDataQuery::LastAutoInc(engine::expr::TExpColumnSource* source) {
    auto* table = dynamic_cast<TSourceTable*>(source);
    if (table == nullptr || !table->IsOpen()) {
        RaiseExecutionError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    }
    return table->Cursor->GetLastAutoInc();
}

bool TDataQuery::TextSearch(const TExpToken& column, std::string_view words,
                            std::string_view text) {
    auto* table = dynamic_cast<TSourceTable*>(column.Source);
    if (table == nullptr || !table->IsOpen()) return false;
    return table->Cursor->TextSearch(column.Name.view(), text, words);
}

std::int32_t TDataQuery::TextOccurs(const TExpToken& column, std::string_view words,
                                    std::string_view text) {
    auto* table = dynamic_cast<TSourceTable*>(column.Source);
    if (table == nullptr || !table->IsOpen()) return 0;
    return table->Cursor->TextOccurs(column.Name.view(), text, words);
}

// ---- Before the rows ----

void TDataQuery::ResetForExecution() {
    // Filters and a key range kept from the last execution stay until PrepareRowGeneration
    // decides on them.
    const bool keepable = CanKeepWhere();
    const bool kept = WhereKept() && keepable;
    if (!kept) DropKeptWhere();
    for (const auto& table : SourceTables) {
        table->StoodAtEnd = false;
        for (const auto& join : table->Joins) join->DropFilter();
        if (table->IsOpen() && !kept && table->Cursor->GetFilterCount() > 0) {
            table->Cursor->DropFilter(nullptr);
        }
    }
    if (!keepable) DropKeyRanges();
    subQueryKeyFilter_ = nullptr;
    WhereFilterInstalled = false;
    WhereFilterCosts = 0;
    WhereFilterReadsRecords = false;
    RowCondition.reset();
    sharedColumnReads_.clear();
    RowConditionRemains = false;
    if (!owner_->Parameters().empty()) {
        // The parameters' new values may have new types.
        VerifyWhere();
        VerifyScanExpression();
        for (const auto& table : SourceTables) table->VerifyJoinConditions();
    }
    RefreshSourceTables();
    RefreshFunctionTables();
}

void TDataQuery::PrepareRowGeneration() {
    const bool distribute = WherePresent && !ReuseKeptKeyRange() && !ReuseKeptWhere();
    if (distribute) {
        WriteWhereHeader();
        DistributeWhere(true);
    }
    if (SeveralTables && !OrderByIndex) OrderJoins();
    if (distribute) DistributeWhere(false);
    keepingWhere_ = false;
    if (!PlanRequested()) {
        NarrowToSubQueryKeys();
        return;
    }
    if (ScanExpression != nullptr) {
        WritePlanLine("Scan Expression Execution");
        WritePlanLine(std::string(25, '-'));
        WritePlanLine({});
        WritePlanLine("The expression:");
        WritePlanLine({});
        WritePlanLine(engine::expr::ExpressionToText(ScanExpression.get()));
        WritePlanLine({});
        WritePlanLine(
            "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the "
            "result set is generated");
        WritePlanLine({});
    }
    if (SeveralTables) {
        WritePlanLine("Join Execution");
        WritePlanLine(std::string(14, '-'));
        WritePlanLine({});
        if (JoinOptimizeCosts) {
            WritePlanLine("Costs ARE being taken into account when executing this join");
            WritePlanLine(
                "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
                "optimizer to stop considering costs when optimizing this join");
        } else {
            WritePlanLine("Costs ARE NOT being taken into account when executing this join");
            WritePlanLine(
                "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
                "optimizer to consider costs when optimizing this join");
        }
        WritePlanLine({});
    }
}

// ---- The candidate rows ----

bool TDataQuery::ColumnFreeConditionsHold() {
    // A condition without columns holds for every row or for none.
    for (TExpToken* condition : {ScanExpression.get(), RowCondition.get()}) {
        if (condition == nullptr || engine::expr::ContainsColumnReference(condition)) continue;
        engine::expr::EvaluateExpression(condition, nullptr, this, Locale);
        if (!IsTrue(*condition)) return false;
    }
    return true;
}

bool TDataQuery::DriverFirst() {
    TSourceTable* driver = GetFirstSourceTable();
    return ColumnFreeConditionsHold() && driver != nullptr && driver->WalkFirst();
}

bool TDataQuery::DriverNext() {
    TSourceTable* driver = GetFirstSourceTable();
    return driver != nullptr && driver->WalkNext();
}

bool TDataQuery::DriverPrior() {
    TSourceTable* driver = GetFirstSourceTable();
    return driver != nullptr && driver->WalkPrior();
}

bool TDataQuery::DriverLast() {
    TSourceTable* driver = GetFirstSourceTable();
    return ColumnFreeConditionsHold() && driver != nullptr && driver->WalkLast();
}

bool TDataQuery::DriverCurrentAfterDelete() {
    TSourceTable* driver = GetFirstSourceTable();
    return driver != nullptr && driver->WalkContinue();
}

bool TDataQuery::TestScanExpression() {
    if (ScanExpression == nullptr) return true;
    engine::expr::EvaluateExpression(ScanExpression.get(), nullptr, this, Locale);
    return IsTrue(*ScanExpression);
}

bool TDataQuery::TestRowCondition() {
    ++rowConditionTests_;
    if (RowCondition == nullptr) return true;
    if (textEquality_.Table != nullptr) return TestTextEquality();
    engine::expr::EvaluateExpression(RowCondition.get(), nullptr, this, Locale);
    return IsTrue(*RowCondition);
}

void TDataQuery::SetUpTextEquality() {
    textEquality_.Table = nullptr;
    const TExpToken* condition = RowCondition.get();
    // Another reader of the column node's value (a result column sharing it) needs the
    // evaluation itself.
    if (condition == nullptr || !sharedColumnReads_.empty() ||
        condition->Kind != engine::expr::TExpTokenKind::Binary ||
        condition->Code != engine::expr::TExpOperatorCode::Equal) {
        return;
    }
    // "=" of two texts compares them by the locale, in the order written.
    const TExpToken* column = condition->Left;
    const TExpToken* constant = condition->Right;
    const bool constantFirst =
        column != nullptr && column->Kind == engine::expr::TExpTokenKind::Constant;
    if (constantFirst) std::swap(column, constant);
    if (column == nullptr || constant == nullptr ||
        column->Kind != engine::expr::TExpTokenKind::Column || column->Source == nullptr ||
        typeid(*column->Source) != typeid(TSourceTable) ||
        constant->Kind != engine::expr::TExpTokenKind::Constant || constant->IsNull ||
        constant->DataType != TFieldDataType::String ||
        column->DataType != TFieldDataType::String) {
        return;
    }
    auto* table = static_cast<TSourceTable*>(column->Source);
    if (table->Owner != this || table->Cursor == nullptr) return;
    const int number = static_cast<std::int16_t>(column->FieldNumber);
    const TFieldDescriptor* field = table->Cursor->GetTableFieldDef(number);
    if (field == nullptr || number <= 0 || field->DataType != TFieldDataType::String ||
        field->PhysicalSize <= 0) {
        return;
    }
    textEquality_.ConstantFirst = constantFirst;
    textEquality_.Field = static_cast<std::int16_t>(number);
    textEquality_.PhysicalSize = field->PhysicalSize;
    textEquality_.Constant = std::string(engine::expr::detail::TextOf(*constant));
    // A value of the usual sizes is read into the test's own stack buffer.
    const auto valueSize = static_cast<std::size_t>(field->PhysicalSize) + 1;
    if (valueSize > TTextEquality::kInPlace) {
        textEquality_.Value.assign(valueSize, 0);
    } else {
        textEquality_.Value.clear();
    }
    textEquality_.Table = table;
}

bool TDataQuery::TestTextEquality() {
    // A column off any record, or NULL, reads NULL: "=" with a constant that is not NULL is
    // false then.
    TSourceTable& table = *textEquality_.Table;
    if (!table.OnRecord()) return false;
    // The read writes the field's PhysicalSize bytes, the only ones read below.
    std::array<std::uint8_t, TTextEquality::kInPlace> inPlace;
    std::uint8_t* value = textEquality_.Value.empty() ? inPlace.data() : textEquality_.Value.data();
    if (table.Cursor->GetTableFieldValue(textEquality_.Field, table.RecordBuffer.data(), value)) {
        return false;
    }
    const auto size = static_cast<std::size_t>(textEquality_.PhysicalSize);
    const std::string_view text(reinterpret_cast<const char*>(value),
                                ::strnlen(reinterpret_cast<const char*>(value), size));
    const std::string_view constant = textEquality_.Constant;
    return (textEquality_.ConstantFirst
                ? engine::storage::LocaleCompareText(Locale, constant, text, false)
                : engine::storage::LocaleCompareText(Locale, text, constant, false)) == 0;
}

// ---- A text column read once per row ----

namespace {

TSourceTable* SourceTableOf(const TExpToken& column) {
    if (column.Kind != engine::expr::TExpTokenKind::Column || column.Source == nullptr) {
        return nullptr;
    }
    // A source table itself, the usual source, is known without a cast's search.
    if (typeid(*column.Source) == typeid(TSourceTable)) {
        return static_cast<TSourceTable*>(column.Source);
    }
    return dynamic_cast<TSourceTable*>(column.Source);
}

// The column operands of the comparisons in a condition. A comparison only reads its operands,
// so after the test such an operand still holds the value read for the row.
void CollectComparedColumns(TExpToken* node, std::vector<TExpToken*>& columns) {
    if (node == nullptr) return;
    if (node->Kind == engine::expr::TExpTokenKind::Compare ||
        (node->Kind == engine::expr::TExpTokenKind::Binary &&
         node->Code != engine::expr::TExpOperatorCode::And &&
         node->Code != engine::expr::TExpOperatorCode::Or)) {
        for (TExpToken* operand : {node->Left, node->Right}) {
            if (operand != nullptr && operand->Kind == engine::expr::TExpTokenKind::Column) {
                columns.push_back(operand);
            }
        }
    }
    CollectComparedColumns(node->Left, columns);
    CollectComparedColumns(node->Right, columns);
    for (TExpToken* argument : node->Arguments) CollectComparedColumns(argument, columns);
}

}  // namespace

void TDataQuery::SetUpSharedColumnReads() {
    sharedColumnReads_.clear();
    if (RowCondition == nullptr) return;
    // The thread's list, kept from call to call (nothing below calls back here).
    thread_local std::vector<TExpToken*> compared;
    compared.clear();
    bool collected = false;
    for (const auto& column : ResultColumns) {
        TExpToken* expression = column->Expression.get();
        if (expression == nullptr || expression->DataType != TFieldDataType::String) continue;
        TSourceTable* table = SourceTableOf(*expression);
        if (table == nullptr || table->Cursor == nullptr) continue;
        if (!collected) {
            collected = true;
            CollectComparedColumns(RowCondition.get(), compared);
        }
        const int number = static_cast<std::int16_t>(expression->FieldNumber);
        const TFieldDescriptor* field = table->Cursor->GetTableFieldDef(number);
        if (field == nullptr || field->DataType != TFieldDataType::String || number <= 0) continue;
        for (TExpToken* condition : compared) {
            if (condition->Source == expression->Source &&
                condition->FieldNumber == expression->FieldNumber &&
                condition->DataType == TFieldDataType::String &&
                SourceTableOf(*condition) == table) {
                sharedColumnReads_.push_back({condition, expression, field->PhysicalSize, 0});
                break;
            }
        }
    }
}

void TDataQuery::NoteSharedColumnRead(const TExpToken& column) {
    for (TSharedColumnRead& shared : sharedColumnReads_) {
        if (shared.Condition == &column) {
            shared.ReadInTest = column.IsNull ? 0 : rowConditionTests_;
        }
    }
}

// ---- IN sub-queries: the values kept, and the driver narrowed to them ----

namespace {

// Values of one family compare by one order (texts by the locale, numbers by value, dates and
// timestamps by the moment); 0 for what is looked up one by one.
int ComparisonFamily(const TExpToken& node) {
    switch (node.DataType) {
        case TFieldDataType::String:
            return node.SubType == engine::storage::TFieldSubType::WideChar ? 0 : 1;
        case TFieldDataType::SmallInt:
        case TFieldDataType::Integer:
        case TFieldDataType::Word:
        case TFieldDataType::LargeInt:
        case TFieldDataType::Float:
        case TFieldDataType::Bcd:
            return 2;
        case TFieldDataType::Date:
        case TFieldDataType::Timestamp:
            return 3;
        case TFieldDataType::Time:
            return 4;
        case TFieldDataType::Boolean:
            return 5;
        default:
            return 0;
    }
}

bool Holds(engine::expr::TExpOperatorCode code, const TExpToken& left, const TExpToken& right,
           std::uint32_t locale, TExpToken& truth) {
    engine::expr::ApplyBinaryOperator(code, left, right, locale, truth);
    return !truth.IsNull && truth.ReadValue<std::uint16_t>() != 0;
}

bool IsWholeNumberType(TFieldDataType type) {
    return type == TFieldDataType::SmallInt || type == TFieldDataType::Integer ||
           type == TFieldDataType::Word || type == TFieldDataType::LargeInt;
}

// A whole number's value (whole numbers compare by value whatever their size); false for any
// other type.
bool WholeNumber(const TExpToken& node, std::int64_t& value) {
    if (!IsWholeNumberType(node.DataType)) return false;
    switch (node.DataType) {
        case TFieldDataType::SmallInt:
            value = node.ReadValue<std::int16_t>();
            return true;
        case TFieldDataType::Integer:
            value = node.ReadValue<std::int32_t>();
            return true;
        case TFieldDataType::Word:
            value = node.ReadValue<std::uint16_t>();
            return true;
        case TFieldDataType::LargeInt:
            value = node.ReadValue<std::int64_t>();
            return true;
        default:
            return false;
    }
}

// A stored whole number of that type as a 64-bit integer.
std::int64_t WholeNumberOf(TFieldDataType type, const std::uint8_t* raw) {
    switch (type) {
        case TFieldDataType::SmallInt: {
            std::int16_t value = 0;
            std::memcpy(&value, raw, sizeof value);
            return value;
        }
        case TFieldDataType::Word: {
            std::uint16_t value = 0;
            std::memcpy(&value, raw, sizeof value);
            return value;
        }
        case TFieldDataType::Integer: {
            std::int32_t value = 0;
            std::memcpy(&value, raw, sizeof value);
            return value;
        }
        default: {
            std::int64_t value = 0;
            std::memcpy(&value, raw, sizeof value);
            return value;
        }
    }
}

// The key filter's test of one record: as the filter's IN (NOT IN) list of the column
// decides it, by one binary search of the sorted keys instead of a pass over the list. The
// list leaves out the keys the column's type cannot hold, which no record matches anyway.
bool SubQueryKeyTest(void* data, std::uint16_t /*recordSize*/, const std::uint8_t* record,
                     std::int32_t /*recordNumber*/) {
    const auto& test = *static_cast<const TDataQuery::TSubQueryKeyTest*>(data);
    std::uint8_t raw[8] = {};
    // A NULL equals none of the keys: NOT IN holds for it, IN does not.
    if (test.Cursor->GetFieldValue(test.Field, record, raw)) return test.Excluded;
    const bool found =
        std::binary_search(test.Keys.begin(), test.Keys.end(), WholeNumberOf(test.Type, raw));
    return found != test.Excluded;
}

}  // namespace

void TDataQuery::ReadSubQueryValues() {
    if (ResultCursor == nullptr) return;
    // The result's single column, read once per execution of the sub-query; its NULLs
    // only noted.
    SubQueryValues.clear();
    SubQueryIntegers.clear();
    SubQueryHasNull = false;
    engine::cursor::TTableCursor& result = *ResultCursor;
    // Whole numbers are kept as numbers, sorted and without repeats; nodes are made of
    // them only when an outer value of another type asks.
    const TFieldDataType columnType = result.GetFieldDefAt(1).DataType;
    SubQueryIntegersOnly = IsWholeNumberType(columnType);
    std::vector<std::uint8_t> row(result.GetRecordSize());
    std::uint8_t raw[8] = {};
    result.SetToBegin();
    while (result.GetNextRecord(row.data()) == 0) {
        if (SubQueryIntegersOnly) {
            std::memset(raw, 0, sizeof raw);
            if (result.GetFieldValue(1, row.data(), raw)) {
                SubQueryHasNull = true;
                continue;
            }
            SubQueryIntegers.push_back(WholeNumberOf(columnType, raw));
            continue;
        }
        if (result.GetFieldValue(1, row.data(), nullptr)) {
            SubQueryHasNull = true;
            continue;
        }
        engine::expr::TExpTreePtr node(new TExpToken());
        node->Kind = engine::expr::TExpTokenKind::Constant;
        ReadFieldNode(result, 1, row.data(), *node);
        SubQueryValues.push_back(std::move(node));
    }
    if (SubQueryIntegersOnly) {
        std::sort(SubQueryIntegers.begin(), SubQueryIntegers.end());
        SubQueryIntegers.erase(std::unique(SubQueryIntegers.begin(), SubQueryIntegers.end()),
                               SubQueryIntegers.end());
    }
    // Sorted once, so that each outer value is a binary search, not a pass over them all.
    SubQueryValuesSorted = !SubQueryIntegersOnly && !SubQueryValues.empty() &&
                           ComparisonFamily(*SubQueryValues.front()) != 0;
    if (SubQueryValuesSorted) {
        TExpToken truth;
        std::stable_sort(
            SubQueryValues.begin(), SubQueryValues.end(), [&](const auto& a, const auto& b) {
                return Holds(engine::expr::TExpOperatorCode::Less, *a, *b, Locale, truth);
            });
    }
    SubQueryValuesRead = true;
}

void TDataQuery::DropSubQueryKeyFilter() {
    engine::cursor::TFilter* filter = subQueryKeyFilter_;
    subQueryKeyFilter_ = nullptr;
    TSourceTable* driver = GetFirstSourceTable();
    if (filter == nullptr || driver == nullptr || !driver->IsOpen()) return;
    driver->Cursor->DropFilter(filter);
}

bool TDataQuery::NarrowToSubQueryKeys() {
    subQueryKeyFilter_ = nullptr;
    // The IN condition itself (in the scan expression, or a filter of the driver) still
    // decides every row; the filter added here only spares the rows no key of the
    // sub-query names.
    if (PlanRequested() || SourceTables.size() != 1) return false;
    TSourceTable* driver = GetFirstSourceTable();
    if (driver == nullptr || driver->Cursor == nullptr || !driver->Joins.empty()) return false;
    engine::cursor::TTableCursor& cursor = *driver->Cursor;
    // The plain rows of one table without an order of their own are read in the order the
    // records lie in, through the view alone, once a filter that reads no record is on
    // (ExecuteRows).
    const bool naturalWalk = Kind == TStatementKind::Select && !SingleGroupedRow && !Grouped &&
                             !OrderByIndex && Top < 0 && MaxRowCount < 0 && !Distinct &&
                             SetParts.empty() && SetOperation == TSetOperation::None &&
                             !WhereFilterReadsRecords;
    engine::expr::TWorkStack<TExpToken*> work{ScanExpression.get(), Where.get()};
    while (!work.empty()) {
        TExpToken* node = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        if (node->Kind == engine::expr::TExpTokenKind::Binary &&
            node->Code == engine::expr::TExpOperatorCode::And) {
            work.push_back(node->Left);
            work.push_back(node->Right);
            continue;
        }
        if (node->Kind != engine::expr::TExpTokenKind::Extended ||
            (node->Code != engine::expr::TExpOperatorCode::InSubQuery &&
             node->Code != engine::expr::TExpOperatorCode::NotInSubQuery)) {
            continue;
        }
        const bool excluded = node->Code == engine::expr::TExpOperatorCode::NotInSubQuery;
        TExpToken* column = node->GetArgument(0);
        TExpToken* holder = node->GetArgument(1);
        if (column == nullptr || holder == nullptr ||
            column->Kind != engine::expr::TExpTokenKind::Column) {
            continue;
        }
        auto* query = dynamic_cast<TDataQuery*>(holder->OwnerQuery);
        if (query == nullptr || query == this || ColumnTable(*column) != driver) continue;
        const auto field = static_cast<std::int16_t>(column->FieldNumber);
        if (field <= 0) continue;
        const TFieldDataType type = cursor.GetFieldDef(field).DataType;
        std::uint8_t index = 0;
        if (!IsWholeNumberType(type) ||
            !cursor.FindIndexForFields(1, &field, index, false, false)) {
            continue;
        }
        if (!query->SubQueryValuesRead) query->ReadSubQueryValues();
        // A NULL in the sub-query lets the NULL keys in (keeps them out) too: read them all
        // instead.
        if (!query->SubQueryIntegersOnly || query->SubQueryHasNull) continue;
        const std::vector<std::int64_t>& values = query->SubQueryIntegers;
        // Each value is one search of the index and one pass over the view's bitmap; past a
        // sixteenth of the records reading them all costs less. A record the walk meets (in
        // an index's order) or writes is tested again by one search of the sorted keys.
        const std::int64_t most = std::int64_t{cursor.GetRecordCount()} / 16;
        if (values.size() < 2 || static_cast<std::int64_t>(values.size()) > most) continue;
        // column IN (the values the column's type can hold), answered from the index.
        std::int64_t low = INT64_MIN;
        std::int64_t high = INT64_MAX;
        if (type == TFieldDataType::SmallInt) {
            low = INT16_MIN;
            high = INT16_MAX;
        } else if (type == TFieldDataType::Word) {
            low = 0;
            high = UINT16_MAX;
        } else if (type == TFieldDataType::Integer) {
            low = INT32_MIN;
            high = INT32_MAX;
        }
        // The column's IN list holds the column alone: its values go to the filter as numbers
        // (a constant node each would cost more than the rest of the look-up).
        std::vector<std::int64_t> held;
        held.reserve(values.size());
        for (const std::int64_t value : values) {
            if (value >= low && value <= high) held.push_back(value);
        }
        if (held.size() < 2) continue;
        engine::expr::TExpTreePtr list(new TExpToken());
        list->Kind = engine::expr::TExpTokenKind::Extended;
        list->Code = excluded ? engine::expr::TExpOperatorCode::NotInList
                              : engine::expr::TExpOperatorCode::InList;
        list->DataType = TFieldDataType::Boolean;
        list->Size = 2;
        list->SetArgument(0, engine::expr::CopyExpressionTree(column));
        list->GetArgument(0)->Parent = list.get();
        // The walk goes in record order (ExecuteRows): the filter's view is made once, for
        // that order. A key range keeps its own order: the filter then narrows the range.
        if (naturalWalk && cursor.IndexNumber() != engine::cursor::kNaturalOrderIndex) {
            driver->ApplyRecordOrder();
        }
        TSubQueryKeyTest& test = subQueryKeyTest_;
        test.Cursor = &cursor;
        test.Field = field;
        test.Type = type;
        test.Excluded = excluded;
        test.Keys.assign(values.begin(), values.end());
        engine::cursor::TAddFilterOptions options;
        options.Tree = list.release();
        options.ConstantOwner = this;
        options.ConstantLocale = Locale;
        options.Estimate = false;
        options.RecordTest = &SubQueryKeyTest;
        options.RecordTestData = &test;
        options.ListKeys = held;
        engine::cursor::TFilter* filter = cursor.AddFilter(options);
        if (cursor.GetFilterInfo(*filter).OptimizeLevel < 2) {
            cursor.DropFilter(filter);
            continue;
        }
        cursor.ActivateFilter(filter);
        // The walk's first step places the cursor before the first record the filter lets
        // through (a key range left it before the range's first record).
        driver->AtBegin = false;
        driver->FirstStepTaken = false;
        WhereFilterInstalled = true;
        subQueryKeyFilter_ = filter;
        return true;
    }
    return false;
}

namespace {

// The IN (NOT IN) condition whose sub-query side holder is (the checker made it the holder's
// parent, which prepared copies keep naming), or null.
const TExpToken* InConditionOf(const TExpToken& holder) {
    const TExpToken* condition = holder.Parent;
    if (condition == nullptr || condition->Kind != engine::expr::TExpTokenKind::Extended ||
        (condition->Code != engine::expr::TExpOperatorCode::InSubQuery &&
         condition->Code != engine::expr::TExpOperatorCode::NotInSubQuery)) {
        return nullptr;
    }
    const TExpToken* side = condition->GetArgument(1);
    if (condition->GetArgument(0) == nullptr || side == nullptr ||
        side->OwnerQuery != holder.OwnerQuery) {
        return nullptr;
    }
    return condition;
}

}  // namespace

engine::expr::TExpTreePtr TDataQuery::RewriteForSubQuery(const TExpToken& condition) {
    if (condition.Kind != engine::expr::TExpTokenKind::Extended ||
        (condition.Code != engine::expr::TExpOperatorCode::InSubQuery &&
         condition.Code != engine::expr::TExpOperatorCode::NotInSubQuery)) {
        return nullptr;
    }
    TExpToken* outerSide = condition.GetArgument(0);
    const TExpToken* side = condition.GetArgument(1);
    if (outerSide == nullptr || side == nullptr || ResultCursor == nullptr) return nullptr;
    // The outer side's values come from the statement around this one, under its locale.
    TDataQuery& outer = Parent != nullptr ? *Parent : *this;
    engine::expr::TExpTreePtr rewritten(new TExpToken());
    rewritten->Kind = engine::expr::TExpTokenKind::Binary;
    rewritten->Code = engine::expr::TExpOperatorCode::Equal;
    rewritten->DataType = TFieldDataType::Boolean;
    rewritten->Size = 2;
    rewritten->Line = condition.Line;
    rewritten->Column = condition.Column;
    // The sub-query's side is its one result column: the result table's first field, or, for
    // a live result, the field of the table's cursor that shows it.
    rewritten->Left = engine::expr::CopyExpressionTree(side);
    if (Live) MapColumnsToLiveView(rewritten->Left);
    engine::expr::TExpTreePtr constant =
        engine::expr::FoldToConstant(*rewritten->Left, outerSide, &outer, outer.Locale);
    constant->ConstantSource = outerSide;
    constant->Text = outerSide->Text;
    constant->Line = outerSide->Line;
    constant->Column = outerSide->Column;
    rewritten->Right = constant.release();
    rewritten->Left->Parent = rewritten.get();
    rewritten->Right->Parent = rewritten.get();
    return rewritten;
}

bool TDataQuery::TestSubQueryThroughFilter(const TExpToken& condition) {
    engine::cursor::TTableCursor& result = *ResultCursor;
    if (subQueryFilter_ != nullptr) {
        // The outer value of this row, evaluated again through the remembered expression.
        result.RefreshFilter(subQueryFilter_);
    } else {
        engine::expr::TExpTreePtr tree = RewriteForSubQuery(condition);
        if (tree == nullptr) return false;
        TDataQuery& outer = Parent != nullptr ? *Parent : *this;
        engine::cursor::TAddFilterOptions options;
        options.Tree = tree.release();
        options.ConstantOwner = &outer;
        options.ConstantLocale = outer.Locale;
        subQueryFilter_ = result.AddFilter(options);
        const engine::cursor::TFilterInfo info = result.GetFilterInfo(*subQueryFilter_);
        WritePlanLine("Sub-Query Execution");
        WritePlanLine(std::string(19, '-'));
        WritePlanLine({});
        WritePlanLine("The expression:");
        WritePlanLine({});
        WritePlanLine(engine::expr::ExpressionToText(&condition));
        WritePlanLine({});
        WritePlanLine(std::string(info.Rewritten ? "has been rewritten and is " : "is ") +
                      engine::storage::OptimizationLevelName(info.OptimizeLevel).str() +
                      " and is estimated to cost " + std::to_string(info.EstimatedBytes) +
                      " bytes per candidate row");
        WritePlanLine({});
        result.ActivateFilter(subQueryFilter_);
    }
    return true;
}

bool TDataQuery::TestSubQuery(TExpToken& holder, const TExpToken& value) {
    auto* query = dynamic_cast<TDataQuery*>(holder.OwnerQuery);
    if (query != nullptr && query != this) return query->TestSubQuery(holder, value);
    if (ResultCursor == nullptr || ResultColumns.empty()) return false;
    if (const TExpToken* condition = PlanRequested() ? InConditionOf(holder) : nullptr) {
        // A canned result is this statement's own, unchanged while the statement around it
        // runs: the rows the filter leaves are the answer. A live result is its table's view,
        // which the statement around it may be changing: its values are read once, as below,
        // before the filter narrows the view.
        if (Live && !SubQueryValuesRead) ReadSubQueryValues();
        if (TestSubQueryThroughFilter(*condition) && !Live) {
            return ResultCursor->GetRecordCount() > 0;
        }
    }
    if (!SubQueryValuesRead) ReadSubQueryValues();
    // The rows kept are those "=" holds for, and "=" holds between two NULLs.
    if (value.IsNull) return SubQueryHasNull;
    using engine::expr::TExpOperatorCode;
    std::int64_t number = 0;
    if (SubQueryIntegersOnly && WholeNumber(value, number)) {
        return std::binary_search(SubQueryIntegers.begin(), SubQueryIntegers.end(), number);
    }
    if (SubQueryIntegersOnly && SubQueryValues.empty() && !SubQueryIntegers.empty()) {
        // Another type outside (a float, a boolean): the numbers as nodes, already in order.
        for (const std::int64_t kept : SubQueryIntegers) {
            engine::expr::TExpTreePtr node(new TExpToken());
            node->Kind = engine::expr::TExpTokenKind::Constant;
            node->DataType = TFieldDataType::LargeInt;
            node->Size = sizeof kept;
            node->WriteValue(kept);
            node->IsNull = false;
            SubQueryValues.push_back(std::move(node));
        }
        SubQueryValuesSorted = true;
    }
    TExpToken& truth = subQueryTruth_;
    if (SubQueryValuesSorted &&
        ComparisonFamily(value) == ComparisonFamily(*SubQueryValues.front())) {
        auto at = std::lower_bound(SubQueryValues.begin(), SubQueryValues.end(), value,
                                   [&](const auto& candidate, const TExpToken& outer) {
                                       return Holds(TExpOperatorCode::Less, *candidate, outer,
                                                    Locale, truth);
                                   });
        // Every value the order does not put above the outer one may equal it.
        for (; at != SubQueryValues.end() &&
               !Holds(TExpOperatorCode::Less, value, **at, Locale, truth);
             ++at) {
            if (Holds(TExpOperatorCode::Equal, value, **at, Locale, truth)) return true;
        }
        return false;
    }
    for (const auto& candidate : SubQueryValues) {
        if (Holds(TExpOperatorCode::Equal, value, *candidate, Locale, truth)) return true;
    }
    return false;
}

}  // namespace engine::sql
