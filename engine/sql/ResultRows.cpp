// Result rows: values moved between expression nodes and the fields of a row, the keys of rows
// on the result's index, a row built from the current candidate, and TOP's trimming. Plain,
// grouped and set-operation generation and the data changes share them.
//
// Guarantees: a value that does not convert to its field's type is stored as NULL; a row's
// RecordHash is the digest of its stored bytes (BLOB references left out).
#include "engine/sql/ResultRows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/Digest.h"
#include "engine/storage/FieldKeys.h"
#include "platform/core/Bcd.h"

namespace engine::sql {

using engine::expr::TExpToken;
using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;

using TRow = std::vector<std::uint8_t>;

// The digest of a result row, stored as its RecordHash: the bytes after the record header, as
// the cursor takes them when it rewrites a row (BLOB fields, whose references differ from row
// to row, left out).
void StoreRowDigest(const engine::cursor::TTableCursor& cursor, std::uint8_t* row) {
    const std::size_t size = cursor.GetStoredRecordSize();
    if (cursor.GetBlobFieldCount() == 0) {
        const engine::storage::TMD5Digest digest =
            size > engine::storage::kRecordHeaderSize
                ? engine::storage::MD5Buffer(row + engine::storage::kRecordHeaderSize,
                                             size - engine::storage::kRecordHeaderSize)
                : engine::storage::MD5Buffer(row, 0);
        std::memcpy(row + engine::storage::kRecordHashOffset, digest.data(), digest.size());
        return;
    }
    std::vector<std::uint8_t> image(row, row + size);
    for (int position = 1; position <= cursor.GetFieldCount(); ++position) {
        const TFieldDescriptor& field = cursor.GetFieldDefAt(position);
        if (field.DataType != TFieldDataType::Blob) continue;
        const std::size_t end = std::min<std::size_t>(size, field.Offset + field.PhysicalSize + 1u);
        if (field.Offset < end) std::fill(image.begin() + field.Offset, image.begin() + end, 0);
    }
    const engine::storage::TMD5Digest digest =
        size > engine::storage::kRecordHeaderSize
            ? engine::storage::MD5Buffer(image.data() + engine::storage::kRecordHeaderSize,
                                         size - engine::storage::kRecordHeaderSize)
            : engine::storage::MD5Buffer(image.data(), 0);
    std::memcpy(row + engine::storage::kRecordHashOffset, digest.data(), digest.size());
}

// Every unique index of a result ends in RecordID, or (UNION's merge index) is searched
// before a row goes in: the cursor need not search them again.
engine::cursor::TAppendOptions ResultAppend(bool reposition) {
    engine::cursor::TAppendOptions options;
    options.KeepAutoInc = true;
    options.Reposition = reposition;
    options.SkipUniqueChecks = true;
    return options;
}

// The value of a field (not a BLOB, not NULL) of a record as a node of the field's type.
void ReadFieldNode(const engine::cursor::TTableCursor& cursor, int position,
                   const std::uint8_t* record, TExpToken& node) {
    const TFieldDescriptor& field = cursor.GetFieldDefAt(position);
    node.DataType = field.DataType;
    node.SubType = field.SubType;
    node.Scale = field.Decimals;
    const std::int32_t capacity = std::max<std::int32_t>(field.PhysicalSize + 1, 2);
    if (node.ValueCapacity() < capacity) node.ReserveValueBuffer(capacity);
    std::memset(node.Value(), 0, static_cast<std::size_t>(node.ValueCapacity()));
    cursor.GetFieldValue(position, record, node.Value());
    node.IsNull = false;
    node.Size = field.DataType == TFieldDataType::String
                    ? static_cast<std::int32_t>(::strnlen(
                          reinterpret_cast<const char*>(node.Value()), field.PhysicalSize)) +
                          1
                    : field.PhysicalSize;
}

// value converted to a field's type, size and scale into scratch (NULL when it does not convert).
void ConvertForField(const TFieldDescriptor& field, const TExpToken& value, TExpToken& scratch) {
    scratch.DataType = field.DataType;
    scratch.SubType = field.SubType;
    scratch.Size = field.DataType == TFieldDataType::String ? field.Size + 1 : field.PhysicalSize;
    scratch.Scale = field.Decimals;
    engine::expr::AssignConvertedValue(scratch, value);
}

void ConvertForAssignment(const TFieldDescriptor& field, const TExpToken& value,
                          TExpToken& scratch) {
    using T = TFieldDataType;
    const bool integerField = field.DataType == T::SmallInt || field.DataType == T::Integer ||
                              field.DataType == T::Word || field.DataType == T::LargeInt;
    if (value.IsNull || (value.DataType != T::Float && value.DataType != T::Bcd) || !integerField) {
        ConvertForField(field, value, scratch);
        return;
    }
    scratch.DataType = field.DataType;
    scratch.SubType = field.SubType;
    scratch.Size = field.PhysicalSize;
    scratch.Scale = field.Decimals;
    // Room for a BCD record, the larger of the two sources.
    std::array<unsigned char, 64> work{};
    const std::size_t size = value.DataType == T::Bcd ? sizeof(platform::TBcd) : sizeof(double);
    const std::size_t held =
        std::min<std::size_t>(size, static_cast<std::size_t>(std::max(value.ValueCapacity(), 0)));
    if (held > 0) std::memcpy(work.data(), value.Value(), held);
    if (scratch.ValueCapacity() < 8) scratch.ReserveValueBuffer(8);
    std::memset(scratch.Value(), 0, 8);
    scratch.IsNull = !engine::storage::ConvertFieldValue(value.DataType, size, work, value.Scale,
                                                         field.PhysicalSize, field.DataType);
    if (!scratch.IsNull) std::memcpy(scratch.Value(), work.data(), 8);
}

namespace {

// WriteValue with its scratch node asked for (scratchOf()) only when the value needs
// converting, so that a row of values of their fields' types builds no node.
template <class ScratchOf>
void WriteValueConverting(engine::cursor::TTableCursor& cursor, int position, std::uint8_t* row,
                          const TExpToken& value, ScratchOf&& scratchOf) {
    const TFieldDescriptor& field = cursor.GetFieldDefAt(position);
    if (value.IsNull) {
        cursor.SetFieldValue(position, row, nullptr);
        return;
    }
    if (field.DataType == TFieldDataType::Blob) {
        const bool memo = value.DataType == TFieldDataType::String ||
                          field.SubType == engine::storage::TFieldSubType::Memo;
        std::uint32_t length = static_cast<std::uint32_t>(std::max(value.Size, 0));
        if (memo && length > 0 && value.Value()[length - 1] == 0) --length;
        if (memo) {
            length = static_cast<std::uint32_t>(
                ::strnlen(reinterpret_cast<const char*>(value.Value()), length));
        }
        std::uint32_t size = 0;
        cursor.OpenBlob(position, row, size, true, false,
                        engine::storage::TBlobOpenMode::ReadWrite);
        if (length > 0) cursor.PutBlob(position, row, false, length, value.Value(), 0);
        return;
    }
    const TExpToken* source = &value;
    if (value.DataType != field.DataType) {
        TExpToken& scratch = scratchOf();
        ConvertForField(field, value, scratch);
        if (scratch.IsNull) {
            cursor.SetFieldValue(position, row, nullptr);
            return;
        }
        source = &scratch;
    }
    cursor.SetFieldValue(position, row, source->Value());
}

}  // namespace

// Writes a value node into a field of a result row (converted to the field's type when the
// node has another); a BLOB value is written whole into the row's open BLOB.
void WriteValue(engine::cursor::TTableCursor& cursor, int position, std::uint8_t* row,
                const TExpToken& value, TExpToken& scratch) {
    WriteValueConverting(cursor, position, row, value, [&]() -> TExpToken& { return scratch; });
}

std::int64_t IntegerOf(const TExpToken& value) {
    switch (value.DataType) {
        case TFieldDataType::SmallInt:
            return value.ReadValue<std::int16_t>();
        case TFieldDataType::Word:
            return value.ReadValue<std::uint16_t>();
        case TFieldDataType::LargeInt:
            return value.ReadValue<std::int64_t>();
        default:
            return value.ReadValue<std::int32_t>();
    }
}

bool TKeyLess::operator()(const std::string& a, const std::string& b) const {
    const auto* x = reinterpret_cast<const std::uint8_t*>(a.data());
    const auto* y = reinterpret_cast<const std::uint8_t*>(b.data());
    return Owner != nullptr ? Owner->CompareKeys(x, y, Length) < 0 : std::memcmp(x, y, Length) < 0;
}

std::string KeyOf(engine::cursor::TTableCursor& result, const std::uint8_t* row, std::size_t length,
                  TRow& scratch) {
    scratch.assign(std::max<std::size_t>(result.GetBookmarkSize(), length) + 8, 0);
    result.BuildKey(row, scratch.data());
    return std::string(reinterpret_cast<const char*>(scratch.data()), length);
}

const engine::storage::TFilteredKeyOwner* KeyOwnerOf(engine::cursor::TTableCursor& result) {
    return &result.KeyOwner();
}

std::size_t KeyLengthWithoutRecordId(engine::cursor::TTableCursor& result, bool unique) {
    const std::size_t full = result.GetBookmarkSize();
    const std::size_t recordId = unique ? engine::storage::kRecordIdSuffixLength + 1u
                                        : engine::storage::kRecordIdSuffixLength;
    return full > recordId ? full - recordId : 0;
}

// ---- Values of result rows ----

void TDataQuery::ReadResultColumn(TExpToken& column, const std::uint8_t* row) {
    engine::cursor::TTableCursor& result = *ResultCursor;
    const int position = static_cast<std::int16_t>(column.FieldNumber);
    const TFieldDescriptor& field = result.GetFieldDefAt(position);
    if (field.DataType == TFieldDataType::Blob || result.GetFieldValue(position, row, nullptr)) {
        const std::int32_t size = std::max<std::int32_t>(field.PhysicalSize + 1, 2);
        if (column.ValueCapacity() < size) column.ReserveValueBuffer(size);
        std::memset(column.Value(), 0, static_cast<std::size_t>(column.ValueCapacity()));
        column.IsNull = true;
        if (field.DataType == TFieldDataType::String) column.Size = 1;
        return;
    }
    ReadFieldNode(result, position, row, column);
}

// ---- Rows of a result ----

bool TDataQuery::RowLimitReached(std::int32_t count) const {
    if (MaxRowCount >= 0 && count >= MaxRowCount) return true;
    return Top >= 0 && count == Top && SetParts.empty() && !HavingPresent && !Grouped &&
           !Distinct && (!OrderByPresent || OrderByIndex);
}

namespace {

// The stored types whose value a field read copies and a field write copies back unchanged
// (a text is cut and trimmed, a Boolean normalised, a BLOB a reference).
bool CopiedUnchanged(TFieldDataType type) {
    switch (type) {
        case TFieldDataType::SmallInt:
        case TFieldDataType::Integer:
        case TFieldDataType::Word:
        case TFieldDataType::LargeInt:
        case TFieldDataType::Float:
        case TFieldDataType::Date:
        case TFieldDataType::Time:
        case TFieldDataType::Timestamp:
        case TFieldDataType::Bcd:
            return true;
        default:
            return false;
    }
}

// A NULL (or a table not on a record) leaves the zeroed row's field as a NULL's write would.
void CopyStraightColumn(const TDataQuery::TStraightColumn& column, std::uint8_t* row) {
    const TSourceTable& table = *column.Table;
    if (!table.OnRecord()) return;
    const std::uint8_t* from = table.RecordBuffer.data() + column.From;
    if (from[0] == 0) return;
    std::uint8_t* to = row + column.To;
    to[0] = 1;
    switch (column.Size) {
        case 2:
            std::memcpy(to + 1, from + 1, 2);
            break;
        case 4:
            std::memcpy(to + 1, from + 1, 4);
            break;
        case 8:
            std::memcpy(to + 1, from + 1, 8);
            break;
        default:
            std::memcpy(to + 1, from + 1, column.Size);
            break;
    }
}

}  // namespace

void TDataQuery::SetUpStraightColumns() {
    straightColumns_.clear();
    engine::cursor::TTableCursor& result = *ResultCursor;
    // A computed result field is computed again after each write of a stored one.
    for (int position = 1; position <= result.GetFieldCount(); ++position) {
        if (!result.GetFieldDefAt(position).IsStored()) return;
    }
    std::vector<TStraightColumn> columns(ResultColumns.size());
    bool any = false;
    int position = 0;
    for (const auto& column : ResultColumns) {
        ++position;
        const TExpToken* expression = column->Expression.get();
        if (expression == nullptr || expression->Kind != engine::expr::TExpTokenKind::Column ||
            expression->Source == nullptr || position > result.GetFieldCount()) {
            continue;
        }
        const auto* table = dynamic_cast<const TSourceTable*>(expression->Source);
        if (table == nullptr || table->Cursor == nullptr) continue;
        const int number = static_cast<std::int16_t>(expression->FieldNumber);
        const TFieldDescriptor* source = table->Cursor->GetTableFieldDef(number);
        const TFieldDescriptor& target = result.GetFieldDefAt(position);
        if (source == nullptr || number <= 0 || source->Number < 0 || !source->IsStored() ||
            target.Number < 0 || !CopiedUnchanged(source->DataType) ||
            expression->DataType != source->DataType || target.DataType != source->DataType ||
            target.PhysicalSize != source->PhysicalSize ||
            table->RecordBuffer.size() < source->Offset + 1u + source->PhysicalSize) {
            continue;
        }
        columns[static_cast<std::size_t>(position - 1)] = {table, source->Offset, target.Offset,
                                                           source->PhysicalSize};
        any = true;
    }
    if (any) straightColumns_ = std::move(columns);
}

void TDataQuery::BuildResultRow(std::uint8_t* row, bool conditionJustHeld) {
    engine::cursor::TTableCursor& result = *ResultCursor;
    std::memset(row, 0, result.GetRecordSize());
    std::optional<TExpToken> scratch;
    const auto scratchOf = [&]() -> TExpToken& {
        if (!scratch) scratch.emplace();
        return *scratch;
    };
    const bool shared = conditionJustHeld && !sharedColumnReads_.empty();
    const TStraightColumn* straight =
        conditionJustHeld && !straightColumns_.empty() ? straightColumns_.data() : nullptr;
    int position = 0;
    for (const auto& column : ResultColumns) {
        ++position;
        if (straight != nullptr && straight[position - 1].Table != nullptr) {
            CopyStraightColumn(straight[position - 1], row);
            continue;
        }
        if (!shared || !TakeSharedColumnRead(*column->Expression)) {
            engine::expr::EvaluateExpression(column->Expression.get(), nullptr, this, Locale);
        }
        WriteValueConverting(result, position, row, *column->Expression, scratchOf);
    }
    if (ResultKeyIsRecordId && SourceTables.size() == 1) {
        const TSourceTable& table = *SourceTables.front();
        std::memcpy(row + engine::storage::kRecordIdOffset,
                    table.RecordBuffer.data() + engine::storage::kRecordIdOffset, 4);
    }
    if (RowDigestsStored) StoreRowDigest(result, row);
}

void TDataQuery::TrimToTop(std::int32_t n) {
    engine::cursor::TTableCursor& result = *ResultCursor;
    result.SwitchIndex(engine::cursor::kPrimaryIndexNumber);
    TRow last(result.GetRecordSize());
    while (result.GetRecordCount() > std::max(n, 0)) {
        result.SetToEnd();
        if (result.GetPriorRecord(last.data()) != 0) break;
        result.DeleteRecord(last.data(), false);
    }
}

// A string column the row condition has just read for this row: its value copied, not read
// again (see SetUpSharedColumnReads).
bool TDataQuery::TakeSharedColumnRead(TExpToken& result) {
    for (const TSharedColumnRead& shared : sharedColumnReads_) {
        if (shared.Result != &result) continue;
        // Only a value read by the test of this row's condition (nothing moves between the test
        // and the row): the same bytes the column's own read would give.
        if (shared.ReadInTest != rowConditionTests_ || rowConditionTests_ == 0) return false;
        const TExpToken& condition = *shared.Condition;
        const std::int32_t size = shared.PhysicalSize;
        if (condition.IsNull || condition.ValueCapacity() < size + 1) return false;
        if (result.ValueCapacity() < size + 1) result.ReserveValueBuffer(size + 1);
        std::memcpy(result.Value(), condition.Value(), static_cast<std::size_t>(size));
        result.Value()[size] = 0;
        result.IsNull = false;
        result.Size = condition.Size;
        return true;
    }
    return false;
}

}  // namespace engine::sql
