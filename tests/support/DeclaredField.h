// A field (and an index) as a table definition declares it: number, name, type, declared size and subtype; the
// physical size and the record offset are left to the definition check. Shared by the cursor
// tests, the fuzz targets and the benchmarks.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/storage/TableFormats.h"

namespace testsupport {

inline engine::storage::TFieldDescriptor Field(
    std::int16_t number, std::string_view name, engine::storage::TFieldDataType type,
    std::uint16_t size = 0,
    engine::storage::TFieldSubType subType = engine::storage::TFieldSubType::None) {
    engine::storage::TFieldDescriptor field;
    field.Number = number;
    field.Name.assign(name);
    field.DataType = type;
    field.SubType = subType;
    field.Size = size;
    return field;
}

// An index on the field numbers given, in that order.
inline engine::storage::TIndexDescriptor Index(std::string_view name,
                                               std::vector<std::int16_t> numbers,
                                               bool unique = false) {
    engine::storage::TIndexDescriptor index;
    index.Name.assign(name);
    index.Unique = unique ? 1 : 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) index.FieldNumbers[i] = numbers[i];
    return index;
}

}  // namespace testsupport
