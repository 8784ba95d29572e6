// The order of two keys that compare as plain unsigned bytes (private to engine/cursor).
//
// Guarantees: CompareKeyBytes gives the sign of std::memcmp over the same bytes (-1, 0 or 1),
// without a call: the searches in an index page make one for every entry they look at.
// The caller guarantees: both keys hold `length` readable bytes; nothing is read past them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace engine::cursor {

namespace detail {

// Eight bytes read high byte first: their order as numbers is their order as bytes.
inline std::uint64_t LoadKeyWord(const std::uint8_t* p) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

inline std::uint32_t LoadKeyHalfWord(const std::uint8_t* p) noexcept {
    std::uint32_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    return word;
}

inline int OrderOf(std::uint64_t a, std::uint64_t b) noexcept {
    return (a > b) - (a < b);
}

}  // namespace detail

// Eight bytes a step; then the last 4 to 7 bytes as their first four and their last four (they
// overlap: when the first four are equal, so is the overlap, and the rest decides), or the last
// 1 to 3 bytes as their first, middle and last byte (the same reasoning).
inline int CompareKeyBytes(const std::uint8_t* a, const std::uint8_t* b,
                           std::size_t length) noexcept {
    for (; length >= 8; a += 8, b += 8, length -= 8) {
        const std::uint64_t x = detail::LoadKeyWord(a);
        const std::uint64_t y = detail::LoadKeyWord(b);
        if (x != y) return detail::OrderOf(x, y);
    }
    if (length >= 4) {
        const std::size_t last = length - 4;
        return detail::OrderOf(
            std::uint64_t{detail::LoadKeyHalfWord(a)} << 32 | detail::LoadKeyHalfWord(a + last),
            std::uint64_t{detail::LoadKeyHalfWord(b)} << 32 | detail::LoadKeyHalfWord(b + last));
    }
    if (length == 0) return 0;
    const std::size_t middle = length / 2;
    const std::size_t last = length - 1;
    return detail::OrderOf(std::uint64_t{a[0]} << 16 | std::uint64_t{a[middle]} << 8 | a[last],
                           std::uint64_t{b[0]} << 16 | std::uint64_t{b[middle]} << 8 | b[last]);
}

}  // namespace engine::cursor
