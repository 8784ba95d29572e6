// The CP1252 codec and case table.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/Cp1252.h"

namespace platform {
namespace {

// Each of the 256 bytes must survive both round trips, including bytes with no CP1252 character.
TEST(Cp1252, EveryByteRoundTripsThroughUtf8AndUtf16) {
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(one)), one) << "byte " << b;
        EXPECT_EQ(Utf16ToCp1252(Cp1252ToUtf16(one)), one) << "byte " << b;
    }
}

// The undefined bytes map to the control character with the same number. That keeps the round trip
// exact and explains why U+0080 cannot stand for 0x80.
TEST(Cp1252, ConversionTable) {
    struct Case {
        const char* name;
        std::string cp1252;
        std::string utf8;
    } cases[] = {
        {"ascii", "Velantrisk 2022", "Velantrisk 2022"},
        {"euro", "\x80", "€"},
        {"accents", "S\xE3o Jo\xE3o \xC7", "São João Ç"},
        {"quotes and dash", "\x93x\x94 \x96", "“x” –"},
        {"undefined 81", "\x81", "\xC2\x81"},
        {"undefined 8D 8F 90 9D", "\x8D\x8F\x90\x9D", "\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"latin-1 top", "\xFF\xA0", "ÿ\xC2\xA0"},
        {"oe and Y diaeresis", "\x9C\x9F", "œŸ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8) << c.name;
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.name;
    }
}

TEST(Cp1252, OutsideCharactersAndMalformedInputBecomeQuestionMarks) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string cp1252;
    } cases[] = {
        {"cjk", "a中b", "a?b"},
        {"emoji (4 bytes)", "a😀b", "a?b"},
        {"U+0080 is not the euro", "\xC2\x80", "?"},
        {"lone continuation", "a\x80z", "a?z"},
        {"truncated sequence", "a\xE2\x82", "a??"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"encoded surrogate", "\xED\xA0\x80", "???"},
        {"invalid lead", "\xFF", "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.name;

    // A valid surrogate pair counts as one character and gives one '?'. Unpaired surrogates each
    // give their own '?'.
    EXPECT_EQ(Utf16ToCp1252(u"x\U0001F600y"), "x?y");
    EXPECT_EQ(Utf16ToCp1252(std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)}),
              "a?b?");
    EXPECT_EQ(Utf16ToCp1252(u"\u20AC\u4E2D"), "\x80?");
}

// Every byte whose upper case differs must lower back to itself, which makes the case table a set
// of exact pairs.
TEST(Cp1252, CaseTable) {
    int pairs = 0;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const unsigned char up = Cp1252UpperCase(byte);
        if (up != byte) {
            ++pairs;
            EXPECT_EQ(Cp1252LowerCase(up), byte) << "byte " << b;
        }
    }
    // 26 ASCII, 30 in 0xE0..0xFE, and the four pairs of the 0x80 block.
    EXPECT_EQ(pairs, 26 + 30 + 4);
    // Bytes with no case partner pass through both directions unchanged.
    EXPECT_EQ(Cp1252UpperCase("a\xE7\xE3o \x9A\x9C\x9E\xFF \xF7\xDF\xB5"),
              "A\xC7\xC3O \x8A\x8C\x8E\x9F \xF7\xDF\xB5");
    EXPECT_EQ(Cp1252LowerCase("\xC7\xD7\xDE\x9F"), "\xE7\xD7\xFE\xFF");
}

}  // namespace
}  // namespace platform
