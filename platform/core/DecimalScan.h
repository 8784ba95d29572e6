// Internal to platform/core: the scanner shared by the decimal text parsers of Bcd.cpp and
// FormatSettings.cpp. Not for use outside this folder.
//
// Accepts: blanks around, an optional sign, digits with at most one decimal separator (at least
// one digit in all), an optional exponent "e"/"E" with optional sign and at least one digit.
// Gives the significant digits (no leading zeros) and how many of them stand before the point.
#pragma once

#include <string_view>
#include <vector>

namespace platform::detail {

// Exponents beyond this are clamped; such values lie outside every range we convert to.
inline constexpr long kMaxScanExponent = 100'000;

struct ScannedDecimal {
    bool negative = false;
    std::vector<unsigned char> digits;  // significant digits, first one not 0 (empty for zero)
    long pointPos = 0;                  // value = 0.d1d2d3... x 10^pointPos
};

inline bool ScanDecimal(std::string_view text, char decimalSeparator, ScannedDecimal& out) {
    out = ScannedDecimal();
    std::size_t i = 0;
    std::size_t end = text.size();
    while (i < end && text[i] == ' ') ++i;
    while (end > i && text[end - 1] == ' ') --end;
    if (i < end && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
    bool anyDigit = false;
    bool afterPoint = false;
    for (; i < end; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            if (out.digits.empty() && c == '0') {
                if (afterPoint) --out.pointPos;
            } else {
                out.digits.push_back(static_cast<unsigned char>(c - '0'));
                if (!afterPoint) ++out.pointPos;
            }
        } else if (c == decimalSeparator && !afterPoint) {
            afterPoint = true;
        } else {
            break;
        }
    }
    if (!anyDigit) return false;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < end && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        if (i == end || text[i] < '0' || text[i] > '9') return false;
        long exponent = 0;
        for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (exponent < kMaxScanExponent) exponent = exponent * 10 + (text[i] - '0');
        }
        out.pointPos += negativeExponent ? -exponent : exponent;
    }
    if (out.digits.empty()) out.pointPos = 0;
    return i == end;
}

}  // namespace platform::detail
