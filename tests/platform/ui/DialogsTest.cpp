// The dialog service: display texts, filters, shell-open rules and the scripted stand-in; and
// the Qt service's own boxes as a person meets them: Portuguese buttons and labels, Enter on the
// default button, Esc on the escape button, each file type shown once.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <algorithm>
#include <memory>

#include "platform/ui/Dialogs.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/QtTestSupport.h"

using namespace platform::ui;

// Each of \r, \r\n, \n\r and \n counts as one line end and becomes one \n. A pair of two different
// characters is a single end, so "a\n\rb" gives one break. Two alike in a row are two ends, so
// "a\r\rb" gives two breaks. A lone \r at the very end still becomes \n.
TEST(Dialogs, DisplayTextTurnsEveryLineEndIntoABreak) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\rb", "a\nb"},
        {"a\r\nb", "a\nb"},
        {"a\n\rb", "a\nb"},
        {"a\nb", "a\nb"},
        {"a\r\rb", "a\n\nb"},
        {"a\r\n\r\nb", "a\n\nb"},
        {"sem quebra", "sem quebra"},
        {"fim\r", "fim\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToDisplayText(c.in), c.out) << c.in;
}

// The filter is a run of description|patterns pairs. Patterns split on ';' go inside parentheses
// joined by a space, and pairs are joined by ";;": "Imagens JPG|*.jpg;*.jpeg" becomes "Imagens JPG
// (*.jpg *.jpeg)". An empty filter stays empty.
TEST(Dialogs, FilterBecomesQtFilter) {
    EXPECT_EQ(ToQtFilter("Imagens JPG|*.jpg;*.jpeg|Todos|*.*"),
              "Imagens JPG (*.jpg *.jpeg);;Todos (*.*)");
    EXPECT_EQ(ToQtFilter(""), "");
    EXPECT_EQ(ToQtFilter("Zip|*.zip"), "Zip (*.zip)");
}

TEST(Dialogs, ShellOpenAcceptsOnlyWebMailAndExistingPaths) {
    testsupport::EnsureApplication();
    testsupport::TempFolder temp;
    testsupport::WriteFile(temp.File("doc.html"), "<html></html>");
    struct Case {
        std::string target;
        std::optional<std::string> url;
    } cases[] = {
        {"http://www.premio.example/inscricoes", "http://www.premio.example/inscricoes"},
        {"HTTPS://premio.example/a?b=1", "https://premio.example/a?b=1"},
        {"  https://premio.example/  ", "https://premio.example/"},
        {"http://", std::nullopt},
        {"ftp://premio.example/x", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"smb://servidor/pasta", std::nullopt},
        {"mailto:alguem@premio.example?subject=Oi", "mailto:alguem@premio.example?subject=Oi"},
        {temp.File("doc.html"), "file://" + temp.File("doc.html")},
        {temp.Dir(), "file://" + temp.Dir()},
        {temp.File("nao-existe.html"), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ShellOpenUrl(c.target), c.url) << c.target;

    // Under the scripted scope an accepted target is logged as "url|<url>" and returns true. The
    // refused ftp target returns false and adds nothing, so the log holds a single entry.
    TScriptedDialogsScope dialogs;
    EXPECT_TRUE(ShellOpen("https://premio.example/"));
    EXPECT_FALSE(ShellOpen("ftp://premio.example/"));
    EXPECT_EQ(dialogs->Log(), std::vector<std::string>{"url|https://premio.example/"});
}

// The scripted service answers from its queues in order and falls back when a queue is empty.
// Every call, answered or not, appends "kind|caption|text" to the log.
TEST(Dialogs, ScriptedServiceRecordsInOrderAndAnswers) {
    TScriptedDialogsScope dialogs;
    MessageRequest yesNo{"Confirmação",     "Apaga?",
                         MsgIcon::Question, {{MsgButton::Yes, {}}, {MsgButton::No, {}}},
                         MsgButton::Yes,    MsgButton::No};
    // With MessageAnswers empty, the request's Escape button (No here) is the answer, not its
    // Default (Yes).
    EXPECT_EQ(Dialogs().Message(yesNo), MsgButton::No) << "unscripted: the Escape button";
    dialogs->MessageAnswers.push_back(MsgButton::Yes);
    EXPECT_EQ(Dialogs().Message(yesNo), MsgButton::Yes);
    MessageRequest plain{"T", "x", MsgIcon::None, {}, MsgButton::None, MsgButton::None};
    // A request with no buttons and no Escape is answered Ok.
    EXPECT_EQ(Dialogs().Message(plain), MsgButton::Ok);
    Dialogs().PlaySound(Sound::Error);
    Dialogs().Beep(600, 200);
    // Unscripted input is a cancel. The log records caption and prompt only, not the initial value
    // "v".
    EXPECT_EQ(Dialogs().InputBox("Cap", "Prompt", "v"), std::nullopt);
    dialogs->TextAnswers.push_back("/pasta");
    // TextAnswers feeds BrowseFolder too; its log entry keeps only the caption, not the start
    // folder.
    EXPECT_EQ(Dialogs().BrowseFolder("Escolha", "/"), std::optional<std::string>("/pasta"));
    Dialogs().PlaySound(Sound::Exclamation);
    EXPECT_EQ(dialogs->Log(), (std::vector<std::string>{
                                  "message|Confirmação|Apaga?", "message|Confirmação|Apaga?",
                                  "message|T|x", "sound|error", "beep|600|200", "input|Cap|Prompt",
                                  "folder|Escolha", "sound|exclamation"}));
}

// ShowMessage takes its caption from SetApplicationTitle and passes the text through unconverted;
// line ends are turned into breaks only where it is displayed.
TEST(Dialogs, ShowMessageUsesTheApplicationTitle) {
    testsupport::EnsureApplication();
    SetApplicationTitle("Velantrisk 2022");
    TScriptedDialogsScope dialogs;
    ShowMessage("Olá\rmundo");
    ASSERT_EQ(dialogs->Events.size(), 1u);
    EXPECT_EQ(dialogs->Events[0].Caption, "Velantrisk 2022");
    EXPECT_EQ(dialogs->Events[0].Text, "Olá\rmundo") << "the text keeps its \\r";
}

namespace {

// Only visible buttons with text are collected, so hidden or icon-only buttons do not count. The
// texts are sorted so the comparison does not depend on layout order. Mnemonic '&' markers stay in
// the texts, hence "&Não".
std::vector<std::string> ButtonTexts(QWidget* box) {
    std::vector<std::string> texts;
    for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
        if (button->isVisible() && !button->text().isEmpty())
            texts.push_back(button->text().toStdString());
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Items are kept in combo order, unsorted, so the order of the filter entries is checked as well.
std::vector<std::string> ComboTexts(const QComboBox* combo) {
    std::vector<std::string> texts;
    for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
    return texts;
}

}  // namespace

// MakeQtDialogService builds real Qt boxes. AnswerNextModal answers each box from inside its own
// modal loop, and KeyTarget sends the key to the focused widget as a keyboard would.
TEST(Dialogs, MessageBoxSpeaksPortugueseAndAnswersEnterAndEscape) {
    testsupport::EnsureApplication();
    std::unique_ptr<TDialogService> qt = MakeQtDialogService();
    MessageRequest yesNo{"Confirmação",     "Apaga?",
                         MsgIcon::Question, {{MsgButton::Yes, {}}, {MsgButton::No, {}}},
                         MsgButton::Yes,    MsgButton::No};
    struct Case {
        const char* name;
        MsgButton def;
        Qt::Key key;
        MsgButton expected;
    } cases[] = {
        {"Enter presses the default", MsgButton::Yes, Qt::Key_Return, MsgButton::Yes},
        {"keypad Enter too", MsgButton::Yes, Qt::Key_Enter, MsgButton::Yes},
        {"another default", MsgButton::No, Qt::Key_Return, MsgButton::No},
        {"Esc answers the escape button", MsgButton::Yes, Qt::Key_Escape, MsgButton::No},
    };
    for (const Case& c : cases) {
        // The same request is reused across cases; only Default changes, while Escape stays No.
        yesNo.Default = c.def;
        std::vector<std::string> shown;
        // A fresh answerer per iteration handles exactly one box; it is destroyed at the end of
        // the iteration, before the next Message call.
        testsupport::AnswerNextModal answer([&](QWidget* box) {
            shown = ButtonTexts(box);
            QTest::keyClick(testsupport::KeyTarget(box), c.key);
        });
        // For the Esc case the result is No even though Yes is the default, because Esc follows
        // the Escape field.
        EXPECT_EQ(qt->Message(yesNo), c.expected) << c.name;
        EXPECT_EQ(shown, (std::vector<std::string>{"&Não", "&Sim"})) << c.name;
    }

    // The focused button is the one Enter presses, also when it is not the default.
    testsupport::AnswerNextModal tabThenEnter([](QWidget* box) {
        // Focus moves to No while Yes is the default; Return on the focused button must give No.
        auto* no = qobject_cast<QMessageBox*>(box)->button(QMessageBox::No);
        no->setFocus();
        QTest::keyClick(no, Qt::Key_Return);
    });
    yesNo.Default = MsgButton::Yes;
    EXPECT_EQ(qt->Message(yesNo), MsgButton::No);

    // A plain message: one OK button, which Esc answers too.
    MessageRequest plain{"T", "x", MsgIcon::None, {}, MsgButton::None, MsgButton::Ok};
    // With Escape set to Ok on a message without buttons, the single OK button is also what Esc
    // answers. Its text has no mnemonic marker.
    std::vector<std::string> shown;
    testsupport::AnswerNextModal escape([&](QWidget* box) {
        shown = ButtonTexts(box);
        QTest::keyClick(testsupport::KeyTarget(box), Qt::Key_Escape);
    });
    EXPECT_EQ(qt->Message(plain), MsgButton::Ok);
    EXPECT_EQ(shown, std::vector<std::string>{"OK"});
}

// The lookups by object name (fileTypeCombo, lookInLabel, fileNameEdit) are those of Qt's
// widget-based file dialog. They require the service to show that dialog rather than a platform
// one.
TEST(Dialogs, FileDialogsShowEachTypeOnceSpeakPortugueseAndAnswerEnterAndEscape) {
    testsupport::EnsureApplication();
    testsupport::TempFolder temp;
    // The upper-case extension matches the first filter's *.JPG pattern, so the file is listed
    // under it.
    testsupport::WriteFile(temp.File("peca.JPG"), "jpg");
    std::unique_ptr<TDialogService> qt = MakeQtDialogService();
    FileDialogRequest open{"Abrir peça", temp.Dir(), "", "Arquivos JPG (*.JPG)|*.JPG|Todos|*.*",
                           ""};

    // Enter with a name typed opens that file.
    std::vector<std::string> types;
    std::string lookIn;
    testsupport::AnswerNextModal typeAndEnter([&](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr);
        types = ComboTexts(dialog->findChild<QComboBox*>("fileTypeCombo"));
        lookIn = dialog->findChild<QLabel*>("lookInLabel")->text().toStdString();
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->setFocus();
        QTest::keyClicks(name, "peca.JPG");
        QTest::keyClick(name, Qt::Key_Return);
    });
    EXPECT_EQ(qt->OpenFile(open), std::optional<std::string>(temp.File("peca.JPG")));
    EXPECT_EQ(types, (std::vector<std::string>{"Arquivos JPG (*.JPG)", "Todos"}));
    EXPECT_EQ(lookIn, "Procurar em:");

    // Esc cancels.
    testsupport::AnswerNextModal escape([](QWidget* window) {
        QTest::keyClick(testsupport::KeyTarget(window), Qt::Key_Escape);
    });
    // Esc cancels the dialog, and the service returns nullopt rather than an empty path.
    EXPECT_EQ(qt->OpenFile(open), std::nullopt);

    // The save dialog: its description as written, its buttons in Portuguese.
    FileDialogRequest save{"Salvar como PDF", temp.Dir(), "custos.pdf",
                           "Arquivo PDF (*.pdf)|*.pdf", "pdf"};
    std::vector<std::string> buttons;
    testsupport::AnswerNextModal saveAndEnter([&](QWidget* window) {
        types = ComboTexts(window->findChild<QComboBox*>("fileTypeCombo"));
        buttons = ButtonTexts(window);
        // Return in the name field, which is already filled with "custos.pdf", accepts it; the
        // result is that name joined to the initial folder.
        QTest::keyClick(window->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
    });
    EXPECT_EQ(qt->SaveFile(save), std::optional<std::string>(temp.File("custos.pdf")));
    EXPECT_EQ(types, std::vector<std::string>{"Arquivo PDF (*.pdf)"});
    // The save dialog also holds toolbar buttons, so only the presence of the two Portuguese
    // buttons is checked, not the whole list.
    EXPECT_NE(std::find(buttons.begin(), buttons.end(), "&Salvar"), buttons.end())
        << testing::PrintToString(buttons);
    EXPECT_NE(std::find(buttons.begin(), buttons.end(), "Cancelar"), buttons.end())
        << testing::PrintToString(buttons);
}
