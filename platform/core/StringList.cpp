// The string list (see StringList.h).
#include "platform/core/StringList.h"

#include <algorithm>
#include <array>

#include "platform/core/Cp1252.h"

namespace platform {

namespace {

// One code point of UTF-8 text at pos (advancing pos); a malformed byte stands for itself,
// placed above every real code point so that the order stays total and deterministic.
char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
    // The lead byte's high bits give a length of 1 to 4; only that pattern and the 10xxxxxx
    // continuation bytes are checked.
    const auto lead = static_cast<unsigned char>(text[pos]);
    constexpr char32_t kMalformedBase = 0x110000;
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07;
    } else {
        // A stray continuation byte or a lead of 0xF8..0xFF is malformed: byte 0x80 becomes
        // 0x110080, past every real code point.
        ++pos;
        return kMalformedBase + lead;
    }
    // A sequence cut off by the end of the text is malformed; only the lead is consumed, so the
    // bytes after it are read again on their own.
    if (text.size() - pos < length) {
        ++pos;
        return kMalformedBase + lead;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[pos + k]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return kMalformedBase + lead;
        }
        // Example: bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (next & 0x3F);
    }
    pos += length;
    return cp;
}

char32_t FoldCase(char32_t cp) {
    // '?' is also what the CP1252 lookup answers for an unmappable code point, so a real '?'
    // returns early to keep the two apart.
    if (cp == '?') return cp;
    const unsigned char byte = CodePointToCp1252(cp);
    if (byte == '?') return cp;  // not a CP1252 character: compares as it is
    // Maps through the CP1252 byte and the case table back to a code point, so both cases of a
    // letter meet at one value.
    return Cp1252ToCodePoint(Cp1252UpperCase(byte));
}

// FoldCase of each ASCII character, worked out once.
const std::array<char32_t, 0x80>& AsciiFolds() {
    // Filled on the first call; the ASCII paths below read it instead of calling FoldCase for each
    // byte.
    static const std::array<char32_t, 0x80> folds = [] {
        std::array<char32_t, 0x80> table{};
        for (char32_t c = 0; c < 0x80; ++c) table[c] = FoldCase(c);
        return table;
    }();
    return folds;
}

int CompareFolded(std::string_view a, std::string_view b) {
    const std::array<char32_t, 0x80>& ascii = AsciiFolds();
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto p = static_cast<unsigned char>(a[i]);
        const auto q = static_cast<unsigned char>(b[j]);
        char32_t x = 0;
        char32_t y = 0;
        // Takes the table path only when both bytes are ASCII; otherwise each side decodes a whole
        // code point, so a multibyte character is compared whole with whatever starts at the other
        // position.
        if (p < 0x80 && q < 0x80) {
            x = ascii[p];
            y = ascii[q];
            ++i;
            ++j;
        } else {
            x = FoldCase(NextCodePoint(a, i));
            y = FoldCase(NextCodePoint(b, j));
        }
        // Malformed bytes sort after all real characters, because NextCodePoint places them above
        // 0x10FFFF.
        if (x != y) return x < y ? -1 : 1;
    }
    // With equal prefixes the longer text sorts after, so "ab" comes before "ABC".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

int CompareText(std::string_view a, std::string_view b) {
    return CompareFolded(a, b);
}

std::uint64_t FoldedTextHash(std::string_view text) {
    const std::array<char32_t, 0x80>& ascii = AsciiFolds();
    // Each folded code point is XORed in whole, not byte by byte, along the same fold as
    // CompareFolded, so texts CompareText calls equal produce the same sequence and hash.
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a over the folded code points
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char32_t folded = 0;
        if (byte < 0x80) {
            folded = ascii[byte];
            ++i;
        } else {
            folded = FoldCase(NextCodePoint(text, i));
        }
        hash = (hash ^ folded) * 1099511628211ULL;
    }
    return hash;
}

namespace {

constexpr const char* kSortedListError = "Operation not allowed on sorted list";
constexpr const char* kDuplicateError = "String list does not allow duplicates";

}  // namespace

// Copies the options and items but neither OnChange nor the update state, so a copy starts with no
// handler and outside any bracket.
TStringList::TStringList(const TStringList& other)
    : items_(other.items_),
      sorted_(other.sorted_),
      caseSensitive_(other.caseSensitive_),
      duplicates_(other.duplicates_) {}

TStringList& TStringList::operator=(const TStringList& other) {
    if (this != &other) {
        // The options are set first so that Assign re-sorts the items under the copied rules; this
        // list's OnChange is kept and fires.
        sorted_ = other.sorted_;
        caseSensitive_ = other.caseSensitive_;
        duplicates_ = other.duplicates_;
        Assign(other);
    }
    return *this;
}

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) {
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    }
}

void TStringList::CheckNotSorted() const {
    if (sorted_) throw EStringListError(kSortedListError);
}

const std::string& TStringList::Strings(int index) const {
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].text;
}

void TStringList::SetString(int index, std::string text) {
    CheckNotSorted();
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].text = std::move(text);
    Changed();
}

std::intptr_t TStringList::Objects(int index) const {
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].object;
}

void TStringList::SetObject(int index, std::intptr_t object) {
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].object = object;
    Changed();
}

int TStringList::Add(std::string text) {
    return AddObject(std::move(text), 0);
}

int TStringList::AddObject(std::string text, std::intptr_t object) {
    // Unsorted lists append at the end; sorted lists insert at the index Find gives.
    int index = Count();
    if (sorted_) {
        if (Find(text, index)) {
            // dupIgnore answers the existing line's index without adding; dupAccept falls through
            // and inserts before the first equal line.
            if (duplicates_ == TDuplicates::dupIgnore) return index;
            if (duplicates_ == TDuplicates::dupError) throw EStringListError(kDuplicateError);
        }
    }
    InsertItem(index, std::move(text), object);
    return index;
}

void TStringList::AddStrings(const TStringList& other) {
    // Iterating other.items_ directly while appending to that same vector would invalidate the
    // iterators.
    const std::vector<Item> copy = other.items_;  // other may be this list
    BeginUpdate();
    try {
        for (const Item& item : copy) AddObject(item.text, item.object);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStringList::Insert(int index, std::string text) {
    InsertObject(index, std::move(text), 0);
}

void TStringList::InsertObject(int index, std::string text, std::intptr_t object) {
    CheckNotSorted();
    if (index < 0 || index > Count()) {
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    }
    InsertItem(index, std::move(text), object);
}

void TStringList::InsertItem(int index, std::string text, std::intptr_t object) {
    items_.insert(items_.begin() + index, Item{std::move(text), object});
    Changed();
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    items_.erase(items_.begin() + index);
    Changed();
}

void TStringList::Clear() {
    // Clearing an empty list raises no OnChange.
    if (items_.empty()) return;
    items_.clear();
    Changed();
}

void TStringList::Exchange(int index1, int index2) {
    CheckNotSorted();
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(items_[static_cast<std::size_t>(index1)], items_[static_cast<std::size_t>(index2)]);
    Changed();
}

void TStringList::Assign(const TStringList& other) {
    // Items are copied wholesale and then only sorted, so duplicates in other remain even in a
    // sorted dupIgnore list.
    if (this == &other) return;
    BeginUpdate();
    items_ = other.items_;
    if (sorted_)
        SortWith([this](std::string_view a, std::string_view b) { return CompareStrings(a, b); });
    // Runs inside its own bracket, so OnChange fires once at EndUpdate, or later when the caller
    // holds an outer bracket.
    Changed();
    EndUpdate();
}

int TStringList::IndexOf(std::string_view text) const {
    if (sorted_) {
        int index = 0;
        return Find(text, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i) {
        if (CompareStrings(items_[static_cast<std::size_t>(i)].text, text) == 0) return i;
    }
    return -1;
}

bool TStringList::Find(std::string_view text, int& index) const {
    int low = 0;
    int high = Count() - 1;
    bool found = false;
    while (low <= high) {
        // Takes the midpoint without adding low and high together, so the sum cannot overflow.
        const int mid = low + (high - low) / 2;
        const int c = CompareStrings(items_[static_cast<std::size_t>(mid)].text, text);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0) {
                found = true;
                // Without dupAccept, low = mid ends the loop at once because high is now mid - 1,
                // leaving index on that line; with dupAccept the search continues left to the
                // first equal line.
                if (duplicates_ != TDuplicates::dupAccept) low = mid;
            }
        }
    }
    // Example: with items A, C, E and text D, low ends at 2, so D would insert before E.
    index = low;
    return found;
}

void TStringList::SortWith(const TCompare& compare) {
    // The sort is stable, so equal lines keep their relative order.
    std::stable_sort(items_.begin(), items_.end(), [&compare](const Item& a, const Item& b) {
        return compare(a.text, b.text) < 0;
    });
}

void TStringList::Sort() {
    // Fewer than two lines cannot change order, so no OnChange is raised.
    if (items_.size() < 2) return;
    SortWith([this](std::string_view a, std::string_view b) { return CompareStrings(a, b); });
    Changed();
}

void TStringList::CustomSort(const TCompare& compare) {
    if (items_.size() < 2) return;
    SortWith(compare);
    Changed();
}

void TStringList::SetSorted(bool sorted) {
    if (sorted_ == sorted) return;
    // Sorts before setting the flag; turning sorting off leaves the order as it is.
    if (sorted) Sort();
    sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive) {
    if (caseSensitive_ == caseSensitive) return;
    caseSensitive_ = caseSensitive;
    // A sorted list re-sorts, since an order under the old case rule may not hold under the new
    // one.
    if (sorted_) Sort();
}

std::string TStringList::Text() const {
    std::string out;
    for (const Item& item : items_) {
        out += item.text;
        // Every line, the last one too, ends with CR LF; an empty list gives an empty text.
        out += "\r\n";
    }
    return out;
}

void TStringList::SetText(std::string_view text) {
    BeginUpdate();
    try {
        // Clearing inside the bracket merges its OnChange with the one from the adds.
        Clear();
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = start;
            while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
            Add(std::string(text.substr(start, end - start)));
            // CR LF counts as one break, while a lone CR or LF also ends a line: "a\r\rb" gives a,
            // an empty line, then b, and a final break adds no empty line.
            if (end < text.size() && text[end] == '\r') ++end;
            if (end < text.size() && text[end] == '\n') ++end;
            start = end;
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStringList::BeginUpdate() {
    // The flag resets only at the outermost BeginUpdate, so nested brackets share one pending
    // change.
    if (updateCount_ == 0) changedInUpdate_ = false;
    ++updateCount_;
}

void TStringList::EndUpdate() {
    // An unmatched EndUpdate is ignored instead of driving the count below zero.
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0 && changedInUpdate_) {
        // The flag is cleared before OnChange runs, so a handler that opens its own bracket starts
        // clean.
        changedInUpdate_ = false;
        if (OnChange) OnChange(*this);
    }
}

void TStringList::Changed() {
    if (updateCount_ > 0) {
        changedInUpdate_ = true;
    } else if (OnChange) {
        OnChange(*this);
    }
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
    if (caseSensitive_) {
        // char_traits<char> orders by unsigned byte value, and the result is clamped to -1, 0 or
        // 1.
        const int c = a.compare(b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return CompareFolded(a, b);
}

}  // namespace platform
