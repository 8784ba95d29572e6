// SELECTs whose WHERE combines conditions that indexes answer (equalities of integer and text
// columns, ranges, IN lists) with IN and NOT IN sub-queries, against SQLite over the same rows,
// run as they are, with a live result where one can be live, and prepared once and executed
// for one set of parameter values after another.
//
// The tables stand below and above the sizes at which the engine changes its plan:
// - a one-table WHERE is read through the key range of the index that answers its equalities,
//   which are then no longer tested row by row;
// - an IN (NOT IN) sub-query of at least two whole numbers, and of no more than a sixteenth of
//   the rows the table's view holds (a key range's rows, or the whole table), is looked up in
//   the column's index instead of being tested on every row: with a = id MOD 10 and two keys,
//   from 317 rows with a key range on a, from 32 rows without;
// - a result of up to 16 rows is replaced in place by the next execution's, and rows are held
//   in memory after a trial of 64 before they go into the result;
// - a join's memo of the rows it found is judged after 512 lookups.
// The dialect has no EXISTS; its IN and NOT IN over columns without NULLs mean what SQLite's do.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using T = engine::storage::TFieldDataType;

const char* const kWords[] = {"Cliente 3a", "cliente 3a", "CLIENTE 3A", "cliente 3b",
                              "Cliente",    "outro",      "Outro 3a"};

// The rows of R<n>: a = id MOD 10 (the equality the issue's statement had), b a spread of 37
// values, c one of 13 (no index), t a text in mixed case (an index that ignores case).
TTableData MakeR(int rows) {
    TTableData r{"R" + std::to_string(rows),
                 {{"id", T::Integer},
                  {"a", T::Integer},
                  {"b", T::Integer},
                  {"c", T::Integer},
                  {"t", T::String, 12}},
                 {},
                 {}};
    for (int id = 1; id <= rows; ++id) {
        r.Rows.push_back({id, id % 10, (id * 7) % 37, id % 13, std::string(kWords[(id * 3) % 7])});
    }
    return r;
}

// The sub-queries' tables K<n> (v, g): a few values that the outer columns hold, repeated
// ones, and one of 60 rows spread over the ids.
TTableData MakeK(const std::string& name, const std::vector<std::pair<int, int>>& rows) {
    TTableData k{name, {{"v", T::Integer}, {"g", T::Integer}}, {}, {}};
    for (const auto& [v, g] : rows) k.Rows.push_back({v, g});
    return k;
}

const int kSizes[] = {40, 400, 1300};

class IndexedWhereTest : public SqlFixtureTest {
  public:
    IndexedWhereTest() {
        for (int size : kSizes) {
            const TTableData r = MakeR(size);
            Run("CREATE TABLE " + r.Name +
                " (id INTEGER, a INTEGER, b INTEGER, c INTEGER, t VARCHAR(12), PRIMARY KEY (id))");
            Run("CREATE INDEX ra ON " + r.Name + " (a)");
            Run("CREATE INDEX rb ON " + r.Name + " (b)");
            Run("CREATE NOCASE INDEX rt ON " + r.Name + " (t)");
            Fill(r);
            sqlite.Load(r);
        }
        std::vector<std::pair<int, int>> spread;
        for (int i = 0; i < 60; ++i) spread.emplace_back(1 + (i * 211) % 1300, i % 4);
        for (const TTableData& k : {MakeK("K2", {{7, 1}, {20, 1}}),
                                    MakeK("K6", {{3, 1}, {5, 1}, {5, 2}, {17, 2}, {250, 3},
                                                 {1200, 3}}),
                                    MakeK("K60", spread)}) {
            Run("CREATE TABLE " + k.Name + " (v INTEGER, g INTEGER)");
            Run("CREATE INDEX kg ON " + k.Name + " (g)");
            Fill(k);
            sqlite.Load(k);
        }
    }

    // Runs a statement as it is in both engines (ours with a live result, or with its plan,
    // when asked); true when the rows agree. The first few disagreements are reported whole.
    bool Agree(const std::string& ours, const std::string& theirs, bool ordered, bool live,
               bool plan = false) {
        TQueryStatement handle(directory);
        handle.RequestLive = live;
        TRows rows;
        const TRaised raised = Raised([&] {
            handle.Prepare(ours);
            rows = ReadRows(*handle.Execute({}, plan).ResultCursor,
                            handle.Statement().VisibleColumnCount());
        });
        return Compare(ours + (live ? " (live)" : "") + (plan ? " (with its plan)" : ""), raised,
                       rows, theirs, ordered);
    }

    bool Compare(const std::string& what, const TRaised& raised, TRows ours,
                 const std::string& theirText, bool ordered) {
        TRows theirs = sqlite.Query(theirText);
        if (!ordered) {
            ours = Sorted(ours);
            theirs = Sorted(theirs);
        }
        if (raised.Code == 0 && ours == theirs) return true;
        if (++disagreements_ <= kReported) {
            ADD_FAILURE() << what << "\n  SQLite ran: " << theirText
                          << (raised.Code != 0 ? "\n  raised: " + raised.Message
                                               : Difference(Sorted(ours), Sorted(theirs)));
        }
        return false;
    }

    int disagreements_ = 0;
    static constexpr int kReported = 5;
};

TEST_F(IndexedWhereTest, AnIndexedEqualityHoldsBesideAnInSubQueryOnEitherSideOfTheLookUpEdge) {
    // The statement as the testers wrote it: with two keys, the sub-query is looked up in the
    // index of id from 32 rows of a = 7 on (317 rows of the table).
    sqlite.Exec("CREATE TABLE k (id INTEGER)");
    Run("CREATE TABLE k (id INTEGER)");
    for (const char* insert : {"INSERT INTO k (id) VALUES (10)", "INSERT INTO k (id) VALUES (20)"}) {
        Run(insert);
        sqlite.Exec(insert);
    }
    for (int size : {316, 317, 512}) {
        const std::string r = "r" + std::to_string(size);
        Run("CREATE TABLE " + r + " (id INTEGER, a INTEGER, PRIMARY KEY (id))");
        Run("CREATE INDEX ra ON " + r + " (a)");
        TTableData rows{r, {{"id", T::Integer}, {"a", T::Integer}}, {}, {}};
        for (int id = 1; id <= size; ++id) rows.Rows.push_back({id, id % 10});
        Fill(rows);
        sqlite.Load(rows);
        for (const std::string& sql :
             {"SELECT id, a FROM " + r + " WHERE a = 7 AND id IN (SELECT id FROM k)",
              "SELECT id, a FROM " + r + " WHERE a = 7 AND id NOT IN (SELECT id FROM k)",
              "SELECT id, a FROM " + r + " WHERE id IN (SELECT id FROM k) AND a = 0",
              "SELECT COUNT(*) FROM " + r + " WHERE a = 7 AND id NOT IN (SELECT id FROM k)"}) {
            EXPECT_TRUE(Agree(sql, sql, false, false));
        }
    }
}

// ---- Statements made from a seed ----

// A value's range, for the slot it fills.
struct TDomain {
    int Low;
    int High;
};

// A statement in this engine's words and in SQLite's, each with kSlot where a value goes (the
// same values in the same order in both).
constexpr char kSlot = '\x01';

struct TStatement {
    std::string Ours;
    std::string Theirs;
    std::vector<TDomain> Slots;
    bool Ordered = false;
};

// A small generator of its own (the standard distributions differ between libraries).
class TChooser {
  public:
    explicit TChooser(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    int Pick(int count) {
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<int>((state_ >> 8) % static_cast<std::uint32_t>(count));
    }
    int In(const TDomain& domain) { return domain.Low + Pick(domain.High - domain.Low + 1); }

  private:
    std::uint32_t state_;
};

class TStatementMaker {
  public:
    explicit TStatementMaker(TChooser& chooser) : chooser_(chooser) {}

    TStatement Make() {
        const int size = kSizes[chooser_.Pick(3)];
        const std::string table = " FROM R" + std::to_string(size) + " r";
        size_ = size;
        TStatement s;
        switch (chooser_.Pick(7)) {
            case 0:
            case 1:
                Add(s, "SELECT r.id, r.a, r.b" + table + " WHERE ");
                Condition(s);
                break;
            case 2:
                Add(s, "SELECT COUNT(*)" + table + " WHERE ");
                Condition(s);
                break;
            case 3:
                Add(s, (chooser_.Pick(2) == 0 ? "SELECT DISTINCT r.a" : "SELECT DISTINCT r.t") +
                           table + " WHERE ");
                Condition(s);
                break;
            case 4:
                Add(s, "SELECT r.b, COUNT(*), MIN(r.id)" + table + " WHERE ");
                Condition(s);
                Add(s, " GROUP BY r.b");
                break;
            case 5: {
                Add(s, "SELECT r.id, r.t" + table + " WHERE ");
                Condition(s);
                const std::string top = std::to_string(1 + chooser_.Pick(20));
                s.Ours += " ORDER BY r.id TOP " + top;
                s.Theirs += " ORDER BY r.id LIMIT " + top;
                s.Ordered = true;
                break;
            }
            default:
                Add(s, "SELECT r.id, j.g" + table + " JOIN K6 j ON j.v = r.a WHERE ");
                Condition(s);
                break;
        }
        return s;
    }

  private:
    static void Add(TStatement& s, const std::string& text) {
        s.Ours += text;
        s.Theirs += text;
    }
    void Value(TStatement& s, TDomain domain) {
        s.Ours += kSlot;
        s.Theirs += kSlot;
        s.Slots.push_back(domain);
    }

    TDomain Ids() const { return {0, size_ + 2}; }
    static constexpr TDomain kA{0, 10};
    static constexpr TDomain kB{0, 37};
    static constexpr TDomain kC{0, 13};

    // One to three parts, ANDed.
    void Condition(TStatement& s) {
        const int parts = 1 + chooser_.Pick(3);
        for (int i = 0; i < parts; ++i) {
            if (i > 0) Add(s, " AND ");
            switch (chooser_.Pick(10)) {
                case 0:
                    Add(s, "(");
                    Atom(s);
                    Add(s, " OR ");
                    Atom(s);
                    Add(s, ")");
                    break;
                case 1:
                    Add(s, "NOT (");
                    Atom(s);
                    Add(s, ")");
                    break;
                default:
                    Atom(s);
                    break;
            }
        }
    }

    void Atom(TStatement& s) {
        switch (chooser_.Pick(16)) {
            case 0:
            case 1:
                Add(s, "r.a = ");
                Value(s, kA);
                break;
            case 2:
            case 3:
                Add(s, "r.b = ");
                Value(s, kB);
                break;
            case 4:
                Add(s, "r.id = ");
                Value(s, Ids());
                break;
            case 5:
                Add(s, chooser_.Pick(2) == 0 ? "r.id > " : "r.id <= ");
                Value(s, Ids());
                break;
            case 6:
                Add(s, "r.b BETWEEN ");
                Value(s, kB);
                Add(s, " AND ");
                Value(s, kB);
                break;
            case 7:
                Add(s, "r.c = ");
                Value(s, kC);
                break;
            case 8:
                Add(s, "r.a IN (");
                Value(s, kA);
                Add(s, ", ");
                Value(s, kA);
                Add(s, ")");
                break;
            case 9: {
                static const char* const texts[] = {
                    "r.t = 'cliente 3a'",    "r.t = 'Cliente'",      "r.t LIKE 'cliente 3a%'",
                    "r.t LIKE 'Cliente%'",  "r.t LIKE 'CLIENTE%'",  "r.t LIKE 'cli%'",
                    "r.t LIKE 'outro%'",    "r.t = 'CLIENTE 3A'"};
                Add(s, texts[chooser_.Pick(8)]);
                break;
            }
            default:
                SubQuery(s);
                break;
        }
    }

    void SubQuery(TStatement& s) {
        static const char* const columns[] = {"r.id", "r.a", "r.b", "r.c"};
        Add(s, columns[chooser_.Pick(4)]);
        Add(s, chooser_.Pick(3) == 0 ? " NOT IN (" : " IN (");
        switch (chooser_.Pick(8)) {
            case 0:
                Add(s, "SELECT q.v FROM K2 q");
                break;
            // Live sub-queries: a plain column in the order of its index, the WHERE on it.
            case 6:
                Add(s, "SELECT q.a FROM R40 q WHERE q.a > ");
                Value(s, kA);
                break;
            case 7:
                Add(s, "SELECT q.id FROM R400 q WHERE q.id < ");
                Value(s, {0, 40});
                break;
            case 1:
                Add(s, "SELECT q.v FROM K6 q");
                break;
            case 2:
                Add(s, "SELECT q.v FROM K6 q WHERE q.g = ");
                Value(s, {1, 3});
                break;
            case 3:
                Add(s, "SELECT q.v FROM K60 q WHERE q.g = ");
                Value(s, {0, 3});
                break;
            case 4:
                Add(s, "SELECT q.a FROM R40 q WHERE q.b = ");
                Value(s, kB);
                break;
            default:
                Add(s, "SELECT q.id FROM R40 q WHERE q.c = ");
                Value(s, kC);
                break;
        }
        Add(s, ")");
    }

    TChooser& chooser_;
    int size_ = 0;
};

// The text with the values in its slots, or with "?" in them.
std::string Filled(const std::string& text, const std::vector<std::int32_t>& values) {
    std::string filled;
    std::size_t next = 0;
    for (const char c : text) {
        if (c != kSlot) {
            filled += c;
        } else if (values.empty()) {
            filled += '?';
        } else {
            filled += std::to_string(values[next++]);
        }
    }
    return filled;
}

std::vector<std::int32_t> Draw(TChooser& chooser, const TStatement& s) {
    std::vector<std::int32_t> values;
    for (const TDomain& domain : s.Slots) values.push_back(chooser.In(domain));
    return values;
}

// The statements of one stream of draws, a part of them in each test, so that the parts run
// side by side: each part draws and lets go the statements before its own.
struct TStatementPart {
    int First;
    int Count;
};

void PrintTo(const TStatementPart& part, std::ostream* os) {
    *os << "statements " << part.First + 1 << " - " << part.First + part.Count;
}

class IndexedWhereStatementsTest : public IndexedWhereTest,
                                   public testing::WithParamInterface<TStatementPart> {};

TEST_P(IndexedWhereStatementsTest, StatementsGiveTheRowsOfSqlite) {
    const int first = GetParam().First;
    const int count = GetParam().Count;
    TChooser chooser(20240611);
    TStatementMaker maker(chooser);
    for (int i = 0; i < first; ++i) Draw(chooser, maker.Make());
    int live = 0;
    for (int i = first; i < first + count; ++i) {
        const TStatement s = maker.Make();
        const std::vector<std::int32_t> values = Draw(chooser, s);
        const std::string ours = Filled(s.Ours, values);
        const std::string theirs = Filled(s.Theirs, values);
        Agree(ours, theirs, s.Ordered, false);
        // With its plan asked for, a statement takes the plan it describes (no key range, IN
        // sub-queries tested through filters on their results).
        if (i % 5 == 0) Agree(ours, theirs, s.Ordered, false, true);
        // A live result over the table itself where the statement allows one.
        if (ours.rfind("SELECT r.id, r.a, r.b FROM", 0) == 0 && ours.find(" IN (SELECT") ==
                                                                 std::string::npos) {
            ++live;
            Agree(ours, theirs, false, true);
        }
    }
    EXPECT_EQ(disagreements_, 0) << "of " << count << " statements, " << live
                                 << " live results and " << count / 5 << " with plans";
}

INSTANTIATE_TEST_SUITE_P(Parts, IndexedWhereStatementsTest,
                         testing::Values(TStatementPart{0, 150}, TStatementPart{150, 150},
                                         TStatementPart{300, 150}, TStatementPart{450, 150}));

TEST_F(IndexedWhereTest, PreparedStatementsGiveTheRowsOfSqliteForEachSetOfValues) {
    constexpr int kStatements = 150;
    constexpr int kRuns = 4;
    TChooser chooser(7321);
    TStatementMaker maker(chooser);
    for (int i = 0; i < kStatements; ++i) {
        const TStatement s = maker.Make();
        TQueryStatement handle(directory);
        const std::string text = Filled(s.Ours, {});
        ASSERT_EQ(Raised([&] { handle.Prepare(text); }).Code, 0) << text;
        for (int run = 0; run < kRuns; ++run) {
            const std::vector<std::int32_t> values = Draw(chooser, s);
            std::vector<TParam> params(values.begin(), values.end());
            const TParamRecord record(params);
            TRows rows;
            const TRaised raised = Raised([&] {
                rows = ReadRows(*handle.Execute(record.Params()).ResultCursor,
                                handle.Statement().VisibleColumnCount());
            });
            Compare(text + " run " + std::to_string(run + 1) + " with " + Filled(s.Ours, values),
                    raised, rows, Filled(s.Theirs, values), s.Ordered);
        }
    }
    EXPECT_EQ(disagreements_, 0) << "of " << kStatements * kRuns << " executions";
}

}  // namespace
}  // namespace engine::sql::sqltest
