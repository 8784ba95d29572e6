// The web page of a company's entries: whole pages byte for byte, the rows of each kind of
// piece, the players, the pictures, the escaping of stored texts and addresses, the statements
// sent to the database, the file name and the save-and-open flow.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "outputs/PaginaDaEmpresa.h"
#include "platform/core/Cp1252.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/outputs/PageFixture.h"

namespace {

using namespace outputs;
using platform::ui::MsgButton;
using platform::ui::TScriptedDialogsScope;
using testsupport::ReadWholeFile;

// Folder of the expected pages that Esperado reads, set at build time through the OUTPUTS_DATA
// macro.
const std::string kDataDir = OUTPUTS_DATA;

// Whole-page tests run the real command against the fixture's database; the other tests call the
// row, player and picture builders directly.
class Pagina : public testsupport::PaginaFixture {
  protected:
    // Runs the command with the save dialog answered by the file name (or cancelled) and the
    // notice answered "Retornar"; the file's bytes with the folders as placeholders.
    std::string GeraEmArquivo(const std::string& arquivo) {
        // The answers are queued before the command runs and are taken in order while it runs. The
        // scope must stay alive until GeraHTMLEmpresa returns, or the dialogs would have no script
        // to answer from.
        TScriptedDialogsScope dialogs;
        dialogs->TextAnswers.push_back(arquivo);
        dialogs->MessageAnswers.push_back(MsgButton::Cancel);
        GeraHTMLEmpresa(Banco);
        // The file is read only after the command has returned, so it holds everything the command
        // wrote.
        return ComMarcadores(ReadWholeFile(arquivo));
    }
    static std::string Esperado(const std::string& name) {
        std::string expected = ReadWholeFile(kDataDir + "/" + name);
        // An empty expected file fails here, so a comparison can never pass just because both
        // sides are empty.
        EXPECT_FALSE(expected.empty()) << name;
        return expected;
    }
};

// ---- Whole pages ----

TEST_F(Pagina, EmptyCompanyPage) {
    // A company with no entries must still give the whole empty page, header and footer included.
    Ativa(8, "Empresa Sem Trabalhos", "RJ");
    EXPECT_EQ(GeraEmArquivo(Pasta.File("saida.html")), Esperado("pagina-vazia.html"));
}

TEST_F(Pagina, PageOfEveryKindOfEntryAndPiece) {
    // The fixture's EmpresaCompleta fills the database that the whole page is compared against.
    EmpresaCompleta();
    EXPECT_EQ(GeraEmArquivo(Pasta.File("saida.html")), Esperado("pagina-completa.html"));
}

// ---- Rows of pieces ----

// Lines each followed by CR LF.
std::string Linhas(std::initializer_list<std::string> lines) {
    // Every line gets CR LF, the last one included: {"a", "b"} gives "a\r\nb\r\nb"'s shape, that
    // is "a\r\nb\r\n", matching how the row builders end each row.
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

// The smaller YouTube player. The row cases below expect it for a youtu.be address.
const std::string kYoutube600 =
    "<iframe width=\"600\" height=\"338\" src=\"https://www.youtube.com/embed/AAAAAAAAAAA\" "
    "frameborder=\"0\" allow=\"accelerometer; autoplay; encrypted-media; gyroscope; "
    "picture-in-picture\" allowfullscreen></iframe>";

TEST_F(Pagina, RowsThatTheWholePagesDoNotShow) {
    // The closing </div> belongs to this text, so the cases put it after the opening "<div
    // align=\"center\">". The picture comes from the program folder's imagens subfolder.
    const std::string link =
        "<a href=\"https://x.example/a\" target=\"_blank\"><img src=\"" + Programa +
        "imagens/digital-marketing-animated.gif\" border=\"0\" alt=\"Clique para ver a "
        "pe&ccedil;a\" title=\"Clique para ver a pe&ccedil;a\"></a></div>";
    // Each Actual is built when the array is initialised, before any check runs, so a throwing
    // builder fails the whole test.
    struct Case {
        const char* Name;
        std::string Actual;
        std::string Expected;
    };
    const Case cases[] = {
        {"films, second text empty",
         LinhasDeFilmesHtml({"https://youtu.be/AAAAAAAAAAA", ""}, "Filme e/ou Vídeo"),
         Linhas(
             {"        <!-- Abre Linha de Filmes -->", "        <tr>",
              "          <td valign=\"top\" width=\"50%\" align=\"center\"><b>Filme e/ou "
              "V&iacute;deo:</b><br>",
              "            " + kYoutube600, "          </td>",
              "          <td valign=\"top\" width=\"50%\" align=\"center\">&nbsp;          </td>",
              "        </tr>", "        <!-- Fecha Linha de Filmes -->"})},
        {"one audio spot, wide, blanks and scheme cleaned",
         LinhasDeAudioHtml({"HTTPS://soundcloud.com/a b/c"}, "Fonograma"),
         Linhas({"        <!-- Abre Linha de Fonogramas -->", "        <tr valign=\"top\">",
                 "          <td colspan=\"2\" width=\"100%\" valign=\"top\" "
                 "align=\"center\"><b>Fonograma:</b><br>",
                 "            <iframe width=\"720\"height=\"140\" "
                 "src=\"https://w.soundcloud.com/player/?url=http://soundcloud.com/ab/"
                 "c&show_artwork=false&show_user=false\" frameborder=\"1\"></iframe>",
                 "          </td>", "        </tr>",
                 "        <!-- Fecha Linha de Fonogramas -->"})},
        {"images, second text empty", LinhasDeImagensHtml({"falta.jpg", ""}, "Mídia Exterior"),
         Linhas({"        <!-- Abre Linha de Mídia Exterior -->", "        <tr>",
                 "          <td valign=\"top\" width=\"50%\" align=\"center\">",
                 "            <div align=\"center\"><b>M&iacute;dia Exterior:</b><br><font "
                 "size=\"4\"><b>* Arquivo N&atilde;o Encontrado *</font></div>",
                 "          </td>", "          <td valign=\"top\" width=\"50%\" align=\"center\">",
                 "            &nbsp;", "          </td>", "        </tr>",
                 "        <!-- Fecha Linha de Mídia Exterior -->"})},
        {"digital, a video then a link",
         LinhasDeDigitaisHtml({"https://youtu.be/AAAAAAAAAAA", "https://x.example/a"},
                              "Peça Digital"),
         Linhas({"        <!-- Abre a Linha de Digitais -->", "        <tr>",
                 "          <td valign=\"top\" width=\"50%\" align=\"center\"><b>Pe&ccedil;a "
                 "Digital:</b><br>",
                 "            " + kYoutube600 + "          </td>",
                 "          <td valign=\"top\" width=\"50%\" align=\"center\"><b>Pe&ccedil;a "
                 "Digital:</b><br />",
                 "            <div align=\"center\">" + link, "          </td>", "        </tr>",
                 "        <!-- Fim da Linha de Digitais -->"})},
        {"digital, a link, second text empty",
         LinhasDeDigitaisHtml({"https://x.example/a", ""}, "Peça Digital"),
         Linhas({"        <!-- Abre a Linha de Digitais -->", "        <tr>",
                 "          <td valign=\"top\" width=\"50%\" align=\"center\"><b>Pe&ccedil;a "
                 "Digital:</b><br>",
                 "            <div align=\"center\">" + link, "          </td>",
                 "          <td valign=\"top\" width=\"50%\" align=\"center\">            &nbsp;",
                 "          </td>", "        </tr>", "        <!-- Fim da Linha de Digitais -->"})},
    };
    // The case name is streamed so that a failing row can be told apart.
    for (const Case& c : cases) EXPECT_EQ(c.Actual, c.Expected) << c.Name;
}

// ---- Players ----

std::string Youtube(const std::string& size, const std::string& id) {
    // In this player the size attributes come before src. Vimeo puts them after src.
    return "<iframe " + size + " src=\"https://www.youtube.com/embed/" + id +
           "\" frameborder=\"0\" allow=\"accelerometer; autoplay; encrypted-media; gyroscope; "
           "picture-in-picture\" allowfullscreen></iframe>";
}
std::string Vimeo(const std::string& size, const std::string& id) {
    // The query string is written with &amp; because it sits inside an attribute value.
    return "<iframe src=\"https://player.vimeo.com/video/" + id +
           "?title=0&amp;byline=0&amp;portrait=0\" " + size +
           " frameborder=\"0\" webkitAllowFullScreen mozallowfullscreen allowFullScreen></iframe>";
}

std::string Link(const std::string& address) {
    // The address is both the target and the visible text of the link.
    return "<a href=\"" + address + "\" target=\"_blank\">" + address + "</a>";
}

TEST_F(Pagina, VideoPlayers) {
    const std::string big = "width=\"720\" height=\"405\"";
    const std::string small = "width=\"600\" height=\"338\"";
    struct Case {
        const char* Address;
        const char* Size;
        std::string Expected;
        // Counted from the scripted dialogs, which gather every message shown during one call.
        size_t Messages;  // characters the address cleaner dropped
    };
    const Case cases[] = {
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "", Youtube(big, "dQw4w9WgXcQ"), 0},
        {"https://youtu.be/dQw4w9WgXcQ", "TEC1", Youtube(small, "dQw4w9WgXcQ"), 0},
        {"HTTPS://YOUTU.BE/dQw4w9WgXcQ", "DIG", Youtube(small, "dQw4w9WgXcQ"), 0},
        // Only the exact kinds give the smaller size; blanks go.
        {"https://www.youtube.com/watch?v=dQw4w9 WgXcQ", "tec1", Youtube(big, "dQw4w9WgXcQ"), 0},
        // Parameters around a whole id do not matter.
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&feature=youtu.be", "",
         Youtube(big, "dQw4w9WgXcQ"), 0},
        {"https://youtu.be/dQw4w9WgXcQ?t=42", "", Youtube(big, "dQw4w9WgXcQ"), 0},
        {"https://youtu.be/dQw4w9WgXcQ?si=AbCdEf12", "", Youtube(big, "dQw4w9WgXcQ"), 0},
        {"https://www.youtube.com/embed/dQw4w9WgXcQ", "", Youtube(big, "dQw4w9WgXcQ"), 0},
        // Without a whole id: the last eleven characters, cleaned (one message per character).
        {"https://youtu.be/abcdefghi|k", "", Youtube(big, "abcdefghik"), 1},
        {"https://vimeo.com/76979871", "", Vimeo(big, "76979871"), 0},
        {"https://vimeo.com/76979871", "DIG", Vimeo(small, "76979871"), 0},
        // Both names: the Vimeo player.
        {"https://vimeo.com/76979871?from=youtube", "", Vimeo(big, "76979871?from=youtube"), 0},
        // The id is an attribute value: "&" as a reference, "<" and ">" dropped.
        {"https://vimeo.com/1&x=<b>", "", Vimeo(big, "1&amp;x=b"), 2},
        {"https://www.exemplo.com.br/video", "", "", 0},
        // The "www." form of the host is the same service.
        {"https://www.vimeo.com/76979871", "", Vimeo(big, "76979871"), 0},
        {"http://www.vimeo.com/123456", "TEC1", Vimeo(small, "123456"), 0},
        // An address the rules cannot read never puts another address into a player: the page
        // shows it as a link.
        {"https://player.vimeo.com/video/123456", "",
         Link("https://player.vimeo.com/video/123456"), 0},
        {"https://vimeo.com/channels/staffpicks/123456", "",
         Link("https://vimeo.com/channels/staffpicks/123456"), 0},
        {"https://youtu.be/abc", "", Link("https://youtu.be/abc"), 0},
    };
    for (const Case& c : cases) {
        // A fresh scope for each address, so Messages() counts only that address's messages.
        TScriptedDialogsScope dialogs;
        EXPECT_EQ(VideoEmbutidoHtml(c.Address, c.Size), c.Expected) << c.Address;
        EXPECT_EQ(dialogs->Messages().size(), c.Messages) << c.Address;
    }
}

// ---- Pictures ----

TEST_F(Pagina, PicturesTakeTheirSideAndTheirFileAsFound) {
    // Landscape, square and portrait sizes, plus an upper-case name for the letter-case lookup.
    CabecalhoJpeg("impressas", "paisagem.jpg", 3000, 2000);
    CabecalhoJpeg("impressas", "quadrada.jpg", 2000, 2000);
    CabecalhoJpeg("impressas", "retrato.jpg", 2000, 3000);
    CabecalhoJpeg("impressas", "CAIXA.JPG", 3000, 2000);
    // Sits in the data folder, one step above the piece folder, as the target of the "../" case.
    Pasta.Write("dados/segredo.jpg", "x");
    // Has a .jpg name but no JPEG content, so no side can be read from it.
    Pasta.Write("dados/impressas/falsa.jpg", "not a picture");
    const std::string head = "<div align=\"center\"><b>M&iacute;dia Impressa (Jornal):</b><br>";
    // The expected markup when the file exists: the path is the data folder plus the piece folder,
    // used both as the link target and as the picture source.
    auto found = [&](const std::string& file, const std::string& attribute) {
        const std::string path = Dados + "impressas/" + file;
        return head + "<a href=\"" + path + "\" target=\"_blank\"><img src=\"" + path + "\" " +
               attribute + " title=\"Clique para ver a pe&ccedil;a em tamanho maior\"></a></div>";
    };
    const std::string missing =
        head + "<font size=\"4\"><b>* Arquivo N&atilde;o Encontrado *</font></div>";
    struct Case {
        const char* File;
        const char* Size;
        std::string Expected;
    };
    // Only a picture wider than tall gets width. The square 2000 by 2000 one gets height, as does
    // any file whose size cannot be read. The landscape file is asked again just before falsa.jpg,
    // so any size left over from an earlier read would show up.
    const Case cases[] = {
        {"paisagem.jpg", "720", found("paisagem.jpg", "width=\"720\"")},
        {"paisagem.jpg", "600", found("paisagem.jpg", "width=\"600\"")},
        {"quadrada.jpg", "720", found("quadrada.jpg", "height=\"720\"")},
        {"retrato.jpg", "600", found("retrato.jpg", "height=\"600\"")},
        // A file that is no readable JPEG has no side of its own, whatever was read before it.
        {"paisagem.jpg", "720", found("paisagem.jpg", "width=\"720\"")},
        {"falsa.jpg", "720", found("falsa.jpg", "height=\"720\"")},
        // A name that differs only in letter case is the file on disk, under the disk's name.
        {"caixa.jpg", "720", found("CAIXA.JPG", "width=\"720\"")},
        {"falta.jpg", "720", missing},
        {"", "720", missing},
        // A name that would leave the piece folder counts as missing.
        {"../segredo.jpg", "720", missing},
    };
    // The fourth argument is the size in pixels, put on whichever side the picture takes.
    for (const Case& c : cases)
        EXPECT_EQ(ImagemHtml(c.File, "impressas", "Mídia Impressa (Jornal)", c.Size), c.Expected)
            << c.File;
}

TEST_F(Pagina, LocalPathsAreAddressesABrowserFollows) {
    // Blanks, "#" and letters outside ASCII in the data folder's name.
    Dados = Pasta.Path() + "Meus dados #1 ção/";
    std::filesystem::create_directories(Dados + "promo");
    // The application state is pointed at the new folder too, so ImagemHtml builds its paths from
    // it.
    desk::AppState().PathDados = Dados;
    CabecalhoJpeg("../Meus dados #1 ção/promo", "a&b.jpg", 300, 200);
    const std::string html = ImagemHtml("a&b.jpg", "promo", "Material Promocional", "720");
    // Only the data folder's own name is percent-encoded as UTF-8 bytes: a blank becomes %20, "#"
    // becomes %23, "ç" becomes %C3%A7 and "ã" becomes %C3%A3. The "&" in the file name is written
    // as the attribute reference &amp; instead.
    const std::string path = Pasta.Path() + "Meus%20dados%20%231%20%C3%A7%C3%A3o/promo/a&amp;b.jpg";
    // Searched rather than compared whole, so only the two attributes carrying the path are
    // pinned.
    EXPECT_NE(html.find("<a href=\"" + path + "\""), std::string::npos) << html;
    EXPECT_NE(html.find("<img src=\"" + path + "\" width=\"720\""), std::string::npos) << html;
}

// ---- Entry blocks ----

TEST_F(Pagina, CreditsListEveryFilledColumnInOrder) {
    Ativa(7, "Alfa", "SP");
    std::map<std::string, std::string> values{{"Cinsc", "1"}};
    const char* const campos[] = {
        "DiretorCriacao",    "Planejamento",       "Redacao",           "DiretorArte",
        "ProducaoGrafica",   "ProducaoRTVC",       "TecnologiaDigital", "OutrosAgencia1",
        "OutrosAgencia2",    "OutrosAgencia3",     "OutrosAgencia4",    "Midia",
        "Atendimento",       "ProdutoraFilme",     "DiretorFilme",      "ProdutoraAudio",
        "DiretorAudio",      "EstudioFotografia",  "Fotografo",         "EstudioIlustracao",
        "Ilustrador",        "ManipulacaoDigital", "Finalizacao",       "OutrosFornecedor1",
        "OutrosFornecedor2", "OutrosFornecedor3",  "OutrosFornecedor4", "Aprovacao"};
    int n = 0;
    // Nome1 to Nome28 follow the array order. Midia is the twelfth column, so Nome12 is the one
    // missing from the text.
    for (const char* campo : campos) values[campo] = "Nome" + std::to_string(++n);
    values["Midia"] = "";                  // an empty column is left out
    values["Fotografo"] = "ANA DA SILVA";  // names are capitalised
    Inscricao(values);
    // Labelled columns read "Label: name. ". The four OutrosAgencia and four OutrosFornecedor
    // columns give the name alone, as Nome8 to Nome11 and Nome24 to Nome27 show.
    EXPECT_EQ(TextoDosCreditos(Banco, 1),
              "Direção de Criação: Nome1. Planejamento: Nome2. Redação: Nome3. Direção de Arte: "
              "Nome4. Produção Gráfica: Nome5. Produção de RTVC: Nome6. Tecnologia Digital: "
              "Nome7. Nome8. Nome9. Nome10. Nome11. Atendimento: Nome13. Produtora de Filme: "
              "Nome14. Direção do Filme: Nome15. Produtora de Áudio: Nome16. Direção de Áudio: "
              "Nome17. Estúdio de Fotografia: Nome18. Fotógrafo: Ana da Silva. Estúdio de "
              "Ilustração: Nome20. Ilustrador: Nome21. Manipulação Digital: Nome22. "
              "Finalização: Nome23. Nome24. Nome25. Nome26. Nome27. Aprovação: Nome28. ");
    Inscricao({{"Cinsc", "2"}});
    // An entry with no credit column filled gives the fixed no-credits text instead of an empty
    // string.
    EXPECT_EQ(TextoDosCreditos(Banco, 2), kSemCreditos);
}

TEST_F(Pagina, TitleLineOfAnEntry) {
    struct Case {
        const char* Categoria;
        const char* Isolada;
        const char* Parceria;
        const char* Produto;
        const char* CodAgencia;
        const char* Expected;  // after "<b>"
    };
    // Category INT001 gets the "Série" prefix unless Isolada is "Verdadeiro", and lower-case
    // int001 does not match. A partner is joined with " e ". Produto "Institucional" is left out,
    // but "INSTITUCIONAL" is kept, so that comparison is case-sensitive. With no agency code the
    // name is empty, leaving two blanks.
    const Case cases[] = {
        {"INT001", "Falso", "", "", "11", "S&eacute;rie &quot;T&quot;</b>, da Alfa para C."},
        {"INT001", "", "", "", "11", "S&eacute;rie &quot;T&quot;</b>, da Alfa para C."},
        {"INT001", "Verdadeiro", "", "", "11", "&quot;T&quot;</b>, da Alfa para C."},
        {"int001", "Falso", "", "", "11", "&quot;T&quot;</b>, da Alfa para C."},
        {"FIL001", "Falso", "", "", "11", "&quot;T&quot;</b>, da Alfa para C."},
        {"FIL001", "", "Beta", "", "11", "&quot;T&quot;</b>, da Alfa e Beta para C."},
        {"FIL001", "", "", "Institucional", "11", "&quot;T&quot;</b>, da Alfa para C."},
        {"FIL001", "", "", "INSTITUCIONAL", "11",
         "&quot;T&quot;</b>, da Alfa para C / INSTITUCIONAL."},
        {"FIL001", "", "", "Sabão", "11", "&quot;T&quot;</b>, da Alfa para C / Sab&atilde;o."},
        {"FIL001", "", "", "", "", "&quot;T&quot;</b>, da  para C."},
    };
    const std::string start = "\r\n      <font face=\"Arial\" size=\"3\"><b>";
    int cinsc = 0;
    for (const Case& c : cases) {
        // The database is emptied and SetUp is run again, so each case starts with only its own
        // company, agency and entry.
        Banco = testsupport::FakeConsultaPagina{};
        SetUp();
        Ativa(7, "Alfa", "SP");
        // Agency code 11 resolves to "Alfa", the name the title line shows.
        Banco.Insere("Agencias", {{"CodAgencia", "11"}, {"Agencia", "Alfa"}});
        Inscricao({{"Cinsc", std::to_string(++cinsc)},
                   {"CodCategoria", c.Categoria},
                   {"Isolada", c.Isolada},
                   {"Parceria", c.Parceria},
                   {"Produto", c.Produto},
                   {"CodAgencia", c.CodAgencia},
                   {"Cliente", "C"},
                   {"Titulo", "T"}});
        const std::string blocks = BlocosDasInscricoes(Banco, 7);
        const size_t at = blocks.find(start);
        ASSERT_NE(at, std::string::npos);
        // The search starts past the CR LF that opens start, so it finds the end of the title line
        // itself.
        const size_t end = blocks.find("\r\n", at + 2);
        // Traced for the first case: the text between "<b>" and the line's end is "S&eacute;rie
        // &quot;T&quot;</b>, da Alfa para C.</font><br />".
        EXPECT_EQ(blocks.substr(at + start.size(), end - at - start.size()),
                  std::string(c.Expected) + "</font><br />")
            << c.Categoria << " " << c.Isolada << " " << c.Parceria << " " << c.Produto;
    }
}

}  // namespace
