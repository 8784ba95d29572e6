// The report engine: bands, elements, stretching, page and column breaks, events, read back
// from the pages' display lists.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/Exceptions.h"
#include "platform/report/QRPrinter.h"
#include "platform/report/ReportFonts.h"
#include "tests/platform/report/ReportTestTools.h"

namespace reporttest {
namespace {

// Page numbers start at 1; the texts come in display-list order.
std::vector<std::string> Texts(const TQuickRep& report, int page) {
    return PageTexts(*report.QRPrinter().GetPage(page));
}

// The entries (their description's first line) on a page.
std::vector<int> EntriesOn(const TQuickRep& report, int page) {
    std::vector<int> numbers;
    // rfind at position 0 only matches at the start, making it a prefix test; stoi then reads the
    // entry number after the prefix.
    for (const std::string& text : Texts(report, page))
        if (text.rfind("Título ", 0) == 0) numbers.push_back(std::stoi(text.substr(7)));
    return numbers;
}

// Inclusive at both ends; empty when from exceeds to.
std::vector<int> Range(int from, int to) {
    std::vector<int> numbers;
    for (int i = from; i <= to; ++i) numbers.push_back(i);
    return numbers;
}

// The first text item equal to the text, or null; lines and images are passed over because get_if
// gives null for them.
const TTextItem* FindText(const TReportPage& page, const std::string& text) {
    for (const TPageItem& item : page.Items)
        if (const auto* t = std::get_if<TTextItem>(&item); t && t->Text == text) return t;
    return nullptr;
}

TEST(ReportEngine, SyntheticReportPaginates) {
    SyntheticReport s;
    s.report.Prepare();
    const TQRPrinter& printer = s.report.QRPrinter();
    // On failure the dump of every page shows what was laid out.
    ASSERT_EQ(printer.PageCount(), 4) << DumpPages(printer.Pages());
    EXPECT_EQ(printer.Title(), "Relatório sintético");
    EXPECT_EQ(printer.Status(), TQRPrinterStatus::mpFinished);

    // The first company's 25 entries take pages 1 to 3 as 10, 12 and 3; page 1 holds fewer because
    // its company band and child take room. The second company starts page 4 and counts its
    // entries from 1 again.
    EXPECT_EQ(EntriesOn(s.report, 1), Range(1, 10));
    EXPECT_EQ(EntriesOn(s.report, 2), Range(11, 22));
    EXPECT_EQ(EntriesOn(s.report, 3), Range(23, 25));
    EXPECT_EQ(EntriesOn(s.report, 4), Range(1, 3));

    // Every page has the header (the first one too) and the column header; the company band
    // and its child only where a company starts.
    for (int page = 1; page <= 4; ++page) {
        auto texts = Texts(s.report, page);
        EXPECT_TRUE(Contains(texts, "RELATÓRIO DE TESTE")) << page;
        EXPECT_TRUE(Contains(texts, "Descrição")) << page;
        // A new company begins on pages 1 and 4 only.
        bool starts = page == 1 || page == 4;
        EXPECT_EQ(Contains(texts, "Empresa:"), starts) << page;
        EXPECT_EQ(Contains(texts, "Observação: cada inscrição abaixo ocupa um bloco de linhas."),
                  starts)
            << page;
    }
    auto first = Texts(s.report, 1);
    auto last = Texts(s.report, 4);
    // The framed expression carries the company and its code: company 1 on the first page, company
    // 2 on the last.
    EXPECT_TRUE(Contains(first, "Alfa Propaganda (1)"));
    EXPECT_TRUE(Contains(last, "Beta Comunicação (2)"));
    // The page header reads the company of the row being printed.
    EXPECT_TRUE(Contains(Texts(s.report, 3), "Alfa Propaganda"));
    EXPECT_TRUE(Contains(last, "Beta Comunicação"));
    // The number label set in the sub-detail's BeforePrint restarts with each company.
    EXPECT_TRUE(Contains(Texts(s.report, 2), "22 -"));
    // Page 2 ends at entry 22; the second company counts again, so its last page reaches 3 and not
    // 4.
    EXPECT_TRUE(Contains(last, "3 -"));
    EXPECT_FALSE(Contains(last, "4 -"));
    // The eight lines of entry 3, in order, before "fim" of that entry.
    int at = IndexOf(first, "Título 3");
    ASSERT_GE(at, 0);
    // Entry 3's description lines follow its title at once: "linha 2" at at + 1 up to "linha 8" at
    // at + 7, then "fim" at at + 8.
    for (int line = 2; line <= 8; ++line)
        EXPECT_EQ(first[static_cast<std::size_t>(at + line - 1)], "linha " + std::to_string(line));
    EXPECT_EQ(first[static_cast<std::size_t>(at + 8)], "fim");
}

TEST(ReportEngine, BandsStretchAndElementsBelowMove) {
    SyntheticReport s;
    s.report.Prepare();
    const TReportPage& page = *s.report.QRPrinter().GetPage(1);
    // The default font's line height, the unit in which the description's stretch is measured.
    double lineHeight = TReportFonts::Instance().LineHeight(TReportFont{});
    // Page 1 from the top margin: header 200, column header 60, company 120, child 100.
    double entriesTop = 100 + 200 + 60 + 120 + 100;
    // With the top margin of 100, entriesTop is 580; entry bands are 200 apart and their title
    // text sits 10 below the band's top.
    const TTextItem* entry1 = FindText(page, "Título 1");
    const TTextItem* entry2 = FindText(page, "Título 2");
    const TTextItem* entry3 = FindText(page, "Título 3");
    const TTextItem* entry4 = FindText(page, "Título 4");
    ASSERT_TRUE(entry1 && entry2 && entry3 && entry4);
    EXPECT_DOUBLE_EQ(entry1->Y, entriesTop + 10);
    EXPECT_DOUBLE_EQ(entry2->Y, entriesTop + 200 + 10);
    EXPECT_DOUBLE_EQ(entry3->Y, entriesTop + 400 + 10);
    // Entry 3 grew by eight lines less its 40 units, and the next entry follows it.
    double grown = 8 * lineHeight - 40;
    // Entry 3's band grows by the description's extra height, so entry 4 shifts down by exactly
    // that amount.
    EXPECT_NEAR(entry4->Y, entriesTop + 600 + grown + 10, 1e-9);
    // "fim" of entry 3 moved down with the description; the entry's frame line sits at the
    // bottom of the stretched band.
    std::vector<double> fims;
    // Collected in page order, so fims[1] belongs to entry 2 and fims[2] to entry 3.
    for (const TPageItem& item : page.Items)
        if (const auto* t = std::get_if<TTextItem>(&item); t && t->Text == "fim") fims.push_back(t->Y);
    ASSERT_GE(fims.size(), 4u);
    // Entry 2's "fim" sits 60 below its band's top: 580 + 200 + 60 = 840.
    EXPECT_DOUBLE_EQ(fims[1], entriesTop + 200 + 60);
    EXPECT_NEAR(fims[2], entriesTop + 400 + 60 + grown, 1e-9);
    bool frameAtBottom = false;
    // Looks for a horizontal line, with Y1 equal to Y2, at entry 3's stretched bottom, 580 + 600 +
    // grown.
    for (const TPageItem& item : page.Items)
        if (const auto* l = std::get_if<TLineItem>(&item))
            frameAtBottom |= std::fabs(l->Y1 - (entriesTop + 600 + grown)) < 1e-9 && l->Y1 == l->Y2;
    EXPECT_TRUE(frameAtBottom);
    // Nothing of the body passes the bottom margin.
    for (const TPageItem& item : page.Items)
        if (const auto* t = std::get_if<TTextItem>(&item)) {
            // 2870 is the top margin 100 plus the printable height 2770; each text, one line high,
            // must end above it.
            EXPECT_LE(t->Y + lineHeight, 2870 + 1e-9) << t->Text;
        }
}

TEST(ReportEngine, ElementsDrawWhatTheyHold) {
    SyntheticReport s;
    s.report.Prepare();
    const TReportPage& page = *s.report.QRPrinter().GetPage(1);
    // The dump writes one item per line, so a search ending in a newline matches a whole item.
    std::string dump = DumpPage(page);
    // The stretched logo, the bold title at 14 points, the header frame, the framed expression
    // right-aligned in its box, the memo and the horizontal line of the child band.
    EXPECT_NE(dump.find("image 100 100 300 150 80x40\n"), std::string::npos) << dump;
    // The clip rectangle's last value is left open.
    EXPECT_NE(dump.find("\"RELATÓRIO DE TESTE\" Arial 14 B clip 450,120,1200,"), std::string::npos);
    EXPECT_NE(dump.find("line 100 300 2000 300 w3\n"), std::string::npos);
    const TTextItem* expr = FindText(page, "Alfa Propaganda (1)");
    ASSERT_TRUE(expr);
    double width = TReportFonts::Instance().TextWidth(expr->Font, "Alfa Propaganda (1)");
    // Right alignment puts the text's end at the box's right edge, 100 + 1100 + 800 = 2000.
    EXPECT_NEAR(expr->X + width, 100 + 1100 + 800, 1e-9);
    EXPECT_NE(dump.find("line 1200 380 2000 380 w3\n"), std::string::npos);  // its top frame
    EXPECT_NE(dump.find("line 100 570 2000 570 w3\n"), std::string::npos);   // the rule
    // A right-aligned number ends at its box's right edge.
    const TTextItem* ten = FindText(page, "10");
    ASSERT_TRUE(ten);
    // The number's right end lands at 100 + 100 + 150 = 350.
    EXPECT_NEAR(ten->X + TReportFonts::Instance().TextWidth(ten->Font, "10"), 100 + 100 + 150, 1e-9);
}

TEST(ReportEngine, MemoWrapsAndFixedBoxesCutLines) {
    EnsureApplication();
    TQuickRep report;
    auto* detail = NewBand(report, TQRBandType::rbDetail, 300);
    auto* memo = new TQRMemo(detail);
    // Two lines take 78.8 of the 100 units; a third would need 118.2.
    memo->SetBounds(0, 0, 600, 100);  // room for two lines of 39.4
    memo->Lines = {"Coloque os arquivos corretos nas pastas indicadas e renomeie de acordo com o sistema."};
    auto* grows = new TQRMemo(detail);
    grows->SetBounds(1000, 0, 600, 40);
    // This memo starts only 40 high and grows to hold every wrapped line.
    grows->AutoStretch = true;
    grows->Lines = memo->Lines;
    report.Prepare();
    ASSERT_EQ(report.QRPrinter().PageCount(), 1);
    const TReportPage& page = *report.QRPrinter().GetPage(1);
    std::vector<const TTextItem*> left, right;
    // Items are split by x: the stretched memo sits at 1000 in its band, the fixed one at 0, so
    // only the stretched memo's lines reach past 1000.
    for (const TPageItem& item : page.Items)
        if (const auto* t = std::get_if<TTextItem>(&item)) (t->X < 1000 ? left : right).push_back(t);
    TReportFonts& fonts = TReportFonts::Instance();
    ASSERT_GE(right.size(), 3u);
    std::string joined;
    for (const TTextItem* t : right) {
        // Each wrapped line fits the memo's 600 width.
        EXPECT_LE(fonts.TextWidth(t->Font, QString::fromStdString(t->Text)), 600 + 1e-9) << t->Text;
        joined += (joined.empty() ? "" : " ") + t->Text;
    }
    // Wrapping breaks only at spaces and drops them, so rejoining with single spaces gives the
    // source line back.
    EXPECT_EQ(joined, memo->Lines[0]);
    // The fixed memo shows the lines that fit its height: two.
    ASSERT_EQ(left.size(), 2u);
    // Both memos wrap the text the same way; the fixed one drops what passes its height.
    EXPECT_EQ(left[0]->Text, right[0]->Text);
    EXPECT_EQ(left[1]->Text, right[1]->Text);
}

TEST(ReportEngine, TwoColumnLabels) {
    EnsureApplication();
    TMemoryDataSet labels;
    labels.FieldDefs().Add("Peca", TFieldType::ftString, 5);
    labels.Open();
    // Rows 01/09 to 09/09; each is five characters, which fits the field size 5.
    labels.Fill(9, [](TDataSet& d, int i) { d.FieldByName("Peca")->SetAsString("0" + std::to_string(i + 1) + "/09"); });
    TQuickRep report;
    report.SetDataSet(&labels);
    report.Page.Columns = 2;
    report.Page.ColumnSpace = 100;
    report.FirstPageHeader = true;
    auto* header = NewBand(report, TQRBandType::rbPageHeader, 170);
    auto* title = new TQRLabel(header);
    title->SetBounds(0, 0, 1900, 60);
    title->Caption = "Etiquetas de Identificação";
    title->Alignment = TAlignment::taCenter;
    auto* columnHeader = NewBand(report, TQRBandType::rbColumnHeader, 100);
    auto* caption = new TQRLabel(columnHeader);
    caption->SetBounds(0, 0, 900, 60);
    caption->Caption = "Coluna";
    auto* detail = NewBand(report, TQRBandType::rbDetail, 1000);
    detail->Frame.SetAll(true);
    auto* piece = new TQRDBText(detail);
    piece->SetBounds(20, 20, 300, 45);
    piece->SetDataSet(&labels);
    piece->DataField = "Peca";
    // The child follows each label as its separator, drawing only a top line.
    auto* separator = new TQRChildBand(&report, detail);
    separator->Height = 100;
    separator->Frame.DrawTop = true;
    report.Prepare();

    // Printable height 2770 - 170 - 100 = 2500 per column: two labels with their separators
    // (2 x 1100) per column, four per page.
    ASSERT_EQ(report.QRPrinter().PageCount(), 3);
    // (1900 - 100) / 2 = 900: the printable width less the column space, split between two
    // columns. Nine labels at four per page give pages of 4, 4 and 1.
    const double columnWidth = (1900 - 100) / 2.0;
    // The second column starts at 100 + 900 + 100 = 1100; the first label sits at 100 + 170 + 100
    // = 370, below the margin, page header and column header, and the next at 370 + 1100 = 1470.
    struct Where {
        std::string text;
        int page;
        double x, y;
    } expected[] = {
        {"01/09", 1, 100, 370},  {"02/09", 1, 100, 1470},
        {"03/09", 1, 100 + columnWidth + 100, 370},
        {"04/09", 1, 100 + columnWidth + 100, 1470},
        {"05/09", 2, 100, 370},  {"09/09", 3, 100, 370},
    };
    for (const Where& w : expected) {
        const TTextItem* t = FindText(*report.QRPrinter().GetPage(w.page), w.text);
        ASSERT_TRUE(t) << w.text;
        // The text sits 20 in from the label's corner, as set by SetBounds(20, 20, ...).
        EXPECT_DOUBLE_EQ(t->X, w.x + 20) << w.text;
        EXPECT_DOUBLE_EQ(t->Y, w.y + 20) << w.text;
    }
    // The page header spans the page once; the column header heads each column.
    auto texts = Texts(report, 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Etiquetas de Identificação"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Coluna"), 2);
    const TTextItem* centred = FindText(*report.QRPrinter().GetPage(1), "Etiquetas de Identificação");
    double w = TReportFonts::Instance().TextWidth(centred->Font, "Etiquetas de Identificação");
    // Centred across the 1900-wide printable width, which starts at the left margin 100.
    EXPECT_NEAR(centred->X, 100 + (1900 - w) / 2, 1e-9);
    // The label frame is column wide.
    EXPECT_NE(DumpPage(*report.QRPrinter().GetPage(1)).find("line 100 370 1000 370 w3\n"),
              std::string::npos);
}

TEST(ReportEngine, EmptySourcesAndCancelledReports) {
    EnsureApplication();
    TMemoryDataSet empty;
    empty.FieldDefs().Add("Empresa", TFieldType::ftString, 20);
    empty.Open();
    struct Case {
        const char* name;
        bool printIfEmpty;
        bool cancel;
        int pages;
        int detailPrints;
    } cases[] = {
        {"nothing printed when empty", false, false, 0, 0},
        {"headers printed when empty", true, false, 1, 0},
        {"cancelled in BeforePrint", true, true, 0, 0},
    };
    // With nothing to print and PrintIfEmpty off no page is made; with it on only the header
    // prints; a false go-ahead from the report's BeforePrint cancels the run before any page, and
    // AfterPrint then never runs.
    for (const Case& c : cases) {
        TQuickRep report;
        report.SetDataSet(&empty);
        report.PrintIfEmpty = c.printIfEmpty;
        report.FirstPageHeader = true;
        int detailPrints = 0;
        bool afterPrint = false;
        // print is the report's go-ahead; setting it false cancels.
        report.BeforePrint = [&](TQuickRep&, bool& print) { print = !c.cancel; };
        report.AfterPrint = [&](TQuickRep&) { afterPrint = true; };
        auto* header = NewBand(report, TQRBandType::rbPageHeader, 100);
        (new TQRLabel(header))->Caption = "Cabeçalho";
        auto* detail = NewBand(report, TQRBandType::rbDetail, 100);
        // Counts detail prints; on the empty source it stays 0 in all three cases.
        detail->BeforePrint = [&](TQRCustomBand&, bool&) { ++detailPrints; };
        report.Prepare();
        EXPECT_EQ(report.QRPrinter().PageCount(), c.pages) << c.name;
        EXPECT_EQ(detailPrints, c.detailPrints) << c.name;
        EXPECT_EQ(afterPrint, !c.cancel) << c.name;
        if (c.pages == 1) {
            EXPECT_EQ(Texts(report, 1), std::vector<std::string>{"Cabeçalho"}) << c.name;
        }
    }
}

TEST(ReportEngine, BandEventsAndSuppressedBands) {
    EnsureApplication();
    // Five rows whose Codigo runs 1 to 5 and whose Nome reads Nome1 to Nome5, as the expected
    // texts show.
    auto rows = platform::data::testing::MakeNumberedDataSet("Rows", 5);
    TQuickRep report;
    report.SetDataSet(rows.get());
    auto* detail = NewBand(report, TQRBandType::rbDetail, 50);
    auto* name = new TQRDBText(detail);
    name->SetBounds(0, 0, 400, 40);
    name->SetDataSet(rows.get());
    name->DataField = "Nome";
    auto* child = new TQRChildBand(&report, detail);
    child->Height = 50;
    (new TQRLabel(child))->Caption = "filha";
    std::vector<std::string> events;
    detail->BeforePrint = [&](TQRCustomBand&, bool& print) {
        int code = rows->FieldByName("Codigo")->AsInteger();
        // Only odd codes print, but the event itself runs for every row.
        print = code % 2 == 1;
        events.push_back("before " + std::to_string(code));
    };
    // printed tells whether the band actually printed after BeforePrint decided.
    detail->AfterPrint = [&](TQRCustomBand&, bool printed) {
        events.push_back(std::string("after ") + (printed ? "printed" : "skipped"));
    };
    // Without a header on the first page the page header prints from page 2 only.
    auto* header = NewBand(report, TQRBandType::rbPageHeader, 50);
    (new TQRLabel(header))->Caption = "cabeçalho";
    report.Prepare();
    ASSERT_EQ(report.QRPrinter().PageCount(), 1);
    // The child band prints only after its parent detail printed, so "filha" follows each odd row;
    // the header never shows, since FirstPageHeader is not set and there is only one page.
    EXPECT_EQ(Texts(report, 1),
              (std::vector<std::string>{"Nome1", "filha", "Nome3", "filha", "Nome5", "filha"}));
    EXPECT_EQ(events, (std::vector<std::string>{"before 1", "after printed", "before 2",
                                                "after skipped", "before 3", "after printed",
                                                "before 4", "after skipped", "before 5",
                                                "after printed"}));
    // A disabled element or band prints nothing.
    name->Enabled = false;
    child->Enabled = false;
    // A second Prepare lays the report out anew with the changed settings.
    report.Prepare();
    EXPECT_TRUE(Texts(report, 1).empty());
}

TEST(ReportEngine, NoSourceAndTooTallBands) {
    EnsureApplication();
    TQuickRep report;
    auto* detail = NewBand(report, TQRBandType::rbDetail, 100);
    auto* memo = new TQRMemo(detail);
    memo->SetBounds(0, 0, 1900, 40);
    memo->AutoStretch = true;
    for (int i = 1; i <= 100; ++i) memo->Lines.push_back("linha " + std::to_string(i));
    report.Prepare();
    // Without a source the detail prints once; what passes the bottom margin is cut.
    ASSERT_EQ(report.QRPrinter().PageCount(), 1);
    auto texts = Texts(report, 1);
    double lineHeight = TReportFonts::Instance().LineHeight(TReportFont{});
    // Rounding up counts the last line that starts within the 2770 printable units.
    auto fitting = static_cast<std::size_t>(std::ceil(2770 / lineHeight));
    EXPECT_EQ(texts.size(), fitting);
    EXPECT_EQ(texts.front(), "linha 1");
}

TEST(ReportEngine, Expressions) {
    EnsureApplication();
    TMemoryDataSet rows;
    rows.FieldDefs().Add("Nome", TFieldType::ftString, 20);
    rows.FieldDefs().Add("Cargo", TFieldType::ftString, 20);
    rows.FieldDefs().Add("Qt", TFieldType::ftInteger);
    rows.Open();
    // One row with Cargo left unset, so it reads as empty text in the expressions.
    rows.Fill(1, [](TDataSet& d, int) {
        d.FieldByName("Nome")->SetAsString("Ana");
        d.FieldByName("Qt")->SetAsInteger(3);
    });
    // "+" adds numbers and joins text left to right: 'x' + Qt gives "x3", then + 1 gives "x31",
    // while (Qt + 1) + 'x' gives "4x"; numbers print with the decimal comma, a blank expression
    // gives empty text, and '' inside quotes is one quote.
    struct Case {
        std::string expression;
        std::string expected;  // or the start of the error
        bool fails;
    } cases[] = {
        {"Nome + ' - ' + Cargo + '(' + Nome + ')'", "Ana - (Ana)", false},
        {"Qt + 1", "4", false},
        {"Qt + 2.5", "5,5", false},
        {"(Qt + 1) + 'x'", "4x", false},
        {"'x' + Qt + 1", "x31", false},
        {"'it''s'", "it's", false},
        {"  ", "", false},
        {"'sem fim", "Expressão inválida em Expr", true},
        {"Nome +", "Expressão inválida em Expr", true},
        {"Nome Cargo", "Expressão inválida em Expr", true},
        {"(Nome", "Expressão inválida em Expr", true},
        {"Nome - Cargo", "Expressão inválida em Expr", true},
        {"Inexistente", "", true},
    };
    for (const Case& c : cases) {
        TQuickRep report;
        report.SetDataSet(&rows);
        auto* detail = NewBand(report, TQRBandType::rbDetail, 50);
        auto* expr = new TQRExpr(detail);
        expr->SetName("Expr");
        expr->SetBounds(0, 0, 1000, 40);
        expr->Expression = c.expression;
        if (c.fails) {
            try {
                report.Prepare();
                ADD_FAILURE() << c.expression;
            } catch (const platform::Exception& e) {
                // rfind at 0 is a prefix test; the empty expected text of the unknown-name case
                // matches any message.
                EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u) << e.what();
            }
            // A failed Prepare leaves no pages.
            EXPECT_EQ(report.QRPrinter().PageCount(), 0) << c.expression;
            continue;
        }
        report.Prepare();
        auto texts = Texts(report, 1);
        // A page with no texts compares as empty text, which is what the blank expression expects.
        EXPECT_EQ(texts.empty() ? std::string() : texts[0], c.expected) << c.expression;
    }
}

TEST(ReportEngine, FreedDataSetUnbinds) {
    EnsureApplication();
    TQuickRep report;
    auto* detail = NewBand(report, TQRBandType::rbDetail, 50);
    auto* text = new TQRDBText(detail);
    text->SetBounds(0, 0, 400, 40);
    text->DataField = "Nome";
    {
        // rows is destroyed when the block ends; the report and the text lose their binding to it,
        // as the checks after the block show.
        auto rows = platform::data::testing::MakeNumberedDataSet("Rows", 3);
        report.SetDataSet(rows.get());
        text->SetDataSet(rows.get());
        report.Prepare();
        EXPECT_EQ(Texts(report, 1), (std::vector<std::string>{"Nome1", "Nome2", "Nome3"}));
    }
    EXPECT_EQ(report.DataSet(), nullptr);
    EXPECT_EQ(text->DataSet(), nullptr);
    report.Prepare();  // no source: the detail once, the unbound text empty
    EXPECT_EQ(report.QRPrinter().PageCount(), 1);
    EXPECT_TRUE(Texts(report, 1).empty());
}

}  // namespace
}  // namespace reporttest
