// Value conversions and literal formats of the storage engine (see Conversions.h).
//
// Literal texts are built and read with std::to_chars/std::from_chars and the locale-free
// number routines of platform/core. User formats go through the process-wide format settings,
// whose texts are UTF-8; engine texts are CP1252, so both directions convert at this border.
#include "engine/storage/Conversions.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/core/Cp1252.h"
#include "platform/core/Exceptions.h"

namespace engine::storage {

// Load and Store copy bytes in host order with memcpy, so the stored forms match the little-endian
// table files only on a little-endian host; this stops the build on any other host.
static_assert(std::endian::native == std::endian::little,
              "stored values are little-endian, as in the table files");

namespace {

// RaiseConvertError puts the UTF-8 form of the offending text in place of the first "%s" of these
// patterns.
constexpr std::string_view kInvalidDate = "'%s' is not a valid date";
constexpr std::string_view kInvalidTime = "'%s' is not a valid time";
constexpr std::string_view kInvalidDateTime = "'%s' is not a valid date and time";
constexpr std::string_view kInvalidBoolean = "'%s' is not a valid boolean";
constexpr std::string_view kInvalidFloat = "'%s' is not a valid floating point value";
// These three messages have no placeholder and are thrown directly as EConvertError texts.
constexpr const char* kInvalidOperation = "Invalid floating point operation";
constexpr const char* kOverflow = "Floating point overflow";
constexpr const char* kInvalidBcd = "Invalid BCD value";

// This is 2 to the power 63, the first double beyond the int64 range; range checks use it as an
// exclusive upper bound and its negation as an inclusive lower bound.
constexpr double kTwoTo63 = 9223372036854775808.0;

// ---- Small text helpers ----------------------------------------------------------------------

std::string_view Trim(std::string_view text) noexcept {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Only 'a' to 'z' move, by the 32 between the ASCII cases; CP1252 letters above 127 stay as they
// are, so every case-blind comparison here is ASCII-only.
char AsciiUpper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The copy keeps the length of the input, so an index found in it also marks the same characters
// in the original; TakeMarker and ParseTimeLiteral rely on this to erase "AM" or "PM" from the
// original text.
std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

// A case-blind equality over ASCII only: "true", "True" and "TRUE" all match "TRUE".
bool SameTextAscii(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// On failure, value is left as it was, so callers keep their own default of 0.
bool ParseInt(std::string_view text, int& value) noexcept {
    std::int32_t v = 0;
    if (!platform::TryStrToInt(text, v)) return false;
    value = v;
    return true;
}

// Zeros are added only when the digits are fewer than width, and longer numbers are never cut: 7
// with width 2 gives "07", and 12345 with width 4 gives "12345".
void AppendPadded(std::string& out, long value, int width) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    const auto length = static_cast<int>(r.ptr - buf);
    for (int i = length; i < width; ++i) out += '0';
    out.append(buf, r.ptr);
}

// The 24 bytes hold the 20 characters of the most negative int64.
std::string IntegerText(std::int64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// A date and a time of day as one platform date-time. Before 1899-12-30 the integer part is
// negative and the time counts forward from that day's midnight, so it is subtracted.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept {
    // Example: date -1 with time 0.25 gives -1.25. Adding the time instead would give -0.75, which
    // is a time on the following day.
    return date < 0 ? date - time : date + time;
}

// ---- Stored forms ----------------------------------------------------------------------------

template <typename T>
T Load(const unsigned char* p) noexcept {
    // memcpy reads the value whatever the alignment of p, which can point into the middle of a
    // record buffer.
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// This writes exactly sizeof(T) bytes and leaves any bytes that follow untouched.
template <typename T>
void Store(unsigned char* p, T value) noexcept {
    std::memcpy(p, &value, sizeof value);
}

// The stored date is the day count of a platform time stamp with a time of 0. False when the
// platform will not turn that day count into a date-time.
bool StoredDateToDateTime(std::int32_t day, TDateTime& result) noexcept {
    return platform::TryTimeStampToDateTime(platform::TTimeStamp{day, 0}, result);
}

// The stored time is milliseconds since midnight. A value outside one day fails, and half a day of
// milliseconds gives 0.5.
bool StoredTimeToDateTime(std::int32_t msecs, TDateTime& result) noexcept {
    if (msecs < 0 || msecs >= platform::MSecsPerDay) return false;
    result = static_cast<double>(msecs) / platform::MSecsPerDay;
    return true;
}

// The stored timestamp is a double that counts all milliseconds. The platform splits it into days
// and a time of day before it builds the date-time.
bool StoredTimestampToDateTime(double msecs, TDateTime& result) noexcept {
    platform::TTimeStamp stamp;
    return platform::TryMSecsToTimeStamp(msecs, stamp) &&
           platform::TryTimeStampToDateTime(stamp, result);
}

// Writes the stored form of a platform date-time for type 2, 10 or 11.
bool StoreDateTime(unsigned char* p, TFieldDataType type, TDateTime value) noexcept {
    // The conversion is done before the switch, so a value the platform cannot represent leaves
    // the bytes unchanged and gives false.
    platform::TTimeStamp stamp;
    if (!platform::TryDateTimeToTimeStamp(value, stamp)) return false;
    switch (type) {
        case TFieldDataType::Date:
            Store<std::int32_t>(p, stamp.Date);
            return true;
        case TFieldDataType::Time:
            Store<std::int32_t>(p, stamp.Time);
            return true;
        case TFieldDataType::Timestamp:
            // The timestamp is written as days times milliseconds per day plus the time, which is
            // the inverse of StoredTimestampToDateTime.
            Store<double>(p, static_cast<double>(stamp.Date) * platform::MSecsPerDay + stamp.Time);
            return true;
        default:
            return false;
    }
}

// The reverse of StoreDateTime. False for a type that is not a date or time, and for stored bytes
// that the platform will not read back.
bool LoadDateTime(const unsigned char* p, TFieldDataType type, TDateTime& value) noexcept {
    switch (type) {
        case TFieldDataType::Date:
            return StoredDateToDateTime(Load<std::int32_t>(p), value);
        case TFieldDataType::Time:
            return StoredTimeToDateTime(Load<std::int32_t>(p), value);
        case TFieldDataType::Timestamp:
            return StoredTimestampToDateTime(Load<double>(p), value);
        default:
            return false;
    }
}

bool IsDateTimeType(TFieldDataType type) noexcept {
    return type == TFieldDataType::Date || type == TFieldDataType::Time ||
           type == TFieldDataType::Timestamp;
}

bool IsBytesType(TFieldDataType type) noexcept {
    return type == TFieldDataType::Bytes || type == TFieldDataType::VarBytes;
}

// SmallInt and Integer are sign-extended and Word is zero-extended. Every other type, LargeInt
// included, reads 8 bytes.
std::int64_t LoadInteger(const unsigned char* p, TFieldDataType type) noexcept {
    switch (type) {
        case TFieldDataType::SmallInt:
            return Load<std::int16_t>(p);
        case TFieldDataType::Integer:
            return Load<std::int32_t>(p);
        case TFieldDataType::Word:
            return Load<std::uint16_t>(p);
        default:
            return Load<std::int64_t>(p);
    }
}

// Narrower targets keep the low bits (two's complement, done in unsigned arithmetic).
void StoreInteger(unsigned char* p, TFieldDataType type, std::int64_t value) noexcept {
    // Example: 70000 stored as SmallInt keeps the low 16 bits, which is 4464, and -1 stored as
    // Word reads back as 65535. FitsInteger is where a caller refuses such a value instead.
    const auto bits = static_cast<std::uint64_t>(value);
    switch (type) {
        case TFieldDataType::SmallInt:
        case TFieldDataType::Word:
            Store<std::uint16_t>(p, static_cast<std::uint16_t>(bits));
            break;
        case TFieldDataType::Integer:
            Store<std::uint32_t>(p, static_cast<std::uint32_t>(bits));
            break;
        default:
            Store<std::uint64_t>(p, bits);
            break;
    }
}

// True when the value lies in the range of the integer type.
bool FitsInteger(TFieldDataType type, std::int64_t value) noexcept {
    // The default answers true, so LargeInt and any non-integer type accept every int64.
    switch (type) {
        case TFieldDataType::SmallInt:
            return value >= std::numeric_limits<std::int16_t>::min() &&
                   value <= std::numeric_limits<std::int16_t>::max();
        case TFieldDataType::Word:
            return value >= 0 && value <= std::numeric_limits<std::uint16_t>::max();
        case TFieldDataType::Integer:
            return value >= std::numeric_limits<std::int32_t>::min() &&
                   value <= std::numeric_limits<std::int32_t>::max();
        default:
            return true;
    }
}

// The text of a null-terminated value of at most `size` bytes.
std::string_view LoadText(const unsigned char* p, std::size_t size) noexcept {
    // strnlen stops at the first zero byte or after size bytes, so a value that fills the whole
    // size with no terminator is read as size characters.
    const char* text = reinterpret_cast<const char*>(p);
    return std::string_view(text, ::strnlen(text, size));
}

// The text cut at size - 1 with a terminator, the rest of the size zero-filled.
void StoreText(unsigned char* p, std::size_t size, std::string_view text) noexcept {
    // With size 0 nothing is written. Otherwise exactly size bytes are written: size 4 turns
    // "hello" into "hel" plus a zero, and "hi" into "hi" plus two zeros.
    if (size == 0) return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(p, text.data(), n);
    std::memset(p + n, 0, size - n);
}

// Platform date-time 0 in the stored form of the type.
void StoreDateTimeZero(unsigned char* p, TFieldDataType type) noexcept {
    // This writes date-time 0.0 through the normal store path. It is used after a failed
    // conversion, so the target holds a readable value rather than leftover bytes.
    StoreDateTime(p, type, 0.0);
}

// These two are the encoding border: engine texts are CP1252 and platform format texts are UTF-8.
// RecodeSettings takes them as its recode function.
std::string Utf8(std::string_view cp1252) {
    return platform::Cp1252ToUtf8(cp1252);
}
std::string Cp1252(std::string_view utf8) {
    return platform::Utf8ToCp1252(utf8);
}

// ---- Decimal rounding of floats --------------------------------------------------------------

// The shortest decimal digits that read back as |x|: |x| = 0.d1d2... x 10^pointPos.
struct DecimalDigits {
    // The sign is kept apart, so digits holds only the digits of the magnitude.
    bool negative = false;
    std::string digits;
    // Example: 123.45 has digits "12345" and pointPos 3, and 0.00123 has digits "123" and pointPos
    // -2.
    int pointPos = 0;
};

// std::to_chars with the scientific format and no precision writes the shortest text that reads
// back as x. The value must be finite. Example: 0.00123 becomes "1.23e-03", which gives digits
// "123", exponent -3 and pointPos -2.
DecimalDigits ShortestDigits(double x) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    DecimalDigits out;
    out.negative = sci.front() == '-';
    const std::size_t e = sci.find('e');
    for (std::size_t k = out.negative ? 1 : 0; k < e; ++k)
        if (sci[k] != '.') out.digits += sci[k];
    int exponent = 0;
    const char* first = sci.data() + e + 1;
    // std::from_chars does not accept a leading '+', so the sign of a positive exponent is
    // skipped.
    if (*first == '+') ++first;
    std::from_chars(first, sci.data() + sci.size(), exponent);
    out.pointPos = exponent + 1;
    return out;
}

// x cut (or rounded half away from zero) after n decimals, on its shortest decimal form.
double DecimalCut(double x, int n, bool roundHalf) {
    // Zero comes back as +0.0, which drops the sign of -0.0. NaN and the infinities come back
    // unchanged.
    if (x == 0 || !std::isfinite(x)) return x == 0 ? 0.0 : x;
    const DecimalDigits d = ShortestDigits(x);
    const int keep = d.pointPos + n;
    // When there are no digits past the cut there is nothing to remove. For example, 1.5 with n 2
    // has keep 3, which is more than its 2 digits.
    if (keep >= static_cast<int>(d.digits.size())) return x;
    // keep is less than the digit count, and the shortest form of a double has at most 17 digits,
    // so the mantissa fits in uint64.
    std::uint64_t mantissa = 0;  // at most 17 digits
    // When keep is 0 or less, no digit lies before the cut and the mantissa stays 0.
    for (int i = 0; i < keep; ++i)
        mantissa = mantissa * 10 + static_cast<unsigned>(d.digits[i] - '0');
    // Only the first dropped digit decides the rounding, and the sign is applied afterwards, so
    // halves round away from zero. Example: 2.675 with n 2 gives keep 3 and mantissa 267; the next
    // digit is '5', so the result is 268e-2, which is 2.68. The shortest decimal form decides
    // this, not the binary value. For 0.006 with n 2, keep is 0 and digit '6' gives 0.01. For
    // 0.0006, keep is -1, so nothing rounds and the result is 0.
    if (roundHalf && keep >= 0 && d.digits[static_cast<std::size_t>(keep)] >= '5') ++mantissa;
    // A cut down to nothing answers +0.0, even when x is negative.
    if (mantissa == 0) return 0.0;
    // The text "<mantissa>e-<n>" is read back with from_chars, so the result is the double nearest
    // that decimal, with no further error from dividing by a power of ten.
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, mantissa);
    *r.ptr++ = 'e';
    r = std::to_chars(r.ptr, buf + sizeof buf, -n);
    double value = 0;
    std::from_chars(buf, r.ptr, value);
    return d.negative ? -value : value;
}

// Negative counts become 0 and counts above limit become limit.
int ClampCount(int n, int limit) noexcept {
    return std::clamp(n, 0, limit);
}

// A count of 0 or less gives 1. Callers pass counts that are already clamped.
std::int64_t PowerOfTen(int n) noexcept {
    std::int64_t p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

// ---- User formats ----------------------------------------------------------------------------

// The order of the day, month and year parts of a date format and its separator.
struct DateOrder {
    char parts[3] = {};
    int count = 0;
    char separator = '\0';
};

// A run of the same letter counts as one part, and blanks are skipped. The first other character
// becomes the separator, and later different ones are ignored. Example: "dd/mm/yyyy" gives D, M, Y
// with '/', and "yyyy-mm-dd" gives Y, M, D with '-'. A separator resets the run, so a repeated
// letter after it counts as a new part.
DateOrder ScanDateFormat(std::string_view format) {
    DateOrder order;
    char previous = '\0';
    for (char c : format) {
        const char u = AsciiUpper(c);
        if (u == 'D' || u == 'M' || u == 'Y') {
            if (u != previous && order.count < 3) order.parts[order.count++] = u;
            previous = u;
            continue;
        }
        if (c == ' ') continue;
        previous = '\0';
        if (order.separator == '\0') order.separator = c;
    }
    return order;
}

// parts holds up to four letters out of H, M, S and Z, in the order of the format, where M is the
// only letter for minutes. twelveHour is set when the format has an AM or PM marker.
struct TimeOrder {
    char parts[4] = {};
    int count = 0;
    char separator = '\0';
    bool twelveHour = false;
};

// Example: "hh:mm:ss AM/PM" gives H, M, S with ':' and twelveHour set. The '/' between the markers
// comes after the separator was chosen, so it is ignored.
TimeOrder ScanTimeFormat(std::string_view format) {
    TimeOrder order;
    char previous = '\0';
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char u = AsciiUpper(format[i]);
        // An A or P is a marker only when an M follows it. Checking this before the part letters
        // stops the marker's M from being taken as minutes.
        if ((u == 'A' || u == 'P') && i + 1 < format.size() && AsciiUpper(format[i + 1]) == 'M') {
            order.twelveHour = true;
            ++i;  // the M belongs to the marker
            previous = '\0';
            continue;
        }
        if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
            if (u != previous && order.count < 4) order.parts[order.count++] = u;
            previous = u;
            continue;
        }
        if (format[i] == ' ') continue;
        previous = '\0';
        // A lone A or P, as in "a/p", is neither a part nor the separator.
        if (u == 'A' || u == 'P') continue;
        if (order.separator == '\0') order.separator = format[i];
    }
    return order;
}

// Hour of a 12-hour clock: 12 is 0 in the morning and stays 12 in the afternoon.
int TwelveHourClock(int hour, bool afternoon) noexcept {
    // Examples: 12 AM gives 0, 12 PM gives 12, 3 PM gives 15, and 3 AM stays 3.
    if (hour == 12) return afternoon ? 12 : 0;
    return afternoon ? hour + 12 : hour;
}

// Removes the first "AM" or "PM" (any case); true when one was found; afternoon for "PM".
bool TakeMarker(std::string& piece, bool& afternoon) {
    // "AM" is searched for before "PM", and only the first marker found is removed. The rest of
    // the piece is then trimmed of blanks.
    const std::string upper = AsciiUpper(piece);
    for (const char* marker : {"AM", "PM"}) {
        const std::size_t at = upper.find(marker);
        if (at != std::string::npos) {
            piece.erase(at, 2);
            piece = std::string(Trim(piece));
            afternoon = marker[0] == 'P';
            return true;
        }
    }
    return false;
}

// The text is cut at the first two separators into three pieces, taken in the format's part order,
// and the third piece takes all the rest. A part that appears twice in the format leaves another
// part unset, and the have flags below refuse that.
bool TryParseUserDate(std::string_view text, std::string_view format, int currentYear, int window,
                      TDateTime& result) {
    const DateOrder order = ScanDateFormat(format);
    // A format that lacks any of day, month or year cannot fill all three parts.
    if (order.count != 3) return false;
    std::string_view rest = text;
    int day = 0;
    int month = 0;
    int year = 0;
    bool haveDay = false;
    bool haveMonth = false;
    bool haveYear = false;
    for (int i = 0; i < 3; ++i) {
        std::string_view piece = rest;
        const std::size_t at = (i < 2 && order.separator != '\0') ? rest.find(order.separator)
                                                                  : std::string_view::npos;
        if (at != std::string_view::npos) {
            piece = rest.substr(0, at);
            rest = rest.substr(at + 1);
        } else {
            rest = {};
        }
        int value = 0;
        if (!ParseInt(piece, value)) return false;
        switch (order.parts[i]) {
            case 'D':
                day = value;
                haveDay = true;
                break;
            case 'M':
                month = value;
                haveMonth = true;
                break;
            default:
                year = value;
                haveYear = true;
                // A year of at most two characters after trimming, such as "24", is widened using
                // the current year and the century window. "0024" stays year 24.
                if (Trim(piece).size() <= 2)
                    year = platform::ExpandTwoDigitYear(year, currentYear, window);
                break;
        }
    }
    if (!haveDay || !haveMonth || !haveYear) return false;
    // Whether the three numbers form a real date is left to the platform.
    return platform::TryEncodeDate(year, month, day, result);
}

// Each piece ends at the format separator, or at a '.' when no separator is left. Example:
// "10:30:15.250" with "hh:mm:ss.zzz" gives "10", "30", "15" and "250". When the text runs out
// early, the remaining parts are 0, so "10:30" with "hh:mm:ss" gives second 0.
bool TryParseUserTime(std::string_view text, std::string_view format, TDateTime& result) {
    const TimeOrder order = ScanTimeFormat(format);
    if (order.count == 0) return false;
    std::string pieces[4];
    bool present[4] = {};
    std::string_view rest = text;
    bool exhausted = false;
    for (int i = 0; i < order.count && !exhausted; ++i) {
        const std::size_t at =
            order.separator != '\0' ? rest.find(order.separator) : std::string_view::npos;
        if (at != std::string_view::npos) {
            pieces[i] = std::string(rest.substr(0, at));
            rest = rest.substr(at + 1);
        } else if (const std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
            pieces[i] = std::string(rest.substr(0, dot));
            rest = rest.substr(dot + 1);
        } else {
            pieces[i] = std::string(rest);
            rest = {};
            exhausted = true;
        }
        present[i] = true;
    }
    // Extra text is refused: "10:30:15:00" with "hh:mm:ss" leaves "00" after three pieces.
    if (!Trim(rest).empty()) return false;  // text left over that no part takes
    bool afternoon = false;
    if (order.twelveHour)
        for (std::string& piece : pieces) TakeMarker(piece, afternoon);
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
    for (int i = 0; i < order.count; ++i) {
        if (!present[i]) continue;  // the text ended early: the part is 0
        int value = 0;
        if (!ParseInt(pieces[i], value)) return false;
        switch (order.parts[i]) {
            case 'H':
                hour = value;
                break;
            case 'M':
                minute = value;
                break;
            case 'S':
                second = value;
                break;
            default:
                // The Z part is read as a whole number of milliseconds, so "250" is 250 ms.
                msec = value;
                break;
        }
    }
    if (order.twelveHour) hour = TwelveHourClock(hour, afternoon);
    return platform::TryEncodeTime(hour, minute, second, msec, result);
}

// This is the year of today's platform date, used to widen two-digit years.
int CurrentYear() {
    int year = 0;
    int month = 0;
    int day = 0;
    platform::DecodeDate(platform::Date(), year, month, day);
    return year;
}

}  // namespace

// ---- Errors ------------------------------------------------------------------------------------

void RaiseConvertError(std::string_view pattern, std::string_view text) {
    std::string message;
    const std::size_t at = pattern.find("%s");
    if (at == std::string_view::npos) {
        message = std::string(pattern);
    } else {
        message =
            std::string(pattern.substr(0, at)) + Utf8(text) + std::string(pattern.substr(at + 2));
    }
    throw platform::EConvertError(std::move(message));
}

// ---- Literal formats ---------------------------------------------------------------------------

std::string FormatDateLiteral(TDateTime date) {
    // The value is checked before DecodeDate sees it. A value the platform cannot represent is
    // reported with its float text.
    platform::TTimeStamp stamp;
    if (!platform::TryDateTimeToTimeStamp(date, stamp))
        RaiseConvertError(kInvalidDate, FormatFloatLiteral(date));
    int year = 0;
    int month = 0;
    int day = 0;
    platform::DecodeDate(date, year, month, day);
    std::string out;
    // Each part is padded with zeros and never cut: year 5 gives "0005", giving "yyyy-mm-dd".
    AppendPadded(out, year, 4);
    out += '-';
    AppendPadded(out, month, 2);
    out += '-';
    AppendPadded(out, day, 2);
    return out;
}

// The forms are "hh:mm", "hh:mm:ss" and "hh:mm:ss.z". Milliseconds are written with no padding, as
// ParseTimeLiteral reads them back as a plain integer, so 5 ms becomes ".5" and reads back as 5.
std::string FormatTimeLiteral(TDateTime time) {
    platform::TTimeStamp stamp;
    if (!platform::TryDateTimeToTimeStamp(time, stamp))
        RaiseConvertError(kInvalidTime, FormatFloatLiteral(time));
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
    platform::DecodeTime(time, hour, minute, second, msec);
    std::string out;
    AppendPadded(out, hour, 2);
    out += ':';
    AppendPadded(out, minute, 2);
    if (second != 0) {
        out += ':';
        AppendPadded(out, second, 2);
        if (msec != 0) {
            out += '.';
            AppendPadded(out, msec, 1);
        }
    }
    return out;
}

std::string FormatTimestampLiteral(TDateTime timestamp) {
    // The single blank is where ParseTimestampLiteral splits the text again.
    return FormatDateLiteral(timestamp) + " " + FormatTimeLiteral(timestamp);
}

TDateTime ParseDateLiteral(std::string_view text) {
    const std::size_t first = text.find('-');
    const std::size_t second =
        first == std::string_view::npos ? std::string_view::npos : text.find('-', first + 1);
    int year = 0;
    int month = 0;
    int day = 0;
    TDateTime result = 0;
    // The npos test comes first in the chain, so no substr is ever given a position derived from
    // npos. Parts are taken between the first two '-', and everything after the second one is the
    // day.
    if (second == std::string_view::npos || !ParseInt(text.substr(0, first), year) ||
        !ParseInt(text.substr(first + 1, second - first - 1), month) ||
        !ParseInt(text.substr(second + 1), day) ||
        !platform::TryEncodeDate(year, month, day, result))
        RaiseConvertError(kInvalidDate, text);
    return result;
}

TDateTime ParseTimeLiteral(std::string_view text) {
    // An "AM" is removed first, and only when there is none is "PM" looked for. The index from the
    // uppercase copy is used to erase from work.
    std::string work(text);
    const std::string upper = AsciiUpper(work);
    bool twelveHour = false;
    bool afternoon = false;
    if (const std::size_t am = upper.find("AM"); am != std::string::npos) {
        work.erase(am, 2);
        twelveHour = true;
    } else if (const std::size_t pm = upper.find("PM"); pm != std::string::npos) {
        work.erase(pm, 2);
        twelveHour = true;
        afternoon = true;
    }
    const std::string_view rest = Trim(work);
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
    bool ok = false;
    // A colon is required, so "12" alone stays not ok. The forms accepted are h:m, h:m:s and
    // h:m:s.ms. Example: "3:15 PM" leaves "3:15", which gives hour 3 and minute 15, and then
    // 15:15.
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        ok = ParseInt(rest.substr(0, colon), hour);
        const std::string_view after = rest.substr(colon + 1);
        if (const std::size_t colon2 = after.find(':'); colon2 != std::string_view::npos) {
            ok = ok && ParseInt(after.substr(0, colon2), minute);
            const std::string_view seconds = after.substr(colon2 + 1);
            if (const std::size_t dot = seconds.find('.'); dot != std::string_view::npos) {
                ok = ok && ParseInt(seconds.substr(0, dot), second) &&
                     ParseInt(seconds.substr(dot + 1), msec);
            } else {
                ok = ok && ParseInt(seconds, second);
            }
        } else {
            ok = ok && ParseInt(after, minute);
        }
    }
    if (ok && twelveHour) hour = TwelveHourClock(hour, afternoon);
    TDateTime result = 0;
    if (!ok || !platform::TryEncodeTime(hour, minute, second, msec, result))
        RaiseConvertError(kInvalidTime, text);
    return result;
}

TDateTime ParseTimestampLiteral(std::string_view text) {
    // A blank means a date and a time, combined by ComposeDateTime. With no blank, a colon means a
    // time only, and anything else is a date only. A failure in any part is thrown again with the
    // date-and-time message and the whole text.
    try {
        const std::size_t blank = text.find(' ');
        if (blank != std::string_view::npos)
            return ComposeDateTime(ParseDateLiteral(text.substr(0, blank)),
                                   ParseTimeLiteral(text.substr(blank + 1)));
        if (text.find(':') != std::string_view::npos) return ParseTimeLiteral(text);
        return ParseDateLiteral(text);
    } catch (const platform::EConvertError&) {
        RaiseConvertError(kInvalidDateTime, text);
    }
}

std::string BooleanToText(bool flag) {
    // These texts are what ParseBooleanLiteral accepts, in any case.
    return flag ? "True" : "False";
}

// The answer is 1 or 0. ConvertFromString passes it through NormalizeBooleanWord before storing
// it.
int ParseBooleanLiteral(std::string_view text) {
    if (SameTextAscii(text, "TRUE")) return 1;
    if (SameTextAscii(text, "FALSE")) return 0;
    RaiseConvertError(kInvalidBoolean, text);
}

std::string FormatFloatLiteral(double value) {
    // The separator is always '.', whatever the locale. The literal forms do not follow the user
    // settings.
    return platform::FloatToText(value, '.');
}

double ParseFloatLiteral(std::string_view text) {
    double value = 0;
    if (!platform::TryTextToFloat(text, value, '.')) RaiseConvertError(kInvalidFloat, text);
    return value;
}

std::string FormatCurrencyLiteral(Currency value) {
    return platform::CurrencyToText(value, '.');
}

// A refused text is reported with the floating point message.
Currency ParseCurrencyLiteral(std::string_view text) {
    Currency value;
    if (!platform::TryTextToCurrency(text, value, '.')) RaiseConvertError(kInvalidFloat, text);
    return value;
}

// ---- Validators ----------------------------------------------------------------------------

namespace {

// Every exception counts as a failure, including non-standard ones such as the int that the
// IsValidLocal validators throw.
template <typename Parse>
bool Converts(Parse parse) noexcept {
    try {
        parse();
        return true;
    } catch (...) {
        return false;
    }
}

// Text outside the int64 range already fails the parse, before the bounds are checked.
bool IntegerInRange(std::string_view text, std::int64_t low, std::int64_t high) noexcept {
    std::int64_t value = 0;
    return platform::TryStrToInt64(text, value) && value >= low && value <= high;
}

}  // namespace

bool IsValidWord(std::string_view text) noexcept {
    return IntegerInRange(text, 0, 65535);
}
bool IsValidInteger(std::string_view text) noexcept {
    return IntegerInRange(text, std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max());
}
bool IsValidSmallInt(std::string_view text) noexcept {
    return IntegerInRange(text, -32768, 32767);
}
bool IsValidLargeInt(std::string_view text) noexcept {
    std::int64_t value = 0;
    return platform::TryStrToInt64(text, value);
}
bool IsValidBooleanLiteral(std::string_view text) noexcept {
    return Converts([&] { ParseBooleanLiteral(text); });
}
bool IsValidFloatLiteral(std::string_view text) noexcept {
    return Converts([&] { ParseFloatLiteral(text); });
}
bool IsValidBcdLiteral(std::string_view text) noexcept {
    return Converts([&] { ParseCurrencyLiteral(text); });
}
bool IsValidDateLiteral(std::string_view text) noexcept {
    return Converts([&] { ParseDateLiteral(text); });
}
bool IsValidTimeLiteral(std::string_view text) noexcept {
    return Converts([&] { ParseTimeLiteral(text); });
}
bool IsValidTimestampLiteral(std::string_view text) noexcept {
    return Converts([&] { ParseTimestampLiteral(text); });
}
// The text goes to UTF-8 to match the process-wide format settings. The throw turns a false from
// the platform into the failure that Converts reports.
bool IsValidLocalDate(std::string_view text) noexcept {
    return Converts([&] {
        TDateTime value = 0;
        if (!platform::TryStrToDate(Utf8(text), value)) throw 0;
    });
}
bool IsValidLocalTime(std::string_view text) noexcept {
    return Converts([&] {
        TDateTime value = 0;
        if (!platform::TryStrToTime(Utf8(text), value)) throw 0;
    });
}
bool IsValidLocalDateTime(std::string_view text) noexcept {
    return Converts([&] {
        TDateTime value = 0;
        if (!platform::TryStrToDateTime(Utf8(text), value)) throw 0;
    });
}

bool IsValidLiteralForType(TFieldDataType type, std::string_view text) noexcept {
    switch (type) {
        case TFieldDataType::Date:
            return IsValidDateLiteral(text);
        case TFieldDataType::Time:
            return IsValidTimeLiteral(text);
        case TFieldDataType::Timestamp:
            return IsValidTimestampLiteral(text);
        case TFieldDataType::Boolean:
            return IsValidBooleanLiteral(text);
        case TFieldDataType::SmallInt:
            return IsValidSmallInt(text);
        case TFieldDataType::Integer:
            return IsValidInteger(text);
        case TFieldDataType::Word:
            return IsValidWord(text);
        case TFieldDataType::LargeInt:
            return IsValidLargeInt(text);
        case TFieldDataType::Float:
            return IsValidFloatLiteral(text);
        case TFieldDataType::Bcd:
            return IsValidBcdLiteral(text);
        // Strings, bytes, blobs and other unlisted types accept any text.
        default:
            return true;
    }
}

// ---- Rounding and truncation ---------------------------------------------------------------

double TruncateFloat(int decimals, double x) {
    // decimals is clamped to the range 0 to kMaxFloatRoundDecimals.
    const int n = ClampCount(decimals, kMaxFloatRoundDecimals);
    if (x == 0) return 0.0;
    // The check scales the magnitude by 10^n in long double. The cut value must stay under 2^63,
    // so 1e17 with 2 decimals, which scales to 1e19, throws the invalid-operation error.
    long double scaled = std::fabs(static_cast<long double>(x));
    for (int i = 0; i < n; ++i) scaled *= 10.0L;
    if (!std::isfinite(x) || !(scaled < static_cast<long double>(kTwoTo63)))
        throw platform::EConvertError(kInvalidOperation);
    // The cut goes toward zero: -1.239 with 2 decimals keeps 123 and gives -1.23.
    return DecimalCut(x, n, false);
}

double RoundFloat(int decimals, double x) {
    // There is no range check here. Halves of the shortest decimal form round away from zero, so
    // -2.5 with 0 decimals gives -3.
    return DecimalCut(x, ClampCount(decimals, kMaxFloatRoundDecimals), true);
}

Currency TruncateCurrency(int decimals, Currency value) {
    const std::int64_t factor =
        PowerOfTen(kMaxCurrencyRoundDecimals - ClampCount(decimals, kMaxCurrencyRoundDecimals));
    // Integer division goes toward zero. When the clamped count is two below the maximum, factor
    // is 100 and raw -12345 becomes -12300.
    return Currency::FromRaw(value.Raw() / factor * factor);
}

Currency RoundCurrency(int decimals, Currency value) {
    const std::int64_t factor =
        PowerOfTen(kMaxCurrencyRoundDecimals - ClampCount(decimals, kMaxCurrencyRoundDecimals));
    // In C++ the remainder takes the sign of the dividend, so the magnitude is compared and the
    // step follows the sign. With factor 100, raw 250 gives quotient 2 and remainder 50, which
    // rounds to 300, and -250 gives -300.
    std::int64_t quotient = value.Raw() / factor;
    const std::int64_t remainder = value.Raw() % factor;
    const std::int64_t magnitude = remainder < 0 ? -remainder : remainder;
    if (magnitude * 2 >= factor) quotient += value.Raw() < 0 ? -1 : 1;
    std::int64_t result = 0;
    // Rounding up can push the quotient times factor past int64; the GCC and Clang builtin reports
    // that, and it becomes an overflow error.
    if (__builtin_mul_overflow(quotient, factor, &result)) throw platform::EConvertError(kOverflow);
    return Currency::FromRaw(result);
}

// ---- BCD ----------------------------------------------------------------------------------------

bool CurrencyToBcd(int decimals, Currency value, TBcd& bcd) noexcept {
    // The decimals are passed as the scale of the BCD, with precision kConvertedBcdPrecision.
    // False when the value does not fit.
    return platform::CurrToBCD(value, bcd, kConvertedBcdPrecision, decimals);
}

Currency BcdToCurrency(const TBcd& bcd) {
    // A BCD with precision 0, such as a zero-filled one, reads as zero without calling the
    // platform.
    if (bcd.Precision == 0) return Currency();
    Currency value;
    if (!platform::BCDToCurr(bcd, value)) throw platform::EConvertError(kInvalidBcd);
    return value;
}

// The last decimal digit of the stored integer counts the decimals, and the digits before it are
// the value. Example: 12342 has 2 decimals on "123", which gives 1.23. 52 becomes "05", then
// ".05", then "0.05". -3 has 3 decimals and no digits, which gives "-0.000".
Currency OldBcdToCurrency(std::int64_t stored) {
    std::string text = IntegerText(stored);
    const bool negative = text.front() == '-';
    if (negative) text.erase(0, 1);
    const std::size_t decimals = static_cast<std::size_t>(text.back() - '0');
    text.pop_back();
    if (text.size() < decimals) text.insert(0, decimals - text.size(), '0');
    if (decimals > 0) text.insert(text.size() - decimals, 1, '.');
    // The text is empty when the stored value had a single digit and 0 decimals, so 0 gives "0". A
    // leading '.' gets its zero here too.
    if (text.empty() || text.front() == '.') text.insert(0, 1, '0');
    if (negative) text.insert(0, 1, '-');
    Currency value;
    if (!platform::TryTextToCurrency(text, value, '.')) RaiseConvertError(kInvalidFloat, text);
    return value;
}

// ---- User formats ---------------------------------------------------------------------------

TDateTime ParseUserDate(std::string_view text, std::string_view format) {
    // This reads today's year and the process-wide century window. ParseUserDateAt takes both as
    // arguments, so its callers can fix them.
    return ParseUserDateAt(text, format, CurrentYear(),
                           platform::CurrentFormatSettings()->TwoDigitYearCenturyWindow);
}

TDateTime ParseUserDateAt(std::string_view text, std::string_view format, int currentYear,
                          int centuryWindow) {
    TDateTime result = 0;
    if (!TryParseUserDate(text, format, currentYear, centuryWindow, result))
        RaiseConvertError(kInvalidDate, text);
    return result;
}

TDateTime ParseUserTime(std::string_view text, std::string_view format) {
    TDateTime result = 0;
    if (!TryParseUserTime(text, format, result)) RaiseConvertError(kInvalidTime, text);
    return result;
}

TDateTime ParseUserTimestamp(std::string_view text, std::string_view dateFormat,
                             std::string_view timeFormat) {
    // The text splits at its first blank, which must have text on both sides. The date part
    // therefore cannot contain a blank, and both formats are required.
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0 || blank + 1 == text.size() ||
        dateFormat.empty() || timeFormat.empty())
        RaiseConvertError(kInvalidDateTime, text);
    return ComposeDateTime(ParseUserDate(text.substr(0, blank), dateFormat),
                           ParseUserTime(text.substr(blank + 1), timeFormat));
}

namespace {

// The settings with every text and every one-character separator passed through recode; a
// separator that does not stay one byte is kept as it is.
template <typename Recode>
platform::TFormatSettings RecodeSettings(const platform::TFormatSettings& in, Recode recode) {
    // The settings are copied and recoded, and the input is left unchanged.
    platform::TFormatSettings s = in;
    // A separator is recoded as a one-character text. A CP1252 byte above 127 becomes more than
    // one UTF-8 byte, so the original byte is kept.
    auto oneChar = [&](char c) {
        const std::string text = recode(std::string_view(&c, 1));
        return text.size() == 1 ? text[0] : c;
    };
    for (std::string* text :
         {&s.CurrencyString, &s.ShortDateFormat, &s.LongDateFormat, &s.TimeAMString,
          &s.TimePMString, &s.ShortTimeFormat, &s.LongTimeFormat}) {
        *text = recode(*text);
    }
    for (char* separator :
         {&s.ThousandSeparator, &s.DecimalSeparator, &s.DateSeparator, &s.TimeSeparator}) {
        *separator = oneChar(*separator);
    }
    for (auto* names : {&s.ShortMonthNames, &s.LongMonthNames}) {
        for (std::string& name : *names) name = recode(name);
    }
    for (auto* names : {&s.ShortDayNames, &s.LongDayNames}) {
        for (std::string& name : *names) name = recode(name);
    }
    return s;
}

}  // namespace

platform::TFormatSettings ToFormatSettings(const TLocaleSettings& locale,
                                           const platform::TFormatSettings& base) {
    // Everything comes from the locale except the century window, which is taken from base. The
    // two format codes are capped at 3 and 15.
    platform::TFormatSettings s = RecodeSettings(locale, Utf8);
    s.CurrencyFormat = std::min<std::uint8_t>(s.CurrencyFormat, 3);
    s.NegCurrFormat = std::min<std::uint8_t>(s.NegCurrFormat, 15);
    s.TwoDigitYearCenturyWindow = base.TwoDigitYearCenturyWindow;
    return s;
}

TLocaleSettings ToLocaleSettings(const platform::TFormatSettings& s) {
    // The reverse of ToFormatSettings, with no capping and the century window kept as it is.
    return RecodeSettings(s, Cp1252);
}

// ---- Value buffers --------------------------------------------------------------------------

std::size_t StoredValueSize(TFieldDataType type, std::size_t declaredSize) noexcept {
    // The fixed-width types have fixed sizes. Boolean is a 2-byte word. Strings, bytes, blobs and
    // other types use their declared size.
    switch (type) {
        case TFieldDataType::Date:
        case TFieldDataType::Integer:
        case TFieldDataType::Time:
            return 4;
        case TFieldDataType::Boolean:
        case TFieldDataType::SmallInt:
        case TFieldDataType::Word:
            return 2;
        case TFieldDataType::Float:
        case TFieldDataType::Timestamp:
        case TFieldDataType::LargeInt:
            return 8;
        case TFieldDataType::Bcd:
            return sizeof(TBcd);
        default:
            return declaredSize;
    }
}

namespace {

// Any type other than Date or Time is parsed as a timestamp literal.
TDateTime ParseLiteralFor(TFieldDataType type, std::string_view text) {
    switch (type) {
        case TFieldDataType::Date:
            return ParseDateLiteral(text);
        case TFieldDataType::Time:
            return ParseTimeLiteral(text);
        default:
            return ParseTimestampLiteral(text);
    }
}

// The text in the buffer, parsed by `parse`, replaced by the stored form of the type.
template <typename Parse>
bool ConvertTextToDateTime(std::span<unsigned char> buffer, TFieldDataType type, Parse parse) {
    // A type that is not a date or time leaves the buffer untouched and succeeds.
    if (!IsDateTimeType(type)) return true;
    // The declared size is passed as 0, because only the three date and time types get this far
    // and their sizes are fixed.
    if (buffer.size() < StoredValueSize(type, 0)) return false;
    // The text is copied because the stored value is written over the same bytes.
    const std::string text(LoadText(buffer.data(), buffer.size()));
    try {
        if (StoreDateTime(buffer.data(), type, parse(text))) return true;
    } catch (const std::exception&) {
    }
    // A parse that throws and a store that fails both end here, with the stored zero date-time and
    // false.
    StoreDateTimeZero(buffer.data(), type);
    return false;
}

}  // namespace

bool ConvertDateTimeLiteral(std::span<unsigned char> buffer, TFieldDataType type) {
    return ConvertTextToDateTime(
        buffer, type, [&](std::string_view text) { return ParseLiteralFor(type, text); });
}

bool ConvertUserDateTimeText(std::span<unsigned char> buffer, TFieldDataType type,
                             std::string_view dateFormat, std::string_view timeFormat) {
    return ConvertTextToDateTime(buffer, type, [&](std::string_view text) {
        switch (type) {
            case TFieldDataType::Date:
                return ParseUserDate(text, dateFormat);
            case TFieldDataType::Time:
                return ParseUserTime(text, timeFormat);
            default:
                return ParseUserTimestamp(text, dateFormat, timeFormat);
        }
    });
}

// The reverse of ConvertUserDateTimeText. The stored value becomes text in the user formats, and a
// timestamp uses the date format, a blank and the time format. Formats go to UTF-8 for the
// platform and the result back to CP1252. The text is cut to the buffer size less one.
bool FormatUserDateTimeValue(std::span<unsigned char> buffer, TFieldDataType type,
                             std::string_view dateFormat, std::string_view timeFormat) {
    if (!IsDateTimeType(type)) return true;
    if (buffer.size() < StoredValueSize(type, 0)) return false;
    std::string text;
    bool ok = false;
    TDateTime value = 0;
    if (LoadDateTime(buffer.data(), type, value)) {
        try {
            const auto settings = platform::CurrentFormatSettings();
            const std::string format =
                type == TFieldDataType::Date
                    ? Utf8(dateFormat)
                    : (type == TFieldDataType::Time ? Utf8(timeFormat)
                                                    : Utf8(dateFormat) + " " + Utf8(timeFormat));
            text = Cp1252(platform::FormatDateTime(format, value, *settings));
            ok = true;
        } catch (const std::exception&) {
            text.clear();
        }
    }
    // After a failed load or format, an empty text is written, which zero-fills the buffer.
    StoreText(buffer.data(), buffer.size(), text);
    return ok;
}

namespace {

// Stores a Currency as the BCD value of the given scale; false when it does not fit.
bool StoreCurrencyAsBcd(unsigned char* p, int scale, Currency value) noexcept {
    TBcd bcd;
    if (!CurrencyToBcd(scale, value, bcd)) return false;
    std::memcpy(p, &bcd, sizeof bcd);
    return true;
}

}  // namespace

// Only Float and Bcd are converted, using the caller's decimal separator instead of the locale's.
// A refused text stores 0.0, or the zero BCD of the scale.
bool ConvertUserNumberText(std::span<unsigned char> buffer, TFieldDataType type, int scale,
                           char separator) {
    if (type != TFieldDataType::Float && type != TFieldDataType::Bcd) return true;
    if (buffer.size() < StoredValueSize(type, 0)) return false;
    const std::string text(LoadText(buffer.data(), buffer.size()));
    if (type == TFieldDataType::Float) {
        double value = 0;
        const bool ok = platform::TryTextToFloat(text, value, separator);
        Store<double>(buffer.data(), ok ? value : 0.0);
        return ok;
    }
    Currency value;
    TBcd bcd;
    if (platform::TryTextToCurrency(text, value, separator) && CurrencyToBcd(scale, value, bcd)) {
        std::memcpy(buffer.data(), &bcd, sizeof bcd);
        return true;
    }
    // When even zero does not fit the scale, a value-initialised TBcd is stored.
    if (!CurrencyToBcd(scale, Currency(), bcd)) bcd = TBcd{};
    std::memcpy(buffer.data(), &bcd, sizeof bcd);
    return false;
}

// A Float always formats. A Bcd that BcdToCurrency refuses leaves an empty text and false.
bool FormatUserNumberValue(std::span<unsigned char> buffer, TFieldDataType type, int /*scale*/,
                           char separator) {
    if (type != TFieldDataType::Float && type != TFieldDataType::Bcd) return true;
    if (buffer.size() < StoredValueSize(type, 0)) return false;
    std::string text;
    bool ok = true;
    if (type == TFieldDataType::Float) {
        text = platform::FloatToText(Load<double>(buffer.data()), separator);
    } else {
        TBcd bcd;
        std::memcpy(&bcd, buffer.data(), sizeof bcd);
        try {
            text = platform::CurrencyToText(BcdToCurrency(bcd), separator);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    StoreText(buffer.data(), buffer.size(), text);
    return ok;
}

namespace {

// One conversion of ConvertFieldValue: the source is read from P and the target written there.
// Each routine answers false for a failure and for a pair that does not convert; the caller then
// zeroes the target.
struct TConversion {
    // The source is read in place and the target is written over it, so every routine reads the
    // whole source before it writes.
    unsigned char* P;
    TFieldDataType From;
    // FromStored and ToStored come from StoredValueSize. Scale is used only for BCD targets.
    std::size_t FromStored;
    TFieldDataType To;
    std::size_t ToStored;
    int Scale;
};

using T = TFieldDataType;

constexpr bool IsIntegerType(TFieldDataType type) noexcept {
    return type == T::SmallInt || type == T::Integer || type == T::Word || type == T::LargeInt;
}

// Either side raw bytes: the bytes stay. A smaller target ends with a zero byte (bytes to
// another type), a larger one gets zeros after them (never what the buffer held before).
bool ConvertRawBytes(const TConversion& c) {
    if (IsBytesType(c.From)) {
        if (c.To == T::Blob) return false;
        if (c.ToStored < c.FromStored && c.ToStored > 0) c.P[c.ToStored - 1] = 0;
    }
    if (c.ToStored > c.FromStored) std::memset(c.P + c.FromStored, 0, c.ToStored - c.FromStored);
    return true;
}

bool ConvertFromString(const TConversion& c) {
    // Dates use the literal parsers, and their exceptions reach ConvertFieldValue as failures.
    const std::string text(LoadText(c.P, c.FromStored));
    if (IsDateTimeType(c.To)) return StoreDateTime(c.P, c.To, ParseLiteralFor(c.To, text));
    if (IsIntegerType(c.To)) {
        // A digit string whose value does not fit the target is refused, never wrapped into it.
        std::int64_t value = 0;
        // Example: "70000" for SmallInt is refused, where the conversion between integer types
        // would wrap it.
        if (!platform::TryStrToInt64(text, value) || !FitsInteger(c.To, value)) return false;
        StoreInteger(c.P, c.To, value);
        return true;
    }
    switch (c.To) {
        case T::Boolean:
            Store<std::uint16_t>(
                c.P, NormalizeBooleanWord(static_cast<std::uint16_t>(ParseBooleanLiteral(text))));
            return true;
        case T::Float:
            Store<double>(c.P, ParseFloatLiteral(text));
            return true;
        case T::Bcd: {
            Currency value;
            // Unlike Float, which reads the '.' literal, Bcd text is read with the current user
            // format settings.
            return platform::TryStrToCurr(Utf8(text), value, *platform::CurrentFormatSettings()) &&
                   StoreCurrencyAsBcd(c.P, c.Scale, value);
        }
        default:
            return false;
    }
}

bool ConvertFromDateTime(const TConversion& c) {
    TDateTime value = 0;
    // Each conversion path first loads the value, so an unreadable stored value fails before any
    // target byte changes.
    if (!LoadDateTime(c.P, c.From, value)) return false;
    if (c.To == T::String) {
        const std::string text = c.From == T::Date   ? FormatDateLiteral(value)
                                 : c.From == T::Time ? FormatTimeLiteral(value)
                                                     : FormatTimestampLiteral(value);
        StoreText(c.P, c.ToStored, text);
        return true;
    }
    // Date to Timestamp keeps the date at midnight. Time to Timestamp adds today's date. Timestamp
    // to Date or Time stores only that part of the stamp. Date and Time to each other are refused.
    if (c.From == T::Date && c.To == T::Timestamp) return StoreDateTime(c.P, c.To, value);
    if (c.From == T::Time && c.To == T::Timestamp)
        return StoreDateTime(c.P, c.To, ComposeDateTime(platform::Date(), value));
    if (c.From == T::Timestamp && (c.To == T::Date || c.To == T::Time))
        return StoreDateTime(c.P, c.To, value);
    return false;
}

bool ConvertFromBoolean(const TConversion& c) {
    // Any nonzero word is true.
    const bool flag = Load<std::uint16_t>(c.P) != 0;
    if (IsIntegerType(c.To)) {
        StoreInteger(c.P, c.To, flag ? 1 : 0);
        return true;
    }
    switch (c.To) {
        case T::String:
            StoreText(c.P, c.ToStored, BooleanToText(flag));
            return true;
        case T::Float:
            Store<double>(c.P, flag ? 1.0 : 0.0);
            return true;
        case T::Bcd:
            // A raw value of Currency::Scale is exactly 1.
            return StoreCurrencyAsBcd(c.P, c.Scale, Currency::FromRaw(flag ? Currency::Scale : 0));
        default:
            return false;
    }
}

// Between integer types the value wraps instead of failing: Integer 70000 to SmallInt gives 4464.
bool ConvertFromInteger(const TConversion& c) {
    const std::int64_t value = LoadInteger(c.P, c.From);
    if (IsIntegerType(c.To)) {
        StoreInteger(c.P, c.To, value);
        return true;
    }
    switch (c.To) {
        case T::String:
            StoreText(c.P, c.ToStored, IntegerText(value));
            return true;
        case T::Boolean:
            // True is stored as -1, which sets every bit of the word.
            Store<std::int16_t>(c.P, value == 0 ? 0 : -1);
            return true;
        case T::Float:
            Store<double>(c.P, static_cast<double>(value));
            return true;
        case T::Bcd: {
            Currency currency;
            return platform::TryIntToCurrency(value, currency) &&
                   StoreCurrencyAsBcd(c.P, c.Scale, currency);
        }
        default:
            return false;
    }
}

bool ConvertFromFloat(const TConversion& c) {
    const double value = Load<double>(c.P);
    if (IsIntegerType(c.To)) {
        // NaN, infinities and values beyond 64 bits fail before any conversion.
        const double cut = std::trunc(value);
        if (!std::isfinite(cut) || cut < -kTwoTo63 || cut >= kTwoTo63) return false;
        StoreInteger(c.P, c.To, static_cast<std::int64_t>(cut));
        return true;
    }
    switch (c.To) {
        case T::String:
            StoreText(c.P, c.ToStored, FormatFloatLiteral(value));
            return true;
        case T::Boolean:
            Store<std::int16_t>(c.P, value == 0 ? 0 : -1);
            return true;
        case T::Bcd: {
            Currency currency;
            return platform::TryDoubleToCurrency(value, currency) &&
                   StoreCurrencyAsBcd(c.P, c.Scale, currency);
        }
        default:
            return false;
    }
}

bool ConvertFromBcd(const TConversion& c) {
    TBcd bcd;
    std::memcpy(&bcd, c.P, sizeof bcd);
    // BcdToCurrency can throw, and ConvertFieldValue turns that into a failure.
    const Currency value = BcdToCurrency(bcd);
    if (IsIntegerType(c.To)) {
        // Division by the scale drops the fraction toward zero.
        StoreInteger(c.P, c.To, value.Raw() / Currency::Scale);
        return true;
    }
    switch (c.To) {
        case T::String:
            StoreText(c.P, c.ToStored,
                      Cp1252(platform::CurrToStr(value, *platform::CurrentFormatSettings())));
            return true;
        case T::Boolean:
            Store<std::int16_t>(c.P, value.Raw() == 0 ? 0 : -1);
            return true;
        case T::Float:
            Store<double>(c.P, platform::CurrencyToDouble(value));
            return true;
        default:
            return false;
    }
}

bool ConvertPair(const TConversion& c) {
    // Bytes on either side are checked first, so Bytes to String and String to Bytes copy raw
    // bytes. A Blob source never gets here.
    if (IsBytesType(c.From) || IsBytesType(c.To)) return ConvertRawBytes(c);
    if (c.From == T::String) return ConvertFromString(c);
    if (IsDateTimeType(c.From)) return ConvertFromDateTime(c);
    if (c.From == T::Boolean) return ConvertFromBoolean(c);
    if (IsIntegerType(c.From)) return ConvertFromInteger(c);
    if (c.From == T::Float) return ConvertFromFloat(c);
    if (c.From == T::Bcd) return ConvertFromBcd(c);
    return false;
}

}  // namespace

// Converts the value in the buffer from one type to the other in place. A Blob source succeeds
// with nothing done. The buffer must hold the larger of the two stored sizes.
bool ConvertFieldValue(TFieldDataType fromType, std::size_t fromSize,
                       std::span<unsigned char> buffer, int scale, std::size_t toSize,
                       TFieldDataType toType) {
    const std::size_t fromStored = StoredValueSize(fromType, fromSize);
    const std::size_t toStored = StoredValueSize(toType, toSize);
    if (fromType == TFieldDataType::Blob) return true;
    if (buffer.size() < std::max(fromStored, toStored)) return false;
    unsigned char* p = buffer.data();
    if (fromType == toType) {
        // Same type needs no conversion. A string shrinking to a smaller declared size gets a
        // terminator at its new last byte.
        if (fromType == TFieldDataType::String && toSize < fromSize && toSize > 0)
            p[toSize - 1] = 0;
        return true;
    }
    bool ok = false;
    // Exceptions from parsing and BCD conversion become an ordinary failure, so only the zeroing
    // below decides what the target holds.
    try {
        ok = ConvertPair({.P = p,
                          .From = fromType,
                          .FromStored = fromStored,
                          .To = toType,
                          .ToStored = toStored,
                          .Scale = scale});
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        // A failed target is zero-filled over its stored size. A string that fails to become a
        // date or time also gets the stored zero date-time.
        std::memset(p, 0, toStored);
        if (fromType == TFieldDataType::String && IsDateTimeType(toType))
            StoreDateTimeZero(p, toType);
    }
    return ok;
}

}  // namespace engine::storage
