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

namespace engine::expr {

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

class TExpressionParser {
  public:
    // Longest error message text; longer ones are cut.
    static constexpr std::size_t kMaxMessageLength = 255;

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
    // written in quotes or brackets is a name.
    bool IsKeyword(std::string_view word) const;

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
    std::string GetSourceText() const { return text_; }
    // Length of the loaded text plus 1; 0 when no text is loaded.
    std::size_t TextSize() const { return loaded_ ? text_.size() + 1 : 0; }

    // Positions.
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

  private:
    // The character at i, or 0 at and after the end of the text: the only way the scanner
    // looks at the text.
    unsigned char CharAt(std::size_t i) const {
        return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
    }
    std::string Slice(std::size_t from, std::size_t to) const;
    std::int32_t ColumnOf(std::size_t position, std::size_t lineStart, std::int32_t base) const;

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
};

}  // namespace engine::expr
