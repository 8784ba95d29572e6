// The data-aware grid over a grid data link's window (see DBGrid.h).
//
// The Qt model has one row per record of the link's window; reading a cell makes that window row
// the dataset's active record for the moment of the read and puts the active one back, so
// nothing outside the window is ever fetched. Moving the current row moves the dataset.
#include "platform/ui/DBGrid.h"

#include <QAbstractTableModel>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/data/DataSet.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/Dialogs.h"

namespace platform::ui {

using platform::data::TDataSet;
using platform::data::TDataSetState;

namespace {
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Runs an action of a key or a click; a failure goes to the application-exception hook.
template <class F>
void Guard(F&& action) {
    try {
        action();
    } catch (...) {
        platform::HandleCurrentException();
    }
}

// A text column holds at most this many characters of its field's display width; the rest of a
// long text is read in the record's form (or in a column widened by hand).
constexpr int kLongestTextColumn = 40;

// The widest texts a field shows within its display width, with each digit as wide as the
// font's widest digit and each other character of a free text as wide as its widest digit or
// letter. Numbers count their display width in digits and add their sign, currency symbol and
// separators; dates and booleans have texts of their own that the display width does not
// change.
std::vector<QString> WidestTexts(const TField& field, const QFontMetrics& metrics) {
    // Picks the character with the greatest horizontal advance in this font. On a tie the earlier
    // one stays. It reads front() unguarded, so it is only called with the two non-empty strings
    // below.
    auto widest = [&metrics](const QString& characters) {
        QChar best = characters.front();
        for (QChar c : characters)
            if (metrics.horizontalAdvance(c) > metrics.horizontalAdvance(best)) best = c;
        return best;
    };
    static const QString kDigits = QStringLiteral("0123456789");
    static const QString kLetters =
        kDigits + QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QChar digit = widest(kDigits);
    // Replaces every digit with the widest digit and keeps every other character, so the measured
    // text is the widest one that a value of this shape can produce. Separators, signs, symbols
    // and month or day names are measured as formatted.
    auto widestDigits = [digit](const std::string& text) {
        QString out = QString::fromStdString(text);
        for (QChar& c : out)
            if (c.isDigit()) c = digit;
        return out;
    };
    // Every formatted sample below uses these settings, so their separators, currency symbol and
    // date order are the ones measured.
    const platform::TFormatSettings& formats = platform::PtBrFormatSettings();
    using namespace platform::data;
    // Clamped to at least 1, so a zero or negative display width still gives a text column one
    // character and a number one digit.
    const int width = std::max(field.DisplayWidth(), 1);

    // Both texts are returned so that the column fits whichever is wider.
    if (const auto* flag = dynamic_cast<const TBooleanField*>(&field))
        return {QString::fromStdString(flag->TrueText()),
                QString::fromStdString(flag->FalseText())};
    if (const auto* moment = dynamic_cast<const TDateTimeField*>(&field)) {
        // The 28th of each month of 2022 falls on every day of the week: long month and day
        // names of a display format are all measured.
        std::vector<QString> texts;
        // Twelve samples, one per month. The time part has two-digit hours, minutes and seconds,
        // and widestDigits then turns all their digits into the widest one, so only the count of
        // digits matters.
        for (int month = 1; month <= 12; ++month) {
            const TDateTime value = EncodeDate(2022, month, 28) + EncodeTime(18, 58, 58, 0);
            std::string text;
            // A field's own display format wins. Without one, the data type picks the date-only,
            // time-only or full date-time text.
            if (!moment->DisplayFormat().empty())
                text = FormatDateTime(moment->DisplayFormat(), value, formats);
            else if (field.DataType() == TFieldType::ftDate)
                text = DateToStr(value, formats);
            else if (field.DataType() == TFieldType::ftTime)
                text = TimeToStr(value, formats);
            else
                text = DateTimeToStr(value, formats);
            texts.push_back(widestDigits(text));
        }
        return texts;
    }
    if (const auto* number = dynamic_cast<const TNumericField*>(&field)) {
        // A negative value with as many digits as the display width (two of them decimals when
        // the field has any), a whole number no longer than its type holds.
        int digits = std::min(width, 15);
        // The digit count is capped by the type. For example, ftInteger with display width 20
        // gives min(20,15)=15 and then min(15,10)=10. ftSmallint with width 8 gives 5.
        if (field.DataType() == TFieldType::ftSmallint || field.DataType() == TFieldType::ftWord)
            digits = std::min(digits, 5);
        else if (field.DataType() == TFieldType::ftInteger ||
                 field.DataType() == TFieldType::ftAutoInc)
            digits = std::min(digits, 10);
        // The all-nines negative number of that length, e.g. digits 3 gives -999. Every digit in
        // it is later swapped for the widest one anyway.
        const double whole = -(std::pow(10.0, digits) - 1);
        // Integer fields are printed with no decimals. At most 15 digits fit a long long exactly.
        if (dynamic_cast<const TIntegerField*>(&field) != nullptr) {
            if (!number->DisplayFormat().empty())
                return {widestDigits(FormatFloat(number->DisplayFormat(), whole, formats))};
            return {widestDigits(std::to_string(static_cast<long long>(whole)))};
        }
        // Dividing by 100 turns two of the digits into decimals, e.g. -99999 becomes -999.99. This
        // applies to every non-integer numeric field, with or without a display format.
        const double value = whole / 100;
        if (!number->DisplayFormat().empty())
            return {widestDigits(FormatFloat(number->DisplayFormat(), value, formats))};
        const auto* real = dynamic_cast<const TFloatField*>(&field);
        const auto* bcd = dynamic_cast<const TBCDField*>(&field);
        // Float and BCD fields each carry their own Currency flag; either one set picks the
        // currency text.
        if ((real != nullptr && real->Currency()) || (bcd != nullptr && bcd->Currency()))
            return {widestDigits(CurrencyDisplayText(value))};
        return {widestDigits(FloatToStr(value, formats))};
    }
    // Free text gets a run of the widest letter or digit, capped at kLongestTextColumn. A display
    // width of 60 gives 40 characters; a width of 12 gives 12.
    return {QString(std::min(width, kLongestTextColumn), widest(kLetters))};
}
}  // namespace

// --- the data link -----------------------------------------------------------------------------

class TDBGrid::Link : public platform::data::TGridDataLink {
  public:
    // The grid owns this link through a unique_ptr and outlives it, so the reference stays valid
    // for the link's whole life.
    explicit Link(TDBGrid& grid) : grid_(grid) {}
    // Set by the grid's destructor so that callbacks arriving while the data source is detached
    // never reach the already deleted view.
    bool Detaching = false;

  protected:
    // A post or a scroll writes an open cell editor's text first.
    void UpdateData() override {
        // CommitEditor pushes the editor text through setData into the field before the link's
        // data is used.
        if (!Detaching) grid_.CommitEditor();
    }
    void LayoutChanged() override {
        if (Detaching) return;
        // Columns are rebuilt from the new field layout before the base handling runs.
        grid_.LayoutColumns();
        TGridDataLink::LayoutChanged();
    }

  private:
    TDBGrid& grid_;
};

// --- the model ---------------------------------------------------------------------------------

class TDBGridModel : public QAbstractTableModel {
  public:
    explicit TDBGridModel(TDBGrid& grid) : grid_(grid) {}

    // rows_ is a cached count that changes only in Refresh, inside a model reset. Views therefore
    // never see the count change without a reset. A valid parent means a child query, and a flat
    // table has none.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(grid_.shown_.size());
    }

    // The window's row count now; a change of the row or column count resets the model.
    void Refresh() {
        // The link's RecordCount is the number of records in its window, not in the dataset, so
        // the model never has more rows than the window holds.
        const int rows = grid_.link_->Active() ? grid_.link_->RecordCount() : 0;
        const int columns = static_cast<int>(grid_.shown_.size());
        // Qt needs a change of shape wrapped in begin/endResetModel; otherwise views would keep
        // indexes to rows or columns that are gone.
        if (rows != rows_ || columns != columns_) {
            beginResetModel();
            rows_ = rows;
            columns_ = columns;
            endResetModel();
            return;
        }
        // With the same shape, a scroll still changes which record every row shows, so all cells
        // are reported changed.
        if (rows > 0 && columns > 0) emit dataChanged(index(0, 0), index(rows - 1, columns - 1));
        // The record indicator in the vertical header moves with the active record, so every
        // header section is reported changed too.
        if (rows > 0) emit headerDataChanged(Qt::Vertical, 0, rows - 1);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // Guards against an index left over from before a shrink in the row count.
        if (!index.isValid() || index.row() >= rows_) return {};
        TField* field = grid_.ColumnField(index.column());
        if (field == nullptr) return {};
        switch (role) {
            case Qt::DisplayRole:
                // CellText briefly makes this row the active record to read it, then restores the
                // active one.
                return Q(grid_.CellText(index.row(), index.column()));
            case Qt::EditRole:
                // Field reads go to the active record, so this text is right only for the active
                // row; setData refuses every other row.
                return Q(field->Text());  // the editor opens on the active row
            case Qt::TextAlignmentRole:
                if (dynamic_cast<const platform::data::TNumericField*>(field) != nullptr)
                    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
                return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
            default:
                return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole) return {};
        if (orientation == Qt::Horizontal) return Q(grid_.ColumnTitle(section));
        // The record indicator: the active row, with the dataset's editing state.
        if (!grid_.link_->Active() || section != grid_.link_->ActiveRecord()) return QString();
        switch (grid_.link_->DataSet()->State()) {
            case TDataSetState::dsInsert:
                return QStringLiteral("*");
            case TDataSetState::dsEdit:
                return QStringLiteral("I");
            default:
                return QStringLiteral("\u25b6");
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (!index.isValid()) return flags;
        // The index comes from this model, so its column is below columnCount, which is
        // shown_.size().
        const TColumn& column = grid_.shown_[static_cast<std::size_t>(index.column())];
        TField* field = grid_.ColumnField(index.column());
        // Editable only when all four agree: the grid is not read-only, the column is not
        // read-only, the field exists and the field can be modified.
        if (!grid_.readOnly_ && !column.ReadOnly && field != nullptr && field->CanModify())
            flags |= Qt::ItemIsEditable;
        return flags;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::EditRole || !index.isValid()) return false;
        TField* field = grid_.ColumnField(index.column());
        if (field == nullptr) return false;
        try {
            // The field writes to the active record, so a value for any other row is refused
            // rather than stored in the wrong record.
            if (index.row() != grid_.link_->ActiveRecord()) return false;
            // The link must put the dataset into edit (or keep it in insert). When it cannot,
            // nothing is written.
            if (!grid_.link_->Edit()) return false;
            // Unchanged text is not written back, so closing an editor without typing leaves the
            // field untouched.
            if (value.toString().toStdString() != field->Text())
                field->SetText(value.toString().toStdString());
            return true;
        } catch (...) {
            // A failed conversion or validation goes to the application hook. The false return
            // tells the view the value was not taken.
            platform::HandleCurrentException();
            return false;
        }
    }

  private:
    TDBGrid& grid_;
    int rows_ = 0;
    int columns_ = 0;
};

// --- the view ----------------------------------------------------------------------------------

namespace {
// The cell editor takes at most the field's size.
class TCellDelegate : public QStyledItemDelegate {
  public:
    // fieldOf maps a cell to its field; the grid passes ColumnField, which yields null for cells
    // without one.
    TCellDelegate(QObject* parent, std::function<TField*(const QModelIndex&)> fieldOf)
        : QStyledItemDelegate(parent), fieldOf_(std::move(fieldOf)) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        TField* field = fieldOf_(index);
        // Only a line-edit editor of a string field gets a limit; other editors and field types
        // are left as created.
        if (auto* line = qobject_cast<QLineEdit*>(editor);
            line != nullptr && field != nullptr &&
            dynamic_cast<const platform::data::TStringField*>(field) != nullptr)
            line->setMaxLength(field->Size());
        return editor;
    }

  private:
    std::function<TField*(const QModelIndex&)> fieldOf_;
};
}  // namespace

class TDBGridView : public QTableView {
  public:
    explicit TDBGridView(TDBGrid& grid) : QTableView(&grid), grid_(grid) {}

    // The width a column takes when none is given: its cells hold the widest texts of the
    // field's display form whole, and its title fits.
    int FittingWidth(int column) {
        // The header's size hint is the starting width, so the title always fits even when the
        // cells are narrower.
        int width = horizontalHeader()->sectionSizeHint(column);
        TField* field = grid_.ColumnField(column);
        const std::vector<QString> texts =
            field != nullptr ? WidestTexts(*field, fontMetrics()) : std::vector<QString>{};
        for (const QString& text : texts) {
            // Each sample is measured as a full item cell by the style, including its padding and
            // margins, not just the text advance.
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            option.features |= QStyleOptionViewItem::HasDisplay;
            option.text = text;
            const QSize cell =
                style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
            // One pixel is added for the grid line when the grid is shown.
            width = std::max(width, cell.width() + (showGrid() ? 1 : 0));
        }
        return width;
    }

    void Commit() {
        // Only an open editor is committed. commitData runs the model's setData, and closeEditor
        // then removes the editor without moving to another cell.
        if (state() != QAbstractItemView::EditingState) return;
        QWidget* editor = indexWidget(currentIndex());
        if (editor == nullptr) return;
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }

  protected:
    // Opening a cell editor is the first change: the dataset enters edit state before the
    // editor exists (no editor opens when it cannot).
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
        // This repeats the conditions under which QTableView::edit would open an editor. Only a
        // call that would really open one starts editing on the dataset.
        const bool opens = index.isValid() && state() != QAbstractItemView::EditingState &&
                           (editTriggers() & trigger) != 0 &&
                           (model()->flags(index) & Qt::ItemIsEditable) != 0;
        if (opens) {
            bool editing = false;
            // A failing Edit is reported through Guard and leaves editing false, so no editor
            // opens over a record that could not enter edit state.
            Guard([&] { editing = grid_.link_->Edit(); });
            if (!editing) return false;
        }
        return QTableView::edit(index, trigger, event);
    }

    // The window follows the viewport: as many records as rows fit.
    void resizeEvent(QResizeEvent* event) override {
        QTableView::resizeEvent(event);
        // The window size is recomputed from the new viewport height, then the model and current
        // cell follow.
        grid_.UpdateWindowSize();
        grid_.Refresh();
    }

    void keyPressEvent(QKeyEvent* event) override {
        TDataSet* dataSet = grid_.link_->DataSet();
        // With no dataset or an inactive link, every key keeps the view's default behaviour.
        if (dataSet == nullptr || !grid_.link_->Active()) {
            QTableView::keyPressEvent(event);
            return;
        }
        const bool control = event->modifiers() & Qt::ControlModifier;
        // canEdit decides whether Down past the end appends and whether Insert and Ctrl+Delete
        // act.
        const bool canEdit = !grid_.readOnly_ && dataSet->CanModify();
        const int page = grid_.VisibleRowCount();
        switch (event->key()) {
            case Qt::Key_Up:
                Guard([&] {
                    // Every move first writes an open editor, so typed text reaches the record it
                    // was typed in.
                    grid_.CommitEditor();
                    // Leaving an untouched appended row upward cancels it, and the dataset returns
                    // to the record before it, instead of moving by one.
                    if (dataSet->State() == TDataSetState::dsInsert && !dataSet->Modified() &&
                        grid_.link_->ActiveRecord() == grid_.link_->RecordCount() - 1)
                        dataSet->Cancel();  // leaving an untouched appended row drops it
                    else
                        dataSet->MoveBy(-1);
                });
                break;
            case Qt::Key_Down:
                Guard([&] {
                    grid_.CommitEditor();
                    // From an untouched inserted row, Down does nothing, so repeated presses
                    // cannot pile up empty rows.
                    if (dataSet->State() == TDataSetState::dsInsert && !dataSet->Modified()) return;
                    dataSet->MoveBy(1);
                    // On the last record MoveBy(1) sets Eof. An editable grid then appends a new
                    // row, so Down from the last record starts a new one.
                    if (dataSet->Eof() && canEdit) dataSet->Append();
                });
                break;
            case Qt::Key_PageDown:
                Guard([&] {
                    grid_.CommitEditor();
                    // A page is the number of whole rows that fit, the same count the window
                    // holds.
                    dataSet->MoveBy(page);
                });
                break;
            case Qt::Key_PageUp:
                Guard([&] {
                    grid_.CommitEditor();
                    dataSet->MoveBy(-page);
                });
                break;
            case Qt::Key_Home:
            case Qt::Key_End:
                // Plain Home and End move between columns in the view; only with Control do they
                // go to the first or last record.
                if (!control) {
                    QTableView::keyPressEvent(event);
                    return;
                }
                Guard([&] {
                    grid_.CommitEditor();
                    if (event->key() == Qt::Key_Home)
                        dataSet->First();
                    else
                        dataSet->Last();
                });
                break;
            case Qt::Key_Insert:
                // Insert acts only with no modifiers, so shortcuts combined with Insert still
                // reach the view.
                if (!canEdit || event->modifiers() != Qt::NoModifier) {
                    QTableView::keyPressEvent(event);
                    return;
                }
                Guard([&] {
                    grid_.CommitEditor();
                    dataSet->Insert();
                });
                break;
            case Qt::Key_Delete:
                // Deleting needs Control and a non-empty dataset; a plain Delete stays with the
                // view.
                if (!canEdit || !control || dataSet->IsEmpty()) {
                    QTableView::keyPressEvent(event);
                    return;
                }
                // The delete runs only after the question is answered with Ok, and its failure is
                // reported through Guard.
                grid_.Confirmed([dataSet] { dataSet->Delete(); });
                break;
            case Qt::Key_Escape:
                // Escape cancels only a pending edit or insert; in other states it goes to the
                // view, for instance to close an editor.
                if (dataSet->State() != TDataSetState::dsEdit &&
                    dataSet->State() != TDataSetState::dsInsert) {
                    QTableView::keyPressEvent(event);
                    return;
                }
                Guard([&] { dataSet->Cancel(); });
                break;
            default:
                QTableView::keyPressEvent(event);
                return;
        }
        // Handled keys are accepted so they do not also reach the parent widget.
        event->accept();
    }

    // The vertical wheel moves the dataset a record a notch (a fine wheel or a touchpad adds
    // its small turns up to a notch); the horizontal one scrolls the columns sideways.
    void wheelEvent(QWheelEvent* event) override {
        const QPoint turn = event->angleDelta();
        // A mostly horizontal turn keeps the view's default sideways scrolling of columns.
        if (std::abs(turn.x()) > std::abs(turn.y())) {
            QTableView::wheelEvent(event);
            return;
        }
        // Accepted even without a dataset, so the wheel never scrolls a parent instead.
        event->accept();
        if (grid_.link_->DataSet() == nullptr) return;
        wheelTurn_ += turn.y();
        // Turns are summed until they reach a notch of DefaultDeltasPerStep (120). For example,
        // 40+40+50 = 130 gives 1 step and keeps 10. Truncating division keeps the sign, so -130
        // gives -1 and keeps -10.
        const int steps = wheelTurn_ / QWheelEvent::DefaultDeltasPerStep;
        wheelTurn_ -= steps * QWheelEvent::DefaultDeltasPerStep;
        if (steps == 0) return;
        Guard([&] {
            grid_.CommitEditor();
            // A positive turn (away from the user) gives positive steps and moves back through the
            // records.
            grid_.link_->MoveBy(-steps);
        });
    }

    void changeEvent(QEvent* event) override {
        QTableView::changeEvent(event);
        // A new font changes the row height and text widths, so rows, columns and the window are
        // all recomputed.
        if (event->type() == QEvent::FontChange) grid_.FontChanged();
    }

    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        QTableView::currentChanged(current, previous);
        // syncing_ is set while the grid itself moves the current cell; those moves must not move
        // the dataset back.
        if (grid_.syncing_ || !current.isValid() || !grid_.link_->Active()) return;
        // Clicking a row moves the dataset by that row's distance from the active record; for
        // example, row 5 with active record 2 moves by 3.
        const int distance = current.row() - grid_.link_->ActiveRecord();
        if (distance == 0) return;
        Guard([&] { grid_.link_->MoveBy(distance); });
        // The move may stop short or fail, so the current cell is put back on the record the
        // dataset actually reached.
        grid_.SyncCurrent();
    }

  private:
    TDBGrid& grid_;
    int wheelTurn_ = 0;  // the part of a notch turned so far
};

// --- the grid ----------------------------------------------------------------------------------

TDBGrid::TDBGrid(QWidget* parent)
    : QWidget(parent),
      link_(std::make_unique<Link>(*this)),
      model_(new TDBGridModel(*this)),
      view_(new TDBGridView(*this)),
      scrollBar_(new QScrollBar(Qt::Vertical, this)) {
    // The model is created without a parent; parenting it here lets Qt delete it with the grid.
    model_->setParent(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_);
    layout->addWidget(scrollBar_);
    // Focus given to the grid goes to the view, which handles the keys.
    setFocusProxy(view_);

    view_->setModel(model_);
    view_->setItemDelegate(new TCellDelegate(
        view_, [this](const QModelIndex& index) { return ColumnField(index.column()); }));
    view_->setSelectionBehavior(QAbstractItemView::SelectItems);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The view only ever holds the window's rows; the separate scrollBar_ shows the dataset's
    // position instead.
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setSortingEnabled(false);
    // Fixed row heights keep VisibleRowCount, which divides by the default section size, true to
    // what is drawn.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are sized before anything measures VisibleRowCount.
    SizeRows();
    view_->horizontalHeader()->setSectionsClickable(true);
    view_->horizontalHeader()->setHighlightSections(false);
    // This sets readOnly_ and the initial edit triggers together.
    SetReadOnly(false);

    // Clicking a title makes that column current on the active row, then runs OnTitleClick under
    // Guard.
    connect(view_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (column >= 0 && column < static_cast<int>(shown_.size())) {
            SetSelectedIndex(column);
            if (OnTitleClick) Guard([&] { OnTitleClick(column); });
        }
    });
    connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) {
        if (OnDblClick) Guard([&] { OnDblClick(); });
    });
    // A width set by dragging is kept in the shown column, so ColumnWidth returns it instead of a
    // fitting width.
    connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) {
                if (column >= 0 && column < static_cast<int>(shown_.size()))
                    shown_[static_cast<std::size_t>(column)].Width = width;
            });
    // Each scroll-bar action becomes a dataset move in ScrollBarAction.
    connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int a) { ScrollBarAction(a); });

    // Activation can change the fields, so columns are laid out again. The other notifications
    // only refresh cells, the indicator, the current cell and the scroll bar.
    link_->OnActiveChanged = [this](auto&) {
        LayoutColumns();
        Refresh();
    };
    link_->OnDataSetChanged = [this](auto&) { Refresh(); };
    link_->OnDataSetScrolled = [this](auto&, int) { Refresh(); };
    link_->OnRecordChanged = [this](auto&, TField*) { Refresh(); };
    link_->OnEditingChanged = [this](auto&) { Refresh(); };
    // The window is sized once here, before any data source is set.
    UpdateWindowSize();
}

// Callbacks are cleared first so that detaching the source below cannot call Refresh on a grid
// that is being destroyed.
TDBGrid::~TDBGrid() {
    link_->OnActiveChanged = nullptr;
    link_->OnDataSetChanged = nullptr;
    link_->OnDataSetScrolled = nullptr;
    link_->OnRecordChanged = nullptr;
    link_->OnEditingChanged = nullptr;
    // Makes UpdateData and LayoutChanged do nothing from here on, since both reach the view.
    link_->Detaching = true;
    // The view goes first: a grid deleted while shown hides its children after this body, and
    // the view would then ask the model for the titles of columns and a link that are gone.
    delete view_;
    view_ = nullptr;
    // Detached last, after the view is gone, with every path back into the grid already cut.
    link_->SetDataSource(nullptr);
}

platform::data::TDataSource* TDBGrid::DataSource() const {
    return link_->DataSource();
}

void TDBGrid::SetDataSource(platform::data::TDataSource* source) {
    // The new link needs its window size, then columns from its fields, then a refresh, in that
    // order.
    link_->SetDataSource(source);
    UpdateWindowSize();
    LayoutColumns();
    Refresh();
}

QTableView* TDBGrid::View() const {
    return view_;
}

void TDBGrid::SetReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    // With NoEditTriggers, the view's edit override never sees an allowed trigger, so no editor
    // and no dataset Edit start.
    view_->setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                                    : QAbstractItemView::DoubleClicked |
                                          QAbstractItemView::EditKeyPressed |
                                          QAbstractItemView::AnyKeyPressed);
}

void TDBGrid::SetColumns(std::vector<TColumn> columns) {
    // Hidden columns stay in own_; LayoutColumns filters them into shown_.
    own_ = std::move(columns);
    LayoutColumns();
    Refresh();
}

void TDBGrid::AddColumn(TColumn column) {
    own_.push_back(std::move(column));
    LayoutColumns();
    Refresh();
}

void TDBGrid::ClearColumns() {
    // With no own columns, LayoutColumns falls back to one column per visible field.
    SetColumns({});
}

platform::data::TField* TDBGrid::ColumnField(int column) const {
    // Null when there is no dataset, the dataset is closed, or the column is out of range.
    // Otherwise the field is looked up by name on each call.
    TDataSet* dataSet = link_->DataSet();
    if (dataSet == nullptr || !dataSet->Active() || column < 0 ||
        column >= static_cast<int>(shown_.size()))
        return nullptr;
    return dataSet->FindField(shown_[static_cast<std::size_t>(column)].FieldName);
}

std::string TDBGrid::ColumnTitle(int column) const {
    if (column < 0 || column >= static_cast<int>(shown_.size())) return {};
    const TColumn& c = shown_[static_cast<std::size_t>(column)];
    // The column's own title wins, then the field's display label, then the bare field name.
    if (!c.Title.empty()) return c.Title;
    if (TField* field = ColumnField(column)) return field->DisplayLabel();
    return c.FieldName;
}

int TDBGrid::ColumnWidth(int column) const {
    if (column < 0 || column >= static_cast<int>(shown_.size())) return 0;
    const TColumn& c = shown_[static_cast<std::size_t>(column)];
    // A positive width (given or dragged) wins; otherwise the column fits its widest sample text.
    if (c.Width > 0) return c.Width;
    return view_->FittingWidth(column);
}

void TDBGrid::SizeRows() {
    // Six pixels of room are added to the font height for each row and to the width of a W for the
    // indicator column.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    view_->verticalHeader()->setMinimumWidth(view_->fontMetrics().horizontalAdvance('W') + 6);
}

void TDBGrid::FontChanged() {
    SizeRows();
    LayoutColumns();
    UpdateWindowSize();
    Refresh();
}

void TDBGrid::LayoutColumns() {
    // shown_ is rebuilt from scratch: the visible own columns, or, with none, one column per
    // visible field of an active dataset.
    shown_.clear();
    if (!own_.empty()) {
        for (const TColumn& column : own_)
            if (column.Visible) shown_.push_back(column);
    } else if (TDataSet* dataSet = link_->DataSet(); dataSet != nullptr && dataSet->Active()) {
        for (int i = 0; i < dataSet->FieldCount(); ++i) {
            TField* field = dataSet->Fields()[i];
            if (field->Visible()) shown_.emplace_back(field->FieldName());
        }
    }
    // The model is refreshed before widths are set so the view already has one section per shown
    // column.
    model_->Refresh();
    for (int i = 0; i < static_cast<int>(shown_.size()); ++i)
        view_->setColumnWidth(i, ColumnWidth(i));
}

std::string TDBGrid::CellText(int row, int column) const {
    TField* field = ColumnField(column);
    // Rows outside the window or past the link's record count read as empty.
    if (field == nullptr || !link_->Active() || row < 0 || row >= link_->RecordCount()) return {};
    const int active = link_->ActiveRecord();
    if (row == active) return field->DisplayText();
    // Any other row is read by making it the active record for the read. The active record is
    // restored on both the normal and the throwing path, so a failing read never leaves the
    // dataset moved.
    link_->SetActiveRecord(row);
    std::string text;
    try {
        text = field->DisplayText();
    } catch (...) {
        link_->SetActiveRecord(active);
        throw;
    }
    link_->SetActiveRecord(active);
    return text;
}

int TDBGrid::SelectedIndex() const {
    // With no current index the column is -1, which is read as the first column.
    return std::max(view_->currentIndex().column(), 0);
}

void TDBGrid::SetSelectedIndex(int column) {
    const int row = link_->Active() ? link_->ActiveRecord() : 0;
    // syncing_ stops currentChanged from moving the dataset for a cell the grid chose itself.
    syncing_ = true;
    view_->setCurrentIndex(model_->index(row, column));
    syncing_ = false;
}

int TDBGrid::VisibleRowCount() const {
    // Clamped to 1 so a zero height cannot divide by zero. For example, a 200-pixel viewport with
    // 26-pixel rows gives 7, and a 10-pixel one still gives 1.
    const int rowHeight = std::max(view_->verticalHeader()->defaultSectionSize(), 1);
    return std::max(view_->viewport()->height() / rowHeight, 1);
}

void TDBGrid::UpdateWindowSize() {
    const int rows = VisibleRowCount();
    // The buffer count is set only on a real change.
    if (rows != link_->BufferCount()) link_->SetBufferCount(rows);
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Both the grid and the view resize the window, since either can change size on its own.
    UpdateWindowSize();
    Refresh();
}

void TDBGrid::Refresh() {
    // The model is refreshed before the current cell is set, so the wanted row already exists, and
    // the scroll bar goes last.
    model_->Refresh();
    SyncCurrent();
    UpdateScrollBar();
}

void TDBGrid::SyncCurrent() {
    // With no rows or no columns there is no cell to make current.
    if (!link_->Active() || link_->RecordCount() == 0 || shown_.empty()) return;
    // Keeps the selected column when possible and clamps it when fewer columns are shown.
    const int column = std::min(SelectedIndex(), static_cast<int>(shown_.size()) - 1);
    const QModelIndex wanted = model_->index(link_->ActiveRecord(), column);
    // Skipped when already there, so a refresh does not emit a needless current change.
    if (view_->currentIndex() == wanted) return;
    syncing_ = true;
    view_->setCurrentIndex(wanted);
    syncing_ = false;
}

void TDBGrid::UpdateScrollBar() {
    TDataSet* dataSet = link_->DataSet();
    // Signals are blocked while the bar is set, so showing the position never feeds back into a
    // move.
    const QSignalBlocker blocker(scrollBar_);
    if (dataSet == nullptr || !link_->Active()) {
        scrollBar_->setRange(0, 0);
        return;
    }
    // With record numbers, the bar spans the whole dataset. For example, 50 records at RecNo 10
    // give range 0..49 and value 9; an empty dataset gives range 0..0.
    if (dataSet->IsSequenced()) {
        const int count = std::max(dataSet->RecordCount(), 1);
        scrollBar_->setRange(0, count - 1);
        scrollBar_->setPageStep(VisibleRowCount());
        scrollBar_->setValue(std::max(dataSet->RecNo(), 1) - 1);
    } else {
        // Without record numbers, only five positions are shown: 0 at Bof, 4 at Eof and 2 anywhere
        // between.
        scrollBar_->setRange(0, 4);
        scrollBar_->setPageStep(1);
        scrollBar_->setValue(dataSet->Bof() ? 0 : dataSet->Eof() ? 4 : 2);
    }
}

void TDBGrid::ScrollBarAction(int action) {
    TDataSet* dataSet = link_->DataSet();
    if (dataSet == nullptr || !link_->Active()) return;
    Guard([&] {
        CommitEditor();
        switch (action) {
            case QAbstractSlider::SliderSingleStepAdd:
                dataSet->MoveBy(1);
                break;
            case QAbstractSlider::SliderSingleStepSub:
                dataSet->MoveBy(-1);
                break;
            case QAbstractSlider::SliderPageStepAdd:
                dataSet->MoveBy(VisibleRowCount());
                break;
            case QAbstractSlider::SliderPageStepSub:
                dataSet->MoveBy(-VisibleRowCount());
                break;
            case QAbstractSlider::SliderToMinimum:
                dataSet->First();
                break;
            case QAbstractSlider::SliderToMaximum:
                dataSet->Last();
                break;
            case QAbstractSlider::SliderMove: {
                // Dragging means nothing without record numbers, so it is ignored there.
                if (!dataSet->IsSequenced()) break;
                // The slider position is zero-based, so one is added to get a record number. For
                // example, slider 9 gives target 10, and from RecNo 4 that is MoveBy(6).
                const int target = scrollBar_->sliderPosition() + 1;
                if (target <= 1)
                    dataSet->First();
                else if (target >= dataSet->RecordCount())
                    dataSet->Last();
                else
                    dataSet->MoveBy(target - std::max(dataSet->RecNo(), 1));
                break;
            }
            default:
                break;
        }
    });
    // The bar shows where the dataset went, not where the slider was dragged.
    UpdateScrollBar();
    // A drag can leave the slider away from the set value, so the slider is put back on the value.
    scrollBar_->setSliderPosition(scrollBar_->value());
}

void TDBGrid::CommitEditor() {
    // Committing can call setData, then the link's Edit, then UpdateData, and so back here. The
    // flag stops that recursion. It is a single flag shared by every grid on the thread and is
    // cleared on the throwing path too.
    static thread_local bool committing = false;
    if (committing) return;
    committing = true;
    try {
        view_->Commit();
    } catch (...) {
        committing = false;
        throw;
    }
    committing = false;
}

void TDBGrid::Confirmed(const std::function<void()>& action) {
    // Ok runs the action; Cancel or Escape does nothing.
    MessageRequest request;
    request.Text = kDeleteRecordQuestion;
    request.Icon = MsgIcon::Question;
    request.Buttons = {{MsgButton::Ok, {}}, {MsgButton::Cancel, {}}};
    request.Escape = MsgButton::Cancel;
    if (Dialogs().Message(request) != MsgButton::Ok) return;
    // A failing action is reported through the application hook instead of propagating to the key
    // handler.
    Guard(action);
}

}  // namespace platform::ui
