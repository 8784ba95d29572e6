// The record wrapper of the trigger and record-error events and its one-record dataset (see
// KESTRARecord.h).
#include "engine/components/KESTRARecord.h"

#include <algorithm>

#include "engine/components/KESTRABlobStream.h"
#include "engine/storage/BlobFile.h"
#include "platform/core/LittleEndian.h"
#include "platform/data/Fields.h"

namespace engine::components {

using platform::data::TDataSetState;
using platform::data::TGetMode;
using platform::data::TGetResult;
using platform::data::TRecordBuffer;

namespace {

// The position counter of the record dataset.
constexpr std::int32_t kBeforeRecord = 0;
// Only kOnRecord makes GetRecord answer grOK. GetRecord clamps the counter between kBeforeRecord
// and kAfterRecord, so repeated moves past either end stay at that end.
constexpr std::int32_t kOnRecord = 1;
constexpr std::int32_t kAfterRecord = 2;

// SetFieldData drops writes in every other state, including browse and old-value, so only these
// three states can change the record image.
bool AcceptsFieldWrites(TDataSetState state) noexcept {
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
           state == TDataSetState::dsSetKey;
}

}  // namespace

// ---- TKESTRARecordDataSet ----

TKESTRARecordDataSet::TKESTRARecordDataSet(platform::TComponent* owner)
    : TKESTRABaseDataSet(owner) {}

TKESTRARecordDataSet::~TKESTRARecordDataSet() {
    // Setting Active to false here runs InternalClose, which unbinds the fields and destroys
    // default fields while this object is still whole.
    Destroying();
    SetActive(false);
}

void TKESTRARecordDataSet::SetRecord(engine::cursor::TTableCursor* cursor,
                                     std::int32_t recordNumber, bool tableFields,
                                     TRecordBuffer oldRecord, TRecordBuffer currentRecord) {
    // The window's buffers are the record images themselves: a new record means new buffers.
    const bool reopen = Active() && (cursor != cursor_ || tableFields != tableFields_);
    // A different cursor or a different choice of descriptors means a different field layout, so
    // the dataset is closed and InternalOpen later rebuilds the field defs and index fields.
    if (reopen) Close();
    cursor_ = cursor;
    recordNumber_ = recordNumber;
    tableFields_ = tableFields;
    oldRecord_ = oldRecord;
    currentRecord_ = currentRecord;
    // A closed dataset, whether new or just closed above, is opened with the new values and needs
    // no refresh.
    if (!Active()) {
        Open();
        return;
    }
    // Any pending edit is ended before the buffers change. Reallocation is needed because
    // AllocRecordBuffer returns currentRecord_ itself, so the old buffers still point at the
    // previous image.
    CheckBrowseMode();
    ReallocateRecordBuffers();
    Refresh();
}

int TKESTRARecordDataSet::GetRecordSize() {
    // The buffers are the cursor's own record images, so their size is the cursor's record size,
    // or zero without a cursor.
    return cursor_ != nullptr ? cursor_->GetRecordSize() : 0;
}

void TKESTRARecordDataSet::InternalOpen() {
    // Without a cursor nothing is set up, and IsCursorOpen reports false.
    if (cursor_ == nullptr) return;
    FieldDefs().SetUpdated(false);
    FieldDefsUpdate();
    std::uint8_t number = cursor_->IndexNumber();
    // A cursor in natural order is mapped to the primary index, so GetIsIndexField then reports
    // the primary key's fields.
    if (number == engine::cursor::kNaturalOrderIndex) number = engine::cursor::kPrimaryIndexNumber;
    const engine::storage::TIndexDescriptor& index = cursor_->GetIndexDef(number);
    // The count is capped at the size of indexFields_. GetIsIndexField searches only the first
    // indexFieldCount_ entries.
    indexFieldCount_ = std::min<int>(index.FieldCount, engine::storage::kMaxIndexFields);
    std::copy(index.FieldNumbers.begin(), index.FieldNumbers.end(), indexFields_.begin());
    if (DefaultFields()) CreateFields();
    BindFields(true);
    CheckFieldLayouts(tableFields_);
    // Every open starts before the record, so the first gmNext lands on it.
    position_ = kBeforeRecord;
}

void TKESTRARecordDataSet::InternalClose() {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    // A zero count makes GetIsIndexField report no index fields while the dataset is closed.
    indexFieldCount_ = 0;
}

void TKESTRARecordDataSet::ClearFieldDefs() {
    FieldDefs().Clear();
}

void TKESTRARecordDataSet::InternalInitFieldDefs() {
    ClearFieldDefs();
    // tableFields_ chooses whether the table's own descriptors build the field defs.
    AddFieldDescs(tableFields_);
}

// The buffer argument is ignored because the record image is the only buffer. Without a cursor
// every mode is an error. Starting at kBeforeRecord, gmNext gives kOnRecord with grOK, a second
// gmNext gives kAfterRecord with grEOF, and further calls stay there. gmPrior walks back the same
// way and ends at grBOF.
TGetResult TKESTRARecordDataSet::GetRecord(TRecordBuffer, TGetMode mode, bool) {
    if (cursor_ == nullptr) return TGetResult::grError;
    switch (mode) {
        case TGetMode::gmCurrent:
            if (position_ == kOnRecord) return TGetResult::grOK;
            return position_ < kOnRecord ? TGetResult::grBOF : TGetResult::grEOF;
        case TGetMode::gmNext:
            position_ = std::min(position_ + 1, kAfterRecord);
            return position_ > kOnRecord ? TGetResult::grEOF : TGetResult::grOK;
        case TGetMode::gmPrior:
            position_ = std::max(position_ - 1, kBeforeRecord);
            return position_ < kOnRecord ? TGetResult::grBOF : TGetResult::grOK;
    }
    return TGetResult::grError;
}

bool TKESTRARecordDataSet::GetActiveRecBuf(TRecordBuffer& buffer) {
    // In the old-value state, reads go to oldRecord_, which may be nullptr. The readers below
    // treat a null buffer as no data.
    buffer = State() == TDataSetState::dsOldValue ? oldRecord_ : currentRecord_;
    return true;
}

bool TKESTRARecordDataSet::GetFieldData(platform::data::TField* field, void* buffer) {
    return GetFieldData(field, buffer, field->DataSize());
}

bool TKESTRARecordDataSet::GetFieldData(platform::data::TField* field, void* buffer,
                                        int bufferSize) {
    // Fields numbered below 1 have no place in the record image and read as no data.
    if (field->FieldNo() < 1) return false;
    // For blob types the destination is dropped, so only ReadFieldValue's result is returned.
    if (platform::data::IsBlobType(field->DataType())) buffer = nullptr;
    TRecordBuffer record = nullptr;
    if (cursor_ == nullptr || !GetActiveRecBuf(record) || record == nullptr) return false;
    return ReadFieldValue(field->FieldNo(), record, buffer, tableFields_, bufferSize);
}

int TKESTRARecordDataSet::GetFieldDataSize(platform::data::TField* field) {
    // Without a cursor the field's declared size is used.
    return cursor_ != nullptr ? FieldValueSize(field, tableFields_) : field->DataSize();
}

bool TKESTRARecordDataSet::GetFieldDataByNumber(int fieldNo, void* buffer) {
    TRecordBuffer record = nullptr;
    if (cursor_ == nullptr || !GetActiveRecBuf(record) || record == nullptr) return false;
    return ReadFieldValue(fieldNo, record, buffer, tableFields_);
}

void TKESTRARecordDataSet::SetFieldData(platform::data::TField* field, const void* buffer) {
    // A write is dropped without error outside the edit, insert and set-key states, without a
    // cursor, or for a field numbered below 1. Only a write that reaches currentRecord_ raises
    // deFieldChange.
    if (!AcceptsFieldWrites(State()) || cursor_ == nullptr || field->FieldNo() < 1) return;
    WriteFieldValue(field, currentRecord_, buffer, tableFields_);
    DataEvent(platform::data::TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(field));
}

void TKESTRARecordDataSet::SetStateFieldValue(TDataSetState state, platform::data::TField* field,
                                              const platform::Variant& value) {
    // Old-value writes stop here, so oldRecord_ is never changed through this path.
    if (state == TDataSetState::dsOldValue) return;
    TKESTRABaseDataSet::SetStateFieldValue(state, field, value);
}

bool TKESTRARecordDataSet::GetIsIndexField(platform::data::TField* field) {
    const int number = field->FieldNo();
    if (number <= 0) return false;
    // Only the live part of the array is searched. For example, an index on fields 1 and 3 makes
    // fields 1 and 3 index fields but not field 2.
    const auto end = indexFields_.begin() + indexFieldCount_;
    return std::find(indexFields_.begin(), end, number) != end;
}

int TKESTRARecordDataSet::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& data) {
    // data is cleared first, so every early return leaves it empty with a result of 0.
    data.clear();
    TRecordBuffer record = nullptr;
    if (cursor_ == nullptr || !GetActiveRecBuf(record) || record == nullptr) return 0;
    return ReadBlobValue(record, fieldNo, data, tableFields_);
}

std::unique_ptr<platform::TStream> TKESTRARecordDataSet::CreateBlobStream(
    platform::data::TField* field, platform::data::TBlobStreamMode mode) {
    // The stream is made whether or not a cursor is set.
    return std::make_unique<TKESTRABlobStream>(field, mode);
}

void TKESTRARecordDataSet::CloseBlob(platform::data::TField* field) {
    TRecordBuffer record = nullptr;
    if (cursor_ == nullptr || field->FieldNo() < 1 || !GetActiveRecBuf(record) ||
        record == nullptr) {
        return;
    }
    FreeOpenBlobValue(record, field->FieldNo(), tableFields_);
}

// ---- TKESTRARecord ----

TKESTRARecord::TKESTRARecord() : dataSet_(std::make_unique<TKESTRARecordDataSet>(nullptr)) {}

TKESTRARecord::~TKESTRARecord() = default;

void TKESTRARecord::SetCurrentRecord(engine::cursor::TTableCursor* cursor,
                                     std::int32_t recordNumber, bool tableFields,
                                     TRecordBuffer oldRecord, TRecordBuffer currentRecord) {
    // The first call opens the dataset. Later calls refresh it or reopen it, as SetRecord decides.
    dataSet_->SetRecord(cursor, recordNumber, tableFields, oldRecord, currentRecord);
}

void TKESTRARecord::Edit() {
    dataSet_->Edit();
}

void TKESTRARecord::EndEdit() {
    // Only the edit state is ended here; insert and set-key states are left as they are.
    if (dataSet_->State() != TDataSetState::dsEdit) return;
    // InternalPost writes nothing, because field writes already went into the engine's image. An
    // unmodified record is cancelled instead of posted.
    if (dataSet_->Modified()) {
        dataSet_->Post();
    } else {
        dataSet_->Cancel();
    }
}

bool TKESTRARecord::IsEditing() const {
    return dataSet_->State() == TDataSetState::dsEdit;
}

}  // namespace engine::components
