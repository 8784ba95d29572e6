// The main window offscreen over stand-in data: activation states as a table, the menus with
// their captions and accelerators, every command reaching its opener, the site links and the
// search, exit, the clean-up of piece rows, the repair confirmation, skins, the new sheet and the
// sheet grid, the end of the session, an activation that fails, and a window without data.
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "desk/MainWindowRules.h"
#include "desk/Utilities.h"
#include "platform/ui/Skins.h"
#include "tests/desk/MainWindowFixture.h"
#include "tests/desk/PieceDialogFixture.h"

using namespace desk;
using testsupport::ReadFile;
using testsupport::TMaterialFalso;

namespace {

using MainWindow = testsupport::MainWindowFixture;

// Reads the caption as a standard string, for comparisons against the expected texts.
std::string Titulo(const QWidget& w) {
    return w.windowTitle().toStdString();
}

// Separators are skipped, so a list of captions says nothing about where the dividers fall.
std::vector<std::string> Textos(const QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) out.push_back(a->text().toStdString());
    return out;
}

}  // namespace

// Each case builds a fresh window over fresh data; the items are checked by letters, as the
// comment in Caso explains.
TEST_F(MainWindow, ActivationSetsMenusAndCaptionByTheData) {
    struct Caso {
        const char* Nome;
        int Empresas;
        bool Trabalhos;
        bool Grade;
        const char* Titulo;
        // Items checked: enabled (E) or disabled (D) and visible (V), or hidden (-H).
        std::vector<std::pair<const char*, const char*>> Itens;
    };
    const std::vector<Caso> casos = {
        {"no company", 0, false, false, "Velantrisk 2022",
         {{"menuArquivosNovaEmpresa", "EV"}, {"menuArquivosCadastroEmpresas", "DV"},
          {"menuArquivosNovaFicha", "DV"}, {"menuImprimir", "DV"},
          {"menuImprimirConfigurarImpressora", "EV"}, {"menuDocumentos", "EV"},
          {"menuFerramentasRegeneraIndex", "EV"}, {"menuArquivosSair", "EV"},
          {"ToolBtnNovaEmpresa", "EV"}, {"ToolBtnEmpresas", "-H"}, {"ToolBtnNovaFicha", "-H"},
          {"menuFinalizar", "-H"}, {"ToolBtnAtiva", "-H"}, {"menuEditar", "-H"}}},
        {"one company without entries", 1, false, false, "Velantrisk 2022 - [Empresa 1]",
         {{"menuArquivosCadastroEmpresas", "EV"}, {"menuArquivosNovaFicha", "EV"},
          {"menuImprimir", "EV"}, {"menuImprimirCustos", "DV"}, {"menuImprimirTodasFichas", "DV"},
          {"menuFinalizar", "-H"}, {"ToolBtnAtiva", "-H"}, {"menuArquivosSelecionaAtiva", "-H"},
          {"ToolBtnNovaFicha", "EV"}, {"LabelFinalizar", "-H"}, {"Divider1", "-H"}}},
        {"two companies with entries", 2, true, false, "Velantrisk 2022 - [Empresa 1]",
         {{"menuArquivosTabelaFichas", "EV"}, {"menuImprimirCustos", "EV"},
          {"menuImprimirFichaAtual", "DV"}, {"menuImprimirEtiquetaAtual", "DV"},
          {"menuFinalizar", "EV"}, {"menuGravacoesZiparTudo", "EV"}, {"ToolBtnAtiva", "EV"},
          {"menuArquivosSelecionaAtiva", "EV"}, {"ToolBtnBrowseFicha", "EV"},
          {"ToolBtnZipar", "EV"}, {"LabelFinalizar", "EV"}, {"Separator5", "EV"}}},
        {"entries while the sheet grid is open", 1, true, true, "Velantrisk 2022 - [Empresa 1]",
         {{"menuArquivosTabelaFichas", "DV"}, {"ToolBtnBrowseFicha", "-H"},
          {"menuFinalizar", "EV"}, {"ToolBtnChecagem", "EV"}}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.Nome);
        // TearDown and SetUp reset the application state, the settings file and the program
        // folder, but not Fatos, so Fatos is emptied by hand; otherwise the companies of the last
        // case would add up.
        TearDown();
        SetUp();
        Fatos = {};
        Empresas(caso.Empresas, caso.Trabalhos);
        // Set before Abre because the activation reads it: the grid case expects its two items
        // off.
        AppState().GradeDeFichasAberta = caso.Grade;
        TFormPrincipal& w = Abre();
        EXPECT_EQ(Titulo(w), caso.Titulo);
        EXPECT_EQ(AppState().ExistemEmpresas, caso.Empresas > 0);
        EXPECT_EQ(AppState().EmpresaTemTrabalhos, caso.Trabalhos);
        EXPECT_EQ(AppState().QtdRegionais, 7);
        for (const auto& [nome, estado] : caso.Itens) {
            // A hidden item cannot be used: Qt reads it as disabled too.
            if (estado[1] == 'V') {
                EXPECT_EQ(Item(nome).isEnabled(), estado[0] == 'E') << nome;
            }
            EXPECT_EQ(Item(nome).isVisible(), estado[1] == 'V') << nome;
        }
        EXPECT_TRUE(Dialogos->Events.empty()) << "a good activation shows nothing";
    }
    // The active company came from Parm, and the piece folders exist.
    EXPECT_EQ(AppState().CodEmpresaAtiva, 1);
    EXPECT_EQ(AppState().CodRegionalAtiva, "SP");
    EXPECT_EQ(AppState().CodAreaEmpresaAtiva, "10");
    for (const char* pasta : kPastasDeMidia)
        EXPECT_TRUE(std::filesystem::is_directory(Dados() + pasta)) << pasta;
    // The first data call connects the data folder and the program folder.
    EXPECT_EQ(Fatos.Chamadas.front(), "Conecta|" + Dados() + "|" + Programa());
}

// Parm now names company 9, which does not exist: the active code follows Parm, but the name and
// the caption keep Empresa 1, and no entries are found for code 9.
TEST_F(MainWindow, ParmNamingADeletedCompanyKeepsTheCaption) {
    Empresas(2, false);
    TFormPrincipal& w = Abre();
    ASSERT_EQ(Titulo(w), "Velantrisk 2022 - [Empresa 1]");
    Fatos.Parm = {9, "RJ"};
    w.FormActivate();
    EXPECT_EQ(Titulo(w), "Velantrisk 2022 - [Empresa 1]");
    EXPECT_EQ(AppState().CodEmpresaAtiva, 9);
    EXPECT_EQ(AppState().NomeEmpresaAtiva, "Empresa 1");
    EXPECT_FALSE(AppState().EmpresaTemTrabalhos);
}

// The last item of the top bar shows VersaoInstalada from the settings written in SetUp.
TEST_F(MainWindow, MenusHaveTheirCaptionsAndAccelerators) {
    TFormPrincipal& w = Abre();
    std::vector<std::string> topo;
    for (QAction* a : w.menuBar()->actions()) topo.push_back(a->text().toStdString());
    EXPECT_EQ(topo, (std::vector<std::string>{"&Arquivos", "&Editar", "&Imprimir", "&Gravações",
                                              "&Ferramentas", "Finalizar as Inscrições",
                                              "&Documentos no Site", "Versão Atual: 2022.1.4"}));
    EXPECT_EQ(Textos(w.menuArquivos),
              (std::vector<std::string>{"Nova &Empresa", "&Cadastro de Empresas",
                                        "Selecionar Empresa &Ativa", "Nova &Ficha Técnica",
                                        "&Tabela de Fichas Técnicas",
                                        "Enviar Arquivos pelo &Site do Marvolento", "&Sair"}));
    EXPECT_EQ(Textos(w.menuEditar), (std::vector<std::string>{"Recor&tar", "&Copiar", "Co&lar"}));
    EXPECT_EQ(Textos(w.menuImprimir),
              (std::vector<std::string>{
                  "Formulário de &Custos", "&Relação de Trabalhos Inscritos",
                  "Listagem de Inscrições e seus arquivos &JPG",
                  "Listagem de Materiais &Online e suas URL", "Todas as Fichas &Técnicas",
                  "Ficha Técnica &Atual", "Etiqueta de &Identificação Atual",
                  "Configurar &Impressora"}));
    EXPECT_EQ(Textos(w.menuGravacoes),
              (std::vector<std::string>{
                  "&Copiar Arquivos de Dados para Outro Diretório (Backup)",
                  "&Recuperar o Backup dos Arquivos de Dados",
                  "&Zipar Tudo (Arquivos de Dados e Peças) para Envio à Tesquimo",
                  "Zipar &Apenas os Arquivos de Dados"}));
    EXPECT_EQ(Textos(w.menuFerramentas),
              (std::vector<std::string>{
                  "Abrir a Pasta de Arquivos de &Jornal e Revista",
                  "Abrir a Pasta de Arquivos de Mídia &Exterior",
                  "Abrir a Pasta de Arquivos de Pr&omo", "Abrir a Pasta de Arquivos de &Design",
                  "Alterar Diretório de Dados", "&Checar Problemas nas Inscrições",
                  "&Limpar Inscrições Deletadas", "Limpar Arquivos Desnecessários",
                  "&Reorganizar a Base de Dados", "Definir &Visual (Skin)",
                  "Googlar o &Site do Prêmio Marvolento", "Procurar &Atualização",
                  "&Permitir Procura Automática de Atualização"}));
    EXPECT_EQ(Textos(w.menuFerramentasVisual),
              (std::vector<std::string>{"&Padrão", "&MacOs", "Win&XP", "&Win98"}));
    EXPECT_EQ(Textos(w.menuFinalizar),
              (std::vector<std::string>{"1º - Checar Inscrições", "2º - Emitir Formulário de Custos",
                                        "3º - Zipar Dados", "4º - Enviar Arquivos"}));
    std::vector<std::string> documentos = Textos(w.menuDocumentos);
    // Six items in the documents menu; item 1 is the rules sub-menu, holding the 14 documents
    // marked as rules.
    ASSERT_EQ(documentos.size(), 6u);
    EXPECT_EQ(documentos[1], "&B - Regulamentos das Premiações");
    EXPECT_EQ(Textos(w.menuDocumentosRegulamentos).size(), 14u);
    EXPECT_EQ(Textos(w.menuDocumentosRegulamentos).back(), "&N - Prêmio Marvolento Técnica");

    // Tool buttons are buttons with their captions; every named item is reachable by name.
    auto* zipar = w.findChild<QToolButton*>("ToolBtnZipar");
    ASSERT_NE(zipar, nullptr);
    // The button is written with a degree sign (°) where the finishing menu uses the ordinal º;
    // the two texts differ.
    EXPECT_EQ(zipar->text().toStdString(), "3° - Zipar Dados");
    EXPECT_EQ(w.findChild<QToolButton*>("ToolBtnAtiva")->text().toStdString(), "Empresa Ativa");
    EXPECT_EQ(w.findChild<QToolButton*>("ToolBtnBrowseFicha")->text().toStdString(),
              "Fichas Técnicas");
    // Each key of Itens matches its object's name, which is what lets findChild and Item find the
    // same control.
    for (const auto& [nome, item] : w.Itens()) EXPECT_EQ(item->objectName().toStdString(), nome);
}

// Menu accelerators work only in an active window, so the test waits for activation first.
TEST_F(MainWindow, AcceleratorsOpenTheMenusFromTheKeyboard) {
    TFormPrincipal& w = Abre();
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testsupport::kEventWaitMs));
    QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.menuFerramentas->isVisible(); },
                                testsupport::kEventWaitMs))
        << "Alt+F opens \"&Ferramentas\"";
    // The repair asks first; No keeps it from running, but the question is still recorded as the
    // proof that R chose it.
    Dialogos->MessageAnswers = {platform::ui::MsgButton::No};
    QTest::keyClick(w.menuFerramentas, Qt::Key_R);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !Dialogos->Events.empty(); }, testsupport::kEventWaitMs));
    EXPECT_EQ(Dialogos->Messages(), std::vector<std::string>{kAvisoDeReparo})
        << "R runs \"&Reorganizar a Base de Dados\"";
}

// Two companies with entries: every item listed here is enabled by the rules.
TEST_F(MainWindow, EveryCommandReachesItsOpener) {
    Empresas(2, true);
    TFormPrincipal& w = Abre();
    Dialogos->Events.clear();
    const std::vector<std::pair<const char*, std::vector<std::string>>> casos = {
        {"menuArquivosNovaEmpresa", {"NovaEmpresa"}},
        {"ToolBtnNovaEmpresa", {"NovaEmpresa"}},
        {"menuArquivosCadastroEmpresas", {"CadastroDeEmpresas"}},
        {"ToolBtnEmpresas", {"CadastroDeEmpresas"}},
        {"menuArquivosSelecionaAtiva", {"EscolheEmpresaAtiva"}},
        {"ToolBtnAtiva", {"EscolheEmpresaAtiva"}},
        {"menuImprimirCustos", {"FormularioDeCustos"}},
        {"menuFinalizarEmitirFormulario", {"FormularioDeCustos"}},
        {"ToolBtnFormCustos", {"FormularioDeCustos"}},
        {"menuImprimirRelacaoTrabalhos", {"RelacaoDeTrabalhos"}},
        {"menuImprimirListagemdeJPG", {"ListagemDeJpg"}},
        {"menuImprimirListagemdeDigitais", {"ListagemDeDigitais"}},
        {"menuImprimirTodasFichas", {"TodasAsFichas"}},
        {"menuImprimirFichaAtual", {"FichaAtual"}},
        {"menuImprimirEtiquetaAtual", {"EtiquetaAtual"}},
        {"menuImprimirConfigurarImpressora", {"ConfiguraImpressora"}},
        {"menuGravacoesGravarBackup", {"GravaBackup"}},
        {"menuGravacoesRecuperarBackup", {"RecuperaBackup"}},
        {"menuGravacoesZiparTudo", {"ZipaArquivos(true)"}},
        {"ToolBtnZipar", {"ZipaArquivos(true)"}},
        {"menuGravacoesZiparArquivos", {"ZipaArquivos(false)"}},
        {"menuFinalizarZiparDados", {"ZipaArquivos(false)"}},
        {"menuFerramentasDefineDiretorio", {"Configuracoes"}},
        {"menuFerramentasLimparArquivosDesnecessarios", {"ArquivosDesnecessarios"}},
        {"menuArquivosNovaFicha", {"NovaFicha"}},
        {"ToolBtnNovaFicha", {"NovaFicha"}},
        {"menuArquivosTabelaFichas", {"GradeDeFichas"}},
        {"menuFerramentasChecarInscricoes",
         {"ArquivosDesnecessarios", "ChecaInscricoes", "PaginaDaEmpresa"}},
        {"menuFinalizarChecarInscricoes",
         {"ArquivosDesnecessarios", "ChecaInscricoes", "PaginaDaEmpresa"}},
        {"ToolBtnChecagem", {"ArquivosDesnecessarios", "ChecaInscricoes", "PaginaDaEmpresa"}},
    };
    for (const auto& [nome, esperadas] : casos) {
        SCOPED_TRACE(nome);
        // The grid opener marks the grid as open, which disables the grid items; the flag is
        // cleared and the menus reapplied so that each case starts from the same state.
        AppState().GradeDeFichasAberta = false;
        w.AtualizaMenus();
        // The new sheet and the grid hide this panel (see NewSheet), so it is shown again before
        // each case.
        w.PanelTile->show();
        Gravadas.Abertas.clear();
        Dialogos->Events.clear();
        QAction& item = Item(nome);
        // The current sheet's items wait for the sheet editor, which enables them.
        if (item.objectName().startsWith("menuImprimir")) item.setEnabled(true);
        ASSERT_TRUE(item.isEnabled());
        // Tool buttons are clicked with the mouse so that the button's own path is exercised; menu
        // items are triggered.
        if (auto* botao = w.findChild<QToolButton*>(nome)) {
            w.show();
            QTest::mouseClick(botao, Qt::LeftButton);
        } else {
            item.trigger();
        }
        // The three checking commands run three openers, always in the same order.
        EXPECT_EQ(Gravadas.Abertas, esperadas);
    }
}

// Choosing the active company closes the open child windows, beeps, and reads the data again, so
// the menus follow the newly active company.
TEST_F(MainWindow, ActiveCompanyChoiceClosesTheChildrenAndRefreshesTheMenus) {
    Empresas(2, false);
    TFormPrincipal& w = Abre();
    auto* filha = w.MdiArea()->addSubWindow(new QWidget);
    filha->setObjectName("FormFilha");
    filha->show();
    // The choice makes company 2, which has entries, the active one.
    Gravadas.Janelas.EscolheEmpresaAtiva = [&] {
        Fatos.Trabalhos.push_back({3, 2, {{"qtfilme", 1}}});
        AppState().CodEmpresaAtiva = 2;
    };
    Dialogos->Events.clear();
    Item("menuArquivosSelecionaAtiva").trigger();
    EXPECT_FALSE(FormAberto("FormFilha"));
    EXPECT_EQ(Dialogos->Log(), std::vector<std::string>{"sound|exclamation"});
    EXPECT_TRUE(AppState().EmpresaTemTrabalhos);
    EXPECT_TRUE(Item("menuFinalizar").isVisible());
}

// Every send command and every document opens its address, in the order of the triggers.
TEST_F(MainWindow, SiteLinksOpenTheTwentyAddresses) {
    Empresas(1, true);
    TFormPrincipal& w = Abre();
    Dialogos->Events.clear();
    std::vector<std::string> esperados;
    Item("menuArquivosEnviarArquivos").trigger();
    Item("menuFinalizarEnviarArquivos").trigger();
    QTest::mouseClick(w.findChild<QToolButton*>("ToolBtnEnviarArquivos"), Qt::LeftButton);
    for (int i = 0; i < 3; ++i)
        esperados.push_back("url|" + EnderecoDeEnvio(testsupport::kSiteDeTeste, "2022"));
    for (const TDocumentoDoSite& documento : kDocumentosDoSite) {
        Item(documento.Nome).trigger();
        esperados.push_back("url|" +
                            EnderecoDoDocumento(testsupport::kSiteDeTeste, "2022", documento));
    }
    EXPECT_EQ(Dialogos->Log(), esperados);
}

// Each command that opens the site checks the setting first; for each wrong value one warning,
// captioned "Alerta", is logged per command and nothing else.
TEST_F(MainWindow, SiteLinksWithAWrongSiteSettingOnlySaySo) {
    Empresas(1, true);
    Abre();
    for (const char* site : {"", "www.premio.example", "ftp://premio.example", "file:///tmp"}) {
        SCOPED_TRACE(site);
        AppState().URLdoSite = site;
        Dialogos->Events.clear();
        Item("menuArquivosEnviarArquivos").trigger();
        Item("menuDocumentosMarvolentoRadio").trigger();
        Item("menuFerramentasPesquisarSite").trigger();
        const std::string aviso = "message|Alerta|" + TextoSiteInvalido(site, "Velantrisk2022.ini");
        EXPECT_EQ(Dialogos->Log(), (std::vector<std::string>{aviso, aviso, aviso}))
            << "no address reaches the browser and no search is asked for";
    }
}

TEST_F(MainWindow, SiteSearchEncodesTheTerms) {
    Abre();
    AppState().URLdoSite = "http://www.premio.example";
    Dialogos->Events.clear();
    // The first search answers text; nullopt stands for the cancelled box.
    Dialogos->TextAnswers = {std::string("  regulamento  do filme&rádio "), std::nullopt};
    Item("menuFerramentasPesquisarSite").trigger();
    Item("menuFerramentasPesquisarSite").trigger();
    EXPECT_EQ(Dialogos->Log(),
              (std::vector<std::string>{
                  "input|Pesquisar no site|Procurar por",
                  "url|https://www.google.com/search?"
                  "q=regulamento++do+filme%26r%C3%A1dio%20site%3Awww.premio.example",
                  "input|Pesquisar no site|Procurar por",
                  "url|https://www.google.com/search?q=%20site%3Awww.premio.example"}))
        << "a cancelled box searches for the empty text";
}

TEST_F(MainWindow, PieceFoldersOpenInTheFileManager) {
    Abre();
    Dialogos->Events.clear();
    Item("menuFerramentasAbrirPastaPrint").trigger();
    Item("menuFerramentasAbrirPastaDesign").trigger();
    ASSERT_EQ(Dialogos->Log().size(), 2u);
    EXPECT_EQ(Dialogos->Log()[0], "url|file://" + Dados() + "impressas/");
    EXPECT_EQ(Dialogos->Log()[1], "url|file://" + Dados() + "design/");
}

TEST_F(MainWindow, ExitIsRefusedWhileTheSheetEditorIsOpen) {
    TFormPrincipal& w = Abre();
    w.show();
    // Never shown: the check on exit goes by object name, so an existing widget with this name is
    // enough to block the exit.
    QWidget editor;
    editor.setObjectName("FormFichaTecnica");
    Dialogos->Events.clear();
    Item("menuArquivosSair").trigger();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(Dialogos->Log(), (std::vector<std::string>{
                                   "sound|exclamation",
                                   "message|Velantrisk 2022|Feche primeiro as Fichas Técnicas!"}));
    // The refusal comes before any closing, so the data stays connected.
    EXPECT_EQ(Fatos.Vezes("Desconecta"), 0);
}

// With the grid open under its name, the grid's return opener runs first, then the window closes.
TEST_F(MainWindow, ExitClosesTheSheetGridAndThenTheWindow) {
    TFormPrincipal& w = Abre();
    w.show();
    QWidget grade;
    grade.setObjectName("FormGridFichas");
    QTest::mouseClick(w.findChild<QToolButton*>("ToolBtnEncerra"), Qt::LeftButton);
    EXPECT_EQ(Gravadas.Abertas, std::vector<std::string>{"RetornaDaGradeDeFichas"});
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(Fatos.Vezes("Desconecta"), 1) << "the close disconnects the data folder";
}

// The statements match on the entry code alone, whatever the company: entry 2 belongs to company
// 9, yet its radio and video rows stay.
TEST_F(MainWindow, CleanUpOfPieceRowsDeletesExactlyTheOrphans) {
    Empresas(1, false);
    // Entry 1 now has no radio spots (qtradio 0) and no magazine column, which makes its RAD and
    // REV rows orphans; entry 3 has no row at all.
    Fatos.Trabalhos = {{1, 1, {{"qtfilme", 1}, {"qtradio", 0}, {"qtjornal", 2}}},
                       {2, 9, {{"qtradio", 1}, {"qtvideocase", 1}}}};
    Fatos.Materiais = {
        {1, 1, "FIL", "https://youtu.be/a"},  // kept: entry 1 has films
        {1, 1, "RAD", "https://sc/a"},        // gone: entry 1 has no radio spots any more
        {1, 1, "JOR", "a-(jor)-1.jpg"},       // kept
        {1, 2, "JOR", "a-(jor)-2.jpg"},       // kept
        {1, 1, "REV", "a-(rev)-1.jpg"},       // gone: no magazine column
        {2, 1, "RAD", "https://sc/b"},        // kept: another company's entry with radio
        {2, 1, "CAS", "https://v/c"},         // kept
        {3, 1, "FIL", "https://youtu.be/z"},  // gone: entry 3 was deleted
        {3, 1, "WEB", "https://site"},        // gone
    };
    TFormPrincipal& w = Abre();
    Dialogos->Events.clear();
    Fatos.Comandos.clear();
    // While the statements run the status line and the progress bar show.
    std::vector<int> progresso;
    // Runs on each change of the bar, so the status line and the bar are checked while the
    // statements run, not only after they finish.
    QObject::connect(w.ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
        progresso.push_back(v);
        EXPECT_TRUE(w.ProgressBar1->isVisibleTo(&w));
        EXPECT_EQ(w.StatusLine->text().toStdString(), kLimpandoInscricoes);
    });
    Item("menuFerramentasLimpaDeletadas").trigger();
    EXPECT_EQ(Fatos.Materiais, (std::vector<TMaterialFalso>{{1, 1, "FIL", "https://youtu.be/a"},
                                                            {1, 1, "JOR", "a-(jor)-1.jpg"},
                                                            {1, 2, "JOR", "a-(jor)-2.jpg"},
                                                            {2, 1, "RAD", "https://sc/b"},
                                                            {2, 1, "CAS", "https://v/c"}}));
    EXPECT_EQ(Fatos.Comandos.size(), 11u);
    // A leading 0 when the bar is reset, then the eleven Progresso values of the formats.
    EXPECT_EQ(progresso, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 75, 80, 90, 100}));
    EXPECT_FALSE(w.ProgressBar1->isVisibleTo(&w));
    EXPECT_EQ(w.StatusLine->text(), "");
    EXPECT_EQ(Dialogos->Log(), std::vector<std::string>{"sound|exclamation"});
}

// The second statement fails: the first has already removed the FIL row, and the bar and status
// line are reset even though the exception escapes.
TEST_F(MainWindow, AFailingCleanUpStatementStopsThereAndTidiesUp) {
    Empresas(1, false);
    Fatos.Materiais = {{3, 1, "FIL", "x"}, {3, 1, "RAD", "y"}, {3, 1, "JOR", "z.jpg"}};
    TFormPrincipal& w = Abre();
    Dialogos->Events.clear();
    Fatos.Comandos.clear();
    Fatos.FalhaNoComando = 2;
    Fatos.FalhaTexto = "Table 'Materiais' is locked";
    // Called directly, so the exception reaches the test instead of passing through the menu
    // action.
    EXPECT_THROW(w.menuFerramentasLimpaDeletadasClick(), platform::EDatabaseError);
    EXPECT_EQ(Fatos.Comandos.size(), 2u);
    EXPECT_EQ(Fatos.Materiais, (std::vector<TMaterialFalso>{{3, 1, "RAD", "y"}, {3, 1, "JOR", "z.jpg"}}))
        << "the statement before the failing one stays done";
    EXPECT_FALSE(w.ProgressBar1->isVisibleTo(&w));
    EXPECT_EQ(w.StatusLine->text(), "");
    EXPECT_EQ(Dialogos->Log(), std::vector<std::string>{"sound|exclamation"});
}

// Both answers of the check are tried; an answer of 0 drops only the "no problems" message.
TEST_F(MainWindow, CheckOfTheEntriesRunsItsStepsInOrder) {
    Empresas(1, true);
    Abre();
    for (bool semProblemas : {true, false}) {
        SCOPED_TRACE(semProblemas);
        Gravadas.RespostaDaChecagem = semProblemas ? 1 : 0;
        Gravadas.Abertas.clear();
        Dialogos->Events.clear();
        Fatos.Comandos.clear();
        Item("menuFinalizarChecarInscricoes").trigger();
        // The orphan rows are cleaned first: the same eleven statements as the clean-up command.
        EXPECT_EQ(Fatos.Comandos.size(), 11u) << "the piece rows are cleaned first";
        EXPECT_EQ(Gravadas.Abertas, (std::vector<std::string>{"ArquivosDesnecessarios",
                                                              "ChecaInscricoes", "PaginaDaEmpresa"}));
        std::vector<std::string> esperado = {
            "sound|exclamation", std::string("message|Velantrisk 2022|") + kArquivosDesnecessariosOk};
        if (semProblemas) esperado.push_back(std::string("message|Velantrisk 2022|") + kVerificacaoOk);
        esperado.push_back("sound|exclamation");
        esperado.push_back(std::string("message|Velantrisk 2022|") + kAvisoDaPagina);
        EXPECT_EQ(Dialogos->Log(), esperado);
    }
}

// No first, then Yes: the question shows each time, but the repair runs only once.
TEST_F(MainWindow, RepairRunsOnlyAfterYes) {
    Abre();
    for (auto resposta : {platform::ui::MsgButton::No, platform::ui::MsgButton::Yes}) {
        Dialogos->Events.clear();
        Dialogos->MessageAnswers = {resposta};
        Item("menuFerramentasRegeneraIndex").trigger();
        ASSERT_EQ(Dialogos->Events.size(), 2u);
        EXPECT_EQ(Dialogos->Log()[0], "sound|exclamation");
        EXPECT_EQ(Dialogos->Events[1].Text, kAvisoDeReparo);
        EXPECT_EQ(Dialogos->Events[1].Icon, platform::ui::MsgIcon::Warning);
        EXPECT_EQ(Dialogos->Events[1].Buttons.size(), 2u);
    }
    // Only the Yes pass repaired the tables.
    EXPECT_EQ(Fatos.Vezes("ReparaTabelas"), 1);
}

TEST_F(MainWindow, SkinsApplyAndWriteVisual) {
    TFormPrincipal& w = Abre();
    w.show();
    // Shown, the window writes the current skin, 0, into the settings.
    EXPECT_NE(ReadFile(Ini()).find("Visual=0\n"), std::string::npos) << "written when shown";
    EXPECT_EQ(platform::ui::CurrentSkin(), 0);
    const std::vector<std::pair<const char*, int>> casos = {{"menuFerramentasVisualWin98", 3},
                                                            {"menuFerramentasVisualWinXP", 2},
                                                            {"menuFerramentasVisualMacOs", 1},
                                                            {"menuFerramentasVisualPadrao", 0}};
    for (const auto& [nome, n] : casos) {
        SCOPED_TRACE(nome);
        Item(nome).trigger();
        EXPECT_NE(ReadFile(Ini()).find("Visual=" + std::to_string(n) + "\n"), std::string::npos);
        // Each item writes its own number (Padrao 0, MacOs 1, WinXP 2, Win98 3); Win98 turns
        // skinning off, so the current skin reads -1.
        EXPECT_EQ(platform::ui::CurrentSkin(), n == 3 ? -1 : n) << "Win98 switches skinning off";
        for (QAction* item : w.menuFerramentasVisual->actions()) {
            // Exactly one item is checked, and it alone has no image.
            EXPECT_EQ(item->isChecked(), item == &Item(nome));
            EXPECT_EQ(item->icon().isNull(), item == &Item(nome)) << "the chosen item has no image";
        }
    }
}

// A Visual value that is not a number goes to the application's exception hook when the window
// shows, and the window still shows.
TEST_F(MainWindow, ANonNumericSkinSettingIsReportedWhenShown) {
    testsupport::WriteFile(Ini(), ReadFile(Ini()) + "Visual=azul\n");
    std::vector<std::string> erros;
    // Set before show, because the setting is read when the window is shown.
    platform::SetApplicationExceptionHook([&](const std::exception& e) { erros.push_back(e.what()); });
    TFormPrincipal& w = Abre();
    w.show();
    platform::SetApplicationExceptionHook(nullptr);
    EXPECT_EQ(erros, std::vector<std::string>{"'azul' não é um valor inteiro válido"});
    EXPECT_TRUE(w.isVisible());
}

// Aviso is the notice's answer: 1 accepts, while 2 (cancelled) and 0 (closed) stop before the
// editor. Painel is whether the tile panel stays visible afterwards.
TEST_F(MainWindow, NewSheet) {
    struct Caso {
        const char* Nome;
        bool Agencia;
        bool Trabalhos;
        int Aviso;
        bool EditorAbre;
        std::vector<std::string> Abertas;
        std::vector<std::string> Log;
        bool Painel;
    };
    const std::string semAgencias = std::string("message|Velantrisk 2022|") + kAvisoSemAgencias;
    const std::vector<Caso> casos = {
        {"no agency", false, false, 1, true, {}, {"sound|exclamation", semAgencias}, true},
        {"first sheet, notice cancelled", true, false, 2, true, {"AvisoDePrimeiraFicha"},
         {"sound|exclamation"}, true},
        {"first sheet, notice closed", true, false, 0, true, {"AvisoDePrimeiraFicha"},
         {"sound|exclamation"}, true},
        {"first sheet, notice accepted", true, false, 1, true,
         {"AvisoDePrimeiraFicha", "NovaFicha"}, {"sound|exclamation"}, false},
        {"later sheet", true, true, 1, true, {"NovaFicha"}, {}, false},
        {"editor not available", true, true, 1, false, {"NovaFicha"}, {}, true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.Nome);
        TearDown();
        SetUp();
        Fatos = {};
        Empresas(1, caso.Trabalhos);
        // Empresas always adds an agency, so the no-agency case removes it.
        if (!caso.Agencia) Fatos.Agencias.clear();
        Gravadas.Abertas.clear();
        Gravadas.RespostaDoAviso = caso.Aviso;
        Gravadas.EditorAbre = caso.EditorAbre;
        TFormPrincipal& w = Abre();
        w.show();
        Dialogos->Events.clear();
        Item("menuArquivosNovaFicha").trigger();
        EXPECT_EQ(Gravadas.Abertas, caso.Abertas);
        EXPECT_EQ(Dialogos->Log(), caso.Log);
        // Updates come back on in every case, including the ones that stop early.
        EXPECT_TRUE(w.updatesEnabled()) << "the window paints again";
        EXPECT_EQ(w.PanelTile->isVisibleTo(&w), caso.Painel);
        // When the editor opens, the grid items and the current sheet's print item are off, while
        // printing all sheets stays on.
        if (!caso.Painel) {
            EXPECT_FALSE(Item("menuArquivosTabelaFichas").isEnabled());
            EXPECT_FALSE(Item("ToolBtnBrowseFicha").isEnabled());
            EXPECT_TRUE(Item("menuImprimirTodasFichas").isEnabled());
            EXPECT_FALSE(Item("menuImprimirFichaAtual").isEnabled());
        }
    }
}

TEST_F(MainWindow, SheetGridOpensOnlyWithEntries) {
    Empresas(1, false);
    TFormPrincipal& w = Abre();
    // Called directly, past the disabled item: without entries it still opens nothing.
    w.menuArquivosTabelaFichasClick();
    EXPECT_TRUE(Gravadas.Abertas.empty()) << "nothing without entries";
    Fatos.Trabalhos.push_back({1, 1, {}});
    // The new entry counts only after the window reads the data again.
    w.FormActivate();
    Item("menuArquivosTabelaFichas").trigger();
    EXPECT_EQ(Gravadas.Abertas, std::vector<std::string>{"GradeDeFichas"});
    EXPECT_TRUE(AppState().GradeDeFichasAberta);
    EXPECT_FALSE(w.PanelTile->isVisibleTo(&w));
    EXPECT_FALSE(Item("menuArquivosTabelaFichas").isEnabled());
    EXPECT_FALSE(Item("ToolBtnBrowseFicha").isEnabled());
    EXPECT_TRUE(Item("menuArquivosNovaFicha").isEnabled());
    w.FormActivate();
    // The open grid is kept by the flag in AppState, which the activation reads again.
    EXPECT_FALSE(Item("menuArquivosTabelaFichas").isEnabled()) << "still open at the next activation";
}

TEST_F(MainWindow, TheToolBarKeepsItsPlacesWhenTheSheetGridHidesItsButton) {
    Empresas(1, true);
    TFormPrincipal& w = Abre();
    w.resize(1024, 700);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testsupport::kEventWaitMs));
    // Gives the top left corner in window coordinates, or (-1, -1) when the button is missing or
    // hidden; the events are flushed first so the layout is current.
    auto lugar = [&](const char* nome) {
        QApplication::processEvents();
        auto* botao = w.findChild<QToolButton*>(nome);
        return botao != nullptr && botao->isVisible() ? botao->mapTo(&w, QPoint(0, 0))
                                                      : QPoint(-1, -1);
    };
    const QPoint zipar = lugar("ToolBtnZipar");
    const QPoint enviar = lugar("ToolBtnEnviarArquivos");
    ASSERT_NE(zipar, QPoint(-1, -1));
    EXPECT_NE(lugar("ToolBtnBrowseFicha"), QPoint(-1, -1));

    // The grid opens, a sheet is opened from it and the window is active again: the rules hide
    // "Fichas Técnicas" while the grid is open, and the buttons after it stay put.
    Item("menuArquivosTabelaFichas").trigger();
    w.FormActivate();
    EXPECT_FALSE(Item("ToolBtnBrowseFicha").isVisible());
    EXPECT_EQ(lugar("ToolBtnBrowseFicha"), QPoint(-1, -1));
    EXPECT_EQ(lugar("ToolBtnZipar"), zipar);
    EXPECT_EQ(lugar("ToolBtnEnviarArquivos"), enviar);

    // A click aimed at where "3° - Zipar Dados" was zips.
    Gravadas.Abertas.clear();
    // Eight pixels into where the zip button started, well inside the button.
    const QPoint mira = zipar + QPoint(8, 8);
    QWidget* alvo = w.childAt(mira);
    ASSERT_NE(alvo, nullptr);
    QTest::mouseClick(alvo, Qt::LeftButton, {}, alvo->mapFrom(&w, mira));
    EXPECT_EQ(Gravadas.Abertas, std::vector<std::string>{"ZipaArquivos(true)"});

    // The grid closes: the button comes back at its place.
    AppState().GradeDeFichasAberta = false;
    w.FormActivate();
    EXPECT_NE(lugar("ToolBtnBrowseFicha"), QPoint(-1, -1));
    EXPECT_EQ(lugar("ToolBtnZipar"), zipar);
}

// Each trigger flips the setting, in memory and in the settings file alike.
TEST_F(MainWindow, AutomaticUpdateCheckToggleWritesTheSetting) {
    Abre();
    QAction& item = Item("menuFerramentasPermitirProcura");
    EXPECT_FALSE(item.isChecked());
    item.trigger();
    EXPECT_TRUE(AppState().PermiteProcura);
    EXPECT_NE(ReadFile(Ini()).find("PermiteProcura=1\n"), std::string::npos);
    item.trigger();
    EXPECT_FALSE(AppState().PermiteProcura);
    EXPECT_NE(ReadFile(Ini()).find("PermiteProcura=0\n"), std::string::npos);
}

TEST_F(MainWindow, EndOfTheSessionAsksFirst) {
    TFormPrincipal& w = Abre();
    Dialogos->Events.clear();
    // Cancel and then Yes, one for each call below.
    Dialogos->MessageAnswers = {platform::ui::MsgButton::Cancel, platform::ui::MsgButton::Yes};
    // Cancel refuses the end of the session and closes nothing.
    EXPECT_FALSE(w.FormQueryEndSession());
    EXPECT_EQ(Fatos.Vezes("FechaDataSets"), 0);
    EXPECT_TRUE(w.FormQueryEndSession());
    EXPECT_EQ(Fatos.Vezes("FechaDataSets"), 1);
    // Event 0 is the beep and event 1 the question.
    EXPECT_EQ(Dialogos->Log().at(0), "sound|exclamation");
    EXPECT_EQ(Dialogos->Events.at(1).Text,
              "O sistema está tentando encerrar a sessão antes de você fechar o Velantrisk 2022.\n"
              "Encerra a sessão?");
}

// The loss is shown once per loss: activations that follow stay silent until the tables come back,
// and a new loss is shown again.
TEST_F(MainWindow, MissingWorkingTablesAreReportedOnceNotInALoop) {
    Empresas(2, true);
    std::filesystem::remove_all(Dados());  // the data folder is gone
    TFormPrincipal& w = Abre();
    const std::string texto = TextoArquivosFaltando(
        Dados(), {"Agencias.dat", "Empresas.dat", "Faixas.dat", "Materiais.dat", "Parm.dat",
                  "Trabalhos.dat"});
    // An error beep and one message listing all six tables.
    const std::vector<std::string> umaVez = {"sound|error", "message|Velantrisk 2022|" + texto};
    EXPECT_EQ(Dialogos->Log(), umaVez);
    // Closing the box activates the window again, and again: nothing more is shown.
    for (int i = 0; i < 3; ++i) w.FormActivate();
    EXPECT_EQ(Dialogos->Log(), umaVez);
    // The status line keeps naming the folder while its tables are missing.
    EXPECT_EQ(w.StatusLine->text().toStdString(), "O diretório '" + Dados() + "'");
    EXPECT_EQ(Titulo(w), "Velantrisk 2022");
    EXPECT_FALSE(Item("menuArquivosNovaFicha").isEnabled()) << "menus as with no company";
    EXPECT_FALSE(Item("menuFinalizar").isVisible());
    EXPECT_EQ(Fatos.Vezes("LeParm"), 0) << "nothing is read from a folder without its tables";

    // Put back, the folder works again; lost again later, it is reported again.
    testsupport::CriaArquivosDeTrabalho(Dados());
    w.FormActivate();
    EXPECT_EQ(Dialogos->Log(), umaVez);
    EXPECT_EQ(w.StatusLine->text(), "");
    EXPECT_TRUE(Item("menuFinalizar").isVisible());
    std::filesystem::remove_all(Dados());
    w.FormActivate();
    w.FormActivate();
    // The new loss adds two entries, a beep and a message, to the first two.
    EXPECT_EQ(Dialogos->Log().size(), 4u);
}

// The same error text is shown only once; a different text is shown at once, with a period
// appended.
TEST_F(MainWindow, AnActivationErrorIsShownOnceNotInALoop) {
    Empresas(1, true);
    Fatos.FalhaEm = "ContaRegionais";
    TFormPrincipal& w = Abre();
    const std::vector<std::string> umaVez = {"message|Velantrisk 2022|Table 'Regional' not found."};
    EXPECT_EQ(Dialogos->Log(), umaVez);
    for (int i = 0; i < 3; ++i) w.FormActivate();
    EXPECT_EQ(Dialogos->Log(), umaVez);
    EXPECT_FALSE(Item("menuImprimir").isEnabled());
    // Another error is new: it is shown.
    Fatos.FalhaEm = "LeParm";
    Fatos.FalhaTexto = "Table 'Parm' is damaged";
    w.FormActivate();
    w.FormActivate();
    EXPECT_EQ(Dialogos->Log().size(), 2u);
    EXPECT_EQ(Dialogos->Log().back(), "message|Velantrisk 2022|Table 'Parm' is damaged.");
    Fatos.FalhaEm.clear();
    w.FormActivate();
    // Once the failure is gone, one activation restores the menus and the caption.
    EXPECT_TRUE(Item("menuImprimir").isEnabled());
    EXPECT_EQ(Titulo(w), "Velantrisk 2022 - [Empresa 1]");
}

// The connection is tried at creation and at each activation (1 + 1 in Abre + 3 = 5), but its
// error is shown once.
TEST_F(MainWindow, AFailedConnectionIsShownOnceAndTriedAgain) {
    Empresas(1, false);
    Fatos.FalhaEm = "Conecta";
    Fatos.FalhaTexto = "Directory '/nao/existe' not found";
    TFormPrincipal& w = Abre();
    for (int i = 0; i < 3; ++i) w.FormActivate();
    EXPECT_EQ(Dialogos->Log(),
              std::vector<std::string>{"message|Velantrisk 2022|Directory '/nao/existe' not found."});
    EXPECT_EQ(Fatos.Vezes("Conecta"), 5) << "creation and each activation";
    EXPECT_EQ(Fatos.Vezes("ContaEmpresas"), 0);
    Fatos.FalhaEm.clear();
    w.FormActivate();
    // The sixth try succeeds; after that no activation connects again.
    EXPECT_EQ(Fatos.Vezes("Conecta"), 6);
    w.FormActivate();
    EXPECT_EQ(Fatos.Vezes("Conecta"), 6) << "connected once, it stays connected";
    EXPECT_TRUE(Item("menuArquivosNovaFicha").isEnabled());
}

// The window's platform activation runs the steps once per activation; antes counts those of Abre,
// and ContaRegionais stands for one pass through them.
TEST_F(MainWindow, ActivationEventsRunTheStepsOnceEach) {
    Empresas(1, false);
    TFormPrincipal& w = Abre();
    const int antes = Fatos.Vezes("ContaRegionais");
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testsupport::kEventWaitMs));
    // Lets queued events settle, so a nested second pass would have had time to show up in the
    // count.
    QTest::qWait(50);
    EXPECT_EQ(Fatos.Vezes("ContaRegionais"), antes + 1) << "one activation, not one inside another";
    QWidget outra;
    outra.show();
    outra.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&outra, testsupport::kEventWaitMs));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testsupport::kEventWaitMs));
    QTest::qWait(20);
    EXPECT_EQ(Fatos.Vezes("ContaRegionais"), antes + 2);
}

// Without data the window opens with no message, offering only what needs no data.
TEST_F(MainWindow, WithoutDataTheWindowOffersWhatNeedsNone) {
    TFormPrincipal& w = Abre(false);
    EXPECT_EQ(Titulo(w), "Velantrisk 2022");
    EXPECT_TRUE(Dialogos->Events.empty());
    EXPECT_FALSE(Item("menuImprimir").isEnabled());
    EXPECT_TRUE(Item("menuArquivosNovaEmpresa").isEnabled());
    Dialogos->MessageAnswers = {platform::ui::MsgButton::Yes};
    Item("menuFerramentasRegeneraIndex").trigger();
    EXPECT_EQ(Dialogos->Messages().back(), TextoJanelaIndisponivel("Reorganizar a Base de Dados"));
    // The documents' links need no data; the address comes from the settings written in SetUp.
    Item("menuDocumentosRegionais").trigger();
    EXPECT_EQ(Dialogos->Log().back(), "url|https://www.premio.example/qz2022-regionais");
    w.close();
    EXPECT_FALSE(w.isVisible());
}

// Built without openers, the window uses the program's own, which answer with a not-available
// message captioned "Alerta".
TEST_F(MainWindow, StandInOpenersSayTheWindowIsNotAvailableYet) {
    Empresas(1, true);
    Janela = std::make_unique<TFormPrincipal>(&Fatos);  // the program's own openers
    platform::ui::SetMainForm(Janela.get());
    Janela->FormActivate();
    Dialogos->Events.clear();
    Item("menuArquivosCadastroEmpresas").trigger();
    Item("menuGravacoesZiparTudo").trigger();
    EXPECT_EQ(Dialogos->Messages(),
              (std::vector<std::string>{TextoJanelaIndisponivel("Cadastro de Empresas"),
                                        TextoJanelaIndisponivel("Zipar Dados")}));
    EXPECT_EQ(Dialogos->Events[0].Caption, "Alerta");
}

TEST_F(MainWindow, PictureWithEveryToolButton) {
    // Two companies with entries: every tool button and the finishing notice show, and they fit
    // a window 1024 pixels wide without an overflow button.
    Empresas(2, true);
    TFormPrincipal& w = Abre();
    w.show();
    // The activation maximises the window, so its state is cleared before the resize can take
    // effect.
    QApplication::processEvents();  // the activation maximises the window to the small screen
    w.setWindowState(Qt::WindowNoState);
    w.resize(1024, 700);
    QApplication::processEvents();
    ASSERT_EQ(w.width(), 1024);
    QImage imagem = w.grab().toImage();
    if (const char* pasta = std::getenv("VELANTRISK_SCREENSHOTS"))
        imagem.save(QString::fromStdString(std::string(pasta) + "/DK2-main-entries.png"));
    // More than 50 colours shows that the window was actually painted.
    EXPECT_GT(testsupport::Colours(imagem), 50u);
    // Narrowed, the window keeps the width of the whole tool bar.
    for (int largura : {1024, 600}) {
        w.resize(largura, 700);
        QApplication::processEvents();
        // The width never falls below the smaller of the asked width and the minimum; at 600 the
        // minimum wins.
        EXPECT_GE(w.width(), std::min(largura, w.minimumWidth()));
        for (const char* nome :
             {"ToolBtnEncerra", "ToolBtnEnviarArquivos", "ToolBtnZipar", "LabelFinalizar"}) {
            QWidget* controle = w.ToolBar1->widgetForAction(&Item(nome));
            ASSERT_NE(controle, nullptr) << nome;
            EXPECT_TRUE(controle->isVisible())
                << nome << " is not pushed out of the tool bar at " << largura;
            // Each control's right edge lies inside the window, so none is cut off.
            EXPECT_LE(controle->mapTo(&w, QPoint(controle->width(), 0)).x(), w.width()) << nome;
        }
        if (largura == 600) {
            EXPECT_LT(w.width(), 1024);  // the minimum is what the buttons need, no more
            if (const char* pasta = std::getenv("VELANTRISK_SCREENSHOTS"))
                w.grab().toImage().save(QString::fromStdString(std::string(pasta) +
                                                               "/DK7-main-narrowest.png"));
        }
    }
}

TEST_F(MainWindow, HintsGoToTheStatusLineAndAMissingDocumentIsReported) {
    TFormPrincipal& w = Abre();
    // A status tip sent to the window goes to its status line.
    QStatusTipEvent dica("Exclui ficha");
    QApplication::sendEvent(&w, &dica);
    EXPECT_EQ(w.StatusLine->text().toStdString(), "Exclui ficha");

    ASSERT_EQ(FormPrincipal(), &w);
    Dialogos->Events.clear();
    // The apostrophe in the name is doubled in the message, and the site address comes from the
    // settings.
    AvisaArquivoNaoEncontrado("Modelo d'Ficha.doc");
    EXPECT_EQ(Dialogos->Log(),
              (std::vector<std::string>{
                  "sound|error",
                  "message|Velantrisk 2022|O arquivo 'Modelo d''Ficha.doc' não foi encontrado!\n"
                  "Verifique em \"Iniciar/Programas/Tesquimo/Prêmio Marvolento\".\n"
                  "Ou no site do Prêmio Marvolento (https://www.premio.example)."}));
}
