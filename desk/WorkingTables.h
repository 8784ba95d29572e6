// The desk's six working tables (Agencias, Empresas, Faixas, Materiais, Parm, Trabalhos), their
// layouts, their creation in a data folder through a table component, and the code counters
// kept in Faixas.
//
// Guarantees:
// - CriaArquivos creates only the working tables whose data file is missing, so a folder left
//   half-made by an interrupted first run is completed instead of failing at the first table
//   that exists. It holds the folder's lock across the whole creation and looks for each table
//   under it, so two programs making one new folder's tables at once both end with every table
//   whole. Faixas receives its three counter rows (AGENCIAS, EMPRESAS, TRABALHOS at 0)
//   when it is created.
// - ProximoCodigo opens Faixas exclusively, so two programs on one data folder never receive the
//   same code; the table is closed on every path (unknown counter name, failed write).
//
// - The tables are reached only through the database components, on the database named by the
//   folder itself; the components are started for the step when nobody did, and no table of
//   the folder stays open afterwards.
//
// Qt-free; the main window's check of the data folder (GaranteArquivosDeDados) and the data
// module call these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine::components {
class TKESTRATable;
}  // namespace engine::components

namespace desk {

// A failure of the working tables (unknown counter, engine refusal), with the text shown.
class EDadosError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Holds the data folder's advisory lock while it lives, waiting while another program (or
// another hold in this one on another thread) has it: the programs that make a folder's
// tables (the installation's copies, the working tables) do it one at a time, and each looks
// for every table again under the lock, so a table another program made is used, never made
// again, and no table is seen half made. Holds in one thread nest. A folder that cannot be
// opened or locked (missing, a file system without locks) is used without the lock.
class TTravaDaPasta {
  public:
    explicit TTravaDaPasta(const std::filesystem::path& folder);
    ~TTravaDaPasta();
    TTravaDaPasta(const TTravaDaPasta&) = delete;
    TTravaDaPasta& operator=(const TTravaDaPasta&) = delete;

  private:
    std::string chave_;
};

// Creates in folder every working table whose data file is missing (see Guarantees) through
// tabelaNova (the data module's TableNova): its DatabaseName becomes the folder, and for each
// table its definitions are filled and the table created; closed afterwards. The whole step
// holds the folder's lock (TTravaDaPasta); criada, when given, is told the name of each table
// right after its files are made (Faixas before its counter rows go in), under the lock.
void CriaArquivos(engine::components::TKESTRATable& tabelaNova,
                  const std::filesystem::path& folder,
                  const std::function<void(std::string_view tabela)>& criada = {});
// The same through a table component of its own.
void CriaArquivos(const std::filesystem::path& folder,
                  const std::function<void(std::string_view tabela)>& criada = {});

// The next code of the counter (AGENCIAS, EMPRESAS, TRABALHOS), already recorded in Faixas.
// EDadosError "Erro Interno: Faixa invalida:<name>" for a name without a row (compared with
// case). When Faixas cannot be opened exclusively, retry() is asked whether to try again; false
// (or no retry) lets the engine's error through as EDadosError.
std::int32_t ProximoCodigo(const std::filesystem::path& folder, std::string_view counter,
                           const std::function<bool()>& retry = {});

// A table of a folder that does not open, or that the engine's verification finds unsound.
struct TTabelaComDefeito {
    std::string Tabela;
    std::string Motivo;  // in Portuguese, with the engine's own text where it gave one
};
// Opens and verifies each named table of the folder through a table component of its own (no
// table of the folder stays open afterwards); answers those that fail, in the order given.
std::vector<TTabelaComDefeito> VerificaTabelas(const std::filesystem::path& folder,
                                               const std::vector<std::string>& tabelas);

}  // namespace desk
