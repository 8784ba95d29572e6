// The string list: sorting, duplicates, text and change notification.
#include <gtest/gtest.h>

#include <vector>

#include "platform/core/StringList.h"

namespace platform {
namespace {

// Copies every line in index order so that whole lists can be compared with EXPECT_EQ.
std::vector<std::string> Lines(const TStringList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
}

TEST(StringList, SortedDuplicatesTable) {
    struct Case {
        TDuplicates mode;
        std::vector<std::string> expected;
        bool throws;
    } cases[] = {
        {TDuplicates::dupIgnore, {"a", "b", "c"}, false},
        {TDuplicates::dupAccept, {"a", "a", "B", "b", "c"}, false},
        {TDuplicates::dupError, {}, true},
    };
    for (const auto& c : cases) {
        TStringList list;
        list.SetSorted(true);
        list.SetDuplicates(c.mode);
        try {
            // Adds b, a, B, c, a. With dupIgnore the second "a" and "B" are dropped, since "B"
            // equals "b" without regard to case. With dupAccept all five stay, "B" before "b".
            // With dupError the first duplicate, "B", throws.
            for (const char* s : {"b", "a", "B", "c", "a"}) list.Add(s);
            EXPECT_FALSE(c.throws) << static_cast<int>(c.mode);
            EXPECT_EQ(Lines(list), c.expected) << static_cast<int>(c.mode);
        } catch (const EStringListError& e) {
            EXPECT_TRUE(c.throws) << static_cast<int>(c.mode);
            EXPECT_STREQ(e.what(), "String list does not allow duplicates");
        }
    }
    TStringList list;
    list.SetSorted(true);
    list.Add("b");
    // Under the default mode the duplicate is not added, and Add returns the index of the existing
    // line.
    EXPECT_EQ(list.Add("B"), 0);  // the equal line already there
    int index = -1;
    EXPECT_FALSE(list.Find("c", index));
    // On a sorted list Find reports where the missing text would be inserted: after "b", at 1.
    EXPECT_EQ(index, 1);  // insertion point
    // A sorted list refuses to place text at an index the caller chooses, whether by inserting or
    // replacing.
    EXPECT_THROW(list.Insert(0, "x"), EStringListError);
    EXPECT_THROW(list.SetString(0, "x"), EStringListError);
}

// The order of names without letter case, ASCII and accented letters side by side: letters
// fold to their capitals first, so "[" (after "Z") sorts after "a".
TEST(StringList, CompareTextFoldsEveryLetterTheSameWay) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"Codigo", "CODIGO", 0},      {"codigo", "Codigos", -1},    {"Nome", "codigo", 1},
        {"[", "a", 1},                {"_x", "AX", 1},              {"", "", 0},
        {"", "a", -1},                {"\xC3\xA1gua", "\xC3\x81GUA", 0}, {"agua", "\xC3\xA1gua", -1},
        {"z\xC3\xA9", "Z\xC3\x89", 0}, {"\xC3\xA9" "a", "\xC3\x89" "b", -1}, {"a\xFF", "A\xFF", 0},
        {"a\xFF", "A\xFE", 1},     {"\xCE\xA9", "\xCF\x89", -1},  // no CP1252 letter: as it is
    };
    for (const Case& c : cases) {
        // Letters fold to capitals before comparing: "[" (0x5B) sorts above "a" folded to 'A'
        // (0x41), and '_' (0x5F) above 'A'. Bytes with no letter pair compare raw, as 0xFF against
        // 0xFE.
        const int got = CompareText(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " / " << c.b;
        // Checking the reverse order too catches a comparison that is not antisymmetric.
        const int back = CompareText(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " / " << c.a;
        // The folded hash agrees: texts equal without regard to case hash alike.
        EXPECT_EQ(FoldedTextHash(c.a) == FoldedTextHash(c.b), c.sign == 0) << c.a << " / " << c.b;
    }
}

TEST(StringList, CaseRulesAndObjects) {
    TStringList list;
    list.AddObject("Ávila", 3);
    list.AddObject("zé", 2);
    list.AddObject("ÁGUA", 1);
    // The list is unsorted and case-insensitive by default, so "água" finds "ÁGUA" at index 2.
    // Plain "AGUA" without the accent is a different text.
    EXPECT_EQ(list.IndexOf("água"), 2);  // accented capitals fold through the CP1252 table
    EXPECT_EQ(list.IndexOf("AGUA"), -1);
    list.Sort();
    // The accented capital sorts above every ASCII letter, so "zé" comes first, and "ÁGUA"
    // precedes "Ávila" on G against V.
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"zé", "ÁGUA", "Ávila"}));
    EXPECT_EQ(list.Objects(0), 2);  // objects travel with their lines
    EXPECT_EQ(list.Objects(2), 3);
    // After switching to case-sensitive, IndexOf matches only the exact text.
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("água"), -1);
    try {
        // Index 3 is out of range on a list of three lines, and the index appears in the message.
        list.Strings(3);
        FAIL();
    } catch (const EStringListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
    EXPECT_THROW(list.Delete(-1), EStringListError);
}

TEST(StringList, TextTable) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},           {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"x\r\n", {"x"}},   {"\r\n\r\n", {"", ""}},
        {"\n\r", {"", ""}},  // LF, then CR: two breaks
    };
    // CR LF, a lone LF and a lone CR each end a line. A break at the very end adds no empty line,
    // while "\n\r" counts as two breaks.
    for (const auto& c : cases) {
        TStringList list;
        list.SetText(c.text);
        EXPECT_EQ(Lines(list), c.lines) << "'" << c.text << "'";
    }
    TStringList list;
    list.SetText("a\nb");
    // Text ends every line with CR LF, including the last.
    EXPECT_EQ(list.Text(), "a\r\nb\r\n");
}

TEST(StringList, OneChangeNotificationPerUpdateBracket) {
    TStringList list;
    int changes = 0;
    list.OnChange = [&changes](TStringList&) { ++changes; };
    list.Add("a");
    list.Add("b");
    // Outside an update bracket each change notifies once.
    EXPECT_EQ(changes, 2);

    changes = 0;
    // Brackets nest: notifications wait until the outer EndUpdate, which sends one notification
    // for all changes made inside.
    list.BeginUpdate();
    list.BeginUpdate();
    list.Add("c");
    list.Delete(0);
    list.EndUpdate();
    EXPECT_EQ(changes, 0);
    list.Exchange(0, 1);
    list.EndUpdate();
    EXPECT_EQ(changes, 1);

    changes = 0;
    list.BeginUpdate();
    list.EndUpdate();
    // A bracket with no changes sends nothing. The extra EndUpdate does not push the count below
    // zero, so the next SetText still notifies exactly once for the whole replacement.
    list.EndUpdate();  // unbalanced: ignored
    EXPECT_EQ(changes, 0);
    list.SetText("x\ny\nz");
    EXPECT_EQ(changes, 1);
}

// A derived list's comparison decides sorted insertion (as locale-sorted lists do).
class ByLength : public TStringList {
  protected:
    // Only lengths are compared, so texts of equal length count as equal.
    int CompareStrings(std::string_view a, std::string_view b) const override {
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    }
};

TEST(StringList, DerivedComparisonDrivesSortedLists) {
    ByLength list;
    list.SetSorted(true);
    for (const char* s : {"ccc", "a", "bb", "dd"}) list.Add(s);
    // "dd" has the same length as "bb", so the default duplicate rule drops it.
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "bb", "ccc"}));
    TStringList copy;
    copy.AddStrings(list);
    // Appending a list to itself doubles it from 3 to 6 and stops there.
    copy.AddStrings(copy);
    EXPECT_EQ(copy.Count(), 6);
}

}  // namespace
}  // namespace platform
