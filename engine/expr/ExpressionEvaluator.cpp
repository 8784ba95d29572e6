// The walk of the evaluator: a checked tree computed bottom-up for one row (see
// ExpressionEvaluator.h). The operators and value conversions it applies are in ExpOperators.cpp,
// the functions in ExpFunctions.cpp, which evaluates its arguments through the context's walk.
#include "engine/expr/ExpressionEvaluator.h"

#include <cmath>
#include <string>

#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/SqlText.h"

namespace engine::expr {

using DT = TFieldDataType;
using Code = TExpOperatorCode;
using Kind = TExpTokenKind;

namespace {

// Evaluates the LIKE, IN and BETWEEN forms, whose operands are arguments rather than Left and
// Right. The node is never null afterwards, and its value is a 16-bit truth, 1 or 0. Any other
// code writes 0.
void EvaluateExtended(TExpToken& node, const TEvalContext& context) {
    node.IsNull = false;
    const auto arg = [&](std::int32_t i) { return node.GetArgument(i); };
    bool truth = false;
    switch (node.Code) {
        case Code::Like:
        case Code::NotLike: {
            TExpToken* value = arg(0);
            TExpToken* pattern = arg(1);
            detail::EvaluateNode(*value, context);
            detail::EvaluateNode(*pattern, context);
            char escape = 0;
            // The escape character is the first byte of argument 2's stored value, read without
            // evaluating that argument. When the argument or its value is absent, escape stays 0,
            // which means none.
            if (const TExpToken* e = arg(2); e != nullptr && e->Value() != nullptr) {
                escape = static_cast<char>(e->Value()[0]);
            }
            // A null value or a null pattern leaves truth false, so LIKE gives 0 and NOT LIKE
            // gives 1.
            if (!value->IsNull && !pattern->IsNull) {
                const std::string_view v = detail::TextOf(*value);
                const std::string_view p = detail::TextOf(*pattern);
                // Texts end at their terminator inside the buffer; a text filling its buffer
                // without one is matched from a terminated copy.
                const auto terminated = [](std::string_view text) {
                    return text.data() != nullptr && text.data()[text.size()] == '\0';
                };
                if (terminated(v) && terminated(p)) {
                    truth = engine::storage::MatchLikePattern(context.LocaleId, v.data(), p.data(),
                                                              escape);
                } else {
                    // The copies give the matcher terminated strings when either view lacks a
                    // terminator just past its end.
                    const std::string vc(v);
                    const std::string pc(p);
                    truth = engine::storage::MatchLikePattern(context.LocaleId, vc.c_str(),
                                                              pc.c_str(), escape);
                }
            }
            if (node.Code == Code::NotLike) truth = !truth;
            break;
        }
        case Code::InList:
        case Code::NotInList: {
            TExpToken* value = arg(0);
            detail::EvaluateNode(*value, context);
            const auto count = static_cast<std::int32_t>(node.Arguments.size());
            // The loop stops at the first equal item and skips absent items. For x IN (1 , 2 , 3)
            // with x = 2, item 1 compares false and item 2 compares true. Item 3 is then never
            // evaluated.
            for (std::int32_t i = 1; i < count && !truth; ++i) {
                TExpToken* item = arg(i);
                if (item == nullptr) continue;
                detail::EvaluateNode(*item, context);
                detail::CompareValues(Code::Equal, *value, *item, context.LocaleId, truth);
            }
            if (node.Code == Code::NotInList) truth = !truth;
            break;
        }
        case Code::InSubQuery:
        case Code::NotInSubQuery: {
            TExpToken* value = arg(0);
            TExpToken* holder = arg(1);
            detail::EvaluateNode(*value, context);
            // The evaluating owner answers; the holder's OwnerQuery is the sub-query itself.
            TExpOwner* query = context.Owner != nullptr ? context.Owner : holder->OwnerQuery;
            truth = query != nullptr && query->TestSubQuery(*holder, *value);
            if (node.Code == Code::NotInSubQuery) truth = !truth;
            break;
        }
        case Code::Between:
        case Code::NotBetween: {
            TExpToken* value = arg(0);
            TExpToken* low = arg(1);
            TExpToken* high = arg(2);
            // All three operands are evaluated before any comparison, and both bounds are
            // inclusive.
            detail::EvaluateNode(*value, context);
            detail::EvaluateNode(*low, context);
            detail::EvaluateNode(*high, context);
            detail::CompareValues(Code::GreaterEqual, *value, *low, context.LocaleId, truth);
            // The upper comparison runs only when the lower one held, and truth is cleared first
            // so that its result alone decides. For x = 5 BETWEEN 1 AND 4, 5 >= 1 holds and 5 <= 4
            // fails, giving 0; NOT BETWEEN gives 1.
            if (truth) {
                truth = false;
                detail::CompareValues(Code::LessEqual, *value, *high, context.LocaleId, truth);
            }
            if (node.Code == Code::NotBetween) truth = !truth;
            break;
        }
        default:
            break;
    }
    node.WriteValue<std::uint16_t>(truth ? 1 : 0);
}

// Raised when a column node is evaluated with no owner to read the row from. The message names the
// column.
[[noreturn]] void RaiseIllegalColumn(const TExpToken& node) {
    const std::string message =
        "Internal error: Column \"" + std::string(node.Name.view()) + "\" specified illegally";
    engine::storage::CurrentEngine().RaiseError(engine::storage::KESTRA_SQLPARSE,
                                                {.Message = message});
}
}  // namespace

namespace detail {

// Dispatches on Kind. Each operator kind evaluates its operands first and then writes its own
// value and null flag into the node, so every node reached holds its value for this row. Kinds not
// listed, such as constants, keep the value they already hold.
void EvaluateNode(TExpToken& node, const TEvalContext& context) {
    switch (node.Kind) {
        case Kind::Unary:
            node.IsNull = false;
            EvaluateNode(*node.Left, context);
            ApplyUnaryOperator(node.Code, *node.Left, node);
            break;
        case Kind::Binary:
            node.IsNull = false;
            // AND and OR evaluate Right first and skip Left when Right decides: a Right of 0 gives
            // AND 0, and a nonzero Right gives OR 1. For a AND b with b false, b is evaluated, the
            // result is 0, and a is not evaluated.
            if (node.Code == Code::And || node.Code == Code::Or) {
                EvaluateNode(*node.Right, context);
                const std::uint16_t right = node.Right->ReadValue<std::uint16_t>();
                if ((node.Code == Code::And && right == 0) ||
                    (node.Code == Code::Or && right != 0)) {
                    WriteTruth(node, right != 0);
                    return;
                }
                EvaluateNode(*node.Left, context);
                const std::uint16_t left = node.Left->ReadValue<std::uint16_t>();
                WriteTruth(node, node.Code == Code::And ? (left != 0 && right != 0)
                                                        : (left != 0 || right != 0));
                return;
            }
            EvaluateNode(*node.Left, context);
            EvaluateNode(*node.Right, context);
            ApplyBinaryOperator(node.Code, *node.Left, *node.Right, context.LocaleId, node);
            // A non-null float result that is infinite or NaN raises a floating-point error naming
            // the node's Text.
            if (node.DataType == DT::Float && !node.IsNull &&
                !std::isfinite(node.ReadValue<double>())) {
                RaiseFloatingPointError(context, node.Text);
            }
            break;
        case Kind::Compare:
            node.IsNull = false;
            EvaluateNode(*node.Left, context);
            EvaluateNode(*node.Right, context);
            // When the left operand is text, the comparison honours the node's PrefixLength and
            // CaseInsensitive settings. Other types go through the binary operator routine.
            if (IsTextType(node.Left->DataType)) {
                CompareStringsWithOptions(node.Code, node.PrefixLength, node.CaseInsensitive,
                                          context.LocaleId, node, *node.Right, *node.Left);
            } else {
                ApplyBinaryOperator(node.Code, *node.Left, *node.Right, context.LocaleId, node);
            }
            break;
        case Kind::Extended:
            EvaluateExtended(node, context);
            break;
        case Kind::Column:
            node.IsNull = false;
            // Reading a column needs an owner, so a missing one raises before any read.
            if (context.Owner == nullptr) RaiseIllegalColumn(node);
            context.Owner->ReadColumnValue(node, context.Record);
            break;
        case Kind::Function:
            node.IsNull = false;
            EvaluateFunction(node, context);
            break;
        default:
            break;
    }
}
}  // namespace detail

// ---- Public routines ----

void EvaluateExpression(TExpToken* tree, const TEvalContext& context) {
    // A null tree evaluates nothing and raises nothing.
    if (tree != nullptr) detail::EvaluateNode(*tree, context);
}
}  // namespace engine::expr
