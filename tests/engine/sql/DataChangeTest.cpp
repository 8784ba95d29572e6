// INSERT, UPDATE and DELETE: the tables after a run of statements compared with SQLite's after
// the same statements; the rows affected; the implicit transaction with its intermediate commits
// and its rollback on a key violation, also inside a transaction of the caller; the errors of
// preparation and parsing with their places; abort through the progress callback; and a process
// killed during a long UPDATE with FLUSH keeping every committed interval. An UPDATE whose new
// records' hashes are taken a group at a time stores the bytes the one-by-one hashing stores,
// also when a row fails mid-way, and every record holds its own hash whenever the caller is
// called.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/storage/DataSession.h"
#include "engine/storage/Digest.h"
#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using engine::storage::TFieldDataType;

// A unique index "PorCod" on the first field.
engine::storage::TIndexDescriptor UniqueIndexOnCod() {
    engine::storage::TIndexDescriptor unique;
    unique.Name.assign("PorCod");
    unique.Unique = 1;
    unique.FieldNumbers[0] = 1;
    return unique;
}

class DataChangeTest : public SqlFixtureTest {
  public:
    DataChangeTest() { Load(ThreeTables()); }

    TRows TheirTable(const std::string& name) { return Theirs("SELECT * FROM " + name); }

    // Every stored byte of every record (header, RecordHash and BLOB references included), in
    // record order.
    std::vector<std::vector<std::uint8_t>> StoredRecords(const std::string& name) {
        auto cursor = engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName(name);
        cursor->OpenCursor();
        const std::size_t stored = cursor->GetStoredRecordSize();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        std::vector<std::vector<std::uint8_t>> records;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            records.emplace_back(record.begin(), record.begin() + static_cast<long>(stored));
        }
        return records;
    }

    // A table with a non-unique index (duplicates), NULLs and a memo column; rows 1 .. 40.
    void MakeMixedTable(const std::string& name) {
        using T = TFieldDataType;
        engine::storage::TIndexDescriptor byGroup;
        byGroup.Name.assign("PorGrupo");
        byGroup.FieldNumbers[0] = 2;
        MakeTable(
            name,
            {testsupport::Field(1, "Cod", T::Integer), testsupport::Field(2, "Grupo", T::Integer),
             testsupport::Field(3, "Nome", T::String, 30),
             testsupport::Field(4, "Valor", T::Integer),
             testsupport::Field(5, "Nota", T::Blob, 0, engine::storage::TFieldSubType::Memo)},
            {byGroup});
        for (int i = 1; i <= 40; ++i) {
            const std::string value = i % 3 == 0 ? "NULL" : std::to_string(i * 10);
            const std::string nameText = i % 5 == 0 ? "NULL" : "'nome " + std::to_string(i) + "'";
            const std::string note =
                i % 4 == 0 ? "NULL"
                           : "'" + std::string(static_cast<std::size_t>(i * 20), 'n') + "'";
            Run("INSERT INTO " + name + " VALUES (" + std::to_string(i) + ", " +
                std::to_string(i % 4) + ", " + nameText + ", " + value + ", " + note + ")");
        }
    }

    // Runs text on the table with the hashes taken one by one: a trigger hook keeps each
    // modify's hash with its modify.
    std::int32_t RunHashingEachAlone(const std::string& text) {
        engine.SetOnTrigger(
            [](engine::storage::TTriggerKind, const engine::storage::TRecordEvent&) {});
        struct TOff {
            engine::storage::TDataEngine& Engine;
            ~TOff() { Engine.SetOnTrigger(nullptr); }
        } off{engine};
        return Run(text);
    }

    // A table Contas (Cod unique, Valor) with these codes, Valor = 0.
    void MakeAccounts(const std::vector<int>& codes) {
        using T = TFieldDataType;
        std::vector<engine::storage::TFieldDescriptor> fields = {
            testsupport::Field(1, "Cod", T::Integer, 0),
            testsupport::Field(2, "Valor", T::Integer, 0)};
        const engine::storage::TIndexDescriptor unique = UniqueIndexOnCod();
        MakeTable("Contas", fields, {unique});
        TTableData data{"Contas", {{"Cod", T::Integer}, {"Valor", T::Integer}}, {}, {}};
        for (int code : codes) data.Rows.push_back({code, 0});
        Fill(data);
    }
};

TEST_F(DataChangeTest, TablesAfterEachStatementAreThoseOfSqlite) {
    struct TCase {
        std::string Ours;
        std::string Theirs;  // empty: the same text
    };
    const TCase cases[] = {
        {"INSERT INTO Empresas VALUES (7, 'Empresa 7', 'PR')", ""},
        {"INSERT INTO Agencias (CodAgencia, Nome) VALUES (13, 'Nu') COMMIT FLUSH",
         "INSERT INTO Agencias (CodAgencia, Nome) VALUES (13, 'Nu')"},
        {"INSERT INTO Empresas (Nome, CodEmpresa) VALUES ('  ' + 'Oito', 4 * 2)",
         "INSERT INTO Empresas (Nome, CodEmpresa) VALUES ('  Oito', 8)"},
        {"INSERT INTO Trabalhos (CodTrabalho, CodAgencia, Titulo, Valor) SELECT CodTrabalho + "
         "100, CodAgencia, Titulo, Valor * 2 FROM Trabalhos WHERE Valor > 400",
         ""},
        {"INSERT INTO Agencias SELECT CodEmpresa + 20, CodEmpresa, Nome FROM Empresas WHERE "
         "Estado = 'SP' COMMIT INTERVAL 1",
         "INSERT INTO Agencias SELECT CodEmpresa + 20, CodEmpresa, Nome FROM Empresas WHERE "
         "Estado = 'SP'"},
        {"UPDATE Trabalhos SET Valor = Valor + 1, Titulo = 'Revisto' WHERE CodAgencia = 3 COMMIT "
         "INTERVAL 2",
         "UPDATE Trabalhos SET Valor = Valor + 1, Titulo = 'Revisto' WHERE CodAgencia = 3"},
        {"UPDATE Trabalhos SET Valor = CodTrabalho, CodTrabalho = Valor WHERE CodTrabalho < 5", ""},
        {"UPDATE Agencias SET Nome = UPPER(Nome) WHERE CodEmpresa IN (SELECT CodEmpresa FROM "
         "Empresas WHERE Estado = 'SP')",
         ""},
        {"UPDATE Trabalhos SET Valor = a.CodEmpresa FROM Trabalhos JOIN Agencias a ON "
         "a.CodAgencia = Trabalhos.CodAgencia WHERE a.CodEmpresa = 2",
         "UPDATE Trabalhos SET Valor = a.CodEmpresa FROM Agencias a WHERE a.CodAgencia = "
         "Trabalhos.CodAgencia AND a.CodEmpresa = 2"},
        {"UPDATE Agencias SET CodEmpresa = NULL WHERE Nome LIKE 'T%'", ""},
        {"UPDATE Agencias SET CodEmpresa = CodEmpresa + 10 WHERE CodEmpresa < 3", ""},
        {"DELETE FROM Trabalhos WHERE CodAgencia IN (SELECT CodAgencia FROM Agencias WHERE "
         "CodEmpresa = 1) COMMIT FLUSH",
         "DELETE FROM Trabalhos WHERE CodAgencia IN (SELECT CodAgencia FROM Agencias WHERE "
         "CodEmpresa = 1)"},
        {"DELETE FROM Trabalhos t JOIN Agencias a ON a.CodAgencia = t.CodAgencia WHERE "
         "a.CodEmpresa = 3",
         "DELETE FROM Trabalhos WHERE CodAgencia IN (SELECT CodAgencia FROM Agencias WHERE "
         "CodEmpresa = 3)"},
        {"DELETE FROM Agencias WHERE Nome LIKE 'E%' OR CodEmpresa IS NULL", ""},
        {"UPDATE Empresas SET Estado = 'XX' WHERE 1 = 0", ""},
        {"UPDATE Empresas SET Estado = 'XX'", ""},
        {"DELETE FROM Trabalhos WHERE Valor > 100 AND Valor < 300", ""},
        {"DELETE FROM Empresas", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ours);
        std::int32_t rows = -1;
        const TRaised raised = Raised([&] { rows = Run(c.Ours); });
        ASSERT_EQ(raised.Code, 0) << raised.Message;
        sqlite.Exec(c.Theirs.empty() ? c.Ours : c.Theirs);
        EXPECT_EQ(std::to_string(rows), sqlite.Query("SELECT changes()").front());
        for (const std::string table : {"Empresas", "Agencias", "Trabalhos"}) {
            const TRows ours = Table(table);
            const TRows theirs = TheirTable(table);
            EXPECT_EQ(ours, theirs) << table << Difference(ours, theirs);
        }
    }
}

// A key violation at the fourth row with COMMIT INTERVAL 2: the first two rows stay changed, the
// third is undone, the rest never changed. In a transaction of the caller the statement commits
// at its interval but never rolls back: the caller's ROLLBACK undoes the rest, or everything
// when no interval was given.
TEST_F(DataChangeTest, AnErrorKeepsTheCommittedIntervalsAndUndoesTheRest) {
    MakeAccounts({1, 2, 3, 4, 5, 6, 14});
    struct TCase {
        std::string Name;
        std::vector<std::string> Before;
        std::string Update;
        std::vector<std::string> After;
        TRows Expected;
    };
    const std::string interval2 =
        "UPDATE Contas SET Cod = Cod + 10 WHERE Cod < 10 COMMIT INTERVAL 2";
    const TRows untouched = {"14|0", "1|0", "2|0", "3|0", "4|0", "5|0", "6|0"};
    const TRows twoKept = {"11|0", "12|0", "14|0", "3|0", "4|0", "5|0", "6|0"};
    const TCase cases[] = {
        {"own transaction", {}, interval2, {}, twoKept},
        {"own transaction, flushed", {}, interval2 + " FLUSH", {}, twoKept},
        {"own transaction, no interval",
         {},
         "UPDATE Contas SET Cod = Cod + 10 WHERE Cod < 10",
         {},
         untouched},
        {"caller's transaction rolled back",
         {"START TRANSACTION"},
         interval2,
         {"ROLLBACK"},
         twoKept},
        {"caller's transaction without interval rolled back",
         {"START TRANSACTION WITH Contas"},
         "UPDATE Contas SET Cod = Cod + 10 WHERE Cod < 10",
         {"ROLLBACK WORK"},
         untouched},
        {"caller's transaction committed",
         {"START TRANSACTION"},
         "UPDATE Contas SET Cod = Cod + 10 WHERE Cod < 10",
         {"COMMIT FLUSH"},
         {"11|0", "12|0", "13|0", "14|0", "4|0", "5|0", "6|0"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Run("DELETE FROM Contas");
        for (int code : {1, 2, 3, 4, 5, 6, 14}) {
            Run("INSERT INTO Contas VALUES (" + std::to_string(code) + ", 0)");
        }
        for (const std::string& text : c.Before) Run(text);
        const TRaised raised = Raised([&] { Run(c.Update); });
        EXPECT_EQ(raised.Code, engine::storage::KESTRA_KEYVIOL) << raised.Message;
        EXPECT_EQ(directory->TransactionActive(), !c.Before.empty());
        for (const std::string& text : c.After) Run(text);
        EXPECT_FALSE(directory->TransactionActive());
        EXPECT_EQ(Table("Contas"), c.Expected);
    }
}

// Without COMMIT INTERVAL the interval is twice the table buffer size over the record length,
// at most the buffer count; an interval of 0 (given, or for records longer than twice the
// buffer size) means no intermediate commit.
TEST_F(DataChangeTest, TheIntervalComesFromTheBufferSettingsAndZeroMeansNone) {
    MakeAccounts({1, 2, 3, 4, 5, 6, 14});
    std::uint32_t length = 0;
    {
        auto cursor = engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName("Contas");
        cursor->OpenCursor();
        length = cursor->GetStoredRecordSize();
    }
    struct TCase {
        std::string Name;
        std::uint32_t BufferSize, BufferCount;
        std::string Clause;
        TRows Expected;
    };
    const TRows untouched = {"14|0", "1|0", "2|0", "3|0", "4|0", "5|0", "6|0"};
    const TRows twoKept = {"11|0", "12|0", "14|0", "3|0", "4|0", "5|0", "6|0"};
    const TRows threeKept = {"11|0", "12|0", "13|0", "14|0", "4|0", "5|0", "6|0"};
    const TCase cases[] = {
        {"computed 2", length, 8192, "", twoKept},
        {"computed 3, capped at 3", 10 * length, 3, "", threeKept},
        {"computed 0", length / 2 - 1, 8192, "", untouched},
        {"given 0", 32768, 8192, " COMMIT INTERVAL 0", untouched},
        {"given 1 over the computed 0", 1, 8192, " COMMIT INTERVAL 1", threeKept},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        engine.MaxTableDataBufferSize = c.BufferSize;
        engine.MaxTableDataBufferCount = c.BufferCount;
        Run("DELETE FROM Contas");
        for (int code : {1, 2, 3, 4, 5, 6, 14}) {
            Run("INSERT INTO Contas VALUES (" + std::to_string(code) + ", 0)");
        }
        const TRaised raised =
            Raised([&] { Run("UPDATE Contas SET Cod = Cod + 10 WHERE Cod < 10" + c.Clause); });
        EXPECT_EQ(raised.Code, engine::storage::KESTRA_KEYVIOL) << raised.Message;
        EXPECT_EQ(Table("Contas"), c.Expected);
    }
}

// A number that no 64-bit integer holds is refused when an integer column is to take it, with
// the statement's type mismatch error, and the statement stores nothing: no row of a multi-row
// UPDATE or INSERT ... SELECT stays. One that a 64-bit integer holds is cut toward zero and the
// column keeps the low bits it holds (CAST, by contrast, clamps).
TEST_F(DataChangeTest, ANumberTheIntegerColumnCannotHoldIsRefusedAndStoresNothing) {
    using T = TFieldDataType;
    MakeTable("Numeros",
              {testsupport::Field(1, "Cod", T::Integer), testsupport::Field(2, "k", T::Integer),
               testsupport::Field(3, "g", T::LargeInt), testsupport::Field(4, "p", T::SmallInt)});
    for (int code = 1; code <= 10; ++code) {
        Run("INSERT INTO Numeros VALUES (" + std::to_string(code) + ", 0, 0, 0)");
    }
    const TRows before = Table("Numeros");
    const std::string insert = " in INSERT statement";
    const std::string update = " in UPDATE statement";
    struct TCase {
        std::string Sql;
        std::string Column;
        std::string Statement;
    };
    const TCase refused[] = {
        {"INSERT INTO Numeros (Cod, k) VALUES (11, 1e20)", "k", insert},
        {"INSERT INTO Numeros (Cod, g) VALUES (11, -1e19)", "g", insert},
        {"INSERT INTO Numeros (Cod, p) VALUES (11, -1e300)", "p", insert},
        {"INSERT INTO Numeros (Cod, g) VALUES (11, 9223372036854775808.0)", "g", insert},
        {"INSERT INTO Numeros (Cod, k) SELECT Cod + 100, Cod * 1e18 FROM Numeros", "k", insert},
        {"INSERT INTO Numeros (Cod, g) SELECT Cod + 100, -Cod * 1e18 FROM Numeros", "g", insert},
        {"INSERT INTO Numeros (Cod, k) SELECT CodEmpresa + 100, CodEmpresa * 2e18 FROM Empresas",
         "k", insert},
        {"UPDATE Numeros SET k = 1e20 WHERE Cod = 2", "k", update},
        {"UPDATE Numeros SET k = Cod, g = Cod * 1e18 + 1", "g", update},
        {"UPDATE Numeros SET p = -Cod * 1e18", "p", update},
    };
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.Sql);
        const TRaised raised = Raised([&] { Run(c.Sql); });
        EXPECT_EQ(raised.Code, engine::storage::KESTRA_SQLEXEC);
        EXPECT_EQ(raised.Message, "Internal error: type mismatch between column " + c.Column +
                                      " and constant value " + c.Column + c.Statement);
        EXPECT_EQ(Table("Numeros"), before);
        EXPECT_FALSE(directory->TransactionActive());
    }
    // Within 64 bits: cut toward zero, the low bits kept.
    Run("INSERT INTO Numeros VALUES (20, 3e9, -9.2e18, 70000.9)");
    Run("INSERT INTO Numeros VALUES (21, -2.9, 2.9, -65536.5)");
    Run("UPDATE Numeros SET k = 4294967297.5, g = Cod * 1e17 WHERE Cod = 3");
    Run("INSERT INTO Numeros SELECT Cod + 100, -4294967298.7, Cod * -1e18, 32768 FROM Numeros "
        "WHERE Cod = 9");
    EXPECT_EQ(Table("Numeros"), Sorted({"1|0|0|0", "2|0|0|0", "3|1|300000000000000000|0", "4|0|0|0",
                                        "5|0|0|0", "6|0|0|0", "7|0|0|0", "8|0|0|0", "9|0|0|0",
                                        "10|0|0|0", "20|-1294967296|-9200000000000000000|4464",
                                        "21|-2|2|0", "109|-2|-9000000000000000000|-32768"}));
}

// INSERT ... SELECT builds its rows a group at a time and hashes them side by side: every
// stored RecordHash is still the MD5 digest of that record alone after its header, for whole
// groups and a part of one, and when the append changes a row after its hash was taken (an
// auto-increment value, a value the trigger-free append fills in itself).
TEST_F(DataChangeTest, InsertSelectStoresTheHashOfEachRecordAlone) {
    using T = TFieldDataType;
    using engine::storage::TFieldSubType;
    struct TCase {
        std::string Table;
        std::vector<engine::storage::TFieldDescriptor> Fields;
        std::string Sql;
        std::size_t Rows;
    };
    const TCase cases[] = {
        {"Copia",
         {testsupport::Field(1, "Cod", T::Integer), testsupport::Field(2, "Titulo", T::String, 40),
          testsupport::Field(3, "Valor", T::Integer)},
         "INSERT INTO Copia SELECT CodTrabalho, Titulo, Valor FROM Trabalhos",
         40},
        {"Uma",
         {testsupport::Field(1, "Cod", T::Integer), testsupport::Field(2, "Titulo", T::String, 40)},
         "INSERT INTO Uma SELECT CodTrabalho, Titulo FROM Trabalhos WHERE CodTrabalho = 7",
         1},
        {"Contada",
         {testsupport::Field(1, "Seq", T::Integer, 0, TFieldSubType::AutoInc),
          testsupport::Field(2, "Cod", T::Integer), testsupport::Field(3, "Titulo", T::String, 40)},
         "INSERT INTO Contada (Cod, Titulo) SELECT CodTrabalho, Titulo FROM Trabalhos",
         40},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        MakeTable(c.Table, c.Fields);
        EXPECT_EQ(Run(c.Sql), static_cast<std::int32_t>(c.Rows));
        auto cursor = engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName(c.Table);
        cursor->OpenCursor();
        const std::size_t stored = cursor->GetStoredRecordSize();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        std::size_t rows = 0;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            ++rows;
            const engine::storage::TMD5Digest alone =
                engine::storage::MD5Buffer(record.data() + engine::storage::kRecordHeaderSize,
                                           stored - engine::storage::kRecordHeaderSize);
            EXPECT_TRUE(std::equal(alone.begin(), alone.end(),
                                   record.begin() + engine::storage::kRecordHashOffset))
                << "row " << rows;
        }
        EXPECT_EQ(rows, c.Rows);
    }
}

// The rows of INSERT ... SELECT built before a row whose value fails go in before the error, as
// they would one by one: the intervals they complete stay committed (and all of them stay in a
// caller's transaction); an abort keeps the intervals completed before it.
TEST_F(DataChangeTest, InsertSelectRowsBeforeAFailingRowCompleteTheirIntervals) {
    using T = TFieldDataType;
    MakeTable("Numeros",
              {testsupport::Field(1, "Cod", T::Integer), testsupport::Field(2, "k", T::Integer)});
    MakeTable("Destino",
              {testsupport::Field(1, "Cod", T::Integer), testsupport::Field(2, "k", T::Integer)});
    for (int code = 1; code <= 30; ++code) {
        Run("INSERT INTO Numeros VALUES (" + std::to_string(code) + ", 0)");
    }
    // Cod * 1e18 fits a 64-bit integer up to Cod 9: the tenth row fails.
    const std::string failing = "INSERT INTO Destino SELECT Cod, Cod * 1e18 FROM Numeros";
    struct TCase {
        std::string Name;
        std::vector<std::string> Before;
        std::string Sql;
        std::vector<std::string> After;
        std::size_t Kept;
    };
    const TCase cases[] = {
        {"interval 4", {}, failing + " COMMIT INTERVAL 4", {}, 8},
        {"interval 9", {}, failing + " COMMIT INTERVAL 9", {}, 9},
        {"no interval", {}, failing + " COMMIT INTERVAL 0", {}, 0},
        {"caller's transaction committed", {"START TRANSACTION"}, failing, {"COMMIT"}, 9},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Run("DELETE FROM Destino");
        for (const std::string& text : c.Before) Run(text);
        const TRaised raised = Raised([&] { Run(c.Sql); });
        EXPECT_EQ(raised.Code, engine::storage::KESTRA_SQLEXEC) << raised.Message;
        for (const std::string& text : c.After) Run(text);
        EXPECT_FALSE(directory->TransactionActive());
        const TRows kept = Table("Destino");
        EXPECT_EQ(kept.size(), c.Kept);
        for (const std::string& row : kept) EXPECT_LE(std::stoi(row), 9) << row;
    }
    // 30 rows, a percent step each 3.33 percent: the abort comes at row 20 (66 percent), with
    // rows 17 to 19 built and not yet in; the interval of 6 ends at row 18.
    session->SetProgressSteps(100);
    Run("DELETE FROM Destino");
    TQueryStatement handle(directory);
    // The SELECT's own walk reports first; the abort comes in the walk of the rows inserted.
    int walks = 0;
    std::int16_t last = 100;
    handle.SetAbortProgressCallback([&](std::int16_t percent, bool& abort) {
        if (percent < last) ++walks;
        last = percent;
        abort = walks == 2 && percent >= 66;
    });
    handle.Prepare("INSERT INTO Destino SELECT Cod, 0 FROM Numeros COMMIT INTERVAL 6");
    handle.Execute();
    EXPECT_EQ(handle.RowsAffected(), 18);
    EXPECT_EQ(Table("Destino").size(), 18u);
    EXPECT_FALSE(directory->TransactionActive());
}

// INSERT ... SELECT into a table with a unique key against SQLite: an empty source, NULLs, keys
// above every key (new records in order) and among them, a duplicate met mid-way (of a row
// already there, of the row just inserted) with and without intervals, and the target read by
// its own source (the rows it held before the statement). SQLite undoes its statement whole on
// an error; ours keeps the intervals committed before the failing row, which SQLite's same
// statement limited to those rows gives.
TEST_F(DataChangeTest, InsertSelectKeepsTheRowsSqliteKeeps) {
    using T = TFieldDataType;
    const engine::storage::TIndexDescriptor unique = UniqueIndexOnCod();
    MakeTable(
        "Alvo",
        {testsupport::Field(1, "Cod", T::Integer, 0), testsupport::Field(2, "Nome", T::String, 40)},
        {unique});
    sqlite.Exec("CREATE TABLE Alvo (Cod INTEGER UNIQUE, Nome TEXT)");
    struct TCase {
        std::string Ours;
        std::string Theirs;  // empty: the same text
        int Code;            // 0: no error
    };
    const std::string shifted = "INSERT INTO Alvo SELECT CodTrabalho + 10, Titulo FROM Trabalhos";
    const std::string descending =
        "INSERT INTO Alvo SELECT CodTrabalho, Titulo FROM Trabalhos ORDER BY CodTrabalho DESC";
    const std::string twice = "INSERT INTO Alvo SELECT CodEmpresa + 2000, Nome FROM Agencias";
    const int violation = engine::storage::KESTRA_KEYVIOL;
    const TCase cases[] = {
        {"INSERT INTO Alvo SELECT CodTrabalho, Titulo FROM Trabalhos WHERE Valor < 0", "", 0},
        {"INSERT INTO Alvo SELECT CodTrabalho + 2000, Titulo FROM Trabalhos", "", 0},
        {"INSERT INTO Alvo (Nome, Cod) SELECT Titulo, CodTrabalho * 50 + 1 FROM Trabalhos", "", 0},
        // Key 20 at the tenth row.
        {shifted + " COMMIT INTERVAL 4", shifted + " LIMIT 8", violation},
        {shifted + " COMMIT INTERVAL 0", shifted + " LIMIT 0", violation},
        // In an order of the SELECT's own: key 20 at row 21.
        {descending + " COMMIT INTERVAL 4", descending + " LIMIT 20", violation},
        // Agencies 1 and 2 both of company 1: the second row repeats the last key.
        {twice + " COMMIT INTERVAL 1", twice + " LIMIT 1", violation},
        {twice + " COMMIT INTERVAL 0", twice + " LIMIT 0", violation},
        {"INSERT INTO Alvo SELECT Cod + 1, Nome FROM Alvo", "", 0},
        {"INSERT INTO Alvo SELECT Cod * 2, Nome FROM Alvo WHERE Nome IS NOT NULL", "", 0},
        {"INSERT INTO Alvo SELECT Cod, Nome FROM Alvo COMMIT INTERVAL 1",
         "INSERT INTO Alvo SELECT Cod, Nome FROM Alvo LIMIT 0", violation},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ours);
        Run("DELETE FROM Alvo");
        sqlite.Exec("DELETE FROM Alvo");
        for (const std::string text :
             {"INSERT INTO Alvo VALUES (20, 'vinte')", "INSERT INTO Alvo VALUES (1000, NULL)"}) {
            Run(text);
            sqlite.Exec(text);
        }
        std::int32_t rows = -1;
        const TRaised raised = Raised([&] { rows = Run(c.Ours); });
        EXPECT_EQ(raised.Code, c.Code) << raised.Message;
        EXPECT_FALSE(directory->TransactionActive());
        sqlite.Exec(c.Theirs.empty() ? c.Ours : c.Theirs);
        if (c.Code == 0) {
            EXPECT_EQ(std::to_string(rows), sqlite.Query("SELECT changes()").front());
        }
        const TRows ours = Table("Alvo");
        const TRows theirs = TheirTable("Alvo");
        EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
    }
}

// The same UPDATE on two tables made alike, with the hashes taken a group at a time and one by
// one: every stored byte agrees after each statement (NULLs, duplicate keys, a key column
// changed, one row, groups cut by the interval, a memo written, values left as they were).
TEST_F(DataChangeTest, UpdateHashedInGroupsStoresTheBytesOfOneByOne) {
    MakeMixedTable("EmGrupo");
    MakeMixedTable("UmAUm");
    const char* statements[] = {
        "UPDATE %s SET Valor = Valor + 1",
        "UPDATE %s SET Valor = Cod * 2, Nome = NULL WHERE Grupo = 1",
        "UPDATE %s SET Grupo = Grupo + 1 WHERE Cod > 5 COMMIT INTERVAL 5",
        "UPDATE %s SET Nome = 'um so' WHERE Cod = 7",
        "UPDATE %s SET Valor = 5 COMMIT INTERVAL 17",
        "UPDATE %s SET Nota = 'nota nova', Valor = NULL WHERE Cod < 20",
        "UPDATE %s SET Valor = Valor WHERE Cod < 10",
        "UPDATE %s SET Nome = Nome || 'x' WHERE Valor IS NULL COMMIT INTERVAL 0",
    };
    const auto withTable = [](const char* text, const std::string& table) {
        std::string result = text;
        result.replace(result.find("%s"), 2, table);
        return result;
    };
    for (const char* text : statements) {
        SCOPED_TRACE(text);
        const std::int32_t grouped = Run(withTable(text, "EmGrupo"));
        EXPECT_EQ(RunHashingEachAlone(withTable(text, "UmAUm")), grouped);
        EXPECT_EQ(StoredRecords("EmGrupo"), StoredRecords("UmAUm"));
        EXPECT_FALSE(directory->TransactionActive());
    }
}

// A row that fails mid-way (a value no integer holds, a key violation) leaves the same rows,
// with the same bytes, as the one-by-one hashing: the intervals committed before it.
TEST_F(DataChangeTest, AFailingUpdateRowLeavesTheRowsAndBytesOfOneByOne) {
    using T = TFieldDataType;
    const engine::storage::TIndexDescriptor unique = UniqueIndexOnCod();
    for (const std::string name : {"EmGrupo", "UmAUm"}) {
        MakeTable(
            name,
            {testsupport::Field(1, "Cod", T::Integer), testsupport::Field(2, "k", T::Integer)},
            {unique});
    }
    struct TCase {
        std::string Update;
        engine::storage::TEngineErrorCode Code;  // 0: no failure
        std::size_t Changed;
    };
    // Cod * 1e18 fits a 64-bit integer up to Cod 9: the tenth row fails. 40 - Cod meets the
    // unchanged 30 at the tenth row.
    const TCase cases[] = {
        {"UPDATE %s SET k = Cod * 1e18 COMMIT INTERVAL 4", engine::storage::KESTRA_SQLEXEC, 8},
        {"UPDATE %s SET k = Cod * 1e18 COMMIT INTERVAL 9", engine::storage::KESTRA_SQLEXEC, 9},
        {"UPDATE %s SET k = Cod * 1e18 COMMIT INTERVAL 0", engine::storage::KESTRA_SQLEXEC, 0},
        {"UPDATE %s SET k = Cod * 1e18", engine::storage::KESTRA_SQLEXEC, 0},
        {"UPDATE %s SET k = 1, Cod = 40 - Cod COMMIT INTERVAL 4", engine::storage::KESTRA_KEYVIOL,
         8},
        {"UPDATE %s SET k = 1, Cod = 40 - Cod COMMIT INTERVAL 16", engine::storage::KESTRA_KEYVIOL,
         0},
        {"UPDATE %s SET k = 7 WHERE Cod > 12 COMMIT INTERVAL 3", 0, 18},
    };
    for (const TCase& c : cases) {
        for (const std::string name : {"EmGrupo", "UmAUm"}) {
            Run("DELETE FROM " + name);
            for (int code = 1; code <= 30; ++code) {
                Run("INSERT INTO " + name + " VALUES (" + std::to_string(code) + ", 0)");
            }
        }
        std::string grouped = c.Update;
        grouped.replace(grouped.find("%s"), 2, "EmGrupo");
        std::string alone = c.Update;
        alone.replace(alone.find("%s"), 2, "UmAUm");
        SCOPED_TRACE(grouped);
        if (c.Code == 0) {
            EXPECT_EQ(Run(grouped), static_cast<std::int32_t>(c.Changed));
            EXPECT_EQ(RunHashingEachAlone(alone), static_cast<std::int32_t>(c.Changed));
        } else {
            const TRaised raised = Raised([&] { Run(grouped); });
            EXPECT_EQ(raised.Code, c.Code) << raised.Message;
            const TRaised again = Raised([&] { RunHashingEachAlone(alone); });
            EXPECT_EQ(again.Code, c.Code) << again.Message;
        }
        std::size_t changed = 0;
        for (const std::string& row : Table("EmGrupo")) changed += row.ends_with("|0") ? 0 : 1;
        EXPECT_EQ(changed, c.Changed);
        EXPECT_FALSE(directory->TransactionActive());
        EXPECT_EQ(StoredRecords("EmGrupo"), StoredRecords("UmAUm"));
    }
}

// Whenever the caller is called during an UPDATE (its progress), each record already written
// holds the hash of its own bytes.
TEST_F(DataChangeTest, TheCallerOfAnUpdateMeetsEveryRecordWithItsOwnHash) {
    session->SetProgressSteps(100);
    auto reader = engine::cursor::TTableCursor::Create(directory);
    reader->SetTableName("Trabalhos");
    reader->OpenCursor();
    const std::size_t stored = reader->GetStoredRecordSize();
    std::vector<std::uint8_t> record(reader->GetRecordSize());
    int calls = 0;
    int wrong = 0;
    TQueryStatement handle(directory);
    handle.SetAbortProgressCallback([&](std::int16_t, bool&) {
        ++calls;
        reader->SetToBegin();
        while (reader->GetNextRecord(record.data()) == 0) {
            const engine::storage::TMD5Digest alone =
                engine::storage::MD5Buffer(record.data() + engine::storage::kRecordHeaderSize,
                                           stored - engine::storage::kRecordHeaderSize);
            wrong += std::equal(alone.begin(), alone.end(),
                                record.begin() + engine::storage::kRecordHashOffset)
                         ? 0
                         : 1;
        }
    });
    handle.Prepare("UPDATE Trabalhos SET Valor = Valor + 3 COMMIT INTERVAL 30");
    handle.Execute();
    EXPECT_EQ(handle.RowsAffected(), 40);
    EXPECT_GT(calls, 10);
    EXPECT_EQ(wrong, 0);
}

TEST_F(DataChangeTest, TransactionStatementsCheckTheStateOfTheDatabase) {
    const std::string name = directory->GetName();
    const TRaised commit = Raised([&] { Run("COMMIT"); });
    EXPECT_EQ(commit.Code, engine::storage::KESTRA_SQLEXEC);
    EXPECT_EQ(commit.Message, "No transaction in progress for " + name + " database");
    EXPECT_EQ(Raised([&] { Run("ROLLBACK"); }).Message,
              "No transaction in progress for " + name + " database");
    Run("START TRANSACTION");
    EXPECT_EQ(Raised([&] { Run("START TRANSACTION WITH Agencias, Trabalhos"); }).Message,
              "Transaction already in progress for " + name + " database");
    EXPECT_EQ(Run("DELETE FROM Trabalhos"), 40);
    EXPECT_EQ(Run("INSERT INTO Empresas VALUES (9, 'Nove', 'AC')"), 1);
    Run("ROLLBACK");
    EXPECT_EQ(Table("Trabalhos").size(), 40u);
    EXPECT_EQ(Table("Empresas").size(), 6u);
    Run("START TRANSACTION WITH Empresas");
    Run("INSERT INTO Empresas VALUES (9, 'Nove', 'AC')");
    Run("COMMIT WORK");
    EXPECT_EQ(Table("Empresas").size(), 7u);
}

TEST_F(DataChangeTest, AnAbortUndoesWhatTheLastIntervalDidNotCommit) {
    session->SetProgressSteps(100);
    struct TCase {
        std::string Text;
        int AbortAt;
        std::int32_t RowsAffected;
        std::size_t Changed;
    };
    // Trabalhos has 40 rows: 1 percent step each 2.5 percent, abort from 50 percent (row 20).
    const TCase cases[] = {
        {"UPDATE Trabalhos SET Valor = -1 COMMIT INTERVAL 8", 50, 16, 16},
        {"UPDATE Trabalhos SET Valor = -1", 50, 0, 0},
        {"DELETE FROM Trabalhos WHERE Valor >= 0 COMMIT INTERVAL 5", 50, 15, 15},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        Run("UPDATE Trabalhos SET Valor = 1");
        const std::size_t before = Table("Trabalhos").size();
        TQueryStatement handle(directory);
        handle.SetAbortProgressCallback(
            [&](std::int16_t percent, bool& abort) { abort = percent >= c.AbortAt; });
        handle.Prepare(c.Text);
        handle.Execute();
        EXPECT_EQ(handle.RowsAffected(), c.RowsAffected);
        const TRows after = Table("Trabalhos");
        std::size_t changed = before - after.size();
        for (const std::string& row : after) changed += row.ends_with("|-1") ? 1 : 0;
        EXPECT_EQ(changed, c.Changed);
        EXPECT_FALSE(directory->TransactionActive());
        Run("DELETE FROM Trabalhos");
        Fill(ThreeTables()[2]);
    }
}

TEST_F(DataChangeTest, PreparationErrorsNameTheColumnAtFault) {
    struct TCase {
        std::string Text;
        std::string Message;
        int Line, Column;
    };
    const TCase cases[] = {
        {"INSERT INTO Empresas VALUES (1, 'x')",
         "The number of columns must match match the number of values in INSERT SQL statement", 1,
         22},
        {"INSERT INTO Empresas (CodEmpresa, Nome) VALUES (1)",
         "The number of columns must match match the number of values in INSERT SQL statement", 1,
         35},
        {"INSERT INTO Empresas (Codigo) VALUES (1)",
         "Expected column name but instead found Codigo in INSERT SQL statement", 1, 23},
        {"INSERT INTO Empresas (CodEmpresa) VALUES (Nome)",
         "Expected column name but instead found Nome in INSERT SQL statement", 1, 43},
        {"INSERT INTO Empresas (CodEmpresa) VALUES ('x')",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or "
         "BCD expression but instead found 'x' in INSERT SQL statement",
         1, 43},
        {"UPDATE Agencias SET e.Nome = 'x' FROM Agencias JOIN Empresas e ON e.CodEmpresa = "
         "Agencias.CodEmpresa",
         "Only columns from the table being updated can be assigned a value in UPDATE SQL "
         "statement",
         1, 21},
        {"UPDATE Agencias SET Nome = Cidade",
         "Expected column name but instead found Cidade in UPDATE SQL statement", 1, 28},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const TRaised raised = Raised([&] { TQueryStatement(directory).Prepare(c.Text); });
        EXPECT_EQ(raised.Message, c.Message);
        EXPECT_EQ(std::pair(raised.Line, raised.Column), std::pair(c.Line, c.Column));
    }
    EXPECT_EQ(Table("Empresas").size(), 6u);
}

// A child process runs a long UPDATE with COMMIT INTERVAL ... FLUSH and is killed (SIGKILL)
// half-way; the table read afterwards holds exactly the committed intervals.
TEST_F(DataChangeTest, AKilledProcessKeepsEveryCommittedInterval) {
    MakeAccounts({});
    Run("INSERT INTO Contas SELECT t.CodTrabalho * 10000 + a.CodAgencia * 100 + e.CodEmpresa, 0 "
        "FROM Trabalhos t, Agencias a, Empresas e");
    const std::size_t total = Table("Contas").size();
    ASSERT_EQ(total, 2880u);
    session->FreeDirectories();
    directory = nullptr;

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        engine::storage::TDataEngine own;
        own.BuildLocaleList();
        engine::storage::TDataSession childSession(&own);
        childSession.SetProgressSteps(100);
        auto* database = childSession.OpenDataDirectory("Velantrisk", folder.Path(), {});
        TQueryStatement update(database);
        update.SetAbortProgressCallback([&](std::int16_t percent, bool&) {
            if (percent >= 50) {
                const char signal = 'r';
                (void)!write(ready[1], &signal, 1);
                for (;;) pause();
            }
        });
        update.Prepare("UPDATE Contas SET Valor = 1 COMMIT INTERVAL 100 FLUSH");
        update.Execute();
        _exit(3);
    }
    close(ready[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});
    const TRows after = Table("Contas");
    ASSERT_EQ(after.size(), total);
    std::size_t changed = 0;
    for (const std::string& row : after) changed += row.ends_with("|1") ? 1 : 0;
    EXPECT_EQ(changed % 100, 0u) << changed;
    EXPECT_GE(changed, total / 2 - 100);
    EXPECT_LE(changed, total / 2 + 1);
}

}  // namespace
}  // namespace engine::sql::sqltest
