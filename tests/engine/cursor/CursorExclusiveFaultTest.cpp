// A write of an exclusive cursor that fails part-way: the table's files are cut by another
// program, or a read, a write or a flush of one of them fails. The write reports its error and
// leaves nothing of itself, in the caches or in the files; what the cursor wrote before it stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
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

// Cod (unique index "Codigo"), Nome (index "Nome") and, with a memo, Obs; small index pages.
TTableDefinition Definition(bool memo) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Nome", T::String, 40)};
    if (memo) definition.Fields.push_back(Field(3, "Obs", T::Blob, 0, TFieldSubType::Memo));
    definition.Indexes = {TIndexDescriptor{}, Index("Codigo", {1}, true), Index("Nome", {2})};
    definition.IndexPageSize = kMinIndexPageSize;
    return definition;
}

std::string NameOf(std::int32_t cod) { return "nome " + std::to_string(cod); }
std::string MemoOf(std::int32_t cod) { return std::string(200 + cod % 7 * 50, 'a' + cod % 26); }

void AppendOne(TDataCursor& cursor, bool memo, std::int32_t cod) {
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecord(record.data());
    std::uint8_t bytes[4];
    StoreI32LE(bytes, cod);
    cursor.SetFieldValue(1, record.data(), bytes);
    const std::string name = NameOf(cod);
    cursor.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
    if (memo) {
        const std::string text = MemoOf(cod);
        std::uint32_t size = 0;
        cursor.OpenBlob(3, record.data(), size, true, true, TBlobOpenMode::ReadWrite);
        cursor.PutBlob(3, record.data(), true, static_cast<std::uint32_t>(text.size()),
                       text.data(), 0);
    }
    cursor.AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
}

// The codes of the table in natural order, each checked whole (name and memo): -1 for a record
// that is not.
std::vector<std::int32_t> Codes(TDataCursor& cursor, bool memo) {
    std::vector<std::int32_t> codes;
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::uint8_t bytes[4] = {};
        cursor.GetFieldValue(1, record.data(), bytes);
        std::int32_t cod = LoadI32LE(bytes);
        std::vector<std::uint8_t> name(cursor.GetFieldDef(2).PhysicalSize + 1u, 0);
        cursor.GetFieldValue(2, record.data(), name.data());
        if (reinterpret_cast<const char*>(name.data()) != NameOf(cod)) cod = -1;
        if (memo) {
            std::uint32_t size = 0;
            cursor.OpenBlob(3, record.data(), size, false, true, TBlobOpenMode::Read);
            std::string text(size, '\0');
            cursor.GetBlob(3, record.data(), true, size, text.data(), 0);
            cursor.FreeBlob(3, record.data(), true);
            if (text != MemoOf(cod)) cod = -1;
        }
        codes.push_back(cod);
    }
    return codes;
}

std::vector<std::int32_t> Range(std::int32_t from, std::int32_t to) {
    std::vector<std::int32_t> codes;
    for (std::int32_t cod = from; cod <= to; ++cod) codes.push_back(cod);
    return codes;
}

class ExclusiveFaultTest : public CursorTest {
  public:
    static constexpr std::int32_t kSeeded = 400;

    void Seed(bool memo) {
        Create(Definition(memo), "Codigos");
        auto cursor = Cursor("Codigos");
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        for (std::int32_t cod = 1; cod <= kSeeded; ++cod) AppendOne(*cursor, memo, cod);
    }

    // Repairs the table unless its verification finds nothing wrong, then expects a second
    // verification to find nothing.
    void Mend() {
        auto cursor = Cursor("Codigos");
        cursor->Modes().Exclusive = true;
        if (cursor->RepairTable({.VerifyOnly = true})) return;
        cursor->RepairTable({.VerifyOnly = false});
        EXPECT_TRUE(Verified("Codigos"));
    }

    std::vector<std::int32_t> Stored(bool memo) {
        auto cursor = Cursor("Codigos");
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        return Codes(*cursor, memo);
    }
};

// Another program cuts the index file while an exclusive cursor of an engine with small caches
// has the table open: each append then meets the part cut away and reports a read error. None
// of them may reach the data file or the BLOB file, whole or in part: once the index is rebuilt
// the table holds exactly the records it held before, each with its memo.
TEST_F(ExclusiveFaultTest, AppendsThatMeetACutIndexLeaveNothingBehind) {
    for (const bool memo : {true, false}) {
        SCOPED_TRACE(memo ? "with a memo" : "no memo");
        if (directory->TableExists("Codigos", false, false)) directory->DeleteTable("Codigos");
        Seed(memo);
        {
            TDataEngine writer;
            TDataSession writerSession(&writer);
            TDataDirectory* folderDb =
                writerSession.OpenDataDirectory("Velantrisk", folder.Path(), {});
            TDataCursor cursor(folderDb);
            cursor.SetTableName("Codigos");
            cursor.Modes().Exclusive = true;
            cursor.OpenCursor();
            // The pages of the first two indexes come into the cache; then the index file loses
            // every page.
            std::vector<std::uint8_t> record(cursor.GetRecordSize());
            for (const char* index : {"", "Codigo"}) {
                cursor.SetIndexName(index);
                cursor.SetToBegin();
                while (cursor.GetNextRecord(record.data()) == 0) {
                }
            }
            ASSERT_EQ(::truncate(folder.File("Codigos.idx").c_str(), 25088), 0);
            for (std::int32_t cod = kSeeded + 1; cod <= kSeeded + 5; ++cod) {
                EXPECT_EQ(Raised([&] { AppendOne(cursor, memo, cod); }).Code, KESTRA_READERR)
                    << "code " << cod;
            }
            Raised([&] { cursor.CloseCursor(false); });
        }
        Mend();
        EXPECT_EQ(Stored(memo), Range(1, kSeeded));
    }
}

}  // namespace
}  // namespace engine::cursor::cursortest
