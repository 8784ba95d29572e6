// UTF-8 decoding one character at a time and encoding code points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/Utf8.h"

namespace platform {
namespace {

// Every code point (kInvalidUtf8 for a malformed byte) the decoder reads from the text.
std::vector<char32_t> DecodeAll(std::string_view text) {
    // DecodeUtf8 returns one code point and moves i past the bytes it used. The guard stops the
    // loop if a call fails to move forward or jumps past the end, which would otherwise loop
    // forever or read out of range.
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t before = i;
        out.push_back(DecodeUtf8(text, i));
        if (i <= before || i > text.size()) {
            ADD_FAILURE() << "the decoder did not move forward inside the text";
            break;
        }
    }
    return out;
}

// Short name so that expected vectors of malformed input stay readable.
constexpr char32_t X = kInvalidUtf8;

TEST(Utf8, DecodesWellFormedAndRejectsEachMalformedByteOnItsOwn) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<char32_t> decoded;
    };
    const Case cases[] = {
        {"ascii", "Az", {'A', 'z'}},
        {"two bytes, lowest and highest", "\xC2\x80\xDF\xBF", {0x80, 0x7FF}},
        {"three bytes, lowest and highest", "\xE0\xA0\x80\xEF\xBF\xBF", {0x800, 0xFFFF}},
        {"four bytes, lowest and highest", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}},
        {"euro sign", "\xE2\x82\xAC", {0x20AC}},
        {"lone continuation", "\x80x", {X, 'x'}},
        {"overlong two bytes", "\xC0\x80", {X, X}},
        {"overlong three bytes", "\xE0\x80\x80", {X, X, X}},
        {"overlong four bytes", "\xF0\x80\x80\x80", {X, X, X, X}},
        {"surrogate", "\xED\xA0\x80", {X, X, X}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {X, X, X, X}},
        {"lead F5", "\xF5\x80", {X, X}},
        {"lead FF", "\xFF", {X}},
        {"cut at the end", "a\xE2\x82", {'a', X, X}},
        {"bad continuation", "\xE2(\xAC", {X, '(', X}},
    };
    // A malformed sequence yields one X per byte, and decoding restarts at the next byte. So in
    // "\xE2(\xAC" the '(' is still read as itself. Overlong forms, surrogates, values above
    // U+10FFFF and leads F5 to FF are all refused.
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeAll(c.text), c.decoded) << c.what;
    }
}

TEST(Utf8, EncodesEveryLengthAndRoundTripsThroughTheDecoder) {
    struct Case {
        char32_t cp;
        std::string bytes;
    };
    const Case cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        // The "<" prefix shows that AppendUtf8 appends rather than overwriting the string.
        std::string out = "<";
        AppendUtf8(out, c.cp);
        EXPECT_EQ(out, "<" + c.bytes) << "U+" << std::hex << static_cast<unsigned>(c.cp);
        // Dropping the prefix and decoding the bytes must give back exactly the one code point,
        // including U+0000.
        EXPECT_EQ(DecodeAll(out.substr(1)), std::vector<char32_t>{c.cp})
            << "U+" << std::hex << static_cast<unsigned>(c.cp);
    }
}

}  // namespace
}  // namespace platform
