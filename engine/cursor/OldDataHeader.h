// The data file header of the older table formats (0 - 5): its first 127 bytes, little-endian.
// Read by the header of a closed table and by the upgrade to the current format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine::cursor {

inline constexpr std::size_t kOldHeaderSize = 127;
inline constexpr std::size_t kOldOffChangeCount = 0;
inline constexpr std::size_t kOldOffBlobBlockSize = 4;
inline constexpr std::size_t kOldOffFormat = 8;
inline constexpr std::size_t kOldOffFreeHead = 9;
inline constexpr std::size_t kOldOffNextSlot = 13;
inline constexpr std::size_t kOldOffLastAutoInc = 17;
inline constexpr std::size_t kOldOffRecordLength = 21;
inline constexpr std::size_t kOldOffFieldCount = 23;
inline constexpr std::size_t kOldOffBlobFieldCount = 25;
inline constexpr std::size_t kOldOffLastUpdate = 27;
inline constexpr std::size_t kOldOffDescription = 35;
inline constexpr std::size_t kOldDescriptionSize = 51;
inline constexpr std::size_t kOldOffEncrypted = 86;
inline constexpr std::size_t kOldOffPassword = 87;
inline constexpr std::size_t kOldPasswordSize = 16;
inline constexpr std::size_t kOldOffLanguageId = 103;
inline constexpr std::size_t kOldOffSortId = 105;
inline constexpr std::size_t kOldOffUserMajor = 107;
inline constexpr std::size_t kOldOffUserMinor = 109;
inline constexpr std::size_t kOldOffLastBlobId = 112;

// The first older format that keeps the last BLOB id in its header and BLOB ids in its records.
inline constexpr std::uint8_t kOldBlobIdFormat = 4;

}  // namespace engine::cursor
