// The installation's tables beside a program folder of a test, as the installation puts them
// (the build's "dados-iniciais" copied, without the engine's lock file); and a whole program
// folder of a test for the program's real start.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "desk/AppState.h"
#include "platform/ui/Application.h"

namespace testsupport {

inline void InstalaDadosIniciais(const std::string& programa) {
    const std::filesystem::path destino = std::filesystem::path(programa) / "dados-iniciais";
    std::filesystem::create_directories(destino);
    for (const auto& entry : std::filesystem::directory_iterator(DESK_DADOS_INICIAIS))
        if (entry.path().extension() != ".lck")
            std::filesystem::copy_file(entry.path(), destino / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
}

// The program as on a machine where it never ran, in the test's folders: the application state
// fresh, the program folder (overridden to programa) holding only the installation's tables, and
// the session's private folder run (mode 0700) for XDG_RUNTIME_DIR to name.
inline void PreparaPrimeiroInicio(const std::string& programa, const std::string& run) {
    desk::AppState() = desk::TAppState{};
    platform::ui::OverrideProgramFolder(programa);
    std::filesystem::create_directories(programa);
    InstalaDadosIniciais(programa);
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
}

}  // namespace testsupport
