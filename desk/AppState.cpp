// The application state and the settings file (see AppState.h).
#include "desk/AppState.h"

#include "platform/ui/IniFile.h"

namespace desk {

// Function-local static: it is built on the first call, and every later call returns that same
// object. Its initialisation runs only once, even if two threads make the first call together.
TAppState& AppState() {
    static TAppState state;
    return state;
}

std::string ArquivoDeConfiguracao() {
    const TAppState& app = AppState();
    // If either part is empty there is no file name, so LeIni answers empty and GravaIni writes
    // nothing. Otherwise the two parts are joined as they are. For example, "/opt/desk/" +
    // "Velantrisk2022.ini" gives "/opt/desk/Velantrisk2022.ini", because PathExe already ends in
    // "/".
    if (app.PathExe.empty() || app.ArquivoIni.empty()) return {};
    return app.PathExe + app.ArquivoIni;
}

std::string LeIni(std::string_view section, std::string_view key) {
    std::string file = ArquivoDeConfiguracao();
    if (file.empty()) return {};
    return platform::ui::TIniFile(file).ReadString(section, key, "");
}

void GravaIni(std::string_view section, std::string_view key, std::string_view value) {
    std::string file = ArquivoDeConfiguracao();
    if (file.empty()) return;
    platform::ui::TIniFile(file).WriteString(section, key, value);
}

void LeEdicao() {
    std::string ano = LeIni(kSecaoIni, "Ano");
    // A key that is present but empty is treated like a missing key: both give kAnoPadrao.
    AppState().Ano = ano.empty() ? std::string(kAnoPadrao) : ano;
}

std::string LeRegistroAntigo(std::string_view) {
    return {};
}

void MigraRegistroParaIni() {
    for (const char* key : kChavesMigradas) {
        // Only keys that read empty are written, so a key that already holds text in the file is
        // never overwritten.
        if (LeIni(kSecaoIni, key).empty()) GravaIni(kSecaoIni, key, LeRegistroAntigo(key));
    }
}

}  // namespace desk
