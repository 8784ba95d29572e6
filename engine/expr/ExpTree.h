// Expression tree routines: copying, freeing, comparing, walking, rewriting and printing trees
// of TExpToken nodes.
//
// The parser, the type checker, the table cursor and the SQL engine share these routines. A
// tree is reached through its root; each node refers to its operands (Left, Right) and
// arguments, which belong to the tree (see ExpToken.h for what a node owns).
//
// Guarantees: every routine here walks a tree with a work list of its own instead of the call
// stack, so no depth of tree can exhaust the stack; a chain of ten thousand ANDs is copied,
// freed, compared and printed like any other tree. None of them raises, except for running out
// of memory; a copy that fails frees what it has made.
//
// The caller guarantees: a tree is a tree (no node is reached twice, no cycles). Source,
// OwnerQuery, Parent and ConstantSource are references the routines copy, never follow.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expr/ExpToken.h"

namespace engine::expr {

// Frees every node of tree (operands, then arguments, then the node) and sets tree to null;
// nothing for null.
void FreeExpressionTree(TExpToken*& tree);

// Owns a whole tree and frees it with FreeExpressionTree.
struct TExpTreeDeleter {
    void operator()(TExpToken* tree) const { FreeExpressionTree(tree); }
};
using TExpTreePtr = std::unique_ptr<TExpToken, TExpTreeDeleter>;

// A deep copy: every node, operand and argument is a new node with every field of the node it
// copies (Assign, and its line and column); absent arguments stay absent. The copy shares
// Source, OwnerQuery, ConstantSource and Parent with the tree it copies. Null for null.
[[nodiscard]] TExpToken* CopyExpressionTree(const TExpToken* tree);

// The number of nodes of a tree (operands and arguments included); 0 for null.
std::size_t CountTreeNodes(const TExpToken* tree);

// Two nulls are equal, a null and a tree are not. Otherwise the Left operands, the Right
// operands, the argument counts and each argument pair must be equal (absent with absent), and
// the nodes must agree by SameNode. Text, Source, line and column are not compared.
bool SameExpressionTree(const TExpToken* tree1, const TExpToken* tree2);

// The text form of a tree (empty for null), used in plan texts:
//   unary: its Text ("-x"); NOT: "NOT", a blank and the operand;
//   binary and compare: left, blank, Text, blank, right;
//   LIKE, NOT LIKE, IN and NOT IN with a sub-query: argument 0, blank, Text, then a blank and
//     each further argument ("Name LIKE 'a%' '!'" for an ESCAPE character);
//   IN and NOT IN with a list: "x IN (1 , 2)"; BETWEEN: "x BETWEEN 1 AND 2";
//   functions: "SUBSTRING(a,2,3)", "LTRIM(LEADING  ,a)", "CAST(a,CHAR(10))", "EXTRACT(YEAR,d)";
//   column, constant and any other node: its Text.
// An operand whose operator binds less tightly than its place in the text allows is put in
// parentheses ("(a + b) * c"), so that the text reads back as the same tree.
std::string ExpressionToText(const TExpToken* tree);

// Rewrites of one node.
void MirrorCompareOperator(TExpToken& node);    // > and < exchange, >= and <= exchange
TExpToken* SwapOperands(TExpToken* node);       // Left and Right exchange; returns node
TExpToken* ReverseComparison(TExpToken* node);  // mirror, then swap: the same meaning
// A takes B's place in the Left or Right slot of B's parent and B takes A's; afterwards A's
// Parent is B's former parent and B's Parent is A's former parent. A parent that holds neither
// in its Left or Right keeps its slots.
void SwapTreeNodes(TExpToken* a, TExpToken* b);
// An empty tree becomes condition; otherwise a new AND node (Kind binary, Code And, DataType
// boolean) with the old tree as Left and condition as Right replaces the tree.
void AppendAndCondition(TExpToken*& tree, TExpToken* condition);

// Containment tests; each walks the tree by Kind (see ExpTree.cpp for their deviations).
bool ContainsNotOperator(const TExpToken* tree);
bool ContainsColumnReference(const TExpToken* tree);
bool ContainsColumnOutsideAggregate(const TExpToken* tree);
bool ContainsConstant(const TExpToken* tree);
bool ContainsTextSearch(const TExpToken* tree);
bool ContainsAggregate(const TExpToken* tree);
// A value that two evaluations on the same row may give differently: the clock, a random
// number, a GUID, the last auto-increment values, a custom function or a sub-query.
bool ContainsUnsteadyValue(const TExpToken* tree);

// The first column node in left-to-right order (Left before Right, arguments in order); null
// when there is none.
TExpToken* FindFirstColumn(TExpToken* tree);

// The node that stands last in the source text: through unary operands and the operands of
// binary and compare nodes, the one with the greatest (Line, Column), the right one on a tie;
// any other node is its own answer. Errors found on a tree are reported at its position.
TExpToken* FindLastPositionedNode(TExpToken* tree);

// The aggregates' names (upper case) and codes.
inline constexpr std::array<std::pair<std::string_view, TExpOperatorCode>, 7> kAggregateNames = {{
    {"SUM", TExpOperatorCode::Sum},
    {"RUNSUM", TExpOperatorCode::RunSum},
    {"COUNT", TExpOperatorCode::Count},
    {"MIN", TExpOperatorCode::Min},
    {"MAX", TExpOperatorCode::Max},
    {"AVG", TExpOperatorCode::Avg},
    {"STDDEV", TExpOperatorCode::StdDev},
}};

// Sum, RunSum, Count, Min, Max, Avg or StdDev for the names SUM, RUNSUM, COUNT, MIN, MAX, AVG
// and STDDEV in any case; None for any other name.
TExpOperatorCode AggregateCode(std::string_view name);
bool IsAggregateCode(TExpOperatorCode code);

// Whether pattern can be compared as a prefix: its wildcards, escaped ones apart, form one run
// at its end (or it is nothing but wildcards). escape 0 is none.
bool IsTrailingWildcardPattern(std::string_view pattern, char wildcard, char escape);

// ---- The serialised form (for sending a filter to a database server) ----
//
// Nodes in pre-order (a node, its Left tree, its Right tree, its arguments), each a run of
// fields, every field a 32-bit little-endian length and that many bytes: Text, Kind (1),
// Code (1), OptimizeLevel (1), Name, FieldNumber (2), Size (4), Value (Size bytes), IsNull (1),
// PrefixLength (4), CaseInsensitive (1), the reserved byte (1), DataType (1), SubType (1),
// Scale (1), LeftOffset (4), RightOffset (4), argument count (4), ArgumentsOffset (4). An offset
// is the buffer position where that part's first node starts, 0 when the part is absent.

// Appends tree to buffer and returns the number of bytes written (0 for null). Absent argument
// entries are left out. A buffer that would pass 4 GiB raises std::length_error.
std::size_t WriteExpressionTree(const TExpToken* tree, std::vector<std::uint8_t>& buffer);

// Reads the tree that starts at position; on success moves position past its last field and
// returns the tree (the caller owns it). Bytes that do not form a tree in that order (a field
// running past the buffer, a width that does not match, an offset that is not where its part
// starts, more arguments than the bytes can hold) give null and leave position alone.
[[nodiscard]] TExpToken* ReadExpressionTree(std::span<const std::uint8_t> buffer,
                                            std::size_t& position);

// The older numbering of node kinds: ConvertToOldNodeKinds renumbers every node (4 to 12, 5 to
// 4, 6 to 5, 7 to 6, 8 to 10), ConvertFromOldNodeKinds undoes it (4 to 5, 5 to 6, 6 to 7, 10 to
// 8, 12 to 4).
void ConvertToOldNodeKinds(TExpToken* tree);
void ConvertFromOldNodeKinds(TExpToken* tree);

}  // namespace engine::expr
