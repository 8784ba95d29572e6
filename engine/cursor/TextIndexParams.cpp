// The text index's settings held by the cursor (stop words, space and include characters) and
// their chain of raw pages in the index file; the layout is described in TextIndexParams.h.
//
// Reading and writing walk the chain page by page under a TPageWalkGuard, so a damaged link can
// neither leave the file nor make a walk run in circles. A page read that finds the table changed
// by another process starts the whole walk again (the caches were dropped).
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataEngine.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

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
        const std::int32_t length = LoadI32LE(bytes);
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
        StoreI32LE(bytes, static_cast<std::int32_t>(length));
        Write(bytes, sizeof bytes);
    }

    std::size_t Area() const noexcept { return area_; }
    [[noreturn]] void Corrupt() const {
        cursor_.RaiseCursorError(KESTRA_INDEXCORRUPT, {},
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
        TPage* previous = page_;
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
        if (page_->GetPageType() != kPageRawData || page_->DataSize() < area_) Corrupt();
    }
    void AllocateRaw() {
        Unpin();
        offset_ = 0;
        if (!cursor_.AllocTextIndexPage(page_)) {
            page_ = nullptr;
            throw TChainRestart{};
        }
        guard_.Visit(page_->UnitNumber());
        page_->SetPageType(kPageRawData);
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
    TDataTable& table_;
    TPageWalkGuard guard_;
    std::size_t area_;
    TPage* page_ = nullptr;
    std::size_t offset_ = 0;
};

void StoreCharSet(const TByteSet& set, std::uint8_t* bytes) {
    for (std::size_t i = 0; i < set.size(); ++i) StoreU32LE(bytes + i * 4, set[i]);
}

void LoadCharSet(const std::uint8_t* bytes, TByteSet& set) {
    for (std::size_t i = 0; i < set.size(); ++i) set[i] = LoadU32LE(bytes + i * 4);
}

bool IsEmptySet(const TByteSet& set) {
    return std::all_of(set.begin(), set.end(), [](std::uint32_t word) { return word == 0; });
}

}  // namespace

void TDataCursor::TextIndexParams() {
    if (textParams_.Loaded) return;
    ReadTextIndexParams();
    textParams_.Loaded = true;
}

const TLocaleStringList& TDataCursor::GetTextIndexStopWords() {
    TextIndexParams();
    return textParams_.StopWords;
}

TByteSet TDataCursor::GetTextIndexSpaceChars() {
    TextIndexParams();
    return textParams_.SpaceChars;
}

TByteSet TDataCursor::GetTextIndexIncludeChars() {
    TextIndexParams();
    return textParams_.IncludeChars;
}

std::uint32_t TDataCursor::GetTextIndexParamPage() const {
    return OpenTable().GetDataRoot(kTextIndexNumber);
}

void TDataCursor::SetTextIndexParams(const platform::TStringList* stopWords,
                                     const TByteSet& spaceChars, const TByteSet& includeChars) {
    textParams_.StopWords.SetLocaleID(GetLocaleId());
    textParams_.StopWords.Clear();
    if (stopWords != nullptr) {
        for (int i = 0; i < stopWords->Count(); ++i) textParams_.StopWords.Add((*stopWords)[i]);
    }
    textParams_.SpaceChars = spaceChars;
    textParams_.IncludeChars = includeChars;
    textParams_.Loaded = true;
    textParams_.Changed = true;
}

void TDataCursor::ReadTextIndexParams() {
    TTextIndexParams& params = textParams_;
    TDataTable& table = OpenTable();
    struct TUnlock {
        TDataCursor& cursor;
        ~TUnlock() noexcept(false) {
            if (std::uncaught_exceptions() > 0) {
                try {
                    cursor.ReadUnlockTable();
                } catch (const std::exception&) {
                    // The error already on its way is the one reported.
                }
                return;
            }
            cursor.ReadUnlockTable();
        }
    } unlock{*this};
    params.StopWords.SetLocaleID(table.DataFile().GetLocaleId());
    for (;;) {
        params.StopWords.Clear();
        params.SpaceChars.fill(0);
        params.IncludeChars.fill(0);
        const std::uint32_t root = table.GetDataRoot(kTextIndexNumber);
        if (root == 0) {
            TDataEngine::GetDefaultTextIndexParams(params.StopWords, params.SpaceChars,
                                                   params.IncludeChars);
            break;
        }
        try {
            TParamChain chain(*this);
            chain.OpenForReading(root);
            const std::int32_t count = chain.ReadLength(INT32_MAX);
            std::string word;
            for (std::int32_t i = 0; i < count; ++i) {
                word.resize(static_cast<std::size_t>(chain.ReadLength(kMaxStopWordLength)));
                chain.Read(word.data(), word.size());
                params.StopWords.Add(word);
            }
            std::uint8_t set[kCharSetBytes];
            for (TByteSet* target : {&params.SpaceChars, &params.IncludeChars}) {
                if (chain.ReadLength(kCharSetBytes) != static_cast<std::int32_t>(kCharSetBytes)) {
                    chain.Corrupt();
                }
                chain.Read(set, sizeof set);
                LoadCharSet(set, *target);
            }
            break;
        } catch (const TChainRestart&) {
            // Another process changed the table: read again from its new root.
        }
    }
    params.Changed = false;
}

void TDataCursor::WriteTextIndexParams() {
    if (!textParams_.Changed || table_ == nullptr) return;
    CheckWritable();
    {
        TCursorWriteFrame frame(*this);
        const TTextIndexParams& params = textParams_;
        for (;;) {
            try {
                TParamChain chain(*this);
                chain.OpenForWriting(OpenTable().GetDataRoot(kTextIndexNumber));
                const std::size_t limit = std::min(kMaxStopWordLength, chain.Area());
                chain.WriteLength(static_cast<std::size_t>(params.StopWords.Count()));
                for (int i = 0; i < params.StopWords.Count(); ++i) {
                    const std::string& word = params.StopWords[i];
                    const std::size_t length = std::min(word.size(), limit);
                    chain.WriteLength(length);
                    chain.Write(word.data(), length);
                }
                std::uint8_t set[kCharSetBytes];
                for (const TByteSet* source : {&params.SpaceChars, &params.IncludeChars}) {
                    StoreCharSet(*source, set);
                    chain.WriteLength(sizeof set);
                    chain.Write(set, sizeof set);
                }
                break;
            } catch (const TChainRestart&) {
                // Another process changed the table: write again over the new state.
            }
        }
        textParams_.Changed = false;
        FlushBuffers({.IndexHeader = true});
    }
}

void TDataCursor::MergeTextIndexParams(const platform::TStringList* stopWords,
                                       const TByteSet& spaceChars, const TByteSet& includeChars) {
    TLocaleStringList words;
    TByteSet space{};
    TByteSet include{};
    TDataEngine::GetDefaultTextIndexParams(words, space, include);
    if (!IsEmptySet(spaceChars)) space = spaceChars;
    if (!IsEmptySet(includeChars)) include = includeChars;
    SetTextIndexParams(stopWords != nullptr ? stopWords : &words, space, include);
}

}  // namespace engine::cursor
