// The web page of a company's entries: one XHTML page that shows every entry of the active
// company as the award's web site would show it (page head with the award's title and the
// company's name; per entry its number, title, agency, client, area and category, credits,
// summary and a table of its materials, with films and videos in embedded YouTube or Vimeo
// players, radio spots in SoundCloud players, image pieces as linked pictures from the local
// piece folders and digital pieces as players or links), and the command that writes it and
// offers to open it in the browser.
//
// Guarantees:
// - The page is windows-1252 text whose lines end with CR LF (line breaks inside a summary
//   included); the file holds the page followed by one more CR LF. It is written whole or not
//   at all: a temporary file in the target folder is renamed over the target.
// - Every text read from the tables is escaped for HTML: "&", "<", ">", double and single quotes
//   become character references, and where the page shows a text (not in addresses, paths and
//   the summary) the accented letters become named references too. No stored text can add
//   markup or script to the page.
// - Only addresses with the http or https scheme become links or frames; any other address is
//   written as text. Player frames always point at the service's own https address.
// - A text value put into an SQL statement is quoted with its quotes doubled; entry and company
//   numbers go in as decimal integers read back from the rows.
// - A piece file name from a table reaches the file system only through desk::CaminhoDePeca; a
//   name that could leave its folder counts as a missing file. Local paths in the page are
//   percent-encoded where a browser would misread them.
// - Every query runs through TConsultaPagina; a failing query raises its error before the save
//   dialog, and then no file is written.
// The caller guarantees: the application state holds the active company (code, name, regional),
// Ano, PathExe, PathDados and URLdoSite. GUI thread only (the dialogs and the busy cursor).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/ImagensDaPagina.h"

namespace outputs {

// The statements of the page on the main database. The data module binds them: ConsultaTexto
// to the desk's formatted query of one value, Linhas to its scratch queries.
class TConsultaPagina {
  public:
    virtual ~TConsultaPagina() = default;
    // Puts the whole SELECT text in upper case, runs it and returns the first column of its
    // first row as text; empty when there is no row or the value is null.
    virtual std::string ConsultaTexto(const std::string& sql) = 0;
    // Runs the SELECT (its lines, as a scratch query takes them) and returns, for every row in
    // the order of the result, the texts of the named columns in the order given, each as the
    // field's AsString gives it (a null value as the empty text, a boolean as the field's true or
    // false text). A column name may be qualified in the statement ("A.Agencia") and is named
    // here without its table ("Agencia").
    virtual std::vector<std::vector<std::string>> Linhas(
        const std::vector<std::string>& sql, const std::vector<std::string>& colunas) = 0;
};

// The save dialog of the page.
inline constexpr const char* kTituloSalvarPagina = "Salvar Ata em Formato HTML";
inline constexpr const char* kFiltroSalvarPagina = "Arquivo HiperTexto (*.html *.htm)|*.HTML;*.HTM";
inline constexpr const char* kExtensaoDaPagina = ".html";
// The credits text of an entry without any.
inline constexpr const char* kSemCreditos = "A EMPRESA NÃO INFORMOU O NOME DOS PROFISSIONAIS.";

// --- Escaping ---------------------------------------------------------------------------------

// The text with "&", "<", ">", '"' and "'" as character references (for attribute values and
// for texts written as they are).
std::string EscapaHtml(std::string_view text);
// A text to be shown: EscapaHtml, then the accented letters as named references.
std::string TextoHtml(std::string_view text);
// A local path as the page refers to it: bytes that a browser would misread in an address
// ("%", "#", "?", blanks, quotes, control and non-ASCII bytes) percent-encoded, then EscapaHtml.
std::string CaminhoHtml(std::string_view path);
// The address has the http or https scheme (any letter case; leading blanks and tabs ignored)
// and something after it.
bool EnderecoWeb(std::string_view address);

// --- The page and its parts -------------------------------------------------------------------

// "Pr&ecirc;mio Marvolento " + the active regional's name (named references) + " " + Ano.
std::string TituloDaPagina();
// "qz" + Ano + the active regional in lower case + "-" + the file-name form of the active
// company's name + "-trabalhos.html".
std::string NomeDoArquivoDaPagina();
// The folder the save dialog starts in and that a cancelled dialog writes into: the program
// folder (writable by construction; never the data folder, whose backup takes only data files).
std::string PastaDaPagina();

// The whole page of the active company (without the file's last CR LF). Raises the queries'
// errors.
std::string PaginaDaEmpresa(TConsultaPagina& consulta);
// The table of entry blocks of the company; empty when it has no entry.
std::string BlocosDasInscricoes(TConsultaPagina& consulta, int32_t codEmpresa);
// The credits of one entry as plain text (the caller escapes it).
std::string TextoDosCreditos(TConsultaPagina& consulta, int32_t cinsc);
// The materials table of one entry.
std::string TabelaDeMateriaisHtml(TConsultaPagina& consulta, int32_t cinsc);

// The table rows of one kind of piece: one full-width row for one piece, rows of two
// half-width cells for more.
std::string LinhasDeFilmesHtml(const std::vector<std::string>& pecas, std::string_view rotulo);
std::string LinhasDeAudioHtml(const std::vector<std::string>& pecas, std::string_view rotulo);
std::string LinhasDeImagensHtml(const std::vector<std::string>& pecas, std::string_view rotulo);
std::string LinhasDeDigitaisHtml(const std::vector<std::string>& pecas, std::string_view rotulo);

// A YouTube or Vimeo player of the address ("TEC1" and "DIG" give the smaller size); empty for
// an address of neither service.
std::string VideoEmbutidoHtml(std::string_view address, std::string_view tamanho);
// A SoundCloud player of the address, 720 pixels wide when wide, else 600.
std::string AudioEmbutidoHtml(std::string_view address, bool largo);
// The linked picture of a piece file of the folder under the data folder, with the size as its
// width (landscape) or height; or the block that says the file was not found.
std::string ImagemHtml(std::string_view arquivo, std::string_view pasta, std::string_view rotulo,
                       std::string_view tamanho);

// --- Writing ----------------------------------------------------------------------------------

// Writes the page (UTF-8) as windows-1252 followed by CR LF into the file, replacing it. Raises
// platform::EFCreateError naming the file when it cannot be written.
void GravaPagina(const std::string& arquivo, std::string_view pagina);

// The command: builds the page of the active company under the busy cursor, asks for the file
// name in the save dialog (a cancelled dialog keeps the default name in PastaDaPagina), writes
// it, tells the user and, on "Exibir", opens it in the browser. Raises the queries' and the
// file's errors (then nothing is shown after them).
void GeraHTMLEmpresa(TConsultaPagina& consulta);

}  // namespace outputs
