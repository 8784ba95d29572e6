// MD5 and Blowfish on nettle's primitives, with the engine's CBC buffer framing.
#include "engine/storage/Digest.h"

#include <cstring>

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

}  // namespace engine::storage
