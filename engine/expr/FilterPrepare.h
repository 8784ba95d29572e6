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

#include <array>
#include <cstddef>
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

// A condition prepared as PrepareFilterTree prepares it (without its options), held apart at
// the ANDs the preparation keeps, so that a caller may leave parts out of the tree it takes.
// Every part is prepared, or folded, in the order and with the evaluations of
// PrepareFilterTree; a "column = value" part whose value folds into a constant that is no text
// keeps only that constant until Take builds its comparison (the copies of the comparison and
// of its column, the same as the preparation's). The source tree and the owner outlive the
// object.
class TAndedPreparation {
  public:
    TAndedPreparation(TExpToken* tree, TExpOwner* owner, std::uint32_t localeId);
    TAndedPreparation(const TAndedPreparation&) = delete;
    TAndedPreparation& operator=(const TAndedPreparation&) = delete;

    // The parts, as AndedParts would list those of the prepared tree (a null part included).
    std::size_t PartCount() const { return count_; }
    // A part's node with the fields of its prepared node, and its right operand as prepared:
    // for a part kept as a constant, the source comparison and the constant. Null for a null
    // part (the value also for a node without a right operand).
    const TExpToken* PartNode(std::size_t i) const {
        const TPart& part = At(i);
        return part.Constant != nullptr ? part.Source : part.Prepared.get();
    }
    const TExpToken* PartValue(std::size_t i) const {
        const TPart& part = At(i);
        if (part.Constant != nullptr) return part.Constant.get();
        return part.Prepared != nullptr ? part.Prepared->Right : nullptr;
    }
    // Part i left out of the tree Take makes with leaveOut.
    void LeaveOut(std::size_t i) { At(i).LeftOut = true; }

    // The prepared tree, the tree PrepareFilterTree gives; with leaveOut, without the parts
    // left out, each AND that lost an operand (or has a null one) replaced by its other
    // operand (or by nothing). Once only.
    [[nodiscard]] TExpTreePtr Take(bool leaveOut);

  private:
    struct TPart {
        TExpToken* Source = nullptr;
        TExpTreePtr Prepared;
        TExpTreePtr Constant;  // a part kept as its constant
        bool LeftOut = false;
    };
    TPart& At(std::size_t i) { return i < kInPlace ? inPlace_[i] : more_[i - kInPlace]; }
    const TPart& At(std::size_t i) const {
        return i < kInPlace ? inPlace_[i] : more_[i - kInPlace];
    }
    TPart& NewPart() {
        if (count_ >= kInPlace) more_.emplace_back();
        return At(count_++);
    }
    // node reached by the preparation's Prepare; operand by its fold-or-prepare of an operand.
    void Add(TExpToken* node);
    void AddOperand(TExpToken* operand);
    TExpTreePtr TakeNode(TExpToken* node, std::size_t& next, bool leaveOut);
    TExpTreePtr TakeOperand(TExpToken* operand, std::size_t& next, bool leaveOut);
    TExpTreePtr TakePart(std::size_t i, bool leaveOut);

    static constexpr std::size_t kInPlace = 4;  // the usual few parts; more in more_
    TExpToken* tree_;
    TExpOwner* owner_;
    std::uint32_t localeId_;
    std::array<TPart, kInPlace> inPlace_;
    std::vector<TPart> more_;
    std::size_t count_ = 0;
};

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
