// The printed problem list: a report of the active company's name and the lines of a check (the
// entry check's problems, or the unused files of the clean-up, which replaces the captions and
// the title), and the rows a report reads from a statement of TConsultaPagina.
//
// Layout (A4 portrait, units of 0.1 mm, header on the first page, nothing printed when the
// company is not found):
//   page header Title: QRImage1 (the report logo, stretched), QRLabel1 (the award line, bold,
//     large, grows with its text), QRLabelTitulo, QRLabelSubtitulo (centred, bold, grows);
//   detail Detail: "Empresa: " and QRDBText1 (field Empresa of QueryEmpresas); QRMemoArquivos,
//     whose Lines receive the lines;
//   sub-detail SubDetailArquivos: one row per line of QRMemoArquivos, printed by QRExprArquivo
//     (word-wrapped, growing), so a list longer than a page runs on over as many pages as it
//     needs instead of being cut at the memo's edge. QRMemoArquivos itself prints nothing.
//
// Guarantees: the company number goes into the statement as a decimal integer. Needs a Qt GUI
// application when the report prepares (fonts, pictures). GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outputs/PaginaDaEmpresa.h"
#include "platform/report/QuickRep.h"
#include "platform/report/RowSource.h"

namespace outputs {

// Rows of texts under column names (letter case ignored), as TConsultaPagina::Linhas answers
// them; an empty text reads as null. A name that is not a column raises platform::Exception.
class TLinhasDeTexto : public platform::report::TRowSource {
  public:
    TLinhasDeTexto(std::vector<std::string> colunas, std::vector<std::vector<std::string>> linhas);
    // Runs the statement and keeps its rows of the columns.
    static std::shared_ptr<TLinhasDeTexto> Consulta(TConsultaPagina& consulta,
                                                    const std::vector<std::string>& sql,
                                                    std::vector<std::string> colunas);

    void Open() override {}
    void First() override { linha_ = 0; }
    void Next() override { ++linha_; }
    bool Eof() override { return linha_ >= linhas_.size(); }
    int RecordCount() override { return static_cast<int>(linhas_.size()); }
    platform::report::TFieldValue FieldValue(std::string_view nome) override;

  private:
    std::vector<std::string> colunas_;
    std::vector<std::vector<std::string>> linhas_;
    size_t linha_ = 0;
};

inline constexpr const char* kTituloRelNaoEncontradas =
    "Arquivos Não Encontrados ou Mal-Dimensionados";
inline constexpr const char* kQRLabelTitulo =
    "ARQUIVOS NÃO ENCONTRADOS NAS PASTAS OU COM DIMENSÕES ACIMA DOS LIMITES.";
inline constexpr const char* kQRLabelSubtitulo =
    "Foram encontrados erros nos arquivos referentes às inscrições abaixo. Coloque os arquivos "
    "corretos nas pastas indicadas e renomeie de acordo com o sistema para prosseguir com a sua "
    "inscrição.";

class TRelNaoEncontradas {
  public:
    // Builds the layout and runs FormCreate.
    TRelNaoEncontradas();
    TRelNaoEncontradas(const TRelNaoEncontradas&) = delete;
    TRelNaoEncontradas& operator=(const TRelNaoEncontradas&) = delete;

    // Fills the header: the award line and the logo (desk::CabecalhoRelatorio).
    void FormCreate();
    // Runs QueryEmpresas ("SELECT Empresa", "FROM Empresas", "WHERE CodEmpresa = " + the
    // company) and binds the report and QRDBText1 to its rows.
    void AbreQueryEmpresas(TConsultaPagina& consulta, int32_t codEmpresa);

    platform::report::TQuickRep QuickRep;
    std::shared_ptr<TLinhasDeTexto> QueryEmpresas;
    platform::report::TQRBand* Title = nullptr;
    platform::report::TQRImage* QRImage1 = nullptr;
    platform::report::TQRLabel* QRLabel1 = nullptr;
    platform::report::TQRLabel* QRLabelTitulo = nullptr;
    platform::report::TQRLabel* QRLabelSubtitulo = nullptr;
    platform::report::TQRBand* Detail = nullptr;
    platform::report::TQRLabel* QRLabelEmpresa = nullptr;
    platform::report::TQRDBText* QRDBText1 = nullptr;
    platform::report::TQRMemo* QRMemoArquivos = nullptr;
    platform::report::TQRSubDetail* SubDetailArquivos = nullptr;
    platform::report::TQRExpr* QRExprArquivo = nullptr;
};

// The print button of the problem window: the list of the active company with the lines,
// previewed through the installed preview.
void ImprimeListaDeProblemas(TConsultaPagina& consulta, const std::vector<std::string>& linhas);

}  // namespace outputs
