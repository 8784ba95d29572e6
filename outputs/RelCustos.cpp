// The cost form (see RelCustos.h).
#include "outputs/RelCustos.h"

#include <cmath>

#include "desk/AppState.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "outputs/ChecagemDasInscricoes.h"
#include "outputs/ElementosDoRelatorio.h"
#include "outputs/RelNaoEncontradas.h"
#include "platform/core/Bcd.h"
#include "platform/core/FormatSettings.h"
#include "platform/data/DataTypes.h"

namespace outputs {

using namespace platform::report;
using M = desk::TMidia;

// Each row holds the legend printed on the form, the names of its quantity, price and value
// labels, and the fee per counted unit. Row i belongs to class number i + 1 of the Classe enum, so
// the order of rows and of enumerators must stay the same. MontaLayout prints the rows top to
// bottom in this order.
const TClasseDeCusto kClassesDeCusto[kQtdClassesDeCusto] = {
    {"Mídias Integradas", "QRLabelIntegradas", "QRLabelPrecoIntegradas", "QRValorIntegradas", 1760},
    {"Branded Content", "QRLabelBrandedContent", "QRLabelPrecoBrandedContent",
     "QRValorBrandedContent", 725},
    {"Design - Cases", "QRLabelDesignCase", "QRLabelPrecoDesignCase", "QRValorDesignCase", 1390},
    {"Design - Peças Isoladas", "QRLabelDesignPeca", "QRLabelPrecoDesignPeca", "QRValorDesignPeca",
     500},
    {"Design - Peças em Conjunto", "QRLabelDesignSerie", "QRLabelPrecoDesignSerie",
     "QRValorDesignSerie", 750},
    {"Digital - Peças Isoladas", "QRLabelDigitalIsolado", "QRLabelPrecoDigitalIsolado",
     "QRValorDigitalIsolado", 450},
    {"Digital - Peças em Séries", "QRLabelDigitalSerie", "QRLabelPrecoDigitalSerie",
     "QRValorDigitalSerie", 360},
    {"Digital - Websites", "QRLabelWebsite", "QRLabelPrecoWebsite", "QRValorWebsite", 870},
    {"Filme - Peças Isoladas", "QRLabelFilmeIsolado", "QRLabelPrecoFilmeIsolado",
     "QRValorFilmeIsolado", 570},
    {"Filme - Peças em Séries", "QRLabelFilmeSerie", "QRLabelPrecoFilmeSerie", "QRValorFilmeSerie",
     470},
    {"Inovação", "QRLabelInovacao", "QRLabelPrecoInovacao", "QRValorInovacao", 690},
    {"Mkt. Direto - Campanhas e Programas", "QRLabelMktDirCamp", "QRLabelPrecoMktDirCamp",
     "QRValorMktDirCamp", 1045},
    {"Mkt. Direto - Peças Isoladas", "QRLabelMktDirIsolado", "QRLabelPrecoMktDirPeca",
     "QRValorMktDirIsolado", 485},
    {"Mkt. Direto - Peças em Séries", "QRLabelMktDirSerie", "QRLabelPrecoMktDirSerie",
     "QRValorMktDirSerie", 395},
    {"Midia", "QRLabelMidia", "QRLabelPrecoMidia", "QRValorMidia", 520},
    {"Mídia Exterior - Peças Isoladas", "QRLabelExteriorIsolado", "QRLabelPrecoExteriorIsolado",
     "QRValorExteriorIsolado", 460},
    {"Mídia Exterior - Peças em Séries", "QRLabelExteriorSerie", "QRLabelPrecoExteriorSerie",
     "QRValorExteriorSerie", 360},
    {"Mídia Impressas - Peças Isoladas", "QRLabelImpressaIsolado", "QRLabelPrecoImpressaIsolado",
     "QRValorImpressaIsolado", 490},
    {"Mídia Impressa - Peças em Séries", "QRLabelImpressaSerie", "QRLabelPrecoImpressaSerie",
     "QRValorImpressaSerie", 405},
    {"Promo & Live - Cases", "QRLabelPromoCase", "QRLabelPrecoPromoCase", "QRValorPromoCase", 1485},
    {"Promo & Live - Eventos", "QRLabelPromoEvento", "QRLabelPrecoPromoEvento",
     "QRValorPromoEvento", 1210},
    {"Promo & Live - Ações", "QRLabelPromoAcao", "QRLabelPrecoPromoAcao", "QRValorPromoAcao", 800},
    {"Promo & Live - Materiais Isolados", "QRLabelPromoPeca", "QRLabelPrecoPromoPeca",
     "QRValorPromoPeca", 485},
    {"Promo & Live - Materiais em Séries", "QRLabelPromoSerie", "QRLabelPrecoPromoSerie",
     "QRValorPromoSerie", 400},
    {"Rádio - Peças Isoladas", "QRLabelRadioIsolado", "QRLabelPrecoRadioIsolado",
     "QRValorRadioIsolado", 460},
    {"Rádio - Peças em Séries", "QRLabelRadioSerie", "QRLabelPrecoRadioSerie", "QRValorRadioSerie",
     365},
    {"RP", "QRLabelRP", "QRLabelPrecoRP", "QRValorRP", 800},
    {"Técnica - Filmes", "QRLabelTecnicaFilme", "QRLabelPrecoTecnicaFilme", "QRValorTecnicaFilme",
     320},
    {"Técnica - Fonogramas", "QRLabelTecnicaFonograma", "QRLabelPrecoTecnicaFonograma",
     "QRValorTecnicaFonograma", 240},
    {"Técnica - Peça Gráficas", "QRLabelTecnicaGrafica", "QRLabelPrecoTecnicaGrafica",
     "QRValorTecnicaGrafica", 240},
};

namespace {

// The classes by their number in the fee table (1 to 30).
enum Classe {
    // Numbering starts at 1 and follows kClassesDeCusto row by row, so c[classe - 1] picks the
    // counter and the fee of the same class. Inserting or reordering an enumerator without the
    // matching table row charges the wrong fee.
    kIntegradas = 1,
    kBrandedContent,
    kDesignCase,
    kDesignPeca,
    kDesignSerie,
    kDigitalIsolado,
    kDigitalSerie,
    kWebsite,
    kFilmeIsolado,
    kFilmeSerie,
    kInovacao,
    kMktDirCamp,
    kMktDirIsolado,
    kMktDirSerie,
    kMidia,
    kExteriorIsolado,
    kExteriorSerie,
    kImpressaIsolado,
    kImpressaSerie,
    kPromoCase,
    kPromoEvento,
    kPromoAcao,
    kPromoPeca,
    kPromoSerie,
    kRadioIsolado,
    kRadioSerie,
    kRP,
    kTecnicaFilme,
    kTecnicaFonograma,
    kTecnicaGrafica,
};

// The counted media whose sum is an entry's piece total.
constexpr M kMidiasDoTotal[] = {M::Filme,   M::Radio, M::Jornal, M::Revista, M::Exterior,
                                M::Digital, M::Promo, M::Design, M::Website};

// Adds the counts of only the listed media, e.g. the graphic media for Técnica group 3.
int Soma(const desk::TContagens& qt, std::initializer_list<M> midias) {
    int soma = 0;
    for (M midia : midias) soma += qt[midia];
    return soma;
}

// A piece number of exactly 1 adds 1 to the isolated class; above 1 adds the given amount to
// the series class.
void ContaPecas(TContadoresDeCusto& c, int pecas, Classe isolada, Classe serie, int naSerie) {
    // A count of zero or less adds nothing. For example, pecas = 1 adds 1 to the isolated class,
    // while pecas = 3 with naSerie = 3 adds 3 to the series class. Design passes naSerie = 1, so
    // its multi-piece entry adds only 1 to the series class.
    if (pecas == 1)
        c[isolada - 1] += 1;
    else if (pecas > 1)
        c[serie - 1] += naSerie;
}

}  // namespace

// Splits the category code into an area (position 1, length 3) and a group character (position 4).
// It then adds this entry's units to the counters of the matching classes. Counters are only ever
// increased, so the caller resets them. The area tests are independent, but at most one area block
// applies, since each compares against a different string.
void ContaInscricao(const TInscricaoDeCusto& inscricao, TContadoresDeCusto& contadores) {
    const std::string_view codigo = inscricao.CodCategoria;
    const std::string area = desk::CopiaAteFim(codigo, 1, 3);
    const std::string caractereDoGrupo = desk::CopiaAteFim(codigo, 4, 1);
    // grupo feeds the numeric group tests; the Técnica tests compare caractereDoGrupo as text
    // instead.
    const int grupo = platform::StrToInt(caractereDoGrupo);
    const desk::TContagens& qt = inscricao.Qt;
    TContadoresDeCusto& c = contadores;
    // Adds quanto to the counter of the class at index classe - 1.
    auto soma = [&](Classe classe, int quanto) { c[classe - 1] += quanto; };

    if (area == "INT") soma(kIntegradas, 1);
    // Membership is a substring search in this dotted list. The empty-area guard matters because
    // find of an empty string succeeds at position 0.
    constexpr std::string_view kAreasDeIsoladaOuSerie = "FIL.RAD.IMP.EXT.DIG.TEC";
    if (!area.empty() && kAreasDeIsoladaOuSerie.find(area) != std::string_view::npos) {
        // An entry whose Isolada value is null is counted as a series.
        const bool isolada = inscricao.Isolada.value_or(false);
        if (isolada) {
            // Digital groups below 3 are isolated pieces and group 3 is a website. Any other
            // Digital group adds nothing here.
            if (area == "DIG" && grupo < 3) soma(kDigitalIsolado, 1);
            if (area == "DIG" && grupo == 3) soma(kWebsite, 1);
            if (area == "FIL") soma(kFilmeIsolado, 1);
            if (area == "EXT") soma(kExteriorIsolado, 1);
            if (area == "IMP") soma(kImpressaIsolado, 1);
            if (area == "RAD") soma(kRadioIsolado, 1);
        } else {
            // A series adds its piece count, not 1. For example, a Filme series with 3 films adds
            // 3 to Filme - Peças em Séries. Impressa adds the Jornal and Revista counts together.
            if (area == "DIG") soma(kDigitalSerie, qt[M::Digital]);
            if (area == "FIL") soma(kFilmeSerie, qt[M::Filme]);
            if (area == "EXT") soma(kExteriorSerie, qt[M::Exterior]);
            if (area == "IMP") soma(kImpressaSerie, qt[M::Jornal] + qt[M::Revista]);
            if (area == "RAD") soma(kRadioSerie, qt[M::Radio]);
        }
        // Técnica is counted whether isolated or not. Group 1 counts films: 1 when isolated, else
        // the film count. Group 2 is split by the three-digit code number. Group 3 counts graphic
        // pieces the same way as group 1.
        if (area == "TEC") {
            // Group 1 without films adds nothing, because the following branches test other group
            // characters.
            if (caractereDoGrupo == "1" && qt[M::Filme] > 0) {
                soma(kTecnicaFilme, isolada ? 1 : qt[M::Filme]);
            } else if (caractereDoGrupo == "2" && (qt[M::Radio] > 0 || qt[M::Filme] > 0)) {
                // For example, 203 and 205 count films, while 201, 202 and 204 count phonograms by
                // radio spots. 206 counts films when there are any, else a single phonogram.
                const int numero = platform::StrToInt(desk::CopiaAteFim(codigo, 4, 3));
                if (numero == 203 || numero == 205)
                    soma(kTecnicaFilme, qt[M::Filme]);
                else if (numero == 201 || numero == 202 || numero == 204)
                    soma(kTecnicaFonograma, qt[M::Radio]);
                else if (numero == 206 && qt[M::Filme] > 0)
                    soma(kTecnicaFilme, qt[M::Filme]);
                else if (numero == 206)
                    soma(kTecnicaFonograma, 1);
            } else if (caractereDoGrupo == "3") {
                const int graficas = Soma(qt, {M::Jornal, M::Revista, M::Promo, M::Exterior});
                if (graficas > 0) soma(kTecnicaGrafica, isolada ? 1 : graficas);
            }
        }
    }
    // The nine media of kMidiasDoTotal give the piece total used by Promo group 4 and Mkt. Direto
    // group 2.
    int total = 0;
    for (M midia : kMidiasDoTotal) total += qt[midia];
    if (area == "PRM") {
        if (grupo == 1) soma(kPromoCase, 1);
        if (grupo == 2) soma(kPromoEvento, 1);
        if (grupo == 3) soma(kPromoAcao, 1);
        if (grupo == 4) {
            // Code number 404 counts as one isolated piece whatever its media. Otherwise the total
            // decides: a total of 1 gives one isolated piece, and a total of 4 adds 4 to the
            // series.
            const int pecas = desk::CopiaAteFim(codigo, 4, 3) == "404" ? 1 : total;
            ContaPecas(c, pecas, kPromoPeca, kPromoSerie, pecas);
        }
    }
    if (area == "DIR") {
        if (grupo == 1) soma(kMktDirCamp, 1);
        // As with Promo: a total of 1 is isolated, a total above 1 adds that total to the series,
        // and zero adds nothing.
        if (grupo == 2) ContaPecas(c, total, kMktDirIsolado, kMktDirSerie, total);
    }
    if (area == "DES") {
        if (grupo == 1) soma(kDesignCase, 1);
        // Groups 2 and 3 sum five media; group 4 uses only the Design count. Either way, an entry
        // of several pieces adds just 1 to the series.
        if (grupo == 2 || grupo == 3)
            ContaPecas(c, Soma(qt, {M::Exterior, M::Digital, M::Promo, M::Design, M::Website}),
                       kDesignPeca, kDesignSerie, 1);
        if (grupo == 4) ContaPecas(c, qt[M::Design], kDesignPeca, kDesignSerie, 1);
    }
    // These areas count one unit per entry regardless of media.
    if (area == "BRC") soma(kBrandedContent, 1);
    if (area == "RPB") soma(kRP, 1);
    if (area == "MID") soma(kMidia, 1);
    if (area == "INO") soma(kInovacao, 1);
}

// Goes through the currency type so that a value it cannot hold raises EConvertError instead of
// printing a wrong amount. Grouping and decimal separators come from the platform format settings.
std::string FormataDinheiro(double valor) {
    platform::Currency exato;
    if (!platform::TryDoubleToCurrency(valor, exato))
        throw platform::EConvertError("valor fora dos limites: " + std::to_string(valor));
    return platform::FormatCurr("#,###.00", exato);
}

// An empty class shows "---" instead of a money value. For example, 3 units at a fee of 470 give
// "R$ " followed by 1410 formatted.
std::string ValorDaLinha(int quantidade, int taxa) {
    if (quantidade <= 0) return "---";
    return "R$ " + FormataDinheiro(static_cast<double>(quantidade) * taxa);
}

// --- The layout -------------------------------------------------------------------------------

namespace {

// Row i of the class table starts at 230 + 50 × i, so the 30 rows end at 1730.
constexpr int kTopoDasLinhas = 230;
constexpr int kAlturaDaLinha = 50;

// A text of the company's row.
std::string Campo(TLinhasDeTexto& empresa, const char* nome) {
    // Gives the empty text when the company row is missing, so the captions still build.
    return empresa.Eof() ? std::string() : empresa.FieldValue(nome).Text;
}

}  // namespace

// The layout must exist before FormCreate, which writes into the labels it creates.
TRelCustos::TRelCustos(TConsultaPagina& consulta, platform::TDateTime hoje) {
    MontaLayout();
    FormCreate(consulta, hoje);
}

void TRelCustos::MontaLayout() {
    QuickReport.SetName("QuickReport");
    QuickReport.ReportTitle = kTituloRelCustos;
    QuickReport.PrintIfEmpty = false;

    auto* header = new TQRBand(&QuickReport, TQRBandType::rbColumnHeader);
    header->SetName("BandHeader");
    header->Height = 300;
    header->Frame.DrawBottom = true;
    QRImage1 = new TQRImage(header);
    QRImage1->SetName("QRImage1");
    QRImage1->SetBounds(0, 0, 250, 250);
    QRImage1->Stretch = true;
    // The caption is filled in FormCreate from the report header.
    QRLabel1 = NovoRotulo(header, "QRLabel1", 290, 50, kLarguraA4 - 290, 90, "", true);
    QRLabel1->Font.Size = 18;
    auto* titulo = NovoRotulo(header, "QRLabel3", 290, 160, kLarguraA4 - 290, 70,
                              "FORMULÁRIO DE CUSTOS", true);
    titulo->Font.Size = 14;

    auto* detail = new TQRBand(&QuickReport, TQRBandType::rbDetail);
    detail->SetName("BandDetail");
    detail->ForceNewPage = true;
    auto* memo1 = new TQRMemo(detail);
    memo1->SetName("QRMemo1");
    memo1->SetBounds(0, 40, kLarguraA4, 50);
    memo1->Lines = {"À Secretaria do Prêmio Marvolento,"};
    QRMemo2 = new TQRMemo(detail);
    QRMemo2->SetName("QRMemo2");
    QRMemo2->SetBounds(0, 110, kLarguraA4, 50);
    QRMemo2->AutoStretch = true;

    // Each class row gets a right-aligned quantity, its legend, the price text and a right-aligned
    // value. The three arrays are indexed like kClassesDeCusto.
    for (int i = 0; i < kQtdClassesDeCusto; ++i) {
        const TClasseDeCusto& classe = kClassesDeCusto[i];
        const int top = kTopoDasLinhas + i * kAlturaDaLinha;
        RotulosQuantidade[i] =
            NovoRotulo(detail, classe.RotuloQuantidade, 0, top, 120, 45, "", true);
        RotulosQuantidade[i]->Alignment = TAlignment::taRightJustify;
        NovoRotulo(detail, std::string(classe.RotuloQuantidade) + "Legenda", 170, top, 900, 45,
                   classe.Legenda);
        RotulosPreco[i] = NovoRotulo(detail, classe.RotuloPreco, 1080, top, 420, 45, "");
        RotulosValor[i] = NovoRotulo(detail, classe.RotuloValor, 1500, top, 400, 45, "", true);
        RotulosValor[i]->Alignment = TAlignment::taRightJustify;
    }
    // Works out to 230 + 30 × 50 + 20 = 1750, just below the last class row.
    const int depois = kTopoDasLinhas + kQtdClassesDeCusto * kAlturaDaLinha + 20;
    auto* rotuloTotal = NovoRotulo(detail, "QRLabelTotal", 1080, depois, 420, 50, "TOTAL =", true);
    rotuloTotal->Font.Size = 11;
    QRTotal = NovoRotulo(detail, "QRTotal", 1500, depois, 400, 50, "", true);
    QRTotal->Font.Size = 11;
    QRTotal->Alignment = TAlignment::taRightJustify;
    QRTotal->Frame.DrawTop = true;
    QRLabelAtencao = NovoRotulo(detail, "QRLabelAtencao", 100, depois + 90, kLarguraA4 - 200, 100,
                                kQRLabelAtencao, true);
    QRLabelAtencao->Alignment = TAlignment::taCenter;
    QRLabelAtencao->WordWrap = true;
    // The signature block sits at 2070, and the band ends 200 below it at 2270.
    const int assinatura = depois + 320;
    QRData = NovoRotulo(detail, "QRData", 0, assinatura - 60, 1100, 50, "");
    auto* linha = new TQRShape(detail);
    linha->SetName("QRShapeLinhaAssinatura");
    linha->Shape = TQRShapeType::qrsHorLine;
    linha->SetBounds(1100, assinatura - 20, 800, 20);
    NovoRotulo(detail, "QRLabelNome", 1100, assinatura + 10, 120, 45, "Nome: ");
    // Data-bound to the company row that FormCreate sets as the report's row source.
    NovoCampo(detail, "QRDBText19", "DirResp", 1220, assinatura + 10, 680, 45);
    NovoRotulo(detail, "QRLabelEmpresaResponsavel", 0, assinatura + 80, 640, 45,
               "Empresa Responsável pela Inscrição:");
    NovoCampo(detail, "QRDBText22", "Empresa", 640, assinatura + 80, 1260, 45, true);
    NovoRotulo(detail, "QRLabelTelefones", 0, assinatura + 135, 640, 45, "Telefones:");
    QRLabelTelCompleto =
        NovoRotulo(detail, "QRLabelTelCompleto", 640, assinatura + 135, 1260, 45, "", true);
    detail->Height = assinatura + 200;
    // The price captions are refilled every time the detail band prints.
    detail->BeforePrint = [this](TQRCustomBand&, bool&) { BandDetailBeforePrint(); };
}

void TRelCustos::FormCreate(TConsultaPagina& consulta, platform::TDateTime hoje) {
    const desk::TAppState& app = desk::AppState();
    const desk::TCabecalhoRelatorio cabecalho = desk::CabecalhoRelatorio();
    QRLabel1->Caption = cabecalho.Caption;
    if (!cabecalho.Logo.empty()) QRImage1->LoadFromFile(cabecalho.Logo);

    // The company code enters both statements as a decimal integer.
    const std::string empresaAtiva = std::to_string(app.CodEmpresaAtiva);
    std::shared_ptr<TLinhasDeTexto> empresa =
        TLinhasDeTexto::Consulta(consulta,
                                 {"SELECT Empresa, DirResp, DDD, Telefone1, Telefone2, Cidade",
                                  "FROM Empresas", "WHERE CodEmpresa = " + empresaAtiva},
                                 {"Empresa", "DirResp", "DDD", "Telefone1", "Telefone2", "Cidade"});
    // The company query is the report's row source. With PrintIfEmpty off, a missing company row
    // leaves the report without a detail band.
    QuickReport.SetRowSource(empresa);
    empresa->First();
    // For example, "( DDD ) Telefone1  Telefone2", with two blanks between the phones.
    QRLabelTelCompleto->Caption = "( " + Campo(*empresa, "DDD") + " ) " +
                                  Campo(*empresa, "Telefone1") + "  " +
                                  Campo(*empresa, "Telefone2");
    QRData->Caption = desk::NomeProprio(Campo(*empresa, "Cidade")) + ", " +
                      platform::FormatDateTime("dd 'de' mmmm 'de' yyyy", hoje);

    // Required because ContaInscricao only adds to the counters.
    Contadores.fill(0);
    // The count columns follow kMidiasDoTotal, so linha[2 + i] holds the count of
    // kMidiasDoTotal[i].
    std::vector<std::string> colunas = {"CodCategoria", "Isolada"};
    for (M midia : kMidiasDoTotal) colunas.push_back(desk::DadosDaMidia(midia).Contagem);
    std::string selecionadas;
    for (const std::string& coluna : colunas)
        selecionadas += (selecionadas.empty() ? "" : ", ") + coluna;
    const std::vector<std::vector<std::string>> inscricoes = consulta.Linhas(
        {"SELECT " + selecionadas, "FROM Trabalhos", "WHERE CodEmpresa = " + empresaAtiva},
        colunas);
    for (const std::vector<std::string>& linha : inscricoes) {
        TInscricaoDeCusto inscricao;
        inscricao.CodCategoria = linha[0];
        // A null Isolada stays unset; any text other than the data layer's true text means false.
        if (!linha[1].empty()) inscricao.Isolada = linha[1] == platform::data::messages::kTextTrue;
        for (size_t i = 0; i < std::size(kMidiasDoTotal); ++i)
            inscricao.Qt[kMidiasDoTotal[i]] =
                linha[2 + i].empty() ? 0 : platform::StrToInt(linha[2 + i]);
        ContaInscricao(inscricao, Contadores);
    }

    // Summed as a 64-bit integer product of count and fee, so the total is exact before it becomes
    // a double. For example, 2 isolated films plus a 3-film series give 2 × 570 + 3 × 470 = 2550.
    int64_t soma = 0;
    for (int i = 0; i < kQtdClassesDeCusto; ++i) {
        RotulosQuantidade[i]->Caption = std::to_string(Contadores[i]);
        RotulosValor[i]->Caption = ValorDaLinha(Contadores[i], kClassesDeCusto[i].Taxa);
        soma += static_cast<int64_t>(Contadores[i]) * kClassesDeCusto[i].Taxa;
    }
    Total = static_cast<double>(soma);
    QRTotal->Caption = "R$ " + FormataDinheiro(Total);
    // The memo reuses QRTotal's caption, so the sum in the text always equals the printed total.
    QRMemo2->Lines = {
        "   Estamos anexando a este formulário a quantia de " + QRTotal->Caption + " ( " +
        desk::ValorPorExtenso(Total) + " ) referente a nossas inscrições no Prêmio Marvolento " +
        desk::NomeDaRegional(app.CodRegionalAtiva) + " " + app.Ano + ", assim discriminadas:"};
}

void TRelCustos::BandDetailBeforePrint() {
    for (int i = 0; i < kQtdClassesDeCusto; ++i)
        RotulosPreco[i]->Caption = "x  R$ " + FormataDinheiro(kClassesDeCusto[i].Taxa) + " = ";
}

// The entries are checked before the form is built. With errors, the user is alerted and the
// attention label keeps its text; without errors, the label is emptied. The title set here
// replaces the one set in MontaLayout.
void ImprimeFormularioDeCustos(TConsultaPagina& consulta) {
    const bool semErros = ChecaInscricoes(consulta);
    if (!semErros) desk::Alerta(kAvisoCustosComErros);
    TRelCustos rel(consulta);
    rel.QuickReport.ReportTitle = desk::AppState().NomeEmpresaAtiva + " - " + kTituloRelCustos;
    if (semErros) rel.QRLabelAtencao->Caption.clear();
    rel.QuickReport.Preview();
}

}  // namespace outputs
