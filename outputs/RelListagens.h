// The three listings of the active company's entries, each one line block per entry under a
// company band: the list of entries with their material counts (TRelRelacao), the online
// materials with the addresses entered for each entry (TRelListagemDigitais) and the image
// pieces with the names of their files (TRelListagemJPG); and the commands that preview them.
//
// Layouts (A4 portrait, one column, units of 0.1 mm, page header on every page):
//   page header Title: QRImage1 (the report logo), QRLabel1 (the award line, bold),
//     QRLabelTitulo (the listing's name in capitals, bold), QRData (today's date, at the right);
//     the two piece listings put their notes memo QRMemoNotas below;
//   detail Detail, framed top and bottom, once for the company row: TRelRelacao prints the
//     company's address, telephones, home page, e-mail, director and contacts; the piece
//     listings the company's name and the captions of the entry lines;
//   sub-detail QRSubDetail1, once per row of QryTrabalhos: QRNum ("n -") and the description
//     (grows); the online listing "URL(s):" and QRDBTextURL under it (italic, bold italic when no
//     address was entered); the JPG listing the file names in a right-hand column.
// With no entry the company band prints alone. Without the company row TRelRelacao prints
// nothing at all; the piece listings still print their page header.
//
// Guarantees: the company number goes into the statements as a decimal integer; the calculated
// texts are those of TextosDasListagens.h, worked out when the report reaches the row; nothing
// is written to the data files. Needs a Qt GUI application when the report prepares. GUI thread
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outputs/PaginaDaEmpresa.h"
#include "outputs/RelNaoEncontradas.h"
#include "outputs/TextosDasListagens.h"
#include "platform/core/DateTime.h"
#include "platform/report/QuickRep.h"
#include "platform/report/RowSource.h"

namespace outputs {

inline constexpr const char* kTituloRelRelacao = "Relação de Trabalhos Inscritos";
inline constexpr const char* kTituloListagemDigitais = "Listagem de Peças de Mídia Digital";
inline constexpr const char* kTituloListagemJPG = "Listagem de Arquivos JPG";

// The rows of a listing's entry query with its calculated fields Descricao and Nome, worked out
// by the listing's calculation each time the report moves to a row. RecNo is the current row's
// position from 1.
class TQryTrabalhos : public platform::report::TRowSource {
  public:
    using TCalculo = std::function<TTextosDaLinha(const TLinhaDaListagem&)>;
    TQryTrabalhos(std::vector<std::string> colunas, std::vector<std::vector<std::string>> linhas,
                  TCalculo calculo);

    void Open() override {}
    void First() override;
    void Next() override;
    bool Eof() override { return linha_ >= linhas_.size(); }
    int RecordCount() override { return static_cast<int>(linhas_.size()); }
    // A column of the row, or Descricao / Nome; an unknown name raises platform::Exception.
    platform::report::TFieldValue FieldValue(std::string_view nome) override;

    int RecNo() const { return static_cast<int>(linha_) + 1; }
    const TTextosDaLinha& Calculados() const { return calculados_; }

  private:
    void Calcula();
    std::vector<std::string> colunas_;
    std::vector<std::vector<std::string>> linhas_;
    TCalculo calculo_;
    size_t linha_ = 0;
    TTextosDaLinha calculados_;
};

// What the three listings share: the page header, the company rows, the entry query and the
// entry band with its number.
class TRelListagem {
  public:
    virtual ~TRelListagem() = default;
    TRelListagem(const TRelListagem&) = delete;
    TRelListagem& operator=(const TRelListagem&) = delete;

    // Fills the header (award line, logo, date), reads the active company's row and opens
    // QryTrabalhos for it. Raises the statements' errors.
    void FormCreate(TConsultaPagina& consulta, platform::TDateTime hoje = platform::Date());

    // The lines of QryTrabalhos; the line holding ":CodEmpresa" takes the active company.
    std::vector<std::string> SQL;

    platform::report::TQuickRep QuickReport;
    std::shared_ptr<TLinhasDeTexto> TableEmpresas;
    std::shared_ptr<TQryTrabalhos> QryTrabalhos;
    platform::report::TQRBand* Title = nullptr;
    platform::report::TQRImage* QRImage1 = nullptr;
    platform::report::TQRLabel* QRLabel1 = nullptr;
    platform::report::TQRLabel* QRLabelTitulo = nullptr;
    platform::report::TQRLabel* QRData = nullptr;
    platform::report::TQRMemo* QRMemoNotas = nullptr;
    platform::report::TQRBand* Detail = nullptr;
    platform::report::TQRSubDetail* QRSubDetail1 = nullptr;
    platform::report::TQRLabel* QRNum = nullptr;
    platform::report::TQRExpr* QRDBTextDescricao = nullptr;

  protected:
    // The layout's report title, the caption of its header, its notes (none for no memo) and
    // the columns its query selects.
    TRelListagem(const char* titulo, const char* cabecalho, std::vector<std::string> notas,
                 std::vector<std::string> sql, std::vector<std::string> colunas);
    // The company columns the company band prints.
    virtual std::vector<std::string> ColunasDaEmpresa() const { return {"Empresa"}; }
    // The calculated fields of one row (QryTrabalhosCalcFields).
    virtual TTextosDaLinha Calcula(TConsultaPagina& consulta, const TLinhaDaListagem& linha) = 0;
    // Before each entry band prints, after QRNum is set.
    virtual void AntesDaInscricao() {}
    // The date under the title.
    virtual std::string Data(platform::TDateTime hoje) const;

  private:
    std::vector<std::string> colunas_;
};

class TRelRelacao : public TRelListagem {
  public:
    TRelRelacao();

  protected:
    std::vector<std::string> ColunasDaEmpresa() const override;
    TTextosDaLinha Calcula(TConsultaPagina& consulta, const TLinhaDaListagem& linha) override;
    std::string Data(platform::TDateTime hoje) const override;
};

class TRelListagemDigitais : public TRelListagem {
  public:
    TRelListagemDigitais();
    platform::report::TQRExpr* QRDBTextURL = nullptr;

  protected:
    TTextosDaLinha Calcula(TConsultaPagina& consulta, const TLinhaDaListagem& linha) override;
    void AntesDaInscricao() override;
};

class TRelListagemJPG : public TRelListagem {
  public:
    TRelListagemJPG();
    platform::report::TQRExpr* QRDBTextNome = nullptr;

  protected:
    TTextosDaLinha Calcula(TConsultaPagina& consulta, const TLinhaDaListagem& linha) override;
};

// The print commands: the listing of the active company with the title given, previewed through
// the installed preview and freed, also on failure.
void ImprimeRelacaoDeTrabalhos(TConsultaPagina& consulta, const std::string& titulo);
void ImprimeListagemDeDigitais(TConsultaPagina& consulta, const std::string& titulo);
void ImprimeListagemDeJpg(TConsultaPagina& consulta, const std::string& titulo);

}  // namespace outputs
