// Source tables and join conditions of a parsed statement, as the parser leaves them: the
// names and positions of FROM items and joined tables, and each JOIN ... ON condition with its
// kind. Opening, binding and join planning build on these objects.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/ExpOwner.h"
#include "engine/expr/ExpTree.h"
#include "platform/core/ShortString.h"

namespace engine::sql {

class TDataQuery;

// 0 cartesian, 1 inner, 2 left outer, 3 right outer.
enum class TJoinKind : std::uint8_t { Cartesian = 0, Inner = 1, LeftOuter = 2, RightOuter = 3 };

class TSourceTable : public engine::expr::TExpColumnSource {
  public:
    TSourceTable(TDataQuery* owner, std::int32_t tableNumber, std::int32_t line,
                 std::int32_t column)
        : Owner(owner), TableNumber(tableNumber), Line(line), Column(column) {}

    // "database\table" names the table of another database; a plain name one of the
    // statement's own. The correlation name follows the table name until one is given.
    void SetTableName(std::string_view name);
    void SetCorrelationName(std::string_view name);

    TDataQuery* Owner;
    std::int32_t TableNumber;  // from 1 within one statement, in text order
    std::int32_t Line;         // position of the item's first token
    std::int32_t Column;
    platform::ShortString TableName;
    platform::ShortString DatabaseName;  // empty: the statement's own database
    platform::ShortString CorrelationName;
    bool CorrelationGiven = false;
    bool Exclusive = false;
};

// One JOIN ... ON: the joined table (owned by the statement's source tables) and the condition.
struct TJoinExpression {
    TSourceTable* Table = nullptr;
    engine::expr::TExpTreePtr Condition;
    TJoinKind Kind = TJoinKind::Inner;
};

}  // namespace engine::sql
