// Editing through table components under record locks: two datasets of one process, and a
// second session in another process (its own engine, session, database and table component),
// under the pessimistic and the optimistic protocol; the engine's errors reach the caller as
// exceptions and leave the dataset as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/EngineError.h"
#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRASession.h"
#include "platform/data/Fields.h"
#include "tests/engine/components/TableTestTools.h"
#include "tests/support/ChildProcess.h"

namespace engine::components {
namespace {

using componenttest::EngineErrorOf;
using componenttest::TableTest;
using engine::storage::KESTRA_KEYORRECDELETED;
using engine::storage::KESTRA_RECLOCKFAILED;
using engine::storage::TLockProtocol;
using platform::Variant;
using platform::data::TDataSetState;

// What the other session is told to do: open the agencies of a folder under a protocol (a: 0
// pessimistic, 1 optimistic), find an agency and edit it, post a new name, cancel, delete one.
enum class TableOp : std::int32_t { Exit, Open, Edit, Post, Cancel, Delete, Name };
using TablePeer = testsupport::CommandPeer<TableOp>;

// Lock conflicts answer at once.
void NoLockWaits(TKESTRASession& session) {
    session.SetLockRetryCount(0);
    session.SetLockWaitTime(1);
}

void ServeTable(int in, int out) {
    InitializeDatabaseComponents();
    std::unique_ptr<TKESTRADatabase> database;
    std::unique_ptr<TKESTRATable> table;
    TablePeer::Command command{};
    while (TablePeer::Next(in, command) && command.op != TableOp::Exit) {
        std::int64_t result = 0;
        try {
            switch (command.op) {
                case TableOp::Open:
                    NoLockWaits(*GetDefaultSession());
                    GetDefaultSession()->SetLockProtocol(static_cast<TLockProtocol>(command.a));
                    database = std::make_unique<TKESTRADatabase>(nullptr);
                    database->SetDatabaseName("Velantrisk");
                    database->SetDirectory(command.name);
                    table = std::make_unique<TKESTRATable>(nullptr);
                    table->SetDatabaseName("Velantrisk");
                    table->SetTableName("Agencias");
                    table->Open();
                    break;
                case TableOp::Edit:
                    // The other process's changes are seen from here on.
                    table->Refresh();
                    if (!table->FindKey({Variant(static_cast<std::int32_t>(command.a))})) {
                        result = -1;
                        break;
                    }
                    table->Edit();
                    break;
                case TableOp::Post:
                    table->FieldByName("Agencia")->SetAsString(command.name);
                    table->Post();
                    break;
                case TableOp::Cancel:
                    table->Cancel();
                    break;
                case TableOp::Delete:
                    table->FindKey({Variant(static_cast<std::int32_t>(command.a))});
                    table->Delete();
                    break;
                case TableOp::Name:
                    table->Refresh();
                    result = table->RecordCount();
                    break;
                case TableOp::Exit:
                    break;
            }
        } catch (const EKESTRAEngineError& error) {
            result = -static_cast<std::int64_t>(error.ErrorCode());
        } catch (...) {
            result = -1;
        }
        if (!TablePeer::Reply(out, result)) break;
    }
    table.reset();
    database.reset();
    FinalizeDatabaseComponents();
}

class TableLockTest : public TableTest {
  protected:
    void SetUp() override {
        // The other session's process starts before this one opens anything.
        peer = std::make_unique<TablePeer>(ServeTable);
        TableTest::SetUp();
        NoLockWaits(Default());
        CreateAgencies(10, 2);
        table = Table("Agencias");
    }
    void TearDown() override {
        peer.reset();
        table.reset();
        TableTest::TearDown();
    }
    void OpenBoth(TLockProtocol protocol) {
        Default().SetLockProtocol(protocol);
        table->Open();
        ASSERT_EQ(peer->Run(TableOp::Open, folder.Dir(), static_cast<std::int64_t>(protocol)), 0);
    }
    std::string NameOf(int cod) {
        table->Refresh();
        return table->Lookup("CodAgencia", Variant(cod), "Agencia").AsString();
    }

    std::unique_ptr<TablePeer> peer;
    std::unique_ptr<TKESTRATable> table;
};

TEST_F(TableLockTest, PessimisticLocksKeepTheOtherSessionOut) {
    OpenBoth(TLockProtocol::lpPessimistic);
    ASSERT_TRUE(table->FindKey({Variant(3)}));
    table->Edit();
    EXPECT_EQ(peer->Run(TableOp::Edit, {}, 3), -KESTRA_RECLOCKFAILED);
    EXPECT_EQ(peer->Run(TableOp::Edit, {}, 4), 0) << "the other records stay free";
    EXPECT_EQ(peer->Run(TableOp::Cancel), 0);
    table->FieldByName("Agencia")->SetAsString("Daqui");
    table->Post();

    // Posted, the lock is gone: the other session edits the record and its post is seen here.
    ASSERT_EQ(peer->Run(TableOp::Edit, {}, 3), 0);
    ASSERT_EQ(peer->Run(TableOp::Post, "Dali"), 0);
    EXPECT_EQ(NameOf(3), "Dali");

    // The other session's lock refuses this edit and this delete as exceptions; the dataset
    // stays in browse state on its record.
    ASSERT_EQ(peer->Run(TableOp::Edit, {}, 5), 0);
    ASSERT_TRUE(table->FindKey({Variant(5)}));
    EXPECT_EQ(EngineErrorOf([&] { table->Edit(); }), KESTRA_RECLOCKFAILED);
    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(EngineErrorOf([&] { table->Delete(); }), KESTRA_RECLOCKFAILED);
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 5);
    EXPECT_EQ(table->RecordCount(), 10);
    ASSERT_EQ(peer->Run(TableOp::Cancel), 0);
    table->Delete();
    EXPECT_EQ(table->RecordCount(), 9);
    EXPECT_EQ(peer->Run(TableOp::Name), 9);
}

TEST_F(TableLockTest, OptimisticPostsFindTheRecordChangedMeanwhile) {
    OpenBoth(TLockProtocol::lpOptimistic);
    ASSERT_TRUE(table->FindKey({Variant(2)}));
    table->Edit();
    table->FieldByName("Agencia")->SetAsString("Daqui");
    // No lock under the optimistic protocol: the other session changes the record first.
    ASSERT_EQ(peer->Run(TableOp::Edit, {}, 2), 0);
    ASSERT_EQ(peer->Run(TableOp::Post, "Dali"), 0);
    EXPECT_EQ(EngineErrorOf([&] { table->Post(); }), KESTRA_KEYORRECDELETED);
    EXPECT_EQ(table->State(), TDataSetState::dsEdit);
    table->Cancel();
    EXPECT_EQ(NameOf(2), "Dali");
    // Unchanged meanwhile, the post goes through.
    ASSERT_TRUE(table->FindKey({Variant(2)}));
    table->Edit();
    table->FieldByName("Agencia")->SetAsString("Daqui");
    table->Post();
    EXPECT_EQ(NameOf(2), "Daqui");
}

TEST_F(TableLockTest, EditingARecordTheOtherSessionDeleted) {
    OpenBoth(TLockProtocol::lpPessimistic);
    ASSERT_TRUE(table->FindKey({Variant(7)}));
    ASSERT_EQ(peer->Run(TableOp::Delete, {}, 7), 0);
    EXPECT_EQ(EngineErrorOf([&] { table->Edit(); }), KESTRA_KEYORRECDELETED);
    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
    table->Refresh();
    EXPECT_EQ(table->RecordCount(), 9);
}

TEST_F(TableLockTest, TwoDatasetsOfOneProcessUnderThePessimisticProtocol) {
    table->Open();
    auto second = Table("Agencias");
    second->Open();
    ASSERT_TRUE(table->FindKey({Variant(1)}));
    ASSERT_TRUE(second->FindKey({Variant(1)}));
    table->Edit();
    EXPECT_EQ(EngineErrorOf([&] { second->Edit(); }), KESTRA_RECLOCKFAILED);
    EXPECT_EQ(second->State(), TDataSetState::dsBrowse);
    table->Cancel();
    second->Edit();
    second->FieldByName("Agencia")->SetAsString("Segunda");
    second->Post();
    table->Refresh();
    EXPECT_EQ(table->FieldByName("Agencia")->AsString(), "Segunda");
}

}  // namespace
}  // namespace engine::components
