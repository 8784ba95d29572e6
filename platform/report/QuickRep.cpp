// The report component, its bands and elements, and the engine that lays them out into pages
// (see QuickRep.h for the rules).
//
// The engine keeps one page open at a time: a cursor (y) in the current column, the column's
// top under the page header, and whether a body band (detail, child of a body band, sub-detail)
// already sits in the column and on the page; a page is handed to the report printer when the
// next one starts or the report ends.
#include "platform/report/QuickRep.h"

#include <algorithm>
#include <cmath>

#include <QString>

#include "platform/core/Exceptions.h"
#include "platform/report/QRPreview.h"
#include "platform/report/QRPrinter.h"
#include "platform/report/ReportFonts.h"

namespace platform::report {

namespace {

// Pictures without a resolution of their own print at this many pixels per inch.
constexpr double kPicturePixelsPerInch = 96.0;
// Rounding slack when comparing positions in units.
constexpr double kEpsilon = 1e-6;

// Each side that is turned on becomes its own line along the box edge, so a four-sided frame is
// four lines whose ends meet at the corners.
void AddFrame(TReportPage& page, const TQRFrame& frame, const TRectF& box) {
    auto line = [&](double x1, double y1, double x2, double y2) {
        page.Items.emplace_back(TLineItem{x1, y1, x2, y2, frame.Width, frame.Color});
    };
    if (frame.DrawTop) line(box.X, box.Y, box.Right(), box.Y);
    if (frame.DrawBottom) line(box.X, box.Bottom(), box.Right(), box.Bottom());
    if (frame.DrawLeft) line(box.X, box.Y, box.X, box.Bottom());
    if (frame.DrawRight) line(box.Right(), box.Y, box.Right(), box.Bottom());
}

// The lines of a text element for a box width, and their widths.
struct TTextLines {
    std::vector<QString> Lines;
    std::vector<double> Widths;
    // Height of one line; every line takes this much, empty ones included.
    double LineHeight = 0;
    double MaxWidth = 0;
};

TTextLines LayOutText(TQRCustomText& element, TPrintContext& context, double boxWidth) {
    TReportFonts& fonts = TReportFonts::Instance();
    TTextLines result;
    QString text = QString::fromStdString(element.PrintText(context));
    // Only a word-wrapped text without AutoSize wraps at the box width; in every other case
    // BreakLines gets 0.
    double wrapWidth = element.WordWrap && !element.AutoSize ? boxWidth : 0;
    result.Lines = BreakLines(text, element.Font, wrapWidth, element.WordWrap);
    result.LineHeight = fonts.LineHeight(element.Font);
    for (const QString& line : result.Lines) {
        double w = fonts.TextWidth(element.Font, line);
        result.Widths.push_back(w);
        result.MaxWidth = std::max(result.MaxWidth, w);
    }
    return result;
}

}  // namespace

// --- elements --------------------------------------------------------------------------------

TQRPrintable::TQRPrintable(TQRCustomBand* band) : TComponent(band), band_(band) {
    if (band == nullptr) throw Exception("Um elemento de relatório precisa de uma banda");
}

void TQRPrintable::SetBounds(int left, int top, int width, int height) {
    Left = left;
    Top = top;
    Width = width;
    Height = height;
}

double TQRPrintable::NeededHeight(TPrintContext&) { return Height; }

double TQRCustomText::NeededHeight(TPrintContext& context) {
    if (!AutoStretch) return Height;
    TTextLines lines = LayOutText(*this, context, Width);
    // Example: 4 lines of 5 units in an element designed 12 high need 20; a single line still
    // needs the design height of 12.
    return std::max<double>(Height, lines.LineHeight * static_cast<double>(lines.Lines.size()));
}

TRectF TQRCustomText::Print(TPrintContext& context, TReportPage& page, const TRectF& box) {
    TTextLines lines = LayOutText(*this, context, box.W);
    TRectF used = box;
    if (AutoSize) {
        // AutoSize makes the box as wide as the widest line, then moves it so the aligned edge
        // stays put: right keeps the right edge, centre keeps the centre.
        used.W = lines.MaxWidth;
        if (Alignment == TAlignment::taRightJustify)
            used.X = box.Right() - used.W;
        else if (Alignment == TAlignment::taCenter)
            used.X = box.X + (box.W - used.W) / 2;
    }
    for (std::size_t i = 0; i < lines.Lines.size(); ++i) {
        double top = used.Y + lines.LineHeight * static_cast<double>(i);
        // Lines that would pass the box's bottom are dropped, except the first, which prints even
        // when the box is shorter than one line.
        if (i > 0 && top + lines.LineHeight > used.Bottom() + kEpsilon) break;
        // Empty lines still take their height but add no item.
        if (lines.Lines[i].isEmpty()) continue;
        double x = used.X;
        if (Alignment == TAlignment::taRightJustify)
            x = used.Right() - lines.Widths[i];
        else if (Alignment == TAlignment::taCenter)
            x = used.X + (used.W - lines.Widths[i]) / 2;
        TTextItem item;
        item.X = x;
        item.Y = top;
        item.Font = Font;
        item.Text = lines.Lines[i].toStdString();
        // Without AutoSize each line is clipped to the box width and its own line height, so text
        // wider than the element is cut off.
        if (!AutoSize) item.Clip = TRectF{used.X, top, used.W, lines.LineHeight};
        page.Items.emplace_back(std::move(item));
    }
    return used;
}

void TQRBoundText::Notification(TComponent* component, TOperation operation) {
    TQRCustomText::Notification(component, operation);
    if (operation == TOperation::opRemove) binding_.Forget(component);
}

std::string TQRDBText::PrintText(TPrintContext&) {
    TRowSource* source = BoundSource();
    // No source, no field name or a null value all print empty text.
    if (source == nullptr || DataField.empty()) return {};
    TFieldValue value = source->FieldValue(DataField);
    return value.IsNull ? std::string() : value.Text;
}

std::string TQRMemo::PrintText(TPrintContext&) {
    std::string text;
    // Lines are joined with a newline between each pair, none after the last.
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += Lines[i];
    }
    return text;
}

bool TQRImage::LoadFromFile(const std::string& fileName) {
    Picture = TPicture::FromFile(fileName);
    // Picture is replaced even when loading fails, so a failed load also drops an earlier picture.
    return Picture != nullptr;
}

TRectF TQRImage::Print(TPrintContext&, TReportPage& page, const TRectF& box) {
    // Without a picture nothing is drawn, but the box is still returned so the element's frame is
    // drawn.
    if (!Picture) return box;
    TImageItem item;
    item.Picture = Picture;
    if (Stretch) {
        item.Dest = box;
    } else {
        // At 96 pixels per inch one pixel is 25.4/96, about 0.265 mm, turned into report units.
        double unitsPerPixel = kUnitsPerMm * 25.4 / kPicturePixelsPerInch;
        double w = Picture->PixelWidth() * unitsPerPixel;
        double h = Picture->PixelHeight() * unitsPerPixel;
        // An unstretched picture keeps its natural size, centred in the box or at its top-left,
        // and the clip keeps any overflow inside the box.
        item.Dest = Center ? TRectF{box.X + (box.W - w) / 2, box.Y + (box.H - h) / 2, w, h}
                           : TRectF{box.X, box.Y, w, h};
        item.Clip = box;
    }
    page.Items.emplace_back(std::move(item));
    return box;
}

TRectF TQRShape::Print(TPrintContext&, TReportPage& page, const TRectF& box) {
    switch (Shape) {
        case TQRShapeType::qrsRectangle:
            page.Items.emplace_back(TRectItem{box, PenWidth, Color});
            break;
        case TQRShapeType::qrsHorLine: {
            // Both line shapes run through the middle of the box.
            double y = box.Y + box.H / 2;
            page.Items.emplace_back(TLineItem{box.X, y, box.Right(), y, PenWidth, Color});
            break;
        }
        case TQRShapeType::qrsVertLine: {
            double x = box.X + box.W / 2;
            page.Items.emplace_back(TLineItem{x, box.Y, x, box.Bottom(), PenWidth, Color});
            break;
        }
    }
    return box;
}

// --- bands -----------------------------------------------------------------------------------

TQRCustomBand::TQRCustomBand(TQuickRep* report, TQRBandType type)
    : TComponent(report), report_(report), type_(type) {
    if (report == nullptr) throw Exception("Uma banda precisa de um relatório");
}

TQRCustomBand::~TQRCustomBand() {
    // The elements go first, while the band they name is whole.
    DestroyComponents();
    // The child's link back to this band is cleared, so the child's destructor does not write to a
    // destroyed band.
    if (child_ != nullptr) child_->parent_ = nullptr;
}

// Elements are the owned components that are printables, in component order; other components are
// skipped.
std::vector<TQRPrintable*> TQRCustomBand::Elements() const {
    std::vector<TQRPrintable*> elements;
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* element = dynamic_cast<TQRPrintable*>(Components(i))) elements.push_back(element);
    return elements;
}

TRowSource* TQRCustomBand::RowSource() const { return report_->RowSource(); }

TQRBand::TQRBand(TQuickRep* report, TQRBandType type) : TQRCustomBand(report, type) {
    // Child and sub-detail bands are built only through their own classes, which keep the links
    // those types need.
    if (type == TQRBandType::rbChild || type == TQRBandType::rbSubDetail)
        throw Exception("Bandas filhas e de sub-detalhe têm classes próprias");
}

TQRChildBand::TQRChildBand(TQuickRep* report, TQRCustomBand* parent)
    : TQRCustomBand(report, TQRBandType::rbChild), parent_(parent) {
    // A band may have only one child; a missing parent or a second child is refused before any
    // link is made.
    if (parent == nullptr || parent->child_ != nullptr)
        throw Exception("A banda mãe já tem uma banda filha");
    parent->child_ = this;
}

TQRChildBand::~TQRChildBand() {
    // The parent stops naming this child; the link is null when the parent went first.
    if (parent_ != nullptr) parent_->child_ = nullptr;
}

TRowSource* TQRChildBand::RowSource() const {
    // A child prints against its parent's rows; a child whose parent is gone uses the report's
    // source.
    return parent_ != nullptr ? parent_->RowSource() : TQRCustomBand::RowSource();
}

TQRSubDetail::TQRSubDetail(TQuickRep* report) : TQRCustomBand(report, TQRBandType::rbSubDetail) {}

void TQRSubDetail::Notification(TComponent* component, TOperation operation) {
    TQRCustomBand::Notification(component, operation);
    if (operation == TOperation::opRemove) binding_.Forget(component);
}

// --- the engine ------------------------------------------------------------------------------

class TReportEngine {
  public:
    explicit TReportEngine(TQuickRep& report);
    void Run();

  private:
    // Page spans the printable width from the left margin; Column spans only the current column.
    enum class TArea { Page, Column };
    struct TPlaced {
        TQRPrintable* Element;
        double Shift = 0;
        // The height the element will print at, never below its design height; Shift is how far it
        // moves down.
        double Height = 0;
    };

    void PrintRecord();
    void PrintBand(TQRCustomBand& band, TArea area, bool body);
    std::vector<TPlaced> Measure(TQRCustomBand& band, TPrintContext& context, double& height);
    void StartPage();
    void FinishPage();
    void NextColumn();
    double ColumnX() const {
        return rep_.Page.LeftMargin + column_ * (columnWidth_ + rep_.Page.ColumnSpace);
    }
    // Drops what a band too tall for an empty column put below the bottom margin.
    void CutBelowBottom(std::size_t firstItem);

    TQuickRep& rep_;
    TQRPrinter& out_;
    // Only the first band of each of these kinds is used; later ones of the same kind are ignored.
    TQRCustomBand* pageHeader_ = nullptr;
    TQRCustomBand* columnHeader_ = nullptr;
    TQRCustomBand* detail_ = nullptr;
    std::vector<TQRSubDetail*> subDetails_;

    // The open page, null after FinishPage until the next StartPage.
    std::shared_ptr<TReportPage> page_;
    int columns_ = 1;
    int column_ = 0;
    double printableWidth_ = 0;
    double columnWidth_ = 0;
    double bottom_ = 0;
    double y_ = 0;
    // The y where each column's content starts: right under the page header.
    double columnTop_ = 0;
    bool bodyOnPage_ = false;
    // A band that overflows a column still empty of body prints there anyway, so a too-tall band
    // cannot move on forever.
    bool bodyInColumn_ = false;
};

TReportEngine::TReportEngine(TQuickRep& report) : rep_(report), out_(report.QRPrinter()) {
    for (TQRCustomBand* band : rep_.Bands()) {
        switch (band->BandType()) {
            case TQRBandType::rbPageHeader:
                if (pageHeader_ == nullptr) pageHeader_ = band;
                break;
            case TQRBandType::rbColumnHeader:
                if (columnHeader_ == nullptr) columnHeader_ = band;
                break;
            case TQRBandType::rbDetail:
                if (detail_ == nullptr) detail_ = band;
                break;
            case TQRBandType::rbSubDetail:
                subDetails_.push_back(static_cast<TQRSubDetail*>(band));
                break;
            case TQRBandType::rbChild:
                break;
        }
    }
    const TQRPageSettings& page = rep_.Page;
    columns_ = std::max(1, page.Columns);
    printableWidth_ = std::max(0.0, page.PaperWidth - page.LeftMargin - page.RightMargin);
    columnWidth_ =
        std::max(0.0, (printableWidth_ - (columns_ - 1) * page.ColumnSpace) / columns_);
    // Once a column holds a body band, no later one may pass this y.
    bottom_ = page.PaperHeight - page.BottomMargin;
}

void TReportEngine::Run() {
    out_.BeginRender(&rep_, rep_.ReportTitle);
    // Page numbers restart for each render.
    rep_.pageNumber_ = 0;
    try {
        bool print = true;
        // BeforePrint can cancel the whole report: no page is made, AfterPrint is not called, and
        // the render ends with no pages.
        if (rep_.BeforePrint) rep_.BeforePrint(rep_, print);
        if (print) {
            TRowSource* source = rep_.RowSource();
            if (source != nullptr) {
                source->Open();
                source->First();
            }
            // Without a source there is nothing to be empty; with one, Eof right after First means
            // no rows.
            bool empty = source != nullptr && source->Eof();
            if (!empty || rep_.PrintIfEmpty) {
                StartPage();
                if (source == nullptr) {
                    // Without a source the body prints once.
                    PrintRecord();
                } else {
                    int count = source->RecordCount();
                    int done = 0;
                    while (!source->Eof()) {
                        PrintRecord();
                        ++done;
                        // Progress stops at 99 so that 100 comes only from EndRender: 3 rows done
                        // of 8 give 37. A count of 0 or less gives no progress.
                        if (count > 0) out_.SetProgress(std::min(99, done * 100 / count));
                        source->Next();
                    }
                }
                // The last page is handed to the printer only here.
                FinishPage();
            }
            if (rep_.AfterPrint) rep_.AfterPrint(rep_);
        }
    } catch (...) {
        // Any failure drops the open page, empties the printer and rethrows, so no partial report
        // remains.
        page_.reset();
        out_.AbandonRender();
        throw;
    }
    out_.EndRender();
}

void TReportEngine::PrintRecord() {
    if (detail_ != nullptr) PrintBand(*detail_, TArea::Column, true);
    for (TQRSubDetail* sub : subDetails_) {
        TRowSource* source = sub->RowSource();
        if (!sub->Enabled || source == nullptr) continue;
        source->Open();
        // After the detail, each enabled sub-detail prints one band per row of its own source, for
        // every master row.
        for (source->First(); !source->Eof(); source->Next()) PrintBand(*sub, TArea::Column, true);
    }
}

std::vector<TReportEngine::TPlaced> TReportEngine::Measure(TQRCustomBand& band,
                                                           TPrintContext& context,
                                                           double& height) {
    std::vector<TPlaced> placed;
    for (TQRPrintable* element : band.Elements())
        if (element->Enabled)
            placed.push_back({element, 0, std::max<double>(element->Height,
                                                           element->NeededHeight(context))});
    // Elements wholly below a grown (or moved) one and overlapping it across move down with it.
    std::vector<std::size_t> order(placed.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting by top means each element is compared only with those above it, whose shifts are
    // already final; equal tops keep their design order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return placed[a].Element->Top < placed[b].Element->Top;
    });
    for (std::size_t oi = 0; oi < order.size(); ++oi) {
        TPlaced& e = placed[order[oi]];
        const TQRPrintable& ee = *e.Element;
        for (std::size_t oj = 0; oj < oi; ++oj) {
            const TPlaced& g = placed[order[oj]];
            const TQRPrintable& ge = *g.Element;
            // How far the earlier element's lower edge went down: its shift plus its growth.
            double moved = g.Shift + (g.Height - ge.Height);
            // Only an element that grew or moved, and ends at or above this one's top, can push
            // it.
            if (moved <= 0 || ge.Top + ge.Height > ee.Top) continue;
            // Zero-width elements count as 1 wide, so thin lines still push. Example: Left 10,
            // Width 20 overlaps an element at Left 25.
            bool across = ge.Left < ee.Left + std::max(1, ee.Width) &&
                          ee.Left < ge.Left + std::max(1, ge.Width);
            // The largest push wins; pushes are not added together.
            if (across) e.Shift = std::max(e.Shift, moved);
        }
    }
    double lowestBefore = 0, lowestAfter = 0;
    for (const TPlaced& p : placed) {
        lowestBefore = std::max<double>(lowestBefore, p.Element->Top + p.Element->Height);
        lowestAfter = std::max(lowestAfter, p.Element->Top + p.Shift + p.Height);
    }
    height = band.Height;
    if (lowestAfter > lowestBefore + kEpsilon)
        height = std::max<double>(band.Height,
                                  lowestAfter + std::max(0.0, band.Height - lowestBefore));
    return placed;
}

void TReportEngine::PrintBand(TQRCustomBand& band, TArea area, bool body) {
    if (!band.Enabled) return;
    bool print = true;
    if (band.BeforePrint) band.BeforePrint(band, print);
    if (!print) {
        // A cancelled band still gets AfterPrint with false, takes no space, and its child band is
        // skipped.
        if (band.AfterPrint) band.AfterPrint(band, false);
        return;
    }
    TPrintContext context{rep_, band.RowSource()};
    double height = 0;
    std::vector<TPlaced> placed = Measure(band, context, height);
    if (body) {
        // ForceNewPage starts a new page only when this one already holds a body band, so no empty
        // page is made.
        if (band.ForceNewPage && bodyOnPage_) {
            FinishPage();
            StartPage();
        } else if (bodyInColumn_ && y_ + height > bottom_ + kEpsilon) {
            NextColumn();
        }
    }
    double x = area == TArea::Column ? ColumnX() : rep_.Page.LeftMargin;
    double width = area == TArea::Column ? columnWidth_ : printableWidth_;
    // Items added from here on belong to this band, and they are the only ones CutBelowBottom may
    // drop.
    std::size_t firstItem = page_->Items.size();
    for (const TPlaced& p : placed) {
        const TQRPrintable& e = *p.Element;
        // Element positions are relative to the band's top-left, moved down by the shift from
        // Measure.
        TRectF box{x + e.Left, y_ + e.Top + p.Shift, static_cast<double>(e.Width), p.Height};
        TRectF used = p.Element->Print(context, *page_, box);
        // The element's frame goes around the box it actually used, which AutoSize text may have
        // made narrower.
        AddFrame(*page_, e.Frame, used);
    }
    AddFrame(*page_, band.Frame, TRectF{x, y_, width, height});
    if (y_ + height > bottom_ + kEpsilon) CutBelowBottom(firstItem);
    y_ += height;
    // Only body bands mark the column and page as used; headers never do.
    if (body) bodyOnPage_ = bodyInColumn_ = true;
    if (band.AfterPrint) band.AfterPrint(band, true);
    // The child prints right under its parent with the same area and body role, so it too can move
    // to the next column on its own.
    if (band.ChildBand() != nullptr) PrintBand(*band.ChildBand(), area, body);
}

void TReportEngine::CutBelowBottom(std::size_t firstItem) {
    auto& items = page_->Items;
    auto below = [&](const TPageItem& item) {
        if (const auto* t = std::get_if<TTextItem>(&item)) return t->Y >= bottom_;
        if (const auto* im = std::get_if<TImageItem>(&item)) return im->Dest.Y >= bottom_;
        if (const auto* l = std::get_if<TLineItem>(&item)) return std::min(l->Y1, l->Y2) >= bottom_;
        if (const auto* r = std::get_if<TRectItem>(&item)) return r->Rect.Y >= bottom_;
        return false;
    };
    // Only items that start at or below bottom_ are dropped, so an item that starts above it but
    // reaches past it stays whole; the items kept stay in order.
    items.erase(std::remove_if(items.begin() + static_cast<std::ptrdiff_t>(firstItem), items.end(), below),
                items.end());
}

void TReportEngine::StartPage() {
    page_ = std::make_shared<TReportPage>();
    page_->Width = rep_.Page.PaperWidth;
    page_->Height = rep_.Page.PaperHeight;
    ++rep_.pageNumber_;
    y_ = rep_.Page.TopMargin;
    column_ = 0;
    bodyOnPage_ = bodyInColumn_ = false;
    // The page header prints from the second page on, and on the first page only with
    // FirstPageHeader.
    if (pageHeader_ != nullptr && (rep_.pageNumber_ > 1 || rep_.FirstPageHeader))
        PrintBand(*pageHeader_, TArea::Page, false);
    // Columns start under the page header, so every column's header lines up beneath it.
    columnTop_ = y_;
    if (columnHeader_ != nullptr) PrintBand(*columnHeader_, TArea::Column, false);
}

void TReportEngine::FinishPage() {
    if (!page_) return;
    // Moving out leaves page_ null, so a second FinishPage does nothing.
    std::shared_ptr<TReportPage> done = std::move(page_);
    out_.AddRenderedPage(std::move(done));
}

void TReportEngine::NextColumn() {
    // The next column restarts at columnTop_ with its own column header; after the last column a
    // new page starts.
    if (column_ + 1 < columns_) {
        ++column_;
        y_ = columnTop_;
        bodyInColumn_ = false;
        if (columnHeader_ != nullptr) PrintBand(*columnHeader_, TArea::Column, false);
        return;
    }
    FinishPage();
    StartPage();
}

// --- the report ------------------------------------------------------------------------------

TQuickRep::TQuickRep(TComponent* owner)
    : TComponent(owner), printer_(std::make_unique<TQRPrinter>()) {}

TQuickRep::~TQuickRep() {
    // Bands go first, while the report they name is whole.
    DestroyComponents();
    // The printer's pointer to this report is cleared before the printer is destroyed together
    // with the report.
    printer_->DetachReport();
}

std::vector<TQRCustomBand*> TQuickRep::Bands() const {
    std::vector<TQRCustomBand*> bands;
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* band = dynamic_cast<TQRCustomBand*>(Components(i))) bands.push_back(band);
    return bands;
}

void TQuickRep::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove) binding_.Forget(component);
}

void TQuickRep::Prepare() {
    // Each Prepare builds a new engine, so band lookup and page geometry come from the current
    // settings.
    TReportEngine engine(*this);
    engine.Run();
}

void TQuickRep::Print() {
    Prepare();
    // The printer settings are applied after rendering. Copies go through SetCopies, so a printer
    // that cannot make copies prints one.
    printer_->SetPrinterIndex(PrinterSettings.PrinterIndex);
    printer_->SetCopies(PrinterSettings.Copies);
    printer_->Print();
}

void TQuickRep::Preview() {
    TQRPreviewInterface* preview = PreviewInterface();
    // The interface is checked before rendering, so nothing is rendered when there is no window to
    // show it.
    if (preview == nullptr) throw Exception("Nenhuma janela de visualização foi instalada");
    Prepare();
    // Blocks until the window closes; the returned widget is not used.
    preview->ShowModal(*printer_);
}

void TQuickRep::PrintToPdf(const std::string& fileName) {
    Prepare();
    printer_->SavePdf(fileName);
}

}  // namespace platform::report
