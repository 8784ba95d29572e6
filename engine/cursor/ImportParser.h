// The tokenizer of delimited import text, bound to the cursor that imports it.
//
// The text is one chunk of the file (at most 65,528 bytes plus the unfinished line carried over
// from the chunk before). A token is a bare value (up to the delimiter, CR, LF or the end), a
// value in single or double quotes (a doubled quote inside stands for one), or one separator:
// the delimiter, CR, LF or the end of the text. Blanks before a token are skipped.
//
// Guarantees:
// - Nothing reads outside the text given to LoadText; the text is not copied and must outlive
//   the tokens taken from it.
// - GetTokenValue gives at most kMaxImportValueLength characters, built in a buffer of the
//   parser's own (no allocation per token); the view is valid until the next GetTokenValue.
// - Every error is the cursor's engine error KESTRA_IMPORTERROR naming the cursor's table and
//   database, carrying the line and the column of the current token; its message ends with
//   " in import data". A quote left open at CR, LF or the end of the text raises at once.
//
// The caller counts lines with NextLine after each CR LF. LoadText starts a new text at line 1;
// a caller that carries a line over from an earlier chunk sets the line number again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/storage/EngineErrors.h"

namespace engine::cursor {

class TDataCursor;

// A value of the import text is cut to this many characters.
inline constexpr std::size_t kMaxImportValueLength = 512;

enum class TImportToken : std::uint8_t {
    EndOfText,
    Delimiter,
    CarriageReturn,
    LineFeed,
    BareValue,
    SingleQuoted,
    DoubleQuoted,
};

class TImportParser {
  public:
    TImportParser(const TDataCursor& cursor, char delimiter);

    // Sets the text; positions to its start, the line number to 1.
    void LoadText(std::string_view text) noexcept;
    // Skips blanks and takes the next token.
    TImportToken NextToken();
    // Counts a line; the next line starts at the current position.
    void NextLine() noexcept;
    // The current token's column on its line (from 1) and the line number (from 1).
    std::int32_t GetColumn() const noexcept;
    std::int32_t LineNumber() const noexcept { return line_; }
    void SetLineNumber(std::int32_t line) noexcept { line_ = line; }
    // The raw token, quotes included.
    std::string_view GetTokenText() const noexcept;
    // The token's value: quotes removed and doubled quotes undoubled (in a bare value both kinds
    // are undoubled), cut to kMaxImportValueLength characters.
    std::string_view GetTokenValue() noexcept;
    bool IsTokenType(TImportToken type) const noexcept { return token_ == type; }
    // Where the next token will be looked for, and the text not yet taken.
    std::size_t Position() const noexcept { return position_; }
    std::string_view Rest() const noexcept { return text_.substr(position_); }

    // "Missing " and c when the current token starts at the end of the text, a CR or an LF;
    // otherwise "Expected ", c, " but instead found " and the raw token.
    [[noreturn]] void RaiseExpected(char c) const;
    // "Invalid expression ", the raw token and " found ".
    [[noreturn]] void RaiseInvalid() const;
    [[noreturn]] void RaiseError(std::string_view message) const;

  private:
    bool IsSeparator(char c) const noexcept { return c == delimiter_ || c == '\r' || c == '\n'; }

    const TDataCursor& cursor_;
    char delimiter_;
    engine::storage::TEngineErrorCode errorCode_ = engine::storage::KESTRA_IMPORTERROR;
    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t tokenStart_ = 0;
    std::size_t tokenEnd_ = 0;
    TImportToken token_ = TImportToken::EndOfText;
    std::size_t lineStart_ = 0;
    std::int32_t line_ = 1;
    std::array<char, kMaxImportValueLength> value_{};
};

}  // namespace engine::cursor
