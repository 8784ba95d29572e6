// The type tables between engine codes and dataset field types, the field-definition size rule
// and the field-definition view of an engine descriptor.
#include <gtest/gtest.h>

#include <string>

#include "engine/components/FieldTypeMap.h"
#include "platform/core/Exceptions.h"

namespace engine::components {
namespace {

using enum platform::data::TFieldType;
using platform::data::FieldTypeName;

// Each row is an engine data type and subtype with the dataset type the map must give. The rows
// cover every code from 0 to 24 with subtype 0, then 255, then the subtypes that change a type, so
// a code dropped from or moved in the map fails here by its own row.
TEST(FieldTypeMapTest, EngineCodesBecomeDatasetTypes) {
    struct Case {
        std::uint8_t dataType;
        std::uint8_t subType;
        TFieldType expected;
    };
    // A subtype changes the type only in the rows that say so: {9,31} gives ftFixedChar just as
    // {1,31} does, while a subtype the type does not use, as {1,22} or {9,100}, keeps the plain
    // type.
    const Case cases[] = {
        {0, 0, ftUnknown},
        {1, 0, ftString},
        {2, 0, ftDate},
        {3, 0, ftBlob},
        {4, 0, ftBoolean},
        {5, 0, ftSmallint},
        {6, 0, ftInteger},
        {7, 0, ftFloat},
        {8, 0, ftBCD},
        {9, 0, ftBytes},
        {10, 0, ftTime},
        {11, 0, ftDateTime},
        {12, 0, ftWord},
        {13, 0, ftInteger},
        {14, 0, ftUnknown},
        {15, 0, ftVarBytes},
        {16, 0, ftUnknown},
        {17, 0, ftUnknown},
        {18, 0, ftLargeint},
        {19, 0, ftLargeint},
        {20, 0, ftADT},
        {21, 0, ftArray},
        {22, 0, ftReference},
        {23, 0, ftDataSet},
        {24, 0, ftUnknown},
        {255, 31, ftUnknown},
        // Subtypes of the sized types.
        {1, 31, ftFixedChar},
        {1, 32, ftWideString},
        {1, 50, ftGuid},
        {9, 31, ftFixedChar},
        {15, 32, ftWideString},
        {9, 50, ftGuid},
        {1, 22, ftString},
        {9, 100, ftBytes},
        // BLOB subtypes 22 to 36; others keep ftBlob.
        {3, 22, ftMemo},
        {3, 24, ftMemo},
        {3, 33, ftMemo},
        {3, 26, ftGraphic},
        {3, 23, ftBlob},
        {3, 25, ftBlob},
        {3, 27, ftBlob},
        {3, 32, ftBlob},
        {3, 34, ftBlob},
        {3, 36, ftBlob},
        {3, 21, ftBlob},
        {3, 37, ftBlob},
        // Integer and float subtypes.
        {6, 29, ftAutoInc},
        {6, 21, ftInteger},
        {7, 21, ftCurrency},
        {7, 29, ftFloat},
        {2, 29, ftDate},
        {8, 21, ftBCD},
    };
    for (const Case& c : cases) {
        // The message calls the map a second time so that a failing row shows the name of the type
        // it gave, not only the numbers asked for.
        EXPECT_EQ(EngineToFieldType(c.dataType, c.subType), c.expected)
            << "engine type " << int(c.dataType) << " subtype " << int(c.subType) << " gave "
            << FieldTypeName(EngineToFieldType(c.dataType, c.subType));
    }
}

// Each dataset type goes to engine codes and back. A type the engine merges, such as ftFmtMemo
// going to {3,22}, reads back as ftMemo, and a type with no engine code, such as ftVariant, goes
// to {0,0} and reads back as ftUnknown.
TEST(FieldTypeMapTest, DatasetTypesBecomeEngineCodesAndReadBack) {
    struct Case {
        TFieldType type;
        TEngineFieldType engine;
        // What the engine codes read back as (the type itself unless the engine merges it).
        TFieldType readBack;
    };
    const Case cases[] = {
        {ftUnknown, {0, 0}, ftUnknown},
        {ftVariant, {0, 0}, ftUnknown},
        {ftInterface, {0, 0}, ftUnknown},
        {ftIDispatch, {0, 0}, ftUnknown},
        {ftTimeStamp, {0, 0}, ftUnknown},
        {ftFMTBcd, {0, 0}, ftUnknown},
        {ftString, {1, 0}, ftString},
        {ftFixedChar, {1, 31}, ftFixedChar},
        {ftWideString, {1, 32}, ftWideString},
        {ftGuid, {1, 50}, ftGuid},
        {ftSmallint, {5, 0}, ftSmallint},
        {ftInteger, {6, 0}, ftInteger},
        {ftAutoInc, {6, 29}, ftAutoInc},
        {ftWord, {12, 0}, ftWord},
        {ftBoolean, {4, 0}, ftBoolean},
        {ftFloat, {7, 0}, ftFloat},
        {ftCurrency, {7, 21}, ftCurrency},
        {ftBCD, {8, 0}, ftBCD},
        {ftDate, {2, 0}, ftDate},
        {ftTime, {10, 0}, ftTime},
        {ftDateTime, {11, 0}, ftDateTime},
        {ftBytes, {9, 0}, ftBytes},
        {ftVarBytes, {15, 0}, ftVarBytes},
        {ftBlob, {3, 0}, ftBlob},
        {ftParadoxOle, {3, 0}, ftBlob},
        {ftDBaseOle, {3, 0}, ftBlob},
        {ftTypedBinary, {3, 0}, ftBlob},
        {ftOraBlob, {3, 0}, ftBlob},
        {ftOraClob, {3, 0}, ftBlob},
        {ftMemo, {3, 22}, ftMemo},
        {ftFmtMemo, {3, 22}, ftMemo},
        {ftGraphic, {3, 26}, ftGraphic},
        {ftCursor, {17, 0}, ftUnknown},
        {ftLargeint, {18, 0}, ftLargeint},
        {ftADT, {20, 0}, ftADT},
        {ftArray, {21, 0}, ftArray},
        {ftReference, {22, 0}, ftReference},
        {ftDataSet, {23, 0}, ftDataSet},
    };
    // The table must have as many rows as kFieldTypeCount, so a field type added without a row
    // here stops the build instead of going untested.
    static_assert(std::size(cases) == platform::data::kFieldTypeCount, "one row per field type");
    for (const Case& c : cases) {
        const TEngineFieldType engine = FieldTypeToEngine(c.type);
        EXPECT_EQ(engine, c.engine) << FieldTypeName(c.type) << " gave " << int(engine.DataType)
                                    << "/" << int(engine.SubType);
        // Reading the codes back through EngineToFieldType ties the two maps together: ftCurrency
        // goes to {7,21}, and {7,21} must give ftCurrency again, as the first test also expects.
        EXPECT_EQ(EngineToFieldType(engine.DataType, engine.SubType), c.readBack)
            << FieldTypeName(c.type);
    }
}

// The sized types take 1 to 512 (ftString refuses 0 and 513), ftBCD takes 0 to 32, ftGuid takes
// 38, and types without a size of their own, as ftInteger or ftMemo, accept 0 but refuse a size
// such as 4 or 1.
TEST(FieldTypeMapTest, FieldDefSizesAllowedByType) {
    struct Case {
        TFieldType type;
        std::uint16_t size;
        bool allowed;
    };
    const Case cases[] = {
        {ftString, 1, true},  {ftString, 512, true},     {ftString, 513, false},
        {ftString, 0, false}, {ftFixedChar, 512, true},  {ftWideString, 513, false},
        {ftGuid, 38, true},   {ftBytes, 512, true},      {ftVarBytes, 513, false},
        {ftBytes, 0, false},  {ftBCD, 0, true},          {ftBCD, 32, true},
        {ftBCD, 33, false},   {ftInteger, 0, true},      {ftInteger, 4, false},
        {ftMemo, 0, true},    {ftMemo, 1, false},        {ftDateTime, 8, false},
        {ftUnknown, 0, true}, {ftUnknown, 65535, false},
    };
    for (const Case& c : cases) {
        // An allowed size needs only to pass without an exception; the continue skips the refusal
        // check below.
        if (c.allowed) {
            EXPECT_NO_THROW(CheckFieldDefSize(c.type, c.size))
                << FieldTypeName(c.type) << " size " << c.size;
            continue;
        }
        // A refused size must raise EDatabaseError with this message. If the call returns,
        // ADD_FAILURE records it, and any other exception type escapes the catch and fails the
        // test.
        try {
            CheckFieldDefSize(c.type, c.size);
            ADD_FAILURE() << FieldTypeName(c.type) << " size " << c.size << " was accepted";
        } catch (const platform::EDatabaseError& e) {
            EXPECT_EQ(e.Message(), "Tamanho de campo inválido") << FieldTypeName(c.type);
        }
    }
}

// Builds a descriptor numbered 3 and named "Campo" with the given codes, size and decimals, so
// each row of the next test can check that FieldNo carries the number across.
engine::storage::TFieldDescriptor Descriptor(std::uint8_t dataType, std::uint8_t subType,
                                             std::uint16_t size, std::uint8_t decimals) {
    engine::storage::TFieldDescriptor d;
    d.Number = 3;
    d.Name.assign("Campo");
    d.DataType = static_cast<engine::storage::TFieldDataType>(dataType);
    d.SubType = static_cast<engine::storage::TFieldSubType>(subType);
    d.Size = size;
    d.Decimals = decimals;
    return d;
}

// The definition size follows the type. ftString, ftFixedChar, ftGuid, ftBytes and ftVarBytes keep
// the descriptor's size. ftBCD takes its decimals, so 34 with 2 decimals gives size 2. The other
// rows give 0, as ftCurrency from {7,21,8,4} and the unknown code 30.
TEST(FieldTypeMapTest, DescriptorTypeAndSizeBecomeFieldDefinition) {
    struct Case {
        std::uint8_t dataType;
        std::uint8_t subType;
        std::uint16_t size;
        std::uint8_t decimals;
        TFieldType type;
        std::uint16_t defSize;
    };
    const Case cases[] = {
        {3, 22, 0, 0, ftMemo, 0},         {8, 0, 34, 2, ftBCD, 2},
        {1, 50, 38, 0, ftGuid, 38},       {1, 0, 40, 0, ftString, 40},
        {1, 31, 10, 0, ftFixedChar, 10},  {9, 0, 16, 0, ftBytes, 16},
        {15, 0, 300, 0, ftVarBytes, 300}, {6, 29, 4, 0, ftAutoInc, 0},
        {7, 21, 8, 4, ftCurrency, 0},     {11, 0, 8, 0, ftDateTime, 0},
        {3, 26, 7, 0, ftGraphic, 0},      {30, 0, 12, 0, ftUnknown, 0},
    };
    for (const Case& c : cases) {
        const TFieldDefInfo def =
            DescriptorToFieldDef(Descriptor(c.dataType, c.subType, c.size, c.decimals));
        EXPECT_EQ(def.DataType, c.type) << int(c.dataType) << "/" << int(c.subType);
        EXPECT_EQ(def.Size, c.defSize) << int(c.dataType) << "/" << int(c.subType);
        EXPECT_EQ(def.FieldNo, 3);
    }
}

// The descriptor holds its texts as CP1252 bytes and the expected values are UTF-8, so name,
// description, default, minimum and maximum must each be converted. The numeric fields pass
// through: CharCase 2 becomes fcUpperCase and CompressionLevel 6 becomes Compression 6.
TEST(FieldTypeMapTest, DescriptorTextsArriveAsApplicationText) {
    engine::storage::TFieldDescriptor d = Descriptor(1, 0, 30, 0);
    d.Name.assign("Descri\xE7\xE3o");  // CP1252 "Descrição"
    // The literal is split because a hex escape takes every hex digit that follows it, and "a" is
    // a hex digit; written together, the two would become one escape instead of two characters.
    d.Description.assign(
        "Pe\xE7"
        "a");                                 // "Peça"
    d.DefaultValue.assign("'S\xE3o Paulo'");  // "'São Paulo'"
    d.MinValue.assign("A");
    d.MaxValue.assign("\x80");  // the euro sign
    d.Required = 1;
    d.CharCase = 2;
    d.CompressionLevel = 6;
    const TFieldDefInfo def = DescriptorToFieldDef(d);
    EXPECT_EQ(def.Name, "Descrição");
    EXPECT_EQ(def.Description, "Peça");
    EXPECT_EQ(def.DefaultValue, "'São Paulo'");
    EXPECT_EQ(def.MinValue, "A");
    EXPECT_EQ(def.MaxValue, "€");
    EXPECT_TRUE(def.Required);
    EXPECT_EQ(def.CharCase, platform::data::TFieldCharCase::fcUpperCase);
    EXPECT_EQ(def.Compression, 6);

    // Codes 0, 1 and 2 give no change, lower case and upper case. A code outside them, such as 7,
    // falls back to fcNoChange instead of failing.
    const struct {
        std::uint8_t code;
        platform::data::TFieldCharCase expected;
    } charCases[] = {{0, platform::data::TFieldCharCase::fcNoChange},
                     {1, platform::data::TFieldCharCase::fcLowerCase},
                     {2, platform::data::TFieldCharCase::fcUpperCase},
                     {7, platform::data::TFieldCharCase::fcNoChange}};
    // The loop reuses d from above and changes only CharCase, so the texts already checked stay
    // the same in each converted definition.
    for (const auto& c : charCases) {
        d.CharCase = c.code;
        EXPECT_EQ(DescriptorToFieldDef(d).CharCase, c.expected) << "char case " << int(c.code);
    }
}

}  // namespace
}  // namespace engine::components
