// The view of a cursor record by record: whether a record is in it (the range and the active
// filters), the view flag, and the filtered-key list that lets index order walk a small view
// without reading the index.
//
// Guarantees:
// - A record tested here moves the range and filter bits of its slot only; a view bitmap that
//   no longer agrees with them is combined whole at the next write.
// - The filtered-key list is sorted by key (equal keys in slot order) and never keeps entries
//   of an earlier view, an error's way out included.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/cursor/CursorFilter.h"
#include "engine/cursor/FilterScanSteps.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Support.h"

namespace engine::cursor {

using namespace engine::storage;

void TDataCursor::UpdateViewFlag() noexcept {
    viewActive_ = IsNaturalOrder() || std::any_of(filters_.begin(), filters_.end(),
                                                  [](const auto& f) { return f->Active(); });
}

bool TDataCursor::CombinedViewBit(std::int32_t recordNumber) const {
    if (rangeActive_ && !rangeBitmap_.GetBit(recordNumber)) return false;
    return std::none_of(filters_.begin(), filters_.end(), [recordNumber](const auto& filter) {
        return filter->Active() && !filter->Bitmap().GetBit(recordNumber);
    });
}

void TDataCursor::ClearFilteredKeyList() noexcept {
    filteredKeys_.clear();
    filteredKeyPosition_ = 0;
    listCopies_.Set = false;
    listCopies_.Bytes.clear();
}

// The filtered-key list: built for a view of at most TableFilterIndexThreshhold percent of
// the record slots, not in natural order and without a range.
void TDataCursor::BuildFilteredKeyList() {
    // A list left from an earlier view would mislead navigation: its entries are written over
    // (their keys keep their memory) and those not written leave on every way out, an error's
    // included.
    filteredKeyPosition_ = 0;
    listCopies_.Set = false;
    listCopies_.Bytes.clear();
    // The records the filter's scan kept are for this list alone (gone on every way out).
    TScanRecords scanned = std::move(scanRecords_);
    scanRecords_ = {};
    std::size_t used = 0;
    struct TKeepWritten {
        std::vector<TFilteredKeyEntry>& keys;
        const std::size_t& used;
        ~TKeepWritten() {
            keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(used), keys.end());
        }
    } keepWritten{filteredKeys_, used};
    if (!viewActive_) return;
    const auto n = static_cast<std::int64_t>(GetPhysicalRecordCount());
    if (n == 0 || IsNaturalOrder() || indexNumber_ > kTextIndexNumber || rangeActive_ ||
        filteredCount_ <= 0) {
        return;
    }
    const std::int64_t threshold = Engine().TableFilterIndexThreshhold;
    // visible / N x 100 above the threshold: no list.
    if (static_cast<std::int64_t>(filteredCount_) * 100 > threshold * n) return;
    filteredKeyIndex_ = indexNumber_;
    filteredKeys_.reserve(static_cast<std::size_t>(filteredCount_));
    TDataTable& table = OpenTable();
    // Under a read lock held across the reads (a statement's), the records the cache does not
    // hold are read straight into one record area, the cache left as it is (as the filter's
    // record scan reads them).
    const std::uint32_t recordLength = table.DataFile().Header().RecordLength;
    std::vector<std::uint8_t> area;
    if (readLock_.Held) area.resize(recordLength);
    // A small list keeps a copy of each record it read: a walk through it takes its records
    // from there while the table's counters stand where they stood before the reads.
    TListCopies& copies = listCopies_;
    copies.Length = recordLength;
    copies.SinceCheck = 0;
    const TChangeSnapshot before = TableChanges();
    const bool keepCopies = recordLength > 0 && static_cast<std::size_t>(filteredCount_) <=
                                                    kMostListCopyBytes / recordLength;
    // The records the filter's scan just let through, when nothing changed since it read them:
    // their bytes become the first copies.
    const bool useScanned =
        scanned.Set && scanned.Length == recordLength && scanned.Changes == before;
    if (useScanned) copies.Bytes = std::move(scanned.Bytes);
    if (keepCopies) copies.Bytes.reserve(static_cast<std::size_t>(filteredCount_) * recordLength);
    // copy: the place + 1 of the record's bytes among the copies already (0: none).
    const auto add = [&](const std::uint8_t* data, std::int32_t slot, std::size_t copy) {
        if (data[0] == kRecordDeleted) return;
        if (used == filteredKeys_.size()) filteredKeys_.emplace_back();
        TFilteredKeyEntry& entry = filteredKeys_[used];
        entry.Owner = this;
        entry.Slot = slot;
        entry.Copy = 0;
        entry.Key.resize(index_.KeyLength);
        BuildKey(data, entry.Key.data());
        if (keepCopies && copy == 0) {
            copy = copies.Bytes.size() / recordLength + 1;
            copies.Bytes.insert(copies.Bytes.end(), data, data + recordLength);
        }
        if (keepCopies) entry.Copy = static_cast<std::uint32_t>(copy);
        ++used;
    };
    std::int32_t r = 0;
    std::size_t next = 0;
    while (viewBitmap_.FindNext(r, 1)) {
        if (useScanned) {
            while (next < scanned.Slots.size() && scanned.Slots[next] < r) ++next;
            if (next < scanned.Slots.size() && scanned.Slots[next] == r) {
                add(copies.Bytes.data() + next * recordLength, r, next + 1);
                continue;
            }
        }
        if (!area.empty() &&
            ReadSlotPastCache(table, static_cast<std::uint32_t>(r), area.data(), false)) {
            add(area.data(), r, 0);
            continue;
        }
        TRecord* record = ReadFilterSlot(table, this, viewBitmap_, r);
        if (record == nullptr) RaiseCursorError(KESTRA_FILECORRUPT);
        TSlotHold hold(table, record);
        add(record->Data(), r, 0);
    }
    filteredKeys_.erase(filteredKeys_.begin() + static_cast<std::ptrdiff_t>(used),
                        filteredKeys_.end());
    EndReadStep();
    copies.Set = keepCopies;
    copies.Changes = before;
    if (!keepCopies) copies.Bytes.clear();
    const std::size_t length = index_.KeyLength;
    const auto less = [this, length](const TFilteredKeyEntry& a, const TFilteredKeyEntry& b) {
        return CompareIndexKeys(a.Key.data(), b.Key.data(), length) < 0;
    };
    if (std::is_sorted(filteredKeys_.begin(), filteredKeys_.end(), less)) return;
    // The order is found on the entries' positions (equal keys stay in slot order) and each
    // entry then moves once, along the cycles of that order.
    const std::size_t count = filteredKeys_.size();
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [this, &less](std::uint32_t a, std::uint32_t b) {
        return less(filteredKeys_[a], filteredKeys_[b]);
    });
    for (std::size_t i = 0; i < count; ++i) {
        if (order[i] == i) continue;
        TFilteredKeyEntry held = std::move(filteredKeys_[i]);
        std::size_t at = i;
        while (order[at] != i) {
            const std::size_t from = order[at];
            filteredKeys_[at] = std::move(filteredKeys_[from]);
            order[at] = static_cast<std::uint32_t>(at);
            at = from;
        }
        filteredKeys_[at] = std::move(held);
        order[at] = static_cast<std::uint32_t>(at);
    }
}

// Binary search: true with the position (0-based) of an equal entry, else false with the
// position the key would take.
bool TDataCursor::FindFilteredKey(const std::uint8_t* key, std::size_t& position) const {
    std::size_t low = 0;
    std::size_t high = filteredKeys_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int c = CompareFilteredKeyEntry(filteredKeys_[middle], key);
        if (c == 0) {
            position = middle;
            return true;
        }
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    position = low;
    return false;
}

// The key of the current index that the index holds for the current record, read from the
// cached leaf of the cursor's entry; nullptr where that is not known without building it.
const std::uint8_t* TDataCursor::IndexedKeyOfCurrent(std::int32_t recordNumber,
                                                     const std::uint8_t* record) const {
    // Only the record the cursor stands on in index order, on an entry of its leaf copy that
    // refers to it. The text index holds word keys, not the record's key.
    if (record != currentRecord_->Data() || recordNumber != physicalRecord_ ||
        indexNumber_ == kTextIndexNumber || PositionPending() || pageBuffer_ == nullptr ||
        table_ == nullptr) {
        return nullptr;
    }
    const TPage& copy = *pageBuffer_;
    const int entry = entryPosition_;
    if (entry < 1 || entry > copy.GetEntryCount() ||
        copy.GetEntryRef(entry) != static_cast<std::uint32_t>(recordNumber)) {
        return nullptr;
    }
    // The key is taken from the cached leaf, never from the copy: the cache holds every change
    // made in this process since the copy was taken (another cursor's edit moves an entry
    // there and not in this copy), and a change of another process found by the operation's
    // check has emptied it. The lookup leaves the cache's order and pins as they are; a leaf no
    // longer cached, or whose entry now refers to another record, builds the key instead.
    const TBuffer* buffer = table_->IndexFile().PeekBuffer(copy.UnitNumber());
    if (buffer == nullptr) return nullptr;
    const auto& cached = static_cast<const TPage&>(*buffer);
    if (!cached.IsLeaf() || entry > cached.GetEntryCount() ||
        cached.GetEntryRef(entry) != static_cast<std::uint32_t>(recordNumber)) {
        return nullptr;
    }
    return cached.GetEntryKey(entry);
}

bool TDataCursor::IsRecordInView(std::int32_t recordNumber, const std::uint8_t* record) {
    if (table_ == nullptr || table_->GetRecordSlotCount() == 0) return false;
    if (recordNumber <= 0) return false;
    // The range and filter bits of the slot change here without the view bitmap; the next
    // write combines the view whole if they no longer agree with it.
    auto noteSlotBits = [&] {
        if (!viewCombine_.NeedsCombine && !viewCombine_.AllSlots &&
            viewBitmap_.GetBit(recordNumber) != CombinedViewBit(recordNumber)) {
            viewCombine_.NeedsCombine = true;
        }
    };
    if (record[0] == kRecordDeleted) {
        if (viewActive_) {
            if (rangeActive_) rangeBitmap_.ClearBit(recordNumber);
            for (const auto& filter : filters_) {
                if (filter->Active()) filter->ExcludeRecord(recordNumber);
            }
            noteSlotBits();
        }
        return false;
    }
    // Natural order walks the view bitmap, which holds only records of the view.
    if (IsNaturalOrder()) return !viewActive_ || viewBitmap_.GetBit(recordNumber);
    auto inRange = [&] {
        if (!rangeActive_) return true;
        const std::uint8_t* key = IndexedKeyOfCurrent(recordNumber, record);
        if (key == nullptr) {
            BuildKey(record, keyScratch_.data());
            key = keyScratch_.data();
        }
        const std::size_t length = index_.KeyLength;
        return CompareIndexKeys(key, rangeStartKey_.data(), length) >= 0 &&
               CompareIndexKeys(key, rangeEndKey_.data(), length) <= 0;
    };
    if (!viewActive_) return inRange();
    bool accepted = true;
    if (rangeActive_) {
        rangeBitmap_.SetSize(static_cast<std::int32_t>(GetPhysicalRecordCount()));
        if (inRange()) {
            rangeBitmap_.SetBit(recordNumber);
        } else {
            rangeBitmap_.ClearBit(recordNumber);
            accepted = false;
        }
    }
    // While the view stamp holds, the record is the one the bitmaps were computed from and
    // each filter's bit is its test's answer: the bits answer without the tests.
    const bool stamped = !rangeActive_ && ViewStampHolds();
    for (const auto& filter : filters_) {
        if (!filter->Active()) continue;
        if (stamped ? !filter->Bitmap().GetBit(recordNumber)
                    : !filter->CheckInsertedRecord(recordNumber, record)) {
            accepted = false;
        }
    }
    noteSlotBits();
    return accepted;
}

}  // namespace engine::cursor
