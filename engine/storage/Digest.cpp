// MD5 and Blowfish on nettle's primitives, with the engine's CBC buffer framing.
#include "engine/storage/Digest.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace engine::storage {

static_assert(kBlowfishContextSize == 4184, "the engine hands out 4,184-byte cipher contexts");
static_assert(BLOWFISH_BLOCK_SIZE == kBlowfishBlockSize);
static_assert(MD5_DIGEST_SIZE == kMD5DigestSize);

// ---- MD5 ----

void MD5Init(TMD5Context& context) noexcept {
    std::memset(&context, 0, sizeof context);
    md5_init(&context.State);
}

void MD5Update(TMD5Context& context, const void* bytes, std::size_t count) noexcept {
    if (count == 0) return;  // bytes may be null for an empty piece
    md5_update(&context.State, count, static_cast<const std::uint8_t*>(bytes));
}

void MD5Final(TMD5Context& context, TMD5Digest& digest) noexcept {
    md5_digest(&context.State, digest.size(), digest.data());
    std::memset(&context, 0, sizeof context);
}

void MD5Buffer(const void* bytes, std::size_t count, TMD5Digest& digest) noexcept {
    TMD5Context context;
    MD5Init(context);
    MD5Update(context, bytes, count);
    MD5Final(context, digest);
}

TMD5Digest MD5Buffer(const void* bytes, std::size_t count) noexcept {
    TMD5Digest digest;
    MD5Buffer(bytes, count, digest);
    return digest;
}

// ---- MD5 in lanes ----

namespace {

using TLanes = std::uint32_t __attribute__((vector_size(4 * kMD5Lanes)));

constexpr std::uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// The additive constant of each of the 64 steps (the integer part of 2^32 * |sin(i + 1)|).
constexpr std::uint32_t kStepConstants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Per round: the rotation of each of its four step positions, and the message word of each
// step.
constexpr int kRotations[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr std::uint8_t kWordOfStep[64] = {
    0, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  // round 1
    1, 6,  11, 0,  5,  10, 15, 4,  9,  14, 3,  8,  13, 2,  7,  12,  // round 2
    5, 8,  11, 14, 1,  4,  7,  10, 13, 0,  3,  6,  9,  12, 15, 2,   // round 3
    0, 7,  14, 5,  12, 3,  10, 1,  8,  15, 6,  13, 4,  11, 2,  9};  // round 4

std::uint32_t LoadWord(const std::uint8_t* bytes) noexcept {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    return word;
}

// One 64-byte block of every lane into the lanes' states.
template <int Round>
inline void MD5Round(TLanes (&v)[4], const TLanes (&words)[16]) noexcept {
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const int step = Round * 16 + i;
        const TLanes b = v[1];
        const TLanes c = v[2];
        const TLanes d = v[3];
        TLanes f;
        if constexpr (Round == 0) {
            f = d ^ (b & (c ^ d));
        } else if constexpr (Round == 1) {
            f = c ^ (d & (b ^ c));
        } else if constexpr (Round == 2) {
            f = b ^ c ^ d;
        } else {
            f = c ^ (b | ~d);
        }
        TLanes sum = v[0] + f + words[kWordOfStep[step]] + kStepConstants[step];
        const int r = kRotations[Round][i % 4];
        sum = (sum << r) | (sum >> (32 - r));
        v[0] = d;
        v[3] = c;
        v[2] = b;
        v[1] = b + sum;
    }
}

}  // namespace

// The digests of kMD5Lanes messages of one length. Kept apart from the anonymous namespace:
// the processor-specific copies are chosen at load.
void MD5LaneBlocks(const std::uint8_t* const* lanes, std::size_t length,
                   TMD5Digest* digests) noexcept;
__attribute__((target_clones("avx512f", "avx2", "default"))) void MD5LaneBlocks(
    const std::uint8_t* const* lanes, std::size_t length, TMD5Digest* digests) noexcept {
    // The padded end of each message: the bytes after its last whole block, 0x80, zeros, the
    // length in bits (one or two blocks).
    const std::size_t whole = length / 64;
    const std::size_t rest = length % 64;
    const std::size_t tailBlocks = rest + 9 <= 64 ? 1 : 2;
    alignas(64) std::uint8_t tails[kMD5Lanes][128];
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    for (std::size_t k = 0; k < kMD5Lanes; ++k) {
        std::uint8_t* tail = tails[k];
        std::memset(tail, 0, sizeof tails[k]);
        if (rest > 0) std::memcpy(tail, lanes[k] + whole * 64, rest);
        tail[rest] = 0x80;
        for (std::size_t b = 0; b < 8; ++b) {
            tail[tailBlocks * 64 - 8 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
    }
    TLanes state[4];
    for (int i = 0; i < 4; ++i) {
        for (std::size_t k = 0; k < kMD5Lanes; ++k) state[i][k] = kInitialState[i];
    }
    alignas(64) std::uint32_t columns[16][kMD5Lanes];
    for (std::size_t block = 0; block < whole + tailBlocks; ++block) {
        for (std::size_t k = 0; k < kMD5Lanes; ++k) {
            const std::uint8_t* bytes =
                block < whole ? lanes[k] + block * 64 : tails[k] + (block - whole) * 64;
            for (int j = 0; j < 16; ++j) columns[j][k] = LoadWord(bytes + 4 * j);
        }
        TLanes words[16];
        std::memcpy(words, columns, sizeof words);
        TLanes v[4] = {state[0], state[1], state[2], state[3]};
        MD5Round<0>(v, words);
        MD5Round<1>(v, words);
        MD5Round<2>(v, words);
        MD5Round<3>(v, words);
        for (int i = 0; i < 4; ++i) state[i] += v[i];
    }
    for (std::size_t k = 0; k < kMD5Lanes; ++k) {
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t word = state[i][k];
            for (int b = 0; b < 4; ++b) {
                digests[k][static_cast<std::size_t>(4 * i + b)] =
                    static_cast<std::uint8_t>(word >> (8 * b));
            }
        }
    }
}

void MD5Buffers(const std::uint8_t* const* messages, std::size_t count, std::size_t length,
                TMD5Digest* digests) noexcept {
    // An empty message needs no bytes behind its pointer; a short group repeats its first
    // message in the lanes it leaves over.
    static const std::uint8_t kNothing = 0;
    for (std::size_t first = 0; first < count; first += kMD5Lanes) {
        const std::size_t used = std::min(kMD5Lanes, count - first);
        const std::uint8_t* lanes[kMD5Lanes];
        TMD5Digest results[kMD5Lanes];
        for (std::size_t k = 0; k < kMD5Lanes; ++k) {
            const std::uint8_t* message = messages[first + (k < used ? k : 0)];
            lanes[k] = length == 0 ? &kNothing : message;
        }
        MD5LaneBlocks(lanes, length, results);
        std::copy(results, results + used, digests + first);
    }
}

void MD5String(std::string_view text, TMD5Digest& digest) noexcept {
    MD5Buffer(text.data(), text.size(), digest);
}

TMD5Digest MD5String(std::string_view text) noexcept {
    TMD5Digest digest;
    MD5String(text, digest);
    return digest;
}

bool SameDigest(const TMD5Digest& a, const TMD5Digest& b) noexcept {
    return std::memcmp(a.data(), b.data(), kMD5DigestSize) == 0;
}

// ---- Blowfish ----

bool BlowfishInit(TBlowfishContext& context, const void* key, std::size_t keyLength,
                  const TBlowfishBlock* iv) noexcept {
    std::memset(&context, 0, sizeof context);
    if (key == nullptr || keyLength == 0) return false;
    if (iv != nullptr) context.IV = *iv;
    context.Chain = context.IV;
    // Only the first 72 key bytes reach the schedule; passing no more keeps nettle's cyclic
    // index inside the key. nettle answers 0 for a weak key after keying the context
    // completely; the engine uses such keys as the algorithm does, so the answer is ignored.
    const std::size_t used =
        keyLength < kBlowfishScheduleBytes ? keyLength : kBlowfishScheduleBytes;
    (void)blowfish_set_key(&context.Cipher, used, static_cast<const std::uint8_t*>(key));
    return true;
}

void BlowfishEncryptBlock(const TBlowfishContext& context, const std::uint8_t* in,
                          std::uint8_t* out) noexcept {
    blowfish_encrypt(&context.Cipher, kBlowfishBlockSize, out, in);
}

void BlowfishDecryptBlock(const TBlowfishContext& context, const std::uint8_t* in,
                          std::uint8_t* out) noexcept {
    blowfish_decrypt(&context.Cipher, kBlowfishBlockSize, out, in);
}

void BlowfishEncryptCBC(TBlowfishContext& context, std::uint8_t* block) noexcept {
    XorBytes(block, context.Chain.data(), block, kBlowfishBlockSize);
    BlowfishEncryptBlock(context, block, block);
    std::memcpy(context.Chain.data(), block, kBlowfishBlockSize);
}

void BlowfishDecryptCBC(TBlowfishContext& context, std::uint8_t* block) noexcept {
    TBlowfishBlock saved;
    std::memcpy(saved.data(), block, kBlowfishBlockSize);
    BlowfishDecryptBlock(context, block, block);
    XorBytes(block, context.Chain.data(), block, kBlowfishBlockSize);
    context.Chain = saved;
}

void BlowfishResetChain(TBlowfishContext& context) noexcept {
    context.Chain = context.IV;
}

void XorBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* target,
              std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) target[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

void BlowfishEncryptBuffer(TBlowfishContext& context, std::uint8_t* buffer,
                           std::size_t count) noexcept {
    CipherBuffer(
        buffer, count, [&context](std::uint8_t* block) { BlowfishEncryptCBC(context, block); },
        [&context] { BlowfishResetChain(context); });
}

void BlowfishDecryptBuffer(TBlowfishContext& context, std::uint8_t* buffer,
                           std::size_t count) noexcept {
    CipherBuffer(
        buffer, count, [&context](std::uint8_t* block) { BlowfishDecryptCBC(context, block); },
        [&context] { BlowfishResetChain(context); });
}

// ---- CRC-32 ----

namespace {

std::uint32_t ZlibCrc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) noexcept {
    while (count > 0) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(count, UINT_MAX));
        crc = static_cast<std::uint32_t>(crc32(crc, bytes, piece));
        bytes += piece;
        count -= piece;
    }
    return crc;
}

#if defined(__x86_64__)
// x carried 128 bits forward (k holds the two powers of x) and added to next.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k,
                                                              __m128i next) noexcept {
    const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The register (the inverted CRC) carried over count bytes, count a multiple of 16 and at
// least 64: four 128-bit lanes folded forward 512 bits at a time, folded into one, then 16
// bytes at a time, then reduced to 64 and (Barrett) to 32 bits. The constants are powers of x
// modulo the bit-reflected polynomial 0x104C11DB7, shifted as the reflected products need.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t FoldedCrc(std::uint32_t reg,
                                                                  const std::uint8_t* bytes,
                                                                  std::size_t count) noexcept {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const auto load = [&](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    };
    __m128i x1 = _mm_xor_si128(load(0), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = load(16);
    __m128i x3 = load(32);
    __m128i x4 = load(48);
    std::size_t at = 64;
    for (; count - at >= 64; at += 64) {
        x1 = Fold(x1, k1k2, load(at));
        x2 = Fold(x2, k1k2, load(at + 16));
        x3 = Fold(x3, k1k2, load(at + 32));
        x4 = Fold(x4, k1k2, load(at + 48));
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    for (; count - at >= 16; at += 16) x1 = Fold(x1, k3k4, load(at));
    // 128 to 64 bits.
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x2r = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
    x2r = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5k0, 0x00), x2r);
    // Barrett reduction to 32 bits.
    x2r = _mm_and_si128(x1, mask);
    x2r = _mm_clmulepi64_si128(x2r, poly, 0x10);
    x2r = _mm_and_si128(x2r, mask);
    x2r = _mm_clmulepi64_si128(x2r, poly, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CanFoldCrc() noexcept {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}
#endif

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) noexcept {
#if defined(__x86_64__)
    if (count >= 64 && CanFoldCrc()) {
        const std::size_t folded = count & ~static_cast<std::size_t>(15);
        crc = ~FoldedCrc(~crc, bytes, folded);
        bytes += folded;
        count -= folded;
    }
#endif
    return ZlibCrc(crc, bytes, count);
}

}  // namespace engine::storage
