// The award category rules of a technical sheet: what the category code says of an entry's
// pieces. The analysis of the code, the isolated/series choice, the award box and the category
// list filter, the header texts, the media a category allows (the purge at save), the add buttons
// of the pieces tab, its tips, the piece lists' hint line, the field named when pieces are
// missing, and the deletion of an entry's rows of one format.
//
// The sheet editor takes every rule from here and only moves values between its controls and
// these plain structs: it reads the sheet's fields into a TMateriaisDaFicha, calls the rule and
// writes back the fields the rule changed (the rules never touch a window or a table).
//
// Guarantees: the rules keep no state; the only ones that reach the database do so through the
// narrow query interfaces named in their signatures (a stand-in in tests), and every value they
// put into a statement is a number or a quoted text. CredenciaisDoJuri reads the settings file.
//
// The caller guarantees: a category code is empty or has the form of the Categorias table (three
// letters and three digits); a code whose characters 4 to 6 are no number raises the platform's
// conversion error, as every rule that analyses it does.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desk {

class TConsultaMateriais;

// --- Media ------------------------------------------------------------------------------------

// The eleven media of an entry, in the order of the count columns of Trabalhos.
enum class TMidia : uint8_t {
    Filme,
    Radio,
    Jornal,
    Revista,
    Exterior,
    Digital,
    Website,
    Promo,
    Design,
    Apresentacao,
    Videocase
};
inline constexpr int kQtdMidias = 11;
// The first nine are the counted media: their add buttons follow the category.
inline constexpr int kQtdMidiasContadas = 9;
// The largest number of pieces of the media with a limit (the add button is enabled below it).
inline constexpr int kMaximoDePecas = 9;

struct TDadosDaMidia {
    TMidia Midia;
    const char* Codigo;          // CodFormato of its Materiais rows
    const char* Contagem;        // its count column in Trabalhos
    const char* BotaoAdicionar;  // its add button on the pieces tab
};
// In the order of TMidia.
extern const TDadosDaMidia kMidias[kQtdMidias];
const TDadosDaMidia& DadosDaMidia(TMidia midia);

// A set of media.
class TMidias {
  public:
    constexpr TMidias() = default;
    constexpr TMidias(std::initializer_list<TMidia> midias) {
        for (TMidia m : midias) bits_ |= Bit(m);
    }
    constexpr bool Contem(TMidia m) const { return (bits_ & Bit(m)) != 0; }
    constexpr void Inclui(TMidia m) { bits_ |= Bit(m); }
    constexpr void Exclui(TMidia m) { bits_ &= static_cast<uint16_t>(~Bit(m)); }
    constexpr bool Vazio() const { return bits_ == 0; }
    constexpr bool operator==(const TMidias&) const = default;
    // The members in the order of TMidia.
    std::vector<TMidia> Lista() const;
    // Their format codes joined by blanks ("FIL JOR"), for messages and tests.
    std::string Codigos() const;

  private:
    static constexpr uint16_t Bit(TMidia m) {
        return static_cast<uint16_t>(1u << static_cast<unsigned>(m));
    }
    uint16_t bits_ = 0;
};

// The count columns of a sheet (QtFilme ... QtVideocase).
struct TContagens {
    std::array<int, kQtdMidias> Qt{};
    int& operator[](TMidia m) { return Qt[static_cast<size_t>(m)]; }
    int operator[](TMidia m) const { return Qt[static_cast<size_t>(m)]; }
    bool operator==(const TContagens&) const = default;
};

// The values of a sheet that the piece rules read and change. Isolada: true a single piece,
// false a series, nullopt (null) not decided.
struct TMateriaisDaFicha {
    std::string CodCategoria;
    int32_t Cinsc = 0;
    std::optional<bool> Isolada;
    TContagens Qt;
};

// --- The category code ------------------------------------------------------------------------

// The analysed parts of a category code: 'DIR201' is area "DIR", group 2, number 201; an empty
// code gives an empty area and zeros.
struct TCategoria {
    std::string Area;
    int Grupo = 0;
    int Numero = 0;
    // The position of the area in CodigosDasAreas (letter case ignored), -1 when none.
    int IndiceDaArea() const;
    // The area is this code (compared as the area index, so letter case is ignored).
    bool EhArea(std::string_view code) const;
    // The number lies in [de, ate].
    bool NumeroEntre(int de, int ate) const { return Numero >= de && Numero <= ate; }
};
// Raises platform::EConvertError when characters 4 to 6 of a non-empty code are no number.
TCategoria AnalisaCategoria(std::string_view codCategoria);

// The choice flag: whether the category offers the isolated/series choice. Without it the
// editor hides PanelPeca and the sheet's Isolada is cleared; with it PanelPeca shows.
bool OfereceEscolhaIsoladaSerie(const TCategoria& categoria);
// The flag for the sheet's category; clears ficha.Isolada when the category has no choice.
bool TemEscolhaIsoladaSerie(TMateriaisDaFicha& ficha);

// --- Award box, category list and headers -----------------------------------------------------

// The index of the award box entry of the sheet's category (the area of its first three
// characters in CodigosDasAreas), or -1 for none; LabelAvisoPremiacao shows exactly at -1.
int IndiceDaPremiacao(std::string_view codCategoria);
// The sheet's category after an award of the area is chosen: empty when its first three
// characters are another area, "INO101" for the area "INO" (which has that one category).
std::string CategoriaDaPremiacao(std::string_view area, std::string_view codCategoria);
// The third line of the category list's statement: "WHERE Substring(CodCategoria FROM 1 FOR 3)
// = " + the quoted area, which keeps the categories of one area; without an area the list's own
// line "WHERE CodCategoria <> ''" (every category).
std::string FiltroDeCategorias(std::string_view area);

// The ad-hoc queries of the editor's headers (the data module's formatted queries).
class TConsultaTexto {
  public:
    virtual ~TConsultaTexto() = default;
    // Runs the SELECT and returns the first column of its first row as text; empty when there
    // is no row or the value is null.
    virtual std::string ConsultaTexto(const std::string& sql) = 0;
};

// The three texts of each header panel. A nullopt text leaves the label as it is.
struct TCabecalhos {
    std::string Premiacao;
    std::optional<std::string> Categoria;
    std::optional<std::string> Agencia;
};
// area: the analysed area of the sheet (after the award was applied); codAgencia: nullopt when
// the sheet has no agency.
TCabecalhos MostraCabecalhos(TConsultaTexto& consulta, std::string_view area,
                             std::string_view codCategoria, std::optional<int32_t> codAgencia);

// --- Media the category allows ----------------------------------------------------------------

// What to do with Isolada when the media are purged.
enum class TRegraIsolada : uint8_t {
    Mantem,         // unchanged
    Limpa,          // cleared (null)
    PelaSomaDeNove  // true when the nine counted media hold fewer than 2 pieces, else false
};
// The purge of one category: the media it does not allow (purged when their count is above 0),
// the media whose rows are deleted and count zeroed even when the count is 0, and Isolada.
struct TRetirada {
    TMidias Retira{};
    TMidias Sempre{};
    TRegraIsolada Isolada = TRegraIsolada::Mantem;
    bool operator==(const TRetirada&) const = default;
};
TRetirada PlanoDeRetirada(const TCategoria& categoria);
// The media purged from these values, in the order they run (the order of TMidia, then the
// media of Sempre); the counts of those media become 0 and Isolada follows the plan.
std::vector<TMidia> AplicaRetirada(const TRetirada& plano, TMateriaisDaFicha& ficha);

// Deletes the entry's Materiais rows of the format: "DELETE FROM Materiais", "WHERE CodFormato
// = " + the quoted code, "  AND Cinsc = " + the entry, "COMMIT FLUSH".
void ApagaMateriaisDoFormato(TConsultaMateriais& consulta, std::string_view codFormato,
                             int32_t cinsc);
// The purge at save: the plan of the sheet's category applied to its values, and the rows of
// every purged medium deleted. The editor writes back the counts and Isolada.
void RetiraMateriaisNaoPermitidos(TMateriaisDaFicha& ficha, TConsultaMateriais& consulta);

// --- Add buttons ------------------------------------------------------------------------------

// The visible add buttons of the pieces tab (the nine counted media, the presentation and the
// videocase).
struct TBotoesDeMateriais {
    TMidias Visiveis;
    bool operator==(const TBotoesDeMateriais&) const = default;
};
// The add buttons the sheet's category shows for its counts (run at save and after every
// scroll). Also applies the choice flag to ficha.Isolada (cleared without a choice) and, for a
// digital category above 300 (websites), sets it to true.
TBotoesDeMateriais AjustaBotoesDeMateriais(TMateriaisDaFicha& ficha);
// The add buttons of the media with a limit, each enabled exactly while its count is below
// kMaximoDePecas (set when a sheet becomes current); the others keep their state.
std::vector<std::pair<TMidia, bool>> BotoesHabilitados(const TContagens& qt);

// --- Tips -------------------------------------------------------------------------------------

// The login and password that the website tip asks entrants to leave for the jury: the settings
// of PieceSettings.h (LoginDosJurados, SenhaDosJurados).
struct TCredenciaisDoJuri {
    std::string Login;
    std::string Senha;
};
TCredenciaisDoJuri CredenciaisDoJuri();

// The tips of the category, in the order the tips box lists them (a tip may come twice).
std::vector<std::string> MostraDicas(const TCategoria& categoria, const TCredenciaisDoJuri& juri);

// --- Piece lists and messages -----------------------------------------------------------------

// The line that follows the only piece of a list.
inline constexpr const char* kLinhaDeSerie =
    "   Clique no botão [+] para acrescentar peças em casos de séries.";
// The list media in the order the editor loads them, then the three single-address media.
inline constexpr TMidia kOrdemDasListas[] = {TMidia::Filme,   TMidia::Radio,    TMidia::Jornal,
                                             TMidia::Revista, TMidia::Exterior, TMidia::Promo,
                                             TMidia::Design,  TMidia::Digital};
inline constexpr TMidia kOrdemDosEnderecos[] = {TMidia::Website, TMidia::Apresentacao,
                                                TMidia::Videocase};
// The lines of a medium's list for its rows (Material in Seq order): the rows, and the series
// hint line after a single row.
std::vector<std::string> LinhasDaLista(const std::vector<std::string>& materiais);

// The name of the pieces-tab field suited to the category, named when an entry has no pieces.
std::string CampoDeMaterialIndicado(const TCategoria& categoria);

// The notice after the file names of a medium were rebuilt from a new title.
std::string MensagemTitulosAtualizados(std::string_view nomeDaMidia);

}  // namespace desk
