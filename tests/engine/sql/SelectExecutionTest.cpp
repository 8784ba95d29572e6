// SELECT execution: canned and live results read back through their cursors and compared with
// what SQLite returns for the same queries over the same data (as multisets, or in order where
// the ORDER BY keys decide it); DISTINCT, TOP with ties, the set operations, IN sub-queries,
// INTO, @@IDENTITY; the result table's placement and lifetime.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataSession.h"
#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using engine::storage::TFieldDataType;

// Every record of a cursor as stored, byte for byte, in its current order.
std::vector<std::vector<std::uint8_t>> RecordImages(engine::cursor::TTableCursor& cursor) {
    std::vector<std::vector<std::uint8_t>> all;
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) all.push_back(record);
    return all;
}

class SelectExecutionTest : public SqlFixtureTest {
  public:
    SelectExecutionTest() { Load(ThreeTables()); }

    // Our rows of a SELECT in the result's order, executed by the engine's own runner.
    TRows Run(std::string_view sql, bool live = false) {
        handle = std::make_unique<TQueryStatement>(directory);
        handle->RequestLive = live;
        handle->Prepare(sql);
        const TExecuteResult result = handle->Execute();
        EXPECT_NE(result.ResultCursor, nullptr);
        if (result.ResultCursor == nullptr) return {};
        const TDataQuery& statement = handle->Statement();
        const TRows rows =
            ReadRows(*result.ResultCursor, statement.Identity ? 1 : statement.VisibleColumnCount());
        EXPECT_EQ(handle->RowsAffected(), static_cast<std::int32_t>(rows.size()));
        return rows;
    }

    // Pecas: a two-field primary key (Cod, Seq), "PorNome" ignoring case on Nome and "PorValor"
    // on the SmallInt Valor; 40 rows appended out of key order, some names NULL.
    void MakePecas() {
        using T = TFieldDataType;
        engine::storage::TTableDefinition definition;
        definition.Fields = {testsupport::Field(1, "Cod", T::Integer),
                             testsupport::Field(2, "Seq", T::Integer),
                             testsupport::Field(3, "Nome", T::String, 20),
                             testsupport::Field(4, "Valor", T::SmallInt)};
        engine::storage::TIndexDescriptor primary;
        primary.Unique = 1;
        primary.FieldCount = 2;
        primary.FieldNumbers[0] = 1;
        primary.FieldNumbers[1] = 2;
        engine::storage::TIndexDescriptor byName;
        byName.Name.assign("PorNome");
        byName.CaseInsensitive = 1;
        byName.FieldCount = 1;
        byName.FieldNumbers[0] = 3;
        engine::storage::TIndexDescriptor byValue;
        byValue.Name.assign("PorValor");
        byValue.FieldCount = 1;
        byValue.FieldNumbers[0] = 4;
        definition.Indexes = {primary, byName, byValue};
        {
            std::unique_ptr<engine::cursor::TTableCursor> maker =
                engine::cursor::TTableCursor::Create(directory);
            maker->SetTableName("Pecas");
            maker->Modes().Exclusive = true;
            maker->CreateTable(definition, {});
        }
        TTableData pecas{"Pecas",
                         {{"Cod", T::Integer},
                          {"Seq", T::Integer},
                          {"Nome", T::String, 20},
                          {"Valor", T::SmallInt}},
                         {},
                         {}};
        const char* names[] = {"abelha",  "Abelha", "ABELHA", "Abacate",
                               "abacaxi", "Bola",   "abe",    "Ab"};
        for (int i = 0; i < 40; ++i) {
            // Appended out of key order, so that record order and key order differ.
            const int cod = (i * 7) % 10;
            TRow row{cod, i, std::string(names[(i * 5) % 8]), i % 4};
            if (i % 9 == 4) row[2] = std::nullopt;
            pecas.Rows.push_back(row);
        }
        Fill(pecas);
        sqlite.Load(pecas);
    }

    // The same statement with its plan: joins and WHERE through the filters of the tables'
    // cursors.
    TRows Filtered(const std::string& sql) {
        handle = std::make_unique<TQueryStatement>(directory);
        handle->Prepare(sql);
        const TExecuteResult result = handle->Execute({}, true);
        return ReadRows(*result.ResultCursor, handle->Statement().VisibleColumnCount());
    }

    // A statement run twice: on the fixture's handle, whose result takes the session's pooled
    // table (the same one at every call: its name is noted in pooledName at the first), and on
    // alone while the pooled table is held, whose result is a table made anew.
    struct TPooledRun {
        TRows rows;
        engine::cursor::TTableCursor* pooled = nullptr;
        engine::cursor::TTableCursor* alone = nullptr;
    };
    TPooledRun RunPooledAndAlone(const std::string& sql, std::string& pooledName,
                                 TQueryStatement& alone) {
        handle.reset();  // the last statement gives the pooled table back
        TPooledRun run;
        run.rows = Run(sql);
        run.pooled = handle->Statement().ResultCursor;
        if (pooledName.empty()) pooledName = std::string(run.pooled->TableName().view());
        EXPECT_EQ(run.pooled->TableName().view(), pooledName);
        alone.Prepare(sql);
        run.alone = alone.Execute().ResultCursor;
        EXPECT_NE(run.alone->TableName().view(), pooledName);
        return run;
    }

    std::unique_ptr<TQueryStatement> handle;
};

TEST_F(SelectExecutionTest, CannedResultsReturnTheRowsSqliteReturns) {
    struct TCase {
        std::string Ours;
        std::string Theirs;  // empty: the same text
        bool Ordered = false;
    };
    const TCase cases[] = {
        {"SELECT * FROM Agencias", ""},
        {"SELECT Nome, CodEmpresa FROM Agencias WHERE CodEmpresa = 2", ""},
        {"SELECT CodTrabalho, Valor * 2 + 1, Titulo FROM Trabalhos WHERE Valor > 250", ""},
        {"SELECT UPPER(Nome) AS N, CodAgencia FROM Agencias WHERE Nome LIKE 'E%'", ""},
        {"SELECT Titulo FROM Trabalhos WHERE Titulo IS NULL OR CodAgencia = 50", ""},
        {"SELECT Nome FROM Agencias ORDER BY Nome", "", true},
        {"SELECT CodTrabalho, Valor FROM Trabalhos ORDER BY Valor DESC, CodTrabalho", "", true},
        {"SELECT CodTrabalho, Valor FROM Trabalhos ORDER BY 2, 1 DESC", "", true},
        {"SELECT a.Nome, t.Valor FROM Agencias a JOIN Trabalhos t ON t.CodAgencia = a.CodAgencia "
         "ORDER BY t.Valor, a.Nome",
         "", true},
        {"SELECT e.Nome, a.Nome, t.CodTrabalho FROM Empresas e LEFT JOIN Agencias a ON "
         "a.CodEmpresa = e.CodEmpresa LEFT JOIN Trabalhos t ON t.CodAgencia = a.CodAgencia",
         ""},
        {"SELECT DISTINCT CodEmpresa FROM Agencias", ""},
        {"SELECT DISTINCT Estado FROM Empresas ORDER BY Estado", "", true},
        {"SELECT DISTINCT a.CodEmpresa, t.CodAgencia FROM Agencias a JOIN Trabalhos t ON "
         "t.CodAgencia = a.CodAgencia",
         ""},
        {"SELECT Nome FROM Agencias WHERE CodEmpresa IN (SELECT CodEmpresa FROM Empresas WHERE "
         "Estado = 'SP')",
         ""},
        {"SELECT Nome FROM Agencias WHERE CodEmpresa NOT IN (SELECT CodEmpresa FROM Empresas)", ""},
        // Texts, with NULLs on both sides: "=" holds between two NULLs, so a NULL is in a
        // sub-query's rows when one of them is NULL (SQLite's IS), and not in them otherwise.
        {"SELECT CodTrabalho FROM Trabalhos WHERE Titulo IN (SELECT Titulo FROM Trabalhos WHERE "
         "Valor < 200)",
         "SELECT CodTrabalho FROM Trabalhos WHERE EXISTS (SELECT 1 FROM Trabalhos s WHERE "
         "s.Valor < 200 AND s.Titulo IS Trabalhos.Titulo)"},
        {"SELECT CodTrabalho FROM Trabalhos WHERE Titulo NOT IN (SELECT Titulo FROM Trabalhos "
         "WHERE Valor < 200)",
         "SELECT CodTrabalho FROM Trabalhos WHERE NOT EXISTS (SELECT 1 FROM Trabalhos s WHERE "
         "s.Valor < 200 AND s.Titulo IS Trabalhos.Titulo)"},
        {"SELECT CodTrabalho FROM Trabalhos WHERE Titulo NOT IN (SELECT Titulo FROM Trabalhos "
         "WHERE CodTrabalho < 5)",
         "SELECT CodTrabalho FROM Trabalhos WHERE Titulo IS NULL OR Titulo NOT IN (SELECT Titulo "
         "FROM Trabalhos WHERE CodTrabalho < 5)"},
        // Numbers of another type than the sub-query's column.
        {"SELECT CodTrabalho FROM Trabalhos WHERE Valor IN (SELECT CodAgencia * 37 FROM Agencias)",
         ""},
        {"SELECT CodTrabalho FROM Trabalhos WHERE Valor * 1.5 IN (SELECT CodTrabalho * 1.5 FROM "
         "Trabalhos WHERE CodTrabalho > 300 OR CodTrabalho < 40)",
         ""},
        {"SELECT CodAgencia FROM Agencias UNION SELECT CodAgencia FROM Trabalhos", ""},
        {"SELECT CodAgencia FROM Agencias UNION ALL SELECT CodAgencia FROM Trabalhos", ""},
        {"SELECT CodEmpresa FROM Agencias UNION SELECT CodEmpresa FROM Empresas UNION ALL SELECT "
         "CodAgencia FROM Trabalhos WHERE Valor > 400",
         ""},
        {"SELECT CodAgencia FROM Agencias INTERSECT SELECT CodAgencia FROM Trabalhos", ""},
        {"SELECT CodEmpresa FROM Agencias INTERSECT SELECT CodEmpresa FROM Empresas INTERSECT "
         "SELECT CodAgencia FROM Trabalhos",
         ""},
        {"SELECT CodAgencia FROM Agencias EXCEPT SELECT CodAgencia FROM Trabalhos", ""},
        {"SELECT CodEmpresa FROM Agencias EXCEPT SELECT CodEmpresa FROM Empresas WHERE Estado = "
         "'SP'",
         ""},
        // A conditional function's value has the widest type of its arguments, whichever one
        // supplies it, so the operator above reads it right.
        {"SELECT CodEmpresa, CAST(-NULLIF(98, 13.0) AS INTEGER) FROM Empresas", ""},
        {"SELECT CodEmpresa, CAST(-NULLIF(CodEmpresa, 2.0) * 10 AS INTEGER) FROM Empresas", ""},
        {"SELECT CAST(-COALESCE(NULL, CodEmpresa, 0.5) AS INTEGER) FROM Empresas", ""},
        {"SELECT CAST(-CASE WHEN CodEmpresa > 3 THEN CodEmpresa ELSE 0.5 END * 4 AS INTEGER) "
         "FROM Empresas",
         ""},
    };
    CompareWithSqlite(cases, [&](std::string_view sql) { return Run(sql); });
}

// A result column that the WHERE also compares is read once per row (the value the test of
// the row read): the rows equal SQLite's with NULLs, accented texts, several such columns,
// conditions that do not read the column on every row (OR, AND), and joins of a table with
// itself, where the same column is read for other outer rows and for the NULL row of an outer
// join.
TEST_F(SelectExecutionTest, ColumnsTheWhereComparesReadTheRowsOwnValues) {
    using T = TFieldDataType;
    TTableData clientes{"Clientes",
                        {{"Cod", T::Integer}, {"Nome", T::String, 20}, {"Cidade", T::String, 20}},
                        {{2}},
                        {}};
    const char* names[] = {"Jo\xE3o",   "Jos\xE9",  "Joana", "Maria", "Marta", "Ana",
                           "Jo",        "M\xE1rio", "Bento", "Joel",  "Mar",   "Z\xE9"};
    const char* cities[] = {"Lisboa", "S\xE3o Paulo", "Santos", "Lisboa", "Porto", "Santos"};
    for (int i = 1; i <= 30; ++i) {
        TValue name = i % 7 == 0 ? TValue() : TValue(std::string(names[(i * 5) % 12]));
        TValue city = i % 11 == 0 ? TValue() : TValue(std::string(cities[i % 6]));
        clientes.Rows.push_back({i, name, city});
    }
    Load({clientes});
    struct TCase {
        std::string Ours;
        std::string Theirs;  // empty: the same text
        bool Ordered = false;
    };
    const TCase cases[] = {
        {"SELECT Nome FROM Clientes WHERE Nome LIKE 'Jo%'", ""},
        {"SELECT Cod, Nome, Cidade, Nome FROM Clientes WHERE Nome LIKE 'Jo%' AND Cidade LIKE "
         "'S%'",
         ""},
        {"SELECT Nome, Cidade FROM Clientes WHERE Cidade = 'Lisboa' OR Nome LIKE 'Ma%'", ""},
        {"SELECT Nome, Cidade FROM Clientes WHERE Nome LIKE 'Ma%' OR Cidade = 'Lisboa'", ""},
        {"SELECT Nome FROM Clientes WHERE Nome IS NULL OR Nome LIKE 'M%'", ""},
        {"SELECT Nome, Cod FROM Clientes WHERE Nome > 'Joana' AND Cod > 10", ""},
        // "<>" holds between NULL and a text (SQLite's IS NOT).
        {"SELECT Cidade FROM Clientes WHERE Cidade <> 'Lisboa'",
         "SELECT Cidade FROM Clientes WHERE Cidade IS NOT 'Lisboa'"},
        {"SELECT DISTINCT Cidade FROM Clientes WHERE Cidade LIKE 'S%'", ""},
        {"SELECT Cod, Nome FROM Clientes WHERE Nome LIKE 'Jo%' ORDER BY Cod", "", true},
        {"SELECT Cod, Nome FROM Clientes WHERE Nome LIKE 'Jo%' ORDER BY Cod DESC TOP 3",
         "SELECT Cod, Nome FROM Clientes WHERE Nome LIKE 'Jo%' ORDER BY Cod DESC LIMIT 3", true},
        {"SELECT c.Nome, d.Nome FROM Clientes c JOIN Clientes d ON d.Cidade = c.Cidade WHERE "
         "c.Nome LIKE 'Jo%' AND d.Nome LIKE 'Ma%'",
         ""},
        {"SELECT c.Cidade, d.Cidade, d.Nome FROM Clientes c JOIN Clientes d ON d.Cidade = "
         "c.Cidade WHERE d.Cod < c.Cod AND d.Cidade LIKE 'S%'",
         ""},
        {"SELECT c.Cod, d.Cod, d.Nome, c.Nome FROM Clientes c JOIN Clientes d ON d.Nome = "
         "c.Nome WHERE d.Cod <> c.Cod AND c.Nome LIKE 'M%'",
         ""},
        {"SELECT c.Nome, d.Nome FROM Clientes c LEFT JOIN Clientes d ON d.Cod = c.Cod + 20 WHERE "
         "c.Nome LIKE 'J%' OR d.Nome LIKE 'J%'",
         ""},
    };
    CompareWithSqlite(cases, [&](std::string_view sql) { return Run(sql); });
}

// The ALL forms of INTERSECT and EXCEPT keep as many copies as both sides (SQLite has neither:
// the expected rows are counted here).
// A part's value of another type than the statement's column is converted as a stored value
// is: a float that no 64-bit integer holds is refused with the set operation's type mismatch
// (never written as the integer type's limit); one that a 64-bit integer holds is cut toward
// zero and keeps the low bits the column holds.
TEST_F(SelectExecutionTest, ASetPartsNumberTheColumnCannotHoldIsRefused) {
    for (const std::string part : {"1e20", "-1e19", "CodEmpresa * 1e19"}) {
        const std::string sql =
            "SELECT CodEmpresa FROM Empresas UNION SELECT " + part + " FROM Empresas";
        SCOPED_TRACE(sql);
        const TRaised raised = Raised([&] { Run(sql); });
        EXPECT_EQ(raised.Code, engine::storage::KESTRA_SQLEXEC);
        EXPECT_EQ(raised.Message,
                  "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT "
                  "operation");
    }
    EXPECT_EQ(Sorted(Run("SELECT CodEmpresa FROM Empresas WHERE CodEmpresa = 1 UNION ALL SELECT "
                         "CodEmpresa * 2.5 FROM Empresas WHERE CodEmpresa < 3 UNION ALL SELECT "
                         "3e9 FROM Empresas WHERE CodEmpresa = 1")),
              Sorted({"-1294967296", "1", "2", "5"}));
}

TEST_F(SelectExecutionTest, TheAllFormsOfIntersectAndExceptCountTheirCopies) {
    // CodEmpresa of the agencies: 1 1 2 2 2 3 4 99 1 3 4 98; of the companies: 1 - 6.
    EXPECT_EQ(Sorted(Run("SELECT CodEmpresa FROM Agencias INTERSECT ALL SELECT CodEmpresa FROM "
                         "Agencias WHERE CodAgencia > 3")),
              (TRows{"1", "2", "2", "3", "3", "4", "4", "98", "99"}));
    EXPECT_EQ(Sorted(Run("SELECT CodEmpresa FROM Agencias EXCEPT ALL SELECT CodEmpresa FROM "
                         "Empresas")),
              (TRows{"1", "1", "2", "2", "3", "4", "98", "99"}));
}

TEST_F(SelectExecutionTest, TopKeepsTheFirstRowsOfTheOrderAndTheEarliestOfEqualKeys) {
    // Valor = (i * 37) % 500 repeats no value among 40 rows; CodAgencia repeats.
    EXPECT_EQ(Run("SELECT CodTrabalho, Valor FROM Trabalhos ORDER BY Valor TOP 3"),
              sqlite.Query("SELECT CodTrabalho, Valor FROM Trabalhos ORDER BY Valor LIMIT 3"));
    // Ties on CodAgencia: the earliest rows win.
    EXPECT_EQ(Run("SELECT CodAgencia, CodTrabalho FROM Trabalhos ORDER BY CodAgencia TOP 5"),
              sqlite.Query("SELECT CodAgencia, CodTrabalho FROM Trabalhos ORDER BY CodAgencia, "
                           "CodTrabalho LIMIT 5"));
    // No index on Estado: ties cut by TOP keep the earliest rows, in both directions.
    EXPECT_EQ(Run("SELECT Estado, CodEmpresa FROM Empresas ORDER BY Estado DESC TOP 4"),
              sqlite.Query("SELECT Estado, CodEmpresa FROM Empresas ORDER BY Estado DESC, "
                           "CodEmpresa LIMIT 4"));
    EXPECT_EQ(Run("SELECT Estado, CodEmpresa FROM Empresas ORDER BY Estado DESC TOP 2"),
              (TRows{"SP|1", "SP|3"}));
    EXPECT_EQ(Run("SELECT Estado, CodEmpresa FROM Empresas ORDER BY Estado TOP 3"),
              (TRows{"MG|4", "RJ|2", "RS|5"}));
    EXPECT_EQ(Run("SELECT Estado FROM Empresas ORDER BY Estado TOP 0"), TRows{});
    // An index serves the order: the walk stops early.
    EXPECT_EQ(Run("SELECT CodAgencia FROM Trabalhos ORDER BY CodAgencia TOP 4"),
              (TRows{"1", "1", "1", "1"}));
    EXPECT_EQ(Run("SELECT DISTINCT CodAgencia FROM Trabalhos ORDER BY CodAgencia TOP 3"),
              (TRows{"1", "2", "3"}));
    // A TOP right after the last part is that part's: six companies of agencies, and 1 - 3.
    EXPECT_EQ(Sorted(Run("SELECT CodEmpresa FROM Agencias UNION SELECT CodEmpresa FROM Empresas "
                         "TOP 3")),
              (TRows{"1", "2", "3", "4", "98", "99"}));
    // The handle's row limit.
    handle = std::make_unique<TQueryStatement>(directory);
    handle->Prepare("SELECT CodTrabalho FROM Trabalhos");
    handle->SetMaxRowCount(7);
    EXPECT_EQ(handle->Execute().ResultCursor->GetRecordCount(), 7);
    // Set before the first Prepare, it holds as well; a handle not prepared yet shows an empty
    // statement.
    handle = std::make_unique<TQueryStatement>(directory);
    handle->SetMaxRowCount(5);
    EXPECT_EQ(handle->Statement().Kind, TStatementKind::None);
    handle->Prepare("SELECT CodTrabalho FROM Trabalhos");
    EXPECT_EQ(handle->Execute().ResultCursor->GetRecordCount(), 5);
}

TEST_F(SelectExecutionTest, AResultWithoutOrderByFollowsTheFirstTablesKeyOrRecordOrder) {
    // Agencias has no primary key: the rows keep their records' order.
    TRows expected;
    for (const char* name : {"Alfa", "Beta", "Gama", "Delta", "Epsilon", "Zeta", "Eta", "Teta",
                             "Iota", "Capa", "Lambda", "Mi"}) {
        expected.emplace_back(name);
    }
    EXPECT_EQ(Run("SELECT Nome FROM Agencias"), expected);
    EXPECT_EQ(Run("SELECT Nome FROM Agencias WHERE CodAgencia > 10"), (TRows{"Lambda", "Mi"}));
}

TEST_F(SelectExecutionTest, TheResultIsATemporaryTableOfThePrivateFolderGoneWhenFreed) {
    const std::filesystem::path privateDir = std::filesystem::path(folder.Path()) / "privado";
    std::filesystem::create_directories(privateDir);
    directory->Session()->SetPrivateDir(privateDir.string());
    auto first = std::make_unique<TQueryStatement>(directory);
    first->Prepare("SELECT Nome FROM Agencias ORDER BY Nome");
    auto second = std::make_unique<TQueryStatement>(directory);
    second->Prepare("SELECT Nome FROM Agencias ORDER BY Nome");
    first->Execute();
    second->Execute();
    const std::string a(first->Statement().ResultCursor->TableName().view());
    const std::string b(second->Statement().ResultCursor->TableName().view());
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::filesystem::exists(privateDir / (a + ".dat")));
    // Executed again, the same table is filled again.
    EXPECT_EQ(first->Execute().ResultCursor->GetRecordCount(), 12);
    first.reset();
    second.reset();
    // Only the folder's lock file stays.
    std::string left;
    for (const auto& entry : std::filesystem::directory_iterator(privateDir)) {
        if (entry.path().extension() != ".lck") left += entry.path().filename().string() + " ";
    }
    EXPECT_EQ(left, "");
}

// Each execution leaves its result in the primary index's order before the first row, wherever
// the reader left it: untouched, part-way in that order, part-way in natural order.
TEST_F(SelectExecutionTest, AnExecutionLeavesItsResultBeforeTheFirstRowInPrimaryOrder) {
    directory->Session()->SetPrivateDir("Memory");
    TQueryStatement statement(directory);
    statement.Prepare("SELECT Nome FROM Agencias WHERE CodEmpresa = 1 ORDER BY Nome DESC");
    // The names the cursor gives from where it stands, at most count of them.
    const auto next = [](engine::cursor::TTableCursor& cursor, std::size_t count) {
        TRows names;
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        std::vector<std::uint8_t> value(64);
        while (names.size() < count && cursor.GetNextRecord(record.data()) == 0) {
            std::fill(value.begin(), value.end(), 0);
            EXPECT_FALSE(cursor.GetFieldValue(1, record.data(), value.data()));
            names.emplace_back(reinterpret_cast<const char*>(value.data()));
        }
        return names;
    };
    const TRows all{"Iota", "Beta", "Alfa"};
    for (const int left : {0, 1, 2}) {
        SCOPED_TRACE(left);
        engine::cursor::TTableCursor& result = *statement.Execute().ResultCursor;
        EXPECT_EQ(result.IndexNumber(), engine::cursor::kPrimaryIndexNumber);
        EXPECT_EQ(next(result, 9), all);
        engine::cursor::TTableCursor& again = *statement.Execute().ResultCursor;
        ASSERT_EQ(&again, &result);
        if (left == 1) EXPECT_EQ(next(result, 2), (TRows{"Iota", "Beta"}));
        if (left == 2) {
            result.SwitchIndex(engine::cursor::kNaturalOrderIndex);
            result.SetToBegin();
            EXPECT_EQ(next(result, 1).size(), 1u);
        }
        EXPECT_EQ(statement.Execute().ResultCursor, &result);
        EXPECT_EQ(result.IndexNumber(), engine::cursor::kPrimaryIndexNumber);
        EXPECT_EQ(next(result, 9), all);
    }
}

TEST_F(SelectExecutionTest, AResultTableInMemoryIsTakenOverEmptyAndWithoutItsReadersSettings) {
    directory->Session()->SetPrivateDir("Memory");
    EXPECT_EQ(Sorted(Run("SELECT Nome FROM Agencias WHERE CodEmpresa = 1")),
              (TRows{"Alfa", "Beta", "Iota"}));
    engine::cursor::TTableCursor* first = handle->Statement().ResultCursor;
    const std::string name(first->TableName().view());
    // What a reader of the result may leave on its cursor: another order and a filter.
    first->SwitchIndex(engine::cursor::kNaturalOrderIndex);
    first->ActivateFilter(first->AddFilter({.Text = "Nome = 'Alfa'"}));
    handle.reset();

    // The next result of the same columns gets that table back, as a new cursor on it.
    EXPECT_EQ(Sorted(Run("SELECT Nome FROM Agencias WHERE CodEmpresa = 2")),
              (TRows{"Delta", "Epsilon", "Gama"}));
    engine::cursor::TTableCursor& second = *handle->Statement().ResultCursor;
    EXPECT_EQ(second.TableName().view(), name);
    EXPECT_EQ(second.GetDisplayName(), "query (" + name + ")");
    EXPECT_EQ(second.GetRecordCount(), 3);

    // A result made while that one is held gets a table of its own; so does another layout.
    TQueryStatement other(directory);
    other.Prepare("SELECT Nome FROM Agencias WHERE CodEmpresa = 1");
    EXPECT_NE(other.Execute().ResultCursor->TableName().view(), name);
    EXPECT_EQ(ReadRows(*other.Statement().ResultCursor, 1).size(), 3u);
    handle.reset();
    EXPECT_EQ(Sorted(Run("SELECT CodAgencia, Nome FROM Agencias WHERE CodEmpresa = 1")),
              (TRows{"1|Alfa", "2|Beta", "9|Iota"}));
    EXPECT_NE(handle->Statement().ResultCursor->TableName().view(), name);
    // Ordered by another key, the same columns are another table too.
    handle.reset();
    EXPECT_EQ(Run("SELECT Nome FROM Agencias WHERE CodEmpresa = 1 ORDER BY Nome"),
              (TRows{"Alfa", "Beta", "Iota"}));
    EXPECT_NE(handle->Statement().ResultCursor->TableName().view(), name);
}

// One pooled table serves statements of one layout in turn, larger and smaller than the one
// before (its in-memory files keep their memory and are not cleared between them): each shows
// its own rows only, byte for byte those of a table made for it alone, and SQLite's rows.
TEST_F(SelectExecutionTest, APooledResultShowsNothingOfTheStatementBeforeIt) {
    directory->Session()->SetPrivateDir("Memory");
    const std::string select =
        "SELECT e.Nome, a.Nome, t.Titulo, t.Valor FROM Empresas e, Agencias a, Trabalhos t ";
    const char* wheres[] = {
        "",                                                  // 2,880 rows: several chunks
        "WHERE t.CodTrabalho = 3 AND a.CodAgencia < 3",      // 12
        "WHERE t.Valor < 250",                               // about half
        "WHERE t.Valor < 0",                                 // none
        "WHERE e.CodEmpresa = 2 OR t.Titulo IS NULL",        // texts NULL where they were not
        "",
    };
    const auto records = RecordImages;
    std::string pooled;
    for (const char* where : wheres) {
        const std::string sql = select + where;
        SCOPED_TRACE(sql);
        TQueryStatement alone(directory);
        const TPooledRun run = RunPooledAndAlone(sql, pooled, alone);
        EXPECT_EQ(Sorted(run.rows), Theirs(sql));
        EXPECT_TRUE(records(*run.pooled) == records(*run.alone));
    }
}

// The same with an ORDER BY on texts of different lengths, descending: the pooled table's keys
// are built by each statement's own cursor over their whole length, so a shorter key after a
// longer one orders as in a table made for the statement alone, and as SQLite orders it.
TEST_F(SelectExecutionTest, APooledOrderedResultKeepsItsOwnOrder) {
    directory->Session()->SetPrivateDir("Memory");
    const std::string select = "SELECT t.Titulo, a.Nome FROM Agencias a, Trabalhos t ";
    const char* wheres[] = {
        "WHERE t.Valor < 250",
        "WHERE t.CodTrabalho = 3",
        "WHERE t.Valor >= 250 AND a.CodAgencia < 4",
        "WHERE t.Valor < 0",
        "",
    };
    const std::string order = " ORDER BY a.Nome DESC, t.Titulo";
    std::string pooled;
    for (const char* where : wheres) {
        const std::string sql = select + where + order;
        SCOPED_TRACE(sql);
        TQueryStatement alone(directory);
        const TPooledRun run = RunPooledAndAlone(sql, pooled, alone);
        EXPECT_EQ(run.rows, ReadRows(*run.alone, 2));
        EXPECT_EQ(Sorted(run.rows), Theirs(sql));
        EXPECT_EQ(run.pooled->GetRecordCount(), static_cast<std::int32_t>(run.rows.size()));
    }
}

// A pooled table keeps the few rows of the statement that gave it back: the next statement's
// rows take their places when there are as many, and the table is emptied first otherwise.
// Each result holds, record for record, what a table made for the statement alone holds (with
// the source's RecordIDs, in key order or not, or with its own), every row is found again by
// the result's key, and a copy of the result checks out.
TEST_F(SelectExecutionTest, APooledResultOfAFewRowsTakesTheNextStatementsRows) {
    directory->Session()->SetPrivateDir("Memory");
    // Company 3 has agencies 6 and 10, 4 has 7 and 11, 1 has 1, 2 and 9, 2 has 3, 4 and 5,
    // 99 has 8, 5 none.
    const std::vector<std::pair<std::string, std::vector<int>>> sequences = {
        {"SELECT CodAgencia, Nome FROM Agencias WHERE CodEmpresa = ",
         {3, 4, 4, 1, 2, 99, 5, 3, 0, 4}},
        {"SELECT Nome, CodAgencia FROM Agencias WHERE CodEmpresa = ", {1, 2, 3, 4, 3}},
        {"SELECT a.Nome, e.Estado FROM Agencias a, Empresas e WHERE e.CodEmpresa = "
         "a.CodEmpresa AND a.CodEmpresa = ",
         {3, 4, 1, 2, 2}},
    };
    const auto records = RecordImages;
    const auto verified = [&](const std::string& table) {
        auto cursor = engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName(table);
        cursor->Modes().Exclusive = true;
        return cursor->RepairTable({.VerifyOnly = true});
    };
    int copies = 0;
    for (const auto& [select, companies] : sequences) {
        std::string pooled;
        for (const int company : companies) {
            // Company 0: every agency (twelve rows).
            std::string sql = select + std::to_string(company);
            if (company == 0) sql = select.substr(0, select.find(" WHERE ")) + " WHERE 1 = 1";
            if (select.rfind("SELECT Nome", 0) == 0) sql += " ORDER BY Nome";
            SCOPED_TRACE(sql);
            TQueryStatement alone(directory);
            const TPooledRun run = RunPooledAndAlone(sql, pooled, alone);
            EXPECT_EQ(Sorted(run.rows), Theirs(sql));
            const auto rows = records(*run.pooled);
            EXPECT_TRUE(rows == records(*run.alone));
            for (const auto& record : rows) {
                std::vector<std::uint8_t> found(record.size());
                EXPECT_TRUE(run.pooled->SeekRecordKey(record.data(), found.data()));
                EXPECT_TRUE(found == record);
            }
            const std::string copy = "CopiaPool" + std::to_string(++copies);
            handle->SaveResult("", copy);
            EXPECT_TRUE(verified(copy));
        }
    }
    // A statement prepared on a pooled table that kept rows, and saved before it is executed,
    // saves an empty result as one made for it does.
    Run("SELECT CodAgencia, Nome FROM Agencias WHERE CodEmpresa = 3");
    handle.reset();
    TQueryStatement unexecuted(directory);
    unexecuted.Prepare("SELECT CodAgencia, Nome FROM Agencias WHERE CodEmpresa = 4");
    unexecuted.SaveResult("", "CopiaPoolVazia");
    EXPECT_TRUE(Run("SELECT * FROM CopiaPoolVazia").empty());
}

// The rows of a result go in without their RecordHash unless something compares them; a table
// made of them (INTO, a saved copy, a stream with record headers) has every hash right.
TEST_F(SelectExecutionTest, RowDigestsAreRightWhereverAResultsRowsAreKept) {
    directory->Session()->SetPrivateDir("Memory");
    struct TCase {
        std::string Sql;
        std::string Table;
        bool Into = false;
    };
    const TCase cases[] = {
        {"SELECT CodAgencia, Nome INTO Guardada1 FROM Agencias WHERE CodAgencia > 3", "Guardada1",
         true},
        {"SELECT Nome, CodEmpresa FROM Agencias ORDER BY Nome", "Guardada2"},
        {"SELECT t.Titulo, a.Nome FROM Trabalhos t LEFT JOIN Agencias a ON a.CodAgencia = "
         "t.CodAgencia",
         "Guardada3"},
        {"SELECT DISTINCT CodEmpresa FROM Agencias", "Guardada4"},
        {"SELECT CodAgencia FROM Agencias UNION SELECT CodAgencia FROM Trabalhos", "Guardada5"},
    };
    const auto verified = [&](const std::string& table) {
        auto cursor = engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName(table);
        cursor->Modes().Exclusive = true;
        return cursor->RepairTable({.VerifyOnly = true});
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const TRows rows = Sorted(Run(c.Sql));
        if (!c.Into) handle->SaveResult("", c.Table);
        handle.reset();
        EXPECT_EQ(Sorted(Run("SELECT * FROM " + c.Table)), rows);
        handle.reset();
        EXPECT_TRUE(verified(c.Table));
    }
    // A stream with record headers carries the hashes: loaded into a table keeping them, the
    // records check out.
    Run("SELECT Titulo, Valor FROM Trabalhos WHERE Valor > 100");
    const std::vector<std::uint8_t> block = handle->Statement().ResultCursor->SaveToStream(
        engine::cursor::TTableCursor::TStreamMode::WithHeaders);
    handle->SaveResult("", "DoFluxo");
    const std::int32_t count = handle->RowsAffected();
    handle.reset();
    {
        auto target = engine::cursor::TTableCursor::Create(directory);
        target->SetTableName("DoFluxo");
        target->Modes().Exclusive = true;
        target->OpenCursor();
        target->EmptyTable();
        target->LoadFromStream(block, engine::cursor::TTableCursor::TStreamMode::WithHeaders);
        EXPECT_EQ(target->GetRecordCount(), count);
    }
    EXPECT_TRUE(verified("DoFluxo"));
}

TEST_F(SelectExecutionTest, IntoWritesANamedTableThatStaysAndIsReplaced) {
    Run("SELECT CodAgencia, Nome INTO Copia FROM Agencias WHERE CodEmpresa = 1");
    handle.reset();
    EXPECT_EQ(Sorted(Run("SELECT * FROM Copia")), (TRows{"1|Alfa", "2|Beta", "9|Iota"}));
    Run("SELECT Nome INTO Copia FROM Agencias WHERE CodEmpresa = 2");
    handle.reset();
    EXPECT_EQ(Sorted(Run("SELECT * FROM Copia")), (TRows{"Delta", "Epsilon", "Gama"}));
}

TEST_F(SelectExecutionTest, ASavedResultIsANewTableOfItsRows) {
    Run("SELECT CodAgencia, Nome FROM Agencias WHERE CodAgencia > 10");
    handle->SaveResult("", "Guardada");
    handle.reset();
    EXPECT_EQ(Sorted(Run("SELECT * FROM Guardada")), (TRows{"11|Lambda", "12|Mi"}));
    // A live result is its table seen through a view: the copy holds the view's columns in
    // their order (a computed one as a plain column) and the rows its filter lets through.
    Run("SELECT Nome, CodAgencia, CodAgencia * 10 AS Dez FROM Agencias WHERE CodAgencia > 10",
        true);
    ASSERT_TRUE(handle->Statement().Live);
    handle->SaveResult("", "Viva");
    handle.reset();
    EXPECT_EQ(Sorted(Run("SELECT * FROM Viva")), (TRows{"Lambda|11|110", "Mi|12|120"}));
    EXPECT_EQ(handle->Statement().ResultCursor->GetFieldDefAt(3).Name.view(), "Dez");
    EXPECT_EQ(Run("SELECT Nome FROM Agencias").size(), 12u);
    // The copy's records check out whole (their hashes are those of the new layout).
    handle.reset();
    auto saved = engine::cursor::TTableCursor::Create(directory);
    saved->SetTableName("Viva");
    saved->Modes().Exclusive = true;
    EXPECT_TRUE(saved->RepairTable({.VerifyOnly = true}));
    // A result with a column of the statement's own (INTERSECT's mark) shows and saves only
    // the selected columns.
    Run("SELECT CodEmpresa, Nome FROM Agencias INTERSECT SELECT CodEmpresa, Nome FROM Agencias "
        "WHERE CodAgencia < 3");
    engine::cursor::TTableCursor& result = *handle->Statement().ResultCursor;
    ASSERT_EQ(result.GetFieldCount(), 3);
    EXPECT_FALSE(result.Field(1)->Hidden);
    EXPECT_FALSE(result.Field(2)->Hidden);
    EXPECT_TRUE(result.Field(3)->Hidden);
    handle->SaveResult("", "Comuns");
    handle.reset();
    EXPECT_EQ(Sorted(Run("SELECT * FROM Comuns")), (TRows{"1|Alfa", "1|Beta"}));
    EXPECT_EQ(handle->Statement().ResultCursor->GetFieldCount(), 2);
}

TEST_F(SelectExecutionTest, IdentityGivesTheSessionsLastAutoIncrementValue) {
    directory->Session()->SetLastAutoIncValue(41);
    EXPECT_EQ(Run("SELECT @@IDENTITY"), (TRows{"41"}));
    EXPECT_EQ(handle->Statement().ResultCursor->GetFieldDefAt(1).Name.view(), "Identity");
}

TEST_F(SelectExecutionTest, ALiveResultIsTheTableSeenThroughItsFilters) {
    EXPECT_EQ(Sorted(Run("SELECT CodAgencia, Nome, CodEmpresa FROM Agencias WHERE CodEmpresa = 2 "
                         "AND CodAgencia <> 3",
                         true)),
              (TRows{"4|Delta|2", "5|Epsilon|2"}));
    EXPECT_TRUE(handle->Statement().Live);
    EXPECT_EQ(Sorted(Run("SELECT CodEmpresa, Nome, CodAgencia * 10 FROM Agencias WHERE "
                         "CodEmpresa = 2",
                         true)),
              (TRows{"2|Delta|40", "2|Epsilon|50", "2|Gama|30"}));
    EXPECT_TRUE(handle->Statement().Live);
    // The live cursor is the table's own.
    const TSourceTable* table = handle->Statement().GetFirstSourceTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(handle->Statement().ResultCursor, table->Cursor.get());
    // A WHERE on a column the result does not show makes the result canned.
    EXPECT_EQ(Sorted(Run("SELECT Nome FROM Agencias WHERE CodEmpresa = 2", true)),
              (TRows{"Delta", "Epsilon", "Gama"}));
    EXPECT_FALSE(handle->Statement().Live);
}

// A 512-character text is read and written whole.
TEST_F(SelectExecutionTest, ATextOfFiveHundredTwelveCharactersComesBackWhole) {
    MakeTable("Longos", {testsupport::Field(1, "Texto", TFieldDataType::String, 512)});
    TTableData longos{"Longos", {{"Texto", TFieldDataType::String, 512}}, {}, {}};
    const std::string text = std::string(511, 'a') + "z";
    longos.Rows.push_back({text});
    Fill(longos);
    EXPECT_EQ(Run("SELECT Texto FROM Longos"), TRows{text});
    EXPECT_EQ(Run("SELECT Texto || '' FROM Longos"), TRows{text});
}

// A column read from a table names it as its origin ("table.column" and the table's folder);
// an expression names nothing. Empresas and Agencias give results of the same layout, so the
// second statement takes over the first one's pooled table and must show its own origins.
TEST_F(SelectExecutionTest, ResultColumnsReadFromATableNameTheirOrigin) {
    using TOrigins = std::vector<std::pair<std::string, std::string>>;
    const auto originsOf = [&](std::string_view sql) {
        handle = std::make_unique<TQueryStatement>(directory);
        handle->Prepare(sql);
        engine::cursor::TTableCursor& result = *handle->Execute().ResultCursor;
        TOrigins origins;
        for (int position = 1; position <= handle->Statement().VisibleColumnCount(); ++position) {
            const engine::cursor::TCursorField* field = result.Field(position);
            origins.emplace_back(std::string(field->OriginName.view()),
                                 std::string(field->OriginDatabase.view()));
        }
        return origins;
    };
    const std::string path(directory->Path().view());
    EXPECT_EQ(originsOf("SELECT E.Nome, UPPER(E.Nome) AS Alto, E.CodEmpresa FROM Empresas E "
                        "ORDER BY E.Nome"),
              (TOrigins{{"Empresas.Nome", path}, {"", ""}, {"Empresas.CodEmpresa", path}}));
    EXPECT_EQ(originsOf("SELECT A.Nome, UPPER(A.Nome) AS Alto, A.CodEmpresa FROM Agencias A "
                        "ORDER BY A.Nome"),
              (TOrigins{{"Agencias.Nome", path}, {"", ""}, {"Agencias.CodEmpresa", path}}));
    EXPECT_EQ(originsOf("SELECT T.Titulo, A.Nome AS Agencia FROM Trabalhos T "
                        "JOIN Agencias A ON A.CodAgencia = T.CodAgencia"),
              (TOrigins{{"Trabalhos.Titulo", path}, {"Agencias.Nome", path}}));
}

// An ORDER BY over long texts needs a result key longer than a 4 KB index page holds: the
// result's pages grow to fit it, and the rows come back in that order.
TEST_F(SelectExecutionTest, AnOrderByLongerThanASmallIndexPageHoldsIsServed) {
    using T = TFieldDataType;
    MakeTable("Longos", {testsupport::Field(1, "Um", T::String, 500),
                         testsupport::Field(2, "Dois", T::String, 500),
                         testsupport::Field(3, "Tres", T::String, 500)});
    TTableData longos{"Longos", {{"Um", T::String, 500}, {"Dois", T::String, 500}, {"Tres", T::String, 500}},
                      {}, {}};
    const std::string pad(490, 'x');
    for (const char* row : {"b", "a", "c", "a"}) {
        longos.Rows.push_back({pad + row, pad + row, pad + (row[0] == 'a' ? "z" : "a")});
    }
    longos.Rows[3][2] = pad + "b";
    Fill(longos);
    // Each row as its three letters after the padding.
    const auto letters = [&](const TRows& rows) {
        TRows out;
        for (const std::string& row : rows) {
            std::string shown;
            for (std::size_t at = 0; (at = row.find(pad, at)) != std::string::npos;
                 at += pad.size()) {
                shown += row[at + pad.size()];
            }
            out.push_back(shown);
        }
        return out;
    };
    EXPECT_EQ(letters(Run("SELECT Um, Dois, Tres FROM Longos ORDER BY Um, Dois, Tres")),
              (TRows{"aab", "aaz", "bba", "cca"}));
    EXPECT_EQ(letters(Run("SELECT Um, Dois, Tres FROM Longos ORDER BY Um DESC, Dois DESC, "
                          "Tres DESC")),
              (TRows{"cca", "bba", "aaz", "aab"}));
}

// A pooled table taken over again and again keeps what it was made with: its name, the display
// name made of it, the large index pages its long key needs; each statement finds its own rows
// in its own order. A statement of another layout in between makes a table of its own.
TEST_F(SelectExecutionTest, APooledResultKeepsItsNameAndPagesOverManyTakeOvers) {
    using T = TFieldDataType;
    directory->Session()->SetPrivateDir("Memory");
    MakeTable("Longos", {testsupport::Field(1, "Um", T::String, 500),
                         testsupport::Field(2, "Dois", T::String, 500)});
    TTableData longos{"Longos", {{"Um", T::String, 500}, {"Dois", T::String, 500}}, {}, {}};
    const std::string pad(490, 'x');
    for (const char* row : {"b", "d", "a", "c"}) longos.Rows.push_back({pad + row, row});
    Fill(longos);
    const std::string select = "SELECT Um, Dois FROM Longos ";
    struct TCase {
        std::string Where;
        TRows Seconds;  // the rows' Dois, in the order they come
    };
    const TCase cases[] = {
        {"", {"d", "c", "b", "a"}},
        {"WHERE Dois < 'c'", {"b", "a"}},
        {"WHERE Dois > 'a'", {"d", "c", "b"}},
        {"WHERE Dois = 'z'", {}},
        {"", {"d", "c", "b", "a"}},
    };
    std::string name;
    std::uint32_t pageSize = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Where);
        const TRows rows = Run(select + c.Where + " ORDER BY Um DESC");
        TRows seconds;
        for (const std::string& row : rows) seconds.push_back(row.substr(row.find('|') + 1));
        EXPECT_EQ(seconds, c.Seconds);
        engine::cursor::TTableCursor& result = *handle->Statement().ResultCursor;
        if (name.empty()) {
            name = std::string(result.TableName().view());
            pageSize = result.GetIndexPageSize();
            EXPECT_GT(pageSize, 4096u);
        }
        EXPECT_EQ(result.TableName().view(), name);
        EXPECT_EQ(result.GetDisplayName(), "query (" + name + ")");
        EXPECT_EQ(result.GetIndexPageSize(), pageSize);
        handle.reset();
        // Another layout between two statements of this one: a table of its own.
        EXPECT_EQ(Run("SELECT Dois FROM Longos WHERE Dois = 'a'"), TRows{"a"});
        EXPECT_NE(handle->Statement().ResultCursor->TableName().view(), name);
        handle.reset();
    }
}

// A case-sensitive "=" or prefix LIKE on a text column whose index ignores case is answered
// through that index and still tells the cases apart.
TEST_F(SelectExecutionTest, ExactTextConditionsAreAnsweredThroughAnIndexThatIgnoresCase) {
    engine::storage::TIndexDescriptor byName;
    byName.Name.assign("PorNome");
    byName.CaseInsensitive = 1;
    byName.FieldCount = 1;
    byName.FieldNumbers[0] = 2;
    MakeTable("Clientes",
              {testsupport::Field(1, "Cod", TFieldDataType::Integer),
               testsupport::Field(2, "Nome", TFieldDataType::String, 20)},
              {byName});
    TTableData clientes{"Clientes",
                        {{"Cod", TFieldDataType::Integer}, {"Nome", TFieldDataType::String, 20}},
                        {},
                        {}};
    int cod = 0;
    for (const char* name :
         {"abelha", "Abelha", "ABELHA", "Abacate", "abacaxi", "Bola", "abe", "Ab", "Abelha"}) {
        clientes.Rows.push_back({++cod, std::string(name)});
    }
    Fill(clientes);
    const struct {
        const char* Where;
        TRows Codes;
    } cases[] = {
        {"Nome LIKE 'Ab%'", {"2", "4", "8", "9"}}, {"Nome LIKE 'ab%'", {"1", "5", "7"}},
        {"Nome = 'Abelha'", {"2", "9"}},           {"Nome = 'abelha'", {"1"}},
        {"Nome LIKE 'ABE%' AND Cod > 1", {"3"}},   {"Nome LIKE 'Zz%'", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Where);
        handle = std::make_unique<TQueryStatement>(directory);
        handle->Prepare(std::string("SELECT Cod FROM Clientes WHERE ") + c.Where);
        const TExecuteResult result = handle->Execute({}, true);
        ASSERT_NE(result.ResultCursor, nullptr);
        EXPECT_EQ(Sorted(ReadRows(*result.ResultCursor, 1)), c.Codes);
        // The name's condition goes to the table's index, not to a test of every row.
        EXPECT_NE(result.PlanText.find("PARTIALLY-OPTIMIZED"), std::string::npos)
            << result.PlanText;
    }
}

// A WHERE whose ANDed "=" and prefix LIKE conditions fix the leading fields of an index is
// read through a key range of that index (no plan asked for); the rows and their order are
// those of the filtered walk the plan describes, and SQLite's.
TEST_F(SelectExecutionTest, KeyRangesReturnTheRowsOfTheFilteredWalk) {
    using T = TFieldDataType;
    MakePecas();
    const char* wheres[] = {
        "Cod = 3",
        "Cod = 3 AND Seq = 13",
        "Seq = 13 AND Cod = 3",
        "Cod = 3 AND Nome = 'Abelha'",
        "Nome = 'abelha'",
        "Nome LIKE 'Ab%'",
        "Nome LIKE 'ab%' AND Valor = 2",
        "Valor = 2",
        "Valor = 70000",
        "Cod = 3 OR Valor = 2",
        "NOT (Cod = 3)",
        "Nome LIKE 'Zz%'",
        "Cod = 99",
        "Cod = 3 AND Cod = 4",
        "Cod = 3 AND Valor > 1",
        // Parts the range answers exactly among others that each row must still meet.
        "Nome > 'B' AND Cod = 3 AND Seq < 30",
        "Cod = 3 AND Seq = 13 AND Valor = 2",
        "(Cod = 3 AND Valor > 1) AND Seq = 13",
        "Cod = 3 AND Seq = 13 AND Cod = 4",
        "Cod = 3 AND NOT (Valor = 2) AND Nome LIKE 'ab%'",
        // Values folded into the key's type (or kept in their own), column-free parts beside
        // the key's, and a comparison written the other way round.
        "Cod = 1 + 2 AND Seq = 26 / 2",
        "Cod = 3.0 AND Seq = 13",
        "Cod = 3.5 AND Seq = 13",
        "Valor = 70000 AND Cod = 3",
        "1 = 1 AND Cod = 3",
        "Cod = 3 AND (1 = 1 AND 2 = 2)",
        "Cod = 3 AND 1 = 2",
        "3 = Cod AND Seq = 13",
        "Cod = 3 AND Nome = 'Abelha' AND Seq = 13",
        "Seq > 1 AND Cod = 3 AND Seq < 30 AND Valor >= 0 AND Nome > 'A' AND Seq <> 5",
    };
    for (const char* where : wheres) {
        for (const std::string select :
             {"SELECT Cod, Seq, Nome, Valor FROM Pecas", "SELECT COUNT(*) FROM Pecas"}) {
            const std::string sql = select + " WHERE " + where;
            SCOPED_TRACE(sql);
            const TRows ours = Run(sql);
            EXPECT_EQ(ours, Filtered(sql));
            EXPECT_EQ(Sorted(ours), Theirs(sql));
        }
    }
    // A prepared statement executed again with another value: the range follows the value.
    handle = std::make_unique<TQueryStatement>(directory);
    handle->Prepare("SELECT Seq FROM Pecas WHERE Cod = ? AND Seq < 30");
    engine::storage::TFieldDescriptor parameter;
    parameter.DataType = T::Integer;
    parameter.Size = 4;
    for (const std::int32_t cod : {3, 8, 3}) {
        std::uint8_t data[5] = {1};
        std::memcpy(data + 1, &cod, 4);
        const TExecuteResult result = handle->Execute({{&parameter, 1}, data});
        SCOPED_TRACE(cod);
        EXPECT_EQ(ReadRows(*result.ResultCursor, 1),
                  sqlite.Query("SELECT Seq FROM Pecas WHERE Cod = " + std::to_string(cod) +
                               " AND Seq < 30 ORDER BY Seq"));
    }
    // Executed again, a range over an index that ignores case still tests the exact text on
    // each row, and the exact part of the range is met by every row of it.
    for (const char* sql : {"SELECT Cod, Seq FROM Pecas WHERE Nome = 'abelha' AND Valor = ?",
                            "SELECT Cod, Seq FROM Pecas WHERE Cod = ? AND Nome = 'abelha'"}) {
        handle = std::make_unique<TQueryStatement>(directory);
        handle->Prepare(sql);
        for (const std::int32_t value : {2, 0, 2}) {
            std::uint8_t data[5] = {1};
            std::memcpy(data + 1, &value, 4);
            const TExecuteResult result = handle->Execute({{&parameter, 1}, data});
            std::string literal(sql);
            literal.replace(literal.find('?'), 1, std::to_string(value));
            SCOPED_TRACE(literal);
            EXPECT_EQ(Sorted(ReadRows(*result.ResultCursor, 2)), Theirs(literal));
        }
    }
}

// Joins read their joined table through the key range of each outer row's values, or give the
// rows kept for the same values again; the rows must be those of the join through filters (the
// same statement with its plan) and SQLite's. The outer rows repeat a value, come back to an
// earlier one, hold NULLs (searched through the filter in between) and values no key holds; one
// condition reads an outer value beyond the key's.
TEST_F(SelectExecutionTest, JoinKeyLookupsReturnTheRowsOfTheFilteredJoin) {
    MakePecas();
    using T = TFieldDataType;
    TTableData fichas{
        "Fichas",
        {{"Ordem", T::Integer}, {"Cod", T::Integer}, {"Seq", T::Integer}, {"Nome", T::String, 20}},
        {},
        {}};
    const TValue cods[] = {3, 3, 8, 3, std::nullopt, 3, std::nullopt, 99, 8, 8, 1, 70000, 3, 0};
    const TValue names[] = {"abelha", "abelha", "Abelha", "abelha", std::nullopt, "Bola",   "ab",
                            "ABELHA", "Zz",     "abe",    "abe",    "Ab",         "abelha", "x"};
    for (int i = 0; i < 14; ++i) {
        fichas.Rows.push_back({i, cods[i], (i * 13) % 40, names[i]});
    }
    Load({fichas});
    struct TCase {
        std::string Ours;
        std::string Theirs;  // empty: the same text
    };
    const TCase cases[] = {
        {"SELECT f.Ordem, p.Seq, p.Nome FROM Fichas f LEFT JOIN Pecas p ON p.Cod = f.Cod", ""},
        {"SELECT f.Ordem, p.Nome FROM Fichas f JOIN Pecas p ON p.Cod = f.Cod AND p.Seq = f.Seq",
         ""},
        {"SELECT f.Ordem, p.Seq FROM Fichas f LEFT JOIN Pecas p ON p.Cod = f.Cod AND p.Valor > 1",
         ""},
        {"SELECT f.Ordem, p.Seq FROM Fichas f JOIN Pecas p ON p.Cod = f.Cod WHERE p.Seq > 12", ""},
        {"SELECT f.Ordem, p.Seq FROM Fichas f LEFT JOIN Pecas p ON p.Cod = f.Cod AND p.Seq > "
         "f.Seq",
         ""},
        {"SELECT f.Ordem, p.Seq FROM Fichas f LEFT JOIN Pecas p ON p.Valor = f.Cod", ""},
        {"SELECT f.Ordem, p.Seq FROM Fichas f LEFT JOIN Pecas p ON p.Cod = f.Cod + 1", ""},
        // "=" holds between two NULLs here: SQLite's IS.
        {"SELECT f.Ordem, p.Seq FROM Fichas f LEFT JOIN Pecas p ON p.Nome = f.Nome",
         "SELECT f.Ordem, p.Seq FROM Fichas f LEFT JOIN Pecas p ON p.Nome IS f.Nome"},
        {"SELECT f.Ordem, p.Seq FROM Fichas f LEFT JOIN Pecas p ON p.Nome = UPPER(f.Nome)",
         "SELECT f.Ordem, p.Seq FROM Fichas f LEFT JOIN Pecas p ON p.Nome IS UPPER(f.Nome)"},
        {"SELECT f.Ordem, p.Seq, q.Seq FROM Fichas f LEFT JOIN Pecas p ON p.Cod = f.Cod "
         "LEFT JOIN Pecas q ON q.Cod = p.Seq",
         ""},
        {"SELECT f.Ordem, p.Seq FROM Fichas f LEFT JOIN Pecas p ON "
         "SUBSTRING(f.Nome FROM 1 FOR 2) = p.Nome",
         "SELECT f.Ordem, p.Seq FROM Fichas f LEFT JOIN Pecas p ON substr(f.Nome, 1, 2) IS p.Nome"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ours);
        const TRows ours = Run(c.Ours);
        EXPECT_EQ(Sorted(ours), Sorted(Filtered(c.Ours)));
        const TRows theirs = Theirs(c.Theirs.empty() ? c.Ours : c.Theirs);
        EXPECT_EQ(Sorted(ours), theirs) << Difference(Sorted(ours), theirs);
    }
    // Executed again: the second run starts without the ranges of the first.
    handle = std::make_unique<TQueryStatement>(directory);
    handle->Prepare("SELECT f.Ordem, p.Seq FROM Fichas f LEFT JOIN Pecas p ON p.Cod = f.Cod");
    const TRows first = ReadRows(*handle->Execute().ResultCursor, 2);
    EXPECT_EQ(ReadRows(*handle->Execute().ResultCursor, 2), first);
    EXPECT_EQ(Sorted(first), Theirs("SELECT f.Ordem, p.Seq FROM Fichas f LEFT JOIN Pecas p ON "
                                    "p.Cod = f.Cod"));
}

// Rows of an ORDER BY no index serves are written in the result's order: rows of equal keys
// stay in the order the walk met them (the first table's key order, then the joined table's).
TEST_F(SelectExecutionTest, OrderByKeepsEqualKeysInTheOrderTheWalkMetThem) {
    MakePecas();
    using T = TFieldDataType;
    TTableData fichas{"Fichas", {{"Ordem", T::Integer}, {"Cod", T::Integer}}, {}, {}};
    for (int i = 0; i < 12; ++i) fichas.Rows.push_back({i, (i * 5) % 7});
    Load({fichas});
    struct TCase {
        std::string Ours;
        std::string Theirs;
    };
    const TCase cases[] = {
        {"SELECT Cod, Seq, Valor FROM Pecas ORDER BY Valor",
         "SELECT Cod, Seq, Valor FROM Pecas ORDER BY Valor, Cod, Seq"},
        {"SELECT Seq, Valor FROM Pecas ORDER BY Valor DESC",
         "SELECT Seq, Valor FROM Pecas ORDER BY Valor DESC, Cod, Seq"},
        {"SELECT f.Ordem, p.Seq, p.Valor FROM Fichas f JOIN Pecas p ON p.Cod = f.Cod ORDER BY "
         "p.Valor",
         "SELECT f.Ordem, p.Seq, p.Valor FROM Fichas f JOIN Pecas p ON p.Cod = f.Cod ORDER BY "
         "p.Valor, f.rowid, p.Cod, p.Seq"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ours);
        EXPECT_EQ(Run(c.Ours), sqlite.Query(c.Theirs));
    }
}

// The rows of such an order are held and sorted, or go straight in while the walk gives them
// in order: walks in order throughout, out of order from their first rows, and out of order
// only after many rows in order, with runs of equal keys.
TEST_F(SelectExecutionTest, OrderByWritesTheRowsInOrderWhereverTheWalksOrderBreaks) {
    using T = TFieldDataType;
    TTableData serie{"Serie",
                     {{"Ordem", T::Integer},
                      {"Subindo", T::Integer},
                      {"CedoFora", T::Integer},
                      {"TardeFora", T::Integer}},
                     {},
                     {}};
    for (int i = 0; i < 400; ++i) {
        serie.Rows.push_back({i, i / 3, i < 5 ? 100 - i : i / 4, i < 150 ? i / 2 : (400 - i) / 5});
    }
    Load({serie});
    for (const char* column : {"Subindo", "CedoFora", "TardeFora"}) {
        SCOPED_TRACE(column);
        const std::string select = std::string("SELECT Ordem, ") + column + " FROM Serie ORDER BY ";
        EXPECT_EQ(Run(select + column), sqlite.Query(select + column + ", Ordem"));
        EXPECT_EQ(Run(select + column + " DESC"), sqlite.Query(select + column + " DESC, Ordem"));
    }
}

// A first table without a primary key orders the result by its RecordIDs, which the result's
// rows keep; walks through an index give them in the index's order and the rows are held and
// written in RecordID order. Held (fewer rows than the trial), out of order throughout, in order
// for more than the trial then out of order, and a prefix LIKE on a text index ignoring case:
// the rows and their order against SQLite's rowid order, the rows' RecordIDs those of their
// records, and the result's records written in that order.
TEST_F(SelectExecutionTest, RowsKeepingTheirRecordIdsComeInRecordOrderWhateverIndexIsWalked) {
    using T = TFieldDataType;
    TTableData sorteio{"Sorteio",
                       {{"Ordem", T::Integer},
                        {"Chave", T::Integer},
                        {"Degrau", T::Integer},
                        {"Nome", T::String, 20}},
                       {{2}, {3}, {4}},
                       {}};
    const char* prefixes[] = {"nome ", "Nome ", "NOME ", "outro "};
    for (int i = 0; i < 300; ++i) {
        // Chave: a permutation of 0 - 299; Degrau: rising for the first 100 records, then each
        // value again beside a record 100 further on.
        const int degrau = i < 100 ? i : 100 + (i - 100) % 100;
        sorteio.Rows.push_back(
            {i, (i * 37) % 300, degrau,
             std::string(prefixes[(i * 7) % 4]) + std::to_string((i * 53) % 300)});
    }
    Load({sorteio});
    struct TCase {
        const char* Where;
        const char* PeerWhere;
    };
    const TCase cases[] = {
        {"Chave < 20", "Chave < 20"},
        {"Chave BETWEEN 50 AND 249", "Chave BETWEEN 50 AND 249"},
        {"Degrau >= 0", "Degrau >= 0"},
        {"Degrau BETWEEN 90 AND 120", "Degrau BETWEEN 90 AND 120"},
        {"Nome LIKE 'nome 1%'", "Nome GLOB 'nome 1*'"},
        {"Chave = 1000", "Chave = 1000"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Where);
        const TRows ours = Run(std::string("SELECT Ordem, Nome FROM Sorteio WHERE ") + c.Where);
        EXPECT_EQ(ours, sqlite.Query(std::string("SELECT Ordem, Nome FROM Sorteio WHERE ") +
                                     c.PeerWhere + " ORDER BY rowid"));
        // Each row keeps its record's RecordID (Ordem + 1), and the records lie in that order.
        engine::cursor::TTableCursor& result = *handle->Statement().ResultCursor;
        std::vector<std::uint8_t> record(result.GetRecordSize());
        std::vector<std::uint8_t> value(16);
        std::int32_t last = 0;
        std::size_t count = 0;
        result.SwitchIndex(engine::cursor::kNaturalOrderIndex);
        result.SetToBegin();
        while (result.GetNextRecord(record.data()) == 0) {
            std::int32_t ordem = -1;
            ASSERT_FALSE(result.GetFieldValue(1, record.data(), value.data()));
            std::memcpy(&ordem, value.data(), 4);
            const std::int32_t id =
                engine::storage::LoadI32LE(record.data() + engine::storage::kRecordIdOffset);
            EXPECT_EQ(id, ordem + 1);
            EXPECT_GT(id, last);
            last = id;
            ++count;
        }
        EXPECT_EQ(count, ours.size());
        result.SwitchIndex(engine::cursor::kPrimaryIndexNumber);
    }
}

// Prefix LIKE through a key range of an index that ignores case, on a table whose records are
// read in part (the header, the fields the statement reads and the index keys, apart from one
// another): the rows, in their order, against SQLite's (GLOB: case-sensitive, as our LIKE is;
// the bytes themselves for accented letters).
// Case, accented letters (locale 0 folds only a to z), '_' and a second '%' in the pattern, an
// empty prefix, a prefix no row has and one every row has.
TEST_F(SelectExecutionTest, PrefixLikeThroughAnIndexIgnoringCaseGivesSqlitesRows) {
    using T = TFieldDataType;
    std::vector<engine::storage::TIndexDescriptor> indexes(2);
    for (int i = 0; i < 2; ++i) {
        indexes[i].Name.assign(i == 0 ? "PorNome" : "PorCodigo");
        indexes[i].CaseInsensitive = 1;
        indexes[i].FieldCount = 1;
        indexes[i].FieldNumbers[0] = static_cast<std::int16_t>(i == 0 ? 2 : 5);
    }
    // Wide records (Notas), so that most of them lie beyond the cache and are read in part.
    const std::vector<TColumnDef> columns = {{"Ordem", T::Integer},
                                             {"Nome", T::String, 20},
                                             {"Notas", T::String, 250},
                                             {"Meio", T::Integer},
                                             {"Codigo", T::String, 12}};
    std::vector<engine::storage::TFieldDescriptor> fields;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        fields.push_back(testsupport::Field(static_cast<std::int16_t>(i + 1), columns[i].Name,
                                            columns[i].Type, columns[i].Size));
    }
    MakeTable("Fichas", fields, indexes);
    TTableData fichas{"Fichas", columns, {}, {}};
    const char* stems[] = {"abc", "Abc", "ABC", "abd", "a_c", "a%c", "\xC9" "cole",
                           "\xE9" "cole", "ecole", "Ab", "b", "abXc"};
    for (int i = 0; i < 240; ++i) {
        TRow row{i, std::string(stems[(i * 7) % 12]) + " " + std::to_string((i * 37) % 240),
                 std::string(static_cast<std::size_t>(40 + i % 200), 'n'), i * 3,
                 "k-" + std::to_string(1000 + (i * 53) % 240)};
        if (i % 17 == 5) row[1].reset();
        fichas.Rows.push_back(std::move(row));
    }
    Fill(fichas);
    sqlite.Load(fichas);
    const struct {
        const char* Like;
        const char* Glob;
    } cases[] = {
        {"Nome LIKE 'ab%'", "Nome GLOB 'ab*'"},
        {"Nome LIKE 'AB%'", "Nome GLOB 'AB*'"},
        {"Nome LIKE 'Ab%'", "Nome GLOB 'Ab*'"},
        {"Nome LIKE 'abc %'", "Nome GLOB 'abc *'"},
        // SQLite reads these CP1252 bytes as broken UTF-8 (both as one character): their bytes.
        {"Nome LIKE '\xC9" "c%'", "hex(Nome) LIKE 'C963%'"},
        {"Nome LIKE '\xE9" "co%'", "hex(Nome) LIKE 'E9636F%'"},
        {"Nome LIKE 'ec%'", "Nome GLOB 'ec*'"},
        {"Nome LIKE 'a_c%'", "Nome GLOB 'a?c*'"},
        {"Nome LIKE 'ab%c%'", "Nome GLOB 'ab*c*'"},
        {"Nome LIKE '%'", "Nome GLOB '*'"},
        {"Nome LIKE 'zz%'", "Nome GLOB 'zz*'"},
        {"Codigo LIKE 'k-%'", "Codigo GLOB 'k-*'"},
        {"Codigo LIKE 'K-%'", "Codigo GLOB 'K-*'"},
        {"Codigo LIKE 'k-11%' AND Nome LIKE 'a%'", "Codigo GLOB 'k-11*' AND Nome GLOB 'a*'"},
    };
    for (const auto& c : cases) {
        for (const std::string columnsRead : {"Ordem, Nome", "Meio, Ordem", "Codigo"}) {
            const std::string sql = "SELECT " + columnsRead + " FROM Fichas WHERE " + c.Like;
            SCOPED_TRACE(sql);
            EXPECT_EQ(Run(sql), sqlite.Query("SELECT " + columnsRead + " FROM Fichas WHERE " +
                                             c.Glob + " ORDER BY rowid"));
        }
    }
}

// Longos: 2,000 rows without a primary key (so results keep the RecordIDs), Chave a
// permutation of 0 - 1,999, Nome a 60-character text whose keys fill many index pages; both
// indexed.
TTableData LongRows() {
    using T = TFieldDataType;
    TTableData longos{"Longos",
                      {{"Ordem", T::Integer}, {"Chave", T::Integer}, {"Nome", T::String, 60}},
                      {{2}, {3}},
                      {}};
    for (int i = 0; i < 2000; ++i) {
        longos.Rows.push_back({i, (i * 37) % 2000,
                               "nome " + std::to_string((i * 53) % 2000) + std::string(50, 'x')});
    }
    return longos;
}

// What a reader can meet in the result: its primary index sound with one entry per record,
// the records in natural order complete and counted; the rows read through the index.
void ExpectSoundResult(engine::cursor::TTableCursor& result, std::size_t rows) {
    auto& core = static_cast<engine::cursor::TDataCursor&>(result);
    core.SwitchIndex(engine::cursor::kPrimaryIndexNumber);
    EXPECT_EQ(core.CheckIndexTree(true), rows);
    EXPECT_EQ(result.GetRecordCount(), static_cast<std::int32_t>(rows));
    std::vector<std::uint8_t> record(result.GetRecordSize());
    std::size_t natural = 0;
    result.SwitchIndex(engine::cursor::kNaturalOrderIndex);
    result.SetToBegin();
    while (result.GetNextRecord(record.data()) == 0) ++natural;
    EXPECT_EQ(natural, rows);
    result.SwitchIndex(engine::cursor::kPrimaryIndexNumber);
    // Each record's key, built from the record, is in the index.
    std::vector<std::vector<std::uint8_t>> records;
    result.SetToBegin();
    while (result.GetNextRecord(record.data()) == 0) records.push_back(record);
    std::vector<std::uint8_t> key(engine::storage::kMaxKeyLength);
    for (const auto& each : records) {
        core.BuildKey(each.data(), key.data());
        EXPECT_TRUE(core.KeyExists(key.data()));
    }
}

// A statement's result still empty takes its held rows in one go (the slots written, the index
// built from their sorted keys): the same rows, order, RecordIDs and count as SQLite's, and
// the result's index sound. Rows keeping their RecordIDs (fewer than the trial, out of order,
// many pages, a prefix LIKE, one row, none), an ORDER BY of the whole table, TOP, DISTINCT
// (written one by one), rows written at once and then one by one after them (in order).
TEST_F(SelectExecutionTest, ResultRowsWrittenInOneGoAreTheRowsWrittenOneByOne) {
    Load({LongRows()});
    struct TCase {
        const char* Ours;
        const char* Theirs;
        bool KeepsRecordIds;
    };
    const TCase cases[] = {
        {"SELECT Ordem, Nome FROM Longos WHERE Chave < 20",
         "SELECT Ordem, Nome FROM Longos WHERE Chave < 20 ORDER BY rowid", true},
        {"SELECT Ordem, Nome FROM Longos WHERE Chave >= 100",
         "SELECT Ordem, Nome FROM Longos WHERE Chave >= 100 ORDER BY rowid", true},
        {"SELECT Ordem, Nome FROM Longos WHERE Nome LIKE 'nome 1%'",
         "SELECT Ordem, Nome FROM Longos WHERE Nome GLOB 'nome 1*' ORDER BY rowid", true},
        {"SELECT Ordem, Nome FROM Longos WHERE Chave = 74",
         "SELECT Ordem, Nome FROM Longos WHERE Chave = 74", true},
        {"SELECT Ordem, Nome FROM Longos WHERE Chave = 5000",
         "SELECT Ordem, Nome FROM Longos WHERE Chave = 5000", true},
        {"SELECT Ordem, Nome FROM Longos", "SELECT Ordem, Nome FROM Longos ORDER BY rowid", true},
        {"SELECT Nome, Chave FROM Longos ORDER BY Chave DESC",
         "SELECT Nome, Chave FROM Longos ORDER BY Chave DESC", false},
        {"SELECT Nome, Chave FROM Longos WHERE Chave < 300 ORDER BY Nome, Chave",
         "SELECT Nome, Chave FROM Longos WHERE Chave < 300 ORDER BY Nome, Chave", false},
        {"SELECT Ordem, Chave FROM Longos ORDER BY Chave DESC TOP 7",
         "SELECT Ordem, Chave FROM Longos ORDER BY Chave DESC LIMIT 7", false},
        {"SELECT DISTINCT Chave FROM Longos WHERE Chave < 90 ORDER BY Chave DESC",
         "SELECT DISTINCT Chave FROM Longos WHERE Chave < 90 ORDER BY Chave DESC", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ours);
        const TRows ours = Run(c.Ours);
        EXPECT_EQ(ours, sqlite.Query(c.Theirs));
        engine::cursor::TTableCursor& result = *handle->Statement().ResultCursor;
        ExpectSoundResult(result, ours.size());
        if (!c.KeepsRecordIds) continue;
        // Each row's RecordID is its record's (Ordem + 1).
        std::vector<std::uint8_t> record(result.GetRecordSize());
        std::vector<std::uint8_t> value(16);
        result.SetToBegin();
        while (result.GetNextRecord(record.data()) == 0) {
            std::int32_t ordem = -1;
            ASSERT_FALSE(result.GetFieldValue(1, record.data(), value.data()));
            std::memcpy(&ordem, value.data(), 4);
            EXPECT_EQ(engine::storage::LoadI32LE(record.data() + engine::storage::kRecordIdOffset),
                      ordem + 1);
        }
    }
}

// A walk stopped by the progress callback keeps the rows it took (its held rows written in one
// go); a walk broken by an error reports it, and what its result holds is whole: every record
// with its key, no record held back half-written. The pooled result then serves the next
// statement with nothing of the failed one.
TEST_F(SelectExecutionTest, AStoppedOrFailedWalkLeavesItsResultWhole) {
    Load({LongRows()});
    // Stopped half way through the walk of "Nome" (rows held out of RecordID order): the rows
    // are the first ones in the order of Nome, in their RecordIDs' order.
    handle = std::make_unique<TQueryStatement>(directory);
    handle->SetAbortProgressCallback(
        [](std::int16_t percent, bool& abort) { abort = percent >= 50; });
    handle->Prepare("SELECT Ordem, Nome FROM Longos WHERE Nome LIKE 'nome 1%'");
    engine::cursor::TTableCursor* stopped = handle->Execute().ResultCursor;
    ASSERT_NE(stopped, nullptr);
    const TRows taken = ReadRows(*stopped, 2);
    ASSERT_GT(taken.size(), 0u);
    ASSERT_LT(taken.size(), 1111u);
    EXPECT_EQ(taken, sqlite.Query("SELECT Ordem, Nome FROM (SELECT rowid AS r, Ordem, Nome FROM "
                                  "Longos WHERE Nome GLOB 'nome 1*' ORDER BY Nome LIMIT " +
                                  std::to_string(taken.size()) + ") ORDER BY r"));
    ExpectSoundResult(*stopped, taken.size());

    struct TCase {
        const char* Sql;
        std::size_t RowsLeft;
    };
    const TCase cases[] = {
        // Out of RecordID order: the held rows go with the error.
        {"SELECT Ordem, SQRT(1500 - Ordem) FROM Longos WHERE Nome LIKE 'nome 1%'", 0},
        // In order: the first 64 went in at once, those after them one by one, up to the error.
        {"SELECT Ordem, SQRT(1500 - Ordem) FROM Longos", 1501},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        handle = std::make_unique<TQueryStatement>(directory);
        handle->Prepare(c.Sql);
        EXPECT_NE(Raised([&] { handle->Execute(); }).Code, 0);
        ExpectSoundResult(*handle->Statement().ResultCursor, c.RowsLeft);
        handle.reset();
        EXPECT_EQ(Run("SELECT Ordem, Nome FROM Longos WHERE Chave < 3"),
                  sqlite.Query("SELECT Ordem, Nome FROM Longos WHERE Chave < 3 ORDER BY rowid"));
        ExpectSoundResult(*handle->Statement().ResultCursor, 3);
    }
}

// Rows of an order no index gives that come in that order for a while (201 rows), then out
// of it: the result is the same whether the walk ends or fails, and a failed walk leaves the
// rows that came in order before it failed or before the order broke (none when it failed
// within the first 64, which are held to see whether they come in order).
TEST_F(SelectExecutionTest, RowsInOrderThenOutOfItLeaveWhatAnAppendPerRowLeaves) {
    using T = TFieldDataType;
    TTableData quebra{"Quebra", {{"Cod", T::Integer}, {"K", T::Integer}}, {}, {}};
    std::vector<int> keys;
    for (int k = 1; k <= 200; ++k) keys.push_back(k);
    for (int k : {1000, 900, 2000, 800, 100}) keys.push_back(k);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        quebra.Rows.push_back({static_cast<std::int32_t>(i + 1), keys[i]});
    }
    Load({quebra});
    EXPECT_EQ(Run("SELECT Cod, K FROM Quebra ORDER BY K"),
              sqlite.Query("SELECT Cod, K FROM Quebra ORDER BY K, Cod"));
    ExpectSoundResult(*handle->Statement().ResultCursor, keys.size());

    struct TCase {
        const char* Sql;
        std::size_t RowsLeft;
    };
    const TCase cases[] = {
        {"SELECT K, SQRT(1500 - K) FROM Quebra ORDER BY K", 201},  // after the order broke
        {"SELECT K, SQRT(150 - K) FROM Quebra ORDER BY K", 150},   // while in order
        {"SELECT K, SQRT(50 - K) FROM Quebra ORDER BY K", 0},      // within the first 64
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        handle = std::make_unique<TQueryStatement>(directory);
        handle->Prepare(c.Sql);
        EXPECT_NE(Raised([&] { handle->Execute(); }).Code, 0);
        engine::cursor::TTableCursor& result = *handle->Statement().ResultCursor;
        ExpectSoundResult(result, c.RowsLeft);
        // They are the first rows that came, in the order of K.
        const TRows left = ReadRows(result, 1);
        ASSERT_EQ(left.size(), c.RowsLeft);
        for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i], std::to_string(keys[i]));
    }
}

// A result walked from its start after whatever its reader did first since the statement placed
// it there: every row of its view, in order, from the first (the statement's own result table
// and the one taken over from the pool alike).
TEST_F(SelectExecutionTest, AResultWalkedFromItsStartAfterOtherReadsGivesItsViewFromTheFirst) {
    directory->Session()->SetPrivateDir("Memory");
    const std::string sql =
        "SELECT CodTrabalho, Titulo FROM Trabalhos WHERE CodAgencia = 4 OR CodAgencia = 8";
    const TRows all = Run(sql);
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(Sorted(all), Sorted(sqlite.Query(sql)));
    const std::string first = all.front().substr(0, all.front().find('|'));

    struct TCase {
        const char* Name;
        std::function<void(engine::cursor::TTableCursor&)> Before;
        bool FirstLeftOut = false;
    };
    std::vector<std::uint8_t> record;
    const TCase cases[] = {
        {"nothing", [](engine::cursor::TTableCursor&) {}},
        {"two steps",
         [&](engine::cursor::TTableCursor& c) {
             c.GetNextRecord(record.data());
             c.GetNextRecord(record.data());
         }},
        {"to the end", [](engine::cursor::TTableCursor& c) { c.SetToEnd(); }},
        {"the current record",
         [&](engine::cursor::TTableCursor& c) { c.GetCurRecord(record.data()); }},
        {"the record number", [](engine::cursor::TTableCursor& c) { EXPECT_EQ(c.GetRecNo(), 1); }},
        {"a filter without the first row",
         [&](engine::cursor::TTableCursor& c) {
             c.ActivateFilter(c.AddFilter({.Text = "CodTrabalho <> " + first}));
         },
         true},
        {"a filter added and dropped",
         [](engine::cursor::TTableCursor& c) {
             c.ActivateFilter(c.AddFilter({.Text = "CodTrabalho < 0"}));
             c.DropFilter();
         }},
        {"the natural order",
         [](engine::cursor::TTableCursor& c) {
             c.SwitchIndex(engine::cursor::kNaturalOrderIndex);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Twice: the second statement takes the table the first gave back to the pool.
        for (int run = 0; run < 2; ++run) {
            handle = std::make_unique<TQueryStatement>(directory);
            handle->Prepare(sql);
            engine::cursor::TTableCursor& cursor = *handle->Execute().ResultCursor;
            record.assign(cursor.GetRecordSize(), 0);
            c.Before(cursor);
            const TRows expected(all.begin() + (c.FirstLeftOut ? 1 : 0), all.end());
            EXPECT_EQ(ReadRows(cursor, 2), expected);
            // And once more from the start, right after a walk.
            EXPECT_EQ(ReadRows(cursor, 2), expected);
        }
    }
}

TEST_F(SelectExecutionTest, ThePlanHasItsHeaderSectionsAndFooter) {
    handle = std::make_unique<TQueryStatement>(directory);
    handle->Prepare(
        "SELECT Nome FROM Agencias WHERE CodAgencia IN (SELECT CodAgencia FROM "
        "Trabalhos) ORDER BY Nome");
    const std::string plan = handle->Execute({}, true).PlanText;
    for (const char* part :
         {"SQL statement (Executed with 4.24 Build 1)\r\n", "Sub-query\r\n",
          "Result Set Generation\r\n---------------------\r\n\r\nResult set will be canned\r\n",
          "Result set will be ordered by the following column(s) using a case-sensitive\r\n"
          "temporary index:\r\n\r\nNome ASC\r\n",
          ">>>>> 10 rows affected in "}) {
        EXPECT_NE(plan.find(part), std::string::npos) << part << "\n" << plan;
        if (plan.find(part) == std::string::npos) break;
    }
}

}  // namespace
}  // namespace engine::sql::sqltest

namespace engine::sql::sqltest {
namespace {

// Sub-queries nested deeper than the parser reads are refused with a parse error, not a
// crash; a few levels run.
TEST_F(SelectExecutionTest, DeepNestingIsRefusedWithAParseError) {
    // Three sub-queries, each inside 100 parentheses: the levels add up across them.
    std::string deep = "SELECT CodAgencia FROM Agencias";
    for (int i = 0; i < 3; ++i) {
        deep = "SELECT CodAgencia FROM Agencias WHERE " + std::string(100, '(') +
               "CodAgencia IN (" + deep + ")" + std::string(100, ')');
    }
    handle = std::make_unique<TQueryStatement>(directory);
    const TRaised raised = Raised([&] { handle->Prepare(deep); });
    EXPECT_EQ(raised.Code, engine::storage::KESTRA_SQLPARSE);
    const std::string expression = std::string(300, '(') + "1";
    handle = std::make_unique<TQueryStatement>(directory);
    EXPECT_EQ(Raised([&] { handle->Prepare("SELECT " + expression + " FROM Agencias"); }).Code,
              engine::storage::KESTRA_SQLPARSE);
    EXPECT_EQ(Run("SELECT Nome FROM Agencias WHERE CodAgencia IN (SELECT CodAgencia FROM "
                  "Trabalhos WHERE CodAgencia IN (SELECT CodAgencia FROM Agencias WHERE "
                  "CodEmpresa = 1))"),
              (TRows{"Alfa", "Beta", "Iota"}));
}

}  // namespace
}  // namespace engine::sql::sqltest
