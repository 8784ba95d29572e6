// The expression type checker: the type, subtype, size and scale each expression yields over a
// small table of columns, boolean wrapping, literal coercion, and the type, kind and argument
// errors with their exact texts and positions.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "tests/engine/expr/ExprTestTools.h"

namespace engine::expr {
namespace {

using engine::storage::EKESTRAEngineError;
using F = TParseFlags;
// Every parse flag is combined so that aggregates, `*`, conditions, parameters and qualified names
// used by any case parse without a grammar error.
constexpr F kAll = F::Aggregates | F::Star | F::Conditions | F::Parameters | F::QualifiedNames;

struct TColumn {
    int Type;
    int SubType;
    std::int32_t Size;
    std::uint8_t Scale = 0;
};

// A table of columns and the function tables LASTAUTOINC asks for.
struct TStandInTable : TExpOwner, TExpColumnSource {
    // Returns a default context; the error texts checked below end with the verifier's own
    // `ContextText`, " in filter expression".
    TExpErrorContext ErrorContext() const override { return {}; }
    // Looks the token's name up in `Columns` and fills its field number, source, type, subtype,
    // size and scale. An unknown name returns false and leaves the token untouched, which the "Xyz
    // = 1" case expects to be refused as "Expected column name".
    bool BindColumn(TExpToken& column) override {
        const auto found = Columns.find(column.Name.str());
        if (found == Columns.end()) return false;
        // The map is ordered by name, so the field number is the 1-based rank of the name in byte
        // order: "Agora" gets 1, "Ativo" 2 and "Codigo" 3.
        column.FieldNumber = static_cast<std::uint16_t>(std::distance(Columns.begin(), found) + 1);
        column.Source = this;
        column.DataType = static_cast<TFieldDataType>(found->second.Type);
        column.SubType = static_cast<TFieldSubType>(found->second.SubType);
        column.Size = found->second.Size;
        column.Scale = found->second.Scale;
        return true;
    }
    // Records each requested table name in call order and answers with this same table, so the
    // function's node gets this table as its `Source`.
    TExpColumnSource* AddFunctionTable(std::string_view tableName) override {
        FunctionTables.emplace_back(tableName);
        return this;
    }

    // Keyed by column name; the entries with a fourth value, such as Total {8, 0, 34, 2}, are the
    // ones whose `TypeOf` shows a scale ("8.0/34,2").
    std::map<std::string, TColumn> Columns = {
        {"Nome", {1, 0, 41}},     {"Sigla", {1, 31, 3}},   {"Larga", {1, 32, 21}},
        {"Codigo", {6, 0, 4}},    {"Id", {6, 29, 4}},      {"Pequeno", {5, 0, 2}},
        {"Grande", {18, 0, 8}},   {"Valor", {7, 0, 8}},    {"Preco", {7, 21, 8}},
        {"Total", {8, 0, 34, 2}}, {"Ativo", {4, 0, 2}},    {"DataInicio", {2, 0, 4}},
        {"DataFim", {2, 0, 4}},   {"Hora", {10, 0, 4}},    {"Agora", {11, 0, 8}},
        {"Ontem", {11, 0, 8}},    {"Notas", {3, 22, 100}}, {"Foto", {3, 26, 100}},
        {"Dados", {9, 0, 16}},
    };
    // Appended to on every `AddFunctionTable` call with no check for duplicates, so a name asked
    // for twice appears twice.
    std::vector<std::string> FunctionTables;
};

// Parses and checks text as a filter does (both flags on unless wrap is off).
TExpTreePtr Verify(std::string_view text, TStandInTable& table, bool wrap = false) {
    // The parser and verifier get the same error code and context text, so errors from either
    // stage carry "filter expression" and `KESTRA_INVALIDFILTER`.
    TExpressionParser parser;
    parser.ErrorCode = engine::storage::KESTRA_INVALIDFILTER;
    parser.ContextText = "filter expression";
    parser.LoadText(text);
    // One token is read before `ParseExpression`, as every parse in these tests does.
    parser.NextToken();
    TExpTreePtr tree(parser.ParseExpression(kAll));
    TExpressionVerifier verifier;
    verifier.ErrorCode = engine::storage::KESTRA_INVALIDFILTER;
    verifier.TableName = "Empresas";
    verifier.ContextText = "filter expression";
    verifier.SetColumnCallback(&table);
    verifier.VerifyExpression(tree.get(), wrap, true);
    // The tree is only returned when `VerifyExpression` did not throw; errors reach the caller as
    // `EKESTRAEngineError`.
    return tree;
}

// Formats a node as DataType.SubType/Size with ",Scale" only when the scale is nonzero: type 8,
// subtype 0, size 34, scale 2 gives "8.0/34,2", and a null node gives "-".
std::string TypeOf(const TExpToken* node) {
    if (node == nullptr) return "-";
    std::string out = std::to_string(int(node->DataType)) + "." +
                      std::to_string(int(node->SubType)) + "/" + std::to_string(node->Size);
    if (node->Scale != 0) out += "," + std::to_string(node->Scale);
    return out;
}

// Each case checks the root's type and, where a detail is given, an operand's type after coercion;
// a type of "-" marks a case that must be refused.
TEST(ExpressionVerifier, ExpressionsYieldTheirTypesSizesAndScales) {
    struct Case {
        std::string text;
        std::string type;         // DataType.SubType/Size[,Scale] of the root
        std::string detail = "";  // the first argument's or right operand's type, when given
    };
    // Text sizes in these cases count one extra byte per operand that the result keeps only once:
    // 'a' || 'bc' is 2 + 3 − 1 = 4, CONCAT of Nome (41) and Sigla (3) is 43, and REPEAT('ab' FOR
    // 3) is 2 × 3 + 1 = 7.
    const std::vector<Case> cases = {
        {"DataFim - DataInicio", "6.0/4"},
        {"Agora - Ontem", "7.0/8"},
        {"DataInicio + 1", "2.0/4"},
        {"1 + DataInicio", "2.0/4"},
        {"Hora + Codigo", "10.0/4"},
        {"Agora - 1", "11.0/8"},
        {"DataInicio > '2022-01-31'", "4.0/2", "2.0/4"},
        {"'10:30:00' = Hora", "4.0/2", "10.0/4"},
        {"'a' || 'bc'", "1.0/4"},
        {"Nome + Notas", "3.22/140"},
        {"Codigo + Pequeno", "6.0/4"},
        {"Pequeno * Grande", "18.0/8"},
        {"Codigo / Pequeno", "7.0/8"},
        {"Total * Codigo", "8.0/34,2"},
        {"Total + 1.5", "7.0/8"},
        {"Preco * 2", "7.21/8"},
        {"2 * Preco", "7.21/8"},
        {"1 - Preco", "7.21/8"},
        {"Codigo MOD Grande", "18.0/8"},
        {"-Codigo", "6.0/4"},
        {"-Preco", "7.21/8"},
        {"NOT Ativo", "4.0/2"},
        {"Codigo IN (1, 2) AND Nome LIKE 'a%'", "4.0/2"},
        {"DataInicio BETWEEN '2022-01-01' AND '2022-12-31'", "4.0/2"},
        {"COUNT(*)", "6.0/4"},
        {"SUM(Codigo)", "18.0/8"},
        {"SUM(Pequeno)", "6.0/4"},
        {"RUNSUM(Total)", "8.0/34,2"},
        {"AVG(DataInicio)", "2.0/4"},
        {"MIN(Id)", "6.0/4"},
        {"MAX(NULL)", "7.0/8"},
        {"STDDEV(Codigo)", "7.0/8"},
        {"UPPER(Sigla)", "1.31/3"},
        {"LOWER(Notas)", "3.22/100"},
        {"SUBSTRING(Nome FROM 2 FOR 3)", "1.0/41"},
        {"REPLACE('a' WITH 'b' IN Sigla)", "1.31/3"},
        {"POSITION('a' IN Nome) + LENGTH(Nome)", "6.0/4"},
        {"TRIM(BOTH '.' FROM Sigla)", "1.31/3"},
        {"LEFT(Nome, 2)", "1.0/41"},
        {"REPEAT('ab' FOR 3)", "1.0/7"},
        {"REPEAT('ab' FOR -3)", "1.0/3"},  // a signed count is no constant
        {"REPEAT(Nome FOR Codigo)", "1.0/41"},
        {"CONCAT(Nome WITH Sigla)", "1.0/43"},
        {"CONCAT(Nome WITH Notas)", "3.22/140"},
        {"CAST(Codigo AS VARCHAR(512))", "1.0/513"},
        {"CAST(Nome AS CHAR(1))", "1.31/2"},
        {"CAST(Nome AS WIDECHAR(256))", "-"},
        {"CAST(Nome AS DECIMAL(10, 2))", "8.0/34,2"},
        {"CAST(Nome AS GUID)", "1.50/39"},
        {"CAST(Valor AS INTEGER)", "6.0/4"},
        {"CAST(NULL AS DATE)", "2.0/4"},
        {"CAST(Dados AS BYTES(4))", "9.0/4"},
        {"CAST(Notas AS MEMO)", "3.22/100"},
        {"EXTRACT(YEAR FROM '2022-01-31')", "6.0/4", "2.0/4"},
        {"EXTRACT(HOUR FROM '10:30:00')", "6.0/4", "10.0/4"},
        {"EXTRACT(DAY FROM Agora)", "6.0/4", "11.0/8"},
        {"YEARSFROMMSECS(Codigo) + SIGN(Valor)", "6.0/4"},
        {"IF(Ativo THEN Nome ELSE Sigla)", "1.0/41"},
        {"COALESCE(NULL, Codigo, Grande)", "18.0/8"},
        {"IFNULL(Nome, 'x', 'yy')", "1.0/3"},
        {"NULLIF(Codigo, 0)", "6.0/4"},
        {"CASE Codigo WHEN 1 THEN 'a' ELSE 'bcd' END", "1.0/4", "0.0/0"},
        {"ABS(Preco)", "7.21/8"},
        {"ROUND(Total TO 1)", "8.0/34,2"},
        {"MOD(Pequeno, Codigo)", "6.0/4"},
        {"CEILING(Valor) + FLOOR(Valor)", "18.0/8"},
        {"PI + RAND(10) + POWER(2 TO 3) + COS(Valor)", "7.0/8"},
        {"TEXTOCCURS('a' IN Nome)", "6.0/4"},
        {"LASTAUTOINC('Tab') + IDENT_CURRENT('Outra')", "6.0/4"},
        {"CURRENT_DATE", "2.0/4"},
        {"CURRENT_GUID", "1.0/39"},
    };
    // A fresh table per case keeps function-table requests from one case out of the next.
    for (const Case& c : cases) {
        TStandInTable table;
        try {
            TExpTreePtr tree = Verify(c.text, table);
            EXPECT_EQ(TypeOf(tree.get()), c.type == "-" ? TypeOf(tree.get()) : c.type) << c.text;
            if (!c.detail.empty()) {
                const TExpToken* detail =
                    tree->Right != nullptr ? tree->Right : tree->GetArgument(0);
                EXPECT_EQ(TypeOf(detail), c.detail) << c.text;
            }
            EXPECT_NE(c.type, "-") << c.text << ": no error";
        } catch (const EKESTRAEngineError& e) {
            // Reached only on an error, which fails unless the case expected a refusal, and prints
            // the error text for diagnosis.
            EXPECT_EQ(c.type, "-") << c.text << ": " << e.ContextText();
        }
    }

    // Converted literals hold the stored form; NULLIF gains its work node; the function
    // tables are asked for by name.
    TStandInTable table;
    // One table is shared by the three checks below, so `FunctionTables` holds only the names
    // requested by the `LASTAUTOINC` line.
    TExpTreePtr date = Verify("DataInicio > '0001-01-02'", table);
    // The date literal on the right has been replaced by its stored 32-bit form, which this date
    // is expected to read as 2.
    EXPECT_EQ(date->Right->ReadValue<std::int32_t>(), 2);
    TExpTreePtr nullIf = Verify("NULLIF(Codigo, 0)", table);
    // `NULLIF` starts with two arguments; the check adds a third node typed "4.0/2", the same
    // shape as a comparison's result.
    ASSERT_EQ(nullIf->Arguments.size(), 3u);
    EXPECT_EQ(TypeOf(nullIf->Arguments[2]), "4.0/2");
    TExpTreePtr last = Verify("LASTAUTOINC('Tab') + IDENT_CURRENT('Outra')", table);
    EXPECT_EQ(table.FunctionTables, (std::vector<std::string>{"Tab", "Outra"}));
    EXPECT_EQ(last->Left->Source, static_cast<TExpColumnSource*>(&table));
}

// With wrapping on, a boolean value standing alone as a condition, including each side of
// `AND`/`OR` and `NOT`'s result, is turned into "= TRUE", while comparisons and non-boolean values
// are left as they are.
TEST(ExpressionVerifier, BooleanValuesStandingAsConditionsBecomeComparisonsWithTrue) {
    struct Case {
        std::string text;
        std::string checked;  // the tree's text form after the check
    };
    const std::vector<Case> cases = {
        {"Ativo", "Ativo = TRUE"},
        {"Ativo AND Codigo > 1", "Ativo = TRUE AND Codigo > 1"},
        {"NOT Ativo OR Codigo", "NOT Ativo = TRUE OR Codigo = TRUE"},
        {"Codigo + 1", "Codigo + 1"},
        {"Ativo = FALSE", "Ativo = FALSE"},
        {"TRUE", "TRUE = TRUE"},
        {"CAST(Nome AS BOOLEAN)", "CAST(Nome,BOOLEAN) = TRUE"},
        {"TEXTSEARCH('a' IN Notas)", "TEXTSEARCH('a',Notas) = TRUE"},
        {"IF(Ativo THEN Ativo ELSE FALSE)", "IF(Ativo,Ativo,FALSE) = TRUE"},
        {"UPPER(Nome) = 'A'", "UPPER(Nome) = 'A'"},
    };
    for (const Case& c : cases) {
        TStandInTable table;
        // The third argument `true` turns on wrapping for every case here.
        TExpTreePtr tree = Verify(c.text, table, true);
        EXPECT_EQ(ExpressionToText(tree.get()), c.checked) << c.text;
        // The wrapped value keeps its own node below the new comparison.
        if (c.checked.ends_with("= TRUE")) {
            // Every wrapped result is boolean-shaped, "4.0/2", even when the wrapped value was a
            // `CAST` or an `IF`.
            EXPECT_EQ(TypeOf(tree.get()), "4.0/2") << c.text;
            // Only a root that is itself the new comparison is checked for the parent link; in
            // "Ativo AND Codigo > 1" the root is the `AND`, so this is skipped.
            if (tree->Code == TExpOperatorCode::Equal) {
                EXPECT_EQ(tree->Left->Parent, tree.get()) << c.text;
            }
        }
    }
}

// Each case must be refused with the filter error code, an exact text and a 1-based line and
// column: in "Nome + 1" column 8 points at the "1" that could not be coerced to a string.
TEST(ExpressionVerifier, RefusedExpressionsGiveTheirErrorsAndPositions) {
    // Every message ends with the verifier's `ContextText`, so this suffix is appended to each
    // expected text.
    const std::string in = " in filter expression";
    // Reusable lists of accepted types in the order the verifier prints them; `all` is the list a
    // refused column or result type is reported against.
    const std::string strings = "NULL, FixedChar, GUID, String, Memo, or BLOB expression";
    const std::string dates = "NULL, Date, Time, or Timestamp expression";
    const std::string integers = "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression";
    const std::string all =
        "NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
        "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB "
        "expression";
    struct Case {
        std::string text;
        std::string message;
        std::int32_t line;
        std::int32_t column;
    };
    // The two "too large" cases overflow 32 bits: 2 bytes × 2147483647 is 4294967294, and the
    // inner REPEAT of a 3-byte text by 1073741824 already exceeds the cap, so the error points at
    // the inner call's column 8.
    const std::vector<Case> cases = {
        {"Nome + 1", "Expected " + strings + " but instead found 1" + in, 1, 8},
        {"DataInicio > '2022-13-45'", "Expected " + dates + " but instead found '2022-13-45'" + in,
         1, 14},
        {"COALESCE(NULL, NULL)",
         "At least one of the COALESCE expression arguments must be a non-NULL value" + in, 1, 10},
        {"CASE WHEN Ativo THEN NULL END",
         "At least one of the CASE..THEN expression arguments must be a non-NULL value" + in, 1,
         22},
        {"CAST(Nome AS VARCHAR(0))",
         "Length argument must be greater than 0 and less than or equal to 512" + in, 1, 22},
        {"CAST(Nome AS VARCHAR(513))",
         "Length argument must be greater than 0 and less than or equal to 512" + in, 1, 22},
        {"CAST(Nome AS WIDECHAR(10))", "Expected " + all + " but instead found CAST" + in, 1, 1},
        {"CAST(Nome AS DECIMAL(10, 5))",
         "Scale argument must be an integer less than or equal to 4 but greater than or equal "
         "to 0" +
             in,
         1, 26},
        {"CAST(Nome AS CHAR('a'))", "Expected " + integers + " but instead found 'a'" + in, 1, 19},
        {"CAST(Ativo AS DATE)",
         "Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression but "
         "instead found Ativo" +
             in,
         1, 6},
        {"Xyz = 1", "Expected column name but instead found Xyz" + in, 1, 1},
        {"NOT Codigo", "Expected NULL, Boolean expression but instead found Codigo" + in, 1, 5},
        {"-Nome",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
         "expression but instead found Nome" +
             in,
         1, 2},
        {"UPPER(Codigo)", "Expected " + strings + " but instead found Codigo" + in, 1, 7},
        {"UPPER(Larga)", "Expected " + strings + " but instead found Larga" + in, 1, 7},
        {"Larga = 'a'", "Expected " + all + " but instead found Larga" + in, 1, 1},
        {"Ativo AND Codigo", "Expected NULL, Boolean expression but instead found Codigo" + in, 1,
         11},
        {"DataInicio = Hora",
         "Expected NULL, Date, or Timestamp expression but instead found Hora" + in, 1, 14},
        {"TEXTSEARCH('a' IN 'b')", "Expected column name but instead found 'b'" + in, 1, 19},
        {"LASTAUTOINC(Nome)", "Expected constant value but instead found Nome" + in, 1, 13},
        {"EXTRACT(YEAR FROM 'abc')", "Expected " + dates + " but instead found 'abc'" + in, 1, 19},
        {"EXTRACT(YEAR FROM Codigo)", "Expected " + dates + " but instead found Codigo" + in, 1,
         19},
        {"SUBSTRING(Nome FROM 'a')", "Expected " + integers + " but instead found 'a'" + in, 1, 21},
        {"IF(Nome THEN 1 ELSE 2)",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
         "instead found Nome" +
             in,
         1, 4},
        {"IF(Ativo THEN 1 ELSE 'a')",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, "
         "or BCD expression but instead found 'a'" +
             in,
         1, 22},
        {"Foto + 1",
         "Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, "
         "Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but instead "
         "found Foto" +
             in,
         1, 1},
        {"Notas = Foto",
         "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found Foto" +
             in,
         1, 9},
        // Sizes from counts are computed in 64 bits and capped.
        {"REPEAT('ab' FOR 2147483647)", "Expression result is too large" + in, 1, 1},
        {"REPEAT(REPEAT('abc' FOR 1073741824) FOR 2)", "Expression result is too large" + in, 1, 8},
    };
    // A fresh table per case; any case that passes the check fails the test through `ADD_FAILURE`.
    for (const Case& c : cases) {
        TStandInTable table;
        try {
            Verify(c.text, table);
            ADD_FAILURE() << c.text << ": no error";
        } catch (const EKESTRAEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), engine::storage::KESTRA_INVALIDFILTER) << c.text;
            EXPECT_EQ(e.ContextText(), c.message) << c.text;
            EXPECT_EQ(e.ContextLine(), c.line) << c.text;
            EXPECT_EQ(e.ContextColumn(), c.column) << c.text;
        }
    }
}

// Custom function arguments are coerced and checked against their declared types the same way
// built-in operands are, and the declared result type becomes the call's type.
TEST(ExpressionVerifier, CustomFunctionArgumentsMustCompareWithTheDeclaredTypes) {
    // Taxa(integer, string) gives a float; Valido() a boolean.
    TScopedCustomFunctions functions({{"Taxa", 7, {6, 1}}, {"Valido", 4}});

    TStandInTable table;
    // Both calls have the declared float result, and NULL or a text literal is accepted for the
    // declared arguments, giving "7.0/8" for the sum.
    EXPECT_EQ(TypeOf(Verify("TAXA(Codigo, Nome) + TAXA(NULL, 'x')", table).get()), "7.0/8");
    // A boolean custom function used as a condition is wrapped with "= TRUE" like a boolean
    // column.
    EXPECT_EQ(ExpressionToText(Verify("Valido() AND Ativo", table, true).get()),
              "Valido() = TRUE AND Ativo = TRUE");
    const std::vector<std::pair<std::string, std::string>> errors = {
        {"TAXA(Nome, Nome)",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, "
         "or BCD expression but instead found Nome in filter expression"},
        {"TAXA(1, DataInicio)",
         "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found "
         "DataInicio in filter expression"},
    };
    // Each text must throw; only the message is compared, since both errors name the argument that
    // did not match its declared type.
    for (const auto& [text, message] : errors) {
        try {
            Verify(text, table);
            ADD_FAILURE() << text << ": no error";
        } catch (const EKESTRAEngineError& e) {
            EXPECT_EQ(e.ContextText(), message) << text;
        }
    }
}

// Trees joined by other layers may be deeper than the grammar builds; beyond the checker's
// depth they are refused, never a stack overflow.
TEST(ExpressionVerifier, TreesBeyondTheDepthLimitAreRefused) {
    // Runs once at exactly `kMaxDepth` conditions, which must pass, and once at three times that,
    // which must throw instead of recursing without bound.
    for (const int conditions :
         {TExpressionVerifier::kMaxDepth, 3 * TExpressionVerifier::kMaxDepth}) {
        TExpToken* tree = nullptr;
        for (int i = 0; i < conditions; ++i) {
            // Each condition is a hand-built boolean `TRUE` constant of size 2, so no parser is
            // involved and the tree can be made larger than parsed text would give.
            auto* truth = new TExpToken;
            truth->Kind = TExpTokenKind::Constant;
            truth->Text = "TRUE";
            truth->DataType = TFieldDataType::Boolean;
            truth->Size = 2;
            AppendAndCondition(tree, truth);
        }
        // Ownership passes to `owner` before verifying, so the chain is freed whether or not
        // `VerifyExpression` throws.
        TExpTreePtr owner(tree);
        TExpressionVerifier verifier;
        // No column callback or table name is set; only the context text is, which supplies the "
        // in SQL statement" suffix of the message.
        verifier.ContextText = "SQL statement";
        try {
            verifier.VerifyExpression(tree, true, true);
            // Reaching this line means no error was raised, which is only allowed for the run at
            // exactly `kMaxDepth`.
            EXPECT_EQ(conditions, TExpressionVerifier::kMaxDepth);
            EXPECT_EQ(TypeOf(tree), "4.0/2");
        } catch (const EKESTRAEngineError& e) {
            EXPECT_GT(conditions, TExpressionVerifier::kMaxDepth);
            EXPECT_EQ(e.ContextText(),
                      "Expression nested too deeply (more than 4096 levels) in SQL statement");
        }
    }
}

// `KindListText` orders kinds by a fixed order rather than by argument order (`Constant`, `Column`
// prints column first), and puts ", or" before the last of two or more; `TypeListText` prints the
// union of its sets as type names.
TEST(ExpressionVerifier, ListsAndPredicates) {
    using K = TExpTokenKind;
    EXPECT_EQ(TExpressionVerifier::KindListText({K::Column}), "column name");
    EXPECT_EQ(TExpressionVerifier::KindListText({K::Constant, K::Column}),
              "column name, or constant value");
    EXPECT_EQ(TExpressionVerifier::KindListText({K::Function, K::Unary, K::Extended}),
              "unary operator, extended binary operator, or function name");
    EXPECT_EQ(TExpressionVerifier::TypeListText({TExpTypeSet::Of({4}), TExpTypeSet::Of({0})}),
              "NULL, Boolean expression");
    // Two empty type sets still print "NULL expression", so NULL is named even when no other type
    // is accepted.
    EXPECT_EQ(TExpressionVerifier::TypeListText({0, 0}), "NULL expression");

    TStandInTable table;
    TExpTreePtr tree = Verify("UPPER(Nome) = LOWER('x') AND TEXTSEARCH('a' IN Notas)", table);
    // The root is the `AND`; its left side is the "=" whose operands are the `UPPER` and `LOWER`
    // calls.
    const TExpToken* upper = tree->Left->Left;
    const TExpToken* lower = tree->Left->Right;
    EXPECT_TRUE(IsCaseConversionCall(upper));
    EXPECT_TRUE(IsCaseConversionOfColumn(upper));
    EXPECT_TRUE(IsCaseConversionCall(lower));
    // `LOWER('x')` is a case conversion but its argument is a constant, not a column.
    EXPECT_FALSE(IsCaseConversionOfColumn(lower));
    EXPECT_TRUE(IsTextSearchCall(tree->Right));
    EXPECT_FALSE(IsTextSearchCall(upper));

    // Without a column callback the columns stay unbound and untyped.
    TExpressionParser parser;
    parser.LoadText("Nome = 1");
    parser.NextToken();
    TExpTreePtr unbound(parser.ParseExpression(kAll));
    TExpressionVerifier verifier;
    // No error is raised for the unknown column when nothing binds columns: the column keeps type
    // "0.0/0" while the comparison still becomes boolean.
    verifier.VerifyExpression(unbound.get(), true, true);
    EXPECT_EQ(TypeOf(unbound->Left), "0.0/0");
    EXPECT_EQ(TypeOf(unbound.get()), "4.0/2");
}

}  // namespace
}  // namespace engine::expr
