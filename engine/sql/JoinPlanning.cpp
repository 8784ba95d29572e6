// Join planning and ordering: the source tables, the JOIN ... ON conditions and the WHERE
// comparisons that link two tables become one join tree with the driving table at its root;
// RIGHT OUTER JOINs are turned around, conditions that cannot be evaluated in walk order are
// refused, and at execution a smaller inner-joined table may become the driver.
//
// Guarantees: the planning steps either leave a tree in which every join condition refers only
// to its joined table and tables earlier in the walk, or raise the statement's parse error at
// the condition or table that prevents it. Join ordering changes the driver only when every
// condition still refers to earlier tables and the conditions stay at least as optimised.
#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/SqlTreeTools.h"
#include "engine/storage/Locales.h"
#include "engine/storage/SqlText.h"

namespace engine::sql {

using engine::expr::TExpOperatorCode;
using engine::expr::TExpToken;
using engine::expr::TExpTokenKind;

namespace {

constexpr std::string_view kJoinOptimizationError = "Internal error: join optimization error";

using tree::ColumnsOnBothSides;
using tree::FirstPositioned;
using tree::IsComparison;

// The join tree's owners looked up at once: for each kind, the first table in list order with
// a join of that kind to a table (what TDataQuery::FindJoinOwner finds), and the chain queries
// over them answered once per table. Valid while the joins do not change.
class TJoinOwners {
  public:
    explicit TJoinOwners(const TDataQuery& query) : tableCount_(query.SourceTables.size()) {
        for (const auto& source : query.SourceTables) {
            for (const auto& join : source->Joins) {
                // The first owner in list order stays.
                owners_[static_cast<std::size_t>(join->Kind)].emplace(join->JoinedTable,
                                                                      source.get());
            }
        }
    }

    TSourceTable* Owner(TJoinKind kind, const TSourceTable* table) const {
        const auto& owners = owners_[static_cast<std::size_t>(kind)];
        const auto found = owners.find(table);
        return found == owners.end() ? nullptr : found->second;
    }

    // TDataQuery::IsTargetInChain: the table, or a table above it through inner joins, is the
    // target of a join of the kind. Each table's answer is kept for the tables that reach it.
    bool IsTargetInChain(TJoinKind kind, const TSourceTable* table) {
        auto& known = inChain_[static_cast<std::size_t>(kind)];
        std::vector<const TSourceTable*> path;
        bool result = false;
        for (std::size_t steps = 0; table != nullptr && steps <= tableCount_; ++steps) {
            if (const auto found = known.find(table); found != known.end()) {
                result = found->second;
                break;
            }
            path.push_back(table);
            if (Owner(kind, table) != nullptr) {
                result = true;
                break;
            }
            table = Owner(TJoinKind::Inner, table);
        }
        for (const TSourceTable* visited : path) known.emplace(visited, result);
        return result;
    }

    // TDataQuery::FindChainRoot: the owners followed upwards, inner first, else left outer,
    // else right outer, to the topmost table.
    TSourceTable* FindChainRoot(TSourceTable* table) {
        std::vector<TSourceTable*> path;
        TSourceTable* root = table;
        for (std::size_t steps = 0; table != nullptr && steps <= tableCount_; ++steps) {
            if (const auto found = roots_.find(table); found != roots_.end()) {
                root = found->second;
                break;
            }
            path.push_back(table);
            root = table;
            TSourceTable* owner = UpwardOwner(table);
            if (owner == nullptr) break;
            table = owner;
        }
        if (path.size() > tableCount_) return root;  // a loop: nothing kept
        for (TSourceTable* visited : path) roots_.emplace(visited, root);
        return root;
    }

    TSourceTable* UpwardOwner(const TSourceTable* table) const {
        TSourceTable* owner = Owner(TJoinKind::Inner, table);
        if (owner == nullptr) owner = Owner(TJoinKind::LeftOuter, table);
        if (owner == nullptr) owner = Owner(TJoinKind::RightOuter, table);
        return owner;
    }

  private:
    std::size_t tableCount_;
    std::array<std::unordered_map<const TSourceTable*, TSourceTable*>, 4> owners_;
    std::array<std::unordered_map<const TSourceTable*, bool>, 4> inChain_;
    std::unordered_map<const TSourceTable*, TSourceTable*> roots_;
};

}  // namespace

bool TDataQuery::ConditionUsesEarlierTables(TExpToken* condition, std::int32_t position) {
    std::vector<TExpToken*> work{condition};
    while (!work.empty()) {
        TExpToken* node = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        if (node->Kind == TExpTokenKind::Column) {
            auto* statement = dynamic_cast<TDataQuery*>(node->OwnerQuery);
            if (statement != nullptr && statement != this) {
                // A reference into an IN sub-query: its own tables, unless its result is canned.
                if (statement->Role == TQueryRole::SubQuery && !statement->Live) continue;
            }
            const TSourceTable* table = ColumnTable(*node);
            if (table == nullptr || table->Position > position) return false;
            continue;
        }
        work.push_back(node->Left);
        work.push_back(node->Right);
        work.insert(work.end(), node->Arguments.begin(), node->Arguments.end());
    }
    return true;
}

// ---- Queries over the join tree ----

TSourceTable* TDataQuery::FindJoinOwner(TJoinKind kind, const TSourceTable* table) const {
    for (const auto& source : SourceTables) {
        if (source->HasJoin(kind, table)) return source.get();
    }
    return nullptr;
}

bool TDataQuery::IsInnerJoinTarget(const TSourceTable* table) const {
    return FindJoinOwner(TJoinKind::Inner, table) != nullptr;
}

bool TDataQuery::IsTargetInChain(TJoinKind kind, const TSourceTable* table) const {
    // The owners looked up once: a walk up a long chain asks for one owner per step.
    return TJoinOwners(*this).IsTargetInChain(kind, table);
}

TSourceTable* TDataQuery::FindChainRoot(TSourceTable* table) const {
    return TJoinOwners(*this).FindChainRoot(table);
}

bool TDataQuery::IsJoinTargetElsewhere(const TJoin& join, const TSourceTable* table) const {
    for (const auto& source : SourceTables) {
        for (const auto& other : source->Joins) {
            if (other.get() != &join && other->Kind != TJoinKind::Cartesian &&
                other->JoinedTable == table) {
                return true;
            }
        }
    }
    return false;
}

bool TDataQuery::IsBelow(const TSourceTable* top, const TSourceTable* table) {
    // A table reached along two paths (a cartesian link and a join) is walked once, so the
    // answer is exact however the joins branch and meet.
    std::vector<const TSourceTable*> work{top};
    std::unordered_set<const TSourceTable*> visited{top};
    while (!work.empty()) {
        const TSourceTable* node = work.back();
        work.pop_back();
        for (const auto& join : node->Joins) {
            if (join->JoinedTable == table) return true;
            if (visited.insert(join->JoinedTable).second) work.push_back(join->JoinedTable);
        }
    }
    return false;
}

// ---- The planning steps ----

void TDataQuery::ChainTables() {
    for (std::size_t i = 0; i + 1 < SourceTables.size(); ++i) {
        SourceTables[i]->AddJoin(TJoinKind::Cartesian, nullptr, SourceTables[i + 1].get());
    }
}

namespace {

// The owner a JOIN ... ON condition gives its joined table (see AttachJoinConditions).
TSourceTable* FindJoinOwnerOfCondition(TDataQuery& query, TExpToken* node,
                                       const TSourceTable* joined) {
    if (node == nullptr) return nullptr;
    const auto tableOf = [&query](TExpToken* side) -> TSourceTable* {
        TExpToken* column = engine::expr::FindFirstColumn(side);
        return column == nullptr ? nullptr : query.ColumnTable(*column);
    };
    if (node->Kind == TExpTokenKind::Unary) {
        return FindJoinOwnerOfCondition(query, node->Left, joined);
    }
    if (node->Kind == TExpTokenKind::Binary &&
        (node->Code == TExpOperatorCode::And || node->Code == TExpOperatorCode::Or)) {
        TSourceTable* left = FindJoinOwnerOfCondition(query, node->Left, joined);
        TSourceTable* right = FindJoinOwnerOfCondition(query, node->Right, joined);
        if (left == nullptr) return right;
        if (right == nullptr) return left;
        return right->Position > left->Position ? right : left;
    }
    if (ColumnsOnBothSides(node)) {
        TSourceTable* left = tableOf(node->Left);
        if (left != nullptr && left != joined) return left;
        TSourceTable* right = tableOf(node->Right);
        if (right != nullptr && right != joined) {
            // The joined table's column goes to the right.
            if (left == joined) tree::ReverseComparison(node);
            return right;
        }
        return nullptr;
    }
    if (node->Kind == TExpTokenKind::Extended || node->Kind == TExpTokenKind::Function) {
        for (TExpToken* argument : node->Arguments) {
            std::vector<TExpToken*> work{argument};
            while (!work.empty()) {
                TExpToken* part = work.back();
                work.pop_back();
                if (part == nullptr) continue;
                if (part->Kind == TExpTokenKind::Column) {
                    TSourceTable* table = query.ColumnTable(*part);
                    if (table != nullptr && table != joined) return table;
                    continue;
                }
                work.push_back(part->Right);
                work.push_back(part->Left);
                work.insert(work.end(), part->Arguments.rbegin(), part->Arguments.rend());
            }
        }
    }
    return nullptr;
}

}  // namespace

void TDataQuery::AttachJoinConditions() {
    for (auto& expression : JoinConditions) {
        TSourceTable* joined = expression->Table;
        TExpToken* condition = expression->Condition.get();
        if (condition == nullptr) continue;
        const TExpToken* at = FirstPositioned(condition);
        TSourceTable* owner = FindJoinOwnerOfCondition(*this, condition, joined);
        if (owner == nullptr) {
            Checker().RaiseErrorAt(at->Line, at->Column,
                                   "JOIN clause expression for table " +
                                       joined->CorrelationName.str() + " is invalid");
        }
        if (owner->Position >= joined->Position ||
            !ConditionUsesEarlierTables(condition, joined->Position)) {
            Checker().RaiseErrorAt(at->Line, at->Column,
                                   "Table correlation name " + owner->CorrelationName.str() +
                                       " in JOIN clause expression is invalid");
        }
        TJoin& join = owner->AddJoin(expression->Kind, expression->Condition.release(), joined);
        // The side of an outer join that its unmatched rows read NULL in.
        join.Nullable.clear();
        if (expression->Kind == TJoinKind::LeftOuter) join.Nullable.push_back(joined);
        if (expression->Kind == TJoinKind::RightOuter) {
            for (const auto& table : SourceTables) {
                if (table->FromItem == joined->FromItem &&
                    table->TableNumber < joined->TableNumber) {
                    join.Nullable.push_back(table.get());
                }
            }
        }
    }
}

void TDataQuery::ReverseRightJoins() {
    // Without a right outer join no table is the target of one: nothing to turn.
    const bool rightJoins =
        std::any_of(SourceTables.begin(), SourceTables.end(), [](const auto& s) {
            return std::any_of(s->Joins.begin(), s->Joins.end(), [](const auto& join) {
                return join->Kind == TJoinKind::RightOuter;
            });
        });
    if (!rightJoins) return;
    // Each turn removes a right outer join; the count bounds the loop.
    for (std::size_t turns = 0; turns <= SourceTables.size() * SourceTables.size(); ++turns) {
        TSourceTable* target = nullptr;
        TJoinOwners owners(*this);
        for (const auto& table : SourceTables) {
            if (owners.IsTargetInChain(TJoinKind::RightOuter, table.get())) {
                target = table.get();
                break;
            }
        }
        if (target == nullptr) return;
        if (Kind != TStatementKind::Select &&
            owners.FindChainRoot(target) == GetFirstSourceTable()) {
            Checker().RaiseErrorAt(
                target->Line, target->Column,
                target->TableName.str() + " table cannot be the target of a RIGHT OUTER JOIN");
        }
        RestructureJoin(TJoinKind::RightOuter, target);
        RenumberSourceTables();
    }
    RaiseExecutionError(kJoinOptimizationError);
}

void TDataQuery::RestructureJoin(TJoinKind kind, TSourceTable* table) {
    // The chain of owners above the table, found before any edge turns (turning the edges above
    // an owner never changes which table owns the one below it); then each edge is turned from
    // the top down.
    const TJoinOwners owners(*this);
    std::vector<TSourceTable*> chain{table};
    for (;;) {
        TSourceTable* below = chain.back();
        TSourceTable* owner = owners.Owner(kind, below);
        if (owner == nullptr && kind == TJoinKind::RightOuter) {
            owner = owners.Owner(TJoinKind::Inner, below);
        }
        if (owner == nullptr) owner = owners.Owner(TJoinKind::Cartesian, below);
        if (owner == nullptr) break;
        if (chain.size() > SourceTables.size()) RaiseExecutionError(kJoinOptimizationError);
        chain.push_back(owner);
    }
    for (std::size_t i = chain.size() - 1; i-- > 0;) TurnJoin(chain[i], chain[i + 1]);
}

void TDataQuery::TurnJoin(TSourceTable* table, TSourceTable* owner) {
    const auto found =
        std::find_if(owner->Joins.begin(), owner->Joins.end(),
                     [table](const auto& join) { return join->JoinedTable == table; });
    if (found == owner->Joins.end()) RaiseExecutionError(kJoinOptimizationError);
    const bool ownerHadSeveral = owner->Joins.size() > 1;
    std::unique_ptr<TJoin> join = std::move(*found);
    owner->Joins.erase(found);
    join->DropFilter();
    join->Owner = table;
    join->JoinedTable = owner;
    join->ReverseComparisons();
    if (join->Kind == TJoinKind::RightOuter) join->Kind = TJoinKind::LeftOuter;
    const std::size_t at = std::min(table->LastJoinReferencing(*join), table->Joins.size());
    table->Joins.insert(table->Joins.begin() + static_cast<std::ptrdiff_t>(at), std::move(join));

    // The table moves before its former owner in the list (and so in the walk).
    const auto indexOf = [this](const TSourceTable* t) {
        for (std::size_t i = 0; i < SourceTables.size(); ++i) {
            if (SourceTables[i].get() == t) return i;
        }
        RaiseExecutionError(kJoinOptimizationError);
    };
    const auto moveBefore = [&](const TSourceTable* moved, const TSourceTable* before) {
        const std::size_t from = indexOf(moved);
        const std::size_t to = indexOf(before);
        if (from < to) return;
        std::unique_ptr<TSourceTable> item = std::move(SourceTables[from]);
        SourceTables.erase(SourceTables.begin() + static_cast<std::ptrdiff_t>(from));
        SourceTables.insert(SourceTables.begin() + static_cast<std::ptrdiff_t>(to),
                            std::move(item));
    };
    if (ownerHadSeveral) {
        moveBefore(table, owner);
        for (const auto& other : table->Joins) {
            if (other->JoinedTable != owner) moveBefore(other->JoinedTable, owner);
        }
    } else {
        std::swap(SourceTables[indexOf(table)], SourceTables[indexOf(owner)]);
    }
}

void TDataQuery::ExtractJoinConditions() {
    struct TExtractor {
        TDataQuery& Query;

        void ToScan(TExpToken*& slot) const {
            TExpToken* node = slot;
            slot = nullptr;
            Query.AddScanCondition(node);
        }

        TSourceTable* TableOfSide(TExpToken* side) const {
            const TTableSet set = Query.GetConditionTables(side);
            if (set.Names.size() != 1) return nullptr;
            TSourceTable* table = Query.FindSourceTable(set.Names[0]);
            if (table == nullptr) {
                Query.RaiseExecutionError(
                    "Internal error: cannot validate table correlation names involved in join");
            }
            return table;
        }

        // Whether the node left the WHERE.
        bool Extract(TExpToken*& slot) const {
            TExpToken* node = slot;
            if (node == nullptr) return false;
            if (node->Kind == TExpTokenKind::Unary && node->Code == TExpOperatorCode::Not) {
                if (Query.ConditionOnManyTables(node) || Query.HasJoinComparison(node)) {
                    ToScan(slot);
                    return true;
                }
                Extract(node->Left);
                if (node->Left == nullptr) {
                    engine::expr::FreeExpressionTree(slot);
                    return true;
                }
                return false;
            }
            if (node->Kind == TExpTokenKind::Binary && node->Code == TExpOperatorCode::Or &&
                (Query.ConditionOnManyTables(node) || Query.HasJoinComparison(node))) {
                ToScan(slot);
                return true;
            }
            if (node->Kind == TExpTokenKind::Binary &&
                (node->Code == TExpOperatorCode::And || node->Code == TExpOperatorCode::Or)) {
                const bool left = Extract(node->Left);
                const bool right = Extract(node->Right);
                if (!left && !right) return false;
                TExpToken* rest = left ? node->Right : node->Left;
                node->Left = nullptr;
                node->Right = nullptr;
                engine::expr::FreeExpressionTree(slot);
                slot = rest;
                if (rest != nullptr) rest->Parent = nullptr;
                return rest == nullptr;
            }
            if (ColumnsOnBothSides(node)) return ExtractComparison(slot);
            if (IsComparison(node) || node->Kind == TExpTokenKind::Extended ||
                node->Kind == TExpTokenKind::Function) {
                if (IsComparison(node) && !engine::expr::ContainsColumnReference(node->Left)) {
                    tree::ReverseComparison(node);
                }
                if (Query.ConditionOnManyTables(node)) {
                    ToScan(slot);
                    return true;
                }
            }
            return false;
        }

        bool ExtractComparison(TExpToken*& slot) const {
            TExpToken* node = slot;
            if (Query.ConditionOnManyTables(node->Left) ||
                Query.ConditionOnManyTables(node->Right)) {
                ToScan(slot);
                return true;
            }
            TSourceTable* a = TableOfSide(node->Left);
            TSourceTable* b = TableOfSide(node->Right);
            if (a == nullptr || b == nullptr || a == b) return false;
            const auto reverse = [&] {
                tree::ReverseComparison(node);
                std::swap(a, b);
            };
            if (b->Position < a->Position) reverse();
            if (!a->HasJoin(TJoinKind::Inner, b)) {
                if (a->HasJoin(TJoinKind::LeftOuter, b) || b->HasJoin(TJoinKind::LeftOuter, a)) {
                    ToScan(slot);
                    return true;
                }
                if (b->HasJoin(TJoinKind::Inner, a)) {
                    reverse();
                } else if (Query.IsInnerJoinTarget(b)) {
                    if (IsBelow(a, b) || Query.IsInnerJoinTarget(a)) {
                        ToScan(slot);
                        return true;
                    }
                    if (Query.Kind != TStatementKind::Select && a == Query.GetFirstSourceTable()) {
                        Query.RestructureJoin(TJoinKind::Inner, b);
                        Query.RenumberSourceTables();
                    } else {
                        reverse();
                        b->Position = a->Position + 1;
                        b->SetJoinPositions();
                    }
                }
            }
            if (node->Right->Kind != TExpTokenKind::Constant &&
                engine::expr::ContainsConstant(node->Right)) {
                ToScan(slot);
                return true;
            }
            slot = nullptr;
            node->Parent = nullptr;
            a->AddJoin(TJoinKind::Inner, node, b);
            Query.SeveralTables = true;
            return true;
        }
    };
    const TExtractor extractor{*this};
    TExpToken* where = Where.release();
    extractor.Extract(where);
    Where.reset(where);
    if (Where == nullptr) WherePresent = false;
}

void TDataQuery::CleanJoins() {
    // How many joins other than cartesian lead to each table (what IsJoinTargetElsewhere
    // counts). Only cartesian joins are removed below without an error, so the counts hold.
    std::unordered_map<const TSourceTable*, std::size_t> targeted;
    for (const auto& table : SourceTables) {
        for (const auto& join : table->Joins) {
            if (join->Kind != TJoinKind::Cartesian) ++targeted[join->JoinedTable];
        }
    }
    for (const auto& table : SourceTables) {
        for (std::size_t i = table->Joins.size(); i-- > 0;) {
            TJoin& join = *table->Joins[i];
            const auto found = targeted.find(join.JoinedTable);
            const std::size_t others = (found == targeted.end() ? 0 : found->second) -
                                       (join.Kind != TJoinKind::Cartesian ? 1 : 0);
            const bool elsewhere = others > 0;
            const bool cartesianToDriver =
                join.Kind == TJoinKind::Cartesian && join.JoinedTable->Position == 1;
            if (!elsewhere && !cartesianToDriver) continue;
            if (elsewhere && join.Kind != TJoinKind::Cartesian) {
                const TExpToken* at =
                    join.Condition != nullptr ? FirstPositioned(join.Condition.get()) : nullptr;
                const std::int32_t line = at != nullptr ? at->Line : join.JoinedTable->Line;
                const std::int32_t column = at != nullptr ? at->Column : join.JoinedTable->Column;
                Checker().RaiseErrorAt(line, column,
                                       "Table correlation name " +
                                           join.JoinedTable->CorrelationName.str() +
                                           " is the target of multiple join conditions in the "
                                           "WHERE or JOIN clause");
            }
            table->Joins.erase(table->Joins.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// ---- Joins along the comparisons of the scan expression ----
//
// The steps above join a table to the first table the WHERE compares it with; a comparison with
// a table that is already joined, or that stands below in the list, goes to the scan expression,
// and the table stays linked to its neighbour in the list by a cartesian join. With the FROM
// list out of the comparisons' order, the walk then reads every combination of tables that the
// comparisons connect and tests each on the whole row: for tables of ten rows, ten times the rows
// for each such link. Where that happens (more cartesian joins than groups of tables that no
// comparison connects, less one), the tree of a SELECT of comma-listed tables is built again:
// from the driver, each table is joined to the first table already in the tree that it is
// compared with, by equality first; the comparisons between a table and its owner make the
// join's condition, the others stay in the scan expression; groups of tables without comparison
// between them hang from the driver by cartesian joins; the source tables take the walk's order.
// A tree that walks no such product stays as the steps above made it.

namespace {

// A comparison of a column expression of one table with one of another, neither holding a
// constant: what a join's condition can be.
struct TLink {
    TExpToken* Node = nullptr;
    std::size_t Left = 0, Right = 0;  // the tables of the two sides, by list index
    bool Equal = false;
};

// The operands of the AND tree's top: its conjuncts in text order.
void CollectConjuncts(TExpToken* node, std::vector<TExpToken*>& conjuncts) {
    if (tree::IsOperator(node, TExpOperatorCode::And) && node->Kind == TExpTokenKind::Binary) {
        CollectConjuncts(node->Left, conjuncts);
        CollectConjuncts(node->Right, conjuncts);
    } else if (node != nullptr) {
        conjuncts.push_back(node);
    }
}

// The conjuncts taken out of the tree, whose AND nodes are freed.
void TakeConjuncts(TExpToken* node, std::vector<TExpToken*>& conjuncts) {
    if (tree::IsOperator(node, TExpOperatorCode::And) && node->Kind == TExpTokenKind::Binary) {
        TakeConjuncts(node->Left, conjuncts);
        TakeConjuncts(node->Right, conjuncts);
        node->Left = nullptr;
        node->Right = nullptr;
        engine::expr::FreeExpressionTree(node);
    } else if (node != nullptr) {
        node->Parent = nullptr;
        conjuncts.push_back(node);
    }
}

// Groups of tables that links connect.
class TTableGroups {
  public:
    explicit TTableGroups(std::size_t count) : parent_(count), groups_(count) {
        for (std::size_t i = 0; i < count; ++i) parent_[i] = i;
    }
    std::size_t Find(std::size_t i) {
        while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    void Unite(std::size_t a, std::size_t b) {
        a = Find(a);
        b = Find(b);
        if (a == b) return;
        parent_[b] = a;
        --groups_;
    }
    std::size_t Count() const { return groups_; }

  private:
    std::vector<std::size_t> parent_;
    std::size_t groups_;
};

constexpr std::size_t kNoTable = static_cast<std::size_t>(-1);

// Each source table's position in the statement's list.
using TTablePositions = std::unordered_map<const TSourceTable*, std::size_t>;

// The one table of the statement that a side's columns belong to, or kNoTable.
std::size_t SideTable(TDataQuery& query, const TTablePositions& indexOf, TExpToken* side) {
    if (engine::expr::ContainsConstant(side)) return kNoTable;
    std::size_t table = kNoTable;
    std::vector<TExpToken*> work{side};
    while (!work.empty()) {
        TExpToken* node = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        switch (node->Kind) {
            case TExpTokenKind::Column: {
                auto* statement = dynamic_cast<TDataQuery*>(node->OwnerQuery);
                if (statement != nullptr && statement != &query) return kNoTable;
                const auto found = indexOf.find(query.ColumnTable(*node));
                if (found == indexOf.end() || (table != kNoTable && table != found->second)) {
                    return kNoTable;
                }
                table = found->second;
                break;
            }
            case TExpTokenKind::Unary:
            case TExpTokenKind::Binary:
            case TExpTokenKind::Function:
                work.push_back(node->Left);
                work.push_back(node->Right);
                work.insert(work.end(), node->Arguments.begin(), node->Arguments.end());
                break;
            default:
                return kNoTable;
        }
    }
    return table;
}

// The comparison as a link between two different tables of the statement; false when it is
// none.
bool LinkOf(TDataQuery& query, const TTablePositions& indexOf, TExpToken* node, TLink& link) {
    if (!ColumnsOnBothSides(node)) return false;
    link.Node = node;
    link.Left = SideTable(query, indexOf, node->Left);
    link.Right = SideTable(query, indexOf, node->Right);
    link.Equal = node->Code == TExpOperatorCode::Equal;
    return link.Left != kNoTable && link.Right != kNoTable && link.Left != link.Right;
}

// The tree the links make: tables joined in the order they are reached from the first table, by
// equalities while there are any, then by another comparison; an unreached table starts a new
// group.
struct TJoinTree {
    std::vector<std::size_t> Owner;    // the table each one hangs from; kNoTable for a root
    std::vector<std::size_t> Reached;  // in the order the tables are reached
    std::vector<std::size_t> Roots;
};

TJoinTree BuildJoinTree(std::size_t count, const std::vector<TLink>& links) {
    std::vector<std::vector<std::size_t>> linksOf(count);
    for (std::size_t i = 0; i < links.size(); ++i) {
        linksOf[links[i].Left].push_back(i);
        linksOf[links[i].Right].push_back(i);
    }
    TJoinTree built;
    built.Owner.assign(count, kNoTable);
    std::vector<bool> placed(count, false);
    const auto place = [&](std::size_t table, std::size_t from) {
        placed[table] = true;
        built.Owner[table] = from;
        built.Reached.push_back(table);
    };
    const auto other = [&](const TLink& link, std::size_t table) {
        return link.Left == table ? link.Right : link.Left;
    };
    std::vector<std::size_t>& reached = built.Reached;
    std::size_t next = 0;
    for (std::size_t root = 0; root < count; ++root) {
        if (placed[root]) continue;
        built.Roots.push_back(root);
        place(root, kNoTable);
        for (;;) {
            for (; next < reached.size(); ++next) {
                const std::size_t from = reached[next];
                for (const std::size_t i : linksOf[from]) {
                    const std::size_t to = other(links[i], from);
                    if (links[i].Equal && !placed[to]) place(to, from);
                }
            }
            bool grew = false;
            for (std::size_t k = 0; k < reached.size() && !grew; ++k) {
                for (const std::size_t i : linksOf[reached[k]]) {
                    const std::size_t to = other(links[i], reached[k]);
                    if (!placed[to]) {
                        place(to, reached[k]);
                        grew = true;
                        break;
                    }
                }
            }
            if (!grew) break;
        }
    }
    return built;
}

// The source tables in walk order from the driver: each table, then what hangs from it, join
// by join.
std::vector<std::size_t> WalkOrder(const TSourceTable* driver, const TTablePositions& indexOf) {
    std::vector<std::size_t> walk;
    std::vector<const TSourceTable*> work{driver};
    while (!work.empty()) {
        const TSourceTable* table = work.back();
        work.pop_back();
        walk.push_back(indexOf.at(table));
        for (auto join = table->Joins.rbegin(); join != table->Joins.rend(); ++join) {
            work.push_back((*join)->JoinedTable);
        }
    }
    return walk;
}

}  // namespace

void TDataQuery::JoinConnectedTables() {
    if (Kind != TStatementKind::Select || SourceTables.size() < 2 || !JoinConditions.empty() ||
        ScanExpression == nullptr) {
        return;
    }
    const std::size_t count = SourceTables.size();
    TTablePositions indexOf;
    for (std::size_t i = 0; i < count; ++i) indexOf.emplace(SourceTables[i].get(), i);

    // The links of the joins (only comma-listed tables joined by comparisons of two tables) and
    // of the scan expression.
    std::vector<TLink> links;
    std::size_t innerJoins = 0;
    for (const auto& table : SourceTables) {
        if (table->ScanCondition != nullptr) return;
        for (const auto& join : table->Joins) {
            if (join->Kind == TJoinKind::Cartesian) continue;
            if (join->Kind != TJoinKind::Inner || join->Condition == nullptr) return;
            ++innerJoins;
            std::vector<TExpToken*> parts;
            CollectConjuncts(join->Condition.get(), parts);
            const std::size_t owner = indexOf.at(table.get());
            const std::size_t joined = indexOf.at(join->JoinedTable);
            for (TExpToken* part : parts) {
                TLink link;
                if (!LinkOf(*this, indexOf, part, link) ||
                    std::min(link.Left, link.Right) != std::min(owner, joined) ||
                    std::max(link.Left, link.Right) != std::max(owner, joined)) {
                    return;
                }
                links.push_back(link);
            }
        }
    }
    std::vector<TExpToken*> scanParts;
    CollectConjuncts(ScanExpression.get(), scanParts);
    for (TExpToken* part : scanParts) {
        TLink link;
        if (LinkOf(*this, indexOf, part, link)) links.push_back(link);
    }
    TTableGroups groups(count);
    for (const TLink& link : links) groups.Unite(link.Left, link.Right);
    // The trees of inner joins that cartesian joins link: one per group when nothing is walked
    // as a product.
    if (count - innerJoins <= groups.Count()) return;

    // Every link leaves its tree; the scan expression keeps the rest.
    std::unordered_set<const TExpToken*> isLink;
    for (const TLink& link : links) isLink.insert(link.Node);
    for (const auto& table : SourceTables) {
        for (const auto& join : table->Joins) {
            std::vector<TExpToken*> parts;
            TakeConjuncts(join->Condition.release(), parts);
        }
        table->FreeJoins();
    }
    std::vector<TExpToken*> rest;
    {
        std::vector<TExpToken*> parts;
        TakeConjuncts(ScanExpression.release(), parts);
        for (TExpToken* part : parts) {
            if (isLink.count(part) == 0) rest.push_back(part);
        }
    }

    // The tree: tables joined in the order they are reached from the driver (BuildJoinTree).
    const TJoinTree joinTree = BuildJoinTree(count, links);
    const std::vector<std::size_t>& owner = joinTree.Owner;
    const std::vector<std::size_t>& roots = joinTree.Roots;

    // The joins: each table's comparisons with its owner, the owner's side on the left.
    std::vector<TSourceTable*> tables;
    for (const auto& table : SourceTables) tables.push_back(table.get());
    std::vector<std::vector<TExpToken*>> joinParts(count);
    for (const TLink& link : links) {
        const bool down = owner[link.Right] == link.Left;
        const bool up = owner[link.Left] == link.Right;
        if (!down && !up) {
            rest.push_back(link.Node);
            continue;
        }
        if (up) tree::ReverseComparison(link.Node);
        joinParts[down ? link.Right : link.Left].push_back(link.Node);
    }
    for (const std::size_t table : joinTree.Reached) {
        if (owner[table] == kNoTable) continue;
        for (TExpToken* part : joinParts[table]) {
            part->Parent = nullptr;
            tables[owner[table]]->AddJoin(TJoinKind::Inner, part, tables[table]);
        }
    }
    for (std::size_t k = 1; k < roots.size(); ++k) {
        tables[roots[0]]->AddJoin(TJoinKind::Cartesian, nullptr, tables[roots[k]]);
    }
    for (TExpToken* part : rest) AddScanCondition(part);
    ScanExpressionRemains = ScanExpression != nullptr;

    const std::vector<std::size_t> walk = WalkOrder(tables[roots[0]], indexOf);
    if (walk.size() != count) RaiseExecutionError(kJoinOptimizationError);
    std::vector<std::unique_ptr<TSourceTable>> ordered;
    for (const std::size_t table : walk) ordered.push_back(std::move(SourceTables[table]));
    SourceTables = std::move(ordered);
    RenumberSourceTables();
}

// ---- Join ordering ----

std::uint8_t TDataQuery::JoinOptimisationLevel() {
    std::uint8_t level = 2;
    for (const auto& table : SourceTables) {
        for (const auto& join : table->Joins) {
            if (join->Condition == nullptr) continue;
            engine::expr::TExpTreePtr rewritten = join->RewriteCondition();
            join->OptimizeLevel = join->JoinedTable->Cursor->OptimizeFilterExpression(
                rewritten.get(), JoinOptimizeCosts);
            level =
                engine::cursor::TTableCursor::CombineAndOptimizeLevels(level, join->OptimizeLevel);
        }
    }
    return level;
}

namespace {

// The candidate for a new driver (see CanImproveJoinOrder), or nullptr.
TSourceTable* DriverCandidate(TDataQuery& query) {
    TSourceTable* best = nullptr;
    std::int32_t bestCount = 0;
    for (const auto& source : query.SourceTables) {
        if (source->ScanCondition != nullptr) return nullptr;
    }
    TJoinOwners owners(query);
    const std::unordered_set<const TSourceTable*> tried(query.JoinOrderList.begin(),
                                                        query.JoinOrderList.end());
    TSourceTable* first = query.GetFirstSourceTable();
    for (std::size_t i = 0; i < query.SourceTables.size(); ++i) {
        TSourceTable* table = query.SourceTables[i].get();
        if (i == 0 && query.Kind != TStatementKind::Select) continue;
        TSourceTable* owner = owners.Owner(TJoinKind::Inner, table);
        if (owner == nullptr) continue;
        if (owners.IsTargetInChain(TJoinKind::LeftOuter, owner)) continue;
        if (query.Kind != TStatementKind::Select && owners.FindChainRoot(table) == first) {
            continue;
        }
        if (tried.count(table) > 0) continue;
        const std::int32_t count = table->Cursor->GetRecordCount();
        if (best == nullptr || count < bestCount) {
            best = table;
            bestCount = count;
        }
    }
    return best;
}

}  // namespace

bool TDataQuery::CanImproveJoinOrder() {
    if (NoJoinOptimize || SourceTables.empty()) return false;
    TSourceTable* candidate = DriverCandidate(*this);
    TSourceTable* driver = GetFirstSourceTable();
    return candidate != nullptr && candidate != driver &&
           candidate->Cursor->GetRecordCount() < driver->Cursor->GetRecordCount();
}

TSourceTable* TDataQuery::PickDriver() {
    TSourceTable* driver = GetFirstSourceTable();
    TSourceTable* candidate = DriverCandidate(*this);
    if (candidate != nullptr && candidate != driver &&
        candidate->Cursor->GetRecordCount() < driver->Cursor->GetRecordCount()) {
        RestructureJoin(TJoinKind::Inner, candidate);
        RenumberSourceTables();
    }
    return driver;
}

void TDataQuery::RestoreDriver(TSourceTable* driver) {
    RestructureJoin(TJoinKind::Inner, driver);
    RenumberSourceTables();
}

bool TDataQuery::AllJoinConditionsValid() {
    for (const auto& table : SourceTables) {
        for (const auto& join : table->Joins) {
            if (join->Condition != nullptr &&
                !ConditionUsesEarlierTables(join->Condition.get(), join->JoinedTable->Position)) {
                return false;
            }
        }
    }
    return true;
}

void TDataQuery::OrderJoins() {
    const std::uint8_t before = JoinOptimisationLevel();
    const bool plan = PlanRequested();
    if (plan) {
        WritePlanLine("Join Ordering");
        WritePlanLine("-------------");
        WritePlanLine({});
        WritePlanLine(DescribeJoins());
        WritePlanLine({});
        if (!NoJoinOptimize) {
            WritePlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
            WritePlanLine(
                "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the "
                "optimizer to leave the joins in their declared order");
            WritePlanLine({});
        }
    }
    JoinOrderList.clear();
    bool attempted = false;
    bool changed = false;
    for (std::size_t attempt = 0; attempt < SourceTables.size(); ++attempt) {
        if (!CanImproveJoinOrder()) break;
        attempted = true;
        TSourceTable* oldDriver = PickDriver();
        JoinOrderList.push_back(GetFirstSourceTable());
        const std::uint8_t after = JoinOptimisationLevel();
        if ((before != 2 || after == 2) && (before != 1 || after != 0) &&
            AllJoinConditionsValid()) {
            changed = true;
            break;
        }
        RestoreDriver(oldDriver);
    }
    if (!plan) return;
    if (changed) {
        WritePlanLine("Optimized Join Ordering");
        WritePlanLine("-----------------------");
        WritePlanLine({});
        WritePlanLine(DescribeJoins());
        WritePlanLine({});
    } else if (!attempted && NoJoinOptimize) {
        WritePlanLine(
            "The joins have not been attempted to be optimized due to the inclusion of the "
            "NOJOINOPTIMIZE clause");
    } else {
        WritePlanLine("The joins are already in optimal order and cannot be optimized any further");
    }
    WritePlanLine({});
}

std::string TDataQuery::DescribeJoins() const {
    const TSourceTable* driver = GetFirstSourceTable();
    if (driver == nullptr) return {};
    const auto named = [](const TSourceTable& table) {
        return table.TableName.str() + " table (" + table.CorrelationName.str() + ")";
    };
    std::string text = "The driver table is the " + named(*driver);
    for (const auto& table : SourceTables) {
        for (const auto& join : table->Joins) {
            text +=
                "\r\n\r\nThe " + named(*table) + " is joined to the " + named(*join->JoinedTable);
            const std::string kindName(
                engine::storage::JoinTypeName(static_cast<std::uint8_t>(join->Kind)).view());
            if (join->Kind == TJoinKind::Cartesian) {
                text += " with a " + kindName;
                continue;
            }
            text += " with the " + kindName + " expression:\r\n\r\n";
            const std::string condition = engine::expr::ExpressionToText(join->Condition.get());
            const std::string scan =
                engine::expr::ExpressionToText(join->JoinedTable->ScanCondition.get());
            if (!condition.empty() && !scan.empty()) {
                text += condition + " AND " + scan;
            } else {
                text += condition.empty() ? scan : condition;
            }
        }
    }
    return text;
}

}  // namespace engine::sql
