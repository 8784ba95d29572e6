// Locales and collation of the storage engine.
//
// Every table carries a locale id that decides how its text keys sort and compare, how text is
// upper- and lower-cased for case-insensitive indexes and which formats its text import and
// export use. Locale 0 ("ANSI Standard") is exact unsigned byte order; it upper- and lower-cases
// a to z only, so accented letters keep their byte values also when case is ignored. Every other
// supported locale compares through a fixed weight table (a list of primary and case weights per
// CP1252 byte, plus an accent order) that a generator in tools/collation derived once from ICU; the
// tables are committed source, so the order of every index is the same on every machine and with
// every library version. A locale id outside the supported list is "not installed".
//
// Guarantees: every routine here is deterministic, reads no process locale and never reads a
// text past its terminator or past the prefix length it is given. The compare routines define
// a total preorder (equal texts are interchangeable), so sorted structures stay consistent.
// Caller: texts are CP1252 bytes; a prefix length never exceeds the bytes the caller owns.
// The locale list is built once; a locale's collation table is built on its first use. Neither
// is locked: the engine uses them from one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/FormatSettings.h"
#include "platform/core/ShortString.h"
#include "platform/core/StringList.h"

namespace engine::storage {

class TDataEngine;

// The engine's own byte-order locale.
inline constexpr std::uint32_t kAnsiLocaleId = 0;
inline constexpr std::string_view kAnsiLocaleName = "ANSI Standard";
inline constexpr std::string_view kAnsiLocaleShortName = "ANSI";
// German with the phone-book sort: MakeLocaleId(MakeLanguageId(7, 1), 1).
inline constexpr std::uint32_t kGermanPhoneBookLocaleId = 66567;

// A collation table holds the 256 byte values; bytes 0 to kFirstCollatedByte - 1 stand for
// themselves, positions kFirstCollatedByte to 255 hold the bytes from kFirstCollatedByte
// upwards in the locale's order, so position kFirstCollatedByte holds the lowest character and
// position 255 the highest.
inline constexpr std::size_t kCollationTableSize = 256;
inline constexpr unsigned char kFirstCollatedByte = 31;
using TCollationTable = std::array<unsigned char, kCollationTableSize>;

// The date, time and number formats of one locale: the platform's format settings, with every
// text in CP1252 bytes inside the engine (ToFormatSettings/ToLocaleSettings convert).
using TLocaleSettings = platform::TFormatSettings;

// One entry of the engine's locale list. The collation table is built on first use.
class TDataLocale {
  public:
    TDataLocale(TDataEngine* engine, std::uint32_t localeId, platform::ShortString name,
                platform::ShortString shortName);

    TDataEngine* Engine() const noexcept { return engine_; }
    std::uint32_t LocaleId() const noexcept { return localeId_; }
    const platform::ShortString& Name() const noexcept { return name_; }
    const platform::ShortString& ShortName() const noexcept { return shortName_; }
    bool TableBuilt() const noexcept { return tableBuilt_; }

    // The locale's collation table, built on the first call (BuildCollationTable).
    const TCollationTable& CollationTable();

  private:
    void BuildCollationTable();

    TDataEngine* engine_;
    std::uint32_t localeId_;
    platform::ShortString name_;
    platform::ShortString shortName_;
    TCollationTable collationTable_{};
    bool tableBuilt_ = false;
};

// The engine's locale list: "ANSI Standard" first, then the supported locales sorted by name.
// TDataEngine holds one and answers its locale queries through it.
class TLocaleList {
  public:
    // Fills the list (clearing it first).
    void BuildLocaleList(TDataEngine* engine = nullptr);
    void ClearLocaleList() noexcept { locales_.clear(); }

    std::size_t Count() const noexcept { return locales_.size(); }
    const TDataLocale& operator[](std::size_t index) const { return locales_.at(index); }

    // True for 0 or a supported locale id.
    static bool IsLocaleSupported(std::uint32_t localeId) noexcept;
    // By name, case-insensitively (CompareShortText); the first match. GetLocaleId gives 0
    // when no locale has the name.
    bool LocaleNameExists(std::string_view name) const noexcept;
    std::uint32_t GetLocaleId(std::string_view name) const noexcept;
    // The table of the first locale in the list with this id; an id that is not in the list
    // yields the identity table of "ANSI Standard".
    void GetCollationTable(std::uint32_t localeId, TCollationTable& table);
    // The fixed formats of a locale; an id without formats of its own gets those of locale 0.
    static void GetLocaleSettings(std::uint32_t localeId, TLocaleSettings& settings);

  private:
    std::vector<TDataLocale> locales_;
};

// True when localeId is one of the locales with a weight table (never for 0). This is what
// "installed" means for a locale on this system.
bool HasCollationForLocale(std::uint32_t localeId) noexcept;

// Compares two null-terminated texts under a locale: -1, 0 or 1. prefixLength 0 compares the
// whole texts; otherwise at most prefixLength bytes of each (locale 0 compares exactly
// prefixLength bytes, terminators and what follows them included; other locales stop at a
// terminator inside the prefix). An unsupported id compares as locale 0.
int LocaleCompareStr(std::uint32_t localeId, const char* text1, const char* text2,
                     bool caseInsensitive, std::size_t prefixLength = 0);
// The same for texts that carry their length (no terminator needed; a zero byte inside is
// taken as the end of the text).
int LocaleCompareText(std::uint32_t localeId, std::string_view text1, std::string_view text2,
                      bool caseInsensitive);
// Compares two characters (case-sensitively, accents ignored for locales other than 0).
int LocaleCompareChar(std::uint32_t localeId, unsigned char c1, unsigned char c2) noexcept;
// Upper- or lower-cases a null-terminated text in place: a to z only under locale 0 (and an id
// without a table), the fixed CP1252 case table under the other locales.
void LocaleUpperCase(std::uint32_t localeId, char* text) noexcept;
void LocaleLowerCase(std::uint32_t localeId, char* text) noexcept;
void LocaleUpperCase(std::uint32_t localeId, std::string& text) noexcept;
void LocaleLowerCase(std::uint32_t localeId, std::string& text) noexcept;

// Engine names (tables, fields, indexes, files, databases): case-insensitive through the fixed
// CP1252 case table, then byte order of the upper-cased names: -1, 0 or 1.
int CompareShortText(std::string_view text1, std::string_view text2) noexcept;
inline int CompareShortText(const platform::ShortString& text1,
                            const platform::ShortString& text2) noexcept {
    return CompareShortText(text1.view(), text2.view());
}
inline int CompareShortText(const char* text1, const char* text2) noexcept {
    return CompareShortText(std::string_view(text1), std::string_view(text2));
}
// The case table maps one byte to one byte: names of different lengths are never the same.
inline bool SameShortText(std::string_view text1, std::string_view text2) noexcept {
    return text1.size() == text2.size() && CompareShortText(text1, text2) == 0;
}

// A string list (of CP1252 lines) sorted and searched in a locale's collation: every compare
// is LocaleCompareText(locale, a, b, case-insensitive), whatever CaseSensitive says.
class TLocaleStringList : public platform::TStringList {
  public:
    explicit TLocaleStringList(std::uint32_t localeId = kAnsiLocaleId) : localeId_(localeId) {}

    std::uint32_t GetLocaleID() const noexcept { return localeId_; }
    // A sorted list is sorted again in the new locale's order.
    void SetLocaleID(std::uint32_t localeId);

    // Binary search of a sorted list: true when found; index is the equal entry (the first
    // one when duplicates are accepted) or the insertion point.
    bool Find(std::string_view text, int& index) const override;
    void Sort() override;
    // As Find, but an entry ending in "*" matches every text that begins with the part before
    // the asterisk.
    bool FindPrefix(std::string_view text, int& index) const;
    // As Find, comparing only the first `length` characters, searching from index on.
    bool FindPartial(std::string_view text, int& index, int length) const;

  protected:
    int CompareStrings(std::string_view a, std::string_view b) const override;

  private:
    template <typename Compare>
    bool Search(int low, int& index, Compare compare) const;

    std::uint32_t localeId_;
};

// The sort order of TLocaleStringList.
int CompareLocaleListItems(std::uint32_t localeId, std::string_view item1, std::string_view item2);
// Two missing lists are equal; one missing list differs; otherwise equal when the counts match
// and every pair of lines at the same position compares equal (case-insensitively).
bool SameLocaleStringLists(std::uint32_t localeId, const platform::TStringList* list1,
                           const platform::TStringList* list2);

// Data of the weight tables, written by tools/collation into CollationTables.cpp.
namespace collation {

// At most this many collation elements stand for one byte (expansions such as "ss" for the
// sharp s or "1/4" for the fraction take more than one).
inline constexpr std::size_t kMaxElements = 4;

// Case weights: 0 lower case or no case, 1 mixed, 2 upper case.
struct TElement {
    std::uint16_t Primary;  // never 0 in a table
    std::uint8_t Case;
};

struct TByteWeights {
    std::uint8_t Count;        // elements in use; 0 for a byte that every comparison ignores
    std::uint8_t AccentOrder;  // rank among all bytes by accent and case, for table placement
    TElement Elements[kMaxElements];
};

struct TLocaleDefinition {
    std::uint32_t LocaleId;
    const char* Name;             // CP1252
    const char* ShortName;        // CP1252
    const TByteWeights* Weights;  // 256 entries, byte 0 included (always ignorable)
};

extern const TLocaleDefinition kLocaleDefinitions[];
extern const std::size_t kLocaleDefinitionCount;
extern const char kGeneratorVersion[];

}  // namespace collation

}  // namespace engine::storage
