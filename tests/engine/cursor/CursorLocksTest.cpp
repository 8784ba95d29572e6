// Record locks through cursors (two cursors of one process, two processes) and the write-back
// of a table after a change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>

#include "engine/cursor/CursorFrames.h"
#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/support/ChildProcess.h"

namespace engine::cursor::cursortest {
namespace {

// Appends an empty record slot through the table object and writes it, so that the table's
// change counter moves as after any write.
void AppendSlot(TDataCursor& cursor) {
    TCursorWriteFrame frame(cursor);
    AppendEmptyRecord(cursor);
    cursor.FlushBuffers({.DataHeader = true, .IndexHeader = true});
}

// The data header as the file on the disk holds it.
TDataHeader DiskHeader(const std::string& file) {
    std::array<std::uint8_t, kFileHeaderSize> image{};
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return TDataHeader::Unpack(image);
}

// A record lock taken as a reading operation takes it: inside the read frame, which gives the
// table read lock back.
void Lock(TDataCursor& cursor, std::int32_t record) {
    TCursorReadFrame frame(cursor);
    cursor.LockRecord(record);
}

class CursorLocksTest : public CursorTest {
  protected:
    CursorLocksTest() {
        engine.TableTransLockRetryCount = 1;
        engine.TableTransLockWaitTime = 1;
        session->SetLockRetryCount(0);
        session->SetLockWaitTime(1);
    }
    // An open cursor on a table with three record slots (in natural order: the slots have no
    // keys in the index).
    std::unique_ptr<TDataCursor> OpenWithThreeSlots(bool exclusive = false,
                                                    std::string_view table = "Agencias") {
        Create(AgencyDefinition(), table);
        auto cursor = Cursor(table);
        cursor->Modes().Exclusive = exclusive;
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        for (int i = 0; i < 3; ++i) AppendSlot(*cursor);
        return cursor;
    }
};

TEST_F(CursorLocksTest, RecordLocksOfOneTableObject) {
    auto first = OpenWithThreeSlots();
    auto second = Cursor();
    second->OpenCursor();
    ASSERT_EQ(first->Table(), second->Table());
    TDataTable& table = *first->Table();

    // A lock belongs to the table object: a second cursor of it cannot take the same record.
    Lock(*first, 1);
    EXPECT_TRUE(table.IsRecordLocked(1));
    EXPECT_EQ(Raised([&] { Lock(*second, 1); }).Code, KESTRA_RECLOCKFAILED);
    Lock(*second, 2);
    first->UnlockRecord(1);
    EXPECT_FALSE(table.IsRecordLocked(1));
    Lock(*second, 1);
    second->UnlockRecord(1);
    second->UnlockRecord(2);

    // An unlock that finds no lock fails, naming the table.
    const TRaised unlock = Raised([&] { first->UnlockRecord(3); });
    EXPECT_EQ(unlock.Code, KESTRA_UNLOCKFAILED);
    EXPECT_EQ(unlock.Table, "Agencias");

    // Number 0 is the slot of the current-record buffer.
    first->CurrentRecord()->SetSlotNumber(3);
    Lock(*first, 0);
    EXPECT_TRUE(table.IsRecordLocked(3));
    first->UnlockRecord(3);

    // Inside a transaction the release waits for its end.
    directory->StartTransaction({});
    Lock(*first, 2);
    first->UnlockRecord(2);
    EXPECT_TRUE(table.IsRecordLockDeferred(2));
    EXPECT_EQ(Raised([&] { Lock(*second, 2); }).Code, 0) << "the deferred lock is ours";
    second->UnlockRecord(2);
    directory->CommitTransaction(false, true);
    EXPECT_FALSE(table.IsRecordLocked(2));
    EXPECT_FALSE(table.IsRecordLockDeferred(2));
}

TEST_F(CursorLocksTest, LockingAfterAnotherCursorsWriteResynchronises) {
    auto reader = OpenWithThreeSlots();
    auto writer = Cursor();
    writer->OpenCursor();
    AppendSlot(*writer);
    EXPECT_TRUE(reader->HasTableChanged());
    Lock(*reader, 1);
    EXPECT_FALSE(reader->HasTableChanged());
    EXPECT_EQ(reader->RangeEndRank(), 4);
    reader->UnlockRecord(1);
}

TEST_F(CursorLocksTest, CursorsWithoutLockingTakeNone) {
    struct LockingCase {
        const char* table;
        bool exclusive;
        bool readOnlyFiles;
    };
    for (const LockingCase c :
         {LockingCase{"Exclusiva", true, false}, LockingCase{"Protegida", false, true}}) {
        SCOPED_TRACE(c.table);
        auto cursor = OpenWithThreeSlots(c.exclusive, c.table);
        if (c.readOnlyFiles) {
            cursor->CloseCursor(false);
            for (const char* extension : {".dat", ".idx", ".blb"}) {
                ASSERT_EQ(::chmod(folder.File(std::string(c.table) + extension).c_str(), 0444), 0);
            }
            cursor->OpenCursor();
            ASSERT_TRUE(cursor->Modes().NoLocking);
        }
        Lock(*cursor, 1);
        EXPECT_FALSE(cursor->Table()->IsRecordLocked(1));
        // Nothing is held, and nothing fails.
        cursor->UnlockRecord(1);
    }
}

// A step's read frame, taken as a call around the step, gives the table read lock back on
// every way out: the body's value or its error passes, and no lock stays held. The walk's own
// steps leave none held either, in both directions.
TEST_F(CursorLocksTest, AStepsReadFrameGivesTheReadLockBackOnEveryWayOut) {
    session->SetStrictChangeDetection(true);
    auto cursor = OpenWithThreeSlots();
    TDataTableLocks* slot = cursor->Table()->LockSlot();
    ASSERT_NE(slot, nullptr);
    ASSERT_FALSE(slot->ReadLocked());
    bool heldInside = false;
    EXPECT_EQ(TCursorReadFrame::Around(*cursor, true,
                                       [&] {
                                           heldInside = slot->ReadLocked();
                                           return 7;
                                       }),
              7);
    EXPECT_TRUE(heldInside);
    EXPECT_FALSE(slot->ReadLocked());
    const TRaised raised = Raised([&] {
        TCursorReadFrame::Around(*cursor, true, [&]() -> int {
            heldInside = slot->ReadLocked();
            throw EKESTRAEngineError(KESTRA_FILECORRUPT, TEngineErrorContext{});
        });
    });
    EXPECT_TRUE(heldInside);
    EXPECT_EQ(raised.Code, KESTRA_FILECORRUPT);
    EXPECT_FALSE(slot->ReadLocked());
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    // Three records beside the three slots.
    for (int i = 0; i < 3; ++i) {
        std::fill(record.begin(), record.end(), std::uint8_t{0});
        cursor->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
    }
    EXPECT_FALSE(slot->ReadLocked());
    cursor->SetToBegin();
    for (const bool forward : {true, false}) {
        int rows = 0;
        while (cursor->StepRecord(record.data(), forward) == 0) {
            EXPECT_FALSE(slot->ReadLocked());
            ++rows;
        }
        EXPECT_EQ(rows, 6);
        EXPECT_FALSE(slot->ReadLocked());
    }
}

// ---- Two processes ----

enum class LockOp : std::int32_t { Exit, Open, Lock, Unlock, Append, Count };
using LockPeer = testsupport::CommandPeer<LockOp>;

void ServeLocks(int in, int out) {
    TPeerCursor peer;
    ServeCommands<LockOp>(in, out, [&](const LockPeer::Command& command) -> std::int64_t {
        switch (command.op) {
            case LockOp::Open:
                peer.Open(command.name);
                break;
            case LockOp::Lock:
                Lock(*peer.cursor, static_cast<std::int32_t>(command.a));
                break;
            case LockOp::Unlock:
                peer.cursor->UnlockRecord(static_cast<std::int32_t>(command.a));
                break;
            case LockOp::Append:
                AppendSlot(*peer.cursor);
                break;
            case LockOp::Count:
                return peer.cursor->GetTableRecordCount();
            case LockOp::Exit:
                break;
        }
        return 0;
    });
}

TEST_F(CursorLocksTest, RecordLocksBetweenTwoProcesses) {
    LockPeer peer(ServeLocks);
    auto cursor = OpenWithThreeSlots();
    ASSERT_EQ(peer.Run(LockOp::Open, folder.Path()), 0);

    // The peer's lock keeps this process out of the record, not out of the others.
    ASSERT_EQ(peer.Run(LockOp::Lock, {}, 2), 0);
    EXPECT_EQ(Raised([&] { Lock(*cursor, 2); }).Code, KESTRA_RECLOCKFAILED);
    cursor->ReadUnlockTable();
    Lock(*cursor, 1);
    EXPECT_EQ(peer.Run(LockOp::Lock, {}, 1), -KESTRA_RECLOCKFAILED);

    // The peer writes and lets go: the lock is taken, and taking it showed the peer's record.
    ASSERT_EQ(peer.Run(LockOp::Append), 0);
    ASSERT_EQ(peer.Run(LockOp::Unlock, {}, 2), 0);
    EXPECT_EQ(cursor->GetTableRecordCount(), 3);
    Lock(*cursor, 2);
    EXPECT_EQ(cursor->GetTableRecordCount(), 4);
    EXPECT_FALSE(cursor->HasTableChanged());
    EXPECT_EQ(cursor->RangeEndRank(), 4);

    // Released here, the records can be locked there.
    cursor->UnlockRecord(1);
    cursor->UnlockRecord(2);
    EXPECT_EQ(peer.Run(LockOp::Lock, {}, 1), 0);
    EXPECT_EQ(peer.Run(LockOp::Lock, {}, 2), 0);
    EXPECT_EQ(peer.Run(LockOp::Unlock, {}, 1), 0);
    EXPECT_EQ(peer.Run(LockOp::Unlock, {}, 2), 0);
}

// ---- Writing back ----

TEST_F(CursorLocksTest, FlushWritesSharedTablesAndMarksExclusiveOnes) {
    struct FlushCase {
        const char* name;
        bool exclusive;
        bool force;
        bool onDiskAtOnce;
    };
    for (const FlushCase c :
         {FlushCase{"Compartilhada", false, false, true},
          FlushCase{"Exclusiva", true, false, false}, FlushCase{"Forcada", true, true, true}}) {
        SCOPED_TRACE(c.name);
        Create(AgencyDefinition(), c.name);
        auto cursor = Cursor(c.name);
        cursor->Modes().Exclusive = c.exclusive;
        cursor->OpenCursor();
        {
            TCursorWriteFrame frame(*cursor);
            cursor->SetLastAutoInc(77);
            cursor->FlushBuffers({.Force = c.force, .DataHeader = true});
        }
        EXPECT_FALSE(cursor->HasTableChanged()) << "its own write is no change for the cursor";
        EXPECT_EQ(DiskHeader(DataFile(c.name)).LastAutoIncValue == 77, c.onDiskAtOnce);
        cursor->CloseCursor(false);
        EXPECT_EQ(DiskHeader(DataFile(c.name)).LastAutoIncValue, 77) << "closing writes the rest";
    }
}

TEST_F(CursorLocksTest, FlushOfOneCursorIsAChangeForTheOthers) {
    auto writer = OpenWithThreeSlots();
    auto reader = Cursor();
    reader->OpenCursor();
    AppendSlot(*writer);
    EXPECT_FALSE(writer->HasTableChanged());
    EXPECT_TRUE(reader->HasTableChanged());
}

}  // namespace
}  // namespace engine::cursor::cursortest
