// Display-list pages, the page list, its saved-report file and the text dump (see ReportPages.h).
//
// Page record layout, after its u32 length:
//   f64 width, f64 height, u32 item count, then per item a kind byte and its fields:
//   1 text:  f64 x, f64 y, font, u32 length + UTF-8 text, rect clip
//   2 image: rect dest, rect clip, u32 picture index
//   3 line:  f64 x1, y1, x2, y2, f64 pen width, u32 colour
//   4 rect:  rect, f64 pen width, u32 colour
//   font = u16 length + UTF-8 name, f64 size, u8 flags (1 bold, 2 italic), u32 colour
//   rect = f64 x, y, w, h
#include "platform/report/ReportPages.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QSaveFile>

#include "platform/core/Classes.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/Streams.h"

namespace platform::report {

namespace {

// The first 8 bytes of every saved report. The array holds exactly these 8 chars with no
// terminator, so `sizeof` gives 8 and the code copies and compares it by length, never as a C
// string.
constexpr char kSignature[8] = {'V', 'L', 'R', 'P', 'A', 'G', 'E', 'S'};
// Written at kVersionOffset and required on load: LoadFromStream refuses any other value, so a
// change to the record layout needs a new number here.
constexpr std::uint32_t kFormatVersion = 1;
// These offsets, with kSavedReportPageCountOffset (8) from the header, place the u32 fields of the
// 128-byte header; SaveToStream leaves all other header bytes zero.
constexpr std::size_t kVersionOffset = 12;
constexpr std::size_t kPictureCountOffset = 16;

// Kind byte before each stored item; ReadPage fails on any other value.
enum : std::uint8_t { kItemText = 1, kItemImage = 2, kItemLine = 3, kItemRect = 4 };
// Style bits of the font flags byte; Reader::Font fails when any other bit is set.
enum : std::uint8_t { kFontBold = 1, kFontItalic = 2 };

// Coordinates and sizes beyond this many units (100 m) are no page of ours.
constexpr double kMaxCoordinate = 1'000'000.0;
// The smallest encoded item (a line: kind byte, five doubles, colour), which bounds item counts.
constexpr std::size_t kMinItemBytes = 1 + 5 * 8 + 4;

// --- writing ---------------------------------------------------------------------------------

class Writer {
  public:
    // Writer builds the file in memory; every multi-byte value goes through a little-endian store
    // function.
    void U8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void U16(std::uint16_t v) { Put(&platform::StoreU16LE, v, 2); }
    void U32(std::uint32_t v) { Put(&platform::StoreU32LE, v, 4); }
    void F64(double v) { Put(&platform::StoreDoubleLE, v, 8); }
    // A u32 byte count followed by the raw bytes, read back by Reader::Text32.
    void Text32(const std::string& s) {
        U32(static_cast<std::uint32_t>(s.size()));
        bytes_ += s;
    }
    void Rect(const TRectF& r) {
        F64(r.X);
        F64(r.Y);
        F64(r.W);
        F64(r.H);
    }
    void Font(const TReportFont& f) {
        // The name is cut to at most 65535 bytes so that its length fits the u16 prefix
        // Reader::Font reads back.
        std::string name = f.Name.substr(0, 0xFFFF);
        U16(static_cast<std::uint16_t>(name.size()));
        bytes_ += name;
        F64(f.Size);
        U8(static_cast<std::uint8_t>((f.Bold ? kFontBold : 0) | (f.Italic ? kFontItalic : 0)));
        U32(f.Color);
    }
    void Append(const std::string& more) { bytes_ += more; }
    std::string& Bytes() { return bytes_; }

  private:
    // Stores into an 8-byte stack buffer, the size of the widest value, and appends only the first
    // n bytes.
    template <typename T>
    void Put(void (*store)(std::uint8_t*, T), T v, std::size_t n) {
        std::uint8_t buf[8];
        store(buf, v);
        bytes_.append(reinterpret_cast<const char*>(buf), n);
    }
    std::string bytes_;
};

// --- reading ---------------------------------------------------------------------------------

class Reader {
  public:
    // `what` is held by reference, so the caller's string must outlive this reader and every
    // sub-reader made from it.
    Reader(const std::uint8_t* data, std::size_t size, const std::string& what)
        : data_(data), size_(size), what_(what) {}

    // Every failed check ends here, so a damaged or foreign file always gives EReadError naming
    // the source.
    [[noreturn]] void Fail() const {
        throw EReadError("\"" + what_ + "\" is not a valid saved report");
    }
    std::size_t Left() const { return size_ - pos_; }
    // Compares against the bytes left instead of adding n to pos_, so a huge n from the file
    // cannot overflow the position.
    void Need(std::size_t n) const {
        if (n > Left()) Fail();
    }
    std::uint8_t U8() {
        Need(1);
        return data_[pos_++];
    }
    std::uint16_t U16() { return Take(&platform::LoadU16LE, 2); }
    std::uint32_t U32() { return Take(&platform::LoadU32LE, 4); }
    // Every double in the file passes this check, including font sizes and pen widths: NaN,
    // infinities and values beyond ±1,000,000 units fail.
    double F64() {
        double v = Take(&platform::LoadDoubleLE, 8);
        if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) Fail();
        return v;
    }
    std::string Bytes(std::size_t n) {
        Need(n);
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    // The length is checked by Need before the string is allocated, so a bogus length such as
    // 0xFFFFFFFF fails instead of allocating gigabytes.
    std::string Text32() { return Bytes(U32()); }
    TRectF Rect() {
        TRectF r;
        r.X = F64();
        r.Y = F64();
        r.W = F64();
        r.H = F64();
        return r;
    }
    TReportFont Font() {
        TReportFont f;
        f.Name = Bytes(U16());
        f.Size = F64();
        // Sizes must lie in (0, 1000] points; zero, negatives and larger sizes fail.
        if (f.Size <= 0 || f.Size > 1000) Fail();
        std::uint8_t flags = U8();
        if (flags & ~(kFontBold | kFontItalic)) Fail();
        f.Bold = (flags & kFontBold) != 0;
        f.Italic = (flags & kFontItalic) != 0;
        f.Color = U32();
        return f;
    }
    // A count of records of at least minBytes each, which the bytes left must be able to hold.
    std::uint32_t Count(std::size_t minBytes) {
        // Bounds the count before anyone reserves for it: with 100 bytes left and minBytes 45, at
        // most 2 records fit, so a count of 3 fails.
        std::uint32_t n = U32();
        if (n > Left() / minBytes) Fail();
        return n;
    }
    // A sub-reader over the next n bytes.
    Reader Sub(std::size_t n) {
        // The sub-reader sees only the next n bytes and the parent skips past them, so a record
        // that reads beyond its stated length fails inside the sub-reader instead of reading into
        // the next record.
        Need(n);
        Reader sub(data_ + pos_, n, what_);
        pos_ += n;
        return sub;
    }

  private:
    template <typename T>
    T Take(T (*load)(const std::uint8_t*), std::size_t n) {
        Need(n);
        T v = load(data_ + pos_);
        pos_ += n;
        return v;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    const std::string& what_;
};

// Decodes one page record from a reader limited to that record; image items refer to the picture
// table by index, so the table must be read first.
TPageRef ReadPage(Reader& in, const std::vector<TPictureRef>& pictures) {
    auto page = std::make_shared<TReportPage>();
    page->Width = in.F64();
    page->Height = in.F64();
    if (page->Width <= 0 || page->Height <= 0) in.Fail();
    // Each item takes at least kMinItemBytes, which caps the reserve below.
    std::uint32_t count = in.Count(kMinItemBytes);
    page->Items.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        switch (in.U8()) {
            case kItemText: {
                TTextItem t;
                t.X = in.F64();
                t.Y = in.F64();
                t.Font = in.Font();
                t.Text = in.Text32();
                t.Clip = in.Rect();
                page->Items.emplace_back(std::move(t));
                break;
            }
            case kItemImage: {
                TImageItem im;
                im.Dest = in.Rect();
                im.Clip = in.Rect();
                std::uint32_t index = in.U32();
                // The index must point into the picture table read before the pages.
                if (index >= pictures.size()) in.Fail();
                im.Picture = pictures[index];
                page->Items.emplace_back(std::move(im));
                break;
            }
            case kItemLine: {
                TLineItem l;
                l.X1 = in.F64();
                l.Y1 = in.F64();
                l.X2 = in.F64();
                l.Y2 = in.F64();
                l.PenWidth = in.F64();
                l.Color = in.U32();
                page->Items.emplace_back(l);
                break;
            }
            case kItemRect: {
                TRectItem r;
                r.Rect = in.Rect();
                r.PenWidth = in.F64();
                r.Color = in.U32();
                page->Items.emplace_back(r);
                break;
            }
            // An unknown kind byte stops the load, since the size of the item's fields is then
            // unknown.
            default:
                in.Fail();
        }
    }
    // Bytes left over mean the record length and its items disagree, so the record is refused.
    if (in.Left() != 0) in.Fail();
    return page;
}

// --- dump ------------------------------------------------------------------------------------

std::string Num(double v) {
    // One decimal, locale-independent; "-0" and a trailing ".0" are dropped.
    double rounded = std::round(v * 10.0) / 10.0;
    // Makes -0 print as 0: -0.04 rounds to -0.0, which equals 0, becomes +0, prints "0.0" and is
    // trimmed to "0".
    if (rounded == 0) rounded = 0;
    char buf[48];
    // to_chars ignores the locale, so the decimal point is always '.'; 250.46 rounds to 250.5 and
    // prints "250.5".
    auto r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, 1);
    std::string s(buf, r.ptr);
    // "100.0" becomes "100"; the size check keeps a result shorter than three characters as it is.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

std::string RectText(const TRectF& r) {
    return Num(r.X) + "," + Num(r.Y) + "," + Num(r.W) + "," + Num(r.H);
}

std::string ColorSuffix(std::uint32_t color) {
    // Black adds nothing to a dump line; any other colour adds " #RRGGBB" in upper-case hex, with
    // bits above the low 24 masked off.
    if (color == clBlack) return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, " #%06X", static_cast<unsigned>(color & 0xFFFFFF));
    return buf;
}

}  // namespace

// --- TPicture --------------------------------------------------------------------------------

std::shared_ptr<const TPicture> TPicture::FromFile(const std::string& fileName) {
    // Only EStreamError from loading becomes a null result; other exceptions propagate.
    TMemoryStream stream;
    try {
        stream.LoadFromFile(fileName);
    } catch (const EStreamError&) {
        return nullptr;
    }
    return FromBytes(std::string(stream.View()));
}

std::shared_ptr<const TPicture> TPicture::FromBytes(std::string bytes) {
    // Only the two formats reports use: JPEG (the logos) and PNG (pictures made in memory).
    static constexpr char kPng[] = "\x89PNG\r\n\x1a\n";
    const char* format = nullptr;
    // The 8-byte PNG signature or the JPEG start bytes FF D8 FF choose the decoder; anything else
    // is refused without decoding.
    if (bytes.compare(0, 8, kPng, 8) == 0)
        format = "png";
    else if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
             static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF)
        format = "jpeg";
    if (format == nullptr) return nullptr;
    // fromRawData does not copy, so `bytes` must stay in place until decoding ends; it is moved
    // into the picture only afterwards.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // With detection off, only the decoder chosen from the signature is tried.
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull()) return nullptr;
    return std::shared_ptr<const TPicture>(new TPicture(std::move(bytes), std::move(image)));
}

std::shared_ptr<const TPicture> TPicture::FromImage(const QImage& image) {
    // The PNG encoding becomes the picture's bytes, and the image is kept as given.
    if (image.isNull()) return nullptr;
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return nullptr;
    return std::shared_ptr<const TPicture>(
        new TPicture(std::string(data.constData(), static_cast<std::size_t>(data.size())), image));
}

// --- TPageList -------------------------------------------------------------------------------

const TPageRef& TPageList::GetPage(int pageNumber) const {
    // Page numbers are 1-based.
    if (pageNumber < 1 || pageNumber > PageCount())
        throw EListError("Página fora dos limites (" + std::to_string(pageNumber) + ")");
    return pages_[static_cast<std::size_t>(pageNumber - 1)];
}

void TPageList::AddPage(TPageRef page) {
    // Refusing null keeps every stored page non-null, which SaveToStream and DumpPages rely on
    // when they dereference pages.
    if (!page) throw Exception("Página vazia");
    pages_.push_back(std::move(page));
}

void TPageList::SaveToStream(TStream& stream) const {
    // Pictures are stored once each, in the order of their first use; equal bytes count as one.
    std::vector<const TPicture*> pictures;
    std::map<const TPicture*, std::uint32_t> indexOf;
    // Keys view bytes owned by the pictures, which the pages keep alive while saving.
    std::map<std::string_view, std::uint32_t> indexOfBytes;
    for (const TPageRef& page : pages_)
        for (const TPageItem& item : page->Items)
            if (const auto* im = std::get_if<TImageItem>(&item); im && im->Picture) {
                const TPicture* p = im->Picture.get();
                if (indexOf.count(p)) continue;
                auto same = indexOfBytes.find(p->Bytes());
                if (same != indexOfBytes.end()) {
                    indexOf[p] = same->second;
                    continue;
                }
                auto index = static_cast<std::uint32_t>(pictures.size());
                pictures.push_back(p);
                indexOf[p] = index;
                indexOfBytes[p->Bytes()] = index;
            }

    Writer out;
    // The header is zero-filled to its full size first, then its fields are stored at their
    // offsets.
    out.Bytes().assign(kSavedReportHeaderSize, '\0');
    std::memcpy(out.Bytes().data(), kSignature, sizeof kSignature);
    auto* header = reinterpret_cast<std::uint8_t*>(out.Bytes().data());
    platform::StoreU32LE(header + kSavedReportPageCountOffset, static_cast<std::uint32_t>(PageCount()));
    platform::StoreU32LE(header + kVersionOffset, kFormatVersion);
    platform::StoreU32LE(header + kPictureCountOffset, static_cast<std::uint32_t>(pictures.size()));

    // Title, then pictures, then pages: the same order LoadFromStream reads.
    out.Text32(title_);
    for (const TPicture* p : pictures) out.Text32(p->Bytes());
    for (const TPageRef& page : pages_) {
        // An image item without a picture shows nothing and is not stored.
        std::uint32_t stored = 0;
        for (const TPageItem& item : page->Items) {
            const auto* im = std::get_if<TImageItem>(&item);
            if (!im || im->Picture) ++stored;
        }
        // Each page is built in its own Writer so that its byte length can precede it.
        Writer rec;
        rec.F64(page->Width);
        rec.F64(page->Height);
        rec.U32(stored);
        for (const TPageItem& item : page->Items) {
            if (const auto* t = std::get_if<TTextItem>(&item)) {
                rec.U8(kItemText);
                rec.F64(t->X);
                rec.F64(t->Y);
                rec.Font(t->Font);
                rec.Text32(t->Text);
                rec.Rect(t->Clip);
            } else if (const auto* im = std::get_if<TImageItem>(&item)) {
                if (!im->Picture) continue;
                rec.U8(kItemImage);
                rec.Rect(im->Dest);
                rec.Rect(im->Clip);
                // at() cannot miss: the first pass indexed every non-null picture on every page.
                rec.U32(indexOf.at(im->Picture.get()));
            } else if (const auto* l = std::get_if<TLineItem>(&item)) {
                rec.U8(kItemLine);
                rec.F64(l->X1);
                rec.F64(l->Y1);
                rec.F64(l->X2);
                rec.F64(l->Y2);
                rec.F64(l->PenWidth);
                rec.U32(l->Color);
            } else if (const auto* r = std::get_if<TRectItem>(&item)) {
                rec.U8(kItemRect);
                rec.Rect(r->Rect);
                rec.F64(r->PenWidth);
                rec.U32(r->Color);
            }
        }
        out.U32(static_cast<std::uint32_t>(rec.Bytes().size()));
        out.Append(rec.Bytes());
    }
    stream.WriteBuffer(out.Bytes().data(), static_cast<std::int64_t>(out.Bytes().size()));
}

void TPageList::LoadFromStream(TStream& stream, const std::string& what) {
    // Reads from the current position to the end; the size is checked against MaxMemoryStreamSize
    // before the buffer is allocated.
    std::int64_t size = stream.Size() - stream.Position();
    if (size < 0 || size > MaxMemoryStreamSize) throw EReadError("\"" + what + "\" is not a valid saved report");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    stream.ReadBuffer(bytes.data(), size);

    Reader in(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), what);
    in.Need(kSavedReportHeaderSize);
    // The header fields are read in offset order: signature, page count (8), version (12), picture
    // count (16).
    Reader header = in.Sub(kSavedReportHeaderSize);
    if (header.Bytes(sizeof kSignature) != std::string(kSignature, sizeof kSignature)) in.Fail();
    std::uint32_t pageCount = header.U32();
    if (header.U32() != kFormatVersion) in.Fail();
    std::uint32_t pictureCount = header.U32();

    std::string title = in.Text32();
    // Each picture needs at least its 4-byte length prefix, so with 40 bytes left at most 10
    // pictures can be present.
    if (pictureCount > in.Left() / 4) in.Fail();
    std::vector<TPictureRef> pictures;
    pictures.reserve(pictureCount);
    for (std::uint32_t i = 0; i < pictureCount; ++i) {
        TPictureRef p = TPicture::FromBytes(in.Text32());
        // One picture that does not decode fails the whole load.
        if (!p) in.Fail();
        pictures.push_back(std::move(p));
    }
    if (pageCount > in.Left() / 4) in.Fail();
    std::vector<TPageRef> pages;
    pages.reserve(pageCount);
    for (std::uint32_t i = 0; i < pageCount; ++i) {
        // Each page is read inside its own length. Bytes after the last of pageCount records are
        // never examined.
        Reader rec = in.Sub(in.U32());
        pages.push_back(ReadPage(rec, pictures));
    }
    // Title and pages are replaced only after everything has parsed, so a failure leaves the list
    // unchanged.
    title_ = std::move(title);
    pages_ = std::move(pages);
}

void TPageList::SaveToFile(const std::string& fileName) const {
    TMemoryStream buffer;
    SaveToStream(buffer);
    // QSaveFile writes to a temporary file and replaces the target only on commit; a failed open,
    // a short write or a failed commit throws with Qt's error text.
    QSaveFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(buffer.Memory()), buffer.Size()) != buffer.Size() ||
        !file.commit())
        throw EFCreateError("Cannot create file \"" + fileName + "\". " +
                            file.errorString().toStdString());
}

// Reads the whole file into memory, and the file name becomes the source named in load errors.
void TPageList::LoadFromFile(const std::string& fileName) {
    TMemoryStream buffer;
    buffer.LoadFromFile(fileName);
    LoadFromStream(buffer, fileName);
}

// --- dump ------------------------------------------------------------------------------------

std::string DumpPage(const TReportPage& page) {
    std::string out;
    for (const TPageItem& item : page.Items) {
        if (const auto* t = std::get_if<TTextItem>(&item)) {
            out += "text " + Num(t->X) + " " + Num(t->Y) + " \"" + t->Text + "\" " + t->Font.Name +
                   " " + Num(t->Font.Size);
            if (t->Font.Bold || t->Font.Italic)
                out += std::string(" ") + (t->Font.Bold ? "B" : "") + (t->Font.Italic ? "I" : "");
            out += ColorSuffix(t->Font.Color);
            if (!t->Clip.Empty()) out += " clip " + RectText(t->Clip);
        } else if (const auto* im = std::get_if<TImageItem>(&item)) {
            out += "image " + Num(im->Dest.X) + " " + Num(im->Dest.Y) + " " + Num(im->Dest.W) + " " +
                   Num(im->Dest.H);
            // The pixel size is listed only when the item has a picture.
            if (im->Picture)
                out += " " + std::to_string(im->Picture->PixelWidth()) + "x" +
                       std::to_string(im->Picture->PixelHeight());
            if (!im->Clip.Empty()) out += " clip " + RectText(im->Clip);
        } else if (const auto* l = std::get_if<TLineItem>(&item)) {
            out += "line " + Num(l->X1) + " " + Num(l->Y1) + " " + Num(l->X2) + " " + Num(l->Y2) +
                   " w" + Num(l->PenWidth) + ColorSuffix(l->Color);
        } else if (const auto* r = std::get_if<TRectItem>(&item)) {
            out += "rect " + Num(r->Rect.X) + " " + Num(r->Rect.Y) + " " + Num(r->Rect.W) + " " +
                   Num(r->Rect.H) + " w" + Num(r->PenWidth) + ColorSuffix(r->Color);
        }
        out += '\n';
    }
    return out;
}

std::string DumpPages(const TPageList& pages) {
    std::string out;
    for (int i = 1; i <= pages.PageCount(); ++i) {
        // GetPage is 1-based, which matches the numbers printed in the dump.
        const TReportPage& page = *pages.GetPage(i);
        out += "page " + std::to_string(i) + " " + Num(page.Width) + "x" + Num(page.Height) + "\n";
        out += DumpPage(page);
    }
    return out;
}

// Only text items count; lines, rectangles and images add nothing.
std::vector<std::string> PageTexts(const TReportPage& page) {
    std::vector<std::string> texts;
    for (const TPageItem& item : page.Items)
        if (const auto* t = std::get_if<TTextItem>(&item)) texts.push_back(t->Text);
    return texts;
}

}  // namespace platform::report
