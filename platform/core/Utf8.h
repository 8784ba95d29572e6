// UTF-8, the application's text: decoding one character at a time and encoding a code point.
//
// The decoder accepts exactly the well-formed sequences (no overlong forms, no surrogates,
// nothing above U+10FFFF). Anything else is one malformed byte: the decoder answers
// kInvalidUtf8 and moves on by that one byte, so callers can replace, keep or reread each bad
// byte on its own. The caller must pass a position inside the text and, to the encoder, a
// Unicode scalar value (at most U+10FFFF, not a surrogate).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// What DecodeUtf8 answers for a malformed byte; never a code point.
inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;

// The code point of the sequence at text[i] (i < text.size()), advancing i past it; for a
// malformed byte kInvalidUtf8, advancing i by one.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) noexcept;

// Appends the one to four bytes of the code point.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace platform
