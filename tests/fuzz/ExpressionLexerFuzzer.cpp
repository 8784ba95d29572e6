// Fuzz target for the expression lexer: any bytes, loaded as a filter or SQL text, are either cut
// into tokens or refused with an engine error, and the lexer never reads outside its text.
//
// The first input byte picks the column base and whether the text is read as SQL; the rest is
// the text. Each token is examined through every accessor the grammar uses. Besides the
// sanitizers, the checks below stop the run when the scan fails to advance or a position
// leaves the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/expr/ExpressionParser.h"
#include "engine/storage/EngineErrors.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using engine::expr::TExpressionParser;
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    TExpressionParser parser;
    parser.ErrorCode =
        (mode & 1) != 0 ? engine::storage::KESTRA_SQLPARSE : engine::storage::KESTRA_INVALIDFILTER;
    parser.TableName = "Fuzz";
    parser.ContextText = (mode & 1) != 0 ? "SQL statement" : "filter expression";
    parser.LoadText(text, 1, 1 + (mode >> 1));
    const std::size_t loaded = parser.TextSize() == 0 ? 0 : parser.TextSize() - 1;
    Check(loaded <= text.size());

    // Every token but the end takes at least one character.
    std::size_t tokens = 0;
    try {
        parser.NextToken();
        parser.MarkStatementStart();
        while (!parser.IsTokenType(engine::expr::TExpTokenType::End)) {
            Check(++tokens <= loaded);
            parser.RememberToken();
            parser.MarkExpressionStart();
            Check(parser.GetTokenText().size() <= loaded);
            Check(parser.GetTokenValue().size() <= loaded);
            Check(parser.TokenColumn() >= 1);
            parser.IsKeyword("SELECT");
            parser.NextToken();
            Check(parser.GetRememberedText().size() <= loaded);
            Check(parser.GetExpressionText().size() <= loaded);
        }
        Check(parser.NextToken() == engine::expr::TExpTokenType::End);
        Check(parser.GetStatementText().size() <= loaded);
        parser.RaiseExpected("expression", (mode & 2) != 0);
    } catch (const engine::storage::EKESTRAEngineError& error) {
        Check(error.ContextText().size() <= TExpressionParser::kMaxMessageLength);
        Check(error.ContextLine() >= 1);
        // A caller that goes on after an error still stays inside the text.
        for (int i = 0; i < 4; ++i) {
            try {
                parser.NextToken();
                parser.GetTokenValue();
                parser.GetRememberedText();
            } catch (const engine::storage::EKESTRAEngineError&) {
            }
        }
    }
    return 0;
}
