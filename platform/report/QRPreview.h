// The screen preview control of the report layer, and the preview interface through which a
// report's Preview reaches the application's preview window.
//
// TQRPreview shows one page of a report printer in a scroll area: white paper on grey, at a
// zoom in percent of the page's real size on the screen. It follows the printer: each page the
// printer finishes is announced as PageAvailable (pages the printer already held when it was
// attached are announced too, after the caller has had the chance to connect), and the
// printer's progress as ProgressUpdate. A click on the paper is announced with its keyboard
// modifiers; what it does is the window's choice.
//
// Not thread-safe; GUI thread only.
#pragma once

#include <QPointer>
#include <QScrollArea>

#include "platform/report/QRPrinter.h"

namespace platform::report {

class TQRPreview : public QScrollArea {
    Q_OBJECT
  public:
    explicit TQRPreview(QWidget* parent = nullptr);
    ~TQRPreview() override;

    void SetQRPrinter(TQRPrinter* printer);
    TQRPrinter* QRPrinter() const { return printer_; }

    // 1 to the printer's page count (0 while it has none); a number outside is brought inside.
    int PageNumber() const { return pageNumber_; }
    void SetPageNumber(int pageNumber);
    // Percent of the real size, from 1 up to kMaxZoom.
    int Zoom() const { return zoom_; }
    void SetZoom(int percent);
    // The zoom that shows the whole page in the visible area, or its whole width.
    void ZoomToFit();
    void ZoomToWidth();

    static constexpr int kMaxZoom = 1000;

  signals:
    void PageAvailable(int pageNumber);
    void ProgressUpdate(int percent);
    void PageClicked(Qt::KeyboardModifiers modifiers);

  private:
    class TPaper;
    friend class TPaper;
    void UpdatePaper();
    QSizeF PageSizeMm() const;
    double PixelsPerMm() const;

    QPointer<TQRPrinter> printer_;
    TPaper* paper_;
    int pageNumber_ = 0;
    int zoom_ = 100;
};

// What a report's Preview calls: the application installs its own (the preview window).
class TQRPreviewInterface {
  public:
    virtual ~TQRPreviewInterface() = default;
    // Shows the printer's pages without blocking and answers the window.
    virtual QWidget* Show(TQRPrinter& printer) = 0;
    // Shows the printer's pages and returns when the window is closed.
    virtual QWidget* ShowModal(TQRPrinter& printer) = 0;
};

// The installed interface (none at start); the caller keeps it alive.
void SetPreviewInterface(TQRPreviewInterface* preview);
TQRPreviewInterface* PreviewInterface();

}  // namespace platform::report
