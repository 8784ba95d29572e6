// The SQL parser's entry: the statement kind from the first words, the end of a statement,
// table names and the sub-queries the expression parser hands over.
#include <array>
#include <string>

#include "engine/sql/DataQuery.h"
#include "engine/sql/ParserTools.h"
#include "engine/sql/QueryStatement.h"
#include "platform/core/Cp1252.h"

namespace engine::sql {

using engine::expr::TExpTokenType;

namespace {

// Text of the error raised when the first word starts no known kind. The list is written out by
// hand, so a new kind needs an entry here as well.
constexpr std::string_view kFirstWords =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
    "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";

// The first words that must be followed by TABLE, and their kinds.
struct TTableWord {
    std::string_view Word;
    TStatementKind Kind;
};
// Searched only after the kinds tested by name in ParseStatement have failed. Each entry needs
// TABLE as the next word, so "ALTER TABLE" gives AlterTable and "ALTER INDEX" is refused.
constexpr std::array<TTableWord, 9> kTableWords = {{
    {"ALTER", TStatementKind::AlterTable},
    {"EMPTY", TStatementKind::EmptyTable},
    {"OPTIMIZE", TStatementKind::OptimizeTable},
    {"EXPORT", TStatementKind::ExportTable},
    {"IMPORT", TStatementKind::ImportTable},
    {"VERIFY", TStatementKind::VerifyTable},
    {"REPAIR", TStatementKind::RepairTable},
    {"UPGRADE", TStatementKind::UpgradeTable},
    {"RENAME", TStatementKind::RenameTable},
}};

}  // namespace

// Reads the statement's leading words into Kind, names the statement for later messages, then
// hands over to ParseSelect or ParseOtherKind and finally stores the statement text. A leading '('
// is allowed only before SELECT, and Parenthesised tells ParseSelect to consume the matching ')'.
// Both marks are set after the '(', so it is left out of the statement and context texts.
void TDataQuery::ParseStatement(TDataQuery* parent) {
    auto& lexer = Lexer();
    Parent = parent;
    if (lexer.IsTokenType('(')) {
        lexer.NextToken();
        lexer.MarkStatementStart();
        lexer.MarkExpressionStart();
        Parenthesised = true;
        if (!lexer.IsKeyword("SELECT")) lexer.RaiseExpected("SELECT", false);
    } else {
        lexer.MarkStatementStart();
        lexer.MarkExpressionStart();
    }
    statementStart_ = lexer.TokenStart();
    // Position of the first word. ParseOtherKind uses it to report an unsupported kind where the
    // statement starts.
    const std::int32_t line = lexer.Line();
    const std::int32_t column = lexer.TokenColumn();

    using K = TStatementKind;
    // Moves past the current word and requires the next one to be word, naming item in the error.
    // The matched word stays current for the NextToken below.
    auto followedBy = [&lexer](std::string_view word, std::string_view item) {
        lexer.NextToken();
        if (!lexer.IsKeyword(word)) lexer.RaiseExpected(item, false);
    };
    if (lexer.IsKeyword("SELECT")) {
        Kind = K::Select;
    } else if (lexer.IsKeyword("INSERT")) {
        Kind = K::Insert;
    } else if (lexer.IsKeyword("UPDATE")) {
        Kind = K::Update;
    } else if (lexer.IsKeyword("DELETE")) {
        Kind = K::Delete;
    } else if (lexer.IsKeyword("CREATE")) {
        lexer.NextToken();
        if (lexer.IsKeyword("TABLE")) {
            Kind = K::CreateTable;
        } else if (lexer.IsKeyword("INDEX")) {
            Kind = K::CreateIndex;
        } else if (lexer.IsKeyword("UNIQUE")) {
            Kind = K::CreateIndex;
            UniqueIndex = true;
        } else if (lexer.IsKeyword("NOCASE")) {
            Kind = K::CreateIndex;
            NoCaseIndex = true;
        } else {
            lexer.RaiseExpected("TABLE, INDEX, UNIQUE, or NOCASE", false);
        }
    } else if (lexer.IsKeyword("DROP")) {
        lexer.NextToken();
        if (lexer.IsKeyword("TABLE")) {
            Kind = K::DropTable;
        } else if (lexer.IsKeyword("INDEX")) {
            Kind = K::DropIndex;
        } else {
            lexer.RaiseExpected("TABLE or INDEX", false);
        }
    } else if (lexer.IsKeyword("START")) {
        followedBy("TRANSACTION", "TRANSACTION");
        Kind = K::StartTransaction;
    } else if (lexer.IsKeyword("ROLLBACK")) {
        Kind = K::Rollback;
    } else if (lexer.IsKeyword("COMMIT")) {
        Kind = K::Commit;
    } else {
        for (const TTableWord& entry : kTableWords) {
            if (lexer.IsKeyword(entry.Word)) {
                followedBy("TABLE", "TABLE");
                Kind = entry.Kind;
                break;
            }
        }
        // Relies on Kind still being None when the loop found no entry.
        if (Kind == K::None) lexer.RaiseExpected(kFirstWords, false);
    }
    // Leaves the parser on the first token after the kind's words, e.g. the table name after "DROP
    // TABLE".
    lexer.NextToken();

    // Every later message of this statement names it by its first words. The names are short
    // strings: the words are cut as those cut them, and no longer text is built.
    platform::ShortString context(lexer.GetExpressionText());
    // The text since the expression mark is the kind's words, so "drop index" becomes "DROP INDEX
    // SQL statement".
    for (std::size_t i = 0; i < context.size(); ++i) {
        context[i] =
            static_cast<char>(platform::Cp1252UpperCase(static_cast<unsigned char>(context[i])));
    }
    context += " SQL statement";
    lexer.ContextText = context;
    Checker().ContextText = context;
    ContextText = context;

    if (Kind == K::Select) {
        ParseSelect();
    } else {
        ParseOtherKind(line, column);
    }
    // Covers the text from the first word to the current token, so for a nested statement it stops
    // where its caller resumes.
    StatementText = owner_->MaskSecrets(statementStart_, lexer.GetTextFrom(statementStart_));
}

// Dispatches every kind other than SELECT. Insert, Update and Delete are marked as live requests
// before parsing. Select, None, Backup and Restore reach the error at the given position, and any
// other kind goes to ParseTableStatement.
void TDataQuery::ParseOtherKind(std::int32_t line, std::int32_t column) {
    using K = TStatementKind;
    switch (Kind) {
        case K::Insert:
            LiveRequest = true;
            ParseInsert();
            return;
        case K::Update:
            LiveRequest = true;
            ParseUpdate();
            return;
        case K::Delete:
            LiveRequest = true;
            ParseDelete();
            return;
        case K::StartTransaction:
            ParseStartTransaction();
            return;
        case K::Rollback:
            ParseRollback();
            return;
        case K::Commit:
            ParseCommit();
            return;
        case K::Select:
        case K::None:
        case K::Backup:
        case K::Restore:
            break;
        default:
            ParseTableStatement();
            return;
    }
    Checker().RaiseErrorAt(line, column,
                           std::string(StatementKindName(Kind)) + " statements are not supported");
}

// Entry the expression parser uses for a parenthesised statement. It parses the statement into
// this query with parent as its Parent, under a nested-statement guard held until return, and
// gives back the statement's text.
std::string TDataQuery::ParseSubQuery(engine::expr::TExpressionParser& /*parser*/,
                                      TExpOwner* parent) {
    TNestedStatement nested(*owner_);
    ParseStatement(dynamic_cast<TDataQuery*>(parent));
    return StatementText;
}

}  // namespace engine::sql
