// Key ranges of a condition's "column = value" parts (see KeyRanges.h).
#include "engine/sql/KeyRanges.h"

#include <cstdint>
#include <string_view>

#include "engine/sql/ResultRows.h"

namespace engine::sql {

using engine::expr::TExpColumnSource;
using engine::expr::TExpOperatorCode;
using engine::expr::TExpToken;
using engine::expr::TExpTokenKind;
using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;

namespace {

bool IsIntegral(TFieldDataType type) {
    return type == TFieldDataType::SmallInt || type == TFieldDataType::Integer ||
           type == TFieldDataType::Word || type == TFieldDataType::LargeInt;
}

bool FitsIntegralField(TFieldDataType field, std::int64_t n) {
    switch (field) {
        case TFieldDataType::SmallInt:
            return n >= INT16_MIN && n <= INT16_MAX;
        case TFieldDataType::Word:
            return n >= 0 && n <= UINT16_MAX;
        case TFieldDataType::Integer:
            return n >= INT32_MIN && n <= INT32_MAX;
        default:
            return true;
    }
}

}  // namespace

// Whether the key of the constant, written into the field, lies with the keys of every value
// the comparison holds for (a value equal to it, or beginning with the prefix).
bool KeyPartOf(const TExpToken& node, const TExpColumnSource* table,
               const engine::cursor::TTableCursor& cursor, TKeyPart& part) {
    return KeyPartOf(node, node.Right, table, cursor, part);
}

bool KeyPartOf(const TExpToken& node, const TExpToken* value, const TExpColumnSource* table,
               const engine::cursor::TTableCursor& cursor, TKeyPart& part) {
    if ((node.Kind != TExpTokenKind::Compare && node.Kind != TExpTokenKind::Binary) ||
        node.Code != TExpOperatorCode::Equal) {
        return false;
    }
    const TExpToken* column = node.Left;
    if (column == nullptr || value == nullptr || column->Kind != TExpTokenKind::Column ||
        column->Source != table || value->Kind != TExpTokenKind::Constant || value->IsNull) {
        return false;
    }
    const TFieldDescriptor* field = cursor.GetTableFieldDef(column->FieldNumber);
    if (field == nullptr || column->FieldNumber < 1) return false;
    part = {&node, column->FieldNumber, node.PrefixLength & 0xFFFF, node.CaseInsensitive, false,
            value};
    if (field->DataType == TFieldDataType::String) {
        // Stored texts lose their trailing blanks, and under a locale the texts sharing a
        // prefix do not lie together in the collation's order.
        const std::string_view text = value->StringValue();
        if (value->DataType != TFieldDataType::String || text.empty() || text.back() == ' ' ||
            field->SubType == engine::storage::TFieldSubType::WideChar ||
            field->SubType == engine::storage::TFieldSubType::FixedChar) {
            return false;
        }
        if (part.Prefix > 0) {
            return static_cast<std::size_t>(part.Prefix) == text.size() &&
                   text.size() <= field->Size &&
                   const_cast<engine::cursor::TTableCursor&>(cursor).GetLocaleId() == 0;
        }
        return true;
    }
    if (part.Prefix > 0 || node.Kind == TExpTokenKind::Compare) return false;
    if (IsIntegral(field->DataType) && IsIntegral(value->DataType)) {
        part.Exact = FitsIntegralField(field->DataType, IntegerOf(*value));
        return true;
    }
    // Floating values have two zeros; the other types compare by their stored bytes.
    if (value->DataType != field->DataType) return false;
    part.Exact = true;
    return field->DataType == TFieldDataType::Date || field->DataType == TFieldDataType::Time ||
           field->DataType == TFieldDataType::Boolean;
}

void AndedParts(const TExpToken* node, std::vector<const TExpToken*>& parts) {
    if (node != nullptr && node->Kind == TExpTokenKind::Binary &&
        node->Code == TExpOperatorCode::And) {
        AndedParts(node->Left, parts);
        AndedParts(node->Right, parts);
        return;
    }
    parts.push_back(node);
}

int BestKeyIndex(const engine::cursor::TTableCursor& cursor, const std::vector<TKeyPart>& parts,
                 std::vector<TKeyPart>& used) {
    // The score of an index: each leading field a part fixes counts two, a prefix (which ends
    // the fields taken) one. With chosen, the parts that fix them, in the key's order.
    const auto score = [&parts](const engine::storage::TIndexDescriptor& index,
                                std::vector<TKeyPart>* chosen) {
        int total = 0;
        for (int i = 0; i < index.FieldCount; ++i) {
            const TKeyPart* found = nullptr;
            for (const TKeyPart& part : parts) {
                // A comparison that ignores case needs an index that does.
                if (part.Field != index.FieldNumbers[i] ||
                    (part.CaseInsensitive && index.CaseInsensitive == 0)) {
                    continue;
                }
                if (found == nullptr || (found->Prefix > 0 && part.Prefix == 0)) found = &part;
            }
            if (found == nullptr) break;
            if (chosen != nullptr) chosen->push_back(*found);
            total += found->Prefix > 0 ? 1 : 2;
            if (found->Prefix > 0) break;
        }
        return total;
    };
    int best = -1;
    int bestScore = 0;
    // The descriptors stay where the table holds them while the cursor is left alone.
    const engine::storage::TIndexDescriptor* bestIndex = nullptr;
    auto& reader = const_cast<engine::cursor::TTableCursor&>(cursor);
    const int count = reader.GetIndexCount();
    for (int number = 0; number <= count; ++number) {
        const engine::storage::TIndexDescriptor& index = reader.GetIndexDef(number);
        if (index.FieldCount == 0 || index.FieldNumbers[0] < 1) continue;
        const int total = score(index, nullptr);
        if (total > bestScore) {
            best = number;
            bestScore = total;
            bestIndex = &index;
        }
    }
    // Only the winner's parts are listed: the other indexes' scores need no list.
    if (bestIndex != nullptr) {
        used.clear();
        score(*bestIndex, &used);
    }
    return best;
}

bool WriteKeyValues(engine::cursor::TTableCursor& cursor, const std::vector<TKeyPart>& used,
                    std::uint8_t* record, int& fields, int& partial) {
    TExpToken scratch;
    return WriteKeyValues(cursor, used, record, fields, partial, scratch);
}

bool WriteKeyValues(engine::cursor::TTableCursor& cursor, const std::vector<TKeyPart>& used,
                    std::uint8_t* record, int& fields, int& partial, TExpToken& scratch) {
    fields = 0;
    partial = 0;
    for (const TKeyPart& part : used) {
        const TFieldDescriptor& field = *cursor.GetTableFieldDef(part.Field);
        const TExpToken& value = *part.Value;
        const TExpToken* source = &value;
        if (value.DataType != field.DataType) {
            ConvertForField(field, value, scratch);
            if (scratch.IsNull) return false;
            source = &scratch;
        }
        cursor.SetTableFieldValue(part.Field, record, source->Value());
        if (part.Prefix > 0) {
            partial = part.Prefix;
        } else {
            ++fields;
        }
    }
    return true;
}

}  // namespace engine::sql
