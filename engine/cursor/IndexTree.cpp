// Search and stepping in the B-tree of the current index (the read-only walks).
#include <algorithm>
#include <cstring>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/IndexTreeSteps.h"
#include "engine/cursor/KeyBytes.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/IndexFile.h"
#include "platform/core/Assert.h"

namespace engine::cursor {

using namespace engine::storage;

void TDataCursor::RaiseIndexCorrupt() const {
    RaiseCursorError(KESTRA_INDEXCORRUPT);
}

TPage* TDataCursor::FetchPage(std::uint32_t n) {
    if (n == 0 || n > GetIndexPageCount()) RaiseIndexCorrupt();
    TPage* page = nullptr;
    // Inside a write the table is locked, so another process cannot drop the caches; a page
    // that still cannot be had means the file is not what its header says.
    if (!GetIndexPage(n, page)) RaiseIndexCorrupt();
    return page;
}

TDataCursor::TInPageResult TDataCursor::SearchInPage(const TPage& page, const std::uint8_t* key,
                                                     std::size_t length) const {
    const int n = page.GetEntryCount();
    if (n == 0) RaiseIndexCorrupt();
    TInPageResult result;
    // The page's entries checked once (the last one lies within its data), then addressed
    // directly.
    const std::uint8_t* const first = page.GetEntryKey(1);
    static_cast<void>(page.GetEntryKey(n));
    const std::size_t stride = page.EntrySize();
    int low = 1;
    int high = n;
    int last = 0;
    // Plain byte keys are compared here, without a call for each entry.
    const bool bytes = index_.ByteOrdered;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const std::uint8_t* const at = first + static_cast<std::size_t>(middle - 1) * stride;
        const int c = bytes ? CompareKeyBytes(at, key, length) : CompareIndexKeys(at, key, length);
        if (c == 0) {
            result.Equal = middle;
            last = middle;
            break;
        }
        if (c < 0) {
            last = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    result.Before = last;
    result.LastNotAbove = last == 0 ? 1 : last;
    result.FirstNotBelow = result.Equal != 0 ? result.Equal : std::min(last + 1, n);
    return result;
}

// The root page of the current index, pinned; false when the index has no pages, or (retry
// set) when another process changed the table.
bool TDataCursor::GetRootPageForSearch(TPage*& page, bool& retry) {
    if (indexNumber_ == kTextIndexNumber) SettleTableWordKeys();
    page = nullptr;
    retry = false;
    const std::uint32_t root = GetRootPage();
    if (root == 0) return false;
    if (root > GetIndexPageCount()) RaiseIndexCorrupt();
    if (!GetIndexPage(root, page)) {
        retry = true;
        return false;
    }
    const std::uint8_t type = page->GetPageType();
    if ((type != kPageRootBranch && type != kPageRootLeaf) || page->GetEntryCount() == 0) {
        ReleasePage(page);
        page = nullptr;
        RaiseIndexCorrupt();
    }
    return true;
}

bool TDataCursor::Descend(TPageSearch how, const std::uint8_t* key, std::size_t length,
                          TPage*& leaf, int& entry, std::int32_t& rank, bool& found, bool& retry,
                          std::int32_t target) {
    found = false;
    leaf = nullptr;
    TPage* page = nullptr;
    if (!GetRootPageForSearch(page, retry)) return false;
    const bool counts = how != TPageSearch::Probe && !index_.NoSubtreeCount;
    // A probe for a whole key while the index's last insert landed at its end (new records
    // under rising keys, each checked for uniqueness before it goes in) tries the last entry of
    // each page first: a key above it takes the last entry, as the binary search would.
    bool tryEnd = how == TPageSearch::Probe && length == index_.KeyLength &&
                  tree_.AppendHints.test(indexNumber_);
    std::int64_t before = 0;
    try {
        for (std::size_t level = 1;; ++level) {
            if (level > kMaxDescentLevels) RaiseIndexCorrupt();
            const int n = page->GetEntryCount();
            if (n == 0) RaiseIndexCorrupt();
            const bool isLeaf = page->IsLeaf();
            int chosen = 1;
            switch (how) {
                case TPageSearch::Probe:
                case TPageSearch::Search:
                case TPageSearch::SearchNearest: {
                    if (tryEnd) {
                        if (CompareIndexKeys(page->GetEntryKey(n), key, length) < 0) {
                            chosen = n;
                            break;
                        }
                        tryEnd = false;
                    }
                    const TInPageResult r = SearchInPage(*page, key, length);
                    if (r.Equal != 0) {
                        chosen = r.Equal;
                        if (isLeaf) found = true;
                    } else if (isLeaf && how == TPageSearch::SearchNearest) {
                        chosen = r.FirstNotBelow;
                    } else {
                        chosen = r.LastNotAbove;
                    }
                    break;
                }
                case TPageSearch::SearchInRange:
                case TPageSearch::SearchNearestInRange: {
                    // Linear: the scan stops at the first entry above the range end.
                    const std::size_t keyLength = index_.KeyLength;
                    int i = 1;
                    for (;; ++i) {
                        const std::uint8_t* at = page->GetEntryKey(i);
                        if (CompareIndexKeys(at, rangeEndKey_.data(), keyLength) > 0) {
                            if (i > 1) --i;
                            break;
                        }
                        const int c = CompareIndexKeys(at, key, keyLength);
                        if (c == 0) {
                            if (isLeaf) found = true;
                            break;
                        }
                        if (c > 0) {
                            if (!(isLeaf && how == TPageSearch::SearchNearestInRange) && i > 1) --i;
                            break;
                        }
                        if (i == n) break;
                    }
                    chosen = i;
                    break;
                }
                case TPageSearch::First:
                    chosen = 1;
                    break;
                case TPageSearch::Last:
                    chosen = n;
                    break;
                case TPageSearch::Rank: {
                    chosen = n;
                    for (int i = 1; i <= n; ++i) {
                        const std::uint32_t c = page->GetSubtreeCount(i);
                        if (before + c >= target || i == n) {
                            chosen = i;
                            break;
                        }
                        before += c;
                    }
                    break;
                }
            }
            if (counts && how != TPageSearch::Rank) before += page->CountKeysBefore(chosen);
            if (isLeaf) {
                entry = chosen;
                break;
            }
            TPage* child = nullptr;
            const std::uint32_t childNumber = page->GetEntryRef(chosen);
            if (childNumber == 0 || childNumber > GetIndexPageCount()) RaiseIndexCorrupt();
            if (!GetIndexPage(childNumber, child)) {
                ReleasePage(page);
                retry = true;
                return false;
            }
            ReleasePage(page);
            page = child;
            const std::uint8_t type = page->GetPageType();
            if (type != kPageBranch && type != kPageLeaf) RaiseIndexCorrupt();
        }
    } catch (...) {
        if (page != nullptr) ReleasePage(page);
        throw;
    }
    rank = static_cast<std::int32_t>(before + 1);
    if (how == TPageSearch::Rank) found = rank == target;
    leaf = page;
    return true;
}

void TDataCursor::SetPositionFrom(const TPage& leaf, int entry, std::int32_t rank) {
    pageBuffer_->Assign(leaf);
    StandOnEntry(entry, rank);
}

void TDataCursor::StandOnEntry(int entry, std::int32_t rank) {
    pending_.Pending = false;
    entryPosition_ = entry;
    logicalRecord_ = rank;
    physicalRecord_ = static_cast<std::int32_t>(pageBuffer_->GetEntryRef(entry));
    bof_ = false;
    eof_ = false;
}

// The empty view: logical and physical number 0, range ranks and filtered count 0, BOF and
// EOF set, the page buffer cleared for the current index.
void TDataCursor::ResetPosition() noexcept {
    places_.BeforeFirst.Set = false;
    places_.Ranked.Set = false;
    logicalRecord_ = 0;
    physicalRecord_ = 0;
    rangeStartRank_ = 0;
    rangeEndRank_ = 0;
    filteredCount_ = 0;
    filteredKeyPosition_ = 0;
    pending_.Pending = false;
    bof_ = true;
    eof_ = true;
    if (pageBuffer_ != nullptr) pageBuffer_->Clear(indexNumber_);
}

// Descend, started again from the root while another user's change made it stop (at most
// a few times, then the index is corrupt); false when the index holds no entry to reach.
bool TDataCursor::DescendRetrying(TPageSearch how, const std::uint8_t* key, std::size_t length,
                                  TDescent& to, std::int32_t target) {
    for (int attempt = 0;; ++attempt) {
        if (attempt >= kMaxSearchRetries) RaiseIndexCorrupt();
        bool retry = false;
        if (Descend(how, key, length, to.Leaf, to.Entry, to.Rank, to.Found, retry, target)) {
            return true;
        }
        if (!retry) return false;
    }
}

bool TDataCursor::SeekExactKey(const std::uint8_t* key, bool& retry) {
    retry = false;
    // The view's count, not a count of the bitmap: this search is made for every move through
    // the filtered-key list.
    if (viewActive_ && filteredCount_ <= 0) {
        ResetPosition();
        return false;
    }
    TPage* leaf = nullptr;
    int entry = 0;
    std::int32_t rank = 0;
    bool found = false;
    if (!Descend(TPageSearch::Search, key, index_.KeyLength, leaf, entry, rank, found, retry)) {
        if (!retry) ResetPosition();
        return false;
    }
    if (found) SetPositionFrom(*leaf, entry, rank);
    ReleasePage(leaf);
    return found;
}

// The rank of an entry holding key in the current index (a descent, the position left
// alone); 0 when the index does not hold it.
std::int32_t TDataCursor::RankOfKey(const std::uint8_t* key) {
    TDescent d;
    if (!DescendRetrying(TPageSearch::Search, key, index_.KeyLength, d)) return 0;
    const std::int32_t rank = d.Found ? d.Rank : 0;
    ReleasePage(d.Leaf);
    return rank;
}

// Positions the cursor on the entry of rank (1-based, in the whole index) by the subtree
// counts.
bool TDataCursor::SeekRank(std::int32_t rank) {
    TDescent d;
    if (!DescendRetrying(TPageSearch::Rank, nullptr, 0, d, rank)) {
        ResetPosition();
        return false;
    }
    if (d.Found) SetPositionFrom(*d.Leaf, d.Entry, d.Rank);
    ReleasePage(d.Leaf);
    return d.Found;
}

bool TDataCursor::SeekEnd(bool last) {
    TDescent d;
    if (!DescendRetrying(last ? TPageSearch::Last : TPageSearch::First, nullptr, 0, d)) {
        ResetPosition();
        return false;
    }
    SetPositionFrom(*d.Leaf, d.Entry, last ? d.Rank : 1);
    ReleasePage(d.Leaf);
    return true;
}

bool TDataCursor::SeekFirst() {
    return SeekEnd(false);
}

bool TDataCursor::SeekLast() {
    return SeekEnd(true);
}

bool TDataCursor::KeyExists(const std::uint8_t* key) {
    TDescent d;
    if (!DescendRetrying(TPageSearch::Probe, key, index_.KeyLength, d)) return false;
    ReleasePage(d.Leaf);
    return d.Found;
}

// KeyExists, and every branch entry on the way carries its child's first key, and the leaf
// entry references the record.
bool TDataCursor::KeyEntryExists(const std::uint8_t* key, std::uint32_t recordNumber) {
    TPage* page = nullptr;
    bool retry = false;
    if (!GetRootPageForSearch(page, retry)) return false;
    const std::size_t length = index_.KeyLength;
    bool result = false;
    try {
        for (std::size_t level = 1;; ++level) {
            if (level > kMaxDescentLevels) RaiseIndexCorrupt();
            const TInPageResult r = SearchInPage(*page, key, length);
            const int chosen = r.Equal != 0 ? r.Equal : r.LastNotAbove;
            if (page->IsLeaf()) {
                result = r.Equal != 0 && page->GetEntryRef(chosen) == recordNumber;
                break;
            }
            const std::uint8_t* branchKey = page->GetEntryKey(chosen);
            TPage* child = FetchPage(page->GetEntryRef(chosen));
            const bool same = child->GetEntryCount() > 0 &&
                              std::memcmp(child->GetEntryKey(1), branchKey, length) == 0;
            ReleasePage(page);
            page = child;
            if (!same) break;
        }
    } catch (...) {
        ReleasePage(page);
        throw;
    }
    ReleasePage(page);
    return result;
}

// ---- Verification ----

// Raises KESTRA_INDEXCORRUPT unless the subtree of the page is sound: entries in order,
// branch keys equal to their children's first keys, subtree counts adding up to count,
// leaf references within the record slots (when checkRecords).
void TDataCursor::VerifySubtree(std::uint32_t page, const std::uint8_t* firstKey,
                                std::uint32_t count, bool checkRecords) {
    TPageWalkGuard guard(OpenTable().IndexFile());
    VerifyPage(page, firstKey, count, checkRecords, 1, guard);
}

void TDataCursor::VerifyPage(std::uint32_t number, const std::uint8_t* firstKey,
                             std::uint32_t count, bool checkRecords, int depth,
                             TPageWalkGuard& guard) {
    if (depth > static_cast<int>(kMaxDescentLevels)) RaiseIndexCorrupt();
    guard.Visit(number);
    TPage* page = FetchPage(number);
    try {
        const int n = page->GetEntryCount();
        const std::size_t length = index_.KeyLength;
        if (n == 0) RaiseIndexCorrupt();
        if (firstKey != nullptr && std::memcmp(page->GetEntryKey(1), firstKey, length) != 0) {
            RaiseIndexCorrupt();
        }
        for (int i = 2; i <= n; ++i) {
            if (CompareIndexKeys(page->GetEntryKey(i - 1), page->GetEntryKey(i), length) >= 0) {
                RaiseIndexCorrupt();
            }
        }
        std::uint64_t sum = 0;
        if (page->IsLeaf()) {
            const std::uint32_t slots = GetPhysicalRecordCount();
            for (int i = 1; i <= n && checkRecords; ++i) {
                const std::uint32_t ref = page->GetEntryRef(i);
                if (ref < 1 || ref > slots) RaiseIndexCorrupt();
            }
            sum = static_cast<std::uint64_t>(n);
        } else {
            for (int i = 1; i <= n; ++i) {
                const std::uint32_t child = page->GetEntryRef(i);
                const std::uint32_t childCount = page->GetSubtreeCount(i);
                VerifyPage(child, page->GetEntryKey(i), childCount, checkRecords, depth + 1, guard);
                TPage* childPage = FetchPage(child);
                const std::uint8_t type = childPage->GetPageType();
                ReleasePage(childPage);
                if (type != kPageBranch && type != kPageLeaf) RaiseIndexCorrupt();
                sum += childCount;
            }
        }
        if (!index_.NoSubtreeCount && sum != count) RaiseIndexCorrupt();
    } catch (...) {
        ReleasePage(page);
        throw;
    }
    ReleasePage(page);
}

// Asserts what every change of the tree keeps on page n of the current index: at least one
// entry, entries in key order, no more entries than the page holds, and on a branch page each
// entry's subtree count equal to the keys its child holds (the direct children only). The
// Debug build runs it on every page an insertion or deletion changed.
void TDataCursor::CheckIndexPage(std::uint32_t n) {
    CheckIndexPage(n, true);
}

// CheckIndexPage comparing the counts of every entry (allChildren) or only of the entries
// whose child is among the changed pages (sorted).
void TDataCursor::CheckIndexPage(std::uint32_t n, bool allChildren) {
    TPage* page = FetchPage(n);
    try {
        const int count = page->GetEntryCount();
        const std::size_t length = index_.KeyLength;
        VELANTRISK_ASSERT(count > 0, "a page of the tree holds an entry");
        VELANTRISK_ASSERT(!page->IsOverfull(), "a page holds no more entries than fit");
        for (int i = 2; i <= count; ++i) {
            VELANTRISK_ASSERT(
                CompareIndexKeys(page->GetEntryKey(i - 1), page->GetEntryKey(i), length) < 0,
                "the entries of a page are in key order");
        }
        if (page->IsBranch() && !index_.NoSubtreeCount) {
            for (int i = 1; i <= count; ++i) {
                const std::uint32_t number = page->GetEntryRef(i);
                const auto changed = std::lower_bound(
                    tree_.ChangedPages.begin(), tree_.ChangedPages.end(), number,
                    [](const auto& entry, std::uint32_t value) { return entry.first < value; });
                if (!allChildren &&
                    (changed == tree_.ChangedPages.end() || changed->first != number)) {
                    continue;
                }
                TPage* child = FetchPage(number);
                const std::uint32_t held = child->GetTotalKeyCount();
                ReleasePage(child);
                VELANTRISK_ASSERT(page->GetSubtreeCount(i) == held,
                                  "a subtree count is the number of keys its child holds");
            }
        }
    } catch (...) {
        ReleasePage(page);
        throw;
    }
    ReleasePage(page);
}

std::uint32_t TDataCursor::LeftmostPageOfLevel(std::uint32_t root, int level) {
    std::uint32_t number = root;
    for (int i = 1; i < level; ++i) {
        TPage* page = FetchPage(number);
        const bool leaf = page->IsLeaf();
        const std::uint32_t child = leaf ? 0 : page->GetEntryRef(1);
        ReleasePage(page);
        if (leaf) return 0;
        number = child;
    }
    return number;
}

// The whole tree of the current index: VerifySubtree from the root and, on every level, the
// chain of pages in key order. Returns the number of keys.
std::uint32_t TDataCursor::CheckIndexTree(bool checkRecords) {
    if (indexNumber_ == kTextIndexNumber) SettleTableWordKeys();
    const std::uint32_t root = GetRootPage();
    if (root == 0) return 0;
    TPage* rootPage = nullptr;
    bool retry = false;
    if (!GetRootPageForSearch(rootPage, retry)) RaiseIndexCorrupt();
    const std::uint32_t total = rootPage->GetTotalKeyCount();
    ReleasePage(rootPage);
    VerifySubtree(root, nullptr, total, checkRecords);
    // Every level is one chain in key order, linked both ways.
    const std::size_t length = index_.KeyLength;
    for (int level = 1; level <= static_cast<int>(kMaxDescentLevels); ++level) {
        std::uint32_t number = LeftmostPageOfLevel(root, level);
        if (number == 0) break;
        TPageWalkGuard guard(OpenTable().IndexFile());
        std::uint32_t previous = 0;
        keyScratch_.assign(kMaxKeyLength, 0);
        bool leafLevel = false;
        while (number != 0) {
            guard.Visit(number);
            TPage* page = FetchPage(number);
            const bool ok = page->GetPrevPage() == previous && page->GetEntryCount() > 0 &&
                            (previous == 0 || CompareIndexKeys(keyScratch_.data(),
                                                               page->GetEntryKey(1), length) < 0);
            leafLevel = page->IsLeaf();
            if (ok) {
                std::memcpy(keyScratch_.data(), page->GetEntryKey(page->GetEntryCount()), length);
            }
            previous = number;
            number = page->GetNextPage();
            ReleasePage(page);
            if (!ok) RaiseIndexCorrupt();
        }
        if (leafLevel) break;
    }
    return total;
}

std::uint32_t TDataCursor::CountIndexKeysByWalk() {
    if (indexNumber_ == kTextIndexNumber) SettleTableWordKeys();
    const std::uint32_t root = GetRootPage();
    if (root == 0) return 0;
    std::uint32_t number = root;
    for (std::size_t level = 1;; ++level) {
        if (level > kMaxDescentLevels) RaiseIndexCorrupt();
        TPage* page = FetchPage(number);
        const bool leaf = page->IsLeaf();
        const std::uint32_t child = leaf ? 0 : page->GetEntryRef(1);
        ReleasePage(page);
        if (leaf) break;
        number = child;
    }
    TPageWalkGuard guard(OpenTable().IndexFile());
    std::uint32_t keys = 0;
    while (number != 0) {
        guard.Visit(number);
        TPage* page = FetchPage(number);
        keys += page->GetEntryCount();
        number = page->GetNextPage();
        ReleasePage(page);
    }
    return keys;
}

// ---- Stepping ----

// Steppers over the leaves, on the page copy given. Each returns whether it moved; the
// logical number follows every step; retry comes back when another process changed the
// table (the caller starts again from the root).
// One leaf along the chain, forward or back; the entry lands on the first or last key.
bool TDataCursor::StepLeafPage(TPage& page, int& entry, bool& retry, bool forward) {
    retry = false;
    const std::uint32_t target = forward ? page.GetNextPage() : page.GetPrevPage();
    if (target == 0) return false;
    if (target > GetIndexPageCount()) RaiseIndexCorrupt();
    TPage* found = nullptr;
    if (!GetIndexPage(target, found)) {
        retry = true;
        return false;
    }
    if (found->GetEntryCount() == 0) {
        ReleasePage(found);
        retry = true;
        return false;
    }
    if (found->GetPageType() != kPageLeaf) {
        ReleasePage(found);
        RaiseIndexCorrupt();
    }
    page.Assign(*found);
    ReleasePage(found);
    entry = forward ? 1 : page.GetEntryCount();
    return true;
}

bool TDataCursor::NextLeafPage(TPage& page, int& entry, bool& retry) {
    return StepLeafPage(page, entry, retry, true);
}

bool TDataCursor::PriorLeafPage(TPage& page, int& entry, bool& retry) {
    return StepLeafPage(page, entry, retry, false);
}

bool TDataCursor::NextEntry(TPage& page, std::int32_t& logical, int& entry, bool& retry) {
    retry = false;
    if (entry < page.GetEntryCount()) {
        ++entry;
    } else if (!NextLeafPage(page, entry, retry)) {
        return false;
    }
    ++logical;
    return true;
}

bool TDataCursor::PriorEntry(TPage& page, std::int32_t& logical, int& entry, bool& retry) {
    retry = false;
    if (entry > 1) {
        --entry;
    } else if (!PriorLeafPage(page, entry, retry)) {
        return false;
    }
    --logical;
    return true;
}

bool TDataCursor::StepInView(TPage& page, std::int32_t& logical, int& entry, bool& retry,
                             bool forward, bool ranged) {
    // Entries outside the view are passed; the pages passed are bounded by the file's pages.
    // A ranged step stops at the first entry past the range end (forward) or before its start.
    const std::uint32_t limit = GetIndexPageCount();
    std::uint32_t pages = 0;
    for (;;) {
        const bool leaving = forward ? entry >= page.GetEntryCount() : entry <= 1;
        const bool moved = forward ? NextEntry(page, logical, entry, retry)
                                   : PriorEntry(page, logical, entry, retry);
        if (!moved) return false;
        if (leaving && ++pages > limit) RaiseIndexCorrupt();
        if (ranged) {
            const std::uint8_t* key = page.GetEntryKey(entry);
            if (forward ? CompareIndexKeys(key, rangeEndKey_.data(), index_.KeyLength) > 0
                        : CompareIndexKeys(key, rangeStartKey_.data(), index_.KeyLength) < 0) {
                return false;
            }
        }
        if (viewBitmap_.GetBit(static_cast<std::int32_t>(page.GetEntryRef(entry)))) return true;
    }
}

bool TDataCursor::NextInView(TPage& page, std::int32_t& logical, int& entry, bool& retry) {
    return StepInView(page, logical, entry, retry, true, false);
}

bool TDataCursor::PriorInView(TPage& page, std::int32_t& logical, int& entry, bool& retry) {
    return StepInView(page, logical, entry, retry, false, false);
}

// The range-bounded steppers: they do not go past the range end key (next) or before the
// range start key (previous); the view steppers also pass entries outside the view.
bool TDataCursor::NextInRange(TPage& page, std::int32_t& logical, int& entry, bool& retry) {
    if (!NextEntry(page, logical, entry, retry)) return false;
    if (CompareIndexKeys(page.GetEntryKey(entry), rangeEndKey_.data(), index_.KeyLength) > 0) {
        bool back = false;
        PriorEntry(page, logical, entry, back);
        return false;
    }
    return true;
}

bool TDataCursor::PriorInRange(TPage& page, std::int32_t& logical, int& entry, bool& retry) {
    if (!PriorEntry(page, logical, entry, retry)) return false;
    if (CompareIndexKeys(page.GetEntryKey(entry), rangeStartKey_.data(), index_.KeyLength) < 0) {
        bool back = false;
        NextEntry(page, logical, entry, back);
        return false;
    }
    return true;
}

bool TDataCursor::NextInRangeView(TPage& page, std::int32_t& logical, int& entry, bool& retry) {
    return StepInView(page, logical, entry, retry, true, true);
}

bool TDataCursor::PriorInRangeView(TPage& page, std::int32_t& logical, int& entry, bool& retry) {
    return StepInView(page, logical, entry, retry, false, true);
}

// After a descent with a range key: moves an entry below the range start (above the range
// end) to the neighbouring leaf; false when the range holds no key.
bool TDataCursor::AdjustToRange(TPage& page, int& entry, std::int32_t& logical) {
    const std::size_t keyLength = index_.KeyLength;
    bool retry = false;
    if (CompareIndexKeys(page.GetEntryKey(entry), rangeStartKey_.data(), keyLength) < 0) {
        if (!NextEntry(page, logical, entry, retry)) return false;
    } else if (CompareIndexKeys(page.GetEntryKey(entry), rangeEndKey_.data(), keyLength) > 0) {
        if (!PriorEntry(page, logical, entry, retry)) return false;
    }
    return CompareIndexKeys(page.GetEntryKey(entry), rangeStartKey_.data(), keyLength) >= 0 &&
           CompareIndexKeys(page.GetEntryKey(entry), rangeEndKey_.data(), keyLength) <= 0;
}

bool TDataCursor::SeekRangeEdge(bool first) {
    for (int attempt = 0;; ++attempt) {
        if (attempt >= kMaxSearchRetries) RaiseIndexCorrupt();
        TPage* leaf = nullptr;
        int entry = 0;
        std::int32_t rank = 0;
        bool found = false;
        bool retry = false;
        const std::uint8_t* key = first ? rangeStartKey_.data() : rangeEndKey_.data();
        if (!Descend(first ? TPageSearch::SearchNearest : TPageSearch::Search, key,
                     index_.KeyLength, leaf, entry, rank, found, retry)) {
            if (retry) continue;
            ResetPosition();
            return false;
        }
        TPage& page = *pageBuffer_;
        page.Assign(*leaf);
        ReleasePage(leaf);
        std::int32_t logical = rank;
        if (!AdjustToRange(page, entry, logical)) {
            ResetPosition();
            return false;
        }
        if (viewActive_ &&
            !viewBitmap_.GetBit(static_cast<std::int32_t>(page.GetEntryRef(entry)))) {
            const bool moved = first ? NextInRangeView(page, logical, entry, retry)
                                     : PriorInRangeView(page, logical, entry, retry);
            if (!moved) {
                if (retry) continue;
                ResetPosition();
                return false;
            }
        }
        pending_.Pending = false;
        entryPosition_ = entry;
        logicalRecord_ = logical;
        physicalRecord_ = static_cast<std::int32_t>(page.GetEntryRef(entry));
        bof_ = false;
        eof_ = false;
        return true;
    }
}

// Sets the bit of every record referenced from the entry at position on, up to the last
// entry not above highKey, over the following leaves.
void TDataCursor::MarkKeyRangeInBitmap(TPage& page, TRecordsBitmap& bitmap, bool& retry,
                                       int position, const std::uint8_t* highKey) {
    retry = false;
    const std::size_t keyLength = index_.KeyLength;
    const std::uint32_t limit = GetIndexPageCount();
    std::uint32_t pages = 0;
    for (;;) {
        const int n = page.GetEntryCount();
        if (position < 1 || position > n) return;
        if (CompareIndexKeys(page.GetEntryKey(position), highKey, keyLength) > 0) return;
        int last = n;
        if (CompareIndexKeys(page.GetEntryKey(n), highKey, keyLength) > 0) {
            last = SearchInPage(page, highKey, keyLength).LastNotAbove;
        }
        for (int i = position; i <= last; ++i) {
            const auto record = static_cast<std::int32_t>(page.GetEntryRef(i));
            if (record <= bitmap.Size()) bitmap.SetBit(record);
        }
        if (last < n) return;
        if (!NextLeafPage(page, position, retry)) return;
        if (++pages > limit) RaiseIndexCorrupt();
    }
}

namespace {

// The key into a range key, the bytes after it zero: only those a longer key wrote before are
// cleared (a join sets a range per outer row).
void WriteRangeKey(std::vector<std::uint8_t>& to, std::size_t& written, const std::uint8_t* key,
                   std::size_t keyLength) {
    const std::size_t n = std::min(keyLength, to.size());
    std::memcpy(to.data(), key, n);
    const std::size_t end = std::min(written, to.size());
    if (end > n) std::memset(to.data() + n, 0, end - n);
    written = n;
}

}  // namespace

// The range keys (full keys of the current index, filled low and high) and the range flag,
// as the range operations store them.
void TDataCursor::SetRangeStart(const std::uint8_t* key) {
    places_.BeforeFirst.Set = false;
    WriteRangeKey(rangeStartKey_, rangeWritten_.Start, key, index_.KeyLength);
}

void TDataCursor::SetRangeEnd(const std::uint8_t* key) {
    places_.BeforeFirst.Set = false;
    WriteRangeKey(rangeEndKey_, rangeWritten_.End, key, index_.KeyLength);
}

const std::uint8_t* TDataCursor::GetCurrentKey() const {
    if (PositionPending()) return pending_.Key.data();
    return pageBuffer_->GetEntryKey(entryPosition_);
}

// ---- Read-ahead ----

std::int32_t TDataCursor::GetReadAheadCount(std::int32_t maximum, int direction) {
    const std::int32_t count =
        IsNaturalOrder() ? CountBitmapRun(maximum, direction) : CountLeafRun(maximum, direction);
    ++readAhead_.Requests;
    readAhead_.Total += static_cast<std::uint64_t>(count);
    return count;
}

std::int32_t TDataCursor::CountLeafRun(std::int32_t maximum, int direction) const {
    // A move through the filtered-key list reads its records one by one.
    if (PositionPending()) return std::min(maximum, 1);
    const TPage& page = *pageBuffer_;
    const int n = page.GetEntryCount();
    if (maximum < 1 || entryPosition_ < 1 || entryPosition_ > n) return std::min(maximum, 1);
    // Inside a statement's own key range no further than its edge (see readAhead_.RangeBounded).
    if (rangeActive_ && readAhead_.RangeBounded && !viewActive_ &&
        logicalRecord_ >= rangeStartRank_ && logicalRecord_ <= rangeEndRank_) {
        const std::int32_t left = direction == 1 ? rangeEndRank_ - logicalRecord_ + 1
                                                 : logicalRecord_ - rangeStartRank_ + 1;
        maximum = std::min(maximum, left);
    }
    // Under filters only the records the view holds are worth reading with this one.
    const bool viewed = viewActive_ && !viewCombine_.NeedsCombine && !viewCombine_.AllSlots &&
                        viewBitmap_.Size() > 0;
    std::int32_t count = 1;
    std::uint32_t previous = page.GetEntryRef(entryPosition_);
    const int step = direction == 1 ? 1 : -1;
    for (int i = entryPosition_ + step; i >= 1 && i <= n && count < maximum; i += step) {
        const std::uint32_t ref = page.GetEntryRef(i);
        if (ref != previous + static_cast<std::uint32_t>(step)) break;
        if (viewed && !viewBitmap_.GetBit(static_cast<std::int32_t>(ref))) break;
        previous = ref;
        ++count;
    }
    return count;
}

std::int32_t TDataCursor::CountBitmapRun(std::int32_t maximum, int direction) const {
    return CountRunInBitmap(viewBitmap_, physicalRecord_, maximum, direction);
}

std::int32_t TDataCursor::CountRunInBitmap(const TRecordsBitmap& bitmap, std::int32_t slot,
                                           std::int32_t maximum, int direction) {
    if (maximum < 1) return 0;
    std::int32_t count = 1;
    std::int32_t at = slot;
    const std::int32_t bridge = maximum / 4 + 2;
    while (count < maximum) {
        std::int32_t next = at;
        const bool more = direction == 1 ? bitmap.FindNext(next, 1) : bitmap.FindPrior(next, 1);
        if (!more) break;
        const std::int32_t gap = (direction == 1 ? next - at : at - next) - 1;
        if (gap > bridge) break;
        ++count;
        at = next;
    }
    return count;
}

}  // namespace engine::cursor
