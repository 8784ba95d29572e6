// The main window's print menu reaches the reports: each item runs the desk's command over the
// reports of this layer, and the preview's pages are read back from their PDF.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <map>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/ComandosDeImpressao.h"
#include "desk/FormPrincipal.h"
#include "desk/Utilities.h"
#include "outputs/FormSelectPrinter.h"
#include "outputs/JanelasDasSaidas.h"
#include "outputs/RelFicha.h"
#include "outputs/RelatoriosDoMenu.h"
#include "platform/report/QRPrinter.h"
#include "platform/ui/Application.h"
#include "tests/desk/FakeDadosDaJanelaPrincipal.h"
#include "tests/outputs/ChecagemFixture.h"
#include "tests/outputs/RelatorioEmPdf.h"

namespace {

using namespace outputs;

// The commands' scratch query: answers by a piece of the statement, records what it ran.
class ConsultaDaImpressaoFalsa : public desk::TConsultaDaImpressao {
  public:
    // Respostas keeps its pairs in order. The first key found anywhere in the joined statement
    // chooses the rows, and a statement that matches no key gets no rows.
    std::vector<std::pair<std::string, std::vector<desk::TLinhaDaConsulta>>> Respostas;
    std::vector<std::string> Chamadas;

    void FechaDataSets() override { Chamadas.push_back("FechaDataSets"); }
    std::vector<desk::TLinhaDaConsulta> Consulta(const std::vector<std::string>& linhas) override {
        std::string texto;
        // The lines are joined with "\n" and no trailing newline, so {"SELECT x", "FROM T"} is
        // recorded as "SELECT x\nFROM T". The expected calls in the tests are built the same way.
        for (const std::string& linha : linhas) texto += (texto.empty() ? "" : "\n") + linha;
        Chamadas.push_back(texto);
        for (const auto& [chave, linhasDaResposta] : Respostas)
            if (texto.find(chave) != std::string::npos) return linhasDaResposta;
        return {};
    }
};

// Builds the main window with the print commands installed over fakes. Every preview is written to
// one PDF, which is read back for its title and text.
class PrintMenu : public testsupport::ChecagemFixture {
  protected:
    std::string Pdf = Pasta.File("menu.pdf");
    // Visualizacao counts the previews in Vezes and the pages of the last one in Paginas, and the
    // tests check both.
    testsupport::PreviewEmPdf Visualizacao{Pdf};
    ConsultaDaImpressaoFalsa Scratch;
    // An empty optional means no entry is on the screen, and the current-entry commands then print
    // nothing.
    std::optional<TInscricaoAtual> Atual;      // the editor's entry or the grid's row
    std::optional<TInscricaoAtual> NoEditor;  // the editor's entry
    // Escolha is what the fake printer dialog returns. An empty Escolha stands for a cancelled
    // dialog.
    std::optional<int> Escolha;
    std::vector<std::string> Oferecidas;
    // Two of the three names are the PDF printers that the cost form's message lists.
    platform::report::TRecordingPrinters Impressoras{
        {{"HP LaserJet"}, {"Microsoft Print to PDF"}, {"Arquivo PDF"}}};
    testsupport::TDadosFalsos Dados_;
    desk::TJanelas Janelas;
    std::unique_ptr<desk::TFormPrincipal> Janela;

    void SetUp() override {
        ChecagemFixture::SetUp();
        platform::report::InstallPrinters(&Impressoras);
        testsupport::CriaArquivosDeTrabalho(Dados);
        // The ini names "HP LaserJet" as the default printer, so the set-up dialog is offered
        // index 0 as the current printer.
        testsupport::WriteFile(Programa + "Velantrisk2022.ini",
                               "[Init]\nPathDados=" + Dados +
                                   "\nDadosCriados=S\nPermiteProcura=0\nDefaultPrinter=HP "
                                   "LaserJet\nURLdoSite=https://www.tesquimo.example\n");
        // The program folder points at the test's folder, so the stored printer choice is written
        // to this ini.
        platform::ui::OverrideProgramFolder(Programa);
        platform::ui::SetApplicationTitle("Velantrisk 2022");
        Dados_.Empresas = {{7, "Alfa Propaganda", "10"}};
        Dados_.Parm = {7, "SP"};
        // The company band of the list of entries reads the whole register row.
        Banco.CriaTabela("Empresas", {"Endereco", "Bairro", "Cep", "HomePage", "Email", "DirCargo",
                                      "DirEmail", "NomResp1", "Cargo1", "Email1", "NomResp2",
                                      "Cargo2", "Email2"});
        Ativa(7, "Alfa Propaganda", "SP");
        // The lambdas capture this and read Atual, NoEditor and Escolha each time a command runs.
        // Changing them between clicks changes what the next click sees.
        InstalaComandosDeImpressao(
            Janelas, {.Consulta = [this] { return &Banco; },
                      .ConsultaDaImpressao = [this] { return &Scratch; },
                      .InscricaoAtual = [this] { return Atual; },
                      .InscricaoDoEditor = [this] { return NoEditor; },
                      .DialogoDeImpressora = [this](const std::vector<std::string>& nomes,
                                                    int atual) -> std::optional<int> {
                          Oferecidas = nomes;
                          // The current index is appended after the names, so one vector records
                          // both what was offered and which was current.
                          Oferecidas.push_back(std::to_string(atual));
                          return Escolha;
                      }});
        Janela = std::make_unique<desk::TFormPrincipal>(&Dados_, &Janelas);
        Janela->FormActivate();
        // Clearing the events makes each test's dialog log start empty after the window's
        // activation.
        Dialogos->Events.clear();
    }
    void TearDown() override {
        // Errors are checked while the window is still alive. The window is freed before the
        // program folder and printers it may use are removed.
        EXPECT_TRUE(Erros.empty()) << testing::PrintToString(Erros);
        Janela.reset();
        platform::ui::OverrideProgramFolder("");
        platform::report::InstallPrinters(nullptr);
        ChecagemFixture::TearDown();
    }
    void Clica(const std::string& item) {
        QAction* acao = Janela->Item(item);
        ASSERT_NE(acao, nullptr) << item;
        // Enabling the action first runs the command whatever state the window gave its menu item.
        acao->setEnabled(true);
        acao->trigger();
    }
    std::string Texto() { return testsupport::TextoDoPdf(Pdf); }
    std::string Titulo() { return testsupport::InfoDoPdf(Pdf, "Title"); }
};

TEST_F(PrintMenu, TheListingsOpenWithTheCompanysTitleWhenSomeEntryHasSuchPieces) {
    // The title and text are read back from the PDF with poppler, so without it nothing can be
    // checked.
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    Peca(1, 1, "JOR", "ALFA-sol(jor)-1.jpg");
    Peca(1, 1, "WEB", "https://site.example");
    const std::map<std::string, std::string> inscricao = {
        {"Cinsc", "1"},          {"CodCategoria", "IMP101"}, {"Titulo", "Sol"},
        {"Isolada", "Verdadeiro"}, {"Premiacao", "Impressos"}, {"Categoria", "Anúncio"},
        {"Agencia", "Alfa"},     {"Cliente", "Polo"},        {"QtJornal", "1"},
        {"QtWebsite", "1"}};
    // Banco answers the list query. Scratch answers the check over every company with another
    // company's entry, which shows that the check is not limited to company 7.
    Banco.Respostas.push_back({"FROM Trabalhos T", {inscricao}});
    // Another company's entry is enough for the check over every company.
    Scratch.Respostas = {{"FROM Trabalhos T", {{{"Cinsc", "90"}, {"CodEmpresa", "8"}}}}};

    const struct {
        const char* item;
        const char* titulo;
        const char* texto;
    } casos[] = {
        {"menuImprimirRelacaoTrabalhos", "Alfa Propaganda - Relação de Trabalhos Inscritos",
         "1 - Impressos / Anúncio: 'Sol', da Alfa para Polo."},
        {"menuImprimirListagemdeJPG", "Alfa Propaganda - Listagem de Inscrições com Arquivos JPG",
         "ALFA-sol(jor)-1.jpg"},
        {"menuImprimirListagemdeDigitais", "Alfa Propaganda - Listagem de Materiais Online",
         "URL(s): https://site.example"},
    };
    // Each menu item must open exactly one more preview.
    int vezes = 0;
    for (const auto& caso : casos) {
        Clica(caso.item);
        ASSERT_EQ(Visualizacao.Vezes, ++vezes) << caso.item;
        EXPECT_EQ(Titulo(), caso.titulo);
        EXPECT_NE(Texto().find(caso.texto), std::string::npos) << caso.item << "\n" << Texto();
    }
    EXPECT_TRUE(Dialogos->Log().empty()) << testing::PrintToString(Dialogos->Log());
    // Only the JPG and online listings query the scratch query. The list of entries does not, so
    // exactly two statements are recorded.
    EXPECT_EQ(Scratch.Chamadas, (std::vector<std::string>{
                                    [] {
                                        std::string t;
                                        for (const std::string& l :
                                             desk::ConsultaDeInscricoesCom("em JPG"))
                                            t += (t.empty() ? "" : "\n") + l;
                                        return t;
                                    }(),
                                    [] {
                                        std::string t;
                                        for (const std::string& l :
                                             desk::ConsultaDeInscricoesCom("digitais"))
                                            t += (t.empty() ? "" : "\n") + l;
                                        return t;
                                    }()}));

    // No entry of any company has such pieces: the notice, and no listing.
    Scratch.Respostas.clear();
    Clica("menuImprimirListagemdeJPG");
    Clica("menuImprimirListagemdeDigitais");
    EXPECT_EQ(Visualizacao.Vezes, vezes);
    EXPECT_EQ(Dialogos->Messages(),
              (std::vector<std::string>{"Não há inscrições com peças em JPG.",
                                        "Não há inscrições com peças digitais."}));
}

TEST_F(PrintMenu, SheetsAndLabelsOfTheCompanyAndOfTheEntryOnTheScreen) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    const std::map<std::string, std::string> ficha = {
        {"Cinsc", "12"},         {"Titulo", "Verão"},     {"Agencia", "Alfa"},
        {"Cliente", "Polo"},     {"Empresa", "Alfa Propaganda"}, {"Premiacao", "Impressos"},
        {"Categoria", "Anúncio"}, {"NumeroDaCategoria", "101"}};
    // The "WHERE " prefix keeps the first key from matching the single-entry statement, which has
    // "AND T.CodEmpresa = 7" instead. The company-wide statement gets two rows (two sheets) and
    // the single-entry statement gets one.
    Banco.Respostas.push_back({"WHERE T.CodEmpresa = 7\n", {ficha, ficha}});
    Banco.Respostas.push_back({"WHERE T.Cinsc = 12 AND T.CodEmpresa = 7\n", {ficha}});

    Clica("menuImprimirTodasFichas");
    ASSERT_EQ(Visualizacao.Paginas, 2);
    EXPECT_EQ(Titulo(), "Ficha Técnica");
    EXPECT_NE(Texto().find("FICHA TÉCNICA"), std::string::npos);
    EXPECT_EQ(Dialogos->Messages(), std::vector<std::string>{desk::kAvisoFichasImpressas});

    // No entry on the screen: the current-sheet items print nothing.
    Clica("menuImprimirFichaAtual");
    Clica("menuImprimirEtiquetaAtual");
    EXPECT_EQ(Visualizacao.Vezes, 1);

    // Once the grid's row is set, the current sheet prints that entry alone.
    Atual = TInscricaoAtual{"12", "Verão"};
    Clica("menuImprimirFichaAtual");
    ASSERT_EQ(Visualizacao.Paginas, 1);
    EXPECT_EQ(Titulo(), "Alfa Propaganda - Ficha Técnica: Verão");
    EXPECT_NE(Texto().find("Verão"), std::string::npos);

    // The labels come from the editor's entry only.
    Clica("menuImprimirEtiquetaAtual");
    // Atual is set but NoEditor is still empty, so no labels are printed and the scratch query is
    // never used.
    EXPECT_EQ(Visualizacao.Vezes, 2);
    EXPECT_TRUE(Scratch.Chamadas.empty());
    NoEditor = Atual;

    // The labels: two newspaper pieces and one promo piece.
    Scratch.Respostas = {{"As QuantTrabalhos", {{{"QuantTrabalhos", "3"}}}},
                         {"A.Agencia NomeAgencia",
                          {{{"CodCategoria", "IMP101"},
                            {"Titulo", "Verão"},
                            {"NomeAgencia", "Alfa"},
                            {"Cliente", "Polo"},
                            {"QtJornal", "2"},
                            {"QtPromo", "1"}}}}};
    Clica("menuImprimirEtiquetaAtual");
    ASSERT_EQ(Visualizacao.Vezes, 3);
    EXPECT_EQ(Titulo(), outputs::kTituloRelEtiqueta);
    testsupport::GuardaArquivo(Pdf, "DK8-etiquetas.pdf");
    const std::string etiquetas = Texto();
    for (const char* peca : {"01/02", "02/02", "01/01"})
        EXPECT_NE(etiquetas.find(peca), std::string::npos) << peca << "\n" << etiquetas;
    // The count query runs first. Its exact text, including the space before the line break after
    // "Trabalhos", is pinned here.
    EXPECT_EQ(Scratch.Chamadas.front(), "SELECT (QtJornal + QtRevista + QtPromo + QtDesign) As "
                                        "QuantTrabalhos\nFROM Trabalhos \nWHERE Cinsc = 12");

    // An entry without labelled pieces: the notice and no preview.
    Scratch.Respostas = {{"As QuantTrabalhos", {{{"QuantTrabalhos", "0"}}}}};
    // Clearing the events leaves only this command's notice in Messages.
    Dialogos->Events.clear();
    Clica("menuImprimirEtiquetaAtual");
    EXPECT_EQ(Visualizacao.Vezes, 3);
    EXPECT_EQ(Dialogos->Messages(), std::vector<std::string>{desk::kSemEtiquetas});
}

TEST_F(PrintMenu, TheCostFormClosesTheDatasetsChecksAndNamesThePdfPrinters) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    // The entry counts one film and has one film piece, so no problem is found and no warning line
    // is printed.
    Ficha(1, "FIL101", "Com filme", {{"Isolada", "Verdadeiro"}, {"QtFilme", "1"}});
    Peca(1, 1, "FIL", "https://youtu.be/aBcDeFgHiJk");
    Clica("menuImprimirCustos");
    ASSERT_EQ(Visualizacao.Vezes, 1);
    EXPECT_EQ(Titulo(), "Alfa Propaganda - Formulário de Custos");
    EXPECT_EQ(Texto().find("ATENÇÃO"), std::string::npos);
    // The cost form closes the scratch datasets and makes no other call on the scratch query.
    EXPECT_EQ(Scratch.Chamadas, std::vector<std::string>{"FechaDataSets"});
    const std::vector<std::string> mensagens = Dialogos->Messages();
    ASSERT_EQ(mensagens.size(), 1u) << testing::PrintToString(Dialogos->Log());
    // The one message names both PDF printers, joined by " / ".
    EXPECT_NE(mensagens[0].find("Microsoft Print to PDF / Arquivo PDF"), std::string::npos)
        << mensagens[0];

    // With problems: the warning first, and the form carries its warning line.
    FechaJanelas();
    Dialogos->Events.clear();
    // Entry 2 is in the same film category but counts no film and has no film piece.
    Ficha(2, "FIL101", "Sem filme", {{"Isolada", "Verdadeiro"}});
    // The "finish" item reaches the same cost form, and its check now reports entry 2.
    Clica("menuFinalizarEmitirFormulario");
    ASSERT_EQ(Visualizacao.Vezes, 2);
    EXPECT_NE(Texto().find("ATENÇÃO: ESTAS INSCRIÇÕES"), std::string::npos);
    ASSERT_FALSE(Dialogos->Messages().empty());
    EXPECT_EQ(Dialogos->Messages().front(), desk::kAvisoErrosNasInscricoes);
}

TEST_F(PrintMenu, PrinterSetUpStoresTheChoice) {
    Escolha = 1;
    Clica("menuImprimirConfigurarImpressora");
    // The choice of 1 is the second name. The final "0" is the current index taken from the ini's
    // default.
    EXPECT_EQ(Oferecidas,
              (std::vector<std::string>{"HP LaserJet", "Microsoft Print to PDF", "Arquivo PDF", "0"}));
    EXPECT_EQ(desk::AppState().DefaultPrinter, "Microsoft Print to PDF");
    // The choice is written back to the ini as well as to the app state.
    EXPECT_NE(testsupport::ReadWholeFile(Programa + "Velantrisk2022.ini")
                  .find("DefaultPrinter=Microsoft Print to PDF"),
              std::string::npos);
    // Cancelled: the choice stays.
    Escolha.reset();
    // An empty Escolha leaves the stored default as it was.
    Clica("menuImprimirConfigurarImpressora");
    EXPECT_EQ(desk::AppState().DefaultPrinter, "Microsoft Print to PDF");
}

TEST_F(PrintMenu, WithoutTheDataTheCommandsSayTheyAreNotAvailable) {
    // A fresh TJanelas is separate from the window. With Consulta returning null, the list of
    // entries cannot open.
    desk::TJanelas janelas;
    InstalaComandosDeImpressao(janelas, {.Consulta = [] { return nullptr; }});
    janelas.RelacaoDeTrabalhos();
    // This time Consulta is given but no scratch query, and the JPG listing needs the scratch
    // query, so it reports itself unavailable too.
    InstalaComandosDeImpressao(janelas, {.Consulta = [this] { return &Banco; }});
    janelas.ListagemDeJpg();
    EXPECT_EQ(Visualizacao.Vezes, 0);
    EXPECT_EQ(Dialogos->Messages(),
              (std::vector<std::string>{
                  desk::TextoJanelaIndisponivel("Relação de Trabalhos Inscritos"),
                  desk::TextoJanelaIndisponivel("Listagem de Inscrições e seus arquivos JPG")}));

    // The outputs' installer puts the commands over its statements: the list of entries opens,
    // the cost form waits for the scratch query.
    Dialogos->Events.clear();
    // The list opens even with no rows, which Vezes becoming 1 shows.
    Banco.Respostas.push_back({"FROM Trabalhos T", {}});
    InstalaJanelasDasSaidas(janelas, Banco);
    janelas.FormularioDeCustos();
    EXPECT_EQ(Dialogos->Messages(),
              std::vector<std::string>{desk::TextoJanelaIndisponivel("Formulário de Custos")});
    janelas.RelacaoDeTrabalhos();
    EXPECT_EQ(Visualizacao.Vezes, 1);
}

}  // namespace

namespace {

TEST_F(PrintMenu, TheSetUpDialogIsThePrinterDialogWithoutPagesAndCopies) {
    outputs::TFormSelectPrinter dialogo;
    // Index 1 is preselected, "Microsoft Print to PDF" in the fixture's printer list.
    PreparaDialogoDeImpressora(dialogo, 1);
    dialogo.show();
    QApplication::processEvents();
    const QImage foto = testsupport::GuardaFoto(&dialogo, "DK8-configurar-impressora");
    EXPECT_FALSE(foto.isNull());
    EXPECT_EQ(dialogo.windowTitle().toStdString(), "Configurar Impressora");
    EXPECT_TRUE(dialogo.GroupBoxLimites->isHidden());
    EXPECT_TRUE(dialogo.GroupBoxCopias->isHidden());
    EXPECT_TRUE(dialogo.StatusLbl->isHidden());
    EXPECT_EQ(dialogo.cbPrinters->currentText().toStdString(), "Microsoft Print to PDF");
    dialogo.cbPrinters->setCurrentIndex(2);
    // Accepting stores the combo's index in PrinterIndex. Here that is 2, after the choice
    // changed.
    dialogo.BitBtn1Click();
    EXPECT_EQ(dialogo.result(), QDialog::Accepted);
    EXPECT_EQ(dialogo.PrinterIndex, 2);
}

}  // namespace
