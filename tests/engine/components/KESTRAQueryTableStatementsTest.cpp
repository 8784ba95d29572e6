// The query's table statements and transfers: the table-level events each statement kind
// reports to, the four transfers on an open result, and the database's Execute.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/components/KESTRAParams.h"
#include "platform/core/Streams.h"
#include "tests/engine/components/QueryTestTools.h"

namespace engine::components {
namespace {

using componenttest::ErrorOf;
using componenttest::QueryTest;

class QueryTableStatementTest : public QueryTest {
  protected:
    // An empty copy of Agencias, and its rows exported to a text file.
    void PrepareCopy() {
        CreateTable("Copia", componenttest::AgenciasDefinition());
        SetSql("EXPORT TABLE Agencias TO \"" + Exported() + "\"");
        query->ExecSQL();
    }
    std::string Exported() const { return folder.Path() + "agencias.txt"; }

    int Lines(const std::string& path) {
        std::ifstream in(path);
        int count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }
};

// Each table statement reports to the events of its kind that are assigned.
TEST_F(QueryTableStatementTest, EachTableStatementReportsToItsEvents) {
    PrepareCopy();
    struct TCase {
        std::string Text;
        std::function<void(TKESTRAQuery&, int&)> Assign;
    };
    const auto percent = [](int& fired) { return [&fired](TKESTRADataSet&, int) { ++fired; }; };
    const auto stepped = [](int& fired) {
        return [&fired](TKESTRADataSet&, const std::string&, int) { ++fired; };
    };
    const auto logged = [](int& fired) {
        return [&fired](TKESTRADataSet&, const std::string&) { ++fired; };
    };
    const TCase cases[] = {
        {"OPTIMIZE TABLE Agencias",
         [&](TKESTRAQuery& q, int& n) { q.OnOptimizeProgress = percent(n); }},
        {"CREATE INDEX PorCidade ON Agencias (Cidade)",
         [&](TKESTRAQuery& q, int& n) { q.OnIndexProgress = percent(n); }},
        {"ALTER TABLE Agencias ADD Sigla INTEGER",
         [&](TKESTRAQuery& q, int& n) { q.OnAlterProgress = percent(n); }},
        {"EXPORT TABLE Agencias TO \"" + Exported() + "\"",
         [&](TKESTRAQuery& q, int& n) { q.OnExportProgress = percent(n); }},
        {"IMPORT TABLE Copia FROM \"" + Exported() + "\"",
         [&](TKESTRAQuery& q, int& n) { q.OnImportProgress = percent(n); }},
        {"VERIFY TABLE Agencias",
         [&](TKESTRAQuery& q, int& n) { q.OnVerifyProgress = stepped(n); }},
        {"VERIFY TABLE Agencias", [&](TKESTRAQuery& q, int& n) { q.OnVerifyLog = logged(n); }},
        {"REPAIR TABLE Agencias",
         [&](TKESTRAQuery& q, int& n) { q.OnRepairProgress = stepped(n); }},
        {"REPAIR TABLE Agencias", [&](TKESTRAQuery& q, int& n) { q.OnRepairLog = logged(n); }},
        // A table of the current format takes no steps; its upgrade logs one line.
        {"UPGRADE TABLE Agencias", [&](TKESTRAQuery& q, int& n) { q.OnUpgradeLog = logged(n); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TKESTRAQuery statement(nullptr);
        statement.SetDatabaseName("Velantrisk");
        int fired = 0;
        int queryProgress = 0;
        c.Assign(statement, fired);
        statement.OnQueryProgress = [&](TKESTRAQuery&, std::int16_t, bool&) { ++queryProgress; };
        statement.SQL().SetText(c.Text);
        statement.ExecSQL();
        EXPECT_GT(fired, 0);
        EXPECT_EQ(queryProgress, 0);
    }
}

// A column dropped by ALTER TABLE is data lost: OnDataLost is asked.
TEST_F(QueryTableStatementTest, AlterTableAsksOnDataLost) {
    int asked = 0;
    engine::cursor::TDataLossCause seen = engine::cursor::TDataLossCause::dlUnknown;
    query->OnDataLost = [&](TKESTRADataSet&, engine::cursor::TDataLossCause cause,
                            const std::string&, bool& goOn, bool&) {
        ++asked;
        seen = cause;
        goOn = true;
    };
    SetSql("ALTER TABLE Agencias DROP Cidade");
    query->ExecSQL();
    EXPECT_GT(asked, 0);
    EXPECT_EQ(seen, engine::cursor::TDataLossCause::dlFieldDeletion);
}

// With KeepTablesOpen the tables a session read stay open; ALTER TABLE and CREATE INDEX open
// their table exclusively all the same: as the session's first statement (its preparation read
// the table), after a SELECT of the table, and one after the other in one text.
TEST_F(QueryTableStatementTest, AlterAndCreateIndexWorkWithTheSessionsTablesKeptOpen) {
    struct TCase {
        std::string Before;  // run first by another query ("" none)
        std::string Text;
        int Added;           // columns added to Agencias's four
        std::vector<std::string> Indexes;
    };
    const TCase cases[] = {
        {"", "ALTER TABLE Agencias ADD Sigla INTEGER", 1, {}},
        {"", "CREATE INDEX PorCidade ON Agencias (Cidade)", 0, {"PorCidade"}},
        {"SELECT * FROM Agencias WHERE Cod < 5", "ALTER TABLE Agencias ADD Sigla INTEGER", 1, {}},
        {"SELECT * FROM Agencias", "CREATE INDEX PorCidadeNome ON Agencias (Cidade, Nome)", 0,
         {"PorCidadeNome"}},
        {"",
         "ALTER TABLE Agencias ADD Sigla INTEGER; CREATE INDEX PorSigla ON Agencias (Sigla); "
         "CREATE UNIQUE INDEX PorCod ON Agencias (Cod)",
         1,
         {"PorSigla", "PorCod"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        query.reset();
        database->Close();
        std::filesystem::remove_all(folder.Dir());
        std::filesystem::create_directories(folder.Dir());
        database->SetKeepTablesOpen(true);
        database->Open();
        CreateAgencias(20);
        if (!c.Before.empty()) {
            TKESTRAQuery before(nullptr);
            before.SetDatabaseName("Velantrisk");
            before.SQL().SetText(c.Before);
            before.Open();
            before.Close();
        }
        TKESTRAQuery statement(nullptr);
        statement.SetDatabaseName("Velantrisk");
        statement.SQL().SetText(c.Text);
        EXPECT_EQ(ErrorOf([&] { statement.ExecSQL(); }), "");
        auto cursor = Cursor("Agencias");
        cursor->OpenCursor();
        EXPECT_EQ(cursor->GetFieldCount(), 4 + c.Added);
        for (const std::string& index : c.Indexes) EXPECT_TRUE(cursor->IndexNameExists(index));
        EXPECT_EQ(cursor->GetRecordCount(), 20);
        cursor->CloseCursor(false);
    }
}

TEST_F(QueryTableStatementTest, TransfersWorkOnTheOpenResult) {
    CreateTable("Copia", componenttest::AgenciasDefinition());
    const std::string file = folder.Path() + "resultado.txt";

    // Closed: every transfer is refused.
    platform::TMemoryStream stream;
    const std::string closed =
        "QueryTemp: Não é possível realizar esta operação em um Dataset fechado";
    EXPECT_EQ(ErrorOf([&] { query->ExportTable(file, ',', false); }), closed);
    EXPECT_EQ(ErrorOf([&] { query->ImportTable(file, ',', false); }), closed);
    EXPECT_EQ(ErrorOf([&] { query->SaveToStream(stream); }), closed);
    EXPECT_EQ(ErrorOf([&] { query->LoadFromStream(stream); }), closed);

    SetSql("SELECT * FROM Agencias WHERE Cod <= 5");
    query->Open();
    int exported = 0;
    query->OnExportProgress = [&](TKESTRADataSet&, int) { ++exported; };
    EXPECT_EQ(query->ExportTable(file, ',', false), 5);
    EXPECT_EQ(Lines(file), 5);
    EXPECT_GT(exported, 0);
    query->Close();
    SetSql("SELECT * FROM Agencias WHERE Cod > 15");
    query->Open();
    query->SaveToStream(stream);
    EXPECT_GT(stream.Size(), 0);
    query->Close();

    // Into the copy, through a live result on it.
    query->SetRequestLive(true);
    SetSql("SELECT * FROM Copia");
    query->Open();
    EXPECT_EQ(query->ImportTable(file, ',', false), 5);
    EXPECT_EQ(query->RecordCount(), 5);
    query->LoadFromStream(stream);
    EXPECT_EQ(query->RecordCount(), 10);
    query->Close();
}

TEST_F(QueryTableStatementTest, DatabaseExecuteRunsATextAndGivesTheRowsAffected) {
    // With a query of its own.
    EXPECT_EQ(database->Execute("UPDATE Agencias SET Cidade = 'Recife' WHERE Cod <= 3"), 3);
    EXPECT_EQ(CidadeByCod()[3], "Recife");
    EXPECT_EQ(CidadeByCod()[4], "Cidade 4");

    // With parameters: their values go to the parameters of the same names.
    TKESTRAParams params;
    params.AddParam("Ate").SetAsInteger(6);
    params.AddParam("Nada").SetAsInteger(1);
    EXPECT_EQ(database->Execute("UPDATE Agencias SET Cidade = 'Olinda' WHERE Cod <= :Ate", &params),
              6);
    EXPECT_EQ(CidadeByCod()[6], "Olinda");

    // Through the query given, which keeps the text and the count.
    query->SetDatabaseName("Outro");
    EXPECT_EQ(database->Execute("DELETE FROM Agencias WHERE Cod > 18", nullptr, query.get()), 2);
    EXPECT_EQ(query->DatabaseName(), "Velantrisk");
    EXPECT_EQ(query->RowsAffected(), 2);
    EXPECT_EQ(CidadeByCod().size(), 18u);

    // A failure passes on.
    EXPECT_NE(ErrorOf([&] { database->Execute("UPDATE NaoHa SET x = 1"); }), "");
}

}  // namespace
}  // namespace engine::components
