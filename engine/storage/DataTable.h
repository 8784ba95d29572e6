// The table object: the state of one open table, shared by every cursor that has the table open
// in a database directory.
//
// This header is the table object's contract with the database directory (DataDirectory.h):
// the names and flags the directory reads and sets, and the file and transaction operations it
// calls. The table object's module implements the operations (the class becomes concrete there)
// and installs its maker with SetDataTableMaker; until a maker is installed, a directory cannot
// make table objects (MakeDataTable throws std::logic_error).
//
// Caller: a table object belongs to one directory and is used from that directory's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/ShortString.h"

namespace engine::storage {

class TDataDirectory;
class TDataTableLocks;
// Everything CreateTableFiles writes into a new table's files (locale, versions, sizes,
// description, password, field and index descriptors); declared with the table object.
struct TTableDefinition;

class TDataTable {
  public:
    explicit TDataTable(TDataDirectory* directory) : directory_(directory) {}
    virtual ~TDataTable() = default;
    TDataTable(const TDataTable&) = delete;
    TDataTable& operator=(const TDataTable&) = delete;

    TDataDirectory* Directory() const noexcept { return directory_; }

    // ---- Names and flags ----

    // The table name as the directory keeps it (trimmed, with or without the data extension).
    const platform::ShortString& TableName() const noexcept { return tableName_; }
    void SetTableName(std::string_view name) { tableName_ = platform::ShortString(name); }
    // The name as the opener gave it; messages use it when it is not empty.
    const platform::ShortString& DisplayName() const noexcept { return displayName_; }
    void SetDisplayName(std::string_view name) { displayName_ = platform::ShortString(name); }
    std::string GetName() const {
        return displayName_.empty() ? tableName_.str() : displayName_.str();
    }

    bool Exclusive() const noexcept { return exclusive_; }
    void SetExclusive(bool value) noexcept { exclusive_ = value; }
    bool ReadOnly() const noexcept { return readOnly_; }
    void SetReadOnly(bool value) noexcept { readOnly_ = value; }
    bool Temporary() const noexcept { return temporary_; }
    void SetTemporary(bool value) noexcept { temporary_ = value; }

    // Cursors that have the table open ("users").
    std::uint16_t OpenCount() const noexcept { return openCount_; }
    bool InTransaction() const noexcept { return inTransaction_; }
    // The table's slot in the directory's lock manager; none for exclusive and unlockable
    // tables.
    TDataTableLocks* LockSlot() const noexcept { return lockSlot_; }

    // The use count: up, and down but not below 0.
    std::uint16_t UseCount() const noexcept { return useCount_; }
    void AddReference() noexcept { ++useCount_; }
    void ReleaseReference() noexcept {
        if (useCount_ > 0) --useCount_;
    }

    // ---- Files ----

    // Opens the table's files unless they are open; counts an open unless doNotCount; verify
    // tests the headers. Any error leaves the files closed and passes on.
    virtual void OpenTableFiles(bool doNotCount, bool verify) = 0;
    // Counts a close unless doNotCount and closes the files when no reason keeps them open;
    // forced drops the cached changes of a temporary exclusive table instead of writing them.
    virtual void CloseTableFiles(bool forced, bool doNotCount) = 0;
    // Counts an open and creates the three files; on error every file made is deleted.
    virtual void CreateTableFiles(const TTableDefinition& definition) = 0;
    virtual void DeleteTableFiles() = 0;
    // Renames (or moves into the target directory's folder) the table's files; the table's name
    // becomes newName.
    virtual void RenameTableFiles(TDataDirectory& target, std::string_view newName,
                                  bool toBackup) = 0;

    // ---- Transactions (the directory decides which tables and which database locks) ----

    virtual void StartTransaction() = 0;
    virtual void Commit(bool flushToDisk, bool end) = 0;
    virtual void Rollback() = 0;

  protected:
    void SetOpenCount(std::uint16_t count) noexcept { openCount_ = count; }
    void SetInTransaction(bool value) noexcept { inTransaction_ = value; }
    void SetLockSlot(TDataTableLocks* slot) noexcept { lockSlot_ = slot; }

  private:
    TDataDirectory* directory_;
    std::uint16_t openCount_ = 0;
    std::uint16_t useCount_ = 0;
    platform::ShortString tableName_;
    platform::ShortString displayName_;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool temporary_ = false;
    bool inTransaction_ = false;
    TDataTableLocks* lockSlot_ = nullptr;
};

// Makes a new, closed table object of the directory.
using TDataTableMaker = std::function<std::unique_ptr<TDataTable>(TDataDirectory& directory)>;
// Installs the maker (an empty maker removes it). Process-wide; set before tables are opened.
void SetDataTableMaker(TDataTableMaker maker);
// A new table object from the installed maker.
std::unique_ptr<TDataTable> MakeDataTable(TDataDirectory& directory);

}  // namespace engine::storage
