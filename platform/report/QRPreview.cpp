// The preview control and the preview interface (see QRPreview.h).
#include "platform/report/QRPreview.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "platform/report/PagePainter.h"

namespace platform::report {

namespace {

// The interface installed by SetPreviewInterface; it stays null until the application installs
// one, and it is not owned here.
TQRPreviewInterface* installedPreview = nullptr;

// Grey around the paper, in pixels.
constexpr int kPaperMargin = 12;

}  // namespace

// The paper: a widget the size of the zoomed page, painting the current page.
class TQRPreview::TPaper : public QWidget {
  public:
    // The paper starts without a parent; setWidget in the TQRPreview constructor puts it inside
    // the scroll area, which then owns it.
    explicit TPaper(TQRPreview& owner) : QWidget(nullptr), owner_(owner) {
        // Qt can skip clearing the background first, because paintEvent fills the dirty rectangle
        // with white itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::white);
        TQRPrinter* printer = owner_.printer_;
        // The printer and page number are read from the owner on each paint. With no printer, or
        // page number 0 (no pages yet), only blank white paper shows.
        if (printer == nullptr || owner_.pageNumber_ < 1 || owner_.pageNumber_ > printer->PageCount())
            return;
        // The page is scaled into the widget's whole rectangle, whose size UpdatePaper derived
        // from the page size and the zoom.
        PaintPage(painter, *printer->GetPage(owner_.pageNumber_), QRectF(rect()));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) emit owner_.PageClicked(event->modifiers());
    }

  private:
    TQRPreview& owner_;
};

// The UpdatePaper call at the end gives the paper an A4 shape at 100% before any printer is
// attached.
TQRPreview::TQRPreview(QWidget* parent) : QScrollArea(parent), paper_(new TPaper(*this)) {
    setBackgroundRole(QPalette::Dark);
    setAlignment(Qt::AlignCenter);
    setWidget(paper_);
    // The paper keeps its own zoomed size. The scroll area scrolls when the paper is larger than
    // the viewport, and the alignment centres it when it is smaller.
    setWidgetResizable(false);
    UpdatePaper();
}

TQRPreview::~TQRPreview() = default;

void TQRPreview::SetQRPrinter(TQRPrinter* printer) {
    // Every connection from the previous printer to this preview is dropped, so its signals stop
    // arriving.
    if (printer_ != nullptr) disconnect(printer_, nullptr, this, nullptr);
    printer_ = printer;
    pageNumber_ = 0;
    if (printer != nullptr) {
        connect(printer, &TQRPrinter::PageAvailable, this, [this](int page) {
            // The first page that reaches an empty preview is shown at once; later pages leave the
            // current page as it is.
            if (pageNumber_ == 0) SetPageNumber(1);
            emit PageAvailable(page);
        });
        connect(printer, &TQRPrinter::ProgressUpdate, this, &TQRPreview::ProgressUpdate);
        if (printer->PageCount() > 0) {
            SetPageNumber(1);
            // Pages that were ready before the attach are announced once the caller connected.
            int ready = printer->PageCount();
            // The replay runs from a zero-delay timer, so it happens after the caller returns and
            // connects to PageAvailable. The guard skips it if the printer was destroyed or
            // replaced meanwhile. The count is taken now, and pages added later come through the
            // direct connection.
            QPointer<TQRPrinter> guard(printer);
            QTimer::singleShot(0, this, [this, guard, ready] {
                if (guard == nullptr || guard != printer_) return;
                for (int page = 1; page <= ready; ++page) emit PageAvailable(page);
            });
        }
    }
    UpdatePaper();
}

void TQRPreview::SetPageNumber(int pageNumber) {
    TQRPrinter* printer = printer_.data();
    int count = printer != nullptr ? printer->PageCount() : 0;
    // With 5 pages, 0 becomes 1 and 9 becomes 5; with no printer or no pages the result is 0
    // whatever is asked.
    pageNumber_ = count == 0 ? 0 : std::clamp(pageNumber, 1, count);
    UpdatePaper();
}

void TQRPreview::SetZoom(int percent) {
    zoom_ = std::clamp(percent, 1, kMaxZoom);
    UpdatePaper();
}

QSizeF TQRPreview::PageSizeMm() const {
    TQRPrinter* printer = printer_.data();
    if (printer != nullptr && pageNumber_ >= 1 && pageNumber_ <= printer->PageCount()) {
        const TReportPage& page = *printer->GetPage(pageNumber_);
        // Page sizes are in report units, and dividing by kUnitsPerMm gives millimetres.
        return QSizeF(page.Width / kUnitsPerMm, page.Height / kUnitsPerMm);
    }
    return QSizeF(kA4Width / kUnitsPerMm, kA4Height / kUnitsPerMm);
}

// There are 25.4 mm per inch, so 96 logical dpi gives about 3.78 pixels per millimetre.
double TQRPreview::PixelsPerMm() const { return logicalDpiX() / 25.4; }

void TQRPreview::ZoomToFit() {
    QSizeF mm = PageSizeMm();
    QSize area = viewport()->size() - QSize(2 * kPaperMargin, 2 * kPaperMargin);
    double zx = area.width() / (mm.width() * PixelsPerMm());
    double zy = area.height() / (mm.height() * PixelsPerMm());
    // The smaller ratio keeps both dimensions inside the view: ratios 0.8 and 1.25 give 80%. Floor
    // avoids going over by a fraction, and a tiny viewport still gets 1%.
    SetZoom(std::max(1, static_cast<int>(std::floor(std::min(zx, zy) * 100))));
}

void TQRPreview::ZoomToWidth() {
    QSizeF mm = PageSizeMm();
    // The width of a vertical scroll bar is reserved, because a page zoomed to the width may be
    // taller than the view, and the bar would then take its width from the viewport.
    int scrollBar = verticalScrollBar()->sizeHint().width();
    double width = viewport()->width() - 2 * kPaperMargin - scrollBar;
    SetZoom(std::max(1, static_cast<int>(std::floor(width / (mm.width() * PixelsPerMm()) * 100))));
}

void TQRPreview::UpdatePaper() {
    QSizeF mm = PageSizeMm();
    // Example: a page 210 mm wide at 96 dpi and 100% zoom gives about 794 pixels.
    double scale = PixelsPerMm() * zoom_ / 100.0;
    paper_->resize(std::max(1, static_cast<int>(std::lround(mm.width() * scale))),
                   std::max(1, static_cast<int>(std::lround(mm.height() * scale))));
    // A resize to the same size repaints nothing, so a page change at an unchanged size still
    // needs this update.
    paper_->update();
}

void SetPreviewInterface(TQRPreviewInterface* preview) { installedPreview = preview; }
TQRPreviewInterface* PreviewInterface() { return installedPreview; }

}  // namespace platform::report

// The meta-object code of the class compiled here, so that its signals and the code that calls
// them live in one file.
#include "moc_QRPreview.cpp"
