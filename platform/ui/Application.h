// The application object of the GUI layer: the Qt application that reports exceptions escaping
// event handlers, the application title, the main form, the program folder and small helpers
// around the event loop.
//
// Guarantees: an exception that escapes an event handler (delivered through TApplication's
// notify, or a handler wrapped with Guarded) goes to platform::HandleApplicationException, which
// InstallApplicationExceptionHook points at an error box; the program goes on. The caller
// creates one TApplication before any widget and uses everything here from the GUI thread.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "platform/core/Exceptions.h"

class QWidget;

namespace platform::ui {

class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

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
