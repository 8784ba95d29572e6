// The parsers' shared readers of a statement's tokens: its end and a table name.
#include <string>

#include "engine/sql/DataQuery.h"
#include "engine/sql/ParserTools.h"

namespace engine::sql {

using engine::expr::TExpTokenType;

void TDataQuery::CheckEndOfStatement() {
    auto& lexer = Lexer();
    // A ';' is consumed and ends the statement; otherwise only the End token is accepted, and it
    // is left unconsumed.
    if (lexer.SkipTokenType(';')) return;
    if (!lexer.IsTokenType(TExpTokenType::End)) lexer.RaiseExpected("end of statement", false);
}

std::string TDataQuery::ParseTableName() {
    auto& lexer = Lexer();
    if (!lexer.IsNameToken()) lexer.RaiseExpected("table name", false);
    std::string name = lexer.GetTokenValue();
    lexer.NextToken();
    // A backslash joins a second name to the first, so "a\b" comes back as one name.
    if (lexer.IsTokenType('\\')) {
        lexer.NextToken();
        if (!lexer.IsNameToken()) lexer.RaiseExpected("table name", false);
        name += '\\';
        name += lexer.GetTokenValue();
        lexer.NextToken();
    }
    // A name longer than the ShortString maximum is cut to it, not refused.
    if (name.size() > platform::ShortString::kMaxLength)
        name.resize(platform::ShortString::kMaxLength);
    return name;
}

}  // namespace engine::sql
