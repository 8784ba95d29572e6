// The table, index and maintenance statements: the errors of preparation and execution with
// their texts and places, the column placed by AT, an ALTER TABLE that changes nothing leaving
// the table's files alone, and the progress and log events of the maintenance routines reaching
// the statement's callbacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

// Runs the table, index and maintenance statements against three freshly loaded tables and checks
// what each one reports and leaves behind. The fixture's constructor loads the tables, and Columns
// reads a table's field names back in stored order. The tests compare four kinds of result: error
// codes, texts and places; column order; the data file's write time; and which progress and log
// callbacks fire. Row counts come from Table(). The expected numbers rest on the loaded data: 6
// Empresas, 12 Agencias and 40 Trabalhos rows.
class TableStatementTest : public SqlFixtureTest {
  public:
    // Google Test builds a new fixture for each test, so every test starts from the just-loaded
    // tables and none sees another's changes.
    TableStatementTest() { Load(ThreeTables()); }


    // Field positions are 1-based and the loop includes GetFieldCount, so the names come in the
    // table's own order, which the AT placement below depends on.
    std::vector<std::string> Columns(std::string_view table) {
        auto cursor = engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName(table);
        cursor->OpenCursor();
        std::vector<std::string> names;
        for (int position = 1; position <= cursor->GetFieldCount(); ++position) {
            names.emplace_back(cursor->GetFieldDefAt(position).Name.view());
        }
        return names;
    }
};

// A place of 0, 0 marks an error raised while the statement runs rather than while it is parsed,
// such as an existing table or an unknown index name.
TEST_F(TableStatementTest, ErrorsHaveTheirTextCodeAndPlace) {
    Run("CREATE TABLE Contas (Cod INTEGER, Nome VARCHAR(20), PRIMARY KEY (Cod))");
    struct TCase {
        std::string Text;
        int Code;
        std::string Message;
        int Line, Column;
    };
    const int parse = engine::storage::KESTRA_SQLPARSE;
    const TCase cases[] = {
        {"CREATE TABLE Novas (a INTEGER, b CHAR(2), A SMALLINT)", parse,
         "Duplicate A column not allowed in CREATE TABLE SQL statement", 1, 43},
        {"CREATE TABLE Novas (a INTEGER, PRIMARY KEY (b))", parse,
         "Expected column name but instead found b in CREATE TABLE SQL statement", 1, 45},
        {"CREATE TABLE Novas (a INTEGER, TEXT INDEX (c))", parse,
         "Expected column name but instead found c in CREATE TABLE SQL statement", 1, 44},
        {"CREATE TABLE Contas (Cod INTEGER)", engine::storage::KESTRA_TABLEEXISTS,
         "The table 'Contas' already exists", 0, 0},
        {"ALTER TABLE Empresas ADD Nome VARCHAR(5)", parse,
         "Duplicate Nome column not allowed in ALTER TABLE SQL statement", 1, 26},
        {"ALTER TABLE Empresas DROP Nada", parse,
         "Expected column name but instead found Nada in ALTER TABLE SQL statement", 1, 27},
        {"ALTER TABLE Empresas REDEFINE Nada INTEGER", parse,
         "Expected column name but instead found Nada in ALTER TABLE SQL statement", 1, 31},
        {"ALTER TABLE Contas ADD PRIMARY KEY (Nome)", parse,
         "Cannot REDEFINE an existing primary index using the ADD keyword in ALTER TABLE SQL "
         "statement",
         1, 24},
        {"ALTER TABLE Contas ADD PRIMARY KEY (Nada)", parse,
         "Cannot REDEFINE an existing primary index using the ADD keyword in ALTER TABLE SQL "
         "statement",
         1, 24},
        {"ALTER TABLE Empresas ADD PRIMARY KEY (Nada)", parse,
         "Expected column name but instead found Nada in ALTER TABLE SQL statement", 1, 39},
        // A table that cannot be opened is reported where the statement names it.
        {"ALTER TABLE NaoHa ADD c INTEGER", engine::storage::KESTRA_OSENOENT,
         "Table or backup file 'NaoHa' does not exist", 1, 13},
        {"CREATE INDEX PorNada ON NaoHa (Nada)", engine::storage::KESTRA_OSENOENT,
         "Table or backup file 'NaoHa' does not exist", 1, 25},
        {"CREATE INDEX PorNada ON Empresas (Nada)", parse,
         "Expected column name but instead found Nada in CREATE INDEX SQL statement", 1, 35},
        {"DROP INDEX Empresas.PorNada", engine::storage::KESTRA_INVALIDINDEXNAME,
         "Invalid secondary index name 'PorNada' specified for the table 'Empresas'", 0, 0},
        {"OPTIMIZE TABLE NaoHa", engine::storage::KESTRA_OSENOENT,
         "Table or backup file 'NaoHa' does not exist", 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // Each case runs twice: Raised gives the code and place, and the second run catches the
        // exception for its text. So a case must fail the same way both times, and its first run
        // must change nothing.
        const TRaised raised = Raised([&] { Run(c.Text); });
        EXPECT_EQ(raised.Code, c.Code);
        std::string text;
        try {
            Run(c.Text);
        } catch (const EKESTRAEngineError& error) {
            // An engine error of a maintenance routine has its text in what().
            text = error.ContextText().empty() ? std::string(error.what()) : error.ContextText();
        }
        // Only the end of the text is compared, so any context the engine puts before the message
        // is ignored.
        EXPECT_TRUE(text.ends_with(c.Message)) << text;
        // Columns are 1-based. For example, "ALTER TABLE " is 12 characters long, so NaoHa is
        // reported at column 13.
        EXPECT_EQ(std::pair(raised.Line, raised.Column), std::pair(c.Line, c.Column));
    }
    // Nothing of the refused statements reached the tables.
    EXPECT_EQ(Columns("Empresas"), (std::vector<std::string>{"CodEmpresa", "Nome", "Estado"}));
    // All six Empresas rows remain after every refused statement.
    EXPECT_EQ(Table("Empresas").size(), 6u);
}

TEST_F(TableStatementTest, ColumnsTakeTheirPlaceAndUnchangedTablesStayAsTheyAre) {
    // AT 1 puts Sigla first, and AT 99, past the last column, appends Fim. Rows that already
    // existed get NULL in the new columns, as the next SELECT shows.
    EXPECT_EQ(Run("ALTER TABLE Agencias ADD COLUMN Sigla CHAR(3) AT 1, ADD Fim INTEGER AT 99"), 0);
    EXPECT_EQ(Columns("Agencias"),
              (std::vector<std::string>{"Sigla", "CodAgencia", "CodEmpresa", "Nome", "Fim"}));
    EXPECT_EQ(Ours("SELECT Sigla, CodAgencia FROM Agencias WHERE CodAgencia = 3"),
              (TRows{"NULL|3"}));

    // The data file's write time stands for "the table was not rewritten". Each statement below
    // must leave it unchanged.
    const std::filesystem::path data = std::filesystem::path(folder.Path()) / "Agencias.dat";
    const auto before = std::filesystem::last_write_time(data);
    // The IF NOT EXISTS case names Sigla with a different type (INTEGER, not CHAR(3)), so an
    // existing name alone is enough to skip the ADD.
    for (const char* unchanged :
         {"ALTER TABLE Agencias ADD COLUMN IF NOT EXISTS Sigla INTEGER",
          "ALTER TABLE Agencias DROP COLUMN IF EXISTS Nada", "ALTER TABLE Agencias"}) {
        SCOPED_TRACE(unchanged);
        Run(unchanged);
        EXPECT_EQ(std::filesystem::last_write_time(data), before);
    }
    Run("DROP INDEX IF EXISTS Agencias.PRIMARY");
    Run("DROP INDEX IF EXISTS Agencias.Nada");
    EXPECT_EQ(std::filesystem::last_write_time(data), before);
    EXPECT_EQ(Columns("Agencias").size(), 5u);
}

TEST_F(TableStatementTest, MaintenanceReportsThroughTheStatementsCallbacks) {
    struct TCase {
        std::string Text;
        bool Progress, Stepped, Log;
        std::int32_t Rows;
    };
    // The order of the cases matters. OPTIMIZE must still see the 40 rows, so EMPTY, which reports
    // 40 and fires no callback, comes last and leaves the table empty.
    const TCase cases[] = {
        {"OPTIMIZE TABLE Trabalhos", true, false, false, 40},
        {"VERIFY TABLE Trabalhos", false, true, true, 0},
        {"REPAIR TABLE Trabalhos FORCEINDEXREBUILD", false, true, true, 0},
        {"EMPTY TABLE Trabalhos", false, false, false, 40},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        int progress = 0, stepped = 0, logged = 0;
        // Each case uses a new handle, so its counters only count callbacks of that one statement.
        TQueryStatement handle(directory);
        handle.SetProgressCallback([&](std::int16_t) { ++progress; });
        handle.SetSteppedProgressCallback([&](std::string_view, std::int16_t) { ++stepped; });
        handle.SetLogCallback([&](std::string_view) { ++logged; });
        handle.Prepare(c.Text);
        handle.Execute();
        EXPECT_EQ(handle.RowsAffected(), c.Rows);
        // Only whether each counter is above zero is checked, not how many calls were made.
        EXPECT_EQ(progress > 0, c.Progress);
        EXPECT_EQ(stepped > 0, c.Stepped);
        EXPECT_EQ(logged > 0, c.Log);
    }
    EXPECT_TRUE(Table("Trabalhos").empty());
}

// A unique index over repeated values loses records: only a data-lost handler that agrees lets
// the statement drop them; without a handler the statement stops and every record stays.
TEST_F(TableStatementTest, RecordsAreLostOnlyWhenTheDataLostHandlerAgrees) {
    const std::string text = "CREATE UNIQUE INDEX PorAgencia ON Trabalhos (CodAgencia)";
    // Trabalhos repeats CodAgencia values, so a unique index cannot hold every record. With no
    // data-lost handler the statement fails and all 40 records stay.
    const TRaised refused = Raised([&] { Run(text); });
    EXPECT_NE(refused.Code, 0);
    EXPECT_EQ(Table("Trabalhos").size(), 40u);
    // The refused create leaves no index behind, so dropping it reports an invalid index name.
    EXPECT_EQ(Raised([&] { Run("DROP INDEX Trabalhos.PorAgencia"); }).Code,
              engine::storage::KESTRA_INVALIDINDEXNAME);

    int asked = 0;
    TQueryStatement handle(directory);
    // The handler agrees every time it is asked. Its other arguments are ignored.
    handle.SetDataLostCallback([&](std::uint8_t, std::string_view, bool& goOn, bool&) {
        ++asked;
        goOn = true;
    });
    handle.Prepare(text);
    handle.Execute();
    EXPECT_GT(asked, 0);
    // One record per agency stays: agencies 1 to 10 and 50.
    EXPECT_EQ(Table("Trabalhos").size(), 11u);

    // The same through ALTER TABLE: a primary key over repeated values is refused with an
    // error; a dropped column is what the statement asks for.
    const TRaised primary = Raised([&] { Run("ALTER TABLE Agencias ADD PRIMARY KEY (CodEmpresa)"); });
    // A primary key over repeated CodEmpresa values fails while the statement executes and keeps
    // all 12 Agencias rows. No handler was set on this statement.
    EXPECT_EQ(primary.Code, engine::storage::KESTRA_SQLEXEC);
    EXPECT_EQ(Table("Agencias").size(), 12u);
    // Dropping Nome after the primary-key refusal leaves only the two key columns.
    Run("ALTER TABLE Agencias DROP Nome");
    EXPECT_EQ(Columns("Agencias"), (std::vector<std::string>{"CodAgencia", "CodEmpresa"}));
}

}  // namespace
}  // namespace engine::sql::sqltest
