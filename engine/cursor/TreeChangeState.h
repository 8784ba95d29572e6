// What a cursor keeps for the changes of its index trees: the path the last descent took, where
// its last inserted keys went, and the pages the running change altered.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/cursor/CursorLimits.h"
#include "engine/cursor/IndexTree.h"

namespace engine::cursor {

// A key of a sorted run merged into a leaf: the leaf entries before it, and the compression
// counts of the key and of the entry after it in the merged leaf.
struct TRunPlace {
    std::uint32_t Place = 0;
    engine::storage::TEntryCounts Key{};
    engine::storage::TEntryCounts Follower{};
};

struct TTreeChangeState {
    // The path of the last descent: its depth and the page and entry followed on each level.
    std::uint8_t DescentLevel = 0;
    std::array<TDescentStep, kMaxDescentLevels> DescentPath{};
    // By index number: the last key this cursor inserted went after the last entry of the
    // index (InsertKey tries the end first for the next one).
    std::bitset<256> AppendHints;
    // Scratch entries of the tree changes (the longest key).
    std::vector<std::uint8_t> EntriesScratch;
    // Where each key of a sorted run merged into a leaf goes.
    std::vector<TRunPlace> RunPlaces;
    // The pages the running tree change altered, each with whether all its entries were
    // rewritten (noted in the Debug build only).
    std::vector<std::pair<std::uint32_t, bool>> ChangedPages;
    // An insertion or deletion failed part-way through changing pages (a split or a merge that
    // could not read a page): the tree in the caches is half-changed, and the step-by-step undo
    // of the write, which finds its keys through the tree, must not build on it.
    bool HalfChanged = false;
};

}  // namespace engine::cursor
