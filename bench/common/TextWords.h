// Texts of words for the benchmarks of the full-text index: a vocabulary of lower-case words
// (never a stop word) and the text of record i made of words drawn from it by a fixed rule, so
// that every side and every run index the same words.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Word i of the vocabulary: "w" and i in base 26.
inline std::string Word(std::int64_t i) {
    std::string word = "w";
    do {
        word.push_back(static_cast<char>('a' + i % 26));
        i /= 26;
    } while (i > 0);
    return word;
}

// The text of record i: `words` words of a vocabulary of `vocabulary` words.
inline std::string TextOf(std::int64_t i, int words, std::int64_t vocabulary) {
    std::string text;
    std::uint64_t x = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull;
    for (int w = 0; w < words; ++w) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 32;
        if (w > 0) text.push_back(' ');
        text += Word(static_cast<std::int64_t>(x % static_cast<std::uint64_t>(vocabulary)));
    }
    return text;
}

}  // namespace bench
