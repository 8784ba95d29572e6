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
#include "engine/cursor/TextIndexParamChain.h"
#include "engine/storage/DataEngine.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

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

// The text-index settings of a new table: the engine's defaults, with a given stop-word
// list and non-empty sets in their place.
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
