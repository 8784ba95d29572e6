// What leaves the report layer: saved-report files, PDF (checked with poppler's tools), printers
// (through the recording printers) and the preview control and interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <QMouseEvent>
#include <QSignalSpy>

#include "platform/core/LittleEndian.h"
#include "platform/core/Streams.h"
#include "platform/report/PagePainter.h"
#include "platform/report/QRPreview.h"
#include "platform/report/QRPrinter.h"
#include "tests/platform/report/ReportTestTools.h"
#include "tests/support/TempFolder.h"

namespace reporttest {
namespace {

using testsupport::TempFolder;

// Reads the little-endian 32-bit value at `offset`; the caller must make sure four bytes exist
// there.
std::uint32_t U32At(const std::string& bytes, std::size_t offset) {
    return platform::LoadU32LE(reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset);
}

// The value of a "Name: value" line of pdfinfo's output.
std::string InfoField(const std::string& info, const std::string& name) {
    // Searching for "\n" plus the name keeps a field name from matching inside another line; the
    // fallback accepts the field only when it begins the output.
    std::size_t at = info.find("\n" + name + ":");
    if (at == std::string::npos) at = info.rfind(name + ":", 0) == 0 ? 0 : std::string::npos;
    if (at == std::string::npos) return {};
    // The value runs from the colon to the end of the line, or to the end of the output when no
    // newline follows, because npos makes substr take the rest.
    at = info.find(':', at) + 1;
    std::size_t end = info.find('\n', at);
    std::string value = info.substr(at, end - at);
    // pdfinfo pads values with blanks after the colon; those blanks are removed here.
    value.erase(0, value.find_first_not_of(' '));
    return value;
}

// When VELANTRISK_REPORT_KEEP names a folder, the test leaves its output there for review.
void Keep(const std::string& file, const std::string& name) {
    // Nothing is copied unless the variable is set, and a copy overwrites any earlier file of the
    // same name.
    if (const char* folder = ::getenv("VELANTRISK_REPORT_KEEP"))
        std::filesystem::copy_file(file, std::string(folder) + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
}

TEST(SavedReport, RoundTripAndHeader) {
    SyntheticReport s;
    s.report.Prepare();
    TempFolder folder;
    std::string file = folder / "relatorio.qrp";
    s.report.QRPrinter().Save(file);
    std::string bytes = folder.Read("relatorio.qrp");
    // The file's header holds the signature, the page count at offset 8 and a picture count at
    // offset 16.
    ASSERT_GT(bytes.size(), kSavedReportHeaderSize);
    EXPECT_EQ(bytes.substr(0, 8), "VLRPAGES");
    EXPECT_EQ(U32At(bytes, kSavedReportPageCountOffset), 4u);
    EXPECT_EQ(U32At(bytes, 16), 1u);  // the logo of the four page headers, stored once

    TQRPrinter loaded;
    loaded.Load(file);
    // A report loaded from a file is already finished and has no report object behind it.
    EXPECT_EQ(loaded.Status(), TQRPrinterStatus::mpFinished);
    EXPECT_EQ(loaded.Report(), nullptr);
    EXPECT_EQ(loaded.Title(), "Relatório sintético");
    EXPECT_EQ(DumpPages(loaded.Pages()), DumpPages(s.report.QRPrinter().Pages()));
    // The pictures come back whole.
    const auto& image = std::get<TImageItem>(loaded.GetPage(3)->Items.front());
    ASSERT_TRUE(image.Picture);
    EXPECT_EQ(image.Picture->Image().pixel(40, 20), qRgb(255, 220, 0));

    // A page list built from the pages of loaded files, as a print of a range does, saves and
    // loads again; lowering the count at offset 8 in place leaves the pages after it unread.
    TPageList range;
    range.AddPage(loaded.GetPage(2));
    range.AddPage(loaded.GetPage(3));
    // Page 2 is added twice, so the list holds the same page in two places and the count written
    // is 3.
    range.AddPage(loaded.GetPage(2));
    range.SaveToFile(folder / "faixa.qrp");
    std::string rangeBytes = folder.Read("faixa.qrp");
    EXPECT_EQ(U32At(rangeBytes, 8), 3u);
    platform::StoreU32LE(reinterpret_cast<std::uint8_t*>(rangeBytes.data()) + 8, 2);
    folder.Write("faixa.qrp", rangeBytes);
    TPageList reread;
    reread.LoadFromFile(folder / "faixa.qrp");
    ASSERT_EQ(reread.PageCount(), 2);
    // Pages are numbered from 1: page 2 of the shortened file is the second page added, which is
    // loaded page 3.
    EXPECT_EQ(DumpPage(*reread.GetPage(2)), DumpPage(*loaded.GetPage(3)));
    EXPECT_THROW(reread.GetPage(3), platform::Exception);
    EXPECT_THROW(reread.GetPage(0), platform::Exception);
}

TEST(SavedReport, DamagedFilesAreRefused) {
    SyntheticReport s;
    s.report.Prepare();
    TempFolder folder;
    platform::TMemoryStream stream;
    s.report.QRPrinter().Pages().SaveToStream(stream);
    const std::string good(stream.View());

    // The bytes are written to a memory stream, rewound and loaded; "teste.qrp" is the name that
    // read errors must quote.
    auto load = [](const std::string& bytes, TPageList& into) {
        platform::TMemoryStream in;
        in.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        in.SetPosition(0);
        into.LoadFromStream(in, "teste.qrp");
    };
    TPageList kept;
    load(good, kept);
    ASSERT_EQ(kept.PageCount(), 4);
    const std::string keptDump = DumpPages(kept);

    // Every truncation fails and leaves the list as it was.
    for (std::size_t size = 0; size < good.size(); size += (size < 400 ? 1 : 97)) {
        // The cut size steps by one byte up to 400 and then by 97; each cut must throw EReadError
        // that names the file.
        try {
            load(good.substr(0, size), kept);
            ADD_FAILURE() << "a file cut at " << size << " loaded";
        } catch (const platform::EReadError& e) {
            EXPECT_NE(std::string(e.what()).find("teste.qrp"), std::string::npos);
        }
        // A failed load must leave the list holding exactly what it held before.
        ASSERT_EQ(DumpPages(kept), keptDump);
    }
    // A foreign signature, an unknown version, a count beyond the pages.
    struct Patch {
        std::size_t offset;
        std::uint32_t value;
    } patches[] = {{0, 0x41414141}, {12, 2}, {8, 5}, {16, 7}};
    // Offset 0 gets a foreign signature, 12 an unknown version, 8 a page count of 5 when only 4
    // pages exist, and 16 a picture count of 7.
    for (const Patch& p : patches) {
        std::string bad = good;
        platform::StoreU32LE(reinterpret_cast<std::uint8_t*>(bad.data()) + p.offset, p.value);
        EXPECT_THROW(load(bad, kept), platform::EReadError) << p.offset;
    }
    // Random damage either loads or is refused, never worse.
    std::mt19937 random(2022);
    // The fixed seed repeats the same damage on every run. Each round overwrites four random
    // bytes, and only EReadError is caught, so any other exception fails the test.
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        for (int flips = 0; flips < 4; ++flips)
            bad[random() % bad.size()] = static_cast<char>(random() & 0xFF);
        TPageList any;
        try {
            load(bad, any);
        } catch (const platform::EReadError&) {
        }
    }
    TPageList none;
    // A missing file and a missing folder raise distinct open and create errors.
    EXPECT_THROW(none.LoadFromFile(folder / "nao-existe.qrp"), platform::EFOpenError);
    EXPECT_THROW(kept.SaveToFile(folder / "sem-pasta/x.qrp"), platform::EFCreateError);
}

TEST(ReportPdf, PagesTextsAndLook) {
    if (!HaveTool("pdfinfo") || !HaveTool("pdftotext") || !HaveTool("pdftoppm"))
        GTEST_SKIP() << "poppler-utils is not installed";
    SyntheticReport s;
    TempFolder folder;
    std::string pdf = folder / "relatorio.pdf";
    s.report.PrintToPdf(pdf);
    Keep(pdf, "relatorio.pdf");

    std::string info = RunCommand("pdfinfo '" + pdf + "'");
    EXPECT_EQ(InfoField(info, "Pages"), "4") << info;
    EXPECT_EQ(InfoField(info, "Title"), "Relatório sintético") << info;
    EXPECT_EQ(InfoField(info, "Creator"), "Velantrisk 2022") << info;
    // Qt writes the A4 sheet in whole points.
    EXPECT_EQ(InfoField(info, "Page size"), "595 x 842 pts (A4)") << info;

    // Extracts one page's text with its layout kept; "-" sends it to standard output.
    auto pageText = [&](int page) {
        return RunCommand("pdftotext -layout -f " + std::to_string(page) + " -l " +
                          std::to_string(page) + " '" + pdf + "' -");
    };
    std::string first = pageText(1);
    for (const char* text : {"RELATÓRIO DE TESTE", "Alfa Propaganda (1)", "Nº", "Descrição",
                             "Título 1", "linha 8", "Título 10", "10 -"})
        EXPECT_NE(first.find(text), std::string::npos) << text << "\n" << first;
    // Page 1 ends at entry 10, as the synthetic report's layout predicts.
    EXPECT_EQ(first.find("Título 11"), std::string::npos);
    std::string last = pageText(4);
    EXPECT_NE(last.find("Beta Comunicação (2)"), std::string::npos) << last;
    EXPECT_NE(last.find("Título 3"), std::string::npos) << last;

    // The first page as an image: paper white, the logo's yellow where the layout put it, text
    // dark on the header's line.
    int status = 0;
    // At 72 dpi one pixel is one point, so the A4 page comes out at 595 × 842; pdftoppm names the
    // file "pagina-1.png".
    RunCommand("pdftoppm -r 72 -f 1 -l 1 -png '" + pdf + "' '" + folder.File("pagina") + "'", &status);
    ASSERT_EQ(status, 0);
    std::string png = folder / "pagina-1.png";
    Keep(png, "relatorio-pagina-1.png");
    QImage page(QString::fromStdString(png));
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.width(), 595);
    EXPECT_EQ(page.height(), 842);
    // Report units of 0.1 mm become pixels through ×72/254; for example, 250 units becomes pixel
    // 70.
    auto at = [&](double xUnits, double yUnits) {
        return page.pixelColor(static_cast<int>(xUnits * 72 / 254), static_cast<int>(yUnits * 72 / 254));
    };
    EXPECT_EQ(at(5, 5), QColor(Qt::white));
    QColor logo = at(250, 175);  // inside the stretched logo (100..400, 100..250)
    EXPECT_GT(logo.red(), 200);
    EXPECT_GT(logo.green(), 180);
    EXPECT_LT(logo.blue(), 80);
    int dark = 0;
    for (int x = 0; x < page.width(); ++x)
        if (qGray(page.pixel(x, static_cast<int>(300 * 72 / 254))) < 128) ++dark;
    EXPECT_GT(dark, 400);  // the header's bottom frame runs across the page
}

TEST(ReportPdf, EmptyReportGivesABlankPage) {
    if (!HaveTool("pdfinfo")) GTEST_SKIP() << "poppler-utils is not installed";
    EnsureApplication();
    TempFolder folder;
    TPageList empty;
    // A list with no pages still produces a PDF with one blank page.
    SavePdf(empty, folder / "vazio.pdf");
    std::string info = RunCommand("pdfinfo '" + folder.File("vazio.pdf") + "'");
    EXPECT_EQ(InfoField(info, "Pages"), "1") << info;
    EXPECT_THROW(SavePdf(empty, folder / "sem-pasta/x.pdf"), platform::EFCreateError);
}

TEST(ReportPrinting, JobsCopiesAndPrinterChoice) {
    SyntheticReport s;
    // Each printer is a name and whether it can make copies; index 1, "Jato", is the default.
    TRecordingPrinters printers({{"Laser", true}, {"Jato", false}}, 1);
    InstallPrinters(&printers);
    struct Case {
        int printerIndex;
        int copies;
        std::string printer;
        int keptCopies;
    } cases[] = {
        {-1, 1, "Jato", 1},   // the default printer
        {0, 3, "Laser", 3},
        {1, 3, "Jato", 1},    // cannot make copies: the count stays 1
        {7, 2, "Jato", 1},    // an index no longer in the list: the default printer
    };
    // Each case must produce exactly one finished job of all four pages, sent to the expected
    // printer.
    for (const Case& c : cases) {
        printers.Jobs.clear();
        s.report.PrinterSettings.PrinterIndex = c.printerIndex;
        s.report.PrinterSettings.Copies = c.copies;
        s.report.Print();
        ASSERT_EQ(printers.Jobs.size(), 1u);
        const auto& job = printers.Jobs[0];
        EXPECT_EQ(job.Printer, c.printer);
        EXPECT_EQ(job.Copies, c.keptCopies);
        // The report's printer keeps the copy count that was actually used, not the count
        // requested.
        EXPECT_EQ(s.report.QRPrinter().Copies(), c.keptCopies);
        EXPECT_EQ(job.Title, "Relatório sintético");
        EXPECT_TRUE(job.Ended);
        ASSERT_EQ(job.Pages.size(), 4u);
        EXPECT_EQ(DumpPage(*job.Pages[3]), DumpPage(*s.report.QRPrinter().GetPage(4)));
    }
    // An empty printer list makes Print() throw.
    TRecordingPrinters noPrinters({});
    InstallPrinters(&noPrinters);
    EXPECT_THROW(s.report.Print(), platform::Exception);
    // Installing nullptr removes the recording printers, so later tests do not see them.
    InstallPrinters(nullptr);
}

class RecordingPreview : public TQRPreviewInterface {
  public:
    // Show forwards to ShowModal so that either path records the printer's page count, title and
    // report.
    QWidget* Show(TQRPrinter& printer) override { return ShowModal(printer); }
    QWidget* ShowModal(TQRPrinter& printer) override {
        pages = printer.PageCount();
        title = printer.Title();
        report = printer.Report();
        return nullptr;
    }
    int pages = -1;
    std::string title;
    TQuickRep* report = nullptr;
};

TEST(ReportPreview, InterfaceAndControl) {
    SyntheticReport s;
    // Without a preview interface installed, Preview() throws.
    EXPECT_THROW(s.report.Preview(), platform::Exception);
    RecordingPreview recorder;
    SetPreviewInterface(&recorder);
    s.report.Preview();
    SetPreviewInterface(nullptr);
    EXPECT_EQ(recorder.pages, 4);
    EXPECT_EQ(recorder.title, "Relatório sintético");
    EXPECT_EQ(recorder.report, &s.report);

    // The control announces the pages its printer already held, and those it finishes later.
    TQRPreview preview;
    // The spies are attached before SetQRPrinter so that they catch the announcements of pages
    // already held.
    QSignalSpy available(&preview, &TQRPreview::PageAvailable);
    QSignalSpy progress(&preview, &TQRPreview::ProgressUpdate);
    preview.SetQRPrinter(&s.report.QRPrinter());
    EXPECT_EQ(preview.PageNumber(), 1);
    // The pages already held are announced only once events are processed, whereas a new Prepare()
    // signals its four pages before it returns.
    QCoreApplication::processEvents();
    ASSERT_EQ(available.count(), 4);
    EXPECT_EQ(available.at(3).at(0).toInt(), 4);
    available.clear();
    s.report.Prepare();
    EXPECT_EQ(available.count(), 4);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(0).toInt(), 100);

    preview.resize(600, 800);
    preview.show();
    // A page number past the end is clamped to the last page, 4.
    preview.SetPageNumber(9);
    EXPECT_EQ(preview.PageNumber(), 4);
    preview.SetPageNumber(1);
    preview.ZoomToFit();
    QSize paper = preview.widget()->size();
    EXPECT_LE(paper.height(), preview.viewport()->height());
    EXPECT_LE(paper.width(), preview.viewport()->width());
    // The displayed paper keeps A4's 210:297 proportions.
    EXPECT_NEAR(static_cast<double>(paper.width()) / paper.height(), 210.0 / 297.0, 0.01);
    int fit = preview.Zoom();
    preview.ZoomToWidth();
    EXPECT_GE(preview.Zoom(), fit);
    preview.SetZoom(100);
    // Zoom 100 shows the paper at real size: 210 mm / 25.4 × logical dpi.
    EXPECT_NEAR(preview.widget()->width(), 210 / 25.4 * preview.logicalDpiX(), 1.0);
    preview.SetZoom(0);
    // A zoom of 0 is clamped up to 1.
    EXPECT_EQ(preview.Zoom(), 1);
    preview.ZoomToFit();
    QImage shot = preview.grab().toImage();
    TempFolder folder;
    std::string png = folder / "visualizacao.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(png)));
    Keep(png, "visualizacao.png");
    // The paper shows white in the middle of the control.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2 + 60), QColor(Qt::white));

    QSignalSpy clicked(&preview, &TQRPreview::PageClicked);
    QPoint centre = preview.widget()->rect().center();
    // A shift-click at the paper's centre must emit PageClicked once, carrying the modifiers.
    QMouseEvent press(QEvent::MouseButtonPress, centre, preview.widget()->mapToGlobal(centre),
                      Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(preview.widget(), &press);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).value<Qt::KeyboardModifiers>(), Qt::ShiftModifier);
}

TEST(ReportPainting, RenderedPageMatchesTheDisplayList) {
    EnsureApplication();
    TReportPage page;
    // The rectangle spans x 100 to 1100 and y 100 to 600 with a border 20 wide and is left
    // unfilled; the line runs across at y 1000.
    page.Items.emplace_back(TRectItem{TRectF{100, 100, 1000, 500}, 20, 0xFF0000});
    page.Items.emplace_back(TLineItem{100, 1000, 2000, 1000, 20, 0x0000FF});
    TTextItem text;
    text.X = 100;
    text.Y = 1200;
    text.Text = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
    text.Font.Size = 40;
    text.Clip = TRectF{100, 1200, 500, 200};
    page.Items.emplace_back(text);
    QImage image = RenderPage(page, 25.4);  // a pixel per millimetre: 10 units a pixel
    ASSERT_EQ(image.width(), 210);
    ASSERT_EQ(image.height(), 297);
    // At 10 units per pixel, the rectangle's left edge at x 100 lands on pixel 10, and the line at
    // y 1000 lands on row 100.
    EXPECT_EQ(image.pixelColor(10, 30), QColor(255, 0, 0));    // the rectangle's left edge
    EXPECT_EQ(image.pixelColor(50, 30), QColor(Qt::white));    // inside, unfilled
    EXPECT_EQ(image.pixelColor(100, 100), QColor(0, 0, 255));  // the line
    // The W's fill their clip box and nothing to the right of it.
    int inside = 0, outside = 0;
    // The clip box spans x 100 to 600 and y 1200 to 1400, which is pixels 10 to 60 across and rows
    // 120 to 140.
    for (int x = 10; x < 210; ++x)
        for (int y = 120; y < 140; ++y)
            if (qGray(image.pixel(x, y)) < 128) ++(x < 60 ? inside : outside);
    EXPECT_GT(inside, 50);
    EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace reporttest
