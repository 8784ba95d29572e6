// The desk's six working tables (Agencias, Empresas, Faixas, Materiais, Parm, Trabalhos), their
// layouts, their creation in a data folder through a table component, and the code counters
// kept in Faixas.
//
// Guarantees:
// - CriaArquivos creates only the working tables whose data file is missing, so a folder left
//   half-made by an interrupted first run is completed instead of failing at the first table
//   that exists. Faixas receives its three counter rows (AGENCIAS, EMPRESAS, TRABALHOS at 0)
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

// Creates in folder every working table whose data file is missing (see Guarantees) through
// tabelaNova (the data module's TableNova): its DatabaseName becomes the folder, and for each
// table its definitions are filled and the table created; closed afterwards.
void CriaArquivos(engine::components::TKESTRATable& tabelaNova,
                  const std::filesystem::path& folder);
// The same through a table component of its own.
void CriaArquivos(const std::filesystem::path& folder);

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
