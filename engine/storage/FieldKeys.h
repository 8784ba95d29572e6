// Field sizes and the order-preserving key encoding of field values.
//
// The physical size of a field (its bytes in a record), the size of a value buffer of a type,
// the size of a field's part in an index key, the writing of one value into a key, and the
// check of a default, minimum or maximum text against a field's type.
//
// Key parts are big-endian with the sign bit handled so that comparing two keys as unsigned
// bytes gives the order of the values: signed integers have their sign bit inverted, a float
// not below zero (negative zero included) has its sign bit set and a negative one every bit
// inverted, a BCD value becomes its currency amount (ten-thousandths) as a 64-bit integer.
//
// Guarantees: the encoders never read or write outside the spans they are given (a span too
// short for the field is a programming error, raised through VELANTRISK_ASSERT as
// platform::EProgrammingError); a text without terminator inside its field is taken as the whole
// field. Caller: values are in their stored form (little-endian, as in a record); the key span
// starts after the field's presence byte and is zero-filled beforehand over the whole key, as
// the cursor's key builder does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/storage/FieldTypes.h"
#include "engine/storage/TableFormats.h"
#include "platform/core/Bcd.h"

namespace engine::storage {

// Value buffer sizes of the types when no size is declared.
inline constexpr std::uint16_t kDefaultStringSize = 513;
inline constexpr std::uint16_t kDefaultWideStringSize = 256;
inline constexpr std::uint16_t kDefaultGuidSize = 39;
inline constexpr std::uint16_t kDefaultBlobSize = 513;
inline constexpr std::uint16_t kDefaultBytesSize = 513;
inline constexpr std::uint16_t kBcdPhysicalSize = 34;
// A BCD field's part in a key: its currency amount.
inline constexpr std::uint16_t kBcdKeySize = 8;

// ---- Sizes -----------------------------------------------------------------------------------

// The physical size of a value of the type: String size + 1 (wide: 2 x size + 1); Date,
// Integer, Time 4; BLOB, Float, Timestamp, LargeInt 8; Boolean, SmallInt, Word 2; BCD 34;
// Bytes, VarBytes and any other code the declared size. Not cut to 16 bits.
std::uint32_t FieldPhysicalSize(TFieldDataType type, TFieldSubType subType,
                                std::uint32_t declaredSize) noexcept;
// Sets the descriptor's physical size from its type, subtype and declared size; a size beyond
// 65,535 (only from a declared size no definition check lets through) is stored as 65,535.
void SetFieldPhysicalSize(TFieldDescriptor& field) noexcept;
// The physical decimals become the declared decimals.
void SetFieldPhysicalDecimals(TFieldDescriptor& field) noexcept;
// The size of a value buffer of the type when no size is declared (0 for unknown codes).
std::uint16_t DefaultFieldSize(TFieldDataType type, TFieldSubType subType) noexcept;
// Bytes the field takes in a key after its presence byte: 8 for BCD, else the physical size.
std::uint16_t FieldKeySize(const TFieldDescriptor& field) noexcept;
// Bytes the field takes in a key with its presence byte (RecordID 5, RecordHash 17).
inline std::uint32_t KeyPartLength(const TFieldDescriptor& field) noexcept {
    return FieldKeySize(field) + 1u;
}
// The stored key length of an index from the sum of its key parts: + 4 when not unique.
inline std::uint32_t IndexKeyLength(std::uint32_t keyFieldsLength, bool unique) noexcept {
    return unique ? keyFieldsLength : keyFieldsLength + kRecordIdSuffixLength;
}
// The limit of the definition checks: the key parts (without the RecordID suffix) take 1 to
// 4,106 bytes and at most (P - 13) div 3 (337 bytes on a 1,024-byte page).
inline bool IsValidKeyFieldsLength(std::uint32_t keyFieldsLength, std::uint32_t pageSize) noexcept {
    return keyFieldsLength >= 1 && keyFieldsLength <= MaxKeyFieldsLengthForPage(pageSize);
}

// ---- Key encoders ----------------------------------------------------------------------------

void EncodeIntegerKey(std::int32_t value, std::span<std::uint8_t, 4> out) noexcept;
void EncodeSmallIntKey(std::int16_t value, std::span<std::uint8_t, 2> out) noexcept;
void EncodeWordKey(std::uint16_t value, std::span<std::uint8_t, 2> out) noexcept;
void EncodeLargeIntKey(std::int64_t value, std::span<std::uint8_t, 8> out) noexcept;
void EncodeCurrencyKey(platform::Currency value, std::span<std::uint8_t, 8> out) noexcept;
void EncodeFloatKey(double value, std::span<std::uint8_t, 8> out) noexcept;

// Writes the field's value into a key at the position after its presence byte. value holds at
// least the field's physical size, key at least FieldKeySize bytes. A String is copied with its
// terminator and zero-filled to the key size; with upperCase it is first upper-cased in place
// under the locale (so value changes: pass a copy when it must stay). A wide String is taken in
// two-byte characters and upper-cased with the fixed case table. A malformed BCD value raises
// platform::EConvertError.
void EncodeKeyField(const TFieldDescriptor& field, std::span<std::uint8_t> value,
                    std::span<std::uint8_t> key, std::uint32_t localeId, bool upperCase);

// ---- Default, minimum and maximum texts ------------------------------------------------------

// True when the text may be a default, minimum or maximum of a field of the type: any text for
// String, Bytes and VarBytes; the empty text for every type; only the empty text for BLOB;
// "CURRENT_DATE" (Date), "CURRENT_TIME" (Time), "CURRENT_TIMESTAMP", "CURRENT_DATE" or
// "CURRENT_TIME" (Timestamp), in any case, or a literal of the type; a valid literal for the
// other typed fields; any text for unknown codes.
bool ValidateFieldValueText(std::string_view text, TFieldDataType type) noexcept;

// ---- Search comparisons ----------------------------------------------------------------------

// -1, 0 or 1 as unitNumber is below, equal to or above number (cached buffer lists).
int CompareEntryKey(std::uint32_t unitNumber, std::uint32_t number) noexcept;
// -1, 0 or 1 for two signed 32-bit integers.
int CompareIntegers(std::int32_t a, std::int32_t b) noexcept;

// The key comparison of the cursor that owns a filtered-key list (the sorted keys of a small
// filtered view); the cursor implements it.
class TFilteredKeyOwner {
  public:
    // -1, 0 or 1 for two keys of the current index over their first `length` bytes.
    virtual int CompareKeys(const std::uint8_t* a, const std::uint8_t* b,
                            std::size_t length) const = 0;
    // The key length of the current index.
    virtual std::size_t CurrentKeyLength() const = 0;

  protected:
    ~TFilteredKeyOwner() = default;
};

// One entry of a filtered-key list: the current-index key of one visible record, its cursor,
// the record's slot and the place + 1 of the copy of its record the owner kept as it built the
// list (0: none). The key holds the index's key length (the RecordID suffix of a non-unique
// index included), at most kMaxKeyLength.
struct TFilteredKeyEntry {
    std::vector<std::uint8_t> Key;
    const TFilteredKeyOwner* Owner = nullptr;
    std::int32_t Slot = 0;
    std::uint32_t Copy = 0;
};

// -1, 0 or 1 as the entry's key sorts below, equal to or above key, by the owner's key
// comparison over its current key length (never more than the entry's key). The caller guarantees
// that key holds that many bytes and that the entry has an owner.
int CompareFilteredKeyEntry(const TFilteredKeyEntry& entry, const std::uint8_t* key);

}  // namespace engine::storage
