// The field type tables between the engine and the data-set layer.
#include "engine/components/FieldTypeMap.h"

#include <array>

#include "platform/core/Cp1252.h"
#include "platform/core/Exceptions.h"

namespace engine::components {

namespace {

using enum platform::data::TFieldType;

// Engine data type code -> dataset type, before the subtype corrections.
constexpr std::array<TFieldType, kEngineTypeTableSize> kBaseTypes = {
    ftUnknown,    // 0
    ftString,     // 1 String
    ftDate,       // 2 Date
    ftBlob,       // 3 BLOB
    ftBoolean,    // 4 Boolean
    ftSmallint,   // 5 SmallInt
    ftInteger,    // 6 Integer
    ftFloat,      // 7 Float
    ftBCD,        // 8 BCD
    ftBytes,      // 9 Bytes
    ftTime,       // 10 Time
    ftDateTime,   // 11 Timestamp
    ftWord,       // 12 Word
    ftInteger,    // 13
    ftUnknown,    // 14
    ftVarBytes,   // 15 VarBytes
    ftUnknown,    // 16
    ftUnknown,    // 17
    ftLargeint,   // 18 LargeInt
    ftLargeint,   // 19
    ftADT,        // 20
    ftArray,      // 21
    ftReference,  // 22
    ftDataSet,    // 23
};

// Engine codes used by the corrections.
constexpr std::uint8_t kString = 1;
constexpr std::uint8_t kBlob = 3;
constexpr std::uint8_t kInteger = 6;
constexpr std::uint8_t kFloat = 7;
constexpr std::uint8_t kBcd = 8;
constexpr std::uint8_t kBytes = 9;
constexpr std::uint8_t kVarBytes = 15;

// Each subtype counts only together with its data type: Money with Float, AutoInc with Integer,
// and the three char kinds with the sized types.
constexpr std::uint8_t kSubMoney = 21;
constexpr std::uint8_t kSubAutoInc = 29;
constexpr std::uint8_t kSubFixedChar = 31;
constexpr std::uint8_t kSubWideChar = 32;
constexpr std::uint8_t kSubGuid = 50;
// BLOB subtypes that pick a type of their own.
constexpr std::uint8_t kFirstBlobSubType = 22;
// On a BLOB, a subtype outside 22 to 36 never reaches BlobSubType and keeps the base ftBlob.
constexpr std::uint8_t kLastBlobSubType = 36;

// These are the three codes whose fields carry a declared size. They share one subtype correction,
// and only they keep Size in DescriptorToFieldDef.
bool IsSizedType(std::uint8_t dataType) noexcept {
    return dataType == kString || dataType == kBytes || dataType == kVarBytes;
}

// Any subtype other than the three char kinds keeps the base type. For example, (1, 0) stays
// ftString, but (9, 50) becomes ftGuid because Bytes is a sized type too.
TFieldType SizedSubTypeCorrection(TFieldType base, std::uint8_t subType) noexcept {
    switch (subType) {
        case kSubFixedChar:
            return ftFixedChar;
        case kSubWideChar:
            return ftWideString;
        case kSubGuid:
            return ftGuid;
        default:
            return base;
    }
}

// The BLOB subtypes 22 to 36: memo kinds, the picture kind, and binary kinds.
TFieldType BlobSubType(std::uint8_t subType) noexcept {
    // A code inside the range but not listed here, such as 23 or 36, gives plain ftBlob, the same
    // as a subtype outside the range.
    switch (subType) {
        case 22:
        case 24:
        case 33:
            return ftMemo;
        case 26:
            return ftGraphic;
        default:
            return ftBlob;
    }
}

// Dataset type (by ordinal) -> engine type and subtype.
constexpr std::array<TEngineFieldType, platform::data::kFieldTypeCount> MakeEngineTypes() {
    // The array is value-initialised, so every dataset type that gets no set call below maps to
    // {0, 0}, the "no translation" pair.
    std::array<TEngineFieldType, platform::data::kFieldTypeCount> t{};  // all {0, 0}
    const auto set = [&t](TFieldType type, std::uint8_t dataType, std::uint8_t subType) {
        t[static_cast<std::size_t>(type)] = {dataType, subType};
    };
    set(ftString, 1, 0);
    set(ftFixedChar, 1, 31);
    set(ftWideString, 1, 32);
    set(ftGuid, 1, 50);
    set(ftSmallint, 5, 0);
    set(ftInteger, 6, 0);
    set(ftAutoInc, 6, 29);
    set(ftWord, 12, 0);
    set(ftBoolean, 4, 0);
    set(ftFloat, 7, 0);
    set(ftCurrency, 7, 21);
    set(ftBCD, 8, 0);
    set(ftDate, 2, 0);
    set(ftTime, 10, 0);
    set(ftDateTime, 11, 0);
    set(ftBytes, 9, 0);
    set(ftVarBytes, 15, 0);
    // The six OLE, typed-binary and Oracle kinds all become type 3 with subtype 0. Translating
    // back gives ftBlob, not the type they started as.
    for (TFieldType blob :
         {ftBlob, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob}) {
        set(blob, 3, 0);
    }
    set(ftMemo, 3, 22);
    set(ftFmtMemo, 3, 22);
    set(ftGraphic, 3, 26);
    set(ftCursor, 17, 0);
    set(ftLargeint, 18, 0);
    set(ftADT, 20, 0);
    set(ftArray, 21, 0);
    set(ftReference, 22, 0);
    set(ftDataSet, 23, 0);
    // ftMemo and ftFmtMemo share type 3 with subtype 22. Since 22 is a memo case in BlobSubType,
    // ftFmtMemo comes back as ftMemo.
    return t;
}

// The table is built at compile time; FieldTypeToEngine only reads it.
constexpr auto kEngineTypes = MakeEngineTypes();

// The engine's char-case byte: 1 means lower and 2 means upper; 0 and every other value mean no
// change.
platform::data::TFieldCharCase CharCaseOf(std::uint8_t code) noexcept {
    switch (code) {
        case 1:
            return platform::data::TFieldCharCase::fcLowerCase;
        case 2:
            return platform::data::TFieldCharCase::fcUpperCase;
        default:
            return platform::data::TFieldCharCase::fcNoChange;
    }
}

}  // namespace

TFieldType BaseFieldType(std::uint8_t dataType) noexcept {
    // The bounds check lets any byte read from a file be translated. A code of 24 or above gives
    // ftUnknown instead of indexing past the table.
    return dataType < kEngineTypeTableSize ? kBaseTypes[dataType] : ftUnknown;
}

TFieldType EngineToFieldType(std::uint8_t dataType, std::uint8_t subType) noexcept {
    const TFieldType base = BaseFieldType(dataType);
    // Sized types return here whatever their subtype, so a string never reaches the BLOB or
    // numeric corrections. For example, (1, 32) gives ftWideString.
    if (IsSizedType(dataType)) return SizedSubTypeCorrection(base, subType);
    if (dataType == kBlob) {
        // For example, (3, 26) gives ftGraphic, while (3, 40) gives the base ftBlob.
        return subType >= kFirstBlobSubType && subType <= kLastBlobSubType ? BlobSubType(subType)
                                                                           : base;
    }
    // A subtype on another data type is ignored: (7, 29) stays ftFloat and (6, 21) stays
    // ftInteger.
    if (dataType == kInteger && subType == kSubAutoInc) return ftAutoInc;
    if (dataType == kFloat && subType == kSubMoney) return ftCurrency;
    return base;
}

TEngineFieldType FieldTypeToEngine(TFieldType type) noexcept {
    const auto index = static_cast<std::size_t>(type);
    // A type ordinal beyond the table gives {0, 0}, the same as a type with no mapping.
    return index < kEngineTypes.size() ? kEngineTypes[index] : TEngineFieldType{};
}

// The error is reported through platform::DatabaseError only when the size is not allowed for the
// type.
void CheckFieldDefSize(TFieldType type, std::uint16_t size) {
    bool allowed = false;
    switch (type) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftGuid:
        case ftBytes:
        case ftVarBytes:
            // String and byte kinds need at least one byte, so a size of 0 or 513 is refused.
            allowed = size >= 1 && size <= kMaxFieldDefStringSize;
            break;
        case ftBCD:
            // For BCD the size counts decimals (see DescriptorToFieldDef), so 0 is allowed.
            allowed = size <= kMaxFieldDefBcdSize;
            break;
        default:
            // Every other type must have size 0; for example, ftInteger with size 4 is refused.
            allowed = size == 0;
            break;
    }
    if (!allowed) platform::DatabaseError(std::string(platform::data::messages::kInvalidFieldSize));
}

TFieldDefInfo DescriptorToFieldDef(const engine::storage::TFieldDescriptor& descriptor) {
    // The descriptor's enum values are narrowed to the one-byte codes that the translation tables
    // take.
    const auto dataType = static_cast<std::uint8_t>(descriptor.DataType);
    const auto subType = static_cast<std::uint8_t>(descriptor.SubType);
    TFieldDefInfo info;
    info.FieldNo = descriptor.Number;
    info.Name = platform::Cp1252ToUtf8(descriptor.Name.view());
    info.DataType = EngineToFieldType(dataType, subType);
    // At most one of the two assignments applies because the codes differ. A type that is neither
    // keeps Size 0 from TFieldDefInfo.
    if (IsSizedType(dataType)) info.Size = descriptor.Size;
    if (dataType == kBcd) info.Size = descriptor.Decimals;
    info.Required = descriptor.Required != 0;
    info.DefaultValue = platform::Cp1252ToUtf8(descriptor.DefaultValue.view());
    info.MinValue = platform::Cp1252ToUtf8(descriptor.MinValue.view());
    info.MaxValue = platform::Cp1252ToUtf8(descriptor.MaxValue.view());
    info.Description = platform::Cp1252ToUtf8(descriptor.Description.view());
    info.CharCase = CharCaseOf(descriptor.CharCase);
    // The compression level is copied without any check.
    info.Compression = descriptor.CompressionLevel;
    return info;
}

}  // namespace engine::components
