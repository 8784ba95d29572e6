// The dialog service and its Qt implementation (see Dialogs.h).
#include "platform/ui/Dialogs.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPrinterInfo>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include "platform/ui/Application.h"

namespace platform::ui {

namespace {

// A function-local static holds the installed service; it starts empty, is filled on first use by
// Dialogs() or by SetDialogs, and lives until program exit, when the installed service is
// destroyed with it.
std::unique_ptr<TDialogService>& ServiceSlot() {
    static std::unique_ptr<TDialogService> service;
    return service;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

// Dialogs are parented to the application's active window, so they stay on top of the window the
// user works in; when no window of the application is active, MainForm() is used instead.
QWidget* DialogOwner() {
    QWidget* owner = QApplication::activeWindow();
    return owner != nullptr ? owner : MainForm();
}

// Gives the Qt standard button used when a button has no caption of its own; None maps to
// NoButton.
QMessageBox::StandardButton StandardOf(MsgButton button) {
    switch (button) {
        case MsgButton::Ok:
            return QMessageBox::Ok;
        case MsgButton::Cancel:
            return QMessageBox::Cancel;
        case MsgButton::Yes:
            return QMessageBox::Yes;
        case MsgButton::No:
            return QMessageBox::No;
        case MsgButton::Abort:
            return QMessageBox::Abort;
        case MsgButton::Retry:
            return QMessageBox::Retry;
        case MsgButton::Ignore:
            return QMessageBox::Ignore;
        case MsgButton::NoToAll:
            return QMessageBox::NoToAll;
        case MsgButton::YesToAll:
            return QMessageBox::YesToAll;
        case MsgButton::None:
            break;
    }
    return QMessageBox::NoButton;
}

// A button with its own caption gets a role instead of a standard button, so Qt still treats it as
// accept, reject, yes, no or action; None maps to InvalidRole.
QMessageBox::ButtonRole RoleOf(MsgButton button) {
    switch (button) {
        case MsgButton::Ok:
            return QMessageBox::AcceptRole;
        case MsgButton::Yes:
        case MsgButton::YesToAll:
            return QMessageBox::YesRole;
        case MsgButton::No:
        case MsgButton::NoToAll:
            return QMessageBox::NoRole;
        case MsgButton::Cancel:
        case MsgButton::Abort:
            return QMessageBox::RejectRole;
        case MsgButton::Retry:
        case MsgButton::Ignore:
            return QMessageBox::ActionRole;
        case MsgButton::None:
            break;
    }
    return QMessageBox::InvalidRole;
}

// Error maps to Qt's Critical icon; None gives no icon.
QMessageBox::Icon IconOf(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Information:
            return QMessageBox::Information;
        case MsgIcon::Warning:
            return QMessageBox::Warning;
        case MsgIcon::Question:
            return QMessageBox::Question;
        case MsgIcon::Error:
            return QMessageBox::Critical;
        case MsgIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Steps a visible splash window aside while a modal dialog is up, and brings it back after. On an
// X display without a window manager, a dialog mapped over the splash never reaches the screen
// (the user sees an unpainted rectangle and cannot answer it); with the splash unmapped it paints
// and takes input like any other window.
class TSplashAside {
  public:
    // Only splash-type windows visible right now are hidden and recorded, so the destructor shows
    // again exactly the ones this object hid.
    TSplashAside() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowType() == Qt::SplashScreen) {
                widget->hide();
                hidden_.emplace_back(widget);
            }
        }
    }
    // A QPointer becomes null if the splash is deleted while the dialog is up, so such an entry is
    // skipped instead of being shown.
    ~TSplashAside() {
        for (const QPointer<QWidget>& widget : hidden_) {
            if (widget) widget->show();
        }
    }
    // Copying is deleted: a copy would show the same splash windows again from a second
    // destructor.
    TSplashAside(const TSplashAside&) = delete;
    TSplashAside& operator=(const TSplashAside&) = delete;

  private:
    std::vector<QPointer<QWidget>> hidden_;
};

// The file-type list shows each filter's description as the program wrote it: the patterns
// that ToQtFilter appends for Qt's matching stay out of sight (a description that names its
// patterns, "Arquivos JPG (*.JPG)", shows them once).
void MostraFiltroComoDescrito(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::HideNameFilterDetails);
}

class TQtDialogService final : public TDialogService {
  public:
    MsgButton Message(const MessageRequest& request) override {
        TSplashAside splashAside;
        QMessageBox box(IconOf(request.Icon), Q(request.Caption), Q(ToDisplayText(request.Text)),
                        QMessageBox::NoButton, DialogOwner());
        // The buttons are copied so an empty list can become a single OK button without touching
        // the caller's request.
        std::vector<TMsgButton> buttons = request.Buttons;
        if (buttons.empty()) buttons.push_back({MsgButton::Ok, {}});
        // Each Qt button is paired with its MsgButton so the clicked button can be mapped back to
        // the answer after exec.
        std::vector<std::pair<QAbstractButton*, MsgButton>> added;
        for (const TMsgButton& item : buttons) {
            QAbstractButton* button = nullptr;
            if (item.Caption.empty())
                button = box.addButton(StandardOf(item.Button));
            else
                button = box.addButton(Q(item.Caption), RoleOf(item.Button));
            added.emplace_back(button, item.Button);
        }
        // With Default None the first button is the default; for example, Buttons {Yes, No} makes
        // Yes the default.
        MsgButton def =
            request.Default != MsgButton::None ? request.Default : buttons.front().Button;
        for (auto& [button, kind] : added) {
            if (kind == def) {
                // setDefaultButton takes a QPushButton, so a button that does not cast to one gets
                // no default.
                if (auto* push = qobject_cast<QPushButton*>(button)) box.setDefaultButton(push);
            }
            // When request.Escape matches none of the buttons, no escape button is set and Qt's
            // own choice applies.
            if (kind == request.Escape) box.setEscapeButton(button);
        }
        // exec blocks in a local event loop until the box closes.
        box.exec();
        QAbstractButton* clicked = box.clickedButton();
        for (auto& [button, kind] : added)
            if (button == clicked) return kind;
        // Reached when the clicked button is none of those added; the answer is then Escape, or
        // Cancel when Escape is None.
        return request.Escape != MsgButton::None ? request.Escape : MsgButton::Cancel;
    }

    // The sound kind is ignored here: each kind plays the desktop beep.
    void PlaySound(Sound) override { QApplication::beep(); }

    // Frequency and duration are ignored; the desktop beep plays instead.
    void Beep(int, int) override { QApplication::beep(); }

    std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                        const std::string& value) override {
        TSplashAside splashAside;
        bool ok = false;
        QString text = QInputDialog::getText(DialogOwner(), Q(caption), Q(ToDisplayText(prompt)),
                                             QLineEdit::Normal, Q(value), &ok);
        // Only a cancel gives nullopt; accepting an empty field returns an empty string.
        if (!ok) return std::nullopt;
        return S(text);
    }

    std::optional<std::string> OpenFile(const FileDialogRequest& request) override {
        TSplashAside splashAside;
        QFileDialog dialog(DialogOwner(), Q(request.Title), Q(request.InitialFolder),
                           Q(ToQtFilter(request.Filter)));
        MostraFiltroComoDescrito(dialog);
        // ExistingFile mode only lets the user pick a single file that already exists.
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (!request.FileName.empty()) dialog.selectFile(Q(request.FileName));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return S(dialog.selectedFiles().front());
    }

    std::optional<std::string> SaveFile(const FileDialogRequest& request) override {
        TSplashAside splashAside;
        QFileDialog dialog(DialogOwner(), Q(request.Title), Q(request.InitialFolder),
                           Q(ToQtFilter(request.Filter)));
        MostraFiltroComoDescrito(dialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // The suffix is added when the typed name has none; for example, DefaultExt "txt" and a
        // typed "report" give "report.txt".
        if (!request.DefaultExt.empty()) dialog.setDefaultSuffix(Q(request.DefaultExt));
        if (!request.FileName.empty()) dialog.selectFile(Q(request.FileName));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return S(dialog.selectedFiles().front());
    }

    std::optional<std::string> BrowseFolder(const std::string& title,
                                            const std::string& initialFolder) override {
        TSplashAside splashAside;
        QString chosen =
            QFileDialog::getExistingDirectory(DialogOwner(), Q(title), Q(initialFolder));
        // getExistingDirectory answers an empty string on cancel, which becomes nullopt.
        if (chosen.isEmpty()) return std::nullopt;
        return S(chosen);
    }

    bool OpenUrl(const std::string& url) override {
        // The URL is parsed in strict mode, so a malformed string is not repaired before it is
        // handed to the desktop.
        return QDesktopServices::openUrl(QUrl(Q(url), QUrl::StrictMode));
    }

    std::optional<std::string> DefaultPrinterName() override {
        QString name = QPrinterInfo::defaultPrinterName();
        // Qt answers an empty name when there is no default printer.
        if (name.isEmpty()) return std::nullopt;
        return S(name);
    }
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

// True when the text begins with a URL scheme ("name:" with letters, digits, "+", "-", ".").
bool HasScheme(std::string_view text) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(text[0])) return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

}  // namespace

TDialogService& Dialogs() {
    auto& slot = ServiceSlot();
    // The Qt service is built lazily on the first call when none was installed.
    if (!slot) slot = MakeQtDialogService();
    return *slot;
}

std::unique_ptr<TDialogService> SetDialogs(std::unique_ptr<TDialogService> service) {
    // The old service is moved out before the new one goes in; installing nullptr makes the next
    // Dialogs() build a fresh Qt service.
    std::unique_ptr<TDialogService> previous = std::move(ServiceSlot());
    ServiceSlot() = std::move(service);
    return previous;
}

std::unique_ptr<TDialogService> MakeQtDialogService() {
    return std::make_unique<TQtDialogService>();
}

// Each pair "\r\n" or "\n\r" is consumed as one break. For example, "a\n\r\n" becomes "a\n\n": the
// "\n\r" pair gives one break and the last "\n" another.
std::string ToDisplayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out.push_back('\n');
        } else if (c == '\n') {
            if (i + 1 < text.size() && text[i + 1] == '\r') ++i;
            out.push_back('\n');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Parts alternate description and patterns; ";" between patterns becomes a space and entries are
// joined by ";;". For example, "Text|*.txt;*.log|All|*.*" gives "Text (*.txt *.log);;All (*.*)"; a
// last description without patterns appears alone, and an empty filter gives "".
std::string ToQtFilter(std::string_view filter) {
    std::string out;
    size_t pos = 0;
    while (pos < filter.size()) {
        size_t bar = filter.find('|', pos);
        std::string_view description =
            filter.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
        std::string_view patterns;
        if (bar == std::string_view::npos) {
            pos = filter.size();
        } else {
            size_t next = filter.find('|', bar + 1);
            patterns = filter.substr(
                bar + 1, next == std::string_view::npos ? std::string_view::npos : next - bar - 1);
            pos = next == std::string_view::npos ? filter.size() : next + 1;
        }
        std::string qtPatterns(patterns);
        for (char& c : qtPatterns)
            if (c == ';') c = ' ';
        if (!out.empty()) out += ";;";
        out.append(description);
        if (!qtPatterns.empty()) out += " (" + qtPatterns + ")";
    }
    return out;
}

std::optional<std::string> ShellOpenUrl(std::string_view target) {
    // Surrounding spaces and tabs are trimmed before the checks below.
    while (!target.empty() && (target.front() == ' ' || target.front() == '\t'))
        target.remove_prefix(1);
    while (!target.empty() && (target.back() == ' ' || target.back() == '\t'))
        target.remove_suffix(1);
    // An embedded NUL is refused because the later stat call reads the path as a C string that
    // would end at the NUL.
    if (target.empty() || target.find('\0') != std::string_view::npos) return std::nullopt;
    QString text = QString::fromUtf8(target.data(), static_cast<qsizetype>(target.size()));
    // The prefix test ignores case; the scheme that QUrl parses is then checked again in lower
    // case, and a host is required.
    if (StartsWithNoCase(target, "http://") || StartsWithNoCase(target, "https://")) {
        QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
        QString scheme = url.scheme().toLower();
        if (scheme != "http" && scheme != "https") return std::nullopt;
        return S(url.toString(QUrl::FullyEncoded));
    }
    if (StartsWithNoCase(target, "mailto:")) {
        QUrl url(text, QUrl::TolerantMode);
        // "mailto:" with nothing after it has an empty path and is refused.
        if (!url.isValid() || url.path().isEmpty()) return std::nullopt;
        return S(url.toString(QUrl::FullyEncoded));
    }
    // Every other scheme is refused before anything touches the file system.
    if (HasScheme(target)) return std::nullopt;
    std::string path(target);
    // Backslashes become slashes, so "dir\file.txt" names dir/file.txt.
    for (char& c : path)
        if (c == '\\') c = '/';
    struct stat info {};
    // The path must exist; a relative path is then made absolute against the current directory and
    // turned into a file URL.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    QString absolute = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
    return S(QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded));
}

bool ShellOpen(std::string_view target) {
    // Returns false both for a target that ShellOpenUrl refuses and for an open that the service
    // reports as failed.
    std::optional<std::string> url = ShellOpenUrl(target);
    if (!url) return false;
    return Dialogs().OpenUrl(*url);
}

void ShowMessage(const std::string& text) {
    MessageRequest request;
    request.Caption = ApplicationTitle();
    request.Text = text;
    request.Buttons = {{MsgButton::Ok, {}}};
    // Escape is Ok, so closing the box also counts as OK; the answer is not used.
    request.Escape = MsgButton::Ok;
    Dialogs().Message(request);
}

}  // namespace platform::ui
