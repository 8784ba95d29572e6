// How a parsed statement is prepared and run: one runner per statement kind.
//
// The statement handle prepares and executes its statement through TDataQuery::Prepare and
// TDataQuery::Execute, which hand the work to the runner MakeStatementRunner gives for the
// statement's kind. A kind whose runner is not built yet prepares nothing and refuses to run
// with the SQL execution error.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/expr/SpareBlocks.h"
#include "engine/sql/StatementKind.h"

namespace engine::cursor {
class TTableCursor;
}

namespace engine::sql {

class TDataQuery;

// Every statement makes one runner and frees it with the statement: the runners of the built-in
// kinds (no members of their own) come from and go back to the thread's spare blocks, any larger
// one straight from the allocator.
class TStatementRunner : public engine::expr::TFromSpareBlocks<TStatementRunner, 4> {
  public:
    virtual ~TStatementRunner() = default;

    // Resolves and checks what the parser left (names, types, plans).
    virtual void Prepare(TDataQuery& statement) = 0;
    // Runs the statement once, setting its RowsAffected; a SELECT returns its result cursor,
    // which the statement owns; every other kind returns null.
    virtual engine::cursor::TTableCursor* Execute(TDataQuery& statement) = 0;

  protected:
    TStatementRunner() = default;
    TStatementRunner(const TStatementRunner&) = default;
    TStatementRunner& operator=(const TStatementRunner&) = default;
};

std::unique_ptr<TStatementRunner> MakeStatementRunner(TStatementKind kind);

}  // namespace engine::sql
