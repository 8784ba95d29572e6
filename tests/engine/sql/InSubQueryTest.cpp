// IN and NOT IN with a sub-query, and the data changes that walk many rows, against SQLite on
// the same rows: NULLs on either side, repeated values, an empty sub-query, texts, and a table
// of 1,500 rows (several index leaves, so that walks and deletions cross leaf edges).
// A NULL meets a NULL under "=" here, so a NULL outer value is IN a sub-query that holds a NULL
// and NOT IN every other one; SQLite is asked the same with IS.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using T = engine::storage::TFieldDataType;

constexpr int kBigRows = 1500;

// Big (K, V, W): V repeats every 500 rows and is NULL on every 7th, W a text of V; K is
// indexed. Few (V, W): repeated values and a NULL; None (V, W): no rows. Nul (N, M): N indexed,
// repeated and NULL on every 5th row.
std::vector<TTableData> Tables() {
    TTableData big{"Big", {{"K", T::Integer}, {"V", T::Integer}, {"W", T::String, 12}}, {{1}}, {}};
    for (int k = 0; k < kBigRows; ++k) {
        const TValue v = k % 7 == 3 ? TValue() : TValue(k % 500);
        const TValue w = k % 7 == 3 ? TValue() : TValue("w" + std::to_string(k % 50));
        big.Rows.push_back({k, v, w});
    }
    TTableData few{"Few", {{"V", T::Integer}, {"W", T::String, 12}}, {}, {}};
    for (int v : {3, 5, 5, 250, 499, 2, 3}) few.Rows.push_back({v, "w" + std::to_string(v)});
    few.Rows.push_back({TValue(), TValue()});
    TTableData none{"None", {{"V", T::Integer}, {"W", T::String, 12}}, {}, {}};
    TTableData nul{"Nul", {{"N", T::Integer}, {"M", T::Integer}}, {{1}}, {}};
    for (int m = 0; m < 300; ++m) nul.Rows.push_back({m % 5 == 2 ? TValue() : TValue(m % 140), m});
    return {big, few, none, nul};
}

class InSubQueryTest : public SqlFixtureTest {
  public:
    InSubQueryTest() { Load(Tables()); }
    void ExpectChangedTablesAsSqlite(bool plan);
};

struct TCase {
    std::string Ours;
    std::string Theirs;  // empty: the same text
    bool Ordered = false;
};

// Statements whose IN (NOT IN) sub-queries are live (one table, plain column) or canned, over
// integers and texts, NULLs and repeats, small and large, with SQLite's text where it differs.
std::vector<TCase> SubQueryCases() {
    return {
        // Integers: repeated values, a NULL in the sub-query, NULLs outside.
        {"SELECT K, V FROM Big WHERE V IN (SELECT V FROM Few)",
         "SELECT K, V FROM Big WHERE EXISTS (SELECT 1 FROM Few WHERE Few.V IS Big.V)"},
        {"SELECT K, V FROM Big WHERE V NOT IN (SELECT V FROM Few)",
         "SELECT K, V FROM Big WHERE NOT EXISTS (SELECT 1 FROM Few WHERE Few.V IS Big.V)"},
        {"SELECT K FROM Big WHERE V IN (SELECT V FROM Few WHERE V > 2)", ""},
        {"SELECT K FROM Big WHERE V NOT IN (SELECT V FROM Few WHERE V > 2)",
         "SELECT K FROM Big WHERE V IS NULL OR V NOT IN (SELECT V FROM Few WHERE V > 2)"},
        // An empty sub-query: nothing is IN it, everything NOT IN it.
        {"SELECT COUNT(*) FROM Big WHERE V IN (SELECT V FROM None)", ""},
        {"SELECT COUNT(*) FROM Big WHERE V NOT IN (SELECT V FROM None)", ""},
        {"SELECT COUNT(*) FROM Big WHERE V IN (SELECT V FROM Few WHERE V > 1000)", ""},
        // Large on both sides, the sub-query over the same table, keys and repeated values.
        {"SELECT K FROM Big WHERE K IN (SELECT V FROM Big)",
         "SELECT K FROM Big WHERE K IN (SELECT V FROM Big WHERE V IS NOT NULL)"},
        {"SELECT K FROM Big WHERE K NOT IN (SELECT V + 1000 FROM Big WHERE K < 1000)",
         "SELECT K FROM Big WHERE K NOT IN (SELECT V + 1000 FROM Big WHERE K < 1000 AND V IS "
         "NOT NULL)"},
        {"SELECT K, V FROM Big WHERE V IN (SELECT K FROM Big WHERE K < 100) AND K < 600", ""},
        // An indexed column against a sub-query without NULLs: the keys are looked up.
        {"SELECT K, V FROM Big WHERE K IN (SELECT V FROM Few WHERE V > 2)", ""},
        {"SELECT K, V FROM Big WHERE K IN (SELECT K * 2 FROM Big WHERE K < 300) AND V < 100", ""},
        {"SELECT K FROM Big WHERE K NOT IN (SELECT K * 2 FROM Big WHERE K < 300)", ""},
        {"SELECT K FROM Big WHERE K IN (SELECT K * 3 FROM Big WHERE K < 200) ORDER BY K DESC TOP "
         "5",
         "SELECT K FROM Big WHERE K IN (SELECT K * 3 FROM Big WHERE K < 200) ORDER BY K DESC "
         "LIMIT 5",
         true},
        {"SELECT COUNT(*), SUM(V) FROM Big WHERE K IN (SELECT K - 5000 FROM Big WHERE K > 600)",
         ""},
        {"SELECT K, W FROM Big WHERE K IN (SELECT K * 4 FROM Big WHERE K < 80)", ""},
        {"SELECT K FROM Big WHERE K IN (SELECT K * 3 FROM Big WHERE K < 10) ORDER BY K DESC TOP 4",
         "SELECT K FROM Big WHERE K IN (SELECT K * 3 FROM Big WHERE K < 10) ORDER BY K DESC "
         "LIMIT 4",
         true},
        {"SELECT COUNT(*), SUM(V) FROM Big WHERE K IN (SELECT V FROM Few WHERE V < 300)", ""},
        {"SELECT V, COUNT(*) FROM Big WHERE K IN (SELECT V * 7 FROM Few WHERE V < 300) GROUP BY V",
         ""},
        // More keys than a few dozen in a walk in the index's order; NOT IN over the keys.
        {"SELECT K FROM Big WHERE K IN (SELECT K * 3 FROM Big WHERE K < 80) ORDER BY K DESC TOP "
         "50",
         "SELECT K FROM Big WHERE K IN (SELECT K * 3 FROM Big WHERE K < 80) ORDER BY K DESC "
         "LIMIT 50",
         true},
        {"SELECT K, V FROM Big WHERE K NOT IN (SELECT K * 3 FROM Big WHERE K < 80)", ""},
        {"SELECT K FROM Big WHERE K NOT IN (SELECT K * 2 FROM Big WHERE K < 40) ORDER BY K TOP 30",
         "SELECT K FROM Big WHERE K NOT IN (SELECT K * 2 FROM Big WHERE K < 40) ORDER BY K "
         "LIMIT 30",
         true},
        {"SELECT COUNT(*), SUM(V) FROM Big WHERE K NOT IN (SELECT V FROM Few WHERE V > 2)", ""},
        // An indexed column with NULLs and repeats: a NULL is NOT IN a sub-query without NULLs
        // (an empty one too) and IN none of them; with a NULL in the sub-query it is IN it.
        {"SELECT M FROM Nul WHERE N NOT IN (SELECT K * 2 FROM Big WHERE K < 15)",
         "SELECT M FROM Nul WHERE N IS NULL OR N NOT IN (SELECT K * 2 FROM Big WHERE K < 15)"},
        {"SELECT M, N FROM Nul WHERE N IN (SELECT K * 2 FROM Big WHERE K < 15)", ""},
        {"SELECT M FROM Nul WHERE N NOT IN (SELECT V FROM Few WHERE V > 2)",
         "SELECT M FROM Nul WHERE N IS NULL OR N NOT IN (SELECT V FROM Few WHERE V > 2)"},
        {"SELECT M FROM Nul WHERE N NOT IN (SELECT K + 5000 FROM Big WHERE K < 20)",
         "SELECT M FROM Nul WHERE N IS NULL OR N NOT IN (SELECT K + 5000 FROM Big WHERE K < 20)"},
        {"SELECT M FROM Nul WHERE N NOT IN (SELECT V FROM None)", ""},
        {"SELECT M FROM Nul WHERE N NOT IN (SELECT N FROM Nul WHERE M < 40)",
         "SELECT M FROM Nul WHERE N NOT IN (SELECT N FROM Nul WHERE M < 40 AND N IS NOT NULL)"},
        {"SELECT M FROM Nul WHERE N IN (SELECT N FROM Nul WHERE M < 40)",
         "SELECT M FROM Nul WHERE EXISTS (SELECT 1 FROM Nul AS S WHERE S.M < 40 AND S.N IS "
         "Nul.N)"},
        {"SELECT M FROM Nul WHERE N NOT IN (SELECT N * 3 FROM Nul WHERE M < 40 AND N > 0) ORDER "
         "BY M DESC TOP 20",
         "SELECT M FROM Nul WHERE N IS NULL OR N NOT IN (SELECT N * 3 FROM Nul WHERE M < 40 AND "
         "N > 0) ORDER BY M DESC LIMIT 20",
         true},
        // Mixed number types on the two sides, an expression outside.
        {"SELECT K FROM Big WHERE V * 2 IN (SELECT V * 1.0 FROM Few)",
         "SELECT K FROM Big WHERE EXISTS (SELECT 1 FROM Few WHERE Few.V * 1.0 IS Big.V * 2)"},
        {"SELECT K FROM Big WHERE K IN (SELECT V * 4 FROM Few)", ""},
        {"SELECT K FROM Big WHERE V + 0.5 IN (SELECT V FROM Few) OR V * 1.0 IN (SELECT V FROM "
         "Few WHERE V > 2)",
         "SELECT K FROM Big WHERE EXISTS (SELECT 1 FROM Few WHERE Few.V IS Big.V + 0.5) OR V * "
         "1.0 IN (SELECT V FROM Few WHERE V > 2)"},
        // Texts, with NULLs and repeats.
        {"SELECT K, W FROM Big WHERE W IN (SELECT W FROM Few)",
         "SELECT K, W FROM Big WHERE EXISTS (SELECT 1 FROM Few WHERE Few.W IS Big.W)"},
        {"SELECT K FROM Big WHERE W NOT IN (SELECT W FROM Few WHERE V < 250)",
         "SELECT K FROM Big WHERE W IS NULL OR W NOT IN (SELECT W FROM Few WHERE V < 250)"},
        // Ordered results and grouping over the rows kept.
        {"SELECT K FROM Big WHERE V IN (SELECT V FROM Few WHERE V < 250) ORDER BY K DESC TOP 5",
         "SELECT K FROM Big WHERE V IN (SELECT V FROM Few WHERE V < 250) ORDER BY K DESC "
         "LIMIT 5",
         true},
        {"SELECT V, COUNT(*) FROM Big WHERE V IN (SELECT V FROM Few) GROUP BY V ORDER BY V",
         "SELECT V, COUNT(*) FROM Big WHERE EXISTS (SELECT 1 FROM Few WHERE Few.V IS Big.V) "
         "GROUP BY V ORDER BY V",
         true},
    };
}

TEST_F(InSubQueryTest, RowsAreThoseOfSqlite) {
    CompareWithSqlite(SubQueryCases(), [&](const std::string& sql) {
        TQueryStatement handle(directory);
        handle.Prepare(sql);
        const TExecuteResult result = handle.Execute();
        return ReadRows(*result.ResultCursor, handle.Statement().VisibleColumnCount());
    });
}

// With a plan asked for, each sub-query is tested through a filter on its result for each
// outer row (canned results answer by the rows the filter leaves): the same rows, and the plan
// has the sub-query's section whenever a row was tested.
TEST_F(InSubQueryTest, WithAPlanTheRowsAreThoseOfSqliteAndThePlanDescribesTheSubQuery) {
    CompareWithSqlite(SubQueryCases(), [&](const std::string& sql) {
        TQueryStatement handle(directory);
        handle.Prepare(sql);
        const TExecuteResult result = handle.Execute({}, true);
        TRows rows = ReadRows(*result.ResultCursor, handle.Statement().VisibleColumnCount());
        // Each of these statements tests its sub-query on the rows of its table.
        EXPECT_NE(result.PlanText.find("\r\nSub-Query Execution\r\n-------------------\r\n"),
                  std::string::npos)
            << result.PlanText;
        return rows;
    });
}

// The section as the plan writes it: title, the condition, how the filter on the sub-query's
// result answers it and what it costs; once for each execution of the sub-query.
TEST_F(InSubQueryTest, TheSubQuerySectionShowsTheConditionAndItsFilter) {
    const char* const statements[] = {
        // Canned (an expression column): its result's index on the column answers "=".
        "SELECT K FROM Big WHERE K IN (SELECT V * 3 FROM Few WHERE V > 2)",
        // Live (a plain column of one table, in the order of its index): the index answers.
        "SELECT M FROM Nul WHERE N NOT IN (SELECT K FROM Big WHERE K < 15)",
    };
    const std::string sections[] = {
        "\r\nSub-Query Execution\r\n-------------------\r\n\r\nThe expression:\r\n\r\n"
        "K IN SELECT V * 3 FROM Few WHERE V > 2\r\n\r\n"
        "is OPTIMIZED and is estimated to cost ",
        "\r\nSub-Query Execution\r\n-------------------\r\n\r\nThe expression:\r\n\r\n"
        "N NOT IN SELECT K FROM Big WHERE K < 15\r\n\r\n"
        "is OPTIMIZED and is estimated to cost ",
    };
    for (std::size_t i = 0; i < std::size(statements); ++i) {
        SCOPED_TRACE(statements[i]);
        TQueryStatement handle(directory);
        handle.Prepare(statements[i]);
        EXPECT_EQ(handle.Statement().SubQueries.front()->Live, i == 1);
        // The handle's plan holds the lines of every execution: each adds one section.
        std::size_t before = 0;
        for (int run = 0; run < 2; ++run) {
            const std::string plan = handle.Execute({}, true).PlanText;
            const std::size_t at = plan.find(sections[i], before);
            ASSERT_NE(at, std::string::npos) << plan.substr(before);
            EXPECT_EQ(plan.find("Sub-Query Execution", at + sections[i].size()), std::string::npos)
                << plan.substr(before);
            const std::size_t cost = at + sections[i].size();
            const std::size_t end = plan.find(" bytes per candidate row\r\n\r\n", cost);
            ASSERT_NE(end, std::string::npos) << plan.substr(before);
            const std::string bytes = plan.substr(cost, end - cost);
            EXPECT_FALSE(bytes.empty());
            EXPECT_EQ(bytes.find_first_not_of("0123456789"), std::string::npos) << bytes;
            before = plan.size();
        }
        // Without a plan nothing is added.
        EXPECT_EQ(handle.Execute().PlanText.find("Sub-Query Execution", before),
                  std::string::npos);
    }
}

// A prepared statement reads its sub-query's keys again at each execution: the parameter
// changes which keys the walk looks up, and a run whose sub-query gives one key or none reads
// every row as before.
TEST_F(InSubQueryTest, EachExecutionLooksUpTheKeysOfItsOwnSubQueryRows) {
    TQueryStatement handle(directory);
    handle.Prepare("SELECT K, V FROM Big WHERE K IN (SELECT V * 3 FROM Few WHERE V > ?)");
    for (const std::int32_t bound : {2, 4, 260, 1000, 0, 2}) {
        SCOPED_TRACE(bound);
        std::vector<engine::storage::TFieldDescriptor> descriptors(1);
        descriptors[0].DataType = T::Integer;
        descriptors[0].Size = 4;
        std::vector<std::uint8_t> data(5, 1);
        std::memcpy(data.data() + 1, &bound, 4);
        const TExecuteResult result = handle.Execute({descriptors, data});
        ASSERT_NE(result.ResultCursor, nullptr);
        const TRows ours = ReadRows(*result.ResultCursor, 2);
        const TRows theirs =
            Theirs("SELECT K, V FROM Big WHERE K IN (SELECT V * 3 FROM Few WHERE V > " +
                   std::to_string(bound) + ")");
        EXPECT_EQ(Sorted(ours), theirs) << Difference(Sorted(ours), theirs);
    }
}

// Each statement runs on the tables the ones before it left, in both engines; the changed table
// is then compared whole. The deletions take whole index leaves away under the walk. With plan,
// every statement is executed with its plan asked for (its sub-queries then tested through
// their filters).
void InSubQueryTest::ExpectChangedTablesAsSqlite(bool plan) {
    TTableData copy{"Copy", {{"K", T::Integer}, {"V", T::Integer}}, {}, {}};
    MakeTable(
        "Copy",
        {testsupport::Field(1, "K", T::Integer, 0), testsupport::Field(2, "V", T::Integer, 0)}, {});
    sqlite.Load(copy);
    struct TChange {
        std::string Ours;
        std::string Theirs;  // empty: the same text
        std::string Table;
    };
    const TChange changes[] = {
        {"INSERT INTO Copy SELECT K, V FROM Big WHERE V NOT IN (SELECT V FROM Few) COMMIT "
         "INTERVAL 100",
         "INSERT INTO Copy SELECT K, V FROM Big WHERE NOT EXISTS (SELECT 1 FROM Few WHERE Few.V "
         "IS Big.V)",
         "Copy"},
        {"INSERT INTO Copy SELECT V, K FROM Big WHERE V IN (SELECT V FROM None)", "", "Copy"},
        {"UPDATE Big SET V = V + 1000 WHERE K IN (SELECT V FROM Big WHERE K < 1000)",
         "UPDATE Big SET V = V + 1000 WHERE K IN (SELECT V FROM Big WHERE K < 1000 AND V IS NOT "
         "NULL)",
         "Big"},
        {"UPDATE Big SET K = K + 1 WHERE K IN (SELECT K * 2 FROM Big WHERE K < 400)", "", "Big"},
        {"UPDATE Big SET K = K + 3, V = 7 WHERE K IN (SELECT K * 3 FROM Big WHERE K < 12)", "",
         "Big"},
        // Dozens of keys, the walk in an index's order: keys moved onto others of the list,
        // deletions across commit intervals, NOT IN over the records the deletions left.
        {"UPDATE Big SET K = K + 2 WHERE K IN (SELECT K * 2 FROM Big WHERE K < 70) COMMIT "
         "INTERVAL 9",
         "UPDATE Big SET K = K + 2 WHERE K IN (SELECT K * 2 FROM Big WHERE K < 70)", "Big"},
        {"DELETE FROM Big WHERE K IN (SELECT K * 7 FROM Big WHERE K < 90) COMMIT INTERVAL 11",
         "DELETE FROM Big WHERE K IN (SELECT K * 7 FROM Big WHERE K < 90)", "Big"},
        {"UPDATE Big SET V = 1 WHERE K NOT IN (SELECT K * 3 FROM Big WHERE K < 80)", "", "Big"},
        {"DELETE FROM Nul WHERE N NOT IN (SELECT K * 2 FROM Big WHERE K < 40)",
         "DELETE FROM Nul WHERE N IS NULL OR N NOT IN (SELECT K * 2 FROM Big WHERE K < 40)",
         "Nul"},
        {"DELETE FROM Big WHERE K IN (SELECT K * 5 FROM Big WHERE K < 30)", "", "Big"},
        // A live sub-query over the table the statement deletes from.
        {"DELETE FROM Big WHERE K IN (SELECT K FROM Big WHERE K < 60)", "", "Big"},
        {"DELETE FROM Big WHERE K IN (SELECT K * 3 + 1 FROM Big WHERE K < 300) COMMIT INTERVAL "
         "20",
         "DELETE FROM Big WHERE K IN (SELECT K * 3 + 1 FROM Big WHERE K < 300)", "Big"},
        {"UPDATE Big SET W = 'x', K = K + 10000 WHERE K < 1200 COMMIT INTERVAL 7",
         "UPDATE Big SET W = 'x', K = K + 10000 WHERE K < 1200", "Big"},
        {"UPDATE Big SET V = NULL WHERE V IN (SELECT V + 1000 FROM Few)", "", "Big"},
        {"DELETE FROM Big WHERE V IN (SELECT V FROM Few) COMMIT INTERVAL 50",
         "DELETE FROM Big WHERE EXISTS (SELECT 1 FROM Few WHERE Few.V IS Big.V)", "Big"},
        {"DELETE FROM Copy WHERE K NOT IN (SELECT K FROM Big WHERE K > 700)", "", "Copy"},
        {"DELETE FROM Big WHERE K >= 500", "", "Big"},
        {"DELETE FROM Big", "", "Big"},
        {"DELETE FROM Copy", "", "Copy"},
    };
    for (const TChange& change : changes) {
        SCOPED_TRACE(change.Ours);
        const TRaised raised = Raised([&] {
            TQueryStatement handle(directory);
            handle.Prepare(change.Ours);
            handle.Execute({}, plan);
        });
        ASSERT_EQ(raised.Code, 0) << raised.Message;
        sqlite.Exec(change.Theirs.empty() ? change.Ours : change.Theirs);
        const TRows ours = Table(change.Table);
        const TRows theirs = Theirs("SELECT * FROM " + change.Table);
        EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
    }
}

TEST_F(InSubQueryTest, TablesAfterChangesAreThoseOfSqlite) {
    ExpectChangedTablesAsSqlite(false);
}

TEST_F(InSubQueryTest, WithAPlanTablesAfterChangesAreThoseOfSqlite) {
    ExpectChangedTablesAsSqlite(true);
}

// A change that fails part-way keeps the rows of the intervals committed before the failure.
// The walk goes in the same order and stops at the same row whether the sub-query's keys are
// looked up (the column itself) or every row is read (an expression of it): both tables end
// the same.
TEST_F(InSubQueryTest, AFailedChangeKeepsTheSameCommittedRowsWithTheKeysLookedUp) {
    TTableData twin = Tables()[0];
    twin.Name = "Twin";
    Load(std::vector<TTableData>{twin});
    const std::string changes[] = {
        "UPDATE %T SET V = V * 1e17 WHERE %K IN (SELECT K * 3 FROM Big WHERE K < 90) COMMIT "
        "INTERVAL 4",
        "UPDATE %T SET V = V * 1e17 WHERE %K NOT IN (SELECT K FROM Big WHERE K > 220 AND "
        "K < 300) AND V < 1000 COMMIT INTERVAL 6",
    };
    const auto fill = [](std::string sql, const std::string& table, const std::string& key) {
        sql.replace(sql.find("%T"), 2, table);
        sql.replace(sql.find("%K"), 2, key);
        return sql;
    };
    for (const std::string& change : changes) {
        SCOPED_TRACE(change);
        const TRows before = Table("Big");
        const TRaised looked = Raised([&] { Run(fill(change, "Big", "K")); });
        const TRaised read = Raised([&] { Run(fill(change, "Twin", "K + 0")); });
        EXPECT_NE(looked.Code, 0);
        EXPECT_EQ(looked.Code, read.Code) << looked.Message << " / " << read.Message;
        const TRows ours = Table("Big");
        EXPECT_NE(ours, before);
        EXPECT_EQ(ours, Table("Twin")) << Difference(ours, Table("Twin"));
    }
}

// Wide (K, F, Pad, E): records of about 460 bytes whose sub-queries read a few fields (the
// record's header, the fields read and the index keys, one of them at the record's end), their
// walk in record order, and a text column compared with a constant on its stored bytes.
// F holds texts that differ only in case or length, and NULLs; E repeats and
// is NULL on every 9th row. Keys are K, then E.
class WideSubQueryTest : public SqlFixtureTest {
  public:
    WideSubQueryTest() {
        TTableData wide{"Wide",
                        {{"K", T::Integer}, {"F", T::String, 4}, {"Pad", T::String, 400},
                         {"E", T::Integer}},
                        {{1}, {4}},
                        {}};
        const char* formats[] = {"FIL", "fil", "FI", "FILX", "VID", "FILM"};
        for (int k = 0; k < 700; ++k) {
            const TValue f = k % 13 == 5 ? TValue() : TValue(std::string(formats[k % 6]));
            const TValue e = k % 9 == 4 ? TValue() : TValue(k % 150);
            wide.Rows.push_back({k, f, std::string(1 + k % 390, static_cast<char>('a' + k % 26)), e});
        }
        TTableData big = Tables()[0];
        Load(std::vector<TTableData>{big, wide});
    }
};

TEST_F(WideSubQueryTest, RowsAreThoseOfSqlite) {
    const TCase cases[] = {
        // A text equal to a constant: in case and length.
        {"SELECT K, V FROM Big WHERE K IN (SELECT K FROM Wide WHERE F = 'FIL')", ""},
        {"SELECT K FROM Big WHERE K IN (SELECT K FROM Wide WHERE 'fil' = F)", ""},
        {"SELECT K FROM Big WHERE K IN (SELECT E FROM Wide WHERE F = 'FILX')", ""},
        {"SELECT K FROM Big WHERE K NOT IN (SELECT K FROM Wide WHERE F = 'FI')", ""},
        // Repeated keys and NULLs in the sub-query's column: a NULL outside is IN it.
        {"SELECT K, V FROM Big WHERE V IN (SELECT E FROM Wide WHERE F = 'FILM')",
         "SELECT K, V FROM Big WHERE EXISTS (SELECT 1 FROM Wide WHERE F = 'FILM' AND Wide.E IS "
         "Big.V)"},
        {"SELECT K, V FROM Big WHERE V NOT IN (SELECT E FROM Wide WHERE F = 'FILM')",
         "SELECT K, V FROM Big WHERE NOT EXISTS (SELECT 1 FROM Wide WHERE F = 'FILM' AND Wide.E "
         "IS Big.V)"},
        {"SELECT K FROM Big WHERE K NOT IN (SELECT E FROM Wide WHERE F = 'VID' AND E IS NOT "
         "NULL)",
         ""},
        // Empty and full sub-queries, and one that reads the wide field itself.
        {"SELECT COUNT(*) FROM Big WHERE K IN (SELECT K FROM Wide WHERE F = 'NONE')", ""},
        {"SELECT COUNT(*) FROM Big WHERE K NOT IN (SELECT K FROM Wide WHERE F = 'NONE')", ""},
        {"SELECT K FROM Big WHERE K IN (SELECT E FROM Wide)",
         "SELECT K FROM Big WHERE K IN (SELECT E FROM Wide WHERE E IS NOT NULL)"},
        {"SELECT K FROM Big WHERE K NOT IN (SELECT K FROM Wide)", ""},
        {"SELECT K FROM Big WHERE K IN (SELECT K + 2 FROM Wide WHERE Pad = 'bb' OR F = 'FI')", ""},
        // The text test on a statement's own rows: with the text shown, with other columns.
        {"SELECT K, F FROM Wide WHERE F = 'FIL'", ""},
        {"SELECT K, E, Pad FROM Wide WHERE F = 'fil'", ""},
        {"SELECT COUNT(*), SUM(E) FROM Wide WHERE F = 'FILM'", ""},
        {"SELECT K FROM Wide WHERE F = 'FIL' ORDER BY K DESC TOP 7",
         "SELECT K FROM Wide WHERE F = 'FIL' ORDER BY K DESC LIMIT 7", true},
    };
    CompareWithSqlite(cases, [&](const std::string& sql) {
        TQueryStatement handle(directory);
        handle.Prepare(sql);
        const TExecuteResult result = handle.Execute();
        return ReadRows(*result.ResultCursor, handle.Statement().VisibleColumnCount());
    });
}

// The data changes whose sub-query reads the wide table, each on the rows the one before left.
TEST_F(WideSubQueryTest, TablesAfterChangesAreThoseOfSqlite) {
    const std::string changes[] = {
        "UPDATE Big SET V = V + 1 WHERE K IN (SELECT K FROM Wide WHERE F = 'FIL')",
        "UPDATE Big SET W = 'z' WHERE K NOT IN (SELECT E FROM Wide WHERE F = 'FI' AND E IS NOT "
        "NULL)",
        "DELETE FROM Big WHERE K IN (SELECT E FROM Wide WHERE F = 'FILM' AND E IS NOT NULL)",
        "DELETE FROM Wide WHERE K IN (SELECT K FROM Wide WHERE F = 'fil')",
        "DELETE FROM Big WHERE K NOT IN (SELECT K FROM Wide WHERE F = 'VID')",
    };
    for (const std::string& change : changes) {
        SCOPED_TRACE(change);
        const TRaised raised = Raised([&] { Run(change); });
        ASSERT_EQ(raised.Code, 0) << raised.Message;
        sqlite.Exec(change);
        for (const std::string table : {"Big", "Wide"}) {
            const TRows ours = Table(table);
            const TRows theirs = Theirs("SELECT * FROM " + table);
            EXPECT_EQ(ours, theirs) << table << Difference(ours, theirs);
        }
    }
}

}  // namespace
}  // namespace engine::sql::sqltest
