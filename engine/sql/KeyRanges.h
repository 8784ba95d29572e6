// Key ranges: the ANDed "column = value" parts of a condition that the leading fields of one of
// a table's indexes can serve, so that the table is read through the key range of their values
// (two descents) instead of being filtered record by record. Shared by a one-table WHERE and the
// lookups of a join.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/TableCursor.h"
#include "engine/expr/ExpToken.h"

namespace engine::sql {

// One ANDed part of a condition that a key range can serve: a column of the table compared by
// "=" with a constant, or a prefix LIKE (prefix > 0: its length).
struct TKeyPart {
    const engine::expr::TExpToken* Node = nullptr;
    int Field = 0;
    int Prefix = 0;
    bool CaseInsensitive = false;
    // The range holds exactly the rows the part holds for.
    bool Exact = false;
    // The constant compared with: Node's right operand, or the value given with Node.
    const engine::expr::TExpToken* Value = nullptr;
};

// Whether the key of the constant, written into the field, lies with the keys of every value
// the comparison holds for (a value equal to it, or beginning with the prefix).
bool KeyPartOf(const engine::expr::TExpToken& node, const engine::expr::TExpColumnSource* table,
               const engine::cursor::TTableCursor& cursor, TKeyPart& part);
// The same for node with value as its right operand (a comparison whose prepared copy is not
// made yet: TAndedPreparation).
bool KeyPartOf(const engine::expr::TExpToken& node, const engine::expr::TExpToken* value,
               const engine::expr::TExpColumnSource* table,
               const engine::cursor::TTableCursor& cursor, TKeyPart& part);

// The operands of node's ANDs (node itself when it is no AND).
void AndedParts(const engine::expr::TExpToken* node,
                std::vector<const engine::expr::TExpToken*>& parts);

// The index whose leading fields the most parts fix (a prefix counting half a field), -1 when
// none; used: the parts that fix them, in the key's order.
int BestKeyIndex(const engine::cursor::TTableCursor& cursor, const std::vector<TKeyPart>& parts,
                 std::vector<TKeyPart>& used);

// The values of the used parts written into a record buffer of the cursor; fields: the key
// fields fixed whole, partial: the length of a trailing prefix (0: none). False when a value
// does not convert to its field.
bool WriteKeyValues(engine::cursor::TTableCursor& cursor, const std::vector<TKeyPart>& used,
                    std::uint8_t* record, int& fields, int& partial);
// The same with the caller's node for converted values (a join writes a key per outer row).
bool WriteKeyValues(engine::cursor::TTableCursor& cursor, const std::vector<TKeyPart>& used,
                    std::uint8_t* record, int& fields, int& partial,
                    engine::expr::TExpToken& scratch);

}  // namespace engine::sql
