// Keys of the current index: building, comparing, filling, stepping; bookmarks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/KeyBytes.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Locales.h"
#include "engine/storage/Support.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

int Sign(int value) noexcept {
    return (value > 0) - (value < 0);
}

}  // namespace

// ---- Building ----

void TDataCursor::BuildKey(const std::uint8_t* record, std::uint8_t* key) {
    BuildKeyFor(index_, record, key);
}

void TDataCursor::BuildKeyFor(const TCursorIndex& index, const std::uint8_t* record,
                              std::uint8_t* key) {
    std::memset(key, 0, index.KeyLength);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index.FieldCount; ++i) {
        const TFieldDescriptor& field = index.Fields[i];
        const std::size_t keySize = index.KeySizes[i];
        if (offset + keySize + 1 > index.KeyLength) break;
        // The hidden fields (RecordID, RecordHash) have no presence byte and always a value.
        const bool hidden = field.Number < 0;
        const std::uint8_t* value = hidden ? record + field.Offset : record + field.Offset + 1;
        key[offset] = hidden || record[field.Offset] != 0 ? 1 : 0;
        const std::size_t valueSize = field.PhysicalSize;
        // Only a text cased for the key is changed in place: any other value is read where
        // the record holds it.
        std::uint8_t* source = const_cast<std::uint8_t*>(value);
        if (field.DataType == TFieldDataType::String && index.CaseInsensitive) {
            std::memcpy(keyValue_.data(), value, valueSize);
            source = keyValue_.data();
        }
        EncodeKeyField(field, std::span<std::uint8_t>(source, valueSize),
                       std::span<std::uint8_t>(key + offset + 1, keySize), localeId_,
                       index.CaseInsensitive);
        offset += keySize + 1;
    }
    if (!index.Unique && offset + kRecordIdSuffixLength <= index.KeyLength) {
        EncodeIntegerKey(LoadI32LE(record + 5),
                         std::span<std::uint8_t, 4>(key + offset, kRecordIdSuffixLength));
    }
}

// Whether two record images may give index `number` different keys: false only when every
// byte its key is built from (the key fields, and the RecordID a non-unique key ends in) is
// the same in both.
bool TDataCursor::KeyBytesDiffer(int number, const std::uint8_t* a,
                                 const std::uint8_t* b) const {
    if (number < 0 || number >= kTextIndexNumber) return true;
    TDataTable& table = const_cast<TDataCursor*>(this)->OpenTable();
    const TIndexDescriptor& def = table.GetIndexDef(number);
    const std::size_t count = std::min<std::size_t>(def.FieldCount, kMaxIndexFields);
    for (std::size_t i = 0; i < count; ++i) {
        const TFieldDescriptor* field = table.DataFile().FindFieldDefByNumber(def.FieldNumbers[i]);
        if (field == nullptr) return true;
        // A visible field's presence byte, then its value (BuildKey).
        const std::size_t length = field->PhysicalSize + (field->Number < 0 ? 0u : 1u);
        if (std::memcmp(a + field->Offset, b + field->Offset, length) != 0) return true;
    }
    return def.Unique == 0 &&
           std::memcmp(a + kRecordIdOffset, b + kRecordIdOffset, kRecordIdSuffixLength) != 0;
}

// The key of the current record (built from the current-record buffer) equals key over
// length bytes.
bool TDataCursor::KeyMatchesCurrent(const std::uint8_t* key, std::size_t length) {
    BuildKey(currentRecord_->Data(), keyScratch_.data());
    return CompareKeys(keyScratch_.data(), key, length) == 0;
}

// ---- Comparing ----

// -1, 0 or 1 for two keys of the current index over their first `length` bytes. Keys of an
// index without descending fields and without locale text compare as plain bytes.
int TDataCursor::CompareKeys(const std::uint8_t* a, const std::uint8_t* b,
                             std::size_t length) const {
    // An empty comparison (no key part asked for) is equal, whatever the pointers hold.
    if (length == 0) return 0;
    if (index_.ByteOrdered) return CompareKeyBytes(a, b, length);
    if (indexNumber_ == kTextIndexNumber) {
        const std::size_t head = std::min<std::size_t>(length, kTextKeyWordStart);
        if (int r = Sign(std::memcmp(a, b, head)); r != 0 || length <= kTextKeyWordStart) return r;
        const std::size_t word = std::min(length - kTextKeyWordStart, kTextKeyWordLength);
        if (int r = LocaleCompareStr(localeId_, reinterpret_cast<const char*>(a) + 3,
                                     reinterpret_cast<const char*>(b) + 3, false, word);
            r != 0) {
            return Sign(r);
        }
        if (length <= kTextKeyRecordStart) return 0;
        return Sign(std::memcmp(a + kTextKeyRecordStart, b + kTextKeyRecordStart,
                                length - kTextKeyRecordStart));
    }
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index_.FieldCount && offset < length; ++i) {
        const bool descending = index_.FieldDescending[i] != 0;
        const std::size_t keySize = index_.KeySizes[i];
        if (localeId_ != 0 && index_.Fields[i].DataType == TFieldDataType::String) {
            if (a[offset] != b[offset]) {
                const int r = a[offset] > b[offset] ? 1 : -1;
                return descending ? -r : r;
            }
            const std::size_t count = std::min(keySize, length - offset - 1);
            if (count > 0) {
                int r = Sign(
                    LocaleCompareStr(localeId_, reinterpret_cast<const char*>(a + offset + 1),
                                     reinterpret_cast<const char*>(b + offset + 1), false, count));
                if (r != 0) return descending ? -r : r;
            }
            offset += count + 1;
        } else {
            const std::size_t count = std::min(keySize + 1, length - offset);
            int r = Sign(std::memcmp(a + offset, b + offset, count));
            if (r != 0) return descending ? -r : r;
            offset += count;
        }
    }
    if (offset < length) return Sign(std::memcmp(a + offset, b + offset, length - offset));
    return 0;
}

// ---- Byte roles ----

TFieldDataType TDataCursor::KeyByteType(std::size_t position) const {
    if (indexNumber_ == kTextIndexNumber) {
        if (position <= 3) return TFieldDataType::Word;
        if (position < kTextKeyRecordStart) return TFieldDataType::String;
        return TFieldDataType::Integer;
    }
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index_.FieldCount; ++i) {
        offset += index_.KeySizes[i] + 1u;
        if (position < offset) return index_.Fields[i].DataType;
    }
    return TFieldDataType::Integer;
}

bool TDataCursor::KeyByteDescending(std::size_t position) const {
    if (indexNumber_ == kTextIndexNumber) return false;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index_.FieldCount; ++i) {
        offset += index_.KeySizes[i] + 1u;
        if (position < offset) return index_.FieldDescending[i] != 0;
    }
    return false;
}

// ---- Collation steps ----

int TDataCursor::CollationIndex(std::uint8_t c) const noexcept {
    for (std::size_t i = 0; i < collation_.size(); ++i) {
        if (collation_[i] == c) return static_cast<int>(i);
    }
    return 0;
}

std::uint8_t TDataCursor::NextCollationChar(std::uint8_t c) const noexcept {
    std::size_t i = static_cast<std::size_t>(CollationIndex(c)) + 1;
    while (i < collation_.size() && CompareLocaleChars(localeId_, collation_[i], c) == 0) ++i;
    return collation_[std::min<std::size_t>(i, collation_.size() - 1)];
}

std::uint8_t TDataCursor::PriorCollationChar(std::uint8_t c) const noexcept {
    int i = CollationIndex(c) - 1;
    while (i >= 0 &&
           CompareLocaleChars(localeId_, collation_[static_cast<std::size_t>(i)], c) == 0) {
        --i;
    }
    return collation_[static_cast<std::size_t>(std::max(i, 0))];
}

bool TDataCursor::IsLowestChar(std::uint8_t c) const noexcept {
    return CompareLocaleChars(localeId_, c, collation_.front()) == 0;
}

bool TDataCursor::IsHighestChar(std::uint8_t c) const noexcept {
    return CompareLocaleChars(localeId_, c, collation_.back()) == 0;
}

// ---- Filling ----

namespace {

// The fill byte of a field for the lowest (low) or highest key.
std::uint8_t FillByte(bool low, bool descending, bool text, const TCollationTable& collation) {
    const bool lowest = low != descending;
    if (text) return lowest ? collation.front() : collation.back();
    return lowest ? 0x00 : 0xFF;
}

}  // namespace

void TDataCursor::FillKeyEdge(std::uint8_t* key, std::size_t position, bool lowest) const {
    if (indexNumber_ == kTextIndexNumber) {
        const std::size_t from = kTextKeyWordStart + (position > 0 ? position - 1 : 0);
        if (from < kTextKeyRecordStart) {
            std::memset(key + from, lowest ? collation_.front() : collation_.back(),
                        kTextKeyRecordStart - from);
        }
        std::memset(key + kTextKeyRecordStart, 0, kTextKeyLength - kTextKeyRecordStart);
        return;
    }
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index_.FieldCount; ++i) {
        const std::size_t end = offset + index_.KeySizes[i] + 1u;
        if (end > position) {
            const std::size_t from = std::max(position, offset);
            std::memset(key + from,
                        FillByte(lowest, index_.FieldDescending[i] != 0,
                                 index_.Fields[i].DataType == TFieldDataType::String, collation_),
                        end - from);
        }
        offset = end;
    }
    const std::size_t from = std::max(offset, position);
    if (from < index_.KeyLength) std::memset(key + from, 0, index_.KeyLength - from);
}

void TDataCursor::FillKeyLow(std::uint8_t* key, std::size_t position) const {
    FillKeyEdge(key, position, true);
}

void TDataCursor::FillKeyHigh(std::uint8_t* key, std::size_t position) const {
    FillKeyEdge(key, position, false);
}

void TDataCursor::MakeLowestKey(std::uint8_t* key) const {
    if (indexNumber_ == kTextIndexNumber) {
        std::memset(key, 0, kTextKeyLength);
        std::memset(key + kTextKeyWordStart, collation_.front(), kTextKeyWordLength);
        return;
    }
    FillKeyLow(key, 0);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index_.FieldCount; ++i) {
        key[offset] = index_.FieldDescending[i] != 0 ? 1 : 0;
        offset += index_.KeySizes[i] + 1u;
    }
}

void TDataCursor::MakeHighestKey(std::uint8_t* key) const {
    if (indexNumber_ == kTextIndexNumber) {
        std::memset(key, 0, kTextKeyLength);
        std::memset(key + kTextKeyWordStart, collation_.back(), kTextKeyWordLength);
        return;
    }
    FillKeyHigh(key, 0);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index_.FieldCount; ++i) {
        key[offset] = index_.FieldDescending[i] != 0 ? 0 : 1;
        offset += index_.KeySizes[i] + 1u;
    }
}

// ---- Stepping ----

// Steps the key by one unit at the position, carrying into the bytes before it. A byte falls when
// the key rises over a descending field or falls over an ascending one, and rises otherwise.
void TDataCursor::StepKeyAt(std::uint8_t* key, std::size_t position, std::size_t length,
                            bool up) const {
    const std::uint8_t lowest = collation_.front();
    const std::uint8_t highest = collation_.back();
    while (position != 0) {
        const bool text = KeyByteType(position) == TFieldDataType::String;
        const bool falling = KeyByteDescending(position) == up;
        std::uint8_t& b = key[position];
        if (!falling && !text && b == 0xFF) {
            b = 0x00;
        } else if (!falling && text && CompareLocaleChars(localeId_, b, highest) == 0) {
            b = lowest;
        } else if (falling && !text && b == 0x00) {
            b = 0xFF;
        } else if (falling && text && CompareLocaleChars(localeId_, b, lowest) == 0) {
            b = highest;
        } else {
            break;
        }
        --position;
    }
    const bool text = KeyByteType(position) == TFieldDataType::String;
    const bool falling = KeyByteDescending(position) == up;
    std::uint8_t& b = key[position];
    if (!falling && !text) {
        if (b == 0xFF) {
            std::memset(key, 0xFF, length);
        } else {
            ++b;
        }
    } else if (!falling) {
        if (b == highest) {
            FillKeyHigh(key, length);
        } else {
            b = NextCollationChar(b);
        }
    } else if (!text) {
        if (b == 0x00) {
            std::memset(key, 0x00, length);
        } else {
            --b;
        }
    } else if (b == lowest) {
        FillKeyLow(key, length);
    } else {
        b = PriorCollationChar(b);
    }
}

void TDataCursor::IncrementKeyAt(std::uint8_t* key, std::size_t position,
                                 std::size_t length) const {
    StepKeyAt(key, position, length, true);
}

void TDataCursor::DecrementKeyAt(std::uint8_t* key, std::size_t position,
                                 std::size_t length) const {
    StepKeyAt(key, position, length, false);
}

void TDataCursor::StepKeyPast(std::uint8_t* key, const std::uint8_t* reference, std::size_t length,
                              bool textMode, bool up) const {
    if (length == 0 && textMode) return;
    if (localeId_ != 0 && textMode) {
        // Each step moves the key on in the collation, so the walk ends within the steps the
        // key's bytes allow; the bound only guards against a collation table without order.
        for (std::size_t steps = 0; steps < 256 * length; ++steps) {
            StepKeyAt(key, length - 1, length, up);
            const int order = CompareKeys(key, reference, index_.KeyLength);
            if (up ? order > 0 : order < 0) return;
        }
        return;
    }
    if (textMode) {
        StepKeyAt(key, length - 1, length, up);
    } else {
        StepKeyAt(key, length, length + 1, up);
    }
}

// Turns key into the lowest key above (up) or the highest key below (down) every key whose
// first prefixFields key fields equal its own; with prefixFields 0, into the highest (up) or
// the lowest (down) key there can be.
void TDataCursor::KeyPastPrefix(std::uint8_t* key, int prefixFields, bool up) const {
    if (prefixFields <= 0) {
        if (up) {
            MakeHighestKey(key);
        } else {
            MakeLowestKey(key);
        }
        return;
    }
    const std::size_t prefix = ComparedPrefixLength(prefixFields, 0);
    if (prefix == 0) return;
    const std::vector<std::uint8_t> reference(key, key + prefix);
    // Each step moves the prefix on in index order; a locale's text may take several steps to
    // pass its equals, and the bound only guards against a collation table without order.
    for (std::size_t steps = 0; steps < 256 * prefix; ++steps) {
        StepKeyAt(key, prefix - 1, prefix, up);
        const int order = CompareKeys(key, reference.data(), prefix);
        if (up ? order > 0 : order < 0) break;
    }
    FillKeyEdge(key, prefix, up);
}

void TDataCursor::KeyAfter(std::uint8_t* key, const std::uint8_t* reference, std::size_t length,
                           bool textMode) const {
    StepKeyPast(key, reference, length, textMode, true);
}

void TDataCursor::KeyBefore(std::uint8_t* key, const std::uint8_t* reference, std::size_t length,
                            bool textMode) const {
    StepKeyPast(key, reference, length, textMode, false);
}

// ---- Bookmarks ----

std::size_t TDataCursor::GetBookmarkSize() const noexcept {
    return IsNaturalOrder() ? 4 : index_.KeyLength;
}

// Natural order: the physical record number (machine byte order); else the key of the
// current entry, zeros without one.
void TDataCursor::GetBookmark(std::uint8_t* out) const {
    if (IsNaturalOrder()) {
        std::memcpy(out, &physicalRecord_, sizeof physicalRecord_);
        return;
    }
    if (PositionPending()) {
        std::memcpy(out, pending_.Key.data(), index_.KeyLength);
        return;
    }
    const TPage* page = pageBuffer_.get();
    if (page != nullptr && entryPosition_ >= 1 && entryPosition_ <= page->GetEntryCount()) {
        std::memcpy(out, page->GetEntryKey(entryPosition_), index_.KeyLength);
    } else {
        std::memset(out, 0, index_.KeyLength);
    }
}

int TDataCursor::CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b) const {
    if (IsNaturalOrder()) {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return (x > y) - (x < y);
    }
    return CompareKeys(a, b, index_.KeyLength);
}

// ---- Prefixes ----

std::size_t TDataCursor::ComparedPrefixLength(int keyFieldCount, int partialLength) const {
    const int fields = static_cast<int>(index_.FieldCount);
    const int full = keyFieldCount <= 0 ? 0 : std::min(keyFieldCount, fields);
    std::size_t length = 0;
    for (int i = 0; i < full; ++i) length += index_.KeySizes[static_cast<std::size_t>(i)] + 1u;
    if (partialLength > 0 && full < fields) {
        // The presence byte and at most the field's own characters.
        const std::size_t keySize = index_.KeySizes[static_cast<std::size_t>(full)];
        length += std::min<std::size_t>(static_cast<std::size_t>(partialLength), keySize) + 1u;
    }
    return std::min<std::size_t>(length, index_.KeyLength);
}

}  // namespace engine::cursor
