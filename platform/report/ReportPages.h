// Rendered report pages as display lists, the page list that holds them, its saved-report file
// and the text dump the tests compare.
//
// A page is a size and a list of drawing items in logical units of 0.1 mm from the page's top
// left corner: text lines, pictures, lines and rectangle outlines. The report engine fills the
// lists once; the same list then paints the screen preview, a printer and a PDF file
// (PagePainter.h), so what the user sees is what prints.
//
// Saved-report file (all integers and doubles little-endian):
//
//   offset  size  header (128 bytes)
//        0     8  signature "VLRPAGES"
//        8     4  number of pages (u32)
//       12     4  format version (u32, 1)
//       16     4  number of pictures (u32)
//       20   108  zero
//   then  the title (u32 length + UTF-8), the pictures (u32 length + the encoded picture), and
//         the pages, each as a u32 length and the page record (width, height, item count,
//         items; see ReportPages.cpp).
//
// The page count at offset 8 says how many page records are read; records after them are
// ignored, so a file whose count was lowered in place still loads. Everything read is checked
// against the bytes that are left before it is used: a damaged or foreign file gives
// EReadError naming the file, never a crash or a huge allocation. Files are written whole or
// not at all (a temporary file renamed into place).
//
// Guarantees: pages are immutable once added (shared between lists that copy them); pictures
// are shared between the items that show them and stored once per file.
// The caller guarantees: painting and picture decoding run where a QGuiApplication exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <QImage>

namespace platform {
class TStream;
}

namespace platform::report {

// Logical units per millimetre, and the A4 sheet in those units.
inline constexpr double kUnitsPerMm = 10.0;
inline constexpr double kA4Width = 2100.0;
inline constexpr double kA4Height = 2970.0;

// Colours are 0xRRGGBB.
inline constexpr std::uint32_t clBlack = 0x000000;
inline constexpr std::uint32_t clNavy = 0x000080;
inline constexpr std::uint32_t clWhite = 0xFFFFFF;

struct TRectF {
    double X = 0, Y = 0, W = 0, H = 0;
    bool Empty() const { return W <= 0 || H <= 0; }
    double Right() const { return X + W; }
    double Bottom() const { return Y + H; }
    bool operator==(const TRectF&) const = default;
};

// A font as the report asks for it: the family name ("Arial"), the size in points, the style
// and the colour. ReportFonts.h turns it into metrics and glyphs.
struct TReportFont {
    std::string Name = "Arial";
    double Size = 10.0;
    bool Bold = false;
    bool Italic = false;
    std::uint32_t Color = clBlack;
    bool operator==(const TReportFont&) const = default;
};

// An encoded picture (JPEG or PNG bytes; other formats are refused) and its decoded image.
// Shared between the items that show it.
class TPicture {
  public:
    // Reads and decodes a file; none when the file cannot be read or is no picture.
    static std::shared_ptr<const TPicture> FromFile(const std::string& fileName);
    // Decodes the bytes; none when they are no picture.
    static std::shared_ptr<const TPicture> FromBytes(std::string bytes);
    // Encodes an image as PNG; none for a null image.
    static std::shared_ptr<const TPicture> FromImage(const QImage& image);

    const std::string& Bytes() const { return bytes_; }
    const QImage& Image() const { return image_; }
    int PixelWidth() const { return image_.width(); }
    int PixelHeight() const { return image_.height(); }

  private:
    TPicture(std::string bytes, QImage image) : bytes_(std::move(bytes)), image_(std::move(image)) {}
    std::string bytes_;
    QImage image_;
};
using TPictureRef = std::shared_ptr<const TPicture>;

// One line of text: its line box starts at (X, Y); the baseline lies the font's ascent below Y.
// Clip, when not empty, is the box outside which nothing of the text shows.
struct TTextItem {
    double X = 0, Y = 0;
    TReportFont Font;
    std::string Text;  // UTF-8
    TRectF Clip;
};
// A picture drawn into Dest (scaled to it), clipped to Clip when that is not empty.
struct TImageItem {
    TRectF Dest;
    TRectF Clip;
    TPictureRef Picture;
};
// A straight line of the given pen width (units).
struct TLineItem {
    double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    double PenWidth = 3;
    std::uint32_t Color = clBlack;
};
// A rectangle outline.
struct TRectItem {
    TRectF Rect;
    double PenWidth = 3;
    std::uint32_t Color = clBlack;
};
using TPageItem = std::variant<TTextItem, TImageItem, TLineItem, TRectItem>;

struct TReportPage {
    double Width = kA4Width;
    double Height = kA4Height;
    std::vector<TPageItem> Items;
};
using TPageRef = std::shared_ptr<const TReportPage>;

// The pages of one rendered report and its title.
class TPageList {
  public:
    const std::string& Title() const { return title_; }
    void SetTitle(std::string title) { title_ = std::move(title); }

    int PageCount() const { return static_cast<int>(pages_.size()); }
    // Page 1 to PageCount; EListError-like platform::Exception for any other number.
    const TPageRef& GetPage(int pageNumber) const;
    void AddPage(TPageRef page);
    void Clear() { pages_.clear(); }

    // The saved-report file (see the top of this file). Save writes the whole file through a
    // temporary name (EFCreateError when that fails); Load replaces the title and pages
    // (EFOpenError when the file cannot be opened, EReadError when its bytes are no saved report,
    // the list unchanged then).
    void SaveToFile(const std::string& fileName) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& stream) const;
    // `what` names the source in the error message.
    void LoadFromStream(TStream& stream, const std::string& what = "stream");

  private:
    std::string title_;
    std::vector<TPageRef> pages_;
};

// The size of the saved-report header and the offset of its page count.
inline constexpr std::size_t kSavedReportHeaderSize = 128;
inline constexpr std::size_t kSavedReportPageCountOffset = 8;

// Text dump of a page for tests: one line per item in list order, numbers in units with at most
// one decimal, e.g.
//   text 100 250.5 "Empresa:" Arial 10 B clip 100,250.5,300,40
//   line 100 300 2000 300 w3
//   rect 100 100 500 200 w3
//   image 100 100 300 200 640x480
std::string DumpPage(const TReportPage& page);
// All pages, each under a line "page N WxH".
std::string DumpPages(const TPageList& pages);
// The texts of a page, one per line, in list order (what a reader of the page would see).
std::vector<std::string> PageTexts(const TReportPage& page);

}  // namespace platform::report
