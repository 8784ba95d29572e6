// Field sizes, key part sizes, the order-preserving key encoding and the value-text check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/FieldKeys.h"
#include "platform/core/Assert.h"
#include "platform/core/Bcd.h"

namespace {

using namespace engine::storage;
using T = TFieldDataType;
using S = TFieldSubType;

// Formats bytes as upper-case two-digit hex separated by single spaces, e.g. {0x7F, 0xFF} becomes
// "7F FF".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Builds a descriptor and lets SetFieldPhysicalSize derive PhysicalSize, which is the value the
// size cases read.
TFieldDescriptor Field(T type, S subType = S::None, std::uint16_t size = 0) {
    TFieldDescriptor field;
    field.DataType = type;
    field.SubType = subType;
    field.Size = size;
    SetFieldPhysicalSize(field);
    return field;
}

// The stored (little-endian) bytes of a value of the type.
std::vector<std::uint8_t> Stored(T type, double value) {
    // BCD needs 34 bytes: a precision byte, a sign-and-scale byte and 32 fraction bytes. The other
    // types start at 8 bytes and are cut down to 4 or 2 below.
    std::vector<std::uint8_t> bytes(type == T::Bcd ? 34 : 8, 0);
    switch (type) {
        case T::Integer:
        case T::Date:
        case T::Time:
            StoreI32LE(bytes.data(), static_cast<std::int32_t>(value));
            bytes.resize(4);
            break;
        case T::SmallInt:
            StoreI16LE(bytes.data(), static_cast<std::int16_t>(value));
            bytes.resize(2);
            break;
        case T::Word:
        case T::Boolean:
            StoreU16LE(bytes.data(), static_cast<std::uint16_t>(value));
            bytes.resize(2);
            break;
        case T::LargeInt:
            // Going through int64_t first turns negatives such as -2 into their two's-complement
            // bit pattern. A direct double-to-uint64 conversion of a negative value is undefined.
            StoreU64LE(bytes.data(), static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
            break;
        case T::Float:
        case T::Timestamp:
            StoreDoubleLE(bytes.data(), value);
            break;
        case T::Bcd: {
            platform::Currency currency;
            // The value is converted to Currency, then to BCD with precision 32 and 4 decimals.
            // Either step failing marks the test as failed.
            EXPECT_TRUE(platform::TryDoubleToCurrency(value, currency));
            platform::TBcd bcd;
            EXPECT_TRUE(platform::CurrToBCD(currency, bcd, 32, 4));
            bytes[0] = bcd.Precision;
            bytes[1] = bcd.SignAndScale;
            std::memcpy(bytes.data() + 2, bcd.Fraction, 32);
            break;
        }
        // Types with no stored form here record a test failure and return the zero-filled buffer.
        default:
            ADD_FAILURE() << "no stored form in this test";
    }
    return bytes;
}

// The key buffer is prefilled with 0xCC so that any byte the encoder fails to write shows up in
// the hex. Locale 0 is used with no upper-casing.
std::vector<std::uint8_t> KeyOf(const TFieldDescriptor& field, std::vector<std::uint8_t> value) {
    std::vector<std::uint8_t> key(FieldKeySize(field), 0xCC);
    EncodeKeyField(field, value, key, 0, false);
    return key;
}

TEST(FieldKeys, PhysicalDefaultAndKeySizesPerType) {
    struct Case {
        const char* name;
        T type;
        S subType;
        std::uint16_t size;
        std::uint16_t physical;
        std::uint16_t defaultSize;
        std::uint16_t keySize;
    } cases[] = {
        {"String(20)", T::String, S::None, 20, 21, 513, 21},
        {"wide String(20)", T::String, S::WideChar, 20, 41, 256, 41},
        {"GUID", T::String, S::Guid, 38, 39, 39, 39},
        {"Date", T::Date, S::None, 0, 4, 4, 4},
        {"Integer", T::Integer, S::None, 0, 4, 4, 4},
        {"Time", T::Time, S::None, 0, 4, 4, 4},
        {"BLOB", T::Blob, S::Memo, 0, 8, 513, 8},
        {"Boolean", T::Boolean, S::None, 0, 2, 2, 2},
        {"SmallInt", T::SmallInt, S::None, 0, 2, 2, 2},
        {"Word", T::Word, S::None, 0, 2, 2, 2},
        {"Float", T::Float, S::Money, 0, 8, 8, 8},
        {"Timestamp", T::Timestamp, S::None, 0, 8, 8, 8},
        {"LargeInt", T::LargeInt, S::None, 0, 8, 8, 8},
        {"BCD", T::Bcd, S::None, 0, 34, 34, 8},
        {"Bytes(16)", T::Bytes, S::None, 16, 16, 513, 16},
        {"VarBytes(300)", T::VarBytes, S::None, 300, 300, 513, 300},
        {"unknown code 13", static_cast<T>(13), S::None, 7, 7, 0, 7},
    };
    // For every case, KeyPartLength must be exactly one byte more than FieldKeySize.
    for (const Case& c : cases) {
        TFieldDescriptor field = Field(c.type, c.subType, c.size);
        EXPECT_EQ(field.PhysicalSize, c.physical) << c.name;
        EXPECT_EQ(DefaultFieldSize(c.type, c.subType), c.defaultSize) << c.name;
        EXPECT_EQ(FieldKeySize(field), c.keySize) << c.name;
        EXPECT_EQ(KeyPartLength(field), c.keySize + 1u) << c.name;
    }

    TFieldDescriptor bcd = Field(T::Bcd);
    bcd.Decimals = 4;
    // Derives PhysicalDecimals from Decimals, here 4 from 4.
    SetFieldPhysicalDecimals(bcd);
    EXPECT_EQ(bcd.PhysicalDecimals, 4);
    // A declared size that no definition lets through still gives a 16-bit physical size.
    EXPECT_EQ(Field(T::String, S::WideChar, 60000).PhysicalSize, 65535);
    // The uncapped size of a wide String(60000) is 2*60000+1 = 120001, which does not fit in 16
    // bits. The descriptor therefore holds 65535.
    EXPECT_EQ(FieldPhysicalSize(T::String, S::WideChar, 60000), 120001u);
}

TEST(FieldKeys, KeyLengthLimitsOfTheDefinitionChecks) {
    // A unique index key is the fields' length alone, while a non-unique key adds 4 bytes, so 5
    // becomes 9.
    EXPECT_EQ(IndexKeyLength(5, true), 5u);
    EXPECT_EQ(IndexKeyLength(5, false), 9u);  // one Integer field, not unique
    struct Case {
        std::uint32_t length;
        std::uint32_t pageSize;
        bool valid;
    } cases[] = {
        {0, 4096, false},    {1, 1024, true},      {337, 1024, true},  {338, 1024, false},
        {401, 1024, false},  {401, 4096, true},    {1361, 4096, true}, {1362, 4096, false},
        {4106, 16384, true}, {4107, 16384, false}, {5, 13, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidKeyFieldsLength(c.length, c.pageSize), c.valid)
            << c.length << " on " << c.pageSize;
    }
}

TEST(FieldKeys, EncodedBytesOfFixedTypes) {
    struct Case {
        const char* name;
        T type;
        double value;
        const char* key;
    } cases[] = {
        {"Integer -1", T::Integer, -1, "7F FF FF FF"},
        {"Integer 0", T::Integer, 0, "80 00 00 00"},
        {"Integer 1", T::Integer, 1, "80 00 00 01"},
        {"Date 730120", T::Date, 730120, "80 0B 24 08"},
        {"SmallInt -1", T::SmallInt, -1, "7F FF"},
        {"SmallInt 256", T::SmallInt, 256, "81 00"},
        {"Word 65535", T::Word, 65535, "FF FF"},
        {"Boolean true", T::Boolean, 1, "00 01"},
        {"LargeInt -2", T::LargeInt, -2, "7F FF FF FF FF FF FF FE"},
        {"Float -2.5", T::Float, -2.5, "3F FB FF FF FF FF FF FF"},
        {"Float -0.5", T::Float, -0.5, "40 1F FF FF FF FF FF FF"},
        {"Float 0.0", T::Float, 0.0, "80 00 00 00 00 00 00 00"},
        {"Float -0.0", T::Float, -0.0, "80 00 00 00 00 00 00 00"},
        {"Float 1.0", T::Float, 1.0, "BF F0 00 00 00 00 00 00"},
        {"Timestamp 1.0", T::Timestamp, 1.0, "BF F0 00 00 00 00 00 00"},
        {"BCD 1.5", T::Bcd, 1.5, "80 00 00 00 00 00 3A 98"},
        {"BCD -1.5", T::Bcd, -1.5, "7F FF FF FF FF FF C5 68"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(KeyOf(Field(c.type), Stored(c.type, c.value))), c.key) << c.name;
    }
    // A NULL BCD (all zero bytes) encodes as the amount 0.
    EXPECT_EQ(Hex(KeyOf(Field(T::Bcd), std::vector<std::uint8_t>(34, 0))),
              "80 00 00 00 00 00 00 00");
}

// Encoded keys of values in ascending order compare ascending as unsigned bytes.
TEST(FieldKeys, EncodedKeysKeepTheOrderOfMixedSigns) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        T type;
        std::vector<double> ascending;
    } cases[] = {
        {"Integer",
         T::Integer,
         {-2147483648.0, -1000000, -256, -2, -1, 0, 1, 2, 255, 2147483647.0}},
        {"Date", T::Date, {-693593, -1, 0, 36526, 2958465}},
        {"SmallInt", T::SmallInt, {-32768, -300, -1, 0, 1, 300, 32767}},
        {"Word", T::Word, {0, 1, 255, 256, 65535}},
        {"LargeInt", T::LargeInt, {-9.2e18, -4294967296.0, -1, 0, 1, 4294967296.0, 9.2e18}},
        {"Float",
         T::Float,
         {-inf, -1e300, -2.5, -1.0, -0.5, -1e-310, 0.0, 1e-310, 0.5, 1.0, 2.5, 1e300, inf}},
        {"Timestamp", T::Timestamp, {-693593.5, -0.25, 0.0, 0.25, 44562.75}},
        {"BCD",
         T::Bcd,
         {-922337203685477.0, -123.4567, -1.5, -0.0001, 0.0, 0.0001, 1.5, 99999.9999,
          922337203685477.0}},
    };
    // memcmp compares as unsigned bytes. Each key must sort strictly after the previous one,
    // across the range ends, infinities and subnormals such as 1e-310.
    for (const Case& c : cases) {
        const TFieldDescriptor field = Field(c.type);
        std::vector<std::uint8_t> previous;
        for (std::size_t i = 0; i < c.ascending.size(); ++i) {
            const std::vector<std::uint8_t> key = KeyOf(field, Stored(c.type, c.ascending[i]));
            if (i > 0) {
                EXPECT_LT(std::memcmp(previous.data(), key.data(), key.size()), 0)
                    << c.name << ": " << c.ascending[i - 1] << " before " << c.ascending[i];
            }
            previous = key;
        }
    }
    // -0.0 and 0.0 must give identical keys, so they sort as one value.
    EXPECT_EQ(KeyOf(Field(T::Float), Stored(T::Float, -0.0)),
              KeyOf(Field(T::Float), Stored(T::Float, 0.0)));
}

TEST(FieldKeys, StringsAreCopiedWithTheirTerminator) {
    const TFieldDescriptor field = Field(T::String, S::None, 10);  // 11 bytes
    std::vector<std::uint8_t> value(11, 0);
    std::memcpy(value.data(), "abc\0zz", 6);  // bytes after the terminator are not copied
    // The key is prefilled with 0xCC. The hex shows the 'z' bytes after the terminator written as
    // zeros rather than copied.
    std::vector<std::uint8_t> key(11, 0xCC);
    EncodeKeyField(field, value, key, 0, false);
    EXPECT_EQ(Hex(key), "61 62 63 00 00 00 00 00 00 00 00");
    EXPECT_EQ(value[0], 'a');

    // Upper-casing changes the value given.
    EncodeKeyField(field, value, key, 0, true);
    EXPECT_EQ(Hex(key), "41 42 43 00 00 00 00 00 00 00 00");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data()), 3), "ABC");
    EXPECT_EQ(value[4], 'z');

    // A text that fills its field without a terminator is taken whole, nothing beyond.
    const TFieldDescriptor shortField = Field(T::String, S::None, 3);  // 4 bytes
    std::vector<std::uint8_t> full = {'w', 'x', 'y', 'z', '!'};
    std::vector<std::uint8_t> shortKey(4, 0);
    // Only the field's 4 bytes are passed, so "wxyz" with no terminator is keyed whole, and the
    // fifth byte '!' is neither read nor changed.
    EncodeKeyField(shortField, std::span(full).first(4), shortKey, 0, true);
    EXPECT_EQ(Hex(shortKey), "57 58 59 5A");
    EXPECT_EQ(full[4], '!');

    // Wide strings: two-byte characters up to the two-byte terminator.
    const TFieldDescriptor wide = Field(T::String, S::WideChar, 3);  // 7 bytes
    std::vector<std::uint8_t> wideValue = {'a', 0, 0xE9, 0, 0, 0, 'q'};
    std::vector<std::uint8_t> wideKey(7, 0xCC);
    // Wide characters are upper-cased as two-byte units: 'a' becomes 'A' and 0xE9 becomes 0xC9.
    // Everything from the two-byte terminator onward is written as zero, including the trailing
    // 'q'.
    EncodeKeyField(wide, wideValue, wideKey, 0, true);
    EXPECT_EQ(Hex(wideKey), "41 00 C9 00 00 00 00");
}

// Upper-cased keys of narrow texts, with and without a terminator inside the field, under the
// plain locale (a to z only) and under a locale with a case table (accented letters too).
TEST(FieldKeys, UpperCasedTextKeysFollowTheLocale) {
    // With locale 0, only a to z are upper-cased and 0xE9, 0xE7 and 0xE3 stay unchanged. Under
    // kPtBr they become C9, C7 and C3.
    constexpr std::uint32_t kPtBr = 1046;
    struct Case {
        const char* text;  // its bytes fill the value; the field holds 4 characters
        std::uint32_t locale;
        const char* key;
    };
    const Case cases[] = {
        {"ab\xE9", 0, "41 42 E9 00 00"},
        {"ab\xE9", kPtBr, "41 42 C9 00 00"},
        {"\xE7\xE3o!x", kPtBr, "C7 C3 4F 21 58"},  // fills the field: no terminator
        {"\xE7\xE3o!x", 0, "E7 E3 4F 21 58"},
        {"", kPtBr, "00 00 00 00 00"},
        {"a1_%", kPtBr, "41 31 5F 25 00"},
    };
    const TFieldDescriptor field = Field(T::String, S::None, 4);  // 5 bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " locale " + std::to_string(c.locale));
        // The value has 6 bytes: 5 zeroed field bytes followed by a 'q' guard. Only the first 5
        // are passed, so the guard must survive both reading and casing.
        std::vector<std::uint8_t> value(6, 'q');
        std::memset(value.data(), 0, 5);
        std::memcpy(value.data(), c.text, std::strlen(c.text));
        std::vector<std::uint8_t> key(5, 0xCC);
        EncodeKeyField(field, std::span(value).first(5), key, c.locale, true);
        EXPECT_EQ(Hex(key), c.key);
        EXPECT_EQ(value[5], 'q');  // nothing past the field's bytes is read or cased
    }
}

TEST(FieldKeys, BytesAreCopiedUnchangedAndShortAreasAreRefused) {
    const TFieldDescriptor bytes = Field(T::Bytes, S::None, 3);
    std::vector<std::uint8_t> value = {0xFF, 0x00, 0x80};
    std::vector<std::uint8_t> key(3, 0);
    // Bytes fields are copied unchanged even with upper-casing on, so FF 00 80 stays FF 00 80.
    EncodeKeyField(bytes, value, key, 0, true);
    EXPECT_EQ(Hex(key), "FF 00 80");

    std::vector<std::uint8_t> two(2, 0);
    // A value span shorter than the field (2 of 3 bytes), a key area shorter than the key, and a
    // 33-byte BCD value against its 34-byte stored size are each refused with EProgrammingError.
    EXPECT_THROW(EncodeKeyField(bytes, std::span(value).first(2), key, 0, false),
                 platform::EProgrammingError);
    EXPECT_THROW(EncodeKeyField(bytes, value, two, 0, false), platform::EProgrammingError);
    std::vector<std::uint8_t> bcdValue(33, 0);
    std::vector<std::uint8_t> bcdKey(8, 0);
    EXPECT_THROW(EncodeKeyField(Field(T::Bcd), bcdValue, bcdKey, 0, false),
                 platform::EProgrammingError);
}

TEST(FieldKeys, ValueTextsPerType) {
    struct Case {
        std::string_view text;
        T type;
        bool valid;
    } cases[] = {
        {"current_date", T::Date, true},
        {"2022-12-31", T::Date, true},
        {"2022-13-01", T::Date, false},
        {"CURRENT_TIME", T::Date, false},
        {"Current_Time", T::Time, true},
        {"10:30", T::Time, true},
        {"25:00", T::Time, false},
        {"current_timestamp", T::Timestamp, true},
        {"CURRENT_DATE", T::Timestamp, true},
        {"current_time", T::Timestamp, true},
        {"2022-01-01 10:30:15", T::Timestamp, true},
        {"2022-01-01", T::Timestamp, true},
        {"10:30", T::Timestamp, true},
        {"today", T::Timestamp, false},
        {"any text at all", T::String, true},
        {"\x01\x02", T::Bytes, true},
        {"x", T::VarBytes, true},
        {"x", T::Blob, false},
        {"", T::Blob, true},
        {"", T::Integer, true},
        {"TRUE", T::Boolean, true},
        {"maybe", T::Boolean, false},
        {"-32768", T::SmallInt, true},
        {"32768", T::SmallInt, false},
        {"2147483647", T::Integer, true},
        {"2147483648", T::Integer, false},
        {"1.5", T::Float, true},
        {"abc", T::Float, false},
        {"12.3456", T::Bcd, true},
        {"1x", T::Bcd, false},
        {"65535", T::Word, true},
        {"65536", T::Word, false},
        {"9223372036854775807", T::LargeInt, true},
        {"9223372036854775808", T::LargeInt, false},
        {"anything", static_cast<T>(13), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValidateFieldValueText(c.text, c.type), c.valid)
            << "'" << c.text << "' for type " << static_cast<int>(c.type);
    }
}

TEST(FieldKeys, SearchComparisons) {
    // CompareEntryKey treats its arguments as unsigned, so 0xFFFFFFFF sorts above 1.
    // CompareIntegers is signed, so INT32_MAX sorts above INT32_MIN.
    EXPECT_EQ(CompareEntryKey(1, 2), -1);
    EXPECT_EQ(CompareEntryKey(0xFFFFFFFFu, 1), 1);
    EXPECT_EQ(CompareEntryKey(7, 7), 0);
    EXPECT_EQ(CompareIntegers(-1, 1), -1);
    EXPECT_EQ(CompareIntegers(INT32_MAX, INT32_MIN), 1);
    EXPECT_EQ(CompareIntegers(5, 5), 0);

    // A filtered-key entry compares by its cursor's key comparison over the current key length:
    // a descending owner reverses the order, and bytes past the key length never count.
    struct Owner final : TFilteredKeyOwner {
        std::size_t length;
        bool descending;
        Owner(std::size_t l, bool d) : length(l), descending(d) {}
        int CompareKeys(const std::uint8_t* a, const std::uint8_t* b,
                        std::size_t n) const override {
            const int c = std::memcmp(a, b, n);
            const int sign = c < 0 ? -1 : (c > 0 ? 1 : 0);
            return descending ? -sign : sign;
        }
        std::size_t CurrentKeyLength() const override { return length; }
    };
    struct Case {
        const char* name;
        std::size_t length;
        bool descending;
        std::vector<std::uint8_t> key;
        int expected;
    };
    const Case cases[] = {
        {"equal over the key length", 3, false, {'a', 'b', 'c', 'z'}, 0},
        {"entry below", 3, false, {'a', 'b', 'd'}, -1},
        {"entry above", 3, false, {'a', 'b', 'b'}, 1},
        {"descending index reverses", 3, true, {'a', 'b', 'd'}, 1},
        {"longest key", kMaxKeyLength, false, std::vector<std::uint8_t>(kMaxKeyLength, 0), 1},
    };
    for (const Case& c : cases) {
        const Owner owner(c.length, c.descending);
        TFilteredKeyEntry entry;
        // The entry key is "abcx" followed by zeros up to the case's length. With length 3, the
        // 'x' against 'z' is never compared. With the longest length, 'a' is above the search
        // key's zero byte, giving 1.
        entry.Key.assign(std::max<std::size_t>(c.length, 4), 0);
        entry.Key[0] = 'a';
        entry.Key[1] = 'b';
        entry.Key[2] = 'c';
        entry.Key[3] = 'x';
        entry.Owner = &owner;
        // The result orders the entry against the search key: the entry "abc" against the search
        // key "abd" is below, so -1, and a descending owner turns that into 1.
        EXPECT_EQ(CompareFilteredKeyEntry(entry, c.key.data()), c.expected) << c.name;
    }
}

}  // namespace
