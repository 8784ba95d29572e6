// The statement handle: prepares one SQL statement on a database and executes it as often as
// the caller wishes.
//
// A handle is created on an open database (it registers with it, and the database frees a handle
// still registered when it is freed), prepared once from the text of a single statement, and
// executed any number of times. Each execution binds the current parameter values to the "?"
// markers, runs the statement and leaves the result cursor of a SELECT, the rows affected, the
// elapsed time and, on request, the plan text. The handle owns the lexer, the type checker and
// the parsed statement; notifications of a running statement reach the caller through the five
// callbacks.
//
// Guarantees: parse errors are engine errors with code KESTRA_SQLPARSE at a line and column
// counted from the statement's position in the caller's text; errors of a running statement are
// raised with KESTRA_SQLEXEC through RaiseExecutionError, and so is Execute on a handle that was
// never prepared. A handle catches nothing: after a failed Prepare the caller frees it; after a
// failed Execute it stays prepared and keeps the figures of the last successful one. The
// password of ENCRYPTED WITH never appears in a statement or plan text the handle shows.
// Parameter data is read within the buffer the caller passes; a descriptor whose value lies
// outside it is refused with an execution error.
//
// Used in the caller's thread; the handle takes no lock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ExpOwner.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/StatementKind.h"
#include "engine/sql/StatementRunner.h"
#include "engine/storage/Support.h"
#include "engine/storage/TableFormats.h"

namespace engine::sql {

// The callbacks; an empty function removes one.
using TAbortProgressCallback = std::function<void(std::int16_t percent, bool& abort)>;
using TProgressCallback = std::function<void(std::int16_t percent)>;
using TSteppedProgressCallback = std::function<void(std::string_view step, std::int16_t percent)>;
using TDataLostCallback =
    std::function<void(std::uint8_t cause, std::string_view context, bool& goOn, bool& stopAsking)>;
using TLogCallback = std::function<void(std::string_view message)>;

// The values of the "?" parameters: one descriptor per parameter (DataType, SubType, Size,
// Decimals and Offset are read) and one buffer in which parameter i occupies, at its Offset, a
// presence byte (1 a value, 0 NULL) and the value. A BLOB's value is its 32-bit length followed
// by the address of its bytes.
struct TStatementParams {
    std::span<const engine::storage::TFieldDescriptor> Descriptors;
    std::span<const std::uint8_t> Data;
};

// What one Execute gives back.
struct TExecuteResult {
    engine::cursor::TTableCursor* ResultCursor = nullptr;  // a SELECT's result; owned by the
                                                           // statement
    std::string PlanText;  // every plan line written through this handle, each ending in CR LF
};

// A plan text wrapped to lines of at most 80 characters: each line ends at its last space,
// comma or hyphen outside single or double quotes (the blanks at a break go); the CR LF breaks
// the text holds stay; a line without such a place stays longer.
std::string WrapPlanText(std::string_view text);

class TQueryStatement : public engine::storage::TSafeObject, public engine::expr::TExpOwner {
  public:
    explicit TQueryStatement(engine::storage::TDataDirectory* directory);
    ~TQueryStatement() override;

    // Set before Prepare: asks for a live SELECT result.
    bool RequestLive = false;

    // A change after Prepare reaches the statement, so the next Execute applies it.
    void SetMaxRowCount(std::int32_t count);
    std::int32_t MaxRowCount() const { return maxRowCount_; }

    // Parses and prepares the text of one statement whose first character stands at firstLine
    // and firstColumn of the caller's text.
    void Prepare(std::string_view text, std::int32_t firstLine = 1, std::int32_t firstColumn = 1);
    bool Prepared() const { return prepared_; }

    // Binds params (when it holds any), runs the statement and reports the results.
    TExecuteResult Execute(const TStatementParams& params = {}, bool planRequested = false);

    // Copies the last result (a live one: its table's view) into a new table of a database
    // folder or "Memory" (empty: the handle's database), replacing one of that name.
    void SaveResult(std::string_view database, std::string_view tableName);
    // Copies the values into the parameter nodes in marker order; extra values are ignored,
    // markers without a value keep their state.
    std::int32_t AssignParams(const TStatementParams& params);

    void SetAbortProgressCallback(TAbortProgressCallback callback);
    void SetProgressCallback(TProgressCallback callback);
    void SetSteppedProgressCallback(TSteppedProgressCallback callback);
    void SetDataLostCallback(TDataLostCallback callback);
    bool HasDataLostCallback() const { return static_cast<bool>(dataLost_); }
    // A progress report calls the caller (DoAbortProgress or DoProgress reach a callback).
    bool HasProgressCallback() const {
        return static_cast<bool>(abortProgress_) || static_cast<bool>(progress_);
    }
    void SetLogCallback(TLogCallback callback);

    void DoAbortProgress(std::int16_t percent, bool& abort);
    void DoProgress(std::int16_t percent);
    void DoSteppedProgress(std::string_view step, std::int16_t percent);
    void DoDataLost(std::uint8_t cause, std::string_view context, bool& goOn, bool& stopAsking);
    void DoLog(std::string_view message);

    // Engine error KESTRA_SQLEXEC with message, the database's name, line and column 0.
    [[noreturn]] void RaiseExecutionError(std::string_view message) const;

    engine::storage::TDataDirectory* Directory() const { return directory_; }
    std::string GetDatabaseName() const;
    // The parsed statement; before the first Prepare, an empty one made at the first call.
    TDataQuery& Statement() const;
    TStatementKind Kind() const { return kind_; }
    std::int32_t ParamCount() const { return paramCount_; }
    const std::vector<engine::expr::TExpToken*>& Parameters() const { return parameters_; }
    double ExecutionTime() const { return executionTime_; }
    std::int32_t RowsAffected() const { return rowsAffected_; }
    bool PlanRequested() const { return planRequested_; }
    void WritePlanLine(std::string_view line);

    engine::expr::TExpressionParser& Lexer() { return lexer_; }
    engine::expr::TExpressionVerifier& Checker() { return checker_; }

    // The parser records where a password stands in the text; texts taken from the source are
    // shown with it masked.
    void AddSecret(std::size_t start, std::size_t end, std::string_view tokenText);
    std::string MaskSecrets(std::size_t start, std::string text) const;

    // The runner that prepares and executes a statement of kind (StatementRunner.h).
    virtual std::unique_ptr<TStatementRunner> MakeRunner(TStatementKind kind) const {
        return MakeStatementRunner(kind);
    }

    // ---- The expression owner ----
    engine::expr::TExpErrorContext ErrorContext() const override;
    void AddParameter(engine::expr::TExpToken& marker) override;

  private:
    struct TSecret {
        std::size_t Start, End;
        std::string TokenText;
    };

    engine::storage::TDataDirectory* directory_;
    std::string databaseName_;
    engine::expr::TExpressionParser lexer_{this};
    engine::expr::TExpressionVerifier checker_{this};
    // Made by each Prepare (or by Statement() before the first), so that a statement prepared
    // once makes one.
    mutable std::unique_ptr<TDataQuery> statement_;
    std::int32_t paramCount_ = 0;
    std::vector<engine::expr::TExpToken*> parameters_;
    TAbortProgressCallback abortProgress_;
    TProgressCallback progress_;
    TSteppedProgressCallback steppedProgress_;
    TDataLostCallback dataLost_;
    TLogCallback log_;
    TStatementKind kind_ = TStatementKind::None;
    double executionTime_ = 0;
    std::int32_t maxRowCount_ = -1;  // no limit until the caller sets one
    std::int32_t rowsAffected_ = 0;
    bool planRequested_ = false;
    bool prepared_ = false;
    std::vector<std::string> planLines_;
    std::vector<TSecret> secrets_;
};

}  // namespace engine::sql
