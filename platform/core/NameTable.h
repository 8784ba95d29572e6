// TNameTable: the items of a list by the folded hash of their names (FoldedTextHash), so that a
// look-up by name in a long list compares only the names that hash alike instead of every one.
//
// The table holds entries only: the list that owns the items keeps it in step, one entry per
// item under the hash of the item's current name (added when the item joins, moved when it is
// renamed, taken out when it leaves). A short list is searched name by name, which costs less
// than hashing: the table starts keeping entries (Start) when the list grows past kShortList
// items, and keeps them until it is cleared. Entries are kept in the order of their hashes,
// then of the items' addresses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/core/StringList.h"

namespace platform {

template <typename Item>
class TNameTable {
  public:
    static constexpr std::size_t kShortList = 8;

    // True while the table keeps an entry for every item of the list.
    bool Kept() const noexcept { return kept_; }
    // Starts keeping entries: nameOf(item) of each item of the list.
    template <typename Items, typename NameOf>
    void Start(const Items& items, NameOf&& nameOf) {
        std::vector<TEntry> entries;
        entries.reserve(items.size() + 1);
        for (Item* item : items) entries.push_back(TEntry{FoldedTextHash(nameOf(*item)), item});
        std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
            return Before(a.key, a.item, b.key, b.item);
        });
        entries_ = std::move(entries);
        kept_ = true;
    }

    // The item joined the list under that name (nothing while no entries are kept).
    void Add(Item* item, std::string_view name) {
        if (!kept_) return;
        const std::uint64_t key = FoldedTextHash(name);
        entries_.insert(Place(key, item), TEntry{key, item});
    }
    // The item left the list; name is its name (nothing when it has no entry).
    void Remove(const Item* item, std::string_view name) noexcept {
        if (!kept_) return;
        const std::uint64_t key = FoldedTextHash(name);
        const auto at = Place(key, item);
        if (at != entries_.end() && at->key == key && at->item == item) entries_.erase(at);
    }
    // The item takes another name: the new entry first, so that a failure leaves the old one.
    void Rename(Item* item, std::string_view oldName, std::string_view newName) {
        if (!kept_) return;
        const std::uint64_t oldKey = FoldedTextHash(oldName);
        const std::uint64_t newKey = FoldedTextHash(newName);
        if (oldKey == newKey) return;
        entries_.insert(Place(newKey, item), TEntry{newKey, item});
        const auto at = Place(oldKey, item);
        if (at != entries_.end() && at->key == oldKey && at->item == item) entries_.erase(at);
    }
    void Clear() noexcept {
        entries_.clear();
        kept_ = false;
    }

    // Only while entries are kept: the item whose name hashes as `name` and for which sameName
    // answers true; of several, the one that no other comes before (before(a, b): a comes
    // before b in the list); nullptr for none.
    template <typename SameName, typename Before>
    Item* Find(std::string_view name, SameName&& sameName, Before&& before) const {
        const std::uint64_t key = FoldedTextHash(name);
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

    static bool Before(std::uint64_t key, const Item* item, std::uint64_t otherKey,
                       const Item* otherItem) noexcept {
        return key != otherKey ? key < otherKey : std::less<const Item*>()(item, otherItem);
    }
    typename std::vector<TEntry>::const_iterator Place(std::uint64_t key, const Item* item) const {
        return std::lower_bound(entries_.begin(), entries_.end(), key,
                                [item](const TEntry& entry, std::uint64_t k) {
                                    return Before(entry.key, entry.item, k, item);
                                });
    }

    std::vector<TEntry> entries_;
    bool kept_ = false;
};

}  // namespace platform
