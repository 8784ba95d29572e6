// The tokenizer of delimited import text (see ImportParser.h).
#include "engine/cursor/ImportParser.h"

#include <algorithm>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataEngine.h"

namespace engine::cursor {

namespace {

// What every import message ends with.
constexpr std::string_view kImportContext = " in import data";
// A raw token is shown in a message up to this many characters (the message is cut anyway).
constexpr std::size_t kShownTokenLength = 255;

}  // namespace

TImportParser::TImportParser(const TDataCursor& cursor, char delimiter)
    : cursor_(cursor), delimiter_(delimiter) {}

void TImportParser::LoadText(std::string_view text) noexcept {
    text_ = text;
    position_ = 0;
    tokenStart_ = 0;
    tokenEnd_ = 0;
    token_ = TImportToken::EndOfText;
    lineStart_ = 0;
    line_ = 1;
}

// Blanks are skipped only before a token, so a bare value keeps its inner and trailing blanks. For
// "ab,'c''d'" with delimiter ',', the calls give BareValue "ab", then Delimiter, then
// DoubleQuoted... no, SingleQuoted over bytes 3 to 9: "'c''d'".
TImportToken TImportParser::NextToken() {
    const std::size_t size = text_.size();
    while (position_ < size && text_[position_] == ' ') ++position_;
    tokenStart_ = position_;
    tokenEnd_ = position_;
    if (position_ == size) {
        token_ = TImportToken::EndOfText;
        return token_;
    }
    const char c = text_[position_];
    if (c == '\'' || c == '"') {
        token_ = c == '\'' ? TImportToken::SingleQuoted : TImportToken::DoubleQuoted;
        std::size_t i = position_ + 1;
        for (;;) {
            // The line-end test comes before the quote test, so a quoted value never spans CR or
            // LF. tokenEnd_ is set first so that the error shows the open token.
            if (i == size || text_[i] == '\r' || text_[i] == '\n') {
                // Left open: the token runs from the quote to the end of its line.
                tokenEnd_ = i;
                RaiseExpected(c);
            }
            if (text_[i] == c) {
                // A doubled quote is stepped over as a pair and the scan goes on; GetTokenValue
                // undoubles it later.
                if (i + 1 < size && text_[i + 1] == c) {
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            ++i;
        }
        position_ = tokenEnd_ = i;
        return token_;
    }
    // A separator is always a one-byte token, so CR LF comes back as two tokens, CarriageReturn
    // then LineFeed.
    if (IsSeparator(c)) {
        token_ = c == delimiter_ ? TImportToken::Delimiter
                 : c == '\r'     ? TImportToken::CarriageReturn
                                 : TImportToken::LineFeed;
        position_ = tokenEnd_ = position_ + 1;
        return token_;
    }
    std::size_t i = position_;
    while (i < size && !IsSeparator(text_[i])) ++i;
    token_ = TImportToken::BareValue;
    position_ = tokenEnd_ = i;
    return token_;
}

// Called just after the line's separator is taken, position_ is the first byte of the new line,
// which is where GetColumn counts from.
void TImportParser::NextLine() noexcept {
    ++line_;
    lineStart_ = position_;
}

std::int32_t TImportParser::GetColumn() const noexcept {
    // Counts bytes, not characters: lineStart_ 10 and tokenStart_ 14 give column 5.
    return static_cast<std::int32_t>(tokenStart_ - lineStart_ + 1);
}

std::string_view TImportParser::GetTokenText() const noexcept {
    return text_.substr(tokenStart_, tokenEnd_ - tokenStart_);
}

std::string_view TImportParser::GetTokenValue() noexcept {
    std::string_view raw = GetTokenText();
    char quote = '\0';
    if (token_ == TImportToken::SingleQuoted || token_ == TImportToken::DoubleQuoted) {
        quote = raw.front();
        // Strips the first and last byte, the quotes. NextToken raises on an open quote, so a
        // quoted token here has both.
        raw = raw.substr(1, raw.size() >= 2 ? raw.size() - 2 : 0);
    }
    std::size_t length = 0;
    // Stops once value_ holds kMaxImportValueLength bytes, so the rest of a longer value is
    // dropped. For raw c''d under quote ' this writes c, ', d.
    for (std::size_t i = 0; i < raw.size() && length < value_.size(); ++i) {
        const char c = raw[i];
        const bool undoubles = quote != '\0' ? c == quote : (c == '\'' || c == '"');
        if (undoubles && i + 1 < raw.size() && raw[i + 1] == c) ++i;
        value_[length++] = c;
    }
    return {value_.data(), length};
}

void TImportParser::RaiseExpected(char c) const {
    std::string message;
    // For an open quote, tokenStart_ is the quote itself, so "'ab" then LF gives "Expected ' but
    // instead found 'ab", not "Missing".
    const bool atLineEnd =
        tokenStart_ >= text_.size() || text_[tokenStart_] == '\r' || text_[tokenStart_] == '\n';
    if (atLineEnd) {
        message = "Missing ";
        message += c;
    } else {
        message = "Expected ";
        message += c;
        message += " but instead found ";
        message += GetTokenText().substr(0, kShownTokenLength);
    }
    RaiseError(message);
}

void TImportParser::RaiseInvalid() const {
    std::string message = "Invalid expression ";
    message += GetTokenText().substr(0, kShownTokenLength);
    message += " found ";
    RaiseError(message);
}

void TImportParser::RaiseError(std::string_view message) const {
    // The line and column sent with the error are those of the current token, read when the error
    // is raised.
    const std::string text = std::string(message) + std::string(kImportContext);
    const std::string database = cursor_.GetDatabaseName();
    cursor_.Engine().RaiseError(errorCode_, {.Database = database,
                                             .Table = cursor_.GetDisplayName(),
                                             .Message = text,
                                             .Line = line_,
                                             .Column = GetColumn()});
}

}  // namespace engine::cursor
