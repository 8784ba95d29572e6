// The record wrapper of the trigger and record-error events: one record somebody else holds,
// shown and edited in place, with the record before the change in the old-value state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/components/KESTRARecord.h"
#include "platform/data/Fields.h"
#include "tests/engine/components/DataSetTestTools.h"

namespace engine::components {
namespace {

using componenttest::DataSetTest;
using engine::cursor::TTableCursor;
using platform::data::TBlobStreamMode;
using platform::data::TDataSetState;

class RecordWrapperTest : public DataSetTest {
  protected:
    void SetUp() override {
        DataSetTest::SetUp();
        CreateAgencias(2);
        cursor = Cursor("Agencias");
        cursor->OpenCursor();
        oldRecord.resize(cursor->GetRecordSize());
        current.resize(cursor->GetRecordSize());
        Hold(1, "Novo Nome");
    }
    void TearDown() override {
        wrapper.reset();
        cursor.reset();
        DataSetTest::TearDown();
    }

    // The record of that number as it was, and the one about to be stored with a new name.
    void Hold(std::int32_t number, const char* newName) {
        ASSERT_TRUE(cursor->SetToRecNo(number));
        ASSERT_EQ(cursor->GetCurRecord(oldRecord.data()), 0);
        current = oldRecord;
        cursor->SetFieldValue(2, current.data(), reinterpret_cast<const std::uint8_t*>(newName));
    }
    std::string StoredText(const std::vector<std::uint8_t>& record, int field) const {
        std::vector<std::uint8_t> value(cursor->GetFieldDef(field).PhysicalSize + 1u);
        if (cursor->GetTableFieldValue(field, record.data(), value.data())) return "NULL";
        return reinterpret_cast<const char*>(value.data());
    }
    platform::data::TField& Field(const char* name) { return *wrapper->DataSet().FieldByName(name); }

    std::unique_ptr<TTableCursor> cursor;
    std::vector<std::uint8_t> oldRecord;
    std::vector<std::uint8_t> current;
    std::unique_ptr<TKESTRARecord> wrapper = std::make_unique<TKESTRARecord>();
};

TEST_F(RecordWrapperTest, ShowsOneRecordAndItsOldValues) {
    wrapper->SetCurrentRecord(cursor.get(), 7, true, oldRecord.data(), current.data());
    TKESTRARecordDataSet& data = wrapper->DataSet();
    ASSERT_TRUE(data.Active());
    EXPECT_EQ(data.FieldCount(), 4);
    EXPECT_EQ(data.RecordCount(), 1);
    EXPECT_EQ(data.RecNo(), 7);
    EXPECT_EQ(Field("Nome").AsString(), "Novo Nome");
    EXPECT_EQ(Field("Nome").OldValue().AsString(), ShownName(1));
    EXPECT_TRUE(Field("Cod").IsIndexField());
    EXPECT_FALSE(Field("Nome").IsIndexField());

    // One record: next runs off the end, prior comes back to it.
    data.Next();
    EXPECT_TRUE(data.Eof());
    EXPECT_EQ(data.RecordCount(), 1);
    data.Prior();
    EXPECT_EQ(Field("Cod").AsInteger(), 1);
    data.Prior();
    EXPECT_TRUE(data.Bof());
    EXPECT_EQ(Field("Cod").AsInteger(), 1);

    // Outside the edit state, and in the old-value state, a change is ignored.
    Field("Cidade").SetAsString("Ignorada");
    data.SetStateFieldValue(TDataSetState::dsOldValue, &Field("Cidade"), platform::Variant("X"));
    EXPECT_EQ(Field("Cidade").AsString(), "Cidade 1");
    EXPECT_EQ(StoredText(current, 4), "Cidade 1");
    EXPECT_EQ(StoredText(oldRecord, 4), "Cidade 1");

    // The next record refreshes the same dataset.
    Hold(2, "Outro");
    wrapper->SetCurrentRecord(cursor.get(), 2, true, oldRecord.data(), current.data());
    EXPECT_EQ(Field("Cod").AsInteger(), 2);
    EXPECT_EQ(Field("Nome").AsString(), "Outro");
    EXPECT_EQ(Field("Nome").OldValue().AsString(), ShownName(2));
}

TEST_F(RecordWrapperTest, AnEditChangesTheRecordBufferInPlace) {
    wrapper->SetCurrentRecord(cursor.get(), 1, true, oldRecord.data(), current.data());
    EXPECT_FALSE(wrapper->IsEditing());
    wrapper->Edit();
    EXPECT_TRUE(wrapper->IsEditing());
    Field("Cidade").SetAsString("Recife");
    Field("Cod").SetAsInteger(41);
    EXPECT_EQ(StoredText(current, 4), "Recife");
    std::int32_t cod = 0;
    EXPECT_FALSE(cursor->GetTableFieldValue(1, current.data(), reinterpret_cast<std::uint8_t*>(&cod)));
    EXPECT_EQ(cod, 41);
    EXPECT_EQ(Field("Cidade").OldValue().AsString(), "Cidade 1");
    wrapper->EndEdit();
    EXPECT_FALSE(wrapper->IsEditing());
    EXPECT_EQ(Field("Cidade").AsString(), "Recife");
    // Posting the wrapper writes nothing to the table: the engine stores the buffer it holds.
    auto reader = DataSet();
    reader->Open();
    EXPECT_EQ(reader->FieldByName("Cidade")->AsString(), "Cidade 1");
    EXPECT_EQ(reader->FieldByName("Cod")->AsInteger(), 1);

    // An edit that changed nothing is cancelled.
    wrapper->Edit();
    wrapper->EndEdit();
    EXPECT_FALSE(wrapper->IsEditing());
    EXPECT_EQ(StoredText(current, 4), "Recife");
}

TEST_F(RecordWrapperTest, MemosAreReadThroughTheTableFields) {
    {
        auto data = DataSet();
        data->Open();
        data->Edit();
        data->FieldByName("Obs")->SetAsString("Observação");
        data->Post();
    }
    Hold(1, "Novo Nome");
    wrapper->SetCurrentRecord(cursor.get(), 1, true, oldRecord.data(), current.data());
    EXPECT_EQ(Field("Obs").AsString(), "Observação");
    // Outside an edit a writing stream only reads.
    auto stream = wrapper->DataSet().CreateBlobStream(&Field("Obs"), TBlobStreamMode::bmWrite);
    std::string text(20, '\0');
    text.resize(static_cast<std::size_t>(stream->Read(text.data(), 20)));
    EXPECT_EQ(text, "Observa\xE7\xE3o");
    stream.reset();
    EXPECT_EQ(Field("Obs").AsString(), "Observação");
}

}  // namespace
}  // namespace engine::components
