// Support library: handle checks, text routines, names and paths, byte sets, key bytes,
// sequence values and the scrambler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/Support.h"

namespace {

using namespace engine::storage;

// ---- Handles ----

class TestHandle : public TSafeObject {
  public:
    // This cuts the base object's signature to three characters, so it no longer matches the
    // ten-character kHandleSignature even though the object is alive.
    void DamageSignature() { Signature().resize(3); }
    int payload = 7;
};

// IsValid accepts any address and must reject null, a freed handle, a live handle whose signature
// is damaged, and an address that never held a handle.
TEST(Support, HandleIsValidOnlyWhileAliveAndIntact) {
    EXPECT_FALSE(TSafeObject::IsValid(nullptr));

    auto* handle = new TestHandle;
    // The address is kept as a bare pointer so it can still be checked after the object is gone.
    const void* address = handle;
    EXPECT_TRUE(TSafeObject::IsValid(handle));
    EXPECT_TRUE(handle->IsValid());

    delete handle;
    // The check must not read the freed object (AddressSanitizer reports it if it does).
    EXPECT_FALSE(TSafeObject::IsValid(address));

    TestHandle damaged;
    damaged.DamageSignature();
    EXPECT_FALSE(TSafeObject::IsValid(&damaged));

    int notAHandle = 0;
    EXPECT_FALSE(TSafeObject::IsValid(&notAHandle));
}

// Of 100 handles, every even-indexed one is freed. Each remaining odd-indexed handle must still be
// found on its own.
TEST(Support, ManyHandlesAreTrackedEachOnItsOwn) {
    std::vector<std::unique_ptr<TestHandle>> handles;
    for (int i = 0; i < 100; ++i) handles.push_back(std::make_unique<TestHandle>());
    std::vector<const void*> freed;
    for (std::size_t i = 0; i < handles.size(); i += 2) {
        freed.push_back(handles[i].get());
        handles[i].reset();
    }
    for (std::size_t i = 1; i < handles.size(); i += 2) {
        EXPECT_TRUE(TSafeObject::IsValid(handles[i].get())) << "live handle " << i;
    }
    for (const void* address : freed) {
        // An address may have been reused by a later allocation in this test; only a handle
        // that is alive there may answer true.
        bool reused = false;
        // A freed address that now belongs to another live handle of this test must still answer
        // true.
        for (const auto& h : handles) reused = reused || h.get() == address;
        EXPECT_EQ(TSafeObject::IsValid(address), reused);
    }
}

// Handles made and freed in a shuffled order, past the registry's first growth: every live
// handle stays found after each free (a free must not cut another handle's way to its entry).
TEST(Support, HandlesStayValidThroughChurn) {
    std::vector<std::unique_ptr<TestHandle>> live;
    std::uint32_t state = 12345;
    // This is a fixed-seed linear congruential generator, so every run sees the same sequence. The
    // shift drops the low bits, which have the shortest periods.
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (int step = 0; step < 3000; ++step) {
        // Below 20 live handles the test always adds. At 400 or more it always frees. In between
        // it adds when next() % 3 != 0 and frees otherwise.
        const bool add = live.size() < 20 || (live.size() < 400 && next() % 3 != 0);
        if (add) {
            live.push_back(std::make_unique<TestHandle>());
        } else {
            const std::size_t at = next() % live.size();
            const void* freed = live[at].get();
            // The freed slot is filled with the last handle, so removal stays constant-time and
            // the order of live handles keeps shuffling.
            live[at] = std::move(live.back());
            live.pop_back();
            EXPECT_FALSE(TSafeObject::IsValid(freed)) << "step " << step;
        }
        // All live handles are rechecked after every free and every 50 steps. ASSERT stops the
        // test at the first lost handle.
        if (step % 50 == 0 || !add) {
            for (const auto& handle : live) {
                ASSERT_TRUE(TSafeObject::IsValid(handle.get())) << "step " << step;
            }
        }
    }
}

TEST(Support, HandleSignatureHasTenCharacters) {
    EXPECT_EQ(kHandleSignature.size(), 10u);
}

// ---- Managed texts ----

TEST(Support, SplittingTexts) {
    // SplitStringToList replaces the list's old contents. It keeps a leading empty piece but drops
    // a trailing one ("a,,b," gives three pieces). An empty text gives no pieces, and an empty
    // separator returns the whole text.
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"a,,b,", ",", {"a", "", "b"}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {",a", ",", {"", "a"}},
        {"one; two;three", "; ", {"one", "two;three"}},
        {"a,b", "", {"a,b"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> list{"left over"};
        SplitStringToList(c.text, c.separator, list);
        EXPECT_EQ(list, c.pieces) << "'" << c.text << "' at '" << c.separator << "'";
    }

    // SplitFirst returns the text before the first separator and leaves what follows it in rest.
    // Without a separator it returns everything and empties rest.
    std::string rest = "key=value=more";
    EXPECT_EQ(SplitFirst(rest, "="), "key");
    EXPECT_EQ(rest, "value=more");
    rest = "plain";
    EXPECT_EQ(SplitFirst(rest, "="), "plain");
    EXPECT_EQ(rest, "");
}

// TakeMid counts from 1. A start below 1 becomes 1 with the count kept, so (-4, 2) gives "ab". A
// start past the end gives an empty string.
TEST(Support, TakingPaddingAndRepeating) {
    struct Case {
        const char* name;
        std::string got;
        const char* expected;
    };
    // PadLeft only ever lengthens, so a width smaller than the text or a negative width leaves it
    // as it is. RepeatString with 0 or less gives an empty string. Every CR and LF is removed, in
    // any order.
    const Case cases[] = {
        {"TakeRight beyond the length", TakeRight("abc", 5), "abc"},
        {"TakeRight 2", TakeRight("abc", 2), "bc"},
        {"TakeRight -1", TakeRight("abc", -1), ""},
        {"TakeLeft 0", TakeLeft("abc", 0), ""},
        {"TakeLeft 2", TakeLeft("abc", 2), "ab"},
        {"TakeLeft beyond the length", TakeLeft("abc", 9), "abc"},
        {"TakeMid inside", TakeMid("abcdef", 2, 3), "bcd"},
        {"TakeMid start below 1", TakeMid("abcdef", -4, 2), "ab"},
        {"TakeMid start at the end", TakeMid("abcdef", 6, 5), "f"},
        {"TakeMid start beyond the end", TakeMid("abcdef", 7, 1), ""},
        {"TakeMid n of 0", TakeMid("abcdef", 1, 0), ""},
        {"PadLeft", PadLeft("42", 5, '0'), "00042"},
        {"PadLeft wide enough", PadLeft("12345", 3, '0'), "12345"},
        {"PadLeft negative width", PadLeft("7", -3, ' '), "7"},
        {"RepeatString", RepeatString("ab", 3), "ababab"},
        {"RepeatString 0", RepeatString("ab", 0), ""},
        {"RepeatString -2", RepeatString("ab", -2), ""},
        {"RemoveLineBreaks", RemoveLineBreaks("a\r\nb\n\rc\rd"), "abcd"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

// Both searches are 1-based and case-sensitive, with 0 for not found. FindLastPos returns the last
// start ("an" in "banana" starts at 2 and 4, so 4). An empty search text returns the text's
// length, 3 for "abc" and 0 for "".
TEST(Support, FindingPositions) {
    struct Case {
        const char* name;
        int got;
        int expected;
    };
    const Case cases[] = {
        {"FindPos first", FindPos("an", "banana"), 2},
        {"FindPos absent", FindPos("x", "banana"), 0},
        {"FindPos case-sensitive", FindPos("B", "banana"), 0},
        {"FindPos empty sub", FindPos("", "banana"), 0},
        {"FindPos in empty text", FindPos("a", ""), 0},
        {"FindLastPos of a in banana", FindLastPos("a", "banana"), 6},
        {"FindLastPos of an in banana", FindLastPos("an", "banana"), 4},
        {"FindLastPos at the start", FindLastPos("ba", "banana"), 1},
        {"FindLastPos in empty text", FindLastPos("a", ""), 0},
        {"FindLastPos empty sub in empty text", FindLastPos("", ""), 0},
        {"FindLastPos empty sub in abc", FindLastPos("", "abc"), 3},
        {"FindLastPos sub longer than text", FindLastPos("abcd", "abc"), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(Support, UndoublingQuotes) {
    struct Case {
        char quote;
        const char* text;
        const char* expected;
    };
    // Each adjacent pair of the quote becomes one quote, scanning left to right: "'''" becomes one
    // quote from the pair plus the lone third, "''".
    const Case cases[] = {
        {'\'', "a''''b", "a''b"},
        {'\'', "It''s", "It's"},
        {'\'', "'''", "''"},
        {'\'', "a\"\"b", "a\"\"b"},  // the other quote is left alone
        {'"', "say \"\"hi\"\"", "say \"hi\""},
        {'"', "a''b", "a''b"},
        {'[', "a''b\"\"c", "a'b\"c"},  // any other quote undoubles both kinds
        {'\'', "", ""},
        {'\'', "'", "'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UndoubleQuotes(c.quote, c.text), c.expected) << c.quote << " in " << c.text;
    }
}

// ---- Byte sets ----

TEST(Support, ByteSets) {
    // ByteSetToString lists members in ascending code order, so "cab" gives "abc".
    TByteSet set;
    StringToByteSet("cab", set);
    ShortString members;
    ByteSetToString(set, members);
    EXPECT_EQ(members, "abc");

    // Bit n lies in word n div 32 at bit n mod 32 (stored sets rely on this layout).
    StringToByteSet(std::string_view("\x21", 1), set);
    // 0x21 is 33, which is word 33 / 32 = 1, bit 33 % 32 = 1, so the word holds 0x2.
    EXPECT_EQ(set[1], 0x2u);

    // Code 0 is a member but never listed; all of 1 to 255 fit one short string.
    std::string every;
    // This string holds every one of the 256 codes once, including the NUL byte.
    for (int code = 0; code < 256; ++code) every.push_back(static_cast<char>(code));
    StringToByteSet(every, set);
    EXPECT_TRUE(ByteSetContains(set, 0));
    ByteSetToString(set, members);
    // 255 members are listed: code 0 is in the set but left out of the string, so the list runs
    // from 1 to 255.
    EXPECT_EQ(members.size(), 255u);
    EXPECT_EQ(static_cast<unsigned char>(members[0]), 1u);
    EXPECT_EQ(static_cast<unsigned char>(members[254]), 255u);

    // An empty string clears the whole set rather than adding to the previous one.
    StringToByteSet("", set);
    ByteSetToString(set, members);
    EXPECT_TRUE(members.empty());
}

// ---- Names and paths ----

TEST(Support, PathAndNameRoutines) {
    // These routines turn every backslash into "/", and most trim surrounding blanks. Extension
    // checks ignore case and look only at the last name, so a dot in a folder name is never taken
    // as an extension.
    struct Case {
        const char* name;
        std::string got;
        const char* expected;
    };
    const Case cases[] = {
        {"NormalizeSlashes", NormalizeSlashes("a\\b/c\\"), "a/b/c/"},
        {"AddTrailingBackslash trims and appends", AddTrailingBackslash("  /data/x \t"),
         "/data/x/"},
        {"AddTrailingBackslash keeps one", AddTrailingBackslash("/data/x/"), "/data/x/"},
        {"AddTrailingBackslash turns a backslash", AddTrailingBackslash("dados\\"), "dados/"},
        {"AddTrailingBackslash of empty", AddTrailingBackslash(""), ""},
        {"AddTrailingBackslash of blanks", AddTrailingBackslash("   "), ""},
        {"RemoveTrailingBackslash", RemoveTrailingBackslash(" /data/x/ "), "/data/x"},
        {"RemoveTrailingBackslash only one", RemoveTrailingBackslash("/data/x//"), "/data/x/"},
        {"RemoveTrailingBackslash none", RemoveTrailingBackslash("x"), "x"},
        {"RemoveLeadingBackslash", RemoveLeadingBackslash("\\\\x"), "/x"},
        {"StripLeadingBackslashes", StripLeadingBackslashes("//\\x/"), "x/"},
        {"StripTrailingBackslashes", StripTrailingBackslashes("/x/\\/"), "/x"},
        {"StripBackslashes", StripBackslashes(" \\memory\\ "), "memory"},
        {"StripBackslashes of separators only", StripBackslashes("///"), ""},
        {"StripFileExtension dot in a folder", StripFileExtension("C:\\data.old\\table", ""),
         "C:/data.old/table"},
        {"StripFileExtension other case", StripFileExtension("table.DAT", ".dat"), "table"},
        {"StripFileExtension other extension", StripFileExtension("table.idx", ".dat"),
         "table.idx"},
        {"StripFileExtension any, last dot", StripFileExtension("/d/t.a.b", ""), "/d/t.a"},
        {"StripFileExtension none", StripFileExtension("noext", ".dat"), "noext"},
        {"ApplyFileExtension trims and appends", ApplyFileExtension("  name ", ".dat", ".dat"),
         "name.dat"},
        {"ApplyFileExtension keeps", ApplyFileExtension("name.dat", ".dat", ".dat"), "name.dat"},
        {"ApplyFileExtension replaces", ApplyFileExtension("name.DAT", ".dat", ".dbk"), "name.dbk"},
        {"ApplyFileExtension appends to another", ApplyFileExtension("name.idx", ".dat", ".dbk"),
         "name.idx.dbk"},
        {"ApplyFileExtension dot in a folder", ApplyFileExtension("dir.v2/name", ".dat", ".dat"),
         "dir.v2/name.dat"},
        {"ExtractTableName", ExtractTableName("/dados/Empresas.dat", ".dat"), "Empresas"},
        {"ExtractTableName backslashes", ExtractTableName("x\\y\\Agencias.DAT", ".dat"),
         "Agencias"},
        {"ExtractTableName bare", ExtractTableName("Trabalhos", ".dat"), "Trabalhos"},
        {"ExtractTableName other extension", ExtractTableName("/d/Faixas.idx", ".dat"),
         "Faixas.idx"},
        {"ExtractTableName colon is a character", ExtractTableName("/d/a:b.dat", ".dat"), "a:b"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;

    struct Predicate {
        const char* name;
        bool got;
        bool expected;
    };
    // IsMemoryDatabase accepts "memory" in any case, with blanks trimmed and a slash of either
    // kind at either end. Anything more, such as "memory2", "Memo" or a deeper path, is rejected.
    const Predicate predicates[] = {
        {"IsDirectoryPath Main", IsDirectoryPath("Main"), false},
        {"IsDirectoryPath data\\x", IsDirectoryPath("data\\x"), true},
        {"IsDirectoryPath /home/u", IsDirectoryPath("/home/u"), true},
        {"IsDirectoryPath C: (no drives here)", IsDirectoryPath("C:"), false},
        {"IsMemoryDatabase \\memory\\", IsMemoryDatabase("\\memory\\"), true},
        {"IsMemoryDatabase MEMORY", IsMemoryDatabase(" MEMORY "), true},
        {"IsMemoryDatabase /memory/", IsMemoryDatabase("/memory/"), true},
        {"IsMemoryDatabase Memory", IsMemoryDatabase("Memory"), true},
        {"IsMemoryDatabase Memory/", IsMemoryDatabase("Memory/"), true},
        {"IsMemoryDatabase Memory/x", IsMemoryDatabase("Memory/x"), false},
        {"IsMemoryDatabase memory2", IsMemoryDatabase("memory2"), false},
        {"IsMemoryDatabase Memory2", IsMemoryDatabase("Memory2"), false},
        {"IsMemoryDatabase Memo", IsMemoryDatabase("Memo"), false},
        {"IsMemoryDatabase a folder below", IsMemoryDatabase("/x/memory"), false},
    };
    for (const Predicate& t : predicates) EXPECT_EQ(t.got, t.expected) << t.name;

    // A folder path is taken as it is exactly when AddTrailingBackslash gives it back unchanged.
    const char* folders[] = {"/data/x/", "/data/x", " /data/x/", "/data/x/\t", "dados\\", "a\\b/",
                             "/",        "",        "   ",       "x//",        "x/ /"};
    // For example, "/data/x" fails because it lacks the slash, " /data/x/" fails because of the
    // blank, and "" passes because AddTrailingBackslash("") is "".
    for (const char* folder : folders) {
        EXPECT_EQ(IsInFolderForm(folder), AddTrailingBackslash(folder) == folder) << folder;
    }
}

TEST(Support, PathsAreNeverCut) {
    // The operating-system layer refuses names over 255 bytes; these routines must not hide
    // such a name by cutting it into another, shorter one.
    const std::string folder255(255, 'a');
    // A 255-byte folder becomes 256 bytes with the slash added, rather than being shortened to
    // fit.
    EXPECT_EQ(AddTrailingBackslash(folder255), folder255 + "/");
    EXPECT_EQ(ApplyFileExtension(std::string(252, 'n'), ".dat", ".dat"),
              std::string(252, 'n') + ".dat");
    EXPECT_EQ(StripBackslashes(std::string(100, '/') + "t" + std::string(200, '/')), "t");
}

TEST(Support, CompareLocaleCharsIsTheLocaleCharacterCompare) {
    // Under locale 0 characters compare as unsigned bytes, so 0xE9 sorts after 'z'. The result is
    // exactly -1, 0 or 1.
    EXPECT_EQ(CompareLocaleChars(0, 'a', 'b'), -1);
    EXPECT_EQ(CompareLocaleChars(0, 0xE9, 'z'), 1);  // locale 0: byte order
    EXPECT_EQ(CompareLocaleChars(0, 'q', 'q'), 0);
}

TEST(Support, IdentifierCharacters) {
    struct Case {
        unsigned char c;
        bool start, ident, extra, separator;
    };
    // Letters, "_" and bytes 128 to 254 may start an identifier. Digits may only continue one. 255
    // belongs to no class, "@", "!" and "$" are extra identifier characters, and space and "#"
    // fall in none of the four classes.
    const Case cases[] = {
        {'A', true, true, false, false},   {'z', true, true, false, false},
        {'_', true, true, false, false},   {'5', false, true, false, false},
        {128, true, true, false, false},   {254, true, true, false, false},
        {255, false, false, false, false}, {'@', false, false, true, false},
        {'!', false, false, true, false},  {'$', false, false, true, false},
        {'*', false, false, false, true},  {'\\', false, false, false, true},
        {'`', false, false, false, true},  {':', false, false, false, true},
        {' ', false, false, false, false}, {'#', false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsIdentStartChar(c.c), c.start) << "start " << int(c.c);
        EXPECT_EQ(IsIdentChar(c.c), c.ident) << "ident " << int(c.c);
        EXPECT_EQ(IsExtraIdentChar(c.c), c.extra) << "extra " << int(c.c);
        EXPECT_EQ(IsDefaultSeparatorChar(c.c), c.separator) << "separator " << int(c.c);
    }
}

// ---- Bytes and keys ----

// Every length up to past the limit and every place of the first difference (or non-zero byte),
// on both sides of each eight-byte step, against a count byte by byte.
TEST(Support, KeyByteCountersCountEveryLengthAndPlace) {
    // n runs 0 to 40 one at a time, then in steps of 23 up to 270, past the cap of 254. Each
    // buffer has one spare byte beyond n.
    for (int n = 0; n <= 270; n += (n < 40 ? 1 : 23)) {
        for (int at = 0; at <= n; ++at) {
            std::vector<std::uint8_t> a(static_cast<std::size_t>(n) + 1, 0x41);
            std::vector<std::uint8_t> b = a;
            // When at equals n no byte differs, so the expected prefix is all n bytes, capped at
            // 254.
            if (at < n) b[static_cast<std::size_t>(at)] = 0x42;
            EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), n), std::min(at, 254))
                << n << " " << at;
            // at zero bytes end the n bytes, the byte before them is not zero.
            std::vector<std::uint8_t> z(static_cast<std::size_t>(n) + 1, 0x07);
            for (int i = 0; i < at; ++i) z[static_cast<std::size_t>(n - i)] = 0;
            // TrailingZeroCount takes a pointer to the last byte and counts backward over at most
            // n bytes, stopping at the first non-zero byte.
            EXPECT_EQ(TrailingZeroCount(&z[static_cast<std::size_t>(n)], n), std::min(at, 254))
                << n << " " << at;
        }
    }
}

// Both counters stop at 254 even when more bytes match. A smaller n limits the count first, 12 in
// the second check.
TEST(Support, KeyByteCountersStopAt254) {
    std::vector<std::uint8_t> a(300, 0x41), b(300, 0x41);
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 254);
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 12), 12);
    b[9] = 0x42;
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 9);
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 0), 0);

    std::vector<std::uint8_t> zeros(300, 0);
    zeros[0] = 1;
    // Counting backward from index 299: with zeros[290] set to 9, the zeros at 291 through 299
    // give 9. A length of 4 limits the count to 4, and starting on the non-zero byte gives 0.
    EXPECT_EQ(TrailingZeroCount(&zeros[299], 300), 254);
    zeros[290] = 9;
    EXPECT_EQ(TrailingZeroCount(&zeros[299], 300), 9);
    EXPECT_EQ(TrailingZeroCount(&zeros[299], 4), 4);
    EXPECT_EQ(TrailingZeroCount(&zeros[290], 5), 0);

    std::uint8_t block[300];
    std::fill(std::begin(block), std::end(block), 0xEE);
    // ZeroFill writes exactly 255 bytes: index 254 becomes zero and index 255 keeps 0xEE.
    ZeroFill(block, 255);
    EXPECT_EQ(block[254], 0);
    EXPECT_EQ(block[255], 0xEE);
}

// CompareBytes compares unsigned bytes and returns -1, 0 or 1. An n of 0 gives 0, descending
// negates the result, and a null side counts as the greater one.
TEST(Support, CompareBytesCases) {
    const std::uint8_t low[] = {1, 2, 0x7F};
    const std::uint8_t high[] = {1, 2, 0x80};
    struct Case {
        const char* name;
        const void* a;
        const void* b;
        std::uint16_t n;
        bool descending;
        int expected;
    };
    const Case cases[] = {
        {"n of 0", low, high, 0, false, 0},
        {"equal prefix", low, high, 2, false, 0},
        {"equal prefix, descending", low, high, 2, true, 0},
        {"unsigned: 0x80 above 0x7F", high, low, 3, false, 1},
        {"smaller", low, high, 3, false, -1},
        {"descending reverses", low, high, 3, true, 1},
        {"null a", nullptr, low, 3, false, 1},
        {"null b", low, nullptr, 3, false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareBytes(c.a, c.b, c.n, c.descending), c.expected) << c.name;
    }
}

// Adding 1 to the largest int32 wraps to 1, so a sequence value is never 0 or negative.
TEST(Support, NextSequenceValueWrapsTo1) {
    EXPECT_EQ(NextSequenceValue(2147483647), 1);
    EXPECT_EQ(NextSequenceValue(2147483646), 2147483647);
    EXPECT_EQ(NextSequenceValue(0), 1);
    EXPECT_EQ(NextSequenceValue(41), 42);
}

// ---- Scrambler ----

TEST(Support, ScrambleBytesIsItsOwnInverse) {
    std::vector<std::uint8_t> plain(700);
    // Multiplying by 31 spreads varied byte values over all 700 bytes.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 31);
    auto data = plain;
    ScrambleBytes(data.data(), data.size(), 0x12, 0xF0);
    EXPECT_NE(data, plain);
    ScrambleBytes(data.data(), data.size(), 0x12, 0xF0);
    EXPECT_EQ(data, plain);

    // A count of 0 must not touch the pointer, so null is allowed.
    ScrambleBytes(nullptr, 0, 1, 2);  // a count of 0 touches nothing

    // The key stream: key1 counts up, key2 counts down, both wrap at 256.
    std::uint8_t zeros[4] = {0, 0, 0, 0};
    ScrambleBytes(zeros, 4, 0xFF, 0x01);
    // Tracing it: key1 runs 0xFF, 0x00, 0x01, 0x02 and key2 runs 0x01, 0x00, 0xFF, 0xFE. Each zero
    // byte becomes key1 XOR key2.
    const std::uint8_t expected[4] = {0xFF ^ 0x01, 0x00 ^ 0x00, 0x01 ^ 0xFF, 0x02 ^ 0xFE};
    EXPECT_EQ(std::vector<std::uint8_t>(zeros, zeros + 4),
              std::vector<std::uint8_t>(expected, expected + 4));
}

// The kind overload of ScrambleBytes reads the keys currently set for that kind. Setting Structure
// keys must leave the Password keys as they were.
TEST(Support, ScrambleKeysAreSettings) {
    EXPECT_EQ(GetScrambleKeys(TScrambleKind::Password), kDefaultPasswordScrambleKeys);
    EXPECT_EQ(GetScrambleKeys(TScrambleKind::Structure), kDefaultStructureScrambleKeys);
    EXPECT_FALSE(kDefaultPasswordScrambleKeys == kDefaultStructureScrambleKeys);

    const TScrambleKeys mine{0x01, 0x02};
    SetScrambleKeys(TScrambleKind::Structure, mine);
    std::uint8_t viaKind[8] = {};
    std::uint8_t viaKeys[8] = {};
    ScrambleBytes(viaKind, sizeof viaKind, TScrambleKind::Structure);
    ScrambleBytes(viaKeys, sizeof viaKeys, mine.Key1, mine.Key2);
    // The default keys are restored before the comparison, so a failing expectation cannot leave
    // changed keys for later tests.
    SetScrambleKeys(TScrambleKind::Structure, kDefaultStructureScrambleKeys);
    EXPECT_EQ(std::vector<std::uint8_t>(viaKind, viaKind + 8),
              std::vector<std::uint8_t>(viaKeys, viaKeys + 8));
    EXPECT_EQ(GetScrambleKeys(TScrambleKind::Password), kDefaultPasswordScrambleKeys);
}

}  // namespace
