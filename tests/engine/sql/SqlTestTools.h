// Shared fixture of the SQL engine tests: a database of a temporary folder, statement handles
// on it, a compact printed form of a parsed statement and the capture of engine errors.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/TableCursor.h"
#include "engine/expr/ExpTree.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "tests/support/DeclaredField.h"
#include "tests/support/TempFolder.h"

namespace engine::sql::sqltest {

using engine::storage::EKESTRAEngineError;

// What an engine error carried; Code 0 when none was raised.
struct TRaised {
    int Code = 0;
    std::string Message;  // the context message
    int Line = 0;
    int Column = 0;
    std::string Database;
};

// A child process with its own engine and session runs action on the folder at path (its table
// writes try their lock writeRetries times when that is given). StartInOtherProcess gives the
// child's pid, ExitOfOtherProcess waits for it: 0 when it raised nothing, 1 when it raised an
// engine error, 2 for anything else.
inline pid_t StartInOtherProcess(
    const std::string& path, const std::function<void(engine::storage::TDataDirectory&)>& action,
    int writeRetries = -1) {
    const pid_t child = fork();
    if (child != 0) return child;
    int status = 0;
    try {
        engine::storage::TDataEngine own;
        if (writeRetries >= 0) {
            own.TableWriteLockRetryCount = static_cast<std::uint16_t>(writeRetries);
        }
        own.BuildLocaleList();
        engine::storage::TDataSession other(&own);
        action(*other.OpenDataDirectory("Outro", path, {}));
    } catch (const engine::storage::EKESTRAEngineError&) {
        status = 1;
    } catch (...) {
        status = 2;
    }
    _exit(status);
}

inline int ExitOfOtherProcess(pid_t child) {
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int InOtherProcess(const std::string& path,
                          const std::function<void(engine::storage::TDataDirectory&)>& action,
                          int writeRetries = -1) {
    return ExitOfOtherProcess(StartInOtherProcess(path, action, writeRetries));
}

inline TRaised Raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const EKESTRAEngineError& error) {
        return {static_cast<int>(error.ErrorCode()), error.ContextText(), error.ContextLine(),
                error.ContextColumn(), error.ContextDatabase()};
    }
    return {};
}

inline std::string Text(const engine::expr::TExpToken* tree) {
    return engine::expr::ExpressionToText(tree);
}

// One line per statement: kind, flags, columns, INTO, FROM, joins, clauses, options; set parts
// and sub-queries follow in brackets.
inline std::string Dump(const TDataQuery& q) {
    std::string out(StatementKindName(q.Kind));
    auto flag = [&out](bool on, std::string_view word) {
        if (on) (out += ' ') += word;
    };
    flag(q.Identity, "identity");
    flag(q.Parenthesised, "paren");
    flag(q.Distinct, "distinct");
    flag(q.SelectStar, "star");
    flag(q.ExpressionColumns, "exprcols");
    flag(q.AggregateExpressions, "aggexprs");
    flag(q.AvgPresent, "avg");
    flag(q.StdDevPresent, "stddev");
    flag(q.RunSumPresent, "runsum");
    flag(q.SeveralTables, "several");
    if (!q.ResultColumns.empty()) out += " cols:";
    for (const auto& c : q.ResultColumns) {
        out += ' ';
        if (c->ExpressionColumn) {
            out += "{" + Text(c->Expression.get()) + "}";
        } else {
            if (!c->TableQualifier.empty()) out += c->TableQualifier.str() + ".";
            out += c->ColumnName.str();
        }
        if (c->AggregateKind != TAggregateKind::None) {
            out += "/" + std::to_string(static_cast<int>(c->AggregateKind));
        }
        if (!c->Alias.empty()) out += "=" + c->Alias.str();
        if (c->ItemText.view() != Text(c->Expression.get())) out += "'" + c->ItemText.str() + "'";
    }
    for (const auto& h : q.HiddenAggregateColumns) {
        out += " hidden:" + h->ItemText.str() + "/" +
               std::to_string(static_cast<int>(h->AggregateKind));
    }
    if (!q.TargetName.empty()) out += " into:" + q.TargetName.str();
    if (!q.SourceTables.empty()) out += " from:";
    for (const auto& t : q.SourceTables) {
        out += " " + std::to_string(t->TableNumber) + ".";
        if (!t->DatabaseName.empty()) out += t->DatabaseName.str() + "\\";
        out += t->TableName.str();
        if (t->CorrelationName != t->TableName) out += "@" + t->CorrelationName.str();
        if (t->Exclusive) out += "!";
    }
    for (const auto& j : q.JoinConditions) {
        static constexpr std::string_view kKinds[] = {"cross", "inner", "left", "right"};
        out += " " + std::string(kKinds[static_cast<int>(j->Kind)]) + ":" +
               std::to_string(j->Table->TableNumber) + "(" + Text(j->Condition.get()) + ")";
    }
    if (q.WherePresent) out += " where:" + Text(q.Where.get());
    if (q.Grouped) out += " group:";
    for (const auto& g : q.GroupByItems) {
        out += " " + (g->ColumnNumber != 0
                          ? "#" + std::to_string(g->ColumnNumber)
                          : g->TableQualifier.str() + (g->TableQualifier.empty() ? "" : ".") +
                                g->ColumnName.str());
    }
    if (q.HavingPresent) out += " having:" + Text(q.Having.get());
    if (q.OrderByPresent) out += q.OrderByImplicit ? " order(implicit):" : " order:";
    for (const auto& o : q.OrderByItems) {
        out += " " + (o->ColumnNumber != 0
                          ? "#" + std::to_string(o->ColumnNumber)
                          : o->TableQualifier.str() + (o->TableQualifier.empty() ? "" : ".") +
                                o->ColumnName.str());
        if (o->Descending) out += " desc";
    }
    flag(q.OrderByNoCase, "nocase");
    if (q.Top != -1) out += " top:" + std::to_string(q.Top);
    if (q.LocaleGiven) out += " locale:" + std::to_string(q.Locale);
    if (q.EncryptedGiven) out += q.Encrypted ? " encrypted:" + q.Password.str() : " unencrypted";
    flag(q.NoJoinOptimize, "nojoinoptimize");
    flag(q.JoinOptimizeCosts, "joinoptimizecosts");
    for (const auto& part : q.SetParts) {
        out +=
            " [" + std::to_string(static_cast<int>(part->SetOperation)) + " " + Dump(*part) + "]";
    }
    for (const auto& sub : q.SubQueries) out += " {" + Dump(*sub) + "}";
    return out;
}

// A handle whose statements are parsed and go no further: preparation, which opens the tables,
// is left out, so parser tests need no tables.
class TParsedOnlyStatement : public TQueryStatement {
  public:
    using TQueryStatement::TQueryStatement;
    std::unique_ptr<TStatementRunner> MakeRunner(TStatementKind /*kind*/) const override {
        struct TParsedOnly final : TStatementRunner {
            void Prepare(TDataQuery& /*statement*/) override {}
            engine::cursor::TTableCursor* Execute(TDataQuery& statement) override {
                statement.RaiseExecutionError("parsed only");
            }
        };
        return std::make_unique<TParsedOnly>();
    }
};

// The database of a temporary folder in a session of its own engine.
class SqlTest : public ::testing::Test {
  public:
    SqlTest() {
        engine.BuildLocaleList();
        directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});
    }
    ~SqlTest() override { session->FreeDirectories(); }

    // A handle on the database with text parsed (not prepared: no table is opened).
    std::unique_ptr<TQueryStatement> Prepared(std::string_view text) {
        auto handle = std::make_unique<TParsedOnlyStatement>(directory);
        handle->Prepare(text);
        return handle;
    }

    // A table of the database with these fields, the default primary index and the secondary
    // indexes given.
    void MakeTable(std::string_view name, std::vector<engine::storage::TFieldDescriptor> fields,
                   std::vector<engine::storage::TIndexDescriptor> secondary = {},
                   engine::storage::TDataDirectory* where = nullptr) {
        std::unique_ptr<engine::cursor::TTableCursor> maker =
            engine::cursor::TTableCursor::Create(where != nullptr ? where : directory);
        maker->SetTableName(name);
        maker->Modes().Exclusive = true;
        engine::storage::TTableDefinition definition;
        definition.Fields = std::move(fields);
        definition.Indexes.push_back(engine::storage::TIndexDescriptor{});
        for (auto& index : secondary) definition.Indexes.push_back(index);
        maker->CreateTable(definition, {});
    }

    testsupport::TempFolder folder;
    engine::storage::TDataEngine engine;
    std::unique_ptr<engine::storage::TDataSession> session =
        std::make_unique<engine::storage::TDataSession>(&engine);
    engine::storage::TDataDirectory* directory = nullptr;
};

}  // namespace engine::sql::sqltest
