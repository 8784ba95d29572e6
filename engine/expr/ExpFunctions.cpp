// The evaluation rules of the function nodes: one table by code, its rules grouped by family
// (text, conversion, date and time, conditional, mathematical, text search and tables,
// aggregates, custom functions).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Locales.h"
#include "engine/storage/OsServices.h"
#include "engine/storage/SqlText.h"
#include "platform/core/DateTime.h"

namespace engine::expr {

using DT = TFieldDataType;
using ST = TFieldSubType;
using Code = TExpOperatorCode;
using detail::TextOf;

namespace {

// The longest text a value may hold: the largest memo, less its terminator.
constexpr std::int64_t kMaxTextLength = std::numeric_limits<std::int32_t>::max() - 1;

using TRule = void (*)(TExpToken& node, const TEvalContext& context);

// Callers must ask only for an argument that exists: the pointer from GetArgument is dereferenced
// without a test. HasArg is the test for optional arguments.
TExpToken& Arg(const TExpToken& node, std::int32_t i) {
    return *node.GetArgument(i);
}

// Evaluates argument i and returns it.
TExpToken& Eval(TExpToken& node, std::int32_t i, const TEvalContext& context) {
    // The argument is evaluated in place through the context, so its own token holds the result
    // afterwards. The returned reference lets the caller read that value, its type and its NULL
    // flag.
    TExpToken& argument = Arg(node, i);
    context.Evaluate(argument, context);
    return argument;
}

bool HasArg(const TExpToken& node, std::int32_t i) {
    return node.GetArgument(i) != nullptr;
}

// The error code is KESTRA_SQLEXEC unless the owner's error context carries a code of its own. The
// database and table names come from that context; without an owner they stay empty.
[[noreturn]] void RaiseTooLarge(const TEvalContext& context) {
    std::uint16_t code = engine::storage::KESTRA_SQLEXEC;
    TExpErrorContext names;
    if (context.Owner != nullptr) {
        names = context.Owner->ErrorContext();
        if (names.ErrorCode != 0) code = names.ErrorCode;
    }
    engine::storage::CurrentEngine().RaiseError(code,
                                                {.Database = names.DatabaseName,
                                                 .Table = names.TableName,
                                                 .Message = "Expression result is too large"});
}

// Makes room for a text of length characters and its terminator; sets Size.
char* ReserveText(TExpToken& node, std::int64_t length, const TEvalContext& context) {
    // The check comes before the int32 arithmetic. At the limit, length = INT32_MAX - 1 gives size
    // = INT32_MAX, which still fits; one character more would overflow the size.
    if (length > kMaxTextLength) RaiseTooLarge(context);
    const auto size = static_cast<std::int32_t>(length + 1);
    // The buffer is only ever grown, never shrunk, so a node reused across rows keeps its largest
    // buffer.
    if (node.ValueCapacity() < size) node.ReserveValueBuffer(size);
    node.Size = size;
    char* out = reinterpret_cast<char*>(node.Value());
    // Only the terminator is written here. The caller must fill out[0, length), and Size already
    // counts the terminator.
    out[length] = 0;
    return out;
}

// The text as node's value; an empty text gives NULL when emptyIsNull.
void SetText(TExpToken& node, std::string_view text, bool emptyIsNull,
             const TEvalContext& context) {
    // ReserveText may grow the node's buffer before the copy, so text must not point into this
    // node's own buffer.
    char* out = ReserveText(node, static_cast<std::int64_t>(text.size()), context);
    // memmove copes with overlapping source and target. The empty test keeps a possibly null data
    // pointer away from the copy.
    if (!text.empty()) std::memmove(out, text.data(), text.size());
    // An empty result is NULL only when emptyIsNull is set. Otherwise it is a non-NULL empty text,
    // as the GUID path asks for.
    node.IsNull = emptyIsNull && text.empty();
}

// ---- Text ----

void EvalCaseConversion(TExpToken& node, const TEvalContext& context) {
    TExpToken& x = Eval(node, 0, context);
    // The argument's value and NULL flag are copied into the node first, and the case change then
    // works on the node's own copy in place.
    node.AssignValue(x);
    if (node.IsNull || node.Value() == nullptr) return;
    // The text ends at its terminator; make sure there is one inside the buffer.
    const std::string_view text = TextOf(node);
    // ReserveText is called with the text's current length only to make sure a terminator follows
    // it. After the call only text.size() is used, so a buffer that grows cannot leave the view in
    // use.
    char* out = ReserveText(node, static_cast<std::int64_t>(text.size()), context);
    // The conversion follows the context's locale and works through the terminated buffer in
    // place.
    if (node.Code == Code::Upper) {
        engine::storage::LocaleUpperCase(context.LocaleId, out);
    } else {
        engine::storage::LocaleLowerCase(context.LocaleId, out);
    }
}

void EvalSubstring(TExpToken& node, const TEvalContext& context) {
    // Start positions count from 1, and a start of 0 or less is treated as 1. Without a third
    // argument the count covers the rest of the text.
    const std::string_view x = TextOf(Eval(node, 0, context));
    std::int64_t start = ReadIntegerValue(Eval(node, 1, context));
    if (start <= 0) start = 1;
    std::int64_t count = static_cast<std::int64_t>(x.size()) - start + 1;
    if (HasArg(node, 2)) count = ReadIntegerValue(Eval(node, 2, context));
    // Example with x = "HELLO": start 2, count 3 gives "ELL". Start 4, count 10 is cut to 5 - 4 +
    // 1 = 2, giving "LO". A start past the end leaves part empty, and the result is then NULL.
    count = std::max<std::int64_t>(count, 0);
    std::string_view part;
    if (start <= static_cast<std::int64_t>(x.size())) {
        part = x.substr(static_cast<std::size_t>(start - 1),
                        static_cast<std::size_t>(std::min<std::int64_t>(
                            count, static_cast<std::int64_t>(x.size()) - start + 1)));
    }
    SetText(node, part, true, context);
}

void EvalReplace(TExpToken& node, const TEvalContext& context) {
    // The arguments are evaluated from last to first (text, replacement, search string), so any
    // side effects of evaluation happen in that order.
    const std::string_view text = TextOf(Eval(node, 2, context));
    const std::string_view replacement = TextOf(Eval(node, 1, context));
    const std::string_view find = TextOf(Eval(node, 0, context));
    // The length of the result is computed before it is built, so an oversized replacement raises
    // the error without first allocating the huge string.
    if (engine::storage::ReplacedLength(find, replacement, text) > kMaxTextLength) {
        RaiseTooLarge(context);
    }
    const std::string result = engine::storage::ReplaceAllText(find, replacement, text);
    SetText(node, result, true, context);
}

void EvalPosition(TExpToken& node, const TEvalContext& context) {
    const std::string_view part = TextOf(Eval(node, 0, context));
    TExpToken& textNode = Eval(node, 1, context);
    const std::string_view text = TextOf(textNode);
    std::int32_t result = 0;
    // A NULL text gives 0 rather than a NULL result; POSITION and OCCURS always produce a non-NULL
    // int32.
    if (!textNode.IsNull) {
        result = node.Code == Code::Position ? engine::storage::FindTextPos(part, text)
                                             : engine::storage::CountOccurrences(part, text);
    }
    node.IsNull = false;
    node.WriteValue(result);
}

void EvalTrim(TExpToken& node, const TEvalContext& context) {
    std::string_view text = TextOf(Eval(node, 1, context));
    // The trim character is argument 0, read here without being evaluated, so its value must
    // already be in place. Only its first byte counts, and a missing value or a NUL byte leaves
    // the text untouched.
    const TExpToken& what = Arg(node, 0);
    const char c = what.Value() != nullptr ? static_cast<char>(what.Value()[0]) : '\0';
    if (c != '\0') {
        // LTRIM strips only the front, RTRIM only the back, and ALLTRIM both. Example with 'x':
        // LTRIM of "xxabxx" gives "abxx", and ALLTRIM gives "ab".
        if (node.Code != Code::RTrim) {
            while (!text.empty() && text.front() == c) text.remove_prefix(1);
        }
        if (node.Code != Code::LTrim) {
            while (!text.empty() && text.back() == c) text.remove_suffix(1);
        }
    }
    SetText(node, text, true, context);
}

void EvalLength(TExpToken& node, const TEvalContext& context) {
    const std::string_view text = TextOf(Eval(node, 0, context));
    // The length counts the bytes of the text up to its end, and the result is never NULL.
    node.IsNull = false;
    node.WriteValue(static_cast<std::int32_t>(text.size()));
}

void EvalLeftRight(TExpToken& node, const TEvalContext& context) {
    const std::string_view x = TextOf(Eval(node, 0, context));
    // A negative count is treated as 0, and the count is capped at the text's length.
    const std::int64_t n = std::max<std::int64_t>(ReadIntegerValue(Eval(node, 1, context)), 0);
    const std::size_t keep =
        static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(x.size())));
    // Example with "HELLO" and count 3: LEFT gives "HEL", and RIGHT takes substr(5 - 3) = "LLO". A
    // count of 0 gives an empty text, which becomes NULL.
    SetText(node, node.Code == Code::Left ? x.substr(0, keep) : x.substr(x.size() - keep), true,
            context);
}

void EvalRepeat(TExpToken& node, const TEvalContext& context) {
    const std::string_view x = TextOf(Eval(node, 0, context));
    const std::int64_t n = std::max<std::int64_t>(ReadIntegerValue(Eval(node, 1, context)), 0);
    // Both factors stay within int32 range, so their product fits in int64. ReserveText then
    // raises the error when it exceeds the text limit.
    const std::int64_t length = static_cast<std::int64_t>(x.size()) * n;
    char* out = ReserveText(node, length, context);
    // The copies go end to end, so "ab" repeated 3 times fills 6 bytes. An empty text skips the
    // loop, since there is nothing to copy.
    for (std::int64_t i = 0; i < n && !x.empty(); ++i) {
        std::memcpy(out + i * static_cast<std::int64_t>(x.size()), x.data(), x.size());
    }
    // The result is NULL when nothing was produced: an empty text or a count of 0.
    node.IsNull = length == 0;
}

void EvalConcat(TExpToken& node, const TEvalContext& context) {
    const std::string_view a = TextOf(Eval(node, 0, context));
    const std::string_view b = TextOf(Eval(node, 1, context));
    // Scale is reset, because the result is a plain text whatever the arguments carried.
    node.Scale = 0;
    char* out = ReserveText(node, static_cast<std::int64_t>(a.size() + b.size()), context);
    if (!a.empty()) std::memmove(out, a.data(), a.size());
    if (!b.empty()) std::memmove(out + a.size(), b.data(), b.size());
    // A concatenation is never NULL, not even of two empty or NULL texts; it is then an empty
    // text.
    node.IsNull = false;
}

// ---- Conversion, date and time ----

void EvalCast(TExpToken& node, const TEvalContext& context) {
    // The argument's value is converted to the type the node was given.
    AssignConvertedValue(node, Eval(node, 0, context));
}

void EvalExtract(TExpToken& node, const TEvalContext& context) {
    EvaluateExtract(Eval(node, 0, context), node);
}

void EvalMSecsSplit(TExpToken& node, const TEvalContext& context) {
    TExpToken& x = Eval(node, 0, context);
    if (x.IsNull) {
        detail::SetNullZeroed(node);
        return;
    }
    // The milliseconds are truncated toward zero, so 3.7 counts as 3 and -3.7 as -3.
    const long double value = std::trunc(ReadFloatValue(x));
    if (std::isnan(value)) {
        detail::SetNullZeroed(node);
        return;
    }
    // The value is clamped to the int64 range before the conversion, which would otherwise be
    // undefined. Here 9.2233720368547758e18 is 2^63, so -1e30 becomes the int64 minimum.
    const std::int64_t ms =
        value >= 9.2233720368547758e18L    ? std::numeric_limits<std::int64_t>::max()
        : value <= -9.2233720368547758e18L ? std::numeric_limits<std::int64_t>::min()
                                           : static_cast<std::int64_t>(value);
    namespace s = engine::storage;
    std::int32_t result = 0;
    switch (node.Code) {
        case Code::YearsFromMSecs:
            result = s::YearsFromMSecs(ms);
            break;
        case Code::DaysFromMSecs:
            result = s::DaysFromMSecs(ms);
            break;
        case Code::HoursFromMSecs:
            result = s::HoursFromMSecs(ms);
            break;
        case Code::MinsFromMSecs:
            result = s::MinsFromMSecs(ms);
            break;
        case Code::SecsFromMSecs:
            result = s::SecsFromMSecs(ms);
            break;
        default:
            // MSECSFROMMSECS falls to the default branch.
            result = s::MSecsFromMSecs(ms);
            break;
    }
    node.WriteValue(result);
}

void EvalCurrent(TExpToken& node, const TEvalContext& context) {
    // The clock is read once, so every variant sees the same instant.
    const platform::TTimeStamp now = platform::DateTimeToTimeStamp(platform::Now());
    switch (node.Code) {
        case Code::CurrentDate:
            node.WriteValue(now.Date);
            break;
        case Code::CurrentTime:
            node.WriteValue(now.Time);
            break;
        case Code::CurrentTimestamp:
            // A timestamp is the day number times MSecsPerDay plus the milliseconds of the time,
            // stored as a double.
            node.WriteValue(static_cast<double>(now.Date) * platform::MSecsPerDay + now.Time);
            break;
        default:
            // The GUID's text is never NULL: emptyIsNull is false here.
            SetText(node, engine::storage::NewGuidString(), false, context);
            break;
    }
}

// ---- Conditional ----

void EvalIf(TExpToken& node, const TEvalContext& context) {
    // The condition is read as a 16-bit boolean. Only the chosen branch is evaluated, so the other
    // branch's side effects and errors never happen.
    const bool condition = Eval(node, 0, context).ReadValue<std::uint16_t>() != 0;
    AssignConvertedValue(node, Eval(node, condition ? 1 : 2, context));
}

void EvalCoalesce(TExpToken& node, const TEvalContext& context) {
    // Absent arguments are skipped, and evaluation stops at the first value that is not NULL, so
    // later arguments are not evaluated at all. When every argument is NULL, the result is NULL.
    const auto count = static_cast<std::int32_t>(node.Arguments.size());
    for (std::int32_t i = 0; i < count; ++i) {
        if (!HasArg(node, i)) continue;
        TExpToken& argument = Eval(node, i, context);
        if (!argument.IsNull) {
            AssignConvertedValue(node, argument);
            return;
        }
    }
    detail::SetNullZeroed(node);
}

void EvalIfNull(TExpToken& node, const TEvalContext& context) {
    // Note the order: argument 1 is the result when argument 0 is NULL, and argument 2 when it is
    // not. Argument 0 itself is only tested, never returned.
    const bool isNull = Eval(node, 0, context).IsNull;
    AssignConvertedValue(node, Eval(node, isNull ? 1 : 2, context));
}

void EvalNullIf(TExpToken& node, const TEvalContext& context) {
    TExpToken& a = Eval(node, 0, context);
    TExpToken& b = Eval(node, 1, context);
    // The comparison needs a token to hold its boolean result. Argument 2 serves when the tree
    // provides it, and otherwise a local Boolean scratch token does.
    TExpToken* work = node.GetArgument(2);
    TExpToken scratch;
    if (work == nullptr) {
        scratch.DataType = DT::Boolean;
        work = &scratch;
    }
    ApplyBinaryOperator(Code::Equal, a, b, context.LocaleId, *work);
    // When the two values compare equal under the context's locale, the result is NULL.
    if (work->ReadValue<std::uint16_t>() != 0) {
        detail::SetNullZeroed(node);
        return;
    }
    // The checker gave the node the type of the wider argument: a's value takes it, so that the
    // operator above reads the type it was checked against (NULLIF(98, 13.0) is the float 98).
    AssignConvertedValue(node, a);
}

void EvalCase(TExpToken& node, const TEvalContext& context) {
    // Argument 0 lists the WHEN conditions and argument 1 the results, matched by position.
    TExpToken& conditions = Arg(node, 0);
    TExpToken& results = Arg(node, 1);
    const auto count = static_cast<std::int32_t>(conditions.Arguments.size());
    // The conditions are evaluated in order up to the first true one, so later conditions are
    // never evaluated.
    for (std::int32_t i = 0; i < count; ++i) {
        if (Eval(conditions, i, context).ReadValue<std::uint16_t>() != 0) {
            AssignConvertedValue(node, Eval(results, i, context));
            return;
        }
    }
    // A result at index count, one past the last condition, is the ELSE value. Example: with 2
    // conditions, results[2] is used when neither holds, and without it the result is NULL.
    if (HasArg(results, count)) {
        AssignConvertedValue(node, Eval(results, count, context));
    } else {
        detail::SetNullZeroed(node);
    }
}

void EvalList(TExpToken& node, const TEvalContext& context) {
    // This rule for the condition and result lists only evaluates each present entry in place and
    // gives the list no value of its own.
    for (TExpToken* entry : node.Arguments) {
        if (entry != nullptr) context.Evaluate(*entry, context);
    }
}

// ---- Mathematical ----

// Argument 0 read as a float; false (and a NULL result) when it is NULL.
bool ReadFloatArgument(TExpToken& node, std::int32_t i, const TEvalContext& context,
                       long double& value) {
    TExpToken& x = Eval(node, i, context);
    if (x.IsNull) {
        detail::SetNullZeroed(node);
        return false;
    }
    value = ReadFloatValue(x);
    return true;
}

// A float result; a value that is not finite gives NULL (quiet) or the floating-point error.
void StoreMathResult(TExpToken& node, long double value, bool quiet, const TEvalContext& context) {
    // The magnitude test catches finite long-double values that are still too large for the double
    // the node stores.
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<double>::max()) {
        if (quiet) {
            detail::SetNullZeroed(node);
            return;
        }
        // Without quiet, an infinite or NaN result raises the floating-point error, naming the
        // node's text.
        RaiseFloatingPointError(context, node.Text);
    }
    node.WriteValue(static_cast<double>(value));
}

void EvalMathOne(TExpToken& node, const TEvalContext& context) {
    long double x = 0;
    if (!ReadFloatArgument(node, 0, context, x)) return;
    bool quiet = false;
    long double value = 0;
    constexpr long double kPi = 3.141592653589793238462643383279502884L;
    // Out-of-domain inputs become NaN before the call. With quiet set, LOG(0), ACOS(2) or COT(0)
    // give NULL, while SQRT(-1) raises the floating-point error because quiet stays false there.
    switch (node.Code) {
        case Code::Acos:
            quiet = true;
            value = (x < -1 || x > 1) ? NAN : std::acos(x);
            break;
        case Code::Asin:
            quiet = true;
            value = (x < -1 || x > 1) ? NAN : std::asin(x);
            break;
        case Code::Atan:
            value = std::atan(x);
            break;
        case Code::Cos:
            value = std::cos(x);
            break;
        case Code::Sin:
            value = std::sin(x);
            break;
        case Code::Tan:
            value = std::tan(x);
            break;
        case Code::Cot: {
            quiet = true;
            const long double t = std::tan(x);
            // The test catches a tangent of exactly 0, whose reciprocal would be infinite; that
            // case gives NaN and so NULL.
            value = t == 0 ? NAN : 1 / t;
            break;
        }
        case Code::Degrees:
            value = x * 180 / kPi;
            break;
        case Code::Radians:
            value = x * kPi / 180;
            break;
        case Code::Exp:
            quiet = true;
            value = std::exp(x);
            break;
        case Code::Log:
            quiet = true;
            value = x <= 0 ? NAN : std::log(x);
            break;
        case Code::Log10:
            quiet = true;
            value = x <= 0 ? NAN : std::log10(x);
            break;
        default:  // SQRT
            value = x < 0 ? NAN : std::sqrt(x);
            break;
    }
    StoreMathResult(node, value, quiet, context);
}

void EvalMathTwo(TExpToken& node, const TEvalContext& context) {
    long double a = 0;
    long double b = 0;
    // A NULL in either argument gives NULL and stops evaluation; the second argument is evaluated
    // only when the first is not NULL.
    if (!ReadFloatArgument(node, 0, context, a)) return;
    if (!ReadFloatArgument(node, 1, context, b)) return;
    // Neither function is quiet, so POWER(-8, 0.5), which gives NaN, or an overflowing POWER
    // raises the floating-point error.
    const long double value = node.Code == Code::Atan2 ? std::atan2(a, b) : std::pow(a, b);
    StoreMathResult(node, value, false, context);
}

void EvalAbs(TExpToken& node, const TEvalContext& context) {
    TExpToken& x = Eval(node, 0, context);
    if (x.IsNull) {
        detail::SetNullZeroed(node);
        return;
    }
    // The result keeps the argument's type, and each integer width is handled on its own.
    switch (x.DataType) {
        case DT::Float:
            node.WriteValue(std::fabs(x.ReadValue<double>()));
            break;
        case DT::Bcd:
            // A BCD keeps the argument's scale and is stored through the float path.
            node.Scale = x.Scale;
            detail::StoreFloat(node, std::fabs(ReadFloatValue(x)));
            break;
        case DT::SmallInt: {
            // The negation is done in unsigned arithmetic, where wrapping is defined, and then
            // cast back. Example: -5 becomes 5.
            const auto v = static_cast<std::uint16_t>(x.ReadValue<std::int16_t>());
            node.WriteValue(static_cast<std::int16_t>(
                x.ReadValue<std::int16_t>() < 0 ? static_cast<std::uint16_t>(0U - v) : v));
            break;
        }
        case DT::Integer: {
            const auto v = static_cast<std::uint32_t>(x.ReadValue<std::int32_t>());
            node.WriteValue(
                static_cast<std::int32_t>(x.ReadValue<std::int32_t>() < 0 ? 0U - v : v));
            break;
        }
        case DT::LargeInt: {
            const auto v = static_cast<std::uint64_t>(x.ReadValue<std::int64_t>());
            node.WriteValue(
                static_cast<std::int64_t>(x.ReadValue<std::int64_t>() < 0 ? 0ULL - v : v));
            break;
        }
        default:  // word
            // A word is unsigned, so its value is copied unchanged.
            node.WriteValue(x.ReadValue<std::uint16_t>());
            break;
    }
}

void EvalRoundTruncate(TExpToken& node, const TEvalContext& context) {
    TExpToken& x = Eval(node, 0, context);
    if (x.IsNull) {
        detail::SetNullZeroed(node);
        return;
    }
    // Without a second argument, the value is rounded or truncated to 0 decimals.
    const std::int32_t digits = HasArg(node, 1) ? ReadIntegerValue(Eval(node, 1, context)) : 0;
    const bool round = node.Code == Code::Round;
    switch (x.DataType) {
        case DT::Float: {
            const double v = x.ReadValue<double>();
            if (std::isnan(v)) {
                detail::SetNullZeroed(node);
                return;
            }
            // An infinite value saturates to the largest finite double of its sign instead of
            // going through the rounding.
            if (std::isinf(v)) {
                node.WriteValue(v > 0 ? std::numeric_limits<double>::max()
                                      : std::numeric_limits<double>::lowest());
                return;
            }
            // A negative digit count is treated as 0, and a large one is capped at
            // kMaxFloatRoundDecimals.
            const int d = std::clamp(digits, 0, engine::storage::kMaxFloatRoundDecimals);
            // A value too large for d decimals in 64 bits has no digits there to cut.
            const long double scaled = std::fabs(static_cast<long double>(v)) * std::pow(10.0L, d);
            // Example: v = 1e17 with d = 2 scales to 1e19, which is at least 9.2e18, so v is
            // returned unchanged.
            if (scaled >= 9.2e18L) {
                node.WriteValue(v);
                return;
            }
            node.WriteValue(round ? engine::storage::RoundFloat(d, v)
                                  : engine::storage::TruncateFloat(d, v));
            return;
        }
        case DT::Bcd: {
            platform::Currency value;
            // A BCD that does not convert to a currency value gives NULL.
            if (!platform::BCDToCurr(x.ReadValue<platform::TBcd>(), value)) {
                detail::SetNullZeroed(node);
                return;
            }
            const int d = std::clamp(digits, 0, engine::storage::kMaxCurrencyRoundDecimals);
            // A conversion error while rounding gives NULL rather than an error.
            try {
                value = round ? engine::storage::RoundCurrency(d, value)
                              : engine::storage::TruncateCurrency(d, value);
            } catch (const platform::EConvertError&) {
                detail::SetNullZeroed(node);
                return;
            }
            platform::TBcd bcd{};
            // A rounded value takes the node's scale, while a truncated one keeps the argument's
            // scale. A value that does not fit that scale gives NULL.
            if (!engine::storage::CurrencyToBcd(round ? node.Scale : x.Scale, value, bcd)) {
                detail::SetNullZeroed(node);
                return;
            }
            node.WriteValue(bcd);
            return;
        }
        default:
            // Other types, such as the integers, have no decimals, so the value passes through
            // unchanged.
            node.AssignValue(x);
            return;
    }
}

void EvalMod(TExpToken& node, const TEvalContext& context) {
    TExpToken& a = Eval(node, 0, context);
    TExpToken& b = Eval(node, 1, context);
    // MOD evaluates both arguments and leaves the rest, including any NULL handling, to the binary
    // operator, which writes straight into the node.
    ApplyBinaryOperator(Code::Mod, a, b, context.LocaleId, node);
}

void EvalCeilingFloor(TExpToken& node, const TEvalContext& context) {
    long double x = 0;
    if (!ReadFloatArgument(node, 0, context, x)) return;
    const long double v = node.Code == Code::Ceiling ? std::ceil(x) : std::floor(x);
    // The bounds are ±2^63, so any result that an int64 cannot hold gives NULL. Example:
    // CEILING(2.1) gives 3, and FLOOR(-2.1) gives -3.
    if (std::isnan(v) || v < -9.223372036854775808e18L || v >= 9.223372036854775808e18L) {
        detail::SetNullZeroed(node);
        return;
    }
    node.WriteValue(static_cast<std::int64_t>(v));
}

void EvalPi(TExpToken& node, const TEvalContext& /*context*/) {
    node.IsNull = false;
    node.WriteValue(3.141592653589793);
}

void EvalRand(TExpToken& node, const TEvalContext& context) {
    double value = 0;
    // When argument 0 is missing or NULL, the else branch produces a fraction.
    if (HasArg(node, 0) && !Eval(node, 0, context).IsNull) {
        // The argument was evaluated on the line above, so Arg reads that fresh value.
        const std::int32_t range = ReadIntegerValue(Arg(node, 0));
        // A range of 0 or less gives 0 without drawing a number.
        value = range > 0 ? engine::storage::RandomInteger(static_cast<std::uint32_t>(range)) : 0;
    } else {
        // The integer drawn is divided by 2^32 to make a fraction.
        value = engine::storage::RandomInteger(0xFFFFFFFFU) / 4294967296.0;
    }
    node.IsNull = false;
    node.WriteValue(value);
}

void EvalSign(TExpToken& node, const TEvalContext& context) {
    long double x = 0;
    if (!ReadFloatArgument(node, 0, context, x)) return;
    // A NaN compares neither greater nor less than 0, so its sign is 0.
    node.WriteValue<std::int32_t>(x > 0 ? 1 : (x < 0 ? -1 : 0));
}

// ---- Text search, tables, aggregates ----

void EvalTextSearch(TExpToken& node, const TEvalContext& context) {
    const std::string_view words = TextOf(Eval(node, 0, context));
    TExpToken& column = Eval(node, 1, context);
    // The context's owner is preferred, and the column's own query is the fallback.
    TExpOwner* owner = context.Owner != nullptr ? context.Owner : column.OwnerQuery;
    // An unbound column or a missing owner gives false for TEXTSEARCH and 0 for TEXTOCCURS; the
    // result is never NULL.
    const bool bound = column.Source != nullptr && owner != nullptr;
    node.IsNull = false;
    if (node.Code == Code::TextSearch) {
        const bool found = bound && owner->TextSearch(column, words, TextOf(column));
        node.WriteValue<std::uint16_t>(found ? 1 : 0);
    } else {
        node.WriteValue<std::int32_t>(bound ? owner->TextOccurs(column, words, TextOf(column)) : 0);
    }
}

void EvalLastAutoInc(TExpToken& node, const TEvalContext& context) {
    // Without a source or an owner the result is 0, and it is never NULL.
    TExpOwner* owner = context.Owner != nullptr ? context.Owner : node.OwnerQuery;
    node.IsNull = false;
    node.WriteValue<std::int32_t>(
        node.Source != nullptr && owner != nullptr ? owner->LastAutoInc(node.Source) : 0);
}

void EvalAggregate(TExpToken& node, const TEvalContext& context) {
    // An aggregate without an argument leaves the node's current value as it is.
    if (!HasArg(node, 0)) return;
    node.AssignValue(Eval(node, 0, context));
}

void EvalCustom(TExpToken& node, const TEvalContext& context) {
    EvaluateCustomFunction(node, context);
}

// EvalNothing is the rule for every code without an entry in the families below; it leaves the
// node as it stands.
void EvalNothing(TExpToken& /*node*/, const TEvalContext& /*context*/) {}

// ---- The table ----

struct TRuleEntry {
    Code FunctionCode;
    TRule Rule;
};

// Each family pairs a code with its rule. A code listed twice, within a family or across families,
// takes the rule that BuildRuleTable adds last.
constexpr TRuleEntry kTextRules[] = {
    {Code::Upper, EvalCaseConversion}, {Code::Lower, EvalCaseConversion},
    {Code::Substring, EvalSubstring},  {Code::Replace, EvalReplace},
    {Code::Position, EvalPosition},    {Code::Occurs, EvalPosition},
    {Code::LTrim, EvalTrim},           {Code::RTrim, EvalTrim},
    {Code::AllTrim, EvalTrim},         {Code::Length, EvalLength},
    {Code::Left, EvalLeftRight},       {Code::Right, EvalLeftRight},
    {Code::Repeat, EvalRepeat},        {Code::Concat, EvalConcat},
};

constexpr TRuleEntry kDateRules[] = {
    {Code::Cast, EvalCast},
    {Code::ExtractYear, EvalExtract},
    {Code::ExtractMonth, EvalExtract},
    {Code::ExtractWeek, EvalExtract},
    {Code::ExtractDay, EvalExtract},
    {Code::ExtractDayOfWeek, EvalExtract},
    {Code::ExtractDayOfYear, EvalExtract},
    {Code::ExtractHour, EvalExtract},
    {Code::ExtractMinute, EvalExtract},
    {Code::ExtractSecond, EvalExtract},
    {Code::ExtractMSecond, EvalExtract},
    {Code::YearsFromMSecs, EvalMSecsSplit},
    {Code::DaysFromMSecs, EvalMSecsSplit},
    {Code::HoursFromMSecs, EvalMSecsSplit},
    {Code::MinsFromMSecs, EvalMSecsSplit},
    {Code::SecsFromMSecs, EvalMSecsSplit},
    {Code::MSecsFromMSecs, EvalMSecsSplit},
    {Code::CurrentDate, EvalCurrent},
    {Code::CurrentTime, EvalCurrent},
    {Code::CurrentTimestamp, EvalCurrent},
    {Code::CurrentGuid, EvalCurrent},
};

constexpr TRuleEntry kConditionalRules[] = {
    {Code::If, EvalIf},
    {Code::Coalesce, EvalCoalesce},
    {Code::IfNull, EvalIfNull},
    {Code::NullIf, EvalNullIf},
    {Code::Case, EvalCase},
    {Code::CaseConditions, EvalList},
    {Code::CaseResults, EvalList},
};

constexpr TRuleEntry kMathRules[] = {
    {Code::Abs, EvalAbs},
    {Code::Round, EvalRoundTruncate},
    {Code::Truncate, EvalRoundTruncate},
    {Code::Mod, EvalMod},
    {Code::Acos, EvalMathOne},
    {Code::Asin, EvalMathOne},
    {Code::Atan, EvalMathOne},
    {Code::Atan2, EvalMathTwo},
    {Code::Ceiling, EvalCeilingFloor},
    {Code::Cos, EvalMathOne},
    {Code::Cot, EvalMathOne},
    {Code::Degrees, EvalMathOne},
    {Code::Exp, EvalMathOne},
    {Code::Floor, EvalCeilingFloor},
    {Code::Log, EvalMathOne},
    {Code::Log10, EvalMathOne},
    {Code::Pi, EvalPi},
    {Code::Power, EvalMathTwo},
    {Code::Radians, EvalMathOne},
    {Code::Rand, EvalRand},
    {Code::Sign, EvalSign},
    {Code::Sin, EvalMathOne},
    {Code::Sqrt, EvalMathOne},
    {Code::Tan, EvalMathOne},
};

constexpr TRuleEntry kOtherRules[] = {
    {Code::TextSearch, EvalTextSearch},   {Code::TextOccurs, EvalTextSearch},
    {Code::LastAutoInc, EvalLastAutoInc}, {Code::IdentCurrent, EvalLastAutoInc},
    {Code::CustomFunction, EvalCustom},   {Code::Sum, EvalAggregate},
    {Code::RunSum, EvalAggregate},        {Code::Count, EvalAggregate},
    {Code::Min, EvalAggregate},           {Code::Max, EvalAggregate},
    {Code::Avg, EvalAggregate},           {Code::StdDev, EvalAggregate},
};

// The table is built at compile time. Every one of the 256 slots starts with EvalNothing, and then
// the families overwrite their codes in the order they are added.
constexpr std::array<TRule, 256> BuildRuleTable() {
    std::array<TRule, 256> table{};
    for (TRule& rule : table) rule = EvalNothing;
    const auto add = [&](const auto& family) {
        for (const TRuleEntry& entry : family) {
            // Each code must be below 256, because it indexes the table directly.
            table[static_cast<std::size_t>(entry.FunctionCode)] = entry.Rule;
        }
    };
    add(kTextRules);
    add(kDateRules);
    add(kConditionalRules);
    add(kMathRules);
    add(kOtherRules);
    return table;
}

constexpr std::array<TRule, 256> kRules = BuildRuleTable();

}  // namespace

void detail::EvaluateFunction(TExpToken& node, const TEvalContext& context) {
    // One array lookup by code replaces a switch; a code without a rule reaches EvalNothing.
    kRules[static_cast<std::size_t>(node.Code)](node, context);
}

// ---- EXTRACT ----

void EvaluateExtract(const TExpToken& value, TExpToken& result) {
    if (value.IsNull) {
        detail::SetNullZeroed(result);
        return;
    }
    result.IsNull = false;
    // Each source type fills only the parts it has. A date has no time, a time has no date, and
    // any other type has neither, so every part then comes out as 0.
    bool hasDate = true;
    bool hasTime = true;
    std::int64_t day = 0;
    std::int64_t ms = 0;
    switch (value.DataType) {
        case DT::Date:
            day = value.ReadValue<std::int32_t>();
            hasTime = false;
            break;
        case DT::Time:
            ms = value.ReadValue<std::int32_t>();
            hasDate = false;
            break;
        case DT::Timestamp: {
            const double stamp = value.ReadValue<double>();
            // Stamps that are not finite, or whose magnitude exceeds 9e18, give NULL before the
            // conversion to int64.
            if (!std::isfinite(stamp) || std::fabs(stamp) > 9.0e18) {
                detail::SetNullZeroed(result);
                return;
            }
            const auto whole = static_cast<std::int64_t>(std::llround(stamp));
            // Example: a stamp of day × MSecsPerDay + 45,296,789 splits into that day and
            // 45,296,789 ms. That reads as hour 12, minute 34, second 56 and millisecond 789.
            day = whole / platform::MSecsPerDay;
            ms = whole % platform::MSecsPerDay;
            break;
        }
        default:
            hasDate = false;
            hasTime = false;
            break;
    }
    int year = 0;
    int month = 0;
    int dayOfMonth = 0;
    bool validDate = false;
    // Only day numbers from 1 to MaxTimeStampDate that convert count as valid dates. Any other day
    // makes every date part 0.
    if (hasDate && day >= 1 && day <= platform::MaxTimeStampDate) {
        validDate =
            platform::TryDayNumberToDate(static_cast<std::int32_t>(day), year, month, dayOfMonth);
    }
    const platform::TDateTime date =
        validDate ? static_cast<platform::TDateTime>(day - platform::DateDelta) : 0;
    std::int32_t part = 0;
    switch (result.Code) {
        case Code::ExtractYear:
            part = validDate ? year : 0;
            break;
        case Code::ExtractMonth:
            part = validDate ? month : 0;
            break;
        case Code::ExtractDay:
            part = validDate ? dayOfMonth : 0;
            break;
        case Code::ExtractWeek:
            part = validDate ? engine::storage::ISOWeekOfYear(date) : 0;
            break;
        case Code::ExtractDayOfWeek:
            part = validDate ? engine::storage::ISODayOfWeek(date) : 0;
            break;
        case Code::ExtractDayOfYear:
            part = validDate ? engine::storage::DayOfYear(date) : 0;
            break;
        case Code::ExtractHour:
            part = hasTime ? static_cast<std::int32_t>(ms / 3'600'000) : 0;
            break;
        case Code::ExtractMinute:
            part = hasTime ? static_cast<std::int32_t>(ms / 60'000 % 60) : 0;
            break;
        case Code::ExtractSecond:
            part = hasTime ? static_cast<std::int32_t>(ms / 1000 % 60) : 0;
            break;
        default:
            // The default branch is the millisecond part.
            part = hasTime ? static_cast<std::int32_t>(ms % 1000) : 0;
            break;
    }
    result.WriteValue(part);
}

// ---- Custom functions ----

namespace {
bool IsLongValue(const TExpToken& node) {
    // Size counts the terminator, so a string is long when its text exceeds kMaxInlineParamText
    // bytes. Blobs and long strings are passed to the custom function by reference instead of
    // inline.
    return node.DataType == DT::Blob ||
           (node.DataType == DT::String && node.Size > kMaxInlineParamText + 1);
}
}  // namespace

TFieldDataType ParamDataType(const TExpToken& node) {
    return IsLongValue(node) ? DT::Blob : node.DataType;
}
TFieldSubType ParamSubType(const TExpToken& node) {
    return IsLongValue(node) ? ST::Memo : node.SubType;
}
std::uint32_t ParamSize(const TExpToken& node) {
    // A long value takes kParamReferenceSize bytes in the record, whatever its length.
    if (IsLongValue(node)) return kParamReferenceSize;
    return static_cast<std::uint32_t>(std::max(node.Size, 0));
}

void CopyParamValue(const TExpToken& node, std::uint8_t* destination) {
    if (IsLongValue(node)) {
        // A reference is a 4-byte length without the terminator, followed by the bytes of the
        // value's address. The address stays valid only as long as the node's buffer does.
        const auto length = static_cast<std::uint32_t>(std::max(node.Size - 1, 0));
        const std::uint8_t* address = node.Value();
        std::memcpy(destination, &length, 4);
        std::memcpy(destination + 4, &address, sizeof address);
        return;
    }
    const std::int32_t size = std::max(node.Size, 0);
    // No more than the buffer holds is copied, and the rest of the declared size is zero-filled.
    // Example: Size 8 with capacity 4 copies 4 bytes and zeroes 4.
    const std::int32_t have = std::clamp(size, 0, node.ValueCapacity());
    if (have > 0) std::memcpy(destination, node.Value(), static_cast<std::size_t>(have));
    if (size > have) std::memset(destination + have, 0, static_cast<std::size_t>(size - have));
}

void EvaluateCustomFunction(TExpToken& node, const TEvalContext& context) {
    auto& engine = engine::storage::CurrentEngine();
    const auto* entry = engine.FindCustomFunction(node.Text);
    // An unknown function name leaves the node unchanged, with no error and no NULL.
    if (entry == nullptr) return;
    const std::size_t declared = entry->Bytes[kOffFunctionParamCount];
    // The number of parameters is the smallest of those declared, those given and
    // kMaxCustomParams.
    const std::size_t count = std::min({declared, node.Arguments.size(), kMaxCustomParams});
    // Every argument is evaluated before any descriptor is built, so its size and type reflect its
    // current value.
    for (std::size_t i = 0; i < count; ++i) {
        if (TExpToken* argument = node.GetArgument(static_cast<std::int32_t>(i))) {
            context.Evaluate(*argument, context);
        }
    }
    std::vector<TCustomParamDescriptor> descriptors(count);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const TExpToken* argument = node.GetArgument(static_cast<std::int32_t>(i));
        // A missing argument abandons the call before the record is built, leaving the node
        // unchanged.
        if (argument == nullptr) return;
        TCustomParamDescriptor& d = descriptors[i];
        d.Number = static_cast<std::uint16_t>(i + 1);
        // A column argument is named table_column_n, and any other argument Param_n, with n
        // counted from 1.
        std::string name = argument->Kind == TExpTokenKind::Column
                               ? std::string(argument->TableName.view()) + "_" +
                                     std::string(argument->Name.view()) + "_" +
                                     std::to_string(i + 1)
                               : "Param_" + std::to_string(i + 1);
        // The name is cut to at most 60 bytes before it is copied.
        name.resize(std::min<std::size_t>(name.size(), 60));
        std::memcpy(d.Name, name.data(), name.size());
        d.DataType = ParamDataType(*argument);
        d.SubType = ParamSubType(*argument);
        d.Size = ParamSize(*argument);
        d.Scale = argument->Scale;
        if (offset > std::numeric_limits<std::uint32_t>::max()) return;
        d.Offset = static_cast<std::uint32_t>(offset);
        // Each parameter takes a presence byte and then Size bytes. Example: sizes 4 and 9 give
        // offsets 0 and 5, a total of 15, and a record of 16 bytes.
        offset += std::uint64_t{d.Size} + 1;
    }
    if (offset > std::numeric_limits<std::uint32_t>::max()) {
        detail::SetNullZeroed(node);
        return;
    }
    // The vector zero-fills the record, so unwritten bytes and absent parameters read as 0.
    std::vector<std::uint8_t> record(static_cast<std::size_t>(offset) + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const TExpToken& argument = *node.GetArgument(static_cast<std::int32_t>(i));
        std::uint8_t* at = record.data() + descriptors[i].Offset;
        bool present = !argument.IsNull;
        if (present && argument.DataType == DT::String && !IsLongValue(argument)) {
            std::string_view text = TextOf(argument);
            // Trailing spaces are dropped unless the subtype is FixedChar. A string left empty
            // after trimming counts as absent, and at most the declared Size bytes are copied.
            if (argument.SubType != ST::FixedChar) {
                while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
            }
            present = !text.empty();
            std::memcpy(at + 1, text.data(),
                        std::min<std::size_t>(text.size(), descriptors[i].Size));
        } else {
            CopyParamValue(argument, at + 1);
        }
        // The first byte of each slot marks whether the parameter is present (1) or NULL (0).
        at[0] = present ? 1 : 0;
    }
    std::string upper(node.Text);
    // The function name is passed upper-cased with locale 0, whatever the context's locale.
    engine::storage::LocaleUpperCase(0, upper);
    engine::storage::TCustomFunctionCall call;
    call.FunctionName = upper;
    call.ParamCount = static_cast<std::uint16_t>(count);
    call.ParamDescriptors = descriptors.data();
    call.ParamRecord = record.data();
    call.ResultType = static_cast<std::uint8_t>(node.DataType);
    engine::storage::TCustomFunctionResult result;
    try {
        engine.DoCustomFunction(call, result);
    } catch (...) {
        detail::SetNullZeroed(node);
        return;
    }
    // An empty result, or one longer than a text may be, gives NULL.
    if (result.Size == 0 || result.Size > static_cast<std::uint32_t>(kMaxTextLength + 1)) {
        detail::SetNullZeroed(node);
        return;
    }
    const auto size = static_cast<std::int32_t>(result.Size);
    node.SetValueSize(size);
    if (node.ValueCapacity() < size) node.ReserveValueBuffer(size);
    // The result's bytes are copied raw, and the node keeps the type the checker gave it.
    std::memcpy(node.Value(), result.Buffer.data(), result.Size);
    node.IsNull = false;
}

}  // namespace engine::expr
