// The application object of the GUI layer: the Qt application that reports exceptions escaping
// event handlers, speaks Portuguese in Qt's own dialogs, answers the keyboard and places windows
// as the original platform did; the application title, the main form, the program folder and
// small helpers around the event loop.
//
// Guarantees: an exception that escapes an event handler (delivered through TApplication's
// notify, or a handler wrapped with Guarded) goes to platform::HandleApplicationException, which
// InstallApplicationExceptionHook points at an error box; the program goes on. From its start the
// application object also:
// - shows Qt's own texts (file dialogs, standard buttons, context menus) in Portuguese (Brazil):
//   Qt's translations from the system's translation folder, and the program's own for a text
//   they lack (LoadPortugueseQtTexts);
// - presses a focused push or tool button on Enter (the keypad's too), as Space does: the
//   focused button is the one Enter means, whether or not the window has a default button;
// - fits every top-level window that is shown, with its frame, into the available area of its
//   screen (FitToAvailableArea);
// - makes a line box show the start of a text put into it while it has no focus (the
//   boxes of spin boxes, combo boxes and file dialogs excepted), where Qt would show the end.
// The caller creates one TApplication before any widget and uses everything here from the GUI
// thread.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "platform/core/Exceptions.h"

class QAbstractButton;
class QWidget;

namespace platform::ui {

class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Installs the Portuguese (Brazil) texts of Qt's dialogs and buttons in the running application:
// the program's own texts for what Qt's translations lack, and Qt's translations ("qtbase_pt_BR"
// in the system's translation folder) over them; Qt's default locale becomes pt-BR, so that the
// texts Qt takes from the system's data (names of file types) are Portuguese as well. Numbers
// and dates of the program keep their fixed formats (platform/core), which no locale changes. Answers whether Qt's translations were found
// (the program's own are installed either way). TApplication calls it when it starts; a second
// call in the same application changes nothing.
bool LoadPortugueseQtTexts();

// Fits a top-level window, frame included, into the available area of its screen (the screen
// without panels and task bars): a larger window is made smaller (down to its minimum size), one
// that reaches beyond the area is moved into it. A window not decorated yet is measured with the
// frame of another decorated window of the program. Maximized, full-screen and minimized windows,
// popups, tool tips and splash windows are left alone.
void FitToAvailableArea(QWidget* window);

// Esc pressed inside the container (while the focused control does not use the key itself)
// presses the button when it is visible and enabled: the Cancel button of a panel or window that
// is not a dialog (a dialog's Esc cancels it already).
void SetCancelButton(QWidget* container, QAbstractButton* button);

// The application title (caption of the platform's boxes). It is not made Qt's display name,
// which Qt would append to every window title: a window is titled exactly as the program says.
const std::string& ApplicationTitle();
void SetApplicationTitle(std::string title);

// The main form: the window a second instance brings forward and that owns MDI children.
QWidget* MainForm();
void SetMainForm(QWidget* form);

// Points the application-exception hook at ShowException.
void InstallApplicationExceptionHook();

// The platform's error box for an exception: caption the application title, error icon, the
// message with a final "." added when it ends in a character above ".".
void ShowException(const std::exception& error);

// Wraps an event handler so that an exception it raises is reported and swallowed.
template <class F>
auto Guarded(F handler) {
    return [handler = std::move(handler)](auto&&... args) {
        try {
            handler(std::forward<decltype(args)>(args)...);
        } catch (...) {
            platform::HandleCurrentException();
        }
    };
}

// Processes pending events (when a Qt application exists).
void ProcessMessages();

// The program folder with a trailing "/": the executable's folder when it is writable, else
// $XDG_DATA_HOME/Velantrisk2022 (default ~/.local/share/Velantrisk2022), created when missing.
std::string ProgramFolder();
// Makes ProgramFolder answer the given folder (tests); an empty text restores the rule above.
void OverrideProgramFolder(std::string folder);
// The installation folder with a trailing "/": the executable's folder, where the installation
// puts what comes with the program, whether or not the program may write there. Answers the
// overridden executable folder when one is set, else the overridden program folder when one is
// set (a test's program lives there), else the real executable's folder.
std::string InstallationFolder();
// Makes the rules above take the given folder as the executable's (tests: a program installed
// in that folder); an empty text restores the real one.
void OverrideExecutableFolder(std::string folder);

// Shows the hourglass cursor while it lives (nothing without a Qt application).
class TBusyCursor {
  public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

  private:
    bool active_ = false;
};

}  // namespace platform::ui
