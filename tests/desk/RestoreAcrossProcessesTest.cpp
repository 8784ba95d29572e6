// A restore on a data folder shared with other processes, and cut by a kill: the real data module
// on a data folder made by the program; a restore refused while another process holds a table
// open through the table components (whose save then lands); a restore killed before each of its
// steps that change a name, then a start of the data module: the tables are today's or the
// backup's, whole, and no hidden folder is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/CaixaDePasta.h"
#include "desk/ComandosDeCopia.h"
#include "desk/CompanyData.h"
#include "desk/CopiaDeSeguranca.h"
#include "desk/DataModule.h"
#include "desk/FormPrincipal.h"
#include "desk/Janelas.h"
#include "desk/MainWindowData.h"
#include "desk/MainWindowRules.h"
#include "desk/PainelDeBackup.h"
#include "desk/WorkingTables.h"
#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRAQuery.h"
#include "engine/components/KESTRATable.h"
#include "platform/data/Fields.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/InstalacaoDeTeste.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

using namespace desk;
namespace fs = std::filesystem;

namespace {

enum class Op { Abre, Grava, Exit };
using Peer = testsupport::CommandPeer<Op>;

// The other person's program: its own database on the data folder, Agencias open through the
// table components from Abre until Grava appends a row there and closes it.
void ServeOutroPrograma(int in, int out) {
    std::unique_ptr<engine::components::TKESTRADatabase> banco;
    std::unique_ptr<engine::components::TKESTRATable> agencias;
    Peer::Command command{};
    while (Peer::Next(in, command) && command.op != Op::Exit) {
        std::int64_t answer = 0;
        try {
            if (command.op == Op::Abre) {
                if (engine::components::GetEngineComponent() == nullptr)
                    engine::components::InitializeDatabaseComponents();
                banco = std::make_unique<engine::components::TKESTRADatabase>(nullptr);
                banco->SetDatabaseName("Outro");
                banco->SetDirectory(command.name);
                banco->Open();
                agencias = std::make_unique<engine::components::TKESTRATable>(nullptr);
                agencias->SetDatabaseName("Outro");
                agencias->SetTableName("Agencias");
                agencias->Open();
            } else if (command.op == Op::Grava) {
                agencias->Append();
                agencias->FieldByName("CodAgencia")->SetAsInteger(static_cast<int32_t>(command.a));
                agencias->FieldByName("Agencia")->SetAsString(command.name);
                agencias->FieldByName("Estado")->SetAsString("SP");
                agencias->FieldByName("CodEmpresa")->SetAsInteger(1);
                agencias->Post();
                agencias->Close();
                agencias.reset();
                banco->Close();
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the other program: %s\n", e.what());
            answer = 1;
        } catch (...) {
            answer = 1;
        }
        Peer::Reply(out, answer);
    }
}

class RestoreAcrossProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        AppState() = TAppState{};
        AppState().Ano = "2022";
        platform::ui::OverrideProgramFolder(Programa());
        testsupport::InstalaDadosIniciais(Programa());
        AppState().PathExe = Programa();
        AppState().ArquivoIni = "Velantrisk2022.ini";
        AppState().PathDados = Dados();
        fs::create_directories(Copias());
    }
    void TearDown() override {
        DefineObservadorDePassos({});
        platform::ui::OverrideProgramFolder("");
        AppState() = TAppState{};
    }

    std::string Programa() { return temp_.File("programa") + "/"; }
    std::string Dados() { return temp_.File("dados") + "/"; }
    std::string Copias() { return temp_.File("copias") + "/"; }

    // The start of the program on the data folder: the module connected, the working tables made
    // when missing.
    std::unique_ptr<TBD> Inicia() {
        auto bd = std::make_unique<TBD>();
        bd->DadosDaJanelaPrincipal()->Conecta(Dados(), Programa());
        std::string aviso;
        EXPECT_TRUE(GaranteArquivosDeDados(Dados(), *bd->DadosDaJanelaPrincipal(),
                                           [&](const std::string& t) { aviso = t; }));
        EXPECT_EQ(aviso, "");
        return bd;
    }

    // The first column of every row of the statement, one text.
    static std::string Coluna(TBD& bd, const char* sql) {
        std::unique_ptr<engine::components::TKESTRAQuery> q = bd.AbreConsulta(sql);
        std::string texto;
        for (q->First(); !q->Eof(); q->Next()) texto += q->Fields()[0]->AsString() + ";";
        return texto;
    }
    static std::string Estado(TBD& bd) {
        return Coluna(bd, "SELECT Empresa FROM Empresas ORDER BY Empresa") + " | " +
               Coluna(bd, "SELECT Agencia FROM Agencias ORDER BY Agencia");
    }

    // A company and an agency; the backup; then a second company and agency after it.
    void DadosComBackup(std::string& doBackup, std::string& deHoje) {
        std::unique_ptr<TBD> bd = Inicia();
        TDadosDasEmpresas& e = *bd->DadosDasEmpresas();
        e.AbreEmpresas();
        auto empresa = [&](int32_t codigo, const char* nome) {
            e.Empresas().Append();
            e.Empresas().FieldByName("CodEmpresa")->SetAsInteger(codigo);
            const std::pair<const char*, std::string> campos[] = {{"Empresa", nome},
                                                                  {"CodArea", "5"},
                                                                  {"CodRegional", "SP"},
                                                                  {"Endereco", "Rua A, 1"},
                                                                  {"Cep", "01000-000"},
                                                                  {"Cidade", "São Paulo"},
                                                                  {"Estado", "SP"},
                                                                  {"DirResp", "Ana Souza"},
                                                                  {"DirCargo", "Diretora"},
                                                                  {"Email", "a@b.example"},
                                                                  {"HomePage", "www.x.example"}};
            for (const auto& [campo, valor] : campos)
                e.Empresas().FieldByName(campo)->SetAsString(valor);
            e.Empresas().Post();
        };
        empresa(1, "Primeira");
        e.FechaEmpresas();
        e.IncluiAgencia(1, "Alfa", "SP", 1);
        bd->FechaDataSets();
        doBackup = Estado(*bd);
        bd->FechaDataSets();
        ASSERT_TRUE(GravaArquivosDeDados(Dados(), Copias()).Completa());
        e.AbreEmpresas();
        empresa(2, "Segunda");
        e.FechaEmpresas();
        e.IncluiAgencia(2, "Beta", "SP", 2);
        bd->FechaDataSets();
        deHoje = Estado(*bd);
        ASSERT_NE(doBackup, deHoje);
    }

    static std::vector<std::string> Ocultas(const std::string& pasta) {
        std::vector<std::string> nomes;
        for (const auto& entrada : fs::directory_iterator(pasta))
            if (entrada.path().filename().string().front() == '.')
                nomes.push_back(entrada.path().filename());
        return nomes;
    }

    testsupport::TempFolder temp_;
    platform::ui::TScriptedDialogsScope dialogos_;
};

TEST_F(RestoreAcrossProcesses, ARestoreWhileAnotherProgramHoldsATableChangesNothing) {
    // The other program exists before this one opens anything of the folder.
    Peer outro(ServeOutroPrograma);
    std::string doBackup, deHoje;
    DadosComBackup(doBackup, deHoje);

    platform::ui::SetApplicationTitle("Velantrisk 2022");
    std::ofstream(Programa() + "Velantrisk2022.ini")
        << "[Init]\nPathDados=" << Dados() << "\nDefaultPrinter=Impressora Teste\n";
    TBD bd;
    SetBD(&bd);
    bd.DadosDaJanelaPrincipal()->Conecta(Dados(), Programa());
    TJanelas janelas;
    auto janela = std::make_unique<TFormPrincipal>(bd.DadosDaJanelaPrincipal(), &janelas);
    platform::ui::SetMainForm(janela.get());
    struct TFecha {
        std::unique_ptr<TFormPrincipal>& janela;
        ~TFecha() {
            janela.reset();
            platform::ui::SetMainForm(nullptr);
            SetBD(nullptr);
        }
    } fecha{janela};
    InstalaComandosDeCopia(*janela, bd.DadosDaJanelaPrincipal(), janelas);
    janela->resize(1024, 700);
    janela->show();

    const std::int64_t aberto = outro.Run(Op::Abre, Dados());
    ASSERT_EQ(aberto, 0);
    // The restore as a person asks for it: the menu, the folder typed, "Prosseguir", "Sim".
    janela->findChild<QAction*>("menuGravacoesRecuperarBackup")->trigger();
    auto* painel = janela->findChild<TPainelDeBackup*>("Panel2");
    ASSERT_NE(painel, nullptr);
    painel->Dir1->SetTexto(Copias());
    dialogos_->MessageAnswers = {platform::ui::MsgButton::Yes};
    painel->BtnProssegue->click();
    const std::string ultima = dialogos_->Messages().back();
    EXPECT_EQ(ultima, MensagemDadosEmUso(Dados(), "Agencias.dat"));
    EXPECT_EQ(ultima.rfind("Os dados estão em uso por outro usuário", 0), 0u) << ultima;
    EXPECT_TRUE(ultima.ends_with("Nada foi recuperado e os dados atuais foram mantidos."));
    EXPECT_TRUE(Ocultas(Dados()).empty());

    // The other program's save lands in the table this one reads.
    ASSERT_EQ(outro.Run(Op::Grava, "Gama", 3), 0);
    bd.FechaDataSets();
    EXPECT_EQ(Estado(bd), "Primeira;Segunda; | Alfa;Beta;Gama;");
}

// The steps a restore is killed before, counted as the kill counts them: every step but the
// copies into the hidden folder after the first (they are all alike: a file made there). Each
// range is a test of its own; the last runs on until a restore is no longer killed.
struct FaixaDePassos {
    const char* nome;
    int primeiro;
    int ultimo;
};

const FaixaDePassos kFaixas[] = {
    {"FirstSteps", 0, 19},
    {"MiddleSteps", 20, 39},
    {"LastSteps", 40, 399},
};

void PrintTo(const FaixaDePassos& faixa, std::ostream* os) {
    *os << faixa.nome;
}

class ARestoreKilledBeforeAnyNameStep : public RestoreAcrossProcesses,
                                        public ::testing::WithParamInterface<FaixaDePassos> {
  protected:
    // Calls observador with each step the kill counts and its number.
    static void ContaPassos(
        const std::function<void(int, std::string_view, const std::string&)>& observador) {
        auto contados = std::make_shared<int>(0);
        auto criados = std::make_shared<int>(0);
        DefineObservadorDePassos([=](std::string_view passo, const std::string& caminho) {
            if (passo == "create" && (*criados)++ > 0) return;
            observador((*contados)++, passo, caminho);
        });
    }

    // The number of the step that puts the record of the exchange in place, in a whole restore
    // on the data folder: killed before it, the next start finds today's data; killed after it,
    // the backup's.
    int PassoDoRegistro() {
        const std::string lista = temp_.File("passos");
        const int saida = testsupport::RunInChild([&] {
            ContaPassos([&](int numero, std::string_view passo, const std::string& caminho) {
                if (passo == "rename" && caminho.ends_with("/troca"))
                    std::ofstream(lista, std::ios::app) << numero << "\n";
            });
            return RecuperaArquivosDeDados(Copias(), Dados()).Completa() ? 0 : 1;
        });
        EXPECT_EQ(saida, 0);
        std::ifstream leitura(lista);
        int numero = -1;
        leitura >> numero;
        int outro = -1;
        EXPECT_FALSE(leitura >> outro) << "the record is put in place twice";
        return numero;
    }
};

TEST_P(ARestoreKilledBeforeAnyNameStep, LeavesOneWholeSideAtTheNextStart) {
    const FaixaDePassos& faixa = GetParam();
    std::string doBackup, deHoje;
    DadosComBackup(doBackup, deHoje);
    const std::string hoje = temp_.File("hoje");
    fs::copy(Dados(), hoje, fs::copy_options::recursive);
    const int registro = PassoDoRegistro();
    ASSERT_GT(registro, 0);

    bool terminou = false;
    int passos = 0;
    for (int alvo = faixa.primeiro; !terminou && alvo <= faixa.ultimo; ++alvo) {
        fs::remove_all(Dados());
        fs::copy(hoje, Dados(), fs::copy_options::recursive);
        const int saida = testsupport::RunInChild([&] {
            ContaPassos([&](int numero, std::string_view, const std::string&) {
                if (numero == alvo) ::kill(::getpid(), SIGKILL);
            });
            return RecuperaArquivosDeDados(Copias(), Dados()).Completa() ? 0 : 1;
        });
        if (saida == 0) {
            terminou = true;
            passos = alvo;
        } else {
            ASSERT_EQ(saida, 128 + SIGKILL) << "step " << alvo;
        }
        // The next start.
        std::unique_ptr<TBD> bd = Inicia();
        const std::string estado = Estado(*bd);
        // Killed before the record is in place it is today's data; once it is, the backup's.
        EXPECT_EQ(estado, alvo <= registro ? deHoje : doBackup)
            << "killed before step " << alvo << " (the record is put in place at step " << registro
            << ")";
        bd->FechaDataSets();
        bd->DadosDaJanelaPrincipal()->Desconecta();
        std::vector<std::string> tabelas;
        for (const char* arquivo : kArquivosDeTrabalho)
            tabelas.push_back(std::string(arquivo).substr(0, std::string(arquivo).size() - 4));
        EXPECT_TRUE(VerificaTabelas(Dados(), tabelas).empty()) << "step " << alvo;
        EXPECT_TRUE(Ocultas(Dados()).empty()) << "killed before step " << alvo;
    }
    // The last range reaches the end of a restore (an earlier one only when the restore became
    // that short).
    if (faixa.ultimo == kFaixas[std::size(kFaixas) - 1].ultimo) EXPECT_TRUE(terminou);
    if (terminou) EXPECT_GT(passos, 10);
}

INSTANTIATE_TEST_SUITE_P(RestoreAcrossProcesses, ARestoreKilledBeforeAnyNameStep,
                         ::testing::ValuesIn(kFaixas),
                         [](const ::testing::TestParamInfo<FaixaDePassos>& info) {
                             return std::string(info.param.nome);
                         });

}  // namespace
