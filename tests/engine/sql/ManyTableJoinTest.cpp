// Joins of many tables: chains, stars and chains closed into a loop, of 2 to 64 tables joined by
// equalities in the WHERE, the FROM list and the WHERE terms in a shuffled order, give the rows
// SQLite gives; a comparison that would close a loop in the join tree is tested on each row
// instead, however far apart its tables stand in the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

constexpr int kTables = 64;
constexpr int kRows = 10;

// The b<i> column of each table: a shuffle of 1 .. 10.
const std::vector<std::vector<int>>& BColumns() {
    static const std::vector<std::vector<int>> columns = [] {
        std::vector<std::vector<int>> all;
        std::mt19937 random(64);
        for (int i = 1; i <= kTables; ++i) {
            std::vector<int> b(kRows);
            std::iota(b.begin(), b.end(), 1);
            std::shuffle(b.begin(), b.end(), random);
            all.push_back(std::move(b));
        }
        return all;
    }();
    return columns;
}

// Tables t1 .. t64: a<i> 1 .. 10 (the primary index), b<i> (indexed in every other table),
// x<i> a text naming the table and the row.
std::vector<TTableData> ManyTables() {
    using T = engine::storage::TFieldDataType;
    std::vector<TTableData> tables;
    for (int i = 1; i <= kTables; ++i) {
        const std::string n = std::to_string(i);
        TTableData table{"t" + n,
                         {{"a" + n, T::Integer}, {"b" + n, T::Integer}, {"x" + n, T::String, 40}},
                         {},
                         {}};
        if (i % 2 == 0) table.Indexes.push_back({2});
        for (int row = 1; row <= kRows; ++row) {
            table.Rows.push_back(
                {row, BColumns()[i - 1][row - 1], "table t" + n + " row " + std::to_string(row)});
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

class ManyTableJoinTest : public SqlFixtureTest {
  public:
    ManyTableJoinTest() { Load(ManyTables()); }
};

enum class TShape { Chain, Star, Loop };

struct TJoinText {
    std::string Text;
    bool Matches = true;  // the joins and the keys agree on one row
};

// A SELECT over count tables of the given shape: the tables in chain order are a shuffle of
// t1 .. t64, the FROM list another shuffle of them, and the WHERE terms in a shuffled order.
// Each table's key is fixed to the row that the joins lead to from the first table's row, so
// that the walk meets one row per table whatever order the joins are planned in; with broken,
// one key is fixed to another row and no row joins.
TJoinText JoinText(TShape shape, int count, unsigned seed, bool broken) {
    std::mt19937 random(seed);
    std::vector<int> all(kTables);
    std::iota(all.begin(), all.end(), 1);
    std::shuffle(all.begin(), all.end(), random);
    const std::vector<int> chain(all.begin(), all.begin() + count);
    const auto column = [](char name, int table) { return name + std::to_string(table); };
    const auto value = [](char name, int table, int row) {
        return name == 'a' ? row : BColumns()[table - 1][row - 1];
    };
    std::vector<int> rowOf(kTables + 1, 0);
    rowOf[chain[0]] = 1 + static_cast<int>(random() % kRows);
    std::vector<std::string> terms;
    for (int k = 1; k < count; ++k) {
        const int from = shape == TShape::Star ? chain[0] : chain[k - 1];
        const int to = chain[k];
        // A loop compares the keys all round, so that closing it keeps the row.
        const char fromColumn = shape == TShape::Loop ? 'a' : random() % 2 == 0 ? 'a' : 'b';
        const char toColumn = shape == TShape::Loop ? 'a' : random() % 2 == 0 ? 'a' : 'b';
        const int wanted = value(fromColumn, from, rowOf[from]);
        for (int row = 1; row <= kRows; ++row) {
            if (value(toColumn, to, row) == wanted) rowOf[to] = row;
        }
        std::string left = column(fromColumn, from);
        std::string right = column(toColumn, to);
        if (random() % 2 == 0) std::swap(left, right);
        terms.push_back(left + " = " + right);
    }
    if (shape == TShape::Loop && count > 2) {
        terms.push_back(column('a', chain[count - 1]) + " = " + column('a', chain[0]));
    }
    if (broken) {
        const int table = chain[random() % count];
        rowOf[table] = rowOf[table] % kRows + 1;
    }
    for (const int table : chain) {
        terms.push_back(column('a', table) + " = " + std::to_string(rowOf[table]));
    }
    std::shuffle(terms.begin(), terms.end(), random);
    std::vector<int> from = chain;
    std::shuffle(from.begin(), from.end(), random);
    std::string text = "SELECT " + column('x', chain[0]) + ", " + column('x', chain[count / 2]) +
                       ", " + column('x', chain[count - 1]) + " FROM ";
    for (int k = 0; k < count; ++k) text += (k > 0 ? ", t" : "t") + std::to_string(from[k]);
    text += " WHERE ";
    for (std::size_t k = 0; k < terms.size(); ++k) text += (k > 0 ? " AND " : "") + terms[k];
    return {text, !broken};
}

TEST_F(ManyTableJoinTest, ShuffledChainsStarsAndLoopsGiveTheRowsSqliteGives) {
    const struct {
        TShape Shape;
        const char* Name;
    } shapes[] = {{TShape::Chain, "chain"}, {TShape::Star, "star"}, {TShape::Loop, "loop"}};
    for (const auto& shape : shapes) {
        for (const int count : {2, 3, 5, 9, 16, 32, 63, 64}) {
            for (unsigned seed = 1; seed <= 3; ++seed) {
                const TJoinText join = JoinText(shape.Shape, count, seed * 100 + count, seed == 3);
                SCOPED_TRACE(std::string(shape.Name) + " of " + std::to_string(count) + ": " +
                             join.Text);
                const TRows theirs = Theirs(join.Text);
                EXPECT_EQ(theirs.size(), join.Matches ? 1U : 0U);
                const TRows ours = Ours(join.Text);
                EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
            }
        }
    }
}

// A SELECT over count tables joined as a chain or a star by equalities of their a or b columns
// (each a shuffle of 1 .. 10, so every join meets one row), the FROM list and the WHERE terms
// shuffled, and a few tables filtered by a condition of their own, as hand-written joins of
// many tables are: the other tables are searched through their joins alone.
std::string FilteredJoinText(TShape shape, int count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<int> all(kTables);
    std::iota(all.begin(), all.end(), 1);
    std::shuffle(all.begin(), all.end(), random);
    const std::vector<int> chain(all.begin(), all.begin() + count);
    const auto column = [&random](int table) {
        return (random() % 2 == 0 ? "a" : "b") + std::to_string(table);
    };
    std::vector<std::string> terms;
    for (int k = 1; k < count; ++k) {
        const int from = shape == TShape::Star ? chain[random() % k] : chain[k - 1];
        std::string left = column(from);
        std::string right = column(chain[k]);
        if (random() % 2 == 0) std::swap(left, right);
        terms.push_back(left + " = " + right);
    }
    const std::string filters[] = {"b# <> 4", "a# IN (1, 2, 3, 5, 6, 8, 9, 10)", "a# > 2",
                                   "x# <> 'table t# row 7'", "b# BETWEEN 2 AND 9"};
    for (int k = 0; k < std::min(count, 3); ++k) {
        std::string filter = filters[random() % std::size(filters)];
        const std::string table = std::to_string(chain[random() % count]);
        for (std::size_t at; (at = filter.find('#')) != std::string::npos;) {
            filter.replace(at, 1, table);
        }
        terms.push_back(filter);
    }
    std::shuffle(terms.begin(), terms.end(), random);
    std::vector<int> from = chain;
    std::shuffle(from.begin(), from.end(), random);
    std::string text = "SELECT x" + std::to_string(chain[0]) + ", x" +
                       std::to_string(chain[count / 2]) + ", a" + std::to_string(chain[count - 1]) +
                       " FROM ";
    for (int k = 0; k < count; ++k) text += (k > 0 ? ", t" : "t") + std::to_string(from[k]);
    text += " WHERE ";
    for (std::size_t k = 0; k < terms.size(); ++k) text += (k > 0 ? " AND " : "") + terms[k];
    return text;
}

TEST_F(ManyTableJoinTest, ShuffledJoinsWithFewFilteredTablesGiveTheRowsSqliteGives) {
    // Written in any order, the tables are walked along their joins: without a key on every
    // table, a walk through the product of two unjoined tables would not end in a test's time.
    for (const TShape shape : {TShape::Chain, TShape::Star}) {
        for (const int count : {2, 3, 4, 7, 15, 19, 33, 64}) {
            for (unsigned seed = 1; seed <= 2; ++seed) {
                const std::string text = FilteredJoinText(shape, count, seed * 1000 + count);
                SCOPED_TRACE(text);
                const TRows theirs = Theirs(text);
                const TRows ours = Ours(text);
                EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
            }
        }
    }
}

TEST_F(ManyTableJoinTest, TablesTheWhereComparesAreJoinedWhateverTheirOrderInTheList) {
    // The joins the plan describes: a cartesian join only for a table that nothing compares
    // with the others; a comparison closing a loop is tested on the whole row.
    const struct {
        const char* Text;
        int Cartesian;
        bool ScanExpression;
    } cases[] = {
        // t2 comes before t3, which t1 is joined to first.
        {"SELECT x1, x2, x3 FROM t1, t2, t3 WHERE a1 = b3 AND a2 = a3", 0, false},
        {"SELECT x1, x2, x3 FROM t1, t3, t2 WHERE a1 = b3 AND a2 = a3", 0, false},
        {"SELECT x1, x2, x4 FROM t1, t2, t3, t4 WHERE a1 = b3 AND a2 = a3 AND b4 < 3", 1, false},
        {"SELECT x1, x2, x3 FROM t1, t2, t3 WHERE a1 = b3 AND a2 = a3 AND b1 = b2", 0, true},
        {"SELECT x1, x3, x4 FROM t2, t3, t1, t4 WHERE a1 = a2 AND b1 = b3 AND a1 = b4", 0, false},
        {"SELECT x1, x2, x3 FROM t1, t2, t3 WHERE a1 = b3 AND a2 < a3 AND b2 = 4", 0, false},
        {"SELECT x1, x2 FROM t1, t2 WHERE a1 < 3", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string plan;
        const TRows ours = Ours(c.Text, &plan);
        const TRows theirs = Theirs(c.Text);
        EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
        const std::size_t from = plan.find("Join Ordering\r\n");
        const std::size_t to = plan.find("Optimizer will attempt", from);
        ASSERT_NE(to, std::string::npos) << plan;
        const std::string joins = plan.substr(from, to - from);
        int cartesian = 0;
        for (std::size_t at = 0; (at = joins.find("CARTESIAN JOIN", at)) != std::string::npos;
             ++at) {
            ++cartesian;
        }
        EXPECT_EQ(cartesian, c.Cartesian) << joins;
        EXPECT_EQ(plan.find("Scan Expression Execution") != std::string::npos, c.ScanExpression)
            << plan;
    }
}

TEST_F(ManyTableJoinTest, AComparisonThatWouldCloseALoopIsTestedOnEachRow) {
    // t1 .. t63 in walk order. t1 joins t4, and from t4 every other table joins the one two
    // further on, each also linked to the next by the walk order: below t1 the joins branch and
    // meet again at every table. t2 joins t3, t3 the odd tables. a1 = a3 comes last: t3 is
    // already joined, and below t1 (through t2), so joining it to t1 would close a loop; it is
    // tested on each row instead. a62 = a63 closes the loop of the comparisons too.
    std::string from;
    for (int i = 1; i <= 63; ++i) from += (i > 1 ? ", t" : "t") + std::to_string(i);
    std::string joins = "a1 = a4 AND a1 = a2 AND a2 = a3";
    for (int i = 3; i + 2 <= 63; ++i) {
        joins += " AND a" + std::to_string(i) + " = a" + std::to_string(i + 2);
    }
    joins += " AND a62 = a63 AND a1 = a3";
    for (const char* keys : {"a2 = 7", "a2 = 7 AND a62 = 8", "a40 = 3"}) {
        const std::string text =
            "SELECT x1, x2, x3, x62, x63 FROM " + from + " WHERE " + keys + " AND " + joins;
        SCOPED_TRACE(text);
        const TRows theirs = Theirs(text);
        EXPECT_EQ(theirs.size(), std::string_view(keys).find("a62") == std::string_view::npos);
        const TRows ours = Ours(text);
        EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
    }
}

}  // namespace
}  // namespace engine::sql::sqltest
