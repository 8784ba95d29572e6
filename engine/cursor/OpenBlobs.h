// A BLOB value open on a cursor: the handle the record's field holds and the value's buffer;
// and the list of a cursor's open values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/BlobFile.h"

namespace engine::cursor {

struct TOpenBlob {
    std::int32_t Handle = 0;
    std::unique_ptr<engine::storage::TBlobBuffer> Buffer;
};

struct TOpenBlobs {
    std::vector<TOpenBlob> Open;
    std::int32_t LastHandle = 0;
    // The open values as the running write's BLOB steps found them (KeepOpenBlobsForTakeBack):
    // what a write taken back puts back, so that a retry or a new post of the same record
    // writes them again. (Cleared, not freed, at each write: no allocation per record.)
    struct TKeptState {
        std::int32_t Handle = 0;
        std::uint32_t FirstBlock = 0;
        std::int32_t BlobId = 0;
        bool Modified = false;
    };
    std::vector<TKeptState> Kept;
    // The values the running write's BLOB steps let go once written: a write taken back opens
    // them again (PutBackOpenBlobs), so that the record's handles still name them. Dropped at
    // the next write, once the write is done, and at the close.
    std::vector<TOpenBlob> LetGo;
    // The blocks the cursor wants read ahead (GetBlobReadAheadCount).
    std::int32_t BlocksNeeded = 1;
};

}  // namespace engine::cursor
