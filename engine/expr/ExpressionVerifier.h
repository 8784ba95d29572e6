// The expression type checker: completes a parsed tree before it is evaluated.
//
// TExpressionVerifier resolves column nodes through its column context (a TExpOwner, whose
// BindColumn is the column callback), checks the data type of every operand and argument,
// turns date and time literals compared with dates and times into dates and times, and gives
// every node its result DataType, SubType, Size and Scale. A table filter is one
// VerifyExpression with both flags on; the SQL engine also calls the single checks and the
// error routines directly.
//
// Guarantees: every error is an engine error with the checker's code, names and context text
// (cut to 255 characters) at a node's line and column; the tree keeps the types set before the
// error and belongs to the caller. A result size computed from other sizes or from a count is
// computed in 64 bits and refused above kMaxValueSize (the largest memo) with the size message,
// so it never wraps. Sizes are recorded in the nodes without reserving their value buffers; the
// evaluator reserves what a value needs. Trees deeper than kMaxDepth levels are refused with the
// error "Expression nested too deeply", which names the limit, rather than exhausting the stack.
//
// The caller sets the error code, names and context text (and the column context) before each
// check. A checker is used by one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/expr/ExpOwner.h"
#include "engine/expr/ExpToken.h"
#include "platform/core/ShortString.h"

namespace engine::expr {

// A set of DataType codes and a set of SubType codes (every code used is below 64).
struct TExpTypeSet {
    std::uint64_t DataTypes = 0;
    std::uint64_t SubTypes = 0;

    static constexpr std::uint64_t Of(std::initializer_list<int> codes) {
        std::uint64_t bits = 0;
        for (int code : codes) bits |= std::uint64_t{1} << code;
        return bits;
    }
    bool Holds(TFieldDataType type, TFieldSubType subType) const;
};

class TExpressionVerifier {
  public:
    // The largest Size a result may have: that of the largest memo.
    static constexpr std::int64_t kMaxValueSize = 2147483647;
    // Deepest tree the checker walks.
    static constexpr std::int32_t kMaxDepth = 4096;
    // Longest text of a string type argument (CHAR(n) and the like).
    static constexpr std::int32_t kMaxTypeLength = 512;

    explicit TExpressionVerifier(TExpOwner* owner = nullptr) : owner_(owner) {}

    std::uint16_t ErrorCode = 0;
    platform::ShortString DatabaseName;
    platform::ShortString TableName;
    platform::ShortString ContextText;

    TExpOwner* Owner() const { return owner_; }
    // The column callback is context's BindColumn; with none, columns are left as they are.
    void SetColumnCallback(TExpOwner* context) { columnContext_ = context; }
    TExpOwner* ColumnContext() const { return columnContext_; }

    // Checks and completes the whole tree below node (VerifyNode with no parent).
    void VerifyExpression(TExpToken* node, bool wrapBooleans, bool allowNull);
    // Sets node's Parent, checks its operands first, then the node.
    void VerifyNode(TExpToken* node, TExpToken* parent, bool wrapBooleans, bool allowNull);

    // Single checks; each raises the type error at the node that fails.
    void CheckOperandType(const TExpToken& node, TExpTypeSet types, bool allowNull) const;
    void CheckComparableOperands(const TExpToken& left, const TExpToken& right,
                                 bool allowNull) const;
    void CheckStringOperand(const TExpToken& node, bool allowNull) const;
    void CheckBlobOperand(const TExpToken& node, bool allowNull) const;
    void CheckIntegerOperand(const TExpToken& node, bool allowNull) const;
    void CheckNumericOperand(const TExpToken& node, bool allowNull) const;
    void CheckOrderableOperand(const TExpToken& node, bool allowNull) const;
    void CheckConditionOperand(const TExpToken& node, bool allowNull) const;
    void CheckAverageOperand(const TExpToken& node, bool allowNull) const;
    void CheckDateTimeOperand(const TExpToken& node, bool allowNull) const;
    void CheckUnaryOperand(TExpOperatorCode code, const TExpToken& node, bool allowNull) const;
    void CheckBinaryOperands(TExpOperatorCode code, const TExpToken& left, bool allowNull,
                             const TExpToken& right) const;
    void CheckCastOperands(const TExpToken& operand, const TExpToken& cast, bool allowNull) const;

    // Kind checks: the kind error unless node is a column / a constant / either.
    void CheckColumnName(const TExpToken& node) const;
    void CheckConstantValue(const TExpToken& node) const;
    void CheckColumnOrConstant(const TExpToken& node) const;

    // Size and Scale of a CAST node or a column definition from its DataType and its length,
    // precision and scale arguments (1 and 2).
    void ApplyTypeSize(TExpToken& node) const;
    // When typed is a date, time or timestamp and other a string constant, other's text
    // becomes typed's type in place (the type error at other when it does not convert).
    void CoerceDateTimeLiteral(const TExpToken& typed, TExpToken& other) const;

    // The errors; none of them returns.
    [[noreturn]] void RaiseTypeError(const TExpToken& node, TExpTypeSet types) const;
    [[noreturn]] void RaiseExpected(const TExpToken& node, std::string_view item) const;
    [[noreturn]] void RaiseUnexpectedKind(const TExpToken& node,
                                          std::initializer_list<TExpTokenKind> kinds) const;
    [[noreturn]] void RaiseErrorAt(std::int32_t line, std::int32_t column,
                                   std::string_view message) const;
    // At the latest position within node (FindLastPositionedNode).
    [[noreturn]] void RaiseError(const TExpToken& node, std::string_view message) const;

    // The texts of the type and kind lists ("NULL, Date, Time, or Timestamp").
    static std::string TypeListText(TExpTypeSet types);
    static std::string KindListText(std::initializer_list<TExpTokenKind> kinds);
    // Result type and subtype of a binary operator over two typed operands.
    static TFieldDataType BinaryResultType(TExpOperatorCode code, TFieldDataType left,
                                           TFieldDataType right);
    static TFieldSubType BinaryResultSubType(TExpOperatorCode code, const TExpToken& left,
                                             const TExpToken& right);

  private:
    void VerifyAt(TExpToken* node, TExpToken* parent, bool wrap, bool allowNull, int depth);
    void VerifyUnary(TExpToken& node, bool allowNull);
    void VerifyBinary(TExpToken& node, bool allowNull);
    void VerifyCondition(TExpToken& node, bool allowNull);
    void VerifyColumn(TExpToken& node, bool wrap);
    void VerifyFunction(TExpToken& node, bool wrap, bool allowNull);
    // The families of the function table, each true when the node's code is one of its own:
    // aggregates; text; date and conversion (CAST, EXTRACT, ...FROMMSECS); conditional (IF,
    // COALESCE, IFNULL, NULLIF, CASE); math; the engine's own (text search, LASTAUTOINC,
    // IDENT_CURRENT, custom functions).
    bool VerifyAggregateFunction(TExpToken& node, bool allowNull);
    bool VerifyTextFunction(TExpToken& node, bool allowNull);
    bool VerifyDateAndConversionFunction(TExpToken& node, bool wrap, bool allowNull);
    bool VerifyConditionalFunction(TExpToken& node, bool wrap, bool allowNull);
    bool VerifyMathFunction(TExpToken& node, bool allowNull);
    bool VerifyEngineFunction(TExpToken& node, bool wrap, bool allowNull);
    // Argument i of a function node checked with test, when it is present.
    using TOperandCheck = void (TExpressionVerifier::*)(const TExpToken&, bool) const;
    void CheckArgument(TExpToken& node, std::size_t i, TOperandCheck test, bool allowNull) const;
    void VerifyCustomFunction(TExpToken& node, bool allowNull);
    void CoerceExtractArgument(TExpToken& argument) const;
    void UnifyArguments(TExpToken& node, std::string_view name, std::size_t first, bool wrap,
                        bool allowNull);
    void WrapBoolean(TExpToken& node, bool wrap) const;
    // Size set in 64 bits; above kMaxValueSize the size message at node.
    void SetResultSize(TExpToken& node, std::int64_t size) const;
    [[noreturn]] void RaiseMessage(std::string message, std::int32_t line,
                                   std::int32_t column) const;

    TExpOwner* owner_ = nullptr;
    TExpOwner* columnContext_ = nullptr;
};

// Predicates for the SQL engine and the filter optimiser.
bool IsCaseConversionCall(const TExpToken* node);      // UPPER or LOWER
bool IsCaseConversionOfColumn(const TExpToken* node);  // UPPER or LOWER of one column
bool IsTextSearchCall(const TExpToken* node);          // TEXTSEARCH

// A 32-bit integer from a smallint, word, integer or largeint value (a largeint gives its low
// 32 bits); 0 for any other type.
std::int32_t ReadIntegerValue(const TExpToken& node);

}  // namespace engine::expr
