// The program start: single instance, edition, splash, application title, data module and main
// window, then the event loop.
//
// The first instance of a user holds the guard named "Velantrisk 2022"; a later start asks it to
// bring its main window forward and ends with exit code 0 before anything else happens (no
// settings read, no window created).
#pragma once

#include <memory>

#include "desk/DataModule.h"
#include "desk/FormPrincipal.h"
#include "desk/SplashForm.h"
#include "platform/ui/SingleInstance.h"

namespace desk {

// Name of the single-instance guard and the application title.
inline constexpr const char* kNomeDoPrograma = "Velantrisk 2022";
// How long the splash stays on the screen.
inline constexpr int kTempoDoSplashMs = 1500;

struct TProgram {
    std::unique_ptr<platform::ui::TSingleInstance> Guard;
    std::unique_ptr<TBD> DataModule;
    std::unique_ptr<TFormPrincipal> MainWindow;
    // The process's exit code when the start ends the program.
    int ExitCode = 0;
};

// Runs the start up to the event loop (a Qt application must exist). Returns false when another
// instance runs (it has been asked to come forward; the program then ends with 0), and when the
// data folder could not be connected (its reason shown; the main window is not shown and the
// program ends with 1).
bool StartProgram(TProgram& program, int splashMs = kTempoDoSplashMs);

// The whole program: application object, start, event loop; the process's exit code.
int RunProgram(int argc, char** argv);

}  // namespace desk
