// The SELECT statement: select list, INTO, FROM with joins, WHERE, GROUP BY, HAVING, ORDER BY,
// the trailing options and the set operations.
#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/ParserTools.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/Locales.h"

namespace engine::sql {

using engine::expr::TExpOperatorCode;
using engine::expr::TExpToken;
using engine::expr::TExpTokenKind;
using engine::expr::TExpTokenType;
using engine::expr::TExpTreePtr;
using engine::expr::TParseFlags;

namespace {

// Parse flags by clause.
constexpr auto kSelectItemFlags = static_cast<TParseFlags>(39);
constexpr auto kJoinFlags = static_cast<TParseFlags>(44);
constexpr auto kHavingFlags = static_cast<TParseFlags>(33);
// Alias names and ORDER BY or GROUP BY items are read with this flag, as single primaries that may
// be qualified.
constexpr auto kItemFlags = TParseFlags::QualifiedNames;

// Words that end a FROM item instead of naming it.
constexpr std::array<std::string_view, 18> kNotCorrelationNames = {
    "EXCLUSIVE", "LEFT",           "RIGHT",  "INNER",     "JOIN",   "WHERE",
    "ORDER",     "GROUP",          "HAVING", "TOP",       "RANGE",  "ENCRYPTED",
    "LOCALE",    "NOJOINOPTIMIZE", "UNION",  "INTERSECT", "EXCEPT", "FULL",
};

}  // namespace

// Parses a SELECT in clause order: select list, INTO, FROM, WHERE, GROUP BY, HAVING, ORDER BY,
// then trailing options. A set part (SetOperation not None) skips ORDER BY and returns after its
// closing parenthesis, leaving further set operations to the query that owns it. Only the top
// query runs the end-of-statement check, since a nested one hands back to its caller mid-text.
void TDataQuery::ParseSelect() {
    auto& lexer = Lexer();
    // "SELECT @@IDENTITY" is a statement of its own: two '@' tokens and IDENTITY, with nothing
    // else allowed after it.
    if (lexer.IsTokenType('@')) {
        lexer.NextToken();
        lexer.ConsumeTokenType('@');
        lexer.ExpectKeyword("IDENTITY");
        lexer.NextToken();
        Identity = true;
        CheckEndOfStatement();
        return;
    }
    if (lexer.IsKeyword("ALL")) lexer.NextToken();
    if (lexer.IsKeyword("DISTINCT")) {
        Distinct = true;
        lexer.NextToken();
    }
    do {
        ParseSelectItem();
    } while (lexer.SkipTokenType(','));
    // True only for a lone "*", so "SELECT *, a" is not a star select.
    SelectStar = ResultColumns.size() == 1 && ResultColumns.front()->ColumnName == "*";
    if (lexer.IsKeyword("INTO")) ParseInto();
    lexer.ExpectKeyword("FROM");
    lexer.NextToken();
    ParseFromList();
    if (lexer.IsKeyword("WHERE")) {
        lexer.NextToken();
        WherePresent = true;
        Where.reset(lexer.ParseExpression(kWhereFlags));
    }
    if (lexer.IsKeyword("GROUP")) {
        lexer.NextToken();
        lexer.ExpectKeyword("BY");
        lexer.NextToken();
        Grouped = true;
        do {
            GroupByItems.push_back(ParseOrderOrGroupItem(false));
        } while (lexer.SkipTokenType(','));
    }
    if (lexer.IsKeyword("HAVING")) {
        lexer.NextToken();
        HavingPresent = true;
        Having.reset(lexer.ParseExpression(kHavingFlags));
    }
    const bool setPart = SetOperation != TSetOperation::None;
    // This call also gives a sub-query without ORDER BY its implicit first-column order.
    if (!setPart) ParseOrderBy();
    ParseTrailingOptions();
    if (Parenthesised) lexer.ConsumeTokenType(')');
    if (setPart) return;
    // An explicit ORDER BY ends the query, so no set operation is read after it. An implicit one
    // leaves room for UNION, INTERSECT or EXCEPT.
    if (!OrderByPresent || OrderByImplicit) ParseSetOperation();
    if (Role == TQueryRole::Top) CheckEndOfStatement();
}

// Reads the target table name of SELECT ... INTO and clears LiveRequest for this query.
void TDataQuery::ParseInto() {
    auto& lexer = Lexer();
    // Only the handle's own statement may name a target table.
    if (Parent != nullptr) lexer.RaiseInvalidExpression(false);
    lexer.NextToken();
    LiveRequest = false;
    TargetName = ParseTableName();
}

// Reads comma-separated FROM items, each an optional run of '(' followed by a table and its joins.
// Tables are numbered from 1 across the whole list: "FROM a JOIN b ON ..., c" gives a=1, b=2, c=3,
// with FromItem 0, 0 and 1.
void TDataQuery::ParseFromList() {
    auto& lexer = Lexer();
    std::int32_t nextTable = 1;
    for (std::int32_t item = 0;; ++item) {
        std::int32_t openParentheses = 0;
        while (lexer.IsTokenType('(')) {
            ++openParentheses;
            lexer.NextToken();
        }
        const std::size_t first = SourceTables.size();
        ParseSourceTable(nextTable, false);
        ParseJoins(nextTable, openParentheses);
        for (std::size_t i = first; i < SourceTables.size(); ++i) SourceTables[i]->FromItem = item;
        if (!lexer.SkipTokenType(',')) break;
        SeveralTables = true;
    }
}

// Creates a source table with the next number and the current token's position, then reads its
// name, correlation name and EXCLUSIVE. A correlation name is taken after AS, or from a name token
// that is not a stop word.
TSourceTable* TDataQuery::ParseSourceTable(std::int32_t& nextTable, bool joined) {
    auto& lexer = Lexer();
    auto table =
        std::make_unique<TSourceTable>(this, nextTable++, lexer.Line(), lexer.TokenColumn());
    table->SetTableName(ParseTableName());
    if (lexer.IsKeyword("AS")) {
        lexer.NextToken();
        if (!lexer.IsNameToken()) lexer.RaiseExpected("table correlation name", false);
        table->SetCorrelationName(lexer.GetTokenValue());
        lexer.NextToken();
    } else if (lexer.IsNameToken()) {
        bool excluded = false;
        if (joined) {
            excluded =
                lexer.IsKeyword("EXCLUSIVE") || lexer.IsKeyword("ON") || lexer.IsKeyword("FULL");
        } else {
            excluded = std::any_of(kNotCorrelationNames.begin(), kNotCorrelationNames.end(),
                                   [&](std::string_view word) { return lexer.IsKeyword(word); });
            // COMMIT ends the item only in statements that take a COMMIT clause.
            const bool changing = Role == TQueryRole::InsertSelect ||
                                  Kind == TStatementKind::Update || Kind == TStatementKind::Delete;
            excluded |= changing && lexer.IsKeyword("COMMIT");
        }
        if (!excluded) {
            table->SetCorrelationName(lexer.GetTokenValue());
            lexer.NextToken();
        }
    }
    if (lexer.IsKeyword("EXCLUSIVE")) {
        table->Exclusive = true;
        lexer.NextToken();
    }
    TSourceTable* added = table.get();
    SourceTables.push_back(std::move(table));
    // Runs after the push, so the new table is already in SourceTables; the check skips it by
    // address.
    CheckDuplicateCorrelationName(*added);
    return added;
}

// Reads JOIN, INNER JOIN, LEFT [OUTER] JOIN and RIGHT [OUTER] JOIN clauses, each with a table and
// an ON condition. After each condition, ')' tokens close the item's open parentheses, so "(a JOIN
// b ON x) JOIN c ON y" reads both joins. Parentheses still open when the joins end are an error,
// as is "(a)" with no join.
void TDataQuery::ParseJoins(std::int32_t& nextTable, std::int32_t& openParentheses) {
    auto& lexer = Lexer();
    // Any other identifier ends the loop through the break below, leaving words like WHERE to the
    // caller.
    while (lexer.IsTokenType(TExpTokenType::Identifier)) {
        TJoinKind kind = TJoinKind::Inner;
        if (lexer.IsKeyword("JOIN")) {
            lexer.NextToken();
        } else if (lexer.IsKeyword("INNER") || lexer.IsKeyword("LEFT") ||
                   lexer.IsKeyword("RIGHT")) {
            if (lexer.IsKeyword("LEFT")) kind = TJoinKind::LeftOuter;
            if (lexer.IsKeyword("RIGHT")) kind = TJoinKind::RightOuter;
            lexer.NextToken();
            // OUTER is accepted only after LEFT or RIGHT; "INNER OUTER JOIN" fails at the JOIN
            // check.
            if (kind != TJoinKind::Inner && lexer.IsKeyword("OUTER")) lexer.NextToken();
            lexer.ExpectKeyword("JOIN");
            lexer.NextToken();
        } else {
            break;
        }
        SeveralTables = true;
        TSourceTable* table = ParseSourceTable(nextTable, true);
        lexer.ExpectKeyword("ON");
        lexer.NextToken();
        auto join = std::make_unique<TJoinExpression>();
        join->Table = table;
        join->Kind = kind;
        join->Condition.reset(lexer.ParseExpression(kJoinFlags));
        JoinConditions.push_back(std::move(join));
        while (openParentheses > 0 && lexer.IsTokenType(')')) {
            --openParentheses;
            lexer.NextToken();
        }
    }
    // FULL joins are not supported: refused rather than read as a correlation name.
    if (lexer.IsKeyword("FULL")) lexer.RaiseInvalidExpression(false);
    if (openParentheses > 0) lexer.RaiseExpected(")", false);
}

// Raises on the first other source table whose correlation name compares equal. The error points
// at that earlier table, not the new one.
void TDataQuery::CheckDuplicateCorrelationName(const TSourceTable& table) {
    for (const auto& other : SourceTables) {
        if (other.get() == &table) continue;
        if (engine::storage::CompareShortText(other->CorrelationName.view(),
                                              table.CorrelationName.view()) == 0) {
            Checker().RaiseErrorAt(
                other->Line, other->Column,
                "Duplicate table or table correlation name " + table.CorrelationName.str());
        }
    }
}

// Without an ORDER keyword, a sub-query that has no ordering yet gets ORDER BY 1, marked implicit.
// An explicit ORDER BY discards an implicit list before reading its own items, and NOCASE may
// follow the last item.
void TDataQuery::ParseOrderBy() {
    auto& lexer = Lexer();
    if (!lexer.IsKeyword("ORDER")) {
        if (Role == TQueryRole::SubQuery && !OrderByPresent) {
            // A sub-query's rows are searched in the order of its first column.
            OrderByPresent = true;
            OrderByImplicit = true;
            OrderByNoCase = false;
            auto item = std::make_unique<TOrderByField>();
            item->Owner = this;
            item->ItemText = "1";
            item->ColumnNumber = 1;
            // A 4-byte integer constant 1, with ColumnNumber 1 already set, standing for "ORDER BY
            // 1".
            item->Node.reset(new TExpToken());
            item->Node->Kind = TExpTokenKind::Constant;
            item->Node->Text = "1";
            item->Node->DataType = engine::storage::TFieldDataType::Integer;
            item->Node->Size = 4;
            item->Node->WriteValue<std::int32_t>(1);
            item->Node->OwnerQuery = this;
            OrderByItems.push_back(std::move(item));
        }
        return;
    }
    lexer.RememberToken();
    lexer.NextToken();
    lexer.ExpectKeyword("BY");
    lexer.NextToken();
    if (OrderByImplicit) {
        OrderByItems.clear();
        OrderByImplicit = false;
    }
    OrderByPresent = true;
    do {
        OrderByItems.push_back(ParseOrderOrGroupItem(true));
    } while (lexer.SkipTokenType(','));
    if (lexer.IsKeyword("NOCASE")) {
        OrderByNoCase = true;
        lexer.NextToken();
    }
}

// Accepts TOP n, then locale and encryption options, then join options; no other order is
// accepted.
void TDataQuery::ParseTrailingOptions() {
    auto& lexer = Lexer();
    if (lexer.IsKeyword("TOP")) {
        lexer.NextToken();
        std::int32_t top = 0;
        if (!ReadIntegerToken(lexer, top)) lexer.RaiseExpected("Integer", false);
        Top = top;
        lexer.NextToken();
    }
    ParseLocaleAndEncryption();
    ParseJoinOptions();
}

// Reads each UNION, INTERSECT or EXCEPT and its part. The parts do not read ORDER BY or trailing
// options, so those after the last part fall to this query. For example, "SELECT a FROM t UNION
// SELECT a FROM u ORDER BY 1" orders the combined rows.
void TDataQuery::ParseSetOperation() {
    auto& lexer = Lexer();
    bool anyPart = false;
    while (lexer.IsKeyword("UNION") || lexer.IsKeyword("INTERSECT") || lexer.IsKeyword("EXCEPT")) {
        if (OrderByPresent && !OrderByImplicit) lexer.RaiseInvalidExpression(false);
        TSetOperation operation = lexer.IsKeyword("UNION")       ? TSetOperation::Union
                                  : lexer.IsKeyword("INTERSECT") ? TSetOperation::Intersect
                                                                 : TSetOperation::Except;
        lexer.NextToken();
        if (lexer.IsKeyword("ALL")) {
            // Relies on each ALL operation directly following its plain one in TSetOperation.
            // DISTINCT keeps the plain one.
            operation = static_cast<TSetOperation>(static_cast<std::uint8_t>(operation) + 1);
            lexer.NextToken();
        } else if (lexer.IsKeyword("DISTINCT")) {
            lexer.NextToken();
        }
        ParseSetPart(operation);
        anyPart = true;
    }
    if (!anyPart) return;
    // What follows the last part applies to the combined result.
    ParseOrderBy();
    ParseTrailingOptions();
}

// Adds one result column and parses its expression, optional alias and kind. The field reference
// stays valid after the move because it refers to the object the pointer owns. A name token after
// the expression is an alias unless it is INTO or FROM, so "SELECT a b FROM t" names the column b.
void TDataQuery::ParseSelectItem() {
    auto& lexer = Lexer();
    lexer.MarkExpressionStart();
    auto item = std::make_unique<TResultField>(this);
    TResultField& field = *item;
    ResultColumns.push_back(std::move(item));
    field.Expression.reset(lexer.ParseExpression(kSelectItemFlags));
    const std::string itemText = lexer.GetExpressionText();
    if (lexer.IsKeyword("AS") ||
        (lexer.IsNameToken() && !lexer.IsKeyword("INTO") && !lexer.IsKeyword("FROM"))) {
        if (lexer.IsKeyword("AS")) lexer.NextToken();
        field.AliasNode.reset(lexer.ParsePrimary(kItemFlags));
        Checker().CheckColumnName(*field.AliasNode);
        field.Alias = field.AliasNode->Name;
        field.AliasNotGiven = false;
    }
    TExpToken* expression = field.Expression.get();
    // Four cases: a bare column names the result, a top-level aggregate call goes to
    // ParseAggregateItem, an expression containing aggregates has each of them moved to a hidden
    // column, and anything else is a plain expression column.
    if (expression->Kind == TExpTokenKind::Column) {
        field.ItemText = itemText;
        field.TableQualifier = expression->TableName;
        field.SetColumnName(expression->Name.view());
    } else if (engine::expr::ContainsAggregate(expression)) {
        if (expression->Kind == TExpTokenKind::Function &&
            engine::expr::IsAggregateCode(expression->Code)) {
            ParseAggregateItem(field, expression, itemText);
        } else {
            CollectAggregates(expression);
            field.ItemText = itemText;
            field.ExpressionColumn = true;
            field.ExpressionWithAggregates = true;
            ExpressionColumns = true;
            AggregateExpressions = true;
        }
    } else {
        field.ItemText = itemText;
        field.ExpressionColumn = true;
        ExpressionColumns = true;
    }
}

// Sets the aggregate kind and flags from the call's code; any aggregate code not listed is taken
// as StdDev. With a column argument the result is that column aggregated, e.g. SUM(t.price) gives
// qualifier t and column price. Any other argument, or none, makes an expression column.
void TDataQuery::ParseAggregateItem(TResultField& item, TExpToken* call,
                                    std::string_view itemText) {
    TExpToken* argument = call->GetArgument(0);
    if (engine::expr::ContainsAggregate(argument)) {
        Checker().RaiseError(*call, "Invalid nesting of aggregate functions");
    }
    switch (call->Code) {
        case TExpOperatorCode::Sum:
            item.AggregateKind = TAggregateKind::Sum;
            break;
        case TExpOperatorCode::RunSum:
            item.AggregateKind = TAggregateKind::RunSum;
            RunSumPresent = true;
            break;
        case TExpOperatorCode::Count:
            item.AggregateKind = TAggregateKind::Count;
            break;
        case TExpOperatorCode::Min:
            item.AggregateKind = TAggregateKind::Min;
            break;
        case TExpOperatorCode::Max:
            item.AggregateKind = TAggregateKind::Max;
            break;
        case TExpOperatorCode::Avg:
            item.AggregateKind = TAggregateKind::Avg;
            AvgPresent = true;
            break;
        default:
            item.AggregateKind = TAggregateKind::StdDev;
            StdDevPresent = true;
            break;
    }
    item.ItemText = itemText;
    if (argument != nullptr && argument->Kind == TExpTokenKind::Column) {
        item.ExpressionColumn = false;
        // The column does not name the aggregate's result; an alias the caller wrote stays.
        if (item.AliasNotGiven) item.Alias.clear();
        item.TableQualifier = argument->TableName;
        item.ColumnName = argument->Name;
    } else {
        item.ExpressionColumn = true;
        ExpressionColumns = true;
    }
}

// Walks the tree with an explicit stack, visiting arguments in order, then Left, then Right. Each
// aggregate call becomes a hidden result column holding a copy of its subtree, with the call's
// Source pointing at it, and its inside is not walked. A column met outside an aggregate is an
// error: "SUM(a) + 1" passes, but "SUM(a) + b" fails at b.
void TDataQuery::CollectAggregates(TExpToken* tree) {
    std::vector<TExpToken*> pending{tree};
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (node->Kind == TExpTokenKind::Function && engine::expr::IsAggregateCode(node->Code)) {
            auto hidden = std::make_unique<TResultField>(this);
            hidden->Hidden = true;
            hidden->Expression.reset(engine::expr::CopyExpressionTree(node));
            ParseAggregateItem(*hidden, hidden->Expression.get(),
                               engine::expr::ExpressionToText(node));
            node->Source = hidden.get();
            HiddenAggregateColumns.push_back(std::move(hidden));
            continue;
        }
        if (node->Kind == TExpTokenKind::Column) {
            Checker().RaiseError(*node, "Invalid use of non-aggregated column in expression");
        }
        pending.push_back(node->Right);
        pending.push_back(node->Left);
        for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it) {
            pending.push_back(*it);
        }
    }
}

// Reads one GROUP BY or ORDER BY item; ASC or DESC is read only for ORDER BY. The item must be a
// column, kept by qualifier and name, or an integer constant read as a column number. For example,
// "ORDER BY 2 DESC" gives ColumnNumber 2, descending.
std::unique_ptr<TOrderByField> TDataQuery::ParseOrderOrGroupItem(bool orderBy) {
    auto& lexer = Lexer();
    auto item = std::make_unique<TOrderByField>();
    item->Owner = this;
    lexer.MarkExpressionStart();
    item->Node.reset(lexer.ParsePrimary(kItemFlags));
    item->ItemText = lexer.GetExpressionText();
    if (orderBy) {
        if (lexer.IsKeyword("ASC") || lexer.IsKeyword("ASCENDING")) {
            lexer.NextToken();
        } else if (lexer.IsKeyword("DESC") || lexer.IsKeyword("DESCENDING")) {
            item->Descending = true;
            lexer.NextToken();
        }
    }
    const TExpToken& node = *item->Node;
    Checker().CheckColumnOrConstant(node);
    if (node.Kind == TExpTokenKind::Column) {
        item->TableQualifier = node.TableName;
        item->ColumnName = node.Name;
    } else {
        Checker().CheckIntegerOperand(node, false);
        item->ColumnNumber = engine::expr::ReadIntegerValue(node);
    }
    return item;
}

// NOJOINOPTIMIZE must come before JOINOPTIMIZECOSTS; the other order leaves NOJOINOPTIMIZE unread.
void TDataQuery::ParseJoinOptions() {
    auto& lexer = Lexer();
    if (lexer.IsKeyword("NOJOINOPTIMIZE")) {
        NoJoinOptimize = true;
        lexer.NextToken();
    }
    if (lexer.IsKeyword("JOINOPTIMIZECOSTS")) {
        JoinOptimizeCosts = true;
        lexer.NextToken();
    }
}

// Adds a query for one set-operation part and parses its SELECT through its own sub-query entry,
// with this query as Parent. SetOperation is set before parsing, so the part's ParseSelect stops
// before ORDER BY and set operations. The guard lasts until return.
TDataQuery* TDataQuery::ParseSetPart(TSetOperation operation) {
    auto part = std::make_unique<TDataQuery>(owner_);
    part->LiveRequest = true;
    part->SetOperation = operation;
    TDataQuery* added = AddSetPart(std::move(part));
    TNestedStatement nested(*owner_);
    Lexer().OwningQuery = added;
    // The nested statement is parsed through the expression owner's entry for sub-queries, as
    // the expression parser does: the statement's entry (SqlParser.cpp) calls this parser, and
    // this parser reaches it back only through the virtual table, written above both.
    engine::expr::TExpOwner& entry = *added;
    entry.ParseSubQuery(Lexer(), this);
    return added;
}

}  // namespace engine::sql
