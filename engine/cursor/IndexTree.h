// The cursor's copy of its current index, and what the B-tree walks of the cursor rely on.
//
// Every index of a table (slots 0 - 31) is a counted B-tree of index pages (TPage):
// - Page types: 0 root branch, 1 branch, 2 leaf, 3 root leaf. The root is the only page of
//   type 0 or 3 and holds at least one entry; every other page of the tree holds at least one
//   entry too (an emptied leaf leaves the tree at once).
// - A branch entry's key is the first key of its child; its subtree count is the number of keys
//   below it (the text index keeps no counts). Keys within a page, and along each level, grow
//   strictly in the index's key order.
// - The pages of one level are chained in key order by their previous and next links (0 = none);
//   the first page of a level has no previous page and the last no next page.
// - A tree is at most 64 levels deep.
//
// What the walks do with a damaged file: a page read is checked by the index file (entry count
// and entries within the page, links and children within the file); a walk from the root also
// refuses a root that is no root page, a child that is no child page (a root type, or a leaf
// where a branch stands on its level) and a descent beyond 64 levels; a walk along a leaf chain
// visits at most as many pages as the file has; verification and the freeing of a subtree keep
// the set of pages visited. Every such fault raises KESTRA_INDEXCORRUPT naming the table, so a
// damaged index is refused and never followed round in circles.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/storage/FieldTypes.h"
#include "engine/storage/TableFormats.h"
#include "platform/core/ShortString.h"

namespace engine::storage {
class TPage;
}  // namespace engine::storage

namespace engine::cursor {

// The parts of an index descriptor the key work of the cursor uses, with the table's field
// descriptor of each key field (RecordID and RecordHash included). All zero in natural order.
struct TCursorIndex {
    platform::ShortString Name;
    std::uint16_t KeyLength = 0;
    std::uint8_t FieldCount = 0;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = false;
    engine::storage::TIndexCompression Compression = engine::storage::icNone;
    bool NoSubtreeCount = false;
    std::array<std::int16_t, engine::storage::kMaxIndexFields> FieldNumbers{};
    std::array<std::uint8_t, engine::storage::kMaxIndexFields> FieldDescending{};
    // One per key field (FieldCount of them): kept apart from the cursor object, which would
    // otherwise carry (and clear at every construction) room for the largest possible key.
    std::vector<engine::storage::TFieldDescriptor> Fields;
    // Key bytes of each field after its presence byte.
    std::array<std::uint16_t, engine::storage::kMaxIndexFields> KeySizes{};
    // Keys compare as plain unsigned bytes over any length: no descending field, and no String
    // field of a table with a locale; the text index's under a locale without a collation.
    bool ByteOrdered = true;
};

// The text index: presence, field number (2 bytes), the word, the RecordID.
inline constexpr std::size_t kTextKeyWordStart = 3;
inline constexpr std::size_t kTextKeyWordLength = 61;
inline constexpr std::size_t kTextKeyRecordStart = 64;
inline constexpr std::size_t kTextKeyLength = 68;

// Where a descent ended: the leaf (pinned; the caller releases it), the entry, its rank and
// whether the key was found.
struct TDescent {
    engine::storage::TPage* Leaf = nullptr;
    int Entry = 0;
    std::int32_t Rank = 0;
    bool Found = false;
};

// One level of the path the last descent took: the page and the entry followed.
struct TDescentStep {
    std::uint32_t Page = 0;
    std::int32_t Entry = 0;
};

}  // namespace engine::cursor
