// Joins: every join form over the three-table fixture gives the rows SQLite gives for the same
// query (compared as multisets); the join errors with their texts and positions; the join tree
// that planning builds, shown by its description; the inner table searched through its key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

class JoinTest : public SqlFixtureTest {
  public:
    JoinTest() { Load(ThreeTables()); }
};

TEST_F(JoinTest, EveryJoinFormReturnsTheRowsSqliteReturns) {
    // Each query as our dialect writes it, and as SQLite does where they differ.
    struct TCase {
        std::string Ours;
        std::string Theirs;  // empty: the same text
    };
    const TCase cases[] = {
        // Inner joins, the condition written either way round, indexed and not.
        {"SELECT a.Nome, t.Titulo, t.Valor FROM Agencias a JOIN Trabalhos t ON a.CodAgencia = "
         "t.CodAgencia",
         ""},
        {"SELECT a.Nome, t.CodTrabalho FROM Agencias a INNER JOIN Trabalhos t ON t.CodAgencia = "
         "a.CodAgencia",
         ""},
        {"SELECT t.CodTrabalho, a.Nome FROM Trabalhos t JOIN Agencias a ON a.CodAgencia = "
         "t.CodAgencia",
         ""},
        {"SELECT e.Nome, a.Nome FROM Empresas e JOIN Agencias a ON a.CodEmpresa = e.CodEmpresa",
         ""},
        {"SELECT a.Nome, e.Estado FROM Agencias a JOIN Empresas e ON e.CodEmpresa = a.CodEmpresa",
         ""},
        // Left outer joins: unmatched rows with NULLs; ON parts on the joined table stay in the
        // join.
        {"SELECT a.Nome, t.CodTrabalho FROM Agencias a LEFT JOIN Trabalhos t ON a.CodAgencia = "
         "t.CodAgencia",
         ""},
        {"SELECT e.Nome, a.Nome FROM Empresas e LEFT OUTER JOIN Agencias a ON e.CodEmpresa = "
         "a.CodEmpresa",
         ""},
        {"SELECT a.Nome, t.CodTrabalho FROM Agencias a LEFT JOIN Trabalhos t ON a.CodAgencia = "
         "t.CodAgencia AND t.Valor > 200",
         ""},
        {"SELECT a.Nome, t.CodTrabalho FROM Agencias a LEFT JOIN Trabalhos t ON a.CodAgencia = "
         "t.CodAgencia AND a.CodEmpresa = 1",
         ""},
        {"SELECT a.Nome, t.CodTrabalho FROM Agencias a LEFT JOIN Trabalhos t ON t.CodAgencia = "
         "a.CodAgencia AND (t.Valor < 100 OR t.Valor > 400)",
         ""},
        // Right outer joins, turned into left ones.
        {"SELECT a.Nome, t.CodTrabalho FROM Agencias a RIGHT JOIN Trabalhos t ON a.CodAgencia = "
         "t.CodAgencia",
         ""},
        {"SELECT e.Nome, a.Nome FROM Empresas e RIGHT OUTER JOIN Agencias a ON e.CodEmpresa = "
         "a.CodEmpresa",
         ""},
        // Comma joins linked by WHERE, cartesian products.
        {"SELECT a.Nome, t.CodTrabalho FROM Agencias a, Trabalhos t WHERE a.CodAgencia = "
         "t.CodAgencia",
         ""},
        {"SELECT a.Nome, t.CodTrabalho FROM Trabalhos t, Agencias a WHERE t.CodAgencia = "
         "a.CodAgencia AND a.CodEmpresa = 2",
         ""},
        {"SELECT e.CodEmpresa, a.CodAgencia FROM Empresas e, Agencias a", ""},
        {"SELECT e.CodEmpresa, a.CodAgencia, t.CodTrabalho FROM Empresas e, Agencias a, "
         "Trabalhos t WHERE e.Estado = 'MG' AND t.Valor < 60",
         ""},
        {"SELECT e.Nome, a.Nome, t.CodTrabalho FROM Empresas e, Agencias a, Trabalhos t WHERE "
         "e.CodEmpresa = a.CodEmpresa AND a.CodAgencia = t.CodAgencia",
         ""},
        // A comparison that is no equality, and WHERE parts no join can use.
        {"SELECT a.CodAgencia, t.CodTrabalho FROM Agencias a JOIN Trabalhos t ON t.CodAgencia > "
         "a.CodAgencia",
         ""},
        {"SELECT a.Nome, t.CodTrabalho FROM Agencias a, Trabalhos t WHERE a.CodAgencia = "
         "t.CodAgencia AND (a.Nome = 'Alfa' OR t.Valor > 300)",
         ""},
        {"SELECT a.CodAgencia, t.CodTrabalho FROM Agencias a, Trabalhos t WHERE a.CodAgencia = "
         "t.CodAgencia + 1",
         ""},
        {"SELECT a.CodAgencia, t.CodTrabalho FROM Agencias a LEFT JOIN Trabalhos t ON "
         "a.CodAgencia = t.CodAgencia AND NOT (t.Valor > a.CodAgencia * 40)",
         ""},
        // Three tables: chains of inner and outer joins.
        {"SELECT e.Nome, a.Nome, t.CodTrabalho FROM Empresas e JOIN Agencias a ON e.CodEmpresa = "
         "a.CodEmpresa JOIN Trabalhos t ON t.CodAgencia = a.CodAgencia",
         ""},
        {"SELECT e.Nome, a.Nome, t.CodTrabalho FROM Empresas e LEFT JOIN Agencias a ON "
         "e.CodEmpresa = a.CodEmpresa LEFT JOIN Trabalhos t ON t.CodAgencia = a.CodAgencia",
         ""},
        {"SELECT e.Nome, a.Nome, t.CodTrabalho FROM Empresas e JOIN Agencias a ON e.CodEmpresa = "
         "a.CodEmpresa LEFT JOIN Trabalhos t ON t.CodAgencia = a.CodAgencia",
         ""},
        {"SELECT e.Nome, a.Nome, t.CodTrabalho FROM Trabalhos t JOIN Agencias a ON a.CodAgencia = "
         "t.CodAgencia JOIN Empresas e ON e.CodEmpresa = a.CodEmpresa",
         ""},
        {"SELECT e.Nome, a.Nome, t.CodTrabalho FROM Agencias a JOIN Trabalhos t ON t.CodAgencia = "
         "a.CodAgencia RIGHT JOIN Empresas e ON e.CodEmpresa = a.CodEmpresa",
         ""},
        {"SELECT e.Nome, a.Nome, t.Titulo FROM Empresas e LEFT JOIN Agencias a ON e.CodEmpresa = "
         "a.CodEmpresa JOIN Trabalhos t ON t.CodAgencia = a.CodAgencia",
         ""},
        {"SELECT e.Nome, a.Nome, t.CodTrabalho FROM ((Empresas e JOIN Agencias a ON "
         "e.CodEmpresa = a.CodEmpresa) LEFT JOIN Trabalhos t ON t.CodAgencia = a.CodAgencia)",
         "SELECT e.Nome, a.Nome, t.CodTrabalho FROM Empresas e JOIN Agencias a ON "
         "e.CodEmpresa = a.CodEmpresa LEFT JOIN Trabalhos t ON t.CodAgencia = a.CodAgencia"},
        // What follows an outer join in the text applies to its result: an inner join on the
        // padded columns drops the row, a comma table still gives every row.
        {"SELECT e.CodEmpresa, a.CodAgencia, t.CodTrabalho FROM Empresas e LEFT JOIN Agencias a "
         "ON a.CodEmpresa = e.CodEmpresa, Trabalhos t WHERE t.Valor < 40",
         ""},
        {"SELECT e.CodEmpresa, a.Nome, t.CodTrabalho FROM Empresas e LEFT JOIN Agencias a ON "
         "a.CodEmpresa = e.CodEmpresa, Trabalhos t WHERE t.CodAgencia = a.CodAgencia",
         ""},
        {"SELECT a.CodAgencia, e.CodEmpresa, t.CodTrabalho FROM Trabalhos t, Agencias a RIGHT "
         "JOIN Empresas e ON e.CodEmpresa = a.CodEmpresa WHERE t.Valor < 40",
         "SELECT a.CodAgencia, e.CodEmpresa, t.CodTrabalho FROM Trabalhos t CROSS JOIN (Agencias "
         "a RIGHT JOIN Empresas e ON e.CodEmpresa = a.CodEmpresa) WHERE t.Valor < 40"},
        {"SELECT e.Nome, a.Nome, t.CodTrabalho FROM Agencias a JOIN Trabalhos t ON t.CodAgencia "
         "= a.CodAgencia AND t.Valor > 300 RIGHT JOIN Empresas e ON e.CodEmpresa = a.CodEmpresa "
         "LEFT JOIN Agencias b ON b.CodEmpresa = e.CodEmpresa AND b.Nome = 'Iota'",
         ""},
        // WHERE conditions with joins: filters before the join, outer-join targets per row.
        {"SELECT a.Nome, t.CodTrabalho FROM Agencias a JOIN Trabalhos t ON a.CodAgencia = "
         "t.CodAgencia WHERE a.CodEmpresa = 2 AND t.Valor > 100",
         ""},
        {"SELECT a.Nome, t.CodTrabalho FROM Agencias a LEFT JOIN Trabalhos t ON a.CodAgencia = "
         "t.CodAgencia WHERE t.Valor > 100",
         ""},
        {"SELECT a.Nome, t.CodTrabalho FROM Agencias a LEFT JOIN Trabalhos t ON a.CodAgencia = "
         "t.CodAgencia WHERE a.Nome >= 'E' AND t.Titulo IS NULL",
         ""},
        {"SELECT e.Nome, a.Nome FROM Empresas e JOIN Agencias a ON e.CodEmpresa = a.CodEmpresa "
         "WHERE e.Estado = 'SP' OR a.Nome LIKE 'E%'",
         ""},
        // Star over joins, options that change the plan but not the rows.
        {"SELECT * FROM Agencias a JOIN Empresas e ON e.CodEmpresa = a.CodEmpresa", ""},
        {"SELECT e.*, a.CodAgencia FROM Empresas e LEFT JOIN Agencias a ON a.CodEmpresa = "
         "e.CodEmpresa",
         ""},
        {"SELECT a.Nome, t.CodTrabalho FROM Trabalhos t JOIN Agencias a ON a.CodAgencia = "
         "t.CodAgencia NOJOINOPTIMIZE",
         "SELECT a.Nome, t.CodTrabalho FROM Trabalhos t JOIN Agencias a ON a.CodAgencia = "
         "t.CodAgencia"},
        {"SELECT a.Nome, t.CodTrabalho FROM Trabalhos t JOIN Agencias a ON a.CodAgencia = "
         "t.CodAgencia JOINOPTIMIZECOSTS",
         "SELECT a.Nome, t.CodTrabalho FROM Trabalhos t JOIN Agencias a ON a.CodAgencia = "
         "t.CodAgencia"},
        {"SELECT e.Nome, t.CodTrabalho FROM Trabalhos t, Agencias a, Empresas e WHERE "
         "t.CodAgencia = a.CodAgencia AND a.CodEmpresa = e.CodEmpresa AND e.Estado = 'RJ' "
         "JOINOPTIMIZECOSTS",
         "SELECT e.Nome, t.CodTrabalho FROM Trabalhos t, Agencias a, Empresas e WHERE "
         "t.CodAgencia = a.CodAgencia AND a.CodEmpresa = e.CodEmpresa AND e.Estado = 'RJ'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ours);
        const TRows theirs = Theirs(c.Theirs.empty() ? c.Ours : c.Theirs);
        EXPECT_FALSE(theirs.empty());
        const TRows ours = Ours(c.Ours);
        EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
    }
}

TEST_F(JoinTest, ATableWithoutAMatchReadsNullAndSoDoesEveryTableBelowIt) {
    // An entry without agency: its agency key is NULL, and NULL = NULL holds in this dialect, so
    // only the padding of the unmatched company may keep it out of the rows of that company.
    Fill({"Trabalhos", {}, {}, {{41, std::nullopt, std::string("Sem agência"), 5}}});
    const TRows rows = Ours(
        "SELECT e.CodEmpresa, a.CodAgencia, t.CodTrabalho FROM Empresas e LEFT JOIN Agencias a ON "
        "a.CodEmpresa = e.CodEmpresa LEFT JOIN Trabalhos t ON t.CodAgencia = a.CodAgencia "
        "WHERE e.CodEmpresa >= 5");
    EXPECT_EQ(rows, (TRows{"5|NULL|NULL", "6|NULL|NULL"}));
}

TEST_F(JoinTest, TablesAreFoundInOtherFoldersAndInTheMemoryDatabase) {
    using T = engine::storage::TFieldDataType;
    testsupport::TempFolder other;
    engine::storage::TDataDirectory* outra = session->OpenDataDirectory("Outra", other.Path(), {});
    engine::storage::TDataDirectory* memory = session->OpenDataDirectory("Memory", "", {});
    const TTableData regioes{
        "Regioes",
        {{"Estado", T::String, 2}, {"Regiao", T::String, 20}},
        {},
        {{std::string("SP"), std::string("Sudeste")}, {std::string("RS"), std::string("Sul")}}};
    MakeTable("Regioes",
              {testsupport::Field(1, "Estado", T::String, 2),
               testsupport::Field(2, "Regiao", T::String, 20)},
              {}, outra);
    Fill(regioes, outra);
    MakeTable("Cores",
              {testsupport::Field(1, "Estado", T::String, 2),
               testsupport::Field(2, "Cor", T::String, 10)},
              {}, memory);
    Fill({"Cores", {}, {}, {{std::string("SP"), std::string("Azul")}}}, memory);

    // A name with a folder, written with either slash and with the data extension, or not.
    const std::string path = other.Dir();
    std::string backslashed = path;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    const TRows expected = {"Empresa 1|Sudeste", "Empresa 3|Sudeste", "Empresa 5|Sul",
                            "Empresa 6|Sudeste"};
    for (const std::string& name :
         {path + "/Regioes.dat", path + "/Regioes", backslashed + "\\Regioes.DAT"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Ours("SELECT e.Nome, r.Regiao FROM Empresas e JOIN \"" + name +
                       "\" r ON r.Estado = e.Estado"),
                  expected);
    }
    EXPECT_EQ(Ours("SELECT c.Cor, e.CodEmpresa FROM Memory\\Cores c, Empresas e WHERE e.Estado = "
                   "c.Estado"),
              (TRows{"Azul|1", "Azul|3", "Azul|6"}));
    EXPECT_EQ(Ours("SELECT Cor FROM \"Memory/Cores\""), (TRows{"Azul"}));
    // A table that is not there.
    EXPECT_EQ(Raised([&] { Ours("SELECT * FROM \"" + path + "/Nada\""); }).Code,
              engine::storage::KESTRA_OSENOENT);
    session->CloseDataDirectory(outra, false);
    session->CloseDataDirectory(memory, false);
}

TEST_F(JoinTest, JoinErrorsNameTheTableAndThePlace) {
    struct TCase {
        std::string_view Text;
        std::string_view Message;
        int Line;
        int Column;
    };
    const TCase cases[] = {
        {"SELECT * FROM Agencias a JOIN Trabalhos t ON t.Valor = 1",
         "JOIN clause expression for table t is invalid in SELECT SQL statement", 1, 46},
        {"SELECT * FROM Agencias a LEFT JOIN Trabalhos t ON t.CodAgencia = t.CodTrabalho",
         "JOIN clause expression for table t is invalid in SELECT SQL statement", 1, 51},
        {"SELECT * FROM Agencias a JOIN Trabalhos t ON t.CodAgencia = e.CodEmpresa JOIN "
         "Empresas e ON e.CodEmpresa = a.CodEmpresa",
         "Table correlation name e in JOIN clause expression is invalid in SELECT SQL statement", 1,
         46},
        {"SELECT * FROM Empresas e LEFT JOIN Agencias a ON a.CodEmpresa = e.CodEmpresa RIGHT JOIN "
         "Trabalhos t ON t.CodAgencia = a.CodAgencia",
         "Table correlation name a is the target of multiple join conditions in the WHERE or "
         "JOIN clause in SELECT SQL statement",
         1, 50},
        // A column that names nothing: the condition cannot use earlier tables.
        {"SELECT * FROM Agencias a JOIN Trabalhos t ON a.CodAgencia = t.Nada",
         "Table correlation name a in JOIN clause expression is invalid in SELECT SQL statement", 1,
         46},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const TRaised raised = Raised([&] { Ours(c.Text); });
        EXPECT_EQ(raised.Code, engine::storage::KESTRA_SQLPARSE);
        EXPECT_EQ(raised.Message, c.Message);
        EXPECT_EQ(raised.Line, c.Line);
        EXPECT_EQ(raised.Column, c.Column);
    }
}

TEST_F(JoinTest, ARightJoinTurnedAboveSeveralJoinsEndsInRowsOrAnError) {
    // Turning these right outer joins around meets the same tables again through the links of
    // the FROM list: the rows SQLite gives, or the multiple-join-conditions error, never a walk
    // that goes round for ever.
    const std::string turned =
        "SELECT x0.CodAgencia, x1.CodTrabalho, x2.CodAgencia, x3.CodEmpresa, x4.CodEmpresa, "
        "x5.CodTrabalho, x6.CodTrabalho FROM Agencias x0 JOIN Trabalhos x1 ON x0.CodAgencia = "
        "x1.CodAgencia JOIN Agencias x2 ON x0.CodAgencia = x2.CodAgencia JOIN Empresas x3 ON "
        "x2.CodEmpresa = x3.CodEmpresa LEFT JOIN Empresas x4 ON x3.CodEmpresa = x4.CodEmpresa "
        "RIGHT JOIN Trabalhos x5 ON x2.CodAgencia = x5.CodAgencia LEFT JOIN Trabalhos x6 ON "
        "x0.CodAgencia = x6.CodAgencia";
    TRows ours;
    const TRaised raised = Raised([&] { ours = Ours(turned); });
    ASSERT_EQ(raised.Code, 0) << raised.Message;
    const TRows theirs = Theirs(turned);
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs) << Difference(ours, theirs);

    const struct {
        std::string_view Text;
        std::string_view Target;
    } refused[] = {
        {"SELECT * FROM Agencias x0 JOIN Agencias x1 ON x0.CodAgencia = x1.CodAgencia LEFT JOIN "
         "Trabalhos x2 ON x0.CodAgencia = x2.CodAgencia RIGHT JOIN Agencias x3 ON x2.CodAgencia "
         "= x3.CodAgencia JOIN Agencias x4 ON x0.CodAgencia = x4.CodAgencia JOIN Trabalhos x5 "
         "ON x1.CodAgencia = x5.CodAgencia",
         "x2"},
        {"SELECT * FROM Agencias x0 JOIN Trabalhos x1 ON x0.CodAgencia = x1.CodAgencia RIGHT "
         "JOIN Empresas x2 ON x0.CodEmpresa = x2.CodEmpresa RIGHT JOIN Agencias x3 ON "
         "x0.CodAgencia = x3.CodAgencia LEFT JOIN Agencias x4 ON x1.CodAgencia = x4.CodAgencia "
         "LEFT JOIN Agencias x5 ON x0.CodAgencia = x5.CodAgencia",
         "x0"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Text);
        const TRaised error = Raised([&] { Ours(c.Text); });
        EXPECT_EQ(error.Code, engine::storage::KESTRA_SQLPARSE);
        EXPECT_EQ(error.Message, "Table correlation name " + std::string(c.Target) +
                                     " is the target of multiple join conditions in the WHERE "
                                     "or JOIN clause in SELECT SQL statement");
    }
}

TEST_F(JoinTest, PlanningBuildsTheJoinTreeItDescribes) {
    struct TCase {
        std::string_view Text;
        std::string_view Description;
    };
    const TCase cases[] = {
        {"SELECT * FROM Agencias a, Trabalhos t",
         "The driver table is the Agencias table (a)\r\n\r\nThe Agencias table (a) is joined to "
         "the Trabalhos table (t) with a CARTESIAN JOIN"},
        {"SELECT * FROM Agencias a, Trabalhos t WHERE t.CodAgencia = a.CodAgencia",
         "The driver table is the Agencias table (a)\r\n\r\nThe Agencias table (a) is joined to "
         "the Trabalhos table (t) with the INNER JOIN expression:\r\n\r\na.CodAgencia = "
         "t.CodAgencia"},
        {"SELECT * FROM Agencias a RIGHT JOIN Trabalhos t ON a.CodAgencia = t.CodAgencia",
         "The driver table is the Trabalhos table (t)\r\n\r\nThe Trabalhos table (t) is joined "
         "to the Agencias table (a) with the LEFT OUTER JOIN expression:\r\n\r\nt.CodAgencia = "
         "a.CodAgencia"},
        {"SELECT * FROM Agencias a LEFT JOIN Trabalhos t ON a.CodAgencia = t.CodAgencia AND NOT "
         "(t.Valor > a.CodAgencia)",
         "The driver table is the Agencias table (a)\r\n\r\nThe Agencias table (a) is joined to "
         "the Trabalhos table (t) with the LEFT OUTER JOIN expression:\r\n\r\na.CodAgencia = "
         "t.CodAgencia AND NOT a.CodAgencia < t.Valor"},
        {"SELECT * FROM Empresas e JOIN Agencias a ON a.CodEmpresa = e.CodEmpresa AND "
         "e.Estado = 'SP' JOIN Trabalhos t ON t.CodAgencia = a.CodAgencia",
         "The driver table is the Empresas table (e)\r\n\r\nThe Empresas table (e) is joined to "
         "the Agencias table (a) with the INNER JOIN expression:\r\n\r\ne.CodEmpresa = "
         "a.CodEmpresa\r\n\r\nThe Agencias table (a) is joined to the Trabalhos table (t) with "
         "the INNER JOIN expression:\r\n\r\na.CodAgencia = t.CodAgencia"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        auto handle = std::make_unique<TWalkingStatement>(directory);
        handle->Prepare(c.Text);
        EXPECT_EQ(handle->Statement().DescribeJoins(), c.Description);
    }
}

TEST_F(JoinTest, JoinOrderingMakesTheSmallerInnerTableTheDriverUnlessTold) {
    // Trabalhos (40 rows) drives; Empresas (6) is joined below Agencias: ordering picks it.
    const std::string text =
        "SELECT e.Nome, t.CodTrabalho FROM Trabalhos t JOIN Agencias a ON a.CodAgencia = "
        "t.CodAgencia JOIN Empresas e ON e.CodEmpresa = a.CodEmpresa";
    std::string plan;
    const TRows optimized = Ours(text, &plan);
    EXPECT_NE(plan.find("Optimized Join Ordering\r\n-----------------------\r\n\r\nThe driver "
                        "table is the Empresas table (e)"),
              std::string::npos)
        << plan;
    std::string kept;
    EXPECT_EQ(Ours(text + " NOJOINOPTIMIZE", &kept), optimized);
    EXPECT_NE(kept.find("Join Ordering\r\n-------------\r\n\r\nThe driver table is the Trabalhos "
                        "table (t)"),
              std::string::npos);
    EXPECT_NE(kept.find("The joins have not been attempted to be optimized due to the inclusion "
                        "of the\r\nNOJOINOPTIMIZE clause"),
              std::string::npos);
    EXPECT_EQ(kept.find("Optimized Join Ordering"), std::string::npos);
    EXPECT_EQ(optimized, Theirs(text));

    // A driver already the smallest stays.
    std::string same;
    Ours("SELECT e.Nome, a.Nome FROM Empresas e JOIN Agencias a ON a.CodEmpresa = e.CodEmpresa",
         &same);
    EXPECT_NE(same.find("The joins are already in optimal order and cannot be optimized any "
                        "further"),
              std::string::npos);
}

TEST_F(JoinTest, TheJoinedTableIsSearchedThroughItsFilterRefreshedForEachOuterRow) {
    std::string plan;
    Ours(
        "SELECT a.Nome, t.CodTrabalho FROM Agencias a JOIN Trabalhos t ON a.CodAgencia = "
        "t.CodAgencia JOINOPTIMIZECOSTS",
        &plan);
    // One filter for the whole walk, rewritten for the joined table and answered from its index.
    const std::string block =
        "The expression:\r\n\r\na.CodAgencia = t.CodAgencia\r\n\r\nis OPTIMIZED and is "
        "estimated to cost ";
    const std::size_t at = plan.find(block);
    ASSERT_NE(at, std::string::npos) << plan;
    EXPECT_EQ(plan.find(block, at + 1), std::string::npos);
    EXPECT_NE(plan.find("Costs ARE being taken into account when executing this join"),
              std::string::npos);
}

}  // namespace
}  // namespace engine::sql::sqltest

namespace engine::sql::sqltest {
namespace {

// Agencies with balances, some NULL, and their pieces: the joined table's filter is refreshed
// with a NULL outer value after rows that had one.
class JoinNullTest : public SqlFixtureTest {
  public:
    JoinNullTest() {
        using T = engine::storage::TFieldDataType;
        TTableData agencias{"Ag", {{"Cod", T::Integer}, {"Saldo", T::Integer}}, {}, {}};
        for (int i = 1; i <= 12; ++i)
            agencias.Rows.push_back({i, i % 3 == 0 ? TValue() : TValue(i * 2 - 10)});
        TTableData pecas{"Pc", {{"Cod", T::Integer}, {"Agencia", T::Integer}}, {{2}}, {}};
        for (int i = 1; i <= 30; ++i) pecas.Rows.push_back({i, 1 + i % 12});
        Load({agencias, pecas});
    }
};

TEST_F(JoinNullTest, AnOuterNullMeetsNoOrderingComparisonAfterOuterRowsWithValues) {
    const std::string join = "SELECT a.Cod, p.Cod FROM Ag a JOIN Pc p ON p.Agencia = a.Cod WHERE ";
    for (const char* condition : {"p.Cod > a.Saldo", "p.Cod >= a.Saldo", "p.Cod <= a.Saldo",
                                  "p.Cod < a.Saldo", "p.Cod = a.Saldo + 10"}) {
        const std::string q = join + condition;
        SCOPED_TRACE(q);
        EXPECT_EQ(Ours(q), Theirs(q));
    }
}

}  // namespace
}  // namespace engine::sql::sqltest

namespace engine::sql::sqltest {
namespace {

// The inner table's key spread over many index leaves: even keys 20 - 3,018, each twice, put in
// out of key order; the outer keys walk up, down and about through hits, gaps, duplicates,
// NULLs and keys below and above every inner key, so that key ranges with no key follow ranges
// with keys on the same leaf and on others.
class JoinKeyRangeTest : public SqlFixtureTest {
  public:
    JoinKeyRangeTest() {
        using T = engine::storage::TFieldDataType;
        TTableData outer{"Ext", {{"Cod", T::Integer}, {"Chave", T::Integer}}, {}, {}};
        int cod = 0;
        const auto add = [&](TValue key) { outer.Rows.push_back({++cod, key}); };
        for (int k = 0; k < 700; ++k) add(15 + k);            // up through hits and gaps
        for (int k = 700; k > 0; --k) add(3020 - 3 * k);      // down the other end
        for (int k = 0; k < 400; ++k) add((k * 389) % 3100);  // about
        for (int k : {-5, 0, 19, 20, 20, 3018, 3019, 5000, 3018, 21}) add(k);
        add(TValue());
        add(TValue());
        add(40);
        TTableData inner{"Int", {{"Cod", T::Integer}, {"Chave", T::Integer}}, {{2}}, {}};
        for (int k = 0; k < 3000; ++k) {
            const int at = (k * 7) % 3000;
            inner.Rows.push_back({at, 20 + 2 * (at / 2)});
        }
        TTableData empty{"Vazia", {{"Cod", T::Integer}, {"Chave", T::Integer}}, {{2}}, {}};
        Load({outer, inner, empty});
    }
};

TEST_F(JoinKeyRangeTest, LookUpsBetweenAndBeyondTheInnerKeysGiveTheRowsSqliteGives) {
    const char* queries[] = {
        "SELECT e.Cod, i.Cod FROM Ext e JOIN Int i ON i.Chave = e.Chave",
        "SELECT e.Cod, i.Cod FROM Ext e LEFT JOIN Int i ON i.Chave = e.Chave",
        "SELECT e.Cod, v.Cod FROM Ext e LEFT JOIN Vazia v ON v.Chave = e.Chave",
        "SELECT e.Cod, v.Cod FROM Ext e JOIN Vazia v ON v.Chave = e.Chave",
        // The second look-up of each row finds no key (odd keys), the first one may.
        "SELECT e.Cod, i.Cod, j.Cod FROM Ext e LEFT JOIN Int i ON i.Chave = e.Chave "
        "LEFT JOIN Int j ON j.Chave = e.Chave + 1",
        "SELECT e.Cod, i.Cod FROM Ext e LEFT JOIN Int i ON i.Chave = e.Chave AND i.Cod > 1500",
    };
    // Walked here, and run whole through the result table (the tables then read under their
    // read locks held for the walk, the leaf copies taken without a look at the cache).
    const auto compare = [&] {
        for (const char* q : queries) ExpectWalkedAndResultRowsAsSqlite(q);
    };
    compare();
    // Kept open, the inner table's cursors serve the next statements: keys put into ranges that
    // were empty, and a range's last keys taken away, are found as they are now.
    directory->SetKeepTablesOpen(true);
    compare();
    for (const char* change :
         {"INSERT INTO Int (Cod, Chave) VALUES (9001, 21)",
          "INSERT INTO Int (Cod, Chave) VALUES (9002, 5000)",
          "INSERT INTO Int (Cod, Chave) VALUES (9003, -5)", "DELETE FROM Int WHERE Chave = 3018"}) {
        SCOPED_TRACE(change);
        Run(change);
        sqlite.Exec(change);
        compare();
    }
    directory->SetKeepTablesOpen(false);
}

}  // namespace
}  // namespace engine::sql::sqltest

namespace engine::sql::sqltest {
namespace {

// An inner table of wide records (2 KB) whose keys come back: the join's memo of the rows found
// per key passes its budget several times over and starts afresh each time.
class JoinMemoTest : public SqlFixtureTest {
  public:
    JoinMemoTest() {
        using T = engine::storage::TFieldDataType;
        TTableData outer{"Ext", {{"Cod", T::Integer}, {"Chave", T::Integer}}, {}, {}};
        int cod = 0;
        for (int k = 0; k < 400; ++k) {
            outer.Rows.push_back({++cod, k});
            outer.Rows.push_back({++cod, k});
            if (k % 50 == 0) outer.Rows.push_back({++cod, -1 - k});
        }
        for (int k = 0; k < 400; ++k) outer.Rows.push_back({++cod, (k * 131) % 420});
        TTableData wide{"Largo",
                        {{"Cod", T::Integer},
                         {"Chave", T::Integer},
                         {"T1", T::String, 500},
                         {"T2", T::String, 500},
                         {"T3", T::String, 500},
                         {"T4", T::String, 500}},
                        {{2}},
                        {}};
        for (int k = 0; k < 800; ++k) {
            const std::string text = std::to_string(k) + std::string(490, 'a' + k % 26);
            wide.Rows.push_back({k, k / 2, text, text, text, std::to_string(k * 7)});
        }
        Load({outer, wide});
    }
};

TEST_F(JoinMemoTest, AFullMemoStartsAfreshAndKeepsGivingTheRowsSqliteGives) {
    for (const char* q :
         {"SELECT e.Cod, g.Cod, g.T1, g.T4 FROM Ext e JOIN Largo g ON g.Chave = e.Chave",
          "SELECT e.Cod, g.Cod, g.T4 FROM Ext e LEFT JOIN Largo g ON g.Chave = e.Chave",
          // The memo keeps the fields read: all of them, so that it passes its budget.
          "SELECT e.Cod, g.Cod, g.T1, g.T2, g.T3, g.T4 FROM Ext e JOIN Largo g "
          "ON g.Chave = e.Chave"}) {
        // Into a result table the tables' reads take only the fields read (far apart in the
        // wide records), and so does the memo.
        ExpectWalkedAndResultRowsAsSqlite(q);
    }
}

// Text keys that come back, short and long ones (the memo keeps a short key in its entry and a
// long one apart; the lengths run across that line), long ones that differ in their last
// characters only, and keys without inner rows: the memo finds each again, grows past its
// first size, and gives the rows SQLite gives.
class JoinTextMemoTest : public SqlFixtureTest {
  public:
    static std::string Name(int n) {
        switch (n % 3) {
            case 0:
                return "ag" + std::to_string(n);
            case 1:
                return std::string(16 + n % 6, 'b') + std::to_string(n % 7);
            default:
                return "agencia de publicidade numero " + std::to_string(n);
        }
    }

    JoinTextMemoTest() {
        using T = engine::storage::TFieldDataType;
        TTableData inner{"Int", {{"Cod", T::Integer}, {"Nome", T::String, 60}}, {{2}}, {}};
        int cod = 0;
        for (int n = 0; n < 80; ++n) {
            inner.Rows.push_back({++cod, Name(n)});
            if (n % 4 == 0) inner.Rows.push_back({++cod, Name(n)});
        }
        TTableData outer{"Ext", {{"Cod", T::Integer}, {"Nome", T::String, 60}}, {}, {}};
        for (int r = 0; r < 600; ++r) outer.Rows.push_back({r + 1, Name((r * 37) % 90)});
        Load({inner, outer});
    }
};

TEST_F(JoinTextMemoTest, TextKeysFoundAgainGiveTheRowsSqliteGives) {
    for (const char* q :
         {"SELECT e.Cod, i.Cod, i.Nome FROM Ext e JOIN Int i ON i.Nome = e.Nome",
          "SELECT e.Cod, i.Cod, i.Nome FROM Ext e LEFT JOIN Int i ON i.Nome = e.Nome"}) {
        ExpectWalkedAndResultRowsAsSqlite(q);
    }
}

// Inner keys in runs of 1 to 9 equal keys, and one run of 600 that spans index leaves, the
// outer keys walking up, down and about through them: a look-up's range ends a step or a few
// from its first key, or on a later leaf, and the walk's step off its last key ends it.
class JoinKeyRunTest : public SqlFixtureTest {
  public:
    JoinKeyRunTest() {
        using T = engine::storage::TFieldDataType;
        TTableData inner{"Int", {{"Cod", T::Integer}, {"Chave", T::Integer}}, {{2}}, {}};
        int cod = 0;
        for (int key = 1; key <= 90; ++key) {
            const int run = key == 45 ? 600 : 1 + key % 9;
            for (int k = 0; k < run; ++k) inner.Rows.push_back({++cod, key * 2});
        }
        TTableData outer{"Ext", {{"Cod", T::Integer}, {"Chave", T::Integer}}, {}, {}};
        cod = 0;
        for (int key = 0; key <= 185; ++key) outer.Rows.push_back({++cod, key});
        for (int key = 185; key >= 0; key -= 3) outer.Rows.push_back({++cod, key});
        for (int k = 0; k < 120; ++k) outer.Rows.push_back({++cod, (k * 47) % 190});
        outer.Rows.push_back({++cod, TValue()});
        outer.Rows.push_back({++cod, 90});
        Load({inner, outer});
    }
};

TEST_F(JoinKeyRunTest, RangesOfOneToManyEqualKeysGiveTheRowsSqliteGives) {
    for (const char* q : {"SELECT e.Cod, i.Cod FROM Ext e JOIN Int i ON i.Chave = e.Chave",
                          "SELECT e.Cod, i.Cod FROM Ext e LEFT JOIN Int i ON i.Chave = e.Chave",
                          "SELECT e.Cod, i.Cod, j.Cod FROM Ext e JOIN Int i ON i.Chave = e.Chave "
                          "LEFT JOIN Int j ON j.Chave = i.Chave + 2 AND j.Cod < 700"}) {
        ExpectWalkedAndResultRowsAsSqlite(q);
    }
}

// Result columns that are bare columns of numbers, dates, times and timestamps of the joined
// tables, NULL in some rows and padded by a left join in others: each result field holds the
// bytes the source field holds (NULL where it is NULL or padded).
class JoinColumnCopyTest : public SqlFixtureTest {
  public:
    using T = engine::storage::TFieldDataType;
    struct TTyped {
        const char* Name;
        T Type;
        std::size_t Size;
    };
    static constexpr TTyped kTyped[] = {
        {"S", T::SmallInt, 2}, {"L", T::LargeInt, 8}, {"F", T::Float, 8},
        {"D", T::Date, 4},     {"H", T::Time, 4},     {"TS", T::Timestamp, 8},
        {"W", T::Word, 2},     {"B", T::Boolean, 2},  {"I", T::Integer, 4},
    };
    static constexpr int kKeys = 30;

    // The bytes of typed field t in the row of key `key` and copy `copy`; empty for NULL.
    static std::vector<std::uint8_t> ValueOf(std::size_t t, int key, int copy) {
        if ((key + copy + static_cast<int>(t)) % 5 == 0) return {};
        std::vector<std::uint8_t> bytes(kTyped[t].Size);
        const std::int64_t n = key * 1000 + copy * 10 + static_cast<std::int64_t>(t);
        switch (kTyped[t].Type) {
            case T::Float:
            case T::Timestamp: {
                const double value = static_cast<double>(n) * 1.25 - 7.5;
                std::memcpy(bytes.data(), &value, 8);
                break;
            }
            case T::Boolean: {
                const std::uint16_t value = n % 2;
                std::memcpy(bytes.data(), &value, 2);
                break;
            }
            default:
                std::memcpy(bytes.data(), &n, bytes.size());
                break;
        }
        return bytes;
    }

    static std::string Hex(const std::vector<std::uint8_t>& bytes) {
        if (bytes.empty()) return "NULL";
        std::string text;
        for (std::uint8_t b : bytes)
            text += "0123456789abcdef"[b >> 4], text += "0123456789abcdef"[b & 15];
        return text;
    }

    JoinColumnCopyTest() {
        TTableData outer{"Ext", {{"Cod", T::Integer}, {"Chave", T::Integer}}, {}, {}};
        for (int k = 1; k <= 90; ++k) {
            outer.Rows.push_back({k, k % 31 == 7 ? TValue() : TValue((k * 7) % (kKeys + 5))});
        }
        TTableData typed{"Tipos", {{"Chave", T::Integer}, {"Copia", T::Integer}}, {{1}}, {}};
        for (const TTyped& t : kTyped) typed.Columns.push_back({t.Name, t.Type});
        Load({outer});
        std::vector<engine::storage::TFieldDescriptor> fields;
        for (std::size_t i = 0; i < typed.Columns.size(); ++i) {
            fields.push_back(testsupport::Field(static_cast<std::int16_t>(i + 1),
                                                typed.Columns[i].Name, typed.Columns[i].Type));
        }
        engine::storage::TIndexDescriptor byKey;
        byKey.Name.assign("PorChave");
        byKey.FieldNumbers[0] = 1;
        MakeTable("Tipos", fields, {byKey});
        std::unique_ptr<engine::cursor::TTableCursor> cursor =
            engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName("Tipos");
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (int key = 0; key < kKeys; ++key) {
            for (int copy = 0; copy < 1 + key % 3; ++copy) {
                cursor->InitRecord(record.data());
                const std::int32_t head[] = {key, copy};
                for (int f = 0; f < 2; ++f) {
                    cursor->SetFieldValue(f + 1, record.data(),
                                          reinterpret_cast<const std::uint8_t*>(&head[f]));
                }
                for (std::size_t t = 0; t < std::size(kTyped); ++t) {
                    const std::vector<std::uint8_t> value = ValueOf(t, key, copy);
                    cursor->SetFieldValue(static_cast<int>(t) + 3, record.data(),
                                          value.empty() ? nullptr : value.data());
                }
                cursor->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
            }
        }
    }

    // The rows the join must give: the outer Cod, then each typed field's bytes.
    TRows Expected(bool left) const {
        TRows rows;
        for (int k = 1; k <= 90; ++k) {
            const bool null = k % 31 == 7;
            const int key = (k * 7) % (kKeys + 5);
            const int copies = null || key >= kKeys ? 0 : 1 + key % 3;
            for (int copy = 0; copy < copies; ++copy) {
                std::string row = std::to_string(k);
                for (std::size_t t = 0; t < std::size(kTyped); ++t) {
                    row += "|" + Hex(ValueOf(t, key, copy));
                }
                rows.push_back(row);
            }
            if (copies == 0 && left) {
                std::string row = std::to_string(k);
                for (std::size_t t = 0; t < std::size(kTyped); ++t) row += "|NULL";
                rows.push_back(row);
            }
        }
        return Sorted(rows);
    }

    // The result's rows, each field's bytes as the result holds them.
    static TRows ResultRows(engine::cursor::TTableCursor& result) {
        TRows rows;
        std::vector<std::uint8_t> record(result.GetRecordSize());
        std::vector<std::uint8_t> value(64);
        result.SetToBegin();
        while (result.GetNextRecord(record.data()) == 0) {
            std::int32_t cod = 0;
            result.GetFieldValue(1, record.data(), value.data());
            std::memcpy(&cod, value.data(), 4);
            std::string row = std::to_string(cod);
            for (std::size_t t = 0; t < std::size(kTyped); ++t) {
                const int position = static_cast<int>(t) + 2;
                EXPECT_EQ(result.GetFieldDefAt(position).DataType, kTyped[t].Type);
                const bool null = result.GetFieldValue(position, record.data(), value.data());
                row += "|" +
                       Hex(null ? std::vector<std::uint8_t>()
                                : std::vector<std::uint8_t>(
                                      value.begin(),
                                      value.begin() + static_cast<std::ptrdiff_t>(kTyped[t].Size)));
            }
            rows.push_back(row);
        }
        return Sorted(rows);
    }
};

TEST_F(JoinColumnCopyTest, ResultFieldsHoldTheSourceBytesAndNulls) {
    std::string columns = "e.Cod";
    for (const TTyped& t : kTyped) columns += std::string(", t.") + t.Name;
    for (const bool left : {false, true}) {
        const std::string q = "SELECT " + columns + " FROM Ext e " + (left ? "LEFT " : "") +
                              "JOIN Tipos t ON t.Chave = e.Chave";
        SCOPED_TRACE(q);
        TQueryStatement handle(directory);
        handle.Prepare(q);
        engine::cursor::TTableCursor* result = handle.Execute().ResultCursor;
        const TRows ours = ResultRows(*result);
        const TRows expected = Expected(left);
        EXPECT_EQ(ours, expected) << Difference(ours, expected);
    }
}

}  // namespace
}  // namespace engine::sql::sqltest
