// The services of a query that every step of a statement uses: its plan lines, progress and
// the handle's callbacks, the parser's lexer and checker, the kinds' names and rights. The
// dispatch that makes, prepares and executes a query is in QueryDispatch.cpp above them.

#include "engine/sql/DataQuery.h"

#include <array>

#include "engine/cursor/TableCursor.h"
#include "engine/expr/ExpTree.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"

namespace engine::sql {

namespace {

// Names each statement kind for display, maps each kind to the table right it needs, and forwards
// a query's plan, progress, error, log, parameter, lexer and checker calls unchanged to its owning
// statement. The directory and session are reached through that owner too, so the owner must stay
// valid for the query's lifetime. Conditions added later are ANDed into one of three separate
// trees, each with its own flag.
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

// The kind's numeric value is the index, so the table's order must follow those numbers; any value
// past the end, such as 23 or 255, falls back to index 0, "UNKNOWN".
std::string_view StatementKindName(std::uint8_t kind) noexcept {
    return kind < kKindNames.size() ? kKindNames[kind] : kKindNames[0];
}

// Several kinds share one right, such as Select and ExportTable both needing Read; any kind
// without a case gets None.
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

// The alias copies the column name only while no alias is set, and never from "*"; so a later call
// does not replace an alias that is already there.
void TResultField::SetColumnName(std::string_view name) {
    ColumnName = name;
    if (Alias.empty() && name != "*") Alias = name;
}

// The destructor, the virtual table's key function, is in QueryDispatch.cpp.
TDataQuery::TDataQuery(TQueryStatement* owner) : owner_(owner) {}

engine::storage::TDataDirectory* TDataQuery::GetDirectory() const {
    return owner_->Directory();
}

// Yields null when the owner has no directory.
engine::storage::TDataSession* TDataQuery::GetSession() const {
    return owner_->Directory() != nullptr ? owner_->Directory()->Session() : nullptr;
}

// Takes ownership; the returned pointer stays valid after later additions, because the vector
// moves only the unique_ptrs, not the queries.
TDataQuery* TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) {
    SubQueries.push_back(std::move(query));
    return SubQueries.back().get();
}

TDataQuery* TDataQuery::AddSetPart(std::unique_ptr<TDataQuery> query) {
    SetParts.push_back(std::move(query));
    return SetParts.back().get();
}

// Without a session the step is 100.
int TDataQuery::GetProgressPercentStep() const {
    const auto* session = GetSession();
    return session != nullptr ? session->GetProgressPercentStep() : 100;
}

// This method and the forwarders below pass their arguments to the owner as they are, so abort,
// goOn and stopAsking come back set by the owner's handling.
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

engine::expr::TExpressionParser& TDataQuery::Lexer() const {
    return owner_->Lexer();
}
engine::expr::TExpressionVerifier& TDataQuery::Checker() const {
    return owner_->Checker();
}

// ---- Conditions added to a query ----

using engine::expr::TExpToken;

// The tree is released to a raw pointer so AppendAndCondition can replace the root, for example
// with a new AND node over the old tree and the condition, and then reset takes ownership of the
// new root. A null condition leaves both the tree and the flag unchanged.
void TDataQuery::AddWhereCondition(TExpToken* condition) {
    if (condition == nullptr) return;
    // The parent link is cleared before the condition is joined into the tree.
    condition->Parent = nullptr;
    TExpToken* tree = Where.release();
    engine::expr::AppendAndCondition(tree, condition);
    Where.reset(tree);
    WherePresent = true;
}

// Works like AddWhereCondition, but on the scan expression and its flag.
void TDataQuery::AddScanCondition(TExpToken* condition) {
    if (condition == nullptr) return;
    condition->Parent = nullptr;
    TExpToken* tree = ScanExpression.release();
    engine::expr::AppendAndCondition(tree, condition);
    ScanExpression.reset(tree);
    ScanExpressionRemains = true;
}

// Unlike the two methods above, the condition's Parent is left as it is before joining.
void TDataQuery::AddRowCondition(TExpToken* condition) {
    if (condition == nullptr) return;
    TExpToken* tree = RowCondition.release();
    engine::expr::AppendAndCondition(tree, condition);
    RowCondition.reset(tree);
    RowConditionRemains = true;
}

}  // namespace engine::sql
