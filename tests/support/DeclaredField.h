// A field as a table definition declares it: number, name, type, declared size and subtype; the
// physical size and the record offset are left to the definition check. Shared by the cursor
// tests, the fuzz targets and the benchmarks.
#pragma once

#include <cstdint>
#include <string_view>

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

}  // namespace testsupport
