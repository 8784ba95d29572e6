// The program start (see Startup.h).
#include "desk/Startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include "desk/AppState.h"
#include "desk/ComandosDeCopia.h"
#include "desk/Janelas.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "zip/ui/ArchiverDialogs.h"

namespace desk {

namespace {

// Keeps the splash painted while it waits.
void WaitWithSplash(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        platform::ui::ProcessMessages();
        QThread::msleep(10);
    }
}

}  // namespace

bool StartProgram(TProgram& program, int splashMs) {
    program.Guard = std::make_unique<platform::ui::TSingleInstance>(kNomeDoPrograma);
    if (!program.Guard->TryBecomePrimary()) {
        program.Guard->NotifyPrimary();
        return false;
    }

    LeEdicao();
    QApplication::setWindowIcon(TSplashForm::ProgramIcon());

    // A message closed before the main window shows (no default printer, for one) may be the
    // only window on the screen for a moment: closing it must not end the program.
    struct KeepRunning {
        bool saved = QApplication::quitOnLastWindowClosed();
        KeepRunning() { QApplication::setQuitOnLastWindowClosed(false); }
        ~KeepRunning() { QApplication::setQuitOnLastWindowClosed(saved); }
    } keepRunning;

    auto splash = std::make_unique<TSplashForm>();
    splash->show();
    splash->repaint();
    platform::ui::ProcessMessages();

    platform::ui::SetApplicationTitle("Velantrisk " + AppState().Ano);

    WaitWithSplash(splashMs);

    program.DataModule = std::make_unique<TBD>();
    SetBD(program.DataModule.get());

    program.MainWindow =
        std::make_unique<TFormPrincipal>(program.DataModule->DadosDaJanelaPrincipal());
    platform::ui::SetMainForm(program.MainWindow.get());
    InstalaComandosDeCopia(*program.MainWindow, program.DataModule->DadosDaJanelaPrincipal(),
                           Janelas());

    splash.reset();
    // The reason was shown; a main window over tables that are not there would only fail
    // again at every command.
    if (program.MainWindow->ConexaoFalhou()) {
        program.ExitCode = 1;
        return false;
    }
    program.MainWindow->showMaximized();
    return true;
}

int RunProgram(int argc, char** argv) {
    platform::ui::TApplication application(argc, argv);
    platform::ui::InstallApplicationExceptionHook();
    zipwriter::ui::InstallArchiverDialogs();
    TProgram program;
    try {
        if (!StartProgram(program)) return program.ExitCode;
    } catch (...) {
        platform::HandleCurrentException();
        return 1;
    }
    application.exec();
    program.MainWindow.reset();
    program.DataModule.reset();
    return 0;
}

}  // namespace desk
