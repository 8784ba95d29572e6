// Data sources and data links (see DataSource.h).
#include "platform/data/DataSource.h"

#include <algorithm>

#include "platform/data/DataSet.h"

namespace platform::data {

// --- TDataSource -----------------------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

// Destroying() runs first, then the dataset is dropped, and then each link is detached. Each
// SetDataSource(nullptr) passes through RemoveDataLink, which erases that link from links_, so the
// loop ends when the vector is empty.
TDataSource::~TDataSource() {
    Destroying();
    SetDataSet(nullptr);
    while (!links_.empty()) links_.back()->SetDataSource(nullptr);
}

// A dataset that this source already feeds through its detail links is refused before anything
// changes, so a failed call leaves the old dataset attached. dataSet_ is cleared before
// RemoveDataSource, so anything that call reaches sees this source without a dataset.
void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet != nullptr && IsLinkedTo(dataSet)) {
        DatabaseError(std::string(messages::kCircularDataLink), this);
    }
    if (dataSet_ != nullptr) {
        TDataSet* old = dataSet_;
        dataSet_ = nullptr;
        old->RemoveDataSource(this);
        RemoveFreeNotification(old);
    }
    dataSet_ = dataSet;
    if (dataSet_ != nullptr) {
        FreeNotification(dataSet_);
        dataSet_->AddDataSource(this);
    }
    // The source copies the dataset's state only while enabled; otherwise it reports inactive.
    // SetState tells the links.
    SetState(dataSet_ != nullptr && enabled_ ? dataSet_->State() : TDataSetState::dsInactive);
    // This source's links now count toward the window, so an open dataset resizes its buffers.
    if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->UpdateBufferCount();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    // The dataset is being freed, so it is only unlinked; RemoveFreeNotification is not needed for
    // a component that is going away.
    if (operation == TOperation::opRemove && component == dataSet_) {
        dataSet_->RemoveDataSource(this);
        dataSet_ = nullptr;
        SetState(TDataSetState::dsInactive);
    }
}

void TDataSource::SetEnabled(bool enabled) {
    enabled_ = enabled;
    SetState(dataSet_ != nullptr && enabled_ ? dataSet_->State() : TDataSetState::dsInactive);
}

// Depth-first walk along detail links. Example: if S has a detail link whose detail is B, then
// S.IsLinkedTo(B) is true, and S.SetDataSet(B) fails as circular. The walk also continues through
// B's own sources to anything further down.
bool TDataSource::IsLinkedTo(TDataSet* dataSet) const {
    for (TDataLink* link : links_) {
        auto* detail = dynamic_cast<TDetailDataLink*>(link);
        if (detail == nullptr || detail->DetailDataSet() == nullptr) continue;
        TDataSet* linked = detail->DetailDataSet();
        if (linked == dataSet) return true;
        // The detail dataset's own sources may lead back to it as well.
        for (TDataSource* source : linked->dataSources_) {
            if (source->IsLinkedTo(dataSet)) return true;
        }
    }
    return false;
}

// state_ is browse only when it was copied from an attached dataset, so dataSet_ is set whenever
// this branch runs.
void TDataSource::Edit() {
    if (autoEdit_ && state_ == TDataSetState::dsBrowse) dataSet_->Edit();
}

// The link is added before the recount so that its BufferCount is included. UpdateState then gives
// it the source's active and editing state. TDataLink::SetDataSource reaches here; it never sets
// dataSource_ itself.
void TDataSource::AddDataLink(TDataLink* link) {
    links_.push_back(link);
    link->dataSource_ = this;
    if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->UpdateBufferCount();
    link->UpdateState();
}

// Mirror of AddDataLink. With dataSource_ cleared, UpdateState makes the link inactive, and the
// recount then leaves it out.
void TDataSource::RemoveDataLink(TDataLink* link) {
    link->dataSource_ = nullptr;
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    link->UpdateState();
    if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->UpdateBufferCount();
}

void TDataSource::SetState(TDataSetState state) {
    // An unchanged state sends nothing. Otherwise the links hear deUpdateState before
    // OnStateChange runs.
    if (state == state_) return;
    state_ = state;
    NotifyDataLinks(TDataEvent::deUpdateState, 0);
    if (OnStateChange) OnStateChange(this);
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info) {
    // deUpdateState is handled even while inactive, because it is how the source becomes active
    // again. Every other event is dropped while the source is disabled or has no dataset.
    if (event == TDataEvent::deUpdateState) {
        SetState(dataSet_ != nullptr && enabled_ ? dataSet_->State() : TDataSetState::dsInactive);
        return;
    }
    if (state_ == TDataSetState::dsInactive) return;
    // The links are told before the source's own handlers run. Only deFieldChange carries a field
    // in info; the other change events pass nullptr.
    NotifyDataLinks(event, info);
    switch (event) {
        case TDataEvent::deFieldChange:
        case TDataEvent::deRecordChange:
        case TDataEvent::deDataSetChange:
        case TDataEvent::deDataSetScroll:
        case TDataEvent::deLayoutChange:
            if (OnDataChange) {
                OnDataChange(*this, event == TDataEvent::deFieldChange
                                        ? reinterpret_cast<TField*>(info)
                                        : nullptr);
            }
            break;
        case TDataEvent::deUpdateRecord:
            if (OnUpdateData) OnUpdateData(this);
            break;
        default:
            break;
    }
}

void TDataSource::NotifyDataLinks(TDataEvent event, std::intptr_t info) {
    // The loop runs over a copy because handlers may add or remove links. A link added during the
    // loop misses this event.
    for (TDataLink* link : std::vector<TDataLink*>(links_)) {
        // A link removed by an earlier one's handler is skipped.
        if (std::find(links_.begin(), links_.end(), link) == links_.end()) continue;
        link->DataEvent(event, info);
    }
}

// --- TDataLink -------------------------------------------------------------------------------

TDataLink::~TDataLink() {
    if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
    if (source == dataSource_) return;
    if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
    if (source != nullptr) source->AddDataLink(this);
}

TDataSet* TDataLink::DataSet() const {
    return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool readOnly) {
    if (readOnly_ == readOnly) return;
    readOnly_ = readOnly;
    UpdateState();
}

// The count is clamped to at least 1. Only an active link with a dataset makes the dataset resize.
void TDataLink::SetBufferCount(int count) {
    if (count < 1) count = 1;
    if (count == bufferCount_) return;
    bufferCount_ = count;
    TDataSet* dataSet = DataSet();
    if (active_ && dataSet != nullptr) dataSet->UpdateBufferCount();
}

int TDataLink::RecordCount() const {
    TDataSet* dataSet = DataSet();
    if (!active_ || dataSet == nullptr) return 0;
    // The link's view is the part of the window from firstRecord_ on. Example: window 10,
    // firstRecord_ 4, bufferCount_ 5 gives 6, which is clamped to 5.
    const int count = dataSet->WindowRecordCount() - firstRecord_;
    return std::clamp(count, 0, bufferCount_);
}

int TDataLink::ActiveRecord() const {
    TDataSet* dataSet = DataSet();
    // In the set-key state the link sees a single record at position 0.
    if (!active_ || dataSet == nullptr || dataSource_->State() == TDataSetState::dsSetKey) {
        return 0;
    }
    return dataSet->ActiveRecord() - firstRecord_;
}

void TDataLink::SetActiveRecord(int position) {
    TDataSet* dataSet = DataSet();
    if (!active_ || dataSet == nullptr || dataSource_->State() == TDataSetState::dsSetKey) return;
    // Converts the view-relative position back to a window index by adding firstRecord_.
    dataSet->SetActiveRecordIndex(position + firstRecord_);
}

bool TDataLink::Edit() {
    if (!readOnly_ && dataSource_ != nullptr) dataSource_->Edit();
    // Answers editing_ as it stands after the request; only UpdateState sets it.
    return editing_;
}

void TDataLink::UpdateRecord() {
    // While updating_ is raised, change events caused by this write are not sent back to
    // RecordChanged (see deFieldChange below). The flag is cleared on both the normal and the
    // exceptional exit.
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

bool TDataLink::Bof() const {
    TDataSet* dataSet = DataSet();
    // Without a dataset the link reports both Bof and Eof.
    return dataSet == nullptr || dataSet->Bof();
}

bool TDataLink::Eof() const {
    TDataSet* dataSet = DataSet();
    return dataSet == nullptr || dataSet->Eof();
}

int TDataLink::MoveBy(int distance) {
    TDataSet* dataSet = DataSet();
    return dataSet != nullptr ? dataSet->MoveBy(distance) : 0;
}

void TDataLink::SetActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    // A link that becomes active starts its view at the top of the window. ActiveChanged runs
    // before the recount.
    if (active) firstRecord_ = 0;
    ActiveChanged();
    TDataSet* dataSet = DataSet();
    if (active && dataSet != nullptr && dataSet->Active()) dataSet->UpdateBufferCount();
}

void TDataLink::SetEditing(bool editing) {
    if (editing_ == editing) return;
    editing_ = editing;
    EditingChanged();
}

void TDataLink::UpdateState() {
    const TDataSetState state =
        dataSource_ != nullptr ? dataSource_->State() : TDataSetState::dsInactive;
    SetActive(state != TDataSetState::dsInactive);
    // Editing covers edit, insert and set key, but never for a read-only link.
    SetEditing((state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
                state == TDataSetState::dsSetKey) &&
               !readOnly_);
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info) {
    if (event == TDataEvent::deUpdateState) {
        UpdateState();
        return;
    }
    // An inactive link ignores everything except state changes.
    if (!active_) return;
    switch (event) {
        case TDataEvent::deFieldChange:
        case TDataEvent::deRecordChange:
            if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
            break;
        case TDataEvent::deDataSetChange:
        case TDataEvent::deDataSetScroll:
        case TDataEvent::deLayoutChange: {
            // Moves firstRecord_ just far enough to keep the active record inside [first, last].
            // For a scroll, info is how far the window moved. Example: firstRecord_ 0,
            // bufferCount_ 5, active record 7 gives last 4 and count 3, so firstRecord_ becomes 3
            // and DataSetScrolled(3) follows. An active record of 1 with first 2 gives count -1.
            // In set key, count stays 0.
            int count = 0;
            if (dataSource_->State() != TDataSetState::dsSetKey) {
                const int active = DataSet()->ActiveRecord();
                const int first =
                    firstRecord_ +
                    (event == TDataEvent::deDataSetScroll ? static_cast<int>(info) : 0);
                const int last = first + bufferCount_ - 1;
                if (active > last) {
                    count = active - last;
                } else if (active < first) {
                    count = active - first;
                }
                firstRecord_ = std::max(0, first + count);
            }
            if (event == TDataEvent::deDataSetChange) {
                DataSetChanged();
            } else if (event == TDataEvent::deDataSetScroll) {
                DataSetScrolled(count);
            } else {
                LayoutChanged();
            }
            break;
        }
        case TDataEvent::deUpdateRecord:
            UpdateRecord();
            break;
        case TDataEvent::deCheckBrowseMode:
            CheckBrowseMode();
            break;
        case TDataEvent::deFocusControl:
            // Here info carries a pointer to a TField pointer.
            FocusControl(reinterpret_cast<TField**>(info));
            break;
        default:
            break;
    }
}

// --- TFieldDataLink --------------------------------------------------------------------------

void TFieldDataLink::SetFieldName(const std::string& name) {
    if (name == fieldName_) return;
    fieldName_ = name;
    UpdateField();
}

bool TFieldDataLink::CanModify() const {
    return !ReadOnly() && field_ != nullptr && field_->CanModify();
}

void TFieldDataLink::Reset() {
    RecordChanged(nullptr);
}

// The field is looked up again only when the link is active with a dataset and a non-empty name.
// Pending edits are discarded, and OnDataChange reloads the control.
void TFieldDataLink::UpdateField() {
    field_ = nullptr;
    TDataSet* dataSet = DataSet();
    if (Active() && dataSet != nullptr && !fieldName_.empty()) {
        field_ = dataSet->FieldByName(fieldName_);
    }
    modified_ = false;
    if (OnDataChange) OnDataChange(*this);
}

void TFieldDataLink::ActiveChanged() {
    UpdateField();
    if (OnActiveChange) OnActiveChange(*this);
}

void TFieldDataLink::EditingChanged() {
    if (OnEditingChange) OnEditingChange(*this);
}

void TFieldDataLink::LayoutChanged() {
    UpdateField();
}

void TFieldDataLink::RecordChanged(TField* field) {
    // A null field means the whole record changed. A change to any other field is ignored.
    if (field == nullptr || field == field_) {
        modified_ = false;
        if (OnDataChange) OnDataChange(*this);
    }
}

void TFieldDataLink::UpdateData() {
    // Values are written only after a modification. The flag is cleared even when there is no
    // field or handler.
    if (modified_) {
        if (field_ != nullptr && OnUpdateData) OnUpdateData(*this);
        modified_ = false;
    }
}

// --- TGridDataLink ---------------------------------------------------------------------------

void TGridDataLink::ActiveChanged() {
    if (OnActiveChanged) OnActiveChanged(*this);
}

void TGridDataLink::DataSetChanged() {
    if (OnDataSetChanged) OnDataSetChanged(*this);
}

void TGridDataLink::DataSetScrolled(int distance) {
    if (OnDataSetScrolled) OnDataSetScrolled(*this, distance);
}

void TGridDataLink::EditingChanged() {
    if (OnEditingChanged) OnEditingChanged(*this);
}

void TGridDataLink::RecordChanged(TField* field) {
    if (OnRecordChanged) OnRecordChanged(*this, field);
}

// --- TMasterDataLink -------------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names) {
    if (names == fieldNames_) return;
    fieldNames_ = names;
    ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
    // The link fields come from the master's ";"-separated list. Afterwards a closed or dying
    // detail hears nothing, so a detail that is opened later is not told until the next change.
    fields_.clear();
    TDataSet* master = DataSet();
    if (Active() && master != nullptr) fields_ = master->GetFieldList(fieldNames_);
    // Only an open detail follows its master.
    if (detail_ == nullptr || !detail_->Active() ||
        detail_->ComponentState().Contains(TComponentStateFlag::csDestroying)) {
        return;
    }
    // OnMasterChange fires when linking fields exist; an inactive link or an empty list disables
    // the master.
    if (Active() && !fields_.empty()) {
        if (OnMasterChange) OnMasterChange(master);
    } else if (OnMasterDisable) {
        OnMasterDisable(master);
    }
}

void TMasterDataLink::CheckBrowseMode() {
    // When the master must return to browsing, an open detail first posts or cancels its own
    // pending edit.
    if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() {
    ActiveChanged();
}

void TMasterDataLink::RecordChanged(TField* field) {
    TDataSet* master = DataSet();
    if (master == nullptr || DataSource()->State() == TDataSetState::dsSetKey) return;
    if (detail_ == nullptr || !detail_->Active()) return;
    // A whole-record change (null) always passes. A field change reaches the detail only for one
    // of the linking fields.
    if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) {
        return;
    }
    if (OnMasterChange) OnMasterChange(master);
}

}  // namespace platform::data
