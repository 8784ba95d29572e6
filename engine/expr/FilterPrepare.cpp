#include "engine/expr/FilterPrepare.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/WorkStack.h"
#include "engine/storage/Conversions.h"

namespace engine::expr {

namespace {

using DT = TFieldDataType;
using Kind = TExpTokenKind;
using Op = TExpOperatorCode;

struct TPrepareOptions {
    TExpOwner* Owner;
    std::uint32_t LocaleId;
    bool CaseInsensitive;
    bool NoPartialCompare;
};

TExpTreePtr Prepare(TExpToken* tree, const TPrepareOptions& options);

// A new node with every field of source but none of its operands or arguments.
TExpTreePtr CopyNode(const TExpToken& source) {
    TExpTreePtr copy(new TExpToken);
    copy->Assign(source);
    copy->Left = nullptr;
    copy->Right = nullptr;
    copy->Arguments.clear();
    return copy;
}

// A column-free part becomes a constant of the type of reference; a part with a column is
// prepared.
TExpTreePtr PrepareOrFold(TExpToken* part, const TExpToken& reference,
                          const TPrepareOptions& options) {
    if (part == nullptr) return nullptr;
    if (ContainsColumnReference(part)) return Prepare(part, options);
    return FoldToConstant(reference, part, options.Owner, options.LocaleId);
}

bool IsCaseCall(const TExpToken* node) {
    return node != nullptr && node->Kind == Kind::Function &&
           (node->Code == Op::Upper || node->Code == Op::Lower);
}

// UPPER or LOWER of one column.
bool IsCaseCallOfColumn(const TExpToken* node) {
    if (!IsCaseCall(node)) return false;
    const TExpToken* argument = node->GetArgument(0);
    return argument != nullptr && argument->Kind == Kind::Column;
}

// A constant TRUE that replaces the operand in slot.
void MakeTrueConstant(TExpToken*& slot) {
    FreeExpressionTree(slot);
    slot = new TExpToken;
    slot->Kind = Kind::Constant;
    slot->Text = "TRUE";
    slot->DataType = DT::Boolean;
    slot->SubType = TFieldSubType::None;
    slot->SetValueSize(2);
    slot->WriteValue<std::uint16_t>(1);
    slot->IsNull = false;
}

// The comparison of two TRUE constants: "=" holds for every row, "<>" for none.
void MakeConstantComparison(TExpToken& node) {
    node.Kind = Kind::Binary;
    node.PrefixLength = 0;
    MakeTrueConstant(node.Left);
    MakeTrueConstant(node.Right);
}

bool IsStringConstant(const TExpToken* node) {
    return node != nullptr && node->Kind == Kind::Constant && node->DataType == DT::String;
}

TExpTreePtr FinishComparison(TExpTreePtr copy, const TPrepareOptions& options);

TExpTreePtr PrepareComparison(TExpToken& source, const TPrepareOptions& options) {
    TExpTreePtr copy = CopyNode(source);
    if (IsCaseCallOfColumn(source.Left) && IsCaseCall(source.Right) &&
        source.Left->Code == source.Right->Code) {
        copy->CaseInsensitive = true;
    }
    copy->Left = Prepare(source.Left, options).release();
    copy->Right = PrepareOrFold(source.Right, *source.Left, options).release();
    return FinishComparison(std::move(copy), options);
}

// The comparison's copy with its prepared operands: a text compared with a constant that ends
// in wildcards, or under the case-insensitive option, made a compare node.
TExpTreePtr FinishComparison(TExpTreePtr copy, const TPrepareOptions& options) {
    if ((copy->Code != Op::Equal && copy->Code != Op::NotEqual) || !IsStringConstant(copy->Right)) {
        return copy;
    }
    TExpToken& constant = *copy->Right;
    const bool wildcard = IsTrailingWildcardPattern(constant.StringValue(), '*', 0);
    if (!options.CaseInsensitive && !wildcard) return copy;
    std::string pattern(constant.StringValue());
    copy->Kind = Kind::Compare;
    copy->CaseInsensitive = options.CaseInsensitive;
    copy->PrefixLength = 0;
    if (wildcard && !options.NoPartialCompare) {
        pattern.erase(pattern.find_last_not_of('*') + 1);  // npos + 1 is 0: nothing is left
        if (pattern.empty()) {
            MakeConstantComparison(*copy);
        } else {
            copy->PrefixLength = static_cast<std::int32_t>(pattern.size());
            constant.SetStringValue(pattern);
        }
    }
    return copy;
}

// The literal characters before the trailing "%" of a LIKE pattern, escapes removed; false
// when the pattern is not such a prefix (a "_", characters after an unescaped "%", or a run of
// more than one "%": LIKE does not match "ab" to 'ab%%', while the prefix would).
bool LikePrefix(std::string_view pattern, char escape, std::string& prefix) {
    prefix.clear();
    if (pattern.find('_') != std::string_view::npos) return false;
    if (!IsTrailingWildcardPattern(pattern, '%', escape)) return false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (escape != 0 && c == escape && i + 1 < pattern.size()) {
            prefix.push_back(pattern[i + 1]);
            i += 2;
        } else if (c == '%') {
            break;
        } else {
            prefix.push_back(c);
            ++i;
        }
    }
    return pattern.find_first_not_of('%', i) == std::string_view::npos && pattern.size() - i <= 1;
}

TExpTreePtr PrepareLike(TExpToken& source, const TPrepareOptions& options) {
    TExpTreePtr copy = CopyNode(source);
    TExpToken* value = source.GetArgument(0);
    TExpToken* pattern = source.GetArgument(1);
    TExpToken* escapeArgument = source.GetArgument(2);
    if (IsCaseCallOfColumn(value) && IsCaseCall(pattern) && value->Code == pattern->Code) {
        copy->CaseInsensitive = true;
    }
    copy->SetArgument(0, Prepare(value, options).release());
    if (value != nullptr) copy->SetArgument(1, PrepareOrFold(pattern, *value, options).release());
    char escape = 0;
    if (escapeArgument != nullptr) {
        copy->SetArgument(2, Prepare(escapeArgument, options).release());
        const TExpToken* prepared = copy->GetArgument(2);
        if (prepared != nullptr && !prepared->IsNull) {
            const std::string_view text = prepared->StringValue();
            if (!text.empty()) escape = text.front();
        }
    }
    TExpToken* newPattern = copy->GetArgument(1);
    std::string prefix;
    // A pattern of "%" alone stays LIKE too: it matches every value but NULL, which a constant
    // comparison would not tell apart.
    if (!IsStringConstant(newPattern) || newPattern->IsNull ||
        !LikePrefix(newPattern->StringValue(), escape, prefix) || prefix.empty()) {
        return copy;
    }
    copy->Kind = Kind::Compare;
    copy->Code = source.Code == Op::Like ? Op::Equal : Op::NotEqual;
    copy->Left = copy->GetArgument(0);
    copy->Right = newPattern;
    TExpToken* unused = copy->GetArgument(2);
    FreeExpressionTree(unused);
    copy->Arguments.clear();
    copy->PrefixLength = static_cast<std::int32_t>(prefix.size());
    newPattern->SetStringValue(prefix);
    return copy;
}

// IN with a list, BETWEEN and their NOT forms.
TExpTreePtr PrepareListOrRange(TExpToken& source, const TPrepareOptions& options) {
    TExpTreePtr copy = CopyNode(source);
    TExpToken* value = source.GetArgument(0);
    const auto count = static_cast<std::int32_t>(source.Arguments.size());
    if (IsCaseCallOfColumn(value) && count > 1) {
        bool same = true;
        for (std::int32_t i = 1; i < count && same; ++i) {
            const TExpToken* other = source.GetArgument(i);
            same = IsCaseCall(other) && other->Code == value->Code;
        }
        copy->CaseInsensitive = same;
    }
    copy->SetArgument(0, Prepare(value, options).release());
    for (std::int32_t i = 1; i < count; ++i) {
        TExpToken* argument = source.GetArgument(i);
        copy->SetArgument(
            i, value == nullptr ? nullptr : PrepareOrFold(argument, *value, options).release());
    }
    return copy;
}

TExpTreePtr Prepare(TExpToken* tree, const TPrepareOptions& options) {
    if (tree == nullptr) return nullptr;
    TExpToken& node = *tree;
    switch (node.Kind) {
        case Kind::Unary: {
            if (!ContainsColumnReference(node.Left)) {
                return FoldToConstant(node, &node, options.Owner, options.LocaleId);
            }
            TExpTreePtr copy = CopyNode(node);
            copy->Left = Prepare(node.Left, options).release();
            return copy;
        }
        case Kind::Binary: {
            if (node.Code >= Op::Equal && node.Code <= Op::LessEqual) {
                return PrepareComparison(node, options);
            }
            TExpTreePtr copy = CopyNode(node);
            copy->Left = PrepareOrFold(node.Left, *node.Left, options).release();
            copy->Right = PrepareOrFold(node.Right, *node.Right, options).release();
            return copy;
        }
        case Kind::Extended:
            switch (node.Code) {
                case Op::Like:
                case Op::NotLike:
                    return PrepareLike(node, options);
                case Op::InSubQuery:
                case Op::NotInSubQuery: {
                    TExpTreePtr copy = CopyNode(node);
                    copy->SetArgument(0, Prepare(node.GetArgument(0), options).release());
                    copy->SetArgument(1, Prepare(node.GetArgument(1), options).release());
                    return copy;
                }
                default:
                    return PrepareListOrRange(node, options);
            }
        case Kind::Column:
        case Kind::Constant:
            return CopyNode(node);
        case Kind::Function: {
            TExpTreePtr copy = CopyNode(node);
            const auto count = static_cast<std::int32_t>(node.Arguments.size());
            for (std::int32_t i = 0; i < count; ++i) {
                TExpToken* argument = node.GetArgument(i);
                copy->SetArgument(i, argument == nullptr
                                         ? nullptr
                                         : PrepareOrFold(argument, *argument, options).release());
            }
            return copy;
        }
        default:
            return nullptr;
    }
}

// A constant of an evaluated value, in the reference's type when that holds it exactly.
TExpTreePtr ConstantOfValue(const TExpToken& reference, const TExpToken& value) {
    TExpTreePtr constant(new TExpToken);
    constant->Kind = Kind::Constant;
    constant->AssignValue(value);
    if (constant->DataType == DT::String || constant->DataType == reference.DataType) {
        return constant;
    }
    // Wide enough for every fixed-size layout (a BCD record is the largest).
    std::array<std::uint8_t, 64> converted{};
    if (reference.Size <= 0 || reference.Size > static_cast<std::int32_t>(converted.size())) {
        return constant;
    }
    if (!constant->IsNull) {
        bool overflow = false;
        if (!ConvertScalarValue(constant->DataType, constant->Value(), reference.DataType, overflow,
                                converted.data(), reference.Scale) ||
            overflow) {
            return constant;
        }
        // Only a value the reference's type holds exactly is taken over: 7.5 against an integer
        // column, or 100000 against a smallint one, keeps its own type, so that the comparison
        // still selects what it says.
        std::array<std::uint8_t, 64> back{};
        const std::size_t own = engine::storage::StoredValueSize(constant->DataType, 0);
        if (own == 0 || own > back.size() ||
            !ConvertScalarValue(reference.DataType, converted.data(), constant->DataType, overflow,
                                back.data(), constant->Scale) ||
            overflow || std::memcmp(back.data(), constant->Value(), own) != 0) {
            return constant;
        }
        constant->ReserveValueBuffer(reference.Size);
        std::memcpy(constant->Value(), converted.data(), static_cast<std::size_t>(reference.Size));
    }
    constant->DataType = reference.DataType;
    constant->SubType = reference.SubType;
    constant->Size = reference.Size;
    constant->Scale = reference.Scale;
    return constant;
}

}  // namespace

TExpTreePtr FoldToConstant(const TExpToken& reference, TExpToken* subTree, TExpOwner* owner,
                           std::uint32_t localeId) {
    EvaluateExpression(subTree, nullptr, owner, localeId);
    return ConstantOfValue(reference, *subTree);
}

TExpTreePtr PrepareFilterTree(TExpToken* tree, TExpOwner* owner, std::uint32_t localeId,
                              bool caseInsensitive, bool noPartialCompare) {
    return Prepare(tree, TPrepareOptions{owner, localeId, caseInsensitive, noPartialCompare});
}

// ---- A condition prepared in parts ----

namespace {

bool IsAnd(const TExpToken* node) {
    return node != nullptr && node->Kind == Kind::Binary && node->Code == Op::And;
}

// Whether Prepare makes node a comparison of its left column with its right operand folded,
// with no change of its own fields (no UPPER or LOWER call: a column).
bool IsColumnEquality(const TExpToken& node) {
    return node.Kind == Kind::Binary && node.Code == Op::Equal && node.Left != nullptr &&
           node.Left->Kind == Kind::Column && node.Right != nullptr &&
           !ContainsColumnReference(node.Right);
}

// The comparison Prepare makes of source (IsColumnEquality) and its folded right operand.
TExpTreePtr ColumnComparison(const TExpToken& source, TExpTreePtr constant) {
    TExpTreePtr copy = CopyNode(source);
    copy->Left = CopyNode(*source.Left).release();
    copy->Right = constant.release();
    return copy;
}

}  // namespace

TAndedPreparation::TAndedPreparation(TExpToken* tree, TExpOwner* owner, std::uint32_t localeId)
    : tree_(tree), owner_(owner), localeId_(localeId) {
    Add(tree);
}

// Prepare's own steps: an AND is copied with each operand folded or prepared; any other node
// is one part.
void TAndedPreparation::Add(TExpToken* node) {
    if (IsAnd(node)) {
        AddOperand(node->Left);
        AddOperand(node->Right);
        return;
    }
    TPart& part = NewPart();
    part.Source = node;
    const TPrepareOptions options{owner_, localeId_, false, false};
    if (node == nullptr || !IsColumnEquality(*node)) {
        part.Prepared = Prepare(node, options);
        return;
    }
    // PrepareComparison's steps: the copies of the node and its column evaluate nothing, so
    // only the fold is done here.
    TExpTreePtr constant = FoldToConstant(*node->Left, node->Right, owner_, localeId_);
    if (IsStringConstant(constant.get())) {
        part.Prepared = FinishComparison(ColumnComparison(*node, std::move(constant)), options);
        return;
    }
    part.Constant = std::move(constant);
}

// PrepareOrFold of an operand against itself.
void TAndedPreparation::AddOperand(TExpToken* operand) {
    if (operand != nullptr && ContainsColumnReference(operand)) {
        Add(operand);
        return;
    }
    TPart& part = NewPart();
    part.Source = operand;
    if (operand != nullptr) part.Prepared = FoldToConstant(*operand, operand, owner_, localeId_);
}

TExpTreePtr TAndedPreparation::Take(bool leaveOut) {
    std::size_t next = 0;
    return TakeNode(tree_, next, leaveOut);
}

TExpTreePtr TAndedPreparation::TakeNode(TExpToken* node, std::size_t& next, bool leaveOut) {
    if (!IsAnd(node)) return TakePart(next++, leaveOut);
    TExpTreePtr left = TakeOperand(node->Left, next, leaveOut);
    TExpTreePtr right = TakeOperand(node->Right, next, leaveOut);
    if (leaveOut && (left == nullptr || right == nullptr)) {
        return left != nullptr ? std::move(left) : std::move(right);
    }
    TExpTreePtr copy = CopyNode(*node);
    copy->Left = left.release();
    copy->Right = right.release();
    return copy;
}

TExpTreePtr TAndedPreparation::TakeOperand(TExpToken* operand, std::size_t& next, bool leaveOut) {
    // AddOperand's choice: any other operand than an AND with a column is one part.
    if (IsAnd(operand) && ContainsColumnReference(operand)) {
        return TakeNode(operand, next, leaveOut);
    }
    return TakePart(next++, leaveOut);
}

TExpTreePtr TAndedPreparation::TakePart(std::size_t i, bool leaveOut) {
    TPart& part = At(i);
    if (leaveOut && part.LeftOut) return nullptr;
    if (part.Constant != nullptr) return ColumnComparison(*part.Source, std::move(part.Constant));
    return std::move(part.Prepared);
}

void CollectFoldedConstants(TExpToken* tree, std::vector<TExpToken*>& constants) {
    TWorkStack<TExpToken*> work{tree};
    while (!work.empty()) {
        TExpToken* node = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        switch (node->Kind) {
            case Kind::Unary:
                work.push_back(node->Left);
                break;
            case Kind::Binary:
            case Kind::Compare:
                work.push_back(node->Left);
                work.push_back(node->Right);
                break;
            case Kind::Extended:
            case Kind::Function:
                work.insert_end(node->Arguments.begin(), node->Arguments.end());
                break;
            case Kind::Constant:
                if (node->ConstantSource != nullptr) constants.push_back(node);
                break;
            default:
                break;
        }
    }
}

void RefreshFoldedConstant(TExpToken* node, TExpOwner* owner, std::uint32_t localeId) {
    // A value of the constant's own type (or a text) is taken as it is, as FoldToConstant
    // would, without a node made and freed per evaluation.
    TExpToken* source = node->ConstantSource;
    EvaluateExpression(source, nullptr, owner, localeId);
    if (source->DataType == DT::String || source->DataType == node->DataType) {
        node->AssignValue(*source);
        return;
    }
    const TExpTreePtr value = ConstantOfValue(*node, *source);
    node->AssignValue(*value);
}

void PreEvaluateConstants(TExpToken* tree, TExpOwner* owner, std::uint32_t localeId) {
    std::vector<TExpToken*> constants;
    CollectFoldedConstants(tree, constants);
    for (TExpToken* node : constants) RefreshFoldedConstant(node, owner, localeId);
}

}  // namespace engine::expr
