// Data-aware controls: thin Qt widgets bound to one field of a dataset through a data source and
// a field data link (platform/data/DataSource.h). The grid lives in DBGrid.h.
//
//   TDBEdit             one-line text box            TDBMemo       multi-line text (memo field)
//   TDBText             read-only label              TDBComboBox   text box with a list of items
//   TDBLookupComboBox   list of a second dataset's key and display fields
//   TDBDateEdit         date box with the "dd/mm/aaaa" mask and a calendar
//   TDBCheckBox         check box                    TDBNavigator  first/prior/next/last/...
//   buttons
//
// The navigator's buttons are tool bar buttons with the desktop icon theme's icons (the
// navigator draws its own where the theme has none) and Portuguese hints, packed to the left.
//
// Guarantees:
// - A control shows its field's display text (Field::DisplayText, the pt-BR formats) and, while it
//   has the focus and the field can be changed, the field's edit text (Field::Text).
// - The first keystroke that changes the text asks the data source to edit (AutoEdit); when the
//   dataset does not enter edit state (read-only control, field or dataset, AutoEdit off), the
//   keystroke is dropped. Escape with a pending change shows the field's value again.
// - Leaving the control writes the typed text through the field's text conversion
//   (Field::SetText) into the record; the record is posted when the dataset leaves it (a scroll,
//   the navigator, the grid leaving the row) or by the form's own Post, as the class library's
//   controls do. A dataset Post also writes a pending value first (the data link's UpdateData).
//   A value the field refuses is reported through the application-exception hook, the text is
//   selected and the focus stays in the control.
// - Text boxes (edit, combo box, memo) take at most the field's Size characters (string fields),
//   and at most MaxLength when that is set (never more than the field holds), and turn typed text
//   into upper or lower case by CharCase.
// - OnEnter and OnExit run after the control's own work on entering and leaving, once per real
//   visit: a control is left when the focus moves to another control of the same form (Tab, a
//   click, a shortcut, a setFocus). Its own list or calendar popping up, a message box, a menu,
//   another form (also another child window of the main window) or window taking the focus, and
//   the window losing the activation do not leave it, and the focus coming back from them does
//   not enter it again. A control whose form had the focus moved elsewhere meanwhile (a
//   handler's setFocus while a message box was up) is left when another control of its form is
//   entered.
//
// The caller guarantees: controls are used from the GUI thread; a data source outlives the
// controls bound to it or is detached from them (SetDataSource(nullptr)) first.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/Variant.h"
#include "platform/data/DataSource.h"
#include "platform/data/Fields.h"

class QToolButton;
class QKeyEvent;
class QFocusEvent;

namespace platform::ui {

using platform::data::TDataSource;
using platform::data::TField;
using platform::data::TFieldCharCase;

// The form a control belongs to: its top-level window, or the child window of a main window's
// work area (each child window is a form of its own).
const QWidget* FormOf(const QWidget& control);
// Whether a focus-out leaves the control: the focus goes to another control of the same form
// (not to the control's own popup or child, a menu, a message box, another form or window, and
// not away with the window's activation). Also for the desk's plain controls with leave rules.
bool IsRealLeave(const QWidget& control, const QFocusEvent& event);

// The binding every data-aware control keeps: its field link and its enter/exit hooks.
class TFieldBinding {
  public:
    virtual ~TFieldBinding() = default;
    TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
    const std::string& DataField() const { return link_.FieldName(); }
    void SetDataField(const std::string& name) { link_.SetFieldName(name); }
    TField* Field() const { return link_.Field(); }
    platform::data::TFieldDataLink& DataLink() { return link_; }

    std::function<void()> OnEnter;
    std::function<void()> OnExit;
    // Whether the control is entered (it has the focus, or had it when its window lost the
    // activation or its popup opened).
    bool Entered() const { return entered_; }

  protected:
    // The focus events' bookkeeping. Entering: true when the control is entered now (the focus
    // coming back from a popup, a message box or another window answers false); another control
    // of the window still entered is left first. Leaving: true when the focus-out leaves the
    // control.
    bool Entering(QWidget& self);
    bool Leaving(const QWidget& self, const QFocusEvent& event);
    // What leaving does: writes the pending value and runs OnExit (or keeps the focus when the
    // field refuses the value).
    virtual void Leave() = 0;
    // Detaches the link without calling back into the control (which is going away).
    void Detach();
    // Asks for edit state before a keystroke changes the value; false drops the keystroke.
    bool BeginChange();
    // Writes the pending value; on a refused value reports it and answers false.
    bool WritePending();
    platform::data::TFieldDataLink link_;

  private:
    class TFocusWatcher;
    bool entered_ = false;
};

// Turns text into the case of a CharCase setting (UTF-8; the CP1252 letters included).
std::string ApplyCharCase(const std::string& text, TFieldCharCase charCase);

class TDBEdit : public QLineEdit, public TFieldBinding {
  public:
    explicit TDBEdit(QWidget* parent = nullptr);
    ~TDBEdit() override;

    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);
    TFieldCharCase CharCase() const { return charCase_; }
    void SetCharCase(TFieldCharCase charCase) { charCase_ = charCase; }
    // 0 takes the field's size; a string field's size bounds it either way.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int length);
    // The box's text as UTF-8.
    std::string Text() const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void Leave() override;
    // What the box writes into the field; the date box clears the field for an empty mask.
    virtual void WriteField(TField& field);
    void ShowField();

  private:
    void UpdateLimits();
    bool readOnly_ = false;
    TFieldCharCase charCase_ = TFieldCharCase::fcNoChange;
    int maxLength_ = 0;
    bool focused_ = false;
};

// A date box: the mask "99/99/9999" (empty text "  /  /    ") and a calendar button whose
// window is titled "Selecione uma Data".
class TDBDateEdit : public TDBEdit {
  public:
    explicit TDBDateEdit(QWidget* parent = nullptr);
    // The empty box's text.
    static constexpr const char* kEmptyText = "  /  /    ";
    // Puts a date picked in the calendar into the box, as typing it would.
    void PickDate(TDateTime date);
    QToolButton* CalendarButton() const { return button_; }

  protected:
    void WriteField(TField& field) override;
    void resizeEvent(QResizeEvent* event) override;
    // A click past what was typed puts the cursor on the first free place of the mask (the
    // first place of an empty box), where the next digit goes, as in a plain box a click past
    // its text puts the cursor at the text's end.
    void mousePressEvent(QMouseEvent* event) override;

  private:
    // Where the next typed digit goes: after the last digit typed, past a separator.
    int FirstFreePosition() const;
    void ShowCalendar();
    QToolButton* button_;
};

class TDBMemo : public QPlainTextEdit, public TFieldBinding {
  public:
    explicit TDBMemo(QWidget* parent = nullptr);
    ~TDBMemo() override;

    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);
    // 0: no limit besides the field's size (string fields), which bounds it either way.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int length) { maxLength_ = length; }
    std::string Text() const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void Leave() override;
    void insertFromMimeData(const QMimeData* source) override;

  private:
    void ShowField();
    void TextEdited();
    int Limit() const;
    bool readOnly_ = false;
    int maxLength_ = 0;
    bool showing_ = false;
};

class TDBText : public QLabel, public TFieldBinding {
  public:
    explicit TDBText(QWidget* parent = nullptr);
    ~TDBText() override;

  protected:
    void Leave() override {}
};

enum class TComboStyle { csDropDown, csDropDownList };

class TDBComboBox : public QComboBox, public TFieldBinding {
  public:
    explicit TDBComboBox(QWidget* parent = nullptr, TComboStyle style = TComboStyle::csDropDown);
    ~TDBComboBox() override;

    void SetItems(const std::vector<std::string>& items);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);
    TFieldCharCase CharCase() const { return charCase_; }
    void SetCharCase(TFieldCharCase charCase) { charCase_ = charCase; }
    std::string Text() const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void Leave() override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ShowField();
    void ItemChosen(int index);
    bool readOnly_ = false;
    TFieldCharCase charCase_ = TFieldCharCase::fcNoChange;
    bool showing_ = false;
};

// Lists the rows of ListSource's dataset (the ListField text of each, several fields separated by
// ";" shown side by side) and writes the chosen row's KeyField value into the bound field.
class TDBLookupComboBox : public QComboBox, public TFieldBinding {
  public:
    explicit TDBLookupComboBox(QWidget* parent = nullptr);
    ~TDBLookupComboBox() override;

    TDataSource* ListSource() const { return listLink_.DataSource(); }
    void SetListSource(TDataSource* source);
    const std::string& KeyField() const { return keyField_; }
    void SetKeyField(const std::string& name);
    const std::string& ListField() const { return listField_; }
    void SetListField(const std::string& names);
    int DropDownRows() const { return maxVisibleItems(); }
    void SetDropDownRows(int rows) { setMaxVisibleItems(rows); }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

    // The key of the shown row (Null when none) and the shown text.
    Variant KeyValue() const;
    std::string Text() const;
    // Chooses the row with the key, as the user would; false when no row has it.
    bool SelectKey(const Variant& key);
    // Rebuilds the list from the list dataset (also done when it opens or changes).
    void RefreshList();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void Leave() override;
    void wheelEvent(QWheelEvent* event) override;
    void showPopup() override;

  private:
    struct Row {
        Variant Key;
        std::string KeyText;
        std::string Display;
    };
    void ShowField();
    void ItemChosen(int index);
    platform::data::TGridDataLink listLink_;
    std::string keyField_;
    std::string listField_;
    std::vector<Row> rows_;
    bool readOnly_ = false;
    bool filling_ = false;
    bool showing_ = false;
};

class TDBCheckBox : public QCheckBox, public TFieldBinding {
  public:
    explicit TDBCheckBox(QWidget* parent = nullptr);
    ~TDBCheckBox() override;

    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    // Texts of a non-boolean field for the two states.
    void SetValueChecked(const std::string& text) { valueChecked_ = text; }
    void SetValueUnchecked(const std::string& text) { valueUnchecked_ = text; }

  protected:
    void nextCheckState() override;
    void focusOutEvent(QFocusEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void Leave() override;

  private:
    void ShowField();
    bool readOnly_ = false;
    std::string valueChecked_ = "Verdadeiro";
    std::string valueUnchecked_ = "Falso";
};

enum class TNavigateBtn {
    nbFirst,
    nbPrior,
    nbNext,
    nbLast,
    nbInsert,
    nbDelete,
    nbEdit,
    nbPost,
    nbCancel,
    nbRefresh
};
inline constexpr int kNavigateButtonCount = 10;

// The delete question of the navigator and the grid.
inline constexpr const char* kDeleteRecordQuestion = "Excluir registro?";

class TDBNavigator : public QWidget {
  public:
    explicit TDBNavigator(QWidget* parent = nullptr);
    ~TDBNavigator() override;

    TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(TDataSource* source);
    // Which buttons show, in the order above.
    void SetVisibleButtons(const std::vector<TNavigateBtn>& buttons);
    void SetHints(const std::vector<std::string>& hints);
    bool ConfirmDelete() const { return confirmDelete_; }
    void SetConfirmDelete(bool confirm) { confirmDelete_ = confirm; }
    QToolButton* Button(TNavigateBtn button) const;
    // What a click on the button does (also when it is disabled: callers check first).
    void BtnClick(TNavigateBtn button);

    std::function<void(TNavigateBtn)> BeforeAction;
    std::function<void(TNavigateBtn)> OnClick;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void UpdateButtons();
    // The desktop theme's icons at the size of tool bar icons (drawn ones where it has none).
    void UpdateIcons();
    platform::data::TGridDataLink link_;
    std::array<QToolButton*, kNavigateButtonCount> buttons_{};
    bool confirmDelete_ = true;
};

}  // namespace platform::ui
