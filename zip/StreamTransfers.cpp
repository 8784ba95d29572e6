// Transfers on a platform stream (see StreamTransfers.h).
#include "zip/StreamTransfers.h"

#include "platform/core/Streams.h"

namespace zipwriter {

// Any result of Read at or below zero becomes 0, so the end of the stream and a failed read look
// the same to the caller.
std::size_t ReadSome(platform::TStream& stream, void* buffer, std::size_t count) {
    const std::int64_t n = stream.Read(buffer, static_cast<std::int64_t>(count));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// One Read call only: a short read counts as failure, with no retry.
bool ReadAll(platform::TStream& stream, void* buffer, std::size_t count) {
    return ReadSome(stream, buffer, count) == count;
}

bool WriteAll(platform::TStream& stream, const void* buffer, std::size_t count) {
    return stream.Write(buffer, static_cast<std::int64_t>(count)) ==
           static_cast<std::int64_t>(count);
}

}  // namespace zipwriter
