// Painting display-list pages (see PagePainter.h).
#include "platform/report/PagePainter.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include "platform/core/Streams.h"
#include "platform/report/ReportFonts.h"

namespace platform::report {

namespace {

// Used both as the PDF writer's resolution and as the dpi passed to PaintPages, so the page
// rectangles computed by PageRectAt match the device's dots exactly.
constexpr int kPdfResolution = 1200;

// Unpacks a 0xRRGGBB value: 0x336699 gives red 0x33, green 0x66, blue 0x99; bits above the low 24
// are ignored.
QColor ColorOf(std::uint32_t rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QRectF ToQt(const TRectF& r) { return QRectF(r.X, r.Y, r.W, r.H); }

}  // namespace

QPageLayout PageLayoutFor(const TReportPage& page) {
    // Converts the page's units to millimetres; a landscape page then swaps the two sides below,
    // because QPageLayout expects the portrait size together with a Landscape orientation.
    QPageSize size(QSizeF(page.Width / kUnitsPerMm, page.Height / kUnitsPerMm), QPageSize::Millimeter);
    // A page 297 mm wide and 210 mm high becomes a 210 x 297 page size marked Landscape; a square
    // page stays Portrait.
    auto orientation =
        page.Width > page.Height ? QPageLayout::Landscape : QPageLayout::Portrait;
    if (orientation == QPageLayout::Landscape)
        size = QPageSize(QSizeF(page.Height / kUnitsPerMm, page.Width / kUnitsPerMm),
                         QPageSize::Millimeter);
    return QPageLayout(size, orientation, QMarginsF(0, 0, 0, 0));
}

void PaintPage(QPainter& painter, const TReportPage& page, const QRectF& target) {
    TReportFonts& fonts = TReportFonts::Instance();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Maps page units onto the target: after this, the point (page.Width, page.Height) lands on
    // the target's bottom-right corner.
    painter.translate(target.topLeft());
    painter.scale(target.width() / page.Width, target.height() / page.Height);
    painter.setBrush(Qt::NoBrush);
    for (const TPageItem& item : page.Items) {
        // Each item is painted between save and restore, so its clip and pen never carry over to
        // the next item.
        painter.save();
        if (const auto* t = std::get_if<TTextItem>(&item)) {
            if (!t->Clip.Empty()) painter.setClipRect(ToQt(t->Clip), Qt::IntersectClip);
            painter.setPen(ColorOf(t->Font.Color));
            QString text = QString::fromStdString(t->Text);
            // Item Y is the top of the text line; adding the font's ascent puts the glyph run on
            // its baseline.
            painter.drawGlyphRun(QPointF(t->X, t->Y + fonts.Ascent(t->Font)),
                                 fonts.GlyphRun(t->Font, text));
        } else if (const auto* im = std::get_if<TImageItem>(&item)) {
            // An image item without a picture paints nothing.
            if (im->Picture) {
                if (!im->Clip.Empty()) painter.setClipRect(ToQt(im->Clip), Qt::IntersectClip);
                painter.drawImage(ToQt(im->Dest), im->Picture->Image());
            }
        } else if (const auto* l = std::get_if<TLineItem>(&item)) {
            // Square caps extend each end of the line by half the pen width.
            painter.setPen(QPen(ColorOf(l->Color), l->PenWidth, Qt::SolidLine, Qt::SquareCap));
            painter.drawLine(QPointF(l->X1, l->Y1), QPointF(l->X2, l->Y2));
        } else if (const auto* r = std::get_if<TRectItem>(&item)) {
            painter.setPen(QPen(ColorOf(r->Color), r->PenWidth, Qt::SolidLine, Qt::SquareCap,
                                Qt::MiterJoin));
            painter.drawRect(ToQt(r->Rect));
        }
        painter.restore();
    }
    painter.restore();
}

QRectF PageRectAt(const TReportPage& page, double dpi) {
    // Page units to device dots: a page 210 mm wide at 1200 dpi is 210 * 1200 / 25.4 ≈ 9921 dots
    // wide, whatever the units per millimetre are.
    double scale = dpi / (kUnitsPerMm * 25.4);
    return QRectF(0, 0, page.Width * scale, page.Height * scale);
}

void PaintPages(QPainter& painter, QPagedPaintDevice& device, double dpi,
                const std::vector<TPageRef>& pages) {
    const TReportPage* previous = nullptr;
    for (const TPageRef& page : pages) {
        // The first page uses the layout the caller set on the device; later pages change it only
        // when their size differs, and before newPage so the new page gets that paper.
        if (previous != nullptr) {
            if (page->Width != previous->Width || page->Height != previous->Height)
                device.setPageLayout(PageLayoutFor(*page));
            device.newPage();
        }
        previous = page.get();
        PaintPage(painter, *page, PageRectAt(*page, dpi));
    }
}

QImage RenderPage(const TReportPage& page, double dpi) {
    QRectF rect = PageRectAt(page, dpi);
    // Adding 0.5 rounds each side to the nearest pixel; the page is then stretched to the rounded
    // image size.
    QImage image(static_cast<int>(rect.width() + 0.5), static_cast<int>(rect.height() + 0.5),
                 QImage::Format_RGB32);
    // PaintPage paints no background, so the white comes from this fill.
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintPage(painter, page, QRectF(0, 0, image.width(), image.height()));
    return image;
}

void SavePdf(const TPageList& pages, const std::string& fileName) {
    std::vector<TPageRef> list;
    // Pages are numbered from 1 in the list.
    for (int i = 1; i <= pages.PageCount(); ++i) list.push_back(pages.GetPage(i));
    if (list.empty()) list.push_back(std::make_shared<TReportPage>());

    // QSaveFile writes aside and replaces the target only on commit, so a failure thrown before
    // commit leaves no partial file.
    QSaveFile file(QString::fromStdString(fileName));
    auto fail = [&](const QString& why) {
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + why.toStdString());
    };
    if (!file.open(QIODevice::WriteOnly)) fail(file.errorString());
    {
        // The writer lives in this block so it is destroyed, finishing the PDF, before the file is
        // committed.
        QPdfWriter writer(&file);
        writer.setResolution(kPdfResolution);
        writer.setTitle(QString::fromStdString(pages.Title()));
        writer.setCreator(QStringLiteral("Velantrisk 2022"));
        writer.setPageLayout(PageLayoutFor(*list.front()));
        QPainter painter;
        if (!painter.begin(&writer)) fail(QStringLiteral("The PDF writer did not start"));
        PaintPages(painter, writer, kPdfResolution, list);
        painter.end();
    }
    if (!file.commit()) fail(file.errorString());
}

}  // namespace platform::report
