// The tables that come with the installation and that the program only reads (regionals,
// categories, activity areas, award areas and the declared Areas), their layouts, and the making
// of them from the text files kept in the repository (data/tables/<table>.csv).
//
// The build runs the seeding tool on those files; it writes the tables into the folder
// "dados-iniciais" beside the program, from which a new data folder receives them.
//
// Guarantees:
// - Every table is created as the application creates its own: locale 0, user version 1, index
//   pages of 4096 bytes, BLOB blocks of 512 bytes, no encryption, no password, no text index; a
//   unique primary index on the table's code column, ascending and uncompressed.
// - Every file is read and every value checked before anything is written: the header must
//   name the layout's columns in order; a text must fit its column in code page 1252 (a
//   character the code page lacks, or too many characters, is refused, never replaced or cut),
//   have no blanks around it and no control characters; integers are decimal and fit 32 bits;
//   booleans are "True" or "False"; only memo columns may be left empty. A file in the data
//   folder that no table reads is refused too.
// - The output folder is replaced as a whole: the tables are made in a new folder beside it,
//   which takes the output folder's place only when every table is complete, so a failed run
//   leaves the previous folder as it was and no half-made one. The new folder holds the tables'
//   files only (no lock file).
//
// The caller: nothing else uses the output folder while the tool runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/DataTable.h"
#include "tools/seed/DelimitedText.h"

namespace tools::seed {

// The folder of shipped tables beside the program.
inline constexpr std::string_view kShippedTablesFolder = "dados-iniciais";
// The extension of the text file of a table in the data folder.
inline constexpr std::string_view kDataFileExtension = ".csv";

enum class TColumnKind : std::uint8_t { String, Integer, Boolean, Memo };

struct TShippedColumn {
    std::string_view Name;
    TColumnKind Kind = TColumnKind::String;
    // String columns: the most characters (code page 1252 bytes).
    std::uint16_t Size = 0;
};

struct TShippedTable {
    // The table's name; its files are <Name>.dat, .idx and .blb.
    std::string_view Name;
    // In stored order.
    std::vector<TShippedColumn> Columns;
    // 0-based place of the column that the primary index keys on.
    std::size_t KeyColumn = 0;
};

// Regional, Categorias, Codareas, Premiacoes and Areas, in that order.
const std::vector<TShippedTable>& ShippedTables();

// The engine's definition of a shipped table (see Guarantees).
engine::storage::TTableDefinition TableDefinition(const TShippedTable& table);

// One value as the engine stores it: NULL, a code page 1252 text (String and Memo), or a
// number (Integer; Boolean as 1 or 0).
struct TSeedValue {
    bool Null = true;
    std::string Text;
    std::int32_t Number = 0;
};

// One row of a data file: the line it starts on and a value per column.
struct TSeedRow {
    std::size_t Line = 0;
    std::vector<TSeedValue> Values;
};

// The rows of the records read from `source` (the header first), checked against the table's
// layout; ESeedError naming the source and the line at the first fault.
std::vector<TSeedRow> TableRows(const TShippedTable& table, const std::vector<TTextRecord>& records,
                                std::string_view source);

// Makes every shipped table in outputFolder from <dataFolder>/<table>.csv (see Guarantees).
// ESeedError for a bad data file or a table the engine refuses, the file and line named.
void MakeShippedTables(const std::filesystem::path& dataFolder,
                       const std::filesystem::path& outputFolder);

}  // namespace tools::seed
