// Printing from the preview: which jobs reach which printer for each choice of printer, copies
// and range; the PDF entry among the printers; no job without pages; no temporary file left
// behind, also when the print fails half-way.
#include <filesystem>
#include <string>
#include <vector>

#include "outputs/FormPreview.h"
#include "outputs/ImpressoraPdf.h"
#include "platform/core/Exceptions.h"
#include "tests/outputs/PreviewTestTools.h"
#include "tests/platform/report/ReportTestTools.h"

namespace outputstest {
namespace {

using outputs::ImprimeRelatorio;
using outputs::TPedidoDeImpressao;

constexpr int kLaser = 0;  // makes copies
constexpr int kJato = 1;   // does not
constexpr int kPdf = 2;

using Pages = std::vector<int>;

// Adds to PreviewTest a readable form of the jobs collected by its recording printer machine_, so
// each case can compare whole job lists at once.
class Printing : public PreviewTest {
  protected:
    // Each recorded job as its printer, copies and page numbers.
    std::vector<std::string> Jobs() const {
        // A job reads like "Jato x1: 2 3 2 3": the printer, the copies the printer was asked for,
        // then the page numbers in the order sent. A job that was never ended gets " (not ended)"
        // so it cannot pass for a finished one.
        std::vector<std::string> out;
        for (const auto& job : machine_.Jobs) {
            std::string line = job.Printer + " x" + std::to_string(job.Copies) + ":";
            for (int page : NumerosDasPaginas(job.Pages)) line += " " + std::to_string(page);
            if (!job.Ended) line += " (not ended)";
            out.push_back(line);
        }
        return out;
    }
};

// Each request is printer index, copies, first page and last page, where 0 and 0 ask for the whole
// report. A range is repeated inside one job with copies 1, even on the laser. The whole report
// uses the printer's own copies when it has them (x3) and otherwise goes out as one job per copy.
TEST_F(Printing, ChoicesGiveTheseJobs) {
    struct Case {
        const char* what;
        TPedidoDeImpressao pedido;
        std::vector<std::string> jobs;
    } cases[] = {
        {"pages 2-3 times 2 on a printer without copies: one job of four pages",
         {kJato, 2, 2, 3},
         {"Jato x1: 2 3 2 3"}},
        {"a range on a printer with copies goes the same way",
         {kLaser, 2, 2, 3},
         {"Laser x1: 2 3 2 3"}},
        {"the whole report once", {kLaser, 1, 0, 0}, {"Laser x1: 1 2 3 4 5"}},
        {"copies made by the printer", {kLaser, 3, 0, 0}, {"Laser x3: 1 2 3 4 5"}},
        {"copies the printer cannot make: one job each",
         {kJato, 3, 0, 0},
         {"Jato x1: 1 2 3 4 5", "Jato x1: 1 2 3 4 5", "Jato x1: 1 2 3 4 5"}},
        {"one page", {kJato, 1, 4, 4}, {"Jato x1: 4"}},
        {"the last pages", {kLaser, 1, 4, 5}, {"Laser x1: 4 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new five-page report and a cleared job list for each case, so one case's jobs never
        // show up in the next.
        TRelatorioDePaginas r(5);
        r.report.Prepare();
        machine_.Jobs.clear();
        ImprimeRelatorio(r.report.QRPrinter(), c.pedido);
        EXPECT_EQ(Jobs(), c.jobs);
        for (const auto& job : machine_.Jobs)
            EXPECT_EQ(job.Title, "Alfa Propaganda - Relação de Trabalhos Inscritos");
        // Every print must remove the .qrp files it wrote in the temporary folder, and printing to
        // a real printer opens no dialog.
        EXPECT_TRUE(ArquivosQRP(Temporaria()).empty()) << "the temporary files are gone";
        EXPECT_TRUE(dialogs_->Log().empty());
    }
}

// Pages saved to a .qrp file and loaded into a printer with no report behind them. With the report
// gone, two whole copies on the laser arrive as one job holding the pages twice, not as "Laser
// x2".
TEST_F(Printing, PagesWithoutTheirReportGoThroughTheFiles) {
    TRelatorioDePaginas r(3);
    r.report.Prepare();
    const std::string saved = temp_.File("relatorio.qrp");
    r.report.QRPrinter().Save(saved);
    TQRPrinter loaded;
    loaded.Load(saved);
    ASSERT_EQ(loaded.Report(), nullptr);
    ImprimeRelatorio(loaded, {kLaser, 2, 0, 0});
    EXPECT_EQ(Jobs(), std::vector<std::string>{"Laser x1: 1 2 3 1 2 3"});
    EXPECT_TRUE(ArquivosQRP(Temporaria()).empty());
}

// PrintIfEmpty false makes Prepare yield no pages. Each request then gives only the kSemPaginas
// alert, one per call, and sends nothing, whatever printer, copies or range it names.
TEST_F(Printing, NoJobWithoutPages) {
    TRelatorioDePaginas r(0);
    r.report.PrintIfEmpty = false;
    r.report.Prepare();
    ASSERT_EQ(r.report.QRPrinter().PageCount(), 0);
    ImprimeRelatorio(r.report.QRPrinter(), {kLaser, 1, 0, 0});
    ImprimeRelatorio(r.report.QRPrinter(), {kJato, 2, 1, 1});
    EXPECT_TRUE(machine_.Jobs.empty());
    EXPECT_EQ(dialogs_->Log(),
              std::vector<std::string>(2, std::string("message|Alerta|") + outputs::kSemPaginas));
    // The report printer itself refuses to send an empty job.
    EXPECT_THROW(r.report.QRPrinter().Print(), platform::Exception);
    EXPECT_TRUE(machine_.Jobs.empty());
}

// The first request fails because the PDF file name is cancelled (a nullopt answer, giving
// EAbort). The second fails because an empty printer list is swapped in after the choice, so
// kLaser no longer exists. Neither may leave a .qrp file or a job behind.
TEST_F(Printing, APrintThatFailsLeavesNoTemporaryFile) {
    TRelatorioDePaginas r(4);
    r.report.Prepare();
    // The PDF entry asks for a file name; cancelling it ends the print silently.
    dialogs_->TextAnswers.push_back(std::nullopt);
    EXPECT_THROW(ImprimeRelatorio(r.report.QRPrinter(), {kPdf, 2, 1, 2}), platform::EAbort);
    // A printer that goes away between the choice and the print.
    TRecordingPrinters none({});
    InstallPrinters(&none);
    EXPECT_THROW(ImprimeRelatorio(r.report.QRPrinter(), {kLaser, 1, 2, 3}), platform::Exception);
    EXPECT_TRUE(ArquivosQRP(Temporaria()).empty());
    EXPECT_TRUE(none.Jobs.empty());
}

// Pages 2 to 3, printed twice to the PDF entry, ask for a file name once under "Salvar como PDF"
// and send nothing to the recording machine. They give a four-page PDF whose page numbers read 2,
// 3, 2, 3.
TEST_F(Printing, ThePdfEntryWritesTheChosenPages) {
    EXPECT_EQ(printers_.Names(), (std::vector<std::string>{"Laser", "Jato", "Arquivo PDF"}));
    EXPECT_EQ(printers_.DefaultIndex(), kJato);
    EXPECT_FALSE(printers_.SupportsCopies(kPdf));
    EXPECT_TRUE(printers_.SupportsCopies(kLaser));
    EXPECT_TRUE(outputs::EhImpressoraReal(kJato));
    EXPECT_FALSE(outputs::EhImpressoraReal(kPdf));
    EXPECT_TRUE(outputs::HaImpressoraInstalada());

    TRelatorioDePaginas r(5);
    r.report.Prepare();
    const std::string pdf = temp_.File("relacao.pdf");
    dialogs_->TextAnswers.push_back(pdf);
    ImprimeRelatorio(r.report.QRPrinter(), {kPdf, 2, 2, 3});
    ASSERT_EQ(dialogs_->Events.size(), 1u);
    EXPECT_EQ(dialogs_->Events[0].Caption, "Salvar como PDF");
    EXPECT_TRUE(machine_.Jobs.empty());
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_TRUE(ArquivosQRP(Temporaria()).empty());
    if (!reporttest::HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils is not installed";
    const std::string text = reporttest::RunCommand("pdftotext -layout '" + pdf + "' -");
    // "Página " takes eight bytes in UTF-8, so at + 8 is the first digit of the number. One digit
    // is enough for a five-page report.
    std::vector<std::string> numbers;
    for (size_t at = text.find("Página "); at != std::string::npos;
         at = text.find("Página ", at + 1))
        numbers.push_back(text.substr(at + 8, 1));
    EXPECT_EQ(numbers, (std::vector<std::string>{"2", "3", "2", "3"}));
    // grep -c prints the count of matching lines, so "1\n" means pdfinfo reported exactly 4 pages.
    EXPECT_EQ(reporttest::RunCommand("pdfinfo '" + pdf + "' | grep -c '^Pages: *4$'"), "1\n");
}

// Wrapping an empty printer list leaves the PDF entry alone at index 0 as the default, and
// HaImpressoraInstalada then reports no real printer. Printing the whole report once to that entry
// still writes the file.
TEST_F(Printing, WithoutPrintersThePdfEntryIsTheDefault) {
    TRecordingPrinters none({});
    outputs::TImpressorasComPdf onlyPdf(none);
    InstallPrinters(&onlyPdf);
    EXPECT_EQ(onlyPdf.Names(), std::vector<std::string>{"Arquivo PDF"});
    EXPECT_EQ(onlyPdf.DefaultIndex(), 0);
    EXPECT_FALSE(outputs::HaImpressoraInstalada());
    TRelatorioDePaginas r(2);
    r.report.Prepare();
    const std::string pdf = temp_.File("sem-impressora.pdf");
    dialogs_->TextAnswers.push_back(pdf);
    ImprimeRelatorio(r.report.QRPrinter(), {onlyPdf.DefaultIndex(), 1, 0, 0});
    EXPECT_TRUE(std::filesystem::exists(pdf));
}

}  // namespace
}  // namespace outputstest
