// The cursor's limits and small option types: the lengths of names, keys and passwords, the
// depth of a B-tree descent, what a buffer flush writes, and the reduction of table names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/storage/TableFormats.h"
#include "platform/core/ShortString.h"

namespace engine::storage {
class TDataEngine;
}  // namespace engine::storage

namespace engine::cursor {

// Table, display and field names are cut to this many characters.
inline constexpr std::size_t kMaxCursorNameLength = engine::storage::kMaxNameLength;
// The index number while no index is loaded (the others are in TableCursor.h).
inline constexpr std::uint8_t kNoIndexLoaded = 128;
// Levels of a B-tree descent path.
inline constexpr std::size_t kMaxDescentLevels = 64;
// Range keys have room for the longest key.
inline constexpr std::size_t kRangeKeySize = engine::storage::kMaxKeyLength;
// Table passwords are at most this long.
inline constexpr std::size_t kMaxPasswordLength = 128;

// What FlushBuffers writes: force writes an exclusive cursor's buffers too (otherwise they
// stay cached and only the headers are marked); the header flags write those headers also when
// nothing of their file changed.
struct TCursorFlushOptions {
    bool Force = false;
    bool Trim = false;
    bool DataHeader = false;
    bool IndexHeader = false;
    bool BlobHeader = false;
};

// The reduction of table and display names: the file-name part without the table data
// extension, cut to kMaxCursorNameLength characters.
platform::ShortString ReducedTableName(const engine::storage::TDataEngine& engine,
                                       std::string_view name);

}  // namespace engine::cursor
