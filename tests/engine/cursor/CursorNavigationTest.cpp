// Navigation in natural order: begin, end, next, prior, current, record numbers and counts, with
// deleted slots passed over and records written by another cursor seen at the next operation.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/CursorFrames.h"
#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor::cursortest {
namespace {

// Writes a record with Cod = code into a new slot through the table object.
void AppendCode(TDataCursor& cursor, std::int32_t code) {
    TCursorWriteFrame frame(cursor);
    TDataTable& table = *cursor.Table();
    TRecord* record = nullptr;
    if (!table.TakeFreeSlot(&cursor, record)) throw std::runtime_error("caches dropped");
    std::vector<std::uint8_t> bytes(record->Data(), record->Data() + cursor.GetRecordSize());
    std::uint8_t value[4];
    StoreI32LE(value, code);
    cursor.SetFieldValue(1, bytes.data(), value);
    record->SetData(kRecordHeaderSize, bytes.data() + kRecordHeaderSize,
                    bytes.size() - kRecordHeaderSize);
    record->SetRecordId(table.DataFile().AdvanceRecordId());
    table.DataFile().IncRecordCount();
    table.ReleaseRecord(record);
    cursor.FlushBuffers({.DataHeader = true});
}

void DeleteSlot(TDataCursor& cursor, std::uint32_t slot) {
    TCursorWriteFrame frame(cursor);
    TDataTable& table = *cursor.Table();
    TRecord* record = nullptr;
    if (!table.GetRecord(&cursor, record, TReadAheadDirection::None, false, slot)) {
        throw std::runtime_error("caches dropped");
    }
    table.FreeSlot(*record);
    table.DataFile().DecRecordCount();
    table.ReleaseRecord(record);
    cursor.FlushBuffers({.DataHeader = true});
}

class CursorNavigationTest : public CursorTest {
  protected:
    CursorNavigationTest() {
        Create(AgencyDefinition());
        writer = Cursor();
        writer->OpenCursor();
        reader = Cursor();
        reader->Modes().NaturalOrder = true;
        reader->OpenCursor();
        buffer.assign(reader->GetRecordSize(), 0xAA);
    }
    // The Cod of the record in the buffer.
    std::int32_t Code() const {
        std::uint8_t value[4] = {};
        reader->GetFieldValue(1, buffer.data(), value);
        return LoadI32LE(value);
    }
    // The codes met walking to the end with GetNextRecord (forward) or GetPriorRecord.
    std::vector<std::int32_t> Walk(bool forward) {
        std::vector<std::int32_t> codes;
        for (;;) {
            const int result = forward ? reader->GetNextRecord(buffer.data())
                                       : reader->GetPriorRecord(buffer.data());
            if (result != 0) {
                EXPECT_EQ(result, forward ? KESTRA_EOF : KESTRA_BOF);
                break;
            }
            codes.push_back(Code());
        }
        return codes;
    }

    std::unique_ptr<TDataCursor> writer;
    std::unique_ptr<TDataCursor> reader;
    std::vector<std::uint8_t> buffer;
};

TEST_F(CursorNavigationTest, EmptyTable) {
    EXPECT_EQ(reader->GetNextRecord(buffer.data()), KESTRA_EOF);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0)) << "an end clears the buffer";
    EXPECT_EQ(reader->GetCurRecord(buffer.data()), KESTRA_NOCURRREC);
    EXPECT_EQ(reader->GetPriorRecord(nullptr), KESTRA_BOF);
    EXPECT_EQ(reader->GetRecNo(), 0);
    EXPECT_EQ(reader->GetRecordCount(), 0);
    EXPECT_EQ(reader->GetPhysicalRecNo(), 0);
}

// An edit asked for on an empty view (an empty table, or a filter no record passes) is told
// that there is no current record, under either lock protocol, and leaves no lock behind.
TEST_F(CursorNavigationTest, AnEditOfAnEmptyViewHasNoCurrentRecord) {
    for (const bool filtered : {false, true}) {
        if (filtered) {
            AppendCode(*writer, 1);
            reader->ActivateFilter(reader->AddFilter({.Text = "Cod = 2"}));
        }
        for (const TLockProtocol protocol :
             {TLockProtocol::lpPessimistic, TLockProtocol::lpOptimistic}) {
            SCOPED_TRACE(std::string(filtered ? "filtered" : "empty") +
                         (protocol == TLockProtocol::lpOptimistic ? ", optimistic" : ""));
            session->SetLockProtocol(protocol);
            reader->SetToBegin();
            ASSERT_TRUE(reader->Bof() && reader->Eof());
            EXPECT_EQ(reader->GetCurRecord(buffer.data(), true), KESTRA_NOCURRREC);
            EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0));
            EXPECT_FALSE(reader->Table()->IsRecordLocked(1));
            reader->CancelRecord();
        }
    }
}

TEST_F(CursorNavigationTest, WalksPassDeletedSlotsBothWays) {
    for (std::int32_t code = 10; code <= 50; code += 10) AppendCode(*writer, code);
    DeleteSlot(*writer, 2);
    DeleteSlot(*writer, 4);

    reader->SetToBegin();
    EXPECT_EQ(reader->GetCurRecord(buffer.data()), KESTRA_BOF);
    EXPECT_EQ(reader->GetRecordCount(), 3);
    EXPECT_EQ(Walk(true), (std::vector<std::int32_t>{10, 30, 50}));
    EXPECT_TRUE(reader->Eof());
    EXPECT_EQ(reader->GetCurRecord(nullptr), KESTRA_EOF);
    EXPECT_EQ(Walk(false), (std::vector<std::int32_t>{50, 30, 10}));
    EXPECT_TRUE(reader->Bof());

    reader->SetToEnd();
    EXPECT_EQ(reader->GetCurRecord(nullptr), KESTRA_EOF);
    ASSERT_EQ(reader->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(Code(), 50);
    EXPECT_EQ(reader->GetPhysicalRecNo(), 5);
    EXPECT_EQ(reader->GetRecNo(), 0) << "natural order has no logical numbers";

    // Record numbers count the records, not the slots deletes left free; a number beyond the
    // count leaves the cursor at the end without a current record.
    struct RecNoCase {
        std::int32_t number;
        int current;  // result of GetCurRecord
        std::int32_t physical;
    };
    for (const RecNoCase c : {RecNoCase{1, 0, 1}, RecNoCase{2, 0, 3}, RecNoCase{3, 0, 5},
                              RecNoCase{4, KESTRA_EOF, 0}, RecNoCase{9, KESTRA_EOF, 0}}) {
        SCOPED_TRACE(c.number);
        EXPECT_FALSE(reader->SetToRecNo(c.number));
        EXPECT_EQ(reader->GetCurRecord(nullptr), c.current);
        EXPECT_EQ(reader->GetPhysicalRecNo(), c.physical);
    }
    // From that end, the prior record is the last one.
    ASSERT_EQ(reader->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(Code(), 50);
}

// The n-th record of natural order is the n-th live slot, however deletes (through this cursor
// or another) and appends into freed slots left the table; read-ahead counts records of the
// view and bridges short runs of free slots.
TEST_F(CursorNavigationTest, RecordNumbersAndReadAheadCountLiveRecords) {
    std::vector<std::int32_t> live;
    auto liveSlots = [&] {
        std::vector<std::int32_t> slots;
        const auto n = static_cast<std::int32_t>(reader->GetPhysicalRecordCount());
        for (std::int32_t slot = 1; slot <= n; ++slot) {
            TRecord* record = nullptr;
            reader->Table()->GetRecord(reader.get(), record, TReadAheadDirection::None, false,
                                       static_cast<std::uint32_t>(slot));
            if (record->GetStatus() != kRecordDeleted) slots.push_back(slot);
            reader->Table()->ReleaseRecord(record);
        }
        return slots;
    };
    auto expectRecordNumbers = [&] {
        reader->SetToBegin();
        const std::vector<std::int32_t> slots = liveSlots();
        ASSERT_EQ(reader->GetRecordCount(), static_cast<std::int32_t>(slots.size()));
        for (std::size_t k = 1; k <= slots.size() + 2; ++k) {
            SCOPED_TRACE(k);
            reader->SetToRecNo(static_cast<std::int32_t>(k));
            if (k <= slots.size()) {
                ASSERT_EQ(reader->GetCurRecord(nullptr), 0);
                EXPECT_EQ(reader->GetPhysicalRecNo(), slots[k - 1]);
            } else {
                EXPECT_EQ(reader->GetCurRecord(nullptr), KESTRA_EOF);
                EXPECT_EQ(reader->GetPhysicalRecNo(), 0);
            }
        }
    };
    // Writes through the cursors, so that every index follows.
    std::vector<std::uint8_t> record(reader->GetRecordSize(), 0);
    auto append = [&](TDataCursor& cursor, std::int32_t code) {
        cursor.InitRecord(record.data());
        std::uint8_t value[4];
        StoreI32LE(value, code);
        cursor.SetFieldValue(1, record.data(), value);
        cursor.AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
    };
    auto other = Cursor();
    other->Modes().NaturalOrder = true;
    other->OpenCursor();
    for (std::int32_t code = 1; code <= 12; ++code) append(*other, code);
    expectRecordNumbers();
    for (const std::int32_t slot : {2, 4, 8, 11, 12}) {
        other->SetToPhysicalRecNo(slot);
        ASSERT_EQ(other->GetCurRecord(record.data()), 0);
        other->DeleteRecord(record.data(), true);
    }
    expectRecordNumbers();
    // Slots 5, 6, 7 and 9 with slot 8 free: four records from slot 5 either way.
    reader->SetToRecNo(3);
    ASSERT_EQ(reader->GetPhysicalRecNo(), 5);
    EXPECT_EQ(reader->CountBitmapRun(16, 1), 5);  // 5, 6, 7, 9 and 10
    EXPECT_EQ(reader->CountBitmapRun(4, 1), 4);
    reader->SetToRecNo(6);
    ASSERT_EQ(reader->GetPhysicalRecNo(), 9);
    EXPECT_EQ(reader->CountBitmapRun(16, 2), 6);  // 9, 7, 6, 5, 3 and 1
    // The reader's own deletes and appends (which take the freed slots first).
    reader->SetToRecNo(2);
    ASSERT_EQ(reader->GetCurRecord(record.data()), 0);
    reader->DeleteRecord(record.data(), true);
    expectRecordNumbers();
    for (std::int32_t code = 20; code < 24; ++code) {
        append(*reader, code);
        expectRecordNumbers();
    }
}

TEST_F(CursorNavigationTest, ChangesOfAnotherCursorAreSeenAtTheNextOperation) {
    AppendCode(*writer, 1);
    reader->SetToBegin();
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    AppendCode(*writer, 2);
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Code(), 2);
    EXPECT_EQ(reader->GetRecordCount(), 2);

    // Every record deleted under the cursor: no current record.
    DeleteSlot(*writer, 1);
    DeleteSlot(*writer, 2);
    EXPECT_EQ(reader->GetCurRecord(buffer.data()), KESTRA_NOCURRREC);
    EXPECT_TRUE(reader->Bof() && reader->Eof());
    EXPECT_EQ(reader->GetNextRecord(nullptr), KESTRA_EOF);
}

TEST_F(CursorNavigationTest, EditsStartUnderEitherLockProtocol) {
    session->SetLockRetryCount(0);
    session->SetLockWaitTime(1);
    AppendCode(*writer, 1);
    auto other = Cursor();
    other->Modes().NaturalOrder = true;
    other->OpenCursor();
    std::vector<std::uint8_t> otherBuffer(other->GetRecordSize());
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(other->GetNextRecord(otherBuffer.data()), 0);

    // Pessimistic: the edit holds the record until it is cancelled.
    ASSERT_EQ(reader->GetCurRecord(buffer.data(), true), 0);
    EXPECT_TRUE(reader->Table()->IsRecordLocked(1));
    EXPECT_EQ(Raised([&] { other->GetCurRecord(otherBuffer.data(), true); }).Code,
              KESTRA_RECLOCKFAILED);
    reader->CancelRecord();
    EXPECT_EQ(other->GetCurRecord(otherBuffer.data(), true), 0);
    other->CancelRecord();
    EXPECT_FALSE(reader->Table()->IsRecordLocked(1));

    // A copy whose RecordHash is not the record's is refused under both protocols, and no lock
    // stays behind.
    std::vector<std::uint8_t> stale = buffer;
    stale[9] ^= 0xFF;
    for (const TLockProtocol protocol :
         {TLockProtocol::lpPessimistic, TLockProtocol::lpOptimistic}) {
        session->SetLockProtocol(protocol);
        EXPECT_EQ(Raised([&] { reader->GetCurRecord(stale.data(), true); }).Code,
                  KESTRA_KEYORRECDELETED);
        EXPECT_FALSE(reader->Table()->IsRecordLocked(1));
    }
    // Optimistic: the edit takes no lock.
    EXPECT_EQ(reader->GetCurRecord(buffer.data(), true), 0);
    EXPECT_EQ(other->GetCurRecord(otherBuffer.data(), true), 0);
    EXPECT_FALSE(reader->Table()->IsRecordLocked(1));
}

}  // namespace
}  // namespace engine::cursor::cursortest
