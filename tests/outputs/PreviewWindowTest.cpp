// The preview window offscreen: its captions and status texts as pages arrive, paging by
// buttons and keys, the zoom steps, the progress bar, printing through the printer dialog, the
// preview interface that every report's Preview reaches, and the window's controls and layout.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outputs/FormPreview.h"
#include "outputs/FormSelectPrinter.h"
#include "tests/desk/PieceDialogFixture.h"
#include "tests/outputs/PreviewTestTools.h"

namespace outputstest {
namespace {

using outputs::TFormPreview;

// Runs pending events, deferred deletions included.
void Settle() {
    // Handling events can post more deferred deletions, and a deletion can post more events. Three
    // rounds let a window that closes and frees itself be really gone before the caller checks it.
    // processEvents alone does not run deleteLater outside an event loop, so each round also sends
    // the DeferredDelete events.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Each test opens a TFormPreview over the printer of a TRelatorioDePaginas. guard_ follows that
// window, so TearDown frees it only if it has not already freed itself.
class PreviewWindow : public PreviewTest {
  protected:
    // A shown preview of the report (prepared first), active, at the size of the offscreen screen.
    TFormPreview* Abre(TRelatorioDePaginas& r) {
        // Preparing first fills the report's printer with its pages, so the form built over that
        // printer sees a finished render with its full count.
        r.report.Prepare();
        // The window has no parent, and the Escape and close tests show it can free itself. For
        // that reason it is reached through guard_, not owned by the test.
        auto* form = new TFormPreview(nullptr, &r.report.QRPrinter());
        // Without PrintAllowed, the print tests could not rely on btnPrint reaching the printer
        // dialog.
        form->PrintAllowed = true;
        guard_ = form;
        // The window must be active for QTest key clicks on the page area to reach it.
        testsupport::ShowActive(form);
        Settle();
        return form;
    }
    void TearDown() override {
        // If the window already freed itself, guard_ is null and deleting a null pointer does
        // nothing. Settle then runs the remaining deletions before the base TearDown removes the
        // printers that the window may still point into.
        delete guard_.data();
        Settle();
        PreviewTest::TearDown();
    }
    static std::string Texto(const QLabel* label) { return label->text().toStdString(); }
    // The page shown, and which of first, prior, next and last are enabled.
    static std::string Estado(TFormPreview* f) {
        // For example, "3 ++++" is page 3 with all four buttons enabled, and "1 --++" is the first
        // page with first and prior disabled.
        std::string s = std::to_string(f->QRPreview1->PageNumber()) + " ";
        for (QToolButton* b : {f->btnFirst, f->btnPrior, f->btnNext, f->btnLast})
            s += b->isEnabled() ? "+" : "-";
        return s;
    }
    // A QPointer clears itself when the form is destroyed, so TearDown never deletes the window
    // twice.
    QPointer<TFormPreview> guard_;
};

TEST_F(PreviewWindow, CaptionAndStatusFollowThePages) {
    // Pages arriving one by one, as a report renders them, for a report without a title.
    TRelatorioDePaginas source(3);
    source.report.Prepare();
    TQRPrinter printer;
    // With an empty title, the caption falls back to "Relatório sem nome". Only page 1 has arrived
    // when the form is built, so the form starts in the middle of a render: busy, with one page.
    printer.BeginRender(nullptr, "");
    printer.AddRenderedPage(source.report.QRPrinter().GetPage(1));
    auto* form = new TFormPreview(nullptr, &printer);
    guard_ = form;
    form->show();
    Settle();
    EXPECT_EQ(form->windowTitle().toStdString(), "Relatório sem nome - 1 pág.");
    EXPECT_EQ(Texto(form->StatusPanel0), "Ocupado");
    EXPECT_EQ(Texto(form->StatusPanel1), "Pág. 1 de 1");
    // The progress reported by the printer reaches the window's bar at once, while rendering goes
    // on.
    printer.SetProgress(40);
    EXPECT_EQ(form->ProgressBar->value(), 40);
    printer.AddRenderedPage(source.report.QRPrinter().GetPage(2));
    EXPECT_EQ(form->windowTitle().toStdString(), "Relatório sem nome - 2 págs.");
    // Pages arriving do not move the view. It stays on page 1, and only next and last become
    // enabled.
    EXPECT_EQ(Estado(form), "1 --++");
    printer.AddRenderedPage(source.report.QRPrinter().GetPage(3));
    printer.EndRender();
    EXPECT_EQ(form->windowTitle().toStdString(), "Relatório sem nome - 3 págs.");
    EXPECT_EQ(form->ProgressBar->value(), 0) << "back to 0 at 100";
    EXPECT_EQ(Texto(form->StatusPanel1), "Pág. 1 de 3");

    // A titled report: the title at once, then the count of pages.
    TRelatorioDePaginas titled(2, "Beta Comunicação - Listagem de Materiais Online");
    titled.report.Prepare();
    // Before it is shown, the caption is the bare report title. Showing the window appends the
    // page count.
    TFormPreview named(nullptr, &titled.report.QRPrinter());
    EXPECT_EQ(named.windowTitle().toStdString(), "Beta Comunicação - Listagem de Materiais Online");
    named.show();
    Settle();
    EXPECT_EQ(named.windowTitle().toStdString(),
              "Beta Comunicação - Listagem de Materiais Online - 2 págs.");
    EXPECT_EQ(Texto(named.StatusPanel0), "Encerrada a ação");

    struct Status {
        TQRPrinterStatus status;
        const char* text;
    } texts[] = {{TQRPrinterStatus::mpReady, "Pronto"},
                 {TQRPrinterStatus::mpBusy, "Ocupado"},
                 {TQRPrinterStatus::mpFinished, "Encerrada a ação"}};
    // The status texts are checked through the function the window uses, one row per printer
    // status.
    for (const Status& s : texts) EXPECT_EQ(outputs::TextoDoEstado(s.status), s.text);
    // The count decides the word: 1 gives "pág.", any other count gives "págs.", as in "X - 12
    // págs.".
    EXPECT_EQ(outputs::TituloDaVisualizacao("X", 1), "X - 1 pág.");
    EXPECT_EQ(outputs::TituloDaVisualizacao("X", 12), "X - 12 págs.");
}

TEST_F(PreviewWindow, ButtonsAndKeysPageThroughTheReport) {
    TRelatorioDePaginas r(5);
    TFormPreview* f = Abre(r);
    EXPECT_EQ(Estado(f), "1 --++");
    // Each row acts on the page left by the row before it, so the order of the rows is part of the
    // test. Page Down at the end and Page Up at the start leave the page unchanged.
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* state;
    } steps[] = {
        {"Page Down", [f] { QTest::keyClick(f->QRPreview1, Qt::Key_PageDown); }, "2 ++++"},
        {"next", [f] { f->btnNext->click(); }, "3 ++++"},
        {"End", [f] { QTest::keyClick(f->QRPreview1, Qt::Key_End); }, "5 ++--"},
        {"Page Down at the end", [f] { QTest::keyClick(f->QRPreview1, Qt::Key_PageDown); },
         "5 ++--"},
        {"Page Up", [f] { QTest::keyClick(f->QRPreview1, Qt::Key_PageUp); }, "4 ++++"},
        {"prior", [f] { f->btnPrior->click(); }, "3 ++++"},
        {"Home", [f] { QTest::keyClick(f->QRPreview1, Qt::Key_Home); }, "1 --++"},
        {"Page Up at the start", [f] { QTest::keyClick(f->QRPreview1, Qt::Key_PageUp); }, "1 --++"},
        {"last", [f] { f->btnLast->click(); }, "5 ++--"},
        {"first", [f] { f->btnFirst->click(); }, "1 --++"},
        {"keys reach the window from a button too",
         [f] { QTest::keyClick(f->btnZoomIn, Qt::Key_End); }, "5 ++--"},
    };
    // SCOPED_TRACE names the failing step. After every step the status line must report the page
    // now shown, out of 5.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(Estado(f), s.state);
        EXPECT_EQ(Texto(f->StatusPanel1),
                  "Pág. " + std::to_string(f->QRPreview1->PageNumber()) + " de 5");
    }
    // The page shown is the page asked for.
    EXPECT_EQ(NumerosDasPaginas({f->QRPrinter->GetPage(f->QRPreview1->PageNumber())}),
              std::vector<int>{5});

    // Settle lets the window's own deletion run before guard_ is checked.
    QTest::keyClick(f->QRPreview1, Qt::Key_Escape);
    Settle();
    EXPECT_TRUE(guard_.isNull()) << "Esc closes the window, which frees itself";
}

TEST_F(PreviewWindow, ZoomStepsAndScrolling) {
    TRelatorioDePaginas r(2);
    TFormPreview* f = Abre(r);
    TQRPreview* p = f->QRPreview1;
    QWidget* paper = p->widget();
    // The first page came in fitted whole into the window.
    EXPECT_LE(paper->height(), p->viewport()->height());
    EXPECT_LE(paper->width(), p->viewport()->width());
    // The 80% lower bound makes "fitted" mean the page fills most of the height, not just any size
    // that fits.
    EXPECT_GE(paper->height(), p->viewport()->height() * 8 / 10);

    // Each row sets its starting zoom first, so the rows do not depend on each other. Zooming in
    // adds 10. Zooming out subtracts 10 only from a zoom above 10, so 15 goes to 5, while 10 and 7
    // stay as they are. A click on the page zooms in, and a click with Shift zooms out, following
    // the same rule.
    struct Step {
        const char* what;
        int from;
        std::function<void()> act;
        int to;
    } steps[] = {
        {"zoom in", 50, [f] { f->btnZoomIn->click(); }, 60},
        {"zoom out", 50, [f] { f->btnZoomOut->click(); }, 40},
        {"zoom out above 10", 15, [f] { f->btnZoomOut->click(); }, 5},
        {"not at 10", 10, [f] { f->btnZoomOut->click(); }, 10},
        {"not below 10", 7, [f] { f->btnZoomOut->click(); }, 7},
        {"a click on the page zooms in", 50, [paper] { QTest::mouseClick(paper, Qt::LeftButton); },
         60},
        {"with Shift out", 50,
         [paper] { QTest::mouseClick(paper, Qt::LeftButton, Qt::ShiftModifier); }, 40},
        {"with Shift not at 10", 10,
         [paper] { QTest::mouseClick(paper, Qt::LeftButton, Qt::ShiftModifier); }, 10},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        p->SetZoom(s.from);
        s.act();
        EXPECT_EQ(p->Zoom(), s.to);
    }

    // "A&justar": the page's whole width.
    p->SetZoom(300);
    // processEvents lets the layout resize the paper after the fit. The width must then land
    // between 90% and 100% of the viewport.
    f->btnFit->click();
    QApplication::processEvents();
    EXPECT_LE(paper->width(), p->viewport()->width());
    EXPECT_GE(paper->width(), p->viewport()->width() * 9 / 10);

    // Alt with the arrows scrolls by a tenth of the range.
    p->SetZoom(400);
    QApplication::processEvents();
    QScrollBar* h = p->horizontalScrollBar();
    QScrollBar* v = p->verticalScrollBar();
    ASSERT_GT(h->maximum(), 100);
    h->setValue(0);
    v->setValue(0);
    QTest::keyClick(p, Qt::Key_Right, Qt::AltModifier);
    // Each step is the maximum divided by 10 in integers. With a maximum of 1234 the step is 123,
    // so two Down presses give 246, which is 2*(max/10) and not 2*max/10.
    EXPECT_EQ(h->value(), h->maximum() / 10);
    QTest::keyClick(p, Qt::Key_Down, Qt::AltModifier);
    QTest::keyClick(p, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(v->value(), 2 * (v->maximum() / 10));
    QTest::keyClick(p, Qt::Key_Up, Qt::AltModifier);
    QTest::keyClick(p, Qt::Key_Left, Qt::AltModifier);
    // One step back from a single step returns to 0. One step up from two steps leaves one step.
    EXPECT_EQ(h->value(), 0);
    EXPECT_EQ(v->value(), v->maximum() / 10);
}

TEST_F(PreviewWindow, PrintsThroughThePrinterDialog) {
    TRelatorioDePaginas r(5);
    TFormPreview* f = Abre(r);
    desk::AppState().DefaultPrinter = "Laser";
    std::string initial;
    testsupport::ModalCloser closer;
    // Examine runs while the printer dialog is modal, so the choices are made inside the dialog
    // before it is accepted.
    closer.Examine = [&](QWidget* modal) {
        auto* d = qobject_cast<outputs::TFormSelectPrinter*>(modal);
        ASSERT_NE(d, nullptr);
        initial = d->cbPrinters->currentText().toStdString();
        // The combo lists the printers in the order machine_ was built: index 0 is "Laser", index
        // 1 is "Jato".
        d->cbPrinters->setCurrentIndex(1);  // "Jato", which makes no copies
        d->RangeRb->click();
        d->FromEdt->setText("2");
        d->ToEdt->setText("3");
        d->CopiesSe->setValue(2);
        d->BitBtn1->click();
    };
    f->btnPrint->click();
    EXPECT_EQ(closer.Titles, std::vector<std::string>{"Selecione a impressora"});
    EXPECT_EQ(initial, "Laser") << "the printer of the settings comes first";
    ASSERT_EQ(machine_.Jobs.size(), 1u);
    EXPECT_EQ(machine_.Jobs[0].Printer, "Jato");
    // "Jato" makes no copies itself, so the program sends the range 2–3 twice in a single job,
    // giving pages 2, 3, 2, 3.
    EXPECT_EQ(NumerosDasPaginas(machine_.Jobs[0].Pages), (std::vector<int>{2, 3, 2, 3}));
    // Printing must leave no QRP files in the test's temporary folder.
    EXPECT_TRUE(ArquivosQRP(Temporaria()).empty());
    EXPECT_TRUE(errors_.empty());

    // A printer of the settings that is not there: the system's default; Cancel prints nothing.
    desk::AppState().DefaultPrinter = "Sumiu";
    // A closer of its own: the next dialog may take the same address.
    testsupport::ModalCloser again;
    // Clearing the first closer's Examine keeps it from also acting on the second dialog.
    closer.Examine = nullptr;
    again.Examine = [&](QWidget* modal) {
        auto* d = qobject_cast<outputs::TFormSelectPrinter*>(modal);
        initial = d->cbPrinters->currentText().toStdString();
        // BitBtn2 is the button that dismisses the dialog without printing.
        d->BitBtn2->click();
    };
    f->btnPrint->click();
    // "Sumiu" is not among the printers, so the dialog starts on "Jato", which the fixture sets as
    // the system default.
    EXPECT_EQ(initial, "Jato");
    EXPECT_EQ(machine_.Jobs.size(), 1u);
}

TEST_F(PreviewWindow, WithoutAnyPrinterPrintingSaysSo) {
    // Replacing the fixture's printers with an empty list makes the print button find no printer
    // at all.
    TRecordingPrinters none({});
    InstallPrinters(&none);
    TRelatorioDePaginas r(2);
    TFormPreview* f = Abre(r);
    testsupport::ModalCloser closer;
    f->btnPrint->click();
    EXPECT_TRUE(closer.Titles.empty()) << "no printer dialog";
    // The log shows an error sound and then an alert, and no printer dialog in between.
    EXPECT_EQ(dialogs_->Log(),
              (std::vector<std::string>{"sound|error", std::string("message|Alerta|") +
                                                           outputs::kSemImpressoraInstalada}));
    EXPECT_TRUE(f->isVisible()) << "the preview goes on";
}

TEST_F(PreviewWindow, EveryReportsPreviewOpensTheWindow) {
    // With this interface installed, a report's Preview opens a TFormPreview and waits on it. It
    // is removed afterwards so later tests do not reach it.
    outputs::TQRMDIPreviewInterface preview;
    SetPreviewInterface(&preview);
    TRelatorioDePaginas r(3, "Alfa Propaganda - Formulário de Custos");
    std::string caption, status;
    testsupport::ModalCloser closer;
    closer.Examine = [&](QWidget* modal) {
        // Settle inside Examine lets the page count reach the caption before it is read.
        Settle();
        caption = modal->windowTitle().toStdString();
        status = static_cast<TFormPreview*>(modal)->StatusPanel0->text().toStdString();
        EXPECT_TRUE(static_cast<TFormPreview*>(modal)->btnPrint->isEnabled());
    };
    r.report.Preview();  // returns once the window is closed
    SetPreviewInterface(nullptr);
    EXPECT_EQ(closer.Titles.size(), 1u);
    EXPECT_EQ(caption, "Alfa Propaganda - Formulário de Custos - 3 págs.");
    EXPECT_EQ(status, "Encerrada a ação");
    Settle();
    // After Settle, no TFormPreview may remain among the top-level windows.
    const QWidgetList windows = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::none_of(windows.begin(), windows.end(), [](QWidget* w) {
        return qobject_cast<TFormPreview*>(w) != nullptr;
    })) << "the window freed itself";

    // Shown without waiting, the window outlives its report: it then shows no page.
    QPointer<QWidget> shown;
    {
        // The report lives only inside this block. Show returns at once, so the window stays open
        // after its report is destroyed, and its QRPrinter is then null.
        TRelatorioDePaginas once(2);
        once.report.Prepare();
        shown = preview.Show(once.report.QRPrinter());
        Settle();
        ASSERT_FALSE(shown.isNull());
        EXPECT_TRUE(shown->isVisible());
    }
    auto* f = static_cast<TFormPreview*>(shown.data());
    EXPECT_EQ(f->QRPrinter, nullptr);
    // Printing and paging with no printer must not throw, because errors_ collects the exceptions
    // raised in event handlers.
    f->btnPrint->click();
    f->btnLast->click();
    Foto(f, "preview-without-report");
    EXPECT_TRUE(errors_.empty());
    // Closing through btnClose frees the window, which Settle completes before shown is checked.
    f->btnClose->click();
    Settle();
    EXPECT_TRUE(shown.isNull());
}

TEST_F(PreviewWindow, ControlsLayoutAndScreenshot) {
    TRelatorioDePaginas r(4);
    TFormPreview* f = Abre(r);
    // Open and Save exist but are hidden in this window.
    EXPECT_FALSE(f->btnOpen->isVisible());
    EXPECT_FALSE(f->btnSave->isVisible());
    struct Caption {
        QToolButton* button;
        const char* text;
    } captions[] = {
        {f->btnFirst, "Primeira Página"}, {f->btnPrior, "Página Anterior"},
        {f->btnNext, "Página Seguinte"},  {f->btnLast, "Última Página"},
        {f->btnZoomIn, "&Ampliar"},       {f->btnZoomOut, "&Reduzir"},
        {f->btnFit, "A&justar"},          {f->btnPrint, "&Imprimir"},
        {f->btnOpen, "A&brir"},           {f->btnSave, "&Salvar"},
        {f->btnClose, "&Fechar"},
    };
    // The "&" in each text marks its Alt accelerator, and "&Ampliar" is the one used below.
    for (const Caption& c : captions) EXPECT_EQ(c.button->text().toStdString(), c.text);
    // The window takes the screen's work area with its frame: the status line stays on screen.
    EXPECT_EQ(f->frameGeometry(), f->screen()->availableGeometry());
    EXPECT_TRUE(f->screen()->availableGeometry().contains(
        f->StatusBar->mapToGlobal(f->StatusBar->rect().bottomRight())));

    // Alt+A zooms in.
    const int zoom = f->QRPreview1->Zoom();
    QTest::keyClick(f, Qt::Key_A, Qt::AltModifier);
    // A button's accelerator presses it as a click does, for a moment.
    QTest::qWaitFor([&] { return f->QRPreview1->Zoom() != zoom; }, testsupport::kEventWaitMs);
    // One zoom-in step adds exactly 10.
    EXPECT_EQ(f->QRPreview1->Zoom(), zoom + 10);
    f->btnFirst->click();

    const QSize preview = f->QRPreview1->size();
    // Shrinking the window must shrink the page area with it. The window is then set back to the
    // full work area for the screenshot.
    f->resize(640, 480);
    QApplication::processEvents();
    EXPECT_LT(f->QRPreview1->width(), preview.width()) << "the page area follows the window";
    f->resize(f->screen()->availableGeometry().size());
    f->btnNext->click();
    f->QRPreview1->ZoomToFit();
    const QImage shot = Foto(f, "preview");
    // The paper is white inside grey, and its text is dark.
    const QRect paper(f->QRPreview1->widget()->mapTo(f, QPoint(0, 0)),
                      f->QRPreview1->widget()->size());
    // The sample 3 pixels above the paper's bottom edge lies on the paper. The sample 4 pixels
    // left of it lies on the grey around it.
    EXPECT_EQ(shot.pixel(paper.center().x(), paper.bottom() - 3), qRgb(255, 255, 255));
    EXPECT_NE(shot.pixel(paper.left() - 4, paper.center().y()), qRgb(255, 255, 255));
    int dark = 0;
    // Only the top quarter of the paper is scanned. Pixels with gray below 100 count as text, and
    // more than 200 of them means the header was painted.
    for (int y = paper.top(); y < paper.top() + paper.height() / 4; ++y)
        for (int x = paper.left(); x < paper.right(); ++x) dark += qGray(shot.pixel(x, y)) < 100;
    EXPECT_GT(dark, 200) << "the header's text is painted";
}

}  // namespace
}  // namespace outputstest
