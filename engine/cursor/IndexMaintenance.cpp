// Changes to the B-tree of the current index: insertion with page splits and root growth,
// deletion with the removal of emptied leaves, the merging and redistribution of branch pages,
// and the collapse of the root. Subtree counts are kept exact on the way down.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/IndexTreeSteps.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/IndexFile.h"
#include "engine/storage/Support.h"
#include "platform/core/Assert.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

using TKeyCopy = std::array<std::uint8_t, kMaxKeyLength>;

// Releases a pinned page on every path out.
class TPinned {
  public:
    TPinned(TDataCursor& cursor, TPage* page) : cursor_(cursor), page_(page) {}
    ~TPinned() {
        if (page_ != nullptr) cursor_.ReleasePage(page_);
    }
    TPinned(const TPinned&) = delete;
    TPinned& operator=(const TPinned&) = delete;
    TPage* operator->() const noexcept { return page_; }
    TPage* get() const noexcept { return page_; }

  private:
    TDataCursor& cursor_;
    TPage* page_;
};

}  // namespace

// ---- Path ----

void TDataCursor::StartDescent(const TPage& root) {
    if ((root.GetPageType() != kPageRootBranch && root.GetPageType() != kPageRootLeaf) ||
        root.GetEntryCount() == 0) {
        RaiseIndexCorrupt();
    }
    tree_.DescentLevel = 1;
    // A descent writes each step it reaches (the entry taken, and below the root the parent
    // page) before anything reads it, and nothing reads past the level reached; only the root's
    // step starts empty: page 0, no parent.
    tree_.DescentPath[0] = {};
}

void TDataCursor::PathDown() {
    if (tree_.DescentLevel >= kMaxDescentLevels) RaiseIndexCorrupt();
    ++tree_.DescentLevel;
}

// Notes the branch page on the descent path and makes the child it names the held page, the
// branch given back; a child that is neither a branch nor a leaf is a corrupt tree (raised with
// the child held, so the caller's clean-up gives back the page it now holds).
void TDataCursor::StepDownTo(TPage*& current, std::uint32_t child) {
    PathDown();
    tree_.DescentPath[tree_.DescentLevel - 1].Page = current->UnitNumber();
    TPage* next = FetchPage(child);
    ReleasePage(current);
    current = next;
    if (current->GetPageType() != kPageBranch && current->GetPageType() != kPageLeaf) {
        RaiseIndexCorrupt();
    }
}

void TDataCursor::PathUp() noexcept {
    if (tree_.DescentLevel > 1) --tree_.DescentLevel;
}

TPage* TDataCursor::AllocPageOrRaise() {
    TPage* page = nullptr;
    if (!AllocIndexPage(page)) RaiseIndexCorrupt();
    return page;
}

// Each branch on the descent path counts one key more (up) or fewer under the entry taken (the
// branch of a level is the page noted in the step below it). A branch that cannot be read
// part-way has the levels already counted counted back, so that the failed change leaves every
// count as it was; when that fails too, the tree is marked half-changed.
void TDataCursor::CountPathKeys(bool up) {
    const auto count = [this](std::size_t level, bool more) {
        TPinned branch(*this, FetchPage(tree_.DescentPath[level - 1].Page));
        const int entry = std::max(tree_.DescentPath[level - 2].Entry, 1);
        if (more) {
            branch->IncSubtreeCount(entry);
        } else {
            branch->DecSubtreeCount(entry);
        }
        PageChanged(branch.get());
    };
    const std::size_t deepest = tree_.DescentLevel;
    std::size_t level = deepest;
    try {
        for (; level > 1; --level) count(level, up);
    } catch (...) {
        try {
            for (std::size_t done = deepest; done > level; --done) count(done, !up);
        } catch (...) {
            // The read's own error is the one reported.
            tree_.HalfChanged = true;
        }
        throw;
    }
}

// An insertion that failed (counted: the branches it counted up on the way down, a failed
// page read stopping it; changing: it had reached its leaf): the counts go back down, so that
// the tree is as it was. A failure in the leaf's change itself (a split that could not read a
// page) leaves the tree half-changed.
void TDataCursor::TakeBackFailedDescent(std::size_t counted, bool changing) noexcept {
    if (changing || (counted > 0 && counted + 1 != tree_.DescentLevel)) {
        tree_.HalfChanged = true;
        return;
    }
    if (counted == 0) return;
    try {
        CountPathKeys(false);
    } catch (...) {
        // The insertion's own error is the one reported; CountPathKeys marked what it left.
    }
}

// ---- Changed pages ----

// Marks a page whose entries the tree change altered dirty and, in the Debug build, notes
// it for CheckChangedIndexPages; FreeTreePage forgets a page the change freed.
void TDataCursor::PageChanged(TPage* page, bool allEntries) {
    page->MarkDirtyAfterChanges();
#ifndef NDEBUG
    tree_.ChangedPages.emplace_back(page->UnitNumber(), allEntries);
#else
    static_cast<void>(allEntries);
#endif
}

void TDataCursor::FreeTreePage(TPage* page) {
#ifndef NDEBUG
    std::erase_if(tree_.ChangedPages,
                  [page](const auto& changed) { return changed.first == page->UnitNumber(); });
#endif
    FreeIndexPage(page);
}

// The Debug build checks each page a finished insertion or deletion changed; a whole-tree check
// after every change would make each change cost as much as the tree is large. A page whose
// entries were only counted up or down, or gained or lost an entry, has its counts compared
// with the children the change also touched (every other entry is as it was); a page filled
// anew (a split, a new root, redistribution, merging) with all its children.
void TDataCursor::CheckChangedIndexPages() {
#ifndef NDEBUG
    std::sort(tree_.ChangedPages.begin(), tree_.ChangedPages.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tree_.ChangedPages.size(); ++i) {
        if (kept > 0 && tree_.ChangedPages[kept - 1].first == tree_.ChangedPages[i].first) {
            tree_.ChangedPages[kept - 1].second =
                tree_.ChangedPages[kept - 1].second || tree_.ChangedPages[i].second;
        } else {
            tree_.ChangedPages[kept++] = tree_.ChangedPages[i];
        }
    }
    tree_.ChangedPages.resize(kept);
    for (const auto& [number, allEntries] : tree_.ChangedPages) CheckIndexPage(number, allEntries);
#endif
    tree_.ChangedPages.clear();
}

// ---- Positions ----

int TDataCursor::FindInsertPosition(const TPage& page, const std::uint8_t* key) const {
    const TInPageResult r = SearchInPage(page, key, index_.KeyLength);
    return r.Equal != 0 ? r.Equal : r.Before;
}

int TDataCursor::FindDeletePosition(const TPage& page, const std::uint8_t* key) const {
    const TInPageResult r = SearchInPage(page, key, index_.KeyLength);
    return r.Equal != 0 ? r.Equal : r.LastNotAbove;
}

// ---- Insertion ----

void TDataCursor::InsertKey(const std::uint8_t* key, std::uint32_t recordNumber) {
    if (indexNumber_ == kTextIndexNumber) SettleTableWordKeys();
    tree_.ChangedPages.clear();
    const std::uint32_t root = GetRootPage();
    if (root == 0) {
        TPinned page(*this, AllocPageOrRaise());
        page->SetPageType(kPageRootLeaf);
        int p = 0;
        page->InsertEntry(key, p);
        page->SetEntryRef(1, recordNumber);
        page->UpdateEntryCompression(1, true);
        PageChanged(page.get());
        SetRootPage(page->UnitNumber());
        CheckChangedIndexPages();
        return;
    }
    TPage* current = FetchPage(root);
    // Keys that arrive in the index's order (a result written in its ORDER BY, a bulk of new
    // records under rising keys) land after the last entry of every page on their way: the
    // last entry is tried before the binary search, which gives the same position for a key
    // above it. Only while the index's last insert landed at the end of its leaf.
    const bool tryEnd = tree_.AppendHints.test(indexNumber_);
    bool atEnd = true;
    // Branches counted up on the way down; then whether the leaf is being changed.
    std::size_t counted = 0;
    bool changing = false;
    try {
        StartDescent(*current);
        for (;;) {
            const int count = current->GetEntryCount();
            int position = 0;
            if (tryEnd && count > 0 &&
                CompareKeys(current->GetEntryKey(count), key, index_.KeyLength) < 0) {
                position = count;
            } else {
                position = FindInsertPosition(*current, key);
            }
            tree_.DescentPath[tree_.DescentLevel - 1].Entry = position;
            if (current->IsLeaf()) {
                atEnd = position == count && current->GetNextPage() == 0;
                break;
            }
            const int childEntry = std::max(position, 1);
            current->IncSubtreeCount(childEntry);
            PageChanged(current);
            ++counted;
            const std::uint32_t child = current->GetEntryRef(childEntry);
            StepDownTo(current, child);
        }
        changing = true;
        InsertIntoPage(current, key, 0, recordNumber);
    } catch (...) {
        tree_.AppendHints.reset(indexNumber_);
        ReleasePage(current);
        TakeBackFailedDescent(counted, changing);
        throw;
    }
    tree_.AppendHints.set(indexNumber_, atEnd);
    ReleasePage(current);
    CheckChangedIndexPages();
}

// ---- Sorted runs merged into a leaf ----

namespace {

// The keys of a sorted run: the i-th at entries + order[i] x stride, its record number after it.
struct TRunKeys {
    const std::uint8_t* Entries;
    std::size_t Stride;
    std::span<const std::uint32_t> Order;
    std::size_t Length;

    const std::uint8_t* Key(std::size_t i) const noexcept { return Entries + Order[i] * Stride; }
    std::uint32_t Reference(std::size_t i) const noexcept {
        std::uint32_t n = 0;
        std::memcpy(&n, Key(i) + Length, sizeof n);
        return n;
    }
};

// Compares keys of the cursor's current index: plain bytes where its keys compare so.
struct TKeyOrder {
    const TDataCursor& Cursor;
    std::size_t Length;
    bool Bytes;

    int operator()(const std::uint8_t* a, const std::uint8_t* b) const {
        if (Bytes) {
            const int c = std::memcmp(a, b, Length);
            return (c > 0) - (c < 0);
        }
        return Cursor.CompareKeys(a, b, Length);
    }
};

// How a run goes into a leaf of n entries: the place of each key taken (the leaf entries before
// it), found key by key in the order InsertKey would insert them, with the bytes the leaf would
// take after each. The first key's place is known (first, at least 1); the run stops before a
// key at or above `above` (when given), a key equal to a leaf entry or to the key before it,
// and after the key that makes the leaf overfull.
struct TLeafMergePlan {
    std::size_t Taken = 0;
    bool Overfull = false;
};

// The first entry of a leaf (n entries) not below a key, at or after `from` (the entries before
// it are below the key, and from >= 1), and whether it equals the key.
struct TLeafPlace {
    std::uint32_t Place = 0;
    bool Equal = false;
};

TLeafPlace FindLeafPlace(const TPage& leaf, const TKeyOrder& order, const std::uint8_t* key,
                         std::uint32_t from, bool byCounts) {
    const std::uint32_t n = leaf.GetEntryCount();
    const std::size_t width = leaf.EntrySize();
    const std::uint8_t* area = leaf.GetEntry(1);
    const auto entry = [&](std::uint32_t q) { return area + q * width; };
    if (byCounts) {
        // Byte-ordered keys whose entries keep the count d of bytes shared with the entry before
        // (at most every key byte): a walk on from `from` that mostly reads d alone. With m the
        // bytes the key shares with the entry before j (which is below the key): an entry sharing
        // more than m with it is below the key too (the same m), one sharing fewer is above it,
        // and one sharing exactly m is compared from byte m on. A d that does not stop at a
        // differing byte is not relied on.
        const std::size_t length = order.Length;
        const std::uint16_t k = leaf.KeyLength();
        std::size_t m =
            static_cast<std::size_t>(CommonPrefixLength(entry(from - 1), key, static_cast<int>(length)));
        for (std::uint32_t j = from; j < n; ++j) {
            const std::uint8_t* e = entry(j);
            const std::size_t d = TDecodedEntry::Duplicates(e, k);
            const bool exact = d >= length || e[d] != entry(j - 1)[d];
            if (exact && d > m) continue;
            if (exact && d < m) return {j, false};
            const std::size_t shared =
                std::min(d, m) + static_cast<std::size_t>(CommonPrefixLength(
                                     e + std::min(d, m), key + std::min(d, m),
                                     static_cast<int>(length - std::min(d, m))));
            if (shared >= length) return {j, true};
            if (e[shared] > key[shared]) return {j, false};
            m = shared;
        }
        return {n, false};
    }
    // Entries right after `from` first, by growing steps (the next key of a run most often lands
    // there), then by halves. Entries before low are below the key; the one at high (when
    // high < n) is not, and atHigh is how it compares.
    std::uint32_t low = from;
    std::uint32_t high = n;
    int atHigh = 1;
    for (std::uint32_t step = 1; low < high; step *= 2) {
        const std::uint32_t probe = low + std::min(step, high - low) - 1;
        const int c = order(entry(probe), key);
        if (c >= 0) {
            high = probe;
            atHigh = c;
            break;
        }
        low = probe + 1;
    }
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        const int c = order(entry(middle), key);
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle;
            atHigh = c;
        }
    }
    return {high, high < n && atHigh == 0};
}

TLeafMergePlan PlanLeafMerge(const TPage& leaf, const TRunKeys& run, const TKeyOrder& order,
                             std::uint32_t first, const std::uint8_t* above,
                             std::vector<TRunPlace>& places) {
    TLeafMergePlan plan;
    places.clear();
    const TPageFormat& format = leaf.Format();
    const std::uint32_t n = leaf.GetEntryCount();
    const std::size_t width = leaf.EntrySize();
    const std::uint8_t* area = leaf.GetEntry(1);
    const auto entry = [&](std::uint32_t q) { return area + q * width; };
    const bool compressed = format.Compressed();
    const std::uint32_t usable = format.PageSize > kPageHeaderSize
                                     ? format.PageSize - static_cast<std::uint32_t>(kPageHeaderSize)
                                     : 0;
    const std::uint32_t maxEntries = leaf.GetMaxEntries();
    std::uint32_t stored = leaf.GetStoredSize();
    const bool byCounts = order.Bytes && compressed &&
                          (format.Compression == icDuplicateByte || format.Compression == icFull) &&
                          run.Length < static_cast<std::size_t>(kMaxKeyRunLength);
    // The size the leaf entry after the last key placed takes now.
    std::uint32_t followerSize = 0;
    std::uint32_t q = first;
    for (std::size_t i = 0; i < run.Order.size(); ++i) {
        const std::uint8_t* key = run.Key(i);
        bool sameGap = false;
        if (i > 0) {
            if (above != nullptr && order(key, above) >= 0) break;
            if (order(run.Key(i - 1), key) >= 0) break;
            const TLeafPlace found = FindLeafPlace(leaf, order, key, q, byCounts);
            if (found.Equal) break;
            sameGap = found.Place == q;
            q = found.Place;
        }
        TRunPlace& place = places.emplace_back();
        place.Place = q;
        if (compressed) {
            place.Key = ComputeEntryCounts(format, sameGap ? run.Key(i - 1) : entry(q - 1), key);
            stored += LeafEntrySize(format, place.Key);
            if (q < n) {
                const std::uint8_t* follower = entry(q);
                if (!sameGap) {
                    followerSize = LeafEntrySize(
                        format, {TDecodedEntry::Duplicates(follower, format.KeyLength),
                                 TDecodedEntry::Trailing(follower, format.KeyLength)});
                }
                place.Follower = ComputeEntryCounts(format, key, follower);
                stored -= std::min(stored, followerSize);
                followerSize = LeafEntrySize(format, place.Follower);
                stored += followerSize;
            }
        }
        ++plan.Taken;
        if (compressed ? stored > usable : n + plan.Taken > maxEntries) {
            plan.Overfull = true;
            break;
        }
    }
    return plan;
}

// Puts the planned keys into the leaf: its entries move up once, from the last key back; then
// each key and the entry after it get their compression counts, in key order (a key's follower
// that is the next key of the run gets that key's own counts after it).
void ApplyLeafMerge(TPage& leaf, const TRunKeys& run, const std::vector<TRunPlace>& places) {
    const std::size_t taken = places.size();
    const std::size_t n = leaf.GetEntryCount();
    const std::uint16_t k = leaf.KeyLength();
    const std::size_t width = leaf.EntrySize();
    leaf.SetEntryCount(static_cast<std::uint16_t>(n + taken));
    std::uint8_t* area = leaf.Data();
    std::size_t end = n;
    for (std::size_t i = taken; i-- > 0;) {
        const std::size_t from = places[i].Place;
        if (end > from) {
            std::memmove(area + (from + i + 1) * width, area + from * width, (end - from) * width);
        }
        std::uint8_t* at = area + (from + i) * width;
        std::memset(at, 0, width);
        std::memcpy(at, run.Key(i), k);
        TDecodedEntry::SetReference(at, k, run.Reference(i));
        end = from;
    }
    if (leaf.Format().Compressed()) {
        for (std::size_t i = 0; i < taken; ++i) {
            const TRunPlace& place = places[i];
            std::uint8_t* at = area + (place.Place + i) * width;
            TDecodedEntry::SetCounts(at, k, place.Key.Duplicates, place.Key.Trailing);
            if (place.Place < n) {
                TDecodedEntry::SetCounts(at + width, k, place.Follower.Duplicates,
                                         place.Follower.Trailing);
            }
        }
    }
    leaf.CalcStoredSize();
}

}  // namespace

std::size_t TDataCursor::MergeKeysIntoLeaf(const std::uint8_t* entries, std::size_t stride,
                                           std::span<const std::uint32_t> order) {
    if (order.empty()) return 0;
    if (indexNumber_ == kTextIndexNumber) SettleTableWordKeys();
    const std::uint32_t root = GetRootPage();
    if (root == 0) return 0;
    const std::size_t length = index_.KeyLength;
    const TRunKeys run{entries, stride, order, length};
    const TKeyOrder keyOrder{*this, length, index_.ByteOrdered};
    const std::uint8_t* key = run.Key(0);
    tree_.ChangedPages.clear();
    // The descent InsertKey makes for the first key, counting nothing yet; the nearest key above
    // the leaf's range is the entry after the one taken in the deepest branch page where one
    // follows.
    TKeyCopy above;
    bool bounded = false;
    TPage* current = FetchPage(root);
    int levels = 0;
    try {
        StartDescent(*current);
        for (;;) {
            const TInPageResult r = SearchInPage(*current, key, length);
            const int position = r.Equal != 0 ? r.Equal : r.Before;
            tree_.DescentPath[tree_.DescentLevel - 1].Entry = position;
            if (current->IsLeaf()) {
                if (r.Equal != 0 || position < 1) {
                    ReleasePage(current);
                    return 0;
                }
                break;
            }
            const int childEntry = std::max(position, 1);
            if (childEntry < current->GetEntryCount()) {
                std::memcpy(above.data(), current->GetEntryKey(childEntry + 1), length);
                bounded = true;
            }
            const std::uint32_t child = current->GetEntryRef(childEntry);
            StepDownTo(current, child);
        }
        levels = tree_.DescentLevel;
    } catch (...) {
        ReleasePage(current);
        throw;
    }
    TPinned leaf(*this, current);
    tree_.AppendHints.reset(indexNumber_);
    const auto first = static_cast<std::uint32_t>(tree_.DescentPath[levels - 1].Entry);
    std::vector<TRunPlace>& places = tree_.RunPlaces;
    const TLeafMergePlan plan =
        PlanLeafMerge(*leaf.get(), run, keyOrder, first, bounded ? above.data() : nullptr, places);
    // The counts of the path's branch entries, as InsertKey's descents raise them.
    if (!index_.NoSubtreeCount) {
        for (int d = 0; d + 1 < levels; ++d) {
            const TDescentStep& step = tree_.DescentPath[static_cast<std::size_t>(d)];
            TPinned page(*this, FetchPage(tree_.DescentPath[static_cast<std::size_t>(d) + 1].Page));
            const int entry = std::max(step.Entry, 1);
            page->SetSubtreeCount(entry,
                                  page->GetSubtreeCount(entry) + static_cast<std::uint32_t>(plan.Taken));
            PageChanged(page.get());
        }
    }
    if (leaf->GetEntryCount() + plan.Taken > UINT16_MAX) RaiseIndexCorrupt();
    ApplyLeafMerge(*leaf.get(), run, places);
    PageChanged(leaf.get());
    VELANTRISK_ASSERT(leaf->IsOverfull() == plan.Overfull,
                      "a merged leaf overflows where its plan said it would");
    tree_.DescentPath[static_cast<std::size_t>(levels - 1)].Entry =
        static_cast<std::int32_t>(places.back().Place + plan.Taken);
    if (leaf->IsOverfull()) SplitOverfullPage(leaf.get());
    CheckChangedIndexPages();
    return plan.Taken;
}

void TDataCursor::InsertIntoPage(TPage* page, const std::uint8_t* key, std::uint32_t subtreeCount,
                                 std::uint32_t reference) {
    TDescentStep& step = tree_.DescentPath[tree_.DescentLevel - 1];
    int p = step.Entry;
    page->InsertEntry(key, p);
    step.Entry = p;
    page->SetEntryRef(p, reference);
    if (page->IsBranch()) page->SetSubtreeCount(p, subtreeCount);
    page->UpdateEntryCompression(p, true);
    PageChanged(page);
    PropagateFirstKey(key);
    if (page->IsOverfull()) SplitOverfullPage(page);
}

void TDataCursor::SplitOverfullPage(TPage* page) {
    TDescentStep& step = tree_.DescentPath[tree_.DescentLevel - 1];
    const bool wasRoot =
        page->GetPageType() == kPageRootBranch || page->GetPageType() == kPageRootLeaf;
    TPinned fresh(*this, AllocPageOrRaise());
    SplitPage(page, fresh.get());
    if (wasRoot) {
        TPinned root(*this, AllocPageOrRaise());
        root->SetPageType(kPageRootBranch);
        int q = 0;
        root->InsertEntry(page->GetEntryKey(1), q);
        root->SetEntryRef(1, page->UnitNumber());
        root->SetSubtreeCount(1, page->GetTotalKeyCount());
        root->InsertEntry(fresh->GetEntryKey(1), q);
        root->SetEntryRef(2, fresh->UnitNumber());
        root->SetSubtreeCount(2, fresh->GetTotalKeyCount());
        root->UpdateEntryCompression(1, true);
        PageChanged(root.get(), true);
        SetRootPage(root->UnitNumber());
        tree_.DescentPath[0].Entry = 2;
        return;
    }
    const std::uint32_t parentNumber = step.Page;
    if (parentNumber == 0) RaiseIndexCorrupt();
    const std::uint8_t level = tree_.DescentLevel;
    TPinned parent(*this, FetchPage(parentNumber));
    PathUp();
    const int entry = std::max(tree_.DescentPath[tree_.DescentLevel - 1].Entry, 1);
    tree_.DescentPath[tree_.DescentLevel - 1].Entry = entry;
    parent->SetSubtreeCount(entry, page->GetTotalKeyCount());
    PageChanged(parent.get());
    TKeyCopy first;
    std::memcpy(first.data(), fresh->GetEntryKey(1), index_.KeyLength);
    InsertIntoPage(parent.get(), first.data(), fresh->GetTotalKeyCount(), fresh->UnitNumber());
    tree_.DescentLevel = level;
}

void TDataCursor::SplitPage(TPage* full, TPage* fresh) {
    const int n = full->GetEntryCount();
    const int keep = n - n / 2;
    const std::uint8_t type = full->IsBranch() ? kPageBranch : kPageLeaf;
    TKeyCopy key;
    const std::size_t length = index_.KeyLength;
    // The later entries move to the new page as they are: key, reference, and the subtree count
    // on branch pages that keep counts; the compression counts on compressed leaves (each entry
    // follows the one it followed, but the first, which follows none now).
    fresh->SetPageType(type);
    const auto moved = static_cast<std::uint16_t>(n - keep);
    fresh->SetEntryCount(moved);
    if (moved > 0) {
        std::memcpy(fresh->Data(), full->GetEntry(keep + 1), moved * full->EntrySize());
    }
    const TPageFormat& format = full->Format();
    const bool compressedLeaf = type == kPageLeaf && format.Compressed();
    const bool counted = type == kPageBranch && !format.NoSubtreeCount;
    for (std::uint16_t q = 0; q < moved; ++q) {
        std::uint8_t* entry = fresh->Data() + q * fresh->EntrySize();
        if (!counted) TDecodedEntry::SetSubtreeCount(entry, format.KeyLength, 0);
        if (!compressedLeaf) TDecodedEntry::SetCounts(entry, format.KeyLength, 0, 0);
    }
    if (compressedLeaf && moved > 0) {
        const TEntryCounts counts = ComputeEntryCounts(format, nullptr, fresh->GetEntry(1));
        TDecodedEntry::SetCounts(fresh->Data(), format.KeyLength, counts.Duplicates,
                                 counts.Trailing);
    }
    full->SetEntryCount(static_cast<std::uint16_t>(keep));
    full->SetPageType(type);

    const std::uint32_t next = full->GetNextPage();
    if (next != 0) {
        TPinned after(*this, FetchPage(next));
        after->SetPrevPage(fresh->UnitNumber());
    }
    fresh->SetNextPage(next);
    fresh->SetPrevPage(full->UnitNumber());
    full->SetNextPage(fresh->UnitNumber());
    PageChanged(full, true);
    PageChanged(fresh, true);
    full->CalcStoredSize();
    fresh->CalcStoredSize();

    if (type == kPageLeaf && index_.Compression != icNone) {
        // Compressed leaves split by the bytes they take, not only by their entry counts.
        while (full->IsOverfull() && full->GetEntryCount() > 1) {
            const int last = full->GetEntryCount();
            std::memcpy(key.data(), full->GetEntryKey(last), length);
            const std::uint32_t ref = full->GetEntryRef(last);
            int q = 0;
            fresh->InsertEntry(key.data(), q);
            fresh->SetEntryRef(1, ref);
            fresh->UpdateEntryCompression(1, true);
            int p = last;
            full->UpdateEntryCompression(p, false);
            full->DeleteEntry(p);
        }
        while (fresh->IsOverfull() && fresh->GetEntryCount() > 1) {
            std::memcpy(key.data(), fresh->GetEntryKey(1), length);
            const std::uint32_t ref = fresh->GetEntryRef(1);
            int p = full->GetEntryCount();
            full->InsertEntry(key.data(), p);
            full->SetEntryRef(p, ref);
            full->UpdateEntryCompression(p, true);
            int q = 1;
            fresh->UpdateEntryCompression(1, false);
            fresh->DeleteEntry(q);
        }
    }
    if (full->IsOverfull() || fresh->IsOverfull()) RaiseIndexCorrupt();
}

void TDataCursor::PropagateFirstKey(const std::uint8_t* key) {
    std::size_t level = tree_.DescentLevel;
    while (level > 1 && tree_.DescentPath[level - 1].Page != 0 &&
           tree_.DescentPath[level - 1].Entry == 1) {
        TPinned parent(*this, FetchPage(tree_.DescentPath[level - 1].Page));
        --level;
        TDescentStep& step = tree_.DescentPath[level - 1];
        if (step.Entry == 0) step.Entry = 1;
        if (step.Entry > parent->GetEntryCount()) RaiseIndexCorrupt();
        parent->SetEntryKey(step.Entry, key);
        PageChanged(parent.get());
    }
}

// ---- Deletion ----

void TDataCursor::ReplaceKey(const std::uint8_t* oldKey, const std::uint8_t* newKey,
                             std::uint32_t recordNumber) {
    DeleteKey(oldKey);
    InsertKey(newKey, recordNumber);
}

void TDataCursor::DeleteKey(const std::uint8_t* key) {
    if (indexNumber_ == kTextIndexNumber) SettleTableWordKeys();
    tree_.ChangedPages.clear();
    const std::uint32_t root = GetRootPage();
    if (root == 0) RaiseIndexCorrupt();
    TPage* current = FetchPage(root);
    bool changing = false;
    try {
        StartDescent(*current);
        for (;;) {
            const int position = FindDeletePosition(*current, key);
            tree_.DescentPath[tree_.DescentLevel - 1].Entry = position;
            if (current->IsLeaf()) {
                // Removing another entry in place of a missing key would break the index.
                if (CompareKeys(current->GetEntryKey(position), key, index_.KeyLength) != 0) {
                    RaiseIndexCorrupt();
                }
                break;
            }
            const std::uint32_t child = current->GetEntryRef(position);
            StepDownTo(current, child);
        }
        // The key is there: each branch on the way counts one key fewer.
        CountPathKeys(false);
        changing = true;
        RemoveEntry(current);
    } catch (...) {
        if (changing) tree_.HalfChanged = true;
        ReleasePage(current);
        throw;
    }
    ReleasePage(current);
    CheckChangedIndexPages();
}

void TDataCursor::RemoveEntry(TPage* page) {
    const std::uint8_t level = tree_.DescentLevel;
    TDescentStep& step = tree_.DescentPath[level - 1];
    int p = step.Entry;
    page->UpdateEntryCompression(p, false);
    page->DeleteEntry(p);
    step.Entry = p;
    PageChanged(page);
    if (page->GetEntryCount() > 0) {
        TKeyCopy first;
        std::memcpy(first.data(), page->GetEntryKey(p), index_.KeyLength);
        PropagateFirstKey(first.data());
    }
    const std::uint32_t parentNumber = step.Page;
    const int count = page->GetEntryCount();

    if (page->IsBranch() && parentNumber != 0 &&
        static_cast<std::uint32_t>(count) < page->GetMaxEntries() / 2) {
        TPinned parent(*this, FetchPage(parentNumber));
        PathUp();
        const int d = tree_.DescentPath[tree_.DescentLevel - 1].Entry;
        const int e = parent->GetEntryCount();
        if (d < 1 || d > e) RaiseIndexCorrupt();
        if (d == e || d != 1) {
            if (d < 2 || page->GetPrevPage() == 0) RaiseIndexCorrupt();
            TPinned left(*this, FetchPage(page->GetPrevPage()));
            if (static_cast<std::uint32_t>(left->GetEntryCount() + count) < page->GetMaxEntries()) {
                MergeIntoLeft(page, left.get());
                FreeTreePage(page);
                parent->SetSubtreeCount(d - 1, left->GetTotalKeyCount());
                PageChanged(parent.get());
                RemoveEntry(parent.get());
            } else {
                RedistributeWithLeft(page, left.get());
                parent->SetEntryKey(d, page->GetEntryKey(1));
                parent->SetSubtreeCount(d, page->GetTotalKeyCount());
                parent->SetSubtreeCount(d - 1, left->GetTotalKeyCount());
                PageChanged(parent.get());
            }
        } else {
            if (page->GetNextPage() == 0) RaiseIndexCorrupt();
            TPinned right(*this, FetchPage(page->GetNextPage()));
            if (static_cast<std::uint32_t>(right->GetEntryCount() + count) <
                page->GetMaxEntries()) {
                MergeIntoRight(page, right.get());
                FreeTreePage(page);
                parent->SetSubtreeCount(d + 1, right->GetTotalKeyCount());
                parent->SetEntryKey(d + 1, right->GetEntryKey(1));
                PageChanged(parent.get());
                RemoveEntry(parent.get());
            } else {
                RedistributeWithRight(page, right.get());
                parent->SetSubtreeCount(d, page->GetTotalKeyCount());
                parent->SetEntryKey(d + 1, right->GetEntryKey(1));
                parent->SetSubtreeCount(d + 1, right->GetTotalKeyCount());
                PageChanged(parent.get());
            }
        }
        tree_.DescentLevel = level;
        return;
    }
    if (page->IsLeaf() && count == 0 && parentNumber != 0) {
        TPinned parent(*this, FetchPage(parentNumber));
        PathUp();
        const std::uint32_t next = page->GetNextPage();
        const std::uint32_t prior = page->GetPrevPage();
        if (next != 0) {
            TPinned after(*this, FetchPage(next));
            after->SetPrevPage(prior);
        }
        if (prior != 0) {
            TPinned before(*this, FetchPage(prior));
            before->SetNextPage(next);
        }
        page->SetPrevPage(0);
        page->SetNextPage(0);
        FreeTreePage(page);
        RemoveEntry(parent.get());
        tree_.DescentLevel = level;
        return;
    }
    if (parentNumber == 0) {
        if (page->GetPageType() == kPageRootLeaf && count == 0) {
            page->SetPrevPage(0);
            page->SetNextPage(0);
            FreeTreePage(page);
            SetRootPage(0);
        } else if (page->GetPageType() == kPageRootBranch && count == 1) {
            TPinned child(*this, FetchPage(page->GetEntryRef(1)));
            child->SetPageType(child->IsLeaf() ? kPageRootLeaf : kPageRootBranch);
            child->SetPrevPage(0);
            child->SetNextPage(0);
            PageChanged(child.get());
            SetRootPage(child->UnitNumber());
            page->SetPrevPage(0);
            page->SetNextPage(0);
            FreeTreePage(page);
        }
    }
}

// ---- Redistribution and merging of branch pages ----

namespace {

// Entries of branch pages as the scratch area holds them: key, reference, subtree count.
struct TBranchEntries {
    std::vector<std::uint8_t>& area;
    std::size_t keyLength;
    std::size_t count = 0;

    std::size_t Size() const noexcept { return keyLength + 8; }
    void Append(const TPage& page) {
        const int n = page.GetEntryCount();
        area.resize((count + static_cast<std::size_t>(n)) * Size());
        for (int i = 1; i <= n; ++i) {
            std::uint8_t* at = area.data() + count * Size();
            std::memcpy(at, page.GetEntryKey(i), keyLength);
            const std::uint32_t ref = page.GetEntryRef(i);
            const std::uint32_t subtree = page.GetSubtreeCount(i);
            std::memcpy(at + keyLength, &ref, 4);
            std::memcpy(at + keyLength + 4, &subtree, 4);
            ++count;
        }
    }
    // Puts entries [from, to) into the page in place of its own.
    void Fill(TPage& page, std::size_t from, std::size_t to) const {
        page.SetEntryCount(0);
        page.SetEntryCount(static_cast<std::uint16_t>(to - from));
        for (std::size_t i = from; i < to; ++i) {
            const std::uint8_t* at = area.data() + i * Size();
            std::uint32_t ref = 0;
            std::uint32_t subtree = 0;
            std::memcpy(&ref, at + keyLength, 4);
            std::memcpy(&subtree, at + keyLength + 4, 4);
            const int n = static_cast<int>(i - from + 1);
            page.SetEntryKey(n, at);
            page.SetEntryRef(n, ref);
            page.SetSubtreeCount(n, subtree);
        }
        page.CalcStoredSize();
        page.MarkDirty();
    }
};

}  // namespace

void TDataCursor::RedistributeWithLeft(TPage* page, TPage* left) {
    TBranchEntries entries{tree_.EntriesScratch, index_.KeyLength};
    entries.Append(*left);
    entries.Append(*page);
    const std::size_t n = entries.count;
    entries.Fill(*left, 0, n - n / 2);
    entries.Fill(*page, n - n / 2, n);
    PageChanged(left, true);
    PageChanged(page, true);
}

void TDataCursor::RedistributeWithRight(TPage* page, TPage* right) {
    TBranchEntries entries{tree_.EntriesScratch, index_.KeyLength};
    entries.Append(*page);
    entries.Append(*right);
    const std::size_t n = entries.count;
    entries.Fill(*page, 0, n / 2);
    entries.Fill(*right, n / 2, n);
    PageChanged(page, true);
    PageChanged(right, true);
}

// Moves every entry of the page into its neighbour on the given side and takes the page out of
// the chain of its level; the page is left empty and unlinked.
void TDataCursor::MergeIntoNeighbour(TPage* page, TPage* neighbour, bool intoLeft) {
    TBranchEntries entries{tree_.EntriesScratch, index_.KeyLength};
    entries.Append(intoLeft ? *neighbour : *page);
    entries.Append(intoLeft ? *page : *neighbour);
    entries.Fill(*neighbour, 0, entries.count);
    entries.Fill(*page, 0, 0);
    PageChanged(neighbour, true);
    const std::uint32_t outer = intoLeft ? page->GetNextPage() : page->GetPrevPage();
    if (intoLeft) {
        neighbour->SetNextPage(outer);
    } else {
        neighbour->SetPrevPage(outer);
    }
    if (outer != 0) {
        TPinned beyond(*this, FetchPage(outer));
        if (intoLeft) {
            beyond->SetPrevPage(neighbour->UnitNumber());
        } else {
            beyond->SetNextPage(neighbour->UnitNumber());
        }
    }
    page->SetPrevPage(0);
    page->SetNextPage(0);
}

void TDataCursor::MergeIntoLeft(TPage* page, TPage* left) {
    MergeIntoNeighbour(page, left, true);
}

void TDataCursor::MergeIntoRight(TPage* page, TPage* right) {
    MergeIntoNeighbour(page, right, false);
}

// ---- Freeing ----

void TDataCursor::FreeIndexPages(std::uint32_t page) {
    TPageWalkGuard guard(OpenTable().IndexFile());
    FreePages(page, 1, guard);
}

void TDataCursor::FreePages(std::uint32_t number, int depth, TPageWalkGuard& guard) {
    if (depth > static_cast<int>(kMaxDescentLevels)) RaiseIndexCorrupt();
    guard.Visit(number);
    TPinned page(*this, FetchPage(number));
    if (page->IsBranch()) {
        for (int i = 1; i <= page->GetEntryCount(); ++i) {
            FreePages(page->GetEntryRef(i), depth + 1, guard);
        }
    }
    FreeIndexPage(page.get());
}

}  // namespace engine::cursor
