// The preview window, its printing and the preview interface (see FormPreview.h).
#include "outputs/FormPreview.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "desk/AppState.h"
#include "desk/Utilities.h"
#include "outputs/ArquivosQRP.h"
#include "outputs/FormSelectPrinter.h"
#include "outputs/ImpressoraPdf.h"
#include "platform/core/StringList.h"
#include "platform/ui/Application.h"

namespace outputs {

namespace {

using platform::report::Printers;
using platform::report::TQRPrinter;
using platform::report::TQRPrinterStatus;

// The zoom steps of the buttons and of a click on the page, in percent.
constexpr int kPassoDoZoom = 10;

// The caption's '&' marks the mnemonic; without it the caption becomes the tooltip and the
// accessible name, so "&Ampliar" gives "Ampliar". TabFocus keeps a mouse click from taking focus
// away from the preview, so its keys keep reaching FormKeyDown.
QToolButton* Botao(const QString& caption, const char* name, const QIcon& icon) {
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(caption);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    QString plain = caption;
    plain.remove(QLatin1Char('&'));
    button->setToolTip(plain);
    button->setAccessibleName(plain);
    return button;
}

// The desktop theme's icon under the name or its "-symbolic" form, else the style's own icon
// when one is named, else none (the button shows its caption alone).
QIcon Icone(const char* theme, QStyle::StandardPixmap fallback = QStyle::SP_CustomBase) {
    const QString name = QString::fromLatin1(theme);
    // For "go-first" the theme is asked for "go-first" and then "go-first-symbolic"; the first one
    // found wins.
    for (const QString& candidate : {name, name + QStringLiteral("-symbolic")})
        if (QIcon::hasThemeIcon(candidate)) return QIcon::fromTheme(candidate);
    // SP_CustomBase is the default value meaning that no style icon was named.
    if (fallback != QStyle::SP_CustomBase) return QApplication::style()->standardIcon(fallback);
    return {};
}

// The index of the printer named in the settings, else the system's default printer.
int ImpressoraInicial() {
    const std::vector<std::string> names = Printers().Names();
    const auto it = std::find(names.begin(), names.end(), desk::AppState().DefaultPrinter);
    // An empty setting is never matched, even if a printer's name is empty. For example, names {A,
    // B} with setting B give index 1; setting C gives the system default.
    if (!desk::AppState().DefaultPrinter.empty() && it != names.end())
        return static_cast<int>(it - names.begin());
    return Printers().DefaultIndex();
}

}  // namespace

// ("Vendas", 3) gives "Vendas - 3 págs." and ("", 1) gives "Relatório sem nome - 1 pág."; only 1
// takes the singular form, so 0 gives "0 págs.".
std::string TituloDaVisualizacao(const std::string& title, int pageNumber) {
    const std::string nome = title.empty() ? "Relatório sem nome" : title;
    if (pageNumber == 1) return nome + " - 1 pág.";
    return nome + " - " + std::to_string(pageNumber) + " págs.";
}

// Any status outside the three cases gives an empty text.
std::string TextoDoEstado(TQRPrinterStatus status) {
    switch (status) {
        case TQRPrinterStatus::mpReady:
            return "Pronto";
        case TQRPrinterStatus::mpBusy:
            return "Ocupado";
        case TQRPrinterStatus::mpFinished:
            return "Encerrada a ação";
    }
    return {};
}

// There are two paths. With FromPage 0 and a report attached, the loaded printer prints directly.
// Otherwise the pages are saved to temporary QRP files, the range FromPage..ToPage is cut out, and
// for several copies that range is repeated; a fresh printer then loads and prints the result.
void ImprimeRelatorio(TQRPrinter& printer, const TPedidoDeImpressao& pedido) {
    if (printer.PageCount() == 0) {
        desk::Alerta(kSemPaginas);
        return;
    }
    const platform::ui::TBusyCursor busy;
    printer.SetPrinterIndex(pedido.Printer);
    if (pedido.FromPage == 0 && printer.Report() != nullptr) {
        if (pedido.Copies < 2) {
            printer.SetCopies(1);
            printer.Print();
            return;
        }
        printer.SetCopies(pedido.Copies);
        // When the printer still reports one copy after SetCopies, each copy is sent as its own
        // Print call.
        if (printer.Copies() == 1) {
            for (int copy = 0; copy < pedido.Copies; ++copy) printer.Print();
        } else {
            printer.Print();
        }
        return;
    }

    // Declared in this order, the files are deleted third, second, first, on every path.
    const TArquivoTemporario impressas;
    const TArquivoTemporario intervalo;
    const TArquivoTemporario juntas;
    // Only a finished render is saved to the first file, and it is the source the range is cut
    // from.
    if (printer.Status() == TQRPrinterStatus::mpFinished) printer.Save(impressas.Nome());
    CopiaPaginasQRP(impressas.Nome(), intervalo.Nome(), pedido.FromPage, pedido.ToPage);
    // A separate printer loads the range, so the pages and copy count of the one shown in the
    // preview stay untouched.
    TQRPrinter copia;
    copia.SetPrinterIndex(pedido.Printer);
    if (pedido.Copies < 2) {
        copia.Load(intervalo.Nome());
    } else {
        platform::TStringList arquivos;
        for (int copy = 0; copy < pedido.Copies; ++copy) arquivos.Add(intervalo.Nome());
        // The same range file is listed Copies times. Pages 2 to 4 with 3 copies give nine pages
        // in the order 2,3,4,2,3,4,2,3,4.
        JuntaArquivosQRP(juntas.Nome(), &arquivos);
        copia.Load(juntas.Nome());
    }
    // An empty range, such as a FromPage past the last page, ends here with the alert.
    if (copia.PageCount() == 0) {
        desk::Alerta(kSemPaginas);
        return;
    }
    copia.Print();
}

// ---------------------------------------------------------------------------------------------

TFormPreview::TFormPreview(QWidget* owner, TQRPrinter* printer) : QWidget(owner, Qt::Window) {
    setObjectName("FormPreview");
    // The window deletes itself after closing, so Show and ShowModal keep no owner for it.
    setAttribute(Qt::WA_DeleteOnClose);

    btnFirst = Botao(QString::fromUtf8("Primeira Página"), "btnFirst",
                     Icone("go-first", QStyle::SP_MediaSkipBackward));
    btnPrior = Botao(QString::fromUtf8("Página Anterior"), "btnPrior",
                     Icone("go-previous", QStyle::SP_ArrowBack));
    btnNext = Botao(QString::fromUtf8("Página Seguinte"), "btnNext",
                    Icone("go-next", QStyle::SP_ArrowForward));
    btnLast = Botao(QString::fromUtf8("Última Página"), "btnLast",
                    Icone("go-last", QStyle::SP_MediaSkipForward));
    btnZoomIn = Botao("&Ampliar", "btnZoomIn", Icone("zoom-in"));
    btnZoomOut = Botao("&Reduzir", "btnZoomOut", Icone("zoom-out"));
    btnFit = Botao("A&justar", "btnFit", Icone("zoom-fit-best"));
    btnPrint = Botao("&Imprimir", "btnPrint", Icone("document-print"));
    // The paging buttons show their icons, their names as hints (Page Up, Page Down, Home and
    // End reach them from the keyboard).
    for (QToolButton* button : {btnFirst, btnPrior, btnNext, btnLast})
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    btnOpen = Botao("A&brir", "btnOpen", Icone("document-open", QStyle::SP_DialogOpenButton));
    btnSave = Botao("&Salvar", "btnSave", Icone("document-save", QStyle::SP_DialogSaveButton));
    btnClose = Botao("&Fechar", "btnClose", Icone("window-close", QStyle::SP_DialogCloseButton));

    QRPreview1 = new platform::report::TQRPreview;
    QRPreview1->setObjectName("QRPreview1");
    // The filter lets keys pressed while the preview has focus reach FormKeyDown before the
    // preview handles them itself.
    QRPreview1->installEventFilter(this);

    StatusBar = new QStatusBar;
    StatusBar->setObjectName("StatusBar");
    StatusBar->setSizeGripEnabled(true);
    StatusPanel0 = new QLabel;
    StatusPanel0->setObjectName("StatusPanel0");
    StatusPanel0->setMinimumWidth(160);
    StatusPanel1 = new QLabel;
    StatusPanel1->setObjectName("StatusPanel1");
    StatusPanel1->setMinimumWidth(140);
    ProgressBar = new QProgressBar;
    ProgressBar->setObjectName("ProgressBar");
    // The 0 to 100 range matches the percent given by ProgressUpdate.
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setMaximumWidth(240);
    StatusBar->addWidget(StatusPanel0);
    StatusBar->addWidget(StatusPanel1);
    StatusBar->addWidget(ProgressBar, 1);

    // A tool bar, so that the buttons that do not fit a narrow window move to its extension menu.
    ToolBar = new QToolBar;
    ToolBar->setObjectName("ToolBar");
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    const auto separador = [this] { ToolBar->addSeparator(); };
    for (QToolButton* button : {btnFirst, btnPrior, btnNext, btnLast}) ToolBar->addWidget(button);
    separador();
    for (QToolButton* button : {btnZoomIn, btnZoomOut, btnFit}) ToolBar->addWidget(button);
    separador();
    ToolBar->addWidget(btnPrint);
    // Hidden widgets of a tool bar are hidden through their actions.
    ToolBar->addWidget(btnOpen)->setVisible(false);
    ToolBar->addWidget(btnSave)->setVisible(false);
    // The expanding blank widget pushes Fechar to the right end of the bar.
    auto* espaco = new QWidget;
    espaco->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ToolBar->addWidget(espaco);
    ToolBar->addWidget(btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar);
    layout->addWidget(QRPreview1, 1);
    layout->addWidget(StatusBar);

    // Tab starts on the preview, then follows the bar from left to right. The hidden Abrir and
    // Salvar buttons are left out.
    setTabOrder(QRPreview1, btnFirst);
    setTabOrder(btnFirst, btnPrior);
    setTabOrder(btnPrior, btnNext);
    setTabOrder(btnNext, btnLast);
    setTabOrder(btnLast, btnZoomIn);
    setTabOrder(btnZoomIn, btnZoomOut);
    setTabOrder(btnZoomOut, btnFit);
    setTabOrder(btnFit, btnPrint);
    setTabOrder(btnPrint, btnClose);

    using platform::ui::Guarded;
    // Each button's clicked signal is connected through Guarded to a handler that takes no
    // arguments; the bool of clicked is dropped.
    const auto clique = [this](QToolButton* button, void (TFormPreview::*handler)()) {
        connect(button, &QToolButton::clicked, this,
                Guarded([this, handler](bool) { (this->*handler)(); }));
    };
    clique(btnFirst, &TFormPreview::btnFirstClick);
    clique(btnPrior, &TFormPreview::btnPriorClick);
    clique(btnNext, &TFormPreview::btnNextClick);
    clique(btnLast, &TFormPreview::btnLastClick);
    clique(btnZoomIn, &TFormPreview::btnZoomInClick);
    clique(btnZoomOut, &TFormPreview::btnZoomOutClick);
    clique(btnFit, &TFormPreview::btnFitClick);
    clique(btnPrint, &TFormPreview::btnPrintClick);
    clique(btnClose, &TFormPreview::btnCloseClick);
    connect(QRPreview1, &platform::report::TQRPreview::PageAvailable, this,
            Guarded([this](int page) { QRPreview1PageAvailable(page); }));
    connect(QRPreview1, &platform::report::TQRPreview::ProgressUpdate, this,
            Guarded([this](int percent) { QRPreview1ProgressUpdate(percent); }));
    connect(QRPreview1, &platform::report::TQRPreview::PageClicked, this,
            Guarded([this](Qt::KeyboardModifiers modifiers) { QRPreview1Click(modifiers); }));

    // FormCreate runs before the printer is attached, and UpdateInfo runs last, so the paging
    // buttons and panels start from the printer's page count (0 with no printer).
    FormCreate();
    QRPrinter = printer;
    QRPreview1->SetQRPrinter(printer);
    // A printer with no title leaves the window untitled until the first page arrives.
    if (printer != nullptr && !printer->Title().empty())
        setWindowTitle(QString::fromStdString(printer->Title()));
    UpdateInfo();
}

TFormPreview::~TFormPreview() = default;

void TFormPreview::FormCreate() {
    PrintAllowed = true;
    const QScreen* tela = screen();
    // With no screen the window keeps its default geometry; PrintAllowed is set before this check
    // either way.
    if (tela == nullptr) return;
    // The frame's corner at the work area's corner (move places the frame), the frame as large:
    // the window's inside is the work area less the frame, so the status line stays on screen.
    move(tela->availableGeometry().topLeft());
    resize(tela->availableGeometry().size());
    platform::ui::FitToAvailableArea(this);
}

void TFormPreview::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Only a show made by the program re-arms the first-page zoom.
    if (!event->spontaneous()) FormShow();
}

void TFormPreview::FormShow() {
    FirstPagePending = true;
    btnPrint->setEnabled(PrintAllowed);
}

void TFormPreview::QRPreview1PageAvailable(int pageNumber) {
    // Only the first page after a show triggers ZoomToFit. Later pages keep whatever zoom the user
    // picked.
    if (FirstPagePending) {
        QRPreview1->ZoomToFit();
        FirstPagePending = false;
    }
    const TQRPrinter* printer = QRPrinter.data();
    const std::string title = printer != nullptr ? printer->Title() : std::string();
    // The title counts the pages available so far. As pages 1, 2 and 3 arrive it reads "X - 1
    // pág.", "X - 2 págs.", "X - 3 págs.".
    setWindowTitle(QString::fromStdString(TituloDaVisualizacao(title, pageNumber)));
    if (printer != nullptr) StatusText = TextoDoEstado(printer->Status());
    UpdateInfo();
}

void TFormPreview::QRPreview1ProgressUpdate(int percent) {
    // Both ends empty the bar: 45 shows 45, while 0 and 100 both show 0, so the bar clears when
    // rendering finishes.
    ProgressBar->setValue(percent <= 0 || percent >= 100 ? 0 : percent);
}

void TFormPreview::UpdateInfo() {
    const int page = QRPreview1->PageNumber();
    const TQRPrinter* printer = QRPrinter.data();
    const int count = printer != nullptr ? printer->PageCount() : 0;
    // On page 1 of 1 all four paging buttons are disabled; with no printer the panel reads "Pág. n
    // de 0".
    btnFirst->setEnabled(page > 1);
    btnPrior->setEnabled(page > 1);
    btnNext->setEnabled(page < count);
    btnLast->setEnabled(page < count);
    StatusPanel0->setText(QString::fromStdString(StatusText));
    StatusPanel1->setText(QString::fromUtf8("Pág. ") + QString::number(page) +
                          QString::fromUtf8(" de ") + QString::number(count));
}

void TFormPreview::btnFirstClick() {
    QRPreview1->SetPageNumber(1);
    UpdateInfo();
}

void TFormPreview::btnPriorClick() {
    // The page never goes below 1.
    QRPreview1->SetPageNumber(std::max(1, QRPreview1->PageNumber() - 1));
    UpdateInfo();
}

void TFormPreview::btnNextClick() {
    QRPreview1->SetPageNumber(QRPreview1->PageNumber() + 1);
    UpdateInfo();
}

void TFormPreview::btnLastClick() {
    const TQRPrinter* printer = QRPrinter.data();
    // With no printer this asks the preview for page 0.
    QRPreview1->SetPageNumber(printer != nullptr ? printer->PageCount() : 0);
    UpdateInfo();
}

void TFormPreview::btnZoomInClick() {
    QRPreview1->SetZoom(QRPreview1->Zoom() + kPassoDoZoom);
}

void TFormPreview::btnZoomOutClick() {
    // Zooming in has no upper limit. Zooming out applies only above 10, so 100 goes to 90, 15 goes
    // to 5 and stays there, and 10 stays 10.
    if (QRPreview1->Zoom() > kPassoDoZoom) QRPreview1->SetZoom(QRPreview1->Zoom() - kPassoDoZoom);
}

void TFormPreview::btnFitClick() {
    QRPreview1->ZoomToWidth();
}

void TFormPreview::QRPreview1Click(Qt::KeyboardModifiers modifiers) {
    // A plain click on the page zooms in; a click with Shift zooms out.
    if (modifiers & Qt::ShiftModifier)
        btnZoomOutClick();
    else
        btnZoomInClick();
}

void TFormPreview::btnCloseClick() {
    close();
}

void TFormPreview::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Closed is emitted only for an accepted close; ShowModal's loop ends on it.
    if (event->isAccepted()) emit Closed();
}

void TFormPreview::btnPrintClick() {
    TQRPrinter* atual = QRPrinter.data();
    if (atual == nullptr || !PrintAllowed) return;
    TQRPrinter& printer = *atual;
    // The checks come in order: no printers installed gives an error sound and an alert, then no
    // pages gives an alert, and only after both does the dialog open.
    if (Printers().Names().empty()) {
        desk::SomDeErro();
        desk::Alerta(kSemImpressoraInstalada);
        return;
    }
    if (printer.PageCount() == 0) {
        desk::Alerta(kSemPaginas);
        return;
    }
    TFormSelectPrinter dialog(this);
    dialog.QRPrinter = &printer;
    // The preview's printer switches to the initial printer before the dialog reads it, and it
    // keeps that printer even if the dialog is cancelled.
    printer.SetPrinterIndex(ImpressoraInicial());
    dialog.PrinterIndex = printer.PrinterIndex();
    dialog.Copies = printer.Copies();
    // QRPrinter is read again after the modal dialog returns; when it is null nothing is printed.
    if (dialog.exec() != QDialog::Accepted || QRPrinter == nullptr) return;
    ImprimeRelatorio(printer, {.Printer = dialog.PrinterIndex,
                               .Copies = dialog.Copies,
                               .FromPage = dialog.FromPage,
                               .ToPage = dialog.ToPage});
}

void TFormPreview::Scroll(bool horizontal, int direction) {
    QScrollBar* bar =
        horizontal ? QRPreview1->horizontalScrollBar() : QRPreview1->verticalScrollBar();
    // A step is a tenth of the bar's range: a range of 0 to 1000 moves 100 per key, and a range
    // under 10 gives a step of 0.
    const int step = (bar->maximum() - bar->minimum()) / 10;
    bar->setValue(bar->value() + direction * step);
}

// Returns true when the key was used. Arrow keys count only with Alt, so plain arrows fall through
// to the default handling.
bool TFormPreview::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const bool alt = modifiers & Qt::AltModifier;
    switch (key) {
        case Qt::Key_Escape:
            close();
            return true;
        case Qt::Key_PageUp:
            btnPriorClick();
            return true;
        case Qt::Key_PageDown:
            btnNextClick();
            return true;
        case Qt::Key_Home:
            btnFirstClick();
            return true;
        case Qt::Key_End:
            btnLastClick();
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right:
            if (!alt) return false;
            Scroll(true, key == Qt::Key_Left ? -1 : 1);
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (!alt) return false;
            Scroll(false, key == Qt::Key_Up ? -1 : 1);
            return true;
        default:
            return false;
    }
}

void TFormPreview::keyPressEvent(QKeyEvent* event) {
    if (!FormKeyDown(event->key(), event->modifiers())) QWidget::keyPressEvent(event);
}

bool TFormPreview::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QRPreview1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        bool handled = false;
        // handled is set only if FormKeyDown returns, so a key whose handler throws goes on to the
        // preview.
        platform::ui::Guarded([&] { handled = FormKeyDown(key->key(), key->modifiers()); })();
        return handled;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------

QWidget* TQRMDIPreviewInterface::Show(TQRPrinter& printer) {
    // The window is non-modal, has no parent and frees itself on close.
    auto* form = new TFormPreview(nullptr, &printer);
    form->PrintAllowed = true;
    form->show();
    return form;
}

QWidget* TQRMDIPreviewInterface::ShowModal(TQRPrinter& printer) {
    auto* form = new TFormPreview(nullptr, &printer);
    form->PrintAllowed = true;
    // The window is application-modal, and a local event loop runs until Closed, so this returns
    // only after the user closes the preview. The connection is made before show so the close
    // cannot be missed.
    form->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    QObject::connect(form, &TFormPreview::Closed, &loop, &QEventLoop::quit);
    form->show();
    loop.exec();
    return form;
}

void InstalaVisualizacao() {
    // Function-local statics live until the program ends, so the registered pointers stay valid.
    // impressoras is built after maquina and is destroyed before it.
    static TQRMDIPreviewInterface preview;
    static platform::report::TQtPrinterService maquina;
    static TImpressorasComPdf impressoras(maquina);
    platform::report::SetPreviewInterface(&preview);
    platform::report::InstallPrinters(&impressoras);
}

}  // namespace outputs

// The meta-object code of the class compiled here, so that its signals and the code that calls
// them live in one file.
#include "moc_FormPreview.cpp"
