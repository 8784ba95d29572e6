// The database component: binding to a session, connecting a folder as a directory of the
// storage engine, transactions and the name checks.
#include "engine/components/KESTRADatabase.h"

#include <algorithm>
#include <vector>

#include "engine/components/KESTRADBDataSet.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRASession.h"
#include "engine/storage/Support.h"
#include "platform/core/Cp1252.h"
#include "platform/data/DataSet.h"
#include "platform/data/DataTypes.h"

namespace engine::components {

namespace {

// "\" becomes "/": paths are native.
std::string NativeSlashes(std::string_view path) {
    return engine::storage::NormalizeSlashes(path);
}

// The session a new database binds: the owner when it is a session, an auto-session among the
// owner's components, else the default session.
TKESTRASession* InitialSession(platform::TComponent* owner) {
    // An owner that is itself a session wins; otherwise the owner's components are scanned in
    // order and the first auto-named session is taken; a null owner skips the scan.
    if (auto* session = dynamic_cast<TKESTRASession*>(owner)) return session;
    if (owner != nullptr) {
        for (int i = 0; i < owner->ComponentCount(); ++i) {
            auto* session = dynamic_cast<TKESTRASession*>(owner->Components(i));
            if (session != nullptr && session->AutoSessionName()) return session;
        }
    }
    return GetDefaultSession();
}

}  // namespace

TKESTRADatabase::TKESTRADatabase(platform::TComponent* owner)
    : platform::data::TCustomConnection(owner) {
    // Binding registers the database in the session's list, and the copied name lets a later
    // BindSession find the same session by name.
    TKESTRASession* session = InitialSession(owner);
    SetBoundSession(session);
    if (session != nullptr) sessionName_ = session->SessionName();
}

TKESTRADatabase::~TKESTRADatabase() {
    // Close may raise, but nothing may leave a destructor, so the exception goes to the platform's
    // handler.
    try {
        Close();
    } catch (...) {
        platform::HandleCurrentException();
    }
    // Taken off the session's list after closing, so the list keeps no pointer to a freed
    // database.
    if (session_ != nullptr) session_->RemoveDatabase(this);
}

std::string_view TKESTRADatabase::EngineVersion() const noexcept {
    return kEngineVersion;
}

bool TKESTRADatabase::Streaming() const {
    // While properties are being read in, the setters store values without their checks.
    return ComponentState().Contains(platform::TComponentStateFlag::csReading);
}

void TKESTRADatabase::CheckConnected() const {
    if (!Connected()) platform::DatabaseError(std::string(messages::kDatabaseClosed));
}

void TKESTRADatabase::CheckDisconnected() const {
    if (Connected()) platform::DatabaseError(std::string(messages::kDatabaseOpen));
}

// ---- Session binding ----

void TKESTRADatabase::SetBoundSession(TKESTRASession* session) {
    // The database leaves the old session's list before joining the new one, so it is never listed
    // in two sessions.
    if (session == session_) return;
    if (session_ != nullptr) session_->RemoveDatabase(this);
    session_ = session;
    if (session_ != nullptr) session_->AddDatabase(this);
}

// Activating uses GetSession, which raises for an unknown name; otherwise FindSession, and a null
// result keeps the current binding.
void TKESTRADatabase::BindSession(bool activate) {
    TKESTRAEngine* engine = GetEngineComponent();
    TKESTRASession* session = nullptr;
    if (engine != nullptr) {
        session = activate ? engine->GetSession(sessionName_) : engine->FindSession(sessionName_);
    }
    if (session != nullptr && session != session_) SetBoundSession(session);
    try {
        // A clashing name is cleared before the rethrow, so the database does not stay registered
        // under a name that clashes.
        CheckDuplicateName(databaseName_);
    } catch (...) {
        databaseName_.clear();
        throw;
    }
    if (activate && session_ != nullptr) session_->SetActive(true);
}

void TKESTRADatabase::BoundSessionGone(bool wasDefault) noexcept {
    try {
        if (!wasDefault) Close();
    } catch (...) {
        platform::HandleCurrentException();
    }
    // The session has already let go of its list.
    session_ = nullptr;
    sessionName_.clear();
    // The cleared name is looked up without activating, so BindSession does not raise for it.
    try {
        BindSession(false);
    } catch (...) {
        platform::HandleCurrentException();
    }
}

void TKESTRADatabase::CheckDuplicateName(const std::string& name) {
    // An empty name or an unbound database has nothing to clash with.
    if (name.empty() || session_ == nullptr) return;
    TKESTRADatabase* other = session_->FindDatabaseByName(name, this, true);
    if (other == nullptr) return;
    // A permanent namesake, or a temporary one still held by an OpenDatabase, raises; only an
    // unheld temporary namesake gives way and is freed so this database can take the name.
    if (!other->Temporary() || other->OpenCount() > 0) {
        platform::DatabaseError(platform::data::FormatMessage(messages::kDatabaseNameExists, name));
    }
    delete other;  // a temporary namesake that no OpenDatabase holds
}

// ---- Connecting ----

void TKESTRADatabase::DoConnect() {
    if (Connected()) return;
    // Only a temporary database may connect without a name.
    if (databaseName_.empty() && !temporary_) {
        platform::DatabaseError(std::string(messages::kDatabaseNameMissing));
    }
    BindSession(true);
    session_->SetActive(true);
    const std::string name =
        engine::storage::StripBackslashes(platform::Utf8ToCp1252(databaseName_));
    // The in-memory database has no folder, so it gets an empty path; any other name uses
    // Directory, converted to Cp1252.
    const std::string path = engine::storage::IsMemoryDatabase(name)
                                 ? std::string()
                                 : platform::Utf8ToCp1252(directory_);
    engineDirectory_ = session_->EngineSession()->OpenDataDirectory(
        name, path, {.KeepTablesOpen = keepTablesOpen_});
    // A directory opened here is owned by this component, so DoDisconnect gives it back to the
    // engine session.
    attached_ = false;
}

void TKESTRADatabase::DoDisconnect() {
    if (!Connected()) return;
    // Datasets close while the directory still exists.
    CloseDataSets();
    // An attached directory belongs elsewhere: only the flag is cleared and the directory stays
    // open.
    if (attached_) {
        attached_ = false;
    } else if (session_ != nullptr && session_->EngineSession() != nullptr) {
        session_->EngineSession()->CloseDataDirectory(engineDirectory_, false);
    }
    // A null directory makes GetConnected false; every OpenDatabase hold is dropped with it.
    engineDirectory_ = nullptr;
    openCount_ = 0;
}

void TKESTRADatabase::CloseDataSets() {
    // The previous flag is saved and restored, so a nested call does not clear it while the outer
    // loop still runs.
    const bool nested = closingDataSets_;
    closingDataSets_ = true;
    try {
        // The last registered dataset goes first; closing normally unregisters it, so the count
        // falls on each turn.
        while (DataSetCount() > 0) {
            platform::data::TDataSet* dataSet = DataSets(DataSetCount() - 1);
            if (auto* bound = dynamic_cast<TKESTRADBDataSet*>(dataSet)) {
                bound->Disconnect();
            } else {
                dataSet->Close();
            }
            // A dataset that stays registered after closing is taken off the list here.
            if (DataSetCount() > 0 && DataSets(DataSetCount() - 1) == dataSet) {
                UnRegisterClient(dataSet);
            }
        }
    } catch (...) {
        closingDataSets_ = nested;
        throw;
    }
    closingDataSets_ = nested;
}

void TKESTRADatabase::AttachDirectory(engine::storage::TDataDirectory* directory) {
    // attached_ makes DoDisconnect leave the directory open; the name and folder come from the
    // directory, converted to UTF-8.
    engineDirectory_ = directory;
    attached_ = true;
    databaseName_ = platform::Cp1252ToUtf8(directory->Name().view());
    directory_ =
        platform::Cp1252ToUtf8(engine::storage::StripTrailingBackslashes(directory->Path().view()));
}

void TKESTRADatabase::Loaded() {
    // When the streamed state asks for a connection, binding is left to DoConnect, which binds
    // with activation; otherwise the session is bound here without activating it.
    const bool connecting = StreamedConnected();
    platform::data::TCustomConnection::Loaded();
    if (!connecting) BindSession(false);
}

// ---- Transactions ----

bool TKESTRADatabase::InTransaction() const noexcept {
    // Without a directory this answers false instead of raising.
    return engineDirectory_ != nullptr && engineDirectory_->TransactionActive();
}

void TKESTRADatabase::StartTransaction(const platform::TStringList* tables) {
    CheckConnected();
    // A directory allows one transaction at a time.
    if (engineDirectory_->TransactionActive()) {
        platform::DatabaseError(
            platform::data::FormatMessage(messages::kActiveTransaction, databaseName_));
    }
    // A null list leaves the names empty; each name goes to Cp1252.
    std::vector<std::string> names;
    if (tables != nullptr) {
        for (int i = 0; i < tables->Count(); ++i) {
            names.push_back(platform::Utf8ToCp1252((*tables)[i]));
        }
    }
    engineDirectory_->StartTransaction(names);
}

void TKESTRADatabase::Commit(bool flush) {
    CheckConnected();
    EndTransaction(true, flush);
}

void TKESTRADatabase::Rollback() {
    CheckConnected();
    EndTransaction(false, false);
}

void TKESTRADatabase::EndTransaction(bool commit, bool flush) {
    if (!InTransaction()) {
        platform::DatabaseError(
            platform::data::FormatMessage(messages::kNoActiveTransaction, databaseName_));
    }
    if (commit) {
        engineDirectory_->CommitTransaction(flush, true);
    } else {
        engineDirectory_->RollbackTransaction();
    }
}

// ---- Settings ----

void TKESTRADatabase::SetDatabaseName(const std::string& value) {
    // Normalized before the comparison, so "a\b" and "a/b" are the same name and no change.
    const std::string name = NativeSlashes(value);
    if (Streaming()) {
        databaseName_ = name;
        return;
    }
    // An unchanged name passes even while connected.
    if (name == databaseName_) return;
    CheckDisconnected();
    // A folder path as a name is allowed only for temporary databases.
    if (!name.empty() && engine::storage::IsDirectoryPath(name) && !temporary_) {
        platform::DatabaseError(
            platform::data::FormatMessage(messages::kInvalidDatabaseName, name));
    }
    // Checked before the assignment, so a rejected name leaves the old one in place.
    CheckDuplicateName(name);
    databaseName_ = name;
}

void TKESTRADatabase::SetDirectory(const std::string& value) {
    const std::string folder = NativeSlashes(value);
    if (Streaming()) {
        directory_ = folder;
        return;
    }
    // Compared before the trailing separators go, so the same folder written with one is a
    // change.
    if (folder == directory_) return;
    CheckDisconnected();
    // "data/" is stored as "data"; "/" strips to "" and is restored to "/".
    std::string stored = engine::storage::StripTrailingBackslashes(folder);
    // The root folder keeps its separator: an empty Directory would mean the current folder.
    if (stored.empty() && engine::storage::IsDirectoryPath(folder)) stored = "/";
    directory_ = stored;
}

void TKESTRADatabase::SetRemoteDatabase(const std::string& value) {
    const std::string name = engine::storage::StripBackslashes(NativeSlashes(value));
    if (Streaming()) {
        remoteDatabase_ = name;
        return;
    }
    if (name == remoteDatabase_) return;
    CheckDisconnected();
    remoteDatabase_ = name;
}

void TKESTRADatabase::SetSessionName(const std::string& value) {
    if (Streaming()) {
        sessionName_ = value;
        return;
    }
    // An unchanged name does nothing; a new one is stored, then rebound without activating, so a
    // name with no session yet keeps the old binding.
    if (value == sessionName_) return;
    CheckDisconnected();
    sessionName_ = value;
    BindSession(false);
}

void TKESTRADatabase::SetKeepConnection(bool value) {
    keepConnection_ = value;
    // Turning it off closes at once when no OpenDatabase holds the database; turning it on only
    // stores the flag.
    if (!value && openCount_ == 0) Close();
}

void TKESTRADatabase::SetKeepTablesOpen(bool value) {
    // Raises while connected, even when the value is unchanged.
    CheckDisconnected();
    keepTablesOpen_ = value;
}

}  // namespace engine::components
