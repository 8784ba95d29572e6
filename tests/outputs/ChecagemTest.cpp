// The entry check: the problem lines of a company with every kind of problem, the rules of the
// award areas, the outcome in the settings file, a check that fails half-way, the problem window
// (double click, clipboard, close, inside the main window's child area) and the printed list
// read back from its PDF.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "desk/CategoryRules.h"
#include "desk/Utilities.h"
#include "outputs/ChecagemDasInscricoes.h"
#include "outputs/FormNaoEncontradas.h"
#include "outputs/RelNaoEncontradas.h"
#include "tests/outputs/ChecagemFixture.h"
#include "tests/outputs/RelatorioEmPdf.h"

namespace {

using namespace outputs;
using desk::TMidia;

// Adds to the check fixture the helpers the tests share: reading the outcome setting, planting a
// value to see whether the check overwrites it, and finding the single problem window.
class Checagem : public testsupport::ChecagemFixture {
  protected:
    // The check writes "S" when it finds problems and "N" when it finds none; "antes" means it
    // never wrote.
    static std::string FaltamDados() { return desk::LeIni(desk::kSecaoIni, kChaveFaltamDados); }
    // A value the check replaces when it writes the setting.
    static void GravaIniAntes() { desk::GravaIni(desk::kSecaoIni, kChaveFaltamDados, "antes"); }
    // The one problem window on the screen.
    TFormNaoEncontradas* Janela() {
        // Records a failure when there is not exactly one window, but returns the first anyway so
        // a test can continue; with none it returns nullptr, which callers stop on with ASSERT_NE.
        const std::vector<TFormNaoEncontradas*> janelas = Janelas();
        EXPECT_EQ(janelas.size(), 1u);
        return janelas.empty() ? nullptr : janelas.front();
    }
    // The window of the fixture company's lines, without running the check.
    TFormNaoEncontradas* JanelaComLinhas(const std::vector<std::string>& linhas) {
        // Shows the window straight from the given lines, so the window's behaviour is tested
        // apart from how the check builds its lines.
        MostraNaoEncontradas(Banco, linhas);
        return Janela();
    }
};

TEST_F(Checagem, ProblemLinesOfACompanyInTheirOrder) {
    EmpresaComProblemas();
    GravaIniAntes();
    // False means problems were found and the window was opened.
    EXPECT_FALSE(ChecaInscricoes(Banco));
    TFormNaoEncontradas* janela = Janela();
    ASSERT_NE(janela, nullptr);
    const std::vector<std::string> esperadas = LinhasDaEmpresaComProblemas();
    const std::vector<std::string> linhas = janela->Linhas();
    EXPECT_EQ(linhas.size(), esperadas.size());
    // Runs to the longer of the two lists and uses an empty string for a missing side, so a line
    // that is missing or extra is reported with its index instead of stopping at the shorter list.
    for (size_t i = 0; i < std::max(linhas.size(), esperadas.size()); ++i)
        EXPECT_EQ(i < linhas.size() ? linhas[i] : "", i < esperadas.size() ? esperadas[i] : "")
            << "line " << i;
    EXPECT_EQ(FaltamDados(), "S");
    EXPECT_TRUE(desk::AppState().GradeDeFichasAberta);
    // Opening the window only hides the panel tile; menus are refreshed only when the window
    // closes (see CopyToTheClipboardAndClose).
    EXPECT_EQ(Ligacoes, std::vector<std::string>{"PanelTile oculto"});
    // A failed check plays the error sound and shows no message box.
    EXPECT_EQ(Dialogos->Log(), std::vector<std::string>{"sound|error"});
    EXPECT_EQ(janela->windowTitle().toStdString(), kTituloNaoEncontradas);
    EXPECT_TRUE(janela->isMaximized());
    // The pieces of every company were read, the entries of the active company only.
    const std::vector<std::string> comandos = {
        "SELECT * FROM Materiais\nWHERE CodFormato = 'FIL'",
        "SELECT * FROM Materiais\nWHERE CodFormato = 'RAD'",
        "SELECT * FROM Materiais\nWHERE CodFormato = 'JOR'",
        "SELECT * FROM Materiais\nWHERE CodFormato = 'REV'",
        "SELECT * FROM Materiais\nWHERE CodFormato = 'EXT'",
        "SELECT * FROM Materiais\nWHERE CodFormato = 'PRM'",
        "SELECT * FROM Materiais\nWHERE CodFormato = 'DES'",
        "SELECT * FROM Trabalhos\nWHERE CodEmpresa = 7\nORDER BY Cinsc"};
    // The seven piece queries filter on format only, so pieces of company 8 are read too; that is
    // how entries 90 and 12345 get their lines. Only the entry query is limited to the active
    // company, and it is ordered by entry number, which gives the line order.
    EXPECT_EQ(Banco.Comandos, comandos);
}

TEST_F(Checagem, NoProblemOpensNothing) {
    Ativa(7, "Alfa Propaganda", "SP");
    Foto("impressas/ALFA-sol(jor)-1.jpg", 16, 8);
    Peca(1, 1, "JOR", "ALFA-sol(jor)-1.jpg");
    Peca(2, 1, "FIL", "https://youtu.be/aBcDeFgHiJk");
    Ficha(1, "IMP101", "Sol", {{"QtJornal", "1"}});
    Ficha(2, "FIL101", "Filme", {{"QtFilme", "1"}});
    GravaIniAntes();
    // With every counted piece present and readable, the check returns true, writes "N" and
    // touches neither the links nor the sheet grid flag.
    EXPECT_TRUE(ChecaInscricoes(Banco));
    EXPECT_TRUE(Janelas().empty());
    EXPECT_EQ(FaltamDados(), "N");
    EXPECT_TRUE(Dialogos->Log().empty()) << "no sound";
    EXPECT_TRUE(Ligacoes.empty());
    EXPECT_FALSE(desk::AppState().GradeDeFichasAberta);
}

// A picture cut short in the piece folder (the decoder only warns of the missing data) is
// reported as unreadable, like any damaged picture.
TEST_F(Checagem, APictureCutShortIsReportedAsUnreadable) {
    Ativa(7, "Alfa Propaganda", "SP");
    const std::string nome = "ALFA-sol(jor)-1.jpg";
    // The cut copy gets the piece's name under the newspaper folder so that the piece row points
    // at it.
    testsupport::CutJpegs(Dados + "inteira.jpg", {{Dados + "impressas/" + nome, 0.13}});
    Peca(1, 1, "JOR", nome);
    Ficha(1, "IMP101", "Sol", {{"QtJornal", "1"}});
    EXPECT_FALSE(ChecaInscricoes(Banco));
    TFormNaoEncontradas* janela = Janela();
    ASSERT_NE(janela, nullptr);
    // Exactly one line, built with the same helper and text the check uses for any unreadable
    // picture.
    EXPECT_EQ(janela->Linhas(), (std::vector<std::string>{
                                    desk::LinhaDeProblema("1", nome, desk::kProblemaLeitura)}));
}

// Table-driven: each case gives a category, the media counted once each, and the line
// FaltaDaInscricao must return, with an empty string for none.
TEST_F(Checagem, AreaRules) {
    struct Caso {
        const char* categoria;
        std::vector<TMidia> pecas;  // counts of 1; every other count is 0
        const char* mensagem;       // empty: no line
    };
    // Kept as a std::string declared before the array, because a case stores only its c_str()
    // pointer and the string must outlive the loop.
    const std::string nenhumaGrafica = " não tem nenhuma peça gráfica apresentada.";
    // The lower-case code "ino101" is expected to get the presentation-or-videocase line.
    const Caso casos[] = {
        {"INT101", {}, " não tem nem apresentação nem videocase."},
        {"INT101", {TMidia::Videocase}, ""},
        {"ino101", {}, " não tem nem apresentação nem videocase."},
        {"MID105", {TMidia::Apresentacao}, ""},
        {"BRC101", {}, ""},
        {"RPB101", {}, ""},
        {"DES201", {}, " não tem nenhuma peça de design apresentada."},
        {"DES413", {}, " não tem nenhuma peça de design apresentada."},
        {"DES101", {}, ""},
        {"DES414", {}, ""},
        {"DIG101", {TMidia::Website}, ""},
        {"DIG101", {TMidia::Filme}, " não tem nenhuma URL apresentada."},
        {"FIL102", {}, " não tem nenhum filme apresentado."},
        {"DIR201", {TMidia::Radio}, ""},
        {"DIR201", {TMidia::Promo}, " não tem nenhuma peça eletrônica apresentada."},
        {"DIR202", {TMidia::Promo}, ""},
        {"DIR202", {TMidia::Filme}, nenhumaGrafica.c_str()},
        {"DIR203", {TMidia::Website}, " não tem nenhuma peça digital apresentada."},
        {"DIR204", {}, " não tem nenhuma peça de mkt.direto apresentada."},
        {"DIR205", {TMidia::Promo}, ""},
        {"DIR206", {TMidia::Promo}, ""},
        {"DIR206", {}, " não tem nenhuma peça digital ou de mkt.direto apresentada."},
        {"DIR207", {}, " não tem nenhuma peça de mkt.direto apresentada."},
        {"DIR208", {}, ""},
        {"EXT101",
         {TMidia::Jornal},
         " não tem nenhuma peça de Mídia Exterior em .JPG apresentada."},
        {"IMP103", {TMidia::Revista}, ""},
        {"IMP103", {TMidia::Exterior}, " não tem nenhuma peça em .JPG apresentada."},
        {"PRM403", {}, " não tem nenhuma peça de promo em .JPG apresentada."},
        {"PRM405", {TMidia::Promo}, ""},
        {"PRM404", {TMidia::Promo}, " não tem link apresentado para a peça interativa."},
        {"PRM408", {}, ""},
        {"RAD101", {}, " não tem nenhum fonograma apresentado."},
        {"TEC108", {}, " não tem nenhuma peça no YouTube e/ou Vimeo apresentada."},
        {"TEC109", {}, ""},
        {"TEC204", {TMidia::Filme}, " não tem nenhuma peça de rádio no SoundCloud apresentada."},
        {"TEC205", {TMidia::Radio}, " não tem nenhuma URL de filme ou vídeo apresentada."},
        {"TEC206", {TMidia::Filme}, ""},
        {"TEC206", {}, " não tem nenhuma peça de rádio nem de filme e/ou vídeo apresentada."},
        {"TEC304", {TMidia::Exterior}, ""},
        {"TEC301", {TMidia::Digital}, " não tem nenhuma peça gráfica em .JPG apresentada."},
        {"TEC207", {}, ""},
        {"XYZ101", {}, ""},
    };
    for (const Caso& caso : casos) {
        desk::TContagens contagens;
        // Only the listed media go into the map; each medium left out is read as a count of 0.
        for (TMidia midia : caso.pecas) contagens[midia] = 1;
        EXPECT_EQ(FaltaDaInscricao(caso.categoria, contagens), caso.mensagem)
            << caso.categoria << " with " << caso.pecas.size() << " media";
    }
    // A code whose numeric part is not a number raises a conversion error instead of returning a
    // line.
    EXPECT_THROW(FaltaDaInscricao("DIRx02", {}), platform::EConvertError);
}

// A check that fails half-way shows the lines found so far, leaves the setting as it was and
// passes its error on.
TEST_F(Checagem, ACategoryCodeWithoutANumberStopsTheCheckAtThatEntry) {
    Ativa(7, "Alfa Propaganda", "SP");
    Peca(1, 1, "FIL", "");
    Ficha(1, "FIL101", "Antes");
    // "FILabc" is read after entry 1 and before entry 3, so the check stops between them.
    Ficha(2, "FILabc", "Quebrada");
    Ficha(3, "FIL101", "Depois");
    GravaIniAntes();
    EXPECT_THROW(ChecaInscricoes(Banco), platform::EConvertError);
    TFormNaoEncontradas* janela = Janela();
    ASSERT_NE(janela, nullptr);
    // Both lines of entry 1 are kept: the piece line from the piece pass and the entry line found
    // before the broken code. Entry 3 is never reached.
    EXPECT_EQ(janela->Linhas(),
              (std::vector<std::string>{"Insc.   1: '' ainda não teve sua URL informada!",
                                        "Insc.   1: 'Antes' não tem nenhum filme apresentado."}));
    EXPECT_EQ(FaltamDados(), "antes") << "not written";
}

TEST_F(Checagem, AFailingStatementStopsTheCheck) {
    Ativa(7, "Alfa Propaganda", "SP");
    Peca(1, 1, "FIL", "");
    Ficha(3, "FIL101", "Depois");
    // Makes the statement on Trabalhos fail. The piece queries run first, so their line is already
    // collected when the entry query throws.
    Banco.FalhaEm = "Trabalhos";
    GravaIniAntes();
    EXPECT_THROW(ChecaInscricoes(Banco), platform::EDatabaseError);
    TFormNaoEncontradas* janela = Janela();
    ASSERT_NE(janela, nullptr);
    EXPECT_EQ(janela->Linhas(),
              std::vector<std::string>{"Insc.   1: '' ainda não teve sua URL informada!"});
    // A check that throws never writes the setting, so the planted value is still there.
    EXPECT_EQ(FaltamDados(), "antes") << "not written";
}

// NumeroDaInscricao takes the digits between "Insc." and the first colon, with leading blanks
// allowed. In "a:b.jpg" the later colon is ignored. Blank, non-digit, missing-colon, non-entry and
// empty lines give no number.
TEST_F(Checagem, EntryNumberOfALine) {
    const struct {
        const char* linha;
        std::optional<int32_t> numero;
    } casos[] = {
        {"Insc.   3: 'a.jpg' não está na pasta Impressas!", 3},
        {"Insc.9999: 'x' não tem nenhum filme apresentado.", 9999},
        {"Insc.10000: 'Anúncio Grande' não tem nenhuma peça em .JPG apresentada.", 10000},
        {"Insc.123456: 'a:b.jpg' não está na pasta Design!", 123456},
        {"Insc.    : 'x'", std::nullopt},
        {"Insc.  1a: 'x'", std::nullopt},
        {"Insc.   1 'x' sem dois pontos", std::nullopt},
        {"Peças Não Encontradas", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& caso : casos)
        EXPECT_EQ(NumeroDaInscricao(caso.linha), caso.numero) << caso.linha;
}

TEST_F(Checagem, ADoubleClickOpensTheEntryOfTheLine) {
    EmpresaComProblemas();
    ASSERT_FALSE(ChecaInscricoes(Banco));
    TFormNaoEncontradas* janela = Janela();
    ASSERT_NE(janela, nullptr);
    QListWidget* lista = janela->ListBox1;
    // A starts-with match on the item text; an unknown prefix records a failure and falls back to
    // row 0.
    auto linhaDe = [&](const std::string& inicio) {
        for (int i = 0; i < lista->count(); ++i)
            if (lista->item(i)->text().toStdString().rfind(inicio, 0) == 0) return i;
        ADD_FAILURE() << inicio;
        return 0;
    };
    // Selects the row, clicks, sends a synthesized double-click event at the same point and
    // releases, following the press order the list gets from a real double click.
    auto duploClique = [&](int linha) {
        lista->setCurrentRow(linha);
        // The second press of a double click arrives as the double-click event.
        const QPoint ponto = lista->visualItemRect(lista->item(linha)).center();
        QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, ponto);
        QMouseEvent duplo(QEvent::MouseButtonDblClick, ponto, lista->viewport()->mapToGlobal(ponto),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(lista->viewport(), &duplo);
        QTest::mouseRelease(lista->viewport(), Qt::LeftButton, {}, ponto);
    };
    Ligacoes.clear();
    Dialogos->Events.clear();
    // Set beforehand so the test can see that opening a sheet clears it.
    desk::AppState().InserindoFicha = true;

    duploClique(linhaDe("Insc.   5:"));
    // The panel tile is hidden again, then the sheet of entry 5 is opened through the desk link.
    EXPECT_EQ(Ligacoes, (std::vector<std::string>{"PanelTile oculto", "ficha 5"}));
    EXPECT_FALSE(desk::AppState().InserindoFicha);

    // Five digits are read whole; Enter opens the selected line as a double click does.
    Ligacoes.clear();
    lista->setCurrentRow(linhaDe("Insc.10000:"));
    // Entry 10000 checks that a five-digit number is read in full, and that Enter takes the same
    // path as a double click.
    QTest::keyClick(lista, Qt::Key_Return);
    EXPECT_EQ(Ligacoes, (std::vector<std::string>{"PanelTile oculto", "ficha 10000"}));

    // A piece of another company: a message, and no sheet opens.
    Ligacoes.clear();
    duploClique(linhaDe("Insc.12345:"));
    duploClique(linhaDe("Insc.  90:"));
    // Entries 12345 and 90 belong to company 8, so no sheet opens for either.
    EXPECT_TRUE(Ligacoes.empty());
    EXPECT_EQ(Dialogos->Log(),
              (std::vector<std::string>{
                  "sound|exclamation", "message|Alerta|" + MensagemInscricaoDeOutraEmpresa(12345),
                  "sound|exclamation", "message|Alerta|" + MensagemInscricaoDeOutraEmpresa(90)}));
    // Whether an entry belongs to the active company is decided by this query on entry number and
    // company code.
    EXPECT_EQ(Banco.Comandos.back(),
              "SELECT Cinsc FROM Trabalhos\nWHERE Cinsc = 90\n  AND CodEmpresa = 7");

    // Without a selected line nothing happens; the window stays open behind every sheet.
    lista->clearSelection();
    // Called directly with nothing selected: no link is called and no exception reaches the hook.
    janela->ListBox1DblClick();
    EXPECT_TRUE(Ligacoes.empty());
    EXPECT_TRUE(Erros.empty());
    // Opening sheets leaves the problem window visible.
    EXPECT_TRUE(janela->isVisible());
}

TEST_F(Checagem, ALineWithoutANumberOpensNothing) {
    // "x" cannot be read as a number, so Enter sends a conversion error to the
    // application-exception hook instead of opening anything.
    TFormNaoEncontradas* janela = JanelaComLinhas({"Insc.  x: 'a' não está na pasta Design!"});
    ASSERT_NE(janela, nullptr);
    janela->ListBox1->setCurrentRow(0);
    QTest::keyClick(janela->ListBox1, Qt::Key_Return);
    ASSERT_EQ(Erros.size(), 1u);
    EXPECT_NE(Erros[0].find("não é um valor inteiro válido"), std::string::npos) << Erros[0];
    EXPECT_TRUE(Ligacoes.empty());
}

TEST_F(Checagem, CopyToTheClipboardAndClose) {
    TFormNaoEncontradas* janela = JanelaComLinhas(
        {"Insc.   1: '' ainda não teve sua URL informada!", "Insc.  11: 'Mala' não tem nada."});
    ASSERT_NE(janela, nullptr);
    QGuiApplication::clipboard()->setText("antes");
    QTest::mouseClick(janela->BtnEnviarParaClipboard, Qt::LeftButton);
    // The clipboard text is the title, a blank line, then the lines joined by newlines with no
    // trailing newline; it replaces the planted text.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "Peças Não Encontradas ou Mal Dimensionadas\n\n"
              "Insc.   1: '' ainda não teve sua URL informada!\n"
              "Insc.  11: 'Mala' não tem nada.");
    // The hidden memo used to build the text is left empty and stays hidden.
    EXPECT_TRUE(janela->MemoTemp->toPlainText().isEmpty());
    EXPECT_FALSE(janela->MemoTemp->isVisible());

    // Set so the test can see that closing the window clears it.
    desk::AppState().GradeDeFichasAberta = true;
    // QPointer becomes null once the window is deleted, and the deferred-delete flush makes that
    // deletion happen inside the test.
    QPointer<TFormNaoEncontradas> guardada(janela);
    QTest::mouseClick(janela->BtnRetornar, Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guardada.isNull()) << "the window frees itself";
    EXPECT_FALSE(desk::AppState().GradeDeFichasAberta);
    // Closing shows the panel tile again, then refreshes the menus, in that order.
    EXPECT_EQ(Ligacoes, (std::vector<std::string>{"PanelTile visível", "AtualizaMenus"}));
}

TEST_F(Checagem, WindowLooksAndOpensInsideTheMainWindow) {
    EmpresaComProblemas();
    QWidget principal;
    principal.resize(1000, 600);
    auto* area = new QMdiArea(&principal);
    area->resize(principal.size());
    principal.show();
    // With a child area supplied, the window opens as a maximised sub-window of that area instead
    // of a top-level window.
    LigacoesDaChecagem().AreaDasFilhas = [area] { return area; };
    ASSERT_FALSE(ChecaInscricoes(Banco));
    ASSERT_EQ(area->subWindowList().size(), 1);
    QMdiSubWindow* frame = area->subWindowList().front();
    EXPECT_TRUE(frame->isMaximized());
    auto* janela = qobject_cast<TFormNaoEncontradas*>(frame->widget());
    ASSERT_NE(janela, nullptr);

    // Every control has its label or caption with an accelerator, and the tab order runs from
    // the list through the buttons.
    EXPECT_EQ(janela->BtnImprimir->text().toStdString(), "&Imprimir a lista");
    EXPECT_EQ(janela->BtnEnviarParaClipboard->text().toStdString(),
              "Enviar a lista para &Clipboard");
    EXPECT_EQ(janela->BtnRetornar->text().toStdString(), "&Retornar");
    std::vector<QWidget*> ordem;
    // Walks the focus chain from the list and keeps visible tab-focus widgets. It stops after
    // three, or when the chain wraps back to the list.
    for (QWidget* w = janela->ListBox1->nextInFocusChain();
         ordem.size() < 3 && w != janela->ListBox1; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible()) ordem.push_back(w);
    EXPECT_EQ(ordem, (std::vector<QWidget*>{janela->BtnImprimir, janela->BtnEnviarParaClipboard,
                                            janela->BtnRetornar}));
    EXPECT_EQ(janela->Label1->text().toStdString(),
              "Foram encontrados erros nas inscrições abaixo.\nDê um clique-duplo sobre a linha "
              "desejada para abrir a inscrição e fazer a correção indicada.");

    const QImage foto = testsupport::GuardaFoto(&principal, "O3-FormNaoEncontradas");
    std::set<QRgb> cores;
    // Samples every third pixel in each direction; more than ten distinct colours shows that the
    // window was actually painted.
    for (int y = 0; y < foto.height(); y += 3)
        for (int x = 0; x < foto.width(); x += 3) cores.insert(foto.pixel(x, y));
    EXPECT_GT(cores.size(), 10u) << "a painted window";
    // The whole list fits the maximised window's width: the longest line is not cut.
    const QRect ultima = janela->ListBox1->visualItemRect(janela->ListBox1->item(8));
    EXPECT_LE(ultima.right(), janela->ListBox1->viewport()->width());

    janela->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing the window also removes its sub-window frame from the area.
    EXPECT_TRUE(area->subWindowList().empty()) << "the frame goes with the window";
}

// --- The printed list -------------------------------------------------------------------------

class ListaImpressa : public Checagem {
  protected:
    // Declared before Visualizacao, which is built from Pdf; members are initialised in
    // declaration order, so the path is set first.
    std::string Pdf = Pasta.File("lista.pdf");
    testsupport::PreviewEmPdf Visualizacao{Pdf};

    void SetUp() override {
        Checagem::SetUp();
        // The base setup runs first, so its teardown still has a set-up fixture when the test is
        // skipped.
        if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    }
    std::string Texto() const { return testsupport::TextoDoPdf(Pdf); }
    std::string Info(const std::string& campo) const { return testsupport::InfoDoPdf(Pdf, campo); }
};

TEST_F(ListaImpressa, TheWindowPrintsItsLines) {
    EmpresaComProblemas();
    // A logo the report can load from the program folder.
    testsupport::MakeJpeg(Programa + desk::kLogoDosRelatorios, JCS_RGB, 3, false, 120, 120);
    ASSERT_FALSE(ChecaInscricoes(Banco));
    TFormNaoEncontradas* janela = Janela();
    ASSERT_NE(janela, nullptr);
    QTest::mouseClick(janela->BtnImprimir, Qt::LeftButton);
    // The streamed message is evaluated only when the expectation fails, so front() is called only
    // when Erros is not empty.
    EXPECT_TRUE(Erros.empty()) << Erros.front();
    ASSERT_EQ(Visualizacao.Vezes, 1);
    // Twenty lines fit on one A4 page.
    ASSERT_EQ(Visualizacao.Paginas, 1);
    testsupport::GuardaArquivo(Pdf, "O3-RelNaoEncontradas.pdf");
    EXPECT_EQ(Info("Title"), kTituloRelNaoEncontradas);
    EXPECT_EQ(Info("Page size"), "595 x 842 pts (A4)");
    const std::string texto = Texto();
    for (const std::string& parte :
         {std::string("Prêmio Marvolento São Paulo 2022"),
          std::string("ARQUIVOS NÃO ENCONTRADOS NAS PASTAS OU COM DIMENSÕES ACIMA DOS LIMITES."),
          std::string("Foram encontrados erros nos arquivos referentes às inscrições abaixo."),
          std::string("Empresa: Alfa Propaganda")})
        EXPECT_NE(texto.find(parte), std::string::npos) << parte << "\n" << texto;
    // Every line in its order (pdftotext may wrap a long line; its start is enough here).
    size_t depois = 0;
    // Each expected line goes through UmBranco and is cut to its first 36 characters. The search
    // starts from the previous match, so the lines must appear in order. A miss leaves the start
    // where it was, so the remaining lines are still checked.
    for (const std::string& linha : LinhasDaEmpresaComProblemas()) {
        const std::string inicio = testsupport::UmBranco(linha).substr(0, 36);
        const size_t onde = texto.find(inicio, depois);
        EXPECT_NE(onde, std::string::npos) << inicio << "\n" << texto;
        if (onde != std::string::npos) depois = onde;
    }
    // The company name on the report is read last, from the active company's row.
    EXPECT_EQ(Banco.Comandos.back(), "SELECT Empresa\nFROM Empresas\nWHERE CodEmpresa = 7");
}

TEST_F(ListaImpressa, ALongListRunsOnOverThePages) {
    Ativa(7, "Alfa Propaganda", "SP");
    std::vector<std::string> linhas;
    // 150 lines, more than one page holds, to make the report continue onto further pages.
    for (int i = 1; i <= 150; ++i)
        linhas.push_back(desk::LinhaDeProblema(std::to_string(i),
                                               "peca-" + std::to_string(i) + ".jpg",
                                               " não está na pasta Impressas!"));
    ImprimeListaDeProblemas(Banco, linhas);
    ASSERT_GT(Visualizacao.Paginas, 1);
    const std::string texto = Texto();
    // The first line, the 75th line and the last line are spot-checked, so lines from more than
    // one page are covered.
    for (const std::string& linha : {linhas.front(), linhas[74], linhas.back()})
        EXPECT_NE(texto.find(testsupport::UmBranco(linha)), std::string::npos) << linha;
    // The page count the preview reports matches the page count of the PDF file.
    EXPECT_EQ(Info("Pages"), std::to_string(Visualizacao.Paginas));
}

TEST_F(ListaImpressa, NothingPrintsWithoutTheCompany) {
    Ativa(7, "Alfa Propaganda", "SP");
    // No row for company 99 exists, so the preview runs once but gets no pages.
    desk::AppState().CodEmpresaAtiva = 99;
    ImprimeListaDeProblemas(Banco, {"Insc.   1: 'x' não está na pasta Design!"});
    EXPECT_EQ(Visualizacao.Vezes, 1);
    EXPECT_EQ(Visualizacao.Paginas, 0);
}

}  // namespace
