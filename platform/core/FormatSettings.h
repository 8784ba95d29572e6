// User formats of numbers, dates and times: the fixed pt-BR format settings and the text
// conversions that use them.
//
// Nothing here reads the process locale or the environment: the settings are the fixed pt-BR
// object, or settings a caller builds and passes in. The process-wide settings start as pt-BR;
// the engine may swap a table's settings in and back out (SetFormatSettings), and conversions
// that take no settings argument use a snapshot of them taken at the call. Texts are UTF-8
// (month and day names hold accents); separators are single ASCII characters.
//
// Format letters of FormatDateTime (case-insensitive): c, d..dddddd, m..mmmm (minutes right
// after h/hh), yy, yyyy, h, hh, n, nn, s, ss, z, zzz, t, tt, am/pm, a/p, ampm, "/" (the date
// separator), ":" (the time separator), text in '...' or "..." as it stands.
// Number patterns of FormatFloat/FormatCurr: up to three sections "positive;negative;zero",
// "0" and "#" digit placeholders, "." the decimal point, "," thousands grouping, quoted text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Bcd.h"
#include "platform/core/DateTime.h"

namespace platform {

struct TFormatSettings {
    std::string CurrencyString;
    std::uint8_t CurrencyFormat = 0;  // position of the currency string, 0..3
    std::uint8_t NegCurrFormat = 0;   // 0..15
    char ThousandSeparator = ',';
    char DecimalSeparator = '.';
    std::uint8_t CurrencyDecimals = 2;
    char DateSeparator = '/';
    std::string ShortDateFormat;
    std::string LongDateFormat;
    char TimeSeparator = ':';
    std::string TimeAMString;
    std::string TimePMString;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
    std::array<std::string, 12> ShortMonthNames;  // January first
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames;  // Sunday first
    std::array<std::string, 7> LongDayNames;
    int TwoDigitYearCenturyWindow = 50;

    friend bool operator==(const TFormatSettings&, const TFormatSettings&) = default;
};

// The fixed Brazilian Portuguese settings: decimal ",", thousands ".", short date "dd/MM/yyyy",
// time separator ":", currency "R$", century window 50.
const TFormatSettings& PtBrFormatSettings();

// The process-wide settings (initially pt-BR) and their replacement. Thread-safe.
std::shared_ptr<const TFormatSettings> CurrentFormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

// A year written with at most two digits, completed with the century window: with
// c = currentYear - window, the year gets (c div 100) * 100 added, and another 100 when window
// is not 0 and the year is still below c.
int ExpandTwoDigitYear(int year, int currentYear, int window) noexcept;

// --- Dates and times -------------------------------------------------------------------------
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings = *CurrentFormatSettings());
std::string DateToStr(TDateTime value, const TFormatSettings& settings = *CurrentFormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = *CurrentFormatSettings());
std::string DateTimeToStr(TDateTime value,
                          const TFormatSettings& settings = *CurrentFormatSettings());

// Dates in the order of ShortDateFormat (day, month, year for pt-BR) with DateSeparator; two
// numbers mean the current year; a year of one or two digits goes through the century window.
// Times: hour, minute, optional second and milliseconds (after "." or the decimal separator),
// with TimeSeparator, and an optional AM/PM marker before or after.
bool TryStrToDate(std::string_view text, TDateTime& result,
                  const TFormatSettings& settings = *CurrentFormatSettings());
bool TryStrToTime(std::string_view text, TDateTime& result,
                  const TFormatSettings& settings = *CurrentFormatSettings());
bool TryStrToDateTime(std::string_view text, TDateTime& result,
                      const TFormatSettings& settings = *CurrentFormatSettings());
// The same, raising EConvertError "'<text>' is not a valid date" / "... valid time" /
// "... valid date and time".
TDateTime StrToDate(std::string_view text,
                    const TFormatSettings& settings = *CurrentFormatSettings());
TDateTime StrToTime(std::string_view text,
                    const TFormatSettings& settings = *CurrentFormatSettings());
TDateTime StrToDateTime(std::string_view text,
                        const TFormatSettings& settings = *CurrentFormatSettings());

// --- Numbers ---------------------------------------------------------------------------------
// The general form with up to 15 significant digits: "1,5", "1E20", "1,5E-7" ("NAN", "INF",
// "-INF" for NaN and the infinities). FloatToText is the same with an explicit separator.
std::string FloatToText(double value, char decimalSeparator);
std::string FloatToStr(double value, const TFormatSettings& settings = *CurrentFormatSettings());
// Blanks around, sign, digits with the decimal separator, optional exponent; no thousands
// separators. False for anything else and for values beyond the double range (values too
// small for it become 0).
bool TryTextToFloat(std::string_view text, double& result, char decimalSeparator);
bool TryStrToFloat(std::string_view text, double& result,
                   const TFormatSettings& settings = *CurrentFormatSettings());
// EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text,
                  const TFormatSettings& settings = *CurrentFormatSettings());

std::string CurrToStr(Currency value, const TFormatSettings& settings = *CurrentFormatSettings());
bool TryStrToCurr(std::string_view text, Currency& result,
                  const TFormatSettings& settings = *CurrentFormatSettings());
Currency StrToCurr(std::string_view text,
                   const TFormatSettings& settings = *CurrentFormatSettings());

// Number patterns (see the top of this file). The value is rounded half away from zero to the
// pattern's decimals (a double first to 15 significant digits).
std::string FormatFloat(std::string_view format, double value,
                        const TFormatSettings& settings = *CurrentFormatSettings());
std::string FormatCurr(std::string_view format, Currency value,
                       const TFormatSettings& settings = *CurrentFormatSettings());

// Integers: decimal with an optional sign, or hexadecimal after "$" (or "0x"), blanks around.
bool TryStrToInt(std::string_view text, std::int32_t& result) noexcept;
bool TryStrToInt64(std::string_view text, std::int64_t& result) noexcept;
// EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);
std::int64_t StrToInt64(std::string_view text);

}  // namespace platform
