// The award category rules of a technical sheet (see CategoryRules.h).
#include "desk/CategoryRules.h"

#include <climits>

#include "desk/AppState.h"
#include "desk/PieceFiles.h"
#include "desk/PieceSettings.h"
#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/core/FormatSettings.h"

namespace desk {

using M = TMidia;

// DadosDaMidia picks a row by the medium's numeric value, so each row must sit at the position of
// its medium. TMidias::Lista and Codigos also follow the order of this table.
const TDadosDaMidia kMidias[kQtdMidias] = {
    {M::Filme, "FIL", "QtFilme", "BtnAdicionarFilme"},
    {M::Radio, "RAD", "QtRadio", "BtnAdicionarRadio"},
    {M::Jornal, "JOR", "QtJornal", "BtnAdicionarJornal"},
    {M::Revista, "REV", "QtRevista", "BtnAdicionarRevista"},
    {M::Exterior, "EXT", "QtExterior", "BtnAdicionarExterior"},
    {M::Digital, "DIG", "QtDigital", "BtnAdicionarDigital"},
    {M::Website, "WEB", "QtWebsite", "BtnAdicionarWebsite"},
    {M::Promo, "PRM", "QtPromo", "BtnAdicionarPromo"},
    {M::Design, "DES", "QtDesign", "BtnAdicionarDesign"},
    {M::Apresentacao, "APR", "QtApresentacao", "BtnAdicionarApresentacao"},
    {M::Videocase, "CAS", "QtVideocase", "BtnAdicionarVideocase"}};

const TDadosDaMidia& DadosDaMidia(TMidia midia) {
    return kMidias[static_cast<size_t>(midia)];
}

// The result follows the table's order, not the order in which media were added. For example,
// {Design, Filme} gives [Filme, Design]; an empty set gives an empty list.
std::vector<TMidia> TMidias::Lista() const {
    std::vector<TMidia> out;
    for (const TDadosDaMidia& d : kMidias)
        if (Contem(d.Midia)) out.push_back(d.Midia);
    return out;
}

// The codes are separated by single spaces. For example, {Radio, Jornal} gives "RAD JOR", and an
// empty set gives "".
std::string TMidias::Codigos() const {
    std::string out;
    for (TMidia m : Lista()) {
        if (!out.empty()) out += ' ';
        out += DadosDaMidia(m).Codigo;
    }
    return out;
}

namespace {

// The nine counted media.
constexpr TMidias kNove = {M::Filme,   M::Radio,   M::Jornal, M::Revista, M::Exterior,
                           M::Digital, M::Website, M::Promo,  M::Design};

// Numbers and groups of a table row: "any" is the whole range.
constexpr int kQualquer = INT_MIN;
// The lowest and highest int are used as open bounds, so a range that uses them accepts any number
// or group. For example, Area("DES") covers every DES category.
constexpr int kAte = INT_MAX;

// A row of a category table: the area, the numbers from De to Ate and the groups from GrupoDe
// to GrupoAte it covers (the first row that covers a category decides).
struct TFaixa {
    const char* Area;
    int De;
    int Ate;
    int GrupoDe;
    int GrupoAte;

    // By default the range covers every number and every group of the area; callers narrow only
    // the bounds they pass.
    TFaixa(const char* area, int de = kQualquer, int ate = kAte, int grupoDe = kQualquer,
           int grupoAte = kAte)
        : Area(area), De(de), Ate(ate), GrupoDe(grupoDe), GrupoAte(grupoAte) {}

    // Both bounds are inclusive. For example, Numeros("DIR", 204, 205) covers DIR204 and DIR205.
    // The area must be one of the listed area codes.
    bool Cobre(const TCategoria& c) const {
        return c.EhArea(Area) && c.Numero >= De && c.Numero <= Ate && c.Grupo >= GrupoDe &&
               c.Grupo <= GrupoAte;
    }
};

// A linear search in which the first matching row wins, so row order matters. In the purge table,
// DIG up to 299 is caught by the number row before the general Area("DIG") row is reached. The
// search returns nullptr when no row covers the category.
template <typename Row>
const Row* Procura(const std::vector<Row>& table, const TCategoria& categoria) {
    for (const Row& row : table)
        if (row.Faixa.Cobre(categoria)) return &row;
    return nullptr;
}

// --- The purge table --------------------------------------------------------------------------

struct TLinhaDeRetirada {
    TFaixa Faixa;
    TRetirada Plano;
};

TFaixa Area(const char* area) {
    return TFaixa(area);
}
TFaixa Numeros(const char* area, int de, int ate) {
    return TFaixa(area, de, ate);
}

// Built once on first use. A category that no row covers gets a default TRetirada from
// PlanoDeRetirada.
const std::vector<TLinhaDeRetirada>& TabelaDeRetirada() {
    using R = TRegraIsolada;
    static const std::vector<TLinhaDeRetirada> table = {
        {Area("INT"), {.Isolada = R::Limpa}},
        {Area("BRC"), {.Isolada = R::PelaSomaDeNove}},
        {Area("DES"), {.Retira = {M::Radio}}},
        {Numeros("DIG", kQualquer, 299),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Revista, M::Exterior, M::Promo, M::Design},
          .Sempre = {M::Website}}},
        {Area("DIG"),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Revista, M::Exterior, M::Promo, M::Design},
          .Sempre = {M::Digital}}},
        {Area("FIL"),
         {.Retira = {M::Radio, M::Jornal, M::Revista, M::Exterior, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Area("INO"), {.Isolada = R::Limpa}},
        {Numeros("DIR", 101, 106), {.Isolada = R::Limpa}},
        {Numeros("DIR", 201, 201),
         {.Retira = {M::Jornal, M::Revista, M::Exterior, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Numeros("DIR", 202, 202),
         {.Retira = {M::Filme, M::Radio, M::Exterior, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Numeros("DIR", 203, 203),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Revista, M::Exterior, M::Website, M::Promo,
                     M::Design}}},
        {Numeros("DIR", 204, 205),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Revista, M::Exterior, M::Digital, M::Website,
                     M::Design}}},
        {Numeros("DIR", 207, 207),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Revista, M::Exterior, M::Digital, M::Website,
                     M::Design}}},
        {Numeros("DIR", 206, 206),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Revista, M::Exterior, M::Design}}},
        {Numeros("MID", 101, 102),
         {.Retira = {M::Radio, M::Jornal, M::Revista, M::Exterior, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Numeros("MID", 103, 103),
         {.Retira = {M::Filme, M::Jornal, M::Revista, M::Exterior, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Numeros("MID", 104, 104),
         {.Retira = {M::Filme, M::Radio, M::Revista, M::Exterior, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Numeros("MID", 105, 105),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Exterior, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Numeros("MID", 106, 106),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Revista, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Numeros("MID", 107, 108),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Revista, M::Exterior, M::Promo, M::Design}}},
        {Area("EXT"),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Revista, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Area("IMP"),
         {.Retira = {M::Filme, M::Radio, M::Exterior, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Numeros("PRM", 401, 403),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Revista, M::Exterior, M::Digital, M::Website,
                     M::Design}}},
        {Numeros("PRM", 405, 407),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Revista, M::Exterior, M::Digital, M::Website,
                     M::Design}}},
        {Numeros("PRM", 404, 404),
         {.Retira = {M::Filme, M::Radio, M::Jornal, M::Revista, M::Exterior, M::Design}}},
        {Area("RAD"),
         {.Retira = {M::Filme, M::Jornal, M::Revista, M::Exterior, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Area("RPB"), {.Isolada = R::Limpa}},
        {Numeros("TEC", 101, 108),
         {.Retira = {M::Radio, M::Jornal, M::Revista, M::Exterior, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Numeros("TEC", 201, 206),
         {.Retira = {M::Jornal, M::Revista, M::Exterior, M::Digital, M::Website, M::Promo,
                     M::Design}}},
        {Numeros("TEC", 301, 304),
         {.Retira = {M::Filme, M::Radio, M::Digital, M::Website, M::Design}}},
    };
    return table;
}

// --- The add-button table ---------------------------------------------------------------------

// One add button of a row: shown when every medium of Zeros has the count 0 and, for a button
// marked ComEscolha, the category offers the isolated/series choice.
struct TRegraDeBotao {
    TMidia Botao;
    bool ComEscolha;
    TMidias Zeros;

    TRegraDeBotao(TMidia botao, bool comEscolha = false, TMidias zeros = {})
        : Botao(botao), ComEscolha(comEscolha), Zeros(zeros) {}
};

struct TLinhaDeBotoes {
    TFaixa Faixa;
    std::vector<TRegraDeBotao> Botoes;
    bool IsoladaVerdadeira = false;  // the row also sets Isolada to true
};

// The buttons of the rows marked "all": the nine counted media.
std::vector<TRegraDeBotao> Todos() {
    std::vector<TRegraDeBotao> out;
    // One button for each of the nine media, with no choice needed and no zero condition, so all
    // nine are always shown.
    for (TMidia m : kNove.Lista()) out.push_back({m});
    return out;
}

// Buttons shown only with the choice.
std::vector<TRegraDeBotao> ComEscolha(TMidias midias) {
    std::vector<TRegraDeBotao> out;
    for (TMidia m : midias.Lista()) out.push_back({m, true});
    return out;
}

std::vector<TRegraDeBotao> Sempre(TMidias midias) {
    std::vector<TRegraDeBotao> out;
    for (TMidia m : midias.Lista()) out.push_back({m});
    return out;
}

TFaixa Grupos(const char* area, int de, int ate) {
    return TFaixa(area, kQualquer, kAte, de, ate);
}

const std::vector<TLinhaDeBotoes>& TabelaDeBotoes() {
    // A lambda is used so the INT row can be adjusted after it is built. In that row the Website
    // button shows only while the Website count is 0; the other eight buttons always show.
    static const std::vector<TLinhaDeBotoes> table = [] {
        std::vector<TRegraDeBotao> integradas = Todos();
        for (TRegraDeBotao& r : integradas)
            if (r.Botao == M::Website) r.Zeros = {M::Website};
        // Worked example, DIR201: the Filme button needs the choice and a Radio count of 0, and
        // the Radio button needs the choice and a Filme count of 0. Once one of them has pieces,
        // the other button disappears. For PRM, Grupos(1..3) is checked first: PRM401 has group 4,
        // so it falls through to the number rows, while a group-4 number not listed reaches
        // Grupos("PRM", 4, 4).
        return std::vector<TLinhaDeBotoes>{
            {Area("INT"), integradas},
            {Numeros("BRC", 101, 101), Sempre({M::Filme})},
            {Numeros("BRC", 103, 103), Sempre({M::Filme})},
            {Numeros("BRC", 102, 102), Sempre({M::Filme, M::Digital})},
            {Numeros("BRC", 104, 104), Sempre({M::Filme, M::Digital})},
            {Numeros("BRC", 105, 105), Sempre({M::Jornal, M::Revista})},
            {Numeros("BRC", 106, 106), Todos()},
            {Area("DES"), Todos()},
            {Numeros("DIG", kQualquer, 300), ComEscolha({M::Digital})},
            {Area("DIG"), Sempre({M::Website}), true},
            {Area("FIL"), ComEscolha({M::Filme})},
            {Area("INO"), Todos()},
            {Numeros("DIR", 101, 106), Todos()},
            {Numeros("DIR", 201, 201),
             {{M::Filme, true, {M::Radio}}, {M::Radio, true, {M::Filme}}}},
            {Numeros("DIR", 202, 202),
             {{M::Jornal, true, {M::Revista, M::Promo}},
              {M::Revista, true, {M::Jornal, M::Promo}},
              {M::Promo, true, {M::Jornal, M::Revista}}}},
            {Numeros("DIR", 203, 203), ComEscolha({M::Digital})},
            {Numeros("DIR", 204, 205), ComEscolha({M::Promo})},
            {Numeros("DIR", 207, 207), ComEscolha({M::Promo})},
            {Numeros("DIR", 206, 206),
             {{M::Digital, true, {M::Website, M::Promo}},
              {M::Website, false, {M::Digital, M::Promo}},
              {M::Promo, true, {M::Digital, M::Website}}}},
            {Numeros("MID", 101, 102), Sempre({M::Filme})},
            {Numeros("MID", 103, 103), Sempre({M::Radio})},
            {Numeros("MID", 104, 104), Sempre({M::Jornal})},
            {Numeros("MID", 105, 105), Sempre({M::Revista})},
            {Numeros("MID", 106, 106), Sempre({M::Exterior})},
            {Numeros("MID", 107, 108), Sempre({M::Digital})},
            {Area("EXT"), ComEscolha({M::Exterior})},
            {Area("IMP"), {{M::Jornal, true, {M::Revista}}, {M::Revista, true, {M::Jornal}}}},
            {Grupos("PRM", 1, 3), Todos()},
            {Numeros("PRM", 401, 403), {{M::Digital}, {M::Promo, true}}},
            {Numeros("PRM", 405, 407), {{M::Digital}, {M::Promo, true}}},
            {Numeros("PRM", 404, 404), Sempre({M::Digital, M::Website})},
            {Grupos("PRM", 4, 4), Sempre({M::Digital})},
            {Area("RAD"), ComEscolha({M::Radio})},
            {Area("RPB"), Todos()},
            {Numeros("TEC", 101, 108), ComEscolha({M::Filme})},
            {Numeros("TEC", 201, 202), ComEscolha({M::Radio})},
            {Numeros("TEC", 204, 204), ComEscolha({M::Radio})},
            {Numeros("TEC", 206, 206), ComEscolha({M::Radio})},
            {Numeros("TEC", 203, 203), ComEscolha({M::Filme})},
            {Numeros("TEC", 205, 205), ComEscolha({M::Filme})},
            {Numeros("TEC", 301, 304), ComEscolha({M::Jornal, M::Revista, M::Exterior, M::Promo})},
        };
    }();
    return table;
}

// --- The field named when pieces are missing --------------------------------------------------

struct TLinhaDeCampo {
    TFaixa Faixa;
    const char* Campo;
};

const std::vector<TLinhaDeCampo>& TabelaDeCampos() {
    // INO and RPB name an empty field. CampoDeMaterialIndicado returns that "" as it is, not
    // kCampoPadrao.
    static const std::vector<TLinhaDeCampo> table = {
        {Area("INO"), ""},
        {Area("RPB"), ""},
        {Numeros("BRC", 102, 102), "Mídia Digital"},
        {Numeros("BRC", 104, 104), "Mídia Digital"},
        {Area("DES"), "Peças de Design"},
        {Numeros("DIG", kQualquer, 299), "Mídia Digital"},
        {Area("DIG"), "Website"},
        {Area("FIL"), "Filmes"},
        {Numeros("DIR", 201, 201), "Filmes"},
        {Numeros("DIR", 202, 202), "Jornal ou Revista"},
        {Numeros("DIR", 203, 203), "Mídia Digital"},
        {Numeros("DIR", 206, 206), "Mídia Digital"},
        {Numeros("DIR", 204, 205), "Promo/Mkt.Direto"},
        {Numeros("DIR", 207, 207), "Promo/Mkt.Direto"},
        {Area("EXT"), "Mídia Exterior"},
        {Area("IMP"), "Jornal ou Revista"},
        {Numeros("PRM", 401, 403), "Promo/Mkt.Direto"},
        {Numeros("PRM", 405, 407), "Promo/Mkt.Direto"},
        {Numeros("PRM", 404, 404), "Mídia Digital ou Website"},
        {Area("RAD"), "Rádio"},
        {Numeros("TEC", 101, 108), "Filmes ou Vídeo"},
        {Numeros("TEC", 201, 206), "Áudio"},
        {Numeros("TEC", 301, 304), "Jornal, Revista, Mídia Exterior ou Peça Promocional"},
    };
    return table;
}

// Used only when no row of the field table covers the category.
constexpr const char* kCampoPadrao = "mais adequado ao formato das peças";

// --- Tips -------------------------------------------------------------------------------------

constexpr const char* kFechoDasDicas =
    "» Todo trabalho permite mandar também uma apresentação explicativa no SlideShare ou um "
    "videocase no Youtube ou no Vimeo.";
constexpr const char* kLeiaAsOrientacoes =
    "\r» Não deixe de ler as orientações sobre como preparar os seus materiais.";

const std::string kDicaA =
    "» Em Mídias Integradas, Cases, Eventos e Ações de Promo e Live, e Campanhas e Programas de "
    "Mkt.Direto, indique no campo \"Apresentação\" uma URL do Slideshare (recomendado) onde "
    "estará a apresentação do trabalho, produzida em softwares como PowerPoint ou Keynote.\r» "
    "Outras peças, como Filmes, Rádio, Jornal, Malas Direta etc ou mesmo o videocase do "
    "trabalho, podem ser apresentadas, colocando a quantidade delas nas respectivas "
    "janelinhas e preparando-as conforme o Regulamento.";

const std::string kDicaB =
    std::string(
        "» Filmes devem ser entregues através da URL da peça no Youtube ou no Vimeo.\r» "
        "Para inserir um filme e sua URL do Youtube ou Vimeo, clique no botão [+] e uma "
        "janela vai se abrir para o preenchimento.\r» Para alterar a URL já digitada, "
        "selecione a linha correspondente na janela URL, clique com o botão direito e "
        "escolha a opção \"Editar a URL já digitada\".\r") +
    kFechoDasDicas + kLeiaAsOrientacoes;

const std::string kDicaC =
    "» Fonogramas devem ser entregues através da URL da peça no SoundCloud.\r» Para inserir um "
    "fonograma e sua URL do SoundCloud, clique no botão [+] e uma janela vai se abrir para o "
    "preenchimento.\r» Para alterar a URL do SoundCloud, selecione a linha correspondente na "
    "janela URL, clique com o botão direito e escolha a opção \"Inserir a URL de um "
    "fonograma\".";

const std::string kDicaD =
    std::string(
        "» Peças de Mídia Impressa devem ser entregues em arquivo JPG, no sistema de cor "
        "RGB e dimensões máximas de 3500 pixels X 2400 pixels.\r» Somente use borda se "
        "precisar acrescentar algum texto explicativo.\r» Se você precisar trocar a peça "
        "já inserida no sistema, clique com o botão direito sobre o nome do arquivo "
        "desejado e escolha \"Localizar e Substituir Arquivo\".\rO próprio sistema irá "
        "copiar o novo arquivo e renomeá-lo da forma correta.\r") +
    kFechoDasDicas + kLeiaAsOrientacoes;

// kDicaE is derived from kDicaD by two text replacements. This works because kDicaD is defined
// earlier in the same file, and so is initialised first.
const std::string kDicaE =
    ReplaceAll(ReplaceAll(kDicaD, "Mídia Impressa", "Mídia Exterior"),
               "acrescentar algum texto explicativo", "acrescentar texto explicativo");

const std::string kDicaF =
    std::string(
        "» Peças de Mídia Digital devem ser inscritas indicando, no campo "
        "correspondente, a URL onde o trabalho poderá ser visualizado. \r» Se tiver uma "
        "série de peças digitais, a página exibida pela URL deverá conter todas as peças "
        "ou links de onde elas poderão ser vistas. \r» Esta URL pode ser inclusive de "
        "sites de compartilhamento, como Youtube, Vimeo, Slideshare etc. Mas aponte "
        "diretamente para o trabalho concorrente e não para o canal ou página da "
        "empresa. \r» Os materiais NÃO PODEM exigir login ou senha para os jurados "
        "poderem visualizar.\r") +
    kFechoDasDicas + kLeiaAsOrientacoes;

// The jury's login and password are inserted into the tip each time it is built, not stored in a
// constant.
std::string DicaG(const TCredenciaisDoJuri& juri) {
    return "» Websites devem ser inscritos indicando, no campo correspondente, a URL onde o "
           "trabalho poderá ser visualizado. \r» ATENÇÃO! Se o website exigir login, para os "
           "jurados poderem visualizar, deixe cadastrado:\rLOGIN: " +
           juri.Login + "\rSENHA: " + juri.Senha + "\r" + kFechoDasDicas + kLeiaAsOrientacoes;
}

const std::string kDicaH =
    std::string(
        "» Peças Promocionais e de Design podem ter várias apresentações, de acordo com "
        "a respectiva categoria.\rConsulte a orientação disponibilizada pela organização\r") +
    kFechoDasDicas;

}  // namespace

// --- The category code ------------------------------------------------------------------------

int TCategoria::IndiceDaArea() const {
    // Returns the position of Area in CodigosDasAreas. EhArea treats a negative result as an area
    // that is not in the list.
    return IndiceDoTexto(Area, CodigosDasAreas);
}

bool TCategoria::EhArea(std::string_view code) const {
    int index = IndiceDaArea();
    // Compares the listed code found at that position, so an Area that is not in the list never
    // matches any code.
    return index >= 0 && CodigosDasAreas[index] == code;
}

TCategoria AnalisaCategoria(std::string_view codCategoria) {
    TCategoria out;
    // An empty code gives a default TCategoria, whose Area is empty, so no table row's area
    // matches it.
    if (codCategoria.empty()) return out;
    // The area is the first three characters. The group is the fourth character alone, and the
    // number is the fourth character together with the next two. For example, "DIR204" gives Area
    // "DIR", Grupo 2 and Numero 204.
    out.Area = CopiaAteFim(codCategoria, 1, 3);
    out.Grupo = platform::StrToInt(CopiaAteFim(codCategoria, 4, 1));
    out.Numero = platform::StrToInt(CopiaAteFim(codCategoria, 4, 3));
    return out;
}

bool OfereceEscolhaIsoladaSerie(const TCategoria& categoria) {
    // The key is the area followed by the group digit. For example, DIR204 gives "DIR2", which is
    // not in the list, so the choice is offered; DIR101 gives "DIR1", which is in the list, so it
    // is not.
    static const std::string semEscolha[] = {"INT1", "BRC1", "DES1", "INO1", "DIR1",
                                             "MID1", "PRM1", "PRM2", "PRM3", "RPB1"};
    const std::string code = categoria.Area + std::to_string(categoria.Grupo);
    for (const std::string& s : semEscolha)
        if (code == s) return false;
    return true;
}

bool TemEscolhaIsoladaSerie(TMateriaisDaFicha& ficha) {
    bool escolha = OfereceEscolhaIsoladaSerie(AnalisaCategoria(ficha.CodCategoria));
    // When the category offers no choice, Isolada is emptied rather than set to true or false.
    if (!escolha) ficha.Isolada.reset();
    return escolha;
}

// --- Award box, category list and headers -----------------------------------------------------

int IndiceDaPremiacao(std::string_view codCategoria) {
    // Gives the same index as TCategoria::IndiceDaArea, but taken straight from the first three
    // characters of the code.
    return IndiceDoTexto(CopiaAteFim(codCategoria, 1, 3), CodigosDasAreas);
}

std::string CategoriaDaPremiacao(std::string_view area, std::string_view codCategoria) {
    std::string out(codCategoria);
    // A code that belongs to another area is cleared. INO is then always forced to "INO101",
    // whatever code was passed.
    if (CopiaAteFim(out, 1, 3) != area) out.clear();
    if (area == "INO") out = "INO101";
    return out;
}

std::string FiltroDeCategorias(std::string_view area) {
    // With no area, every category with a non-empty code is selected. Otherwise the area, quoted
    // by QuotedStr, is compared with the first three characters of the code.
    if (area.empty()) return "WHERE CodCategoria <> ''";
    return "WHERE Substring(CodCategoria FROM 1 FOR 3) = " + QuotedStr(area);
}

TCabecalhos MostraCabecalhos(TConsultaTexto& consulta, std::string_view area,
                             std::string_view codCategoria, std::optional<int32_t> codAgencia) {
    TCabecalhos out;
    out.Premiacao = NomeDaArea(area);
    // Each query runs only when its key is present; otherwise that header keeps its default value.
    if (!codCategoria.empty())
        out.Categoria = consulta.ConsultaTexto(
            "SELECT Categoria FROM Categorias WHERE CodCategoria = " + QuotedStr(codCategoria));
    if (codAgencia)
        out.Agencia = consulta.ConsultaTexto("SELECT Agencia FROM Agencias WHERE CodAgencia = " +
                                             std::to_string(*codAgencia));
    return out;
}

// --- Media the category allows ----------------------------------------------------------------

TRetirada PlanoDeRetirada(const TCategoria& categoria) {
    const TLinhaDeRetirada* row = Procura(TabelaDeRetirada(), categoria);
    // A category that no row covers gets a default-built plan.
    return row ? row->Plano : TRetirada{};
}

std::vector<TMidia> AplicaRetirada(const TRetirada& plano, TMateriaisDaFicha& ficha) {
    std::vector<TMidia> apagadas;
    // PelaSomaDeNove example: a Filme count of 1 and all others 0 sums to 1, giving Isolada =
    // true. Filme 1 plus Jornal 1 sums to 2, giving false.
    switch (plano.Isolada) {
        case TRegraIsolada::Mantem:
            break;
        case TRegraIsolada::Limpa:
            ficha.Isolada.reset();
            break;
        case TRegraIsolada::PelaSomaDeNove: {
            int soma = 0;
            for (TMidia m : kNove.Lista()) soma += ficha.Qt[m];
            ficha.Isolada = soma < 2;
            break;
        }
    }
    for (TMidia m : plano.Retira.Lista()) {
        // Only media whose count was above 0 are reported, so only their stored materials are
        // deleted.
        if (ficha.Qt[m] <= 0) continue;
        ficha.Qt[m] = 0;
        apagadas.push_back(m);
    }
    // Media in Sempre are zeroed and reported even at 0, so their materials are deleted on every
    // run. For example, for DIG250 that is Website.
    for (TMidia m : plano.Sempre.Lista()) {
        ficha.Qt[m] = 0;
        apagadas.push_back(m);
    }
    return apagadas;
}

void ApagaMateriaisDoFormato(TConsultaMateriais& consulta, std::string_view codFormato,
                             int32_t cinsc) {
    // Three statements delete only this sheet's materials of one format; "COMMIT FLUSH" comes last
    // to commit the deletion.
    consulta.Executa({"DELETE FROM Materiais", "WHERE CodFormato = " + QuotedStr(codFormato),
                      "  AND Cinsc = " + std::to_string(cinsc), "COMMIT FLUSH"});
}

void RetiraMateriaisNaoPermitidos(TMateriaisDaFicha& ficha, TConsultaMateriais& consulta) {
    const TRetirada plano = PlanoDeRetirada(AnalisaCategoria(ficha.CodCategoria));
    // One DELETE is issued per returned medium, using its three-letter code; for example, Radio
    // gives "RAD".
    for (TMidia m : AplicaRetirada(plano, ficha))
        ApagaMateriaisDoFormato(consulta, DadosDaMidia(m).Codigo, ficha.Cinsc);
}

// --- Add buttons ------------------------------------------------------------------------------

TBotoesDeMateriais AjustaBotoesDeMateriais(TMateriaisDaFicha& ficha) {
    const TCategoria categoria = AnalisaCategoria(ficha.CodCategoria);
    // This call may empty ficha.Isolada. It runs before the row's IsoladaVerdadeira can set
    // Isolada to true.
    const bool escolha = TemEscolhaIsoladaSerie(ficha);
    TBotoesDeMateriais out;
    if (const TLinhaDeBotoes* row = Procura(TabelaDeBotoes(), categoria)) {
        for (const TRegraDeBotao& rule : row->Botoes) {
            if (rule.ComEscolha && !escolha) continue;
            bool zeros = true;
            // A rule with an empty Zeros set leaves zeros true, so its button is always shown.
            // Otherwise every listed count must be exactly 0.
            for (TMidia m : rule.Zeros.Lista()) zeros = zeros && ficha.Qt[m] == 0;
            if (zeros) out.Visiveis.Inclui(rule.Botao);
        }
        // Only the Area("DIG") row sets this, and only after its buttons have been chosen.
        if (row->IsoladaVerdadeira) ficha.Isolada = true;
    }
    // The Apresentacao and Videocase buttons are offered for every category, even one with no row,
    // as long as their counts are 0.
    if (ficha.Qt[M::Apresentacao] == 0) out.Visiveis.Inclui(M::Apresentacao);
    if (ficha.Qt[M::Videocase] == 0) out.Visiveis.Inclui(M::Videocase);
    return out;
}

std::vector<std::pair<TMidia, bool>> BotoesHabilitados(const TContagens& qt) {
    std::vector<std::pair<TMidia, bool>> out;
    // Only these seven media are listed. Each is enabled while its count is below kMaximoDePecas,
    // so reaching the maximum disables its button.
    for (TMidia m : {M::Filme, M::Radio, M::Jornal, M::Revista, M::Exterior, M::Promo, M::Design})
        out.emplace_back(m, qt[m] < kMaximoDePecas);
    return out;
}

// --- Tips -------------------------------------------------------------------------------------

TCredenciaisDoJuri CredenciaisDoJuri() { return {LoginDosJurados(), SenhaDosJurados()}; }

// The checks are independent, so one category can receive several tips, in the order of these
// checks. For example, DES with group 1 gets kDicaA here and then kDicaH at the end.
std::vector<std::string> MostraDicas(const TCategoria& c, const TCredenciaisDoJuri& juri) {
    std::vector<std::string> out;
    if (c.EhArea("INT")) out.push_back(kDicaA);
    if (c.EhArea("FIL")) out.push_back(kDicaB);
    if (c.EhArea("RAD")) out.push_back(kDicaC);
    if (c.EhArea("IMP")) out.push_back(kDicaD);
    if (c.EhArea("EXT")) out.push_back(kDicaE);
    // DIG groups 3 and above get the website tip with the jury's credentials; lower groups get
    // kDicaF.
    if (c.EhArea("DIG")) out.push_back(c.Grupo >= 3 ? DicaG(juri) : kDicaF);
    if (c.EhArea("DES") && c.Grupo == 1)
        out.push_back(kDicaA);
    else if (c.EhArea("PRM") && c.Grupo != 4)
        out.push_back(kDicaA);
    if (c.EhArea("TEC")) {
        if (c.NumeroEntre(101, 109))
            out.push_back(kDicaB);
        else if (c.NumeroEntre(201, 203))
            out.push_back(kDicaC);
        else if (c.NumeroEntre(301, 304))
            out.push_back(kDicaD);
    }
    if (c.EhArea("PRM")) {
        if (c.NumeroEntre(101, 313))
            out.push_back(kDicaA);
        else if (c.Numero > 401)
            out.push_back(kDicaH);
    }
    if (c.EhArea("DIR")) {
        if (c.NumeroEntre(101, 106))
            out.push_back(kDicaA);
        else if (c.Numero > 201)
            out.push_back(kDicaH);
    }
    if (c.EhArea("DES")) out.push_back(kDicaH);
    return out;
}

// --- Piece lists and messages -----------------------------------------------------------------

std::vector<std::string> LinhasDaLista(const std::vector<std::string>& materiais) {
    std::vector<std::string> out = materiais;
    // A list with exactly one material gets kLinhaDeSerie appended. Lists with zero or two or more
    // materials are returned unchanged.
    if (materiais.size() == 1) out.emplace_back(kLinhaDeSerie);
    return out;
}

std::string CampoDeMaterialIndicado(const TCategoria& categoria) {
    const TLinhaDeCampo* row = Procura(TabelaDeCampos(), categoria);
    // An empty Campo from a matching row is returned as it is; only a category with no matching
    // row gets kCampoPadrao.
    return row ? row->Campo : kCampoPadrao;
}

std::string MensagemTitulosAtualizados(std::string_view nomeDaMidia) {
    // The medium's name is upper-cased in the heading, while its later occurrence in the text
    // keeps the case it was given.
    return "OS ARQUIVOS DE " + AnsiUpperCase(nomeDaMidia) +
           " TIVERAM SEUS TÍTULOS ATUALIZADOS!!\n\n" +
           "Clique com o botão direito do mouse sobre o nome de cada " +
           "arquivo para:\n- renomear os seus " + std::string(nomeDaMidia) +
           " com os novos nomes " + "de arquivo exigidos pelo sistema.";
}

}  // namespace desk
