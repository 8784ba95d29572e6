// Record bitmap: sizing, bit access, word-wise counting, searching and combining.
#include "engine/storage/RecordsBitmap.h"

#include <algorithm>
#include <bit>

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

}  // namespace

std::uint32_t TRecordsBitmap::TailMask() const noexcept {
    return tailBits_ == 0 ? kFullWord : (std::uint32_t{1} << tailBits_) - 1;
}

void TRecordsBitmap::SetSize(std::int32_t n) {
    n = std::max(n, std::int32_t{0});
    if (n == size_) return;
    const std::int32_t oldWordCount = wordCount_;
    const std::int32_t newWordCount =
        static_cast<std::int32_t>((static_cast<std::int64_t>(n) + kBitsPerWord - 1) / kBitsPerWord);
    if (n == 0) {
        std::vector<std::uint32_t>().swap(words_);  // only an empty bitmap gives its block back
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
    words_[static_cast<std::size_t>(WordOf(record))] |= std::uint32_t{1} << BitOf(record);
}

void TRecordsBitmap::ClearBit(std::int32_t record) noexcept {
    if (record < 1 || record > size_) return;
    words_[static_cast<std::size_t>(WordOf(record))] &= ~(std::uint32_t{1} << BitOf(record));
}

std::int32_t TRecordsBitmap::CountBits() const noexcept {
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
    for (std::int32_t i = 0; i < wordCount_; ++i) {
        const std::uint32_t theirs =
            i < other.wordCount_ ? other.words_[static_cast<std::size_t>(i)] : 0;
        words_[static_cast<std::size_t>(i)] &= theirs;
    }
    if (wordCount_ > 0) words_[static_cast<std::size_t>(wordCount_ - 1)] &= TailMask();
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) noexcept {
    const std::int32_t common = std::min(wordCount_, other.wordCount_);
    for (std::int32_t i = 0; i < common; ++i) {
        words_[static_cast<std::size_t>(i)] |= other.words_[static_cast<std::size_t>(i)];
    }
    if (wordCount_ > 0) words_[static_cast<std::size_t>(wordCount_ - 1)] &= TailMask();
}

void TRecordsBitmap::Invert() noexcept {
    for (std::int32_t i = 0; i < wordCount_; ++i) {
        words_[static_cast<std::size_t>(i)] = ~words_[static_cast<std::size_t>(i)];
    }
    if (wordCount_ > 0) words_[static_cast<std::size_t>(wordCount_ - 1)] &= TailMask();
}

void TRecordsBitmap::ClearAll() noexcept {
    std::fill(words_.begin(), words_.begin() + wordCount_, 0u);
}

void TRecordsBitmap::SetAll() noexcept {
    std::fill(words_.begin(), words_.begin() + wordCount_, kFullWord);
    if (wordCount_ > 0) words_[static_cast<std::size_t>(wordCount_ - 1)] &= TailMask();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
    if (&other == this) return;
    SetSize(other.size_);
    std::copy(other.words_.begin(), other.words_.begin() + other.wordCount_, words_.begin());
}

}  // namespace engine::storage
