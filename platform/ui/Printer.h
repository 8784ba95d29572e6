// The current printer's settings as the application sets them before printing: the printer's
// name and its device settings (paper size, orientation and which of them were set). The
// report layer reads them when it sets up its printer. GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::ui {

// Paper size and orientation codes, and the field-mask bits that say which fields are set.
inline constexpr int16_t DMPAPER_A4 = 9;
inline constexpr int16_t DMORIENT_PORTRAIT = 1;
inline constexpr int16_t DMORIENT_LANDSCAPE = 2;
inline constexpr uint32_t DM_ORIENTATION = 0x00000001;
inline constexpr uint32_t DM_PAPERSIZE = 0x00000002;

struct TDeviceMode {
    int16_t PaperSize = 0;
    int16_t Orientation = 0;
    uint32_t Fields = 0;
};

struct TPrinterSetup {
    std::string PrinterName;                                // empty: the system's default printer
    std::optional<TDeviceMode> DeviceMode = TDeviceMode{};  // none: the printer gives none
};

// The current printer of the process.
TPrinterSetup& CurrentPrinter();

}  // namespace platform::ui
