// The printed problem list (see RelNaoEncontradas.h).
#include "outputs/RelNaoEncontradas.h"

#include "desk/AppState.h"
#include "desk/Utilities.h"
#include "outputs/ElementosDoRelatorio.h"
#include "platform/core/Exceptions.h"
#include "platform/core/StringList.h"

namespace outputs {

using namespace platform::report;

// Takes both vectors by value and moves them in. The cursor linha_ starts on the first row, so a
// fresh source reads row 0 even before First is called.
TLinhasDeTexto::TLinhasDeTexto(std::vector<std::string> colunas,
                               std::vector<std::vector<std::string>> linhas)
    : colunas_(std::move(colunas)), linhas_(std::move(linhas)) {}

std::shared_ptr<TLinhasDeTexto> TLinhasDeTexto::Consulta(TConsultaPagina& consulta,
                                                         const std::vector<std::string>& sql,
                                                         std::vector<std::string> colunas) {
    // Linhas is handed colunas while the list is still whole, and the move into the new source
    // comes after. Swapping these two steps would query an emptied column list.
    std::vector<std::vector<std::string>> linhas = consulta.Linhas(sql, colunas);
    return std::make_shared<TLinhasDeTexto>(std::move(colunas), std::move(linhas));
}

// Looks the name up column by column, ignoring case, and the first match wins. A row past the end,
// or a row shorter than the column's index, gives a default TFieldValue. An empty cell gives
// IsNull true with empty Text. The throw is reached only when no column matches, whatever the
// rows.
TFieldValue TLinhasDeTexto::FieldValue(std::string_view nome) {
    for (size_t i = 0; i < colunas_.size(); ++i) {
        if (!platform::SameText(colunas_[i], nome)) continue;
        if (linha_ >= linhas_.size() || i >= linhas_[linha_].size()) return {};
        const std::string& texto = linhas_[linha_][i];
        return {.IsNull = texto.empty(), .Text = texto};
    }
    throw platform::Exception("Campo '" + std::string(nome) + "' não encontrado");
}

// Places every band and control in 0.1 mm units across the A4 width. The sizes below are fixed,
// and the controls set to AutoStretch grow with their text.
TRelNaoEncontradas::TRelNaoEncontradas() {
    QuickRep.SetName("QuickRep");
    QuickRep.ReportTitle = kTituloRelNaoEncontradas;
    QuickRep.FirstPageHeader = true;
    QuickRep.PrintIfEmpty = false;

    Title = new TQRBand(&QuickRep, TQRBandType::rbPageHeader);
    Title->SetName("Title");
    Title->Height = 470;
    Title->Frame.DrawBottom = true;
    QRImage1 = new TQRImage(Title);
    QRImage1->SetName("QRImage1");
    QRImage1->SetBounds(0, 0, 250, 250);
    QRImage1->Stretch = true;
    // Starts at 290, just right of the 250-wide logo, and takes the rest of the page width.
    QRLabel1 = NovoRotulo(Title, "QRLabel1", 290, 80, kLarguraA4 - 290, 90, "");
    QRLabel1->Font.Size = 18;
    QRLabel1->Font.Bold = true;
    QRLabel1->WordWrap = true;
    QRLabel1->AutoStretch = true;
    QRLabelTitulo = NovoRotulo(Title, "QRLabelTitulo", 0, 280, kLarguraA4, 60, kQRLabelTitulo);
    QRLabelTitulo->Font.Size = 12;
    QRLabelTitulo->Font.Bold = true;
    QRLabelTitulo->Font.Color = clNavy;
    QRLabelTitulo->Alignment = TAlignment::taCenter;
    QRLabelSubtitulo =
        NovoRotulo(Title, "QRLabelSubtitulo", 0, 360, kLarguraA4, 90, kQRLabelSubtitulo);
    QRLabelSubtitulo->Font.Bold = true;
    QRLabelSubtitulo->Alignment = TAlignment::taCenter;
    QRLabelSubtitulo->WordWrap = true;
    QRLabelSubtitulo->AutoStretch = true;

    Detail = new TQRBand(&QuickRep, TQRBandType::rbDetail);
    Detail->SetName("Detail");
    Detail->Height = 110;
    QRLabelEmpresa = NovoRotulo(Detail, "QRLabelEmpresa", 0, 40, 200, 50, "Empresa: ");
    QRLabelEmpresa->Font.Size = 11;
    QRLabelEmpresa->Font.Bold = true;
    QRDBText1 = new TQRDBText(Detail);
    QRDBText1->SetName("QRDBText1");
    QRDBText1->SetBounds(200, 40, kLarguraA4 - 200, 50);
    QRDBText1->DataField = "Empresa";
    QRDBText1->Font.Size = 11;
    QRMemoArquivos = new TQRMemo(Detail);
    QRMemoArquivos->SetName("QRMemoArquivos");
    // Zero height and disabled: the memo only carries the lines, which reach the page through
    // SubDetailArquivos.
    QRMemoArquivos->SetBounds(0, 100, kLarguraA4, 0);
    QRMemoArquivos->Enabled = false;

    SubDetailArquivos = new TQRSubDetail(&QuickRep);
    SubDetailArquivos->SetName("SubDetailArquivos");
    SubDetailArquivos->Height = 50;
    QRExprArquivo = new TQRExpr(SubDetailArquivos);
    QRExprArquivo->SetName("QRExprArquivo");
    QRExprArquivo->SetBounds(0, 5, kLarguraA4, 40);
    QRExprArquivo->Expression = "Linha";
    QRExprArquivo->WordWrap = true;
    QRExprArquivo->AutoStretch = true;
    // The lines are taken from the memo each time the report prepares.
    QuickRep.BeforePrint = [this](TQuickRep&, bool&) {
        std::vector<std::vector<std::string>> linhas;
        // Each memo line becomes a one-cell row under the column Linha, the name QRExprArquivo's
        // Expression reads. An empty memo gives an empty source, so the sub-detail prints no rows.
        for (const std::string& linha : QRMemoArquivos->Lines) linhas.push_back({linha});
        SubDetailArquivos->SetRowSource(
            std::make_shared<TLinhasDeTexto>(std::vector<std::string>{"Linha"}, std::move(linhas)));
    };

    // Runs last because it writes into QRLabel1 and QRImage1, which must already exist.
    FormCreate();
}

void TRelNaoEncontradas::FormCreate() {
    const desk::TCabecalhoRelatorio cabecalho = desk::CabecalhoRelatorio();
    QRLabel1->Caption = cabecalho.Caption;
    // With no logo path the image stays blank and the award line still prints.
    if (!cabecalho.Logo.empty()) QRImage1->LoadFromFile(cabecalho.Logo);
}

void TRelNaoEncontradas::AbreQueryEmpresas(TConsultaPagina& consulta, int32_t codEmpresa) {
    // The company number is written as decimal text by std::to_string. The source holds whatever
    // rows the statement returns under the one column Empresa.
    QueryEmpresas = TLinhasDeTexto::Consulta(
        consulta,
        {"SELECT Empresa", "FROM Empresas", "WHERE CodEmpresa = " + std::to_string(codEmpresa)},
        {"Empresa"});
    // The report and the company field share one source, so the report prints one detail band per
    // returned row. With no row, PrintIfEmpty being off means nothing prints.
    QuickRep.SetRowSource(QueryEmpresas);
    QRDBText1->SetRowSource(QueryEmpresas);
}

void ImprimeListaDeProblemas(TConsultaPagina& consulta, const std::vector<std::string>& linhas) {
    TRelNaoEncontradas rel;
    rel.AbreQueryEmpresas(consulta, desk::AppState().CodEmpresaAtiva);
    // Assigned before Preview so the BeforePrint handler finds the lines when the report prepares.
    rel.QRMemoArquivos->Lines = linhas;
    rel.QuickRep.Preview();
}

}  // namespace outputs
