// The filters of a cursor and its view: the filter and range bitmaps combined into the view
// bitmap, and the view kept in step after record writes. Adding, dropping and activating
// filters, which compute the view again under the read frame, are in CursorFilterList.cpp.
// Whether one record is in the view and the filtered-key list of a small view are in
// CursorView.cpp; the record scan that answers what the indexes cannot in CursorFilterScan.cpp.
//
// The view is the records of the range and of every active filter: the view bitmap, its
// count, and for a small view in index order the filtered-key list (the sorted keys of the
// visible records). It is maintained while the view flag is on: while a filter is active or
// the cursor is in natural order.
//
// Guarantees:
// - A failed AddFilter leaves the list as it was (a tree the cursor was to own is freed).
// - The operations that compute bitmaps run in the read frame and give the read lock back on
//   every path; a long scan gives it back after every TableMaxReadLockCount-th part of its
//   records, so other processes can write meanwhile. A record that another user changed or
//   deleted under the scan (KESTRA_KEYORRECDELETED) simply leaves the bitmap.
// - The view count never counts a deleted slot; a view without filters and range is every live
//   record.
// - Nothing is allocated per record: column values go into their nodes' own buffers.
//
// The caller guarantees: filters handed back are used only with the cursor that made them and
// only until they are dropped or the cursor closes.
#include "engine/cursor/CursorFilter.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "engine/cursor/CursorFrames.h"
#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/FilterPrepare.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/OsServices.h"
#include "engine/storage/Support.h"

namespace engine::cursor {

using namespace engine::storage;
using engine::expr::TExpOperatorCode;
using engine::expr::TExpToken;
using engine::expr::TExpTokenKind;

namespace {

// The field numbers of the hidden fields as a column node carries them.
inline constexpr std::int16_t kRecordIdField = -1;
inline constexpr std::int16_t kRecordHashField = -2;

bool IsComparison(TExpOperatorCode code) noexcept {
    return code >= TExpOperatorCode::Equal && code <= TExpOperatorCode::LessEqual;
}

// Whether the tree holds an AND: only its operands' order reads the rating's estimates.
bool HoldsAnd(const TExpToken* node) {
    if (node == nullptr) return false;
    if (node->Kind == TExpTokenKind::Binary && node->Code == TExpOperatorCode::And) return true;
    if (HoldsAnd(node->Left) || HoldsAnd(node->Right)) return true;
    return std::any_of(node->Arguments.begin(), node->Arguments.end(),
                       [](const TExpToken* argument) { return HoldsAnd(argument); });
}

}  // namespace

// ---- TFilter ----

TFilter::TFilter(TDataCursor& cursor, TFilterRecordCallback callback, void* dataset, bool estimate,
                 bool trailing, bool ownsTree, TExpToken* tree, bool estimateOnlyForAnd)
    : cursor_(cursor), trailing_(trailing) {
    if (callback != nullptr) {
        callback_ = callback;
        dataset_ = dataset;
        level_ = kLevelUnoptimized;
        return;
    }
    tree_ = tree;
    ownsTree_ = ownsTree;
    estimate_ = estimate && (!estimateOnlyForAnd || HoldsAnd(tree));
    try {
        Rate();
    } catch (...) {
        if (ownsTree_) engine::expr::FreeExpressionTree(tree_);
        throw;
    }
}

TFilter::~TFilter() {
    if (ownsTree_) engine::expr::FreeExpressionTree(tree_);
}

void TFilter::Rate() {
    if (tree_ == nullptr) return;
    if (hasListKeys_) {
        level_ = RateListKeys();
        tree_->OptimizeLevel = level_;
        return;
    }
    level_ = cursor_.OptimizeFilterExpression(tree_, estimate_);
    if (cursor_.ReorderAndOperands(tree_, estimate_)) {
        reordered_ = true;
        level_ = cursor_.OptimizeFilterExpression(tree_, estimate_);
    }
}

void TFilter::SetListKeys(std::span<const std::int64_t> keys) {
    listKeys_.assign(keys.begin(), keys.end());
    hasListKeys_ = true;
    Rate();
}

void TFilter::BuildResultBitmap(TExpOperatorCode context) {
    if (callback_ != nullptr) {
        level_ = kLevelUnoptimized;
        ScanIntoBitmap(bitmap_, nullptr, context);
        return;
    }
    EvaluateFilterTree(bitmap_, tree_, context);
}

void TFilter::PreEvaluateConstants() {
    if (tree_ == nullptr) return;
    if (constantOwner_ != nullptr) {
        engine::expr::PreEvaluateConstants(tree_, constantOwner_, constantLocale_);
    } else {
        engine::expr::PreEvaluateConstants(tree_, &cursor_, cursor_.FilterLocaleId());
    }
}

// ---- Adding and dropping ----

TFilter* TDataCursor::GetFilter(std::size_t i) const noexcept {
    return i < filters_.size() ? filters_[i].get() : nullptr;
}

bool TDataCursor::ViewRestricted() const noexcept {
    return rangeActive_ || std::any_of(filters_.begin(), filters_.end(),
                                       [](const auto& f) { return f->Active(); });
}

// A filter text into a checked tree with its root comparison turned column-first (the
// caller owns the tree).
TExpToken* TDataCursor::ParseFilterExpression(std::string_view text) {
    engine::expr::TExpressionParser& parser = FilterParser();
    parser.OwningQuery = this;
    parser.LoadText(text);
    parser.NextToken();
    engine::expr::TExpTreePtr tree(parser.ParseExpression(engine::expr::TParseFlags::Conditions));
    // Text left over after the expression is refused rather than ignored.
    if (!parser.IsTokenType(engine::expr::TExpTokenType::End)) parser.RaiseInvalidExpression(false);
    return tree.release();
}

void TDataCursor::VerifyFilterExpression(TExpToken* tree) {
    FilterVerifier().VerifyExpression(tree, true, true);
    if (tree->DataType != TFieldDataType::Boolean) {
        Engine().RaiseError(KESTRA_INVALIDFILTER,
                            {.Database = databaseName_,
                             .Table = GetDisplayName(),
                             .Message = "filter expression must be a boolean expression",
                             .Line = tree->Line,
                             .Column = tree->Column});
    }
}

void TDataCursor::PutColumnLeft(TExpToken* tree) {
    TExpToken* node = tree;
    while (node != nullptr && node->Kind == TExpTokenKind::Unary) node = node->Left;
    if (node == nullptr || node->Kind != TExpTokenKind::Binary || !IsComparison(node->Code)) return;
    if (node->Left == nullptr || node->Right == nullptr) return;
    if (!engine::expr::ContainsColumnReference(node->Left) &&
        engine::expr::ContainsColumnReference(node->Right)) {
        engine::expr::ReverseComparison(node);
    }
}

// ---- Columns of filter texts ----

bool TDataCursor::BindColumn(TExpToken& column) {
    const std::string_view name = column.Name.view();
    const TFieldDescriptor* field = nullptr;
    int number = 0;
    if (SameShortText(name, "RecordID")) {
        number = kRecordIdField;
    } else if (SameShortText(name, "RecordHash")) {
        number = kRecordHashField;
    } else {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (SameShortText(fields_[i].Descriptor.Name.view(), name)) {
                number = static_cast<int>(i) + 1;
                break;
            }
        }
        if (number == 0) return false;
    }
    field = &GetFieldDef(number);
    column.FieldNumber = static_cast<std::uint16_t>(static_cast<std::int16_t>(number));
    column.Source = &columnSource_;
    column.OwnerQuery = this;
    column.DataType = field->DataType;
    column.SubType = field->SubType;
    column.Size = field->DataType == TFieldDataType::String ? field->Size + 1 : field->PhysicalSize;
    column.Scale = field->Decimals;
    return true;
}

// The value of a bound column in the record being tested; a BLOB field gives its whole
// value (a memo as text), read from its chain or from the open value the record holds.
// While computed columns are evaluated, ReadColumnForExpression answers instead.
void TDataCursor::ReadColumnValue(TExpToken& column, const std::uint8_t* record) {
    if (computed_.Computing) {
        ReadColumnForExpression(record, column);
        return;
    }
    if (column.OwnerQuery == nullptr) column.OwnerQuery = this;
    if (record == nullptr) return;
    const TFieldDescriptor& field = GetFieldDef(static_cast<std::int16_t>(column.FieldNumber));
    if (field.DataType == TFieldDataType::Blob) {
        ReadBlobColumnValue(column, field, record);
        return;
    }
    ReadFieldIntoNode(column, field, record);
}

// ---- The view ----

void TDataCursor::RefreshView() {
    if (table_ == nullptr) return;
    ComputeRangeBounds();
    if (!viewActive_) return;
    ComputeAllFilterBitmaps();
    CombineViewBitmaps();
    BuildFilteredKeyList();
}

void TDataCursor::ComputeRangeBitmap() {
    viewCombine_.NeedsCombine = true;  // until the view is combined from the new bits
    const auto n = static_cast<std::int32_t>(GetPhysicalRecordCount());
    rangeBitmap_.SetSize(n);
    if (!rangeActive_) return;
    FillBitmapFromKeyRange(rangeStartKey_.data(), rangeEndKey_.data(), rangeBitmap_);
}

void TDataCursor::ComputeFilterBitmap(TFilter& filter) {
    viewCombine_.NeedsCombine = true;
    if (!filter.Active()) return;
    // The other active filters' bitmaps hold as of now, or there are none: with this one
    // computed, all of them hold as of the counters read before its records.
    const TChangeSnapshot before = TableChanges();
    const bool othersHold =
        ViewStampHolds() || std::none_of(filters_.begin(), filters_.end(), [&](const auto& f) {
            return f.get() != &filter && f->Active();
        });
    viewStamp_.Set = false;
    const auto n = static_cast<std::int32_t>(GetPhysicalRecordCount());
    if (n == 0) return;
    viewBitmap_.SetSize(n);
    TExpOperatorCode context = TExpOperatorCode::None;
    if (rangeActive_) {
        ComputeRangeBitmap();
        filter.Bitmap().Assign(rangeBitmap_);
        context = TExpOperatorCode::And;
    } else {
        filter.Bitmap().SetSize(n);
        filter.Bitmap().SetAll();
    }
    if (filter.Trailing() && filter.OptimizeLevel() != kLevelOptimized) {
        bool first = !rangeActive_;
        for (const auto& before : filters_) {
            if (before.get() == &filter) break;
            if (!before->Active()) continue;
            if (first) {
                filter.Bitmap().Assign(before->Bitmap());
                first = false;
            } else {
                filter.Bitmap().AndWith(before->Bitmap());
            }
            context = TExpOperatorCode::And;
        }
    }
    filter.BuildResultBitmap(context);
    StampView(before, othersHold);
}

void TDataCursor::ComputeAllFilterBitmaps() {
    viewCombine_.NeedsCombine = true;
    viewStamp_.Set = false;
    if (!viewActive_) return;
    const TChangeSnapshot before = TableChanges();
    const auto n = static_cast<std::int32_t>(GetPhysicalRecordCount());
    if (n == 0) return;
    viewBitmap_.SetSize(n);
    ComputeRangeBitmap();
    bool andContext = false;
    for (std::size_t i = 0; i < filters_.size(); ++i) {
        TFilter& filter = *filters_[i];
        if (!filter.Active()) continue;
        TExpOperatorCode context = TExpOperatorCode::None;
        if (rangeActive_) {
            filter.Bitmap().Assign(rangeBitmap_);
            context = TExpOperatorCode::And;
        } else {
            filter.Bitmap().SetSize(n);
            filter.Bitmap().SetAll();
        }
        if (filter.Trailing() && filter.OptimizeLevel() != kLevelOptimized) {
            bool first = !rangeActive_;
            for (std::size_t j = 0; j < i; ++j) {
                const TFilter& before = *filters_[j];
                if (!before.Active()) continue;
                if (first) {
                    filter.Bitmap().Assign(before.Bitmap());
                    first = false;
                } else {
                    filter.Bitmap().AndWith(before.Bitmap());
                }
                context = TExpOperatorCode::And;
            }
        }
        // Once one filter of the pass works on candidates, the later ones do too.
        if (andContext) context = TExpOperatorCode::And;
        if (context == TExpOperatorCode::And) andContext = true;
        filter.BuildResultBitmap(context);
    }
    StampView(before, true);
}

// The bitmaps were computed over the records stored while the counters stood at before: they
// stand for the filters' tests while nothing changed since, when every test answers alike on
// the same record and no range was combined into them.
void TDataCursor::StampView(const TChangeSnapshot& before, bool othersHold) {
    const bool steady =
        othersHold && !rangeActive_ && !flags_.Computed &&
        std::all_of(filters_.begin(), filters_.end(), [](const auto& f) {
            return !f->Active() || (!f->IsCallback() && f->Expression() != nullptr &&
                                    !engine::expr::ContainsUnsteadyValue(f->Expression()));
        });
    viewStamp_.Set = steady;
    viewStamp_.Changes = before;
}

void TDataCursor::CombineViewBitmaps() {
    if (!viewActive_) return;
    const auto n = static_cast<std::int32_t>(GetPhysicalRecordCount());
    viewCombine_.NeedsCombine = false;
    if (n == 0) {
        viewBitmap_.SetSize(0);
        filteredCount_ = 0;
        viewCombine_.BitCount = 0;
        viewCombine_.AllSlots = false;
        return;
    }
    viewBitmap_.SetSize(n);
    const std::int32_t live = table_->DataFile().GetRecordCount();
    bool anyActive = false;
    if (rangeActive_) {
        viewBitmap_.Assign(rangeBitmap_);
        anyActive = true;
    }
    // The first of range and filters is copied (a bitmap listing few records stays so), the
    // others are combined with it.
    for (const auto& filter : filters_) {
        if (!filter->Active()) continue;
        if (filter->Bitmap().Size() != n) filter->Bitmap().SetSize(n);
        if (anyActive) {
            viewBitmap_.AndWith(filter->Bitmap());
        } else {
            viewBitmap_.Assign(filter->Bitmap());
        }
        anyActive = true;
    }
    if (!anyActive) viewBitmap_.SetAll();
    // Without range and filters (natural order) the view is every live slot: record numbers and
    // read-ahead count records, not the slots deletes left free.
    if (!anyActive && live < n) ClearDeletedSlots(viewBitmap_);
    viewCombine_.BitCount = anyActive || live < n ? viewBitmap_.CountBits() : n;
    viewCombine_.AllSlots = !anyActive;
    filteredCount_ = anyActive ? std::min(viewCombine_.BitCount, live) : live;
}

// A write (written) or delete of one record slot brought into the view bitmap at a cost
// independent of the table size: without range and filters every live slot is in the view;
// with them only the slot's own bit is combined again, unless the navigation changed other
// slots' range or filter bits since the last combination (then everything is combined
// again, as CombineViewBitmaps does).
void TDataCursor::UpdateViewSlot(std::int32_t recordNumber, bool written) {
    const auto n = static_cast<std::int32_t>(GetPhysicalRecordCount());
    const bool anyActive = rangeActive_ || std::any_of(filters_.begin(), filters_.end(),
                                                       [](const auto& f) { return f->Active(); });
    // Whatever this step cannot bring in slot by slot is combined whole: changes of other
    // slots, a view of another kind than the last combination, or sizes that do not follow.
    if (viewCombine_.NeedsCombine || n == 0 || anyActive == viewCombine_.AllSlots ||
        viewBitmap_.Size() > n || (rangeActive_ && rangeBitmap_.Size() != n)) {
        CombineViewBitmaps();
        return;
    }
    const std::int32_t live = table_->DataFile().GetRecordCount();
    // Without range and filters the view is every live slot; slots that another write added
    // meanwhile are not known here.
    if (!anyActive && n - viewBitmap_.Size() > 1) {
        CombineViewBitmaps();
        return;
    }
    viewBitmap_.SetSize(n);
    // Slots new to the table are clear in the range and filter bitmaps as in the view; only
    // the written slot's bits may differ.
    for (const auto& filter : filters_) {
        if (filter->Active() && filter->Bitmap().Size() != n) filter->Bitmap().SetSize(n);
    }
    const bool was = viewBitmap_.GetBit(recordNumber);
    const bool now = anyActive ? CombinedViewBit(recordNumber) : written;
    if (now != was) {
        if (now) {
            viewBitmap_.SetBit(recordNumber);
            ++viewCombine_.BitCount;
        } else {
            viewBitmap_.ClearBit(recordNumber);
            --viewCombine_.BitCount;
        }
    }
    filteredCount_ = anyActive ? std::min(viewCombine_.BitCount, live) : live;
}

// ---- Records and the view ----

// The view kept in step by the record writes: the new record's bits in the range and the
// filters, the view, and its entry in the filtered-key list (oldRecord: its bytes before the
// write, nullptr for an append).
void TDataCursor::AfterRecordWritten(std::int32_t recordNumber, const std::uint8_t* newRecord,
                                     const std::uint8_t* oldRecord) {
    ComputeRangeBounds();
    if (!viewActive_ || table_ == nullptr) {
        viewCombine_.NeedsCombine = true;
        return;
    }
    const auto n = static_cast<std::int32_t>(GetPhysicalRecordCount());
    // Should a filter fail on the record below, the next write combines the view whole.
    const bool needsCombine = viewCombine_.NeedsCombine;
    viewCombine_.NeedsCombine = true;
    if (rangeActive_) {
        rangeBitmap_.SetSize(n);
        BuildKey(newRecord, keyScratch_.data());
        const std::size_t length = index_.KeyLength;
        if (CompareKeys(keyScratch_.data(), rangeStartKey_.data(), length) >= 0 &&
            CompareKeys(keyScratch_.data(), rangeEndKey_.data(), length) <= 0) {
            rangeBitmap_.SetBit(recordNumber);
        } else {
            rangeBitmap_.ClearBit(recordNumber);
        }
    }
    for (const auto& filter : filters_) {
        if (filter->Active()) filter->CheckModifiedRecord(recordNumber, newRecord);
    }
    viewCombine_.NeedsCombine = needsCombine;
    UpdateViewSlot(recordNumber, true);
    if (filteredKeys_.empty()) return;
    // The record's entry leaves the list and comes back at its new place while it is visible.
    if (oldRecord != nullptr) {
        BuildKey(oldRecord, keyScratch_.data());
        std::size_t position = 0;
        if (FindFilteredKey(keyScratch_.data(), position)) {
            filteredKeys_.erase(filteredKeys_.begin() + static_cast<std::ptrdiff_t>(position));
        }
    }
    if (n > 0 && filteredCount_ > 0 && viewBitmap_.GetBit(recordNumber)) {
        TFilteredKeyEntry entry;
        entry.Owner = this;
        entry.Slot = recordNumber;
        entry.Key.resize(index_.KeyLength);
        BuildKey(newRecord, entry.Key.data());
        std::size_t position = 0;
        FindFilteredKey(entry.Key.data(), position);
        filteredKeys_.insert(filteredKeys_.begin() + static_cast<std::ptrdiff_t>(position),
                             std::move(entry));
    }
}

void TDataCursor::AfterRecordDeleted(std::int32_t recordNumber, const std::uint8_t* oldRecord) {
    ComputeRangeBounds();
    if (!viewActive_ || table_ == nullptr) {
        viewCombine_.NeedsCombine = true;
        return;
    }
    if (rangeActive_) rangeBitmap_.ClearBit(recordNumber);
    for (const auto& filter : filters_) {
        if (filter->Active()) filter->ExcludeRecord(recordNumber);
    }
    UpdateViewSlot(recordNumber, false);
    if (filteredKeys_.empty() || oldRecord == nullptr) return;
    BuildKey(oldRecord, keyScratch_.data());
    std::size_t position = 0;
    if (FindFilteredKey(keyScratch_.data(), position)) {
        filteredKeys_.erase(filteredKeys_.begin() + static_cast<std::ptrdiff_t>(position));
    }
}

}  // namespace engine::cursor
