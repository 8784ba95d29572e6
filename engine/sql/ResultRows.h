// Values between expression nodes and the fields of a result row, shared by the walks that fill
// a result table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/TableCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/storage/FieldKeys.h"

namespace engine::storage {
class TDataSession;
}

namespace engine::sql {

// Blocks of memory for result rows held before they are written (kRowBlockSize bytes each).
inline constexpr std::size_t kRowBlockSize = std::size_t{1} << 20;
using TRowBlocks = std::vector<std::unique_ptr<std::uint8_t[]>>;
// The blocks a session keeps between its statements (nullptr without a session): memory that
// has been used once costs no page faults the next time.
TRowBlocks* SessionRowBlocks(engine::storage::TDataSession* session);
// The blocks a session keeps at most.
inline constexpr std::size_t kKeptRowBlocks = 16;

// How rows are appended to a result: auto-increment values kept as the source had them.
engine::cursor::TAppendOptions ResultAppend(bool reposition = false);

// The value of a field (not a BLOB, not NULL) of a record as a node of the field's type.
void ReadFieldNode(const engine::cursor::TTableCursor& cursor, int position,
                   const std::uint8_t* record, engine::expr::TExpToken& node);

// value converted to a field's type, size and scale into scratch (NULL when it does not convert).
void ConvertForField(const engine::storage::TFieldDescriptor& field,
                     const engine::expr::TExpToken& value, engine::expr::TExpToken& scratch);

// value converted as a data change or a set operation stores it in a field: as ConvertForField,
// except that a float or BCD value becomes an integer as the engine's field conversion makes
// it (cut toward zero, the low bits the field holds kept) and does not convert beyond 64 bits,
// where CAST clamps it to the type's range.
void ConvertForAssignment(const engine::storage::TFieldDescriptor& field,
                          const engine::expr::TExpToken& value, engine::expr::TExpToken& scratch);

// Writes a value node into a field of a result row (converted to the field's type when the
// node has another); a BLOB value is written whole into the row's open BLOB.
void WriteValue(engine::cursor::TTableCursor& cursor, int position, std::uint8_t* row,
                const engine::expr::TExpToken& value, engine::expr::TExpToken& scratch);

// The digest of a result row, stored as its RecordHash: the bytes after the record header, as
// the cursor takes them when it rewrites a row (BLOB fields, whose references differ from row
// to row, left out).
void StoreRowDigest(const engine::cursor::TTableCursor& cursor, std::uint8_t* row);

// The integer a value node of an integral type (SmallInt, Word, Integer, LargeInt) holds.
std::int64_t IntegerOf(const engine::expr::TExpToken& value);

// Keys of result rows compared as the result's current index compares them.
struct TKeyLess {
    const engine::storage::TFilteredKeyOwner* Owner = nullptr;
    std::size_t Length = 0;
    bool operator()(const std::string& a, const std::string& b) const;
};

// The key of a row on the result's current index, its first length bytes (scratch: room for
// the whole key).
std::string KeyOf(engine::cursor::TTableCursor& result, const std::uint8_t* row,
                  std::size_t length, std::vector<std::uint8_t>& scratch);
const engine::storage::TFilteredKeyOwner* KeyOwnerOf(engine::cursor::TTableCursor& result);
// The key length of the result's current index less the RecordID that follows the key fields
// (a suffix of a non-unique index, the last key field of the primary one).
std::size_t KeyLengthWithoutRecordId(engine::cursor::TTableCursor& result, bool unique);

}  // namespace engine::sql
