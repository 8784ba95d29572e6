// The installation's tables beside a program folder of a test, as the installation puts them
// (the build's "dados-iniciais" copied, without the engine's lock file).
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

inline void InstalaDadosIniciais(const std::string& programa) {
    const std::filesystem::path destino = std::filesystem::path(programa) / "dados-iniciais";
    std::filesystem::create_directories(destino);
    for (const auto& entry : std::filesystem::directory_iterator(DESK_DADOS_INICIAIS))
        if (entry.path().extension() != ".lck")
            std::filesystem::copy_file(entry.path(), destino / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
}

}  // namespace testsupport
