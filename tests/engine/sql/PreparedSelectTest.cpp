// A SELECT prepared once and executed for one parameter value after another (a form's lookup by
// key): each execution returns the rows that a statement prepared for those values alone
// returns, or raises the same error, whatever the values before it were (other values,
// another type, NULL, a text pattern), and sees the rows another session added or deleted in between.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using engine::storage::TFieldDataType;

// A parameter value: NULL (of the type given by the integer), an integer, a float or a text.
struct TNull {
    TFieldDataType Type = TFieldDataType::Integer;
};
using TParam = std::variant<TNull, std::int32_t, double, std::string>;

// The descriptors and buffer of a list of parameter values.
struct TParamRecord {
    explicit TParamRecord(const std::vector<TParam>& values) {
        for (const TParam& value : values) {
            engine::storage::TFieldDescriptor descriptor;
            descriptor.Offset = static_cast<std::uint16_t>(data.size());
            std::vector<std::uint8_t> bytes;
            if (const auto* null = std::get_if<TNull>(&value)) {
                descriptor.DataType = null->Type;
                bytes.assign(null->Type == TFieldDataType::String ? 2 : 8, 0);
            } else if (const auto* number = std::get_if<std::int32_t>(&value)) {
                descriptor.DataType = TFieldDataType::Integer;
                bytes.resize(4);
                std::memcpy(bytes.data(), number, 4);
            } else if (const auto* real = std::get_if<double>(&value)) {
                descriptor.DataType = TFieldDataType::Float;
                bytes.resize(8);
                std::memcpy(bytes.data(), real, 8);
            } else {
                const std::string& text = std::get<std::string>(value);
                descriptor.DataType = TFieldDataType::String;
                bytes.assign(text.begin(), text.end());
                bytes.push_back(0);
            }
            descriptor.Size = static_cast<std::uint16_t>(bytes.size());
            data.push_back(std::holds_alternative<TNull>(value) ? 0 : 1);
            data.insert(data.end(), bytes.begin(), bytes.end());
            descriptors.push_back(descriptor);
        }
    }
    TStatementParams Params() const { return {descriptors, data}; }

    std::vector<engine::storage::TFieldDescriptor> descriptors;
    std::vector<std::uint8_t> data;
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

    // The rows of a statement prepared for these values alone.
    TRows Fresh(std::string_view sql, const std::vector<TParam>& values) {
        TQueryStatement handle(directory);
        handle.Prepare(sql);
        return Execute(handle, values);
    }

    // The rows of an execution, or the error it raised.
    static TRows Outcome(const std::function<TRows()>& run) {
        TRows rows;
        const TRaised raised = Raised([&] { rows = run(); });
        if (raised.Code != 0) return {"error " + std::to_string(raised.Code) + ": " + raised.Message};
        return rows;
    }
};

TEST_F(PreparedSelectTest, EachExecutionReturnsWhatAStatementPreparedForItsValuesReturns) {
    struct TCase {
        std::string Sql;
        std::vector<std::vector<TParam>> Runs;
    };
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
    for (const TCase& c : cases) {
        TQueryStatement prepared(directory);
        prepared.Prepare(c.Sql);
        for (std::size_t run = 0; run < c.Runs.size(); ++run) {
            SCOPED_TRACE(c.Sql + " / run " + std::to_string(run + 1));
            const TRows expected = Outcome([&] { return Fresh(c.Sql, c.Runs[run]); });
            EXPECT_EQ(Outcome([&] { return Execute(prepared, c.Runs[run]); }), expected);
        }
    }
}

TEST_F(PreparedSelectTest, EachExecutionSeesWhatAnotherSessionChangedSinceTheLast) {
    const std::string sql = "SELECT CodAgencia, Nome FROM Agencias WHERE CodEmpresa = ?";
    TQueryStatement prepared(directory);
    prepared.Prepare(sql);
    EXPECT_EQ(Execute(prepared, {2}), (TRows{"3|Gama", "4|Delta", "5|Epsilon"}));
    EXPECT_EQ(Execute(prepared, {3}), (TRows{"6|Zeta", "10|Capa"}));

    engine::storage::TDataSession other(&engine);
    engine::storage::TDataDirectory* elsewhere =
        other.OpenDataDirectory("Outra", folder.Path(), {});
    {
        std::unique_ptr<engine::cursor::TTableCursor> cursor =
            engine::cursor::TTableCursor::Create(elsewhere);
        cursor->SetTableName("Agencias");
        cursor->OpenCursor();
        // A new agency of company 3, and Zeta (company 3) deleted.
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        cursor->InitRecord(record.data());
        const std::int32_t code = 13;
        const std::int32_t company = 3;
        cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&code));
        cursor->SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(&company));
        cursor->SetFieldValue(3, record.data(), reinterpret_cast<const std::uint8_t*>("Ni"));
        cursor->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            std::int32_t value = 0;
            cursor->GetFieldValue(1, record.data(), reinterpret_cast<std::uint8_t*>(&value));
            if (value == 6) {
                cursor->DeleteRecord(record.data(), false);
                break;
            }
        }
    }
    other.FreeDirectories();

    EXPECT_EQ(Execute(prepared, {3}), (TRows{"10|Capa", "13|Ni"}));
    EXPECT_EQ(Execute(prepared, {3}), Fresh(sql, {3}));
    EXPECT_EQ(Execute(prepared, {2}), (TRows{"3|Gama", "4|Delta", "5|Epsilon"}));
}

}  // namespace
}  // namespace engine::sql::sqltest
