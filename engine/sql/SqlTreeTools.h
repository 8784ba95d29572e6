// Small questions about expression trees that the SQL engine's planning, preparation and
// execution files share: comparisons, positions for messages, plan notes.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpTree.h"

namespace engine::sql::tree {

using engine::expr::TExpOperatorCode;
using engine::expr::TExpToken;
using engine::expr::TExpTokenKind;

inline constexpr std::string_view kTextSearchNote =
    "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for "
    "any I/O costs";
inline constexpr std::string_view kNotNote =
    "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due "
    "to the need for an additional record scan to remove deleted records";

// "=", "<>", ">", "<", ">=" or "<=" between two operands.
inline bool IsComparison(const TExpToken* node) {
    return node != nullptr && node->Kind == TExpTokenKind::Binary &&
           node->Code >= TExpOperatorCode::Equal && node->Code <= TExpOperatorCode::LessEqual;
}

// A comparison with a column on either side.
inline bool ColumnsOnBothSides(const TExpToken* node) {
    return IsComparison(node) && engine::expr::ContainsColumnReference(node->Left) &&
           engine::expr::ContainsColumnReference(node->Right);
}

inline bool IsOperator(const TExpToken* node, TExpOperatorCode code) {
    return node != nullptr &&
           (node->Kind == TExpTokenKind::Binary || node->Kind == TExpTokenKind::Unary) &&
           node->Code == code;
}

// The operator's text after its code (plan texts print a node's text).
inline void SetComparisonText(TExpToken& node) {
    switch (node.Code) {
        case TExpOperatorCode::Greater:
            node.Text = ">";
            break;
        case TExpOperatorCode::Less:
            node.Text = "<";
            break;
        case TExpOperatorCode::GreaterEqual:
            node.Text = ">=";
            break;
        case TExpOperatorCode::LessEqual:
            node.Text = "<=";
            break;
        default:
            break;
    }
}

// The comparison turned around with the same meaning ("a > b" becomes "b < a"), its text too.
inline TExpToken* ReverseComparison(TExpToken* node) {
    engine::expr::ReverseComparison(node);
    if (node != nullptr) SetComparisonText(*node);
    return node;
}

inline void MirrorCompareOperator(TExpToken& node) {
    engine::expr::MirrorCompareOperator(node);
    SetComparisonText(node);
}

// Calls visit for every node of the tree, the node before its operands and arguments.
template <typename F>
void ForEachNode(TExpToken* node, const F& visit) {
    if (node == nullptr) return;
    visit(*node);
    ForEachNode(node->Left, visit);
    ForEachNode(node->Right, visit);
    for (TExpToken* argument : node->Arguments) ForEachNode(argument, visit);
}

// The node of the tree's first token in the text (through operators and the arguments of LIKE,
// IN and BETWEEN; a call is its name): where a message about the tree points.
inline const TExpToken* FirstPositioned(const TExpToken* tree) {
    const TExpToken* best = tree;
    std::vector<const TExpToken*> work{tree};
    while (!work.empty()) {
        const TExpToken* node = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        if (node->Line > 0 && (best->Line <= 0 || std::pair(node->Line, node->Column) <
                                                      std::pair(best->Line, best->Column))) {
            best = node;
        }
        if (node->Kind == TExpTokenKind::Unary || node->Kind == TExpTokenKind::Binary ||
            node->Kind == TExpTokenKind::Compare) {
            work.push_back(node->Left);
            work.push_back(node->Right);
        } else if (node->Kind == TExpTokenKind::Extended) {
            work.insert(work.end(), node->Arguments.begin(), node->Arguments.end());
        }
    }
    return best;
}

}  // namespace engine::sql::tree
