// Field values through the cursor: every type written and read back, NULL included; the
// descriptor lookups; defaults of a new record; the record hash; required, minimum and maximum.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/CursorFilter.h"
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
    // Fields hold thirteen columns numbered 1 to 13, and every later test names them by those
    // numbers; the vector index is one less than the field number.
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
    // Index 3 is field number 4, Sigla; with this CharCase the values test expects "dir-a" to read
    // back as "DIR-A".
    definition.Fields[3].CharCase = 2;
    // Index 5 is field number 6, Valor, the BCD amount; two decimals match the Bcd(literal, 2)
    // buffers the tests build for it.
    definition.Fields[5].Decimals = 2;
    return definition;
}

// Each int is cut to its low byte, so the tests can spell small little-endian values by hand, e.g.
// {0xFE, 0xFF} is the SmallInt -2.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

// A zero-filled buffer of size bytes with at most size bytes of text copied in; e.g.
// Text("Agencia", 11) gives seven letters and four zeros. The tests pass one byte more than the
// field's declared size, so stored texts keep a terminating zero.
std::vector<std::uint8_t> Text(std::string_view text, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), size));
    return bytes;
}

// Little-endian four-byte image of the integer, the layout the cursor reads for Integer, Date and
// Time fields and BLOB references.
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

// The cast keeps the two's-complement bits, so -9'000'000'000 is stored as the same eight bytes a
// LargeInt field holds.
std::vector<std::uint8_t> I64(std::int64_t v) {
    std::vector<std::uint8_t> bytes(8);
    StoreU64LE(bytes.data(), static_cast<std::uint64_t>(v));
    return bytes;
}

// Parses the literal, converts it to a TBcd with the given decimals and returns the struct's raw
// bytes; a failed conversion fails the test but still returns the bytes.
std::vector<std::uint8_t> Bcd(std::string_view literal, int decimals) {
    TBcd bcd;
    EXPECT_TRUE(CurrencyToBcd(decimals, ParseCurrencyLiteral(literal), bcd));
    std::vector<std::uint8_t> bytes(sizeof bcd);
    std::memcpy(bytes.data(), &bcd, sizeof bcd);
    return bytes;
}

// Fixture whose OpenNew creates a table, opens a cursor on it and sizes the shared record buffer
// to that cursor's record.
class CursorFieldsTest : public CursorTest {
  protected:
    // An open cursor on a new table of the definition.
    std::unique_ptr<TDataCursor> OpenNew(TTableDefinition definition,
                                         std::string_view table = "Empresas") {
        // The table must exist and the cursor be open before GetRecordSize gives the size the
        // buffer is made with.
        Create(std::move(definition), table);
        auto cursor = Cursor(table);
        cursor->OpenCursor();
        record.assign(cursor->GetRecordSize(), 0);
        return cursor;
    }
    // Scratch record reused by every case; each OpenNew call replaces it, so a test that opens a
    // second table (RecordHash) works on a buffer of the new size.
    std::vector<std::uint8_t> record;
};

// Writes each value through SetFieldValue into a fresh record, reads it back, then checks the NULL
// path for the same field.
TEST_F(CursorFieldsTest, ValuesOfEveryTypeAreStoredAndReadBack) {
    auto cursor = OpenNew(CompanyDefinition());
    struct ValueCase {
        const char* what;
        int field;
        std::vector<std::uint8_t> given;
        // Besides NULL, the cases show texts losing trailing blanks, over-long texts cut to the
        // field's ten characters, the fixed-width field keeping its blanks and a nonzero boolean
        // stored as 1.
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
        // 0xAA everywhere makes a write outside the field visible.
        std::fill(record.begin(), record.end(), 0xAA);
        const TFieldDescriptor& field = cursor->GetFieldDef(c.field);
        cursor->SetFieldValue(c.field, record.data(), c.given.data());
        // Prefilled with 0xCC, so bytes a read leaves alone stay visible in the comparison.
        std::vector<std::uint8_t> read(field.PhysicalSize, 0xCC);
        // GetFieldValue returns true when the field is NULL.
        const bool isNull = cursor->GetFieldValue(c.field, record.data(), read.data());
        EXPECT_EQ(isNull, c.stored.empty());
        if (!c.stored.empty()) {
            EXPECT_EQ(read, c.stored);
        }
        // The slot after the field is untouched.
        const std::size_t after = field.Offset + 1u + field.PhysicalSize;
        // The test takes a field to span one byte plus PhysicalSize from Offset; e.g. Cod with
        // PhysicalSize 4 leaves the byte at Offset + 5 as 0xAA. The last field has no byte after
        // it inside the record, so it is skipped.
        if (after < record.size()) {
            EXPECT_EQ(record[after], 0xAA);
        }

        // No value: NULL, with the value bytes zeroed.
        cursor->SetFieldValue(c.field, record.data(), nullptr);
        // Passing nullptr as the value makes the field NULL, and the read hands back PhysicalSize
        // zero bytes, not the old value.
        EXPECT_TRUE(cursor->GetFieldValue(c.field, record.data(), read.data()));
        EXPECT_EQ(read, std::vector<std::uint8_t>(field.PhysicalSize, 0));
    }
}

// Field 3 of the agency table is the memo. A reference of 0 reads as NULL, a nonzero one reads as
// present unless NullHint is given, and in all four cases the four reference bytes read back
// unchanged.
TEST_F(CursorFieldsTest, BlobReferencesAndOpenHandles) {
    auto cursor = OpenNew(AgencyDefinition(), "Agencias");
    struct BlobCase {
        std::int32_t reference;
        bool nullHint;
        bool isNull;
    };
    for (const BlobCase c : {BlobCase{5, false, false}, BlobCase{0, false, true},
                             BlobCase{-3, false, false}, BlobCase{-3, true, true}}) {
        // The trace names the reference, so a failure points at its case.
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
    // GetFieldDef takes the field number; name lookups below ignore case ("sigla", "VALOR").
    EXPECT_EQ(cursor->GetFieldDef(2).Name.view(), "Nome");
    EXPECT_EQ(cursor->FindFieldDef("sigla").Number, 4);
    EXPECT_TRUE(cursor->FieldExists("VALOR"));
    EXPECT_FALSE(cursor->FieldExists("Obs"));
    // The hidden names map to negative numbers, -1 for the record ID and -2 for the hash, while an
    // unknown name gives 0; FindTableFieldDef answers an unknown name with nullptr instead of
    // raising.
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
    // Field 14 is past the thirteen fields and positions start at 1, so each of these lookups
    // raises KESTRA_OUTOFRANGE naming the field and the table.
    const std::vector<MissingCase> missing = {
        {[&] { cursor->GetFieldDef(14); }, "14"},
        {[&] { cursor->GetFieldDefAt(0); }, "0"},
        {[&] { cursor->FindFieldDef("Obs"); }, "Obs"},
        {[&] { cursor->FindSourceFieldDef("Obs"); }, "Obs"},
    };
    for (const MissingCase& c : missing) {
        // Raised runs the lookup and captures the error it raises.
        const TRaised raised = Raised(c.lookup);
        EXPECT_EQ(raised.Code, KESTRA_OUTOFRANGE) << c.named;
        EXPECT_EQ(raised.Field, c.named);
        EXPECT_EQ(raised.Table, "Empresas");
    }

    // The hidden fields are never NULL and are not set through the field routines.
    TDataCursor::SetRecordID(*cursor->CurrentRecord(), 77);
    // Field number -1 reads the record ID set just above (77), and it reads as not NULL.
    std::uint8_t id[4] = {};
    EXPECT_FALSE(cursor->GetFieldValue(-1, cursor->CurrentRecord()->Data(), id));
    EXPECT_EQ(LoadI32LE(id), 77);
    const std::vector<std::uint8_t> other = I32(9);
    // Writing -1 through SetFieldValue changes nothing: the zeroed record still reads ID 0.
    cursor->SetFieldValue(-1, record.data(), other.data());
    EXPECT_FALSE(cursor->GetFieldValue(-1, record.data(), id));
    EXPECT_EQ(LoadI32LE(id), 0);
    std::uint8_t hash[16];
    // The hash, field -2, comes through GetTableFieldValue into a 16-byte buffer, the size of an
    // MD5 digest.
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
        // Field numbers are 1-based, so number - 1 picks the vector slot.
        definition.Fields[static_cast<std::size_t>(number - 1)].DefaultValue.assign(text);
    }
    // Sigla is widened to 38 characters with no case conversion, so the CURRENT_GUID default fits
    // as generated; the checks below find '{' at byte 0 and '}' at byte 37.
    definition.Fields[3].Size = 38;
    definition.Fields[3].CharCase = 0;
    auto cursor = OpenNew(definition);
    // The 0xAA fill shows InitRecord writing each field, including Cod, which has no default and
    // must read as NULL.
    std::fill(record.begin(), record.end(), 0xAA);
    const double today =
        platform::TimeStampToMSecs(platform::DateTimeToTimeStamp(platform::Date()));
    // Defaults are applied to the buffer by InitRecord, not by a later write.
    cursor->InitRecord(record.data());

    struct DefaultCase {
        int field;
        std::vector<std::uint8_t> stored;
    };
    // The stored forms are worked out from the default texts: "12.345" becomes 12.35 at two
    // decimals, "13:30" becomes 13*3,600,000 + 30*60,000 = 48,600,000 ms, "-7" becomes {0xF9,
    // 0xFF}, "65535" becomes {0xFF, 0xFF}, and CURRENT_DATE becomes today's start as milliseconds.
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
        // A field expected with no stored bytes must read as NULL; any other must read as not NULL
        // with those exact bytes.
        EXPECT_EQ(cursor->GetFieldValue(c.field, record.data(), read.data()), c.stored.empty());
        if (!c.stored.empty()) {
            EXPECT_EQ(read, c.stored);
        }
    }
    std::vector<std::uint8_t> guid(39);
    ASSERT_FALSE(cursor->GetFieldValue(4, record.data(), guid.data()));
    EXPECT_EQ(guid[0], '{');
    EXPECT_EQ(guid[37], '}');
    // A second InitRecord on a fresh buffer must produce a different GUID text in the same 39
    // bytes.
    std::vector<std::uint8_t> second(record.size());
    cursor->InitRecord(second.data());
    EXPECT_NE(std::memcmp(second.data() + cursor->GetFieldDef(4).Offset,
                          record.data() + cursor->GetFieldDef(4).Offset, 39),
              0)
        << "every new record gets a new GUID";
}

// Each case builds a two-field table (Cod, then the field under test as number 2), optionally sets
// a value and expects CheckConstraints to raise the given code, or nothing for 0.
TEST_F(CursorFieldsTest, RequiredMinimumAndMaximum) {
    struct LimitCase {
        const char* what;
        TFieldDescriptor field;
        std::vector<std::uint8_t> value;  // empty: NULL
        int code;
    };
    // Copies the descriptor and sets Required and the limit texts; an empty text means no limit.
    auto with = [](TFieldDescriptor field, bool required, const char* minimum,
                   const char* maximum) {
        field.Required = required ? 1 : 0;
        field.MinValue.assign(minimum);
        field.MaxValue.assign(maximum);
        return field;
    };
    // Every field under test is number 2 because Cod always stands first.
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
    // The day number of 2022-01-01, so the date cases sit exactly at or one day below the limits.
    const std::int32_t day = platform::DateTimeToTimeStamp(platform::EncodeDate(2022, 1, 1)).Date;
    // A NULL text counts as the empty text (below "B"), a NULL number passes any limits, FALSE
    // orders below TRUE, and the LargeInt limit 5,000,000,000 is past the 32-bit range.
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
    // Each case creates its own table, named Limites1, Limites2 and so on.
    int table = 0;
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTableDefinition definition;
        definition.Fields = {Field(1, "Cod", T::Integer), c.field};
        const std::string tableName = "Limites" + std::to_string(++table);
        auto cursor = OpenNew(definition, tableName);
        // With no value the field stays as OpenNew zeroed it.
        if (!c.value.empty()) cursor->SetFieldValue(2, record.data(), c.value.data());
        // A code of 0 means nothing was raised.
        const TRaised raised = Raised([&] { cursor->CheckConstraints(record.data()); });
        EXPECT_EQ(raised.Code, c.code);
        // A raised error names the field under test and that case's own table.
        if (c.code != 0) {
            EXPECT_EQ(raised.Field, c.field.Name.view());
            EXPECT_EQ(raised.Table, tableName);
        }
    }
}

TEST_F(CursorFieldsTest, RecordHash) {
    // Without BLOB fields: the digest of everything after the record header.
    auto plain = OpenNew(CompanyDefinition());
    // With one field set, the hash must equal MD5 over all bytes after kRecordHeaderSize.
    const std::vector<std::uint8_t> value = I32(5);
    plain->SetFieldValue(1, record.data(), value.data());
    EXPECT_EQ(plain->ComputeRecordHash(record.data()),
              MD5Buffer(record.data() + kRecordHeaderSize, record.size() - kRecordHeaderSize));
    // A copy that differs only in a header byte must hash the same, since the header is left out.
    std::vector<std::uint8_t> changedHeader = record;
    changedHeader[5] = 99;  // the RecordID
    EXPECT_EQ(plain->ComputeRecordHash(changedHeader.data()),
              plain->ComputeRecordHash(record.data()));

    // With BLOB fields: the BLOB reference counts as zero, the other fields count.
    auto withBlob = OpenNew(AgencyDefinition(), "Agencias");
    // With a memo, only the other fields are hashed: the BLOB reference counts as zero, so setting
    // it to -4 leaves the hash unchanged, while changing Nome changes it.
    withBlob->SetFieldValue(2, record.data(), Text("Nome", 5).data());
    const TMD5Digest before = withBlob->ComputeRecordHash(record.data());
    withBlob->SetFieldValue(3, record.data(), I32(-4).data());
    EXPECT_EQ(withBlob->ComputeRecordHash(record.data()), before);
    withBlob->SetFieldValue(2, record.data(), Text("Outro", 6).data());
    EXPECT_NE(withBlob->ComputeRecordHash(record.data()), before);
}

}  // namespace
}  // namespace engine::cursor::cursortest

namespace engine::cursor::cursortest {
namespace {

using engine::expr::TExpTreePtr;

// One agency as the test wrote it; NULL values are absent.
struct TAgency {
    // The record ID the fixture expects each agency to get, equal to its loop index i.
    std::int32_t RecordId = 0;
    std::optional<std::int32_t> Cod;
    std::optional<std::string> Nome;
    std::optional<std::string> Obs;
};

// What the computed columns of an agency must hold, worked out here from its values:
// Dez = Cod * 10 + 1, Maiusc = UPPER(Nome), Tamanho = LENGTH(Obs) (0 for NULL), Faixa =
// IF(Cod > 90 THEN 'alto' ELSE 'baixo'); "NULL" for NULL.
std::vector<std::string> ExpectedColumns(const TAgency& a) {
    // Upper-cases byte by byte through unsigned char, so std::toupper never sees a negative value.
    auto upper = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    // Order is Dez, Maiusc, Tamanho, Faixa, matching Columns. E.g. Cod 99 with Nome "ana" and no
    // Obs gives "991", "ANA", "0", "alto"; a NULL Cod gives "NULL" and "baixo", since the IF test
    // is false.
    return {a.Cod ? std::to_string(*a.Cod * 10 + 1) : "NULL", a.Nome ? upper(*a.Nome) : "NULL",
            a.Obs ? std::to_string(a.Obs->size()) : "0", a.Cod && *a.Cod > 90 ? "alto" : "baixo"};
}

class CursorComputedColumnsTest : public CursorTest {
  protected:
    // Agencias (Cod, Nome, Obs memo) with an index on Nome; 60 agencies, some values NULL.
    CursorComputedColumnsTest() {
        // The agency table gains a PorNome index on field 2 beside an empty first descriptor.
        TTableDefinition definition = AgencyDefinition();
        definition.Indexes = {TIndexDescriptor{}, Index("PorNome", {2})};
        Create(definition);
        auto writer = Cursor();
        writer->OpenCursor();
        const char* names[] = {"Rui", "ana", "Eva Lima", "bia"};
        std::vector<std::uint8_t> record(writer->GetRecordSize());
        // For i = 1..60: Cod = 3i except when i is a multiple of 10, Nome = names[i % 4] except
        // for multiples of 7, and Obs is (i % 5)*40 + 1 letters except for multiples of 3. E.g. i
        // = 21 has Cod 63 and neither Nome nor Obs.
        for (int i = 1; i <= 60; ++i) {
            TAgency a;
            if (i % 10 != 0) a.Cod = i * 3;
            if (i % 7 != 0) a.Nome = names[i % 4];
            if (i % 3 != 0) a.Obs = std::string(static_cast<std::size_t>(i % 5) * 40 + 1, 'o');
            // InitRecord clears the previous agency's values, so absent ones are NULL.
            writer->InitRecord(record.data());
            if (a.Cod) writer->SetFieldValue(1, record.data(), I32(*a.Cod).data());
            if (a.Nome) {
                // The text goes in through its c_str pointer; the terminating zero ends the value.
                writer->SetFieldValue(2, record.data(),
                                      reinterpret_cast<const std::uint8_t*>(a.Nome->c_str()));
            }
            if (a.Obs) {
                std::uint32_t size = 0;
                // The memo must be opened for writing on this record before PutBlob writes the
                // text into it.
                writer->OpenBlob(3, record.data(), size, false, true, TBlobOpenMode::ReadWrite);
                writer->PutBlob(3, record.data(), true, static_cast<std::uint32_t>(a.Obs->size()),
                                a.Obs->data(), 0);
            }
            writer->AppendRecord(record.data(), {.ComputeHash = true});
            // Record IDs are taken to run 1..60 in append order; AgencyOf depends on this.
            a.RecordId = i;
            agencies.push_back(a);
        }
    }

    // A cursor whose columns are Cod, Maiusc, Nome, Obs, Dez, Tamanho, Faixa: the four computed
    // ones with their expressions (so a computed column stands where the index's field number
    // would be taken for a stored one).
    std::unique_ptr<TDataCursor> ResultCursor() {
        // Opened in natural order, so record numbers follow append order and agencies[n - 1] is
        // record n.
        auto cursor = Cursor();
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        // Each expression is parsed and verified against the table's own fields before it becomes
        // a column.
        auto parse = [&](const char* text) {
            TExpTreePtr tree(cursor->ParseFilterExpression(text));
            cursor->FilterVerifier().VerifyExpression(tree.get(), false, true);
            return tree;
        };
        TExpTreePtr dez = parse("Cod * 10 + 1");
        TExpTreePtr maiusc = parse("UPPER(Nome)");
        TExpTreePtr tamanho = parse("LENGTH(Obs)");
        TExpTreePtr faixa = parse("IF(Cod > 90 THEN 'alto' ELSE 'baixo')");
        auto computed = [](std::int16_t number, const char* name, TFieldDataType type,
                           std::uint16_t size) {
            TFieldDescriptor field = Field(number, name, type, size);
            field.Computed = 1;
            return field;
        };
        // Positions become 1 Cod, 2 Maiusc, 3 Nome, 4 Obs, 5 Dez, 6 Tamanho, 7 Faixa; the computed
        // columns carry numbers 4-7, past the table's three fields. Faixa's size 5 fits "baixo".
        std::vector<TFieldDescriptor> columns = {
            cursor->GetFieldDefAt(1),          computed(4, "Maiusc", T::String, 40),
            cursor->GetFieldDefAt(2),          cursor->GetFieldDefAt(3),
            computed(5, "Dez", T::Integer, 0), computed(6, "Tamanho", T::Integer, 0),
            computed(7, "Faixa", T::String, 5)};
        // The expressions are attached by position after InstallFieldDefs, so each position must
        // already name a computed column.
        cursor->InstallFieldDefs(columns);
        cursor->SetFieldExpression(2, std::move(maiusc));
        cursor->SetFieldExpression(5, std::move(dez));
        cursor->SetFieldExpression(6, std::move(tamanho));
        cursor->SetFieldExpression(7, std::move(faixa));
        return cursor;
    }

    // The computed columns of a record buffer of the result cursor, as text.
    static std::vector<std::string> Columns(TDataCursor& cursor, const std::uint8_t* record) {
        std::vector<std::string> values;
        // Positions 5, 2, 6, 7 give Dez, Maiusc, Tamanho, Faixa, the order ExpectedColumns uses.
        for (const int position : {5, 2, 6, 7}) {
            // A zeroed 64-byte buffer, so a text value reads as a terminated C string.
            std::vector<std::uint8_t> value(64, 0);
            if (cursor.GetFieldValue(position, record, value.data())) {
                values.emplace_back("NULL");
            } else if (cursor.GetFieldDef(position).DataType == T::Integer) {
                values.push_back(std::to_string(LoadI32LE(value.data())));
            } else {
                values.emplace_back(reinterpret_cast<const char*>(value.data()));
            }
        }
        return values;
    }

    const TAgency& AgencyOf(const std::uint8_t* record) const {
        // Reads the four bytes at offset 5, the RecordID the hash test marks, and turns the
        // 1-based ID into an index into agencies.
        return agencies.at(static_cast<std::size_t>(LoadI32LE(record + 5)) - 1);
    }

    std::vector<TAgency> agencies;
};

// Every record read carries its computed columns, as worked out from its values: walking both
// ways, the current record, a copy of it, and a record read by its slot.
TEST_F(CursorComputedColumnsTest, RecordsReadCarryTheirComputedColumns) {
    auto cursor = ResultCursor();
    EXPECT_TRUE(cursor->HasComputedColumns());
    std::size_t seen = 0;
    for (const bool forward : {true, false}) {
        WalkView(*cursor, forward, [&](const std::uint8_t* record) {
            ++seen;
            EXPECT_EQ(Columns(*cursor, record), ExpectedColumns(AgencyOf(record)))
                << LoadI32LE(record + 5);
        });
    }
    // Each of the 60 agencies is met once in each direction: 120 in all.
    EXPECT_EQ(seen, 2 * agencies.size());
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    // Record number 33 is agencies[32] in natural order; the clone must carry the same computed
    // values as the current record.
    cursor->SetToRecNo(33);
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    EXPECT_EQ(Columns(*cursor, record.data()), ExpectedColumns(agencies[32]));
    std::vector<std::uint8_t> clone(cursor->GetRecordSize());
    ASSERT_EQ(cursor->CloneCurRecord(clone.data()), 0);
    EXPECT_EQ(Columns(*cursor, clone.data()), ExpectedColumns(agencies[32]));
    cursor->FreeAllBlobs(false);
    // Record 14 read by its slot must match agencies[13].
    cursor->ReadRecordByNumber(14);
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    EXPECT_EQ(Columns(*cursor, record.data()), ExpectedColumns(agencies[13]));
}

// Setting a field a computed column reads evaluates the column again at once, in the record
// buffer being built; defaults of a new record count as set.
TEST_F(CursorComputedColumnsTest, SettingAFieldEvaluatesTheColumnsThatReadIt) {
    auto cursor = ResultCursor();
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    // After InitRecord every stored field is NULL, so the columns start as "NULL", "NULL", "0",
    // "baixo".
    cursor->InitRecord(record.data());
    struct TStep {
        int Position;  // of the cursor's columns: 1 Cod, 3 Nome
        std::optional<std::string> Text;
        std::optional<std::int32_t> Number;
        std::vector<std::string> Expected;
    };
    // E.g. Cod 7 gives Dez 71 and "baixo" (7 is not above 90); Cod 95 gives 951 and "alto"; making
    // Cod NULL returns Dez to "NULL" and Faixa to "baixo".
    const TStep steps[] = {
        {1, {}, 7, {"71", "NULL", "0", "baixo"}},
        {3, "joana", {}, {"71", "JOANA", "0", "baixo"}},
        {1, {}, 95, {"951", "JOANA", "0", "alto"}},
        {1, {}, {}, {"NULL", "JOANA", "0", "baixo"}},
        {3, {}, {}, {"NULL", "NULL", "0", "baixo"}},
    };
    for (const TStep& step : steps) {
        if (step.Text) {
            cursor->SetFieldValue(step.Position, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(step.Text->c_str()));
        } else if (step.Number) {
            cursor->SetFieldValue(step.Position, record.data(), I32(*step.Number).data());
        } else {
            cursor->SetFieldValue(step.Position, record.data(), nullptr);
        }
        EXPECT_EQ(Columns(*cursor, record.data()), step.Expected);
    }
    // A computed column is not written by the caller.
    cursor->SetFieldValue(5, record.data(), I32(5).data());
    // Writing 5 straight into Dez leaves it as its expression gives it: NULL, since Cod is NULL.
    EXPECT_EQ(Columns(*cursor, record.data())[0], "NULL");
}

// A filter on computed columns selects what working the columns out for every record selects,
// also where the column's position would name an indexed field of the table.
TEST_F(CursorComputedColumnsTest, FiltersOnComputedColumnsSelectWhatTheValuesSay) {
    auto cursor = ResultCursor();
    struct TCase {
        const char* Text;
        std::function<bool(const std::vector<std::string>&)> Accepts;
    };
    // Each case pairs a filter text with a test over the worked-out column strings, whose order is
    // Dez, Maiusc, Tamanho, Faixa.
    const TCase cases[] = {
        {"Maiusc = 'RUI'", [](const auto& c) { return c[1] == "RUI"; }},
        {"Dez > 500 AND Faixa = 'alto'",
         [](const auto& c) { return c[0] != "NULL" && std::stoi(c[0]) > 500 && c[3] == "alto"; }},
        {"Tamanho = 0 OR Tamanho > 100",
         [](const auto& c) { return c[2] == "0" || std::stoi(c[2]) > 100; }},
        {"Nome = 'Rui' AND Dez < 100",
         [](const auto& c) { return c[1] == "RUI" && c[0] != "NULL" && std::stoi(c[0]) < 100; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        std::vector<std::int32_t> expected;
        for (const TAgency& a : agencies) {
            // "Nome = 'Rui'" is case-sensitive: of the names only "Rui" upper-cases to RUI.
            if (std::string(c.Text).starts_with("Nome") &&
                a.Nome != std::optional<std::string>("Rui")) {
                continue;
            }
            // Expected IDs are collected in append order, the order a forward walk in natural
            // order meets them.
            if (c.Accepts(ExpectedColumns(a))) expected.push_back(a.RecordId);
        }
        TFilter* filter = cursor->AddFilter({.Text = c.Text});
        cursor->ActivateFilter(filter);
        std::vector<std::int32_t> walked;
        WalkView(*cursor, true,
                 [&](const std::uint8_t* record) { walked.push_back(LoadI32LE(record + 5)); });
        EXPECT_EQ(walked, expected);
        // The view's record count must match the number of IDs walked.
        EXPECT_EQ(cursor->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
        // Dropped so that the next case starts from the unfiltered cursor.
        cursor->DropFilter(filter);
    }
}

}  // namespace
}  // namespace engine::cursor::cursortest
