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
    platform::data::TIndexDefs& IndexDefs() { return indexDefs_; }
    // Refills IndexDefs from the table (its own cursor, or a shared one opened for the purpose)
    // when they are not up to date.
    void UpdateIndexDefs() override;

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

    platform::data::TIndexDefs indexDefs_{this};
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
