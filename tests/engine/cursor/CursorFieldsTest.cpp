// Field values through the cursor: every type written and read back, NULL included; the
// descriptor lookups; defaults of a new record; the record hash; required, minimum and maximum.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/Conversions.h"
#include "engine/storage/Digest.h"
#include "platform/core/DateTime.h"
#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor::cursortest {
namespace {

using T = TFieldDataType;

// A register in the shape of the application's tables: an integer key, texts, a date, an
// amount, no memo.
TTableDefinition CompanyDefinition() {
    TTableDefinition definition;
    definition.Fields = {
        Field(1, "Cod", T::Integer),
        Field(2, "Nome", T::String, 10),
        Field(3, "UF", T::String, 5, TFieldSubType::FixedChar),
        Field(4, "Sigla", T::String, 8),
        Field(5, "Inicio", T::Date),
        Field(6, "Valor", T::Bcd, 20),
        Field(7, "Ativo", T::Boolean),
        Field(8, "Total", T::LargeInt),
        Field(9, "Taxa", T::Float),
        Field(10, "Hora", T::Time),
        Field(11, "Momento", T::Timestamp),
        Field(12, "Qtd", T::SmallInt),
        Field(13, "Num", T::Word),
    };
    definition.Fields[3].CharCase = 2;
    definition.Fields[5].Decimals = 2;
    return definition;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

std::vector<std::uint8_t> Text(std::string_view text, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), size));
    return bytes;
}

std::vector<std::uint8_t> I32(std::int32_t v) {
    std::vector<std::uint8_t> bytes(4);
    StoreI32LE(bytes.data(), v);
    return bytes;
}

std::vector<std::uint8_t> F64(double v) {
    std::vector<std::uint8_t> bytes(8);
    StoreDoubleLE(bytes.data(), v);
    return bytes;
}

std::vector<std::uint8_t> I64(std::int64_t v) {
    std::vector<std::uint8_t> bytes(8);
    StoreU64LE(bytes.data(), static_cast<std::uint64_t>(v));
    return bytes;
}

std::vector<std::uint8_t> Bcd(std::string_view literal, int decimals) {
    TBcd bcd;
    EXPECT_TRUE(CurrencyToBcd(decimals, ParseCurrencyLiteral(literal), bcd));
    std::vector<std::uint8_t> bytes(sizeof bcd);
    std::memcpy(bytes.data(), &bcd, sizeof bcd);
    return bytes;
}

class CursorFieldsTest : public CursorTest {
  protected:
    // An open cursor on a new table of the definition.
    std::unique_ptr<TDataCursor> OpenNew(TTableDefinition definition,
                                         std::string_view table = "Empresas") {
        Create(std::move(definition), table);
        auto cursor = Cursor(table);
        cursor->OpenCursor();
        record.assign(cursor->GetRecordSize(), 0);
        return cursor;
    }
    std::vector<std::uint8_t> record;
};

TEST_F(CursorFieldsTest, ValuesOfEveryTypeAreStoredAndReadBack) {
    auto cursor = OpenNew(CompanyDefinition());
    struct ValueCase {
        const char* what;
        int field;
        std::vector<std::uint8_t> given;
        std::vector<std::uint8_t> stored;  // empty: NULL
    };
    const std::vector<ValueCase> cases = {
        {"integer", 1, I32(-42), I32(-42)},
        {"text", 2, Text("Agencia", 11), Text("Agencia", 11)},
        {"trailing blanks go", 2, Text("abc  ", 11), Text("abc", 11)},
        {"longer than the field", 2, Text("abcdefghijkl", 13), Text("abcdefghij", 11)},
        {"empty text is NULL", 2, Text("", 11), {}},
        {"only blanks is NULL", 2, Text("   ", 11), {}},
        {"fixed width keeps blanks", 3, Text("ab   ", 6), Text("ab   ", 6)},
        {"upper case applied", 4, Text("dir-a", 9), Text("DIR-A", 9)},
        {"date", 5, I32(738000), I32(738000)},
        {"amount", 6, Bcd("1234.56", 2), Bcd("1234.56", 2)},
        {"true normalised", 7, Bytes({7, 0}), Bytes({1, 0})},
        {"false", 7, Bytes({0, 0}), Bytes({0, 0})},
        {"large integer", 8, I64(5'000'000'000), I64(5'000'000'000)},
        {"float", 9, F64(0.25), F64(0.25)},
        {"time", 10, I32(45'296'000), I32(45'296'000)},
        {"timestamp", 11, F64(63'000'000'000'000.0), F64(63'000'000'000'000.0)},
        {"small integer", 12, Bytes({0xFE, 0xFF}), Bytes({0xFE, 0xFF})},
        {"word", 13, Bytes({0xFF, 0xFF}), Bytes({0xFF, 0xFF})},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(record.begin(), record.end(), 0xAA);
        const TFieldDescriptor& field = cursor->GetFieldDef(c.field);
        cursor->SetFieldValue(c.field, record.data(), c.given.data());
        std::vector<std::uint8_t> read(field.PhysicalSize, 0xCC);
        const bool isNull = cursor->GetFieldValue(c.field, record.data(), read.data());
        EXPECT_EQ(isNull, c.stored.empty());
        if (!c.stored.empty()) {
            EXPECT_EQ(read, c.stored);
        }
        // The slot after the field is untouched.
        const std::size_t after = field.Offset + 1u + field.PhysicalSize;
        if (after < record.size()) {
            EXPECT_EQ(record[after], 0xAA);
        }

        // No value: NULL, with the value bytes zeroed.
        cursor->SetFieldValue(c.field, record.data(), nullptr);
        EXPECT_TRUE(cursor->GetFieldValue(c.field, record.data(), read.data()));
        EXPECT_EQ(read, std::vector<std::uint8_t>(field.PhysicalSize, 0));
    }
}

TEST_F(CursorFieldsTest, BlobReferencesAndOpenHandles) {
    auto cursor = OpenNew(AgencyDefinition(), "Agencias");
    struct BlobCase {
        std::int32_t reference;
        bool nullHint;
        bool isNull;
    };
    for (const BlobCase c : {BlobCase{5, false, false}, BlobCase{0, false, true},
                             BlobCase{-3, false, false}, BlobCase{-3, true, true}}) {
        SCOPED_TRACE(c.reference);
        const std::vector<std::uint8_t> value = I32(c.reference);
        cursor->SetFieldValue(3, record.data(), value.data(), {.NullHint = c.nullHint});
        std::uint8_t read[4] = {};
        EXPECT_EQ(cursor->GetFieldValue(3, record.data(), read), c.isNull);
        EXPECT_EQ(LoadI32LE(read), c.reference);
    }
}

TEST_F(CursorFieldsTest, DescriptorsByNumberPositionAndName) {
    auto cursor = OpenNew(CompanyDefinition());
    EXPECT_EQ(cursor->GetFieldDef(2).Name.view(), "Nome");
    EXPECT_EQ(cursor->FindFieldDef("sigla").Number, 4);
    EXPECT_TRUE(cursor->FieldExists("VALOR"));
    EXPECT_FALSE(cursor->FieldExists("Obs"));
    EXPECT_EQ(cursor->GetTableFieldNumber("recordid"), -1);
    EXPECT_EQ(cursor->GetTableFieldNumber("RecordHash"), -2);
    EXPECT_EQ(cursor->GetTableFieldNumber("Obs"), 0);
    EXPECT_EQ(cursor->FindTableFieldDef("Obs"), nullptr);
    ASSERT_NE(cursor->GetTableFieldDef(5), nullptr);
    EXPECT_EQ(cursor->GetTableFieldDef(5)->Name.view(), "Inicio");

    struct MissingCase {
        std::function<void()> lookup;
        const char* named;
    };
    const std::vector<MissingCase> missing = {
        {[&] { cursor->GetFieldDef(14); }, "14"},
        {[&] { cursor->GetFieldDefAt(0); }, "0"},
        {[&] { cursor->FindFieldDef("Obs"); }, "Obs"},
        {[&] { cursor->FindSourceFieldDef("Obs"); }, "Obs"},
    };
    for (const MissingCase& c : missing) {
        const TRaised raised = Raised(c.lookup);
        EXPECT_EQ(raised.Code, KESTRA_OUTOFRANGE) << c.named;
        EXPECT_EQ(raised.Field, c.named);
        EXPECT_EQ(raised.Table, "Empresas");
    }

    // The hidden fields are never NULL and are not set through the field routines.
    TDataCursor::SetRecordID(*cursor->CurrentRecord(), 77);
    std::uint8_t id[4] = {};
    EXPECT_FALSE(cursor->GetFieldValue(-1, cursor->CurrentRecord()->Data(), id));
    EXPECT_EQ(LoadI32LE(id), 77);
    const std::vector<std::uint8_t> other = I32(9);
    cursor->SetFieldValue(-1, record.data(), other.data());
    EXPECT_FALSE(cursor->GetFieldValue(-1, record.data(), id));
    EXPECT_EQ(LoadI32LE(id), 0);
    std::uint8_t hash[16];
    EXPECT_FALSE(cursor->GetTableFieldValue(-2, record.data(), hash));
}

TEST_F(CursorFieldsTest, DefaultsOfANewRecord) {
    TTableDefinition definition = CompanyDefinition();
    const std::vector<std::pair<int, const char*>> defaults = {
        {2, "Sem nome"},      {3, "SP"},          {5, "2024-02-29"}, {6, "12.345"},
        {7, "TRUE"},          {8, "-9000000000"}, {9, "1.5"},        {10, "13:30"},
        {11, "CURRENT_DATE"}, {12, "-7"},         {13, "65535"},     {4, "CURRENT_GUID"},
    };
    for (const auto& [number, text] : defaults) {
        definition.Fields[static_cast<std::size_t>(number - 1)].DefaultValue.assign(text);
    }
    definition.Fields[3].Size = 38;
    definition.Fields[3].CharCase = 0;
    auto cursor = OpenNew(definition);
    std::fill(record.begin(), record.end(), 0xAA);
    const double today =
        platform::TimeStampToMSecs(platform::DateTimeToTimeStamp(platform::Date()));
    cursor->InitRecord(record.data());

    struct DefaultCase {
        int field;
        std::vector<std::uint8_t> stored;
    };
    const std::vector<DefaultCase> cases = {
        {1, {}},
        {2, Text("Sem nome", 11)},
        {3, Text("SP", 6)},
        {5, I32(platform::DateTimeToTimeStamp(platform::EncodeDate(2024, 2, 29)).Date)},
        {6, Bcd("12.35", 2)},
        {7, Bytes({1, 0})},
        {8, I64(-9'000'000'000)},
        {9, F64(1.5)},
        {10, I32(13 * 3'600'000 + 30 * 60'000)},
        {11, F64(today)},
        {12, Bytes({0xF9, 0xFF})},
        {13, Bytes({0xFF, 0xFF})},
    };
    for (const DefaultCase& c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<std::uint8_t> read(cursor->GetFieldDef(c.field).PhysicalSize);
        EXPECT_EQ(cursor->GetFieldValue(c.field, record.data(), read.data()), c.stored.empty());
        if (!c.stored.empty()) {
            EXPECT_EQ(read, c.stored);
        }
    }
    std::vector<std::uint8_t> guid(39);
    ASSERT_FALSE(cursor->GetFieldValue(4, record.data(), guid.data()));
    EXPECT_EQ(guid[0], '{');
    EXPECT_EQ(guid[37], '}');
    std::vector<std::uint8_t> second(record.size());
    cursor->InitRecord(second.data());
    EXPECT_NE(std::memcmp(second.data() + cursor->GetFieldDef(4).Offset,
                          record.data() + cursor->GetFieldDef(4).Offset, 39),
              0)
        << "every new record gets a new GUID";
}

TEST_F(CursorFieldsTest, RequiredMinimumAndMaximum) {
    struct LimitCase {
        const char* what;
        TFieldDescriptor field;
        std::vector<std::uint8_t> value;  // empty: NULL
        int code;
    };
    auto with = [](TFieldDescriptor field, bool required, const char* minimum,
                   const char* maximum) {
        field.Required = required ? 1 : 0;
        field.MinValue.assign(minimum);
        field.MaxValue.assign(maximum);
        return field;
    };
    const TFieldDescriptor name = Field(2, "Nome", T::String, 10);
    const TFieldDescriptor flag = Field(2, "Ativo", T::Boolean);
    const TFieldDescriptor total = Field(2, "Total", T::LargeInt);
    const TFieldDescriptor start = Field(2, "Inicio", T::Date);
    const TFieldDescriptor amount = [] {
        TFieldDescriptor f = Field(2, "Valor", T::Bcd, 20);
        f.Decimals = 2;
        return f;
    }();
    const TFieldDescriptor rate = Field(2, "Taxa", T::Float);
    const TFieldDescriptor count = Field(2, "Qtd", T::SmallInt);
    const std::int32_t day = platform::DateTimeToTimeStamp(platform::EncodeDate(2022, 1, 1)).Date;
    const std::vector<LimitCase> cases = {
        {"required text given", with(name, true, "", ""), Text("x", 11), 0},
        {"required empty text", with(name, true, "", ""), {}, KESTRA_REQDERR},
        {"NULL text is the empty text", with(name, false, "B", ""), {}, KESTRA_MINVALERR},
        {"text below minimum", with(name, false, "B", ""), Text("Abc", 11), KESTRA_MINVALERR},
        {"text at minimum", with(name, false, "B", ""), Text("B", 11), 0},
        {"text above maximum", with(name, false, "", "M"), Text("Zeta", 11), KESTRA_MAXVALERR},
        {"NULL number passes limits", with(total, false, "1", "2"), {}, 0},
        {"true above FALSE", with(flag, false, "", "FALSE"), Bytes({1, 0}), KESTRA_MAXVALERR},
        {"false below TRUE", with(flag, false, "TRUE", ""), Bytes({0, 0}), KESTRA_MINVALERR},
        {"true at TRUE", with(flag, false, "TRUE", "TRUE"), Bytes({1, 0}), 0},
        {"64-bit maximum, one below", with(total, false, "", "5000000000"), I64(4'999'999'999), 0},
        {"64-bit maximum, one above", with(total, false, "", "5000000000"), I64(5'000'000'001),
         KESTRA_MAXVALERR},
        {"date below minimum", with(start, false, "2022-01-02", ""), I32(day), KESTRA_MINVALERR},
        {"date at maximum", with(start, false, "", "2022-01-01"), I32(day), 0},
        {"amount above maximum", with(amount, false, "", "100.00"), Bcd("100.01", 2),
         KESTRA_MAXVALERR},
        {"amount at maximum", with(amount, false, "", "100.00"), Bcd("100", 2), 0},
        {"float below minimum", with(rate, false, "0.5", ""), F64(0.25), KESTRA_MINVALERR},
        {"negative small integer", with(count, false, "-3", "3"), Bytes({0xFD, 0xFF}), 0},
        {"small integer below", with(count, false, "-3", "3"), Bytes({0xFC, 0xFF}),
         KESTRA_MINVALERR},
    };
    int table = 0;
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTableDefinition definition;
        definition.Fields = {Field(1, "Cod", T::Integer), c.field};
        const std::string tableName = "Limites" + std::to_string(++table);
        auto cursor = OpenNew(definition, tableName);
        if (!c.value.empty()) cursor->SetFieldValue(2, record.data(), c.value.data());
        const TRaised raised = Raised([&] { cursor->CheckConstraints(record.data()); });
        EXPECT_EQ(raised.Code, c.code);
        if (c.code != 0) {
            EXPECT_EQ(raised.Field, c.field.Name.view());
            EXPECT_EQ(raised.Table, tableName);
        }
    }
}

TEST_F(CursorFieldsTest, RecordHash) {
    // Without BLOB fields: the digest of everything after the record header.
    auto plain = OpenNew(CompanyDefinition());
    const std::vector<std::uint8_t> value = I32(5);
    plain->SetFieldValue(1, record.data(), value.data());
    EXPECT_EQ(plain->ComputeRecordHash(record.data()),
              MD5Buffer(record.data() + kRecordHeaderSize, record.size() - kRecordHeaderSize));
    std::vector<std::uint8_t> changedHeader = record;
    changedHeader[5] = 99;  // the RecordID
    EXPECT_EQ(plain->ComputeRecordHash(changedHeader.data()),
              plain->ComputeRecordHash(record.data()));

    // With BLOB fields: the BLOB reference counts as zero, the other fields count.
    auto withBlob = OpenNew(AgencyDefinition(), "Agencias");
    withBlob->SetFieldValue(2, record.data(), Text("Nome", 5).data());
    const TMD5Digest before = withBlob->ComputeRecordHash(record.data());
    withBlob->SetFieldValue(3, record.data(), I32(-4).data());
    EXPECT_EQ(withBlob->ComputeRecordHash(record.data()), before);
    withBlob->SetFieldValue(2, record.data(), Text("Outro", 6).data());
    EXPECT_NE(withBlob->ComputeRecordHash(record.data()), before);
}

}  // namespace
}  // namespace engine::cursor::cursortest
