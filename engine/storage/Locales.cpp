// Locales and collation of the storage engine: the locale list, collation tables, compare and
// case routines, and the fixed formats of each locale.
//
// Comparison under a locale other than 0 walks the collation elements of both texts (each byte
// stands for zero or more elements of the generated weight table): first the primary weights
// over the whole texts, then, when case counts, the case weights. Accents never count. Bytes
// without elements (control characters, the soft hyphen, the undefined CP1252 bytes) are
// ignored. Locale 0 and unsupported ids compare unsigned bytes.
#include "engine/storage/Locales.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/core/Cp1252.h"

namespace engine::storage {

namespace {

using collation::kLocaleDefinitionCount;
using collation::kLocaleDefinitions;
using collation::TByteWeights;
using collation::TElement;

// The weights of a supported locale, or nullptr for 0 and every other id.
const TByteWeights* WeightsOf(std::uint32_t localeId) noexcept {
    // Locale 0 returns early, and other ids are found by a linear scan of the generated
    // definitions; an id that is not listed gets nullptr, the same as locale 0.
    if (localeId == kAnsiLocaleId) return nullptr;
    for (std::size_t i = 0; i < kLocaleDefinitionCount; ++i)
        if (kLocaleDefinitions[i].LocaleId == localeId) return kLocaleDefinitions[i].Weights;
    return nullptr;
}

// Steps through the collation elements of a text.
class ElementCursor {
  public:
    // Only holds pointers into the text and into the weight table, so both must outlive the
    // cursor.
    ElementCursor(const TByteWeights* weights, std::string_view text) noexcept
        : weights_(weights),
          next_(reinterpret_cast<const unsigned char*>(text.data())),
          end_(next_ + text.size()) {}

    // Bytes whose entry has no elements are passed over by the inner loop. The call returns false
    // only once every byte has been read and the current byte's elements are used up.
    bool Next(TElement& element) noexcept {
        while (element_ == elementEnd_) {
            if (next_ == end_) return false;
            // The table is indexed by the byte's unsigned value, and next_ moves on before that
            // byte's elements are handed out.
            const TByteWeights& w = weights_[*next_++];
            element_ = w.Elements;
            // The count is capped at kMaxElements, so a larger Count never reads past the fixed
            // element array.
            elementEnd_ = w.Elements + std::min<std::size_t>(w.Count, collation::kMaxElements);
        }
        element = *element_++;
        return true;
    }

  private:
    const TByteWeights* weights_;
    const unsigned char* next_;
    const unsigned char* end_;
    const TElement* element_ = nullptr;
    const TElement* elementEnd_ = nullptr;
};

// Two passes give primary weights full priority over case. For example, if two texts differ only
// in the case of their first letter and in the primary weight of a later letter, the later letter
// decides.
int CompareWeighted(const TByteWeights* weights, std::string_view a, std::string_view b,
                    bool caseInsensitive) noexcept {
    {
        ElementCursor ca(weights, a);
        ElementCursor cb(weights, b);
        for (;;) {
            TElement ea{};
            TElement eb{};
            const bool hasA = ca.Next(ea);
            const bool hasB = cb.Next(eb);
            if (!hasA || !hasB) {
                // A text that runs out of elements first sorts first. A text whose extra bytes all
                // have no elements still compares equal.
                if (hasA != hasB) return hasA ? 1 : -1;
                break;
            }
            if (ea.Primary != eb.Primary) return ea.Primary < eb.Primary ? -1 : 1;
        }
    }
    // Case-insensitive comparing stops after the primary pass, so texts with equal primaries
    // compare 0.
    if (caseInsensitive) return 0;
    // Equal primaries: both texts have the same number of elements.
    ElementCursor ca(weights, a);
    ElementCursor cb(weights, b);
    TElement ea{};
    TElement eb{};
    // Fresh cursors restart both texts. Equal primaries mean equal element counts, so both cursors
    // end together.
    while (ca.Next(ea) && cb.Next(eb))
        if (ea.Case != eb.Case) return ea.Case < eb.Case ? -1 : 1;
    return 0;
}

// How a byte compare ignores case: not at all, a to z only (locale 0), or through the fixed
// CP1252 case table (engine names).
enum class CaseFold { None, Ascii, Cp1252 };

unsigned char AsciiUpperCase(unsigned char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

unsigned char AsciiLowerCase(unsigned char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The None case leaves the switch and returns the byte unchanged.
unsigned char Fold(CaseFold fold, unsigned char c) noexcept {
    switch (fold) {
        case CaseFold::Ascii:
            return AsciiUpperCase(c);
        case CaseFold::Cp1252:
            return platform::Cp1252UpperCase(c);
        case CaseFold::None:
            break;
    }
    return c;
}

// Byte-order locales (0 and unsupported ids) ignore case for a to z only.
CaseFold ByteOrderFold(bool caseInsensitive) noexcept {
    return caseInsensitive ? CaseFold::Ascii : CaseFold::None;
}

// The count of leading bytes two areas of at least count bytes share, eight at a time.
std::size_t SameBytesBefore(const char* a, const char* b, std::size_t count) noexcept {
    // Full eight-byte words are compared through memcpy, which avoids unaligned loads. The byte
    // loop then finds the exact position inside the first differing word or in the tail. For count
    // 19, bytes 0 to 15 go as two words and bytes 16 to 18 one by one.
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    while (i < count && a[i] == b[i]) ++i;
    return i;
}

// Unsigned bytes over exactly count bytes, optionally folded.
int CompareBytes(const char* a, const char* b, std::size_t count, CaseFold fold) noexcept {
    // Without folding, a single memcmp decides, and its sign is normalised to -1, 0 or 1.
    if (fold == CaseFold::None) {
        if (count == 0) return 0;  // a and b may be null then
        const int c = std::memcmp(a, b, count);
        return c == 0 ? 0 : (c < 0 ? -1 : 1);
    }
    // Texts compared share long starts (names of one folder, a keyword and its spelling).
    for (std::size_t i = SameBytesBefore(a, b, count); i < count; ++i) {
        // Equal bytes fold alike: only differing ones are folded.
        if (a[i] == b[i]) continue;
        const unsigned char x = Fold(fold, static_cast<unsigned char>(a[i]));
        const unsigned char y = Fold(fold, static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Byte order of two texts as null-terminated strings: a text that is a proper beginning of the
// other sorts first.
int CompareByteTexts(std::string_view a, std::string_view b, CaseFold fold) noexcept {
    // Compares over the shorter length first. Only when that prefix is equal does length decide,
    // so "ab" sorts before "abc", and "abc" against "ab" gives 1.
    const int c = CompareBytes(a.data(), b.data(), std::min(a.size(), b.size()), fold);
    if (c != 0) return c;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// CompareByteTexts of the two texts each cut at its first zero byte, in one pass.
int CompareByteTextsToTerminator(std::string_view a, std::string_view b, CaseFold fold) noexcept {
    // Each text ends at its first zero or at its view end, whichever comes first. Bytes after a
    // zero never count, so "ab\0x" equals "ab".
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x == y) {
            // Both texts end at the same zero, so they are equal.
            if (x == 0) return 0;
            continue;
        }
        // A zero in only one text ends that text there, so it sorts first, as a shorter
        // null-terminated string would.
        if (x == 0) return -1;
        if (y == 0) return 1;
        const unsigned char fx = Fold(fold, x);
        const unsigned char fy = Fold(fold, y);
        if (fx != fy) return fx < fy ? -1 : 1;
    }
    // After the common length, a text is finished if its view ended or the next byte is zero. For
    // "ab" against "abc", a ends and b does not, giving -1.
    const bool aEnds = a.size() == n || a[n] == '\0';
    const bool bEnds = b.size() == n || b[n] == '\0';
    if (aEnds == bEnds) return 0;
    return aEnds ? -1 : 1;
}

// The weighted compare is given views cut at their first zero, matching the byte path's terminator
// rule.
std::string_view UpToTerminator(std::string_view text) noexcept {
    const std::size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// The formats of the supported locales, as the original platform reported them. Texts here
// are UTF-8 and become CP1252 when a TLocaleSettings is filled.
struct LocaleFormats {
    std::uint32_t LocaleId;
    const char* CurrencyString;
    std::int32_t CurrencyFormat;
    std::int32_t NegativeCurrencyFormat;
    const char* ThousandSeparator;
    const char* DecimalSeparator;
    std::int32_t CurrencyDecimals;
    const char* DateSeparator;
    const char* ShortDateFormat;
    const char* LongDateFormat;
    const char* AMString;
    const char* PMString;
    bool LeadingZeroHours;
    bool TwentyFourHours;
    const char* MonthNames;  // 12 short names, then 12 long names, separated by "|"
    const char* DayNames;    // 7 short names, then 7 long names, Sunday first
};

constexpr const char* kEnglishMonths =
    "Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec|January|February|March|April|May|June|July|"
    "August|September|October|November|December";
constexpr const char* kEnglishDays =
    "Sun|Mon|Tue|Wed|Thu|Fri|Sat|Sunday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday";
constexpr const char* kGermanMonths =
    "Jan|Feb|Mär|Apr|Mai|Jun|Jul|Aug|Sep|Okt|Nov|Dez|Januar|Februar|März|April|Mai|Juni|Juli|"
    "August|September|Oktober|November|Dezember";
constexpr const char* kGermanDays =
    "So|Mo|Di|Mi|Do|Fr|Sa|Sonntag|Montag|Dienstag|Mittwoch|Donnerstag|Freitag|Samstag";
constexpr const char* kPortugueseMonths =
    "jan|fev|mar|abr|mai|jun|jul|ago|set|out|nov|dez|janeiro|fevereiro|março|abril|maio|junho|"
    "julho|agosto|setembro|outubro|novembro|dezembro";
constexpr const char* kPortugueseDays =
    "dom|seg|ter|qua|qui|sex|sáb|domingo|segunda-feira|terça-feira|quarta-feira|quinta-feira|"
    "sexta-feira|sábado";

// A locale id with no row here gets the fixed ANSI settings from GetLocaleSettings, even if it has
// collation weights.
const LocaleFormats kLocaleFormats[] = {
    {1031, "€", 3, 8, ".", ",", 2, ".", "dd.MM.yyyy", "dddd, d. MMMM yyyy", "", "", true, true,
     kGermanMonths, kGermanDays},
    {1033, "$", 0, 0, ",", ".", 2, "/", "M/d/yyyy", "dddd, MMMM dd, yyyy", "AM", "PM", false, false,
     kEnglishMonths, kEnglishDays},
    {1036, "€", 3, 8, "\u00A0", ",", 2, "/", "dd/MM/yyyy", "dddd d MMMM yyyy", "", "", true, true,
     "janv.|févr.|mars|avr.|mai|juin|juil.|août|sept.|oct.|nov.|déc.|janvier|février|mars|avril|"
     "mai|juin|juillet|août|septembre|octobre|novembre|décembre",
     "dim.|lun.|mar.|mer.|jeu.|ven.|sam.|dimanche|lundi|mardi|mercredi|jeudi|vendredi|samedi"},
    {1040, "€", 3, 8, ".", ",", 2, "/", "dd/MM/yyyy", "dddd d MMMM yyyy", "", "", true, true,
     "gen|feb|mar|apr|mag|giu|lug|ago|set|ott|nov|dic|gennaio|febbraio|marzo|aprile|maggio|giugno|"
     "luglio|agosto|settembre|ottobre|novembre|dicembre",
     "dom|lun|mar|mer|gio|ven|sab|domenica|lunedì|martedì|mercoledì|giovedì|venerdì|sabato"},
    {1046, "R$", 2, 9, ".", ",", 2, "/", "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy", "", "", true,
     true, kPortugueseMonths, kPortugueseDays},
    {2057, "£", 0, 1, ",", ".", 2, "/", "dd/MM/yyyy", "dd MMMM yyyy", "AM", "PM", true, true,
     kEnglishMonths, kEnglishDays},
    {2070, "€", 3, 8, "\u00A0", ",", 2, "/", "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy", "", "",
     true, true, kPortugueseMonths, kPortugueseDays},
    {3082, "€", 3, 8, ".", ",", 2, "/", "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy", "", "", false,
     true,
     "ene|feb|mar|abr|may|jun|jul|ago|sep|oct|nov|dic|enero|febrero|marzo|abril|mayo|junio|julio|"
     "agosto|septiembre|octubre|noviembre|diciembre",
     "dom|lun|mar|mié|jue|vie|sáb|domingo|lunes|martes|miércoles|jueves|viernes|sábado"},
    {kGermanPhoneBookLocaleId, "€", 3, 8, ".", ",", 2, ".", "dd.MM.yyyy", "dddd, d. MMMM yyyy", "",
     "", true, true, kGermanMonths, kGermanDays},
};

// Takes the first byte of the CP1252 conversion, or '\0' when the conversion is empty.
char OneChar(const char* utf8) {
    const std::string text = platform::Utf8ToCp1252(utf8);
    return text.empty() ? '\0' : text[0];
}

template <std::size_t N, std::size_t M>
void SplitNames(const char* utf8, std::array<std::string, N>& shortNames,
                std::array<std::string, M>& longNames) {
    static_assert(N == M);
    std::string_view rest(utf8);
    // Reads exactly 2N names: the first N go to the short array and the rest to the long array.
    // Once no bar remains, the remainder becomes an empty view, so any names the text lacks are
    // filled from empty text.
    for (std::size_t i = 0; i < 2 * N; ++i) {
        const std::size_t bar = rest.find('|');
        const std::string name = platform::Utf8ToCp1252(rest.substr(0, bar));
        (i < N ? shortNames[i] : longNames[i - N]) = name;
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
}

void FillAnsiSettings(TLocaleSettings& s) {
    // Resets every field first, so nothing from an earlier fill survives. The clear of
    // CurrencyString is then a no-op.
    s = TLocaleSettings{};
    s.CurrencyString.clear();
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 0;
    s.ThousandSeparator = ',';
    s.DecimalSeparator = '.';
    s.CurrencyDecimals = 2;
    s.DateSeparator = '-';
    s.ShortDateFormat = "yyyy-mm-dd";
    s.LongDateFormat = "dddd, mmmm dd, yyyy";
    s.TimeSeparator = ':';
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    s.ShortTimeFormat = "hh:mm AMPM";
    s.LongTimeFormat = "hh:mm:ss AMPM";
    SplitNames(kEnglishMonths, s.ShortMonthNames, s.LongMonthNames);
    SplitNames(kEnglishDays, s.ShortDayNames, s.LongDayNames);
}

// Starts from a default TLocaleSettings. The CP1252 texts and single separators are converted from
// the UTF-8 row, and the integer formats are narrowed to uint8.
void FillSettings(const LocaleFormats& f, TLocaleSettings& s) {
    s = TLocaleSettings{};
    s.CurrencyString = platform::Utf8ToCp1252(f.CurrencyString);
    s.CurrencyFormat = static_cast<std::uint8_t>(f.CurrencyFormat);
    s.NegCurrFormat = static_cast<std::uint8_t>(f.NegativeCurrencyFormat);
    s.ThousandSeparator = OneChar(f.ThousandSeparator);
    s.DecimalSeparator = OneChar(f.DecimalSeparator);
    s.CurrencyDecimals = static_cast<std::uint8_t>(f.CurrencyDecimals);
    s.DateSeparator = OneChar(f.DateSeparator);
    s.ShortDateFormat = platform::Utf8ToCp1252(f.ShortDateFormat);
    s.LongDateFormat = platform::Utf8ToCp1252(f.LongDateFormat);
    s.TimeSeparator = ':';
    s.TimeAMString = platform::Utf8ToCp1252(f.AMString);
    s.TimePMString = platform::Utf8ToCp1252(f.PMString);
    // Both time formats are built from two flags. The row for 1033 (false, false) gives "h:mm
    // AMPM" and "h:mm:ss AMPM", while rows with both flags true give "hh:mm" and "hh:mm:ss".
    const std::string hour = f.LeadingZeroHours ? "hh" : "h";
    const std::string suffix = f.TwentyFourHours ? "" : " AMPM";
    s.ShortTimeFormat = hour + ":mm" + suffix;
    s.LongTimeFormat = hour + ":mm:ss" + suffix;
    SplitNames(f.MonthNames, s.ShortMonthNames, s.LongMonthNames);
    SplitNames(f.DayNames, s.ShortDayNames, s.LongDayNames);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Compare and case routines

bool HasCollationForLocale(std::uint32_t localeId) noexcept {
    return WeightsOf(localeId) != nullptr;
}

// Locales with weights compare collation elements of the texts cut at their first zero. All other
// ids compare bytes, folding a to z only when case is ignored.
int LocaleCompareText(std::uint32_t localeId, std::string_view text1, std::string_view text2,
                      bool caseInsensitive) {
    if (const TByteWeights* weights = WeightsOf(localeId))
        return CompareWeighted(weights, UpToTerminator(text1), UpToTerminator(text2),
                               caseInsensitive);
    return CompareByteTextsToTerminator(text1, text2, ByteOrderFold(caseInsensitive));
}

// A prefixLength of 0 means the whole texts. Otherwise the weighted path reads each text up to its
// first zero or prefixLength bytes, whichever is shorter.
int LocaleCompareStr(std::uint32_t localeId, const char* text1, const char* text2,
                     bool caseInsensitive, std::size_t prefixLength) {
    if (prefixLength == 0)
        return LocaleCompareText(localeId, std::string_view(text1), std::string_view(text2),
                                 caseInsensitive);
    if (const TByteWeights* weights = WeightsOf(localeId))
        return CompareWeighted(weights, std::string_view(text1, ::strnlen(text1, prefixLength)),
                               std::string_view(text2, ::strnlen(text2, prefixLength)),
                               caseInsensitive);
    // The byte path compares exactly prefixLength bytes of both texts, with no stop at a zero.
    return CompareBytes(text1, text2, prefixLength, ByteOrderFold(caseInsensitive));
}

// Two bytes that both lack collation elements compare equal under a weighted locale.
int LocaleCompareChar(std::uint32_t localeId, unsigned char c1, unsigned char c2) noexcept {
    if (const TByteWeights* weights = WeightsOf(localeId)) {
        const char a = static_cast<char>(c1);
        const char b = static_cast<char>(c2);
        return CompareWeighted(weights, std::string_view(&a, 1), std::string_view(&b, 1), false);
    }
    return c1 == c2 ? 0 : (c1 < c2 ? -1 : 1);
}

// Every supported locale cases CP1252 like the fixed case table (the generator checks this
// against ICU), so one table serves all of them. Locale 0 (and an id without a table) cases a to
// z only: accented letters stay as they are.
namespace {

template <typename Text>
void MapCase(std::uint32_t localeId, Text& text, bool upper) noexcept {
    // The table choice is made once per call rather than per byte, and the lambda applies it to
    // every byte.
    const bool table = WeightsOf(localeId) != nullptr;
    const auto map = [&](unsigned char c) {
        if (table) return upper ? platform::Cp1252UpperCase(c) : platform::Cp1252LowerCase(c);
        return upper ? AsciiUpperCase(c) : AsciiLowerCase(c);
    };
    // The char* form stops at the first zero. The std::string form maps every byte of the string,
    // embedded zeros included.
    if constexpr (std::is_same_v<Text, char*>) {
        for (char* p = text; *p != '\0'; ++p)
            *p = static_cast<char>(map(static_cast<unsigned char>(*p)));
    } else {
        for (char& c : text) c = static_cast<char>(map(static_cast<unsigned char>(c)));
    }
}

}  // namespace

void LocaleUpperCase(std::uint32_t localeId, char* text) noexcept {
    MapCase(localeId, text, true);
}

void LocaleLowerCase(std::uint32_t localeId, char* text) noexcept {
    MapCase(localeId, text, false);
}

void LocaleUpperCase(std::uint32_t localeId, std::string& text) noexcept {
    MapCase(localeId, text, true);
}

void LocaleLowerCase(std::uint32_t localeId, std::string& text) noexcept {
    MapCase(localeId, text, false);
}

// Always case-insensitive through the CP1252 table, whatever the locale. The texts are not cut at
// zeros, and on an equal common part the shorter text sorts first.
int CompareShortText(std::string_view text1, std::string_view text2) noexcept {
    return CompareByteTexts(text1, text2, CaseFold::Cp1252);
}

// ---------------------------------------------------------------------------------------------
// TDataLocale

TDataLocale::TDataLocale(TDataEngine* engine, std::uint32_t localeId, platform::ShortString name,
                         platform::ShortString shortName)
    : engine_(engine), localeId_(localeId), name_(name), shortName_(shortName) {}

// The table is built on first use and then cached. Later calls return the same table without
// rebuilding it.
const TCollationTable& TDataLocale::CollationTable() {
    if (!tableBuilt_) BuildCollationTable();
    return collationTable_;
}

// Starts as the identity, so bytes below kFirstCollatedByte, and every byte of a locale without
// weights, keep their own position.
void TDataLocale::BuildCollationTable() {
    for (std::size_t i = 0; i < kCollationTableSize; ++i)
        collationTable_[i] = static_cast<unsigned char>(i);
    if (const TByteWeights* weights = WeightsOf(localeId_)) {
        // Equal characters are placed by accent order, then by byte value, so the table is the
        // same on every run.
        std::sort(collationTable_.begin() + kFirstCollatedByte, collationTable_.end(),
                  [&](unsigned char a, unsigned char b) {
                      // The primary order is decided first. Case is also considered, since
                      // LocaleCompareChar compares case-sensitively.
                      const int c = LocaleCompareChar(localeId_, a, b);
                      if (c != 0) return c < 0;
                      if (weights[a].AccentOrder != weights[b].AccentOrder)
                          return weights[a].AccentOrder < weights[b].AccentOrder;
                      return a < b;
                  });
    }
    tableBuilt_ = true;
}

// ---------------------------------------------------------------------------------------------
// TLocaleList

void TLocaleList::BuildLocaleList(TDataEngine* engine) {
    // Rebuilding discards any earlier list. The extra reserved slot is for the ANSI entry inserted
    // at the front.
    locales_.clear();
    locales_.reserve(kLocaleDefinitionCount + 1);
    for (std::size_t i = 0; i < kLocaleDefinitionCount; ++i) {
        const collation::TLocaleDefinition& d = kLocaleDefinitions[i];
        locales_.emplace_back(engine, d.LocaleId, platform::ShortString(d.Name),
                              platform::ShortString(d.ShortName));
    }
    // By name, case-sensitively; equal names (there are none) keep the order of their ids.
    std::stable_sort(
        locales_.begin(), locales_.end(), [](const TDataLocale& a, const TDataLocale& b) {
            return CompareByteTexts(a.Name().view(), b.Name().view(), CaseFold::None) < 0;
        });
    // Inserted after sorting, so the ANSI locale is always first whatever its name.
    locales_.emplace(locales_.begin(), engine, kAnsiLocaleId,
                     platform::ShortString(kAnsiLocaleName),
                     platform::ShortString(kAnsiLocaleShortName));
}

// Locale 0 is supported even though it has no weight table.
bool TLocaleList::IsLocaleSupported(std::uint32_t localeId) noexcept {
    return localeId == kAnsiLocaleId || HasCollationForLocale(localeId);
}

bool TLocaleList::LocaleNameExists(std::string_view name) const noexcept {
    return std::any_of(locales_.begin(), locales_.end(), [&](const TDataLocale& l) {
        return CompareShortText(l.Name().view(), name) == 0;
    });
}

// Names are matched case-insensitively through CP1252, and the first match wins. An unknown name
// yields kAnsiLocaleId rather than an error.
std::uint32_t TLocaleList::GetLocaleId(std::string_view name) const noexcept {
    for (const TDataLocale& l : locales_)
        if (CompareShortText(l.Name().view(), name) == 0) return l.LocaleId();
    return kAnsiLocaleId;
}

// Copies the cached table of the first list entry with this id. This builds the table on first
// request.
void TLocaleList::GetCollationTable(std::uint32_t localeId, TCollationTable& table) {
    for (TDataLocale& l : locales_)
        if (l.LocaleId() == localeId) {
            table = l.CollationTable();
            return;
        }
    // An unknown locale collates by byte value.
    for (std::size_t i = 0; i < kCollationTableSize; ++i) table[i] = static_cast<unsigned char>(i);
}

// Linear search of the formats table. Unmatched ids fall back to the ANSI settings.
void TLocaleList::GetLocaleSettings(std::uint32_t localeId, TLocaleSettings& settings) {
    for (const LocaleFormats& f : kLocaleFormats)
        if (f.LocaleId == localeId) {
            FillSettings(f, settings);
            return;
        }
    FillAnsiSettings(settings);
}

// ---------------------------------------------------------------------------------------------
// TLocaleStringList

int CompareLocaleListItems(std::uint32_t localeId, std::string_view item1, std::string_view item2) {
    // List items always compare case-insensitively, cut at their first zero.
    return LocaleCompareText(localeId, item1, item2, true);
}

void TLocaleStringList::SetLocaleID(std::uint32_t localeId) {
    // Unchanged ids do nothing. A change re-sorts a sorted list, since item order depends on the
    // locale.
    if (localeId_ == localeId) return;
    localeId_ = localeId;
    if (Sorted()) Sort();
}

int TLocaleStringList::CompareStrings(std::string_view a, std::string_view b) const {
    return CompareLocaleListItems(localeId_, a, b);
}

void TLocaleStringList::Sort() {
    platform::TStringList::Sort();
}

// A lower-bound binary search from low. On a match with dupAccept, it keeps searching left and
// ends on the first equal item. Otherwise it stops at the matching item it reached. When nothing
// matches, index is where text would be inserted. For [a, b, b, c] and "b" with dupAccept, it ends
// with found true and index 1.
template <typename Compare>
bool TLocaleStringList::Search(int low, int& index, Compare compare) const {
    int high = Count() - 1;
    bool found = false;
    while (low <= high) {
        // Written this way so that low + high cannot overflow.
        const int mid = low + (high - low) / 2;
        const int c = compare(std::string_view(Strings(mid)));
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0) {
                found = true;
                // Setting low to mid makes low exceed high, which ends the loop with index at this
                // match.
                if (Duplicates() != platform::TDuplicates::dupAccept) low = mid;
            }
        }
    }
    index = low;
    return found;
}

bool TLocaleStringList::Find(std::string_view text, int& index) const {
    return Search(0, index, [&](std::string_view item) {
        return CompareLocaleListItems(localeId_, item, text);
    });
}

// An entry ending in '*' matches any text that starts with the entry's remaining bytes. For
// "abc*", the text "abcdef" matches, while "ab" is compared whole and sorts before it.
bool TLocaleStringList::FindPrefix(std::string_view text, int& index) const {
    return Search(0, index, [&](std::string_view item) {
        if (!item.empty() && item.back() == '*') {
            // Over the entry's length less one; a shorter text is compared whole.
            item.remove_suffix(1);
            return LocaleCompareText(localeId_, item, text.substr(0, item.size()), true);
        }
        return CompareLocaleListItems(localeId_, item, text);
    });
}

// A negative length counts as 0, which makes every item equal. The search starts at the caller's
// index clamped to 0 through Count.
bool TLocaleStringList::FindPartial(std::string_view text, int& index, int length) const {
    const std::size_t n = static_cast<std::size_t>(std::max(length, 0));
    const int start = std::clamp(index, 0, Count());
    return Search(start, index, [&](std::string_view item) {
        // Only the first n bytes of both item and text take part, before cutting at zero.
        return LocaleCompareText(localeId_, item.substr(0, n), text.substr(0, n), true);
    });
}

bool SameLocaleStringLists(std::uint32_t localeId, const platform::TStringList* list1,
                           const platform::TStringList* list2) {
    // Two null lists are equal and one null list is not. Otherwise items are compared position by
    // position, case-insensitively under the given locale.
    if (list1 == nullptr || list2 == nullptr) return list1 == list2;
    if (list1->Count() != list2->Count()) return false;
    for (int i = 0; i < list1->Count(); ++i)
        if (CompareLocaleListItems(localeId, list1->Strings(i), list2->Strings(i)) != 0)
            return false;
    return true;
}

}  // namespace engine::storage
