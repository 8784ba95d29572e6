// The engine's short string: CP1252 bytes behind a length byte, at most 255 characters.
//
// Table, field, index, file and database names travel through the engine as short strings.
// A short string never holds more than kMaxLength bytes: construction, assignment and
// appending cut longer input at that length (callers that must not lose characters check
// Fits() first). Bytes are opaque: embedded zero bytes are kept, nothing is validated or
// converted, and comparison is by unsigned byte value, then by length. The object is a
// fixed 256-byte value without heap storage, so it may be copied freely.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

class ShortString {
  public:
    static constexpr std::size_t kMaxLength = 255;

    constexpr ShortString() noexcept = default;
    ShortString(std::string_view text) noexcept { assign(text); }  // NOLINT: implicit on purpose
    ShortString(const char* text) noexcept  // NOLINT: a null pointer gives the empty string
        : ShortString(ViewOf(text)) {}
    ShortString(const std::string& text) noexcept
        : ShortString(std::string_view(text)) {}  // NOLINT

    // True when text fits a short string without being cut.
    static constexpr bool Fits(std::string_view text) noexcept { return text.size() <= kMaxLength; }

    // Here, so that the many short copies of names cost no call beyond the byte copy.
    void assign(std::string_view text) noexcept {
        const std::size_t count = text.size() < kMaxLength ? text.size() : kMaxLength;
        // memmove: text may point into this very string.
        if (count > 0) std::memmove(chars_.data(), text.data(), count);
        length_ = static_cast<std::uint8_t>(count);
    }
    // Assigning a text copies its characters in place (cut as assign cuts), not a whole
    // converted short string.
    ShortString& operator=(std::string_view text) noexcept {
        assign(text);
        return *this;
    }
    ShortString& operator=(const char* text) noexcept {
        assign(ViewOf(text));
        return *this;
    }
    ShortString& operator=(const std::string& text) noexcept {
        assign(std::string_view(text));
        return *this;
    }

    std::size_t size() const noexcept { return length_; }
    std::size_t length() const noexcept { return length_; }
    bool empty() const noexcept { return length_ == 0; }
    static constexpr std::size_t capacity() noexcept { return kMaxLength; }

    const char* data() const noexcept { return chars_.data(); }
    char* data() noexcept { return chars_.data(); }
    std::string_view view() const noexcept { return {chars_.data(), length_}; }
    // So that routines taking std::string_view take short strings too.
    operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit on purpose
    std::string str() const { return std::string(view()); }

    // Index from 0 to size() - 1; the caller keeps it in range.
    char operator[](std::size_t index) const noexcept { return chars_[index]; }
    char& operator[](std::size_t index) noexcept { return chars_[index]; }
    char front() const noexcept { return chars_[0]; }
    char back() const noexcept { return chars_[length_ - 1]; }

    void clear() noexcept { length_ = 0; }
    // New length, cut at kMaxLength; characters added by growing are fill.
    void resize(std::size_t count, char fill = '\0') noexcept;
    // Appending cuts whatever does not fit.
    ShortString& append(std::string_view text) noexcept;
    ShortString& operator+=(std::string_view text) noexcept { return append(text); }
    ShortString& operator+=(char c) noexcept { return append(std::string_view(&c, 1)); }
    void push_back(char c) noexcept { append(std::string_view(&c, 1)); }

    // Comparison with other texts uses the whole other text, never a cut copy of it.
    friend bool operator==(const ShortString& a, const ShortString& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const ShortString& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const ShortString& a, const char* b) noexcept {
        return a == ShortString::ViewOf(b);
    }
    friend bool operator==(const ShortString& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const ShortString& a, const ShortString& b) noexcept {
        return Order(a.view(), b.view());
    }
    friend std::strong_ordering operator<=>(const ShortString& a, std::string_view b) noexcept {
        return Order(a.view(), b);
    }
    friend std::strong_ordering operator<=>(const ShortString& a, const char* b) noexcept {
        return Order(a.view(), ShortString::ViewOf(b));
    }
    friend std::strong_ordering operator<=>(const ShortString& a, const std::string& b) noexcept {
        return Order(a.view(), std::string_view(b));
    }

  private:
    static std::string_view ViewOf(const char* text) noexcept {
        return text != nullptr ? std::string_view(text) : std::string_view();
    }
    // char_traits<char> compares as unsigned char, which is byte order.
    static std::strong_ordering Order(std::string_view a, std::string_view b) noexcept {
        const int c = a.compare(b);
        return c < 0 ? std::strong_ordering::less
                     : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }

    std::uint8_t length_ = 0;
    // Only the first length_ characters have a meaning: the rest is left as it is (not
    // cleared at construction), as the slack of a string that grew and shrank again is.
    std::array<char, kMaxLength> chars_;
};

// Concatenation, cut at kMaxLength.
inline ShortString operator+(ShortString a, std::string_view b) noexcept {
    a.append(b);
    return a;
}

}  // namespace platform

template <>
struct std::hash<platform::ShortString> {
    std::size_t operator()(const platform::ShortString& s) const noexcept {
        return std::hash<std::string_view>{}(s.view());
    }
};
