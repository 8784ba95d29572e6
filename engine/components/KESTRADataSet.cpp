// The dataset core: opening and closing over a table cursor, the record buffers, fetching,
// counting and numbering records, field and BLOB access, bookmarks and the record edits.
#include "engine/components/KESTRADataSet.h"

#include <algorithm>
#include <cstring>

#include "engine/components/KESTRABlobStream.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/storage/BlobFile.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Cp1252.h"
#include "platform/core/LittleEndian.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/Fields.h"

namespace engine::components {

using engine::cursor::TTableCursor;
using platform::data::TBookmark;
using platform::data::TBookmarkFlag;
using platform::data::TDataSetState;
using platform::data::TField;
using platform::data::TFieldKind;
using platform::data::TGetMode;
using platform::data::TGetResult;
using platform::data::TRecordBuffer;

namespace {

// Where the bookmark flag sits in the record info, behind the record number.
constexpr std::uint32_t kBookmarkFlagOffset = 4;
// The record number of a record the cursor read without finding its place in the index (a walk
// through a small filtered view): found when asked for.
constexpr std::int32_t kRecordNumberPending = -1;
// A BLOB field's value in a record: its first block (or negated open handle) and BLOB id.
constexpr std::size_t kBlobValueSize = 8;

// dsSetKey is left out here, unlike in the BLOB stream's editing check.
bool IsEditState(TDataSetState state) noexcept {
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

// The fields whose labels and origins come from their descriptors.
bool TakesDescriptorTexts(const TField& field) noexcept {
    const TFieldKind kind = field.FieldKind();
    return kind == TFieldKind::fkData || kind == TFieldKind::fkInternalCalc ||
           kind == TFieldKind::fkAggregate;
}

}  // namespace

// The record buffer consists of the record image of RecordSize bytes, then the calculated-field
// slots up to RecordInfoOffset, then the record info (a little-endian int32 record number and the
// bookmark flag byte at offset 4), with the bookmark at BookmarkOffset.
TKESTRADataSet::TKESTRADataSet(platform::TComponent* owner) : TKESTRABaseDataSet(owner) {}

// Destroying comes before SetActive(false), so the close runs while the dataset is marked as being
// destroyed.
TKESTRADataSet::~TKESTRADataSet() {
    Destroying();
    SetActive(false);
}

// ---- Opening and closing ----

void TKESTRADataSet::OpenCursor(bool infoQuery) {
    // The handle comes from CreateHandle. A null handle is reported before the base open starts,
    // so the base never sees an open without a cursor.
    cursor_ = CreateHandle();
    if (cursor_ == nullptr) {
        platform::DatabaseError(std::string(messages::kErrorCreatingHandle), this);
    }
    TKESTRABaseDataSet::OpenCursor(infoQuery);
}

// The base close runs first, so InternalClose still sees the cursor. The handle is destroyed only
// afterwards.
void TKESTRADataSet::CloseCursor() {
    TKESTRABaseDataSet::CloseCursor();
    if (cursor_ != nullptr) {
        DestroyHandle();
        cursor_ = nullptr;
    }
}

// A statement-result cursor is not deleted here; CloseCursor only drops the pointer. Otherwise
// cursor_ is cleared first and the unique_ptr deletes the cursor even when CloseCursor(false)
// throws.
void TKESTRADataSet::DestroyHandle() {
    if (cursor_ == nullptr || IsStatementResult()) return;
    std::unique_ptr<TTableCursor> owned(cursor_);
    cursor_ = nullptr;
    owned->CloseCursor(false);
}

// The order matters. RecordSize and the bookmark size feed CalcRecordLayout, which sets
// BufferSize. BufferSize then sizes oldBuffer_ and filterRecord_. Field definitions come before
// the fields, and the index opens before the filters are activated.
void TKESTRADataSet::InternalOpen() {
    if (cursor_ == nullptr) return;
    layout_.RecordSize = cursor_->GetRecordSize();
    SetBookmarkSize(static_cast<int>(cursor_->GetBookmarkSize()));
    canModify_ = !cursor_->IsReadOnly();
    FieldDefs().SetUpdated(false);
    FieldDefsUpdate();
    LoadIndexInfo();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    CheckFieldLayouts(false);
    SetDisplayLabels();
    SetFieldOrigins();
    CalcRecordLayout(false);
    oldBuffer_.assign(layout_.BufferSize, 0);
    oldBufferValid_ = false;
    filterRecord_.assign(layout_.BufferSize, 0);
    AllocKeyBuffers();
    OpenIndex();
    if (Filtered()) ActivateFilters();
    cursor_->SetToBegin();
}

// oldBuffer_ gives its memory back, and indexFieldCount_ 0 makes GetIsIndexField false for every
// field until the next open.
void TKESTRADataSet::InternalClose() {
    // The cursor frees its filters when it closes.
    exprFilter_ = nullptr;
    funcFilter_ = nullptr;
    filtersInForce_ = false;
    filterBuffer_ = nullptr;
    filterRecord_.clear();
    FreeKeyBuffers();
    oldBuffer_.clear();
    oldBuffer_.shrink_to_fit();
    oldBufferValid_ = false;
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    indexFieldCount_ = 0;
    canModify_ = false;
}

void TKESTRADataSet::InternalInitFieldDefs() {
    ClearFieldDefs();
    AddFieldDescs(false);
}

void TKESTRADataSet::ClearFieldDefs() {
    FieldDefs().Clear();
}

// Applies only when autoDisplayLabels_ is on and a cursor exists. An empty description keeps the
// label the field already has. Descriptions are converted from Cp1252 to UTF-8.
void TKESTRADataSet::SetDisplayLabels() {
    if (!autoDisplayLabels_ || cursor_ == nullptr) return;
    for (int i = 0; i < FieldCount(); ++i) {
        TField* field = Fields()[i];
        if (!TakesDescriptorTexts(*field)) continue;
        const engine::storage::TFieldDescriptor* descriptor = FieldDescriptor(field->FieldNo(), false);
        if (descriptor != nullptr && !descriptor->Description.empty()) {
            field->SetDisplayLabel(platform::Cp1252ToUtf8(descriptor->Description.view()));
        }
    }
}

// A field whose number the cursor does not know keeps its origin.
void TKESTRADataSet::SetFieldOrigins() {
    if (cursor_ == nullptr) return;
    for (int i = 0; i < FieldCount(); ++i) {
        TField* field = Fields()[i];
        if (!TakesDescriptorTexts(*field)) continue;
        const engine::cursor::TCursorField* shown = cursor_->Field(field->FieldNo());
        if (shown != nullptr) field->SetOrigin(platform::Cp1252ToUtf8(shown->OriginName.view()));
    }
}

// Switching on applies the labels at once; switching off leaves labels that were already set.
void TKESTRADataSet::SetAutoDisplayLabels(bool value) {
    if (value == autoDisplayLabels_) return;
    autoDisplayLabels_ = value;
    SetDisplayLabels();
}

// Zero and negative counts are ignored, so readAheadCount_ stays positive once set.
void TKESTRADataSet::SetReadAheadCount(int count) {
    if (count == readAheadCount_ || count <= 0) return;
    readAheadCount_ = count;
}

void TKESTRADataSet::SetBlockReadSize(int size) {
    TKESTRABaseDataSet::SetBlockReadSize(size);
    SetReadAheadCount(size);
}

// A pending edit, insert or key entry is cancelled before the close, so nothing of it is posted.
void TKESTRADataSet::DoBeforeClose() {
    const TDataSetState state = State();
    if (IsEditState(state) || state == TDataSetState::dsSetKey) Cancel();
    TKESTRABaseDataSet::DoBeforeClose();
}

// ---- Record buffers ----

TRecordBuffer TKESTRADataSet::AllocRecordBuffer() {
    // The buffer is zero-filled, so the calculated-field slots start with flag 0 and read as
    // empty.
    return new std::uint8_t[layout_.BufferSize]();
}

void TKESTRADataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
    delete[] buffer;
    buffer = nullptr;
}

void TKESTRADataSet::InternalInitRecord(TRecordBuffer buffer) {
    cursor_->InitRecord(buffer);
}

// A new record gets record number 0 and bfInserted. It therefore has no bookmark to resolve, and
// GetCurrentRecord refuses it.
void TKESTRADataSet::InitRecord(TRecordBuffer buffer) {
    TKESTRABaseDataSet::InitRecord(buffer);
    SetRecordInfo(buffer, 0);
    SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

// Zeroes the calculated-field slots, null flags included, without touching the record image or the
// record info.
void TKESTRADataSet::ClearCalcFields(TRecordBuffer buffer) {
    std::memset(buffer + layout_.RecordSize, 0, layout_.RecordInfoOffset - layout_.RecordSize);
}

std::int32_t TKESTRADataSet::RecordNumberOf(const TRecordBuffer buffer) const {
    return platform::LoadI32LE(buffer + layout_.RecordInfoOffset);
}

// Only kRecordNumberPending is resolved. A bfCurrent record asks the cursor by its bookmark, and
// any other record gets 0. The answer is stored, so the cursor is asked only once per fetch.
std::int32_t TKESTRADataSet::ResolvedRecordNumber(TRecordBuffer buffer) {
    std::int32_t number = RecordNumberOf(buffer);
    if (number != kRecordNumberPending) return number;
    number = cursor_ != nullptr && GetBookmarkFlag(buffer) == TBookmarkFlag::bfCurrent
                 ? cursor_->RecNoOfBookmark(buffer + layout_.BookmarkOffset)
                 : 0;
    SetRecordInfo(buffer, number);
    return number;
}

std::int32_t TKESTRADataSet::CursorRecordNumber() {
    return cursor_->RecNoPending() ? kRecordNumberPending : cursor_->GetRecNo();
}

void TKESTRADataSet::SetRecordInfo(TRecordBuffer buffer, std::int32_t recordNumber) {
    platform::StoreI32LE(buffer + layout_.RecordInfoOffset, recordNumber);
}

TBookmarkFlag TKESTRADataSet::GetBookmarkFlag(TRecordBuffer buffer) {
    return static_cast<TBookmarkFlag>(buffer[layout_.RecordInfoOffset + kBookmarkFlagOffset]);
}

void TKESTRADataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
    buffer[layout_.RecordInfoOffset + kBookmarkFlagOffset] = static_cast<std::uint8_t>(flag);
}

void TKESTRADataSet::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) {
    std::memcpy(data, buffer + layout_.BookmarkOffset, static_cast<std::size_t>(BookmarkSize()));
}

void TKESTRADataSet::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) {
    std::memcpy(buffer + layout_.BookmarkOffset, data, static_cast<std::size_t>(BookmarkSize()));
}

// ---- Fetching ----

TGetResult TKESTRADataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
    // An exception from the cursor is passed on only when doCheck is set; otherwise it becomes
    // grError.
    if (cursor_ == nullptr) return TGetResult::grError;
    int code = 0;
    try {
        switch (mode) {
            case TGetMode::gmCurrent:
                code = cursor_->GetCurRecord(buffer, false);
                break;
            case TGetMode::gmNext:
                code = cursor_->GetNextRecord(buffer);
                break;
            case TGetMode::gmPrior:
                code = cursor_->GetPriorRecord(buffer);
                break;
        }
    } catch (...) {
        // The engine's own error is the one passed on; it names the table and the cause.
        if (doCheck) throw;
        return TGetResult::grError;
    }
    switch (code) {
        // Only a successful fetch stamps the flag and bookmark and computes the calculated fields.
        // BOF, EOF and KESTRA_NOCURRREC store just the record number, and other codes go to
        // CheckErrorCode only with doCheck, giving grError either way.
        case 0:
            SetRecordInfo(buffer, CursorRecordNumber());
            SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
            // The bookmark first: a calculation that asks for RecNo finds the record by it.
            cursor_->GetBookmark(buffer + layout_.BookmarkOffset);
            GetCalcFields(buffer);
            return TGetResult::grOK;
        case engine::storage::KESTRA_BOF:
            SetRecordInfo(buffer, CursorRecordNumber());
            return TGetResult::grBOF;
        case engine::storage::KESTRA_EOF:
            SetRecordInfo(buffer, CursorRecordNumber());
            return TGetResult::grEOF;
        default:
            if (code == engine::storage::KESTRA_NOCURRREC) {
                SetRecordInfo(buffer, CursorRecordNumber());
            }
            if (doCheck) {
                cursor_->CheckErrorCode(static_cast<engine::storage::TEngineErrorCode>(code), {});
            }
            return TGetResult::grError;
    }
}

// Refuses an empty dataset and an active record that is not bfCurrent (an inserted one).
// UpdateCursorPos moves the cursor to the active record before it is read.
bool TKESTRADataSet::GetCurrentRecord(TRecordBuffer buffer) {
    if (cursor_ == nullptr || IsEmpty()) return false;
    if (GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return false;
    UpdateCursorPos();
    return cursor_->GetCurRecord(buffer, false) == 0;
}

void TKESTRADataSet::InternalFirst() {
    cursor_->SetToBegin();
}

void TKESTRADataSet::InternalLast() {
    cursor_->SetToEnd();
}

// ---- Counting and numbering ----

int TKESTRADataSet::RecordCount() {
    // The count is exact when there is no engine or the engine's FilterRecordCounts is on.
    // Otherwise a restricted view or live result returns the table's count. Example: a filter
    // leaving 10 of 1000 records reports 1000.
    CheckActive();
    if (cursor_ == nullptr) return 0;
    const TKESTRAEngine* engine = GetEngineComponent();
    const bool exact = engine == nullptr || engine->FilterRecordCounts();
    if (!exact && (cursor_->ViewRestricted() || IsLiveResult())) {
        return cursor_->GetTableRecordCount();
    }
    return cursor_->GetRecordCount();
}

int TKESTRADataSet::GetViewRecordCount() {
    CheckActive();
    return cursor_ != nullptr ? cursor_->GetRecordCount() : 0;
}

// Mirrors RecordCount. With FilterRecordCounts off the dataset is always treated as sequenced, and
// otherwise only when neither a restricted view nor a live result is in force.
bool TKESTRADataSet::IsSequenced() {
    if (cursor_ == nullptr) return false;
    const TKESTRAEngine* engine = GetEngineComponent();
    if (engine != nullptr && !engine->FilterRecordCounts()) return true;
    return !cursor_->ViewRestricted() && !IsLiveResult();
}

// During calculation the number comes from the calculation buffer; an empty dataset or a missing
// active buffer gives 0.
int TKESTRADataSet::RecNo() {
    CheckActive();
    const TDataSetState state = State();
    if (state == TDataSetState::dsCalcFields) {
        return CalcBuffer() != nullptr ? ResolvedRecordNumber(CalcBuffer()) : 0;
    }
    if (IsEmpty() || ActiveBuffer() == nullptr) return 0;
    return ResolvedRecordNumber(ActiveBuffer());
}

// An unchanged number returns without scroll events. Otherwise the cursor moves, and the buffers
// are refetched with the record centred between the before-scroll and after-scroll events.
void TKESTRADataSet::SetRecNo(int value) {
    CheckBrowseMode();
    if (value == RecNo()) return;
    DoBeforeScroll();
    cursor_->SetToRecNo(value);
    Resync({platform::data::TResyncMode::rmCenter});
    DoAfterScroll();
}

// ---- Bookmarks ----

void TKESTRADataSet::InternalGotoBookmark(const std::uint8_t* bookmark) {
    cursor_->SetToBookmark(bookmark);
}

void TKESTRADataSet::InternalSetToRecord(TRecordBuffer buffer) {
    InternalGotoBookmark(buffer + layout_.BookmarkOffset);
}

// Empty bookmarks sort after all others, two empty ones are equal, and without a cursor any two
// are equal.
int TKESTRADataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    if (a.empty() && b.empty()) return 0;
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    if (cursor_ == nullptr) return 0;
    const auto size = static_cast<std::size_t>(BookmarkSize());
    // A bookmark of another index (another size) is compared by its bytes, never read past.
    if (a.size() != size || b.size() != size) {
        return TKESTRABaseDataSet::CompareBookmarks(a, b);
    }
    return cursor_->CompareBookmarks(a.data(), b.data());
}

// CursorPosChanged comes first because SetToBookmark moves the cursor away from the active record.
bool TKESTRADataSet::BookmarkValid(const TBookmark& bookmark) {
    if (cursor_ == nullptr || bookmark.size() != static_cast<std::size_t>(BookmarkSize())) {
        return false;
    }
    CursorPosChanged();
    return cursor_->SetToBookmark(bookmark.data());
}

// ---- Fields ----

bool TKESTRADataSet::GetActiveRecBuf(TRecordBuffer& buffer) {
    // Picks the buffer that fields read and write in each state. dsSetKey uses the key data after
    // the buffer's head. dsOldValue uses the saved image while it is valid and otherwise the
    // active record. Any other state, or an empty browse dataset, gives false with a null buffer.
    buffer = nullptr;
    switch (State()) {
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
        case TDataSetState::dsNewValue:
            buffer = ActiveBuffer();
            break;
        case TDataSetState::dsBrowse:
        case TDataSetState::dsInactive:
        case TDataSetState::dsBlockRead:
            if (!IsEmpty()) buffer = ActiveBuffer();
            break;
        case TDataSetState::dsCalcFields:
            buffer = CalcBuffer();
            break;
        case TDataSetState::dsFilter:
            buffer = filterBuffer_;
            break;
        case TDataSetState::dsSetKey:
            if (keyBuffer_ != nullptr) buffer = keyBuffer_ + kKeyBufferHeadSize;
            break;
        case TDataSetState::dsOldValue:
            if (oldBufferValid_) {
                buffer = oldBuffer_.data();
            } else if (!IsEmpty()) {
                buffer = ActiveBuffer();
            }
            break;
        default:
            break;
    }
    return buffer != nullptr;
}

bool TKESTRADataSet::GetFieldDataByNumber(int fieldNo, void* buffer) {
    TRecordBuffer record = nullptr;
    if (!GetActiveRecBuf(record)) return false;
    return ReadFieldValue(fieldNo, record, buffer, false);
}

bool TKESTRADataSet::GetFieldData(TField* field, void* buffer) {
    return GetFieldData(field, buffer, field->DataSize());
}

int TKESTRADataSet::GetFieldDataSize(TField* field) {
    return FieldValueSize(field, false);
}

// Data fields are read from the record image, and BLOB fields pass no buffer. Calculated and
// lookup fields use slots whose first byte is 1 when a value is present, followed by DataSize
// bytes. A buffer of another size goes to the base class.
bool TKESTRADataSet::GetFieldData(TField* field, void* buffer, int bufferSize) {
    if (field->FieldNo() > 0) {
        if (platform::data::IsBlobType(field->DataType())) buffer = nullptr;
        TRecordBuffer record = nullptr;
        if (!GetActiveRecBuf(record)) return false;
        return ReadFieldValue(field->FieldNo(), record, buffer, false, bufferSize);
    }
    if (buffer != nullptr && bufferSize != field->DataSize()) {
        return TKESTRABaseDataSet::GetFieldData(field, buffer, bufferSize);
    }
    // Calculated and lookup fields live behind the record image.
    TRecordBuffer record = nullptr;
    if (!GetActiveRecBuf(record)) return false;
    switch (State()) {
        case TDataSetState::dsBrowse:
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
        case TDataSetState::dsCalcFields:
        case TDataSetState::dsBlockRead: {
            const std::uint8_t* slot = record + layout_.RecordSize + field->Offset();
            if (slot[0] != 1) return false;
            if (buffer != nullptr) {
                std::memcpy(buffer, slot + 1, static_cast<std::size_t>(field->DataSize()));
            }
            return true;
        }
        // In states such as dsFilter or dsOldValue, calculated and lookup fields read as absent.
        default:
            return false;
    }
}

// Only the listed states accept a value. In dsSetKey the field must be a data field, and it must
// also be one of the index fields when the index has any.
void TKESTRADataSet::SetFieldData(TField* field, const void* buffer) {
    const TDataSetState state = State();
    switch (state) {
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
        case TDataSetState::dsSetKey:
        case TDataSetState::dsCalcFields:
        case TDataSetState::dsFilter:
        case TDataSetState::dsNewValue:
        case TDataSetState::dsInternalCalc:
            break;
        default:
            platform::DatabaseError(std::string(messages::kNotInEditMode), this);
    }
    if (state == TDataSetState::dsSetKey &&
        (field->FieldNo() < 0 || (indexFieldCount_ > 0 && !GetIsIndexField(field)))) {
        platform::DatabaseError(
            platform::data::FormatMessage(messages::kFieldNotInIndex, field->DisplayName()), this);
    }
    TRecordBuffer record = nullptr;
    if (!GetActiveRecBuf(record)) {
        platform::DatabaseError(std::string(messages::kNotInEditMode), this);
    }
    const bool dataField = field->FieldNo() > 0;
    // Calculated and lookup slots take the value with flag 1; a null buffer sets flag 0 and zeroes
    // the slot.
    if (!dataField) {
        std::uint8_t* slot = record + layout_.RecordSize + field->Offset();
        const auto size = static_cast<std::size_t>(field->DataSize());
        slot[0] = buffer != nullptr ? 1 : 0;
        if (buffer != nullptr) {
            std::memcpy(slot + 1, buffer, size);
        } else {
            std::memset(slot + 1, 0, size);
        }
    } else {
        if (state == TDataSetState::dsCalcFields) {
            platform::DatabaseError(std::string(messages::kNotInEditMode), this);
        }
        // Read-only fields still accept key values and filter values. The value is validated
        // before it is written, and internal calculated fields are validated but never written to
        // the record.
        if (field->ReadOnly() && state != TDataSetState::dsSetKey &&
            state != TDataSetState::dsFilter) {
            platform::DatabaseError(platform::data::FormatMessage(messages::kFieldCannotBeModified,
                                                                  field->DisplayName()),
                                    this);
        }
        field->Validate(buffer);
        if (field->FieldKind() != TFieldKind::fkInternalCalc) {
            WriteFieldValue(field, record, buffer, false);
        }
    }
    // Values set during calculation, filtering or dsNewValue send no change event.
    if (state == TDataSetState::dsCalcFields || state == TDataSetState::dsFilter ||
        state == TDataSetState::dsNewValue) {
        return;
    }
    DataEvent(platform::data::TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(field));
    if (!dataField || field->FieldKind() != TFieldKind::fkData || !cursor_->HasComputedColumns()) {
        return;
    }
    // The computed columns follow the fields they are computed from.
    for (int i = 0; i < FieldCount(); ++i) {
        TField* other = Fields()[i];
        if (other == field || other->FieldNo() < 1 || !TakesDescriptorTexts(*other)) continue;
        const engine::storage::TFieldDescriptor* descriptor = FieldDescriptor(other->FieldNo(), false);
        if (descriptor != nullptr && !descriptor->IsStored()) {
            DataEvent(platform::data::TDataEvent::deFieldChange,
                      reinterpret_cast<std::intptr_t>(other));
        }
    }
}

void TKESTRADataSet::SetStateFieldValue(TDataSetState state, TField* field,
                                        const platform::Variant& value) {
    // Old values are read-only in every case.
    if (state == TDataSetState::dsOldValue) {
        platform::DatabaseError(
            platform::data::FormatMessage(messages::kFieldCannotBeModified, field->DisplayName()),
            this);
    }
    TKESTRABaseDataSet::SetStateFieldValue(state, field, value);
}

// Only the first indexFieldCount_ entries count, so a closed dataset or an index without fields
// matches nothing.
bool TKESTRADataSet::GetIsIndexField(TField* field) {
    const int number = field->FieldNo();
    if (number <= 0) return false;
    const auto end = indexFields_.begin() + indexFieldCount_;
    return std::find(indexFields_.begin(), end, number) != end;
}

// ---- BLOBs ----

int TKESTRADataSet::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& data) {
    // data is cleared first, so the early return of 0 leaves it empty.
    data.clear();
    TRecordBuffer record = nullptr;
    if (cursor_ == nullptr || !GetActiveRecBuf(record)) return 0;
    return ReadBlobValue(record, fieldNo, data, false);
}

std::unique_ptr<platform::TStream> TKESTRADataSet::CreateBlobStream(
    TField* field, platform::data::TBlobStreamMode mode) {
    return std::make_unique<TKESTRABlobStream>(field, mode);
}

// Only data fields have a value to free, and it is freed in the active record buffer.
void TKESTRADataSet::CloseBlob(TField* field) {
    TRecordBuffer record = nullptr;
    if (cursor_ == nullptr || field->FieldNo() < 1 || !GetActiveRecBuf(record)) return;
    FreeOpenBlobValue(record, field->FieldNo(), false);
}

// ---- Editing ----

void TKESTRADataSet::InternalEdit() {
    // The record is read again from the cursor, and its image is copied to oldBuffer_ before the
    // error check. oldBufferValid_ is set only after CheckErrorCode returns.
    if (cursor_ == nullptr) return;
    TRecordBuffer buffer = ActiveBuffer();
    const int code = cursor_->GetCurRecord(buffer, true);
    std::memcpy(oldBuffer_.data(), buffer, layout_.RecordSize);
    if (code != 0) {
        cursor_->CheckErrorCode(static_cast<engine::storage::TEngineErrorCode>(code), {});
    }
    oldBufferValid_ = true;
}

// The base post runs first. Only an edit or an insert reaches the cursor and BlobsPosted; any
// other state returns.
void TKESTRADataSet::InternalPost() {
    TKESTRABaseDataSet::InternalPost();
    if (State() == TDataSetState::dsEdit) {
        cursor_->ModifyRecord(ActiveBuffer(), {.UnlockAfterPost = true, .Reposition = true});
    } else if (State() == TDataSetState::dsInsert) {
        cursor_->AppendRecord(ActiveBuffer(), {.Reposition = true, .ComputeHash = true});
    } else {
        return;
    }
    BlobsPosted();
}

// Clearing Modified makes the next BLOB stream of the record open its value afresh, as the stream
// opens only unmodified fields.
void TKESTRADataSet::BlobsPosted() {
    // The post wrote the open values and freed them; the handles left in the active buffer
    // name nothing any more, so the end of the edit has no value of its own to close.
    for (int i = 0; i < FieldCount(); ++i) {
        if (auto* blob = dynamic_cast<platform::data::TBlobField*>(Fields()[i])) {
            blob->SetModified(false);
        }
    }
}

void TKESTRADataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
    cursor_->AppendRecord(buffer, {.Reposition = true, .ComputeHash = true});
    BlobsPosted();
}

// An edit is cancelled at the cursor. The cursor is then asked, through FreeUnmodifiedBlobs, about
// the BLOB values held by the active buffer.
void TKESTRADataSet::InternalCancel() {
    if (cursor_ == nullptr) return;
    if (State() == TDataSetState::dsEdit) cursor_->CancelRecord();
    if (ActiveBuffer() != nullptr) cursor_->FreeUnmodifiedBlobs(ActiveBuffer());
}

// The pending edit is cancelled and the field buffers are freed before the record is deleted.
void TKESTRADataSet::InternalDelete() {
    if (cursor_ == nullptr) return;
    InternalCancel();
    FreeFieldBuffers();
    cursor_->DeleteRecord(ActiveBuffer(), true);
}

// Remembers the current record as the copy source only when copyOnAppend_ is on; otherwise the
// source is empty.
void TKESTRADataSet::DoBeforeInsert() {
    appendSource_ = copyOnAppend_ ? GetBookmark() : TBookmark{};
    TKESTRABaseDataSet::DoBeforeInsert();
}

void TKESTRADataSet::DoOnNewRecord() {
    TRecordBuffer buffer = ActiveBuffer();
    bool copied = false;
    // The size check drops a bookmark that belongs to another index.
    if (copyOnAppend_ && cursor_ != nullptr && buffer != nullptr && !appendSource_.empty() &&
        appendSource_.size() == static_cast<std::size_t>(BookmarkSize())) {
        CursorPosChanged();
        if (cursor_->SetToBookmark(appendSource_.data()) &&
            cursor_->CloneCurRecord(buffer) == 0) {
            copied = true;
            // The copies of the BLOBs are open in the new record: the post writes them, the
            // cancel frees them.
            for (int i = 0; i < FieldCount(); ++i) {
                auto* blob = dynamic_cast<platform::data::TBlobField*>(Fields()[i]);
                if (blob != nullptr && blob->FieldNo() > 0 && !blob->IsNull()) {
                    blob->SetModified(true);
                }
            }
        }
    }
    // The source is cleared whether or not the copy worked. oldBuffer_ gets the copied image or
    // zeros, and both become valid old values.
    appendSource_.clear();
    if (copied) {
        std::memcpy(oldBuffer_.data(), buffer, layout_.RecordSize);
    } else {
        std::fill(oldBuffer_.begin(), oldBuffer_.end(), std::uint8_t{0});
    }
    oldBufferValid_ = true;
    TKESTRABaseDataSet::DoOnNewRecord();
}

void TKESTRADataSet::InternalRefresh() {
    if (cursor_ != nullptr) cursor_->Refresh();
}

// After the base post, a key entry is posted to the key buffer. Leaving edit or insert makes the
// old values invalid.
void TKESTRADataSet::Post() {
    TKESTRABaseDataSet::Post();
    if (State() == TDataSetState::dsSetKey) PostKeyBuffer(true);
    if (!IsEditState(State())) oldBufferValid_ = false;
}

// Mirrors Post: a key entry is discarded, and leaving the edit states invalidates the old values.
void TKESTRADataSet::Cancel() {
    TKESTRABaseDataSet::Cancel();
    if (State() == TDataSetState::dsSetKey) PostKeyBuffer(false);
    if (!IsEditState(State())) oldBufferValid_ = false;
}

}  // namespace engine::components
