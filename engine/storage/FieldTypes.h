// Field data type and subtype codes of the storage engine.
//
// These one-byte codes are stored in every field descriptor of a table file and travel with
// every value the engine hands around (expression values, parameters, result columns), so
// their numbers never change. A byte read from a file may hold any value: check it with
// IsFieldDataType before treating it as a TFieldDataType.
#pragma once

#include <cstdint>

namespace engine::storage {

enum class TFieldDataType : std::uint8_t {
    None = 0,  // no type: the NULL literal, an unbound parameter; invalid in a descriptor
    String = 1,
    Date = 2,
    Blob = 3,
    Boolean = 4,
    SmallInt = 5,
    Integer = 6,
    Float = 7,
    Bcd = 8,
    Bytes = 9,
    Time = 10,
    Timestamp = 11,
    Word = 12,
    VarBytes = 15,
    LargeInt = 18,
};

enum class TFieldSubType : std::uint8_t {
    None = 0,
    Money = 21,       // Float shown as currency
    Memo = 22,        // BLOB holding text
    Graphic = 26,     // BLOB holding a picture
    AutoInc = 29,     // Integer filled from the table's auto-increment counter
    FixedChar = 31,   // String whose trailing blanks stay
    WideChar = 32,    // String of two-byte characters
    Guid = 50,        // String of 38 characters
    RecordHash = 100  // the hidden RecordHash field (Bytes)
};

// True for the codes above other than None.
constexpr bool IsFieldDataType(std::uint8_t code) noexcept {
    return (code >= 1 && code <= 12) || code == 15 || code == 18;
}

}  // namespace engine::storage
