// The sheet grid inside the running program, driven by mouse and keys as a person drives it:
// the real start, the real data module over a data folder holding a company and three entries,
// the main window's tool bar, the grid and the sheet editor in their frames inside the main
// window. Message boxes go through the scripted dialog service.
//
// What is checked: the grid's "Retornar" leaves no frame behind and brings back the picture
// panel and the tool bar's "Fichas Técnicas", whether or not the editor was opened from the grid
// meanwhile; what the editor deletes or renames is what the grid shows when the person comes
// back to it, and a double click on a row opens that row's entry; a delete refused because
// another program has the entry in edit removes nothing of it (entry, piece file, address row)
// and says so in Portuguese, and the same delete once the entry is free removes what it should.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/DataModule.h"
#include "desk/FormFichaTecnica.h"
#include "desk/FormGridFichas.h"
#include "desk/FormPrincipal.h"
#include "desk/CaixaDePasta.h"
#include "desk/CopiaDeSeguranca.h"
#include "desk/PainelDeBackup.h"
#include "desk/SheetData.h"
#include "desk/Startup.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRATable.h"
#include "platform/core/Variant.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/InsereLinha.h"
#include "tests/desk/InstalacaoDeTeste.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempFolder;

// The person looks at the window: it becomes the active one, so that its boxes get and lose the
// focus (after a modal window the offscreen desktop gives the activation back to no one).
void Ativa(QWidget* janela) {
    if (janela->isActiveWindow()) return;
    janela->activateWindow();
    (void)QTest::qWaitForWindowActive(janela);
}

// Lets the events of a click run, and frees the windows that closed.
void Assenta() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

class SheetGridInProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        testsupport::PreparaPrimeiroInicio(temp_.File("programa"), temp_.File("run"));
        dialogs_->PrinterName = "Impressora Teste";
        ASSERT_TRUE(desk::StartProgram(program_, 0));
        QTest::qWait(50);  // the first activation, once the window is on the screen
        // A company with its agency and three entries, then the window activated again as after
        // a start on that folder.
        using testsupport::InsereLinha;
        InsereLinha("Empresas", {{"CodEmpresa", "1"},
                                 {"Empresa", "TESQUIMO"},
                                 {"CodRegional", "SP"},
                                 {"CodArea", "7"},
                                 {"Cidade", "São Paulo"},
                                 {"Estado", "SP"}});
        InsereLinha("Parm", {{"Empresa", "1"}, {"CodRegional", "SP"}});
        InsereLinha(
            "Agencias",
            {{"CodAgencia", "1"}, {"Agencia", "ALFA"}, {"Estado", "SP"}, {"CodEmpresa", "1"}});
        for (const auto& [cinsc, titulo] :
             {std::pair{"1", "Sol"}, std::pair{"2", "Lua"}, std::pair{"3", "Mar"}})
            InsereLinha("Trabalhos", {{"Cinsc", cinsc},
                                      {"CodEmpresa", "1"},
                                      {"CodCategoria", "IMP101"},
                                      {"Titulo", titulo},
                                      {"Cliente", "Banco Exemplo"},
                                      {"CodAgencia", "1"},
                                      {"Isolada", "Verdadeiro"}});
        Principal().FormActivate();
        ASSERT_TRUE(desk::AppState().EmpresaTemTrabalhos);
        dialogs_->Events.clear();
    }
    void TearDown() override {
        program_.MainWindow.reset();
        platform::ui::SetMainForm(nullptr);
        program_.DataModule.reset();
        desk::SetBD(nullptr);
        program_.Guard.reset();
        platform::ui::OverrideProgramFolder("");
        desk::AppState() = desk::TAppState{};
    }

    desk::TFormPrincipal& Principal() { return *program_.MainWindow; }
    QToolButton* BotaoDasFichas() {
        return Principal().findChild<QToolButton*>("ToolBtnBrowseFicha");
    }
    // The sheet grid on the screen, or null.
    desk::TFormGridFichas* Grade() {
        for (QWidget* w : Principal().findChildren<QWidget*>())
            if (auto* g = dynamic_cast<desk::TFormGridFichas*>(w)) return g;
        return nullptr;
    }
    QTableView* Linhas() { return Grade()->DBGrid1->findChild<QTableView*>(); }

    // The tool bar's "Fichas Técnicas" clicked: the grid it shows.
    desk::TFormGridFichas* AbreAGrade() {
        QToolButton* botao = BotaoDasFichas();
        EXPECT_TRUE(botao != nullptr && botao->isVisible() && botao->isEnabled());
        if (botao == nullptr) return nullptr;
        Ativa(&Principal());
        QTest::mouseClick(botao, Qt::LeftButton);
        Assenta();
        return Grade();
    }

    // The entry numbers and titles of the grid's rows, as shown.
    std::vector<std::pair<std::string, std::string>> Mostradas() {
        std::vector<std::pair<std::string, std::string>> out;
        for (int linha = 0; linha < Linhas()->model()->rowCount(); ++linha)
            out.emplace_back(Grade()->DBGrid1->CellText(linha, 0),
                             Grade()->DBGrid1->CellText(linha, 4));
        return out;
    }

    // A double click on a row of the grid: the editor it opened.
    desk::TFormFichaTecnica* ClicaDuasVezes(int linha) {
        QTableView* linhas = Linhas();
        Ativa(linhas->window());
        const QPoint onde = linhas->visualRect(linhas->model()->index(linha, 1)).center();
        QTest::mouseClick(linhas->viewport(), Qt::LeftButton, {}, onde);
        QTest::mouseDClick(linhas->viewport(), Qt::LeftButton, {}, onde);
        Assenta();
        return desk::FichaTecnicaAberta();
    }

    // The editor's "Retornar" clicked: the grid is on the screen again.
    void RetornaDoEditor(desk::TFormFichaTecnica* editor) {
        QTest::mouseClick(editor->BtnFim, Qt::LeftButton);
        Assenta();
        ASSERT_EQ(desk::FichaTecnicaAberta(), nullptr);
        ASSERT_NE(Grade(), nullptr);
        EXPECT_TRUE(Grade()->isVisible());
        EXPECT_EQ(Principal().MdiArea()->subWindowList().size(), 1) << "the editor's frame went";
    }

    // The main window as after its start: no frame in its child area, the picture panel shown,
    // the sheet table's item and tool button there and usable.
    void EsperaAJanelaInicial(const std::string& caso) {
        SCOPED_TRACE(caso);
        EXPECT_EQ(Grade(), nullptr);
        EXPECT_TRUE(Principal().MdiArea()->subWindowList().isEmpty()) << "an empty frame is left";
        EXPECT_TRUE(Principal().PanelTile->isVisible());
        EXPECT_FALSE(desk::AppState().GradeDeFichasAberta);
        QToolButton* botao = BotaoDasFichas();
        ASSERT_NE(botao, nullptr);
        EXPECT_TRUE(botao->isVisible()) << "the tool bar's \"Fichas Técnicas\"";
        EXPECT_TRUE(botao->isEnabled()) << "the tool bar's \"Fichas Técnicas\"";
        EXPECT_TRUE(Principal().Item("menuArquivosTabelaFichas")->isEnabled());
    }

    TempFolder temp_;
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", temp_.File("run")};
    platform::ui::TScriptedDialogsScope dialogs_;
    desk::TProgram program_;
};

// "Retornar" of the grid, from a fresh start and after an entry was opened from the grid and the
// editor closed again; each twice in a row, so that the button the first return brought back is
// the one the second uses.
TEST_F(SheetGridInProgram, ReturnClosesTheFrameAndBringsBackThePanelAndTheToolButton) {
    for (const bool comEditor : {false, true}) {
        for (int vez = 1; vez <= 2; ++vez) {
            const std::string caso =
                std::string(comEditor ? "after the editor" : "from a fresh start") + ", time " +
                std::to_string(vez);
            SCOPED_TRACE(caso);
            desk::TFormGridFichas* grade = AbreAGrade();
            ASSERT_NE(grade, nullptr);
            EXPECT_EQ(Principal().MdiArea()->subWindowList().size(), 1);
            EXPECT_FALSE(Principal().PanelTile->isVisible());
            EXPECT_FALSE(BotaoDasFichas()->isEnabled()) << "one grid at a time";
            if (comEditor) {
                desk::TFormFichaTecnica* editor = ClicaDuasVezes(1);
                ASSERT_NE(editor, nullptr);
                EXPECT_EQ(editor->DBInscricao->text().toStdString(), "2");
                RetornaDoEditor(editor);
            }
            QTest::mouseClick(Grade()->BtnFim, Qt::LeftButton);
            Assenta();
            EsperaAJanelaInicial(caso);
            if (comEditor && vez == 2) testsupport::GuardaFoto(&Principal(), "grade-retornar");
        }
    }
    EXPECT_EQ(dialogs_->Messages(), std::vector<std::string>{}) << "nothing was said";
}

// An entry deleted in the editor and another renamed there are seen in the grid when the person
// comes back to it; a double click on the row where the deleted entry was opens the entry shown
// there.
TEST_F(SheetGridInProgram, TheGridShowsWhatTheEditorDeletedAndRenamed) {
    ASSERT_NE(AbreAGrade(), nullptr);
    using Mostra = std::vector<std::pair<std::string, std::string>>;
    ASSERT_EQ(Mostradas(), (Mostra{{"1", "Sol"}, {"2", "Lua"}, {"3", "Mar"}}));

    // Entry 2 opened from the grid and deleted in the editor ("Excluir", the question answered
    // yes).
    desk::TFormFichaTecnica* editor = ClicaDuasVezes(1);
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->DBInscricao->text().toStdString(), "2");
    dialogs_->MessageAnswers = {platform::ui::MsgButton::Yes};
    Ativa(editor->window());
    QTest::mouseClick(editor->BtnExclui, Qt::LeftButton);
    Assenta();
    ASSERT_EQ(dialogs_->Messages().size(), 1u);
    EXPECT_EQ(dialogs_->Messages()[0], "Tem certeza que quer excluir a inscrição 2:\r\n'Lua'?");
    RetornaDoEditor(editor);
    EXPECT_EQ(Mostradas(), (Mostra{{"1", "Sol"}, {"3", "Mar"}}));

    // The row where entry 2 was shows entry 3, and opens it.
    editor = ClicaDuasVezes(1);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->DBInscricao->text().toStdString(), "3");

    // Its title typed anew and saved ("Gravar").
    platform::ui::TDBComboBox* titulo = editor->Caixa("Titulo");
    ASSERT_NE(titulo, nullptr);
    Ativa(editor->window());
    titulo->setFocus();
    QApplication::processEvents();
    titulo->lineEdit()->selectAll();
    QTest::keyClick(titulo->lineEdit(), Qt::Key_Delete);
    QTest::keyClicks(titulo->lineEdit(), "Mar Aberto");
    editor->DBMemo1->setFocus();
    QApplication::processEvents();
    QTest::mouseClick(editor->BtnOK, Qt::LeftButton);
    Assenta();
    EXPECT_EQ(titulo->Text(), "Mar Aberto");
    RetornaDoEditor(editor);
    EXPECT_EQ(Mostradas(), (Mostra{{"1", "Sol"}, {"3", "Mar Aberto"}}));
    EXPECT_EQ(desk::BD()->Linhas({"SELECT Cinsc, Titulo FROM Trabalhos ORDER BY Cinsc"},
                                 {"Cinsc", "Titulo"}),
              (std::vector<std::vector<std::string>>{{"1", "Sol"}, {"3", "Mar Aberto"}}));

    // The first row still opens the first entry.
    editor = ClicaDuasVezes(0);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->DBInscricao->text().toStdString(), "1");
    RetornaDoEditor(editor);
    QTest::mouseClick(Grade()->BtnFim, Qt::LeftButton);
    Assenta();
    EsperaAJanelaInicial("after the changes");
}

// A backup made from the menu while the grid and the editor are open, a title typed in the
// editor and not saved: the windows close first, as they close by themselves (the typed title is
// kept as closing the editor keeps it); afterwards the grid shows every entry and the editor
// saves.
TEST_F(SheetGridInProgram, ABackupClosesTheGridAndTheEditorFirst) {
    ASSERT_NE(AbreAGrade(), nullptr);
    desk::TFormFichaTecnica* editor = ClicaDuasVezes(1);
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->DBInscricao->text().toStdString(), "2");
    auto digita = [&](desk::TFormFichaTecnica* e, const char* texto) {
        platform::ui::TDBComboBox* titulo = e->Caixa("Titulo");
        ASSERT_NE(titulo, nullptr);
        Ativa(e->window());
        titulo->setFocus();
        QApplication::processEvents();
        titulo->lineEdit()->selectAll();
        QTest::keyClick(titulo->lineEdit(), Qt::Key_Delete);
        QTest::keyClicks(titulo->lineEdit(), texto);
    };
    digita(editor, "Lua Cheia");

    // "Copiar Arquivos de Dados para Outro Diretório (Backup)", the folder typed, "Prosseguir".
    Principal().Item("menuGravacoesGravarBackup")->trigger();
    Assenta();
    auto* painel = Principal().findChild<desk::TPainelDeBackup*>("Panel2");
    ASSERT_NE(painel, nullptr);
    ASSERT_TRUE(painel->isVisible());
    painel->Dir1->SetTexto(temp_.File("copia"));
    QTest::mouseClick(painel->BtnProssegue, Qt::LeftButton);
    Assenta();
    EXPECT_EQ(dialogs_->Messages(), std::vector<std::string>{desk::kBackupRealizado});
    EsperaAJanelaInicial("after the backup");

    // The grid opened again shows the entries; an entry typed and saved there is saved.
    ASSERT_NE(AbreAGrade(), nullptr);
    using Mostra = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(Mostradas(), (Mostra{{"1", "Sol"}, {"2", "Lua Cheia"}, {"3", "Mar"}}))
        << "the typed title is kept as closing the editor keeps it";
    editor = ClicaDuasVezes(1);
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->DBInscricao->text().toStdString(), "2");
    digita(editor, "Lua Nova");
    editor->DBMemo1->setFocus();
    QApplication::processEvents();
    QTest::mouseClick(editor->BtnOK, Qt::LeftButton);
    Assenta();
    RetornaDoEditor(editor);
    EXPECT_EQ(Mostradas(), (Mostra{{"1", "Sol"}, {"2", "Lua Nova"}, {"3", "Mar"}}));
    EXPECT_EQ(desk::BD()->Linhas({"SELECT Cinsc, Titulo FROM Trabalhos ORDER BY Cinsc"},
                                 {"Cinsc", "Titulo"}),
              (std::vector<std::vector<std::string>>{{"1", "Sol"}, {"2", "Lua Nova"}, {"3", "Mar"}}));
    // No box spoke of a table the windows had lost (the entries' empty dates are said at
    // "Gravar", as always).
    for (const std::string& texto : dialogs_->Messages())
        EXPECT_EQ(texto.find("não encontrado"), std::string::npos) << texto;
}

// Another program on the same data folder: it puts an entry of Trabalhos in edit through a
// table component of its own (holding the entry's record lock) and lets it go when told.
enum class OpDoOutro : std::int64_t { Edita, Libera, Exit };
using OutroPrograma = testsupport::CommandPeer<OpDoOutro>;

void ServeOutroPrograma(int in, int out) {
    if (engine::components::GetEngineComponent() == nullptr)
        engine::components::InitializeDatabaseComponents();
    std::unique_ptr<engine::components::TKESTRATable> tabela;
    OutroPrograma::Command comando{};
    while (OutroPrograma::Next(in, comando)) {
        std::int64_t resposta = 1;
        try {
            switch (comando.op) {
                case OpDoOutro::Edita:
                    tabela = std::make_unique<engine::components::TKESTRATable>(nullptr);
                    tabela->SetDatabaseName(comando.name);
                    tabela->SetTableName("Trabalhos");
                    tabela->Open();
                    if (!tabela->FindKey({platform::Variant(static_cast<int32_t>(comando.a))}))
                        resposta = 0;
                    else
                        tabela->Edit();
                    break;
                case OpDoOutro::Libera:
                    tabela->Cancel();
                    tabela->Close();
                    tabela.reset();
                    break;
                case OpDoOutro::Exit:
                    return;
            }
        } catch (const std::exception&) {
            resposta = -1;
        }
        if (!OutroPrograma::Reply(out, resposta)) return;
    }
}

// The other program exists before this one opens any file of the data folder.
class SheetGridWithAnotherProgram : public SheetGridInProgram {
  protected:
    void SetUp() override {
        outro_ = std::make_unique<OutroPrograma>(&ServeOutroPrograma);
        SheetGridInProgram::SetUp();
    }
    void TearDown() override {
        outro_.reset();
        SheetGridInProgram::TearDown();
    }
    // Entry 1 gets a newspaper piece (its row and its file) and a digital address.
    void PecasDoTrabalho1() {
        desk::BD()->ExecutaSQL(
            {"UPDATE Trabalhos SET QtJornal = 1, QtDigital = 1 WHERE Cinsc = 1"});
        testsupport::InsereLinha("Materiais", {{"Cinsc", "1"},
                                               {"Seq", "1"},
                                               {"CodFormato", "JOR"},
                                               {"Material", kArquivo},
                                               {"CodEmpresa", "1"}});
        testsupport::InsereLinha("Materiais", {{"Cinsc", "1"},
                                               {"Seq", "1"},
                                               {"CodFormato", "DIG"},
                                               {"Material", kEndereco},
                                               {"CodEmpresa", "1"}});
        std::filesystem::create_directories(desk::AppState().PathDados + "impressas");
        std::ofstream(Peca()) << "jpeg";
        ASSERT_EQ(LinhasDoTrabalho1(), Todas());
    }
    std::string Peca() { return desk::AppState().PathDados + "impressas/" + kArquivo; }
    using Valores = std::vector<std::vector<std::string>>;
    Valores LinhasDoTrabalho1() {
        return desk::BD()->Linhas({"SELECT CodFormato, Material FROM Materiais WHERE Cinsc = 1",
                                   "ORDER BY CodFormato"},
                                  {"CodFormato", "Material"});
    }
    static Valores Todas() { return {{"DIG", kEndereco}, {"JOR", kArquivo}}; }

    static constexpr const char* kArquivo = "ALFA-SOL(jor)-1.jpg";
    static constexpr const char* kEndereco = "https://www.exemplo.com.br/sol";
    std::unique_ptr<OutroPrograma> outro_;
};

// Entry 1 has a newspaper piece (its row and its file) and a digital address. Another program
// has entry 1 in edit: "Excluir o trabalho selecionado", "Sim" says in Portuguese that the entry
// is in use, and the entry, its file and both rows stay. Once the other program lets it go, the
// same clicks delete the entry, its file and its address row (the image row stays, as the
// editor's delete leaves it).
TEST_F(SheetGridWithAnotherProgram, ADeleteRefusedByAnotherProgramsLockRemovesNothing) {
    desk::TBD& bd = *desk::BD();
    PecasDoTrabalho1();
    const std::string dados = desk::AppState().PathDados;
    const std::string arquivo = kArquivo;
    const std::string peca = Peca();
    auto linhasDoTrabalho1 = [&] { return LinhasDoTrabalho1(); };
    const Valores todas = Todas();
    ASSERT_EQ(outro_->Run(OpDoOutro::Edita, dados, 1), 1) << "the other program edits entry 1";
    ASSERT_NE(AbreAGrade(), nullptr);
    using Mostra = std::vector<std::pair<std::string, std::string>>;
    ASSERT_EQ(Mostradas(), (Mostra{{"1", "Sol"}, {"2", "Lua"}, {"3", "Mar"}}));
    auto excluiAPrimeira = [&] {
        QTableView* linhas = Linhas();
        Ativa(linhas->window());
        QTest::mouseClick(linhas->viewport(), Qt::LeftButton, {},
                          linhas->visualRect(linhas->model()->index(0, 1)).center());
        Assenta();
        dialogs_->Events.clear();
        dialogs_->MessageAnswers = {platform::ui::MsgButton::Yes};
        QTest::mouseClick(Grade()->BtnExclui, Qt::LeftButton);
        Assenta();
    };

    excluiAPrimeira();
    const std::string pergunta = "Tem certeza que quer excluir a inscrição 1:\r\n'Sol'?";
    EXPECT_EQ(dialogs_->Messages(), (std::vector<std::string>{pergunta, desk::TextoFichaEmUso(1)}));
    EXPECT_EQ(desk::TextoFichaEmUso(1),
              "A inscrição 1 está sendo usada por outro usuário e não pode ser excluída agora.\r\n"
              "Nada dela foi excluído. Tente de novo quando ela for liberada.");
    for (const std::string& texto : dialogs_->Messages())
        EXPECT_EQ(texto.find("lock"), std::string::npos) << texto;
    EXPECT_EQ(bd.ContaLinhas({"SELECT * FROM Trabalhos WHERE Cinsc = 1"}), 1);
    EXPECT_EQ(linhasDoTrabalho1(), todas) << "the address row stays with its entry";
    EXPECT_TRUE(std::filesystem::exists(peca)) << "the piece file stays with its entry";
    EXPECT_EQ(Mostradas(), (Mostra{{"1", "Sol"}, {"2", "Lua"}, {"3", "Mar"}}));

    ASSERT_EQ(outro_->Run(OpDoOutro::Libera), 1);
    excluiAPrimeira();
    EXPECT_EQ(dialogs_->Messages(), std::vector<std::string>{pergunta});
    EXPECT_EQ(bd.ContaLinhas({"SELECT * FROM Trabalhos WHERE Cinsc = 1"}), 0);
    EXPECT_EQ(linhasDoTrabalho1(), (Valores{{"JOR", arquivo}}));
    EXPECT_FALSE(std::filesystem::exists(peca));
    EXPECT_EQ(Mostradas(), (Mostra{{"2", "Lua"}, {"3", "Mar"}}));
}

}  // namespace
