// A SELECT prepared once and executed for one parameter value after another (a form's lookup by
// key): each execution returns the rows that a statement prepared for those values alone
// returns, or raises the same error, whatever the values before it were (other values,
// another type, NULL, a text pattern), and sees the rows another session added or deleted in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using engine::storage::TFieldDataType;

// Deletes the first record whose first field holds code.
void DeleteByCode(engine::cursor::TTableCursor& cursor, std::int32_t code) {
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::int32_t value = 0;
        cursor.GetFieldValue(1, record.data(), reinterpret_cast<std::uint8_t*>(&value));
        if (value == code) {
            cursor.DeleteRecord(record.data(), false);
            return;
        }
    }
}

// A statement and its runs: the values of each, and its row limit (none when missing).
struct TCase {
    std::string Sql;
    std::vector<std::vector<TParam>> Runs;
    std::vector<std::int32_t> Limits = {};
};

class PreparedSelectTest : public SqlFixtureTest {
  public:
    PreparedSelectTest() { Load(ThreeTables()); }

    // The rows of one execution of handle for values, in the result's order.
    static TRows Execute(TQueryStatement& handle, const std::vector<TParam>& values) {
        const TParamRecord record(values);
        const TExecuteResult result = handle.Execute(record.Params());
        EXPECT_NE(result.ResultCursor, nullptr);
        if (result.ResultCursor == nullptr) return {};
        return ReadRows(*result.ResultCursor, handle.Statement().VisibleColumnCount());
    }

    // The rows of a statement prepared for these values (and row limit) alone.
    TRows Fresh(std::string_view sql, const std::vector<TParam>& values, std::int32_t limit = -1) {
        TQueryStatement handle(directory);
        handle.SetMaxRowCount(limit);
        handle.Prepare(sql);
        return Execute(handle, values);
    }

    // Each case's statement prepared once and executed for each run's values and row limit.
    void RunCases(const std::vector<TCase>& cases);

    // Another session adds agency 13 "Ni" of company 3 and deletes the agency of code deleted.
    void AddNiAndDeleteInAnotherSession(std::int32_t deleted) {
        engine::storage::TDataSession other(&engine);
        engine::storage::TDataDirectory* elsewhere =
            other.OpenDataDirectory("Outra", folder.Path(), {});
        {
            std::unique_ptr<engine::cursor::TTableCursor> cursor =
                engine::cursor::TTableCursor::Create(elsewhere);
            cursor->SetTableName("Agencias");
            cursor->OpenCursor();
            std::vector<std::uint8_t> record(cursor->GetRecordSize());
            cursor->InitRecord(record.data());
            const std::int32_t code = 13;
            const std::int32_t company = 3;
            cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&code));
            cursor->SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(&company));
            cursor->SetFieldValue(3, record.data(), reinterpret_cast<const std::uint8_t*>("Ni"));
            cursor->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
            DeleteByCode(*cursor, deleted);
        }
        other.FreeDirectories();
    }

    // The rows of an execution, or the error it raised.
    static TRows Outcome(const std::function<TRows()>& run) {
        TRows rows;
        const TRaised raised = Raised([&] { rows = run(); });
        if (raised.Code != 0) return {"error " + std::to_string(raised.Code) + ": " + raised.Message};
        return rows;
    }
};

void PreparedSelectTest::RunCases(const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
        TQueryStatement prepared(directory);
        prepared.Prepare(c.Sql);
        for (std::size_t run = 0; run < c.Runs.size(); ++run) {
            const std::int32_t limit = run < c.Limits.size() ? c.Limits[run] : -1;
            SCOPED_TRACE(c.Sql + " / run " + std::to_string(run + 1) + " / limit " +
                         std::to_string(limit));
            const TRows expected = Outcome([&] { return Fresh(c.Sql, c.Runs[run], limit); });
            prepared.SetMaxRowCount(limit);
            EXPECT_EQ(Outcome([&] { return Execute(prepared, c.Runs[run]); }), expected);
        }
    }
}

TEST_F(PreparedSelectTest, EachExecutionReturnsWhatAStatementPreparedForItsValuesReturns) {
    const TNull nullInteger;
    const TNull nullText{TFieldDataType::String};
    const std::vector<TCase> cases = {
        // An indexed key: other keys, a key no row has, NULL, a text, a fraction, and back.
        {"SELECT CodAgencia, Nome FROM Agencias WHERE CodAgencia = ?",
         {{4}, {7}, {99}, {nullInteger}, {5}, {std::string("6")}, {7.5}, {7.0}, {3}}},
        // An indexed condition and a row condition on one parameter each.
        {"SELECT CodAgencia, Nome FROM Agencias WHERE CodEmpresa = ? AND Nome > ?",
         {{2, std::string("E")},
          {1, std::string("B")},
          {2, nullText},
          {4, std::string("A")},
          {nullInteger, std::string("A")},
          {1, std::string("A")}}},
        // A text without an index: plain values, trailing-asterisk patterns of several
        // lengths, NULL.
        {"SELECT CodTrabalho, Titulo FROM Trabalhos WHERE Titulo = ?",
         {{std::string("Trabalho 3")},
          {std::string("Trabalho 4")},
          {std::string("Trabalho 1*")},
          {std::string("Trabalho 2*")},
          {std::string("*")},
          {nullText},
          {std::string("Trabalho 5")}}},
        {"SELECT Nome FROM Agencias WHERE Nome LIKE ?",
         {{std::string("E%")},
          {std::string("Ga%")},
          {std::string("%ta")},
          {std::string("%")},
          {nullText},
          {std::string("D%")}}},
        {"SELECT CodTrabalho FROM Trabalhos WHERE CodAgencia BETWEEN ? AND ? ORDER BY CodTrabalho",
         {{2, 4}, {5, 5}, {4, 2}, {1, nullInteger}, {8, 10}}},
        {"SELECT CodTrabalho, Valor FROM Trabalhos WHERE CodAgencia IN (?, ?) AND Valor < ?",
         {{1, 3, 300}, {2, 2, 500}, {50, 1, 100}, {nullInteger, 4, 400}, {4, 6, 250}}},
    };
    RunCases(cases);
}

// A row limit keeps the first rows of the table's index order, also after executions without
// one (which may read the table in the order its records lie in and stay so) and after a
// parameter that sends the WHERE to another plan. Work 3 is deleted and work 41 takes its
// place in the file, so record order and index order differ.
TEST_F(PreparedSelectTest, ARowLimitKeepsTheFirstRowsOfTheIndexWhateverTheRunsBefore) {
    {
        std::unique_ptr<engine::cursor::TTableCursor> cursor =
            engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName("Trabalhos");
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        DeleteByCode(*cursor, 3);
        cursor->InitRecord(record.data());
        const std::int32_t values[] = {41, 4, 0, 120};
        for (int field : {1, 2, 4}) {
            cursor->SetFieldValue(field, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(&values[field - 1]));
        }
        cursor->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
        ASSERT_EQ(cursor->GetPhysicalRecNo(), 3) << "work 41 reuses the deleted work's place";
    }
    const TNull nullInteger;
    const std::vector<TCase> cases = {
        {"SELECT CodTrabalho, CodAgencia FROM Trabalhos WHERE CodAgencia BETWEEN ? AND ?",
         {{2, 6}, {2, 6}, {2, 6}, {1, 5}, {1, 5}, {nullInteger, 6}, {2, 6}, {2, 6}, {4, 4}},
         {-1, 2, -1, -1, 3, -1, 2, -1, 1}},
        {"SELECT CodTrabalho FROM Trabalhos WHERE CodAgencia = ?",
         {{4}, {4}, {7.5}, {4}, {4.0}, {4}, {4}},
         {-1, 1, -1, 1, -1, -1, 1}},
        {"SELECT CodTrabalho FROM Trabalhos WHERE CodAgencia IN (?, ?) OR CodTrabalho = ?",
         {{4, 5, 7}, {4, 5, 7}, {4, 5, 7}, {5, 4, 41}, {5, 4, 41}},
         {-1, 2, -1, -1, 3}},
    };
    RunCases(cases);
}

// A one-table WHERE answered by a key range keeps its choice of index between executions and
// places the range again for each execution's values: a value of another type, NULL, one
// out of the field's range or one that gives no range at all sends it back to a new
// distribution, and the next executions key it again.
TEST_F(PreparedSelectTest, AKeptKeyRangeFollowsEachExecutionsValues) {
    const TNull nullInteger;
    const std::vector<TCase> cases = {
        // The range and a row condition for the rest.
        {"SELECT CodTrabalho, Titulo FROM Trabalhos WHERE CodAgencia = ? AND Valor > ?",
         {{3, 100},
          {3, 400},
          {50, 0},
          {11, 0},
          {nullInteger, 0},
          {3, nullInteger},
          {4, 100},
          {4.0, 100},
          {3.0e9, 0},
          {std::string("x"), 0},
          {4, 100},
          {8, 0}}},
        // The keyed column second; two parts on two indexes of the table.
        {"SELECT CodTrabalho FROM Trabalhos WHERE Valor < ? AND CodAgencia = ?",
         {{300, 1}, {300, 2}, {0, 2}, {500, nullInteger}, {500, 2}, {500, 7.0}}},
        {"SELECT CodAgencia, Nome FROM Agencias WHERE CodAgencia = ? AND CodEmpresa = ?",
         {{3, 2}, {3, 1}, {9, 1}, {12, 98}, {nullInteger, 1}, {1, nullInteger}, {1, 1}, {8, 99}}},
        // The same column twice: a range for one value, none when they differ.
        {"SELECT CodAgencia, Nome FROM Agencias WHERE CodAgencia = ? AND CodAgencia = ?",
         {{5, 5}, {5, 6}, {6, 6}, {nullInteger, 6}, {7, 7}}},
    };
    RunCases(cases);
}

// A kept key range placed again from the values alone: a value folded into the column's type,
// an expression of a parameter, a text key (the range and a row condition for the rest), a
// text that makes the comparison a prefix one, an empty or blank-ended text, a value outside a
// SMALLINT key, an indexed COUNT(*): each execution returns what a new statement returns.
TEST_F(PreparedSelectTest, AKeptKeyRangeTakesEachExecutionsValuesAsTheyCome) {
    Run("CREATE INDEX iNome ON Empresas (Nome)");
    Run("CREATE TABLE Pecas (Codigo SMALLINT, Nome VARCHAR(10))");
    Run("CREATE INDEX iCodigo ON Pecas (Codigo)");
    Run("INSERT INTO Pecas VALUES (5, 'cinco')");
    Run("INSERT INTO Pecas VALUES (-7, 'menos sete')");
    const TNull nullInteger;
    const TNull nullText{TFieldDataType::String};
    const std::vector<TCase> cases = {
        {"SELECT CodTrabalho, Valor FROM Trabalhos WHERE CodAgencia = ? + 1",
         {{3}, {4}, {nullInteger}, {2.0}, {9}, {1.5}, {3}}},
        {"SELECT CodEmpresa, Estado FROM Empresas WHERE Nome = ?",
         {{std::string("Empresa 2")},
          {std::string("Empresa 5")},
          {std::string("Empresa 5*")},
          {std::string("Empresa 3")},
          {std::string("Empresa 9")},
          {nullText},
          {std::string("Empresa 1")},
          {std::string("")},
          {std::string("Empresa 4 ")},
          {std::string("Empresa 4")}}},
        {"SELECT CodEmpresa FROM Empresas WHERE Nome = ? AND Estado = ?",
         {{std::string("Empresa 1"), std::string("SP")},
          {std::string("Empresa 2"), std::string("SP")},
          {std::string("Empresa 6"), std::string("SP")},
          {std::string("Empresa 6"), std::string("S*")},
          {std::string("Empresa 4"), std::string("MG")}}},
        {"SELECT Nome FROM Pecas WHERE Codigo = ?",
         {{5}, {-7}, {70000}, {5}, {-32768}, {nullInteger}, {-7}}},
        {"SELECT COUNT(*) FROM Trabalhos WHERE CodAgencia = ?",
         {{3}, {4}, {50}, {12}, {nullInteger}, {3.0}, {3.5}, {8}}},
    };
    RunCases(cases);
}

// The same session's data changes between executions of a prepared key SELECT, and an
// execution that fails in between: each execution returns the rows a new statement returns.
TEST_F(PreparedSelectTest, AKeptKeyRangeSeesThisSessionsChangesAndOutlivesAnError) {
    const std::string sql = "SELECT CodTrabalho, Valor FROM Trabalhos WHERE CodAgencia = ?";
    TQueryStatement prepared(directory);
    prepared.Prepare(sql);
    const auto same = [&](const std::vector<TParam>& values) {
        const TRows expected = Outcome([&] { return Fresh(sql, values); });
        EXPECT_EQ(Outcome([&] { return Execute(prepared, values); }), expected);
        return expected;
    };
    const TRows before = same({4});
    ASSERT_FALSE(before.empty());
    same({5});
    Run("UPDATE Trabalhos SET CodAgencia = 4 WHERE CodTrabalho = 1");
    EXPECT_EQ(same({4}).size(), before.size() + 1);
    Run("DELETE FROM Trabalhos WHERE CodAgencia = 4 AND Valor < 200");
    same({4});
    Run("INSERT INTO Trabalhos VALUES (41, 4, 'Novo', 7)");
    const TRows added = same({4});
    EXPECT_NE(std::find(added.begin(), added.end(), "41|7"), added.end());
    // A text where a number must stand: the execution fails at its values.
    const TRows failed = Outcome([&] { return Execute(prepared, {std::string("x")}); });
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().rfind("error ", 0), 0u);
    same({4});
    Run("DELETE FROM Trabalhos WHERE CodAgencia = 4");
    EXPECT_TRUE(same({4}).empty());
    same({5});
}

// A result of one row (or of a few) written again by the next execution's as many rows: each
// execution's result holds what a new statement's holds, row for row with each row's RecordID,
// every row found again by the result's own key, whatever number of rows the executions before
// it left (none, one, several) and whatever changed the source in between. Statements whose
// result keeps the source's RecordIDs, one ordered by another column, a join (RecordIDs of its
// own) and a DISTINCT one.
TEST_F(PreparedSelectTest, AOneRowResultTakesTheNextExecutionsRowsAsANewStatementsResult) {
    struct TRun {
        std::vector<TParam> Values;
        std::string ChangeBefore = {};
    };
    struct TOneRowCase {
        std::string Sql;
        std::vector<TRun> Runs;
    };
    const std::vector<TOneRowCase> cases = {
        {"SELECT CodAgencia, Nome FROM Agencias WHERE CodAgencia = ?",
         {{{4}},
          {{7}},
          {{7}},
          {{99}},
          {{5}},
          {{12}, "UPDATE Agencias SET Nome = 'Mu' WHERE CodAgencia = 12"},
          {{12}, "UPDATE Agencias SET Nome = 'Nu' WHERE CodAgencia = 12"},
          {{3}}}},
        // Companies 99 and 98 have one agency each, 1 three, 5 none.
        {"SELECT Nome, CodAgencia FROM Agencias WHERE CodEmpresa = ? ORDER BY Nome",
         {{{99}}, {{98}}, {{1}}, {{98}}, {{5}}, {{99}}, {{98}}, {{99}}}},
        {"SELECT Nome FROM Empresas WHERE CodEmpresa = ?",
         {{{1}}, {{6}}, {{6}, "DELETE FROM Empresas WHERE CodEmpresa = 6"}, {{2}}, {{3}}}},
        {"SELECT a.Nome, e.Nome FROM Agencias a, Empresas e "
         "WHERE a.CodAgencia = ? AND e.CodEmpresa = a.CodEmpresa",
         {{{1}}, {{6}}, {{8}}, {{7}}, {{3}}, {{10}}}},
        {"SELECT DISTINCT CodEmpresa FROM Agencias WHERE CodAgencia = ?",
         {{{1}}, {{2}}, {{6}}, {{6}}}},
        // Results of a few rows taking as many in their places (company 3 has agencies 6 and
        // 10, 4 has 7 and 11, 1 has 1, 2 and 9, 2 has 3, 4 and 5): with the source's RecordIDs
        // in key order, out of key order (ordered by name: Delta 4, Epsilon 5, Gama 3), in
        // descending order, and with RecordIDs of their own.
        {"SELECT CodAgencia, Nome FROM Agencias WHERE CodEmpresa = ?",
         {{{3}},
          {{4}},
          {{4}},
          {{1}},
          {{2}},
          {{3}},
          {{4}, "UPDATE Agencias SET Nome = 'Omicron' WHERE CodAgencia = 11"},
          {{99}},
          {{4}}}},
        {"SELECT Nome, CodAgencia FROM Agencias WHERE CodEmpresa = ? ORDER BY Nome",
         {{{1}}, {{2}}, {{1}}, {{3}}, {{4}}, {{2}}}},
        {"SELECT CodAgencia FROM Agencias WHERE CodEmpresa = ? ORDER BY CodAgencia DESC",
         {{{1}}, {{2}}, {{3}}, {{4}}, {{3}}}},
        {"SELECT a.Nome, e.Nome FROM Agencias a, Empresas e "
         "WHERE a.CodEmpresa = ? AND e.CodEmpresa = a.CodEmpresa",
         {{{3}}, {{4}}, {{1}}, {{2}}, {{2}}, {{3}}}},
    };
    // The rows of a result in its order, each with its RecordID and whether a search of the
    // result's primary index by the row comes back to it.
    const auto state = [](engine::cursor::TTableCursor& cursor, int columns) {
        TRows rows = ReadRows(cursor, columns);
        std::vector<std::vector<std::uint8_t>> records;
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) records.push_back(record);
        EXPECT_EQ(records.size(), rows.size());
        EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(records.size()));
        for (std::size_t r = 0; r < records.size() && r < rows.size(); ++r) {
            const std::int32_t id =
                engine::storage::LoadI32LE(records[r].data() + engine::storage::kRecordIdOffset);
            std::vector<std::uint8_t> found(record.size());
            const bool back =
                cursor.SeekRecordKey(records[r].data(), found.data()) &&
                std::memcmp(found.data() + engine::storage::kRecordIdOffset,
                            records[r].data() + engine::storage::kRecordIdOffset, sizeof id) == 0;
            rows[r] += " #" + std::to_string(id) + (back ? "" : " (not found by its key)");
        }
        return rows;
    };
    for (const TOneRowCase& c : cases) {
        TQueryStatement prepared(directory);
        prepared.Prepare(c.Sql);
        for (std::size_t run = 0; run < c.Runs.size(); ++run) {
            SCOPED_TRACE(c.Sql + " / run " + std::to_string(run + 1));
            if (!c.Runs[run].ChangeBefore.empty()) Run(c.Runs[run].ChangeBefore);
            const TParamRecord values(c.Runs[run].Values);
            TQueryStatement fresh(directory);
            fresh.Prepare(c.Sql);
            const int columns = fresh.Statement().VisibleColumnCount();
            const TRows expected = state(*fresh.Execute(values.Params()).ResultCursor, columns);
            EXPECT_EQ(state(*prepared.Execute(values.Params()).ResultCursor, columns), expected);
        }
    }
}

TEST_F(PreparedSelectTest, EachExecutionSeesWhatAnotherSessionChangedSinceTheLast) {
    const std::string sql = "SELECT CodAgencia, Nome FROM Agencias WHERE CodEmpresa = ?";
    TQueryStatement prepared(directory);
    prepared.Prepare(sql);
    EXPECT_EQ(Execute(prepared, {2}), (TRows{"3|Gama", "4|Delta", "5|Epsilon"}));
    EXPECT_EQ(Execute(prepared, {3}), (TRows{"6|Zeta", "10|Capa"}));

    AddNiAndDeleteInAnotherSession(6);  // Zeta, company 3

    EXPECT_EQ(Execute(prepared, {3}), (TRows{"10|Capa", "13|Ni"}));
    EXPECT_EQ(Execute(prepared, {3}), Fresh(sql, {3}));
    EXPECT_EQ(Execute(prepared, {2}), (TRows{"3|Gama", "4|Delta", "5|Epsilon"}));
}

// A one-row result written over by the next execution still shows what another session
// changed in between: the row it deleted is gone, the row it added is there.
TEST_F(PreparedSelectTest, AOneRowResultWrittenOverSeesWhatAnotherSessionChanged) {
    const std::string sql = "SELECT CodAgencia, Nome FROM Agencias WHERE CodAgencia = ?";
    TQueryStatement prepared(directory);
    prepared.Prepare(sql);
    EXPECT_EQ(Execute(prepared, {6}), (TRows{"6|Zeta"}));
    EXPECT_EQ(Execute(prepared, {10}), (TRows{"10|Capa"}));

    AddNiAndDeleteInAnotherSession(10);

    EXPECT_EQ(Execute(prepared, {10}), TRows{});
    EXPECT_EQ(Execute(prepared, {6}), (TRows{"6|Zeta"}));
    EXPECT_EQ(Execute(prepared, {13}), (TRows{"13|Ni"}));
    EXPECT_EQ(Execute(prepared, {13}), Fresh(sql, {13}));
}

}  // namespace
}  // namespace engine::sql::sqltest
