// Shared test fixtures for the GUI layers: one Qt application per test process and an
// environment variable set for the test's lifetime (the temporary folder is tests/support's).
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/ui/Application.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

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

}  // namespace testsupport
