// Messages, sounds, shell and string routines of the desk, through the scripted dialog service.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "desk/AppState.h"
#include "desk/Utilities.h"
#include "platform/ui/Printer.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/QtTestSupport.h"

using namespace desk;
using platform::ui::MsgButton;
using platform::ui::MsgIcon;
using platform::ui::TScriptedDialogsScope;

// Confirma itself logs no sound; only SomDeAviso and SomDeErro do. Its answers come from
// MessageAnswers front first, and with the list used up the box counts as closed, which returns
// false.
TEST(Messages, BoxesAndSoundsInOrderWithTheirTexts) {
    testsupport::EnsureApplication();
    platform::ui::SetApplicationTitle("Velantrisk 2022");
    TScriptedDialogsScope dialogs;
    SomDeAviso();
    Alerta("Cuidado\rlinha 2");
    SomDeErro();
    dialogs->MessageAnswers = {MsgButton::No, MsgButton::Yes};
    EXPECT_FALSE(Confirma("Apaga?"));
    EXPECT_TRUE(Confirma("Apaga mesmo?"));
    EXPECT_FALSE(Confirma("Sem resposta")) << "closing the box answers No";
    EXPECT_EQ(dialogs->Log(),
              (std::vector<std::string>{"sound|exclamation", "message|Alerta|Cuidado\rlinha 2",
                                        "sound|error", "message|Confirmação|Apaga?",
                                        "message|Confirmação|Apaga mesmo?",
                                        "message|Confirmação|Sem resposta"}));
    // Event 1 is Alerta's box and event 3 the first confirmation, whose buttons are listed Yes
    // then No.
    EXPECT_EQ(dialogs->Events[1].Icon, MsgIcon::Warning);
    EXPECT_EQ(dialogs->Events[3].Icon, MsgIcon::Question);
    ASSERT_EQ(dialogs->Events[3].Buttons.size(), 2u);
    EXPECT_EQ(dialogs->Events[3].Buttons[0].Button, MsgButton::Yes);
    EXPECT_EQ(dialogs->Events[3].Buttons[1].Button, MsgButton::No);
}

TEST(Messages, FileSavedNoticeBeepsAndOffersToShowTheFile) {
    testsupport::EnsureApplication();
    platform::ui::SetApplicationTitle("Velantrisk 2022");
    TScriptedDialogsScope dialogs;
    // Only one answer is queued: the first call takes Ok (shown as "Exibir") and returns true. The
    // second gets no answer, so the Escape button Cancel ("Retornar") applies and it returns
    // false.
    dialogs->MessageAnswers = {MsgButton::Ok};
    EXPECT_TRUE(AvisaArquivoSalvo("/home/u/pagina.html"));
    EXPECT_FALSE(AvisaArquivoSalvo("/home/u/pagina.html")) << "Escape means Retornar";
    EXPECT_EQ(dialogs->Log(),
              (std::vector<std::string>{
                  "beep|600|200",
                  "message|Velantrisk 2022|Arquivo salvo com o nome de\r/home/u/pagina.html",
                  "beep|600|200",
                  "message|Velantrisk 2022|Arquivo salvo com o nome de\r/home/u/pagina.html"}));
    const auto& box = dialogs->Events[1];
    EXPECT_EQ(box.Icon, MsgIcon::Information);
    ASSERT_EQ(box.Buttons.size(), 2u);
    EXPECT_EQ(box.Buttons[0].Caption, "Exibir");
    EXPECT_EQ(box.Buttons[1].Caption, "Retornar");
    EXPECT_EQ(box.Default, MsgButton::Ok);
    EXPECT_EQ(box.Escape, MsgButton::Cancel);
}

// With no text answer queued the browser is cancelled and the folder is left as it was. An
// accepted path loses its trailing slash, except the root "/".
TEST(Shell, FolderBrowserDocumentsAndMailLink) {
    testsupport::EnsureApplication();
    TScriptedDialogsScope dialogs;
    std::string folder = "/dados/antiga";
    EXPECT_FALSE(EscolhePasta(nullptr, "Escolha a pasta", folder));
    EXPECT_EQ(folder, "/dados/antiga") << "cancelled: unchanged";
    dialogs->TextAnswers = {std::string("/dados/nova/"), std::string("/")};
    EXPECT_TRUE(EscolhePasta(nullptr, "Escolha a pasta", folder));
    EXPECT_EQ(folder, "/dados/nova");
    EXPECT_TRUE(EscolhePasta(nullptr, "Escolha a pasta", folder));
    EXPECT_EQ(folder, "/") << "the root keeps its slash";
    ASSERT_EQ(dialogs->Events.size(), 3u);
    EXPECT_EQ(dialogs->Events[0].Text, "/dados/antiga") << "the browser opens on the folder";

    dialogs->Events.clear();
    // Only the https link and the mailto link produce "url" entries; the "javascript:" link
    // records nothing. The mailto subject is percent-encoded and uses AppState().Ano.
    AbreDocumento("https://premio.example/regulamento");
    AbreDocumento("javascript:alert(1)");
    AppState().Ano = "2022";
    AbreDocumento(LinkDeMensagemAoAutor());
    EXPECT_EQ(
        dialogs->Log(),
        (std::vector<std::string>{
            "url|https://premio.example/regulamento",
            "url|mailto:suporte@velantrisk.example?subject=Mensagem%20pelo%20Velantrisk%202022"}));
}

namespace {

// A child window that may refuse to close.
class StubbornChild : public QWidget {
  public:
    // When true, closeEvent ignores the close, so the window stays open.
    bool Refuse = false;

  protected:
    void closeEvent(QCloseEvent* event) override {
        if (Refuse)
            event->ignore();
        else
            event->accept();
    }
};

}  // namespace

// FormAberto finds an open child by object name. After FechaFilhasMDI a child that was deleted and
// one that was only hidden both count as closed, and only the refusing child remains. An empty
// name never matches.
TEST(Windows, ClosedChildWindowsAreNoLongerOpen) {
    testsupport::EnsureApplication();
    QMainWindow main;
    auto* area = new QMdiArea(&main);
    main.setCentralWidget(area);
    platform::ui::SetMainForm(&main);
    main.show();
    struct Child {
        const char* name;
        bool refuse;
        bool deleteOnClose;
    };
    const Child children[] = {
        {"FormEmpresas", false, true},
        {"FormFicha", false, false},  // a child that only hides itself when closed
        {"FormGrade", true, true},    // refuses to close
    };
    for (const Child& c : children) {
        auto* child = new StubbornChild;
        child->setObjectName(c.name);
        child->Refuse = c.refuse;
        // addSubWindow wraps each child in a QMdiSubWindow. WA_DeleteOnClose on that wrapper
        // decides whether closing destroys the child or only hides it.
        QMdiSubWindow* sub = area->addSubWindow(child);
        sub->setAttribute(Qt::WA_DeleteOnClose, c.deleteOnClose);
        sub->show();
    }
    for (const Child& c : children) EXPECT_TRUE(FormAberto(c.name)) << c.name;
    FechaFilhasMDI();
    for (const Child& c : children) EXPECT_EQ(FormAberto(c.name), c.refuse) << c.name;
    EXPECT_FALSE(FormAberto(""));
    // main lives on the stack and is destroyed when the test ends, so the registered main form is
    // cleared before that.
    platform::ui::SetMainForm(nullptr);
}

// The repair's first step: the children of the main window, then every other open window (the
// last opened first), the main window staying.
TEST(Windows, EveryOpenFormClosesButTheMainWindow) {
    testsupport::EnsureApplication();
    QMainWindow main;
    main.setObjectName("FormPrincipal");
    auto* area = new QMdiArea(&main);
    main.setCentralWidget(area);
    platform::ui::SetMainForm(&main);
    main.show();
    auto* child = new StubbornChild;
    child->setObjectName("FormGridFichas");
    QMdiSubWindow* sub = area->addSubWindow(child);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->show();
    std::vector<std::string> closed;
    // Records its name when closed, so the order in which windows close can be checked.
    struct Recorded : QWidget {
        std::vector<std::string>* log = nullptr;
        void closeEvent(QCloseEvent* event) override {
            log->push_back(objectName().toStdString());
            event->accept();
        }
    };
    Recorded first;
    first.setObjectName("FormNaoEncontradas");
    first.log = &closed;
    first.show();
    Recorded second;
    second.setObjectName("FormPreview");
    second.log = &closed;
    second.show();
    // The MDI child closes first, then the top-level windows in reverse order of opening, and the
    // main form is skipped.
    FechaFormulariosAbertos();
    EXPECT_FALSE(FormAberto("FormGridFichas"));
    EXPECT_FALSE(first.isVisible());
    EXPECT_FALSE(second.isVisible());
    EXPECT_EQ(closed, (std::vector<std::string>{"FormPreview", "FormNaoEncontradas"}));
    EXPECT_TRUE(main.isVisible()) << "the main window stays";
    platform::ui::SetMainForm(nullptr);
}

TEST(Printer, A4PortraitOnlyWhenThePrinterHasSettings) {
    auto& printer = platform::ui::CurrentPrinter();
    // The starting mode has only DM_ORIENTATION set. The expected mask after ImpressoraA4 shows
    // DM_PAPERSIZE added to it rather than replacing it.
    printer.DeviceMode = platform::ui::TDeviceMode{5, 2, platform::ui::DM_ORIENTATION};
    ImpressoraA4();
    EXPECT_EQ(printer.DeviceMode->PaperSize, platform::ui::DMPAPER_A4);
    EXPECT_EQ(printer.DeviceMode->Orientation, platform::ui::DMORIENT_PORTRAIT);
    EXPECT_EQ(printer.DeviceMode->Fields,
              platform::ui::DM_ORIENTATION | platform::ui::DM_PAPERSIZE);
    printer.DeviceMode.reset();
    // With no DeviceMode, ImpressoraA4 creates none.
    ImpressoraA4();
    EXPECT_FALSE(printer.DeviceMode.has_value());
    // CurrentPrinter() is shared, so a default mode is put back for later tests.
    printer.DeviceMode = platform::ui::TDeviceMode{};
}

TEST(Strings, RoutinesOverTheirCases) {
    // Direita counts characters. A count above the length returns the whole string; zero or a
    // negative count returns empty.
    EXPECT_EQ(Direita("Velantrisk", 4), "risk");
    EXPECT_EQ(Direita("abc", 10), "abc");
    EXPECT_EQ(Direita("abc", 0), "");
    EXPECT_EQ(Direita("abc", -2), "");
    EXPECT_EQ(Direita("São João", 4), "João") << "characters, not bytes";
    EXPECT_EQ(TiraBrancosDireita("a b  "), "a b");
    EXPECT_EQ(TiraBrancosDireita("a\t"), "a\t") << "only blanks";
    // CopiaAteFim takes a one-based start, and a count of -1 copies to the end. A start past the
    // end gives empty, and "ação" shows that counting is by characters.
    EXPECT_EQ(CopiaAteFim("abcdef", 3, -1), "cdef");
    EXPECT_EQ(CopiaAteFim("abcdef", 2, 3), "bcd");
    EXPECT_EQ(CopiaAteFim("abcdef", 9, 3), "");
    EXPECT_EQ(CopiaAteFim("ação", 2, 2), "çã");
    // Scanning resumes after each inserted replacement, so "aaa" becomes six letters and not an
    // endless expansion.
    EXPECT_EQ(TrocaTodos("aaa", "a", "aa"), "aaaaaa") << "replacements are not rescanned";
    EXPECT_EQ(TrocaTodos("a--b--c", "--", "-"), "a-b-c");
    // EhPreposicao ignores case and accepts only these connectors; "para" is rejected here even
    // though CapitalizaNome lowers it.
    for (const char* word : {"e", "DE", "Da", "do", "DOS", "das"})
        EXPECT_TRUE(EhPreposicao(word)) << word;
    for (const char* word : {"DAS2", "", "D", "para"}) EXPECT_FALSE(EhPreposicao(word)) << word;

    // NomeProprio trims, collapses blank runs to one, and recases a single word ("MARIA" becomes
    // "Maria"), unlike CapitalizaNome.
    struct Case {
        const char* in;
        const char* out;
    } names[] = {
        {"JOSÉ   DA SILVA  ÁVILA", "José da Silva Ávila"},
        {"MARIA", "Maria"},
        {"", ""},
        {"   ", ""},
        {"ana DOS santos e SOUZA", "Ana dos Santos e Souza"},
        {"ÉDSON", "Édson"},
    };
    for (const Case& c : names) EXPECT_EQ(NomeProprio(c.in), c.out) << c.in;
}
