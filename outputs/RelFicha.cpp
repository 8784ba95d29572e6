// The technical sheets and the identification labels (see RelFicha.h).
#include "outputs/RelFicha.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "desk/AppState.h"
#include "desk/CategoryRules.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "outputs/ElementosDoRelatorio.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/StringList.h"
#include "platform/data/DataTypes.h"
#include "platform/ui/Dialogs.h"

namespace outputs {

using namespace platform::report;

// Builds the award line from the active regional's name and the active year, separated by single
// spaces. TitleBeforePrint puts it above the award name, and TRelEtiqueta puts it on every label.
std::string LinhaDaPremiacao() {
    const desk::TAppState& app = desk::AppState();
    return "Prêmio Marvolento " + desk::NomeDaRegional(app.CodRegionalAtiva) + " " + app.Ano;
}

// Returns the logo path only when it exists as a regular file, and returns an empty string
// otherwise. For year "2020" the path is PathExe followed by "qz2020.jpg". No separator is added,
// so PathExe has to end with one.
std::string LogoDaPremiacao() {
    const desk::TAppState& app = desk::AppState();
    // With no executable folder known there is nothing to look in, so the result is empty and
    // callers keep the image as it is.
    if (app.PathExe.empty()) return {};
    const std::string logo = app.PathExe + "qz" + app.Ano + ".jpg";
    struct stat info {};
    // stat failing gives an empty result, and so does a directory with the logo's name (S_ISREG is
    // false). Callers test for empty before LoadFromFile.
    return ::stat(logo.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? logo : std::string();
}

namespace {

// The columns of a sheet row that the report reads.
const std::vector<std::string> kColunasDaFicha = {"Cinsc",
                                                  "Titulo",
                                                  "Agencia",
                                                  "Parceria",
                                                  "Cliente",
                                                  "Produto",
                                                  "PrimVeiculacao",
                                                  "Isolada",
                                                  "DiretorCriacao",
                                                  "Planejamento",
                                                  "Redacao",
                                                  "DiretorArte",
                                                  "ProducaoRTVC",
                                                  "ProducaoGrafica",
                                                  "TecnologiaDigital",
                                                  "OutrosAgencia1",
                                                  "OutrosAgencia2",
                                                  "OutrosAgencia3",
                                                  "OutrosAgencia4",
                                                  "Midia",
                                                  "Atendimento",
                                                  "Aprovacao",
                                                  "ProdutoraFilme",
                                                  "DiretorFilme",
                                                  "ProdutoraAudio",
                                                  "DiretorAudio",
                                                  "Finalizacao",
                                                  "EstudioFotografia",
                                                  "Fotografo",
                                                  "EstudioIlustracao",
                                                  "Ilustrador",
                                                  "ManipulacaoDigital",
                                                  "OutrosFornecedor1",
                                                  "OutrosFornecedor2",
                                                  "OutrosFornecedor3",
                                                  "OutrosFornecedor4",
                                                  "QtFilme",
                                                  "QtRadio",
                                                  "QtJornal",
                                                  "QtRevista",
                                                  "QtExterior",
                                                  "QtDigital",
                                                  "QtWebsite",
                                                  "QtPromo",
                                                  "QtDesign",
                                                  "QtVideocase",
                                                  "QtApresentacao",
                                                  "Empresa",
                                                  "DDD",
                                                  "Telefone1",
                                                  "Telefone2",
                                                  "Premiacao",
                                                  "Categoria",
                                                  "SiglaDaPremiacao",
                                                  "NumeroDaCategoria"};

// A caption and its field on one line of the sheet.
struct TLinhaDaFicha {
    // An empty caption prints no label. This is how the continuation lines of "Outros Créditos"
    // sit under a single caption.
    const char* Legenda;
    // Serves both as the column read from the row and as the suffix of the component names
    // ("Legenda" + Campo, "QRDB" + Campo). Those names stay distinct only while each column
    // appears once on the sheet.
    const char* Campo;
};

// The agency credits in print order. The three rows with empty captions continue "OutrosAgencia1"
// on the lines below it.
const TLinhaDaFicha kCreditosDaAgencia[] = {
    {"Dir. de Criação:", "DiretorCriacao"},
    {"Planejamento:", "Planejamento"},
    {"Redação:", "Redacao"},
    {"Direção de Arte:", "DiretorArte"},
    {"Produção de RTVC:", "ProducaoRTVC"},
    {"Produção Gráfica:", "ProducaoGrafica"},
    {"Tecnologia Digital:", "TecnologiaDigital"},
    {"Outros Créditos:", "OutrosAgencia1"},
    {"", "OutrosAgencia2"},
    {"", "OutrosAgencia3"},
    {"", "OutrosAgencia4"},
    {"Mídia:", "Midia"},
    {"Atendimento:", "Atendimento"},
    {"Aprovação:", "Aprovacao"},
};
// The supplier credits in print order, with the same blank-caption continuation for the extra
// "Outros Créditos" rows.
const TLinhaDaFicha kCreditosDosFornecedores[] = {
    {"Produtora de Filme:", "ProdutoraFilme"},
    {"Direção do Filme:", "DiretorFilme"},
    {"Produtora de Áudio:", "ProdutoraAudio"},
    {"Direção do Áudio:", "DiretorAudio"},
    {"Finalização:", "Finalizacao"},
    {"Estúdio de Fotografia:", "EstudioFotografia"},
    {"Fotógrafo:", "Fotografo"},
    {"Estúdio de Ilustração:", "EstudioIlustracao"},
    {"Ilustrador:", "Ilustrador"},
    {"Manipulação Digital:", "ManipulacaoDigital"},
    {"Outros Créditos:", "OutrosFornecedor1"},
    {"", "OutrosFornecedor2"},
    {"", "OutrosFornecedor3"},
    {"", "OutrosFornecedor4"},
};
// The media counts are split over two rows (seven here, four in kQuantidades2) so that each row
// fits across the page.
const TLinhaDaFicha kQuantidades1[] = {{"Filmes:", "QtFilme"},
                                       {"Rádio:", "QtRadio"},
                                       {"Jornais:", "QtJornal"},
                                       {"Revistas:", "QtRevista"},
                                       {"Mídia Exterior:", "QtExterior"},
                                       {"Midia Digital:", "QtDigital"},
                                       {"Websites:", "QtWebsite"}};
const TLinhaDaFicha kQuantidades2[] = {{"Peças de Promo ou Mkt.Dir:", "QtPromo"},
                                       {"Peças de Design:", "QtDesign"},
                                       {"Videocase:", "QtVideocase"},
                                       {"Apresentação:", "QtApresentacao"}};

// The vertical step between consecutive lines. With kAltura at 45 this leaves a 7-unit gap between
// labels.
constexpr int kPasso = 52;
constexpr int kAltura = 45;
// The left edge of the field column. Captions start at 40 and are 510 wide, so they end 10 short
// of the field.
constexpr int kColunaDoCampo = 560;

// A line of the sheet: the caption at the left and the field after it.
void LinhaDaFicha(TQRCustomBand* band, int& top, const TLinhaDaFicha& linha) {
    // Blank-caption rows skip the caption label, so only the field is placed at kColunaDoCampo.
    if (*linha.Legenda)
        NovoRotulo(band, std::string("Legenda") + linha.Campo, 40, top, kColunaDoCampo - 50,
                   kAltura, linha.Legenda);
    // The field runs from the field column to the page's right edge.
    NovoCampo(band, std::string("QRDB") + linha.Campo, linha.Campo, kColunaDoCampo, top,
              kLarguraA4 - kColunaDoCampo, kAltura);
    // top is passed by reference, so the order of LinhaDaFicha calls is the vertical order of the
    // lines on the band.
    top += kPasso;
}

// A heading of the sheet.
void Titulo(TQRCustomBand* band, int& top, const std::string& name, const std::string& caption) {
    // A heading gets 15 units of space above it. Below it the step is kPasso + 5, so the next line
    // starts 72 units lower.
    top += 15;
    NovoRotulo(band, name, 0, top, kLarguraA4, kAltura, caption, true)->Font.Size = 11;
    top += kPasso + 5;
}

// A line of counts: each caption followed by its count (bold), side by side.
void LinhaDeQuantidades(TQRCustomBand* band, int top, const TLinhaDaFicha* linhas, size_t n) {
    int left = 0;
    for (size_t i = 0; i < n; ++i) {
        // The caption width is estimated from its character count. For "Filmes:" (7 characters) it
        // is 20 + 7·17 = 139. The count field follows at 139 and is 60 wide, and the next caption
        // starts at 139 + 70 = 209, leaving a 10-unit gap.
        const int largura = 20 + static_cast<int>(std::string(linhas[i].Legenda).size()) * 17;
        NovoRotulo(band, std::string("Legenda") + linhas[i].Campo, left, top, largura, kAltura,
                   linhas[i].Legenda);
        NovoCampo(band, std::string("QRDB") + linhas[i].Campo, linhas[i].Campo, left + largura, top,
                  60, kAltura, true);
        // top is passed by value, so the caller must advance it after each row of counts.
        left += largura + 70;
    }
}

// A small framed box with its caption.
TQRLabel* Caixa(TQRCustomBand* band, const std::string& name, int left, int top, int width) {
    // The box starts with a single space as its caption. DetailBeforePrint resets it to a space,
    // or to "X" for the chosen kind, on every row.
    TQRLabel* caixa = NovoRotulo(band, name, left, top, width, kAltura, " ", true);
    caixa->Frame.SetAll(true);
    caixa->Alignment = TAlignment::taCenter;
    return caixa;
}

}  // namespace

// --- TRelFicha --------------------------------------------------------------------------------

TRelFicha::TRelFicha()
    : SQL{"SELECT T.*, P.Premiacao, C.Categoria, A.Agencia, E.*,SUBSTRING(T.CodCategoria FROM 1 "
          "FOR 3) As SiglaDaPremiacao, SUBSTRING(T.CodCategoria FROM 4 FOR 3) As "
          "NumeroDaCategoria",
          "FROM Trabalhos T",
          "LEFT JOIN Premiacoes P ON (SUBSTRING(T.CodCategoria FROM 1 FOR 3) = P.CodPremiacao)",
          "LEFT JOIN Categorias C ON (C.CodCategoria = T.CodCategoria)",
          "LEFT JOIN Agencias A ON (A.CodAgencia = T.CodAgencia) ",
          "LEFT JOIN Empresas E ON (E.CodEmpresa = T.CodEmpresa)",
          "WHERE T.Cinsc = 1 AND T.CodEmpresa = 1",
          "ORDER BY T.Cinsc"} {
    // SQL holds the statement one line per element. Element 6, the WHERE line, is a placeholder
    // that ImprimeTodasAsFichas and ImprimeFichaAtual overwrite before AbreQueryTrabalhos.
    // SiglaDaPremiacao and NumeroDaCategoria are the first three and the next three characters of
    // the category code.
    QuickReport.SetName("QuickReport");
    QuickReport.ReportTitle = kTituloRelFicha;
    // With no rows for the selection, no pages are produced.
    QuickReport.PrintIfEmpty = false;
    QuickReport.FirstPageHeader = true;

    // A page header band, printed at the top of each page including the first, with a line along
    // its bottom.
    auto* title = new TQRBand(&QuickReport, TQRBandType::rbPageHeader);
    title->SetName("Title");
    title->Height = 290;
    title->Frame.DrawBottom = true;
    QRImage1 = new TQRImage(title);
    QRImage1->SetName("QRImage1");
    QRImage1->SetBounds(0, 0, 250, 250);
    QRImage1->Stretch = true;
    // Filled at print time with two lines (the award line, then the award name). AutoStretch and
    // WordWrap let it grow past 90 when the text is long.
    QRLabel1 = NovoRotulo(title, "QRLabel1", 290, 20, 1100, 90, "", true);
    QRLabel1->Font.Size = 14;
    QRLabel1->AutoStretch = true;
    QRLabel1->WordWrap = true;
    NovoRotulo(title, "QRLabelFichaTecnica", 290, 190, 1100, 60, "FICHA TÉCNICA", true)->Font.Size =
        14;
    auto* inscricao = NovoRotulo(title, "QRLabelInscricao", 1450, 20, 450, 50, "INSCRIÇÃO Nº");
    inscricao->Alignment = TAlignment::taCenter;
    // The entry number is read from the current row and printed large in a framed box.
    auto* numero = NovoCampo(title, "QRDBTextCinsc", "Cinsc", 1450, 70, 450, 70, true);
    numero->Font.Size = 16;
    numero->Alignment = TAlignment::taCenter;
    numero->Frame.SetAll(true);
    auto* regional = NovoRotulo(title, "QRLabelRegionalLegenda", 1450, 160, 220, 60, "REGIONAL:");
    regional->Frame.SetAll(true);
    QRLabelRegional = NovoRotulo(title, "QRLabelRegional", 1670, 160, 230, 60, "", true);
    QRLabelRegional->Frame.SetAll(true);
    QRLabelRegional->Alignment = TAlignment::taCenter;
    // The title is refilled every time the header prints, so its award name follows the row being
    // printed.
    title->BeforePrint = [this](TQRCustomBand&, bool&) { TitleBeforePrint(); };

    auto* detail = new TQRBand(&QuickReport, TQRBandType::rbDetail);
    detail->SetName("Detail");
    // Each entry's sheet starts on a new page.
    detail->ForceNewPage = true;
    // top is the running vertical position on the detail band. Every helper below advances it, and
    // the band height is taken from it at the end.
    int top = 30;
    NovoRotulo(detail, "LegendaCategoria", 40, top, kColunaDoCampo - 50, kAltura, "Categoria:");
    QRLabelCategoria = NovoRotulo(detail, "QRLabelCategoria", kColunaDoCampo, top,
                                  kLarguraA4 - kColunaDoCampo, kAltura, "", true);
    top += kPasso + 10;
    // Two framed boxes, one for a single piece and one for a series. DetailBeforePrint marks at
    // most one of them with "X".
    QRLabelIsolada = Caixa(detail, "QRLabelIsolada", kColunaDoCampo, top, 50);
    NovoRotulo(detail, "LegendaIsolada", kColunaDoCampo + 70, top, 300, kAltura, "Peça Isolada");
    QRLabelSerie = Caixa(detail, "QRLabelSerie", kColunaDoCampo + 420, top, 50);
    NovoRotulo(detail, "LegendaSerie", kColunaDoCampo + 490, top, 200, kAltura, "Série");
    top += kPasso + 15;
    LinhaDaFicha(detail, top, {"Título:", "Titulo"});
    // Agency and partnership share one line. LinhaDaFicha is not used here, so top is advanced by
    // hand afterwards.
    NovoRotulo(detail, "LegendaAgencia", 40, top, kColunaDoCampo - 50, kAltura, "Agência:");
    NovoCampo(detail, "QRDBAgencia", "Agencia", kColunaDoCampo, top, 700, kAltura);
    NovoRotulo(detail, "LegendaParceria", 1280, top, 180, kAltura, "Parceria: ");
    NovoCampo(detail, "QRDBParceria", "Parceria", 1460, top, kLarguraA4 - 1460, kAltura);
    top += kPasso;
    LinhaDaFicha(detail, top, {"Cliente:", "Cliente"});
    LinhaDaFicha(detail, top, {"Produto:", "Produto"});
    // The caption is too long for the caption column, so its field starts at 1060 instead of
    // kColunaDoCampo.
    NovoRotulo(detail, "LegendaPrimVeiculacao", 40, top, 1000, kAltura,
               "Data de Início, Lançamento ou Primeira Veiculação:");
    NovoCampo(detail, "QRDBPrimVeiculacao", "PrimVeiculacao", 1060, top, 840, kAltura);
    top += kPasso;
    Titulo(detail, top, "QRLabelAgencia", "AGÊNCIA");
    for (const TLinhaDaFicha& linha : kCreditosDaAgencia) LinhaDaFicha(detail, top, linha);
    Titulo(detail, top, "QRLabelFornecedores", "FORNECEDORES");
    for (const TLinhaDaFicha& linha : kCreditosDosFornecedores) LinhaDaFicha(detail, top, linha);
    top += 20;
    NovoRotulo(
        detail, "QRLabelQuantidades", 0, top, kLarguraA4, kAltura,
        "Quantidades de materiais de cada tipo enviados para avaliação nesta inscrição:", true);
    top += kPasso;
    // LinhaDeQuantidades leaves top unchanged, hence the explicit step after each row.
    LinhaDeQuantidades(detail, top, kQuantidades1, std::size(kQuantidades1));
    top += kPasso;
    LinhaDeQuantidades(detail, top, kQuantidades2, std::size(kQuantidades2));
    top += kPasso + 30;
    NovoRotulo(detail, "LegendaEmpresa", 0, top, 400, kAltura, "Empresa Responsável:");
    NovoCampo(detail, "QRDBEmpresa", "Empresa", 400, top, 700, kAltura, true);
    NovoRotulo(detail, "LegendaTelefones", 1120, top, 190, kAltura, "Telefones:");
    QRLabelTelefones =
        NovoRotulo(detail, "QRLabelTelefones", 1310, top, kLarguraA4 - 1310, kAltura, "", true);
    // The band height is the last line's top plus one step, so everything placed above fits inside
    // it.
    detail->Height = top + kPasso;
    detail->BeforePrint = [this](TQRCustomBand&, bool&) { DetailBeforePrint(); };
}

// The WHERE line for every entry of the active company, with the company number written as a
// decimal integer.
std::string TRelFicha::SelecaoDaEmpresa() {
    return "WHERE T.CodEmpresa = " + std::to_string(desk::AppState().CodEmpresaAtiva);
}

// The WHERE line for one entry of the active company. For cinsc 42 and company 7 it gives "WHERE
// T.Cinsc = 42 AND T.CodEmpresa = 7".
std::string TRelFicha::SelecaoDaInscricao(int32_t cinsc) {
    return "WHERE T.Cinsc = " + std::to_string(cinsc) +
           " AND T.CodEmpresa = " + std::to_string(desk::AppState().CodEmpresaAtiva);
}

// Runs the current SQL for the columns in kColunasDaFicha and makes the result the report's row
// source. SQL[6] must already be replaced, and Campo and the band hooks return empty text until
// this has run.
void TRelFicha::AbreQueryTrabalhos(TConsultaPagina& consulta) {
    QueryTrabalhos = TLinhasDeTexto::Consulta(consulta, SQL, kColunasDaFicha);
    QuickReport.SetRowSource(QueryTrabalhos);
}

// The text of a column in the current row. With no query, or past the last row, it returns an
// empty string instead of reading the dataset.
std::string TRelFicha::Campo(const char* nome) const {
    return QueryTrabalhos && !QueryTrabalhos->Eof() ? QueryTrabalhos->FieldValue(nome).Text
                                                    : std::string();
}

void TRelFicha::TitleBeforePrint() {
    // "\r\n" splits the caption into the award line and the row's award name. The label's word
    // wrap and stretch handle long names.
    QRLabel1->Caption = LinhaDaPremiacao() + "\r\n" + Campo("Premiacao");
    // The image is loaded only when the logo file exists. Otherwise it keeps whatever it showed
    // before.
    if (const std::string logo = LogoDaPremiacao(); !logo.empty()) QRImage1->LoadFromFile(logo);
    QRLabelRegional->Caption = desk::AppState().CodRegionalAtiva;
}

void TRelFicha::DetailBeforePrint() {
    // The category prints as its number and name. With NumeroDaCategoria "012" and Categoria
    // "Filme" this gives "012 - Filme".
    QRLabelCategoria->Caption = Campo("NumeroDaCategoria") + " - " + Campo("Categoria");
    // With DDD "11", Telefone1 "1234" and an empty Telefone2, this gives "( 11 ) 1234 / ". The
    // separators stay even when fields are empty.
    QRLabelTelefones->Caption =
        "( " + Campo("DDD") + " ) " + Campo("Telefone1") + " / " + Campo("Telefone2");
    // Both boxes are cleared first because the same labels serve every row. Without this, an
    // earlier row's "X" would remain.
    QRLabelSerie->Caption = " ";
    QRLabelIsolada->Caption = " ";
    // An empty Isolada (not decided) leaves both boxes blank. Text equal to kTextTrue marks the
    // single-piece box, and any other text marks the series box.
    if (const std::string isolada = Campo("Isolada"); !isolada.empty())
        (isolada == platform::data::messages::kTextTrue ? QRLabelIsolada : QRLabelSerie)->Caption =
            "X";
    QRLabelRegional->Caption = desk::AppState().CodRegionalAtiva;
}

// --- The labels -------------------------------------------------------------------------------

std::vector<TEtiqueta> EtiquetasDasInscricoes(TConsultaPagina& consulta,
                                              std::optional<int32_t> cinsc) {
    // Labels are produced only for these four printed media. ficha[4 + m] holds the count of
    // kImpressas[m].
    const desk::TMidia kImpressas[] = {desk::TMidia::Jornal, desk::TMidia::Revista,
                                       desk::TMidia::Promo, desk::TMidia::Design};
    std::vector<std::string> colunas = {"CodCategoria", "Titulo", "Cliente", "Agencia"};
    std::string selecao = "SELECT T.CodCategoria, T.Titulo, T.Cliente, A.Agencia";
    // Each medium's count column is appended to the column list and to the SELECT in the same
    // order. This keeps the positions read below aligned with the loop index.
    for (desk::TMidia midia : kImpressas) {
        const std::string contagem = desk::DadosDaMidia(midia).Contagem;
        colunas.push_back(contagem);
        selecao += ", T." + contagem;
    }
    std::string onde = "WHERE T.CodEmpresa = " + std::to_string(desk::AppState().CodEmpresaAtiva);
    // With cinsc given, only that entry of the active company is selected. nullopt selects all of
    // the company's entries.
    if (cinsc) onde += " AND T.Cinsc = " + std::to_string(*cinsc);
    std::vector<std::vector<std::string>> fichas = consulta.Linhas(
        {selecao, "FROM Trabalhos T", "LEFT JOIN Agencias A ON A.CodAgencia = T.CodAgencia", onde},
        colunas);
    // By agency name, then category code, as the organiser sorts the pieces.
    std::stable_sort(fichas.begin(), fichas.end(), [](const auto& a, const auto& b) {
        // Column 3 is the agency and column 0 the category code. stable_sort keeps the query's
        // order among rows that tie on both.
        const int agencia = platform::CompareText(a[3], b[3]);
        return agencia != 0 ? agencia < 0 : platform::CompareText(a[0], b[0]) < 0;
    });
    std::vector<TEtiqueta> etiquetas;
    for (const std::vector<std::string>& ficha : fichas) {
        for (size_t m = 0; m < std::size(kImpressas); ++m) {
            const std::string& texto = ficha[4 + m];
            // An empty count counts as zero pieces.
            const int quantidade = texto.empty() ? 0 : platform::StrToInt(texto);
            // One label per piece. A count of zero or less produces no labels for that medium.
            for (int peca = 1; peca <= quantidade; ++peca) {
                char numero[32];
                // Numbers the piece within its medium's count, padded to two digits. Piece 3 of 12
                // gives "03/12", and counts above 99 print in full.
                std::snprintf(numero, sizeof numero, "%02d/%02d", peca, quantidade);
                // Fields follow TEtiqueta's order: two pieces of the category code (from positions
                // 1 and 4), then title (ficha[1]), agency (ficha[3]), client (ficha[2]) and the
                // piece number.
                etiquetas.push_back({desk::CopiaAteFim(ficha[0], 1, 3),
                                     desk::CopiaAteFim(ficha[0], 4, 3), ficha[1], ficha[3],
                                     ficha[2], numero});
            }
        }
    }
    // Labels come out grouped per entry in the sorted order, and within an entry by medium in
    // kImpressas order.
    return etiquetas;
}

TRelEtiqueta::TRelEtiqueta() {
    QuickReport.SetName("QuickReport");
    QuickReport.ReportTitle = kTituloRelEtiqueta;
    QuickReport.PrintIfEmpty = false;
    QuickReport.FirstPageHeader = true;
    // Labels print two to a row across the page, 100 units apart.
    QuickReport.Page.Columns = 2;
    QuickReport.Page.ColumnSpace = 100;
    // desk::ImpressoraA4 runs each time the report starts printing.
    QuickReport.BeforePrint = [](TQuickRep&, bool&) { desk::ImpressoraA4(); };

    auto* title = new TQRBand(&QuickReport, TQRBandType::rbPageHeader);
    title->SetName("Title");
    title->Height = 150;
    auto* cabecalho =
        NovoRotulo(title, "QRLabelTitulo", 0, 10, kLarguraA4, 60, kTituloRelEtiqueta, true);
    cabecalho->Font.Size = 14;
    cabecalho->Alignment = TAlignment::taCenter;
    NovoRotulo(title, "QRLabelSubtitulo", 0, 80, kLarguraA4, 50,
               "Recorte e cole no verso ou na embalagem de cada peça apresentada.")
        ->Alignment = TAlignment::taCenter;

    // The width of one label column: the page width minus the column gap, halved.
    constexpr int kLargura = (kLarguraA4 - 100) / 2;
    auto* detail = new TQRBand(&QuickReport, TQRBandType::rbDetail);
    detail->SetName("Detail");
    detail->Height = 790;
    detail->Frame.SetAll(true);
    QRImage1 = new TQRImage(detail);
    QRImage1->SetName("QRImage1");
    // The logo is centered horizontally in the label column.
    QRImage1->SetBounds((kLargura - 150) / 2, 15, 150, 150);
    QRImage1->Stretch = true;
    QRLabelPremiacao = NovoRotulo(detail, "QRLabelPremiacao", 10, 175, kLargura - 20, 45, "", true);
    QRLabelPremiacao->Alignment = TAlignment::taCenter;
    NovoRotulo(detail, "QRLabelEtiqueta", 10, 225, kLargura - 20, 45, "ETIQUETA DE IDENTIFICAÇÃO",
               true)
        ->Alignment = TAlignment::taCenter;
    // Makes a bold memo that runs from its left edge to 20 units short of the column's right edge.
    auto memo = [&](const char* name, int left, int top, int height) {
        auto* m = new TQRMemo(detail);
        m->SetName(name);
        m->SetBounds(left, top, kLargura - left - 20, height);
        m->Font.Bold = true;
        return m;
    };
    NovoRotulo(detail, "QRLabelTituloLegenda", 20, 290, 300, 40, "Título:");
    MemoTitulo = memo("MemoTitulo", 20, 335, 90);
    NovoRotulo(detail, "QRLabelAgenciaLegenda", 20, 440, 160, 40, "Agência:");
    MemoAgencia = memo("MemoAgencia", 180, 440, 45);
    NovoRotulo(detail, "QRLabelClienteLegenda", 20, 500, 300, 40, "Cliente :");
    MemoCliente = memo("MemoCliente", 20, 545, 90);
    auto* categoria = NovoRotulo(detail, "QRLabelCategoriaLegenda", 20, 660, 420, 110, "");
    categoria->Frame.SetAll(true);
    NovoRotulo(detail, "QRLabelCategoriaCaixa", 35, 670, 200, 40, "Categoria:");
    NovoCampo(detail, "QRDBPremiacao", "Premiacao + ' ' + Categoria", 35, 715, 390, 45, true)
        ->Font.Size = 12;
    auto* peca = NovoRotulo(detail, "QRLabelPecaLegenda", 470, 660, kLargura - 490, 110, "");
    peca->Frame.SetAll(true);
    NovoRotulo(detail, "QRLabelPecaCaixa", 485, 670, 200, 40, "Peça:");
    NovoCampo(detail, "QRDBPeca", "Peca", 485, 715, kLargura - 520, 45, true)->Font.Size = 12;
    detail->BeforePrint = [this](TQRCustomBand&, bool&) { DetailBeforePrint(); };

    // A child band that prints after each label, adding a 60-high strip with a line along its top.
    auto* child = new TQRChildBand(&QuickReport, detail);
    child->SetName("ChildBand1");
    child->Height = 60;
    child->Frame.DrawTop = true;

    // Gives the report an empty row source straight away. A report that is never filled prints
    // nothing, since PrintIfEmpty is false.
    PreencheEtiquetas({});
}

// Turns the labels into rows of a new table with Ids 1 to n and makes it the row source. This
// replaces the table set earlier, and DetailBeforePrint reads from whichever table is current.
void TRelEtiqueta::PreencheEtiquetas(const std::vector<TEtiqueta>& etiquetas) {
    std::vector<std::vector<std::string>> linhas;
    for (const TEtiqueta& e : etiquetas)
        linhas.push_back({std::to_string(linhas.size() + 1), e.Premiacao, e.Categoria, e.Titulo,
                          e.Agencia, e.Cliente, e.Peca});
    TableEtiquetas = std::make_shared<TLinhasDeTexto>(
        std::vector<std::string>{"Id", "Premiacao", "Categoria", "Titulo", "Agencia", "Cliente",
                                 "Peca"},
        std::move(linhas));
    QuickReport.SetRowSource(TableEtiquetas);
}

// Runs once per label. It refreshes the award line and logo, and copies title, agency and client
// from the current row into their memos as one line each.
void TRelEtiqueta::DetailBeforePrint() {
    QRLabelPremiacao->Caption = LinhaDaPremiacao();
    if (const std::string logo = LogoDaPremiacao(); !logo.empty()) QRImage1->LoadFromFile(logo);
    MemoTitulo->Lines = {TableEtiquetas->FieldValue("Titulo").Text};
    MemoAgencia->Lines = {TableEtiquetas->FieldValue("Agencia").Text};
    MemoCliente->Lines = {TableEtiquetas->FieldValue("Cliente").Text};
}

// --- The commands -----------------------------------------------------------------------------

void ImprimeTodasAsFichas(TConsultaPagina& consulta) {
    // The notice is shown before the report is built, whatever the selection returns.
    platform::ui::ShowMessage(kAvisoFichasImpressas);
    TRelFicha rel;
    // The WHERE line is replaced before the query opens. Opening first would run the constructor's
    // placeholder selection.
    rel.SQL[6] = TRelFicha::SelecaoDaEmpresa();
    rel.AbreQueryTrabalhos(consulta);
    rel.QuickReport.Preview();
}

void ImprimeFichaAtual(TConsultaPagina& consulta, int32_t cinsc) {
    TRelFicha rel;
    rel.SQL[6] = TRelFicha::SelecaoDaInscricao(cinsc);
    rel.AbreQueryTrabalhos(consulta);
    // The query is positioned on its first row so the title can be read. With no row the title is
    // empty, and the report title ends in "Ficha Técnica: ".
    rel.QueryTrabalhos->First();
    const std::string titulo =
        rel.QueryTrabalhos->Eof() ? std::string() : rel.QueryTrabalhos->FieldValue("Titulo").Text;
    // The preview's title names the active company and the entry's title.
    rel.QuickReport.ReportTitle = desk::AppState().NomeEmpresaAtiva + " - Ficha Técnica: " + titulo;
    rel.QuickReport.Preview();
}

// With no labels for the selection the user is alerted and no report is built.
void GeraEtiquetas(TConsultaPagina& consulta, std::optional<int32_t> cinsc) {
    const std::vector<TEtiqueta> etiquetas = EtiquetasDasInscricoes(consulta, cinsc);
    if (etiquetas.empty()) {
        desk::Alerta(kSemEtiquetas);
        return;
    }
    TRelEtiqueta rel;
    // Replaces the empty table set in the constructor, so the preview shows these labels.
    rel.PreencheEtiquetas(etiquetas);
    rel.QuickReport.Preview();
}

}  // namespace outputs
