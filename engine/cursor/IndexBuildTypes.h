// The types an index build carries: the marks of the indexes it builds, a run building keys
// from the records, and the keys gathered for a build from sorted keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/IndexTree.h"
#include "engine/cursor/TableCursor.h"

namespace engine::cursor {

// Index slots 0 - 31 (31: the text index), each marked or not.
using TIndexMarks = std::array<bool, kTextIndexNumber + 1>;

// What one run that builds the keys of the marked indexes from the records carries
// (TDataCursor::BuildMarkedKeys).
struct TKeyBuild {
    TIndexMarks Marked{};
    bool DropDuplicates = false;
    // Slot and index name of each refused record, to be removed once the run succeeded.
    std::vector<std::pair<std::uint32_t, std::string>> Refused;
    bool Stopped = false;
    std::exception_ptr Failure;
};

// The keys gathered for a build of whole indexes from sorted keys (SortedKeyBuild.cpp).
struct TGatheredKeys {
    TIndexMarks Marked{};
    // Per index slot: entries of the slot's key length followed by the record slot number
    // (4 bytes, host order). A non-text slot holds one entry per gathered record, in the
    // order of Records; the text index one per word key.
    std::array<std::vector<std::uint8_t>, kTextIndexNumber + 1> Entries;
    // The record slot numbers gathered, in slot order, and which of them were refused.
    std::vector<std::uint32_t> Records;
    std::vector<bool> Refused;
    // Per gathered record, the number of text-index entries up to and including its own:
    // a word key is the record's by where it was gathered, not by the slot it names (a
    // damaged record's stored slot may be another record's).
    std::vector<std::size_t> WordEnds;
    // The key order of a slot's entries once sorted (entry numbers).
    std::array<std::vector<std::uint32_t>, kTextIndexNumber + 1> Order;
    // The records a walk expects to gather (0 when not known): the entry lists of a run
    // are sized for them once, their pages mapped at once, instead of growing record by
    // record.
    std::size_t ExpectedRecords = 0;
    // The marked indexes' descriptors, loaded at the first record: the keys of every record
    // are built without making each index the cursor's current one in turn.
    std::vector<TCursorIndex> Loaded;
    std::size_t Bytes() const noexcept;
};

// What is gathered before the keys go into the trees; a larger table is built in runs.
static constexpr std::size_t kGatheredKeysLimit = std::size_t{64} << 20;

}  // namespace engine::cursor
