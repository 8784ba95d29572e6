// A report preview for tests that writes the pages it is shown to a PDF file, and the PDF read
// back through poppler's tools.
#pragma once

#include <string>

#include "platform/report/QRPreview.h"
#include "platform/report/QRPrinter.h"
#include "tests/platform/report/ReportTestTools.h"

namespace testsupport {

// Installed for its lifetime; every preview writes the printer's pages (when there are any) to
// the file, replacing it.
class PreviewEmPdf : public platform::report::TQRPreviewInterface {
  public:
    explicit PreviewEmPdf(std::string arquivo) : arquivo_(std::move(arquivo)) {
        platform::report::SetPreviewInterface(this);
    }
    ~PreviewEmPdf() override { platform::report::SetPreviewInterface(nullptr); }
    PreviewEmPdf(const PreviewEmPdf&) = delete;
    PreviewEmPdf& operator=(const PreviewEmPdf&) = delete;

    QWidget* Show(platform::report::TQRPrinter& printer) override { return ShowModal(printer); }
    QWidget* ShowModal(platform::report::TQRPrinter& printer) override {
        ++Vezes;
        Paginas = printer.PageCount();
        if (Paginas > 0) printer.SavePdf(arquivo_);
        return nullptr;
    }
    int Vezes = 0;    // previews shown
    int Paginas = 0;  // pages of the last one

  private:
    std::string arquivo_;
};

inline bool TemPoppler() {
    return reporttest::HaveTool("pdftotext") && reporttest::HaveTool("pdfinfo");
}
// The text with every run of blanks as one blank.
inline std::string UmBranco(const std::string& texto) {
    std::string out;
    for (char c : texto)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}
// The PDF's text in its layout, every run of blanks as one (the reports print proportional
// fonts, so blanks of padding vary).
inline std::string TextoDoPdf(const std::string& pdf, int pagina = 0) {
    const std::string paginas =
        pagina > 0 ? " -f " + std::to_string(pagina) + " -l " + std::to_string(pagina) : "";
    return UmBranco(reporttest::RunCommand("pdftotext -layout" + paginas + " '" + pdf + "' -"));
}
// A field of pdfinfo, without its line end.
inline std::string InfoDoPdf(const std::string& pdf, const std::string& campo) {
    std::string valor =
        reporttest::RunCommand("pdfinfo '" + pdf + "' | sed -n 's/^" + campo + ": *//p'");
    while (!valor.empty() && valor.back() == '\n') valor.pop_back();
    return valor;
}

}  // namespace testsupport
