// The table component: opening its table, the active index, key searches, ranges, the
// master-detail link and the existence test (see KESTRATable.h).
#include "engine/components/KESTRATable.h"

#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Support.h"
#include "engine/storage/TableFormats.h"
#include "platform/core/Cp1252.h"

namespace engine::components {

using engine::cursor::TTableCursor;
using platform::Variant;
using platform::data::TIndexOption;
using platform::data::TIndexOptions;
using platform::data::TResyncMode;

// The handlers capture this; the destructor detaches the master link only after the table is
// closed.
TKESTRATable::TKESTRATable(platform::TComponent* owner) : TKESTRADBDataSet(owner) {
    masterLink_.OnMasterChange = [this](platform::TObject*) { MasterChanged(); };
    masterLink_.OnMasterDisable = [this](platform::TObject*) { MasterDisabled(); };
    fieldDefs_.OnUpdate = [this](platform::TObject*) { DefsChanged(); };
    indexDefs_.OnUpdate = [this](platform::TObject*) { DefsChanged(); };
}

TKESTRATable::~TKESTRATable() {
    // Destroying comes first, then SetActive(false) closes the cursor, and only then is the master
    // link detached, so closing still runs with the link in place.
    Destroying();
    SetActive(false);
    masterLink_.SetDataSource(nullptr);
}

std::string_view TKESTRATable::EngineVersion() const noexcept {
    return kEngineVersion;
}

// ---- The table ----

void TKESTRATable::SetTableName(const std::string& value) {
    const std::string name = engine::storage::NormalizeSlashes(value);
    // While reading from a stream, the normalized name is stored as it is: there is no closed
    // check, no comparison and no split into DatabaseName.
    if (ComponentState().Contains(platform::TComponentStateFlag::csReading)) {
        tableName_ = name;
        return;
    }
    if (name == tableName_) return;
    CheckInactive();
    // The folder part goes to DatabaseName. "data/orders" gives cut 5, DatabaseName "data/" and
    // TableName "orders". "C:orders" has no '/', so the cut falls after the last ':' and gives
    // "C:" and "orders". When both occur, the last '/' decides the cut.
    const std::size_t separator = name.rfind('/');
    if (separator != std::string::npos || name.find(':') != std::string::npos) {
        const std::size_t cut = separator != std::string::npos ? separator + 1 : name.rfind(':') + 1;
        SetDatabaseName(name.substr(0, cut));
        tableName_ = name.substr(cut);
    } else {
        tableName_ = name;
    }
    // The property change marks every definition list as out of date (see DataEvent).
    DataEvent(platform::data::TDataEvent::dePropertyChange, 0);
}

void TKESTRATable::SetExclusive(bool value) {
    if (value == exclusive_) return;
    CheckInactive();
    exclusive_ = value;
}

void TKESTRATable::SetReadOnly(bool value) {
    if (value == readOnly_) return;
    CheckInactive();
    readOnly_ = value;
}

bool TKESTRATable::GetCanModify() {
    // readOnly_ is overwritten from the cursor at each open, so a table the engine opens read-only
    // cannot be modified even if ReadOnly was set false.
    return TKESTRADBDataSet::GetCanModify() && !readOnly_;
}

TTableCursor* TKESTRATable::CreateHandle() {
    if (tableName_.empty()) {
        platform::DatabaseError(std::string(messages::kMissingTableName), this);
    }
    // The index definitions are marked out of date so that ResolveIndexName refills them from the
    // cursor that is just being opened.
    indexDefs_.SetUpdated(false);
    std::unique_ptr<TTableCursor> cursor = OpenTableCursor(exclusive_);
    // After the open, ReadOnly reports the mode the engine granted, not the one that was asked
    // for.
    readOnly_ = cursor->IsReadOnly();
    // The index definitions come from this cursor: an exclusive table admits no other.
    cursor_ = cursor.get();
    // cursor_ is set only for the time of ResolveIndexName, so that UpdateIndexDefs reads through
    // this cursor. On a failure cursor_ is cleared and the unique_ptr frees the cursor; on success
    // the caller takes ownership through release().
    try {
        const std::string name = ResolveIndexName(indexText_, byFields_);
        if (!name.empty()) cursor->SetIndexName(platform::Utf8ToCp1252(name));
    } catch (...) {
        cursor_ = nullptr;
        throw;
    }
    cursor_ = nullptr;
    return cursor.release();
}

void TKESTRATable::OpenIndex() {
    // The name was already applied in CreateHandle; resolving it again here only raises for a
    // field list that no index has. The master range is then set on the open table.
    ResolveIndexName(indexText_, byFields_);
    CheckMasterRange();
}

bool TKESTRATable::Exists() {
    // An open table counts as existing without asking the directory.
    if (Active()) return true;
    if (tableName_.empty()) return false;
    THold hold(*this, TDBFlag::dbMaintenance);
    engine::storage::TDataDirectory* directory =
        Database() != nullptr ? Database()->EngineDirectory() : nullptr;
    // With no database, or no engine directory, the answer is false rather than an error.
    if (directory == nullptr) return false;
    // The cursor reduces the name as opening does (folder and data extension left out).
    std::unique_ptr<TTableCursor> probe = TTableCursor::Create(directory);
    probe->SetTableName(platform::Utf8ToCp1252(tableName_));
    // The probe is never opened; only its reduced TableName is used for the lookup.
    return directory->TableExists(probe->TableName().view(), false, false);
}

void TKESTRATable::DataEvent(platform::data::TDataEvent event, std::intptr_t info) {
    // A property change marks the base field definitions, the table's own field definitions and
    // the index definitions as out of date before the base class handles the event.
    if (event == platform::data::TDataEvent::dePropertyChange) {
        TKESTRADBDataSet::FieldDefs().SetUpdated(false);
        fieldDefs_.SetUpdated(false);
        indexDefs_.SetUpdated(false);
    }
    TKESTRADBDataSet::DataEvent(event, info);
}

// ---- Indexes ----

std::string TKESTRATable::ResolveIndexName(const std::string& text, bool byFields) {
    // An empty text resolves to an empty name, and CreateHandle then sets no index.
    if (text.empty()) return {};
    if (!byFields) return text;
    // GetIndexForFields raises when no index starts with the listed fields; the empty name is
    // never returned in that case.
    return indexDefs_.GetIndexForFields(text)->Name();
}

void TKESTRATable::SetIndexName(const std::string& value) {
    SetIndex(value, false);
}

void TKESTRATable::SetIndexFieldNames(const std::string& value) {
    // An empty field list is stored with byFields false, so IndexName and IndexFieldNames then
    // both read empty.
    SetIndex(value, !value.empty());
}

void TKESTRATable::SetIndex(const std::string& value, bool byFields) {
    if (Active()) CheckBrowseMode();
    // The text and its kind are compared together: "A" given as an index name differs from "A"
    // given as a field list.
    if (value == indexText_ && byFields == byFields_) return;
    if (Active()) {
        // The switch happens before the new text is stored, so if resolving or switching raises,
        // indexText_ and byFields_ keep the previous index.
        SwitchToIndex(ResolveIndexName(value, byFields));
        CheckMasterRange();
    }
    indexText_ = value;
    byFields_ = byFields;
    // The resync runs after the new values are stored, so it works on the new index.
    if (Active()) Resync({});
}

// ---- Keys and ranges ----

bool TKESTRATable::FindKey(const std::vector<Variant>& values) {
    CheckBrowseMode();
    // The values fill the lookup key buffer; GotoKey then searches with that buffer as if SetKey
    // had been used.
    SetKeyFields(kiLookup, values);
    return GotoKey();
}

void TKESTRATable::FindNearest(const std::vector<Variant>& values) {
    CheckBrowseMode();
    SetKeyFields(kiLookup, values);
    GotoNearest();
}

void TKESTRATable::SetKey() {
    SetKeyBuffer(kiLookup, true);
}

void TKESTRATable::EditKey() {
    SetKeyBuffer(kiLookup, false);
}

bool TKESTRATable::SeekLookupKey(bool nearest) {
    CheckBrowseMode();
    // The before-scroll event and the cursor position change run before the search, even when it
    // then finds nothing.
    DoBeforeScroll();
    CursorPosChanged();
    const std::uint8_t* buffer = GetKeyBuffer(kiLookup);
    std::vector<std::uint8_t> key;
    std::int32_t fieldCount = 0;
    if (!nearest) {
        // A key value its field cannot hold equals no key.
        if (KeyFitOf(buffer) != TSearchFit::Exact) return false;
        // The key buffer is zero-filled to the largest key length, and BuildKey reads the field
        // values that follow the buffer head.
        key.assign(engine::storage::kMaxKeyLength, 0);
        cursor_->BuildKey(buffer + kKeyBufferHeadSize, key.data());
        // The search compares only the leading fields counted in the buffer's key field count.
        return cursor_->Find(true, key.data(), nullptr, 0, false, KeyFieldCountOf(buffer));
    }
    // The nearest key is the first one a range starting at the values would hold.
    RangeBoundKey(buffer, true, key, fieldCount);
    // fieldCount comes from RangeBoundKey, which builds the same start key that a range would use.
    return cursor_->Find(true, key.data(), nullptr, 0, true, fieldCount);
}

bool TKESTRATable::GotoKey() {
    // When there is no match, the method returns before the resync and the after-scroll, so the
    // current record stays where it was.
    if (!SeekLookupKey(false)) return false;
    const bool found = ResyncOnFoundRecord();
    DoAfterScroll();
    return found;
}

void TKESTRATable::GotoNearest() {
    // The result is ignored: GotoNearest always resyncs centered on the position found and fires
    // the after-scroll.
    SeekLookupKey(true);
    Resync({TResyncMode::rmCenter});
    DoAfterScroll();
}

void TKESTRATable::SetRange(const std::vector<Variant>& startValues,
                            const std::vector<Variant>& endValues) {
    CheckBrowseMode();
    SetKeyFields(kiRangeStart, startValues);
    SetKeyFields(kiRangeEnd, endValues);
    // Both key buffers are filled before one ApplyRange, which moves to the first record only if
    // the range changed.
    ApplyRange();
}

void TKESTRATable::SetRangeStart() {
    SetKeyBuffer(kiRangeStart, true);
}

void TKESTRATable::SetRangeEnd() {
    SetKeyBuffer(kiRangeEnd, true);
}

void TKESTRATable::ApplyRange() {
    CheckBrowseMode();
    // The base ApplyRange reports whether the range keys changed; only then is the table moved to
    // its first record.
    if (TKESTRADBDataSet::ApplyRange()) First();
}

void TKESTRATable::CancelRange() {
    CheckBrowseMode();
    // The cursor is placed on the current record before the range is reset, and a resync follows
    // only when a range was actually removed.
    UpdateCursorPos();
    if (TKESTRADBDataSet::ResetRange()) Resync({});
}

// ---- Master-detail ----

void TKESTRATable::SetMasterSource(platform::data::TDataSource* source) {
    // A source that already leads back to this table is refused before it is attached.
    if (source != nullptr && IsLinkedTo(source)) {
        platform::DatabaseError(std::string(platform::data::messages::kCircularDataLink), this);
    }
    masterLink_.SetDataSource(source);
}

void TKESTRATable::CheckMasterRange() {
    // Without an active link, or with no master fields, no range is set.
    if (!masterLink_.Active() || masterLink_.Fields().empty()) return;
    SetLinkRanges(masterLink_.Fields());
    // The base ApplyRange is used without moving to First, because this runs while the table opens
    // or switches its index; MasterChanged uses the table's own ApplyRange, which does move to
    // First.
    TKESTRADBDataSet::ApplyRange();
}

void TKESTRATable::MasterChanged() {
    CheckBrowseMode();
    SetLinkRanges(masterLink_.Fields());
    ApplyRange();
}

void TKESTRATable::MasterDisabled() {
    // When the master is disabled, the detail drops its range.
    CancelRange();
}

void TKESTRATable::DoOnNewRecord() {
    if (masterLink_.Active() && !masterLink_.Fields().empty()) {
        const std::vector<platform::data::TField*>& masters = masterLink_.Fields();
        for (std::size_t i = 0; i < masters.size(); ++i) {
            // Master field i feeds index field i: with master fields (A, B), the first two fields
            // of the active index take their values before the base new-record handling runs.
            GetIndexField(static_cast<int>(i))->SetAsVariant(masters[i]->AsVariant());
        }
    }
    TKESTRADBDataSet::DoOnNewRecord();
}

void TKESTRATable::SaveViewSettings() {
    TKESTRADBDataSet::SaveViewSettings();
    // The link's field names and source are saved, then the link is detached; RestoreViewSettings
    // puts the names back before the source and then clears what was saved.
    savedMasterFields_ = masterLink_.FieldNames();
    savedMasterSource_ = masterLink_.DataSource();
    masterLink_.SetFieldNames({});
    masterLink_.SetDataSource(nullptr);
}

void TKESTRATable::RestoreViewSettings() {
    TKESTRADBDataSet::RestoreViewSettings();
    masterLink_.SetFieldNames(savedMasterFields_);
    masterLink_.SetDataSource(savedMasterSource_);
    savedMasterFields_.clear();
    savedMasterSource_ = nullptr;
}

}  // namespace engine::components
