// TSet: a small set of the values of an enumeration, as the class library's set types
// (component state, field attributes, index options, locate options, ...).
//
// Guarantees: the set holds enumerators whose underlying values are 0..63; Include/Exclude and
// the operators never allocate. The caller guarantees that every enumerator it puts into a set
// has a value in that range (checked by an assertion).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "platform/core/Assert.h"

namespace platform {

template <typename Enum>
class TSet {
  public:
    static_assert(std::is_enum_v<Enum>, "TSet holds the values of an enumeration");

    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<Enum> values) {
        for (Enum value : values) bits_ |= Bit(value);
    }

    constexpr bool Contains(Enum value) const { return (bits_ & Bit(value)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr TSet& Include(Enum value) {
        bits_ |= Bit(value);
        return *this;
    }
    constexpr TSet& Exclude(Enum value) {
        bits_ &= ~Bit(value);
        return *this;
    }
    constexpr std::uint64_t Bits() const { return bits_; }
    static constexpr TSet FromBits(std::uint64_t bits) {
        TSet set;
        set.bits_ = bits;
        return set;
    }

    friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(a.bits_ | b.bits_); }
    friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.bits_ & ~b.bits_); }
    friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(a.bits_ & b.bits_); }
    friend constexpr bool operator==(TSet a, TSet b) = default;

  private:
    static constexpr std::uint64_t Bit(Enum value) {
        const auto index = static_cast<std::uint64_t>(value);
        VELANTRISK_ASSERT(index < 64, "a set holds the values 0 to 63");
        return std::uint64_t{1} << index;
    }
    std::uint64_t bits_ = 0;
};

}  // namespace platform
