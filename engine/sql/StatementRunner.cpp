/*
 * Maps each statement kind to a small runner whose Prepare and Execute forward to the matching
 * steps of TDataQuery, chosen by MakeStatementRunner with a switch on the kind. The runners keep
 * no state, so the statement alone carries what preparation leaves for execution. The SELECT
 * runner hands back the cursor ExecuteSelect gives; every other runner runs its routine and
 * returns null.
 */
#include "engine/sql/StatementRunner.h"

#include <string>

#include "engine/sql/DataQuery.h"

namespace engine::sql {

namespace {

// A kind whose preparation and execution are not built: parsed, never run.
class TPendingRunner final : public TStatementRunner {
  public:
    void Prepare(TDataQuery& /*statement*/) override {}
    // The message takes its kind's text from StatementKindName, so the None kind reads "UNKNOWN
    // statements cannot be executed yet".
    engine::cursor::TTableCursor* Execute(TDataQuery& statement) override {
        statement.RaiseExecutionError(std::string(StatementKindName(statement.Kind)) +
                                      " statements cannot be executed yet");
    }
};

class TSelectRunner final : public TStatementRunner {
  public:
    void Prepare(TDataQuery& statement) override { statement.PrepareSelect(); }
    engine::cursor::TTableCursor* Execute(TDataQuery& statement) override {
        return statement.ExecuteSelect();
    }
};

class TInsertRunner final : public TStatementRunner {
  public:
    void Prepare(TDataQuery& statement) override { statement.PrepareInsert(); }
    engine::cursor::TTableCursor* Execute(TDataQuery& statement) override {
        // An INSERT with a source query copies that query's rows; without one it writes its VALUES
        // rows.
        if (statement.InsertSource() != nullptr) {
            statement.ExecuteInsertSelect();
        } else {
            statement.ExecuteInsertValues();
        }
        // What the statement did is counted in its RowsAffected; null tells the caller there is no
        // result cursor.
        return nullptr;
    }
};

class TUpdateRunner final : public TStatementRunner {
  public:
    void Prepare(TDataQuery& statement) override { statement.PrepareUpdate(); }
    engine::cursor::TTableCursor* Execute(TDataQuery& statement) override {
        statement.ExecuteUpdate();
        return nullptr;
    }
};

class TDeleteRunner final : public TStatementRunner {
  public:
    void Prepare(TDataQuery& statement) override { statement.PrepareDelete(); }
    engine::cursor::TTableCursor* Execute(TDataQuery& statement) override {
        statement.ExecuteDelete();
        return nullptr;
    }
};

class TTransactionRunner final : public TStatementRunner {
  public:
    // Transaction statements have nothing to resolve, so preparation is empty and all the work
    // happens on execution.
    void Prepare(TDataQuery& /*statement*/) override {}
    engine::cursor::TTableCursor* Execute(TDataQuery& statement) override {
        statement.ExecuteTransactionStatement();
        return nullptr;
    }
};

class TTableRunner final : public TStatementRunner {
  public:
    void Prepare(TDataQuery& statement) override { statement.PrepareTableStatement(); }
    engine::cursor::TTableCursor* Execute(TDataQuery& statement) override {
        statement.ExecuteTableStatement();
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<TStatementRunner> MakeStatementRunner(TStatementKind kind) {
    using K = TStatementKind;
    switch (kind) {
        case K::Select:
            return std::make_unique<TSelectRunner>();
        case K::Insert:
            return std::make_unique<TInsertRunner>();
        case K::Update:
            return std::make_unique<TUpdateRunner>();
        case K::Delete:
            return std::make_unique<TDeleteRunner>();
        case K::StartTransaction:
        case K::Rollback:
        case K::Commit:
            return std::make_unique<TTransactionRunner>();
        // These kinds get the pending runner: preparing them succeeds and executing them raises
        // the execution error.
        case K::None:
        case K::Backup:
        case K::Restore:
            return std::make_unique<TPendingRunner>();
        // CreateTable through DropIndex land here, as does any value outside the enum;
        // TTableRunner dispatches on the statement's Kind again inside PrepareTableStatement and
        // ExecuteTableStatement.
        default:
            return std::make_unique<TTableRunner>();
    }
}

}  // namespace engine::sql
