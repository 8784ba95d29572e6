// Live results: the table's own cursor seen through the WHERE's filters. Such a filter uses the
// indexes a canned result's would (an exact text condition through an index that ignores case)
// and still lets through exactly the rows of the condition, SQLite's rows, also for records
// written through the result afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using T = engine::storage::TFieldDataType;

// Trabalhos (CodTrabalho, Cliente): 300 rows of clients that differ in case only, and others;
// Cliente has an index that ignores case.
class LiveResultTest : public SqlFixtureTest {
  public:
    LiveResultTest() {
        Run("CREATE TABLE Trabalhos (CodTrabalho INTEGER, Cliente VARCHAR(20), PRIMARY KEY "
            "(CodTrabalho))");
        Run("CREATE NOCASE INDEX PorCliente ON Trabalhos (Cliente)");
        TTableData trabalhos{
            "Trabalhos", {{"CodTrabalho", T::Integer}, {"Cliente", T::String, 20}}, {}, {}};
        const char* stems[] = {"cliente 3a", "Cliente 3A", "CLIENTE 3a", "cliente 3b",
                               "cliente 30", "clientes",   "outro"};
        for (int i = 1; i <= 300; ++i) {
            trabalhos.Rows.push_back(
                {i, std::string(stems[(i * 5) % 7]) + " " + std::to_string((i * 37) % 100)});
        }
        Fill(trabalhos);
        sqlite.Load(trabalhos);
    }

    // The live result of sql (its statement kept in handle) and its plan.
    engine::cursor::TTableCursor& Live(const std::string& sql, std::string* plan = nullptr) {
        handle = std::make_unique<TQueryStatement>(directory);
        handle->RequestLive = true;
        handle->Prepare(sql);
        const TExecuteResult result = handle->Execute({}, plan != nullptr);
        if (plan != nullptr) *plan = result.PlanText;
        EXPECT_TRUE(handle->Statement().Live) << sql;
        return *result.ResultCursor;
    }

    std::unique_ptr<TQueryStatement> handle;
};

TEST_F(LiveResultTest, ExactTextConditionsAreAnsweredThroughTheIndexThatIgnoresCase) {
    const struct {
        const char* Ours;
        const char* Theirs;
    } cases[] = {
        {"Cliente LIKE 'cliente 3a%'", "Cliente GLOB 'cliente 3a*'"},
        {"Cliente LIKE 'Cliente 3%'", "Cliente GLOB 'Cliente 3*'"},
        {"Cliente LIKE 'CLIENTE%'", "Cliente GLOB 'CLIENTE*'"},
        {"Cliente = 'cliente 3a 7'", "Cliente = 'cliente 3a 7'"},
        {"Cliente LIKE 'cliente 3a%' AND CodTrabalho > 100",
         "Cliente GLOB 'cliente 3a*' AND CodTrabalho > 100"},
        {"Cliente LIKE 'zz%'", "Cliente GLOB 'zz*'"},
    };
    for (const auto& c : cases) {
        for (const std::string columns : {"Cliente", "CodTrabalho, Cliente"}) {
            // A WHERE on a column the result does not show makes the result canned.
            if (columns == "Cliente" && std::string(c.Ours).find("CodTrabalho") != std::string::npos) {
                continue;
            }
            const std::string sql = "SELECT " + columns + " FROM Trabalhos WHERE " + c.Ours;
            SCOPED_TRACE(sql);
            std::string plan;
            engine::cursor::TTableCursor& result = Live(sql, &plan);
            const TRows theirs =
                Theirs("SELECT " + columns + " FROM Trabalhos WHERE " + c.Theirs);
            const TRows ours = Sorted(ReadRows(result, handle->Statement().VisibleColumnCount()));
            EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
            EXPECT_EQ(handle->RowsAffected(), static_cast<std::int32_t>(theirs.size()));
            // The index takes the condition; the exact one is tested on what it lets through.
            EXPECT_NE(plan.find("is PARTIALLY-OPTIMIZED, covers"), std::string::npos) << plan;
        }
    }
}

TEST_F(LiveResultTest, RecordsWrittenThroughTheResultAreFilteredByTheExactCondition) {
    const std::string where = " FROM Trabalhos WHERE Cliente LIKE 'cliente 3a%'";
    engine::cursor::TTableCursor& result = Live("SELECT CodTrabalho, Cliente" + where);
    std::vector<std::uint8_t> record(result.GetRecordSize());
    const auto put = [&](std::int32_t code, const std::string& client) {
        std::uint8_t number[4];
        std::memcpy(number, &code, sizeof number);
        result.SetFieldValue(1, record.data(), number);
        result.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(client.c_str()));
    };
    // A client the index range holds but the condition does not, and one it holds.
    for (const auto& [code, client] : {std::pair<int, std::string>{1001, "CLIENTE 3A novo"},
                                       std::pair<int, std::string>{1002, "cliente 3a novo"}}) {
        result.InitRecord(record.data());
        put(code, client);
        result.AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
        const std::string insert = "INSERT INTO Trabalhos VALUES (" + std::to_string(code) +
                                   ", '" + client + "')";
        sqlite.Exec(insert);
    }
    // A row of the result changed to a client that differs from the condition's in case only.
    result.SetToBegin();
    ASSERT_EQ(result.GetNextRecord(record.data()), 0);
    std::int32_t first = 0;
    result.GetFieldValue(1, record.data(), reinterpret_cast<std::uint8_t*>(&first));
    ASSERT_EQ(result.GetCurRecord(record.data(), true), 0);
    put(first, "Cliente 3a mudado");
    result.ModifyRecord(record.data(), {});
    sqlite.Exec("UPDATE Trabalhos SET Cliente = 'Cliente 3a mudado' WHERE CodTrabalho = " +
                std::to_string(first));
    const TRows theirs = Theirs("SELECT CodTrabalho, Cliente FROM Trabalhos WHERE Cliente GLOB "
                                "'cliente 3a*'");
    const TRows ours = Sorted(ReadRows(result, 2));
    EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
    // A new execution of the same statement sees the same rows.
    const TRows again = Sorted(ReadRows(Live("SELECT CodTrabalho, Cliente" + where), 2));
    EXPECT_EQ(again, theirs) << Difference(again, theirs);
}

}  // namespace
}  // namespace engine::sql::sqltest
