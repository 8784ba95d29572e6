// Calendar dates and times of the platform: TDateTime and TTimeStamp.
//
// TDateTime is a double: its integer part counts days from 1899-12-30, its fraction is the time
// of day (for a negative value the fraction still counts forward from midnight: -1.25 is
// 1899-12-29 06:00). TTimeStamp counts days from 0001-01-01 (day 1; 1899-12-30 is day 693,594)
// and milliseconds of the day. Valid years are 1 to 9999. Every conversion checks NaN,
// infinities and range before it turns a float into an integer; the Try forms answer false and
// the plain forms raise EConvertError. Now/Date/Time read the system clock in local time.
#pragma once

#include <cstdint>

namespace platform {

using TDateTime = double;

struct TTimeStamp {
    std::int32_t Date = 0;  // days since 0001-01-01 counted from 1
    std::int32_t Time = 0;  // milliseconds since midnight, 0 .. MSecsPerDay - 1
};

inline constexpr std::int32_t HoursPerDay = 24;
inline constexpr std::int32_t MinsPerHour = 60;
inline constexpr std::int32_t SecsPerMin = 60;
inline constexpr std::int32_t MSecsPerSec = 1000;
inline constexpr std::int32_t MSecsPerDay = 86'400'000;
inline constexpr std::int32_t DateDelta = 693'594;  // TTimeStamp day of 1899-12-30
inline constexpr int MinYear = 1;
inline constexpr int MaxYear = 9999;
inline constexpr std::int32_t MaxTimeStampDate = 3'652'059;  // 9999-12-31
inline constexpr TDateTime MinDateTime = -693'593.0;         // 0001-01-01 00:00
inline constexpr TDateTime MaxDateTime =                     // 9999-12-31 23:59:59.999
    2'958'465.0 + (MSecsPerDay - 1) / static_cast<double>(MSecsPerDay);

bool IsLeapYear(int year) noexcept;
// Days in the month; 0 for a month outside 1..12 or a year outside 1..9999.
int DaysInMonth(int year, int month) noexcept;
bool IsValidDate(int year, int month, int day) noexcept;
bool IsValidTime(int hour, int minute, int second, int msec) noexcept;

// The TTimeStamp day number of a valid date (1 for 0001-01-01), and back. DayNumberToDate
// answers false for a day outside 1..MaxTimeStampDate.
bool TryDateToDayNumber(int year, int month, int day, std::int32_t& dayNumber) noexcept;
bool TryDayNumberToDate(std::int32_t dayNumber, int& year, int& month, int& day) noexcept;

bool TryEncodeDate(int year, int month, int day, TDateTime& result) noexcept;
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) noexcept;
TDateTime EncodeDate(int year, int month, int day);  // EConvertError when invalid
TDateTime EncodeTime(int hour, int minute, int second, int msec);

// Decoding a value outside the valid range (or NaN) gives all zeros.
void DecodeDate(TDateTime value, int& year, int& month, int& day) noexcept;
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) noexcept;

// 1 = Sunday .. 7 = Saturday; 0 for a value outside the valid range.
int DayOfWeek(TDateTime value) noexcept;

// The whole day and the time of day (negative values keep their day, as DateTimeToTimeStamp).
TDateTime DateOf(TDateTime value) noexcept;
TDateTime TimeOf(TDateTime value) noexcept;

bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& result) noexcept;
TTimeStamp DateTimeToTimeStamp(TDateTime value);  // EConvertError when out of range
bool IsValidTimeStamp(const TTimeStamp& stamp) noexcept;
bool TryTimeStampToDateTime(const TTimeStamp& stamp, TDateTime& result) noexcept;
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);  // EConvertError when invalid

// Milliseconds since the start of day 0 (Date * MSecsPerDay + Time): exact in a double.
double TimeStampToMSecs(const TTimeStamp& stamp);  // EConvertError when invalid
bool TryMSecsToTimeStamp(double msecs, TTimeStamp& result) noexcept;
TTimeStamp MSecsToTimeStamp(double msecs);  // EConvertError when not a valid time stamp

TDateTime Now();
TDateTime Date();
TDateTime Time();

}  // namespace platform
