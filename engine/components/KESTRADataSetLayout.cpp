// The dataset core's record layout and the index it reads by: the parts of a record buffer,
// the fields of the cursor's current index, and whether the cursor is a statement's result (see
// KESTRADataSet.h). Below the core's other files, which all use them.
#include <algorithm>
#include <string>

#include "engine/components/KESTRADataSet.h"

namespace engine::components {

TRecordLayout ComputeRecordLayout(std::int64_t recordSize, std::int64_t calcFieldsSize,
                                  std::int64_t bookmarkSize) {
    const auto tooLarge = [](std::int64_t size) {
        return size < 0 || static_cast<std::uint64_t>(size) > kMaxRecordBufferSize;
    };
    if (tooLarge(recordSize) || tooLarge(calcFieldsSize) || tooLarge(bookmarkSize)) {
        platform::DatabaseError(std::string(messages::kRecordBufferTooLarge));
    }
    // Each part is below 2^31, so the sums cannot leave 64 bits.
    const std::uint64_t info = static_cast<std::uint64_t>(recordSize) +
                               static_cast<std::uint64_t>(calcFieldsSize);
    const std::uint64_t bookmark = info + kRecordInfoSize;
    const std::uint64_t total = bookmark + static_cast<std::uint64_t>(bookmarkSize);
    if (total > kMaxRecordBufferSize) {
        platform::DatabaseError(std::string(messages::kRecordBufferTooLarge));
    }
    return {static_cast<std::uint32_t>(recordSize), static_cast<std::uint32_t>(info),
            static_cast<std::uint32_t>(bookmark), static_cast<std::uint32_t>(total)};
}

bool TKESTRADataSet::IsStatementResult() const noexcept {
    return cursor_ != nullptr && cursor_->Modes().StatementResult;
}

bool TKESTRADataSet::IsLiveResult() const noexcept {
    return IsStatementResult() && cursor_->Modes().SqlSource;
}

void TKESTRADataSet::LoadIndexInfo() {
    indexFieldCount_ = 0;
    if (cursor_ == nullptr || IsStatementResult()) return;
    std::uint8_t number = cursor_->IndexNumber();
    if (number == engine::cursor::kNaturalOrderIndex) number = engine::cursor::kPrimaryIndexNumber;
    const engine::storage::TIndexDescriptor& index = cursor_->GetIndexDef(number);
    indexFieldCount_ = std::min<int>(index.FieldCount, engine::storage::kMaxIndexFields);
    std::copy(index.FieldNumbers.begin(), index.FieldNumbers.end(), indexFields_.begin());
}

void TKESTRADataSet::CalcRecordLayout(bool reread) {
    if (cursor_ == nullptr) return;
    if (reread) {
        layout_.RecordSize = cursor_->GetRecordSize();
        SetBookmarkSize(static_cast<int>(cursor_->GetBookmarkSize()));
    }
    layout_ = ComputeRecordLayout(layout_.RecordSize, CalcFieldsSize(), BookmarkSize());
}

}  // namespace engine::components
