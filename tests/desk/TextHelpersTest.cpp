// Text, code and name helpers over tables of cases.
#include <gtest/gtest.h>

#include "desk/AppState.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/QtTestSupport.h"

using namespace desk;

namespace {

struct Pair {
    std::string in;
    std::string out;
};

// Runs f on each case's input and compares with the expected output. EXPECT_EQ rather than ASSERT
// keeps the loop going after a failure, so every bad row is reported. Each report is tagged with
// the helper's name and the input.
void ExpectAll(const char* what, std::string (*f)(std::string_view),
               std::initializer_list<Pair> cases) {
    for (const Pair& c : cases) EXPECT_EQ(f(c.in), c.out) << what << "(" << c.in << ")";
}

}  // namespace

// Covers lookup in code tables, the names of areas and regionals, and the mapping from a state to
// its regional.
TEST(TextHelpers, AreasRegionalsAndStates) {
    // IndiceDoTexto returns a zero-based position and ignores case, so "tec" finds the entry at
    // 13. A code that is absent gives -1.
    EXPECT_EQ(IndiceDoTexto("tec", CodigosDasAreas), 13);
    EXPECT_EQ(IndiceDoTexto("INT", CodigosDasAreas), 0);
    EXPECT_EQ(IndiceDoTexto("XYZ", CodigosDasAreas), -1);
    // A local two-element array shows that IndiceDoTexto accepts any string array, not only the
    // shared tables. Case folding also covers accented capitals.
    const std::string nomes[] = {"Água", "Éter"};
    EXPECT_EQ(IndiceDoTexto("éTER", nomes), 1) << "case-insensitive for accented letters too";
    // NomeDaArea accepts lower-case codes ("int"). An unknown code gives an empty name.
    ExpectAll("NomeDaArea", NomeDaArea,
              {{"int", "Mídias Integradas"},
               {"BRC", "Branded Content"},
               {"DIR", "Marketing Direto"},
               {"EXT", "Mídia Exterior"},
               {"PRM", "Promo e Live"},
               {"RAD", "Rádio"},
               {"TEC", "Técnica"},
               {"XYZ", ""}});
    // Unlike NomeDaArea, NomeDaRegional is case-sensitive: "sp" gives an empty name. Empty and
    // punctuated codes also give empty.
    ExpectAll("NomeDaRegional", NomeDaRegional,
              {{"BR", "Brasil"},
               {"CL", "Centro-Leste"},
               {"DF", "Brasília"},
               {"NN", "Norte-Nordeste"},
               {"RJ", "Rio de Janeiro"},
               {"SL", "Sul"},
               {"SP", "São Paulo"},
               {"sp", ""},
               {"XX", ""},
               {"", ""},
               {"L.", ""}});
    // Some states (AC, AP, RR) and the country code "BR" belong to no regional. The full word
    // "BAHIA" still maps to NN. Lower-case, one-letter and empty inputs give empty.
    ExpectAll("RegionalDoEstado", RegionalDoEstado,
              {{"AC", ""},
               {"AP", ""},
               {"RR", ""},
               {"BR", ""},
               {"RJ", "RJ"},
               {"SP", "SP"},
               {"BAHIA", "NN"},
               {"TO", "NN"},
               {"RO", "NN"},
               {"MG", "CL"},
               {"ES", "CL"},
               {"DF", "DF"},
               {"PR", "SL"},
               {"RS", "SL"},
               {"rj", ""},
               {"R", ""},
               {"", ""}});
    // Returns the second argument when the flag is true, the third when it is false.
    EXPECT_EQ(EscolheTexto(true, "a", "b"), "a");
    EXPECT_EQ(EscolheTexto(false, "a", "b"), "b");
}

TEST(TextHelpers, EntitiesFillAndSuffixes) {
    // Only accented letters become named entities; "&", "<" and ">" are left as they are.
    EXPECT_EQ(EntidadesHtml("Ação & Promoção <Ü> ñ"),
              "A&ccedil;&atilde;o & Promo&ccedil;&atilde;o <&Uuml;> &ntilde;");
    // Joining every letter of LetrasAcentuadas and every entity of EntidadesDasLetras checks that
    // the two tables run in parallel: the i-th letter turns into the i-th entity.
    std::string all;
    for (const std::string& letter : LetrasAcentuadas) all += letter;
    std::string expected;
    for (const std::string& entity : EntidadesDasLetras) expected += entity;
    EXPECT_EQ(EntidadesHtml(all), expected);

    // Pads on the left up to a width counted in characters. Input already longer than the width,
    // such as "12345" with width 3, comes back unchanged.
    EXPECT_EQ(PreencheEsquerda("7", 3, U'0'), "007");
    EXPECT_EQ(PreencheEsquerda("12345", 3, U'0'), "12345");
    EXPECT_EQ(PreencheEsquerda("7", 4, U' '), "   7");
    // "é" is two bytes in UTF-8 but one character, so a width of 2 adds exactly one pad.
    EXPECT_EQ(PreencheEsquerda("é", 2, U'*'), "*é") << "characters, not bytes";

    // Trailing legal-form and trade words are stripped, together with a connector such as "DE" and
    // trailing dots and blanks. The mixed-case "Zeta Publicidade" is kept whole, while
    // "PUBLICIDADE" in capitals is removed.
    ExpectAll("TiraSufixosEmpresa", TiraSufixosEmpresa,
              {{"ALFA COMUNICAÇÃO LTDA", "ALFA"},
               {"AGENCIA DE PUBLICIDADE", "AGENCIA"},
               {"BETA PROPAGANDA S/A", "BETA"},
               {"GAMA DE COMUNICACAO EIRELI", "GAMA"},
               {"DELTA COMUNICAÇÕES S.A.", "DELTA"},
               {"EPSILON LTDA. ", "EPSILON"},
               {"Zeta Publicidade", "Zeta Publicidade"}});
}

TEST(TextHelpers, Capitalisers) {
    // Words are recased with connectors (da, e, para) in lower case, except a leading one ("Da
    // Costa"). A single word "MARIA" stays as given while "MARIAS" is recased. Tab and control
    // characters are dropped rather than treated as separators, which joins "Josésilva". Double
    // blanks shrink to one.
    ExpectAll("CapitalizaNome", CapitalizaNome,
              {{"JOÃO DA SILVA E MARIA", "João da Silva e Maria"},
               {"Ana Maria", "Ana Maria"},
               {"MARIA", "MARIA"},
               {"MARIAS", "Marias"},
               {"", ""},
               {"DIRETOR DE ARTE PARA TV", "Diretor de Arte para Tv"},
               {"DA COSTA PEREIRA", "Da Costa Pereira"},
               {"JOSÉ\tSILVA\x01", "Josésilva"},
               {"ÂNGELO  ÉDSON BRAGA", "Ângelo Édson Braga"}});
    // Fully upper-case text is recased, with "/", "-" and "(" acting as word breaks. In mixed or
    // lower case only the first letter is raised, so "figurino: ana" becomes "Figurino: ana".
    ExpectAll("CapitalizaTexto", CapitalizaTexto,
              {{"PRODUTORES DE ELENCO: JOÃO DA SILVA", "Produtores de Elenco: João da Silva"},
               {"", ""},
               {"figurino: ana", "Figurino: ana"},
               {"Figurino: ANA", "Figurino: ANA"},
               {"FOTOGRAFIA E TRATAMENTO (DAS IMAGENS)", "Fotografia e Tratamento (das Imagens)"},
               {"JOSÉ DOS SANTOS E JOSÉ DO CARMO", "José dos Santos e José do Carmo"},
               {"MÚSICA/SOM-ESTÚDIO ALFA", "Música/Som-Estúdio Alfa"}});
}

TEST(TextHelpers, AmountsInWords) {
    // CentenaPorExtenso reads exactly three digits. Leading zeros are skipped and "000" gives
    // empty text. "100" is "Cem", but any other 1xx starts with "Cento".
    struct Case {
        const char* digits;
        const char* words;
    } hundreds[] = {{"105", "Cento e Cinco"},
                    {"120", "Cento e Vinte"},
                    {"121", "Cento e Vinte e Um"},
                    {"014", "Quatorze"},
                    {"000", ""},
                    {"100", "Cem"},
                    {"999", "Novecentos e Noventa e Nove"},
                    {"010", "Dez"},
                    {"001", "Um"},
                    {"200", "Duzentos"},
                    {"050", "Cinquenta"}};
    for (const Case& c : hundreds) EXPECT_EQ(CentenaPorExtenso(c.digits), c.words) << c.digits;

    // ValorPorExtenso uses the singular for one real or one centavo. A round million or billion
    // takes "DE" before Reais ("Dois Milhões DE Reais"), but 3000000001 does not. Groups are
    // joined by commas, and a negative value is spelled as its absolute value.
    struct Amount {
        double value;
        const char* words;
    } amounts[] = {
        {1, "Um Real"},
        {2.50, "Dois Reais e Cinquenta Centavos"},
        {0.01, "Um Centavo"},
        {1100, "Um Mil e Cem Reais"},
        {1100.50, "Um Mil, Cem Reais e Cinquenta Centavos"},
        {2000000, "Dois Milhões DE Reais"},
        {1000000.01, "Um Milhão DE Reais e Um Centavo"},
        {0, "Zero"},
        {1000, "Um Mil Reais"},
        {1234567.89,
         "Um Milhão, Duzentos e Trinta e Quatro Mil, Quinhentos e Sessenta e Sete "
         "Reais e Oitenta e Nove Centavos"},
        {1000000000, "Um Bilhão DE Reais"},
        {3000000001, "Três Bilhões e Um Reais"},
        {-2.50, "Dois Reais e Cinquenta Centavos"},
    };
    for (const Amount& a : amounts) EXPECT_EQ(ValorPorExtenso(a.value), a.words) << a.value;
}

TEST(TextHelpers, FileNameFormAndMasks) {
    // Output is lower case with accents removed. Runs of blanks and punctuation become one "_",
    // dots vanish, and blanks around a hyphen collapse to a single "-". In "../../etc/passwd" the
    // leading dots disappear and each slash run becomes "_".
    ExpectAll("NomeDeArquivo", NomeDeArquivo,
              {{"Campanha: Verão 2022 / Fase 1", "campanha_verao_2022_fase_1"},
               {"ALFA - Sol", "alfa-sol"},
               {"a  --  b", "a-b"},
               {"Ação.Promoção", "acaopromocao"},
               {"../../etc/passwd", "_etc_passwd"},
               {"x<y>z|w,v\\u", "x_y_z_w_v_u"},
               {"Ñandu Ç", "nandu_c"}});
    // Only digits are kept, and a hyphen goes after the fifth digit when there are more than five.
    // With four digits, "0131" stays bare; nine digits give "01310-1009".
    ExpectAll("MascaraCEP", MascaraCEP,
              {{"01310-100", "01310-100"},
               {"01310100", "01310-100"},
               {"01.310 100", "01310-100"},
               {"", ""},
               {"0131", "0131"},
               {"013101009", "01310-1009"}});
    // Fourteen bare digits are masked; already masked input comes back the same.
    ExpectAll(
        "MascaraCNPJ", MascaraCNPJ,
        {{"12345678000195", "12.345.678/0001-95"}, {"12.345.678/0001-95", "12.345.678/0001-95"}});
    // Only digits are kept, with a hyphen before the last four; " - " has no digits and gives
    // empty.
    ExpectAll("MascaraTelefone", MascaraTelefone,
              {{"12345678", "1234-5678"},
               {"912345678", "91234-5678"},
               {"9 1234-5678", "91234-5678"},
               {"1234.5678", "1234-5678"},
               {"", ""},
               {" - ", ""}});
}

TEST(TextHelpers, CleanerDropsAndReportsEachInvalidCharacter) {
    // An application and a scripted dialog scope must exist before LimpaTexto reports anything, so
    // its sounds and boxes are recorded in dialogs->Events. The title set here is the one the
    // message entry carries.
    testsupport::EnsureApplication();
    platform::ui::SetApplicationTitle("Velantrisk 2022");
    platform::ui::TScriptedDialogsScope dialogs;
    // In "URL" mode all of these characters are accepted, so nothing is dropped and no event is
    // recorded.
    EXPECT_EQ(LimpaTexto("https://a.example/x?y=1&z=[2]~_", "URL"),
              "https://a.example/x?y=1&z=[2]~_");
    EXPECT_TRUE(dialogs->Events.empty());

    // One blank is dropped, giving exactly one error sound and one box. The box quotes the URL as
    // it was given, before cleaning.
    EXPECT_EQ(LimpaTexto("http://a.example/meu video", "URL"), "http://a.example/meuvideo");
    const std::string once = MensagemUrlInvalida("http://a.example/meu video");
    EXPECT_EQ(once,
              "A URL informada [http://a.example/meu video] continha caracteres inválidos que "
              "foram retirados.\r\nSugerimos que verifique se o link indicado aponta para o local "
              "correto!");
    EXPECT_EQ(dialogs->Log(),
              (std::vector<std::string>{"sound|error", "message|Velantrisk 2022|" + once}));

    dialogs->Events.clear();
    // Two blanks, the quote and "é" are each invalid in a URL. Each dropped character logs its own
    // sound and message, giving eight entries.
    EXPECT_EQ(LimpaTexto("a b c\"é", "URL"), "abc");
    EXPECT_EQ(dialogs->Log().size(), 8u) << "four dropped characters: four sounds and messages";

    dialogs->Events.clear();
    // In "Texto" mode CR, LF and tab are dropped silently while the blank and "é" stay. An unknown
    // mode returns empty text, also without any event.
    EXPECT_EQ(LimpaTexto("Linha\r\num\tdois é", "Texto"), "Linhaumdois é");
    EXPECT_EQ(LimpaTexto("abc", "Outro"), "");
    EXPECT_TRUE(dialogs->Events.empty());
}

TEST(TextHelpers, ReportHeader) {
    testsupport::TempFolder temp;
    // AppState() is shared by all tests, so it is reset both before and after this test.
    AppState() = TAppState{};
    AppState().Ano = "2022";
    AppState().CodRegionalAtiva = "SP";
    AppState().PathExe = temp.Path();
    // The caption joins the regional's name (SP becomes São Paulo) with the year. Logo stays empty
    // while no matching image exists in PathExe.
    TCabecalhoRelatorio header = CabecalhoRelatorio();
    EXPECT_EQ(header.Caption, "Prêmio Marvolento São Paulo 2022");
    EXPECT_EQ(header.Logo, "");
    // Once the image exists, a fresh CabecalhoRelatorio() returns its full path, so the file is
    // looked up on each call.
    testsupport::WriteFile(temp.File("qz2022-ano55.jpg"), "x");
    EXPECT_EQ(CabecalhoRelatorio().Logo, temp.File("qz2022-ano55.jpg"));
    AppState() = TAppState{};
}
