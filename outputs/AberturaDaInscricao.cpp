// Opening an entry from the problem list (see AberturaDaInscricao.h).
#include "outputs/AberturaDaInscricao.h"

#include "desk/AppState.h"
#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/core/FormatSettings.h"

namespace outputs {

// One set of links for the whole program, made at the first call; AbreInscricao uses the routines
// someone has set in it.
TLigacoesDaChecagem& LigacoesDaChecagem() {
    static TLigacoesDaChecagem ligacoes;
    return ligacoes;
}

// For "Insc. 123: ..." the text between "Insc." and the first colon, trimmed, gives 123; a missing
// prefix or colon, empty text, a character other than digits and minus, or a failed TryStrToInt
// gives nullopt.
std::optional<int32_t> NumeroDaInscricao(std::string_view linha) {
    constexpr std::string_view kInicio = "Insc.";
    if (linha.substr(0, kInicio.size()) != kInicio) return std::nullopt;
    linha.remove_prefix(kInicio.size());
    const size_t fim = linha.find(':');
    if (fim == std::string_view::npos) return std::nullopt;
    const std::string numero = desk::Trim(linha.substr(0, fim));
    int32_t cinsc = 0;
    if (numero.empty() || numero.find_first_not_of("-0123456789") != std::string::npos ||
        !platform::TryStrToInt(numero, cinsc))
        return std::nullopt;
    return cinsc;
}

std::string MensagemInscricaoDeOutraEmpresa(int32_t cinsc) {
    return "A inscrição " + std::to_string(cinsc) +
           " não está entre as fichas da empresa ativa.\rPara corrigi-la, selecione como ativa a "
           "empresa que a inscreveu e abra a sua ficha.";
}

bool AbreInscricao(TConsultaPagina& consulta, int32_t cinsc) {
    desk::TAppState& app = desk::AppState();
    // A row comes back only when the entry belongs to the active company, so any other entry is
    // refused with a warning sound and alert.
    const std::vector<std::vector<std::string>> achada =
        consulta.Linhas({"SELECT Cinsc FROM Trabalhos", "WHERE Cinsc = " + std::to_string(cinsc),
                         "  AND CodEmpresa = " + std::to_string(app.CodEmpresaAtiva)},
                        {"Cinsc"});
    if (achada.empty()) {
        desk::SomDeAviso();
        desk::Alerta(MensagemInscricaoDeOutraEmpresa(cinsc));
        return false;
    }
    TLigacoesDaChecagem& ligacoes = LigacoesDaChecagem();
    // Without the opener nothing changes: the panel tile and InserindoFicha stay as they were, and
    // false is returned.
    if (!ligacoes.AbreFichaNosMateriais) return false;
    if (ligacoes.MostraPanelTile) ligacoes.MostraPanelTile(false);
    app.InserindoFicha = false;
    ligacoes.AbreFichaNosMateriais(cinsc);
    return true;
}

}  // namespace outputs
