// The dataset core's keys and ranges, filters, find operations, Locate and Lookup, and the view
// settings kept around table operations (see KESTRADataSet.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/components/KESTRADataSet.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/TableFormats.h"
#include "platform/core/Cp1252.h"
#include "platform/core/LittleEndian.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/Fields.h"

namespace engine::components {

using engine::cursor::TFilter;
using platform::Variant;
using platform::data::TDataSetState;
using platform::data::TField;
using platform::data::TFieldType;
using platform::data::TRecordBuffer;

namespace {

// Byte offset, within a key buffer's head, of the little-endian 32-bit count of key fields. Byte 0
// of the head holds the modified flag, and bytes 1 and 2 hold the search fit and the position of
// the value that set it, as SetKeyHead and SetKeyFields write them.
constexpr std::size_t kKeyFieldCountOffset = 4;

}  // namespace

// ---- Searched values ----

namespace {

// varDate counts as a number here. A date variant therefore goes through the numeric paths below
// (the whole-range check, day truncation or float read-back) and is not handed to the field as it
// stands.
bool IsNumberKind(platform::TVarType kind) noexcept {
    switch (kind) {
        case platform::varSmallint:
        case platform::varInteger:
        case platform::varSingle:
        case platform::varDouble:
        case platform::varCurrency:
        case platform::varDate:
        case platform::varByte:
        case platform::varWord:
        case platform::varLongWord:
        case platform::varInt64:
            return true;
        default:
            return false;
    }
}

// These are the number kinds read exactly through AsInt64. Single, double, currency and date
// values are read as doubles and floored instead.
bool IsWholeKind(platform::TVarType kind) noexcept {
    return kind == platform::varSmallint || kind == platform::varInteger ||
           kind == platform::varByte || kind == platform::varWord ||
           kind == platform::varLongWord || kind == platform::varInt64;
}

// The values a whole-number field of the type can hold.
struct TWholeRange {
    // Both bounds are inclusive.
    std::int64_t Low;
    std::int64_t High;
};
// Fills range and returns true only for field types stored as whole numbers, with ftAutoInc
// sharing ftInteger's 32-bit bounds. Any other type returns false and leaves range untouched, so
// PutSearchValue goes on to its date, time and floating paths.
bool WholeRange(TFieldType type, TWholeRange& range) noexcept {
    switch (type) {
        case TFieldType::ftSmallint:
            range = {std::numeric_limits<std::int16_t>::min(),
                     std::numeric_limits<std::int16_t>::max()};
            return true;
        case TFieldType::ftWord:
            range = {0, std::numeric_limits<std::uint16_t>::max()};
            return true;
        case TFieldType::ftInteger:
        case TFieldType::ftAutoInc:
            range = {std::numeric_limits<std::int32_t>::min(),
                     std::numeric_limits<std::int32_t>::max()};
            return true;
        case TFieldType::ftLargeint:
            range = {std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max()};
            return true;
        default:
            return false;
    }
}

// 2^63 as a double: the first whole number above every 64-bit integer.
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

// Writes value into field for a key or Locate search and reports where the stored value lies
// against the one asked for. Exact means it holds it; Lower or Higher means it holds the nearest
// value on that side; BelowAll or AboveAll means the value lies past every value the type can
// hold, with the field left unwritten; Nowhere means NaN. Null and empty clear the field and count
// as exact.
TSearchFit TKESTRADataSet::PutSearchValue(TField& field, const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) {
        field.Clear();
        return TSearchFit::Exact;
    }
    const TFieldType type = field.DataType();
    // The test is on the field's dynamic type, so a numeric variant given to a string field takes
    // this path too.
    if (dynamic_cast<platform::data::TStringField*>(&field) != nullptr) {
        // A text longer than the field: the field holds its first characters, the nearest
        // value below it. Blanks beyond the size end the text as they do in a parameter.
        const std::string text = value.AsString();
        field.SetAsVariant(value);
        const std::string bytes = platform::Utf8ToCp1252(text);
        // A negative size counts as zero, so any non-blank text is then Lower.
        const auto size = static_cast<std::size_t>(std::max(field.Size(), 0));
        // Length is counted in Cp1252 bytes, the engine's encoding, so a character such as é
        // counts once. Example with size 5: "abcdefg" leaves "fg" past the size, giving Lower;
        // "abc" followed by four blanks has only blanks past offset 5, giving Exact.
        if (bytes.size() <= size || bytes.find_first_not_of(' ', size) == std::string::npos) {
            return TSearchFit::Exact;
        }
        return TSearchFit::Lower;
    }
    const platform::TVarType kind = value.VarType();
    if (!IsNumberKind(kind)) {
        // Texts and booleans are converted as the field converts them.
        field.SetAsVariant(value);
        return TSearchFit::Exact;
    }
    TWholeRange range{};
    // The field stores whole numbers, so the value is checked against the type's bounds before
    // anything is written.
    if (WholeRange(type, range)) {
        if (IsWholeKind(kind)) {
            const std::int64_t whole = value.AsInt64();
            // Out-of-range values return before writing, so the field keeps whatever it held and
            // callers act on the fit alone. Example: 70000 into ftSmallint gives AboveAll.
            if (whole < range.Low) return TSearchFit::BelowAll;
            if (whole > range.High) return TSearchFit::AboveAll;
            field.SetAsLargeInt(whole);
            return TSearchFit::Exact;
        }
        // A fractional value is floored, which is the nearest whole value below it. Example: 2.5
        // into ftInteger stores 2 and returns Lower; -2.5 stores -3 and also returns Lower.
        const double number = value.AsDouble();
        if (std::isnan(number)) return TSearchFit::Nowhere;
        if (number < static_cast<double>(range.Low)) return TSearchFit::BelowAll;
        const double down = std::floor(number);
        // For ftLargeint, High + 1 cannot be formed: 2^63 - 1 rounds to 2^63 as a double. kTwoTo63
        // gives that bound exactly, and the test below keeps the cast to int64 in range. Example:
        // 32767.9 into ftSmallint floors below 32768 and is stored as 32767 with Lower; 32768.0
        // gives AboveAll. An infinity lands in BelowAll or AboveAll.
        const double above = range.High == std::numeric_limits<std::int64_t>::max()
                                 ? kTwoTo63
                                 : static_cast<double>(range.High) + 1.0;
        if (down >= above) return TSearchFit::AboveAll;
        field.SetAsLargeInt(static_cast<std::int64_t>(down));
        return down == number ? TSearchFit::Exact : TSearchFit::Lower;
    }
    const double number = value.AsDouble();
    if (std::isnan(number)) return TSearchFit::Nowhere;
    if (type == TFieldType::ftDate) {
        // The day the moment belongs to, which starts at or before it.
        if (std::isinf(number)) return number < 0 ? TSearchFit::BelowAll : TSearchFit::AboveAll;
        // Example: 45000.75 stores day 45000 and returns Lower; 45000.0 returns Exact.
        const double day = std::trunc(number);
        field.SetAsDateTime(day);
        return day == number ? TSearchFit::Exact : TSearchFit::Lower;
    }
    if (type == TFieldType::ftTime) {
        // A time of day only: a moment of another day lies outside every value.
        if (number < 0) return TSearchFit::BelowAll;
        // Numbers in [0, 1) fall through to the read-back below. Example: 0.5, noon, is written
        // and checked like a float.
        if (number >= 1) return TSearchFit::AboveAll;
    }
    // Field types not listed here take the value as they convert it, and the result is counted as
    // exact without any check.
    if (type != TFieldType::ftFloat && type != TFieldType::ftCurrency &&
        type != TFieldType::ftBCD && type != TFieldType::ftDateTime && type != TFieldType::ftTime) {
        field.SetAsVariant(value);
        return TSearchFit::Exact;
    }
    // The field rounds to what it stores: the value read back tells on which side it lies.
    field.SetAsVariant(value);
    const double held = field.AsFloat();
    if (held == number) return TSearchFit::Exact;
    // Example: if the field keeps 1.23 for 1.234, the read-back is below the number asked for and
    // the result is Lower.
    return held < number ? TSearchFit::Lower : TSearchFit::Higher;
}

// ---- Key buffers ----

std::int32_t TKESTRADataSet::KeyFieldCountOf(const std::uint8_t* buffer) noexcept {
    // The count is read byte by byte in little-endian order, so the buffer needs no particular
    // alignment.
    return platform::LoadI32LE(buffer + kKeyFieldCountOffset);
}

void TKESTRADataSet::SetKeyHead(std::uint8_t* buffer, bool modified,
                                std::int32_t fieldCount) noexcept {
    // Only byte 0 and the count are written. The fit and position in bytes 1 and 2 stay as
    // SetKeyFields left them, which SetLinkRanges and PostKeyBuffer rely on.
    buffer[0] = modified ? 1 : 0;
    platform::StoreI32LE(buffer + kKeyFieldCountOffset, fieldCount);
}

TSearchFit TKESTRADataSet::KeyFitOf(const std::uint8_t* buffer) noexcept {
    // Any byte above Nowhere is read as Nowhere, so a stray byte never becomes an out-of-range
    // enum value.
    return buffer[1] <= static_cast<std::uint8_t>(TSearchFit::Nowhere)
               ? static_cast<TSearchFit>(buffer[1])
               : TSearchFit::Nowhere;
}

std::uint8_t* TKESTRADataSet::GetKeyBuffer(int index) {
    // at throws std::out_of_range for an index outside the buffers. The pointer returned points
    // into the vector's storage, which is why FreeKeyBuffers also clears keyBuffer_.
    return keyBuffers_.at(static_cast<std::size_t>(index)).data();
}

void TKESTRADataSet::InitKeyBuffer(std::uint8_t* buffer) {
    // The head is zeroed along with the values, so the modified flag and the field count both
    // become 0.
    std::memset(buffer, 0, KeyBufferSize());
}

// Each working buffer gets a saved twin of the same size, filled with zeros. If an allocation
// throws partway through, every buffer is released before the exception goes on.
void TKESTRADataSet::AllocKeyBuffers() {
    try {
        for (int i = 0; i < kKeyBufferCount; ++i) {
            keyBuffers_[static_cast<std::size_t>(i)].assign(KeyBufferSize(), 0);
            savedKeyBuffers_[static_cast<std::size_t>(i)].assign(KeyBufferSize(), 0);
        }
    } catch (...) {
        FreeKeyBuffers();
        throw;
    }
}

void TKESTRADataSet::FreeKeyBuffers() {
    for (int i = 0; i < kKeyBufferCount; ++i) {
        keyBuffers_[static_cast<std::size_t>(i)] = {};
        savedKeyBuffers_[static_cast<std::size_t>(i)] = {};
    }
    keyBuffer_ = nullptr;
}

// The working buffers are copied aside and then zeroed, so what follows runs with no key and no
// range. RestoreKeyBuffers brings them back.
void TKESTRADataSet::SaveKeyBuffers() {
    for (int i = 0; i < kKeyBufferCount; ++i) {
        auto& buffer = keyBuffers_[static_cast<std::size_t>(i)];
        savedKeyBuffers_[static_cast<std::size_t>(i)] = buffer;
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    }
}

void TKESTRADataSet::RestoreKeyBuffers() {
    for (int i = 0; i < kKeyBufferCount; ++i) {
        keyBuffers_[static_cast<std::size_t>(i)] = savedKeyBuffers_[static_cast<std::size_t>(i)];
    }
    // The copies of the range in force are zeroed after the restore. Any restored range that was
    // set then differs from them, so the ApplyRange in RestoreViewSettings sends it to the cursor
    // again.
    InitKeyBuffer(GetKeyBuffer(kiCurRangeStart));
    InitKeyBuffer(GetKeyBuffer(kiCurRangeEnd));
}

// Enters dsSetKey editing the chosen buffer. A snapshot goes to kiSave first so that
// PostKeyBuffer(false) can undo the edit.
void TKESTRADataSet::SetKeyBuffer(int index, bool clear) {
    CheckBrowseMode();
    keyBuffer_ = GetKeyBuffer(index);
    std::memcpy(GetKeyBuffer(kiSave), keyBuffer_, KeyBufferSize());
    if (clear) InitKeyBuffer(keyBuffer_);
    // Values written by hand are the fields' own: nothing is known of what they were given.
    keyBuffer_[1] = 0;
    keyBuffer_[2] = 0;
    SetState(TDataSetState::dsSetKey);
    // The dataset's Modified flag starts from the buffer's own flag, so an earlier edit of this
    // key still counts.
    SetModified(KeyModified(keyBuffer_));
    DataEvent(platform::data::TDataEvent::deDataSetChange, 0);
}

// With keep set, the dataset's Modified flag is stamped into byte 0 and the field count is kept.
// Otherwise the kiSave snapshot replaces the whole buffer, head included.
void TKESTRADataSet::PostKeyBuffer(bool keep) {
    DataEvent(platform::data::TDataEvent::deCheckBrowseMode, 0);
    if (keep) {
        SetKeyHead(keyBuffer_, Modified(), KeyFieldCountOf(keyBuffer_));
    } else {
        std::memcpy(keyBuffer_, GetKeyBuffer(kiSave), KeyBufferSize());
    }
    SetState(TDataSetState::dsBrowse);
    DataEvent(platform::data::TDataEvent::deDataSetChange, 0);
}

int TKESTRADataSet::KeyFieldCount() const {
    // Returns 0 when no key buffer has been chosen.
    return keyBuffer_ != nullptr ? KeyFieldCountOf(keyBuffer_) : 0;
}

void TKESTRADataSet::SetKeyFieldCount(int count) {
    if (State() != TDataSetState::dsSetKey || keyBuffer_ == nullptr) {
        platform::DatabaseError(std::string(platform::data::messages::kNotEditing), this);
    }
    // Example: for an index of 3 fields, a count of 5 is stored as 3 and a count of -1 as 0. The
    // modified flag is kept as it was.
    SetKeyHead(keyBuffer_, KeyModified(keyBuffer_), std::clamp(count, 0, indexFieldCount_));
}

// Maps a position in the current index to the dataset field that has its engine field number.
// DatabaseError does not return here, since nothing follows it on this path.
TField* TKESTRADataSet::GetIndexField(int i) {
    if (i < 0 || i >= indexFieldCount_) {
        platform::DatabaseError(std::string(messages::kFieldIndexOutOfRange), this);
    }
    const std::int16_t number = indexFields_[static_cast<std::size_t>(i)];
    if (TField* field = FieldByNumber(number)) return field;
    std::string name;
    // When no field object exists, the message names the field: the record-id or record-hash field
    // by its engine name, otherwise by a matching field def.
    if (number == engine::storage::kRecordIdFieldNumber) {
        name = std::string(engine::storage::kRecordIdFieldName);
    } else if (number == engine::storage::kRecordHashFieldNumber) {
        name = std::string(engine::storage::kRecordHashFieldName);
    } else {
        for (int d = 0; d < FieldDefs().Count(); ++d) {
            // Later matches overwrite earlier ones. If no def matches, the name in the message
            // stays empty.
            if (FieldDefs().Items(d)->FieldNo() == number) name = FieldDefs().Items(d)->Name();
        }
    }
    platform::DatabaseError(platform::data::FormatMessage(messages::kCannotAccessIndexField, name),
                            this);
}

void TKESTRADataSet::SetIndexField(int i, const Variant& value) {
    GetIndexField(i)->SetAsVariant(value);
}

// Writes values into the leading fields of the chosen key buffer. keyBuffer_, Modified and the
// controls are restored afterwards on both paths, so a SetKey edit already under way is left as it
// was. More values than index fields makes GetIndexField raise.
void TKESTRADataSet::SetKeyFields(int index, const std::vector<Variant>& values) {
    if (indexFieldCount_ == 0) {
        platform::DatabaseError(std::string(messages::kNoIndexFields), this);
    }
    // The key is written in a set-key state of its own; the controls hear nothing of it.
    const bool modified = Modified();
    DisableControls();
    std::uint8_t* buffer = GetKeyBuffer(index);
    std::uint8_t* editing = keyBuffer_;
    try {
        // Declared inside the try block, so the previous state comes back on leaving that block,
        // before the restores below.
        TTempState state(*this, TDataSetState::dsSetKey);
        InitKeyBuffer(buffer);
        keyBuffer_ = buffer;
        SetModified(false);
        // The first value its field cannot hold decides the search; the values after it do
        // not take part.
        for (std::size_t i = 0; i < values.size(); ++i) {
            TField* field = GetIndexField(static_cast<int>(i));
            const TSearchFit fit = PutSearchValue(*field, values[i]);
            if (fit != TSearchFit::Exact) {
                // Example with smallint index fields and values {1, 70000, 5}: value 0 is exact,
                // value 1 gives AboveAll, so byte 1 holds AboveAll and byte 2 holds 1; the value 5
                // is never written.
                buffer[1] = static_cast<std::uint8_t>(fit);
                buffer[2] = static_cast<std::uint8_t>(i);
                break;
            }
        }
        // A value no field could take still bounds the search.
        SetKeyHead(buffer, Modified() || KeyFitOf(buffer) != TSearchFit::Exact,
                   static_cast<std::int32_t>(values.size()));
    } catch (...) {
        keyBuffer_ = editing;
        SetModified(modified);
        EnableControls();
        throw;
    }
    keyBuffer_ = editing;
    SetModified(modified);
    EnableControls();
}

// Sends the range to the cursor only when either bound differs byte for byte from the copies last
// applied, and returns whether it sent one. A bound that was never modified leaves its key empty,
// which is passed as a null pointer.
bool TKESTRADataSet::ApplyRange() {
    if (cursor_ == nullptr) return false;
    const std::size_t size = KeyBufferSize();
    if (std::memcmp(GetKeyBuffer(kiRangeStart), GetKeyBuffer(kiCurRangeStart), size) == 0 &&
        std::memcmp(GetKeyBuffer(kiRangeEnd), GetKeyBuffer(kiCurRangeEnd), size) == 0) {
        return false;
    }
    const std::uint8_t* start = GetKeyBuffer(kiRangeStart);
    const std::uint8_t* end = GetKeyBuffer(kiRangeEnd);
    std::vector<std::uint8_t> startKey;
    std::vector<std::uint8_t> endKey;
    std::int32_t startCount = KeyFieldCountOf(start);
    std::int32_t endCount = KeyFieldCountOf(end);
    bool anyKey = true;
    // anyKey turns false when either bound admits no key at all.
    if (KeyModified(start)) anyKey = RangeBoundKey(start, true, startKey, startCount);
    if (KeyModified(end) && !RangeBoundKey(end, false, endKey, endCount)) anyKey = false;
    if (!anyKey) {
        // No value of the fields lies within the bounds: a start above the end.
        startKey.assign(engine::storage::kMaxKeyLength, 0);
        endKey.assign(engine::storage::kMaxKeyLength, 0);
        cursor_->KeyPastPrefix(startKey.data(), 0, true);
        cursor_->KeyPastPrefix(endKey.data(), 0, false);
        startCount = 0;
        endCount = 0;
    }
    cursor_->SetRange(true, startKey.empty() ? nullptr : startKey.data(), startCount,
                      endKey.empty() ? nullptr : endKey.data(), endCount);
    // The copies recorded here are what the next ApplyRange compares against.
    std::memcpy(GetKeyBuffer(kiCurRangeStart), start, size);
    std::memcpy(GetKeyBuffer(kiCurRangeEnd), end, size);
    return true;
}

// Builds the engine key from the values that follow the head, then moves the key and trims
// fieldCount according to the fit at position i. Returns false when no key can satisfy this bound.
bool TKESTRADataSet::RangeBoundKey(const std::uint8_t* buffer, bool start,
                                   std::vector<std::uint8_t>& key, std::int32_t& fieldCount) {
    key.assign(engine::storage::kMaxKeyLength, 0);
    cursor_->BuildKey(buffer + kKeyBufferHeadSize, key.data());
    fieldCount = KeyFieldCountOf(buffer);
    const TSearchFit fit = KeyFitOf(buffer);
    if (fit == TSearchFit::Exact) return true;
    // The key values before position i are the fields' own; the value at i is not. A start
    // keeps the keys not below that value, an end the keys not above it.
    const int i = KeyFitPositionOf(buffer);
    switch (fit) {
        // Example: a start of 2.5 on an integer field holds 2, so the range begins past every key
        // with that prefix; an end of 2.5 includes the keys equal to 2.
        case TSearchFit::Lower:
            // The field holds the nearest value below: a start begins after it, an end ends
            // with it.
            if (start) cursor_->KeyPastPrefix(key.data(), i + 1, true);
            fieldCount = i + 1;
            return true;
        // Example: if the field holds 1.24 for 1.234, a start begins at 1.24, and an end stops
        // before every key with that prefix.
        case TSearchFit::Higher:
            if (!start) cursor_->KeyPastPrefix(key.data(), i + 1, false);
            fieldCount = i + 1;
            return true;
        case TSearchFit::BelowAll:
            if (start) {
                // Every value of the field is above: the bound is the fields before it.
                if (i == 0) cursor_->KeyPastPrefix(key.data(), 0, false);
                fieldCount = i;
                return true;
            }
            // An end below every value of the first field admits nothing. Example: an end of
            // -70000 on a smallint first field returns false.
            if (i == 0) {
                cursor_->KeyPastPrefix(key.data(), 0, false);
                return false;
            }
            cursor_->KeyPastPrefix(key.data(), i, false);
            fieldCount = i;
            return true;
        case TSearchFit::AboveAll:
            if (!start) {
                if (i == 0) cursor_->KeyPastPrefix(key.data(), 0, true);
                fieldCount = i;
                return true;
            }
            // A start above every value of the first field admits nothing, so this bound returns
            // false.
            if (i == 0) {
                cursor_->KeyPastPrefix(key.data(), 0, true);
                return false;
            }
            cursor_->KeyPastPrefix(key.data(), i, true);
            fieldCount = i;
            return true;
        // Nowhere, the NaN case, matches no key on either side.
        default:
            cursor_->KeyPastPrefix(key.data(), 0, start);
            return false;
    }
}

// Returns false when there is no cursor or no range is active. The recorded copies are zeroed, so
// the next ApplyRange sends even bounds equal to the old ones.
bool TKESTRADataSet::ResetRange() {
    if (cursor_ == nullptr || !cursor_->RangeActive()) return false;
    cursor_->ResetRange();
    InitKeyBuffer(GetKeyBuffer(kiCurRangeStart));
    InitKeyBuffer(GetKeyBuffer(kiCurRangeEnd));
    return true;
}

// Both bounds are built from the master fields' values. The start head is forced to modified with
// the master count, even when every value fitted exactly, so that ApplyRange treats both bounds as
// set. The fit bytes carry over into the end bound through the copy.
void TKESTRADataSet::SetLinkRanges(const std::vector<TField*>& masterFields) {
    std::vector<Variant> values;
    values.reserve(masterFields.size());
    for (const TField* master : masterFields) values.push_back(master->AsVariant());
    SetKeyFields(kiRangeStart, values);
    std::uint8_t* start = GetKeyBuffer(kiRangeStart);
    SetKeyHead(start, true, static_cast<std::int32_t>(masterFields.size()));
    std::memcpy(GetKeyBuffer(kiRangeEnd), start, KeyBufferSize());
}

// The range is reset and the cursor position synced before the index changes. The record and
// bookmark sizes are then reread through CalcRecordLayout(true). If any of this throws, the
// dataset is closed. indexFieldCount_ stays zero until LoadIndexInfo runs after success.
void TKESTRADataSet::SwitchToIndex(std::string_view indexName) {
    ResetRange();
    UpdateCursorPos();
    cursor_->SetIndexName(platform::Utf8ToCp1252(indexName));
    indexFieldCount_ = 0;
    try {
        CalcRecordLayout(true);
        oldBuffer_.assign(layout_.BufferSize, 0);
        filterRecord_.assign(layout_.BufferSize, 0);
        ReallocateRecordBuffers();
    } catch (...) {
        SetState(TDataSetState::dsInactive);
        CloseCursor();
        throw;
    }
    LoadIndexInfo();
}

// ---- Filters ----

TFilter* TKESTRADataSet::CreateExprFilter(const std::string& text,
                                          platform::data::TFilterOptions options) {
    // Filter text goes to the engine in Cp1252.
    const std::string engineText = platform::Utf8ToCp1252(text);
    return cursor_->AddFilter(
        {.Text = engineText,
         .NoPartialCompare = options.Contains(platform::data::TFilterOption::foNoPartialCompare),
         .CaseInsensitive = options.Contains(platform::data::TFilterOption::foCaseInsensitive),
         .Estimate = true,
         .Trailing = false,
         .EstimateOnlyForAnd = true});
}

TFilter* TKESTRADataSet::CreateFuncFilter() {
    engine::cursor::TAddFilterOptions options;
    options.Callback = &TKESTRADataSet::FilterCallback;
    // The engine hands this pointer back to FilterCallback as its dataSet argument.
    options.Dataset = this;
    options.Estimate = false;
    options.Trailing = true;
    return cursor_->AddFilter(options);
}

// slot is exprFilter_ or funcFilter_. With no cursor the handle is only stored. While filters
// apply, either through Filtered or through SetFilterActive, the position is marked changed and
// the engine drops or replaces the filter. Otherwise any old handle is dropped and the new one
// stored.
void TKESTRADataSet::SetFilterHandle(TFilter*& slot, TFilter* filter) {
    if (cursor_ == nullptr) {
        slot = filter;
        return;
    }
    if (Filtered() || filtersInForce_) {
        CursorPosChanged();
        if (filter == nullptr) {
            if (slot != nullptr) cursor_->DropFilter(slot);
            slot = nullptr;
        } else {
            // A filter taking another's place: the view is computed once, for the new one.
            TFilter* old = slot;
            slot = filter;
            cursor_->ReplaceFilter(old, filter);
        }
    } else {
        if (slot != nullptr) cursor_->DropFilter(slot);
        slot = filter;
    }
}

void TKESTRADataSet::ActivateFilters() {
    // The time is reset even without a cursor. It is the sum of both filters' activation times.
    filterElapsedTime_ = 0;
    if (cursor_ == nullptr) return;
    SetFilterHandle(exprFilter_,
                    Filter().empty() ? nullptr : CreateExprFilter(Filter(), FilterOptions()));
    filterElapsedTime_ += cursor_->ActivationTime();
    SetFilterHandle(funcFilter_, OnFilterRecord() ? CreateFuncFilter() : nullptr);
    filterElapsedTime_ += cursor_->ActivationTime();
}

void TKESTRADataSet::DeactivateFilters() {
    if (cursor_ == nullptr) return;
    // Handles are deactivated but kept, so a later ActivateFilters replaces them through
    // SetFilterHandle.
    if (funcFilter_ != nullptr) cursor_->DeactivateFilter(funcFilter_);
    if (exprFilter_ != nullptr) cursor_->DeactivateFilter(exprFilter_);
    CursorPosChanged();
}

void TKESTRADataSet::SetFilterData(const std::string& text,
                                   platform::data::TFilterOptions options) {
    // The engine filter is rebuilt only when the dataset is active and filtered, and only if the
    // text or options changed; an empty text drops it. The base values are stored in every case.
    const bool inForce = Active() && Filtered();
    if (inForce) {
        CheckBrowseMode();
        if (text != Filter() || options != FilterOptions()) {
            TFilter* filter = text.empty() ? nullptr : CreateExprFilter(text, options);
            filterElapsedTime_ = 0;
            SetFilterHandle(exprFilter_, filter);
            filterElapsedTime_ = cursor_->ActivationTime();
        }
    }
    TKESTRABaseDataSet::SetFilterText(text);
    TKESTRABaseDataSet::SetFilterOptions(options);
    if (inForce) First();
}

void TKESTRADataSet::SetFilterText(const std::string& text) {
    SetFilterData(text, FilterOptions());
}

void TKESTRADataSet::SetFilterOptions(platform::data::TFilterOptions options) {
    SetFilterData(Filter(), options);
}

void TKESTRADataSet::SetFiltered(bool value) {
    if (!Active()) {
        TKESTRABaseDataSet::SetFiltered(value);
        return;
    }
    // When active, First runs even if value equals Filtered().
    CheckBrowseMode();
    if (value != Filtered()) {
        TKESTRABaseDataSet::SetFiltered(value);
        if (value) {
            ActivateFilters();
        } else {
            DeactivateFilters();
        }
    }
    First();
}

void TKESTRADataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
    if (!Active() || !Filtered()) {
        TKESTRABaseDataSet::SetOnFilterRecord(std::move(handler));
        return;
    }
    CheckBrowseMode();
    // Only whether a handler is set matters. The engine filter is recreated even when one handler
    // replaces another.
    const bool assigned = static_cast<bool>(handler);
    TKESTRABaseDataSet::SetOnFilterRecord(std::move(handler));
    TFilter* filter = assigned ? CreateFuncFilter() : nullptr;
    filterElapsedTime_ = 0;
    SetFilterHandle(funcFilter_, filter);
    filterElapsedTime_ = cursor_->ActivationTime();
    First();
}

// Turns the engine filters on or off whatever Filtered says; FindRecord uses this. Nothing happens
// when the dataset is inactive or the value is unchanged.
void TKESTRADataSet::SetFilterActive(bool value) {
    if (!Active()) return;
    CheckBrowseMode();
    if (value == filtersInForce_) return;
    filtersInForce_ = value;
    if (value) {
        ActivateFilters();
    } else {
        DeactivateFilters();
    }
}

bool TKESTRADataSet::FilterCallback(void* dataSet, std::uint16_t recordSize,
                                    const std::uint8_t* record, std::int32_t) {
    auto* self = static_cast<TKESTRADataSet*>(dataSet);
    // The handler examines a copy: the record given is the engine's own.
    std::vector<std::uint8_t>& copy = self->filterRecord_;
    // The copy length is the smallest of the engine's size, the buffer and the record size.
    // Example: 120 bytes given with a RecordSize of 100 copies 100. filterRecord_ is sized in
    // SwitchToIndex.
    std::memcpy(copy.data(), record,
                std::min<std::size_t>(recordSize, std::min<std::size_t>(copy.size(),
                                                                         self->layout_.RecordSize)));
    const TDataSetState previous = self->SetTempState(TDataSetState::dsFilter);
    TRecordBuffer examined = self->filterBuffer_;
    self->filterBuffer_ = copy.data();
    bool accept = true;
    try {
        if (self->OnFilterRecord()) self->OnFilterRecord()(*self, accept);
    } catch (...) {
        // Exceptions from the handler stop here and do not reach the engine. accept keeps whatever
        // the handler had set before it threw.
        self->InternalHandleException();
    }
    // The buffer and the state are restored on every path, since nothing escapes the try block.
    self->filterBuffer_ = examined;
    self->RestoreState(previous);
    return accept;
}

// Returns false only for the no-current-record error; any other engine error propagates.
bool TKESTRADataSet::ResyncOnFoundRecord() {
    try {
        Resync({platform::data::TResyncMode::rmExact, platform::data::TResyncMode::rmCenter});
    } catch (const engine::storage::EKESTRAEngineError& error) {
        // A filter can hide the record the cursor found.
        if (error.ErrorCode() != engine::storage::KESTRA_NOCURRREC) throw;
        return false;
    }
    return true;
}

bool TKESTRADataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    DoBeforeScroll();
    bool found = false;
    CursorPosChanged();
    UpdateCursorPos();
    // The search moves on from the record shown, which the filters put in force may not hold:
    // the cursor goes back to its place in the filtered view by its bookmark.
    std::vector<std::uint8_t> from;
    // A start point is taken only from a real record that has a bookmark. With restart or an empty
    // dataset, the search starts from the cursor's place.
    if (!restart && !IsEmpty() &&
        GetBookmarkFlag(ActiveBuffer()) == platform::data::TBookmarkFlag::bfCurrent) {
        from.resize(static_cast<std::size_t>(BookmarkSize()));
        GetBookmarkData(ActiveBuffer(), from.data());
    }
    const bool putInForce = !Filtered();
    // When Filtered is off, the filters are put in force for the search alone and turned off again
    // on both paths.
    if (putInForce) SetFilterActive(true);
    try {
        std::vector<std::uint8_t> scratch(layout_.RecordSize);
        int code = 0;
        // Not on the record itself: the cursor stands on the first one after it.
        const bool after = !from.empty() && !cursor_->SetToBookmark(from.data());
        if (goForward) {
            if (restart) cursor_->SetToBegin();
            // When the bookmark's record is hidden, the cursor already stands on the following
            // record, so reading the current one avoids skipping it.
            code = after ? cursor_->GetCurRecord(scratch.data())
                         : cursor_->GetNextRecord(scratch.data());
        } else {
            if (restart) cursor_->SetToEnd();
            // Going back from either place gives the record before the bookmarked one.
            code = cursor_->GetPriorRecord(scratch.data());
        }
        // A code of 0 means a record was read. found still depends on Resync being able to show
        // it.
        if (code == 0) found = ResyncOnFoundRecord();
    } catch (...) {
        if (putInForce) SetFilterActive(false);
        throw;
    }
    if (putInForce) SetFilterActive(false);
    if (found) DoAfterScroll();
    return found;
}

// ---- Locate and Lookup ----

bool TKESTRADataSet::LocateRecord(std::string_view keyFields, const Variant& keyValues,
                                  platform::data::TLocateOptions options) {
    // Works in two phases. The values are written into a zeroed temporary record through the
    // fields, with filterBuffer_ pointing at it under dsFilter. Then each field is mapped to its
    // engine source-field number. The same buffer carries the search values to the engine and
    // receives the record found.
    CheckBrowseMode();
    CursorPosChanged();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    if (fields.empty()) platform::DatabaseError(std::string(messages::kNoLocateFields), this);
    if (fields.size() > engine::storage::kMaxIndexFields) {
        platform::DatabaseError(std::string(messages::kTooManyLocateFields), this);
    }
    TRecordBuffer record = TempBuffer();
    std::memset(record, 0, layout_.RecordSize);
    std::vector<std::int16_t> numbers(fields.size());
    int partialLength = 0;
    {
        TRecordBuffer examined = filterBuffer_;
        filterBuffer_ = record;
        TTempState state(*this, TDataSetState::dsFilter);
        try {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                TField* field = fields[i];
                if (platform::data::IsBlobType(field->DataType())) {
                    platform::DatabaseError(
                        platform::data::FormatMessage(messages::kBlobFieldInLocate,
                                                      field->FieldName()),
                        this);
                }
                Variant value;
                // Array items go to fields by position, and missing items are Null. A scalar fills
                // only the first field. Example: "A;B;C" with a two-item array gives C the value
                // Null.
                if (keyValues.IsArray()) {
                    value = static_cast<int>(i) <= keyValues.ArrayHighBound()
                                ? keyValues.ArrayItem(static_cast<int>(i))
                                : Variant::Null();
                } else if (i == 0) {
                    value = keyValues;
                } else {
                    value = Variant::Null();
                }
                // A value the field cannot hold equals none of its values (a partial key
                // longer than the field begins none of them).
                if (PutSearchValue(*field, value) != TSearchFit::Exact) {
                    // filterBuffer_ is restored by hand; TTempState brings back the state as the
                    // scope closes.
                    filterBuffer_ = examined;
                    return false;
                }
            }
            TField* last = fields.back();
            if (options.Contains(platform::data::TLocateOption::loPartialKey) &&
                last->DataType() == TFieldType::ftString) {
                // The partial length is counted in Cp1252 bytes of the last field, and only when
                // that field is an ftString. Example: "Sm" gives 2.
                partialLength = static_cast<int>(platform::Utf8ToCp1252(last->AsString()).size());
            }
        } catch (...) {
            filterBuffer_ = examined;
            throw;
        }
        filterBuffer_ = examined;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const engine::storage::TFieldDescriptor* source = nullptr;
        try {
            source = cursor_->FindSourceFieldDef(platform::Utf8ToCp1252(fields[i]->FieldName()));
        } catch (const engine::storage::EKESTRAEngineError&) {
            // An engine error during the lookup is treated like a field that was not found.
            source = nullptr;
        }
        if (source == nullptr) {
            platform::DatabaseError(platform::data::FormatMessage(messages::kLocateFieldNotFound,
                                                                  Name(), fields[i]->FieldName()));
        }
        numbers[i] = source->Number;
    }
    return cursor_->Locate(static_cast<int>(fields.size()), numbers.data(), record, partialLength,
                           options.Contains(platform::data::TLocateOption::loCaseInsensitive),
                           record);
}

bool TKESTRADataSet::Locate(std::string_view keyFields, const Variant& keyValues,
                            platform::data::TLocateOptions options) {
    // DoBeforeScroll runs every time, DoAfterScroll only when LocateRecord found a record.
    DoBeforeScroll();
    if (!LocateRecord(keyFields, keyValues, options)) return false;
    const bool found = ResyncOnFoundRecord();
    DoAfterScroll();
    return found;
}

Variant TKESTRADataSet::Lookup(std::string_view keyFields, const Variant& keyValues,
                               std::string_view resultFields) {
    // No scroll events and no Resync run here: the temporary buffer already holds the record
    // found. The result is Null when nothing matched, one value for a single field and an array
    // otherwise.
    if (!LocateRecord(keyFields, keyValues, {})) return Variant::Null();
    TRecordBuffer record = TempBuffer();
    const std::vector<TField*> fields = GetFieldList(resultFields);
    // The record found is read in the calculated-fields state, its calculated fields computed;
    // without calculated fields it is read as the record a filter examines.
    const bool calculated = CalcFieldsSize() > 0;
    if (calculated) GetCalcFields(record);
    TRecordBuffer examined = filterBuffer_;
    filterBuffer_ = record;
    Variant result;
    {
        TTempState state(*this, calculated ? TDataSetState::dsCalcFields : TDataSetState::dsFilter);
        try {
            if (fields.size() == 1) {
                result = fields[0]->AsVariant();
            } else {
                std::vector<Variant> values;
                for (const TField* field : fields) values.push_back(field->AsVariant());
                result = Variant::ArrayOf(std::move(values));
            }
        } catch (...) {
            filterBuffer_ = examined;
            throw;
        }
    }
    filterBuffer_ = examined;
    return result;
}

// ---- View settings ----

void TKESTRADataSet::SaveViewSettings() {
    // The filter state and both engine handles move into savedView_ without being dropped. The
    // base setters then clear the dataset's own values without touching the engine, and the keys
    // are set aside.
    savedView_ = {Filtered(),  filtersInForce_, Filter(),          FilterOptions(),
                  exprFilter_, funcFilter_,     filterElapsedTime_};
    exprFilter_ = nullptr;
    funcFilter_ = nullptr;
    filterElapsedTime_ = 0;
    filtersInForce_ = false;
    TKESTRABaseDataSet::SetFiltered(false);
    TKESTRABaseDataSet::SetFilterText({});
    TKESTRABaseDataSet::SetFilterOptions({});
    SaveKeyBuffers();
}

void TKESTRADataSet::ClearViewSettings() {
    // Filtered goes off first. With filters no longer in force, the later setters only store their
    // values, apart from what SetFilterActive does.
    SetFiltered(false);
    SetFilterActive(false);
    SetOnFilterRecord(nullptr);
    SetFilterText({});
    SetFilterOptions({});
    ResetRange();
}

void TKESTRADataSet::RestoreViewSettings() {
    // The handles return as they were, and the base setters make no engine calls. ApplyRange then
    // sends the restored range, because RestoreKeyBuffers zeroed the copies of the range last
    // applied.
    exprFilter_ = savedView_.ExprFilter;
    funcFilter_ = savedView_.FuncFilter;
    filtersInForce_ = savedView_.FiltersInForce;
    filterElapsedTime_ = savedView_.ElapsedTime;
    TKESTRABaseDataSet::SetFilterText(savedView_.Filter);
    TKESTRABaseDataSet::SetFilterOptions(savedView_.Options);
    TKESTRABaseDataSet::SetFiltered(savedView_.Filtered);
    savedView_ = {};
    RestoreKeyBuffers();
    ApplyRange();
}

}  // namespace engine::components
