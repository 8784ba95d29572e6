// Navigation in index order: walks over many leaves in both directions, record numbers and
// counts, begin and end, index switches that keep the current record, records written and
// deleted by another cursor while a walk is under way, ranged walks, and read-ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/storage/FileLayer.h"
#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/engine/cursor/IndexedRecords.h"
#include "tests/support/ChildProcess.h"

namespace engine::cursor::cursortest {
namespace {

class CursorIndexNavigationTest : public IndexedRecordsTest {
  protected:
    // The codes met walking to the end with GetNextRecord (forward) or GetPriorRecord, each
    // with the record number the cursor reports on it.
    std::vector<std::pair<std::int32_t, std::int32_t>> Walk(TDataCursor& cursor, bool forward) {
        std::vector<std::pair<std::int32_t, std::int32_t>> met;
        for (;;) {
            const int result = forward ? cursor.GetNextRecord(buffer.data())
                                       : cursor.GetPriorRecord(buffer.data());
            if (result != 0) {
                EXPECT_EQ(result, forward ? KESTRA_EOF : KESTRA_BOF);
                break;
            }
            met.emplace_back(Code(cursor), cursor.GetRecNo());
        }
        return met;
    }
    // Small index and record caches (the table object goes, and its caches with it): walks keep
    // reading from the disk.
    void UseSmallCaches() {
        writer->CloseCursor(false);
        engine.MaxTableIndexBufferSize = 4096;
        engine.MaxTableDataBufferSize = 2048;
        writer->OpenCursor();
    }
    using TNamedCode = std::pair<std::int32_t, std::string>;
    // The codes and names of the records "Nome >= 'Golfe' AND Nome < 'Hotel'" holds, in the
    // order of PorNome.
    std::vector<TNamedCode> ModelView() const {
        std::vector<TNamedCode> rows;
        for (const std::int32_t code : ModelOrder("PorNome")) {
            if (Name(code) >= "Golfe" && Name(code) < "Hotel") rows.emplace_back(code, Name(code));
        }
        return rows;
    }
    // The codes and names of at most count steps forward.
    std::vector<TNamedCode> WalkNamed(TDataCursor& cursor, int count) {
        std::vector<TNamedCode> met;
        for (int i = 0; i < count && cursor.GetNextRecord(buffer.data()) == 0; ++i) {
            char name[21] = {};
            cursor.GetFieldValue(2, buffer.data(), reinterpret_cast<std::uint8_t*>(name));
            met.emplace_back(Code(cursor), name);
        }
        return met;
    }
    // The first place from `from` on whose record is the last of its name: renamed with a
    // letter added, it keeps its place in the order.
    static std::size_t LastOfItsName(const std::vector<TNamedCode>& rows, std::size_t from) {
        while (from + 1 < rows.size() && rows[from].second == rows[from + 1].second) ++from;
        return from;
    }
    // Renames the record through the writer, which finds it by its slot.
    void Rename(std::int32_t code, const std::string& name) {
        TDataCursor& c = *writer;
        const std::int32_t slot = Slot(code);
        std::uint8_t bookmark[4];
        std::memcpy(bookmark, &slot, sizeof bookmark);
        ASSERT_TRUE(c.SetToBookmark(bookmark));
        std::vector<std::uint8_t> record(c.GetRecordSize());
        ASSERT_EQ(c.GetCurRecord(record.data()), 0);
        ASSERT_EQ(c.GetCurRecord(record.data(), true), 0);
        c.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
        c.ModifyRecord(record.data(), {.UnlockAfterPost = true});
        model[code].Name = name;
    }
    // The codes of a walk to the end.
    std::vector<std::int32_t> Codes(TDataCursor& cursor, bool forward) {
        std::vector<std::int32_t> codes;
        for (const auto& [code, number] : Walk(cursor, forward)) codes.push_back(code);
        return codes;
    }
};

TEST_F(CursorIndexNavigationTest, EmptyTableInIndexOrder) {
    auto reader = Reader("PorNome");
    EXPECT_EQ(reader->GetNextRecord(buffer.data()), KESTRA_EOF);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0));
    EXPECT_EQ(reader->GetCurRecord(nullptr), KESTRA_NOCURRREC);
    EXPECT_EQ(reader->GetPriorRecord(nullptr), KESTRA_BOF);
    EXPECT_FALSE(reader->SetToRecNo(1));
    EXPECT_EQ(reader->GetRecNo(), 0);
    EXPECT_EQ(reader->GetRecordCount(), 0);
    EXPECT_EQ(reader->GetPhysicalRecNo(), 0);
    reader->SetToEnd();
    EXPECT_EQ(reader->GetCurRecord(nullptr), KESTRA_NOCURRREC);
}

// Enough records for many leaves of 1,024-byte pages; names repeat, so the secondary index
// orders equal names by RecordID.
TEST_F(CursorIndexNavigationTest, WalksEveryIndexInItsOrderBothWays) {
    AppendMany(400);
    for (const char* index : {"", "PorNome", "PorCodDesc"}) {
        SCOPED_TRACE(index);
        auto reader = Reader(index);
        const std::vector<std::int32_t> expected = ModelOrder(index);
        ASSERT_EQ(reader->GetRecordCount(), 400);

        reader->SetToBegin();
        EXPECT_EQ(reader->GetCurRecord(nullptr), KESTRA_BOF);
        const auto forward = Walk(*reader, true);
        std::vector<std::int32_t> codes;
        bool numbered = true;
        for (std::size_t i = 0; i < forward.size(); ++i) {
            codes.push_back(forward[i].first);
            numbered = numbered && forward[i].second == static_cast<std::int32_t>(i + 1);
        }
        EXPECT_EQ(codes, expected);
        EXPECT_TRUE(numbered) << "GetRecNo counts the records of the walk";
        EXPECT_TRUE(reader->Eof() && !reader->Bof());
        EXPECT_EQ(reader->GetCurRecord(nullptr), KESTRA_EOF);

        // From the end back to the beginning.
        std::vector<std::int32_t> backward = Codes(*reader, false);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, expected);
        EXPECT_TRUE(reader->Bof() && !reader->Eof());
        // The next record after BOF is the first again.
        ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), expected.front());

        // At the last record: next gives EOF and keeps it; prior gives the last record again.
        reader->SetToEnd();
        EXPECT_EQ(reader->GetCurRecord(nullptr), KESTRA_EOF);
        ASSERT_EQ(reader->GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), expected.back());
        EXPECT_EQ(reader->GetRecNo(), 400);
        EXPECT_EQ(reader->GetNextRecord(buffer.data()), KESTRA_EOF);
        EXPECT_TRUE(reader->Eof());
        ASSERT_EQ(reader->GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), expected.back());
    }
}

TEST_F(CursorIndexNavigationTest, RecordNumbersGoToTheirRankInTheIndex) {
    AppendMany(300);
    auto reader = Reader("PorNome");
    const std::vector<std::int32_t> expected = ModelOrder("PorNome");
    struct TRecNoCase {
        std::int32_t number;
        bool reached;
        int current;         // GetCurRecord's result
        std::int32_t recNo;  // GetRecNo afterwards
        std::int32_t code;   // the record in the buffer (0: not checked)
    };
    const std::vector<TRecNoCase> cases = {
        {1, true, 0, 1, expected[0]},
        {2, true, 0, 2, expected[1]},
        {150, true, 0, 150, expected[149]},
        {300, true, 0, 300, expected[299]},
        {0, false, KESTRA_BOF, 1, 0},  // below the first: before it
        {-5, false, KESTRA_BOF, 1, 0},
        {301, false, KESTRA_EOF, 300, 0},  // beyond the count: after the last
        {INT32_MAX, false, KESTRA_EOF, 300, 0},
    };
    for (const TRecNoCase& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(reader->SetToRecNo(c.number), c.reached);
        EXPECT_EQ(reader->GetCurRecord(buffer.data()), c.current);
        EXPECT_EQ(reader->GetRecNo(), c.recNo);
        if (c.code != 0) {
            EXPECT_EQ(Code(*reader), c.code);
        }
    }
    // From BOF on the first record the next one is the first; from EOF the prior is the last.
    reader->SetToRecNo(0);
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), expected.front());
    reader->SetToRecNo(301);
    ASSERT_EQ(reader->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), expected.back());
    // Stepping on from a record number continues in index order.
    ASSERT_TRUE(reader->SetToRecNo(120));
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), expected[120]);
    EXPECT_EQ(reader->GetRecNo(), 121);
    EXPECT_EQ(reader->GetPhysicalRecNo(), Slot(expected[120]));
}

TEST_F(CursorIndexNavigationTest, SwitchingIndexKeepsTheCurrentRecord) {
    AppendMany(250);
    auto reader = Reader("");
    const std::vector<std::int32_t> byName = ModelOrder("PorNome");
    const std::vector<std::int32_t> byCodeDown = ModelOrder("PorCodDesc");
    ASSERT_TRUE(reader->SetToRecNo(77));
    ASSERT_EQ(reader->GetCurRecord(buffer.data()), 0);
    const std::int32_t code = Code(*reader);
    ASSERT_NE(byName.front(), byCodeDown.front());

    struct TSwitchCase {
        const char* index;  // nullptr: natural order
        const std::vector<std::int32_t>* order;
    };
    for (const TSwitchCase c :
         {TSwitchCase{"pornome", &byName}, TSwitchCase{"PORCODDESC", &byCodeDown},
          TSwitchCase{nullptr, nullptr}, TSwitchCase{"", nullptr}}) {
        SCOPED_TRACE(c.index == nullptr ? "natural order" : c.index);
        if (c.index == nullptr) {
            reader->SwitchIndex(kNaturalOrderIndex);
        } else {
            reader->SetIndexName(c.index);
        }
        ASSERT_EQ(reader->GetCurRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), code);
        EXPECT_EQ(reader->GetPhysicalRecNo(), Slot(code));
        if (c.order == nullptr) continue;
        const auto at = std::find(c.order->begin(), c.order->end(), code);
        EXPECT_EQ(reader->GetRecNo(), at - c.order->begin() + 1) << "the rank in the new index";
        // The walk goes on in the new order.
        ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), *(at + 1));
        ASSERT_EQ(reader->GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), code);
    }

    // Before the first record (after the last) the cursor stays before the first (after the
    // last) record of the new order.
    reader->SetIndexName("PorNome");
    reader->SetToBegin();
    reader->SetIndexName("PorCodDesc");
    EXPECT_EQ(reader->GetCurRecord(buffer.data()), KESTRA_BOF);
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), byCodeDown.front());
    reader->SetToEnd();
    reader->SwitchIndex(kNaturalOrderIndex);
    reader->SetIndexName("PorNome");
    EXPECT_EQ(reader->GetCurRecord(buffer.data()), KESTRA_EOF);
    ASSERT_EQ(reader->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), byName.back());
}

TEST_F(CursorIndexNavigationTest, ChangesOfAnotherCursorAreSeenInTheMiddleOfAWalk) {
    AppendMany(120);
    auto reader = Reader("PorNome");
    std::vector<std::int32_t> order = ModelOrder("PorNome");
    ASSERT_TRUE(reader->SetToRecNo(60));
    ASSERT_EQ(reader->GetCurRecord(buffer.data()), 0);
    ASSERT_EQ(Code(*reader), order[59]);

    // The current record is deleted: the next record is the one that followed it.
    Delete(order[59]);
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), order[60]);
    EXPECT_EQ(reader->GetRecNo(), 60);
    EXPECT_EQ(reader->GetRecordCount(), 119);

    // Records written meanwhile are met where their keys sort.
    Append(1001, Name(order[60]) + "a");
    Append(1002, Name(order[60]).substr(0, 3));
    order = ModelOrder("PorNome");
    const auto at = std::find(order.begin(), order.end(), Code(*reader)) - order.begin();
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), order[at + 1]);
    EXPECT_EQ(reader->GetRecNo(), at + 2);
    EXPECT_EQ(Codes(*reader, true).size(), order.size() - static_cast<std::size_t>(at) - 2);
    EXPECT_EQ(Codes(*reader, false), std::vector<std::int32_t>(order.rbegin(), order.rend()));

    // Before the first record and after the last, records written there are the next met.
    reader->SetToBegin();
    Append(2001, "A");
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), 2001);
    reader->SetToEnd();
    Append(2002, "Zzzz");
    ASSERT_EQ(reader->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), 2002);
    order = ModelOrder("PorNome");

    // Every record deleted: no current record; new records are found from the start again.
    for (const std::int32_t code : order) Delete(code);
    EXPECT_EQ(reader->GetCurRecord(buffer.data()), KESTRA_NOCURRREC);
    EXPECT_EQ(reader->GetRecordCount(), 0);
    EXPECT_EQ(reader->GetNextRecord(nullptr), KESTRA_EOF);
    Append(5, "Zeta");
    Append(6, "Alfa");
    EXPECT_EQ(Codes(*reader, true), (std::vector<std::int32_t>{6, 5}));
}

TEST_F(CursorIndexNavigationTest, ARangedViewWalksOnlyItsKeys) {
    AppendMany(200);
    auto reader = Reader("");
    // The range on the primary index: codes 50 to 59 (one record each), the 50th to the 59th
    // key of the index.
    std::vector<std::uint8_t> low(reader->CurrentIndex().KeyLength);
    std::vector<std::uint8_t> high(low.size());
    low[0] = high[0] = 1;
    EncodeIntegerKey(50, std::span<std::uint8_t, 4>(low.data() + 1, 4));
    EncodeIntegerKey(59, std::span<std::uint8_t, 4>(high.data() + 1, 4));
    reader->SetRange(true, low.data(), 0, high.data(), 0);
    EXPECT_EQ(reader->GetRecordCount(), 10);
    ASSERT_TRUE(reader->SetToRecNo(1));
    ASSERT_EQ(reader->GetCurRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), 50) << "record number 1 is the first of the range";
    EXPECT_FALSE(reader->SetToRecNo(11));
    EXPECT_EQ(reader->GetCurRecord(buffer.data()), KESTRA_EOF);
    EXPECT_EQ(reader->GetRecNo(), 10);

    const std::vector<std::int32_t> inRange = {50, 51, 52, 53, 54, 55, 56, 57, 58, 59};
    std::vector<std::pair<std::int32_t, std::int32_t>> numbered;
    for (std::int32_t i = 0; i < 10; ++i) numbered.emplace_back(inRange[i], i + 1);
    reader->SetToBegin();
    EXPECT_EQ(Walk(*reader, true), numbered) << "numbered from the start of the range";
    std::vector<std::int32_t> back = Codes(*reader, false);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, inRange);
    reader->SetToEnd();
    ASSERT_EQ(reader->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), 59);
    EXPECT_EQ(reader->GetNextRecord(nullptr), KESTRA_EOF);

    // Switching index drops the range: after the last record of the range, the cursor stands
    // after the last record of the whole table.
    reader->SetIndexName("PorNome");
    EXPECT_FALSE(reader->RangeActive());
    EXPECT_EQ(reader->GetRecordCount(), 200);
    const std::vector<std::int32_t> byName = ModelOrder("PorNome");
    std::vector<std::int32_t> all = Codes(*reader, false);
    std::reverse(all.begin(), all.end());
    EXPECT_EQ(all, byName);
}

// Key ranges set with the cursor before their first record, one after the other as a join's
// lookups set them: empty ranges below, between and above the keys, ranges at either end of the
// index, ranges of equal keys and ranges over several leaves. Each counts and walks its keys
// with their numbers, and its start is the place both for a step back (none) and forward.
TEST_F(CursorIndexNavigationTest, KeyRangesSetAtTheirBeginWalkTheirKeysAtEveryEdge) {
    AppendMany(600);
    struct TCase {
        std::string Index;  // "" the primary index (Cod), or "PorNome"
        std::int32_t Code;
        std::string Name;
        int Partial;  // characters of Name compared (0: the whole name)
    };
    const TCase cases[] = {
        {"", 0, "", 0},          // below the first key
        {"", 1, "", 0},          // the first key
        {"", 2, "", 0},          // the next one
        {"", 300, "", 0},        // the middle
        {"", 300, "", 0},        // the same range again
        {"", 600, "", 0},        // the last key
        {"", 601, "", 0},        // above the last
        {"", 250, "", 0},        // back down
        {"PorNome", 0, "Aaa", 0},        // below the first key
        {"PorNome", 0, "Alfa0", 0},      // equal keys at the start of the index
        {"PorNome", 0, "Alfa", 4},       // a prefix over several leaves from the first key
        {"PorNome", 0, "Charlie9", 0},   // between keys
        {"PorNome", 0, "Delta3", 0},     // equal keys in the middle
        {"PorNome", 0, "Delta", 5},      // several leaves in the middle
        {"PorNome", 0, "Delta", 5},      // the same again
        {"PorNome", 0, "India6", 0},     // equal keys at the end of the index
        {"PorNome", 0, "I", 1},          // a prefix up to the last key
        {"PorNome", 0, "Zulu", 0},       // above the last key
        {"PorNome", 0, "Bravo2", 0},     // back down
    };
    const auto expected = [&](const TCase& c) {
        std::vector<std::pair<std::int32_t, std::int32_t>> met;
        for (const std::int32_t code : ModelOrder(c.Index)) {
            const bool in = c.Index.empty()
                                ? code == c.Code
                                : (c.Partial > 0 ? Name(code).compare(0, c.Partial, c.Name) == 0
                                                 : Name(code) == c.Name);
            if (in) met.emplace_back(code, static_cast<std::int32_t>(met.size()) + 1);
        }
        return met;
    };
    auto reader = Reader("");
    std::vector<std::uint8_t> record(reader->GetRecordSize());
    std::string index;
    // The case's index made current (when it changes) and its code and name in the key record.
    const auto fillKeyRecord = [&](const TCase& c) {
        if (c.Index != index) {
            reader->SetIndexName(c.Index);
            index = c.Index;
        }
        reader->InitRecord(record.data());
        std::uint8_t code[4];
        StoreI32LE(code, c.Code);
        reader->SetFieldValue(1, record.data(), code);
        reader->SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(c.Name.c_str()));
    };
    // The range set with its first step taken, then walked on: the first record copied is
    // the current one, as GetNextRecord would copy it.
    std::vector<std::uint8_t> current(reader->GetRecordSize());
    const auto steppedWalk = [&](int fields, int partial) {
        std::vector<std::pair<std::int32_t, std::int32_t>> met;
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xAB});
        const int first = reader->SetKeyPrefixRangeAndStep(record.data(), fields, partial,
                                                           buffer.data());
        if (first != 0) {
            EXPECT_EQ(first, KESTRA_EOF);
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + current.size(),
                                    [](std::uint8_t b) { return b == 0; }));
            return met;
        }
        EXPECT_EQ(reader->GetCurRecord(current.data(), false), 0);
        EXPECT_TRUE(std::equal(current.begin(), current.end(), buffer.begin()));
        met.emplace_back(Code(*reader), reader->GetRecNo());
        for (const auto& rest : Walk(*reader, true)) met.push_back(rest);
        return met;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index + " " + std::to_string(c.Code) + " " + c.Name + "/" +
                     std::to_string(c.Partial));
        fillKeyRecord(c);
        const auto keys = expected(c);
        if (c.Index == "PorNome" && c.Partial == 0 && c.Name != "Aaa" && c.Name != "Charlie9" &&
            c.Name != "Zulu") {
            EXPECT_GT(keys.size(), 1u) << "equal keys";
        }
        // A prefix is a field's first characters after the fields compared whole.
        const int fields = c.Partial > 0 ? 0 : 1;
        reader->SetKeyPrefixRange(record.data(), fields, c.Partial, true);
        EXPECT_EQ(reader->GetRecordCount(), static_cast<std::int32_t>(keys.size()));
        EXPECT_EQ(Walk(*reader, true), keys);

        // Set again: a step back finds nothing before the start, the step forward the first.
        reader->SetKeyPrefixRange(record.data(), fields, c.Partial, true);
        EXPECT_EQ(reader->GetPriorRecord(buffer.data()), KESTRA_BOF);
        if (keys.empty()) {
            EXPECT_EQ(reader->GetNextRecord(buffer.data()), KESTRA_EOF);
            continue;
        }
        ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), keys.front().first);
        EXPECT_EQ(reader->GetRecNo(), 1);
        // And the whole range backwards from its end.
        reader->SetToEnd();
        std::vector<std::pair<std::int32_t, std::int32_t>> back = Walk(*reader, false);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, keys);
        // Set with its first step taken: the walk meets the same records.
        EXPECT_EQ(steppedWalk(fields, c.Partial), keys);
    }

    // The lookups of a join in key order: each range right after the walk of the one before,
    // nothing else moving the cursor (its start mostly on the leaf the last walk ended on).
    std::vector<TCase> ascending;
    for (std::int32_t code = 0; code <= 601; code += 3) ascending.push_back({"", code, "", 0});
    for (const char* word : {"A", "Alfa", "Bravo", "Charlie", "Delta", "Eco", "Foxtrot", "Golfe",
                             "Hotel", "India", "Zulu"}) {
        for (int digit = 0; digit <= 7; ++digit) {
            ascending.push_back({"PorNome", 0, word + std::to_string(digit), 0});
        }
    }
    for (const TCase& c : ascending) {
        SCOPED_TRACE("in order: " + c.Index + " " + std::to_string(c.Code) + " " + c.Name);
        fillKeyRecord(c);
        const auto keys = expected(c);
        reader->SetKeyPrefixRange(record.data(), 1, 0, true);
        EXPECT_EQ(reader->GetRecordCount(), static_cast<std::int32_t>(keys.size()));
        EXPECT_EQ(Walk(*reader, true), keys);
    }
    // The same lookups each taking its first step with the range.
    for (const TCase& c : ascending) {
        SCOPED_TRACE("in order, stepped: " + c.Index + " " + std::to_string(c.Code) + " " + c.Name);
        fillKeyRecord(c);
        EXPECT_EQ(steppedWalk(1, 0), expected(c));
    }

    // A record written at the start of the range after the cursor was set there (by another
    // cursor) is the first the walk meets.
    reader->InitRecord(record.data());
    reader->SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>("Delta"));
    reader->SetKeyPrefixRange(record.data(), 0, 5, true);
    Append(9001, "Delta");
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), 9001);
    EXPECT_EQ(reader->GetRecNo(), 1);
}

// A prefix range's walk takes each record's key from the index entry it stands on; records
// renamed or deleted by another cursor in the middle of the walk (ahead of it, behind it, the
// current one) must still be met exactly where the model puts them: never a record whose name
// left the range, every record whose name came into it ahead of the walk.
TEST_F(CursorIndexNavigationTest, APrefixRangeWalkMeetsWhatAnotherCursorRenamedOnTheWay) {
    enum class TChange { None, AheadOut, OutsideIn, BehindOut, CurrentOut, CurrentAhead, DeleteAhead };
    struct TCase {
        const char* Prefix;
        int Steps;  // records walked before the change
        TChange Change;
    };
    const TCase cases[] = {
        {"Delta", 0, TChange::None},          {"Delta", 3, TChange::AheadOut},
        {"Delta", 1, TChange::AheadOut},      {"Delta", 5, TChange::OutsideIn},
        {"Delta", 8, TChange::BehindOut},     {"Delta", 4, TChange::CurrentOut},
        {"Delta", 2, TChange::CurrentAhead},  {"Delta", 6, TChange::DeleteAhead},
        {"Eco", 10, TChange::AheadOut},       {"Eco", 1, TChange::OutsideIn},
        {"Alfa", 2, TChange::CurrentOut},     {"India", 20, TChange::AheadOut},
        {"Golfe3", 1, TChange::OutsideIn},    {"Hotel", 0, TChange::OutsideIn},
    };
    AppendMany(400);
    std::vector<std::uint8_t> edit(writer->GetRecordSize());
    auto rename = [&](std::int32_t code, const std::string& name) {
        const std::int32_t slot = Slot(code);
        std::uint8_t bookmark[4];
        std::memcpy(bookmark, &slot, sizeof bookmark);
        ASSERT_TRUE(writer->SetToBookmark(bookmark));
        ASSERT_EQ(writer->GetCurRecord(edit.data()), 0);
        ASSERT_EQ(writer->GetCurRecord(edit.data(), true), 0);
        writer->SetFieldValue(2, edit.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
        writer->ModifyRecord(edit.data(), {.UnlockAfterPost = true, .Reposition = true});
        model.at(code).Name = name;
    };
    auto reader = Reader("PorNome");
    std::vector<std::uint8_t> record(reader->GetRecordSize());
    std::int32_t renamed = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Prefix) + " after " + std::to_string(c.Steps) + " change " +
                     std::to_string(static_cast<int>(c.Change)));
        const std::string prefix = c.Prefix;
        auto inRange = [&](std::int32_t code) { return Name(code).rfind(prefix, 0) == 0; };
        auto rangeOrder = [&] {
            std::vector<std::int32_t> codes;
            for (const std::int32_t code : ModelOrder("PorNome")) {
                if (inRange(code)) codes.push_back(code);
            }
            return codes;
        };
        auto keyOf = [&](std::int32_t code) {
            return std::make_pair(Name(code), model.at(code).RecordId);
        };
        reader->InitRecord(record.data());
        reader->SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(prefix.c_str()));
        reader->SetKeyPrefixRange(record.data(), 0, static_cast<int>(prefix.size()), true);
        std::vector<std::int32_t> before = rangeOrder();
        ASSERT_GT(before.size(), static_cast<std::size_t>(c.Steps) + 3);
        std::vector<std::int32_t> met;
        for (int i = 0; i < c.Steps; ++i) {
            ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
            met.push_back(Code(*reader));
        }
        ASSERT_EQ(met, std::vector<std::int32_t>(before.begin(), before.begin() + c.Steps));
        // The walk's place: the key of the record it stands on (none before the first).
        const std::int32_t current = c.Steps > 0 ? met.back() : 0;
        const std::string outside = "Zz" + std::to_string(++renamed);
        switch (c.Change) {
            case TChange::None:
                break;
            case TChange::AheadOut:
                rename(before[static_cast<std::size_t>(c.Steps) + 1], outside);
                break;
            case TChange::OutsideIn: {
                // A record of another name takes a name sorting inside the range, ahead of the walk.
                std::int32_t code = 0;
                for (const auto& [candidate, r] : model) {
                    if (!inRange(candidate)) {
                        code = candidate;
                        break;
                    }
                }
                rename(code, Name(before.back()) + "x");
                break;
            }
            case TChange::BehindOut:
                rename(before[static_cast<std::size_t>(c.Steps) - 2], outside);
                break;
            case TChange::CurrentOut:
                rename(current, outside);
                break;
            case TChange::CurrentAhead:
                rename(current, Name(before[static_cast<std::size_t>(c.Steps) + 2]) + "x");
                break;
            case TChange::DeleteAhead:
                Delete(before[static_cast<std::size_t>(c.Steps) + 1]);
                break;
        }
        const std::vector<std::int32_t> after = rangeOrder();
        std::vector<std::int32_t> rest;
        while (reader->GetNextRecord(buffer.data()) == 0) {
            const std::int32_t code = Code(*reader);
            ASSERT_TRUE(model.count(code) == 1 && inRange(code)) << code << " is outside the range";
            rest.push_back(code);
        }
        if (c.Change != TChange::CurrentOut && c.Change != TChange::CurrentAhead) {
            // Every record of the range whose key sorts after the walk's place, in order.
            std::vector<std::int32_t> expected;
            for (const std::int32_t code : after) {
                if (current == 0 || keyOf(code) > keyOf(current)) expected.push_back(code);
            }
            EXPECT_EQ(rest, expected);
        } else {
            EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end(), [&](std::int32_t a, std::int32_t b) {
                return keyOf(a) < keyOf(b);
            }));
        }
        // The whole range both ways, as the model has it now.
        reader->SetToBegin();
        EXPECT_EQ(Codes(*reader, true), after);
        std::vector<std::int32_t> back = Codes(*reader, false);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, after);
    }
}

// With a filter the walk passes the records outside it; record numbers stay the ranks in the
// whole index, and a number whose record is outside goes on to the next record of the view.
TEST_F(CursorIndexNavigationTest, AFilteredViewIsWalkedByItsRecordsAndTheirRanks) {
    AppendMany(300);
    auto reader = Reader("PorNome");
    const std::vector<std::int32_t> all = ModelOrder("PorNome");
    struct TFilterCase {
        const char* text;
        bool (*accepts)(std::int32_t code);
        bool keyList;  // the view is small enough for the filtered-key list
    };
    for (const TFilterCase c :
         {TFilterCase{"Cod <= 12", [](std::int32_t code) { return code <= 12; }, false},
          TFilterCase{"Cod > 60", [](std::int32_t code) { return code > 60; }, false},
          TFilterCase{"Cod <= 3", [](std::int32_t code) { return code <= 3; }, true}}) {
        SCOPED_TRACE(c.text);
        reader->DropFilter();
        reader->ActivateFilter(reader->AddFilter({.Text = c.text}));
        ASSERT_EQ(!reader->FilteredKeys().empty(), c.keyList);
        std::vector<std::pair<std::int32_t, std::int32_t>> expected;  // code, rank
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (c.accepts(all[i])) expected.emplace_back(all[i], static_cast<std::int32_t>(i + 1));
        }
        EXPECT_EQ(reader->GetRecordCount(), static_cast<std::int32_t>(expected.size()));

        reader->SetToBegin();
        EXPECT_EQ(Walk(*reader, true), expected);
        auto backward = Walk(*reader, false);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, expected);

        // Record numbers: the rank of a record of the view; a rank outside it moves on.
        const std::int32_t firstRank = expected.front().second;
        const auto [lastCode, lastRank] = expected.back();
        EXPECT_TRUE(reader->SetToRecNo(expected[1].second));
        ASSERT_EQ(reader->GetCurRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), expected[1].first);
        const std::int32_t gap = expected[1].second - 1;
        if (gap > firstRank) {  // a rank between the first two records of the view
            EXPECT_FALSE(reader->SetToRecNo(gap));
            ASSERT_EQ(reader->GetCurRecord(buffer.data()), 0);
            EXPECT_EQ(Code(*reader), expected[1].first);
        }
        EXPECT_FALSE(reader->SetToRecNo(firstRank - 1));
        EXPECT_EQ(reader->GetCurRecord(buffer.data()), KESTRA_BOF);
        EXPECT_EQ(reader->GetRecNo(), firstRank);
        EXPECT_FALSE(reader->SetToRecNo(lastRank + 1));
        EXPECT_EQ(reader->GetCurRecord(buffer.data()), KESTRA_EOF);
        EXPECT_EQ(reader->GetRecNo(), lastRank);
        ASSERT_EQ(reader->GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), lastCode);
        ASSERT_TRUE(reader->SetToRecNo(firstRank));
        ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(Code(*reader), expected[1].first);
    }
    // The current record of the list's view deleted by another cursor: the next is the one
    // after it.
    ASSERT_EQ(reader->GetCurRecord(buffer.data()), 0);
    Delete(Code(*reader));
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), 3);
    EXPECT_EQ(reader->GetRecordCount(), 2);
    EXPECT_EQ(reader->GetNextRecord(nullptr), KESTRA_EOF);
}

// Random appends and deletes by another cursor between the reader's steps: every step gives the
// record the model says follows (precedes) the last record the reader stood on, whether or not
// that record is still there, so no record is lost or met twice.
TEST_F(CursorIndexNavigationTest, StepsBetweenRandomWritesFollowTheModel) {
    AppendMany(80);
    auto reader = Reader("PorNome");
    std::mt19937 random(20261212);
    // Where the reader stands: before the first, after the last, or on a key (name, RecordID).
    enum class TAt { Before, After, On } at = TAt::Before;
    std::pair<std::string, std::int32_t> key;
    auto keyOf = [&](std::int32_t code) {
        return std::make_pair(model.at(code).Name, model.at(code).RecordId);
    };
    std::int32_t nextCode = 1000;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const int action = static_cast<int>(random() % 10);
        if (action < 2) {
            Append(nextCode++, std::string(1, static_cast<char>('A' + random() % 26)) +
                                   std::to_string(random() % 100));
            continue;
        }
        if (action < 4 && model.size() > 10) {
            // Every other delete takes the record the reader stands on, when it is still there.
            auto victim = model.begin();
            std::advance(victim, static_cast<long>(random() % model.size()));
            if (at == TAt::On && random() % 2 == 0) {
                for (auto record = model.begin(); record != model.end(); ++record) {
                    if (keyOf(record->first) == key) victim = record;
                }
            }
            Delete(victim->first);
            continue;
        }
        const std::vector<std::int32_t> order = ModelOrder("PorNome");
        std::int32_t expected = 0;  // 0: the end
        int result = 0;
        if (action < 7) {
            result = reader->GetNextRecord(buffer.data());
            if (at == TAt::Before) {
                expected = order.front();
            } else if (at == TAt::On) {
                for (const std::int32_t code : order) {
                    if (keyOf(code) > key) {
                        expected = code;
                        break;
                    }
                }
            }
            if (expected == 0) at = TAt::After;
        } else if (action < 9) {
            result = reader->GetPriorRecord(buffer.data());
            if (at == TAt::After) {
                expected = order.back();
            } else if (at == TAt::On) {
                for (auto code = order.rbegin(); code != order.rend(); ++code) {
                    if (keyOf(*code) < key) {
                        expected = *code;
                        break;
                    }
                }
            }
            if (expected == 0) at = TAt::Before;
        } else {
            const auto number = static_cast<std::int32_t>(random() % order.size() + 1);
            ASSERT_TRUE(reader->SetToRecNo(number));
            result = reader->GetCurRecord(buffer.data());
            expected = order[static_cast<std::size_t>(number - 1)];
        }
        if (expected == 0) {
            ASSERT_NE(result, 0);
            continue;
        }
        ASSERT_EQ(result, 0);
        ASSERT_EQ(Code(*reader), expected);
        at = TAt::On;
        key = keyOf(expected);
    }
}

// The data file reads runs of consecutive slots in one request when the cursor's walk visits
// them in that order.
TEST_F(CursorIndexNavigationTest, WalksReadRunsOfRecordsAhead) {
    AppendMany(600);
    writer->CloseCursor(false);  // the table object goes, and its cache with it

    struct TReadAheadCase {
        const char* index;  // nullptr: natural order
        bool forward;
    };
    for (const TReadAheadCase c : {TReadAheadCase{nullptr, true}, TReadAheadCase{nullptr, false},
                                   TReadAheadCase{"", true}, TReadAheadCase{"", false}}) {
        SCOPED_TRACE(std::string(c.index == nullptr ? "natural" : "primary") +
                     (c.forward ? " forward" : " backward"));
        auto reader = Cursor();
        reader->Modes().NaturalOrder = c.index == nullptr;
        reader->OpenCursor();
        if (c.forward) {
            reader->SetToBegin();
        } else {
            reader->SetToEnd();
        }
        const std::uint32_t before = reader->ReadAheadRequests();
        EXPECT_EQ(Codes(*reader, c.forward).size(), 600u);
        const std::uint32_t requests = reader->ReadAheadRequests() - before;
        EXPECT_GT(requests, 0u);
        EXPECT_LT(requests, 60u) << "600 records in runs, not one read each";
        EXPECT_GE(reader->ReadAheadTotal(), 600u - 2);
    }
}

// The key range a one-table statement reads its rows from (SetIndexKeyPrefixRange) reads no
// records ahead beyond its edge: a lookup of one key reads that record alone, not a leaf's worth
// of its neighbours. Any other range (a join's lookup, whose next keys often follow) reads past
// its edge, also one set after a statement's range on the same cursor.
TEST_F(CursorIndexNavigationTest, AStatementsKeyRangeReadsNoFurtherThanItsEdge) {
    AppendMany(600);
    writer->CloseCursor(false);  // the table object goes, and its cache with it

    struct TRangeCase {
        const char* startIndex;  // the reader's index before the range
        bool statementRange;     // SetIndexKeyPrefixRange on Cod; otherwise SetRange over Cod
        bool rangeBefore;        // a statement's range on another key was walked first
        std::int32_t code;
    };
    const std::vector<TRangeCase> cases = {
        {"", true, false, 100},
        {"PorNome", true, false, 200},  // the index switched with the range
        {"", false, false, 300},
        {"", false, true, 400},
    };
    for (const TRangeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.code));
        auto reader = Reader(c.startIndex);
        const auto statementRange = [&](std::int32_t code) {
            std::vector<std::uint8_t> record(reader->GetRecordSize());
            reader->InitRecord(record.data());
            std::uint8_t value[4];
            StoreI32LE(value, code);
            reader->SetFieldValue(1, record.data(), value);
            reader->SetIndexKeyPrefixRange(kPrimaryIndexNumber, record.data(), 1, 0, true);
        };
        if (c.rangeBefore) {
            statementRange(c.code - 50);
            EXPECT_EQ(Codes(*reader, true), std::vector<std::int32_t>{c.code - 50});
        }
        const std::uint64_t total = reader->ReadAheadTotal();
        if (c.statementRange) {
            statementRange(c.code);
        } else {
            std::vector<std::uint8_t> key(reader->CurrentIndex().KeyLength);
            key[0] = 1;
            EncodeIntegerKey(c.code, std::span<std::uint8_t, 4>(key.data() + 1, 4));
            reader->SetRange(true, key.data(), 0, key.data(), 0);
            reader->SetToBegin();
        }
        ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
        ASSERT_EQ(Code(*reader), c.code);
        // The reads this walk made and the run a read from here would take.
        if (c.statementRange) {
            EXPECT_EQ(reader->ReadAheadTotal() - total, 1u) << "the range's one record";
            EXPECT_EQ(reader->CountLeafRun(32, 1), 1);
        } else {
            EXPECT_GT(reader->CountLeafRun(32, 1), 1) << "the records after it as well";
        }
        EXPECT_EQ(reader->GetNextRecord(buffer.data()), KESTRA_EOF);
    }
}

// A cursor closed and opened again keeps nothing of the ranges it set before (their keys are
// cleared at the open however far the last ones reached): its walks are a new cursor's.
TEST_F(CursorIndexNavigationTest, ACursorOpenedAgainKeepsNothingOfItsLastRange) {
    AppendMany(300);
    struct TPrefixCase {
        const char* index;
        std::int32_t code;
        const char* name;
        int partialLength;  // 0: the whole first key field; else a prefix of it
    };
    const std::vector<TPrefixCase> cases = {
        {"PorNome", 0, "Charlie", 4}, {"", 120, "", 0},           {"PorNome", 0, "Alfa3", 0},
        {"PorCodDesc", 77, "", 0},    {"PorNome", 0, "Delta", 1}, {"", 299, "", 0},
    };
    const auto setRange = [](TDataCursor& cursor, const TPrefixCase& c) {
        cursor.SetIndexName(c.index);
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.InitRecord(record.data());
        std::uint8_t value[4];
        StoreI32LE(value, c.code);
        cursor.SetFieldValue(1, record.data(), value);
        cursor.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(c.name));
        cursor.SetKeyPrefixRange(record.data(), c.partialLength > 0 ? 0 : 1, c.partialLength, true);
    };
    const std::vector<std::int32_t> whole = Codes(*Reader(""), true);
    ASSERT_EQ(whole.size(), 300u);
    auto reused = Reader("");
    for (const TPrefixCase& c : cases) {
        SCOPED_TRACE(std::string(c.index) + " " + std::to_string(c.code) + " " + c.name);
        reused->CloseCursor(false);
        reused->OpenCursor();
        EXPECT_EQ(Codes(*reused, true), whole);
        setRange(*reused, c);
        auto fresh = Reader("");
        setRange(*fresh, c);
        const std::vector<std::int32_t> expected = Codes(*fresh, true);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Codes(*reused, true), expected);
    }
}

// A walk in index order whose record misses the cache reads the records it visits next at once:
// the rest of the current leaf (inside the range, under a view only the records it holds) or
// the filtered-key list's next entries, up to the read-ahead limit, so that with a small record
// cache most records of the walk come in such reads (a list that kept its records as it was
// made reads none). Every kind of view is walked both ways over
// many leaves with deleted slots among the records, and a record the walk read ahead that
// another cursor deletes (its slot taken again by a new record) is not met.
TEST_F(CursorIndexNavigationTest, AWalksMissReadsTheRecordsItVisitsNextTogether) {
    engine.TableFilterIndexThreshhold = 20;  // "Cod <= 60": a filtered-key list
    UseSmallCaches();
    AppendMany(400);
    for (std::int32_t code = 3; code <= 400; code += 7) Delete(code);

    struct TWalkCase {
        const char* index;       // nullptr: natural order
        const char* filter;      // nullptr: none
        std::int32_t rangeHigh;  // a range of Cod 50 .. rangeHigh (primary index); 0: none
        bool keyList;
        bool (*accepts)(std::int32_t code);
    };
    const auto every = [](std::int32_t) { return true; };
    const std::vector<TWalkCase> cases = {
        {"PorNome", nullptr, 0, false, every},
        {"PorCodDesc", nullptr, 0, false, every},
        {"PorNome", "Cod > 100", 0, false, [](std::int32_t code) { return code > 100; }},
        {"PorNome", "Cod <= 60", 0, true, [](std::int32_t code) { return code <= 60; }},
        {"", nullptr, 250, false, [](std::int32_t code) { return code >= 50 && code <= 250; }},
        // Every ninth slot: apart, where the miss's own run would read one record each.
        {nullptr, "Nome >= 'Golfe' AND Nome < 'Hotel'", 0, false,
         [](std::int32_t code) { return code % 9 == 1; }},
    };
    for (const TWalkCase& c : cases) {
        SCOPED_TRACE(std::string(c.index != nullptr ? c.index : "natural") + " " +
                     (c.filter != nullptr ? c.filter : "") + (c.rangeHigh != 0 ? "range" : ""));
        // Each kind of walk starts from a cold cache: the records the walks of the cases before
        // used again are kept by the cache against a newcomer's read-ahead, which is not what
        // this case is about.
        writer->CloseCursor(false);
        writer->OpenCursor();
        std::unique_ptr<TDataCursor> reader;
        if (c.index != nullptr) {
            reader = Reader(c.index);
        } else {
            reader = Cursor();
            reader->Modes().NaturalOrder = true;
            reader->OpenCursor();
        }
        if (c.filter != nullptr) reader->ActivateFilter(reader->AddFilter({.Text = c.filter}));
        ASSERT_EQ(!reader->FilteredKeys().empty(), c.keyList);
        if (c.rangeHigh != 0) {
            std::vector<std::uint8_t> low(reader->CurrentIndex().KeyLength);
            std::vector<std::uint8_t> high(low.size());
            low[0] = high[0] = 1;
            EncodeIntegerKey(50, std::span<std::uint8_t, 4>(low.data() + 1, 4));
            EncodeIntegerKey(c.rangeHigh, std::span<std::uint8_t, 4>(high.data() + 1, 4));
            reader->SetRange(true, low.data(), 0, high.data(), 0);
        }
        std::vector<std::int32_t> expected;
        // No slot was taken again: natural order is the order of the codes.
        for (const std::int32_t code : ModelOrder(c.index != nullptr ? c.index : "")) {
            if (c.accepts(code)) expected.push_back(code);
        }
        ASSERT_GT(expected.size(), 30u);
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(forward ? "forward" : "backward");
            if (forward) {
                reader->SetToBegin();
            } else {
                reader->SetToEnd();
            }
            const std::uint32_t requests = reader->ReadAheadRequests();
            const std::uint64_t total = reader->ReadAheadTotal();
            std::vector<std::int32_t> codes = Codes(*reader, forward);
            if (!forward) std::reverse(codes.begin(), codes.end());
            EXPECT_EQ(codes, expected);
            if (c.keyList) {
                // The list keeps the records it read as it was made: nothing is read again.
                EXPECT_EQ(reader->ReadAheadTotal() - total, 0u);
                EXPECT_EQ(reader->ReadAheadRequests() - requests, 0u);
                continue;
            }
            // (The records the walk before left in the cache are found there.)
            EXPECT_GE(reader->ReadAheadTotal() - total, expected.size() / 2)
                << "most records come in reads of several";
            EXPECT_LE(reader->ReadAheadRequests() - requests, expected.size() / 3);
        }
    }

    // Read ahead, then deleted by another cursor and its slot taken by a record sorting last.
    auto reader = Reader("PorNome");
    std::vector<std::int32_t> order = ModelOrder("PorNome");
    for (int i = 0; i < 100; ++i) ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(Code(*reader), order[99]);
    const std::int32_t gone = order[101];
    const std::int32_t slot = Slot(gone);
    Delete(gone);
    Append(1001, "Zulu");
    ASSERT_EQ(Slot(1001), slot) << "the deleted slot is taken again";
    order = ModelOrder("PorNome");
    const auto here = std::find(order.begin(), order.end(), order[99]);
    EXPECT_EQ(Codes(*reader, true), std::vector<std::int32_t>(here + 1, order.end()));
}

// Walks read their records within limits whatever their pattern, with a small record cache:
// the same filtered walk again and again (a repeated statement) keeps most of its records
// between walks, so its later walks read only the rest; a walk over the whole index after them
// still reads its records ahead in batches, and so does the filtered walk after that, now
// backward, until it keeps its records again.
TEST_F(CursorIndexNavigationTest, RepeatedWalksKeepTheirRecordsAndOtherWalksStillReadAhead) {
    UseSmallCaches();
    AppendMany(400);
    writer->CloseCursor(false);
    writer->OpenCursor();
    auto filtered = Reader("PorNome");
    filtered->ActivateFilter(filtered->AddFilter({.Text = "Nome >= 'Golfe' AND Nome < 'Hotel'"}));
    auto whole = Reader("PorNome");
    std::vector<std::int32_t> expected;
    for (const std::int32_t code : ModelOrder("PorNome")) {
        if (code % 9 == 1) expected.push_back(code);
    }
    const storage::TDataFile& data = filtered->Table()->DataFile();
    const std::uint32_t buffers = data.BufferCapacity();
    ASSERT_GT(expected.size(), buffers + 10) << "the walk is larger than the cache";

    enum class TWalk { Forward, Backward, Whole };
    struct TStep {
        TWalk walk;
        std::uint64_t maxReads;
        std::uint64_t maxRequests;
    };
    const std::uint64_t size = expected.size();
    const std::uint64_t any = UINT64_MAX;
    // The records not kept: all but the few buffers beside the protected ones.
    const std::uint64_t rest = size - (buffers - 1 - buffers / 16);
    const std::vector<TStep> steps = {
        {TWalk::Forward, size, size / 3},   {TWalk::Forward, size, any},
        {TWalk::Forward, any, any},         {TWalk::Forward, rest, any},
        {TWalk::Forward, rest, any},        {TWalk::Whole, 400, 400 / 3},
        {TWalk::Backward, size, size / 3},  {TWalk::Backward, size, any},
        {TWalk::Backward, any, any},        {TWalk::Backward, rest, any},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("walk " + std::to_string(i + 1));
        const TStep& step = steps[i];
        TDataCursor& reader = step.walk == TWalk::Whole ? *whole : *filtered;
        const bool forward = step.walk != TWalk::Backward;
        const std::uint64_t reads = data.Statistics().Reads;
        const std::uint32_t requests = reader.ReadAheadRequests();
        if (forward) {
            reader.SetToBegin();
        } else {
            reader.SetToEnd();
        }
        std::vector<std::int32_t> codes = Codes(reader, forward);
        if (!forward) std::reverse(codes.begin(), codes.end());
        if (step.walk == TWalk::Whole) {
            EXPECT_EQ(codes, ModelOrder("PorNome"));
        } else {
            EXPECT_EQ(codes, expected);
        }
        EXPECT_LE(data.Statistics().Reads - reads, step.maxReads);
        EXPECT_LE(reader.ReadAheadRequests() - requests, step.maxRequests);
    }
}

// ---- Another process ----

enum class WriterOp : std::int32_t { Exit, Open, Append, Delete, Rename };
using WriterPeer = storage::storagetest::CommandPeer<WriterOp>;

// The peer appends (a: Cod, name: Nome) and deletes (a: Cod) through its own cursor.
void ServeWriter(int in, int out) {
    TPeerCursor peer;
    ServeCommands<WriterOp>(in, out, [&](const WriterPeer::Command& command) -> std::int64_t {
        std::vector<std::uint8_t> record;
        if (peer.cursor) record.resize(peer.cursor->GetRecordSize());
        std::uint8_t code[4];
        StoreI32LE(code, static_cast<std::int32_t>(command.a));
        switch (command.op) {
            case WriterOp::Open:
                peer.Open(command.name);
                break;
            case WriterOp::Append:
                peer.cursor->InitRecord(record.data());
                peer.cursor->SetFieldValue(1, record.data(), code);
                peer.cursor->SetFieldValue(2, record.data(),
                                           reinterpret_cast<const std::uint8_t*>(command.name));
                peer.cursor->AppendRecord(record.data(), {.ComputeHash = true});
                break;
            case WriterOp::Delete:
            case WriterOp::Rename: {
                peer.cursor->SetToBegin();
                std::uint8_t value[4] = {};
                do {
                    if (peer.cursor->GetNextRecord(record.data()) != 0) return -1;
                    peer.cursor->GetFieldValue(1, record.data(), value);
                } while (std::memcmp(value, code, 4) != 0);
                if (command.op == WriterOp::Delete) {
                    peer.cursor->DeleteRecord(record.data(), false);
                    break;
                }
                if (peer.cursor->GetCurRecord(record.data(), true) != 0) return -1;
                peer.cursor->SetFieldValue(2, record.data(),
                                           reinterpret_cast<const std::uint8_t*>(command.name));
                peer.cursor->ModifyRecord(record.data(),
                                          {.UnlockAfterPost = true, .Reposition = true});
                break;
            }
            case WriterOp::Exit:
                break;
        }
        return 0;
    });
}

TEST_F(CursorIndexNavigationTest, AnotherProcessesChangesAreSeenAtTheNextStepWithStrictDetection) {
    WriterPeer peer(ServeWriter);
    AppendMany(30);
    auto reader = Reader("PorNome");
    ASSERT_EQ(peer.Run(WriterOp::Open, folder.Path()), 0);
    const std::vector<std::int32_t> order = ModelOrder("PorNome");

    // Without strict change detection the walk goes on over what this process holds.
    ASSERT_TRUE(reader->SetToRecNo(10));
    ASSERT_EQ(peer.Run(WriterOp::Append, "Aaa", 1001), 0);
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), order[10]);
    EXPECT_EQ(reader->GetRecordCount(), 30);
    // A refresh sees the record, which sorts first and moves every number on by one.
    reader->Refresh();
    EXPECT_EQ(reader->GetRecordCount(), 31);
    EXPECT_EQ(reader->GetRecNo(), 12);

    // With it, each step sees the other process's writes: the current record deleted there is
    // followed by the record after it, and a record appended there is met at its place.
    session->SetStrictChangeDetection(true);
    ASSERT_EQ(peer.Run(WriterOp::Delete, {}, order[10]), 0);
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Code(*reader), order[11]);
    EXPECT_EQ(reader->GetRecNo(), 12);
    ASSERT_EQ(peer.Run(WriterOp::Append, "Zzz", 1002), 0);
    std::vector<std::int32_t> rest(order.begin() + 12, order.end());
    rest.push_back(1002);
    EXPECT_EQ(Codes(*reader, true), rest);
    EXPECT_EQ(reader->GetRecordCount(), 31);
}

// A walk under a held read lock (a statement's) reads each record the cache does not hold
// straight from the file into the cursor's record, in natural and in index order, and leaves the
// record cache as it was. The records this process changed in its transaction still come from
// the cache, and once the lock was given back and taken again the walk reads what another
// process wrote meanwhile.
TEST_F(CursorIndexNavigationTest, WalksUnderAHeldReadLockReadPastTheCacheAndSeeEveryChange) {
    WriterPeer peer(ServeWriter);
    UseSmallCaches();
    AppendMany(200);
    using TMet = std::vector<std::pair<std::int32_t, std::string>>;
    const auto walk = [&](TDataCursor& reader, bool forward) {
        TMet met;
        reader.HoldReadLock();
        if (forward) {
            reader.SetToBegin();
        } else {
            reader.SetToEnd();
        }
        while ((forward ? reader.GetNextRecord(buffer.data())
                        : reader.GetPriorRecord(buffer.data())) == 0) {
            char name[64] = {};
            reader.GetFieldValue(2, buffer.data(), reinterpret_cast<std::uint8_t*>(name));
            met.emplace_back(Code(reader), name);
        }
        reader.ReleaseReadLock();
        if (!forward) std::reverse(met.begin(), met.end());
        return met;
    };
    // In natural order the model's codes lie in slot order while no slot is used again.
    const auto expected = [&](const char* index) {
        TMet met;
        for (const std::int32_t code : ModelOrder(index == nullptr ? "" : index)) {
            met.emplace_back(code, Name(code));
        }
        return met;
    };
    const auto open = [&](const char* index) {
        auto reader = Cursor();
        reader->Modes().NaturalOrder = index == nullptr;
        reader->OpenCursor();
        if (index != nullptr) reader->SetIndexName(index);
        return reader;
    };
    const auto rename = [&](TDataCursor& cursor, std::int32_t code, const std::string& name) {
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.SetToBegin();
        do {
            ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
            std::memcpy(buffer.data(), record.data(), record.size());
        } while (Code(cursor) != code);
        ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0);
        cursor.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
        cursor.ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
        model[code].Name = name;
    };

    struct TWalkCase {
        const char* index;  // nullptr: natural order
        bool forward;
    };
    const std::vector<TWalkCase> walks = {
        {nullptr, true}, {nullptr, false}, {"PorNome", true}, {"", false}};
    for (const TWalkCase& c : walks) {
        SCOPED_TRACE(std::string(c.index == nullptr ? "natural" : c.index) +
                     (c.forward ? " forward" : " backward"));
        writer->CloseCursor(false);
        // A new table object, its record cache empty: the descriptors kept after the last close
        // go, and with them the object kept for the next open.
        FreeKeptEngineFiles(engine, folder.Path());
        auto reader = open(c.index);
        const storage::TDataFile& data = reader->Table()->DataFile();
        std::vector<std::uint32_t> cached = data.MruOrder();
        EXPECT_EQ(walk(*reader, c.forward), expected(c.index));
        // Read twice (the walk's last record), a unit is loaded, as a unit that comes back is.
        std::vector<std::uint32_t> after = data.MruOrder();
        EXPECT_LE(after.size(), cached.size() + 1) << "the walk turned the record cache over";
        std::sort(cached.begin(), cached.end());
        std::sort(after.begin(), after.end());
        EXPECT_TRUE(std::includes(after.begin(), after.end(), cached.begin(), cached.end()));
        reader.reset();
        writer->OpenCursor();
    }

    // Changes of this process's transaction, not yet in the files, made by the reader while it
    // holds its read lock.
    std::int32_t code = 3;
    for (const char* index : {static_cast<const char*>(nullptr), "PorNome"}) {
        SCOPED_TRACE(index == nullptr ? "natural" : index);
        auto reader = open(index);
        reader->HoldReadLock();
        directory->StartTransaction({});
        for (int i = 0; i < 4; ++i, code += 23) {
            rename(*reader, code, "Kilo" + std::to_string(code));
        }
        // A filter no index answers reads every record too.
        TFilter* filter = reader->AddFilter({.Text = "Nome LIKE '%ilo%'"});
        reader->ActivateFilter(filter);
        std::vector<std::int32_t> met;
        reader->SetToBegin();
        while (reader->GetNextRecord(buffer.data()) == 0) met.push_back(Code(*reader));
        std::vector<std::int32_t> renamed;
        for (const auto& [each, name] : expected(index)) {
            if (name.find("ilo") != std::string::npos) renamed.push_back(each);
        }
        EXPECT_EQ(met, renamed);
        reader->DropFilter(filter);
        EXPECT_EQ(walk(*reader, true), expected(index));
        directory->CommitTransaction(false, true);
    }

    // Another process's writes between two walks.
    auto reader = open("PorNome");
    EXPECT_EQ(walk(*reader, true), expected("PorNome"));
    ASSERT_EQ(peer.Run(WriterOp::Open, folder.Path()), 0);
    ASSERT_EQ(peer.Run(WriterOp::Rename, "Alfa9", 120), 0);
    ASSERT_EQ(peer.Run(WriterOp::Delete, {}, 40), 0);
    ASSERT_EQ(peer.Run(WriterOp::Append, "Zulu", 1001), 0);
    model[120].Name = "Alfa9";
    model.erase(40);
    model[1001] = {"Zulu", 0, ++lastRecordId};
    EXPECT_EQ(walk(*reader, true), expected("PorNome"));
    EXPECT_EQ(walk(*open(""), false), expected(""));
}

// A walk in natural order under a held read lock that reads a few fields of wide records takes
// them from runs of records read together past the cache. Records another cursor of this process
// changes ahead of the walk, written to the file and gone from the cache (inside the run read
// last and beyond it), are met as changed; so are records it changes and leaves in the cache.
TEST_F(CursorIndexNavigationTest, AWalkReadingAFewFieldsMeetsRecordsChangedAheadOfIt) {
    TTableDefinition wide;
    wide.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                   Field(2, "Nome", TFieldDataType::String, 20),
                   Field(3, "Notas", TFieldDataType::String, 400)};
    wide.Indexes.push_back(Index("", {1}, true));
    Create(wide, "Fichas");
    engine.MaxTableDataBufferSize = 2048;
    auto changer = Cursor("Fichas");
    changer->Modes().NaturalOrder = true;
    changer->OpenCursor();
    std::vector<std::uint8_t> record(changer->GetRecordSize());
    std::vector<std::string> names(101);
    const std::string notes(300, 'n');
    for (std::int32_t code = 1; code <= 100; ++code) {
        names[static_cast<std::size_t>(code)] = "Nome" + std::to_string(code);
        changer->InitRecord(record.data());
        std::uint8_t value[4];
        StoreI32LE(value, code);
        changer->SetFieldValue(1, record.data(), value);
        changer->SetFieldValue(
            2, record.data(),
            reinterpret_cast<const std::uint8_t*>(names[static_cast<std::size_t>(code)].c_str()));
        changer->SetFieldValue(3, record.data(),
                               reinterpret_cast<const std::uint8_t*>(notes.c_str()));
        changer->AppendRecord(record.data(), {});
    }
    // Slots follow the codes in the new table.
    const auto rename = [&](std::int32_t code, bool keepCached) {
        directory->StartTransaction({});
        std::uint8_t bookmark[4];
        std::memcpy(bookmark, &code, sizeof bookmark);
        ASSERT_TRUE(changer->SetToBookmark(bookmark));
        ASSERT_EQ(changer->GetCurRecord(record.data(), true), 0);
        std::string& name = names[static_cast<std::size_t>(code)];
        name = "Novo" + std::to_string(code);
        changer->SetFieldValue(2, record.data(),
                               reinterpret_cast<const std::uint8_t*>(name.c_str()));
        changer->ModifyRecord(record.data(), {.UnlockAfterPost = true});
        directory->CommitTransaction(false, true);
        if (!keepCached) changer->Table()->DataFile().DropAllBuffers();
    };

    auto reader = Cursor("Fichas");
    reader->Modes().NaturalOrder = true;
    reader->OpenCursor();
    const std::int16_t fields[] = {1, 2};
    reader->SetReadFields(fields);
    std::vector<std::uint8_t> read(reader->GetRecordSize());
    std::vector<std::string> met;
    reader->HoldReadLock();
    reader->SetToBegin();
    storage::ResetFileMappedReadCount();
    while (reader->GetNextRecord(read.data()) == 0) {
        char name[32] = {};
        reader->GetFieldValue(2, read.data(), reinterpret_cast<std::uint8_t*>(name));
        met.emplace_back(name);
        if (met.size() == 3) {
            rename(6, false);
            rename(9, true);
            rename(70, false);
        } else if (met.size() == 40) {
            rename(41, false);
        }
    }
    reader->ReleaseReadLock();
    EXPECT_EQ(met, std::vector<std::string>(names.begin() + 1, names.end()));
    EXPECT_LT(storage::FileMappedReadCount(), met.size() / 2) << "the walk read no runs";
}

// The records of an encrypted table read past the cache are deciphered as the cached ones are.
TEST_F(CursorIndexNavigationTest, AnEncryptedTablesRecordsReadPastTheCacheAreDeciphered) {
    TTableDefinition definition = IndexedAgencyDefinition();
    definition.Encrypted = true;
    definition.Password = "segredo";
    session->AddPassword("segredo");
    Create(definition, "Cifrada");
    std::vector<std::string> names;
    {
        auto filler = Cursor("Cifrada");
        filler->OpenCursor();
        std::vector<std::uint8_t> record(filler->GetRecordSize());
        for (std::int32_t code = 1; code <= 200; ++code) {
            names.push_back("Nome" + std::to_string(code * 7));
            filler->InitRecord(record.data());
            std::uint8_t value[4];
            StoreI32LE(value, code);
            filler->SetFieldValue(1, record.data(), value);
            filler->SetFieldValue(2, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(names.back().c_str()));
            filler->AppendRecord(record.data(), {.ComputeHash = true});
        }
    }
    engine.MaxTableDataBufferSize = 2048;  // a cache that holds a few of the records
    auto reader = Cursor("Cifrada");
    reader->Modes().NaturalOrder = true;
    reader->OpenCursor();
    reader->HoldReadLock();
    reader->SetToBegin();
    std::vector<std::uint8_t> record(reader->GetRecordSize());
    std::vector<std::string> met;
    while (reader->GetNextRecord(record.data()) == 0) {
        char name[64] = {};
        reader->GetFieldValue(2, record.data(), reinterpret_cast<std::uint8_t*>(name));
        met.emplace_back(name);
    }
    reader->ReleaseReadLock();
    EXPECT_EQ(met, names);
    EXPECT_LT(reader->Table()->DataFile().BufferCount(), 40u);
}

// Small caches: the walk keeps reading pages and records from the disk, and the first read after
// the other process's write finds the change (without strict change detection too). The walk
// finds its record again and goes on over the table as it now is.
TEST_F(CursorIndexNavigationTest, AWalkThatMeetsAnotherProcessesWriteGoesOnFromItsRecord) {
    WriterPeer peer(ServeWriter);
    UseSmallCaches();
    AppendMany(300);
    auto reader = Reader("PorNome");
    ASSERT_EQ(peer.Run(WriterOp::Open, folder.Path()), 0);
    std::vector<std::int32_t> order = ModelOrder("PorNome");

    ASSERT_TRUE(reader->SetToRecNo(100));
    ASSERT_EQ(reader->GetCurRecord(buffer.data()), 0);
    const std::int32_t current = Code(*reader);
    // Written there: one record sorting first, one right after the current record, one last;
    // and the record two places on deleted.
    ASSERT_EQ(peer.Run(WriterOp::Append, "A", 1001), 0);
    ASSERT_EQ(peer.Run(WriterOp::Append, Name(current), 1002), 0);
    ASSERT_EQ(peer.Run(WriterOp::Append, "Zzz", 1003), 0);
    ASSERT_EQ(peer.Run(WriterOp::Delete, {}, order[101]), 0);
    std::vector<std::int32_t> expected(order.begin() + 100, order.end());
    expected.erase(expected.begin() + 1);
    // 1002 has the current record's name and a higher RecordID: after every record of that name.
    const auto sameName = std::find_if(expected.begin(), expected.end(), [&](std::int32_t code) {
        return Name(code) != Name(current);
    });
    expected.insert(sameName, 1002);
    expected.push_back(1003);
    EXPECT_EQ(Codes(*reader, true), expected);
    EXPECT_EQ(reader->GetRecordCount(), 302);
    EXPECT_EQ(reader->GetRecNo(), 302);
}

// Records another process changed or deleted are read as they now are by the next walk, also
// where the walk before read them ahead together with their leaf's other records; a change met
// in the middle of a walk (the first read that misses the small caches finds it) is seen by the
// rest of the walk.
TEST_F(CursorIndexNavigationTest, AWalkReadsAheadWhatAnotherProcessWroteSinceTheLastWalk) {
    WriterPeer peer(ServeWriter);
    UseSmallCaches();
    AppendMany(300);
    auto reader = Reader("PorNome");
    ASSERT_EQ(peer.Run(WriterOp::Open, folder.Path()), 0);
    // The code and name of every record of a walk to the end.
    const auto walk = [&](bool fromStart) {
        std::vector<std::pair<std::int32_t, std::string>> met;
        if (fromStart) reader->SetToBegin();
        while (reader->GetNextRecord(buffer.data()) == 0) {
            char name[21] = {};
            reader->GetFieldValue(2, buffer.data(), reinterpret_cast<std::uint8_t*>(name));
            met.emplace_back(Code(*reader), name);
        }
        return met;
    };
    const auto modelWalk = [&](std::size_t from) {
        std::vector<std::pair<std::int32_t, std::string>> rows;
        const std::vector<std::int32_t> order = ModelOrder("PorNome");
        for (std::size_t i = from; i < order.size(); ++i)
            rows.emplace_back(order[i], Name(order[i]));
        return rows;
    };
    const auto rename = [&](std::int32_t code, const std::string& name) {
        ASSERT_EQ(peer.Run(WriterOp::Rename, name, code), 0);
        model[code].Name = name;
    };
    const auto remove = [&](std::int32_t code) {
        ASSERT_EQ(peer.Run(WriterOp::Delete, {}, code), 0);
        model.erase(code);
    };
    EXPECT_EQ(walk(true), modelWalk(0));

    // Between two walks: renamed (near its place and far from it) and deleted, the records of
    // one leaf among them.
    std::vector<std::int32_t> order = ModelOrder("PorNome");
    rename(order[20], Name(order[20]) + "a");
    rename(order[21], "Aaa");
    rename(order[150], "Zulu");
    remove(order[22]);
    remove(order[299]);
    EXPECT_EQ(walk(true), modelWalk(0));

    // In the middle of a walk: the rest of the walk sees the change.
    order = ModelOrder("PorNome");
    reader->SetToBegin();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(Code(*reader), order[99]);
    rename(order[200], "Zz");
    remove(order[250]);
    const std::vector<std::int32_t> now = ModelOrder("PorNome");
    const auto here = std::find(now.begin(), now.end(), order[99]);
    EXPECT_EQ(walk(false), modelWalk(static_cast<std::size_t>(here - now.begin()) + 1));
}

// A small filtered view is walked through its filtered-key list, whose records the list keeps
// as it read them, and a record is not tested again while nothing changed. What another process
// writes ahead of a walk under way is still met as it now is (renamed inside the view, moved
// out of it, deleted), as a walk through the cache meets it: the walk takes the read lock as
// often as its misses of the cache did.
TEST_F(CursorIndexNavigationTest, AFilteredWalkSeesWhatAnotherProcessWroteAheadOfIt) {
    engine.TableFilterIndexThreshhold = 20;  // 100 of 900 records: a filtered-key list
    WriterPeer peer(ServeWriter);
    UseSmallCaches();
    AppendMany(900);
    ASSERT_EQ(peer.Run(WriterOp::Open, folder.Path()), 0);
    auto reader = Reader("PorNome");
    reader->ActivateFilter(reader->AddFilter({.Text = "Nome >= 'Golfe' AND Nome < 'Hotel'"}));
    ASSERT_FALSE(reader->FilteredKeys().empty());
    const std::vector<TNamedCode> view = ModelView();
    ASSERT_EQ(view.size(), 100U);
    reader->SetToBegin();
    std::vector<TNamedCode> met = WalkNamed(*reader, 5);
    // Far enough ahead that no read-ahead of the walk so far holds them.
    const std::size_t kept = LastOfItsName(view, 70);
    ASSERT_EQ(peer.Run(WriterOp::Rename, Name(view[kept].first) + "a", view[kept].first), 0);
    model[view[kept].first].Name += "a";
    ASSERT_EQ(peer.Run(WriterOp::Rename, "Alfa", view[80].first), 0);
    model[view[80].first].Name = "Alfa";
    ASSERT_EQ(peer.Run(WriterOp::Delete, {}, view[90].first), 0);
    model.erase(view[90].first);
    const std::vector<TNamedCode> rest = WalkNamed(*reader, 1000);
    met.insert(met.end(), rest.begin(), rest.end());
    EXPECT_EQ(met, ModelView());
}

// The same for another cursor of this process while the walking cursor's change check is
// suspended (its view is not made again): the records the other cursor wrote are read and
// tested again, not taken from the list's copies nor answered by the view's bits.
TEST_F(CursorIndexNavigationTest, AFilteredWalkWithItsCheckSuspendedSeesAnotherCursorsWrites) {
    engine.TableFilterIndexThreshhold = 20;
    AppendMany(300);
    auto reader = Reader("PorNome");
    reader->ActivateFilter(reader->AddFilter({.Text = "Nome >= 'Golfe' AND Nome < 'Hotel'"}));
    ASSERT_FALSE(reader->FilteredKeys().empty());
    reader->SetChangeCheckSuspended(true);
    const std::vector<TNamedCode> view = ModelView();
    reader->SetToBegin();
    std::vector<TNamedCode> met = WalkNamed(*reader, 5);
    const std::size_t kept = LastOfItsName(view, 10);
    Rename(view[kept].first, Name(view[kept].first) + "a");
    Rename(view[kept + 2].first, "Alfa");
    Delete(view[kept + 4].first);
    const std::vector<TNamedCode> rest = WalkNamed(*reader, 1000);
    met.insert(met.end(), rest.begin(), rest.end());
    EXPECT_EQ(met, ModelView());
}

// A statement's source cursor opens without standing before its first record; whatever it is
// asked first (a step either way, the current record, its number or bookmark, a move to an end
// or a number, an index switch, a key range placed at its start or from the current place, a
// refresh, another cursor's change) answers as a cursor that opened at its start, and so does
// the walk after it.
TEST_F(CursorIndexNavigationTest, ASourceCursorsFirstOperationFindsItAtItsStart) {
    AppendMany(300);
    std::uint8_t byName = 0;
    {
        auto probe = Reader("PorNome");
        byName = probe->IndexNumber();
    }
    const auto face = [](TDataCursor& cursor) -> TTableCursor& { return cursor; };
    const auto keyRecord = [](TDataCursor& cursor, const char* name) {
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.InitRecord(record.data());
        cursor.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(name));
        return record;
    };
    struct TFirstCase {
        const char* what;
        std::function<std::string(TDataCursor&)> first;
        bool change = false;  // another cursor deletes the first record and adds one before it
    };
    const std::vector<TFirstCase> cases = {
        {"next", [&](TDataCursor& c) { return std::to_string(c.GetNextRecord(buffer.data())); }},
        {"prior", [&](TDataCursor& c) { return std::to_string(c.GetPriorRecord(buffer.data())); }},
        {"current", [&](TDataCursor& c) { return std::to_string(c.GetCurRecord(buffer.data())); }},
        // Asked through the public face, as statements and data sets ask.
        {"number", [&](TDataCursor& c) { return std::to_string(face(c).GetRecNo()); }},
        {"bookmark",
         [&](TDataCursor& c) {
             std::vector<std::uint8_t> mark(c.GetBookmarkSize());
             face(c).GetBookmark(mark.data());
             return std::string(mark.begin(), mark.end());
         }},
        {"end", [&](TDataCursor& c) {
             c.SetToEnd();
             return std::to_string(c.GetPriorRecord(buffer.data()));
         }},
        {"record number", [&](TDataCursor& c) { return std::to_string(c.SetToRecNo(7)); }},
        {"switch", [&](TDataCursor& c) {
             c.SetIndexName("PorNome");
             return std::to_string(c.GetCurRecord(buffer.data()));
         }},
        {"range at its start", [&](TDataCursor& c) {
             const auto record = keyRecord(c, "Charlie");
             c.SetIndexKeyPrefixRange(byName, record.data(), 0, 3, true);
             return std::to_string(c.GetRecordCount());
         }},
        {"range from here", [&](TDataCursor& c) {
             const auto record = keyRecord(c, "Delta");
             c.SetIndexKeyPrefixRange(byName, record.data(), 0, 3, false);
             return std::to_string(c.GetCurRecord(buffer.data()));
         }},
        {"refresh", [&](TDataCursor& c) {
             c.Refresh();
             return std::to_string(c.GetNextRecord(buffer.data()));
         }},
        {"another cursor's change", [&](TDataCursor& c) {
             return std::to_string(c.GetNextRecord(buffer.data()));
         }, true},
    };
    std::int32_t added = 1000;
    for (const TFirstCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<TDataCursor>> cursors;
        for (const bool source : {false, true}) {
            cursors.push_back(Cursor());
            cursors.back()->Modes().SqlSource = source;
            cursors.back()->OpenCursor();
        }
        if (c.change) {
            Delete(ModelOrder("")[0]);
            Append(++added, "Aaa");
        }
        std::vector<std::string> answers;
        for (const auto& cursor : cursors) {
            std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xAA});
            std::string answer = c.first(*cursor);
            answer += " " + std::string(buffer.begin(), buffer.end());
            answer += " " + std::to_string(face(*cursor).GetRecNo());
            for (const std::int32_t code : Codes(*cursor, true)) answer += " " + std::to_string(code);
            answers.push_back(answer);
        }
        EXPECT_EQ(answers[1], answers[0]);
    }
}

}  // namespace
}  // namespace engine::cursor::cursortest
