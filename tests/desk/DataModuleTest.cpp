// The data module on a real data folder: a new folder receives the installation's tables and the
// working tables; a company and its agency registered through the windows' data interface are
// read back by a module opened afresh; the active company in Parm; the formatted queries; the
// piece-file routine over the real query; the repair run on a sound folder; and the main window
// over the real module, shown after a company was registered.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/CompanyData.h"
#include "desk/DataModule.h"
#include "desk/FormPrincipal.h"
#include "desk/Janelas.h"
#include "desk/MainWindowData.h"
#include "desk/MainWindowRules.h"
#include "desk/PieceFiles.h"
#include "desk/Text.h"
#include "desk/WorkingTables.h"
#include "engine/components/KESTRAQuery.h"
#include "engine/components/KESTRATable.h"
#include "platform/core/Exceptions.h"
#include "platform/data/DataSet.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/InstalacaoDeTeste.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace desk;
namespace fs = std::filesystem;

namespace {

// Only the ".dat" names directly in the folder are collected, so each table counts once whatever
// index or blob files sit beside it. A set makes the comparison independent of the order the
// directory is listed in.
std::set<std::string> DataFiles(const std::string& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".dat") files.insert(entry.path().filename().string());
    return files;
}

// A program folder holding a copy of the build's installation tables, and a data folder that
// does not exist yet; the settings file and AppState as the program has them.
class DataModuleTest : public ::testing::Test {
  protected:
    // AppState is reset before any field is set, so nothing an earlier test left there leaks in.
    // The program folder is overridden to this test's temporary folder before the installation
    // tables are copied into it. The data folder is only named here; it is not created.
    void SetUp() override {
        testsupport::EnsureApplication();
        AppState() = TAppState{};
        AppState().Ano = "2022";
        platform::ui::OverrideProgramFolder(Programa());
        testsupport::InstalaDadosIniciais(Programa());
        AppState().PathExe = Programa();
        AppState().ArquivoIni = "Velantrisk2022.ini";
        AppState().PathDados = Dados();
    }
    // An empty path clears the override, and AppState goes back to its defaults so the next test
    // starts from the same state.
    void TearDown() override {
        platform::ui::OverrideProgramFolder("");
        AppState() = TAppState{};
    }

    // Both paths end with "/" because callers append file names directly, as in Dados() +
    // "Regional.dat".
    std::string Programa() { return temp_.File("programa") + "/"; }
    std::string Dados() { return temp_.File("dados") + "/"; }

    // A module connected to the data folder, the working tables made as the main window does.
    std::unique_ptr<TBD> Modulo() {
        // EXPECT is used rather than ASSERT because ASSERT cannot return from a function that
        // returns a value; a failure is reported and the module is still handed back. The callback
        // keeps the last warning text, and an empty one means none was shown.
        auto bd = std::make_unique<TBD>();
        bd->DadosDaJanelaPrincipal()->Conecta(Dados(), Programa());
        std::string aviso;
        EXPECT_TRUE(GaranteArquivosDeDados(Dados(), *bd->DadosDaJanelaPrincipal(),
                                           [&](const std::string& t) { aviso = t; }));
        EXPECT_EQ(aviso, "");
        return bd;
    }

    // Registers a company as the register does (its own table, a code from the counter).
    static int32_t CadastraEmpresa(TDadosDasEmpresas& e, const std::string& nome,
                                   const std::string& estado, const std::string& regional) {
        // The code is taken from the counter after Append and written into the new row. The table
        // is closed after Post, so each call leaves the register as it found it. In a fresh folder
        // the first call gives 1.
        e.AbreEmpresas();
        platform::data::TDataSet& t = e.Empresas();
        t.Append();
        const int32_t codigo = e.ProximoCodigo("EMPRESAS");
        t.FieldByName("CodEmpresa")->SetAsInteger(codigo);
        const std::pair<const char*, std::string> campos[] = {
            {"Empresa", nome},        {"CodArea", "5"},           {"CodRegional", regional},
            {"Endereco", "Rua A, 1"}, {"Cep", "01000-000"},       {"Cidade", "São Paulo"},
            {"Estado", estado},       {"DirResp", "Ana Souza"},   {"DirCargo", "Diretora"},
            {"Email", "a@b.example"}, {"HomePage", "www.x.example"}};
        // Every field, CodArea included, is set as a string; the read-back below expects CodArea
        // "5".
        for (const auto& [campo, valor] : campos) t.FieldByName(campo)->SetAsString(valor);
        t.Post();
        e.FechaEmpresas();
        return codigo;
    }

    testsupport::TempFolder temp_;
    platform::ui::TScriptedDialogsScope dialogos_;
};

// A folder that does not exist yet ends up with eleven tables. The seven regionals come from the
// copied installation tables, and the Parm and company tables start empty.
TEST_F(DataModuleTest, ANewFolderGetsTheInstallationTablesAndTheWorkingTables) {
    std::unique_ptr<TBD> bd = Modulo();
    EXPECT_EQ(DataFiles(Dados()),
              (std::set<std::string>{"Agencias.dat", "Areas.dat", "Categorias.dat",
                                     "Codareas.dat", "Empresas.dat", "Faixas.dat",
                                     "Materiais.dat", "Parm.dat", "Premiacoes.dat",
                                     "Regional.dat", "Trabalhos.dat"}));
    TDadosDaJanelaPrincipal& dados = *bd->DadosDaJanelaPrincipal();
    EXPECT_EQ(dados.ContaRegionais(), 7);
    EXPECT_EQ(dados.ContaEmpresas(), 0);
    EXPECT_FALSE(bd->HaEmpresas());
    EXPECT_EQ(dados.LeParm().Empresa, 0);
    EXPECT_EQ(dados.LeParm().CodRegional, "");
    EXPECT_FALSE(dados.LeEmpresa(1).has_value());
    // The settings file records that the data was created.
    EXPECT_EQ(LeIni("Init", "DadosCriados"), "S");
    EXPECT_EQ(bd->DadosDasEmpresas()->Regionais().size(), 7u);
    EXPECT_EQ(bd->DadosDasEmpresas()->Regionais()[0].CodRegional, "BR");

    // A folder that has its own copy of a table keeps it: nothing is copied over it.
    bd.reset();
    const std::string regional = Dados() + "Regional.dat";
    const auto antes = fs::last_write_time(regional);
    // An empty list means nothing was copied. The unchanged write time shows Regional.dat was not
    // rewritten in place.
    EXPECT_EQ(CopiaDadosIniciais(Dados(), Programa() + kPastaDosDadosIniciais),
              std::vector<std::string>{});
    EXPECT_EQ(fs::last_write_time(regional), antes);
}

// Codareas.dat is removed from the installation folder, so the copy into the data folder must stop
// at that table.
TEST_F(DataModuleTest, AMissingInstallationTableIsNamed) {
    fs::remove(Programa() + kPastaDosDadosIniciais + "/Codareas.dat");
    // A bare module is used here instead of Modulo(), because Conecta itself is expected to throw.
    TBD bd;
    try {
        bd.Conecta(Dados(), Programa());
        FAIL() << "connected without Codareas";
    } catch (const EDadosError& e) {
        // The expected text comes from the module's own message builder, so only the naming of the
        // table and folder is checked, not the wording.
        EXPECT_EQ(e.what(), TextoTabelaDaInstalacaoFaltando(Dados(), "Codareas.dat"));
    }
    // After the failure the module does not report itself as connected.
    EXPECT_FALSE(bd.Conectado());
    // What could be copied before is there, whole; the missing table left nothing behind.
    EXPECT_TRUE(fs::exists(Dados() + "Categorias.dat"));
    EXPECT_TRUE(fs::exists(Dados() + "Categorias.blb"));
    // No companion file of the missing table appears.
    EXPECT_FALSE(fs::exists(Dados() + "Codareas.idx"));
    // No file with the ".novo" extension may remain anywhere in the data folder.
    for (const auto& entry : fs::directory_iterator(Dados()))
        EXPECT_NE(entry.path().extension(), ".novo") << entry.path();
}

TEST_F(DataModuleTest, AFolderWithTheFourInstallationTablesStartsWithoutAreas) {
    // The data folder holds what an installation puts there and nothing more; there is no
    // installation folder to copy from.
    const std::string instalacao = Programa() + kPastaDosDadosIniciais + "/";
    fs::create_directories(Dados());
    // Every file whose stem is one of the four tables is copied, so each table keeps its companion
    // files.
    for (const auto& entry : fs::directory_iterator(instalacao)) {
        const std::string base = entry.path().stem().string();
        if (base == "Regional" || base == "Categorias" || base == "Codareas" ||
            base == "Premiacoes")
            fs::copy_file(entry.path(), Dados() + entry.path().filename().string());
    }
    // With the installation folder gone, Modulo() must succeed from what the data folder already
    // holds.
    fs::remove_all(instalacao);

    std::unique_ptr<TBD> bd = Modulo();
    // Ten tables: Areas.dat is not among the four and has nowhere to be copied from, while the
    // working tables are still made.
    EXPECT_EQ(DataFiles(Dados()),
              (std::set<std::string>{"Agencias.dat", "Categorias.dat", "Codareas.dat",
                                     "Empresas.dat", "Faixas.dat", "Materiais.dat", "Parm.dat",
                                     "Premiacoes.dat", "Regional.dat", "Trabalhos.dat"}));
    EXPECT_EQ(bd->DadosDaJanelaPrincipal()->ContaRegionais(), 7);
    EXPECT_EQ(LeIni("Init", "DadosCriados"), "S");
}

// The braces end the first module's life before the second is opened, so everything checked
// afterwards must come back from the files.
TEST_F(DataModuleTest, ACompanyAndItsAgencyAreReadBackByAModuleOpenedAfresh) {
    int32_t codigo = 0;
    {
        std::unique_ptr<TBD> bd = Modulo();
        TDadosDasEmpresas& e = *bd->DadosDasEmpresas();
        // A name with a quote and accented letters exercises the quoting of values in statements.
        codigo = CadastraEmpresa(e, "Agência d'Ávila", "SP", "SP");
        EXPECT_EQ(codigo, 1);
        // The agency name carries a "%", which must reach the table unchanged.
        e.IncluiAgencia(e.ProximoCodigo("AGENCIAS"), "Criação 100%", "SP", codigo);
        e.FechaCodareasEAgencias();
        EXPECT_TRUE(bd->DefineEmpresaAtiva(codigo, "SP", "Agência d'Ávila"));
        EXPECT_EQ(AppState().CodEmpresaAtiva, codigo);
    }
    std::unique_ptr<TBD> bd = Modulo();
    TDadosDaJanelaPrincipal& dados = *bd->DadosDaJanelaPrincipal();
    TDadosDasEmpresas& e = *bd->DadosDasEmpresas();
    EXPECT_EQ(dados.ContaEmpresas(), 1);
    ASSERT_TRUE(dados.LeEmpresa(codigo).has_value());
    EXPECT_EQ(dados.LeEmpresa(codigo)->Empresa, "Agência d'Ávila");
    EXPECT_EQ(dados.LeEmpresa(codigo)->CodArea, "5");
    // Parm keeps the company made active through the first module.
    EXPECT_EQ(dados.LeParm().Empresa, codigo);
    EXPECT_EQ(dados.LeParm().CodRegional, "SP");
    EXPECT_TRUE(dados.TemAgencias(codigo));
    EXPECT_FALSE(dados.TemAgencias(codigo + 1));
    EXPECT_FALSE(dados.TemTrabalhos(codigo));

    // The duplicate check with the quote in the name; the company itself may be excluded.
    EXPECT_TRUE(e.EmpresaCadastrada("Agência d'Ávila", "SP", "5", 0));
    EXPECT_FALSE(e.EmpresaCadastrada("Agência d'Ávila", "SP", "5", codigo));
    EXPECT_FALSE(e.EmpresaCadastrada("Agência d'Ávila", "RJ", "5", 0));
    ASSERT_EQ(e.AgenciasDaEmpresa(codigo).size(), 1u);
    EXPECT_EQ(e.AgenciasDaEmpresa(codigo)[0].Agencia, "Criação 100%");
    // The name is matched with its letters in another case, and the state as "sp", and both still
    // match.
    EXPECT_TRUE(e.AgenciaExiste("CRIAção 100%", "sp"));
    EXPECT_FALSE(e.AgenciaExiste("Criação 100%", "RJ"));
    EXPECT_TRUE(e.AgenciaCadastrada("Criação 100%", "SP", codigo));
    EXPECT_FALSE(e.AgenciaCadastrada("Criação 100%", "SP", codigo + 1));

    // The register finds the company by code and keeps it when ordered by name.
    CadastraEmpresa(e, "Bela Propaganda", "RJ", "RJ");
    e.AbreEmpresas();
    // A missing code returns false; the cursor is then checked on the first company, which stays
    // current after the order changes.
    EXPECT_TRUE(e.VaiParaEmpresa(codigo));
    EXPECT_FALSE(e.VaiParaEmpresa(99));
    EXPECT_EQ(e.Empresas().FieldByName("CodEmpresa")->AsInteger(), codigo);
    e.OrdenaEmpresasPorNome();
    EXPECT_EQ(e.Empresas().FieldByName("CodEmpresa")->AsInteger(), codigo);
    // A required field left empty refuses the post.
    e.Empresas().Append();
    e.Empresas().FieldByName("CodEmpresa")->SetAsInteger(3);
    try {
        e.Empresas().Post();
        ADD_FAILURE() << "posted without the required fields";
    } catch (const platform::EDatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("requerido"), std::string::npos) << error.what();
    }
    e.Empresas().Cancel();
    e.FechaEmpresas();

    // The choice lists by name.
    platform::data::TDataSet& escolha = e.AbreEscolha();
    std::vector<std::string> nomes;
    for (escolha.First(); !escolha.Eof(); escolha.Next())
        nomes.push_back(escolha.FieldByName("Empresa")->AsString());
    e.FechaEscolha();
    EXPECT_EQ(nomes, (std::vector<std::string>{"Agência d'Ávila", "Bela Propaganda"}));

    // Renamed, then deleted; the other company's rows stay.
    EXPECT_TRUE(e.RenomeiaAgencia("Criação 100%", "SP", codigo, "Nova Criação"));
    EXPECT_FALSE(e.RenomeiaAgencia("Criação 100%", "SP", codigo, "Outra"));
    EXPECT_EQ(e.AgenciasDaEmpresa(codigo)[0].Agencia, "Nova Criação");
    // A second agency in RJ, so that one remains after the SP one is deleted.
    e.IncluiAgencia(e.ProximoCodigo("AGENCIAS"), "Segunda", "RJ", codigo);
    EXPECT_TRUE(e.ExcluiAgencia("Nova Criação", "SP", codigo));
    // Deleting a name that is already gone returns false.
    EXPECT_FALSE(e.ExcluiAgencia("Nova Criação", "SP", codigo));
    EXPECT_EQ(e.AgenciasDaEmpresa(codigo).size(), 1u);
    // After this call the company has no agencies left.
    e.ExcluiTrabalhosEAgencias(codigo);
    EXPECT_TRUE(e.AgenciasDaEmpresa(codigo).empty());
    e.FechaCodareasEAgencias();
}

// Two activations in a row leave a single Parm row holding the second one; the second replaces the
// first rather than adding a row.
TEST_F(DataModuleTest, TheActiveCompanyIsOneRowOfParm) {
    std::unique_ptr<TBD> bd = Modulo();
    bd->DefineEmpresaAtiva(4, "SP", "Quatro");
    bd->DefineEmpresaAtiva(9, "RJ", "Nove");
    EXPECT_EQ(bd->ContaLinhas({"SELECT * FROM Parm"}), 1);
    EXPECT_EQ(bd->DadosDaJanelaPrincipal()->LeParm().Empresa, 9);
    EXPECT_EQ(bd->DadosDaJanelaPrincipal()->LeParm().CodRegional, "RJ");
    EXPECT_EQ(AppState().CodEmpresaAtiva, 9);
}

TEST_F(DataModuleTest, FormattedQueriesGiveZeroOrEmptyWithoutAValue) {
    std::unique_ptr<TBD> bd = Modulo();
    // The empty regional is stored here and read back as null below.
    bd->DefineEmpresaAtiva(4, "", "Quatro");
    // When inteiro is absent the column is a text, and ConsultaInteiro is not called for that
    // case.
    struct Caso {
        const char* formato;
        std::vector<TArgumentoDeConsulta> argumentos;
        std::optional<int32_t> inteiro;  // none: the column is a text
        std::string texto;
    };
    // The stored regional name is "Sul" in mixed case. The literal 'sl' is upper-cased to 'SL' and
    // matches, but the argument "SUL" keeps its case, misses, and gives "". Empresa 4 reads as 4
    // and "4", while the filter = 5 finds no row and gives 0 and "".
    const Caso casos[] = {
        // The literal in lower case reaches the engine upper-cased; an argument keeps its case.
        {"select codregional from regional where codregional = 'sl'", {}, {}, "SL"},
        {"SELECT CodRegional FROM Regional WHERE Regional = %s", {QuotedStr("Sul")}, {}, "SL"},
        {"SELECT CodRegional FROM Regional WHERE Regional = %s", {QuotedStr("SUL")}, {}, ""},
        {"SELECT Empresa FROM Parm", {}, 4, "4"},
        {"SELECT Empresa FROM Parm WHERE Empresa = %d", {int32_t{5}}, 0, ""},
        // No arguments: a "%" stays as it is.
        {"SELECT Empresa FROM Parm WHERE CodRegional = '100%'", {}, 0, ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.formato);
        if (c.inteiro) {
            EXPECT_EQ(bd->ConsultaInteiro(c.formato, c.argumentos), *c.inteiro);
        }
        EXPECT_EQ(bd->ConsultaTexto(c.formato, c.argumentos), c.texto);
        // ConsultaTemLinhas is expected to match a non-empty text. That holds here because every
        // row found has a non-empty value.
        EXPECT_EQ(bd->ConsultaTemLinhas(c.formato, c.argumentos), !c.texto.empty());
    }
    // A null value: the empty regional stored as null gives "" and 0.
    EXPECT_EQ(bd->ConsultaTexto("SELECT CodRegional FROM Parm"), "");
    // A statement that fails raises the engine's error; the query goes with it.
    EXPECT_ANY_THROW(bd->ConsultaTexto("SELECT Nada FROM Parm"));
    // A %d given a string argument is refused.
    EXPECT_ANY_THROW(bd->ConsultaTexto("SELECT %d FROM Parm", {std::string("x")}));
}

// Materiais is filled through its table component, and the query and DELETE routines are then run
// against those rows.
TEST_F(DataModuleTest, PieceFilesOfAFormatAreDeletedOnlyWhenNoOtherRowNamesThem) {
    std::unique_ptr<TBD> bd = Modulo();
    engine::components::TKESTRATable& m = bd->Tabela("TableMateriais");
    m.Open();
    struct Linha {
        int32_t cinsc;
        int16_t seq;
        const char* formato;
        const char* material;
    };
    // Entry 7 has two DES rows, one naming a file that entry 8 also names, and a PRM row in
    // another format.
    const Linha linhas[] = {{7, 1, "DES", "O'Brien.jpg"},
                            {7, 2, "DES", "comum.jpg"},
                            {8, 1, "DES", "comum.jpg"},
                            {7, 1, "PRM", "promo.jpg"}};
    for (const Linha& l : linhas) {
        m.Append();
        m.FieldByName("Cinsc")->SetAsInteger(l.cinsc);
        m.FieldByName("Seq")->SetAsInteger(l.seq);
        m.FieldByName("CodFormato")->SetAsString(l.formato);
        m.FieldByName("Material")->SetAsString(l.material);
        m.FieldByName("CodEmpresa")->SetAsInteger(1);
        m.Post();
    }
    m.Close();
    for (const char* pasta : {"design", "promo"}) fs::create_directories(Dados() + pasta);
    // The lower-case "o'brien.jpg" beside "O'Brien.jpg" shows that names are matched exactly, case
    // included.
    for (const char* arquivo : {"design/O'Brien.jpg", "design/comum.jpg", "design/o'brien.jpg",
                                "promo/promo.jpg"})
        std::ofstream(Dados() + arquivo) << "x";

    // Only entry 7's DES files are candidates. "O'Brien.jpg" is deleted, while "comum.jpg" is kept
    // because entry 8 still names it.
    ApagaArquivosDoFormato(bd->ConsultaMateriais(), "DES", "7");
    EXPECT_FALSE(fs::exists(Dados() + "design/O'Brien.jpg"));
    EXPECT_TRUE(fs::exists(Dados() + "design/o'brien.jpg"));  // only the exact name
    EXPECT_TRUE(fs::exists(Dados() + "design/comum.jpg"));    // entry 8 names it too
    EXPECT_TRUE(fs::exists(Dados() + "promo/promo.jpg"));
    // An entry code carrying extra SQL text is refused with an exception.
    EXPECT_THROW(ApagaArquivosDoFormato(bd->ConsultaMateriais(), "DES", "7 OR 1=1"),
                 platform::Exception);

    // The rows of the format go through the module's DELETE statement: only entry 7's "DES".
    RemoveLinhasDoFormato(bd->ConsultaMateriais(), "DES", "7");
    std::vector<std::string> ficam;
    // ORDER BY makes the list deterministic. Both of entry 7's DES rows are gone, while its PRM
    // row and entry 8's row remain.
    bd->ParaCadaLinha({"SELECT Cinsc, CodFormato FROM Materiais ORDER BY Cinsc, CodFormato"},
                      [&](engine::components::TKESTRAQuery& q) {
                          ficam.push_back(q.Fields()[0]->AsString() + " " +
                                          q.Fields()[1]->AsString());
                      });
    EXPECT_EQ(ficam, (std::vector<std::string>{"7 PRM", "8 DES"}));
}

// The repair is run after Materiais' files have been removed; it must still finish, and Parm must
// keep the active company.
TEST_F(DataModuleTest, TheRepairRunOnASoundFolderChangesNothing) {
    std::unique_ptr<TBD> bd = Modulo();
    bd->DefineEmpresaAtiva(4, "SP", "Quatro");
    fs::remove(Dados() + "Materiais.dat");  // a missing table is skipped
    fs::remove(Dados() + "Materiais.idx");
    std::vector<int> progresso;
    bool escondido = false;
    // The first callback records each progress value and the second records that the display was
    // hidden.
    bd->ReparaTabelas({[&](int p) { progresso.push_back(p); }, [&] { escondido = true; }});
    // The exact sequence of values reported is checked, not just the final one.
    EXPECT_EQ(progresso, (std::vector<int>{0, 10, 30, 40, 50, 60, 70, 80, 100}));
    EXPECT_TRUE(escondido);
    // No message box is shown, and the last dialog event logged is a beep.
    EXPECT_EQ(dialogos_->Messages(), std::vector<std::string>{});
    EXPECT_EQ(dialogos_->Log().back(), "beep|0|0");
    EXPECT_EQ(bd->DadosDaJanelaPrincipal()->LeParm().Empresa, 4);
}

TEST_F(DataModuleTest, TheMainWindowRunsOnTheRealModule) {
    platform::ui::SetApplicationTitle("Velantrisk 2022");
    // The settings file in the program folder points the window at the data folder, which does not
    // exist yet.
    std::ofstream(Programa() + "Velantrisk2022.ini")
        << "[Init]\nPathDados=" << Dados()
        << "\nDefaultPrinter=Impressora Teste\nPermiteProcura=0\nVersaoInstalada=2022.1.4\n";
    // The module lives on the stack and is registered with SetBD for the code that reaches it
    // through that registration.
    TBD bd;
    SetBD(&bd);
    TJanelas janelas;
    auto janela = std::make_unique<TFormPrincipal>(bd.DadosDaJanelaPrincipal(), &janelas);
    platform::ui::SetMainForm(janela.get());
    janela->resize(1000, 700);
    janela->show();
    // The first activation is what creates the data folder's eleven tables and counts seven
    // regionals.
    janela->FormActivate();
    EXPECT_EQ(DataFiles(Dados()).size(), 11u);
    EXPECT_EQ(AppState().QtdRegionais, 7);

    const int32_t codigo = CadastraEmpresa(*bd.DadosDasEmpresas(), "Agência Modelo", "SP", "SP");
    bd.DadosDasEmpresas()->IncluiAgencia(bd.ProximoCodigo("AGENCIAS"), "Modelo", "SP", codigo);
    bd.DefineEmpresaAtiva(codigo, "SP", "Agência Modelo");
    // A second activation picks up the company registered and activated in between: its name
    // appears in brackets in the title, and its regional becomes active.
    janela->FormActivate();
    EXPECT_EQ(janela->windowTitle().toStdString(), "Velantrisk 2022 - [Agência Modelo]");
    EXPECT_EQ(AppState().CodRegionalAtiva, "SP");
    // A screenshot is saved only when the environment variable names a folder; events are
    // processed first so the window has been painted.
    if (const char* pasta = std::getenv("VELANTRISK_SCREENSHOTS")) {
        QApplication::processEvents();
        janela->grab().toImage().save(QString::fromStdString(std::string(pasta) +
                                                             "/DK1-main-real.png"));
    }
    // The window is destroyed before the main form and module registrations are cleared, since it
    // was built over bd's data.
    janela.reset();
    platform::ui::SetMainForm(nullptr);
    SetBD(nullptr);
}

}  // namespace
