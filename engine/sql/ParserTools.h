// Small readers of the SQL parsers' tokens.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "engine/expr/ExpressionParser.h"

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

}  // namespace engine::sql
