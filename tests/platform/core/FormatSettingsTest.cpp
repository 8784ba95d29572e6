// User-format conversions under the fixed pt-BR settings, whatever the process locale says.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"

namespace platform {
namespace {

// Switches the process to another locale (the first one installed of a few candidates) and the
// environment to a German one for the life of the fixture, so that any conversion reading the
// locale would show it: German and C both differ from pt-BR in their separators or names.
class ForeignLocale : public testing::Test {
  protected:
    // The name is copied into a string at once, because the pointer setlocale returns may be
    // overwritten by the next setlocale call.
    void SetUp() override {
        saved_ = std::setlocale(LC_ALL, nullptr);
        // Both variables are overwritten (third argument 1) so that code reading the environment
        // instead of the C locale would also see a non-Brazilian setting. TearDown only unsets
        // LC_ALL.
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        setenv("LANG", "en_US.UTF-8", 1);
        // The first name setlocale accepts wins. "C" always exists, so active_ ends up set even on
        // a machine with no extra locales installed.
        for (const char* name : {"de_DE.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8", "C.UTF-8", "C"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                active_ = name;
                break;
            }
        }
    }
    void TearDown() override {
        // Puts back the process locale saved in SetUp so that later tests run under the original
        // one.
        std::setlocale(LC_ALL, saved_.c_str());
        unsetenv("LC_ALL");
    }
    // A reference to the shared fixed pt-BR settings, passed explicitly to most conversions below.
    const TFormatSettings& br = PtBrFormatSettings();
    std::string saved_;
    std::string active_;
};

// Friday 5 March 2021 at 14:07:09.042. The 42 milliseconds show up in the zzz fields, and the
// weekday and month give the Portuguese names in the table.
TDateTime Moment() {
    return EncodeDate(2021, 3, 5) + EncodeTime(14, 7, 9, 42);
}

TEST_F(ForeignLocale, SettingsAreFixedPtBr) {
    // Adds the locale actually in force to every failure message in this test.
    SCOPED_TRACE("process locale " + active_);
    EXPECT_EQ(br.DecimalSeparator, ',');
    EXPECT_EQ(br.ThousandSeparator, '.');
    EXPECT_EQ(br.ShortDateFormat, "dd/MM/yyyy");
    EXPECT_EQ(br.TimeSeparator, ':');
    EXPECT_EQ(br.CurrencyString, "R$");
    EXPECT_EQ(br.TwoDigitYearCenturyWindow, 50);
    // Conversions called without settings use the process-wide settings, which hold pt-BR by
    // default. So 1.5 reads and prints as "1,5", and FloatToText overrides only the separator.
    EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
    EXPECT_EQ(FloatToStr(1.5), "1,5");
    EXPECT_EQ(FloatToText(1.5, '.'), "1.5");
    EXPECT_EQ(StrToFloat("1,5"), 1.5);
    EXPECT_EQ(DateToStr(EncodeDate(2021, 3, 5)), "05/03/2021");
}

TEST_F(ForeignLocale, FormatDateTimeTable) {
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"dd/mm/yyyy", "05/03/2021"},
        {"dd/MM/yyyy", "05/03/2021"},
        {"d/m/yy", "5/3/21"},
        {"yyyy-mm-dd", "2021-03-05"},
        {"hh:mm:ss", "14:07:09"},
        {"hh:nn:ss.zzz", "14:07:09.042"},
        {"h:nn am/pm", "2:07 pm"},
        {"hh:mm AMPM", "02:07 PM"},
        {"dddd, d 'de' mmmm", "sexta-feira, 5 de março"},
        {"ddd mmm", "sex mar"},
        {"ddddd", "05/03/2021"},
        {"dddddd", "sexta-feira, 5 de março de 2021"},
        {"c", "05/03/2021 14:07:09"},
        {"t|tt", "14:07|14:07:09"},
        {"\"Dia\" d", "Dia 5"},
        {"hhh:zz", "14:42"},  // a run of one letter is one field
    };
    // In these cases "mm" right after an hour field means minutes, otherwise month, while "nn" is
    // always minutes. An am/pm marker switches to 12-hour time, so 14 becomes 2 with the marker in
    // the case it was written in. Quoted text is copied as it is. "c" is date plus long time, and
    // "t" and "tt" are short and long time.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDateTime(c.format, Moment(), br), c.expected) << c.format;
    }
    EXPECT_EQ(DateTimeToStr(EncodeDate(2021, 3, 5), br), "05/03/2021");
    EXPECT_EQ(TimeToStr(Moment(), br), "14:07:09");
}

TEST_F(ForeignLocale, DateAndTimeTextTable) {
    int thisYear = 0, m = 0, d = 0;
    // Dates typed without a year take the current year, so the expected values are built from the
    // year of Now() rather than a fixed one.
    DecodeDate(Now(), thisYear, m, d);
    struct Case {
        const char* text;
        int kind;  // 0 date, 1 time, 2 date and time
        bool ok;
        TDateTime value;
    } cases[] = {
        {"05/03/2021", 0, true, EncodeDate(2021, 3, 5)},
        {" 5/3/2021 ", 0, true, EncodeDate(2021, 3, 5)},
        {"05/03", 0, true, EncodeDate(thisYear, 3, 5)},
        {"31/02/2021", 0, false, 0},
        {"2021-03-05", 0, false, 0},
        {"05/03/2021x", 0, false, 0},
        {"05/03/20211", 0, false, 0},
        {"14:07", 1, true, EncodeTime(14, 7, 0, 0)},
        {"14:07:09,042", 1, true, EncodeTime(14, 7, 9, 42)},
        {"14:07:09.5", 1, true, EncodeTime(14, 7, 9, 5)},
        {"2:15 PM", 1, true, EncodeTime(14, 15, 0, 0)},
        {"12:30 am", 1, true, EncodeTime(0, 30, 0, 0)},
        {"25:00", 1, false, 0},
        {"13:00 PM", 1, false, 0},
        {"14", 1, false, 0},
        {"05/03/2021 14:07", 2, true, EncodeDate(2021, 3, 5) + EncodeTime(14, 7, 0, 0)},
        {"05/03/2021", 2, true, EncodeDate(2021, 3, 5)},
        {"14:07", 2, true, EncodeTime(14, 7, 0, 0)},
        {"05/03/2021 x", 2, false, 0},
    };
    for (const auto& c : cases) {
        // Starts at -1 so that a conversion reporting success without writing the value fails the
        // comparison below.
        TDateTime out = -1;
        // The kind field picks the converter. All three return false for bad text instead of
        // throwing, as "31/02/2021", a dash-separated date, trailing junk, hour 25 and "13:00 PM"
        // show.
        bool ok = c.kind == 0   ? TryStrToDate(c.text, out, br)
                  : c.kind == 1 ? TryStrToTime(c.text, out, br)
                                : TryStrToDateTime(c.text, out, br);
        EXPECT_EQ(ok, c.ok) << "'" << c.text << "'";
        if (c.ok) {
            // "14:07:09.5" gives 5 ms, not 500: the digits after the seconds are read as a
            // millisecond count. Either ',' or '.' is accepted before them.
            EXPECT_DOUBLE_EQ(out, c.value) << "'" << c.text << "'";
        }
    }
    // Two-digit years complete through the century window (50 in 2022, and 0).
    EXPECT_EQ(ExpandTwoDigitYear(21, 2022, 50), 2021);
    EXPECT_EQ(ExpandTwoDigitYear(80, 2022, 50), 1980);
    EXPECT_EQ(ExpandTwoDigitYear(80, 2022, 0), 2080);
    TDateTime out = 0;
    ASSERT_TRUE(TryStrToDate("05/03/21", out, br));
    int y = 0;
    DecodeDate(out, y, m, d);
    // The expected year is computed from the same rule and the run's year, so the check holds
    // whichever year the test runs in.
    EXPECT_EQ(y, ExpandTwoDigitYear(21, thisYear, 50));

    struct Error {
        // The throwing converters share this signature, so one loop can check all three messages.
        TDateTime (*convert)(std::string_view, const TFormatSettings&);
        const char* message;
    } errors[] = {{StrToDate, "'x' não é uma data válida"},
                  {StrToTime, "'x' não é uma hora válida"},
                  {StrToDateTime, "'x' não é uma data e hora válida"}};
    for (const auto& e : errors) {
        try {
            e.convert("x", br);
            // Reached only if the conversion returned instead of throwing.
            ADD_FAILURE() << e.message;
        } catch (const EConvertError& error) {
            EXPECT_STREQ(error.what(), e.message);
        }
    }
}

TEST_F(ForeignLocale, NumberTextTable) {
    struct Out {
        double value;
        const char* text;
    } outs[] = {
        {1.5, "1,5"},
        {0, "0"},
        {-2.25, "-2,25"},
        {1e20, "1E20"},
        {1.5e-7, "1,5E-7"},
        {0.0001, "0,0001"},
        {0.00001, "1E-5"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {0.1 + 0.2, "0,3"},
        {1.0 / 3, "0,333333333333333"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    // FloatToStr keeps 15 significant digits: 1/3 shows fifteen 3s, and 0.1 + 0.2 rounds back to
    // "0,3". Exponent form appears from 1e15 upward and below 0.0001, while 15-digit integers
    // print in full. NaN and infinity print as NAN and INF.
    for (const auto& o : outs) EXPECT_EQ(FloatToStr(o.value, br), o.text) << o.text;

    struct In {
        const char* text;
        bool ok;
        double value;
    } ins[] = {
        {"1,5", true, 1.5}, {" -2 ", true, -2},  {"1,5E3", true, 1500}, {"1e-400", true, 0},
        {"1.5", false, 0},  {"1e400", false, 0}, {"", false, 0},        {"1.000,5", false, 0},
    };
    for (const auto& i : ins) {
        double out = -1;
        EXPECT_EQ(TryStrToFloat(i.text, out, br), i.ok) << "'" << i.text << "'";
        if (i.ok) {
            EXPECT_EQ(out, i.value) << "'" << i.text << "'";
        }
    }
    EXPECT_THROW(StrToFloat("1.5", br), EConvertError);
    // Currency raw values carry four decimal places: raw 15000 is 1.5, and "1,25" reads as raw
    // 12500.
    EXPECT_EQ(CurrToStr(Currency::FromRaw(15'000), br), "1,5");
    EXPECT_EQ(StrToCurr("1,25", br).Raw(), 12'500);

    struct Int {
        const char* text;
        bool ok;
        std::int32_t value;
    } ints[] = {
        {"42", true, 42},
        {" -42 ", true, -42},
        {"$FF", true, 255},
        {"$FFFFFFFF", true, -1},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"1.0", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"$", false, 0},
    };
    for (const auto& i : ints) {
        std::int32_t out = 0;
        // Integer parsing takes no settings. A decimal point makes the text invalid rather than
        // being cut off.
        EXPECT_EQ(TryStrToInt(i.text, out), i.ok) << "'" << i.text << "'";
        if (i.ok) {
            EXPECT_EQ(out, i.value) << "'" << i.text << "'";
        }
    }
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);

    // The program speaks Portuguese, in its number errors as in its date errors.
    struct Message {
        // The captureless lambdas in the table convert to this plain function pointer type.
        void (*convert)();
        const char* text;
    } messages[] = {
        {[] { StrToInt("xyz"); }, "'xyz' não é um valor inteiro válido"},
        {[] { StrToInt64("xyz"); }, "'xyz' não é um valor inteiro válido"},
        {[] { StrToFloat("1.5", PtBrFormatSettings()); },
         "'1.5' não é um valor de ponto flutuante válido"},
        {[] { StrToCurr("x", PtBrFormatSettings()); },
         "'x' não é um valor de ponto flutuante válido"},
        {[] { EncodeDate(2021, 2, 30); }, "Argumento inválido para codificar uma data"},
        {[] { EncodeTime(25, 0, 0, 0); }, "Argumento inválido para codificar uma hora"},
    };
    // Each entry must throw EConvertError with the Portuguese text. EncodeDate and EncodeTime
    // report out-of-range parts through the same class.
    for (const auto& m : messages) {
        try {
            m.convert();
            ADD_FAILURE() << m.text;
        } catch (const EConvertError& error) {
            EXPECT_STREQ(error.what(), m.text);
        }
    }
}

TEST_F(ForeignLocale, NumberPatternTable) {
    struct Case {
        const char* format;
        double value;
        const char* expected;
    } cases[] = {
        {"#,###.00", 5280, "5.280,00"},
        {"#,###.00", 0, ",00"},
        {"#,###.00", 0.5, ",50"},
        {"#,###.00", 1234567.891, "1.234.567,89"},
        {"#,###.00", -1140, "-1.140,00"},
        {"0.00", 2.675, "2,68"},
        {"0.00", -0.001, "0,00"},
        {"#.##", 1, "1"},
        {"0.0#", 1.5, "1,5"},
        {"0.0#", 1.25, "1,25"},
        {"000", 7, "007"},
        {"R$ #,##0.00;(R$ #,##0.00)", -5, "(R$ 5,00)"},
        {"0;-0;'zero'", 0, "zero"},
        {"", 1.5, "1,5"},
    };
    // '#' prints no digit for a zero integer part, so 0 gives ",00". A ',' in the pattern asks for
    // grouping, and the output uses pt-BR marks. A section after ';' formats the negative value
    // without its sign, and a third section is used for zero. A value that rounds to zero, like
    // -0.001, loses its minus sign. An empty pattern falls back to FloatToStr.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFloat(c.format, c.value, br), c.expected) << c.format << " " << c.value;
    }
    // Raw 11400000 is 1140.0000. Raw 10050 is exactly 1.005, which rounds up to "1,01".
    EXPECT_EQ(FormatCurr("#,###.00", Currency::FromRaw(11'400'000), br), "1.140,00");
    EXPECT_EQ(FormatCurr("0.00", Currency::FromRaw(10'050), br), "1,01");
    // MinCurrency is shown with all 15 integer digits grouped, and its four decimals round to two.
    EXPECT_EQ(FormatCurr("#,###.00", MinCurrency, br), "-922.337.203.685.477,58");
}

// Changes the process-wide settings. The pt-BR settings must be put back at the end because other
// tests call the default-settings overloads and expect pt-BR.
TEST(FormatSettings, ProcessSettingsCanBeSwappedAndRestored) {
    TFormatSettings ansi = PtBrFormatSettings();
    ansi.DecimalSeparator = '.';
    ansi.ShortDateFormat = "yyyy-mm-dd";
    ansi.DateSeparator = '-';
    SetFormatSettings(ansi);
    EXPECT_EQ(FloatToStr(1.5), "1.5");
    EXPECT_EQ(DateToStr(EncodeDate(2021, 3, 5)), "2021-03-05");
    EXPECT_EQ(StrToDate("2021-03-05"), EncodeDate(2021, 3, 5));
    SetFormatSettings(PtBrFormatSettings());
    EXPECT_EQ(FloatToStr(1.5), "1,5");
}

}  // namespace
}  // namespace platform
