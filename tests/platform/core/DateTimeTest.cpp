// TDateTime / TTimeStamp conversions and calendar checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"

namespace platform {
namespace {

// Before 1899-12-30 the date part is negative, and the time fraction counts away from zero. So the
// time is subtracted: 1899-12-29 06:00 is -1.0 - 0.25 = -1.25.
TDateTime Combine(TDateTime date, TDateTime time) {
    return date < 0 ? date - time : date + time;
}

// Each case is encoded, converted to a timestamp, to milliseconds and back, then decoded again.
// Timestamp days count 0001-01-01 as day 1, so the zero date 1899-12-30 is day 693'594.
TEST(DateTime, ConversionTable) {
    struct Case {
        int y, m, d, h, mi, s, ms;
        TDateTime value;
        std::int32_t day;
        int dayOfWeek;  // 1 = Sunday
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0, 693'594, 7},
        {1900, 1, 1, 0, 0, 0, 0, 2.0, 693'596, 2},
        {2000, 1, 1, 12, 0, 0, 0, 36'526.5, 730'120, 7},
        {2021, 3, 5, 14, 0, 0, 0, 44'260.0 + 14.0 / 24, 737'854, 6},
        {2024, 2, 29, 0, 0, 0, 0, 45'351.0, 738'945, 5},
        {1, 1, 1, 0, 0, 0, 0, -693'593.0, 1, 2},
        {1899, 12, 29, 6, 0, 0, 0, -1.25, 693'593, 6},
        {9999, 12, 31, 23, 59, 59, 999, MaxDateTime, MaxTimeStampDate, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        const TDateTime value =
            Combine(EncodeDate(c.y, c.m, c.d), EncodeTime(c.h, c.mi, c.s, c.ms));
        EXPECT_DOUBLE_EQ(value, c.value);

        const TTimeStamp stamp = DateTimeToTimeStamp(value);
        // Milliseconds since midnight, so 14:00 gives 50'400'000.
        const std::int32_t ms = ((c.h * 60 + c.mi) * 60 + c.s) * 1000 + c.ms;
        EXPECT_EQ(stamp.Date, c.day);
        EXPECT_EQ(stamp.Time, ms);
        EXPECT_DOUBLE_EQ(TimeStampToDateTime(stamp), c.value);

        const double msecs = TimeStampToMSecs(stamp);
        EXPECT_EQ(msecs, static_cast<double>(c.day) * MSecsPerDay + ms);
        const TTimeStamp back = MSecsToTimeStamp(msecs);
        EXPECT_EQ(back.Date, c.day);
        EXPECT_EQ(back.Time, ms);

        int y, m, d, h, mi, s, z;
        DecodeDate(value, y, m, d);
        DecodeTime(value, h, mi, s, z);
        EXPECT_EQ((std::array{y, m, d, h, mi, s, z}),
                  (std::array{c.y, c.m, c.d, c.h, c.mi, c.s, c.ms}));
        EXPECT_EQ(DayOfWeek(value), c.dayOfWeek);
    }
}

// A failed TryEncodeDate leaves the output at its seed of 123. 1900-02-29 is refused because 1900
// is a century year not divisible by 400, while 2000-02-29 is valid.
TEST(DateTime, InvalidInputIsRefusedWithoutUndefinedBehaviour) {
    struct DateCase {
        int y, m, d;
    } badDates[] = {{0, 1, 1},     {10000, 1, 1}, {2021, 2, 29}, {1900, 2, 29},
                    {2021, 13, 1}, {2021, 4, 31}, {2021, 1, 0},  {-5, 1, 1}};
    for (const auto& c : badDates) {
        TDateTime out = 123;
        EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, out)) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(out, 123);
    }
    EXPECT_THROW(EncodeDate(2021, 2, 29), EConvertError);
    EXPECT_TRUE(IsValidDate(2000, 2, 29));

    struct TimeCase {
        int h, m, s, ms;
    } badTimes[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
    for (const auto& c : badTimes) {
        TDateTime out = 0;
        EXPECT_FALSE(TryEncodeTime(c.h, c.m, c.s, c.ms, out)) << c.h << ":" << c.m << ":" << c.s;
    }
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // For non-finite or out-of-range values, DecodeDate sets every part to 0 and DayOfWeek returns
    // 0.
    for (double bad : {nan, inf, -inf, 1e300, MinDateTime - 1.0, MaxDateTime + 1.0}) {
        TTimeStamp stamp;
        EXPECT_FALSE(TryDateTimeToTimeStamp(bad, stamp)) << bad;
        EXPECT_THROW(DateTimeToTimeStamp(bad), EConvertError) << bad;
        int y = 1, m = 1, d = 1;
        DecodeDate(bad, y, m, d);
        EXPECT_EQ(y + m + d, 0) << bad;
        EXPECT_EQ(DayOfWeek(bad), 0) << bad;
    }
    // Day 1 starts at 86'400'000 ms, so 0, -1 and 86'399'999 all fall before it. The last value
    // lands on the day after MaxTimeStampDate.
    for (double bad :
         {nan, inf, 0.0, -1.0, 86'399'999.0, 1e300, (MaxTimeStampDate + 1.0) * MSecsPerDay}) {
        TTimeStamp stamp;
        EXPECT_FALSE(TryMSecsToTimeStamp(bad, stamp)) << bad;
    }
    EXPECT_THROW(MSecsToTimeStamp(nan), EConvertError);
    // A timestamp with day 0, a negative time, a full day of milliseconds or a day past the
    // maximum throws in both directions.
    for (TTimeStamp bad : {TTimeStamp{0, 0}, TTimeStamp{1, -1}, TTimeStamp{1, MSecsPerDay},
                           TTimeStamp{MaxTimeStampDate + 1, 0}}) {
        EXPECT_THROW(TimeStampToDateTime(bad), EConvertError) << bad.Date << "." << bad.Time;
        EXPECT_THROW(TimeStampToMSecs(bad), EConvertError) << bad.Date << "." << bad.Time;
    }
}

TEST(DateTime, DatePartsAndNow) {
    // DateOf truncates toward zero, so -1.25 becomes -1.0, and TimeOf gives the positive fraction
    // 0.25.
    EXPECT_EQ(DateOf(-1.25), -1.0);
    EXPECT_DOUBLE_EQ(TimeOf(-1.25), 0.25);
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(2023, 2), 28);
    // Month 0 has no days, so it yields 0 rather than failing.
    EXPECT_EQ(DaysInMonth(2023, 0), 0);
    const TDateTime now = Now();
    int y, m, d;
    DecodeDate(now, y, m, d);
    EXPECT_GE(y, 2020);
    EXPECT_EQ(Date(), std::trunc(now));
}

}  // namespace
}  // namespace platform
