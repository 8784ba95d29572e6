// Writing the text index's settings back to their chain of pages in the index file, under the
// write bracket (the layout is described in TextIndexParams.h).
#include <algorithm>
#include <cstring>

#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/TextIndexParamChain.h"
#include "engine/storage/DataEngine.h"

namespace engine::cursor {

using namespace engine::storage;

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

}  // namespace engine::cursor
