// The printer dialog "Selecione a impressora": the printer, its set-up, the page range and the
// number of copies of one print from the preview.
//
// The caller sets QRPrinter, PrinterIndex and Copies before showing it and reads PrinterIndex,
// Copies, FromPage and ToPage after it ended with OK (FromPage and ToPage 0 for all pages).
// Changing the printer asks the report printer whether that printer makes copies itself and
// says so on the status line; the report printer's own choice is put back afterwards.
//
// Guarantees: OK ends the dialog only with a valid choice: a printer chosen and, for a page
// range, a first page of at least 1 and a last page neither before the first nor past the
// report's last page; otherwise a warning says what to enter and the dialog stays open with the
// wrong field selected. The page fields hold digits only (any other character empties the
// field). GUI thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <optional>
#include <string>

#include "platform/report/QRPrinter.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace outputs {

// A page range as typed, checked against the report's page count: the pair (first, last) when
// both are whole numbers with 1 <= first <= last <= pageCount; nothing otherwise.
struct TIntervalo {
    int Primeira = 0;
    int Ultima = 0;
};
std::optional<TIntervalo> ValidaIntervalo(const std::string& de, const std::string& ate,
                                          int pageCount);
// The warning of a refused range.
std::string MensagemIntervaloInvalido(int pageCount);

class TFormSelectPrinter : public QDialog {
    Q_OBJECT
  public:
    explicit TFormSelectPrinter(QWidget* parent = nullptr);

    // Set before showing, read after OK.
    QPointer<platform::report::TQRPrinter> QRPrinter;
    int PrinterIndex = -1;
    int Copies = 1;
    int FromPage = 0;
    int ToPage = 0;

    QLabel* LabelImpressora = nullptr;
    QComboBox* cbPrinters = nullptr;
    QPushButton* BitBtn4 = nullptr;  // "&Configurar"
    QGroupBox* GroupBoxLimites = nullptr;
    QRadioButton* AllPagesRb = nullptr;
    QRadioButton* RangeRb = nullptr;
    QLabel* LabelDe = nullptr;
    QLineEdit* FromEdt = nullptr;
    QLabel* LabelAte = nullptr;
    QLineEdit* ToEdt = nullptr;
    QGroupBox* GroupBoxCopias = nullptr;
    QLabel* LabelCopias = nullptr;
    QSpinBox* CopiesSe = nullptr;
    QPushButton* BitBtn3 = nullptr;  // "&Padrão"
    QPushButton* BitBtn1 = nullptr;  // OK
    QPushButton* BitBtn2 = nullptr;  // "Cancelar"
    QLabel* StatusLbl = nullptr;

    void FormShow();
    void cbPrintersChange();
    void BitBtn3Click();
    void AllPagesRbClick();
    void FromEdtChange(QLineEdit* edit);
    void BitBtn4Click();
    void BitBtn1Click();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    int PageCount() const;
};

// The status line texts.
inline constexpr const char* kAguarde = "Por favor, espere...";
inline constexpr const char* kSuportaCopias = "A impressora suporta múltiplas cópias";
inline constexpr const char* kNaoSuportaCopias = "A impressora não suporta múltiplas cópias";
inline constexpr const char* kSemImpressora = "Não há impressora instalada";
inline constexpr const char* kSemImpressoraComPdf =
    "Não há impressora instalada: o relatório pode ser salvo em arquivo PDF";

}  // namespace outputs
