// The expression parser: the one tokenizer and expression grammar of filter expressions and SQL
// statements.
//
// TExpressionParser cuts a CP1252 text into tokens and keeps the line and column of each. The
// expression grammar and the SQL parser read the tokens through the tests and consumers below
// and create nodes with NewTokenNode. Every syntax failure leaves through one of the three
// error builders, which raise engine::storage::EKESTRAEngineError with the owner's error code,
// the database and table names, the message (cut to kMaxMessageLength characters) and a line
// and column.
//
// Guarantees: whatever the input, the lexer never reads outside its own copy of the text; a
// NUL byte ends the text (the copy stops there). An unterminated string, quoted name,
// bracketed name or block comment is refused with the error for its missing delimiter, placed
// at the construct's start. At the end of the text NextToken keeps returning kTokenEnd.
//
// The grammar (ParseExpression and the levels below it) turns the tokens into a tree of
// TExpToken nodes that belongs to the caller. Each node is made with NewTokenNode after
// RememberToken on the first token of its construct, so it carries that construct's line,
// column and text. Parse flags say which constructs the caller allows; a construct they forbid
// is refused with the invalid-expression error. A failed parse frees every node it made and
// restores the owning query.
//
// Guarantees of the grammar: nesting (parentheses, operands after the first of a chain,
// operands of NOT and of signs, right operands of comparisons and conditions, arguments of
// calls) stops at kMaxNesting levels with the error "Expression nested too deeply", which
// names the limit, so no text can exhaust the stack; every tree the grammar builds stays within a
// small multiple of kMaxNesting levels. The nodes one loaded text makes (the copies of a CASE
// operand in each of its WHEN conditions included) stop at kMaxNodes with the error "Expression too
// large", so no text can make a tree that fills the memory.
//
// The caller sets the error code, names and context text before LoadText, then calls NextToken
// for the first token. A parser is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/ExpOwner.h"
#include "engine/expr/ExpToken.h"
#include "platform/core/ShortString.h"

namespace engine::storage {
struct TCustomFunctionEntry;
}

namespace engine::expr {

// Bytes of an entry of the engine's custom-function list that the grammar and the type checker
// read: the result's DataType and SubType, the parameter count, then DataType and SubType of
// each parameter.
inline constexpr std::size_t kOffFunctionResultType = 129;
inline constexpr std::size_t kOffFunctionResultSubType = 130;
inline constexpr std::size_t kOffFunctionParamCount = 131;
inline constexpr std::size_t kOffFunctionParamTypes = 132;  // two bytes per parameter

// Token types. Any other value is a one-character token whose type is the character's code
// (40 "(", 41 ")", 42 "*", 44 ",", 46 ".", 59 ";", 61 "=", 63 "?", 124 "|" and so on); CharToken
// gives it.
enum class TExpTokenType : std::uint8_t {
    End = 0,          // end of the text
    Identifier = 1,   // identifier
    BracketName = 2,  // [bracketed name]
    String = 3,       // 'string'
    QuotedName = 4,   // "double-quoted name"
    CharCode = 5,     // #code
    Integer = 6,      // digits
    Float = 7,        // number with ".", "E" or "e"
};

// The type of the one-character token c.
constexpr TExpTokenType CharToken(char c) {
    return static_cast<TExpTokenType>(static_cast<unsigned char>(c));
}

// Parse flags: what a caller allows, combined with |. They pass down the grammar's levels.
enum class TParseFlags : std::uint8_t {
    None = 0,
    Aggregates = 1,      // SUM, RUNSUM, AVG, STDDEV, MIN, MAX, COUNT
    Star = 2,            // the column reference "*", alone or qualified (t.*)
    Conditions = 4,      // [NOT] BETWEEN, [NOT] LIKE, [NOT] IN, IS [NOT] NULL
    Parameters = 8,      // the parameter marker "?"
    SubQueries = 16,     // IN (SELECT ...)
    QualifiedNames = 32  // t.col
};
constexpr TParseFlags operator|(TParseFlags a, TParseFlags b) {
    return static_cast<TParseFlags>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool HasFlag(TParseFlags flags, TParseFlags flag) {
    return (static_cast<std::uint8_t>(flags) & static_cast<std::uint8_t>(flag)) != 0;
}
constexpr TParseFlags WithoutFlag(TParseFlags flags, TParseFlags flag) {
    return static_cast<TParseFlags>(static_cast<std::uint8_t>(flags) &
                                    ~static_cast<std::uint8_t>(flag));
}

class TExpressionParser {
  public:
    // Longest error message text; longer ones are cut.
    static constexpr std::size_t kMaxMessageLength = 255;
    // Deepest nesting the grammar reads (see above).
    static constexpr std::int32_t kMaxNesting = 256;
    // Most nodes the grammar makes for one loaded text (each holds a value buffer of about a
    // kilobyte).
    static constexpr std::size_t kMaxNodes = 65536;

    // owner is the handle that uses the parser: the table cursor of a filter or the statement
    // handle of SQL (it receives the parameter markers); null for none.
    explicit TExpressionParser(TExpOwner* owner = nullptr);
    ~TExpressionParser() = default;
    TExpressionParser(const TExpressionParser&) = delete;
    TExpressionParser& operator=(const TExpressionParser&) = delete;

    // Set by the owner before a text is loaded.
    std::uint16_t ErrorCode = 0;
    platform::ShortString DatabaseName;
    platform::ShortString TableName;
    platform::ShortString ContextText;  // names the construct being parsed; ends every message
    TExpOwner* OwningQuery = nullptr;   // copied into every node NewTokenNode creates

    TExpOwner* Owner() const { return owner_; }

    // Drops the loaded text and resets every position, the token type and the line to 0.
    void Clear();

    // Loads a copy of text (up to its first NUL byte), with the given line number and column
    // base for its first line. The caller then calls NextToken for the first token.
    void LoadText(std::string_view text, std::int32_t firstLine = 1, std::int32_t columnBase = 1);

    // Reads the next token and returns its type.
    TExpTokenType NextToken();

    // Token tests.
    TExpTokenType TokenType() const { return tokenType_; }
    bool IsTokenType(TExpTokenType type) const { return tokenType_ == type; }
    bool IsTokenType(char c) const { return tokenType_ == CharToken(c); }
    bool IsNameToken() const;    // identifier, [name] or "name"
    bool IsStringToken() const;  // 'string'
    // True only for an identifier whose value equals word regardless of case: a keyword
    // written in quotes or brackets is a name. The parser asks this for nearly every token:
    // the type and the length are tested here, the characters only when both fit.
    bool IsKeyword(std::string_view word) const {
        return tokenType_ == TExpTokenType::Identifier && pos_ - tokenStart_ == word.size() &&
               IdentifierIs(word);
    }

    // Token consumers.
    bool SkipTokenType(TExpTokenType type);  // reads on and returns true when type matches
    bool SkipTokenType(char c) { return SkipTokenType(CharToken(c)); }
    void ExpectTokenType(char c) const;      // expected-character error unless c is current
    TExpTokenType ConsumeTokenType(char c);  // ExpectTokenType, then NextToken
    void ExpectKeyword(std::string_view word) const;  // expected-item error unless IsKeyword

    // Token text.
    std::string GetTokenText() const;       // raw text of the current token
    std::string GetRememberedText() const;  // raw text from the remembered token's start
                                            // through the end of the current token
    std::string GetTokenValue() const;      // the token's value (see the token types)
    // The same value without a copy: a view of the loaded text, or of scratch when doubled
    // quotes had to be reduced. Valid until the next token or the next use of scratch.
    std::string_view TokenValue(std::string& scratch) const;
    std::string GetSourceText() const { return text_; }
    // Length of the loaded text plus 1; 0 when no text is loaded.
    std::size_t TextSize() const { return loaded_ ? text_.size() + 1 : 0; }

    // Positions.
    std::size_t TokenStart() const { return tokenStart_; }
    std::int32_t Line() const { return line_; }
    std::int32_t RememberedLine() const { return rememberedLine_; }
    void RememberToken();
    std::int32_t TokenColumn() const;
    std::int32_t RememberedColumn() const;

    // Capture of source text.
    void MarkStatementStart() { statementMark_ = tokenStart_; }
    void MarkExpressionStart() { expressionMark_ = tokenStart_; }
    std::string GetStatementText() const;   // statement mark to the end of the previous token
    std::string GetExpressionText() const;  // the same from the expression mark, CR and LF
                                            // removed
    // The source from start (a TokenStart) to the end of the previous token.
    std::string GetTextFrom(std::size_t start) const { return Slice(start, previousEnd_); }

    // The grammar. Each routine starts at the current token and leaves the first token after
    // its construct current; the tree it returns belongs to the caller.
    // OR level: and-expr { OR and-expr }.
    [[nodiscard]] TExpToken* ParseExpression(TParseFlags flags);
    // AND level: not-expr { AND not-expr }.
    [[nodiscard]] TExpToken* ParseAnd(TParseFlags flags);
    // [NOT] comparison: one NOT at most.
    [[nodiscard]] TExpToken* ParseNot(TParseFlags flags);
    // additive [ one comparison or condition ]; "a = b = c" leaves the second "=" current.
    [[nodiscard]] TExpToken* ParseComparison(TParseFlags flags);
    // term { (+ / - / ||) term }.
    [[nodiscard]] TExpToken* ParseAdditive(TParseFlags flags);
    // signed { (* / / / MOD) signed }.
    [[nodiscard]] TExpToken* ParseMultiplicative(TParseFlags flags);
    // [+ or -] primary: one sign at most.
    [[nodiscard]] TExpToken* ParseSigned(TParseFlags flags);
    // Column, literal, call, parameter marker or parenthesised expression.
    [[nodiscard]] TExpToken* ParsePrimary(TParseFlags flags);
    // Reads an SQL type name into node (DataType, SubType, and length, precision and scale as
    // arguments 1 and 2). With optional, false when no type name is current (nothing read);
    // otherwise a missing name raises the expected-item error "SQL data type".
    bool ParseDataType(TExpToken& node, TParseFlags flags, bool optional);
    // The invalid-expression error at the remembered token when node is the column "*".
    void CheckNotStar(const TExpToken* node) const;

    // A new node (owned by the caller) whose text is GetRememberedText, whose line and column
    // are the remembered token's and whose owner query is OwningQuery.
    [[nodiscard]] TExpToken* NewTokenNode() const;

    // The error builders; none of them returns.
    // "Missing c in context" when the current token starts at the end of the text or at a line
    // end, else "Expected c but instead found <token> in context"; at the current token.
    [[noreturn]] void RaiseExpectedChar(char c) const;
    // "Missing item in context" at the end of the text, else "Expected item but instead found
    // <token> in context"; at the current token, or the remembered one when useRemembered.
    [[noreturn]] void RaiseExpected(std::string_view item, bool useRemembered) const;
    // "Invalid expression <token> found in context", placed as RaiseExpected places it.
    [[noreturn]] void RaiseInvalidExpression(bool useRemembered) const;
    // "Expression nested too deeply (more than kMaxNesting levels; ...) in context", at the
    // current token.
    [[noreturn]] void RaiseNestingLimit() const;

  private:
    class TNesting;
    enum class TChainLevel : std::uint8_t { Or, And, Additive, Multiplicative };

    // Grammar helpers (ExpressionParser.cpp).
    TExpToken* NewNode(TExpTokenKind kind, TExpOperatorCode code) const;
    TExpToken* ContinueChain(TChainLevel level, TParseFlags flags, TExpToken* first);
    TExpToken* ParseChainOperand(TChainLevel level, TParseFlags flags);
    TExpOperatorCode ChainOperator(TChainLevel level) const;
    TExpToken* ParseCondition(TExpToken* left, TParseFlags flags);
    TExpToken* ParseInList(TExpToken* node, TParseFlags flags);
    TExpToken* ParseIdentifier(TParseFlags flags);
    // After an identifier that names no aggregate, built-in or constant: a custom function
    // call or a column. value is the identifier's text.
    TExpToken* ParseNamedColumnOrCall(std::string_view value, TParseFlags flags);
    TExpToken* ParseColumn(TParseFlags flags);
    TExpToken* ParseLiteral();
    TExpToken* ParseFunction(std::size_t entry, TParseFlags flags);
    TExpToken* ParseCustomFunction(const engine::storage::TCustomFunctionEntry& entry,
                                   TParseFlags flags);
    TExpToken* ParseCase(TParseFlags flags);
    void SkipKeywordOrComma(std::string_view keyword, std::string_view item);
    bool SkipOptionalKeywordOrComma(std::string_view keyword);

    // The character at i, or 0 at and after the end of the text: the only way the scanner
    // looks at the text.
    unsigned char CharAt(std::size_t i) const {
        return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
    }
    std::string_view SliceView(std::size_t from, std::size_t to) const {
        to = to < text_.size() ? to : text_.size();
        if (from >= to) return {};
        return std::string_view(text_).substr(from, to - from);
    }
    std::string Slice(std::size_t from, std::size_t to) const;
    std::int32_t ColumnOf(std::size_t position, std::size_t lineStart, std::int32_t base) const;

    // Whether the current identifier, of word's length, is word regardless of case.
    bool IdentifierIs(std::string_view word) const;

    void AdvanceChar();
    void SkipBlanks();
    void SkipBlanksAndComments();
    void ScanDelimited(unsigned char close, bool doubledCloseEscapes, TExpTokenType type);
    void ScanNumberTail(bool allowPoint);

    [[noreturn]] void RaiseAt(const std::string& message, std::int32_t line,
                              std::int32_t column) const;
    [[noreturn]] void RaiseExpectedCharAt(char c, std::int32_t line, std::int32_t column) const;

    TExpOwner* owner_ = nullptr;
    bool loaded_ = false;
    std::string text_;     // the loaded text, without a terminator
    std::size_t pos_ = 0;  // scan position
    std::size_t tokenStart_ = 0;
    std::size_t rememberedStart_ = 0;
    TExpTokenType tokenType_ = TExpTokenType::End;
    std::size_t delimitedEnd_ = 0;  // just after the closing delimiter (types 2, 3, 4)
    std::size_t statementMark_ = 0;
    std::size_t expressionMark_ = 0;
    std::size_t previousEnd_ = 0;
    std::int32_t line_ = 0;
    std::size_t lineStart_ = 0;
    std::int32_t rememberedLine_ = 0;
    std::size_t rememberedLineStart_ = 0;
    std::int32_t rememberedColumnBase_ = 0;
    std::int32_t columnBase_ = 0;
    std::int32_t nesting_ = 0;  // the grammar's current nesting level
    // Nodes made since the text was loaded; CountNodes raises beyond kMaxNodes.
    mutable std::size_t nodes_ = 0;
    void CountNodes(std::size_t n) const {
        if (n > kMaxNodes - (nodes_ < kMaxNodes ? nodes_ : kMaxNodes)) RaiseTooLarge();
        nodes_ += n;
    }
    [[noreturn]] void RaiseTooLarge() const;
};

}  // namespace engine::expr
