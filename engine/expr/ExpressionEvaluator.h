// The expression evaluator: computes a checked tree for one row.
//
// EvaluateExpression walks a tree that the type checker has completed, bottom-up, and leaves
// every node's result in that node's own Value, IsNull and (for texts) Size; the caller reads
// the root. Column values come from the owner (TExpOwner::ReadColumnValue) with the record
// buffer the caller passes through; the locale id drives every text comparison, case
// conversion and LIKE match. The walk lives in ExpressionEvaluator.cpp, the operator kernels and
// value conversions in ExpOperators.cpp, the function rules in ExpFunctions.cpp, one table by
// code, split by family.
//
// Guarantees:
// - Operators allocate nothing: each node reuses its own value buffer; only texts that need
//   more room grow their node's buffer.
// - Integer arithmetic wraps through unsigned arithmetic (no undefined behaviour); x MOD -1 is
//   0; division and MOD by zero give NULL.
// - A float that becomes an integer gives NULL when it is NaN and the nearer bound of the
//   target's range when it lies outside it.
// - A floating-point failure of a function or operator that has no NULL rule (SQRT of a
//   negative number, an overflowing POWER or product) raises one engine error with the owner's
//   error code: "SQL execution error - Floating point error in <function>" for a statement,
//   the filter error for a filter.
// - Every operator writes its result for every pair of operand types: a pair without a rule
//   gives FALSE (comparisons) or NULL, never a previous row's value.
// - Errors of the owner (columns, sub-queries, text search) and of the locale routines pass on
//   unchanged; the evaluator keeps no state between calls.
//
// The caller guarantees: the tree was checked (VerifyExpression) and is used by one thread at a
// time; the owner outlives the call. A column-free tree may be evaluated without an owner.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/ExpOwner.h"
#include "engine/expr/ExpToken.h"

namespace engine::expr {

struct TEvalContext;
namespace detail {
// The walk: evaluates node and its operands in place (ExpressionEvaluator.cpp).
void EvaluateNode(TExpToken& node, const TEvalContext& context);
}  // namespace detail

// What one evaluation needs besides the tree.
struct TEvalContext {
    const std::uint8_t* Record = nullptr;  // handed to ReadColumnValue as it is
    TExpOwner* Owner = nullptr;            // null for a column-free tree
    std::uint32_t LocaleId = 0;
    // The walk that evaluates a node. The function table evaluates its arguments through it, so
    // that it calls the walk back without the walk's file and the table's calling each other.
    void (*Evaluate)(TExpToken& node, const TEvalContext& context) = &detail::EvaluateNode;
};

// Evaluates tree in place. A column node without an owner raises KESTRA_SQLPARSE "Internal
// error: Column "<name>" specified illegally".
void EvaluateExpression(TExpToken* tree, const TEvalContext& context);
inline void EvaluateExpression(TExpToken* tree, const std::uint8_t* record, TExpOwner* owner,
                               std::uint32_t localeId) {
    EvaluateExpression(tree, TEvalContext{record, owner, localeId});
}

// The operator kernels. Each writes result's Value and IsNull.
void ApplyUnaryOperator(TExpOperatorCode code, const TExpToken& operand, TExpToken& result);
void ApplyBinaryOperator(TExpOperatorCode code, const TExpToken& left, const TExpToken& right,
                         std::uint32_t localeId, TExpToken& result);
// "=" and "<>" of two texts with a prefix length (0: whole texts) and a case flag.
void CompareStringsWithOptions(TExpOperatorCode code, std::int32_t prefixLength,
                               bool caseInsensitive, std::uint32_t localeId, TExpToken& result,
                               const TExpToken& right, const TExpToken& left);

// A float from a smallint, integer, word, largeint, float or BCD value (BCD through currency);
// 0 for any other type. A BCD record that is not a valid currency value reads as 0.
long double ReadFloatValue(const TExpToken& node);

// The numeric conversion of folded constants: source (of type from) into destination (of
// type to, with scale for a BCD). Values outside the target's range are clamped and overflow
// is set; NaN becomes 0 with overflow set. False for a pair that does not convert.
bool ConvertScalarValue(TFieldDataType from, const std::uint8_t* source, TFieldDataType to,
                        bool& overflow, std::uint8_t* destination, std::uint8_t scale);

// result takes source's value converted to result's type, size and scale (CAST, IF, IFNULL,
// COALESCE, CASE). A failed conversion gives NULL, never an error.
void AssignConvertedValue(TExpToken& result, const TExpToken& source);

// The EXTRACT part of result's code from value (a date, time or timestamp) as an integer.
void EvaluateExtract(const TExpToken& value, TExpToken& result);

// The custom function of node, called through the engine's custom-function hook.
void EvaluateCustomFunction(TExpToken& node, const TEvalContext& context);

// Raises the floating-point error for function (its name as written) under the owner's error
// code (KESTRA_SQLEXEC without an owner).
[[noreturn]] void RaiseFloatingPointError(const TEvalContext& context, std::string_view function);

// ---- Custom-function parameters ----

// One parameter description as a custom function receives it. Offsets are 32-bit, so many
// long arguments cannot wrap them.
struct TCustomParamDescriptor {
    std::uint16_t Number = 0;  // 1-based position
    char Name[61] = {};        // "Param_<n>", or "<table>_<column>_<n>", cut to 60 characters
    TFieldDataType DataType = TFieldDataType::None;
    TFieldSubType SubType = TFieldSubType::None;
    std::uint32_t Size = 0;
    std::uint8_t Scale = 0;
    std::uint32_t Offset = 0;  // the parameter's presence byte in the parameter record
};
inline constexpr std::size_t kMaxCustomParams = 1024;
// Texts longer than this, and BLOBs, are passed by reference.
inline constexpr std::int32_t kMaxInlineParamText = 512;
// Bytes of a parameter passed by reference: a 4-byte length, then the address of the value.
inline constexpr std::uint32_t kParamReferenceSize = 4 + sizeof(void*);

// The parameter layout of a node's value (BLOB, memo and kParamReferenceSize for a BLOB or a
// long text; the node's own type, subtype and size otherwise), and its bytes.
TFieldDataType ParamDataType(const TExpToken& node);
TFieldSubType ParamSubType(const TExpToken& node);
std::uint32_t ParamSize(const TExpToken& node);
void CopyParamValue(const TExpToken& node, std::uint8_t* destination);

// ---- Internal: the function table (ExpFunctions.cpp) and the shared steps (ExpOperators.cpp) ----
namespace detail {
void EvaluateFunction(TExpToken& node, const TEvalContext& context);
// The comparison of two values by the pair of their types; false when no rule applies.
bool CompareValues(TExpOperatorCode code, const TExpToken& left, const TExpToken& right,
                   std::uint32_t localeId, bool& truth);
// The text of a string or memo value; empty for NULL.
std::string_view TextOf(const TExpToken& node);
bool IsTextType(TFieldDataType type);
// Stores a boolean truth in result (1 or 0; -1 kept as 0xFFFF for a non-boolean result).
void WriteTruth(TExpToken& result, bool truth);
// Writes value into result by result's DataType (integers wrap, floats clamp, NaN is NULL).
void StoreInteger(TExpToken& result, std::int64_t value);
void StoreFloat(TExpToken& result, long double value);
// NULL with the Value zero-filled over Size.
void SetNullZeroed(TExpToken& result);
}  // namespace detail

}  // namespace engine::expr
