// The report printer: the pages of one rendered report with its title and status, the choice
// of printer and copies, printing, saved-report files and PDF; and the printers it prints on.
//
// A report fills its printer while it prepares (status busy, PageAvailable per finished page,
// ProgressUpdate in whole percents, then status finished). A printer made on its own holds the
// pages of a loaded saved-report file. Printing goes to the installed printer service: the
// machine's Qt printers by default, a recording printer in tests. A printer that cannot make
// copies keeps a copy count of 1 (callers read the count back to learn it).
//
// Not thread-safe; GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "platform/report/ReportPages.h"

namespace platform::report {

class TQuickRep;

// --- printers --------------------------------------------------------------------------------

// One print job: pages in order, then End. A job destroyed without End is abandoned.
class TPrintJob {
  public:
    virtual ~TPrintJob() = default;
    virtual void AddPage(const TPageRef& page) = 0;
    virtual void End() = 0;
};

// The printers of the machine.
class TPrinterService {
  public:
    virtual ~TPrinterService() = default;
    virtual std::vector<std::string> Names() = 0;
    // The system's default printer, -1 when there is no printer.
    virtual int DefaultIndex() = 0;
    // Whether the printer makes copies itself.
    virtual bool SupportsCopies(int index) = 0;
    // Starts a job on printer `index` (valid) with that many copies; platform::Exception when the
    // printer cannot be opened.
    virtual std::unique_ptr<TPrintJob> BeginJob(int index, const std::string& title, int copies) = 0;
};

// The installed service (the Qt printers unless another was installed).
TPrinterService& Printers();
// Installs a service the caller keeps alive; nullptr goes back to the Qt printers.
void InstallPrinters(TPrinterService* service);

// The machine's printers through Qt Print Support (CUPS on Linux). Pages print full-bleed on
// the printer's paper at its resolution.
class TQtPrinterService : public TPrinterService {
  public:
    std::vector<std::string> Names() override;
    int DefaultIndex() override;
    bool SupportsCopies(int index) override;
    std::unique_ptr<TPrintJob> BeginJob(int index, const std::string& title, int copies) override;
};

// Printers for tests: named printers with or without copy support, whose jobs are recorded
// (the recorder must outlive the jobs it hands out; clearing Jobs ends their recording).
class TRecordingPrinters : public TPrinterService {
  public:
    struct TPrinter {
        std::string Name;
        bool Copies = true;
    };
    struct TJob {
        std::string Printer;
        std::string Title;
        int Copies = 1;
        std::vector<TPageRef> Pages;
        bool Ended = false;
    };
    explicit TRecordingPrinters(std::vector<TPrinter> printers, int defaultIndex = 0)
        : printers_(std::move(printers)), default_(defaultIndex) {}

    std::vector<std::string> Names() override;
    int DefaultIndex() override { return printers_.empty() ? -1 : default_; }
    bool SupportsCopies(int index) override;
    std::unique_ptr<TPrintJob> BeginJob(int index, const std::string& title, int copies) override;

    std::vector<TJob> Jobs;

  private:
    std::vector<TPrinter> printers_;
    int default_;
};

// --- the report printer ----------------------------------------------------------------------

enum class TQRPrinterStatus { mpReady, mpBusy, mpFinished };

class TQRPrinter : public QObject {
    Q_OBJECT
  public:
    explicit TQRPrinter(QObject* parent = nullptr);
    ~TQRPrinter() override;

    // The pages.
    const TPageList& Pages() const { return pages_; }
    int PageCount() const { return pages_.PageCount(); }
    const TPageRef& GetPage(int pageNumber) const { return pages_.GetPage(pageNumber); }
    const std::string& Title() const { return pages_.Title(); }
    void SetTitle(std::string title) { pages_.SetTitle(std::move(title)); }
    TQRPrinterStatus Status() const { return status_; }
    // The report that rendered the pages; none for loaded pages or once the report is gone.
    TQuickRep* Report() const { return report_; }
    void DetachReport() { report_ = nullptr; }

    // Printer choice. The index is one of Printers().Names(); -1 (or an index no longer in the
    // list) means the default printer.
    int PrinterIndex() const;
    void SetPrinterIndex(int index);
    int Copies() const { return copies_; }
    // Keeps 1 when the chosen printer cannot make copies; never below 1.
    void SetCopies(int copies);

    // Prints every page on the chosen printer as one job; platform::Exception without printers
    // or without pages (no empty job is ever sent).
    void Print();
    // Saved-report files and PDF of the pages (ReportPages.h, PagePainter.h).
    void Save(const std::string& fileName) const { pages_.SaveToFile(fileName); }
    // Replaces the pages; the status becomes finished.
    void Load(const std::string& fileName);
    void SavePdf(const std::string& fileName) const;

    // --- what a report calls while it renders --------------------------------------------------
    void BeginRender(TQuickRep* report, std::string title);
    void AddRenderedPage(TPageRef page);
    void SetProgress(int percent);
    void EndRender();
    // After a failed render: no pages, status finished.
    void AbandonRender();

  signals:
    void PageAvailable(int pageNumber);
    void ProgressUpdate(int percent);
    void StatusChanged();

  private:
    void SetStatus(TQRPrinterStatus status);
    TPageList pages_;
    TQRPrinterStatus status_ = TQRPrinterStatus::mpReady;
    TQuickRep* report_ = nullptr;
    int printerIndex_ = -1;
    int copies_ = 1;
    int progress_ = -1;
};

}  // namespace platform::report
