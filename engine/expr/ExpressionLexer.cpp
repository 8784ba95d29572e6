// The token level of the expression parser: scanning, token values, positions and the error
// builders (see ExpressionParser.h).
//
// Every look at the text goes through CharAt, which answers 0 at and after the end, or, in
// NextToken, reads the copy's own terminating 0 at its end; every scan stops at 0, so no input
// makes the scanner leave its copy of the text. Positions are offsets into that copy and never
// exceed its length.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/expr/ExpressionParser.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Cp1252.h"

namespace engine::expr {

namespace {

constexpr unsigned char kCR = '\r';
constexpr unsigned char kLF = '\n';

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The scanner's character classes, one table look-up a character.
constexpr std::uint8_t kIdentStartClass = 1;  // letters, "_" and the bytes 128 to 254
constexpr std::uint8_t kIdentPartClass = 2;   // those, the digits, "!", "$" and "@"
constexpr std::array<std::uint8_t, 256> kCharClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool start =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
        const bool part = start || (c >= '0' && c <= '9') || c == '!' || c == '$' || c == '@';
        classes[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
            (start ? kIdentStartClass : 0) | (part ? kIdentPartClass : 0));
    }
    return classes;
}();

bool IsIdentStart(unsigned char c) {
    return (kCharClasses[c] & kIdentStartClass) != 0;
}

bool IsIdentPart(unsigned char c) {
    return (kCharClasses[c] & kIdentPartClass) != 0;
}

bool IsExponent(unsigned char c) {
    return c == 'E' || c == 'e';
}

// Whether raw holds a quote character that ReduceDoubledQuotes would look at.
bool HoldsQuote(std::string_view raw, bool singleQuotesOnly) {
    return std::any_of(raw.begin(), raw.end(), [singleQuotesOnly](char c) {
        return c == '\'' || (!singleQuotesOnly && c == '"');
    });
}

// Reduces each pair of doubled quote characters to one, scanning from the end of the text.
std::string ReduceDoubledQuotes(std::string_view raw, bool singleQuotesOnly) {
    // Most tokens hold no quote at all.
    if (!HoldsQuote(raw, singleQuotesOnly)) return std::string(raw);
    std::string reversed;
    reversed.reserve(raw.size());
    std::size_t i = raw.size();
    while (i > 0) {
        const char c = raw[i - 1];
        const bool quote = c == '\'' || (!singleQuotesOnly && c == '"');
        if (quote && i >= 2 && raw[i - 2] == c) {
            reversed.push_back(c);
            i -= 2;
        } else {
            reversed.push_back(c);
            i -= 1;
        }
    }
    return {reversed.rbegin(), reversed.rend()};
}

// Whether the n bytes at a and b are equal: keywords are short, so they are compared as two
// overlapping words (the first and the last bytes) rather than byte by byte.
bool SameBytes(const char* a, const char* b, std::size_t n) {
    const auto load = [](const char* p, auto word) {
        std::memcpy(&word, p, sizeof(word));
        return word;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            if (load(a + i, std::uint64_t{}) != load(b + i, std::uint64_t{})) return false;
        }
        return load(a + n - 8, std::uint64_t{}) == load(b + n - 8, std::uint64_t{});
    }
    if (n >= 4) {
        return load(a, std::uint32_t{}) == load(b, std::uint32_t{}) &&
               load(a + n - 4, std::uint32_t{}) == load(b + n - 4, std::uint32_t{});
    }
    if (n >= 2) {
        return load(a, std::uint16_t{}) == load(b, std::uint16_t{}) &&
               load(a + n - 2, std::uint16_t{}) == load(b + n - 2, std::uint16_t{});
    }
    return n == 0 || *a == *b;
}

std::int32_t ClampToInt32(std::int64_t value) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(value, kMin, kMax));
}

}  // namespace

void TExpressionParser::Clear() {
    if (!loaded_) return;
    loaded_ = false;
    text_.clear();
    text_.shrink_to_fit();
    pos_ = tokenStart_ = rememberedStart_ = delimitedEnd_ = 0;
    statementMark_ = expressionMark_ = previousEnd_ = 0;
    lineStart_ = rememberedLineStart_ = 0;
    tokenType_ = TExpTokenType::End;
    line_ = rememberedLine_ = 0;
    columnBase_ = rememberedColumnBase_ = 0;
}

void TExpressionParser::LoadText(std::string_view text, std::int32_t firstLine,
                                 std::int32_t columnBase) {
    Clear();
    // The engine's texts end at their first NUL byte.
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    text_.assign(text);
    loaded_ = true;
    nodes_ = 0;
    pos_ = tokenStart_ = lineStart_ = 0;
    statementMark_ = expressionMark_ = 0;
    rememberedStart_ = rememberedLineStart_ = 0;
    previousEnd_ = 0;
    delimitedEnd_ = 0;
    line_ = rememberedLine_ = firstLine;
    columnBase_ = rememberedColumnBase_ = columnBase;
    tokenType_ = TExpTokenType::End;
}

void TExpressionParser::AdvanceChar() {
    const unsigned char c = CharAt(pos_);
    if (c == 0) return;
    ++pos_;
    if (c == kCR && CharAt(pos_) == kLF) ++pos_;
    if (c == kCR || c == kLF) {
        if (line_ < std::numeric_limits<std::int32_t>::max()) ++line_;
        columnBase_ = 1;
        lineStart_ = pos_;
    }
}

void TExpressionParser::SkipBlanks() {
    for (unsigned char c = CharAt(pos_); c != 0 && c < 33; c = CharAt(pos_)) AdvanceChar();
}

void TExpressionParser::SkipBlanksAndComments() {
    for (;;) {
        SkipBlanks();
        if (CharAt(pos_) == '-' && CharAt(pos_ + 1) == '-') {
            // A line comment; its line end is left to the next blank skip.
            pos_ += 2;
            for (unsigned char c = CharAt(pos_); c != 0 && c != kCR && c != kLF; c = CharAt(pos_)) {
                ++pos_;
            }
            continue;
        }
        if (CharAt(pos_) == '/' && CharAt(pos_ + 1) == '*') {
            const std::int32_t commentLine = line_;
            const std::int32_t commentColumn = ColumnOf(pos_, lineStart_, columnBase_);
            pos_ += 2;
            for (;;) {
                const unsigned char c = CharAt(pos_);
                if (c == '*' && CharAt(pos_ + 1) == '/') {
                    pos_ += 2;
                    break;
                }
                if (c == 0 || (c == '*' && CharAt(pos_ + 1) == 0)) {
                    // Unterminated: the message shows the text from the current token's start
                    // to the end; the position is the comment's start.
                    pos_ = text_.size();
                    RaiseExpectedCharAt('/', commentLine, commentColumn);
                }
                AdvanceChar();
            }
            continue;
        }
        return;
    }
}

void TExpressionParser::ScanDelimited(unsigned char close, bool doubledCloseEscapes,
                                      TExpTokenType type) {
    tokenType_ = type;
    ++pos_;  // the opening delimiter
    for (;;) {
        const unsigned char c = CharAt(pos_);
        if (c == 0 || c == kCR || c == kLF) {
            // The token runs from the opening delimiter up to the last character before the
            // line end, that character excluded; the error stands at the token's start.
            pos_ = std::max(tokenStart_, pos_ - 1);
            delimitedEnd_ = pos_;
            RaiseExpectedChar(static_cast<char>(close));
        }
        ++pos_;
        if (c == close) {
            if (doubledCloseEscapes && CharAt(pos_) == close) {
                ++pos_;
                continue;
            }
            break;
        }
    }
    delimitedEnd_ = pos_;
}

void TExpressionParser::ScanNumberTail(bool allowPoint) {
    for (unsigned char c = CharAt(pos_);; c = CharAt(pos_)) {
        if (IsDigit(c)) {
            ++pos_;
        } else if ((c == '.' && allowPoint) || IsExponent(c) ||
                   ((c == '+' || c == '-') && IsExponent(CharAt(pos_ - 1)))) {
            ++pos_;
            tokenType_ = TExpTokenType::Float;
        } else {
            return;
        }
    }
}

TExpTokenType TExpressionParser::NextToken() {
    if (!loaded_) {
        tokenType_ = TExpTokenType::End;
        return tokenType_;
    }
    previousEnd_ = pos_;
    // The loaded text is a std::string: its byte at size() is a 0, and pos_ never passes it, so
    // the scans below read it directly and stop at that 0 (the text holds no other).
    const auto* text = reinterpret_cast<const unsigned char*>(text_.c_str());
    // Plain spaces between tokens need no line bookkeeping; anything else that may be a blank or
    // start a comment goes through the full skip.
    unsigned char c = text[pos_];
    while (c == ' ') c = text[++pos_];
    if (c < 33 || c == '-' || c == '/') {
        SkipBlanksAndComments();
        c = text[pos_];
    }
    tokenStart_ = pos_;
    if (c == 0) {
        tokenType_ = TExpTokenType::End;
    } else if (IsIdentStart(c)) {
        tokenType_ = TExpTokenType::Identifier;
        std::size_t end = pos_ + 1;
        while (IsIdentPart(text[end])) ++end;
        pos_ = end;
    } else if (c == '#') {
        tokenType_ = TExpTokenType::CharCode;
        ++pos_;
        while (IsDigit(CharAt(pos_))) ++pos_;
    } else if (c == '\'') {
        ScanDelimited('\'', true, TExpTokenType::String);
    } else if (c == '"') {
        ScanDelimited('"', true, TExpTokenType::QuotedName);
    } else if (c == '[') {
        ScanDelimited(']', false, TExpTokenType::BracketName);
    } else if (IsDigit(c)) {
        tokenType_ = TExpTokenType::Integer;
        ScanNumberTail(true);
    } else if (c == '.' && IsDigit(CharAt(pos_ + 1))) {
        tokenType_ = TExpTokenType::Float;
        ++pos_;
        ScanNumberTail(false);
    } else {
        tokenType_ = static_cast<TExpTokenType>(c);
        ++pos_;
    }
    return tokenType_;
}

bool TExpressionParser::IsNameToken() const {
    return tokenType_ == TExpTokenType::Identifier || tokenType_ == TExpTokenType::BracketName ||
           tokenType_ == TExpTokenType::QuotedName;
}

bool TExpressionParser::IsStringToken() const {
    return tokenType_ == TExpTokenType::String;
}

bool TExpressionParser::IdentifierIs(std::string_view word) const {
    // An identifier token is its own value: NextToken takes only IsIdentPart characters into
    // it (no quote, nothing GetTokenValue would reduce), and it lies within the text, so no copy
    // is made. SameShortText's equality, byte by byte: equal bytes, or bytes that the CP1252
    // case table makes equal.
    const char* token = text_.data() + tokenStart_;
    if (SameBytes(token, word.data(), word.size())) return true;
    // Two different bytes of one case pair differ by 0x20 (the letters), 0x10 (0x8A, 0x8C and
    // 0x8E with their lower cases) or 0x60 (0x9F and 0xFF): any other difference is no match,
    // without a look at the table.
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (token[i] == word[i]) continue;
        const unsigned difference =
            static_cast<unsigned char>(token[i]) ^ static_cast<unsigned char>(word[i]);
        if (difference != 0x20 && difference != 0x10 && difference != 0x60) return false;
        if (platform::Cp1252UpperCase(static_cast<unsigned char>(token[i])) !=
            platform::Cp1252UpperCase(static_cast<unsigned char>(word[i]))) {
            return false;
        }
    }
    return true;
}

bool TExpressionParser::SkipTokenType(TExpTokenType type) {
    if (tokenType_ != type) return false;
    NextToken();
    return true;
}

void TExpressionParser::ExpectTokenType(char c) const {
    if (tokenType_ != CharToken(c)) RaiseExpectedChar(c);
}

TExpTokenType TExpressionParser::ConsumeTokenType(char c) {
    ExpectTokenType(c);
    return NextToken();
}

void TExpressionParser::ExpectKeyword(std::string_view word) const {
    if (!IsKeyword(word)) RaiseExpected(word, false);
}

std::string TExpressionParser::Slice(std::size_t from, std::size_t to) const {
    return std::string(SliceView(from, to));
}

std::string TExpressionParser::GetTokenText() const {
    return Slice(tokenStart_, pos_);
}

std::string TExpressionParser::GetRememberedText() const {
    return Slice(rememberedStart_, pos_);
}

std::string TExpressionParser::GetTokenValue() const {
    std::string scratch;
    const std::string_view value = TokenValue(scratch);
    return value.data() == scratch.data() ? std::move(scratch) : std::string(value);
}

std::string_view TExpressionParser::TokenValue(std::string& scratch) const {
    switch (tokenType_) {
        case TExpTokenType::BracketName:
        case TExpTokenType::String:
        case TExpTokenType::QuotedName: {
            // Between the opening and the closing delimiter.
            const std::string_view raw =
                SliceView(tokenStart_ + 1, delimitedEnd_ > 0 ? delimitedEnd_ - 1 : 0);
            const bool singleQuotesOnly = tokenType_ == TExpTokenType::String;
            if (!HoldsQuote(raw, singleQuotesOnly)) return raw;
            scratch = ReduceDoubledQuotes(raw, singleQuotesOnly);
            return scratch;
        }
        case TExpTokenType::Identifier:
            // NextToken takes no quote into an identifier.
            return SliceView(tokenStart_, pos_);
        default: {
            const std::string_view raw = SliceView(tokenStart_, pos_);
            if (!HoldsQuote(raw, false)) return raw;
            scratch = ReduceDoubledQuotes(raw, false);
            return scratch;
        }
    }
}

void TExpressionParser::RememberToken() {
    rememberedStart_ = tokenStart_;
    rememberedLine_ = line_;
    rememberedLineStart_ = lineStart_;
    rememberedColumnBase_ = columnBase_;
}

std::int32_t TExpressionParser::ColumnOf(std::size_t position, std::size_t lineStart,
                                         std::int32_t base) const {
    return ClampToInt32(static_cast<std::int64_t>(position) - static_cast<std::int64_t>(lineStart) +
                        base);
}

std::int32_t TExpressionParser::TokenColumn() const {
    return ColumnOf(tokenStart_, lineStart_, columnBase_);
}

std::int32_t TExpressionParser::RememberedColumn() const {
    // The remembered token's own column base: a token remembered on the first line keeps the
    // base of that line when the scan has moved on to later lines.
    return ColumnOf(rememberedStart_, rememberedLineStart_, rememberedColumnBase_);
}

// Node making is here, beside RememberedColumn, which it takes in place, and so is the error of
// its node count.
void TExpressionParser::RaiseTooLarge() const {
    RaiseAt("Expression too large (more than " + std::to_string(kMaxNodes) + " parts) in " +
                std::string(ContextText.view()),
            rememberedLine_, RememberedColumn());
}

TExpToken* TExpressionParser::NewTokenNode() const {
    CountNodes(1);
    auto* node = new TExpToken;
    node->Text.assign(SliceView(rememberedStart_, pos_));
    node->Line = rememberedLine_;
    node->Column = RememberedColumn();
    node->OwnerQuery = OwningQuery;
    return node;
}

std::string TExpressionParser::GetStatementText() const {
    return Slice(statementMark_, previousEnd_);
}

std::string TExpressionParser::GetExpressionText() const {
    std::string text = Slice(expressionMark_, previousEnd_);
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

void TExpressionParser::RaiseExpectedChar(char c) const {
    RaiseExpectedCharAt(c, line_, TokenColumn());
}

void TExpressionParser::RaiseExpectedCharAt(char c, std::int32_t line, std::int32_t column) const {
    const unsigned char first = CharAt(tokenStart_);
    std::string message;
    if (first == 0 || first == kCR || first == kLF) {
        message = "Missing ";
        message += c;
    } else {
        message = "Expected ";
        message += c;
        message += " but instead found " + GetTokenText();
    }
    message += " in ";
    message += ContextText.view();
    RaiseAt(message, line, column);
}

void TExpressionParser::RaiseExpected(std::string_view item, bool useRemembered) const {
    std::string message;
    if (tokenType_ == TExpTokenType::End) {
        message = "Missing ";
        message += item;
    } else {
        message = "Expected ";
        message += item;
        message += " but instead found ";
        message += useRemembered ? GetRememberedText() : GetTokenText();
    }
    message += " in ";
    message += ContextText.view();
    if (useRemembered) RaiseAt(message, rememberedLine_, RememberedColumn());
    RaiseAt(message, line_, TokenColumn());
}

void TExpressionParser::RaiseInvalidExpression(bool useRemembered) const {
    std::string message = "Invalid expression ";
    message += useRemembered ? GetRememberedText() : GetTokenText();
    message += " found in ";
    message += ContextText.view();
    if (useRemembered) RaiseAt(message, rememberedLine_, RememberedColumn());
    RaiseAt(message, line_, TokenColumn());
}

void TExpressionParser::RaiseAt(const std::string& message, std::int32_t line,
                                std::int32_t column) const {
    const std::string_view text =
        std::string_view(message).substr(0, std::min(message.size(), kMaxMessageLength));
    engine::storage::CurrentEngine().RaiseError(ErrorCode, {}, {}, DatabaseName.view(),
                                                TableName.view(), {}, {}, text, {}, {}, line,
                                                column);
}

}  // namespace engine::expr
