// Expression nodes: the one node type of every expression tree of the engine.
//
// A table filter, a select-list item, a WHERE or ON condition, a column default and an UPDATE
// value are all trees of TExpToken. The parser creates the nodes with the kinds and codes below,
// the type checker fills in types, sizes and column bindings, and the evaluator leaves each
// node's result in the node's own value buffer, laid out by DataType:
//
//   0 none       nothing meaningful; IsNull is set
//   1 string     the characters, then a 0 byte; Size = length + 1
//   2 date       int32 day number (1 January of year 1 is day 1); Size 4
//   3 BLOB/memo  the whole content (a memo, subtype 22, followed by a 0 byte)
//   4 boolean    uint16, 0 FALSE, 1 TRUE (any value above 1 reads as 1); Size 2
//   5 smallint   int16; 6 integer int32; 7 float double; 12 word uint16; 18 largeint int64
//   8 BCD        the 34-byte TBcd record
//   9, 15        raw bytes of the declared size
//   10 time      int32 milliseconds since midnight; Size 4
//   11 timestamp double milliseconds since the start of day 1; Size 8
//
// Guarantees: a node's value buffer is either released (ValueCapacity 0) or holds at least
// kMinValueCapacity bytes, and never fewer bytes than a positive Size set through SetValueSize.
// The typed readers and writers below never touch bytes outside the buffer.
//
// Ownership: a node owns its value buffer and its argument list, never the nodes its operands,
// arguments, parent or constant source point to. A whole tree is freed by the tree routines.
// Assign copies those references as they are, so a copy that must outlive its source tree is
// made by copying the tree, not by Assign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/expr/ExpOwner.h"
#include "engine/expr/SpareBlocks.h"
#include "engine/storage/FieldTypes.h"
#include "platform/core/ShortString.h"

namespace engine::expr {

using engine::storage::TFieldDataType;
using engine::storage::TFieldSubType;

// Node kinds. 7 is never created; it only keeps the numbering of the serialised form.
enum class TExpTokenKind : std::uint8_t {
    None = 0,
    Unary = 1,     // NOT, unary minus, unary plus: Left
    Binary = 2,    // comparisons, AND, OR, arithmetic, concatenation, infix MOD: Left, Right
    Compare = 3,   // prepared string comparison with PrefixLength and CaseInsensitive
    Extended = 4,  // LIKE, IN, BETWEEN and their NOT forms: Arguments
    Column = 5,    // column reference, also the holder of an IN sub-query
    Constant = 6,  // literal, TRUE, FALSE, NULL, "?", folded sub-tree
    Reserved = 7,
    Function = 8,  // function call, aggregate, custom function, CASE and its two lists
};

// Operator, aggregate and function codes. Codes 1, 2, 12 to 14, 103 and 104 are unused.
enum class TExpOperatorCode : std::uint8_t {
    None = 0,
    // Operators (kinds 1 to 4).
    Equal = 3,         // "=", also IS NULL
    NotEqual = 4,      // "<>" or "><", also IS NOT NULL
    Greater = 5,       // ">"
    Less = 6,          // "<"
    GreaterEqual = 7,  // ">="
    LessEqual = 8,     // "<="
    Not = 9,
    And = 10,
    Or = 11,
    Negate = 15,     // unary "-"
    UnaryPlus = 16,  // unary "+"
    Add = 17,        // "+" and "||"
    Subtract = 18,
    Multiply = 19,
    Divide = 20,
    // Aggregates (kind 8).
    Sum = 21,
    RunSum = 22,
    Count = 23,
    Min = 24,
    Max = 25,
    Avg = 26,
    StdDev = 27,
    // Extended operators (kind 4).
    Like = 28,        // value, pattern, optional ESCAPE character
    InList = 29,      // value, item 1 .. item n
    InSubQuery = 30,  // value, sub-query holder
    Between = 33,     // value, low, high
    NotBetween = 34,
    NotLike = 35,
    NotInList = 36,
    NotInSubQuery = 37,
    // Functions (kind 8).
    Upper = 31,
    Lower = 32,
    Substring = 38,
    Replace = 39,
    Position = 40,
    Occurs = 41,
    LTrim = 42,
    RTrim = 43,
    AllTrim = 44,
    Length = 45,
    Left = 46,
    Right = 47,
    Repeat = 48,
    Concat = 49,
    Cast = 50,
    ExtractYear = 51,
    ExtractMonth = 52,
    ExtractWeek = 53,
    ExtractDay = 54,
    ExtractDayOfWeek = 55,
    ExtractDayOfYear = 56,
    ExtractHour = 57,
    ExtractMinute = 58,
    ExtractSecond = 59,
    ExtractMSecond = 60,
    YearsFromMSecs = 61,
    DaysFromMSecs = 62,
    HoursFromMSecs = 63,
    MinsFromMSecs = 64,
    SecsFromMSecs = 65,
    MSecsFromMSecs = 66,
    If = 67,
    Coalesce = 68,
    IfNull = 69,
    Abs = 70,
    Round = 71,
    Mod = 72,  // function MOD and infix MOD (kind 2)
    Acos = 73,
    Asin = 74,
    Atan = 75,
    Atan2 = 76,
    Ceiling = 77,
    Cos = 78,
    Cot = 79,
    Degrees = 80,
    Exp = 81,
    Floor = 82,
    Log = 83,
    Log10 = 84,
    Pi = 85,
    Power = 86,
    Radians = 87,
    Rand = 88,
    Sign = 89,
    Sin = 90,
    Sqrt = 91,
    Tan = 92,
    Truncate = 93,
    TextSearch = 94,
    TextOccurs = 95,
    LastAutoInc = 96,
    IdentCurrent = 97,
    CustomFunction = 98,
    CurrentDate = 99,
    CurrentTime = 100,
    CurrentTimestamp = 101,
    CurrentGuid = 102,
    NullIf = 105,
    Case = 106,
    CaseConditions = 107,  // the CASE's WHEN conditions
    CaseResults = 108,     // the CASE's THEN values, then the ELSE value (or a NULL constant)
};

class TExpToken : public TFromSpareBlocks<TExpToken, 64> {
  public:
    // Bytes of a fresh value buffer, and the least that any reserved buffer holds.
    static constexpr std::int32_t kMinValueCapacity = 1016;

    // A node with an empty argument list and a zero-filled buffer of kMinValueCapacity bytes;
    // every other field is zero, empty or null. The buffer's memory is taken on first use (most
    // nodes of a statement never hold a value): until then it reads as kMinValueCapacity zeros.
    TExpToken();
    ~TExpToken() = default;

    // Nodes are copied with Assign (which shares operand nodes) or by copying the tree.
    TExpToken(const TExpToken&) = delete;
    TExpToken& operator=(const TExpToken&) = delete;

    // Copies every field of source except Line, Column, ConstantSource and the serialiser's
    // positions. The operand, parent and argument references are copied, not the nodes.
    void Assign(const TExpToken& source);

    // Copies the value only: buffer (with the source's capacity), IsNull, DataType, SubType,
    // Size and Scale.
    void AssignValue(const TExpToken& source);

    // n <= 0 releases the buffer; 1 to kMinValueCapacity gives exactly kMinValueCapacity bytes
    // (shrinking a larger buffer); above that the buffer grows to n and never shrinks. Grown
    // bytes are zero; kept bytes keep their contents.
    void ReserveValueBuffer(std::int32_t n);

    // When n differs from Size: reserves n and sets Size to n (so 0 releases the buffer).
    void SetValueSize(std::int32_t n);

    // Same Kind and Code, same Name and TableName regardless of case, same PrefixLength,
    // CaseInsensitive, Reserved, DataType, SubType, Size and Scale, and, for constants, the same
    // IsNull and the same Size bytes of value. Text, Source, line and column do not count.
    bool SameNode(const TExpToken& other) const;

    // Argument i (0-based), or null when i is not below the argument count.
    TExpToken* GetArgument(std::int32_t i) const;

    // Stores node as argument i, first lengthening the list to i + 1 entries (new ones null).
    // A negative i is ignored.
    void SetArgument(std::int32_t i, TExpToken* node);

    std::int32_t ValueCapacity() const {
        return valueUnmade_ ? kMinValueCapacity : static_cast<std::int32_t>(value_.size());
    }
    std::uint8_t* Value() {
        if (valueUnmade_) MakeValueBuffer();
        return value_.empty() ? nullptr : value_.data();
    }
    const std::uint8_t* Value() const {
        if (valueUnmade_) MakeValueBuffer();
        return value_.empty() ? nullptr : value_.data();
    }

    // Typed access to the value's first bytes, for the fixed-size layouts above. Reading from a
    // buffer too small for T gives T{}; writing to one grows it first.
    template <class T>
    T ReadValue() const {
        static_assert(std::is_trivially_copyable_v<T>);
        T result{};
        if (!valueUnmade_ && value_.size() >= sizeof(T))
            std::memcpy(&result, value_.data(), sizeof(T));
        return result;
    }
    template <class T>
    void WriteValue(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (valueUnmade_) MakeValueBuffer();
        if (value_.size() < sizeof(T)) ReserveValueBuffer(static_cast<std::int32_t>(sizeof(T)));
        std::memcpy(value_.data(), &v, sizeof(T));
    }

    // The characters of a string value: the bytes before the first 0, within Size - 1 and the
    // buffer.
    std::string_view StringValue() const;

    // Stores text and its terminator as the value and sets Size to length + 1 (the buffer grows
    // as needed). IsNull, DataType and SubType are left to the caller.
    void SetStringValue(std::string_view text);

    // Fields, in the order of the node record.
    std::string Text;  // source text of the token that made the node (CP1252)
    TExpTokenKind Kind = TExpTokenKind::None;
    TExpOperatorCode Code = TExpOperatorCode::None;
    std::uint8_t OptimizeLevel = 0;     // the filter optimiser's rating: 0, 1 or 2
    std::int32_t EstimatedRecords = 0;  // the filter optimiser's estimates
    std::int64_t EstimatedBytes = 0;
    std::int32_t AndDepth = 0;        // depth in a chain of AND nodes
    platform::ShortString Name;       // column name ("*" for COUNT(*))
    std::uint16_t FieldNumber = 0;    // number of the bound column within its Source
    platform::ShortString TableName;  // qualifier of a column; empty when unqualified
    // What supplies a column's value, set when the column is bound; null until then.
    TExpColumnSource* Source = nullptr;
    // The parsed statement whose parser made the node, or, in a table filter, the cursor that
    // parses the filter; for the holder of an IN sub-query, the sub-query.
    TExpOwner* OwnerQuery = nullptr;
    bool IsNull = false;
    std::int32_t PrefixLength = 0;  // compare nodes: leading characters compared (low 16 bits)
    bool CaseInsensitive = false;
    std::uint8_t Reserved = 0;  // kept by Assign, never set
    TFieldDataType DataType = TFieldDataType::None;
    TFieldSubType SubType = TFieldSubType::None;
    std::int32_t Size = 0;   // bytes of the value; for strings the length plus 1
    std::uint8_t Scale = 0;  // decimals of a BCD value
    std::int32_t Line = 0;
    std::int32_t Column = 0;
    TExpToken* Parent = nullptr;
    TExpToken* Left = nullptr;
    TExpToken* Right = nullptr;
    TExpToken* ConstantSource = nullptr;
    std::vector<TExpToken*> Arguments;
    std::int32_t LeftOffset = 0;  // positions of the serialised form
    std::int32_t RightOffset = 0;
    std::int32_t ArgumentsOffset = 0;
    std::int32_t WritePosition = 0;
    std::int32_t ReadPosition = 0;

  private:
    // Takes the kMinValueCapacity zero bytes a fresh node's buffer reads as.
    void MakeValueBuffer() const;

    // Buffers of the minimum size come from the thread's spare buffers.
    using TValueBytes = TSpareByteBuffer<static_cast<std::size_t>(kMinValueCapacity), 64>;

    // Empty while valueUnmade_; the value's bytes are not the node's constness.
    mutable TValueBytes value_;
    mutable bool valueUnmade_ = true;
};

// Here rather than in the source file, so that making a node needs no call.
inline TExpToken::TExpToken() = default;

}  // namespace engine::expr
