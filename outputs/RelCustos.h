// The cost form: the entry fees a company owes. The active company's entries are counted into 30
// fee classes (ContaInscricao); the form prints per class the count, the unit fee and the
// amount, the total in figures and in words inside a short letter to the award's secretariat,
// the place and date, and the company's contact block with a signature line.
//
// Layout (A4 portrait, units of 0.1 mm, nothing printed when the company is not found):
//   column header BandHeader: QRImage1 (the report logo), QRLabel1 (the award line, bold),
//     QRLabel3 "FORMULÁRIO DE CUSTOS";
//   detail BandDetail (new page): QRMemo1 (the address line), QRMemo2 (the letter, grows), the
//     30 class lines (count bold right-aligned, caption, price label, amount bold
//     right-aligned), "TOTAL =" with QRTotal, QRLabelAtencao, QRData over the signature line,
//     "Nome: " with DirResp, the company and its telephones.
//
// Guarantees: the counting follows the award's fee rules class by class; money is formatted
// with the process's (pt-BR) separators; the company number goes into the statements as a
// decimal integer; nothing is written anywhere. GUI thread only (the report's fonts).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desk/CategoryRules.h"
#include "outputs/PaginaDaEmpresa.h"
#include "platform/core/DateTime.h"
#include "platform/report/QuickRep.h"

namespace outputs {

inline constexpr int kQtdClassesDeCusto = 30;

// One fee class: its caption, the names of its count, price and value labels, and its fee.
struct TClasseDeCusto {
    const char* Legenda;
    const char* RotuloQuantidade;
    const char* RotuloPreco;
    const char* RotuloValor;
    int Taxa;  // reais
};
extern const TClasseDeCusto kClassesDeCusto[kQtdClassesDeCusto];

using TContadoresDeCusto = std::array<int, kQtdClassesDeCusto>;

// What the counting reads of one entry.
struct TInscricaoDeCusto {
    std::string CodCategoria;
    std::optional<bool> Isolada;  // nullopt: not decided (counts as a series)
    desk::TContagens Qt;
};

// Adds one entry to the counters (index 0 is class 1). Raises platform::EConvertError when
// character 4 of the category code is no digit (and, for TEC group 2, when characters 4 to 6 are
// no number).
void ContaInscricao(const TInscricaoDeCusto& inscricao, TContadoresDeCusto& contadores);

// Money as the form prints it: "#,###.00" of the amount rounded to four decimals ("5.280,00",
// ",00" for zero).
std::string FormataDinheiro(double valor);
// The amount of one class line: "---" for a count of 0 or less, else "R$ " + count times fee.
std::string ValorDaLinha(int quantidade, int taxa);

inline constexpr const char* kTituloRelCustos = "Formulário de Custos";
inline constexpr const char* kQRLabelAtencao =
    "ATENÇÃO: ESTAS INSCRIÇÕES TÊM ERROS QUE DEVEM SER CORRIGIDOS ANTES DE SEREM ENTREGUES PARA A "
    "TESQUIMO.";
// The warning of the cost-form command when the entry check found problems (two lines).
inline constexpr const char* kAvisoCustosComErros =
    "Foram encontrados erros nas suas inscrições.\rO Formulário de Custos será gerado apenas para "
    "a sua conferência.";

class TRelCustos {
  public:
    // FormCreate: reads the active company and its entries and fills every text; hoje is the
    // date the form is signed on.
    TRelCustos(TConsultaPagina& consulta, platform::TDateTime hoje = platform::Date());
    TRelCustos(const TRelCustos&) = delete;
    TRelCustos& operator=(const TRelCustos&) = delete;

    platform::report::TQuickRep QuickReport;
    TContadoresDeCusto Contadores{};
    double Total = 0;

    platform::report::TQRLabel* QRLabel1 = nullptr;
    platform::report::TQRImage* QRImage1 = nullptr;
    platform::report::TQRMemo* QRMemo2 = nullptr;
    platform::report::TQRLabel* QRTotal = nullptr;
    platform::report::TQRLabel* QRLabelAtencao = nullptr;
    platform::report::TQRLabel* QRData = nullptr;
    platform::report::TQRLabel* QRLabelTelCompleto = nullptr;
    std::array<platform::report::TQRLabel*, kQtdClassesDeCusto> RotulosQuantidade{};
    std::array<platform::report::TQRLabel*, kQtdClassesDeCusto> RotulosPreco{};
    std::array<platform::report::TQRLabel*, kQtdClassesDeCusto> RotulosValor{};

  private:
    void MontaLayout();
    void FormCreate(TConsultaPagina& consulta, platform::TDateTime hoje);
    // The price labels: "x  R$ " + the fee + " = ".
    void BandDetailBeforePrint();
};

// The cost-form command after the main window closed its datasets and children: runs the entry
// check, warns when it failed, and previews the form of the active company (the warning line
// only when the check failed). The check's errors pass on.
void ImprimeFormularioDeCustos(TConsultaPagina& consulta);

}  // namespace outputs
