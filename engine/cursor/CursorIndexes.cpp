// The current index: its number, the copy of its descriptor, and finding indexes. Switching
// the index (which computes the view again and finds the current record) is in
// CursorIndexSwitch.cpp.
#include <algorithm>
#include <string>
#include <utility>

#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Locales.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// The copy holds what a load of the descriptor would write into it (the field copies aside).
bool CopyOfDescriptor(const TCursorIndex& copy, const TIndexDescriptor& def) {
    return copy.KeyLength == def.KeyLength &&
           copy.FieldCount == std::min<std::size_t>(def.FieldCount, kMaxIndexFields) &&
           copy.Descending == (def.Descending != 0) &&
           copy.CaseInsensitive == (def.CaseInsensitive != 0) && copy.Unique == (def.Unique != 0) &&
           copy.Compression == def.Compression &&
           copy.NoSubtreeCount == (def.NoSubtreeCount != 0) &&
           copy.FieldNumbers == def.FieldNumbers && copy.FieldDescending == def.FieldDescending &&
           copy.Name.view() == def.Name.view();
}

}  // namespace

void TDataCursor::LoadIndexDescriptor() {
    const TIndexSource source = std::exchange(indexSource_, TIndexSource{});
    if (indexNumber_ > kTextIndexNumber || table_ == nullptr) {
        index_.Name.assign({});
        index_.KeyLength = 0;
        index_.FieldCount = 0;
        index_.Descending = false;
        index_.CaseInsensitive = false;
        index_.Unique = false;
        index_.Compression = icNone;
        index_.NoSubtreeCount = false;
        index_.FieldNumbers.fill(0);
        index_.FieldDescending.fill(0);
        index_.KeySizes.fill(0);
        index_.Fields.clear();
        index_.ByteOrdered = true;
        return;
    }
    // Appends and changes switch indexes several times a record: the copy is written over in
    // place (no clearing first, no field descriptor made and then copied over), and only the
    // key sizes the last index had beyond this one's fields are cleared.
    TDataTable& table = OpenTable();
    const TIndexDescriptor& def = table.GetIndexDef(indexNumber_);
    // A cursor opened again on the same table object (a kept cursor of a statement's source
    // table) finds the copy it made: the same index, unchanged, of field descriptors unchanged
    // under the same locale (the text index's collation is looked up anew).
    const std::uint64_t serial = table.DataFile().DescriptorsSerial();
    const TIndexSource loaded = {
        .Table = &table, .Serial = serial, .Number = indexNumber_, .Locale = localeId_};
    if (source.Table == loaded.Table && serial != 0 && source.Serial == serial &&
        source.Number == loaded.Number && source.Locale == loaded.Locale &&
        indexNumber_ != kTextIndexNumber && index_.Fields.size() == index_.FieldCount &&
        CopyOfDescriptor(index_, def)) {
        indexSource_ = loaded;
        if (keyValue_.size() != kMaxKeyLength + 1) keyValue_.assign(kMaxKeyLength + 1, 0);
        if (keyScratch_.size() != kMaxKeyLength) keyScratch_.assign(kMaxKeyLength, 0);
        return;
    }
    const std::size_t previous = index_.Fields.size();
    index_.Name.assign(def.Name.view());
    index_.KeyLength = def.KeyLength;
    index_.FieldCount =
        static_cast<std::uint8_t>(std::min<std::size_t>(def.FieldCount, kMaxIndexFields));
    index_.Descending = def.Descending != 0;
    index_.CaseInsensitive = def.CaseInsensitive != 0;
    index_.Unique = def.Unique != 0;
    index_.Compression = def.Compression;
    index_.NoSubtreeCount = def.NoSubtreeCount != 0;
    index_.FieldNumbers = def.FieldNumbers;
    index_.FieldDescending = def.FieldDescending;
    // Descriptors the last index had are written over; the others are copied in as they are
    // added (a new cursor's list is not filled with blank descriptors first).
    index_.Fields.resize(std::min<std::size_t>(previous, index_.FieldCount));
    index_.Fields.reserve(index_.FieldCount);
    // Key sizes stand only for the fields: beyond the last index's fields they are 0 already.
    for (std::size_t i = index_.FieldCount; i < previous; ++i) index_.KeySizes[i] = 0;
    index_.ByteOrdered = indexNumber_ != kTextIndexNumber;
    for (std::size_t i = 0; i < index_.FieldCount; ++i) {
        const TFieldDescriptor* field = table.DataFile().FindFieldDefByNumber(def.FieldNumbers[i]);
        if (i == index_.Fields.size()) {
            if (field != nullptr) {
                index_.Fields.push_back(*field);
            } else {
                index_.Fields.emplace_back();
            }
        } else if (field != nullptr) {
            index_.Fields[i] = *field;
        } else {
            index_.Fields[i] = TFieldDescriptor{};
        }
        index_.KeySizes[i] = field != nullptr ? FieldKeySize(*field) : 0;
        if (index_.FieldDescending[i] != 0) index_.ByteOrdered = false;
        if (localeId_ != 0 && index_.Fields[i].DataType == TFieldDataType::String) {
            index_.ByteOrdered = false;
        }
    }
    // The text index's words compare under the table's locale: as plain bytes where the locale
    // has no collation of its own (every part of its key then compares bytewise).
    if (indexNumber_ == kTextIndexNumber) index_.ByteOrdered = !HasCollationForLocale(localeId_);
    // Scratch areas, written before they are read: they only need their size.
    if (keyValue_.size() != kMaxKeyLength + 1) keyValue_.assign(kMaxKeyLength + 1, 0);
    if (keyScratch_.size() != kMaxKeyLength) keyScratch_.assign(kMaxKeyLength, 0);
    indexSource_ = loaded;
}

const TIndexDescriptor& TDataCursor::GetIndexDef(int number) const {
    return const_cast<TDataCursor*>(this)->OpenTable().GetIndexDef(number);
}

int TDataCursor::GetIndexCount() const {
    return OpenTable().IndexFile().GetSecondaryCount();
}

bool TDataCursor::IsDefaultPrimaryIndex() const {
    return OpenTable().IndexFile().IsDefaultPrimaryIndex();
}

bool TDataCursor::IsIndexUnique(int number) const {
    return GetIndexDef(number).Unique != 0;
}

bool TDataCursor::IndexNameExists(std::string_view name) const {
    return OpenTable().IndexFile().IndexNameExists(name);
}

bool TDataCursor::IndexMatchesFields(const TIndexDescriptor& requested,
                                     const TIndexDescriptor& index, bool checkDescending,
                                     bool prefixAllowed) const {
    bool textFields = false;
    for (std::size_t i = 0; i < kMaxIndexFields && requested.FieldNumbers[i] != 0; ++i) {
        const TFieldDescriptor* field =
            const_cast<TDataCursor*>(this)->OpenTable().DataFile().FindFieldDefByNumber(
                requested.FieldNumbers[i]);
        if (field != nullptr && field->DataType == TFieldDataType::String) textFields = true;
    }
    if (!prefixAllowed && requested.FieldCount != index.FieldCount) return false;
    if (checkDescending && requested.Descending != index.Descending) return false;
    if (textFields && (requested.CaseInsensitive != 0) != (index.CaseInsensitive != 0)) {
        return false;
    }
    for (std::size_t i = 0; i < kMaxIndexFields && requested.FieldNumbers[i] != 0; ++i) {
        if (index.FieldNumbers[i] != requested.FieldNumbers[i]) return false;
        if (checkDescending && index.FieldDescending[i] != requested.FieldDescending[i]) {
            return false;
        }
    }
    return true;
}

// The first index (0, then the secondary ones) whose leading key fields are the fields
// given, in that order.
bool TDataCursor::FindIndexForFields(int count, const std::int16_t* fieldNumbers,
                                     std::uint8_t& index, bool checkDescending,
                                     bool caseInsensitive) const {
    TIndexDescriptor requested;
    const int fields = std::clamp(count, 0, static_cast<int>(kMaxIndexFields));
    requested.FieldCount = static_cast<std::uint8_t>(fields);
    for (int i = 0; i < fields; ++i) requested.FieldNumbers[i] = fieldNumbers[i];
    requested.CaseInsensitive = caseInsensitive ? 1 : 0;
    const int indexes = GetIndexCount();
    for (int number = 0; number <= indexes; ++number) {
        if (IndexMatchesFields(requested, GetIndexDef(number), checkDescending, true)) {
            index = static_cast<std::uint8_t>(number);
            return true;
        }
    }
    return false;
}

// Makes the index of that number current (only its number while the index layer is not
// in place).
void TDataCursor::SetCurrentIndex(std::uint8_t number) {
    if (number == indexNumber_) return;
    indexNumber_ = number;
    LoadIndexDescriptor();
    if (number == kNaturalOrderIndex) viewActive_ = true;
}

}  // namespace engine::cursor
