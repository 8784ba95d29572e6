// Joins read their tables under the tables' read locks, held from the walk's start to its end:
// the whole statement (result table included) gives the rows SQLite gives, whatever the keys
// (NULL, repeated, missing, all present) and however often it runs; another process that
// writes one of the tables while a join walks waits for the walk's end, and the next
// execution reads what it wrote.
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

// Ext: outer keys 0 - 29 twice, a few without an inner match, NULLs. Int: keys 0 - 29 with
// repeats, NULLs, keys no outer row has. Tudo: one row for every outer key. Vazia: empty.
class JoinReadLockTest : public SqlFixtureTest {
  public:
    JoinReadLockTest() {
        using T = engine::storage::TFieldDataType;
        TTableData outer{"Ext", {{"Cod", T::Integer}, {"Chave", T::Integer}}, {}, {}};
        int cod = 0;
        for (int k = 0; k < 30; ++k) {
            outer.Rows.push_back({++cod, k});
            outer.Rows.push_back({++cod, (k * 7) % 30});
        }
        for (int k : {40, 41, -3}) outer.Rows.push_back({++cod, k});
        outer.Rows.push_back({++cod, TValue()});
        outer.Rows.push_back({++cod, TValue()});
        TTableData inner{"Int",
                         {{"Cod", T::Integer}, {"Chave", T::Integer}, {"Nome", T::String, 20}},
                         {{2}},
                         {}};
        for (int k = 0; k < 60; ++k) {
            const int key = k % 3 == 0 ? k / 3 : k / 2;
            inner.Rows.push_back({100 + k, key, "Int " + std::to_string(k)});
        }
        inner.Rows.push_back({200, TValue(), std::string("sem chave")});
        inner.Rows.push_back({201, TValue(), TValue()});
        inner.Rows.push_back({202, 77, std::string("sozinho")});
        TTableData every{"Tudo", {{"Chave", T::Integer}, {"Nome", T::String, 20}}, {{1}}, {}};
        for (int k : {-3, 40, 41}) every.Rows.push_back({k, "Tudo " + std::to_string(k)});
        for (int k = 0; k < 30; ++k) every.Rows.push_back({k, "Tudo " + std::to_string(k)});
        TTableData empty{"Vazia", {{"Chave", T::Integer}}, {{1}}, {}};
        Load({outer, inner, every, empty});
    }

    // The rows of a statement run whole (through its result table).
    TRows Executed(TQueryStatement& handle, int columns) {
        engine::cursor::TTableCursor* result = handle.Execute().ResultCursor;
        return ReadRows(*result, columns);
    }
};

TEST_F(JoinReadLockTest, JoinsRunWholeGiveTheRowsSqliteGivesAtEveryExecution) {
    // "=" holds between two NULLs in this dialect: SQLite's IS where both sides have them.
    struct TCase {
        const char* Sql;
        int Columns;
        const char* Theirs = nullptr;  // null: the same text
    };
    const TCase cases[] = {
        {"SELECT e.Cod, i.Cod, i.Nome FROM Ext e JOIN Int i ON i.Chave = e.Chave", 3,
         "SELECT e.Cod, i.Cod, i.Nome FROM Ext e JOIN Int i ON i.Chave IS e.Chave"},
        {"SELECT e.Cod, i.Cod, i.Nome FROM Ext e LEFT JOIN Int i ON i.Chave = e.Chave", 3,
         "SELECT e.Cod, i.Cod, i.Nome FROM Ext e LEFT JOIN Int i ON i.Chave IS e.Chave"},
        {"SELECT e.Cod, v.Chave FROM Ext e JOIN Vazia v ON v.Chave = e.Chave", 2},
        {"SELECT e.Cod, v.Chave FROM Ext e LEFT JOIN Vazia v ON v.Chave = e.Chave", 2},
        {"SELECT e.Cod, t.Nome FROM Ext e JOIN Tudo t ON t.Chave = e.Chave", 2},
        {"SELECT i.Cod, e.Cod FROM Int i JOIN Ext e ON e.Chave = i.Chave", 2,
         "SELECT i.Cod, e.Cod FROM Int i JOIN Ext e ON e.Chave IS i.Chave"},
        // A table read twice, three tables, a WHERE, a canned IN sub-query, groups.
        {"SELECT a.Cod, b.Cod FROM Int a JOIN Int b ON b.Chave = a.Chave WHERE a.Cod < 120", 2},
        {"SELECT e.Cod, i.Cod, t.Nome FROM Ext e JOIN Int i ON i.Chave = e.Chave "
         "LEFT JOIN Tudo t ON t.Chave = i.Chave - 1",
         3,
         "SELECT e.Cod, i.Cod, t.Nome FROM Ext e JOIN Int i ON i.Chave IS e.Chave "
         "LEFT JOIN Tudo t ON t.Chave = i.Chave - 1"},
        {"SELECT e.Cod, i.Nome FROM Ext e JOIN Int i ON i.Chave = e.Chave WHERE e.Cod IN "
         "(SELECT Chave FROM Tudo WHERE Chave < 20)",
         2},
        {"SELECT e.Chave, COUNT(*) FROM Ext e JOIN Int i ON i.Chave = e.Chave GROUP BY e.Chave", 2,
         "SELECT e.Chave, COUNT(*) FROM Ext e JOIN Int i ON i.Chave IS e.Chave GROUP BY e.Chave"},
        {"SELECT DISTINCT e.Chave FROM Ext e, Tudo t WHERE t.Chave = e.Chave", 1},
    };
    for (const bool keepTablesOpen : {false, true}) {
        directory->SetKeepTablesOpen(keepTablesOpen);
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Sql) + (keepTablesOpen ? ", tables kept open" : ""));
            const TRows theirs = Theirs(c.Theirs != nullptr ? c.Theirs : c.Sql);
            TQueryStatement handle(directory);
            handle.Prepare(c.Sql);
            for (int run = 0; run < 2; ++run) {
                const TRows ours = Sorted(Executed(handle, c.Columns));
                EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
            }
        }
    }
    directory->SetKeepTablesOpen(false);
    directory->ReleaseUnusedTables();
}

// Another process's table writes try their lock a few times only.
constexpr int kFewWriteTries = 3;

std::function<void(engine::storage::TDataDirectory&)> Statement(const char* sql) {
    return [sql](engine::storage::TDataDirectory& database) {
        TQueryStatement statement(&database);
        statement.Prepare(sql);
        statement.Execute();
    };
}

TEST_F(JoinReadLockTest, AWriterWaitsForAJoinsWalkAndItsChangeIsSeenNext) {
    struct TCase {
        const char* Sql;
        const char* Change;  // of a table the join reads (the driver or an inner one)
        const char* Undo;
    };
    const TCase cases[] = {
        {"SELECT e.Cod, t.Nome FROM Ext e JOIN Tudo t ON t.Chave = e.Chave WHERE e.Chave = 5",
         "UPDATE Tudo SET Nome = 'mudou' WHERE Chave = 5",
         "UPDATE Tudo SET Nome = 'Tudo 5' WHERE Chave = 5"},
        {"SELECT e.Cod, t.Nome FROM Ext e JOIN Tudo t ON t.Chave = e.Chave WHERE e.Chave = 5",
         "INSERT INTO Ext VALUES (99, 5)", "DELETE FROM Ext WHERE Cod = 99"},
        {"SELECT e.Cod, i.Cod FROM Ext e LEFT JOIN Int i ON i.Chave = e.Chave WHERE e.Chave > 39",
         "INSERT INTO Int VALUES (300, 40, 'novo')", "DELETE FROM Int WHERE Cod = 300"},
    };
    session->SetProgressSteps(100);
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Sql) + " / " + c.Change);
        TQueryStatement handle(directory);
        int during = -1;
        handle.SetAbortProgressCallback([&](std::int16_t, bool&) {
            if (during < 0) {
                during = InOtherProcess(folder.Path(), Statement(c.Change), kFewWriteTries);
            }
        });
        handle.Prepare(c.Sql);
        const TRows before = Theirs(c.Sql);
        EXPECT_EQ(Sorted(Executed(handle, 2)), before);
        // Refused after its few tries while the walk held the table's read lock.
        EXPECT_EQ(during, 1);
        ASSERT_EQ(InOtherProcess(folder.Path(), Statement(c.Change), kFewWriteTries), 0);
        sqlite.Exec(c.Change);
        const TRows after = Theirs(c.Sql);
        EXPECT_NE(after, before);
        EXPECT_EQ(Sorted(Executed(handle, 2)), after);
        // A walk left by an error gives its locks back too.
        handle.SetAbortProgressCallback(
            [](std::int16_t, bool&) { throw std::runtime_error("stopped"); });
        EXPECT_ANY_THROW(handle.Execute());
        EXPECT_EQ(InOtherProcess(folder.Path(), Statement(c.Undo), kFewWriteTries), 0);
        sqlite.Exec(c.Undo);
    }
}

// A writer of another process holds the write lock of the join's later table (by file name)
// and then wants the earlier one, as a commit taking its tables in its own order does. The
// join must not hold the earlier table's lock while it waits for the later: it gives its locks
// back, the writer finishes, and the join gives its rows.
TEST_F(JoinReadLockTest, AJoinDoesNotKeepAWriterOfTwoOfItsTablesWaiting) {
    const char* sql = "SELECT e.Cod, t.Nome FROM Ext e JOIN Tudo t ON t.Chave = e.Chave";
    TQueryStatement handle(directory);
    handle.Prepare(sql);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Its write lock of Ext waits up to about 30 s, as long as a busy machine may keep the join
    // from giving its locks back.
    const pid_t child = StartInOtherProcess(
        folder.Path(),
        [&ready](engine::storage::TDataDirectory& database) {
            close(ready[0]);
            engine::storage::TDataTable* later = database.OpenTable("Tudo", "Tudo", {});
            later->WriteLock();
            const char signal = 1;
            if (write(ready[1], &signal, 1) != 1) _exit(3);
            engine::storage::TDataTable* earlier = database.OpenTable("Ext", "Ext", {});
            earlier->WriteLock();
            earlier->WriteUnlock();
            later->WriteUnlock();
        },
        10000);
    close(ready[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    close(ready[0]);
    EXPECT_EQ(Sorted(Executed(handle, 2)), Theirs(sql));
    EXPECT_EQ(ExitOfOtherProcess(child), 0);
}

}  // namespace
}  // namespace engine::sql::sqltest
