// The BLOB stream of the engine datasets (see KESTRABlobStream.h).
#include "engine/components/KESTRABlobStream.h"

#include <algorithm>
#include <limits>

#include "engine/components/KESTRABaseDataSet.h"
#include "engine/storage/BlobFile.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Assert.h"
#include "platform/core/Exceptions.h"
#include "platform/data/Fields.h"

namespace engine::components {

using engine::storage::kMaxBlobValueSize;
using platform::data::TBlobStreamMode;
using platform::data::TDataSetState;

namespace {

// kMaxPosition bounds both the stream position and any size passed to CheckSize, so every offset
// handed to the cursor fits its 32-bit parameters after the casts below.
constexpr auto kMaxPosition = static_cast<std::int64_t>(kMaxBlobValueSize);
constexpr const char* kPositionError = "Invalid stream position";

// In the filter and old-value states the stream opens the value even when the field is marked
// modified, and FreesOnClose frees it again when the stream goes.
bool IsTransientState(TDataSetState state) noexcept {
    return state == TDataSetState::dsFilter || state == TDataSetState::dsOldValue;
}

// Only these states let a non-read stream open the value ReadWrite; dsSetKey counts here, although
// IsEditState in the dataset leaves it out.
bool IsEditingState(TDataSetState state) noexcept {
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
           state == TDataSetState::dsSetKey;
}

}  // namespace

// The field and its dataset are resolved by dynamic_cast; when either is not of the expected type,
// kFieldAccessError is reported before any member is read through them.
TKESTRABlobStream::TKESTRABlobStream(platform::data::TField* field, TBlobStreamMode mode) {
    VELANTRISK_ASSERT(field != nullptr, "a BLOB stream is made on a field");
    field_ = dynamic_cast<platform::data::TBlobField*>(field);
    dataSet_ = dynamic_cast<TKESTRABaseDataSet*>(field->DataSet());
    if (field_ == nullptr || dataSet_ == nullptr) {
        platform::DatabaseError(platform::data::FormatMessage(
            platform::data::messages::kFieldAccessError, field->DisplayName(), "Blob"));
    }
    fieldNo_ = field_->FieldNo();
    tableFields_ = dataSet_->BlobTableFields();
    // With no active record buffer (for example, an empty browse dataset), opened_ stays false, so
    // Read, Write, GetBlobSize, SetSize and Truncate do nothing and the destructor neither frees
    // the value nor sends an event.
    if (!dataSet_->GetActiveRecBuf(record_)) return;
    const TDataSetState state = dataSet_->State();
    bool openedHere = false;
    // A field already marked modified has its value open in the record buffer from an earlier
    // stream of the same edit, so it is used as it is and is not opened again.
    if (IsTransientState(state) || !field_->Modified()) {
        auto openMode = engine::storage::TBlobOpenMode::Read;
        if (mode != TBlobStreamMode::bmRead) {
            if (field_->ReadOnly()) {
                platform::DatabaseError(
                    platform::data::FormatMessage(messages::kFieldCannotBeModified,
                                                  field_->DisplayName()),
                    dataSet_);
            }
            // A writing stream outside an editing state either falls back to reading, when the
            // dataset allows it, or is refused with kNotInEditMode.
            if (IsEditingState(state)) {
                openMode = engine::storage::TBlobOpenMode::ReadWrite;
            } else if (dataSet_->WritingStreamsFallBackToRead()) {
                // Turning the mode into bmRead also skips the emptying at the end of the
                // constructor.
                mode = TBlobStreamMode::bmRead;
            } else {
                platform::DatabaseError(std::string(messages::kNotInEditMode), dataSet_);
            }
        }
        // Without a cursor nothing is opened and openedHere stays false, yet opened_ is still set
        // below.
        if (engine::cursor::TTableCursor* cursor = dataSet_->Cursor()) {
            std::uint32_t size = 0;
            cursor->OpenBlob(fieldNo_, record_, size, false, tableFields_, openMode);
            openedHere = true;
        }
    }
    opened_ = true;
    position_ = 0;
    // Only bmWrite empties the value, by truncating at position 0; bmReadWrite keeps the content.
    if (mode != TBlobStreamMode::bmWrite) return;
    // The destructor does not run when the constructor throws, so the value opened here is freed
    // in this handler and opened_ is cleared before the exception goes on.
    try {
        Truncate();
    } catch (...) {
        if (openedHere) dataSet_->Cursor()->FreeBlob(fieldNo_, record_, tableFields_);
        opened_ = false;
        throw;
    }
}

// modified_ marks the field modified before FreesOnClose is asked. Example: in dsEdit a stream
// writes, Modified becomes true, FreesOnClose is false, and the value stays open for the post.
// Errors are passed to HandleCurrentException so that none leaves the destructor.
TKESTRABlobStream::~TKESTRABlobStream() {
    if (opened_) {
        try {
            if (modified_) field_->SetModified(true);
            engine::cursor::TTableCursor* cursor = dataSet_->Cursor();
            if (cursor != nullptr && FreesOnClose()) {
                cursor->FreeBlob(fieldNo_, record_, tableFields_);
            }
        } catch (...) {
            platform::HandleCurrentException();
        }
    }
    // The field-change event is sent only when this stream wrote, set the size or truncated, and
    // that can happen only on an opened stream.
    if (!modified_) return;
    try {
        dataSet_->DataEvent(platform::data::TDataEvent::deFieldChange,
                            reinterpret_cast<std::intptr_t>(field_));
    } catch (...) {
        platform::HandleCurrentException();
    }
}

// This is the constructor's opening condition evaluated again at close, after the destructor may
// have marked the field modified.
bool TKESTRABlobStream::FreesOnClose() const {
    return IsTransientState(dataSet_->State()) || !field_->Modified();
}

// Accepts 0 .. kMaxPosition. Otherwise the cursor is first asked to report KESTRA_INVALIDBLOBLEN
// with the field name; the generic position error follows when there is no cursor or that call
// returns.
void TKESTRABlobStream::CheckSize(std::int64_t size) const {
    if (size >= 0 && size <= kMaxPosition) return;
    engine::cursor::TTableCursor* cursor = dataSet_->Cursor();
    if (cursor != nullptr) {
        cursor->CheckErrorCode(engine::storage::KESTRA_INVALIDBLOBLEN, field_->FieldName());
    }
    platform::DatabaseError(std::string(kPositionError), dataSet_);
}

std::int64_t TKESTRABlobStream::Read(void* buffer, std::int64_t count) {
    engine::cursor::TTableCursor* cursor = dataSet_ != nullptr ? dataSet_->Cursor() : nullptr;
    // A position at or past kMaxPosition reads nothing. A position past the value's end is left to
    // GetBlob, which returns the number of bytes it copied.
    if (!opened_ || cursor == nullptr || count <= 0 || position_ >= kMaxPosition) return 0;
    // The count is clamped so that it fits the cursor's 32-bit length. Example: count 2^40 asks
    // for kMaxPosition bytes.
    const auto wanted = static_cast<std::uint32_t>(std::min(count, kMaxPosition));
    const std::uint32_t copied = cursor->GetBlob(fieldNo_, record_, tableFields_, wanted, buffer,
                                                 static_cast<std::uint32_t>(position_));
    // The position advances by the bytes actually copied, so a short read at the end moves it only
    // to the end.
    position_ += copied;
    return copied;
}

std::int64_t TKESTRABlobStream::Write(const void* buffer, std::int64_t count) {
    if (!opened_ || count <= 0) return 0;
    // position_ never exceeds the largest value, so the end is checked without overflow.
    if (count > kMaxPosition - position_) CheckSize(-1);
    // The check above keeps position_ + count within kMaxPosition, so both casts keep their
    // values. Example: position 100 and count 50 write bytes 100..149 and leave the position at
    // 150.
    if (engine::cursor::TTableCursor* cursor = dataSet_->Cursor()) {
        cursor->PutBlob(fieldNo_, record_, tableFields_, static_cast<std::uint32_t>(count), buffer,
                        static_cast<std::uint32_t>(position_));
    }
    position_ += count;
    modified_ = true;
    return count;
}

// Seeking needs no opened value. With soEnd the base is GetBlobSize, which is 0 on a closed
// stream. Example: for a size of 1000, Seek(-10, soEnd) gives 990.
std::int64_t TKESTRABlobStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
    std::int64_t base = 0;
    switch (origin) {
        case platform::TSeekOrigin::soBeginning:
            base = 0;
            break;
        case platform::TSeekOrigin::soCurrent:
            base = position_;
            break;
        case platform::TSeekOrigin::soEnd:
            base = GetBlobSize();
            break;
    }
    // base lies within 0 .. kMaxPosition, so an offset within +-kMaxPosition cannot overflow.
    if (offset < -kMaxPosition || offset > kMaxPosition || base + offset < 0 ||
        base + offset > kMaxPosition) {
        // The throw happens before the assignment, so a rejected seek leaves position_ as it was.
        throw platform::EStreamError(kPositionError);
    }
    position_ = base + offset;
    return position_;
}

// The position is not changed. An invalid size is refused by CheckSize before any cursor call, and
// an unchanged size leaves modified_ alone.
void TKESTRABlobStream::SetSize(std::int64_t newSize) {
    if (!opened_) return;
    CheckSize(newSize);
    engine::cursor::TTableCursor* cursor = dataSet_->Cursor();
    if (cursor == nullptr) return;
    const std::int64_t size = GetBlobSize();
    if (newSize > size) {
        // Growing the value is asked of the cursor as a write of zero bytes at offset newSize.
        cursor->PutBlob(fieldNo_, record_, tableFields_, 0, nullptr,
                        static_cast<std::uint32_t>(newSize));
        modified_ = true;
    } else if (newSize < size) {
        cursor->TruncateBlob(fieldNo_, record_, tableFields_, static_cast<std::uint32_t>(newSize));
        modified_ = true;
    }
}

// Cuts the value at the current position. The constructor relies on this with position 0 to empty
// a write-only stream. modified_ is set even when there is no cursor.
void TKESTRABlobStream::Truncate() {
    if (!opened_) return;
    if (engine::cursor::TTableCursor* cursor = dataSet_->Cursor()) {
        cursor->TruncateBlob(fieldNo_, record_, tableFields_,
                             static_cast<std::uint32_t>(position_));
    }
    modified_ = true;
}

std::int64_t TKESTRABlobStream::GetBlobSize() {
    engine::cursor::TTableCursor* cursor = dataSet_ != nullptr ? dataSet_->Cursor() : nullptr;
    if (!opened_ || cursor == nullptr) return 0;
    return cursor->GetBlobSize(fieldNo_, record_, tableFields_);
}

}  // namespace engine::components
