// The reporter of verify and repair passes (see VerifyReport.h).
#include "engine/storage/VerifyReport.h"

#include <string>
#include <utility>

namespace engine::storage {

TVerifyReport::TVerifyReport(TCheckMode mode, TFileCursor* log, std::function<void()> raise)
    : mode_(mode), log_(log), raise_(std::move(raise)) {}

// Sound turns false at the first defect and never back. In Verify mode the raise routine ends the
// pass, so nothing is logged or fixed.
bool TVerifyReport::Defect(std::string_view line, std::string_view repairEnding) {
    sound_ = false;
    if (mode_ == TCheckMode::Verify) {
        raise_();
        return false;
    }
    // The repair ending is added only when fixing, so a VerifyOnly line is logged exactly as
    // given.
    if (log_ != nullptr) {
        if (Fixing()) {
            std::string text(line);
            text += repairEnding;
            log_->LogMessage(text);
        } else {
            log_->LogMessage(line);
        }
    }
    return Fixing();
}

}  // namespace engine::storage
