// TDataSet: the dataset base of the data-set layer: its state machine, the ring of record
// buffers, navigation, editing with its events, calculated fields, bookmarks and the
// notification of data sources.
//
// A derived dataset supplies the records through the protected virtual hooks (AllocRecordBuffer
// ... GetFieldData); this class never looks inside a record buffer except through them.
//
// Buffers: the dataset keeps BufferCount record buffers (the largest BufferCount of its active
// data links, at least 1) plus one spare. RecordCount() of the window counts the valid ones;
// the active record is the one fields read. Moving within the window costs nothing; moving
// beyond it fetches one record with GetRecord and shifts the window by one. Resync refills the
// window around the cursor's record.
//
// States: inactive, browse, edit, insert, set key, calc fields, filter, new value, old value,
// ... Transitions: Open (inactive -> browse), Edit (browse -> edit), Insert/Append (browse ->
// insert), Post/Cancel (edit/insert -> browse), Close (any -> inactive). The temporary states
// (calc fields, filter, old and new value) are entered by SetTempState and left by
// RestoreState around one call. Operations that need browse mode post or cancel a pending edit
// first (CheckBrowseMode). Errors are EDatabaseError naming the dataset, with the pt-BR texts of
// DataTypes.h; a failed operation leaves the state as it was. Edit, Post and Delete run their
// hook in the error-action loop: OnEditError / OnPostError / OnDeleteError choose daFail (raise),
// daAbort (silent abort) or daRetry (run the hook again).
//
// Not thread-safe; everything runs in the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Streams.h"
#include "platform/core/Variant.h"
#include "platform/data/DataTypes.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/Fields.h"

namespace platform {
class TStringList;
}

namespace platform::data {

class TDataSource;

using TRecordBuffer = std::uint8_t*;
using TBookmark = std::vector<std::uint8_t>;

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// The largest window a data link can ask for.
inline constexpr int kMaxBufferCount = 1024;

class TDataSet : public TComponent {
  public:
    using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
    using TDataSetErrorEvent =
        std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;
    using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

    explicit TDataSet(TComponent* owner);
    // Derived datasets close themselves in their own destructor (their hooks are gone here).
    ~TDataSet() override;

    std::string ClassName() const override { return "TDataSet"; }

    // --- opening ------------------------------------------------------------------------------
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return state_; }

    // --- navigation ---------------------------------------------------------------------------
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const {
        return Active() && windowCount_ == 0 && state_ != TDataSetState::dsInsert;
    }
    virtual int RecordCount() { return 0; }
    virtual int RecNo() { return -1; }
    virtual void SetRecNo(int) {}
    virtual bool IsSequenced() { return true; }
    void Resync(TResyncModes mode);
    void Refresh();

    // --- editing ------------------------------------------------------------------------------
    void Edit();
    void Insert();
    void Append();
    // Virtual so that a dataset with key buffers can finish its set-key state after them.
    virtual void Post();
    virtual void Cancel();
    void Delete();
    void CheckBrowseMode();
    // Asks the controls to write their pending values into the fields.
    void UpdateRecord();
    bool Modified() const { return modified_; }
    bool CanModify() { return GetCanModify(); }

    // Block reading: with a size above 0 an open dataset reads in the block-read state, in
    // which its data sources hear nothing until it returns to browsing (size 0).
    int BlockReadSize() const { return blockReadSize_; }
    virtual void SetBlockReadSize(int size);

    // --- bookmarks ----------------------------------------------------------------------------
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& bookmark);
    virtual bool BookmarkValid(const TBookmark& bookmark);
    // < 0, 0, > 0; a missing (empty) bookmark sorts after a present one.
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
    int BookmarkSize() const { return bookmarkSize_; }

    // --- controls -----------------------------------------------------------------------------
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ != 0; }

    // --- fields -------------------------------------------------------------------------------
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    TFields& Fields() { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    TField* FindField(std::string_view name) const { return fields_.FindField(name); }
    TField* FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
    TField* FieldByNumber(int fieldNo) const { return fields_.FieldByNumber(fieldNo); }
    // The fields named in a ";"-separated list (field-not-found error for an unknown name).
    std::vector<TField*> GetFieldList(std::string_view names) const;
    void GetFieldNames(TStringList& list) const;
    bool DefaultFields() const { return defaultFields_; }
    int CalcFieldsSize() const { return calcFieldsSize_; }
    bool AutoCalcFields() const { return autoCalcFields_; }
    void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }

    // --- filters and searches (a derived dataset gives them meaning) ---------------------------
    const std::string& Filter() const { return filterText_; }
    virtual void SetFilterText(const std::string& text);
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool value);
    TFilterOptions FilterOptions() const { return filterOptions_; }
    virtual void SetFilterOptions(TFilterOptions options);
    const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
    virtual void SetOnFilterRecord(TFilterRecordEvent handler);
    virtual bool Locate(std::string_view keyFields, const Variant& keyValues,
                        TLocateOptions options);
    // The find operations move among the records that pass the filter even when Filtered is
    // off; they answer (and Found keeps) whether a record was found.
    bool FindFirst() { return found_ = FindRecord(true, true); }
    bool FindLast() { return found_ = FindRecord(true, false); }
    bool FindNext() { return found_ = FindRecord(false, true); }
    bool FindPrior() { return found_ = FindRecord(false, false); }
    bool Found() const { return found_; }
    virtual Variant Lookup(std::string_view keyFields, const Variant& keyValues,
                           std::string_view resultFields);

    // --- what fields and links call -----------------------------------------------------------
    virtual bool GetFieldData(TField* field, void* buffer);
    // The same into a buffer of bufferSize bytes, which may be larger than the field's DataSize
    // when GetFieldDataSize says the dataset keeps more.
    virtual bool GetFieldData(TField* field, void* buffer, int bufferSize);
    // The bytes the dataset keeps for the field's value: its DataSize, or more for a string
    // field bound to a wider column (the field then reads the whole stored text).
    virtual int GetFieldDataSize(TField* field);
    virtual bool GetFieldDataByNumber(int fieldNo, void* buffer);
    virtual void SetFieldData(TField* field, const void* buffer);
    // The whole BLOB of the active record; the size (0 without one).
    virtual int GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& data);
    virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
    virtual Variant GetStateFieldValue(TDataSetState state, TField* field);
    virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);
    // True when the given buffer now holds the record the cursor stands on.
    virtual bool GetCurrentRecord(TRecordBuffer buffer);
    virtual void DataEvent(TDataEvent event, std::intptr_t info);
    // Whether the field belongs to the current index (a derived dataset knows its indexes).
    virtual bool GetIsIndexField(TField*) { return false; }
    // Brings FieldDefs up to date through InternalInitFieldDefs (when they are stale). Inline, so
    // that the definitions (FieldDefs.cpp), which the dataset's file calls, do not call it back.
    void FieldDefsUpdate() {
        fieldDefs_.UpdateDefs([this] { InitFieldDefs(); });
    }
    // Refills the index definitions of a dataset that has them; nothing here.
    virtual void UpdateIndexDefs() {}
    // The data source whose dataset this one follows (a master), none here.
    virtual TDataSource* GetDataSource() const { return nullptr; }
    // True when the source's dataset is this one or follows it through master sources.
    bool IsLinkedTo(TDataSource* source) const;
    // Recomputes the window size from the active data links.
    void UpdateBufferCount();
    int BufferCount() const { return bufferCount_; }
    // The position of the active record in the window (data links read it).
    int ActiveRecord() const { return activeRecord_; }
    void SetActiveRecordIndex(int index);
    // Valid records in the window.
    int WindowRecordCount() const { return windowCount_; }
    // Asserts the window invariants stated in DataSet.cpp (the Debug build checks them after
    // every operation that moves the window).
    void CheckInvariants() const;

    // --- events -------------------------------------------------------------------------------
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  protected:
    // --- hooks a derived dataset implements ---------------------------------------------------
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual int GetRecordSize() = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
    virtual void InternalDelete() = 0;
    // The base checks the required fields.
    virtual void InternalPost();
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalCancel() {}
    virtual void InternalRefresh() {}
    // Reports the exception in flight through the application's handler.
    virtual void InternalHandleException();
    virtual void InternalGotoBookmark(const std::uint8_t* bookmark) = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    virtual void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) = 0;
    virtual bool GetCanModify() { return true; }
    // Clears a record for a new one: InternalInitRecord, ClearCalcFields, flag inserted.
    virtual void InitRecord(TRecordBuffer buffer);
    virtual void ClearCalcFields(TRecordBuffer) {}
    // Multi-record fetches; a derived dataset may widen its read-ahead around them.
    virtual int GetNextRecords();
    virtual int GetPriorRecords();
    virtual void OpenCursor(bool infoQuery);
    virtual void CloseCursor();
    // Field definitions: brought up to date through InternalInitFieldDefs.
    virtual void InitFieldDefs();
    // Ends the field buffers of an edit: every BLOB written since it began is closed.
    virtual void FreeFieldBuffers();
    // Releases what the dataset holds for a BLOB field written during an edit; nothing here.
    virtual void CloseBlob(TField*) {}
    // Frees every record buffer and allocates BufferCount + 1 new ones of the current record
    // size, with an empty window (after a change of the record layout). On failure no buffer
    // is left and the error passes on.
    void ReallocateRecordBuffers();
    // The search behind the find operations; none here.
    virtual bool FindRecord(bool restart, bool goForward);
    // Called when the field definitions changed (their OnUpdate).
    virtual void DefChanged(TObject* sender);

    // --- event firing (overridable) -----------------------------------------------------------
    virtual void DoBeforeOpen();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoAfterClose();
    virtual void DoBeforeInsert();
    virtual void DoAfterInsert();
    virtual void DoBeforeEdit();
    virtual void DoAfterEdit();
    virtual void DoBeforePost();
    virtual void DoAfterPost();
    virtual void DoBeforeCancel();
    virtual void DoAfterCancel();
    virtual void DoBeforeDelete();
    virtual void DoAfterDelete();
    virtual void DoBeforeScroll();
    virtual void DoAfterScroll();
    virtual void DoBeforeRefresh();
    virtual void DoAfterRefresh();
    virtual void DoOnCalcFields();
    virtual void DoOnNewRecord();

    // --- services for derived datasets --------------------------------------------------------
    // Inline, so that the fields (Fields.cpp), which the dataset's file calls, do not call back.
    void CheckActive() const {
        if (!Active()) DatabaseError(std::string(messages::kDataSetClosed), this);
    }
    void CheckInactive() const {
        if (Active()) DatabaseError(std::string(messages::kDataSetOpen), this);
    }
    void CheckCanModifyDataSet();
    void CheckRequiredFields();
    // Runs the operation in the error-action loop of the given error event.
    void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError);
    void SetState(TDataSetState state);
    // Enters a temporary state (calc fields, filter, old or new value) and answers the one to
    // give back to RestoreState.
    TDataSetState SetTempState(TDataSetState state);
    void RestoreState(TDataSetState state);
    void SetModified(bool modified) { modified_ = modified; }
    void SetBookmarkSize(int size) { bookmarkSize_ = size; }
    // Default fields, one per visible definition, owned by the dataset.
    void CreateFields();
    void DestroyFields();
    // Binds the fields to their definitions (field numbers) and lays out the calculated ones.
    void BindFields(bool binding);
    // Computes the calculated fields of a record buffer (in the calc-fields state).
    void GetCalcFields(TRecordBuffer buffer);
    virtual void CalculateFields(TRecordBuffer buffer);
    void CursorPosChanged() { currentRecord_ = -1; }
    void UpdateCursorPos();
    void ClearBuffers();
    TRecordBuffer ActiveBuffer() const;
    TRecordBuffer CalcBuffer() const { return calcBuffer_; }
    // The spare buffer behind the window.
    TRecordBuffer TempBuffer() const;
    TRecordBuffer Buffer(int index) const;
    bool InternalOpenComplete() const { return internalOpenComplete_; }

  private:
    friend class TDataSource;
    friend class TField;
    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);
    void NotifyDataSources(TDataEvent event, std::intptr_t info);
    void DoInternalOpen();
    void SetBufferCount(int count);
    void SetCurrentRecord(int index);
    void ActivateBuffers();
    bool GetNextRecord();
    bool GetPriorRecord();
    void MoveBuffer(int from, int to);
    void FreeAllBuffers();
    void BeginInsertAppend();
    void EndInsertAppend();
    void UpdateCalcFields();
    void FireEvent(const TDataSetNotifyEvent& event);

    TDataSetState state_ = TDataSetState::dsInactive;
    TFieldDefs fieldDefs_;
    TFields fields_;
    std::vector<TDataSource*> dataSources_;
    std::vector<TRecordBuffer> buffers_;  // bufferCount_ + 1 while open
    int bufferCount_ = 0;
    int windowCount_ = 0;
    int activeRecord_ = 0;
    int currentRecord_ = -1;
    TRecordBuffer calcBuffer_ = nullptr;
    int bookmarkSize_ = 0;
    int calcFieldsSize_ = 0;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool defaultFields_ = false;
    bool autoCalcFields_ = true;
    bool internalOpenComplete_ = false;
    bool opening_ = false;
    bool found_ = false;
    int blockReadSize_ = 0;
    bool streamedActive_ = false;
    int disableCount_ = 0;
    TDataSetState disableState_ = TDataSetState::dsInactive;
    bool pendingEnableEvent_ = false;
    std::string filterText_;
    bool filtered_ = false;
    TFilterOptions filterOptions_;
    TFilterRecordEvent onFilterRecord_;

  protected:
    void Loaded() override;
};

}  // namespace platform::data
