// Little-endian loads and stores: the one codec for every stored integer and double (table
// files, the lock file, zip records).
//
// The caller guarantees: p points at enough bytes for the value (2, 4 or 8).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace platform {

inline std::uint16_t LoadU16LE(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32LE(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t LoadU64LE(const std::uint8_t* p) noexcept {
    return static_cast<std::uint64_t>(LoadU32LE(p)) |
           (static_cast<std::uint64_t>(LoadU32LE(p + 4)) << 32);
}
inline std::int16_t LoadI16LE(const std::uint8_t* p) noexcept {
    return static_cast<std::int16_t>(LoadU16LE(p));
}
inline std::int32_t LoadI32LE(const std::uint8_t* p) noexcept {
    return static_cast<std::int32_t>(LoadU32LE(p));
}
inline double LoadDoubleLE(const std::uint8_t* p) noexcept {
    return std::bit_cast<double>(LoadU64LE(p));
}

inline void StoreU16LE(std::uint8_t* p, std::uint16_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// On a little-endian host a store is one move: the byte loop is not always merged into one
// (the compiler may keep it a loop of shifts and byte stores).
inline void StoreU32LE(std::uint8_t* p, std::uint32_t v) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
inline void StoreU64LE(std::uint8_t* p, std::uint64_t v) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
inline void StoreI16LE(std::uint8_t* p, std::int16_t v) noexcept {
    StoreU16LE(p, static_cast<std::uint16_t>(v));
}
inline void StoreI32LE(std::uint8_t* p, std::int32_t v) noexcept {
    StoreU32LE(p, static_cast<std::uint32_t>(v));
}
inline void StoreDoubleLE(std::uint8_t* p, double v) noexcept {
    StoreU64LE(p, std::bit_cast<std::uint64_t>(v));
}

}  // namespace platform
