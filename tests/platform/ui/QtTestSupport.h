// Shared test fixtures for the GUI layers: one Qt application per test process, a temporary
// folder removed at the end, and an environment variable set for the test's lifetime.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/ui/Application.h"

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

class TempFolder {
  public:
    TempFolder() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "velantrisk-test-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // The folder with a trailing "/".
    std::string Folder() const { return path_ + "/"; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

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

}  // namespace testsupport
