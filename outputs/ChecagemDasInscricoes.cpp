// The entry check (see ChecagemDasInscricoes.h).
#include "outputs/ChecagemDasInscricoes.h"

#include <exception>
#include <optional>

#include "desk/AppState.h"
#include "desk/PieceFiles.h"
#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "outputs/FormNaoEncontradas.h"
#include "platform/core/FormatSettings.h"

namespace outputs {

namespace {

using M = desk::TMidia;

// The category numbers a rule applies to: inclusive ranges; none means every number.
struct TFaixa {
    int De;
    int Ate;
};

// One demand. It applies to an entry whose area code equals Area and whose category number falls
// in any range of Numeros. It fires when every count in Zeradas is 0, and Mensagem then follows
// the entry's title in the line.
struct TRegraDaInscricao {
    const char* Area;
    std::vector<TFaixa> Numeros;
    desk::TMidias Zeradas;  // the rule fires when all these counts are 0
    const char* Mensagem;
};

// The pieces each area and category demand. BRC and RPB demand none; numbers that no rule of
// their area names demand none either.
const TRegraDaInscricao kRegras[] = {
    {"INT", {}, {M::Videocase, M::Apresentacao}, " não tem nem apresentação nem videocase."},
    {"DES", {{201, 413}}, {M::Design}, " não tem nenhuma peça de design apresentada."},
    {"DIG", {}, {M::Digital, M::Website}, " não tem nenhuma URL apresentada."},
    {"FIL", {}, {M::Filme}, " não tem nenhum filme apresentado."},
    {"INO", {}, {M::Videocase, M::Apresentacao}, " não tem nem apresentação nem videocase."},
    {"DIR", {{201, 201}}, {M::Filme, M::Radio}, " não tem nenhuma peça eletrônica apresentada."},
    {"DIR",
     {{202, 202}},
     {M::Jornal, M::Revista, M::Promo},
     " não tem nenhuma peça gráfica apresentada."},
    {"DIR", {{203, 203}}, {M::Digital}, " não tem nenhuma peça digital apresentada."},
    {"DIR",
     {{206, 206}},
     {M::Digital, M::Website, M::Promo},
     " não tem nenhuma peça digital ou de mkt.direto apresentada."},
    {"DIR",
     {{204, 205}, {207, 207}},
     {M::Promo},
     " não tem nenhuma peça de mkt.direto apresentada."},
    {"MID", {}, {M::Videocase, M::Apresentacao}, " não tem nem apresentação nem videocase."},
    {"EXT", {}, {M::Exterior}, " não tem nenhuma peça de Mídia Exterior em .JPG apresentada."},
    {"IMP", {}, {M::Jornal, M::Revista}, " não tem nenhuma peça em .JPG apresentada."},
    {"PRM",
     {{401, 403}, {405, 407}},
     {M::Promo},
     " não tem nenhuma peça de promo em .JPG apresentada."},
    {"PRM",
     {{404, 404}},
     {M::Digital, M::Website},
     " não tem link apresentado para a peça interativa."},
    {"RAD", {}, {M::Radio}, " não tem nenhum fonograma apresentado."},
    {"TEC", {{101, 108}}, {M::Filme}, " não tem nenhuma peça no YouTube e/ou Vimeo apresentada."},
    {"TEC",
     {{201, 202}, {204, 204}},
     {M::Radio},
     " não tem nenhuma peça de rádio no SoundCloud apresentada."},
    {"TEC",
     {{203, 203}, {205, 205}},
     {M::Filme},
     " não tem nenhuma URL de filme ou vídeo apresentada."},
    {"TEC",
     {{206, 206}},
     {M::Radio, M::Filme},
     " não tem nenhuma peça de rádio nem de filme e/ou vídeo apresentada."},
    {"TEC",
     {{301, 304}},
     {M::Jornal, M::Revista, M::Promo, M::Exterior},
     " não tem nenhuma peça gráfica em .JPG apresentada."},
};

// An empty range list accepts any number; otherwise the number must lie in one of the inclusive
// ranges. E.g. 206 against {{204,205},{207,207}} falls in neither and is rejected.
bool NumeroNaRegra(const TRegraDaInscricao& regra, int numero) {
    if (regra.Numeros.empty()) return true;
    for (const TFaixa& faixa : regra.Numeros)
        if (numero >= faixa.De && numero <= faixa.Ate) return true;
    return false;
}

// The piece steps: the format, and for image pieces the folder under the data folder and its
// name in the message.
struct TPassoDePecas {
    const char* Formato;
    const char* Pasta;  // nullptr: a web address
    const char* NomeDaPasta;
};
// The seven piece steps, in the order ListaProblemas runs them; FIL and RAD have no folder and
// only check that the address column is filled.
const TPassoDePecas kPassosDePecas[] = {
    {"FIL", nullptr, nullptr},         {"RAD", nullptr, nullptr},
    {"JOR", "impressas", "Impressas"}, {"REV", "impressas", "Impressas"},
    {"EXT", "exterior", "Exterior"},   {"PRM", "promo", "Promo"},
    {"DES", "design", "Design"},
};

// An integer column as the field's AsInteger reads it: empty (null) is 0.
int Inteiro(const std::string& texto) {
    return texto.empty() ? 0 : platform::StrToInt(texto);
}

void ChecaPecas(TConsultaPagina& consulta, const TPassoDePecas& passo, TListaDeProblemas& lista) {
    const std::vector<std::vector<std::string>> pecas = consulta.Linhas(
        {"SELECT * FROM Materiais", "WHERE CodFormato = " + desk::QuotedStr(passo.Formato)},
        {"Cinsc", "Material"});
    desk::TAppState& app = desk::AppState();
    for (const std::vector<std::string>& peca : pecas) {
        // Columns come back in the order asked: 0 is Cinsc, 1 is Material.
        const std::string& cinsc = peca[0];
        const std::string& material = peca[1];
        if (passo.Pasta == nullptr) {
            if (material.empty()) lista.Adiciona(desk::LinhaDeProblema(cinsc, material, kSemURL));
            continue;
        }
        const std::optional<std::string> caminho =
            desk::CaminhoDePeca(app.PathDados + passo.Pasta, material);
        app.CaminhoDaPeca = caminho.value_or(std::string());
        // A name CaminhoDePeca refuses (no path) and a path with no file under that exact name
        // both give the folder message, and the file checks are skipped.
        if (!caminho || !desk::ExisteArquivoExato(*caminho)) {
            lista.Adiciona(
                desk::LinhaDeProblema(cinsc, material, MensagemForaDaPasta(passo.NomeDaPasta)));
            continue;
        }
        // Size lines come before read lines because both helpers append to the same vector in call
        // order.
        std::vector<std::string> linhas;
        desk::ListaErrosDeTamanho(linhas, *caminho, cinsc, material);
        desk::ListaErrosDeLeitura(linhas, *caminho, cinsc, material);
        for (std::string& linha : linhas) lista.Adiciona(std::move(linha));
    }
}

void ChecaFichas(TConsultaPagina& consulta, TListaDeProblemas& lista) {
    // Columns 0 to 2 are fixed, so the count of medium i in kMidias order is read from column 3 +
    // i.
    std::vector<std::string> colunas = {"Cinsc", "CodCategoria", "Titulo"};
    for (const desk::TDadosDaMidia& midia : desk::kMidias) colunas.push_back(midia.Contagem);
    const std::vector<std::vector<std::string>> fichas =
        consulta.Linhas({"SELECT * FROM Trabalhos",
                         "WHERE CodEmpresa = " + std::to_string(desk::AppState().CodEmpresaAtiva),
                         "ORDER BY Cinsc"},
                        colunas);
    for (const std::vector<std::string>& ficha : fichas) {
        desk::TContagens contagens;
        for (int i = 0; i < desk::kQtdMidias; ++i)
            contagens.Qt[static_cast<size_t>(i)] = Inteiro(ficha[static_cast<size_t>(3 + i)]);
        const std::string falta = FaltaDaInscricao(ficha[1], contagens);
        if (!falta.empty()) lista.Adiciona(desk::LinhaDeProblema(ficha[0], ficha[2], falta));
    }
}

}  // namespace

// E.g. "Promo" gives " não está na pasta Promo!".
std::string MensagemForaDaPasta(std::string_view pasta) {
    return " não está na pasta " + std::string(pasta) + "!";
}

TListaDeProblemas::TListaDeProblemas() {
    // With these three settings Add keeps the list sorted and drops a line equal to one already
    // there apart from letter case.
    lista_.SetCaseSensitive(false);
    lista_.SetDuplicates(platform::TDuplicates::dupIgnore);
    lista_.SetSorted(true);
}

void TListaDeProblemas::Adiciona(std::string linha) {
    lista_.Add(std::move(linha));
}

std::vector<std::string> TListaDeProblemas::Linhas() const {
    std::vector<std::string> linhas;
    linhas.reserve(static_cast<size_t>(lista_.Count()));
    for (int i = 0; i < lista_.Count(); ++i) linhas.push_back(lista_[i]);
    return linhas;
}

// Only the first rule whose area and number match is checked; later rules of that area are not
// tried. E.g. "DIR202" gives area DIR and number 202, matching only the rule for 202: if Jornal,
// Revista and Promo are all 0 the graphic-piece message comes back, and any non-zero count among
// them gives empty.
std::string FaltaDaInscricao(std::string_view codCategoria, const desk::TContagens& contagens) {
    const std::string area = desk::CopiaAteFim(codCategoria, 1, 3);
    const int numero = platform::StrToInt(desk::CopiaAteFim(codCategoria, 4, 3));
    const int indice = desk::IndiceDoTexto(area, desk::CodigosDasAreas);
    // An area not found in CodigosDasAreas has no demands.
    if (indice < 0) return {};
    for (const TRegraDaInscricao& regra : kRegras) {
        if (desk::CodigosDasAreas[indice] != regra.Area || !NumeroNaRegra(regra, numero)) continue;
        for (M midia : regra.Zeradas.Lista())
            if (contagens[midia] != 0) return {};
        return regra.Mensagem;
    }
    return {};
}

void ListaProblemas(TConsultaPagina& consulta, TListaDeProblemas& lista) {
    // The piece steps run before the entry step, all into the same sorted list, so the shown order
    // follows the sort, not the steps.
    for (const TPassoDePecas& passo : kPassosDePecas) ChecaPecas(consulta, passo, lista);
    ChecaFichas(consulta, lista);
}

bool ChecaInscricoes(TConsultaPagina& consulta) {
    TListaDeProblemas lista;
    // The failure is held rather than rethrown at once, so the lines found before it still reach
    // the window.
    std::exception_ptr falha;
    try {
        ListaProblemas(consulta, lista);
    } catch (...) {
        falha = std::current_exception();
    }
    bool resultado = true;
    if (lista.Count() > 0) {
        desk::SomDeErro();
        TLigacoesDaChecagem& ligacoes = LigacoesDaChecagem();
        if (ligacoes.MostraPanelTile) ligacoes.MostraPanelTile(false);
        desk::AppState().GradeDeFichasAberta = true;
        MostraNaoEncontradas(consulta, lista.Linhas());
        resultado = false;
    }
    // Rethrowing here, after the window, leaves the setting unchanged when the check did not
    // finish.
    if (falha) std::rethrow_exception(falha);
    desk::GravaIni(desk::kSecaoIni, kChaveFaltamDados, resultado ? "N" : "S");
    return resultado;
}

}  // namespace outputs
