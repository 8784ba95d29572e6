// Switching the cursor's current index (by number or by name): the range and the view computed
// again for the new order and the current record found again in it; and the change to the
// primary index that puts a statement's result before its first row.
#include <algorithm>
#include <string>

#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Locales.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

bool SameIndexName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && LocaleCompareText(0, a, b, true) == 0;
}

}  // namespace

void TDataCursor::SwitchIndex(std::uint8_t number) {
    if (number == indexNumber_) return;
    TCursorReadFrame frame(*this);
    rangeActive_ = false;
    SetCurrentIndex(number);
    // The view follows the filters as well as the order.
    UpdateViewFlag();
    RefreshView();
    RefindCurrent();
}

void TDataCursor::ResyncToBegin() {
    if (indexNumber_ != kPrimaryIndexNumber) {
        Resync();
        SwitchIndex(kPrimaryIndexNumber);
    } else {
        // Resync but for the current record: SetToBegin leaves it, and sets every part of the
        // position the search for it would set.
        ForgetSequenceWindows();
        SnapshotChangeCounters();
        RefreshView();
    }
    SetToBegin();
    begunUntouched_ = true;
}

// Makes the index of that name current (case-insensitive; empty: the primary index);
// KESTRA_INVALIDINDEXNAME when the table has none of that name.
void TDataCursor::SetIndexName(std::string_view name) {
    if (!IsNaturalOrder() && SameIndexName(name, index_.Name.view())) return;
    const int count = GetIndexCount();
    for (int number = 0; number <= count; ++number) {
        if (SameIndexName(name, GetIndexDef(number).Name.view())) {
            SwitchIndex(static_cast<std::uint8_t>(number));
            return;
        }
    }
    RaiseCursorError(KESTRA_INVALIDINDEXNAME, {}, name);
}

}  // namespace engine::cursor
