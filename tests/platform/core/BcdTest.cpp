// Currency and TBcd conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/core/Bcd.h"
#include "platform/core/Exceptions.h"

namespace platform {
namespace {

// Currency keeps its value as a raw 64-bit count of ten-thousandths, so "1.5" is 15'000. Text with
// more than four decimals is rounded half away from zero: "0.00005" gives 1, "-0.00005" gives -1
// and "0.00004" gives 0. Anything outside the raw range, such as one ten-thousandth above
// INT64_MAX, is refused.
TEST(Currency, TextTable) {
    struct Case {
        const char* text;
        char separator;
        bool ok;
        std::int64_t raw;
    } cases[] = {
        {"1.5", '.', true, 15'000},
        {"-0.0001", '.', true, -1},
        {"0", '.', true, 0},
        {" 12 ", '.', true, 120'000},
        {"+.5", '.', true, 5'000},
        {"1E3", '.', true, 10'000'000},
        {"1.5e-2", '.', true, 150},
        {"0.00005", '.', true, 1},
        {"-0.00005", '.', true, -1},
        {"0.00004", '.', true, 0},
        {"922337203685477.5807", '.', true, INT64_MAX},
        {"-922337203685477.5808", '.', true, INT64_MIN},
        {"922337203685477.5808", '.', false, 0},
        {"1e99999999999", '.', false, 0},
        {"1e-99999999999", '.', true, 0},
        {"1,5", '.', false, 0},
        {"1,5", ',', true, 15'000},
        {"1.000,5", ',', false, 0},
        {"abc", '.', false, 0},
        {"", '.', false, 0},
        {".", '.', false, 0},
        {"1e", '.', false, 0},
        {"1.2.3", '.', false, 0},
    };
    for (const auto& c : cases) {
        // The 777 seed means a successful parse that never wrote the value would show up as a
        // mismatch.
        Currency value = Currency::FromRaw(777);
        EXPECT_EQ(TryTextToCurrency(c.text, value, c.separator), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(value.Raw(), c.raw) << "'" << c.text << "'";
        }
    }
    try {
        // Text that does not start as a number throws EConvertError, and the message quotes the
        // input.
        TextToCurrency("x1");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x1' não é um valor de ponto flutuante válido");
    }

    // Output drops trailing zeros, so 15'000 prints as "1.5" and not "1.5000". Every printed text,
    // including both int64 extremes, must parse back to the same raw value.
    struct Out {
        std::int64_t raw;
        const char* text;
    } outs[] = {{0, "0"},
                {1, "0.0001"},
                {-1, "-0.0001"},
                {15'000, "1.5"},
                {-12'345'678, "-1234.5678"},
                {INT64_MAX, "922337203685477.5807"},
                {INT64_MIN, "-922337203685477.5808"}};
    for (const auto& o : outs) {
        const std::string text = CurrencyToText(Currency::FromRaw(o.raw));
        EXPECT_EQ(text, o.text);
        EXPECT_EQ(TextToCurrency(text).Raw(), o.raw) << text;
    }
    EXPECT_EQ(CurrencyToText(Currency::FromRaw(15'000), ','), "1,5");
}

// Integers are scaled by 10'000, so -5 becomes -50'000. 922'337'203'685'478 times 10'000 passes
// INT64_MAX and is refused.
TEST(Currency, NumbersTable) {
    Currency c;
    EXPECT_TRUE(TryIntToCurrency(-5, c));
    EXPECT_EQ(c.Raw(), -50'000);
    EXPECT_FALSE(TryIntToCurrency(922'337'203'685'478, c));
    struct Case {
        double value;
        bool ok;
        std::int64_t raw;
    } cases[] = {
        {0.5, true, 5'000},
        {-2.25, true, -22'500},
        {1.23456, true, 12'346},
        {2.5e-5, true, 0},
        {1e15, false, 0},
        {-1e15, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
    };
    // Doubles round to four decimals. 1.23456 is 12'345.6 raw and becomes 12'346, while 2.5e-5 is
    // 0.25 raw and becomes 0. Values of ±1e15, NaN and infinity are refused.
    for (const auto& k : cases) {
        EXPECT_EQ(TryDoubleToCurrency(k.value, c), k.ok) << k.value;
        if (k.ok) {
            EXPECT_EQ(c.Raw(), k.raw) << k.value;
        }
    }
    EXPECT_EQ(CurrencyToDouble(Currency::FromRaw(-22'500)), -2.25);
}

TEST(Bcd, LayoutAndRounding) {
    TBcd bcd;
    // Precision 32 with 2 decimals stores -1.5 as the digits 150 with scale 2. SignAndScale 0x82
    // holds the sign bit together with that scale.
    ASSERT_TRUE(CurrToBCD(Currency::FromRaw(-15'000), bcd, 32, 2));
    EXPECT_EQ(bcd.Precision, 32);
    EXPECT_EQ(bcd.SignAndScale, 0x82);
    // "...0150": digits right-aligned in 32 nibbles.
    EXPECT_EQ(bcd.Fraction[14], 0x01);
    EXPECT_EQ(bcd.Fraction[15], 0x50);
    for (int k = 0; k < 14; ++k) EXPECT_EQ(bcd.Fraction[k], 0) << k;
    for (int k = 16; k < BcdFractionBytes; ++k) EXPECT_EQ(bcd.Fraction[k], 0) << k;

    // Cutting decimals rounds half away from zero. 10'050 (1.0050) at 2 decimals gives 1.01, read
    // back as 10'100, and 10'049 gives 1.00. 19'999 at 0 decimals gives 2. -1 at 2 decimals gives
    // 0, and 12'345 at 6 decimals keeps every digit.
    struct Case {
        std::int64_t raw;
        int decimals;
        std::int64_t back;
    } cases[] = {
        {10'050, 2, 10'100},   {-10'050, 2, -10'100},
        {10'049, 2, 10'000},   {19'999, 0, 20'000},
        {-19'999, 0, -20'000}, {-1, 2, 0},
        {12'345, 6, 12'345},   {0, 4, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(CurrToBCD(Currency::FromRaw(c.raw), bcd, 32, c.decimals)) << c.raw;
        Currency back;
        ASSERT_TRUE(BCDToCurr(bcd, back)) << c.raw;
        EXPECT_EQ(back.Raw(), c.back) << c.raw << " at " << c.decimals << " decimals";
        // A result that rounds to zero must not keep the sign bit.
        if (c.back == 0) {
            EXPECT_EQ(bcd.SignAndScale & BcdSignBit, 0) << "no negative zero";
        }
    }
}

TEST(Bcd, ExactForEveryCurrencyValue) {
    // A 64-bit linear congruential step yields raw values. Shifting them by varying amounts gives
    // magnitudes of every size in both signs, with the extremes added first. With the default
    // precision and decimals, each value must come back exactly.
    std::uint64_t x = 0x9E37'79B9'7F4A'7C15ULL;
    std::vector<std::int64_t> values = {
        0, 1, -1, INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1};
    for (int i = 0; i < 20'000; ++i) {
        x = x * 6'364'136'223'846'793'005ULL + 1'442'695'040'888'963'407ULL;
        values.push_back(static_cast<std::int64_t>(x >> (i % 60)));
        // Shifting by at least one keeps the value below 2^63, so the negation cannot overflow.
        values.push_back(-static_cast<std::int64_t>(x >> (1 + i % 60)));
    }
    for (std::int64_t raw : values) {
        TBcd bcd;
        ASSERT_TRUE(CurrToBCD(Currency::FromRaw(raw), bcd)) << raw;
        Currency back;
        ASSERT_TRUE(BCDToCurr(bcd, back)) << raw;
        ASSERT_EQ(back.Raw(), raw);
    }
}

TEST(Bcd, MalformedRecordsAreRefused) {
    TBcd bcd;
    Currency value = Currency::FromRaw(5);
    // A default record has precision 0 and reads as zero rather than failing.
    ASSERT_TRUE(BCDToCurr(bcd, value));  // precision 0
    EXPECT_EQ(value.Raw(), 0);

    // The lambda packs digit characters two to a byte, high nibble first. ':' follows '9', so it
    // yields nibble 10.
    auto make = [](std::uint8_t precision, std::uint8_t places, const char* nibbles) {
        TBcd b;
        b.Precision = precision;
        b.SignAndScale = places;
        for (int k = 0; nibbles[k] != 0; ++k) {
            const auto d = static_cast<std::uint8_t>(nibbles[k] - '0');
            b.Fraction[k / 2] |= static_cast<std::uint8_t>(k % 2 == 0 ? d << 4 : d);
        }
        return b;
    };
    // Six decimals are rounded to four: 1.234567 gives 12'346 and -1.234565 gives -12'346.
    // 922337203685477 at scale 0 becomes 9'223'372'036'854'770'000 raw, which still fits in int64.
    struct Case {
        const char* name;
        TBcd bcd;
        bool ok;
        std::int64_t raw;
    } cases[] = {
        {"six decimals rounded", make(7, 6, "1234567"), true, 12'346},
        {"negative six decimals", make(7, 0x86, "1234565"), true, -12'346},
        {"precision above 64", make(65, 0, "1"), false, 0},
        {"scale above precision", make(2, 3, "12"), false, 0},
        {"nibble above 9", make(2, 0, "1:"), false, 0},
        {"overflow", make(32, 0, "99999999999999999999999999999999"), false, 0},
        {"integer max", make(15, 0, "922337203685477"), true, 9'223'372'036'854'770'000},
    };
    for (const auto& c : cases) {
        Currency out;
        EXPECT_EQ(BCDToCurr(c.bcd, out), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(out.Raw(), c.raw) << c.name;
        }
    }
    // Precision 0 is refused, and so are more decimals than the precision allows. The record still
    // reads precision 0 after these refusals.
    EXPECT_FALSE(CurrToBCD(Currency::FromRaw(10'000), bcd, 4, 4));  // 1.0000 needs 5 digits
    EXPECT_FALSE(CurrToBCD(Currency::FromRaw(1), bcd, 0, 0));
    EXPECT_FALSE(CurrToBCD(Currency::FromRaw(1), bcd, 4, 5));
    EXPECT_EQ(bcd.Precision, 0);
}

}  // namespace
}  // namespace platform
