// The expression lexer: token streams with values and positions, the error messages and their
// positions, token tests and consumers, and text capture.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/expr/ExpressionParser.h"
#include "engine/storage/EngineErrors.h"

namespace engine::expr {
namespace {

using engine::storage::EKESTRAEngineError;

constexpr const char* kFilterContext = "filter expression";

// One token as "KIND(value)@line:column"; a one-character token as 'c'@line:column.
std::string Describe(const TExpressionParser& p) {
    // The names are indexed by the numeric token type, so their order must follow the first eight
    // TExpTokenType values.
    static const char* const kNames[] = {"END", "ID", "BR", "STR", "QN", "CH", "INT", "FLT"};
    std::string out;
    // The cast to an unsigned byte makes a character such as 0xff come out as 255 rather than a
    // negative value, so it falls into the one-character branch.
    const auto type = static_cast<std::uint8_t>(p.TokenType());
    // Types 0 to 7 are the named kinds. Any higher type is a one-character token whose type value
    // is that character's code, so a value that differs from the code is marked "!type" and fails
    // the comparison.
    if (type < 8) {
        out = std::string(kNames[type]) + "(" + p.GetTokenValue() + ")";
    } else {
        out = "'" + p.GetTokenValue() + "'";
        if (p.GetTokenValue() != std::string(1, static_cast<char>(type))) out += "!type";
    }
    // For example, the second token of "a -- note\nb" prints as ID(b)@2:1.
    return out + "@" + std::to_string(p.Line()) + ":" + std::to_string(p.TokenColumn());
}

// Every token up to the end of the text, separated by blanks.
std::string Stream(const std::string& text, std::int32_t line = 1, std::int32_t base = 1) {
    TExpressionParser p;
    p.ContextText = kFilterContext;
    // line is the number given to the first line and base is the column of its first character.
    // Later lines restart at column 1, so with base 7 the d in "ab d" sits at 1:10 while the e in
    // "   e" on the next line sits at 2:4.
    p.LoadText(text, line, base);
    std::string out;
    // The guard stops after 1000 tokens, so a lexer that never returns End fails the comparison
    // instead of hanging the test.
    for (int guard = 0; p.NextToken() != TExpTokenType::End && guard < 1000; ++guard) {
        if (!out.empty()) out += ' ';
        out += Describe(p);
    }
    return out;
}

TEST(ExpressionLexer, TokenStreams) {
    struct Case {
        std::string text;
        std::string tokens;
        std::int32_t line = 1;
        std::int32_t base = 1;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\x01\x1f ", ""},
        {"a -- note\nb", "ID(a)@1:1 ID(b)@2:1"},
        {"x /* a\r\nb */ y", "ID(x)@1:1 ID(y)@2:6"},
        {"/**/a/* */b", "ID(a)@1:5 ID(b)@1:11"},
        {"--only a comment", ""},
        {"a--b\r\nc", "ID(a)@1:1 ID(c)@2:1"},
        {"a\n\rb\r\rc", "ID(a)@1:1 ID(b)@3:1 ID(c)@5:1"},
        {"'it''s'", "STR(it's)@1:1"},
        {"''", "STR()@1:1"},
        {"'a\"\"b'", "STR(a\"\"b)@1:1"},
        {"x = 'O''Hara' AND y", "ID(x)@1:1 '='@1:3 STR(O'Hara)@1:5 ID(AND)@1:15 ID(y)@1:19"},
        {"[Order Date]", "BR(Order Date)@1:1"},
        {"[a]]", "BR(a)@1:1 ']'@1:4"},
        {"[a''b][c\"\"d]", "BR(a'b)@1:1 BR(c\"d)@1:7"},
        {"\"NULL\"", "QN(NULL)@1:1"},
        {"\"a\"\"b\" \"c''d\"", "QN(a\"b)@1:1 QN(c'd)@1:8"},
        {"#65", "CH(#65)@1:1"},
        {"#", "CH(#)@1:1"},
        {"#a", "CH(#)@1:1 ID(a)@1:2"},
        {"1e+5", "FLT(1e+5)@1:1"},
        {"1+5", "INT(1)@1:1 '+'@1:2 INT(5)@1:3"},
        {"1-2", "INT(1)@1:1 '-'@1:2 INT(2)@1:3"},
        {".5", "FLT(.5)@1:1"},
        {"5.", "FLT(5.)@1:1"},
        {"1.2.3", "FLT(1.2.3)@1:1"},
        {"1E", "FLT(1E)@1:1"},
        {"2.5E-3x", "FLT(2.5E-3)@1:1 ID(x)@1:7"},
        {"12abc", "INT(12)@1:1 ID(abc)@1:3"},
        {".5.5", "FLT(.5)@1:1 FLT(.5)@1:3"},
        {".5e+1.", "FLT(.5e+1)@1:1 '.'@1:6"},
        {"t.x", "ID(t)@1:1 '.'@1:2 ID(x)@1:3"},
        {"2147483648", "INT(2147483648)@1:1"},
        {"A\xe7\xe3o", "ID(A\xe7\xe3o)@1:1"},
        {"\xff", "'\xff'@1:1"},
        {"a\xff"
         "b",
         "ID(a)@1:1 '\xff'@1:2 ID(b)@1:3"},
        {"_x1!$@y z", "ID(_x1!$@y)@1:1 ID(z)@1:9"},
        {"a - b / c", "ID(a)@1:1 '-'@1:3 ID(b)@1:5 '/'@1:7 ID(c)@1:9"},
        {"a  \t \r\n  b  ", "ID(a)@1:1 ID(b)@2:3"},
        {"a  --x\n  /* y */ b", "ID(a)@1:1 ID(b)@2:11"},
        {"<>=;?|(*),/",
         "'<'@1:1 '>'@1:2 '='@1:3 ';'@1:4 '?'@1:5 '|'@1:6 '('@1:7 '*'@1:8 "
         "')'@1:9 ','@1:10 '/'@1:11"},
        {std::string("a\0b", 3), "ID(a)@1:1"},
        {"ab d\n   e", "ID(ab)@1:7 ID(d)@1:10 ID(e)@2:4", 1, 7},
        {"SELECT\r\n  x", "ID(SELECT)@5:3 ID(x)@6:3", 5, 3},
    };
    // The input goes into the failure output so a failing case can be found among the many.
    for (const Case& c : cases) {
        EXPECT_EQ(Stream(c.text, c.line, c.base), c.tokens) << "input: " << c.text;
    }
}

TEST(ExpressionLexer, EndOfTextRepeatsAndRawTextIsKept) {
    TExpressionParser p;
    p.LoadText("  'a''b' ");
    EXPECT_EQ(p.NextToken(), TExpTokenType::String);
    EXPECT_EQ(p.GetTokenText(), "'a''b'");
    EXPECT_EQ(p.GetTokenValue(), "a'b");
    EXPECT_EQ(p.NextToken(), TExpTokenType::End);
    // End is returned again on every later call, and the token text becomes empty.
    EXPECT_EQ(p.NextToken(), TExpTokenType::End);
    EXPECT_EQ(p.GetTokenText(), "");
    EXPECT_EQ(p.GetSourceText(), "  'a''b' ");
    // TextSize counts one more than the nine characters loaded.
    EXPECT_EQ(p.TextSize(), 10u);
    p.Clear();
    EXPECT_EQ(p.TextSize(), 0u);
    EXPECT_EQ(p.NextToken(), TExpTokenType::End);
    // Clear drops the text and resets the line to 0, yet NextToken still answers End.
    EXPECT_EQ(p.Line(), 0);
}

TEST(ExpressionLexer, LoadTextAfterAnErrorStartsAfresh) {
    TExpressionParser p;
    p.ErrorCode = engine::storage::KESTRA_SQLPARSE;
    p.LoadText("a\nb\n'open", 4, 9);
    p.NextToken();
    p.NextToken();
    // A statement start marked in the old text must not carry over into the next load.
    p.MarkStatementStart();
    EXPECT_THROW(p.NextToken(), EKESTRAEngineError);
    EXPECT_EQ(p.Line(), 6);
    // Reloading resets the line, the column, the remembered token and the statement start, so the
    // checks below see only "x".
    p.LoadText("x");
    EXPECT_EQ(p.NextToken(), TExpTokenType::Identifier);
    EXPECT_EQ(p.Line(), 1);
    EXPECT_EQ(p.TokenColumn(), 1);
    EXPECT_EQ(p.GetRememberedText(), "x");
    EXPECT_EQ(p.NextToken(), TExpTokenType::End);
    EXPECT_EQ(p.GetStatementText(), "x");
}

// firstLine and base are passed to LoadText the same way Stream passes line and base. line and
// column give where the error must point, not where reading stopped.
struct ErrorCase {
    std::string text;
    std::string message;
    std::int32_t line;
    std::int32_t column;
    std::int32_t firstLine = 1;
    std::int32_t base = 1;
};

// Reads tokens until the lexer raises; returns the caught error, or fails the case.
void ExpectLexError(const ErrorCase& c) {
    TExpressionParser p;
    // Each context field set here must come back unchanged on the exception, as the catch block
    // checks.
    p.ErrorCode = engine::storage::KESTRA_INVALIDFILTER;
    p.DatabaseName = "Velantrisk";
    p.TableName = "Empresas";
    p.ContextText = kFilterContext;
    p.LoadText(c.text, c.firstLine, c.base);
    try {
        // The loop body is empty because reading alone should raise, and the guard keeps a runaway
        // lexer finite.
        for (int guard = 0; p.NextToken() != TExpTokenType::End && guard < 1000; ++guard) {
        }
        // This is reached only if End arrives without an exception.
        ADD_FAILURE() << "no error for input: " << c.text;
    } catch (const EKESTRAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), engine::storage::KESTRA_INVALIDFILTER) << c.text;
        EXPECT_EQ(e.ContextText(), c.message) << "input: " << c.text;
        EXPECT_EQ(e.ContextLine(), c.line) << "input: " << c.text;
        EXPECT_EQ(e.ContextColumn(), c.column) << "input: " << c.text;
        EXPECT_EQ(e.ContextTable(), "Empresas") << c.text;
        EXPECT_EQ(e.ContextDatabase(), "Velantrisk") << c.text;
    }
}

// Unterminated strings, names and comments are refused at their start, never read past the end.
TEST(ExpressionLexer, ErrorMessagesAndPositions) {
    const std::vector<ErrorCase> cases = {
        {"'abc", "Expected ' but instead found 'ab in filter expression", 1, 1},
        {"x = 'abc\ny'", "Expected ' but instead found 'ab in filter expression", 1, 5},
        {"x = 'abc\r\n'", "Expected ' but instead found 'ab in filter expression", 1, 5},
        {"'", "Expected ' but instead found  in filter expression", 1, 1},
        {"'it''", "Expected ' but instead found 'it' in filter expression", 1, 1},
        {"'a''", "Expected ' but instead found 'a' in filter expression", 1, 1},
        {"\"abc", "Expected \" but instead found \"ab in filter expression", 1, 1},
        {"[abc", "Expected ] but instead found [ab in filter expression", 1, 1},
        {"a [b\nc]", "Expected ] but instead found [ in filter expression", 1, 3},
        {"a\r\nb 'x", "Expected ' but instead found ' in filter expression", 2, 3},
        {"b 'x", "Expected ' but instead found ' in filter expression", 3, 9, 3, 7},
        {"a /* x", "Expected / but instead found a /* x in filter expression", 1, 3},
        {"/* x *", "Expected / but instead found /* x * in filter expression", 1, 1},
        {"/*/", "Expected / but instead found /*/ in filter expression", 1, 1},
        {"a\n  /* x\ny", "Expected / but instead found a\n  /* x\ny in filter expression", 2, 3},
        {"\n/* x", "Missing / in filter expression", 2, 1},
        {"x = \"" + std::string(300, 'n'),
         ("Expected \" but instead found \"" + std::string(300, 'n')).substr(0, 255), 1, 5},
    };
    for (const ErrorCase& c : cases) ExpectLexError(c);
}

// what() joins the error code number, a heading chosen by ErrorCode (the filter heading names the
// table), the message, and "at line L, column C".
TEST(ExpressionLexer, DisplayedMessagesCarryTheOwnersCode) {
    TExpressionParser filter;
    filter.ErrorCode = engine::storage::KESTRA_INVALIDFILTER;
    filter.TableName = "Empresas";
    filter.ContextText = kFilterContext;
    filter.LoadText("Nome = 'abc");
    // The first two calls read Nome and =, and the third reaches the open quote at column 8 and
    // throws.
    filter.NextToken();
    filter.NextToken();
    try {
        filter.NextToken();
        FAIL() << "no error";
    } catch (const EKESTRAEngineError& e) {
        EXPECT_STREQ(e.what(),
                     "KESTRA Engine Error # 10051 Filter error for the table 'Empresas' - Expected "
                     "' but instead found 'ab in filter expression at line 1, column 8");
    }

    TExpressionParser sql;
    sql.ErrorCode = engine::storage::KESTRA_SQLPARSE;
    sql.ContextText = "SQL statement";
    sql.LoadText("SELECT *\nFROM [x", 1, 1);
    try {
        while (sql.NextToken() != TExpTokenType::End) {
        }
        FAIL() << "no error";
    } catch (const EKESTRAEngineError& e) {
        EXPECT_STREQ(e.what(),
                     "KESTRA Engine Error # 11949 SQL parsing error - Expected ] but instead found "
                     "[ in SQL statement at line 2, column 6");
    }
}

// The error builders that the grammar calls, positioned on a chosen token.
TEST(ExpressionLexer, ErrorBuildersOnTheCurrentAndRememberedToken) {
    enum class Build {
        ExpectChar,
        Consume,
        Expected,
        ExpectedRemembered,
        Keyword,
        Invalid,
        InvalidRemembered
    };
    struct Case {
        const char* name;
        std::string text;
        int rememberAt;  // token index to remember (-1: none)
        int stopAt;      // token index current when the builder is called
        Build build;
        std::string message;
        std::int32_t line;
        std::int32_t column;
        std::int32_t base = 1;
    };
    // Token indices count from 0 after LoadText, so in "MOD(a b)" index 3 is b at column 7. Past
    // the last token the current token is End, one column after the text, so "(a" reports "Missing
    // ," at 1:3. The remembered forms quote the raw text from the remembered token through the
    // current one, line breaks and doubled blanks included, at the remembered token's position.
    // With base 7, NOT two characters in sits at column 9.
    const std::vector<Case> cases = {
        {"expected char", "MOD(a b)", -1, 3, Build::ExpectChar,
         "Expected , but instead found b in ctx", 1, 7},
        {"missing char at end", "(a", -1, 2, Build::ExpectChar, "Missing , in ctx", 1, 3},
        {"consume refuses", "x y", -1, 0, Build::Consume, "Expected , but instead found x in ctx",
         1, 1},
        {"expected item", "SUBSTRING(Nome 1)", -1, 3, Build::Expected,
         "Expected FROM or , but instead found 1 in ctx", 1, 16},
        {"missing item at end", "x =", -1, 2, Build::Expected, "Missing FROM or , in ctx", 1, 4},
        {"expected item remembered", "a b\n c", 0, 2, Build::ExpectedRemembered,
         "Expected FROM or , but instead found a b\n c in ctx", 1, 1},
        {"missing item remembered at end", "a b", 0, 2, Build::ExpectedRemembered,
         "Missing FROM or , in ctx", 1, 1},
        {"keyword is a name in quotes", "\"NULL\"", -1, 0, Build::Keyword,
         "Expected NULL but instead found \"NULL\" in ctx", 1, 1},
        {"invalid", "t.x", -1, 1, Build::Invalid, "Invalid expression . found in ctx", 1, 2},
        {"invalid at end", "x", -1, 1, Build::Invalid, "Invalid expression  found in ctx", 1, 2},
        {"invalid remembered", "x  NOT  NULL y", 1, 2, Build::InvalidRemembered,
         "Invalid expression NOT  NULL found in ctx", 1, 4},
        // A token remembered on the first line keeps that line's column base.
        {"remembered on the first line", "a NOT\nNULL", 1, 2, Build::InvalidRemembered,
         "Invalid expression NOT\nNULL found in ctx", 1, 9, 7},
    };
    for (const Case& c : cases) {
        TExpressionParser p;
        p.ErrorCode = engine::storage::KESTRA_SQLPARSE;
        p.ContextText = "ctx";
        p.LoadText(c.text, 1, c.base);
        // i runs from 0 to stopAt, so stopAt + 1 calls leave token stopAt current. RememberToken
        // follows NextToken, so it captures the token just read.
        for (int i = 0; i <= c.stopAt; ++i) {
            p.NextToken();
            if (i == c.rememberAt) p.RememberToken();
        }
        try {
            // Every case expects a throw inside the switch; reaching ADD_FAILURE means the builder
            // returned normally.
            switch (c.build) {
                case Build::ExpectChar:
                    p.ExpectTokenType(',');
                    break;
                case Build::Consume:
                    p.ConsumeTokenType(',');
                    break;
                case Build::Expected:
                    p.RaiseExpected("FROM or ,", false);
                case Build::ExpectedRemembered:
                    p.RaiseExpected("FROM or ,", true);
                case Build::Keyword:
                    // The quoted name "NULL" is refused, and the message shows it with its quotes.
                    p.ExpectKeyword("NULL");
                    break;
                case Build::Invalid:
                    p.RaiseInvalidExpression(false);
                case Build::InvalidRemembered:
                    p.RaiseInvalidExpression(true);
            }
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EKESTRAEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), engine::storage::KESTRA_SQLPARSE) << c.name;
            EXPECT_EQ(e.ContextText(), c.message) << c.name;
            EXPECT_EQ(e.ContextLine(), c.line) << c.name;
            EXPECT_EQ(e.ContextColumn(), c.column) << c.name;
        }
    }
}

TEST(ExpressionLexer, TokenTestsAndConsumers) {
    TExpressionParser p;
    p.LoadText("select [SELECT] \"Select\" 'select' ( x");
    p.NextToken();
    // IsKeyword compares the whole current token without regard to case, and only bare identifiers
    // qualify. Bracketed and double-quoted names still count as name tokens, but a single-quoted
    // string does not.
    EXPECT_TRUE(p.IsKeyword("SELECT"));
    EXPECT_TRUE(p.IsKeyword("Select"));
    EXPECT_FALSE(p.IsKeyword("SELECTED"));
    EXPECT_TRUE(p.IsNameToken());
    p.NextToken();
    EXPECT_FALSE(p.IsKeyword("SELECT"));
    EXPECT_TRUE(p.IsNameToken());
    p.NextToken();
    EXPECT_FALSE(p.IsKeyword("SELECT"));
    EXPECT_TRUE(p.IsNameToken());
    p.NextToken();
    EXPECT_FALSE(p.IsKeyword("SELECT"));
    EXPECT_FALSE(p.IsNameToken());
    EXPECT_TRUE(p.IsStringToken());
    // A failed skip leaves the string current, so the next NextToken reads '('.
    EXPECT_FALSE(p.SkipTokenType('('));
    p.NextToken();
    EXPECT_TRUE(p.IsTokenType('('));
    // ConsumeTokenType checks the current token, advances, and returns the type of the token that
    // is now current, here the identifier x.
    EXPECT_EQ(p.ConsumeTokenType('('), TExpTokenType::Identifier);
    // A matching skip advances, which leaves End current.
    EXPECT_TRUE(p.SkipTokenType(TExpTokenType::Identifier));
    EXPECT_TRUE(p.IsTokenType(TExpTokenType::End));

    TExpressionParser accented;
    accented.LoadText("a\xe7\xe3o");  // "ação": the fixed CP1252 case table decides
    accented.NextToken();
    // The case-insensitive match also covers bytes above 0x7f, not only ASCII letters.
    EXPECT_TRUE(accented.IsKeyword("A\xc7\xc3O"));
}

// A keyword is the whole identifier token, whatever stands next to it, in any case.
TEST(ExpressionLexer, KeywordsAreWholeIdentifierTokens) {
    struct TCase {
        const char* text;
        const char* word;
        bool keyword;
    };
    // Digits, _ and $ continue an identifier, so "inside", "LIKE2", "NOT_NULL" and "x$y" are
    // single tokens. A following ( or blank ends the token, so "In(1)" matches IN. Empty text
    // yields End, which matches no word.
    const TCase cases[] = {
        {"IN", "IN", true},          {"inside", "IN", false}, {"In(1)", "IN", true},
        {"OR", "ORDER", false},      {"Ordem", "OR", false},  {"or(x)", "OR", true},
        {"NOT_NULL", "NOT", false},  {"not", "NOT", true},    {"  LIKE  'a%'", "LIKE", true},
        {"LIKE2", "LIKE", false},    {"", "SELECT", false},   {"x$y", "X$Y", true},
        {"FROM\r\nt", "FROM", true}, {"[FROM]", "FROM", false},
    };
    for (const TCase& c : cases) {
        TExpressionParser p;
        p.LoadText(c.text);
        p.NextToken();
        EXPECT_EQ(p.IsKeyword(c.word), c.keyword) << c.text << " / " << c.word;
    }
}

TEST(ExpressionLexer, CapturedTextAndNewNodes) {
    TExpressionParser p;
    p.LoadText("SELECT Nome || \r\n Sobrenome AS N FROM t");
    p.NextToken();
    // SELECT is already current here, yet the statement text still starts at SELECT, so a mark
    // takes the current token's start.
    p.MarkStatementStart();
    p.NextToken();  // Nome
    p.MarkExpressionStart();
    p.RememberToken();
    // The || operator is lexed as two separate '|' tokens.
    p.NextToken();  // |
    p.NextToken();  // |
    p.NextToken();  // Sobrenome
    // Remembered text runs from the remembered token to the end of the current one and keeps the
    // raw line break.
    EXPECT_EQ(p.GetRememberedText(), "Nome || \r\n Sobrenome");
    // NewTokenNode copies the remembered text and the remembered token's position, Nome at 1:8,
    // with no owning query, and the caller deletes the node.
    TExpToken* node = p.NewTokenNode();
    EXPECT_EQ(node->Text, "Nome || \r\n Sobrenome");
    EXPECT_EQ(node->Line, 1);
    EXPECT_EQ(node->Column, 8);
    EXPECT_EQ(node->OwnerQuery, nullptr);
    delete node;
    p.NextToken();  // AS
    // Expression text ends before the current token AS and drops the \r\n, leaving the two blanks
    // that were around it.
    EXPECT_EQ(p.GetExpressionText(), "Nome ||  Sobrenome");
    p.NextToken();  // N
    p.NextToken();  // FROM
    p.NextToken();  // t
    p.NextToken();  // end
    // Statement text, read once End is reached, keeps the full raw text including the line break.
    EXPECT_EQ(p.GetStatementText(), "SELECT Nome || \r\n Sobrenome AS N FROM t");
}

}  // namespace
}  // namespace engine::expr
