// One-shot zlib compression and decompression of whole buffers (see Compression.h).
//
// Compression sizes its output once with compressBound, so deflate finishes in one pass.
// Decompression starts from the input length rounded up to kDecompressGranule (never above the
// caller's maximum) and doubles the buffer while the stream has more to give; at the maximum it
// asks zlib for one more byte into a scratch byte: a stream that still has output is refused
// before anything more is allocated. Input longer than zlib's 32-bit window is fed in pieces.
#include "engine/storage/Compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"

namespace engine::storage {

namespace {

// The most zlib takes or gives in one call (its counters are 32-bit).
constexpr std::size_t kMaxZlibWindow = UINT_MAX;

[[noreturn]] void RaiseCode(TEngineErrorCode code) {
    Engine().RaiseError(code);
}

// Hands zlib the next piece of the input when it has used up the previous one.
void FeedInput(z_stream& stream, const std::uint8_t*& next, std::size_t& remaining) {
    if (stream.avail_in == 0 && remaining > 0) {
        std::size_t piece = std::min(remaining, kMaxZlibWindow);
        stream.next_in = const_cast<Bytef*>(next);
        stream.avail_in = static_cast<uInt>(piece);
        next += piece;
        remaining -= piece;
    }
}

struct DeflateStream {
    z_stream stream{};
    bool open = false;
    ~DeflateStream() {
        if (open) deflateEnd(&stream);
    }
};

struct InflateStream {
    z_stream stream{};
    bool open = false;
    ~InflateStream() {
        if (open) inflateEnd(&stream);
    }
};

}  // namespace

std::vector<std::uint8_t> CompressBuffer(const void* input, std::size_t inputLength, int level) {
    if (level < kMinCompressionLevel || level > kMaxCompressionLevel ||
        (input == nullptr && inputLength > 0)) {
        RaiseCode(KESTRA_COMPRESS);
    }
    std::vector<std::uint8_t> output;
    bool failed = false;
    try {
        DeflateStream d;
        if (deflateInit(&d.stream, level) != Z_OK) {
            failed = true;
        } else {
            d.open = true;
            // compressBound covers the whole stream for any input, so one Z_FINISH pass ends it.
            output.resize(compressBound(static_cast<uLong>(inputLength)));
            const auto* next = static_cast<const std::uint8_t*>(input);
            std::size_t remaining = inputLength;
            std::size_t produced = 0;
            for (;;) {
                FeedInput(d.stream, next, remaining);
                std::size_t room = std::min(output.size() - produced, kMaxZlibWindow);
                d.stream.next_out = output.data() + produced;
                d.stream.avail_out = static_cast<uInt>(room);
                int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
                int rc = deflate(&d.stream, flush);
                produced += room - d.stream.avail_out;
                if (rc == Z_STREAM_END) break;
                if (rc != Z_OK && rc != Z_BUF_ERROR) {
                    failed = true;
                    break;
                }
                if (rc == Z_BUF_ERROR && produced == output.size()) {
                    failed = true;  // cannot happen with compressBound; never loop on it
                    break;
                }
            }
            output.resize(produced);
        }
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed) {
        std::vector<std::uint8_t>().swap(output);
        RaiseCode(KESTRA_COMPRESS);
    }
    return output;
}

std::vector<std::uint8_t> DecompressBuffer(const void* input, std::size_t inputLength,
                                           std::size_t maxOutputLength) {
    if (input == nullptr && inputLength > 0) RaiseCode(KESTRA_UNCOMPRESS);
    std::vector<std::uint8_t> output;
    bool failed = false;
    try {
        InflateStream z;
        if (inflateInit(&z.stream) != Z_OK) {
            failed = true;
        } else {
            z.open = true;
            const auto* next = static_cast<const std::uint8_t*>(input);
            std::size_t remaining = inputLength;
            std::size_t produced = 0;
            std::size_t first = std::max(inputLength, kDecompressGranule);
            first = (first / kDecompressGranule + (first % kDecompressGranule != 0 ? 1 : 0)) *
                    kDecompressGranule;
            output.resize(std::min(first, maxOutputLength));
            for (;;) {
                bool atLimit = produced == output.size() && output.size() >= maxOutputLength;
                if (produced == output.size() && !atLimit) {
                    std::size_t grown = output.size() > maxOutputLength / 2
                                            ? maxOutputLength
                                            : std::max(output.size() * 2, kDecompressGranule);
                    output.resize(std::min(grown, maxOutputLength));
                }
                FeedInput(z.stream, next, remaining);
                std::uint8_t scratch = 0;
                std::size_t room = atLimit ? 1 : std::min(output.size() - produced, kMaxZlibWindow);
                z.stream.next_out = atLimit ? &scratch : output.data() + produced;
                z.stream.avail_out = static_cast<uInt>(room);
                int rc = inflate(&z.stream, Z_NO_FLUSH);
                std::size_t got = room - z.stream.avail_out;
                if (atLimit && got > 0) {  // the stream holds more than the caller expects
                    failed = true;
                    break;
                }
                produced += got;
                if (rc == Z_STREAM_END) break;
                if (rc == Z_OK) continue;
                if (rc == Z_BUF_ERROR && z.stream.avail_out == 0) continue;
                // A damaged stream, a dictionary we do not have, or input that ended early.
                failed = true;
                break;
            }
            if (!failed) output.resize(produced);
        }
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed) {
        std::vector<std::uint8_t>().swap(output);
        RaiseCode(KESTRA_UNCOMPRESS);
    }
    return output;
}

}  // namespace engine::storage
