// Find, locate and ranges: searches by key in the current index, the location of a record by
// field values, the record-key searches of the SQL engine, and the range of keys that limits
// the view. The ranks and bounds of a range, the key ranges of comparisons and the count of keys
// between two keys are in CursorRangeBounds.cpp.
//
// Searches position the cursor in its view and report a failed search by their result (the
// cursor then stands on the nearest record). A range limits the view to the keys of the
// current index from the range start key to the range end key; its ranks count in the whole
// index, so GetRecNo counts from 1 within the range. Key areas are kMaxKeyLength bytes.
//
// Guarantees:
// - Find, Locate, SetRange and ResetRange run inside the read frame; the record-key searches
//   run inside their caller's operation.
// - A search changes only the position. A locate through another index makes the cursor's own
//   index current again on every path and stands on the record reached in its own order.
// - Range ranks count in the whole index: a range of the records ranked 11 to 20 counts 10 and
//   its first record is number 1.
// - Key areas live on the stack; nothing is allocated per search.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "engine/cursor/CursorFilter.h"
#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/IndexTreeSteps.h"
#include "engine/expr/ExpTree.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Assert.h"

namespace engine::cursor {

using namespace engine::storage;
using engine::expr::TExpOperatorCode;

namespace {

using TKeyArea = std::array<std::uint8_t, kMaxKeyLength>;

inline constexpr int kForward = 1;
inline constexpr int kBackward = 2;

}  // namespace

// ---- Find ----

// Steps of the searches: the seek that Find and LocateByIndex share (the compared prefix
// comes back in prefix, 0 for a whole key) and the reading of the record it reached.
bool TDataCursor::SeekSearchKey(std::uint8_t* key, int partialLength, bool nearest,
                                int keyFieldCount, std::size_t& prefix) {
    const int fields = static_cast<int>(index_.FieldCount);
    const bool partialFields = keyFieldCount >= 1 && keyFieldCount <= fields - 1;
    prefix = 0;
    bool found = false;
    if (partialFields || !index_.Unique || (keyFieldCount == 0 && partialLength > 0)) {
        // A non-unique index without a field count compares every key field, never the
        // RecordID: the key filled low reaches the first of equal keys.
        const int count = keyFieldCount == 0 && partialLength <= 0 ? fields : keyFieldCount;
        prefix = ComparedPrefixLength(count, partialLength);
        FillKeyLow(key, prefix);
        SeekKey(key, true, false);
        found = !(bof_ && eof_) && CompareIndexKeys(GetCurrentKey(), key, prefix) == 0;
    } else {
        found = SeekKey(key, nearest, false);
    }
    ReadRecordReached();
    return found;
}

void TDataCursor::ReadRecordReached() {
    if (bof_ && eof_) {
        ClearRecordBuffer(*currentRecord_);
        return;
    }
    // The record reached is read alone: a search is mostly a point lookup, and the walk that
    // may follow reads ahead at its first step. Reading ahead here would fetch (and push out of
    // the cache) a window of records for every lookup.
    ReadCurrentRecord(TReadAheadDirection::None);
    SettleOnViewRecord(kForward);
    if (!eof_) return;
    GoLast();
    if (bof_ && eof_) {
        ClearRecordBuffer(*currentRecord_);
        return;
    }
    ReadCurrentRecord(TReadAheadDirection::Backward);
    SettleOnViewRecord(kBackward);
}

// Finds a key (rawKey: keySource is a key of the current index, else a record buffer) or,
// with nearest, the first key not below it. keyFieldCount leading key fields take part
// (0: all); partialLength characters of the next String field take part. A non-unique index
// compares without the RecordID. The current record is copied into outRecord (found or not).
bool TDataCursor::Find(bool rawKey, const std::uint8_t* keySource, std::uint8_t* outRecord,
                       int partialLength, bool nearest, int keyFieldCount) {
    TCursorReadFrame frame(*this);
    // Natural order has no keys to search.
    if (keySource == nullptr || IsNaturalOrder()) return false;
    TKeyArea key{};
    if (rawKey) {
        std::memcpy(key.data(), keySource, index_.KeyLength);
    } else {
        BuildKey(keySource, key.data());
    }
    std::size_t prefix = 0;
    bool found = SeekSearchKey(key.data(), partialLength, nearest, keyFieldCount, prefix);
    if (found && !nearest) {
        found = KeyMatchesCurrent(key.data(), prefix != 0 ? prefix : index_.KeyLength);
    }
    if (outRecord != nullptr) CopyCurrentRecord(outRecord);
    return found;
}

// ---- Locate ----

// The first record whose fields equal those of values (at the fields' places): through an
// index on those fields when one fits, else through a temporary filter. With a true result
// the record is copied into outRecord.
bool TDataCursor::Locate(int fieldCount, const std::int16_t* fieldNumbers, std::uint8_t* outRecord,
                         int partialLength, bool caseInsensitive, const std::uint8_t* values) {
    // A search through an index starts from nothing the last move left: a place in the tree
    // still to be sought stays so (the record it belongs to is the one kept when nothing is
    // found).
    TCursorReadFrame frame(*this, true);
    if (values == nullptr || fieldNumbers == nullptr || fieldCount <= 0) return false;
    std::uint8_t index = 0;
    if (FindIndexForFields(fieldCount, fieldNumbers, index, false, caseInsensitive) &&
        (!rangeActive_ || index == indexNumber_)) {
        if (partialLength > 0) {
            return LocateByIndex(index, values, outRecord, partialLength, true, fieldCount - 1);
        }
        return LocateByIndex(index, values, outRecord, 0, false, fieldCount);
    }
    return LocateByFilter(fieldCount, fieldNumbers, outRecord, partialLength, caseInsensitive,
                          values);
}

bool TDataCursor::LocateByIndex(std::uint8_t index, const std::uint8_t* values,
                                std::uint8_t* outRecord, int partialLength, bool nearest,
                                int keyFieldCount) {
    const std::uint8_t saved = indexNumber_;
    TKeyArea key{};
    std::size_t prefix = 0;
    bool found = false;
    {
        // The cursor's own index is current again on every path out.
        struct TIndexBack {
            TDataCursor& cursor;
            std::uint8_t number;
            ~TIndexBack() { cursor.SetCurrentIndex(number); }
        } back{*this, saved};
        SetCurrentIndex(index);
        BuildKey(values, key.data());
        found = SeekSearchKey(key.data(), partialLength, nearest, keyFieldCount, prefix);
    }
    if (index == saved) {
        if (found) found = KeyMatchesCurrent(key.data(), prefix != 0 ? prefix : index_.KeyLength);
    } else if (!(bof_ && eof_)) {
        // The position belongs to the located index: the record reached is found again in the
        // cursor's own order, whether the key was found or not, so that the next step starts
        // from a position of this index.
        if (IsNaturalOrder()) {
            logicalRecord_ = 0;
        } else if (!viewActive_ && !rangeActive_ && !bof_ && !eof_ &&
                   currentRecord_->GetSlotNumber() == physicalRecord_) {
            // Every record is in the view: the record reached holds its own key in this index,
            // so the place there is that key's, sought only when a step or RecNo needs it.
            BuildKey(currentRecord_->Data(), key.data());
            LeaveTreePositionPending(key.data());
        } else {
            BuildKey(currentRecord_->Data(), key.data());
            SeekKey(key.data(), true, false);
            const bool same = !(bof_ && eof_) && KeyMatchesCurrent(key.data(), index_.KeyLength);
            found = found && same;
            ReadCurrentRecord(TReadAheadDirection::None);
        }
    }
    if (found && outRecord != nullptr) CopyCurrentRecord(outRecord);
    return found;
}

bool TDataCursor::LocateByFilter(int fieldCount, const std::int16_t* fieldNumbers,
                                 std::uint8_t* outRecord, int partialLength, bool caseInsensitive,
                                 const std::uint8_t* values) {
    SettleTreePosition();
    // The position to come back to when nothing is found (or the filter fails).
    struct TSavedPosition {
        TDataCursor& cursor;
        std::unique_ptr<TPage> page;
        std::unique_ptr<TRecord> record;
        std::int32_t entry;
        std::int32_t logical;
        std::int32_t physical;
        bool bof;
        bool eof;
        bool keep = false;
        ~TSavedPosition() {
            if (keep) return;
            cursor.pending_.Pending = false;
            cursor.pageBuffer_->Assign(*page);
            std::memcpy(cursor.currentRecord_->Data(), record->Data(), record->DataSize());
            cursor.entryPosition_ = entry;
            cursor.logicalRecord_ = logical;
            cursor.physicalRecord_ = physical;
            cursor.bof_ = bof;
            cursor.eof_ = eof;
        }
    } saved{*this,
            // Natural order has no pages of its own: the copy takes the primary index's size.
            OpenTable().NewPageBuffer(kPrimaryIndexNumber), CreateRecordBuffer(), entryPosition_,
            logicalRecord_, physicalRecord_, bof_, eof_};
    saved.page->Assign(*pageBuffer_);
    std::memcpy(saved.record->Data(), currentRecord_->Data(), saved.record->DataSize());
    const bool found = LocateThroughFilter(
        BuildLocateFilterTree(fieldCount, fieldNumbers, partialLength, caseInsensitive, values));
    if (!found) return false;
    saved.keep = true;
    if (outRecord != nullptr) CopyCurrentRecord(outRecord);
    return true;
}

// The filter of LocateByFilter: for each field in the order given, field = value (the
// value from values, NULL when absent), ANDed from the left. Text comparisons carry the
// case-insensitive flag, the last one also the partial length. KESTRA_OUTOFRANGE for a
// field number the table does not have.
engine::expr::TExpTreePtr TDataCursor::BuildLocateFilterTree(int fieldCount,
                                                             const std::int16_t* fieldNumbers,
                                                             int partialLength,
                                                             bool caseInsensitive,
                                                             const std::uint8_t* values) {
    using engine::expr::TExpToken;
    using engine::expr::TExpTokenKind;
    TExpToken* root = nullptr;
    engine::expr::TExpTreePtr owned;
    for (int i = 0; i < fieldCount; ++i) {
        const TFieldDescriptor* field =
            OpenTable().DataFile().FindFieldDefByNumber(fieldNumbers[i]);
        if (field == nullptr) RaiseCursorError(KESTRA_OUTOFRANGE, std::to_string(fieldNumbers[i]));
        const bool text = field->DataType == TFieldDataType::String;
        auto column = std::make_unique<TExpToken>();
        column->Kind = TExpTokenKind::Column;
        column->Text = std::string(field->Name.view());
        column->Name.assign(field->Name.view());
        column->FieldNumber = static_cast<std::uint16_t>(field->Number);
        column->OwnerQuery = this;
        column->DataType = field->DataType;
        column->SubType = field->SubType;
        column->Size = field->PhysicalSize;
        column->Scale = field->Decimals;
        auto constant = std::make_unique<TExpToken>();
        constant->Kind = TExpTokenKind::Constant;
        constant->DataType = field->DataType;
        constant->SubType = field->SubType;
        constant->Scale = field->Decimals;
        // The hidden fields have no presence byte and always a value.
        const bool hidden = field->Number < 0;
        const std::uint8_t* value = values + field->Offset + (hidden ? 0 : 1);
        constant->IsNull = !hidden && values[field->Offset] != 1;
        if (text) {
            const auto* chars = reinterpret_cast<const char*>(value);
            constant->SetStringValue(
                constant->IsNull ? std::string_view()
                                 : std::string_view(chars, strnlen(chars, field->PhysicalSize)));
        } else {
            constant->ReserveValueBuffer(field->PhysicalSize);
            constant->Size = field->PhysicalSize;
            if (!constant->IsNull) std::memcpy(constant->Value(), value, field->PhysicalSize);
        }
        auto equal = std::make_unique<TExpToken>();
        // Texts compare with the case option and, on the last field, the partial length.
        equal->Kind = text ? TExpTokenKind::Compare : TExpTokenKind::Binary;
        equal->Code = TExpOperatorCode::Equal;
        equal->Text = "=";
        equal->DataType = TFieldDataType::Boolean;
        equal->CaseInsensitive = caseInsensitive;
        if (text && i == fieldCount - 1 && partialLength > 0) equal->PrefixLength = partialLength;
        column->Parent = equal.get();
        constant->Parent = equal.get();
        equal->Left = column.release();
        equal->Right = constant.release();
        TExpToken* condition = equal.release();
        (void)owned.release();
        engine::expr::AppendAndCondition(root, condition);
        owned.reset(root);
    }
    return owned;
}

// Runs the temporary filter of LocateByFilter: true with the cursor on the first record of
// the filtered view; the filter is gone again on every path.
bool TDataCursor::LocateThroughFilter(engine::expr::TExpTreePtr tree) {
    TAddFilterOptions options;
    options.Tree = tree.release();
    options.OwnsTree = true;
    options.Estimate = true;
    options.Trailing = true;
    TFilter* filter = AddFilter(options);
    // The filter goes again on every path; the record found stays current.
    struct TDropAtEnd {
        TDataCursor& cursor;
        TFilter* filter;
        ~TDropAtEnd() noexcept(false) {
            if (std::uncaught_exceptions() == 0) {
                cursor.DropFilter(filter);
                return;
            }
            try {
                cursor.DropFilter(filter);
            } catch (...) {
                // The error on its way is the one reported.
            }
        }
    } dropAtEnd{*this, filter};
    ActivateFilter(filter);
    if (GetRecordCount() <= 0) return false;
    if (IsNaturalOrder()) {
        GoFirst();
        bof_ = false;
        eof_ = false;
        ReadCurrentRecord(TReadAheadDirection::Forward);
        SettleOnViewRecord(1);
    } else {
        TKeyArea lowest{};
        MakeLowestKey(lowest.data());
        SeekKey(lowest.data(), true, false);
        ReadCurrentRecord(TReadAheadDirection::Forward);
    }
    return !bof_ && !eof_ && physicalRecord_ > 0;
}

// ---- Record-key searches of the SQL engine ----

// The record's key sought exactly (a non-unique index without the RecordID); with a true
// result the record is copied into outRecord. Runs inside the caller's frame.
bool TDataCursor::SeekRecordKey(const std::uint8_t* record, std::uint8_t* outRecord) {
    if (record == nullptr || IsNaturalOrder()) return false;
    TKeyArea key{};
    BuildKey(record, key.data());
    if (!SeekKeyUnique(key.data())) return false;
    ReadCurrentRecord(TReadAheadDirection::None);
    if (outRecord != nullptr) CopyCurrentRecord(outRecord);
    return true;
}

// The record's key (keyFieldCount leading fields of it) sought with nearest; true when the
// key reached is not above it. Runs inside the caller's frame.
bool TDataCursor::SeekRecordKeyNearest(const std::uint8_t* record, int keyFieldCount) {
    if (record == nullptr || IsNaturalOrder()) return false;
    TKeyArea key{};
    BuildKey(record, key.data());
    bool result = false;
    if (keyFieldCount >= 1 && keyFieldCount <= static_cast<int>(index_.FieldCount) - 1) {
        const std::size_t prefix = ComparedPrefixLength(keyFieldCount, 0);
        FillKeyLow(key.data(), prefix);
        SeekKey(key.data(), true, false);
        result = !(bof_ && eof_) && CompareIndexKeys(GetCurrentKey(), key.data(), prefix) <= 0;
    } else {
        result = SeekKey(key.data(), true, false);
    }
    if (eof_ && !bof_) GoLast();
    if (bof_ && eof_) {
        ClearRecordBuffer(*currentRecord_);
    } else {
        ReadCurrentRecord(TReadAheadDirection::None);
    }
    return result;
}

// ---- Ranges ----

// Limits the view to the keys from start to end (rawKeys: keys, else record buffers); a
// field count of 0 takes every key field, fewer widen the key over the fields left out. A
// side without a key is open. The current record is found again.
void TDataCursor::SetRange(bool rawKeys, const std::uint8_t* start, int startFieldCount,
                           const std::uint8_t* end, int endFieldCount) {
    TCursorReadFrame frame(*this);
    const int fields = static_cast<int>(index_.FieldCount);
    auto rangeKey = [&](const std::uint8_t* source, int count, bool low, std::uint8_t* key) {
        if (source == nullptr) {
            // An open side: every key of the index lies on its inner side.
            if (low) {
                MakeLowestKey(key);
            } else {
                MakeHighestKey(key);
            }
        } else {
            if (rawKeys) {
                std::memcpy(key, source, index_.KeyLength);
            } else {
                BuildKey(source, key);
            }
            if ((count >= 1 && count <= fields - 1) || !index_.Unique) {
                const std::size_t position = ComparedPrefixLength(count == 0 ? fields : count, 0);
                if (low) {
                    FillKeyLow(key, position);
                } else {
                    FillKeyHigh(key, position);
                }
            }
        }
        if (!low && !index_.Unique && index_.KeyLength >= kRecordIdSuffixLength) {
            // The end key lies above every RecordID of its key fields, so that the records
            // with the end key's values stay inside the range.
            std::memset(key + index_.KeyLength - kRecordIdSuffixLength, 0xFF,
                        kRecordIdSuffixLength);
        }
    };
    TKeyArea key{};
    if (!IsNaturalOrder()) rangeKey(start, startFieldCount, true, key.data());
    SetRangeStart(key.data());
    key.fill(0);
    if (!IsNaturalOrder()) rangeKey(end, endFieldCount, false, key.data());
    SetRangeEnd(key.data());
    SetRangeActive();
    RefreshView();
    RefindCurrent();
}

// Limits the view to the keys whose first keyFieldCount fields equal the record's and, with
// partialLength above 0, whose next String field begins with the record's first
// partialLength characters. The current record is found again, or with atBegin the cursor
// stands before the range's first record.
void TDataCursor::SetKeyPrefixRange(const std::uint8_t* record, int keyFieldCount,
                                    int partialLength, bool atBegin) {
    TCursorReadFrame frame(*this);
    ApplyKeyPrefixRange(record, keyFieldCount, partialLength, atBegin);
}

int TDataCursor::SetKeyPrefixRangeAndStep(const std::uint8_t* record, int keyFieldCount,
                                          int partialLength, std::uint8_t* buffer) {
    {
        TCursorReadFrame frame(*this);
        ApplyKeyPrefixRange(record, keyFieldCount, partialLength, true);
        // Placed on the range's first entry with its record read and in the view: the step
        // takes that record as it stands, in the same frame, as GetNextRecord would read it.
        if (StandsBeforeFirst() && physicalRecord_ > 0 &&
            currentRecord_->GetSlotNumber() == physicalRecord_) {
            refind_.Shift = 0;
            places_.BeforeFirst.Set = false;
            bof_ = false;
            readAhead_.LastStep = 1;
            return CopyCurrentRecord(buffer);
        }
    }
    return GetNextRecord(buffer);
}

// The same on index number (switched to first, its view and position made for the range
// only). This is the range a one-table statement reads its rows from: its walk reads no
// records ahead beyond the range's edge (any other range set later reads ahead as before).
void TDataCursor::SetIndexKeyPrefixRange(std::uint8_t number, const std::uint8_t* record,
                                         int keyFieldCount, int partialLength, bool atBegin) {
    // A range placed at its start does not start from the current place.
    if (atBegin) DropPendingStart();
    TCursorReadFrame frame(*this);
    if (number != indexNumber_) {
        // The view and the position are made once, for the range, not first for the whole
        // index as SwitchIndex makes them.
        rangeActive_ = false;
        SetCurrentIndex(number);
        UpdateViewFlag();
        try {
            ApplyKeyPrefixRange(record, keyFieldCount, partialLength, atBegin, true);
        } catch (...) {
            try {
                RefreshView();
                RefindCurrent();
            } catch (const std::exception&) {
                // The first failure is the one reported.
            }
            throw;
        }
        return;
    }
    ApplyKeyPrefixRange(record, keyFieldCount, partialLength, atBegin, true);
}

void TDataCursor::ApplyKeyPrefixRange(const std::uint8_t* record, int keyFieldCount,
                                      int partialLength, bool atBegin, bool boundedReadAhead) {
    // Only the key's own bytes are written and read (a join sets a range per outer row): the
    // rest of the areas stays as it is.
    // An index other than the text index writes and reads its key length only (BuildKey
    // clears those bytes first); the text index's key functions go up to its fixed length.
    const bool keyOnly =
        !IsNaturalOrder() && indexNumber_ != kTextIndexNumber && index_.KeyLength <= kMaxKeyLength;
    const std::size_t used =
        keyOnly ? index_.KeyLength
                : std::min<std::size_t>(kMaxKeyLength,
                                        std::max<std::size_t>(index_.KeyLength, kTextKeyLength));
    TKeyArea low;
    TKeyArea high;
    if (!keyOnly) std::memset(low.data(), 0, used);
    if (!IsNaturalOrder()) {
        BuildKey(record, low.data());
    }
    std::memcpy(high.data(), low.data(), used);
    if (!IsNaturalOrder()) {
        const std::size_t position = ComparedPrefixLength(keyFieldCount, partialLength);
        FillKeyLow(low.data(), position);
        FillKeyHigh(high.data(), position);
        if (!index_.Unique && index_.KeyLength >= kRecordIdSuffixLength) {
            std::memset(high.data() + index_.KeyLength - kRecordIdSuffixLength, 0xFF,
                        kRecordIdSuffixLength);
        }
    }
    SetRangeStart(low.data());
    SetRangeEnd(high.data());
    SetRangeActive();
    readAhead_.RangeBounded = boundedReadAhead;
    if (atBegin && PlaceAtRangeStart()) {
        // A statement walks its range from the first entry, and its first step reads that
        // record: it is not read here as well.
        if (boundedReadAhead && StandBeforeUnreadFirst()) return;
        ReadCurrentRecord(TReadAheadDirection::Forward, false, true);
        StandBeforeFirstRecord();
        return;
    }
    RefreshView();
    if (atBegin) {
        SetToBegin();
    } else {
        RefindCurrent();
    }
}

void TDataCursor::ClearRange() {
    std::fill(rangeStartKey_.begin(), rangeStartKey_.end(), 0);
    std::fill(rangeEndKey_.begin(), rangeEndKey_.end(), 0);
    rangeStartRank_ = 1;
    rangeEndRank_ = GetTableRecordCount();
    rangeActive_ = false;
}

void TDataCursor::ResetRange() {
    TCursorReadFrame frame(*this);
    ClearRange();
    RefreshView();
    RefindCurrent();
}

// A key range's positioning in one descent (index order, no filters, subtree counts kept):
// the cursor on the range's first record, unread, with the range's ranks; or reset when the
// range holds no key. The last key's rank comes from the same leaf when the range ends on
// it. False when it does not apply (the caller computes the bounds and positions as before).
bool TDataCursor::PlaceAtRangeStart() {
    if (table_ == nullptr || IsNaturalOrder() || viewActive_ || !rangeActive_ ||
        indexNumber_ == kTextIndexNumber || index_.NoSubtreeCount) {
        return false;
    }
    const std::size_t length = index_.KeyLength;
    const std::uint8_t* start = rangeStartKey_.data();
    const std::uint8_t* end = rangeEndKey_.data();
    if (CompareIndexKeys(start, end, length) > 0) return false;
    places_.BeforeFirst.Set = false;
    bool empty = false;
    const bool inCopy = PlaceInLeafCopy(empty);
    places_.Ranked.Set = false;
    if (inCopy) {
        if (!empty) NotePlace(places_.Ranked);
        return true;
    }
    for (int attempt = 0;; ++attempt) {
        if (attempt >= kMaxSearchRetries) RaiseIndexCorrupt();
        TDescent d;
        if (!DescendRetrying(TPageSearch::SearchNearest, start, length, d)) return false;
        TPage& page = *pageBuffer_;
        page.Assign(*d.Leaf);
        ReleasePage(d.Leaf);
        int entry = d.Entry;
        std::int32_t logical = d.Rank;
        bool retry = false;
        // The descent ends on the first key not below the start, or on the leaf's last key
        // below it: then the next leaf's first key is the one.
        if (CompareIndexKeys(page.GetEntryKey(entry), start, length) < 0 &&
            !NextEntry(page, logical, entry, retry)) {
            if (retry) continue;
            StandInEmptyRange(&page, logical - entry + 1);
            return true;
        }
        if (CompareIndexKeys(page.GetEntryKey(entry), end, length) > 0) {
            // No key in the range: the empty view, as the bounds and SetToBegin leave it.
            StandInEmptyRange(&page, logical - entry + 1);
            return true;
        }
        if (!StandOnRangeFirst(entry, logical)) return false;
        NotePlace(places_.Ranked);
        return true;
    }
}

bool TDataCursor::PlaceInLeafCopy(bool& empty) {
    empty = false;
    // The cursor must stand where the last positioning or the steps after it left it, on an
    // index unchanged since: then its leaf copy and logical number agree with the index. Or the
    // last range was empty and its leaf, kept aside, is still the index's.
    TPage* page = nullptr;
    std::int32_t firstRank = 0;
    if (AtNotedPlace(places_.Ranked)) {
        page = pageBuffer_.get();
        const int count = page->GetEntryCount();
        if (entryPosition_ < 1 || entryPosition_ > count || logicalRecord_ < 1) return false;
        firstRank = logicalRecord_ - entryPosition_ + 1;
    } else if (EmptyRangeLeafKept()) {
        page = keptLeaf_.get();
        firstRank = places_.EmptyLeaf.Logical;
    } else {
        return false;
    }
    const int count = page->GetEntryCount();
    if (count < 1 || !page->IsLeaf() || firstRank < 1) return false;
    const std::size_t length = index_.KeyLength;
    const std::uint8_t* start = rangeStartKey_.data();
    const std::uint8_t* end = rangeEndKey_.data();
    // The first key not below the start lies on this leaf, after its first key (which lies
    // below the start), or is its first key when no leaf comes before it; a start above the
    // last key of the last leaf has none.
    const bool afterFirst = CompareIndexKeys(page->GetEntryKey(1), start, length) < 0;
    const bool pastLast = CompareIndexKeys(page->GetEntryKey(count), start, length) < 0;
    if ((!afterFirst && page->GetPrevPage() != 0) || (pastLast && page->GetNextPage() != 0)) {
        return false;
    }
    // The copy is still the leaf the cache holds (the cache also reports another process's
    // change); otherwise the descent finds the range. Under the read lock held for a walk no
    // other process writes, and this process's index changes move the change count the noted
    // place was taken at: the copy is the leaf without a look.
    if (!readLock_.Held) {
        TPage* cached = nullptr;
        if (!GetIndexPage(page->UnitNumber(), cached)) return false;
        const bool same = cached->IsLeaf() && cached->GetEntryCount() == count &&
                          cached->DataSize() == page->DataSize() &&
                          std::memcmp(cached->Data(), page->Data(), page->DataSize()) == 0;
        ReleasePage(cached);
        if (!same) return false;
    }
    // The cursor's own entry (the last range's last key, for an outer table walked in key
    // order) is tried first: the range often starts on the entry after it.
    const int from = page == pageBuffer_.get() ? entryPosition_ : 0;
    const int entry = pastLast ? count : afterFirst ? FirstNotBelowFrom(*page, start, from) : 1;
    if (pastLast || CompareIndexKeys(page->GetEntryKey(entry), end, length) > 0) {
        empty = true;
        StandInEmptyRange(page, firstRank);
        return true;
    }
    if (page != pageBuffer_.get()) {
        std::swap(pageBuffer_, keptLeaf_);
        places_.EmptyLeaf.Set = false;
    }
    return StandOnRangeFirst(entry, firstRank + (entry - 1));
}

void TDataCursor::StandInEmptyRange(TPage* leaf, std::int32_t firstRank) {
    if (leaf == pageBuffer_.get()) {
        if (keptLeaf_ == nullptr) keptLeaf_ = CreatePageBuffer();
        std::swap(pageBuffer_, keptLeaf_);
    }
    ResetPosition();
    TStandBeforeFirst& kept = places_.EmptyLeaf;
    kept.Set = table_ != nullptr && keptLeaf_ != nullptr;
    kept.Index = indexNumber_;
    kept.Page = keptLeaf_ != nullptr ? keptLeaf_->UnitNumber() : 0;
    kept.Entry = 0;
    kept.Logical = firstRank;
    kept.Physical = 0;
    kept.IndexChanges = kept.Set ? table_->GetIndexChangeCount() : 0;
}

bool TDataCursor::EmptyRangeLeafKept() const {
    const TStandBeforeFirst& kept = places_.EmptyLeaf;
    return kept.Set && keptLeaf_ != nullptr && table_ != nullptr && !IsNaturalOrder() &&
           !viewActive_ && kept.Index == indexNumber_ && keptLeaf_->UnitNumber() == kept.Page &&
           table_->GetIndexChangeCount() == kept.IndexChanges;
}

// The first entry of the leaf whose key is not below key, where the leaf's first key lies
// below it and its last key does not: from the entry after `from` when `from` lies below the
// key and that entry does not, else by a search of the leaf.
int TDataCursor::FirstNotBelowFrom(const TPage& page, const std::uint8_t* key, int from) const {
    const std::size_t length = index_.KeyLength;
    if (from >= 1 && from < page.GetEntryCount() &&
        CompareIndexKeys(page.GetEntryKey(from), key, length) < 0 &&
        CompareIndexKeys(page.GetEntryKey(from + 1), key, length) >= 0) {
        return from + 1;
    }
    return SearchInPage(page, key, length).FirstNotBelow;
}

// The last entry of the leaf whose key is not above end, where the range's first key is at
// `entry` and the leaf's last key lies above end: a few steps from the first key (a range
// of one key or a few), else a search of the leaf.
int TDataCursor::LastNotAboveFrom(const TPage& page, const std::uint8_t* end, int entry) const {
    constexpr int kSteps = 4;
    const std::size_t length = index_.KeyLength;
    for (int last = entry; last < entry + kSteps; ++last) {
        if (CompareIndexKeys(page.GetEntryKey(last + 1), end, length) > 0) return last;
    }
    return SearchInPage(page, end, length).LastNotAbove;
}

// The range's first key at `entry` (rank `logical`) of the cursor's leaf copy: the range's
// ranks and the cursor on that entry, unread; false when the last key's rank disagrees
// with it.
bool TDataCursor::StandOnRangeFirst(int entry, std::int32_t logical) {
    const TPage& page = *pageBuffer_;
    const std::size_t length = index_.KeyLength;
    const std::uint8_t* end = rangeEndKey_.data();
    std::int32_t last = 0;
    if (CompareIndexKeys(page.GetEntryKey(page.GetEntryCount()), end, length) > 0) {
        last = logical + (LastNotAboveFrom(page, end, entry) - entry);
    } else {
        // The range goes on past this leaf: its last key is sought (the cursor's page copy
        // stays). A count that disagrees (another process's change between the two descents)
        // leaves it to the positioning from scratch.
        last = RankOfLastKeyNotAbove(end);
        if (last < logical) return false;
    }
    rangeStartRank_ = logical;
    rangeEndRank_ = last;
    StandOnEntry(entry, logical);
    return true;
}

}  // namespace engine::cursor
