// The expression type checker (see ExpressionVerifier.h): operand checks, result types and
// sizes, literal coercion, boolean wrapping and the error texts.
#include "engine/expr/ExpressionVerifier.h"

#include <algorithm>
#include <array>
#include <span>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineHooks.h"

namespace engine::expr {

namespace {

using Kind = TExpTokenKind;
using Code = TExpOperatorCode;
using DT = TFieldDataType;
using ST = TFieldSubType;

// Builds a type mask with one bit per listed code. The checks below test a type with (mask >> code
// & 1), so each set pairs a data-type mask with a subtype mask.
constexpr std::uint64_t Of(std::initializer_list<int> codes) {
    return TExpTypeSet::Of(codes);
}

// The sets the checks name.
constexpr TExpTypeSet kBoolean{Of({4}), Of({0})};
// Operands of a unary sign: SmallInt, Integer, Float, BCD, Word and LargeInt (codes 5, 6, 7, 8,
// 12, 18, as named in TypeListText's table), with the plain, Currency and AutoInc subtypes.
constexpr TExpTypeSet kSigned{Of({5, 6, 7, 8, 12, 18}), Of({0, 21, 29})};
constexpr TExpTypeSet kNumeric{Of({5, 6, 7, 8, 12, 18}), Of({0, 21, 29})};
// The integer family (SmallInt, Integer, Word, LargeInt), AutoInc included, Currency excluded;
// used for MOD, lengths, scales and counts.
constexpr TExpTypeSet kInteger{Of({5, 6, 12, 18}), Of({0, 29})};
// String and BLOB data types with the plain, Memo, FixedChar and GUID subtypes. A Graphic BLOB (3
// / 26) fails because subtype 26 is not in the subtype mask.
constexpr TExpTypeSet kString{Of({1, 3}), Of({0, 22, 31, 50})};
constexpr TExpTypeSet kBlob{Of({3}), Of({0, 22, 26})};
// Operands that MIN and MAX accept: strings, Date, Time, Timestamp and the numeric types. Boolean,
// BLOB and bytes are not in it.
constexpr TExpTypeSet kOrderable{Of({1, 2, 5, 6, 7, 8, 10, 11, 12, 18}), Of({0, 21, 29, 31, 50})};
// Values usable as a condition: Boolean or one of the integer types, since the subtype mask leaves
// out Currency.
constexpr TExpTypeSet kCondition{Of({4, 5, 6, 12, 18}), Of({0, 29})};
// AVG operands: the numeric types plus Date, Time and Timestamp.
constexpr TExpTypeSet kAverage{Of({2, 5, 6, 7, 8, 10, 11, 12, 18}), Of({0, 21, 29})};
constexpr TExpTypeSet kDateTime{Of({2, 10, 11}), Of({0})};
// The empty set: Holds is false for every type, so only a NULL that allowNull lets through can
// pass a check against it.
constexpr TExpTypeSet kNone{0, 0};
// Every type with a name in TypeListText's table; Equal, NotEqual, casts and UnifyArguments
// require the left side to be in it.
constexpr TExpTypeSet kComparable{Of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18}),
                                  Of({0, 21, 22, 26, 29, 31, 50})};

// The raw numeric code of the node's data type, the same code the masks above use.
int TypeCode(const TExpToken& node) {
    return static_cast<int>(node.DataType);
}
bool IsMemo(const TExpToken& node) {
    return node.DataType == DT::Blob && node.SubType == ST::Memo;
}
// True for SmallInt, Integer, Float, BCD, Word and LargeInt; BinaryResultSubType uses it to decide
// whether a Currency subtype carries over.
bool IsNumericType(int type) {
    return (Of({5, 6, 7, 8, 12, 18}) >> type & 1) != 0;
}

// Strings, and memos as strings: DataType 1 / 0, 31, 50 against a string, else 1 or 3 / 0,
// 22, 31, 50.
TExpTypeSet StringRule(const TExpToken& right) {
    // Against a string on the right, only a plain, FixedChar or GUID string passes, so a memo is
    // refused there. Against anything else the wider kString set applies.
    if (right.DataType == DT::String) return {Of({1}), Of({0, 31, 50})};
    return kString;
}

const char* const kLengthMessage =
    "Length argument must be greater than 0 and less than or equal to 512";
const char* const kScaleMessage =
    "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0";
const char* const kSizeMessage = "Expression result is too large";

// Copies the whole type (data type, subtype, size and scale) from one node to another.
void CopyType(TExpToken& to, const TExpToken& from) {
    to.DataType = from.DataType;
    to.SubType = from.SubType;
    to.Size = from.Size;
    to.Scale = from.Scale;
}

// Sets a fixed result type; the scale is always reset to 0.
void SetType(TExpToken& node, DT type, ST subType, std::int32_t size) {
    node.DataType = type;
    node.SubType = subType;
    node.Size = size;
    node.Scale = 0;
}

// "string of x": x's type and subtype, a BLOB counting as a memo, with x's Size.
void SetStringOf(TExpToken& node, const TExpToken& x) {
    node.DataType = x.DataType;
    node.SubType = x.DataType == DT::Blob ? ST::Memo : x.SubType;
    node.Size = x.Size;
    node.Scale = 0;
}

}  // namespace

// Codes of 64 or more are refused before shifting, so a 64-bit mask is never shifted out of range.
// Both the data-type bit and the subtype bit must be set, and they are tested independently of
// each other.
bool TExpTypeSet::Holds(TFieldDataType type, TFieldSubType subType) const {
    const auto t = static_cast<unsigned>(type);
    const auto s = static_cast<unsigned>(subType);
    return t < 64 && s < 64 && (DataTypes >> t & 1) != 0 && (SubTypes >> s & 1) != 0;
}

// Reads a constant's stored integer value according to its data type. A LargeInt keeps only its
// low 32 bits, read as signed. Any other type gives 0, which is why callers check for an integer
// operand first.
std::int32_t ReadIntegerValue(const TExpToken& node) {
    switch (node.DataType) {
        case DT::SmallInt:
            return node.ReadValue<std::int16_t>();
        case DT::Word:
            return node.ReadValue<std::uint16_t>();
        case DT::Integer:
            return node.ReadValue<std::int32_t>();
        case DT::LargeInt:
            return static_cast<std::int32_t>(
                static_cast<std::uint32_t>(node.ReadValue<std::int64_t>()));
        default:
            return 0;
    }
}

// Matches only function nodes, not columns or operators, whose code is UPPER or LOWER.
bool IsCaseConversionCall(const TExpToken* node) {
    return node != nullptr && node->Kind == Kind::Function &&
           (node->Code == Code::Upper || node->Code == Code::Lower);
}

// An UPPER or LOWER call with exactly one argument, and that argument a column reference.
bool IsCaseConversionOfColumn(const TExpToken* node) {
    return IsCaseConversionCall(node) && node->Arguments.size() == 1 &&
           node->Arguments[0] != nullptr && node->Arguments[0]->Kind == Kind::Column;
}

// A function node whose code is TEXTSEARCH.
bool IsTextSearchCall(const TExpToken* node) {
    return node != nullptr && node->Kind == Kind::Function && node->Code == Code::TextSearch;
}

// ---- Error texts ----

std::string TExpressionVerifier::TypeListText(TExpTypeSet types) {
    // SubType -1 means the entry matches on its data type alone. A non-negative SubType also needs
    // that subtype's bit, which is how AutoInc and Integer (both code 6) are told apart.
    struct TName {
        const char* Text;
        int Type;
        int SubType;  // -1: any subtype
    };
    static constexpr std::array<TName, 20> kNames = {{
        {"FixedChar", 1, 31},  {"GUID", 1, 50},    {"String", 1, 0},     {"Bytes", 9, -1},
        {"VarBytes", 15, -1},  {"Boolean", 4, -1}, {"SmallInt", 5, -1},  {"Word", 12, -1},
        {"AutoInc", 6, 29},    {"Integer", 6, 0},  {"LargeInt", 18, -1}, {"Currency", 7, 21},
        {"Float", 7, 0},       {"BCD", 8, -1},     {"Date", 2, -1},      {"Time", 10, -1},
        {"Timestamp", 11, -1}, {"Memo", 3, 22},    {"Graphic", 3, 26},   {"BLOB", 3, 0},
    }};
    // The list always starts with NULL. For kDateTime the loop gives "NULL, Date, Time,
    // Timestamp", the replace below turns it into "NULL, Date, Time, or Timestamp", and the return
    // adds " expression".
    std::string text = "NULL";
    int added = 0;
    for (const TName& name : kNames) {
        if ((types.DataTypes >> name.Type & 1) == 0) continue;
        if (name.SubType >= 0 && (types.SubTypes >> name.SubType & 1) == 0) continue;
        text += ", ";
        text += name.Text;
        ++added;
    }
    // Replaces the last space, the one before the final name, with " or ". With a single added
    // name the text stays "NULL, Boolean".
    if (added > 1) text.replace(text.rfind(' '), 1, " or ");
    return text + " expression";
}

// Names the kinds in the table's order, not in the order the caller lists them; {Column, Constant}
// gives "column name, or constant value".
std::string TExpressionVerifier::KindListText(std::initializer_list<TExpTokenKind> kinds) {
    struct TName {
        Kind NodeKind;
        const char* Text;
    };
    static constexpr std::array<TName, 7> kNames = {{
        {Kind::Unary, "unary operator"},
        {Kind::Binary, "binary operator"},
        {Kind::Compare, "compare operator"},
        {Kind::Extended, "extended binary operator"},
        {Kind::Column, "column name"},
        {Kind::Constant, "constant value"},
        {Kind::Function, "function name"},
    }};
    std::string text;
    int added = 0;
    for (const TName& name : kNames) {
        if (std::find(kinds.begin(), kinds.end(), name.NodeKind) == kinds.end()) continue;
        if (added++ > 0) text += ", ";
        text += name.Text;
    }
    // Inserts "or " right after the last separator; a single kind gets no "or".
    if (added > 1) text.insert(text.rfind(", ") + 2, "or ");
    return text;
}

// Appends the context text to every message and cuts the result to 255 characters. It then hands
// the result to the engine's RaiseError with the verifier's error code, database and table names,
// line and column.
void TExpressionVerifier::RaiseMessage(std::string message, std::int32_t line,
                                       std::int32_t column) const {
    message += " in ";
    message += ContextText.view();
    const std::string_view text =
        std::string_view(message).substr(0, std::min<std::size_t>(message.size(), 255));
    engine::storage::CurrentEngine().RaiseError(ErrorCode, {}, {}, DatabaseName.view(),
                                                TableName.view(), {}, {}, text, {}, {}, line,
                                                column);
}

// Reports the node's own text as what was found, at the node's line and column.
void TExpressionVerifier::RaiseTypeError(const TExpToken& node, TExpTypeSet types) const {
    RaiseMessage("Expected " + TypeListText(types) + " but instead found " + node.Text, node.Line,
                 node.Column);
}

void TExpressionVerifier::RaiseExpected(const TExpToken& node, std::string_view item) const {
    RaiseMessage("Expected " + std::string(item) + " but instead found " + node.Text, node.Line,
                 node.Column);
}

void TExpressionVerifier::RaiseUnexpectedKind(const TExpToken& node,
                                              std::initializer_list<TExpTokenKind> kinds) const {
    RaiseMessage("Expected " + KindListText(kinds) + " but instead found " + node.Text, node.Line,
                 node.Column);
}

void TExpressionVerifier::RaiseErrorAt(std::int32_t line, std::int32_t column,
                                       std::string_view message) const {
    RaiseMessage(std::string(message), line, column);
}

// Places the error at the node that FindLastPositionedNode returns for this subtree. When none is
// found, the node's own position is used.
void TExpressionVerifier::RaiseError(const TExpToken& node, std::string_view message) const {
    const TExpToken* at = FindLastPositionedNode(const_cast<TExpToken*>(&node));
    if (at == nullptr) at = &node;
    RaiseMessage(std::string(message), at->Line, at->Column);
}

// ---- Single checks ----

void TExpressionVerifier::CheckOperandType(const TExpToken& node, TExpTypeSet types,
                                           bool allowNull) const {
    // With allowNull, a node whose data type is None (a NULL) passes any set.
    if (allowNull && node.DataType == DT::None) return;
    if (!types.Holds(node.DataType, node.SubType)) RaiseTypeError(node, types);
}

void TExpressionVerifier::CheckStringOperand(const TExpToken& node, bool allowNull) const {
    // Strings other than wide ones, and memos (a BLOB passes the sets as well and is then
    // taken as a memo, see SetStringOf).
    CheckOperandType(node, kString, allowNull);
}

// Only BLOB data types with the plain, Memo or Graphic subtypes pass.
void TExpressionVerifier::CheckBlobOperand(const TExpToken& node, bool allowNull) const {
    CheckOperandType(node, kBlob, allowNull);
}
void TExpressionVerifier::CheckIntegerOperand(const TExpToken& node, bool allowNull) const {
    CheckOperandType(node, kInteger, allowNull);
}
void TExpressionVerifier::CheckNumericOperand(const TExpToken& node, bool allowNull) const {
    CheckOperandType(node, kNumeric, allowNull);
}
void TExpressionVerifier::CheckOrderableOperand(const TExpToken& node, bool allowNull) const {
    CheckOperandType(node, kOrderable, allowNull);
}
void TExpressionVerifier::CheckConditionOperand(const TExpToken& node, bool allowNull) const {
    CheckOperandType(node, kCondition, allowNull);
}
void TExpressionVerifier::CheckAverageOperand(const TExpToken& node, bool allowNull) const {
    CheckOperandType(node, kAverage, allowNull);
}
void TExpressionVerifier::CheckDateTimeOperand(const TExpToken& node, bool allowNull) const {
    CheckOperandType(node, kDateTime, allowNull);
}

// NOT needs a Boolean operand; a sign needs a number from kSigned.
void TExpressionVerifier::CheckUnaryOperand(TExpOperatorCode code, const TExpToken& node,
                                            bool allowNull) const {
    CheckOperandType(node, code == Code::Not ? kBoolean : kSigned, allowNull);
}

// Checks the left operand against a set chosen by the operator, then the right operand against a
// set chosen by the operator and the left operand's type. Example: Add with a Date on the left
// allows only integer types on the right, so a Date plus a Float is refused.
void TExpressionVerifier::CheckBinaryOperands(TExpOperatorCode code, const TExpToken& left,
                                              bool allowNull, const TExpToken& right) const {
    const int l = TypeCode(left);
    auto rightSet = [&]() -> TExpTypeSet {
        // A string or memo on the left takes the string rule for any operator. A BLOB that is not
        // a memo allows no non-NULL right operand at all.
        if (left.DataType == DT::String || IsMemo(left)) return StringRule(right);
        if (left.DataType == DT::Blob) return kNone;
        switch (code) {
            case Code::Equal:
            case Code::NotEqual:
                // Date and Timestamp compare with each other. Integers also compare with Boolean,
                // Float and BCD values.
                if (l == 2 || l == 11) return {Of({2, 11}), Of({0})};
                if (l == 4) return kCondition;
                if (l == 5 || l == 6 || l == 12 || l == 18) {
                    return {Of({4, 5, 6, 7, 8, 12, 18}), Of({0, 21, 29})};
                }
                if (l == 7 || l == 8) return kNumeric;
                if (l == 9 || l == 15) return {Of({9, 15}), Of({0})};
                return {Of({10}), Of({0})};
            case Code::Greater:
            case Code::Less:
            case Code::GreaterEqual:
            case Code::LessEqual:
                if (l == 2 || l == 11) return {Of({2, 11}), Of({0})};
                if (l == 10) return {Of({10}), Of({0})};
                return kNumeric;
            case Code::And:
            case Code::Or:
                return kBoolean;
            case Code::Add:
                // Date, Time and Timestamp add only integers. Float and BCD add any number, and
                // integers also add dates and times.
                if (l == 2 || l == 10 || l == 11) return kInteger;
                if (l == 7 || l == 8) return kNumeric;
                return {Of({2, 5, 6, 7, 8, 10, 11, 12, 18}), Of({0, 21, 29})};
            case Code::Subtract:
                // A Date takes away a Date or an integer, and a Time takes away a Time or an
                // integer. A Timestamp takes away any of the three or an integer.
                if (l == 2) return {Of({2, 5, 6, 12, 18}), Of({0, 29})};
                if (l == 10) return {Of({5, 6, 10, 12, 18}), Of({0, 29})};
                if (l == 11) return {Of({2, 5, 6, 10, 11, 12, 18}), Of({0, 29})};
                return kNumeric;
            case Code::Multiply:
            case Code::Divide:
                return kNumeric;
            default:  // MOD
                return kInteger;
        }
    };
    TExpTypeSet leftSet = kNone;
    switch (code) {
        case Code::Equal:
        case Code::NotEqual:
            leftSet = kComparable;
            break;
        case Code::Greater:
        case Code::Less:
        case Code::GreaterEqual:
        case Code::LessEqual:
            leftSet = {Of({1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18}),
                       Of({0, 21, 22, 29, 31, 50})};
            break;
        case Code::And:
        case Code::Or:
            leftSet = kBoolean;
            break;
        case Code::Add:
            leftSet = {Of({1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 18}), Of({0, 21, 22, 29, 31, 50})};
            break;
        case Code::Subtract:
            leftSet = {Of({2, 5, 6, 7, 8, 10, 11, 12, 18}), Of({0, 21, 29})};
            break;
        case Code::Multiply:
        case Code::Divide:
            leftSet = kNumeric;
            break;
        case Code::Mod:
            leftSet = kInteger;
            break;
        // Operators not listed, such as LIKE, are not checked here.
        default:
            return;
    }
    CheckOperandType(left, leftSet, allowNull);
    // A NULL left operand ends the check, so the right operand is never tested in that case.
    if (left.DataType == DT::None) return;
    // Ordering of bytes and varbytes is not checked on the right.
    const bool ordering = code >= Code::Greater && code <= Code::LessEqual;
    if (ordering && (l == 9 || l == 15)) return;
    CheckOperandType(right, rightSet(), allowNull);
}

// Follows the Equal rules of CheckBinaryOperands, with two differences. A memo on the left takes
// only another memo unless the right side is a string. A plain BLOB on the left takes BLOBs with
// the plain, Memo or Graphic subtypes instead of being refused.
void TExpressionVerifier::CheckComparableOperands(const TExpToken& left, const TExpToken& right,
                                                  bool allowNull) const {
    CheckOperandType(left, kComparable, allowNull);
    const int l = TypeCode(left);
    TExpTypeSet set = kNone;
    // A NULL left operand, already let through by allowNull, leaves the right operand unchecked.
    if (l == 0) return;
    if (l == 1) {
        set = StringRule(right);
    } else if (l == 2 || l == 11) {
        set = {Of({2, 11}), Of({0})};
    } else if (IsMemo(left)) {
        set = right.DataType == DT::String ? TExpTypeSet{Of({1}), Of({0, 31, 50})}
                                           : TExpTypeSet{Of({3}), Of({22})};
    } else if (l == 3) {
        set = {Of({3}), Of({0, 22, 26})};
    } else if (l == 4) {
        set = kCondition;
    } else if (l == 5 || l == 6 || l == 12 || l == 18) {
        set = {Of({4, 5, 6, 7, 8, 12, 18}), Of({0, 21, 29})};
    } else if (l == 7 || l == 8) {
        set = kNumeric;
    } else if (l == 9 || l == 15) {
        set = {Of({9, 15}), Of({0})};
    } else {
        set = {Of({10}), Of({0})};
    }
    CheckOperandType(right, set, allowNull);
}

// The target type itself may never be NULL. The operand's allowed types depend on the target. A
// target of String, BLOB, Bytes or VarBytes leaves the operand unchecked.
void TExpressionVerifier::CheckCastOperands(const TExpToken& operand, const TExpToken& cast,
                                            bool allowNull) const {
    CheckOperandType(cast, kComparable, false);
    switch (TypeCode(cast)) {
        case 2:
            // A Date can be made from strings (plain or FixedChar), Date, Timestamp, Bytes or
            // VarBytes values.
            CheckOperandType(operand, {Of({1, 2, 9, 11, 15}), Of({0, 31})}, allowNull);
            break;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 12:
        case 18:
            CheckOperandType(operand, {Of({1, 4, 5, 6, 7, 8, 9, 12, 15, 18}), Of({0, 21, 29, 31})},
                             allowNull);
            break;
        case 10:
            CheckOperandType(operand, {Of({1, 9, 10, 11, 15}), Of({0, 31})}, allowNull);
            break;
        case 11:
            CheckOperandType(operand, {Of({1, 2, 9, 10, 11, 15}), Of({0, 31})}, allowNull);
            break;
        default:
            break;
    }
}

// These three raise the unexpected-kind error naming the kinds that were allowed.
void TExpressionVerifier::CheckColumnName(const TExpToken& node) const {
    if (node.Kind != Kind::Column) RaiseUnexpectedKind(node, {Kind::Column});
}
void TExpressionVerifier::CheckConstantValue(const TExpToken& node) const {
    if (node.Kind != Kind::Constant) RaiseUnexpectedKind(node, {Kind::Constant});
}
void TExpressionVerifier::CheckColumnOrConstant(const TExpToken& node) const {
    if (node.Kind != Kind::Column && node.Kind != Kind::Constant) {
        RaiseUnexpectedKind(node, {Kind::Column, Kind::Constant});
    }
}

// ---- Sizes and literals ----

void TExpressionVerifier::SetResultSize(TExpToken& node, std::int64_t size) const {
    if (size > kMaxValueSize) RaiseError(node, kSizeMessage);
    node.Size = static_cast<std::int32_t>(std::max<std::int64_t>(size, 0));
}

// Argument 0 is the value being typed, argument 1 a length and argument 2 a scale. Length and
// scale must be integer values whose stored value is read, and an out-of-range one is reported at
// its own position.
void TExpressionVerifier::ApplyTypeSize(TExpToken& node) const {
    const TExpToken* operand = node.GetArgument(0);
    const TExpToken* length = node.GetArgument(1);
    const TExpToken* scale = node.GetArgument(2);
    auto checkedLength = [&](std::int64_t factor) {
        CheckIntegerOperand(*length, false);
        const std::int64_t n = ReadIntegerValue(*length);
        // The length is multiplied by 2 for a wide string before the range test. The stored size
        // below is still the unmultiplied length plus 1: a length of 20 gives Size 21, and a
        // length of 0 is refused.
        if (n * factor < 1 || n * factor > kMaxTypeLength) {
            RaiseErrorAt(length->Line, length->Column, kLengthMessage);
        }
        return n;
    };
    node.Scale = 0;
    switch (node.DataType) {
        case DT::String:
            if (node.SubType == ST::Guid) {
                // A GUID string always has size 39, whatever length is given.
                node.Size = 39;
            } else if (length != nullptr) {
                node.Size = static_cast<std::int32_t>(
                    checkedLength(node.SubType == ST::WideChar ? 2 : 1) + 1);
            } else {
                // Without a length the operand's size is kept, or 10 when there is no operand.
                node.Size = operand != nullptr ? operand->Size : 10;
            }
            break;
        case DT::Blob:
            if (operand != nullptr) node.Size = operand->Size;
            break;
        case DT::Bytes:
        case DT::VarBytes:
            if (length != nullptr) {
                node.Size = static_cast<std::int32_t>(checkedLength(1));
            } else {
                node.Size = operand != nullptr ? operand->Size : 10;
                // A Bytes or VarBytes size taken from the operand must also lie between 1 and
                // kMaxTypeLength. Otherwise the error is placed through RaiseError, since there is
                // no length node to point at.
                if (node.Size < 1 || node.Size > kMaxTypeLength) {
                    RaiseError(node, kLengthMessage);
                }
            }
            break;
        case DT::Bcd:
            node.Size = 34;
            // BCD always has size 34. A scale is read only when both a length and a scale argument
            // are present; otherwise it stays 0.
            if (length != nullptr && scale != nullptr) {
                CheckIntegerOperand(*scale, false);
                const std::int32_t n = ReadIntegerValue(*scale);
                if (n < 0 || n > 4) RaiseErrorAt(scale->Line, scale->Column, kScaleMessage);
                node.Scale = static_cast<std::uint8_t>(n);
            }
            break;
        case DT::Date:
        case DT::Integer:
        case DT::Time:
            node.Size = 4;
            break;
        case DT::Boolean:
        case DT::SmallInt:
        case DT::Word:
            node.Size = 2;
            break;
        case DT::Float:
        case DT::Timestamp:
        case DT::LargeInt:
            node.Size = 8;
            break;
        default:
            break;
    }
}

// Only when typed is Date, Time or Timestamp and other is a string constant. The string is
// converted in the value buffer, grown first to at least 16 bytes. other then takes typed's type,
// size and scale, so a Date column compared with a string constant becomes a Date-to-Date
// comparison.
void TExpressionVerifier::CoerceDateTimeLiteral(const TExpToken& typed, TExpToken& other) const {
    if ((kDateTime.DataTypes >> TypeCode(typed) & 1) == 0) return;
    if (other.Kind != Kind::Constant || other.DataType != DT::String) return;
    if (other.ValueCapacity() < 16) other.ReserveValueBuffer(16);
    if (!engine::storage::ConvertDateTimeLiteral(
            std::span<unsigned char>(other.Value(),
                                     static_cast<std::size_t>(other.ValueCapacity())),
            typed.DataType)) {
        // A string that does not convert is reported as a type error naming the date and time
        // types.
        RaiseTypeError(other, kDateTime);
    }
    other.DataType = typed.DataType;
    other.SubType = ST::None;
    other.Size = typed.Size;
    other.Scale = typed.Scale;
}

// A string argument of EXTRACT is tried as Date, then Time, then Timestamp, and the first
// conversion that succeeds sets its type. Any other argument is left as it is for
// CheckDateTimeOperand.
void TExpressionVerifier::CoerceExtractArgument(TExpToken& argument) const {
    if (argument.DataType != DT::String) return;
    // Each failed attempt overwrites the buffer, so every attempt starts from the text.
    const std::string text(argument.StringValue());
    for (const auto& [type, size] :
         {std::pair{DT::Date, 4}, std::pair{DT::Time, 4}, std::pair{DT::Timestamp, 8}}) {
        argument.SetStringValue(text);
        if (argument.ValueCapacity() < 16) argument.ReserveValueBuffer(16);
        if (engine::storage::ConvertDateTimeLiteral(
                std::span<unsigned char>(argument.Value(),
                                         static_cast<std::size_t>(argument.ValueCapacity())),
                type)) {
            argument.DataType = type;
            argument.SubType = ST::None;
            argument.Size = size;
            argument.Scale = 0;
            return;
        }
    }
    // The text is put back before the error so the message can show it.
    argument.SetStringValue(text);
    RaiseTypeError(argument, kDateTime);
}

// ---- The walk ----

void TExpressionVerifier::VerifyExpression(TExpToken* node, bool wrapBooleans, bool allowNull) {
    VerifyNode(node, nullptr, wrapBooleans, allowNull);
}

void TExpressionVerifier::VerifyNode(TExpToken* node, TExpToken* parent, bool wrapBooleans,
                                     bool allowNull) {
    VerifyAt(node, parent, wrapBooleans, allowNull, 0);
}

// Children are verified before their parent, so each node's checks see its operands' final types.
// depth counts the levels below the root; past kMaxDepth the walk stops with the nesting error at
// that node.
void TExpressionVerifier::VerifyAt(TExpToken* node, TExpToken* parent, bool wrap, bool allowNull,
                                   int depth) {
    if (node == nullptr) return;
    if (depth > kMaxDepth) {
        RaiseErrorAt(
            node->Line, node->Column,
            "Expression nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)");
    }
    // The parent link is set before the node is checked because WrapBoolean decides from the
    // parent whether to rewrite the node.
    node->Parent = parent;
    switch (node->Kind) {
        case Kind::Unary:
            VerifyAt(node->Left, node, wrap, allowNull, depth + 1);
            VerifyUnary(*node, allowNull);
            break;
        case Kind::Binary:
            VerifyAt(node->Left, node, wrap, allowNull, depth + 1);
            VerifyAt(node->Right, node, wrap, allowNull, depth + 1);
            VerifyBinary(*node, allowNull);
            break;
        case Kind::Extended:
            for (TExpToken* argument : node->Arguments) {
                VerifyAt(argument, node, wrap, allowNull, depth + 1);
            }
            VerifyCondition(*node, allowNull);
            break;
        case Kind::Column:
            // Columns are bound and wrapped but have no children to walk.
            VerifyColumn(*node, wrap);
            break;
        case Kind::Constant:
            // A constant has no operands; it is only wrapped when it stands as a boolean value.
            WrapBoolean(*node, wrap);
            break;
        case Kind::Function:
            for (std::size_t i = 0; i < node->Arguments.size(); ++i) {
                VerifyAt(node->Arguments[i], node, wrap, allowNull, depth + 1);
            }
            VerifyFunction(*node, wrap, allowNull);
            break;
        default:
            break;
    }
}

// NOT always yields Boolean; a sign keeps its operand's data type and subtype. Both copy the
// operand's size and scale.
void TExpressionVerifier::VerifyUnary(TExpToken& node, bool allowNull) {
    if (node.Left == nullptr) return;
    const TExpToken& operand = *node.Left;
    CheckUnaryOperand(node.Code, operand, allowNull);
    if (node.Code == Code::Not) {
        node.DataType = DT::Boolean;
        node.SubType = ST::None;
    } else {
        node.DataType = operand.DataType;
        node.SubType = operand.SubType;
    }
    node.Size = operand.Size;
    node.Scale = operand.Scale;
}

void TExpressionVerifier::VerifyBinary(TExpToken& node, bool allowNull) {
    if (node.Left == nullptr || node.Right == nullptr) return;
    TExpToken& left = *node.Left;
    TExpToken& right = *node.Right;
    // Coercing in both directions lets a string literal on either side take the date or time type
    // of the other side before the operand checks run.
    CoerceDateTimeLiteral(left, right);
    CoerceDateTimeLiteral(right, left);
    CheckBinaryOperands(node.Code, left, allowNull, right);
    const DT type = BinaryResultType(node.Code, left.DataType, right.DataType);
    node.DataType = type;
    node.SubType = BinaryResultSubType(node.Code, left, right);
    const auto isText = [](const TExpToken& n) {
        return n.DataType == DT::String || n.DataType == DT::Blob;
    };
    // Text concatenation: the size is the sum of both sizes less 1, so sizes 11 and 6 give 16. The
    // sum is taken in 64 bits and checked against kMaxValueSize.
    if (node.Code == Code::Add && isText(left) && isText(right)) {
        SetResultSize(node, std::int64_t{left.Size} + right.Size - 1);
        node.Scale = 0;
        return;
    }
    switch (type) {
        case DT::None:
            return;
        case DT::String:
            node.Size = std::max(left.Size, right.Size);
            break;
        case DT::Date:
        case DT::Integer:
        case DT::Time:
            node.Size = 4;
            break;
        case DT::Blob:
        case DT::Float:
        case DT::Timestamp:
        case DT::LargeInt:
            node.Size = 8;
            break;
        case DT::Bcd:
            node.Size = 34;
            break;
        default:  // boolean, smallint, word
            node.Size = 2;
            break;
    }
    // Only a BCD result keeps a scale, the larger of the two operands' scales.
    node.Scale = type == DT::Bcd ? std::max(left.Scale, right.Scale) : 0;
}

// LIKE and NOT LIKE need string operands. Every other condition compares each later argument with
// the first one, using the Equal rules after literal coercion. With a single argument nothing is
// compared. The result is always Boolean of size 2.
void TExpressionVerifier::VerifyCondition(TExpToken& node, bool allowNull) {
    auto& args = node.Arguments;
    switch (node.Code) {
        case Code::Like:
        case Code::NotLike:
            for (TExpToken* argument : args) {
                if (argument != nullptr) CheckStringOperand(*argument, allowNull);
            }
            break;
        default:
            if (args.empty() || args[0] == nullptr) break;
            for (std::size_t i = 1; i < args.size(); ++i) {
                if (args[i] == nullptr) continue;
                CoerceDateTimeLiteral(*args[0], *args[i]);
                CoerceDateTimeLiteral(*args[i], *args[0]);
                CheckBinaryOperands(Code::Equal, *args[0], allowNull, *args[i]);
            }
            break;
    }
    SetType(node, DT::Boolean, ST::None, 2);
}

void TExpressionVerifier::VerifyColumn(TExpToken& node, bool wrap) {
    // The star column and a verifier with no column context are left unbound and unwrapped.
    if (node.Name == "*" || columnContext_ == nullptr) return;
    // A column that the context cannot bind raises the "Expected column name" error at the column.
    if (!columnContext_->BindColumn(node)) RaiseUnexpectedKind(node, {Kind::Column});
    WrapBoolean(node, wrap);
}

// A Boolean or integer value standing alone, or directly under NOT, AND or OR, is rewritten in
// place as "value = TRUE". Under any other parent, or without wrapping, the node is left alone.
void TExpressionVerifier::WrapBoolean(TExpToken& node, bool wrap) const {
    if (!wrap || (Of({4, 5, 6, 12, 18}) >> TypeCode(node) & 1) == 0) return;
    const TExpToken* parent = node.Parent;
    if (parent != nullptr && parent->Code != Code::Not && parent->Code != Code::And &&
        parent->Code != Code::Or) {
        return;
    }
    // The copy takes the node's content and becomes the comparison's left operand. The node itself
    // is then turned into the Equal operator, so references to it from the parent stay valid.
    auto* copy = new TExpToken;
    copy->Assign(node);
    copy->Line = node.Line;
    copy->Column = node.Column;
    copy->Parent = &node;
    // A new Boolean constant holding 1, placed at the node's position and sharing its owner query,
    // is the right operand.
    auto* truth = new TExpToken;
    truth->Kind = Kind::Constant;
    truth->Text = "TRUE";
    truth->DataType = DT::Boolean;
    truth->Size = 2;
    truth->WriteValue<std::uint16_t>(1);
    truth->Line = node.Line;
    truth->Column = node.Column;
    truth->Parent = &node;
    truth->OwnerQuery = node.OwnerQuery;
    node.Text = "=";
    node.Kind = Kind::Binary;
    node.Code = Code::Equal;
    node.DataType = DT::Boolean;
    node.Size = 2;
    // A binary node keeps its operands in Left and Right, so the argument list is emptied.
    node.Arguments.clear();
    node.Left = copy;
    node.Right = truth;
}

// Unifies the arguments from index first onward: at least one must be a non-NULL value, and each
// neighbouring pair must be comparable, with NULLs allowed. The result type is taken from the
// first of them.
void TExpressionVerifier::UnifyArguments(TExpToken& node, std::string_view name, std::size_t first,
                                         bool wrap, bool allowNull) {
    auto& args = node.Arguments;
    (void)allowNull;
    if (first >= args.size()) return;
    bool anyValue = false;
    for (std::size_t i = first; i < args.size(); ++i) {
        if (args[i] != nullptr && !args[i]->IsNull) anyValue = true;
    }
    if (!anyValue) {
        RaiseError(*args[first], "At least one of the " + std::string(name) +
                                     " expression arguments must be a non-NULL value");
    }
    for (std::size_t i = first; i + 1 < args.size(); ++i) {
        if (args[i] == nullptr || args[i + 1] == nullptr) continue;
        CoerceDateTimeLiteral(*args[i], *args[i + 1]);
        CoerceDateTimeLiteral(*args[i + 1], *args[i]);
        CheckComparableOperands(*args[i], *args[i + 1], true);
    }
    CopyType(node, *args[first]);
    // Any later argument with a larger size or scale replaces the result type. Example: an Integer
    // (size 4) followed by a Float (size 8) gives a Float result.
    for (std::size_t i = first; i < args.size(); ++i) {
        if (args[i] != nullptr && (args[i]->Size > node.Size || args[i]->Scale > node.Scale)) {
            CopyType(node, *args[i]);
        }
    }
    WrapBoolean(node, wrap);
}

// The function is looked up by its text cut to 255 characters; an unknown name is not checked.
// Each argument, up to the declared parameter count, is compared with its declared type as if that
// type were the left operand. Arguments beyond the count are not checked. The node's result type
// is not changed here.
void TExpressionVerifier::VerifyCustomFunction(TExpToken& node, bool allowNull) {
    (void)allowNull;
    const auto* entry = engine::storage::CurrentEngine().FindCustomFunction(
        std::string_view(node.Text).substr(0, std::min<std::size_t>(node.Text.size(), 255)));
    if (entry == nullptr) return;
    const std::uint8_t count = entry->Bytes[kOffFunctionParamCount];
    for (std::size_t i = 0; i < count && i < node.Arguments.size(); ++i) {
        const TExpToken* argument = node.Arguments[i];
        if (argument == nullptr) continue;
        TExpToken declared;
        // Each parameter takes two bytes of the entry: data type, then subtype.
        declared.DataType = static_cast<DT>(entry->Bytes[kOffFunctionParamTypes + 2 * i]);
        declared.SubType = static_cast<ST>(entry->Bytes[kOffFunctionParamTypes + 2 * i + 1]);
        declared.Line = argument->Line;
        declared.Column = argument->Column;
        CheckComparableOperands(declared, *argument, true);
    }
}

// A missing argument is skipped; otherwise the member check named by test runs on it.
void TExpressionVerifier::CheckArgument(TExpToken& node, std::size_t i, TOperandCheck test,
                                        bool allowNull) const {
    if (TExpToken* argument = node.GetArgument(static_cast<std::int32_t>(i))) {
        (this->*test)(*argument, allowNull);
    }
}

void TExpressionVerifier::VerifyFunction(TExpToken& node, bool wrap, bool allowNull) {
    // The rows of the function table by family, as the evaluator's function table keeps them;
    // CURRENT_DATE and the like stay as parsed.
    if (VerifyAggregateFunction(node, allowNull)) return;
    // The families are tried in this order, and the first one that knows the code sets the type. A
    // code none of them knows keeps the type it was parsed with.
    if (VerifyTextFunction(node, allowNull)) return;
    if (VerifyDateAndConversionFunction(node, wrap, allowNull)) return;
    if (VerifyConditionalFunction(node, wrap, allowNull)) return;
    if (VerifyMathFunction(node, allowNull)) return;
    VerifyEngineFunction(node, wrap, allowNull);
}

bool TExpressionVerifier::VerifyAggregateFunction(TExpToken& node, bool allowNull) {
    using V = TExpressionVerifier;
    TExpToken* a0 = node.GetArgument(0);
    switch (node.Code) {
        // COUNT takes no type check and is always Integer of size 4.
        case Code::Count:
            SetType(node, DT::Integer, ST::None, 4);
            return true;
        case Code::Min:
        case Code::Max:
            CheckArgument(node, 0, &V::CheckOrderableOperand, allowNull);
            // Without a typed argument the result is Float of size 8. Otherwise the argument's
            // type is kept with the AutoInc subtype dropped, so MAX of an AutoInc column is a
            // plain Integer.
            if (a0 == nullptr || a0->DataType == DT::None) {
                SetType(node, DT::Float, ST::None, 8);
            } else {
                CopyType(node, *a0);
                if (node.SubType == ST::AutoInc) node.SubType = ST::None;
            }
            return true;
        case Code::Sum:
        case Code::RunSum:
        case Code::Avg:
            CheckArgument(
                node, 0, node.Code == Code::Avg ? &V::CheckAverageOperand : &V::CheckNumericOperand,
                allowNull);
            if (a0 == nullptr || a0->DataType == DT::None) {
                SetType(node, DT::Float, ST::None, 8);
            } else if (a0->DataType == DT::SmallInt || a0->DataType == DT::Word) {
                SetType(node, DT::Integer, ST::None, 4);
            } else if (a0->DataType == DT::Integer) {
                SetType(node, DT::LargeInt, ST::None, 8);
            } else {
                CopyType(node, *a0);
            }
            return true;
        case Code::StdDev:
            CheckArgument(node, 0, &V::CheckNumericOperand, allowNull);
            SetType(node, DT::Float, ST::None, 8);
            return true;
        default:
            return false;
    }
}

bool TExpressionVerifier::VerifyTextFunction(TExpToken& node, bool allowNull) {
    using V = TExpressionVerifier;
    auto arg = [&](std::int32_t i) { return node.GetArgument(i); };
    TExpToken* a0 = arg(0);
    switch (node.Code) {
        case Code::Upper:
        case Code::Lower:
            CheckArgument(node, 0, &V::CheckStringOperand, allowNull);
            // The result is a string of the argument's type; a BLOB argument makes the result a
            // memo.
            if (a0 != nullptr) SetStringOf(node, *a0);
            return true;
        case Code::Substring:
            CheckArgument(node, 0, &V::CheckStringOperand, allowNull);
            CheckArgument(node, 1, &V::CheckIntegerOperand, allowNull);
            CheckArgument(node, 2, &V::CheckIntegerOperand, allowNull);
            if (a0 != nullptr) SetStringOf(node, *a0);
            return true;
        case Code::Replace:
            for (std::size_t i = 0; i < 3; ++i) {
                CheckArgument(node, i, &V::CheckStringOperand, allowNull);
            }
            // REPLACE takes its result type from the third argument.
            if (arg(2) != nullptr) SetStringOf(node, *arg(2));
            return true;
        case Code::Position:
        case Code::Occurs:
            CheckArgument(node, 0, &V::CheckStringOperand, allowNull);
            CheckArgument(node, 1, &V::CheckStringOperand, allowNull);
            SetType(node, DT::Integer, ST::None, 4);
            return true;
        case Code::LTrim:
        case Code::RTrim:
        case Code::AllTrim:
            CheckArgument(node, 0, &V::CheckStringOperand, allowNull);
            CheckArgument(node, 1, &V::CheckStringOperand, allowNull);
            // The trim functions take their result type from the second argument.
            if (arg(1) != nullptr) SetStringOf(node, *arg(1));
            return true;
        case Code::Length:
            CheckArgument(node, 0, &V::CheckStringOperand, allowNull);
            SetType(node, DT::Integer, ST::None, 4);
            return true;
        case Code::Left:
        case Code::Right:
        case Code::Repeat:
            CheckArgument(node, 0, &V::CheckStringOperand, allowNull);
            CheckArgument(node, 1, &V::CheckIntegerOperand, allowNull);
            if (a0 != nullptr) SetStringOf(node, *a0);
            if (node.Code == Code::Repeat && a0 != nullptr && arg(1) != nullptr &&
                arg(1)->Kind == Kind::Constant) {
                // In 64 bits: a large count is refused, never wrapped; a negative one repeats
                // nothing.
                const std::int64_t count = std::max<std::int64_t>(ReadIntegerValue(*arg(1)), 0);
                // Size is (argument size - 1) times count, plus 1: size 4 repeated 3 times gives
                // 10. It is computed only when the count is a constant.
                SetResultSize(node, (std::int64_t{a0->Size} - 1) * count + 1);
            }
            return true;
        case Code::Concat:
            CheckArgument(node, 0, &V::CheckStringOperand, allowNull);
            CheckArgument(node, 1, &V::CheckStringOperand, allowNull);
            if (a0 != nullptr && arg(1) != nullptr) {
                // CONCAT uses the same type, subtype and size rules as a text "+".
                node.DataType = BinaryResultType(Code::Add, a0->DataType, arg(1)->DataType);
                node.SubType = BinaryResultSubType(Code::Add, *a0, *arg(1));
                node.Scale = 0;
                SetResultSize(node, std::int64_t{a0->Size} + arg(1)->Size - 1);
            }
            return true;
        default:
            return false;
    }
}

bool TExpressionVerifier::VerifyDateAndConversionFunction(TExpToken& node, bool wrap,
                                                          bool allowNull) {
    TExpToken* a0 = node.GetArgument(0);
    switch (node.Code) {
        case Code::Cast:
            // A NULL constant operand skips the operand checks, since any target accepts it.
            if (a0 != nullptr && !(a0->Kind == Kind::Constant && a0->IsNull)) {
                CheckCastOperands(*a0, node, allowNull);
            }
            ApplyTypeSize(node);
            // A CAST to a Boolean or integer type at the top of a condition is compared with TRUE,
            // like any other such value.
            WrapBoolean(node, wrap);
            return true;
        case Code::ExtractYear:
        case Code::ExtractMonth:
        case Code::ExtractWeek:
        case Code::ExtractDay:
        case Code::ExtractDayOfWeek:
        case Code::ExtractDayOfYear:
        case Code::ExtractHour:
        case Code::ExtractMinute:
        case Code::ExtractSecond:
        case Code::ExtractMSecond:
            if (a0 != nullptr) {
                // Coercion runs before the date and time check so that a string literal can pass
                // it.
                CoerceExtractArgument(*a0);
                CheckDateTimeOperand(*a0, allowNull);
            }
            SetType(node, DT::Integer, ST::None, 4);
            return true;
        case Code::YearsFromMSecs:
        case Code::DaysFromMSecs:
        case Code::HoursFromMSecs:
        case Code::MinsFromMSecs:
        case Code::SecsFromMSecs:
        case Code::MSecsFromMSecs:
            CheckArgument(node, 0, &TExpressionVerifier::CheckNumericOperand, allowNull);
            SetType(node, DT::Integer, ST::None, 4);
            return true;
        default:
            return false;
    }
}

bool TExpressionVerifier::VerifyConditionalFunction(TExpToken& node, bool wrap, bool allowNull) {
    switch (node.Code) {
        case Code::If:
            // IF checks its condition separately and unifies only the result arguments, from index
            // 1 onward.
            CheckArgument(node, 0, &TExpressionVerifier::CheckConditionOperand, allowNull);
            UnifyArguments(node, "IF", 1, wrap, allowNull);
            return true;
        case Code::Coalesce:
            UnifyArguments(node, "COALESCE", 0, wrap, allowNull);
            return true;
        case Code::IfNull:
            // IFNULL unifies only from argument 1, so argument 0 is left out of the comparison and
            // the result type.
            UnifyArguments(node, "IFNULL", 1, wrap, allowNull);
            return true;
        case Code::NullIf:
            UnifyArguments(node, "NULLIF", 0, wrap, allowNull);
            // With exactly two arguments, a third Boolean argument of size 2 is added, linked to
            // this node as its parent.
            if (node.Arguments.size() == 2) {
                auto* work = new TExpToken;
                work->DataType = DT::Boolean;
                work->Size = 2;
                work->Parent = &node;
                node.SetArgument(2, work);
            }
            return true;
        case Code::Case:
            // CASE takes the type of its second argument, which has been verified already.
            if (node.GetArgument(1) != nullptr) CopyType(node, *node.GetArgument(1));
            return true;
        case Code::CaseConditions:
            for (std::size_t i = 0; i < node.Arguments.size(); ++i) {
                CheckArgument(node, i, &TExpressionVerifier::CheckConditionOperand, allowNull);
            }
            return true;
        case Code::CaseResults:
            // The THEN results must share a comparable type, with at least one non-NULL value
            // among them.
            UnifyArguments(node, "CASE..THEN", 0, wrap, allowNull);
            return true;
        default:
            return false;
    }
}

bool TExpressionVerifier::VerifyMathFunction(TExpToken& node, bool allowNull) {
    using V = TExpressionVerifier;
    TExpToken* a0 = node.GetArgument(0);
    TExpToken* a1 = node.GetArgument(1);
    switch (node.Code) {
        case Code::Sign:
            CheckArgument(node, 0, &V::CheckNumericOperand, allowNull);
            SetType(node, DT::Integer, ST::None, 4);
            return true;
        case Code::Abs:
            CheckArgument(node, 0, &V::CheckNumericOperand, allowNull);
            if (a0 != nullptr) CopyType(node, *a0);
            return true;
        case Code::Round:
        case Code::Truncate:
            CheckArgument(node, 0, &V::CheckNumericOperand, allowNull);
            CheckArgument(node, 1, &V::CheckIntegerOperand, allowNull);
            if (a0 != nullptr) CopyType(node, *a0);
            return true;
        case Code::Mod:
            CheckArgument(node, 0, &V::CheckIntegerOperand, allowNull);
            CheckArgument(node, 1, &V::CheckIntegerOperand, allowNull);
            if (a0 != nullptr && a1 != nullptr) {
                const DT type = BinaryResultType(Code::Mod, a0->DataType, a1->DataType);
                // The size follows the result type: 8 for LargeInt, 4 for Integer, 0 when no type
                // results, else 2.
                const std::int32_t size = type == DT::LargeInt  ? 8
                                          : type == DT::Integer ? 4
                                          : type == DT::None    ? 0
                                                                : 2;
                SetType(node, type, ST::None, size);
            }
            return true;
        case Code::Acos:
        case Code::Asin:
        case Code::Atan:
        case Code::Cos:
        case Code::Cot:
        case Code::Degrees:
        case Code::Exp:
        case Code::Log:
        case Code::Log10:
        case Code::Radians:
        case Code::Sin:
        case Code::Sqrt:
        case Code::Tan:
            CheckArgument(node, 0, &V::CheckNumericOperand, allowNull);
            SetType(node, DT::Float, ST::None, 8);
            return true;
        case Code::Atan2:
        case Code::Power:
            CheckArgument(node, 0, &V::CheckNumericOperand, allowNull);
            CheckArgument(node, 1, &V::CheckNumericOperand, allowNull);
            SetType(node, DT::Float, ST::None, 8);
            return true;
        case Code::Ceiling:
        case Code::Floor:
            CheckArgument(node, 0, &V::CheckNumericOperand, allowNull);
            // CEILING and FLOOR always yield LargeInt, whatever the argument's type.
            SetType(node, DT::LargeInt, ST::None, 8);
            return true;
        case Code::Pi:
            SetType(node, DT::Float, ST::None, 8);
            return true;
        case Code::Rand:
            // RAND's optional argument must be an integer; the result is always a Float.
            CheckArgument(node, 0, &V::CheckIntegerOperand, allowNull);
            SetType(node, DT::Float, ST::None, 8);
            return true;
        default:
            return false;
    }
}

bool TExpressionVerifier::VerifyEngineFunction(TExpToken& node, bool wrap, bool allowNull) {
    using V = TExpressionVerifier;
    TExpToken* a0 = node.GetArgument(0);
    switch (node.Code) {
        case Code::TextSearch:
        case Code::TextOccurs:
            CheckArgument(node, 0, &V::CheckStringOperand, allowNull);
            CheckArgument(node, 1, &V::CheckStringOperand, allowNull);
            // The second argument must be a column reference, not just any string value.
            if (node.GetArgument(1) != nullptr) CheckColumnName(*node.GetArgument(1));
            if (node.Code == Code::TextSearch) {
                SetType(node, DT::Boolean, ST::None, 2);
                WrapBoolean(node, wrap);
            } else {
                SetType(node, DT::Integer, ST::None, 4);
            }
            return true;
        case Code::LastAutoInc:
        case Code::IdentCurrent:
            CheckArgument(node, 0, &V::CheckStringOperand, allowNull);
            // The argument must be a string constant, not a column or an expression.
            if (a0 != nullptr) CheckConstantValue(*a0);
            SetType(node, DT::Integer, ST::None, 4);
            // A function table is added only once. A node that already has a Source is not given
            // another one when the tree is verified again.
            if (node.Source == nullptr && columnContext_ != nullptr && a0 != nullptr) {
                const std::string_view name = a0->StringValue();
                node.Source = columnContext_->AddFunctionTable(
                    name.substr(0, std::min<std::size_t>(name.size(), 255)));
            }
            return true;
        case Code::CustomFunction:
            VerifyCustomFunction(node, allowNull);
            // The custom function's result type stays as it was parsed; only its wrapping is
            // decided here.
            WrapBoolean(node, wrap);
            return true;
        default:
            return false;
    }
}

// ---- Result types ----

TFieldDataType TExpressionVerifier::BinaryResultType(TExpOperatorCode code, TFieldDataType left,
                                                     TFieldDataType right) {
    // The lookup returns a type code, or 0 when the pair has no result. Example: SmallInt + Word
    // gives Integer (6), and Date + Integer gives Date.
    auto lookup = [code](int l, int r) -> int {
        auto in = [](int t, std::initializer_list<int> set) {
            return std::find(set.begin(), set.end(), t) != set.end();
        };
        const bool small = in(l, {5, 6, 12});
        switch (code) {
            case Code::Add:
                if (l == 1) return r == 1 ? 1 : r == 3 ? 3 : 0;
                if (l == 3) return in(r, {1, 3}) ? 3 : 0;
                if (in(l, {2, 10, 11})) return in(r, {5, 6, 12, 18}) ? l : 0;
                if (small) {
                    if (in(r, {5, 6, 12})) return 6;
                    return in(r, {2, 7, 8, 10, 11, 18}) ? r : 0;
                }
                if (l == 18) {
                    if (in(r, {5, 6, 12, 18})) return 18;
                    return in(r, {2, 7, 8, 10, 11}) ? r : 0;
                }
                break;
            case Code::Subtract:
                // Date minus Date and Time minus Time give Integer, and Timestamp minus any date
                // or time gives Float. Minus an integer keeps the date or time type. Other left
                // types fall through to the Multiply rules.
                if (l == 2) return r == 2 ? 6 : in(r, {5, 6, 12, 18}) ? 2 : 0;
                if (l == 10) return r == 10 ? 6 : in(r, {5, 6, 12, 18}) ? 10 : 0;
                if (l == 11) return in(r, {2, 10, 11}) ? 7 : in(r, {5, 6, 12, 18}) ? 11 : 0;
                [[fallthrough]];
            case Code::Multiply:
                if (small) {
                    if (in(r, {5, 6, 12})) return 6;
                    return in(r, {7, 8, 18}) ? r : 0;
                }
                if (l == 18) {
                    if (in(r, {5, 6, 12, 18})) return 18;
                    return in(r, {7, 8}) ? r : 0;
                }
                break;
            case Code::Divide:
                // Dividing integers by an integer or a Float gives Float, and by a BCD gives BCD,
                // so 7 / 2 is a Float.
                if (in(l, {5, 6, 12, 18})) return in(r, {5, 6, 7, 12, 18}) ? 7 : r == 8 ? 8 : 0;
                break;
            case Code::Mod:
                if (small) return in(r, {5, 6, 12}) ? 6 : r == 18 ? 18 : 0;
                if (l == 18) return in(r, {5, 6, 12, 18}) ? 18 : 0;
                return 0;
            default:
                return 0;
        }
        // Floats and BCDs under + - * /.
        if (l == 7) return in(r, {5, 6, 7, 8, 12, 18}) ? 7 : 0;
        if (l == 8) return in(r, {5, 6, 8, 12, 18}) ? 8 : r == 7 ? 7 : 0;
        return 0;
    };
    switch (code) {
        case Code::Equal:
        case Code::NotEqual:
        case Code::Greater:
        case Code::Less:
        case Code::GreaterEqual:
        case Code::LessEqual:
        case Code::And:
        case Code::Or:
            // Comparisons and AND and OR always yield Boolean.
            return DT::Boolean;
        default:
            break;
    }
    const int l = static_cast<int>(left);
    const int r = static_cast<int>(right);
    int result = lookup(l, r);
    // A pair the first lookup leaves at 0 is tried again with the operands swapped. A 0 from both
    // lookups becomes DT::None.
    if (result == 0) result = lookup(r, l);
    return static_cast<DT>(result);
}

TFieldSubType TExpressionVerifier::BinaryResultSubType(TExpOperatorCode code, const TExpToken& left,
                                                       const TExpToken& right) {
    // Only the operators from Add through Divide can give a subtype. Comparisons and everything
    // else give ST::None.
    if (code < Code::Add || code > Code::Divide) return ST::None;
    if (code == Code::Add) {
        // In text addition, a string plus a BLOB gives a memo, as does a BLOB plus anything else.
        if (left.DataType == DT::String) return right.DataType == DT::Blob ? ST::Memo : ST::None;
        if (left.DataType == DT::Blob) return ST::Memo;
    }
    const bool numericRight = IsNumericType(TypeCode(right));
    // Currency carries over only when the right operand is numeric. A Currency first operand
    // always carries it. Under Add and Multiply, a plain first operand with a Currency second
    // carries it too. Example: a Currency value times 2 stays Currency.
    auto rule = [&](ST first, ST second) {
        if (!numericRight) return ST::None;
        if (first == ST::Money) return ST::Money;
        if ((code == Code::Add || code == Code::Multiply) && first == ST::None &&
            second == ST::Money) {
            return ST::Money;
        }
        return ST::None;
    };
    const ST result = rule(left.SubType, right.SubType);
    // The rule is tried again with the subtypes swapped when the first order gives none.
    return result != ST::None ? result : rule(right.SubType, left.SubType);
}

}  // namespace engine::expr
