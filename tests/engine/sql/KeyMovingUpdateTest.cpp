// UPDATEs that change a key of the index their walk goes along (the primary key, a secondary
// key, a text key), against SQLite over the same rows: every row the WHERE selects changes
// once, and the rows affected say how many did. The walks: the whole table, a range of the
// primary key, a secondary index's equality, IN and NOT IN sub-queries looked up in an index,
// a text range, and a statement prepared once and executed with one set of values after
// another; some with intermediate commits. A few DELETEs go through the same walks.
//
// Sizes: an index of a few hundred rows fits one leaf page, where a moved key stays in sight of
// the walk; from about 450 rows on the keys spread over several pages. An IN (NOT IN) sub-query
// of n whole numbers is looked up in the column's index from 16 n rows on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using T = engine::storage::TFieldDataType;

std::string KeyText(int id) {
    std::string digits = std::to_string(id);
    return "k" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

class KeyMovingUpdateTest : public SqlFixtureTest {
  public:
    KeyMovingUpdateTest() {
        // The sub-queries' values: eleven ids of the first thousand, and three values of a.
        TTableData ids{"Ids", {{"v", T::Integer}}, {}, {}};
        for (int i = 0; i < 11; ++i) ids.Rows.push_back({3 + i * 89});
        TTableData some{"Few", {{"v", T::Integer}}, {}, {}};
        for (int v : {2, 5, 7}) some.Rows.push_back({v});
        for (const TTableData& table : {ids, some}) {
            Run("CREATE TABLE " + table.Name + " (v INTEGER)");
            Fill(table);
            sqlite.Load(table);
        }
    }

    // A table of rows 1 .. rows: a = id MOD 10, k = "k" and the id in five digits. Keyed on
    // id, with indexes on a and k; or keyed on k (textKey), with indexes on a and id.
    void MakeKeyed(const std::string& name, int rows, bool textKey) {
        Run("CREATE TABLE " + name + " (id INTEGER, a INTEGER, k VARCHAR(40), PRIMARY KEY (" +
            (textKey ? "k" : "id") + "))");
        Run("CREATE INDEX " + name + "a ON " + name + " (a)");
        Run("CREATE INDEX " + name + "o ON " + name + (textKey ? " (id)" : " (k)"));
        TTableData data{
            name, {{"id", T::Integer}, {"a", T::Integer}, {"k", T::String, 40}}, {}, {}};
        for (int id = 1; id <= rows; ++id) data.Rows.push_back({id, id % 10, KeyText(id)});
        Fill(data);
        sqlite.Load(data);
    }

    // The count of rows SQLite's statement changed, and its rows of the table afterwards.
    std::int32_t TheirChange(const std::string& theirs) {
        sqlite.Exec(theirs);
        return std::stoi(sqlite.Query("SELECT changes()").front());
    }

    // Our count against SQLite's and then the table's rows; false (reported) when they differ.
    bool Agree(const std::string& what, const TRaised& raised, std::int32_t ours,
               std::int32_t theirs, const std::string& table) {
        const std::string rows = "SELECT id, a, k FROM " + table;
        const TRows ourRows = Ours(rows);
        const TRows theirRows = Theirs(rows);
        if (raised.Code == 0 && ours == theirs && ourRows == theirRows) return true;
        if (++disagreements_ <= kReported) {
            // The first lines of the difference.
            std::string difference = Difference(ourRows, theirRows);
            std::size_t end = 0;
            for (int line = 0; line <= 8 && end != std::string::npos; ++line) {
                end = difference.find('\n', end + 1);
            }
            if (end != std::string::npos) difference.replace(end, std::string::npos, "\n  ...");
            ADD_FAILURE() << what << "\n  rows affected " << ours << ", SQLite " << theirs
                          << (raised.Code != 0 ? "\n  raised " + std::to_string(raised.Code) +
                                                     ": " + raised.Message
                                               : difference);
        }
        return false;
    }

    // One statement in both engines.
    bool RunBoth(const std::string& ours, const std::string& theirs, const std::string& table) {
        std::int32_t count = -1;
        const TRaised raised = Raised([&] { count = Run(ours); });
        return Agree(ours, raised, count, TheirChange(theirs), table);
    }

    // The whole span of the table's ids plus one: added to (taken from) any ids, no new id
    // meets an old one.
    std::int32_t Span(const std::string& table) {
        const TRows row = sqlite.Query("SELECT MAX(id) - MIN(id) + 1 FROM " + table);
        return row.empty() || row.front() == "NULL" ? 1 : std::stoi(row.front());
    }

    std::int32_t IdAt(const std::string& table, std::uint32_t draw) {
        const TRows count = sqlite.Query("SELECT COUNT(*) FROM " + table);
        const int rows = std::stoi(count.front());
        if (rows == 0) return 0;
        return std::stoi(sqlite
                             .Query("SELECT id FROM " + table + " ORDER BY id LIMIT 1 OFFSET " +
                                    std::to_string(draw % static_cast<std::uint32_t>(rows)))
                             .front());
    }

    int disagreements_ = 0;
    static constexpr int kReported = 5;
};

TEST_F(KeyMovingUpdateTest, TheStatementsOfTheReportChangeEachRowOnce) {
    MakeKeyed("w", 1000, false);
    MakeKeyed("s", 600, true);
    struct TCase {
        std::string Ours;
        std::string Theirs;
        std::string Table;
        std::int32_t Changed;
    };
    const TCase cases[] = {
        {"UPDATE w SET id = id + 100000 WHERE id NOT IN (SELECT v FROM Ids)", "", "w", 989},
        {"UPDATE w SET id = id + 100000 WHERE a = 3", "", "w", 100},
        {"UPDATE w SET id = id + 1000000", "", "w", 1000},
        {"UPDATE w SET k = 'z' + k WHERE a = 4", "UPDATE w SET k = 'z' || k WHERE a = 4", "w", 100},
        {"UPDATE w SET a = a + 10 WHERE a IN (SELECT v FROM Few)", "", "w", 300},
        // A join: each row of w meets one row of Few at most, as SQLite's UPDATE ... FROM has
        // it.
        {"UPDATE w SET id = id + 100000 FROM w JOIN Few f ON f.v + 10 = w.a",
         "UPDATE w SET id = id + 100000 FROM Few f WHERE f.v + 10 = w.a", "w", 300},
        {"UPDATE w SET a = a - 10 FROM w JOIN Few f ON f.v + 10 = w.a",
         "UPDATE w SET a = a - 10 FROM Few f WHERE f.v + 10 = w.a", "w", 300},
        {"UPDATE w SET a = a + 20 FROM w JOIN Few f ON w.a = f.v",
         "UPDATE w SET a = a + 20 FROM Few f WHERE f.v = w.a", "w", 300},
        {"UPDATE w SET id = id + 100000 FROM w JOIN Few f ON w.a = f.v + 20",
         "UPDATE w SET id = id + 100000 FROM Few f WHERE w.a = f.v + 20", "w", 300},
        {"UPDATE s SET k = 'z' + k", "UPDATE s SET k = 'z' || k", "s", 600},
        {"UPDATE s SET id = -id WHERE k >= 'zk00100' AND k < 'zk00400'", "", "s", 300},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ours);
        std::int32_t count = -1;
        const TRaised raised = Raised([&] { count = Run(c.Ours); });
        EXPECT_EQ(count, c.Changed);
        Agree(c.Ours, raised, count, TheirChange(c.Theirs.empty() ? c.Ours : c.Theirs), c.Table);
    }
    EXPECT_EQ(disagreements_, 0);
}

// UPDATE ... FROM whose join meets a target row several times (two or three rows of o for
// one id, and rows of o that the moved keys land on): each target row changes once and counts
// once, whichever table the join walks first, as in SQLite.
TEST_F(KeyMovingUpdateTest, AJoinThatMeetsARowTwiceChangesItOnce) {
    struct TCase {
        std::string Ours;
        std::string Theirs;
        std::int32_t Changed;
    };
    const TCase cases[] = {
        {"UPDATE t SET a = a + 1 FROM t JOIN o ON o.k = t.id",
         "UPDATE t SET a = a + 1 FROM o WHERE o.k = t.id", 3},
        {"UPDATE t SET a = a + 1 FROM t JOIN o ON t.id = o.k WHERE o.k < 5",
         "UPDATE t SET a = a + 1 FROM o WHERE t.id = o.k AND o.k < 5", 2},
        {"UPDATE t SET id = t.id + 100 FROM t JOIN o ON o.k = t.id",
         "UPDATE t SET id = t.id + 100 FROM o WHERE o.k = t.id", 3},
        {"UPDATE t SET a = a + 1 FROM t JOIN o ON o.k = t.a",
         "UPDATE t SET a = a + 1 FROM o WHERE o.k = t.a", 3},
        {"UPDATE t SET a = a + 1 FROM t LEFT JOIN o ON o.k = t.id WHERE o.k IS NOT NULL",
         "UPDATE t SET a = a + 1 FROM o WHERE o.k = t.id", 3},
        {"UPDATE t SET id = t.id + 100 FROM t, o WHERE o.k = t.id",
         "UPDATE t SET id = t.id + 100 FROM o WHERE o.k = t.id", 3},
        {"UPDATE t SET id = t.id + 100, a = a + 1 FROM t JOIN o ON o.k = t.id + 100",
         "UPDATE t SET id = t.id + 100, a = a + 1 FROM o WHERE o.k = t.id + 100", 2},
    };
    for (bool keyed : {true, false}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Ours + (keyed ? " (o keyed on its rows' number)" : ""));
            for (const char* name : {"t", "o"}) {
                Run(std::string("DROP TABLE IF EXISTS ") + name);
                sqlite.Exec(std::string("DROP TABLE IF EXISTS ") + name);
            }
            // Ten rows of t keyed on id; o names 1 twice, 3 three times, 7 once and the ids
            // 101 and 103 that rows 1 and 3 move to.
            Run("CREATE TABLE t (id INTEGER, a INTEGER, k VARCHAR(40), PRIMARY KEY (id))");
            Run("CREATE INDEX ta ON t (a)");
            Run(keyed ? "CREATE TABLE o (n INTEGER, k INTEGER, PRIMARY KEY (n))"
                      : "CREATE TABLE o (n INTEGER, k INTEGER)");
            if (keyed) Run("CREATE INDEX ok ON o (k)");
            TTableData t{"t", {{"id", T::Integer}, {"a", T::Integer}, {"k", T::String, 40}}, {}, {}};
            for (int id = 1; id <= 10; ++id) t.Rows.push_back({id, id, KeyText(id)});
            TTableData o{"o", {{"n", T::Integer}, {"k", T::Integer}}, {}, {}};
            int n = 0;
            for (int k : {3, 1, 101, 3, 7, 1, 103, 3}) o.Rows.push_back({++n, k});
            for (const TTableData& table : {t, o}) {
                Fill(table);
                sqlite.Load(table);
            }
            std::int32_t count = -1;
            const TRaised raised = Raised([&] { count = Run(c.Ours); });
            EXPECT_EQ(count, c.Changed);
            Agree(c.Ours, raised, count, TheirChange(c.Theirs), "t");
        }
    }
    EXPECT_EQ(disagreements_, 0);
}

// An UPDATE that moves keys reads its rows first, then changes them: the progress goes up
// through both, and an abort while the rows are read changes nothing, one while they change
// keeps what the last intermediate commit kept.
TEST_F(KeyMovingUpdateTest, AnAbortKeepsTheIntervalsCommittedBeforeIt) {
    session->SetProgressSteps(100);
    MakeKeyed("w", 1000, false);
    struct TCase {
        int AbortAt;
        std::int32_t Kept;
    };
    // The rows are read up to 50 percent, each one changed adds 0.05 percent: the abort at 75
    // comes at row 500, after the commit of row 448 (7 x 64).
    const TCase cases[] = {{25, 0}, {75, 448}, {101, 552}};
    std::int32_t moved = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.AbortAt);
        std::vector<std::int16_t> percents;
        TQueryStatement handle(directory);
        handle.SetAbortProgressCallback([&](std::int16_t percent, bool& abort) {
            percents.push_back(percent);
            abort = percent >= c.AbortAt;
        });
        handle.Prepare("UPDATE w SET id = id + 100000 WHERE id < 100000 COMMIT INTERVAL 64");
        handle.Execute();
        EXPECT_EQ(handle.RowsAffected(), c.Kept);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_FALSE(directory->TransactionActive());
        moved += c.Kept;
        EXPECT_EQ(Ours("SELECT id FROM w WHERE id > 100000").size(),
                  static_cast<std::size_t>(moved));
        EXPECT_EQ(Ours("SELECT id FROM w").size(), 1000u);
    }
}

// Random UPDATEs (and a few DELETEs) over tables of 10 to 5,000 rows, each table a test of its
// own, so that they run side by side. One stream of draws goes over all the tables in turn: a
// table's test draws and lets go the statements of the tables before it, and runs its own.
class RandomKeyMovingUpdateTest : public KeyMovingUpdateTest,
                                  public testing::WithParamInterface<int> {};

TEST_P(RandomKeyMovingUpdateTest, RandomUpdatesOfKeysChangeTheRowsSqliteChanges) {
    std::mt19937 random(20261216);
    const auto draw = [&random](std::uint32_t below) { return random() % below; };
    int statements = 0;
    const int sizes[] = {10, 160, 460, 1000, 2300, 5000};
    for (std::size_t t = 0; t < std::size(sizes); ++t) {
        const bool run = sizes[t] == GetParam();
        const std::string table = "u" + std::to_string(sizes[t]);
        const bool textKey = t % 2 == 1;
        if (run) MakeKeyed(table, sizes[t], textKey);
        // A statement only drawn reads nothing of its table.
        const auto idAt = [&](std::uint32_t at) { return run ? IdAt(table, at) : 0; };
        const auto span = [&] { return run ? Span(table) : 0; };
        for (int i = 0; i < 14; ++i) {
            // The rows: all, a range of ids, an equality of a, sub-queries, a text range.
            std::string where;
            switch (draw(7)) {
                case 0:
                    break;
                case 1: {
                    std::int32_t low = idAt(random());
                    std::int32_t high = idAt(random());
                    if (low > high) std::swap(low, high);
                    where = " WHERE id >= " + std::to_string(low) +
                            " AND id <= " + std::to_string(high);
                    break;
                }
                case 2:
                    where = " WHERE a = " + std::to_string(draw(14));
                    break;
                case 3:
                    where = draw(2) == 0 ? " WHERE id IN (SELECT v FROM Ids)"
                                         : " WHERE id NOT IN (SELECT v FROM Ids)";
                    break;
                case 4:
                    where = draw(2) == 0 ? " WHERE a IN (SELECT v FROM Few)"
                                         : " WHERE a NOT IN (SELECT v FROM Few)";
                    break;
                case 5:
                    where = " WHERE k >= 'k00" + std::to_string(draw(50)) + "' AND k < 'zk'";
                    break;
                default:
                    where = " WHERE k LIKE 'z%'";
                    break;
            }
            std::string ours;
            std::string theirs;
            switch (draw(7)) {
                case 0:
                    ours = "SET id = id + " + std::to_string(span());
                    break;
                case 1:
                    ours = "SET id = id - " + std::to_string(span());
                    break;
                case 2:
                    ours = "SET a = a + 3";
                    break;
                case 3:
                    ours = "SET k = 'z' + k";
                    theirs = "SET k = 'z' || k";
                    break;
                case 4:
                    ours = "SET id = id + " + std::to_string(span()) + ", a = a + 1";
                    break;
                case 5:
                    ours = "SET a = a - 1, k = 'z' + k";
                    theirs = "SET a = a - 1, k = 'z' || k";
                    break;
                default:
                    ours = "DELETE";
                    break;
            }
            if (theirs.empty()) theirs = ours;
            if (ours == "DELETE" && where.empty()) where = " WHERE a = " + std::to_string(draw(14));
            const std::string head =
                ours == "DELETE" ? "DELETE FROM " + table : "UPDATE " + table + " " + ours;
            const std::string theirHead =
                ours == "DELETE" ? head : "UPDATE " + table + " " + theirs;
            const std::string interval =
                draw(3) == 0 ? " COMMIT INTERVAL " + std::to_string(1 + draw(40)) : "";
            if (!run) continue;
            RunBoth(head + where + interval, theirHead + where, table);
            ++statements;
        }
        if (!run) continue;
        // The records, their hashes and every index agree.
        auto cursor = engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName(table);
        cursor->Modes().Exclusive = true;
        EXPECT_TRUE(cursor->RepairTable({.VerifyOnly = true})) << table;
    }
    EXPECT_GT(statements, 0);
    EXPECT_EQ(disagreements_, 0) << "of " << statements << " statements";
}

INSTANTIATE_TEST_SUITE_P(Rows, RandomKeyMovingUpdateTest,
                         testing::Values(10, 160, 460, 1000, 2300, 5000));

// Prepared once, executed for one set of values after another: the key moved by a parameter,
// the rows chosen by parameters.
TEST_F(KeyMovingUpdateTest, PreparedUpdatesOfKeysChangeTheRowsSqliteChangesForEachSetOfValues) {
    std::mt19937 random(7321);
    int executions = 0;
    for (const int size : {40, 1200}) {
        for (const bool textKey : {false, true}) {
            const std::string table = std::string(textKey ? "p" : "q") + std::to_string(size);
            MakeKeyed(table, size, textKey);
            const std::string shapes[] = {
                "UPDATE " + table + " SET id = id + ? WHERE a = ?",
                "UPDATE " + table + " SET id = id + ? WHERE id >= ? AND id <= ?",
                "UPDATE " + table + " SET k = ? + k, a = a + ? WHERE id NOT IN (SELECT v FROM Ids)",
            };
            for (const std::string& shape : shapes) {
                TQueryStatement handle(directory);
                ASSERT_EQ(Raised([&] { handle.Prepare(shape); }).Code, 0) << shape;
                for (int run = 0; run < 3; ++run) {
                    std::vector<TParam> params;
                    std::string theirs;
                    if (shape.find("SET k") != std::string::npos) {
                        params = {std::string("z"), static_cast<std::int32_t>(random() % 3)};
                        theirs = "UPDATE " + table + " SET k = 'z' || k, a = a + " +
                                 std::to_string(std::get<std::int32_t>(params[1])) +
                                 " WHERE id NOT IN (SELECT v FROM Ids)";
                    } else if (shape.find("a = ?") != std::string::npos) {
                        params = {Span(table), static_cast<std::int32_t>(random() % 10)};
                        theirs = "UPDATE " + table + " SET id = id + " +
                                 std::to_string(std::get<std::int32_t>(params[0])) +
                                 " WHERE a = " + std::to_string(std::get<std::int32_t>(params[1]));
                    } else {
                        std::int32_t low = IdAt(table, random());
                        std::int32_t high = IdAt(table, random());
                        if (low > high) std::swap(low, high);
                        params = {Span(table), low, high};
                        theirs = "UPDATE " + table + " SET id = id + " +
                                 std::to_string(std::get<std::int32_t>(params[0])) +
                                 " WHERE id >= " + std::to_string(low) +
                                 " AND id <= " + std::to_string(high);
                    }
                    const TParamRecord record(params);
                    std::int32_t count = -1;
                    const TRaised raised = Raised([&] {
                        handle.Execute(record.Params());
                        count = handle.RowsAffected();
                    });
                    Agree(theirs + " (prepared, run " + std::to_string(run + 1) + ")", raised,
                          count, TheirChange(theirs), table);
                    ++executions;
                }
            }
        }
    }
    EXPECT_EQ(disagreements_, 0) << "of " << executions << " executions";
}

}  // namespace
}  // namespace engine::sql::sqltest
