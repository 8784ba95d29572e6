// Field sizes and key encoding (see FieldKeys.h).
#include "engine/storage/FieldKeys.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/storage/Conversions.h"
#include "engine/storage/Locales.h"
#include "platform/core/Assert.h"
#include "platform/core/Cp1252.h"

namespace engine::storage {

namespace {

using T = TFieldDataType;

// True only for a String whose subtype is WideChar; EncodeKeyField uses it to choose the two-byte
// encoder over the locale-cased narrow one.
bool IsWideString(const TFieldDescriptor& field) noexcept {
    return field.DataType == T::String && field.SubType == TFieldSubType::WideChar;
}

// Writes the low N bytes of bits, most significant first, so unsigned byte comparison follows
// numeric order; bits above 8*N are dropped. Example: N=4, bits 0x80000005 gives 80 00 00 05.
template <std::size_t N>
void StoreBigEndian(std::uint64_t bits, std::span<std::uint8_t, N> out) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = static_cast<std::uint8_t>(bits >> (8 * (N - 1 - i)));
    }
}

// ASCII case-insensitive equality (the keywords of the value texts).
bool SameKeyword(std::string_view text, std::string_view keyword) noexcept {
    // Only text is folded to upper case, so keyword must already be upper case for a match.
    if (text.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Only ASCII a to z are folded; every other byte must match exactly.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != keyword[i]) return false;
    }
    return true;
}

// The fixed case table on one two-byte character (its CP1252 letters in UTF-16).
std::uint16_t WideUpperCase(std::uint16_t c) noexcept {
    // ASCII lower case moves down by 0x20 to its capital.
    if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(c - 0x20);
    // The range 0xE0 to 0xFE maps onto 0xC0 to 0xDE the same way; 0xF7 has no capital and stays.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<std::uint16_t>(c - 0x20);
    // The four lower-case letters outside those ranges map one by one to their capitals.
    switch (c) {
        case 0xFF:
            return 0x178;  // y with diaeresis
        case 0x161:
            return 0x160;  // s with caron
        case 0x153:
            return 0x152;  // oe
        case 0x17E:
            return 0x17D;  // z with caron
        default:
            return c;
    }
}

void EncodeNarrowString(std::span<std::uint8_t> value, std::span<std::uint8_t> key,
                        std::size_t size, std::uint32_t localeId, bool upperCase) {
    // The search stops at size, so a text with no zero byte in its field gets length == size.
    const std::uint8_t* end = std::find(value.data(), value.data() + size, std::uint8_t{0});
    const std::size_t length = static_cast<std::size_t>(end - value.data());
    if (upperCase && length > 0) {
        if (length < size) {
            // Cased in place up to its terminator: no copy for every key built.
            LocaleUpperCase(localeId, reinterpret_cast<char*>(value.data()));
        } else {
            // Without a terminator in the field there is nothing for the in-place call to stop at,
            // so a bounded copy is cased instead. At most length bytes are written back, so a
            // cased text that grows cannot run past the field.
            std::string text(reinterpret_cast<const char*>(value.data()), length);
            LocaleUpperCase(localeId, text);
            std::memcpy(value.data(), text.data(), std::min(length, text.size()));
        }
    }
    // Only the text is copied and the rest of the key's field part is zeroed, so bytes after the
    // terminator in value never reach the key.
    std::memcpy(key.data(), value.data(), length);
    std::fill(key.data() + length, key.data() + size, std::uint8_t{0});
}

void EncodeWideString(std::span<std::uint8_t> value, std::span<std::uint8_t> key, std::size_t size,
                      bool upperCase) {
    // Steps in whole two-byte characters until a zero pair. The loop needs two bytes left, so the
    // odd last byte of a 2n+1 field is never read. Example: size 7 gives lengths 0, 2, 4, 6, then
    // stops, so at most 3 characters.
    std::size_t length = 0;  // bytes of whole characters before the terminator
    while (length + 1 < size && (value[length] != 0 || value[length + 1] != 0)) {
        if (upperCase) {
            // Casing is written back into value, so the caller's buffer changes as well as the
            // key.
            const std::uint16_t c = LoadU16LE(value.data() + length);
            StoreU16LE(value.data() + length, WideUpperCase(c));
        }
        length += 2;
    }
    std::memcpy(key.data(), value.data(), length);
    std::fill(key.data() + length, key.data() + size, std::uint8_t{0});
}

}  // namespace

// ---- Sizes -----------------------------------------------------------------------------------

std::uint32_t FieldPhysicalSize(TFieldDataType type, TFieldSubType subType,
                                std::uint32_t declaredSize) noexcept {
    // A String adds one byte for its terminator. Example: declared 10 gives 11, or 21 when wide.
    switch (type) {
        case T::String:
            return subType == TFieldSubType::WideChar ? 2 * declaredSize + 1 : declaredSize + 1;
        case T::Date:
        case T::Integer:
        case T::Time:
            return 4;
        case T::Blob:
        case T::Float:
        case T::Timestamp:
        case T::LargeInt:
            return 8;
        case T::Boolean:
        case T::SmallInt:
        case T::Word:
            return 2;
        case T::Bcd:
            return kBcdPhysicalSize;
        default:
            return declaredSize;
    }
}

void SetFieldPhysicalSize(TFieldDescriptor& field) noexcept {
    const std::uint32_t size = FieldPhysicalSize(field.DataType, field.SubType, field.Size);
    // PhysicalSize is 16 bits, so the computed size is capped before narrowing.
    field.PhysicalSize = static_cast<std::uint16_t>(std::min<std::uint32_t>(size, UINT16_MAX));
}

void SetFieldPhysicalDecimals(TFieldDescriptor& field) noexcept {
    field.PhysicalDecimals = field.Decimals;
}

std::uint16_t DefaultFieldSize(TFieldDataType type, TFieldSubType subType) noexcept {
    switch (type) {
        case T::String:
            if (subType == TFieldSubType::WideChar) return kDefaultWideStringSize;
            if (subType == TFieldSubType::Guid) return kDefaultGuidSize;
            return kDefaultStringSize;
        case T::Date:
        case T::Integer:
        case T::Time:
            return 4;
        case T::Blob:
            return kDefaultBlobSize;
        case T::Boolean:
        case T::SmallInt:
        case T::Word:
            return 2;
        case T::Float:
        case T::Timestamp:
        case T::LargeInt:
            return 8;
        case T::Bcd:
            return kBcdPhysicalSize;
        case T::Bytes:
        case T::VarBytes:
            return kDefaultBytesSize;
        default:
            return 0;
    }
}

std::uint16_t FieldKeySize(const TFieldDescriptor& field) noexcept {
    // A BCD key part holds its 8-byte currency amount, not the 34 stored bytes.
    return field.DataType == T::Bcd ? kBcdKeySize : field.PhysicalSize;
}

// ---- Key encoders ----------------------------------------------------------------------------

void EncodeIntegerKey(std::int32_t value, std::span<std::uint8_t, 4> out) noexcept {
    // Flipping the sign bit orders signed values as unsigned: -1 (0xFFFFFFFF) becomes 0x7FFFFFFF
    // and 0 becomes 0x80000000, so every negative sorts below zero.
    StoreBigEndian(static_cast<std::uint32_t>(value) ^ 0x80000000u, out);
}

void EncodeSmallIntKey(std::int16_t value, std::span<std::uint8_t, 2> out) noexcept {
    // The inner casts keep the flipped value at 16 bits before it is widened for storing.
    StoreBigEndian(static_cast<std::uint16_t>(static_cast<std::uint16_t>(value) ^ 0x8000u), out);
}

// Unsigned values already sort correctly as big-endian bytes.
void EncodeWordKey(std::uint16_t value, std::span<std::uint8_t, 2> out) noexcept {
    StoreBigEndian(value, out);
}

void EncodeLargeIntKey(std::int64_t value, std::span<std::uint8_t, 8> out) noexcept {
    StoreBigEndian(static_cast<std::uint64_t>(value) ^ 0x8000000000000000ull, out);
}

void EncodeCurrencyKey(platform::Currency value, std::span<std::uint8_t, 8> out) noexcept {
    EncodeLargeIntKey(value.Raw(), out);
}

void EncodeFloatKey(double value, std::span<std::uint8_t, 8> out) noexcept {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    // Inverting a negative reverses magnitude order. Example: -2.0 (0xC000...) becomes 0x3FFF...
    // and -1.0 (0xBFF0...) becomes 0x400F..., so -2 sorts first. Because -0.0 is not below zero,
    // it and 0.0 both end as 0x8000000000000000 and give equal keys.
    if (value < 0) {
        bits = ~bits;
    } else {
        bits |= 0x8000000000000000ull;  // 0.0, -0.0, positive values and NaN
    }
    StoreBigEndian(bits, out);
}

void EncodeKeyField(const TFieldDescriptor& field, std::span<std::uint8_t> value,
                    std::span<std::uint8_t> key, std::uint32_t localeId, bool upperCase) {
    const std::size_t physical = field.PhysicalSize;
    const std::size_t keySize = FieldKeySize(field);
    // A BCD value is read in full (34 bytes) even though its key part is 8.
    const std::size_t needed = field.DataType == T::Bcd ? kBcdPhysicalSize : physical;
    VELANTRISK_ASSERT(value.size() >= needed && key.size() >= keySize,
                      "EncodeKeyField: value or key area shorter than the field");
    const std::uint8_t* v = value.data();
    // Each fixed-size case encodes only when the descriptor's physical size covers the type's
    // width; otherwise it breaks to the raw copy below.
    switch (field.DataType) {
        case T::String:
            if (IsWideString(field)) {
                EncodeWideString(value, key, physical, upperCase);
            } else {
                EncodeNarrowString(value, key, physical, localeId, upperCase);
            }
            return;
        case T::Date:
        case T::Integer:
        case T::Time:
            if (physical >= 4) {
                EncodeIntegerKey(LoadI32LE(v), key.first<4>());
                return;
            }
            break;
        case T::SmallInt:
            if (physical >= 2) {
                EncodeSmallIntKey(LoadI16LE(v), key.first<2>());
                return;
            }
            break;
        case T::Boolean:
        case T::Word:
            if (physical >= 2) {
                EncodeWordKey(LoadU16LE(v), key.first<2>());
                return;
            }
            break;
        case T::Float:
        case T::Timestamp:
            if (physical >= 8) {
                EncodeFloatKey(LoadDoubleLE(v), key.first<8>());
                return;
            }
            break;
        case T::LargeInt:
            if (physical >= 8) {
                // The stored bits are read unsigned and reinterpreted as signed, so the sign-bit
                // flip orders them.
                EncodeLargeIntKey(static_cast<std::int64_t>(LoadU64LE(v)), key.first<8>());
                return;
            }
            break;
        case T::Bcd: {
            // The BCD is rebuilt from its stored layout (precision byte, sign-and-scale byte,
            // fraction digits), and its currency amount becomes the key.
            platform::TBcd bcd;
            bcd.Precision = v[0];
            bcd.SignAndScale = v[1];
            std::memcpy(bcd.Fraction, v + 2, platform::BcdFractionBytes);
            EncodeCurrencyKey(BcdToCurrency(bcd), key.first<8>());
            return;
        }
        default:
            break;
    }
    // Bytes, VarBytes, any other code, and a fixed-size type whose descriptor claims fewer
    // bytes than the type has: the stored bytes unchanged.
    std::memcpy(key.data(), v, std::min(physical, keySize));
}

// ---- Value texts -----------------------------------------------------------------------------

bool ValidateFieldValueText(std::string_view text, TFieldDataType type) noexcept {
    // These three types accept any text, the empty one included, before the empty check.
    switch (type) {
        case T::String:
        case T::Bytes:
        case T::VarBytes:
            return true;
        default:
            break;
    }
    // Every other type accepts the empty text, so a Blob rejects only non-empty text.
    if (text.empty()) return true;
    switch (type) {
        case T::Date:
            return SameKeyword(text, "CURRENT_DATE") || IsValidDateLiteral(text);
        case T::Time:
            return SameKeyword(text, "CURRENT_TIME") || IsValidTimeLiteral(text);
        case T::Timestamp:
            // A Timestamp also accepts the date and time keywords.
            return SameKeyword(text, "CURRENT_TIMESTAMP") || SameKeyword(text, "CURRENT_DATE") ||
                   SameKeyword(text, "CURRENT_TIME") || IsValidTimestampLiteral(text);
        case T::Blob:
            return false;
        case T::Boolean:
            return IsValidBooleanLiteral(text);
        case T::SmallInt:
            return IsValidSmallInt(text);
        case T::Integer:
            return IsValidInteger(text);
        case T::Float:
            return IsValidFloatLiteral(text);
        case T::Bcd:
            return IsValidBcdLiteral(text);
        case T::Word:
            return IsValidWord(text);
        case T::LargeInt:
            return IsValidLargeInt(text);
        // Unknown codes are not checked.
        default:
            return true;
    }
}

// ---- Search comparisons ----------------------------------------------------------------------

int CompareEntryKey(std::uint32_t unitNumber, std::uint32_t number) noexcept {
    // Three-way comparison with no subtraction, so no overflow for any two values.
    return unitNumber < number ? -1 : (unitNumber > number ? 1 : 0);
}

int CompareIntegers(std::int32_t a, std::int32_t b) noexcept {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareFilteredKeyEntry(const TFilteredKeyEntry& entry, const std::uint8_t* key) {
    // The length is the smallest of the owner's current key length, the entry's key size and
    // kMaxKeyLength, so the comparison never reads past the entry's key. Example: current length
    // 12 and a 9-byte entry key compare 9 bytes.
    const std::size_t length = std::min<std::size_t>(entry.Owner->CurrentKeyLength(),
                                                     std::min<std::size_t>(entry.Key.size(), kMaxKeyLength));
    return entry.Owner->CompareKeys(entry.Key.data(), key, length);
}

}  // namespace engine::storage
