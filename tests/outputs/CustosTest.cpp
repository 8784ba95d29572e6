// The cost form: the fee classes an entry counts in, money in the form's pattern, the whole form
// of a company read back from its PDF, and the command with the entry check before it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "outputs/RelCustos.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "tests/outputs/ChecagemFixture.h"
#include "tests/outputs/RelatorioEmPdf.h"

namespace {

using namespace outputs;
using desk::TMidia;

// The classes an entry counts in, as class number -> count.
std::map<int, int> Classes(const std::string& categoria, std::optional<bool> isolada,
                           std::map<TMidia, int> pecas) {
    // The entry starts with no piece counts, and then each listed medium gets its count, so any
    // medium left out of the map stays at its default in Qt.
    TInscricaoDeCusto inscricao{categoria, isolada, {}};
    for (const auto& [midia, quantas] : pecas) inscricao.Qt[midia] = quantas;
    // Value-initialising with {} sets every counter to zero, so after the call each counter holds
    // only what ContaInscricao added for this one entry.
    TContadoresDeCusto contadores{};
    ContaInscricao(inscricao, contadores);
    std::map<int, int> classes;
    // Counter index i is reported as class i + 1, which makes the classes 1-based. Zero counters
    // are dropped, so an entry that counts in no class gives an empty map.
    for (int i = 0; i < kQtdClassesDeCusto; ++i)
        if (contadores[i] != 0) classes[i + 1] = contadores[i];
    return classes;
}

// As the table shows, an isolated entry counts once however many pieces it has, while a series
// counts once per piece. For example, FIL101 with 3 films gives class 9 count 1 when isolated and
// class 10 count 3 as a series. Some areas need a piece of a given medium to count at all, as
// DES401 with only Promo pieces shows.
TEST(Custos, ClassesOfAnEntry) {
    using C = std::map<int, int>;
    // The flag has three states: true marks an isolated entry, false marks a series, and nullopt
    // means the flag is not set.
    const std::optional<bool> isolada = true, serie = false, vazia = std::nullopt;
    const struct {
        const char* categoria;
        std::optional<bool> isolada;
        std::map<TMidia, int> pecas;
        C classes;
    } casos[] = {
        {"INT101", vazia, {}, {{1, 1}}},
        {"BRC101", vazia, {}, {{2, 1}}},
        {"DES101", vazia, {}, {{3, 1}}},
        {"DES201", vazia, {{TMidia::Design, 1}}, {{4, 1}}},
        {"DES205", vazia, {{TMidia::Design, 4}}, {{5, 1}}},
        {"DES301", vazia, {{TMidia::Exterior, 1}, {TMidia::Website, 1}}, {{5, 1}}},
        {"DES401", vazia, {{TMidia::Promo, 3}}, {}},
        {"DES401", vazia, {{TMidia::Design, 1}, {TMidia::Promo, 3}}, {{4, 1}}},
        {"DIG101", isolada, {{TMidia::Digital, 5}}, {{6, 1}}},
        {"DIG201", isolada, {}, {{6, 1}}},
        {"DIG301", isolada, {}, {{8, 1}}},
        {"DIG401", isolada, {{TMidia::Digital, 2}}, {}},
        {"DIG401", serie, {{TMidia::Digital, 2}}, {{7, 2}}},
        {"FIL101", isolada, {{TMidia::Filme, 3}}, {{9, 1}}},
        {"FIL101", serie, {{TMidia::Filme, 3}}, {{10, 3}}},
        {"FIL101", vazia, {{TMidia::Filme, 2}}, {{10, 2}}},
        {"INO101", vazia, {}, {{11, 1}}},
        {"DIR101", vazia, {}, {{12, 1}}},
        {"DIR202", vazia, {{TMidia::Promo, 1}}, {{13, 1}}},
        {"DIR202", vazia, {{TMidia::Promo, 2}, {TMidia::Jornal, 1}}, {{14, 3}}},
        {"DIR202", vazia, {}, {}},
        {"MID101", vazia, {}, {{15, 1}}},
        {"EXT101", isolada, {{TMidia::Exterior, 1}}, {{16, 1}}},
        {"EXT101", serie, {{TMidia::Exterior, 4}}, {{17, 4}}},
        {"IMP101", isolada, {{TMidia::Jornal, 1}}, {{18, 1}}},
        {"IMP101", serie, {{TMidia::Jornal, 2}, {TMidia::Revista, 1}}, {{19, 3}}},
        {"PRM101", vazia, {{TMidia::Promo, 5}}, {{20, 1}}},
        {"PRM201", vazia, {}, {{21, 1}}},
        {"PRM301", vazia, {}, {{22, 1}}},
        {"PRM404", vazia, {{TMidia::Promo, 3}, {TMidia::Digital, 2}}, {{23, 1}}},
        {"PRM401", vazia, {{TMidia::Promo, 1}}, {{23, 1}}},
        {"PRM402", vazia, {{TMidia::Promo, 2}, {TMidia::Design, 1}}, {{24, 3}}},
        {"PRM405", vazia, {}, {}},
        {"RAD101", isolada, {{TMidia::Radio, 2}}, {{25, 1}}},
        {"RAD101", serie, {{TMidia::Radio, 2}}, {{26, 2}}},
        {"RPB101", vazia, {}, {{27, 1}}},
        {"TEC101", isolada, {{TMidia::Filme, 3}}, {{28, 1}}},
        {"TEC101", serie, {{TMidia::Filme, 3}}, {{28, 3}}},
        {"TEC101", serie, {}, {}},
        {"TEC203", isolada, {{TMidia::Filme, 2}}, {{28, 2}}},
        {"TEC205", serie, {{TMidia::Radio, 1}}, {}},
        {"TEC202", isolada, {{TMidia::Radio, 2}}, {{29, 2}}},
        {"TEC206", vazia, {{TMidia::Radio, 3}}, {{29, 1}}},
        {"TEC206", vazia, {{TMidia::Radio, 3}, {TMidia::Filme, 2}}, {{28, 2}}},
        {"TEC207", vazia, {{TMidia::Radio, 3}}, {}},
        {"TEC301", isolada, {{TMidia::Jornal, 2}, {TMidia::Exterior, 1}}, {{30, 1}}},
        {"TEC302", serie, {{TMidia::Jornal, 2}, {TMidia::Exterior, 1}}, {{30, 3}}},
        {"TEC303", serie, {{TMidia::Digital, 2}}, {}},
        // The area is compared exactly: lower-case codes count nowhere.
        {"fil101", isolada, {{TMidia::Filme, 1}}, {}},
        {"XYZ101", vazia, {}, {}},
    };
    // The failure message names the category and, when the flag is set, whether it is isolated or
    // a series.
    for (const auto& caso : casos)
        EXPECT_EQ(Classes(caso.categoria, caso.isolada, caso.pecas), caso.classes)
            << caso.categoria << (caso.isolada ? (*caso.isolada ? " isolated" : " series") : "");

    // A non-digit where the group digit belongs throws EConvertError even with no pieces, and so
    // does an empty category.
    EXPECT_THROW(Classes("DIRx01", vazia, {}), platform::EConvertError);
    EXPECT_THROW(Classes("", vazia, {}), platform::EConvertError);
    EXPECT_THROW(Classes("TEC2x1", vazia, {{TMidia::Radio, 1}}), platform::EConvertError);
    // With no pieces TEC2x1 does not throw, because that digit is read only when pieces are
    // present.
    EXPECT_NO_THROW(Classes("TEC2x1", vazia, {})) << "the number is read only with pieces";
}

// Money uses a dot between thousands and a comma before the cents, and has no leading zero below
// one. Rounding is to the cent, so 999.995 becomes 1.000,00 and 0.00005 becomes ,00.
TEST(Custos, MoneyAndLineAmounts) {
    const struct {
        double valor;
        const char* texto;
    } dinheiro[] = {{0, ",00"},
                    {0.5, ",50"},
                    {0.00005, ",00"},
                    {240, "240,00"},
                    {1140, "1.140,00"},
                    {5280, "5.280,00"},
                    {1234567.891, "1.234.567,89"},
                    {999.995, "1.000,00"}};
    for (const auto& caso : dinheiro)
        EXPECT_EQ(FormataDinheiro(caso.valor), caso.texto) << caso.valor;
    // A quantity of zero or below prints "---" in place of an amount. Otherwise the line shows
    // quantity times unit price with an "R$ " prefix, so 3 × 470 gives R$ 1.410,00.
    EXPECT_EQ(ValorDaLinha(0, 570), "---");
    EXPECT_EQ(ValorDaLinha(-1, 570), "---");
    EXPECT_EQ(ValorDaLinha(2, 570), "R$ 1.140,00");
    EXPECT_EQ(ValorDaLinha(3, 470), "R$ 1.410,00");
}

class FormularioDeCustos : public testsupport::ChecagemFixture {
  protected:
    // Pdf is declared before Visualizacao, so it is already initialised when Visualizacao is built
    // from it.
    std::string Pdf = Pasta.File("custos.pdf");
    testsupport::PreviewEmPdf Visualizacao{Pdf};

    // Contato clears Banco before it reruns the page setup, so a second call within one test
    // starts from a fresh database. It then inserts company 7 and makes it the active company.
    void Contato() {
        Banco = {};
        PaginaFixture::SetUp();
        Banco.Insere("Empresas", {{"CodEmpresa", "7"},
                                  {"Empresa", "Alfa Propaganda"},
                                  {"CodRegional", "SP"},
                                  {"DirResp", "Maria da Silva"},
                                  {"DDD", "11"},
                                  {"Telefone1", "3333-4444"},
                                  {"Telefone2", "5555-6666"},
                                  {"Cidade", "SÃO PAULO"}});
        // The active company in the shared app state is company 7, matching the inserted row. That
        // is why the report's first statement filters on CodEmpresa = 7.
        desk::TAppState& app = desk::AppState();
        app.CodEmpresaAtiva = 7;
        app.NomeEmpresaAtiva = "Alfa Propaganda";
        app.CodRegionalAtiva = "SP";
        app.ArquivoIni = "Velantrisk2022.ini";
    }
    // The form as text, prepared on the 5th of March 2022.
    std::string Texto() {
        // The fixed date keeps the place-and-date line the same on every run ("São Paulo, 05 de
        // março de 2022").
        TRelCustos rel(Banco, platform::EncodeDate(2022, 3, 5));
        rel.QuickReport.PrintToPdf(Pdf);
        // A copy of the PDF is kept under a fixed name so the printed form can be looked at after
        // the run.
        testsupport::GuardaArquivo(Pdf, "O4-RelCustos.pdf");
        return testsupport::TextoDoPdf(Pdf);
    }
};

// The total follows from the entries: 2 isolated films at 570 make 1.140, a 3-film series at 470
// makes 1.410, DES205 with 4 designs counts once at 750, and PRM404 counts once at 485. Together
// these make 3.785.
TEST_F(FormularioDeCustos, ACompanyWithEntries) {
    // The form is checked through text taken from the PDF, and that needs the poppler tools.
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    Contato();
    Ficha(1, "FIL101", "Um", {{"Isolada", "Verdadeiro"}, {"QtFilme", "1"}});
    Ficha(2, "FIL102", "Dois", {{"Isolada", "Verdadeiro"}, {"QtFilme", "1"}});
    Ficha(3, "FIL103", "Três", {{"Isolada", "Falso"}, {"QtFilme", "3"}});
    Ficha(4, "DES205", "Quatro", {{"QtDesign", "4"}});
    Ficha(5, "PRM404", "Cinco", {{"QtPromo", "2"}});
    // The last argument gives this entry to company 8, so it is left out of company 7's counts and
    // total.
    Ficha(6, "FIL101", "De outra empresa", {{"Isolada", "Verdadeiro"}}, 8);
    const std::string texto = Texto();
    for (const char* linha : {
             "FORMULÁRIO DE CUSTOS",
             "À Secretaria do Prêmio Marvolento,",
             "Estamos anexando a este formulário a quantia de R$ 3.785,00 ( Três Mil e Setecentos "
             "e Oitenta e Cinco Reais )",
             "referente a nossas inscrições no Prêmio Marvolento São Paulo 2022, assim "
             "discriminadas:",
             "0 Mídias Integradas x R$ 1.760,00 = ---",
             "0 Design - Peças Isoladas x R$ 500,00 = ---",
             "1 Design - Peças em Conjunto x R$ 750,00 = R$ 750,00",
             "2 Filme - Peças Isoladas x R$ 570,00 = R$ 1.140,00",
             "3 Filme - Peças em Séries x R$ 470,00 = R$ 1.410,00",
             "1 Promo & Live - Materiais Isolados x R$ 485,00 = R$ 485,00",
             "0 Técnica - Peça Gráficas x R$ 240,00 = ---",
             "TOTAL = R$ 3.785,00",
             "ATENÇÃO: ESTAS INSCRIÇÕES TÊM ERROS",
             "São Paulo, 05 de março de 2022",
             "Nome: Maria da Silva",
             "Empresa Responsável pela Inscrição: Alfa Propaganda",
             "Telefones: ( 11 ) 3333-4444 5555-6666",
         })
        EXPECT_NE(texto.find(linha), std::string::npos) << linha << "\n" << texto;
    // The whole form fits on one page, and the PDF title is the report's fixed title.
    EXPECT_EQ(testsupport::InfoDoPdf(Pdf, "Pages"), "1");
    EXPECT_EQ(testsupport::InfoDoPdf(Pdf, "Title"), kTituloRelCustos);
    // Only the first statement is checked, and it must be the contact lookup for the active
    // company.
    EXPECT_EQ(Banco.Comandos.front(),
              "SELECT Empresa, DirResp, DDD, Telefone1, Telefone2, Cidade\nFROM Empresas\nWHERE "
              "CodEmpresa = 7");
}

TEST_F(FormularioDeCustos, ACompanyWithoutEntries) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    Contato();
    // Building the report fills Total and the labels without printing, so these can be checked
    // before Texto.
    TRelCustos rel(Banco, platform::EncodeDate(2022, 3, 5));
    EXPECT_EQ(rel.Total, 0);
    for (int i = 0; i < kQtdClassesDeCusto; ++i) {
        EXPECT_EQ(rel.RotulosQuantidade[i]->Caption, "0");
        EXPECT_EQ(rel.RotulosValor[i]->Caption, "---");
    }
    const std::string texto = Texto();
    // With nothing counted, the money shows as ",00" and the amount in words is "Zero".
    for (const char* linha : {"TOTAL = R$ ,00", "quantia de R$ ,00 ( Zero ) referente"})
        EXPECT_NE(texto.find(linha), std::string::npos) << linha << "\n" << texto;
}

// The command plays an error sound and shows an alert when the check finds problems, and it still
// previews the form with its warning line. The title is the company name followed by the form's
// name.
TEST_F(FormularioDeCustos, TheCommandChecksTheEntriesFirst) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    Contato();
    // The entry states no film count, which is what the check reports here.
    Ficha(1, "FIL101", "Sem filme", {{"Isolada", "Verdadeiro"}});
    ImprimeFormularioDeCustos(Banco);
    ASSERT_EQ(Visualizacao.Vezes, 1);
    EXPECT_EQ(testsupport::InfoDoPdf(Pdf, "Title"), "Alfa Propaganda - Formulário de Custos");
    EXPECT_NE(testsupport::TextoDoPdf(Pdf).find("ATENÇÃO: ESTAS INSCRIÇÕES"), std::string::npos);
    EXPECT_EQ(Dialogos->Log(),
              (std::vector<std::string>{"sound|error",
                                        "message|Alerta|" + std::string(kAvisoCustosComErros)}));
    FechaJanelas();

    // Without problems: no warning, and the form has no warning line.
    Dialogos->Events.clear();
    // Banco is cleared so the second run does not see the first run's entry.
    Banco = {};
    Contato();
    Ficha(1, "FIL101", "Com filme", {{"Isolada", "Verdadeiro"}, {"QtFilme", "1"}});
    // With the film count and its piece row in place, the check finds nothing, so no dialog
    // appears.
    Peca(1, 1, "FIL", "https://youtu.be/aBcDeFgHiJk");
    ImprimeFormularioDeCustos(Banco);
    // Vezes adds up across the test, so the second preview brings it to 2.
    ASSERT_EQ(Visualizacao.Vezes, 2);
    EXPECT_TRUE(Dialogos->Log().empty());
    const std::string texto = testsupport::TextoDoPdf(Pdf);
    EXPECT_EQ(texto.find("ATENÇÃO"), std::string::npos) << texto;
    EXPECT_NE(texto.find("1 Filme - Peças Isoladas x R$ 570,00 = R$ 570,00"), std::string::npos);
}

// No poppler check is needed here: the constructor throws EConvertError before any PDF exists.
// This matches the DIRx01 case in the class table.
TEST_F(FormularioDeCustos, AnEntryWithoutAGroupDigitStopsTheForm) {
    Contato();
    Ficha(1, "DIRx01", "Quebrada");
    EXPECT_THROW(TRelCustos rel(Banco), platform::EConvertError);
}

}  // namespace
