// Data-aware controls over field data links (see DBControls.h).
#include "platform/ui/DBControls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/data/DataSet.h"
#include "platform/ui/Dialogs.h"

namespace platform::ui {

using platform::data::TDataSetState;

namespace {

// Converts a UTF-8 std::string into a QString; the field layer speaks std::string and the widgets
// speak QString, and S below goes the other way.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QString& text) {
    return text.toStdString();
}

// Tells numeric fields by their class; ShowField uses it to align numbers to the right and other
// text to the left.
bool IsNumeric(const TField& field) {
    return dynamic_cast<const platform::data::TNumericField*>(&field) != nullptr;
}

// Keys that change the text of a box: characters, deleting, cutting and pasting.
bool IsEditingKey(const QKeyEvent& event) {
    // Delete and Backspace always count; Insert counts only with Shift, the other paste key.
    switch (event.key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            return true;
        case Qt::Key_Insert:
            return event.modifiers() & Qt::ShiftModifier;
        default:
            break;
    }
    // Paste and cut are matched before the modifier rule because they carry Control (Ctrl+V,
    // Ctrl+X). Other Control or Alt combinations, such as Ctrl+A, change no text.
    if (event.matches(QKeySequence::Paste) || event.matches(QKeySequence::Cut)) return true;
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
    const QString text = event.text();
    // A key counts when its text starts with a printable character: "a" or "7" does, while Tab's
    // "\t" and Enter's "\r" do not.
    return !text.isEmpty() && text.at(0).isPrint();
}

// Whether a box already shows the text. A masked box shows its separators also when empty, so
// there only letters and digits count.
bool SameText(const QString& wanted, const QString& shown, bool masked) {
    // Example with the date mask: an empty box shows "  /  /    " and the wanted text is "". Both
    // keep no letters or digits, so they count as the same and the box is not set again.
    if (!masked) return wanted == shown;
    auto essence = [](const QString& text) {
        QString kept;
        for (QChar ch : text)
            if (ch.isLetterOrNumber()) kept += ch;
        return kept;
    };
    return essence(wanted) == essence(shown);
}

// The most characters a box takes: its own maximum (0: none), never more than its string
// field holds.
int BoxLimit(int maxLength, const TField* field) {
    // Examples: maxLength 0 on a string field of size 30 gives 30; maxLength 50 on it gives 30;
    // maxLength 10 gives 10; a non-string field, or a size of 0, leaves maxLength as it is.
    if (field == nullptr || dynamic_cast<const platform::data::TStringField*>(field) == nullptr ||
        field->Size() <= 0)
        return maxLength;
    return maxLength > 0 ? std::min(maxLength, field->Size()) : field->Size();
}

// Puts the focus back into a control that refused to be left (after the focus change ends).
void KeepFocus(QWidget* widget) {
    // A zero-delay timer runs after the focus change in progress has ended, so the focus is not
    // fought over inside it. With the widget as the timer's context, the call is dropped if the
    // widget is destroyed first.
    QTimer::singleShot(0, widget, [widget] { widget->setFocus(Qt::OtherFocusReason); });
}

// Runs a control's OnEnter or OnExit hook when one is set. An exception goes to the platform's
// handler instead of escaping into Qt's event delivery.
void Run(const std::function<void()>& hook) {
    if (!hook) return;
    try {
        hook();
    } catch (...) {
        platform::HandleCurrentException();
    }
}

}  // namespace

// The case is changed through QString, so accented letters of the UTF-8 text change as well (for
// example "ç" becomes "Ç").
std::string ApplyCharCase(const std::string& text, TFieldCharCase charCase) {
    switch (charCase) {
        case TFieldCharCase::fcUpperCase:
            return S(Q(text).toUpper());
        case TFieldCharCase::fcLowerCase:
            return S(Q(text).toLower());
        case TFieldCharCase::fcNoChange:
            break;
    }
    return text;
}

// --- Entering and leaving ----------------------------------------------------------------------

const QWidget* FormOf(const QWidget& control) {
    // Climbs the parents until it reaches a window, an MDI subwindow or a widget without a parent.
    // An MDI child therefore counts as a form of its own, not as part of the main window.
    const QWidget* w = &control;
    while (!w->isWindow() && qobject_cast<const QMdiSubWindow*>(w) == nullptr &&
           w->parentWidget() != nullptr)
        w = w->parentWidget();
    return w;
}

// Tells whether a focus-out means the user left the control for another control of the same form.
// Leaves that only open a popup, switch windows or reach the menu bar are not leaves.
bool IsRealLeave(const QWidget& control, const QFocusEvent& event) {
    switch (event.reason()) {
        case Qt::PopupFocusReason:         // its own list or calendar, a context menu
        case Qt::ActiveWindowFocusReason:  // a message box, another window, the window going
        case Qt::MenuBarFocusReason:       // the menu bar
            return false;
        default:
            break;
    }
    // Qt has made the new focus widget current before it sends the focus-out.
    QWidget* next = QApplication::focusWidget();
    // No new focus widget (the focus left the program), or a focus that stays inside the control
    // (a combo box's line edit), is no leave.
    if (next == nullptr || next == &control || control.isAncestorOf(next)) return false;
    // Focus that moves to another form is not a leave yet: the control stays entered, and
    // TFocusWatcher leaves it when the focus comes back to another control of its own form.
    return FormOf(*next) == FormOf(control);
}

// Sees every widget of the program take the focus, before the widget itself: a data-aware
// control of the same form that is still entered (the focus went to another form or window, or
// moved while its window had no activation, and now lands on another control of its form) is left
// first. Installed on the application when the first control is entered.
class TFieldBinding::TFocusWatcher : public QObject {
  public:
    // Returns false, so the focus-in is still delivered to its widget after the others are left.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType())
            LeaveOthers(*static_cast<QWidget*>(watched));
        return false;
    }
    // Finds the controls of the focused widget's form that are still entered, except the focused
    // widget and the controls that contain it (a combo box around its line edit), and leaves each
    // one.
    static void LeaveOthers(QWidget& focused) {
        // A leave handler may close windows: the controls are held by guarded pointers.
        std::vector<QPointer<QWidget>> entered;
        for (QWidget* other : FormOf(focused)->findChildren<QWidget*>()) {
            auto* binding = dynamic_cast<TFieldBinding*>(other);
            // The list is built before any Leave runs, because a Leave runs hooks that may change
            // the widget tree while it is being searched.
            if (binding != nullptr && binding->entered_ && other != &focused &&
                !other->isAncestorOf(&focused))
                entered.emplace_back(other);
        }
        for (const QPointer<QWidget>& other : entered) {
            if (!other) continue;
            auto* binding = dynamic_cast<TFieldBinding*>(other.data());
            // Checked again: an earlier Leave may have destroyed this control, or left it already.
            if (binding == nullptr || !binding->entered_) continue;
            // The flag is cleared before Leave, so a Leave that cannot write and calls KeepFocus
            // is entered again when the focus returns.
            binding->entered_ = false;
            binding->Leave();
        }
    }
};

bool TFieldBinding::Entering(QWidget& self) {
    // The watcher is created and installed on the application once, at the first entering of any
    // control, so a Qt application must already exist by then.
    static TFocusWatcher* watcher = [] {
        auto* w = new TFocusWatcher;
        QCoreApplication::instance()->installEventFilter(w);
        return w;
    }();
    (void)watcher;
    // Only the change from not entered to entered answers true. A focus-in while the control is
    // still entered (back from its popup, or from another window) does not run OnEnter again.
    if (entered_) return false;
    TFocusWatcher::LeaveOthers(self);  // when the watcher came only now
    entered_ = true;
    return true;
}

bool TFieldBinding::Leaving(const QWidget& self, const QFocusEvent& event) {
    // Answers true once for a real leave; after that, the control is entered again only through
    // Entering.
    if (!entered_ || !IsRealLeave(self, event)) return false;
    entered_ = false;
    return true;
}

// --- TFieldBinding -----------------------------------------------------------------------------

void TFieldBinding::Detach() {
    // The handlers are cleared before the data source goes, so a notification raised while
    // unlinking reaches no handler of a control that is being destroyed.
    link_.OnDataChange = nullptr;
    link_.OnEditingChange = nullptr;
    link_.OnUpdateData = nullptr;
    link_.OnActiveChange = nullptr;
    link_.SetDataSource(nullptr);
}

// CanModify is asked first, so Edit is never tried on a record that cannot change. The result says
// whether the control may change the field now.
bool TFieldBinding::BeginChange() {
    return link_.CanModify() && link_.Edit();
}

// UpdateRecord makes the link call the control's OnUpdateData. A write that fails, such as a date
// text that does not parse, is reported, and the false answer makes the caller keep the focus.
bool TFieldBinding::WritePending() {
    try {
        link_.UpdateRecord();
        return true;
    } catch (...) {
        platform::HandleCurrentException();
        return false;
    }
}

// --- TDBEdit -----------------------------------------------------------------------------------

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
    // The link calls ShowField when the record or field changes. Active and editing changes only
    // adjust the limits and the read-only state, and OnUpdateData writes the box's text into the
    // field.
    link_.OnDataChange = [this](auto&) { ShowField(); };
    link_.OnActiveChange = [this](auto&) { UpdateLimits(); };
    link_.OnEditingChange = [this](auto&) { UpdateLimits(); };
    link_.OnUpdateData = [this](auto& link) { WriteField(*link.Field()); };
    // textEdited comes only from the user's own changes, never from setText, so the text the
    // program shows is never marked as modified.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        // A change without a keystroke (the context menu's paste, cut or delete) asks for edit
        // state now, and is undone when the record cannot change.
        if (!link_.Editing()) {
            // setText moves the cursor to the end, so its place is kept and put back afterwards.
            const int position = cursorPosition();
            if (!BeginChange()) {
                link_.Reset();
                return;
            }
            // BeginChange can make the link show the field again, which would replace what the
            // user just changed, so the edited text and its cursor are set again.
            setText(text);
            setCursorPosition(position);
        }
        // Example with fcUpperCase: typing "a" after "AB" gives "ABa". It is set to "ABA" and the
        // cursor stays at 3.
        std::string cased = ApplyCharCase(S(text), charCase_);
        if (cased != S(text)) {
            const int position = cursorPosition();
            setText(Q(cased));
            setCursorPosition(position);
        }
        // The pending-change mark that Escape, entering and WritePending look at.
        link_.Modified();
    });
}

TDBEdit::~TDBEdit() {
    Detach();
}

// The flag is kept for UpdateLimits and also given to the link, which then refuses changes.
void TDBEdit::SetReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    link_.SetReadOnly(readOnly);
    UpdateLimits();
}

void TDBEdit::SetMaxLength(int length) {
    maxLength_ = length;
    UpdateLimits();
}

std::string TDBEdit::Text() const {
    return S(displayText());
}

// Puts the box's length limit and read-only state in line with the field and the link; called on
// active and editing changes and from ShowField.
void TDBEdit::UpdateLimits() {
    TField* field = link_.Field();
    const int limit = BoxLimit(maxLength_, field);
    // Setters run only on a change: each of them drops the selection.
    if (const int wanted = limit > 0 ? limit : 32767; wanted != maxLength()) setMaxLength(wanted);
    // The box takes keys while the field can change; BeginChange asks for edit state.
    if (const bool locked = readOnly_ || field == nullptr || !link_.CanModify();
        locked != isReadOnly())
        QLineEdit::setReadOnly(locked);
}

// Shows the field's value in the box: an empty box without a field, numbers aligned right and
// other values left.
void TDBEdit::ShowField() {
    TField* field = link_.Field();
    UpdateLimits();
    if (field == nullptr) {
        setText(QString());
        return;
    }
    if (const Qt::Alignment wanted = IsNumeric(*field) ? Qt::AlignRight : Qt::AlignLeft;
        wanted != alignment())
        setAlignment(wanted);
    // An unchanged text is not set again, so entering edit state keeps the selection.
    const QString text = Q(focused_ && link_.CanModify() ? field->Text() : field->DisplayText());
    if (!SameText(text, QLineEdit::text(), !inputMask().isEmpty())) setText(text);
    // Clears QLineEdit's own modified flag; the link's IsModified is a separate mark.
    setModified(false);
}

void TDBEdit::WriteField(TField& field) {
    field.SetText(ApplyCharCase(S(text()), charCase_));
}

// Escape with a pending change undoes it and selects the text. Without a pending change, Escape
// goes on as usual, for example to a dialog's cancel.
void TDBEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && link_.IsModified()) {
        link_.Reset();
        selectAll();
        event->accept();
        return;
    }
    if (IsEditingKey(*event) && !BeginChange()) {
        event->accept();  // the dataset cannot change: the keystroke is dropped
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Qt's own focus handling runs first. The field is shown again only on a real enter, and only when
// no pending change would be overwritten.
void TDBEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (!Entering(*this)) return;
    focused_ = true;
    if (!link_.IsModified()) ShowField();
    Run(OnEnter);
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (Leaving(*this, *event)) Leave();
}

// A write that fails selects the text and pulls the focus back. Only a write that succeeds clears
// focused_, and ShowField then swaps the text to its display form before OnExit runs.
void TDBEdit::Leave() {
    if (!WritePending()) {
        selectAll();
        KeepFocus(this);
        return;
    }
    focused_ = false;
    ShowField();
    Run(OnExit);
}

// --- TDBDateEdit -------------------------------------------------------------------------------

TDBDateEdit::TDBDateEdit(QWidget* parent) : TDBEdit(parent), button_(new QToolButton(this)) {
    // Each 9 is an optional digit and the blank is shown as a space, so an empty box reads "  /  /
    // ".
    setInputMask("99/99/9999; ");
    button_->setText(QStringLiteral("..."));
    button_->setCursor(Qt::ArrowCursor);
    button_->setFocusPolicy(Qt::NoFocus);
    connect(button_, &QToolButton::clicked, this, [this] { ShowCalendar(); });
    // The right text margin keeps the typed date from running under the calendar button.
    setTextMargins(0, 0, button_->sizeHint().width(), 0);
}

void TDBDateEdit::resizeEvent(QResizeEvent* event) {
    TDBEdit::resizeEvent(event);
    const int width = button_->sizeHint().width();
    // Every resize pins the button to the right edge at the box's full height.
    button_->setGeometry(this->width() - width, 0, width, height());
}

// A click past the typed digits puts the cursor at the first free place, so typing goes on where
// the date stops instead of leaving gaps in the mask.
void TDBDateEdit::mousePressEvent(QMouseEvent* event) {
    TDBEdit::mousePressEvent(event);
    if (hasSelectedText()) return;
    if (const int free = FirstFreePosition(); cursorPosition() > free) setCursorPosition(free);
}

// Examples: for "12/0 /    " the last digit is at 3, so the position is 4, a blank. For "12/  /
// " it is 2, past the "/" to 3. For an empty box it is 0.
int TDBDateEdit::FirstFreePosition() const {
    const QString shown = displayText();
    int position = 0;
    for (int i = 0; i < shown.size(); ++i)
        if (shown.at(i).isDigit()) position = i + 1;
    while (position < shown.size() && !shown.at(position).isDigit() &&
           shown.at(position) != QLatin1Char(' '))
        ++position;
    return position;
}

void TDBDateEdit::WriteField(TField& field) {
    const std::string typed = Text();
    // A box with nothing typed clears the field instead of writing a text that would not parse as
    // a date.
    if (typed == kEmptyText) {
        field.Clear();
        return;
    }
    field.SetText(typed);
}

// Like a keystroke, the picked date asks for edit state first and then counts as a pending change,
// written when the box is left.
void TDBDateEdit::PickDate(TDateTime date) {
    if (!BeginChange()) return;
    setText(Q(platform::DateToStr(date, platform::PtBrFormatSettings())));
    link_.Modified();
}

void TDBDateEdit::ShowCalendar() {
    // The calendar opens only when the field can change. Qt::Popup closes it on a click elsewhere,
    // and WA_DeleteOnClose frees it then.
    if (!link_.CanModify()) return;
    auto* popup = new QWidget(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setWindowTitle(QStringLiteral("Selecione uma Data"));
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* calendar = new QCalendarWidget(popup);
    calendar->setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
    TDateTime current = 0;
    if (platform::TryStrToDate(Text(), current, platform::PtBrFormatSettings())) {
        // TDateTime counts days from 1899-12-30, so 2 is 1900-01-01. The cast drops any time of
        // day.
        const QDate base(1899, 12, 30);
        calendar->setSelectedDate(base.addDays(static_cast<qint64>(current)));
    }
    layout->addWidget(calendar);
    connect(calendar, &QCalendarWidget::activated, popup, [this, popup](const QDate& date) {
        // The same day count the other way: 1900-01-01 gives 2.
        PickDate(static_cast<TDateTime>(QDate(1899, 12, 30).daysTo(date)));
        popup->close();
    });
    // The calendar opens right under the box, in global coordinates.
    popup->move(mapToGlobal(QPoint(0, height())));
    popup->show();
}

// --- TDBMemo -----------------------------------------------------------------------------------

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
    // Tab moves to the next control instead of putting a tab into the text.
    setTabChangesFocus(true);
    link_.OnDataChange = [this](auto&) { ShowField(); };
    link_.OnActiveChange = [this](auto&) { ShowField(); };
    // The whole plain text goes into the field with SetAsString, with no case rule and no limit
    // check here.
    link_.OnUpdateData = [this](auto& link) { link.Field()->SetAsString(Text()); };
    connect(this, &QPlainTextEdit::textChanged, this, [this] { TextEdited(); });
}

TDBMemo::~TDBMemo() {
    Detach();
}

void TDBMemo::SetReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    link_.SetReadOnly(readOnly);
    ShowField();
}

std::string TDBMemo::Text() const {
    return S(toPlainText());
}

int TDBMemo::Limit() const {
    return BoxLimit(maxLength_, link_.Field());
}

void TDBMemo::ShowField() {
    TField* field = link_.Field();
    // showing_ tells TextEdited that this textChanged comes from the program, not from the user.
    showing_ = true;
    // A memo shows its text itself (a memo field's display text is only "(MEMO)").
    const QString text = field == nullptr ? QString() : Q(field->AsString());
    // setPlainText is skipped when nothing changed, since it would reset the cursor.
    if (text != toPlainText()) setPlainText(text);
    showing_ = false;
    // The same read-only rule as TDBEdit's UpdateLimits, applied on each show.
    QPlainTextEdit::setReadOnly(readOnly_ || field == nullptr || !link_.CanModify());
}

// textChanged comes for every change, including the program's own setPlainText, so showing_
// filters those out.
void TDBMemo::TextEdited() {
    if (showing_) return;
    if (!link_.Editing()) {
        // A change without a keystroke (the context menu's cut or delete): as in TDBEdit.
        const QString typed = toPlainText();
        const int position = textCursor().position();
        if (!BeginChange()) {
            link_.Reset();
            return;
        }
        showing_ = true;
        setPlainText(typed);
        QTextCursor cursor = textCursor();
        // The cursor is clamped to the length of the text.
        cursor.setPosition(std::min(position, static_cast<int>(typed.size())));
        setTextCursor(cursor);
        showing_ = false;
    }
    // Example: limit 10, and pasting "abc" at the end of "12345678" makes 11 characters. The text
    // is cut to 10 and the cursor to min(11, 10) = 10.
    const int limit = Limit();
    if (limit > 0 && toPlainText().size() > limit) {
        // Typing past the limit: the characters beyond it do not enter.
        showing_ = true;
        QTextCursor cursor = textCursor();
        const int position = std::min(cursor.position(), limit);
        setPlainText(toPlainText().left(limit));
        cursor = textCursor();
        cursor.setPosition(position);
        setTextCursor(cursor);
        showing_ = false;
    }
    link_.Modified();
}

void TDBMemo::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && link_.IsModified()) {
        link_.Reset();
        event->accept();
        return;
    }
    // Return and Enter put a line break into a memo, so they need edit state like any other
    // editing key.
    const bool editing =
        IsEditingKey(*event) || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (editing && !BeginChange()) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Pastes and drops come through here, so they also ask for edit state first and are dropped when
// the record cannot change.
void TDBMemo::insertFromMimeData(const QMimeData* source) {
    if (!BeginChange()) return;
    QPlainTextEdit::insertFromMimeData(source);
}

// Unlike TDBEdit, a memo shows the same text focused or not, so entering only refreshes it and
// runs OnEnter.
void TDBMemo::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (!Entering(*this)) return;
    if (!link_.IsModified()) ShowField();
    Run(OnEnter);
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (Leaving(*this, *event)) Leave();
}

void TDBMemo::Leave() {
    if (!WritePending()) {
        KeepFocus(this);
        return;
    }
    Run(OnExit);
}

// --- TDBText -----------------------------------------------------------------------------------

TDBText::TDBText(QWidget* parent) : QLabel(parent) {
    // Display only: a label with no write handler, showing the field's display text or nothing.
    link_.OnDataChange = [this](auto& link) {
        setText(link.Field() != nullptr ? Q(link.Field()->DisplayText()) : QString());
    };
}

TDBText::~TDBText() {
    Detach();
}

// --- TDBComboBox -------------------------------------------------------------------------------

TDBComboBox::TDBComboBox(QWidget* parent, TComboStyle style) : QComboBox(parent) {
    // csDropDown gives an editable box; any other style is a fixed list. NoInsert keeps typed text
    // out of the items.
    setEditable(style == TComboStyle::csDropDown);
    setInsertPolicy(QComboBox::NoInsert);
    link_.OnDataChange = [this](auto&) { ShowField(); };
    link_.OnActiveChange = [this](auto&) { ShowField(); };
    link_.OnUpdateData = [this](auto& link) {
        link.Field()->SetText(ApplyCharCase(Text(), charCase_));
    };
    // activated comes only from the user's choice, not from setCurrentIndex.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int i) { ItemChosen(i); });
    if (QLineEdit* edit = lineEdit()) {
        // The filter sees the line edit's keys before it handles them.
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textEdited, this, [this, edit](const QString& text) {
            std::string cased = ApplyCharCase(S(text), charCase_);
            if (cased != S(text)) {
                const int position = edit->cursorPosition();
                edit->setText(Q(cased));
                edit->setCursorPosition(position);
            }
            link_.Modified();
        });
    }
}

TDBComboBox::~TDBComboBox() {
    Detach();
}

// showing_ keeps the index changes made by clear and addItem from counting as choices. The field
// is shown again against the new items.
void TDBComboBox::SetItems(const std::vector<std::string>& items) {
    showing_ = true;
    clear();
    for (const std::string& item : items) addItem(Q(item));
    showing_ = false;
    ShowField();
}

void TDBComboBox::SetReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    link_.SetReadOnly(readOnly);
    ShowField();
}

std::string TDBComboBox::Text() const {
    return S(currentText());
}

void TDBComboBox::ShowField() {
    TField* field = link_.Field();
    showing_ = true;
    const QString text = field != nullptr ? Q(field->Text()) : QString();
    // An exact, case-sensitive match: for the field "SP" among the items "sp" and "SP", index 1.
    // No match gives -1, which selects no item.
    const int index = findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    setCurrentIndex(index);
    if (isEditable()) {
        // An editable box still shows a value that is not among its items.
        if (text != currentText()) setEditText(text);
        // Set only when they change: setting them again would drop the box's selection in the
        // middle of the key that starts an edit.
        if (const int limit = BoxLimit(0, field); limit > 0 && lineEdit()->maxLength() != limit)
            lineEdit()->setMaxLength(limit);
        const bool readOnly = readOnly_ || field == nullptr || !link_.CanModify();
        if (lineEdit()->isReadOnly() != readOnly) lineEdit()->setReadOnly(readOnly);
    }
    showing_ = false;
}

// A choice the record cannot take puts the field's value back. Otherwise the index is set again
// because BeginChange can make the box show the field again.
void TDBComboBox::ItemChosen(int index) {
    if (showing_ || index < 0) return;
    if (!BeginChange()) {
        ShowField();
        return;
    }
    setCurrentIndex(index);
    link_.Modified();
}

bool TDBComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The same Escape and edit-state rules as TDBEdit, for the editable box's line edit.
        if (key->key() == Qt::Key_Escape && link_.IsModified()) {
            link_.Reset();
            return true;
        }
        if (IsEditingKey(*key) && !BeginChange()) return true;
    }
    return QComboBox::eventFilter(watched, event);
}

void TDBComboBox::keyPressEvent(QKeyEvent* event) {
    // In a fixed list, the arrow, page, Home and End keys pick another item, so they need edit
    // state like typing.
    const bool choosing = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                          event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown ||
                          event->key() == Qt::Key_Home || event->key() == Qt::Key_End ||
                          IsEditingKey(*event);
    if (event->key() == Qt::Key_Escape && link_.IsModified()) {
        link_.Reset();
        event->accept();
        return;
    }
    if (choosing && !BeginChange()) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void TDBComboBox::wheelEvent(QWheelEvent* event) {
    // An unfocused box, or one whose record cannot change, ignores the wheel; an ignored wheel
    // event goes on to the parent, which can scroll.
    if (!hasFocus() || !BeginChange()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

void TDBComboBox::focusInEvent(QFocusEvent* event) {
    QComboBox::focusInEvent(event);
    // Combo boxes keep their text while focused, so entering only runs OnEnter.
    if (Entering(*this)) Run(OnEnter);
}

void TDBComboBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    if (Leaving(*this, *event)) Leave();
}

void TDBComboBox::Leave() {
    if (!WritePending()) {
        KeepFocus(this);
        return;
    }
    Run(OnExit);
}

// --- TDBLookupComboBox -------------------------------------------------------------------------

TDBLookupComboBox::TDBLookupComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    link_.OnDataChange = [this](auto&) { ShowField(); };
    link_.OnActiveChange = [this](auto&) { ShowField(); };
    // The item list is rebuilt whenever the list dataset opens, closes or changes.
    listLink_.OnActiveChanged = [this](auto&) { RefreshList(); };
    listLink_.OnDataSetChanged = [this](auto&) { RefreshList(); };
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int i) { ItemChosen(i); });
}

TDBLookupComboBox::~TDBLookupComboBox() {
    // The field link and the list link are both unhooked.
    Detach();
    listLink_.OnActiveChanged = nullptr;
    listLink_.OnDataSetChanged = nullptr;
    listLink_.SetDataSource(nullptr);
}

void TDBLookupComboBox::SetListSource(TDataSource* source) {
    listLink_.SetDataSource(source);
    RefreshList();
}

void TDBLookupComboBox::SetKeyField(const std::string& name) {
    keyField_ = name;
    RefreshList();
}

void TDBLookupComboBox::SetListField(const std::string& names) {
    listField_ = names;
    RefreshList();
}

// filling_ stops a second rebuild while this one walks the list dataset and the walk raises
// list-link notifications.
void TDBLookupComboBox::RefreshList() {
    if (filling_) return;
    platform::data::TDataSet* list = listLink_.DataSet();
    // While the list dataset edits a row, the list keeps what it had.
    if (list != nullptr && list->Active() && list->State() != TDataSetState::dsBrowse) return;
    rows_.clear();
    if (list != nullptr && list->Active() && !keyField_.empty()) {
        // An unknown key or list field name raises the dataset's own error.
        TField* key = list->FieldByName(keyField_);
        std::vector<TField*> shown =
            list->GetFieldList(listField_.empty() ? keyField_ : listField_);
        filling_ = true;
        // The list walks its dataset once and puts the dataset back where it stood.
        list->DisableControls();
        try {
            platform::data::TBookmark mark = list->GetBookmark();
            for (list->First(); !list->Eof(); list->Next()) {
                // The key is kept as a Variant for writing and as text for comparing.
                Row row{key->AsVariant(), key->AsString(), {}};
                for (std::size_t i = 0; i < shown.size(); ++i) {
                    // Several list fields are joined with two spaces, for example "12  Maria".
                    if (i > 0) row.Display += "  ";
                    row.Display += shown[i]->DisplayText();
                }
                rows_.push_back(std::move(row));
            }
            if (!mark.empty() && list->BookmarkValid(mark)) list->GotoBookmark(mark);
        } catch (...) {
            list->EnableControls();
            filling_ = false;
            throw;
        }
        list->EnableControls();
        filling_ = false;
    }
    showing_ = true;
    clear();
    for (const Row& row : rows_) addItem(Q(row.Display));
    showing_ = false;
    ShowField();
}

// Finds the field's key among the rows by comparing text; a null field, or a key not in the list,
// selects no item.
void TDBLookupComboBox::ShowField() {
    TField* field = link_.Field();
    int index = -1;
    if (field != nullptr && !field->IsNull()) {
        const std::string key = field->AsString();
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].KeyText == key) {
                index = static_cast<int>(i);
                break;
            }
        }
    }
    showing_ = true;
    setCurrentIndex(index);
    showing_ = false;
}

// Null when no item is selected or the index falls outside the rows.
Variant TDBLookupComboBox::KeyValue() const {
    const int index = currentIndex();
    if (index < 0 || index >= static_cast<int>(rows_.size())) return Variant::Null();
    return rows_[static_cast<std::size_t>(index)].Key;
}

std::string TDBLookupComboBox::Text() const {
    return S(currentText());
}

// Answers true only when the item is current after the choice. A read-only box, or a record that
// cannot change, answers false.
bool TDBLookupComboBox::SelectKey(const Variant& key) {
    const std::string text = key.IsNull() || key.IsEmpty() ? std::string() : key.AsString();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].KeyText == text) {
            ItemChosen(static_cast<int>(i));
            return currentIndex() == static_cast<int>(i);
        }
    }
    return false;
}

void TDBLookupComboBox::ItemChosen(int index) {
    if (showing_ || index < 0 || index >= static_cast<int>(rows_.size())) return;
    // The key goes into the field at once, as the class library's lookup box does.
    if (readOnly_ || !BeginChange()) {
        ShowField();
        return;
    }
    try {
        // A value the field refuses is reported; ShowField then shows whatever the field holds.
        link_.Field()->SetAsVariant(rows_[static_cast<std::size_t>(index)].Key);
    } catch (...) {
        platform::HandleCurrentException();
    }
    ShowField();
}

void TDBLookupComboBox::keyPressEvent(QKeyEvent* event) {
    const bool choosing = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                          event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown ||
                          event->key() == Qt::Key_Home || event->key() == Qt::Key_End ||
                          IsEditingKey(*event);
    // The same item-changing keys as TDBComboBox, also refused while the box is read-only.
    if (choosing && (readOnly_ || !BeginChange())) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void TDBLookupComboBox::wheelEvent(QWheelEvent* event) {
    if (!hasFocus() || readOnly_ || !BeginChange()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

void TDBLookupComboBox::showPopup() {
    // The list does not open when nothing could be chosen.
    if (readOnly_ || !link_.CanModify()) return;
    QComboBox::showPopup();
}

void TDBLookupComboBox::focusInEvent(QFocusEvent* event) {
    QComboBox::focusInEvent(event);
    if (Entering(*this)) Run(OnEnter);
}

void TDBLookupComboBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    if (Leaving(*this, *event)) Leave();
}

void TDBLookupComboBox::Leave() {
    // The chosen key went into the field when it was chosen.
    Run(OnExit);
}

// --- TDBCheckBox -------------------------------------------------------------------------------

TDBCheckBox::TDBCheckBox(QWidget* parent) : QCheckBox(parent) {
    link_.OnDataChange = [this](auto&) { ShowField(); };
    link_.OnActiveChange = [this](auto&) { ShowField(); };
    // A boolean field takes the check state; any other field takes the text set for checked or
    // unchecked.
    link_.OnUpdateData = [this](auto& link) {
        TField& field = *link.Field();
        if (field.DataType() == platform::data::TFieldType::ftBoolean)
            field.SetAsBoolean(isChecked());
        else
            field.SetText(isChecked() ? valueChecked_ : valueUnchecked_);
    };
}

TDBCheckBox::~TDBCheckBox() {
    Detach();
}

// Example with "S" for checked and "N" for unchecked: "S" checks, "N" unchecks, "X" or null shows
// the partial state. Without a field the box is unchecked.
void TDBCheckBox::ShowField() {
    TField* field = link_.Field();
    Qt::CheckState state = Qt::Unchecked;
    if (field != nullptr && !field->IsNull()) {
        if (field->DataType() == platform::data::TFieldType::ftBoolean)
            state = field->AsBoolean() ? Qt::Checked : Qt::Unchecked;
        else if (field->Text() == valueChecked_)
            state = Qt::Checked;
        else if (field->Text() != valueUnchecked_)
            state = Qt::PartiallyChecked;
    } else if (field != nullptr) {
        state = Qt::PartiallyChecked;  // a null value: neither checked nor unchecked
    }
    // The box is tristate only while it shows the partial state, so the user's clicks cycle
    // between two states.
    setTristate(state == Qt::PartiallyChecked);
    setCheckState(state);
}

// Qt calls this on a click or Space. A partial state moves to checked, and a change that cannot be
// made is ignored.
void TDBCheckBox::nextCheckState() {
    if (readOnly_ || !BeginChange()) return;
    setTristate(false);
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    link_.Modified();
}

void TDBCheckBox::focusInEvent(QFocusEvent* event) {
    QCheckBox::focusInEvent(event);
    if (Entering(*this)) Run(OnEnter);
}

void TDBCheckBox::focusOutEvent(QFocusEvent* event) {
    QCheckBox::focusOutEvent(event);
    if (Leaving(*this, *event)) Leave();
}

void TDBCheckBox::Leave() {
    if (!WritePending()) {
        KeepFocus(this);
        return;
    }
    Run(OnExit);
}

// --- TDBNavigator ------------------------------------------------------------------------------

namespace {

// Each button's icon names in the desktop's icon theme (the first one the theme has is taken)
// and its hint.
struct TNavigatorLook {
    std::array<const char*, 3> IconNames;
    const char* Hint;
};
// Listed in the order of TNavigateBtn, because buttons are built and looked up by the enum's
// index.
constexpr std::array<TNavigatorLook, kNavigateButtonCount> kNavigatorLooks = {{
    {{"go-first", nullptr, nullptr}, "Primeiro registro"},
    {{"go-previous", nullptr, nullptr}, "Registro anterior"},
    {{"go-next", nullptr, nullptr}, "Próximo registro"},
    {{"go-last", nullptr, nullptr}, "Último registro"},
    {{"list-add", nullptr, nullptr}, "Inserir registro"},
    {{"list-remove", "edit-delete", nullptr}, "Excluir registro"},
    {{"document-edit", "edit-entry", nullptr}, "Editar registro"},
    {{"dialog-ok-apply", "dialog-ok", "object-select"}, "Gravar alterações"},
    {{"dialog-cancel", "process-stop", nullptr}, "Cancelar alterações"},
    {{"view-refresh", nullptr, nullptr}, "Atualizar dados"},
}};

// The theme's icon under one of the names (or its "-symbolic" form); a null icon when the theme
// has none that can be drawn at the size.
QIcon ThemeIcon(const std::array<const char*, 3>& names, int size) {
    // Tries each name, and then its "-symbolic" form, in order. The first one that gives a pixmap
    // at the size wins.
    for (const char* name : names) {
        if (name == nullptr) continue;
        for (const QString& candidate :
             {QString::fromLatin1(name), QString::fromLatin1(name) + QStringLiteral("-symbolic")}) {
            if (!QIcon::hasThemeIcon(candidate)) continue;
            QIcon icon = QIcon::fromTheme(candidate);
            if (!icon.pixmap(size, size).isNull()) return icon;
        }
    }
    return {};
}

// The button's own drawing in the colour of the button's text, for a theme without the icon: on
// a 16-unit square, the shapes of the classic navigator (bars and triangles, plus, minus, a
// pencil, a check mark, a cross and a round arrow).
QIcon DrawnIcon(TNavigateBtn button, const QColor& colour, int size) {
    QIcon icon;
    // A 1x and a 2x pixmap, so the drawn icon stays sharp on high-density screens.
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Maps the 16-unit square onto the pixmap: size 24 at scale 2 is 48 pixels, a factor of 3.
        painter.scale(size * scale / 16.0, size * scale / 16.0);
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        auto triangle = [&painter](QPointF a, QPointF b, QPointF c) {
            const QPointF points[] = {a, b, c};
            painter.drawPolygon(points, 3);
        };
        QPen line(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        switch (button) {
            case TNavigateBtn::nbFirst:
                painter.drawRect(QRectF(3, 3, 2, 10));
                triangle({13, 3}, {13, 13}, {6, 8});
                break;
            case TNavigateBtn::nbPrior:
                triangle({11, 3}, {11, 13}, {4.5, 8});
                break;
            case TNavigateBtn::nbNext:
                triangle({5, 3}, {5, 13}, {11.5, 8});
                break;
            case TNavigateBtn::nbLast:
                triangle({3, 3}, {3, 13}, {10, 8});
                painter.drawRect(QRectF(11, 3, 2, 10));
                break;
            case TNavigateBtn::nbInsert:
                painter.drawRect(QRectF(7, 3, 2, 10));
                painter.drawRect(QRectF(3, 7, 10, 2));
                break;
            case TNavigateBtn::nbDelete:
                painter.drawRect(QRectF(3, 7, 10, 2));
                break;
            case TNavigateBtn::nbEdit: {
                const QPointF pencil[] = {{2.5, 13.5}, {3.5, 10}, {10.5, 3}, {13, 5.5}, {6, 12.5}};
                painter.drawPolygon(pencil, 5);
                break;
            }
            case TNavigateBtn::nbPost: {
                painter.setPen(line);
                painter.setBrush(Qt::NoBrush);
                const QPointF check[] = {{3, 8.5}, {6.5, 12}, {13, 4}};
                painter.drawPolyline(check, 3);
                break;
            }
            case TNavigateBtn::nbCancel:
                painter.setPen(line);
                painter.drawLine(QPointF(4, 4), QPointF(12, 12));
                painter.drawLine(QPointF(12, 4), QPointF(4, 12));
                break;
            case TNavigateBtn::nbRefresh:
                painter.setPen(line);
                painter.setBrush(Qt::NoBrush);
                // The arc's angles are in sixteenths of a degree: it starts at the top and runs
                // 270 degrees counter-clockwise, leaving the upper right open for the arrowhead.
                painter.drawArc(QRectF(3, 3, 10, 10), 90 * 16, 270 * 16);
                painter.setPen(Qt::NoPen);
                painter.setBrush(colour);
                triangle({8, 0.5}, {8, 5.5}, {11.5, 3});
                break;
        }
        painter.end();
        // Marks the pixmap's scale, so the 2x pixmap is drawn at the same logical size as the 1x
        // one.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < kNavigateButtonCount; ++i) {
        auto* button = new QToolButton(this);
        const QString hint = QString::fromUtf8(kNavigatorLooks[static_cast<std::size_t>(i)].Hint);
        button->setText(hint);  // the name a screen reader says; the button shows its icon
        button->setToolTip(hint);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setAutoRaise(true);
        // Clicking a button does not take the focus from the control that holds it.
        button->setFocusPolicy(Qt::NoFocus);
        const auto which = static_cast<TNavigateBtn>(i);
        // An exception from an action is reported here and does not escape into Qt.
        connect(button, &QToolButton::clicked, this, [this, which] {
            try {
                BtnClick(which);
            } catch (...) {
                platform::HandleCurrentException();
            }
        });
        layout->addWidget(button);
        buttons_[static_cast<std::size_t>(i)] = button;
    }
    layout->addStretch(1);  // the buttons stand together at the left
    UpdateIcons();
    link_.OnActiveChanged = [this](auto&) { UpdateButtons(); };
    link_.OnDataSetChanged = [this](auto&) { UpdateButtons(); };
    link_.OnDataSetScrolled = [this](auto&, int) { UpdateButtons(); };
    link_.OnEditingChanged = [this](auto&) { UpdateButtons(); };
    UpdateButtons();
}

void TDBNavigator::UpdateIcons() {
    // The icon size comes from the style's tool-bar icon metric.
    const int size = style()->pixelMetric(QStyle::PM_ToolBarIconSize, nullptr, this);
    for (int i = 0; i < kNavigateButtonCount; ++i) {
        QToolButton* button = buttons_[static_cast<std::size_t>(i)];
        QIcon icon = ThemeIcon(kNavigatorLooks[static_cast<std::size_t>(i)].IconNames, size);
        if (icon.isNull())
            icon = DrawnIcon(static_cast<TNavigateBtn>(i),
                             button->palette().color(QPalette::Active, QPalette::ButtonText), size);
        button->setIconSize(QSize(size, size));
        button->setIcon(icon);
    }
}

TDBNavigator::~TDBNavigator() {
    link_.OnActiveChanged = nullptr;
    link_.OnDataSetChanged = nullptr;
    link_.OnDataSetScrolled = nullptr;
    link_.OnEditingChanged = nullptr;
    link_.SetDataSource(nullptr);
}

void TDBNavigator::SetDataSource(TDataSource* source) {
    link_.SetDataSource(source);
    UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(const std::vector<TNavigateBtn>& buttons) {
    // Every button is hidden first, so only the listed ones show.
    for (QToolButton* button : buttons_) button->setVisible(false);
    for (TNavigateBtn which : buttons) Button(which)->setVisible(true);
}

void TDBNavigator::SetHints(const std::vector<std::string>& hints) {
    // Hints go to buttons in order; extra hints are ignored, and buttons past the list keep
    // theirs.
    for (std::size_t i = 0; i < hints.size() && i < buttons_.size(); ++i) {
        buttons_[i]->setText(Q(hints[i]));
        buttons_[i]->setToolTip(Q(hints[i]));
    }
}

QToolButton* TDBNavigator::Button(TNavigateBtn button) const {
    return buttons_[static_cast<std::size_t>(button)];
}

void TDBNavigator::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) UpdateButtons();
    // Drawn icons take the palette's colour, so a new style or palette redraws them.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        UpdateIcons();
}

// Example: an active, modifiable dataset with no rows is at both Bof and Eof, so the moving
// buttons and Delete are disabled while Insert and Refresh are enabled.
void TDBNavigator::UpdateButtons() {
    platform::data::TDataSet* dataSet = link_.DataSet();
    const bool active = link_.Active() && dataSet != nullptr;
    const bool canModify = active && dataSet->CanModify() && !link_.ReadOnly();
    const bool up = active && !link_.Bof();
    const bool down = active && !link_.Eof();
    const bool editing = active && link_.Editing();
    auto set = [this](TNavigateBtn which, bool enabled) { Button(which)->setEnabled(enabled); };
    set(TNavigateBtn::nbFirst, up);
    set(TNavigateBtn::nbPrior, up);
    set(TNavigateBtn::nbNext, down);
    set(TNavigateBtn::nbLast, down);
    set(TNavigateBtn::nbInsert, canModify);
    set(TNavigateBtn::nbDelete, canModify && !(link_.Bof() && link_.Eof()));
    set(TNavigateBtn::nbEdit, canModify && !editing);
    set(TNavigateBtn::nbPost, canModify && editing);
    set(TNavigateBtn::nbCancel, canModify && editing);
    set(TNavigateBtn::nbRefresh, active);
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
    platform::data::TDataSet* dataSet = link_.DataSet();
    if (dataSet == nullptr || !link_.Active()) return;
    // BeforeAction runs first and OnClick last, for every button whose action ran or was refused.
    if (BeforeAction) BeforeAction(button);
    switch (button) {
        case TNavigateBtn::nbFirst:
            dataSet->First();
            break;
        case TNavigateBtn::nbPrior:
            dataSet->Prior();
            break;
        case TNavigateBtn::nbNext:
            dataSet->Next();
            break;
        case TNavigateBtn::nbLast:
            dataSet->Last();
            break;
        case TNavigateBtn::nbInsert:
            dataSet->Insert();
            break;
        case TNavigateBtn::nbDelete: {
            if (confirmDelete_) {
                MessageRequest request;
                request.Text = kDeleteRecordQuestion;
                request.Icon = MsgIcon::Question;
                request.Buttons = {{MsgButton::Ok, {}}, {MsgButton::Cancel, {}}};
                request.Escape = MsgButton::Cancel;
                // Any answer other than Ok skips the delete; the break still leads on to OnClick.
                if (Dialogs().Message(request) != MsgButton::Ok) break;
            }
            dataSet->Delete();
            break;
        }
        case TNavigateBtn::nbEdit:
            dataSet->Edit();
            break;
        case TNavigateBtn::nbPost:
            dataSet->Post();
            break;
        case TNavigateBtn::nbCancel:
            dataSet->Cancel();
            break;
        case TNavigateBtn::nbRefresh:
            dataSet->Refresh();
            break;
    }
    if (OnClick) OnClick(button);
}

}  // namespace platform::ui
