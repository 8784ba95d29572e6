// The technical sheets (TRelFicha, one page per entry with everything the sheet editor holds) and
// the identification labels (TRelEtiqueta, one label per printed piece, two columns to an A4
// page), with the print commands that fill them.
//
// TRelFicha (A4 portrait, "Ficha Técnica", header on the first page, nothing printed without
// rows): page header Title with QRImage1, QRLabel1 (the award line and the award's name),
// "FICHA TÉCNICA", the entry number box and the regional box; detail Detail, one page high:
// category, the isolated/series boxes, title, agency and partner, client, product, first
// airing, the agency's and the suppliers' credits, the piece counts, the company and its
// telephones.
//
// TRelEtiqueta (A4 portrait, two columns, "Etiquetas de Identificação", header on the first
// page): page header Title; detail Detail, one framed label (logo, award line, "ETIQUETA DE
// IDENTIFICAÇÃO", title, agency, client, the category box and the piece box); ChildBand1, a strip
// with a line on its top edge between labels.
//
// Guarantees: entry and company numbers go into the statements as decimal integers; a missing
// logo leaves the picture empty; nothing is written to the data files. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outputs/PaginaDaEmpresa.h"
#include "outputs/RelNaoEncontradas.h"
#include "platform/report/QuickRep.h"

namespace outputs {

inline constexpr const char* kTituloRelFicha = "Ficha Técnica";
inline constexpr const char* kTituloRelEtiqueta = "Etiquetas de Identificação";
inline constexpr const char* kSemEtiquetas =
    "Não há Etiquetas de Identificação a serem impressas!\r(A Premiação e/ou Categoria do "
    "Trabalho não devem necessitar delas.)";

// "Prêmio Marvolento " + the active regional's name + " " + Ano.
std::string LinhaDaPremiacao();
// The award's picture PathExe + "qz" + Ano + ".jpg"; empty when the file is missing.
std::string LogoDaPremiacao();

class TRelFicha {
  public:
    TRelFicha();
    TRelFicha(const TRelFicha&) = delete;
    TRelFicha& operator=(const TRelFicha&) = delete;

    // The eight lines of QueryTrabalhos; line 7 (index 6) is the selection.
    std::vector<std::string> SQL;
    // The selections: every sheet of the active company, or one of its entries.
    static std::string SelecaoDaEmpresa();
    static std::string SelecaoDaInscricao(int32_t cinsc);
    // Runs QueryTrabalhos and binds the report to its rows; raises the statement's errors.
    void AbreQueryTrabalhos(TConsultaPagina& consulta);

    platform::report::TQuickRep QuickReport;
    std::shared_ptr<TLinhasDeTexto> QueryTrabalhos;
    platform::report::TQRImage* QRImage1 = nullptr;
    platform::report::TQRLabel* QRLabel1 = nullptr;
    platform::report::TQRLabel* QRLabelRegional = nullptr;
    platform::report::TQRLabel* QRLabelCategoria = nullptr;
    platform::report::TQRLabel* QRLabelIsolada = nullptr;
    platform::report::TQRLabel* QRLabelSerie = nullptr;
    platform::report::TQRLabel* QRLabelTelefones = nullptr;

  private:
    void TitleBeforePrint();
    void DetailBeforePrint();
    std::string Campo(const char* nome) const;
};

// The label rows: Premiacao, Categoria, Titulo, Agencia, Cliente, Peca ("01/02").
struct TEtiqueta {
    std::string Premiacao, Categoria, Titulo, Agencia, Cliente, Peca;
};
// The labels of the active company's entries (or of one entry) that have newspaper, magazine,
// promo or design pieces, ordered by agency name and category code: per entry first its
// newspaper pieces, then magazine, promo and design. Raises the statement's errors.
std::vector<TEtiqueta> EtiquetasDasInscricoes(TConsultaPagina& consulta,
                                              std::optional<int32_t> cinsc = std::nullopt);

class TRelEtiqueta {
  public:
    TRelEtiqueta();
    TRelEtiqueta(const TRelEtiqueta&) = delete;
    TRelEtiqueta& operator=(const TRelEtiqueta&) = delete;

    // Empties the label rows and fills them anew (Id numbers the rows from 1).
    void PreencheEtiquetas(const std::vector<TEtiqueta>& etiquetas);

    platform::report::TQuickRep QuickReport;
    std::shared_ptr<TLinhasDeTexto> TableEtiquetas;
    platform::report::TQRImage* QRImage1 = nullptr;
    platform::report::TQRLabel* QRLabelPremiacao = nullptr;
    platform::report::TQRMemo* MemoTitulo = nullptr;
    platform::report::TQRMemo* MemoAgencia = nullptr;
    platform::report::TQRMemo* MemoCliente = nullptr;

  private:
    void DetailBeforePrint();
};

// The sheet print commands: every sheet of the active company (after the notice that printed
// sheets need not be handed in), or the sheet of one entry with its title in the report title.
inline constexpr const char* kAvisoFichasImpressas =
    "As Fichas Técnicas impressas servem apenas para a sua conferência: não é necessário "
    "entregá-las.";
void ImprimeTodasAsFichas(TConsultaPagina& consulta);
void ImprimeFichaAtual(TConsultaPagina& consulta, int32_t cinsc);
// The label commands: the warning when there is no label to print, else the labels previewed.
void GeraEtiquetas(TConsultaPagina& consulta, std::optional<int32_t> cinsc = std::nullopt);

}  // namespace outputs
