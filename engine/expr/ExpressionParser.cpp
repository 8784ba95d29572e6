// The expression parser: its owner and the nodes it creates (see ExpressionParser.h).
#include "engine/expr/ExpressionParser.h"

namespace engine::expr {

TExpressionParser::TExpressionParser(TExpOwner* owner) : owner_(owner) {}

TExpToken* TExpressionParser::NewTokenNode() const {
    auto* node = new TExpToken;
    node->Text = GetRememberedText();
    node->Line = rememberedLine_;
    node->Column = RememberedColumn();
    node->OwnerQuery = OwningQuery;
    return node;
}

}  // namespace engine::expr
