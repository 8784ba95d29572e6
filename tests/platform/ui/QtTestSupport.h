// Shared test fixtures for the GUI layers: one Qt application per test process, an environment
// variable set for the test's lifetime (the temporary folder is tests/support's), pictures of
// windows, and the answer to a modal window from inside its event loop.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "platform/ui/Application.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

// How long a test waits for what its own step brings about through the event loop (a window
// shown or made active, a menu opened, a message of another instance): a bound that a heavily
// loaded machine meets. Each wait ends as soon as what it waits for has happened.
inline constexpr int kEventWaitMs = 60000;

inline platform::ui::TApplication& EnsureApplication() {
    static int argc = 1;
    static char name[] = "velantrisk-test";
    static char* argv[] = {name, nullptr};
    static platform::ui::TApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new platform::ui::TApplication(argc, argv);
    }();
    return *app;
}

// Sets an environment variable and restores it on destruction.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The window as the platform paints it. When VELANTRISK_SCREENSHOTS names a folder it is kept
// there as <name>.png for a person to look at.
inline QImage GuardaFoto(QWidget* window, const std::string& name) {
    QApplication::processEvents();
    QImage image = window->grab().toImage();
    if (const char* folder = ::getenv("VELANTRISK_SCREENSHOTS"); folder != nullptr && *folder)
        image.save(QDir(folder).filePath(QString::fromStdString(name + ".png")));
    return image;
}

// Copies a file a test wrote (a PDF, say) into the folder VELANTRISK_SCREENSHOTS names, when it
// names one, for a person to look at.
inline void GuardaArquivo(const std::string& file, const std::string& name) {
    if (const char* folder = ::getenv("VELANTRISK_SCREENSHOTS"); folder != nullptr && *folder)
        std::filesystem::copy_file(file, std::filesystem::path(folder) / name,
                                   std::filesystem::copy_options::overwrite_existing);
}

// Answers the next modal window that comes up, from inside its own event loop: `answer` gets
// the window (to read it and to send it keys as a person would). A window the answer leaves open
// is closed, so a test never hangs on it.
class AnswerNextModal {
  public:
    explicit AnswerNextModal(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (answered_) {
                if (window_ && window_->isVisible()) window_->close();
                timer_.stop();
                return;
            }
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            answered_ = true;
            window_ = modal;
            QApplication::processEvents();
            answer_(modal);
        });
        timer_.start();
    }
    bool Answered() const { return answered_; }

  private:
    std::function<void(QWidget*)> answer_;
    QTimer timer_;
    QPointer<QWidget> window_;
    bool answered_ = false;
};

// The widget a person's keys reach in the window: its focused control, else the window.
inline QWidget* KeyTarget(QWidget* window) {
    QWidget* focus = window->focusWidget();
    return focus != nullptr ? focus : window;
}

}  // namespace testsupport
