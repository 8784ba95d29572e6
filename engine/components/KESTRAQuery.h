// TKESTRAQuery: the SQL component. The application puts an SQL text into it, fills its
// parameters and either opens it (a SELECT whose result it browses like a table) or runs it with
// ExecSQL (INSERT, UPDATE, DELETE and the other statements).
//
// The text may hold several statements separated by ";". The query reads them one at a time
// (TKESTRAParams::ParseSQL: each ":name" becomes "?", a ";" inside quotes, brackets or comments
// does not count), prepares each through a statement handle (engine/sql/QueryStatement.h) on
// its database's folder, hands it the parameter values, runs it, and sums the rows affected and
// the time. After a failure OnQueryError decides: aaContinue goes on with the next statement,
// aaRetry runs the same statement again, aaAbort ends the run silently (EAbort); without a
// handler the error passes on. A failure, or an abort, while a START TRANSACTION of the text is
// open rolls that transaction back. The result of a final SELECT is opened as the dataset; the
// statement owns that cursor, and it is freed when the query is unprepared.
//
// A table statement reports to the table-level events of its kind that are assigned: ALTER
// TABLE to OnAlterProgress and OnDataLost, OPTIMIZE TABLE, EXPORT TABLE, IMPORT TABLE and CREATE
// INDEX to their progress events, VERIFY, REPAIR and UPGRADE TABLE to their stepped progress and
// log events. Without an OnDataLost handler the engine drops no records on its own. The open
// result takes part in the dataset's transfers (ImportTable, ExportTable, LoadFromStream,
// SaveToStream).
//
// States: closed and unprepared; closed and prepared (Prepare, reason 1 of the database-bound
// dataset); running statements (Open or ExecSQL, reason 0); open on a result (reason 0). Closing
// without reason 1, Disconnect and a change of SQL, DatabaseName or SessionName unprepare.
//
// Guarantees:
// - Error positions of a statement count from the start of the whole SQL text.
// - A run always starts at the text's first statement: after a script the first statement is
//   read again, and a handle left prepared on another statement is made again.
// - ReadOnly, once a run gave a read-only result, stays true.
// - The parameters of a statement keep the values of the parameters of the same name in the
//   statement read before it; parameters of a statement that follows a DataSource take the
//   master's field values unless a value was assigned to them.
//
// The caller guarantees: one thread; a DataSource outlives the link or is cleared first.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/KESTRADBDataSet.h"
#include "engine/components/KESTRAParams.h"
#include "engine/sql/QueryStatement.h"
#include "platform/core/StringList.h"
#include "platform/data/DataSource.h"

namespace engine::components {

namespace messages {
inline constexpr std::string_view kNoSqlStatement = "No SQL statement available";
}  // namespace messages

enum class TAbortAction { aaContinue, aaRetry, aaAbort };

class TKESTRAQuery;

// The link to the master dataset of DataSource: a scroll or change of the master's record
// refreshes the query's parameters, and the master's browse-mode check reaches the query.
class TKESTRAQueryDataLink : public platform::data::TDetailDataLink {
  public:
    explicit TKESTRAQueryDataLink(TKESTRAQuery& query) : query_(query) {}
    platform::data::TDataSet* DetailDataSet() const override;

  protected:
    void ActiveChanged() override;
    void RecordChanged(platform::data::TField* field) override;
    void CheckBrowseMode() override;

  private:
    TKESTRAQuery& query_;
};

class TKESTRAQuery : public TKESTRADBDataSet {
  public:
    using TAbortProgressEvent =
        std::function<void(TKESTRAQuery& sender, std::int16_t percentDone, bool& abort)>;
    using TAbortErrorEvent = std::function<void(TKESTRAQuery& sender, const std::exception& error,
                                                TAbortAction& action)>;

    explicit TKESTRAQuery(platform::TComponent* owner);
    ~TKESTRAQuery() override;

    std::string ClassName() const override { return "TKESTRAQuery"; }

    std::string_view EngineVersion() const noexcept;
    void SetEngineVersion(std::string_view) noexcept {}  // read only

    // ---- The text and its parameters ----

    // The SQL text (UTF-8 lines). A change closes and unprepares the query and reads its first
    // statement; with ParamCheck the parameters are made from it.
    platform::TStringList& SQL() noexcept { return sql_; }
    const platform::TStringList& SQL() const noexcept { return sql_; }
    void SetSQL(const platform::TStringList& lines);
    // The parameters of the statement read last.
    TKESTRAParams& Params() noexcept { return params_; }
    // The values of the given list go to the parameters of the same names.
    void SetParams(const TKESTRAParams& values);
    TKESTRAParam& ParamByName(std::string_view name) { return params_.ParamByName(name); }
    bool ParamCheck() const noexcept { return paramCheck_; }
    void SetParamCheck(bool value) noexcept { paramCheck_ = value; }

    // ---- Settings ----

    platform::data::TDataSource* DataSource() const { return masterLink_.DataSource(); }
    // "Circular data links are not allowed" for a source that leads back to this query.
    void SetDataSource(platform::data::TDataSource* source);
    platform::data::TDataSource* GetDataSource() const override { return DataSource(); }
    bool RequestLive() const noexcept { return requestLive_; }
    void SetRequestLive(bool value) noexcept { requestLive_ = value; }
    // Row limit of a SELECT; -1 for none. A change reaches a prepared statement at once.
    std::int32_t MaxRowCount() const noexcept { return maxRowCount_; }
    void SetMaxRowCount(std::int32_t value);
    // Changes only while closed.
    bool ReadOnly() const noexcept { return readOnly_; }
    void SetReadOnly(bool value);
    bool RequestPlan() const noexcept { return requestPlan_; }
    void SetRequestPlan(bool value) noexcept { requestPlan_ = value; }

    // ---- Running ----

    void Prepare();
    void UnPrepare();
    bool Prepared() const noexcept { return prepared_; }
    // Runs the text; a final SELECT leaves the query open on its result.
    void ExecSQL();
    // Closes and unprepares.
    void Disconnect() override;
    bool SetDBFlag(TDBFlag reason, bool value) override;

    // What the last run did, over all its statements.
    std::int32_t RowsAffected() const noexcept { return rowsAffected_; }
    double ExecutionTime() const noexcept { return executionTime_; }
    // The plan of the statement run last (with RequestPlan).
    const platform::TStringList& Plan() const noexcept { return plan_; }
    // The handle of the statement prepared now; nullptr when unprepared.
    engine::sql::TQueryStatement* StatementHandle() const noexcept { return handle_.get(); }
    // The statement read last, as the engine gets it.
    const std::string& ConvertedText() const noexcept { return converted_; }

    // ---- Transfers on the open result (see TKESTRADataSet::DoImportTable ...) ----

    std::int32_t ImportTable(const std::string& fileName, char delimiter, bool readHeaders,
                             const platform::TStringList* fieldNames = nullptr,
                             const std::string& dateFormat = {}, const std::string& timeFormat = {},
                             char decimalSeparator = '.');
    std::int32_t ExportTable(const std::string& fileName, char delimiter, bool writeHeaders,
                             const platform::TStringList* fieldNames = nullptr,
                             const std::string& dateFormat = {}, const std::string& timeFormat = {},
                             char decimalSeparator = '.');
    void LoadFromStream(platform::TStream& stream);
    void SaveToStream(platform::TStream& stream);

    // ---- Events ----

    TAbortProgressEvent OnQueryProgress;
    // Fired before each SELECT, INSERT, UPDATE or DELETE when the query has parameters.
    TDataSetNotifyEvent OnGetParams;
    TDataSetNotifyEvent BeforeExecute, AfterExecute;
    TAbortErrorEvent OnQueryError;

    // Closes and opens the query again when the master is open (the master link calls it).
    void RefreshParams();

  protected:
    engine::cursor::TTableCursor* CreateHandle() override;
    bool GetCanModify() override;
    void NamesChanging() override;

  private:
    // The SQL list changed: back to the first statement.
    void QueryChanged();
    // Reads the statement at the parse position; with create the parameters are made anew,
    // keeping the values of their namesakes.
    void ParseStatement(bool create);
    void SetPrepared(bool value);
    void PrepareStatement();
    engine::cursor::TTableCursor* RunSQL();
    engine::cursor::TTableCursor* ExecuteStatements();
    // The statement's callbacks and the parameter events, by its kind: a table statement
    // reports to the table-level events that are assigned.
    void InstallCallbacks();
    void RemoveCallbacks() noexcept;
    void SetParamsFromCursor();
    // True when OnQueryError ran and chose the action.
    bool DoQueryError(const std::exception& error, TAbortAction& action);
    // Rolls back a transaction the text started.
    void RollbackScriptTransaction(bool scriptTransaction);
    bool CreateParams() const noexcept;

    platform::TStringList sql_;
    std::string sqlText_;  // the lines joined with CR LF, in CP1252
    TKESTRAParams params_;
    platform::TStringList plan_;
    std::unique_ptr<engine::sql::TQueryStatement> handle_;
    bool prepared_ = false;
    // The position of the statement the handle was prepared from.
    std::int32_t preparedAt_ = 0;
    std::string converted_;
    TSqlPosition position_;
    TSqlPosition saved_;
    TKESTRAQueryDataLink masterLink_{*this};
    bool requestLive_ = false;
    bool requestPlan_ = false;
    std::int32_t maxRowCount_ = -1;
    std::int32_t rowsAffected_ = 0;
    double executionTime_ = 0;
    bool paramCheck_ = true;
    bool readOnly_ = false;
    bool executedCursor_ = false;
    engine::cursor::TTableCursor* resultCursor_ = nullptr;
};

}  // namespace engine::components
