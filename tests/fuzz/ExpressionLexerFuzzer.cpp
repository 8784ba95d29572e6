// Fuzz target for the expression lexer and grammar: any bytes, loaded as a filter or SQL text,
// are either cut into tokens or refused with an engine error, and the lexer never reads outside
// its text; parsed as an expression, they give a tree or a clean engine error, the tree is
// type-checked over a made-up table or refused with an engine error, and every node is freed
// (the leak checker of the sanitizer build sees the rest).
//
// Read as SQL, the text is also prepared as one whole statement on a statement handle: it is
// parsed into a statement or refused with an SQL parse error, the parameter markers and nested
// statements are consistent, no statement text shows the password of ENCRYPTED WITH, and running
// it raises the SQL execution error instead of touching anything.
//
// The first input byte picks the column base, whether the text is read as SQL and the parse
// flags; the rest is the text. Each token is examined through every accessor the grammar uses.
// The whole input is also read as a serialised tree. Besides the sanitizers, the checks below stop
// the run when the scan fails to advance, a position leaves the text, a copy of a tree differs from
// it, or a failed parse leaves the owning query changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/EngineErrors.h"

namespace {

using engine::expr::TExpOwner;
using engine::expr::TExpressionParser;
using engine::expr::TExpTreePtr;
using engine::expr::TParseFlags;

void Check(bool condition) {
    if (!condition) std::abort();
}

// A statement whose sub-queries are "SELECT expression", parsed by the same parser.
struct TFuzzQuery : TExpOwner {
    engine::expr::TExpErrorContext ErrorContext() const override { return {}; }
    void AddParameter(engine::expr::TExpToken& /*marker*/) override { ++Parameters; }
    TExpOwner* CreateSubQuery(TExpOwner* /*parserOwner*/) override {
        SubQueries.push_back(std::make_unique<TFuzzQuery>());
        return SubQueries.back().get();
    }
    std::string ParseSubQuery(TExpressionParser& parser, TExpOwner* /*parent*/) override {
        Check(parser.OwningQuery == this);
        parser.MarkStatementStart();
        parser.NextToken();
        Items.emplace_back(parser.ParseExpression(Flags));
        return parser.GetStatementText();
    }

    // Every name binds except those starting with "z"; its length picks the type.
    bool BindColumn(engine::expr::TExpToken& column) override {
        const std::string_view name = column.Name.view();
        if (name.empty() || name[0] == 'z' || name[0] == 'Z') return false;
        struct TType {
            std::uint8_t DataType, SubType;
            std::int32_t Size;
            std::uint8_t Scale;
        };
        static constexpr TType kTypes[] = {
            {1, 0, 41, 0},  {1, 31, 3, 0}, {6, 0, 4, 0},    {5, 0, 2, 0},    {18, 0, 8, 0},
            {7, 0, 8, 0},   {7, 21, 8, 0}, {8, 0, 34, 2},   {4, 0, 2, 0},    {2, 0, 4, 0},
            {10, 0, 4, 0},  {11, 0, 8, 0}, {3, 22, 100, 0}, {3, 26, 100, 0}, {9, 0, 16, 0},
            {15, 0, 16, 0}, {12, 0, 2, 0}, {6, 29, 4, 0},   {1, 50, 39, 0},  {1, 32, 21, 0},
        };
        const TType& type = kTypes[name.size() % std::size(kTypes)];
        column.DataType = static_cast<engine::storage::TFieldDataType>(type.DataType);
        column.SubType = static_cast<engine::storage::TFieldSubType>(type.SubType);
        column.Size = type.Size;
        column.Scale = type.Scale;
        return true;
    }

    TParseFlags Flags = TParseFlags::None;
    int Parameters = 0;
    std::vector<std::unique_ptr<TFuzzQuery>> SubQueries;
    std::vector<TExpTreePtr> Items;
};

// Whether the text form of tree reads back as the same tree: not for the display-only forms
// (CASE lists, the blank-trimming calls, CAST, LIKE's ESCAPE, sub-query holders).
bool ReadsBack(const engine::expr::TExpToken* tree) {
    using engine::expr::TExpOperatorCode;
    bool displayOnly = false;
    std::vector<const engine::expr::TExpToken*> pending{tree};
    while (!pending.empty() && !displayOnly) {
        const auto* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        switch (node->Code) {
            case TExpOperatorCode::Case:
            case TExpOperatorCode::Cast:
            case TExpOperatorCode::InSubQuery:
            case TExpOperatorCode::NotInSubQuery:
                displayOnly = node->Kind != engine::expr::TExpTokenKind::Binary;
                break;
            case TExpOperatorCode::LTrim:
            case TExpOperatorCode::RTrim:
            case TExpOperatorCode::AllTrim:
                displayOnly = node->Text.size() != 4;  // not TRIM(...)
                break;
            case TExpOperatorCode::Like:
            case TExpOperatorCode::NotLike:
                displayOnly = node->Arguments.size() > 2;
                break;
            default:
                break;
        }
        pending.push_back(node->Left);
        pending.push_back(node->Right);
        for (const auto* argument : node->Arguments) pending.push_back(argument);
    }
    return !displayOnly;
}

bool ContainsCode(const engine::expr::TExpToken* tree, engine::expr::TExpOperatorCode code) {
    std::vector<const engine::expr::TExpToken*> pending{tree};
    while (!pending.empty()) {
        const engine::expr::TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (node->Code == code) return true;
        pending.push_back(node->Left);
        pending.push_back(node->Right);
        for (const auto* argument : node->Arguments) pending.push_back(argument);
    }
    return false;
}

// Parses the text as one expression with the flags; the tree, printed and copied, is freed.
void ParseAsExpression(std::string_view text, bool sql, TParseFlags flags) {
    TFuzzQuery query;
    query.Flags = flags;
    TExpressionParser parser(&query);
    parser.ErrorCode =
        sql ? engine::storage::KESTRA_SQLPARSE : engine::storage::KESTRA_INVALIDFILTER;
    parser.ContextText = sql ? "SQL statement" : "filter expression";
    parser.OwningQuery = &query;
    try {
        parser.LoadText(text);
        parser.NextToken();
        TExpTreePtr tree(parser.ParseExpression(flags));
        Check(tree != nullptr);
        TExpTreePtr copy(engine::expr::CopyExpressionTree(tree.get()));
        Check(engine::expr::SameExpressionTree(tree.get(), copy.get()));
        Check(engine::expr::ExpressionToText(copy.get()) ==
              engine::expr::ExpressionToText(tree.get()));
        engine::expr::FindLastPositionedNode(tree.get());
        if (ReadsBack(tree.get())) {
            // The text form reads back as the same tree, with the same flags.
            TFuzzQuery again;
            again.Flags = flags;
            TExpressionParser reader(&again);
            reader.OwningQuery = &again;
            reader.LoadText(engine::expr::ExpressionToText(tree.get()));
            reader.NextToken();
            try {
                TExpTreePtr reread(reader.ParseExpression(flags));
                Check(engine::expr::SameExpressionTree(tree.get(), reread.get()));
            } catch (const engine::storage::EKESTRAEngineError&) {
                Check(false);
            }
        }
        engine::expr::TExpressionVerifier verifier;
        verifier.ErrorCode = parser.ErrorCode;
        verifier.ContextText = parser.ContextText;
        verifier.SetColumnCallback(&query);
        verifier.VerifyExpression(tree.get(), !HasFlag(flags, TParseFlags::Parameters), true);
        TExpTreePtr checked(engine::expr::CopyExpressionTree(tree.get()));
        Check(engine::expr::SameExpressionTree(tree.get(), checked.get()));
        engine::expr::ExpressionToText(tree.get());
        // A checked tree evaluates (columns keep their zero values); REPEAT may rightly ask
        // for up to 2 GiB and is left out.
        if (!ContainsCode(tree.get(), engine::expr::TExpOperatorCode::Repeat)) {
            engine::expr::EvaluateExpression(tree.get(), nullptr, &query, 0);
        }
    } catch (const engine::storage::EKESTRAEngineError& error) {
        Check(error.ContextText().size() <= TExpressionParser::kMaxMessageLength);
    }
    Check(parser.OwningQuery == &query);
}

// Every nested statement of query is of the kind and role its place gives it (a SELECT; the
// outermost may be of any kind), and its text hides its password.
void CheckStatement(const engine::sql::TDataQuery& query, const engine::sql::TDataQuery* parent) {
    using engine::sql::TQueryRole;
    Check(query.Parent == parent);
    Check(parent == nullptr || query.Kind == engine::sql::TStatementKind::Select);
    if (!query.Password.empty()) {
        Check(query.StatementText.find("'********'") != std::string::npos);
    }
    for (const auto& sub : query.SubQueries) {
        Check(sub->Role == TQueryRole::SubQuery && sub->OrderByPresent);
        CheckStatement(*sub, &query);
    }
    for (const auto& part : query.SetParts) {
        Check(part->SetOperation != engine::sql::TSetOperation::None);
        CheckStatement(*part, &query);
    }
    for (const auto& join : query.JoinConditions) Check(join->Condition != nullptr);
}

// A handle without a database whose statements are parsed and go no further (preparation opens
// tables): running one refuses with the execution error.
class TParsedOnlyStatement final : public engine::sql::TQueryStatement {
  public:
    using TQueryStatement::TQueryStatement;
    std::unique_ptr<engine::sql::TStatementRunner> MakeRunner(
        engine::sql::TStatementKind /*kind*/) const override {
        struct TParsedOnly final : engine::sql::TStatementRunner {
            void Prepare(engine::sql::TDataQuery& /*statement*/) override {}
            engine::cursor::TTableCursor* Execute(engine::sql::TDataQuery& statement) override {
                statement.RaiseExecutionError("parsed only");
            }
        };
        return std::make_unique<TParsedOnly>();
    }
};

// Parses text as one SQL statement, then tries to run it.
void PrepareAsStatement(std::string_view text, std::int32_t firstColumn) {
    auto handle = std::make_unique<TParsedOnlyStatement>(nullptr);
    try {
        handle->Prepare(text, 1, firstColumn);
    } catch (const engine::storage::EKESTRAEngineError& error) {
        Check(error.ErrorCode() == engine::storage::KESTRA_SQLPARSE);
        Check(error.ContextLine() >= 1 && error.ContextColumn() >= 1);
        Check(!handle->Prepared());
        return;
    }
    Check(handle->ParamCount() == static_cast<std::int32_t>(handle->Parameters().size()));
    for (const auto* marker : handle->Parameters()) Check(marker != nullptr && marker->IsNull);
    CheckStatement(handle->Statement(), nullptr);
    try {
        handle->Execute();
        Check(false);
    } catch (const engine::storage::EKESTRAEngineError& error) {
        Check(error.ErrorCode() == engine::storage::KESTRA_SQLEXEC);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    ParseAsExpression(text, (mode & 1) != 0, static_cast<TParseFlags>((mode >> 1) & 63));
    if ((mode & 1) != 0) PrepareAsStatement(text, 1 + (mode >> 1));
    // The same bytes read as a serialised tree: a tree, written and read again, or nothing.
    std::size_t position = 0;
    TExpTreePtr stored(engine::expr::ReadExpressionTree(std::span(data, size), position));
    Check((stored != nullptr) == (position != 0) && position <= size);
    if (stored != nullptr) {
        std::vector<std::uint8_t> again;
        engine::expr::WriteExpressionTree(stored.get(), again);
        std::size_t at = 0;
        TExpTreePtr reread(engine::expr::ReadExpressionTree(again, at));
        Check(reread != nullptr && at == again.size());
        Check(engine::expr::SameExpressionTree(stored.get(), reread.get()));
        engine::expr::ExpressionToText(stored.get());
    }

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
