// Field values of a cursor (its descriptor lookups are in CursorFieldDefs.cpp): reading and
// writing one field of a record buffer, the defaults of a new record, the record
// hash and the required, minimum and maximum rules.
//
// A record buffer is GetRecordSize() bytes: the 25-byte record header, then each stored
// field at its descriptor's offset as a presence byte (1 value, 0 NULL) and the value in its
// physical size. RecordID (-1) and RecordHash (-2) have no presence byte.
//
// A computed column (a result column the SQL engine installs, InstallFieldDefs) has no slot
// in the stored record: its value lies behind it in every record buffer of GetRecordSize()
// bytes. Its expression is evaluated on the record's stored fields whenever the cursor hands
// a record out (GetNextRecord, GetPriorRecord, GetCurRecord, CloneCurRecord), tests one
// against a filter, or a stored field of a record buffer is set.
//
// Guarantees:
// - A field is read and written only inside its slot (presence byte at its offset, value after
//   it in its physical size); a String keeps a terminator inside its slot.
// - Reading and writing values allocates nothing; defaults allocate only for a new GUID.
// - The record hash of a record equals for every cursor of the table: with BLOB fields (or on
//   a private result) it is taken over a copy in which BLOB references and hidden columns are
//   zero, so opening a BLOB or a result's hidden columns do not change it.
//
// The caller passes record buffers of GetRecordSize() bytes and zero-terminated String values.
#include <algorithm>
#include <cstring>

#include "engine/cursor/DataCursor.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/Digest.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/OsServices.h"
#include "engine/storage/Support.h"
#include "platform/core/DateTime.h"
#include "platform/core/FormatSettings.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// Bytes of a BLOB field's value that the field routines read and write: its block reference
// (or the negated handle of the open BLOB).
inline constexpr std::size_t kBlobValueSize = 4;
inline constexpr std::int16_t kRecordIdNumber = -1;
inline constexpr std::int16_t kRecordHashNumber = -2;
inline constexpr std::size_t kHashSize = 16;

bool IsHidden(const TFieldDescriptor& field) noexcept {
    return field.Number == kRecordIdNumber || field.Number == kRecordHashNumber;
}

// The bytes a field's value takes in the field routines.
std::size_t ValueSize(const TFieldDescriptor& field) noexcept {
    if (field.Number == kRecordIdNumber) return 4;
    if (field.Number == kRecordHashNumber) return kHashSize;
    if (field.DataType == TFieldDataType::Blob) return kBlobValueSize;
    return field.PhysicalSize;
}

bool ReadValue(const TFieldDescriptor& field, const std::uint8_t* record, std::uint8_t* value) {
    if (IsHidden(field)) {
        if (value != nullptr) std::memcpy(value, record + field.Offset, ValueSize(field));
        return false;
    }
    if (value != nullptr) std::memcpy(value, record + field.Offset + 1, ValueSize(field));
    return record[field.Offset] == 0;
}

// The three words a date, time or timestamp default or limit may be instead of a literal.
enum class TDateWord : std::uint8_t { None, CurrentDate, CurrentTime, CurrentTimestamp };

TDateWord DateWordOf(std::string_view text) noexcept {
    if (SameShortText(text, "CURRENT_DATE")) return TDateWord::CurrentDate;
    if (SameShortText(text, "CURRENT_TIME")) return TDateWord::CurrentTime;
    if (SameShortText(text, "CURRENT_TIMESTAMP")) return TDateWord::CurrentTimestamp;
    return TDateWord::None;
}

// The platform date-time a text of a Date, Time or Timestamp field stands for.
platform::TDateTime DateTimeOfText(TFieldDataType type, std::string_view text) {
    switch (DateWordOf(text)) {
        case TDateWord::CurrentDate:
            return platform::Date();
        case TDateWord::CurrentTime:
            // On a Timestamp: the time of day on the first day of the platform's calendar.
            return platform::Time();
        case TDateWord::CurrentTimestamp:
            if (type == TFieldDataType::Timestamp) return platform::Now();
            break;
        case TDateWord::None:
            break;
    }
    switch (type) {
        case TFieldDataType::Date:
            return ParseDateLiteral(text);
        case TFieldDataType::Time:
            return ParseTimeLiteral(text);
        default:
            return ParseTimestampLiteral(text);
    }
}

// Writes the stored form of a date, time or timestamp text into value (4 or 8 bytes).
void StoreDateTimeText(TFieldDataType type, std::string_view text, std::uint8_t* value) {
    const platform::TTimeStamp stamp = platform::DateTimeToTimeStamp(DateTimeOfText(type, text));
    switch (type) {
        case TFieldDataType::Date:
            StoreI32LE(value, stamp.Date);
            break;
        case TFieldDataType::Time:
            StoreI32LE(value, stamp.Time);
            break;
        default:
            StoreDoubleLE(value, platform::TimeStampToMSecs(stamp));
            break;
    }
}

template <class T>
int Compare(T a, T b) noexcept {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// ---- Field values ----

// Whether the field is NULL in the record, and (value not nullptr) its bytes: 4 for a BLOB
// field, 16 for RecordHash, else the physical size.
bool TDataCursor::GetFieldValue(int number, const std::uint8_t* record, std::uint8_t* value) const {
    return ReadValue(GetFieldDef(number), record, value);
}

bool TDataCursor::GetTableFieldValue(int number, const std::uint8_t* record,
                                     std::uint8_t* value) const {
    const TFieldDescriptor* field = GetTableFieldDef(number);
    if (field == nullptr) RaiseCursorError(KESTRA_OUTOFRANGE, std::to_string(number));
    return ReadValue(*field, record, value);
}

bool TDataCursor::ReadTableFieldValue(const TFieldDescriptor& field, const std::uint8_t* record,
                                      std::uint8_t* value) {
    return ReadValue(field, record, value);
}

// Stores a value (nullptr: NULL). A String value is a zero-terminated text: at most the
// field size is kept, trailing blanks go (not for FixedChar), the field's character case is
// applied, and an empty text is NULL. A BLOB value is its 4-byte reference or negated open
// handle. Computed columns (unless allowed), RecordID and RecordHash are left as they are.
void TDataCursor::SetFieldValue(int number, std::uint8_t* record, const std::uint8_t* value,
                                const TSetFieldOptions& options) {
    const TFieldDescriptor& field = GetFieldDef(number);
    if (IsHidden(field) || (!field.IsStored() && !options.AllowComputed)) return;
    WriteFieldValue(field, record, value, options.NullHint);
    if (field.IsStored()) ComputeColumns(record);
}

void TDataCursor::SetTableFieldValue(int number, std::uint8_t* record, const std::uint8_t* value) {
    const TFieldDescriptor* field = GetTableFieldDef(number);
    if (field == nullptr) RaiseCursorError(KESTRA_OUTOFRANGE, std::to_string(number));
    if (IsHidden(*field) || !field->IsStored()) return;
    WriteFieldValue(*field, record, value, false);
    ComputeColumns(record);
}

void TDataCursor::WriteFieldValue(const TFieldDescriptor& field, std::uint8_t* record,
                                  const std::uint8_t* value, bool nullHint) {
    std::uint8_t* presence = record + field.Offset;
    std::uint8_t* slot = presence + 1;
    const std::size_t size = ValueSize(field);
    if (value == nullptr) {
        std::memset(slot, 0, size);
        *presence = 0;
        return;
    }
    switch (field.DataType) {
        case TFieldDataType::String: {
            std::memset(slot, 0, size);
            const std::size_t room = size > 0 ? size - 1 : 0;
            std::size_t length = strnlen(reinterpret_cast<const char*>(value), room);
            if (field.SubType != TFieldSubType::FixedChar) {
                while (length > 0 && value[length - 1] == ' ') --length;
            }
            std::memcpy(slot, value, length);
            char* text = reinterpret_cast<char*>(slot);
            if (field.CharCase == 1) LocaleLowerCase(localeId_, text);
            if (field.CharCase == 2) LocaleUpperCase(localeId_, text);
            *presence = length > 0 ? 1 : 0;
            break;
        }
        case TFieldDataType::Blob: {
            std::memcpy(slot, value, kBlobValueSize);
            const std::int32_t reference = LoadI32LE(value);
            *presence = reference < 0 ? (nullHint ? 0 : 1) : (reference > 0 ? 1 : 0);
            break;
        }
        case TFieldDataType::Boolean:
            StoreU16LE(slot, NormalizeBooleanWord(LoadU16LE(value)));
            *presence = 1;
            break;
        default:
            std::memcpy(slot, value, size);
            *presence = 1;
            break;
    }
}

// ---- New records ----

// A new record: zeros, then the default value of every stored field that has one (BLOB,
// Bytes and VarBytes fields excepted).
void TDataCursor::InitRecord(std::uint8_t* record) {
    std::memset(record, 0, recordSize_);
    if (!flags_.Defaults) return;
    std::array<std::uint8_t, kMaxLiteralLength + 1> text{};
    alignas(8) std::array<std::uint8_t, kBcdPhysicalSize> value{};
    for (const TFieldDescriptor& field : OpenTable().DataFile().Descriptors()) {
        const std::string_view literal = field.DefaultValue.view();
        if (literal.empty() || !field.IsStored()) continue;
        value.fill(0);
        switch (field.DataType) {
            case TFieldDataType::String: {
                if (SameShortText(literal, "CURRENT_GUID")) {
                    const std::string guid = NewGuidString();
                    WriteFieldValue(field, record,
                                    reinterpret_cast<const std::uint8_t*>(guid.c_str()), false);
                    continue;
                }
                text.fill(0);
                std::memcpy(text.data(), literal.data(), std::min(literal.size(), text.size() - 1));
                WriteFieldValue(field, record, text.data(), false);
                continue;
            }
            case TFieldDataType::Date:
            case TFieldDataType::Time:
            case TFieldDataType::Timestamp:
                StoreDateTimeText(field.DataType, literal, value.data());
                break;
            case TFieldDataType::Boolean:
                StoreU16LE(value.data(), static_cast<std::uint16_t>(ParseBooleanLiteral(literal)));
                break;
            case TFieldDataType::SmallInt:
            case TFieldDataType::Word:
                StoreU16LE(value.data(), static_cast<std::uint16_t>(platform::StrToInt(literal)));
                break;
            case TFieldDataType::Integer:
                StoreI32LE(value.data(), platform::StrToInt(literal));
                break;
            case TFieldDataType::LargeInt:
                StoreU64LE(value.data(), static_cast<std::uint64_t>(platform::StrToInt64(literal)));
                break;
            case TFieldDataType::Float:
                StoreDoubleLE(value.data(), ParseFloatLiteral(literal));
                break;
            case TFieldDataType::Bcd: {
                TBcd bcd;
                CurrencyToBcd(field.PhysicalDecimals, ParseCurrencyLiteral(literal), bcd);
                std::memcpy(value.data(), &bcd, sizeof bcd);
                break;
            }
            default:
                // BLOB, Bytes and VarBytes fields start NULL whatever their default text says.
                continue;
        }
        WriteFieldValue(field, record, value.data(), false);
    }
    // The defaults were set: the computed columns follow them.
    ComputeColumns(record);
}

// ---- Computed columns ----

// Gives the computed column at a position its expression (see TCursorField), which the
// cursor owns from now on.
// KESTRA_OUTOFRANGE for a position the cursor has no field at, KESTRA_INVALIDFLDTYPE for a
// stored field.
void TDataCursor::SetFieldExpression(int position, engine::expr::TExpTreePtr expression) {
    if (position < 1 || static_cast<std::size_t>(position) > fields_.size()) {
        RaiseCursorError(KESTRA_OUTOFRANGE, std::to_string(position));
    }
    TCursorField& column = fields_[static_cast<std::size_t>(position) - 1];
    fieldsFromTable_ = false;
    if (column.Descriptor.IsStored()) {
        RaiseCursorError(KESTRA_INVALIDFLDTYPE, column.Descriptor.Name.view());
    }
    column.Expression = std::move(expression);
}

// Marks the field at a position as a hidden column of a query result (see TCursorField);
// KESTRA_OUTOFRANGE for a position the cursor has no field at.
void TDataCursor::SetFieldHidden(int position, bool hidden) {
    if (position < 1 || static_cast<std::size_t>(position) > fields_.size()) {
        RaiseCursorError(KESTRA_OUTOFRANGE, std::to_string(position));
    }
    fieldsFromTable_ = false;
    fields_[static_cast<std::size_t>(position) - 1].Hidden = hidden;
}

// Evaluates each computed column that has an expression, in position order, into the record
// buffer (NULL when the result is NULL or does not convert to the column's type; a BLOB
// column, which has no room for a value behind the record, stays NULL). Nothing while a
// computed column is being evaluated already.
void TDataCursor::ComputeColumns(std::uint8_t* record) {
    if (!flags_.Computed || computed_.Computing || record == nullptr) return;
    struct TGuard {
        bool& flag;
        ~TGuard() { flag = false; }
    } guard{computed_.Computing};
    computed_.Computing = true;
    for (const TCursorField& column : fields_) {
        const TFieldDescriptor& field = column.Descriptor;
        if (field.IsStored() || column.Expression == nullptr) continue;
        engine::expr::TExpToken* tree = column.Expression.get();
        engine::expr::EvaluateExpression(tree, record, this, localeId_);
        if (tree->IsNull || field.DataType == TFieldDataType::Blob) {
            WriteFieldValue(field, record, nullptr, false);
            continue;
        }
        // The value in the column's own type and size (a text cut to the column).
        computed_.Value.DataType = field.DataType;
        computed_.Value.SubType = field.SubType;
        computed_.Value.Size = field.PhysicalSize;
        computed_.Value.Scale = field.PhysicalDecimals;
        engine::expr::AssignConvertedValue(computed_.Value, *tree);
        WriteFieldValue(field, record, computed_.Value.IsNull ? nullptr : computed_.Value.Value(),
                        false);
    }
}

void TDataCursor::ReadFieldIntoNode(engine::expr::TExpToken& column, const TFieldDescriptor& field,
                                    const std::uint8_t* record) {
    const std::int32_t size =
        IsHidden(field) ? static_cast<std::int32_t>(ValueSize(field)) : field.PhysicalSize;
    if (column.ValueCapacity() < size + 1) column.ReserveValueBuffer(size + 1);
    std::uint8_t* value = column.Value();
    column.IsNull = ReadValue(field, record, value);
    if (column.IsNull) {
        std::memset(value, 0, static_cast<std::size_t>(size) + 1);
        if (field.DataType == TFieldDataType::String) column.Size = 1;
        return;
    }
    if (field.DataType == TFieldDataType::String) {
        value[size] = 0;
        column.Size = static_cast<std::int32_t>(::strnlen(reinterpret_cast<const char*>(value),
                                                          static_cast<std::size_t>(size))) +
                      1;
    }
}

// The evaluator's column reader while computed columns are evaluated: the node's column read
// from the record through the table's own descriptors (a BLOB whole, a memo as its text; a
// String as its text; other types their bytes), with the field's NULL flag.
void TDataCursor::ReadColumnForExpression(const std::uint8_t* record,
                                          engine::expr::TExpToken& node) {
    const bool was = computed_.Computing;
    computed_.Computing = true;
    struct TRestore {
        bool& flag;
        bool value;
        ~TRestore() { flag = value; }
    } restore{computed_.Computing, was};
    if (node.OwnerQuery == nullptr) node.OwnerQuery = this;
    if (record == nullptr) return;
    const auto number = static_cast<std::int16_t>(node.FieldNumber);
    const TFieldDescriptor* field = GetTableFieldDef(number);
    if (field == nullptr) RaiseCursorError(KESTRA_OUTOFRANGE, std::to_string(number));
    if (field->DataType == TFieldDataType::Blob) {
        ReadBlobColumnValue(node, *field, record);
        return;
    }
    ReadFieldIntoNode(node, *field, record);
}

// ---- Record hash ----

// The stored record's bytes a digest covers (size: the stored part), as ComputeRecordHash
// hashes them; image holds size bytes when BLOB references or hidden columns must read as
// zeros, and the record itself is returned otherwise.
std::size_t TDataCursor::HashedRecordSize() const {
    // The stored record: computed values a cursor keeps behind it are no part of it.
    return table_ != nullptr
               ? std::min<std::size_t>(recordSize_, table_->DataFile().Header().RecordLength)
               : recordSize_;
}

const std::uint8_t* TDataCursor::HashedBytes(const std::uint8_t* record, std::size_t size,
                                             std::uint8_t* image) const {
    if (GetBlobFieldCount() == 0 && !modes_.PrivateResult) return record;
    std::fill(image, image + size, 0);
    for (const TCursorField& column : fields_) {
        const TFieldDescriptor& field = column.Descriptor;
        if (!field.IsStored() || column.Hidden || field.DataType == TFieldDataType::Blob) continue;
        const std::size_t end = std::min<std::size_t>(size, field.Offset + field.PhysicalSize + 1u);
        if (field.Offset >= end) continue;
        std::memcpy(image + field.Offset, record + field.Offset, end - field.Offset);
    }
    return image;
}

// The MD5 digest of the record after its header; with BLOB fields or on a private result,
// BLOB references and hidden columns count as zeros.
TMD5Digest TDataCursor::ComputeRecordHash(const std::uint8_t* record) {
    const std::size_t size = HashedRecordSize();
    if (size <= kRecordHeaderSize) return MD5Buffer(record, 0);
    hashScratch_.resize(size);
    return MD5Buffer(HashedBytes(record, size, hashScratch_.data()) + kRecordHeaderSize,
                     size - kRecordHeaderSize);
}

void TDataCursor::ComputeRecordHashes(const std::uint8_t* const* records, std::size_t count,
                                      TMD5Digest* digests) {
    const std::size_t size = HashedRecordSize();
    if (size <= kRecordHeaderSize) {
        for (std::size_t r = 0; r < count; ++r) digests[r] = MD5Buffer(records[r], 0);
        return;
    }
    hashScratch_.resize(size * count);
    std::vector<const std::uint8_t*> hashed(count);
    for (std::size_t r = 0; r < count; ++r) {
        hashed[r] = HashedBytes(records[r], size, hashScratch_.data() + r * size) +
                    kRecordHeaderSize;
    }
    MD5Buffers(hashed.data(), count, size - kRecordHeaderSize, digests);
}

// ---- Constraints ----

// The required, minimum and maximum rules of the stored fields in position order; the first
// failing field raises KESTRA_REQDERR, KESTRA_MINVALERR or KESTRA_MAXVALERR naming it.
void TDataCursor::CheckConstraints(const std::uint8_t* record) const {
    for (const TFieldDescriptor& field : OpenTable().DataFile().Descriptors()) {
        if (!field.IsStored()) continue;
        const bool hasMin = !field.MinValue.empty();
        const bool hasMax = !field.MaxValue.empty();
        if (field.Required == 0 && !hasMin && !hasMax) continue;
        const bool isNull = record[field.Offset] == 0;
        if (field.Required != 0 && isNull) RaiseCursorError(KESTRA_REQDERR, field.Name.view());
        if (isNull && field.DataType != TFieldDataType::String) continue;
        const std::uint8_t* value = isNull ? nullptr : record + field.Offset + 1;
        if (hasMin && !CheckValueLimit(field.MinValue.view(), true, field.DataType, value,
                                       field.PhysicalSize)) {
            RaiseCursorError(KESTRA_MINVALERR, field.Name.view());
        }
        if (hasMax && !CheckValueLimit(field.MaxValue.view(), false, field.DataType, value,
                                       field.PhysicalSize)) {
            RaiseCursorError(KESTRA_MAXVALERR, field.Name.view());
        }
    }
}

// True when the value (of the type, as stored; nullptr for a NULL String, compared as the
// empty text) is not below the minimum (not above the maximum) text. valueSize bounds a
// String value. The words CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP stand for now,
// as they do in defaults.
bool TDataCursor::CheckValueLimit(std::string_view limit, bool minimum, TFieldDataType type,
                                  const std::uint8_t* value, std::size_t valueSize) const {
    int order = 0;  // the value against the limit
    switch (type) {
        case TFieldDataType::String: {
            const std::string_view text =
                value == nullptr
                    ? std::string_view()
                    : std::string_view(reinterpret_cast<const char*>(value),
                                       strnlen(reinterpret_cast<const char*>(value), valueSize));
            order = ClampToSign(LocaleCompareText(localeId_, text, limit, false));
            break;
        }
        case TFieldDataType::Date:
        case TFieldDataType::Time: {
            std::uint8_t stored[4];
            StoreDateTimeText(type, limit, stored);
            order = Compare(LoadI32LE(value), LoadI32LE(stored));
            break;
        }
        case TFieldDataType::Timestamp: {
            std::uint8_t stored[8];
            StoreDateTimeText(type, limit, stored);
            order = Compare(LoadDoubleLE(value), LoadDoubleLE(stored));
            break;
        }
        case TFieldDataType::Boolean:
            order = Compare<int>(NormalizeBooleanWord(LoadU16LE(value)),
                                 ParseBooleanLiteral(limit) != 0 ? 1 : 0);
            break;
        case TFieldDataType::SmallInt:
            order = Compare<std::int32_t>(LoadI16LE(value), platform::StrToInt(limit));
            break;
        case TFieldDataType::Word:
            order = Compare<std::int32_t>(LoadU16LE(value), platform::StrToInt(limit));
            break;
        case TFieldDataType::Integer:
            order = Compare<std::int32_t>(LoadI32LE(value), platform::StrToInt(limit));
            break;
        case TFieldDataType::LargeInt:
            order = Compare<std::int64_t>(static_cast<std::int64_t>(LoadU64LE(value)),
                                          platform::StrToInt64(limit));
            break;
        case TFieldDataType::Float:
            order = Compare(LoadDoubleLE(value), ParseFloatLiteral(limit));
            break;
        case TFieldDataType::Bcd: {
            TBcd bcd;
            std::memcpy(&bcd, value, sizeof bcd);
            order = Compare(BcdToCurrency(bcd), RoundCurrency(4, ParseCurrencyLiteral(limit)));
            break;
        }
        default:
            return true;
    }
    return minimum ? order >= 0 : order <= 0;
}

}  // namespace engine::cursor
