// The program's report preview: the window TFormPreview that shows a report's pages (paging,
// zoom, keys, status bar with the page number and the progress of the report), prints them
// through the printer dialog, and the preview interface TQRMDIPreviewInterface through which
// every report's Preview reaches it.
//
// Printing: without a page range, while the report printer still holds its report, its pages
// go to the chosen printer as one job (copies made by the printer, or one job per copy when the
// printer cannot make them). A page range, or pages without their report, go through temporary
// saved-report files: the pages are saved, the range copied, the copies joined, and the result
// printed as one job from a report printer of its own.
//
// Guarantees: no print job without pages is ever sent (a warning says there is nothing to
// print); with no printer at all printing warns that none is installed and the preview goes on;
// the temporary files of a print are deleted on every path. The window frees itself when
// closed; it follows its report printer by a guarded pointer, so a printer freed first leaves an
// empty preview. GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "platform/report/QRPreview.h"
#include "platform/report/QRPrinter.h"

class QLabel;
class QProgressBar;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace outputs {

// What the printer dialog chose: the printer, the copies and the range (0 and 0: all pages).
struct TPedidoDeImpressao {
    int Printer = -1;
    int Copies = 1;
    int FromPage = 0;
    int ToPage = 0;
};

// Prints the pages of the report printer as asked (steps as at the top of this file).
void ImprimeRelatorio(platform::report::TQRPrinter& printer, const TPedidoDeImpressao& pedido);

// The caption of the window once the page is ready: the title (or "Relatório sem nome") +
// " - 1 pág." or " - N págs.".
std::string TituloDaVisualizacao(const std::string& title, int pageNumber);
// The status text of a report printer status: "Pronto", "Ocupado", "Encerrada a ação".
std::string TextoDoEstado(platform::report::TQRPrinterStatus status);

inline constexpr const char* kSemImpressoraInstalada =
    "Não há impressora instalada.\rInstale uma impressora no sistema para imprimir o relatório.";
inline constexpr const char* kSemPaginas = "O relatório não tem páginas a imprimir.";

class TFormPreview : public QWidget {
    Q_OBJECT
  public:
    TFormPreview(QWidget* owner, platform::report::TQRPrinter* printer);
    ~TFormPreview() override;

    QPointer<platform::report::TQRPrinter> QRPrinter;
    bool PrintAllowed = false;
    bool FirstPagePending = false;
    std::string StatusText;

    QToolBar* ToolBar = nullptr;
    QToolButton* btnFirst = nullptr;
    QToolButton* btnPrior = nullptr;
    QToolButton* btnNext = nullptr;
    QToolButton* btnLast = nullptr;
    QToolButton* btnZoomIn = nullptr;
    QToolButton* btnZoomOut = nullptr;
    QToolButton* btnFit = nullptr;
    QToolButton* btnPrint = nullptr;
    QToolButton* btnOpen = nullptr;  // hidden
    QToolButton* btnSave = nullptr;  // hidden
    QToolButton* btnClose = nullptr;
    platform::report::TQRPreview* QRPreview1 = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    QProgressBar* ProgressBar = nullptr;

    void FormCreate();
    void FormShow();
    void QRPreview1PageAvailable(int pageNumber);
    void QRPreview1ProgressUpdate(int percent);
    void QRPreview1Click(Qt::KeyboardModifiers modifiers);
    void UpdateInfo();
    void btnFirstClick();
    void btnPriorClick();
    void btnNextClick();
    void btnLastClick();
    void btnZoomInClick();
    void btnZoomOutClick();
    void btnFitClick();
    void btnCloseClick();
    void btnPrintClick();
    // The window's keys; true when the key was one of them.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

  signals:
    void Closed();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Scroll(bool horizontal, int direction);
};

// The preview interface of the program: every report's preview opens a TFormPreview.
class TQRMDIPreviewInterface : public platform::report::TQRPreviewInterface {
  public:
    // Opens the window and returns at once.
    QWidget* Show(platform::report::TQRPrinter& printer) override;
    // Opens the window and returns when it was closed (the window is then freed once pending
    // events run).
    QWidget* ShowModal(platform::report::TQRPrinter& printer) override;
};

// Installs, once at the program's start, the preview interface and the printers with the PDF
// entry over the machine's printers.
void InstalaVisualizacao();

}  // namespace outputs
