// INSERT, UPDATE and DELETE: the target columns and values bound at preparation, the walk over
// the rows to change, the implicit transaction restricted to the target table with its
// intermediate commits (COMMIT INTERVAL) and FLUSH, progress with abort, rows affected; and the
// transaction statements START TRANSACTION, ROLLBACK and COMMIT.
//
// Guarantees: a statement that runs in its own transaction and fails (a key violation, a lock,
// a value that does not convert) rolls back every change since its last intermediate commit
// before the error passes on, so no table is left half-changed beyond a committed interval; an
// abort through the progress callback does the same without an error. Inside a transaction of
// the caller the statement neither commits at its end nor rolls back: the caller decides. A
// record being edited when an error comes is released (its edit cancelled, its BLOBs freed).
// A float or BCD value becomes an integer column's value as the engine's field conversion makes
// it (cut toward zero, the low bits the column holds kept); one that no 64-bit integer holds is
// refused with the statement's type mismatch error, never stored as the type's limit.
// A one-table UPDATE changes each record its WHERE selects once, and counts it once, also when
// the change moves the record's key in the index its walk goes along.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>

#include "engine/cursor/TableCursor.h"
#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/ResultRows.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/SqlTreeTools.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/Digest.h"
#include "engine/storage/DiskSteps.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Assert.h"

namespace engine::sql {

using engine::expr::TExpToken;
using engine::expr::TExpTokenKind;
using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;
using engine::storage::TFieldSubType;

namespace {

// Raises a preparation error with the statement's context text at the first token of node.
[[noreturn]] void RaiseChangeError(const TDataQuery& statement, const TExpToken* node,
                                   std::string_view message) {
    auto& checker = statement.Checker();
    if (!statement.ContextText.empty()) checker.ContextText = statement.ContextText;
    const TExpToken* at = node != nullptr ? tree::FirstPositioned(node) : nullptr;
    checker.RaiseErrorAt(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0, message);
}

[[noreturn]] void RaiseNoSuchColumn(const TDataQuery& statement, const TExpToken& node) {
    auto& checker = statement.Checker();
    if (!statement.ContextText.empty()) checker.ContextText = statement.ContextText;
    checker.RaiseExpected(*tree::FirstPositioned(&node), "column name");
}

// The column callback of the values: INSERT values name no column; UPDATE values read the
// columns of the statement's tables.
class TValueBinder : public engine::expr::TExpOwner {
  public:
    TValueBinder(TDataQuery& statement, bool columnsAllowed)
        : statement_(statement), columnsAllowed_(columnsAllowed) {}

    engine::expr::TExpErrorContext ErrorContext() const override {
        return statement_.ErrorContext();
    }

    bool BindColumn(TExpToken& node) override {
        if (!columnsAllowed_) return false;
        const auto found =
            statement_.FindSourceColumn(node.TableName.view(), node.Name.view(), false);
        if (found.Table == nullptr) return false;
        const TFieldDescriptor* field = found.Table->Cursor->GetTableFieldDef(found.FieldNumber);
        node.Source = found.Table;
        found.Table->NoteReadField(found.FieldNumber);
        node.FieldNumber = static_cast<std::uint16_t>(static_cast<std::int16_t>(found.FieldNumber));
        node.TableName = found.Table->CorrelationName;
        if (field != nullptr) {
            node.DataType = field->DataType;
            node.SubType = field->SubType;
            node.Size =
                field->DataType == TFieldDataType::String ? field->Size + 1 : field->PhysicalSize;
            node.Scale = field->Decimals;
        }
        return true;
    }

  private:
    TDataQuery& statement_;
    bool columnsAllowed_;
};

// A node typed as a target column, for the checks of the value it receives.
void TypeAsColumn(const TUpdateField& column, TExpToken& node) {
    node.Kind = TExpTokenKind::Column;
    node.Name = column.ColumnName;
    node.DataType = column.DataType;
    node.SubType = column.SubType;
    node.Size = column.PhysicalSize;
    node.Scale = column.Decimals;
    if (column.ColumnNode != nullptr) {
        node.Line = column.ColumnNode->Line;
        node.Column = column.ColumnNode->Column;
    }
}

// A field value of a record as a node of the field's type (NULL, a BLOB read whole).
void ReadCursorValue(engine::cursor::TTableCursor& cursor, int position, std::uint8_t* record,
                     TExpToken& node) {
    const TFieldDescriptor& field = cursor.GetFieldDefAt(position);
    node.DataType = field.DataType;
    node.SubType = field.SubType;
    node.Scale = field.Decimals;
    if (cursor.GetFieldValue(position, record, nullptr)) {
        node.IsNull = true;
        if (node.ValueCapacity() < 2) node.ReserveValueBuffer(2);
        std::memset(node.Value(), 0, static_cast<std::size_t>(node.ValueCapacity()));
        node.Size = field.DataType == TFieldDataType::Blob ? 0 : 1;
        return;
    }
    node.IsNull = false;
    if (field.DataType == TFieldDataType::Blob) {
        std::uint32_t size = 0;
        cursor.OpenBlob(position, record, size, false, false, engine::storage::TBlobOpenMode::Read);
        const auto needed =
            static_cast<std::int32_t>(std::min<std::uint32_t>(size, INT32_MAX - 1) + 1);
        if (node.ValueCapacity() < needed) node.ReserveValueBuffer(needed);
        std::uint32_t copied = 0;
        try {
            copied = cursor.GetBlob(position, record, false, size, node.Value(), 0);
        } catch (...) {
            cursor.FreeBlob(position, record, false);
            throw;
        }
        cursor.FreeBlob(position, record, false);
        node.Value()[copied] = 0;
        node.Size =
            static_cast<std::int32_t>(field.SubType == TFieldSubType::Memo ? copied + 1 : copied);
        return;
    }
    const std::int32_t capacity = std::max<std::int32_t>(field.PhysicalSize + 1, 2);
    if (node.ValueCapacity() < capacity) node.ReserveValueBuffer(capacity);
    std::memset(node.Value(), 0, static_cast<std::size_t>(node.ValueCapacity()));
    cursor.GetFieldValue(position, record, node.Value());
    node.Size = field.DataType == TFieldDataType::String
                    ? static_cast<std::int32_t>(::strnlen(
                          reinterpret_cast<const char*>(node.Value()), field.PhysicalSize)) +
                          1
                    : field.PhysicalSize;
}

// The statement's own restricted transaction, or the caller's, around the changes of one
// execution; see the file's guarantees.
class TChangeTransaction {
  public:
    TChangeTransaction(TDataQuery& statement, TSourceTable& target)
        : statement_(statement), target_(target), database_(target.Database) {
        own_ = !database_->TransactionActive();
        if (own_) {
            interval_ = statement.CommitIntervalInUse();
            statement.TransactionTables =
                std::make_unique<std::vector<std::string>>(1, target.TableName.str());
            database_->StartTransaction(*statement.TransactionTables);
            // A read-only database starts none: the changes are written as they come.
            own_ = database_->TransactionActive();
        } else if (statement.CommitIntervalGiven) {
            interval_ = std::max(statement.CommitInterval, 0);
        }
        target_.Cursor->SetChangeCheckSuspended(true);
    }
    ~TChangeTransaction() {
        if (!finished_ && own_ && database_->TransactionActive()) {
            try {
                database_->RollbackTransaction();
            } catch (const std::exception&) {
                // The error that stopped the statement is the one reported.
            }
        }
        target_.Cursor->SetChangeCheckSuspended(false);
    }
    TChangeTransaction(const TChangeTransaction&) = delete;
    TChangeTransaction& operator=(const TChangeTransaction&) = delete;

    // The statement's own transaction (not the caller's, not none).
    bool Own() const noexcept { return own_; }
    // Whether Step(count) commits an interval.
    bool CommitDue(std::int32_t count) const noexcept {
        return interval_ > 0 && count % interval_ == 0;
    }

    // After each changed row.
    void Step(std::int32_t count) {
        const bool due = CommitDue(count);
        if (own_) {
            if (due) CommitInterval(count);
            return;
        }
        statement_.RowsAffected = count;
        if (due) CommitInterval(count);
    }

    // The end of the walk: an own transaction is committed (rolled back when aborted).
    void Finish(bool aborted, std::int32_t count) {
        if (!own_) {
            finished_ = true;
            if (!aborted) statement_.RowsAffected = count;
            return;
        }
        if (aborted) {
            finished_ = true;
            database_->RollbackTransaction();
            return;
        }
        // A commit that fails (a flush of the journal, a file or the folder) has put the tables
        // back but leaves the database's transaction open: the destructor rolls it back, so that
        // the statement's transaction ends with it and later statements start their own.
        database_->CommitTransaction(statement_.Flush, true);
        finished_ = true;
        statement_.RowsAffected = count;
    }

  private:
    void CommitInterval(std::int32_t count) {
        database_->CommitTransaction(statement_.Flush, false);
        engine::storage::RecordDiskStep({.Kind = engine::storage::TDiskStepKind::Committed});
        target_.Cursor->SnapshotChangeCounters();
        statement_.RowsAffected = count;
    }

    TDataQuery& statement_;
    TSourceTable& target_;
    engine::storage::TDataDirectory* database_;
    bool own_ = false;
    bool finished_ = false;
    std::int32_t interval_ = 0;
};

// Progress of a walk: percent steps of the session, abort through the callback. A walk in two
// stages reports its first up to a given percent and the second from there.
class TWalkProgress {
  public:
    TWalkProgress(TDataQuery& statement, std::int32_t total, std::int16_t upTo = 100)
        : statement_(statement),
          total_(total),
          step_(std::max(statement.GetProgressPercentStep(), 1)),
          upTo_(upTo) {}

    // The next stage: total steps from where the last one ended up to upTo.
    void NextStage(std::int32_t total, std::int16_t upTo) {
        from_ = upTo_;
        upTo_ = upTo;
        total_ = total;
        k_ = 0;
    }

    // The k-th record reached; true when the caller aborts.
    bool Advance() {
        ++k_;
        const std::int16_t percent = Percent(k_);
        if (percent < reported_ + step_) return false;
        bool abort = false;
        statement_.DoAbortProgress(percent, abort);
        reported_ = percent;
        return abort;
    }
    void Done() {
        if (reported_ != 100) statement_.DoProgress(100);
    }
    // Whether the next Advance calls the caller.
    bool ReportsNext() const {
        return statement_.Owner()->HasProgressCallback() && Percent(k_ + 1) >= reported_ + step_;
    }

  private:
    std::int16_t Percent(std::int32_t k) const {
        const std::int64_t span = upTo_ - from_;
        return static_cast<std::int16_t>(
            from_ +
            (total_ > 0 ? std::min<std::int64_t>(std::int64_t{k} * span / total_, span) : span));
    }

    TDataQuery& statement_;
    std::int32_t total_;
    int step_;
    std::int16_t from_ = 0;
    std::int16_t upTo_;
    std::int32_t k_ = 0;
    std::int16_t reported_ = 0;
};

}  // namespace

// ---- Preparation ----

TDataQuery* TDataQuery::InsertSource() const {
    if (Kind != TStatementKind::Insert) return nullptr;
    for (const auto& query : SubQueries) {
        if (query->Role == TQueryRole::InsertSelect) return query.get();
    }
    return nullptr;
}

namespace {

// Opens the statement's tables: the target for writing, the others for reading.
void OpenChangeTables(TDataQuery& statement) {
    if (statement.GetDirectory() == nullptr) {
        statement.RaiseExecutionError("no database is open for the statement");
    }
    std::int32_t position = 1;
    for (const auto& table : statement.SourceTables) {
        table->Position = position++;
        table->Open(table.get() == statement.TargetTable());
    }
    if (!statement.LocaleGiven && statement.TargetTable() != nullptr) {
        statement.Locale = statement.TargetTable()->Cursor->GetLocaleId();
    }
    statement.AllocateRecordBuffers();
}

}  // namespace

void TDataQuery::PrepareInsert() {
    OpenChangeTables(*this);
    if (InsertSource() != nullptr) BindInsertSelectValues();
    BindTargetColumns(true);
    VerifyTargetValues();
    OpenFunctionTables();
}

void TDataQuery::PrepareUpdate() {
    OpenChangeTables(*this);
    ChainTables();
    AttachJoinConditions();
    ReverseRightJoins();
    if (WherePresent) {
        VerifyWhere();
        ExtractJoinConditions();
    }
    SortSourceTables();
    RenumberSourceTables();
    CleanJoins();
    if (Kind == TStatementKind::Update) {
        BindTargetColumns(false);
        VerifyTargetValues();
    }
    if (ScanExpression != nullptr) VerifyScanExpression();
    if (SeveralTables) {
        for (const auto& table : SourceTables) table->VerifyJoinConditions();
        for (const auto& table : SourceTables) table->SplitJoinConditions();
        if (WherePresent) ExtractJoinConditions();
    }
    OpenFunctionTables();
}

void TDataQuery::PrepareDelete() {
    PrepareUpdate();
}

void TDataQuery::BindTargetColumns(bool starAllowed) {
    TSourceTable& target = *targetTable_;
    std::vector<std::unique_ptr<TUpdateField>> bound;
    const auto bind = [&](std::unique_ptr<TUpdateField> column, int number) {
        const TFieldDescriptor* field = target.Cursor->GetTableFieldDef(number);
        column->FieldNumber = number;
        column->ColumnName = field->Name.view();
        column->TableQualifier = target.CorrelationName;
        column->DataType = field->DataType;
        column->SubType = field->SubType;
        column->PhysicalSize =
            field->DataType == TFieldDataType::String ? field->Size + 1 : field->PhysicalSize;
        column->Decimals = field->Decimals;
        if (column->ColumnNode != nullptr) {
            column->ColumnNode->Source = &target;
            column->ColumnNode->FieldNumber =
                static_cast<std::uint16_t>(static_cast<std::int16_t>(number));
            column->ColumnNode->TableName = target.CorrelationName;
            column->ColumnNode->DataType = column->DataType;
            column->ColumnNode->SubType = column->SubType;
            column->ColumnNode->Size = column->PhysicalSize;
            column->ColumnNode->Scale = column->Decimals;
        }
        bound.push_back(std::move(column));
    };
    for (auto& column : UpdateColumns) {
        const TExpToken* node = column->ColumnNode.get();
        if (column->ColumnName == "*") {
            if (!starAllowed) RaiseNoSuchColumn(*this, *node);
            const auto found = FindSourceColumn(column->TableQualifier.view(), "*", false);
            if (found.Table != &target) {
                RaiseChangeError(*this, node,
                                 "Only columns from the table being updated can be assigned a "
                                 "value");
            }
            const engine::cursor::TTableCursor& cursor = *target.Cursor;
            for (int position = 1; position <= cursor.GetFieldCount(); ++position) {
                const engine::cursor::TCursorField* field = cursor.Field(position);
                if (field == nullptr || field->Hidden || !field->Descriptor.IsStored()) continue;
                auto expanded = std::make_unique<TUpdateField>();
                expanded->Owner = this;
                expanded->ItemText = field->Descriptor.Name.view();
                expanded->ColumnNode.reset(new TExpToken);
                expanded->ColumnNode->Kind = TExpTokenKind::Column;
                expanded->ColumnNode->Name = field->Descriptor.Name.view();
                expanded->ColumnNode->Text = field->Descriptor.Name.view();
                expanded->ColumnNode->Line = node->Line;
                expanded->ColumnNode->Column = node->Column;
                expanded->ColumnNode->OwnerQuery = this;
                bind(std::move(expanded), field->Descriptor.Number);
            }
            continue;
        }
        const auto found =
            FindSourceColumn(column->TableQualifier.view(), column->ColumnName.view(), false);
        if (found.Table == nullptr) RaiseNoSuchColumn(*this, *node);
        if (found.Table != &target) {
            RaiseChangeError(*this, node,
                             "Only columns from the table being updated can be assigned a value");
        }
        bind(std::move(column), found.FieldNumber);
    }
    UpdateColumns = std::move(bound);
    if (UpdateColumns.size() != UpdateValues.size()) {
        RaiseChangeError(*this,
                         UpdateColumns.empty() ? nullptr : UpdateColumns.back()->ColumnNode.get(),
                         "The number of columns must match match the number of values");
    }
    BlobColumns = std::any_of(UpdateColumns.begin(), UpdateColumns.end(), [](const auto& column) {
        return column->DataType == TFieldDataType::Blob;
    });
}

void TDataQuery::BindInsertSelectValues() {
    TDataQuery& source = *InsertSource();
    UpdateValues.clear();
    const std::int32_t visible = source.VisibleColumnCount();
    for (std::int32_t i = 0; i < visible; ++i) {
        const TResultField& column = *source.ResultColumns[static_cast<std::size_t>(i)];
        auto value = std::make_unique<TUpdateValue>();
        value->Owner = this;
        value->ValueText = column.ItemText;
        // A reference to the result column, read from the source's result row by row.
        value->Value.reset(new TExpToken);
        TExpToken& node = *value->Value;
        node.Kind = TExpTokenKind::Column;
        node.Name = column.ResultName;
        node.FieldNumber = static_cast<std::uint16_t>(i + 1);
        node.DataType = column.ResultType;
        node.SubType = column.ResultSubType;
        node.Size = column.ResultSize;
        node.Scale = column.ResultScale;
        node.OwnerQuery = this;
        if (const TExpToken* at = tree::FirstPositioned(column.Expression.get()); at != nullptr) {
            node.Text = column.ItemText.view();
            node.Line = at->Line;
            node.Column = at->Column;
        }
        UpdateValues.push_back(std::move(value));
    }
}

void TDataQuery::VerifyTargetValues() {
    auto& checker = Checker();
    const platform::ShortString context = checker.ContextText;
    engine::expr::TExpOwner* callback = checker.ColumnContext();
    TValueBinder binder(*this, Kind == TStatementKind::Update);
    if (!ContextText.empty()) checker.ContextText = ContextText;
    checker.SetColumnCallback(&binder);
    const bool insertSelect = InsertSource() != nullptr;
    try {
        for (std::size_t i = 0; i < UpdateValues.size(); ++i) {
            TExpToken* value = UpdateValues[i]->Value.get();
            if (!insertSelect) checker.VerifyExpression(value, false, true);
            TExpToken column;
            TypeAsColumn(*UpdateColumns[i], column);
            checker.CoerceDateTimeLiteral(column, *value);
            if (column.DataType != TFieldDataType::None) {
                checker.CheckComparableOperands(column, *value, true);
            }
        }
    } catch (...) {
        checker.ContextText = context;
        checker.SetColumnCallback(callback);
        throw;
    }
    checker.ContextText = context;
    checker.SetColumnCallback(callback);
}

std::int32_t TDataQuery::CommitIntervalInUse() const {
    if (CommitIntervalGiven) return std::max(CommitInterval, 0);
    if (targetTable_ == nullptr || !targetTable_->IsOpen() || GetDirectory() == nullptr) return 0;
    const std::uint32_t length = targetTable_->Cursor->GetStoredRecordSize();
    const engine::storage::TDataEngine& engine = GetDirectory()->Engine();
    // A record longer than twice the buffer size gives 0: no intermediate commits.
    if (length == 0) return 0;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(
        2 * engine.MaxTableDataBufferSize / length, engine.MaxTableDataBufferCount));
}

// ---- Storing values ----

namespace {

// Stores an evaluated value into a target column of the record being written (update: the
// record was read for editing, so a BLOB is truncated first).
void StoreValue(TDataQuery& statement, engine::cursor::TTableCursor& cursor, std::uint8_t* record,
                const TUpdateField& column, const TExpToken& value, bool update,
                TExpToken& scratch) {
    const int number = column.FieldNumber;
    if (number <= 0) return;  // RecordID and RecordHash are the engine's
    const TFieldDescriptor& field = cursor.GetFieldDef(number);
    if (field.DataType == TFieldDataType::Blob) {
        std::uint32_t size = 0;
        const bool hadValue = !cursor.GetFieldValue(number, record, nullptr);
        if (value.IsNull && !hadValue) {
            cursor.SetFieldValue(number, record, nullptr);
            return;
        }
        cursor.OpenBlob(number, record, size, true, false,
                        engine::storage::TBlobOpenMode::ReadWrite);
        if (update && size > 0) cursor.TruncateBlob(number, record, false, 0);
        if (value.IsNull) {
            std::uint8_t handle[8] = {};
            cursor.GetFieldValue(number, record, handle);
            engine::cursor::TSetFieldOptions options;
            options.NullHint = true;
            cursor.SetFieldValue(number, record, handle, options);
            return;
        }
        const bool text =
            value.DataType == TFieldDataType::String ||
            (value.DataType == TFieldDataType::Blob && value.SubType == TFieldSubType::Memo);
        auto length = static_cast<std::uint32_t>(std::max(value.Size, 0));
        if (text) {
            length = static_cast<std::uint32_t>(
                ::strnlen(reinterpret_cast<const char*>(value.Value()), length));
        }
        if (length > 0) cursor.PutBlob(number, record, false, length, value.Value(), 0);
        return;
    }
    if (value.IsNull) {
        cursor.SetFieldValue(number, record, nullptr);
        return;
    }
    const TExpToken* source = &value;
    if (value.DataType != field.DataType) {
        // A number the column cannot hold is refused, never stored as the type's limit.
        ConvertForAssignment(field, value, scratch);
        if (scratch.IsNull) {
            const std::string name = column.ColumnName.str();
            statement.RaiseExecutionError(
                "Internal error: type mismatch between column " + name + " and constant value " +
                name + (update ? " in UPDATE statement" : " in INSERT statement"));
        }
        source = &scratch;
    }
    cursor.SetFieldValue(number, record, source->Value());
}

engine::cursor::TAppendOptions ChangeAppend() {
    engine::cursor::TAppendOptions options;
    options.ComputeHash = true;
    return options;
}

// Whether the UPDATE's rows may leave their RecordHash for later (TModifyOptions::HashLater):
// nothing the statement runs between its modifies can read a record changed before (values
// and conditions of the row's own columns and constants, no RecordHash read, no custom
// function, no sub-query or function table reading the target or calling out), one target
// table.
bool ReadsRecordHashOrCalls(TExpToken* tree) {
    bool found = false;
    tree::ForEachNode(tree, [&found](const TExpToken& node) {
        if (node.Kind == TExpTokenKind::Function &&
            node.Code == engine::expr::TExpOperatorCode::CustomFunction) {
            found = true;
        }
        if (node.Kind == TExpTokenKind::Column &&
            (static_cast<std::int16_t>(node.FieldNumber) ==
                 engine::storage::kRecordHashFieldNumber ||
             engine::storage::SameShortText(node.Name.view(),
                                            engine::storage::kRecordHashFieldName))) {
            found = true;
        }
    });
    return found;
}

// A sub-query (or one of its own) that reads the table, reads a function table or calls a
// custom function.
bool SubQueryReachesTable(const TDataQuery& query, std::string_view table) {
    if (!query.FunctionTables.empty()) return true;
    for (const auto& source : query.SourceTables) {
        if (engine::storage::SameShortText(source->TableName.view(), table)) return true;
        if (ReadsRecordHashOrCalls(source->ScanCondition.get())) return true;
    }
    for (TExpToken* tree : {query.Where.get(), query.Having.get(), query.ScanExpression.get(),
                            query.RowCondition.get()}) {
        if (ReadsRecordHashOrCalls(tree)) return true;
    }
    for (const auto& column : query.ResultColumns) {
        if (ReadsRecordHashOrCalls(column->Expression.get())) return true;
    }
    return std::any_of(query.SubQueries.begin(), query.SubQueries.end(),
                       [table](const auto& sub) { return SubQueryReachesTable(*sub, table); });
}

bool PlainValue(TExpToken* tree, const TSourceTable& target) {
    bool plain = true;
    tree::ForEachNode(tree, [&](const TExpToken& node) {
        switch (node.Kind) {
            case TExpTokenKind::Constant:
            case TExpTokenKind::Unary:
            case TExpTokenKind::Binary:
                return;
            case TExpTokenKind::Column:
                if (node.Source == &target && static_cast<std::int16_t>(node.FieldNumber) > 0) {
                    return;
                }
                break;
            default:
                break;
        }
        plain = false;
    });
    return plain;
}

bool UpdateHashesMayWait(TDataQuery& statement, TSourceTable& target) {
    if (statement.SeveralTables || !statement.FunctionTables.empty()) return false;
    for (const auto& sub : statement.SubQueries) {
        if (SubQueryReachesTable(*sub, target.TableName.view())) return false;
    }
    for (TExpToken* tree : {statement.Where.get(), statement.ScanExpression.get(),
                            statement.RowCondition.get(), target.ScanCondition.get()}) {
        if (ReadsRecordHashOrCalls(tree)) return false;
    }
    return std::all_of(
        statement.UpdateValues.begin(), statement.UpdateValues.end(),
        [&target](const auto& value) { return PlainValue(value->Value.get(), target); });
}

// Whether the UPDATE's changes may move a record within an index of its target: a column it
// assigns is a key field of one, or one is keyed on RecordHash (which every change renews).
bool UpdateMovesKeys(const TDataQuery& statement, const engine::cursor::TTableCursor& cursor) {
    const auto changed = [&statement](std::int16_t field) {
        if (field == engine::storage::kRecordHashFieldNumber) return true;
        return std::any_of(statement.UpdateColumns.begin(), statement.UpdateColumns.end(),
                           [field](const auto& column) { return column->FieldNumber == field; });
    };
    for (int number = 0; number <= cursor.GetIndexCount(); ++number) {
        const engine::storage::TIndexDescriptor& index = cursor.GetIndexDef(number);
        for (int i = 0; i < index.FieldCount; ++i) {
            if (changed(index.FieldNumbers[static_cast<std::size_t>(i)])) return true;
        }
    }
    return false;
}

// The RecordHashes an UPDATE left for later, taken before anything else may read the records:
// at the latest when the walk ends, also when it fails (before the rollback).
class TPendingHashes {
  public:
    TPendingHashes(engine::cursor::TTableCursor& cursor, bool used)
        : cursor_(cursor), used_(used) {}
    ~TPendingHashes() {
        if (!used_) return;
        try {
            cursor_.FinishRecordHashes();
        } catch (const std::exception&) {
            // The error that stopped the statement is the one reported; its rollback follows.
        }
    }
    TPendingHashes(const TPendingHashes&) = delete;
    TPendingHashes& operator=(const TPendingHashes&) = delete;
    bool Used() const noexcept { return used_; }
    // Before a commit, a call of the caller, or when the lanes are full.
    void FinishIf(bool due) {
        if (used_ && (due || cursor_.PendingRecordHashes() >= engine::storage::kMD5Lanes)) {
            cursor_.FinishRecordHashes();
        }
    }

  private:
    engine::cursor::TTableCursor& cursor_;
    bool used_;
};

// Frees the BLOBs a failed write left open.
void ReleaseBlobs(engine::cursor::TTableCursor& cursor) noexcept {
    try {
        cursor.FreeAllBlobs(true);
    } catch (const std::exception&) {
        // The error of the write is the one reported.
    }
}

// The percent of the progress an UPDATE that gathers its records first reports while it walks
// them; their changes report the rest.
constexpr std::int16_t kGatheringPercent = 50;

// The records an UPDATE's walk gathered (their physical record numbers), changed one by one in
// the walk's order: each is found by its number (in record order, the WHERE's filters put
// aside: the walk decided on the records), read into the target's record buffer and handed to
// change. A record gone meanwhile (another user's delete) is passed over. False when the
// caller aborts.
template <class TChange>
bool ChangeGatheredRecords(TSourceTable& target, const std::vector<std::int32_t>& records,
                           TWalkProgress& progress, TPendingHashes& hashes, const TChange& change) {
    engine::cursor::TTableCursor& cursor = *target.Cursor;
    cursor.DeactivateFilter(nullptr);
    const bool recordOrder = target.ApplyRecordOrder();
    VELANTRISK_ASSERT(recordOrder, "an UPDATE's target held by a key range");
    progress.NextStage(static_cast<std::int32_t>(records.size()), 100);
    for (const std::int32_t physical : records) {
        hashes.FinishIf(progress.ReportsNext());
        if (progress.Advance()) return false;
        std::array<std::uint8_t, sizeof physical> bookmark{};
        std::memcpy(bookmark.data(), &physical, sizeof physical);
        if (!cursor.SetToBookmark(bookmark.data()) ||
            cursor.GetCurRecord(target.RecordBuffer.data()) != 0) {
            continue;
        }
        target.BeforeFirst = false;
        target.AfterLast = false;
        change(physical);
    }
    target.StandAtEnd();
    return true;
}

}  // namespace

// ---- Execution ----

void TDataQuery::ExecuteInsertValues() {
    RowsAffected = 0;
    TSourceTable& target = *targetTable_;
    engine::cursor::TTableCursor& cursor = *target.Cursor;
    if (!owner_->Parameters().empty()) VerifyTargetValues();
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecord(record.data());
    TExpToken scratch;
    // FLUSH outside a transaction (inside one the commit flushes): the append's write-back is
    // a flushing one, its journal on the disk before the table is overwritten and the record
    // there before the statement returns, also the units its BLOB values wrote back early.
    engine::storage::TDataTable* const table = cursor.Table();
    const bool flushed = Flush && !target.Database->TransactionActive() && table != nullptr;
    struct TFlushedScope {
        engine::storage::TDataTable* Table;
        ~TFlushedScope() {
            if (Table != nullptr) Table->EndFlushedWrites();
        }
    } scope{flushed ? table : nullptr};
    if (flushed) table->BeginFlushedWrites();
    try {
        for (std::size_t i = 0; i < UpdateColumns.size(); ++i) {
            TExpToken& value = *UpdateValues[i]->Value;
            engine::expr::EvaluateExpression(&value, nullptr, this, Locale);
            StoreValue(*this, cursor, record.data(), *UpdateColumns[i], value, false, scratch);
        }
        cursor.AppendRecord(record.data(), ChangeAppend());
    } catch (...) {
        ReleaseBlobs(cursor);
        throw;
    }
    ReleaseBlobs(cursor);
    RowsAffected = 1;
    Executed = true;
}

void TDataQuery::ExecuteInsertSelect() {
    RowsAffected = 0;
    TSourceTable& target = *targetTable_;
    engine::cursor::TTableCursor& cursor = *target.Cursor;
    TDataQuery& source = *InsertSource();
    RefreshSourceTables();
    RefreshFunctionTables();
    if (source.ResultCursor == nullptr) RaiseExecutionError("the rows to insert were not read");
    engine::cursor::TTableCursor& rows = *source.ResultCursor;
    std::vector<std::uint8_t> row(rows.GetRecordSize());
    // The SELECT's rows: kept in memory in the order of its result's primary index (the order
    // they would be read from the result table in), or in the result table. Either way they
    // were all read before the first goes in, so a source that reads the target sees none of
    // the new rows. The rows in memory go when the insert ends.
    struct THeldRows {
        TDataQuery& Source;
        ~THeldRows() {
            Source.PartRows = {};
            Source.PartRowsHeld = false;
        }
    } heldRows{source};
    const bool inMemory = source.PartRowsHeld;
    std::size_t heldAt = 0;
    const auto nextRow = [&]() -> std::uint8_t* {
        if (!inMemory) return rows.GetNextRecord(row.data()) == 0 ? row.data() : nullptr;
        if (heldAt + row.size() > source.PartRows.size()) return nullptr;
        std::uint8_t* at = source.PartRows.data() + heldAt;
        heldAt += row.size();
        return at;
    };
    const std::int32_t total = inMemory
                                   ? static_cast<std::int32_t>(source.PartRows.size() / row.size())
                                   : rows.GetRecordCount();
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    // Rows are built a group at a time and their hashes computed side by side; each is then
    // appended as before, in order. A BLOB value is written through the cursor for the record
    // at hand, so with BLOB columns each row is appended as soon as it is built.
    const std::size_t size = record.size();
    const std::size_t group = cursor.GetBlobFieldCount() == 0 ? engine::storage::kMD5Lanes : 1;
    std::vector<std::uint8_t> built(group > 1 ? group * size : 0);
    std::vector<std::uint8_t*> builtRows(group, record.data());
    std::vector<engine::storage::TMD5Digest> hashes(group);
    if (group > 1) {
        for (std::size_t k = 0; k < group; ++k) builtRows[k] = built.data() + k * size;
    }
    std::size_t held = 0;
    TExpToken value;
    TExpToken scratch;
    TChangeTransaction transaction(*this, target);
    TWalkProgress progress(*this, total);
    std::int32_t count = 0;
    bool aborted = false;
    const auto appendHeld = [&] {
        if (held > 1) {
            cursor.ComputeRecordHashes(builtRows.data(), held, hashes.data());
        }
        const std::size_t taken = held;
        held = 0;
        for (std::size_t k = 0; k < taken; ++k) {
            engine::cursor::TAppendOptions options = ChangeAppend();
            if (taken > 1) {
                options.HashedRecord = builtRows[k];
                options.Hash = &hashes[k];
            }
            // The appended buffer is a copy: a trigger may change it, the hashed bytes stay.
            if (builtRows[k] != record.data()) std::memcpy(record.data(), builtRows[k], size);
            cursor.AppendRecord(record.data(), options);
            ReleaseBlobs(cursor);
            ++count;
            transaction.Step(count);
        }
    };
    if (!inMemory) rows.SetToBegin();
    try {
        while (std::uint8_t* from = nextRow()) {
            if (progress.Advance()) {
                aborted = true;
                break;
            }
            if (!inMemory && from[0] == engine::storage::kRecordDeleted) continue;
            std::uint8_t* next = builtRows[held];
            try {
                cursor.InitRecord(next);
                for (std::size_t i = 0; i < UpdateColumns.size(); ++i) {
                    ReadCursorValue(rows, static_cast<int>(i) + 1, from, value);
                    StoreValue(*this, cursor, next, *UpdateColumns[i], value, false, scratch);
                }
            } catch (...) {
                // The rows built before this one go in first, as they would have one by one.
                appendHeld();
                throw;
            }
            if (++held == group) appendHeld();
        }
        appendHeld();
    } catch (...) {
        ReleaseBlobs(cursor);
        throw;
    }
    transaction.Finish(aborted, count);
    if (!aborted) progress.Done();
    Executed = true;
}

void TDataQuery::ExecuteUpdate() {
    RowsAffected = 0;
    ResetForExecution();
    TSourceTable& target = *targetTable_;
    engine::cursor::TTableCursor& cursor = *target.Cursor;
    if (!owner_->Parameters().empty()) VerifyTargetValues();
    PrepareRowGeneration();
    TSourceTable* driver = GetFirstSourceTable();
    // A walk along an index whose keys the changes move would meet a moved record again, or
    // pass over records when its place in the index is gone. One table's walk gathers the
    // records first, in its order, and then changes them; a target that leads a join goes in
    // record order, where every record keeps its place. (No key range holds an UPDATE's
    // target.)
    const bool movesKeys = driver == &target && UpdateMovesKeys(*this, cursor);
    const bool gathered = movesKeys && !SeveralTables;
    if (movesKeys && SeveralTables) target.ApplyRecordOrder();
    std::vector<std::uint8_t> edit(cursor.GetRecordSize());
    TExpToken scratch;
    TChangeTransaction transaction(*this, target);
    // Inside the statement's own transaction the new records' hashes are taken a group at a
    // time (side by side), each group before the next commit or call of the caller.
    TPendingHashes hashes(cursor, transaction.Own() && UpdateHashesMayWait(*this, target) &&
                                      cursor.RecordHashesMayWait());
    // Gathered records: the walk reports the first half of the progress, the changes the
    // second.
    TWalkProgress progress(*this, driver != nullptr ? driver->Cursor->GetRecordCount() : 0,
                           gathered ? kGatheringPercent : 100);
    std::int32_t count = 0;
    bool aborted = false;
    // Changes the target's current record (physical) and counts it.
    const auto change = [&](std::int32_t physical) {
        std::copy(target.RecordBuffer.begin(), target.RecordBuffer.end(), edit.begin());
        cursor.CheckErrorCode(cursor.GetCurRecord(edit.data(), true), {});
        try {
            for (std::size_t i = 0; i < UpdateColumns.size(); ++i) {
                TExpToken& value = *UpdateValues[i]->Value;
                engine::expr::EvaluateExpression(&value, nullptr, this, Locale);
                StoreValue(*this, cursor, edit.data(), *UpdateColumns[i], value, true, scratch);
            }
            engine::cursor::TModifyOptions options;
            options.UnlockAfterPost = true;
            options.HashLater = hashes.Used();
            cursor.ModifyRecord(edit.data(), options);
        } catch (...) {
            try {
                cursor.CancelRecord();
            } catch (const std::exception&) {
                // The error of the edit is the one reported.
            }
            ReleaseBlobs(cursor);
            throw;
        }
        ReleaseBlobs(cursor);
        // The record is read again. When it left the cursor's view (its filter no longer
        // holds), the cursor stands on the record that followed it, which the walk must still
        // visit: it steps back by one.
        if (!gathered && cursor.GetCurRecord(edit.data()) == 0) {
            if (cursor.GetPhysicalRecNo() == physical) {
                std::copy(edit.begin(), edit.end(), target.RecordBuffer.begin());
            } else if (cursor.GetPriorRecord(edit.data()) != 0) {
                cursor.SetToBegin();
            }
        }
        ++count;
        hashes.FinishIf(transaction.CommitDue(count));
        transaction.Step(count);
    };
    std::vector<std::int32_t> records;
    std::int32_t lastPhysical = -1;
    std::int32_t lastUpdated = -1;
    // With several tables one target record may qualify with several joined rows, also after
    // its change (a moved key met again through the join): it changes, and counts, once.
    std::set<std::int32_t> updated;
    for (bool found = DriverFirst(); found; found = DriverNext()) {
        const std::int32_t physical = target.Cursor->GetPhysicalRecNo();
        if (physical != lastPhysical) {
            lastPhysical = physical;
            hashes.FinishIf(progress.ReportsNext());
            if (progress.Advance()) {
                aborted = true;
                break;
            }
        }
        if (!TestScanExpression() || !TestRowCondition()) continue;
        if (!SeveralTables && physical == lastUpdated) continue;
        if (SeveralTables && !updated.insert(physical).second) continue;
        lastUpdated = physical;
        if (gathered) {
            records.push_back(physical);
        } else {
            change(physical);
        }
    }
    if (gathered && !aborted) {
        aborted = !ChangeGatheredRecords(target, records, progress, hashes, change);
    }
    hashes.FinishIf(true);
    transaction.Finish(aborted, count);
    if (!aborted) progress.Done();
    Executed = true;
}

void TDataQuery::ExecuteDelete() {
    RowsAffected = 0;
    ResetForExecution();
    TSourceTable& target = *targetTable_;
    engine::cursor::TTableCursor& cursor = *target.Cursor;
    PrepareRowGeneration();
    TSourceTable* driver = GetFirstSourceTable();
    TChangeTransaction transaction(*this, target);
    TWalkProgress progress(*this, driver != nullptr ? driver->Cursor->GetRecordCount() : 0);
    std::int32_t count = 0;
    std::int32_t lastPhysical = -1;
    // With several tables one target record may qualify with several joined rows.
    std::set<std::int32_t> deleted;
    bool aborted = false;
    bool found = DriverFirst();
    while (found) {
        const std::int32_t physical = target.Cursor->GetPhysicalRecNo();
        if (physical != lastPhysical) {
            lastPhysical = physical;
            if (progress.Advance()) {
                aborted = true;
                break;
            }
        }
        if (!TestScanExpression() || !TestRowCondition() ||
            (SeveralTables && deleted.count(physical) != 0)) {
            found = DriverNext();
            continue;
        }
        cursor.DeleteRecord(target.RecordBuffer.data(), false);
        ++count;
        transaction.Step(count);
        if (SeveralTables) {
            deleted.insert(physical);
            found = driver == &target ? DriverCurrentAfterDelete() : DriverNext();
        } else {
            found = DriverCurrentAfterDelete();
        }
    }
    transaction.Finish(aborted, count);
    if (!aborted) progress.Done();
    Executed = true;
}

void TDataQuery::ExecuteTransactionStatement() {
    engine::storage::TDataDirectory* database = GetDirectory();
    if (database == nullptr) RaiseExecutionError("no database is open for the statement");
    const std::string name = owner_->GetDatabaseName();
    RowsAffected = 0;
    if (Kind == TStatementKind::StartTransaction) {
        if (database->TransactionActive()) {
            RaiseExecutionError("Transaction already in progress for " + name + " database");
        }
        database->StartTransaction(TransactionTables != nullptr ? *TransactionTables
                                                                : std::vector<std::string>{});
    } else {
        if (!database->TransactionActive()) {
            RaiseExecutionError("No transaction in progress for " + name + " database");
        }
        if (Kind == TStatementKind::Rollback) {
            database->RollbackTransaction();
        } else {
            database->CommitTransaction(Flush, true);
        }
    }
    Executed = true;
}

}  // namespace engine::sql
