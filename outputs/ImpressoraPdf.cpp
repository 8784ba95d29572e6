// The machine's printers with the PDF entry (see ImpressoraPdf.h).
#include "outputs/ImpressoraPdf.h"

#include <QStandardPaths>

#include "desk/TextHelpers.h"
#include "platform/core/Exceptions.h"
#include "platform/report/PagePainter.h"
#include "platform/report/ReportPages.h"
#include "platform/ui/Dialogs.h"

namespace outputs {

namespace {

using platform::report::TPageList;
using platform::report::TPageRef;

// Collects the pages and writes them as a PDF when the job ends.
class TTrabalhoPdf : public platform::report::TPrintJob {
  public:
    // The title goes onto the page list before any page arrives; the file name is only kept until
    // End.
    TTrabalhoPdf(std::string arquivo, std::string title) : arquivo_(std::move(arquivo)) {
        pages_.SetTitle(std::move(title));
    }
    void AddPage(const TPageRef& page) override { pages_.AddPage(page); }
    // Nothing is written while pages arrive: pages_ gathers every page and SavePdf gets the whole
    // list in one call, so only End writes the file.
    void End() override { platform::report::SavePdf(pages_, arquivo_); }

  private:
    std::string arquivo_;
    TPageList pages_;
};

}  // namespace

// The PDF entry is appended after the machine's printers, so its index equals the number of
// machine printers, which is what EhPdf tests. Example: two printers take indices 0 and 1, and the
// PDF entry takes 2.
std::vector<std::string> TImpressorasComPdf::Names() {
    std::vector<std::string> names = base_.Names();
    names.emplace_back(kImpressoraPdf);
    return names;
}

int TImpressorasComPdf::DefaultIndex() {
    const int index = base_.DefaultIndex();
    // A negative base default (no default printer) becomes the PDF entry's index, which is base's
    // name count.
    return index >= 0 ? index : static_cast<int>(base_.Names().size());
}

bool TImpressorasComPdf::EhPdf(int index) {
    // Base's list is read again on every call, so the PDF index follows the current number of
    // machine printers.
    return index == static_cast<int>(base_.Names().size());
}

bool TImpressorasComPdf::SupportsCopies(int index) {
    // The PDF entry reports no copies whatever base says; base is asked only about real indices.
    return !EhPdf(index) && base_.SupportsCopies(index);
}

std::unique_ptr<platform::report::TPrintJob> TImpressorasComPdf::BeginJob(int index,
                                                                          const std::string& title,
                                                                          int copies) {
    if (!EhPdf(index)) return base_.BeginJob(index, title, copies);
    // The suggested file name comes from the job title; a title that gives no usable name falls
    // back to "relatorio".
    std::string nome = desk::NomeDeArquivo(title);
    if (nome.empty()) nome = "relatorio";
    platform::ui::FileDialogRequest request;
    request.Title = "Salvar como PDF";
    request.InitialFolder =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    request.FileName = nome + ".pdf";
    request.Filter = "Arquivo PDF (*.pdf)|*.pdf";
    request.DefaultExt = "pdf";
    std::optional<std::string> arquivo = platform::ui::Dialogs().SaveFile(request);
    // A cancelled or empty choice aborts through platform::Abort before any job exists, so no file
    // is created.
    if (!arquivo || arquivo->empty()) platform::Abort();
    return std::make_unique<TTrabalhoPdf>(*arquivo, title);
}

bool EhImpressoraReal(int index) {
    platform::report::TPrinterService& printers = platform::report::Printers();
    // Out-of-range indices are never real printers.
    if (index < 0 || index >= static_cast<int>(printers.Names().size())) return false;
    auto* comPdf = dynamic_cast<TImpressorasComPdf*>(&printers);
    // A printer service that is not TImpressorasComPdf has no PDF entry, so every in-range index
    // counts as real there.
    return comPdf == nullptr || !comPdf->EhPdf(index);
}

bool HaImpressoraInstalada() {
    const int count = static_cast<int>(platform::report::Printers().Names().size());
    // Stops at the first real printer; a list holding only the PDF entry, or nothing, gives false.
    for (int i = 0; i < count; ++i)
        if (EhImpressoraReal(i)) return true;
    return false;
}

}  // namespace outputs
