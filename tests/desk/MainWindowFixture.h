// The main window on the offscreen platform over stand-in data: a program folder with its
// settings file (data folder, site address, printer), a data folder holding the working tables,
// scripted dialogs and openers that record which window was asked for.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/FormPrincipal.h"
#include "desk/Janelas.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/FakeDadosDaJanelaPrincipal.h"
#include "tests/platform/ui/QtTestSupport.h"

namespace testsupport {

inline constexpr const char* kSiteDeTeste = "https://www.premio.example";

// Openers that record their calls ("CadastroDeEmpresas", "ZipaArquivos(true)", ...) and answer
// as the test sets.
struct TJanelasGravadas {
    desk::TJanelas Janelas;
    std::vector<std::string> Abertas;
    int RespostaDoAviso = 1;
    bool EditorAbre = true;
    bool GradeAbre = true;
    int RespostaDaChecagem = 1;
    bool HaArquivosDesnecessarios = false;

    TJanelasGravadas() {
        auto grava = [this](const char* nome) { return [this, nome] { Abertas.push_back(nome); }; };
        Janelas.NovaEmpresa = grava("NovaEmpresa");
        Janelas.CadastroDeEmpresas = grava("CadastroDeEmpresas");
        Janelas.EscolheEmpresaAtiva = grava("EscolheEmpresaAtiva");
        Janelas.AvisoDePrimeiraFicha = [this] {
            Abertas.push_back("AvisoDePrimeiraFicha");
            return RespostaDoAviso;
        };
        Janelas.NovaFicha = [this] {
            Abertas.push_back("NovaFicha");
            return EditorAbre;
        };
        Janelas.GradeDeFichas = [this] {
            Abertas.push_back("GradeDeFichas");
            return GradeAbre;
        };
        Janelas.RetornaDaGradeDeFichas = grava("RetornaDaGradeDeFichas");
        Janelas.Configuracoes = grava("Configuracoes");
        Janelas.ChecaInscricoes = [this] {
            Abertas.push_back("ChecaInscricoes");
            return RespostaDaChecagem;
        };
        Janelas.PaginaDaEmpresa = grava("PaginaDaEmpresa");
        Janelas.ArquivosDesnecessarios = [this] {
            Abertas.push_back("ArquivosDesnecessarios");
            return HaArquivosDesnecessarios;
        };
        Janelas.FormularioDeCustos = grava("FormularioDeCustos");
        Janelas.RelacaoDeTrabalhos = grava("RelacaoDeTrabalhos");
        Janelas.ListagemDeJpg = grava("ListagemDeJpg");
        Janelas.ListagemDeDigitais = grava("ListagemDeDigitais");
        Janelas.TodasAsFichas = grava("TodasAsFichas");
        Janelas.FichaAtual = grava("FichaAtual");
        Janelas.EtiquetaAtual = grava("EtiquetaAtual");
        Janelas.ConfiguraImpressora = grava("ConfiguraImpressora");
        Janelas.GravaBackup = grava("GravaBackup");
        Janelas.RecuperaBackup = grava("RecuperaBackup");
        Janelas.ZipaArquivos = [this](bool comPecas) {
            Abertas.push_back(comPecas ? "ZipaArquivos(true)" : "ZipaArquivos(false)");
        };
    }
};

class MainWindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureApplication();
        desk::AppState() = desk::TAppState{};
        desk::AppState().Ano = "2022";
        platform::ui::SetApplicationTitle("Velantrisk 2022");
        platform::ui::OverrideProgramFolder(Programa());
        std::filesystem::create_directories(Programa());
        CriaArquivosDeTrabalho(Dados());
        // The automatic update check stays off: nothing here depends on the machine's network.
        WriteFile(Ini(), "[Init]\nPathDados=" + Dados() + "\nURLdoSite=" + kSiteDeTeste +
                             "\nDefaultPrinter=Impressora Teste\nDadosCriados=S\nPermiteProcura=0"
                             "\nVersaoInstalada=2022.1.4\n");
    }
    void TearDown() override {
        Janela.reset();
        platform::ui::SetMainForm(nullptr);
        platform::ui::OverrideProgramFolder("");
        desk::AppState() = desk::TAppState{};
    }

    std::string Programa() { return temp_.File("programa") + "/"; }
    std::string Dados() { return temp_.File("dados") + "/"; }
    std::string Ini() { return Programa() + "Velantrisk2022.ini"; }

    // Creates the window (over the stand-in data unless told otherwise) and activates it once.
    desk::TFormPrincipal& Abre(bool comDados = true) {
        Janela = std::make_unique<desk::TFormPrincipal>(comDados ? &Fatos : nullptr,
                                                        &Gravadas.Janelas);
        platform::ui::SetMainForm(Janela.get());
        Janela->FormActivate();
        return *Janela;
    }

    // Companies 1..n ("Empresa 1", ...), the first one active; the active company gets entries
    // when asked, and an agency.
    void Empresas(int n, bool comTrabalhos) {
        for (int i = 1; i <= n; ++i)
            Fatos.Empresas.push_back({i, "Empresa " + std::to_string(i), "10"});
        if (n > 0) Fatos.Parm = {1, "SP"};
        if (n > 0) Fatos.Agencias.push_back({1, 1});
        if (comTrabalhos) Fatos.Trabalhos.push_back({7, 1, {{"qtjornal", 1}}});
    }

    // A named item; fails the test when the window lacks it.
    QAction& Item(const std::string& name) {
        QAction* item = Janela->Item(name);
        EXPECT_NE(item, nullptr) << name;
        static QAction nenhum;
        return item != nullptr ? *item : nenhum;
    }

    TempFolder temp_;
    platform::ui::TScriptedDialogsScope Dialogos;
    TDadosFalsos Fatos;
    TJanelasGravadas Gravadas;
    std::unique_ptr<desk::TFormPrincipal> Janela;
};

}  // namespace testsupport
