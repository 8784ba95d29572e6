// The dataset base: states, the buffer ring, navigation and editing (see DataSet.h).
//
// Window invariants (while open): buffers_ holds bufferCount_ + 1 buffers; 0 <= windowCount_ <=
// bufferCount_; 0 <= activeRecord_ < max(windowCount_, 1); currentRecord_ is the window position
// of the record the derived cursor stands on, or -1 when that is unknown; the buffer at
// windowCount_ is the spare one a fetch fills before it joins the window.
#include "platform/data/DataSet.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "platform/core/Assert.h"
#include "platform/core/StringList.h"
#include "platform/data/DataSource.h"

namespace platform::data {

namespace {

// True for the two states in which the active buffer holds a record being changed. dsSetKey is not
// counted, so Post and Cancel return early in that state, while UpdateRecord accepts it
// separately.
bool IsEditState(TDataSetState state) {
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

}  // namespace

// Every update of the field definitions reaches DefChanged through this handler; the base
// DefChanged does nothing.
TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fieldDefs_(this), fields_(this) {
    fieldDefs_.OnUpdate = [this](TObject* sender) { DefChanged(sender); };
}

void TDataSet::DefChanged(TObject*) {}

// No record is found at this level; a derived dataset supplies the search.
bool TDataSet::FindRecord(bool, bool) {
    return false;
}

// Data sources are detached over a copy of dataSources_, because SetDataSet(nullptr) on a source
// can reach RemoveDataSource and shrink the list while the loop runs.
TDataSet::~TDataSet() {
    Destroying();
    // A derived dataset has closed itself already; detach what still points here.
    for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->SetDataSet(nullptr);
    // Deletes only fields created by default at open; persistent fields stay, and the next line
    // unlinks them so none keeps pointing at this dataset.
    DestroyFields();
    for (int i = fields_.Count(); i > 0; --i) fields_[i - 1]->dataSet_ = nullptr;
    fields_.Clear();
}

// --- opening and closing ---------------------------------------------------------------------

void TDataSet::SetActive(bool active) {
    // While the component is being read from a stream, the wanted value is only stored; Loaded
    // applies it once reading has finished.
    if (ComponentState().Contains(TComponentStateFlag::csReading)) {
        streamedActive_ = active;
        return;
    }
    // Asking for the state the dataset is already in fires no events.
    if (active == Active()) return;
    if (active) {
        DoBeforeOpen();
        // On a failed open the state goes back to inactive and the cursor is closed. Any error
        // from that close is dropped, so the rethrow reports the open failure.
        try {
            OpenCursor(false);
        } catch (...) {
            SetState(TDataSetState::dsInactive);
            try {
                CloseCursor();
            } catch (...) {
                // The open failure is the error to report.
            }
            throw;
        }
        SetState(TDataSetState::dsBrowse);
        DoAfterOpen();
        // AfterScroll follows AfterOpen only when there is a record to stand on.
        if (!IsEmpty()) DoAfterScroll();
    } else {
        // While the component is being destroyed, the close handlers are skipped. The state turns
        // inactive before CloseCursor, so sources hear deUpdateState while the buffers still
        // exist.
        const bool destroying = ComponentState().Contains(TComponentStateFlag::csDestroying);
        if (!destroying) DoBeforeClose();
        SetState(TDataSetState::dsInactive);
        CloseCursor();
        if (!destroying) DoAfterClose();
    }
}

void TDataSet::Loaded() {
    TComponent::Loaded();
    if (streamedActive_) {
        // The flag is cleared before opening, so a failing open does not leave it set for a later
        // Loaded.
        streamedActive_ = false;
        SetActive(true);
    }
}

// With infoQuery set, only the field definitions are read and no records are fetched; otherwise
// the full open runs.
void TDataSet::OpenCursor(bool infoQuery) {
    if (infoQuery) {
        InternalInitFieldDefs();
    } else {
        DoInternalOpen();
    }
}

void TDataSet::DoInternalOpen() {
    // True when no fields existed before the open; DestroyFields later deletes fields only in that
    // case.
    defaultFields_ = FieldCount() == 0;
    // While opening_ is set, InitFieldDefs reads the definitions directly instead of opening a
    // second cursor. The flag is reset on failure as well.
    opening_ = true;
    try {
        InternalOpen();
    } catch (...) {
        opening_ = false;
        throw;
    }
    opening_ = false;
    internalOpenComplete_ = true;
    // The window starts empty with both ends reached. UpdateBufferCount then allocates the buffers
    // and fills the window through SetBufferCount.
    bof_ = true;
    eof_ = true;
    UpdateBufferCount();
}

void TDataSet::CloseCursor() {
    // Buffers are freed before InternalClose, so FreeRecordBuffer runs while the derived cursor is
    // still open.
    FreeAllBuffers();
    internalOpenComplete_ = false;
    InternalClose();
}

// Frees each non-null buffer and resets the window to the state with no buffers, which is the
// branch CheckInvariants accepts for an empty buffers_.
void TDataSet::FreeAllBuffers() {
    for (TRecordBuffer& buffer : buffers_) {
        if (buffer != nullptr) FreeRecordBuffer(buffer);
    }
    buffers_.clear();
    bufferCount_ = 0;
    windowCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

void TDataSet::InitFieldDefs() {
    // Inside an open cursor, or during InternalOpen, the definitions are read in place. Otherwise
    // an info-only cursor is opened and closed again whether or not the read succeeds.
    if (IsCursorOpen() || opening_) {
        InternalInitFieldDefs();
        return;
    }
    // Only the definitions are wanted: open the cursor for them and close it again.
    try {
        OpenCursor(true);
    } catch (...) {
        CloseCursor();
        throw;
    }
    CloseCursor();
}

void TDataSet::CreateFields() {
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        TFieldDef* def = fieldDefs_.Items(i);
        // Definitions of unknown type and hidden columns get no field. Created fields follow the
        // order of fieldDefs_.
        if (def->DataType() == TFieldType::ftUnknown) continue;
        if (def->Attributes().Contains(TFieldAttribute::faHiddenCol)) continue;
        def->CreateField(this);
    }
}

void TDataSet::DestroyFields() {
    // Persistent fields (defaultFields_ false) are never deleted here.
    if (!defaultFields_) return;
    while (fields_.Count() > 0) {
        TField* field = fields_[fields_.Count() - 1];
        delete field;  // leaves the list through its destructor
    }
}

// Unbinding resets the number of data fields to 0. Binding packs calculated and lookup fields one
// after another in the calc area, each taking DataSize()+1 bytes: sizes 4 and 8 give offsets 0 and
// 5 and a calcFieldsSize_ of 14. Data fields take the FieldNo of the definition with the same
// name.
void TDataSet::BindFields(bool binding) {
    calcFieldsSize_ = 0;
    for (int i = 0; i < fields_.Count(); ++i) {
        TField* field = fields_[i];
        if (!binding) {
            if (field->fieldKind_ == TFieldKind::fkData) field->fieldNo_ = 0;
            continue;
        }
        if (field->fieldKind_ == TFieldKind::fkCalculated ||
            field->fieldKind_ == TFieldKind::fkLookup) {
            field->fieldNo_ = -1;
            field->offset_ = calcFieldsSize_;
            calcFieldsSize_ += field->DataSize() + 1;
        } else {
            TFieldDef* def = fieldDefs_.Find(field->FieldName());
            field->fieldNo_ = def->FieldNo();
        }
    }
}

// --- the buffer window -----------------------------------------------------------------------

void TDataSet::UpdateBufferCount() {
    if (!IsCursorOpen()) return;
    // The count is the largest BufferCount among active links over all sources, and at least 1.
    // Links wanting 1 and 10, plus an inactive one wanting 20, give 10.
    int wanted = 1;
    for (TDataSource* source : dataSources_) {
        for (TDataLink* link : source->links_) {
            if (link->Active() && link->BufferCount() > wanted) wanted = link->BufferCount();
        }
    }
    SetBufferCount(wanted);
}

void TDataSet::SetBufferCount(int count) {
    // An out-of-range count raises before anything changes.
    if (count < 1 || count > kMaxBufferCount) {
        DatabaseError(std::string(messages::kInvalidBufferCount), this);
    }
    if (count == bufferCount_) return;
    if (count < bufferCount_) {
        // Keep the records just before and at the active one; drop the rest.
        const int keepFrom = std::max(0, activeRecord_ - count + 1);
        // MoveBuffer(0, bufferCount_) puts the first buffer at the last index of the vector,
        // behind the spare.
        for (int i = 0; i < keepFrom; ++i) MoveBuffer(0, bufferCount_);
        windowCount_ -= keepFrom;
        activeRecord_ -= keepFrom;
        if (currentRecord_ >= 0) currentRecord_ -= keepFrom;
        if (windowCount_ > count) windowCount_ = count;
        // A cursor position that was shifted out of the new window becomes unknown.
        if (currentRecord_ < 0 || currentRecord_ >= windowCount_) currentRecord_ = -1;
        // The surplus buffers, now at the back, are freed until count + 1 remain.
        while (static_cast<int>(buffers_.size()) > count + 1) {
            TRecordBuffer buffer = buffers_.back();
            buffers_.pop_back();
            FreeRecordBuffer(buffer);
        }
        bufferCount_ = count;
        VELANTRISK_CHECK_INVARIANTS(*this);
        // Only an active dataset tells its sources that the window changed.
        if (Active()) DataEvent(TDataEvent::deDataSetChange, 0);
        return;
    }
    // Growing allocates buffers up to count + 1 and then fills the new room with records after the
    // window, then before it. While a record is being inserted, the window is left as it is.
    buffers_.reserve(static_cast<std::size_t>(count) + 1);
    while (static_cast<int>(buffers_.size()) < count + 1) buffers_.push_back(AllocRecordBuffer());
    bufferCount_ = count;
    if (state_ != TDataSetState::dsInsert) {
        GetNextRecords();
        GetPriorRecords();
    }
    VELANTRISK_CHECK_INVARIANTS(*this);
    if (Active()) DataEvent(TDataEvent::deDataSetChange, 0);
}

void TDataSet::ReallocateRecordBuffers() {
    // The count is kept, but the window is emptied and every buffer is replaced. If an allocation
    // fails, everything is freed, leaving the no-buffer state, before the error is rethrown.
    const int count = bufferCount_;
    FreeAllBuffers();
    try {
        buffers_.reserve(static_cast<std::size_t>(count) + 1);
        while (static_cast<int>(buffers_.size()) < count + 1)
            buffers_.push_back(AllocRecordBuffer());
    } catch (...) {
        FreeAllBuffers();
        throw;
    }
    bufferCount_ = count;
    VELANTRISK_CHECK_INVARIANTS(*this);
}

// Each modified blob field gets its flag cleared and its blob closed. This runs after a post,
// cancel or delete, and after a failed new record.
void TDataSet::FreeFieldBuffers() {
    for (int i = 0; i < fields_.Count(); ++i) {
        auto* blob = dynamic_cast<TBlobField*>(fields_[i]);
        if (blob != nullptr && blob->Modified()) {
            blob->SetModified(false);
            CloseBlob(blob);
        }
    }
}

// Rotates one buffer pointer and shifts those between by one; nothing is allocated or freed. From
// 3 to 0, [a,b,c,d] becomes [d,a,b,c].
void TDataSet::MoveBuffer(int from, int to) {
    if (from == to) return;
    TRecordBuffer buffer = buffers_[static_cast<std::size_t>(from)];
    buffers_.erase(buffers_.begin() + from);
    buffers_.insert(buffers_.begin() + to, buffer);
}

// Empties the window logically but keeps every buffer allocated, unlike FreeAllBuffers.
void TDataSet::ClearBuffers() {
    windowCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

// The window becomes a single record in buffer 0, which is both the active record and the one the
// cursor is on.
void TDataSet::ActivateBuffers() {
    windowCount_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = false;
    eof_ = false;
}

// Repositions the derived cursor only when it stands elsewhere; a currentRecord_ of -1 always
// forces it. A fetched or inserted record is found through its buffer, while a BOF or EOF marker
// sends the cursor to the first or last record.
void TDataSet::SetCurrentRecord(int index) {
    if (currentRecord_ == index) return;
    TRecordBuffer buffer = buffers_[static_cast<std::size_t>(index)];
    switch (GetBookmarkFlag(buffer)) {
        case TBookmarkFlag::bfCurrent:
        case TBookmarkFlag::bfInserted:
            InternalSetToRecord(buffer);
            break;
        case TBookmarkFlag::bfBOF:
            InternalFirst();
            break;
        case TBookmarkFlag::bfEOF:
            InternalLast();
            break;
    }
    currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
    // Brings the derived cursor onto the active record before an operation acts on the current
    // record, as in CheckOperation, Cancel and Refresh.
    if (windowCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
    TGetMode mode = TGetMode::gmNext;
    if (windowCount_ > 0) {
        // The fetch continues from the last window record. In insert state, when that record is
        // the active one and is flagged bfCurrent, the current record is read instead of the next
        // one.
        SetCurrentRecord(windowCount_ - 1);
        if (state_ == TDataSetState::dsInsert && currentRecord_ == activeRecord_ &&
            GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent) {
            mode = TGetMode::gmCurrent;
        }
    }
    // The record is fetched into the spare buffer at windowCount_, so a failed fetch leaves the
    // window untouched.
    if (GetRecord(buffers_[static_cast<std::size_t>(windowCount_)], mode, true) !=
        TGetResult::grOK) {
        // The failed fetch may have left the derived cursor away from the window record it stood
        // on.
        CursorPosChanged();
        return false;
    }
    if (windowCount_ == 0) {
        ActivateBuffers();
    } else if (windowCount_ < bufferCount_) {
        ++windowCount_;
    } else {
        // In a full window the oldest buffer becomes the spare. With bufferCount_ 3, [A,B,C] plus
        // a spare filled with D becomes [B,C,D,A], and A's buffer is the new spare.
        MoveBuffer(0, windowCount_);
    }
    currentRecord_ = windowCount_ - 1;
    return true;
}

// Fetches before the first window record into the spare, then moves the spare to the front. With
// room, the window grows and activeRecord_ moves down by one so it keeps the same record. In a
// full window the last record's buffer becomes the spare and activeRecord_ is left unchanged.
bool TDataSet::GetPriorRecord() {
    if (windowCount_ > 0) SetCurrentRecord(0);
    if (GetRecord(buffers_[static_cast<std::size_t>(windowCount_)], TGetMode::gmPrior, true) !=
        TGetResult::grOK) {
        CursorPosChanged();
        return false;
    }
    if (windowCount_ == 0) {
        ActivateBuffers();
    } else {
        MoveBuffer(windowCount_, 0);
        if (windowCount_ < bufferCount_) {
            ++windowCount_;
            ++activeRecord_;
        }
    }
    currentRecord_ = 0;
    return true;
}

int TDataSet::GetNextRecords() {
    int count = 0;
    while (windowCount_ < bufferCount_ && GetNextRecord()) ++count;
    return count;
}

int TDataSet::GetPriorRecords() {
    int count = 0;
    while (windowCount_ < bufferCount_ && GetPriorRecord()) ++count;
    return count;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
    // Null while the dataset has no buffers allocated.
    if (buffers_.empty()) return nullptr;
    return buffers_[static_cast<std::size_t>(activeRecord_)];
}

TRecordBuffer TDataSet::TempBuffer() const {
    if (buffers_.empty()) return nullptr;
    // The spare is the first unused buffer, not always the last one: with 2 of 5 records in the
    // window it is at index 2.
    return buffers_[static_cast<std::size_t>(windowCount_)];
}

TRecordBuffer TDataSet::Buffer(int index) const {
    return buffers_[static_cast<std::size_t>(index)];
}

void TDataSet::SetActiveRecordIndex(int index) {
    // Indices outside the window are ignored; index 0 is accepted even when the window is empty.
    if (index >= 0 && index < std::max(windowCount_, 1)) activeRecord_ = index;
}

void TDataSet::CheckInvariants() const {
    // A dataset with no buffers allocated must have an empty window.
    if (buffers_.empty()) {
        VELANTRISK_ASSERT(bufferCount_ == 0 && windowCount_ == 0,
                          "a dataset without buffers has an empty window");
        return;
    }
    VELANTRISK_ASSERT(bufferCount_ >= 1 && bufferCount_ <= kMaxBufferCount,
                      "the window holds 1 to kMaxBufferCount records");
    VELANTRISK_ASSERT(static_cast<int>(buffers_.size()) == bufferCount_ + 1,
                      "the window has one spare buffer");
    VELANTRISK_ASSERT(windowCount_ >= 0 && windowCount_ <= bufferCount_,
                      "the valid records fit the window");
    VELANTRISK_ASSERT(activeRecord_ >= 0 && activeRecord_ < std::max(windowCount_, 1),
                      "the active record lies in the window");
    VELANTRISK_ASSERT(currentRecord_ >= -1 && currentRecord_ < std::max(windowCount_, 1),
                      "the cursor's record is in the window or unknown");
    for (const TRecordBuffer buffer : buffers_) {
        VELANTRISK_ASSERT(buffer != nullptr, "every window buffer is allocated");
    }
}

// --- navigation ------------------------------------------------------------------------------

void TDataSet::First() {
    // Pending edits are settled first. The window is then refilled from the first record; bof_ is
    // set afterwards because ActivateBuffers cleared it. On an empty dataset both bof_ and eof_
    // stay true.
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        // Sources are told of the change even on failure, so they do not keep showing the cleared
        // window.
        bof_ = true;
        DataEvent(TDataEvent::deDataSetChange, 0);
        throw;
    }
    bof_ = true;
    VELANTRISK_CHECK_INVARIANTS(*this);
    DataEvent(TDataEvent::deDataSetChange, 0);
    DoAfterScroll();
}

void TDataSet::Last() {
    // Mirrors First from the last record, filling the window backwards; the final eof_ is set
    // after the fill.
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        eof_ = true;
        DataEvent(TDataEvent::deDataSetChange, 0);
        throw;
    }
    eof_ = true;
    VELANTRISK_CHECK_INVARIANTS(*this);
    DataEvent(TDataEvent::deDataSetChange, 0);
    DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int moved = 0;
    DoBeforeScroll();
    // BeforeScroll fires even when nothing moves, as when moving forward at eof_ or backward at
    // bof_. The return value counts the records actually passed and is negative when moving
    // backward.
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        bof_ = false;
        eof_ = false;
        const int oldWindowCount = windowCount_;
        // scrolled counts the rows the window content shifted, one for each fetch into a full
        // window. With bufferCount_ 3, [A,B,C] active at 2 and MoveBy(2), fetching D and E gives
        // -2, and sources get deDataSetScroll with -2. If the window grew instead, they get
        // deDataSetChange.
        int scrolled = 0;
        const auto finish = [&] {
            if (windowCount_ != oldWindowCount) {
                DataEvent(TDataEvent::deDataSetChange, 0);
            } else {
                DataEvent(TDataEvent::deDataSetScroll, scrolled);
            }
        };
        try {
            while (distance > 0) {
                if (activeRecord_ < windowCount_ - 1) {
                    ++activeRecord_;
                } else {
                    const int shift = windowCount_ < bufferCount_ ? 0 : 1;
                    if (!GetNextRecord()) {
                        eof_ = true;
                        break;
                    }
                    scrolled -= shift;
                    // A fetch into a window with room appended the record at the end, so the
                    // active record steps onto it.
                    if (shift == 0) ++activeRecord_;
                }
                --distance;
                ++moved;
            }
            while (distance < 0) {
                if (activeRecord_ > 0) {
                    --activeRecord_;
                } else {
                    const int shift = windowCount_ < bufferCount_ ? 0 : 1;
                    if (!GetPriorRecord()) {
                        bof_ = true;
                        break;
                    }
                    scrolled += shift;
                    // A prior fetch into a window with room moved the active record up by
                    // one; step back onto the record just fetched.
                    if (shift == 0) --activeRecord_;
                }
                ++distance;
                --moved;
            }
        } catch (...) {
            // Sources hear about a partial move before the error propagates.
            finish();
            throw;
        }
        VELANTRISK_CHECK_INVARIANTS(*this);
        finish();
        DoAfterScroll();
    }
    return moved;
}

void TDataSet::Resync(TResyncModes mode) {
    CheckActive();
    // The spare buffer is only a probe for whether the cursor still finds a record.
    TRecordBuffer spare = TempBuffer();
    // With rmExact, the record under the cursor must still exist, or DatabaseError is raised.
    // Otherwise the current, next and prior records are tried in turn; when none exists, the
    // dataset is empty and the window is cleared.
    if (mode.Contains(TResyncMode::rmExact)) {
        CursorPosChanged();
        if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK) {
            DatabaseError(std::string(messages::kRecordNotFound), this);
        }
    } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
               GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
               GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
        ClearBuffers();
        DataEvent(TDataEvent::deDataSetChange, 0);
        return;
    }
    // The number of records to place before the found one. With rmCenter and bufferCount_ 11 it is
    // 5, putting the record mid-window; otherwise the record keeps its row at activeRecord_.
    int count = mode.Contains(TResyncMode::rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
    // The probed spare becomes the single window record. Each prior fetch with room then moves
    // activeRecord_ down, so the found record stays active.
    MoveBuffer(windowCount_, 0);
    ActivateBuffers();
    try {
        while (count > 0 && GetPriorRecord()) --count;
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        DataEvent(TDataEvent::deDataSetChange, 0);
        throw;
    }
    VELANTRISK_CHECK_INVARIANTS(*this);
    DataEvent(TDataEvent::deDataSetChange, 0);
}

void TDataSet::SetBlockReadSize(int size) {
    // A negative size counts as 0. On an active dataset, pending edits are settled and the state
    // switches, and in dsBlockRead DataEvent passes only deUpdateState on. Leaving block read
    // resyncs the window to the cursor.
    if (size < 0) size = 0;
    if (size == blockReadSize_) return;
    if (Active()) {
        CheckBrowseMode();
        blockReadSize_ = size;
        SetState(size > 0 ? TDataSetState::dsBlockRead : TDataSetState::dsBrowse);
        if (size == 0) Resync({});
        return;
    }
    blockReadSize_ = size;
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    DoBeforeRefresh();
    // The cursor stands on the active record before InternalRefresh, so the Resync afterwards
    // finds that record or a neighbour.
    UpdateCursorPos();
    InternalRefresh();
    Resync({});
    DoAfterRefresh();
}

// --- editing ---------------------------------------------------------------------------------

void TDataSet::CheckCanModifyDataSet() {
    if (!GetCanModify()) DatabaseError(std::string(messages::kDataSetReadOnly), this);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    // Sources get deCheckBrowseMode first and may push pending values. An edit is then posted if
    // modified and cancelled otherwise; in set-key state, Post only runs UpdateRecord.
    DataEvent(TDataEvent::deCheckBrowseMode, 0);
    switch (state_) {
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
            UpdateRecord();
            if (modified_) {
                Post();
            } else {
                Cancel();
            }
            break;
        case TDataSetState::dsSetKey:
            Post();
            break;
        default:
            break;
    }
}

void TDataSet::UpdateRecord() {
    if (!IsEditState(state_) && state_ != TDataSetState::dsSetKey) {
        DatabaseError(std::string(messages::kNotEditing), this);
    }
    // deUpdateRecord lets sources write pending control values into the fields.
    DataEvent(TDataEvent::deUpdateRecord, 0);
}

void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& onError) {
    // Each attempt first moves the cursor to the active record. Only EDatabaseError reaches the
    // handler, and other exceptions pass through. With no handler the action stays daFail, so the
    // error is rethrown; daRetry runs the loop again.
    for (;;) {
        try {
            UpdateCursorPos();
            operation();
            return;
        } catch (EDatabaseError& error) {
            TDataAction action = TDataAction::daFail;
            if (onError) onError(*this, error, action);
            if (action == TDataAction::daFail) throw;
            if (action == TDataAction::daAbort) platform::Abort();
            // daRetry: run the operation again.
        }
    }
}

void TDataSet::CheckRequiredFields() {
    // Stops at the first required, writable data field that is null: it gets focus, then
    // DatabaseError is raised.
    for (int i = 0; i < fields_.Count(); ++i) {
        TField* field = fields_[i];
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == TFieldKind::fkData &&
            field->IsNull()) {
            field->FocusControl();
            DatabaseError(FormatMessage(messages::kFieldRequired, field->DisplayName()));
        }
    }
}

void TDataSet::InternalPost() {
    CheckRequiredFields();
}

void TDataSet::InternalHandleException() {
    HandleCurrentException();
}

void TDataSet::Edit() {
    // Editing while already editing is a no-op, and an empty window turns Edit into Insert.
    // Calculated fields are refreshed for the active buffer before the state changes.
    if (IsEditState(state_)) return;
    if (windowCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModifyDataSet();
    DoBeforeEdit();
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(TDataSetState::dsEdit);
    DataEvent(TDataEvent::deRecordChange, 0);
    DoAfterEdit();
}

// Shared preamble of Insert and Append: pending edits are settled and a read-only dataset is
// refused before any event fires.
void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModifyDataSet();
    DoBeforeInsert();
    DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
    SetState(TDataSetState::dsInsert);
    try {
        // If OnNewRecord throws, the insert is undone: the cursor returns, blobs are closed,
        // browse state is restored and the window is resynced.
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        FreeFieldBuffers();
        SetState(TDataSetState::dsBrowse);
        Resync({});
        throw;
    }
    // Cleared after OnNewRecord, so defaults set by the handler do not count as changes.
    modified_ = false;
    DataEvent(TDataEvent::deDataSetChange, 0);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // The bookmark is taken before the window changes, while the active buffer still holds the
    // current record.
    TBookmark current = GetBookmark();
    // The spare moves to the active position, so the new record appears at the active row and
    // later records shift down. With [A,B,C] active at 1 and room for 5, the window becomes
    // [A,N,B,C]; in a full window the last record falls into the spare.
    MoveBuffer(windowCount_, activeRecord_);
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    // In an empty dataset the new buffer is flagged bfBOF, so positioning goes to the first
    // record. Otherwise it carries the bookmark of the former current record.
    if (windowCount_ == 0) {
        SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
    } else if (!current.empty()) {
        SetBookmarkData(buffer, current.data());
    }
    if (windowCount_ < bufferCount_) ++windowCount_;
    // The cursor no longer matches the window position it was on.
    CursorPosChanged();
    VELANTRISK_CHECK_INVARIANTS(*this);
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    // The new record goes into buffer 0 flagged bfEOF, so positioning on it goes to the last
    // record. Prior records are then fetched above it, and because each such fetch moves
    // activeRecord_ down, the new record stays active at the bottom.
    ClearBuffers();
    TRecordBuffer buffer = buffers_[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
    windowCount_ = 1;
    bof_ = false;
    GetPriorRecords();
    VELANTRISK_CHECK_INVARIANTS(*this);
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    // The flag is set last, after InternalInitRecord and the calc-field clear, so it is not
    // overwritten.
    SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::Post() {
    UpdateRecord();
    // In set-key state only UpdateRecord runs.
    if (!IsEditState(state_)) return;
    DataEvent(TDataEvent::deCheckBrowseMode, 0);
    DoBeforePost();
    // InternalPost runs under the OnPostError retry loop. Resync then re-reads the posted record
    // into the window.
    CheckOperation([this] { InternalPost(); }, OnPostError);
    FreeFieldBuffers();
    SetState(TDataSetState::dsBrowse);
    Resync({});
    DoAfterPost();
}

void TDataSet::Cancel() {
    if (!IsEditState(state_)) return;  // a set-key state is the deriving dataset's to end
    DataEvent(TDataEvent::deCheckBrowseMode, 0);
    DoBeforeCancel();
    UpdateCursorPos();
    InternalCancel();
    FreeFieldBuffers();
    SetState(TDataSetState::dsBrowse);
    Resync({});
    DoAfterCancel();
}

void TDataSet::Delete() {
    CheckActive();
    // In insert state, Delete discards the new record through Cancel. Deleting from an empty
    // window raises.
    if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
        Cancel();
        return;
    }
    if (windowCount_ == 0) DatabaseError(std::string(messages::kDataSetEmpty), this);
    DataEvent(TDataEvent::deCheckBrowseMode, 0);
    DoBeforeDelete();
    DoBeforeScroll();
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    FreeFieldBuffers();
    SetState(TDataSetState::dsBrowse);
    Resync({});
    DoAfterDelete();
    DoAfterScroll();
}

// --- bookmarks -------------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
    TBookmark bookmark;
    // An empty bookmark is returned when the dataset is inactive or empty, when there is no
    // bookmark size, or when the active buffer is not a fetched record, such as an inserted one or
    // a BOF/EOF marker.
    if (!Active() || windowCount_ == 0 || bookmarkSize_ <= 0) return bookmark;
    if (GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return bookmark;
    bookmark.resize(static_cast<std::size_t>(bookmarkSize_));
    GetBookmarkData(ActiveBuffer(), bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return;
    // A bookmark of another layout (another index) names no record of this one; it is never
    // read past its end.
    if (bookmark.size() != static_cast<std::size_t>(bookmarkSize_)) {
        DatabaseError(std::string(messages::kRecordNotFound), this);
    }
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark.data());
    // The target must still exist (rmExact) and lands in the middle of the window (rmCenter).
    Resync({TResyncMode::rmExact, TResyncMode::rmCenter});
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) {
    return false;
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    // An empty bookmark sorts after any non-empty one, and two empty ones are equal. Otherwise
    // operator< compares element by element: {1,2} before {1,3}, and {1} before {1,0}.
    if (a.empty() && b.empty()) return 0;
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    return a < b ? -1 : (b < a ? 1 : 0);
}

// --- controls and notification ---------------------------------------------------------------

void TDataSet::DisableControls() {
    // Calls nest; only the outermost one records the state and clears the pending flag.
    if (disableCount_ == 0) {
        disableState_ = state_;
        pendingEnableEvent_ = false;
    }
    ++disableCount_;
}

void TDataSet::EnableControls() {
    // An unmatched call is ignored, and only the call ending the outermost disable notifies. A
    // state change is reported first, then one deDataSetChange if a content event was held back
    // and the dataset was active both then and now.
    if (disableCount_ == 0) return;
    if (--disableCount_ != 0) return;
    if (disableState_ != state_) NotifyDataSources(TDataEvent::deUpdateState, 0);
    if (disableState_ != TDataSetState::dsInactive && state_ != TDataSetState::dsInactive &&
        pendingEnableEvent_) {
        NotifyDataSources(TDataEvent::deDataSetChange, 0);
    }
    pendingEnableEvent_ = false;
}

void TDataSet::SetState(TDataSetState state) {
    // Every real state change clears modified_ and sends deUpdateState.
    if (state == state_) return;
    state_ = state;
    modified_ = false;
    DataEvent(TDataEvent::deUpdateState, 0);
}

// Changes the state without events and without touching modified_. Callers restore the previous
// state on both the normal and the exception path.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
    const TDataSetState previous = state_;
    state_ = state;
    return previous;
}

void TDataSet::RestoreState(TDataSetState state) {
    state_ = state;
}

void TDataSet::UpdateCalcFields() {
    // Nothing is computed in set-key state, with automatic calculation off, with no calc area, or
    // without an active buffer.
    if (state_ != TDataSetState::dsSetKey && autoCalcFields_ && calcFieldsSize_ > 0 &&
        ActiveBuffer() != nullptr) {
        GetCalcFields(ActiveBuffer());
    }
}

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
    switch (event) {
        case TDataEvent::deFieldChange: {
            // For deFieldChange, info carries the TField pointer. Only data and internal-calc
            // changes mark the record modified. Calc fields are not recomputed while already in
            // dsCalcFields, which would re-enter the calculation.
            auto* field = reinterpret_cast<TField*>(info);
            if (field->FieldKind() == TFieldKind::fkData ||
                field->FieldKind() == TFieldKind::fkInternalCalc) {
                modified_ = true;
            }
            if (state_ != TDataSetState::dsCalcFields) UpdateCalcFields();
            field->Change();
            break;
        }
        case TDataEvent::dePropertyChange:
            // A property change marks the field definitions as out of date.
            fieldDefs_.SetUpdated(false);
            break;
        default:
            break;
    }
    // Block reading passes only state changes on.
    if (state_ == TDataSetState::dsBlockRead && event != TDataEvent::deUpdateState) return;
    if (disableCount_ != 0) {
        // While controls are disabled, a content event is remembered for EnableControls;
        // deFocusControl is neither remembered nor delivered.
        if (event != TDataEvent::deUpdateState && event != TDataEvent::deCheckBrowseMode &&
            event != TDataEvent::deUpdateRecord && event != TDataEvent::deFocusControl) {
            pendingEnableEvent_ = true;
        }
        // Pending values must still reach the fields before a post.
        if (event != TDataEvent::deUpdateRecord && event != TDataEvent::deCheckBrowseMode) {
            return;
        }
    }
    NotifyDataSources(event, info);
}

void TDataSet::NotifyDataSources(TDataEvent event, std::intptr_t info) {
    // Iterates a copy, so a source that detaches during notification does not disturb the loop.
    for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) {
        source->DataEvent(event, info);
    }
}

void TDataSet::AddDataSource(TDataSource* source) {
    dataSources_.push_back(source);
}

void TDataSet::RemoveDataSource(TDataSource* source) {
    // Removes every occurrence of the source, then recomputes the buffer count, since the removed
    // source's links may have wanted the most buffers.
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source),
                       dataSources_.end());
    if (Active()) UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(TDataSource* source) const {
    // Follows source, its dataset, that dataset's own source and so on. The result is true once
    // the chain reaches this dataset and false at a source without a dataset.
    while (source != nullptr) {
        TDataSet* dataSet = source->DataSet();
        if (dataSet == nullptr) return false;
        if (dataSet == this) return true;
        source = dataSet->GetDataSource();
    }
    return false;
}

// --- fields ----------------------------------------------------------------------------------

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
    std::vector<TField*> list;
    std::size_t start = 0;
    // Splits on ';', trims spaces and skips empty names. "<=" lets the segment after the last ';'
    // be read: "A; B;;C " gives A, B and C.
    while (start <= names.size()) {
        std::size_t end = names.find(';', start);
        if (end == std::string_view::npos) end = names.size();
        std::string_view name = names.substr(start, end - start);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (!name.empty()) list.push_back(FieldByName(name));
        start = end + 1;
    }
    return list;
}

void TDataSet::GetFieldNames(TStringList& list) const {
    // Filling runs between BeginUpdate and EndUpdate, so the list reports one change.
    list.BeginUpdate();
    list.Clear();
    for (int i = 0; i < fields_.Count(); ++i) list.Add(fields_[i]->FieldName());
    list.EndUpdate();
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    // Sets dsCalcFields temporarily and points calcBuffer_ at the buffer. The calc area is cleared
    // before computing, and the state is restored on failure too.
    if (calcFieldsSize_ <= 0 || buffer == nullptr) return;
    const TDataSetState previous = SetTempState(TDataSetState::dsCalcFields);
    try {
        calcBuffer_ = buffer;
        ClearCalcFields(buffer);
        CalculateFields(buffer);
    } catch (...) {
        RestoreState(previous);
        throw;
    }
    RestoreState(previous);
}

void TDataSet::CalculateFields(TRecordBuffer) {
    DoOnCalcFields();
}

bool TDataSet::GetFieldData(TField*, void*) {
    return false;
}

bool TDataSet::GetFieldData(TField* field, void* buffer, int bufferSize) {
    const int size = field->DataSize();
    // When the sizes match or the target is null, the plain read is used. Otherwise the value is
    // read at DataSize and copied into a zero-filled target: DataSize 8 into 4 bytes copies the
    // first 4, and into 12 bytes copies 8 and leaves 4 zeros.
    if (buffer == nullptr || bufferSize == size) return GetFieldData(field, buffer);
    std::vector<std::uint8_t> value(static_cast<std::size_t>(std::max(size, 0)), 0);
    const bool present = GetFieldData(field, value.data());
    std::memset(buffer, 0, static_cast<std::size_t>(std::max(bufferSize, 0)));
    std::memcpy(buffer, value.data(),
                static_cast<std::size_t>(std::max(0, std::min(size, bufferSize))));
    return present;
}

int TDataSet::GetFieldDataSize(TField* field) {
    return field->DataSize();
}

bool TDataSet::GetFieldDataByNumber(int, void*) {
    return false;
}

void TDataSet::SetFieldData(TField* field, const void*) {
    // At this level every field is read-only.
    DatabaseError(FormatMessage(messages::kFieldReadOnly, field->DisplayName()), this);
}

int TDataSet::GetBlobFieldData(int, std::vector<std::uint8_t>& data) {
    data.clear();
    return 0;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
    return nullptr;
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
    // Only data and internal-calc fields have a value per state; others give Null. The field is
    // read under the given state, which is restored on both paths.
    if (field->FieldKind() != TFieldKind::fkData &&
        field->FieldKind() != TFieldKind::fkInternalCalc) {
        return Variant::Null();
    }
    const TDataSetState previous = SetTempState(state);
    try {
        Variant value = field->AsVariant();
        RestoreState(previous);
        return value;
    } catch (...) {
        RestoreState(previous);
        throw;
    }
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
    // Writes the field under the given state and restores the previous state on both paths.
    const TDataSetState previous = SetTempState(state);
    try {
        field->SetAsVariant(value);
    } catch (...) {
        RestoreState(previous);
        throw;
    }
    RestoreState(previous);
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) {
    return false;
}

// --- filters and searches --------------------------------------------------------------------

void TDataSet::SetFilterText(const std::string& text) {
    // The filter setters only store their values at this level.
    filterText_ = text;
}

void TDataSet::SetFiltered(bool value) {
    filtered_ = value;
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
    filterOptions_ = options;
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
    onFilterRecord_ = std::move(handler);
}

// At this level no record is found and lookups give Null.
bool TDataSet::Locate(std::string_view, const Variant&, TLocateOptions) {
    return false;
}

Variant TDataSet::Lookup(std::string_view, const Variant&, std::string_view) {
    return Variant::Null();
}

// --- events ----------------------------------------------------------------------------------

void TDataSet::FireEvent(const TDataSetNotifyEvent& event) {
    // An unassigned handler is skipped; each Do method below fires its handler through here.
    if (event) event(*this);
}

void TDataSet::DoBeforeOpen() {
    FireEvent(BeforeOpen);
}
void TDataSet::DoAfterOpen() {
    FireEvent(AfterOpen);
}
void TDataSet::DoBeforeClose() {
    FireEvent(BeforeClose);
}
void TDataSet::DoAfterClose() {
    FireEvent(AfterClose);
}
void TDataSet::DoBeforeInsert() {
    FireEvent(BeforeInsert);
}
void TDataSet::DoAfterInsert() {
    FireEvent(AfterInsert);
}
void TDataSet::DoBeforeEdit() {
    FireEvent(BeforeEdit);
}
void TDataSet::DoAfterEdit() {
    FireEvent(AfterEdit);
}
void TDataSet::DoBeforePost() {
    FireEvent(BeforePost);
}
void TDataSet::DoAfterPost() {
    FireEvent(AfterPost);
}
void TDataSet::DoBeforeCancel() {
    FireEvent(BeforeCancel);
}
void TDataSet::DoAfterCancel() {
    FireEvent(AfterCancel);
}
void TDataSet::DoBeforeDelete() {
    FireEvent(BeforeDelete);
}
void TDataSet::DoAfterDelete() {
    FireEvent(AfterDelete);
}
void TDataSet::DoBeforeScroll() {
    FireEvent(BeforeScroll);
}
void TDataSet::DoAfterScroll() {
    FireEvent(AfterScroll);
}
void TDataSet::DoBeforeRefresh() {
    FireEvent(BeforeRefresh);
}
void TDataSet::DoAfterRefresh() {
    FireEvent(AfterRefresh);
}
void TDataSet::DoOnCalcFields() {
    FireEvent(OnCalcFields);
}
void TDataSet::DoOnNewRecord() {
    FireEvent(OnNewRecord);
}

}  // namespace platform::data
