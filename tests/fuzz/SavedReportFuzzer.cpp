// Fuzz target for the saved-report file reader: any bytes either load as a page list or are
// refused with EReadError, and what loads saves and loads back to the same pages.
#include <cstddef>
#include <cstdint>
#include <string>

#include <QImage>

#include "platform/core/Streams.h"
#include "platform/report/ReportPages.h"
#include "tests/fuzz/FuzzFiles.h"

namespace {

using namespace platform::report;

std::string Saved(const TPageList& list) {
    platform::TMemoryStream stream;
    list.SaveToStream(stream);
    return std::string(stream.View());
}

bool Load(const std::string& bytes, TPageList& list) {
    platform::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    try {
        list.LoadFromStream(stream, "fuzz.qrp");
    } catch (const platform::EReadError&) {
        return false;
    }
    return true;
}

// The seeds, made by the code under test: one page of each item kind with a picture shown
// twice, and a list of two pages with a title.
void WriteSeeds() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(0x336699);
    TPictureRef picture = TPicture::FromImage(image);
    auto page = std::make_shared<TReportPage>();
    TTextItem text;
    text.X = 100;
    text.Y = 120.5;
    text.Text = "Prêmio Marvolento";
    text.Font.Bold = true;
    text.Clip = TRectF{100, 120.5, 600, 40};
    page->Items.emplace_back(text);
    page->Items.emplace_back(TLineItem{100, 300, 2000, 300, 3, clBlack});
    page->Items.emplace_back(TRectItem{TRectF{100, 400, 500, 200}, 3, clNavy});
    page->Items.emplace_back(TImageItem{TRectF{100, 100, 300, 150}, {}, picture});
    page->Items.emplace_back(TImageItem{TRectF{1000, 100, 30, 15}, TRectF{1000, 100, 20, 15}, picture});
    TPageList one;
    one.AddPage(page);
    fuzzfiles::WriteSeed("saved-report-items", Saved(one));
    TPageList two;
    two.SetTitle("Relatório");
    two.AddPage(page);
    two.AddPage(std::make_shared<TReportPage>());
    fuzzfiles::WriteSeed("saved-report-two-pages", Saved(two));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    TPageList list;
    if (!Load(std::string(reinterpret_cast<const char*>(data), size), list)) return 0;
    TPageList again;
    fuzzfiles::Check(Load(Saved(list), again));
    fuzzfiles::Check(again.Title() == list.Title());
    fuzzfiles::Check(DumpPages(again) == DumpPages(list));
    return 0;
}
