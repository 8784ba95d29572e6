// Tests of the engine's locales: comparison under locale 0 and the weight-table locales, the
// locale list, collation tables, case mapping, engine-name comparison and locale formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/Locales.h"

namespace engine::storage {
namespace {

// Locale ids passed straight to the comparison, collation, case and settings functions below.
constexpr std::uint32_t kPtBr = 1046;
constexpr std::uint32_t kGerman = 1031;
constexpr std::uint32_t kSpanish = 3082;

// One row of the comparison table: the two texts, whether case is folded, a prefix length where 0
// marks a whole-text compare, and the expected result, which must be exactly -1, 0 or 1 because
// the checks use equality.
struct CompareCase {
    const char* name;
    std::uint32_t locale;
    std::string a;  // std::string so that cases may hold zero bytes for prefix compares
    std::string b;
    bool caseInsensitive;
    std::size_t prefix;
    int expected;
};

// Each row checks one rule of a locale's order. For example, "ansi a after B with case" gives 1
// because 'a' is byte 0x61 and 'B' is 0x42, while folding case compares 'a' with 'b' and gives -1.
TEST(LocaleCompareStr, Table) {
    using namespace std::string_literals;
    const CompareCase cases[] = {
        // Locale 0: unsigned bytes; case-insensitive for a to z only.
        {"ansi equal ignoring case", 0, "abc", "ABC", true, 0, 0},
        {"ansi case counts", 0, "abc", "ABC", false, 0, 1},
        {"ansi proper beginning first", 0, "ab", "abc", false, 0, -1},
        {"ansi proper beginning first, no case", 0, "abc", "ab", true, 0, 1},
        {"ansi a before B ignoring case", 0, "a", "B", true, 0, -1},
        {"ansi a after B with case", 0, "a", "B", false, 0, 1},
        {"ansi accents by byte value", 0, "\xE9", "\xFA", false, 0, -1},
        {"ansi accented letters keep their bytes ignoring case", 0, "\xC9t\xE9", "\xE9T\xC9", true,
         0, -1},
        {"ansi accent is not its base letter", 0, "\xE9", "e", true, 0, 1},
        {"ansi prefix", 0, "abcd", "abce", false, 3, 0},
        {"ansi prefix counts bytes past the terminator", 0, "ab\0x"s, "ab\0y"s, false, 4, -1},
        {"ansi empty texts", 0, "", "", false, 0, 0},
        {"ansi empty first", 0, "", "a", false, 0, -1},
        // A weight-table locale: primary weights, then case; accents never count.
        {"pt-BR equal ignoring case", kPtBr, "abc", "ABC", true, 0, 0},
        {"pt-BR small letters first", kPtBr, "abc", "ABC", false, 0, -1},
        {"pt-BR proper beginning first", kPtBr, "ab", "abc", false, 0, -1},
        {"pt-BR a before B ignoring case", kPtBr, "a", "B", true, 0, -1},
        {"pt-BR a before B with case", kPtBr, "a", "B", false, 0, -1},
        {"pt-BR accented capital equals plain small", kPtBr,
         "\xC1"
         "baco",
         "abaco", true, 0, 0},
        {"pt-BR accented capital differs with case", kPtBr,
         "\xC1"
         "baco",
         "abaco", false, 0, 1},
        {"pt-BR accents ignored with case", kPtBr, "ma\xE7\xE3o", "macao", false, 0, 0},
        {"pt-BR letters before the next letter", kPtBr, "\xE9z", "f", false, 0, -1},
        {"pt-BR digits before letters", kPtBr, "9", "a", false, 0, -1},
        {"pt-BR hyphen is a symbol", kPtBr, "co-op", "coop", false, 0, -1},
        {"pt-BR blank before letters", kPtBr, "a b", "ab", false, 0, -1},
        {"pt-BR control bytes ignored", kPtBr,
         "a\x01"
         "b",
         "ab", false, 0, 0},
        {"pt-BR soft hyphen ignored", kPtBr,
         "ab\xAD"
         "c",
         "abc", false, 0, 0},
        {"pt-BR sharp s is ss", kPtBr,
         "stra\xDF"
         "e",
         "strasse", true, 0, 0},
        {"pt-BR ligature is two letters", kPtBr,
         "\xC6"
         "ON",
         "AEON", false, 0, 0},
        {"pt-BR ligature before the letter after", kPtBr, "\xE6", "af", false, 0, -1},
        {"pt-BR prefix", kPtBr, "abcX", "ABCy", true, 3, 0},
        {"pt-BR prefix stops at terminator", kPtBr, "ab\0x"s, "ab\0y"s, false, 4, 0},
        {"pt-BR prefix shorter text first", kPtBr, "ab\0"s, "abc"s, false, 3, -1},
        // German: the umlaut is its base letter; the phone book spells it with "e".
        {"de umlaut is its base letter", kGerman, "M\xFCller", "Muller", true, 0, 0},
        {"de umlaut sorts after ue", kGerman, "M\xFCller", "Mueller", true, 0, 1},
        {"phone book umlaut is ue", kGermanPhoneBookLocaleId, "M\xFCller", "Mueller", true, 0, 0},
        {"phone book capital umlaut", kGermanPhoneBookLocaleId, "\xD6l", "Oel", false, 0, 0},
        // Spanish: n with tilde is a letter of its own.
        {"es enye after n", kSpanish, "\xF1u", "nz", false, 0, 1},
        {"pt-BR enye is n", kPtBr, "\xF1u", "nz", false, 0, -1},
        {"es enye before o", kSpanish, "\xF1", "o", false, 0, -1},
        // An id without a table compares bytes.
        {"unsupported id compares bytes", 12345, "a", "B", false, 0, 1},
    };
    // Every row runs once as written, prefix included; rows without a prefix are also run swapped
    // and through the std::string form.
    for (const CompareCase& c : cases) {
        EXPECT_EQ(LocaleCompareStr(c.locale, c.a.c_str(), c.b.c_str(), c.caseInsensitive, c.prefix),
                  c.expected)
            << c.name;
        // The swapped call has no prefix argument and so compares whole texts. A prefix row such
        // as "abcd"/"abce" with prefix 3 expects 0, but its whole texts differ, so prefix rows are
        // left out here.
        if (c.prefix == 0) {
            // Swapping the operands must negate the result exactly, which holds the comparison to
            // antisymmetry on every row.
            EXPECT_EQ(LocaleCompareStr(c.locale, c.b.c_str(), c.a.c_str(), c.caseInsensitive),
                      -c.expected)
                << c.name << " (swapped)";
            // The std::string form must agree with the C-string form; none of the rows reaching
            // this line holds a zero byte.
            EXPECT_EQ(LocaleCompareText(c.locale, c.a, c.b, c.caseInsensitive), c.expected)
                << c.name << " (text)";
        }
    }
}

// Byte-order texts end at their first zero byte: what follows it never counts, and a text
// ending where the other goes on sorts first; letter case is folded only when asked.
TEST(LocaleCompareText, ByteOrderTextsEndAtTheirFirstZeroByte) {
    using namespace std::string_literals;
    // The same shape as CompareCase, without a name or prefix; the pair itself is printed when a
    // check fails.
    struct TCase {
        std::string a;
        std::string b;
        bool caseInsensitive;
        int expected;
    };
    // "a" against "[" shows which way case is folded. '[' is 0x5B, between 'Z' (0x5A) and 'a'
    // (0x61), so folding 'a' to 'A' (0x41) gives -1, and raw bytes give 1. "abc\0" has no s
    // suffix, so its std::string stops before the zero byte and holds just "abc".
    const std::vector<TCase> cases = {
        {"ab\0x"s, "ab\0y"s, false, 0}, {"ab", "ab\0zz"s, false, 0},
        {"ab\0"s, "abc", false, -1},    {"abc", "ab", false, 1},
        {"a\0b"s, "a", false, 0},       {"", "\0"s, false, 0},
        {"a", "", false, 1},             {"", "a", true, -1},
        {"aBc", "AbC", true, 0},         {"aBc", "AbC", false, 1},
        {"a", "[", true, -1},            {"a", "[", false, 1},
        {"abc\0", "ABD"s, true, -1},    {"\xE9", "\xC9", true, 1},
    };
    // Each pair is compared in both orders, and the second result must be the negation of the
    // first.
    for (const TCase& c : cases) {
        EXPECT_EQ(LocaleCompareText(0, c.a, c.b, c.caseInsensitive), c.expected)
            << c.a << " / " << c.b;
        EXPECT_EQ(LocaleCompareText(0, c.b, c.a, c.caseInsensitive), -c.expected)
            << c.b << " / " << c.a;
    }
}

TEST(LocaleCompareChar, ByteOrderAndWeights) {
    // Under locale 0 single characters compare as raw bytes, so 'a' (0x61) sorts after 'B' (0x42).
    EXPECT_EQ(LocaleCompareChar(0, 'a', 'B'), 1);
    EXPECT_EQ(LocaleCompareChar(0, 0xE9, 0xE9), 0);
    // Under pt-BR, 'a' sorts before 'B', and it also sorts before 'A' because small letters come
    // first when case counts.
    EXPECT_EQ(LocaleCompareChar(kPtBr, 'a', 'B'), -1);
    EXPECT_EQ(LocaleCompareChar(kPtBr, 'a', 0xE1), 0);  // a and a with acute
    EXPECT_EQ(LocaleCompareChar(kPtBr, 'a', 'A'), -1);
    EXPECT_EQ(LocaleCompareChar(kPtBr, 0x01, 0x81), 0);  // both ignored
}

// The comparison must be a total preorder over single bytes, or sorted keys would break.
TEST(LocaleCompareChar, TotalPreorder) {
    // The strides sample the byte range: a takes 86 values (step 3), b takes 52 (step 5) and c
    // takes 7 (1, 38, 75, 112, 149, 186, 223). That gives 31,304 transitivity checks per locale.
    for (std::uint32_t locale : {kPtBr, kSpanish, kGermanPhoneBookLocaleId}) {
        for (int a = 0; a < 256; a += 3)
            for (int b = 0; b < 256; b += 5) {
                const int ab = LocaleCompareChar(locale, a, b);
                // ASSERT stops at the first broken pair, so one faulty table reports one failure
                // instead of thousands.
                ASSERT_EQ(ab, -LocaleCompareChar(locale, b, a)) << locale << ' ' << a << ' ' << b;
                for (int c = 1; c < 256; c += 37) {
                    const int bc = LocaleCompareChar(locale, b, c);
                    // Only the non-strict chain is tested: if a <= b and b <= c, then a <= c must
                    // hold. This also covers runs of characters that compare equal, such as
                    // ignored control bytes.
                    if (ab <= 0 && bc <= 0) {
                        ASSERT_LE(LocaleCompareChar(locale, a, c), 0)
                            << locale << ' ' << a << ' ' << b << ' ' << c;
                    }
                }
            }
    }
}

// BuildLocaleList fills the list. Entry 0 must be the ANSI locale with id 0, and every later entry
// must have a non-empty short name.
TEST(LocaleList, AnsiFirstThenByName) {
    TLocaleList list;
    list.BuildLocaleList();
    ASSERT_GT(list.Count(), 6u);
    EXPECT_EQ(list[0].LocaleId(), 0u);
    EXPECT_EQ(list[0].Name(), "ANSI Standard");
    EXPECT_EQ(list[0].ShortName(), "ANSI");
    std::set<std::uint32_t> ids;
    for (std::size_t i = 1; i < list.Count(); ++i) {
        ids.insert(list[i].LocaleId());
        EXPECT_FALSE(list[i].ShortName().empty());
        // The ordering check starts at index 2, so the ANSI entry is kept out of it. The strict
        // less-than also rules out two entries with the same name.
        if (i > 1) {
            EXPECT_LT(list[i - 1].Name(), list[i].Name()) << i;
        }
    }
    for (std::uint32_t id : {1031u, 1033u, 1036u, 1040u, 1046u, 3082u, 66567u})
        EXPECT_TRUE(ids.count(id)) << id;
    // Lookup by name ignores case, as "portuguese (BRAZIL)" shows. An unknown name gives 0, the
    // same id as ANSI, so only LocaleNameExists can tell a missing name apart.
    EXPECT_EQ(list.GetLocaleId("German (German Phone Book)"), kGermanPhoneBookLocaleId);
    EXPECT_EQ(list.GetLocaleId("portuguese (BRAZIL)"), kPtBr);
    EXPECT_EQ(list.GetLocaleId("ANSI Standard"), 0u);
    EXPECT_EQ(list.GetLocaleId("Klingon"), 0u);
    EXPECT_TRUE(list.LocaleNameExists("spanish (spain)"));
    EXPECT_FALSE(list.LocaleNameExists("Klingon"));

    // IsLocaleSupported is static and needs no built list.
    EXPECT_TRUE(TLocaleList::IsLocaleSupported(0));
    EXPECT_TRUE(TLocaleList::IsLocaleSupported(kPtBr));
    EXPECT_TRUE(TLocaleList::IsLocaleSupported(kGermanPhoneBookLocaleId));
    EXPECT_FALSE(TLocaleList::IsLocaleSupported(1034));  // traditional Spanish: not installed
    // Adding 0x10000 to a supported id does not give a supported id.
    EXPECT_FALSE(TLocaleList::IsLocaleSupported(0x10000 + kPtBr));
    // Locale 0 is supported but has no collation, which is why its collation table is the
    // identity.
    EXPECT_FALSE(HasCollationForLocale(0));

    // After ClearLocaleList the list holds no entries.
    list.ClearLocaleList();
    EXPECT_EQ(list.Count(), 0u);
}

TEST(LocaleList, CollationTables) {
    TLocaleList list;
    list.BuildLocaleList();
    TCollationTable identity;
    // The identity table maps each byte to itself, which is what locale 0 and unknown ids must
    // produce.
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<unsigned char>(i);

    TCollationTable table{};
    list.GetCollationTable(0, table);
    EXPECT_EQ(table, identity);
    // The table is filled with 7 first, so the identity check proves the call writes all 256
    // entries for an id that is not in the list, instead of passing merely because the table was
    // left unchanged.
    table.fill(7);
    list.GetCollationTable(4242, table);  // not in the list
    EXPECT_EQ(table, identity);

    // For each weight-table locale, bytes below kFirstCollatedByte map to themselves. The set
    // check then proves the rest is a permutation: 256 - kFirstCollatedByte distinct byte values
    // whose smallest is kFirstCollatedByte can only be exactly kFirstCollatedByte through 255.
    for (std::uint32_t locale : {kPtBr, kSpanish, kGermanPhoneBookLocaleId}) {
        list.GetCollationTable(locale, table);
        for (int i = 0; i < kFirstCollatedByte; ++i) EXPECT_EQ(table[i], i) << locale;
        std::set<int> seen(table.begin() + kFirstCollatedByte, table.end());
        EXPECT_EQ(seen.size(), 256u - kFirstCollatedByte) << locale;
        EXPECT_EQ(*seen.begin(), kFirstCollatedByte) << locale;
        // Neighbouring entries never go down in the locale's order, so the table lists the
        // collated bytes sorted by LocaleCompareChar.
        for (std::size_t i = kFirstCollatedByte + 1; i < 256; ++i)
            EXPECT_LE(LocaleCompareChar(locale, table[i - 1], table[i]), 0) << locale << ' ' << i;
        // The highest character of the table is a letter, not a control byte or a digit.
        EXPECT_GT(LocaleCompareChar(locale, table[255], 'z'), 0) << locale;
        // Equal characters are placed plain letter first.
        auto pos = [&](unsigned char c) { return std::find(table.begin(), table.end(), c); };
        // The expected order is 'a', then 0xE1, then 'A', then 'b': the accented small letter sits
        // between the plain small letter and the capital, and all three come before the next
        // letter.
        EXPECT_LT(pos('a'), pos(0xE1)) << locale;
        EXPECT_LT(pos(0xE1), pos('A')) << locale;
        EXPECT_LT(pos('A'), pos('b')) << locale;
        // A second call into a fresh table gives the same contents, so the table does not depend
        // on the state of the buffer it is written into.
        TCollationTable again{};
        list.GetCollationTable(locale, again);
        EXPECT_EQ(table, again);
    }
    // Spanish keeps 0xF1 as a letter of its own, placed after 'n' and before 'o', as the "es enye"
    // comparison rows expect.
    list.GetCollationTable(kSpanish, table);
    EXPECT_LT(std::find(table.begin(), table.end(), 'n'),
              std::find(table.begin(), table.end(), 0xF1));
    EXPECT_LT(std::find(table.begin(), table.end(), 0xF1),
              std::find(table.begin(), table.end(), 'o'));
}

TEST(LocaleCase, UpperAndLower) {
    struct Case {
        std::uint32_t locale;
        const char* upper;  // the upper-cased text; lower-casing it gives the text back
    };
    // Locale 0 cases a to z only; a weight-table locale uses the whole CP1252 case table.
    const Case cases[] = {
        {0, "A\xE7\xE3O \xFF \xDF \xB5 \x9A Z"},
        {kPtBr, "A\xC7\xC3O \x9F \xDF \xB5 \x8A Z"},
    };
    // Each row upper-cases the same text in place, checks it, then lower-cases it back. This
    // proves the mapping round-trips. 0xDF and 0xB5 stay unchanged in both rows.
    for (const Case& c : cases) {
        // The text is a fresh array on each pass because both calls change it in place.
        char text[] = "a\xE7\xE3o \xFF \xDF \xB5 \x9A z";
        LocaleUpperCase(c.locale, text);
        EXPECT_STREQ(text, c.upper) << c.locale;
        LocaleLowerCase(c.locale, text);
        EXPECT_STREQ(text, "a\xE7\xE3o \xFF \xDF \xB5 \x9A z") << c.locale;
        // The std::string overload follows the same case table and leaves bytes without a case
        // unchanged.
        std::string s = "\xF7\xD7";  // division and multiplication signs have no case
        LocaleUpperCase(c.locale, s);
        EXPECT_EQ(s, "\xF7\xD7");
    }
}

// Engine-name comparison ignores case, including the case of accented letters (0xE7 against 0xC7),
// but keeps the accents themselves, so "acao" differs from its accented spelling. It also takes
// platform::ShortString.
TEST(CompareShortText, EngineNames) {
    EXPECT_EQ(CompareShortText("Empresas", "EMPRESAS"), 0);
    EXPECT_EQ(CompareShortText("a\xE7\xE3o", "A\xC7\xC3O"), 0);
    EXPECT_EQ(CompareShortText("a", "B"), -1);
    EXPECT_EQ(CompareShortText("abc", "ab"), 1);
    EXPECT_EQ(CompareShortText(platform::ShortString("Memory"), platform::ShortString("memory")),
              0);
    EXPECT_NE(CompareShortText("acao", "a\xE7\xE3o"), 0);
    EXPECT_TRUE(SameShortText("Trabalhos", "trabalhos"));
}

// SameShortText settles names of different lengths without comparing them: it must agree with
// CompareShortText on every pair, whatever the case, accents, prefixes or an embedded zero.
TEST(CompareShortText, SameOnlyWhenTheCompareFindsThemEqual) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view a, b;
        bool same;
    };
    // These are string_view literals, so "ab\0" is three bytes long and its zero byte counts. That
    // makes it differ from "ab", unlike the byte-order texts above, which end at their first zero.
    const Case cases[] = {
        {"Cliente"sv, "CLIENTE"sv, true},
        {"Cliente"sv, "Clientes"sv, false},
        {"Clientes"sv, "Cliente"sv, false},
        {""sv, ""sv, true},
        {""sv, "a"sv, false},
        {"a\xE7\xE3o"sv, "A\xC7\xC3O"sv, true},
        {"acao"sv, "a\xE7\xE3o"sv, false},
        {"ab\0"sv, "ab"sv, false},
        {"ab\0"sv, "AB\0"sv, true},
        {"WHERE"sv, "where"sv, true},
        {"WHERE"sv, "wher"sv, false},
    };
    // Both functions run on every pair, and each must give the same verdict.
    for (const Case& c : cases) {
        EXPECT_EQ(SameShortText(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(CompareShortText(c.a, c.b) == 0, c.same) << c.a << " / " << c.b;
    }
}

TEST(LocaleSettings, FixedFormats) {
    TLocaleSettings s;
    // Locale 0 gets fixed formats, with an empty currency string and a 12-hour clock.
    TLocaleList::GetLocaleSettings(0, s);
    EXPECT_EQ(s.CurrencyString, "");
    EXPECT_EQ(s.ThousandSeparator, ',');
    EXPECT_EQ(s.DecimalSeparator, '.');
    EXPECT_EQ(s.DateSeparator, '-');
    EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
    EXPECT_EQ(s.ShortTimeFormat, "hh:mm AMPM");
    EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss AMPM");
    EXPECT_EQ(s.ShortMonthNames[0], "Jan");
    EXPECT_EQ(s.LongMonthNames[11], "December");
    EXPECT_EQ(s.ShortDayNames[0], "Sun");
    EXPECT_EQ(s.LongDayNames[6], "Saturday");

    // An id without settings must produce the same struct as locale 0; the whole struct is
    // compared with ==.
    TLocaleSettings unknown;
    TLocaleList::GetLocaleSettings(4242, unknown);
    EXPECT_EQ(unknown, s);

    TLocaleList::GetLocaleSettings(kPtBr, s);
    EXPECT_EQ(s.CurrencyString, "R$");
    EXPECT_EQ(s.DecimalSeparator, ',');
    EXPECT_EQ(s.ThousandSeparator, '.');
    EXPECT_EQ(s.ShortDateFormat, "dd/MM/yyyy");
    EXPECT_EQ(s.ShortTimeFormat, "hh:mm");  // 24-hour clock, leading zeros
    EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(s.LongMonthNames[2], "mar\xE7o");  // CP1252
    EXPECT_EQ(s.ShortDayNames[6],
              "s\xE1"
              "b");

    // The formats for id 1033 put the month first without leading zeros and use a 12-hour clock
    // with an AM string.
    TLocaleList::GetLocaleSettings(1033, s);
    EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
    EXPECT_EQ(s.ShortTimeFormat, "h:mm AMPM");
    EXPECT_EQ(s.TimeAMString, "AM");

    TLocaleList::GetLocaleSettings(kGermanPhoneBookLocaleId, s);
    EXPECT_EQ(s.CurrencyString, "\x80");  // the euro sign
    EXPECT_EQ(s.DateSeparator, '.');
}

// Copies a string list into a vector, so a whole list can be checked with one EXPECT_EQ and
// printed on failure.
std::vector<std::string> Lines(const platform::TStringList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
}

// Sort under locale 0 folds a to z and otherwise orders by bytes. "C" therefore sorts as 'c',
// after "b", and 0xC1 lands last because its byte is above every small letter.
TEST(LocaleStringList, SortAndFindInTheLocaleOrder) {
    TLocaleStringList ansi(0);
    for (const char* s : {"b", "\xC1", "a", "C"}) ansi.Add(s);
    ansi.Sort();
    EXPECT_EQ(Lines(ansi), (std::vector<std::string>{"a", "b", "C", "\xC1"}));

    TLocaleStringList ptBr(kPtBr);
    for (const char* s : {"b", "\xC1", "a", "C"}) ptBr.Add(s);
    // Under pt-BR, 0xC1 and "a" compare equal ignoring case and accents. 0xC1 was added first, so
    // the stable sort keeps it ahead of "a".
    ptBr.SetSorted(true);  // stable: equal lines keep their order
    EXPECT_EQ(Lines(ptBr), (std::vector<std::string>{"\xC1", "a", "b", "C"}));
    int index = -1;
    // Find ignores case, so "c" matches "C" at index 3.
    EXPECT_TRUE(ptBr.Find("c", index));
    EXPECT_EQ(index, 3);
    // On a miss, index is set to the insertion point: "bb" would go after "b", at 3.
    EXPECT_FALSE(ptBr.Find("bb", index));
    EXPECT_EQ(index, 3);  // insertion point
    // Sorted adds follow the locale; an equal line is ignored.
    EXPECT_LE(ptBr.Add("\xE1"), 1);  // the equal line found by the search
    EXPECT_EQ(ptBr.Count(), 4);
    // "ab" is inserted after the two equal lines and before "b".
    EXPECT_EQ(ptBr.Add("ab"), 2);

    // Changing the locale sorts again (case-insensitively, by bytes).
    ptBr.SetLocaleID(0);
    // After SetLocaleID(0), the list is sorted again under the byte rules seen with ansi.Sort
    // above.
    EXPECT_EQ(ptBr.GetLocaleID(), 0u);
    EXPECT_EQ(Lines(ptBr), (std::vector<std::string>{"a", "ab", "b", "C", "\xC1"}));
}

// An entry ending in "*" matches any text that starts with the part before the asterisk, ignoring
// case. "cas" is shorter than "casa", so it misses with insertion point 0. "mesas" misses "mesa"
// because that entry has no asterisk, giving insertion point 2.
TEST(LocaleStringList, PrefixAndPartial) {
    TLocaleStringList words(0);
    words.SetSorted(true);
    for (const char* s : {"mesa", "casa*", "zebra"}) words.Add(s);
    struct Case {
        const char* text;
        bool found;
        int index;
    };
    const Case prefixCases[] = {
        {"casamento", true, 0}, {"CASA", true, 0}, {"Casarao", true, 0},
        {"cas", false, 0},      {"mesa", true, 1}, {"mesas", false, 2},
    };
    for (const Case& c : prefixCases) {
        int index = -1;
        EXPECT_EQ(words.FindPrefix(c.text, index), c.found) << c.text;
        EXPECT_EQ(index, c.index) << c.text;
    }
    int index = -1;
    EXPECT_FALSE(words.Find("casamento", index));  // plain Find takes the asterisk literally

    // FindPartial compares only the given number of characters, ignoring case, and searches from
    // the index passed in. "BETX" with 3 characters matches "beta" at 1, and starting at 2 it
    // matches "betamax".
    TLocaleStringList names(kPtBr);
    names.SetSorted(true);
    for (const char* s : {"alpha", "beta", "betamax", "gamma"}) names.Add(s);
    index = 0;
    EXPECT_TRUE(names.FindPartial("BETX", index, 3));
    EXPECT_EQ(index, 1);
    index = 2;  // searching from index 2 on finds the second match
    EXPECT_TRUE(names.FindPartial("bet", index, 3));
    EXPECT_EQ(index, 2);
    // Starting past every match, the search fails and leaves index at 3.
    index = 3;
    EXPECT_FALSE(names.FindPartial("bet", index, 3));
    EXPECT_EQ(index, 3);
    // "delta" fails with index 3, after "betamax" and before "gamma".
    index = 0;
    EXPECT_FALSE(names.FindPartial("delta", index, 5));
    EXPECT_EQ(index, 3);
}

// Two null lists count as equal, a null list never equals a list, and two empty lists are equal.
// Under pt-BR, case and accents are ignored line by line, so "A\xE7\xE3o" equals "acao"; under
// locale 0 they differ. Lists of different lengths always differ.
TEST(LocaleStringList, SameLists) {
    TLocaleStringList empty1;
    TLocaleStringList empty2;
    platform::TStringList a;
    platform::TStringList b;
    a.Add("A\xE7\xE3o");
    b.Add("acao");
    EXPECT_TRUE(SameLocaleStringLists(0, nullptr, nullptr));
    EXPECT_FALSE(SameLocaleStringLists(0, &empty1, nullptr));
    EXPECT_FALSE(SameLocaleStringLists(0, nullptr, &empty2));
    EXPECT_TRUE(SameLocaleStringLists(0, &empty1, &empty2));
    EXPECT_TRUE(SameLocaleStringLists(kPtBr, &a, &b));
    EXPECT_FALSE(SameLocaleStringLists(0, &a, &b));
    b.Add("x");
    EXPECT_FALSE(SameLocaleStringLists(kPtBr, &a, &b));
}

}  // namespace
}  // namespace engine::storage
