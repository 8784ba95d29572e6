// Filter preparation: folding column-free parts of a checked tree into constants, and rewriting
// a filter tree so that the filter optimiser can use indexes on it.
//
// PrepareFilterTree makes a new tree from a checked one (VerifyExpression):
// - column-free operands become constants of the type of the column side they meet
//   ("Amount > 10 + 5" compares with the constant 15 of Amount's type, "Small > 100000" with a
//   smallint 32767);
// - "=" and "<>" of a text with a constant whose only wildcards are a trailing run of "*"
//   become prefix compares ("Nome = 'Ab*'" compares the first 2 characters with 'Ab'); a
//   pattern of "*" alone makes "=" TRUE and "<>" FALSE for every row;
// - with the case-insensitive option every "=" and "<>" of a text with a constant becomes a
//   case-insensitive compare;
// - LIKE with a pattern that is a non-empty plain prefix and one trailing "%" (no "_") becomes
//   a prefix compare of the pattern's literal characters (escaped ones unescaped); "%" alone
//   and a run of several "%" stay LIKE, whose matching differs from a prefix on NULL and on a
//   value that ends with the prefix;
// - comparisons, LIKE, IN and BETWEEN of UPPER(column) or LOWER(column) with calls of the same
//   function carry the CaseInsensitive hint for the optimiser.
// The source tree is left as it is, except that folded sub-trees keep their evaluated values.
// The new nodes share Source and OwnerQuery with the source tree, and their Parent fields still
// name the source tree's nodes.
//
// Errors of evaluation while folding (a floating-point error of a constant part, an owner's
// error) pass on; nothing is left allocated then.
//
// The caller guarantees: the tree was checked (so its depth is bounded by the checker's limit)
// and the owner outlives the call.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/expr/ExpOwner.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpTree.h"

namespace engine::expr {

// Evaluates subTree without a record and returns a new constant with its value. A text keeps
// its own type; any other value is converted to reference's type and scale (clamped to the
// target's range) and takes reference's DataType, SubType, Size and Scale. A value that does
// not convert to reference's type keeps its own type.
[[nodiscard]] TExpTreePtr FoldToConstant(const TExpToken& reference, TExpToken* subTree,
                                         TExpOwner* owner, std::uint32_t localeId);

// The prepared copy of tree (see above); null for a null tree and for compare nodes, which
// only this routine makes.
[[nodiscard]] TExpTreePtr PrepareFilterTree(TExpToken* tree, TExpOwner* owner,
                                            std::uint32_t localeId, bool caseInsensitive,
                                            bool noPartialCompare);

// Every constant of tree that keeps a source expression (ConstantSource: a value taken from
// outside the filtered table, such as another table's current row or a parameter) is evaluated
// anew with FoldToConstant against itself and takes the new value. Walks operands, compare
// operands and the arguments of extended operators and functions.
void PreEvaluateConstants(TExpToken* tree, TExpOwner* owner, std::uint32_t localeId);
// The constants of tree that stand for another expression (ConstantSource), in the order
// PreEvaluateConstants takes them; and one such constant evaluated again. A caller that
// evaluates the same tree for many rows collects them once.
void CollectFoldedConstants(TExpToken* tree, std::vector<TExpToken*>& constants);
void RefreshFoldedConstant(TExpToken* node, TExpOwner* owner, std::uint32_t localeId);

}  // namespace engine::expr
