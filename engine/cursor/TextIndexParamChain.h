// The walk over the text index's chain of settings pages, shared by the reading and the writing
// of the settings (private to engine/cursor).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataEngine.h"

namespace engine::cursor {

// Thrown inside a walk when a page read found the table changed: the walk starts again.
struct TChainRestart {};

// One walk over the chain: the pinned current page and the offset within its data area.
class TParamChain {
  public:
    explicit TParamChain(TDataCursor& cursor)
        : cursor_(cursor),
          table_(*cursor.Table()),
          guard_(table_.IndexFile()),
          area_(cursor.GetIndexPageDataSize()) {}
    ~TParamChain() { Unpin(); }
    TParamChain(const TParamChain&) = delete;
    TParamChain& operator=(const TParamChain&) = delete;

    // ---- Reading ----

    void OpenForReading(std::uint32_t root) { Fetch(root); }
    std::int32_t ReadLength(std::size_t limit) {
        std::uint8_t bytes[kChainLengthBytes];
        Read(bytes, sizeof bytes);
        const std::int32_t length = engine::storage::LoadI32LE(bytes);
        if (length < 0 || static_cast<std::size_t>(length) > std::min<std::size_t>(limit, area_)) {
            Corrupt();
        }
        return length;
    }
    void Read(void* target, std::size_t n) {
        MakeRoom(n, false);
        page_->GetData(static_cast<std::uint32_t>(offset_), target, static_cast<std::uint32_t>(n));
        offset_ += n;
    }

    // ---- Writing ----

    void OpenForWriting(std::uint32_t root) {
        if (root != 0) {
            Fetch(root);
            return;
        }
        AllocateRaw();
        table_.SetDataRoot(kTextIndexNumber, page_->UnitNumber());
    }
    void Write(const void* source, std::size_t n) {
        MakeRoom(n, true);
        page_->SetData(static_cast<std::uint32_t>(offset_), source, static_cast<std::uint32_t>(n));
        offset_ += n;
    }
    void WriteLength(std::size_t length) {
        std::uint8_t bytes[kChainLengthBytes];
        engine::storage::StoreI32LE(bytes, static_cast<std::int32_t>(length));
        Write(bytes, sizeof bytes);
    }

    std::size_t Area() const noexcept { return area_; }
    [[noreturn]] void Corrupt() const {
        cursor_.RaiseCursorError(engine::storage::KESTRA_INDEXCORRUPT, {},
                                 table_.IndexFile().GetIndexDef(kTextIndexNumber).Name.view());
    }

  private:
    // Moves to offset 0 of the next page when n bytes do not fit in the rest of this one.
    void MakeRoom(std::size_t n, bool extend) {
        if (n > area_) Corrupt();
        if (offset_ + n <= area_) return;
        const std::uint32_t next = page_->GetNextPage();
        if (next != 0) {
            Fetch(next);
            return;
        }
        if (!extend) Corrupt();
        engine::storage::TPage* previous = page_;
        page_ = nullptr;
        try {
            AllocateRaw();
        } catch (...) {
            cursor_.ReleasePage(previous);
            throw;
        }
        previous->SetNextPage(page_->UnitNumber());
        cursor_.ReleasePage(previous);
    }
    void Fetch(std::uint32_t n) {
        guard_.Visit(n);
        Unpin();
        offset_ = 0;
        if (!cursor_.GetTextIndexPage(n, page_)) {
            page_ = nullptr;
            throw TChainRestart{};
        }
        if (page_->GetPageType() != engine::storage::kPageRawData || page_->DataSize() < area_)
            Corrupt();
    }
    void AllocateRaw() {
        Unpin();
        offset_ = 0;
        if (!cursor_.AllocTextIndexPage(page_)) {
            page_ = nullptr;
            throw TChainRestart{};
        }
        guard_.Visit(page_->UnitNumber());
        page_->SetPageType(engine::storage::kPageRawData);
        page_->SetRawDataSize();
        page_->MarkDirty();
    }
    void Unpin() noexcept {
        if (page_ == nullptr) return;
        try {
            cursor_.ReleasePage(page_);
        } catch (const std::exception&) {
            // Releasing an unpinned page of an open table does not fail.
        }
        page_ = nullptr;
    }

    TDataCursor& cursor_;
    engine::storage::TDataTable& table_;
    engine::storage::TPageWalkGuard guard_;
    std::size_t area_;
    engine::storage::TPage* page_ = nullptr;
    std::size_t offset_ = 0;
};

inline void StoreCharSet(const engine::storage::TByteSet& set, std::uint8_t* bytes) {
    for (std::size_t i = 0; i < set.size(); ++i) engine::storage::StoreU32LE(bytes + i * 4, set[i]);
}

}  // namespace engine::cursor
