// Data sources and data links: how controls, grids and detail datasets follow a dataset.
//
// A TDataSource connects one dataset to any number of data links. The dataset reports every
// change (DataEvent) to its sources, which pass it to their links; a disabled source, or a
// dataset whose controls are disabled, passes nothing. A link sees a window of BufferCount
// records of the dataset's buffer ring, with its own ActiveRecord inside that window that follows
// scrolling; a link that asks for more buffers makes the dataset widen its window.
//
//   TFieldDataLink   one field of the active record: data, editing and update hooks
//   TGridDataLink    a window of records (a grid) with change and scroll hooks
//   TDetailDataLink  a link that belongs to a detail dataset (the circular-link check)
//   TMasterDataLink  the master fields of a master-detail link: OnMasterChange on every master
//                    scroll or change of a master field, OnMasterDisable when it closes
//
// The caller guarantees that a link is destroyed or detached before its data source, and a
// source before or after its dataset (the dataset detaches its sources when it goes away).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/data/DataTypes.h"

namespace platform::data {

class TDataSet;
class TDataLink;
class TField;

class TDataSource : public TComponent {
  public:
    using TDataChangeEvent = std::function<void(TDataSource& sender, TField* field)>;

    explicit TDataSource(TComponent* owner);
    ~TDataSource() override;

    std::string ClassName() const override { return "TDataSource"; }

    TDataSet* DataSet() const { return dataSet_; }
    // Refuses a dataset that follows this source ("Circular data links are not allowed").
    // Virtual, as DataEvent is: a dataset detaches its sources and sends them its events through
    // the class's table, so that the dataset's file does not call back into this one.
    virtual void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool autoEdit) { autoEdit_ = autoEdit; }
    // The dataset's state; inactive without a dataset or when disabled.
    TDataSetState State() const { return state_; }
    bool IsLinkedTo(TDataSet* dataSet) const;
    // With AutoEdit, puts a browsing dataset into edit state.
    void Edit();

    TNotifyEvent OnStateChange;
    TDataChangeEvent OnDataChange;
    TNotifyEvent OnUpdateData;

    int DataLinkCount() const { return static_cast<int>(links_.size()); }
    TDataLink* DataLinks(int index) const { return links_[static_cast<std::size_t>(index)]; }

  protected:
    void Notification(TComponent* component, TOperation operation) override;

  private:
    friend class TDataSet;
    friend class TDataLink;
    void AddDataLink(TDataLink* link);
    void RemoveDataLink(TDataLink* link);
    virtual void DataEvent(TDataEvent event, std::intptr_t info);
    void NotifyDataLinks(TDataEvent event, std::intptr_t info);
    void SetState(TDataSetState state);

    TDataSet* dataSet_ = nullptr;
    std::vector<TDataLink*> links_;
    bool enabled_ = true;
    bool autoEdit_ = true;
    TDataSetState state_ = TDataSetState::dsInactive;
};

class TDataLink {
  public:
    TDataLink() = default;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;
    virtual ~TDataLink();

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool Active() const { return active_; }
    bool Editing() const { return editing_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);
    // The link's window: its size, the valid records in it and the active one's position.
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int count);
    int RecordCount() const;
    int ActiveRecord() const;
    // Makes the record at that window position the dataset's active one (a grid reading its
    // rows sets it and restores it).
    void SetActiveRecord(int position);
    // Asks the source to edit; answers whether the link is now editing.
    bool Edit();
    // Writes the control's pending value (UpdateData) once.
    void UpdateRecord();
    bool Bof() const;
    bool Eof() const;
    int MoveBy(int distance);

  protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void FocusControl(TField**) {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField*) {}
    virtual void UpdateData() {}

  private:
    friend class TDataSource;
    void DataEvent(TDataEvent event, std::intptr_t info);
    void SetActive(bool active);
    void UpdateState();
    void SetEditing(bool editing);

    TDataSource* dataSource_ = nullptr;
    int bufferCount_ = 1;
    int firstRecord_ = 0;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    bool updating_ = false;
};

// Binds one control to one field of the active record.
class TFieldDataLink : public TDataLink {
  public:
    using TLinkEvent = std::function<void(TFieldDataLink& link)>;

    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& name);
    TField* Field() const { return field_; }
    bool CanModify() const;
    // Marks the control's value as changed (Modified) and reverts it (Reset).
    void Modified() { modified_ = true; }
    bool IsModified() const { return modified_; }
    void Reset();

    TLinkEvent OnDataChange;     // the field's value or the record changed
    TLinkEvent OnEditingChange;  // editing started or ended
    TLinkEvent OnUpdateData;     // write the control's value into the field
    TLinkEvent OnActiveChange;   // the dataset opened or closed

  protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;
    void UpdateData() override;

  private:
    void UpdateField();
    std::string fieldName_;
    TField* field_ = nullptr;
    bool modified_ = false;
};

// A window of records, as a grid shows them.
class TGridDataLink : public TDataLink {
  public:
    std::function<void(TGridDataLink& link)> OnDataSetChanged;
    std::function<void(TGridDataLink& link, int distance)> OnDataSetScrolled;
    std::function<void(TGridDataLink& link, TField* field)> OnRecordChanged;
    std::function<void(TGridDataLink& link)> OnEditingChanged;
    std::function<void(TGridDataLink& link)> OnActiveChanged;

  protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int distance) override;
    void EditingChanged() override;
    void RecordChanged(TField* field) override;
};

class TDetailDataLink : public TDataLink {
  public:
    virtual TDataSet* DetailDataSet() const { return nullptr; }
};

class TMasterDataLink : public TDetailDataLink {
  public:
    explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}

    TDataSet* DetailDataSet() const override { return detail_; }
    const std::string& FieldNames() const { return fieldNames_; }
    void SetFieldNames(const std::string& names);
    // The master fields named by FieldNames, found when the master opens.
    const std::vector<TField*>& Fields() const { return fields_; }

    TNotifyEvent OnMasterChange;
    TNotifyEvent OnMasterDisable;

  protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;

  private:
    TDataSet* detail_;
    std::string fieldNames_;
    std::vector<TField*> fields_;
};

}  // namespace platform::data
