// The cursor's list of filters: adding, replacing, activating, deactivating, dropping and
// refreshing a filter, each followed by the view computed again under the read frame.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "engine/cursor/CursorFilter.h"
#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"
#include "engine/expr/ExpTree.h"
#include "engine/expr/FilterPrepare.h"
#include "engine/storage/EngineErrors.h"

namespace engine::cursor {

using namespace engine::storage;

// A new inactive filter (see TAddFilterOptions): KESTRA_INTERNALLIMIT for a 65th,
// KESTRA_INVALIDFILTER for a text that does not parse, names no column of the table or is not
// boolean, or when nothing is given. A failed add leaves the list as it was.
TFilter* TDataCursor::AddFilter(const TAddFilterOptions& options) {
    // A tree handed over to be owned is freed whatever happens before a filter holds it.
    engine::expr::TExpTreePtr handed(options.OwnsTree ? options.Tree : nullptr);
    if (filters_.size() >= kMaxFilters) RaiseCursorError(KESTRA_INTERNALLIMIT);
    std::unique_ptr<TFilter> filter;
    if (!options.Text.empty()) {
        engine::expr::TExpTreePtr parsed(ParseFilterExpression(options.Text));
        VerifyFilterExpression(parsed.get());
        PutColumnLeft(parsed.get());
        engine::expr::TExpTreePtr prepared = engine::expr::PrepareFilterTree(
            parsed.get(), this, localeId_, options.CaseInsensitive, options.NoPartialCompare);
        filter =
            std::make_unique<TFilter>(*this, nullptr, nullptr, options.Estimate, options.Trailing,
                                      true, prepared.release(), options.EstimateOnlyForAnd);
    } else if (options.Tree != nullptr) {
        filter = std::make_unique<TFilter>(*this, nullptr, nullptr, options.Estimate,
                                           options.Trailing, options.OwnsTree, handed.release(),
                                           options.EstimateOnlyForAnd);
    } else if (options.Callback != nullptr) {
        filter = std::make_unique<TFilter>(*this, options.Callback, options.Dataset,
                                           options.Estimate, options.Trailing, false, nullptr);
    } else {
        Engine().RaiseError(KESTRA_INVALIDFILTER, {.Database = databaseName_,
                                                   .Table = GetDisplayName(),
                                                   .Message = "invalid filter specified"});
    }
    // Trailing filters stand after all others.
    auto at = filters_.end();
    if (!filter->Trailing()) {
        at = std::find_if(filters_.begin(), filters_.end(),
                          [](const auto& f) { return f->Trailing(); });
    }
    TFilter* made = filter.get();
    if (options.RecordTest != nullptr && options.Callback == nullptr) {
        made->SetRecordTest(options.RecordTest, options.RecordTestData);
        if (!options.ListKeys.empty() && options.Tree != nullptr)
            made->SetListKeys(options.ListKeys);
    }
    if (options.ConstantOwner != nullptr) {
        made->SetConstantOwner(options.ConstantOwner, options.ConstantLocale);
    }
    filters_.insert(at, std::move(filter));
    return made;
}

void TDataCursor::ChangeFilters(TFilter* filter, TFilterChange change) {
    auto apply = [change](TFilter& f) {
        if (change == TFilterChange::Activate) f.Activate();
        if (change == TFilterChange::Deactivate) f.Deactivate();
    };
    bool missing = false;
    if (filter == nullptr) {
        for (auto& f : filters_) apply(*f);
        if (change == TFilterChange::Drop) filters_.clear();
    } else {
        const auto found = std::find_if(filters_.begin(), filters_.end(),
                                        [filter](const auto& f) { return f.get() == filter; });
        missing = found == filters_.end();
        if (!missing) {
            apply(*filter);
            if (change == TFilterChange::Drop) {
                filters_.erase(found);
                filter = nullptr;
            }
        }
    }
    UpdateViewFlag();
    if (missing) RaiseCursorError(KESTRA_NOSUCHFILTER);
    if (!open_) return;
    RecomputeViewAfterChange(change == TFilterChange::Activate ? filter : nullptr,
                             change == TFilterChange::Activate, change != TFilterChange::Activate);
}

void TDataCursor::ReplaceFilter(TFilter* old, TFilter* fresh) {
    auto find = [this](const TFilter* filter) {
        return std::find_if(filters_.begin(), filters_.end(),
                            [filter](const auto& f) { return f.get() == filter; });
    };
    if (fresh == nullptr || fresh == old || find(fresh) == filters_.end() ||
        (old != nullptr && find(old) == filters_.end())) {
        RaiseCursorError(KESTRA_NOSUCHFILTER);
    }
    if (old != nullptr) {
        // The new filter takes over the old one's bitmap, cleared (at the cost of its records
        // while it lists them), so that a filter change allocates no bitmap of every slot.
        std::swap(fresh->Bitmap(), old->Bitmap());
        fresh->Bitmap().ClearAll();
        filters_.erase(find(old));
    }
    fresh->Activate();
    UpdateViewFlag();
    if (!open_) return;
    RecomputeViewAfterChange(fresh, true, old != nullptr);
}

// The view computed again after the filter list changed: with activation the bitmap of the
// filter activated (every active filter's when it is nullptr); when a filter left (dropped
// or deactivated), every bitmap if a trailing filter was computed over it; then the view,
// the filtered-key list and the cursor's place in the view.
void TDataCursor::RecomputeViewAfterChange(TFilter* activated, bool activation, bool left) {
    // A cursor before the first or after the last record goes to the view's beginning at the
    // end (SettleInView): a place in the tree left unsought by a walk through the filtered-key
    // list is not sought for it (nothing in between reads it; an error leaves it unsought).
    TCursorReadFrame frame(*this, bof_ || eof_ || physicalRecord_ <= 0);
    // The frame gives the kept lock back, also on an error.
    struct TKeepLock {
        bool& kept;
        bool was;
        ~TKeepLock() { kept = was; }
    } keep{readLock_.ViewKept, readLock_.ViewKept};
    readLock_.ViewKept = true;
    ComputeRangeBounds();
    // A trailing filter was computed over the filters before it; one of them left.
    const bool trailingStale =
        left && std::any_of(filters_.begin(), filters_.end(), [activated](const auto& f) {
            return f.get() != activated && f->Active() && f->Trailing() &&
                   f->OptimizeLevel() != kLevelOptimized;
        });
    if (activation) {
        const std::uint32_t start = ReadTickCount();
        if (activated == nullptr || trailingStale) {
            ComputeAllFilterBitmaps();
        } else {
            ComputeFilterBitmap(*activated);
        }
        activationTime_ = static_cast<double>(ReadTickCount() - start) / 1000.0;
    } else if (trailingStale) {
        ComputeAllFilterBitmaps();
    }
    CombineViewBitmaps();
    BuildFilteredKeyList();
    SettleInView();
}

// After the view changed: the current record stays current while the view holds it, else
// the cursor goes to the nearest record of the view (natural order) or before the first.
void TDataCursor::SettleInView() {
    const bool positioned = !bof_ && !eof_ && physicalRecord_ > 0;
    if (!positioned) {
        SetToBegin();
        return;
    }
    if (IsNaturalOrder()) {
        ReadCurrentRecord(TReadAheadDirection::None);
        SettleOnViewRecord(1);
        return;
    }
    // In index order the current record stays current while the view holds it.
    if (viewActive_ && !viewBitmap_.GetBit(physicalRecord_)) {
        SetToBegin();
        return;
    }
    std::vector<std::uint8_t> key(kMaxKeyLength, 0);
    BuildKey(currentRecord_->Data(), key.data());
    if (!SeekKey(key.data(), false, false)) SetToBegin();
}

// One filter, or all (nullptr); KESTRA_NOSUCHFILTER for a filter not in the list. Activate
// computes the bitmaps and the view and sets the cursor on a record of it.
void TDataCursor::DropFilter(TFilter* filter) {
    ChangeFilters(filter, TFilterChange::Drop);
}

void TDataCursor::ActivateFilter(TFilter* filter) {
    ChangeFilters(filter, TFilterChange::Activate);
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
    ChangeFilters(filter, TFilterChange::Deactivate);
}

void TDataCursor::RefreshFilter(TFilter* filter) {
    if (filter == nullptr || std::none_of(filters_.begin(), filters_.end(),
                                          [filter](const auto& f) { return f.get() == filter; })) {
        RaiseCursorError(KESTRA_NOSUCHFILTER);
    }
    // As in RecomputeViewAfterChange.
    TCursorReadFrame frame(*this, bof_ || eof_ || physicalRecord_ <= 0);
    filter->PreEvaluateConstants();
    // The index answers the rating chose must still fit the new values; else it is made again.
    if (!filter->RatingHolds()) filter->Rate();
    ComputeFilterBitmap(*filter);
    // The trailing filters after it were computed over the records it passed before.
    bool after = false;
    for (const auto& f : filters_) {
        if (f.get() == filter) {
            after = true;
        } else if (after && f->Active() && f->Trailing() && f->OptimizeLevel() != kLevelOptimized) {
            ComputeFilterBitmap(*f);
        }
    }
    CombineViewBitmaps();
    BuildFilteredKeyList();
    SettleInView();
}

}  // namespace engine::cursor
