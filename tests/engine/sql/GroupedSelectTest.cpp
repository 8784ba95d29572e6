// Grouped SELECTs and aggregates: the rows of grouped queries compared with what SQLite returns
// for them; the dialect's own rules (result types, NULL handling, integer AVG, STDDEV, RUNSUM in
// result order, MIN under the table's collation) over a table of every numeric type; COUNT(*),
// MIN and MAX answered from the table and its indexes; and the plan of a grouped result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sql/ResultRows.h"
#include "engine/storage/Digest.h"
#include "platform/core/Bcd.h"
#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using engine::storage::TFieldDataType;

// A result value as text: floats with ten significant digits, dates and times as their stored
// numbers, BCD as its decimal text.
std::string FieldText(const engine::cursor::TTableCursor& cursor, int position,
                      const std::uint8_t* record) {
    if (cursor.GetFieldValue(position, record, nullptr)) return "NULL";
    if (cursor.GetFieldDefAt(position).DataType == TFieldDataType::Blob) {
        auto& reader = const_cast<engine::cursor::TTableCursor&>(cursor);
        auto* row = const_cast<std::uint8_t*>(record);
        std::uint32_t size = 0;
        reader.OpenBlob(position, row, size, false, false, engine::storage::TBlobOpenMode::Read);
        std::string text(size, '\0');
        if (size > 0) reader.GetBlob(position, row, false, size, text.data(), 0);
        reader.FreeBlob(position, row, false);
        return text;
    }
    engine::expr::TExpToken node;
    ReadFieldNode(cursor, position, record, node);
    char text[64];
    switch (node.DataType) {
        case TFieldDataType::Float:
        case TFieldDataType::Timestamp:
            std::snprintf(text, sizeof text, "%.10g", node.ReadValue<double>());
            return text;
        case TFieldDataType::Date:
        case TFieldDataType::Time:
            return std::to_string(node.ReadValue<std::int32_t>());
        case TFieldDataType::Bcd: {
            platform::TBcd bcd;
            std::memcpy(&bcd, node.Value(), sizeof bcd);
            platform::Currency value;
            platform::BCDToCurr(bcd, value);
            return platform::CurrencyToText(value);
        }
        default:
            return ValueText(node);
    }
}

class GroupedSelectTest : public SqlFixtureTest {
  public:
    GroupedSelectTest() { Load(ThreeTables()); }

    // Our rows in the result's order, the visible columns "|"-separated.
    TRows Run(std::string_view sql, std::string* plan = nullptr) {
        handle = std::make_unique<TQueryStatement>(directory);
        handle->Prepare(sql);
        const TExecuteResult result = handle->Execute({}, plan != nullptr);
        if (plan != nullptr) *plan = result.PlanText;
        engine::cursor::TTableCursor& cursor = *result.ResultCursor;
        const int columns = handle->Statement().VisibleColumnCount();
        TRows rows;
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
            std::string row;
            for (int position = 1; position <= columns; ++position) {
                row += (position > 1 ? "|" : "") + FieldText(cursor, position, record.data());
            }
            rows.push_back(std::move(row));
        }
        EXPECT_EQ(handle->RowsAffected(), static_cast<std::int32_t>(rows.size()));
        return rows;
    }

    TFieldDataType ColumnType(int position) const {
        return handle->Statement().ResultCursor->GetFieldDefAt(position).DataType;
    }

    // Medidas: a group number, a column of each numeric type, a date and a time (rows give
    // them in this order, missing ones NULL), and a text, under a locale whose
    // collation puts accented letters beside their base letters.
    void MakeMeasures(const std::vector<std::vector<std::optional<double>>>& rows,
                      const std::vector<std::string>& names) {
        using testsupport::Field;
        std::unique_ptr<engine::cursor::TTableCursor> cursor =
            engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName("Medidas");
        cursor->Modes().Exclusive = true;
        engine::storage::TTableDefinition definition;
        definition.LocaleId = 1046;
        definition.Fields = {Field(1, "Grupo", TFieldDataType::Integer),
                             Field(2, "Pequeno", TFieldDataType::SmallInt),
                             Field(3, "Inteiro", TFieldDataType::Integer),
                             Field(4, "Real", TFieldDataType::Float),
                             Field(5, "Dia", TFieldDataType::Date),
                             Field(6, "Hora", TFieldDataType::Time),
                             Field(7, "Nome", TFieldDataType::String, 20)};
        definition.Indexes = {engine::storage::TIndexDescriptor{},
                              testsupport::Index("PorInteiro", {3})};
        definition.Indexes[1].FieldDescending[0] = 1;
        definition.Indexes[1].Descending = 1;
        cursor->CreateTable(definition, {});
        cursor->Modes().Exclusive = false;
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            cursor->InitRecord(record.data());
            const auto& row = rows[r];
            const auto put = [&](int field, const auto& value) {
                cursor->SetFieldValue(field, record.data(),
                                      reinterpret_cast<const std::uint8_t*>(&value));
            };
            for (int field = 1; field <= 6; ++field) {
                const std::optional<double> value =
                    static_cast<std::size_t>(field) <= row.size()
                        ? row[static_cast<std::size_t>(field - 1)]
                        : std::optional<double>();
                if (!value) {
                    cursor->SetFieldValue(field, record.data(), nullptr);
                } else if (field == 2) {
                    put(field, static_cast<std::int16_t>(*value));
                } else if (field == 4) {
                    put(field, *value);
                } else {
                    put(field, static_cast<std::int32_t>(*value));
                }
            }
            if (r < names.size() && !names[r].empty()) {
                cursor->SetFieldValue(7, record.data(),
                                      reinterpret_cast<const std::uint8_t*>(names[r].c_str()));
            }
            cursor->AppendRecord(record.data(), {});
        }
    }

    std::unique_ptr<TQueryStatement> handle;
};

TEST_F(GroupedSelectTest, GroupedResultsReturnTheRowsSqliteReturns) {
    struct TCase {
        std::string Ours;
        std::string Theirs;  // empty: the same text
        bool Ordered = false;
    };
    const TCase cases[] = {
        {"SELECT CodAgencia, COUNT(*), SUM(Valor), MIN(Valor), MAX(Valor) FROM Trabalhos GROUP BY "
         "CodAgencia",
         "", true},
        {"SELECT CodAgencia, COUNT(Titulo), MIN(Titulo), MAX(Titulo) FROM Trabalhos GROUP BY "
         "CodAgencia",
         ""},
        {"SELECT Titulo, COUNT(*) FROM Trabalhos WHERE CodTrabalho < 30 GROUP BY Titulo", ""},
        {"SELECT CodAgencia, SUM(Valor) FROM Trabalhos WHERE Valor > 100 GROUP BY CodAgencia", ""},
        {"SELECT a.CodEmpresa, t.CodAgencia, COUNT(*), SUM(t.Valor) FROM Agencias a JOIN "
         "Trabalhos t ON t.CodAgencia = a.CodAgencia GROUP BY a.CodEmpresa, t.CodAgencia",
         ""},
        {"SELECT a.Nome, COUNT(t.CodTrabalho), SUM(t.Valor) FROM Agencias a LEFT JOIN Trabalhos t "
         "ON t.CodAgencia = a.CodAgencia GROUP BY a.Nome",
         ""},
        {"SELECT e.Estado, COUNT(a.CodAgencia) FROM Empresas e LEFT JOIN Agencias a ON "
         "a.CodEmpresa = e.CodEmpresa GROUP BY e.Estado",
         ""},
        {"SELECT CodAgencia, SUM(Valor) FROM Trabalhos GROUP BY CodAgencia HAVING SUM(Valor) > "
         "1000",
         ""},
        {"SELECT CodAgencia, COUNT(*) AS N FROM Trabalhos GROUP BY CodAgencia HAVING N >= 4 AND "
         "CodAgencia < 8",
         "SELECT CodAgencia, COUNT(*) AS N FROM Trabalhos GROUP BY CodAgencia HAVING N >= 4 AND "
         "CodAgencia < 8"},
        {"SELECT CodAgencia, SUM(Valor) AS S FROM Trabalhos GROUP BY CodAgencia ORDER BY S DESC, "
         "CodAgencia TOP 3",
         "SELECT CodAgencia, SUM(Valor) AS S FROM Trabalhos GROUP BY CodAgencia ORDER BY S DESC, "
         "CodAgencia LIMIT 3",
         true},
        {"SELECT CodAgencia, SUM(Valor) * 2 + COUNT(*), MAX(Valor) - MIN(Valor) FROM Trabalhos "
         "GROUP BY CodAgencia",
         ""},
        {"SELECT CodAgencia, COUNT(*) FROM Trabalhos WHERE CodAgencia IN (SELECT CodAgencia FROM "
         "Agencias WHERE CodEmpresa = 2) GROUP BY CodAgencia",
         ""},
        {"SELECT DISTINCT CodAgencia, COUNT(*) FROM Trabalhos GROUP BY CodAgencia",
         "SELECT CodAgencia, COUNT(*) FROM Trabalhos GROUP BY CodAgencia"},
        {"SELECT COUNT(*), SUM(Valor), MIN(Valor), MAX(Valor), COUNT(Titulo) FROM Trabalhos", ""},
        {"SELECT COUNT(*), SUM(Valor), MIN(Titulo), COUNT(Titulo) FROM Trabalhos WHERE Valor > "
         "1000",
         ""},
        {"SELECT COUNT(*) FROM Trabalhos WHERE CodAgencia = 3", ""},
        {"SELECT COUNT(*) FROM Trabalhos WHERE Valor > 250", ""},
        {"SELECT MIN(CodAgencia) FROM Trabalhos", ""},
        {"SELECT MAX(CodAgencia) FROM Trabalhos WHERE CodAgencia < 9", ""},
        {"SELECT MAX(Titulo) FROM Trabalhos", ""},
        {"SELECT MAX(CodEmpresa) FROM Agencias WHERE CodEmpresa > 1000", ""},
        {"SELECT COUNT(*) * 10, SUM(Valor) - MAX(Valor) FROM Trabalhos WHERE CodAgencia = 4", ""},
    };
    CompareWithSqlite(cases, [&](std::string_view sql) { return Run(sql); });
}

TEST_F(GroupedSelectTest, AggregatesFollowTheTypeAndNullRules) {
    // Grupo, Pequeno, Inteiro, Real, Dia
    using V = std::optional<double>;
    MakeMeasures({{1, 30000, 2000000000, 1, 1},
                  {1, 30000, 2000000000, 2, 2},
                  {2, 1, 1, 2, V()},
                  {2, V(), 2, 4, V()},
                  {3, V(), V(), V(), V()},
                  {4, 5, V(), 0.5, V()},
                  {4, 7, -5, V(), V()},
                  {4, 6, -7, V(), V()},
                  {5, 1, 1, 1, V()},
                  {6, 2, V(), V(), V()},
                  {7, 3, 2, V(), V()}},
                 {"b", "B", "\xE1", "", "", "c", "", "", "", "", ""});
    struct TCase {
        std::string Sql;
        TRows Rows;
        std::vector<TFieldDataType> Types;  // of the columns, when they matter
    };
    using T = TFieldDataType;
    const TCase cases[] = {
        // SUM of INTEGER is a LARGEINT past 2,147,483,647; of SMALLINT an INTEGER.
        {"SELECT SUM(Inteiro), SUM(Pequeno) FROM Medidas WHERE Grupo = 1",
         {"4000000000|60000"},
         {T::LargeInt, T::Integer}},
        // AVG of integers truncates; of floats does not.
        {"SELECT AVG(Inteiro), AVG(Real) FROM Medidas WHERE Grupo = 2",
         {"1|3"},
         {T::LargeInt, T::Float}},
        {"SELECT AVG(Pequeno), AVG(Real) FROM Medidas WHERE Grupo = 1 OR Grupo = 5",
         {"20000|1.333333333"},
         {T::Integer, T::Float}},
        // NULLs count nowhere: MAX of NULL, -5, -7 is -5; COUNT of a group of NULLs is 0.
        {"SELECT Grupo, MAX(Inteiro), MIN(Inteiro), COUNT(Inteiro), COUNT(*), SUM(Inteiro), "
         "AVG(Real) FROM Medidas WHERE Grupo >= 3 AND Grupo <= 4 GROUP BY Grupo",
         {"3|NULL|NULL|0|1|NULL|NULL", "4|-5|-7|2|3|-12|0.5"},
         {T::Integer, T::Integer, T::Integer, T::Integer, T::Integer, T::LargeInt, T::Float}},
        // STDDEV: 0 for one value, sqrt(2) for 2 and 4, NULL without values.
        {"SELECT Grupo, STDDEV(Real) FROM Medidas WHERE Grupo <= 3 GROUP BY Grupo",
         {"1|0.7071067812", "2|1.414213562", "3|NULL"},
         {T::Integer, T::Float}},
        {"SELECT STDDEV(Inteiro) FROM Medidas WHERE Grupo = 5", {"0"}, {T::Float}},
        // RUNSUM follows the result's order; a NULL row shows the total so far.
        {"SELECT Grupo, RUNSUM(Inteiro) FROM Medidas WHERE Grupo >= 5 GROUP BY Grupo",
         {"5|1", "6|1", "7|3"},
         {T::Integer, T::LargeInt}},
        {"SELECT Grupo, RUNSUM(Inteiro) FROM Medidas WHERE Grupo >= 5 GROUP BY Grupo ORDER BY "
         "Grupo DESC",
         {"7|2", "6|2", "5|3"},
         {}},
        {"SELECT Grupo, RUNSUM(Inteiro) FROM Medidas WHERE Grupo >= 3 AND Grupo <= 5 GROUP BY "
         "Grupo",
         {"3|NULL", "4|-12", "5|-11"},
         {}},
        {"SELECT Grupo, RUNSUM(Real), RUNSUM(Pequeno), RUNSUM(CAST(Real AS DECIMAL(10, 2))) "
         "FROM Medidas WHERE Grupo >= 4 GROUP BY Grupo",
         {"4|0.5|18|0.5", "5|1.5|19|1.5", "6|1.5|21|1.5", "7|1.5|24|1.5"},
         {T::Integer, T::Float, T::Integer, T::Bcd}},
        // MIN and MAX of texts under the table's collation, not byte order.
        {"SELECT MIN(Nome), MAX(Nome) FROM Medidas", {"\xE1|c"}, {}},
        // Dates are averaged as day numbers.
        {"SELECT AVG(Dia), MIN(Dia), MAX(Dia) FROM Medidas",
         {"1|1|2"},
         {T::Date, T::Date, T::Date}},
        // An expression over aggregates reads the finished group.
        {"SELECT Grupo, SUM(Inteiro) / COUNT(Inteiro), AVG(Real) * 2 FROM Medidas WHERE Grupo "
         "= 2 GROUP BY Grupo",
         {"2|1.5|6"},
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        TRows ours;
        const TRaised raised = Raised([&] { ours = Run(c.Sql); });
        ASSERT_EQ(raised.Code, 0) << raised.Message;
        EXPECT_EQ(ours, c.Rows);
        for (std::size_t i = 0; i < c.Types.size(); ++i) {
            EXPECT_EQ(ColumnType(static_cast<int>(i + 1)), c.Types[i]) << "column " << i + 1;
        }
    }
}

TEST_F(GroupedSelectTest, AverageOfDatesAndTimesDoesNotWrapOverManyRows) {
    // 3,000 dates around day 738,000: their sum passes 2,147,483,647 after 2,910 rows.
    std::vector<std::vector<std::optional<double>>> rows;
    for (int i = 0; i < 3000; ++i) {
        rows.push_back({1, 1, 1, 1, 738'000 + (i % 3) - 1, 86'000'000 + (i % 3) * 100'000});
    }
    MakeMeasures(rows, {});
    EXPECT_EQ(Run("SELECT AVG(Dia), COUNT(*) FROM Medidas"), TRows{"738000|3000"});
    EXPECT_EQ(Run("SELECT AVG(Hora) FROM Medidas"), TRows{"86100000"});
}

TEST_F(GroupedSelectTest, StandardDeviationOfEqualValuesIsZeroWhateverTheRounding) {
    // 74 values of 0.3: the sum of squares less the squared sum over n rounds to just below 0.
    std::vector<std::vector<std::optional<double>>> rows(74, {1, 1, 1, 0.3, 1});
    MakeMeasures(rows, {});
    EXPECT_EQ(Run("SELECT STDDEV(Real) FROM Medidas"), TRows{"0"});
}

TEST_F(GroupedSelectTest, CountAndExtremesComeFromTheTableAndItsIndexes) {
    using V = std::optional<double>;
    MakeMeasures({{1, 1, V(), 1, V()}, {2, 1, 5, 1, V()}, {3, 1, -3, 1, V()}, {4, 1, V(), 1, V()}},
                 {});
    struct TCase {
        std::string Sql;
        std::string Row;
        bool Indexed;
    };
    // PorInteiro is descending: MIN walks it from its last entry, MAX from its first; NULL
    // entries are passed over, and an index holding only NULLs gives one NULL row.
    const TCase cases[] = {
        {"SELECT COUNT(*) FROM Medidas", "4", true},
        {"SELECT COUNT(*) FROM Medidas WHERE Grupo > 1", "3", true},
        {"SELECT MIN(Inteiro) FROM Medidas", "-3", true},
        {"SELECT MAX(Inteiro) FROM Medidas", "5", true},
        {"SELECT MAX(Inteiro) FROM Medidas WHERE Grupo <> 2", "-3", true},
        {"SELECT MIN(Inteiro) FROM Medidas WHERE Grupo = 1 OR Grupo = 4", "NULL", true},
        {"SELECT MAX(Inteiro) FROM Medidas WHERE Grupo > 10", "NULL", true},
        {"SELECT MAX(Grupo) FROM Medidas WHERE Inteiro IS NULL", "4", false},
        {"SELECT COUNT(Inteiro) FROM Medidas", "2", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        std::string plan;
        TRows ours;
        const TRaised raised = Raised([&] { ours = Run(c.Sql, &plan); });
        ASSERT_EQ(raised.Code, 0) << raised.Message;
        EXPECT_EQ(ours, TRows{c.Row});
        EXPECT_EQ(handle->Statement().IndexedAggregate, c.Indexed);
        EXPECT_NE(plan.find("Result set will consist of one grouped row"), std::string::npos)
            << plan;
    }
}

// MIN and MAX agree with the walk and with SQLite whatever index the column has: only an index
// that orders the texts as MIN and MAX compare them (case-sensitively, under the statement's
// locale) answers them; one that ignores case would give "Agencia 00030" for the MAX of
// agencies of which some are written in lower case, and "a" for the MIN of b, B, a, A.
TEST_F(GroupedSelectTest, ExtremesOfTextsAgreeWithTheWalkWhateverIndexTheColumnHas) {
    using T = TFieldDataType;
    struct TLayout {
        std::string Name;
        std::vector<bool> NoCaseIndexes;  // one secondary index on Agencia and one on Letra each
        bool Indexed;                     // whether an index may answer
    };
    const TLayout layouts[] = {
        {"SemIndice", {}, false},
        {"SemCaixa", {true}, false},
        {"ComCaixa", {false}, true},
        {"Ambos", {true, false}, true},
    };
    for (const TLayout& layout : layouts) {
        SCOPED_TRACE(layout.Name);
        std::vector<engine::storage::TIndexDescriptor> indexes;
        for (std::size_t i = 0; i < layout.NoCaseIndexes.size(); ++i) {
            for (std::int16_t field : {2, 3}) {
                engine::storage::TIndexDescriptor index = testsupport::Index(
                    "Por" + std::to_string(field) + "_" + std::to_string(i), {field});
                index.CaseInsensitive = layout.NoCaseIndexes[i] ? 1 : 0;
                indexes.push_back(index);
            }
        }
        TTableData table{layout.Name,
                         {{"Cod", T::Integer}, {"Agencia", T::String, 20}, {"Letra", T::String, 2}},
                         {},
                         {}};
        const char* letters[] = {"b", "B", "a", "A"};
        for (int i = 1; i <= 30; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%s %05d", i % 4 == 0 ? "agencia" : "Agencia", i);
            table.Rows.push_back(
                {i, std::string(name), i <= 4 ? TValue(std::string(letters[i - 1])) : TValue()});
        }
        std::vector<engine::storage::TFieldDescriptor> fields;
        for (std::size_t i = 0; i < table.Columns.size(); ++i) {
            fields.push_back(testsupport::Field(static_cast<std::int16_t>(i + 1),
                                                table.Columns[i].Name, table.Columns[i].Type,
                                                table.Columns[i].Size));
        }
        MakeTable(table.Name, fields, indexes);
        Fill(table);
        sqlite.Load(table);
        for (const std::string aggregate :
             {"MIN(Agencia)", "MAX(Agencia)", "MIN(Letra)", "MAX(Letra)"}) {
            const std::string sql = "SELECT " + aggregate + " FROM " + layout.Name;
            SCOPED_TRACE(sql);
            const TRows ours = Run(sql);
            EXPECT_EQ(handle->Statement().IndexedAggregate, layout.Indexed);
            EXPECT_EQ(ours, sqlite.Query(sql));
            // The walk over the rows, which no index answers, gives the same value.
            TRows walked = Run("SELECT " + aggregate + ", COUNT(*) FROM " + layout.Name);
            ASSERT_EQ(walked.size(), 1u);
            EXPECT_EQ(ours, TRows{walked[0].substr(0, walked[0].rfind('|'))});
            // Under another locale than the table's no index answers, and the walk agrees.
            const TRows other = Run(sql + " LOCALE CODE 1046");
            EXPECT_FALSE(handle->Statement().IndexedAggregate);
            walked =
                Run("SELECT " + aggregate + ", COUNT(*) FROM " + layout.Name + " LOCALE CODE 1046");
            ASSERT_EQ(walked.size(), 1u);
            EXPECT_EQ(other, TRows{walked[0].substr(0, walked[0].rfind('|'))});
        }
        EXPECT_EQ(Run("SELECT MAX(Agencia) FROM " + layout.Name), TRows{"agencia 00028"});
        EXPECT_EQ(Run("SELECT MIN(Letra) FROM " + layout.Name), TRows{"A"});
    }
    // Under a collation, texts that differ only by an accent compare equal: the walk keeps the
    // first of them it meets, which no index order gives for both MIN and MAX.
    {
        std::unique_ptr<engine::cursor::TTableCursor> cursor =
            engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName("Acentos");
        cursor->Modes().Exclusive = true;
        engine::storage::TTableDefinition definition;
        definition.LocaleId = 1046;
        definition.Fields = {testsupport::Field(1, "Nome", T::String, 10)};
        definition.Indexes = {engine::storage::TIndexDescriptor{},
                              testsupport::Index("PorNome", {1})};
        cursor->CreateTable(definition, {});
        cursor->Modes().Exclusive = false;
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (const char* name : {"\xE1", "\xC1", "a", "A"}) {
            cursor->InitRecord(record.data());
            cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(name));
            cursor->AppendRecord(record.data(), {});
        }
    }
    for (const std::string aggregate : {"MIN(Nome)", "MAX(Nome)"}) {
        SCOPED_TRACE(aggregate);
        const TRows ours = Run("SELECT " + aggregate + " FROM Acentos");
        EXPECT_FALSE(handle->Statement().IndexedAggregate);
        const TRows walked = Run("SELECT " + aggregate + ", COUNT(*) FROM Acentos");
        ASSERT_EQ(walked.size(), 1u);
        EXPECT_EQ(ours, TRows{walked[0].substr(0, walked[0].rfind('|'))});
    }
}

// The routines that finish group rows, on rows of a result's layout: running sums start at the
// first row and add each later row's present value, a row without one showing the total so far
// and rows before the first value staying NULL; an expression over aggregates is evaluated from
// its row's hidden aggregate columns.
TEST_F(GroupedSelectTest, GroupRowsAreFinishedByTheirOwnRoutines) {
    MakeMeasures({{1, 1, 1, 1}}, {});
    Run("SELECT Grupo, RUNSUM(Inteiro), RUNSUM(Real), SUM(Inteiro) * 2 FROM Medidas GROUP BY "
        "Grupo");
    TDataQuery& statement = handle->Statement();
    engine::cursor::TTableCursor& result = *statement.ResultCursor;
    using TRecord = std::vector<std::uint8_t>;
    const auto put = [&](TRecord& row, int position, std::optional<double> value) {
        if (!value) {
            result.SetFieldValue(position, row.data(), nullptr);
        } else if (position == 3) {
            result.SetFieldValue(position, row.data(), reinterpret_cast<const std::uint8_t*>(&*value));
        } else {
            const auto n = static_cast<std::int64_t>(*value);
            result.SetFieldValue(position, row.data(), reinterpret_cast<const std::uint8_t*>(&n));
        }
    };
    // RUNSUM(Inteiro) (a LARGEINT) and RUNSUM(Real) over four rows.
    const std::optional<double> none;
    const std::vector<std::pair<std::optional<double>, std::optional<double>>> values = {
        {none, 1.5}, {5, none}, {none, 2}, {-7, 0.25}};
    std::vector<TRecord> rows(values.size(), TRecord(result.GetRecordSize(), 0));
    TRecord running(result.GetRecordSize(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        result.InitRecord(rows[i].data());
        put(rows[i], 2, values[i].first);
        put(rows[i], 3, values[i].second);
        if (i == 0) {
            statement.StartRunningSums(rows[i].data(), running.data());
        } else {
            statement.AddRunningSums(rows[i].data(), running.data());
        }
    }
    TRows shown;
    for (const TRecord& row : rows) {
        shown.push_back(FieldText(result, 2, row.data()) + "|" + FieldText(result, 3, row.data()));
    }
    EXPECT_EQ(shown, (TRows{"NULL|1.5", "5|1.5", "5|3.5", "-2|3.75"}));
    // SUM(Inteiro) * 2 reads the hidden SUM column behind the visible ones.
    ASSERT_EQ(statement.ResultColumns.size(), 5u);
    TRecord row(result.GetRecordSize(), 0);
    result.InitRecord(row.data());
    put(row, 5, 21);
    statement.EvaluateAggregateExpressions(row.data());
    EXPECT_EQ(FieldText(result, 4, row.data()), "42");
}

TEST_F(GroupedSelectTest, AGroupKeepsTheMemoOfItsFirstRow) {
    using testsupport::Field;
    MakeTable("Notas", {Field(1, "Grupo", TFieldDataType::Integer),
                        Field(2, "Texto", TFieldDataType::Blob, 0,
                              engine::storage::TFieldSubType::Memo)});
    std::unique_ptr<engine::cursor::TTableCursor> cursor =
        engine::cursor::TTableCursor::Create(directory);
    cursor->SetTableName("Notas");
    cursor->OpenCursor();
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    const std::pair<std::int32_t, std::string> rows[] = {
        {1, "primeira"}, {2, ""}, {1, "segunda"}, {3, "outra"}, {2, "quarta"}, {3, "quinta"}};
    for (const auto& [group, text] : rows) {
        cursor->InitRecord(record.data());
        cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&group));
        if (text.empty()) {
            cursor->SetFieldValue(2, record.data(), nullptr);
        } else {
            std::uint32_t size = 0;
            cursor->OpenBlob(2, record.data(), size, true, false,
                             engine::storage::TBlobOpenMode::ReadWrite);
            cursor->PutBlob(2, record.data(), false, static_cast<std::uint32_t>(text.size()),
                            text.data(), 0);
        }
        cursor->AppendRecord(record.data(), {});
        cursor->FreeAllBlobs(true);
    }
    cursor.reset();
    // Each group's row is written as the group starts (its memo with it) and rewritten with
    // the finished aggregates; a group HAVING refuses goes again. The running sums are made
    // before HAVING, so group 3's 6 stays in them.
    EXPECT_EQ(Run("SELECT Grupo, Texto, COUNT(*), RUNSUM(Grupo) FROM Notas GROUP BY Grupo "
                  "HAVING COUNT(*) > 1 AND Grupo < 3 ORDER BY Grupo DESC"),
              (TRows{"2|NULL|2|10", "1|primeira|2|12"}));
    EXPECT_EQ(Run("SELECT Grupo, Texto FROM Notas GROUP BY Grupo"),
              (TRows{"1|primeira", "2|NULL", "3|outra"}));
}

// A record whose memo cannot be read (its stored reference torn to -1, as a failed write can
// leave it): every statement that reads the memo raises the error, the COUNT(*) that the
// table's view answers as well as the SELECT that walks the rows, with or without an index
// beside the memo's condition; the statements that do not read it answer.
TEST_F(GroupedSelectTest, ACountOverAnUnreadableMemoRaisesTheErrorOfTheSelect) {
    using testsupport::Field;
    MakeTable("M", {Field(1, "A", TFieldDataType::Integer),
                    Field(2, "T", TFieldDataType::Blob, 0, engine::storage::TFieldSubType::Memo)},
              {testsupport::Index("PorA", {1})});
    std::unique_ptr<engine::cursor::TTableCursor> cursor =
        engine::cursor::TTableCursor::Create(directory);
    cursor->SetTableName("M");
    cursor->OpenCursor();
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    const std::string texts[] = {"Zebra", "abelha", "Zorro", "zinco", "Zagueiro", "Zulu"};
    for (std::int32_t a = 1; a <= 6; ++a) {
        cursor->InitRecord(record.data());
        cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&a));
        const std::string& text = texts[a - 1];
        std::uint32_t size = 0;
        cursor->OpenBlob(2, record.data(), size, true, false,
                         engine::storage::TBlobOpenMode::ReadWrite);
        cursor->PutBlob(2, record.data(), false, static_cast<std::uint32_t>(text.size()),
                        text.data(), 0);
        cursor->AppendRecord(record.data(), {.ComputeHash = true});
        cursor->FreeAllBlobs(true);
    }
    // Record 3's stored bytes, found in the data file and given the reference -1 (its hash
    // made again, so that only the reference is wrong).
    cursor->SetToBegin();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    const std::size_t stored = cursor->GetStoredRecordSize();
    const std::size_t at = cursor->GetTableFieldDef(2)->Offset + 1u;
    cursor.reset();
    session->FreeDirectories();
    const std::string path = folder.Path() + "/M.dat";
    std::string bytes;
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            bytes.append(chunk, n);
        }
        std::fclose(file);
    }
    // The fields after the record's header (its status and links may differ from the copy).
    const std::size_t header = engine::storage::kRecordHeaderSize;
    const std::size_t found = bytes.find(
        std::string(reinterpret_cast<const char*>(record.data()) + header, stored - header));
    ASSERT_NE(found, std::string::npos);
    ASSERT_GE(found, header);
    const std::size_t place = found - header;
    std::memcpy(record.data(), bytes.data() + place, header);
    const std::int32_t torn = -1;
    std::memcpy(record.data() + at, &torn, sizeof torn);
    const engine::storage::TMD5Digest hash =
        engine::storage::MD5Buffer(record.data() + engine::storage::kRecordHeaderSize,
                                   stored - engine::storage::kRecordHeaderSize);
    std::memcpy(record.data() + engine::storage::kRecordHashOffset, hash.data(), hash.size());
    bytes.replace(place, stored, reinterpret_cast<const char*>(record.data()), stored);
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    }
    directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});

    const TRaised select = Raised([&] { Run("SELECT A FROM M WHERE T LIKE 'Z%'"); });
    ASSERT_EQ(select.Code, engine::storage::KESTRA_INVALIDBLOBOFFSET);
    for (const char* sql : {"SELECT COUNT(*) FROM M WHERE T LIKE 'Z%'",
                            "SELECT COUNT(*) FROM M WHERE A > 1 AND T LIKE 'Z%'",
                            "SELECT COUNT(A) FROM M WHERE T LIKE 'Z%'",
                            "SELECT MAX(A) FROM M WHERE T LIKE 'Z%'",
                            "SELECT A, COUNT(*) FROM M WHERE T LIKE 'Z%' GROUP BY A"}) {
        SCOPED_TRACE(sql);
        TRows rows;
        const TRaised raised = Raised([&] { rows = Run(sql); });
        EXPECT_EQ(raised.Code, select.Code) << (rows.empty() ? "" : rows.front());
    }
    EXPECT_EQ(Run("SELECT COUNT(*) FROM M WHERE A > 3"), TRows{"3"});
    EXPECT_EQ(Run("SELECT COUNT(*) FROM M"), TRows{"6"});
}

TEST_F(GroupedSelectTest, ThePlanNamesTheGroupingColumnsAndHaving) {
    std::string plan;
    Run("SELECT CodAgencia, SUM(Valor) FROM Trabalhos GROUP BY CodAgencia HAVING SUM(Valor) > 10",
        &plan);
    std::erase(plan, '\r');
    const std::string expected =
        "Result set will consist of one or more grouped rows\n\n"
        "Result set will be grouped by the following column(s) using a temporary index:\n\n"
        "CodAgencia\n\n"
        "The expression:\n\n"
        "SUM(Valor) > 10\n\n"
        "will be applied to each grouped row in the result set after the result set is\n"
        "generated\n\n"
        "Result set will be ordered by the temporary index created for the grouping\n";
    EXPECT_NE(plan.find(expected), std::string::npos) << plan;
}

TEST_F(GroupedSelectTest, MoreGroupByItemsThanAnIndexHoldsAreRefused) {
    const auto items = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += (i > 0 ? ", " : "") + std::string("CodAgencia");
        return text;
    };
    struct TCase {
        std::string Sql;
        std::string Message;  // empty: prepared and run
    };
    const TCase cases[] = {
        {"SELECT CodAgencia, COUNT(*) FROM Trabalhos GROUP BY " + items(127), ""},
        {"SELECT CodAgencia, COUNT(*) FROM Trabalhos GROUP BY " + items(128),
         "Maximum number of GROUP BY columns (127) exceeded"},
        {"SELECT CodAgencia, COUNT(*) FROM Trabalhos GROUP BY " + items(128) +
             " ORDER BY CodAgencia",
         ""},
        {"SELECT CodAgencia, COUNT(*) FROM Trabalhos GROUP BY " + items(129) +
             " ORDER BY CodAgencia",
         "Maximum number of GROUP BY columns (128) exceeded"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql.substr(0, 80));
        TRows ours;
        const TRaised raised = Raised([&] { ours = Run(c.Sql); });
        if (c.Message.empty()) {
            ASSERT_EQ(raised.Code, 0) << raised.Message;
            EXPECT_EQ(ours.size(), 11u);
        } else {
            EXPECT_NE(raised.Message.find(c.Message), std::string::npos) << raised.Message;
            // At the first item beyond the limit.
            EXPECT_EQ(raised.Column, static_cast<int>(c.Sql.find("GROUP BY") + 10 +
                                                      (c.Message.find("127") != std::string::npos
                                                           ? 127
                                                           : 128) *
                                                          12));
        }
    }
}

}  // namespace
}  // namespace engine::sql::sqltest
