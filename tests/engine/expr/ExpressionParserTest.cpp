// The expression grammar: texts and the trees they give (printed back as text), the errors and
// their positions, the text form read back into the same tree, sub-queries and parameters
// through the owner, custom functions, data types and the nesting limit.
#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "tests/engine/expr/ExprTestTools.h"

namespace engine::expr {
namespace {

using engine::storage::EKESTRAEngineError;
using F = TParseFlags;

// Filters take only the condition constructs. The error cases show what that refuses: without it,
// IS NULL, LIKE, BETWEEN and IN are refused as "Invalid expression". With it alone, a qualified
// name, a ? marker and SUM are refused at the token where they appear.
constexpr F kFilter = F::Conditions;
constexpr F kAll =
    F::Aggregates | F::Star | F::Conditions | F::Parameters | F::SubQueries | F::QualifiedNames;

// A statement that offers sub-queries ("SELECT item FROM table") and records parameters.
struct TStandInQuery : TExpOwner {
    TExpErrorContext ErrorContext() const override { return {}; }
    // The marker stays owned by the tree, and the vector keeps raw pointers that are valid only
    // while that tree or the sub-query's Item lives. Their order is the order in which the parser
    // met the markers.
    void AddParameter(TExpToken& marker) override { Parameters.push_back(&marker); }
    // Each sub-query is held through unique_ptr, so its address stays fixed when the vector grows;
    // the tree's holder node keeps that address as OwnerQuery. parserOwner is recorded so the test
    // can check which owner the parser passed.
    TExpOwner* CreateSubQuery(TExpOwner* parserOwner) override {
        SubQueries.push_back(std::make_unique<TStandInQuery>());
        SubQueries.back()->CreatedFor = parserOwner;
        return SubQueries.back().get();
    }
    // Reads a small grammar: SELECT, one expression, FROM, one name. MarkStatementStart before
    // skipping SELECT makes GetStatementText begin at SELECT, which is why the holder's text is
    // "SELECT Col FROM Tab2". While this runs, the parser's OwningQuery is already this sub-query,
    // as SeenOwningQuery checks.
    std::string ParseSubQuery(TExpressionParser& parser, TExpOwner* parent) override {
        Parent = parent;
        SeenOwningQuery = parser.OwningQuery;
        parser.MarkStatementStart();
        parser.NextToken();
        Item.reset(parser.ParseExpression(kAll));
        // On any other word, ExpectKeyword raises the parse error seen in the failing sub-query
        // case, "Expected FROM but instead found WHERE".
        parser.ExpectKeyword("FROM");
        parser.NextToken();
        parser.NextToken();
        // The returned text becomes the holder node's Text and is what the text form writes for
        // the sub-query.
        return parser.GetStatementText();
    }

    std::vector<TExpToken*> Parameters;
    // Owns every sub-query created for this statement, in order of creation.
    std::vector<std::unique_ptr<TStandInQuery>> SubQueries;
    TExpOwner* CreatedFor = nullptr;
    TExpOwner* Parent = nullptr;
    // The parser's OwningQuery at the moment ParseSubQuery began.
    TExpOwner* SeenOwningQuery = nullptr;
    // The select item's tree, owned by this query.
    TExpTreePtr Item;
};

// Parses text as a whole expression; rest receives the token left current after it.
TExpTreePtr Parse(std::string_view text, F flags, std::string* rest = nullptr,
                  TStandInQuery* query = nullptr, bool sql = false) {
    // query may be null; then the parser has no owner, and a SELECT inside IN is refused.
    TExpressionParser p(query);
    // Every error raised by this parse carries this code, and this context text ends each message,
    // as in "Missing ) in filter expression".
    p.ErrorCode = sql ? engine::storage::KESTRA_SQLPARSE : engine::storage::KESTRA_INVALIDFILTER;
    p.ContextText = sql ? "SQL statement" : "filter expression";
    p.OwningQuery = query;
    // ParseExpression begins at the current token, so one NextToken reads the first token before
    // it; the hand-driven parsers below use the same order.
    p.LoadText(text);
    p.NextToken();
    TExpTreePtr tree(p.ParseExpression(flags));
    // The token left current shows where the expression stopped. For example, "a = b = c" stops at
    // the second "=", so rest is "=" and the tree holds only a = b. An empty rest means all of the
    // text was used.
    if (rest != nullptr) *rest = p.GetTokenText();
    return tree;
}

// std::to_chars with no format gives the shortest text that reads back as the same double: 1e20
// prints "1e+20", 0.5 prints "0.5" and 5.0 prints "5". result.ptr marks the end of what it wrote.
std::string Number(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Builds the ":type.subtype/size" suffix from the node's numeric fields, adding each part only
// when it is set. A node with data type 6, no subtype and size 4 gives ":6/4"; a node with nothing
// set gives "".
std::string Type(const TExpToken& n) {
    std::string out;
    if (n.DataType != TFieldDataType::None) out += ":" + std::to_string(int(n.DataType));
    if (n.SubType != TFieldSubType::None) out += "." + std::to_string(int(n.SubType));
    if (n.Size != 0) out += "/" + std::to_string(n.Size);
    return out;
}

// A tree in prefix form: U/B/E/F with the code and type (":type.subtype/size"), columns by
// name, constants by value ("'text'", i5, l5, f1.5, b1, null:type).
std::string Dump(const TExpToken* n) {
    // A null child prints "-", as the empty first argument of a data-type node does in
    // "F0:8.21(-,i10,i2)".
    if (n == nullptr) return "-";
    const std::string code = std::to_string(int(n->Code));
    // Prints arguments comma-separated without spaces; an empty list gives "()", as for PI().
    auto list = [&](const std::vector<TExpToken*>& nodes) {
        std::string out = "(";
        for (std::size_t i = 0; i < nodes.size(); ++i) out += (i ? "," : "") + Dump(nodes[i]);
        return out + ")";
    };
    // Each kind prints as a letter followed by the node's code number and type suffix. Unary and
    // Binary nodes print Left and Right, while Extended and Function nodes print their Arguments.
    switch (n->Kind) {
        case TExpTokenKind::Unary:
            return "U" + code + Type(*n) + "(" + Dump(n->Left) + ")";
        case TExpTokenKind::Binary:
            return "B" + code + Type(*n) + "(" + Dump(n->Left) + "," + Dump(n->Right) + ")";
        case TExpTokenKind::Extended:
            return "E" + code + Type(*n) + list(n->Arguments);
        case TExpTokenKind::Function:
            return "F" + code + Type(*n) + list(n->Arguments);
        case TExpTokenKind::Column:
            // Columns print as table.name or as name alone. A column with both parts empty prints
            // nothing, which is how a sub-query holder shows in "E30:4(Tab.Col,)".
            return (n->TableName.empty() ? "" : n->TableName.str() + ".") + n->Name.str();
        case TExpTokenKind::Constant:
            // A null constant prints only its data type number, so "x IS NULL", "x = NULL" and a ?
            // marker all dump as null:0.
            if (n->IsNull) return "null:" + std::to_string(int(n->DataType));
            switch (n->DataType) {
                case TFieldDataType::String:
                    return "'" + std::string(n->StringValue()) + "'";
                case TFieldDataType::Integer:
                    return "i" + std::to_string(n->ReadValue<std::int32_t>());
                case TFieldDataType::LargeInt:
                    return "l" + std::to_string(n->ReadValue<std::int64_t>());
                case TFieldDataType::Float:
                    return "f" + Number(n->ReadValue<double>());
                case TFieldDataType::Boolean:
                    // Booleans are read back as 16-bit values, giving b1 for TRUE and b0 for
                    // false.
                    return "b" + std::to_string(n->ReadValue<std::uint16_t>());
                default:
                    return "?";
            }
        // Any other kind prints its number, so an unexpected kind still shows in the failing dump.
        default:
            return "kind" + std::to_string(int(n->Kind));
    }
}

// One accepted text with its flags, the expected dump, the expected text form and the token text
// left current after parsing.
struct TValidCase {
    std::string text;
    F flags;
    std::string tree;
    std::string printed;
    // Empty means the whole text was consumed.
    std::string rest = "";
    // False where the text form is a display form only (see ExpTree.h): CASE lists, the
    // blank-trimming calls, a CAST whose size the type checker fills in, LIKE's ESCAPE.
    bool rereads = true;
};

const std::vector<TValidCase>& ValidCases() {
    // A function-local static builds the table once, and both round-trip tests share it. Some rows
    // show edge cases. Comparisons do not chain, leaving rest "=". Integers past 32 bits become
    // large ints, and those past 64 bits become floats. Leading zeros do not change the value.
    // Several spellings give the same node, such as SUBSTRING with FROM/FOR or with commas, and
    // POS or POSITION.
    static const std::vector<TValidCase> cases = {
        // Operators, precedence and grouping.
        {"CodEmpresa = 5 AND NOT (x IN (1, 2))", kFilter,
         "B10:4(B3:4(CodEmpresa,i5),U9:4(E29:4(x,i1,i2)))", "CodEmpresa = 5 AND NOT x IN (1 , 2)"},
        {"a + b * c - d / e MOD f", kFilter, "B18(B17(a,B19(b,c)),B72(B20(d,e),f))",
         "a + b * c - d / e MOD f"},
        {"(a + b) * c", kFilter, "B19(B17(a,b),c)", "(a + b) * c"},
        {"a - (b - c)", kFilter, "B18(a,B18(b,c))", "a - (b - c)"},
        {"a OR b AND c", kFilter, "B11:4(a,B10:4(b,c))", "a OR b AND c"},
        {"(a OR b) AND NOT c", kFilter, "B10:4(B11:4(a,b),U9:4(c))", "(a OR b) AND NOT c"},
        {"NOT (a OR b)", kFilter, "U9:4(B11:4(a,b))", "NOT (a OR b)"},
        {"(a = b) = c", kFilter, "B3:4(B3:4(a,b),c)", "(a = b) = c"},
        {"x <> 1 OR x >< 2 OR x < = 3 OR x >= 4 OR x > 5 OR x < 6", kFilter,
         "B11:4(B11:4(B11:4(B11:4(B11:4(B4:4(x,i1),B4:4(x,i2)),B8:4(x,i3)),B7:4(x,i4)),"
         "B5:4(x,i5)),B6:4(x,i6))",
         "x <> 1 OR x >< 2 OR x < = 3 OR x >= 4 OR x > 5 OR x < 6"},
        {"a = b = c", kFilter, "B3:4(a,b)", "a = b", "="},
        {"-5 < Amount", kFilter, "B6:4(U15:6(i5),Amount)", "-5 < Amount"},
        {"-(a + b) * +2", kFilter, "B19(U15(B17(a,b)),U16:6(i2))", "-(a + b) * +2"},
        {"a || b + c | | d", kFilter, "B17(B17(B17(a,b),c),d)", "a || b + c | | d"},
        // Conditions.
        {"x IS NULL", kFilter, "B3:4(x,null:0)", "x IS NULL "},
        {"x = NULL", kFilter, "B3:4(x,null:0)", "x = NULL"},
        {"x IS  not NULL", kFilter, "B4:4(x,null:0)", "x IS  not NULL "},
        {"Nome LIKE 'A%' ESCAPE '!'", kFilter, "E28:4(Nome,'A%','!')", "Nome LIKE 'A%' '!'", "",
         false},
        {"Nome NOT LIKE 'A' || '%'", kFilter, "E35:4(Nome,B17:1('A','%'))",
         "Nome NOT LIKE 'A' || '%'"},
        {"x BETWEEN 1 AND 2 AND x NOT BETWEEN -1 AND y", kFilter,
         "B10:4(E33:4(x,i1,i2),E34:4(x,U15:6(i1),y))",
         "x BETWEEN 1 AND 2 AND x NOT BETWEEN -1 AND y"},
        {"x NOT IN ('a', 'b')", kFilter, "E36:4(x,'a','b')", "x NOT IN ('a' , 'b')"},
        {"(x LIKE 'a') IN (TRUE)", kFilter, "E29:4(E28:4(x,'a'),b1)", "(x LIKE 'a') IN (TRUE)"},
        // Literals.
        {"x IN (2147483647, 2147483648, 99999999999999999999, 1.5, .5, 5., 1e3, 1E+2)", kFilter,
         "E29:4(x,i2147483647,l2147483648,f1e+20,f1.5,f0.5,f5,f1000,f100)",
         "x IN (2147483647 , 2147483648 , 99999999999999999999 , 1.5 , .5 , 5. , 1e3 , 1E+2)"},
        {"x IN (999999999, 000000007, 0000000012, 1000000000)", kFilter,
         "E29:4(x,i999999999,i7,i12,i1000000000)",
         "x IN (999999999 , 000000007 , 0000000012 , 1000000000)"},
        {"'' = #65 OR 'it''s' = #0 OR TRUE AND NOT false", kFilter,
         "B11:4(B11:4(B3:4(null:1,'A'),B3:4('it's','')),B10:4(b1,U9:4(b0)))",
         "'' = #65 OR 'it''s' = #0 OR TRUE AND NOT false"},
        // Names.
        {"t.x = [Order Date] AND \"a b\" = [ /data/Tab.dat ] . [ Col ]", kAll,
         "B10:4(B3:4(t.x,Order Date),B3:4(a b,Tab.Col))",
         "t.x = [Order Date] AND \"a b\" = [ /data/Tab.dat ] . [ Col ]"},
        {"*", kAll, "*", "*"},
        {"t.*", kAll, "t.*", "t.*"},
        {"COUNT(*)", F::Aggregates, "F23(*)", "COUNT(*)"},
        {"SUM(Valor) / COUNT(t.*) + min(x) - MAX(x) + AVG(x) * STDDEV(x) + RUNSUM(x)", kAll,
         "B17(B17(B18(B17(B20(F21(Valor),F23(t.*)),F24(x)),F25(x)),B19(F26(x),F27(x))),F22(x))",
         "SUM(Valor) / COUNT(t.*) + min(x) - MAX(x) + AVG(x) * STDDEV(x) + RUNSUM(x)"},
        {"x = ?", kAll, "B3:4(x,null:0)", "x = ?"},
        // Calls.
        {"UPPER(Nome) = UCASE('x') AND LOWER(a) = LCASE(b)", kFilter,
         "B10:4(B3:4(F31:1(Nome),F31:1('x')),B3:4(F32:1(a),F32:1(b)))",
         "UPPER(Nome) = UCASE('x') AND LOWER(a) = LCASE(b)"},
        {"SUBSTRING(Nome, 1, 3) = SUBSTRING(Nome FROM 1 FOR 3)", kFilter,
         "B3:4(F38:1(Nome,i1,i3),F38:1(Nome,i1,i3))", "SUBSTRING(Nome,1,3) = SUBSTRING(Nome,1,3)"},
        {"SUBSTRING(a || b FROM 2)", kFilter, "F38:1(B17(a,b),i2)", "SUBSTRING(a || b,2)"},
        {"EXTRACT(YEAR FROM d) = EXTRACT(msecond, d)", kFilter, "B3:4(F51:6/4(d),F60:6/4(d))",
         "EXTRACT(YEAR,d) = EXTRACT(MSECOND,d)"},
        {"TRIM(LEADING 'x' FROM Nome) || TRIM(TRAILING ' ', Nome) || TRIM(BOTH #32 FROM a)",
         kFilter, "B17:1(B17:1(F42:1('x',Nome),F43:1(' ',Nome)),F44:1(' ',a))",
         "TRIM(LEADING 'x',Nome) || TRIM(TRAILING ' ',Nome) || TRIM(BOTH #32,a)"},
        {"LTRIM(Nome) || RTRIM(Nome) || ALLTRIM(Nome)", kFilter,
         "B17:1(B17:1(F42:1(' ',Nome),F43:1(' ',Nome)),F44:1(' ',Nome))",
         "LTRIM(LEADING  ,Nome) || RTRIM(TRAILING  ,Nome) || ALLTRIM(BOTH  ,Nome)", "", false},
        {"CAST(x AS CHAR(10))", kFilter, "F50:1.31(x,i10)", "CAST(x,CHAR(-1))", "", false},
        {"CAST(a + 1, INTEGER)", kFilter, "F50:6(B17(a,i1))", "CAST(a + 1,INTEGER)"},
        {"POSITION('a' IN Nome) + POS('a', Nome) + OCCURS('a' IN Nome) + LENGTH(Nome)", kFilter,
         "B17:6(B17:6(B17:6(F40:6/4('a',Nome),F40:6/4('a',Nome)),F41:6/4('a',Nome)),"
         "F45:6/4(Nome))",
         "POSITION('a',Nome) + POS('a',Nome) + OCCURS('a',Nome) + LENGTH(Nome)"},
        {"REPLACE('a' WITH 'b' IN Nome) || CONCAT(a WITH b)", kFilter,
         "B17:1(F39:1('a','b',Nome),F49:1(a,b))", "REPLACE('a','b',Nome) || CONCAT(a,b)"},
        {"LEFT(Nome FOR 2) || RIGHT(Nome, 2) || REPEAT('-' FOR 3)", kFilter,
         "B17:1(B17:1(F46:1(Nome,i2),F47:1(Nome,i2)),F48:1('-',i3))",
         "LEFT(Nome,2) || RIGHT(Nome,2) || REPEAT('-',3)"},
        {"ROUND(x TO 2) + ROUND(x) + TRUNC(x, (1)) + TRUNCATE(x) + MOD(x, 3) + ABS(x)", kFilter,
         "B17(B17(B17(B17(B17(F71(x,i2),F71(x)),F93(x,i1)),F93(x)),F72(x,i3)),F70(x))",
         "ROUND(x,2) + ROUND(x) + TRUNC(x,1) + TRUNCATE(x) + MOD(x,3) + ABS(x)"},
        {"PI + PI() + RAND + RAND() + RAND(RANGE 10) + RAND(10)", kFilter,
         "B17:7(B17:7(B17:7(B17:7(B17:7(F85:7/8(),F85:7/8()),F88:7/8()),F88:7/8()),"
         "F88:7/8(i10)),F88:7/8(i10))",
         "PI() + PI() + RAND() + RAND() + RAND(10) + RAND(10)"},
        {"ACOS(x) + ASIN(x) + ATAN(x) + ATAN2(y, x) + COS(x) + COT(x) + DEGREES(x) + EXP(x)",
         kFilter,
         "B17:7(B17:7(B17:7(B17:7(B17:7(B17:7(B17:7(F73:7/8(x),F74:7/8(x)),"
         "F75:7/8(x)),F76:7/8(y,x)),F78:7/8(x)),F79:7/8(x)),F80:7/8(x)),F81:7/8(x))",
         "ACOS(x) + ASIN(x) + ATAN(x) + ATAN2(y,x) + COS(x) + COT(x) + DEGREES(x) + EXP(x)"},
        {"CEILING(x) + CEIL(x) + FLOOR(x) + LOG(x) + LOG10(x) + POWER(x TO 2) + RADIANS(x)",
         kFilter,
         "B17:18(B17:18(B17:18(B17:18(B17:18(B17:18(F77:18/8(x),F77:18/8(x)),"
         "F82:18/8(x)),F83:7/8(x)),F84:7/8(x)),F86:7/8(x,i2)),F87:7/8(x))",
         "CEILING(x) + CEIL(x) + FLOOR(x) + LOG(x) + LOG10(x) + POWER(x,2) + RADIANS(x)"},
        {"SIGN(x) + SIN(x) + SQRT(x) + TAN(x)", kFilter,
         "B17:6(B17:6(B17:6(F89:6/4(x),F90:7/8(x)),F91:7/8(x)),F92:7/8(x))",
         "SIGN(x) + SIN(x) + SQRT(x) + TAN(x)"},
        {"YEARSFROMMSECS(x) + DAYSFROMMSECS(x) + HOURSFROMMSECS(x) + MINSFROMMSECS(x) + "
         "SECSFROMMSECS(x) + MSECSFROMMSECS(x)",
         kFilter,
         "B17:6(B17:6(B17:6(B17:6(B17:6(F61:6/4(x),F62:6/4(x)),F63:6/4(x)),"
         "F64:6/4(x)),F65:6/4(x)),F66:6/4(x))",
         "YEARSFROMMSECS(x) + DAYSFROMMSECS(x) + HOURSFROMMSECS(x) + MINSFROMMSECS(x) + "
         "SECSFROMMSECS(x) + MSECSFROMMSECS(x)"},
        {"CURRENT_DATE + CURRENT_TIME() + CURRENT_TIMESTAMP || CURRENT_GUID", kFilter,
         "B17:2(B17:2(B17:2(F99:2/4(),F100:10/4()),F101:11/8()),F102:1/39())",
         "CURRENT_DATE() + CURRENT_TIME() + CURRENT_TIMESTAMP() || CURRENT_GUID()"},
        {"IF(x > 1 THEN 'a' ELSE x LIKE 'b') = IFNULL(x, 0, 1)", F::None,
         "B3:4(F67(B5:4(x,i1),'a',E28:4(x,'b')),F69(x,i0,i1))",
         "IF(x > 1,'a',x LIKE 'b') = IFNULL(x,0,1)"},
        {"NULLIF(x OR y, 0) + COALESCE(a, b = 1, c)", kFilter,
         "B17(F105(B11:4(x,y),i0),F68(a,B3:4(b,i1),c))", "NULLIF(x OR y,0) + COALESCE(a,b = 1,c)"},
        {"CASE x WHEN 1 THEN 'a' END", kFilter, "F106(F107(B3:4(x,i1)),F108('a',null:0))",
         "CASE(CASE(x = 1),CASE('a',NULL))", "", false},
        {"CASE WHEN x = 1 THEN 'a' WHEN y THEN 'b' ELSE 'c' END", kFilter,
         "F106(F107(B3:4(x,i1),y),F108('a','b','c'))", "CASE(CASE(x = 1,y),CASE('a','b','c'))", "",
         false},
        {"TEXTSEARCH('abc' IN Notes) AND TEXTOCCURS('a', Notes) > 1", kFilter,
         "B10:4(F94:4('abc',Notes),B5:4(F95:12('a',Notes),i1))",
         "TEXTSEARCH('abc',Notes) AND TEXTOCCURS('a',Notes) > 1"},
        {"LASTAUTOINC(Tab) + IDENT_CURRENT('Tab')", kFilter, "B17:6(F96:6/4(Tab),F97:6/4('Tab'))",
         "LASTAUTOINC(Tab) + IDENT_CURRENT('Tab')"},
        {"x * -1 + UPPER(-a)", kFilter, "B17(B19(x,U15:6(i1)),F31:1(U15(a)))",
         "x * -1 + UPPER(-a)"},
    };
    return cases;
}

// For each case the dump, the text form and the leftover token must all match. Catching the engine
// error turns a refused text into one failure and lets the loop go on to the next case.
TEST(ExpressionParser, TextsGiveTheirTreesAndTextForms) {
    for (const TValidCase& c : ValidCases()) {
        try {
            std::string rest;
            TExpTreePtr tree = Parse(c.text, c.flags, &rest);
            EXPECT_EQ(Dump(tree.get()), c.tree) << c.text;
            EXPECT_EQ(ExpressionToText(tree.get()), c.printed) << c.text;
            EXPECT_EQ(rest, c.rest) << c.text;
        } catch (const EKESTRAEngineError& e) {
            ADD_FAILURE() << c.text << ": " << e.ContextText();
        }
    }
}

// text -> tree -> text -> tree gives the same tree, and so does a copy.
TEST(ExpressionParser, TextFormReadsBackAsTheSameTree) {
    // Every case is copied and compared; the reparse of the text form is skipped only for rows
    // marked as display-only.
    for (const TValidCase& c : ValidCases()) {
        try {
            TExpTreePtr tree = Parse(c.text, c.flags);
            TExpTreePtr copy(CopyExpressionTree(tree.get()));
            EXPECT_TRUE(SameExpressionTree(tree.get(), copy.get())) << c.text;
            EXPECT_EQ(ExpressionToText(copy.get()), ExpressionToText(tree.get())) << c.text;
            if (!c.rereads) continue;
            // Parsing the printed form with the same flags must give a tree equal to the first.
            // For example, "(a + b) * c" prints its parentheses back, so the product stays at the
            // top.
            TExpTreePtr again = Parse(ExpressionToText(tree.get()), c.flags);
            EXPECT_TRUE(SameExpressionTree(tree.get(), again.get()))
                << c.text << " -> " << ExpressionToText(tree.get()) << " -> " << Dump(again.get());
        } catch (const EKESTRAEngineError& e) {
            ADD_FAILURE() << c.text << ": " << e.ContextText();
        }
    }
}

// Each node keeps the text of its construct as written, along with its one-based line and column.
TEST(ExpressionParser, NodesCarryTheirConstructsTextAndPosition) {
    TExpTreePtr tree = Parse("a = 1 AND\r\n  b NOT  LIKE 'x%'", kFilter);
    ASSERT_EQ(Dump(tree.get()), "B10:4(B3:4(a,i1),E35:4(b,'x%'))");
    const TExpToken& like = *tree->Right;
    EXPECT_EQ(like.Text, "NOT  LIKE");
    EXPECT_EQ(like.Line, 2);
    EXPECT_EQ(like.Column, 5);
    EXPECT_EQ(like.Arguments[1]->Text, "'x%'");
    EXPECT_EQ(like.Arguments[1]->Column, 15);
    EXPECT_EQ(tree->Text, "AND");
    EXPECT_EQ(tree->Left->Text, "=");
    EXPECT_EQ(tree->Left->Column, 3);
    // The last positioned node is expected to be the NOT LIKE node itself, not its later 'x%'
    // argument.
    EXPECT_EQ(FindLastPositionedNode(tree.get()), &like);
}

// One refused text with its flags, the full message and its line and column; sql picks the SQL
// error code and context text.
struct TErrorCase {
    std::string text;
    F flags;
    std::string message;
    std::int32_t line;
    std::int32_t column;
    bool sql = false;
};

TEST(ExpressionParser, RefusedTextsGiveTheirErrorsAndPositions) {
    // Each filter-mode message ends with this suffix, which comes from the context text the Parse
    // helper sets.
    const std::string in = " in filter expression";
    // The rows show flags gating constructs. The same "x IS NULL" parses with conditions but fails
    // at column 3 under F::None. Without their flags, a qualified name fails at its ".", a ? at
    // the ?, and SUM at its name. "(a = 1" reports Missing ) at column 7, just past the end of the
    // text.
    const std::vector<TErrorCase> cases = {
        {"t.x = 1", kFilter, "Invalid expression . found" + in, 1, 2},
        {"x = ?", kFilter, "Invalid expression ? found" + in, 1, 5},
        {"- -1", kFilter, "Expected expression but instead found -" + in, 1, 3},
        {"x NOT NULL", kFilter, "Expected expression but instead found NULL" + in, 1, 7},
        {"SUBSTRING(Nome 1)", kFilter, "Expected FROM or , but instead found 1" + in, 1, 16},
        {"SUM(*)", F::Aggregates, "Invalid expression * found" + in, 1, 5},
        {"SUM(x)", kFilter, "Invalid expression SUM found" + in, 1, 1},
        {"#256", kFilter, "Expected character constant but instead found #256" + in, 1, 1},
        {"# = 1", kFilter, "Expected character constant but instead found #" + in, 1, 1},
        {"1.2.3", kFilter, "Expected numeric expression but instead found 1.2.3" + in, 1, 1},
        {"1E", kFilter, "Expected numeric expression but instead found 1E" + in, 1, 1},
        {"CAST(x AS CHAR)", kFilter, "Expected ( but instead found )" + in, 1, 15},
        {"CAST(x AS FOO)", kFilter, "Expected SQL data type but instead found FOO" + in, 1, 11},
        {"CAST(x CHAR(1))", kFilter, "Expected AS or , but instead found CHAR" + in, 1, 8},
        {"x IS 5", kFilter, "Expected NULL or NOT but instead found 5" + in, 1, 6},
        {"x IS NOT 5", kFilter, "Expected NULL but instead found 5" + in, 1, 10},
        {"x IS NULL", F::None, "Invalid expression IS NULL found" + in, 1, 3},
        {"x NOT LIKE 'a'", F::None, "Invalid expression NOT LIKE found" + in, 1, 3},
        {"x LIKE 'a'", F::None, "Invalid expression LIKE found" + in, 1, 3},
        {"x BETWEEN 1 AND 2", F::None, "Invalid expression BETWEEN found" + in, 1, 3},
        {"x IN (1)", F::None, "Invalid expression IN found" + in, 1, 3},
        {"x BETWEEN 1 2", kFilter, "Expected AND but instead found 2" + in, 1, 13},
        {"x IN 1", kFilter, "Expected ( but instead found 1" + in, 1, 6},
        {"x IN (1, 2", kFilter, "Missing )" + in, 1, 11},
        {"(a = 1", kFilter, "Missing )" + in, 1, 7},
        {"a | b", kFilter, "Expected | but instead found b" + in, 1, 5},
        {"", kFilter, "Missing expression" + in, 1, 1},
        {"a = 1 AND\n  b LIKE", kFilter, "Missing expression" + in, 2, 9},
        {"x = *", kAll, "Invalid expression * found" + in, 1, 5},
        {"* + 1", F::Star, "Invalid expression * + found" + in, 1, 1},
        {"* LIKE 'a'", F::Star | F::Conditions, "Invalid expression * LIKE found" + in, 1, 1},
        {"SUM(x.*)", F::Aggregates | F::QualifiedNames, "Invalid expression * found" + in, 1, 7},
        {"t.'a'", F::QualifiedNames, "Expected identifier but instead found 'a'" + in, 1, 3},
        {"t.", F::QualifiedNames, "Missing identifier" + in, 1, 3},
        {"EXTRACT(CENTURY FROM d)", kFilter,
         "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or "
         "MSECOND but instead found CENTURY" +
             in,
         1, 9},
        {"EXTRACT(YEAR d)", kFilter, "Expected FROM or , but instead found d" + in, 1, 14},
        {"TRIM(Nome)", kFilter, "Expected LEADING, TRAILING, or BOTH but instead found Nome" + in,
         1, 6},
        {"REPLACE(a WITH b c)", kFilter, "Expected IN or , but instead found c" + in, 1, 18},
        {"IF(a THEN b c)", kFilter, "Expected ELSE or , but instead found c" + in, 1, 13},
        {"NULLIF(a b)", kFilter, "Expected , but instead found b" + in, 1, 10},
        {"MOD(a 2)", kFilter, "Expected , but instead found 2" + in, 1, 7},
        {"UPPER Nome", kFilter, "Expected ( but instead found Nome" + in, 1, 7},
        {"PI(1)", kFilter, "Expected ) but instead found 1" + in, 1, 4},
        {"CASE WHEN a THEN b", kFilter, "Missing END" + in, 1, 19},
        {"CASE a THEN b END", kFilter, "Expected WHEN but instead found THEN" + in, 1, 8},
        {"CASE WHEN a b END", kFilter, "Expected THEN but instead found b" + in, 1, 13},
        {"UPPER(x LIKE 'a')", kFilter, "Expected ) but instead found LIKE" + in, 1, 9},
        {"Tab.Col IN (SELECT Col FROM Tab2)", F::Conditions | F::QualifiedNames,
         "Invalid expression SELECT found in SQL statement", 1, 13, true},
        {"Tab.Col IN (SELECT Col FROM Tab2)", F::SubQueries | F::QualifiedNames,
         "Invalid expression IN found in SQL statement", 1, 9, true},
    };
    // Every case must throw; reaching the ADD_FAILURE line means the text was accepted.
    for (const TErrorCase& c : cases) {
        try {
            Parse(c.text, c.flags, nullptr, nullptr, c.sql);
            ADD_FAILURE() << c.text << ": no error";
        } catch (const EKESTRAEngineError& e) {
            // The error code follows the parser's ErrorCode, so the SQL rows carry the SQL parse
            // code.
            EXPECT_EQ(e.ErrorCode(), c.sql ? engine::storage::KESTRA_SQLPARSE
                                           : engine::storage::KESTRA_INVALIDFILTER)
                << c.text;
            EXPECT_EQ(e.ContextText(), c.message) << c.text;
            EXPECT_EQ(e.ContextLine(), c.line) << c.text;
            EXPECT_EQ(e.ContextColumn(), c.column) << c.text;
        }
    }
}

TEST(ExpressionParser, SubQueriesAndParametersGoThroughTheOwner) {
    TStandInQuery statement;
    // The text holds two sub-queries and two ? markers, one of which is the item of the second
    // sub-query.
    TExpTreePtr tree =
        Parse("Tab.Col IN (SELECT Col FROM Tab2) AND x = ? AND y NOT IN (SELECT ? FROM T)",
              F::Conditions | F::SubQueries | F::QualifiedNames | F::Parameters, nullptr,
              &statement, true);
    // Each IN with a SELECT becomes an extended node whose second argument is a holder column; its
    // empty name makes it dump as nothing.
    ASSERT_EQ(Dump(tree.get()), "B10:4(B10:4(E30:4(Tab.Col,),B3:4(x,null:0)),E37:4(y,))");
    ASSERT_EQ(statement.SubQueries.size(), 2u);
    // tree->Left->Left is the first IN node; its argument 0 is Tab.Col and argument 1 is the
    // holder.
    const TExpToken& holder = *tree->Left->Left->Arguments[1];
    EXPECT_EQ(holder.Kind, TExpTokenKind::Column);
    EXPECT_EQ(holder.OwnerQuery, statement.SubQueries[0].get());
    EXPECT_EQ(holder.Text, "SELECT Col FROM Tab2");
    EXPECT_EQ(holder.Column, 13);
    // The text form writes the sub-query's statement text in place of a parenthesised list.
    EXPECT_EQ(ExpressionToText(tree->Left->Left), "Tab.Col IN SELECT Col FROM Tab2");
    const TStandInQuery& sub = *statement.SubQueries[0];
    // The parser passed the outer statement both when creating the sub-query and as its parent,
    // while OwningQuery during the sub-query's parse was the sub-query itself.
    EXPECT_EQ(sub.CreatedFor, &statement);
    EXPECT_EQ(sub.Parent, &statement);
    EXPECT_EQ(sub.SeenOwningQuery, &sub);
    EXPECT_EQ(Dump(sub.Item.get()), "Col");
    // The item parsed inside the sub-query is owned by it, while the top node of the outer text is
    // owned by the statement.
    EXPECT_EQ(sub.Item->OwnerQuery, &sub);
    EXPECT_EQ(tree->OwnerQuery, &statement);
    // Parameters are numbered in order of appearance, the sub-query's included.
    ASSERT_EQ(statement.Parameters.size(), 2u);
    // Both markers reach the outer statement's AddParameter, the second from inside sub-query 1;
    // the first is the right side of x = ?.
    EXPECT_EQ(statement.Parameters[0], tree->Left->Right->Right);
    EXPECT_EQ(statement.Parameters[1], statement.SubQueries[1]->Item.get());

    // A failed sub-query restores the owning query and frees the tree made so far.
    TExpressionParser p(&statement);
    p.ErrorCode = engine::storage::KESTRA_SQLPARSE;
    p.ContextText = "SQL statement";
    p.OwningQuery = &statement;
    // The sub-query reaches WHERE where ParseSubQuery expects FROM.
    p.LoadText("a + 1 IN (SELECT x WHERE)");
    p.NextToken();
    try {
        TExpTreePtr failed(p.ParseExpression(kAll));
        ADD_FAILURE() << "no error";
    } catch (const EKESTRAEngineError& e) {
        EXPECT_EQ(e.ContextText(), "Expected FROM but instead found WHERE in SQL statement");
    }
    // After the throw, OwningQuery is back on the statement rather than left on the failed
    // sub-query.
    EXPECT_EQ(p.OwningQuery, &statement);

    // Without a query to create sub-queries, SELECT is refused as if the flag were off.
    try {
        // Even with kAll, a null query means no sub-query can be created, so SELECT gets the same
        // refusal as without the SubQueries flag.
        Parse("x IN (SELECT a FROM b)", kAll, nullptr, nullptr, true);
        ADD_FAILURE() << "no error";
    } catch (const EKESTRAEngineError& e) {
        EXPECT_EQ(e.ContextText(), "Invalid expression SELECT found in SQL statement");
    }
}

TEST(ExpressionParser, CustomFunctionsTakeTheirDeclaredArgumentsAndHideColumns) {
    // UPPER is hidden by the built-in function.
    TScopedCustomFunctions functions({{"Taxa", 7, {6, 1}}, {"UPPER", 6}, {"Agora", 11}});

    // Custom names match whatever their case, so TAXA finds Taxa, while Taxa2 matches nothing and
    // stays a column. The declared return type shows as the node's type: 7 for Taxa, 11 for Agora.
    TExpTreePtr tree = Parse("TAXA(a, b OR c) + Agora() + UPPER(x) + Taxa2", kFilter);
    EXPECT_EQ(Dump(tree.get()),
              "B17:7(B17:7(B17:7(F98:7/8(a,B11:4(b,c)),F98:11/8()),F31:1(x)),Taxa2)");
    EXPECT_EQ(ExpressionToText(tree.get()), "TAXA(a,b OR c) + Agora() + UPPER(x) + Taxa2");
    // The listed argument types fix the count, so Taxa takes exactly two. TAXA(1) stops at )
    // wanting a second argument, and TAXA(1, 2, 3) stops at its second comma, column 10. A custom
    // name without parentheses reports Missing ( at column 6, just past "Agora".
    const std::vector<TErrorCase> cases = {
        {"TAXA(1)", kFilter, "Expected , but instead found ) in filter expression", 1, 7},
        {"TAXA(1, 2, 3)", kFilter, "Expected ) but instead found , in filter expression", 1, 10},
        {"Agora", kFilter, "Missing ( in filter expression", 1, 6},
    };
    // Only the message and column are checked; all of these texts are one-line filters.
    for (const TErrorCase& c : cases) {
        try {
            Parse(c.text, c.flags);
            ADD_FAILURE() << c.text << ": no error";
        } catch (const EKESTRAEngineError& e) {
            EXPECT_EQ(e.ContextText(), c.message) << c.text;
            EXPECT_EQ(e.ContextColumn(), c.column) << c.text;
        }
    }
}

// Built-in names are found whatever their case, among names sharing their first letter or
// their length; any other name is a custom function or a column, and a built-in hides a custom
// function of its name.
TEST(ExpressionParser, NamesFindTheirBuiltInFunctionOrElseAColumn) {
    // Ceil shares a built-in spelling and loses to the built-in; Cei matches no built-in and
    // becomes the custom function.
    TScopedCustomFunctions functions({{"Ceil", 11}, {"Cei", 11}});
    struct TCase {
        const char* text;
        TExpTokenKind kind;
        TExpOperatorCode code;
    };
    using C = TExpOperatorCode;
    constexpr TExpTokenKind kFunction = TExpTokenKind::Function;
    constexpr TExpTokenKind kColumn = TExpTokenKind::Column;
    // The rows cover several kinds of name. Prefixes and extensions of built-in names, such as
    // lowe, logs, current_guids and Signs, stay columns, as does a long name. TRUE and NULL are
    // constants in any case, and argument-less built-ins such as pi work without parentheses.
    const std::vector<TCase> cases = {
        {"lower(x)", kFunction, C::Lower},
        {"LCase(x)", kFunction, C::Lower},
        {"Ceil(x)", kFunction, C::Ceiling},
        {"CEILING(x)", kFunction, C::Ceiling},
        {"log(x)", kFunction, C::Log},
        {"Log10(x)", kFunction, C::Log10},
        {"atan2(x, y)", kFunction, C::Atan2},
        {"trunc(x)", kFunction, C::Truncate},
        {"pos(a, b)", kFunction, C::Position},
        {"position(a IN b)", kFunction, C::Position},
        {"pi", kFunction, C::Pi},
        {"current_guid", kFunction, C::CurrentGuid},
        {"CURRENT_TIMESTAMP", kFunction, C::CurrentTimestamp},
        {"Cei()", kFunction, C::CustomFunction},
        {"logs", kColumn, C::None},
        {"lowe", kColumn, C::None},
        {"p", kColumn, C::None},
        {"current_guids", kColumn, C::None},
        {"cos_cos_cos_cos_cos_cos_cos_cos_cos_cos", kColumn, C::None},
        {"tRUE", TExpTokenKind::Constant, C::None},
        {"Null", TExpTokenKind::Constant, C::None},
        {"Trues", kColumn, C::None},
        {"sign(x)", kFunction, C::Sign},
        {"Signs", kColumn, C::None},
        {"\xe7os", kColumn, C::None},
    };
    // Each text must parse as a filter; only the root node's kind and code are checked.
    for (const TCase& c : cases) {
        TExpTreePtr tree = Parse(c.text, kFilter);
        ASSERT_NE(tree, nullptr) << c.text;
        EXPECT_EQ(tree->Kind, c.kind) << c.text;
        EXPECT_EQ(tree->Code, c.code) << c.text;
    }
}

TEST(ExpressionParser, DataTypesSetTypeSubTypeAndSizeArguments) {
    struct Case {
        std::string text;
        std::string node;  // DataType.SubType(arguments 1 and 2), or "none" when optional
        std::string rest = "";
    };
    // Subtype 21 stands in for a subtype set before: the names that set none keep it.
    const std::vector<Case> cases = {
        {"SMALLINT", "F0:5.21()"},
        {"word", "F0:12.21()"},
        {"INTEGER", "F0:6.21()"},
        {"INT IDENTITY", "F0:6.29()"},
        {"LARGEINT", "F0:18.21()"},
        {"AUTOINC", "F0:6.29()"},
        {"DECIMAL(10, 2)", "F0:8.21(-,i10,i2)"},
        {"NUMERIC", "F0:8.21()"},
        {"FLOAT(8,(2))", "F0:7.21(-,i8,i2)"},
        {"MONEY", "F0:7.21()"},
        {"CHARACTER(5)", "F0:1.31(-,i5)"},
        {"CHAR(5)", "F0:1.31(-,i5)"},
        {"VARCHAR(5)", "F0:1(-,i5)"},
        {"WIDECHAR(5)", "F0:1.32(-,i5)"},
        {"GUID", "F0:1.50()"},
        {"BYTES(4)", "F0:9.21(-,i4)"},
        {"BINARY(4)", "F0:9.21(-,i4)"},
        {"VARBYTES(4)", "F0:15.21(-,i4)"},
        {"VARBINARY(4)", "F0:15.21(-,i4)"},
        {"DATE", "F0:2.21()"},
        {"TIME", "F0:10.21()"},
        {"TIMESTAMP", "F0:11.21()"},
        {"BOOLEAN", "F0:4.21()"},
        {"BOOL", "F0:4.21()"},
        {"BIT", "F0:4.21()"},
        {"BLOB", "F0:3()"},
        {"LONGVARBINARY", "F0:3()"},
        {"LONGVARCHAR", "F0:3.22()"},
        {"MEMO", "F0:3.22()"},
        {"GRAPHIC", "F0:3.26()"},
        {"\"INTEGER\"", "none", "\"INTEGER\""},
        {"NUMBER", "none", "NUMBER"},
    };
    for (const Case& c : cases) {
        // These texts are not expected to raise errors, so only ContextText is set.
        TExpressionParser p;
        p.ContextText = "SQL statement";
        p.LoadText(c.text);
        p.NextToken();
        // This node lives on the stack, so no tree pointer owns its Arguments; they are freed by
        // hand at the end of each case.
        TExpToken node;
        node.Kind = TExpTokenKind::Function;
        // Money is preset so that names which set no subtype can be seen leaving it unchanged.
        node.SubType = TFieldSubType::Money;
        // found is false for a word that is no type, such as NUMBER or a quoted identifier, and
        // that token stays current, as rest shows. Size arguments fill positions 1 and 2 with
        // position 0 left null, so DECIMAL(10, 2) gives "(-,i10,i2)".
        const bool found = p.ParseDataType(node, kAll, true);
        EXPECT_EQ(found ? Dump(&node) : "none", c.node) << c.text;
        EXPECT_EQ(p.GetTokenText(), c.rest) << c.text;
        // Frees each argument tree, including the null first one.
        for (TExpToken*& argument : node.Arguments) FreeExpressionTree(argument);
    }
}

TEST(ExpressionParser, NestingStopsAtTheLimitWithAnErrorThatNamesIt) {
    // The bound comes from the class itself; the error text checked below names 256.
    const int limit = TExpressionParser::kMaxNesting;
    // For example, nested(2, "(", ")") gives "((x))".
    auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += "x";
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    // For example, chain(3, " AND ") gives "x AND x AND x": operands counts the x's, and there is
    // one operator fewer.
    auto chain = [](int operands, const std::string& op) {
        std::string text = "x";
        for (int i = 1; i < operands; ++i) text += op + "x";
        return text;
    };
    struct Case {
        std::string name;
        std::string text;
        bool parses;
        std::int32_t column = 0;  // where the refused level starts
    };
    // The columns follow from the text shapes. With limit+1 opening parentheses at columns 1 to
    // limit+1, the error is at the x in column limit+2. Each "UPPER(" is 6 characters, so the last
    // call's "(" is at 6*limit+6. A chain of limit+2 operands fails at its last x: column
    // 6*(limit+1)+1 with " AND x", or 2*(limit+1)+1 with "+x". Signs and NOT each take a level
    // besides their parenthesis, so those texts fail about halfway through.
    const std::vector<Case> cases = {
        {"parentheses at the limit", nested(limit, "(", ")"), true},
        {"parentheses beyond it", nested(limit + 1, "(", ")"), false, limit + 2},
        {"calls at the limit", nested(limit, "UPPER(", ")"), true},
        {"calls beyond it", nested(limit + 1, "UPPER(", ")"), false, 6 * limit + 6},
        {"signs under parentheses", nested(limit, "-(", ")"), false, limit + 2},
        {"a chain at the limit", chain(limit + 1, " AND "), true},
        {"a chain beyond it", chain(limit + 2, " AND "), false, 6 * (limit + 1) + 1},
        {"a long sum", chain(limit + 2, "+"), false, 2 * (limit + 1) + 1},
        {"NOT under parentheses", nested(limit, "NOT (", ")"), false, 5 * (limit / 2) + 5},
        {"very deep", nested(100000, "(", ")"), false, limit + 2},
    };
    // A case that parses also goes through copy, compare and print, so those routines must handle
    // the deepest accepted tree.
    for (const Case& c : cases) {
        try {
            TExpTreePtr tree = Parse(c.text, kFilter);
            EXPECT_TRUE(c.parses) << c.name;
            // What the grammar builds, the tree routines take.
            TExpTreePtr copy(CopyExpressionTree(tree.get()));
            EXPECT_TRUE(SameExpressionTree(tree.get(), copy.get())) << c.name;
            EXPECT_FALSE(ExpressionToText(copy.get()).empty()) << c.name;
        } catch (const EKESTRAEngineError& e) {
            EXPECT_FALSE(c.parses) << c.name << ": " << e.ContextText();
            // The error names the limit it met.
            EXPECT_EQ(e.ContextText().substr(0, 54),
                      "Expression nested too deeply (more than 256 levels; ea")
                << c.name;
            // For "very deep", the column equals that of limit+1 parentheses, since parsing stops
            // at the first level past the limit.
            EXPECT_EQ(e.ContextColumn(), c.column) << c.name;
        }
    }
}

}  // namespace
}  // namespace engine::expr

namespace engine::expr {
namespace {

// A CASE's operand is copied into each of its WHEN conditions, so CASE operands nested in each
// other multiply: a text of a few kilobytes would make millions of nodes of a kilobyte each.
// The nodes of one text stop at kMaxNodes with a clear error; a long text that makes fewer
// (a list of 5,000 items) still parses.
TEST(ExpressionParser, TheNodesOfOneTextAreBounded) {
    // Each level wraps the text so far as the CASE operand, with the given number of WHEN clauses.
    // Because the operand is copied into each WHEN condition, depth 2 with 10 WHENs copies x about
    // 100 times, while depth 6 with 12 WHENs copies it 12^6 = 2,985,984 times.
    auto nestedCase = [](int depth, int whens) {
        std::string text = "x";
        for (int level = 0; level < depth; ++level) {
            std::string next = "CASE " + text;
            for (int w = 0; w < whens; ++w) {
                next += " WHEN " + std::to_string(w) + " THEN " + std::to_string(w + 1);
            }
            text = next + " END";
        }
        // The trailing "= 1" makes the whole text a condition.
        return text + " = 1";
    };
    // About 5,000 constant nodes plus the column and the IN node, well under the bound.
    std::string list = "x IN (0";
    for (int i = 1; i < 5000; ++i) list += ", " + std::to_string(i);
    list += ")";
    struct Case {
        std::string name;
        std::string text;
        bool parses;
    };
    const std::vector<Case> cases = {
        {"a nested CASE of a few hundred nodes", nestedCase(2, 10), true},
        {"nested CASE operands of millions of nodes", nestedCase(6, 12), false},
        {"a list of 5,000 items", list, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each text runs in both modes to check that the size error carries each mode's code and
        // context text.
        for (const bool sql : {false, true}) {
            try {
                TExpTreePtr tree = Parse(c.text, kFilter, nullptr, nullptr, sql);
                EXPECT_TRUE(c.parses);
                // An accepted tree must itself stay within the bound.
                EXPECT_LE(CountTreeNodes(tree.get()), TExpressionParser::kMaxNodes);
            } catch (const EKESTRAEngineError& e) {
                EXPECT_FALSE(c.parses) << e.ContextText();
                EXPECT_EQ(e.ErrorCode(), sql ? engine::storage::KESTRA_SQLPARSE
                                             : engine::storage::KESTRA_INVALIDFILTER);
                // The message names the bound of 65536 parts and ends with the mode's context
                // text.
                EXPECT_EQ(e.ContextText(),
                          std::string("Expression too large (more than 65536 parts) in ") +
                              (sql ? "SQL statement" : "filter expression"));
            }
        }
    }
}

}  // namespace
}  // namespace engine::expr
