// The statement's dispatch: the handle and its queries made, parsed, prepared and executed, each
// query by the runner of its kind (StatementRunner.h). It stands above every step of a statement;
// the services those steps use (plan lines, progress, the handle's callbacks) are in
// DataQuery.cpp and QueryStatement.cpp below it.
//
// TDataQuery's and TQueryStatement's destructors are their classes' first virtual members
// defined out of line, so their virtual tables are written here, with the calls to every
// override of the steps.

#include <chrono>
#include <cstdio>

#include "engine/cursor/TableCursor.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"

namespace engine::sql {

namespace {

constexpr std::string_view kStatementContext = "SQL statement";

}  // namespace

TDataQuery::~TDataQuery() {
    // The result first: a canned result's cursor and database go before the tables it came from.
    FreeResult();
    // Every join's filter lives on another table's cursor: all of them go before any table.
    for (const auto& table : SourceTables) table->FreeJoins();
}

void TDataQuery::FreeResult() {
    if (ResultCursor != nullptr && !Live && !PoolResultTable()) delete ResultCursor;
    ResultCursor = nullptr;
    ResultTableFresh = false;
    ResultRowsForeign = false;
    ResultLayout.reset();
    if (ResultDatabase != nullptr) {
        if (auto* session = ResultDatabase->Session(); session != nullptr) {
            session->CloseDataDirectory(ResultDatabase, false);
        }
        ResultDatabase = nullptr;
    }
}

void TDataQuery::Prepare() {
    for (const auto& query : SubQueries) query->Prepare();
    for (const auto& part : SetParts) part->Prepare();
    runner_ = owner_->MakeRunner(Kind);
    runner_->Prepare(*this);
}

engine::cursor::TTableCursor* TDataQuery::Execute() {
    if (runner_ == nullptr) RaiseExecutionError("the statement has not been prepared");
    const auto start = std::chrono::steady_clock::now();
    const bool plan = PlanRequested();
    const bool main = Parent == nullptr;
    if (plan) {
        const char rule = main ? '=' : '-';
        WritePlanLine(std::string(80, rule));
        if (main) {
            WritePlanLine("SQL statement (Executed with 4.24 Build 1)");
        } else if (SetOperation != TSetOperation::None) {
            WritePlanLine(std::string(SetOperationText(SetOperation)) + " query");
        } else {
            WritePlanLine("Sub-query");
        }
        WritePlanLine(std::string(80, rule));
        WritePlanLine({});
        std::string text = StatementText;
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                                 text.back() == '\n')) {
            text.pop_back();
        }
        WritePlanLine(text);
        WritePlanLine({});
    }
    for (const auto& query : SubQueries) query->Execute();
    for (const auto& part : SetParts) part->Execute();
    engine::cursor::TTableCursor* result = runner_->Execute(*this);
    ExecutionTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (plan) {
        if (!main) {
            WritePlanLine(std::string(80, '-'));
            WritePlanLine({});
        } else {
            WritePlanLine(std::string(80, '='));
            char seconds[64];
            std::snprintf(seconds, sizeof seconds, "%g", ExecutionTime);
            WritePlanLine(">>>>> " + std::to_string(RowsAffected) + " rows affected in " + seconds +
                          " seconds");
            WritePlanLine(std::string(80, '='));
        }
    }
    return result;
}

engine::expr::TExpOwner* TDataQuery::CreateSubQuery(TExpOwner* /*parserOwner*/) {
    auto query = std::make_unique<TDataQuery>(owner_);
    query->Role = TQueryRole::SubQuery;
    query->LiveRequest = true;
    return AddSubQuery(std::move(query));
}

TQueryStatement::TQueryStatement(engine::storage::TDataDirectory* directory)
    : directory_(directory) {
    if (directory_ != nullptr) {
        databaseName_ = directory_->GetName();
        directory_->AddQueryStatement(this);
    }
}

TQueryStatement::~TQueryStatement() {
    if (directory_ != nullptr) directory_->RemoveQueryStatement(this);
    statement_.reset();
}

TDataQuery& TQueryStatement::Statement() const {
    if (statement_ == nullptr) {
        statement_ = std::make_unique<TDataQuery>(const_cast<TQueryStatement*>(this));
    }
    return *statement_;
}

void TQueryStatement::Prepare(std::string_view text, std::int32_t firstLine,
                              std::int32_t firstColumn) {
    // Every Prepare parses into a fresh statement: nothing of a failed one is taken over.
    parameters_.clear();
    statement_ = std::make_unique<TDataQuery>(this);
    lexer_.ErrorCode = engine::storage::KESTRA_SQLPARSE;
    lexer_.DatabaseName = databaseName_;
    lexer_.TableName.clear();
    lexer_.ContextText = kStatementContext;
    lexer_.OwningQuery = statement_.get();
    lexer_.LoadText(text, firstLine, firstColumn);
    lexer_.NextToken();
    checker_.ErrorCode = engine::storage::KESTRA_SQLPARSE;
    checker_.DatabaseName = databaseName_;
    checker_.TableName.clear();
    checker_.ContextText = kStatementContext;
    parameters_.clear();
    secrets_.clear();
    prepared_ = false;
    statement_->ParseStatement(nullptr);
    kind_ = statement_->Kind;
    if (kind_ == TStatementKind::Select) {
        statement_->LiveRequest = RequestLive;
        statement_->MaxRowCount = maxRowCount_;
    } else {
        statement_->LiveRequest = true;
        statement_->MaxRowCount = -1;
    }
    statement_->Prepare();
    paramCount_ = static_cast<std::int32_t>(parameters_.size());
    prepared_ = true;
}

TExecuteResult TQueryStatement::Execute(const TStatementParams& params, bool planRequested) {
    if (!prepared_) RaiseExecutionError("the statement has not been prepared");
    planRequested_ = planRequested;
    if (!params.Descriptors.empty()) AssignParams(params);
    TExecuteResult result;
    result.ResultCursor = statement_->Execute();
    executionTime_ = statement_->ExecutionTime;
    rowsAffected_ = statement_->RowsAffected;
    if (planRequested_) {
        for (const std::string& line : planLines_) {
            result.PlanText += line;
            result.PlanText += "\r\n";
        }
    }
    return result;
}

void TQueryStatement::SaveResult(std::string_view database, std::string_view tableName) {
    if (!prepared_) RaiseExecutionError("the statement has not been prepared");
    statement_->SaveResult(database, tableName);
}

}  // namespace engine::sql
