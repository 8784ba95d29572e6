// The print menu's commands as the program runs them: the data module on a data folder made from
// the installation's tables, a company with two agencies, entries with pieces (pictures made with
// libjpeg, web addresses), the commands installed over the module's statements, and every form,
// sheet and label printed through the report layer into a PDF read back with poppler.
#include <gtest/gtest.h>

#include <QAction>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/ComandosDeImpressao.h"
#include "desk/DataModule.h"
#include "desk/FichaPecas.h"
#include "desk/FormFichaTecnica.h"
#include "desk/FormPrincipal.h"
#include "desk/Janelas.h"
#include "desk/MainWindowData.h"
#include "desk/MainWindowRules.h"
#include "desk/WorkingTables.h"
#include "outputs/JanelasDasSaidas.h"
#include "outputs/RelFicha.h"
#include "platform/core/Exceptions.h"
#include "platform/report/QRPrinter.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/InsereLinha.h"
#include "tests/desk/InstalacaoDeTeste.h"
#include "tests/desk/JpegFixture.h"
#include "tests/outputs/RelatorioEmPdf.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

class PrintOnRealData : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        desk::AppState() = desk::TAppState{};
        desk::TAppState& app = desk::AppState();
        app.Ano = "2022";
        app.ArquivoIni = "Velantrisk2022.ini";
        platform::ui::SetApplicationTitle("Velantrisk 2022");
        fs::create_directories(Programa());
        testsupport::InstalaDadosIniciais(Programa());
        std::ofstream(Programa() + "Velantrisk2022.ini")
            << "[Init]\nPathDados=" << Dados() << "\nDefaultPrinter=HP LaserJet\nPermiteProcura=0\n";
        platform::ui::OverrideProgramFolder(Programa());
        app.PathExe = Programa();
        app.PathDados = Dados();
        platform::report::InstallPrinters(&impressoras_);
        platform::SetApplicationExceptionHook(
            [this](const std::exception& e) { erros_.push_back(e.what()); });

        // The program's start: the module, the print menu over its statements, the main window
        // connecting the data folder.
        bd_ = std::make_unique<desk::TBD>();
        desk::SetBD(bd_.get());
        outputs::InstalaJanelasDasSaidas(janelas_, outputs::ConsultaDoBD());
        janela_ = std::make_unique<desk::TFormPrincipal>(bd_->DadosDaJanelaPrincipal(), &janelas_);
        platform::ui::SetMainForm(janela_.get());
        janela_->resize(1000, 700);
        janela_->show();
        janela_->FormActivate();
        for (const char* pasta : {"impressas", "exterior", "promo", "design"})
            fs::create_directories(Dados() + pasta);
    }
    void TearDown() override {
        if (desk::TFormFichaTecnica* editor = desk::FichaTecnicaAberta()) delete editor;
        janela_.reset();
        platform::ui::SetMainForm(nullptr);
        bd_.reset();
        desk::SetBD(nullptr);
        platform::SetApplicationExceptionHook(nullptr);
        platform::report::InstallPrinters(nullptr);
        platform::ui::OverrideProgramFolder("");
        desk::AppState() = desk::TAppState{};
    }

    // The print menu's item, as the person chooses it (enabled as the window left it).
    void Imprime(const std::string& item) {
        QAction* acao = janela_->Item(item);
        ASSERT_NE(acao, nullptr) << item;
        ASSERT_TRUE(acao->isEnabled()) << item;
        acao->trigger();
    }

    std::string Programa() const { return temp_.File("programa") + "/"; }
    std::string Dados() const { return temp_.File("dados") + "/"; }

    // The company as the register leaves it, its two agencies, and the company made active.
    void Empresa() {
        testsupport::InsereLinha("Empresas", {{"CodEmpresa", "7"},
                                              {"Empresa", "Tesquimo Comunicação"},
                                              {"CodArea", "5"},
                                              {"CodRegional", "SP"},
                                              {"Endereco", "Rua das Flores, 10"},
                                              {"Bairro", "Centro"},
                                              {"Cep", "01000-000"},
                                              {"Cidade", "São Paulo"},
                                              {"Estado", "SP"},
                                              {"DDD", "11"},
                                              {"Telefone1", "3333-4444"},
                                              {"DirResp", "Ana Souza"},
                                              {"DirCargo", "Diretora de Criação"},
                                              {"Email", "ana@tesquimo.example"}});
        testsupport::InsereLinha("Agencias", {{"CodAgencia", "1"},
                                              {"Agencia", "Alfa Propaganda"},
                                              {"Estado", "SP"},
                                              {"CodEmpresa", "7"}});
        testsupport::InsereLinha("Agencias", {{"CodAgencia", "2"},
                                              {"Agencia", "Beta Digital"},
                                              {"Estado", "RS"},
                                              {"CodEmpresa", "7"}});
        bd_->DefineEmpresaAtiva(7, "SP", "Tesquimo Comunicação");
    }
    // The window takes the company and its entries (as when it is activated again).
    void Ativa() { janela_->FormActivate(); }
    // An entry of the company with its credits and counts (those not given 0, as the editor
    // makes a new sheet).
    void Inscricao(int cinsc, const std::string& categoria, const std::string& titulo,
                   const std::string& agencia, std::map<std::string, std::string> campos) {
        for (const char* contagem : {"QtFilme", "QtRadio", "QtJornal", "QtRevista", "QtExterior",
                                     "QtDigital", "QtWebsite", "QtPromo", "QtDesign",
                                     "QtApresentacao", "QtVideocase"})
            campos.emplace(contagem, "0");
        campos["Cinsc"] = std::to_string(cinsc);
        campos["CodEmpresa"] = "7";
        campos["CodCategoria"] = categoria;
        campos["Titulo"] = titulo;
        campos["CodAgencia"] = agencia;
        campos["Cliente"] = "Polo Bebidas";
        campos["Produto"] = "Suco";
        campos["DiretorCriacao"] = "Carla Dias";
        campos["Aprovacao"] = "Pedro Lima";
        testsupport::InsereLinha("Trabalhos", campos);
    }
    void Peca(int cinsc, int seq, const std::string& formato, const std::string& material) {
        testsupport::InsereLinha("Materiais", {{"Cinsc", std::to_string(cinsc)},
                                               {"Seq", std::to_string(seq)},
                                               {"CodFormato", formato},
                                               {"Material", material},
                                               {"CodEmpresa", "7"}});
    }
    // A newspaper piece under its demanded name, with its picture in the folder.
    std::string Jornal(int cinsc, int seq, const std::string& agencia, const std::string& titulo) {
        const std::string nome = desk::NomeExigido(agencia, titulo, desk::TMidia::Jornal, seq);
        Peca(cinsc, seq, "JOR", nome);
        testsupport::MakeJpeg(Dados() + "impressas/" + nome, JCS_RGB, 3, false, 320, 200);
        return nome;
    }

    std::string Texto() { return testsupport::TextoDoPdf(pdf_); }
    std::string Info(const std::string& campo) { return testsupport::InfoDoPdf(pdf_, campo); }
    void Contem(const std::string& texto, const std::vector<std::string>& trechos) {
        for (const std::string& t : trechos)
            EXPECT_NE(texto.find(t), std::string::npos) << t << "\n---\n" << texto;
    }

    testsupport::TempFolder temp_;
    platform::ui::TScriptedDialogsScope dialogos_;
    std::string pdf_ = temp_.File("impresso.pdf");
    testsupport::PreviewEmPdf visualizacao_{pdf_};
    platform::report::TRecordingPrinters impressoras_{
        {{"HP LaserJet"}, {"Microsoft Print to PDF"}}};
    std::unique_ptr<desk::TBD> bd_;
    desk::TJanelas janelas_;
    std::unique_ptr<desk::TFormPrincipal> janela_;
    std::vector<std::string> erros_;
};

TEST_F(PrintOnRealData, FormsSheetsListingsAndLabelsOfACompanysEntries) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    Empresa();
    // A newspaper series of two pieces, a film, and a website with its address.
    Inscricao(1, "IMP101", "Sol de verão", "1", {{"Isolada", "Falso"}, {"QtJornal", "2"}});
    const std::string jornal1 = Jornal(1, 1, "Alfa Propaganda", "Sol de verão");
    const std::string jornal2 = Jornal(1, 2, "Alfa Propaganda", "Sol de verão");
    Inscricao(2, "FIL101", "Lua cheia", "2", {{"Isolada", "Verdadeiro"}, {"QtFilme", "1"}});
    Peca(2, 1, "FIL", "http://youtu.be/aBcDeFgHiJk");
    Ativa();
    dialogos_->Events.clear();

    // The cost form: the datasets closed, the check passed, the PDF printer named, one page.
    Imprime("menuImprimirCustos");
    ASSERT_EQ(visualizacao_.Vezes, 1) << testing::PrintToString(dialogos_->Log());
    EXPECT_EQ(Info("Title"), "Tesquimo Comunicação - Formulário de Custos");
    const std::string custos = Texto();
    Contem(custos, {"FORMULÁRIO DE CUSTOS", "1 Filme - Peças Isoladas x R$ 570,00 = R$ 570,00",
                    "Empresa Responsável pela Inscrição: Tesquimo Comunicação",
                    "Nome: Ana Souza"});
    EXPECT_EQ(custos.find("ATENÇÃO"), std::string::npos) << custos;
    ASSERT_EQ(dialogos_->Messages().size(), 1u) << testing::PrintToString(dialogos_->Log());
    EXPECT_NE(dialogos_->Messages()[0].find("Microsoft Print to PDF"), std::string::npos);

    // The list of entries and the two listings.
    Imprime("menuImprimirRelacaoTrabalhos");
    ASSERT_EQ(visualizacao_.Vezes, 2);
    EXPECT_EQ(Info("Title"), "Tesquimo Comunicação - Relação de Trabalhos Inscritos");
    Contem(Texto(), {"'Sol de verão', da Alfa Propaganda para Polo Bebidas.",
                     "'Lua cheia', da Beta Digital para Polo Bebidas."});
    Imprime("menuImprimirListagemdeJPG");
    ASSERT_EQ(visualizacao_.Vezes, 3);
    EXPECT_EQ(Info("Title"), "Tesquimo Comunicação - Listagem de Inscrições com Arquivos JPG");
    // The demanded names whole, each on its line.
    Contem(Texto(), {jornal1, jornal2});
    testsupport::GuardaArquivo(pdf_, "DK8-real-listagem-jpg.pdf");
    Imprime("menuImprimirListagemdeDigitais");
    ASSERT_EQ(visualizacao_.Vezes, 4);
    EXPECT_EQ(Info("Title"), "Tesquimo Comunicação - Listagem de Materiais Online");
    Contem(Texto(), {"http://youtu.be/aBcDeFgHiJk"});

    // Every sheet of the company, one page each.
    dialogos_->Events.clear();
    Imprime("menuImprimirTodasFichas");
    ASSERT_EQ(visualizacao_.Vezes, 5);
    EXPECT_EQ(visualizacao_.Paginas, 2);
    EXPECT_EQ(dialogos_->Messages(), std::vector<std::string>{desk::kAvisoFichasImpressas});
    Contem(Texto(), {"FICHA TÉCNICA", "Sol de verão", "Lua cheia", "Carla Dias"});

    // The sheet and the labels of the entry in the editor.
    ASSERT_NE(bd_->DadosDaFichaTecnica(), nullptr);
    desk::AbreFichaNoEditor(*bd_->DadosDaFichaTecnica(), 1);
    Imprime("menuImprimirFichaAtual");
    ASSERT_EQ(visualizacao_.Vezes, 6);
    EXPECT_EQ(visualizacao_.Paginas, 1);
    EXPECT_EQ(Info("Title"), "Tesquimo Comunicação - Ficha Técnica: Sol de verão");
    const std::string ficha = Texto();
    Contem(ficha, {"Sol de verão", "Alfa Propaganda", "Polo Bebidas"});
    EXPECT_EQ(ficha.find("Lua cheia"), std::string::npos) << ficha;
    dialogos_->Events.clear();
    Imprime("menuImprimirEtiquetaAtual");
    ASSERT_EQ(visualizacao_.Vezes, 7) << testing::PrintToString(dialogos_->Log());
    EXPECT_EQ(Info("Title"), outputs::kTituloRelEtiqueta);
    testsupport::GuardaArquivo(pdf_, "DK8-real-etiquetas.pdf");
    Contem(Texto(), {"01/02", "02/02", "Sol de verão", "Alfa Propaganda", "Polo Bebidas"});

    // The film has no label: the notice, and no preview.
    desk::AbreFichaNoEditor(*bd_->DadosDaFichaTecnica(), 2);
    dialogos_->Events.clear();
    Imprime("menuImprimirEtiquetaAtual");
    EXPECT_EQ(visualizacao_.Vezes, 7);
    EXPECT_EQ(dialogos_->Messages(), std::vector<std::string>{desk::kSemEtiquetas});
    EXPECT_EQ(erros_, std::vector<std::string>{});
}

TEST_F(PrintOnRealData, TheCostFormOfEntriesWithProblemsCarriesTheWarning) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    Empresa();
    // A film entry without its film: the check finds it.
    Inscricao(1, "FIL101", "Sem filme", "1", {{"Isolada", "Verdadeiro"}});
    Ativa();
    dialogos_->Events.clear();
    Imprime("menuImprimirCustos");
    ASSERT_EQ(visualizacao_.Vezes, 1) << testing::PrintToString(dialogos_->Log());
    Contem(Texto(), {"ATENÇÃO: ESTAS INSCRIÇÕES TÊM ERROS"});
    ASSERT_FALSE(dialogos_->Messages().empty());
    EXPECT_EQ(dialogos_->Messages().front(), desk::kAvisoErrosNasInscricoes);
    EXPECT_EQ(erros_, std::vector<std::string>{});
}

}  // namespace
