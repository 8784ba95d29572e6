// Index builds from sorted keys: the unique indexes' refusals decided among the keys gathered
// record by record (CursorIndexBuild.cpp), and the trees filled in key order (see DataCursor.h).
//
// A build of whole indexes gathers the keys of each live record (slot order), then puts
// them into the trees in key order: an empty tree is built bottom-up, its leaves filled one
// after the other and each level of branch pages made from the first keys and counts of the
// level below; a tree that holds keys already gets them in key order, each leaf the run of keys
// that falls into it in one pass (as InsertKey would place them one by one). What is
// gathered is bounded (kGatheredKeysLimit bytes); a larger table is built in runs.
#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <span>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/IndexTreeSteps.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/IndexFile.h"
#include "engine/storage/OsServices.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

constexpr std::size_t kSlotBytes = 4;

std::uint32_t EntrySlot(const std::uint8_t* entry, std::size_t keyLength) noexcept {
    std::uint32_t n = 0;
    std::memcpy(&n, entry + keyLength, kSlotBytes);
    return n;
}

struct TPrefixedEntry {
    std::uint64_t Prefix = 0;
    std::uint32_t Entry = 0;
};

// Sorts entries (whose keys are byte-ordered and of one length) from key byte `from` on, the
// bytes before it being equal; equal keys keep the order of their entry numbers.
void SortByKeyBytes(TPrefixedEntry* entries, std::size_t count, const std::uint8_t* base,
                    std::size_t stride, std::size_t length, std::size_t from) {
    const std::size_t head = std::min<std::size_t>(length - from, sizeof(std::uint64_t));
    for (std::size_t e = 0; e < count; ++e) {
        const std::uint8_t* key = base + entries[e].Entry * stride + from;
        std::uint64_t prefix = 0;
        for (std::size_t b = 0; b < sizeof(std::uint64_t); ++b) {
            prefix = (prefix << 8) | (b < head ? key[b] : 0u);
        }
        entries[e].Prefix = prefix;
    }
    std::sort(entries, entries + count, [](const TPrefixedEntry& a, const TPrefixedEntry& b) {
        return a.Prefix != b.Prefix ? a.Prefix < b.Prefix : a.Entry < b.Entry;
    });
    if (from + head >= length) return;
    for (std::size_t first = 0; first < count;) {
        std::size_t last = first + 1;
        while (last < count && entries[last].Prefix == entries[first].Prefix) ++last;
        if (last - first > 1) {
            SortByKeyBytes(entries + first, last - first, base, stride, length, from + head);
        }
        first = last;
    }
}

}  // namespace

std::size_t TGatheredKeys::Bytes() const noexcept {
    std::size_t total =
        Records.size() * sizeof(std::uint32_t) + WordEnds.size() * sizeof(std::size_t);
    for (const auto& entries : Entries) total += entries.size();
    return total;
}

// The live records the data header counts, no more than the slots a walk visits: what a
// walk gathering keys sizes its lists for (a table of many deleted slots is not sized by
// them).
std::size_t TDataCursor::ExpectedLiveRecords(std::uint32_t slots) const {
    return std::min<std::size_t>(slots, static_cast<std::size_t>(
                                            std::max<std::int32_t>(GetTableRecordCount(), 0)));
}

// Entry numbers of the current index's entries (key, then 4-byte slot) in key order, equal
// keys in the order gathered.
std::vector<std::uint32_t> TDataCursor::SortedEntryOrder(const std::vector<std::uint8_t>& entries) {
    const std::size_t length = index_.KeyLength;
    const std::size_t stride = length + kSlotBytes;
    const std::size_t count = entries.size() / stride;
    std::vector<std::uint32_t> order(count);
    const std::uint8_t* base = entries.data();
    if (!index_.ByteOrdered) {
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int c = CompareKeys(base + a * stride, base + b * stride, length);
            return c != 0 ? c < 0 : a < b;
        });
        return order;
    }
    // Keys that compare as plain bytes are sorted by 8 bytes at a time read as one number:
    // first by their first 8 bytes, then each run of entries sharing them by the next 8, and
    // so on; the sort compares numbers held side by side instead of keys spread over the list.
    std::vector<TPrefixedEntry> prefixed(count);
    for (std::size_t e = 0; e < count; ++e) prefixed[e].Entry = static_cast<std::uint32_t>(e);
    SortByKeyBytes(prefixed.data(), count, base, stride, length, 0);
    for (std::size_t k = 0; k < count; ++k) order[k] = prefixed[k].Entry;
    return order;
}

// The records refused by the marked unique indexes, decided in slot order as a build key by
// key would: a record whose key in such an index an earlier record not refused (or the
// tree) holds is passed to refuse with the first such index; refuse returns false to stop
// the run (then false is returned).
bool TDataCursor::ResolveGatheredKeys(TGatheredKeys& keys,
                                      const std::function<bool(std::uint32_t, int)>& refuse) {
    const std::size_t records = keys.Records.size();
    keys.Refused.assign(records, false);
    // For each unique index: the group of equal keys each record's key falls in, and per group
    // whether a key of it is taken (0 not known yet, 1 free, 2 taken).
    struct TGroups {
        int Slot = 0;
        bool TreeHasKeys = false;
        std::vector<std::uint32_t> GroupOf;
        std::vector<std::uint32_t> FirstEntry;
        std::vector<std::uint8_t> State;
    };
    std::vector<TGroups> unique;
    TIndexScope scope(*this);
    const int indexes = GetIndexCount();
    for (int i = 0; i <= indexes; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        if (!keys.Marked[slot] || !IsIndexUnique(i)) continue;
        SetCurrentIndex(static_cast<std::uint8_t>(i));
        const std::size_t length = index_.KeyLength;
        const std::size_t stride = length + kSlotBytes;
        const std::vector<std::uint8_t>& entries = keys.Entries[slot];
        if (entries.size() / stride != records) RaiseIndexCorrupt();
        keys.Order[slot] = SortedEntryOrder(entries);
        TGroups& groups = unique.emplace_back();
        groups.Slot = i;
        groups.TreeHasKeys = GetRootPage() != 0;
        groups.GroupOf.resize(records);
        const std::uint8_t* previous = nullptr;
        for (const std::uint32_t e : keys.Order[slot]) {
            const std::uint8_t* key = entries.data() + e * stride;
            if (previous == nullptr || CompareKeys(previous, key, length) != 0) {
                groups.FirstEntry.push_back(e);
            }
            groups.GroupOf[e] = static_cast<std::uint32_t>(groups.FirstEntry.size() - 1);
            previous = key;
        }
        groups.State.assign(groups.FirstEntry.size(), 0);
    }
    if (unique.empty()) return true;
    auto taken = [&](TGroups& groups, std::uint32_t group) {
        std::uint8_t& state = groups.State[group];
        if (state == 0) {
            state = 1;
            if (groups.TreeHasKeys) {
                SetCurrentIndex(static_cast<std::uint8_t>(groups.Slot));
                const std::size_t stride = index_.KeyLength + kSlotBytes;
                const std::uint8_t* key =
                    keys.Entries[static_cast<std::size_t>(groups.Slot)].data() +
                    groups.FirstEntry[group] * stride;
                if (KeyExists(key)) state = 2;
            }
        }
        return state == 2;
    };
    for (std::size_t r = 0; r < records; ++r) {
        int violated = -1;
        for (TGroups& groups : unique) {
            if (taken(groups, groups.GroupOf[r])) {
                violated = groups.Slot;
                break;
            }
        }
        if (violated < 0) {
            for (TGroups& groups : unique) groups.State[groups.GroupOf[r]] = 2;
            continue;
        }
        if (!refuse(keys.Records[r], violated)) return false;
        keys.Refused[r] = true;
    }
    return true;
}

// The keys of the records not refused into the marked trees, in key order; keys is emptied
// for the next run. The current index is kept.
void TDataCursor::InsertGatheredKeys(TGatheredKeys& keys) {
    TIndexScope scope(*this);
    const std::size_t records = keys.Records.size();
    if (keys.Refused.size() != records) keys.Refused.assign(records, false);
    // The text index's entries of refused records, found by the run of entries each record
    // gathered.
    std::vector<bool> refusedWords;
    if (keys.WordEnds.size() == records) {
        refusedWords.assign(keys.WordEnds.empty() ? 0 : keys.WordEnds.back(), false);
        for (std::size_t r = 0; r < records; ++r) {
            if (!keys.Refused[r]) continue;
            const std::size_t first = r == 0 ? 0 : keys.WordEnds[r - 1];
            std::fill(refusedWords.begin() + static_cast<std::ptrdiff_t>(first),
                      refusedWords.begin() + static_cast<std::ptrdiff_t>(keys.WordEnds[r]), true);
        }
    }
    const int indexes = GetIndexCount();
    for (int i = 0; i <= kTextIndexNumber; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        if (!keys.Marked[slot] || (i > indexes && i != kTextIndexNumber)) continue;
        std::vector<std::uint8_t>& entries = keys.Entries[slot];
        if (entries.empty()) continue;
        SetCurrentIndex(static_cast<std::uint8_t>(i));
        const std::size_t length = index_.KeyLength;
        const std::size_t stride = length + kSlotBytes;
        std::vector<std::uint32_t> order = std::move(keys.Order[slot]);
        if (order.size() != entries.size() / stride) order = SortedEntryOrder(entries);
        if (i == kTextIndexNumber) {
            if (refusedWords.size() != order.size()) RaiseIndexCorrupt();
            std::erase_if(order, [&](std::uint32_t e) { return refusedWords[e]; });
        } else {
            std::erase_if(order, [&](std::uint32_t e) { return keys.Refused[e]; });
        }
        InsertSortedEntries(entries, order);
        std::vector<std::uint8_t>().swap(entries);
    }
    keys.Records.clear();
    keys.Refused.clear();
    keys.WordEnds.clear();
    for (auto& order : keys.Order) order.clear();
}

// The entries (key, then 4-byte slot) into the current index in the order given: an empty
// tree is built bottom-up, a tree with keys takes them leaf by leaf (MergeKeysIntoLeaf).
void TDataCursor::InsertSortedEntries(const std::vector<std::uint8_t>& entries,
                                      std::span<const std::uint32_t> order) {
    const std::size_t length = index_.KeyLength;
    const std::size_t stride = length + kSlotBytes;
    if (GetRootPage() == 0) {
        // One reference captured: the function object holds it without an allocation.
        const struct {
            const std::uint8_t* Entries;
            const std::uint32_t* Order;
            std::size_t Stride;
            std::size_t Length;
        } walk{entries.data(), order.data(), stride, length};
        BuildTreeBottomUp(order.size(), [&walk](std::size_t k, const std::uint8_t*& key,
                                                std::uint32_t& reference) {
            key = walk.Entries + walk.Order[k] * walk.Stride;
            reference = EntrySlot(key, walk.Length);
        });
        return;
    }
    // Sorted keys land many to a leaf: each leaf takes its run in one pass.
    const std::span<const std::uint32_t> all = order;
    for (std::size_t k = 0; k < all.size();) {
        const std::size_t merged = MergeKeysIntoLeaf(entries.data(), stride, all.subspan(k));
        if (merged > 0) {
            k += merged;
            continue;
        }
        const std::uint8_t* key = entries.data() + all[k] * stride;
        InsertKey(key, EntrySlot(key, length));
        ++k;
    }
}

void TDataCursor::BuildTreeBottomUp(
    std::size_t count,
    const std::function<void(std::size_t, const std::uint8_t*&, std::uint32_t&)>& entry) {
    if (count == 0) return;
    tree_.ChangedPages.clear();
    const std::size_t length = index_.KeyLength;
    // The entries of the level being filled when it is a branch level: first key, page,
    // subtree count of each page of the level below.
    struct TLevel {
        std::vector<std::uint8_t> Keys;
        std::vector<std::uint32_t> Pages;
        std::vector<std::uint32_t> Counts;
    };
    TLevel below;
    TLevel above;
    bool leaves = true;
    std::size_t items = count;
    for (std::size_t depth = 1;; ++depth) {
        if (depth > kMaxDescentLevels) RaiseIndexCorrupt();
        above = {};
        TPage* page = nullptr;
        std::uint32_t previous = 0;
        bool root = false;
        std::uint32_t rootPage = 0;
        auto finish = [&](TPage* full) {
            above.Keys.insert(above.Keys.end(), full->GetEntryKey(1), full->GetEntryKey(1) + length);
            above.Pages.push_back(full->UnitNumber());
            above.Counts.push_back(full->GetTotalKeyCount());
        };
        try {
            for (std::size_t k = 0; k < items; ++k) {
                const std::uint8_t* key = nullptr;
                std::uint32_t reference = 0;
                std::uint32_t subtree = 0;
                if (leaves) {
                    entry(k, key, reference);
                } else {
                    key = below.Keys.data() + k * length;
                    reference = below.Pages[k];
                    subtree = below.Counts[k];
                }
                for (;;) {
                    if (page == nullptr) {
                        page = AllocPageOrRaise();
                        page->SetPageType(leaves ? kPageLeaf : kPageBranch);
                        page->SetPrevPage(previous);
                    }
                    int p = page->GetEntryCount();
                    page->InsertEntry(key, p);
                    page->SetEntryRef(p, reference);
                    if (!leaves) page->SetSubtreeCount(p, subtree);
                    page->UpdateEntryCompression(p, true);
                    if (!page->IsOverfull()) break;
                    // A key that fits no page on its own cannot be in this index.
                    if (page->GetEntryCount() == 1) RaiseIndexCorrupt();
                    page->UpdateEntryCompression(p, false);
                    page->DeleteEntry(p);
                    TPage* next = AllocPageOrRaise();
                    page->SetNextPage(next->UnitNumber());
                    PageChanged(page, true);
                    finish(page);
                    previous = page->UnitNumber();
                    ReleasePage(page);
                    page = next;
                    page->SetPageType(leaves ? kPageLeaf : kPageBranch);
                    page->SetPrevPage(previous);
                }
            }
            // The only page of its level is the root: nothing of it goes to a level above.
            root = above.Pages.empty();
            if (root) page->SetPageType(leaves ? kPageRootLeaf : kPageRootBranch);
            PageChanged(page, true);
            if (root) {
                rootPage = page->UnitNumber();
            } else {
                finish(page);
            }
            ReleasePage(page);
            page = nullptr;
        } catch (...) {
            if (page != nullptr) ReleasePage(page);
            throw;
        }
        if (root) {
            SetRootPage(rootPage);
            break;
        }
        below = std::move(above);
        items = below.Pages.size();
        leaves = false;
    }
    CheckChangedIndexPages();
}

}  // namespace engine::cursor
