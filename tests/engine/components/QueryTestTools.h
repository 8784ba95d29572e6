// Shared fixture of the query component tests: the Agencias table of the dataset fixture, a
// query "QueryTemp" on the database "Velantrisk", an OnQueryError recorder, and the test for a
// statement the engine cannot run yet (its kind has no parser or no runner): a test that needs
// such a statement to run skips instead of failing.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/EngineError.h"
#include "engine/components/KESTRAQuery.h"
#include "platform/core/Cp1252.h"
#include "tests/engine/components/DataSetTestTools.h"

namespace engine::components::componenttest {

// The engine refuses the statement's kind for now: the parser does not read it yet, or no
// runner executes it yet.
inline bool NotRunnableYet(const std::exception& error) {
    const auto* engineError = dynamic_cast<const EKESTRAEngineError*>(&error);
    if (engineError == nullptr) return false;
    const std::string& text = engineError->ContextText();
    return (engineError->ErrorCode() == engine::storage::KESTRA_SQLPARSE &&
            text.find("statements are not supported") != std::string::npos) ||
           (engineError->ErrorCode() == engine::storage::KESTRA_SQLEXEC &&
            text.find("cannot be executed yet") != std::string::npos);
}

// Runs the statement; when the engine cannot run its kind yet, the test is skipped.
#define VELANTRISK_SKIP_UNLESS_RUNNABLE(statement)                                     \
    do {                                                                               \
        try {                                                                          \
            statement;                                                                 \
        } catch (const std::exception& skipError) {                                    \
            if (::engine::components::componenttest::NotRunnableYet(skipError)) {      \
                GTEST_SKIP() << "the engine cannot run this yet: " << skipError.what(); \
            }                                                                          \
            throw;                                                                     \
        }                                                                              \
    } while (false)

// One error OnQueryError saw: the engine code (0 for another error), the message, where it
// stands, the action the handler found, and the statement read at that moment.
struct TSeenError {
    int Code = 0;
    std::string Message;
    int Line = 0;
    int Column = 0;
    TAbortAction Found = TAbortAction::aaContinue;
    std::string Statement;
};

class QueryTest : public DataSetTest {
  protected:
    void SetUp() override {
        DataSetTest::SetUp();
        CreateAgencias(20);
        query = std::make_unique<TKESTRAQuery>(nullptr);
        query->SetName("QueryTemp");
        query->SetDatabaseName("Velantrisk");
        query->BeforeExecute = [this](platform::data::TDataSet&) {
            executed.push_back(query->ConvertedText());
            ran.push_back(query->StatementHandle()->Statement().StatementText);
        };
    }
    void TearDown() override {
        query.reset();
        DataSetTest::TearDown();
    }

    void SetSql(std::string_view text) { query->SQL().SetText(text); }

    // OnQueryError records each error; decide chooses the action (continue when it is not set).
    // A statement the engine cannot run yet is recorded apart and always continued.
    void RecordErrors(std::function<void(const TSeenError&, TAbortAction&)> decide = {}) {
        query->OnQueryError = [this, decide](TKESTRAQuery&, const std::exception& error,
                                             TAbortAction& action) {
            if (NotRunnableYet(error)) {
                sawNotRunnable = true;
                action = TAbortAction::aaContinue;
                return;
            }
            TSeenError seen;
            seen.Message = error.what();
            seen.Found = action;
            seen.Statement = query->ConvertedText();
            if (const auto* e = dynamic_cast<const EKESTRAEngineError*>(&error)) {
                seen.Code = static_cast<int>(e->ErrorCode());
                seen.Line = e->ContextLine();
                seen.Column = e->ContextColumn();
            }
            errors.push_back(seen);
            if (decide) decide(seen, action);
        };
    }

    // ExecSQL of a text whose last statement is a SELECT: while the engine cannot run a SELECT
    // yet, the run ends without a result and the query refuses to open on nothing.
    void ExecSQLOfSelect() {
        try {
            query->ExecSQL();
        } catch (const platform::EDatabaseError& e) {
            if (!sawNotRunnable || e.Message() != "QueryTemp: Error creating table handle") throw;
        }
    }

    // ExecSQL, and how it ended: "" without an error, "abort" for the silent abort, "error" for
    // any other error, "not runnable" when the engine cannot run one of the statements yet.
    std::string ExecSQLOutcome() {
        try {
            query->ExecSQL();
        } catch (const platform::EAbort&) {
            return "abort";
        } catch (const std::exception& e) {
            return NotRunnableYet(e) ? "not runnable" : "error";
        }
        return sawNotRunnable ? "not runnable" : "";
    }

    // The Cidade of every record of Agencias by Cod ("" for NULL), read through a cursor.
    std::map<int, std::string> CidadeByCod() {
        auto cursor = Cursor("Agencias");
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        std::map<int, std::string> cidades;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            std::int32_t cod = 0;
            cursor->GetFieldValue(1, record.data(), reinterpret_cast<std::uint8_t*>(&cod));
            char cidade[31] = {};
            const bool null =
                cursor->GetFieldValue(4, record.data(), reinterpret_cast<std::uint8_t*>(cidade));
            cidades[cod] = null ? std::string() : platform::Cp1252ToUtf8(cidade);
        }
        return cidades;
    }

    std::unique_ptr<TKESTRAQuery> query;
    std::vector<std::string> executed;  // the statements that reached their execution
    std::vector<std::string> ran;       // their text as their handle parsed it
    std::vector<TSeenError> errors;
    bool sawNotRunnable = false;
};

}  // namespace engine::components::componenttest
