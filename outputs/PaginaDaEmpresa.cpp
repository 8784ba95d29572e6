// The web page of a company's entries; the contract is in PaginaDaEmpresa.h.
//
// The page is built as UTF-8 text, line by line, each line ending with CR LF, and turned into
// windows-1252 only when the file is written. Fixed texts are the page's own and are written as
// they are; every text that comes from a table or a setting passes through EscapaHtml (addresses,
// paths, the summary) or TextoHtml (texts shown).
#include "outputs/PaginaDaEmpresa.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <charconv>
#include <initializer_list>
#include <optional>

#include "desk/AppState.h"
#include "desk/PieceFiles.h"
#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/core/Cp1252.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"
#include "platform/data/DataTypes.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace outputs {

using desk::AppState;
using desk::EntidadesHtml;

namespace {

// Each line of the page ends with this pair; GravaPagina also appends one after the whole page.
constexpr std::string_view kQuebra = "\r\n";

// Appends the pieces and a line break.
void Linha(std::string& out, std::initializer_list<std::string_view> partes) {
    for (std::string_view parte : partes) out.append(parte);
    out.append(kQuebra);
}

std::string Decimal(int32_t value) {
    return std::to_string(value);
}

// An entry or company number read back from a row; a text that is not one raises.
int32_t Numero(const std::string& text) {
    // from_chars must use up the whole text. "12a" stops at 'a', so ptr differs from end and it
    // raises; an empty text fails too, as do a leading '+' or blank, which from_chars does not
    // accept.
    int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end)
        throw platform::EConvertError("'" + text + "' não é um valor inteiro válido");
    return value;
}

// Every line break of a stored text (CR LF, a lone CR or a lone LF) as CR LF.
std::string QuebrasCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Example: "a\r\nb\rc\nd" becomes "a\r\nb\r\nc\r\nd"; the LF after a CR is skipped, so a
        // stored CR LF is not doubled.
        if (c == '\r') {
            out.append(kQuebra);
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out.append(kQuebra);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

char AsciiUpper(char c) {
    // Only ASCII letters change; the bytes of UTF-8 sequences stay as they are, so positions in
    // the copy match the original byte for byte.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

// Case-insensitive prefix test over ASCII letters; a text shorter than the prefix is false.
bool ComecaSemCaixa(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           AsciiUpper(text.substr(0, prefix.size())) == AsciiUpper(prefix);
}

// The first occurrence of the secure scheme prefix, in any letter case, as the plain one.
std::string TiraEsquemaSeguro(std::string_view address) {
    size_t found = AsciiUpper(address).find("HTTPS://");
    if (found == std::string::npos) return std::string(address);
    return std::string(address.substr(0, found)) + "http://" +
           std::string(address.substr(found + 8));
}

// The address as the players take it: the plain scheme, no blanks and, for videos, none of the
// parameter texts the services add to shared addresses.
std::string LimpaEndereco(std::string_view address, bool video) {
    // Blanks are removed everywhere in the address, not only at its ends.
    std::string out = desk::ReplaceAll(TiraEsquemaSeguro(address), " ", "");
    if (video)
        for (const char* parte : {"&sn", "&fe", "&t="}) out = desk::ReplaceAll(out, parte, "");
    return out;
}

bool CaractereDeIdDoYoutube(char c) {
    // The characters a YouTube id is made of: ASCII letters, digits, '-' and '_'.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A YouTube video id is eleven characters long.
constexpr size_t kTamanhoIdDoYoutube = 11;

// The video id of a YouTube address when it stands whole after "v=" (a parameter),
// "youtu.be/", "/embed/", "/shorts/" or "/live/", so that parameters around it do not matter.
std::optional<std::string> IdDoYoutube(const std::string& address) {
    // Markers are found in the upper-case copy, but the id is read from the original so that its
    // letter case is kept.
    const std::string upper = AsciiUpper(address);
    for (std::string_view marca : {"V=", "YOUTU.BE/", "/EMBED/", "/SHORTS/", "/LIVE/"}) {
        for (size_t at = upper.find(marca); at != std::string::npos;
             at = upper.find(marca, at + 1)) {
            // "V=" counts only as a parameter name, right after '?' or '&': "watch?v=" matches but
            // "nav=" does not.
            if (marca == "V=" && (at == 0 || (upper[at - 1] != '?' && upper[at - 1] != '&')))
                continue;
            size_t start = at + marca.size();
            // Fewer than eleven characters remain after this marker, so the next occurrence is
            // tried.
            if (start + kTamanhoIdDoYoutube > address.size()) continue;
            bool inteiro = true;
            for (size_t i = start; i < start + kTamanhoIdDoYoutube; ++i)
                inteiro = inteiro && CaractereDeIdDoYoutube(address[i]);
            size_t after = start + kTamanhoIdDoYoutube;
            // A further id character right after the eleven means they are only part of a longer
            // token, so this place is rejected. Example: "?v=abcdefghijk&x" gives "abcdefghijk",
            // while "?v=abcdefghijkl" gives nothing here.
            if (after < address.size() && CaractereDeIdDoYoutube(address[after])) inteiro = false;
            // The first whole id wins, with the markers tried in list order.
            if (inteiro) return address.substr(start, kTamanhoIdDoYoutube);
        }
    }
    return std::nullopt;
}

bool EhVideo(std::string_view address) {
    // Any address containing YOUTU or VIMEO anywhere, in any case, counts as a video; this covers
    // youtu.be addresses too.
    std::string upper = desk::AnsiUpperCase(address);
    return upper.find("YOUTU") != std::string::npos || upper.find("VIMEO") != std::string::npos;
}

// The texts of one column of a query, each row's first value.
std::vector<std::string> Coluna(TConsultaPagina& consulta, const std::vector<std::string>& sql,
                                const std::string& coluna) {
    std::vector<std::string> out;
    // Each row is read with the single column, and a row with no values gives an empty text, so
    // the result has one entry per row.
    for (const std::vector<std::string>& linha : consulta.Linhas(sql, {coluna}))
        out.push_back(linha.empty() ? std::string() : linha.front());
    return out;
}

// The value of a named column in a row read with the column list.
struct TLinhaNomeada {
    // Holds references only: the column list and the row must outlive every lookup.
    const std::vector<std::string>& Colunas;
    const std::vector<std::string>& Valores;
    // Linear search by exact, case-sensitive name. A name that is not a column, or whose position
    // is past the row's values, gives a shared empty string, so a missing column reads as empty
    // instead of raising.
    const std::string& operator[](std::string_view nome) const {
        static const std::string vazio;
        for (size_t i = 0; i < Colunas.size() && i < Valores.size(); ++i)
            if (Colunas[i] == nome) return Valores[i];
        return vazio;
    }
};

// ---- Rows of pieces ----

const char* const kCelulaInteira =
    "          <td colspan=\"2\" width=\"100%\" valign=\"top\" align=\"center\">";
const char* const kMeiaCelula = "          <td valign=\"top\" width=\"50%\" align=\"center\">";
const char* const kRecuo = "            ";

std::string Rotulo(std::string_view rotulo) {
    // The label is turned into entities and followed by a colon and a break inside bold, as each
    // piece cell's heading.
    return "<b>" + EntidadesHtml(rotulo) + ":</b><br>";
}

// The row of a single piece: the cell spans both columns; cabeca is what follows the cell's
// opening tag on its line (it may hold further lines).
void LinhaDeUmaPeca(std::string& out, std::string_view abre, std::string_view cabeca,
                    std::string_view elemento, std::string_view fecha) {
    // Writes seven lines: the opening comment, the row, the full-width cell with cabeca, the
    // indented element, then the closing cell, row and comment.
    Linha(out, {abre});
    Linha(out, {"        <tr valign=\"top\">"});
    Linha(out, {kCelulaInteira, cabeca});
    Linha(out, {kRecuo, elemento});
    Linha(out, {"          </td>"});
    Linha(out, {"        </tr>"});
    Linha(out, {fecha});
}

// Films and audio share one layout; player(address, single piece) gives the element.
template <class Player>
std::string LinhasDePlayers(const std::vector<std::string>& pecas, std::string_view rotulo,
                            std::string_view abre, std::string_view fecha, Player player) {
    std::string out;
    const std::string titulo = Rotulo(rotulo);
    // A single piece gets the full-width cell and a player told it is single, which both player
    // kinds turn into the larger size.
    if (pecas.size() == 1) {
        LinhaDeUmaPeca(out, abre, titulo, player(pecas[0], true), fecha);
        return out;
    }
    // Two pieces go in each row. Example: three pieces give two rows, and the second row's right
    // cell is "&nbsp;" because there is no fourth piece.
    for (size_t i = 0; i < pecas.size(); i += 2) {
        Linha(out, {abre});
        Linha(out, {"        <tr>"});
        Linha(out, {kMeiaCelula, titulo});
        Linha(out, {kRecuo, player(pecas[i], false)});
        Linha(out, {"          </td>"});
        // An empty text in the right-hand position leaves that cell blank as well.
        if (i + 1 < pecas.size() && !pecas[i + 1].empty())
            Linha(out, {kMeiaCelula, titulo, kQuebra, kRecuo, player(pecas[i + 1], false),
                        "          </td>"});
        else
            Linha(out, {kMeiaCelula, "&nbsp;", "          </td>"});
        Linha(out, {"        </tr>"});
        Linha(out, {fecha});
    }
    return out;
}

// The folder of an image row from its label (the last name found wins).
std::string PastaDoRotulo(std::string_view rotulo) {
    // The checks run in order and a later match overwrites an earlier one. "Mídia Impressa
    // (Jornal)" gives "impressas"; a label with none of these names gives an empty folder, so
    // ImagemHtml searches PathDados itself.
    std::string pasta;
    auto has = [&](std::string_view part) { return rotulo.find(part) != std::string_view::npos; };
    if (has("Jornal") || has("Revista")) pasta = "impressas";
    if (has("Exterior")) pasta = "exterior";
    if (has("Promo")) pasta = "promo";
    if (has("Design")) pasta = "design";
    return pasta;
}

// The link of a digital piece with its picture, closing the cell's div; an address that is
// not a web address is written as text.
std::string LinkDigital(std::string_view address) {
    // The caller opens the div, and both branches close it.
    if (!EnderecoWeb(address)) return TextoHtml(address) + "</div>";
    // The title is entity text set by LinhasDeDigitaisHtml before this runs, so it goes into both
    // attributes as it is.
    const std::string& titulo = AppState().TituloDoLinkHtml;
    // The picture path is PathExe joined to the relative kImagemDeDigitais, then percent-encoded
    // by CaminhoHtml.
    return "<a href=\"" + EscapaHtml(address) + "\" target=\"_blank\">" + "<img src=\"" +
           CaminhoHtml(AppState().PathExe + kImagemDeDigitais) + "\" " + "border=\"0\" alt=\"" +
           titulo + "\" title=\"" + titulo + "\"></a></div>";
}

// An id the rules could read holds no part of another address (a scheme, a host or a path):
// a player is only ever built around such an id.
bool IdLegivel(std::string_view id) {
    // Example: "12345" passes; "vimeo.com/1" fails on '.' and '/'; an empty id fails.
    return !id.empty() && id.find_first_of(":/.") == std::string_view::npos;
}

// In place of a player, when the rules cannot read the film's address: the address itself, as
// a link when it is a web address, so the page shows what was entered.
std::string LinkDeVideoIlegivel(std::string_view address) {
    if (!EnderecoWeb(address)) return TextoHtml(address);
    // The address is escaped for the href and turned into entities for the visible text.
    return "<a href=\"" + EscapaHtml(address) + "\" target=\"_blank\">" + TextoHtml(address) +
           "</a>";
}

// ---- Single rows of the materials table ----

std::string LinhaDeVideocase(std::string_view address) {
    std::string out;
    Linha(out, {"          <!-- Abre Linha de Videocase -->"});
    Linha(out, {"          <tr>"});
    Linha(out, {"            <td colspan=\"2\" valign=\"top\">"});
    Linha(out, {"              <div align=\"center\"><b>Videocase:</b><br>"});
    // The videocase player always gets the large size (an empty size code).
    Linha(out, {"                ", VideoEmbutidoHtml(address, "")});
    Linha(out, {"              </div><br />"});
    Linha(out, {"            </td>"});
    Linha(out, {"          </tr>"});
    Linha(out, {"          <!-- Fecha Linha de Videocase -->"});
    return out;
}

std::string LinhaDeApresentacao(std::string_view address) {
    const std::string& titulo = AppState().TituloDaApresentacaoHtml;
    // Only a web address becomes a linked presentation picture; any other text is shown as it is,
    // after conversion to HTML.
    std::string link = EnderecoWeb(address)
                           ? "<a href=\"" + EscapaHtml(address) + "\" target=\"_blank\">" +
                                 "<img src=\"" +
                                 CaminhoHtml(AppState().PathExe + kImagemDaApresentacao) + "\" " +
                                 "border=\"0\" title=\"" + titulo + "\"></a>"
                           : TextoHtml(address);
    std::string out;
    Linha(out, {"        <!-- Abre Linha de Apresentacao -->"});
    Linha(out, {"        <tr>"});
    Linha(out, {"          <td colspan=\"2\" valign=\"top\">"});
    Linha(out,
          {"            <div align=\"center\"><b>", EntidadesHtml("Apresentação"), ":</b><br>"});
    Linha(out, {"            ", link});
    Linha(out, {"            </div><br />"});
    Linha(out, {"          </td>"});
    Linha(out, {"        </tr>"});
    Linha(out, {"        <!-- Fecha Linha de Apresentacao -->"});
    return out;
}

std::string LinhaDeWebsite(std::string_view address) {
    std::string out;
    Linha(out, {"        <!-- Abre Linha de Website -->"});
    Linha(out, {"        <tr>"});
    Linha(out, {"          <td colspan=\"2\" width=\"100%\" valign=\"top\" align=\"center\">"});
    Linha(out, {"            <div align=\"center\"><b>", "Website", ":</b><br>"});
    // A web address is framed at 720x405 and also linked for full screen; anything else is printed
    // as text.
    if (EnderecoWeb(address)) {
        const std::string href = EscapaHtml(address);
        Linha(out, {"            <iframe width=\"720\" height=\"405\" src=\"", href,
                    "\" frameborder=\"1\"></iframe><br />"});
        Linha(out, {"            <a href=\"", href, "\" target=\"_blank\">",
                    "<b>Clique aqui pra ver o website em tela cheia.</b></a><br />"});
    } else {
        Linha(out, {"            ", TextoHtml(address), "<br />"});
    }
    Linha(out, {"            </div><br />"});
    Linha(out, {"          </td>"});
    Linha(out, {"        </tr>"});
    Linha(out, {"        <!-- Fecha Linha de Website -->"});
    return out;
}

// ---- The materials table ----

enum class TTipoDeLinha { Videocase, Apresentacao, Filmes, Audio, Imagens, Digitais, Website };

// One medium of the table. Contagem names the Trabalhos column that holds its number of pieces,
// Formato selects its rows in Materiais, Tipo chooses the row builder, and Rotulo is the shown
// label. Rotulo is empty for the single-row media, whose builders write their own heading.
struct TMaterialDaTabela {
    const char* Contagem;  // the count field of Trabalhos
    const char* Formato;   // the CodFormato of its rows
    TTipoDeLinha Tipo;
    const char* Rotulo;
};

// In the order the table shows them.
constexpr TMaterialDaTabela kMateriaisDaTabela[] = {
    {"QtVideocase", "CAS", TTipoDeLinha::Videocase, ""},
    {"QtApresentacao", "APR", TTipoDeLinha::Apresentacao, ""},
    {"QtFilme", "FIL", TTipoDeLinha::Filmes, "Filme e/ou Vídeo"},
    {"QtRadio", "RAD", TTipoDeLinha::Audio, "Fonograma"},
    {"QtJornal", "JOR", TTipoDeLinha::Imagens, "Mídia Impressa (Jornal)"},
    {"QtRevista", "REV", TTipoDeLinha::Imagens, "Mídia Impressa (Revista)"},
    {"QtExterior", "EXT", TTipoDeLinha::Imagens, "Mídia Exterior"},
    {"QtDigital", "DIG", TTipoDeLinha::Digitais, "Peça Digital"},
    {"QtWebsite", "WEB", TTipoDeLinha::Website, ""},
    {"QtPromo", "PRM", TTipoDeLinha::Imagens, "Material Promocional"},
    {"QtDesign", "DES", TTipoDeLinha::Imagens, "Peça de Design"},
};

// The one piece of a single-piece medium.
std::string MaterialUnico(TConsultaPagina& consulta, int32_t cinsc, std::string_view formato) {
    // Single-piece media read one value through ConsultaTexto; the count only decides whether the
    // row appears at all.
    return consulta.ConsultaTexto("SELECT Material FROM Materiais WHERE Cinsc = " + Decimal(cinsc) +
                                  " AND CodFormato = " + desk::QuotedStr(formato));
}

// Exactly count piece texts of the medium, in Seq order; when the rows end early the last
// row's text (or an empty text when there is none) fills the rest.
std::vector<std::string> PecasDoFormato(TConsultaPagina& consulta, int32_t cinsc,
                                        std::string_view formato, int count) {
    // Only the Material column is read from the rows, in Seq order.
    std::vector<std::string> linhas =
        Coluna(consulta,
               {"SELECT * FROM Materiais", "WHERE Cinsc = " + Decimal(cinsc),
                "  AND CodFormato = " + desk::QuotedStr(formato), "ORDER BY Seq"},
               "Material");
    std::vector<std::string> pecas;
    pecas.reserve(static_cast<size_t>(count));
    // Example: count 3 with rows A and B gives A, B, B; count 2 with no rows gives two empty
    // texts; count 1 with rows A and B gives A only.
    for (int i = 0; i < count; ++i) {
        if (static_cast<size_t>(i) < linhas.size())
            pecas.push_back(linhas[static_cast<size_t>(i)]);
        else
            pecas.push_back(linhas.empty() ? std::string() : linhas.back());
    }
    return pecas;
}

int Contagem(TConsultaPagina& consulta, int32_t cinsc, const std::string& campo) {
    std::vector<std::string> valores = Coluna(
        consulta, {"SELECT " + campo, "FROM Trabalhos", "WHERE Cinsc = " + Decimal(cinsc)}, campo);
    // No row, or an empty field, counts as zero; a text that is not a number raises EConvertError
    // through Numero.
    if (valores.empty() || valores.front().empty()) return 0;
    return Numero(valores.front());
}

// ---- Entry blocks ----

// The columns of an entry that its block shows.
const std::vector<std::string> kColunasDaInscricao = {"Cinsc",   "CodCategoria", "Isolada",
                                                      "Titulo",  "Agencia",      "Parceria",
                                                      "Cliente", "Produto",      "Resumo"};

std::string BlocoDaInscricao(TConsultaPagina& consulta, const TLinhaNomeada& t) {
    // Cinsc must read as an integer, otherwise EConvertError stops the whole page.
    const int32_t cinsc = Numero(t["Cinsc"]);
    const std::string numero = Decimal(cinsc);
    const std::string& codCategoria = t["CodCategoria"];
    const std::string area = desk::CopiaAteFim(codCategoria, 1, 3);
    // Isolada counts as true only when it equals the data layer's true text exactly.
    const bool isolada = t["Isolada"] == platform::data::messages::kTextTrue;

    std::string titulo;
    // In area INT, an entry whose Isolada is not true gets the "S&eacute;rie " prefix before its
    // quoted title.
    if (area == "INT" && !isolada) titulo = "S&eacute;rie ";
    titulo += "&quot;" + TextoHtml(t["Titulo"]) + "&quot;";
    // autoria starts by closing the <b> opened before the title, so the title is bold and the
    // authorship is not.
    std::string autoria = "</b>, da " + TextoHtml(t["Agencia"]);
    if (!t["Parceria"].empty()) autoria += " e " + TextoHtml(t["Parceria"]);
    autoria += " para " + TextoHtml(t["Cliente"]);
    const std::string& produto = t["Produto"];
    // The product is left out when it is empty or exactly "Institucional".
    if (!produto.empty() && produto != "Institucional") autoria += " / " + TextoHtml(produto);

    const std::string categoria = consulta.ConsultaTexto(
        "SELECT Categoria FROM Categorias WHERE CodCategoria = " + desk::QuotedStr(codCategoria));
    const std::string creditos = TextoDosCreditos(consulta, cinsc);
    const std::string& resumo = t["Resumo"];

    std::string out;
    Linha(out, {"  <tr><td colspan=\"2\"><!--Linha de Espaçamento-->&nbsp;</td></tr>"});
    Linha(out, {"  <!-- Abre o bloco da Insc.# ", numero, " -->"});
    Linha(out, {"  <tr>"});
    Linha(out, {"    <td width=\"8%\" valign=\"top\" align=\"center\">"});
    Linha(out, {"        <font face=\"Arial\" size=\"3\"><b>Insc.#", numero, "</b></font>"});
    Linha(out, {"    </td>"});
    Linha(out, {"    <td width=\"92%\">"});
    // The closing </b> comes from autoria, not from this line.
    Linha(out, {"      <font face=\"Arial\" size=\"3\"><b>", titulo, autoria, ".</font><br />"});
    Linha(out, {"      <font face=\"Arial\" size=\"2\" color=\"#000000\">", "<b>",
                EntidadesHtml("Área e Categoria:"), "</b> ", TextoHtml(desk::NomeDaArea(area)),
                " / ", TextoHtml(categoria), "</font><br />"});
    Linha(out, {"      <font face=\"Arial\" size=\"2\" color=\"#000000\">", "<b>",
                EntidadesHtml("Ficha Técnica:"), "</b> ", TextoHtml(creditos), "</font><br />"});
    Linha(out, {"    </td>"});
    Linha(out, {"  </tr>"});
    Linha(out, {"  <tr>"});
    Linha(out, {"    <td width=\"8%\" valign=\"top\" align=\"center\">&nbsp;"});
    Linha(out, {"    </td>"});
    Linha(out, {"    <td width=\"92%\" valign=\"top\" align=\"center\"><b>",
                "Resumo do Desafio e da Solu&ccedil;&atilde;o:</b><br>"});
    // An empty summary shows dashes. Otherwise it is escaped and every stored break becomes CR LF,
    // so its lines stay lines in the page source.
    Linha(out, {resumo.empty() ? std::string("------") : QuebrasCrLf(EscapaHtml(resumo))});
    Linha(out, {"    </td>"});
    Linha(out, {"  </tr>"});
    Linha(out, {"  <tr>"});
    Linha(out, {"    <td width=\"8%\" valign=\"top\" align=\"center\">", "&nbsp;", "</td>"});
    Linha(out, {"    <td width=\"92%\">"});
    // The materials table is nested in the second cell. It is appended as it is, with no extra
    // break, because it already ends with one.
    out += TabelaDeMateriaisHtml(consulta, cinsc);
    Linha(out, {"    </td>"});
    Linha(out, {"  </tr>"});
    Linha(out, {"  <!-- Fecha o Bloco de Linha da Insc.# ", numero, " -->"});
    return out;
}

// The credit columns of an entry and their labels, in the order the credits text lists them.
struct TCredito {
    const char* Campo;
    const char* Rotulo;
};
// Order here is the order of the credits text; the Outros columns have empty labels, so their
// values appear alone.
constexpr TCredito kCreditos[] = {
    {"DiretorCriacao", "Direção de Criação: "},
    {"Planejamento", "Planejamento: "},
    {"Redacao", "Redação: "},
    {"DiretorArte", "Direção de Arte: "},
    {"ProducaoGrafica", "Produção Gráfica: "},
    {"ProducaoRTVC", "Produção de RTVC: "},
    {"TecnologiaDigital", "Tecnologia Digital: "},
    {"OutrosAgencia1", ""},
    {"OutrosAgencia2", ""},
    {"OutrosAgencia3", ""},
    {"OutrosAgencia4", ""},
    {"Midia", "Mídia: "},
    {"Atendimento", "Atendimento: "},
    {"ProdutoraFilme", "Produtora de Filme: "},
    {"DiretorFilme", "Direção do Filme: "},
    {"ProdutoraAudio", "Produtora de Áudio: "},
    {"DiretorAudio", "Direção de Áudio: "},
    {"EstudioFotografia", "Estúdio de Fotografia: "},
    {"Fotografo", "Fotógrafo: "},
    {"EstudioIlustracao", "Estúdio de Ilustração: "},
    {"Ilustrador", "Ilustrador: "},
    {"ManipulacaoDigital", "Manipulação Digital: "},
    {"Finalizacao", "Finalização: "},
    {"OutrosFornecedor1", ""},
    {"OutrosFornecedor2", ""},
    {"OutrosFornecedor3", ""},
    {"OutrosFornecedor4", ""},
    {"Aprovacao", "Aprovação: "},
};

}  // namespace

// ---- Escaping ----

std::string EscapaHtml(std::string_view text) {
    // Escapes the five characters that matter in text and in quoted attributes; every other byte,
    // non-ASCII UTF-8 included, passes unchanged. Example: a<b & "c" gives a&lt;b &amp;
    // &quot;c&quot;.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string TextoHtml(std::string_view text) {
    // Escaping comes first, so the entities that EntidadesHtml adds afterwards are not escaped a
    // second time.
    return EntidadesHtml(EscapaHtml(text));
}

std::string CaminhoHtml(std::string_view path) {
    // The kept characters are ASCII letters, digits and this punctuation. Every other byte,
    // spaces, backslashes and UTF-8 bytes included, becomes %XX in upper-case hex. Example: "C:\a
    // b" becomes "C:%5Ca%20b".
    constexpr std::string_view kMantidos = "-._~/!$&'()*+,;=:@";
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : path) {
        unsigned char byte = static_cast<unsigned char>(c);
        bool mantido = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       kMantidos.find(c) != std::string_view::npos;
        if (mantido) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    // The result is then HTML-escaped for the attribute: '&' and '\'' are kept by the encoding, so
    // here they become &amp; and &#39;.
    return EscapaHtml(out);
}

bool EnderecoWeb(std::string_view address) {
    while (!address.empty() && (address.front() == ' ' || address.front() == '\t'))
        address.remove_prefix(1);
    for (std::string_view scheme : {"http://", "https://"})
        if (ComecaSemCaixa(address, scheme) && address.size() > scheme.size()) return true;
    return false;
}

// ---- Page ----

std::string TituloDaPagina() {
    const desk::TAppState& app = AppState();
    // The regional name is turned into entities, and the year is escaped before conversion.
    return "Pr&ecirc;mio Marvolento " + EntidadesHtml(desk::NomeDaRegional(app.CodRegionalAtiva)) +
           " " + TextoHtml(app.Ano);
}

std::string NomeDoArquivoDaPagina() {
    const desk::TAppState& app = AppState();
    // The pattern is "qz" + Ano + the lower-case regional code + "-" + the lower-case file-name
    // form of the active company + "-trabalhos.html".
    return "qz" + app.Ano + desk::AnsiLowerCase(app.CodRegionalAtiva) + "-" +
           desk::AnsiLowerCase(desk::NomeDeArquivo(app.NomeEmpresaAtiva)) + "-trabalhos.html";
}

std::string PastaDaPagina() {
    // The saved page's default folder is the program folder, the same one under which the link
    // pictures are referred to.
    return AppState().PathExe;
}

std::string PaginaDaEmpresa(TConsultaPagina& consulta) {
    const desk::TAppState& app = AppState();
    const std::string titulo = TituloDaPagina();
    // The site address is escaped once and reused for the stylesheet and logo addresses.
    const std::string site = EscapaHtml(app.URLdoSite);
    const std::string empresa = consulta.ConsultaTexto(
        "SELECT Empresa FROM Empresas WHERE CodEmpresa = " + Decimal(app.CodEmpresaAtiva));

    std::string out;
    Linha(out, {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"});
    Linha(out, {"<!-- PAGINA PARA EXIBICAO DAS INSCRICOES DA EMPRESA  -->"});
    Linha(out, {"<html xmlns=\"http://www.w3.org/1999/xhtml\">"});
    Linha(out, {"<head>"});
    Linha(out, {"<title>", titulo, "</title>"});
    // The text is built as UTF-8 and becomes single-byte only in GravaPagina, which converts it to
    // windows-1252.
    Linha(out,
          {"  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />"});
    Linha(out, {"  <link rel=\"stylesheet\" type=\"text/css\" href=\"", site, "/styles/qz.css\">"});
    Linha(out, {"</head>"});
    Linha(out, {"<body>"});
    Linha(out, {"<table width=\"85%\" align=\"center\" class=\"sample\">"});
    Linha(out, {"  <tr>"});
    Linha(out, {"    <td width=\"78%\" valign=\"bottom\" class=\"premio_titulo\">",
                EntidadesHtml(titulo), "</td>"});
    // The "topo" anchor is the target of the "Voltar ao Topo" link at the end of the page.
    Linha(out, {"    <td width=\"22%\"><center><a name=\"topo\">", "<img src=\"", site,
                "/images/qz-ano52.png\" width=\"220\" height=\"151\" /></a></center></td>"});
    Linha(out, {"  </tr>"});
    Linha(out, {"  <tr>"});
    Linha(out, {"    <td valign=\"top\" colspan=\"2\">"});
    Linha(out, {"    </td>"});
    Linha(out, {"  </tr>"});
    Linha(out, {"  <tr>"});
    Linha(out, {"    <td valign=\"top\" colspan=\"2\" class=\"premio_titulo\" align=\"center\">"});
    Linha(out, {"      <hr size=\"8\" width=\"100%\" noshade />"});
    Linha(out, {TextoHtml(desk::CapitalizaNome(empresa))});
    Linha(out, {"      <hr size=\"8\" width=\"100%\" noshade />"});
    Linha(out, {"    </td>"});
    Linha(out, {"  </tr>"});
    Linha(out, {"<br />"});
    Linha(out, {"</table>"});
    Linha(out, {"<br />"});

    Linha(out, {"<!-- Tabela do Conteúdo -->"});
    // Empty when the company has no entries, in which case this Linha writes only a line break.
    Linha(out, {BlocosDasInscricoes(consulta, app.CodEmpresaAtiva)});
    Linha(out, {"<!-- Fim da Tabela de Conteúdo -->"});

    Linha(out, {"<table width=\"85%\" align=\"center\">"});
    Linha(out, {"  <tr>"});
    Linha(out,
          {"    <td width=\"100%\" bgcolor=\"#333333\"><center><a href=\"#topo\">",
           "<font face=\"Arial\" size=\"4\" color=\"#ffffff\"><b>Voltar ao Topo</b></font></a>",
           "</center></td>"});
    Linha(out, {"  </tr>"});
    Linha(out, {"</table>"});
    Linha(out, {"<br />"});
    Linha(out, {"</body>"});
    Linha(out, {"</html>"});
    return out;
}

std::string BlocosDasInscricoes(TConsultaPagina& consulta, int32_t codEmpresa) {
    // Only the listed columns are read, by name through kColunasDaInscricao. The LEFT JOIN keeps
    // entries whose agency code has no match, and rows come in Cinsc order.
    const std::vector<std::vector<std::string>> linhas =
        consulta.Linhas({"SELECT T.*, A.Agencia", "FROM Trabalhos T",
                         "LEFT JOIN Agencias A ON T.CodAgencia = A.CodAgencia",
                         "WHERE T.CodEmpresa = " + Decimal(codEmpresa), "ORDER BY T.Cinsc"},
                        kColunasDaInscricao);
    // With no entries, no table is written at all.
    if (linhas.empty()) return {};
    std::string out;
    Linha(out, {"<table width=\"85%\" border=\"0\" align=\"center\">"});
    for (const std::vector<std::string>& valores : linhas)
        out += BlocoDaInscricao(consulta, TLinhaNomeada{kColunasDaInscricao, valores});
    Linha(out, {"</table>"});
    return out;
}

std::string TextoDosCreditos(TConsultaPagina& consulta, int32_t cinsc) {
    std::vector<std::string> colunas;
    // All credit columns are read with one query, and TLinhaNomeada maps them back by name.
    for (const TCredito& credito : kCreditos) colunas.emplace_back(credito.Campo);
    const std::vector<std::vector<std::string>> linhas =
        consulta.Linhas({"SELECT * FROM Trabalhos", "WHERE Cinsc = " + Decimal(cinsc)}, colunas);
    std::string out;
    if (!linhas.empty()) {
        const TLinhaNomeada linha{colunas, linhas.front()};
        for (const TCredito& credito : kCreditos) {
            const std::string& valor = linha[credito.Campo];
            // Each non-empty credit adds its label, the CapitalizaNome form of its value, and ".
            // ".
            if (!valor.empty()) out += credito.Rotulo + desk::CapitalizaNome(valor) + ". ";
        }
    }
    // With no row, or with every credit empty, the text is kSemCreditos.
    return out.empty() ? std::string(kSemCreditos) : out;
}

std::string TabelaDeMateriaisHtml(TConsultaPagina& consulta, int32_t cinsc) {
    std::string out;
    Linha(out, {"      <!-- Abre Tabela de Materiais -->"});
    Linha(out, {"      <table width=\"100%\">"});
    // Each medium costs one count query per entry, and only a positive count writes rows.
    for (const TMaterialDaTabela& material : kMateriaisDaTabela) {
        const int count = Contagem(consulta, cinsc, material.Contagem);
        if (count <= 0) continue;
        switch (material.Tipo) {
            case TTipoDeLinha::Videocase:
                out += LinhaDeVideocase(MaterialUnico(consulta, cinsc, material.Formato));
                break;
            case TTipoDeLinha::Apresentacao:
                // LinhaDeApresentacao reads this title from shared application state, so it must
                // be set first; it holds the entry's title escaped and turned into entities.
                AppState().TituloDaApresentacaoHtml =
                    "Clique para ver a apresenta&ccedil;&atilde;o de " +
                    TextoHtml(consulta.ConsultaTexto("SELECT Titulo FROM Trabalhos WHERE Cinsc = " +
                                                     Decimal(cinsc)));
                out += LinhaDeApresentacao(MaterialUnico(consulta, cinsc, material.Formato));
                break;
            case TTipoDeLinha::Website:
                out += LinhaDeWebsite(MaterialUnico(consulta, cinsc, material.Formato));
                break;
            case TTipoDeLinha::Filmes:
                // Each piece medium gets exactly count texts from PecasDoFormato, so the pairing
                // loops see the declared number of pieces.
                out += LinhasDeFilmesHtml(PecasDoFormato(consulta, cinsc, material.Formato, count),
                                          material.Rotulo);
                break;
            case TTipoDeLinha::Audio:
                out += LinhasDeAudioHtml(PecasDoFormato(consulta, cinsc, material.Formato, count),
                                         material.Rotulo);
                break;
            case TTipoDeLinha::Imagens:
                out += LinhasDeImagensHtml(PecasDoFormato(consulta, cinsc, material.Formato, count),
                                           material.Rotulo);
                break;
            case TTipoDeLinha::Digitais:
                out += LinhasDeDigitaisHtml(
                    PecasDoFormato(consulta, cinsc, material.Formato, count), material.Rotulo);
                break;
        }
    }
    Linha(out, {"      </table>"});
    Linha(out, {"      <!-- Fecha Tabela de Materiais -->"});
    return out;
}

// ---- Rows of pieces ----

std::string LinhasDeFilmesHtml(const std::vector<std::string>& pecas, std::string_view rotulo) {
    return LinhasDePlayers(pecas, rotulo, "        <!-- Abre Linha de Filmes -->",
                           "        <!-- Fecha Linha de Filmes -->",
                           [](const std::string& address, bool unica) {
                               // A single film gets the large player; films in pairs get the
                               // smaller "TEC1" size.
                               return VideoEmbutidoHtml(address, unica ? "" : "TEC1");
                           });
}

std::string LinhasDeAudioHtml(const std::vector<std::string>& pecas, std::string_view rotulo) {
    return LinhasDePlayers(
        pecas, rotulo, "        <!-- Abre Linha de Fonogramas -->",
        "        <!-- Fecha Linha de Fonogramas -->",
        [](const std::string& address, bool unica) { return AudioEmbutidoHtml(address, unica); });
}

std::string LinhasDeImagensHtml(const std::vector<std::string>& pecas, std::string_view rotulo) {
    const std::string abre = "        <!-- Abre Linha de " + std::string(rotulo) + " -->";
    const std::string fecha = "        <!-- Fecha Linha de " + std::string(rotulo) + " -->";
    const std::string pasta = PastaDoRotulo(rotulo);
    std::string out;
    if (pecas.size() == 1) {
        // A single image is shown at 720 and paired images at 600; ImagemHtml decides whether that
        // bounds the width or the height.
        LinhaDeUmaPeca(out, abre, "", ImagemHtml(pecas[0], pasta, rotulo, "720"), fecha);
        return out;
    }
    for (size_t i = 0; i < pecas.size(); i += 2) {
        Linha(out, {abre});
        Linha(out, {"        <tr>"});
        Linha(out, {kMeiaCelula});
        Linha(out, {kRecuo, ImagemHtml(pecas[i], pasta, rotulo, "600")});
        Linha(out, {"          </td>"});
        Linha(out, {kMeiaCelula});
        if (i + 1 < pecas.size() && !pecas[i + 1].empty())
            Linha(out, {kRecuo, ImagemHtml(pecas[i + 1], pasta, rotulo, "600")});
        else
            Linha(out, {kRecuo, "&nbsp;"});
        Linha(out, {"          </td>"});
        Linha(out, {"        </tr>"});
        Linha(out, {fecha});
    }
    return out;
}

std::string LinhasDeDigitaisHtml(const std::vector<std::string>& pecas, std::string_view rotulo) {
    constexpr std::string_view abre = "        <!-- Abre a Linha de Digitais -->";
    constexpr std::string_view fecha = "        <!-- Fim da Linha de Digitais -->";
    // LinkDigital reads this shared title and ImagemHtml overwrites it for images, so it is set
    // again on each call, before any link is built.
    AppState().TituloDoLinkHtml = "Clique para ver a pe&ccedil;a";
    const std::string nome = EntidadesHtml(rotulo);
    std::string out;
    if (pecas.size() == 1) {
        const std::string& address = pecas[0];
        // cabeca starts on a new line and opens the heading div; a video address gets the large
        // player, anything else the linked picture.
        LinhaDeUmaPeca(
            out, abre,
            std::string(kQuebra) + "            <div align=\"center\"><b>" + nome + ":</b><br>",
            EhVideo(address) ? VideoEmbutidoHtml(address, "") : LinkDigital(address), fecha);
        return out;
    }
    for (size_t i = 0; i < pecas.size(); i += 2) {
        Linha(out, {abre});
        Linha(out, {"        <tr>"});
        Linha(out, {kMeiaCelula, "<b>", nome, ":</b><br>"});
        const std::string& primeira = pecas[i];
        // Paired digital videos use the smaller "DIG" size; other addresses get the linked picture
        // inside a div that LinkDigital closes.
        if (EhVideo(primeira)) {
            Linha(out, {kRecuo, VideoEmbutidoHtml(primeira, "DIG"), "          </td>"});
        } else {
            Linha(out, {kRecuo, "<div align=\"center\">", LinkDigital(primeira)});
            Linha(out, {"          </td>"});
        }
        if (i + 1 < pecas.size() && !pecas[i + 1].empty()) {
            const std::string& segunda = pecas[i + 1];
            Linha(out, {kMeiaCelula, "<b>", nome, ":</b><br />"});
            if (EhVideo(segunda)) {
                Linha(out, {VideoEmbutidoHtml(segunda, "DIG"), "          </td>"});
            } else {
                Linha(out, {kRecuo, "<div align=\"center\">", LinkDigital(segunda)});
                Linha(out, {"          </td>"});
            }
        } else {
            Linha(out, {kMeiaCelula, kRecuo, "&nbsp;"});
            Linha(out, {"          </td>"});
        }
        Linha(out, {"        </tr>"});
        Linha(out, {fecha});
    }
    return out;
}

// ---- Players and pictures ----

std::string VideoEmbutidoHtml(std::string_view address, std::string_view tamanho) {
    // Size codes "TEC1" and "DIG" give 600x338; any other code, "" included, gives 720x405.
    const bool menor = tamanho == "TEC1" || tamanho == "DIG";
    const std::string largura = menor ? "600" : "720";
    const std::string altura = menor ? "338" : "405";
    // The cleaned address has the plain scheme, no blanks and no parameter fragments; the Vimeo id
    // and the YouTube fallback are taken from it.
    const std::string limpo = LimpaEndereco(address, true);
    const std::string upper = desk::AnsiUpperCase(limpo);
    if (upper.find("VIMEO") != std::string::npos) {
        // The id follows the service's host, written with or without "www.".
        const std::string_view host =
            limpo.find("http://vimeo.com/") == std::string::npos &&
                    limpo.find("http://www.vimeo.com/") != std::string::npos
                ? "http://www.vimeo.com/"
                : "http://vimeo.com/";
        std::string id = desk::LimpaTexto(desk::ReplaceFirst(limpo, host, ""), "URL");
        if (!IdLegivel(id)) return LinkDeVideoIlegivel(address);
        return "<iframe src=\"https://player.vimeo.com/video/" + EscapaHtml(id) +
               "?title=0&amp;byline=0&amp;portrait=0\" " + "width=\"" + largura + "\" height=\"" +
               altura + "\" frameborder=\"0\" " +
               "webkitAllowFullScreen mozallowfullscreen allowFullScreen></iframe>";
    }
    if (upper.find("YOUTU") != std::string::npos) {
        // The whole id is looked for before the parameter texts go (removing "&fe" from
        // "v=<id>&feature=..." joins the id to its neighbour); else the last eleven characters.
        std::optional<std::string> inteiro = IdDoYoutube(LimpaEndereco(address, false));
        // Fallback: when no whole id is found, the last eleven characters of the cleaned address
        // are taken, and IdLegivel rejects them if they hold ':', '/' or '.'.
        std::string id = desk::LimpaTexto(
            inteiro ? *inteiro : desk::Direita(limpo, static_cast<int>(kTamanhoIdDoYoutube)),
            "URL");
        if (!IdLegivel(id)) return LinkDeVideoIlegivel(address);
        return "<iframe width=\"" + largura + "\" height=\"" + altura + "\" " +
               "src=\"https://www.youtube.com/embed/" + EscapaHtml(id) + "\" " +
               "frameborder=\"0\" allow=\"accelerometer; autoplay; encrypted-media; gyroscope; "
               "picture-in-picture\" allowfullscreen></iframe>";
    }
    // With neither service named, the result is empty text, so the cell shows no player.
    return {};
}

std::string AudioEmbutidoHtml(std::string_view address, bool largo) {
    const std::string largura = largo ? "720" : "600";
    // The SoundCloud player gets the address with the plain scheme and no blanks, escaped into its
    // url parameter.
    return "<iframe width=\"" + largura + "\"height=\"140\" " +
           "src=\"https://w.soundcloud.com/player/?url=" +
           EscapaHtml(LimpaEndereco(address, false)) + "&show_artwork=false&show_user=false\" " +
           "frameborder=\"1\"></iframe>";
}

std::string ImagemHtml(std::string_view arquivo, std::string_view pasta, std::string_view rotulo,
                       std::string_view tamanho) {
    desk::TAppState& app = AppState();
    // This shared title is used by the image link below and overwrites the one
    // LinhasDeDigitaisHtml set.
    app.TituloDoLinkHtml = "Clique para ver a pe&ccedil;a em tamanho maior";
    const std::string cabeca = "<div align=\"center\"><b>" + EntidadesHtml(rotulo) + ":</b><br>";
    std::optional<std::string> encontrado;
    // The piece is looked for under PathDados joined to the medium's folder. A path that is not
    // found, or that stat does not report as a regular file, shows the not-found text.
    if (std::optional<std::string> caminho =
            desk::CaminhoDePeca(app.PathDados + std::string(pasta), arquivo)) {
        encontrado = desk::ArquivoExistente(*caminho);
        struct stat info {};
        if (encontrado && (::stat(encontrado->c_str(), &info) != 0 || !S_ISREG(info.st_mode)))
            encontrado.reset();
    }
    if (!encontrado)
        return cabeca + "<font size=\"4\"><b>* Arquivo N&atilde;o Encontrado *</font>" + "</div>";
    // A file that is no readable JPEG has no size: it must not take the size of the picture
    // read before it.
    if (!desk::LeDimensoesJpeg(*encontrado, app.LarguraJpeg, app.AlturaJpeg))
        app.LarguraJpeg = app.AlturaJpeg = 0;
    // Landscape pictures are bounded by width; portrait, square and unreadable (0x0) ones are
    // bounded by height. Example: 800x600 in a pair gives width="600".
    const std::string atributo = app.LarguraJpeg > app.AlturaJpeg ? "width" : "height";
    // The same encoded local path serves as both the link and the picture source.
    const std::string local = CaminhoHtml(*encontrado);
    return cabeca + "<a href=\"" + local + "\" target=\"_blank\">" + "<img src=\"" + local + "\" " +
           atributo + "=\"" + std::string(tamanho) + "\" title=\"" + app.TituloDoLinkHtml +
           "\"></a></div>";
}

// ---- Writing ----

void GravaPagina(const std::string& arquivo, std::string_view pagina) {
    // The whole page is converted to windows-1252, and one more CR LF is added after its last
    // line.
    std::string bytes = platform::Utf8ToCp1252(pagina);
    bytes.append(kQuebra);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves any existing page untouched.
    QSaveFile file(QString::fromStdString(arquivo));
    // Every failure raises EFCreateError naming the target file and giving Qt's reason.
    auto falha = [&](const QString& cause) {
        throw platform::EFCreateError("Cannot create file \"" + arquivo + "\". " +
                                      cause.toStdString());
    };
    if (!file.open(QIODevice::WriteOnly)) falha(file.errorString());
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size())) {
        // The error text is read before cancelWriting, which discards the partial data so that no
        // commit can happen.
        QString cause = file.errorString();
        file.cancelWriting();
        falha(cause);
    }
    if (!file.commit()) falha(file.errorString());
}

void GeraHTMLEmpresa(TConsultaPagina& consulta) {
    std::string pagina;
    {
        // The busy cursor lasts only while the page is built, and ends before the dialog opens.
        platform::ui::TBusyCursor ampulheta;
        pagina = PaginaDaEmpresa(consulta);
    }
    const std::string nome = NomeDoArquivoDaPagina();
    const std::string pasta = PastaDaPagina();
    platform::ui::FileDialogRequest dialogo;
    dialogo.Title = kTituloSalvarPagina;
    dialogo.InitialFolder = pasta;
    dialogo.FileName = nome;
    dialogo.Filter = kFiltroSalvarPagina;
    dialogo.DefaultExt = kExtensaoDaPagina;
    // A cancelled dialog does not stop the write: the page goes to the program folder under its
    // default name.
    std::string arquivo = pasta + nome;
    if (std::optional<std::string> escolhido = platform::ui::Dialogs().SaveFile(dialogo))
        arquivo = *escolhido;
    GravaPagina(arquivo, pagina);
    // The link pictures the page refers to, where a program folder lacks them (one that is not
    // the build's own); without them the page still shows every entry.
    GravaImagensDaPagina(AppState().PathExe, false);
    // The file is opened only when the notice returns true.
    if (desk::AvisaArquivoSalvo(arquivo)) desk::AbreDocumento(arquivo);
}

}  // namespace outputs
