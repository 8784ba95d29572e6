// The listings of entries and pieces (see RelListagens.h).
#include "outputs/RelListagens.h"

#include "desk/AppState.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "outputs/ElementosDoRelatorio.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/StringList.h"

namespace outputs {

using namespace platform::report;

namespace {

// Height of a single text line, in the report's units; kPasso is the distance from one company
// line to the next, so 52 - 45 leaves a gap of 7 between lines.
constexpr int kAltura = 45;
constexpr int kPasso = 52;
// Where the entry's texts start, right of its number.
constexpr int kTexto = 120;

// The statement lines every listing selects from, with the columns given.
std::vector<std::string> Juncoes() {
    // Every join is a LEFT JOIN, so an entry whose award, category or agency row is missing still
    // appears, with those columns empty. The award is matched on the first three characters of the
    // category code.
    return {"FROM Trabalhos T",
            "LEFT JOIN Premiacoes P ON (SUBSTRING(T.CodCategoria FROM 1 FOR 3) = P.CodPremiacao)",
            "LEFT JOIN Categorias C ON (T.CodCategoria = C.CodCategoria)",
            "LEFT JOIN Agencias A ON (T.CodAgencia = A.CodAgencia)"};
}

// Takes the first list by value and appends the second to it; the constructors nest it to build
// both the statement lines and the matching column lists.
std::vector<std::string> Junta(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// TQryTrabalhos pairs these names with a row's values by position, so every column list must
// follow the order of its SELECT: these common columns first, then the listing's own, then the
// joined ones.
const std::vector<std::string> kColunasComuns = {"Cinsc",  "CodEmpresa", "CodAgencia",
                                                 "CodCategoria", "Titulo",     "Cliente"};
// The joined columns always come last, matching the tail of each listing's SELECT.
const std::vector<std::string> kColunasDasJuncoes = {"Isolada", "Premiacao", "Ordem", "Categoria",
                                                     "Agencia"};

// A text that grows downwards with its lines.
TQRExpr* CampoQueCresce(TQRCustomBand* band, const std::string& name, const std::string& field,
                        int left, int top, int width) {
    // Word wrap together with auto stretch lets a long text take more lines and push the band's
    // height down instead of being cut off.
    TQRExpr* campo = NovoCampo(band, name, field, left, top, width, kAltura);
    campo->WordWrap = true;
    campo->AutoStretch = true;
    return campo;
}

}  // namespace

// --- TQryTrabalhos ----------------------------------------------------------------------------

TQryTrabalhos::TQryTrabalhos(std::vector<std::string> colunas,
                             std::vector<std::vector<std::string>> linhas, TCalculo calculo)
    : colunas_(std::move(colunas)), linhas_(std::move(linhas)), calculo_(std::move(calculo)) {}

// Goes back to row 0 and works out its calculated texts at once, so Descricao and Nome are ready
// before the band reads them.
void TQryTrabalhos::First() {
    linha_ = 0;
    Calcula();
}

// Moving past the last row leaves Eof true, and Calcula then clears the calculated texts.
void TQryTrabalhos::Next() {
    ++linha_;
    Calcula();
}

// Clears the previous texts first, so at Eof they read empty. It pairs names with values only up
// to the shorter of the two lists: columns {Cinsc, Titulo} with the row {"12", "X", "Y"} give
// {Cinsc: "12", Titulo: "X"}, and the extra value is ignored.
void TQryTrabalhos::Calcula() {
    calculados_ = {};
    if (Eof()) return;
    TLinhaDaListagem linha;
    for (size_t i = 0; i < colunas_.size() && i < linhas_[linha_].size(); ++i)
        linha[colunas_[i]] = linhas_[linha_][i];
    calculados_ = calculo_(linha);
}

// Descricao and Nome are checked first and case-insensitively, so a query column of the same name
// is never reached. An empty text reads as null. A known column at Eof, or past the end of a short
// row, gives the default value.
TFieldValue TQryTrabalhos::FieldValue(std::string_view nome) {
    auto valor = [](const std::string& texto) -> TFieldValue {
        return {.IsNull = texto.empty(), .Text = texto};
    };
    if (platform::SameText(nome, "Descricao")) return valor(calculados_.Descricao);
    if (platform::SameText(nome, "Nome")) return valor(calculados_.Nome);
    for (size_t i = 0; i < colunas_.size(); ++i) {
        if (!platform::SameText(colunas_[i], nome)) continue;
        if (Eof() || i >= linhas_[linha_].size()) return {};
        return valor(linhas_[linha_][i]);
    }
    // Any other name is an error, so a misspelt field in a layout fails at print time.
    throw platform::Exception("Campo '" + std::string(nome) + "' não encontrado");
}

// --- TRelListagem -----------------------------------------------------------------------------

TRelListagem::TRelListagem(const char* titulo, const char* cabecalho,
                           std::vector<std::string> notas, std::vector<std::string> sql,
                           std::vector<std::string> colunas)
    : SQL(std::move(sql)), colunas_(std::move(colunas)) {
    // The page header is also printed on the first page, above the company band.
    QuickReport.SetName("QuickReport");
    QuickReport.ReportTitle = titulo;
    QuickReport.FirstPageHeader = true;

    // The header is 270 high: the 250-high logo plus a margin. When there is a notes memo, the
    // header grows to 340 to make room for it.
    Title = new TQRBand(&QuickReport, TQRBandType::rbPageHeader);
    Title->SetName("Title");
    Title->Height = 270;
    Title->Frame.DrawBottom = true;
    QRImage1 = new TQRImage(Title);
    QRImage1->SetName("QRImage1");
    QRImage1->SetBounds(0, 0, 250, 250);
    QRImage1->Stretch = true;
    // The texts start at 290, right of the 250-wide logo, and run to the page's width.
    QRLabel1 = NovoRotulo(Title, "QRLabel1", 290, 30, kLarguraA4 - 290, 70, "", true);
    QRLabel1->Font.Size = 14;
    QRLabelTitulo = NovoRotulo(Title, "QRLabelTitulo", 290, 130, 1000, 60, cabecalho, true);
    QRLabelTitulo->Font.Size = 12;
    QRData = NovoRotulo(Title, "QRData", 1300, 200, kLarguraA4 - 1300, kAltura, "");
    QRData->Alignment = TAlignment::taRightJustify;
    // The memo exists only when notes are given, so QRMemoNotas stays null for TRelRelacao.
    if (!notas.empty()) {
        QRMemoNotas = new TQRMemo(Title);
        QRMemoNotas->SetName("QRMemoNotas");
        QRMemoNotas->SetBounds(0, 280, kLarguraA4, 40);
        QRMemoNotas->Font.Size = 9;
        QRMemoNotas->AutoStretch = true;
        QRMemoNotas->Lines = std::move(notas);
        Title->Height = 340;
    }

    // Printed once per company row, because FormCreate binds the report to TableEmpresas; each
    // derived constructor sets the height.
    Detail = new TQRBand(&QuickReport, TQRBandType::rbDetail);
    Detail->SetName("Detail");
    Detail->Frame.DrawTop = true;
    Detail->Frame.DrawBottom = true;

    // Before each entry prints, its position from RecNo becomes the number, e.g. the third row
    // shows "3 -". Before FormCreate has run it shows "0 -". AntesDaInscricao runs after that, so
    // overrides see the current row's texts.
    QRSubDetail1 = new TQRSubDetail(&QuickReport);
    QRSubDetail1->SetName("QRSubDetail1");
    QRSubDetail1->Height = 75;
    // The number is right-justified in a box kTexto - 10 = 110 wide, ending 10 short of where the
    // entry's texts start.
    QRNum = NovoRotulo(QRSubDetail1, "QRNum", 0, 15, kTexto - 10, kAltura, "");
    QRNum->Alignment = TAlignment::taRightJustify;
    QRSubDetail1->BeforePrint = [this](TQRCustomBand&, bool&) {
        QRNum->Caption = std::to_string(QryTrabalhos ? QryTrabalhos->RecNo() : 0) + " -";
        AntesDaInscricao();
    };
}

// The quoted parts are literal text, so today's date comes out as day, "de", the month's name,
// "de" and the year.
std::string TRelListagem::Data(platform::TDateTime hoje) const {
    return platform::FormatDateTime("dd' de 'mmmm' de 'yyyy", hoje);
}

// Header texts and logo come from desk::CabecalhoRelatorio; an empty logo path leaves the picture
// unloaded.
void TRelListagem::FormCreate(TConsultaPagina& consulta, platform::TDateTime hoje) {
    const desk::TCabecalhoRelatorio cabecalho = desk::CabecalhoRelatorio();
    QRLabel1->Caption = cabecalho.Caption;
    if (!cabecalho.Logo.empty()) QRImage1->LoadFromFile(cabecalho.Logo);

    // The company number is written as a decimal integer straight into both statements.
    const std::string empresa = std::to_string(desk::AppState().CodEmpresaAtiva);
    TableEmpresas = TLinhasDeTexto::Consulta(
        consulta, {"SELECT * FROM Empresas", "WHERE CodEmpresa = " + empresa}, ColunasDaEmpresa());
    QuickReport.SetRowSource(TableEmpresas);

    // The placeholder is replaced in a copy, so SQL keeps ":CodEmpresa". Only the first occurrence
    // in each line is replaced: company 7 gives "WHERE T.CodEmpresa = 7".
    std::vector<std::string> sql = SQL;
    for (std::string& linha : sql)
        if (const size_t at = linha.find(":CodEmpresa"); at != std::string::npos)
            linha.replace(at, std::string(":CodEmpresa").size(), empresa);
    // The rows are read once, here. Their texts are worked out later, as the report reaches each
    // row. The lambda holds `this` and a reference to consulta, so consulta must outlive the
    // preview.
    QryTrabalhos = std::make_shared<TQryTrabalhos>(
        colunas_, consulta.Linhas(sql, colunas_),
        [this, &consulta](const TLinhaDaListagem& linha) { return Calcula(consulta, linha); });
    QRSubDetail1->SetRowSource(QryTrabalhos);

    QRData->Caption = Data(hoje);
}

// --- TRelRelacao ------------------------------------------------------------------------------

TRelRelacao::TRelRelacao()
    : TRelListagem(kTituloRelRelacao, "RELAÇÃO DE TRABALHOS INSCRITOS", {},
                   Junta(Junta({"SELECT T.Cinsc, T.CodEmpresa, T.CodAgencia, T.CodCategoria, "
                                "T.Titulo, T.Cliente, T.Isolada, P.Premiacao, P.Ordem, "
                                "C.Categoria, A.Agencia"},
                               Juncoes()),
                         {"WHERE T.CodEmpresa = :CodEmpresa", "ORDER BY P.Ordem, T.CodCategoria"}),
                   Junta(kColunasComuns, kColunasDasJuncoes)) {
    // With PrintIfEmpty off, a missing company row means this listing prints nothing at all,
    // header included.
    QuickReport.PrintIfEmpty = false;
    // Switches to the A4 printer settings just before the report prints.
    QuickReport.BeforePrint = [](TQuickRep&, bool&) { desk::ImpressoraA4(); };

    struct TLinha {
        const char* Legenda;
        const char* Expressao;
    };
    // Each caption at the left goes with the company expression at kCampo. An empty caption prints
    // no label, so the second contact line sits under "Contatos:".
    const TLinha linhas[] = {
        {"Empresa Responsável pela Inscrição:", "Empresa"},
        {"Endereço: ", "Endereco"},
        {"Bairro:", "Bairro + '     CEP: ' + CEP"},
        {"Cidade: ", "Cidade + '     Estado: ' + Estado"},
        {"Telefones: ", "'( ' + DDD + ') ' + Telefone1 + '   ' + Telefone2"},
        {"Home-Page:", "HomePage"},
        {"E-mail:", "Email"},
        {"Dir.Responsável: ", "DirResp + ' - ' + DirCargo + '(' + DirEmail + ')'"},
        {"Contatos:", "NomResp1 + ' - ' + Cargo1 + ' (' + Email1 + ')'"},
        {"", "NomResp2 + ' - ' + Cargo2 + ' (' + Email2 + ')'"},
    };
    // With ten lines from top 20 in steps of 52, the loop ends at 540, which makes the company
    // band 560 high.
    constexpr int kCampo = 720;
    int top = 20;
    int n = 0;
    for (const TLinha& linha : linhas) {
        ++n;
        // Only the first line, the company's name, is printed in bold.
        if (*linha.Legenda)
            NovoRotulo(Detail, "QRLabelEmpresa" + std::to_string(n), 0, top, kCampo - 20, kAltura,
                       linha.Legenda, n == 1);
        NovoCampo(Detail, "QRExprEmpresa" + std::to_string(n), linha.Expressao, kCampo, top,
                  kLarguraA4 - kCampo, kAltura, n == 1);
        top += kPasso;
    }
    Detail->Height = top + 20;

    QRDBTextDescricao = CampoQueCresce(QRSubDetail1, "QRDBTextDescricao", "Descricao", kTexto, 15,
                                       kLarguraA4 - kTexto);
}

// The columns read from the company row; every name used in the expressions above must be among
// them.
std::vector<std::string> TRelRelacao::ColunasDaEmpresa() const {
    return {"Empresa",  "Endereco", "Bairro",   "CEP",      "Cidade",   "Estado",   "DDD",
            "Telefone1", "Telefone2", "HomePage", "Email",    "DirResp",  "DirCargo", "DirEmail",
            "NomResp1", "Cargo1",   "Email1",   "NomResp2", "Cargo2",   "Email2"};
}

TTextosDaLinha TRelRelacao::Calcula(TConsultaPagina& consulta, const TLinhaDaListagem& linha) {
    return TextosDaRelacao(consulta, linha);
}

// Passes the shared date text through desk::CapitalizaNome.
std::string TRelRelacao::Data(platform::TDateTime hoje) const {
    return desk::CapitalizaNome(TRelListagem::Data(hoje));
}

// --- TRelListagemDigitais ---------------------------------------------------------------------

TRelListagemDigitais::TRelListagemDigitais()
    : TRelListagem(
          kTituloListagemDigitais, "LISTAGEM DE MATERIAIS ONLINE",
          {"• Materiais online (Filmes, Fonogramas, Mídia Digital, Websites, Apresentações e "
           "Videocases) devem estar disponíveis para visualização em suas URLs, informadas no "
           "campo apropriado da Ficha Técnica do Velantrisk.",
           "• Peças digitais de uma série ou case devem ser visualizadas a partir de uma única "
           "URL.",
           "• É permitira a utilização de \"páginas de entrada\" que contenham uma sinopse e os "
           "links para os trabalhos."},
          Junta(Junta({"SELECT DISTINCT T.Cinsc, T.CodEmpresa, T.CodAgencia, T.CodCategoria, "
                       "T.Titulo, T.Cliente, T.Produto,  T.QtFilme, T.QtRadio, T.QtDigital, "
                       "T.QtWebsite,  T.QtApresentacao, QtVideocase, T.Isolada, P.Premiacao, "
                       "P.Ordem, C.Categoria, A.Agencia"},
                      Juncoes()),
                {"LEFT JOIN Materiais M ON (T.Cinsc = M.Cinsc)",
                 "WHERE T.CodEmpresa = :CodEmpresa", "      AND ((T.QtDigital <> 0)",
                 "        OR (T.QtFilme <> 0)", "        OR (T.QtRadio <> 0)",
                 "        OR (T.QtWebsite <> 0)", "        OR (T.QtApresentacao <> 0)",
                 "        OR (T.QtVideocase <> 0) )",
                 "      AND (M.CodFormato IN ('DIG', 'FIL', 'RAD', 'WEB', 'APR', 'CAS'))\t\t",
                 "ORDER BY P.Ordem, T.CodCategoria, A.Agencia"}),
          Junta(Junta(kColunasComuns, {"Produto", "QtFilme", "QtRadio", "QtDigital", "QtWebsite",
                                       "QtApresentacao", "QtVideocase"}),
                kColunasDasJuncoes)) {
    NovoRotulo(Detail, "QRLabelEmpresa", 0, 20, 180, 50, "Empresa:")->Font.Size = 11;
    NovoCampo(Detail, "QRDBTextEmpresa", "Empresa", 180, 20, kLarguraA4 - 180, 50, true)
        ->Font.Size = 11;
    NovoRotulo(Detail, "QRLabelDescricao", 0, 90, kLarguraA4, kAltura,
               "Descrição e URL(s) da inscrição:", true);
    Detail->Height = 150;

    // The description starts at 15 and the URL line at 70; both can grow, and the 130-high
    // sub-detail is their starting height.
    QRDBTextDescricao = CampoQueCresce(QRSubDetail1, "QRDBTextDescricao", "Descricao", kTexto, 15,
                                       kLarguraA4 - kTexto);
    NovoRotulo(QRSubDetail1, "QRLabelURL", kTexto, 70, 150, kAltura, "URL(s):");
    QRDBTextURL =
        CampoQueCresce(QRSubDetail1, "QRDBTextURL", "Nome", kTexto + 150, 70, kLarguraA4 - kTexto - 150);
    QRDBTextURL->Font.Italic = true;
    QRSubDetail1->Height = 130;
}

TTextosDaLinha TRelListagemDigitais::Calcula(TConsultaPagina& consulta,
                                             const TLinhaDaListagem& linha) {
    return TextosDosDigitais(consulta, linha);
}

// The URL text is bold when the row's calculated texts report no address entered, and plain when
// there is no query yet.
void TRelListagemDigitais::AntesDaInscricao() {
    QRDBTextURL->Font.Bold = QryTrabalhos && QryTrabalhos->Calculados().SemURL;
}

// --- TRelListagemJPG --------------------------------------------------------------------------

namespace {
// The file names start at 1200; the description ends 40 before them (1200 - 120 - 40 = 1040 wide).
constexpr int kColunaDosNomes = 1200;
}

TRelListagemJPG::TRelListagemJPG()
    : TRelListagem(
          kTituloListagemJPG, "LISTAGEM DE ARQUIVOS JPG",
          {"• Prepare as peças em arquivos JPG, com resolução de até 300 pixels/pol., cor RGB, "
           "dimensões máximas de 3500 pixels na largura e 2400 pixels na altura e peso de até "
           "2Mb.",
           "• Use a função do sistema que localiza e automaticamente copia os seus arquivos com "
           "os nomes corretos.",
           "• Se você precisar verificá-los, eles estarão na pasta de imagens do sistema."},
          Junta(Junta({"SELECT T.Cinsc, T.CodEmpresa, T.CodAgencia, T.CodCategoria, T.Titulo, "
                       "T.Cliente, T.Produto, T.QtJornal, T.QtRevista, T.QtExterior, T.QtPromo, "
                       "T.QtDesign, T.Isolada, P.Premiacao, P.Ordem, C.Categoria, A.Agencia"},
                      Juncoes()),
                {"WHERE T.CodEmpresa = :CodEmpresa", "    AND ((T.QtJornal > 0)",
                 "      OR (T.QtRevista > 0) ", "      OR (T.QtExterior > 0)",
                 "      OR (T.QtPromo > 0)", "      OR (T.QtDesign > 0))",
                 "ORDER BY P.Ordem, T.CodCategoria, A.Agencia"}),
          Junta(Junta(kColunasComuns, {"Produto", "QtJornal", "QtRevista", "QtExterior", "QtPromo",
                                       "QtDesign"}),
                kColunasDasJuncoes)) {
    NovoRotulo(Detail, "QRLabelEmpresa", 0, 20, 180, 50, "Empresa:")->Font.Size = 11;
    NovoCampo(Detail, "QRDBTextEmpresa", "Empresa", 180, 20, kLarguraA4 - 180, 50, true)
        ->Font.Size = 11;
    NovoRotulo(Detail, "QRLabelDescricao", kTexto, 90, 600, kAltura, "Descrição", true);
    NovoRotulo(Detail, "QRLabelNomes", kColunaDosNomes, 90, kLarguraA4 - kColunaDosNomes, kAltura,
               "Nome(s) do(s) arquivos .jpg:", true);
    Detail->Height = 150;

    QRDBTextDescricao = CampoQueCresce(QRSubDetail1, "QRDBTextDescricao", "Descricao", kTexto, 15,
                                       kColunaDosNomes - kTexto - 40);
    QRDBTextNome = CampoQueCresce(QRSubDetail1, "QRDBTextNome", "Nome", kColunaDosNomes, 15,
                                  kLarguraA4 - kColunaDosNomes);
}

TTextosDaLinha TRelListagemJPG::Calcula(TConsultaPagina& consulta, const TLinhaDaListagem& linha) {
    return TextosDosJpg(consulta, linha);
}

// --- The commands -----------------------------------------------------------------------------

namespace {

// The report is a local, so it is freed when the preview returns or when FormCreate throws.
// FormCreate uses today's date, and the title given replaces the constructor's.
template <class TRel>
void Imprime(TConsultaPagina& consulta, const std::string& titulo) {
    TRel rel;
    rel.FormCreate(consulta);
    rel.QuickReport.ReportTitle = titulo;
    rel.QuickReport.Preview();
}

}  // namespace

// Previews the list of the active company's entries under the title given.
void ImprimeRelacaoDeTrabalhos(TConsultaPagina& consulta, const std::string& titulo) {
    Imprime<TRelRelacao>(consulta, titulo);
}

// Previews the online materials listing under the title given.
void ImprimeListagemDeDigitais(TConsultaPagina& consulta, const std::string& titulo) {
    Imprime<TRelListagemDigitais>(consulta, titulo);
}

// Previews the JPG files listing under the title given.
void ImprimeListagemDeJpg(TConsultaPagina& consulta, const std::string& titulo) {
    Imprime<TRelListagemJPG>(consulta, titulo);
}

}  // namespace outputs
