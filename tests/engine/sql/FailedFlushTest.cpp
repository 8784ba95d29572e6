// A change with COMMIT FLUSH on a shared table whose flush to the disk fails: for INSERT, UPDATE
// and DELETE, and for every flush the statement makes (journal, data, index, BLOB, the commit
// point, the folder), the statement reports the failure and the table holds none of the change,
// here and in another process; the statement's transaction ends with it, so the same statement
// then runs again in a transaction of its own, flushed, and its change is there. Also with another
// cursor of this process keeping the table open meanwhile (a form's data set). A change inside the
// caller's transaction whose read fails leaves nothing of itself for the COMMIT to write.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/FileLayer.h"
#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using engine::storage::TFieldDataType;

constexpr const char* kRows = "SELECT Cinsc, Seq, CodFormato, Material FROM Materiais";

class FailedFlushTest : public SqlFixtureTest {
  public:
    FailedFlushTest() {
        using T = TFieldDataType;
        MakeTable("Materiais",
                  {testsupport::Field(1, "Cinsc", T::Integer),
                   testsupport::Field(2, "Seq", T::Integer),
                   testsupport::Field(3, "CodFormato", T::String, 3),
                   testsupport::Field(4, "Material", T::String, 60),
                   testsupport::Field(5, "Nota", T::Blob, 0, engine::storage::TFieldSubType::Memo)},
                  {testsupport::Index("PorChave", {1, 3, 2}, true)});
        Run("INSERT INTO Materiais VALUES (3, 1, 'JOR', 'ALFA-lua(jor)-1.jpg', '" + Note('a') +
            "')");
        Run("INSERT INTO Materiais VALUES (3, 1, 'FIL', 'https://youtu.be/filme-um', NULL)");
    }

    // A memo long enough to take BLOB blocks of its own.
    static std::string Note(char c) { return std::string(3000, c); }

    // The rows as another process reads them.
    void ExpectRowsInOtherProcess(const TRows& expected) {
        const int exit = InOtherProcess(folder.Path(), [&](engine::storage::TDataDirectory& d) {
            TWalkingStatement handle(&d);
            handle.Prepare(kRows);
            handle.Execute();
            if (Sorted(handle.Rows) != expected) throw std::runtime_error("other rows");
        });
        EXPECT_EQ(exit, 0) << "another process reads other rows";
    }
};

TEST_F(FailedFlushTest, AFailedFlushLeavesTheChangeAbsentAndReportsIt) {
    struct TCase {
        std::string Change;
        std::string Undo;
    };
    const TCase cases[] = {
        {"INSERT INTO Materiais VALUES (3, 2, 'JOR', 'ALFA-lua(jor)-2.jpg', '" + Note('b') +
             "') COMMIT FLUSH",
         "DELETE FROM Materiais WHERE Seq = 2"},
        {"INSERT INTO Materiais (Cinsc, Seq, CodFormato, Material) VALUES (3, 2, 'FIL', 'x') "
         "COMMIT FLUSH",
         "DELETE FROM Materiais WHERE Seq = 2"},
        {"UPDATE Materiais SET Material = 'https://vimeo.com/2', Nota = '" + Note('c') +
             "' WHERE Cinsc = 3 AND Seq = 1 AND CodFormato = 'FIL' COMMIT FLUSH",
         "UPDATE Materiais SET Material = 'https://youtu.be/filme-um', Nota = NULL WHERE "
         "CodFormato = 'FIL'"},
        {"UPDATE Materiais SET Seq = Seq + 1 COMMIT FLUSH",
         "UPDATE Materiais SET Seq = Seq - 1"},
        {"DELETE FROM Materiais WHERE CodFormato = 'JOR' AND Cinsc = 3 COMMIT FLUSH",
         "INSERT INTO Materiais VALUES (3, 1, 'JOR', 'ALFA-lua(jor)-1.jpg', '" + Note('a') +
             "')"},
    };
    const TRows before = Ours(kRows);
    for (const bool dataSetOpen : {false, true}) {
        std::unique_ptr<engine::cursor::TTableCursor> dataSet;
        if (dataSetOpen) {
            dataSet = engine::cursor::TTableCursor::Create(directory);
            dataSet->SetTableName("Materiais");
            dataSet->OpenCursor();
        }
        for (const TCase& c : cases) {
            Run(c.Change);
            const TRows after = Ours(kRows);
            Run(c.Undo);
            ASSERT_EQ(Ours(kRows), before) << c.Undo;
            // Every flush of the statement in turn, until it runs through twice without one
            // failing.
            int whole = 0;
            int failed = 0;
            for (std::uint64_t nth = 1; whole < 2 && nth < 60; ++nth) {
                SCOPED_TRACE(c.Change.substr(0, 90) + ", flush " + std::to_string(nth) +
                             (dataSetOpen ? ", data set open" : ""));
                engine::storage::SetFailingFlush(nth);
                const TRaised raised = Raised([&] { Run(c.Change); });
                engine::storage::SetFailingFlush(0);
                if (raised.Code == 0) {
                    ++whole;
                    EXPECT_EQ(Ours(kRows), after);
                    ExpectRowsInOtherProcess(after);
                    Run(c.Undo);
                    continue;
                }
                whole = 0;
                ++failed;
                EXPECT_EQ(raised.Code, engine::storage::KESTRA_WRITEERR) << raised.Message;
                EXPECT_EQ(Ours(kRows), before);
                ExpectRowsInOtherProcess(before);
                // Nothing of it is left in the way of the same change made again.
                const TRaised again = Raised([&] { Run(c.Change); });
                ASSERT_EQ(again.Code, 0) << again.Message;
                EXPECT_EQ(Ours(kRows), after);
                Run(c.Undo);
                ASSERT_EQ(Ours(kRows), before);
            }
            EXPECT_GT(failed, 0) << c.Change.substr(0, 90);
        }
    }
}

// A transaction of the caller whose COMMIT FLUSH fails: its changes are absent and it has ended
// (a COMMIT again is refused, not taken for a commit of nothing), so the next statements run in
// transactions of their own.
TEST_F(FailedFlushTest, AFailedCommitFlushEndsTheTransactionWithItsChangesAbsent) {
    const char* changes[] = {
        "INSERT INTO Materiais (Cinsc, Seq, CodFormato, Material) VALUES (3, 2, 'FIL', 'x')",
        "UPDATE Materiais SET Material = 'mudou' WHERE CodFormato = 'JOR'"};
    const auto change = [&] {
        Run("START TRANSACTION");
        for (const char* text : changes) Run(text);
    };
    const auto undo = [&] {
        Run("DELETE FROM Materiais WHERE Seq = 2");
        Run("UPDATE Materiais SET Material = 'ALFA-lua(jor)-1.jpg' WHERE CodFormato = 'JOR'");
    };
    const TRows before = Ours(kRows);
    change();
    Run("COMMIT FLUSH");
    const TRows after = Ours(kRows);
    undo();
    ASSERT_EQ(Ours(kRows), before);
    int whole = 0;
    int failed = 0;
    for (std::uint64_t nth = 1; whole < 2 && nth < 60; ++nth) {
        SCOPED_TRACE("flush " + std::to_string(nth));
        change();
        engine::storage::SetFailingFlush(nth);
        const TRaised raised = Raised([&] { Run("COMMIT FLUSH"); });
        engine::storage::SetFailingFlush(0);
        if (raised.Code == 0) {
            ++whole;
            EXPECT_EQ(Ours(kRows), after);
            undo();
            continue;
        }
        whole = 0;
        ++failed;
        EXPECT_EQ(raised.Code, engine::storage::KESTRA_WRITEERR) << raised.Message;
        EXPECT_FALSE(directory->TransactionActive());
        EXPECT_NE(Raised([&] { Run("COMMIT"); }).Code, 0);
        EXPECT_EQ(Ours(kRows), before);
        ExpectRowsInOtherProcess(before);
        if (directory->TransactionActive()) Run("ROLLBACK");
    }
    EXPECT_GT(failed, 0);
}

// Inside the caller's transaction, a change of a memo row whose read fails at any point (a BLOB
// block of the value it replaces or frees, an index page, a record) reports the error and leaves
// nothing of itself: the COMMIT that follows succeeds with the rows as they were before it, memos
// whole, and the table verifies sound. A change that reported success is committed whole.
TEST_F(FailedFlushTest, AChangeWhoseReadFailsInATransactionLeavesNothingForTheCommit) {
    constexpr const char* kWhole = "SELECT Cinsc, Seq, CodFormato, Material, Nota FROM Materiais";
    struct TCase {
        std::string Change;
        std::string Undo;
    };
    const TCase cases[] = {
        {"UPDATE Materiais SET Material = 'mudou', Nota = '" + Note('d') +
             "' WHERE CodFormato = 'JOR'",
         "UPDATE Materiais SET Material = 'ALFA-lua(jor)-1.jpg', Nota = '" + Note('a') +
             "' WHERE CodFormato = 'JOR'"},
        {"INSERT INTO Materiais VALUES (3, 2, 'JOR', 'ALFA-lua(jor)-2.jpg', '" + Note('b') + "')",
         "DELETE FROM Materiais WHERE Seq = 2"},
        {"DELETE FROM Materiais WHERE CodFormato = 'JOR'",
         "INSERT INTO Materiais VALUES (3, 1, 'JOR', 'ALFA-lua(jor)-1.jpg', '" + Note('a') + "')"},
    };
    const auto verified = [&] {
        auto cursor = engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName("Materiais");
        cursor->Modes().Exclusive = true;
        return cursor->RepairTable({.VerifyOnly = true});
    };
    const TRows before = Ours(kWhole);
    for (const TCase& c : cases) {
        // The reads the change makes in a transaction (started as in every run below).
        constexpr std::uint64_t kMany = std::uint64_t{1} << 40;
        Run("START TRANSACTION");
        engine::storage::SetFailingRead(kMany);
        Run(c.Change);
        const std::uint64_t reads = kMany - engine::storage::FailingReadCountdown();
        engine::storage::SetFailingRead(0);
        Run("COMMIT");
        const TRows after = Ours(kWhole);
        Run(c.Undo);
        ASSERT_EQ(Ours(kWhole), before) << c.Undo;
        int failed = 0;
        for (std::uint64_t nth = 1; nth <= reads; ++nth) {
            SCOPED_TRACE(c.Change.substr(0, 60) + ", read " + std::to_string(nth) + " of " +
                         std::to_string(reads));
            Run("START TRANSACTION");
            engine::storage::SetFailingRead(nth);
            const TRaised raised = Raised([&] { Run(c.Change); });
            engine::storage::SetFailingRead(0);
            const TRaised commit = Raised([&] { Run("COMMIT"); });
            EXPECT_EQ(commit.Code, 0) << commit.Message;
            if (directory->TransactionActive()) Run("ROLLBACK");
            EXPECT_EQ(Ours(kWhole), raised.Code == 0 ? after : before) << raised.Message;
            EXPECT_TRUE(verified());
            if (raised.Code == 0) {
                Run(c.Undo);
            } else {
                ++failed;
            }
            ASSERT_EQ(Ours(kWhole), before);
        }
        EXPECT_GT(failed, 0) << c.Change.substr(0, 60);
    }
}

}  // namespace
}  // namespace engine::sql::sqltest
