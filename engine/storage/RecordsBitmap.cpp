// Record bitmap: sizing, bit access, word-wise counting, searching and combining, and the list
// of set records that a sparse bitmap keeps beside its words.
#include "engine/storage/RecordsBitmap.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace engine::storage {

namespace {

constexpr std::uint32_t kFullWord = 0xFFFFFFFFu;

// Word index and bit position of a record number from 1 on.
inline std::int64_t WordOf(std::int64_t record) {
    return (record - 1) / 32;
}
inline int BitOf(std::int64_t record) {
    return static_cast<int>((record - 1) % 32);
}

// Position of the k-th (from 1) lowest set bit of word; the word holds at least k set bits.
int NthLowestBit(std::uint32_t word, std::int64_t k) {
    while (--k > 0) word &= word - 1;
    return std::countr_zero(word);
}

// Position of the k-th (from 1) highest set bit of word; the word holds at least k set bits.
int NthHighestBit(std::uint32_t word, std::int64_t k) {
    while (--k > 0) word &= ~(std::uint32_t{1} << (31 - std::countl_zero(word)));
    return 31 - std::countl_zero(word);
}

// The count-th distinct record of a stretch [it, end) of bitmap's list, in the stretch's order,
// that is set in bitmap; 0 if none (listed records are 1 or more).
template <class TIterator>
std::int32_t NthSetListed(const TRecordsBitmap& bitmap, TIterator it, TIterator end,
                          std::int32_t count) noexcept {
    std::int32_t previous = 0;
    std::int32_t found = 0;
    for (; it != end; ++it) {
        const std::int32_t r = *it;
        if (r == previous || !bitmap.GetBit(r)) continue;
        previous = r;
        if (++found == count) return r;
    }
    return 0;
}

}  // namespace

std::uint32_t TRecordsBitmap::TailMask() const noexcept {
    return tailBits_ == 0 ? kFullWord : (std::uint32_t{1} << tailBits_) - 1;
}

std::size_t TRecordsBitmap::ListLimit() const noexcept {
    return std::max<std::size_t>(8, static_cast<std::size_t>(wordCount_) / 8);
}

void TRecordsBitmap::TidyList() const noexcept {
    if (unsorted_) {
        std::sort(list_.begin(), list_.end());
        unsorted_ = false;
    }
    std::size_t kept = 0;
    std::int32_t previous = 0;  // listed records are 1 or more
    for (const std::int32_t r : list_) {
        if (r == previous || !GetBit(r)) continue;
        list_[kept++] = r;
        previous = r;
    }
    list_.resize(kept);
}

void TRecordsBitmap::StopListing() noexcept {
    listed_ = false;
    unsorted_ = false;
    list_.clear();
}

void TRecordsBitmap::ClearListedWords() noexcept {
    // Every set bit is listed, so the words holding none of the listed records are clear.
    for (const std::int32_t r : list_) {
        if (r >= 1 && r <= size_) words_[static_cast<std::size_t>(WordOf(r))] = 0;
    }
}

void TRecordsBitmap::SetSize(std::int32_t n) {
    n = std::max(n, std::int32_t{0});
    if (n == size_) return;
    const std::int32_t oldWordCount = wordCount_;
    const std::int32_t newWordCount =
        static_cast<std::int32_t>((static_cast<std::int64_t>(n) + kBitsPerWord - 1) / kBitsPerWord);
    if (n == 0) {
        std::vector<std::uint32_t>().swap(words_);  // only an empty bitmap gives its block back
        StopListing();
        listed_ = true;  // nothing set: the empty list is the whole truth
    } else if (static_cast<std::size_t>(newWordCount) > words_.size()) {
        words_.resize(static_cast<std::size_t>(newWordCount), 0);  // the new part is clear
    }
    const bool shrank = n < size_;
    size_ = n;
    tailBits_ = n % kBitsPerWord;
    wordCount_ = newWordCount;
    if (shrank && n > 0) {
        // Records above the new size become clear, so that growing again shows them clear.
        std::fill(words_.begin() + newWordCount, words_.begin() + oldWordCount, 0u);
        words_[static_cast<std::size_t>(newWordCount - 1)] &= TailMask();
    }
}

bool TRecordsBitmap::GetBit(std::int32_t record) const noexcept {
    if (record < 1 || record > size_) return false;
    return (words_[static_cast<std::size_t>(WordOf(record))] >> BitOf(record)) & 1u;
}

void TRecordsBitmap::SetBit(std::int32_t record) noexcept {
    if (record < 1 || record > size_) return;
    std::uint32_t& word = words_[static_cast<std::size_t>(WordOf(record))];
    const std::uint32_t bit = std::uint32_t{1} << BitOf(record);
    if ((word & bit) != 0) return;
    word |= bit;
    if (!listed_) return;
    if (list_.size() >= ListLimit()) {
        // Records cleared since they were listed, and repeats, leave first; a list still half
        // full gives way to the words.
        TidyList();
        if (list_.size() >= ListLimit() / 2) {
            StopListing();
            return;
        }
    }
    if (!list_.empty() && record < list_.back()) unsorted_ = true;
    try {
        list_.push_back(record);
    } catch (...) {
        StopListing();  // without memory for the list the words alone answer
    }
}

void TRecordsBitmap::ClearBit(std::int32_t record) noexcept {
    if (record < 1 || record > size_) return;
    words_[static_cast<std::size_t>(WordOf(record))] &= ~(std::uint32_t{1} << BitOf(record));
}

std::int32_t TRecordsBitmap::CountBits() const noexcept {
    if (listed_) {
        TidyList();
        return static_cast<std::int32_t>(list_.size());
    }
    std::int64_t count = 0;
    for (std::int32_t i = 0; i < wordCount_; ++i) {
        const std::uint32_t word = words_[static_cast<std::size_t>(i)];
        if (word == 0) continue;
        count += word == kFullWord ? kBitsPerWord : std::popcount(word);
    }
    return static_cast<std::int32_t>(count);
}

bool TRecordsBitmap::FindNext(std::int32_t& record, std::int32_t count) const noexcept {
    if (count < 1) return false;
    const std::int64_t start = std::max<std::int64_t>(std::int64_t{record} + 1, 1);
    if (start > size_) return false;
    std::int64_t found = 0;
    if (listed_) {
        if (unsorted_) TidyList();
        const std::int32_t r = NthSetListed(
            *this, std::lower_bound(list_.begin(), list_.end(), start), list_.end(), count);
        if (r == 0) return false;
        record = r;
        return true;
    }
    std::uint32_t mask = kFullWord << BitOf(start);  // the first word from start's bit up
    for (std::int64_t w = WordOf(start); w < wordCount_; ++w, mask = kFullWord) {
        const std::uint32_t word = words_[static_cast<std::size_t>(w)] & mask;
        if (word == 0) continue;
        const int bits = word == kFullWord ? kBitsPerWord : std::popcount(word);
        if (found + bits >= count) {
            record =
                static_cast<std::int32_t>(w * kBitsPerWord + NthLowestBit(word, count - found) + 1);
            return true;
        }
        found += bits;
    }
    return false;
}

bool TRecordsBitmap::FindPrior(std::int32_t& record, std::int32_t count) const noexcept {
    if (count < 1) return false;
    const std::int64_t start = std::min<std::int64_t>(std::int64_t{record} - 1, size_);
    if (start < 1) return false;
    std::int64_t found = 0;
    if (listed_) {
        if (unsorted_) TidyList();
        const std::int32_t r = NthSetListed(
            *this, std::make_reverse_iterator(std::upper_bound(list_.begin(), list_.end(), start)),
            list_.rend(), count);
        if (r == 0) return false;
        record = r;
        return true;
    }
    const int bit = BitOf(start);  // the first word from start's bit down
    std::uint32_t mask = bit == 31 ? kFullWord : (std::uint32_t{1} << (bit + 1)) - 1;
    for (std::int64_t w = WordOf(start); w >= 0; --w, mask = kFullWord) {
        const std::uint32_t word = words_[static_cast<std::size_t>(w)] & mask;
        if (word == 0) continue;
        const int bits = word == kFullWord ? kBitsPerWord : std::popcount(word);
        if (found + bits >= count) {
            record = static_cast<std::int32_t>(w * kBitsPerWord +
                                               NthHighestBit(word, count - found) + 1);
            return true;
        }
        found += bits;
    }
    return false;
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) noexcept {
    if (listed_) {
        // Only listed records can stay set; those other lacks are cleared (and left listed).
        for (const std::int32_t r : list_) {
            if (GetBit(r) && !other.GetBit(r)) ClearBit(r);
        }
        return;
    }
    if (other.listed_) {
        // The result is the part of other's few records set here: it is listed.
        other.TidyList();
        std::vector<std::int32_t> kept;
        try {
            kept.reserve(other.list_.size());
        } catch (...) {
            kept.clear();  // no memory for the list: the word pass below answers
        }
        if (kept.capacity() >= other.list_.size()) {
            for (const std::int32_t r : other.list_) {
                if (GetBit(r)) kept.push_back(r);
            }
            std::fill(words_.begin(), words_.begin() + wordCount_, 0u);
            for (const std::int32_t r : kept) {
                words_[static_cast<std::size_t>(WordOf(r))] |= std::uint32_t{1} << BitOf(r);
            }
            list_.swap(kept);
            listed_ = true;
            unsorted_ = false;
            if (list_.size() > ListLimit()) StopListing();
            return;
        }
    }
    for (std::int32_t i = 0; i < wordCount_; ++i) {
        const std::uint32_t theirs =
            i < other.wordCount_ ? other.words_[static_cast<std::size_t>(i)] : 0;
        words_[static_cast<std::size_t>(i)] &= theirs;
    }
    if (wordCount_ > 0) words_[static_cast<std::size_t>(wordCount_ - 1)] &= TailMask();
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) noexcept {
    if (&other == this) return;
    if (listed_ && other.listed_) {
        for (const std::int32_t r : other.list_) {
            if (other.GetBit(r)) SetBit(r);
        }
        return;
    }
    StopListing();
    const std::int32_t common = std::min(wordCount_, other.wordCount_);
    for (std::int32_t i = 0; i < common; ++i) {
        words_[static_cast<std::size_t>(i)] |= other.words_[static_cast<std::size_t>(i)];
    }
    if (wordCount_ > 0) words_[static_cast<std::size_t>(wordCount_ - 1)] &= TailMask();
}

void TRecordsBitmap::Invert() noexcept {
    if (wordCount_ > 0) StopListing();
    for (std::int32_t i = 0; i < wordCount_; ++i) {
        words_[static_cast<std::size_t>(i)] = ~words_[static_cast<std::size_t>(i)];
    }
    if (wordCount_ > 0) words_[static_cast<std::size_t>(wordCount_ - 1)] &= TailMask();
}

void TRecordsBitmap::ClearAll() noexcept {
    if (listed_) {
        ClearListedWords();
    } else {
        std::fill(words_.begin(), words_.begin() + wordCount_, 0u);
    }
    list_.clear();
    listed_ = true;
    unsorted_ = false;
}

void TRecordsBitmap::SetAll() noexcept {
    if (wordCount_ > 0) StopListing();
    std::fill(words_.begin(), words_.begin() + wordCount_, kFullWord);
    if (wordCount_ > 0) words_[static_cast<std::size_t>(wordCount_ - 1)] &= TailMask();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
    if (&other == this) return;
    SetSize(other.size_);
    if (other.listed_) {
        other.TidyList();
        ClearAll();
        list_ = other.list_;
        for (const std::int32_t r : list_) {
            words_[static_cast<std::size_t>(WordOf(r))] |= std::uint32_t{1} << BitOf(r);
        }
        return;
    }
    StopListing();
    std::copy(other.words_.begin(), other.words_.begin() + other.wordCount_, words_.begin());
}

}  // namespace engine::storage
