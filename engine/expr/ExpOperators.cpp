// The operator kernels, the value readers and writers and the value conversions (declared in
// ExpressionEvaluator.h): the steps that the walk of the evaluator (ExpressionEvaluator.cpp) and
// the function table (ExpFunctions.cpp) share, calling neither of them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Locales.h"
#include "engine/storage/SqlText.h"

namespace engine::expr {

using DT = TFieldDataType;
using Code = TExpOperatorCode;

namespace {

// Currency values count ten-thousandths, so 12.34 is held as 123400 units. Every BCD path
// multiplies or divides by this scale.
constexpr long double kCurrencyScale = 10000.0L;
// A Date counts days and a Timestamp counts milliseconds, and this constant converts one into the
// other. For example, day 3 becomes 259,200,000 ms.
constexpr std::int64_t kMSecsPerDay = 86'400'000;

bool IsIntegerType(DT type) {
    return type == DT::SmallInt || type == DT::Integer || type == DT::Word || type == DT::LargeInt;
}
// Numbers here are the integer kinds plus Float and Bcd. Boolean, Date, Time and Timestamp are not
// numbers, so arithmetic on them either goes through the date/time rules or gives NULL.
bool IsNumberType(DT type) {
    return IsIntegerType(type) || type == DT::Float || type == DT::Bcd;
}
bool IsBytesType(DT type) {
    return type == DT::Bytes || type == DT::VarBytes;
}

// Widens a stored value to 64 bits according to its stored width. SmallInt is sign-extended. Word
// and Boolean are zero-extended, so a Word holding 65535 reads as 65535, not -1. Date and Time
// read as 32-bit values. Float, Bcd and every other type read as 0, so callers check the type
// before calling.
std::int64_t ReadInt64(const TExpToken& node) {
    switch (node.DataType) {
        case DT::SmallInt:
            return node.ReadValue<std::int16_t>();
        case DT::Word:
        case DT::Boolean:
            return node.ReadValue<std::uint16_t>();
        case DT::Integer:
        case DT::Date:
        case DT::Time:
            return node.ReadValue<std::int32_t>();
        case DT::LargeInt:
            return node.ReadValue<std::int64_t>();
        default:
            return 0;
    }
}

// Ten-thousandths of the value (a BCD's currency units, any other number scaled).
long double ReadCurrencyUnits(const TExpToken& node) {
    // The BCD goes through platform currency. If that conversion fails, the result is 0 rather
    // than an error, so such a value compares and computes as zero.
    if (node.DataType == DT::Bcd) {
        platform::Currency value;
        if (!platform::BCDToCurr(node.ReadValue<platform::TBcd>(), value)) return 0;
        return static_cast<long double>(value.Raw());
    }
    // Values that are not BCD are scaled through ReadFloatValue. For example, Float 1.5 gives
    // 15000 units, and any type that is not a number gives 0.
    return ReadFloatValue(node) * kCurrencyScale;
}

// Wrapping integer arithmetic, in 64 bits or (wide false) in 32 bits.
std::int64_t WrapResult(std::uint64_t value, bool wide) {
    // Wide keeps the 64-bit pattern. Narrow keeps the low 32 bits and sign-extends them, so
    // 0x80000000 becomes -2147483648 and 2^32 + 5 becomes 5.
    if (wide) return static_cast<std::int64_t>(value);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Reads the first 16 bits whatever the DataType is. It is used for Boolean operands.
std::uint16_t ReadWord(const TExpToken& node) {
    return node.ReadValue<std::uint16_t>();
}

// -1, 0 or 1.
template <class T>
int Order(T a, T b) {
    // Only operator< is used, so the same template serves the int32, int64, size_t, double and
    // long double callers.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Maps a three-way order onto the operator. Any code that is not a comparison yields false.
bool TruthOfOrder(Code code, int order) {
    switch (code) {
        case Code::Equal:
            return order == 0;
        case Code::NotEqual:
            return order != 0;
        case Code::Greater:
            return order > 0;
        case Code::Less:
            return order < 0;
        case Code::GreaterEqual:
            return order >= 0;
        case Code::LessEqual:
            return order <= 0;
        default:
            return false;
    }
}

// Equal and NotEqual are left out because only those two get the NULL, Boolean and None rules
// below.
bool IsOrdering(Code code) {
    return code == Code::Greater || code == Code::Less || code == Code::GreaterEqual ||
           code == Code::LessEqual;
}

// The bytes of a bytes or varbytes value that lie within its buffer.
std::span<const std::uint8_t> BytesOf(const TExpToken& node) {
    // Size is clamped to the range [0, capacity]. A negative Size gives an empty span, and an
    // oversized Size stops at the end of the buffer.
    const std::int32_t size = std::clamp(node.Size, 0, node.ValueCapacity());
    if (size == 0) return {};
    return {node.Value(), static_cast<std::size_t>(size)};
}

}  // namespace

// The comparison of two values by the pair of their types; false when no rule applies.
bool detail::CompareValues(Code code, const TExpToken& left, const TExpToken& right,
                           std::uint32_t localeId, bool& truth) {
    const DT lt = left.DataType;
    const DT rt = right.DataType;
    const bool ordering = IsOrdering(code);
    // Ordering operators skip this NULL shortcut. A NULL text operand still takes the text branch,
    // where TextOf reads it as empty. A NULL of any other type reaches the check that writes
    // false.
    if (!ordering && (left.IsNull || right.IsNull)) {
        // "=" and "<>": the NULL rules decide before any type is looked at.
        truth = (left.IsNull && right.IsNull) == (code == Code::Equal);
        // For example, NULL = NULL is true, NULL <> NULL is false, 5 = NULL is false and 5 <> NULL
        // is true.
        return true;
    }
    // A right operand of type None is read through TextOf as if it were text, for =, <>, >= and
    // <=.
    if (detail::IsTextType(lt) && (detail::IsTextType(rt) || rt == DT::None)) {
        // Strict Greater and Less against None have no rule, so the caller receives false as the
        // return value.
        if (rt == DT::None && (code == Code::Greater || code == Code::Less)) return false;
        // The last argument false makes this a case-sensitive comparison under the given locale.
        const int order = engine::storage::LocaleCompareText(localeId, detail::TextOf(left),
                                                             detail::TextOf(right), false);
        truth = TruthOfOrder(code, order);
        return true;
    }
    // An ordering operator with a NULL on either side is settled as false, not left unhandled.
    if (left.IsNull || right.IsNull) {
        truth = false;
        return true;
    }
    int order = 0;
    if (lt == DT::Date && rt == DT::Date) {
        // Dates are compared as raw day counts.
        order = Order(left.ReadValue<std::int32_t>(), right.ReadValue<std::int32_t>());
    } else if ((lt == DT::Date || lt == DT::Timestamp) && (rt == DT::Date || rt == DT::Timestamp)) {
        // Mixed Date and Timestamp pairs meet in milliseconds. For example, Date 2 and Timestamp
        // 172,800,000 compare equal.
        const auto ms = [](const TExpToken& n) {
            return n.DataType == DT::Date
                       ? static_cast<double>(n.ReadValue<std::int32_t>()) * kMSecsPerDay
                       : n.ReadValue<double>();
        };
        order = Order(ms(left), ms(right));
    } else if (lt == DT::Time && rt == DT::Time) {
        // Times are compared as raw 32-bit values.
        order = Order(left.ReadValue<std::int32_t>(), right.ReadValue<std::int32_t>());
    } else if (IsNumberType(lt) && IsNumberType(rt)) {
        if (IsIntegerType(lt) && IsIntegerType(rt)) {
            // Both sides are widened to 64 bits first, so Word 65535 orders above SmallInt -1.
            order = Order(ReadInt64(left), ReadInt64(right));
        } else if (lt == DT::Float || rt == DT::Float) {
            // A BCD against a float meets it at the float's precision, so 12.34 equals 12.34.
            if (lt == DT::Bcd || rt == DT::Bcd) {
                order = Order(static_cast<double>(ReadFloatValue(left)),
                              static_cast<double>(ReadFloatValue(right)));
            } else {
                // A Float against an integer or another Float is compared in long double.
                order = Order(ReadFloatValue(left), ReadFloatValue(right));
            }
        } else {
            // BCD against an integer or another BCD is compared in currency units. For example,
            // Bcd 1.5 against Integer 1 compares 15000 with 10000.
            order = Order(ReadCurrencyUnits(left), ReadCurrencyUnits(right));
        }
    } else if (!ordering && ((lt == DT::Boolean && (rt == DT::Boolean || IsIntegerType(rt))) ||
                             (IsIntegerType(lt) && rt == DT::Boolean))) {
        // Only = and <> reach this branch, and they compare truthiness. Integer 7 equals Boolean
        // true because both are non-zero. A mismatch uses order 1, which is enough for = and <>.
        const bool a = lt == DT::Boolean ? ReadWord(left) != 0 : ReadInt64(left) != 0;
        const bool b = rt == DT::Boolean ? ReadWord(right) != 0 : ReadInt64(right) != 0;
        order = a == b ? 0 : 1;
    } else if (IsBytesType(lt) && IsBytesType(rt)) {
        const auto a = BytesOf(left);
        const auto b = BytesOf(right);
        if (!ordering) {
            // The first Left.Size bytes of both.
            order = a.size() <= b.size() ? std::memcmp(a.data(), b.data(), a.size()) : 1;
            // For example, left {1,2} against right {1,2,3} compares 2 bytes and is equal. A
            // longer left side is unequal. An empty left side equals anything.
            if (a.empty()) order = 0;
        } else {
            // Ordering is lexicographic over the common prefix, and then the shorter side comes
            // first, so {1,2} < {1,2,0}.
            const std::size_t n = std::min(a.size(), b.size());
            order = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
            if (order == 0) order = Order(a.size(), b.size());
        }
    } else if (!ordering && rt == DT::None) {
        order = 1;  // a value of no type that is not NULL equals nothing
    } else {
        // Every other pair, such as Date against Integer or Boolean under an ordering operator,
        // has no rule.
        return false;
    }
    truth = TruthOfOrder(code, order);
    return true;
}

namespace {

using detail::CompareValues;

// The result is always non-NULL. A pair with no rule, or a NULL operand under an ordering
// operator, writes false.
void ApplyComparison(Code code, const TExpToken& left, const TExpToken& right,
                     std::uint32_t localeId, TExpToken& result) {
    bool truth = false;
    if (!CompareValues(code, left, right, localeId, truth)) truth = false;
    result.IsNull = false;
    detail::WriteTruth(result, truth);
}

// Each side is read up to its first NUL byte. The length is capped at INT32_MAX - 1 so that length
// + 1 still fits Size, which counts the terminator. For example, "ab" + "cde" gives length 5 and
// Size 6.
void ApplyTextConcat(const TExpToken& left, const TExpToken& right, TExpToken& result) {
    const std::string_view a = detail::TextOf(left);
    const std::string_view b = detail::TextOf(right);
    const std::size_t total = a.size() + b.size();
    const auto cap = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 1);
    const std::size_t length = std::min(total, cap);
    // The buffer is grown only when it is too small and is never shrunk.
    if (static_cast<std::size_t>(result.ValueCapacity()) < length + 1) {
        result.ReserveValueBuffer(static_cast<std::int32_t>(length + 1));
    }
    std::uint8_t* out = result.Value();
    // The result may be one of the operands' own nodes only through a copy; nodes are distinct.
    if (!a.empty()) std::memmove(out, a.data(), std::min(a.size(), length));
    // Copies only the part of the right text that fits under the cap.
    if (length > a.size()) std::memmove(out + a.size(), b.data(), length - a.size());
    out[length] = 0;
    result.Size = static_cast<std::int32_t>(length + 1);
    result.IsNull = false;
}

// Date and time arithmetic; false when the pair is not a date or time pair.
bool ApplyDateTimeArithmetic(Code code, const TExpToken& left, const TExpToken& right,
                             TExpToken& result) {
    const DT lt = left.DataType;
    const DT rt = right.DataType;
    const auto low32 = [](const TExpToken& n) {
        // The count is cut to its low 32 bits before it is added to a 32-bit date or time, so the
        // sum wraps.
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ReadInt64(n)));
    };
    const auto store32 = [&](std::uint32_t value) {
        result.WriteValue(static_cast<std::int32_t>(value));
    };
    // The integer may stand on either side, so Date + 3 and 3 + Date both give the date three days
    // later.
    if (code == Code::Add) {
        const TExpToken* value = nullptr;
        const TExpToken* count = nullptr;
        if ((lt == DT::Date || lt == DT::Time || lt == DT::Timestamp) && IsIntegerType(rt)) {
            value = &left;
            count = &right;
        } else if ((rt == DT::Date || rt == DT::Time || rt == DT::Timestamp) && IsIntegerType(lt)) {
            value = &right;
            count = &left;
        } else {
            return false;
        }
        if (value->DataType == DT::Timestamp) {
            // A Timestamp gains the count in its own units, milliseconds. For example, Timestamp +
            // 1000 moves it one second later.
            result.WriteValue(value->ReadValue<double>() + static_cast<double>(ReadInt64(*count)));
        } else {
            // The addition is done unsigned and then reinterpreted, so it wraps instead of
            // overflowing a signed value. The 32-bit value is written whatever the result's type
            // is.
            store32(static_cast<std::uint32_t>(value->ReadValue<std::int32_t>()) + low32(*count));
        }
        return true;
    }
    // Only Add and Subtract have date rules. Multiply or Divide on a date returns false here and
    // then becomes NULL, because dates are not numbers.
    if (code != Code::Subtract) return false;
    // Date - Date gives the difference in days, and Time - Time gives the difference of the raw
    // values.
    if ((lt == DT::Date && rt == DT::Date) || (lt == DT::Time && rt == DT::Time)) {
        store32(static_cast<std::uint32_t>(left.ReadValue<std::int32_t>()) -
                static_cast<std::uint32_t>(right.ReadValue<std::int32_t>()));
        return true;
    }
    // Only the date or time may be on the left. Integer - Date returns false and ends as NULL.
    if ((lt == DT::Date || lt == DT::Time) && IsIntegerType(rt)) {
        store32(static_cast<std::uint32_t>(left.ReadValue<std::int32_t>()) - low32(right));
        return true;
    }
    if (lt == DT::Timestamp) {
        const double ts = left.ReadValue<double>();
        double other = 0;
        // The Date is turned into milliseconds first. For example, Timestamp 90,000,000 - Date 1
        // gives 3,600,000.
        if (rt == DT::Date) {
            other = static_cast<double>(right.ReadValue<std::int32_t>()) * kMSecsPerDay;
        } else if (rt == DT::Time) {
            // A Time is subtracted as its raw 32-bit value.
            other = right.ReadValue<std::int32_t>();
        } else if (rt == DT::Timestamp) {
            other = right.ReadValue<double>();
        } else if (IsIntegerType(rt)) {
            other = static_cast<double>(ReadInt64(right));
        } else {
            return false;
        }
        result.WriteValue(ts - other);
        return true;
    }
    // Pairs such as Date - Timestamp or Time - Date are not date arithmetic.
    return false;
}

// BCD is tested through currency units, so a BCD that fails to convert also counts as a zero
// divisor.
bool IsZeroDivisor(const TExpToken& node) {
    switch (node.DataType) {
        case DT::Float:
            return node.ReadValue<double>() == 0.0;
        case DT::Bcd:
            return ReadCurrencyUnits(node) == 0;
        default:
            return ReadInt64(node) == 0;
    }
}

void ApplyArithmetic(Code code, const TExpToken& left, const TExpToken& right, TExpToken& result) {
    const DT lt = left.DataType;
    const DT rt = right.DataType;
    // The checks run in this order: a NULL operand, date/time pairs, non-numbers (NULL), zero
    // divisors (NULL), integers, BCD, and then floating point.
    if (left.IsNull || right.IsNull) {
        detail::SetNullZeroed(result);
        return;
    }
    // IsNull is cleared first because the date/time helper only writes the value.
    result.IsNull = false;
    if (ApplyDateTimeArithmetic(code, left, right, result)) return;
    if (!IsNumberType(lt) || !IsNumberType(rt)) {
        detail::SetNullZeroed(result);
        return;
    }
    if ((code == Code::Divide || code == Code::Mod) && IsZeroDivisor(right)) {
        // A zero divisor sets only the NULL flag. The buffer keeps its previous bytes.
        result.IsNull = true;
        return;
    }
    // Divide is left out, so integer 7 / 2 takes the floating path as 3.5. An integer result type
    // then truncates it to 3.
    if (IsIntegerType(lt) && IsIntegerType(rt) && code != Code::Divide) {
        // The operation is 64-bit only when a LargeInt is involved. Otherwise it wraps at 32 bits,
        // even for SmallInt: 30000 + 30000 = 60000, which StoreInteger then narrows to the result
        // type.
        const bool wide = lt == DT::LargeInt || rt == DT::LargeInt;
        const auto a = static_cast<std::uint64_t>(ReadInt64(left));
        const auto b = static_cast<std::uint64_t>(ReadInt64(right));
        // The operands are unsigned 64-bit, so overflow wraps instead of being undefined.
        std::uint64_t value = 0;
        switch (code) {
            case Code::Add:
                value = a + b;
                break;
            case Code::Subtract:
                value = a - b;
                break;
            case Code::Multiply:
                value = a * b;
                break;
            default: {  // MOD: truncating, the dividend's sign; x MOD -1 is 0
                const std::int64_t sa = WrapResult(a, wide);
                const std::int64_t sb = WrapResult(b, wide);
                // Special-casing -1 avoids the overflow of INT64_MIN % -1. For example, -7 MOD 3 =
                // -1 and 7 MOD -3 = 1.
                value = sb == -1 ? 0 : static_cast<std::uint64_t>(sa % sb);
                break;
            }
        }
        detail::StoreInteger(result, WrapResult(value, wide));
        return;
    }
    const bool anyFloat = lt == DT::Float || rt == DT::Float;
    const bool anyBcd = lt == DT::Bcd || rt == DT::Bcd;
    // BCD mixed with integers or other BCD values, for any operator but MOD, runs in currency
    // units. MOD with a BCD goes to fmod below.
    if (anyBcd && !anyFloat && code != Code::Mod) {
        // Through currency: ten-thousandths, computed in extended precision.
        const long double a = ReadCurrencyUnits(left);
        const long double b = ReadCurrencyUnits(right);
        long double units = 0;
        switch (code) {
            case Code::Add:
                units = a + b;
                break;
            case Code::Subtract:
                units = a - b;
                break;
            case Code::Multiply:
                // A product of two unit values carries the scale twice, so one scale is divided
                // out. For example, 1.5 * 2 gives 15000 * 20000 / 10000 = 30000, which is 3.0.
                units = a * b / kCurrencyScale;
                break;
            default:
                // The quotient loses the scale, so it is multiplied back. For example, 3.0 / 1.5
                // gives 30000 / 15000 * 10000 = 20000, which is 2.0.
                units = a / b * kCurrencyScale;
                break;
        }
        if (result.DataType == DT::Bcd) {
            // The scale comes from the left operand when it is a BCD, and otherwise from the
            // right. StoreFloat writes first with the result's own scale and catches NaN. The
            // value is then rewritten with this scale, or set to NULL when the rounded units fall
            // outside int64.
            const std::uint8_t scale = lt == DT::Bcd ? left.Scale : right.Scale;
            detail::StoreFloat(result, units / kCurrencyScale);
            if (!result.IsNull) {
                platform::TBcd bcd{};
                const long double rounded = std::round(units);
                if (rounded >= -9.2233720368547758e18L && rounded < 9.2233720368547758e18L &&
                    engine::storage::CurrencyToBcd(
                        scale, platform::Currency::FromRaw(static_cast<std::int64_t>(rounded)),
                        bcd)) {
                    result.WriteValue(bcd);
                } else {
                    detail::SetNullZeroed(result);
                }
            }
        } else {
            detail::StoreFloat(result, units / kCurrencyScale);
        }
        return;
    }
    // This path is taken when a Float is present, for MOD involving a BCD, or for integer
    // division. fmod keeps the dividend's sign, so fmod(-7, 3) = -1.
    const long double a = ReadFloatValue(left);
    const long double b = ReadFloatValue(right);
    long double value = 0;
    switch (code) {
        case Code::Add:
            value = a + b;
            break;
        case Code::Subtract:
            value = a - b;
            break;
        case Code::Multiply:
            value = a * b;
            break;
        case Code::Divide:
            value = a / b;
            break;
        default:
            value = std::fmod(a, b);
            break;
    }
    // Converts to the result type, and NaN becomes NULL.
    detail::StoreFloat(result, value);
}
}  // namespace

// ---- Shared helpers ----

namespace detail {

bool IsTextType(DT type) {
    // String and Blob both count as text for comparison and concatenation.
    return type == DT::String || type == DT::Blob;
}

std::string_view TextOf(const TExpToken& node) {
    // A NULL value or a missing buffer reads as empty. Otherwise the text stops at the first NUL
    // within the clamped Size. For example, Size 6 holding "abc\0\0\0" gives "abc", and a buffer
    // with no NUL gives the whole clamped size.
    if (node.IsNull || node.Value() == nullptr) return {};
    const std::int32_t limit = std::clamp(node.Size, 0, node.ValueCapacity());
    const auto* start = reinterpret_cast<const char*>(node.Value());
    const void* end = std::memchr(start, 0, static_cast<std::size_t>(limit));
    if (end != nullptr)
        return {start, static_cast<std::size_t>(static_cast<const char*>(end) - start)};
    return {start, static_cast<std::size_t>(limit)};
}

void WriteTruth(TExpToken& result, bool truth) {
    // True starts with all 16 bits set. Boolean and None results pass through
    // NormalizeBooleanWord. Any other result type keeps 0xFFFF or 0.
    std::uint16_t value = truth ? 0xFFFF : 0;
    if (result.DataType == DT::Boolean || result.DataType == DT::None) {
        value = engine::storage::NormalizeBooleanWord(value);
    }
    result.WriteValue(value);
}

// Zeroes the bytes up to Size, clamped to capacity, so a later raw read of the buffer sees zeros.
void SetNullZeroed(TExpToken& result) {
    result.IsNull = true;
    const std::int32_t n = std::clamp(result.Size, 0, result.ValueCapacity());
    if (n > 0) std::memset(result.Value(), 0, static_cast<std::size_t>(n));
}

// Integer types keep the low bits with no clamping. For example, 70000 stored into a SmallInt
// becomes 4464. Float and Timestamp take the value as a double. BCD rounds through StoreFloat. Any
// other type takes all 64 bits.
void StoreInteger(TExpToken& result, std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    switch (result.DataType) {
        case DT::SmallInt:
            result.WriteValue(static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)));
            break;
        case DT::Word:
        case DT::Boolean:
            result.WriteValue(static_cast<std::uint16_t>(bits));
            break;
        case DT::Integer:
        case DT::Date:
        case DT::Time:
            result.WriteValue(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
            break;
        case DT::Float:
        case DT::Timestamp:
            result.WriteValue(static_cast<double>(value));
            break;
        case DT::Bcd: {
            StoreFloat(result, static_cast<long double>(value));
            break;
        }
        default:
            result.WriteValue(value);
            break;
    }
}

// Integer targets are truncated toward zero and then saturated, unlike StoreInteger, which wraps.
// For example, 70000.9 into SmallInt gives 32767, -3.7 into Integer gives -3, and an infinity
// takes the bound. NaN becomes NULL.
void StoreFloat(TExpToken& result, long double value) {
    if (std::isnan(value)) {
        SetNullZeroed(result);
        return;
    }
    const auto clampTo = [&](long double low, long double high) {
        return std::clamp(std::trunc(value), low, high);
    };
    switch (result.DataType) {
        case DT::SmallInt:
            result.WriteValue(static_cast<std::int16_t>(clampTo(-32768.0L, 32767.0L)));
            break;
        case DT::Word:
            result.WriteValue(static_cast<std::uint16_t>(clampTo(0.0L, 65535.0L)));
            break;
        case DT::Integer:
            result.WriteValue(static_cast<std::int32_t>(clampTo(-2147483648.0L, 2147483647.0L)));
            break;
        case DT::LargeInt: {
            // The bounds are tested before the cast so that the cast only sees values strictly
            // inside the int64 range.
            const long double t = std::trunc(value);
            std::int64_t v = 0;
            if (t >= 9.223372036854775807e18L) {
                v = std::numeric_limits<std::int64_t>::max();
            } else if (t <= -9.223372036854775808e18L) {
                v = std::numeric_limits<std::int64_t>::min();
            } else {
                v = static_cast<std::int64_t>(t);
            }
            result.WriteValue(v);
            break;
        }
        case DT::Bcd: {
            // Rounds to the nearest ten-thousandth, so 1.23456 becomes 12346 units. The clamp
            // keeps the value within int64 before the cast, and a failed BCD encoding gives NULL.
            long double units = std::round(value * kCurrencyScale);
            units = std::clamp(units, -9.223372036854775808e18L, 9.223372036854775e18L);
            platform::TBcd bcd{};
            if (engine::storage::CurrencyToBcd(
                    result.Scale, platform::Currency::FromRaw(static_cast<std::int64_t>(units)),
                    bcd)) {
                result.WriteValue(bcd);
            } else {
                SetNullZeroed(result);
            }
            break;
        }
        default:
            // Float, Timestamp and every other type are written as a double.
            result.WriteValue(static_cast<double>(value));
            break;
    }
}
}  // namespace detail

// ---- Public routines ----

void ApplyUnaryOperator(TExpOperatorCode code, const TExpToken& operand, TExpToken& result) {
    // NOT ignores the operand's type and NULL flag. It reads the first 16 bits and writes 1 or 0,
    // without normalizing.
    if (code == Code::Not) {
        result.IsNull = false;
        result.WriteValue<std::uint16_t>(operand.ReadValue<std::uint16_t>() == 0 ? 1 : 0);
        return;
    }
    // A NULL operand gives a NULL result and leaves the buffer untouched.
    if (operand.IsNull) {
        result.IsNull = true;
        return;
    }
    // Any code other than Negate copies the operand unchanged.
    const bool negate = code == Code::Negate;
    switch (operand.DataType) {
        case DT::SmallInt:
        case DT::Word: {
            // The value is negated as a 16-bit two's complement. For example, SmallInt 5 gives the
            // bits of -5, and Word 5 gives 65531.
            const std::uint16_t v = operand.ReadValue<std::uint16_t>();
            result.WriteValue(static_cast<std::uint16_t>(negate ? 0U - v : v));
            break;
        }
        case DT::Integer: {
            // Negating in unsigned arithmetic avoids undefined behaviour, and INT32_MIN maps to
            // itself.
            const auto v = static_cast<std::uint32_t>(operand.ReadValue<std::int32_t>());
            result.WriteValue(static_cast<std::int32_t>(negate ? 0U - v : v));
            break;
        }
        case DT::LargeInt: {
            const auto v = static_cast<std::uint64_t>(operand.ReadValue<std::int64_t>());
            result.WriteValue(static_cast<std::int64_t>(negate ? 0ULL - v : v));
            break;
        }
        case DT::Float: {
            const double v = operand.ReadValue<double>();
            result.WriteValue(negate ? -v : v);
            break;
        }
        case DT::Bcd: {
            platform::Currency value;
            if (!platform::BCDToCurr(operand.ReadValue<platform::TBcd>(), value)) {
                detail::SetNullZeroed(result);
                break;
            }
            // The BCD is negated in currency units and re-encoded with the operand's scale. A
            // failure in either direction gives NULL.
            const auto units = static_cast<std::uint64_t>(value.Raw());
            platform::TBcd bcd{};
            const auto outUnits = static_cast<std::int64_t>(negate ? 0ULL - units : units);
            if (engine::storage::CurrencyToBcd(operand.Scale, platform::Currency::FromRaw(outUnits),
                                               bcd)) {
                result.WriteValue(bcd);
            } else {
                detail::SetNullZeroed(result);
            }
            break;
        }
        default:
            // Text, dates, times, timestamps and booleans have no sign, so they give NULL.
            detail::SetNullZeroed(result);
            break;
    }
}

void ApplyBinaryOperator(TExpOperatorCode code, const TExpToken& left, const TExpToken& right,
                         std::uint32_t localeId, TExpToken& result) {
    // Operator codes outside these cases leave the result untouched.
    switch (code) {
        case Code::Equal:
        case Code::NotEqual:
        case Code::Greater:
        case Code::Less:
        case Code::GreaterEqual:
        case Code::LessEqual:
            ApplyComparison(code, left, right, localeId, result);
            return;
        case Code::And:
        case Code::Or: {
            // AND and OR read the first 16 bits whatever the NULL flag says, and their result is
            // never NULL.
            const bool a = left.ReadValue<std::uint16_t>() != 0;
            const bool b = right.ReadValue<std::uint16_t>() != 0;
            result.IsNull = false;
            detail::WriteTruth(result, code == Code::And ? (a && b) : (a || b));
            return;
        }
        case Code::Add:
            // Text added to a value that is not text falls through to arithmetic, where it gives
            // NULL because text is not a number.
            if (detail::IsTextType(left.DataType) && detail::IsTextType(right.DataType)) {
                ApplyTextConcat(left, right, result);
                return;
            }
            [[fallthrough]];
        case Code::Subtract:
        case Code::Multiply:
        case Code::Divide:
        case Code::Mod:
            ApplyArithmetic(code, left, right, result);
            return;
        default:
            return;
    }
}

// The parameters take the right operand before the left. Ordering codes ignore both the prefix and
// the case option.
void CompareStringsWithOptions(TExpOperatorCode code, std::int32_t prefixLength,
                               bool caseInsensitive, std::uint32_t localeId, TExpToken& result,
                               const TExpToken& right, const TExpToken& left) {
    if (code != Code::Equal && code != Code::NotEqual) {
        ApplyComparison(code, left, right, localeId, result);
        return;
    }
    result.IsNull = false;
    bool truth = false;
    if (left.IsNull || right.IsNull) {
        truth = (left.IsNull && right.IsNull) == (code == Code::Equal);
    } else if (right.DataType == DT::None) {
        // A None right operand is never equal to a value that is not NULL.
        truth = code == Code::NotEqual;
    } else {
        std::string_view a = detail::TextOf(left);
        std::string_view b = detail::TextOf(right);
        // Only the low 16 bits of prefixLength count, and 0 means the whole string. With prefix 3,
        // "abcX" equals "abcY". A prefixLength of -1 becomes 65535.
        const auto prefix = static_cast<std::size_t>(static_cast<std::uint16_t>(prefixLength));
        if (prefix > 0) {
            a = a.substr(0, std::min(a.size(), prefix));
            b = b.substr(0, std::min(b.size(), prefix));
        }
        const int order = engine::storage::LocaleCompareText(localeId, a, b, caseInsensitive);
        truth = (order == 0) == (code == Code::Equal);
    }
    detail::WriteTruth(result, truth);
}

// Booleans, dates, times, timestamps and text read as 0. BCD keeps only four decimal places.
long double ReadFloatValue(const TExpToken& node) {
    switch (node.DataType) {
        case DT::SmallInt:
        case DT::Integer:
        case DT::Word:
        case DT::LargeInt:
            return static_cast<long double>(ReadInt64(node));
        case DT::Float:
            return node.ReadValue<double>();
        case DT::Bcd:
            return ReadCurrencyUnits(node) / kCurrencyScale;
        default:
            return 0;
    }
}

bool ConvertScalarValue(TFieldDataType from, const std::uint8_t* source, TFieldDataType to,
                        bool& overflow, std::uint8_t* destination, std::uint8_t scale) {
    // Returns false for an unsupported pair. Otherwise it writes the target's raw bytes into
    // destination and returns true, with overflow set when a value was clamped. The destination
    // must hold the target type's size.
    overflow = false;
    // The scratch token carries the source bytes so the token readers can be reused.
    TExpToken in;
    in.DataType = from;
    std::memcpy(in.Value(), source,
                std::min<std::size_t>(engine::storage::StoredValueSize(from, 0), 34));
    const auto write = [&](const auto& value) { std::memcpy(destination, &value, sizeof value); };
    const auto clampInt = [&](long double value, long double low, long double high) {
        if (std::isnan(value)) {
            overflow = true;
            return 0.0L;
        }
        const long double t = std::trunc(value);
        if (t < low || t > high) overflow = true;
        return std::clamp(t, low, high);
    };
    // A Boolean reads as 1 or 0. Other types go through ReadFloatValue, so a date reads as 0, but
    // dates are not numeric and are rejected below.
    const long double number =
        from == DT::Boolean ? (in.ReadValue<std::uint16_t>() != 0 ? 1 : 0) : ReadFloatValue(in);
    const bool numeric = IsNumberType(from) || from == DT::Boolean;
    switch (to) {
        case DT::Date:
            if (from != DT::Timestamp) return false;
            // The milliseconds are rounded and then floored to a day. For example, -1 ms gives day
            // -1, and 86,399,999.6 rounds to 86,400,000, which gives day 1.
            write(static_cast<std::int32_t>(
                std::floor(std::round(in.ReadValue<double>()) / kMSecsPerDay)));
            return true;
        case DT::Timestamp:
            if (from != DT::Date) return false;
            write(static_cast<double>(in.ReadValue<std::int32_t>()) * kMSecsPerDay);
            return true;
        case DT::Boolean:
            // Only integers convert to Boolean, and the stored value is 1 or 0 without
            // normalizing.
            if (!IsIntegerType(from)) return false;
            write(static_cast<std::uint16_t>(ReadInt64(in) != 0 ? 1 : 0));
            return true;
        case DT::SmallInt:
            if (from == DT::LargeInt) {
                // LargeInt is range-checked in integer arithmetic. For example, 40000 becomes
                // 32767 with overflow set.
                const std::int64_t v = ReadInt64(in);
                overflow = v < -32768 || v > 32767;
                write(static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767)));
                return true;
            }
            if (!numeric) return false;
            write(static_cast<std::int16_t>(clampInt(number, -32768, 32767)));
            return true;
        case DT::Integer:
            if (from == DT::LargeInt) {
                const std::int64_t v = ReadInt64(in);
                overflow = v < INT32_MIN || v > INT32_MAX;
                write(static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)));
                return true;
            }
            if (!numeric) return false;
            write(static_cast<std::int32_t>(clampInt(number, INT32_MIN, INT32_MAX)));
            return true;
        case DT::Word:
            if (from == DT::SmallInt) {
                // SmallInt to Word keeps the bits and never sets overflow, so -1 becomes 65535.
                write(in.ReadValue<std::uint16_t>());
                return true;
            }
            if (from == DT::LargeInt) {
                const std::int64_t v = ReadInt64(in);
                overflow = v < 0 || v > 65535;
                write(static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535)));
                return true;
            }
            if (!numeric) return false;
            write(static_cast<std::uint16_t>(clampInt(number, 0, 65535)));
            return true;
        case DT::LargeInt: {
            // Integers and booleans widen exactly.
            if (IsIntegerType(from) || from == DT::Boolean) {
                write(from == DT::Boolean ? static_cast<std::int64_t>(number) : ReadInt64(in));
                return true;
            }
            if (!numeric) return false;
            const long double t =
                clampInt(number, -9.223372036854775808e18L, 9.223372036854775807e18L);
            std::int64_t v = 0;
            // The >= and <= tests send both bounds to INT64_MAX and INT64_MIN, so the cast only
            // sees values strictly inside the range.
            if (t >= 9.223372036854775807e18L) {
                v = INT64_MAX;
            } else if (t <= -9.223372036854775808e18L) {
                v = INT64_MIN;
            } else {
                v = static_cast<std::int64_t>(t);
            }
            write(v);
            return true;
        }
        case DT::Float:
            // Float accepts only numbers, and Boolean is rejected here.
            if (!IsNumberType(from)) return false;
            write(static_cast<double>(number));
            return true;
        case DT::Bcd: {
            if (!IsNumberType(from)) return false;
            long double units = std::round(number * kCurrencyScale);
            // NaN sets overflow and stores 0. Out-of-range units are clamped. A failed encoding
            // sets overflow, but whatever bcd then holds is still written and true is returned.
            if (std::isnan(units)) {
                overflow = true;
                units = 0;
            } else if (units < -9.223372036854775808e18L || units >= 9.223372036854775807e18L) {
                overflow = true;
                units = std::clamp(units, -9.223372036854775808e18L, 9.223372036854775e18L);
            }
            platform::TBcd bcd{};
            if (!engine::storage::CurrencyToBcd(
                    scale, platform::Currency::FromRaw(static_cast<std::int64_t>(units)), bcd)) {
                overflow = true;
            }
            write(bcd);
            return true;
        }
        default:
            return false;
    }
}

void AssignConvertedValue(TExpToken& result, const TExpToken& source) {
    // A NULL source gives a zeroed NULL. Text and Blob are copied directly. Float or BCD into an
    // integer goes through ConvertScalarValue. Everything else goes through ConvertFieldValue in a
    // fixed work buffer.
    if (source.IsNull) {
        detail::SetNullZeroed(result);
        return;
    }
    result.IsNull = false;
    const DT from = source.DataType;
    const DT to = result.DataType;
    const std::int32_t sourceSize = std::clamp(source.Size, 0, source.ValueCapacity());
    if (from == DT::Blob || to == DT::Blob || (from == DT::String && to == DT::String)) {
        if (to == DT::String) {
            const std::string_view text = detail::TextOf(source);
            // A String target keeps its own Size. The text is cut to Size - 1 and the rest is
            // zero-filled. For example, Size 4 with "hello" becomes "hel\0".
            const std::size_t keep =
                std::min(text.size(), static_cast<std::size_t>(std::max(result.Size - 1, 0)));
            if (result.ValueCapacity() < result.Size) result.ReserveValueBuffer(result.Size);
            if (result.Size > 0) {
                std::memmove(result.Value(), text.data(), keep);
                std::memset(result.Value() + keep, 0, static_cast<std::size_t>(result.Size) - keep);
            }
            return;
        }
        // A Blob or a non-string copy takes the source's size and bytes.
        result.SetValueSize(sourceSize);
        if (result.ValueCapacity() < sourceSize) result.ReserveValueBuffer(sourceSize);
        if (sourceSize > 0) std::memmove(result.Value(), source.Value(), sourceSize);
        return;
    }
    if ((from == DT::Float || from == DT::Bcd) && IsIntegerType(to)) {
        // NaN has no integer value; anything else beyond the target's range takes its bound.
        if (from == DT::Float && std::isnan(source.ReadValue<double>())) {
            detail::SetNullZeroed(result);
            return;
        }
        std::uint8_t out[8] = {};
        bool overflow = false;
        // The overflow flag is not read, so an out-of-range value stores the target's bound. All 8
        // bytes are copied, and the bytes beyond a narrower integer are zero.
        ConvertScalarValue(from, source.Value(), to, overflow, out, 0);
        if (result.ValueCapacity() < 8) result.ReserveValueBuffer(8);
        std::memcpy(result.Value(), out, sizeof out);
        return;
    }
    constexpr std::size_t kWorkSize = 513;
    std::array<unsigned char, kWorkSize> work{};
    if (sourceSize > 0) {
        std::memcpy(work.data(), source.Value(),
                    std::min<std::size_t>(static_cast<std::size_t>(sourceSize), kWorkSize));
    }
    // The target size is the result's Size, capped at the work buffer, or the type's stored size
    // when Size is 0.
    std::size_t toSize = static_cast<std::size_t>(std::clamp(result.Size, 0, 513));
    if (toSize == 0) toSize = engine::storage::StoredValueSize(to, 0);
    // The scale is the target's when converting into a BCD, and the source's otherwise.
    const int scale = to == DT::Bcd ? result.Scale : source.Scale;
    if (!engine::storage::ConvertFieldValue(from, static_cast<std::size_t>(sourceSize), work, scale,
                                            toSize, to)) {
        detail::SetNullZeroed(result);
        return;
    }
    if (result.ValueCapacity() < static_cast<std::int32_t>(toSize)) {
        result.ReserveValueBuffer(static_cast<std::int32_t>(toSize));
    }
    // Forces a terminator inside the copied bytes of a String.
    if (to == DT::String && toSize > 0) work[toSize - 1] = 0;
    std::memcpy(result.Value(), work.data(), toSize);
    if (to == DT::Boolean) {
        // A Boolean result is normalized the same way WriteTruth does.
        result.WriteValue(engine::storage::NormalizeBooleanWord(result.ReadValue<std::uint16_t>()));
    }
}

void RaiseFloatingPointError(const TEvalContext& context, std::string_view function) {
    const std::string message = "Floating point error in " + std::string(function);
    // The error code is the owner's, when its error context sets a non-zero code, and otherwise
    // the default. The database and table names travel with the message naming the function.
    std::uint16_t code = engine::storage::KESTRA_SQLEXEC;
    TExpErrorContext names;
    if (context.Owner != nullptr) {
        names = context.Owner->ErrorContext();
        if (names.ErrorCode != 0) code = names.ErrorCode;
    }
    engine::storage::CurrentEngine().RaiseError(
        code, {.Database = names.DatabaseName, .Table = names.TableName, .Message = message});
}
}  // namespace engine::expr
