// The main window's rules without a screen: the menu state of each situation of the data as a
// table, the award site's twenty addresses and the search address, the site setting check, the
// clean-up statements and the check that the working tables are in the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "desk/AppState.h"
#include "desk/MainWindowRules.h"
#include "tests/desk/FakeDadosDaJanelaPrincipal.h"
#include "tests/support/TempFolder.h"

using namespace desk;

namespace {

// What each situation turns off: the items disabled and the items hidden; every other item the
// rules name is enabled and visible. The restore is among them only on a data folder that cannot
// be written: it stays reachable with no company or a company without entries.
struct TCasoDeMenus {
    const char* Nome;
    TFatosDosMenus Fatos;
    std::set<std::string> Desabilitados;
    std::set<std::string> Ocultos;
};

// Items that need an active company with entries; each situation without entries disables every
// one of them.
const std::set<std::string> kDoTrabalho = {
    "menuArquivosTabelaFichas",     "menuArquivosEnviarArquivos",
    "menuImprimirCustos",           "menuImprimirRelacaoTrabalhos",
    "menuImprimirListagemdeJPG",    "menuImprimirListagemdeDigitais",
    "menuImprimirTodasFichas",      "menuFerramentasChecarInscricoes",
    "menuFerramentasLimpaDeletadas", "menuFerramentasLimparArquivosDesnecessarios",
    "menuFinalizar",                "menuFinalizarChecarInscricoes",
    "menuFinalizarEmitirFormulario", "menuFinalizarZiparDados",
    "menuFinalizarEnviarArquivos",  "menuGravacoesGravarBackup",
    "menuGravacoesZiparTudo",       "menuGravacoesZiparArquivos",
    "ToolBtnBrowseFicha"};
// What vanishes without entries: the finishing menu, its tool buttons and label, and the dividers
// and separators between them, so no empty section is left on the tool bar.
const std::set<std::string> kOcultosSemTrabalho = {
    "menuFinalizar", "ToolBtnBrowseFicha", "ToolBtnChecagem", "ToolBtnFormCustos",
    "ToolBtnZipar",  "ToolBtnEnviarArquivos", "LabelFinalizar", "Divider1",
    "Divider2",      "Divider3",         "Divider4",         "Separator1",
    "Separator2",    "Separator3",       "Separator4",       "Separator5"};

// The first set is taken by value, so the shared sets are never changed while the cases are built
// from them.
std::set<std::string> Uniao(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

}  // namespace

TEST(MenuRules, EachSituationOfTheDataSetsEveryItem) {
    // No sheet editor is open in any case here, so the current sheet's two print items are
    // disabled in every row of the table.
    const std::set<std::string> semAtual = {"menuImprimirFichaAtual", "menuImprimirEtiquetaAtual"};
    // Choosing the active company only serves with several companies, so these two are hidden in
    // each single-company case.
    const std::set<std::string> ativa = {"ToolBtnAtiva", "menuArquivosSelecionaAtiva"};
    // Each row names only what is off; with two companies and entries, for example, only the two
    // current-sheet items are disabled and nothing is hidden.
    const std::vector<TCasoDeMenus> casos = {
        {"no company",
         {},
         Uniao(Uniao(kDoTrabalho, semAtual),
               {"menuArquivosCadastroEmpresas", "menuArquivosNovaFicha", "menuImprimir"}),
         Uniao(Uniao(kOcultosSemTrabalho, ativa), {"ToolBtnEmpresas", "ToolBtnNovaFicha"})},
        {"one company without entries",
         {.ExistemEmpresas = true},
         Uniao(kDoTrabalho, semAtual),
         Uniao(kOcultosSemTrabalho, ativa)},
        {"one company with entries",
         {.ExistemEmpresas = true, .EmpresaTemTrabalhos = true},
         semAtual,
         ativa},
        {"two companies, the active one with entries",
         {.ExistemEmpresas = true, .VariasEmpresas = true, .EmpresaTemTrabalhos = true},
         semAtual,
         {}},
        {"two companies, the active one without entries",
         {.ExistemEmpresas = true, .VariasEmpresas = true},
         Uniao(kDoTrabalho, semAtual),
         kOcultosSemTrabalho},
        {"entries while the sheet grid is open",
         {.ExistemEmpresas = true, .EmpresaTemTrabalhos = true, .GradeDeFichasAberta = true},
         Uniao(semAtual, {"menuArquivosTabelaFichas", "ToolBtnBrowseFicha"}),
         Uniao(ativa, {"ToolBtnBrowseFicha"})},
        {"a data folder that cannot be written: nothing that writes",
         {.ExistemEmpresas = true, .VariasEmpresas = true, .EmpresaTemTrabalhos = true,
          .SomenteLeitura = true},
         Uniao(semAtual,
               {"menuArquivosNovaEmpresa", "ToolBtnNovaEmpresa", "menuArquivosNovaFicha",
                "ToolBtnNovaFicha", "menuFerramentasLimpaDeletadas",
                "menuFerramentasRegeneraIndex", "menuGravacoesRecuperarBackup"}),
         {}},
    };
    for (const TCasoDeMenus& caso : casos) {
        SCOPED_TRACE(caso.Nome);
        const auto estado = EstadoDosMenus(caso.Fatos);
        // 46 is the full count of items: an item added to the rules or dropped from them changes
        // the count even when no row mentions it.
        EXPECT_EQ(estado.size(), 46u) << "every item the rules name";
        // A misspelt name in the table would never turn up in the loop below and would pass
        // unchecked; this loop fails on it instead.
        for (const std::string& nome : Uniao(caso.Desabilitados, caso.Ocultos))
            EXPECT_TRUE(estado.count(nome)) << nome << " is not an item of the rules";
        for (const auto& [nome, item] : estado) {
            // count gives 0 or 1, so its negation is the expected state: listed means disabled,
            // unlisted means enabled.
            EXPECT_EQ(item.Enabled, !caso.Desabilitados.count(nome)) << nome;
            EXPECT_EQ(item.Visible, !caso.Ocultos.count(nome)) << nome;
        }
    }
}

// The company goes in square brackets after " - ", with its accented letters kept as given.
TEST(MenuRules, Caption) {
    EXPECT_EQ(TituloDaJanela("2022"), "Velantrisk 2022");
    EXPECT_EQ(TituloDaJanela("2022", "Agência Ômega"), "Velantrisk 2022 - [Agência Ômega]");
}

// The send page comes first, then the documents in the order of kDocumentosDoSite: 1 + 19 = 20
// addresses.
TEST(SiteAddresses, TheTwentyPagesAndTheSearch) {
    const std::string site = "https://www.premio.example";
    std::vector<std::string> enderecos = {EnderecoDeEnvio(site, "2022")};
    for (const TDocumentoDoSite& documento : kDocumentosDoSite)
        enderecos.push_back(EnderecoDoDocumento(site, "2022", documento));
    const std::vector<std::string> esperados = {
        "https://www.premio.example/qz2022/qz2022_carta-de-inscricao.html",
        "https://www.premio.example/qz2022-info-gerais",
        "https://www.premio.example/qz2022-midiasintegradas",
        "https://www.premio.example/qz2022-brandedcontent",
        "https://www.premio.example/qz2022-design",
        "https://www.premio.example/qz2022-digital",
        "https://www.premio.example/qz2022-filme",
        "https://www.premio.example/qz2022-inovacao",
        "https://www.premio.example/qz2022-marketingdireto",
        "https://www.premio.example/qz2022-midia",
        "https://www.premio.example/qz2022-midiaexterior",
        "https://www.premio.example/qz2022-midiaimpressa",
        "https://www.premio.example/qz2022-promolive",
        "https://www.premio.example/qz2022-radio",
        "https://www.premio.example/qz2022-rp",
        "https://www.premio.example/qz2022-tecnica",
        "https://www.premio.example/qz2022-regionais",
        "https://www.premio.example/qz2022-materiais-a-apresentar",
        "https://www.premio.example/qz2022-dicas-para-boas-apresentacoes",
        "https://www.premio.example/qz2022/PremioMarvolento2022-FichaTecnica.doc",
    };
    EXPECT_EQ(enderecos, esperados);
    int regulamentos = 0;
    for (const TDocumentoDoSite& documento : kDocumentosDoSite) regulamentos += documento.Regulamento;
    // Fourteen documents are marked as award rules; they fill the rules sub-menu, whose size the
    // window test also checks.
    EXPECT_EQ(regulamentos, 14) << "the award items of the sub-menu";
    // Index 18 is the last of the 19 documents, the model sheet, whose file name carries the year
    // as well as its folder.
    EXPECT_EQ(EnderecoDoDocumento("http://x.example", "2023", kDocumentosDoSite[18]),
              "http://x.example/qz2023/PremioMarvolento2023-FichaTecnica.doc")
        << "the year goes into the path of the model sheet too";
}

// The cases fix the encoding: the ends are trimmed but inner runs of spaces are kept, one '+' per
// space ("prêmio  filme" gives "++"), UTF-8 bytes are written in upper-case hex (ê is %C3%AA),
// reserved signs are encoded, and - _ . ~ are kept.
TEST(SiteAddresses, SearchTermsAreEncoded) {
    struct Caso {
        const char* Termos;
        const char* Codificados;
    };
    const Caso casos[] = {
        {"filme", "filme"},
        {"prêmio  filme", "pr%C3%AAmio++filme"},
        {"  regulamento 2022 ", "regulamento+2022"},
        {"a+b&c=d#e?f/g", "a%2Bb%26c%3Dd%23e%3Ff%2Fg"},
        {"\"x\" 100%", "%22x%22+100%25"},
        {"site:outro.example", "site%3Aoutro.example"},
        {"a-b_c.d~e", "a-b_c.d~e"},
        {"", ""},
    };
    for (const Caso& caso : casos) EXPECT_EQ(TermosDaPesquisa(caso.Termos), caso.Codificados) << caso.Termos;
    EXPECT_EQ(EnderecoDePesquisa("prêmio  filme", "http://www.premio.example"),
              "https://www.google.com/search?q=pr%C3%AAmio++filme%20site%3Awww.premio.example");
    // Empty terms still give the site restriction, so q begins with %20.
    EXPECT_EQ(EnderecoDePesquisa("", "https://www.premio.example"),
              "https://www.google.com/search?q=%20site%3Ahttps://www.premio.example");
}

TEST(SiteAddresses, OnlyHttpAndHttpsSitesAreValid) {
    struct Caso {
        const char* Site;
        bool Valido;
    };
    const Caso casos[] = {
        {"https://www.premio.example", true},   {"http://premio.example:8080/base", true},
        {"HTTPS://WWW.PREMIO.EXAMPLE", true},   {"", false},
        {"www.premio.example", false},          {"ftp://premio.example", false},
        {"file:///etc/passwd", false},          {"javascript:alert(1)", false},
        {"http://", false},                     {"https:///caminho", false},
        {"mailto:premio@premio.example", false}, {"/home/usuario/site", false},
    };
    for (const Caso& caso : casos) EXPECT_EQ(SiteValido(caso.Site), caso.Valido) << caso.Site;
    // The warning quotes the wrong value and names the settings file, with its lines separated by
    // \r\n.
    EXPECT_EQ(TextoSiteInvalido("www.x", "Velantrisk2022.ini"),
              "O endereço do site do Prêmio Marvolento na configuração (URLdoSite) está errado:\r\n"
              "'www.x'\r\nEle deve começar com \"http://\" ou \"https://\".\r\nCorrija-o no arquivo "
              "Velantrisk2022.ini.");
}

TEST(PieceRowCleanUp, OneStatementPerFormatAsTheProgramWritesIt) {
    // Eleven formats, one statement each, in three lines: the DELETE, the format code, and the
    // entries whose count column for that format is above zero.
    ASSERT_EQ(std::size(kLimpezaDeMateriais), 11u);
    EXPECT_EQ(ComandoDeLimpeza(kLimpezaDeMateriais[0]),
              (std::vector<std::string>{
                  "DELETE FROM Materiais", "WHERE CodFormato = 'FIL'",
                  " AND NOT (Cinsc IN (SELECT Cinsc FROM Trabalhos WHERE QtFilme > 0))"}));
    // Radio's column is written QTRadio, so each format carries its own column name.
    EXPECT_EQ(ComandoDeLimpeza(kLimpezaDeMateriais[1]).at(2),
              " AND NOT (Cinsc IN (SELECT Cinsc FROM Trabalhos WHERE QTRadio > 0))");
    std::string ordem;
    for (const TLimpezaDeFormato& f : kLimpezaDeMateriais)
        ordem += std::string(f.CodFormato) + ":" + std::to_string(f.Progresso) + " ";
    // The progress values rise to 100, with DIG at 75 breaking the steps of ten; the window test
    // expects these same values after a leading 0.
    EXPECT_EQ(ordem,
              "FIL:10 RAD:20 JOR:30 REV:40 EXT:50 PRM:60 DES:70 DIG:75 WEB:80 APR:90 CAS:100 ");
}

class WorkingTables : public ::testing::Test {
  protected:
    void SetUp() override {
        AppState() = TAppState{};
        // The settings file is kept in PathExe, so every LeIni and GravaIni of these tests stays
        // inside the temporary folder.
        AppState().PathExe = temp_.Path();
        AppState().ArquivoIni = "Velantrisk2022.ini";
    }
    void TearDown() override { AppState() = TAppState{}; }
    // The warnings are cleared on each call, so each check sees only the warnings of that one run.
    bool Garante(const std::string& pasta) {
        avisos_.clear();
        return GaranteArquivosDeDados(pasta, dados_,
                                      [&](const std::string& texto) { avisos_.push_back(texto); });
    }

    testsupport::TempFolder temp_;
    testsupport::TDadosFalsos dados_;
    std::vector<std::string> avisos_;
};

TEST_F(WorkingTables, FirstRunCreatesThemOnceAndRecordsIt) {
    const std::string pasta = temp_.File("dados");
    std::filesystem::create_directories(pasta);
    EXPECT_TRUE(Garante(pasta));
    // Given without a trailing slash, the folder reaches CriaArquivos with one appended.
    EXPECT_EQ(dados_.Chamadas, std::vector<std::string>{"CriaArquivos|" + pasta + "/"});
    EXPECT_EQ(LeIni(kSecaoIni, "DadosCriados"), "S");
    EXPECT_TRUE(avisos_.empty());
    // A second call on the same folder, now with the slash, creates nothing: the tables are there
    // and the setting is recorded, so the count stays at 1.
    EXPECT_TRUE(Garante(pasta + "/")) << "the tables are there now";
    EXPECT_EQ(dados_.Vezes("CriaArquivos"), 1);
}

TEST_F(WorkingTables, AMissingTableAfterTheFirstRunIsReportedNeverRecreated) {
    const std::string pasta = temp_.File("dados") + "/";
    testsupport::CriaArquivosDeTrabalho(pasta);
    // DadosCriados=S marks the first run as done, which turns a missing table into a warning
    // rather than a new creation.
    GravaIni(kSecaoIni, "DadosCriados", "S");
    std::filesystem::remove(pasta + "Parm.dat");
    // Only Parm.dat is reported, though Agencias.dat was renamed: the lookup ignores letter case.
    std::filesystem::rename(pasta + "Agencias.dat", pasta + "AGENCIAS.DAT");
    EXPECT_FALSE(Garante(pasta));
    ASSERT_EQ(avisos_.size(), 1u);
    EXPECT_EQ(avisos_[0], "O diretório '" + pasta +
                              "'\r\nnão contem o(s) arquivo(s): \r\n\r\n'Parm.dat'\r\r\nTente "
                              "apontar outro diretório.")
        << "a name in other letter case counts as present";
    EXPECT_EQ(dados_.Vezes("CriaArquivos"), 0);

    EXPECT_FALSE(Garante(temp_.File("nao-existe")));
    // A folder that does not exist lacks all six working tables.
    EXPECT_EQ(ArquivosDeTrabalhoFaltando(temp_.File("nao-existe")).size(), 6u);
}

// Creation throws, so the setting stays unset; a later run, still finding no DadosCriados=S, tries
// to create the tables again.
TEST_F(WorkingTables, AFailingCreationLeavesTheSettingUnset) {
    dados_.FalhaEm = "CriaArquivos";
    dados_.FalhaTexto = "Table 'Agencias' already exists";
    EXPECT_THROW(Garante(temp_.File("dados")), platform::EDatabaseError);
    EXPECT_EQ(LeIni(kSecaoIni, "DadosCriados"), "");
}
