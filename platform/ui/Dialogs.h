// The one replaceable service behind every message box, sound, input box, file and folder
// dialog, shell open and default-printer question of the application.
//
// The application never calls Qt's dialogs directly: it calls Dialogs(), which is the Qt
// implementation in the program and a scripted stand-in in tests (ScriptedDialogs.h), so no
// test ever blocks on a modal dialog. Texts are UTF-8; "\r\n", "\n\r" and a lone "\r" in a
// message are shown as line breaks (the texts themselves keep them). While a modal dialog of the
// Qt implementation is up, a visible splash window is hidden (and shown again after), so the
// dialog paints and takes input also on a display without a window manager. The service is used
// from the GUI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

enum class MsgIcon { None, Information, Warning, Question, Error };

enum class MsgButton { None, Ok, Cancel, Yes, No, Abort, Retry, Ignore, NoToAll, YesToAll };

// One button of a message box; an empty caption shows the button's standard text.
struct TMsgButton {
    MsgButton Button = MsgButton::Ok;
    std::string Caption;
};

struct MessageRequest {
    std::string Caption;
    std::string Text;
    MsgIcon Icon = MsgIcon::None;
    std::vector<TMsgButton> Buttons;      // empty means one OK button
    MsgButton Default = MsgButton::None;  // None: the first button
    MsgButton Escape = MsgButton::None;   // the answer of Escape or closing the box
};

enum class Sound { Error, Exclamation };

// A file dialog. Filter has the form "Description|*.ext;*.ext2|Other|*.*"; the dialog's list of
// file types shows each description as it is written (patterns it names itself appear once).
struct FileDialogRequest {
    std::string Title;
    std::string InitialFolder;
    std::string FileName;
    std::string Filter;
    std::string DefaultExt;
};

class TDialogService {
  public:
    virtual ~TDialogService() = default;

    // Shows a modal message box and answers the button chosen.
    virtual MsgButton Message(const MessageRequest& request) = 0;
    // Plays a sound of the kind asynchronously.
    virtual void PlaySound(Sound sound) = 0;
    // A tone of the frequency and duration (played as the desktop's beep where there is no
    // tone generator).
    virtual void Beep(int frequencyHz, int durationMs) = 0;
    // An input box; nullopt when cancelled.
    virtual std::optional<std::string> InputBox(const std::string& caption,
                                                const std::string& prompt,
                                                const std::string& value) = 0;
    virtual std::optional<std::string> OpenFile(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> SaveFile(const FileDialogRequest& request) = 0;
    // The folder browser; nullopt when cancelled, else the chosen folder's path.
    virtual std::optional<std::string> BrowseFolder(const std::string& title,
                                                    const std::string& initialFolder) = 0;
    // Opens a URL already checked by ShellOpen (http, https, mailto or file).
    virtual bool OpenUrl(const std::string& url) = 0;
    // The name of the system's default printer; nullopt when there is none.
    virtual std::optional<std::string> DefaultPrinterName() = 0;
};

// The service in use. Before any SetDialogs it is the Qt implementation.
TDialogService& Dialogs();
// Installs a service; returns the previous one (so a test can put it back).
std::unique_ptr<TDialogService> SetDialogs(std::unique_ptr<TDialogService> service);

// The Qt implementation (modal dialogs owned by the active window).
std::unique_ptr<TDialogService> MakeQtDialogService();

// The text as shown: "\r\n", "\n\r" and lone "\r" become "\n".
std::string ToDisplayText(std::string_view text);

// Turns a filter "Text files|*.txt|All|*.*" into Qt's "Text files (*.txt);;All (*.*)".
std::string ToQtFilter(std::string_view filter);

// The URL that a shell open of the target would open, or nullopt when it is refused: web
// addresses only with the http or https scheme and a host; "mailto:" addresses; any other
// scheme is refused; anything else is a local file or folder path (a "\" counts as "/"),
// opened only when it exists.
std::optional<std::string> ShellOpenUrl(std::string_view target);

// Opens the target as the shell would (its default application); false when refused or failed.
bool ShellOpen(std::string_view target);

// The platform's plain message (caption: the application title, OK button).
void ShowMessage(const std::string& text);

}  // namespace platform::ui
