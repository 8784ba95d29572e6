// The reporter of a verify or repair pass: the one way every table structure reports and fixes
// its defects.
//
// A pass runs a series of short checks over one structure (a file header, its descriptors, a
// chain). Each check that finds a defect calls Defect (or Unfixable) with the line that names
// it and fixes the defect itself when Defect answers true. The reporter decides what a defect
// means in its mode:
//
//   mode        on a defect                                           fixes
//   Verify      raises through the pass's raise routine (first one)   no
//   VerifyOnly  logs the line                                         no
//   Repair      logs the line with its repair ending                  yes
//
// Guarantees: a line is logged exactly as given, followed in Repair mode by its ending (", error
// fixed" unless the check names another); nothing is logged in Verify mode; Sound stays true
// until the first defect.
//
// The caller guarantees: the raise routine of a Verify pass does not return; the log cursor (may
// be null: nothing is logged) outlives the reporter.
#pragma once

#include <functional>
#include <string_view>

#include "engine/storage/BufferCache.h"

namespace engine::storage {

enum class TCheckMode : std::uint8_t {
    // The check on open: the first defect raises, nothing is logged or fixed.
    Verify,
    // Every defect is logged; nothing is fixed.
    VerifyOnly,
    // Every defect is logged and fixed.
    Repair,
};

// The usual ending of a repaired defect's line.
inline constexpr std::string_view kDefectFixed = ", error fixed";
// The ending of a defect that a repair cannot fix.
inline constexpr std::string_view kDefectNotFixable = ", error cannot be fixed";

class TVerifyReport {
  public:
    // raise is called on the first defect of a Verify pass and must not return.
    TVerifyReport(TCheckMode mode, TFileCursor* log, std::function<void()> raise);
    // The mode of a verify-or-repair call (VerifyOnly or Repair).
    static TCheckMode RepairMode(bool verifyOnly) noexcept {
        return verifyOnly ? TCheckMode::VerifyOnly : TCheckMode::Repair;
    }

    TCheckMode Mode() const noexcept { return mode_; }
    // The pass fixes what it finds.
    bool Fixing() const noexcept { return mode_ == TCheckMode::Repair; }
    // No defect was found so far.
    bool Sound() const noexcept { return sound_; }

    // Reports a defect named by line; true when the caller is to fix it now (Repair mode).
    bool Defect(std::string_view line, std::string_view repairEnding = kDefectFixed);
    // Reports a defect that no repair can fix.
    void Unfixable(std::string_view line) { Defect(line, kDefectNotFixable); }

  private:
    TCheckMode mode_;
    TFileCursor* log_;
    std::function<void()> raise_;
    bool sound_ = true;
};

}  // namespace engine::storage
