// The technical sheets and the identification labels: the statements sent, the label rows, and
// both reports read back from their PDF.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "outputs/RelFicha.h"
#include "tests/outputs/ChecagemFixture.h"
#include "tests/outputs/RelatorioEmPdf.h"

namespace {

using namespace outputs;

class Fichas : public testsupport::ChecagemFixture {
  protected:
    // Pdf is declared before Visualizacao, so it is initialised first and already holds the path
    // when Visualizacao is built from it.
    std::string Pdf = Pasta.File("fichas.pdf");
    testsupport::PreviewEmPdf Visualizacao{Pdf};

    // The base SetUp runs first, then company 7 is made active, and a 60 by 60 RGB JPEG is written
    // at Programa + "qz2022.jpg" before each test.
    void SetUp() override {
        ChecagemFixture::SetUp();
        Ativa(7, "Alfa Propaganda", "SP");
        testsupport::MakeJpeg(Programa + "qz2022.jpg", JCS_RGB, 3, false, 60, 60);
    }
    // The rows of the sheets' statement, as the joins of the four tables give them.
    void RespondeFichas(const std::string& selecao) {
        Banco.Respostas.push_back({selecao,
                                   {{{"Cinsc", "12"},
                                     {"Titulo", "Verão Sem Fim"},
                                     {"Agencia", "Alfa Comunicação"},
                                     {"Parceria", "Beta Digital"},
                                     {"Cliente", "Sorvetes Polo"},
                                     {"Produto", "Picolé"},
                                     {"PrimVeiculacao", "05/03/2022"},
                                     {"Isolada", "Verdadeiro"},
                                     {"DiretorCriacao", "João da Silva"},
                                     {"OutrosAgencia2", "Zé Produtor"},
                                     {"Fotografo", "Pedro Alves"},
                                     {"QtFilme", "2"},
                                     {"QtDesign", "1"},
                                     {"Empresa", "Alfa Propaganda"},
                                     {"DDD", "11"},
                                     {"Telefone1", "3333-4444"},
                                     {"Telefone2", "5555-6666"},
                                     {"Premiacao", "Filme"},
                                     {"Categoria", "Filme até 60\""},
                                     {"SiglaDaPremiacao", "FIL"},
                                     {"NumeroDaCategoria", "101"}},
                                    {{"Cinsc", "13"},
                                     {"Titulo", "Sem Agência"},
                                     {"Empresa", "Alfa Propaganda"},
                                     {"Premiacao", "Design"},
                                     {"Categoria", "Logotipo"},
                                     {"NumeroDaCategoria", "201"}}}});
    }
};

TEST_F(Fichas, EverySheetOfTheCompanyOnItsOwnPage) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    // This key matches only the company-wide statement; the single-sheet statement puts the Cinsc
    // condition before the company one.
    RespondeFichas("WHERE T.CodEmpresa = 7");
    ImprimeTodasAsFichas(Banco);
    // One page is expected per entry row in the answer.
    ASSERT_EQ(Visualizacao.Paginas, 2);
    testsupport::GuardaArquivo(Pdf, "O4-RelFicha.pdf");
    // This is the exact statement text, including the space that ends the Agencias join line.
    EXPECT_EQ(
        Banco.Comandos.back(),
        "SELECT T.*, P.Premiacao, C.Categoria, A.Agencia, E.*,SUBSTRING(T.CodCategoria FROM 1 "
        "FOR 3) As SiglaDaPremiacao, SUBSTRING(T.CodCategoria FROM 4 FOR 3) As "
        "NumeroDaCategoria\n"
        "FROM Trabalhos T\n"
        "LEFT JOIN Premiacoes P ON (SUBSTRING(T.CodCategoria FROM 1 FOR 3) = P.CodPremiacao)\n"
        "LEFT JOIN Categorias C ON (C.CodCategoria = T.CodCategoria)\n"
        "LEFT JOIN Agencias A ON (A.CodAgencia = T.CodAgencia) \n"
        "LEFT JOIN Empresas E ON (E.CodEmpresa = T.CodEmpresa)\n"
        "WHERE T.CodEmpresa = 7\n"
        "ORDER BY T.Cinsc");
    // Printing every sheet ends with one notice dialog, and nothing else is shown.
    EXPECT_EQ(Dialogos->Messages(), std::vector<std::string>{kAvisoFichasImpressas});
    EXPECT_EQ(testsupport::InfoDoPdf(Pdf, "Title"), kTituloRelFicha);
    const std::string primeira = testsupport::TextoDoPdf(Pdf, 1);
    // Each line is read back from the PDF text of page 1. "Categoria: 101 - Filme até 60\"" joins
    // NumeroDaCategoria and Categoria. The X before "Peça Isolada" comes from Isolada being
    // "Verdadeiro", and the telephone line puts the DDD in parentheses before both numbers.
    for (const char* linha : {"Prêmio Marvolento São Paulo 2022",
                              "Filme",
                              "FICHA TÉCNICA",
                              "INSCRIÇÃO Nº",
                              "12",
                              "REGIONAL: SP",
                              "Categoria: 101 - Filme até 60\"",
                              "X Peça Isolada Série",
                              "Título: Verão Sem Fim",
                              "Agência: Alfa Comunicação Parceria: Beta Digital",
                              "Cliente: Sorvetes Polo",
                              "Produto: Picolé",
                              "Data de Início, Lançamento ou Primeira Veiculação: 05/03/2022",
                              "AGÊNCIA",
                              "Dir. de Criação: João da Silva",
                              "Zé Produtor",
                              "FORNECEDORES",
                              "Fotógrafo: Pedro Alves",
                              "Quantidades de materiais de cada tipo enviados",
                              "Filmes: 2",
                              "Peças de Design: 1",
                              "Empresa Responsável: Alfa Propaganda",
                              "Telefones: ( 11 ) 3333-4444 / 5555-6666"})
        EXPECT_NE(primeira.find(linha), std::string::npos) << linha << "\n" << primeira;
    // Without agency and without the isolated/series choice: the captions with empty fields and
    // both boxes blank.
    const std::string segunda = testsupport::TextoDoPdf(Pdf, 2);
    // The captions for the missing fields still appear, just with nothing after them.
    for (const char* linha : {"Design", "13", "Título: Sem Agência",
                              "Agência:", "Peça Isolada Série", "Categoria: 201 - Logotipo"})
        EXPECT_NE(segunda.find(linha), std::string::npos) << linha << "\n" << segunda;
    // Neither the isolated box nor the series box may carry an X when the choice is empty.
    EXPECT_EQ(segunda.find("X Peça"), std::string::npos) << segunda;
    EXPECT_EQ(segunda.find("Série X"), std::string::npos) << segunda;
}

// The single-sheet key requires both the entry and the company. The PDF title joins the company
// name with the entry's title, and no notice is shown.
TEST_F(Fichas, OneSheetCarriesItsTitle) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    RespondeFichas("WHERE T.Cinsc = 12 AND T.CodEmpresa = 7");
    ImprimeFichaAtual(Banco, 12);
    ASSERT_GE(Visualizacao.Paginas, 1);
    EXPECT_EQ(testsupport::InfoDoPdf(Pdf, "Title"),
              "Alfa Propaganda - Ficha Técnica: Verão Sem Fim");
    EXPECT_TRUE(Dialogos->Messages().empty());
}

// Entries are added with their category code, title and fields; entry 5 has an extra argument of 8
// and must produce no label in the company's list. Films give no labels, so entry 3 gets none.
TEST_F(Fichas, LabelRowsOfTheCompany) {
    Banco.Insere("Agencias", {{"CodAgencia", "1"}, {"Agencia", "Beta"}});
    Banco.Insere("Agencias", {{"CodAgencia", "2"}, {"Agencia", "alfa"}});
    Ficha(1, "IMP101", "Dois Jornais", {{"CodAgencia", "1"}, {"QtJornal", "2"}, {"QtDesign", "1"}});
    Ficha(2, "PRM402", "Promo",
          {{"CodAgencia", "2"}, {"QtPromo", "1"}, {"QtRevista", "3"}, {"Cliente", "Mercado"}});
    Ficha(3, "FIL101", "Filme", {{"CodAgencia", "1"}, {"QtFilme", "2"}});
    Ficha(4, "DES201", "Design", {{"CodAgencia", "2"}, {"QtDesign", "1"}});
    Ficha(5, "IMP101", "Outra", {{"QtJornal", "1"}}, 8);
    auto linhas = [](const std::vector<TEtiqueta>& etiquetas) {
        std::vector<std::string> out;
        for (const TEtiqueta& e : etiquetas)
            out.push_back(e.Premiacao + " " + e.Categoria + " " + e.Titulo + " | " + e.Agencia +
                          " | " + e.Cliente + " | " + e.Peca);
        return out;
    };
    // Each piece gets its own label, numbered within its type as NN/total. Entry 2's three
    // magazines give 01/03 to 03/03, then its promo gives 01/01. The expected rows run agency by
    // agency regardless of letter case (alfa before Beta), and within an entry the types follow
    // the select order: Jornal, Revista, Promo, Design.
    EXPECT_EQ(linhas(EtiquetasDasInscricoes(Banco)), (std::vector<std::string>{
                                                         "DES 201 Design | alfa |  | 01/01",
                                                         "PRM 402 Promo | alfa | Mercado | 01/03",
                                                         "PRM 402 Promo | alfa | Mercado | 02/03",
                                                         "PRM 402 Promo | alfa | Mercado | 03/03",
                                                         "PRM 402 Promo | alfa | Mercado | 01/01",
                                                         "IMP 101 Dois Jornais | Beta |  | 01/02",
                                                         "IMP 101 Dois Jornais | Beta |  | 02/02",
                                                         "IMP 101 Dois Jornais | Beta |  | 01/01",
                                                     }));
    // Passing an entry number limits the labels to that entry: entry 1 gives its two newspaper
    // labels and one design label, and film-only entry 3 gives none.
    EXPECT_EQ(linhas(EtiquetasDasInscricoes(Banco, 1)).size(), 3u);
    EXPECT_TRUE(EtiquetasDasInscricoes(Banco, 3).empty());
    EXPECT_EQ(Banco.Comandos.back(),
              "SELECT T.CodCategoria, T.Titulo, T.Cliente, A.Agencia, T.QtJornal, T.QtRevista, "
              "T.QtPromo, T.QtDesign\nFROM Trabalhos T\nLEFT JOIN Agencias A ON A.CodAgencia = "
              "T.CodAgencia\nWHERE T.CodEmpresa = 7 AND T.Cinsc = 3");

    // With no labels to print, an alert is the only dialog and the preview is never opened.
    GeraEtiquetas(Banco, 3);
    EXPECT_EQ(Visualizacao.Vezes, 0);
    EXPECT_EQ(Dialogos->Log(),
              std::vector<std::string>{"message|Alerta|" + std::string(kSemEtiquetas)});
}

TEST_F(Fichas, LabelsInTwoColumns) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    Banco.Insere("Agencias", {{"CodAgencia", "1"}, {"Agencia", "Alfa Comunicação"}});
    Ficha(1, "IMP101", "Quatro Jornais e um Design",
          {{"CodAgencia", "1"}, {"QtJornal", "4"}, {"QtDesign", "1"}, {"Cliente", "Loja Três"}});
    GeraEtiquetas(Banco);
    ASSERT_EQ(Visualizacao.Paginas, 1);
    testsupport::GuardaArquivo(Pdf, "O4-RelEtiqueta.pdf");
    EXPECT_EQ(testsupport::InfoDoPdf(Pdf, "Title"), kTituloRelEtiqueta);
    const std::string texto = testsupport::TextoDoPdf(Pdf);
    // The PDF text reads across each row of labels. Labels 01/04 to 03/04 fill the first column
    // top to bottom, and 04/04 and the design's 01/01 sit beside the first two. The line break
    // after 03/04 shows nothing is printed beside the third label.
    for (const char* linha :
         {"Etiquetas de Identificação",
          "Recorte e cole no verso ou na embalagem de cada peça apresentada.",
          // Three labels down the first column, the fourth and fifth beside the first two.
          "Prêmio Marvolento São Paulo 2022 Prêmio Marvolento São Paulo 2022",
          "ETIQUETA DE IDENTIFICAÇÃO ETIQUETA DE IDENTIFICAÇÃO",
          "Quatro Jornais e um Design Quatro Jornais e um Design", "IMP 101 01/04 IMP 101 04/04",
          "IMP 101 02/04 IMP 101 01/01", "IMP 101 03/04\n"})
        EXPECT_NE(texto.find(linha), std::string::npos) << linha << "\n" << texto;
    // The client's name is printed on the labels even though the label-row test above leaves it
    // empty for some entries.
    EXPECT_NE(texto.find("Loja Três"), std::string::npos) << texto;
}

}  // namespace
