// Painting display-list pages: on any QPainter (the screen preview), on a paged device page by
// page (printers and PDF), into an image, and as a PDF file.
//
// The page's units are mapped onto the target rectangle; text is drawn as positioned glyphs of
// the pinned report fonts (ReportFonts.h), so lines sit exactly where the layout measured
// them on every device.
//
// The caller guarantees: a QGuiApplication exists; GUI thread only.
#pragma once

#include <string>
#include <vector>

#include <QImage>
#include <QRectF>

#include "platform/report/ReportPages.h"

class QPageLayout;
class QPainter;
class QPagedPaintDevice;

namespace platform::report {

// Paints the page's items into `target` (in the painter's current coordinates); paints no
// background.
void PaintPage(QPainter& painter, const TReportPage& page, const QRectF& target);

// The paper of a page, without margins.
QPageLayout PageLayoutFor(const TReportPage& page);

// The whole page at a device resolution (dots per inch), from the device's origin.
QRectF PageRectAt(const TReportPage& page, double dpi);

// Paints the pages on an open painter of a paged device (a printer or a PDF writer) whose
// resolution is `dpi`, one device page per page, each page full-bleed from the paper's corner.
void PaintPages(QPainter& painter, QPagedPaintDevice& device, double dpi,
                const std::vector<TPageRef>& pages);

// The page on a white image at the given resolution.
QImage RenderPage(const TReportPage& page, double dpi);

// Writes the pages as a PDF file with the list's title, whole or not at all (EFCreateError
// naming the file when it cannot be written). A list without pages gives one blank A4 page.
void SavePdf(const TPageList& pages, const std::string& fileName);

}  // namespace platform::report
