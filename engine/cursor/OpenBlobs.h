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
    // The blocks the cursor wants read ahead (GetBlobReadAheadCount).
    std::int32_t BlocksNeeded = 1;
};

}  // namespace engine::cursor
