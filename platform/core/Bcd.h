// Currency (a 64-bit count of ten-thousandths) and the 34-byte packed BCD value TBcd.
//
// Currency is exact: 1.0 is 10,000 units; it spans -922,337,203,685,477.5808 to
// 922,337,203,685,477.5807. TBcd is the record the engine stores for BCD fields: a precision
// byte (number of digits, at most 64), a sign-and-scale byte (bit 7 negative, bits 0..5 the
// number of decimals) and 32 bytes of packed digits, most significant nibble first; the first
// `Precision` nibbles are the digits, the last `scale` of them the decimals. Conversions check
// range and digits and answer false (Try forms) or raise EConvertError; a TBcd read from a file
// may be anything and is validated before use. Rounding that drops digits is half away from
// zero. Text forms here are locale-free; user formats live in FormatSettings.h.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class Currency {
  public:
    static constexpr std::int64_t Scale = 10'000;

    constexpr Currency() = default;
    static constexpr Currency FromRaw(std::int64_t units) { return Currency(units); }
    constexpr std::int64_t Raw() const { return units_; }

    friend constexpr auto operator<=>(Currency, Currency) = default;

  private:
    constexpr explicit Currency(std::int64_t units) : units_(units) {}
    std::int64_t units_ = 0;
};

inline constexpr Currency MinCurrency = Currency::FromRaw(INT64_MIN);
inline constexpr Currency MaxCurrency = Currency::FromRaw(INT64_MAX);

// Whole numbers and doubles to Currency: false when outside the range (or NaN/infinite). A
// double is rounded to the nearest ten-thousandth, ties to even (as the platform's FPU does).
bool TryIntToCurrency(std::int64_t value, Currency& result) noexcept;
bool TryDoubleToCurrency(double value, Currency& result) noexcept;
double CurrencyToDouble(Currency value) noexcept;

// The shortest decimal form: "-1234.5", "0.0001", "0"; no thousands separators.
std::string CurrencyToText(Currency value, char decimalSeparator = '.');
// Blanks around, a sign, digits with at most one decimal separator, an optional exponent
// ("1.5E3"); more than four decimals are rounded. False for anything else or out of range.
bool TryTextToCurrency(std::string_view text, Currency& result, char decimalSeparator = '.');
// As TryTextToCurrency; raises EConvertError "'<text>' is not a valid floating point value".
Currency TextToCurrency(std::string_view text, char decimalSeparator = '.');

inline constexpr int MaxBcdPrecision = 64;
inline constexpr int BcdFractionBytes = 32;
inline constexpr std::uint8_t BcdSignBit = 0x80;
inline constexpr std::uint8_t BcdScaleMask = 0x3F;

struct TBcd {
    std::uint8_t Precision = 0;
    std::uint8_t SignAndScale = 0;
    std::uint8_t Fraction[BcdFractionBytes] = {};
};
static_assert(sizeof(TBcd) == 34, "TBcd is the 34-byte stored record");

// The BCD record of a currency value with `precision` digits, `decimals` of them after the point
// (digits right-aligned, zero-padded on the left). Fewer than four decimals round the value.
// False when precision is not 1..64, decimals not 0..min(precision, 63), or the value does not
// fit; `bcd` is then all zero.
bool CurrToBCD(Currency value, TBcd& bcd, int precision = 32, int decimals = 4) noexcept;

// The currency value of a BCD record; precision 0 gives 0. False for a malformed record (a
// precision above 64, a scale above the precision, a nibble above 9) or a value outside the
// Currency range. More than four decimals are rounded.
bool BCDToCurr(const TBcd& bcd, Currency& result) noexcept;

}  // namespace platform
