// The sheet's category rules over tables of category cases: the analysis, the choice flag, the
// award box, the purge at save (with a stand-in for the piece rows), the add buttons, the tips
// with the jury's settings, the field named when pieces are missing.
#include <gtest/gtest.h>

#include <map>

#include "desk/AppState.h"
#include "desk/CategoryRules.h"
#include "desk/PieceSettings.h"
#include "desk/PieceFiles.h"
#include "desk/TextHelpers.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/IniFile.h"
#include "tests/support/TempFolder.h"

using namespace desk;
using M = TMidia;

namespace {

// Records the statements the purge runs.
class RegistroDeMateriais : public TConsultaMateriais {
  public:
    // One entry per call, in call order, each holding that call's statement lines; queries and
    // executed statements land in the same list, so Apagados also reads any query the purge makes.
    std::vector<std::vector<std::string>> Statements;
    // Returns no rows, so any query the purge runs to look up pieces finds nothing, and only the
    // statements it chooses to send are recorded.
    std::vector<std::string> PrimeiraColuna(const std::vector<std::string>& sql) override {
        Statements.push_back(sql);
        return {};
    }
    void Executa(const std::vector<std::string>& sql) override { Statements.push_back(sql); }
    // The format codes of the DELETE statements, in order.
    std::string Apagados() const {
        // Reads the second line of every recorded statement and keeps the three characters after
        // the quote, e.g. "WHERE CodFormato = 'WEB'" gives "WEB"; at(1) throws std::out_of_range
        // for a statement of fewer than two lines.
        std::string out;
        for (const auto& s : Statements) {
            // A space goes only between codes, so no statements give "" and one gives just its
            // code, matching the table's "apagados" column.
            if (!out.empty()) out += ' ';
            out += s.at(1).substr(std::string("WHERE CodFormato = '").size(), 3);
        }
        return out;
    }
};

// Counts from "FIL=1 JOR=2" (codes as in the media table).
TContagens Contagens(std::string_view text) {
    // Splits on single spaces; each item's first three characters are matched against the codes in
    // kMidias and the count is read from position 4, past the '='. Unknown codes are skipped, a
    // repeated code keeps its last count, and empty text gives empty counts.
    TContagens qt;
    while (!text.empty()) {
        size_t end = text.find(' ');
        std::string_view item = text.substr(0, end);
        for (const TDadosDaMidia& d : kMidias)
            if (item.substr(0, 3) == d.Codigo) qt[d.Midia] = std::stoi(std::string(item.substr(4)));
        // For "FIL=1 JOR=2": end is 5, FIL gets 1, and the text becomes "JOR=2"; then find returns
        // npos, substr takes the whole item, JOR gets 2, and the text is emptied to end the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return qt;
}

// Renders the flag as text so that an absent flag ("null") and false differ, and a failing
// comparison prints readably.
std::string Isolada(const std::optional<bool>& v) {
    return v ? (*v ? "true" : "false") : "null";
}

// Every category of each area that a rule names, and a few no rule names.
std::vector<std::string> Categorias() {
    // Each area code gets all 36 numbers, so the list holds 36 entries per area, including numbers
    // such as 150 or 299 that sit between ranges.
    std::vector<std::string> out;
    for (const std::string& area : CodigosDasAreas)
        for (int n : {101, 102, 103, 104, 105, 106, 107, 108, 109, 201, 202, 203,
                      204, 205, 206, 207, 208, 299, 300, 301, 302, 303, 304, 305,
                      309, 312, 313, 401, 402, 403, 404, 405, 406, 407, 408, 501})
            out.push_back(area + std::to_string(n));
    return out;
}

}  // namespace

TEST(CategoryRules, AnalysisAndChoiceFlag) {
    // The code splits into a three-letter area, a group taken from the first digit and the whole
    // number; DIR is at area index 6, the same index IndiceDaPremiacao gives for DIR201.
    TCategoria c = AnalisaCategoria("DIR201");
    EXPECT_EQ(c.Area, "DIR");
    EXPECT_EQ(c.Grupo, 2);
    EXPECT_EQ(c.Numero, 201);
    EXPECT_EQ(c.IndiceDaArea(), 6);
    // An empty code does not throw: it yields an empty area, number 0 and index -1, whereas a
    // non-numeric tail or a bare area throws EConvertError.
    c = AnalisaCategoria("");
    EXPECT_EQ(c.Area, "");
    EXPECT_EQ(c.Numero, 0);
    EXPECT_EQ(c.IndiceDaArea(), -1);
    EXPECT_THROW(AnalisaCategoria("DIR2X1"), platform::EConvertError);
    EXPECT_THROW(AnalisaCategoria("DIR"), platform::EConvertError);

    struct Case {
        const char* code;
        bool escolha;
    };
    for (const Case& k :
         {Case{"INT101", false}, Case{"BRC105", false}, Case{"BRC201", true}, Case{"DES101", false},
          Case{"DES201", true}, Case{"INO101", false}, Case{"DIR106", false}, Case{"DIR201", true},
          Case{"MID108", false}, Case{"MID201", true}, Case{"PRM101", false}, Case{"PRM313", false},
          Case{"PRM401", true}, Case{"RPB101", false}, Case{"FIL101", true}, Case{"DIG301", true},
          Case{"TEC101", true}, Case{"", true}}) {
        // Each sheet starts with the flag holding false, so has_value afterwards shows whether the
        // check kept it or cleared it.
        TMateriaisDaFicha ficha{k.code, 1, false, {}};
        EXPECT_EQ(TemEscolhaIsoladaSerie(ficha), k.escolha) << k.code;
        // The flag survives exactly when the category offers the single-or-series choice;
        // otherwise it is reset to no value, not set to false. An empty code counts as offering
        // the choice.
        EXPECT_EQ(ficha.Isolada.has_value(), k.escolha) << k.code << ": cleared without a choice";
    }
}

TEST(CategoryRules, AwardBoxCategoryListAndHeaders) {
    EXPECT_EQ(IndiceDaPremiacao("DIR201"), 6);
    // The area lookup ignores case, and an empty or unknown area gives -1.
    EXPECT_EQ(IndiceDaPremiacao("tec101"), 13);
    EXPECT_EQ(IndiceDaPremiacao(""), -1);
    EXPECT_EQ(IndiceDaPremiacao("XYZ101"), -1);

    EXPECT_EQ(CategoriaDaPremiacao("DIR", "DIR201"), "DIR201");
    EXPECT_EQ(CategoriaDaPremiacao("FIL", "DIR201"), "") << "a category of another area goes";
    // Inovação has a single category, so INO yields INO101 whether the current category is empty
    // or belongs to another area.
    EXPECT_EQ(CategoriaDaPremiacao("INO", ""), "INO101") << "Inovação has one category";
    EXPECT_EQ(CategoriaDaPremiacao("INO", "DIR201"), "INO101");
    EXPECT_EQ(FiltroDeCategorias("DIR"), "WHERE Substring(CodCategoria FROM 1 FOR 3) = 'DIR'");
    // With no area the filter drops only empty category codes instead of filtering by prefix.
    EXPECT_EQ(FiltroDeCategorias(""), "WHERE CodCategoria <> ''") << "no area: every category";

    // Answers each query with "texto N", N being the number of queries so far, so the expected
    // headers show which query fed which label.
    struct Textos : TConsultaTexto {
        std::vector<std::string> sql;
        std::string ConsultaTexto(const std::string& s) override {
            sql.push_back(s);
            return "texto " + std::to_string(sql.size());
        }
    } consulta;
    // The quote in the category code is doubled in the SQL, the agency number goes unquoted, and
    // the category query runs before the agency query.
    TCabecalhos h = MostraCabecalhos(consulta, "DIR", "DIR2'1", 12);
    EXPECT_EQ(h.Premiacao, "Marketing Direto");
    EXPECT_EQ(h.Categoria, "texto 1");
    EXPECT_EQ(h.Agencia, "texto 2");
    EXPECT_EQ(consulta.sql, (std::vector<std::string>{
                                "SELECT Categoria FROM Categorias WHERE CodCategoria = 'DIR2''1'",
                                "SELECT Agencia FROM Agencias WHERE CodAgencia = 12"}));
    consulta.sql.clear();
    // An empty category and no agency run no query and leave both optional headers empty, while
    // the award name still comes from the area alone.
    h = MostraCabecalhos(consulta, "FIL", "", std::nullopt);
    EXPECT_EQ(h.Premiacao, "Filme");
    EXPECT_FALSE(h.Categoria) << "an empty category leaves the label";
    EXPECT_FALSE(h.Agencia);
    EXPECT_TRUE(consulta.sql.empty());
}

TEST(CategoryRules, PurgeDeletesTheMediaTheCategoryDoesNotAllow) {
    struct Case {
        const char* code;
        const char* antes;     // counts before
        const char* depois;    // counts after
        const char* apagados;  // DELETE statements, by format, in order
        std::optional<bool> isolada;
        std::optional<bool> isoladaDepois;
    };
    // Rows worth noting: DIG101 deletes WEB rows even with no WEB count, DIG300 drops its only
    // medium, and BRC101 and BRC106 set or change the flag without deleting anything.
    const Case cases[] = {
        {"DIR202", "FIL=1 JOR=2", "JOR=2", "FIL", true, true},
        {"DIR202", "RAD=1 REV=3 EXT=1 PRM=2 APR=1 CAS=1", "REV=3 APR=1 CAS=1", "RAD EXT PRM", false,
         false},
        {"DIG101", "WEB=1 DIG=2", "DIG=2", "WEB", {}, {}},
        {"DIG101", "DIG=2", "DIG=2", "WEB", {}, {}},  // WEB rows go even with no count
        {"DIG301", "DIG=3 WEB=1 FIL=1", "WEB=1", "FIL DIG", {}, {}},
        {"DIG300", "DIG=1", "", "DIG", {}, {}},
        {"BRC101", "FIL=1", "FIL=1", "", {}, true},
        {"BRC101", "FIL=1 DES=1", "FIL=1 DES=1", "", true, false},
        {"BRC106", "APR=1 CAS=1", "APR=1 CAS=1", "", false, true},
        {"INT101", "FIL=1 RAD=1", "FIL=1 RAD=1", "", true, {}},
        {"INO101", "", "", "", false, {}},
        {"RPB101", "", "", "", true, {}},
        {"DIR105", "", "", "", true, {}},
        {"DIR150", "FIL=1 RAD=1 DES=1", "FIL=1 RAD=1 DES=1", "", true, true},
        {"DES201", "RAD=2 DES=1", "DES=1", "RAD", true, true},
        {"FIL101", "FIL=2 RAD=1 WEB=1 APR=1 CAS=1", "FIL=2 APR=1 CAS=1", "RAD WEB", false, false},
        {"EXT101", "EXT=1 JOR=1", "EXT=1", "JOR", true, true},
        {"IMP101", "JOR=1 REV=1 EXT=1", "JOR=1 REV=1", "EXT", true, true},
        {"MID104", "JOR=1 REV=1", "JOR=1", "REV", true, true},
        {"MID107", "DIG=1 WEB=1 FIL=1", "DIG=1 WEB=1", "FIL", true, true},
        {"PRM404", "FIL=1 DIG=1 WEB=1 PRM=1", "DIG=1 WEB=1 PRM=1", "FIL", true, true},
        {"PRM406", "DIG=1 PRM=1", "PRM=1", "DIG", true, true},
        {"PRM201", "FIL=1 RAD=1", "FIL=1 RAD=1", "", {}, {}},
        {"RAD101", "RAD=1 FIL=1", "RAD=1", "FIL", true, true},
        {"TEC203", "FIL=1 RAD=1 JOR=1", "FIL=1 RAD=1", "JOR", true, true},
        {"TEC303", "JOR=1 REV=1 EXT=1 PRM=1 FIL=1 DES=1", "JOR=1 REV=1 EXT=1 PRM=1", "FIL DES",
         true, true},
    };
    for (const Case& k : cases) {
        // A fresh recorder per case, so Apagados sees only that case's statements.
        RegistroDeMateriais db;
        TMateriaisDaFicha ficha{k.code, 42, k.isolada, Contagens(k.antes)};
        RetiraMateriaisNaoPermitidos(ficha, db);
        EXPECT_EQ(ficha.Qt, Contagens(k.depois)) << k.code << " " << k.antes;
        EXPECT_EQ(db.Apagados(), k.apagados) << k.code << " " << k.antes;
        // Compared as text so that no value and false count as different results.
        EXPECT_EQ(Isolada(ficha.Isolada), Isolada(k.isoladaDepois)) << k.code << " " << k.antes;
    }

    RegistroDeMateriais db;
    // Each deletion is four lines: the table, the format with quotes doubled, the sheet number,
    // then a commit.
    ApagaMateriaisDoFormato(db, "WEB", 7);
    ApagaMateriaisDoFormato(db, "X'Y", 8);
    EXPECT_EQ(db.Statements, (std::vector<std::vector<std::string>>{
                                 {"DELETE FROM Materiais", "WHERE CodFormato = 'WEB'",
                                  "  AND Cinsc = 7", "COMMIT FLUSH"},
                                 {"DELETE FROM Materiais", "WHERE CodFormato = 'X''Y'",
                                  "  AND Cinsc = 8", "COMMIT FLUSH"}}));
}

TEST(CategoryRules, AddButtonsFollowTheCategoryAndTheCounts) {
    struct Case {
        const char* code;
        const char* qt;
        const char* visiveis;
    };
    // Two patterns recur: APR and CAS stay visible until a count exists for them, and in
    // categories offering a choice of media a count for one medium hides the others, e.g. DIR201
    // with RAD=1 leaves RAD APR CAS.
    const Case cases[] = {
        {"PRM201", "", "FIL RAD JOR REV EXT DIG WEB PRM DES APR CAS"},
        {"PRM404", "", "DIG WEB APR CAS"},
        {"PRM402", "", "DIG PRM APR CAS"},
        {"PRM408", "", "DIG APR CAS"},
        {"PRM404", "APR=1 CAS=1", "DIG WEB"},
        {"INT101", "", "FIL RAD JOR REV EXT DIG WEB PRM DES APR CAS"},
        {"INT101", "WEB=1 APR=1", "FIL RAD JOR REV EXT DIG PRM DES CAS"},
        {"BRC101", "", "FIL APR CAS"},
        {"BRC104", "", "FIL DIG APR CAS"},
        {"BRC105", "", "JOR REV APR CAS"},
        {"BRC106", "", "FIL RAD JOR REV EXT DIG WEB PRM DES APR CAS"},
        {"BRC107", "", "APR CAS"},
        {"DES201", "CAS=1", "FIL RAD JOR REV EXT DIG WEB PRM DES APR"},
        {"DIG101", "", "DIG APR CAS"},
        {"DIG300", "", "DIG APR CAS"},
        {"DIG301", "", "WEB APR CAS"},
        {"FIL101", "FIL=3", "FIL APR CAS"},
        {"INO101", "", "FIL RAD JOR REV EXT DIG WEB PRM DES APR CAS"},
        {"DIR106", "", "FIL RAD JOR REV EXT DIG WEB PRM DES APR CAS"},
        {"DIR150", "", "APR CAS"},
        {"DIR201", "", "FIL RAD APR CAS"},
        {"DIR201", "RAD=1", "RAD APR CAS"},
        {"DIR201", "FIL=1", "FIL APR CAS"},
        {"DIR202", "", "JOR REV PRM APR CAS"},
        {"DIR202", "JOR=1", "JOR APR CAS"},
        {"DIR202", "PRM=2", "PRM APR CAS"},
        {"DIR203", "", "DIG APR CAS"},
        {"DIR205", "", "PRM APR CAS"},
        {"DIR206", "", "DIG WEB PRM APR CAS"},
        {"DIR206", "WEB=1", "WEB APR CAS"},
        {"DIR206", "DIG=1", "DIG APR CAS"},
        {"DIR206", "PRM=1", "PRM APR CAS"},
        {"DIR207", "", "PRM APR CAS"},
        {"MID102", "", "FIL APR CAS"},
        {"MID103", "", "RAD APR CAS"},
        {"MID104", "", "JOR APR CAS"},
        {"MID105", "", "REV APR CAS"},
        {"MID106", "", "EXT APR CAS"},
        {"MID108", "", "DIG APR CAS"},
        {"EXT101", "", "EXT APR CAS"},
        {"IMP101", "", "JOR REV APR CAS"},
        {"IMP101", "JOR=1", "JOR APR CAS"},
        {"IMP101", "REV=1", "REV APR CAS"},
        {"RAD101", "", "RAD APR CAS"},
        {"RPB101", "", "FIL RAD JOR REV EXT DIG WEB PRM DES APR CAS"},
        {"TEC108", "", "FIL APR CAS"},
        {"TEC204", "", "RAD APR CAS"},
        {"TEC205", "", "FIL APR CAS"},
        {"TEC304", "", "JOR REV EXT PRM APR CAS"},
        {"TEC305", "", "APR CAS"},
        {"", "", "APR CAS"},
    };
    for (const Case& k : cases) {
        TMateriaisDaFicha ficha{k.code, 1, false, Contagens(k.qt)};
        EXPECT_EQ(AjustaBotoesDeMateriais(ficha).Visiveis.Codigos(), k.visiveis)
            << k.code << " " << k.qt;
    }

    // The choice flag reaches Isolada; a website category makes the sheet a single piece.
    TMateriaisDaFicha mid{"MID101", 1, false, {}};
    AjustaBotoesDeMateriais(mid);
    // EXPECT_FALSE on an optional checks that it holds no value: MID101 offers no choice, so the
    // flag is cleared, while DIG301 sets it to true and DIG101 leaves false in place.
    EXPECT_FALSE(mid.Isolada);
    TMateriaisDaFicha web{"DIG301", 1, false, {}};
    AjustaBotoesDeMateriais(web);
    EXPECT_EQ(web.Isolada, true);
    TMateriaisDaFicha dig{"DIG101", 1, false, {}};
    AjustaBotoesDeMateriais(dig);
    EXPECT_EQ(dig.Isolada, false);

    // The limited media's add buttons are enabled below nine pieces; digital has no limit.
    std::map<M, bool> enabled;
    // Seven limited media are listed; a button is enabled while its count is below nine (FIL=8
    // enabled, RAD=9 and DES=10 not), Jornal with no count is enabled, and Digital is absent from
    // the list whatever its count.
    for (auto [m, on] : BotoesHabilitados(Contagens("FIL=8 RAD=9 DES=10 DIG=40"))) enabled[m] = on;
    EXPECT_EQ(enabled.size(), 7u);
    EXPECT_TRUE(enabled.at(M::Filme));
    EXPECT_FALSE(enabled.at(M::Radio));
    EXPECT_FALSE(enabled.at(M::Design));
    EXPECT_TRUE(enabled.at(M::Jornal));
    EXPECT_FALSE(enabled.contains(M::Digital));
}

// Across every category: a medium whose add button the category can show is one its purge keeps,
// so a piece the user was offered is not deleted at save. The rules make four exceptions, kept
// as they are: the design area shows every button but purges radio spots, DIR202 offers promo
// pieces and PRM401 to 403 and 405 to 407 digital pieces that their purges delete, and at DIG300
// the digital button's rows run to 300 while the purge keeps digital pieces only below it.
TEST(CategoryRules, ButtonsShownAreMediaThePurgeKeeps) {
    for (const std::string& code : Categorias()) {
        TMidias oferecidas;
        // A single count narrows the choice categories to that medium, so trying each count alone
        // collects every button the category can show in any state.
        for (const char* qt : {"", "FIL=1", "RAD=1", "JOR=1", "REV=1", "DIG=1", "WEB=1", "PRM=1"}) {
            TMateriaisDaFicha ficha{code, 1, {}, Contagens(qt)};
            for (M m : AjustaBotoesDeMateriais(ficha).Visiveis.Lista()) oferecidas.Inclui(m);
        }
        const TRetirada plano = PlanoDeRetirada(AnalisaCategoria(code));
        for (M m : oferecidas.Lista()) {
            // A medium counts as purged when the plan deletes it conditionally (Retira) or
            // regardless of counts (Sempre).
            bool purged = plano.Retira.Contem(m) || plano.Sempre.Contem(m);
            const TCategoria c = AnalisaCategoria(code);
            // The test requires purged to equal known, so a new overlap between shown and purged
            // media fails, and so does a listed exception that stops overlapping.
            bool known = (c.EhArea("DES") && m == M::Radio) ||
                         (code == "DIR202" && m == M::Promo) ||
                         (c.EhArea("PRM") && (c.NumeroEntre(401, 403) || c.NumeroEntre(405, 407)) &&
                          m == M::Digital) ||
                         (code == "DIG300" && m == M::Digital);
            EXPECT_EQ(purged, known) << code << " shows and purges " << DadosDaMidia(m).Codigo;
        }
    }
}

TEST(CategoryRules, TipsByCategory) {
    const TCredenciaisDoJuri juri{"juri@example.org", "segredo"};
    auto letras = [&](const char* code) {
        // Only a tip's opening is matched; a tip matching no prefix adds nothing, and a repeated
        // letter such as "AA" means two tips share that opening.
        static const std::pair<const char*, char> inicio[] = {{"» Em Mídias Integradas", 'A'},
                                                              {"» Filmes devem", 'B'},
                                                              {"» Fonogramas", 'C'},
                                                              {"» Peças de Mídia Impressa", 'D'},
                                                              {"» Peças de Mídia Exterior", 'E'},
                                                              {"» Peças de Mídia Digital", 'F'},
                                                              {"» Websites", 'G'},
                                                              {"» Peças Promocionais", 'H'}};
        std::string out;
        for (const std::string& tip : MostraDicas(AnalisaCategoria(code), juri))
            for (auto [prefix, letter] : inicio)
                if (tip.starts_with(prefix)) out += letter;
        return out;
    };
    struct Case {
        const char* code;
        const char* tips;
    };
    for (const Case& k :
         {Case{"INT101", "A"}, Case{"FIL101", "B"},  Case{"RAD101", "C"},  Case{"IMP101", "D"},
          Case{"EXT101", "E"}, Case{"DIG101", "F"},  Case{"DIG301", "G"},  Case{"DES101", "AH"},
          Case{"DES201", "H"}, Case{"PRM201", "AA"}, Case{"PRM313", "AA"}, Case{"PRM401", ""},
          Case{"PRM404", "H"}, Case{"TEC109", "B"},  Case{"TEC203", "C"},  Case{"TEC204", ""},
          Case{"TEC301", "D"}, Case{"DIR101", "A"},  Case{"DIR201", ""},   Case{"DIR202", "H"},
          Case{"INO101", ""},  Case{"BRC101", ""},   Case{"", ""}})
        EXPECT_EQ(letras(k.code), k.tips) << k.code;

    // The website category gives one tip carrying the jury's login and password on their own
    // lines, separated by carriage returns.
    const std::vector<std::string> g = MostraDicas(AnalisaCategoria("DIG301"), juri);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_NE(g[0].find("deixe cadastrado:\rLOGIN: juri@example.org\rSENHA: segredo\r» Todo"),
              std::string::npos);
    const std::string d = MostraDicas(AnalisaCategoria("IMP101"), juri).at(0);
    const std::string e = MostraDicas(AnalisaCategoria("EXT101"), juri).at(0);
    EXPECT_NE(d.find("acrescentar algum texto explicativo.\r"), std::string::npos);
    EXPECT_NE(e.find("Peças de Mídia Exterior devem"), std::string::npos);
    EXPECT_NE(e.find("acrescentar texto explicativo.\r"), std::string::npos);
    // The print and outdoor tips differ in their wording, yet the print tip is exactly six
    // characters longer, the length of "algum " in its closing sentence.
    EXPECT_EQ(e.size() + std::string("algum ").size(), d.size());
}

TEST(CategoryRules, JuryLoginAndPasswordAreSettings) {
    testsupport::TempFolder temp;
    // AppState is global; the copy is put back at the end so later tests see the paths as they
    // were.
    TAppState saved = AppState();
    AppState().PathExe = temp.Path();
    AppState().ArquivoIni = "Velantrisk2022.ini";

    // With PathExe pointing at an empty temporary folder no settings file exists, so both values
    // fall back to their defaults.
    TCredenciaisDoJuri juri = CredenciaisDoJuri();
    EXPECT_EQ(juri.Login, kLoginDosJuradosPadrao) << "no settings file: the defaults";
    EXPECT_EQ(juri.Senha, "mirtavelba");

    platform::ui::TIniFile ini(temp.File("Velantrisk2022.ini"));
    // Writing only the password leaves the login at its default, so each key is read on its own.
    ini.WriteString("Init", "SenhaDosJurados", "outra senha");
    juri = CredenciaisDoJuri();
    EXPECT_EQ(juri.Login, kLoginDosJuradosPadrao);
    EXPECT_EQ(juri.Senha, "outra senha");
    // Section and key are written in lower case yet still read back, so the lookup ignores case.
    ini.WriteString("init", "logindosjurados", "jurados@premio.example");
    EXPECT_EQ(CredenciaisDoJuri().Login, "jurados@premio.example");
    // The tip is built from freshly read credentials, so changed settings reach the website tip
    // text.
    EXPECT_NE(MostraDicas(AnalisaCategoria("DIG302"), CredenciaisDoJuri())
                  .at(0)
                  .find("LOGIN: jurados@premio.example\rSENHA: outra senha\r"),
              std::string::npos);
    AppState() = saved;
}

TEST(CategoryRules, FieldNamedWhenPiecesAreMissing) {
    struct Case {
        const char* code;
        const char* campo;
    };
    // An empty field means the category has no medium to name; "mais adequado ao formato das
    // peças" is the text used when the category fits no specific medium.
    for (const Case& k : {Case{"INO101", ""},
                          Case{"RPB101", ""},
                          Case{"BRC102", "Mídia Digital"},
                          Case{"BRC101", "mais adequado ao formato das peças"},
                          Case{"DES301", "Peças de Design"},
                          Case{"DIG299", "Mídia Digital"},
                          Case{"DIG300", "Website"},
                          Case{"FIL101", "Filmes"},
                          Case{"DIR201", "Filmes"},
                          Case{"DIR202", "Jornal ou Revista"},
                          Case{"DIR206", "Mídia Digital"},
                          Case{"DIR207", "Promo/Mkt.Direto"},
                          Case{"DIR101", "mais adequado ao formato das peças"},
                          Case{"EXT101", "Mídia Exterior"},
                          Case{"IMP101", "Jornal ou Revista"},
                          Case{"PRM405", "Promo/Mkt.Direto"},
                          Case{"PRM404", "Mídia Digital ou Website"},
                          Case{"PRM408", "mais adequado ao formato das peças"},
                          Case{"RAD101", "Rádio"},
                          Case{"TEC108", "Filmes ou Vídeo"},
                          Case{"TEC206", "Áudio"},
                          Case{"TEC304", "Jornal, Revista, Mídia Exterior ou Peça Promocional"},
                          Case{"TEC109", "mais adequado ao formato das peças"}})
        EXPECT_EQ(CampoDeMaterialIndicado(AnalisaCategoria(k.code)), k.campo) << k.code;
}

TEST(CategoryRules, PieceListsAndTitleNotice) {
    // No entries give no lines; exactly one entry gets a hint about adding series pieces, and two
    // or more are listed as they are.
    EXPECT_TRUE(LinhasDaLista({}).empty());
    EXPECT_EQ(
        LinhasDaLista({"http://a"}),
        (std::vector<std::string>{
            "http://a", "   Clique no botão [+] para acrescentar peças em casos de séries."}));
    EXPECT_EQ(LinhasDaLista({"a.jpg", "b.jpg"}), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    // The medium name is upper-cased in the heading but kept as given in the later sentence.
    EXPECT_EQ(MensagemTitulosAtualizados("Jornais"),
              "OS ARQUIVOS DE JORNAIS TIVERAM SEUS TÍTULOS ATUALIZADOS!!\n\nClique com o botão "
              "direito do mouse sobre o nome de cada arquivo para:\n- renomear os seus Jornais "
              "com os novos nomes de arquivo exigidos pelo sistema.");
}
