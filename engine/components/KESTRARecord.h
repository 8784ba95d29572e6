// TKESTRARecord: the wrapper of one engine record that the engine's trigger and record-error
// events receive, and TKESTRARecordDataSet, the dataset behind it that shows exactly one record
// somebody else holds.
//
// The record dataset never owns a record: its record buffer is the engine's own record image
// (the record the cursor is about to store), and the old record is shown in the old-value
// state. A field change in the edit state is written straight into that image through the
// cursor; posting the dataset writes nothing to the table (the engine stores the image it
// holds). Navigation moves among "before the record", "the record" and "after it"; the record
// count is always 1.
//
// Guarantees:
// - Field writes outside the edit, insert and set-key states are ignored, and in the old-value
//   state too; nothing else of the dataset changes a record.
// - A hidden result column never becomes a field; an AutoInc field is never Required.
//
// The caller guarantees: the cursor and both record buffers stay valid from SetCurrentRecord to
// the end of the event that receives the wrapper.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/KESTRABaseDataSet.h"
#include "engine/storage/EngineHooks.h"

namespace engine::components {

class TKESTRARecordDataSet : public TKESTRABaseDataSet {
  public:
    explicit TKESTRARecordDataSet(platform::TComponent* owner);
    ~TKESTRARecordDataSet() override;

    std::string ClassName() const override { return "TKESTRARecordDataSet"; }

    // The record to show: the cursor that holds it, its record number, whether the table's own
    // descriptors describe it, the record before the change (may be nullptr) and now.
    void SetRecord(engine::cursor::TTableCursor* cursor, std::int32_t recordNumber,
                   bool tableFields, platform::data::TRecordBuffer oldRecord,
                   platform::data::TRecordBuffer currentRecord);

    int RecordCount() override { return 1; }
    int RecNo() override { return recordNumber_; }
    bool GetActiveRecBuf(platform::data::TRecordBuffer& buffer) override;
    bool GetFieldData(platform::data::TField* field, void* buffer) override;
    bool GetFieldData(platform::data::TField* field, void* buffer, int bufferSize) override;
    int GetFieldDataSize(platform::data::TField* field) override;
    bool GetFieldDataByNumber(int fieldNo, void* buffer) override;
    void SetFieldData(platform::data::TField* field, const void* buffer) override;
    int GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& data) override;
    std::unique_ptr<platform::TStream> CreateBlobStream(
        platform::data::TField* field, platform::data::TBlobStreamMode mode) override;
    void SetStateFieldValue(platform::data::TDataSetState state, platform::data::TField* field,
                            const platform::Variant& value) override;
    bool GetIsIndexField(platform::data::TField* field) override;
    bool BlobTableFields() const noexcept override { return tableFields_; }
    bool WritingStreamsFallBackToRead() const noexcept override { return true; }

    virtual void ClearFieldDefs();

  protected:
    platform::data::TRecordBuffer AllocRecordBuffer() override { return currentRecord_; }
    void FreeRecordBuffer(platform::data::TRecordBuffer& buffer) override { buffer = nullptr; }
    platform::data::TGetResult GetRecord(platform::data::TRecordBuffer buffer,
                                         platform::data::TGetMode mode, bool doCheck) override;
    int GetRecordSize() override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return cursor_ != nullptr; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override {}
    void InternalLast() override {}
    void InternalInitRecord(platform::data::TRecordBuffer) override {}
    void InternalAddRecord(platform::data::TRecordBuffer, bool) override {}
    void InternalDelete() override {}
    void InternalPost() override {}
    void InternalGotoBookmark(const std::uint8_t*) override {}
    void InternalSetToRecord(platform::data::TRecordBuffer) override {}
    void InitRecord(platform::data::TRecordBuffer) override {}
    platform::data::TBookmarkFlag GetBookmarkFlag(platform::data::TRecordBuffer) override {
        return platform::data::TBookmarkFlag::bfCurrent;
    }
    void SetBookmarkFlag(platform::data::TRecordBuffer, platform::data::TBookmarkFlag) override {}
    void GetBookmarkData(platform::data::TRecordBuffer, std::uint8_t*) override {}
    void SetBookmarkData(platform::data::TRecordBuffer, const std::uint8_t*) override {}
    bool GetCanModify() override { return true; }
    void CloseBlob(platform::data::TField* field) override;

  private:
    bool tableFields_ = false;
    // 0 before the record, 1 on it, 2 after it.
    std::int32_t position_ = 0;
    std::array<std::int16_t, engine::storage::kMaxIndexFields> indexFields_{};
    int indexFieldCount_ = 0;
    std::int32_t recordNumber_ = 0;
    platform::data::TRecordBuffer currentRecord_ = nullptr;
    platform::data::TRecordBuffer oldRecord_ = nullptr;
};

// Kept by the table cursor whose records it shows (engine::storage::TRecordWrapper).
class TKESTRARecord : public engine::storage::TRecordWrapper {
  public:
    TKESTRARecord();
    ~TKESTRARecord() override;
    TKESTRARecord(const TKESTRARecord&) = delete;
    TKESTRARecord& operator=(const TKESTRARecord&) = delete;

    // Shows the record: the record dataset is opened the first time and refreshed afterwards.
    void SetCurrentRecord(engine::cursor::TTableCursor* cursor, std::int32_t recordNumber,
                          bool tableFields, platform::data::TRecordBuffer oldRecord,
                          platform::data::TRecordBuffer currentRecord);
    // Puts the record dataset into the edit state.
    void Edit();
    // In the edit state: posts a modified record dataset, else cancels it.
    void EndEdit();
    bool IsEditing() const;

    // The fields of the record are the dataset's fields.
    TKESTRARecordDataSet& DataSet() noexcept { return *dataSet_; }

  private:
    std::unique_ptr<TKESTRARecordDataSet> dataSet_;
};

}  // namespace engine::components
