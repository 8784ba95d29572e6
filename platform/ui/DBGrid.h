// The data-aware grid: rows of a dataset in columns made from its fields.
//
// The grid shows only the records of its data link's window (as many as fit on screen); it moves
// through the dataset with the dataset's own navigation (Next, Prior, MoveBy, First, Last), so a
// large dataset is never read whole: a step fetches at most one window of records. The vertical
// scroll bar stands for the record number when the dataset knows it.
//
// Guarantees:
// - Columns: the grid's own columns when any are added, else one per visible field. A column
//   shows its field's DisplayText; its title is the column's title, else the field's
//   DisplayLabel (the field name by default), else the column's field name; a column whose field
//   the dataset lacks stays empty. Widths are pixels; a column without one fits, in the grid's
//   own font, its title and the widest texts of its field's display form: numbers of the
//   field's DisplayWidth in digits (no more than a whole-number type holds) with their sign,
//   currency symbol and separators, every date of the display format, both texts of a boolean,
//   and free text of DisplayWidth characters (at most 40) as wide as the widest digit or
//   letter. A change of font fits them again.
// - The vertical wheel moves the dataset a record a notch; the horizontal wheel scrolls the
//   columns sideways.
// - Keys: Up/Down/PageUp/PageDown move the dataset (Down past the last record appends a record
//   when the grid may edit), Ctrl+Home/Ctrl+End go to the first/last record, Insert inserts,
//   Ctrl+Delete deletes after the question "Excluir registro?" (through the dialog service),
//   Escape cancels an edit or insert.
// - Editing in place (unless ReadOnly): the cell editor shows the field's Text and writes through
//   Field::SetText; the first change puts the dataset into edit state; leaving the row posts the
//   record (the dataset's CheckBrowseMode). A refused value is reported through the
//   application-exception hook and the record stays as it was.
//
// The caller guarantees: use from the GUI thread; the data source outlives the grid or is
// detached first.
#pragma once

#include <QTableView>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/DataSource.h"
#include "platform/data/Fields.h"

class QScrollBar;

namespace platform::ui {

struct TColumn {
    TColumn() = default;
    TColumn(std::string fieldName, std::string title = {}, int width = 0, bool visible = true)
        : FieldName(std::move(fieldName)),
          Title(std::move(title)),
          Width(width),
          Visible(visible) {}

    std::string FieldName;
    std::string Title;  // empty: the field's DisplayLabel
    int Width = 0;      // pixels; 0: fits the field's display texts and the title
    bool Visible = true;
    bool ReadOnly = false;
};

class TDBGridModel;
class TDBGridView;

class TDBGrid : public QWidget {
  public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    platform::data::TDataSource* DataSource() const;
    void SetDataSource(platform::data::TDataSource* source);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);

    // The grid's own columns; none means a column per visible field.
    void SetColumns(std::vector<TColumn> columns);
    void AddColumn(TColumn column);
    void ClearColumns();
    // The columns shown now (own or made from the fields), in order.
    const std::vector<TColumn>& Columns() const { return shown_; }
    // The field of a shown column; nullptr when the dataset lacks it.
    platform::data::TField* ColumnField(int column) const;
    std::string ColumnTitle(int column) const;
    int ColumnWidth(int column) const;

    int SelectedIndex() const;
    void SetSelectedIndex(int column);
    // Rows on screen (the data link's window).
    int VisibleRowCount() const;
    // The text a cell shows (row within the window).
    std::string CellText(int row, int column) const;

    QTableView* View() const;
    QScrollBar* ScrollBar() const { return scrollBar_; }

    std::function<void(int column)> OnTitleClick;
    std::function<void()> OnDblClick;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    friend class TDBGridModel;
    friend class TDBGridView;
    class Link;
    void LayoutColumns();
    void SizeRows();
    void FontChanged();
    void Refresh();
    void SyncCurrent();
    void UpdateScrollBar();
    void UpdateWindowSize();
    void ScrollBarAction(int action);
    // Writes an open cell editor's text into the field.
    void CommitEditor();
    void Confirmed(const std::function<void()>& action);

    std::unique_ptr<Link> link_;
    TDBGridModel* model_;
    TDBGridView* view_;
    QScrollBar* scrollBar_;
    std::vector<TColumn> own_;
    std::vector<TColumn> shown_;
    bool readOnly_ = false;
    bool syncing_ = false;
};

}  // namespace platform::ui
