// The texts of the listings (see TextosDasListagens.h).
#include "outputs/TextosDasListagens.h"

#include <vector>

#include "desk/Text.h"
#include "desk/Utilities.h"
#include "platform/core/FormatSettings.h"
#include "platform/data/DataTypes.h"

namespace outputs {

namespace {

// A field missing from the row reads as an empty string, so every caller treats absent and empty
// alike.
std::string Campo(const TLinhaDaListagem& linha, const char* nome) {
    auto it = linha.find(nome);
    return it == linha.end() ? std::string() : it->second;
}

int Contagem(const TLinhaDaListagem& linha, const char* nome) {
    const std::string texto = Campo(linha, nome);
    // Empty text counts as zero before StrToInt is reached, so a missing count skips its material.
    return texto.empty() ? 0 : platform::StrToInt(texto);
}

// Three states: no text gives nullopt, the platform's true text gives true, and any other text
// gives false.
std::optional<bool> Isolada(const TLinhaDaListagem& linha) {
    const std::string texto = Campo(linha, "Isolada");
    if (texto.empty()) return std::nullopt;
    return texto == platform::data::messages::kTextTrue;
}

std::string Cinsc(const TLinhaDaListagem& linha) {
    return Campo(linha, "Cinsc");
}

// The text cut at the field's length in characters.
std::string Corta(const std::string& texto, int tamanho) {
    return desk::CopiaAteFim(texto, 1, tamanho);
}

// Premiacao + " - " + " Cat." + Categoria + ": " + the title + ", da " + Agencia + " para " +
// Cliente, then " / " + Produto when there is one.
std::string Cabeca(const TLinhaDaListagem& linha, const std::string& titulo) {
    std::string texto = Campo(linha, "Premiacao") + " - " + " Cat." + Campo(linha, "Categoria") +
                        ": " + titulo + ", da " + Campo(linha, "Agencia") + " para " +
                        Campo(linha, "Cliente");
    // The product is appended only when present. For example, Premiacao P, Categoria C, title T,
    // Agencia A, Cliente K and Produto X give "P -  Cat.C: T, da A para K / X".
    if (const std::string produto = Campo(linha, "Produto"); !produto.empty())
        texto += " / " + produto;
    return texto;
}

}  // namespace

std::string TituloComSerie(std::string_view titulo, std::optional<bool> isolada,
                           std::string_view inicioDaCategoria) {
    static const char* const kSeries[] = {"DIG1", "DIG2", "FIL1", "DIR2", "EXT1", "EXT2", "IMP1",
                                          "IMP2", "PRM4", "RAD1", "RAD2", "TEC1", "TEC2", "TEC3"};
    // The prefix is added only when the entry is not marked isolated, or has no Isolada value at
    // all, and its category prefix equals one of the fourteen codes. For example, prefix RAD1 with
    // isolada nullopt gives Série plus the quoted title, while isolada true gives the quoted title
    // alone.
    bool serie = false;
    if (!isolada.value_or(false))
        for (const char* codigo : kSeries) serie = serie || inicioDaCategoria == codigo;
    return (serie ? "Série " : "") + desk::QuotedStr(titulo);
}

std::string ResumoDeMateriais(TConsultaPagina& consulta, int32_t cinsc) {
    struct TItem {
        const char* Contagem;
        const char* Um;
        const char* Varios;
    };
    static const TItem kItens[] = {
        {"QtFilme", " filme", " filmes"},
        {"QtRadio", " rádio", " rádios"},
        {"QtJornal", " jornal", " jornais"},
        {"QtRevista", " revista", " revistas"},
        {"QtExterior", " mídia exterior", " mídia exterior"},
        {"QtDigital", " peça digital", " peças digitais"},
        {"QtWebsite", " website", " website"},
        {"QtPromo", " mat.promo", " mat.promo"},
        {"QtDesign", " design", " design"},
        {"QtApresentacao", " apresentação", " apresentação"},
        {"QtVideocase", " videocase", " videocase"},
    };
    std::vector<std::string> colunas;
    for (const TItem& item : kItens) colunas.push_back(item.Contagem);
    // The columns are listed in kItens order, so cell i of the row is matched with kItens[i]. Only
    // the first row returned is read.
    const std::vector<std::vector<std::string>> linhas = consulta.Linhas(
        {"SELECT * FROM Trabalhos WHERE Cinsc = " + std::to_string(cinsc)}, colunas);
    std::string lista;
    if (!linhas.empty()) {
        for (size_t i = 0; i < colunas.size(); ++i) {
            const int n = linhas[0][i].empty() ? 0 : platform::StrToInt(linhas[0][i]);
            if (n <= 0) continue;
            // Counts of zero or less are skipped, and a count of one picks the singular. For
            // example, QtFilme 2 and QtRadio 1 give "2 filmes, 1 rádio".
            lista += (lista.empty() ? "" : ", ") + std::to_string(n) +
                     (n == 1 ? kItens[i].Um : kItens[i].Varios);
        }
    }
    // Also returned when no row or no positive count is found, giving the brackets around an empty
    // list.
    return "\r\n(Materiais: " + lista + ")";
}

std::string URLsDoFormato(TConsultaPagina& consulta, int32_t cinsc, std::string_view formato) {
    std::string urls;
    // Each URL is followed by a carriage return alone, in the order the statement returns them.
    for (const std::vector<std::string>& linha : consulta.Linhas(
             {"SELECT Material", "FROM Materiais", "WHERE Cinsc = " + std::to_string(cinsc),
              "  AND CodFormato = " + desk::QuotedStr(formato)},
             {"Material"}))
        urls += linha[0] + "\r";
    return urls;
}

TTextosDaLinha TextosDaRelacao(TConsultaPagina& consulta, const TLinhaDaListagem& linha) {
    // CopiaAteFim from position 1 with length 4 gives the category prefix that TituloComSerie
    // compares with its four-character series codes.
    const std::string titulo =
        TituloComSerie(Campo(linha, "Titulo"), Isolada(linha),
                       desk::CopiaAteFim(Campo(linha, "CodCategoria"), 1, 4));
    const std::string texto = Campo(linha, "Premiacao") + " / " + Campo(linha, "Categoria") + ": " +
                              titulo + ", da " + Campo(linha, "Agencia") + " para " +
                              Campo(linha, "Cliente") + "." +
                              ResumoDeMateriais(consulta, platform::StrToInt(Cinsc(linha)));
    // Only the description is filled, cut to kDescricaoDaRelacao. The name stays empty and the
    // flag false.
    return {Corta(texto, kDescricaoDaRelacao), {}, false};
}

TTextosDaLinha TextosDosDigitais(TConsultaPagina& consulta, const TLinhaDaListagem& linha) {
    struct TTipo {
        const char* Contagem;
        const char* Palavra;
        const char* Formato;
    };
    static const TTipo kTipos[] = {{"QtFilme", " filme(s). ", "FIL"},
                                   {"QtRadio", " fonograma(s). ", "RAD"},
                                   {"QtDigital", " peça(s). ", "DIG"},
                                   {"QtWebsite", " website. ", "WEB"},
                                   {"QtApresentacao", " apresentação. ", "APR"},
                                   {"QtVideocase", " videocase. ", "CAS"}};
    const int32_t cinsc = platform::StrToInt(Cinsc(linha));
    std::string descricao = Cabeca(linha, desk::QuotedStr(Campo(linha, "Titulo"))) + ". ";
    std::string urls;
    for (const TTipo& tipo : kTipos) {
        // Types with no count add neither words nor URLs. For example, QtFilme 2 and QtDigital 1
        // add "2 filme(s). 1 peça(s). " and the FIL URLs followed by the DIG URLs.
        const int n = Contagem(linha, tipo.Contagem);
        if (n <= 0) continue;
        descricao += std::to_string(n) + tipo.Palavra;
        urls += URLsDoFormato(consulta, cinsc, tipo.Formato);
    }
    // The third field is true exactly when no URL row was found for any counted type. In that case
    // the name shows kURLNaoInformada instead.
    TTextosDaLinha textos{Corta(descricao, kDescricaoDasListagens), {}, urls.empty()};
    textos.Nome = Corta(urls.empty() ? std::string(kURLNaoInformada) : urls, kNome);
    return textos;
}

TTextosDaLinha TextosDosJpg(TConsultaPagina& consulta, const TLinhaDaListagem& linha) {
    const std::string area = desk::CopiaAteFim(Campo(linha, "CodCategoria"), 1, 3);
    // Unlike TituloComSerie, an Isolada with no value does not make a series here. Only an
    // explicit false for the areas EXT and TEC adds the prefix.
    const bool serie = (area == "EXT" || area == "TEC") && Isolada(linha) == false;
    const std::string titulo = (serie ? "Série " : "") + desk::QuotedStr(Campo(linha, "Titulo"));
    const std::string descricao = Cabeca(linha, titulo) + ".";
    struct TTipo {
        const char* Contagem;
        const char* Formato;
    };
    static const TTipo kTipos[] = {{"QtJornal", "JOR"},
                                   {"QtRevista", "REV"},
                                   {"QtExterior", "EXT"},
                                   {"QtPromo", "PRM"},
                                   {"QtDesign", "DES"}};
    // The number is rewritten through StrToInt and std::to_string, so the statement gets a plain
    // decimal integer.
    const std::string cinsc = std::to_string(platform::StrToInt(Cinsc(linha)));
    std::string nomes;
    for (const TTipo& tipo : kTipos) {
        if (Contagem(linha, tipo.Contagem) <= 0) continue;
        // Each file name ends in CRLF. The names are grouped by type in kTipos order, and within a
        // type they follow Seq.
        for (const std::vector<std::string>& peca : consulta.Linhas(
                 {"SELECT * FROM Materiais", "WHERE CodFormato = " + desk::QuotedStr(tipo.Formato),
                  "  AND Cinsc = " + cinsc, "ORDER BY Seq"},
                 {"Material"}))
            nomes += peca[0] + "\r\n";
    }
    // The names are cut to kNome just as the description is cut to its own length. The flag is
    // always false here.
    return {Corta(descricao, kDescricaoDasListagens), Corta(nomes, kNome), false};
}

}  // namespace outputs
