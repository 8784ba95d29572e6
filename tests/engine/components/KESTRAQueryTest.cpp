// The query component up to the engine's execution: the SQL text and its parameters, preparing
// and giving the database back, scripts read statement by statement, error positions in the
// whole text, the error actions, and the parameter values (also a master's) that reach the
// statement handle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRATable.h"
#include "engine/expr/ExpToken.h"
#include "platform/data/DataSource.h"
#include "tests/engine/components/QueryTestTools.h"

namespace engine::components {
namespace {

using componenttest::ErrorOf;
using componenttest::QueryTest;
using componenttest::TSeenError;

std::vector<std::string> ParamNames(TKESTRAQuery& query) {
    std::vector<std::string> names;
    for (int i = 0; i < query.Params().Count(); ++i) {
        names.push_back(static_cast<TKESTRAParam*>(query.Params().Items(i))->Name());
    }
    return names;
}

TEST_F(QueryTest, TheTextGivesTheFirstStatementAndItsParameters) {
    EXPECT_EQ(query->EngineVersion(), "4.24 Build 1");
    EXPECT_TRUE(query->ParamCheck());
    EXPECT_FALSE(query->RequestLive());
    EXPECT_FALSE(query->ReadOnly());
    EXPECT_EQ(query->MaxRowCount(), -1);

    SetSql("SELECT Cod FROM Agencias\r\nWHERE Cod = :Cod AND Cidade = :Cidade;\r\nDELETE FROM x");
    EXPECT_EQ(query->ConvertedText(), "SELECT Cod FROM Agencias\r\nWHERE Cod = ? AND Cidade = ?\r\n");
    EXPECT_EQ(ParamNames(*query), (std::vector<std::string>{"Cod", "Cidade"}));

    // A new text keeps the values of the parameters whose names stay (the name as the old
    // list wrote it comes along).
    query->ParamByName("Cod").SetAsInteger(5);
    query->ParamByName("Cidade").SetAsString("Cidade 5");
    SetSql("SELECT Nome FROM Agencias WHERE Cod = :COD AND Nome = :Nome");
    EXPECT_EQ(ParamNames(*query), (std::vector<std::string>{"Cod", "Nome"}));
    EXPECT_EQ(query->ParamByName("cod").AsInteger(), 5);
    EXPECT_TRUE(query->ParamByName("Nome").IsNull());
    EXPECT_EQ(ErrorOf([&] { query->ParamByName("Cidade"); }),
              "QueryTemp: Parametro \"Cidade\" não encontrado");

    // SetSQL of the same text changes nothing; Params copies values by name.
    platform::TStringList same;
    same.SetText(query->SQL().Text());
    query->SetSQL(same);
    EXPECT_EQ(query->ParamByName("cod").AsInteger(), 5);
    TKESTRAParams values;
    values.AddParam("nome").SetAsString("Agência 000001");
    values.AddParam("Outro").SetAsInteger(1);
    query->SetParams(values);
    EXPECT_EQ(query->ParamByName("Nome").AsString(), "Agência 000001");
    EXPECT_EQ(ParamNames(*query), (std::vector<std::string>{"Cod", "nome"}));

    // Without ParamCheck the list is left as it is.
    query->SetParamCheck(false);
    SetSql("SELECT Cod FROM Agencias WHERE Cidade = :Cidade");
    EXPECT_EQ(query->ConvertedText(), "SELECT Cod FROM Agencias WHERE Cidade = ?\r\n");
    EXPECT_EQ(ParamNames(*query), (std::vector<std::string>{"Cod", "nome"}));
}

TEST_F(QueryTest, PreparingHoldsTheDatabaseUntilUnprepared) {
    EXPECT_EQ(ErrorOf([&] { query->Open(); }), "QueryTemp: No SQL statement available");
    EXPECT_EQ(ErrorOf([&] { query->ExecSQL(); }), "QueryTemp: No SQL statement available");
    EXPECT_EQ(query->Database(), nullptr);
    // A failed Prepare keeps its hold until UnPrepare.
    EXPECT_EQ(ErrorOf([&] { query->Prepare(); }), "QueryTemp: No SQL statement available");
    EXPECT_EQ(query->Database(), database.get());
    query->UnPrepare();
    EXPECT_EQ(query->Database(), nullptr);

    SetSql("SELECT Cod, Nome FROM Agencias WHERE Cod > :Cod");
    query->Prepare();
    ASSERT_TRUE(query->Prepared());
    ASSERT_NE(query->StatementHandle(), nullptr);
    EXPECT_EQ(query->StatementHandle()->Kind(), engine::sql::TStatementKind::Select);
    EXPECT_TRUE(query->DBFlag(TDBFlag::dbPrepared));
    EXPECT_EQ(query->Database(), database.get());
    // The row limit reaches the prepared statement at once.
    query->SetMaxRowCount(5);
    EXPECT_EQ(query->StatementHandle()->MaxRowCount(), 5);

    query->UnPrepare();
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->StatementHandle(), nullptr);
    EXPECT_EQ(query->DBFlags(), 0);
    EXPECT_EQ(query->Database(), nullptr);

    // A new text, DatabaseName or SessionName, and the database's closing of its datasets,
    // each unprepare.
    const std::vector<std::function<void()>> changes = {
        [&] { SetSql("SELECT Nome FROM Agencias"); },
        [&] { query->SetDatabaseName("Outro"); },
        [&] { query->SetSessionName("Outra"); },
        [&] { database->CloseDataSets(); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        query->SetDatabaseName("Velantrisk");
        query->SetSessionName("");
        query->Prepare();
        changes[i]();
        EXPECT_FALSE(query->Prepared());
        EXPECT_EQ(query->StatementHandle(), nullptr);
        EXPECT_EQ(query->Database(), nullptr);
    }

    // A statement that does not parse leaves nothing prepared and nothing held.
    query->SetDatabaseName("Velantrisk");
    query->SetSessionName("");
    SetSql("SELECT FROM Agencias");
    EXPECT_NE(ErrorOf([&] { query->Prepare(); }).find("SQL parsing error"), std::string::npos);
    EXPECT_FALSE(query->Prepared());
    query->UnPrepare();
    EXPECT_EQ(query->Database(), nullptr);
}

TEST_F(QueryTest, ErrorsArePlacedInTheWholeText) {
    // Three statements on the first line, the third going on over two more lines.
    const std::string text =
        "SELECT Cod FROM Agencias; SELECT Cod FROM Agencias WHERE Cod = = 1; SELECT Cod\r\n"
        "FROM Agencias;\r\n"
        "  SELECT Nome FROM Agencias WHERE ) 1\r\n";
    SetSql(text);
    RecordErrors();
    query->ExecSQL();
    // Each refused token stands where it is in the text, counted from the text's start.
    const std::size_t second = text.find("= = 1") + 2;
    const std::size_t fourth = text.find(") 1") - text.find("  SELECT Nome");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].Code, engine::storage::KESTRA_SQLPARSE);
    EXPECT_EQ(errors[0].Line, 1);
    EXPECT_EQ(errors[0].Column, static_cast<int>(second + 1));
    EXPECT_EQ(errors[1].Code, engine::storage::KESTRA_SQLPARSE);
    EXPECT_EQ(errors[1].Line, 3);
    EXPECT_EQ(errors[1].Column, static_cast<int>(fourth + 1));
    // Two statements prepared and reached their execution.
    EXPECT_EQ(executed, (std::vector<std::string>{"SELECT Cod FROM Agencias ",
                                                  "SELECT Cod\r\nFROM Agencias\r\n  "}));
}

TEST_F(QueryTest, AScriptRunsStatementByStatementAndStartsOverAfterwards) {
    SetSql(
        "SELECT Cod FROM Agencias WHERE Cod = :A;\r\n"
        "SELECT Cod FROM Agencias WHERE Nome <> 'x;y' /* ; */ AND Cod = :B;  \r\n");
    RecordErrors();
    query->ParamByName("A").SetAsInteger(1);
    // B is new in the second statement and never set: that statement cannot run.
    EXPECT_EQ(ErrorOf([&] { query->ExecSQL(); }), "QueryTemp: Error creating table handle");
    EXPECT_EQ(executed, (std::vector<std::string>{
                            "SELECT Cod FROM Agencias WHERE Cod = ?\r\n",
                            "SELECT Cod FROM Agencias WHERE Nome <> 'x;y' /* ; */ AND Cod = ?  \r\n",
                        }));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().Message, "QueryTemp: No parameter type for parameter 'B'");
    // The next run starts with the first statement and its parameter again.
    EXPECT_EQ(query->ConvertedText(), "SELECT Cod FROM Agencias WHERE Cod = ?\r\n");
    EXPECT_EQ(ParamNames(*query), std::vector<std::string>{"A"});
    EXPECT_FALSE(query->Active());
    EXPECT_EQ(query->Database(), nullptr);

    // A text that ends with ";" and blanks is one statement, not a script.
    SetSql("SELECT Cod FROM Agencias WHERE Cod = :A ;  \r\n   \r\n");
    executed.clear();
    query->ParamByName("A").SetAsInteger(1);
    ExecSQLOfSelect();
    EXPECT_EQ(executed.size(), 1u);
    EXPECT_EQ(query->ParamByName("A").AsInteger(), 1);
}

TEST_F(QueryTest, APreparedScriptRunsFromItsFirstStatementEachTime) {
    SetSql("SELECT Cod FROM Agencias;\r\nSELECT Nome FROM Agencias\r\n");
    RecordErrors();
    query->Prepare();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ran.clear();
        ExecSQLOfSelect();
        query->Close();
        EXPECT_EQ(ran, (std::vector<std::string>{"SELECT Cod FROM Agencias",
                                                 "SELECT Nome FROM Agencias"}));
        EXPECT_TRUE(query->Prepared());
    }
    query->UnPrepare();
    EXPECT_EQ(query->Database(), nullptr);
}

TEST_F(QueryTest, OnQueryErrorDecidesWhatHappensToTheRestOfTheText) {
    const std::string text =
        "SELECT Cod FROM Agencias;\r\n"
        "SELECT FROM Agencias;\r\n"
        "SELECT Nome FROM Agencias;\r\n"
        "SELECT FROM Empresas\r\n";
    const std::string first = "SELECT Cod FROM Agencias\r\n";
    const std::string third = "SELECT Nome FROM Agencias\r\n";
    const std::string second = "SELECT FROM Agencias\r\n";
    const std::string fourth = "SELECT FROM Empresas\r\n";
    struct TCase {
        std::string_view Name;
        std::function<void(const TSeenError&, TAbortAction&)> Decide;
        std::string Error;  // what ExecSQL raises
        std::vector<std::string> Executed;
        std::vector<std::pair<std::string, TAbortAction>> Seen;  // statement, action found
    };
    int tries = 0;
    const TCase cases[] = {
        {"continue", {}, "", {first, third},
         {{second, TAbortAction::aaContinue}, {fourth, TAbortAction::aaContinue}}},
        {"retry once, then continue",
         [&tries](const TSeenError& seen, TAbortAction& action) {
             if (seen.Statement.starts_with("SELECT FROM Agencias")) {
                 action = ++tries == 1 ? TAbortAction::aaRetry : TAbortAction::aaContinue;
             }
         },
         "",
         {first, third},
         {{second, TAbortAction::aaContinue},
          {second, TAbortAction::aaRetry},
          {fourth, TAbortAction::aaContinue}}},
        {"abort", [](const TSeenError&, TAbortAction& action) { action = TAbortAction::aaAbort; },
         "abort", {first}, {{second, TAbortAction::aaContinue}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetSql(text);
        executed.clear();
        errors.clear();
        RecordErrors(c.Decide);
        std::string raised;
        try {
            query->ExecSQL();
        } catch (const platform::EAbort&) {
            raised = "abort";
        }
        EXPECT_EQ(raised, c.Error);
        EXPECT_EQ(executed, c.Executed);
        std::vector<std::pair<std::string, TAbortAction>> seen;
        for (const TSeenError& e : errors) {
            EXPECT_EQ(e.Code, engine::storage::KESTRA_SQLPARSE);
            seen.emplace_back(e.Statement, e.Found);
        }
        EXPECT_EQ(seen, c.Seen);
        EXPECT_EQ(query->ConvertedText(), first);
        EXPECT_FALSE(query->Active());
        EXPECT_EQ(query->Database(), nullptr);
    }

    // Without a handler the first failure passes on and nothing after it runs.
    SetSql("SELECT FROM Agencias;\r\nSELECT Nome FROM Agencias\r\n");
    query->OnQueryError = nullptr;
    executed.clear();
    EXPECT_NE(ErrorOf([&] { query->ExecSQL(); }).find("SQL parsing error"), std::string::npos);
    EXPECT_TRUE(executed.empty());
    EXPECT_EQ(query->ConvertedText(), "SELECT FROM Agencias\r\n");
    EXPECT_EQ(query->Database(), nullptr);
}

std::string NodeBytes(const engine::expr::TExpToken& node) {
    return std::string(reinterpret_cast<const char*>(node.Value()),
                       static_cast<std::size_t>(node.Size));
}

std::string IntegerBytes(std::int32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

TEST_F(QueryTest, ParameterValuesReachTheStatementHandle) {
    SetSql("SELECT Cod FROM Agencias WHERE Cod = :Cod AND Nome = :Nome OR Cod = :COD");
    RecordErrors();
    query->Prepare();
    query->ParamByName("cod").SetAsInteger(7);
    query->ParamByName("NOME").SetAsString("Agência  ");
    ExecSQLOfSelect();
    query->Close();
    const engine::sql::TQueryStatement* handle = query->StatementHandle();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->ParamCount(), 3);
    const auto& markers = handle->Parameters();
    EXPECT_EQ(markers[0]->DataType, engine::storage::TFieldDataType::Integer);
    EXPECT_EQ(NodeBytes(*markers[0]), IntegerBytes(7));
    EXPECT_EQ(markers[1]->DataType, engine::storage::TFieldDataType::String);
    EXPECT_FALSE(markers[1]->IsNull);
    EXPECT_EQ(NodeBytes(*markers[1]), std::string("Ag\xEAncia\0\0\0", 10));
    EXPECT_EQ(NodeBytes(*markers[2]), IntegerBytes(7));

    // Blanks alone reach the engine as NULL; a parameter never set stops the statement.
    query->ParamByName("Nome").SetAsString("   ");
    ExecSQLOfSelect();
    query->Close();
    EXPECT_TRUE(query->StatementHandle()->Parameters()[1]->IsNull);
    query->UnPrepare();
    SetSql("SELECT Cod FROM Agencias WHERE Cod = :Outro");
    query->OnQueryError = nullptr;
    EXPECT_EQ(ErrorOf([&] { query->ExecSQL(); }),
              "QueryTemp: No parameter type for parameter 'Outro'");
    EXPECT_EQ(query->Database(), nullptr);
}

TEST_F(QueryTest, AMasterGivesItsFieldValuesToUnsetParameters) {
    TKESTRATable master(nullptr);
    master.SetName("TableAgencias");
    master.SetDatabaseName("Velantrisk");
    master.SetTableName("Agencias");
    master.Open();
    master.Next();
    master.Next();  // Cod 3
    platform::data::TDataSource source(nullptr);
    source.SetDataSet(&master);

    SetSql("SELECT Nome FROM Agencias WHERE Cod = :Cod AND Cidade = :CIDADE");
    RecordErrors();
    query->SetDataSource(&source);
    EXPECT_EQ(query->GetDataSource(), &source);
    query->Prepare();
    ExecSQLOfSelect();
    query->Close();
    const auto& markers = query->StatementHandle()->Parameters();
    EXPECT_EQ(NodeBytes(*markers[0]), IntegerBytes(3));
    EXPECT_EQ(NodeBytes(*markers[1]), std::string("Cidade 3\0", 9));
    // They keep following the master: they stay unbound.
    EXPECT_FALSE(query->ParamByName("Cod").Bound());
    EXPECT_EQ(query->ParamByName("Cod").AsInteger(), 3);

    // A value the application sets wins over the master's.
    query->ParamByName("Cod").SetAsInteger(9);
    master.Next();
    ExecSQLOfSelect();
    query->Close();
    EXPECT_EQ(NodeBytes(*query->StatementHandle()->Parameters()[0]), IntegerBytes(9));
    EXPECT_EQ(NodeBytes(*query->StatementHandle()->Parameters()[1]),
              std::string("Cidade 4\0", 9));

    // A parameter the master has no field for is an error of the run.
    query->UnPrepare();
    SetSql("SELECT Nome FROM Agencias WHERE Cod = :Codigo");
    query->OnQueryError = nullptr;
    EXPECT_EQ(ErrorOf([&] { query->ExecSQL(); }),
              "TableAgencias: Campo \"Codigo\" não encontrado");

    // A source that leads back to the query is refused.
    platform::data::TDataSource own(nullptr);
    own.SetDataSet(query.get());
    EXPECT_EQ(ErrorOf([&] { query->SetDataSource(&own); }),
              "QueryTemp: Circular data links are not allowed");
    EXPECT_EQ(query->DataSource(), &source);
    query->SetDataSource(nullptr);
}

}  // namespace
}  // namespace engine::components
