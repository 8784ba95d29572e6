// TKESTRABlobStream: the stream through which BLOB, memo and graphic fields of the engine
// datasets read and write their value.
//
// A stream works on the BLOB of one field in the dataset's active record buffer of the moment
// it is made, where the table cursor keeps the value open while the stream works. A reading
// stream opens the value and frees it again when it goes. A writing stream opens it for
// writing (a write-only stream empties it at once); when it changed the value it marks the
// field modified and leaves the value open in the record buffer, so the record's post writes it
// and a later stream of the same edit goes on with it; the dataset frees it when the edit ends.
//
// Guarantees:
// - The position lies within 0 .. kMaxBlobValueSize (2^31 - 1): a seek before the start or
//   beyond that raises EStreamError "Invalid stream position" and leaves the position; a
//   seek past the end of the value is allowed and a read there gives 0 bytes.
// - A write or a size beyond kMaxBlobValueSize raises the engine's KESTRA_INVALIDBLOBLEN and
//   changes nothing.
// - A stream without a record buffer (an empty dataset) stays closed: reads give 0 bytes,
//   writes change nothing.
// - A failing constructor leaves no value open.
//
// The caller guarantees: the dataset keeps its record buffer while the stream lives.
#pragma once

#include <cstdint>

#include "platform/core/Streams.h"
#include "platform/data/DataSet.h"

namespace platform::data {
class TBlobField;
}

namespace engine::components {

class TKESTRABaseDataSet;

class TKESTRABlobStream : public platform::TStream {
  public:
    TKESTRABlobStream(platform::data::TField* field, platform::data::TBlobStreamMode mode);
    ~TKESTRABlobStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;
    std::int64_t Size() override { return GetBlobSize(); }

    // Cuts the value at the position.
    void Truncate();
    // The value's size; 0 when the stream is not opened.
    std::int64_t GetBlobSize();
    bool Opened() const noexcept { return opened_; }
    bool Modified() const noexcept { return modified_; }

  private:
    bool FreesOnClose() const;
    void CheckSize(std::int64_t size) const;

    platform::data::TBlobField* field_ = nullptr;
    TKESTRABaseDataSet* dataSet_ = nullptr;
    platform::data::TRecordBuffer record_ = nullptr;
    int fieldNo_ = 0;
    bool tableFields_ = false;
    bool opened_ = false;
    bool modified_ = false;
    std::int64_t position_ = 0;
};

}  // namespace engine::components
