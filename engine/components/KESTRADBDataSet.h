// TKESTRADBDataSet: the dataset core bound to a database component by name.
//
// The dataset carries DatabaseName and SessionName and holds its database component for as long
// as at least one of sixteen reasons (DBFlags) is set: 0 while its cursor is open (or a query
// runs), 1 while a query is prepared, 3 while a table-level operation runs, 4 and 5 while the
// table reads its field or index definitions closed, 6 for a provider transaction or statement.
// The first reason opens the database through the named session (OpenDatabase, which makes a
// temporary database component when the session has none of that name) and registers the
// dataset with it, so the database's CloseDataSets reaches it; the last one gives it back.
//
// Guarantees:
// - DatabaseName and SessionName change only while the dataset is closed and holds no
//   database; "\" in DatabaseName becomes "/" (paths are native).
// - A failure while the first reason opens the database leaves DBFlags empty.
// - The dataset leaves its database's client list before it is destroyed.
//
// The caller guarantees: the session and database components outlive the holds on them.
#pragma once

#include <cstdint>
#include <string>

#include "engine/components/KESTRADataSet.h"

namespace engine::components {

class TKESTRADatabase;

// The reasons for holding the database.
enum class TDBFlag : int {
    dbOpen = 0,
    dbPrepared = 1,
    dbMaintenance = 3,
    dbFieldDefs = 4,
    dbIndexDefs = 5,
    dbProvider = 6,
};

class TKESTRADBDataSet : public TKESTRADataSet {
  public:
    explicit TKESTRADBDataSet(platform::TComponent* owner);
    ~TKESTRADBDataSet() override;

    std::string ClassName() const override { return "TKESTRADBDataSet"; }

    const std::string& DatabaseName() const noexcept { return databaseName_; }
    void SetDatabaseName(const std::string& value);
    const std::string& SessionName() const noexcept { return sessionName_; }
    void SetSessionName(const std::string& value);

    // The database held while a reason is set; nullptr otherwise.
    TKESTRADatabase* Database() const noexcept { return database_; }
    std::uint16_t DBFlags() const noexcept { return dbFlags_; }
    bool DBFlag(TDBFlag reason) const noexcept;

    // Closes the dataset (the database's CloseDataSets calls it).
    virtual void Disconnect();
    // Sets or clears a reason; the result is its previous state.
    virtual bool SetDBFlag(TDBFlag reason, bool value);

  protected:
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    // The database component of DatabaseName in the session of SessionName, opened and held.
    TKESTRADatabase* OpenDatabase();
    // DatabaseName or SessionName is about to change (a query unprepares here).
    virtual void NamesChanging() {}

    // Holds the database for a scope: the reason set, and given back on every path out when it
    // was not set before.
    class THold {
      public:
        THold(TKESTRADBDataSet& dataSet, TDBFlag reason)
            : dataSet_(dataSet), reason_(reason), wasSet_(dataSet.SetDBFlag(reason, true)) {}
        ~THold() {
            if (!wasSet_) dataSet_.SetDBFlag(reason_, false);
        }
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;

      private:
        TKESTRADBDataSet& dataSet_;
        TDBFlag reason_;
        bool wasSet_;
    };

  private:
    // A named session that lacks the database of that name gets it from the default session.
    void BindDatabaseSession();
    void ReleaseDatabase() noexcept;

    std::uint16_t dbFlags_ = 0;
    TKESTRADatabase* database_ = nullptr;
    std::string databaseName_;
    std::string sessionName_;
};

}  // namespace engine::components
