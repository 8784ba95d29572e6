#include "engine/sql/StatementRunner.h"

#include <string>

#include "engine/sql/DataQuery.h"

namespace engine::sql {
namespace {

// A kind whose preparation and execution are not built: parsed, never run.
class TPendingRunner final : public TStatementRunner {
  public:
    void Prepare(TDataQuery& /*statement*/) override {}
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

}  // namespace

std::unique_ptr<TStatementRunner> MakeStatementRunner(TStatementKind kind) {
    if (kind == TStatementKind::Select) return std::make_unique<TSelectRunner>();
    return std::make_unique<TPendingRunner>();
}

}  // namespace engine::sql
