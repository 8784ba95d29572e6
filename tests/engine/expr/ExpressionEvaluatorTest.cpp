// The expression evaluator: operators over every pair of types with their NULL rules, the
// built-in functions with their edge cases, the floating-point error, column values from the
// owner and the custom-function call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/SqlText.h"
#include "platform/core/Bcd.h"
#include "platform/core/DateTime.h"
#include "tests/engine/expr/ExprTestTools.h"

namespace engine::expr {
namespace {

using engine::storage::EKESTRAEngineError;
using DT = TFieldDataType;
using F = TParseFlags;
// The same five parse flags as the tree tests, so the filter texts may use any of those features.
constexpr F kAll = F::Aggregates | F::Star | F::Conditions | F::Parameters | F::QualifiedNames;

// Turns a calendar date into the engine's day number. An invalid date fails the expectation and
// returns 0.
std::int32_t DayNumber(int year, int month, int day) {
    std::int32_t n = 0;
    EXPECT_TRUE(platform::TryDateToDayNumber(year, month, day, n));
    return n;
}

// One row of a small table: each column's type and value (no value: NULL).
struct TColumn {
    DT Type;
    std::uint8_t SubType;
    std::int32_t Size;
    std::vector<std::uint8_t> Value;  // empty: NULL
    // Only BCD columns set a scale; Total uses 2.
    std::uint8_t Scale = 0;
};

// The raw bytes of a value in host byte order, the layout ReadColumnValue copies into a node.
template <class T>
std::vector<std::uint8_t> Bytes(const T& v) {
    std::vector<std::uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}
// Adds a terminating zero, so Text("abcdef") is 7 bytes; for strings ReadColumnValue takes this
// length, zero included, as the node's Size.
std::vector<std::uint8_t> Text(std::string_view s) {
    std::vector<std::uint8_t> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}
// Money(123400, 2) stores 12.34, as the Total comparisons below show.
std::vector<std::uint8_t> Money(std::int64_t units, int scale) {
    platform::TBcd bcd{};
    EXPECT_TRUE(engine::storage::CurrencyToBcd(scale, platform::Currency::FromRaw(units), bcd));
    return Bytes(bcd);
}

// One row that acts as both the expression owner, which gives the error context, and the column
// source, which binds names and supplies values.
struct TRowTable : TExpOwner, TExpColumnSource {
    // The table name is given only with the filter error code, so a message raised under
    // KESTRA_SQLEXEC names no table.
    TExpErrorContext ErrorContext() const override {
        return {ErrorCode, "Banco",
                ErrorCode == engine::storage::KESTRA_INVALIDFILTER ? "Empresas" : ""};
    }
    // An unknown name returns false. A known one gets, as its field number, its 1-based place in
    // the map's name order, together with the column's type, subtype, size and scale.
    bool BindColumn(TExpToken& column) override {
        const auto found = Columns.find(column.Name.str());
        if (found == Columns.end()) return false;
        column.FieldNumber = static_cast<std::uint16_t>(std::distance(Columns.begin(), found) + 1);
        column.Source = this;
        column.DataType = found->second.Type;
        column.SubType = static_cast<TFieldSubType>(found->second.SubType);
        column.Size = found->second.Size;
        column.Scale = found->second.Scale;
        return true;
    }
    // The record pointer is ignored, since values come from Columns. Reads counts the calls for
    // the short-circuit test. A NULL value zeroes the first 16 bytes of the node's value.
    void ReadColumnValue(TExpToken& column, const std::uint8_t* /*record*/) override {
        ++Reads;
        const TColumn& c = Columns.at(column.Name.str());
        column.IsNull = c.Value.empty();
        if (column.IsNull) {
            std::memset(column.Value(), 0, 16);
            return;
        }
        // The buffer is grown before copying when a value does not fit, as with Longo's 501 bytes.
        if (column.ValueCapacity() < static_cast<std::int32_t>(c.Value.size())) {
            column.ReserveValueBuffer(static_cast<std::int32_t>(c.Value.size()));
        }
        std::memcpy(column.Value(), c.Value.data(), c.Value.size());
        // Strings and blobs take the stored length as their Size, so Nome's Size becomes 7 even
        // though it was bound with 41.
        if (c.Type == DT::String || c.Type == DT::Blob) {
            column.Size = static_cast<std::int32_t>(c.Value.size());
        }
    }
    // Only Nome answers text searches, and only by finding the words as a plain substring.
    bool TextSearch(const TExpToken& column, std::string_view words,
                    std::string_view text) override {
        return column.Name.str() == "Nome" && text.find(words) != std::string_view::npos;
    }
    std::int32_t TextOccurs(const TExpToken& /*column*/, std::string_view words,
                            std::string_view text) override {
        return engine::storage::CountOccurrences(words, text);
    }

    // The default code; the floating-point test changes it after Prepare to choose the message
    // form.
    std::uint16_t ErrorCode = engine::storage::KESTRA_INVALIDFILTER;
    int Reads = 0;
    // The map is ordered by name, and that order sets the field numbers. Maximo, Minimo and Grande
    // sit at their integer limits to show wrap-around. Enorme makes overflows happen. Dados and
    // Outros differ only in their middle byte. Vazio, Nada and Inativo hold NULL. Hora is
    // ((13·60+45)·60+30)·1000+250 = 49530250 ms.
    std::map<std::string, TColumn> Columns = {
        {"Nome", {DT::String, 0, 41, Text("abcdef")}},
        {"Vazio", {DT::String, 0, 41, {}}},
        {"Sigla", {DT::String, 31, 4, Text("ab ")}},
        {"Longo", {DT::String, 0, 501, Text(std::string(500, 'x'))}},
        {"Codigo", {DT::Integer, 0, 4, Bytes<std::int32_t>(7)}},
        {"Maximo", {DT::Integer, 0, 4, Bytes<std::int32_t>(2147483647)}},
        {"Minimo", {DT::Integer, 0, 4, Bytes<std::int32_t>(-2147483647 - 1)}},
        {"Nada", {DT::Integer, 0, 4, {}}},
        {"Pequeno", {DT::SmallInt, 0, 2, Bytes<std::int16_t>(-3)}},
        {"Palavra", {DT::Word, 0, 2, Bytes<std::uint16_t>(65535)}},
        {"Grande", {DT::LargeInt, 0, 8, Bytes<std::int64_t>(INT64_MAX)}},
        {"Valor", {DT::Float, 0, 8, Bytes(150.5)}},
        {"Enorme", {DT::Float, 0, 8, Bytes(1e300)}},
        {"Total", {DT::Bcd, 0, 34, Money(123400, 2), 2}},
        {"Ativo", {DT::Boolean, 0, 2, Bytes<std::uint16_t>(1)}},
        {"Inativo", {DT::Boolean, 0, 2, {}}},
        {"Dia", {DT::Date, 0, 4, Bytes(DayNumber(2022, 3, 1))}},
        {"Hora", {DT::Time, 0, 4, Bytes<std::int32_t>(((13 * 60 + 45) * 60 + 30) * 1000 + 250)}},
        {"Agora",
         {DT::Timestamp, 0, 8, Bytes(double(DayNumber(2021, 1, 3)) * 86400000.0 + 3600000.0 * 23)}},
        {"Notas", {DT::Blob, 22, 100, Text("memo text")}},
        {"Dados", {DT::Bytes, 0, 3, {0x01, 0x80, 0xFF}}},
        {"Outros", {DT::Bytes, 0, 3, {0x01, 0x7F, 0xFF}}},
    };
};

// Parses the text under the filter error code, then verifies it against the table, which binds the
// columns and gives each node its type before evaluation.
TExpTreePtr Prepare(std::string_view text, TRowTable& table) {
    TExpressionParser parser;
    parser.ErrorCode = engine::storage::KESTRA_INVALIDFILTER;
    parser.ContextText = "filter expression";
    parser.LoadText(text);
    parser.NextToken();
    TExpTreePtr tree(parser.ParseExpression(kAll));
    TExpressionVerifier verifier;
    verifier.ErrorCode = engine::storage::KESTRA_INVALIDFILTER;
    verifier.TableName = "Empresas";
    verifier.ContextText = "filter expression";
    verifier.SetColumnCallback(&table);
    verifier.VerifyExpression(tree.get(), false, true);
    return tree;
}

// The value of a node as text: NULL, TRUE/FALSE, numbers, 'texts', dates as y-m-d, BCD values
// with their currency text, bytes in hexadecimal.
std::string Show(const TExpToken& node) {
    if (node.IsNull) return "NULL";
    char buffer[64];
    // The suffixes tell apart types that print the same digits: L for LargeInt, F for Float, ms
    // for Time, ts for Timestamp, $ for BCD. "7" and "7F" therefore show different result types.
    switch (node.DataType) {
        case DT::Boolean:
            return node.ReadValue<std::uint16_t>() != 0 ? "TRUE" : "FALSE";
        case DT::SmallInt:
            return std::to_string(node.ReadValue<std::int16_t>());
        case DT::Word:
            return std::to_string(node.ReadValue<std::uint16_t>());
        case DT::Integer:
            return std::to_string(node.ReadValue<std::int32_t>());
        case DT::LargeInt:
            return std::to_string(node.ReadValue<std::int64_t>()) + "L";
        case DT::Float:
            // %.15g keeps 15 significant digits; 1e300 prints as "1e+300".
            std::snprintf(buffer, sizeof buffer, "%.15g", node.ReadValue<double>());
            return std::string(buffer) + "F";
        case DT::Time:
            return std::to_string(node.ReadValue<std::int32_t>()) + "ms";
        case DT::Timestamp:
            std::snprintf(buffer, sizeof buffer, "%.15g", node.ReadValue<double>());
            return std::string(buffer) + "ts";
        case DT::Date: {
            int y = 0;
            int m = 0;
            int d = 0;
            platform::TryDayNumberToDate(node.ReadValue<std::int32_t>(), y, m, d);
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
            return buffer;
        }
        case DT::Bcd: {
            platform::Currency c;
            // A BCD value that does not convert to currency shows as "bad BCD" instead of stopping
            // the test.
            if (!platform::BCDToCurr(node.ReadValue<platform::TBcd>(), c)) return "bad BCD";
            return platform::CurrencyToText(c) + "$";
        }
        case DT::String:
        case DT::Blob:
            return "'" + std::string(node.StringValue()) + "'";
        default:
            return "?";
    }
}

struct TCase {
    std::string text;
    std::string expected;
};

// One table serves every case. Each tree is evaluated twice and must show the same value both
// times.
void RunCases(const std::vector<TCase>& cases) {
    TRowTable table;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        TExpTreePtr tree = Prepare(c.text, table);
        EvaluateExpression(tree.get(), nullptr, &table, 0);
        EXPECT_EQ(Show(*tree), c.expected);
        // A second evaluation gives the same value: nothing is left over from the first.
        EvaluateExpression(tree.get(), nullptr, &table, 0);
        EXPECT_EQ(Show(*tree), c.expected);
    }
}

// NULL rows: two NULLs are equal, and a NULL number against a value is only unequal, never greater
// or less. A NULL string column compares as empty text ("Vazio = ''" is TRUE, "'a' > Vazio" is
// TRUE), and 'a' against the NULL literal is >= but not >.
TEST(ExpressionEvaluator, ComparisonsFollowTheirTypePairsAndNullRules) {
    RunCases({
        {"NULL = NULL", "TRUE"},
        {"NULL <> NULL", "FALSE"},
        {"Nada = 5", "FALSE"},
        {"Nada <> 5", "TRUE"},
        {"Nada > 5", "FALSE"},
        {"Nada < 5", "FALSE"},
        {"Nada IS NULL", "TRUE"},
        {"Codigo IS NOT NULL", "TRUE"},
        {"Vazio > 'a'", "FALSE"},
        {"'a' > Vazio", "TRUE"},
        {"Vazio = ''", "TRUE"},
        {"'a' >= NULL", "TRUE"},
        {"'a' > NULL", "FALSE"},
        {"Nome = 'abcdef'", "TRUE"},
        {"Nome < 'abd'", "TRUE"},
        {"Sigla = 'ab'", "FALSE"},  // trailing blanks count
        {"Notas = 'memo text'", "TRUE"},
        {"Codigo = 7.0", "TRUE"},
        {"Palavra > Pequeno", "TRUE"},  // a word is unsigned
        {"Grande > 9223372036854775806", "TRUE"},
        {"Total = 12.34", "TRUE"},
        {"Total > Codigo", "TRUE"},
        {"Valor >= 150.5", "TRUE"},
        {"Dia = '2022-03-01'", "TRUE"},
        {"Dia > Agora", "TRUE"},
        {"Agora < Dia", "TRUE"},
        {"Hora > '13:00'", "TRUE"},
        {"Ativo = 1", "TRUE"},
        {"Ativo <> TRUE", "FALSE"},
        {"Dados = Dados", "TRUE"},
        {"Dados <> Outros", "TRUE"},
        {"Dados > Outros", "TRUE"},  // 0x80 above 0x7F: bytes are unsigned
        {"Outros < Dados", "TRUE"},
        {"Codigo BETWEEN 1 AND 7", "TRUE"},
        {"Codigo NOT BETWEEN 1 AND 6", "TRUE"},
        {"Nada BETWEEN 1 AND 7", "FALSE"},
        {"Nada NOT BETWEEN 1 AND 7", "TRUE"},
        {"Codigo IN (1, 7)", "TRUE"},
        {"Codigo NOT IN (1, 2)", "TRUE"},
        {"Nada IN (1, 2, NULL)", "TRUE"},
        {"Vazio IN ('x', '')", "TRUE"},
        {"Nome IN ('x', Vazio)", "FALSE"},
        {"Nome NOT IN ('x', Vazio)", "TRUE"},
        {"Nome LIKE 'ab%'", "TRUE"},
        {"Nome LIKE 'a_c%f'", "TRUE"},
        {"Nome LIKE 'AB%'", "FALSE"},
        {"'50%' LIKE '50!%' ESCAPE '!'", "TRUE"},
        {"'500' LIKE '50!%' ESCAPE '!'", "FALSE"},
        {"Nome LIKE NULL", "FALSE"},
        {"Nome NOT LIKE NULL", "TRUE"},
        {"Vazio LIKE '%'", "FALSE"},
        {"UPPER(Nome) = 'ABCDEF'", "TRUE"},
    });
}

// A NULL boolean acts as false, so "NOT Inativo" is TRUE and "Inativo AND …" is FALSE; no third
// value appears.
TEST(ExpressionEvaluator, LogicalOperatorsAreTwoValued) {
    RunCases({
        {"Ativo AND Codigo = 7", "TRUE"},
        {"Inativo AND Codigo = 7", "FALSE"},
        {"Inativo OR Codigo = 7", "TRUE"},
        {"NOT Inativo", "TRUE"},
        {"NOT Ativo", "FALSE"},
        {"NOT (Codigo = 7) OR Nome = 'x'", "FALSE"},
    });
}

// The right operand is evaluated first. When it decides the result (false under AND, true under
// OR), the left operand, which reads Codigo, is never evaluated, so Reads stays 0; otherwise
// Codigo is read once.
TEST(ExpressionEvaluator, AndAndOrSkipTheLeftOperandWhenTheRightDecides) {
    TRowTable table;
    for (const auto& [text, reads] : std::vector<std::pair<std::string, int>>{
             {"Codigo = 7 AND 1 = 2", 0},
             {"Codigo = 7 OR 1 = 1", 0},
             {"Codigo = 7 AND 1 = 1", 1},
         }) {
        SCOPED_TRACE(text);
        TExpTreePtr tree = Prepare(text, table);
        // The counter is reset after Prepare so only reads made by the evaluation are counted.
        table.Reads = 0;
        EvaluateExpression(tree.get(), nullptr, &table, 0);
        EXPECT_EQ(table.Reads, reads);
    }
}

// Integer results wrap at 32 bits: (2³¹−1)² = 2⁶² − 2³² + 1, which leaves 1 modulo 2³², hence
// "Maximo * Maximo" gives 1. "Total / 8 * 8" gives 12.34/8 = 1.5425, kept as 1.54, then 12.32.
// "Agora - Dia" spans 422 days less 23 hours: 422·86400000 − 82800000 = 36378000000, negated
// because Agora is earlier. A NULL string column adds as empty text, but the NULL literal gives
// NULL.
TEST(ExpressionEvaluator, ArithmeticByTypePair) {
    RunCases({
        {"7 / 2", "3.5F"},
        {"7 MOD 2", "1"},
        {"-7 MOD 2", "-1"},
        {"5 / 0", "NULL"},
        {"5 MOD 0", "NULL"},
        {"Valor / 0.0", "NULL"},
        {"Total / (Total - Total)", "NULL"},
        {"Maximo + 1", "-2147483648"},
        {"Minimo - 1", "2147483647"},
        {"Maximo * Maximo", "1"},
        {"Grande + 1", "-9223372036854775808L"},
        {"Minimo MOD -1", "0"},
        {"-Minimo", "-2147483648"},
        {"Codigo + Nada", "NULL"},
        {"Codigo * Pequeno", "-21"},
        {"Palavra + 1", "65536"},
        {"Codigo + Valor", "157.5F"},
        {"Total + 1", "13.34$"},
        {"Total * 2", "24.68$"},
        {"Total / 4", "3.09$"},  // the BCD operand's 2 decimals
        {"Total / 8 * 8", "12.32$"},
        {"Total - Codigo", "5.34$"},
        {"-Total", "-12.34$"},
        {"Total * Valor", "1857.17F"},
        {"Dia + 1", "2022-03-02"},
        {"1 + Dia", "2022-03-02"},
        {"Dia - 1", "2022-02-28"},
        {"Dia - CAST('2022-01-01' AS DATE)", "59"},
        {"Hora + 1000", "49531250ms"},
        {"Hora - Hora", "0"},
        {"Agora - Dia", "-36378000000F"},
        {"Agora - 1", "63745397999999ts"},
        {"'ab' + Vazio", "'ab'"},
        {"Vazio + Vazio", "''"},
        {"Nome || 'gh'", "'abcdefgh'"},
        {"Nome + Notas", "'abcdefmemo text'"},
        {"'ab' + NULL", "NULL"},  // the NULL literal gives the sum no type
        {"NULL + NULL", "NULL"},
        {"Codigo + NULL", "NULL"},
        {"-Nada", "NULL"},
        {"-Valor", "-150.5F"},
        {"+Pequeno", "-3"},
    });
}

// Several functions give NULL rather than an empty text: SUBSTRING past the end, REPLACE that
// leaves nothing, TRIM of only blanks, and LEFT or REPEAT for 0. CONCAT of two NULL columns gives
// ''. OCCURS counts matches that do not overlap, so 'aa' in 'aaaaa' is 2.
TEST(ExpressionEvaluator, TextFunctions) {
    RunCases({
        {"SUBSTRING('abcdef' FROM 3 FOR 2)", "'cd'"},
        {"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
        {"SUBSTRING('abc' FROM 5)", "NULL"},
        {"SUBSTRING(Nome FROM 4)", "'def'"},
        {"SUBSTRING(Nome FROM 2 FOR -1)", "NULL"},
        {"UPPER(Vazio)", "NULL"},
        {"LOWER('AbC')", "'abc'"},
        {"REPLACE('b' WITH 'xx' IN Nome)", "'axxcdef'"},
        {"REPLACE('abcdef' WITH '' IN Nome)", "NULL"},
        {"REPLACE('' WITH 'x' IN Nome)", "'abcdef'"},
        {"POSITION('cd' IN Nome)", "3"},
        {"POSITION('a' IN Vazio)", "0"},
        {"POSITION('' IN Nome)", "0"},
        {"OCCURS('aa' IN 'aaaaa')", "2"},
        {"LENGTH(Vazio)", "0"},
        {"LENGTH(Longo)", "500"},
        {"TRIM(BOTH ' ' FROM '   ')", "NULL"},
        {"TRIM(LEADING 'a' FROM 'aabaa')", "'baa'"},
        {"TRIM(TRAILING 'a' FROM 'aabaa')", "'aab'"},
        {"ALLTRIM('  x ')", "'x'"},
        {"LTRIM('  x ')", "'x '"},
        {"RTRIM(Sigla)", "'ab'"},
        {"LEFT('abc' FOR 0)", "NULL"},
        {"LEFT(Nome FOR 2)", "'ab'"},
        {"LEFT(Nome FOR 100)", "'abcdef'"},
        {"RIGHT(Nome FOR 2)", "'ef'"},
        {"RIGHT(Nome FOR -2)", "NULL"},
        {"REPEAT('x' FOR 0)", "NULL"},
        {"REPEAT('ab' FOR 3)", "'ababab'"},
        {"REPEAT(Nome FOR Codigo - 5)", "'abcdefabcdef'"},
        {"CONCAT(Nome WITH Vazio)", "'abcdef'"},
        {"CONCAT(Vazio WITH Vazio)", "''"},
    });
}

// Casting a float to an integer truncates and clamps: 150.5 gives 150 and 1e300 gives 2147483647;
// -12.34 as a BCD gives -12. 2022-03-01 was a Tuesday, so DAYOFWEEK 2 counts Monday as 1, and
// DAYOFYEAR is 31 + 28 + 1 = 60. 63072000000 ms is 730 days, two 365-day years, so adding three
// days gives 2 years and 3 days.
TEST(ExpressionEvaluator, ConversionAndDateFunctions) {
    RunCases({
        {"CAST('abc' AS DATE)", "NULL"},
        {"CAST('2022-03-01' AS DATE)", "2022-03-01"},
        {"CAST(TRUE AS VARCHAR(10))", "'True'"},
        {"CAST(Codigo AS VARCHAR(10))", "'7'"},
        {"CAST(Nome AS CHAR(3))", "'abc'"},
        {"CAST('12' AS INTEGER) + 1", "13"},
        {"CAST(Nada AS VARCHAR(5))", "NULL"},
        {"CAST(Valor AS INTEGER)", "150"},
        {"CAST(Enorme AS INTEGER)", "2147483647"},
        {"CAST(-Enorme AS LARGEINT)", "-9223372036854775808L"},
        {"CAST(Enorme AS SMALLINT)", "32767"},
        {"CAST(-Total AS INTEGER)", "-12"},
        {"EXTRACT(YEAR FROM Dia)", "2022"},
        {"EXTRACT(MONTH FROM Dia)", "3"},
        {"EXTRACT(DAY FROM Dia)", "1"},
        {"EXTRACT(DAYOFWEEK FROM Dia)", "2"},
        {"EXTRACT(DAYOFYEAR FROM Dia)", "60"},
        {"EXTRACT(WEEK FROM Dia)", "9"},
        {"EXTRACT(WEEK FROM Agora)", "53"},  // 3 January 2021 is in week 53 of 2020
        {"EXTRACT(HOUR FROM Agora)", "23"},
        {"EXTRACT(HOUR FROM Dia)", "0"},
        {"EXTRACT(YEAR FROM Hora)", "0"},
        {"EXTRACT(MINUTE FROM Hora)", "45"},
        {"EXTRACT(SECOND FROM Hora)", "30"},
        {"EXTRACT(MSECOND FROM Hora)", "250"},
        {"EXTRACT(YEAR FROM CAST(NULL AS DATE))", "NULL"},
        {"YEARSFROMMSECS(63072000000 + 86400000 * 3)", "2"},
        {"DAYSFROMMSECS(63072000000 + 86400000 * 3)", "3"},
        {"HOURSFROMMSECS(Hora - CAST('00:00' AS TIME))", "13"},
        {"MINSFROMMSECS(Hora - CAST('00:00' AS TIME))", "45"},
        {"SECSFROMMSECS(Hora - CAST('00:00' AS TIME))", "30"},
        {"MSECSFROMMSECS(Hora - CAST('00:00' AS TIME))", "250"},
        {"HOURSFROMMSECS(Nada)", "NULL"},
        {"LENGTH(CURRENT_GUID)", "38"},
        {"CURRENT_DATE > '2020-01-01'", "TRUE"},
    });
}

// IFNULL returns its THEN value when the first argument is NULL. NULLIF returns NULL when both
// sides are equal, counting a NULL string column as ''. A CASE with no ELSE and no matching WHEN
// gives NULL.
TEST(ExpressionEvaluator, ConditionalFunctions) {
    RunCases({
        {"IFNULL(NULL THEN 1 ELSE 2)", "1"},
        {"IFNULL(5 THEN 1 ELSE 2)", "2"},
        {"IF(Codigo > 5 THEN 'big' ELSE 'small')", "'big'"},
        {"IF(Inativo THEN 1 ELSE 2)", "2"},
        {"COALESCE(Nada, Nada)", "NULL"},
        {"COALESCE(Nada, 3, Codigo)", "3"},
        {"COALESCE(Vazio, Nome)", "'abcdef'"},
        {"NULLIF(3, 3)", "NULL"},
        {"NULLIF(Nada, Nada)", "NULL"},
        {"NULLIF(3, 4)", "3"},
        {"NULLIF(Vazio, '')", "NULL"},
        {"NULLIF(Nome, Vazio)", "'abcdef'"},
        {"CASE WHEN Codigo = 1 THEN 'one' WHEN Codigo = 7 THEN 'seven' ELSE 'other' END",
         "'seven'"},
        {"CASE WHEN Codigo = 1 THEN 'one' END", "NULL"},
        {"CASE WHEN Codigo = 1 THEN 10 ELSE 20 END", "20"},
    });
}

// Every function node keeps the type the checker gave it when it is evaluated, whichever
// argument supplies its value, so the operator above it reads the value as the type it was
// checked against: the conditional functions take the widest of their arguments' types.
TEST(ExpressionEvaluator, FunctionValuesHaveTheTypeTheCheckerGaveThem) {
    // For example, NULLIF(98, 13.0) was checked as a float, so the 98 it returns is negated as
    // -98F. IFNULL(Codigo THEN Valor ELSE Pequeno) takes the ELSE branch because Codigo is not
    // NULL, and -(-3) prints as 3F. Pequeno and Grande together widen to LargeInt, giving 3L.
    const std::vector<TCase> cases = {
        {"-NULLIF(98, 13.0)", "-98F"},
        {"NULLIF(98, 13.0) + 1", "99F"},
        {"-NULLIF(Pequeno, Codigo)", "3"},
        {"NULLIF(Codigo, Valor) / 2", "3.5F"},
        {"-COALESCE(Nada, Codigo, Valor)", "-7F"},
        {"-COALESCE(Codigo, 0.5)", "-7F"},
        {"-IFNULL(Nada THEN Codigo ELSE Valor)", "-7F"},
        {"-IFNULL(Codigo THEN Valor ELSE Pequeno)", "3F"},
        {"-IF(Ativo THEN Pequeno ELSE Valor)", "3F"},
        {"-CASE WHEN Codigo = 7 THEN Codigo ELSE Valor END", "-7F"},
        {"-CASE WHEN Codigo = 1 THEN Valor ELSE Pequeno END", "3F"},
        {"-CASE WHEN Codigo = 7 THEN Pequeno ELSE Grande END", "3L"},
        {"-CASE WHEN Codigo = 7 THEN Total ELSE Codigo END", "-12.34$"},
        {"-ABS(Pequeno)", "-3"},
        {"-ROUND(Codigo)", "-7"},
        {"UPPER(NULLIF(Sigla, Nome))", "'AB '"},
    };
    TRowTable table;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        TExpTreePtr tree = Prepare(c.text, table);
        // The checker's type of every function node below the root.
        std::vector<std::pair<const TExpToken*, DT>> checked;
        // A lambda that calls itself through its self parameter, visiting Left, Right and every
        // argument and recording each function node with its checked type.
        const auto collect = [&](auto& self, const TExpToken* node) -> void {
            if (node == nullptr) return;
            if (node->Kind == TExpTokenKind::Function) checked.emplace_back(node, node->DataType);
            self(self, node->Left);
            self(self, node->Right);
            for (const TExpToken* argument : node->Arguments) self(self, argument);
        };
        collect(collect, tree.get());
        ASSERT_FALSE(checked.empty());
        // A second pass catches a node type that the first evaluation changed.
        for (int pass = 0; pass < 2; ++pass) {
            EvaluateExpression(tree.get(), nullptr, &table, 0);
            EXPECT_EQ(Show(*tree), c.expected);
            for (const auto& [node, type] : checked) {
                EXPECT_EQ(node->DataType, type) << node->Text;
            }
        }
    }
}

// ROUND rounds halves away from zero and TRUNC cuts toward zero. CEILING and FLOOR give LargeInt,
// and give NULL for 1e300, which has no LargeInt value. ABS(Minimo) stays -2147483648 because the
// result wraps. Domain errors such as LOG(0), ACOS(2), EXP(100000) and COT(0) give NULL instead of
// raising.
TEST(ExpressionEvaluator, MathematicalFunctions) {
    RunCases({
        {"ROUND(2.5)", "3F"},
        {"ROUND(-2.5)", "-3F"},
        {"ROUND(2.345 TO 2)", "2.35F"},
        {"TRUNCATE(2.79 TO 1)", "2.7F"},
        {"TRUNC(-2.79)", "-2F"},
        {"ROUND(Codigo)", "7"},
        {"ROUND(Enorme TO 5)", "1e+300F"},
        {"TRUNCATE(Enorme)", "1e+300F"},
        {"ROUND(Total TO 1)", "12.3$"},
        {"TRUNCATE(Total)", "12$"},
        {"ROUND(Nada)", "NULL"},
        {"ABS(Pequeno)", "3"},
        {"ABS(Minimo)", "-2147483648"},
        {"ABS(-Valor)", "150.5F"},
        {"ABS(-Total)", "12.34$"},
        {"ABS(Palavra)", "65535"},
        {"CEILING(1.2)", "2L"},
        {"CEIL(-1.2)", "-1L"},
        {"FLOOR(-1.2)", "-2L"},
        {"FLOOR(Valor * 100000000)", "15050000000L"},
        {"CEILING(Enorme)", "NULL"},
        {"FLOOR(Nada)", "NULL"},
        {"MOD(7, 3)", "1"},
        {"MOD(Grande, -1)", "0L"},
        {"LOG(0)", "NULL"},
        {"LOG10(1000)", "3F"},
        {"ACOS(2)", "NULL"},
        {"ASIN(1) * 2 = PI", "TRUE"},
        {"EXP(100000)", "NULL"},
        {"COT(0)", "NULL"},
        {"SQRT(16)", "4F"},
        {"POWER(2 TO 10)", "1024F"},
        {"POWER(Nada TO 2)", "NULL"},
        {"DEGREES(PI)", "180F"},
        {"RADIANS(180) = PI", "TRUE"},
        {"ATAN2(1, 1) * 4 = PI", "TRUE"},
        {"SIGN(-Valor)", "-1"},
        {"SIGN(0)", "0"},
        {"SIN(0)", "0F"},
        {"COS(0)", "1F"},
        {"RAND(RANGE 1)", "0F"},
        {"RAND(RANGE Nada) < 1", "TRUE"},
        {"RAND() >= 0", "TRUE"},
    });
}

// TEXTSEARCH goes through the table's TextSearch and TEXTOCCURS through CountOccurrences; 'e'
// occurs twice in "memo text". Over this single row, SUM and MAX give the column's own value.
TEST(ExpressionEvaluator, TextSearchAndAggregateInputs) {
    RunCases({
        {"TEXTSEARCH('cd' IN Nome)", "TRUE"},
        {"TEXTSEARCH('zz' IN Nome)", "FALSE"},
        {"TEXTOCCURS('e' IN Notas)", "2"},
        {"SUM(Codigo)", "7"},
        {"MAX(Nome)", "'abcdef'"},
    });
}

// Builds an in-subquery node by hand: argument 0 holds the value to test, and argument 1 is the
// holder node passed to the owner. The node takes the owner's answer, inverted for NotInSubQuery.
TEST(ExpressionEvaluator, InSubQueryAsksTheOwnerWithTheCurrentValue) {
    struct TQuery : TRowTable {
        // Answers true only for 7, and records which holder node it was given.
        bool TestSubQuery(TExpToken& holder, const TExpToken& value) override {
            Holder = &holder;
            return value.ReadValue<std::int32_t>() == 7;
        }
        const TExpToken* Holder = nullptr;
    } query;
    for (const auto& [code, value, expected] :
         std::vector<std::tuple<TExpOperatorCode, std::int32_t, std::uint16_t>>{
             {TExpOperatorCode::InSubQuery, 7, 1},
             {TExpOperatorCode::InSubQuery, 8, 0},
             {TExpOperatorCode::NotInSubQuery, 7, 0},
             {TExpOperatorCode::NotInSubQuery, 8, 1},
         }) {
        TExpTreePtr node(new TExpToken);
        node->Kind = TExpTokenKind::Extended;
        node->Code = code;
        node->DataType = DT::Boolean;
        auto* constant = new TExpToken;
        constant->Kind = TExpTokenKind::Constant;
        constant->DataType = DT::Integer;
        constant->WriteValue(value);
        auto* holder = new TExpToken;
        holder->Kind = TExpTokenKind::Column;
        node->SetArgument(0, constant);
        node->SetArgument(1, holder);
        EvaluateExpression(node.get(), nullptr, &query, 0);
        EXPECT_EQ(node->ReadValue<std::uint16_t>(), expected) << value;
        EXPECT_EQ(query.Holder, holder);
    }
}

// A failed floating-point operation raises with the owner's error code. Under the filter code the
// message names the table and a line and column; under KESTRA_SQLEXEC it has neither, following
// TRowTable::ErrorContext.
TEST(ExpressionEvaluator, FloatingPointFailuresRaiseTheOwnersError) {
    struct Case {
        std::string text;
        std::uint16_t code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"SQRT(-1)", engine::storage::KESTRA_INVALIDFILTER,
         "Filter error for the table 'Empresas' - Floating point error in SQRT at line 0, "
         "column 0"},
        {"POWER(10 TO 400)", engine::storage::KESTRA_SQLEXEC,
         "SQL execution error - Floating point error in POWER"},
        {"Enorme * Enorme", engine::storage::KESTRA_SQLEXEC,
         "SQL execution error - Floating point error in *"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TRowTable table;
        TExpTreePtr tree = Prepare(c.text, table);
        // Changed only after Prepare, so parsing and verifying always use the filter code and only
        // the evaluation sees the case's code.
        table.ErrorCode = c.code;
        try {
            EvaluateExpression(tree.get(), nullptr, &table, 0);
            ADD_FAILURE() << "no error";
        } catch (const EKESTRAEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Evaluating a bound column with no owner raises KESTRA_SQLPARSE, with the column named in the
// message.
TEST(ExpressionEvaluator, AColumnWithoutAnOwnerIsAnInternalError) {
    TRowTable table;
    TExpTreePtr tree = Prepare("Codigo + 1", table);
    try {
        EvaluateExpression(tree.get(), nullptr, nullptr, 0);
        ADD_FAILURE() << "no error";
    } catch (const EKESTRAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), engine::storage::KESTRA_SQLPARSE);
        EXPECT_NE(
            std::string(e.what()).find("Internal error: Column \"Codigo\" specified illegally"),
            std::string::npos);
    }
    // A column-free tree needs no owner.
    TExpTreePtr constant = Prepare("1 + 2", table);
    EvaluateExpression(constant.get(), nullptr, nullptr, 0);
    EXPECT_EQ(Show(*constant), "3");
}

// Out-of-range values are clamped to the target's limits and set overflow; NaN becomes 0 with
// overflow. A float loses its fraction toward zero (-2.9 gives -2). SmallInt -1 becomes Word 65535
// with no overflow, while a negative LargeInt becomes Word 0 with overflow. Date 2 becomes 2 ×
// 86400000 = 172800000 ms, and going back to a date drops the 0.4 ms.
TEST(ExpressionEvaluator, ConvertScalarValueClampsAndReportsOverflow) {
    struct Case {
        DT from;
        std::vector<std::uint8_t> value;
        DT to;
        std::string expected;  // the result's bytes read by type, then "!" on overflow
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {DT::Integer, Bytes<std::int32_t>(40000), DT::SmallInt, "32767!"},
        {DT::Float, Bytes(-1e20), DT::Integer, "-2147483648!"},
        {DT::Float, Bytes(nan), DT::LargeInt, "0!"},
        {DT::Float, Bytes(1e30), DT::LargeInt, "9223372036854775807!"},
        {DT::Float, Bytes(-2.9), DT::Integer, "-2"},
        {DT::SmallInt, Bytes<std::int16_t>(-1), DT::Word, "65535"},
        {DT::LargeInt, Bytes<std::int64_t>(-5), DT::Word, "0!"},
        {DT::Integer, Bytes<std::int32_t>(5), DT::Boolean, "1"},
        {DT::Date, Bytes<std::int32_t>(2), DT::Timestamp, "172800000"},
        {DT::Timestamp, Bytes(172800000.4), DT::Date, "2"},
        {DT::Integer, Bytes<std::int32_t>(3), DT::Bcd, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.from)) + "->" + std::to_string(int(c.to)));
        // 34 bytes leaves room for any target type used here, including the BCD.
        std::uint8_t out[34] = {};
        bool overflow = false;
        ASSERT_TRUE(ConvertScalarValue(c.from, c.value.data(), c.to, overflow, out, 0));
        std::string shown;
        // Reads the output as the target type; the default branch covers the BCD target.
        switch (c.to) {
            case DT::SmallInt:
                shown = std::to_string(*reinterpret_cast<std::int16_t*>(out));
                break;
            case DT::Word:
            case DT::Boolean:
                shown = std::to_string(*reinterpret_cast<std::uint16_t*>(out));
                break;
            case DT::Integer:
            case DT::Date:
                shown = std::to_string(*reinterpret_cast<std::int32_t*>(out));
                break;
            case DT::LargeInt:
                shown = std::to_string(*reinterpret_cast<std::int64_t*>(out));
                break;
            case DT::Timestamp: {
                double d = 0;
                std::memcpy(&d, out, 8);
                shown = std::to_string(static_cast<std::int64_t>(d));
                break;
            }
            default: {
                platform::TBcd bcd{};
                std::memcpy(&bcd, out, sizeof bcd);
                platform::Currency cur;
                ASSERT_TRUE(platform::BCDToCurr(bcd, cur));
                shown = platform::CurrencyToText(cur);
                break;
            }
        }
        if (overflow) shown += "!";
        EXPECT_EQ(shown, c.expected);
    }
    bool overflow = false;
    std::uint8_t out[34] = {};
    // A string source is not converted, and the call returns false.
    EXPECT_FALSE(ConvertScalarValue(DT::String, out, DT::Integer, overflow, out, 0));
}

// What a custom function received.
struct TReceived {
    std::string Name;
    std::vector<TCustomParamDescriptor> Params;
    std::vector<std::uint8_t> Record;
};

TEST(ExpressionEvaluator, CustomFunctionsReceivePackedArgumentsAndReturnTheirValue) {
    TScopedCustomFunctions functions({
        {"Somar", 6, {6, 1}},
        {"Falha", 6, {6}},
        {"Vazia", 6, {}},
    });
    TReceived received;
    auto& engine = engine::storage::CurrentEngine();
    // The handler records the upper-cased function name, the descriptors and the packed record.
    // FALHA throws and VAZIA returns without a result. Any other function returns its first
    // argument plus 100 as four bytes.
    engine.SetOnCustomFunction([&](const engine::storage::TCustomFunctionCall& call,
                                   engine::storage::TCustomFunctionResult& result) {
        received.Name = std::string(call.FunctionName);
        const auto* params = static_cast<const TCustomParamDescriptor*>(call.ParamDescriptors);
        received.Params.assign(params, params + call.ParamCount);
        std::size_t end = 0;
        // Each argument takes a presence byte followed by Size bytes at its Offset, so the record
        // ends one byte past the last argument's Offset + Size.
        for (const auto& p : received.Params) end = p.Offset + p.Size + 1;
        received.Record.assign(call.ParamRecord, call.ParamRecord + end);
        if (call.FunctionName == "FALHA") throw std::runtime_error("failed");
        if (call.FunctionName == "VAZIA") return;
        std::int32_t sum = 0;
        // The first argument's value starts one byte past its Offset, after the presence byte;
        // Codigo's 7 gives 107.
        std::memcpy(&sum, call.ParamRecord + params[0].Offset + 1, 4);
        sum += 100;
        result.Buffer.resize(4);
        std::memcpy(result.Buffer.data(), &sum, 4);
        result.Size = 4;
    });
    TRowTable table;
    struct Case {
        std::string text;
        std::string expected;
        std::string secondName;
        std::uint8_t secondPresent;
        std::string secondText;
    };
    // 'ab  ' reaches the function with its trailing blanks removed. An empty text arrives with
    // presence byte 0. Constant arguments are named Param_2, while a column argument's name
    // includes the column.
    for (const Case& c : std::vector<Case>{
             {"Somar(Codigo, 'ab  ')", "107", "Param_2", 1, "ab"},
             {"somar(5, '')", "105", "Param_2", 0, ""},
             {"Somar(1, Sigla)", "101", "_Sigla_2", 1, "ab "},  // fixed-char keeps its blanks
         }) {
        SCOPED_TRACE(c.text);
        TExpTreePtr tree = Prepare(c.text, table);
        EvaluateExpression(tree.get(), nullptr, &table, 0);
        EXPECT_EQ(Show(*tree), c.expected);
        EXPECT_EQ(received.Name, "SOMAR");
        ASSERT_EQ(received.Params.size(), 2U);
        EXPECT_EQ(received.Params[1].Name, c.secondName);
        EXPECT_EQ(received.Params[1].Number, 2);
        // The second argument starts right after the first one's presence byte and Size bytes.
        EXPECT_EQ(received.Params[1].Offset, received.Params[0].Size + 1);
        const std::uint8_t* second = received.Record.data() + received.Params[1].Offset;
        EXPECT_EQ(second[0], c.secondPresent);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(second + 1)), c.secondText);
    }
    // A raising function and one that returns nothing give NULL.
    for (const char* text : {"Falha(1)", "Vazia()"}) {
        TExpTreePtr tree = Prepare(text, table);
        EvaluateExpression(tree.get(), nullptr, &table, 0);
        EXPECT_EQ(Show(*tree), "NULL") << text;
    }
    // The handler is cleared because it captures received and other locals of this test by
    // reference.
    engine.SetOnCustomFunction({});
}

// Sixty-four copies of Longo, whose Size is 501, each take 1 + 501 = 502 bytes. Argument i
// therefore starts at i·502; the last starts at 31626, and the record ends at 32128.
TEST(ExpressionEvaluator, ManyLongCustomFunctionArgumentsKeepTheirOffsets) {
    constexpr int kCount = 64;  // the most a function declares, each a 500-character text
    TScopedCustomFunctions functions({{"Juntar", 6, std::vector<std::uint8_t>(kCount, 1)}});
    TReceived received;
    auto& engine = engine::storage::CurrentEngine();
    engine.SetOnCustomFunction([&](const engine::storage::TCustomFunctionCall& call,
                                   engine::storage::TCustomFunctionResult& /*result*/) {
        const auto* params = static_cast<const TCustomParamDescriptor*>(call.ParamDescriptors);
        received.Params.assign(params, params + call.ParamCount);
        const auto& last = received.Params.back();
        received.Record.assign(call.ParamRecord, call.ParamRecord + last.Offset + last.Size + 1);
    });
    std::string text = "Juntar(Longo";
    for (int i = 1; i < kCount; ++i) text += ", Longo";
    text += ")";
    TRowTable table;
    TExpTreePtr tree = Prepare(text, table);
    EvaluateExpression(tree.get(), nullptr, &table, 0);
    ASSERT_EQ(received.Params.size(), std::size_t{kCount});
    for (int i = 0; i < kCount; ++i) {
        // ASSERT stops at the first misplaced argument, since every later offset would be wrong
        // too.
        ASSERT_EQ(received.Params[i].Offset, std::uint32_t(i) * 502) << i;
        const std::uint8_t* at = received.Record.data() + received.Params[i].Offset;
        ASSERT_EQ(at[0], 1);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(at + 1)), std::string(500, 'x'));
    }
    // Cleared because the handler refers to this test's locals.
    engine.SetOnCustomFunction({});
}

}  // namespace
}  // namespace engine::expr
