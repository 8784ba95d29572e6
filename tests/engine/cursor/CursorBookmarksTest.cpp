// Bookmarks in natural and index order, the copy of the current record into a new record, and
// the reading of a record slot by its number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/engine/cursor/IndexedRecords.h"

namespace engine::cursor::cursortest {
namespace {

using Bytes = std::vector<std::uint8_t>;

class CursorBookmarksTest : public IndexedRecordsTest {
  protected:
    // The buffer is sized by GetBookmarkSize, which changes with the cursor's order, so a bookmark
    // must be taken in the order it will be used in.
    Bytes Bookmark(const TDataCursor& cursor) const {
        Bytes bookmark(cursor.GetBookmarkSize());
        cursor.GetBookmark(bookmark.data());
        return bookmark;
    }
    // The cursor on the record of that code (through its record number in the order given).
    void GoTo(TDataCursor& cursor, std::int32_t code, const std::vector<std::int32_t>& order) {
        // This is the zero-based position of the code in the expected order: with order {7, 3, 9},
        // code 9 gives 2.
        const auto at = std::find(order.begin(), order.end(), code) - order.begin();
        if (cursor.IsNaturalOrder()) {
            cursor.SetToBegin();
            // In natural order the walk starts before the first record, so position at needs at +
            // 1 calls: order[30] takes 31. An ASSERT failing here returns only from this helper.
            for (std::ptrdiff_t i = 0; i <= at; ++i) ASSERT_EQ(cursor.GetNextRecord(nullptr), 0);
        } else {
            // Record numbers are one-based, so position at is record number at + 1.
            ASSERT_TRUE(cursor.SetToRecNo(static_cast<std::int32_t>(at + 1)));
        }
    }
};

TEST_F(CursorBookmarksTest, ABookmarkLeadsBackToItsRecordInEveryOrder) {
    AppendMany(150);
    struct TOrderCase {
        const char* index;  // nullptr: natural order
        std::size_t size;
    };
    // These are the bookmark sizes expected for each order: 5 for the default and PorCodDesc
    // indexes, 20 + 2 + 4 = 26 for PorNome and 4 for natural order.
    for (const TOrderCase c : {TOrderCase{"", 5}, TOrderCase{"PorNome", 20 + 2 + 4},
                               TOrderCase{"PorCodDesc", 5}, TOrderCase{nullptr, 4}}) {
        SCOPED_TRACE(c.index == nullptr ? "natural order" : c.index);
        auto reader = Reader(c.index == nullptr ? "" : c.index);
        // Opening with the empty index name gives the default index, so natural order needs this
        // explicit switch.
        if (c.index == nullptr) reader->SwitchIndex(kNaturalOrderIndex);
        EXPECT_EQ(reader->GetBookmarkSize(), c.size);
        const std::vector<std::int32_t> order =
            c.index == nullptr ? ModelOrder("") : ModelOrder(c.index);

        // order[30] is the 31st record of the walk and order[99] the 100th, so the first bookmark
        // must compare lower.
        GoTo(*reader, order[30], order);
        const Bytes thirtyFirst = Bookmark(*reader);
        GoTo(*reader, order[99], order);
        const Bytes hundredth = Bookmark(*reader);
        EXPECT_EQ(reader->CompareBookmarks(thirtyFirst.data(), hundredth.data()), -1)
            << "bookmarks compare in the order of the walk";
        EXPECT_EQ(reader->CompareBookmarks(hundredth.data(), thirtyFirst.data()), 1);
        EXPECT_EQ(reader->CompareBookmarks(hundredth.data(), hundredth.data()), 0);

        // Moving to the end first shows that SetToBookmark positions the cursor from anywhere, not
        // only from nearby.
        reader->SetToEnd();
        EXPECT_TRUE(reader->SetToBookmark(thirtyFirst.data()));
        ASSERT_EQ(reader->GetCurRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), order[30]);
        ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), order[31]) << "the walk goes on from the bookmark";

        // The record is deleted by another cursor: the bookmark leads to the record after it.
        const std::string name = Name(order[99]);
        Delete(order[99]);
        // False reports that the bookmarked record is gone, yet the cursor is still placed on the
        // record that followed it, order[100].
        EXPECT_FALSE(reader->SetToBookmark(hundredth.data()));
        ASSERT_EQ(reader->GetCurRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), order[100]);
        // Back for the next order (with a new RecordID, which the model follows).
        Append(order[99], name);
    }
}

// Passing true as the second argument of SetToBookmark keeps a BOF or EOF flag, but only when the
// bookmark names the record at that end.
TEST_F(CursorBookmarksTest, KeptEndFlagsStayOnlyAtTheEndsOfTheView) {
    AppendMany(60);
    auto reader = Reader("PorNome");
    const std::vector<std::int32_t> order = ModelOrder("PorNome");
    GoTo(*reader, order.front(), order);
    const Bytes first = Bookmark(*reader);
    GoTo(*reader, order[20], order);
    const Bytes middle = Bookmark(*reader);
    GoTo(*reader, order.back(), order);
    const Bytes last = Bookmark(*reader);

    struct TKeepCase {
        const char* what;
        bool fromEnd;  // SetToEnd before, else SetToBegin
        const Bytes* bookmark;
        int current;  // GetCurRecord afterwards
        std::int32_t code;
    };
    // Each case starts at one end and jumps to the record at that end or to the middle one,
    // order[20].
    const std::vector<TKeepCase> cases = {
        {"BOF on the first record stays", false, &first, KESTRA_BOF, order.front()},
        {"BOF leaves on a later record", false, &middle, 0, order[20]},
        {"EOF on the last record stays", true, &last, KESTRA_EOF, order.back()},
        {"EOF leaves on an earlier record", true, &middle, 0, order[20]},
    };
    for (const TKeepCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fromEnd) {
            reader->SetToEnd();
        } else {
            reader->SetToBegin();
        }
        EXPECT_TRUE(reader->SetToBookmark(c.bookmark->data(), true));
        EXPECT_EQ(reader->GetCurRecord(buffer.data()), c.current);
        if (c.current == 0) {
            EXPECT_EQ(Code(*reader), c.code);
        }
        // The bookmark read back is the same in every case, so a kept flag does not change which
        // record the cursor stands on.
        EXPECT_EQ(Bookmark(*reader), *c.bookmark);
    }
}

// Slots 1 to 5 hold codes 1 to 5 and slot 3 is deleted. ReadRecordByNumber goes by the physical
// slot and skips neither deleted slots nor the order.
TEST_F(CursorBookmarksTest, ReadingASlotByNumber) {
    AppendMany(5);
    Delete(3);
    auto reader = Reader("");
    for (const std::int32_t slot : {1, 5, 2}) {
        SCOPED_TRACE(slot);
        reader->ReadRecordByNumber(slot);
        EXPECT_EQ(reader->GetPhysicalRecNo(), slot);
        EXPECT_FALSE(reader->Bof() || reader->Eof());
        // The slot's bytes are copied into buffer, where Code then reads them, as it does after
        // GetCurRecord in the tests above.
        std::memcpy(buffer.data(), reader->CurrentRecord()->Data(), buffer.size());
        EXPECT_EQ(Code(*reader), slot) << "codes were given in slot order";
    }
    // A deleted slot is read as it stands; numbers outside the slots clear the buffer.
    reader->ReadRecordByNumber(3);
    EXPECT_EQ(reader->CurrentRecord()->GetStatus(), kRecordDeleted);
    // Slots run from 1 to 5, so 0, -1 and 6 are all outside them, and each read must leave
    // GetStoredRecordSize bytes of zero.
    for (const std::int32_t slot : {0, -1, 6}) {
        SCOPED_TRACE(slot);
        reader->ReadRecordByNumber(slot);
        EXPECT_EQ(Bytes(reader->CurrentRecord()->Data(),
                        reader->CurrentRecord()->Data() + reader->GetStoredRecordSize()),
                  Bytes(reader->GetStoredRecordSize(), 0));
    }
}

// ---- Copying the current record ----

// Cod AutoInc, Nome String 30, Valor Float, Obs memo; the default primary index.
TTableDefinition CloneDefinition() {
    TTableDefinition definition;
    // The test below never sets field 5, Sigla, so it shows that a NULL field stays NULL in the
    // clone.
    definition.Fields = {Field(1, "Cod", TFieldDataType::Integer, 0, TFieldSubType::AutoInc),
                         Field(2, "Nome", TFieldDataType::String, 30),
                         Field(3, "Valor", TFieldDataType::Float),
                         Field(4, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo),
                         Field(5, "Sigla", TFieldDataType::String, 4)};
    return definition;
}

TEST_F(CursorTest, ACloneKeepsTheValuesButNotTheCounterOrTheHeader) {
    Create(CloneDefinition(), "Copias");
    auto cursor = Cursor("Copias");
    cursor->OpenCursor();
    Bytes clone(cursor->GetRecordSize(), 0xAA);
    // A freshly opened cursor on an empty table has no current record to clone.
    EXPECT_EQ(cursor->CloneCurRecord(clone.data()), KESTRA_NOCURRREC);

    Bytes record(cursor->GetRecordSize());
    cursor->InitRecord(record.data());
    cursor->SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>("Matriz"));
    const double value = 12.5;
    cursor->SetFieldValue(3, record.data(), reinterpret_cast<const std::uint8_t*>(&value));
    // Reposition makes the appended record current, so that GetCurRecord below reads it back with
    // the value the counter gave it.
    cursor->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    // GetFieldValue returns true for a NULL field, so false means the AutoInc counter filled Cod.
    ASSERT_FALSE(cursor->GetFieldValue(1, record.data())) << "the counter gave a value";

    ASSERT_EQ(cursor->CloneCurRecord(clone.data()), 0);
    // The whole header of the clone is zero, so the clone carries none of the source record's
    // identity.
    EXPECT_EQ(Bytes(clone.begin(), clone.begin() + kRecordHeaderSize), Bytes(kRecordHeaderSize, 0))
        << "a new record: no status, slot, RecordID or hash";
    EXPECT_TRUE(cursor->GetFieldValue(1, clone.data())) << "the AutoInc field stays NULL";
    for (const int field : {2, 3}) {
        SCOPED_TRACE(field);
        // Both buffers start zeroed, so comparing all 64 bytes covers the 30-character Nome and
        // the double in Valor with no leftover bytes.
        Bytes a(64, 0);
        Bytes b(64, 0);
        EXPECT_FALSE(cursor->GetFieldValue(field, clone.data(), a.data()));
        cursor->GetFieldValue(field, record.data(), b.data());
        EXPECT_EQ(a, b);
    }
    EXPECT_TRUE(cursor->GetFieldValue(5, clone.data())) << "a NULL field stays NULL";
    // A null target is accepted and still returns 0.
    EXPECT_EQ(cursor->CloneCurRecord(nullptr), 0);

    // The copy appends as a record of its own.
    cursor->AppendRecord(clone.data(), {.ComputeHash = true});
    // The clone adds a second record instead of replacing the first, since its header names no
    // slot or RecordID.
    EXPECT_EQ(cursor->GetTableRecordCount(), 2);
}

}  // namespace
}  // namespace engine::cursor::cursortest
