// TNameTable: the items of a list by the folded hash of their names (FoldedTextHash), so that a
// look-up by name compares only the names that hash alike instead of every item's name.
//
// The table holds entries only: the list that owns the items keeps it in step, one entry per
// item under the hash of the item's current name (added when the item joins, moved when it is
// renamed, taken out when it leaves). Entries are kept in the order of their hashes, then of the
// items' addresses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

template <typename Item>
class TNameTable {
  public:
    void Add(std::uint64_t key, Item* item) { entries_.insert(Place(key, item), TEntry{key, item}); }
    // Takes the item's entry under that key out (nothing when there is none).
    void Remove(std::uint64_t key, const Item* item) noexcept {
        const auto at = Place(key, item);
        if (at != entries_.end() && at->key == key && at->item == item) entries_.erase(at);
    }
    void Clear() noexcept { entries_.clear(); }

    // The item under that key for which sameName answers true; of several, the one that no
    // other comes before (before(a, b): a comes before b in the list), nullptr for none.
    template <typename SameName, typename Before>
    Item* Find(std::uint64_t key, SameName&& sameName, Before&& before) const {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const TEntry& entry, std::uint64_t k) { return entry.key < k; });
        Item* found = nullptr;
        for (; it != entries_.end() && it->key == key; ++it) {
            if (!sameName(*it->item)) continue;
            if (found == nullptr || before(*it->item, *found)) found = it->item;
        }
        return found;
    }

  private:
    struct TEntry {
        std::uint64_t key;
        Item* item;
    };

    typename std::vector<TEntry>::const_iterator Place(std::uint64_t key, const Item* item) const {
        return std::lower_bound(entries_.begin(), entries_.end(), key,
                                [item](const TEntry& entry, std::uint64_t k) {
                                    if (entry.key != k) return entry.key < k;
                                    return std::less<const Item*>()(entry.item, item);
                                });
    }

    std::vector<TEntry> entries_;
};

}  // namespace platform
