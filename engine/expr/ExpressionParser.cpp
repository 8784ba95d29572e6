// The expression grammar: recursive descent from the OR level down to primaries, building
// TExpToken trees (see ExpressionParser.h).
//
// Every routine holds the nodes it has made in a TExpTreePtr until it hands them on, so an
// error anywhere frees the part of the tree built so far. TNesting counts the grammar's nesting
// and refuses the level beyond kMaxNesting before it is entered, saying which limit it met.
#include "engine/expr/ExpressionParser.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "engine/expr/ExpTree.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Support.h"
#include "platform/core/Cp1252.h"

namespace engine::expr {

namespace {

using Kind = TExpTokenKind;
using Code = TExpOperatorCode;
using Flags = TParseFlags;
using engine::storage::TFieldDataType;
using engine::storage::TFieldSubType;

// Argument forms of the built-in functions (after the name).
enum class TSyntax : std::uint8_t {
    One,              // ( x )
    TwoWords,         // ( x KW y ), a "," in place of KW
    TwoWordsPrimary,  // ( x KW p )
    Substring,        // ( x FROM y [ FOR z ] )
    Replace,          // ( x WITH y IN z )
    Cast,             // ( e AS type )
    Trim,             // ( LEADING / TRAILING / BOTH p FROM x )
    // Argument 0 is a blank constant that ParseFunction inserts itself, so LTRIM, RTRIM and
    // ALLTRIM end up with the same two arguments as TRIM: the pattern first, then the operand.
    TrimBlanks,       // ( x ), with the blank as argument 0
    Extract,          // ( part FROM x )
    OptionalTo,       // ( x [ TO p ] )
    Comma,            // ( x , y ), the "," required
    NoArguments,      // [ ( ) ]
    // RAND, RAND(), RAND(x) and RAND(RANGE x) are all accepted; when present, the RANGE keyword is
    // skipped and adds no node.
    Rand,             // [ ( [ [RANGE] x ] ) ]
    Condition,        // ( e THEN e ELSE e )
    NullIf,           // ( e , e )
    Case,             // see ParseCase
    Coalesce,         // ( e { , e } )
    Primary,          // ( p )
};

// One built-in function. ParseFunction always writes DataType into the new node, so a None entry
// (CAST, ABS, ROUND, MOD, TRUNCATE, IF and the like) leaves the node untyped. Size is applied only
// when it is above 0.
struct TFunctionEntry {
    std::string_view Name;
    Code FunctionCode;
    TSyntax Syntax;
    TFieldDataType DataType = TFieldDataType::None;
    std::int32_t Size = 0;
    // Read only by TwoWords and TwoWordsPrimary, where SkipKeywordOrComma also accepts a "," in
    // its place: LEFT(s FOR 3) and LEFT(s, 3) give the same node.
    std::string_view Keyword = {};  // TwoWords, TwoWordsPrimary
};

constexpr TFieldDataType kString = TFieldDataType::String;
constexpr TFieldDataType kInteger = TFieldDataType::Integer;
constexpr TFieldDataType kFloat = TFieldDataType::Float;
constexpr TFieldDataType kLargeInt = TFieldDataType::LargeInt;

// The built-in functions in the order their names are tried.
constexpr std::array kFunctions = {
    TFunctionEntry{"LOWER", Code::Lower, TSyntax::One, kString},
    TFunctionEntry{"LCASE", Code::Lower, TSyntax::One, kString},
    TFunctionEntry{"UPPER", Code::Upper, TSyntax::One, kString},
    TFunctionEntry{"UCASE", Code::Upper, TSyntax::One, kString},
    TFunctionEntry{"LEFT", Code::Left, TSyntax::TwoWords, kString, 0, "FOR"},
    TFunctionEntry{"RIGHT", Code::Right, TSyntax::TwoWords, kString, 0, "FOR"},
    TFunctionEntry{"REPEAT", Code::Repeat, TSyntax::TwoWords, kString, 0, "FOR"},
    TFunctionEntry{"CONCAT", Code::Concat, TSyntax::TwoWords, kString, 0, "WITH"},
    TFunctionEntry{"LENGTH", Code::Length, TSyntax::One, kInteger, 4},
    TFunctionEntry{"SUBSTRING", Code::Substring, TSyntax::Substring, kString},
    TFunctionEntry{"REPLACE", Code::Replace, TSyntax::Replace, kString},
    TFunctionEntry{"POS", Code::Position, TSyntax::TwoWords, kInteger, 4, "IN"},
    TFunctionEntry{"POSITION", Code::Position, TSyntax::TwoWords, kInteger, 4, "IN"},
    TFunctionEntry{"OCCURS", Code::Occurs, TSyntax::TwoWords, kInteger, 4, "IN"},
    TFunctionEntry{"CAST", Code::Cast, TSyntax::Cast},
    TFunctionEntry{"TRIM", Code::LTrim, TSyntax::Trim, kString},
    TFunctionEntry{"LTRIM", Code::LTrim, TSyntax::TrimBlanks, kString},
    TFunctionEntry{"RTRIM", Code::RTrim, TSyntax::TrimBlanks, kString},
    TFunctionEntry{"ALLTRIM", Code::AllTrim, TSyntax::TrimBlanks, kString},
    TFunctionEntry{"EXTRACT", Code::ExtractYear, TSyntax::Extract, kInteger, 4},
    TFunctionEntry{"YEARSFROMMSECS", Code::YearsFromMSecs, TSyntax::One, kInteger, 4},
    TFunctionEntry{"DAYSFROMMSECS", Code::DaysFromMSecs, TSyntax::One, kInteger, 4},
    TFunctionEntry{"HOURSFROMMSECS", Code::HoursFromMSecs, TSyntax::One, kInteger, 4},
    TFunctionEntry{"MINSFROMMSECS", Code::MinsFromMSecs, TSyntax::One, kInteger, 4},
    TFunctionEntry{"SECSFROMMSECS", Code::SecsFromMSecs, TSyntax::One, kInteger, 4},
    TFunctionEntry{"MSECSFROMMSECS", Code::MSecsFromMSecs, TSyntax::One, kInteger, 4},
    TFunctionEntry{"ABS", Code::Abs, TSyntax::One},
    TFunctionEntry{"ROUND", Code::Round, TSyntax::OptionalTo},
    TFunctionEntry{"MOD", Code::Mod, TSyntax::Comma},
    TFunctionEntry{"ACOS", Code::Acos, TSyntax::One, kFloat, 8},
    TFunctionEntry{"ASIN", Code::Asin, TSyntax::One, kFloat, 8},
    TFunctionEntry{"ATAN", Code::Atan, TSyntax::One, kFloat, 8},
    TFunctionEntry{"ATAN2", Code::Atan2, TSyntax::Comma, kFloat, 8},
    TFunctionEntry{"CEILING", Code::Ceiling, TSyntax::One, kLargeInt, 8},
    TFunctionEntry{"CEIL", Code::Ceiling, TSyntax::One, kLargeInt, 8},
    TFunctionEntry{"COS", Code::Cos, TSyntax::One, kFloat, 8},
    TFunctionEntry{"COT", Code::Cot, TSyntax::One, kFloat, 8},
    TFunctionEntry{"DEGREES", Code::Degrees, TSyntax::One, kFloat, 8},
    TFunctionEntry{"EXP", Code::Exp, TSyntax::One, kFloat, 8},
    TFunctionEntry{"FLOOR", Code::Floor, TSyntax::One, kLargeInt, 8},
    TFunctionEntry{"LOG", Code::Log, TSyntax::One, kFloat, 8},
    TFunctionEntry{"LOG10", Code::Log10, TSyntax::One, kFloat, 8},
    TFunctionEntry{"PI", Code::Pi, TSyntax::NoArguments, kFloat, 8},
    TFunctionEntry{"POWER", Code::Power, TSyntax::TwoWords, kFloat, 8, "TO"},
    TFunctionEntry{"RADIANS", Code::Radians, TSyntax::One, kFloat, 8},
    TFunctionEntry{"RAND", Code::Rand, TSyntax::Rand, kFloat, 8},
    TFunctionEntry{"SIGN", Code::Sign, TSyntax::One, kInteger, 4},
    TFunctionEntry{"SIN", Code::Sin, TSyntax::One, kFloat, 8},
    TFunctionEntry{"SQRT", Code::Sqrt, TSyntax::One, kFloat, 8},
    TFunctionEntry{"TAN", Code::Tan, TSyntax::One, kFloat, 8},
    TFunctionEntry{"TRUNCATE", Code::Truncate, TSyntax::OptionalTo},
    TFunctionEntry{"TRUNC", Code::Truncate, TSyntax::OptionalTo},
    TFunctionEntry{"IF", Code::If, TSyntax::Condition},
    TFunctionEntry{"IFNULL", Code::IfNull, TSyntax::Condition},
    TFunctionEntry{"NULLIF", Code::NullIf, TSyntax::NullIf},
    TFunctionEntry{"CASE", Code::Case, TSyntax::Case},
    TFunctionEntry{"COALESCE", Code::Coalesce, TSyntax::Coalesce},
    TFunctionEntry{"TEXTSEARCH", Code::TextSearch, TSyntax::TwoWordsPrimary,
                   TFieldDataType::Boolean, 0, "IN"},
    TFunctionEntry{"TEXTOCCURS", Code::TextOccurs, TSyntax::TwoWordsPrimary, TFieldDataType::Word,
                   0, "IN"},
    TFunctionEntry{"LASTAUTOINC", Code::LastAutoInc, TSyntax::Primary, kInteger, 4},
    TFunctionEntry{"IDENT_CURRENT", Code::IdentCurrent, TSyntax::Primary, kInteger, 4},
    TFunctionEntry{"CURRENT_DATE", Code::CurrentDate, TSyntax::NoArguments, TFieldDataType::Date,
                   4},
    TFunctionEntry{"CURRENT_TIME", Code::CurrentTime, TSyntax::NoArguments, TFieldDataType::Time,
                   4},
    TFunctionEntry{"CURRENT_TIMESTAMP", Code::CurrentTimestamp, TSyntax::NoArguments,
                   TFieldDataType::Timestamp, 8},
    TFunctionEntry{"CURRENT_GUID", Code::CurrentGuid, TSyntax::NoArguments, kString, 39},
};

// Which entries of kFunctions a name could be: a bit per entry (entry i is bit i % 64 of word
// i / 64), one mask by the name's first character and one by its length. A name is compared
// only with the entries in both, in the table's order.
constexpr std::size_t kFunctionNameLimit = 32;  // every built-in name is shorter
// Ceiling division, so that every entry gets a bit. For example, 65 entries need (65 + 63) / 64 =
// 2 words, and entry 64 becomes bit 0 of word 1.
constexpr std::size_t kFunctionMaskWords = (kFunctions.size() + 63) / 64;
using TFunctionMask = std::array<std::uint64_t, kFunctionMaskWords>;
// ByFirst is indexed by the raw first byte. The table names are upper case and FindFunction is
// only given upper-cased names, so the lower-case rows stay empty. ByLength has one row per length
// below kFunctionNameLimit.
struct TFunctionMasks {
    std::array<TFunctionMask, 256> ByFirst{};
    std::array<TFunctionMask, kFunctionNameLimit> ByLength{};
};
// Built during constant evaluation. A throw reached there makes the constexpr initialisation
// ill-formed, so a name that is empty or 32 bytes or longer is refused at compile time instead of
// indexing ByLength out of range.
constexpr TFunctionMasks kFunctionMasks = [] {
    TFunctionMasks masks;
    for (std::size_t i = 0; i < kFunctions.size(); ++i) {
        const std::string_view name = kFunctions[i].Name;
        if (name.empty() || name.size() >= kFunctionNameLimit) throw "built-in name out of range";
        // Entry 3 sets bit 3 of word 0; entry 70 sets bit 6 of word 1.
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        masks.ByFirst[static_cast<std::uint8_t>(name[0])][i / 64] |= bit;
        masks.ByLength[name.size()][i / 64] |= bit;
    }
    return masks;
}();

// The entry of kFunctions named upper (an upper-case name), or kFunctions.size().
std::size_t FindFunction(std::string_view upper) {
    // The guard keeps ByLength's index below its 32 rows. Such a name can be no built-in anyway,
    // given the checks in the table's builder.
    if (upper.empty() || upper.size() >= kFunctionNameLimit) return kFunctions.size();
    const TFunctionMask& byFirst = kFunctionMasks.ByFirst[static_cast<std::uint8_t>(upper[0])];
    const TFunctionMask& byLength = kFunctionMasks.ByLength[upper.size()];
    for (std::size_t word = 0; word < kFunctionMaskWords; ++word) {
        // candidates &= candidates - 1 clears the lowest set bit, and countr_zero gives its index,
        // so candidates are tried in ascending table order. For "LOG", the rows for "L" and for
        // length 3 share only LOG, so exactly one string comparison is made.
        for (std::uint64_t candidates = byFirst[word] & byLength[word]; candidates != 0;
             candidates &= candidates - 1) {
            const std::size_t i = word * 64 + static_cast<std::size_t>(std::countr_zero(candidates));
            if (upper == kFunctions[i].Name) return i;
        }
    }
    return kFunctions.size();
}

// Whether a name could be an aggregate, a built-in function, TRUE, FALSE or NULL: a bit per
// length (below kFunctionNameLimit) by the name's first character, upper-cased. Most names of a
// statement are columns, which are told apart by this one look-up instead of by each list.
constexpr std::array<std::uint32_t, 256> kSpecialNameLengths = [] {
    std::array<std::uint32_t, 256> lengths{};
    const auto add = [&lengths](std::string_view name) {
        if (name.empty() || name.size() >= kFunctionNameLimit) throw "special name out of range";
        lengths[static_cast<std::uint8_t>(name[0])] |= std::uint32_t{1} << name.size();
    };
    for (const TFunctionEntry& entry : kFunctions) add(entry.Name);
    for (const auto& aggregate : kAggregateNames) add(aggregate.first);
    for (const std::string_view name : {"TRUE", "FALSE", "NULL"}) add(name);
    return lengths;
}();

// Only the first byte is upper-cased, since the table is keyed by upper-case first bytes. The test
// can answer true for names that are not special: "Late" shares first letter and length with LEFT,
// so it goes on to the full look-ups and still ends as a column. It never answers false for a
// listed name.
bool MayBeSpecialName(std::string_view name) {
    return !name.empty() && name.size() < kFunctionNameLimit &&
           ((kSpecialNameLengths[platform::Cp1252UpperCase(static_cast<unsigned char>(name[0]))] >>
             name.size()) &
            1U) != 0;
}

// The order must follow the extract codes that come after Code::ExtractYear, because ParseFunction
// adds a part's index to ExtractYear. MONTH, at index 1, gives ExtractYear + 1.
constexpr std::array<std::string_view, 10> kExtractParts = {
    "YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
    "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

// The SQL type names: DataType, and the SubType when the name sets one.
enum class TSizeForm : std::uint8_t { None, OptionalPrecisionScale, Length };
// SetsSubType with kNoSub (VARCHAR, BLOB, LONGVARBINARY) still overwrites the node's SubType with
// None. Size says which parenthesised sizes ParseDataType reads: none, an optional "(p, s)", or a
// required "(n)".
struct TTypeEntry {
    std::string_view Name;
    TFieldDataType DataType;
    bool SetsSubType;
    TFieldSubType SubType;
    TSizeForm Size;
};
constexpr TFieldSubType kNoSub = TFieldSubType::None;
constexpr std::array kTypes = {
    TTypeEntry{"SMALLINT", TFieldDataType::SmallInt, false, kNoSub, TSizeForm::None},
    TTypeEntry{"WORD", TFieldDataType::Word, false, kNoSub, TSizeForm::None},
    TTypeEntry{"INTEGER", TFieldDataType::Integer, false, kNoSub, TSizeForm::None},
    TTypeEntry{"INT", TFieldDataType::Integer, false, kNoSub, TSizeForm::None},
    TTypeEntry{"LARGEINT", TFieldDataType::LargeInt, false, kNoSub, TSizeForm::None},
    TTypeEntry{"AUTOINC", TFieldDataType::Integer, true, TFieldSubType::AutoInc, TSizeForm::None},
    TTypeEntry{"DECIMAL", TFieldDataType::Bcd, false, kNoSub, TSizeForm::OptionalPrecisionScale},
    TTypeEntry{"NUMERIC", TFieldDataType::Bcd, false, kNoSub, TSizeForm::OptionalPrecisionScale},
    TTypeEntry{"FLOAT", TFieldDataType::Float, false, kNoSub, TSizeForm::OptionalPrecisionScale},
    TTypeEntry{"MONEY", TFieldDataType::Float, true, TFieldSubType::Money, TSizeForm::None},
    TTypeEntry{"CHARACTER", TFieldDataType::String, true, TFieldSubType::FixedChar,
               TSizeForm::Length},
    TTypeEntry{"CHAR", TFieldDataType::String, true, TFieldSubType::FixedChar, TSizeForm::Length},
    TTypeEntry{"VARCHAR", TFieldDataType::String, true, kNoSub, TSizeForm::Length},
    TTypeEntry{"WIDECHAR", TFieldDataType::String, true, TFieldSubType::WideChar,
               TSizeForm::Length},
    TTypeEntry{"GUID", TFieldDataType::String, true, TFieldSubType::Guid, TSizeForm::None},
    TTypeEntry{"BYTES", TFieldDataType::Bytes, false, kNoSub, TSizeForm::Length},
    TTypeEntry{"BINARY", TFieldDataType::Bytes, false, kNoSub, TSizeForm::Length},
    TTypeEntry{"VARBYTES", TFieldDataType::VarBytes, false, kNoSub, TSizeForm::Length},
    TTypeEntry{"VARBINARY", TFieldDataType::VarBytes, false, kNoSub, TSizeForm::Length},
    TTypeEntry{"DATE", TFieldDataType::Date, false, kNoSub, TSizeForm::None},
    TTypeEntry{"TIME", TFieldDataType::Time, false, kNoSub, TSizeForm::None},
    TTypeEntry{"TIMESTAMP", TFieldDataType::Timestamp, false, kNoSub, TSizeForm::None},
    TTypeEntry{"BOOLEAN", TFieldDataType::Boolean, false, kNoSub, TSizeForm::None},
    TTypeEntry{"BOOL", TFieldDataType::Boolean, false, kNoSub, TSizeForm::None},
    TTypeEntry{"BIT", TFieldDataType::Boolean, false, kNoSub, TSizeForm::None},
    TTypeEntry{"BLOB", TFieldDataType::Blob, true, kNoSub, TSizeForm::None},
    TTypeEntry{"LONGVARBINARY", TFieldDataType::Blob, true, kNoSub, TSizeForm::None},
    TTypeEntry{"LONGVARCHAR", TFieldDataType::Blob, true, TFieldSubType::Memo, TSizeForm::None},
    TTypeEntry{"MEMO", TFieldDataType::Blob, true, TFieldSubType::Memo, TSizeForm::None},
    TTypeEntry{"GRAPHIC", TFieldDataType::Blob, true, TFieldSubType::Graphic, TSizeForm::None},
};

// Without leading and trailing blanks and control characters.
std::string_view TrimName(std::string_view name) {
    while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') name.remove_prefix(1);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
    // Drops bytes 0 to 32 at both ends, so "[ Name ]" yields the column name "Name". A name made
    // only of blanks becomes empty.
    return name;
}

// Hands child to parent as its next argument.
void AppendArgument(TExpToken& parent, TExpTreePtr child) {
    parent.Arguments.push_back(nullptr);
    parent.Arguments.back() = child.release();
}

// Whether the current token starts a keyword condition after an operand: IS, NOT, LIKE,
// BETWEEN or IN.
bool IsConditionKeyword(const TExpressionParser& parser) {
    // ParseComparison uses this to hand its left operand to ParseCondition instead of returning it
    // as it stands.
    return parser.IsKeyword("IS") || parser.IsKeyword("NOT") || parser.IsKeyword("LIKE") ||
           parser.IsKeyword("BETWEEN") || parser.IsKeyword("IN");
}

// A boolean constant is a 2-byte value, 1 for TRUE and 0 for FALSE.
void SetBoolean(TExpToken& node, bool value) {
    node.DataType = TFieldDataType::Boolean;
    node.SetValueSize(2);
    node.WriteValue<std::uint16_t>(value ? 1 : 0);
}

}  // namespace

// Counts the levels a routine enters; leaving the routine, normally or by an error, gives them
// back.
class TExpressionParser::TNesting {
  public:
    // The levels are kept on the parser, not in this object, so the count is shared by every
    // routine currently open on the call stack.
    explicit TNesting(TExpressionParser& parser) : parser_(parser) {}
    // Every level this object entered is given back, including when a parse error unwinds through
    // the routine.
    ~TNesting() { parser_.nesting_ -= levels_; }
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;

    // One level deeper; beyond the limit, the nesting error at the current token.
    void Enter() {
        // The check comes before the increment, so nesting_ never exceeds kMaxNesting. The error
        // is raised at the token that would have opened the extra level.
        if (parser_.nesting_ >= kMaxNesting) parser_.RaiseNestingLimit();
        ++parser_.nesting_;
        ++levels_;
    }

  private:
    TExpressionParser& parser_;
    std::int32_t levels_ = 0;
};

// owner_ receives the "?" parameters and creates sub-queries. It may be null, in which case
// parameters are not registered with anyone.
TExpressionParser::TExpressionParser(TExpOwner* owner) : owner_(owner) {}

void TExpressionParser::RaiseNestingLimit() const {
    RaiseAt("Expression nested too deeply (more than " + std::to_string(kMaxNesting) +
                " levels; each term after the first of a chain such as a OR b OR c is one "
                "level) in " +
                std::string(ContextText.view()),
            line_, TokenColumn());
}

// The node's text, line and column come from the last RememberToken, through to the current scan
// position. Each caller remembers the token it wants reported first. NewTokenNode also counts the
// node, so this can raise the too-large error.
TExpToken* TExpressionParser::NewNode(TExpTokenKind kind, TExpOperatorCode code) const {
    TExpToken* node = NewTokenNode();
    node->Kind = kind;
    node->Code = code;
    return node;
}

// A "*" column is allowed only as a whole operand, such as COUNT(*). The operands read after an
// operator have the Star flag removed, but a chain's first operand was read with the caller's
// flags, so a "*" there is caught here once an operator or condition follows it.
void TExpressionParser::CheckNotStar(const TExpToken* node) const {
    if (node != nullptr && node->Kind == Kind::Column && node->Name == "*") {
        RaiseInvalidExpression(true);
    }
}

void TExpressionParser::SkipKeywordOrComma(std::string_view keyword, std::string_view item) {
    if (!SkipOptionalKeywordOrComma(keyword)) RaiseExpected(item, false);
}

// The current token is consumed only when it matches, so a false answer leaves the scan unchanged.
bool TExpressionParser::SkipOptionalKeywordOrComma(std::string_view keyword) {
    if (!IsKeyword(keyword) && !IsTokenType(',')) return false;
    NextToken();
    return true;
}

// ---- Operator levels ----
//
// A chain level reads its first operand through the levels below it, then continues with its
// operators. The first operand is read straight from the lowest level it starts at, and each
// level above only looks for its operator after it: a plain operand ("k", "5") costs no call
// per level, and a level whose operator is not current does not even enter its chain. The
// operands after an operator are read through the levels as before.

TExpOperatorCode TExpressionParser::ChainOperator(TChainLevel level) const {
    // The additive level maps "|" to Add, so "a || b" builds an Add node. The default branch is
    // the multiplicative level, where MOD is a keyword and "*" and "/" are tokens.
    switch (level) {
        case TChainLevel::Or:
            return IsKeyword("OR") ? Code::Or : Code::None;
        case TChainLevel::And:
            return IsKeyword("AND") ? Code::And : Code::None;
        case TChainLevel::Additive:
            if (IsTokenType('+') || IsTokenType('|')) return Code::Add;
            return IsTokenType('-') ? Code::Subtract : Code::None;
        default:
            if (IsTokenType('*')) return Code::Multiply;
            if (IsTokenType('/')) return Code::Divide;
            return IsKeyword("MOD") ? Code::Mod : Code::None;
    }
}

// The same result as an OR chain of ParseAnd operands, without the extra calls when no operator
// follows. For "a AND b OR c": ParseNot reads a, the AND chain builds (a AND b) and stops at OR,
// then the OR chain reads c through ParseAnd, giving (a AND b) OR c.
TExpToken* TExpressionParser::ParseExpression(TParseFlags flags) {
    TExpToken* first = ParseNot(flags);
    if (ChainOperator(TChainLevel::And) != Code::None) {
        first = ContinueChain(TChainLevel::And, flags, first);
    }
    if (ChainOperator(TChainLevel::Or) != Code::None) {
        first = ContinueChain(TChainLevel::Or, flags, first);
    }
    return first;
}

TExpToken* TExpressionParser::ParseAnd(TParseFlags flags) {
    TExpToken* first = ParseNot(flags);
    if (ChainOperator(TChainLevel::And) == Code::None) return first;
    return ContinueChain(TChainLevel::And, flags, first);
}

// The operand to the right of an operator comes from the next level down, which is what gives AND
// precedence over OR and "*" precedence over "+".
TExpToken* TExpressionParser::ParseChainOperand(TChainLevel level, TParseFlags flags) {
    switch (level) {
        case TChainLevel::Or:
            return ParseAnd(flags);
        case TChainLevel::And:
            return ParseNot(flags);
        case TChainLevel::Additive:
            return ParseMultiplicative(flags);
        default:
            return ParseSigned(flags);
    }
}

// first { operator operand }, associating to the left; first is the chain's first operand,
// which the chain takes over. Each operator after the first operand adds a level, since the
// chain's tree grows one deeper with it.
TExpToken* TExpressionParser::ContinueChain(TChainLevel level, TParseFlags flags,
                                            TExpToken* first) {
    // left owns the tree built so far, so an error in a later operand frees it. For "a - b - c"
    // the loop builds ((a - b) - c).
    TExpTreePtr left(first);
    Code code = ChainOperator(level);
    if (code == Code::None) return left.release();
    TNesting nesting(*this);
    for (; code != Code::None; code = ChainOperator(level)) {
        CheckNotStar(left.get());
        RememberToken();
        // The first "|" is current. After NextToken the second must follow, otherwise "Expected |"
        // is raised. The node made next then takes the text "||", and the NextToken further down
        // steps past the second "|".
        if (IsTokenType('|')) {
            // "||" is two "|" tokens.
            NextToken();
            ExpectTokenType('|');
        }
        TExpTreePtr node(NewNode(Kind::Binary, code));
        const bool logical = level == TChainLevel::Or || level == TChainLevel::And;
        // An arithmetic node takes its left operand's type as parsed. That type can be None, for
        // example for a column.
        node->DataType = logical ? TFieldDataType::Boolean : left->DataType;
        node->Left = left.release();
        NextToken();
        // Entered once per operator within one TNesting, so a chain of n operators holds n levels
        // until the chain returns. This is the rule the nesting error message describes.
        nesting.Enter();
        node->Right = ParseChainOperand(level, WithoutFlag(flags, Flags::Star));
        left = std::move(node);
    }
    return left.release();
}

// Only one NOT is taken here: its operand is read at the comparison level, so NOT binds tighter
// than AND and looser than "=".
TExpToken* TExpressionParser::ParseNot(TParseFlags flags) {
    if (!IsKeyword("NOT")) return ParseComparison(flags);
    TNesting nesting(*this);
    RememberToken();
    TExpTreePtr node(NewNode(Kind::Unary, Code::Not));
    node->DataType = TFieldDataType::Boolean;
    NextToken();
    nesting.Enter();
    node->Left = ParseComparison(WithoutFlag(flags, Flags::Star));
    return node.release();
}

// One comparison at most. Its operands are additive expressions, and the left one is read with the
// caller's flags, which is why CheckNotStar runs before any operator is accepted.
TExpToken* TExpressionParser::ParseComparison(TParseFlags flags) {
    TExpTreePtr left(ParseAdditive(flags));
    const TParseFlags operandFlags = WithoutFlag(flags, Flags::Star);
    Code code = Code::None;
    if (IsTokenType('=')) {
        code = Code::Equal;
    } else if (IsTokenType('<') || IsTokenType('>')) {
        code = IsTokenType('<') ? Code::Less : Code::Greater;
    } else if (IsConditionKeyword(*this)) {
        // Keyword conditions receive the unmodified flags, because they test the Conditions flag
        // themselves.
        return ParseCondition(left.release(), flags);
    } else {
        return left.release();
    }
    TNesting nesting(*this);
    CheckNotStar(left.get());
    RememberToken();
    TExpTreePtr node(NewNode(Kind::Binary, code));
    node->DataType = TFieldDataType::Boolean;
    node->Left = left.release();
    NextToken();
    // "<>", "<=", ">=" and "><" are two tokens, blanks between them allowed.
    const bool first = code == Code::Less;
    // "<" then ">" gives NotEqual, ">" then "<" also gives NotEqual, and "<" or ">" followed by
    // "=" gives LessEqual or GreaterEqual. After "=" no second token is taken.
    if ((first && IsTokenType('>')) || (!first && code == Code::Greater && IsTokenType('<'))) {
        node->Code = Code::NotEqual;
    } else if (code != Code::Equal && IsTokenType('=')) {
        node->Code = first ? Code::LessEqual : Code::GreaterEqual;
    }
    if (node->Code != code) {
        // The text runs from the first token to the end of the second, blanks included, so "< ="
        // keeps its blank.
        node->Text = GetRememberedText();
        NextToken();
    }
    nesting.Enter();
    node->Right = ParseAdditive(operandFlags);
    return node.release();
}

// The keyword conditions after the left operand: IS [NOT] NULL, [NOT] LIKE, [NOT] BETWEEN and
// [NOT] IN. Anything else leaves left as the whole comparison.
TExpToken* TExpressionParser::ParseCondition(TExpToken* leftOperand, TParseFlags flags) {
    // The nesting level is entered only after the keyword has been accepted, so returning early
    // costs nothing.
    TExpTreePtr left(leftOperand);
    const bool allowed = HasFlag(flags, Flags::Conditions);
    const TParseFlags operandFlags = WithoutFlag(flags, Flags::Star);
    TNesting nesting(*this);
    if (!IsConditionKeyword(*this)) return left.release();
    CheckNotStar(left.get());

    // IS NULL becomes an Equal node and IS NOT NULL a NotEqual node, whose right operand is a NULL
    // constant with empty text.
    if (IsKeyword("IS")) {
        RememberToken();
        NextToken();
        // The keyword has already been skipped, so the reported text runs from IS through the
        // token after it.
        if (!allowed) RaiseInvalidExpression(true);
        Code code = Code::Equal;
        if (IsKeyword("NOT")) {
            code = Code::NotEqual;
            NextToken();
            ExpectKeyword("NULL");
        } else if (!IsKeyword("NULL")) {
            RaiseExpected("NULL or NOT", false);
        }
        TExpTreePtr node(NewNode(Kind::Binary, code));
        node->DataType = TFieldDataType::Boolean;
        node->Left = left.release();
        // The NULL constant is made while NULL is still the current token, and the NextToken below
        // steps past it.
        TExpToken* null = NewNode(Kind::Constant, Code::None);
        null->Text.clear();
        null->IsNull = true;
        node->Right = null;
        NextToken();
        return node.release();
    }

    bool negated = false;
    if (IsKeyword("NOT")) {
        negated = true;
        RememberToken();
        NextToken();
        if (!allowed) RaiseInvalidExpression(true);
        // After NOT, only LIKE, BETWEEN or IN may follow. Anything else raises "Expected
        // expression" at that token.
        if (!IsKeyword("LIKE") && !IsKeyword("BETWEEN") && !IsKeyword("IN")) {
            RaiseExpected("expression", false);
        }
    } else {
        if (!allowed) RaiseInvalidExpression(false);
        RememberToken();
    }

    Code code = Code::None;
    if (IsKeyword("LIKE")) {
        code = negated ? Code::NotLike : Code::Like;
    } else if (IsKeyword("BETWEEN")) {
        code = negated ? Code::NotBetween : Code::Between;
    } else {
        code = negated ? Code::NotInList : Code::InList;
    }
    // Arguments are the left operand, then the pattern and an optional escape for LIKE, or the low
    // and high bounds for BETWEEN. IN nodes are completed by ParseInList.
    TExpTreePtr node(NewNode(Kind::Extended, code));
    node->DataType = TFieldDataType::Boolean;
    AppendArgument(*node, std::move(left));
    NextToken();
    nesting.Enter();
    switch (code) {
        case Code::Like:
        case Code::NotLike:
            AppendArgument(*node, TExpTreePtr(ParseAdditive(operandFlags)));
            if (IsKeyword("ESCAPE")) {
                NextToken();
                // The escape is a single primary, for example '\', not a whole expression.
                AppendArgument(*node, TExpTreePtr(ParsePrimary(operandFlags)));
            }
            break;
        case Code::Between:
        case Code::NotBetween:
            AppendArgument(*node, TExpTreePtr(ParseAdditive(operandFlags)));
            // The low bound is read at the additive level, which stops before AND, so "x BETWEEN 1
            // AND 5" leaves AND current here instead of folding it into a logical chain.
            ExpectKeyword("AND");
            NextToken();
            AppendArgument(*node, TExpTreePtr(ParseAdditive(operandFlags)));
            break;
        default:
            // ParseInList takes over ownership of the node.
            return ParseInList(node.release(), flags);
    }
    return node.release();
}

// After IN (or NOT IN): "(" and either a sub-query or a list of items, then ")".
TExpToken* TExpressionParser::ParseInList(TExpToken* inNode, TParseFlags flags) {
    // IN needs "(". A list needs at least one item, because ParseAdditive raises "Expected
    // expression" on an immediate ")".
    TExpTreePtr node(inNode);
    ConsumeTokenType('(');
    if (IsKeyword("SELECT")) {
        if (!HasFlag(flags, Flags::SubQueries)) RaiseInvalidExpression(false);
        TExpOwner* const previous = OwningQuery;
        TExpOwner* const subQuery =
            previous != nullptr ? previous->CreateSubQuery(owner_) : nullptr;
        // A parser without an SQL engine behind it has no sub-queries to offer.
        if (subQuery == nullptr) RaiseInvalidExpression(false);
        // A sub-query turns InList into InSubQuery and NotInList into NotInSubQuery.
        node->Code = node->Code == Code::InList ? Code::InSubQuery : Code::NotInSubQuery;
        RememberToken();
        // The holder node is created before the owning query is switched. Its OwnerQuery is set by
        // hand to the sub-query, which is kept there.
        TExpTreePtr holder(NewNode(Kind::Column, Code::None));
        holder->OwnerQuery = subQuery;
        // Restores the outer query when this block is left, normally or by an error, so the nodes
        // made after the sub-query belong to the outer query again. It is declared before the
        // switch, so no exit path can skip the restore.
        struct TRestoreOwningQuery {
            TExpressionParser& Parser;
            TExpOwner* Query;
            ~TRestoreOwningQuery() { Parser.OwningQuery = Query; }
        } restore{*this, previous};
        OwningQuery = subQuery;
        // While the sub-query parses its SELECT with this parser, each node it creates takes the
        // sub-query as owner through NewTokenNode. The holder keeps the text that ParseSubQuery
        // returns.
        holder->Text = subQuery->ParseSubQuery(*this, previous);
        AppendArgument(*node, std::move(holder));
    } else {
        const TParseFlags itemFlags = WithoutFlag(flags, Flags::Star);
        AppendArgument(*node, TExpTreePtr(ParseAdditive(itemFlags)));
        while (SkipTokenType(',')) AppendArgument(*node, TExpTreePtr(ParseAdditive(itemFlags)));
    }
    ConsumeTokenType(')');
    return node.release();
}

// The same shortcut as ParseExpression, one pair of levels lower. "a + b * c" reads a, finds no
// "*", and the additive chain reads b * c through ParseMultiplicative.
TExpToken* TExpressionParser::ParseAdditive(TParseFlags flags) {
    TExpToken* first = ParseSigned(flags);
    if (ChainOperator(TChainLevel::Multiplicative) != Code::None) {
        first = ContinueChain(TChainLevel::Multiplicative, flags, first);
    }
    if (ChainOperator(TChainLevel::Additive) != Code::None) {
        first = ContinueChain(TChainLevel::Additive, flags, first);
    }
    return first;
}

TExpToken* TExpressionParser::ParseMultiplicative(TParseFlags flags) {
    TExpToken* first = ParseSigned(flags);
    if (ChainOperator(TChainLevel::Multiplicative) == Code::None) return first;
    return ContinueChain(TChainLevel::Multiplicative, flags, first);
}

// A sign applies to one primary, so "-a * b" is (-a) * b. A second sign such as "- -x" is no
// primary, and raises "Expected expression".
TExpToken* TExpressionParser::ParseSigned(TParseFlags flags) {
    if (!IsTokenType('+') && !IsTokenType('-')) return ParsePrimary(flags);
    TNesting nesting(*this);
    RememberToken();
    // The node is made before NextToken, so its text starts as the sign alone, and the operand's
    // text is appended after it.
    TExpTreePtr node(NewNode(Kind::Unary, IsTokenType('-') ? Code::Negate : Code::UnaryPlus));
    NextToken();
    nesting.Enter();
    const std::size_t operandStart = TokenStart();
    node->Left = ParsePrimary(WithoutFlag(flags, Flags::Star));
    // The sign followed by its operand as written.
    node->Text += GetTextFrom(operandStart);
    // A signed node has its operand's type. The literal in "-2147483648" is read without its sign,
    // so it is a LargeInt and the node is one too.
    node->DataType = node->Left->DataType;
    return node.release();
}

// ---- Primaries ----

TExpToken* TExpressionParser::ParsePrimary(TParseFlags flags) {
    // Remembering here makes every node of a primary report the position of its first token.
    RememberToken();
    switch (TokenType()) {
        case TExpTokenType::Identifier:
            return ParseIdentifier(flags);
        case TExpTokenType::BracketName:
        case TExpTokenType::QuotedName:
            return ParseColumn(flags);
        case TExpTokenType::String:
        case TExpTokenType::CharCode:
        case TExpTokenType::Integer:
        case TExpTokenType::Float:
            return ParseLiteral();
        default:
            break;
    }
    if (IsTokenType('(')) {
        TNesting nesting(*this);
        NextToken();
        nesting.Enter();
        // Parentheses make no node of their own: the inner tree is returned as it is, with "*" no
        // longer allowed inside.
        TExpTreePtr inner(ParseExpression(WithoutFlag(flags, Flags::Star)));
        ConsumeTokenType(')');
        return inner.release();
    }
    if (IsTokenType('*')) {
        if (!HasFlag(flags, Flags::Star)) RaiseInvalidExpression(false);
        TExpTreePtr node(NewNode(Kind::Column, Code::None));
        node->Name = "*";
        NextToken();
        return node.release();
    }
    if (IsTokenType('?')) {
        if (!HasFlag(flags, Flags::Parameters)) RaiseInvalidExpression(false);
        TExpTreePtr node(NewNode(Kind::Constant, Code::None));
        node->IsNull = true;
        // The parameter is a NULL constant. The owner receives it before the scan moves on, so it
        // is registered in order of appearance.
        if (owner_ != nullptr) owner_->AddParameter(*node);
        NextToken();
        return node.release();
    }
    RaiseExpected("expression", false);
}

// Names are tried as aggregates, then built-ins, then TRUE, FALSE and NULL, and only then as
// custom functions or columns. A column named PI or LEFT therefore has to be written in brackets
// or quotes, which ParsePrimary sends straight to ParseColumn.
TExpToken* TExpressionParser::ParseIdentifier(TParseFlags flags) {
    // An identifier is its own value (see TokenValue): the text itself, no scratch needed.
    // Every aggregate, built-in and constant name is shorter than kFunctionNameLimit: a longer
    // one is only upper-cased as far as that, which matches none of them.
    const std::string_view value = SliceView(tokenStart_, pos_);
    if (!MayBeSpecialName(value)) return ParseNamedColumnOrCall(value, flags);
    std::array<char, kFunctionNameLimit> upperBytes;
    const std::size_t upperLength = std::min(value.size(), upperBytes.size());
    for (std::size_t i = 0; i < upperLength; ++i) {
        upperBytes[i] =
            static_cast<char>(platform::Cp1252UpperCase(static_cast<unsigned char>(value[i])));
    }
    // The upper-cased copy lives in a stack buffer of 32 bytes, which is enough because
    // MayBeSpecialName has already refused longer names. For example, "Lower" becomes "LOWER" and
    // FindFunction gives entry 0.
    const std::string_view upper(upperBytes.data(), upperLength);
    const Code aggregate = AggregateCode(upper);
    if (aggregate != Code::None) {
        if (!HasFlag(flags, Flags::Aggregates)) RaiseInvalidExpression(false);
        TNesting nesting(*this);
        TExpTreePtr node(NewNode(Kind::Function, aggregate));
        NextToken();
        ConsumeTokenType('(');
        nesting.Enter();
        const TParseFlags argumentFlags =
            aggregate == Code::Count ? flags | Flags::Star : WithoutFlag(flags, Flags::Star);
        AppendArgument(*node, TExpTreePtr(ParseAdditive(argumentFlags)));
        ConsumeTokenType(')');
        return node.release();
    }
    if (const std::size_t i = FindFunction(upper); i < kFunctions.size()) {
        return ParseFunction(i, flags);
    }
    if (upper == "TRUE" || upper == "FALSE") {
        TExpTreePtr node(NewNode(Kind::Constant, Code::None));
        SetBoolean(*node, upper == "TRUE");
        NextToken();
        return node.release();
    }
    if (upper == "NULL") {
        TExpTreePtr node(NewNode(Kind::Constant, Code::None));
        node->IsNull = true;
        NextToken();
        return node.release();
    }
    return ParseNamedColumnOrCall(value, flags);
}

TExpToken* TExpressionParser::ParseNamedColumnOrCall(std::string_view value, TParseFlags flags) {
    // Only the first 255 bytes are used for the custom-function look-up. A column keeps the whole
    // token, which ParseColumn reads again.
    const std::string_view name = value.substr(0, std::min<std::size_t>(value.size(), 255));
    if (const auto* entry = engine::storage::CurrentEngine().FindCustomFunction(name)) {
        return ParseCustomFunction(*entry, flags);
    }
    return ParseColumn(flags);
}

// Only an identifier token is its own value; bracket and quoted names go through TokenValue, which
// strips the delimiters and reduces doubled quotes.
TExpToken* TExpressionParser::ParseColumn(TParseFlags flags) {
    TExpTreePtr node(NewNode(Kind::Column, Code::None));
    std::string scratch;
    node->Name = TrimName(IsTokenType(TExpTokenType::Identifier) ? SliceView(tokenStart_, pos_)
                                                                 : TokenValue(scratch));
    NextToken();
    if (!IsTokenType('.')) return node.release();
    if (!HasFlag(flags, Flags::QualifiedNames)) RaiseInvalidExpression(false);
    NextToken();
    if (IsTokenType('*')) {
        if (!HasFlag(flags, Flags::Star)) RaiseInvalidExpression(false);
    } else if (!IsNameToken()) {
        RaiseExpected("identifier", false);
    }
    // In "t.c" the first part is turned into the table name, and the second part, or "*", becomes
    // the column name.
    node->TableName = engine::storage::ExtractTableName(
        node->Name.view(), engine::storage::CurrentEngine().TableDataExtension.view());
    node->Name = IsTokenType('*') ? std::string_view("*") : TrimName(TokenValue(scratch));
    // The text spans the whole qualified name from its first part, because the token remembered by
    // ParsePrimary is still the name before the dot.
    node->Text = GetRememberedText();
    NextToken();
    return node.release();
}

TExpToken* TExpressionParser::ParseLiteral() {
    TExpTreePtr node(NewNode(Kind::Constant, Code::None));
    std::string scratch;
    const std::string_view value = TokenValue(scratch);
    switch (TokenType()) {
        case TExpTokenType::String:
            node->DataType = TFieldDataType::String;
            node->SetStringValue(value);
            // An empty string literal '' is a NULL constant. The String type and the empty value
            // are kept.
            node->IsNull = value.empty();
            break;
        case TExpTokenType::CharCode: {
            // "#" and up to three digits naming a byte.
            const std::string_view digits = value.substr(1);
            std::uint64_t code = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code);
            // "#65" gives the single byte 65. A "#" with no digits, or a value above 255 such as
            // "#300", raises "Expected character constant".
            if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
                code > 255) {
                RaiseExpected("character constant", false);
            }
            node->DataType = TFieldDataType::String;
            node->SetStringValue(std::string(1, static_cast<char>(code)));
            break;
        }
        case TExpTokenType::Integer:
            // The scanner makes an integer token of digits alone: nine of them or fewer always
            // fit 32 bits, and only longer ones need the range check.
            if (value.size() <= 9 || engine::storage::IsValidInteger(value)) {
                std::int32_t n = 0;
                std::from_chars(value.data(), value.data() + value.size(), n);
                node->DataType = TFieldDataType::Integer;
                node->SetValueSize(4);
                node->WriteValue(n);
                break;
            }
            if (engine::storage::IsValidLargeInt(value)) {
                std::int64_t n = 0;
                std::from_chars(value.data(), value.data() + value.size(), n);
                node->DataType = TFieldDataType::LargeInt;
                node->SetValueSize(8);
                node->WriteValue(n);
                break;
            }
            [[fallthrough]];
        // The scanner makes a float token of any digits with ".", "E" or a signed exponent. A
        // malformed one such as "1e" raises "Expected numeric expression".
        default:  // a float token, or an integer too large for 64 bits
            if (!engine::storage::IsValidFloatLiteral(value)) {
                RaiseExpected("numeric expression", false);
            }
            node->DataType = TFieldDataType::Float;
            node->SetValueSize(8);
            node->WriteValue(engine::storage::ParseFloatLiteral(value));
            break;
    }
    NextToken();
    return node.release();
}

// ---- Calls ----

TExpToken* TExpressionParser::ParseCustomFunction(
    const engine::storage::TCustomFunctionEntry& entry, TParseFlags flags) {
    TNesting nesting(*this);
    TExpTreePtr node(NewNode(Kind::Function, Code::CustomFunction));
    // The result type and subtype come from bytes of the registered entry, and the value size is
    // the engine's default for that pair.
    node->DataType = static_cast<TFieldDataType>(entry.Bytes[kOffFunctionResultType]);
    node->SubType = static_cast<TFieldSubType>(entry.Bytes[kOffFunctionResultSubType]);
    node->SetValueSize(engine::storage::DefaultFieldSize(node->DataType, node->SubType));
    const std::uint8_t parameters = entry.Bytes[kOffFunctionParamCount];
    NextToken();
    ConsumeTokenType('(');
    nesting.Enter();
    // Exactly the registered number of arguments, separated by commas, each a whole expression.
    // With a count of 0 the call must be written "f()".
    for (std::uint8_t i = 0; i < parameters; ++i) {
        if (i > 0) ConsumeTokenType(',');
        AppendArgument(*node, TExpTreePtr(ParseExpression(WithoutFlag(flags, Flags::Star))));
    }
    ConsumeTokenType(')');
    return node.release();
}

TExpToken* TExpressionParser::ParseFunction(std::size_t index, TParseFlags flags) {
    const TFunctionEntry& f = kFunctions[index];
    // CASE reads WHEN clauses instead of a parenthesised list, so it has its own routine.
    if (f.Syntax == TSyntax::Case) return ParseCase(flags);
    TNesting nesting(*this);
    TExpTreePtr node(NewNode(Kind::Function, f.FunctionCode));
    node->DataType = f.DataType;
    if (f.Size > 0) node->SetValueSize(f.Size);
    const TParseFlags argFlags = WithoutFlag(flags, Flags::Star);
    // Most arguments are additive expressions, so a comparison is only accepted where whole is
    // used (CAST, IF, IFNULL, NULLIF, COALESCE) or inside parentheses.
    auto additive = [&] { AppendArgument(*node, TExpTreePtr(ParseAdditive(argFlags))); };
    auto primary = [&] { AppendArgument(*node, TExpTreePtr(ParsePrimary(argFlags))); };
    auto whole = [&](TParseFlags wholeFlags) {
        AppendArgument(*node, TExpTreePtr(ParseExpression(wholeFlags)));
    };
    NextToken();
    // All of a call's arguments sit one level below the call.
    nesting.Enter();

    switch (f.Syntax) {
        case TSyntax::NoArguments:
            // PI and PI() are both accepted. Anything inside the parentheses raises "Expected )".
            if (SkipTokenType('(')) ConsumeTokenType(')');
            return node.release();
        case TSyntax::Rand:
            if (SkipTokenType('(')) {
                if (!IsTokenType(')')) {
                    if (IsKeyword("RANGE")) NextToken();
                    additive();
                }
                ConsumeTokenType(')');
            }
            return node.release();
        default:
            break;
    }

    ConsumeTokenType('(');
    switch (f.Syntax) {
        case TSyntax::One:
            additive();
            break;
        case TSyntax::TwoWords:
        case TSyntax::TwoWordsPrimary:
            additive();
            // The message names the keyword, such as "FOR or ,". For TEXTSEARCH and TEXTOCCURS the
            // second operand must be a single primary, such as a column.
            SkipKeywordOrComma(f.Keyword, std::string(f.Keyword) + " or ,");
            if (f.Syntax == TSyntax::TwoWords) {
                additive();
            } else {
                primary();
            }
            break;
        case TSyntax::Substring:
            additive();
            SkipKeywordOrComma("FROM", "FROM or ,");
            additive();
            // SUBSTRING gets two or three arguments, depending on whether FOR or a second comma
            // follows.
            if (SkipOptionalKeywordOrComma("FOR")) additive();
            break;
        case TSyntax::Replace:
            additive();
            SkipKeywordOrComma("WITH", "WITH or ,");
            additive();
            SkipKeywordOrComma("IN", "IN or ,");
            additive();
            break;
        case TSyntax::Cast:
            whole(argFlags);
            SkipKeywordOrComma("AS", "AS or ,");
            // The target type is written into the CAST node itself: its DataType and SubType, and
            // any size expressions stored by SetArgument as arguments 1 and 2. Argument 0 is the
            // expression being converted.
            ParseDataType(*node, argFlags, false);
            break;
        case TSyntax::Trim: {
            if (IsKeyword("LEADING")) {
                node->Code = Code::LTrim;
            } else if (IsKeyword("TRAILING")) {
                node->Code = Code::RTrim;
            } else if (IsKeyword("BOTH")) {
                node->Code = Code::AllTrim;
            } else {
                // The direction keyword is required, so TRIM(x) raises "Expected LEADING,
                // TRAILING, or BOTH". The keyword chooses the code, and the pattern and operand
                // follow as a primary, FROM (or a comma), then an additive.
                RaiseExpected("LEADING, TRAILING, or BOTH", false);
            }
            NextToken();
            primary();
            SkipKeywordOrComma("FROM", "FROM or ,");
            additive();
            break;
        }
        case TSyntax::TrimBlanks: {
            // The blank is created directly instead of through NewTokenNode, so it adds nothing to
            // the node count, needs no remembered token and copies the call's position.
            TExpTreePtr blank(new TExpToken);
            blank->Kind = Kind::Constant;
            blank->Text = " ";
            blank->DataType = TFieldDataType::String;
            blank->SetStringValue(" ");
            blank->Line = node->Line;
            blank->Column = node->Column;
            blank->OwnerQuery = OwningQuery;
            AppendArgument(*node, std::move(blank));
            additive();
            break;
        }
        case TSyntax::Extract: {
            std::size_t part = 0;
            while (part < kExtractParts.size() && !IsKeyword(kExtractParts[part])) ++part;
            if (part == kExtractParts.size()) {
                RaiseExpected(
                    "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or "
                    "MSECOND",
                    false);
            }
            // EXTRACT(MONTH FROM d) finds MONTH at index 1 and sets the code to ExtractYear + 1.
            node->Code = static_cast<Code>(static_cast<std::size_t>(Code::ExtractYear) + part);
            NextToken();
            SkipKeywordOrComma("FROM", "FROM or ,");
            additive();
            break;
        }
        case TSyntax::OptionalTo:
            additive();
            // ROUND(x), ROUND(x TO 2) and ROUND(x, 2) are all accepted. The number of places is a
            // primary.
            if (SkipOptionalKeywordOrComma("TO")) primary();
            break;
        case TSyntax::Comma:
            additive();
            // Here the comma is the only separator: MOD(a, b) and ATAN2(y, x).
            ConsumeTokenType(',');
            additive();
            break;
        case TSyntax::Condition: {
            const TParseFlags conditionFlags =
                f.FunctionCode == Code::If ? argFlags | Flags::Conditions : argFlags;
            whole(conditionFlags);
            SkipKeywordOrComma("THEN", "THEN or ,");
            whole(conditionFlags);
            SkipKeywordOrComma("ELSE", "ELSE or ,");
            whole(conditionFlags);
            break;
        }
        case TSyntax::NullIf:
            whole(argFlags);
            if (!SkipTokenType(',')) RaiseExpected(",", false);
            whole(argFlags);
            break;
        case TSyntax::Coalesce:
            whole(argFlags);
            while (SkipTokenType(',')) whole(argFlags);
            break;
        case TSyntax::Primary:
            primary();
            break;
        default:
            break;
    }
    ConsumeTokenType(')');
    return node.release();
}

// The CASE node always has two arguments: a CaseConditions list with one entry per WHEN, and a
// CaseResults list with one entry per WHEN plus a final one (ELSE or NULL). So results always
// outnumber conditions by one.
TExpToken* TExpressionParser::ParseCase(TParseFlags flags) {
    TNesting nesting(*this);
    TExpTreePtr node(NewNode(Kind::Function, Code::Case));
    AppendArgument(*node, TExpTreePtr(NewNode(Kind::Function, Code::CaseConditions)));
    AppendArgument(*node, TExpTreePtr(NewNode(Kind::Function, Code::CaseResults)));
    // These references point into node's Arguments, which owns both lists until node is released.
    TExpToken& conditions = *node->Arguments[0];
    TExpToken& results = *node->Arguments[1];
    const TParseFlags caseFlags = WithoutFlag(flags, Flags::Star);
    NextToken();
    // The parts sit two levels below the CASE node.
    nesting.Enter();
    nesting.Enter();

    TExpTreePtr operand;
    // At least one WHEN is always required. Without an operand the first token is WHEN; with an
    // operand, ExpectKeyword demands WHEN after it.
    if (!IsKeyword("WHEN")) {
        operand.reset(ParseExpression(caseFlags));
        ExpectKeyword("WHEN");
    }
    while (IsKeyword("WHEN")) {
        RememberToken();
        TExpTreePtr equal;
        if (operand != nullptr) {
            // CASE x WHEN v: the condition x = v, on a copy of x.
            equal.reset(NewNode(Kind::Binary, Code::Equal));
            equal->Text = "=";
            equal->DataType = TFieldDataType::Boolean;
            // Each WHEN gets its own copy of the operand, counted first so that the node limit
            // covers the copies. "CASE x WHEN 1 ... WHEN 2 ..." yields x = 1 and x = 2 on separate
            // trees, and the original operand is freed when this routine returns.
            CountNodes(CountTreeNodes(operand.get()));
            equal->Left = CopyExpressionTree(operand.get());
        }
        NextToken();
        TExpTreePtr condition(ParseExpression(caseFlags));
        if (equal != nullptr) {
            equal->Right = condition.release();
            condition = std::move(equal);
        }
        AppendArgument(conditions, std::move(condition));
        ExpectKeyword("THEN");
        NextToken();
        AppendArgument(results, TExpTreePtr(ParseExpression(caseFlags)));
    }
    if (IsKeyword("ELSE")) {
        NextToken();
        AppendArgument(results, TExpTreePtr(ParseExpression(caseFlags)));
    } else {
        // Without ELSE, the NULL result takes the position of the current token.
        RememberToken();
        TExpTreePtr null(NewNode(Kind::Constant, Code::None));
        null->Text = "NULL";
        null->IsNull = true;
        AppendArgument(results, std::move(null));
    }
    ExpectKeyword("END");
    NextToken();
    return node.release();
}

// ---- Data types ----

bool TExpressionParser::ParseDataType(TExpToken& node, TParseFlags flags, bool optional) {
    const TTypeEntry* type = nullptr;
    if (IsTokenType(TExpTokenType::Identifier)) {
        for (const TTypeEntry& entry : kTypes) {
            if (IsKeyword(entry.Name)) {
                type = &entry;
                break;
            }
        }
    }
    if (type == nullptr) {
        if (optional) return false;
        RaiseExpected("SQL data type", false);
    }
    node.DataType = type->DataType;
    if (type->SetsSubType) node.SubType = type->SubType;
    NextToken();
    // INTEGER IDENTITY and INT IDENTITY set AutoInc. AUTOINC already sets its subtype, and other
    // types do not look for IDENTITY.
    if (type->DataType == TFieldDataType::Integer && !type->SetsSubType && IsKeyword("IDENTITY")) {
        node.SubType = TFieldSubType::AutoInc;
        NextToken();
    }
    const TParseFlags sizeFlags = WithoutFlag(flags, Flags::Star);
    // A level is entered only when a parenthesised size follows the type name.
    TNesting nesting(*this);
    auto argument = [&](std::int32_t i) {
        TExpTreePtr value(ParsePrimary(sizeFlags));
        node.SetArgument(i, value.release());
    };
    switch (type->Size) {
        case TSizeForm::OptionalPrecisionScale:
            // "(p, s)" is optional, but once "(" appears both parts are required: DECIMAL(10)
            // raises "Expected ,".
            if (!IsTokenType('(')) break;
            NextToken();
            nesting.Enter();
            argument(1);
            ConsumeTokenType(',');
            argument(2);
            ConsumeTokenType(')');
            break;
        case TSizeForm::Length:
            // Length types require "(n)", so VARCHAR alone raises "Expected (".
            ConsumeTokenType('(');
            nesting.Enter();
            argument(1);
            ConsumeTokenType(')');
            break;
        case TSizeForm::None:
            break;
    }
    return true;
}

}  // namespace engine::expr
