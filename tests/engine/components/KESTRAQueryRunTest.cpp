// The query component running its statements end to end: the desk's prepared SELECT opened once
// per parameter value, INSERT, UPDATE and DELETE ... COMMIT FLUSH with their rows, a script's
// summed rows, a failing middle statement under each error action, the text's own transaction
// rolled back, Open of a statement that gives no rows, a SELECT run by ExecSQL, the sticky
// ReadOnly, a detail query following its master and the row limit. A test whose statement kind
// the engine cannot run yet skips at its first statement.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRATable.h"
#include "platform/data/DataSource.h"
#include "tests/engine/components/QueryTestTools.h"

namespace engine::components {
namespace {

using componenttest::ErrorOf;
using componenttest::NotRunnableYet;
using componenttest::QueryTest;
using componenttest::TSeenError;

// Walks the result from First to Eof and collects each row's integer Cod in order, so the cursor
// ends past the last row and a caller that reads a field afterwards must call First again.
std::vector<int> CodesOf(TKESTRAQuery& query) {
    std::vector<int> codes;
    for (query.First(); !query.Eof(); query.Next()) {
        codes.push_back(query.FieldByName("Cod")->AsInteger());
    }
    return codes;
}

// The prepared statement is reopened for seven values; pass c expects every Cod from 1 to 20 whose
// remainder by 7 is c (pass 3 expects 3, 10 and 17), and Prepared must stay true across each
// Close.
TEST_F(QueryTest, ThePreparedSelectOfTheDeskOpensOncePerValue) {
    SetSql("SELECT Cod, Nome FROM Agencias\r\nWHERE Cidade = :Cidade\r\nORDER BY Nome");
    query->Prepare();
    for (int c = 0; c < 7; ++c) {
        SCOPED_TRACE(c);
        query->ParamByName("Cidade").SetAsString("Cidade " + std::to_string(c));
        // The skip macro wraps the first run, so an engine that cannot run this statement kind
        // ends the test as skipped instead of failed.
        VELANTRISK_SKIP_UNLESS_RUNNABLE(query->Open());
        std::vector<int> expected;
        for (int cod = 1; cod <= 20; ++cod) {
            if (cod % 7 == c) expected.push_back(cod);
        }
        EXPECT_EQ(CodesOf(*query), expected);
        // CodesOf left the cursor at Eof, so First is needed before reading Nome. The result is
        // ordered by Nome while expected is in ascending Cod, so this check also expects the names
        // to sort in Cod order.
        query->First();
        EXPECT_EQ(query->FieldByName("Nome")->AsString(), ShownName(expected.front()));
        query->Close();
        EXPECT_TRUE(query->Prepared());
    }
    // After UnPrepare the query is expected to hold no database.
    query->UnPrepare();
    EXPECT_EQ(query->Database(), nullptr);

    // Opened without Prepare, the query is unprepared again when it closes.
    query->ParamByName("Cidade").SetAsString("Nenhuma");
    // Open without Prepare prepares on its own, and Close undoes that, so Prepared is false
    // afterwards; no row has the city "Nenhuma", so the result is empty.
    query->Open();
    EXPECT_TRUE(query->IsEmpty());
    query->Close();
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->Database(), nullptr);
}

TEST_F(QueryTest, ChangesRunWithExecSQLAndCommitFlush) {
    SetSql("INSERT INTO Agencias (Cod, Nome, Cidade)\r\nVALUES (:Cod, :Nome, :Cidade)\r\n"
           "COMMIT FLUSH");
    // Preparing is the first step that meets the INSERT, so the skip macro wraps it here rather
    // than the first ExecSQL.
    VELANTRISK_SKIP_UNLESS_RUNNABLE(query->Prepare());
    for (int cod = 21; cod <= 23; ++cod) {
        SCOPED_TRACE(cod);
        query->ParamByName("Cod").SetAsInteger(cod);
        query->ParamByName("Nome").SetAsString("Nova " + std::to_string(cod));
        query->ParamByName("Cidade").SetAsString("Cidade " + std::to_string(cod % 7));
        VELANTRISK_SKIP_UNLESS_RUNNABLE(query->ExecSQL());
        EXPECT_EQ(query->RowsAffected(), 1);
        // ExecSQL of a change leaves the query closed, but a query prepared explicitly stays
        // prepared between runs.
        EXPECT_FALSE(query->Active());
        EXPECT_TRUE(query->Prepared());
    }
    query->UnPrepare();
    std::map<int, std::string> cidades = CidadeByCod();
    // The table's 20 starting rows plus Cod 21 to 23 give 23, and Cod 22 was written with city 22
    // % 7 = 1.
    EXPECT_EQ(cidades.size(), 23u);
    EXPECT_EQ(cidades[22], "Cidade 1");

    // With no Prepare call this time, ExecSQL prepares and unprepares by itself, which is why
    // Prepared is false and Database is null after the run.
    SetSql("UPDATE Agencias SET Cidade = :Nova\r\nWHERE Cidade = :Velha\r\nCOMMIT FLUSH");
    query->ParamByName("Nova").SetAsString("Cidade Nova");
    query->ParamByName("Velha").SetAsString("Cidade 1");
    VELANTRISK_SKIP_UNLESS_RUNNABLE(query->ExecSQL());
    EXPECT_EQ(query->RowsAffected(), 4);  // 1, 8, 15 and 22
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->Database(), nullptr);
    cidades = CidadeByCod();
    for (const auto& [cod, cidade] : cidades) {
        // Every Cod with remainder 1 by 7 now has the new city, and every other row keeps "Cidade
        // " followed by its remainder.
        EXPECT_EQ(cidade, cod % 7 == 1 ? "Cidade Nova" : "Cidade " + std::to_string(cod % 7))
            << cod;
    }

    // A text of blanks alone is written as NULL.
    SetSql("UPDATE Agencias SET Cidade = :Nada WHERE Cod = :Cod\r\nCOMMIT FLUSH");
    query->ParamByName("Nada").SetAsString("   ");
    query->ParamByName("Cod").SetAsInteger(2);
    // No skip macro is needed because UPDATE has already run above.
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 1);
    // The NULL is expected to read back through CidadeByCod as an empty string.
    EXPECT_EQ(CidadeByCod()[2], "");

    SetSql("DELETE FROM Agencias WHERE Cod > :Cod\r\nCOMMIT FLUSH");
    query->ParamByName("Cod").SetAsInteger(20);
    VELANTRISK_SKIP_UNLESS_RUNNABLE(query->ExecSQL());
    // Only Cod 21, 22 and 23 lie above 20, which leaves the 20 starting rows.
    EXPECT_EQ(query->RowsAffected(), 3);
    EXPECT_EQ(CidadeByCod().size(), 20u);
}

TEST_F(QueryTest, AScriptSumsTheRowsOfItsStatements) {
    // The first statement removes Cod 1 to 5. In the second, Cod > 15 already implies Cod > 5, so
    // it removes Cod 16 to 20; that is 5 + 5 = 10 rows and 10 left.
    SetSql("DELETE FROM Agencias WHERE Cod <= :Ate;\r\n"
           "DELETE FROM Agencias WHERE Cod > 15 AND Cod > :Ate\r\n");
    query->ParamByName("Ate").SetAsInteger(5);
    VELANTRISK_SKIP_UNLESS_RUNNABLE(query->ExecSQL());
    EXPECT_EQ(query->RowsAffected(), 10);
    EXPECT_EQ(CidadeByCod().size(), 10u);
    // A parameter of both statements kept its value for both, and keeps it for the next run.
    EXPECT_EQ(query->ConvertedText(), "DELETE FROM Agencias WHERE Cod <= ?\r\n");
    EXPECT_EQ(query->ParamByName("Ate").AsInteger(), 5);
}

TEST_F(QueryTest, AFailingMiddleStatementUnderEachErrorAction) {
    // Case k works on Cod 4k+1 to 4k+4: the middle statement gives Cod 4k+3 the code 4k+2,
    // which the primary index already holds.
    auto textOf = [](int k) {
        // For example, k = 1 gives a = 5. Cod 5 gets city A, moving Cod 7 to 6 collides with the
        // existing 6, and Cod 8 gets city C only if the script goes on.
        const int a = 4 * k + 1;
        return "UPDATE Agencias SET Cidade = 'A' WHERE Cod = " + std::to_string(a) + ";\r\n" +
               "UPDATE Agencias SET Cod = " + std::to_string(a + 1) +
               " WHERE Cod = " + std::to_string(a + 2) + ";\r\n" +
               "UPDATE Agencias SET Cidade = 'C' WHERE Cod = " + std::to_string(a + 3) + "\r\n";
    };
    struct TCase {
        std::string_view Name;
        bool Handler;
        // Decide is what RecordErrors hands the error. An empty one, as in the continue case,
        // leaves the action as the handler found it.
        std::function<void(const TSeenError&, TAbortAction&)> Decide;
        std::string Raises;  // "", "abort" or "error"
        bool LastRan;
        // Found lists, for each handler call, the action seen on entry. In the retry case the
        // second call enters with the aaRetry left by the first call.
        std::vector<TAbortAction> Found;  // the action each error found
    };
    // tries is captured by reference, so the retry lambda counts its calls; only that case uses
    // it.
    int tries = 0;
    const TCase cases[] = {
        {"no handler", false, {}, "error", false, {}},
        {"continue", true, {}, "", true, {TAbortAction::aaContinue}},
        {"retry once, then continue", true,
         [&tries](const TSeenError&, TAbortAction& action) {
             action = ++tries == 1 ? TAbortAction::aaRetry : TAbortAction::aaContinue;
         },
         "", true, {TAbortAction::aaContinue, TAbortAction::aaRetry}},
        {"abort", true, [](const TSeenError&, TAbortAction& action) { action = TAbortAction::aaAbort; },
         "abort", false, {TAbortAction::aaContinue}},
    };
    // The four passes match the four cases. k also picks the block of Cod values, so no case works
    // on rows that an earlier case changed.
    for (int k = 0; k < 4; ++k) {
        const TCase& c = cases[k];
        SCOPED_TRACE(c.Name);
        SetSql(textOf(k));
        // errors is cleared so that Found is compared only with this case's handler calls.
        errors.clear();
        if (c.Handler) {
            RecordErrors(c.Decide);
        } else {
            // With no handler the failure raises, which gives the "no handler" case.
            query->OnQueryError = nullptr;
        }
        // The outcome is "" when nothing is raised, otherwise "abort", "error" or "not runnable".
        const std::string raised = ExecSQLOutcome();
        if (raised == "not runnable") GTEST_SKIP() << "the engine cannot run UPDATE yet";
        EXPECT_EQ(raised, c.Raises);
        std::map<int, std::string> cidades = CidadeByCod();
        const int a = 4 * k + 1;
        EXPECT_EQ(cidades[a], "A");  // done before the failure, and kept
        // The row that failed to move is still there under its old Cod a+2.
        EXPECT_EQ(cidades.count(a + 2), 1u);
        // Cod a+3 changes only when the handler let the script go on. Otherwise it keeps its
        // starting city; for k = 3 that is Cod 16 with "Cidade 2".
        EXPECT_EQ(cidades[a + 3], c.LastRan ? "C" : "Cidade " + std::to_string((a + 3) % 7));
        std::vector<TAbortAction> found;
        for (const TSeenError& e : errors) found.push_back(e.Found);
        EXPECT_EQ(found, c.Found);
        // When the run goes on, the two successful updates count and the failed one adds nothing.
        if (c.Raises.empty()) EXPECT_EQ(query->RowsAffected(), 2);
        EXPECT_FALSE(database->InTransaction());
    }
}

TEST_F(QueryTest, TheTextsOwnTransactionIsRolledBackOnFailureAndAbort) {
    auto textOf = [](int changed, int failing, bool commitBeforeFailure) {
        const std::string change =
            "UPDATE Agencias SET Cidade = 'T' WHERE Cod = " + std::to_string(changed) + ";\r\n";
        const std::string failure = "UPDATE Agencias SET Cod = " + std::to_string(failing - 1) +
                                    " WHERE Cod = " + std::to_string(failing) + ";\r\n";
        // With the commit last, the failing move sits inside the transaction. For example,
        // textOf(1, 3, false) changes Cod 1 and then tries to move Cod 3 onto the existing Cod 2.
        return commitBeforeFailure ? "START TRANSACTION;\r\n" + change + "COMMIT;\r\n" + failure
                                   : "START TRANSACTION;\r\n" + change + failure + "COMMIT\r\n";
    };
    struct TCase {
        std::string_view Name;
        std::string Text;
        std::function<void(const TSeenError&, TAbortAction&)> Decide;  // none: no handler
        int Changed;
        std::string Raises;
        bool Kept;  // the change survived
    };
    const TCase cases[] = {
        {"failure without a handler", textOf(1, 3, false), {}, 1, "error", false},
        {"abort", textOf(5, 7, false),
         [](const TSeenError&, TAbortAction& action) { action = TAbortAction::aaAbort; }, 5,
         "abort", false},
        {"continue commits the rest", textOf(9, 11, false),
         [](const TSeenError&, TAbortAction&) {}, 9, "", true},
        {"a failure after the commit rolls nothing back", textOf(13, 15, true), {}, 13, "error",
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetSql(c.Text);
        if (c.Decide) {
            RecordErrors(c.Decide);
        } else {
            query->OnQueryError = nullptr;
        }
        const std::string raised = ExecSQLOutcome();
        if (raised == "not runnable") GTEST_SKIP() << "the engine cannot run these statements yet";
        EXPECT_EQ(raised, c.Raises);
        EXPECT_FALSE(database->InTransaction());
        // A rolled-back row shows its starting city, which is Cod % 7 after "Cidade ".
        EXPECT_EQ(CidadeByCod()[c.Changed],
                  c.Kept ? "T" : "Cidade " + std::to_string(c.Changed % 7));
    }
}

TEST_F(QueryTest, OpenOfAStatementWithoutRowsRunsItAndThenRefuses) {
    SetSql("UPDATE Agencias SET Cidade = 'Aberta' WHERE Cod = 2");
    std::string error;
    try {
        // The UPDATE is run first and the open fails only afterwards, so the change remains while
        // the query ends closed and detached.
        query->Open();
    } catch (const platform::EDatabaseError& e) {
        if (NotRunnableYet(e)) GTEST_SKIP() << "the engine cannot run UPDATE yet: " << e.what();
        error = e.Message();
    }
    EXPECT_EQ(error, "QueryTemp: Error creating table handle");
    EXPECT_EQ(CidadeByCod()[2], "Aberta");
    EXPECT_FALSE(query->Active());
    EXPECT_EQ(query->Database(), nullptr);
}

TEST_F(QueryTest, ASelectRunByExecSQLLeavesTheQueryOpen) {
    SetSql("SELECT Cod, Nome FROM Agencias WHERE Cod <= :Ate");
    query->ParamByName("Ate").SetAsInteger(3);
    VELANTRISK_SKIP_UNLESS_RUNNABLE(query->ExecSQL());
    // ExecSQL of a SELECT opens its result just as Open would, so the rows can be walked.
    ASSERT_TRUE(query->Active());
    EXPECT_EQ(CodesOf(*query), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(query->DBFlag(TDBFlag::dbOpen));
    // A second ExecSQL while the result is open is refused with the dataset error.
    EXPECT_EQ(ErrorOf([&] { query->ExecSQL(); }),
              "QueryTemp: Não é possível realizar esta operação em um Dataset");
    query->Close();
    // The query was prepared implicitly, so Close also unprepares it.
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->Database(), nullptr);
}

TEST_F(QueryTest, AReadOnlyResultMakesTheQueryReadOnlyForGood) {
    // A live result of a table whose files can only be read is read-only.
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    // Every file in the test folder whose stem is Agencias is collected, whatever its extension.
    for (const auto& entry : fs::directory_iterator(folder.Dir())) {
        if (entry.path().stem() == "Agencias") files.push_back(entry.path());
    }
    ASSERT_FALSE(files.empty());
    // Adds or removes the owner, group and others write bits on each collected file.
    auto setWritable = [&files](bool writable) {
        for (const fs::path& file : files) {
            fs::permissions(file, fs::perms::owner_write | fs::perms::group_write |
                                      fs::perms::others_write,
                            writable ? fs::perm_options::add : fs::perm_options::remove);
        }
    };
    query->SetRequestLive(true);
    SetSql("SELECT Cod, Nome FROM Agencias WHERE Cod <= 3");
    setWritable(false);
    // The write bits are restored before skipping or rethrowing, so the files are not left
    // read-only.
    try {
        query->Open();
    } catch (const std::exception& e) {
        setWritable(true);
        if (NotRunnableYet(e)) GTEST_SKIP() << "the engine cannot run SELECT yet: " << e.what();
        throw;
    }
    EXPECT_TRUE(query->ReadOnly());
    EXPECT_FALSE(query->CanModify());
    // Turning ReadOnly off while the query is open is refused.
    EXPECT_EQ(ErrorOf([&] { query->SetReadOnly(false); }),
              "QueryTemp: Não é possível realizar esta operação em um Dataset");
    query->Close();
    setWritable(true);

    // The next result could be edited; the query still refuses.
    query->Open();
    EXPECT_TRUE(query->ReadOnly());
    EXPECT_FALSE(query->CanModify());
    query->Close();
    // Only the application turns it off.
    query->SetReadOnly(false);
    query->Open();
    // Once the application clears the flag, a result from writable files is editable again.
    EXPECT_FALSE(query->ReadOnly());
    query->Close();
}

TEST_F(QueryTest, ADetailQueryFollowsItsMaster) {
    // The master is opened on the Agencias table. Through the data source its current row supplies
    // :Cod to the query.
    TKESTRATable master(nullptr);
    master.SetName("TableAgencias");
    master.SetDatabaseName("Velantrisk");
    master.SetTableName("Agencias");
    master.Open();
    platform::data::TDataSource source(nullptr);
    source.SetDataSet(&master);

    SetSql("SELECT Nome FROM Agencias WHERE Cod = :Cod");
    query->SetDataSource(&source);
    // With the master on its first row, :Cod takes that row's Cod, so name 1 is expected.
    VELANTRISK_SKIP_UNLESS_RUNNABLE(query->Open());
    EXPECT_EQ(query->FieldByName("Nome")->AsString(), ShownName(1));
    master.Next();
    // Moving the master is enough to bring the detail to the matching row; no call on the query is
    // needed.
    EXPECT_EQ(query->FieldByName("Nome")->AsString(), ShownName(2));
    master.Last();
    EXPECT_EQ(query->FieldByName("Nome")->AsString(), ShownName(20));
    // A closed master leaves the detail as it is.
    master.Close();
    EXPECT_TRUE(query->Active());
    EXPECT_EQ(query->FieldByName("Nome")->AsString(), ShownName(20));
    query->Close();
    query->SetDataSource(nullptr);
}

TEST_F(QueryTest, TheRowLimitChangesWithoutANewPreparation) {
    SetSql("SELECT Cod FROM Agencias");
    query->Prepare();
    VELANTRISK_SKIP_UNLESS_RUNNABLE(query->Open());
    EXPECT_EQ(CodesOf(*query).size(), 20u);
    query->Close();
    // The handle is kept to check that changing the row limit reuses the same prepared statement.
    const engine::sql::TQueryStatement* handle = query->StatementHandle();
    query->SetMaxRowCount(5);
    query->Open();
    // With the limit set to 5, only 5 of the 20 rows come back.
    EXPECT_EQ(CodesOf(*query).size(), 5u);
    query->Close();
    EXPECT_EQ(query->StatementHandle(), handle);
    query->UnPrepare();
}

}  // namespace
}  // namespace engine::components
