#include "engine/sql/DataQuery.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "engine/cursor/TableCursor.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"

namespace engine::sql {

namespace {

constexpr std::array<std::string_view, 23> kKindNames = {
    "UNKNOWN",
    "SELECT",
    "INSERT",
    "UPDATE",
    "DELETE",
    "CREATE TABLE",
    "ALTER TABLE",
    "EMPTY TABLE",
    "OPTIMIZE TABLE",
    "EXPORT TABLE",
    "IMPORT TABLE",
    "VERIFY TABLE",
    "REPAIR TABLE",
    "UPGRADE TABLE",
    "DROP TABLE",
    "RENAME TABLE",
    "CREATE INDEX",
    "DROP INDEX",
    "START TRANSACTION",
    "ROLLBACK",
    "COMMIT",
    "BACKUP",
    "RESTORE",
};

}  // namespace

std::string_view StatementKindName(std::uint8_t kind) noexcept {
    return kind < kKindNames.size() ? kKindNames[kind] : kKindNames[0];
}

TTableRight RightOfStatementKind(TStatementKind kind) noexcept {
    using K = TStatementKind;
    switch (kind) {
        case K::Select:
        case K::ExportTable:
            return TTableRight::Read;
        case K::Insert:
        case K::ImportTable:
            return TTableRight::Insert;
        case K::Update:
            return TTableRight::Update;
        case K::Delete:
        case K::EmptyTable:
            return TTableRight::Delete;
        case K::CreateTable:
        case K::CreateIndex:
            return TTableRight::Create;
        case K::AlterTable:
            return TTableRight::Alter;
        case K::DropTable:
        case K::DropIndex:
            return TTableRight::Drop;
        case K::RenameTable:
            return TTableRight::Rename;
        case K::OptimizeTable:
        case K::VerifyTable:
        case K::RepairTable:
        case K::UpgradeTable:
            return TTableRight::Maintain;
        case K::Backup:
            return TTableRight::Backup;
        case K::Restore:
            return TTableRight::Restore;
        default:
            return TTableRight::None;
    }
}

void TResultField::SetColumnName(std::string_view name) {
    ColumnName = name;
    if (Alias.empty() && name != "*") Alias = name;
}

TDataQuery::TDataQuery(TQueryStatement* owner) : owner_(owner) {}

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

engine::storage::TDataDirectory* TDataQuery::GetDirectory() const {
    return owner_->Directory();
}

engine::storage::TDataSession* TDataQuery::GetSession() const {
    return owner_->Directory() != nullptr ? owner_->Directory()->Session() : nullptr;
}

TDataQuery* TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) {
    SubQueries.push_back(std::move(query));
    return SubQueries.back().get();
}

TDataQuery* TDataQuery::AddSetPart(std::unique_ptr<TDataQuery> query) {
    SetParts.push_back(std::move(query));
    return SetParts.back().get();
}

int TDataQuery::GetProgressPercentStep() const {
    const auto* session = GetSession();
    return session != nullptr ? session->GetProgressPercentStep() : 100;
}

bool TDataQuery::PlanRequested() const {
    return owner_->PlanRequested();
}
void TDataQuery::WritePlanLine(std::string_view line) {
    owner_->WritePlanLine(line);
}
void TDataQuery::RaiseExecutionError(std::string_view message) const {
    owner_->RaiseExecutionError(message);
}
void TDataQuery::DoAbortProgress(std::int16_t percent, bool& abort) {
    owner_->DoAbortProgress(percent, abort);
}
void TDataQuery::DoProgress(std::int16_t percent) {
    owner_->DoProgress(percent);
}
void TDataQuery::DoSteppedProgress(std::string_view step, std::int16_t percent) {
    owner_->DoSteppedProgress(step, percent);
}
void TDataQuery::DoDataLost(std::uint8_t cause, std::string_view context, bool& goOn,
                            bool& stopAsking) {
    owner_->DoDataLost(cause, context, goOn, stopAsking);
}
void TDataQuery::DoLog(std::string_view message) {
    owner_->DoLog(message);
}

engine::expr::TExpErrorContext TDataQuery::ErrorContext() const {
    return owner_->ErrorContext();
}

void TDataQuery::AddParameter(engine::expr::TExpToken& marker) {
    owner_->AddParameter(marker);
}

engine::expr::TExpOwner* TDataQuery::CreateSubQuery(TExpOwner* /*parserOwner*/) {
    auto query = std::make_unique<TDataQuery>(owner_);
    query->Role = TQueryRole::SubQuery;
    query->LiveRequest = true;
    return AddSubQuery(std::move(query));
}

engine::expr::TExpressionParser& TDataQuery::Lexer() const {
    return owner_->Lexer();
}
engine::expr::TExpressionVerifier& TDataQuery::Checker() const {
    return owner_->Checker();
}

}  // namespace engine::sql
