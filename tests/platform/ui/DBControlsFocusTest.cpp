// Entering and leaving the data-aware controls as a person does: a click into the control, its own
// list or calendar opened with the mouse and closed with Escape, a real message box answered by a
// key, a switch to another window and back, then Tab or a click elsewhere. OnEnter and OnExit run
// once per real visit for every kind of control; an exit handler that shows a message box and puts
// the focus back (as the desk's leave rules do) shows it once per leave.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <string>

#include "platform/ui/DBControls.h"
#include "tests/platform/ui/DataFormFixture.h"

using namespace platform::ui;
using testsupport::DataForm;

namespace {

void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The window is the active one again, as after a click on its title bar.
void Activate(QWidget& window) {
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window);
    Settle();
}

// A real message box, answered with Enter once it is up; the number shown so far goes up.
int gBoxesShown = 0;
void ShowMessageBox(QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, "Velantrisk 2022", "Aviso", QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    QPointer<QMessageBox> guard(&box);
    ++gBoxesShown;
    QTimer::singleShot(0, [guard] {
        if (!guard) return;
        (void)QTest::qWaitForWindowActive(guard.data());
        if (guard) QTest::keyClick(guard.data(), Qt::Key_Return);
    });
    box.exec();
}

// Closes the open pop-up with Escape, as a person would (or by hand if it ignored the key).
void EscapePopup() {
    QWidget* popup = QApplication::activePopupWidget();
    if (popup == nullptr) return;
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : popup;
    QTest::keyClick(target, Qt::Key_Escape);
    Settle();
    if (QWidget* still = QApplication::activePopupWidget()) still->close();
    Settle();
}

struct FocusCase {
    const char* name;
    std::function<QWidget*(DataForm&)> make;
    // Opens the control's own pop-up with the mouse; null when it has none.
    std::function<void(QWidget*)> openPopup;
};

QWidget* Bind(DataForm& form, QWidget* control, TFieldBinding* binding, const char* field) {
    binding->SetDataSource(&form.source);
    binding->SetDataField(field);
    return form.Add(control);
}

const FocusCase kCases[] = {
    {"edit", [](DataForm& f) { auto* c = new TDBEdit; return Bind(f, c, c, "Nome"); }, nullptr},
    {"date box with its calendar",
     [](DataForm& f) { auto* c = new TDBDateEdit; return Bind(f, c, c, "Data"); },
     [](QWidget* w) {
         QToolButton* button = static_cast<TDBDateEdit*>(w)->CalendarButton();
         QTest::mouseClick(button, Qt::LeftButton);
     }},
    {"memo", [](DataForm& f) { auto* c = new TDBMemo; return Bind(f, c, c, "Resumo"); }, nullptr},
    {"combo box with typing and a list",
     [](DataForm& f) {
         auto* c = new TDBComboBox;
         c->SetItems({"RJ", "SP"});
         return Bind(f, c, c, "Estado");
     },
     [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() - 5, 5)); }},
    {"combo box list only",
     [](DataForm& f) {
         auto* c = new TDBComboBox(nullptr, TComboStyle::csDropDownList);
         c->SetItems({"RJ", "SP"});
         return Bind(f, c, c, "Estado");
     },
     [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }},
    {"look-up box",
     [](DataForm& f) {
         auto* c = new TDBLookupComboBox;
         c->SetListSource(&f.areaSource);
         c->SetKeyField("Codarea");
         c->SetListField("Extenso");
         return Bind(f, c, c, "CodArea");
     },
     [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }},
    {"check box", [](DataForm& f) { auto* c = new TDBCheckBox; return Bind(f, c, c, "Ativo"); },
     nullptr},
};

TEST(DataControlFocus, ExitRunsOncePerRealLeaveNotForPopupsMessageBoxesOrWindowSwitches) {
    for (const FocusCase& c : kCases) {
        SCOPED_TRACE(c.name);
        DataForm form;
        QWidget* control = c.make(form);
        auto* binding = dynamic_cast<TFieldBinding*>(control);
        ASSERT_NE(binding, nullptr);
        int enters = 0;
        int exits = 0;
        binding->OnEnter = [&] { ++enters; };
        binding->OnExit = [&] { ++exits; };
        Activate(form.window);
        form.other->setFocus(Qt::OtherFocusReason);
        Settle();

        // A click into the control enters it; its own pop-up opened with the mouse and closed
        // with Escape neither leaves nor enters it again.
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(5, 5));
        Settle();
        EscapePopup();  // a click into a list box opens its list
        if (c.openPopup) {
            c.openPopup(control);
            Settle();
            EXPECT_NE(QApplication::activePopupWidget(), nullptr) << "the pop-up opened";
            EscapePopup();
        }
        EXPECT_TRUE(control->hasFocus() || control->isAncestorOf(QApplication::focusWidget()));
        EXPECT_EQ(enters, 1);
        EXPECT_EQ(exits, 0) << "not left for its own pop-up";

        // A message box takes the focus and gives it back; another window comes and goes.
        ShowMessageBox(&form.window);
        Activate(form.window);
        QWidget another;
        another.resize(100, 60);
        another.show();
        Activate(another);
        another.hide();
        Activate(form.window);
        EXPECT_EQ(enters, 1) << "the focus coming back does not enter again";
        EXPECT_EQ(exits, 0) << "not left for a message box or a window switch";

        // Tab leaves it once (the memo takes Tab as a focus move too).
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, Qt::Key_Tab);
        Settle();
        EXPECT_EQ(exits, 1) << "left by Tab";

        // A second visit, left with a click on the other box.
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(5, 5));
        Settle();
        EscapePopup();
        EXPECT_EQ(enters, 2);
        QTest::mouseClick(form.other, Qt::LeftButton);
        Settle();
        EXPECT_EQ(exits, 2) << "left by a click elsewhere";
        form.data->Cancel();
    }
}

// An exit handler that warns in a message box and puts the focus back into the control, as the
// desk's leave rules do: one box per leave, never a box that repeats by itself.
TEST(DataControlFocus, ExitHandlerWithAMessageBoxShowsItOncePerLeave) {
    for (const FocusCase& c : kCases) {
        SCOPED_TRACE(c.name);
        DataForm form;
        QWidget* control = c.make(form);
        auto* binding = dynamic_cast<TFieldBinding*>(control);
        ASSERT_NE(binding, nullptr);
        int exits = 0;
        binding->OnExit = [&] {
            ++exits;
            ShowMessageBox(&form.window);
            control->setFocus();
        };
        Activate(form.window);
        gBoxesShown = 0;
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(5, 5));
        Settle();
        EscapePopup();
        if (c.openPopup) {
            c.openPopup(control);
            Settle();
            EscapePopup();
        }
        EXPECT_EQ(gBoxesShown, 0) << "no box for the control's own pop-up";
        form.Leave();
        Activate(form.window);
        Settle();
        EXPECT_EQ(exits, 1);
        EXPECT_EQ(gBoxesShown, 1) << "one box for one leave";
        EXPECT_TRUE(control->hasFocus() || control->isAncestorOf(QApplication::focusWidget()))
            << "the handler put the focus back";
        // Leaving again gives one box more, not two.
        form.Leave();
        Activate(form.window);
        Settle();
        EXPECT_EQ(exits, 2);
        EXPECT_EQ(gBoxesShown, 2);
        binding->OnExit = nullptr;
        form.data->Cancel();
    }
}

// Each child window of a main window's work area is a form of its own: moving to another child
// window does not leave the control; moving within its own child window does, once.
TEST(DataControlFocus, AnotherChildWindowIsAnotherForm) {
    DataForm form;  // the data and the application
    QMainWindow main;
    auto* area = new QMdiArea(&main);
    main.setCentralWidget(area);
    auto* editor = new QWidget;
    auto* layout = new QVBoxLayout(editor);
    auto* nome = new TDBEdit;
    nome->SetDataSource(&form.source);
    nome->SetDataField("Nome");
    auto* vizinho = new QLineEdit;
    layout->addWidget(nome);
    layout->addWidget(vizinho);
    auto* grade = new QLineEdit;
    area->addSubWindow(editor)->show();
    area->addSubWindow(grade)->show();
    main.show();
    Activate(main);
    int exits = 0;
    nome->OnExit = [&] { ++exits; };
    QTest::mouseClick(nome, Qt::LeftButton, {}, QPoint(5, 5));
    Settle();
    ASSERT_TRUE(nome->hasFocus());
    QTest::mouseClick(grade, Qt::LeftButton, {}, QPoint(5, 5));
    Settle();
    EXPECT_EQ(exits, 0) << "another child window is another form";
    QTest::mouseClick(vizinho, Qt::LeftButton, {}, QPoint(5, 5));
    Settle();
    EXPECT_EQ(exits, 1) << "a control of its own form entered: the box is left";
    nome->OnExit = nullptr;
    form.data->Cancel();
}

// The rule for plain controls (the desk's own leave rules on Qt boxes use it too).
TEST(DataControlFocus, RealLeaveIsAMoveToAnotherControlOfTheSameWindow) {
    DataForm form;
    auto* edit = new QLineEdit;
    form.Add(edit);
    int leaves = 0;
    int focusOuts = 0;
    struct Filter : QObject {
        int* leaves;
        int* focusOuts;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::FocusOut) {
                ++*focusOuts;
                if (IsRealLeave(*static_cast<QWidget*>(o), *static_cast<QFocusEvent*>(e)))
                    ++*leaves;
            }
            return false;
        }
    } filter;
    filter.leaves = &leaves;
    filter.focusOuts = &focusOuts;
    edit->installEventFilter(&filter);
    Activate(form.window);
    DataForm::Enter(edit);
    ShowMessageBox(&form.window);
    Activate(form.window);
    EXPECT_GE(focusOuts, 1) << "the message box took the focus";
    EXPECT_EQ(leaves, 0);
    form.Leave();
    EXPECT_EQ(leaves, 1);
}

}  // namespace
