// The query component: the SQL text statement by statement, preparing, running, the error
// actions and the result (see KESTRAQuery.h).
#include "engine/components/KESTRAQuery.h"

#include <algorithm>
#include <limits>

#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "platform/core/Cp1252.h"

namespace engine::components {

using engine::sql::TStatementKind;
using platform::data::TDataSetState;

// ---------------------------------------------------------------------------------------------
// The master link

platform::data::TDataSet* TKESTRAQueryDataLink::DetailDataSet() const {
    // The query itself is the detail dataset that this link serves for the master.
    return &query_;
}

void TKESTRAQueryDataLink::ActiveChanged() {
    // Reopening only happens while the query is open. RefreshParams also checks that the master is
    // open and not in dsSetKey.
    if (query_.Active()) query_.RefreshParams();
}

void TKESTRAQueryDataLink::RecordChanged(platform::data::TField* field) {
    // Only a change of the whole master record (no field given) reruns the query. An edit of a
    // single master field does not.
    if (field == nullptr && query_.Active()) query_.RefreshParams();
}

void TKESTRAQueryDataLink::CheckBrowseMode() {
    if (query_.Active()) query_.CheckBrowseMode();
}

// ---------------------------------------------------------------------------------------------
// Creation and settings

TKESTRAQuery::TKESTRAQuery(platform::TComponent* owner)
    : TKESTRADBDataSet(owner), params_(this) {
    // The lambda captures this. The destructor therefore clears the handler before sql_ is
    // destroyed.
    sql_.OnChange = [this](platform::TStringList&) { QueryChanged(); };
}

TKESTRAQuery::~TKESTRAQuery() {
    Destroying();
    Disconnect();
    // Dropping the handler keeps any later change of sql_ from calling QueryChanged on a query
    // that is being destroyed.
    sql_.OnChange = nullptr;
    // Detaching from the master stops the link from calling RefreshParams or CheckBrowseMode on
    // this query.
    masterLink_.SetDataSource(nullptr);
}

std::string_view TKESTRAQuery::EngineVersion() const noexcept {
    return kEngineVersion;
}

void TKESTRAQuery::SetSQL(const platform::TStringList& lines) {
    // The joined texts are compared, so assigning an identical text leaves the query open and
    // prepared.
    if (lines.Text() == sql_.Text()) return;
    Disconnect();
    sql_.BeginUpdate();
    try {
        sql_.Assign(lines);
    } catch (...) {
        // The update bracket is closed on failure too, so the list is not left inside BeginUpdate.
        sql_.EndUpdate();
        throw;
    }
    sql_.EndUpdate();
}

void TKESTRAQuery::QueryChanged() {
    // Every change restarts reading at the first statement of the new text, converted to CP1252 as
    // the engine reads it.
    position_ = {};
    sqlText_ = platform::Utf8ToCp1252(sql_.Text());
    // While loading, the first statement is read without closing and without making the parameters
    // anew.
    if (ComponentState().Contains(platform::TComponentStateFlag::csLoading)) {
        ParseStatement(false);
        return;
    }
    Disconnect();
    ParseStatement(CreateParams());
    DataEvent(platform::data::TDataEvent::dePropertyChange, 0);
}

bool TKESTRAQuery::CreateParams() const noexcept {
    // Parameters are rebuilt from each statement with ParamCheck, and always at design time.
    return paramCheck_ || ComponentState().Contains(platform::TComponentStateFlag::csDesigning);
}

void TKESTRAQuery::SetParams(const TKESTRAParams& values) {
    params_.AssignValues(values);
}

void TKESTRAQuery::SetDataSource(platform::data::TDataSource* source) {
    if (source != nullptr && IsLinkedTo(source)) {
        platform::DatabaseError(std::string(platform::data::messages::kCircularDataLink), this);
    }
    masterLink_.SetDataSource(source);
}

void TKESTRAQuery::SetMaxRowCount(std::int32_t value) {
    if (value == maxRowCount_) return;
    maxRowCount_ = value;
    // A prepared handle gets the new limit at once; otherwise PrepareStatement passes it on later.
    if (handle_ != nullptr) handle_->SetMaxRowCount(value);
}

void TKESTRAQuery::SetReadOnly(bool value) {
    if (value == readOnly_) return;
    // The value may only change while the query is closed.
    CheckInactive();
    readOnly_ = value;
}

bool TKESTRAQuery::GetCanModify() {
    return TKESTRADBDataSet::GetCanModify() && !readOnly_;
}

void TKESTRAQuery::NamesChanging() {
    // A change of DatabaseName or SessionName drops the handle, which was prepared on the old
    // database's folder.
    UnPrepare();
}

// ---------------------------------------------------------------------------------------------
// Reading and preparing

void TKESTRAQuery::ParseStatement(bool create) {
    // saved_ is the start of the statement about to be read. A retry returns to it, and
    // preparedAt_ is copied from it.
    saved_ = position_;
    if (!create) {
        params_.ParseSQL(sqlText_, position_, false, converted_);
        return;
    }
    // Example: the old list has ID=5 and the new statement names :ID and :NAME. The fresh ID takes
    // 5 through AssignValues, NAME stays unbound, and the fresh list then replaces params_.
    TKESTRAParams fresh(this);
    fresh.ParseSQL(sqlText_, position_, true, converted_);
    fresh.AssignValues(params_);
    params_.BeginUpdate();
    try {
        params_.Clear();
        params_.Assign(&fresh);
    } catch (...) {
        params_.EndUpdate();
        throw;
    }
    params_.EndUpdate();
}

void TKESTRAQuery::Prepare() {
    // Setting reason dbPrepared first means the later clearing of dbOpen at Close finds another
    // reason and keeps the handle (see SetDBFlag).
    SetDBFlag(TDBFlag::dbPrepared, true);
    SetPrepared(true);
}

void TKESTRAQuery::UnPrepare() {
    SetPrepared(false);
    SetDBFlag(TDBFlag::dbPrepared, false);
}

void TKESTRAQuery::SetPrepared(bool value) {
    // The check for an open query comes before the shortcut for an unchanged value.
    CheckInactive();
    if (value == prepared_) return;
    if (value) {
        if (converted_.empty()) platform::DatabaseError(std::string(messages::kNoSqlStatement), this);
        PrepareStatement();
    } else {
        // Resetting the handle frees the statement together with the result cursor it owns.
        handle_.reset();
    }
    // prepared_ changes only after success, so a failed prepare leaves the query unprepared.
    prepared_ = value;
}

void TKESTRAQuery::PrepareStatement() {
    if (Database() == nullptr || Database()->EngineDirectory() == nullptr) {
        platform::DatabaseError(std::string(messages::kDatabaseClosed), this);
    }
    // The handle is built locally and moved into handle_ only after Prepare succeeds. The
    // statement's line and column make engine error positions count from the start of the whole
    // text.
    auto handle = std::make_unique<engine::sql::TQueryStatement>(Database()->EngineDirectory());
    handle->RequestLive = requestLive_;
    handle->SetMaxRowCount(maxRowCount_);
    handle->Prepare(converted_, position_.StatementLine, position_.StatementColumn);
    handle_ = std::move(handle);
    // ExecuteStatements compares this with saved_.Position to tell whether the handle still
    // belongs to the statement a run starts with.
    preparedAt_ = saved_.Position;
}

bool TKESTRAQuery::SetDBFlag(TDBFlag reason, bool value) {
    if (!value) {
        // Example: reason 0 (open) is bit 1 and reason 1 (prepared) is bit 2. With flags 3,
        // clearing reason 0 leaves 2, so the query stays prepared. With flags 1 it leaves 0, so
        // the query unprepares.
        const auto bit = static_cast<std::uint16_t>(1u << static_cast<unsigned>(reason));
        if ((DBFlags() & ~bit) == 0) SetPrepared(false);
    }
    return TKESTRADBDataSet::SetDBFlag(reason, value);
}

void TKESTRAQuery::Disconnect() {
    // Closing comes first, because SetPrepared refuses an open query.
    Close();
    UnPrepare();
}

// ---------------------------------------------------------------------------------------------
// Running

void TKESTRAQuery::ExecSQL() {
    CheckInactive();
    // Reason dbOpen is held during the run. Without a prior Prepare, clearing it afterwards
    // unprepares again.
    SetDBFlag(TDBFlag::dbOpen, true);
    try {
        engine::cursor::TTableCursor* result = RunSQL();
        // The kind tested is that of the handle the run left, which is the last statement run.
        if (handle_ != nullptr && handle_->Kind() == TStatementKind::Select) {
            // Open reaches CreateHandle, which returns this cursor instead of running the text a
            // second time. Both fields are reset whether Open succeeds or fails.
            executedCursor_ = true;
            resultCursor_ = result;
            try {
                Open();
            } catch (...) {
                executedCursor_ = false;
                resultCursor_ = nullptr;
                throw;
            }
            executedCursor_ = false;
            resultCursor_ = nullptr;
        } else {
            SetDBFlag(TDBFlag::dbOpen, false);
        }
    } catch (...) {
        SetDBFlag(TDBFlag::dbOpen, false);
        throw;
    }
}

engine::cursor::TTableCursor* TKESTRAQuery::CreateHandle() {
    // Only an Open started by ExecSQL reuses the cursor; any other Open runs the text.
    if (executedCursor_) return resultCursor_;
    return RunSQL();
}

engine::cursor::TTableCursor* TKESTRAQuery::RunSQL() {
    if (sql_.Count() == 0) platform::DatabaseError(std::string(messages::kNoSqlStatement), this);
    return ExecuteStatements();
}

void TKESTRAQuery::InstallCallbacks() {
    // A callback goes in only for an event that is assigned: the engine then reports, and
    // without an OnDataLost handler it refuses to drop records on its own.
    void* self = static_cast<TKESTRADataSet*>(this);
    const auto progress = [&](const TProgressEvent& event, void (*dispatch)(void*, std::uint16_t)) {
        if (!event) return;
        handle_->SetProgressCallback([self, dispatch](std::int16_t percent) {
            // A negative percent becomes 0 before the unsigned conversion, so -1 reports 0 rather
            // than 65535.
            dispatch(self, static_cast<std::uint16_t>(std::max<std::int16_t>(percent, 0)));
        });
    };
    const auto stepped = [&](const TSteppedProgressEvent& event,
                             void (*dispatch)(void*, std::string_view, std::uint16_t)) {
        if (!event) return;
        handle_->SetSteppedProgressCallback([self, dispatch](std::string_view step,
                                                             std::int16_t percent) {
            dispatch(self, step, static_cast<std::uint16_t>(std::max<std::int16_t>(percent, 0)));
        });
    };
    const auto log = [&](const TLogEvent& event, void (*dispatch)(void*, std::string_view)) {
        if (!event) return;
        handle_->SetLogCallback(
            [self, dispatch](std::string_view message) { dispatch(self, message); });
    };
    switch (handle_->Kind()) {
        case TStatementKind::Select:
        case TStatementKind::Insert:
        case TStatementKind::Update:
        case TStatementKind::Delete:
            // Every SELECT, INSERT, UPDATE and DELETE gets the abort callback. It calls
            // OnQueryProgress only when that event is assigned.
            handle_->SetAbortProgressCallback([this](std::int16_t percent, bool& abort) {
                if (OnQueryProgress) OnQueryProgress(*this, percent, abort);
            });
            // OnGetParams runs before the master values. Parameters it binds are skipped by
            // SetParamsFromCursor, so the master fills only the rest.
            if (OnGetParams && params_.Count() > 0) OnGetParams(*this);
            if (DataSource() != nullptr) SetParamsFromCursor();
            break;
        case TStatementKind::AlterTable:
            progress(OnAlterProgress, &DoAlterProgress);
            if (OnDataLost) {
                handle_->SetDataLostCallback([self](std::uint8_t cause, std::string_view context,
                                                    bool& goOn, bool& stopAsking) {
                    DoDataLost(self, static_cast<engine::cursor::TDataLossCause>(cause), context,
                               goOn, stopAsking);
                });
            }
            break;
        case TStatementKind::OptimizeTable:
            progress(OnOptimizeProgress, &DoOptimizeProgress);
            break;
        case TStatementKind::ExportTable:
            progress(OnExportProgress, &DoExportProgress);
            break;
        case TStatementKind::ImportTable:
            progress(OnImportProgress, &DoImportProgress);
            break;
        case TStatementKind::VerifyTable:
            stepped(OnVerifyProgress, &DoVerifyProgress);
            log(OnVerifyLog, &DoVerifyLog);
            break;
        case TStatementKind::RepairTable:
            stepped(OnRepairProgress, &DoRepairProgress);
            log(OnRepairLog, &DoRepairLog);
            break;
        case TStatementKind::UpgradeTable:
            stepped(OnUpgradeProgress, &DoUpgradeProgress);
            log(OnUpgradeLog, &DoUpgradeLog);
            break;
        case TStatementKind::CreateIndex:
            progress(OnIndexProgress, &DoIndexProgress);
            break;
        default:
            // The other table and transaction statements report nothing.
            break;
    }
}

void TKESTRAQuery::RemoveCallbacks() noexcept {
    // Each of the five callbacks is cleared, so no lambda holding this or self stays in the handle
    // after a statement. The function is noexcept because it runs from a guard's destructor.
    if (handle_ == nullptr) return;
    handle_->SetAbortProgressCallback({});
    handle_->SetProgressCallback({});
    handle_->SetSteppedProgressCallback({});
    handle_->SetDataLostCallback({});
    handle_->SetLogCallback({});
}

bool TKESTRAQuery::DoQueryError(const std::exception& error, TAbortAction& action) {
    // A false result means there is no handler, and the caller lets the error pass on.
    if (!OnQueryError) return false;
    OnQueryError(*this, error, action);
    return true;
}

void TKESTRAQuery::RollbackScriptTransaction(bool scriptTransaction) {
    TKESTRADatabase* database = Database();
    // The rollback happens only while a START TRANSACTION of this text is open and the database
    // still has a transaction.
    if (scriptTransaction && database != nullptr && database->InTransaction()) {
        database->Rollback();
    }
}

engine::cursor::TTableCursor* TKESTRAQuery::ExecuteStatements() {
    rowsAffected_ = 0;
    executionTime_ = 0;
    engine::cursor::TTableCursor* result = nullptr;
    TAbortAction action = TAbortAction::aaContinue;
    bool multiStatement = false;
    bool scriptTransaction = false;
    const auto length = static_cast<std::int32_t>(sqlText_.size());
    // Position is the 1-based index of the next character, so anything below the length means text
    // is left after the statement.
    auto moreText = [&] { return position_.Position < length; };

    try {
        // A handle left prepared on another statement of the text (the last one of a script run
        // before) is not the statement this run starts with.
        if (prepared_ && preparedAt_ != saved_.Position) SetPrepared(false);
        for (;;) {
            try {
                try {
                    // Prepares the statement just read, unless it is already prepared.
                    // multiStatement is set even when preparing fails, so the outer catch re-reads
                    // the first statement.
                    SetPrepared(true);
                } catch (...) {
                    if (moreText()) multiStatement = true;
                    throw;
                }
                if (moreText()) multiStatement = true;

                struct TCallbacksRemoved {
                    TKESTRAQuery& query;
                    ~TCallbacksRemoved() { query.RemoveCallbacks(); }
                } removed{*this};
                const TStatementKind kind = handle_->Kind();
                // scriptTransaction is true from a START TRANSACTION of the text until the next
                // COMMIT or ROLLBACK in it.
                if (kind == TStatementKind::StartTransaction) scriptTransaction = true;
                if (kind == TStatementKind::Rollback || kind == TStatementKind::Commit) {
                    scriptTransaction = false;
                }
                InstallCallbacks();
                if (BeforeExecute) BeforeExecute(*this);
                // Clearing the plan first means a failed statement leaves no plan of an earlier
                // one.
                plan_.Clear();
                // built must outlive Execute, because View points into its vectors.
                const TBuiltStatementParams built = params_.BuildStatementParams();
                engine::sql::TExecuteResult executed =
                    handle_->Execute(built.View(), requestPlan_);
                result = executed.ResultCursor;
                // The sum is taken in 64 bits and clamped. For example, 2147483000 plus 1000 gives
                // 2147483647 instead of wrapping.
                const std::int64_t rows =
                    static_cast<std::int64_t>(rowsAffected_) + handle_->RowsAffected();
                rowsAffected_ = static_cast<std::int32_t>(
                    std::clamp<std::int64_t>(rows, std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max()));
                executionTime_ += handle_->ExecutionTime();
                plan_.SetText(executed.PlanText);
            } catch (const std::exception& error) {
                // A failed statement leaves no result cursor, so a failing final SELECT opens
                // nothing.
                result = nullptr;
                if (!DoQueryError(error, action)) {
                    RollbackScriptTransaction(scriptTransaction);
                    throw;
                }
                if (action == TAbortAction::aaAbort) {
                    RollbackScriptTransaction(scriptTransaction);
                    platform::Abort();
                }
                // With aaRetry, parsing resumes at the failed statement. With aaContinue,
                // position_ is already past it, so the next statement runs.
                if (action == TAbortAction::aaRetry) position_ = saved_;
            }
            // AfterExecute fires after each statement, including a failed one whose handler chose
            // to go on.
            if (AfterExecute) AfterExecute(*this);
            if (position_.Position >= length) break;
            ParseStatement(CreateParams());
            // An empty conversion (only blanks or a final ";" left) ends the run without another
            // prepare.
            if (converted_.empty()) break;
            // Dropping the handle lets the next pass prepare the statement just read.
            SetPrepared(false);
        }
        // Nothing here sets readOnly_ back to false, so a read-only result keeps it true.
        if (result != nullptr && result->IsReadOnly()) readOnly_ = true;
    } catch (...) {
        if (multiStatement) {
            // After a script, success or failure, the first statement is read again. The handle
            // left on the last statement fails the check at the next run's start and is prepared
            // again.
            position_ = {};
            ParseStatement(CreateParams());
        }
        throw;
    }
    if (multiStatement) {
        position_ = {};
        ParseStatement(CreateParams());
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Transfers

std::int32_t TKESTRAQuery::ImportTable(const std::string& fileName, char delimiter,
                                       bool readHeaders, const platform::TStringList* fieldNames,
                                       const std::string& dateFormat, const std::string& timeFormat,
                                       char decimalSeparator) {
    // Transfers need the open result; cursor_ is its cursor.
    CheckActive();
    return DoImportTable(
        *cursor_, fileName,
        {delimiter, readHeaders, decimalSeparator, dateFormat, timeFormat, fieldNames});
}

std::int32_t TKESTRAQuery::ExportTable(const std::string& fileName, char delimiter,
                                       bool writeHeaders, const platform::TStringList* fieldNames,
                                       const std::string& dateFormat, const std::string& timeFormat,
                                       char decimalSeparator) {
    CheckActive();
    return DoExportTable(
        *cursor_, fileName,
        {delimiter, writeHeaders, decimalSeparator, dateFormat, timeFormat, fieldNames});
}

void TKESTRAQuery::LoadFromStream(platform::TStream& stream) {
    CheckActive();
    DoLoadFromStream(*cursor_, stream);
}

void TKESTRAQuery::SaveToStream(platform::TStream& stream) {
    CheckActive();
    DoSaveToStream(*cursor_, stream);
}

// ---------------------------------------------------------------------------------------------
// Master parameters

void TKESTRAQuery::SetParamsFromCursor() {
    // Runs only with a DataSource (see InstallCallbacks).
    platform::data::TDataSet* master = DataSource()->DataSet();
    if (master == nullptr) return;
    master->FieldDefsUpdate();
    for (int i = 0; i < params_.Count(); ++i) {
        TKESTRAParam& param = *params_.GetItem(i);
        if (param.Bound()) continue;
        param.AssignField(*master->FieldByName(param.Name()));
        // AssignField marks the parameter bound. Clearing that flag keeps the master value from
        // counting as assigned, so the next run takes the master's current value again.
        param.SetBound(false);
    }
}

void TKESTRAQuery::RefreshParams() {
    DisableControls();
    try {
        platform::data::TDataSource* source = DataSource();
        platform::data::TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
        // Rerunning while the master is in dsSetKey is skipped. Closing and opening runs the text
        // again with the master's new values.
        if (master != nullptr && master->Active() && master->State() != TDataSetState::dsSetKey) {
            Close();
            Open();
        }
    } catch (...) {
        // Controls are enabled again on failure too, so the disable count stays balanced.
        EnableControls();
        throw;
    }
    EnableControls();
}

}  // namespace engine::components
