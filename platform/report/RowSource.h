// Where a report reads its rows: an abstract row source, and its adapter over a dataset of the
// data-set layer.
//
// A report walks its source from First to Eof once per print and reads fields by name on the
// current row. The adapter opens a closed dataset and reads through its fields: the display
// text in the fixed pt-BR formats (memo and other BLOB fields as their whole text), with the
// number alongside for numeric fields. An unknown field name is the dataset's own error.
//
// Not thread-safe; the GUI thread walks the rows.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Classes.h"

namespace platform::data {
class TDataSet;
}

namespace platform::report {

// A field's value on the current row: null, or its text (UTF-8), with the number when the field
// is numeric.
struct TFieldValue {
    bool IsNull = true;
    bool IsNumber = false;
    double Number = 0;
    std::string Text;
};

class TRowSource {
  public:
    virtual ~TRowSource() = default;
    // Makes the rows readable (a closed dataset is opened).
    virtual void Open() = 0;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool Eof() = 0;
    // The number of rows, -1 when unknown (only progress reports use it).
    virtual int RecordCount() = 0;
    // The named field on the current row; raises the source's error for an unknown name.
    virtual TFieldValue FieldValue(std::string_view name) = 0;
};

class TDataSetRowSource : public TRowSource {
  public:
    explicit TDataSetRowSource(data::TDataSet& dataSet) : dataSet_(dataSet) {}
    data::TDataSet& DataSet() const { return dataSet_; }

    void Open() override;
    void First() override;
    void Next() override;
    bool Eof() override;
    int RecordCount() override;
    TFieldValue FieldValue(std::string_view name) override;

  private:
    data::TDataSet& dataSet_;
};

// The row source a report, band or element is bound to: a dataset (watched, so that a freed
// dataset unbinds itself) or any other source. The owning component forwards its Notification.
class TRowBinding {
  public:
    void Bind(TComponent& owner, data::TDataSet* dataSet);
    void Bind(TComponent& owner, std::shared_ptr<TRowSource> source);
    // Called from the owner's Notification: forgets a dataset that goes away.
    void Forget(TComponent* gone);
    TRowSource* Source() const { return source_.get(); }
    data::TDataSet* DataSet() const { return dataSet_; }

  private:
    void Unwatch(TComponent& owner);
    std::shared_ptr<TRowSource> source_;
    data::TDataSet* dataSet_ = nullptr;
};

}  // namespace platform::report
