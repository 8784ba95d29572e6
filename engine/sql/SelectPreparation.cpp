// SELECT preparation: the source tables are opened, the select list is expanded, resolved,
// typed and named, every clause is checked, the joins are planned, and the result is decided
// live (the source table's own cursor, seen through a field map) or canned (a result table
// that execution fills).
//
// Guarantees: every failure is the statement's parse error (the message, the statement's
// context text, and the position of the first token of the expression at fault); what was
// opened before stays with the statement, which frees it.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/SqlTreeTools.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Locales.h"

namespace engine::sql {

using engine::expr::TExpOperatorCode;
using engine::expr::TExpToken;
using engine::expr::TExpTokenKind;
using engine::expr::TExpTreePtr;
using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;
using tree::FirstPositioned;
using tree::ForEachNode;

namespace {

// Limit on the select list, ORDER BY, GROUP BY and DISTINCT. Each check raises at the item at
// index 1024, the first one past the limit, so the error points at the 1025th column.
constexpr std::size_t kMaxColumns = 1024;
constexpr std::size_t kMaxNameLength = 60;
// Caps both the source and the result size of every column. String sizes count the terminator
// here: BindToField gives a 20-character field a node size of 21.
constexpr std::int32_t kMaxStringResult = 513;  // 512 characters and the terminator
// A Bytes or VarBytes result larger than this is refused, and one of size 0 is widened to it.
constexpr std::int32_t kMaxBytesResult = 512;

// Every name comparison in this code goes through this helper: column names, qualifiers, result
// names and the reserved RecordID and RecordHash.
bool SameName(std::string_view a, std::string_view b) {
    return engine::storage::SameShortText(a, b);
}

TDataQuery* StatementOf(const TExpToken& node, TDataQuery* fallback) {
    // A node of the fallback statement itself is known by its address.
    if (fallback != nullptr && node.OwnerQuery == static_cast<engine::expr::TExpOwner*>(fallback)) {
        return fallback;
    }
    // Any other owner, including a null one or one that is not a statement, falls back to the
    // given statement.
    auto* statement = dynamic_cast<TDataQuery*>(node.OwnerQuery);
    return statement != nullptr ? statement : fallback;
}

// Binds a column node to a field of a source table: table, field number, correlation name as
// qualifier, and the field's type.
void BindToField(TExpToken& node, TSourceTable& table, int field) {
    // The descriptor may be missing. The table, field number, qualifier and read note below are
    // still set, and only the type information is skipped.
    const TFieldDescriptor* descriptor = table.Cursor->GetTableFieldDef(field);
    node.Source = &table;
    // The field goes to 16 signed bits and is then kept unsigned. WhereReadsShownFields casts back
    // through int16, so a value such as -1 survives the round trip as 65535 and back.
    node.FieldNumber = static_cast<std::uint16_t>(static_cast<std::int16_t>(field));
    node.TableName = table.CorrelationName;
    table.NoteReadField(field);
    if (descriptor == nullptr) return;
    node.DataType = descriptor->DataType;
    node.SubType = descriptor->SubType;
    // Strings get one more than their declared size, for the terminator, as kMaxStringResult
    // assumes. Other types take their physical size.
    node.Size = descriptor->DataType == TFieldDataType::String ? descriptor->Size + 1
                                                               : descriptor->PhysicalSize;
    node.Scale = descriptor->Decimals;
}

// The column callbacks of the type checker, one per kind of expression.
class TColumnBinder : public engine::expr::TExpOwner {
  public:
    // Resolves the column nodes met by the checker, according to the kind of expression. Select
    // binds to source tables. Condition also resolves columns of IN sub-queries. HavingSource
    // binds only aggregate arguments. HavingResult binds to result columns.
    enum class TMode { Select, Condition, HavingSource, HavingResult };
    // Holds a reference to the statement, so it lives no longer than the TCheckerScope that owns
    // it.
    TColumnBinder(TDataQuery& statement, TMode mode) : statement_(statement), mode_(mode) {}

    // Errors raised during a check carry this statement's context, even when the node belongs to a
    // sub-query.
    engine::expr::TExpErrorContext ErrorContext() const override {
        return statement_.ErrorContext();
    }

    // Returns false when no column matches the node, and true when it is bound or deliberately
    // left for later.
    bool BindColumn(TExpToken& node) override {
        switch (mode_) {
            case TMode::Select:
                return BindSource(node);
            case TMode::Condition:
                return BindCondition(node);
            case TMode::HavingSource: {
                const TExpToken* parent = node.Parent;
                // In HAVING SUM(x) > 10 AND y = 1, x sits under an aggregate and binds to its
                // source now. y is left unbound until pass 2, after BindHaving has rewritten the
                // aggregates.
                if (parent == nullptr || parent->Kind != TExpTokenKind::Function ||
                    !engine::expr::IsAggregateCode(parent->Code)) {
                    return true;  // resolved against the result in the second pass
                }
                return BindSource(node);
            }
            case TMode::HavingResult:
                return BindResult(node);
        }
        // Reached only for a mode value outside the enum.
        return false;
    }

  private:
    bool BindSource(TExpToken& node) {
        // The lookup runs in the statement that owns the node, so a column written inside a
        // sub-query resolves against that sub-query's tables.
        TDataQuery* owner = StatementOf(node, &statement_);
        const auto found = owner->FindSourceColumn(node.TableName.view(), node.Name.view(), false);
        if (found.Table == nullptr) return false;
        BindToField(node, *found.Table, found.FieldNumber);
        return true;
    }

    bool BindCondition(TExpToken& node) {
        TDataQuery* owner = StatementOf(node, &statement_);
        // A node of this statement, or of any statement that is not a sub-query, binds to a source
        // table. Only a node owned by another, sub-query statement stands for that sub-query's
        // result column.
        if (owner == &statement_ || owner->Role != TQueryRole::SubQuery) return BindSource(node);
        // The single result column of an IN sub-query.
        if (owner->ResultColumns.empty()) return false;
        TResultField& column = *owner->ResultColumns.front();
        // A live sub-query has no result table, so the node binds to the source field behind its
        // result column, looked up by that column's qualifier and name.
        if (owner->Live) {
            const auto found = owner->FindSourceColumn(column.TableQualifier.view(),
                                                       column.ColumnName.view(), false);
            if (found.Table == nullptr) return false;
            BindToField(node, *found.Table, found.FieldNumber);
            return true;
        }
        // A canned sub-query is read from its result table. The node takes field 1 there, with the
        // column's source type rather than its result type.
        node.Name = column.ResultName;
        node.TableName = column.TableQualifier;
        node.Source = &column;
        node.FieldNumber = 1;
        node.DataType = column.SourceType;
        node.SubType = column.SourceSubType;
        node.Size = column.SourceSize;
        node.Scale = column.SourceScale;
        return true;
    }

    bool BindResult(TExpToken& node) {
        // Aggregates are included, so a HAVING column can name an aggregate's result. The number
        // returned is the 1-based position in ResultColumns.
        const auto [column, number] =
            statement_.FindResultColumn(true, node.Name.view(), node.TableName.view());
        if (column == nullptr) return false;
        node.Source = column;
        node.FieldNumber = static_cast<std::uint16_t>(number);
        node.DataType = column->ResultType;
        node.SubType = column->ResultSubType;
        node.Size = column->ResultSize;
        node.Scale = column->ResultScale;
        return true;
    }

    TDataQuery& statement_;
    TMode mode_;
};

// The checker with this statement's context text and a column callback, restored afterwards.
class TCheckerScope {
  public:
    // Saves the checker's context text and current column callback before installing its own. An
    // empty statement context leaves the checker's text as it was.
    TCheckerScope(TDataQuery& statement, TColumnBinder::TMode mode)
        : checker_(statement.Checker()),
          binder_(statement, mode),
          context_(checker_.ContextText),
          callback_(checker_.ColumnContext()) {
        if (!statement.ContextText.empty()) checker_.ContextText = statement.ContextText;
        checker_.SetColumnCallback(&binder_);
    }
    // Restores both saved values, also when a check throws, since the scope is destroyed during
    // unwinding.
    ~TCheckerScope() {
        checker_.ContextText = context_;
        checker_.SetColumnCallback(callback_);
    }
    // A copy would restore twice and could leave the checker pointing at a destroyed binder.
    TCheckerScope(const TCheckerScope&) = delete;
    TCheckerScope& operator=(const TCheckerScope&) = delete;

    engine::expr::TExpressionVerifier& Checker() { return checker_; }

  private:
    // This member must stay declared first, because the initialisers of context_ and callback_
    // read from it.
    engine::expr::TExpressionVerifier& checker_;
    // The checker holds this binder's address only while the scope lives.
    TColumnBinder binder_;
    platform::ShortString context_;
    engine::expr::TExpOwner* callback_;
};

// Checks a condition: bound, typed, boolean.
void VerifyCondition(TDataQuery& statement, TExpToken* condition, TColumnBinder::TMode mode) {
    // An absent clause, such as a missing WHERE, is simply not checked.
    if (condition == nullptr) return;
    TCheckerScope scope(statement, mode);
    scope.Checker().VerifyExpression(condition, true, true);
    scope.Checker().CheckConditionOperand(*condition, false);
}

// Raises through the checker with the statement's own context text.
template <class TRaise>
[[noreturn]] void RaiseInContext(const TDataQuery& statement, TRaise raise) {
    // The checker's context text is swapped for the statement's while the raise callback runs. The
    // catch puts the old text back and rethrows, so the error carries the statement's text while
    // the shared checker is left unchanged.
    auto& checker = statement.Checker();
    const platform::ShortString context = checker.ContextText;
    if (!statement.ContextText.empty()) checker.ContextText = statement.ContextText;
    try {
        raise(checker);
    } catch (...) {
        checker.ContextText = context;
        throw;
    }
    // A callback that returns breaks the [[noreturn]] promise, so the text is restored and a
    // logic_error thrown instead.
    checker.ContextText = context;
    throw std::logic_error("a raise returned");
}

// Raises a preparation error at the first token of tree.
[[noreturn]] void RaiseAt(const TDataQuery& statement, const TExpToken* tree,
                          std::string_view message) {
    const TExpToken* at = tree != nullptr ? FirstPositioned(tree) : nullptr;
    RaiseInContext(statement, [&](engine::expr::TExpressionVerifier& checker) {
        checker.RaiseErrorAt(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0, message);
    });
}

[[noreturn]] void RaiseExpectedAt(const TDataQuery& statement, const TExpToken& node,
                                  std::string_view item) {
    RaiseInContext(statement, [&](engine::expr::TExpressionVerifier& checker) {
        checker.RaiseExpected(*FirstPositioned(&node), item);
    });
}

// Keeps the last count characters, for example Last("abcdef", 3) gives "def". Shorter text is
// returned whole.
std::string Last(std::string_view text, std::size_t count) {
    return std::string(text.size() > count ? text.substr(text.size() - count) : text);
}

// base + "_" + number, within 60 characters (the base loses its first characters).
std::string MakeUniqueColumnName(std::string_view base, std::size_t number) {
    // Trimming example: a 58-character base with number 12 gives suffix "_12". 58 + 3 = 61 exceeds
    // 60, so the last 57 characters of the base are joined to "_12", making exactly 60.
    const std::string suffix = "_" + std::to_string(number);
    if (base.size() + suffix.size() <= kMaxNameLength) return std::string(base) + suffix;
    return Last(base, kMaxNameLength - suffix.size()) + suffix;
}

// Without a base, a plain expression is named "Expression" and an aggregate gets "Expr", as in
// "Sum Of Expr". COUNT(*) arrives with base "*" and becomes "Count Of *".
std::string AggregateName(TAggregateKind kind, std::string_view base) {
    const bool empty = base.empty();
    const auto of = [&](std::string_view prefix) {
        return std::string(prefix) + (empty ? std::string("Expr") : std::string(base));
    };
    switch (kind) {
        case TAggregateKind::None:
            return empty ? std::string("Expression") : std::string(base);
        case TAggregateKind::Sum:
            return of("Sum Of ");
        case TAggregateKind::RunSum:
            return of("Running Sum Of ");
        case TAggregateKind::Min:
            return of("Min Of ");
        case TAggregateKind::Max:
            return of("Max Of ");
        case TAggregateKind::Avg:
            return of("Average Of ");
        case TAggregateKind::StdDev:
            return of("StdDev Of ");
        case TAggregateKind::Count:
            return of("Count Of ");
    }
    // Reached only for a kind value outside the enum.
    return std::string(base);
}

// The result name of columns[index]: its alias (last 60 characters), else made from the base
// and the aggregate; then made unique against RecordID, RecordHash and the columns before it.
std::string NameResultColumn(const std::vector<std::unique_ptr<TResultField>>& columns,
                             std::size_t index, std::string_view base, std::string_view alias,
                             TAggregateKind kind) {
    // An alias keeps its last 60 characters. Only an empty alias leads to a generated name.
    std::string candidate = Last(alias, kMaxNameLength);
    if (candidate.empty()) candidate = AggregateName(kind, base);
    // Only columns before index are compared. ResolveResultColumns names the columns in order, so
    // those already hold their final names.
    const auto taken = [&](std::string_view name) {
        if (SameName(name, "RecordID") || SameName(name, "RecordHash")) return true;
        for (std::size_t i = 0; i < index; ++i) {
            if (SameName(columns[i]->ResultName.view(), name)) return true;
        }
        return false;
    };
    if (!taken(candidate)) return candidate;
    // The suffix always goes on the first candidate, not on the last try. With two columns called
    // Name, the second becomes Name_1, and Name_2 if Name_1 is already taken. The search ends
    // because only finitely many earlier names exist.
    for (std::size_t n = 1;; ++n) {
        std::string name = MakeUniqueColumnName(candidate, n);
        if (!taken(name)) return name;
    }
}

// A column reference to a field, as star expansion makes it.
TExpTreePtr MakeColumnNode(TDataQuery& statement, const TSourceTable& table,
                           const TFieldDescriptor& field, std::int32_t line, std::int32_t column) {
    // The node is left unbound and untyped for the Select-mode check in TypeResultColumns. It
    // takes the star's position so errors point at the star, and this statement as owner so
    // StatementOf resolves it here.
    TExpTreePtr node(new TExpToken);
    node->Kind = TExpTokenKind::Column;
    node->Name = field.Name.view();
    node->TableName = table.CorrelationName;
    node->Text = table.CorrelationName.str() + "." + field.Name.str();
    node->Line = line;
    node->Column = column;
    node->OwnerQuery = &statement;
    return node;
}

bool IsBlob(TFieldDataType type) {
    return type == TFieldDataType::Blob;
}

// COUNT(*) is also stored with ColumnName "*". The kind is what tells it apart from a star that
// ExpandStars must expand.
bool IsCountOfStar(const TResultField& column) {
    return column.AggregateKind == TAggregateKind::Count && column.ColumnName == "*";
}

}  // namespace

// ---- Source tables ----

void TDataQuery::OpenSourceTables() {
    // The check comes before any table is opened, so a failure leaves nothing half open.
    if (GetDirectory() == nullptr) RaiseExecutionError("no database is open for the statement");
    // Positions are numbered from 1 in list order. SortSourceTables later orders the list by them.
    std::int32_t position = 1;
    for (const auto& table : SourceTables) {
        table->Position = position++;
        try {
            table->Open(LiveRequest);
        } catch (const engine::storage::EKESTRAEngineError& error) {
            // In whichever part or sub-query the table stands.
            RaiseAtTableName(error, table->Line, table->Column);
        }
    }
    // Without an explicit LOCALE, the statement takes the first table's locale.
    // IsIndexedAggregateStatement compares it later.
    if (!LocaleGiven && !SourceTables.empty()) Locale = SourceTables.front()->Cursor->GetLocaleId();
}

void TDataQuery::AllocateRecordBuffers() {
    // Record buffers are allocated only on the canned path of PrepareSelect.
    for (const auto& table : SourceTables) table->AllocateRecordBuffer();
}

void TDataQuery::SortSourceTables() {
    // A single table is in order already; the sort would still take a buffer.
    if (SourceTables.size() < 2) return;
    // stable_sort keeps tables with equal positions in their current order.
    std::stable_sort(SourceTables.begin(), SourceTables.end(),
                     [](const auto& a, const auto& b) { return a->Position < b->Position; });
}

bool TDataQuery::HasSourceTable(std::string_view tableName, std::string_view databaseName) const {
    // A table matches only when both its table name and its database name agree. CanBeLiveResult
    // uses this to see whether an INSERT ... SELECT reads its own target.
    return std::any_of(SourceTables.begin(), SourceTables.end(), [&](const auto& table) {
        return SameName(table->TableName.view(), tableName) &&
               SameName(table->DatabaseName.view(), databaseName);
    });
}

void TDataQuery::OpenFunctionTables() {
    for (const auto& table : FunctionTables) {
        // Tables already open are skipped, so the second call at the end of PrepareSelect opens
        // nothing again.
        if (!table->IsOpen()) table->Open(false);
    }
}

void TDataQuery::RefreshFunctionTables() {
    for (const auto& table : FunctionTables) {
        // A function table that was never opened is reported as an illegal use of the functions
        // named in the message, instead of being refreshed.
        if (!table->IsOpen()) {
            RaiseExecutionError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
        }
        table->Cursor->Refresh();
    }
}

// ---- Type checks ----

void TDataQuery::VerifyWhere() {
    // Condition mode lets WHERE refer to the result column of an IN sub-query.
    VerifyCondition(*this, Where.get(), TColumnBinder::TMode::Condition);
}

void TDataQuery::VerifyScanExpression() {
    VerifyCondition(*this, ScanExpression.get(), TColumnBinder::TMode::Condition);
}

void TDataQuery::VerifyJoinCondition(TExpToken* condition) {
    VerifyCondition(*this, condition, TColumnBinder::TMode::Condition);
}

void TSourceTable::VerifyJoinConditions() {
    for (auto& join : Joins) {
        // A join without a condition is skipped. Each other condition is checked like a WHERE, in
        // the owning statement.
        if (join->Condition != nullptr) Owner->VerifyJoinCondition(join->Condition.get());
    }
}

void TDataQuery::VerifyHaving(int pass) {
    // Pass 1 binds only aggregate arguments, to the source tables. BindHaving then turns the
    // aggregates into result-column references. Pass 2 binds the remaining columns to the result.
    VerifyCondition(
        *this, Having.get(),
        pass == 1 ? TColumnBinder::TMode::HavingSource : TColumnBinder::TMode::HavingResult);
}

// ---- Result columns ----

std::int32_t TDataQuery::VisibleColumnCount() const {
    // Hidden columns are not part of what the statement shows. This count bounds ORDER BY and
    // GROUP BY numbers and is what set parts must match.
    return static_cast<std::int32_t>(
        std::count_if(ResultColumns.begin(), ResultColumns.end(),
                      [](const auto& column) { return !column->Hidden; }));
}

std::pair<TResultField*, std::int32_t> TDataQuery::FindResultColumn(
    bool includeAggregates, std::string_view name, std::string_view qualifier) const {
    for (std::size_t i = 0; i < ResultColumns.size(); ++i) {
        TResultField& column = *ResultColumns[i];
        // With includeAggregates false, an aggregate cannot match by its source column name. In
        // SELECT SUM(x) AS total, the name x does not find it, but an unqualified "total" still
        // matches its result name.
        const bool sourceMatch =
            (includeAggregates || column.AggregateKind == TAggregateKind::None) &&
            !column.ColumnName.empty() && SameName(column.ColumnName.view(), name);
        // An unqualified name matches a source column name or a result name. A qualified one
        // matches only a source column name whose qualifier also agrees. The first match wins, and
        // its 1-based number is returned.
        const bool found = qualifier.empty()
                               ? sourceMatch || SameName(column.ResultName.view(), name)
                               : sourceMatch && SameName(column.TableQualifier.view(), qualifier);
        if (found) return {&column, static_cast<std::int32_t>(i + 1)};
    }
    return {nullptr, 0};
}

TResultField* TDataQuery::FindResultColumnByExpression(const TExpToken* tree) const {
    for (const auto& column : ResultColumns) {
        // Trees are compared as whole expressions, so HAVING can find an aggregate only if the
        // same call appears among the result columns.
        if (engine::expr::SameExpressionTree(column->Expression.get(), tree)) return column.get();
    }
    return nullptr;
}

void TDataQuery::BindSelectList() {
    // The order matters. Hidden columns are added before the limit is counted. Typing binds the
    // expressions that resolving relies on. Resolving sets the names and numbers that
    // CollapseAggregates writes into nodes and the flags that CheckAggregatesGrouped tests. The
    // set check needs the final types.
    AppendHiddenAggregateColumns();
    ExpandStars();
    CheckColumnLimit();
    TypeResultColumns();
    ResolveResultColumns();
    if (AggregateExpressions) CollapseAggregates();
    CheckAggregatesGrouped();
    CheckSubQueryColumns();
    CheckSetPartColumns();
}

// The hidden columns of aggregates inside expressions come after the select list.
void TDataQuery::AppendHiddenAggregateColumns() {
    // The moved-from pointers are null, so the list is cleared rather than left holding them.
    for (auto& hidden : HiddenAggregateColumns) ResultColumns.push_back(std::move(hidden));
    HiddenAggregateColumns.clear();
}

// Each "*" of the select list replaced by the columns of its table (or of every table, in
// declaration order).
void TDataQuery::ExpandStars() {
    // The index is advanced by hand, because a replaced star changes the size of the list.
    for (std::size_t i = 0; i < ResultColumns.size();) {
        TResultField& item = *ResultColumns[i];
        if (item.ColumnName != "*" || item.AggregateKind != TAggregateKind::None) {
            ++i;
            continue;
        }
        // A star cannot carry an alias. The error points at the alias when it has a node of its
        // own.
        if (!item.AliasNotGiven) {
            RaiseAt(*this, item.AliasNode != nullptr ? item.AliasNode.get() : item.Expression.get(),
                    "Invalid use of column correlation name " + item.Alias.str());
        }
        std::vector<TSourceTable*> tables;
        if (!item.TableQualifier.empty()) {
            // Searching for "*" under a qualifier finds the table with that correlation name.
            const TSourceColumn found = FindSourceColumn(item.TableQualifier.view(), "*", false);
            if (found.Table == nullptr) RaiseExpectedAt(*this, *item.Expression, "column name");
            tables.push_back(found.Table);
        } else {
            std::vector<TSourceTable*> declared;
            for (const auto& table : SourceTables) declared.push_back(table.get());
            // TableNumber gives declaration order, which the list itself need not follow after
            // opening.
            std::stable_sort(declared.begin(), declared.end(),
                             [](auto* a, auto* b) { return a->TableNumber < b->TableNumber; });
            tables = declared;
        }
        const std::int32_t line = item.Expression->Line;
        const std::int32_t column = item.Expression->Column;
        std::vector<std::unique_ptr<TResultField>> expanded;
        for (TSourceTable* table : tables) ExpandStar(*table, line, column, expanded);
        const std::size_t added = expanded.size();
        // The star is replaced in place, and i skips past the new columns. A table with no visible
        // fields adds nothing, so the star vanishes and i already points at the next original
        // item.
        ResultColumns.erase(ResultColumns.begin() + static_cast<std::ptrdiff_t>(i));
        ResultColumns.insert(ResultColumns.begin() + static_cast<std::ptrdiff_t>(i),
                             std::make_move_iterator(expanded.begin()),
                             std::make_move_iterator(expanded.end()));
        i += added;
    }
}

// One result column per field of table, in field order, hidden fields left out.
void TDataQuery::ExpandStar(const TSourceTable& table, std::int32_t line, std::int32_t column,
                            std::vector<std::unique_ptr<TResultField>>& expanded) {
    // Cursor field positions start at 1, and a missing field is skipped like a hidden one.
    const int count = table.Cursor->GetFieldCount();
    for (int position = 1; position <= count; ++position) {
        const engine::cursor::TCursorField* field = table.Cursor->Field(position);
        if (field == nullptr || field->Hidden) continue;
        auto result = std::make_unique<TResultField>(this);
        result->TableQualifier = table.CorrelationName;
        result->ColumnName = field->Descriptor.Name.view();
        // The alias is the field name, so NameResultColumn makes clashes between tables unique. In
        // SELECT * FROM a, b, where both tables have ID, the columns become ID and ID_1.
        result->Alias = field->Descriptor.Name.view();
        result->ItemText = table.CorrelationName.str() + "." + field->Descriptor.Name.str();
        result->Expression = MakeColumnNode(*this, table, field->Descriptor, line, column);
        expanded.push_back(std::move(result));
    }
}

void TDataQuery::CheckColumnLimit() {
    // The count includes expanded stars and the hidden aggregate columns appended before them.
    if (ResultColumns.size() > kMaxColumns) {
        RaiseAt(*this, ResultColumns[kMaxColumns]->Expression.get(),
                "Maximum number of columns (" + std::to_string(kMaxColumns) + ") exceeded");
    }
}

// The source and result types and sizes of each column, each expression type-checked.
void TDataQuery::TypeResultColumns() {
    for (const auto& item : ResultColumns) {
        TExpToken* expression = item->Expression.get();
        {
            // The scope ends right after the check. The raises below set the context text
            // themselves through RaiseInContext.
            TCheckerScope scope(*this, TColumnBinder::TMode::Select);
            scope.Checker().VerifyExpression(expression, false, true);
        }
        const TExpToken* source = expression;
        // For an aggregate, the source type comes from its argument and the result type from the
        // call. For SUM(price), the source is price's type and the result is SUM's type.
        if (item->AggregateKind != TAggregateKind::None &&
            expression->Kind == TExpTokenKind::Function &&
            engine::expr::IsAggregateCode(expression->Code) &&
            expression->GetArgument(0) != nullptr) {
            source = expression->GetArgument(0);
        }
        item->SourceType = source->DataType;
        item->SourceSubType = source->SubType;
        item->SourceSize = std::min(source->Size, kMaxStringResult);
        item->SourceScale = source->Scale;
        item->ResultType = expression->DataType;
        item->ResultSubType = expression->SubType;
        item->ResultSize = std::min(expression->Size, kMaxStringResult);
        item->ResultScale = expression->Scale;
        // Copying the result type here keeps COUNT(*) from taking the untyped star as its source.
        if (IsCountOfStar(*item)) {
            // COUNT(*) counts rows: its argument has no type of its own.
            item->SourceType = item->ResultType;
            item->SourceSubType = item->ResultSubType;
            item->SourceSize = item->ResultSize;
            item->SourceScale = item->ResultScale;
        }
        switch (item->ResultType) {
            case TFieldDataType::String:
                // A string result of size 1 holds only the terminator, so it is widened to the
                // full 513.
                if (item->ResultSize == 1) item->ResultSize = kMaxStringResult;
                break;
            case TFieldDataType::Bytes:
            case TFieldDataType::VarBytes:
                if (item->ResultSize > kMaxBytesResult) {
                    RaiseAt(*this, expression,
                            "Maximum field size (" + std::to_string(kMaxBytesResult) +
                                ") exceeded for column expression " +
                                engine::expr::ExpressionToText(expression));
                }
                if (item->ResultSize == 0) item->ResultSize = kMaxBytesResult;
                break;
            default:
                // A NULL or untyped constant can give the column no type, so for example SELECT
                // NULL is refused.
                if (expression->Kind == TExpTokenKind::Constant &&
                    (expression->IsNull || expression->DataType == TFieldDataType::None)) {
                    RaiseAt(*this, expression, "Invalid column expression");
                }
                break;
        }
        // The flag is decided by the source type. BlobExpressionColumn makes CanBeLiveResult
        // refuse a live result, and BlobColumns enables the set-operation check.
        if (IsBlob(item->SourceType)) {
            BlobColumns = true;
            if (item->ExpressionColumn) BlobExpressionColumn = true;
        }
    }
}

// Each column's source table and field, its number and its unique result name.
void TDataQuery::ResolveResultColumns() {
    for (std::size_t i = 0; i < ResultColumns.size(); ++i) {
        TResultField& item = *ResultColumns[i];
        // Numbers are 1-based and follow the final order, after star expansion and the hidden
        // columns.
        item.ResultColumnNumber = static_cast<std::int32_t>(i + 1);
        std::string base;
        TSourceColumn found;
        if (item.AggregateKind != TAggregateKind::None) {
            HasAggregates = true;
            if (IsCountOfStar(item)) {
                item.CountOfStar = true;
                // COUNT(*) reads the first field of its table. The name filled into first is not
                // used.
                found = FindSourceColumn(item.TableQualifier.view(), "*", false);
                if (found.Table != nullptr) {
                    std::string first;
                    found.FieldNumber = found.Table->GetFirstField(first);
                }
                base = "*";
            } else {
                found = FindSourceColumn(item.TableQualifier.view(), item.ColumnName.view(), true);
                // An aggregate over an expression gets no base, so it is named like "Sum Of Expr".
                // It gets field number 0, so no single field is read for it.
                if (!item.ExpressionColumn) base = item.ColumnName.str();
                if (item.ExpressionColumn) found.FieldNumber = 0;
            }
        } else if (!item.ExpressionColumn) {
            HasNonAggregateColumns = true;
            found = FindSourceColumn(item.TableQualifier.view(), item.ColumnName.view(), false);
            base = item.ColumnName.str();
        } else {
            // SUM(a) + 1 does not count as a plain column, but a + SUM(b) does, since a stands
            // outside the aggregate.
            if (engine::expr::ContainsColumnOutsideAggregate(item.Expression.get())) {
                HasNonAggregateColumns = true;
            }
            // An expression column looks up only a table, with an empty column name, and gets no
            // base, so it is named "Expression" unless it has an alias.
            found = FindSourceColumn(item.TableQualifier.view(), "", true);
        }
        // Every column must end up with a table, since its correlation name is read just below.
        if (found.Table == nullptr) RaiseExpectedAt(*this, *item.Expression, "column name");
        item.SourceTable = found.Table;
        item.SourceFieldNumber = found.FieldNumber;
        if (found.FieldNumber != 0) found.Table->NoteReadField(found.FieldNumber);
        // Unqualified columns now carry their table's correlation name, which qualified lookups in
        // FindResultColumn compare against.
        item.TableQualifier = found.Table->CorrelationName;
        item.ResultName =
            NameResultColumn(ResultColumns, i, base, item.Alias.view(), item.AggregateKind);
        // The alias is replaced by the unique name, so later lookups by alias see the same text as
        // the result name.
        item.Alias = item.ResultName;
    }
}

// Aggregates inside expressions read their hidden columns after grouping: each call becomes a
// reference to its hidden column.
void TDataQuery::CollapseAggregates() {
    // Only flagged columns are walked, with an explicit stack instead of recursion. A rewritten
    // node's children are not pushed, because its arguments have just been freed.
    for (const auto& item : ResultColumns) {
        if (!item->ExpressionWithAggregates) continue;
        std::vector<TExpToken*> work{item->Expression.get()};
        while (!work.empty()) {
            TExpToken* node = work.back();
            work.pop_back();
            if (node == nullptr) continue;
            // Only an aggregate whose Source is a result column is rewritten. Any other aggregate
            // is left alone, and its children are still walked.
            auto* hidden = dynamic_cast<TResultField*>(node->Source);
            if (node->Kind == TExpTokenKind::Function &&
                engine::expr::IsAggregateCode(node->Code) && hidden != nullptr) {
                for (TExpToken*& argument : node->Arguments) {
                    engine::expr::FreeExpressionTree(argument);
                }
                node->Arguments.clear();
                node->Kind = TExpTokenKind::Column;
                node->Code = TExpOperatorCode::None;
                node->Name = hidden->ResultName;
                node->TableName.clear();
                // The node keeps its Source and type and reads the hidden column by its result
                // number.
                node->FieldNumber = static_cast<std::uint16_t>(hidden->ResultColumnNumber);
                continue;
            }
            work.push_back(node->Left);
            work.push_back(node->Right);
            work.insert(work.end(), node->Arguments.begin(), node->Arguments.end());
        }
    }
}

// Aggregates beside plain columns need a GROUP BY.
void TDataQuery::CheckAggregatesGrouped() {
    if (HasAggregates && HasNonAggregateColumns && GroupByItems.empty()) {
        // For SELECT a, COUNT(*) FROM t without GROUP BY, the error points at COUNT(*), the first
        // aggregate column.
        const auto first =
            std::find_if(ResultColumns.begin(), ResultColumns.end(),
                         [](const auto& c) { return c->AggregateKind != TAggregateKind::None; });
        RaiseAt(*this, (*first)->Expression.get(),
                "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    }
}

// An IN sub-query gives one column.
void TDataQuery::CheckSubQueryColumns() {
    if (Role == TQueryRole::SubQuery && ResultColumns.size() > 1) {
        // The error points at the second column, the first one too many.
        RaiseAt(*this, ResultColumns[1]->Expression.get(),
                "The number of columns in an IN sub-query cannot be more than 1");
    }
}

// The parts of a set operation match the statement: as many columns, comparable types, and
// no BLOB column where the rows are compared.
void TDataQuery::CheckSetPartColumns() {
    // Hidden columns are left out on both sides of the comparison.
    const std::int32_t visible = VisibleColumnCount();
    for (const auto& part : SetParts) {
        std::vector<TResultField*> own;
        std::vector<TResultField*> theirs;
        for (const auto& c : ResultColumns) {
            if (!c->Hidden) own.push_back(c.get());
        }
        for (const auto& c : part->ResultColumns) {
            if (!c->Hidden) theirs.push_back(c.get());
        }
        if (static_cast<std::int32_t>(theirs.size()) != visible) {
            // With 3 visible columns here, a part with 5 is reported at its column index 3, the
            // first extra one. A part with 2 is reported at its last column. A part with none gets
            // no position. The error uses the part's own context.
            const TResultField* at = theirs.size() > own.size() ? theirs[own.size()]
                                     : theirs.empty()           ? nullptr
                                                                : theirs.back();
            RaiseAt(*part, at != nullptr ? at->Expression.get() : nullptr,
                    "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT "
                    "operation must match");
        }
        const bool distinct = part->SetOperation == TSetOperation::Union ||
                              part->SetOperation == TSetOperation::Intersect ||
                              part->SetOperation == TSetOperation::Except;
        // The BLOB check runs only when some source type is a BLOB, but it tests each visible
        // column's result type.
        if (BlobColumns && distinct) {
            for (TResultField* column : own) {
                if (IsBlob(column->ResultType)) {
                    RaiseAt(*this, column->Expression.get(),
                            "You cannot perform a UNION, INTERSECT, or EXCEPT operation without "
                            "the ALL clause on queries containing BLOB columns");
                }
            }
        }
        // By now both lists have the same length, so own[i] and theirs[i] pair up position by
        // position.
        TCheckerScope scope(*this, TColumnBinder::TMode::Select);
        for (std::size_t i = 0; i < own.size(); ++i) {
            const TExpToken& left = *own[i]->Expression;
            const TExpToken& right = *theirs[i]->Expression;
            scope.Checker().CheckComparableOperands(left, right, true);
            if (IsBlob(left.DataType) || IsBlob(right.DataType)) {
                scope.Checker().CheckBlobOperand(left, true);
                scope.Checker().CheckBlobOperand(right, true);
            }
        }
    }
}

void TDataQuery::BindHaving() {
    // Each aggregate in HAVING must equal the expression of some result column. It becomes a
    // reference to that column, typed with the column's result type, so that pass 2 binds against
    // the result. HAVING COUNT(*) > 1 needs a COUNT(*) among the columns.
    std::vector<TExpToken*> work{Having.get()};
    while (!work.empty()) {
        TExpToken* node = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        if (node->Kind == TExpTokenKind::Function && engine::expr::IsAggregateCode(node->Code)) {
            TResultField* column = FindResultColumnByExpression(node);
            if (column == nullptr) {
                RaiseAt(*this, node, "Expression in HAVING clause not found in source columns");
            }
            // The plan shows the condition as it was written.
            node->Text = engine::expr::ExpressionToText(node);
            for (TExpToken*& argument : node->Arguments) engine::expr::FreeExpressionTree(argument);
            node->Arguments.clear();
            node->Kind = TExpTokenKind::Column;
            node->Code = TExpOperatorCode::None;
            node->Name = column->ResultName;
            node->TableName.clear();
            node->Source = column;
            node->FieldNumber = static_cast<std::uint16_t>(column->ResultColumnNumber);
            node->DataType = column->ResultType;
            node->SubType = column->ResultSubType;
            node->Size = column->ResultSize;
            node->Scale = column->ResultScale;
            continue;
        }
        work.push_back(node->Left);
        work.push_back(node->Right);
        work.insert(work.end(), node->Arguments.begin(), node->Arguments.end());
    }
}

// ---- ORDER BY, GROUP BY and DISTINCT ----

namespace {

// Resolves ORDER BY or GROUP BY items to result columns.
void CheckItems(TDataQuery& statement, std::vector<std::unique_ptr<TOrderByField>>& items,
                std::string_view clause) {
    // The same limits and rules serve both clauses. Only the wording of the messages differs.
    const std::string what(clause);
    if (items.size() > kMaxColumns) {
        RaiseAt(statement, items[kMaxColumns]->Node.get(),
                "Maximum number of " + what + " columns (" + std::to_string(kMaxColumns) +
                    ") exceeded");
    }
    for (const auto& item : items) {
        const TExpToken& node = *item->Node;
        // A non-column item is a position, as in ORDER BY 2. It must lie within the visible
        // columns, and its source may not be a BLOB.
        if (node.Kind != TExpTokenKind::Column) {
            if (item->ColumnNumber < 1 || item->ColumnNumber > statement.VisibleColumnCount()) {
                RaiseExpectedAt(statement, node, "column number");
            }
            const TResultField& column =
                *statement.ResultColumns[static_cast<std::size_t>(item->ColumnNumber - 1)];
            if (IsBlob(column.SourceType)) {
                RaiseAt(statement, &node, "Invalid " + what + " BLOB column number");
            }
            continue;
        }
        const auto [column, number] =
            statement.FindResultColumn(false, item->ColumnName.view(), item->TableQualifier.view());
        if (column == nullptr) RaiseExpectedAt(statement, node, "column name");
        if (IsBlob(column->SourceType)) {
            RaiseAt(statement, &node, "Invalid " + what + " BLOB column name");
        }
        // The item is stored as a column number, which is what FindOrderByIndex and the result
        // layout use.
        item->ColumnNumber = number;
    }
}

}  // namespace

void TDataQuery::CheckOrderBy() {
    CheckItems(*this, OrderByItems, "ORDER BY");
}

void TDataQuery::CheckGroupBy() {
    CheckItems(*this, GroupByItems, "GROUP BY");
    // The groups are told apart by one index on every item; without ORDER BY the result's
    // primary index holds the same fields and RecordID after them.
    const std::size_t limit =
        engine::storage::kMaxIndexFields - (OrderByPresent && !OrderByItems.empty() ? 0 : 1);
    if (GroupByItems.size() > limit) {
        RaiseAt(*this, GroupByItems[limit]->Node.get(),
                "Maximum number of GROUP BY columns (" + std::to_string(limit) +
                    ") exceeded");
    }
}

void TDataQuery::CheckDistinct() {
    // DISTINCT compares every column, hidden ones included, so all of them count toward the limit
    // and the BLOB rule.
    if (ResultColumns.size() > kMaxColumns) {
        RaiseAt(
            *this, ResultColumns[kMaxColumns]->Expression.get(),
            "Maximum number of DISTINCT columns (" + std::to_string(kMaxColumns) + ") exceeded");
    }
    for (const auto& column : ResultColumns) {
        if (IsBlob(column->SourceType)) {
            RaiseAt(*this, column->Expression.get(), "Invalid DISTINCT BLOB column");
        }
    }
}

void TDataQuery::FindOrderByIndex() {
    // Everything is reset first, so each early return leaves no index chosen.
    OrderByIndex = false;
    OrderByIndexNumber = engine::cursor::kNaturalOrderIndex;
    OrderByExpressionColumn = false;
    if (!OrderByPresent || SourceTables.empty()) return;
    engine::storage::TIndexDescriptor wanted;
    TSourceTable* first = GetFirstSourceTable();
    // A set operation rules the index out. The loop still runs, so that an expression column is
    // still flagged.
    bool servable = SetParts.empty();
    for (std::size_t i = 0; i < OrderByItems.size(); ++i) {
        const TOrderByField& item = *OrderByItems[i];
        if (item.ColumnNumber < 1 ||
            item.ColumnNumber > static_cast<std::int32_t>(ResultColumns.size())) {
            servable = false;
            continue;
        }
        const TResultField& column =
            *ResultColumns[static_cast<std::size_t>(item.ColumnNumber - 1)];
        // An ORDER BY on an expression stops the search with no index, and CanBeLiveResult then
        // refuses a live result.
        if (column.ExpressionColumn) {
            OrderByExpressionColumn = true;
            return;
        }
        // Only a plain column of the first table can be read in an index's order.
        if (column.AggregateKind != TAggregateKind::None || column.SourceTable != first ||
            i >= engine::storage::kMaxIndexFields) {
            servable = false;
            continue;
        }
        // The wanted index is built by position: the i-th ORDER BY item sets field slot i.
        wanted.FieldNumbers[i] = static_cast<std::int16_t>(column.SourceFieldNumber);
        wanted.FieldDescending[i] = item.Descending ? 1 : 0;
        if (item.Descending) wanted.Descending = 1;
    }
    if (!servable || first == nullptr || !first->IsOpen()) return;
    wanted.FieldCount = static_cast<std::uint8_t>(OrderByItems.size());
    wanted.CaseInsensitive = OrderByNoCase ? 1 : 0;
    const engine::cursor::TTableCursor& cursor = *first->Cursor;
    // Index numbers 0 through GetIndexCount are tried in turn, and the first that matches the
    // wanted fields is used.
    for (int number = 0; number <= cursor.GetIndexCount(); ++number) {
        if (cursor.IndexMatchesFields(wanted, cursor.GetIndexDef(number), !OrderByImplicit, true)) {
            OrderByIndex = true;
            OrderByIndexNumber = static_cast<std::uint8_t>(number);
            return;
        }
    }
}

bool TDataQuery::IsIndexedAggregateStatement() {
    // Only a statement with one table, one column and no sub-queries qualifies. COUNT(*) always
    // does.
    if (!SubQueries.empty() || SourceTables.size() != 1 || ResultColumns.size() != 1) return false;
    const TResultField& column = *ResultColumns.front();
    if (column.CountOfStar) return true;
    if ((column.AggregateKind != TAggregateKind::Min &&
         column.AggregateKind != TAggregateKind::Max) ||
        column.ExpressionColumn || column.SourceFieldNumber == 0) {
        return false;
    }
    // The index must order the column as MIN and MAX compare it: texts case-sensitively under
    // the statement's locale. An index that ignores case, or a LOCALE other than the table's,
    // orders texts otherwise, and its first or last entry need not be the extreme. Under a
    // collation (a locale other than 0) different texts may compare equal, and the walk keeps
    // the first of them it meets where the index would give the last of them in its order: so
    // only byte order (locale 0) lets an index answer for texts.
    const engine::cursor::TTableCursor& cursor = *column.SourceTable->Cursor;
    const engine::storage::TFieldDescriptor* source =
        cursor.GetTableFieldDef(static_cast<int>(column.SourceFieldNumber));
    if (source == nullptr) return false;
    if (source->DataType == engine::storage::TFieldDataType::String &&
        (Locale != 0 || column.SourceTable->Cursor->GetLocaleId() != 0)) {
        return false;
    }
    const std::int16_t field = static_cast<std::int16_t>(column.SourceFieldNumber);
    std::uint8_t index = 0;
    // A MIN or MAX also needs an index on exactly that one field. Its number is kept for
    // execution.
    if (!cursor.FindIndexForFields(1, &field, index, false, false)) return false;
    IndexedAggregateIndex = index;
    return true;
}

// ---- Live or canned ----

bool TDataQuery::CanBeLiveResult() const {
    // A live result reads the source table's own cursor. Anything that needs rows built, merged or
    // deduplicated therefore rules it out: a target table, DISTINCT, more than one table, grouping
    // or HAVING.
    if (!LiveRequest || !TargetName.empty() || Distinct || SourceTables.size() != 1 || Grouped ||
        HavingPresent) {
        return false;
    }
    // ORDER BY is possible live only when an index gives that order and no expression column is
    // sorted on.
    if (OrderByPresent && (!OrderByIndex || OrderByExpressionColumn)) return false;
    // Top other than -1 also forces a canned result.
    if (BlobExpressionColumn || Top != -1 || !SetParts.empty() || !SubQueries.empty()) {
        return false;
    }
    switch (Role) {
        case TQueryRole::Top:
            return true;  // a main statement or a set part
        case TQueryRole::SubQuery:
            return !ExpressionColumns;
        // INSERT ... SELECT stays live unless it reads its own target. INSERT INTO t SELECT * FROM
        // t is canned.
        case TQueryRole::InsertSelect: {
            const TSourceTable* target =
                Parent != nullptr ? Parent->GetFirstSourceTable() : nullptr;
            return target == nullptr ||
                   !HasSourceTable(target->TableName.view(), target->DatabaseName.view());
        }
    }
    return false;
}

bool TDataQuery::WhereReadsShownFields() const {
    bool shown = true;
    // For SELECT a FROM t WHERE b > 1, b is not shown, so the result becomes canned.
    ForEachNode(Where.get(), [&](TExpToken& node) {
        if (node.Kind != engine::expr::TExpTokenKind::Column) return;
        const auto number = static_cast<std::int32_t>(static_cast<std::int16_t>(node.FieldNumber));
        // The first column showing a field is its stored one (MapLiveColumns).
        const bool found =
            std::any_of(ResultColumns.begin(), ResultColumns.end(), [&](const auto& c) {
                // A field counts only when a plain result column shows it. Field numbers of 0 or
                // below never match.
                return !c->ExpressionColumn && c->SourceFieldNumber == number && number > 0;
            });
        shown = shown && found;
    });
    return shown;
}

void TDataQuery::MapLiveColumns() {
    TSourceTable& table = *GetFirstSourceTable();
    // Computed columns are numbered after the table's own fields (numbers are unique in a view).
    std::int16_t nextComputed = 0;
    // The loop stops at the first missing descriptor. With fields numbered 1 to 5, computed
    // columns get 6, 7 and so on.
    for (int i = 1; const TFieldDescriptor* field = table.Cursor->GetTableFieldDef(i); ++i) {
        nextComputed = std::max(nextComputed, field->Number);
    }
    std::vector<TFieldDescriptor> fields;
    std::vector<std::pair<int, engine::expr::TExpTreePtr>> expressions;
    std::vector<std::int32_t> shown;
    fields.reserve(ResultColumns.size());
    for (const auto& column : ResultColumns) {
        const std::string_view name =
            std::string_view(column->ResultName.view())
                .substr(0, std::min(kMaxNameLength, column->ResultName.size()));
        const bool plain =
            !column->ExpressionColumn &&
            std::find(shown.begin(), shown.end(), column->SourceFieldNumber) == shown.end();
        const TFieldDescriptor* source =
            plain ? table.Cursor->GetTableFieldDef(column->SourceFieldNumber) : nullptr;
        TFieldDescriptor field;
        if (source != nullptr) {
            // The cursor finds a stored field of its view in the record through its number.
            field = *source;
            field.Number = static_cast<std::int16_t>(column->SourceFieldNumber);
            shown.push_back(column->SourceFieldNumber);
        } else {
            // An expression (or a field the view shows already) is worked out for every record
            // the cursor hands out.
            field.Number = ++nextComputed;
            field.DataType = column->ResultType;
            field.SubType = column->ResultSubType;
            // The string size drops the terminator that the result size counts, so a ResultSize of
            // 21 gives Size 20.
            field.Size = static_cast<std::uint16_t>(column->ResultType == TFieldDataType::String
                                                        ? column->ResultSize - 1
                                                        : column->ResultSize);
            if (column->ResultType == TFieldDataType::Bcd) field.Decimals = column->ResultScale;
            field.Computed = 1;
            // The position is the column's 1-based place in the new field list, and the cursor
            // receives its own copy of the tree.
            expressions.emplace_back(static_cast<int>(fields.size() + 1),
                                     engine::expr::TExpTreePtr(engine::expr::CopyExpressionTree(
                                         column->Expression.get())));
        }
        field.Name.assign(name);
        fields.push_back(field);
    }
    // The definitions are installed first, since the positions given to SetFieldExpression refer
    // to them.
    table.Cursor->InstallFieldDefs(fields);
    for (auto& [position, expression] : expressions) {
        table.Cursor->SetFieldExpression(position, std::move(expression));
    }
}

// ---- The preparation ----

void TDataQuery::PrepareSelect() {
    // An Identity statement opens no source tables and builds only the result cursor and its
    // layout.
    if (Identity) {
        CreateResultCursor();
        BuildResultLayout();
        return;
    }
    // GROUP BY already yields one row per distinct group, so DISTINCT is dropped and CheckDistinct
    // never runs.
    if (Distinct && !GroupByItems.empty()) Distinct = false;
    OpenSourceTables();
    BindSelectList();
    if (GroupByItems.empty()) {
        if (HavingPresent) {
            RaiseAt(*this, Having.get(),
                    "A GROUP BY clause must exist in order to use the HAVING clause");
        }
        // Aggregates alone, as in SELECT COUNT(*) FROM t, give a single grouped row.
        if (HasAggregates && !HasNonAggregateColumns) {
            SingleGroupedRow = true;
            Grouped = true;
            IndexedAggregate = IsIndexedAggregateStatement();
        }
    }
    // CheckOrderBy sets the column numbers that FindOrderByIndex reads.
    if (OrderByPresent) CheckOrderBy();
    FindOrderByIndex();
    CanBeLive = CanBeLiveResult();
    // WHERE is checked here only for a live candidate. If it reads a field that is not shown, the
    // statement turns canned, and the canned path checks WHERE again.
    if (CanBeLive && WherePresent) {
        VerifyWhere();
        ExtractJoinConditions();
        // The filters of a live result read the fields its view shows.
        CanBeLive = WhereReadsShownFields();
    }

    if (CanBeLive) {
        Live = true;
        TSourceTable& table = *GetFirstSourceTable();
        const bool main = Role == TQueryRole::Top && SetOperation == TSetOperation::None;
        // Only a main statement, neither a sub-query nor a set part, takes a reference on the
        // table. HoldsLiveReference records that it did.
        if (main && table.Cursor->Table() != nullptr) {
            table.Cursor->Table()->AddReference();
            table.HoldsLiveReference = true;
        }
        OpenFunctionTables();
        MapLiveColumns();
        ResultCursor = table.Cursor.get();
        ResultCursor->Modes().StatementResult = true;
        // Sub-queries and set parts read in natural order. Otherwise the ORDER BY index is used,
        // or the primary index when there is none.
        const bool natural = Role == TQueryRole::SubQuery || SetOperation != TSetOperation::None;
        ResultCursor->SwitchIndex(natural        ? engine::cursor::kNaturalOrderIndex
                                  : OrderByIndex ? OrderByIndexNumber
                                                 : engine::cursor::kPrimaryIndexNumber);
        return;
    }

    Live = false;
    AllocateRecordBuffers();
    ChainTables();
    AttachJoinConditions();
    ReverseRightJoins();
    // Without a TOP, the canned path drops any index choice. With one, the search runs again after
    // ChainTables.
    if (Top == -1) {
        OrderByIndex = false;
        OrderByIndexNumber = engine::cursor::kNaturalOrderIndex;
    } else {
        FindOrderByIndex();
    }
    if (WherePresent) {
        VerifyWhere();
        ExtractJoinConditions();
    }
    if (HavingPresent) {
        // HAVING needs all three steps in this order: aggregates bound to sources, then rewritten
        // to result columns, then the rest bound to the result.
        VerifyHaving(1);
        BindHaving();
        VerifyHaving(2);
    }
    // The tables go back to their opening order by Position before they are renumbered.
    SortSourceTables();
    RenumberSourceTables();
    CleanJoins();
    // GROUP BY takes precedence, and DISTINCT has already been cleared when both were given.
    if (!GroupByItems.empty()) {
        CheckGroupBy();
    } else if (Distinct) {
        CheckDistinct();
    }
    if (ScanExpression != nullptr) VerifyScanExpression();
    // Join conditions are checked and split table by table. WHERE is then searched for join
    // conditions again before the connected tables are joined.
    if (SeveralTables) {
        for (const auto& table : SourceTables) table->VerifyJoinConditions();
        for (const auto& table : SourceTables) table->SplitJoinConditions();
        if (WherePresent) ExtractJoinConditions();
        JoinConnectedTables();
    }
    CreateResultCursor();
    BuildResultLayout();
    // Function tables are opened after the result cursor exists, the same as at the end of the
    // live path.
    OpenFunctionTables();
}

}  // namespace engine::sql
