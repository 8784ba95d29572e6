// A statement's result in memory takes its new records straight into its file: whole
// statements (joins, NOT IN, <>, prefix LIKE; no row, one row, NULLs, wide rows, a result past
// the rows held in memory) give SQLite's rows, and every record of the result, its slot,
// RecordID and bytes, is the one the same statement leaves in a result on disk (whose records
// go through the cache), also in order of the result's index; run again, a taken-over result
// table gives the same.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/FileLayer.h"
#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using engine::storage::TFieldDataType;

// A join of every Ficha with every Ficha (all share one Lote): 22,500 rows of about 1.5 KB, more
// than a statement holds in memory before they go into its result.
const std::string kLargeJoin =
    "SELECT x.Cod, y.Cod, x.Texto, x.Texto2, y.Texto FROM Fichas x JOIN Fichas y ON "
    "y.Lote = x.Lote";

// Slot and bytes of each record of a result, in the order given by its current index.
using TRecords = std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>>;

class ResultAppendTest : public SqlFixtureTest {
  public:
    // Fichas: 150 rows, two 500-character texts (most of a 1.5 KB result row), an index on
    // Nome (prefix LIKE) and one on Grupo; Nome NULL in every eleventh row. Pecas: pieces of
    // some Fichas by CodFicha, NULL in every seventh, some pointing at no Ficha.
    ResultAppendTest() {
        using T = TFieldDataType;
        TTableData fichas{"Fichas",
                          {{"Cod", T::Integer},
                           {"Nome", T::String, 30},
                           {"Grupo", T::Integer},
                           {"Lote", T::Integer},
                           {"Texto", T::String, 500},
                           {"Texto2", T::String, 500}},
                          {{2}, {3}},
                          {}};
        const char* names[] = {"Maria", "Marta", "Mario", "Joana", "Ana", "Bento", "Manuel"};
        for (int i = 1; i <= 150; ++i) {
            const auto text = [&](int k) {
                return std::string(static_cast<std::size_t>(400 + (i * k) % 100),
                                   static_cast<char>('a' + (i + k) % 26));
            };
            fichas.Rows.push_back(
                {i, i % 11 == 0 ? TValue() : TValue(std::string(names[i % 7]) + std::to_string(i)),
                 i % 13 == 0 ? TValue() : TValue(i % 5), 1, text(1), text(2)});
        }
        TTableData pecas{"Pecas",
                         {{"Cod", T::Integer}, {"CodFicha", T::Integer}, {"Tipo", T::String, 10}},
                         {{2}},
                         {}};
        for (int i = 1; i <= 120; ++i) {
            pecas.Rows.push_back({i, i % 7 == 0 ? TValue() : TValue((i * 3) % 170),
                                  std::string(i % 4 == 0 ? "FIL" : "VID")});
        }
        Load({fichas, pecas});
        diskFolder = std::filesystem::path(folder.Path()) / "privado";
        std::filesystem::create_directories(diskFolder);
    }

    struct TResult {
        TRows Rows;
        TRecords Records;
        TRecords InIndexOrder;
    };

    // The statement's rows and records, its result in memory or in a folder on disk.
    TResult Execute(const std::string& sql, bool inMemory) {
        session->SetPrivateDir(inMemory ? std::string("Memory") : diskFolder.string());
        TQueryStatement handle(directory);
        handle.Prepare(sql);
        const TExecuteResult executed = handle.Execute();
        TResult result;
        if (executed.ResultCursor == nullptr) return result;
        engine::cursor::TTableCursor& cursor = *executed.ResultCursor;
        result.Rows = ReadRows(cursor, handle.Statement().VisibleColumnCount());
        result.InIndexOrder = Records(cursor);
        cursor.SwitchIndex(engine::cursor::kNaturalOrderIndex);
        result.Records = Records(cursor);
        EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(result.Records.size()));
        return result;
    }

    static TRecords Records(engine::cursor::TTableCursor& cursor) {
        TRecords all;
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
            all.emplace_back(cursor.GetPhysicalRecNo(), record);
        }
        return all;
    }

    // Rows as SQLite's (theirs: SQLite's text, empty for the same), records as on disk.
    void Check(const std::string& sql, const std::string& theirs) {
        SCOPED_TRACE(sql);
        const TResult disk = Execute(sql, false);
        const TRows expected = Theirs(theirs.empty() ? sql : theirs);
        // Twice in memory: the second statement takes over the first one's emptied table.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            const TResult memory = Execute(sql, true);
            EXPECT_EQ(Sorted(memory.Rows), expected) << Difference(Sorted(memory.Rows), expected);
            EXPECT_EQ(memory.Rows, disk.Rows);
            EXPECT_TRUE(memory.Records == disk.Records);
            EXPECT_TRUE(memory.InIndexOrder == disk.InIndexOrder);
        }
    }

    std::filesystem::path diskFolder;
};

TEST_F(ResultAppendTest, ResultsInMemoryEqualSqlitesRowsAndTheRecordsOnDisk) {
    struct TCase {
        std::string Ours;
        std::string Theirs;  // empty: the same text
    };
    const TCase cases[] = {
        // Joins by key, an outer join's NULL rows.
        {"SELECT p.Cod, f.Nome, f.Grupo FROM Pecas p JOIN Fichas f ON f.Cod = p.CodFicha", ""},
        {"SELECT f.Cod, f.Nome, p.Tipo FROM Fichas f LEFT JOIN Pecas p ON p.CodFicha = f.Cod", ""},
        // NOT IN with a NULL among the sub-query's rows (equal NULLs match here).
        {"SELECT Cod, Nome FROM Fichas WHERE Cod NOT IN (SELECT CodFicha FROM Pecas)",
         "SELECT Cod, Nome FROM Fichas WHERE Cod NOT IN (SELECT CodFicha FROM Pecas WHERE "
         "CodFicha IS NOT NULL)"},
        {"SELECT Cod, Grupo FROM Fichas WHERE Cod NOT IN (SELECT CodFicha FROM Pecas WHERE "
         "Tipo = 'FIL')",
         "SELECT Cod, Grupo FROM Fichas WHERE Cod NOT IN (SELECT CodFicha FROM Pecas WHERE "
         "Tipo = 'FIL' AND CodFicha IS NOT NULL)"},
        // Not equal, NULLs included; wide rows.
        {"SELECT Cod, Nome FROM Fichas WHERE Grupo <> 3",
         "SELECT Cod, Nome FROM Fichas WHERE Grupo IS NOT 3"},
        {"SELECT Cod, Texto, Texto2 FROM Fichas WHERE Grupo <> 2",
         "SELECT Cod, Texto, Texto2 FROM Fichas WHERE Grupo IS NOT 2"},
        // Prefix LIKE through the index on Nome.
        {"SELECT Nome FROM Fichas WHERE Nome LIKE 'Mar%'", ""},
        {"SELECT Cod, Nome FROM Fichas WHERE Nome LIKE 'Joana1%'", ""},
        // No row, one row, a row of NULLs.
        {"SELECT Cod, Nome FROM Fichas WHERE Nome LIKE 'Zz%'", ""},
        {"SELECT Cod, Nome FROM Fichas WHERE Cod = 7", ""},
        {"SELECT Nome, Grupo FROM Fichas WHERE Cod = 143", ""},
    };
    for (const TCase& c : cases) Check(c.Ours, c.Theirs);
}

// More rows than the statement holds in memory before they go into the result (about 35 MB
// of 1.5 KB rows): the first ones go into the empty result at once, the rest after them, also
// at once: in the order they came (their keys after every key of the result), or in an order
// of their own (their keys among the result's). Each order is a test of its own, so that the
// two run side by side.
struct TLargeResultCase {
    const char* Name;
    const char* OrderBy;
};

// The case's name in the test's name.
void PrintTo(const TLargeResultCase& c, std::ostream* os) {
    *os << c.Name;
}

class LargeResultAppendTest : public ResultAppendTest,
                              public testing::WithParamInterface<TLargeResultCase> {};

TEST_P(LargeResultAppendTest, AResultPastTheRowsHeldInMemory) {
    const std::string sql = kLargeJoin + GetParam().OrderBy;
    const TResult disk = Execute(sql, false);
    ASSERT_EQ(disk.Rows.size(), 150u * 150u);
    const TResult memory = Execute(sql, true);
    EXPECT_EQ(Sorted(memory.Rows), Theirs(sql));
    EXPECT_EQ(memory.Rows, disk.Rows);
    EXPECT_TRUE(memory.Records == disk.Records);
    EXPECT_TRUE(memory.InIndexOrder == disk.InIndexOrder);
    if (sql != kLargeJoin) {
        EXPECT_TRUE(memory.Rows == sqlite.Query(sql));
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, LargeResultAppendTest,
                         testing::Values(TLargeResultCase{"in the order they came", ""},
                                         TLargeResultCase{"in an order of their own",
                                                          " ORDER BY y.Cod DESC, x.Cod"}));

// A write into the result that fails: the first, second or third of the statement's, or one
// of the last of a result past the rows held in memory (the rows after the first ones, which go
// into a result that holds rows already): the statement reports the error or gives its rows
// whole, and the next one (which may take over the same table) shows only its own rows. Each
// failing write is a test of its own, so that they run side by side.
struct TFailedWriteCase {
    const char* Name;
    bool LargeJoin;
    // The failing write: the nth of the statement's, or for the large join the nth before its
    // last one (0: the last).
    std::uint64_t Nth;
};

// The case's name in the test's name.
void PrintTo(const TFailedWriteCase& c, std::ostream* os) {
    *os << c.Name;
}

class FailedResultWriteTest : public ResultAppendTest,
                              public testing::WithParamInterface<TFailedWriteCase> {};

TEST_P(FailedResultWriteTest, AFailedResultWriteLeavesNothingHalfWritten) {
    const TFailedWriteCase& c = GetParam();
    const std::string ours =
        c.LargeJoin ? kLargeJoin : "SELECT Cod, Texto FROM Fichas WHERE Grupo <> 2";
    const std::string theirs =
        c.LargeJoin ? kLargeJoin : "SELECT Cod, Texto FROM Fichas WHERE Grupo IS NOT 2";
    std::uint64_t nth = c.Nth;
    if (c.LargeJoin) {
        // The writes of one execution of the large join, in memory.
        session->SetPrivateDir("Memory");
        std::uint64_t joinWrites = 0;
        {
            TQueryStatement handle(directory);
            handle.Prepare(kLargeJoin);
            engine::storage::ResetFileWriteCount();
            handle.Execute();
            joinWrites = engine::storage::FileWriteCount();
        }
        ASSERT_GT(joinWrites, 40u);
        nth = joinWrites - c.Nth;
    }
    SCOPED_TRACE(ours + " / " + std::to_string(nth));
    session->SetPrivateDir("Memory");
    {
        TQueryStatement handle(directory);
        handle.Prepare(ours);
        engine::storage::SetFailingWrite(nth, ENOSPC);
        TRows rows;
        const TRaised raised = Raised([&] {
            const TExecuteResult result = handle.Execute();
            rows = ReadRows(*result.ResultCursor, handle.Statement().VisibleColumnCount());
        });
        engine::storage::SetFailingWrite(0);
        if (raised.Code == 0) {
            EXPECT_EQ(Sorted(rows), Theirs(theirs));
        }
    }
    Check(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FailedResultWriteTest,
    testing::Values(
        TFailedWriteCase{"the first write", false, 1},
        TFailedWriteCase{"the second write", false, 2},
        TFailedWriteCase{"the third write", false, 3},
        TFailedWriteCase{"the last write of a result past the rows in memory", true, 0},
        TFailedWriteCase{"the fifth last write of a result past the rows in memory", true, 4},
        TFailedWriteCase{"the forty-first last write of a result past the rows in memory", true,
                         40}));

}  // namespace
}  // namespace engine::sql::sqltest
