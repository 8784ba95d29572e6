// A write of a shared cursor that moves onto the record written (reposition), with a read of the
// table's files failing: for an append, a modify and a delete, and each read the post makes in
// turn (those of the write and those of the cursor finding the record again). A post that
// reports a failure leaves the table without its change, as another process reads it; one that
// reports none leaves the change there.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/FileLayer.h"
#include "platform/core/LittleEndian.h"
#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor::cursortest {
namespace {

using T = TFieldDataType;
using platform::LoadI32LE;
using platform::StoreI32LE;

// Name by code.
using TRows = std::map<std::int32_t, std::string>;

constexpr std::int32_t kSeeded = 40;
constexpr std::int32_t kChanged = 20;

// Cod (unique index "Codigo") and Nome (index "Nome"), small index pages.
TTableDefinition Definition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Nome", T::String, 40)};
    definition.Indexes = {TIndexDescriptor{}, Index("Codigo", {1}, true), Index("Nome", {2})};
    definition.IndexPageSize = kMinIndexPageSize;
    return definition;
}

void Put(TDataCursor& cursor, std::vector<std::uint8_t>& record, std::int32_t cod,
         const std::string& name) {
    std::uint8_t bytes[4];
    StoreI32LE(bytes, cod);
    cursor.SetFieldValue(1, record.data(), bytes);
    cursor.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
}

std::int32_t CodOf(TDataCursor& cursor, const std::vector<std::uint8_t>& record) {
    std::uint8_t bytes[4] = {};
    cursor.GetFieldValue(1, record.data(), bytes);
    return LoadI32LE(bytes);
}

TRows Rows(TDataCursor& cursor) {
    TRows rows;
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    std::vector<std::uint8_t> name(cursor.GetFieldDef(2).PhysicalSize + 1u);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::fill(name.begin(), name.end(), 0);
        cursor.GetFieldValue(2, record.data(), name.data());
        rows[CodOf(cursor, record)] = reinterpret_cast<const char*>(name.data());
    }
    return rows;
}

enum class TStep { Append, Modify, Delete };

class SharedRepositionTest : public CursorTest {
  public:
    void Seed() {
        if (directory->TableExists("Codigos", false, false)) directory->DeleteTable("Codigos");
        Create(Definition(), "Codigos");
        auto cursor = Cursor("Codigos");
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (std::int32_t cod = 1; cod <= kSeeded; ++cod) {
            cursor->InitRecord(record.data());
            Put(*cursor, record, cod, "nome " + std::to_string(cod));
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
        cursor->CloseCursor(false);
    }

    static TRows Expected(TStep step, bool done) {
        TRows rows;
        for (std::int32_t cod = 1; cod <= kSeeded; ++cod) rows[cod] = "nome " + std::to_string(cod);
        if (!done) return rows;
        if (step == TStep::Append) rows[kSeeded + 1] = "novo";
        if (step == TStep::Modify) rows[kChanged] = "a mudado";
        if (step == TStep::Delete) rows.erase(kChanged);
        return rows;
    }

    // The rows as a process of its own reads them.
    TRows StoredElsewhere() {
        TDataEngine other;
        other.BuildLocaleList();
        TDataSession otherSession(&other);
        TDataCursor cursor(otherSession.OpenDataDirectory("Outro", folder.Path(), {}));
        cursor.SetTableName("Codigos");
        cursor.OpenCursor();
        TRows rows = Rows(cursor);
        cursor.CloseCursor(false);
        return rows;
    }

    // The step posted through a shared cursor walking the Nome index (an engine with small
    // caches, so that the post and the refind read the files), the nth read failing (0: none);
    // the post's error code, and the reads it made when none failed.
    int Post(TStep step, std::uint64_t nth, std::uint64_t* reads = nullptr) {
        TDataEngine writer;
        writer.BuildLocaleList();
        writer.MaxTableDataBufferSize = 1024;
        writer.MaxTableIndexBufferSize = 3072;
        TDataSession writerSession(&writer);
        TDataCursor cursor(writerSession.OpenDataDirectory("Velantrisk", folder.Path(), {}));
        cursor.SetTableName("Codigos");
        cursor.OpenCursor();
        cursor.SetIndexName("Nome");
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        if (step != TStep::Append) {
            cursor.SetToBegin();
            while (cursor.GetNextRecord(record.data()) == 0 && CodOf(cursor, record) != kChanged) {
            }
        }
        constexpr std::uint64_t kNever = 1u << 30;
        storage::SetFailingRead(nth == 0 ? kNever : nth);
        const int code = Raised([&] {
                             switch (step) {
                                 case TStep::Append:
                                     cursor.InitRecord(record.data());
                                     Put(cursor, record, kSeeded + 1, "novo");
                                     cursor.AppendRecord(record.data(),
                                                         {.Reposition = true, .ComputeHash = true});
                                     break;
                                 case TStep::Modify:
                                     Put(cursor, record, kChanged, "a mudado");
                                     cursor.ModifyRecord(record.data(), {.Reposition = true});
                                     break;
                                 case TStep::Delete:
                                     cursor.DeleteRecord(record.data(), true);
                                     break;
                             }
                         }).Code;
        if (reads != nullptr) *reads = kNever - storage::FailingReadCountdown();
        storage::SetFailingRead(0);
        Raised([&] { cursor.CancelRecord(); });
        Raised([&] { cursor.CloseCursor(false); });
        return code;
    }
};

TEST_F(SharedRepositionTest, AWriteThatFailsToFindItsRecordAgainLeavesNothingOfItself) {
    for (const TStep step : {TStep::Append, TStep::Modify, TStep::Delete}) {
        Seed();
        std::uint64_t reads = 0;
        ASSERT_EQ(Post(step, 0, &reads), 0);
        ASSERT_EQ(StoredElsewhere(), Expected(step, true));
        ASSERT_GT(reads, 0u);
        int failed = 0;
        for (std::uint64_t nth = 1; nth <= reads; ++nth) {
            SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)) + ", failing read " +
                         std::to_string(nth) + " of " + std::to_string(reads));
            Seed();
            const int code = Post(step, nth);
            failed += code != 0 ? 1 : 0;
            EXPECT_EQ(StoredElsewhere(), Expected(step, code == 0)) << "code " << code;
        }
        EXPECT_GT(failed, 0);
    }
}

}  // namespace
}  // namespace engine::cursor::cursortest
