// A dataset over a vector of records, written for the data-set layer and control tests: it
// implements only the virtual hooks, as an engine-backed dataset does.
//
// Record image: per field definition, a presence byte then the field's native data. Record
// buffer: image, calculated fields, the bookmark flag byte and the 4-byte row id (the
// bookmark). The cursor stands on a row index, -1 before the first and Count() after the last;
// OnFilterRecord hides rows while Filtered is set.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/DataSet.h"

namespace platform::data::testing {

class TMemoryDataSet : public TDataSet {
  public:
    explicit TMemoryDataSet(TComponent* owner = nullptr);
    ~TMemoryDataSet() override;

    // Adds `count` rows filled by the setter (called in insert state on each new row).
    void Fill(int count, const std::function<void(TDataSet&, int)>& setter);
    int RowCount() const { return static_cast<int>(rows_.size()); }
    // Counters the tests read.
    int FetchCount = 0;
    // Posts fail with EDatabaseError "Falha ao gravar" this many times before they succeed.
    int PostFailures = 0;
    int PostAttempts = 0;
    bool ReadOnlyData = false;

    int RecordCount() override;
    int RecNo() override;
    bool BookmarkValid(const TBookmark& bookmark) override;
    bool GetFieldData(TField* field, void* buffer) override;
    void SetFieldData(TField* field, const void* buffer) override;
    // The raw image bytes of a field in a row (presence byte excluded).
    std::vector<std::uint8_t> RawField(int row, int fieldNo) const;
    // BLOBs: kept per row and field; an edit writes into pending copies that a post stores.
    int GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& data) override;
    std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
    std::string StoredBlob(int row, int fieldNo) const;
    int CloseBlobCalls = 0;
    // What a dataset does when its record layout changes: new buffers, then a resync.
    void RenewBuffers() {
        UpdateCursorPos();
        ReallocateRecordBuffers();
        Resync({});
    }

  protected:
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& buffer) override;
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
    int GetRecordSize() override { return imageSize_; }
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return open_; }
    void InternalInitFieldDefs() override {}
    void InternalFirst() override { cursor_ = -1; }
    void InternalLast() override { cursor_ = RowCount(); }
    void InternalInitRecord(TRecordBuffer buffer) override;
    void InternalAddRecord(TRecordBuffer buffer, bool append) override;
    void InternalDelete() override;
    void InternalPost() override;
    void InternalEdit() override;
    void InternalGotoBookmark(const std::uint8_t* bookmark) override;
    void InternalSetToRecord(TRecordBuffer buffer) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
    void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) override;
    void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) override;
    bool GetCanModify() override { return !ReadOnlyData; }
    void ClearCalcFields(TRecordBuffer buffer) override;
    void InternalCancel() override { pendingBlobs_.clear(); }
    void CloseBlob(TField*) override { ++CloseBlobCalls; }

  private:
    struct Row {
        std::int32_t id;
        std::vector<std::uint8_t> image;
        std::map<int, std::string> blobs;
    };
    TRecordBuffer ActiveRecBuf();
    bool Accepts(TRecordBuffer buffer);
    int RowIndexOf(std::int32_t id) const;
    std::int32_t BufferId(TRecordBuffer buffer) const;

    std::vector<Row> rows_;
    std::vector<int> offsets_;  // per field number (1-based), the presence byte
    int imageSize_ = 0;
    int bufferSize_ = 0;
    int cursor_ = -1;
    std::int32_t nextId_ = 1;
    bool open_ = false;
    std::vector<std::uint8_t> oldImage_;
    TRecordBuffer filterBuffer_ = nullptr;
    std::map<int, std::string> pendingBlobs_;
};

// An open dataset named `name` with the fields Codigo (integer) and Nome (string 10, required
// when asked) and `rows` rows numbered from 1, named "Nome<n>", standing on the first row.
std::unique_ptr<TMemoryDataSet> MakeNumberedDataSet(const std::string& name, int rows,
                                                    bool nameRequired = false);

}  // namespace platform::data::testing
