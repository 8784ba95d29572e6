// Defaults of the owner hooks (see ExpOwner.h): an owner without the facility.
#include "engine/expr/ExpOwner.h"

#include "engine/expr/ExpToken.h"

namespace engine::expr {

bool TExpOwner::BindColumn(TExpToken& /*column*/) {
    return false;
}

void TExpOwner::ReadColumnValue(TExpToken& /*column*/, const std::uint8_t* /*record*/) {}

void TExpOwner::AddParameter(TExpToken& /*marker*/) {}

TExpOwner* TExpOwner::CreateSubQuery(TExpOwner* /*parserOwner*/) {
    return nullptr;
}

std::string TExpOwner::ParseSubQuery(TExpressionParser& /*parser*/, TExpOwner* /*parent*/) {
    return {};
}

bool TExpOwner::TestSubQuery(TExpToken& holder, const TExpToken& value) {
    // An owner without sub-queries (a cursor testing a filter) leaves the answer to the
    // sub-query that holds the node.
    if (holder.OwnerQuery != nullptr && holder.OwnerQuery != this) {
        return holder.OwnerQuery->TestSubQuery(holder, value);
    }
    return false;
}

TExpColumnSource* TExpOwner::AddFunctionTable(std::string_view /*tableName*/) {
    return nullptr;
}

std::int32_t TExpOwner::LastAutoInc(TExpColumnSource* /*table*/) {
    return 0;
}

bool TExpOwner::TextSearch(const TExpToken& /*column*/, std::string_view /*words*/,
                           std::string_view /*text*/) {
    return false;
}

std::int32_t TExpOwner::TextOccurs(const TExpToken& /*column*/, std::string_view /*words*/,
                                   std::string_view /*text*/) {
    return 0;
}

}  // namespace engine::expr
