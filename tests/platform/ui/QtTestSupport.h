// Shared test fixtures for the GUI layers: one Qt application per test process and an
// environment variable set for the test's lifetime (the temporary folder is tests/support's).
#pragma once

#include <stdlib.h>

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

}  // namespace testsupport
