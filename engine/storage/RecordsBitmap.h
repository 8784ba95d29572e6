// A growable set of physical record numbers of one table, one bit per record.
//
// Record r (1-based) is bit (r - 1) mod 32 of word (r - 1) div 32. The table object keeps one
// for the record locks of a handle; filters keep one for the records that pass them; the
// cursor combines, counts and steps through them.
//
// Guarantees:
// - Every bit beyond Size() is clear, after every operation; counting and searching rely on it.
// - A record number of 0 or less, or beyond Size(), reads as clear and is ignored by the
//   setters (record numbers come from files, which can be damaged).
// - Growing the size shows the new records clear; shrinking keeps the words' storage (only a
//   size of 0 or less frees it), and records cut off read clear if the size grows again.
// - Counting and searching take a word of 0 or of all ones in one step.
// - A bitmap that holds few set records next to its size (a key range's records among a large
//   table's slots) also lists them: counting, searching, combining and clearing then cost the
//   listed records, not a pass over every word. A bitmap comes to list its records when it is
//   cleared (or made from a listing one) and stops when they grow beyond an eighth of its words.
// The caller serialises access; the bitmap has no lock of its own (searching may tidy the list).
#pragma once

#include <cstdint>
#include <vector>

namespace engine::storage {

class TRecordsBitmap {
  public:
    static constexpr std::int32_t kBitsPerWord = 32;

    TRecordsBitmap() = default;

    // Number of records covered; a negative n counts as 0. Nothing happens when n is the size.
    void SetSize(std::int32_t n);
    std::int32_t Size() const noexcept { return size_; }
    std::int32_t WordCount() const noexcept { return wordCount_; }

    bool GetBit(std::int32_t record) const noexcept;
    void SetBit(std::int32_t record) noexcept;
    void ClearBit(std::int32_t record) noexcept;

    std::int32_t CountBits() const noexcept;

    // Moves record forwards to the count-th set bit after it (start 0 = before the first
    // record). True when found; otherwise false and record unchanged. A count below 1 finds
    // nothing.
    bool FindNext(std::int32_t& record, std::int32_t count) const noexcept;
    // Moves record backwards to the count-th set bit before it (start Size() + 1 = after the
    // last record). True when found; otherwise false and record unchanged.
    bool FindPrior(std::int32_t& record, std::int32_t count) const noexcept;

    // Combine with a bitmap of the same size. Should the sizes differ, records that other
    // does not cover count as clear in it, and nothing beyond this size is set.
    void AndWith(const TRecordsBitmap& other) noexcept;
    void OrWith(const TRecordsBitmap& other) noexcept;
    // NOT, within the size.
    void Invert() noexcept;

    void ClearAll() noexcept;
    void SetAll() noexcept;

    // This becomes a copy of other: its size and its bits.
    void Assign(const TRecordsBitmap& other);

    // Whether the set records are listed (the cheap passes above apply).
    bool Listed() const noexcept { return listed_; }

  private:
    std::uint32_t TailMask() const noexcept;  // the valid bits of the last word
    std::size_t ListLimit() const noexcept;   // the most records a listing bitmap lists
    // The list in ascending order, each set record once, none that is clear.
    void TidyList() const noexcept;
    void StopListing() noexcept;
    // Clears the words of the listed records only (the bitmap lists its records).
    void ClearListedWords() noexcept;

    std::vector<std::uint32_t> words_;  // the words block; its size is the allocation
    std::int32_t size_ = 0;
    std::int32_t tailBits_ = 0;  // size mod 32; 0 when the last word is full
    std::int32_t wordCount_ = 0;
    // While listed_, list_ holds every set record; it may also hold records cleared since, and
    // repeats, and be out of order (unsorted_) until TidyList puts it right.
    bool listed_ = true;
    mutable bool unsorted_ = false;
    mutable std::vector<std::int32_t> list_;
};

}  // namespace engine::storage
