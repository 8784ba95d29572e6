// The application object: exceptions escaping event handlers go to the error box and the
// program goes on; the program folder rule; Qt's texts in Portuguese; Enter on a focused button,
// Esc on a Cancel button; windows within the screen's available area; line boxes showing the
// start of their text.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/QtTestSupport.h"

using namespace platform::ui;

namespace {

// Maps four user event types to outcomes: User throws platform::Exception, User+1 throws EAbort,
// User+2 throws std::runtime_error, User+3 is counted and accepted. Every other type goes to
// QObject::event.
class Thrower : public QObject {
  public:
    // Counts only User+3 deliveries, so the test can tell whether the queue kept going after the
    // throwing handlers.
    int handled = 0;
    bool event(QEvent* e) override {
        // This text has no final period, and the box is expected to read "Falha no evento.". The
        // runtime_error text at User+2 already ends in one and is expected unchanged.
        if (e->type() == QEvent::User) throw platform::Exception("Falha no evento");
        if (e->type() == QEvent::User + 1) throw platform::EAbort();
        if (e->type() == QEvent::User + 2) throw std::runtime_error("Termina com ponto.");
        if (e->type() == QEvent::User + 3) {
            ++handled;
            return true;
        }
        return QObject::event(e);
    }
};

}  // namespace

TEST(Application, ExceptionInEventHandlerIsShownAndTheProgramGoesOn) {
    testsupport::EnsureApplication();
    // The caption the error box is expected to carry; the first recorded event checks it below.
    SetApplicationTitle("Velantrisk 2022");
    // The hook is installed before the scripted dialogs scope, and the test reads what boxes were
    // asked for from the scope's Events.
    InstallApplicationExceptionHook();
    TScriptedDialogsScope dialogs;
    Thrower target;
    // All four events are posted before a single processEvents, so they go through one queue pass;
    // handled reaching 1 shows that delivery went on past three throwing handlers.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&target, new QEvent(static_cast<QEvent::Type>(QEvent::User + 1)));
    QCoreApplication::postEvent(&target, new QEvent(static_cast<QEvent::Type>(QEvent::User + 2)));
    QCoreApplication::postEvent(&target, new QEvent(static_cast<QEvent::Type>(QEvent::User + 3)));
    QCoreApplication::processEvents();
    EXPECT_EQ(target.handled, 1) << "events after the failing ones are still delivered";
    // Three throws but only two boxes are expected, because EAbort is expected to report nothing.
    ASSERT_EQ(dialogs->Events.size(), 2u) << "EAbort is silent";
    EXPECT_EQ(dialogs->Events[0].Caption, "Velantrisk 2022");
    EXPECT_EQ(dialogs->Events[0].Icon, MsgIcon::Error);
    EXPECT_EQ(dialogs->Events[0].Text, "Falha no evento.");
    EXPECT_EQ(dialogs->Events[1].Text, "Termina com ponto.");
    // Empties the hook so later tests in the same process run without it.
    platform::SetApplicationExceptionHook({});
}

// Guarded wraps the lambda so that a throw inside is reported and not passed to the caller;
// handler(5) still runs and sets after after handler(-1) failed.
TEST(Application, GuardedHandlerReportsAndSwallows) {
    testsupport::EnsureApplication();
    InstallApplicationExceptionHook();
    TScriptedDialogsScope dialogs;
    int after = 0;
    auto handler = Guarded([&](int value) {
        if (value < 0) throw platform::Exception("negativo");
        after = value;
    });
    handler(-1);
    handler(5);
    EXPECT_EQ(after, 5);
    // Only the throwing call reports, and its text gains a final period.
    EXPECT_EQ(dialogs->Messages(), std::vector<std::string>{"negativo."});
    platform::SetApplicationExceptionHook({});
}

TEST(Application, ProgramFolderIsTheWritableExecutableFolderOrTheOverride) {
    testsupport::EnsureApplication();
    // An empty override is expected to fall back to the executable's folder.
    OverrideProgramFolder("");
    std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    // The folder comes with a trailing slash, so file names can be appended directly; the override
    // "/tmp/x" below comes back as "/tmp/x/".
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder, QCoreApplication::applicationDirPath().toStdString() + "/")
        << "the test's build folder is writable";
    OverrideProgramFolder("/tmp/x");
    EXPECT_EQ(ProgramFolder(), "/tmp/x/");
    // Clears the override again so later tests see the executable's folder.
    OverrideProgramFolder("");
}

TEST(Application, QtTextsArePortuguese) {
    testsupport::EnsureApplication();
    // The first call loads the translations; the second must also report success when they are
    // already installed.
    EXPECT_TRUE(LoadPortugueseQtTexts()) << "qtbase_pt_BR is installed with the program";
    EXPECT_TRUE(LoadPortugueseQtTexts()) << "a second call finds them in place";
    // Each row gives a translation context, the English source text and the Portuguese text that
    // QCoreApplication::translate must return.
    const struct {
        const char* context;
        const char* source;
        const char* text;
    } cases[] = {
        {"QPlatformTheme", "&Yes", "&Sim"},         {"QPlatformTheme", "&No", "&Não"},
        {"QPlatformTheme", "Cancel", "Cancelar"},   {"QPlatformTheme", "Save", "Salvar"},
        {"QFileDialog", "Look in:", "Procurar em:"}, {"QLineEdit", "&Paste", "C&olar"},
        // Not in Qt's translations: the program's own.
        {"QCalendarWidget", "Previous Month", "Mês anterior"},
        {"QCalendarWidget", "Next Month", "Próximo mês"},
    };
    // The failure message names the context and source, so a failing row can be found.
    for (const auto& c : cases)
        EXPECT_EQ(QCoreApplication::translate(c.context, c.source).toStdString(), c.text)
            << c.context << " " << c.source;
}

TEST(Application, EnterPressesTheFocusedButton) {
    testsupport::EnsureApplication();
    // A dialog whose buttons are no default candidates, as a register's buttons are, and a
    // window that is no dialog.
    QDialog dialog;
    auto* edit = new QLineEdit(&dialog);
    auto* grava = new QPushButton("&Grava", &dialog);
    auto* desfaz = new QPushButton("&Desfaz", &dialog);
    auto* tool = new QToolButton(&dialog);
    // StrongFocus lets the tool button take the focus that is set on it below.
    tool->setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QHBoxLayout(&dialog);
    for (QWidget* w : std::initializer_list<QWidget*>{edit, grava, desfaz, tool})
        layout->addWidget(w);
    // With autoDefault off there is no default button, so a press can only come from the focused
    // button handling Enter itself.
    for (QPushButton* b : {grava, desfaz}) b->setAutoDefault(false);
    // A plain top-level widget with no QDialog handling, used to check Enter outside a dialog.
    QWidget window;
    auto* janelaBotao = new QPushButton("&Retorna", &window);
    int gravou = 0, desfez = 0, ferramenta = 0, retornou = 0;
    QObject::connect(grava, &QPushButton::clicked, [&] { ++gravou; });
    QObject::connect(desfaz, &QPushButton::clicked, [&] { ++desfez; });
    QObject::connect(tool, &QToolButton::clicked, [&] { ++ferramenta; });
    QObject::connect(janelaBotao, &QPushButton::clicked, [&] { ++retornou; });
    dialog.show();
    dialog.activateWindow();
    // Key clicks reach the focus widget only once the window is active; the assert ends the test
    // if it never becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, testsupport::kEventWaitMs));

    grava->setFocus();
    QTest::keyClick(grava, Qt::Key_Return);
    EXPECT_EQ(gravou, 1);
    desfaz->setFocus();
    // The keypad Enter key, Key_Enter with KeypadModifier, must press the button just as Return
    // does.
    QTest::keyClick(desfaz, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(desfez, 1);
    tool->setFocus();
    QTest::keyClick(tool, Qt::Key_Return);
    EXPECT_EQ(ferramenta, 1);
    // Enter in a text box with no default button presses nothing; a disabled button nothing.
    edit->setFocus();
    // The dialog has no default button, so Return in the line edit must press nothing.
    QTest::keyClick(edit, Qt::Key_Return);
    grava->setFocus();
    grava->setEnabled(false);
    QTest::keyClick(grava, Qt::Key_Return);
    // The total is still 3: neither the edit's Return nor the disabled button's Return added a
    // press.
    EXPECT_EQ(gravou + desfez + ferramenta, 3);
    // The dialog must still be open, so the edit's Return did not accept it either.
    EXPECT_TRUE(dialog.isVisible());
    // Esc cancels a dialog.
    desfaz->setFocus();
    // Esc with the focus on a button that is not the cancel button still rejects and hides the
    // dialog.
    QTest::keyClick(desfaz, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, testsupport::kEventWaitMs));
    janelaBotao->setFocus();
    // Return must press the focused button in a window that is not a dialog.
    QTest::keyClick(janelaBotao, Qt::Key_Return);
    EXPECT_EQ(retornou, 1);
}

TEST(Application, EscPressesTheCancelButtonOfItsPanel) {
    testsupport::EnsureApplication();
    QWidget window;
    auto* panel = new QWidget(&window);
    auto* folder = new QLineEdit(panel);
    auto* cancel = new QPushButton("&Cancelar", panel);
    auto* outside = new QLineEdit(&window);
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(panel);
    layout->addWidget(outside);
    auto* inner = new QHBoxLayout(panel);
    inner->addWidget(folder);
    inner->addWidget(cancel);
    // Registers cancel as the Esc target for panel; the checks below expect it to apply only while
    // the focus is inside that panel and the button is enabled.
    SetCancelButton(panel, cancel);
    int cancelled = 0;
    QObject::connect(cancel, &QPushButton::clicked, [&] { ++cancelled; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, testsupport::kEventWaitMs));

    folder->setFocus();
    QTest::keyClick(folder, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1) << "Esc in the panel's box";
    outside->setFocus();
    QTest::keyClick(outside, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1) << "Esc outside the panel";
    cancel->setEnabled(false);
    folder->setFocus();
    QTest::keyClick(folder, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1) << "a disabled button is not pressed";
}

TEST(Application, TopLevelWindowsFitTheAvailableAreaWithTheirFrame) {
    testsupport::EnsureApplication();
    // One decorated window first, so the others can borrow its frame before they have their own.
    QWidget main;
    main.resize(300, 200);
    main.show();
    // The window must be exposed before its frame is known, which the later windows rely on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, testsupport::kEventWaitMs));
    // Every case is measured against the available area of the screen that main appeared on.
    const QRect area = main.screen()->availableGeometry();
    // One row per window kind: a name for the failure message and a factory that makes the window
    // without showing it.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
    } cases[] = {
        {"a window larger than the screen",
         [&] {
             auto w = std::make_unique<QWidget>();
             // On a 1920x1040 available area this asks for 2220x1240, which can only fit if the
             // window is shrunk.
             w->resize(area.width() + 300, area.height() + 200);
             return w;
         }},
        {"a window as large as the screen's inside",
         [&] {
             auto w = std::make_unique<QWidget>();
             w->move(area.topLeft());
             // Only the client area matches the available area; with the frame added it is larger,
             // so it too must be shrunk or moved.
             w->resize(area.size());
             return w;
         }},
        {"a dialog reaching beyond the right and bottom edges",
         [&] {
             auto w = std::make_unique<QDialog>();
             w->resize(area.width() / 2, area.height() / 2);
             // The window is half the area's size but starts 100 px left of the right edge and 50
             // px above the bottom, so most of it lies outside.
             w->move(area.right() - 100, area.bottom() - 50);
             return w;
         }},
        {"a window above and left of the area",
         [&] {
             auto w = std::make_unique<QWidget>();
             w->resize(200, 100);
             // Starts 150 px left of and 80 px above the area's corner, so it must be moved in.
             w->move(area.left() - 150, area.top() - 80);
             return w;
         }},
    };
    for (const Case& c : cases) {
        // Each window is owned by w and destroyed at the end of its iteration, so no case's window
        // is still on screen during the next.
        std::unique_ptr<QWidget> w = c.make();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), testsupport::kEventWaitMs)) << c.name;
        // frameGeometry includes the window decoration, so the fit is judged on the outer
        // rectangle.
        EXPECT_TRUE(area.contains(w->frameGeometry()))
            << c.name << ": frame " << w->frameGeometry().x() << "," << w->frameGeometry().y()
            << " " << w->frameGeometry().width() << "x" << w->frameGeometry().height()
            << " in " << area.width() << "x" << area.height();
    }
    // A window that fits stays where it was put.
    QWidget small;
    small.resize(100, 80);
    small.move(area.left() + 40, area.top() + 30);
    small.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&small, testsupport::kEventWaitMs));
    // A window that already fits must keep both the position and the size it was given.
    EXPECT_EQ(small.pos(), QPoint(area.left() + 40, area.top() + 30));
    EXPECT_EQ(small.size(), QSize(100, 80));
}

TEST(Application, LineBoxesShowTheStartOfTheirText) {
    testsupport::EnsureApplication();
    // The text is far wider than the box's fixed 80 px, so the start is hidden whenever the box
    // scrolls to its end.
    const QString longo = QString::fromUtf8(
        "Avenida Brigadeiro Faria Lima, 1234, conjunto 56, Jardim Paulistano, São Paulo");
    QWidget window;
    auto* box = new QLineEdit(longo, &window);
    auto* other = new QLineEdit(&window);
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(box);
    layout->addWidget(other);
    box->setFixedWidth(80);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, testsupport::kEventWaitMs));
    // Cursor position 0 means the box shows the start of the text.
    EXPECT_EQ(box->cursorPosition(), 0) << "text given before the box was shown";
    other->setFocus();
    box->setText(longo + " - SP");
    // setText on a box without the focus must also leave the cursor at the start.
    EXPECT_EQ(box->cursorPosition(), 0) << "text put in while the user is elsewhere";
    // Typing keeps the cursor where the person types, also in a box without the focus.
    box->setFocus();
    // end(false) moves the cursor to the end without selecting, so the typed "!" is appended.
    box->end(false);
    QTest::keyClicks(box, "!");
    EXPECT_EQ(box->cursorPosition(), box->text().size());
    other->setFocus();
    // The keys go straight to box although other holds the focus; the cursor must still follow the
    // typing.
    QTest::keyClicks(box, "?");
    EXPECT_EQ(box->cursorPosition(), box->text().size());
    EXPECT_TRUE(box->text().endsWith("!?"));
    box->setText("Rua B");
    // After a programmatic setText the cursor goes back to the start.
    EXPECT_EQ(box->cursorPosition(), 0);
}
