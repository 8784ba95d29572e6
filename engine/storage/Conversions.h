// Value conversions and literal formats of the storage engine.
//
// The engine writes and reads dates, times, timestamps, booleans and numbers as text of its own
// (SQL literals, filter constants, default and limit values, table streams) in literal formats
// that never depend on any locale: dates "yyyy-mm-dd", times "hh:mm" with optional seconds and
// milliseconds, "TRUE"/"FALSE", "." as decimal point. Table import and export use user formats
// instead: the process-wide format settings of platform/core (pt-BR unless a table's locale
// settings are swapped in) and format texts of the caller. This module also converts a value
// held in a value buffer from one field type to another, rounds and truncates for the SQL
// functions ROUND and TRUNCATE, converts BCD values and validates default and limit texts.
//
// Guarantees: no result depends on the process locale (std::from_chars/std::to_chars only);
// a float becomes an integer only after NaN, infinities and range are checked; years outside
// 1..9999 and integer texts that overflow are refused; text written into a buffer never passes
// the buffer's size (it is cut at size - 1 with a terminator); a value-buffer conversion never
// reads or writes outside the buffer span it is given. The parsers raise
// platform::EConvertError with the whole failing text in the message; the validators and
// value-buffer conversions catch every error and answer false.
// Caller: engine texts are CP1252 bytes; a value buffer holds a value in its stored form
// (little-endian, as in the table files) or a null-terminated text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/storage/FieldTypes.h"
#include "engine/storage/Locales.h"
#include "platform/core/Bcd.h"
#include "platform/core/DateTime.h"
#include "platform/core/FormatSettings.h"

namespace engine::storage {

using platform::Currency;
using platform::TBcd;
using platform::TDateTime;

// Counts above these are taken as these by the rounding routines.
inline constexpr int kMaxFloatRoundDecimals = 20;
inline constexpr int kMaxCurrencyRoundDecimals = 4;
// Precision of the BCD records the conversions write.
inline constexpr int kConvertedBcdPrecision = 32;

// Raises EConvertError with the message pattern, "%s" replaced by the text (CP1252, shown as
// UTF-8). The text is put in as it stands, never read as a format.
[[noreturn]] void RaiseConvertError(std::string_view pattern, std::string_view text);

// ---- Literal formats ------------------------------------------------------------------------
// Values outside the platform's date range (years 1..9999) raise EConvertError.
std::string FormatDateLiteral(TDateTime date);
std::string FormatTimeLiteral(TDateTime time);
std::string FormatTimestampLiteral(TDateTime timestamp);
TDateTime ParseDateLiteral(std::string_view text);       // "'%s' is not a valid date"
TDateTime ParseTimeLiteral(std::string_view text);       // "'%s' is not a valid time"
TDateTime ParseTimestampLiteral(std::string_view text);  // "'%s' is not a valid date and time"
std::string BooleanToText(bool flag);                    // "True" or "False"
int ParseBooleanLiteral(std::string_view text);          // "'%s' is not a valid boolean"
std::string FormatFloatLiteral(double value);
double ParseFloatLiteral(std::string_view text);  // "'%s' is not a valid floating point value"
std::string FormatCurrencyLiteral(Currency value);
Currency ParseCurrencyLiteral(std::string_view text);

// ---- Validators: true when the text converts ------------------------------------------------
// Integers are decimal with an optional sign, or hexadecimal after "$".
bool IsValidWord(std::string_view text) noexcept;
bool IsValidInteger(std::string_view text) noexcept;
bool IsValidSmallInt(std::string_view text) noexcept;
bool IsValidLargeInt(std::string_view text) noexcept;
bool IsValidBooleanLiteral(std::string_view text) noexcept;
bool IsValidFloatLiteral(std::string_view text) noexcept;
bool IsValidBcdLiteral(std::string_view text) noexcept;
bool IsValidDateLiteral(std::string_view text) noexcept;
bool IsValidTimeLiteral(std::string_view text) noexcept;
bool IsValidTimestampLiteral(std::string_view text) noexcept;
// In the process-wide format settings (the user's formats).
bool IsValidLocalDate(std::string_view text) noexcept;
bool IsValidLocalTime(std::string_view text) noexcept;
bool IsValidLocalDateTime(std::string_view text) noexcept;
// The validator for a field type's default, minimum and maximum texts; true for types that
// have none (string, BLOB, bytes).
bool IsValidLiteralForType(TFieldDataType type, std::string_view text) noexcept;

// ---- Rounding and truncation (SQL ROUND and TRUNCATE) -----------------------------------------
// Floats are rounded on their shortest decimal form, so 2.345 rounds to 2.35 and 0.29 truncates
// to 0.29 although neither is exact in binary. TruncateFloat raises EConvertError ("Invalid
// floating point operation") when x times 10^n does not fit a 64-bit integer or x is NaN or
// infinite; RoundFloat gives NaN and infinities back unchanged.
double TruncateFloat(int decimals, double x);
double RoundFloat(int decimals, double x);
// Exact; a result beyond the Currency range raises EConvertError ("Floating point overflow").
Currency TruncateCurrency(int decimals, Currency value);
Currency RoundCurrency(int decimals, Currency value);

// ---- BCD --------------------------------------------------------------------------------------
// Precision 32 with the given decimals (0 to 32); false (and an all-zero record) when the
// value does not fit.
bool CurrencyToBcd(int decimals, Currency value, TBcd& bcd) noexcept;
// Precision 0 gives 0; a malformed record or one beyond the Currency range raises
// EConvertError ("Invalid BCD value").
Currency BcdToCurrency(const TBcd& bcd);
// The BCD form of the older table versions: the value's digits followed by one digit that
// gives the number of decimals, negative for negative values (152 is 0.15, -52 is -0.05).
// A value beyond the Currency range raises EConvertError.
Currency OldBcdToCurrency(std::int64_t stored);

// ---- User formats (table import and export) ----------------------------------------------------
// Formats use the letters D, M, Y (dates) and H, M, S, Z with an AM/PM marker (times); the
// first other character is the separator. A year of two digits or fewer is completed with the
// century window of the process-wide settings; the *At forms take the current year and the
// window from the caller.
TDateTime ParseUserDate(std::string_view text, std::string_view format);
TDateTime ParseUserDateAt(std::string_view text, std::string_view format, int currentYear,
                          int centuryWindow);
TDateTime ParseUserTime(std::string_view text, std::string_view format);
TDateTime ParseUserTimestamp(std::string_view text, std::string_view dateFormat,
                             std::string_view timeFormat);

// A table's locale settings as the platform's format settings and back (CP1252 <-> UTF-8; the
// century window is not part of a locale and is taken from `base`).
platform::TFormatSettings ToFormatSettings(
    const TLocaleSettings& locale,
    const platform::TFormatSettings& base = platform::PtBrFormatSettings());
TLocaleSettings ToLocaleSettings(const platform::TFormatSettings& settings);

// ---- Value buffers -----------------------------------------------------------------------------
// The stored size of a value of the type; for strings, bytes and varbytes the declared size.
std::size_t StoredValueSize(TFieldDataType type, std::size_t declaredSize) noexcept;

// Type 2, 10 or 11: the buffer holds a literal text, replaced by the stored form; when it does
// not parse the stored form of platform date-time 0 is written and the answer is false. Other
// types: true, buffer unchanged. The span must hold the text and the stored form.
bool ConvertDateTimeLiteral(std::span<unsigned char> buffer, TFieldDataType type);
// The same with user formats (ParseUserDate, ParseUserTime, ParseUserTimestamp).
bool ConvertUserDateTimeText(std::span<unsigned char> buffer, TFieldDataType type,
                             std::string_view dateFormat, std::string_view timeFormat);
// The reverse for export: the stored value becomes text in the user formats (process-wide
// settings), cut to the span. On a failure the text is empty and the answer false.
bool FormatUserDateTimeValue(std::span<unsigned char> buffer, TFieldDataType type,
                             std::string_view dateFormat, std::string_view timeFormat);
// Type 7: the text (separator as decimal point) becomes a float; type 8: a BCD record of
// precision 32 and the given scale. A failure stores 0 and answers false. Other types: true.
bool ConvertUserNumberText(std::span<unsigned char> buffer, TFieldDataType type, int scale,
                           char separator);
// The reverse: a float as by FormatFloatLiteral, a BCD as by FormatCurrencyLiteral, with
// separator in place of the decimal point.
bool FormatUserNumberValue(std::span<unsigned char> buffer, TFieldDataType type, int scale,
                           char separator);

// Converts the value in the buffer from one field type and size to another, in place. Equal
// types change nothing, except that a string moving to a smaller size gets a terminator at the
// new size's last byte. A failed conversion leaves a zero value (for a date or time from text:
// platform date-time 0) and answers false; so does a pair that does not convert, and a span
// too small for either form (then nothing is written). A BLOB source answers true unchanged.
// An integer text whose value lies outside the target type's range fails; an integer value
// moving to a narrower integer type keeps its low bits.
bool ConvertFieldValue(TFieldDataType fromType, std::size_t fromSize,
                       std::span<unsigned char> buffer, int scale, std::size_t toSize,
                       TFieldDataType toType);

// ---- Small routines ---------------------------------------------------------------------------
inline std::uint16_t NormalizeBooleanWord(std::uint16_t w) noexcept {
    return w == 0 ? 0 : 1;
}
inline int ClampToSign(std::int32_t n) noexcept {
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

}  // namespace engine::storage
