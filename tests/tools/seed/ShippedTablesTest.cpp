// The shipped tables: the text reader and the value checks of the seeding tool as case tables;
// the tables the build made, opened through a table cursor and compared with their layouts, with
// the repository's data files and with the rows the program's own rules and texts rely on; a
// run of the tool that fails keeps the previous folder; the tool as the build runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Cp1252.h"
#include "platform/core/LittleEndian.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tools/seed/DelimitedText.h"
#include "tools/seed/ShippedTables.h"

namespace tools::seed {
namespace {

namespace fs = std::filesystem;
using engine::cursor::TDataCursor;
using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;
using engine::storage::TFieldSubType;
using testsupport::TempFolder;

using TRow = std::vector<std::string>;

// ---- The text reader ----

struct TReadCase {
    const char* Name;
    std::string Text;
    std::vector<TTextRecord> Records;
};

// Each case is parsed under the source name t.csv, and every returned record is checked against
// the expected one for both the line it starts on and its values.
TEST(DelimitedText, ReadsRecordsValuesAndTheirLines) {
    const std::vector<TReadCase> cases = {
        {"plain", "a,b\n1,2\n", {{1, {"a", "b"}}, {2, {"1", "2"}}}},
        {"CR LF line ends", "a,b\r\n1,2\r\n", {{1, {"a", "b"}}, {2, {"1", "2"}}}},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "a,b\n1,2\n",
         {{1, {"a", "b"}}, {2, {"1", "2"}}}},
        {"no line break at the end", "a,b\n1,2", {{1, {"a", "b"}}, {2, {"1", "2"}}}},
        {"blank lines passed over", "a,b\n\n1,2\n\r\n", {{1, {"a", "b"}}, {3, {"1", "2"}}}},
        {"empty values", "a,b,c\n,,\n", {{1, {"a", "b", "c"}}, {2, {"", "", ""}}}},
        {"quoted separator and doubled quote",
         "a,b\n\"x,y\",\"diz \"\"oi\"\"\"\n",
         {{1, {"a", "b"}}, {2, {"x,y", "diz \"oi\""}}}},
        {"quoted empty value", "a\n\"\"\n", {{1, {"a"}}, {2, {""}}}},
        {"line breaks inside quotes become CR LF and count as lines",
         "a,b\n\"l1\nl2\r\nl3\",x\n9,y\n",
         {{1, {"a", "b"}}, {2, {"l1\r\nl2\r\nl3", "x"}}, {5, {"9", "y"}}}},
        {"accented text kept as written", "a\nSão Paulo\n", {{1, {"a"}}, {2, {"São Paulo"}}}},
    };
    for (const TReadCase& c : cases) {
        const std::vector<TTextRecord> records = ParseDelimitedText(c.Text, "t.csv");
        // This is an ASSERT rather than an EXPECT: when the counts differ, the loop below, bounded
        // by the parsed count, would index the expected records past their end.
        ASSERT_EQ(records.size(), c.Records.size()) << c.Name;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].Line, c.Records[i].Line) << c.Name << ", record " << i;
            EXPECT_EQ(records[i].Values, c.Records[i].Values) << c.Name << ", record " << i;
        }
    }
}

// A text the reader must refuse, paired with the opening words of the message it must refuse it
// with.
struct TRefusedCase {
    const char* Name;
    std::string Text;
    // The start of the message: source and line, then what is wrong.
    std::string Expected;
};

// Runs the action and returns the message of the ESeedError it throws. Any other exception is not
// caught and fails the test with it.
std::string Refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const ESeedError& error) {
        return error.what();
    }
    // No expected message begins with this marker, so an input that was accepted fails the
    // starts_with checks and prints it.
    return "(accepted)";
}

TEST(DelimitedText, RefusesWhatItCannotReadWithSourceAndLine) {
    const std::vector<TRefusedCase> cases = {
        {"nothing at all", "", "t.csv:1: no header line"},
        {"only blank lines", "\n\r\n", "t.csv:1: no header line"},
        {"quote inside an unquoted value", "a\nx\"y\n", "t.csv:2: a double quote inside"},
        {"text after the closing quote", "a\n\"x\"y\n", "t.csv:2: text after the closing quote"},
        {"quote never closed, named at its line", "a\nb\n\"x\n\ny\n",
         "t.csv:3: a quoted value is never closed"},
        {"too few values", "a,b\n1\n", "t.csv:2: 1 values where the header names 2"},
        {"too many values", "a,b\n1,2\n1,2,3\n", "t.csv:3: 3 values where the header names 2"},
    };
    for (const TRefusedCase& c : cases) {
        const std::string message = Refusal([&] { ParseDelimitedText(c.Text, "t.csv"); });
        // Only the start is compared, so the reader may add detail after the expected words.
        EXPECT_TRUE(message.starts_with(c.Expected)) << c.Name << ": " << message;
    }
}

// ---- The values of a table's file ----

const TShippedTable& Shipped(std::string_view name) {
    // Looks up the table by exact name in the tool's list. An unknown name throws a runtime_error,
    // which Refusal does not catch, so the test fails with it.
    for (const TShippedTable& table : ShippedTables()) {
        if (table.Name == name) return table;
    }
    throw std::runtime_error("no shipped table " + std::string(name));
}

// Every message from this path names t.csv and the line of the offending record, as the refusal
// cases expect.
std::vector<TSeedRow> Rows(std::string_view table, const std::string& text) {
    return TableRows(Shipped(table), ParseDelimitedText(text, "t.csv"), "t.csv");
}

TEST(ShippedTableRows, ValuesBecomeTheEngineForm) {
    // A text counts its characters in code page 1252: 30 accented letters fit 30 characters.
    std::string accented;
    // Each of these letters takes two bytes in UTF-8, 60 bytes in all. The 30-character column
    // still takes them because length is counted in code page 1252, where the value becomes 30
    // single bytes.
    for (int i = 0; i < 30; ++i) accented += "é";
    const std::vector<TSeedRow> regional = Rows("Regional", "CodRegional,Regional\nSP," + accented);
    ASSERT_EQ(regional.size(), 1u);
    EXPECT_EQ(regional[0].Line, 2u);
    EXPECT_EQ(regional[0].Values[1].Text, std::string(30, '\xE9'));

    // The second row's memo is quoted and spans two text lines. A text column refuses such a value
    // (see the refusal cases), but a memo column takes it.
    const std::vector<TSeedRow> categories = Rows("Categorias",
                                                  "CodCategoria,Categoria,Descricao,NomeDeGrupo\n"
                                                  "FIL101,Filme,,False\n"
                                                  "FIL100,Grupo,\"Linha 1\nLinha 2\",True\n");
    ASSERT_EQ(categories.size(), 2u);
    // An empty memo becomes NULL. The boolean False is not NULL but a value, stored as the number
    // 0, and True as 1.
    EXPECT_TRUE(categories[0].Values[2].Null) << "an empty memo is NULL";
    EXPECT_FALSE(categories[0].Values[3].Null);
    EXPECT_EQ(categories[0].Values[3].Number, 0);
    // The single LF inside the quoted value comes back as CR LF, as the reader turns every line
    // break inside quotes into CR LF.
    EXPECT_EQ(categories[1].Values[2].Text, "Linha 1\r\nLinha 2");
    EXPECT_EQ(categories[1].Values[3].Number, 1);

    const std::vector<TSeedRow> awards =
        Rows("Premiacoes", "CodPremiacao,Premiacao,Ordem\nINT,Mídias,-2147483648\n");
    EXPECT_EQ(awards[0].Values[1].Text, (std::string{'M', '\xED', 'd', 'i', 'a', 's'}));
    // The smallest 32-bit integer is accepted. The refusal cases show that 2147483648, one past
    // the largest, is refused.
    EXPECT_EQ(awards[0].Values[2].Number, INT32_MIN);
}

TEST(ShippedTableRows, RefusesABadValueNamingLineAndColumn) {
    const std::string regional = "CodRegional,Regional\n";
    const std::string awards = "CodPremiacao,Premiacao,Ordem\n";
    const std::string categories = "CodCategoria,Categoria,Descricao,NomeDeGrupo\n";
    struct TValueCase {
        const char* Name;
        std::string_view Table;
        std::string Text;
        std::string Expected;
    };
    const std::vector<TValueCase> cases = {
        {"columns in another order", "Regional", "Regional,CodRegional\n",
         "t.csv:1: the header must name the columns CodRegional,Regional"},
        {"a column missing", "Premiacoes", "CodPremiacao,Premiacao\n",
         "t.csv:1: the header must name the columns CodPremiacao,Premiacao,Ordem"},
        {"names differ in case", "Regional", "codregional,Regional\n",
         "t.csv:1: the header must name"},
        {"text longer than its column", "Regional", regional + "SP,x\nSPX,y\n",
         "t.csv:3: column CodRegional: 3 characters where the column holds 2"},
        {"a character code page 1252 lacks", "Regional", regional + "SP,S\xC5\x81o\n",
         "t.csv:2: column Regional: a character code page 1252 does not hold"},
        {"blank before", "Regional", regional + " SP,x\n", "t.csv:2: column CodRegional: blanks"},
        {"blank after", "Regional", regional + "SP,x \n", "t.csv:2: column Regional: blanks"},
        {"control character", "Regional", regional + "SP,a\tb\n",
         "t.csv:2: column Regional: a control character"},
        {"line break in a text column", "Regional", regional + "SP,\"a\nb\"\n",
         "t.csv:2: column Regional: a control character"},
        {"empty text", "Regional", regional + "SP,\n",
         "t.csv:2: column Regional: a value is required"},
        {"empty integer", "Premiacoes", awards + "INT,x,\n",
         "t.csv:2: column Ordem: a value is required"},
        {"integer with letters", "Premiacoes", awards + "INT,x,1a\n",
         "t.csv:2: column Ordem: '1a' is not a 32-bit integer"},
        {"integer too large", "Premiacoes", awards + "INT,x,2147483648\n",
         "t.csv:2: column Ordem: '2147483648' is not a 32-bit integer"},
        {"integer with a blank", "Premiacoes", awards + "INT,x, 1\n",
         "t.csv:2: column Ordem: ' 1' is not a 32-bit integer"},
        {"boolean in lower case", "Categorias", categories + "FIL101,x,,true\n",
         "t.csv:2: column NomeDeGrupo: 'true' is neither True nor False"},
        {"boolean left empty", "Categorias", categories + "FIL101,x,,\n",
         "t.csv:2: column NomeDeGrupo: a value is required"},
    };
    for (const TValueCase& c : cases) {
        const std::string message = Refusal([&] { Rows(c.Table, c.Text); });
        EXPECT_TRUE(message.starts_with(c.Expected)) << c.Name << ": " << message;
    }
}

// ---- The tables the build made ----

// Every file of one folder copied into another.
void CopyFiles(const fs::path& from, const fs::path& to) {
    // create_directories makes the target and any missing parents. copy_file with default options
    // throws when a file of that name already exists, so the target must not yet hold any of the
    // names.
    fs::create_directories(to);
    // Only the folder's top level is walked.
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        fs::copy_file(entry.path(), to / entry.path().filename());
    }
}

// An engine, a session and the database of a folder.
struct TDatabase {
    // The engine's locale list is built first. Then the session opens the folder as a data
    // directory, and every cursor below is made on that directory.
    explicit TDatabase(const std::string& folder) {
        engine.BuildLocaleList();
        directory = session->OpenDataDirectory("Velantrisk", folder, {});
    }
    // The session's directories are released first. Members are destroyed in reverse order, so the
    // session goes before the engine whose address it was given.
    ~TDatabase() { session->FreeDirectories(); }

    // A shared cursor is returned open. An exclusive one is returned with only its table and mode
    // set; the verify test hands such a cursor straight to RepairTable.
    std::unique_ptr<TDataCursor> Open(std::string_view table, bool exclusive = false) {
        auto cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName(table);
        cursor->Modes().Exclusive = exclusive;
        if (!exclusive) cursor->OpenCursor();
        return cursor;
    }

    engine::storage::TDataEngine engine;
    // The engine member is declared above, so it already exists when this initializer takes its
    // address.
    std::unique_ptr<engine::storage::TDataSession> session =
        std::make_unique<engine::storage::TDataSession>(&engine);
    // Set by the constructor and released through the session in the destructor.
    engine::storage::TDataDirectory* directory = nullptr;
};

// A value as the data files write it: "" for NULL, text in UTF-8, integers in decimal, booleans
// as True or False.
std::string ValueText(TDataCursor& cursor, std::vector<std::uint8_t>& record, int number) {
    // Field numbers start at 1, as ReadTable passes them.
    const TFieldDescriptor& field = cursor.GetFieldDef(number);
    // The buffer is one byte longer than the field's physical size and filled with zeros. A string
    // that fills its whole width still ends in a zero byte for the conversion below.
    std::vector<std::uint8_t> value(field.PhysicalSize + 1u, 0);
    // A true result from GetFieldValue is written as an empty value, the way a data file writes
    // NULL.
    if (cursor.GetFieldValue(number, record.data(), value.data())) return "";
    switch (field.DataType) {
        case TFieldDataType::String:
            return platform::Cp1252ToUtf8(reinterpret_cast<const char*>(value.data()));
        case TFieldDataType::Integer:
            // Integers are read as little-endian 32-bit numbers from the value buffer, and
            // booleans as 16-bit ones, where any nonzero value reads as True.
            return std::to_string(platform::LoadI32LE(value.data()));
        case TFieldDataType::Boolean:
            return platform::LoadI16LE(value.data()) != 0 ? "True" : "False";
        case TFieldDataType::Blob: {
            // The memo is read through three blob calls in order. OpenBlob reports its size,
            // GetBlob fills a string of that size, and FreeBlob releases it; the code page 1252
            // text is then converted to UTF-8.
            std::uint32_t size = 0;
            cursor.OpenBlob(number, record.data(), size, false, true,
                            engine::storage::TBlobOpenMode::Read);
            std::string text(size, '\0');
            cursor.GetBlob(number, record.data(), true, size, text.data(), 0);
            cursor.FreeBlob(number, record.data(), true);
            return platform::Cp1252ToUtf8(text);
        }
        // Any other column type fails the test but still yields an empty value, so the rest of the
        // row is read.
        default:
            ADD_FAILURE() << "a column of an unexpected type: " << field.Name.view();
            return "";
    }
}

// Every row of the table in the order of its primary index.
std::vector<TRow> ReadTable(TDatabase& database, std::string_view table) {
    // The cursor opens shared and walks the table from its start in the order of its primary
    // index.
    auto cursor = database.Open(table);
    std::vector<TRow> rows;
    // One buffer of the table's record size is reused for every row.
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    cursor->SetToBegin();
    // The walk goes on while GetNextRecord returns 0; any other result ends it, so an empty table
    // gives no rows.
    while (cursor->GetNextRecord(record.data()) == 0) {
        TRow row;
        // Field numbers run from 1 to the field count, so each row holds the columns in the
        // table's order.
        for (int n = 1; n <= cursor->GetFieldCount(); ++n) {
            row.push_back(ValueText(*cursor, record, n));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Each test gets its own copy of the build's tables and a database opened on it.
class ShippedTablesTest : public ::testing::Test {
  protected:
    // The tables are copied into a folder of the test, as a new data folder receives them; the
    // build's folder itself is never opened, so no lock file lands in it.
    ShippedTablesTest() { CopyFiles(SHIPPED_TABLES, folder.Dir()); }

    // The folder is declared before the database, so it exists when the database is opened on its
    // path. The files are copied in the constructor body, which runs after both members are made.
    TempFolder folder;
    TDatabase database{folder.Path()};
};

struct TExpectedColumn {
    const char* Name;
    TFieldDataType Type;
    // Size is checked only for string columns. SubType defaults to none, so only the memo names
    // one.
    std::uint16_t Size = 0;
    TFieldSubType SubType = TFieldSubType::None;
};

struct TExpectedTable {
    const char* Name;
    std::vector<TExpectedColumn> Columns;
    // The 1-based number of the column the primary index is on. It is 2 for Areas, whose code
    // Codigo is its second column.
    int KeyField;
};

// The layouts the program reads; the sizes of Codarea, Extenso and CodPremiacao are ours.
const std::vector<TExpectedTable>& ExpectedLayouts() {
    using T = TFieldDataType;
    // Built once, on the first call, and kept for the life of the program, so every test walks the
    // same five tables in the same order.
    static const std::vector<TExpectedTable> layouts = {
        {"Regional", {{"CodRegional", T::String, 2}, {"Regional", T::String, 30}}, 1},
        {"Categorias",
         {{"CodCategoria", T::String, 6},
          {"Categoria", T::String, 78},
          {"Descricao", T::Blob, 0, TFieldSubType::Memo},
          {"NomeDeGrupo", T::Boolean}},
         1},
        {"Codareas", {{"Codarea", T::String, 8}, {"Extenso", T::String, 50}}, 1},
        {"Premiacoes",
         {{"CodPremiacao", T::String, 3}, {"Premiacao", T::String, 30}, {"Ordem", T::Integer}},
         1},
        {"Areas", {{"Descr", T::String, 40}, {"Codigo", T::String, 4}}, 2},
    };
    return layouts;
}

// Lists the build's folder itself, not the copy, and compares names exactly. Any file added to it
// or missing from it fails the test.
TEST_F(ShippedTablesTest, TheFolderHoldsEveryTableAndNothingElse) {
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(SHIPPED_TABLES)) {
        files.insert(entry.path().filename().string());
    }
    // A BLOB file only for the table with a memo.
    const std::set<std::string> expected = {"Areas.dat",      "Areas.idx",      "Categorias.blb",
                                            "Categorias.dat", "Categorias.idx", "Codareas.dat",
                                            "Codareas.idx",   "Premiacoes.dat", "Premiacoes.idx",
                                            "Regional.dat",   "Regional.idx"};
    EXPECT_EQ(files, expected);
}

TEST_F(ShippedTablesTest, LayoutsAreThoseTheProgramReads) {
    for (const TExpectedTable& expected : ExpectedLayouts()) {
        SCOPED_TRACE(expected.Name);
        auto cursor = database.Open(expected.Name);
        // This is an ASSERT because the loop below indexes the expected columns for every field.
        ASSERT_EQ(cursor->GetFieldCount(), expected.Columns.size());
        for (std::size_t i = 0; i < expected.Columns.size(); ++i) {
            const TExpectedColumn& column = expected.Columns[i];
            // Field definitions are numbered from 1 and the expected columns from 0, hence the i +
            // 1.
            const TFieldDescriptor& field = cursor->GetFieldDef(static_cast<int>(i + 1));
            EXPECT_EQ(field.Name.view(), column.Name);
            EXPECT_EQ(field.DataType, column.Type) << column.Name;
            EXPECT_EQ(field.SubType, column.SubType) << column.Name;
            if (column.Type == TFieldDataType::String) {
                EXPECT_EQ(field.Size, column.Size) << column.Name;
            }
            // No column is marked required in the layout, even though the tool itself refuses
            // empty values in every column but the memo.
            EXPECT_EQ(field.Required, 0) << column.Name;
        }
        // As the application creates its tables.
        EXPECT_EQ(cursor->GetLocaleId(), 0u);
        EXPECT_EQ(cursor->GetUserMajorVersion(), 1);
        EXPECT_EQ(cursor->GetIndexPageSize(), 4096u);
        EXPECT_EQ(cursor->GetBlobBlockSize(), 512u);
        EXPECT_FALSE(cursor->IsEncrypted());
        // One index: the unnamed primary index, unique, on the code.
        EXPECT_EQ(cursor->GetIndexCount(), 0);
        // Index 0 is taken as the primary index. It must have no name, be unique and cover only
        // the table's key column, ascending, case-sensitive and uncompressed.
        const engine::storage::TIndexDescriptor& primary = cursor->GetIndexDef(0);
        EXPECT_EQ(primary.Name.view(), "");
        EXPECT_TRUE(primary.IsUnique());
        EXPECT_EQ(primary.FieldCount, 1);
        EXPECT_EQ(primary.FieldNumbers[0], expected.KeyField);
        EXPECT_EQ(primary.CaseInsensitive, 0);
        EXPECT_EQ(primary.Descending, 0);
        EXPECT_EQ(primary.Compression, engine::storage::icNone);
    }
}

TEST_F(ShippedTablesTest, EveryTableVerifiesSound) {
    for (const TExpectedTable& expected : ExpectedLayouts()) {
        // Each table is opened exclusively and only verified, not repaired. Its log lines are
        // collected so the first can be printed when verification fails.
        auto cursor = database.Open(expected.Name, true);
        std::vector<std::string> lines;
        // The handler gets the vector's address as its owner, and a lambda without captures that
        // casts the owner back and appends each line.
        cursor->SetLogHandler(&lines, [](void* owner, std::string_view line) {
            static_cast<std::vector<std::string>*>(owner)->emplace_back(line);
        });
        EXPECT_TRUE(cursor->RepairTable({.VerifyOnly = true, .HasLogHandler = true}))
            << expected.Name << ": " << (lines.empty() ? "" : lines.front());
    }
}

// The records of a data file without its header, ordered by the key column.
std::vector<TRow> DataFileRows(const TExpectedTable& table) {
    // The header comes back as record 0, which the loop from 1 leaves out.
    const std::vector<TTextRecord> records =
        ReadDelimitedFile(fs::path(SHIPPED_DATA) / (std::string(table.Name) + ".csv"));
    std::vector<TRow> rows;
    for (std::size_t i = 1; i < records.size(); ++i) rows.push_back(records[i].Values);
    // Rows are sorted by plain string comparison on the key column. That is byte order, which the
    // test below needs to match the index order.
    const auto key = static_cast<std::size_t>(table.KeyField - 1);
    std::sort(rows.begin(), rows.end(),
              [key](const TRow& a, const TRow& b) { return a[key] < b[key]; });
    return rows;
}

TEST_F(ShippedTablesTest, RowsAreThoseOfTheDataFilesInKeyOrder) {
    for (const TExpectedTable& table : ExpectedLayouts()) {
        // The codes are plain letters and digits, so the index order is the order of their bytes.
        EXPECT_EQ(ReadTable(database, table.Name), DataFileRows(table)) << table.Name;
    }
}

// ---- The rows the program relies on ----

std::map<std::string, TRow> ByCode(const std::vector<TRow>& rows) {
    // Keyed by the first column. emplace keeps the first row of a code and ignores any later row
    // with the same code.
    std::map<std::string, TRow> map;
    for (const TRow& row : rows) map.emplace(row.front(), row);
    return map;
}

TEST_F(ShippedTablesTest, RegionalsAreTheSevenNamedOnes) {
    // The regional names of the reports' headers and the regionals the states give.
    const std::vector<TRow> expected = {
        {"BR", "Brasil"},         {"CL", "Centro-Leste"},   {"DF", "Brasília"},
        {"NN", "Norte-Nordeste"}, {"RJ", "Rio de Janeiro"}, {"SL", "Sul"},
        {"SP", "São Paulo"},
    };
    // Compared whole and in index order, so an added, missing or changed regional fails the test.
    EXPECT_EQ(ReadTable(database, "Regional"), expected);
}

TEST_F(ShippedTablesTest, AwardAreasAreTheFourteenInTheirListOrder) {
    const std::vector<TRow> inListOrder = {
        {"INT", "Mídias Integradas", "1"},
        {"BRC", "Branded Content", "2"},
        {"DES", "Design", "3"},
        {"DIG", "Digital", "4"},
        {"FIL", "Filme", "5"},
        {"INO", "Inovação", "6"},
        {"DIR", "Marketing Direto", "7"},
        {"MID", "Mídia", "8"},
        {"EXT", "Mídia Exterior", "9"},
        {"IMP", "Mídia Impressa", "10"},
        {"PRM", "Promo e Live", "11"},
        {"RAD", "Rádio", "12"},
        {"RPB", "RP", "13"},
        {"TEC", "Técnica", "14"},
    };
    // Rows arrive in code order. Sorting them by the number in Ordem gives the list order, so both
    // codes and order numbers are checked.
    std::vector<TRow> byOrder = ReadTable(database, "Premiacoes");
    std::sort(byOrder.begin(), byOrder.end(),
              [](const TRow& a, const TRow& b) { return std::stoi(a[2]) < std::stoi(b[2]); });
    EXPECT_EQ(byOrder, inListOrder);
}

TEST_F(ShippedTablesTest, ActivityAreasHoldTheCodesOfTheOwnAgencyRule) {
    const std::map<std::string, TRow> areas = ByCode(ReadTable(database, "Codareas"));
    // Each of these codes must be present with a non-empty Extenso.
    for (const char* code : {"5", "7", "171"}) {
        ASSERT_TRUE(areas.contains(code)) << code;
        EXPECT_FALSE(areas.at(code)[1].empty()) << code;
    }
}

// The category codes the sheet rules, the entry check and the cost form name one by one.
std::vector<std::string> CategoriesNamedByTheRules() {
    // These codes are named singly. DIR201, DIR202, PRM404 and PRM408 also fall in ranges below,
    // which only repeats their checks.
    std::vector<std::string> codes = {"INO101", "DIR201", "DIR202", "PRM201",
                                      "PRM404", "PRM408", "DIG101", "DIG301"};
    // Adds the area followed by each number from `from` to `to`, both ends included. For example,
    // range("TEC", 301, 304) adds TEC301, TEC302, TEC303 and TEC304.
    auto range = [&](const char* area, int from, int to) {
        for (int n = from; n <= to; ++n) codes.push_back(area + std::to_string(n));
    };
    range("BRC", 101, 106);
    range("DIR", 101, 106);
    range("DIR", 201, 207);
    range("MID", 101, 108);
    range("PRM", 401, 408);
    range("TEC", 101, 108);
    range("TEC", 201, 206);
    range("TEC", 301, 304);
    return codes;
}

TEST_F(ShippedTablesTest, CategoriesServeEveryAwardAreaAndRule) {
    const std::vector<TRow> rows = ReadTable(database, "Categorias");
    const std::map<std::string, TRow> categories = ByCode(rows);
    const std::map<std::string, TRow> awards = ByCode(ReadTable(database, "Premiacoes"));

    for (const std::string& code : CategoriesNamedByTheRules()) {
        EXPECT_TRUE(categories.contains(code)) << code;
    }
    std::map<std::string, int> perArea;
    for (const TRow& row : rows) {
        const std::string& code = row[0];
        SCOPED_TRACE(code);
        // Three letters of an award area and three digits, the first the group.
        ASSERT_EQ(code.size(), 6u);
        EXPECT_TRUE(awards.contains(code.substr(0, 3)));
        EXPECT_TRUE(
            std::all_of(code.begin() + 3, code.end(), [](char c) { return c >= '0' && c <= '9'; }));
        // The group digit is never 0, so the numeric part runs from 100 to 999.
        EXPECT_NE(code[3], '0');
        EXPECT_FALSE(row[1].empty());
        // The category list keeps rows whose NomeDeGrupo is False, so it is never left NULL.
        EXPECT_EQ(row[3], "False");
        // Counts categories per award area. Reading perArea for an area that has none inserts a
        // zero, which then fails the check below.
        ++perArea[code.substr(0, 3)];
    }
    // Every award of the sheet's award box offers at least one category.
    for (const auto& [area, award] : awards) EXPECT_GT(perArea[area], 0) << area;
}

// ---- Runs of the tool ----

// A data folder with the repository's files, for runs that change one of them.
class SeedRunTest : public ::testing::Test {
  protected:
    // Copies the repository's data files into the dados subfolder. saida is left for the tests or
    // the tool to create.
    SeedRunTest() { CopyFiles(SHIPPED_DATA, data); }
    // Reads the copied file, adds the text at its end and writes it back under the same name, so
    // the existing rows stay and the new ones come last.
    void Append(const char* file, const std::string& text) {
        std::string content = testsupport::ReadWholeFile((data / file).string());
        content += text;
        folder.Write(std::string("dados/") + file, content);
    }
    // Names only, from the top level of the folder.
    std::set<std::string> FilesOf(const fs::path& path) const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // The folder's own entries: the output and nothing made beside it.
    std::set<std::string> Siblings() const { return FilesOf(folder.Dir()); }

    TempFolder folder;
    fs::path data = fs::path(folder.Dir()) / "dados";
    fs::path output = fs::path(folder.Dir()) / "saida";
};

TEST_F(SeedRunTest, ARunReplacesTheWholeOutputFolder) {
    fs::create_directories(output);
    folder.Write("saida/Velho.dat", "left from before");
    // A group row with a description of two lines.
    Append("Categorias.csv", "FIL200,Série de filmes,\"Peças de\nfilme\",True\n");
    // The output path ends in a separator, and the folder already holds a file from an earlier
    // run. Afterwards it must hold exactly the files the build made, with the old file gone and
    // nothing left beside it.
    MakeShippedTables(data, output / "");
    EXPECT_EQ(FilesOf(output), FilesOf(SHIPPED_TABLES));
    EXPECT_EQ(Siblings(), (std::set<std::string>{"dados", "saida"}));
    // The path is given with a trailing slash.
    TDatabase database(output.string() + "/");
    EXPECT_EQ(ReadTable(database, "Regional").size(), 7u);
    const std::map<std::string, TRow> categories = ByCode(ReadTable(database, "Categorias"));
    ASSERT_TRUE(categories.contains("FIL200"));
    EXPECT_EQ(categories.at("FIL200"),
              (TRow{"FIL200", "Série de filmes", "Peças de\r\nfilme", "True"}));
}

TEST_F(SeedRunTest, AFailedRunKeepsThePreviousFolderAndLeavesNothingBehind) {
    // A good run first, so there is a previous output to keep. Its Categorias.dat is the reference
    // every failed run must leave unchanged.
    MakeShippedTables(data, output);
    const std::string before = testsupport::ReadWholeFile((output / "Categorias.dat").string());
    struct TBreak {
        const char* Name;
        std::function<void()> Apply;
        std::string Expected;
    };
    const std::vector<TBreak> breaks = {
        // Refused by the engine after some tables were written.
        {"a code given twice", [&] { Append("Premiacoes.csv", "INT,Outra,15\n"); },
         "Premiacoes.csv:16: "},
        {"a text file no table reads", [&] { folder.Write("dados/Estados.csv", "Uf\nSP\n"); },
         "Estados.csv: no shipped table of that name"},
        {"a table's file missing", [&] { fs::remove(data / "Areas.csv"); },
         "Areas.csv: cannot be read"},
        {"a bad value", [&] { Append("Codareas.csv", "9,\n"); },
         "Codareas.csv:5: column Extenso: a value is required"},
    };
    // Each break starts from a fresh copy of the data files, so only its own change is present.
    for (const TBreak& b : breaks) {
        SCOPED_TRACE(b.Name);
        fs::remove_all(data);
        CopyFiles(SHIPPED_DATA, data);
        b.Apply();
        const std::string message = Refusal([&] { MakeShippedTables(data, output); });
        // Only containment is checked, so text before or after the file name is allowed.
        EXPECT_NE(message.find(b.Expected), std::string::npos) << message;
        EXPECT_EQ(testsupport::ReadWholeFile((output / "Categorias.dat").string()), before);
        // A failed run may leave nothing beside dados and saida, such as a partly written folder.
        EXPECT_EQ(Siblings(), (std::set<std::string>{"dados", "saida"}));
    }
}

// The tool as the build runs it: its exit status and what it writes to the error output.
struct TToolRun {
    // Stays -1 until the child's result is known.
    int Status = -1;
    std::string Errors;
};

// Standard error of the child goes to erros.txt in the test's folder and is read back once the
// child has ended.
TToolRun RunTool(const TempFolder& folder, const std::vector<std::string>& arguments) {
    const std::string errors = folder.File("erros.txt");
    TToolRun run;
    // The child puts the file in place of its standard error and replaces itself with the tool. It
    // returns 126 when the file cannot be set up, and 127 when execv returns, which happens only
    // on failure.
    run.Status = testsupport::RunInChild([&] {
        // O_CLOEXEC closes this descriptor across execv. The duplicate made by dup2 does not carry
        // the flag, so the tool keeps the file as its standard error.
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) return 126;
        // argv begins with the program's path and ends with a null pointer, as execv requires.
        std::vector<char*> argv = {const_cast<char*>(SEED_EXE)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(SEED_EXE, argv.data());
        return 127;
    });
    run.Errors = testsupport::ReadWholeFile(errors);
    return run;
}

// Three runs on one folder: a good run exits 0, a duplicate code exits 1 and names the file and
// line, and a missing argument exits 2 with the usage line.
TEST_F(SeedRunTest, TheToolAnswersWithItsExitStatus) {
    const TToolRun good = RunTool(folder, {data.string(), output.string()});
    EXPECT_EQ(good.Status, 0) << good.Errors;
    EXPECT_TRUE(fs::exists(output / "Categorias.dat"));

    Append("Regional.csv", "SP,Outra\n");
    const TToolRun duplicate = RunTool(folder, {data.string(), output.string()});
    EXPECT_EQ(duplicate.Status, 1);
    EXPECT_NE(duplicate.Errors.find("Regional.csv:9: "), std::string::npos) << duplicate.Errors;

    const TToolRun usage = RunTool(folder, {data.string()});
    EXPECT_EQ(usage.Status, 2);
    EXPECT_NE(usage.Errors.find("usage: velantrisk-seed"), std::string::npos) << usage.Errors;
}

}  // namespace
}  // namespace tools::seed
