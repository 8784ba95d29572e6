// Generator of the engine's fixed collation tables (engine/storage/CollationTables.cpp).
//
// For each supported locale it asks ICU for the collation elements of the 256 CP1252 bytes and
// writes, per byte, its primary weights and case weights (one pair per element, so expansions
// such as "ss" for the sharp s keep their length) and an accent order that only places equal
// characters within a collation table. The engine compares like the original platform's
// string sort with accents ignored: primary weights first and, when case counts, the case
// weights next; which is ICU's primary strength with the case level on.
//
// Before writing anything the generator checks its own tables against ICU: every pair of single
// bytes and a fixed series of pseudo-random strings must compare the same way with and without
// case, no contraction may consist of CP1252 characters only, and ICU's case mapping of every
// byte must agree with the fixed CP1252 case table of platform/core. Any disagreement ends the
// run with a message and exit status 1, and no file is written.
//
// The tables are committed source: regenerate them only on purpose, since the order of every
// stored index of a table with that locale depends on them. ICU is needed only here, never by
// the engine. Build and run (from the project root):
//
//   cmake -S . -B build-tools -G Ninja -DVELANTRISK_TOOLS=ON
//   cmake --build build-tools --target generate_collation_tables
//   build-tools/tools/collation/generate_collation_tables engine/storage/CollationTables.cpp
//
// or, without CMake (platform/core must be built or its two sources added):
//
//   g++ -std=c++20 -O2 -I. tools/collation/GenerateCollationTables.cpp
//       platform/core/Cp1252.cpp $(pkg-config --cflags --libs icu-i18n icu-uc)
//       -o generate_collation_tables      (one command line)

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/Cp1252.h"

namespace {

struct LocaleSource {
    std::uint32_t id;
    const char* icuName;
    const char* name;
    const char* shortName;
};

// The supported locales: Windows ids, names and short names, and the ICU collation that
// stands for each. Only locales without contractions among CP1252 characters can be listed.
const LocaleSource kLocales[] = {
    {1031, "de_DE", "German (Germany)", "DEU"},
    {1033, "en_US", "English (United States)", "ENU"},
    {1036, "fr_FR", "French (France)", "FRA"},
    {1040, "it_IT", "Italian (Italy)", "ITA"},
    {1046, "pt_BR", "Portuguese (Brazil)", "PTB"},
    {2057, "en_GB", "English (United Kingdom)", "ENG"},
    {2070, "pt_PT", "Portuguese (Portugal)", "PTG"},
    {3082, "es_ES", "Spanish (Spain)", "ESN"},
    {66567, "de_DE@collation=phonebook", "German (German Phone Book)", "DEP"},
};

constexpr std::size_t kMaxElements = 4;
constexpr int kRandomPairs = 400000;

struct RawElement {
    std::uint32_t primary = 0;
    std::uint32_t secondary = 0;
    std::uint32_t caseBits = 0;
};

struct Element {
    std::uint16_t primary;
    std::uint8_t caseWeight;
};

struct ByteWeights {
    std::vector<Element> elements;
    std::uint8_t accentOrder = 0;
};

struct Table {
    std::array<ByteWeights, 256> bytes;
};

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "generate_collation_tables: %s\n", message.c_str());
    std::exit(1);
}

void Check(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) Fail(std::string(what) + ": " + u_errorName(status));
}

struct CollatorCloser {
    void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

CollatorPtr OpenCollator(const char* icuName) {
    UErrorCode status = U_ZERO_ERROR;
    CollatorPtr collator(ucol_open(icuName, &status));
    Check(status, icuName);  // a fallback to the root collation is expected for most locales
    return collator;
}

std::u16string Utf16Of(std::string_view cp1252) {
    return platform::Cp1252ToUtf16(cp1252);
}

// The collation elements of one character, with ICU's 32-bit halves joined again.
std::vector<RawElement> RawElementsOf(UCollator* collator, unsigned char byte) {
    const std::u16string text = Utf16Of(std::string(1, static_cast<char>(byte)));
    UErrorCode status = U_ZERO_ERROR;
    UCollationElements* it =
        ucol_openElements(collator, reinterpret_cast<const UChar*>(text.data()),
                          static_cast<int32_t>(text.size()), &status);
    Check(status, "ucol_openElements");
    std::vector<RawElement> out;
    for (;;) {
        const std::int32_t order = ucol_next(it, &status);
        Check(status, "ucol_next");
        if (order == UCOL_NULLORDER) break;
        const auto ce = static_cast<std::uint32_t>(order);
        if ((ce & 0xC0u) == 0xC0u) {  // continuation of the previous element
            if (out.empty()) Fail("continuation without an element");
            out.back().primary |= ce >> 16;
            out.back().secondary |= (ce >> 8) & 0xFFu;
            continue;
        }
        RawElement e;
        e.primary = ce & 0xFFFF0000u;
        e.secondary = ce & 0xFF00u;
        e.caseBits = (ce >> 6) & 0x3u;
        out.push_back(e);
    }
    ucol_closeElements(it);
    return out;
}

int IcuCompare(UCollator* collator, std::string_view a, std::string_view b) {
    const std::u16string ua = Utf16Of(a);
    const std::u16string ub = Utf16Of(b);
    const UCollationResult r = ucol_strcoll(
        collator, reinterpret_cast<const UChar*>(ua.data()), static_cast<int32_t>(ua.size()),
        reinterpret_cast<const UChar*>(ub.data()), static_cast<int32_t>(ub.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// The engine's comparison over the generated weights (the same walk as LocaleCompareText).
int TableCompare(const Table& table, std::string_view a, std::string_view b, bool withCase) {
    auto flatten = [&](std::string_view s) {
        std::vector<Element> v;
        for (unsigned char c : s)
            for (const Element& e : table.bytes[c].elements) v.push_back(e);
        return v;
    };
    const std::vector<Element> ea = flatten(a);
    const std::vector<Element> eb = flatten(b);
    const std::size_t n = std::min(ea.size(), eb.size());
    for (std::size_t i = 0; i < n; ++i)
        if (ea[i].primary != eb[i].primary) return ea[i].primary < eb[i].primary ? -1 : 1;
    if (ea.size() != eb.size()) return ea.size() < eb.size() ? -1 : 1;
    if (withCase)
        for (std::size_t i = 0; i < n; ++i)
            if (ea[i].caseWeight != eb[i].caseWeight)
                return ea[i].caseWeight < eb[i].caseWeight ? -1 : 1;
    return 0;
}

Table BuildTable(const LocaleSource& source) {
    CollatorPtr collator = OpenCollator(source.icuName);
    std::array<std::vector<RawElement>, 256> raw;
    std::set<std::uint32_t> primaries;
    for (int b = 1; b < 256; ++b) {
        raw[b] = RawElementsOf(collator.get(), static_cast<unsigned char>(b));
        for (const RawElement& e : raw[b])
            if (e.primary != 0) primaries.insert(e.primary);
    }
    if (primaries.size() >= 0xFFFF) Fail("too many primary weights");
    std::map<std::uint32_t, std::uint16_t> primaryRank;
    std::uint16_t next = 1;
    for (std::uint32_t p : primaries) primaryRank[p] = next++;

    Table table;
    for (int b = 1; b < 256; ++b) {
        for (const RawElement& e : raw[b]) {
            if (e.primary == 0) continue;  // ignored at the primary level and by the case level
            if (e.caseBits > 2) Fail("unexpected case bits");
            table.bytes[b].elements.push_back(
                {primaryRank[e.primary], static_cast<std::uint8_t>(e.caseBits)});
        }
        if (table.bytes[b].elements.size() > kMaxElements)
            Fail(std::string("byte with too many collation elements in ") + source.icuName);
    }

    // Accent order: the rank of each byte in ICU's full (tertiary) order of single characters.
    std::vector<int> order;
    for (int b = 1; b < 256; ++b) order.push_back(b);
    auto one = [](int b) { return std::string(1, static_cast<char>(b)); };
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return IcuCompare(collator.get(), one(x), one(y)) < 0; });
    int rank = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && IcuCompare(collator.get(), one(order[i - 1]), one(order[i])) != 0) ++rank;
        if (rank > 255) Fail("accent order does not fit a byte");
        table.bytes[order[i]].accentOrder = static_cast<std::uint8_t>(rank);
    }
    return table;
}

void CheckNoContractions(const LocaleSource& source) {
    CollatorPtr collator = OpenCollator(source.icuName);
    UErrorCode status = U_ZERO_ERROR;
    USet* contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator.get(), contractions, nullptr, false, &status);
    Check(status, "ucol_getContractionsAndExpansions");
    const int32_t count = uset_getItemCount(contractions);
    for (int32_t i = 0; i < count; ++i) {
        UChar32 start = 0;
        UChar32 end = 0;
        UChar buffer[64];
        status = U_ZERO_ERROR;
        const int32_t len = uset_getItem(contractions, i, &start, &end, buffer, 64, &status);
        if (len <= 0) continue;  // a range of single code points is no contraction
        Check(status, "uset_getItem");
        bool allCp1252 = true;
        for (int32_t k = 0; k < len; ++k) {
            const char32_t cp = buffer[k];
            const unsigned char byte = platform::CodePointToCp1252(cp);
            if (platform::Cp1252ToCodePoint(byte) != cp) allCp1252 = false;
        }
        if (allCp1252) Fail(std::string("contraction of CP1252 characters in ") + source.icuName);
    }
    uset_close(contractions);
}

// ICU's case mapping of every byte must be the fixed CP1252 case table.
void CheckCaseMapping(const LocaleSource& source) {
    for (int b = 1; b < 256; ++b) {
        const std::u16string text = Utf16Of(std::string(1, static_cast<char>(b)));
        for (int upper = 0; upper < 2; ++upper) {
            UChar out[8];
            UErrorCode status = U_ZERO_ERROR;
            const int32_t len =
                upper ? u_strToUpper(out, 8, reinterpret_cast<const UChar*>(text.data()),
                                     static_cast<int32_t>(text.size()), source.icuName, &status)
                      : u_strToLower(out, 8, reinterpret_cast<const UChar*>(text.data()),
                                     static_cast<int32_t>(text.size()), source.icuName, &status);
            Check(status, "case mapping");
            unsigned char expected = static_cast<unsigned char>(b);
            if (len == 1) {
                const unsigned char mapped = platform::CodePointToCp1252(out[0]);
                if (platform::Cp1252ToCodePoint(mapped) == out[0]) expected = mapped;
            }
            const unsigned char ours =
                upper ? platform::Cp1252UpperCase(static_cast<unsigned char>(b))
                      : platform::Cp1252LowerCase(static_cast<unsigned char>(b));
            if (ours != expected) {
                char msg[160];
                std::snprintf(msg, sizeof msg,
                              "%s case of byte 0x%02X in %s: ICU 0x%02X, ours 0x%02X",
                              upper ? "upper" : "lower", b, source.icuName, expected, ours);
                Fail(msg);
            }
        }
    }
}

// A small fixed generator, so every run checks the same strings.
struct XorShift {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 11);
    }
};

void CheckAgainstIcu(const LocaleSource& source, const Table& table) {
    CollatorPtr primary = OpenCollator(source.icuName);
    ucol_setStrength(primary.get(), UCOL_PRIMARY);
    CollatorPtr withCase = OpenCollator(source.icuName);
    UErrorCode status = U_ZERO_ERROR;
    ucol_setStrength(withCase.get(), UCOL_PRIMARY);
    ucol_setAttribute(withCase.get(), UCOL_CASE_LEVEL, UCOL_ON, &status);
    Check(status, "case level");

    auto compareBoth = [&](const std::string& a, const std::string& b) {
        const int icu1 = IcuCompare(primary.get(), a, b);
        const int ours1 = TableCompare(table, a, b, false);
        const int icu2 = IcuCompare(withCase.get(), a, b);
        const int ours2 = TableCompare(table, a, b, true);
        if (icu1 != ours1 || icu2 != ours2) {
            std::ostringstream msg;
            msg << source.icuName << ": ";
            for (unsigned char c : a) msg << std::hex << int(c) << ' ';
            msg << "vs ";
            for (unsigned char c : b) msg << std::hex << int(c) << ' ';
            msg << std::dec << "ICU " << icu1 << '/' << icu2 << " ours " << ours1 << '/' << ours2;
            Fail(msg.str());
        }
    };

    for (int x = 1; x < 256; ++x)
        for (int y = 1; y < 256; ++y)
            compareBoth(std::string(1, static_cast<char>(x)), std::string(1, static_cast<char>(y)));

    // Strings over all bytes, and strings over letters, accents, digits and blanks, whose
    // pairs often tie at the primary level and so reach the case level.
    const std::string letters =
        "aAbBcCeEoOsSuUzZ \xE0\xC0\xE1\xC1\xE4\xC4\xE7\xC7\xE9\xC9\xF1\xD1\xF6\xD6\xFC\xDC"
        "\xDF\xE6\xC6\x9C\x8C\xFF\x9F\x12-'01\xB2\xAA\xAD\xBC";
    XorShift rng;
    for (int i = 0; i < kRandomPairs; ++i) {
        std::string s[2];
        const bool narrow = (i % 4) != 0;
        for (std::string& t : s) {
            const std::uint32_t len = rng.Next() % 7;
            for (std::uint32_t k = 0; k < len; ++k) {
                if (narrow)
                    t.push_back(letters[rng.Next() % letters.size()]);
                else
                    t.push_back(static_cast<char>(1 + rng.Next() % 255));
            }
        }
        if (narrow && (i % 3) == 0) {  // mostly equal strings reach the case level
            s[1] = s[0];
            for (char& c : s[1])
                if (rng.Next() % 3 == 0)
                    c = static_cast<char>(platform::Cp1252UpperCase(static_cast<unsigned char>(c)));
        }
        compareBoth(s[0], s[1]);
    }
}

std::string CString(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X\"\"", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool SameTable(const Table& a, const Table& b) {
    for (int i = 0; i < 256; ++i) {
        const ByteWeights& x = a.bytes[i];
        const ByteWeights& y = b.bytes[i];
        if (x.accentOrder != y.accentOrder || x.elements.size() != y.elements.size()) return false;
        for (std::size_t k = 0; k < x.elements.size(); ++k)
            if (x.elements[k].primary != y.elements[k].primary ||
                x.elements[k].caseWeight != y.elements[k].caseWeight)
                return false;
    }
    return true;
}

std::string Emit(const std::vector<Table>& tables) {
    std::ostringstream out;
    UVersionInfo icuVersion;
    u_getVersion(icuVersion);
    char versionText[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(icuVersion, versionText);
    out << "// Weight tables of the engine's locales, generated by tools/collation from the\n"
           "// collation of ICU "
        << versionText
        << ". Do not edit: the order of every stored index of a table with one of\n"
           "// these locales depends on them, so they change only by a deliberate regeneration.\n"
           "//\n"
           "// Per byte: the number of collation elements, the accent order (placement of equal\n"
           "// characters in a collation table) and the elements as {primary, case}.\n"
           "#include \"engine/storage/Locales.h\"\n\n"
           "namespace engine::storage::collation {\n\n"
           "const char kGeneratorVersion[] = \"ICU "
        << versionText << "\";\n\nnamespace {\n";
    // Locales whose weights are equal share one array.
    std::vector<std::size_t> arrayOf(tables.size());
    for (std::size_t t = 0; t < tables.size(); ++t) {
        arrayOf[t] = t;
        for (std::size_t u = 0; u < t; ++u)
            if (SameTable(tables[u], tables[t])) {
                arrayOf[t] = arrayOf[u];
                break;
            }
        if (arrayOf[t] != t) continue;
        out << "\n// " << kLocales[t].name << " (" << kLocales[t].id << "), ICU \""
            << kLocales[t].icuName << "\"\n";
        for (std::size_t u = t + 1; u < tables.size(); ++u)
            if (SameTable(tables[u], tables[t]))
                out << "// also " << kLocales[u].name << " (" << kLocales[u].id << ")\n";
        out << "const TByteWeights kWeights" << kLocales[t].id << "[256] = {\n";
        for (int b = 0; b < 256; ++b) {
            const ByteWeights& w = tables[t].bytes[b];
            out << "    {" << w.elements.size() << ", " << int(w.accentOrder) << ", {";
            for (std::size_t k = 0; k < w.elements.size(); ++k) {
                if (k) out << ", ";
                out << '{' << w.elements[k].primary << ", " << int(w.elements[k].caseWeight) << '}';
            }
            char comment[16];
            std::snprintf(comment, sizeof comment, "0x%02X", b);
            out << "}},  // " << comment << '\n';
        }
        out << "};\n";
    }
    out << "\n}  // namespace\n\nconst TLocaleDefinition kLocaleDefinitions[] = {\n";
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const LocaleSource& s = kLocales[t];
        out << "    {" << s.id << ", " << CString(s.name) << ", " << CString(s.shortName)
            << ", kWeights" << kLocales[arrayOf[t]].id << "},\n";
    }
    out << "};\n\nconst std::size_t kLocaleDefinitionCount = "
        << (sizeof kLocales / sizeof kLocales[0])
        << ";\n\n}  // namespace engine::storage::collation\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output CollationTables.cpp>\n", argv[0]);
        return 2;
    }
    std::vector<Table> tables;
    for (const LocaleSource& source : kLocales) {
        CheckNoContractions(source);
        CheckCaseMapping(source);
        Table table = BuildTable(source);
        CheckAgainstIcu(source, table);
        tables.push_back(std::move(table));
        std::fprintf(stderr, "%s: checked\n", source.icuName);
    }
    const std::string text = Emit(tables);
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) Fail(std::string("cannot write ") + argv[1]);
    return 0;
}
