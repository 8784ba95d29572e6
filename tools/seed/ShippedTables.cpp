// The shipped tables (ShippedTables.h): their layouts, the checks of the data files' values, and
// the tables written through a table cursor into a new folder that then takes the output
// folder's place.
#include "tools/seed/ShippedTables.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <sstream>
#include <system_error>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Cp1252.h"
#include "platform/core/LittleEndian.h"

namespace tools::seed {

namespace fs = std::filesystem;
using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;
using engine::storage::TFieldSubType;
using engine::storage::TIndexDescriptor;
using engine::storage::TTableDefinition;

namespace {

// The settings every table of the application is created with.
constexpr std::uint32_t kLocaleId = 0;
// Written as the major user version of each table; the minor version is always 0.
constexpr std::uint16_t kUserVersion = 1;
constexpr std::uint32_t kIndexPageSize = 4096;
constexpr std::uint32_t kBlobBlockSize = 512;

// The engine's lock file, which opening the new folder as a database leaves behind.
constexpr std::string_view kLockFileName = "kestra.lck";
// The database name the tool opens the new folder under.
constexpr std::string_view kDatabaseName = "Velantrisk";
// Suffixes of the folders beside the output folder: the one being made and the old one while
// the new one moves into place.
constexpr std::string_view kBuildingSuffix = ".novo";
constexpr std::string_view kReplacedSuffix = ".antigo";

// Matched exactly and case-sensitively, so "true" or "1" is refused.
constexpr std::string_view kTrue = "True";
constexpr std::string_view kFalse = "False";

// Same form as the text reader's failures: "source:line: what" in an ESeedError.
[[noreturn]] void Fail(std::string_view source, std::size_t line, std::string_view what) {
    std::ostringstream text;
    text << source << ":" << line << ": " << what;
    throw ESeedError(text.str());
}

// Builds a non-null value; the text is already in code page 1252, as PutValue writes it byte for
// byte.
TSeedValue Text(std::string cp1252) {
    TSeedValue value;
    value.Null = false;
    value.Text = std::move(cp1252);
    return value;
}

TSeedValue Number(std::int32_t number) {
    TSeedValue value;
    value.Null = false;
    value.Number = number;
    return value;
}

// The code page 1252 form of a UTF-8 text; a character the code page lacks is refused.
std::string ToCp1252(const std::string& utf8, std::string_view source, std::size_t line,
                     std::string_view column) {
    // The text is converted and then converted back: a character the code page lacks does not
    // survive the round trip, so any difference means the value cannot be stored.
    std::string bytes = platform::Utf8ToCp1252(utf8);
    if (platform::Cp1252ToUtf8(bytes) != utf8) {
        Fail(source, line,
             "column " + std::string(column) + ": a character code page 1252 does not hold");
    }
    return bytes;
}

// Turns one written value into what the table stores, or refuses it naming the column. Only a memo
// may be empty; every other kind needs a value.
TSeedValue ColumnValue(const TShippedColumn& column, const std::string& text,
                       std::string_view source, std::size_t line) {
    const std::string name(column.Name);
    if (column.Kind == TColumnKind::Memo) {
        // An empty memo gives a default-built value, which PutValue leaves out when it is null.
        if (text.empty()) return {};
        return Text(ToCp1252(text, source, line, name));
    }
    if (text.empty()) Fail(source, line, "column " + name + ": a value is required");
    switch (column.Kind) {
        case TColumnKind::String: {
            // Leading or trailing blanks are refused rather than trimmed, so the stored value is
            // exactly what the file shows.
            if (text.front() == ' ' || text.back() == ' ') {
                Fail(source, line, "column " + name + ": blanks around the value");
            }
            if (std::any_of(text.begin(), text.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
                Fail(source, line, "column " + name + ": a control character");
            }
            std::string bytes = ToCp1252(text, source, line, name);
            // Compared in code page 1252 bytes, one per character, so "Avaliação" (11 UTF-8 bytes,
            // 9 characters) fits a column of 9.
            if (bytes.size() > column.Size) {
                Fail(source, line,
                     "column " + name + ": " + std::to_string(bytes.size()) +
                         " characters where the column holds " + std::to_string(column.Size));
            }
            return Text(std::move(bytes));
        }
        case TColumnKind::Integer: {
            std::int32_t number = 0;
            const char* end = text.data() + text.size();
            // from_chars takes an optional minus sign but no plus sign or blanks; ptr != end
            // refuses trailing text such as "12a", and a value past the 32-bit range such as
            // "2147483648" reports an error.
            const auto [ptr, error] = std::from_chars(text.data(), end, number);
            if (error != std::errc() || ptr != end) {
                Fail(source, line, "column " + name + ": '" + text + "' is not a 32-bit integer");
            }
            return Number(number);
        }
        case TColumnKind::Boolean:
            if (text == kTrue) return Number(1);
            if (text == kFalse) return Number(0);
            // Fail does not return, so nothing falls through to the next case.
            Fail(source, line, "column " + name + ": '" + text + "' is neither True nor False");
        // Memo values are handled before the switch and never reach it.
        case TColumnKind::Memo:
            break;
    }
    return {};
}

// Writes one value into a record buffer of the cursor (field `number`, 1-based).
void PutValue(engine::cursor::TDataCursor& cursor, std::vector<std::uint8_t>& record, int number,
              const TShippedColumn& column, const TSeedValue& value) {
    // A null value leaves the field as InitRecord left it.
    if (value.Null) return;
    switch (column.Kind) {
        case TColumnKind::String:
            // Passed as a zero-terminated text, read by the cursor from the value's own buffer.
            cursor.SetFieldValue(number, record.data(),
                                 reinterpret_cast<const std::uint8_t*>(value.Text.c_str()));
            return;
        case TColumnKind::Integer: {
            std::array<std::uint8_t, 4> bytes{};
            // Integers go to the cursor as 4 little-endian bytes, booleans as 2 (1 or 0).
            platform::StoreI32LE(bytes.data(), value.Number);
            cursor.SetFieldValue(number, record.data(), bytes.data());
            return;
        }
        case TColumnKind::Boolean: {
            std::array<std::uint8_t, 2> bytes{};
            platform::StoreI16LE(bytes.data(), static_cast<std::int16_t>(value.Number));
            cursor.SetFieldValue(number, record.data(), bytes.data());
            return;
        }
        case TColumnKind::Memo: {
            // Freed by the append, as a dataset's post frees the values it wrote.
            std::uint32_t size = 0;
            cursor.OpenBlob(number, record.data(), size, true, true,
                            engine::storage::TBlobOpenMode::ReadWrite);
            // The whole memo text is written in one piece at offset 0.
            cursor.PutBlob(number, record.data(), true,
                           static_cast<std::uint32_t>(value.Text.size()), value.Text.data(), 0);
            return;
        }
    }
}

// One table's rows, read and checked, waiting to be written; Table points into the static list of
// ShippedTables.
struct TTableData {
    const TShippedTable* Table = nullptr;
    std::string Source;
    std::vector<TSeedRow> Rows;
};

// Creates the table from its definition, opens it exclusively and appends each row in file order
// through one record buffer.
void WriteTable(engine::storage::TDataDirectory* directory, const TTableData& data) {
    engine::cursor::TDataCursor cursor(directory);
    cursor.SetTableName(data.Table->Name);
    cursor.Modes().Exclusive = true;
    cursor.CreateTable(TableDefinition(*data.Table), {});
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    for (const TSeedRow& row : data.Rows) {
        try {
            // Zeroing and InitRecord before each row keep values of the row before out of columns
            // this row leaves null.
            std::fill(record.begin(), record.end(), std::uint8_t{0});
            cursor.InitRecord(record.data());
            for (std::size_t i = 0; i < row.Values.size(); ++i) {
                PutValue(cursor, record, static_cast<int>(i + 1), data.Table->Columns[i],
                         row.Values[i]);
            }
            cursor.AppendRecord(record.data(), {.ComputeHash = true});
        } catch (const engine::storage::EKESTRAEngineError& error) {
            Fail(data.Source, row.Line, error.Message());
        }
    }
    cursor.CloseCursor(false);
}

// Writes every table into the folder through an engine of its own, which is gone on return.
void WriteTables(const fs::path& folder, const std::vector<TTableData>& tables) {
    engine::storage::TDataEngine engine;
    engine.BuildLocaleList();
    engine.Start(kLockFileName);
    {
        // Destroyed when the block closes, so the session is gone before the engine stops.
        auto session = std::make_unique<engine::storage::TDataSession>(&engine);
        // The engine takes the folder as a code page 1252 path ending in a slash.
        const std::string path = platform::Utf8ToCp1252(folder.string() + "/");
        engine::storage::TDataDirectory* directory =
            session->OpenDataDirectory(kDatabaseName, path, {});
        try {
            for (const TTableData& data : tables) WriteTable(directory, data);
        } catch (const engine::storage::EKESTRAEngineError& error) {
            throw ESeedError(error.Message());
        }
        session->FreeDirectories();
    }
    engine.Stop();
}

// The sibling path with the suffix added to the folder's name: "/out/data" with ".novo" gives
// "/out/data.novo".
fs::path Beside(const fs::path& folder, std::string_view suffix) {
    return folder.parent_path() / (folder.filename().string() + std::string(suffix));
}

// The data folder's text files that no shipped table reads.
void CheckNoStrayFiles(const fs::path& dataFolder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dataFolder)) {
        // Only files with the data extension are checked; other files in the folder are ignored.
        if (entry.path().extension() != kDataFileExtension) continue;
        const std::string stem = entry.path().stem().string();
        const auto& tables = ShippedTables();
        // Names are compared exactly, so a file whose name differs from a table's only in case is
        // refused.
        if (std::none_of(tables.begin(), tables.end(),
                         [&](const TShippedTable& table) { return table.Name == stem; })) {
            throw ESeedError(entry.path().string() + ": no shipped table of that name");
        }
    }
}

}  // namespace

// Built once on first use and kept for the program's life, so pointers into it stay valid. Column
// order is the order the header must name and the order of the field numbers; a String column's
// size is its limit in code page 1252 characters.
const std::vector<TShippedTable>& ShippedTables() {
    using K = TColumnKind;
    static const std::vector<TShippedTable> tables = {
        {.Name = "Regional",
         .Columns = {{"CodRegional", K::String, 2}, {"Regional", K::String, 30}}},
        {.Name = "Categorias",
         .Columns = {{"CodCategoria", K::String, 6},
                     {"Categoria", K::String, 78},
                     {"Descricao", K::Memo},
                     {"NomeDeGrupo", K::Boolean}}},
        {.Name = "Codareas", .Columns = {{"Codarea", K::String, 8}, {"Extenso", K::String, 50}}},
        {.Name = "Premiacoes",
         .Columns = {{"CodPremiacao", K::String, 3},
                     {"Premiacao", K::String, 30},
                     {"Ordem", K::Integer}}},
        {.Name = "Areas",
         .Columns = {{"Descr", K::String, 40}, {"Codigo", K::String, 4}},
         .KeyColumn = 1},
    };
    return tables;
}

// Each column becomes a field numbered from 1 in column order, the numbering PutValue uses; the
// one index is unique and covers the key column alone.
TTableDefinition TableDefinition(const TShippedTable& table) {
    TTableDefinition definition;
    definition.LocaleId = kLocaleId;
    definition.UserMajorVersion = kUserVersion;
    definition.UserMinorVersion = 0;
    definition.IndexPageSize = kIndexPageSize;
    definition.BlobBlockSize = kBlobBlockSize;
    std::int16_t number = 0;
    for (const TShippedColumn& column : table.Columns) {
        TFieldDescriptor field;
        field.Number = ++number;
        field.Name.assign(column.Name);
        switch (column.Kind) {
            case TColumnKind::String:
                field.DataType = TFieldDataType::String;
                field.Size = column.Size;
                break;
            case TColumnKind::Integer:
                field.DataType = TFieldDataType::Integer;
                break;
            case TColumnKind::Boolean:
                field.DataType = TFieldDataType::Boolean;
                break;
            case TColumnKind::Memo:
                field.DataType = TFieldDataType::Blob;
                field.SubType = TFieldSubType::Memo;
                break;
        }
        definition.Fields.push_back(field);
    }
    TIndexDescriptor primary;
    primary.Unique = 1;
    // The key column's zero-based index plus one, since field numbers start at 1.
    primary.FieldNumbers[0] = static_cast<std::int16_t>(table.KeyColumn + 1);
    definition.Indexes = {primary};
    return definition;
}

// The records are non-empty and each has the header's count of values (ParseDelimitedText refuses
// anything else), so once the header matches, every record has one value per column.
std::vector<TSeedRow> TableRows(const TShippedTable& table, const std::vector<TTextRecord>& records,
                                std::string_view source) {
    const TTextRecord& header = records.front();
    // The header must name the columns exactly and in order; for Codareas a mismatch reports "the
    // header must name the columns Codarea,Extenso".
    bool sameColumns = header.Values.size() == table.Columns.size();
    for (std::size_t i = 0; sameColumns && i < header.Values.size(); ++i) {
        sameColumns = header.Values[i] == table.Columns[i].Name;
    }
    if (!sameColumns) {
        std::string names;
        for (const TShippedColumn& column : table.Columns) {
            if (!names.empty()) names += ",";
            names += column.Name;
        }
        Fail(source, header.Line, "the header must name the columns " + names);
    }
    std::vector<TSeedRow> rows;
    // Safe because the records always hold at least the header.
    rows.reserve(records.size() - 1);
    for (std::size_t r = 1; r < records.size(); ++r) {
        TSeedRow row;
        row.Line = records[r].Line;
        for (std::size_t i = 0; i < table.Columns.size(); ++i) {
            row.Values.push_back(
                ColumnValue(table.Columns[i], records[r].Values[i], source, records[r].Line));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Reads and checks every table first, builds the new tables in a folder beside the output, then
// swaps it into the output's place, so a bad value leaves the output folder as it was.
void MakeShippedTables(const fs::path& dataFolder, const fs::path& outputFolder) {
    // Everything is read and checked before a file is written.
    CheckNoStrayFiles(dataFolder);
    std::vector<TTableData> tables;
    for (const TShippedTable& table : ShippedTables()) {
        const fs::path file =
            dataFolder / (std::string(table.Name) + std::string(kDataFileExtension));
        TTableData data;
        data.Table = &table;
        data.Source = file.string();
        data.Rows = TableRows(table, ReadDelimitedFile(file), data.Source);
        tables.push_back(std::move(data));
    }

    fs::path output = fs::absolute(outputFolder).lexically_normal();
    // A trailing slash leaves lexically_normal's path without a file name; taking the parent makes
    // "/out/data/" give the same siblings as "/out/data", not folders inside it.
    if (!output.has_filename()) output = output.parent_path();
    const fs::path building = Beside(output, kBuildingSuffix);
    const fs::path replaced = Beside(output, kReplacedSuffix);
    std::error_code ignored;
    try {
        // A half-built folder from an earlier run that stopped is cleared first.
        fs::remove_all(building);
        fs::create_directories(building);
        WriteTables(building, tables);
        // The engine's lock file is not part of the shipped tables.
        fs::remove(building / kLockFileName);
        // The old folder steps aside before the new one takes its name, and comes back when the
        // new one cannot.
        fs::remove_all(replaced);
        // On a first run there is no output folder yet, and the new one is simply renamed into
        // place.
        if (fs::exists(output)) fs::rename(output, replaced);
        try {
            fs::rename(building, output);
        } catch (...) {
            // Putting the old folder back is best effort; its error is ignored so the rename's own
            // error is what propagates.
            if (fs::exists(replaced)) fs::rename(replaced, output, ignored);
            throw;
        }
    } catch (const fs::filesystem_error& error) {
        // File system errors become ESeedErrors; anything else, including an ESeedError from
        // writing, is rethrown unchanged, and in both cases the half-built folder is removed.
        fs::remove_all(building, ignored);
        throw ESeedError(error.what());
    } catch (...) {
        fs::remove_all(building, ignored);
        throw;
    }
    // The old folder is removed only once the new one is in place; a failure here is ignored,
    // since the output is already complete.
    fs::remove_all(replaced, ignored);
}

}  // namespace tools::seed
