// The texts of the listings of entries and pieces: the title with "Série ", the material counts,
// the description and address or file-name texts of each listing, and where they are cut.
#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "outputs/TextosDasListagens.h"
#include "tests/outputs/ChecagemFixture.h"

namespace {

using namespace outputs;

TEST(Listagens, TitleWithSeries) {
    const struct {
        const char* categoria;
        std::optional<bool> isolada;
        const char* texto;
    } casos[] = {
        {"FIL1", false, "Série 'O''Sol'"}, {"FIL2", false, "'O''Sol'"},
        {"FIL1", true, "'O''Sol'"},        {"FIL1", std::nullopt, "Série 'O''Sol'"},
        {"TEC3", false, "Série 'O''Sol'"}, {"tec3", false, "'O''Sol'"},
        {"PRM4", false, "Série 'O''Sol'"}, {"PRM3", false, "'O''Sol'"},
        {"DIR2", false, "Série 'O''Sol'"}, {"INT1", false, "'O''Sol'"},
    };
    // Traced from the table: with isolada false or unset, "Série " is added for FIL1, TEC3, PRM4
    // and DIR2 but not for FIL2, PRM3 or INT1. Lower-case "tec3" gets none, and isolada true drops
    // it for FIL1. The title is always quoted with its apostrophe doubled: O'Sol becomes 'O''Sol'.
    for (const auto& caso : casos)
        EXPECT_EQ(TituloComSerie("O'Sol", caso.isolada, caso.categoria), caso.texto)
            << caso.categoria;
}

// Every test here starts with company 7, "Alfa Propaganda" of regional SP, active.
class TextosDasListagens : public testsupport::ChecagemFixture {
  protected:
    void SetUp() override {
        ChecagemFixture::SetUp();
        Ativa(7, "Alfa Propaganda", "SP");
    }
};

TEST_F(TextosDasListagens, MaterialCounts) {
    Ficha(1, "FIL101", "A", {{"QtFilme", "2"}, {"QtRadio", "1"}});
    Ficha(2, "INT101", "B", {{"QtVideocase", "3"}});
    Ficha(3, "DIG101", "C",
          {{"QtJornal", "1"},
           {"QtRevista", "2"},
           {"QtExterior", "2"},
           {"QtDigital", "1"},
           {"QtWebsite", "2"},
           {"QtPromo", "2"},
           {"QtDesign", "2"},
           {"QtApresentacao", "2"}});
    Ficha(4, "DIG101", "D");
    // Nouns take the plural where the count asks for it ("2 filmes", "1 rádio"), while
    // "videocase", "website" and "mídia exterior" stay as written. Entry 4, with no counts, still
    // gets the "\r\n(Materiais: )" frame with nothing inside.
    EXPECT_EQ(ResumoDeMateriais(Banco, 1), "\r\n(Materiais: 2 filmes, 1 rádio)");
    EXPECT_EQ(ResumoDeMateriais(Banco, 2), "\r\n(Materiais: 3 videocase)");
    EXPECT_EQ(ResumoDeMateriais(Banco, 3),
              "\r\n(Materiais: 1 jornal, 2 revistas, 2 mídia exterior, 1 peça digital, 2 website, "
              "2 mat.promo, 2 design, 2 apresentação)");
    EXPECT_EQ(ResumoDeMateriais(Banco, 4), "\r\n(Materiais: )");
    // The first command run is the select of entry 1, so the counts are read from Trabalhos by
    // Cinsc.
    EXPECT_EQ(Banco.Comandos.front(), "SELECT * FROM Trabalhos WHERE Cinsc = 1");
}

TEST_F(TextosDasListagens, LinesOfEachListing) {
    Ficha(1, "FIL201", "Filme", {{"QtFilme", "2"}, {"QtRadio", "1"}});
    Peca(1, 1, "FIL", "https://youtu.be/a");
    Peca(1, 2, "FIL", "https://youtu.be/b");
    Peca(5, 1, "WEB", "https://site.example");
    // JOR Seq 2 is inserted before Seq 1, so the sorted order of the JPG names below is really
    // tested.
    Peca(6, 2, "JOR", "ALFA-x(jor)-2.jpg");
    Peca(6, 1, "JOR", "ALFA-x(jor)-1.jpg");
    Peca(6, 1, "DES", "ALFA-x(des)-1.jpg");
    Peca(6, 1, "PRM", "sem contagem.jpg");
    const TLinhaDaListagem base = {{"Premiacao", "Filme"}, {"Categoria", "Filme até 60\""},
                                   {"Agencia", "Alfa"},    {"Cliente", "Polo"},
                                   {"Titulo", "Verão"},    {"Isolada", "Falso"}};
    // Starts from base and lets each extra pair replace or add a column, so a case differs from
    // base only where it says.
    auto com = [&](TLinhaDaListagem extra) {
        TLinhaDaListagem linha = base;
        for (const auto& [k, v] : extra) linha[k] = v;
        return linha;
    };

    // The list of entries: a non-isolated FIL2 entry has no "Série ".
    EXPECT_EQ(TextosDaRelacao(Banco, com({{"Cinsc", "1"}, {"CodCategoria", "FIL201"}})).Descricao,
              "Filme / Filme até 60\": 'Verão', da Alfa para Polo.\r\n(Materiais: 2 filmes, 1 "
              "rádio)");

    // Online materials: the counts and the addresses; none entered reads "Ainda não informada."
    TTextosDaLinha digitais = TextosDosDigitais(
        Banco, com({{"Cinsc", "1"}, {"QtFilme", "2"}, {"QtRadio", "1"}, {"Produto", "Picolé"}}));
    // With Produto given, " / Picolé" follows the client. Entry 5 below has no Produto and stops
    // at "Polo".
    EXPECT_EQ(digitais.Descricao,
              "Filme -  Cat.Filme até 60\": 'Verão', da Alfa para Polo / "
              "Picolé. 2 filme(s). 1 fonograma(s). ");
    // One address per stored FIL piece of entry 1, each ending in "\r".
    EXPECT_EQ(digitais.Nome, "https://youtu.be/a\rhttps://youtu.be/b\r");
    EXPECT_FALSE(digitais.SemURL);
    digitais = TextosDosDigitais(Banco, com({{"Cinsc", "5"}, {"QtWebsite", "1"}}));
    EXPECT_EQ(digitais.Descricao,
              "Filme -  Cat.Filme até 60\": 'Verão', da Alfa para Polo. 1 website. ");
    EXPECT_EQ(digitais.Nome, "https://site.example\r");
    digitais = TextosDosDigitais(Banco, com({{"Cinsc", "9"}, {"QtDigital", "1"}}));
    // Entry 9 has no pieces at all, hence the fixed text and SemURL set.
    EXPECT_EQ(digitais.Nome, kURLNaoInformada);
    EXPECT_TRUE(digitais.SemURL);

    // JPG: "Série " for EXT and TEC series only; the files by format, then by Seq.
    TTextosDaLinha jpg = TextosDosJpg(
        Banco,
        com({{"Cinsc", "6"}, {"CodCategoria", "TEC301"}, {"QtJornal", "2"}, {"QtDesign", "1"}}));
    EXPECT_EQ(jpg.Descricao, "Filme -  Cat.Filme até 60\": Série 'Verão', da Alfa para Polo.");
    // Only the JOR and DES files appear. Entry 6's PRM piece is missing, and this row gives no
    // QtPromo count.
    EXPECT_EQ(jpg.Nome, "ALFA-x(jor)-1.jpg\r\nALFA-x(jor)-2.jpg\r\nALFA-x(des)-1.jpg\r\n");
    EXPECT_EQ(TextosDosJpg(Banco, com({{"Cinsc", "6"}, {"CodCategoria", "IMP101"}})).Descricao,
              "Filme -  Cat.Filme até 60\": 'Verão', da Alfa para Polo.");

    // Cut at the field's length in characters (an accented letter is one character).
    auto caracteres = [](const std::string& texto) { return QString::fromStdString(texto).size(); };
    const std::string longo(300, 'a');
    // A 300-letter client pushes the JPG description past its length, and it is cut to 212
    // characters.
    EXPECT_EQ(caracteres(TextosDosJpg(Banco, com({{"Cinsc", "6"}, {"Cliente", longo}})).Descricao),
              212);
    const TTextosDaLinha cortada =
        TextosDaRelacao(Banco, com({{"Cinsc", "1"}, {"Premiacao", "ção" + std::string(600, 'x')}}));
    // "ção" plus 252 x makes 255 characters, or 257 UTF-8 bytes. The cut is counted in characters:
    // a cut at 255 bytes would keep only 250 x.
    EXPECT_EQ(cortada.Descricao, "ção" + std::string(252, 'x'));
}

}  // namespace
