// The application object, title, main form, program folder and event-loop helpers
// (see Application.h).
#include "platform/ui/Application.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "platform/core/Exceptions.h"
#include "platform/ui/Dialogs.h"

namespace platform::ui {

namespace {

// Folder under the user's data folder when the executable's folder cannot be written.
constexpr const char* kDataFolderName = "Velantrisk2022";

std::string& TitleSlot() {
    static std::string title;
    return title;
}

QPointer<QWidget>& MainFormSlot() {
    static QPointer<QWidget> form;
    return form;
}

std::string& ProgramFolderOverride() {
    static std::string folder;
    return folder;
}

std::string WithTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
}

std::string ExecutableFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        if (QCoreApplication::instance() != nullptr)
            return QCoreApplication::applicationDirPath().toStdString();
        return {};
    }
    return exe.parent_path().string();
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        platform::HandleCurrentException();
    }
    return false;
}

const std::string& ApplicationTitle() {
    return TitleSlot();
}

void SetApplicationTitle(std::string title) {
    // Not Qt's display name: Qt would append " — <display name>" to every window's title, and
    // each window shows exactly the caption the program gives it.
    TitleSlot() = std::move(title);
}

QWidget* MainForm() {
    return MainFormSlot().data();
}

void SetMainForm(QWidget* form) {
    MainFormSlot() = form;
}

void ShowException(const std::exception& error) {
    std::string text = error.what();
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text.push_back('.');
    MessageRequest request;
    request.Caption = ApplicationTitle();
    request.Text = std::move(text);
    request.Icon = MsgIcon::Error;
    request.Buttons = {{MsgButton::Ok, {}}};
    request.Escape = MsgButton::Ok;
    Dialogs().Message(request);
}

void InstallApplicationExceptionHook() {
    platform::SetApplicationExceptionHook(
        [](const std::exception& error) { ShowException(error); });
}

void ProcessMessages() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

std::string ProgramFolder() {
    if (!ProgramFolderOverride().empty()) return ProgramFolderOverride();
    std::string exeFolder = ExecutableFolder();
    if (!exeFolder.empty() && ::access(exeFolder.c_str(), W_OK) == 0)
        return WithTrailingSlash(exeFolder);
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.local/share";
    }
    std::string folder = WithTrailingSlash(base) + kDataFolderName;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return WithTrailingSlash(folder);
}

void OverrideProgramFolder(std::string folder) {
    ProgramFolderOverride() = folder.empty() ? std::string() : WithTrailingSlash(std::move(folder));
}

TBusyCursor::TBusyCursor() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        active_ = true;
    }
}

TBusyCursor::~TBusyCursor() {
    if (active_ && QCoreApplication::instance() != nullptr)
        QGuiApplication::restoreOverrideCursor();
}

}  // namespace platform::ui
