// What the page does with hostile stored texts: every text is escaped for HTML, only web
// addresses become links or frames, and texts put into SQL keep their quotes inside the literal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outputs/PaginaDaEmpresa.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/outputs/PageFixture.h"

namespace {

using namespace outputs;
using platform::ui::TScriptedDialogsScope;
using testsupport::Count;

class Escaping : public testsupport::PaginaFixture {};

// Each case gives the expected output of both escapers. EscapaHtml replaces only the markup
// characters &, <, >, " and ', and leaves accented letters as they are. TextoHtml also turns
// accented letters into named entities: in "Ação", ç becomes &ccedil; and ã becomes &atilde;.
// Neither keeps an existing entity, so "&eacute;" comes out as "&amp;eacute;". Empty input gives
// empty output.
TEST_F(Escaping, EscapeFunctions) {
    struct Case {
        const char* Input;
        const char* Escapa;
        const char* Texto;
    };
    const Case cases[] = {
        {"Tom & Jerry", "Tom &amp; Jerry", "Tom &amp; Jerry"},
        {"<b>\"a\" 'b'</b>", "&lt;b&gt;&quot;a&quot; &#39;b&#39;&lt;/b&gt;",
         "&lt;b&gt;&quot;a&quot; &#39;b&#39;&lt;/b&gt;"},
        {"Ação &eacute;", "Ação &amp;eacute;", "A&ccedil;&atilde;o &amp;eacute;"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapaHtml(c.Input), c.Escapa) << c.Input;
        EXPECT_EQ(TextoHtml(c.Input), c.Texto) << c.Input;
    }
    // CaminhoHtml percent-encodes the space, #, ?, %, ", < and > characters, and the two UTF-8
    // bytes of ç (C3 A7). It leaves the slashes alone and HTML-escapes & and ' instead of
    // percent-encoding them.
    EXPECT_EQ(CaminhoHtml("/home/ana/Meus dados/a#1?x%y\"z<ç>&'.jpg"),
              "/home/ana/Meus%20dados/a%231%3Fx%25y%22z%3C%C3%A7%3E&amp;&#39;.jpg");
}

// One hostile text goes into every free-text field the page prints: the company name, agency,
// category, entry fields and material addresses. The rendered page is then searched for anything
// that escaped.
TEST_F(Escaping, StoredTextsCannotAddMarkup) {
    const std::string ataque = "<script>alert('x')</script>\"&";
    const std::string escapado = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&amp;";
    // The company name itself is the attack text, so the page heading is covered as well.
    Ativa(7, ataque, "SP");
    Banco.Insere("Agencias", {{"CodAgencia", "11"}, {"Agencia", ataque}});
    Banco.Insere("Categorias", {{"CodCategoria", "FIL002"}, {"Categoria", ataque}});
    // The summary mixes CRLF, a lone CR and a lone LF, so the line-break check further down shows
    // that all three become CRLF.
    Inscricao({{"Cinsc", "1"},
               {"CodCategoria", "FIL002"},
               {"CodAgencia", "11"},
               {"Parceria", ataque},
               {"Cliente", ataque},
               {"Produto", ataque},
               {"Titulo", ataque},
               {"DiretorCriacao", ataque},
               {"OutrosFornecedor1", ataque},
               {"Resumo", ataque + "\r\nlinha\rfim\nfinal"}},
              {{"APR", "https://x.example/\"onmouseover=\"alert(1)"},
               {"WEB", "https://x.example/<script>"},
               {"DIG", "https://x.example/a'b\"c"},
               {"RAD", "https://soundcloud.com/\"><script>"},
               {"EXT", "<img src=x onerror=alert(1)>.jpg"}});
    TScriptedDialogsScope dialogs;
    const std::string page = PaginaDaEmpresa(Banco);
    // None of the raw payloads may survive: no opening script tag, no bare image tag and no quote
    // that breaks out of an attribute.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
    EXPECT_EQ(page.find("\"onmouseover"), std::string::npos);
    // Company, title, agency, partner, client, product, category, two credits, summary and the
    // presentation link's title.
    EXPECT_EQ(Count(page, escapado), 11u);
    // Addresses stay whole inside their attributes.
    for (const char* attribute :
         {"href=\"https://x.example/&quot;onmouseover=&quot;alert(1)\"",
          "src=\"https://x.example/&lt;script&gt;\"", "href=\"https://x.example/a&#39;b&quot;c\"",
          "?url=http://soundcloud.com/&quot;&gt;&lt;script&gt;&show_artwork"})
        EXPECT_NE(page.find(attribute), std::string::npos) << attribute;
    // The summary's line breaks are the page's.
    EXPECT_NE(page.find(escapado + "\r\nlinha\r\nfim\r\nfinal\r\n"), std::string::npos);
    // Every line break in the page must be CRLF: a CR must be followed by LF, and an LF must be
    // preceded by CR.
    for (size_t i = 0; i < page.size(); ++i) {
        if (page[i] == '\r') ASSERT_EQ(page[i + 1], '\n') << i;
        if (page[i] == '\n') ASSERT_EQ(page[i - 1], '\r') << i;
    }
}

TEST_F(Escaping, OnlyWebAddressesBecomeLinksOrFrames) {
    Ativa(7, "Alfa", "SP");
    struct Case {
        const char* Formato;
        const char* Address;
        const char* Expected;   // a line of the materials table
        const char* Forbidden;  // what must not appear
    };
    const Case cases[] = {
        {"WEB", "javascript:alert(1)", "            javascript:alert(1)<br />\r\n",
         "=\"javascript"},
        {"WEB", "www.exemplo.com.br", "            www.exemplo.com.br<br />\r\n", "=\"www"},
        {"WEB", "HTTP://EXEMPLO.COM.BR/X",
         "            <iframe width=\"720\" height=\"405\" src=\"HTTP://EXEMPLO.COM.BR/X\" "
         "frameborder=\"1\"></iframe><br />\r\n",
         "            HTTP://EXEMPLO.COM.BR/X<br />"},
        {"APR", "file:///etc/passwd", "            file:///etc/passwd\r\n", "=\"file:"},
        {"APR", "https://www.slideshare.net/a",
         "            <a href=\"https://www.slideshare.net/a\"",
         "            https://www.slideshare.net/a\r\n"},
        {"DIG", "ftp://x.example/a", "            ftp://x.example/a</div>\r\n", "=\"ftp:"},
        {"DIG", "data:text/html,<script>alert(1)</script>",
         "            data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;</div>\r\n", "<script"},
        {"DIG", "http://", "            http://</div>\r\n", "href=\"http://\""},
    };
    // Each case gets its own entry number, 1 to 8, so TabelaDeMateriaisHtml(Banco, cinsc) reads
    // only that case's material.
    int cinsc = 0;
    for (const Case& c : cases) {
        Inscricao({{"Cinsc", std::to_string(++cinsc)}}, {{c.Formato, c.Address}});
        const std::string table = TabelaDeMateriaisHtml(Banco, cinsc);
        EXPECT_NE(table.find(c.Expected), std::string::npos) << c.Address << "\n" << table;
        EXPECT_EQ(table.find(c.Forbidden), std::string::npos) << c.Address << "\n" << table;
    }
    // EnderecoWeb skips leading spaces, but it rejects "https:/" with a single slash and a control
    // character placed before the scheme.
    EXPECT_TRUE(EnderecoWeb("  https://a"));
    EXPECT_FALSE(EnderecoWeb("https:/a"));
    EXPECT_FALSE(EnderecoWeb(" \x01http://a"));
}

// The category code contains a quote, so the statement that looks it up must double the quote
// inside the literal ('FI''001'). The page must still show the category's name.
TEST_F(Escaping, StatementsOfAnEntryWithQuotesKeptInsideTheLiteral) {
    Ativa(7, "Alfa", "SP");
    Banco.Insere("Categorias", {{"CodCategoria", "FI'001"}, {"Categoria", "Com aspas"}});
    Inscricao({{"Cinsc", "101"}, {"CodCategoria", "FI'001"}, {"Titulo", "D'Ávila"}},
              {{"FIL", "https://youtu.be/AAAAAAAAAAA"}, {"CAS", "https://youtu.be/BBBBBBBBBBB"}});
    TScriptedDialogsScope dialogs;
    const std::string page = PaginaDaEmpresa(Banco);
    EXPECT_NE(page.find(" / Com aspas</font>"), std::string::npos);
    // This is the exact statement log of one page: company, entries joined to agencies, category,
    // entry, then one quantity check per material type. For CAS the fake answers "SELECT
    // Material", while for FIL it answers the full rows ordered by Seq.
    std::vector<std::string> expected = {
        "SELECT Empresa FROM Empresas WHERE CodEmpresa = 7",
        "SELECT T.*, A.Agencia\nFROM Trabalhos T\nLEFT JOIN Agencias A ON T.CodAgencia = "
        "A.CodAgencia\nWHERE T.CodEmpresa = 7\nORDER BY T.Cinsc",
        "SELECT Categoria FROM Categorias WHERE CodCategoria = 'FI''001'",
        "SELECT * FROM Trabalhos\nWHERE Cinsc = 101",
        "SELECT QtVideocase\nFROM Trabalhos\nWHERE Cinsc = 101",
        "SELECT Material FROM Materiais WHERE Cinsc = 101 AND CodFormato = 'CAS'",
        "SELECT QtApresentacao\nFROM Trabalhos\nWHERE Cinsc = 101",
        "SELECT QtFilme\nFROM Trabalhos\nWHERE Cinsc = 101",
        "SELECT * FROM Materiais\nWHERE Cinsc = 101\n  AND CodFormato = 'FIL'\nORDER BY Seq",
    };
    // After the film materials, the remaining quantity columns are queried one at a time, in this
    // order.
    for (const char* campo : {"QtRadio", "QtJornal", "QtRevista", "QtExterior", "QtDigital",
                              "QtWebsite", "QtPromo", "QtDesign"})
        expected.push_back("SELECT " + std::string(campo) + "\nFROM Trabalhos\nWHERE Cinsc = 101");
    // The whole log is compared, so any extra, missing or reordered statement fails the test.
    EXPECT_EQ(Banco.Comandos, expected);
}

}  // namespace
