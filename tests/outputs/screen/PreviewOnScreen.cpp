// The report preview on a real X display (the screen test runs it under Xvfb): a report of four
// pages in the preview window, first fitted whole, then on page 2 at the page's width, and the
// printer dialog over it. It writes the screenshots into the folder given as its argument and
// reports on standard output, one line each:
//   title|<window>|<its title>
//   shot|<file>
//   error|<what the screenshot does not show>
// and "done" at the end. Nothing waits for a user: the printers are recorded, the dialogs
// scripted, and the windows closed by the program itself.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "outputs/FormPreview.h"
#include "outputs/FormSelectPrinter.h"
#include "outputs/ImpressoraPdf.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/outputs/RelatorioDePaginas.h"
#include "tests/support/ImageColours.h"

namespace {

void Report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Runs the event loop until the condition holds or the time is up; whether it held.
bool RunUntil(const std::function<bool()>& done, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The window as the X server shows it, saved as name.png in the folder.
QImage Shoot(QWidget& window, const std::string& folder, const std::string& name) {
    if (!RunUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); },
                  10000))
        Report("error|" + name + " did not reach the screen");
    RunUntil([] { return false; }, 400);
    const QRect frame(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QImage shot = window.screen()
                            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                            .toImage();
    const std::string file = folder + "/" + name + ".png";
    if (shot.isNull() || !shot.save(QString::fromStdString(file), "PNG"))
        Report("error|no screenshot " + file);
    else
        Report("shot|" + file);
    Report("title|" + name + "|" + window.windowTitle().toStdString());
    return shot;
}

// What a screenshot of the preview must show: the paper white on grey with dark text in its top
// quarter, the tool bar and the status bar painted.
void CheckPreview(outputs::TFormPreview& form, const QImage& shot, const std::string& name) {
    QWidget* paper = form.QRPreview1->widget();
    const QRect onScreen = QRect(paper->mapTo(&form, QPoint(0, 0)), paper->size())
                               .intersected(form.QRPreview1->geometry());
    if (shot.pixel(onScreen.center().x(), onScreen.bottom() - 4) != qRgb(255, 255, 255))
        Report("error|" + name + ": the paper is not white");
    if (onScreen.left() > 4 &&
        shot.pixel(onScreen.left() - 4, onScreen.center().y()) == qRgb(255, 255, 255))
        Report("error|" + name + ": no grey around the paper");
    int dark = 0;
    for (int y = onScreen.top(); y < onScreen.top() + onScreen.height() / 4; ++y)
        for (int x = onScreen.left(); x < onScreen.right(); ++x)
            dark += qGray(shot.pixel(x, y)) < 100;
    if (dark < 200) Report("error|" + name + ": no text on the paper");
    for (QWidget* bar : std::initializer_list<QWidget*>{form.ToolBar, form.StatusBar})
        if (testsupport::ColoursIn(shot, QRect(bar->mapTo(&form, QPoint(0, 0)), bar->size())) < 3)
            Report("error|" + name + ": " + bar->objectName().toStdString() + " is not painted");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder for the screenshots>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    platform::ui::TApplication app(argc, argv);
    platform::ui::SetApplicationTitle("Velantrisk 2022");
    platform::ui::SetDialogs(std::make_unique<platform::ui::TScriptedDialogService>());
    platform::report::TRecordingPrinters machine({{"Laser", true}, {"Jato", false}}, 0);
    outputs::TImpressorasComPdf printers(machine);
    platform::report::InstallPrinters(&printers);

    outputstest::TRelatorioDePaginas report(4);
    report.report.Prepare();
    auto* form = new outputs::TFormPreview(nullptr, &report.report.QRPrinter());
    form->show();
    CheckPreview(*form, Shoot(*form, folder, "preview"), "preview");

    form->btnNextClick();
    form->btnFitClick();
    CheckPreview(*form, Shoot(*form, folder, "preview-width"), "preview-width");

    outputs::TFormSelectPrinter dialog;
    dialog.QRPrinter = &report.report.QRPrinter();
    dialog.PrinterIndex = 1;
    dialog.show();
    const QImage shot = Shoot(dialog, folder, "printer");
    if (testsupport::ColoursIn(shot, shot.rect()) < 3)
        Report("error|printer: the dialog is not painted");
    if (dialog.AllPagesRb->text() != QString::fromUtf8("Todas 4 págs."))
        Report("error|printer: " + dialog.AllPagesRb->text().toStdString());
    dialog.reject();
    form->close();
    RunUntil([] { return false; }, 100);
    platform::report::InstallPrinters(nullptr);
    Report("done");
    return 0;
}
