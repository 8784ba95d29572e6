// The texts of the listings of entries and pieces: what each entry line of the list of entries,
// the online-materials listing and the JPG listing says (their calculated fields Descricao and
// Nome), built from one row of the listing's statement and the entry's pieces.
//
// Guarantees: entry numbers go into the statements as decimal integers and format codes quoted;
// texts longer than their field are cut at the field's length in characters. GUI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "outputs/PaginaDaEmpresa.h"

namespace outputs {

// The longest Descricao of the list of entries and of the two piece listings, and of Nome.
inline constexpr int kDescricaoDaRelacao = 255;
inline constexpr int kDescricaoDasListagens = 212;
inline constexpr int kNome = 255;
inline constexpr const char* kURLNaoInformada = "Ainda não informada.";

// One row of a listing's statement: column name -> text (a missing column reads empty).
using TLinhaDaListagem = std::map<std::string, std::string>;

// The title in single quotes, after "Série " for an entry that is not isolated whose first four
// category characters are one of DIG1, DIG2, FIL1, DIR2, EXT1, EXT2, IMP1, IMP2, PRM4, RAD1, RAD2,
// TEC1, TEC2, TEC3 (exact).
std::string TituloComSerie(std::string_view titulo, std::optional<bool> isolada,
                           std::string_view inicioDaCategoria);
// CR LF + "(Materiais: " + the counts above 0 in words, joined by ", " + ")".
std::string ResumoDeMateriais(TConsultaPagina& consulta, int32_t cinsc);
// The Material of every row of the entry and format, each followed by a CR.
std::string URLsDoFormato(TConsultaPagina& consulta, int32_t cinsc, std::string_view formato);

struct TTextosDaLinha {
    std::string Descricao;
    std::string Nome;
    bool SemURL = false;  // the online-materials listing prints the address in bold italic
};
TTextosDaLinha TextosDaRelacao(TConsultaPagina& consulta, const TLinhaDaListagem& linha);
TTextosDaLinha TextosDosDigitais(TConsultaPagina& consulta, const TLinhaDaListagem& linha);
TTextosDaLinha TextosDosJpg(TConsultaPagina& consulta, const TLinhaDaListagem& linha);

}  // namespace outputs
