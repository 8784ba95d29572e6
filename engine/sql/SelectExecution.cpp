// SELECT execution up to the generation of rows: the reset before each execution, the WHERE
// distribution with the join order between its two passes, the plan sections of the walk, the
// walk over the candidate rows from the driver, the tests of the scan expression and the row
// condition, and the column values the evaluator reads from the source tables.
//
// Guarantees: a column of a table that stands on no record reads NULL; a BLOB value is read
// whole and its handle freed before the value is returned, so no BLOB stays open between rows.
#include <algorithm>
#include <cstring>
#include <string>
#include <typeinfo>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/BlobFile.h"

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
    column.IsNull = cursor.GetTableFieldValue(number, record, value);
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
        for (const auto& join : table->Joins) join->DropFilter();
        if (table->IsOpen() && !kept && table->Cursor->GetFilterCount() > 0) {
            table->Cursor->DropFilter(nullptr);
        }
    }
    if (!keepable) DropKeyRanges();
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
    if (!PlanRequested()) return;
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
    engine::expr::EvaluateExpression(RowCondition.get(), nullptr, this, Locale);
    return IsTrue(*RowCondition);
}

// ---- A text column read once per row ----

namespace {

TSourceTable* SourceTableOf(const TExpToken& column) {
    if (column.Kind != engine::expr::TExpTokenKind::Column || column.Source == nullptr) {
        return nullptr;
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
    std::vector<TExpToken*> compared;
    for (const auto& column : ResultColumns) {
        TExpToken* expression = column->Expression.get();
        if (expression == nullptr || expression->DataType != TFieldDataType::String) continue;
        TSourceTable* table = SourceTableOf(*expression);
        if (table == nullptr || table->Cursor == nullptr) continue;
        if (compared.empty()) CollectComparedColumns(RowCondition.get(), compared);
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

}  // namespace engine::sql
