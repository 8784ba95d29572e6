// Text, code and name helpers shared by the desk's windows and by the checks, reports and web
// page: HTML entities, capitalisers, amounts in words, a case-insensitive index in a text table,
// company-suffix removal, left fill, award area and regional names, the regional of a state,
// the file-name form of a text, the text and address cleaner, and the masks of postal codes,
// company tax numbers and phone numbers.
//
// All take and return UTF-8 texts by value and keep no state; they count characters, not bytes.
// Case conversions are the locale-aware ones (accented letters included) unless said otherwise.
// LimpaTexto is the only one that shows anything (its message, through the dialog service).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace desk {

inline constexpr int kQtdAreas = 14;
// The award areas: codes and names, same order.
extern const std::string CodigosDasAreas[kQtdAreas];
extern const std::string NomesDasAreas[kQtdAreas];

inline constexpr int kQtdLetrasAcentuadas = 48;
// The accented letters and their HTML entities, same order.
extern const std::string LetrasAcentuadas[kQtdLetrasAcentuadas];
extern const std::string EntidadesDasLetras[kQtdLetrasAcentuadas];

// A when the flag is true, else B.
std::string EscolheTexto(bool flag, std::string_view a, std::string_view b);
// The regional of a Brazilian state (only its first two characters count); empty for none.
std::string RegionalDoEstado(std::string_view estado);
// The text with the 48 accented letters replaced by their entities.
std::string EntidadesHtml(std::string_view text);
// The other-credits boxes: function followed by names.
std::string CapitalizaTexto(std::string_view text);
// Names, titles and roles.
std::string CapitalizaNome(std::string_view text);
// Three digit characters in words; empty for "000".
std::string CentenaPorExtenso(std::string_view digits);
// An amount in words with "Reais" and "Centavos".
std::string ValorPorExtenso(double amount);
// The index of the first element equal to the text ignoring letter case, or -1.
int IndiceDoTexto(std::string_view text, std::span<const std::string> table);
// An upper-case company name without its sector and legal suffixes.
std::string TiraSufixosEmpresa(std::string_view name);
// The text left-filled with the fill character to the width; a longer text is unchanged.
std::string PreencheEsquerda(std::string_view text, int width, char32_t fill);
// The name of an award area; empty for a code that is not one of the 14.
std::string NomeDaArea(std::string_view code);
// The name of a regional, or empty.
std::string NomeDaRegional(std::string_view code);
// The file-name form of a text: lower case, no accents, "_" for blanks and separators,
// nothing but "-", digits, letters and "_".
std::string NomeDeArquivo(std::string_view text);
// Mode "URL": only the characters allowed in a web address stay, and each one dropped plays the
// error sound and shows the invalid-address message; mode "Texto": control characters are
// dropped; any other mode gives an empty text.
std::string LimpaTexto(std::string_view text, std::string_view mode);
// The message LimpaTexto shows for a web address that held invalid characters.
std::string MensagemUrlInvalida(std::string_view url);
// Postal code "00000-000", company tax number "00.000.000/0000-00", phone "0000-0000" (8
// characters) or "00000-0000". Characters beyond the mask are kept at the end; a shorter text
// fills the first positions.
std::string MascaraCEP(std::string_view cep);
std::string MascaraCNPJ(std::string_view cnpj);
std::string MascaraTelefone(std::string_view telefone);

}  // namespace desk
