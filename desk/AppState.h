// The application state of the desk and the settings file.
//
// TAppState is the one process-wide record of paths, settings and the active company that every
// window of the desk and of the checks and reports shares; it starts zeroed (texts empty, flags
// false, numbers 0). The settings file is PathExe + ArquivoIni, a Windows-style ini file whose
// keys all live in section "Init"; every LeIni/GravaIni opens and closes it anew (nothing is
// cached). Before PathExe and ArquivoIni are set the file has no name: reads give the default
// and writes do nothing. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine::components {
class TKESTRADatabase;
}

namespace desk {

// The edition year when the settings give none.
inline constexpr const char* kAnoPadrao = "2022";
// Section of every setting.
inline constexpr const char* kSecaoIni = "Init";

struct TAppState {
    std::string PathExe;          // program folder, with a trailing "/"
    std::string ArquivoIni;       // "Velantrisk" + Ano + ".ini"
    std::string Ano;              // edition year, "2022"
    std::string PathDados;        // data folder, with a trailing "/"
    std::string URLdoSite;        // base address of the award web site
    std::string DefaultPrinter;   // printer for reports
    std::string VersaoInstalada;  // installed version text
    bool PermiteProcura = false;  // the automatic update check is allowed
    int32_t CodEmpresaAtiva = 0;  // active company, 0 = none
    std::string NomeEmpresaAtiva;
    std::string CodAreaEmpresaAtiva;
    std::string CodRegionalAtiva;
    bool ExistemEmpresas = false;
    bool EmpresaTemTrabalhos = false;
    bool GradeDeFichasAberta = false;
    bool FichaTecnicaAberta = false;
    // The data folder cannot be written: the windows show the data and offer no change.
    bool DadosSomenteLeitura = false;
    int16_t QtdRegionais = 0;
    std::string ArquivoSomDeErro;  // sound files of the error and exclamation sounds
    std::string ArquivoSomDeAviso;
    std::string ModoBackup;         // "exporta" or "importa"
    std::string ArquivosIndevidos;  // unexpected files of the last backup, each + ", "
    int32_t CodEmpresaDaAgencia = 0;
    engine::components::TKESTRADatabase* DatabasePrincipal = nullptr;

    // Pieces of an entry and the entries web page.
    bool InserindoFicha = false;     // the sheet editor is in new-sheet mode
    std::string MensagemDaChecagem;  // last image message of the piece checks
    uint16_t LarguraJpeg = 0;        // width and height of the JPEG measured last
    uint16_t AlturaJpeg = 0;
    std::string CaminhoDaPeca;  // piece file under examination by the entry check
    std::string TituloDoLinkHtml;
    std::string TituloDaApresentacaoHtml;
};

// The one application state of the process.
TAppState& AppState();

// The settings file's full name, empty while PathExe or ArquivoIni is not set.
std::string ArquivoDeConfiguracao();

// Reads a key of the settings file; empty when the file, section or key is missing.
std::string LeIni(std::string_view section, std::string_view key);
// Writes a key of the settings file (the first write creates the file).
void GravaIni(std::string_view section, std::string_view key, std::string_view value);
// Sets Ano from key "Ano" of section "Init", "2022" when missing.
void LeEdicao();

// The keys that the migration step fills from the legacy settings source, in its order.
inline constexpr const char* kChavesMigradas[] = {
    "PathDados",         "BackupFolder",   "ExtensaoCorrigida", "FaltamDados",
    "FullPathCorrigido", "PermiteProcura", "VersaoInstalada",   "Visual"};

// The value of a key in the legacy settings source of older editions (a per-user registry on
// the original platform). There is no such source on this system: it reads empty.
std::string LeRegistroAntigo(std::string_view key);

// For each migrated key that reads empty in the settings file, writes the legacy source's value
// (also when that is empty, so the key appears in the file).
void MigraRegistroParaIni();

}  // namespace desk
