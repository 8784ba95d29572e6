// The translations between the engine's field type codes and the data-set layer's field types,
// the size rule of field definitions, and the field-definition view of an engine descriptor.
//
// The engine stores a one-byte data type and a one-byte subtype per field (FieldTypes.h); the
// datasets speak platform::data::TFieldType. Engine to dataset is a table indexed by the data
// type code (24 entries, any higher code is ftUnknown) followed by subtype corrections; dataset
// to engine is one row per TFieldType. A pair that has no counterpart gives ftUnknown, or data
// type 0, which callers treat as "no translation".
//
// Guarantees: every byte value is accepted as an engine type or subtype code (codes read from a
// file need no check before translation); DescriptorToFieldDef converts the descriptor's texts
// from CP1252 to UTF-8 and copies everything else as it stands.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/TableFormats.h"
#include "platform/data/DataTypes.h"

namespace engine::components {

using platform::data::TFieldType;

// The engine's type and subtype codes of one field.
struct TEngineFieldType {
    std::uint8_t DataType = 0;
    std::uint8_t SubType = 0;

    bool operator==(const TEngineFieldType&) const = default;
};

// Engine codes at or above this value have no dataset type.
inline constexpr std::uint8_t kEngineTypeTableSize = 24;

// The dataset type of an engine type code alone (the base table).
TFieldType BaseFieldType(std::uint8_t dataType) noexcept;
// The dataset type of an engine type and subtype: the base table, then the subtype corrections.
TFieldType EngineToFieldType(std::uint8_t dataType, std::uint8_t subType) noexcept;
// The engine type and subtype of a dataset type; {0, 0} when the engine has none.
TEngineFieldType FieldTypeToEngine(TFieldType type) noexcept;

// The largest declared size of a string or bytes field definition, and of a BCD one.
inline constexpr std::uint16_t kMaxFieldDefStringSize = 512;
inline constexpr std::uint16_t kMaxFieldDefBcdSize = 32;

// Raises the platform's database error "Tamanho de campo inválido" when the size is not one
// that a field definition of that type may have: 1 to 512 for the string and byte types, 0 to 32
// for BCD, 0 for every other type.
void CheckFieldDefSize(TFieldType type, std::uint16_t size);

// What a field definition takes from one engine field descriptor. Texts are UTF-8.
struct TFieldDefInfo {
    std::int16_t FieldNo = 0;
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    std::uint16_t Size = 0;
    bool Required = false;
    std::string DefaultValue;
    std::string MinValue;
    std::string MaxValue;
    std::string Description;
    platform::data::TFieldCharCase CharCase = platform::data::TFieldCharCase::fcNoChange;
    std::uint8_t Compression = 0;
};

// The field-definition view of a descriptor: strings and bytes carry their declared size, BCD
// its number of decimals, every other type size 0.
TFieldDefInfo DescriptorToFieldDef(const engine::storage::TFieldDescriptor& descriptor);

}  // namespace engine::components
