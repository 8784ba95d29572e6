// The report printer and the printer services (see QRPrinter.h).
#include "platform/report/QRPrinter.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include "platform/core/Exceptions.h"
#include "platform/report/PagePainter.h"

namespace platform::report {

namespace {

// The service set by InstallPrinters; while it is null, Printers() answers with the Qt service.
TPrinterService* installed = nullptr;

// The unsigned cast is reached only for a non-negative index, so a negative index fails the test
// instead of wrapping to a huge value.
bool ValidIndex(int index, std::size_t count) {
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

// A job on a Qt printer: pages are painted as they come.
class TQtPrintJob : public TPrintJob {
  public:
    TQtPrintJob(const QPrinterInfo& info, const std::string& title, int copies)
        : printer_(info, QPrinter::HighResolution) {
        printer_.setDocName(QString::fromStdString(title));
        // Painter coordinates start at the paper's edge rather than inside the printer's margins,
        // so the report's own margins are the only ones.
        printer_.setFullPage(true);
        printer_.setCopyCount(copies);
    }
    ~TQtPrintJob() override {
        if (painter_.isActive()) {
            // A job destroyed with a page still open was never ended; aborting it cancels the
            // partial print run instead of finishing it.
            printer_.abort();
            painter_.end();
        }
    }
    void AddPage(const TPageRef& page) override {
        if (!painter_.isActive()) {
            // The layout must be set before begin, so the first page's size decides the paper for
            // the whole job. Later pages only call newPage.
            printer_.setPageLayout(PageLayoutFor(*page));
            // If begin fails and this throws, the destructor finds the painter inactive and does
            // nothing.
            if (!painter_.begin(&printer_))
                throw Exception("Não foi possível abrir a impressora " +
                                printer_.printerName().toStdString());
        } else {
            printer_.newPage();
        }
        PaintPage(painter_, *page, PageRectAt(*page, printer_.resolution()));
    }
    void End() override {
        // A job that never got a page has no painter to close.
        if (painter_.isActive()) painter_.end();
    }

  private:
    QPrinter printer_;
    QPainter painter_;
};

// A recorded job, found by its place in the list (other jobs may start meanwhile).
class TRecordedJob : public TPrintJob {
  public:
    // The job is held by index rather than by reference, because Jobs grows as later jobs begin
    // and push_back may move its elements.
    TRecordedJob(std::vector<TRecordingPrinters::TJob>& jobs, std::size_t index)
        : jobs_(jobs), index_(index) {}
    // at() throws std::out_of_range once Jobs has been cleared or shrunk below this index.
    void AddPage(const TPageRef& page) override { jobs_.at(index_).Pages.push_back(page); }
    void End() override { jobs_.at(index_).Ended = true; }

  private:
    std::vector<TRecordingPrinters::TJob>& jobs_;
    std::size_t index_;
};

}  // namespace

// --- printer services ------------------------------------------------------------------------

TPrinterService& Printers() {
    // The Qt service is built on first use and lives until the program exits.
    static TQtPrinterService qtPrinters;
    return installed != nullptr ? *installed : qtPrinters;
}

void InstallPrinters(TPrinterService* service) { installed = service; }

std::vector<std::string> TQtPrinterService::Names() {
    std::vector<std::string> names;
    for (const QString& name : QPrinterInfo::availablePrinterNames()) names.push_back(name.toStdString());
    return names;
}

int TQtPrinterService::DefaultIndex() {
    QStringList names = QPrinterInfo::availablePrinterNames();
    if (names.isEmpty()) return -1;
    // indexOf gives -1 when the default name is not in the list; the first printer then stands in.
    int index = static_cast<int>(names.indexOf(QPrinterInfo::defaultPrinterName()));
    return index >= 0 ? index : 0;
}

bool TQtPrinterService::SupportsCopies(int index) {
    QStringList names = QPrinterInfo::availablePrinterNames();
    if (index < 0 || index >= names.size()) return false;
    // A QPrinter is built only to ask whether the printer supports copies.
    QPrinter printer(QPrinterInfo::printerInfo(names[index]));
    return printer.supportsMultipleCopies();
}

std::unique_ptr<TPrintJob> TQtPrinterService::BeginJob(int index, const std::string& title, int copies) {
    QStringList names = QPrinterInfo::availablePrinterNames();
    if (index < 0 || index >= names.size()) throw Exception("Impressora inexistente");
    return std::make_unique<TQtPrintJob>(QPrinterInfo::printerInfo(names[index]), title, copies);
}

std::vector<std::string> TRecordingPrinters::Names() {
    std::vector<std::string> names;
    for (const TPrinter& p : printers_) names.push_back(p.Name);
    return names;
}

bool TRecordingPrinters::SupportsCopies(int index) {
    return ValidIndex(index, printers_.size()) && printers_[static_cast<std::size_t>(index)].Copies;
}

std::unique_ptr<TPrintJob> TRecordingPrinters::BeginJob(int index, const std::string& title,
                                                        int copies) {
    if (!ValidIndex(index, printers_.size())) throw Exception("Impressora inexistente");
    // The record starts with no pages and not ended; the returned TRecordedJob fills it in.
    Jobs.push_back(TJob{printers_[static_cast<std::size_t>(index)].Name, title, copies, {}, false});
    return std::make_unique<TRecordedJob>(Jobs, Jobs.size() - 1);
}

// --- the report printer ----------------------------------------------------------------------

TQRPrinter::TQRPrinter(QObject* parent) : QObject(parent) {}
TQRPrinter::~TQRPrinter() = default;

int TQRPrinter::PrinterIndex() const {
    TPrinterService& service = Printers();
    // Names() is read on each call, so a stored index that has fallen off the list yields the
    // default printer while printerIndex_ itself is kept.
    if (ValidIndex(printerIndex_, service.Names().size())) return printerIndex_;
    return service.DefaultIndex();
}

void TQRPrinter::SetPrinterIndex(int index) {
    printerIndex_ = index;
    // The stored count is checked again against the new printer: 3 copies on a printer that cannot
    // make copies become 1.
    SetCopies(copies_);
}

void TQRPrinter::SetCopies(int copies) {
    copies_ = std::max(1, copies);
    int index = PrinterIndex();
    // More than 1 copy is kept only when a printer exists and supports copies. A count lowered to
    // 1 stays 1, even after a later switch to a printer that can copy.
    if (copies_ > 1 && (index < 0 || !Printers().SupportsCopies(index))) copies_ = 1;
}

void TQRPrinter::Print() {
    int index = PrinterIndex();
    if (index < 0) throw Exception("Não há impressora instalada");
    // A job without pages would reach the printer as an empty job.
    if (PageCount() == 0) throw Exception("O relatório não tem páginas a imprimir");
    std::unique_ptr<TPrintJob> job = Printers().BeginJob(index, Title(), copies_);
    // Pages are numbered from 1 and added in order; the job is ended only after the last one.
    for (int i = 1; i <= PageCount(); ++i) job->AddPage(GetPage(i));
    job->End();
}

void TQRPrinter::Load(const std::string& fileName) {
    // If loading throws, report_ and the status stay as they were.
    pages_.LoadFromFile(fileName);
    report_ = nullptr;
    SetStatus(TQRPrinterStatus::mpFinished);
}

void TQRPrinter::SavePdf(const std::string& fileName) const { report::SavePdf(pages_, fileName); }

void TQRPrinter::BeginRender(TQuickRep* report, std::string title) {
    report_ = report;
    pages_.Clear();
    pages_.SetTitle(std::move(title));
    // -1 differs from every clamped percent, so the SetProgress(0) below always emits
    // ProgressUpdate for a new render.
    progress_ = -1;
    SetStatus(TQRPrinterStatus::mpBusy);
    SetProgress(0);
}

void TQRPrinter::AddRenderedPage(TPageRef page) {
    pages_.AddPage(std::move(page));
    emit PageAvailable(PageCount());
}

void TQRPrinter::SetProgress(int percent) {
    percent = std::clamp(percent, 0, 100);
    // Values past either end collapse to 0 or 100, and repeating the same percent emits nothing.
    if (percent == progress_) return;
    progress_ = percent;
    emit ProgressUpdate(percent);
}

void TQRPrinter::EndRender() {
    SetProgress(100);
    SetStatus(TQRPrinterStatus::mpFinished);
}

void TQRPrinter::AbandonRender() {
    pages_.Clear();
    // Progress goes to 100 and the status to finished, as after a successful render, so listeners
    // see the render end either way.
    SetProgress(100);
    SetStatus(TQRPrinterStatus::mpFinished);
}

void TQRPrinter::SetStatus(TQRPrinterStatus status) {
    // Only a real change emits StatusChanged: loading two files in a row emits it once.
    if (status_ == status) return;
    status_ = status;
    emit StatusChanged();
}

}  // namespace platform::report

// The meta-object code of the class compiled here, so that its signals and the code that calls
// them live in one file.
#include "moc_QRPrinter.cpp"
