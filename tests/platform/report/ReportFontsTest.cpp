// The pinned report fonts (Arial's metrics through Liberation Sans) and line breaking.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "platform/report/PagePainter.h"
#include "platform/report/ReportFonts.h"
#include "tests/platform/report/ReportTestTools.h"
#include "tests/support/ChildProcess.h"

namespace reporttest {
namespace {

// Arial's advance widths in font units of an em of 2048, and its ascent and descent.
constexpr double kEm = 2048;
// A default TReportFont is measured at ten points, so each expected size below is font units /
// 2048 × kTenPoints; for example, "a" at 1139 units comes to about 0.556 of kTenPoints.
constexpr double kTenPoints = 10 * kUnitsPerPoint;

TEST(ReportFonts, ArialMetricsArePinned) {
    EnsureApplication();
    TReportFonts& fonts = TReportFonts::Instance();
    // Pinned() is false when the Liberation Sans face was not found, and every width below would
    // then come from another font.
    ASSERT_TRUE(fonts.Pinned()) << "fonts-liberation2 is not installed";
    TReportFont arial;
    struct Case {
        const char* text;
        double units;
    } cases[] = {{"a", 1139}, {" ", 569}, {"i", 455}, {"m", 1706}, {"W", 1933},
                 {"0123456789", 11390}, {"Ação", 1366 + 1024 + 1139 + 1139}};
    // A string's width is the sum of its glyph advances, with no kerning. "0123456789" is ten
    // digits of 1139 units each, and "Ação" adds the advances of A, ç, ã and o.
    for (const Case& c : cases)
        EXPECT_NEAR(fonts.TextWidth(arial, QString::fromUtf8(c.text)), c.units / kEm * kTenPoints, 1e-9)
            << c.text;
    EXPECT_NEAR(fonts.Ascent(arial), 1854 / kEm * kTenPoints, 1e-9);
    EXPECT_NEAR(fonts.Descent(arial), 434 / kEm * kTenPoints, 1e-9);
    // Another family name still gets the pinned face; bold is a face of its own.
    TReportFont other = arial;
    other.Name = "Times New Roman";
    // The family name does not choose the face: any name is measured with the pinned face.
    EXPECT_DOUBLE_EQ(fonts.TextWidth(other, "Velantrisk"), fonts.TextWidth(arial, "Velantrisk"));
    TReportFont bold = arial;
    bold.Bold = true;
    // Bold "i" is 569 units against 455 for regular, so the test catches a bold request that falls
    // back to the regular face.
    EXPECT_NEAR(fonts.TextWidth(bold, "i"), 569 / kEm * kTenPoints, 1e-9);
    // Sizes scale linearly.
    TReportFont big = arial;
    big.Size = 20;
    EXPECT_DOUBLE_EQ(fonts.TextWidth(big, "abc"), 2 * fonts.TextWidth(arial, "abc"));
}

// Breaks text with the default ten-point font and turns each resulting line into a std::string so
// that whole vectors can be compared.
std::vector<std::string> Lines(const std::string& text, double width, bool wrap = true) {
    std::vector<std::string> out;
    for (const QString& line : BreakLines(QString::fromUtf8(text), TReportFont{}, width, wrap))
        out.push_back(line.toStdString());
    return out;
}

using L = std::vector<std::string>;

TEST(ReportFonts, LineBreaking) {
    EnsureApplication();
    TReportFonts& fonts = TReportFonts::Instance();
    // Widths are taken from the font itself so that each case can state its line width as a count
    // of "a"s and blanks.
    double a = fonts.TextWidth(TReportFont{}, "a");
    double space = fonts.TextWidth(TReportFont{}, " ");
    struct Case {
        const char* name;
        std::string text;
        double width;
        bool wrap;
        L expected;
    } cases[] = {
        {"empty text is one empty line", "", 100, true, {""}},
        {"line end forms count once", "a\r\nb\n\rc\rd\ne", 0, false, {"a", "b", "c", "d", "e"}},
        {"blank lines stay", "a\r\n\r\nb", 0, false, {"a", "", "b"}},
        {"a final line end adds no line", "a\r\n", 0, false, {"a"}},
        {"tabs print as blanks", "a\tb", 0, false, {"a b"}},
        {"no wrap keeps a long line", "aaaa aaaa aaaa", a * 4, false, {"aaaa aaaa aaaa"}},
        {"wraps after the last blank that fits", "aaaa aaaa aaaa", a * 9 + space, true,
         {"aaaa aaaa", "aaaa"}},
        {"trailing blanks take no room", "aaaa    aaaa", a * 4, true, {"aaaa", "aaaa"}},
        {"a word wider than the line breaks inside", "aaaaaaaaaa", a * 4, true,
         {"aaaa", "aaaa", "aa"}},
        {"at least one character per line", "aaa", a / 2, true, {"a", "a", "a"}},
        {"leading blanks are kept", "   aaaa aaaa", space * 3 + a * 4 + space, true,
         {"   aaaa", "aaaa"}},
        {"exact fit does not wrap", "aaaa", a * 4, true, {"aaaa"}},
        {"wrap in each paragraph", "aaaa aaaa\raa", a * 5, true, {"aaaa", "aaaa", "aa"}},
    };
    // With a*9+space, the text "aaaa aaaa" fills the line exactly; adding the next blank and word
    // overflows it, so the break falls at that blank.
    for (const Case& c : cases) EXPECT_EQ(Lines(c.text, c.width, c.wrap), c.expected) << c.name;
}

// The fonts go with the application that made them, and come back with the next one.
TEST(ReportFonts, LiveAsLongAsTheApplication) {
    // The test builds and destroys its own applications, so it cannot run where one already
    // exists.
    if (QCoreApplication::instance() != nullptr)
        GTEST_SKIP() << "needs a process without a Qt application (run it alone)";
    // The lambda returns 1 when a round drew no ink or lost the pinned fonts, and 2 when
    // Instance() still answered after the last application was gone; only 0 passes.
    int status = testsupport::RunInChild([] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        TReportPage page;
        TTextItem text;
        text.X = 100;
        text.Y = 100;
        text.Text = "Prêmio";
        page.Items.emplace_back(text);
        // The second round creates a new QGuiApplication after the first is destroyed, which
        // checks that the fonts load again.
        for (int round = 0; round < 2; ++round) {
            int argc = 1;
            char name[] = "fonts";
            char* argv[] = {name, nullptr};
            QGuiApplication app(argc, argv);
            // At 100 dpi, the text's origin of 100 units (10 mm) falls near pixel 39, so the
            // search box from 35 to 80 across and 35 to 60 down covers the start of "Prêmio".
            QImage image = RenderPage(page, 100);
            bool inked = false;
            for (int y = 35; y < 60 && !inked; ++y)
                for (int x = 35; x < 80 && !inked; ++x) inked = qGray(image.pixel(x, y)) < 128;
            if (!inked || !TReportFonts::Instance().Pinned()) return 1;
        }
        // By this point the last application has left scope, so Instance() has to throw.
        try {
            TReportFonts::Instance();
            return 2;
        } catch (const platform::Exception&) {
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace reporttest
