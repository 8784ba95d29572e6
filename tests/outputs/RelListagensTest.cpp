// The three listings read back from their PDF: the statements sent, the company band, the
// numbered entry lines with their texts, the notes, the address font, the empty cases and a
// listing that runs over two pages.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/Utilities.h"
#include "outputs/RelListagens.h"
#include "platform/core/FormatSettings.h"
#include "tests/outputs/ChecagemFixture.h"
#include "tests/outputs/RelatorioEmPdf.h"

namespace {

using namespace outputs;
using Linhas = std::vector<std::map<std::string, std::string>>;

// The listings talk to Banco: every statement they send is recorded in Banco.Comandos, and each
// test queues in Banco.Respostas a piece of statement text paired with the rows that statement
// should get. Each listing is previewed into Pdf and read back with poppler.
class RelListagens : public testsupport::ChecagemFixture {
  protected:
    // Must stay above Visualizacao, because members are initialized in declaration order and
    // Visualizacao is built from this path. Visualizacao counts the previews (Vezes) and the pages
    // of the latest one (Paginas).
    std::string Pdf = Pasta.File("listagem.pdf");
    testsupport::PreviewEmPdf Visualizacao{Pdf};

    void SetUp() override {
        // The base SetUp runs first, so Banco and the program folder exist before the table and
        // logo are made.
        ChecagemFixture::SetUp();
        // Empresas gets these address and contact columns so that the row from DadosDaEmpresa can
        // fill every field the company band prints.
        Banco.CriaTabela("Empresas", {"Endereco", "Bairro", "Cep", "HomePage", "Email", "DirCargo",
                                      "DirEmail", "NomResp1", "Cargo1", "Email1", "NomResp2",
                                      "Cargo2", "Email2"});
        DadosDaEmpresa();
        // A 60x60 JPEG placed under the program folder where the reports look for their logo.
        testsupport::MakeJpeg(Programa + desk::kLogoDosRelatorios, JCS_RGB, 3, false, 60, 60);
    }
    // The company's address and contacts, as the register keeps them.
    void DadosDaEmpresa() {
        Banco.Insere("Empresas", {{"CodEmpresa", "7"},
                                  {"Empresa", "Alfa Propaganda"},
                                  {"Endereco", "Rua das Flores, 10"},
                                  {"Bairro", "Centro"},
                                  {"Cep", "01001-000"},
                                  {"Cidade", "São Paulo"},
                                  {"Estado", "SP"},
                                  {"DDD", "11"},
                                  {"Telefone1", "3333-4444"},
                                  {"Telefone2", "5555-6666"},
                                  {"HomePage", "www.alfa.example"},
                                  {"Email", "contato@alfa.example"},
                                  {"DirResp", "Ana Lima"},
                                  {"DirCargo", "Diretora"},
                                  {"DirEmail", "ana@alfa.example"},
                                  {"NomResp1", "Rui Souza"},
                                  {"Cargo1", "Gerente"},
                                  {"Email1", "rui@alfa.example"},
                                  {"NomResp2", "Eva Reis"},
                                  {"Cargo2", "Assistente"},
                                  {"Email2", "eva@alfa.example"}});
        // The active company code goes into the listings' WHERE clause (CodEmpresa = 7) and into
        // the read of the company row. The empty-case test changes it to 99 so that no company row
        // matches.
        desk::TAppState& app = desk::AppState();
        app.CodEmpresaAtiva = 7;
        app.NomeEmpresaAtiva = "Alfa Propaganda";
        app.CodRegionalAtiva = "SP";
    }
    std::string Texto() { return testsupport::TextoDoPdf(Pdf); }
    // The statement of the listing, found by its first line.
    std::string Comando(const std::string& inicio) {
        // rfind with position 0 matches only at the start. This returns the first recorded
        // statement beginning with inicio, or an empty string, which makes the exact comparison
        // fail with the statement shown.
        for (const std::string& c : Banco.Comandos)
            if (c.rfind(inicio, 0) == 0) return c;
        return {};
    }
};

// An entry row of the listings' joins.
std::map<std::string, std::string> Linha(const std::string& cinsc, const std::string& codCategoria,
                                         const std::string& titulo, const std::string& isolada,
                                         std::map<std::string, std::string> extra = {}) {
    // The agency name differs from the company name, so the expected texts can tell the entry's
    // agency ("Alfa Comunicação") from the responsible company ("Alfa Propaganda").
    std::map<std::string, std::string> linha = {{"Cinsc", cinsc},
                                                {"CodEmpresa", "7"},
                                                {"CodCategoria", codCategoria},
                                                {"Titulo", titulo},
                                                {"Isolada", isolada},
                                                {"Cliente", "Sorvetes Polo"},
                                                {"Agencia", "Alfa Comunicação"}};
    // Extra keys replace the defaults or add the award, category, product and count columns each
    // listing reads.
    for (const auto& [k, v] : extra) linha[k] = v;
    return linha;
}

// Isolada "Falso" puts "Série" before the title and "Verdadeiro" does not. The counts come out in
// words, e.g. QtFilme 2 and QtRadio 1 as "(Materiais: 2 filmes, 1 rádio)", and QtVideocase 3 as "3
// videocase".
TEST_F(RelListagens, TheListOfEntriesShowsTheCompanyAndEachEntryWithItsCounts) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    Ficha(1, "FIL101", "Verão", {{"QtFilme", "2"}, {"QtRadio", "1"}});
    Ficha(2, "INT101", "Tudo Junto", {{"QtVideocase", "3"}});
    Banco.Respostas.push_back(
        {"SELECT T.Cinsc, T.CodEmpresa",
         {Linha("1", "FIL101", "Verão", "Falso", {{"Premiacao", "Filme"}, {"Categoria", "Bebidas"}}),
          Linha("2", "INT101", "Tudo Junto", "Verdadeiro",
                {{"Premiacao", "Integrada"}, {"Categoria", "Campanha"}})}});

    // The title passed here becomes the PDF's Title entry, checked below.
    ImprimeRelacaoDeTrabalhos(Banco, "Alfa Propaganda - Relação de Trabalhos Inscritos");

    ASSERT_EQ(Visualizacao.Paginas, 1);
    testsupport::GuardaArquivo(Pdf, "O5-RelRelacao.pdf");
    // The award is joined on the first three characters of the category code, so FIL101 meets
    // CodPremiacao FIL. Entries are ordered by the award's Ordem, then by category code. The
    // statement is compared whole, spacing and line breaks included.
    EXPECT_EQ(Comando("SELECT T.Cinsc"),
              "SELECT T.Cinsc, T.CodEmpresa, T.CodAgencia, T.CodCategoria, T.Titulo, T.Cliente, "
              "T.Isolada, P.Premiacao, P.Ordem, C.Categoria, A.Agencia\n"
              "FROM Trabalhos T\n"
              "LEFT JOIN Premiacoes P ON (SUBSTRING(T.CodCategoria FROM 1 FOR 3) = "
              "P.CodPremiacao)\n"
              "LEFT JOIN Categorias C ON (T.CodCategoria = C.CodCategoria)\n"
              "LEFT JOIN Agencias A ON (T.CodAgencia = A.CodAgencia)\n"
              "WHERE T.CodEmpresa = 7\n"
              "ORDER BY P.Ordem, T.CodCategoria");
    // The company band's row is read by a separate statement, keyed by the active company code.
    EXPECT_EQ(Comando("SELECT * FROM Empresas"), "SELECT * FROM Empresas\nWHERE CodEmpresa = 7");
    EXPECT_EQ(testsupport::InfoDoPdf(Pdf, "Title"),
              "Alfa Propaganda - Relação de Trabalhos Inscritos");
    const std::string texto = Texto();
    // The date line is built with the same format from today's date, so the test holds on any day.
    // The telephone line keeps the DDD as "( 11)", followed by both numbers.
    for (const std::string& esperado : std::vector<std::string>{"Prêmio Marvolento", "RELAÇÃO DE TRABALHOS INSCRITOS",
          platform::FormatDateTime("dd' de 'mmmm' de 'yyyy", platform::Date()),
          "Empresa Responsável pela Inscrição: Alfa Propaganda", "Endereço: Rua das Flores, 10",
          "Bairro: Centro CEP: 01001-000", "Cidade: São Paulo Estado: SP",
          "Telefones: ( 11) 3333-4444 5555-6666", "Home-Page: www.alfa.example",
          "E-mail: contato@alfa.example",
          "Dir.Responsável: Ana Lima - Diretora(ana@alfa.example)",
          "Contatos: Rui Souza - Gerente (rui@alfa.example)", "Eva Reis - Assistente (eva@alfa.example)",
          "1 - Filme / Bebidas: Série 'Verão', da Alfa Comunicação para Sorvetes Polo.",
          "(Materiais: 2 filmes, 1 rádio)",
          "2 - Integrada / Campanha: 'Tudo Junto', da Alfa Comunicação para Sorvetes Polo.",
          "(Materiais: 3 videocase)"})
        EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
    // The counts are a line of their own under the entry's text.
    EXPECT_NE(texto.find("Polo.\n"), std::string::npos) << texto;
}

// With no entry rows, the list of entries still prints one page with the company band and no
// numbered line.
TEST_F(RelListagens, EmptyListingsAndAMissingCompany) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    // No entry: the company band alone.
    Banco.Respostas.push_back({"FROM Trabalhos T", {}});
    ImprimeRelacaoDeTrabalhos(Banco, "t");
    ASSERT_EQ(Visualizacao.Paginas, 1);
    std::string texto = Texto();
    EXPECT_NE(texto.find("Empresa Responsável pela Inscrição: Alfa Propaganda"), std::string::npos);
    EXPECT_EQ(texto.find("1 -"), std::string::npos) << texto;

    // No company row: the list of entries prints nothing, the piece listings their header.
    desk::AppState().CodEmpresaAtiva = 99;
    // Code 99 finds no company row. The list of entries still opens a preview (Vezes becomes 2)
    // but it has zero pages.
    ImprimeRelacaoDeTrabalhos(Banco, "t");
    EXPECT_EQ(Visualizacao.Vezes, 2);
    EXPECT_EQ(Visualizacao.Paginas, 0);
    // The JPG listing still prints one page with its header and no "Empresa:" line. Its latest
    // statement, Comandos.back(), carries the new code.
    ImprimeListagemDeJpg(Banco, "t");
    ASSERT_EQ(Visualizacao.Paginas, 1);
    texto = Texto();
    EXPECT_NE(texto.find("LISTAGEM DE ARQUIVOS JPG"), std::string::npos) << texto;
    EXPECT_EQ(texto.find("Empresa:"), std::string::npos) << texto;
    EXPECT_NE(Banco.Comandos.back().find("WHERE T.CodEmpresa = 99\n"), std::string::npos);
}

// Entry 1 has two film addresses, entry 2 one website and entry 3 none. The listing must print
// both addresses, then one, then "Ainda não informada." for the third. A given Produto follows the
// client ("Sorvetes Polo / Picolé"), and the counts read "2 filme(s)." or "1 website.".
TEST_F(RelListagens, OnlineMaterialsListEachEntrysAddressesOrSayTheyAreMissing) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    Peca(1, 1, "FIL", "https://youtu.be/filme-a");
    Peca(1, 2, "FIL", "https://youtu.be/filme-b");
    Peca(2, 1, "WEB", "https://site.example");
    Banco.Respostas.push_back(
        {"SELECT DISTINCT",
         {Linha("1", "FIL201", "Verão", "Falso",
                {{"Premiacao", "Filme"}, {"Categoria", "Bebidas"}, {"QtFilme", "2"}}),
          Linha("2", "DIG101", "Portal", "Verdadeiro",
                {{"Premiacao", "Digital"},
                 {"Categoria", "Websites"},
                 {"Produto", "Picolé"},
                 {"QtWebsite", "1"}}),
          Linha("3", "RAD101", "Sem Endereço", "Verdadeiro",
                {{"Premiacao", "Rádio"}, {"Categoria", "Spot"}, {"QtRadio", "1"}})}});

    ImprimeListagemDeDigitais(Banco, "Alfa Propaganda - Listagem de Materiais Online");

    ASSERT_EQ(Visualizacao.Paginas, 1);
    testsupport::GuardaArquivo(Pdf, "O5-RelListagemDigitais.pdf");
    // The Materiais join keeps only entries that have a piece in an online format, and DISTINCT
    // folds the repeated rows the join makes for an entry with several pieces. The ORDER BY also
    // sorts by agency. The text is compared byte for byte, so the doubled spaces and trailing tabs
    // belong to it.
    EXPECT_EQ(Comando("SELECT DISTINCT"),
              "SELECT DISTINCT T.Cinsc, T.CodEmpresa, T.CodAgencia, T.CodCategoria, T.Titulo, "
              "T.Cliente, T.Produto,  T.QtFilme, T.QtRadio, T.QtDigital, T.QtWebsite,  "
              "T.QtApresentacao, QtVideocase, T.Isolada, P.Premiacao, P.Ordem, C.Categoria, "
              "A.Agencia\n"
              "FROM Trabalhos T\n"
              "LEFT JOIN Premiacoes P ON (SUBSTRING(T.CodCategoria FROM 1 FOR 3) = "
              "P.CodPremiacao)\n"
              "LEFT JOIN Categorias C ON (T.CodCategoria = C.CodCategoria)\n"
              "LEFT JOIN Agencias A ON (T.CodAgencia = A.CodAgencia)\n"
              "LEFT JOIN Materiais M ON (T.Cinsc = M.Cinsc)\n"
              "WHERE T.CodEmpresa = 7\n"
              "      AND ((T.QtDigital <> 0)\n"
              "        OR (T.QtFilme <> 0)\n"
              "        OR (T.QtRadio <> 0)\n"
              "        OR (T.QtWebsite <> 0)\n"
              "        OR (T.QtApresentacao <> 0)\n"
              "        OR (T.QtVideocase <> 0) )\n"
              "      AND (M.CodFormato IN ('DIG', 'FIL', 'RAD', 'WEB', 'APR', 'CAS'))\t\t\n"
              "ORDER BY P.Ordem, T.CodCategoria, A.Agencia");
    EXPECT_EQ(testsupport::InfoDoPdf(Pdf, "Title"), "Alfa Propaganda - Listagem de Materiais Online");
    const std::string texto = Texto();
    for (const std::string& esperado : std::vector<std::string>{"LISTAGEM DE MATERIAIS ONLINE", "• Materiais online (Filmes, Fonogramas",
          "• Peças digitais de uma série ou case", "• É permitira a utilização de \"páginas",
          "Empresa: Alfa Propaganda", "Descrição e URL(s) da inscrição:",
          "1 - Filme - Cat.Bebidas: 'Verão', da Alfa Comunicação para Sorvetes Polo. 2 filme(s).",
          "URL(s): https://youtu.be/filme-a\n", "https://youtu.be/filme-b\n",
          "2 - Digital - Cat.Websites: 'Portal', da Alfa Comunicação para Sorvetes Polo / Picolé. "
          "1 website.",
          "URL(s): https://site.example\n", "3 - Rádio - Cat.Spot:",
          "URL(s): Ainda não informada.\n"})
        EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
    // The missing address alone prints in bold italic; the entered ones in italic.
    const std::string fontes = reporttest::RunCommand("pdffonts '" + Pdf + "'");
    // pdffonts lists each font the PDF uses, so these two checks prove that both faces occur, not
    // which text uses which.
    EXPECT_NE(fontes.find("LiberationSans-BoldItalic"), std::string::npos) << fontes;
    EXPECT_NE(fontes.find("LiberationSans-Italic"), std::string::npos) << fontes;
}

// The pieces go in out of order (Seq 2 before Seq 1, with a design piece among the newspaper
// ones), so the expected order proves the listing sorts them itself. In the extracted text, the
// first file name follows the entry's text on the same line.
TEST_F(RelListagens, TheJpgListingPutsTheFileNamesBesideEachEntry) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    Peca(1, 2, "JOR", "ALFA-sol(jor)-2.jpg");
    Peca(1, 1, "JOR", "ALFA-sol(jor)-1.jpg");
    Peca(1, 1, "DES", "ALFA-sol(des)-1.jpg");
    Peca(2, 1, "EXT", "ALFA-muro(ext)-1.jpg");
    Banco.Respostas.push_back(
        {"T.QtJornal, T.QtRevista",
         {Linha("1", "IMP101", "Sol", "Falso",
                {{"Premiacao", "Impressos"},
                 {"Categoria", "Anúncio"},
                 {"QtJornal", "2"},
                 {"QtDesign", "1"}}),
          Linha("2", "TEC101", "Muro", "Falso",
                {{"Premiacao", "Técnica"}, {"Categoria", "Fotografia"}, {"QtExterior", "1"}})}});

    ImprimeListagemDeJpg(Banco, "Alfa Propaganda - Listagem de Inscrições com Arquivos JPG");

    ASSERT_EQ(Visualizacao.Paginas, 1);
    testsupport::GuardaArquivo(Pdf, "O5-RelListagemJPG.pdf");
    // Only entries with some print count above zero are listed, e.g. entry 2 through its
    // QtExterior of 1. No Materiais join is made here; the file names come from the pieces added
    // with Peca.
    EXPECT_EQ(Comando("SELECT T.Cinsc"),
              "SELECT T.Cinsc, T.CodEmpresa, T.CodAgencia, T.CodCategoria, T.Titulo, T.Cliente, "
              "T.Produto, T.QtJornal, T.QtRevista, T.QtExterior, T.QtPromo, T.QtDesign, "
              "T.Isolada, P.Premiacao, P.Ordem, C.Categoria, A.Agencia\n"
              "FROM Trabalhos T\n"
              "LEFT JOIN Premiacoes P ON (SUBSTRING(T.CodCategoria FROM 1 FOR 3) = "
              "P.CodPremiacao)\n"
              "LEFT JOIN Categorias C ON (T.CodCategoria = C.CodCategoria)\n"
              "LEFT JOIN Agencias A ON (T.CodAgencia = A.CodAgencia)\n"
              "WHERE T.CodEmpresa = 7\n"
              "    AND ((T.QtJornal > 0)\n"
              "      OR (T.QtRevista > 0) \n"
              "      OR (T.QtExterior > 0)\n"
              "      OR (T.QtPromo > 0)\n"
              "      OR (T.QtDesign > 0))\n"
              "ORDER BY P.Ordem, T.CodCategoria, A.Agencia");
    const std::string texto = Texto();
    for (const std::string& esperado : std::vector<std::string>{"LISTAGEM DE ARQUIVOS JPG", "• Prepare as peças em arquivos JPG",
          "• Use a função do sistema", "• Se você precisar verificá-los",
          "Empresa: Alfa Propaganda", "Descrição Nome(s) do(s) arquivos .jpg:",
          "1 - Impressos - Cat.Anúncio: 'Sol', da Alfa Comunicação para ALFA-sol(jor)-1.jpg", "ALFA-sol(jor)-2.jpg",
          "ALFA-sol(des)-1.jpg", "2 - Técnica - Cat.Fotografia: Série 'Muro', da",
          "ALFA-muro(ext)-1.jpg"})
        EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
    // Newspaper files in Seq order, then design.
    EXPECT_LT(texto.find("(jor)-1"), texto.find("(jor)-2"));
    EXPECT_LT(texto.find("(jor)-2"), texto.find("(des)-1"));
}

// Forty-five entries overflow one page. TextoDoPdf with a page number reads that page alone, so
// the first and last pages are checked separately, and the numbering must reach 45 on the last
// page.
TEST_F(RelListagens, ALongListingRunsOnAndKeepsNumbering) {
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    Linhas linhas;
    for (int i = 1; i <= 45; ++i)
        linhas.push_back(Linha(std::to_string(i), "FIL101", "Filme " + std::to_string(i),
                               "Verdadeiro", {{"Premiacao", "Filme"}, {"Categoria", "Bebidas"}}));
    Banco.Respostas.push_back({"SELECT T.Cinsc, T.CodEmpresa", linhas});

    ImprimeRelacaoDeTrabalhos(Banco, "t");

    ASSERT_GE(Visualizacao.Paginas, 2);
    const std::string primeira = testsupport::TextoDoPdf(Pdf, 1);
    const std::string ultima = testsupport::TextoDoPdf(Pdf, Visualizacao.Paginas);
    EXPECT_NE(primeira.find("1 - Filme / Bebidas: 'Filme 1',"), std::string::npos) << primeira;
    EXPECT_NE(ultima.find("45 - Filme / Bebidas: 'Filme 45',"), std::string::npos) << ultima;
    // The page header comes again on the following page, the company band does not.
    EXPECT_NE(ultima.find("RELAÇÃO DE TRABALHOS INSCRITOS"), std::string::npos);
    EXPECT_EQ(ultima.find("Empresa Responsável"), std::string::npos);
}

}  // namespace
