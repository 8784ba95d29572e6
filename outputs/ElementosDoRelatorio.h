// Small builders of report elements shared by the printed forms and listings: a label with its
// caption and a field of the band's rows, placed in units of 0.1 mm from the band's top left.
#pragma once

#include <string>

#include "platform/report/QuickRep.h"

namespace outputs {

// The printable width of an A4 portrait page with the report's default margins.
inline constexpr int kLarguraA4 = 1900;

// A label with its caption; bold when asked.
inline platform::report::TQRLabel* NovoRotulo(platform::report::TQRCustomBand* band,
                                              const std::string& name, int left, int top, int width,
                                              int height, std::string caption, bool bold = false) {
    auto* label = new platform::report::TQRLabel(band);
    label->SetName(name);
    label->SetBounds(left, top, width, height);
    label->Caption = std::move(caption);
    label->Font.Bold = bold;
    return label;
}

// The text of a field of the band's current row (the report's or a sub-detail's source).
inline platform::report::TQRExpr* NovoCampo(platform::report::TQRCustomBand* band,
                                            const std::string& name, const std::string& field,
                                            int left, int top, int width, int height,
                                            bool bold = false) {
    auto* text = new platform::report::TQRExpr(band);
    text->SetName(name);
    text->SetBounds(left, top, width, height);
    text->Expression = field;
    text->Font.Bold = bold;
    return text;
}

}  // namespace outputs
