// INSERT, UPDATE and DELETE with their COMMIT clause, and START TRANSACTION, ROLLBACK and
// COMMIT.
#include <memory>
#include <string>

#include "engine/sql/DataQuery.h"
#include "engine/sql/ParserTools.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/DataDirectory.h"

namespace engine::sql {

using engine::expr::TExpTokenType;
using engine::expr::TParseFlags;

namespace {

// Values of INSERT: conditions and parameters, no column of another table.
constexpr auto kInsertValueFlags = static_cast<TParseFlags>(12);
// Values of UPDATE: conditions, parameters and qualified names.
constexpr auto kUpdateValueFlags = static_cast<TParseFlags>(44);

}  // namespace

// Reads an optional correlation name and EXCLUSIVE after a target table. After AS a name must
// follow. Without AS, the current name token is taken unless it is one of words, so in "INSERT
// INTO t VALUES (...)" VALUES ends the table instead of naming it.
void TDataQuery::ParseTargetOptions(TSourceTable& table,
                                    std::initializer_list<std::string_view> words) {
    auto& lexer = Lexer();
    if (lexer.IsKeyword("AS")) {
        lexer.NextToken();
        if (!lexer.IsNameToken()) lexer.RaiseExpected("table correlation name", false);
        table.SetCorrelationName(lexer.GetTokenValue());
        lexer.NextToken();
    } else if (lexer.IsNameToken()) {
        bool excluded = false;
        // IsKeyword tests the same current token each time, so this becomes true when the token
        // matches any listed word.
        for (std::string_view word : words) excluded |= lexer.IsKeyword(word);
        if (!excluded) {
            table.SetCorrelationName(lexer.GetTokenValue());
            lexer.NextToken();
        }
    }
    if (lexer.IsKeyword("EXCLUSIVE")) {
        table.Exclusive = true;
        lexer.NextToken();
    }
}

// Parses INSERT INTO with an optional column list, then VALUES, SELECT, or a SELECT alone inside
// the list's parenthesis. Each path ends with the COMMIT clause and the end-of-statement check.
// The target is source table number 1; targetTable_ points to it while SourceTables owns it.
void TDataQuery::ParseInsert() {
    auto& lexer = Lexer();
    if (!lexer.IsKeyword("INTO")) lexer.RaiseExpected("INTO", false);
    lexer.NextToken();
    auto table = std::make_unique<TSourceTable>(this, 1, lexer.Line(), lexer.TokenColumn());
    table->SetTableName(ParseTableName());
    targetTable_ = table.get();
    SourceTables.push_back(std::move(table));
    ParseTargetOptions(*targetTable_, {"EXCLUSIVE", "VALUES", "SELECT"});

    // Stands for all columns of the target when no column list is given. It is a single "*" update
    // column whose node sits at the current token, so messages about it point there.
    auto allColumns = [this, &lexer] {
        auto star = std::make_unique<TUpdateField>();
        star->Owner = this;
        star->ColumnName = "*";
        star->ItemText = "*";
        star->ColumnNode.reset(new engine::expr::TExpToken);
        star->ColumnNode->Kind = engine::expr::TExpTokenKind::Column;
        star->ColumnNode->Name = "*";
        star->ColumnNode->Text = "*";
        star->ColumnNode->Line = lexer.Line();
        star->ColumnNode->Column = lexer.TokenColumn();
        star->ColumnNode->OwnerQuery = this;
        UpdateColumns.push_back(std::move(star));
    };
    if (lexer.SkipTokenType('(')) {
        if (lexer.IsKeyword("SELECT")) {
            // INSERT INTO t (SELECT ...): every column of t from the parenthesised query.
            allColumns();
            // The nested SELECT was not started at a '(', so it does not consume one; the ')'
            // below closes the parenthesis opened above.
            ParseInsertSource();
            lexer.ConsumeTokenType(')');
            ParseCommitClause();
            CheckEndOfStatement();
            return;
        }
        // One column per comma. The values are not matched against this count here.
        do {
            UpdateColumns.push_back(ParseUpdateColumn());
        } while (lexer.SkipTokenType(','));
        if (!lexer.IsTokenType(')')) lexer.RaiseExpected(")", false);
        lexer.NextToken();
    } else {
        allColumns();
    }
    if (lexer.IsKeyword("VALUES")) {
        lexer.NextToken();
        lexer.ConsumeTokenType('(');
        // Values are kept in the order written, so the nth value goes with the nth entry of
        // UpdateColumns.
        do {
            UpdateValues.push_back(ParseUpdateValue(kInsertValueFlags));
        } while (lexer.SkipTokenType(','));
        lexer.ConsumeTokenType(')');
    } else if (lexer.IsKeyword("SELECT")) {
        ParseInsertSource();
    } else {
        lexer.RaiseExpected("VALUES or SELECT", false);
    }
    ParseCommitClause();
    CheckEndOfStatement();
}

// Parses UPDATE t [correlation] [EXCLUSIVE] SET c = v, ... with an optional FROM list, then WHERE,
// COMMIT and join options through ParseChangeEnd. Each pair pushes one column and one value,
// keeping UpdateColumns and UpdateValues aligned by index.
void TDataQuery::ParseUpdate() {
    auto& lexer = Lexer();
    if (!lexer.IsNameToken()) lexer.RaiseExpected("table name", false);
    auto table = std::make_unique<TSourceTable>(this, 1, lexer.Line(), lexer.TokenColumn());
    table->SetTableName(ParseTableName());
    targetTable_ = table.get();
    SourceTables.push_back(std::move(table));
    ParseTargetOptions(*targetTable_, {"EXCLUSIVE", "SET"});
    if (!lexer.IsKeyword("SET")) lexer.RaiseExpected("SET", false);
    lexer.NextToken();
    do {
        UpdateColumns.push_back(ParseUpdateColumn());
        if (!lexer.IsTokenType('=')) lexer.RaiseExpected("=", false);
        lexer.NextToken();
        UpdateValues.push_back(ParseUpdateValue(kUpdateValueFlags));
    } while (lexer.SkipTokenType(','));
    if (lexer.IsKeyword("FROM")) {
        lexer.NextToken();
        ParseUpdateFromList();
    }
    ParseChangeEnd();
}

// Reads the FROM list of an UPDATE. Its first item must repeat the target table; the other items
// and all joins become new source tables numbered from 2, since the target is 1. Each table parsed
// for an item, joined ones included, gets that item's index in FromItem.
void TDataQuery::ParseUpdateFromList() {
    auto& lexer = Lexer();
    std::int32_t nextTable = 2;
    for (std::int32_t item = 0;; ++item) {
        std::int32_t openParentheses = 0;
        while (lexer.IsTokenType('(')) {
            ++openParentheses;
            lexer.NextToken();
        }
        // The first item adds no table of its own, so only the tables its joins add are stamped
        // with item 0.
        const std::size_t first = SourceTables.size();
        if (item == 0) {
            // The first item is the table being updated, named again.
            const std::int32_t line = lexer.Line();
            const std::int32_t column = lexer.TokenColumn();
            const std::string name = ParseTableName();
            // A scratch table built with the same name rules as the target, so the comparison
            // below sees both names in the same form.
            TSourceTable named(this, 0, 0, 0);
            named.SetTableName(name);
            if (!engine::storage::SameShortText(named.TableName.view(),
                                                targetTable_->TableName.view())) {
                Checker().RaiseErrorAt(line, column,
                                       "Expected UPDATE table name but instead found " + name);
            }
            const bool as = lexer.IsKeyword("AS");
            if (as) {
                lexer.NextToken();
                if (!lexer.IsNameToken()) lexer.RaiseExpected("table correlation name", false);
            }
            // Without AS, the listed words end the item, as in "FROM t WHERE ...". After AS they
            // are read as the name. Any name read must equal the target's correlation name:
            // "UPDATE t AS x SET ... FROM t x" passes while "FROM t y" is refused.
            bool excluded = !lexer.IsNameToken();
            for (std::string_view word : {"EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE",
                                          "COMMIT", "NOJOINOPTIMIZE"}) {
                excluded |= !as && lexer.IsKeyword(word);
            }
            if (!excluded) {
                if (!engine::storage::SameShortText(lexer.GetTokenValue(),
                                                    targetTable_->CorrelationName.view())) {
                    lexer.RaiseExpected("UPDATE table correlation name", false);
                }
                lexer.NextToken();
            }
            if (lexer.IsKeyword("EXCLUSIVE")) {
                targetTable_->Exclusive = true;
                lexer.NextToken();
            }
        } else {
            // Later items are ordinary source tables. Because Kind is Update, COMMIT is also
            // refused as their correlation name.
            ParseSourceTable(nextTable, false);
        }
        ParseJoins(nextTable, openParentheses);
        for (std::size_t i = first; i < SourceTables.size(); ++i) SourceTables[i]->FromItem = item;
        if (!lexer.SkipTokenType(',')) break;
        // Set at the first comma; a single item without joins leaves it unchanged.
        SeveralTables = true;
    }
}

// Parses DELETE FROM as an ordinary FROM list. The target is the list's first source table, so in
// "DELETE FROM a JOIN b ON ..." the target is a.
void TDataQuery::ParseDelete() {
    auto& lexer = Lexer();
    if (!lexer.IsKeyword("FROM")) lexer.RaiseExpected("FROM", false);
    lexer.NextToken();
    ParseFromList();
    targetTable_ = GetFirstSourceTable();
    ParseChangeEnd();
}

// The clauses after the tables of UPDATE and DELETE, accepted only in this order: WHERE, COMMIT,
// join options, then the end. Example: "WHERE x > 1 COMMIT INTERVAL 100 FLUSH NOJOINOPTIMIZE".
void TDataQuery::ParseChangeEnd() {
    auto& lexer = Lexer();
    if (lexer.IsKeyword("WHERE")) {
        lexer.NextToken();
        WherePresent = true;
        Where.reset(lexer.ParseExpression(kWhereFlags));
    }
    ParseCommitClause();
    ParseJoinOptions();
    CheckEndOfStatement();
}

// Accepts COMMIT INTERVAL n [FLUSH] or COMMIT FLUSH; COMMIT alone is an error. Nothing is set or
// consumed when the current word is not COMMIT.
void TDataQuery::ParseCommitClause() {
    auto& lexer = Lexer();
    if (!lexer.IsKeyword("COMMIT")) return;
    lexer.NextToken();
    if (lexer.IsKeyword("INTERVAL")) {
        lexer.NextToken();
        std::int32_t interval = 0;
        // Reads the current token without moving past it. The NextToken below does that once the
        // value is stored.
        if (!ReadIntegerToken(lexer, interval)) lexer.RaiseExpected("Integer", false);
        CommitInterval = interval;
        CommitIntervalGiven = true;
        lexer.NextToken();
        if (lexer.IsKeyword("FLUSH")) {
            Flush = true;
            lexer.NextToken();
        }
    } else if (lexer.IsKeyword("FLUSH")) {
        Flush = true;
        lexer.NextToken();
    } else {
        lexer.RaiseExpected("INTERVAL and/or FLUSH", false);
    }
}

// Reads one column name, optionally table-qualified, as a primary expression, keeping its source
// text, bare name and qualifier. CheckColumnName refuses anything that is not a column.
std::unique_ptr<TUpdateField> TDataQuery::ParseUpdateColumn() {
    auto& lexer = Lexer();
    auto item = std::make_unique<TUpdateField>();
    item->Owner = this;
    lexer.MarkExpressionStart();
    item->ColumnNode.reset(lexer.ParsePrimary(TParseFlags::QualifiedNames));
    item->ItemText = lexer.GetExpressionText();
    Checker().CheckColumnName(*item->ColumnNode);
    item->ColumnName = item->ColumnNode->Name;
    item->TableQualifier = item->ColumnNode->TableName;
    return item;
}

// Parses one value expression with the given flags and keeps the text between the mark and the
// current token.
std::unique_ptr<TUpdateValue> TDataQuery::ParseUpdateValue(TParseFlags flags) {
    auto& lexer = Lexer();
    auto item = std::make_unique<TUpdateValue>();
    item->Owner = this;
    lexer.MarkExpressionStart();
    item->Value.reset(lexer.ParseExpression(flags));
    item->ValueText = lexer.GetExpressionText();
    return item;
}

// Optional WITH list of table names. An existing list is cleared rather than replaced, so a
// re-parse leaves only the names just read. Without WITH, the list is left as it was.
void TDataQuery::ParseStartTransaction() {
    auto& lexer = Lexer();
    if (lexer.IsKeyword("WITH")) {
        lexer.NextToken();
        if (TransactionTables == nullptr) {
            TransactionTables = std::make_unique<std::vector<std::string>>();
        } else {
            TransactionTables->clear();
        }
        do {
            TransactionTables->push_back(ParseTableName());
        } while (lexer.SkipTokenType(','));
    }
    CheckEndOfStatement();
}

// ROLLBACK takes an optional WORK and nothing else.
void TDataQuery::ParseRollback() {
    auto& lexer = Lexer();
    if (lexer.IsKeyword("WORK")) lexer.NextToken();
    CheckEndOfStatement();
}

// COMMIT takes an optional WORK and then an optional FLUSH, in that order.
void TDataQuery::ParseCommit() {
    auto& lexer = Lexer();
    if (lexer.IsKeyword("WORK")) lexer.NextToken();
    if (lexer.IsKeyword("FLUSH")) {
        Flush = true;
        lexer.NextToken();
    }
    CheckEndOfStatement();
}

// Adds a SELECT as a sub-query of this INSERT and parses it in place. The new query gets this one
// as Parent, so an INTO inside it is refused by ParseInto.
TDataQuery* TDataQuery::ParseInsertSource() {
    auto source = std::make_unique<TDataQuery>(owner_);
    source->Role = TQueryRole::InsertSelect;
    TDataQuery* added = AddSubQuery(std::move(source));
    {
        TNestedStatement nested(*owner_);
        // The lexer's OwningQuery is the new query while its statement is parsed; the guard lasts
        // until the block ends.
        Lexer().OwningQuery = added;
        // The nested statement is parsed through the expression owner's entry for sub-queries, as
        // the expression parser does: the statement's entry (SqlParser.cpp) calls this parser, and
        // this parser reaches it back only through the virtual table, written above both.
        engine::expr::TExpOwner& entry = *added;
        entry.ParseSubQuery(Lexer(), this);
    }
    // The rows to insert are read from a result of their own, never from the target table
    // while it grows.
    added->LiveRequest = false;
    return added;
}

}  // namespace engine::sql
