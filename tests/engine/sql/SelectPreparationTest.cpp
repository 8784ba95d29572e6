// SELECT preparation: the result columns' names and types, every preparation error with its
// text and position, the grouping decisions and the live or canned decision.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sql/SqlTestTools.h"

namespace engine::sql::sqltest {
namespace {

using engine::storage::TFieldDataType;
using engine::storage::TFieldSubType;
using testsupport::Field;

// Fixture with two tables made for each test: t (Cod, Nome of size 40, Valor, memo Obs) with a
// unique index on Cod and one on Nome, and u (Cod, Nome of size 20, Extra) with none. The
// different Nome sizes show in expected results which table a column came from (Nome:1:41 against
// Nome:1:21).
class SelectPreparationTest : public SqlTest {
  public:
    SelectPreparationTest() {
        // Only Cod and Nome are indexed, not Valor: the grouping cases expect MIN(Cod) and
        // MAX(Nome) to be indexed aggregates and MAX(Valor) not.
        engine::storage::TIndexDescriptor byCod;
        byCod.Name.assign("PorCod");
        byCod.Unique = 1;
        byCod.FieldNumbers[0] = 1;
        engine::storage::TIndexDescriptor byName;
        byName.Name.assign("PorNome");
        // PorNome is the second index given; the live ORDER BY Nome check expects the result
        // cursor to stand in index number 2.
        byName.FieldNumbers[0] = 2;
        MakeTable(
            "t",
            {Field(1, "Cod", TFieldDataType::Integer), Field(2, "Nome", TFieldDataType::String, 40),
             Field(3, "Valor", TFieldDataType::Integer),
             Field(4, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo)},
            {byCod, byName});
        MakeTable("u", {Field(1, "Cod", TFieldDataType::Integer),
                        Field(2, "Nome", TFieldDataType::String, 20),
                        Field(3, "Extra", TFieldDataType::Integer)});
    }

    // RequestLive is set before Prepare, since the live-or-canned choice checked below is already
    // in the prepared statement.
    std::unique_ptr<TQueryStatement> Prepare(std::string_view text, bool live = false) {
        auto handle = std::make_unique<TQueryStatement>(directory);
        handle->RequestLive = live;
        handle->Prepare(text);
        // Statement() is read through the handle, so callers keep the returned pointer alive while
        // they use the statement.
        return handle;
    }

    // The visible result columns as "name:type:size".
    static std::vector<std::string> Columns(const TDataQuery& statement) {
        std::vector<std::string> columns;
        for (const auto& column : statement.ResultColumns) {
            // Hidden columns are skipped: "SUM(Valor) * 100 / COUNT(*) AS Media" lists only Media,
            // though the parser's dump shows hidden SUM and COUNT columns for such an expression.
            if (column->Hidden) continue;
            // The type is printed as its enum's number; the fixture's fields give Integer as 6,
            // String as 1 and Blob as 3. String sizes come out one over the declared size: Nome of
            // 40 gives 41.
            columns.push_back(column->ResultName.str() + ":" +
                              std::to_string(static_cast<int>(column->ResultType)) + ":" +
                              std::to_string(column->ResultSize));
        }
        return columns;
    }
};

TEST_F(SelectPreparationTest, ResultColumnsAreNamedTypedAndSized) {
    // An alias of 70 characters is expected back cut to its first 60.
    const std::string seventy(70, 'x');
    // Two aliases of exactly 60 characters collide; the second keeps 60 characters by dropping its
    // first two before the "_1": 58 + 2.
    const std::string sixty = std::string(59, 'y') + "z";
    struct TCase {
        std::string Text;
        std::vector<std::string> Columns;
    };
    // Repeats are numbered by their place among taken names, compared without case: X, X_1, then
    // x_2, which keeps its own case. RecordID and RecordHash get _1 even when not repeated, so
    // they count as taken from the start. Unaliased expression columns are Expression,
    // Expression_1 and so on; aggregates over an expression use "Expr". Star over a join lists
    // tables in FROM order, a RIGHT JOIN included.
    const TCase cases[] = {
        {"SELECT * FROM t", {"Cod:6:4", "Nome:1:41", "Valor:6:4", "Obs:3:8"}},
        {"SELECT SUM(Valor), SUM(Valor * 2), COUNT(*), MIN(Cod), MAX(t.Cod) FROM t",
         {"Sum Of Valor:18:8", "Sum Of Expr:18:8", "Count Of *:6:4", "Min Of Cod:6:4",
          "Max Of Cod:6:4"}},
        {"SELECT AVG(Valor), STDDEV(Valor), RUNSUM(Valor), COUNT(Nome), AVG(Valor + 1) FROM t",
         {"Average Of Valor:18:8", "StdDev Of Valor:7:8", "Running Sum Of Valor:18:8",
          "Count Of Nome:6:4", "Average Of Expr:18:8"}},
        {"SELECT Valor + 1, Valor * 2, UPPER(Nome) FROM t",
         {"Expression:6:4", "Expression_1:6:4", "Expression_2:1:41"}},
        {"SELECT RecordID, Cod AS RecordHash, Cod FROM t",
         {"RecordID_1:6:4", "RecordHash_1:6:4", "Cod:6:4"}},
        {"SELECT Cod AS X, Nome X, Valor AS x FROM t", {"X:6:4", "X_1:1:41", "x_2:6:4"}},
        {"SELECT '' AS Vazio, 'abc' FROM t", {"Vazio:1:513", "Expression:1:4"}},
        {"SELECT Cod AS " + seventy + " FROM t", {std::string(60, 'x') + ":6:4"}},
        {"SELECT Cod AS " + sixty + ", Valor AS " + sixty + " FROM t",
         {sixty + ":6:4", sixty.substr(2) + "_1:6:4"}},
        // Star over two tables: the declared order, repeated names numbered.
        {"SELECT * FROM u JOIN t ON t.Cod = u.Cod",
         {"Cod:6:4", "Nome:1:21", "Extra:6:4", "Cod_1:6:4", "Nome_1:1:41", "Valor:6:4", "Obs:3:8"}},
        {"SELECT * FROM t RIGHT JOIN u ON u.Cod = t.Cod",
         {"Cod:6:4", "Nome:1:41", "Valor:6:4", "Obs:3:8", "Cod_1:6:4", "Nome_1:1:21", "Extra:6:4"}},
        {"SELECT u.*, t.Nome FROM t, u", {"Cod:6:4", "Nome:1:21", "Extra:6:4", "Nome_1:1:41"}},
        {"SELECT SUM(Valor) * 100 / COUNT(*) AS Media FROM t", {"Media:7:8"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        auto handle = Prepare(c.Text);
        EXPECT_EQ(Columns(handle->Statement()), c.Columns);
    }
}

// Column is 1-based and points at the start of the item at fault: in "SELECT Nome, Cod +
// SUM(Valor) FROM t" the 13 characters before Cod put it at 14.
TEST_F(SelectPreparationTest, PreparationErrorsHaveTheirTextAndPosition) {
    struct TCase {
        std::string_view Text;
        std::string_view Message;  // before " in SELECT SQL statement"
        // The expected 1-based column of the reported item.
        int Column;
    };
    const TCase cases[] = {
        {"SELECT COUNT(*), Nome FROM t",
         "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing", 8},
        {"SELECT Nome, Cod + SUM(Valor) FROM t",
         "Invalid use of non-aggregated column in expression", 14},
        {"SELECT Cod, SUM(Valor) FROM t GROUP BY Cod HAVING COUNT(*) > 1",
         "Expression in HAVING clause not found in source columns", 51},
        {"SELECT Cod FROM t HAVING Cod > 1",
         "A GROUP BY clause must exist in order to use the HAVING clause", 26},
        {"SELECT NULL FROM t", "Invalid column expression", 8},
        {"SELECT Cod, NULL FROM t", "Invalid column expression", 13},
        {"SELECT Nada FROM t", "Expected column name but instead found Nada", 8},
        {"SELECT z.* FROM t", "Expected column name but instead found z.*", 8},
        {"SELECT * AS Tudo FROM t", "Invalid use of column correlation name Tudo", 13},
        {"SELECT Cod FROM t ORDER BY 2", "Expected column number but instead found 2", 28},
        {"SELECT Cod FROM t ORDER BY Nada", "Expected column name but instead found Nada", 28},
        {"SELECT Obs FROM t ORDER BY 1", "Invalid ORDER BY BLOB column number", 28},
        {"SELECT Cod, Obs FROM t ORDER BY Cod, Obs", "Invalid ORDER BY BLOB column name", 38},
        {"SELECT Obs, COUNT(*) FROM t GROUP BY Obs", "Invalid GROUP BY BLOB column name", 38},
        {"SELECT Obs, COUNT(*) FROM t GROUP BY 1", "Invalid GROUP BY BLOB column number", 38},
        {"SELECT DISTINCT Cod, Obs FROM t", "Invalid DISTINCT BLOB column", 22},
        {"SELECT Cod FROM t UNION SELECT Cod, Nome FROM t",
         "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation "
         "must match",
         37},
        {"SELECT Cod, Nome FROM t UNION ALL SELECT Cod FROM t",
         "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation "
         "must match",
         42},
        {"SELECT Obs FROM t UNION SELECT Obs FROM t",
         "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on "
         "queries containing BLOB columns",
         8},
        {"SELECT Cod FROM t UNION ALL SELECT Nome FROM t",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or "
         "BCD expression but instead found Nome",
         36},
        {"SELECT Cod FROM t WHERE Cod IN (SELECT Cod, Nome FROM u)",
         "The number of columns in an IN sub-query cannot be more than 1", 45},
        {"SELECT Cod FROM t WHERE Nada = 1", "Expected column name but instead found Nada", 25},
        {"SELECT Cod FROM t WHERE Nome || 'x'",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
         "instead found ||",
         30},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const TRaised raised = Raised([&] { Prepare(c.Text); });
        // Every preparation error here shares one code and differs only by message and position.
        EXPECT_EQ(raised.Code, engine::storage::KESTRA_SQLPARSE);
        // Each case gives its message without the suffix that every SELECT error carries.
        EXPECT_EQ(raised.Message, std::string(c.Message) + " in SELECT SQL statement");
        // Every text fits on one line, so Line is 1 in each case.
        EXPECT_EQ(raised.Line, 1);
        EXPECT_EQ(raised.Column, c.Column);
    }
}

// The four decisions per query: grouped, a single grouped row, served by an index, and DISTINCT.
// In these cases Indexed holds for a lone COUNT(*), or a lone MIN or MAX over an indexed column,
// on one table; a second aggregate, a second table or the unindexed Valor turns it off. With GROUP
// BY, Distinct stays false even where DISTINCT is written.
TEST_F(SelectPreparationTest, GroupingAndIndexedAggregatesAreDecided) {
    struct TCase {
        std::string_view Text;
        bool Grouped, OneRow, Indexed, Distinct;
    };
    const TCase cases[] = {
        {"SELECT COUNT(*) FROM t", true, true, true, false},
        {"SELECT MIN(Cod) FROM t", true, true, true, false},
        {"SELECT MAX(Nome) FROM t", true, true, true, false},
        {"SELECT MAX(Valor) FROM t", true, true, false, false},
        {"SELECT COUNT(*), MAX(Cod) FROM t", true, true, false, false},
        {"SELECT 1, SUM(Valor) FROM t", true, true, false, false},
        {"SELECT Cod, COUNT(*) FROM t GROUP BY Cod", true, false, false, false},
        {"SELECT DISTINCT Cod FROM t GROUP BY Cod", true, false, false, false},
        {"SELECT DISTINCT Cod FROM t", false, false, false, true},
        {"SELECT COUNT(*) FROM t, u", true, true, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const auto handle = Prepare(c.Text);
        const TDataQuery& q = handle->Statement();
        EXPECT_EQ(q.Grouped, c.Grouped);
        EXPECT_EQ(q.SingleGroupedRow, c.OneRow);
        EXPECT_EQ(q.IndexedAggregate, c.Indexed);
        EXPECT_EQ(q.Distinct, c.Distinct);
    }
}

// In these cases a result is live when requested and taken from one table with no DISTINCT, TOP,
// aggregate, INTO, set operation or sub-query, a WHERE reading only shown fields, and any ORDER BY
// on an indexed field without NOCASE (Valor, unindexed, gives a canned result). Expression columns
// and a field shown twice still allow it.
TEST_F(SelectPreparationTest, ALiveResultIsTheTablesOwnCursorSeenThroughItsColumns) {
    struct TCase {
        std::string_view Text;
        bool RequestLive;
        bool Live;
    };
    const TCase cases[] = {
        {"SELECT * FROM t", true, true},
        {"SELECT * FROM t", false, false},
        {"SELECT Nome, Cod FROM t WHERE Cod > 1", true, true},
        // The filters of a live result read the fields it shows.
        {"SELECT Nome, Cod FROM t WHERE Valor > 1", true, false},
        {"SELECT Cod * 10 AS Dez, Nome, Cod, Nome AS Outro FROM t", true, true},
        {"SELECT Cod FROM t ORDER BY Cod", true, true},
        {"SELECT Nome FROM t ORDER BY Nome NOCASE", true, false},
        {"SELECT Nome, Valor FROM t ORDER BY Valor", true, false},
        {"SELECT Cod + 1 AS Prox FROM t ORDER BY Prox", true, false},
        {"SELECT DISTINCT Nome FROM t", true, false},
        {"SELECT Nome FROM t TOP 3", true, false},
        {"SELECT COUNT(*) FROM t", true, false},
        {"SELECT t.Nome FROM t, u", true, false},
        {"SELECT Nome INTO Copia FROM t", true, false},
        {"SELECT Nome FROM t UNION SELECT Nome FROM u", true, false},
        {"SELECT Nome FROM t WHERE Cod IN (SELECT Cod FROM u)", true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        auto handle = Prepare(c.Text, c.RequestLive);
        const TDataQuery& q = handle->Statement();
        EXPECT_EQ(q.Live, c.Live);
        // A canned result has nothing more to check here.
        if (!c.Live) continue;
        // The result is the table's own cursor, its fields the result columns.
        const TSourceTable* table = q.GetFirstSourceTable();
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(q.ResultCursor, table->Cursor.get());
        // The cursor's fields must match the result columns one for one, expression columns
        // included.
        ASSERT_EQ(q.ResultCursor->GetFieldCount(), q.ResultColumns.size());
        for (std::size_t i = 0; i < q.ResultColumns.size(); ++i) {
            // Field definitions are numbered from 1 and result columns from 0, hence i + 1.
            EXPECT_EQ(q.ResultCursor->GetFieldDefAt(static_cast<int>(i + 1)).Name.view(),
                      q.ResultColumns[i]->ResultName.view());
        }
    }
    // With an ORDER BY an index serves, the live cursor stands in that index.
    auto ordered = Prepare("SELECT Nome FROM t ORDER BY Nome", true);
    EXPECT_TRUE(ordered->Statement().Live);
    EXPECT_EQ(ordered->Statement().ResultCursor->IndexNumber(), 2);
}

// Expression columns of a live result (and a field shown twice) are worked out by the cursor
// for every record it hands out.
TEST_F(SelectPreparationTest, ALiveResultWorksOutItsExpressionColumns) {
    {
        // Three records are written through the table's own cursor, which is destroyed at the
        // closing brace, before the query is prepared.
        auto writer = engine::cursor::TTableCursor::Create(directory);
        writer->SetTableName("t");
        writer->OpenCursor();
        // One record buffer is reused for each row, reset by InitRecord so that fields not set
        // keep their initial state.
        std::vector<std::uint8_t> record(writer->GetRecordSize());
        const char* names[] = {"Ana", "Rui", "Eva"};
        for (std::int32_t cod = 1; cod <= 3; ++cod) {
            writer->InitRecord(record.data());
            // Values are handed over as raw bytes: a 4-byte integer for Cod and a NUL-terminated
            // text for Nome; Valor and Obs stay as InitRecord left them.
            writer->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&cod));
            writer->SetFieldValue(2, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(names[cod - 1]));
            writer->AppendRecord(record.data(), {.ComputeHash = true});
        }
    }
    auto handle =
        Prepare("SELECT Cod * 10 AS Dez, Nome, UPPER(Nome) AS Alto, Nome AS Outro FROM t", true);
    const TDataQuery& q = handle->Statement();
    ASSERT_TRUE(q.Live);
    engine::cursor::TTableCursor& cursor = *q.ResultCursor;
    // Field 1 keeps Integer from Cod * 10, and field 3 keeps String from UPPER(Nome).
    EXPECT_EQ(cursor.GetFieldDefAt(1).DataType, TFieldDataType::Integer);
    EXPECT_EQ(cursor.GetFieldDefAt(3).DataType, TFieldDataType::String);
    std::vector<std::string> rows;
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    // GetNextRecord returns 0 while records remain.
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::int32_t dez = 0;
        // Zeroed 64-byte buffers hold the texts, which here have at most three letters.
        char text[3][64] = {};
        cursor.GetFieldValue(1, record.data(), reinterpret_cast<std::uint8_t*>(&dez));
        for (int i = 0; i < 3; ++i) {
            // Fields 2 to 4 are Nome, Alto and Outro, all read as text.
            cursor.GetFieldValue(i + 2, record.data(), reinterpret_cast<std::uint8_t*>(text[i]));
        }
        rows.push_back(std::to_string(dez) + " " + text[0] + " " + text[1] + " " + text[2]);
    }
    // Cod 2 with Nome "Rui" gives "20 Rui RUI Rui": Dez is 2 * 10, Alto the upper-case name, and
    // Outro the name again.
    EXPECT_EQ(rows,
              (std::vector<std::string>{"10 Ana ANA Ana", "20 Rui RUI Rui", "30 Eva EVA Eva"}));
}

TEST_F(SelectPreparationTest, ColumnsResolveToTheirTablesAndOrderByItemsToResultColumns) {
    auto handle = Prepare(
        "SELECT u.Extra, Nome, t.Valor AS V FROM t JOIN u ON u.Cod = t.Cod ORDER BY V DESC, 2");
    const TDataQuery& q = handle->Statement();
    ASSERT_EQ(q.ResultColumns.size(), 3u);
    // u.Extra resolves through its qualifier to u, as u's third field.
    EXPECT_EQ(q.ResultColumns[0]->SourceTable->CorrelationName, "u");
    EXPECT_EQ(q.ResultColumns[0]->SourceFieldNumber, 3);
    // An unqualified name belongs to the first table in the list that has it.
    EXPECT_EQ(q.ResultColumns[1]->SourceTable->CorrelationName, "t");
    // The resolved table's qualifier is stored even though the text gave none.
    EXPECT_EQ(q.ResultColumns[1]->TableQualifier, "t");
    // ORDER BY V matches the alias of the third result column, while 2 is taken as the column
    // number itself.
    EXPECT_EQ(q.OrderByItems[0]->ColumnNumber, 3);
    EXPECT_EQ(q.OrderByItems[1]->ColumnNumber, 2);
    // With no LOCALE clause the locale stays 0.
    EXPECT_EQ(q.Locale, 0u);
}

}  // namespace
}  // namespace engine::sql::sqltest
