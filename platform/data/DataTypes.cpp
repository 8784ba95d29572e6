// Field types, native sizes and message formatting of the data-set layer (see DataTypes.h).
#include "platform/data/DataTypes.h"

#include <array>

namespace platform::data {

namespace {

// Entries are read by the enum's ordinal, so their order must follow TFieldType exactly: ftString
// is 1, so it sits at index 1, and ftFMTBcd (37) is last.
constexpr std::array<std::string_view, kFieldTypeCount> kFieldTypeNames = {
    "ftUnknown",    "ftString",     "ftSmallint", "ftInteger",     "ftWord",      "ftBoolean",
    "ftFloat",      "ftCurrency",   "ftBCD",      "ftDate",        "ftTime",      "ftDateTime",
    "ftBytes",      "ftVarBytes",   "ftAutoInc",  "ftBlob",        "ftMemo",      "ftGraphic",
    "ftFmtMemo",    "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor",    "ftFixedChar",
    "ftWideString", "ftLargeint",   "ftADT",      "ftArray",       "ftReference", "ftDataSet",
    "ftOraBlob",    "ftOraClob",    "ftVariant",  "ftInterface",   "ftIDispatch", "ftGuid",
    "ftTimeStamp",  "ftFMTBcd",
};

// The stored BCD record: precision, sign and scale, 32 bytes of digits.
constexpr int kBcdDataSize = 34;

}  // namespace

std::string_view FieldTypeName(TFieldType type) {
    const auto index = static_cast<std::size_t>(type);
    // A value at or past the table size, such as a type cast from 40, gives "ftUnknown" instead of
    // reading past the array.
    return index < kFieldTypeNames.size() ? kFieldTypeNames[index] : "ftUnknown";
}

bool IsBlobType(TFieldType type) {
    // The range test relies on ordinals 15 to 21 being contiguous, ftBlob through ftTypedBinary;
    // ftOraBlob and ftOraClob (30, 31) lie outside that range and are checked one by one.
    return (type >= TFieldType::ftBlob && type <= TFieldType::ftTypedBinary) ||
           type == TFieldType::ftOraBlob || type == TFieldType::ftOraClob;
}

int NativeDataSize(TFieldType type, int size) {
    using enum TFieldType;
    switch (type) {
        case ftString:
        case ftFixedChar:
        case ftGuid:
            // One extra byte for the terminating zero: a declared size of 10 gives 11.
            return size + 1;
        case ftWideString:
            // Two bytes per character plus the terminator: size 10 gives 21.
            return 2 * size + 1;
        case ftSmallint:
        case ftBoolean:
        case ftWord:
            return 2;
        case ftInteger:
        case ftAutoInc:
        case ftDate:
        case ftTime:
            return 4;
        case ftFloat:
        case ftCurrency:
        case ftDateTime:
        case ftLargeint:
            return 8;
        case ftBCD:
            return kBcdDataSize;
        case ftBytes:
        case ftVarBytes:
            // Raw bytes have no terminator, so the declared size is used as it is.
            return size;
        default:
            // BLOB types and the remaining kinds, such as ftADT, ftVariant, ftTimeStamp and
            // ftFMTBcd, fall here and have no native data.
            return 0;
    }
}

std::string FormatMessage(std::string_view pattern, std::string_view first,
                          std::string_view second) {
    std::string out;
    out.reserve(pattern.size() + first.size() + second.size());
    int used = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Only the first two "%s" markers are replaced; a third is copied literally, as is a '%'
        // at the end or before any other character. Inserted text is not scanned again.
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && used < 2) {
            out.append(used == 0 ? first : second);
            ++used;
            // Skips the 's' of the marker just replaced.
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

}  // namespace platform::data
