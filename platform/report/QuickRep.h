// The report component: a report bound to a row source, its bands and their elements, and the
// engine that lays them out into pages of display lists.
//
// A layout is built in code: a TQuickRep, bands owned by it (TQRBand for the page header,
// column header and detail; TQRChildBand under another band; TQRSubDetail on a second row
// source) and elements owned by a band (TQRLabel, TQRDBText, TQRExpr, TQRMemo, TQRImage,
// TQRShape). Positions and sizes are logical units of 0.1 mm from the band's top left corner.
//
// Prepare renders the report into its report printer (QRPrinter.h):
//   1. the report's BeforePrint may cancel it (no pages);
//   2. the row source is opened and walked from First to Eof; with no row and PrintIfEmpty
//      off there are no pages; with no source the detail prints once;
//   3. each page starts with the page header (on the first page only with FirstPageHeader)
//      across the printable width, then the column header at the top of each column;
//   4. per row the detail band prints, then its child bands, then each sub-detail once per row
//      of its own source (each with its child bands);
//   5. a band with ForceNewPage starts a new page unless nothing but headers is on the page; a
//      band that does not fit below what the column holds moves to the next column, or to a
//      new page after the last column; a band taller than an empty column prints there and is
//      cut at the bottom margin.
// Each band fires BeforePrint (which may suppress it; its child bands then print neither) and
// AfterPrint. A band's height is its Height, stretched when an element that grows (AutoStretch)
// needs more: elements wholly below a grown element, and overlapping it across, move down by
// what it grew, and the band keeps the gap it had under its lowest element.
//
// Text elements print their text in lines (ReportFonts.h BreakLines): with WordWrap they wrap
// at their width; AutoSize widens the box to the text (anchored by the alignment); AutoStretch
// lets the box grow to all lines; otherwise lines beyond the box height are left out (the first
// line always prints) and each line is clipped to the box width.
//
// Not thread-safe; GUI thread only. Pages need a QGuiApplication (fonts, pictures).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/report/ReportPages.h"
#include "platform/report/RowSource.h"

namespace platform::data {
class TDataSet;
}

namespace platform::report {

class TQuickRep;
class TQRCustomBand;
class TQRPrinter;
struct TPrintContext;

enum class TQRBandType { rbPageHeader, rbColumnHeader, rbDetail, rbChild, rbSubDetail };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TQRShapeType { qrsRectangle, qrsHorLine, qrsVertLine };

// Lines on the edges of an element or a band.
struct TQRFrame {
    bool DrawTop = false;
    bool DrawBottom = false;
    bool DrawLeft = false;
    bool DrawRight = false;
    double Width = 3;  // pen width in units
    std::uint32_t Color = clBlack;
    void SetAll(bool on) { DrawTop = DrawBottom = DrawLeft = DrawRight = on; }
    bool Any() const { return DrawTop || DrawBottom || DrawLeft || DrawRight; }
};

// --- elements --------------------------------------------------------------------------------

class TQRPrintable : public TComponent {
  public:
    explicit TQRPrintable(TQRCustomBand* band);
    std::string ClassName() const override { return "TQRPrintable"; }
    TQRCustomBand& Band() const { return *band_; }
    void SetBounds(int left, int top, int width, int height);

    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Enabled = true;
    TQRFrame Frame;

    // The height the element needs on the current row: its Height unless it grows.
    virtual double NeededHeight(TPrintContext& context);
    // Adds the element's items for the box it gets (its position and final height) and answers
    // the box it took (an AutoSize text sets its own width); the band frames that box.
    virtual TRectF Print(TPrintContext& context, TReportPage& page, const TRectF& box) = 0;

  private:
    TQRCustomBand* band_;
};

// A text element: font, alignment and the line rules of the top of this file.
class TQRCustomText : public TQRPrintable {
  public:
    explicit TQRCustomText(TQRCustomBand* band) : TQRPrintable(band) {}
    TReportFont Font;
    TAlignment Alignment = TAlignment::taLeftJustify;
    bool AutoSize = false;
    bool AutoStretch = false;
    bool WordWrap = false;

    // The text on the current row (UTF-8).
    virtual std::string PrintText(TPrintContext& context) = 0;
    double NeededHeight(TPrintContext& context) override;
    TRectF Print(TPrintContext& context, TReportPage& page, const TRectF& box) override;
};

class TQRLabel : public TQRCustomText {
  public:
    explicit TQRLabel(TQRCustomBand* band) : TQRCustomText(band) {}
    std::string ClassName() const override { return "TQRLabel"; }
    std::string Caption;
    std::string PrintText(TPrintContext&) override { return Caption; }
};

// A text element that reads rows of its own: bound to a data set or another row source.
class TQRBoundText : public TQRCustomText {
  public:
    explicit TQRBoundText(TQRCustomBand* band) : TQRCustomText(band) {}
    void SetDataSet(data::TDataSet* dataSet) { binding_.Bind(*this, dataSet); }
    void SetRowSource(std::shared_ptr<TRowSource> source) { binding_.Bind(*this, std::move(source)); }
    data::TDataSet* DataSet() const { return binding_.DataSet(); }
    TRowSource* BoundSource() const { return binding_.Source(); }

  protected:
    void Notification(TComponent* component, TOperation operation) override;

  private:
    TRowBinding binding_;
};

// The text of a field on the current row of its data set (empty while unbound or null).
class TQRDBText : public TQRBoundText {
  public:
    explicit TQRDBText(TQRCustomBand* band) : TQRBoundText(band) {}
    std::string ClassName() const override { return "TQRDBText"; }
    std::string DataField;
    std::string PrintText(TPrintContext& context) override;
};

// An expression over the fields of a row: operands are field names, 'quoted texts' (a doubled
// quote stands for one) and numbers, joined by "+" and grouped by parentheses. "+" adds two
// numbers and joins anything else as text (a null field joins as empty text). Fields come from
// the element's own source when bound, else from the band's (a sub-detail's or the report's).
// A malformed expression raises platform::Exception naming the element when it prints.
class TQRExpr : public TQRBoundText {
  public:
    explicit TQRExpr(TQRCustomBand* band) : TQRBoundText(band) {}
    std::string ClassName() const override { return "TQRExpr"; }
    std::string Expression;
    std::string PrintText(TPrintContext& context) override;
};

// Lines of text, word-wrapped by default.
class TQRMemo : public TQRCustomText {
  public:
    explicit TQRMemo(TQRCustomBand* band) : TQRCustomText(band) { WordWrap = true; }
    std::string ClassName() const override { return "TQRMemo"; }
    std::vector<std::string> Lines;
    std::string PrintText(TPrintContext&) override;
};

// A picture: stretched to the box, centred in it, or at its top left corner at its natural
// size (its pixels at 96 per inch), clipped to the box.
class TQRImage : public TQRPrintable {
  public:
    explicit TQRImage(TQRCustomBand* band) : TQRPrintable(band) {}
    std::string ClassName() const override { return "TQRImage"; }
    TPictureRef Picture;
    bool Stretch = false;
    bool Center = false;
    // Loads a picture file; false (and no picture) when it cannot be read or decoded.
    bool LoadFromFile(const std::string& fileName);
    TRectF Print(TPrintContext& context, TReportPage& page, const TRectF& box) override;
};

// A rectangle outline, or a horizontal or vertical line through the middle of the box.
class TQRShape : public TQRPrintable {
  public:
    explicit TQRShape(TQRCustomBand* band) : TQRPrintable(band) {}
    std::string ClassName() const override { return "TQRShape"; }
    TQRShapeType Shape = TQRShapeType::qrsRectangle;
    double PenWidth = 3;
    std::uint32_t Color = clBlack;
    TRectF Print(TPrintContext& context, TReportPage& page, const TRectF& box) override;
};

// --- bands -----------------------------------------------------------------------------------

class TQRChildBand;

class TQRCustomBand : public TComponent {
  public:
    using TBandBeforePrintEvent = std::function<void(TQRCustomBand& sender, bool& printBand)>;
    using TBandAfterPrintEvent = std::function<void(TQRCustomBand& sender, bool bandPrinted)>;

    TQRCustomBand(TQuickRep* report, TQRBandType type);
    ~TQRCustomBand() override;
    std::string ClassName() const override { return "TQRCustomBand"; }

    TQuickRep& Report() const { return *report_; }
    TQRBandType BandType() const { return type_; }
    // The band printed right under this one, if any.
    TQRChildBand* ChildBand() const { return child_; }
    // The band's elements in the order they were created.
    std::vector<TQRPrintable*> Elements() const;

    int Height = 0;
    bool Enabled = true;
    bool ForceNewPage = false;
    TQRFrame Frame;
    TBandBeforePrintEvent BeforePrint;
    TBandAfterPrintEvent AfterPrint;

    // The rows this band prints from: a sub-detail's own, else the report's (may be none).
    virtual TRowSource* RowSource() const;

  private:
    friend class TQRChildBand;
    TQuickRep* report_;
    TQRBandType type_;
    TQRChildBand* child_ = nullptr;
};

// Page header, column header or detail.
class TQRBand : public TQRCustomBand {
  public:
    TQRBand(TQuickRep* report, TQRBandType type);
    std::string ClassName() const override { return "TQRBand"; }
};

// Printed right after its parent band, each time the parent prints.
class TQRChildBand : public TQRCustomBand {
  public:
    // The parent must not have a child band yet (platform::Exception otherwise).
    TQRChildBand(TQuickRep* report, TQRCustomBand* parent);
    ~TQRChildBand() override;
    std::string ClassName() const override { return "TQRChildBand"; }
    TQRCustomBand* ParentBand() const { return parent_; }
    TRowSource* RowSource() const override;

  private:
    friend class TQRCustomBand;
    TQRCustomBand* parent_;
};

// Prints once per row of its own source after each detail of the report.
class TQRSubDetail : public TQRCustomBand {
  public:
    explicit TQRSubDetail(TQuickRep* report);
    std::string ClassName() const override { return "TQRSubDetail"; }
    void SetDataSet(data::TDataSet* dataSet) { binding_.Bind(*this, dataSet); }
    void SetRowSource(std::shared_ptr<TRowSource> source) { binding_.Bind(*this, std::move(source)); }
    data::TDataSet* DataSet() const { return binding_.DataSet(); }
    TRowSource* RowSource() const override { return binding_.Source(); }

  protected:
    void Notification(TComponent* component, TOperation operation) override;

  private:
    TRowBinding binding_;
};

// --- the report ------------------------------------------------------------------------------

// Paper and printable area in units; Columns split the area under the page header.
struct TQRPageSettings {
    double PaperWidth = kA4Width;
    double PaperHeight = kA4Height;
    double TopMargin = 100;
    double BottomMargin = 100;
    double LeftMargin = 100;
    double RightMargin = 100;
    int Columns = 1;
    double ColumnSpace = 0;
};

struct TQRPrinterSettings {
    int PrinterIndex = -1;  // -1: the default printer
    int Copies = 1;
};

class TQuickRep : public TComponent {
  public:
    using TReportBeforePrintEvent = std::function<void(TQuickRep& sender, bool& printReport)>;
    using TReportNotifyEvent = std::function<void(TQuickRep& sender)>;

    explicit TQuickRep(TComponent* owner = nullptr);
    ~TQuickRep() override;
    std::string ClassName() const override { return "TQuickRep"; }

    void SetDataSet(data::TDataSet* dataSet) { binding_.Bind(*this, dataSet); }
    void SetRowSource(std::shared_ptr<TRowSource> source) { binding_.Bind(*this, std::move(source)); }
    data::TDataSet* DataSet() const { return binding_.DataSet(); }
    TRowSource* RowSource() const { return binding_.Source(); }

    std::string ReportTitle;
    TQRPageSettings Page;
    bool FirstPageHeader = false;  // print the page header on the first page too
    bool PrintIfEmpty = true;      // print the headers when the source has no row
    TQRPrinterSettings PrinterSettings;
    TReportBeforePrintEvent BeforePrint;
    TReportNotifyEvent AfterPrint;

    // The bands in the order they were created.
    std::vector<TQRCustomBand*> Bands() const;

    // Renders the report into QRPrinter() (see the top of this file). An error from an event
    // or a source leaves the printer without pages and passes on.
    void Prepare();
    // Prepares and prints on PrinterSettings' printer with its copies.
    void Print();
    // Prepares and shows the pages through the installed preview (QRPreview.h); returns when
    // the preview window is closed. platform::Exception when no preview is installed.
    void Preview();
    // Prepares and writes the pages as a PDF file (PagePainter.h).
    void PrintToPdf(const std::string& fileName);

    // The report printer holding the last prepared pages.
    TQRPrinter& QRPrinter() const { return *printer_; }
    // While preparing: the number of the page being filled.
    int PageNumber() const { return pageNumber_; }

  protected:
    void Notification(TComponent* component, TOperation operation) override;

  private:
    friend class TReportEngine;
    TRowBinding binding_;
    std::unique_ptr<TQRPrinter> printer_;
    int pageNumber_ = 0;
};

// What an element sees while it prints.
struct TPrintContext {
    TQuickRep& Report;
    TRowSource* BandSource;  // the rows of the band being printed (may be none)
};

}  // namespace platform::report
