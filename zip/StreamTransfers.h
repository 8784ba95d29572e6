// Transfers on a platform stream, shared by the directory's reader and writer, the commit, the
// compression of items and the volumes.
#pragma once

#include <cstddef>

namespace platform {
class TStream;
}  // namespace platform

namespace zipwriter {

// Transfers on a platform stream: the bytes moved, or whether all of them moved.
std::size_t ReadSome(platform::TStream& stream, void* buffer, std::size_t count);
bool ReadAll(platform::TStream& stream, void* buffer, std::size_t count);
bool WriteAll(platform::TStream& stream, const void* buffer, std::size_t count);

}  // namespace zipwriter
