// The settings of a table's text index as a cursor holds them, and the layout of the chain of
// raw index pages that stores them in the index file.
//
// Chain layout (little-endian integers, offsets within a page's data area of P - 13 bytes):
//
//   count  int32         number N of stop words, at offset 0 of the first page
//   N x    int32 L, L bytes   one stop word (0 <= L <= min(255, P - 13))
//   int32 32, 32 bytes   the space characters (bit c of byte c / 8 set: c separates words)
//   int32 32, 32 bytes   the include characters (bit c set: c belongs to words)
//
// An item (a length, or the bytes it announces) that does not fit into the rest of a page
// starts at offset 0 of the page's next page. Every page of the chain has page type 4 (raw);
// the first one is the data root of the text index's slot (0: no chain, the engine's defaults
// apply). Pages the chain no longer needs stay linked and idle.
//
// Guarantees of the cursor's reader (TDataCursor::ReadTextIndexParams): every page of the chain
// lies within the file, has type 4 and is visited once; every length is checked against the
// page and the item's limit before anything is copied; any defect raises KESTRA_INDEXCORRUPT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/storage/Locales.h"
#include "engine/storage/Support.h"

namespace engine::cursor {

// A stop word holds at most this many characters in the chain.
inline constexpr std::size_t kMaxStopWordLength = 255;
// Bytes of a stored character set, and of a length item.
inline constexpr std::size_t kCharSetBytes = 32;
inline constexpr std::size_t kChainLengthBytes = 4;

struct TTextIndexParams {
    // Sorted in the table's locale, duplicates ignored.
    engine::storage::TLocaleStringList StopWords;
    engine::storage::TByteSet SpaceChars{};
    engine::storage::TByteSet IncludeChars{};
    // Read from the table (or defaulted) since the cursor was opened.
    bool Loaded = false;
    // To be written into the index file when the cursor closes.
    bool Changed = false;

    TTextIndexParams() {
        StopWords.SetSorted(true);
        StopWords.SetDuplicates(platform::TDuplicates::dupIgnore);
    }
};

}  // namespace engine::cursor
