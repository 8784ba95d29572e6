// One-shot zlib compression and decompression of whole buffers.
//
// The engine compresses BLOB values and the chunks of compressed file copies with these two
// routines. CompressBuffer produces a complete zlib stream (header, deflate data, Adler-32) at
// the level asked; DecompressBuffer reads one back.
//
// Guarantees: DecompressBuffer never produces, and never allocates room for, more than the
// caller's expected maximum: a stream that would inflate beyond it is refused with
// KESTRA_UNCOMPRESS (15002) as soon as the excess shows, so a small hostile input cannot make it
// allocate or work much. Its output buffer grows geometrically (doubling), never step by step.
// Failures raise EKESTRAEngineError through the engine: KESTRA_COMPRESS (15001) for compression,
// KESTRA_UNCOMPRESS (15002) for decompression (a damaged, truncated or oversized stream); no
// partial output is ever returned.
//
// The caller guarantees that input points at inputLength readable bytes (input may be null when
// inputLength is 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine::storage {

// Lowest and highest zlib level CompressBuffer accepts (0 stores, 9 compresses best).
inline constexpr int kMinCompressionLevel = 0;
inline constexpr int kMaxCompressionLevel = 9;

// The smallest output buffer DecompressBuffer starts with, and the granule its first size is
// rounded up to.
inline constexpr std::size_t kDecompressGranule = 256;

// Compresses inputLength bytes at the level (0 to 9) into a zlib stream. A level outside 0..9
// raises KESTRA_COMPRESS.
std::vector<std::uint8_t> CompressBuffer(const void* input, std::size_t inputLength, int level);

// Inflates one zlib stream of inputLength bytes. The result holds at most maxOutputLength bytes;
// a stream that inflates to more, a damaged stream and a stream that ends early raise
// KESTRA_UNCOMPRESS. Bytes after the end of the stream are ignored.
std::vector<std::uint8_t> DecompressBuffer(const void* input, std::size_t inputLength,
                                           std::size_t maxOutputLength);

}  // namespace engine::storage
