// DISTINCT and the set operations (UNION, INTERSECT, EXCEPT and their ALL forms) against
// SQLite over the same rows: NULLs (equal to each other here), repeated rows on both sides,
// texts that differ only in case, columns of different integer types, empty sides, and sides
// of thousands of rows. SQLite has no INTERSECT ALL or EXCEPT ALL: their rows are counted here
// from SQLite's rows of each side.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using engine::storage::TFieldDataType;

// Um (24 rows) and Dois (20 rows): (A Integer, B String, S SmallInt), rows repeated within and
// across the tables, NULL in every column, "abc" beside "ABC"; Grande (6,000 rows) whose
// (G, H) pairs repeat every 1,500 rows, and Vazia without rows.
std::vector<TTableData> SetTables() {
    using T = TFieldDataType;
    const std::vector<TColumnDef> columns = {
        {"A", T::Integer}, {"B", T::String, 10}, {"S", T::SmallInt}};
    const char* texts[] = {"abc", "ABC", "x", "Abc", "zz"};
    TTableData um{"Um", columns, {{1}}, {}};
    for (int i = 0; i < 24; ++i) {
        const TValue a = i % 7 == 3 ? TValue() : TValue(i % 5);
        const TValue b = i % 6 == 1 ? TValue() : TValue(std::string(texts[i % 4]));
        const TValue s = i % 4 == 0 ? TValue() : TValue(i % 3);
        um.Rows.push_back({a, b, s});
    }
    TTableData dois{"Dois", columns, {}, {}};
    for (int i = 0; i < 20; ++i) {
        const TValue a = i % 5 == 2 ? TValue() : TValue((i * 3) % 7);
        const TValue b = i % 4 == 1 ? TValue() : TValue(std::string(texts[(i + 1) % 5]));
        const TValue s = i % 3 == 0 ? TValue() : TValue(i % 4);
        dois.Rows.push_back({a, b, s});
    }
    TTableData grande{"Grande", {{"G", T::Integer}, {"H", T::String, 12}}, {{1}}, {}};
    for (int i = 0; i < 6000; ++i) {
        const int k = (i * 7919) % 1500;
        grande.Rows.push_back(
            {TValue(k % 1000), k % 97 == 0 ? TValue() : TValue("h" + std::to_string(k))});
    }
    TTableData vazia{"Vazia", columns, {}, {}};
    return {um, dois, grande, vazia};
}

class SetOperationTest : public SqlFixtureTest {
  public:
    SetOperationTest() { Load(SetTables()); }

    // Our rows in the result's order, executed by the engine's own runner.
    TRows Run(std::string_view sql) {
        TQueryStatement handle(directory);
        handle.Prepare(sql);
        const TExecuteResult result = handle.Execute();
        if (result.ResultCursor == nullptr) {
            ADD_FAILURE() << "no result for " << sql;
            return {};
        }
        const TRows rows = ReadRows(*result.ResultCursor, handle.Statement().VisibleColumnCount());
        EXPECT_EQ(handle.RowsAffected(), static_cast<std::int32_t>(rows.size())) << sql;
        return rows;
    }

    // The rows of a chain of parts as the operations combine them left to right, from SQLite's
    // rows of each part: UNION and INTERSECT and EXCEPT without ALL take the left side's rows
    // once each; the ALL forms count copies (INTERSECT ALL the fewer of both sides, EXCEPT ALL
    // the left side's less the right side's).
    struct TPart {
        std::string Operation;  // empty for the first part
        std::string Sql;
    };
    TRows Combined(const std::vector<TPart>& parts) {
        TRows rows;
        const auto distinct = [](TRows r) {
            r.erase(std::unique(r.begin(), r.end()), r.end());
            return r;
        };
        for (const TPart& part : parts) {
            const TRows side = Theirs(part.Sql);
            TRows next;
            if (part.Operation.empty()) {
                next = side;
            } else if (part.Operation == "UNION") {
                std::set_union(rows.begin(), rows.end(), side.begin(), side.end(),
                               std::back_inserter(next));
                next = distinct(next);
            } else if (part.Operation == "UNION ALL") {
                next = rows;
                next.insert(next.end(), side.begin(), side.end());
            } else if (part.Operation == "INTERSECT") {
                const TRows left = distinct(rows);
                const TRows right = distinct(side);
                std::set_intersection(left.begin(), left.end(), right.begin(), right.end(),
                                      std::back_inserter(next));
            } else if (part.Operation == "INTERSECT ALL") {
                std::set_intersection(rows.begin(), rows.end(), side.begin(), side.end(),
                                      std::back_inserter(next));
            } else if (part.Operation == "EXCEPT") {
                const TRows left = distinct(rows);
                const TRows right = distinct(side);
                std::set_difference(left.begin(), left.end(), right.begin(), right.end(),
                                    std::back_inserter(next));
            } else if (part.Operation == "EXCEPT ALL") {
                std::set_difference(rows.begin(), rows.end(), side.begin(), side.end(),
                                    std::back_inserter(next));
            }
            rows = Sorted(next);
        }
        return rows;
    }
};

// DISTINCT and the set operations SQLite has: the same rows (as multisets, or in order where an
// ORDER BY decides it), with repeated NULLs kept once, "abc" and "ABC" apart, integer and small
// integer columns merged, empty sides, and sides of thousands of rows.
TEST_F(SetOperationTest, DistinctAndSetOperationsGiveSqlitesRows) {
    struct TCase {
        std::string Ours;
        std::string Theirs;  // empty: the same text
        bool Ordered = false;
    };
    const TCase cases[] = {
        {"SELECT DISTINCT A, B FROM Um", ""},
        {"SELECT DISTINCT B FROM Um", ""},
        {"SELECT DISTINCT A, B, S FROM Dois", ""},
        {"SELECT DISTINCT S FROM Um WHERE A > 1", ""},
        {"SELECT DISTINCT A, B FROM Um WHERE A > 100", ""},
        {"SELECT DISTINCT A, B FROM Vazia", ""},
        {"SELECT DISTINCT UPPER(B) FROM Um", ""},
        {"SELECT DISTINCT u.B, d.S FROM Um u JOIN Dois d ON d.A = u.A", ""},
        {"SELECT DISTINCT B FROM Um ORDER BY B", "", true},
        {"SELECT DISTINCT A FROM Um ORDER BY A DESC", "", true},
        {"SELECT DISTINCT A, B FROM Um ORDER BY A DESC, B TOP 4",
         "SELECT DISTINCT A, B FROM Um ORDER BY A DESC, B LIMIT 4", true},
        {"SELECT DISTINCT G, H FROM Grande", ""},
        {"SELECT DISTINCT H FROM Grande ORDER BY H DESC TOP 25",
         "SELECT DISTINCT H FROM Grande ORDER BY H DESC LIMIT 25", true},
        {"SELECT DISTINCT G FROM Grande WHERE G < 300", ""},
        {"SELECT A, B FROM Um UNION SELECT A, B FROM Dois", ""},
        {"SELECT B, S FROM Dois UNION SELECT B, A FROM Um", ""},
        {"SELECT A, B FROM Um UNION SELECT A, B FROM Vazia", ""},
        {"SELECT A, B FROM Vazia UNION SELECT A, B FROM Um", ""},
        {"SELECT A, B FROM Vazia UNION SELECT A, B FROM Vazia", ""},
        {"SELECT A, B FROM Um UNION ALL SELECT A, B FROM Dois", ""},
        {"SELECT A, B FROM Um UNION ALL SELECT A, B FROM Dois UNION SELECT A, B FROM Um", ""},
        {"SELECT A, B FROM Um UNION SELECT A, B FROM Dois UNION ALL SELECT A, B FROM Um", ""},
        {"SELECT A, B FROM Um INTERSECT SELECT A, B FROM Dois", ""},
        {"SELECT S FROM Um INTERSECT SELECT A FROM Dois", ""},
        {"SELECT A, B FROM Um INTERSECT SELECT A, B FROM Vazia", ""},
        {"SELECT A, B FROM Um EXCEPT SELECT A, B FROM Dois", ""},
        {"SELECT A, B FROM Um EXCEPT SELECT A, B FROM Vazia", ""},
        {"SELECT A, B FROM Vazia EXCEPT SELECT A, B FROM Um", ""},
        {"SELECT A, B FROM Um EXCEPT SELECT A, B FROM Dois UNION SELECT A, B FROM Dois WHERE "
         "S = 1",
         ""},
        {"SELECT A, B FROM Um INTERSECT SELECT A, B FROM Dois UNION SELECT A, B FROM Um WHERE "
         "A = 1",
         ""},
        {"SELECT A, B FROM Um UNION SELECT A, B FROM Dois ORDER BY B, A", "", true},
        {"SELECT G, H FROM Grande WHERE G < 600 UNION SELECT G, H FROM Grande WHERE G >= 400", ""},
        {"SELECT G, H FROM Grande WHERE G < 600 INTERSECT SELECT G, H FROM Grande WHERE G >= 400",
         ""},
        {"SELECT G, H FROM Grande WHERE G < 600 EXCEPT SELECT G, H FROM Grande WHERE G >= 400", ""},
        {"SELECT H FROM Grande UNION SELECT B FROM Um", ""},
    };
    CompareWithSqlite(cases, [&](std::string_view sql) { return Run(sql); });
}

// The ALL forms count copies, alone and in chains with the other operations, over repeated
// rows, NULLs, empty sides and thousands of rows.
TEST_F(SetOperationTest, TheAllFormsCountCopiesInChains) {
    const std::string um = "SELECT A, B FROM Um";
    const std::string dois = "SELECT A, B FROM Dois";
    const std::vector<std::vector<TPart>> cases = {
        {{"", um}, {"INTERSECT ALL", dois}},
        {{"", um}, {"INTERSECT ALL", um + " WHERE S = 1"}},
        {{"", um}, {"INTERSECT ALL", um}},
        {{"", um}, {"EXCEPT ALL", dois}},
        {{"", um}, {"EXCEPT ALL", um + " WHERE S IS NULL"}},
        {{"", um}, {"EXCEPT ALL", "SELECT A, B FROM Vazia"}},
        {{"", "SELECT A, B FROM Vazia"}, {"INTERSECT ALL", um}},
        {{"", um}, {"INTERSECT ALL", um}, {"UNION", dois}},
        {{"", um}, {"UNION ALL", dois}, {"INTERSECT ALL", um}},
        {{"", um}, {"UNION ALL", um}, {"EXCEPT ALL", dois}, {"UNION ALL", dois}},
        {{"", um}, {"EXCEPT ALL", dois}, {"UNION ALL", dois}, {"EXCEPT ALL", um + " WHERE S = 2"}},
        {{"", um}, {"INTERSECT", dois}, {"INTERSECT ALL", um}},
        {{"", um}, {"UNION", dois}, {"UNION", um}},
        {{"", um}, {"UNION", dois}, {"UNION ALL", um}, {"UNION", dois}},
        {{"", um}, {"UNION", dois}, {"EXCEPT", um + " WHERE S = 1"}, {"UNION", um}},
        {{"", dois}, {"UNION ALL", um}, {"INTERSECT", um}, {"EXCEPT ALL", dois + " WHERE S = 1"}},
        {{"", "SELECT G, H FROM Grande"},
         {"INTERSECT ALL", "SELECT G, H FROM Grande WHERE G < 500"}},
        {{"", "SELECT G, H FROM Grande"}, {"EXCEPT ALL", "SELECT G, H FROM Grande WHERE G > 200"}},
    };
    for (const std::vector<TPart>& parts : cases) {
        std::string sql;
        for (const TPart& part : parts) {
            sql += (part.Operation.empty() ? "" : " " + part.Operation + " ") + part.Sql;
        }
        SCOPED_TRACE(sql);
        const TRows ours = Sorted(Run(sql));
        const TRows theirs = Combined(parts);
        EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
    }
}

// Of repeated rows DISTINCT keeps the first in result order, and a UNION's rows keep the
// order of the first table's key: the rows come out in SQLite's order for the same key.
TEST_F(SetOperationTest, RepeatedRowsKeepTheResultsOrder) {
    // Grande has an index on G but no primary key: rows in record order, as SQLite's rowid.
    EXPECT_EQ(Run("SELECT DISTINCT H FROM Grande WHERE G < 40"),
              sqlite.Query("SELECT H FROM Grande WHERE G < 40 GROUP BY H ORDER BY MIN(rowid)"));
    EXPECT_EQ(Run("SELECT DISTINCT G, H FROM Grande TOP 7"),
              sqlite.Query("SELECT G, H FROM Grande GROUP BY G, H ORDER BY MIN(rowid) LIMIT 7"));
    EXPECT_EQ(Run("SELECT H FROM Grande WHERE G < 30 UNION SELECT B FROM Um"),
              sqlite.Query("SELECT H FROM (SELECT H, rowid AS r, 0 AS p FROM Grande WHERE G < 30 "
                           "UNION ALL SELECT B, rowid, 1 FROM Um) GROUP BY H ORDER BY MIN(p), "
                           "MIN(r)"));
}

// A DISTINCT statement executed again gives the same rows, and its result keeps its "Distinct"
// index on the rows' digests (built once the rows are in), which a dataset can switch to.
TEST_F(SetOperationTest, ADistinctResultKeepsItsIndexOverExecutions) {
    TQueryStatement handle(directory);
    handle.Prepare("SELECT DISTINCT G, H FROM Grande WHERE G < 500");
    const TRows theirs = Theirs("SELECT DISTINCT G, H FROM Grande WHERE G < 500");
    for (int execution = 0; execution < 2; ++execution) {
        SCOPED_TRACE(execution);
        engine::cursor::TTableCursor* result = handle.Execute().ResultCursor;
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(Sorted(ReadRows(*result, 2)), theirs);
        result->SetIndexName("Distinct");
        EXPECT_EQ(result->GetRecordCount(), static_cast<std::int32_t>(theirs.size()));
        EXPECT_EQ(Sorted(ReadRows(*result, 2)), theirs);
        result->SwitchIndex(engine::cursor::kPrimaryIndexNumber);
    }
}

// A UNION of many parts merges each part into what the parts before it left without reading
// that growing result again for every part: the result's record look-ups grow with the parts,
// not with their square (each part here gives one row, from five rows of Um alike in it).
TEST_F(SetOperationTest, AUnionOfManyPartsReadsItsGrowingResultOnce) {
    constexpr int kParts = 200;
    std::string sql;
    TRows expected;
    for (int i = 0; i < kParts; ++i) {
        if (i > 0) sql += " UNION ";
        sql += "SELECT A + " + std::to_string(10 * i) + " AS X FROM Um WHERE A = 1";
        expected.push_back(std::to_string(1 + 10 * i));
    }
    TQueryStatement handle(directory);
    handle.Prepare(sql);
    engine::cursor::TTableCursor* result = handle.Execute().ResultCursor;
    ASSERT_NE(result, nullptr);
    const engine::storage::TCacheStatistics& lookups = result->Table()->DataFile().Statistics();
    EXPECT_LT(lookups.Hits + lookups.Misses, 3u * kParts);
    EXPECT_EQ(Sorted(ReadRows(*result, 1)), Sorted(expected));
}

}  // namespace
}  // namespace engine::sql::sqltest
