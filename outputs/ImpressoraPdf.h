// The printers the program offers: the machine's printers and, last in the list, "Arquivo PDF",
// which writes the job's pages into a PDF file whose name the user chooses when the job starts.
// So a report can be kept as PDF on every machine, also where no printer is installed.
//
// Guarantees: the PDF entry makes no copies itself (copies are printed as repeated pages); its
// file is written only when the job ends, whole or not at all; a cancelled file choice ends the
// print silently (platform::EAbort) and writes nothing. GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/report/QRPrinter.h"

namespace outputs {

// The name of the PDF entry in the printer list.
inline constexpr const char* kImpressoraPdf = "Arquivo PDF";

class TImpressorasComPdf : public platform::report::TPrinterService {
  public:
    // The machine's printers come from base, which the caller keeps alive.
    explicit TImpressorasComPdf(platform::report::TPrinterService& base) : base_(base) {}

    std::vector<std::string> Names() override;
    // The machine's default printer; the PDF entry when the machine has none.
    int DefaultIndex() override;
    bool SupportsCopies(int index) override;
    std::unique_ptr<platform::report::TPrintJob> BeginJob(int index, const std::string& title,
                                                          int copies) override;

    // Whether the index names the PDF entry.
    bool EhPdf(int index);

  private:
    platform::report::TPrinterService& base_;
};

// Whether the installed printers have a real printer at that index (not the PDF entry).
bool EhImpressoraReal(int index);
// Whether the installed printers hold any real printer.
bool HaImpressoraInstalada();

}  // namespace outputs
