// A BLOB value open on a cursor: the handle the record's field holds and the value's buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/BlobFile.h"

namespace engine::cursor {

struct TOpenBlob {
    std::int32_t Handle = 0;
    std::unique_ptr<engine::storage::TBlobBuffer> Buffer;
};

}  // namespace engine::cursor
