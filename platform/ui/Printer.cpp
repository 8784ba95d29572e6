// The current printer's settings (see Printer.h).
#include "platform/ui/Printer.h"

namespace platform::ui {

TPrinterSetup& CurrentPrinter() {
    static TPrinterSetup printer;
    return printer;
}

}  // namespace platform::ui
