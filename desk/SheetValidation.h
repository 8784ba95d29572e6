// The checks of a technical sheet at save, the previous sheet's values for the key "=", and the
// drop-down histories of the sheet's text boxes.
//
// ValidaDadosBasicos and ValidaMateriais decide; the sheet editor acts. Each returns whether the
// sheet passes and the list of what the window does, in order: sounds, the tab to show, the
// message boxes, the box that takes the focus, the add buttons to hide or show, and the point at
// which the media the category does not allow are purged. The editor applies the list as it
// comes (see TEfeito) and reads nothing else of the decision.
//
// Guarantees: the checks read only the values handed to them (and, for the active company, the
// query interface); the histories hold each text once, letter case ignored, in sorted order.
// FichaAnterior is one record per process, empty at start. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desk/CategoryRules.h"
#include "platform/core/DateTime.h"
#include "platform/core/StringList.h"

namespace desk {

// --- What the window does ---------------------------------------------------------------------

enum class TAba : uint8_t { Informacoes, Materiais };
// The boxes a failed check puts the focus on.
enum class TCaixa : uint8_t {
    Nenhuma,
    Categoria,
    Titulo,
    Agencia,
    Cliente,
    Data,
    Website,
    Apresentacao,
    Videocase
};
// The control names of the editor ("TabSheetInfo", "LookupCategoria", ...).
const char* NomeDaAba(TAba aba);
const char* NomeDaCaixa(TCaixa caixa);

enum class TTipoDeEfeito : uint8_t {
    SomDeErro,        // SomDeErro()
    SomDeAviso,       // SomDeAviso()
    MostraAba,        // make Aba the active tab
    Alerta,           // Alerta(Texto): the warning box "Alerta"
    Mensagem,         // the platform's plain message box with Texto
    Foco,             // focus Caixa; with AbreLista also drop its list down
    EscondeBotoes,    // hide the add buttons of the nine counted media
    MostraBotoes,     // show the add buttons of Botoes
    RetiraMateriais,  // RetiraMateriaisNaoPermitidos on the sheet; write back counts and Isolada
};

struct TEfeito {
    TTipoDeEfeito Tipo = TTipoDeEfeito::Mensagem;
    std::string Texto{};
    TAba Aba = TAba::Informacoes;
    TCaixa Caixa = TCaixa::Nenhuma;
    bool AbreLista = false;
    TMidias Botoes{};
    bool operator==(const TEfeito&) const = default;
};

struct TValidacao {
    bool Aceita = true;
    std::vector<TEfeito> Efeitos;
};

// --- Queries ----------------------------------------------------------------------------------

// The statements the checks and the histories run on the main database (the data module's
// formatted queries and its scratch query).
class TConsultaFichas {
  public:
    virtual ~TConsultaFichas() = default;
    // Runs the SELECT and returns the first column of its first row as an integer; 0 when
    // there is no row or the value is null.
    virtual int32_t ConsultaInteiro(const std::string& sql) = 0;
    // Runs the SELECT (its lines) and returns, for every row, the texts of the named columns in
    // the order given (a null value as the empty text).
    virtual std::vector<std::vector<std::string>> Linhas(
        const std::vector<std::string>& sql, const std::vector<std::string>& colunas) = 0;
};

// --- Basic data -------------------------------------------------------------------------------

// The values of the information tab that the check reads.
struct TDadosBasicos {
    std::string CodCategoria;    // the sheet's category column
    std::string TextoCategoria;  // the texts the boxes show
    std::string Titulo;
    std::string Agencia;
    std::string Cliente;
    std::string Data;  // the date box's text ("dd/mm/yyyy"; "  /  /    " when empty)
};

inline constexpr const char* kMsgSemCategoria = "A informação da Categoria é obrigatória!";
inline constexpr const char* kMsgSemTitulo = "O título é obrigatório!";
inline constexpr const char* kMsgSemAgencia = "A informação da Agência é obrigatória!";
inline constexpr const char* kMsgSemCliente = "A informação do nome do Cliente é obrigatória!";
inline constexpr const char* kMsgDataInvalida =
    "A data digitada é inválida ou o campo está vazio. ";

// Reads the active company that Parm holds into AppState().CodEmpresaAtiva, then checks that
// the category, title, agency and client boxes have a text and the date box a valid date. The
// first failure gives its sound, the information tab, its warning and its focus. Raises the
// conversion error of a category code that is no category, and the query's errors.
TValidacao ValidaDadosBasicos(const TDadosBasicos& dados, TConsultaFichas& consulta);

// --- Pieces -----------------------------------------------------------------------------------

// The values of the pieces tab that the check reads.
struct TPecasDaFicha {
    TMateriaisDaFicha Ficha;
    std::string Website;  // the texts of the three address boxes
    std::string Apresentacao;
    std::string Videocase;
    std::vector<std::string> Filmes;  // the lines of the film and digital lists
    std::vector<std::string> Digitais;
};

inline constexpr const char* kMsgSerieComUmaPeca = "Séries devem ter mais de 1 peça";
inline constexpr const char* kMsgJornalERevista =
    "Preencha somente Jornal ou somente Revista.\rOs dois não podem estar preenchidos ao mesmo "
    "tempo.";
inline constexpr const char* kMsgIsoladaComVarias =
    "A inscrição é de peça isolada, mas mais de uma peça foi informada.";
inline constexpr const char* kMsgFaltaApresentacao =
    "Esta inscrição também precisa ter sua apresentação inserida em um site\rou, pelo menos, "
    "através de um videocase para ser avaliada.\r\rPor favor, verifique a orientação sobre Como "
    "Preparar Seus Materiais.";
inline constexpr const char* kMsgSoVideocase =
    "Nesta Área e nesta Categoria, não basta apresentar o videocase ou a apresentação.\r\nIndique "
    "a quantidade e o tipo de peça referente ao trabalho.";
inline constexpr const char* kMsgRecomendaImagem =
    "ATENÇÃO!!\r\n\r\nRecomendamos também inserir, no campo \"Promo/Mkt.Direto\" ou no campo "
    "\"Peças de Design\", alguma imagem que represente o trabalho, para ela ser exibida na "
    "página HTML das suas inscrições!";
// "Adicione as peças para este trabalho \rno campo " + field + "."
std::string MensagemAdicionePecas(std::string_view campo);
// The address that a film (or digital) list repeats in the videocase box.
std::string MensagemUrlDuplicada(std::string_view videocase, bool digital);
// "Por favor, digite a URL do Website com o \"http://\"." and its twins.
std::string MensagemSemHttp(TMidia midia);

// The pieces of the sheet against its category (after the information tab passed).
TValidacao ValidaMateriais(const TPecasDaFicha& pecas);

// --- The previous sheet -----------------------------------------------------------------------

// The 32 text columns of a sheet with their sizes, in the order of the editor's boxes; the box
// of a column is "DbComboBox" + its name.
struct TColunaDeTexto {
    const char* Coluna;
    int Tamanho;
};
inline constexpr int kQtdTextosDaFicha = 32;
extern const TColunaDeTexto kTextosDaFicha[kQtdTextosDaFicha];
using TTextosDaFicha = std::array<std::string, kQtdTextosDaFicha>;

std::string NomeDaCaixaDeTexto(int indice);
// The index of the text box of that name, -1 for any other control.
int IndiceDaCaixaDeTexto(std::string_view nomeDaCaixa);

struct TFichaAnterior {
    TTextosDaFicha Textos;
    std::optional<platform::TDateTime> PrimVeiculacao;
    // The value the key "=" puts into the box; nullopt when the control is no text box.
    std::optional<std::string> ValorDaCaixa(std::string_view nomeDaCaixa) const;
};
// The values of the last sheet saved while not new.
TFichaAnterior& FichaAnterior();
// Keeps the sheet's texts (each cut to its column's size) and first airing date.
void GuardaFichaAnterior(const TTextosDaFicha& textos,
                         std::optional<platform::TDateTime> primVeiculacao);

// --- Histories --------------------------------------------------------------------------------

// The item lists of the 32 text boxes: sorted, each text once (letter case ignored; the first
// spelling stays).
struct THistoricos {
    THistoricos();
    std::array<platform::TStringList, kQtdTextosDaFicha> Listas;
};
// The values of the company's sheets ("SELECT * FROM Trabalhos WHERE CodEmpresa = " + code).
THistoricos CarregaHistoricos(TConsultaFichas& consulta, int32_t codEmpresa);
// Adds the sheet's current values of the 31 columns other than Titulo that their lists lack;
// returns the (index, text) pairs added, for the boxes.
std::vector<std::pair<int, std::string>> AtualizaHistoricos(THistoricos& historicos,
                                                            const TTextosDaFicha& textos);

}  // namespace desk
