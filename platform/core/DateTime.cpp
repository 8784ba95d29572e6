// Calendar arithmetic of TDateTime and TTimeStamp (see DateTime.h).
#include "platform/core/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>

#include "platform/core/Exceptions.h"

namespace platform {

namespace {

// The day number of 1970-01-01 in TTimeStamp counting.
constexpr std::int32_t kUnixEpochDay = DateDelta + 25'569;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts the year from March so that the leap day falls at its end: January and February
    // belong to the previous year. For example, 2000-02-29 is handled as year 1999, month 2.
    y -= m <= 2;
    // Floor division, so that negative years land in the era before and yoe stays in 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1. Example: m = 3, d = 1 gives (0 + 2) / 5 + 0 = 0, while
    // m = 1, d = 1 gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The result is relative to 1970-01-01. The static_asserts below check both ends against the
    // header constants.
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

// The inverse of DaysFromCivil: the day count is split into a 400-year era, the year within it,
// then the month and day.
constexpr void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    // Removes the leap days from the day of era before dividing by 365, giving yoe in 0..399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 were counted in the previous March-based year, so they move forward one year
    // here.
    year = static_cast<int>(y + (month <= 2));
}

// If any of these constants is edited inconsistently, the build fails instead of the dates
// shifting silently.
static_assert(DaysFromCivil(1, 1, 1) + kUnixEpochDay == 1);
static_assert(DaysFromCivil(9999, 12, 31) + kUnixEpochDay == MaxTimeStampDate);

// Milliseconds of a TDateTime counted from 1899-12-30 00:00, rounded to the nearest (ties to
// even), when the value lies in the valid range.
bool TryDateTimeToMSecs(TDateTime value, std::int64_t& msecs) noexcept {
    // NaN and the infinities are refused before any float-to-integer cast, since such a cast would
    // be undefined.
    if (!std::isfinite(value)) return false;
    // One millisecond of slack on either side absorbs the rounding of the bounds.
    if (value < MinDateTime - 1.0 || value > MaxDateTime + 1.0) return false;
    // Uses the current rounding mode, which is ties-to-even by default. Example: 0.5 days gives
    // 43,200,000 ms.
    msecs = static_cast<std::int64_t>(std::nearbyint(value * MSecsPerDay));
    return true;
}

[[noreturn]] void RaiseInvalidTimeStamp(const TTimeStamp& stamp) {
    throw EConvertError("'" + std::to_string(stamp.Date) + "." + std::to_string(stamp.Time) +
                        "' não é um carimbo de data e hora válido");
}

TDateTime FromTimePoint(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // POSIX localtime_r fills the caller's tm, so no shared static buffer is involved.
    localtime_r(&seconds, &local);
    // Before 1970 the remainder can be negative; it is clamped to 0 below.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        MSecsPerSec;
    TDateTime date = 0;
    TDateTime time = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
    // A leap second (tm_sec of 60) is clamped to 59 because IsValidTime rejects 60. The Try
    // results are ignored, so a failed encode leaves 0.
    TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59,
                  static_cast<int>(ms < 0 ? 0 : ms), time);
    return date + time;
}

}  // namespace

bool IsLeapYear(int year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) noexcept {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Returning 0 makes IsValidDate reject every day for this input.
    if (year < MinYear || year > MaxYear || month < 1 || month > 12) return 0;
    // Example: February 2000 gives 29, while February 1900 gives 28.
    return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool IsValidDate(int year, int month, int day) noexcept {
    return day >= 1 && day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second, int msec) noexcept {
    return hour >= 0 && hour < HoursPerDay && minute >= 0 && minute < MinsPerHour && second >= 0 &&
           second < SecsPerMin && msec >= 0 && msec < MSecsPerSec;
}

bool TryDateToDayNumber(int year, int month, int day, std::int32_t& dayNumber) noexcept {
    if (!IsValidDate(year, month, day)) return false;
    // Example: 0001-01-01 gives day 1, as the static_assert above checks.
    dayNumber = static_cast<std::int32_t>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        kUnixEpochDay);
    return true;
}

bool TryDayNumberToDate(std::int32_t dayNumber, int& year, int& month, int& day) noexcept {
    if (dayNumber < 1 || dayNumber > MaxTimeStampDate) return false;
    CivilFromDays(static_cast<std::int64_t>(dayNumber) - kUnixEpochDay, year, month, day);
    return true;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) noexcept {
    std::int32_t dayNumber = 0;
    if (!TryDateToDayNumber(year, month, day, dayNumber)) return false;
    // Example: 1899-12-30 is DateDelta and so becomes 0.0.
    result = static_cast<TDateTime>(dayNumber - DateDelta);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) noexcept {
    if (!IsValidTime(hour, minute, second, msec)) return false;
    // At most 86,399,999, which fits in 32 bits.
    const std::int32_t ms =
        ((hour * MinsPerHour + minute) * SecsPerMin + second) * MSecsPerSec + msec;
    // Example: 12:00 gives 43,200,000 / 86,400,000 = 0.5.
    result = static_cast<TDateTime>(ms) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result)) {
        throw EConvertError("Argumento inválido para codificar uma data");
    }
    return result;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime result = 0;
    if (!TryEncodeTime(hour, minute, second, msec, result)) {
        throw EConvertError("Argumento inválido para codificar uma hora");
    }
    return result;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) noexcept {
    TTimeStamp stamp;
    if (!TryDateTimeToTimeStamp(value, stamp) ||
        !TryDayNumberToDate(stamp.Date, year, month, day)) {
        year = month = day = 0;
    }
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) noexcept {
    TTimeStamp stamp;
    if (!TryDateTimeToTimeStamp(value, stamp)) {
        hour = minute = second = msec = 0;
        return;
    }
    // Time is never negative here, so every remainder is too. Example: 3,723,004 decodes to 1 h 2
    // min 3 s 4 ms.
    std::int32_t ms = stamp.Time;
    msec = ms % MSecsPerSec;
    ms /= MSecsPerSec;
    second = ms % SecsPerMin;
    ms /= SecsPerMin;
    minute = ms % MinsPerHour;
    hour = ms / MinsPerHour;
}

int DayOfWeek(TDateTime value) noexcept {
    TTimeStamp stamp;
    if (!TryDateTimeToTimeStamp(value, stamp)) return 0;
    // Day 1, 0001-01-01, is a Monday and gives 1 % 7 + 1 = 2.
    return stamp.Date % 7 + 1;
}

TDateTime DateOf(TDateTime value) noexcept {
    // trunc rounds toward zero, so -1.25 keeps day -1.
    return std::trunc(value);
}

TDateTime TimeOf(TDateTime value) noexcept {
    // fabs turns -1.25 into 0.25, which is 06:00.
    return std::fabs(value - std::trunc(value));
}

bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& result) noexcept {
    std::int64_t msecs = 0;
    if (!TryDateTimeToMSecs(value, msecs)) return false;
    // Integer division truncates toward zero. Example: -1.25 is -108,000,000 ms, giving day
    // DateDelta - 1.
    const std::int64_t date = DateDelta + msecs / MSecsPerDay;
    if (date < 1 || date > MaxTimeStampDate) return false;
    result.Date = static_cast<std::int32_t>(date);
    // The magnitude's remainder gives the time forward from midnight: 108,000,000 % 86,400,000 =
    // 21,600,000, which is 06:00.
    result.Time = static_cast<std::int32_t>((msecs < 0 ? -msecs : msecs) % MSecsPerDay);
    return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    TTimeStamp result;
    if (!TryDateTimeToTimeStamp(value, result)) {
        throw EConvertError("Argumento inválido para codificar uma data");
    }
    return result;
}

bool IsValidTimeStamp(const TTimeStamp& stamp) noexcept {
    return stamp.Date >= 1 && stamp.Date <= MaxTimeStampDate && stamp.Time >= 0 &&
           stamp.Time < MSecsPerDay;
}

bool TryTimeStampToDateTime(const TTimeStamp& stamp, TDateTime& result) noexcept {
    if (!IsValidTimeStamp(stamp)) return false;
    const TDateTime days = static_cast<TDateTime>(stamp.Date - DateDelta);
    const TDateTime fraction = static_cast<TDateTime>(stamp.Time) / MSecsPerDay;
    // Subtracts for negative days to mirror the encoding. Example: DateDelta - 1 with 21,600,000
    // ms gives -1 - 0.25 = -1.25.
    result = days < 0 ? days - fraction : days + fraction;
    return true;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
    TDateTime result = 0;
    if (!TryTimeStampToDateTime(stamp, result)) RaiseInvalidTimeStamp(stamp);
    return result;
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
    if (!IsValidTimeStamp(stamp)) RaiseInvalidTimeStamp(stamp);
    // Multiplies in 64 bits to avoid int32 overflow. The largest result, about 3.16e14, is below
    // 2^53, so the double holds it exactly.
    return static_cast<double>(static_cast<std::int64_t>(stamp.Date) * MSecsPerDay + stamp.Time);
}

bool TryMSecsToTimeStamp(double msecs, TTimeStamp& result) noexcept {
    if (!std::isfinite(msecs)) return false;
    constexpr double kFirst = static_cast<double>(MSecsPerDay);
    // kEnd is exclusive: the first millisecond after 9999-12-31. kFirst is the start of day 1.
    constexpr double kEnd = (static_cast<double>(MaxTimeStampDate) + 1.0) * MSecsPerDay;
    if (msecs < kFirst || msecs >= kEnd) return false;
    // Fractions of a millisecond are dropped, never rounded up into the next day.
    const auto whole = static_cast<std::int64_t>(msecs);  // in range: cut toward zero
    result.Date = static_cast<std::int32_t>(whole / MSecsPerDay);
    result.Time = static_cast<std::int32_t>(whole % MSecsPerDay);
    return true;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
    TTimeStamp result;
    if (!TryMSecsToTimeStamp(msecs, result)) {
        throw EConvertError("Argumento inválido para codificar uma data");
    }
    return result;
}

TDateTime Now() {
    return FromTimePoint(std::chrono::system_clock::now());
}

TDateTime Date() {
    // Each of Date and Time reads the clock once, through Now.
    return DateOf(Now());
}

TDateTime Time() {
    return TimeOf(Now());
}

}  // namespace platform
