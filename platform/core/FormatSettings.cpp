// User-format conversions over the fixed pt-BR settings (see FormatSettings.h).
#include "platform/core/FormatSettings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <vector>

#include "platform/core/DecimalScan.h"
#include "platform/core/Exceptions.h"

namespace platform {

namespace {

// Significant digits of the general float form and of the float rounding of FormatFloat.
constexpr int kGeneralDigits = 15;
// Most decimals a number pattern may ask for.
constexpr int kMaxPatternDecimals = 18;
// Digits of a date or time number in text (a year has at most four).
constexpr int kMaxDateNumberDigits = 4;

// Builds the Brazilian Portuguese settings; PtBrFormatSettings keeps one copy in a function-local
// static and SettingsSlot starts from a copy of that.
TFormatSettings MakePtBr() {
    TFormatSettings s;
    s.CurrencyString = "R$";
    s.CurrencyFormat = 2;  // "R$ 1"
    s.NegCurrFormat = 9;   // "-R$ 1"
    s.ThousandSeparator = '.';
    s.DecimalSeparator = ',';
    s.CurrencyDecimals = 2;
    s.DateSeparator = '/';
    s.ShortDateFormat = "dd/MM/yyyy";
    // The quoted ' de ' parts are copied literally by AppendFormatted, so only d, dddd, mmmm and
    // yyyy are replaced.
    s.LongDateFormat = "dddd, d' de 'mmmm' de 'yyyy";
    s.TimeSeparator = ':';
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    s.ShortTimeFormat = "hh:mm";
    s.LongTimeFormat = "hh:mm:ss";
    // Names are indexed by month - 1 and by DayOfWeek - 1, so the day list starts at "dom" for a
    // day-of-week value of 1.
    s.ShortMonthNames = {"jan", "fev", "mar", "abr", "mai", "jun",
                         "jul", "ago", "set", "out", "nov", "dez"};
    s.LongMonthNames = {"janeiro", "fevereiro", "março",    "abril",   "maio",     "junho",
                        "julho",   "agosto",    "setembro", "outubro", "novembro", "dezembro"};
    s.ShortDayNames = {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"};
    s.LongDayNames = {"domingo",      "segunda-feira", "terça-feira", "quarta-feira",
                      "quinta-feira", "sexta-feira",   "sábado"};
    // Read by ExpandTwoDigitYear when ScanDate meets a year of one or two digits.
    s.TwoDigitYearCenturyWindow = 50;
    return s;
}

std::mutex& SettingsMutex() {
    static std::mutex mutex;
    return mutex;
}

// The slot holds a pointer to an immutable copy, so a reader that got it from
// CurrentFormatSettings keeps a valid snapshot even after SetFormatSettings replaces the slot.
std::shared_ptr<const TFormatSettings>& SettingsSlot() {
    static std::shared_ptr<const TFormatSettings> slot =
        std::make_shared<const TFormatSettings>(PtBrFormatSettings());
    return slot;
}

// ASCII only: the bytes of UTF-8 letters such as "ç" are left as they are, so case-insensitive
// matching covers a to z only.
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
    // at is compared with the size before the subtraction, so text.size() - at cannot wrap; an
    // empty prefix never matches.
    if (prefix.empty() || at > text.size() || text.size() - at < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        if (Upper(text[at + k]) != Upper(prefix[k])) return false;
    }
    return true;
}

// Pads with zeros on the left and never cuts: 7 with width 2 gives "07", while 12345 with width 4
// stays "12345".
void AppendPadded(std::string& out, int value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) {
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    }
    out += digits;
}

// The year of Now(), used both for a date typed without a year and as the reference for two-digit
// years.
int CurrentYear() {
    int y = 0, m = 0, d = 0;
    DecodeDate(Now(), y, m, d);
    return y;
}

// --- FormatDateTime --------------------------------------------------------------------------

struct DateParts {
    // dow holds DayOfWeek's result; a value of 0 leaves day names empty, since names are only
    // looked up when dow is 1 or more.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0, dow = 0;
};

// Scans the whole format, skipping quoted text, so an AM/PM marker anywhere switches every h token
// to the 12-hour clock, including one that comes before the marker.
bool HasAmPm(std::string_view format) {
    char quote = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
                   StartsWithNoCase(format, i, "ampm")) {
            return true;
        }
    }
    return false;
}

// Guards against formats that name themselves ("c" inside ShortDateFormat, say).
constexpr int kMaxFormatNesting = 3;

// A token is a run of the same letter ignoring case, so "dd" and "DD" act alike. Named formats (c,
// ddddd, dddddd, t, tt) recurse into the settings' own formats with depth + 1.
void AppendFormatted(std::string& out, std::string_view format, const DateParts& p, TDateTime value,
                     const TFormatSettings& s, int depth) {
    // Past kMaxFormatNesting a nested format adds nothing, which ends a loop where a settings
    // format names itself.
    if (depth > kMaxFormatNesting) return;
    const bool twelveHour = HasAmPm(format);
    bool lastWasHour = false;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        const char u = Upper(c);
        std::size_t run = 1;
        while (i + run < format.size() && Upper(format[i + run]) == u) ++run;
        bool hourToken = false;
        bool letterToken = true;
        // Quoted text is copied without its quotes; an unclosed quote takes the rest of the
        // format, and i = close + 1 then ends the loop.
        if (c == '\'' || c == '"') {
            std::size_t close = format.find(c, i + 1);
            if (close == std::string_view::npos) close = format.size();
            out.append(format.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        // Example: at hour 15, "am/pm" copies the two characters at offset 3 ("pm", in the
        // format's own case) and "a/p" copies the one at offset 2; a lone "a" is copied as a
        // literal. These branches continue before lastWasHour is updated, so a marker between h
        // and m leaves m as minutes.
        if (u == 'A') {
            const bool pm = p.hour >= 12;
            if (StartsWithNoCase(format, i, "am/pm")) {
                const std::string_view marker = format.substr(i + (pm ? 3 : 0), 2);
                out.append(marker);
                i += 5;
            } else if (StartsWithNoCase(format, i, "a/p")) {
                out += format[i + (pm ? 2 : 0)];
                i += 3;
            } else if (StartsWithNoCase(format, i, "ampm")) {
                out += pm ? s.TimePMString : s.TimeAMString;
                i += 4;
            } else {
                out += c;
                ++i;
            }
            continue;
        }
        switch (u) {
            case 'C':
                AppendFormatted(out, s.ShortDateFormat, p, value, s, depth + 1);
                // c adds the long time only when hours, minutes or seconds are non-zero;
                // milliseconds alone do not count. run is set to 1, so "cc" prints the whole thing
                // twice.
                if (p.hour != 0 || p.minute != 0 || p.second != 0) {
                    out += ' ';
                    AppendFormatted(out, s.LongTimeFormat, p, value, s, depth + 1);
                }
                run = 1;
                break;
            case 'D':
                // Run lengths: 1 plain day, 2 padded day, 3 short and 4 long day name, 5 the short
                // date format, 6 or more the long date format.
                if (run == 1) {
                    out += std::to_string(p.day);
                } else if (run == 2) {
                    AppendPadded(out, p.day, 2);
                } else if (run == 3) {
                    if (p.dow >= 1) out += s.ShortDayNames[p.dow - 1];
                } else if (run == 4) {
                    if (p.dow >= 1) out += s.LongDayNames[p.dow - 1];
                } else if (run == 5) {
                    AppendFormatted(out, s.ShortDateFormat, p, value, s, depth + 1);
                } else {
                    AppendFormatted(out, s.LongDateFormat, p, value, s, depth + 1);
                }
                break;
            case 'M':
                // An m run right after an hour token means minutes. ':' and other non-letters keep
                // lastWasHour, so "hh:mm" prints minutes, while a letter token between them, as in
                // "h d m", resets it and m prints the month again. Four or more m give the long
                // month name.
                if (lastWasHour) {
                    if (run == 1)
                        out += std::to_string(p.minute);
                    else
                        AppendPadded(out, p.minute, 2);
                } else if (run == 1) {
                    out += std::to_string(p.month);
                } else if (run == 2) {
                    AppendPadded(out, p.month, 2);
                } else if (run == 3) {
                    if (p.month >= 1) out += s.ShortMonthNames[p.month - 1];
                } else {
                    if (p.month >= 1) out += s.LongMonthNames[p.month - 1];
                }
                break;
            case 'Y':
                // "y" and "yy" print the year modulo 100, padded to two digits (1987 gives "87");
                // three or more y print at least four digits.
                if (run <= 2)
                    AppendPadded(out, p.year % 100, 2);
                else
                    AppendPadded(out, p.year, 4);
                break;
            case 'H': {
                int hour = p.hour;
                // On the 12-hour clock both 0 and 12 print as 12, and 13 prints as 1.
                if (twelveHour) {
                    hour %= 12;
                    if (hour == 0) hour = 12;
                }
                if (run == 1)
                    out += std::to_string(hour);
                else
                    AppendPadded(out, hour, 2);
                hourToken = true;
                break;
            }
            case 'N':
                if (run == 1)
                    out += std::to_string(p.minute);
                else
                    AppendPadded(out, p.minute, 2);
                break;
            case 'S':
                if (run == 1)
                    out += std::to_string(p.second);
                else
                    AppendPadded(out, p.second, 2);
                break;
            case 'Z':
                // "z" and "zz" print milliseconds unpadded; "zzz" and longer pad to three digits,
                // so 5 gives "005".
                if (run < 3) {
                    out += std::to_string(p.msec);
                } else {
                    AppendPadded(out, p.msec, 3);
                }
                break;
            case 'T':
                // "t" is the short time format; "tt" and longer runs are the long time format.
                AppendFormatted(out, run == 1 ? s.ShortTimeFormat : s.LongTimeFormat, p, value, s,
                                depth + 1);
                break;
            case '/':
                // '/' and ':' become the settings' separators, one per character, and as
                // non-letter tokens they leave lastWasHour as it was.
                run = 1;
                out += s.DateSeparator;
                letterToken = false;
                break;
            case ':':
                run = 1;
                out += s.TimeSeparator;
                letterToken = false;
                break;
            default:
                // Every other character, including letters with no meaning here, is copied on its
                // own; run is set back to 1 so "xx" is copied character by character.
                run = 1;
                out += c;
                letterToken = false;
                break;
        }
        // Only letter tokens move lastWasHour, so an m reads as minutes exactly when the previous
        // letter token was an hour.
        if (letterToken) lastWasHour = hourToken;
        i += run;
    }
}

// --- Date and time scanning ------------------------------------------------------------------

struct Scanner {
    // A view only; the caller's text must outlive the scanner.
    std::string_view text;
    std::size_t pos = 0;

    // Only the space character counts as a blank; tabs are not skipped.
    void SkipBlanks() {
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }
    bool AtEnd() const { return pos >= text.size(); }
    // Blanks are skipped first, so "12 / 5" is read like "12/5".
    bool Char(char c) {
        SkipBlanks();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // A number of 1..maxDigits digits; its length is returned in digits.
    bool Number(int& value, int& digits, int maxDigits) {
        SkipBlanks();
        value = 0;
        digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // A digit beyond maxDigits fails the number instead of ending it, so "12345" as a date
            // part is refused rather than split into 1234 and 5.
            if (digits == maxDigits) return false;
            value = value * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        return digits > 0;
    }
    // Matches case-insensitively, so "pm" matches "PM"; an empty word never matches.
    bool Word(std::string_view word) {
        SkipBlanks();
        if (StartsWithNoCase(text, pos, word)) {
            pos += word.size();
            return true;
        }
        return false;
    }
};

enum class DateOrder { DMY, MDY, YMD };

// The order comes from the first d, m or y letter in the format, so "dd/MM/yyyy" gives DMY and
// "yyyy-mm-dd" gives YMD; a format with none of them counts as DMY.
DateOrder OrderOf(std::string_view format) {
    for (char c : format) {
        switch (Upper(c)) {
            case 'D':
                return DateOrder::DMY;
            case 'M':
                return DateOrder::MDY;
            case 'Y':
                return DateOrder::YMD;
            default:
                break;
        }
    }
    return DateOrder::DMY;
}

// Reads two or three numbers of up to four digits, separated by DateSeparator. With two numbers
// the current year is used and the order decides which one is the day. Example: "5/3/24" with DMY
// gives day 5, month 3 and year 24, which is then expanded as a two-digit year.
bool ScanDate(Scanner& sc, TDateTime& result, const TFormatSettings& s) {
    int n[3] = {0, 0, 0};
    int len[3] = {0, 0, 0};
    if (!sc.Number(n[0], len[0], kMaxDateNumberDigits)) return false;
    if (!sc.Char(s.DateSeparator)) return false;
    if (!sc.Number(n[1], len[1], kMaxDateNumberDigits)) return false;
    int count = 2;
    // If no separator follows the second number, pos goes back to mark so the blanks that Char
    // skipped stay unread.
    const std::size_t mark = sc.pos;
    if (sc.Char(s.DateSeparator)) {
        // A separator with no number after it fails the whole date rather than leaving two parts.
        if (!sc.Number(n[2], len[2], kMaxDateNumberDigits)) return false;
        count = 3;
    } else {
        sc.pos = mark;
    }
    int year = 0, month = 0, day = 0, yearDigits = 4;
    const DateOrder order = OrderOf(s.ShortDateFormat);
    if (count == 2) {
        year = CurrentYear();
        if (order == DateOrder::DMY)
            day = n[0], month = n[1];
        else
            month = n[0], day = n[1];
    } else if (order == DateOrder::DMY) {
        day = n[0], month = n[1], year = n[2], yearDigits = len[2];
    } else if (order == DateOrder::MDY) {
        month = n[0], day = n[1], year = n[2], yearDigits = len[2];
    } else {
        year = n[0], month = n[1], day = n[2], yearDigits = len[0];
    }
    // Only years typed with one or two digits are expanded: "24" becomes a full year, while "024"
    // has three digits and stays year 24. With two parts yearDigits stays 4, so the current year
    // is used as it is.
    if (yearDigits <= 2) {
        year = ExpandTwoDigitYear(year, CurrentYear(), s.TwoDigitYearCenturyWindow);
    }
    // Checking day and month ranges is left to TryEncodeDate; nothing above limits them.
    return TryEncodeDate(year, month, day, result);
}

// 0 none, 1 AM, 2 PM.
int ScanAmPm(Scanner& sc, const TFormatSettings& s) {
    const std::size_t mark = sc.pos;
    if (sc.Word(s.TimeAMString) || sc.Word("AM")) return 1;
    sc.pos = mark;
    if (sc.Word(s.TimePMString) || sc.Word("PM")) return 2;
    sc.pos = mark;
    return 0;
}

// Accepts an optional AM/PM marker before or after h:m, then optional :s and optional milliseconds
// after '.' or the decimal separator. Hours, minutes and seconds take at most two digits,
// milliseconds three.
bool ScanTime(Scanner& sc, TDateTime& result, const TFormatSettings& s) {
    int marker = ScanAmPm(sc, s);
    int hour = 0, minute = 0, second = 0, msec = 0, digits = 0;
    if (!sc.Number(hour, digits, 2)) return false;
    if (!sc.Char(s.TimeSeparator)) return false;
    if (!sc.Number(minute, digits, 2)) return false;
    std::size_t mark = sc.pos;
    if (sc.Char(s.TimeSeparator)) {
        if (!sc.Number(second, digits, 2)) return false;
        mark = sc.pos;
        // The comma operator resets pos between the two tries. The milliseconds are read as an
        // integer, so "10:20:30,5" gives 5 ms, not 500.
        if (sc.Char('.') || (sc.pos = mark, sc.Char(s.DecimalSeparator))) {
            if (!sc.Number(msec, digits, 3)) return false;
        } else {
            sc.pos = mark;
        }
    } else {
        sc.pos = mark;
    }
    // A marker is looked for after the time only when none came before it, so "PM 3:00 PM" leaves
    // the second one unread and the whole-text check then fails.
    if (marker == 0) marker = ScanAmPm(sc, s);
    if (marker != 0) {
        // With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes
        // 15.
        if (hour < 1 || hour > 12) return false;
        if (marker == 1 && hour == 12) hour = 0;
        if (marker == 2 && hour != 12) hour += 12;
    }
    return TryEncodeTime(hour, minute, second, msec, result);
}

// The program speaks Portuguese: `what` completes "'<text>' não é ...".
[[noreturn]] void RaiseConvert(std::string_view text, const char* what) {
    // Example: text "abc" with what "uma data válida" throws "'abc' não é uma data válida".
    throw EConvertError("'" + std::string(text) + "' não é " + what);
}

// --- Number patterns -------------------------------------------------------------------------

// A number as decimal digits: value = intDigits "." fracDigits, sign apart.
struct DecimalText {
    // The sign is kept apart from the digits, so callers decide whether a minus is shown.
    bool negative = false;
    std::string intDigits;   // no leading zeros; empty for a zero integer part
    std::string fracDigits;  // exactly the asked number of decimals
};

// Judged after rounding and ignoring the sign, so -0.001 rounded to two decimals counts as zero.
bool IsZero(const DecimalText& d) {
    return d.intDigits.empty() && d.fracDigits.find_first_not_of('0') == std::string::npos;
}

// Rounds digits (with pointPos digits before the point) half away from zero to `decimals`.
DecimalText RoundDigits(bool negative, std::string digits, long pointPos, int decimals) {
    DecimalText out;
    out.negative = negative;
    // Positions: digit k has place pointPos - 1 - k; keep places down to -decimals.
    const long keep = pointPos + decimals;
    // kept takes the first keep digits and pads with '0' past the end of digits.
    std::string kept;
    if (keep > 0) {
        for (long k = 0; k < keep; ++k) {
            kept +=
                k < static_cast<long>(digits.size()) ? digits[static_cast<std::size_t>(k)] : '0';
        }
    }
    // Only the first dropped digit is looked at, and rounding works on the magnitude, so halves go
    // away from zero. Example: digits "125" with pointPos 1 (1.25) and 1 decimal: keep is 2, kept
    // is "12", the dropped '5' rounds it to "13", that is 1.3.
    const bool roundUp = keep >= 0 && keep < static_cast<long>(digits.size()) &&
                         digits[static_cast<std::size_t>(keep)] >= '5';
    long intCount = pointPos;  // digits of kept before the point
    // When keep <= 0, no digit reaches the asked decimals and kept becomes that many zeros; a
    // round-up at keep 0 still carries into them. Example: 0.006 (digits "6", pointPos -2) to 2
    // decimals gives "00", rounded up to "01", that is 0.01.
    if (keep <= 0) {
        kept.clear();
        intCount = 0;
        kept.assign(static_cast<std::size_t>(decimals), '0');
    } else if (pointPos < 0) {
        // A value below 0.1 gets -pointPos zeros in front: 0.05 (digits "5", pointPos -1) to 3
        // decimals turns kept "50" into "050".
        kept.insert(0, static_cast<std::size_t>(-pointPos), '0');
        intCount = 0;
    }
    if (roundUp) {
        long k = static_cast<long>(kept.size()) - 1;
        // The carry runs over nines and can add a digit: 9.99 to 1 decimal gives "99", then "00",
        // then "100" with intCount 2, that is 10.0.
        while (k >= 0 && kept[static_cast<std::size_t>(k)] == '9') {
            kept[static_cast<std::size_t>(k)] = '0';
            --k;
        }
        if (k >= 0) {
            ++kept[static_cast<std::size_t>(k)];
        } else {
            kept.insert(kept.begin(), '1');
            ++intCount;
        }
    }
    out.intDigits = kept.substr(0, static_cast<std::size_t>(intCount));
    out.fracDigits = kept.substr(static_cast<std::size_t>(intCount));
    // Leading zeros are stripped, so a zero integer part is an empty string, as IsZero and
    // ApplyPattern expect.
    const std::size_t first = out.intDigits.find_first_not_of('0');
    out.intDigits = first == std::string::npos ? "" : out.intDigits.substr(first);
    return out;
}

// to_chars in scientific form with 14 decimals gives 15 significant digits. Dropping the point
// leaves the digits, and the exponent puts the first one exponent + 1 places before the point.
// Example: 1234.5 gives "1.23450000000000e+03", digits "123450000000000", pointPos 4.
DecimalText DoubleDigits(double value, int decimals) {
    // Zero, -0.0 as well, is sent with no digits and no sign, so it prints as zeros without a
    // minus.
    if (value == 0) return RoundDigits(false, "", 0, decimals);
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                                 kGeneralDigits - 1);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    // "-d.dddddddddddddde+XX"
    const bool negative = sci[0] == '-';
    const std::size_t start = negative ? 1 : 0;
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t k = start; k < e; ++k) {
        if (sci[k] != '.') digits += sci[k];
    }
    int exponent = 0;
    // The number starts after 'e' and after a '+' if there is one, because from_chars does not
    // accept a leading plus.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);
    return RoundDigits(negative, digits, exponent + 1, decimals);
}

// The magnitude is taken in unsigned arithmetic before the digits are formed. Example: raw 12345
// gives digits "12345" and pointPos 1, that is 1.2345; raw 5 gives pointPos -3, that is 0.0005.
DecimalText CurrencyDigits(Currency value, int decimals) {
    const std::int64_t raw = value.Raw();
    const std::uint64_t mag =
        raw < 0 ? 0 - static_cast<std::uint64_t>(raw) : static_cast<std::uint64_t>(raw);
    std::string digits = std::to_string(mag);  // the value times 10^4
    const long pointPos = static_cast<long>(digits.size()) - 4;
    const std::size_t first = digits.find_first_not_of('0');
    // Only a zero raw value has no non-zero digit; it goes through the same no-digits path as a
    // zero double.
    if (first == std::string::npos) return RoundDigits(false, "", 0, decimals);
    return RoundDigits(raw < 0, digits.substr(first), pointPos - static_cast<long>(first),
                       decimals);
}

// Splits a pattern into its sections at ";" outside quotes.
std::vector<std::string_view> Sections(std::string_view format) {
    // A ';' inside quotes does not split. Once two sections are found, later ';' stay in the last
    // one, so "0;-0;z;w" has the third section "z;w".
    std::vector<std::string_view> out;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';' && out.size() < 2) {
            out.push_back(format.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(format.substr(start));
    return out;
}

struct PatternInfo {
    // Example: "#0#.0#" gives 3 integer placeholders, intZeros 2, fracTotal 2 and fracZeros 1.
    int intPlaceholders = 0;
    int intZeros = 0;  // "0" placeholders before the point, counted from the first "0"
    int fracZeros = 0;
    int fracTotal = 0;
    bool grouping = false;
    bool hasPoint = false;
};

// Counts placeholders on each side of the first '.', skipping quoted text; every later '.' is
// ignored here. Decimals are capped at kMaxPatternDecimals, and fracZeros never exceeds the cap.
PatternInfo Analyse(std::string_view section) {
    PatternInfo info;
    char quote = 0;
    bool seenIntZero = false;
    for (char c : section) {
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '.') {
            info.hasPoint = true;
        } else if (c == ',') {
            // Only a comma before the point turns grouping on; one after the point changes
            // nothing.
            if (!info.hasPoint) info.grouping = true;
        } else if (c == '0' || c == '#') {
            if (info.hasPoint) {
                ++info.fracTotal;
                // fracZeros is the place of the last '0', so in "0.#0#" it is 2 and the '#' before
                // that '0' always prints too.
                if (c == '0') info.fracZeros = info.fracTotal;
            } else {
                ++info.intPlaceholders;
                if (c == '0') seenIntZero = true;
                if (seenIntZero) ++info.intZeros;
            }
        }
    }
    if (info.fracTotal > kMaxPatternDecimals) info.fracTotal = kMaxPatternDecimals;
    if (info.fracZeros > info.fracTotal) info.fracZeros = info.fracTotal;
    return info;
}

// Walks the section once: quoted text is copied, integer placeholders take digits aligned from the
// right, with any surplus going to the first placeholder. The decimal separator is written only
// when some decimal is left after trimming. Under pt-BR "#.##" prints 0.5 as ",5".
std::string ApplyPattern(std::string_view section, const DecimalText& number,
                         const TFormatSettings& s, bool withSign) {
    const PatternInfo info = Analyse(section);
    std::string intDigits = number.intDigits;
    // Pads the integer part to the number of '0' placeholders, so 5 with "000" prints "005" while
    // 0 with "#" prints no integer digit at all.
    if (static_cast<int>(intDigits.size()) < info.intZeros) {
        intDigits.insert(0, static_cast<std::size_t>(info.intZeros) - intDigits.size(), '0');
    }
    // Decimals shown: all up to the last "0", then "#" places while a non-zero digit follows.
    std::string frac = number.fracDigits.substr(0, static_cast<std::size_t>(info.fracTotal));
    while (static_cast<int>(frac.size()) > info.fracZeros && frac.back() == '0') frac.pop_back();

    // Trailing zeros beyond the last '0' placeholder were dropped above, so "0.##" prints 2.0 as
    // "2" and 2.5 as "2,5".
    std::string out;
    // A minus is added only when the first or the zero section is used, the value is negative and
    // it is not zero after rounding; a negative section carries its own sign text.
    if (withSign && number.negative && !IsZero(number)) out += '-';
    // A thousand separator follows a digit when the number of digits after it is a positive
    // multiple of 3: "1234567" gives "1.234.567".
    auto emitInt = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            out += intDigits[k];
            const std::size_t remaining = intDigits.size() - k - 1;
            if (info.grouping && remaining > 0 && remaining % 3 == 0) out += s.ThousandSeparator;
        }
    };
    int intSeen = 0;
    std::size_t fracIndex = 0;
    bool pointDone = false;
    char quote = 0;
    for (char c : section) {
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                out += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if ((c == '0' || c == '#') && !pointDone) {
            // The placeholder at intSeen stands for digit (size - placeholders + intSeen); the
            // first placeholder also takes every digit beyond the placeholders.
            const long slot = static_cast<long>(intDigits.size()) - info.intPlaceholders + intSeen;
            // Example: digits "12345" with "#,##0" (4 placeholders): the first placeholder has
            // slot 1 and prints "12.", then slots 2, 3 and 4 print one digit each, giving
            // "12.345".
            if (intSeen == 0) {
                emitInt(0, slot >= 0 ? static_cast<std::size_t>(slot) + 1 : 0);
            } else if (slot >= 0) {
                emitInt(static_cast<std::size_t>(slot), static_cast<std::size_t>(slot) + 1);
            }
            ++intSeen;
        } else if (c == '.' && !pointDone) {
            pointDone = true;
            // A point with no integer placeholder before it still prints the whole integer part.
            if (intSeen == 0) emitInt(0, intDigits.size());
            if (!frac.empty()) out += s.DecimalSeparator;
        } else if ((c == '0' || c == '#') && pointDone) {
            // Decimal placeholders beyond the trimmed fraction print nothing.
            if (fracIndex < frac.size()) out += frac[fracIndex];
            ++fracIndex;
        } else if (c == ',') {
            // Grouping is applied to the digits themselves.
        } else {
            // Every other character, including a second '.', is copied as literal text.
            out += c;
        }
    }
    return out;
}

template <typename MakeDigits>
std::string FormatNumber(std::string_view format, bool negative, bool isZero, MakeDigits makeDigits,
                         const TFormatSettings& s) {
    // The zero section wins over the negative one. The digits are rounded to the chosen section's
    // own decimals, so each section can show a different precision.
    const std::vector<std::string_view> sections = Sections(format);
    std::string_view section = sections[0];
    bool withSign = true;
    if (isZero && sections.size() >= 3 && !sections[2].empty()) {
        section = sections[2];
    } else if (negative && sections.size() >= 2 && !sections[1].empty()) {
        section = sections[1];
        // The negative section is expected to carry its own sign, so no minus is added for it.
        withSign = false;
    }
    const DecimalText number = makeDigits(Analyse(section).fracTotal);
    return ApplyPattern(section, number, s, withSign);
}

// Only spaces are trimmed, as in Scanner.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Accepts an optional sign, then "$" or "0x"/"0X" for hexadecimal, then digits. from_chars into
// the unsigned type rejects trailing text, a second sign and values beyond its range.
template <typename T>
bool ParseInteger(std::string_view text, T& result) noexcept {
    using U = std::make_unsigned_t<T>;
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text[0] == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // A sign or a prefix with nothing after it fails.
    if (text.empty()) return false;
    U magnitude = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    const U limit = static_cast<U>(std::numeric_limits<T>::max());
    if (base == 16) {
        // Hexadecimal spans the full bit pattern: $FFFFFFFF is -1.
        const U value = negative ? static_cast<U>(0 - magnitude) : magnitude;
        result = static_cast<T>(value);
        return true;
    }
    if (negative) {
        // For 32 bits "-2147483648" passes because its magnitude is limit + 1, while "2147483648"
        // fails.
        if (magnitude > limit + 1) return false;
        result = static_cast<T>(0 - magnitude);
    } else {
        if (magnitude > limit) return false;
        result = static_cast<T>(magnitude);
    }
    return true;
}

}  // namespace

const TFormatSettings& PtBrFormatSettings() {
    // Built on first use; initialising a function-local static is thread-safe in C++.
    static const TFormatSettings settings = MakePtBr();
    return settings;
}

std::shared_ptr<const TFormatSettings> CurrentFormatSettings() {
    // Hands out a shared copy of the pointer under the lock; the caller may keep it while the
    // settings are replaced.
    std::lock_guard<std::mutex> lock(SettingsMutex());
    return SettingsSlot();
}

void SetFormatSettings(const TFormatSettings& settings) {
    // The copy is allocated before the lock is taken, so the lock is held only for the swap; the
    // old settings are freed when their last holder lets go.
    auto copy = std::make_shared<const TFormatSettings>(settings);
    std::lock_guard<std::mutex> lock(SettingsMutex());
    SettingsSlot() = std::move(copy);
}

// Puts the year into the century that starts window years before the current one. Example: window
// 50 and current year 2024 give 1974, so 24 becomes 1924, which is below 1974 and moves on to
// 2024, while 80 becomes 1980. A window of 0 keeps the current century.
int ExpandTwoDigitYear(int year, int currentYear, int window) noexcept {
    const int century = currentYear - window;
    year += century / 100 * 100;
    if (window != 0 && year < century) year += 100;
    return year;
}

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings) {
    DateParts p;
    DecodeDate(value, p.year, p.month, p.day);
    DecodeTime(value, p.hour, p.minute, p.second, p.msec);
    p.dow = DayOfWeek(value);
    std::string out;
    // An empty format falls back to "c", the short date with the long time.
    AppendFormatted(out, format.empty() ? std::string_view("c") : format, p, value, settings, 0);
    return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
    return FormatDateTime(settings.ShortDateFormat, value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
    return FormatDateTime(settings.LongTimeFormat, value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
    return FormatDateTime("c", value, settings);
}

namespace {

// Runs one scanner over the whole text: only trailing blanks may follow what it read.
template <typename ScanFn>
bool ScanWholeText(std::string_view text, TDateTime& result, const TFormatSettings& settings,
                   ScanFn scan) {
    // result is written only on success, so a failed scan leaves the caller's value as it was.
    Scanner sc{text};
    TDateTime value = 0;
    if (!scan(sc, value, settings)) return false;
    sc.SkipBlanks();
    if (!sc.AtEnd()) return false;
    result = value;
    return true;
}

}  // namespace

bool TryStrToDate(std::string_view text, TDateTime& result, const TFormatSettings& settings) {
    return ScanWholeText(text, result, settings, ScanDate);
}

bool TryStrToTime(std::string_view text, TDateTime& result, const TFormatSettings& settings) {
    return ScanWholeText(text, result, settings, ScanTime);
}

// Tries a date alone, then a date followed by a time; if no date can be read at the start, the
// whole text is read again as a time alone.
bool TryStrToDateTime(std::string_view text, TDateTime& result, const TFormatSettings& settings) {
    Scanner sc{text};
    TDateTime date = 0;
    if (ScanDate(sc, date, settings)) {
        sc.SkipBlanks();
        if (sc.AtEnd()) {
            result = date;
            return true;
        }
        TDateTime time = 0;
        // Once a date has been read, whatever follows must be a time; there is no fallback to a
        // time alone.
        if (!ScanTime(sc, time, settings)) return false;
        sc.SkipBlanks();
        if (!sc.AtEnd()) return false;
        // For a negative date value the time is subtracted instead of added, so in both cases the
        // fraction moves away from zero by the time.
        result = date < 0 ? date - time : date + time;
        return true;
    }
    return TryStrToTime(text, result, settings);
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
    TDateTime result = 0;
    if (!TryStrToDate(text, result, settings)) RaiseConvert(text, "uma data válida");
    return result;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
    TDateTime result = 0;
    if (!TryStrToTime(text, result, settings)) RaiseConvert(text, "uma hora válida");
    return result;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
    TDateTime result = 0;
    if (!TryStrToDateTime(text, result, settings)) RaiseConvert(text, "uma data e hora válida");
    return result;
}

std::string FloatToText(double value, char decimalSeparator) {
    // NaN and infinities get fixed text, and zero of either sign prints "0" without a sign.
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0) return "0";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                                 kGeneralDigits - 1);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const bool negative = sci[0] == '-';
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t k = negative ? 1 : 0; k < e; ++k) {
        if (sci[k] != '.') digits += sci[k];
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exponent = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);
    // value = 0.digits x 10^(exponent + 1)
    const int pointPos = exponent + 1;
    std::string out = negative ? "-" : "";
    // Up to 15 significant digits, trailing zeros dropped; the exponent form is used when more
    // than 15 digits would come before the point or more than 3 zeros after it. Examples under
    // pt-BR: 1234.5 gives "1234,5", 0.00012 gives "0,00012", 0.000012 gives "1,2E-5", and 1e20
    // gives "1E20".
    if (pointPos > kGeneralDigits || pointPos < -3) {
        out += digits[0];
        if (digits.size() > 1) {
            out += decimalSeparator;
            out.append(digits, 1, std::string::npos);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (pointPos <= 0) {
        out += '0';
        out += decimalSeparator;
        out.append(static_cast<std::size_t>(-pointPos), '0');
        out += digits;
    } else if (static_cast<std::size_t>(pointPos) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(pointPos) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(pointPos));
        out += decimalSeparator;
        out.append(digits, static_cast<std::size_t>(pointPos), std::string::npos);
    }
    return out;
}

std::string FloatToStr(double value, const TFormatSettings& settings) {
    return FloatToText(value, settings.DecimalSeparator);
}

// Rebuilds the scanned digits as C-locale text "d.ddde<pointPos - 1>" so that from_chars does the
// rounding whatever the user's separator is. Example: digits 1, 2, 5 with pointPos 2 (12.5) become
// "1.25e1".
bool TryTextToFloat(std::string_view text, double& result, char decimalSeparator) {
    detail::ScannedDecimal scanned;
    if (!detail::ScanDecimal(text, decimalSeparator, scanned)) return false;
    // No significant digits means zero; the scanned sign is kept, so a negative one gives -0.0.
    if (scanned.digits.empty()) {
        result = scanned.negative ? -0.0 : 0.0;
        return true;
    }
    std::string normal = scanned.negative ? "-" : "";
    normal += static_cast<char>('0' + scanned.digits[0]);
    normal += '.';
    for (std::size_t k = 1; k < scanned.digits.size(); ++k) {
        normal += static_cast<char>('0' + scanned.digits[k]);
    }
    normal += 'e';
    normal += std::to_string(scanned.pointPos - 1);
    double value = 0;
    const auto r = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    // from_chars reports out of range for overflow and underflow alike; pointPos tells them apart.
    if (r.ec == std::errc::result_out_of_range) {
        if (scanned.pointPos > 0) return false;  // too large
        value = scanned.negative ? -0.0 : 0.0;   // too small: underflows to zero
    } else if (r.ec != std::errc()) {
        return false;
    }
    result = value;
    return true;
}

bool TryStrToFloat(std::string_view text, double& result, const TFormatSettings& settings) {
    return TryTextToFloat(text, result, settings.DecimalSeparator);
}

double StrToFloat(std::string_view text, const TFormatSettings& settings) {
    double result = 0;
    if (!TryStrToFloat(text, result, settings))
        RaiseConvert(text, "um valor de ponto flutuante válido");
    return result;
}

std::string CurrToStr(Currency value, const TFormatSettings& settings) {
    return CurrencyToText(value, settings.DecimalSeparator);
}

bool TryStrToCurr(std::string_view text, Currency& result, const TFormatSettings& settings) {
    return TryTextToCurrency(text, result, settings.DecimalSeparator);
}

Currency StrToCurr(std::string_view text, const TFormatSettings& settings) {
    Currency result;
    if (!TryStrToCurr(text, result, settings))
        RaiseConvert(text, "um valor de ponto flutuante válido");
    return result;
}

std::string FormatFloat(std::string_view format, double value, const TFormatSettings& settings) {
    // An empty format, NaN, infinities and magnitudes of 1e18 or more go to FloatToStr instead of
    // a pattern.
    if (format.empty() || !std::isfinite(value) || std::fabs(value) >= 1e18)
        return FloatToStr(value, settings);
    const bool negative = value < 0;
    const auto digits = [value](int decimals) { return DoubleDigits(value, decimals); };
    // Zero is judged after rounding to the first section's decimals.
    const std::vector<std::string_view> sections = Sections(format);
    // Zero is judged with the first section's decimals: with "0.00;-0.00;zero", -0.001 rounds to
    // 0.00 and takes the third section, and negative is passed as false, so it never takes the
    // negative section.
    const bool isZero = IsZero(DoubleDigits(value, Analyse(sections[0]).fracTotal));
    return FormatNumber(format, negative && !isZero, isZero, digits, settings);
}

std::string FormatCurr(std::string_view format, Currency value, const TFormatSettings& settings) {
    if (format.empty()) return CurrToStr(value, settings);
    // The sign is taken from the raw value; whether the value counts as zero is again judged with
    // the first section's decimals.
    const bool negative = value.Raw() < 0;
    const auto digits = [value](int decimals) { return CurrencyDigits(value, decimals); };
    const std::vector<std::string_view> sections = Sections(format);
    const bool isZero = IsZero(CurrencyDigits(value, Analyse(sections[0]).fracTotal));
    return FormatNumber(format, negative && !isZero, isZero, digits, settings);
}

bool TryStrToInt(std::string_view text, std::int32_t& result) noexcept {
    // Decimal or hexadecimal with "$" or "0x"; in hexadecimal the full 32-bit pattern is accepted,
    // so "$FFFFFFFF" is -1.
    return ParseInteger(text, result);
}

bool TryStrToInt64(std::string_view text, std::int64_t& result) noexcept {
    return ParseInteger(text, result);
}

std::int32_t StrToInt(std::string_view text) {
    std::int32_t result = 0;
    // Throws EConvertError with the Portuguese message when the text is not an int32 in that
    // syntax.
    if (!TryStrToInt(text, result)) RaiseConvert(text, "um valor inteiro válido");
    return result;
}

std::int64_t StrToInt64(std::string_view text) {
    std::int64_t result = 0;
    if (!TryStrToInt64(text, result)) RaiseConvert(text, "um valor inteiro válido");
    return result;
}

}  // namespace platform
