// WHERE distribution and the plan: many WHERE shapes give the rows SQLite gives; the plan
// sections show where each condition went for a few shapes; conditions no table takes are
// applied all the same; plan lines wrap at 80 characters outside quotes; the password of
// ENCRYPTED WITH never shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

class WhereDistributionTest : public SqlFixtureTest {
  public:
    WhereDistributionTest() { Load(ThreeTables()); }
};

TEST_F(WhereDistributionTest, WhereShapesReturnTheRowsSqliteReturns) {
    const std::string agencies = "SELECT CodAgencia, Nome FROM Agencias a WHERE ";
    const std::string entries = "SELECT CodTrabalho, Valor FROM Trabalhos t WHERE ";
    const std::string joined =
        "SELECT a.Nome, t.CodTrabalho FROM Agencias a JOIN Trabalhos t ON t.CodAgencia = "
        "a.CodAgencia WHERE ";
    const std::string outer =
        "SELECT a.Nome, t.CodTrabalho FROM Agencias a LEFT JOIN Trabalhos t ON t.CodAgencia = "
        "a.CodAgencia WHERE ";
    const std::vector<std::string> cases = {
        // One table, indexed and not.
        agencies + "CodAgencia = 4",
        agencies + "CodAgencia <> 4",
        agencies + "CodAgencia >= 10 OR CodAgencia < 2",
        agencies + "CodEmpresa = 1 AND Nome > 'B'",
        agencies + "NOT (CodEmpresa = 2)",
        agencies + "CodAgencia BETWEEN 3 AND 7",
        agencies + "CodAgencia NOT BETWEEN 3 AND 7",
        agencies + "CodEmpresa IN (2, 4, 98)",
        agencies + "CodEmpresa NOT IN (2, 4)",
        agencies + "Nome LIKE 'E%'",
        agencies + "Nome LIKE '%ta'",
        agencies + "Nome NOT LIKE '_e%'",
        agencies + "UPPER(Nome) = 'GAMA'",
        agencies + "CodAgencia * 2 > CodEmpresa + 5",
        agencies + "CodAgencia = CodEmpresa",
        entries + "Titulo IS NULL",
        entries + "Titulo IS NOT NULL AND Valor < 100",
        entries + "Valor > 100 AND Valor < 300 AND CodAgencia <> 5",
        entries + "(Valor < 50 OR Valor > 450) AND NOT (CodAgencia = 1)",
        // Column-free conditions: every row or none.
        entries + "1 = 1",
        entries + "1 = 0",
        entries + "Valor > 100 AND 2 > 3",
        // Joins: single-table parts are filters before the join.
        joined + "a.CodEmpresa = 2",
        joined + "a.CodEmpresa = 2 AND t.Valor > 100",
        joined + "t.Titulo IS NULL OR t.Valor < 50",
        joined + "a.Nome LIKE 'E%' AND NOT t.Valor > 200",
        joined + "(a.CodAgencia = 3 OR t.Valor > 400)",
        // One table named in two spellings, and parts over both tables inside one call or
        // sum: each must still find its table (or the row condition).
        joined + "A.CodEmpresa = 2 AND a.Nome > 'B' AND T.Valor > 100",
        joined + "a.CodAgencia + t.Valor > 300 AND A.CodEmpresa <> 3",
        joined + "CASE WHEN a.CodEmpresa = 1 THEN t.Valor ELSE 0 END > 100",
        // Outer joins: the joined table's conditions are tested per candidate row.
        outer + "t.Valor > 100",
        outer + "t.CodTrabalho IS NULL",
        outer + "a.CodEmpresa = 1 AND t.Valor < 300",
        outer + "a.CodAgencia > 8",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const TRows ours = Ours(text);
        const TRows theirs = Theirs(text);
        EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
    }
}

TEST_F(WhereDistributionTest, AConditionNoTableTakesIsAppliedAllTheSame) {
    // A WHERE of one function call, or a constant, used to be distributed to no table.
    const std::string text = "SELECT CodTrabalho FROM Trabalhos t WHERE ";
    EXPECT_TRUE(Ours(text + "FALSE").empty());
    EXPECT_EQ(Ours(text + "TRUE").size(), 40u);
    EXPECT_EQ(Ours(text + "IF(Valor > 450, TRUE, FALSE)"), Theirs(text + "Valor > 450"));
    EXPECT_EQ(Ours(text + "Valor < 100 AND IF(CodAgencia = 3, TRUE, FALSE)"),
              Theirs(text + "Valor < 100 AND CodAgencia = 3"));
    EXPECT_TRUE(Ours("SELECT a.Nome, t.CodTrabalho FROM Agencias a JOIN Trabalhos t ON "
                     "t.CodAgencia = a.CodAgencia WHERE FALSE")
                    .empty());
}

TEST_F(WhereDistributionTest, EachExecutionDistributesTheWhereForItsParameterValues) {
    auto handle = std::make_unique<TWalkingStatement>(directory);
    handle->Prepare(
        "SELECT a.Nome, t.CodTrabalho FROM Agencias a LEFT JOIN Trabalhos t ON t.CodAgencia = "
        "a.CodAgencia AND t.Valor > ? WHERE a.CodAgencia = ?");
    const auto run = [&](std::int32_t valor, std::int32_t agency) {
        std::vector<engine::storage::TFieldDescriptor> descriptors(2);
        std::vector<std::uint8_t> data(10, 1);
        for (int i = 0; i < 2; ++i) {
            descriptors[i].DataType = engine::storage::TFieldDataType::Integer;
            descriptors[i].Size = 4;
            descriptors[i].Offset = static_cast<std::uint16_t>(i * 5);
        }
        std::memcpy(&data[1], &valor, 4);
        std::memcpy(&data[6], &agency, 4);
        handle->Execute({descriptors, data});
        return Sorted(handle->Rows);
    };
    EXPECT_EQ(run(300, 1), (TRows{"Alfa|10", "Alfa|40"}));
    EXPECT_EQ(run(0, 3), (TRows{"Gama|16", "Gama|36", "Gama|6"}));
    EXPECT_EQ(run(500, 3), (TRows{"Gama|NULL"}));
}

// The section of the plan from title to the next section (or the end).
std::string Section(const std::string& plan, std::string_view title) {
    const std::size_t start = plan.find(std::string(title) + "\r\n");
    if (start == std::string::npos) return {};
    const std::string next[] = {"Join Ordering\r\n", "Join Execution\r\n",
                                "Scan Expression Execution\r\n", "WHERE Clause Execution\r\n",
                                std::string(80, '=') + "\r\n"};
    std::size_t end = plan.size();
    for (const std::string& other : next) {
        const std::size_t at = plan.find(other, start + title.size());
        if (at != std::string::npos && at < end) end = at;
    }
    return plan.substr(start, end - start);
}

TEST_F(WhereDistributionTest, ThePlanTellsWhereEachConditionWent) {
    std::string plan;
    // Two filters before the join, one per table, in the first pass (indexes help them); after
    // the join order, an un-optimised one that costs more than those is tested per row.
    Ours(
        "SELECT a.Nome FROM Agencias a JOIN Trabalhos t ON t.CodAgencia = a.CodAgencia WHERE "
        "a.CodAgencia = 3 AND t.CodAgencia > 2 AND t.Valor > 2",
        &plan);
    const std::size_t filters = plan.find(
        "WHERE Clause Execution\r\n----------------------\r\n\r\n"
        "The expression:\r\n\r\na.CodAgencia = 3\r\n\r\n"
        "is OPTIMIZED, covers 1 rows or index keys, costs 12 bytes, and will be applied\r\n"
        "to the Agencias table (a) before any joins\r\n\r\n"
        "The expression:\r\n\r\nt.CodAgencia > 2\r\n\r\n"
        "is OPTIMIZED, covers 33 rows or index keys, costs 415 bytes, and will be applied\r\n"
        "to the Trabalhos table (t) before any joins\r\n\r\nJoin Ordering\r\n");
    const std::size_t rowTest = plan.find(
        "The expression:\r\n\r\nt.Valor > 2\r\n\r\n"
        "is UN-OPTIMIZED and will be applied to each candidate row in the Trabalhos table\r\n"
        "(t) as the result set is generated\r\n\r\nJoin Execution\r\n");
    EXPECT_NE(filters, std::string::npos) << plan;
    EXPECT_NE(rowTest, std::string::npos) << plan;
    EXPECT_LT(filters, rowTest);
    EXPECT_NE(plan.find("Tables Involved\r\n---------------\r\n\r\nAgencias (a) table opened "
                        "shared, has 12 rows\r\nTrabalhos (t) table opened shared, has 40 "
                        "rows\r\n\r\n"),
              std::string::npos);

    // The joined table of an outer join: tested per candidate row.
    Ours(
        "SELECT a.Nome FROM Agencias a LEFT JOIN Trabalhos t ON t.CodAgencia = a.CodAgencia "
        "WHERE t.CodAgencia = 3",
        &plan);
    EXPECT_NE(Section(plan, "WHERE Clause Execution")
                  .find("The expression:\r\n\r\nt.CodAgencia = 3\r\n\r\nwill be applied to each "
                        "candidate row in the result set as the result set is\r\ngenerated due "
                        "to the Trabalhos table (t) being the target of an OUTER join\r\n\r\n"),
              std::string::npos)
        << plan;

    // One table and a condition no index helps: a row test.
    Ours("SELECT Nome FROM Agencias a WHERE UPPER(Nome) = 'ETA'", &plan);
    EXPECT_EQ(Section(plan, "WHERE Clause Execution"),
              "WHERE Clause Execution\r\n----------------------\r\n\r\n"
              "The expression:\r\n\r\nUPPER(Nome) = 'ETA'\r\n\r\n"
              "is UN-OPTIMIZED and will be applied to each candidate row in the Agencias table\r\n"
              "(a) as the result set is generated\r\n\r\n")
        << plan;

    // A NOT gets its note; a comparison over two tables is the scan expression.
    Ours(
        "SELECT a.Nome FROM Agencias a, Trabalhos t WHERE a.CodAgencia = t.CodAgencia + 1 AND "
        "NOT a.CodEmpresa = 1",
        &plan);
    EXPECT_NE(plan.find("NOTE: Using a NOT operator will force an optimized condition to be "
                        "partially-\r\noptimized due to the need for an additional record scan "
                        "to remove deleted\r\nrecords\r\n\r\n"),
              std::string::npos)
        << plan;
    EXPECT_EQ(Section(plan, "Scan Expression Execution"),
              "Scan Expression Execution\r\n-------------------------\r\n\r\nThe "
              "expression:\r\n\r\na.CodAgencia = t.CodAgencia + 1\r\n\r\nis UN-OPTIMIZED and "
              "will be applied to each candidate row in the result set as\r\nthe result set is "
              "generated\r\n\r\n");

    // EXCLUSIVE opens the table for this statement alone.
    Ours("SELECT Nome FROM Agencias a EXCLUSIVE WHERE CodAgencia = 3", &plan);
    EXPECT_NE(plan.find("Agencias (a) table opened exclusive, has 12 rows\r\n"), std::string::npos);

    // Without a plan asked for, the filters are installed all the same.
    EXPECT_EQ(Ours("SELECT Nome FROM Agencias a WHERE CodAgencia = 3"), (TRows{"Gama"}));
}

TEST_F(WhereDistributionTest, ThePasswordOfEncryptedWithNeverShowsInThePlan) {
    std::string plan;
    Ours("SELECT Nome FROM Agencias a WHERE Nome <> 'segredo' ENCRYPTED WITH 'segredo'", &plan);
    EXPECT_EQ(plan.find("segredo"), std::string::npos) << plan;
    EXPECT_NE(plan.find("Nome <> '********'"), std::string::npos) << plan;
}

TEST(PlanTextTest, LinesWrapAtEightyCharactersOutsideQuotes) {
    const std::string sixty(60, 'a');
    struct TCase {
        std::string Text;
        std::string Wrapped;
    };
    const TCase cases[] = {
        {"short line", "short line"},
        {std::string(80, 'x'), std::string(80, 'x')},
        {sixty + " bbbbbbbbbbbbbbbbbbb cc", sixty + " bbbbbbbbbbbbbbbbbbb\r\ncc"},
        {sixty + " bbbbbbbbbbbbbbbbbbbb cc", sixty + "\r\nbbbbbbbbbbbbbbbbbbbb cc"},
        {sixty + ",bbbbbbbbbbbbbbbbbbbbbb", sixty + ",\r\nbbbbbbbbbbbbbbbbbbbbbb"},
        {sixty + "-bbbbbbbbbbbbbbbbbbbbbb", sixty + "-\r\nbbbbbbbbbbbbbbbbbbbbbb"},
        // Never inside a quoted stretch.
        {sixty + " 'b b b b b b b b b b b' c", sixty + "\r\n'b b b b b b b b b b b' c"},
        {sixty + " \"b b b b b b b b b b b\" c", sixty + "\r\n\"b b b b b b b b b b b\" c"},
        // Blanks at the break go; the text's own line breaks stay.
        {sixty + "      bbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
         sixty + "\r\nbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
        {"a\r\n" + sixty + " b c d e f g h i j", "a\r\n" + sixty + " b c d e f g h i j"},
        // Without a place to break the line stays long, up to the first place after.
        {std::string(90, 'x') + " y", std::string(90, 'x') + "\r\ny"},
        {std::string(100, 'x'), std::string(100, 'x')},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(WrapPlanText(c.Text), c.Wrapped);
    }
}

}  // namespace
}  // namespace engine::sql::sqltest
