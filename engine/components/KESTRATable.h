// TKESTRATable: the dataset component over one stored table.
//
// A table component opens a cursor on TableName in the database named by DatabaseName,
// exclusively or shared, read-only or not, and shows it through the dataset core: navigation,
// editing under record locks, filters and Locate come from TKESTRADataSet. This class adds the
// choice of the active index by name (IndexName) or by field list (IndexFieldNames), key
// searches (FindKey, FindNearest, SetKey/GotoKey/GotoNearest), ranges (SetRange, ApplyRange,
// CancelRange), the master-detail link (MasterSource, MasterFields) and Exists.
//
// Guarantees:
// - TableName, Exclusive and ReadOnly change only while the table is closed; a TableName with
//   a folder puts the folder (with its "/") into DatabaseName.
// - Switching the index keeps the current record; an unknown name (10022) or a field list that
//   no index starts with leaves the previous index in force.
// - A search that finds nothing leaves the current record as it was and fires no after-scroll.
// - A range is applied only when its keys changed, and then the table moves to its first record.
// - A detail follows its master: every master scroll or change of a master field sets the range
//   of the master fields' values on the leading fields of the detail's active index.
// - IndexDefs mirror the table's indexes (primary first; the text index not listed).
//
// The caller guarantees: the data source of MasterSource outlives the link or is cleared first.
#pragma once

#include <string>
#include <vector>

#include "engine/components/KESTRADBDataSet.h"
#include "engine/components/KESTRADefs.h"
#include "platform/core/StringList.h"
#include "platform/data/DataSource.h"
#include "platform/data/FieldDefs.h"

namespace engine::components {

namespace messages {
inline constexpr std::string_view kMissingTableName = "Missing table name";
}  // namespace messages

class TKESTRATable : public TKESTRADBDataSet {
  public:
    explicit TKESTRATable(platform::TComponent* owner);
    ~TKESTRATable() override;

    std::string ClassName() const override { return "TKESTRATable"; }

    std::string_view EngineVersion() const noexcept;
    void SetEngineVersion(std::string_view) noexcept {}  // read only

    // ---- The table ----

    const std::string& TableName() const noexcept { return tableName_; }
    void SetTableName(const std::string& value);
    bool Exclusive() const noexcept { return exclusive_; }
    void SetExclusive(bool value);
    bool ReadOnly() const noexcept { return readOnly_; }
    void SetReadOnly(bool value);
    // True when the table is open or its data file exists.
    bool Exists();

    // ---- Indexes ----

    std::string IndexName() const { return byFields_ ? std::string() : indexText_; }
    void SetIndexName(const std::string& value);
    std::string IndexFieldNames() const { return byFields_ ? indexText_ : std::string(); }
    void SetIndexFieldNames(const std::string& value);
    // Refills IndexDefs from the table (its own cursor, or a shared one opened for the purpose)
    // when they are not up to date.
    void UpdateIndexDefs() override;

    // ---- Definitions (KESTRATableMaintenance.cpp) ----

    // The table's own definitions: what CreateTable makes, and a mirror of the open or closed
    // table's definitions once brought up to date (hidden result columns and the text index
    // not listed). They stand in for the data-set layer's FieldDefs, which the table fills
    // alongside (TDataSet::FieldDefs()).
    TKESTRAFieldDefs& FieldDefs() noexcept { return fieldDefs_; }
    TKESTRAIndexDefs& IndexDefs() noexcept { return indexDefs_; }
    // Set by a change of either list made by hand (not by definitions read from the table).
    bool StoreDefs() const noexcept { return storeDefs_; }
    void SetStoreDefs(bool value) noexcept { storeDefs_ = value; }

    // ---- Creation and maintenance (KESTRATableMaintenance.cpp) ----
    //
    // Each holds the database while it runs; operations on the whole table use the table's
    // own cursor when it is open and a temporary one otherwise. CreateTable, DeleteTable,
    // VerifyTable, RepairTable, RenameTable, OptimizeTable, AlterTable and UpgradeTable need the
    // table closed.

    // What CreateTable takes besides the definitions; the defaults are the application's.
    struct TCreateTableParams {
        std::uint32_t LocaleID = 0;
        std::uint16_t UserMajorVersion = 1;
        std::uint16_t UserMinorVersion = 0;
        bool Encrypted = false;
        std::string Password;
        std::string Description;
        std::uint32_t IndexPageSize = 4096;
        std::uint32_t BlobBlockSize = 512;
        std::int32_t LastAutoIncValue = -1;
        // ';'-separated fields of the text index.
        std::string TextIndexFields;
        // nullptr keeps the engine's stop words.
        const platform::TStringList* TextIndexStopWords = nullptr;
        std::string TextIndexSpaceChars;
        std::string TextIndexIncludeChars;
    };
    // The table from FieldDefs and IndexDefs (the primary definition moved first); an existing
    // table is refused (engine error 13060).
    void CreateTable(const TCreateTableParams& params);
    void CreateTable() { CreateTable(TCreateTableParams{}); }
    // Every record removed; an open table must be exclusive (10253).
    void EmptyTable();
    void DeleteTable();
    // The table's name within its database (a name, never a path).
    void RenameTable(const std::string& newName);
    // True when the table is sound.
    bool VerifyTable();
    // The engine's answer: true when nothing was wrong.
    bool RepairTable(bool forceIndexRebuild);
    // Rebuilt in the order of the index named (empty: primary); returns the records copied.
    std::int32_t OptimizeTable(const std::string& indexName = {}, bool noBackupFiles = false);
    // The table's definition replaced by FieldDefs and IndexDefs: a definition read from the
    // table keeps its field's values, one added since starts empty.
    void AlterTable(bool noBackupFiles = false);
    // The table's records copied into another table (replaced), of this database or of the
    // folder named.
    void CopyTable(const std::string& destinationDatabase, const std::string& destinationTable,
                   bool copyIndexes);
    // A secondary index added and built; an open table must be exclusive.
    void AddIndex(const std::string& name, const std::string& fields,
                  platform::data::TIndexOptions options, const std::string& descFields = {},
                  TIndexCompression compression = engine::storage::icNone);
    void DeleteIndex(const std::string& name);
    // A table of an older format rewritten in the current one.
    void UpgradeTable();

    // Delimited text and the engine's stream format (see TKESTRADataSet::DoImportTable ...).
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

    // ---- Keys and ranges ----

    // Values for the leading fields of the active index; true with the table on the first
    // matching record in index order.
    bool FindKey(const std::vector<platform::Variant>& values);
    // The first record whose key is not below the values (the last record when none is).
    void FindNearest(const std::vector<platform::Variant>& values);
    // The lookup key edited through the fields in the set-key state (cleared, or as it was).
    void SetKey();
    void EditKey();
    bool GotoKey();
    void GotoNearest();
    // The leading key fields the key edited in the set-key state takes part with (0: all).
    int KeyFieldCount() const { return TKESTRADataSet::KeyFieldCount(); }
    void SetKeyFieldCount(int count) { TKESTRADataSet::SetKeyFieldCount(count); }
    void SetRange(const std::vector<platform::Variant>& startValues,
                  const std::vector<platform::Variant>& endValues);
    // The range start and end edited through the fields in the set-key state.
    void SetRangeStart();
    void SetRangeEnd();
    void ApplyRange();
    void CancelRange();

    // ---- Master-detail ----

    platform::data::TDataSource* MasterSource() const { return masterLink_.DataSource(); }
    void SetMasterSource(platform::data::TDataSource* source);
    const std::string& MasterFields() const { return masterLink_.FieldNames(); }
    void SetMasterFields(const std::string& value) { masterLink_.SetFieldNames(value); }
    platform::data::TDataSource* GetDataSource() const override { return MasterSource(); }

    void DataEvent(platform::data::TDataEvent event, std::intptr_t info) override;

  protected:
    engine::cursor::TTableCursor* CreateHandle() override;
    void OpenIndex() override;
    bool GetCanModify() override;
    void DoOnNewRecord() override;
    void AddFieldDesc(const TFieldDefInfo& info) override;
    void ClearFieldDefs() override;
    // Both lists from the table: its own cursor, or a shared one opened for the purpose.
    void InitFieldDefs() override;
    void SaveViewSettings() override;
    void RestoreViewSettings() override;

  private:
    // Looks the lookup key up on the active index (exact, or the nearest key not below it).
    bool SeekLookupKey(bool nearest);
    void SetIndex(const std::string& value, bool byFields);
    // The index name that the text stands for: the text itself, or the index found for the
    // field list (the missing-index error when none is).
    std::string ResolveIndexName(const std::string& text, bool byFields);
    void CheckMasterRange();
    void MasterChanged();
    void MasterDisabled();
    std::unique_ptr<engine::cursor::TTableCursor> OpenTableCursor(bool exclusive);
    // A closed cursor on TableName, exclusive, writable unless ReadOnly.
    std::unique_ptr<engine::cursor::TTableCursor> ClosedTableCursor();
    // The table's own cursor when open, else a temporary one (opened with the mode given).
    engine::cursor::TTableCursor* WorkCursor(
        std::unique_ptr<engine::cursor::TTableCursor>& temporary, bool exclusive);
    // The engine definition of FieldDefs and IndexDefs (field numbers set); alter: a definition
    // not read from the table gets a number the table does not use.
    engine::storage::TTableDefinition BuildTableDefinition(const TCreateTableParams& params,
                                                           bool alter);
    // At most one primary index definition, moved first.
    void MovePrimaryIndexFirst();
    // A definition of the table's descriptor (reading the table: StoreDefs stays).
    void AddIndexDefFromDescriptor(const engine::storage::TIndexDescriptor& index, int number,
                                   const engine::cursor::TTableCursor& cursor);
    void DefsChanged();
    // Runs a verification or repair with the dispatchers of those events installed.
    bool RunRepair(bool verifyOnly, bool forceIndexRebuild);

    TKESTRAFieldDefs fieldDefs_{this};
    TKESTRAIndexDefs indexDefs_{this};
    bool storeDefs_ = false;
    // Definitions being read from the table, or cleared: they do not set StoreDefs.
    bool addingDefs_ = false;
    bool clearingDefs_ = false;
    platform::data::TMasterDataLink masterLink_{this};
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool byFields_ = false;
    std::string tableName_;
    std::string indexText_;
    platform::data::TDataSource* savedMasterSource_ = nullptr;
    std::string savedMasterFields_;
};

}  // namespace engine::components
