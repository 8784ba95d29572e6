// The sheet editor's rules without a screen: the credit, other-credits, client, product and
// title rules, the photographer rule, the length limit, the agency's regional, the date box,
// the tab guard and the deletion plan, as tables.
#include <gtest/gtest.h>

#include "desk/AppState.h"
#include "desk/SheetEditorRules.h"
#include "platform/ui/ScriptedDialogs.h"

namespace {

using desk::TMidia;

// Each row holds the typed text, the column width and the expected credit. Capitalised words come
// back with only their first letter in capitals ("ANA" gives "Ana"), lower-case text stays as
// typed, and a lone dash or blank gives the empty text. At width 5, "A/B/C" comes back as "A,B,C",
// exactly five characters with no spaces.
TEST(SheetEditorRules, CreditRule) {
    struct Caso {
        const char* Texto;
        int Tamanho;
        const char* Resultado;
    };
    const Caso casos[] = {
        {"ANA/JOÃO SILVA", 100, "Ana e João Silva"},
        {"ANA;JOÃO;PEDRO", 100, "Ana, João, Pedro"},
        {"ana/joão", 100, "ana e joão"},
        {"Ana , João", 100, "Ana e João"},
        {"Ana, João e Pedro", 100, "Ana, João e Pedro"},
        {" - ", 100, ""},
        {"-", 100, ""},
        {"", 100, ""},
        {"ABC/DEF", 7, "Abc e Def"},  // fills the column: "," as separator, then " e "
        {"A/B/C", 5, "A,B,C"},
    };
    // The typed text goes with each failure so the failing row can be found.
    for (const Caso& c : casos)
        EXPECT_EQ(desk::RegraDoCredito(c.Texto, c.Tamanho), c.Resultado) << c.Texto;
}

// A bare name asks for a warning, but a role before a colon followed by names does not, and
// neither does a blank text.
TEST(SheetEditorRules, OtherCreditsClientAndProduct) {
    desk::TOutrosCreditos o = desk::RegraOutrosCreditos("joão da silva");
    EXPECT_TRUE(o.Avisa);
    o = desk::RegraOutrosCreditos("Produtores de Elenco: João da Silva e Maria dos Santos");
    EXPECT_FALSE(o.Avisa);
    EXPECT_FALSE(desk::RegraOutrosCreditos("  ").Avisa);

    // Company suffixes at the end ("Ltda", "Ltda.", "S/A", "S.A.") are dropped, while "Ltda" at
    // the start of a name stays.
    const std::pair<const char*, const char*> clientes[] = {
        {"Banco Exemplo Ltda.", "Banco Exemplo"},
        {"Banco Exemplo Ltda", "Banco Exemplo"},
        {"Acme S/A", "Acme"},
        {"Acme S.A.", "Acme"},
        {"Ltda Comércio", "Ltda Comércio"},
    };
    for (auto [texto, resultado] : clientes) EXPECT_EQ(desk::RegraDoCliente(texto), resultado);

    struct Produto {
        const char* Produto;
        const char* Cliente;
        const char* Categoria;
        const char* Resultado;
        desk::TProduto::TAviso Aviso;
    };
    // "Institucional" in a product is cleared with NaoInstitucional unless the category is
    // "Institucional". A product matching a word of the client regardless of case ("exemplo"
    // against "Banco Exemplo") is cleared with IgualAoCliente. An empty product gives no warning.
    const Produto produtos[] = {
        {"Conta Fácil", "Banco Exemplo", "Serviços", "Conta Fácil", desk::TProduto::Nenhum},
        {"Campanha Institucional", "Banco Exemplo", "Serviços", "",
         desk::TProduto::NaoInstitucional},
        {"Campanha Institucional", "Banco Exemplo", "Institucional", "Campanha Institucional",
         desk::TProduto::Nenhum},
        {"exemplo", "Banco Exemplo", "Serviços", "", desk::TProduto::IgualAoCliente},
        {"", "Banco Exemplo", "Serviços", "", desk::TProduto::Nenhum},
    };
    for (const Produto& p : produtos) {
        const desk::TProduto r = desk::RegraDoProduto(p.Produto, p.Cliente, p.Categoria);
        EXPECT_EQ(r.Produto, p.Resultado) << p.Produto;
        EXPECT_EQ(r.Aviso, p.Aviso) << p.Produto;
    }
}

TEST(SheetEditorRules, TitleRule) {
    struct Caso {
        const char* Texto;
        const char* Area;
        std::optional<bool> Isolada;
        const char* Anterior;
        const char* Titulo;
        bool Recusado, AvisaSerie, Mudou;
    };
    // Titles listing several items (commas, "/", " - ") are refused unless Isolada is true; an
    // empty Isolada counts as false. In area INT, three items are refused even when isolated, yet
    // two items pass when not isolated. A leading "série", in any case and with blanks trimmed,
    // warns. Mudou is set only when a previous title is given and differs.
    const Caso casos[] = {
        {"Campanha X, Y, Z", "INT", true, "", "", true, false, false},
        {"Campanha X, Y, Z", "FIL", false, "", "", true, false, false},
        {"Campanha X, Y, Z", "FIL", std::nullopt, "", "", true, false, false},
        {"Campanha X, Y, Z", "FIL", true, "", "Campanha X, Y, Z", false, false, false},
        {"A/B", "FIL", false, "", "", true, false, false},
        {"A/B", "FIL", true, "", "A/B", false, false, false},
        {"Verão - Praia - Sol", "DES", false, "", "", true, false, false},
        {"Série Verão", "FIL", true, "", "Série Verão", false, true, false},
        {" série verão ", "FIL", true, "", "série verão", false, true, false},
        {"Verão", "FIL", true, "Inverno", "Verão", false, false, true},
        {"Verão", "FIL", true, "Verão", "Verão", false, false, false},
        {"Campanha X, Y", "INT", false, "", "Campanha X, Y", false, false, false},
    };
    for (const Caso& c : casos) {
        const desk::TTitulo r = desk::RegraDoTitulo(c.Texto, c.Area, c.Isolada, c.Anterior);
        EXPECT_EQ(r.Titulo, c.Titulo) << c.Texto;
        EXPECT_EQ(r.RecusadoEmSerie, c.Recusado) << c.Texto;
        EXPECT_EQ(r.AvisaSerie, c.AvisaSerie) << c.Texto;
        EXPECT_EQ(r.Mudou, c.Mudou) << c.Texto;
    }
}

TEST(SheetEditorRules, StudioLengthAgencyAndDate) {
    // The person is compared to the studio with case counted, and two empty names never match.
    EXPECT_TRUE(desk::PessoaIgualAoEstudio("Foto Arte", "Foto Arte"));
    EXPECT_FALSE(desk::PessoaIgualAoEstudio("foto arte", "Foto Arte"));
    EXPECT_FALSE(desk::PessoaIgualAoEstudio("", ""));

    // No cut is returned when the text fits or only trailing blanks overflow. Length counts
    // characters, so "ãbcdef" cut to 5 keeps "ã" whole.
    EXPECT_FALSE(desk::CorteDoCredito("abcde", 5).has_value());
    EXPECT_FALSE(desk::CorteDoCredito("abcde   ", 5).has_value());
    EXPECT_EQ(desk::CorteDoCredito("ãbcdef", 5).value(), "ãbcde");

    // Only the first parenthesised state is taken.
    EXPECT_EQ(desk::EstadoDaAgencia("ALFA (SP)"), "SP");
    EXPECT_EQ(desk::EstadoDaAgencia("ALFA (RJ) (SP)"), "RJ");
    EXPECT_EQ(desk::EstadoDaAgencia(""), "");
    // The "Técnica" contest accepts any agency, and an empty agency counts as outside the
    // regional.
    EXPECT_FALSE(desk::AgenciaForaDaRegional("ALFA (SP)", "SP", "Filme"));
    EXPECT_TRUE(desk::AgenciaForaDaRegional("ALFA (RJ)", "SP", "Filme"));
    EXPECT_FALSE(desk::AgenciaForaDaRegional("ALFA (RJ)", "SP", "Técnica"));
    EXPECT_TRUE(desk::AgenciaForaDaRegional("", "SP", "Filme")) << "an empty agency too";
    EXPECT_EQ(desk::TextoAgenciaSoNaTecnica("São Paulo"),
              "Trabalhos desta agência, que não está sediada \nna regional São Paulo, só podem "
              "\nconcorrer ao Marvolento Técnica!");

    // An empty date or the bare mask is accepted, and dates are read day first, so 29/02/2024
    // passes and 12/13/2022 fails.
    for (const char* boa : {"", "  /  /    ", "01/02/2022", "29/02/2024"})
        EXPECT_TRUE(desk::DataAceita(boa)) << boa;
    for (const char* ma : {"31/02/2022", "12/13/2022", "ab/cd/efgh"})
        EXPECT_FALSE(desk::DataAceita(ma)) << ma;
}

TEST(SheetEditorRules, TabGuardAndDeletion) {
    // The guard names the first box still missing. Category is checked before client, and date
    // before client. A title of just two quotes counts as empty.
    desk::TInformacoesBasicas ok{"FIL101", "Verão", "ALFA (SP)", "Banco", "01/02/2022"};
    EXPECT_FALSE(desk::FaltaParaAsOutrasAbas(ok).has_value());
    struct Caso {
        std::function<void(desk::TInformacoesBasicas&)> Muda;
        const char* Caixa;
    };
    const Caso casos[] = {
        {[](auto& i) {
             i.Categoria.clear();
             i.Cliente.clear();
         },
         "LookupCategoria"},
        {[](auto& i) { i.Titulo = "\"\""; }, "DbComboBoxTitulo"},
        {[](auto& i) { i.Titulo.clear(); }, "DbComboBoxTitulo"},
        {[](auto& i) { i.Agencia.clear(); }, "DBLookupComboBoxAgencia"},
        {[](auto& i) {
             i.Data = "  /  /    ";
             i.Cliente.clear();
         },
         "DBEditData"},
        {[](auto& i) { i.Cliente.clear(); }, "DbComboBoxCliente"},
    };
    for (const Caso& c : casos) {
        desk::TInformacoesBasicas i = ok;
        c.Muda(i);
        EXPECT_EQ(desk::FaltaParaAsOutrasAbas(i).value_or("<none>"), c.Caixa);
    }

    // Default counts plan nothing. Print and design pieces give files to delete, website and
    // videocase give rows, and film gives neither.
    desk::TContagens qt;
    EXPECT_TRUE(desk::PlanoDeExclusao(qt).Arquivos.empty());
    qt[TMidia::Revista] = 1;
    qt[TMidia::Design] = 2;
    qt[TMidia::Filme] = 3;
    qt[TMidia::Website] = 1;
    qt[TMidia::Videocase] = 1;
    const desk::TPlanoDeExclusao p = desk::PlanoDeExclusao(qt);
    EXPECT_EQ(p.Arquivos, (std::vector<std::string>{"IMP", "DES"}));
    EXPECT_EQ(p.Linhas, (std::vector<std::string>{"WEB", "CAS"})) << "film rows stay";
    // The question wraps the title in single quotes, doubling any quote inside it, and breaks the
    // line with CR LF.
    EXPECT_EQ(desk::PerguntaDeExclusao("12", "D'Ouro"),
              "Tem certeza que quer excluir a inscrição 12:\r\n'D''Ouro'?");

    // The prefixes are matched with case counted; "DIR" passes with 201 but not with 101.
    for (const char* c : {"TEC101", "TEC2", "DIR201", "MID105"})
        EXPECT_TRUE(desk::CategoriaComArquivosNomeados(c)) << c;
    for (const char* c : {"", "DIR101", "tec101", "FIL101"})
        EXPECT_FALSE(desk::CategoriaComArquivosNomeados(c)) << c;
}

}  // namespace
