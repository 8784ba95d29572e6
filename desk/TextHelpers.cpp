// Text, code and name helpers (see TextHelpers.h).
#include "desk/TextHelpers.h"

#include <charconv>
#include <cmath>

#include "desk/Text.h"
#include "desk/Sons.h"
#include "platform/ui/Dialogs.h"

namespace desk {

// Indexed together with NomesDasAreas: NomeDaArea finds a code's position here and returns the
// name at the same position.
const std::string CodigosDasAreas[kQtdAreas] = {"INT", "BRC", "DES", "DIG", "FIL", "INO", "DIR",
                                                "MID", "EXT", "IMP", "PRM", "RAD", "RPB", "TEC"};
const std::string NomesDasAreas[kQtdAreas] = {"Mídias Integradas",
                                              "Branded Content",
                                              "Design",
                                              "Digital",
                                              "Filme",
                                              "Inovação",
                                              "Marketing Direto",
                                              "Mídia",
                                              "Mídia Exterior",
                                              "Mídia Impressa",
                                              "Promo e Live",
                                              "Rádio",
                                              "RP",
                                              "Técnica"};

// EntidadesHtml walks this table and EntidadesDasLetras in step, index by index.
const std::string LetrasAcentuadas[kQtdLetrasAcentuadas] = {
    "á", "à", "â", "ã", "ä", "é", "è", "ê", "ë", "í", "ì", "î", "ï", "ó", "ò", "ô",
    "õ", "ö", "ú", "ù", "û", "ü", "ñ", "ç", "Á", "À", "Â", "Ã", "Ä", "É", "È", "Ê",
    "Ë", "Í", "Ì", "Î", "Ï", "Ó", "Ò", "Ô", "Õ", "Ö", "Ú", "Ù", "Û", "Ü", "Ñ", "Ç"};
const std::string EntidadesDasLetras[kQtdLetrasAcentuadas] = {
    "&aacute;", "&agrave;", "&acirc;",  "&atilde;", "&auml;",  "&eacute;", "&egrave;", "&ecirc;",
    "&euml;",   "&iacute;", "&igrave;", "&icirc;",  "&iuml;",  "&oacute;", "&ograve;", "&ocirc;",
    "&otilde;", "&ouml;",   "&uacute;", "&ugrave;", "&ucirc;", "&uuml;",   "&ntilde;", "&ccedil;",
    "&Aacute;", "&Agrave;", "&Acirc;",  "&Atilde;", "&Auml;",  "&Eacute;", "&Egrave;", "&Ecirc;",
    "&Euml;",   "&Iacute;", "&Igrave;", "&Icirc;",  "&Iuml;",  "&Oacute;", "&Ograve;", "&Ocirc;",
    "&Otilde;", "&Ouml;",   "&Uacute;", "&Ugrave;", "&Ucirc;", "&Uuml;",   "&Ntilde;", "&Ccedil;"};

namespace {

// One row of the state table: a state's two-letter code and the code of its regional, which
// NomeDaRegional turns into a name.
struct EstadoRegional {
    const char* Estado;
    const char* Regional;
};

// The 24 states that have a regional, in the order they are searched.
constexpr EstadoRegional kEstados[] = {
    {"RJ", "RJ"}, {"SP", "SP"}, {"AL", "NN"}, {"AM", "NN"}, {"BA", "NN"}, {"CE", "NN"},
    {"MA", "NN"}, {"PA", "NN"}, {"PB", "NN"}, {"PE", "NN"}, {"PI", "NN"}, {"RN", "NN"},
    {"RO", "NN"}, {"SE", "NN"}, {"TO", "NN"}, {"MG", "CL"}, {"GO", "CL"}, {"MT", "CL"},
    {"MS", "CL"}, {"ES", "CL"}, {"DF", "DF"}, {"PR", "SL"}, {"SC", "SL"}, {"RS", "SL"}};

// Index 0 is empty so that a zero digit adds no word.
constexpr const char* kUnidades[] = {"",      "Um",   "Dois", "Três", "Quatro",
                                     "Cinco", "Seis", "Sete", "Oito", "Nove"};
constexpr const char* kDezAteDezenove[] = {"Dez",      "Onze",    "Doze",      "Treze",
                                           "Quatorze", "Quinze",  "Dezesseis", "Dezessete",
                                           "Dezoito",  "Dezenove"};
// Indices 0 and 1 are empty: a tens digit of 1 is read from kDezAteDezenove together with the
// units.
constexpr const char* kDezenas[] = {"",          "",         "Vinte",   "Trinta",  "Quarenta",
                                    "Cinquenta", "Sessenta", "Setenta", "Oitenta", "Noventa"};
// Cem is the word for exactly one hundred; CentenaPorExtenso uses Cento when tens or units follow.
constexpr const char* kCentenas[] = {
    "",           "Cem",        "Duzentos",   "Trezentos",  "Quatrocentos",
    "Quinhentos", "Seiscentos", "Setecentos", "Oitocentos", "Novecentos"};

// Characters that the capitalisers never count as capitals.
constexpr std::u32string_view kNaoMaiusculas = U" !@#$%^&*()-_+={}[]|\\?/;:,<.>0123456789";
// Characters after which CapitalizaTexto keeps a capital.
constexpr std::u32string_view kSeparadores = U" .,:&/;-(\"'";

// Suffixes removed from company names, in this order.
constexpr const char* kSufixosEmpresa[] = {" PUBLICIDADE",
                                           " DE COMUNICAÇÃO",
                                           " DE COMUNICACÃO",
                                           " DE COMUNICAÇAO",
                                           " DE COMUNICACAO",
                                           " COMUNICAÇÃO",
                                           " COMUNICAÇAO",
                                           " COMUNICACÃO",
                                           " COMUNICACAO",
                                           " COMUNICAÇÕES",
                                           " COMUNICACÕES",
                                           " COMUNICAÇOES",
                                           " COMUNICACOES",
                                           " PROPAGANDA",
                                           " EIRELI",
                                           " LTDA.",
                                           " LTDA",
                                           " S/A",
                                           " S.A."};

// The capitals counted by the capitalisers among the first (length - 1) characters.
int ContaMaiusculas(const std::u32string& text) {
    // Only code points below 'a' can count, so accented capitals such as É are not counted, while
    // ASCII punctuation absent from kNaoMaiusculas, such as a quote, is.
    int n = 0;
    // The last character is never examined, so a one-character text counts zero.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] < U'a' && kNaoMaiusculas.find(text[i]) == std::u32string_view::npos) ++n;
    return n;
}

int Digito(char c) {
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// Works byte by byte; the drop sets passed here are ASCII, and no byte of a multi-byte UTF-8
// character is ASCII, so such characters pass intact.
std::string RemoveCaracteres(std::string_view text, std::string_view drop) {
    std::string out;
    for (char c : text)
        if (drop.find(c) == std::string_view::npos) out.push_back(c);
    return out;
}

// Fills the characters into the "0" positions of the mask, its other characters being literals
// that appear only between filled positions; characters beyond the mask are kept at the end.
std::string AplicaMascara(std::string_view value, std::u32string_view mask) {
    std::u32string chars = ToU32(value);
    std::u32string out;
    size_t next = 0;
    for (char32_t m : mask) {
        // Stopping when the value runs out keeps a trailing literal off a short value: postal code
        // "12345" stays "12345", not "12345-".
        if (next >= chars.size()) break;
        if (m == U'0')
            out.push_back(chars[next++]);
        else
            out.push_back(m);
    }
    // Anything left over is appended: "123456789" under the postal mask gives "12345-6789".
    out.append(chars, next, std::u32string::npos);
    return FromU32(out);
}

}  // namespace

std::string EscolheTexto(bool flag, std::string_view a, std::string_view b) {
    return std::string(flag ? a : b);
}

std::string RegionalDoEstado(std::string_view estado) {
    // Cut by characters, so only the first two count: "SP - São Paulo" finds SP; the comparison is
    // case-sensitive, so "sp" finds nothing.
    std::string uf = FromU32(ToU32(estado).substr(0, 2));
    for (const EstadoRegional& e : kEstados)
        if (uf == e.Estado) return e.Regional;
    return {};
}

std::string EntidadesHtml(std::string_view text) {
    std::string out(text);
    // The entities are plain ASCII, so a later replacement never rewrites an entity written by an
    // earlier one.
    for (int i = 0; i < kQtdLetrasAcentuadas; ++i)
        out = ReplaceAll(out, LetrasAcentuadas[i], EntidadesDasLetras[i]);
    return out;
}

std::string CapitalizaNome(std::string_view input) {
    std::string cleaned = LimpaTexto(input, "Texto");
    std::u32string text = ToU32(cleaned);
    // A text with four or fewer counted capitals is returned as cleaned, its case untouched.
    if (text.empty() || ContaMaiusculas(text) <= 4) return cleaned;
    text = ToU32(ReplaceAll(cleaned, "  ", " "));
    text = LowerU32(text);
    text = ToU32(Trim(FromU32(text)));
    // The added blank ends the last word so the loop below finds it; TrimRight removes it at the
    // end.
    text.push_back(U' ');
    text[0] = UpperChar(text[0]);
    std::u32string result;
    size_t blank;
    while ((blank = text.find(U' ')) != std::u32string::npos) {
        // Each word keeps its trailing blank, so appending the words rebuilds the spacing.
        std::u32string word = text.substr(0, blank + 1);
        text.erase(0, blank + 1);
        std::string trimmed = Trim(FromU32(word));
        // Connectives stay lower case: JOSÉ DA SILVA gives José da Silva.
        if (trimmed == "da" || trimmed == "das" || trimmed == "de" || trimmed == "do" ||
            trimmed == "dos" || trimmed == "e" || trimmed == "para") {
            word = LowerU32(word);
        } else {
            word = LowerU32(word);
            word[0] = UpperChar(word[0]);
        }
        result += word;
    }
    return TrimRight(FromU32(result));
}

std::string CapitalizaTexto(std::string_view input) {
    if (input.empty()) return {};
    std::u32string text = ToU32(ReplaceAll(input, "  ", " "));
    int n = ContaMaiusculas(text);
    // No counted capital: only the first character is raised, so filme gives Filme.
    if (n == 0) {
        text[0] = UpperChar(text[0]);
    } else if (n > 4) {
        text = UpperU32(text);
        if (text.size() > 4) {
            // Every character not right after a separator is lowered, so each word keeps only its
            // initial capital: DIREÇÃO DE ARTE gives Direção De Arte.
            for (size_t i = 1; i < text.size(); ++i)
                if (kSeparadores.find(text[i - 1]) == std::u32string_view::npos)
                    text[i] = LowerChar(text[i]);
        }
        std::string s = FromU32(text);
        // Only the first occurrence of each connective is lowered, so Direção De Arte becomes
        // Direção de Arte but a second " De " stays.
        s = ReplaceFirst(s, " E ", " e ");
        s = ReplaceFirst(s, " De ", " de ");
        s = ReplaceFirst(s, " Do ", " do ");
        s = ReplaceFirst(s, " Da ", " da ");
        s = ReplaceFirst(s, "Das ", "das ");
        s = ReplaceFirst(s, "Dos ", "dos ");
        return s;
    }
    return FromU32(text);
}

std::string CentenaPorExtenso(std::string_view digits) {
    // Fewer than three characters give an empty text, as "000" does.
    if (digits.size() < 3) return {};
    const int h = Digito(digits[0]), t = Digito(digits[1]), u = Digito(digits[2]);
    std::string result;
    // Example: "115" gives Cento, then Quinze from the t == 1 branch, joined as Cento e Quinze;
    // "100" gives Cem.
    if (h != 0) result = (h == 1 && (t != 0 || u != 0)) ? "Cento" : kCentenas[h];
    if (t == 1) {
        if (!result.empty()) result += " e ";
        result += kDezAteDezenove[u];
    } else {
        // " e " joins each non-empty part: "045" gives Quarenta e Cinco, "305" gives Trezentos e
        // Cinco.
        if (t > 0 && !result.empty()) result += " e ";
        if (t > 1) result += kDezenas[t];
        if (u > 0) {
            if (!result.empty()) result += " e ";
            result += kUnidades[u];
        }
    }
    return result;
}

std::string ValorPorExtenso(double amount) {
    if (!std::isfinite(amount)) return {};
    char buffer[400];
    // Fixed notation with two decimals gives the integer digits, a point and the cents; taking the
    // absolute value keeps a minus sign out of the digit string.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(amount),
                                   std::chars_format::fixed, 2);
    if (ec != std::errc()) return {};
    std::string digits(buffer, end);
    // Padded or cut to 15 characters: four three-digit groups (billions, millions, thousands,
    // units) at 0, 3, 6 and 9, the point at 12 and the cents at 13.
    if (digits.size() < 15) digits.insert(0, 15 - digits.size(), '0');
    if (digits.size() > 15) digits.erase(0, digits.size() - 15);
    auto grupo = [&](size_t from) { return digits.substr(from, 3); };
    // Worked example, 1234.56: digits "000000001234.56" give Um Mil, Duzentos e Trinta e Quatro
    // Reais e Cinquenta e Seis Centavos; the comma before the units comes from there being cents.
    const bool temCentavos = digits.substr(13, 2) != "00";
    const double inteiro = std::trunc(amount);

    std::string result = CentenaPorExtenso(grupo(0));
    if (grupo(0) == "001")
        result += " Bilhão";
    else if (!result.empty())
        result += " Bilhões";
    std::string milhoes = CentenaPorExtenso(grupo(3));
    if (!milhoes.empty()) {
        if (!result.empty()) result += ", ";
        result += milhoes + (grupo(3) == "001" ? " Milhão" : " Milhões");
    }
    std::string milhares = CentenaPorExtenso(grupo(6));
    if (!milhares.empty()) {
        if (!result.empty()) result += ", ";
        result += milhares + " Mil";
    }
    std::string unidades = CentenaPorExtenso(grupo(9));
    if (!unidades.empty()) {
        // Without cents the units join with e: 1234 gives Um Mil e Duzentos e Trinta e Quatro
        // Reais.
        if (!result.empty()) result += temCentavos ? ", " : " e ";
        result += unidades;
    }
    // When the thousands and units groups are both zero, as in one million, the currency reads DE
    // Reais: Um Milhão DE Reais.
    if (digits.substr(6, 6) == "000000")
        result += " DE Reais";
    else
        result += inteiro == 1 ? " Real" : " Reais";
    // Below one real the integer part is dropped, so only the cents are read: 0.50 gives Cinquenta
    // Centavos.
    if (inteiro == 0) result.clear();
    std::string centavos = CentenaPorExtenso("0" + digits.substr(13, 2));
    if (!centavos.empty()) {
        if (!result.empty()) result += " e ";
        result += centavos + (centavos == "Um" ? " Centavo" : " Centavos");
    }
    if (amount == 0) result = "Zero";
    return result;
}

int IndiceDoTexto(std::string_view text, std::span<const std::string> table) {
    std::string wanted = AnsiUpperCase(text);
    for (size_t i = 0; i < table.size(); ++i)
        if (AnsiUpperCase(table[i]) == wanted) return static_cast<int>(i);
    return -1;
}

std::string TiraSufixosEmpresa(std::string_view name) {
    std::string out(name);
    // Every occurrence is removed, not only a final one, and case-sensitively; the longer " DE
    // COMUNICAÇÃO" forms come before " COMUNICAÇÃO", and " LTDA." before " LTDA", so they go
    // whole.
    for (const char* sufixo : kSufixosEmpresa) out = ReplaceAll(out, sufixo, "");
    out = Trim(out);
    // A connective left dangling by a removed suffix goes too: X AGENCIA DE PUBLICIDADE gives X
    // AGENCIA.
    if (out.size() >= 3 && out.compare(out.size() - 3, 3, " DE") == 0) out.erase(out.size() - 3);
    return out;
}

std::string PreencheEsquerda(std::string_view text, int width, char32_t fill) {
    std::u32string chars = ToU32(text);
    // Width is in characters; "7" at width 3 with '0' gives "007", and a width of zero or less
    // leaves the text as it is.
    if (width > 0 && chars.size() < static_cast<size_t>(width))
        chars.insert(0, static_cast<size_t>(width) - chars.size(), fill);
    return FromU32(chars);
}

std::string NomeDaArea(std::string_view code) {
    int index = IndiceDoTexto(code, CodigosDasAreas);
    return index < 0 ? std::string() : NomesDasAreas[index];
}

std::string NomeDaRegional(std::string_view code) {
    constexpr std::string_view kCodigos = "BR.CL.DF.NN.RJ.SL.SP";
    if (code.empty()) return {};
    // The match position plus one selects the name; the codes start at 1, 4, … 19, and a
    // case-sensitive match elsewhere, such as "R" inside BR, gives an empty text.
    size_t found = kCodigos.find(code);
    if (found == std::string_view::npos) return {};
    switch (found + 1) {
        case 1:
            return "Brasil";
        case 4:
            return "Centro-Leste";
        case 7:
            return "Brasília";
        case 10:
            return "Norte-Nordeste";
        case 13:
            return "Rio de Janeiro";
        case 16:
            return "Sul";
        case 19:
            return "São Paulo";
        default:
            return {};
    }
}

std::string NomeDeArquivo(std::string_view input) {
    std::string text = AnsiLowerCase(input);
    while (text.find("  ") != std::string::npos) text = ReplaceAll(text, "  ", " ");
    // Blanks next to a hyphen go before blanks become underscores, so "a - b" gives "a-b" rather
    // than "a_-_b".
    text = ReplaceAll(text, " -", "-");
    text = ReplaceAll(text, "- ", "-");
    for (const char* c : {" ", ":", "<", ">", "|", ",", "/", "\\"}) text = ReplaceAll(text, c, "_");
    // Both strings have 24 characters, each accented letter mapping to the plain letter at its
    // index; only lower case is needed because the text was lowered first.
    const std::u32string acentos = U"áàâãäéèêëíìîïóòôõöúùûüñç";
    const std::u32string letras = U"aaaaaeeeeiiiiooooouuuunc";
    std::u32string chars = ToU32(text);
    std::u32string kept;
    for (char32_t c : chars) {
        size_t accent = acentos.find(c);
        if (accent != std::u32string::npos) c = letras[accent];
        if (c == U'-' || c == U'_' || (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') ||
            (c >= U'A' && c <= U'Z'))
            kept.push_back(c);
    }
    text = FromU32(kept);
    // Repeated until no doubled hyphen or underscore remains: "Filme: A Casa - Rio" ends as
    // "filme_a_casa-rio".
    while (text.find("--") != std::string::npos || text.find("__") != std::string::npos) {
        text = ReplaceAll(text, "--", "-");
        text = ReplaceAll(text, "__", "_");
    }
    return text;
}

std::string MensagemUrlInvalida(std::string_view url) {
    return "A URL informada [" + std::string(url) +
           "] continha caracteres inválidos que foram retirados." + "\r\n" +
           "Sugerimos que verifique se o link indicado aponta para o local correto!";
}

std::string LimpaTexto(std::string_view text, std::string_view mode) {
    std::u32string chars = ToU32(text);
    std::u32string out;
    if (mode == "URL") {
        constexpr std::u32string_view kPermitidos = U"!#$%&()*+,-./:;=?@[]_~";
        for (char32_t c : chars) {
            bool ok = (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') ||
                      (c >= U'a' && c <= U'z') || kPermitidos.find(c) != std::u32string_view::npos;
            if (ok) {
                out.push_back(c);
            } else {
                SomDeErro();
                // The message quotes the whole original text, and it is shown once per dropped
                // character.
                platform::ui::ShowMessage(MensagemUrlInvalida(text));
            }
        }
    } else if (mode == "Texto") {
        for (char32_t c : chars)
            if (c >= 32) out.push_back(c);
    } else {
        return {};
    }
    return FromU32(out);
}

std::string MascaraCEP(std::string_view cep) {
    return AplicaMascara(RemoveCaracteres(cep, "-. "), U"00000-000");
}

std::string MascaraCNPJ(std::string_view cnpj) {
    return AplicaMascara(RemoveCaracteres(cnpj, "-./ "), U"00.000.000/0000-00");
}

std::string MascaraTelefone(std::string_view telefone) {
    std::string rest = RemoveCaracteres(telefone, "-./ ");
    if (rest.empty()) return {};
    // The count is of characters after the separators are removed: eight use the short mask and
    // any other count the long one, so "912345678" gives "91234-5678".
    return AplicaMascara(rest, ToU32(rest).size() == 8 ? U"0000-0000" : U"00000-0000");
}

}  // namespace desk
