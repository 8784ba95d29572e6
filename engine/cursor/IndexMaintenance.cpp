// Changes to the B-tree of the current index: insertion with page splits and root growth,
// deletion with the removal of emptied leaves, the merging and redistribution of branch pages,
// and the collapse of the root. Subtree counts are kept exact on the way down.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/IndexTreeSteps.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/IndexFile.h"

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

void TDataCursor::PathUp() noexcept {
    if (tree_.DescentLevel > 1) --tree_.DescentLevel;
}

TPage* TDataCursor::AllocPageOrRaise() {
    TPage* page = nullptr;
    if (!AllocIndexPage(page)) RaiseIndexCorrupt();
    return page;
}

// ---- Changed pages ----

// Marks a page whose entries the tree change altered dirty and, in the Debug build, notes
// it for CheckChangedIndexPages; FreeTreePage forgets a page the change freed.
void TDataCursor::PageChanged(TPage* page, bool allEntries) {
    page->MarkDirty();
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
            const std::uint32_t child = current->GetEntryRef(childEntry);
            PathDown();
            tree_.DescentPath[tree_.DescentLevel - 1].Page = current->UnitNumber();
            TPage* next = FetchPage(child);
            ReleasePage(current);
            current = next;
            if (current->GetPageType() != kPageBranch && current->GetPageType() != kPageLeaf) {
                RaiseIndexCorrupt();
            }
        }
        InsertIntoPage(current, key, 0, recordNumber);
    } catch (...) {
        tree_.AppendHints.reset(indexNumber_);
        ReleasePage(current);
        throw;
    }
    tree_.AppendHints.set(indexNumber_, atEnd);
    ReleasePage(current);
    CheckChangedIndexPages();
}

bool TDataCursor::InsertKeyIntoLastLeaf(const std::uint8_t* key, std::uint32_t recordNumber) {
    const int levels = tree_.DescentLevel;
    const std::uint32_t root = GetRootPage();
    if (levels < 1 || levels > static_cast<int>(kMaxDescentLevels) || root == 0) return false;
    const std::size_t length = index_.KeyLength;
    std::array<TPage*, kMaxDescentLevels> pages{};
    int held = 0;
    const auto releaseAll = [&] {
        while (held > 0) ReleasePage(pages[static_cast<std::size_t>(--held)]);
    };
    tree_.ChangedPages.clear();
    try {
        // The path again from the root: each step's entry leads to the next step's page. The
        // nearest key above the leaf's range is the entry after the one taken in the deepest
        // branch page where one follows.
        const std::uint8_t* above = nullptr;
        std::uint32_t number = root;
        for (int d = 0; d < levels; ++d) {
            const auto step = static_cast<std::size_t>(d);
            if (d > 0 && tree_.DescentPath[step].Page != number) {
                releaseAll();
                return false;
            }
            if (d > 0)
                number = pages[step - 1]->GetEntryRef(std::max(tree_.DescentPath[step - 1].Entry, 1));
            TPage* page = FetchPage(number);
            pages[step] = page;
            ++held;
            const bool leafLevel = d == levels - 1;
            const int count = page->GetEntryCount();
            if (page->IsLeaf() != leafLevel || count == 0) {
                releaseAll();
                return false;
            }
            if (leafLevel) break;
            const int entry = std::max(tree_.DescentPath[step].Entry, 1);
            if (entry > count) {
                releaseAll();
                return false;
            }
            if (entry < count) above = page->GetEntryKey(entry + 1);
            number = page->UnitNumber();
        }
        TPage* leaf = pages[static_cast<std::size_t>(levels - 1)];
        const int count = leaf->GetEntryCount();
        const TInPageResult r = SearchInPage(*leaf, key, length);
        const int position = r.Before;
        const bool inside =
            r.Equal == 0 && position >= 1 && position <= count &&
            CompareKeys(leaf->GetEntryKey(position), key, length) < 0 &&
            (position < count ? CompareKeys(key, leaf->GetEntryKey(position + 1), length) < 0
                              : above == nullptr || CompareKeys(key, above, length) < 0);
        if (!inside) {
            releaseAll();
            return false;
        }
        for (int d = 0; d + 1 < levels; ++d) {
            const auto step = static_cast<std::size_t>(d);
            pages[step]->IncSubtreeCount(std::max(tree_.DescentPath[step].Entry, 1));
            PageChanged(pages[step]);
        }
        tree_.DescentPath[static_cast<std::size_t>(levels - 1)].Entry = position;
        InsertIntoPage(leaf, key, 0, recordNumber);
        tree_.DescentLevel = static_cast<std::uint8_t>(levels);
    } catch (...) {
        tree_.AppendHints.reset(indexNumber_);
        releaseAll();
        throw;
    }
    tree_.AppendHints.reset(indexNumber_);
    releaseAll();
    CheckChangedIndexPages();
    return true;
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
    if (!page->IsOverfull()) return;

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
    fresh->SetPageType(type);
    for (int i = keep + 1; i <= n; ++i) {
        int q = i - keep - 1;
        std::memcpy(key.data(), full->GetEntryKey(i), length);
        fresh->InsertEntry(key.data(), q);
        fresh->SetEntryRef(q, full->GetEntryRef(i));
        if (type == kPageBranch) fresh->SetSubtreeCount(q, full->GetSubtreeCount(i));
        fresh->UpdateEntryCompression(q, true);
    }
    for (int i = n; i > keep; --i) {
        int p = i;
        full->DeleteEntry(p);
    }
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

void TDataCursor::DeleteKeyChecked(const std::uint8_t* key) {
    if (!KeyExists(key)) RaiseIndexCorrupt();
    DeleteKey(key);
}

void TDataCursor::ReplaceKey(const std::uint8_t* oldKey, const std::uint8_t* newKey,
                             std::uint32_t recordNumber) {
    if (!KeyExists(oldKey)) RaiseIndexCorrupt();
    DeleteKey(oldKey);
    InsertKey(newKey, recordNumber);
}

void TDataCursor::DeleteKey(const std::uint8_t* key) {
    if (indexNumber_ == kTextIndexNumber) SettleTableWordKeys();
    tree_.ChangedPages.clear();
    const std::uint32_t root = GetRootPage();
    if (root == 0) RaiseIndexCorrupt();
    TPage* current = FetchPage(root);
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
            current->DecSubtreeCount(position);
            PageChanged(current);
            const std::uint32_t child = current->GetEntryRef(position);
            PathDown();
            tree_.DescentPath[tree_.DescentLevel - 1].Page = current->UnitNumber();
            TPage* next = FetchPage(child);
            ReleasePage(current);
            current = next;
            if (current->GetPageType() != kPageBranch && current->GetPageType() != kPageLeaf) {
                RaiseIndexCorrupt();
            }
        }
        RemoveEntry(current);
    } catch (...) {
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
