// Short strings: the 255-byte cut, byte order, and bytes kept as they are.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "platform/core/ShortString.h"

namespace {

using platform::ShortString;

TEST(ShortString, LongerInputIsCutAt255ByEveryWayIn) {
    const std::string text300(300, 'x');
    const std::string text255(255, 'x');

    // Every way in cuts at 255 bytes instead of throwing: construction, append and resize.
    EXPECT_EQ(ShortString(text300).size(), 255u) << "construction";
    EXPECT_EQ(ShortString(text300).view(), text255);

    ShortString appended(std::string(250, 'a'));
    // 250 + 9 bytes would make 259, so only the first 5 appended bytes, "bcdef", are kept.
    appended.append("bcdefghij");
    EXPECT_EQ(appended.size(), 255u) << "append";
    EXPECT_EQ(appended.view().substr(250), "bcdef");

    ShortString grown("ab");
    // The fill character is added only up to 255 bytes.
    grown.resize(1000, '-');
    EXPECT_EQ(grown.size(), 255u) << "resize";
    EXPECT_EQ(grown.view().substr(0, 4), "ab--");

    // Fits tells whether text is at most 255 bytes, that is, whether storing it would lose
    // nothing.
    EXPECT_TRUE(ShortString::Fits(text255));
    EXPECT_FALSE(ShortString::Fits(text300));
}

TEST(ShortString, ComparisonWithLongerTextIsNotFooledByTheCut) {
    const std::string text300(300, 'x');
    const ShortString cut(text300);
    // Comparison uses the full length of the other text, so the 255-byte copy differs from the
    // 300-byte original and sorts before it as its prefix.
    EXPECT_NE(cut, std::string_view(text300));
    EXPECT_NE(cut, text300);
    EXPECT_LT(cut, std::string_view(text300));
    EXPECT_EQ(cut, std::string(255, 'x'));
}

TEST(ShortString, OrderIsUnsignedByteOrderThenLength) {
    struct Case {
        const char* name;
        ShortString a;
        ShortString b;
        int expected;  // sign of a compared with b
    };
    const Case cases[] = {
        {"equal", "abc", "abc", 0},
        {"prefix sorts first", "ab", "abc", -1},
        {"empty sorts first", "", "a", -1},
        {"e-acute (0xE9) is above z", "\xE9", "z", 1},
        {"0x80 is above 0x7F", "\x7F", "\x80", -1},
        {"case matters", "ABC", "abc", -1},
    };
    for (const Case& c : cases) {
        // Bytes compare as unsigned values, then the shorter text sorts first. So 0xE9 sorts above
        // 'z' (0x7A), 0x80 above 0x7F, and 'A' (0x41) below 'a' (0x61).
        const auto order = c.a <=> c.b;
        const int sign = order < 0 ? -1 : (order > 0 ? 1 : 0);
        EXPECT_EQ(sign, c.expected) << c.name;
        EXPECT_EQ(c.a == c.b, c.expected == 0) << c.name;
    }
}

TEST(ShortString, BytesAreKeptAsTheyAreIncludingZero) {
    // The length is given explicitly so that the embedded zero byte is part of the input.
    const std::string bytes("a\0b\xFF", 4);
    const ShortString s(bytes);
    EXPECT_EQ(s.size(), 4u);
    EXPECT_EQ(s.str(), bytes);
    EXPECT_EQ(static_cast<unsigned char>(s[3]), 0xFFu);
    EXPECT_NE(s, ShortString("a"));  // the zero byte does not end the string

    // A null pointer builds an empty string rather than being read.
    const ShortString fromNull(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.empty());
}

TEST(ShortString, AppendingItsOwnTextWorks) {
    ShortString s("abc");
    // The view points into s's own buffer, so append must copy before growing: "abc" becomes
    // "abcabc". The assign then keeps "abcabc" from offset 2, which is "cabc".
    s.append(s.view());
    EXPECT_EQ(s, "abcabc");
    s.assign(s.view().substr(2));
    EXPECT_EQ(s, "cabc");
}

// Takes a string_view, so passing a ShortString checks the implicit conversion.
std::size_t LengthOf(std::string_view text) {
    return text.size();
}

TEST(ShortString, PassesAsStringViewAndComparesEitherWay) {
    const ShortString name("Empresas");
    EXPECT_EQ(LengthOf(name), 8u);
    const std::string_view view = "Empresas";
    EXPECT_TRUE(view == name);
    EXPECT_TRUE(name == view);
    EXPECT_TRUE("Agencias" < name);
    EXPECT_TRUE(std::string("Empresas") == name);
}

TEST(ShortString, UsableAsHashKey) {
    // Needs a std::hash specialization for ShortString. Lookup is case-sensitive, so "EMPRESAS" is
    // not found.
    std::unordered_set<ShortString> names{"Empresas", "Agencias"};
    EXPECT_EQ(names.count(ShortString("Empresas")), 1u);
    EXPECT_EQ(names.count(ShortString("EMPRESAS")), 0u);
}

}  // namespace
