// The cursor as a component or a statement uses it: through its face alone. This file includes
// no header of the cursor but TableCursor.h, so it also shows that the face is enough to make a
// table, fill it, walk it, filter it and change it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/TableCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "tests/support/DeclaredField.h"
#include "tests/support/TempFolder.h"

namespace engine::cursor {
namespace {

using namespace engine::storage;

// Field numbers in the order CreateAgencias declares the fields; they are passed to the field and
// BLOB calls of the cursor.
constexpr int kCod = 1;
constexpr int kNome = 2;
constexpr int kObs = 3;

// The code of the engine error the action raised; 0 when none.
int Raised(const std::function<void()>& action) {
    // Only engine errors are turned into their code; any other exception leaves the test. An
    // action that finishes without throwing gives 0, so a call can compare against a KESTRA_
    // constant or against success.
    try {
        action();
    } catch (const EKESTRAEngineError& error) {
        return static_cast<int>(error.ErrorCode());
    }
    return 0;
}

class TableCursorTest : public ::testing::Test {
  public:
    TableCursorTest() {
        engine.BuildLocaleList();
        directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});
    }
    // The fixture's members are destroyed in reverse order of declaration: the session goes before
    // the engine it was built with, and the temp folder outlives all of them. The directories are
    // freed through the session first, while both still exist.
    ~TableCursorTest() override { session->FreeDirectories(); }

    // Cod (Integer), Nome (String 40), Obs (memo); a secondary index "PorNome".
    void CreateAgencias() {
        // A separate cursor only makes the table, in exclusive mode. CreateTable leaves it closed,
        // so each test opens its own cursor through Open().
        std::unique_ptr<TTableCursor> maker = TTableCursor::Create(directory);
        maker->SetTableName("Agencias");
        maker->Modes().Exclusive = true;
        TTableDefinition definition;
        definition.Fields = {
            testsupport::Field(1, "Cod", TFieldDataType::Integer),
            testsupport::Field(2, "Nome", TFieldDataType::String, 40),
            testsupport::Field(3, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo)};
        TIndexDescriptor byName;
        byName.Name.assign("PorNome");
        byName.FieldNumbers[0] = kNome;
        // The default-constructed descriptor takes slot 0 as the default primary index, and
        // PorNome is slot 1. The test expects one index to be counted and PorNome to be index
        // number 1.
        definition.Indexes = {TIndexDescriptor{}, byName};
        EXPECT_EQ(maker->CreateTable(definition, {}), 0);
        EXPECT_FALSE(maker->IsOpen());
    }

    // No modes are set, so two cursors from Open() can work on the table at the same time, as the
    // memo test does.
    std::unique_ptr<TTableCursor> Open() {
        std::unique_ptr<TTableCursor> cursor = TTableCursor::Create(directory);
        cursor->SetTableName("Agencias");
        cursor->OpenCursor();
        return cursor;
    }

    // InitRecord runs first so that fields left unset, such as Obs, start out initialised. The
    // name is copied into a std::string because a string_view need not end in a nul, and
    // SetFieldValue takes a C string.
    static void Append(TTableCursor& cursor, std::int32_t cod, std::string_view nome) {
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.InitRecord(record.data());
        std::uint8_t value[4];
        std::memcpy(value, &cod, sizeof value);
        cursor.SetFieldValue(kCod, record.data(), value);
        const std::string text(nome);
        cursor.SetFieldValue(kNome, record.data(),
                             reinterpret_cast<const std::uint8_t*>(text.c_str()));
        cursor.AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
    }

    static std::string Nome(const TTableCursor& cursor, const std::vector<std::uint8_t>& record) {
        // The buffer is sized to the field's physical size. A true result from GetFieldValue is
        // read as a NULL field.
        std::vector<std::uint8_t> value(cursor.GetFieldDef(kNome).PhysicalSize);
        if (cursor.GetFieldValue(kNome, record.data(), value.data())) return "NULL";
        return reinterpret_cast<const char*>(value.data());
    }

    // The names of the view in the cursor's order, walked from the start.
    static std::vector<std::string> Walk(TTableCursor& cursor) {
        std::vector<std::string> names;
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        // SetToBegin places the cursor before the first record, so the first GetNextRecord returns
        // that record. The loop stops at the first nonzero result.
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) names.push_back(Nome(cursor, record));
        return names;
    }

    testsupport::TempFolder folder;
    TDataEngine engine;
    std::unique_ptr<TDataSession> session = std::make_unique<TDataSession>(&engine);
    TDataDirectory* directory = nullptr;
};

TEST_F(TableCursorTest, ATableIsMadeFilledWalkedAndSearchedThroughTheFace) {
    CreateAgencias();
    std::unique_ptr<TTableCursor> cursor = Open();
    EXPECT_EQ(cursor->GetFieldCount(), 3);
    EXPECT_EQ(cursor->GetIndexCount(), 1);
    EXPECT_TRUE(cursor->IsDefaultPrimaryIndex());
    EXPECT_EQ(cursor->FindFieldDef("nome").Number, kNome);
    // RecordID is not one of the table's fields, so the lookup gives -1.
    EXPECT_EQ(cursor->GetTableFieldNumber("RecordID"), -1);
    ASSERT_NE(cursor->Field(kNome), nullptr);
    EXPECT_EQ(cursor->Field(kNome)->OriginName.view(), "Agencias.Nome");

    Append(*cursor, 3, "Carvalho");
    Append(*cursor, 1, "Abreu");
    Append(*cursor, 2, "Barros");
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    EXPECT_EQ(cursor->GetTableRecordCount(), 3);
    // The default primary index keeps append order: codes 3, 1, 2 are walked as Carvalho, Abreu,
    // Barros, not in Cod order.
    EXPECT_EQ(Walk(*cursor), (std::vector<std::string>{"Carvalho", "Abreu", "Barros"}));

    // The index is found by a name with a different case.
    cursor->SetIndexName("pornome");
    EXPECT_EQ(cursor->IndexNumber(), 1);
    EXPECT_EQ(Walk(*cursor), (std::vector<std::string>{"Abreu", "Barros", "Carvalho"}));

    // A search by the index's key, and a bookmark that brings the cursor back.
    std::vector<std::uint8_t> key(kMaxKeyLength);
    std::vector<std::uint8_t> probe(cursor->GetRecordSize());
    // The probe record holds only Nome. BuildKey makes the key of the current index, PorNome, from
    // it.
    cursor->InitRecord(probe.data());
    cursor->SetFieldValue(kNome, probe.data(), reinterpret_cast<const std::uint8_t*>("Barros"));
    cursor->BuildKey(probe.data(), key.data());
    std::vector<std::uint8_t> found(cursor->GetRecordSize());
    ASSERT_TRUE(cursor->Find(true, key.data(), found.data(), 0, false, 1));
    EXPECT_EQ(Nome(*cursor, found), "Barros");
    // Barros was appended third but is second in PorNome order (Abreu, Barros, Carvalho).
    EXPECT_EQ(cursor->GetRecNo(), 2);
    std::vector<std::uint8_t> bookmark(cursor->GetBookmarkSize());
    cursor->GetBookmark(bookmark.data());
    cursor->SetToEnd();
    // The bookmark taken on Barros brings the cursor back from the end to the same position.
    EXPECT_TRUE(cursor->SetToBookmark(bookmark.data()));
    EXPECT_EQ(cursor->GetRecNo(), 2);

    // A filter from a text, and what it tells of itself.
    TFilter* filter = cursor->AddFilter({.Text = "Cod >= 2"});
    // Adding a filter does not restrict the view; only activating it does.
    EXPECT_FALSE(cursor->ViewRestricted());
    cursor->ActivateFilter(filter);
    EXPECT_TRUE(cursor->ViewRestricted());
    EXPECT_EQ(cursor->GetRecordCount(), 2);
    // Cod >= 2 keeps Carvalho (3) and Barros (2), walked in PorNome order.
    EXPECT_EQ(Walk(*cursor), (std::vector<std::string>{"Barros", "Carvalho"}));
    const TFilterInfo info = cursor->GetFilterInfo(*filter);
    EXPECT_EQ(info.OptimizeLevel, 0);  // no index on Cod: the records are read
    EXPECT_FALSE(info.Rewritten);
    cursor->DropFilter(filter);
    EXPECT_FALSE(cursor->ViewRestricted());
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    // Text that cannot be parsed makes AddFilter throw, and Raised turns the throw into
    // KESTRA_INVALIDFILTER.
    EXPECT_EQ(Raised([&] { cursor->AddFilter({.Text = "Cod +"}); }), KESTRA_INVALIDFILTER);
}

TEST_F(TableCursorTest, RecordsAndTheirMemosAreChangedAndDeletedThroughTheFace) {
    CreateAgencias();
    std::unique_ptr<TTableCursor> cursor = Open();
    Append(*cursor, 1, "Abreu");
    Append(*cursor, 2, "Barros");

    // An edit of the current record with a memo written through an open BLOB.
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
    const std::string memo = "Campanha de inverno";
    std::uint32_t size = 0;
    // The memo goes through an open BLOB: it is opened read-write, then the whole string is put at
    // offset 0, and the record is posted by ModifyRecord.
    cursor->OpenBlob(kObs, record.data(), size, false, false, TBlobOpenMode::ReadWrite);
    cursor->PutBlob(kObs, record.data(), false, static_cast<std::uint32_t>(memo.size()),
                    memo.data(), 0);
    cursor->ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    cursor->FreeAllBlobs(true);

    // A second cursor reads it back.
    std::unique_ptr<TTableCursor> reader = Open();
    std::vector<std::uint8_t> read(reader->GetRecordSize());
    reader->SetToBegin();
    ASSERT_EQ(reader->GetNextRecord(read.data()), 0);
    EXPECT_EQ(Nome(*reader, read), "Abreu");
    // OpenBlob sets size to the stored length, here the 19 bytes of the memo, which then sizes the
    // read-back.
    reader->OpenBlob(kObs, read.data(), size, false, false, TBlobOpenMode::Read);
    ASSERT_EQ(size, memo.size());
    std::string back(size, '\0');
    EXPECT_EQ(reader->GetBlob(kObs, read.data(), false, size, back.data(), 0), size);
    EXPECT_EQ(back, memo);
    reader->FreeBlob(kObs, read.data(), false);

    // The current record deleted; the one after it becomes current.
    reader->DeleteRecord(read.data(), true);
    // After deleting Abreu through reader, one record is left.
    EXPECT_EQ(reader->GetRecordCount(), 1);
    ASSERT_EQ(reader->GetCurRecord(read.data()), 0);
    EXPECT_EQ(Nome(*reader, read), "Barros");
    // The first cursor is refreshed before it is walked, so its view takes in the delete made
    // through reader.
    cursor->Refresh();
    EXPECT_EQ(Walk(*cursor), (std::vector<std::string>{"Barros"}));
}

}  // namespace
}  // namespace engine::cursor
