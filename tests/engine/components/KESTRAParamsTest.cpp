// Query parameters: reading statements with their ":name" markers, finding parameters by name,
// values and their types, and the parameter records that reach a statement handle, byte by
// byte, with the limits of the record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/KESTRAParams.h"
#include "engine/expr/ExpToken.h"
#include "engine/sql/QueryStatement.h"
#include "platform/core/Bcd.h"
#include "platform/core/DateTime.h"
#include "tests/engine/components/DataSetTestTools.h"

namespace engine::components {
namespace {

using componenttest::DataSetTest;
using componenttest::ErrorOf;
using engine::storage::TFieldDataType;
using engine::storage::TFieldSubType;
using platform::Variant;
using platform::data::TFieldType;

// Collects the names in list order, with each name written as it was parsed or added.
std::vector<std::string> Names(const TKESTRAParams& params) {
    std::vector<std::string> names;
    for (int i = 0; i < params.Count(); ++i) {
        names.push_back(static_cast<const TKESTRAParam*>(params.Items(i))->Name());
    }
    return names;
}

TEST(ParseSQL, ParametersBecomeMarkersOutsideQuotesBracketsAndComments) {
    // Sql is CP1252 and the names are UTF-8: the byte \xF3 in the Código case comes back as "ó".
    struct TCase {
        std::string_view Name;
        std::string_view Sql;  // CP1252
        std::string_view Converted;
        std::vector<std::string> Params;  // UTF-8
    };
    // Each marker outside quotes, brackets and comments becomes '?' and adds a name. A quoted name
    // undoubles its quotes. '$', '!' and '@' join a name but '+' ends it. A bare colon gives '?'
    // and no name. The ';' itself is left out of the converted text, while the blanks and comment
    // after it are kept.
    const TCase cases[] = {
        {"two columns compared with two parameters",
         "SELECT * FROM Trabalhos WHERE CodEmpresa = :A AND CodTrabalho = :B",
         "SELECT * FROM Trabalhos WHERE CodEmpresa = ? AND CodTrabalho = ?",
         {"A", "B"}},
        {"a time in quotes stays", "SELECT * FROM t WHERE h = '10:30' AND n = :N",
         "SELECT * FROM t WHERE h = '10:30' AND n = ?", {"N"}},
        {"a doubled quote does not end the text", "SELECT * FROM t WHERE a = 'it''s :not' OR b=:p",
         "SELECT * FROM t WHERE a = 'it''s :not' OR b=?", {"p"}},
        {"a quoted name and a name in brackets", "SELECT \"x:y\", [a:b] FROM t",
         "SELECT \"x:y\", [a:b] FROM t", {}},
        {"comments of both kinds", "-- :x\r\nSELECT 1 /* :y\r\n; */ FROM t WHERE a = :z",
         "-- :x\r\nSELECT 1 /* :y\r\n; */ FROM t WHERE a = ?", {"z"}},
        {"a parameter name in double quotes", "UPDATE t SET a = :\"meu \"\"nome\"\"\" WHERE 1=1",
         "UPDATE t SET a = ? WHERE 1=1", {"meu \"nome\""}},
        {"a parameter name in brackets", "UPDATE t SET a = :[meu nome]",
         "UPDATE t SET a = ?", {"meu nome"}},
        {"identifier characters and the extra ones", "SELECT :a_1$b!c@d+:C\xF3" "digo FROM t",
         "SELECT ?+? FROM t", {"a_1$b!c@d", "Código"}},
        {"the same name twice gives two items", "SELECT * FROM t WHERE a = :x OR b = :X",
         "SELECT * FROM t WHERE a = ? OR b = ?", {"x", "X"}},
        {"a colon without a name is still a marker", "SELECT a FROM t WHERE b = : c",
         "SELECT a FROM t WHERE b = ? c", {}},
        {"an unterminated text runs to the end", "SELECT 'abc :x; FROM t",
         "SELECT 'abc :x; FROM t", {}},
        {"an unterminated comment runs to the end", "SELECT a /* :x; FROM t",
         "SELECT a /* :x; FROM t", {}},
        {"a statement ends at ';' and takes the blanks and comments after it",
         "DELETE FROM a WHERE k = :k ;  -- fim\r\n DELETE FROM b",
         "DELETE FROM a WHERE k = ?   -- fim\r\n ", {"k"}},
        {"a ';' in a text, in brackets or in a comment does not end it",
         "UPDATE t SET a = ';' , [b;c] = 1 /* ; */ WHERE d = :d",
         "UPDATE t SET a = ';' , [b;c] = 1 /* ; */ WHERE d = ?", {"d"}},
    };
    // Each case uses a fresh list and position, and create is true, so the list holds only that
    // text's names.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKESTRAParams params;
        TSqlPosition at;
        std::string converted;
        params.ParseSQL(c.Sql, at, true, converted);
        EXPECT_EQ(converted, c.Converted);
        EXPECT_EQ(Names(params), c.Params);
    }
}

TEST(ParseSQL, StatementsAreReadOneByOneWithTheirPlaceInTheWholeText) {
    // Three statements on one line, then two on lines of their own, as a query joins its lines.
    const std::string sql =
        "DELETE FROM a; DELETE FROM b WHERE k = :k; DELETE FROM c\r\n"
        "UPDATE d SET x = 1\r\n"
        "  WHERE y = :y;\r\n"
        "INSERT INTO e VALUES (:v)\r\n";
    struct TStatement {
        std::string_view Converted;
        std::int32_t Line, Column;  // where it begins
        std::vector<std::string> Params;
    };
    // "DELETE FROM c" has no ';', so the third statement runs across the line breaks up to the ';'
    // after :y. The second statement starts at column 16, just past "DELETE FROM a; ", which is 15
    // characters.
    const TStatement expected[] = {
        {"DELETE FROM a ", 1, 1, {}},
        {"DELETE FROM b WHERE k = ? ", 1, 16, {"k"}},
        {"DELETE FROM c\r\nUPDATE d SET x = 1\r\n  WHERE y = ?\r\n", 1, 44, {"y"}},
        {"INSERT INTO e VALUES (?)\r\n", 4, 1, {"v"}},
    };
    // The list and position are reused across calls. Each call reads the next statement from at
    // and refills the list with that statement's names only.
    TKESTRAParams params;
    TSqlPosition at;
    for (const TStatement& statement : expected) {
        SCOPED_TRACE(statement.Converted);
        std::string converted;
        params.ParseSQL(sql, at, true, converted);
        EXPECT_EQ(converted, statement.Converted);
        EXPECT_EQ(at.StatementLine, statement.Line);
        EXPECT_EQ(at.StatementColumn, statement.Column);
        EXPECT_EQ(Names(params), statement.Params);
        // Each statement but the last leaves the position on the next one's first character.
        if (at.Position <= static_cast<std::int32_t>(sql.size())) {
            EXPECT_NE(sql[static_cast<std::size_t>(at.Position - 1)], ' ');
        }
    }
    EXPECT_EQ(at.Position, static_cast<std::int32_t>(sql.size()) + 1);
    EXPECT_EQ(at.Line, 5);
    EXPECT_EQ(at.Column, 1);

    // Without create the list stays as it is; only the text and the position move.
    params.Clear();
    params.AddParam("kept");
    TSqlPosition again;
    std::string converted;
    params.ParseSQL(sql, again, false, converted);
    EXPECT_EQ(converted, "DELETE FROM a ");
    EXPECT_EQ(Names(params), std::vector<std::string>{"kept"});
}

TEST(Params, ParamByNameIgnoresCaseAndNamesTheQueryWhenMissing) {
    platform::TComponent query(nullptr);
    query.SetName("QueryTemp");
    TKESTRAParams params(&query);
    params.AddParam("CodEmpresa");
    params.AddParam("Situação");
    // Lookups fold case, including the accented letters of "Situação".
    EXPECT_EQ(&params.ParamByName("codempresa"), params.FindParam("CODEMPRESA"));
    EXPECT_EQ(&params.ParamByName("SITUAÇÃO"), params.Items(1));
    EXPECT_EQ(params.FindParam("Outro"), nullptr);
    // With an owner the message begins with the owner's name; the orphan list's message has no
    // prefix.
    EXPECT_EQ(ErrorOf([&] { params.ParamByName("Outro"); }),
              "QueryTemp: Parametro \"Outro\" não encontrado");
    TKESTRAParams orphan;
    EXPECT_EQ(ErrorOf([&] { orphan.ParamByName("X"); }), "Parametro \"X\" não encontrado");
}

// Names that differ only in case share one value and one type; the third marker keeps its own.
TEST(Params, ItemsOfOneNameShareOneValue) {
    TKESTRAParams params;
    TSqlPosition at;
    std::string converted;
    params.ParseSQL("SELECT * FROM t WHERE a = :cod OR b = :COD OR c = :outro", at, true,
                    converted);
    ASSERT_EQ(params.Count(), 3);
    params.ParamByName("Cod").SetAsInteger(7);
    EXPECT_EQ(params[1]->AsInteger(), 7);
    EXPECT_EQ(static_cast<TKESTRAParam*>(params.Items(1))->DataType(), TFieldType::ftInteger);
    EXPECT_TRUE(params[2]->IsNull());
    // Renaming the first item hands the shared value over to the second name's own item.
    static_cast<TKESTRAParam*>(params.Items(0))->SetName("primeiro");
    EXPECT_TRUE(static_cast<TKESTRAParam*>(params.Items(1))->IsNull());
}

TEST(Params, ValuesTypesAndTheirReading) {
    TKESTRAParam p;
    // A new parameter is null, unbound and of unknown type, and it reads as "" and 0.
    EXPECT_TRUE(p.IsNull());
    EXPECT_FALSE(p.Bound());
    EXPECT_EQ(p.DataType(), TFieldType::ftUnknown);
    EXPECT_EQ(p.AsString(), "");
    EXPECT_EQ(p.AsInteger(), 0);

    // Without a type, the value's kind chooses one.
    struct TKind {
        Variant Value;
        TFieldType Type;
    };
    const TKind kinds[] = {
        {Variant(std::int16_t{2}), TFieldType::ftSmallint},
        {Variant(std::uint8_t{2}), TFieldType::ftSmallint},
        {Variant(std::int32_t{2}), TFieldType::ftInteger},
        {Variant(std::uint32_t{2}), TFieldType::ftInteger},
        {Variant(2.5), TFieldType::ftFloat},
        {Variant(2.5f), TFieldType::ftFloat},
        {Variant(platform::Currency::FromRaw(25000)), TFieldType::ftBCD},
        {Variant::FromDate(44500.5), TFieldType::ftDateTime},
        {Variant("texto"), TFieldType::ftString},
        {Variant(true), TFieldType::ftBoolean},
        {Variant(std::uint16_t{2}), TFieldType::ftWord},
        {Variant(std::int64_t{2}), TFieldType::ftLargeint},
        {Variant::Null(), TFieldType::ftUnknown},
    };
    // Setting any value binds the parameter. A Null binds it too but leaves the type unknown.
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(platform::VarTypeAsText(kind.Value.VarType()));
        TKESTRAParam q;
        q.SetValue(kind.Value);
        EXPECT_EQ(q.DataType(), kind.Type);
        EXPECT_TRUE(q.Bound());
        EXPECT_EQ(q.IsNull(), kind.Value.IsNull());
    }

    // Booleans read as "Verdadeiro" and "Falso", and floats read with a comma as decimal
    // separator.
    p.SetAsBoolean(true);
    EXPECT_EQ(p.AsString(), "Verdadeiro");
    p.SetAsBoolean(false);
    EXPECT_EQ(p.AsString(), "Falso");
    // A text holding digits reads as an integer and as a float.
    p.SetAsString("12");
    EXPECT_EQ(p.AsInteger(), 12);
    EXPECT_DOUBLE_EQ(p.AsFloat(), 12.0);
    p.SetAsFloat(2.5);
    EXPECT_EQ(p.AsString(), "2,5");
    p.SetAsDate(platform::EncodeDate(2022, 5, 3));
    EXPECT_DOUBLE_EQ(p.AsDateTime(), platform::EncodeDate(2022, 5, 3));

    // A change of type at run time discards the value; Clear keeps the type.
    p.SetAsInteger(5);
    p.SetDataType(TFieldType::ftInteger);
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(p.AsInteger(), 0);
    p.SetAsInteger(5);
    p.Clear();
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(p.DataType(), TFieldType::ftInteger);
}

// AssignValues matches names without regard to case. A name only in the target is left null and
// unbound, and a name only in the source is not added.
TEST(Params, AssignValuesCopiesByNameAndIsEqualComparesInOrder) {
    TKESTRAParams older;
    older.AddParam("Cod").SetAsInteger(3);
    older.AddParam("Nome").SetAsString("Agência");
    older.AddParam("Solto").SetAsFloat(1.5);
    TKESTRAParams newer;
    newer.AddParam("NOME");
    newer.AddParam("Cod");
    newer.AddParam("Novo");
    newer.AssignValues(older);
    // The name comes with the value, as the other list writes it.
    EXPECT_EQ(newer.ParamByName("nome").AsString(), "Agência");
    EXPECT_EQ(newer.ParamByName("Cod").AsInteger(), 3);
    EXPECT_TRUE(newer.ParamByName("Novo").IsNull());
    EXPECT_FALSE(newer.ParamByName("Novo").Bound());
    EXPECT_EQ(newer.FindParam("Solto"), nullptr);

    // Assign copies the whole list; IsEqual then holds until any value differs.
    TKESTRAParams copy;
    copy.Assign(&older);
    EXPECT_TRUE(copy.IsEqual(older));
    copy.ParamByName("Cod").SetAsInteger(4);
    EXPECT_FALSE(copy.IsEqual(older));
}

// ---- Parameter records ------------------------------------------------------------------------

std::string Raw(const void* data, std::size_t size) {
    // Gives the raw bytes at data, for byte-by-byte comparison with a record or marker.
    return std::string(static_cast<const char*>(data), size);
}
template <typename T>
std::string Raw(T value) {
    // Gives the value's object representation, in the machine's own byte order.
    return Raw(&value, sizeof value);
}

// One kind of parameter: how to set it, the descriptor the record should carry, whether the value
// is present, and the bytes the statement's marker must hold.
struct TBinding {
    std::string_view Name;
    std::function<void(TKESTRAParam&)> Set;
    TFieldDataType Type;
    TFieldSubType SubType;
    std::uint16_t Size;    // in the record
    bool Present;
    std::string Bytes;     // what the statement's marker holds (a BLOB: its content)
    std::uint8_t Decimals = 0;
};

std::vector<TBinding> Bindings() {
    using D = TFieldDataType;
    using S = TFieldSubType;
    // dayNumber is the date part of the timestamp that the Date and Timestamp slots use.
    const platform::TDateTime day = platform::EncodeDate(2022, 5, 3);
    // 10:30:15.250 is (10·3600 + 30·60 + 15)·1000 + 250 = 37,815,250 ms, the Time value below.
    const platform::TDateTime time = platform::EncodeTime(10, 30, 15, 250);
    const std::int32_t dayNumber = platform::DateTimeToTimeStamp(day).Date;
    platform::TBcd bcd;
    // Raw 12500 reads as 1.25 in the currency case, so raw 123456 stands for 12.3456. It is stored
    // with precision 32 and 4 decimals.
    platform::CurrToBCD(platform::Currency::FromRaw(123456), bcd, 32, 4);
    // 512 characters is the longest text; one more turns it into a memo.
    const std::string long513(513, 'x');
    const std::string long512(512, 'y');
    // The size of a Blob slot depends on the pointer width: 12 bytes with 8-byte pointers.
    constexpr std::uint16_t kBlob = 4 + sizeof(void*);
    // A text slot is its length plus a terminating zero: "Agência" takes 7 bytes plus 1. "abc  "
    // keeps size 6 but its blanks become zeros. Empty or blank-only texts are absent. Booleans
    // take 2 bytes, and currency is sent as a float with the Money subtype.
    return {
        {"integer", [](auto& p) { p.SetAsInteger(42); }, D::Integer, S::None, 4, true,
         Raw(std::int32_t{42})},
        {"negative smallint", [](auto& p) { p.SetAsSmallInt(-2); }, D::SmallInt, S::None, 2,
         true, Raw(std::int16_t{-2})},
        {"word", [](auto& p) { p.SetAsWord(65535); }, D::Word, S::None, 2, true,
         Raw(std::uint16_t{65535})},
        {"boolean true", [](auto& p) { p.SetAsBoolean(true); }, D::Boolean, S::None, 2, true,
         Raw(std::int16_t{1})},
        {"boolean false", [](auto& p) { p.SetAsBoolean(false); }, D::Boolean, S::None, 2, true,
         Raw(std::int16_t{0})},
        {"largeint", [](auto& p) { p.SetAsLargeInt(std::int64_t{1} << 40); }, D::LargeInt,
         S::None, 8, true, Raw(std::int64_t{1} << 40)},
        {"float", [](auto& p) { p.SetAsFloat(-1.5); }, D::Float, S::None, 8, true, Raw(-1.5)},
        {"currency", [](auto& p) { p.SetAsCurrency(platform::Currency::FromRaw(12500)); },
         D::Float, S::Money, 8, true, Raw(1.25)},
        {"bcd", [](auto& p) { p.SetAsBCD(platform::Currency::FromRaw(123456)); }, D::Bcd, S::None,
         34, true, Raw(&bcd, sizeof bcd), 4},
        {"date", [day](auto& p) { p.SetAsDate(day); }, D::Date, S::None, 4, true,
         Raw(dayNumber)},
        {"time", [time](auto& p) { p.SetAsTime(time); }, D::Time, S::None, 4, true,
         Raw(std::int32_t{37'815'250})},
        {"date and time", [day, time](auto& p) { p.SetAsDateTime(day + time); }, D::Timestamp,
         S::None, 8, true,
         Raw(static_cast<double>(dayNumber) * platform::MSecsPerDay + 37'815'250)},
        {"text in CP1252", [](auto& p) { p.SetAsString("Agência"); }, D::String, S::None, 8, true,
         std::string("Ag\xEAncia\0", 8)},
        {"trailing blanks go", [](auto& p) { p.SetAsString("abc  "); }, D::String, S::None, 6,
         true, std::string("abc\0\0\0", 6)},
        {"an empty text is NULL", [](auto& p) { p.SetAsString(""); }, D::String, S::None, 1, false,
         std::string(1, '\0')},
        {"blanks alone are NULL", [](auto& p) { p.SetAsString("   "); }, D::String, S::None, 4,
         false, std::string(4, '\0')},
        {"a fixed-length text keeps its blanks",
         [](auto& p) {
             // A fixed-length text keeps its blanks, giving 4 bytes plus the zero.
             p.SetDataType(TFieldType::ftFixedChar);
             p.SetValue(Variant("ab  "));
         },
         D::String, S::FixedChar, 5, true, std::string("ab  \0", 5)},
        {"512 characters are still a text", [long512](auto& p) { p.SetAsString(long512); },
         D::String, S::None, 513, true, long512 + '\0'},
        {"513 characters become a memo", [long513](auto& p) { p.SetAsString(long513); }, D::Blob,
         S::Memo, kBlob, true, long513},
        {"memo", [](auto& p) { p.SetAsMemo("linha\r\nsegunda ç"); }, D::Blob, S::Memo, kBlob, true,
         "linha\r\nsegunda \xE7"},
        {"blob bytes as they are", [](auto& p) { p.SetAsBlob(std::string("\x01\x00\xFF", 3)); },
         D::Blob, S::None, kBlob, true, std::string("\x01\x00\xFF", 3)},
        {"bytes",
         [](auto& p) {
             p.SetDataType(TFieldType::ftBytes);
             p.SetValue(Variant::ArrayOf({Variant(std::uint8_t{1}), Variant(std::uint8_t{255})}));
         },
         D::Bytes, S::None, 2, true, "\x01\xFF"},
        {"a typed NULL",
         [](auto& p) {
             // Typed but null: absent, with a zeroed 4-byte slot.
             p.SetDataType(TFieldType::ftInteger);
             p.SetValue(Variant::Null());
         },
         D::Integer, S::None, 4, false, std::string(4, '\0')},
    };
}

class ParamRecordTest : public DataSetTest {
  protected:
    // One agency and a prepared statement with exactly one marker, which receives every binding.
    void SetUp() override {
        DataSetTest::SetUp();
        CreateAgencias(1);
        handle = std::make_unique<engine::sql::TQueryStatement>(database->EngineDirectory());
        handle->Prepare("SELECT Cod FROM Agencias WHERE Cod = ?");
        ASSERT_EQ(handle->ParamCount(), 1);
    }
    void TearDown() override {
        handle.reset();
        DataSetTest::TearDown();
    }
    std::unique_ptr<engine::sql::TQueryStatement> handle;
};

// Each binding becomes a one-parameter record. Its first byte is the presence flag and the value
// follows, so the data is Size + 1 bytes long and the descriptor's Offset is 0.
TEST_F(ParamRecordTest, EachTypeReachesTheStatementInTheEngineLayout) {
    for (const TBinding& b : Bindings()) {
        SCOPED_TRACE(b.Name);
        TKESTRAParams params;
        TKESTRAParam& p = params.AddParam("P");
        b.Set(p);
        const TBuiltStatementParams built = params.BuildStatementParams();
        ASSERT_EQ(built.Descriptors.size(), 1u);
        const auto& d = built.Descriptors[0];
        EXPECT_EQ(d.Number, 1);
        EXPECT_EQ(d.Name.view(), "P");
        EXPECT_EQ(d.DataType, b.Type);
        EXPECT_EQ(d.SubType, b.SubType);
        EXPECT_EQ(d.Size, b.Size);
        EXPECT_EQ(d.Decimals, b.Decimals);
        EXPECT_EQ(d.Offset, 0);
        ASSERT_EQ(built.Data.size(), b.Size + 1u);
        EXPECT_EQ(built.Data[0], b.Present ? 1 : 0);

        // The record is then given to the statement, and its single marker must hold the same
        // type, nullness and bytes.
        handle->AssignParams(built.View());
        const engine::expr::TExpToken& marker = *handle->Parameters()[0];
        EXPECT_EQ(marker.DataType, b.Type);
        EXPECT_EQ(marker.SubType, b.SubType);
        EXPECT_EQ(marker.IsNull, !b.Present);
        // A memo marker holds one extra zero byte after its content, and that byte is counted in
        // Size.
        const std::size_t memoZero = b.SubType == TFieldSubType::Memo ? 1 : 0;
        ASSERT_EQ(static_cast<std::size_t>(marker.Size), b.Bytes.size() + memoZero);
        EXPECT_EQ(Raw(marker.Value(), b.Bytes.size()), b.Bytes);
        EXPECT_EQ(marker.Scale, b.Decimals);
    }
}

TEST_F(ParamRecordTest, RecordsReadBackGiveTheSameValues) {
    for (const TBinding& b : Bindings()) {
        SCOPED_TRACE(b.Name);
        TKESTRAParams params;
        TKESTRAParam& p = params.AddParam("Valor");
        b.Set(p);
        const TBuiltStatementParams built = params.BuildStatementParams();
        TKESTRAParams loaded;
        // A Bytes record is refused on loading.
        if (b.Type == TFieldDataType::Bytes) {
            // Byte values are sent, never taken back.
            EXPECT_EQ(ErrorOf([&] { loaded.LoadFromStatementParams(built.View()); }),
                      "Campo \"Valor\" é um tipo não suportado");
            continue;
        }
        loaded.LoadFromStatementParams(built.View());
        ASSERT_EQ(loaded.Count(), 1);
        EXPECT_EQ(loaded[0]->Name(), "Valor");
        EXPECT_EQ(loaded[0]->IsNull(), !b.Present);
        if (b.Present) {
            // Texts come back without their trailing blanks, as the engine got them.
            std::string expected = p.AsString();
            // Only fixed-length texts keep their trailing blanks on the way back.
            if (b.Type == TFieldDataType::String && b.SubType != TFieldSubType::FixedChar) {
                expected.erase(expected.find_last_not_of(' ') + 1);
            }
            EXPECT_EQ(loaded[0]->AsString(), expected);
        }
    }
}

TEST(ParamRecords, SeveralParametersFollowOneAnother) {
    TKESTRAParams params;
    params.AddParam("A").SetAsInteger(1);
    params.AddParam("B").SetAsString("xy");
    // "a" shares A's value, which is why its descriptor below is Integer.
    params.AddParam("a");  // the second marker of A shares its value
    const TBuiltStatementParams built = params.BuildStatementParams();
    ASSERT_EQ(built.Descriptors.size(), 3u);
    EXPECT_EQ(built.Descriptors[0].Offset, 0);
    // Each slot is a flag byte plus its size: the integer takes 1 + 4, so B starts at 5, and "xy"
    // takes 1 + 3, so the third starts at 9. The total is 14 bytes.
    EXPECT_EQ(built.Descriptors[1].Offset, 5);
    EXPECT_EQ(built.Descriptors[2].Offset, 9);
    EXPECT_EQ(built.Descriptors[2].DataType, TFieldDataType::Integer);
    EXPECT_EQ(built.Descriptors[2].Number, 3);
    EXPECT_EQ(Raw(built.Data.data(), built.Data.size()),
              std::string("\x01\x01\0\0\0\x01xy\0\x01\x01\0\0\0", 14));
    // An empty list builds no descriptors.
    EXPECT_TRUE(TKESTRAParams().BuildStatementParams().Descriptors.empty());
}

TEST(ParamRecords, ParametersThatCannotBeSentAreRefusedByName) {
    platform::TComponent query(nullptr);
    query.SetName("QueryTemp");
    struct TCase {
        std::string_view Name;
        std::function<void(TKESTRAParams&)> Fill;
        std::string Error;
    };
    // Each message begins with the owning query's name.
    const TCase cases[] = {
        {"a value never set", [](auto& l) { l.AddParam("Cod"); },
         "QueryTemp: No parameter type for parameter 'Cod'"},
        {"a NULL without a type", [](auto& l) { l.AddParam("Cod").SetValue(Variant::Null()); },
         "QueryTemp: No parameter type for parameter 'Cod'"},
        {"a type the engine cannot take",
         [](auto& l) {
             auto& p = l.AddParam("Cursor");
             p.SetDataType(TFieldType::ftCursor);
             p.SetValue(Variant(1));
         },
         "QueryTemp: Campo \"Cursor\" é um tipo não suportado"},
        // The record holds at most 1023 parameters...
        {"one parameter too many",
         [](auto& l) {
             // The loop runs kMaxStatementParams + 1 times, one more than the record holds.
             for (int i = 0; i <= kMaxStatementParams; ++i) {
                 l.AddParam("P" + std::to_string(i)).SetAsInteger(i);
             }
         },
         "QueryTemp: Too many parameters: a statement takes at most 1023"},
        // ... and 65535 bytes: 127 texts of 512 characters fit, the 128th does not.
        {"texts past the record's end",
         [](auto& l) {
             // Each text slot takes 1 + 513 = 514 bytes. 127 of them come to 65,278 bytes, but 128
             // would reach 65,792, past 65,535.
             for (int i = 0; i < 128; ++i) {
                 l.AddParam("T" + std::to_string(i)).SetAsString(std::string(512, 'a'));
             }
         },
         "QueryTemp: Parameter 'T127' does not fit in the parameter record"},
        {"bytes longer than a record",
         [](auto& l) {
             auto& p = l.AddParam("Bytes");
             p.SetDataType(TFieldType::ftBytes);
             // 70,000 bytes exceed the 65,535-byte record on their own.
             p.SetValue(Variant::ArrayOf(std::vector<Variant>(70000, Variant(std::uint8_t{7}))));
         },
         "QueryTemp: Parameter 'Bytes' does not fit in the parameter record"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKESTRAParams params(&query);
        c.Fill(params);
        EXPECT_EQ(ErrorOf([&] { params.BuildStatementParams(); }), c.Error);
    }
    // Exactly at the limits everything fits.
    TKESTRAParams full;
    // All the parameters share the name "P", yet each one still gets its own descriptor.
    for (int i = 0; i < kMaxStatementParams; ++i) full.AddParam("P").SetAsInteger(i);
    EXPECT_EQ(full.BuildStatementParams().Descriptors.size(), 1023u);
    TKESTRAParams texts;
    for (int i = 0; i < 127; ++i) texts.AddParam("T").SetAsString(std::string(512, 'a'));
    // 127 slots of 514 bytes each.
    EXPECT_EQ(texts.BuildStatementParams().Data.size(), 127u * 514u);
}

TEST(ParamRecords, RecordsFromOutsideAreReadWithinTheirBuffer) {
    TKESTRAParams source;
    source.AddParam("A").SetAsInteger(9);
    TBuiltStatementParams built = source.BuildStatementParams();
    // The record is 5 bytes, a flag plus an integer. From offset 2 the value would end at byte 7.
    built.Descriptors[0].Offset = 2;  // the value would end past the buffer
    TKESTRAParams loaded;
    // The loading list has no owner, so the message carries no prefix.
    EXPECT_EQ(ErrorOf([&] { loaded.LoadFromStatementParams(built.View()); }),
              "Parameter 'A' does not fit in the parameter record");
}

}  // namespace
}  // namespace engine::components
