// The main window's check of the entries reaches the web page of the company's entries through
// the openers this layer installs: after the check's notice the page's save dialog comes, and the
// page of the active company is written into the program folder, so that a backup of the data
// folder afterwards finds only data files.
#include <gtest/gtest.h>

#include <QAction>
#include <filesystem>

#include "desk/CopiaDeSeguranca.h"
#include "desk/FormPrincipal.h"
#include "outputs/JanelasDasSaidas.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/FakeDadosDaJanelaPrincipal.h"
#include "tests/outputs/PageFixture.h"
#include "tests/platform/ui/QtTestSupport.h"

namespace {

class MainWindowPage : public testsupport::PaginaFixture {};

TEST_F(MainWindowPage, CheckOfTheEntriesWritesThePage) {
    testsupport::EnsureApplication();
    Ativa(7, "Alfa Comunicação", "SP");
    Inscricao({{"Cinsc", "1"}, {"CodCategoria", "FIL101"}, {"Titulo", "Verão"}},
              {{"FIL", "https://youtu.be/AAAAAAAAAAA"}});
    testsupport::CriaArquivosDeTrabalho(Dados);
    testsupport::WriteFile(Programa + "Velantrisk2022.ini",
                           "[Init]\nPathDados=" + Dados +
                               "\nDadosCriados=S\nPermiteProcura=0\n"
                               "DefaultPrinter=P\nURLdoSite=https://www.tesquimo.example\n");
    platform::ui::OverrideProgramFolder(Programa);
    platform::ui::SetApplicationTitle("Velantrisk 2022");

    testsupport::TDadosFalsos dados;
    dados.Empresas = {{7, "Alfa Comunicação", "10"}};
    dados.Parm = {7, "SP"};
    dados.Trabalhos = {{1, 7, {{"qtfilme", 1}}}};
    dados.Materiais = {{1, 1, "FIL", "https://youtu.be/AAAAAAAAAAA"}};
    desk::TJanelas janelas;
    janelas.ChecaInscricoes = [] { return 1; };
    janelas.ArquivosDesnecessarios = [] { return false; };
    outputs::InstalaJanelasDasSaidas(janelas, Banco);

    platform::ui::TScriptedDialogsScope dialogs;
    {
        desk::TFormPrincipal janela(&dados, &janelas);
        janela.FormActivate();
        ASSERT_EQ(desk::AppState().NomeEmpresaAtiva, "Alfa Comunicação");
        dialogs->Events.clear();
        janela.Item("menuFinalizarChecarInscricoes")->trigger();
    }
    platform::ui::OverrideProgramFolder("");
    const std::vector<std::string> log = dialogs->Log();
    ASSERT_EQ(log.size(), 8u) << testing::PrintToString(log);
    EXPECT_EQ(log[4], std::string("message|Velantrisk 2022|") + desk::kAvisoDaPagina);
    EXPECT_EQ(log[5], "save-file|Salvar Ata em Formato HTML");
    const std::string pagina = Programa + "qz2022sp-alfa_comunicacao-trabalhos.html";
    EXPECT_EQ(log[7], "message|Velantrisk 2022|Arquivo salvo com o nome de\r" + pagina);
    ASSERT_TRUE(std::filesystem::exists(pagina));
    EXPECT_NE(testsupport::ReadWholeFile(pagina).find("youtube.com/embed/AAAAAAAAAAA"),
              std::string::npos);

    // The program's own page is no stranger to the data folder's backup that follows.
    std::filesystem::create_directories(Pasta.File("backup"));
    const desk::TCopiaFeita copia = desk::GravaArquivosDeDados(Dados, Pasta.File("backup"));
    EXPECT_TRUE(copia.Indevidos.empty()) << testing::PrintToString(copia.Indevidos);
    EXPECT_TRUE(copia.Completa()) << (copia.Falha ? copia.Falha->Arquivo : std::string());
    EXPECT_FALSE(copia.Copiados.empty());
}

}  // namespace
