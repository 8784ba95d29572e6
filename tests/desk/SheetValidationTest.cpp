// The checks of a sheet at save as tables of cases with the effects the editor applies, the
// previous sheet's values, and the histories over a stand-in for the sheet queries.
#include <gtest/gtest.h>

#include <map>

#include "desk/AppState.h"
#include "desk/SheetValidation.h"
#include "platform/core/Exceptions.h"

using namespace desk;
using M = TMidia;

namespace {

// One effect as a short text: "Som:erro", "Aba:Materiais", "Alerta:<text>", "Foco:EditWebsite+",
// "Botoes:-", "Botoes:JOR REV", "Retira".
std::string Texto(const TEfeito& e) {
    // Each effect kind becomes one short tag, printing only the fields that kind uses. MostraAba
    // prints "Info" for any tab other than Materiais, and Foco adds "+" when the box's list is
    // opened.
    switch (e.Tipo) {
        case TTipoDeEfeito::SomDeErro:
            return "Som:erro";
        case TTipoDeEfeito::SomDeAviso:
            return "Som:aviso";
        case TTipoDeEfeito::MostraAba:
            return e.Aba == TAba::Materiais ? "Aba:Materiais" : "Aba:Info";
        case TTipoDeEfeito::Alerta:
            return "Alerta:" + e.Texto;
        case TTipoDeEfeito::Mensagem:
            return "Mensagem:" + e.Texto;
        case TTipoDeEfeito::Foco:
            return std::string("Foco:") + NomeDaCaixa(e.Caixa) + (e.AbreLista ? "+" : "");
        case TTipoDeEfeito::EscondeBotoes:
            return "Botoes:-";
        case TTipoDeEfeito::MostraBotoes:
            return "Botoes:" + e.Botoes.Codigos();
        case TTipoDeEfeito::RetiraMateriais:
            return "Retira";
    }
    // Reached only with a value outside the listed enum cases.
    return "?";
}

// Keeps the effects' order, so the tests compare sequences and not sets.
std::vector<std::string> Textos(const TValidacao& v) {
    std::vector<std::string> out;
    for (const TEfeito& e : v.Efeitos) out.push_back(Texto(e));
    return out;
}

// A stand-in for the sheet queries: Parm's company and the rows of Trabalhos.
class Fichas : public TConsultaFichas {
  public:
    // The company returned for any integer query, whatever its SQL.
    int32_t Empresa = 0;
    // Rows returned by Linhas whatever the SQL. A requested column absent from a row gives "".
    std::vector<std::map<std::string, std::string>> Trabalhos;
    // Every SQL text received, in order, so the tests can check exactly which queries ran.
    std::vector<std::string> Sql;

    int32_t ConsultaInteiro(const std::string& sql) override {
        Sql.push_back(sql);
        return Empresa;
    }
    std::vector<std::vector<std::string>> Linhas(const std::vector<std::string>& sql,
                                                 const std::vector<std::string>& colunas) override {
        Sql.insert(Sql.end(), sql.begin(), sql.end());
        std::vector<std::vector<std::string>> out;
        for (const auto& row : Trabalhos) {
            std::vector<std::string> values;
            for (const std::string& c : colunas) values.push_back(row.contains(c) ? row.at(c) : "");
            out.push_back(values);
        }
        return out;
    }
};

// Builds a sheet's texts from column names, finding each slot by the index of its "DbComboBox" box
// name. Slots not named keep their default text.
TTextosDaFicha TextosCom(std::initializer_list<std::pair<const char*, std::string>> values) {
    TTextosDaFicha out;
    for (const auto& [coluna, texto] : values)
        out[static_cast<size_t>(IndiceDaCaixaDeTexto(std::string("DbComboBox") + coluna))] = texto;
    return out;
}

// Copies a string list into a vector so it can be compared with EXPECT_EQ.
std::vector<std::string> Itens(const platform::TStringList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
}

// Saves AppState in SetUp and restores it in TearDown, and also resets the previous sheet, so
// state changed by one test does not reach the next.
class SheetValidation : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = AppState(); }
    void TearDown() override {
        AppState() = saved_;
        FichaAnterior() = {};
    }
    TAppState saved_;
};

}  // namespace

TEST_F(SheetValidation, BasicDataMessagesInOrder) {
    // A complete set of basic data. Each case changes one or two of its fields through sem and
    // keeps the rest.
    const TDadosBasicos completo{"FIL101",    "101 - Filme", "Sol",
                                 "Alfa (SP)", "Banco A",     "15/03/2022"};
    struct Case {
        const char* what;
        TDadosBasicos dados;
        std::vector<std::string> efeitos;  // empty: accepted
    };
    auto sem = [&](auto change) {
        TDadosBasicos d = completo;
        change(d);
        return d;
    };
    // Checks run in a fixed order and only the first failure is reported: with title and client
    // both missing, only the title's alert appears. A missing client uses the warning sound, not
    // the error sound. An impossible date such as 30/02/2022 fails like the blank input mask.
    const Case cases[] = {
        {"complete", completo, {}},
        {"no category",
         sem([](TDadosBasicos& d) { d.TextoCategoria.clear(); }),
         {"Som:erro", "Aba:Info", "Alerta:A informação da Categoria é obrigatória!",
          "Foco:LookupCategoria+"}},
        {"no title",
         sem([](TDadosBasicos& d) { d.Titulo.clear(); }),
         {"Som:erro", "Aba:Info", "Alerta:O título é obrigatório!", "Foco:DbComboBoxTitulo"}},
        {"no agency",
         sem([](TDadosBasicos& d) { d.Agencia.clear(); }),
         {"Som:erro", "Aba:Info", "Alerta:A informação da Agência é obrigatória!",
          "Foco:DBLookupComboBoxAgencia+"}},
        {"no client",
         sem([](TDadosBasicos& d) { d.Cliente.clear(); }),
         {"Som:aviso", "Aba:Info", "Alerta:A informação do nome do Cliente é obrigatória!",
          "Foco:DbComboBoxCliente"}},
        {"empty date",
         sem([](TDadosBasicos& d) { d.Data = "  /  /    "; }),
         {"Som:erro", "Aba:Info", "Alerta:A data digitada é inválida ou o campo está vazio. ",
          "Foco:DBEditData"}},
        {"no such date",
         sem([](TDadosBasicos& d) { d.Data = "30/02/2022"; }),
         {"Som:erro", "Aba:Info", "Alerta:A data digitada é inválida ou o campo está vazio. ",
          "Foco:DBEditData"}},
        {"title and client missing: the title first",
         sem([](TDadosBasicos& d) {
             d.Titulo.clear();
             d.Cliente.clear();
         }),
         {"Som:erro", "Aba:Info", "Alerta:O título é obrigatório!", "Foco:DbComboBoxTitulo"}},
    };
    // Each case gets a fresh query fake whose Parm company equals the active company 5.
    for (const Case& k : cases) {
        Fichas db;
        db.Empresa = 5;
        AppState().CodEmpresaAtiva = 5;
        TValidacao v = ValidaDadosBasicos(k.dados, db);
        EXPECT_EQ(v.Aceita, k.efeitos.empty()) << k.what;
        EXPECT_EQ(Textos(v), k.efeitos) << k.what;
    }

    // The active company is read back from Parm first.
    Fichas db;
    // Parm answers 9 while AppState holds 5. Validation reads Parm with one query and overwrites
    // the active company before checking.
    db.Empresa = 9;
    AppState().CodEmpresaAtiva = 5;
    EXPECT_TRUE(ValidaDadosBasicos(completo, db).Aceita);
    EXPECT_EQ(AppState().CodEmpresaAtiva, 9);
    EXPECT_EQ(db.Sql, std::vector<std::string>{"SELECT Empresa FROM Parm"});
    // A malformed category code is not reported as an effect; it raises EConvertError instead.
    EXPECT_THROW(ValidaDadosBasicos(sem([](TDadosBasicos& d) { d.CodCategoria = "FILX01"; }), db),
                 platform::EConvertError);
}

TEST_F(SheetValidation, PiecesAgainstTheCategory) {
    const std::string adicione = "Alerta:Adicione as peças para este trabalho \rno campo ";
    const std::string falta = std::string("Mensagem:") + kMsgFaltaApresentacao;
    struct Case {
        const char* what;
        TPecasDaFicha pecas;
        bool aceita;
        std::vector<std::string> efeitos;
    };
    // An empty isolada leaves undecided whether the sheet is a single piece or a series.
    auto ficha = [](const char* code, std::optional<bool> isolada, TContagens qt) {
        TPecasDaFicha p;
        p.Ficha = {code, 7, isolada, qt};
        return p;
    };
    auto qt = [](std::initializer_list<std::pair<M, int>> values) {
        TContagens out;
        for (auto [m, n] : values) out[m] = n;
        return out;
    };
    auto with = [](TPecasDaFicha p, auto change) {
        change(p);
        return p;
    };
    const Case cases[] = {
        {"a series with one piece",
         ficha("FIL101", false, qt({{M::Filme, 1}})),
         false,
         {"Alerta:Séries devem ter mais de 1 peça"}},
        {"one piece, undecided", ficha("FIL101", {}, qt({{M::Filme, 1}})), true, {"Retira"}},
        {"no pieces at all: told, and the save goes on",
         ficha("FIL101", {}, {}),
         true,
         {"Aba:Materiais", adicione + "Filmes.", "Retira"}},
        {"only a videocase in a film category",
         with(ficha("FIL101", {}, qt({{M::Videocase, 1}})),
              [](TPecasDaFicha& p) { p.Videocase = "http://v.example/1"; }),
         false,
         {"Retira", std::string("Alerta:") + kMsgSoVideocase}},
        {"newspaper and magazine together",
         ficha("IMP101", true, qt({{M::Jornal, 1}, {M::Revista, 1}})),
         false,
         {"Botoes:-", "Aba:Materiais", std::string("Alerta:") + kMsgJornalERevista,
          "Botoes:JOR REV"}},
        {"neither newspaper nor magazine: refused without a message",
         ficha("IMP101", {}, {}),
         false,
         {"Aba:Materiais", adicione + "Jornal ou Revista.", "Botoes:-", "Aba:Materiais",
          "Botoes:JOR REV"}},
        {"a single piece with two newspapers",
         ficha("IMP101", true, qt({{M::Jornal, 2}})),
         false,
         {"Botoes:-", std::string("Alerta:") + kMsgIsoladaComVarias, "Aba:Materiais",
          "Botoes:JOR REV"}},
        {"one newspaper",
         ficha("IMP101", true, qt({{M::Jornal, 1}})),
         true,
         {"Botoes:-", "Retira"}},
        {"a magazine media category without a presentation",
         ficha("MID105", {}, qt({{M::Revista, 1}})),
         true,
         {"Botoes:-", "Aba:Materiais", "Som:aviso", falta, "Retira"}},
        {"technical print categories show their four buttons",
         ficha("TEC301", true, qt({{M::Jornal, 1}})),
         true,
         {"Botoes:-", "Botoes:JOR REV EXT PRM", "Retira"}},
        {"a videocase repeating a film: told, and the save goes on",
         with(ficha("FIL101", true, qt({{M::Filme, 1}, {M::Videocase, 1}})),
              [](TPecasDaFicha& p) {
                  // The videocase repeats the first film address. The Filmes duplicate message is
                  // shown with the error sound, yet the save is accepted.
                  p.Filmes = {"http://v.example/1", kLinhaDeSerie};
                  p.Videocase = "http://v.example/1";
              }),
         true,
         {"Som:erro", "Aba:Materiais",
          "Mensagem:" + MensagemUrlDuplicada("http://v.example/1", false), "Retira"}},
        {"a videocase repeating a digital piece",
         with(ficha("DIG101", true, qt({{M::Digital, 1}, {M::Videocase, 1}})),
              [](TPecasDaFicha& p) {
                  // The digital piece and the videocase share the same address exactly, while the
                  // film address differs only in letter case. The expected message is the Digital
                  // variant (true).
                  p.Digitais = {"http://d.example"};
                  p.Filmes = {"http://D.example"};
                  p.Videocase = "http://d.example";
              }),
         true,
         {"Som:erro", "Aba:Materiais", "Mensagem:" + MensagemUrlDuplicada("http://d.example", true),
          "Retira"}},
        {"a website address with https",
         with(ficha("DIG301", true, qt({{M::Website, 1}})),
              [](TPecasDaFicha& p) { p.Website = "https://site.example"; }),
         false,
         {"Retira", "Aba:Materiais", "Alerta:Por favor, digite a URL do Website com o \"http://\".",
          "Foco:EditWebsite"}},
        {"a website address with http",
         with(ficha("DIG301", true, qt({{M::Website, 1}})),
              [](TPecasDaFicha& p) { p.Website = "http://site.example"; }),
         true,
         {"Retira"}},
        {"a presentation address without a scheme",
         with(ficha("INT101", {}, qt({{M::Apresentacao, 1}})),
              [](TPecasDaFicha& p) { p.Apresentacao = "www.slides.example"; }),
         false,
         {"Retira", "Aba:Materiais",
          "Alerta:Por favor, digite a URL da Apresentacao com o \"http://\".",
          "Foco:EditApresentacao"}},
        {"a videocase address without a scheme, after a good presentation",
         with(ficha("FIL101", {}, qt({{M::Filme, 2}, {M::Apresentacao, 1}, {M::Videocase, 1}})),
              [](TPecasDaFicha& p) {
                  p.Apresentacao = "http://slides.example";
                  p.Videocase = "vimeo.example/9";
              }),
         false,
         {"Retira", "Aba:Materiais",
          "Alerta:Por favor, digite a URL do Videocase com o \"http://\".", "Foco:EditVideocase"}},
        {"promo category without pieces",
         ficha("PRM201", {}, qt({{M::Apresentacao, 1}})),
         false,
         {"Retira", "Aba:Materiais", std::string("Alerta:") + kMsgRecomendaImagem}},
        {"the count before the purge decides: a film in DIR202 passes and is purged",
         ficha("DIR202", {}, qt({{M::Filme, 1}})),
         true,
         {"Retira"}},
        {"the website count after the purge decides: a digital category loses it",
         with(ficha("DIG101", {}, qt({{M::Website, 1}, {M::Videocase, 1}})),
              [](TPecasDaFicha& p) {
                  // Both addresses carry a scheme. The refusal comes from the digital category's
                  // check on what is left after the purge, as the case name says.
                  p.Website = "http://site.example";
                  p.Videocase = "http://v.example";
              }),
         false,
         {"Retira", std::string("Alerta:") + kMsgSoVideocase}},
    };
    // Each case checks the acceptance flag and the exact effect sequence, so adding, dropping or
    // reordering an effect fails it.
    for (const Case& k : cases) {
        TValidacao v = ValidaMateriais(k.pecas);
        EXPECT_EQ(v.Aceita, k.aceita) << k.what;
        EXPECT_EQ(Textos(v), k.efeitos) << k.what;
    }
}

TEST_F(SheetValidation, MessageTexts) {
    // "\r" breaks the lines. Only the field named, Filmes or Digital, changes between the two
    // variants.
    EXPECT_EQ(MensagemUrlDuplicada("http://x", false),
              "A URL [http://x] está duplicada nos campos Filmes e Videocase.\rElimine a que for "
              "menos adequada.\r\r· VIDEOCASE: É uma peça de apoio à compreensão da inscrição,  "
              "normalmente não destinada a ser exibida ao público geral.\r\r· FILMES: São peças "
              "integrantes da estratégia de comunicação para o público alvo do cliente.");
    EXPECT_EQ(MensagemUrlDuplicada("http://x", true),
              "A URL [http://x] está duplicada nos campos Digital e Videocase.\rElimine a que for "
              "menos adequada.\r\r· VIDEOCASE: É uma peça de apoio à compreensão da inscrição,  "
              "normalmente não destinada a ser exibida ao público geral.\r\r· DIGITAL: São peças "
              "integrantes da estratégia de comunicação para o público alvo do cliente.");
    EXPECT_EQ(MensagemSemHttp(M::Apresentacao),
              "Por favor, digite a URL da Apresentacao com o \"http://\".");
    // An empty field name leaves just the trailing "." after "no campo ".
    EXPECT_EQ(MensagemAdicionePecas(""), "Adicione as peças para este trabalho \rno campo .");
}

TEST_F(SheetValidation, PreviousSheetKeepsTextsCutToTheirColumns) {
    EXPECT_EQ(FichaAnterior().ValorDaCaixa("DbComboBoxTitulo"), "") << "empty at start";
    // The title, product and writing texts are longer than their columns; the client and supplier
    // texts fit.
    TTextosDaFicha textos = TextosCom({{"Titulo", std::string(60, 'T')},
                                       {"Cliente", "Banco A"},
                                       {"Produto", std::string(45, 'P')},
                                       {"Redacao", std::string(150, 'R')},
                                       {"OutrosFornecedor4", "Cenografia: Ana"}});
    // Slot 1 is the one read back as DbComboBoxParceria. Its two-byte characters show that the cut
    // counts characters: 60 characters are kept as 50 (25 pairs), not as 50 bytes.
    for (int i = 0; i < 30; ++i) textos[1] += "çã";  // 60 characters, 120 bytes
    // The second argument is stored as PrimVeiculacao unchanged.
    GuardaFichaAnterior(textos, 44635.0);
    const TFichaAnterior& f = FichaAnterior();
    // Each text is cut to its column's size: title 60 to 50, product 45 to 40, writing 150 to 140.
    // Texts that fit are kept whole.
    EXPECT_EQ(f.ValorDaCaixa("DbComboBoxTitulo"), std::string(50, 'T'));
    EXPECT_EQ(f.ValorDaCaixa("DbComboBoxProduto"), std::string(40, 'P'));
    EXPECT_EQ(f.ValorDaCaixa("DbComboBoxRedacao"), std::string(140, 'R'));
    EXPECT_EQ(f.ValorDaCaixa("DbComboBoxCliente"), "Banco A");
    EXPECT_EQ(f.ValorDaCaixa("DbComboBoxOutrosFornecedor4"), "Cenografia: Ana");
    std::string parceria;
    for (int i = 0; i < 25; ++i) parceria += "çã";
    EXPECT_EQ(f.ValorDaCaixa("DbComboBoxParceria"), parceria) << "cut by characters";
    // Names that are not text slots, such as the summary memo and the date edit, give nullopt, not
    // an empty text.
    EXPECT_EQ(f.ValorDaCaixa("DBMemo1"), std::nullopt) << "the summary is no text box";
    EXPECT_EQ(f.ValorDaCaixa("DBEditData"), std::nullopt);
    EXPECT_EQ(f.PrimVeiculacao, 44635.0);
    // Slot 17, Aprovacao, allows 120 characters.
    EXPECT_EQ(kTextosDaFicha[17].Tamanho, 120) << "Aprovacao";
}

TEST_F(SheetValidation, HistoriesSortedWithoutRepeats) {
    Fichas db;
    db.Trabalhos = {{{"Titulo", "Sol"}, {"Cliente", "Banco A"}, {"Produto", "Conta"}},
                    {{"Titulo", "Lua"}, {"Cliente", "banco a"}, {"Fotografo", "Ana"}},
                    {{"Titulo", "Aurora"}, {"Cliente", "Alfa"}}};
    // One query reads all rows of the given company, and every history list is built from them.
    THistoricos h = CarregaHistoricos(db, 12);
    EXPECT_EQ(db.Sql, std::vector<std::string>{"SELECT * FROM Trabalhos WHERE CodEmpresa = 12"});
    auto lista = [&](const char* coluna) {
        return Itens(h.Listas[static_cast<size_t>(
            IndiceDaCaixaDeTexto(std::string("DbComboBox") + coluna))]);
    };
    // Lists are sorted and repeats are dropped regardless of case: "Banco A" and "banco a" give
    // one item, with the first row's spelling kept.
    EXPECT_EQ(lista("Cliente"), (std::vector<std::string>{"Alfa", "Banco A"}))
        << "two sheets with 'Banco A' give one item";
    EXPECT_EQ(lista("Titulo"), (std::vector<std::string>{"Aurora", "Lua", "Sol"}));
    // A row without the column adds the empty text, once, and it sorts first.
    EXPECT_EQ(lista("Produto"), (std::vector<std::string>{"", "Conta"}))
        << "an empty column adds the empty text once";
    EXPECT_EQ(lista("Fotografo"), (std::vector<std::string>{"", "Ana"}));

    TTextosDaFicha atual = TextosCom({{"Titulo", "Mar"},
                                      {"Cliente", "BANCO A"},
                                      {"Produto", "Poupança"},
                                      {"Fotografo", "Ana"},
                                      {"Midia", "Beto"}});
    // AtualizaHistoricos returns the (slot, text) pairs it added. The title list is never updated,
    // "BANCO A" matches "Banco A" regardless of case, and "Ana" is already in its list, so only
    // the product and media texts are new.
    auto added = AtualizaHistoricos(h, atual);
    std::vector<std::string> names;
    for (auto& [i, text] : added) names.push_back(NomeDaCaixaDeTexto(i) + "=" + text);
    EXPECT_EQ(names,
              (std::vector<std::string>{"DbComboBoxProduto=Poupança", "DbComboBoxMidia=Beto"}))
        << "the client is there in another case; the title's list is left alone";
    EXPECT_EQ(lista("Cliente"), (std::vector<std::string>{"Alfa", "Banco A"}));
    EXPECT_EQ(lista("Produto"), (std::vector<std::string>{"", "Conta", "Poupança"}));
    EXPECT_EQ(lista("Titulo"), (std::vector<std::string>{"Aurora", "Lua", "Sol"}));
    // After the first update every text is already in its list, so the same texts add nothing.
    EXPECT_TRUE(AtualizaHistoricos(h, atual).empty()) << "a second save adds nothing";
}
