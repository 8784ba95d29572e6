// The engine's short string: cutting rules of resizing and appending.
#include "platform/core/ShortString.h"

#include <algorithm>
#include <cstring>

namespace platform {

// Shrinking only lowers the length; growing from 3 to 5 writes fill into bytes 3 and 4.
void ShortString::resize(std::size_t count, char fill) noexcept {
    count = std::min(count, kMaxLength);
    if (count > length_) std::memset(chars_.data() + length_, fill, count - length_);
    length_ = static_cast<std::uint8_t>(count);
}

ShortString& ShortString::append(std::string_view text) noexcept {
    // Copies only the room left, so at length 250 just 5 of 10 bytes fit; memmove because text may
    // lie inside this string.
    const std::size_t count = std::min(text.size(), kMaxLength - length_);
    if (count > 0) std::memmove(chars_.data() + length_, text.data(), count);
    length_ = static_cast<std::uint8_t>(length_ + count);
    return *this;
}

}  // namespace platform
