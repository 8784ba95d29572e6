// Currency and TBcd conversions (see Bcd.h).
#include "platform/core/Bcd.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/core/DecimalScan.h"
#include "platform/core/Exceptions.h"

namespace platform {

namespace {

// Magnitude limit of a negative Currency (one more than that of a positive one).
constexpr std::uint64_t kNegativeLimit = 9'223'372'036'854'775'808ULL;
// INT64_MAX; a negative value may reach one more unit, 2^63, which maps to INT64_MIN.
constexpr std::uint64_t kPositiveLimit = 9'223'372'036'854'775'807ULL;

// The negation is done in unsigned arithmetic, so INT64_MIN gives 2^63 without signed overflow.
std::uint64_t Magnitude(std::int64_t value) {
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// Applies the sign to a magnitude when it fits the Currency range.
bool SignedUnits(std::uint64_t magnitude, bool negative, std::int64_t& units) {
    if (negative) {
        if (magnitude > kNegativeLimit) return false;
        // A magnitude of exactly 2^63 cannot be negated as an int64_t, so it is set to INT64_MIN
        // directly.
        units = magnitude == kNegativeLimit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > kPositiveLimit) return false;
        units = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

// acc = acc * 10 + digit, false on overflow past the negative limit (the larger of the two).
bool PushDigit(std::uint64_t& acc, unsigned digit) {
    // Checked before multiplying, so acc * 10 + digit never passes 2^63: for digit 9, acc may be
    // at most 922337203685477579, giving 9223372036854775799.
    if (acc > (kNegativeLimit - digit) / 10) return false;
    acc = acc * 10 + digit;
    return true;
}

// Turns decimal digits with `pointPos` digits before the point into ten-thousandths, rounding
// half away from zero on the first dropped digit.
bool DigitsToUnits(const std::vector<unsigned char>& digits, long pointPos, bool negative,
                   std::int64_t& units) {
    // The digits through the fourth decimal. For "12.3456" (digits 123456, pointPos 2), keep is 6
    // and acc ends at 123456; for "1.5" the missing digits read as 0, giving 15000.
    const long keep = pointPos + 4;
    std::uint64_t acc = 0;
    for (long i = 0; i < keep; ++i) {
        const unsigned d = i < static_cast<long>(digits.size()) ? digits[i] : 0;
        if (!PushDigit(acc, d)) return false;
    }
    // Only the first dropped digit decides: "1.234567" keeps 12345 and rounds up on the 6 to
    // 12346. A negative keep skips both the loop and the rounding, so the result is 0.
    if (keep >= 0 && keep < static_cast<long>(digits.size()) && digits[keep] >= 5) {
        // One more unit would pass the limit for either sign.
        if (acc == kNegativeLimit) return false;
        ++acc;
    }
    return SignedUnits(acc, negative, units);
}

}  // namespace

bool TryIntToCurrency(std::int64_t value, Currency& result) noexcept {
    // 922337203685477 whole units at most; any larger value would overflow when multiplied by
    // 10,000.
    constexpr std::int64_t kMaxWhole = INT64_MAX / Currency::Scale;
    constexpr std::int64_t kMinWhole = INT64_MIN / Currency::Scale;
    if (value > kMaxWhole || value < kMinWhole) return false;
    result = Currency::FromRaw(value * Currency::Scale);
    return true;
}

bool TryDoubleToCurrency(double value, Currency& result) noexcept {
    if (!std::isfinite(value)) return false;
    // Scaled before rounding, so 0.00005 becomes 0.5 units and rounds to 0 under ties to even.
    const double scaled = std::nearbyint(value * static_cast<double>(Currency::Scale));
    // 2^63 is exact in a double; the range is [-2^63, 2^63).
    if (scaled < -9'223'372'036'854'775'808.0 || scaled >= 9'223'372'036'854'775'808.0) {
        return false;
    }
    result = Currency::FromRaw(static_cast<std::int64_t>(scaled));
    return true;
}

double CurrencyToDouble(Currency value) noexcept {
    return static_cast<double>(value.Raw()) / static_cast<double>(Currency::Scale);
}

std::string CurrencyToText(Currency value, char decimalSeparator) {
    const std::uint64_t magnitude = Magnitude(value.Raw());
    // The sign is written separately and the magnitude is split into whole units and
    // ten-thousandths.
    std::string text = value.Raw() < 0 ? "-" : "";
    text += std::to_string(magnitude / Currency::Scale);
    std::uint64_t fraction = magnitude % Currency::Scale;
    if (fraction != 0) {
        char digits[4];
        for (int i = 3; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        // The trailing zeros are dropped: raw 12345000 has fraction 5000, digits "5000", so used
        // drops to 1 and the text is "1234.5". The fraction is not 0, so at least one digit is
        // nonzero.
        int used = 4;
        while (digits[used - 1] == '0') --used;
        text += decimalSeparator;
        text.append(digits, static_cast<std::size_t>(used));
    }
    return text;
}

bool TryTextToCurrency(std::string_view text, Currency& result, char decimalSeparator) {
    detail::ScannedDecimal scanned;
    if (!detail::ScanDecimal(text, decimalSeparator, scanned)) return false;
    // When ScanDecimal accepts a text that has no digits, the result is zero.
    if (scanned.digits.empty()) {
        result = Currency();
        return true;
    }
    std::int64_t units = 0;
    if (!DigitsToUnits(scanned.digits, scanned.pointPos, scanned.negative, units)) return false;
    result = Currency::FromRaw(units);
    return true;
}

Currency TextToCurrency(std::string_view text, char decimalSeparator) {
    Currency result;
    if (!TryTextToCurrency(text, result, decimalSeparator)) {
        throw EConvertError("'" + std::string(text) + "' não é um valor de ponto flutuante válido");
    }
    return result;
}

bool CurrToBCD(Currency value, TBcd& bcd, int precision, int decimals) noexcept {
    // Cleared first, so each false return leaves the record all zero.
    bcd = TBcd();
    if (precision < 1 || precision > MaxBcdPrecision || decimals < 0 || decimals > precision ||
        decimals > BcdScaleMask) {
        return false;
    }
    std::uint64_t magnitude = Magnitude(value.Raw());
    if (decimals < 4) {
        std::uint64_t divisor = 1;
        for (int k = decimals; k < 4; ++k) divisor *= 10;
        // Rounds the magnitude, so the result is half away from zero for both signs. With decimals
        // 2 the divisor is 100: raw 12345 (1.2345) gives 123, and raw 12350 gives 124.
        magnitude = magnitude / divisor + (magnitude % divisor >= divisor / 2 ? 1 : 0);
    }
    // The digits of the magnitude, least significant first, then the extra zero decimals.
    unsigned char digits[MaxBcdPrecision] = {};
    int count = 0;
    // With more than four decimals, the extra positions are zeros at the least significant end;
    // decimals 6 adds two.
    for (int k = 4; k < decimals; ++k) digits[count++] = 0;
    if (count > precision) return false;
    while (magnitude != 0) {
        // The value has more digits than the precision allows.
        if (count == precision) {
            bcd = TBcd();
            return false;
        }
        digits[count++] = static_cast<unsigned char>(magnitude % 10);
        magnitude /= 10;
    }
    bcd.Precision = static_cast<std::uint8_t>(precision);
    bcd.SignAndScale = static_cast<std::uint8_t>(decimals);
    bool anyDigit = false;
    for (int pos = 0; pos < precision; ++pos) {
        const int fromRight = precision - 1 - pos;
        const unsigned char d = fromRight < count ? digits[fromRight] : 0;
        anyDigit = anyDigit || d != 0;
        // Nibble pos counts from the left, and an even pos takes the high half of its byte. For
        // precision 3, decimals 2 and 1.23, the digits are [3,2,1] and Fraction becomes 0x12,
        // 0x30.
        bcd.Fraction[pos / 2] |= static_cast<std::uint8_t>(pos % 2 == 0 ? d << 4 : d);
    }
    // The sign is set only for a nonzero digit, so -0.0001 stored with two decimals becomes a
    // positive zero.
    if (value.Raw() < 0 && anyDigit) bcd.SignAndScale |= BcdSignBit;
    return true;
}

bool BCDToCurr(const TBcd& bcd, Currency& result) noexcept {
    const int precision = bcd.Precision;
    const int places = bcd.SignAndScale & BcdScaleMask;
    if (precision == 0) {
        result = Currency();
        return true;
    }
    // The scale mask allows up to 63 places, but a scale above the precision is refused.
    if (precision > MaxBcdPrecision || places > precision) return false;
    auto nibble = [&bcd](int pos) {
        const std::uint8_t b = bcd.Fraction[pos / 2];
        return static_cast<unsigned>(pos % 2 == 0 ? b >> 4 : b & 0x0F);
    };
    // The digits through the fourth decimal. For precision 6 and places 6, keep is 4: nibbles
    // 123456 (0.123456) give 1234, then the 5 rounds this up to 1235.
    const int keep = places > 4 ? precision - (places - 4) : precision;
    std::uint64_t acc = 0;
    for (int pos = 0; pos < precision; ++pos) {
        const unsigned d = nibble(pos);
        // Every nibble is validated, the dropped ones included.
        if (d > 9) return false;
        if (pos < keep && !PushDigit(acc, d)) return false;
    }
    if (keep < precision && nibble(keep) >= 5) {
        if (acc == kNegativeLimit) return false;
        ++acc;
    }
    // Fewer than four places are scaled up: 123 with two places (1.23) becomes 12300.
    for (int k = places; k < 4; ++k) {
        if (acc > kNegativeLimit / 10) return false;
        acc *= 10;
    }
    std::int64_t units = 0;
    // A set sign bit with a zero magnitude yields 0.
    if (!SignedUnits(acc, (bcd.SignAndScale & BcdSignBit) != 0, units)) return false;
    result = Currency::FromRaw(units);
    return true;
}

}  // namespace platform
