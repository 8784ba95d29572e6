// Small readers of the SQL parsers' tokens.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/sql/QueryStatement.h"
#include "platform/core/ShortString.h"

namespace engine::sql {

// Parse flags of a WHERE clause (conditions, parameters, qualified names, sub-queries).
inline constexpr auto kWhereFlags = static_cast<engine::expr::TParseFlags>(60);

// The current token as a non-negative 32-bit integer; false when it is not one.
inline bool ReadIntegerToken(const engine::expr::TExpressionParser& lexer, std::int32_t& value) {
    if (!lexer.IsTokenType(engine::expr::TExpTokenType::Integer)) return false;
    const std::string text = lexer.GetTokenValue();
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Restores the lexer's owning query and both context texts when a nested statement is done.
class TNestedStatement {
  public:
    explicit TNestedStatement(TQueryStatement& handle)
        : handle_(handle),
          owning_(handle.Lexer().OwningQuery),
          lexerContext_(handle.Lexer().ContextText),
          checkerContext_(handle.Checker().ContextText) {}
    ~TNestedStatement() {
        handle_.Lexer().OwningQuery = owning_;
        handle_.Lexer().ContextText = lexerContext_;
        handle_.Checker().ContextText = checkerContext_;
    }
    TNestedStatement(const TNestedStatement&) = delete;
    TNestedStatement& operator=(const TNestedStatement&) = delete;

  private:
    TQueryStatement& handle_;
    engine::expr::TExpOwner* owning_;
    platform::ShortString lexerContext_;
    platform::ShortString checkerContext_;
};

}  // namespace engine::sql
