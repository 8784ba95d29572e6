// TKESTRADatabase: a database (a folder of table files, or the in-memory database "Memory") as
// a connection component.
//
// A database component names a database for the datasets: DatabaseName, by which they find it,
// Directory, the folder that holds its tables, and SessionName, the session it lives in.
// Connecting opens the folder as a TDataDirectory through the session's engine session (which
// shares one directory per folder among the session's databases); disconnecting closes every
// registered dataset, last first, and gives the directory back.
//
// Guarantees:
// - Connected is true exactly while the component holds a directory.
// - DatabaseName is unique among the databases of the session without regard to letter case;
//   DatabaseName, Directory, SessionName and KeepTablesOpen cannot change while connected.
// - Paths are native: "\" in DatabaseName and Directory becomes "/". A name holding "/" is a
//   folder path, allowed only for the temporary databases a session makes in OpenDatabase.
// - A database whose session is freed binds the default session (and closes first unless it
//   was bound to the default session).
// - Transactions run through the directory; a commit with Flush writes the table files to the
//   disk before it returns.
// - Execute runs an SQL text through a query on this database; a query of its own is freed
//   again, also when the text fails.
//
// The caller guarantees: the engine component exists while database components exist.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/DataDirectory.h"
#include "platform/core/StringList.h"
#include "platform/data/Connection.h"

namespace engine::components {

class TKESTRAParams;
class TKESTRAQuery;
class TKESTRASession;

namespace messages {
inline constexpr std::string_view kDatabaseClosed =
    "Cannot perform this operation on a closed database";
inline constexpr std::string_view kDatabaseOpen =
    "Cannot perform this operation on an open database";
inline constexpr std::string_view kDatabaseNameMissing = "Database name is missing";
inline constexpr std::string_view kNoActiveTransaction = "Database '%s' has no active transaction";
inline constexpr std::string_view kActiveTransaction =
    "Database '%s' already has an active transaction";
inline constexpr std::string_view kInvalidDatabaseName = "Database name '%s' is not valid";
inline constexpr std::string_view kDatabaseNameExists = "Database name '%s' already exists";
}  // namespace messages

class TKESTRADatabase : public platform::data::TCustomConnection {
  public:
    // Binds the owner when it is a session component, else the default session.
    explicit TKESTRADatabase(platform::TComponent* owner);
    ~TKESTRADatabase() override;

    std::string ClassName() const override { return "TKESTRADatabase"; }

    std::string_view EngineVersion() const noexcept;
    void SetEngineVersion(std::string_view) noexcept {}  // read only

    // ---- Settings ----

    const std::string& DatabaseName() const noexcept { return databaseName_; }
    void SetDatabaseName(const std::string& value);
    const std::string& Directory() const noexcept { return directory_; }
    void SetDirectory(const std::string& value);
    const std::string& RemoteDatabase() const noexcept { return remoteDatabase_; }
    void SetRemoteDatabase(const std::string& value);
    // Keep the database connected when no dataset uses it; False closes it at once when no
    // OpenDatabase holds it.
    bool KeepConnection() const noexcept { return keepConnection_; }
    void SetKeepConnection(bool value);
    // Handed to the directory when it is opened.
    bool KeepTablesOpen() const noexcept { return keepTablesOpen_; }
    void SetKeepTablesOpen(bool value);
    const std::string& SessionName() const noexcept { return sessionName_; }
    void SetSessionName(const std::string& value);

    // ---- Datasets and transactions ----

    // Closes every registered dataset, from the last registered to the first.
    void CloseDataSets();
    virtual void StartTransaction(const platform::TStringList* tables = nullptr);
    virtual void Commit(bool flush);
    virtual void Rollback();
    bool InTransaction() const noexcept;
    // Commit (with flush) or roll back the directory's transaction, without the connection
    // check of Commit and Rollback.
    void EndTransaction(bool commit, bool flush);

    // Runs an SQL text (UTF-8) on this database and returns the rows it affected: through the
    // query given (closed, bound to this database, its text replaced) or a query of its own.
    // The values of params go to the query's parameters of the same names. Connects first.
    std::int32_t Execute(const std::string& sql, const TKESTRAParams* params = nullptr,
                         TKESTRAQuery* query = nullptr);

    // ---- What the session and the datasets read ----

    TKESTRASession* Session() const noexcept { return session_; }
    engine::storage::TDataDirectory* EngineDirectory() const noexcept { return engineDirectory_; }
    bool Temporary() const noexcept { return temporary_; }
    int OpenCount() const noexcept { return openCount_; }
    // Wraps a directory that exists already; disconnecting leaves it alone.
    void AttachDirectory(engine::storage::TDataDirectory* directory);

  protected:
    void DoConnect() override;
    void DoDisconnect() override;
    bool GetConnected() const override { return engineDirectory_ != nullptr; }
    void Loaded() override;

  private:
    friend class TKESTRASession;
    friend class TKESTRADBDataSet;

    // Finds the session of SessionName (raising for an unknown name when activating), binds it,
    // checks the name and, when activating, activates the session.
    void BindSession(bool activate);
    void SetBoundSession(TKESTRASession* session);
    // The bound session is being freed: close unless it was the default session, then bind the
    // default session.
    void BoundSessionGone(bool wasDefault) noexcept;
    void CheckDuplicateName(const std::string& name);
    void CheckConnected() const;
    void CheckDisconnected() const;
    bool Streaming() const;

    bool temporary_ = false;
    int openCount_ = 0;
    bool attached_ = false;
    engine::storage::TDataDirectory* engineDirectory_ = nullptr;
    TKESTRASession* session_ = nullptr;
    std::string databaseName_;
    std::string directory_;
    std::string remoteDatabase_;
    bool keepConnection_ = true;
    bool keepTablesOpen_ = false;
    std::string sessionName_;
    // CloseDataSets is closing the datasets: a hold they give back does not close or free the
    // database under it.
    bool closingDataSets_ = false;
};

}  // namespace engine::components
