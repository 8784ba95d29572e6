// The dialog service: display texts, filters, shell-open rules and the scripted stand-in.
#include <gtest/gtest.h>

#include "platform/ui/Dialogs.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/QtTestSupport.h"

using namespace platform::ui;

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

    TScriptedDialogsScope dialogs;
    EXPECT_TRUE(ShellOpen("https://premio.example/"));
    EXPECT_FALSE(ShellOpen("ftp://premio.example/"));
    EXPECT_EQ(dialogs->Log(), std::vector<std::string>{"url|https://premio.example/"});
}

TEST(Dialogs, ScriptedServiceRecordsInOrderAndAnswers) {
    TScriptedDialogsScope dialogs;
    MessageRequest yesNo{"Confirmação",     "Apaga?",
                         MsgIcon::Question, {{MsgButton::Yes, {}}, {MsgButton::No, {}}},
                         MsgButton::Yes,    MsgButton::No};
    EXPECT_EQ(Dialogs().Message(yesNo), MsgButton::No) << "unscripted: the Escape button";
    dialogs->MessageAnswers.push_back(MsgButton::Yes);
    EXPECT_EQ(Dialogs().Message(yesNo), MsgButton::Yes);
    MessageRequest plain{"T", "x", MsgIcon::None, {}, MsgButton::None, MsgButton::None};
    EXPECT_EQ(Dialogs().Message(plain), MsgButton::Ok);
    Dialogs().PlaySound(Sound::Error);
    Dialogs().Beep(600, 200);
    EXPECT_EQ(Dialogs().InputBox("Cap", "Prompt", "v"), std::nullopt);
    dialogs->TextAnswers.push_back("/pasta");
    EXPECT_EQ(Dialogs().BrowseFolder("Escolha", "/"), std::optional<std::string>("/pasta"));
    Dialogs().PlaySound(Sound::Exclamation);
    EXPECT_EQ(dialogs->Log(), (std::vector<std::string>{
                                  "message|Confirmação|Apaga?", "message|Confirmação|Apaga?",
                                  "message|T|x", "sound|error", "beep|600|200", "input|Cap|Prompt",
                                  "folder|Escolha", "sound|exclamation"}));
}

TEST(Dialogs, ShowMessageUsesTheApplicationTitle) {
    testsupport::EnsureApplication();
    SetApplicationTitle("Velantrisk 2022");
    TScriptedDialogsScope dialogs;
    ShowMessage("Olá\rmundo");
    ASSERT_EQ(dialogs->Events.size(), 1u);
    EXPECT_EQ(dialogs->Events[0].Caption, "Velantrisk 2022");
    EXPECT_EQ(dialogs->Events[0].Text, "Olá\rmundo") << "the text keeps its \\r";
}
