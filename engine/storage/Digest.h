// The engine's digest and cipher: MD5 (RFC 1321) and Blowfish in cipher-block-chaining mode;
// and the CRC-32 of the commit journal.
//
// MD5 digests mark and check stored data: password digests (which are also the Blowfish keys
// of encrypted tables), the engine signature digest of every table file header, and the
// RecordHash of every record. Blowfish is the engine's built-in table cipher.
//
// Both algorithms are nettle's primitives without change; what this module adds is the
// engine's framing around them:
// - a buffer is enciphered in whole 8-byte blocks from its start, each block chained (CBC)
//   to the one before; the chain starts from the IV for every buffer and is reset to the IV
//   when the buffer is done, also when a block operation throws, so every buffer can be
//   deciphered on its own;
// - the last (length mod 8) bytes of a buffer stay plain; a buffer under 8 bytes is unchanged.
// Every key is used as given: keys that nettle reports as weak are keyed all the same, as the
// algorithm does. This is the storage format's obfuscation, not protection: the key is an
// unsalted MD5 digest and the IV is zero.
//
// Callers own the contexts; a context is plain data and may be copied. None of the routines
// keeps state of its own, so they may run on any thread on distinct contexts.
#pragma once

#include <nettle/blowfish.h>
#include <nettle/md5.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace engine::storage {

// ---- MD5 ----

inline constexpr std::size_t kMD5DigestSize = 16;
using TMD5Digest = std::array<std::uint8_t, kMD5DigestSize>;

struct TMD5Context {
    md5_ctx State;
};

// Zeroes the context and sets the initial state of RFC 1321.
void MD5Init(TMD5Context& context) noexcept;
// Feeds count bytes; any split of a message into updates gives the same digest.
void MD5Update(TMD5Context& context, const void* bytes, std::size_t count) noexcept;
// Pads, writes the 16-byte digest, then zeroes the context (MD5Init before reusing it).
void MD5Final(TMD5Context& context, TMD5Digest& digest) noexcept;

void MD5Buffer(const void* bytes, std::size_t count, TMD5Digest& digest) noexcept;
TMD5Digest MD5Buffer(const void* bytes, std::size_t count) noexcept;
// The digest of the text's bytes (its length, no terminator).
void MD5String(std::string_view text, TMD5Digest& digest) noexcept;
TMD5Digest MD5String(std::string_view text) noexcept;

bool SameDigest(const TMD5Digest& a, const TMD5Digest& b) noexcept;

// The digests of count messages of one length, computed side by side: the messages are taken
// kMD5Lanes at a time, one per 32-bit lane of the processor's vector registers, so a walk that
// checks many records of one table hashes them several times faster than one by one. Each
// digest is the one MD5Buffer gives for its message.
inline constexpr std::size_t kMD5Lanes = 16;
void MD5Buffers(const std::uint8_t* const* messages, std::size_t count, std::size_t length,
                TMD5Digest* digests) noexcept;

// ---- Blowfish ----

inline constexpr std::size_t kBlowfishBlockSize = 8;
// Longest key that still changes the key schedule (18 P-array words of 4 bytes); longer
// keys are accepted and their further bytes have no effect, as in the published algorithm.
inline constexpr std::size_t kBlowfishScheduleBytes = 72;

using TBlowfishBlock = std::array<std::uint8_t, kBlowfishBlockSize>;

struct TBlowfishContext {
    TBlowfishBlock IV;
    TBlowfishBlock Chain;  // the current chaining value
    blowfish_ctx Cipher;   // S-boxes and P-array
};

// The size of the engine's built-in cipher context, as the engine hands it to its hooks.
inline constexpr std::size_t kBlowfishContextSize = sizeof(TBlowfishContext);

// Keys the context: pi tables, then the key schedule with the key bytes taken cyclically.
// IV and chain become iv, or eight zero bytes when iv is null. Returns false (and leaves the
// context zeroed) only for an empty key, which has no schedule; weak keys are keyed as any.
bool BlowfishInit(TBlowfishContext& context, const void* key, std::size_t keyLength,
                  const TBlowfishBlock* iv = nullptr) noexcept;

// One 8-byte block, big-endian halves as published; in and out may be the same block.
void BlowfishEncryptBlock(const TBlowfishContext& context, const std::uint8_t* in,
                          std::uint8_t* out) noexcept;
void BlowfishDecryptBlock(const TBlowfishContext& context, const std::uint8_t* in,
                          std::uint8_t* out) noexcept;

// In place on one 8-byte block: block := E(block XOR chain); chain := block.
void BlowfishEncryptCBC(TBlowfishContext& context, std::uint8_t* block) noexcept;
// In place on one 8-byte block: saved := block; block := D(block) XOR chain; chain := saved.
void BlowfishDecryptCBC(TBlowfishContext& context, std::uint8_t* block) noexcept;
// chain := IV.
void BlowfishResetChain(TBlowfishContext& context) noexcept;

// target[i] := a[i] XOR b[i] for i in 0 .. n - 1; target may be a or b.
void XorBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* target,
              std::size_t n) noexcept;

// The engine's buffer framing for any block cipher: blockOp(std::uint8_t* block) runs on each
// whole 8-byte block from the start, in order; the plain tail is left alone; resetOp() runs
// once at the end, also when blockOp throws (that exception then goes on to the caller).
template <class BlockOp, class ResetOp>
void CipherBuffer(std::uint8_t* buffer, std::size_t count, BlockOp&& blockOp, ResetOp&& resetOp) {
    const std::size_t whole = count - count % kBlowfishBlockSize;
    try {
        for (std::size_t offset = 0; offset < whole; offset += kBlowfishBlockSize) {
            blockOp(buffer + offset);
        }
    } catch (...) {
        try {
            resetOp();
        } catch (...) {
            // The block operation's failure is the one the caller hears of.
        }
        throw;
    }
    resetOp();
}

// The built-in table cipher on one buffer (CipherBuffer with the CBC operations above).
void BlowfishEncryptBuffer(TBlowfishContext& context, std::uint8_t* buffer,
                           std::size_t count) noexcept;
void BlowfishDecryptBuffer(TBlowfishContext& context, std::uint8_t* buffer,
                           std::size_t count) noexcept;

// ---- CRC-32 ----

// zlib's crc32 (the CRC-32 of ISO 3309 and gzip, continued from crc; 0 to start) with the same
// result, folded with carry-less multiplies over 64-byte blocks where the processor has them,
// since a commit journal checks every byte it keeps.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) noexcept;

}  // namespace engine::storage
