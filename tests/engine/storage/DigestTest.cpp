// MD5 against RFC 1321, Blowfish against the published vectors, the engine's buffer framing,
// and the journal's CRC-32 against zlib's.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/Digest.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace {

using namespace engine::storage;
using engine::storage::storagetest::FromHex;

// Spells out n bytes as lowercase hex, high nibble first, so each byte gives two characters: a
// byte of 0xA5 gives digits[10] then digits[5], "a5", which matches the lowercase expected strings
// below.
std::string ToHex(const std::uint8_t* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < n; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// Hexes the whole digest, from data() up to size(), so a string comparison checks every digest
// byte.
std::string ToHex(const TMD5Digest& d) {
    return ToHex(d.data(), d.size());
}

// Each RFC 1321 case is checked through both entry points, the C-string one and the
// explicit-length one, against the same expected hex.
TEST(Digest, MD5OfTheRfc1321TestSuite) {
    struct Case {
        const char* message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToHex(MD5String(c.message)), c.digest) << "MD5String of '" << c.message << "'";
        // The std::string gives data() and size() without the terminator, so MD5Buffer hashes
        // exactly the message bytes; for "" that is zero bytes, which still yields the
        // padding-only digest.
        const std::string text(c.message);
        TMD5Digest viaBuffer;
        MD5Buffer(text.data(), text.size(), viaBuffer);
        EXPECT_EQ(ToHex(viaBuffer), c.digest) << "MD5Buffer of '" << c.message << "'";
    }
}

TEST(Digest, MD5InPiecesEqualsMD5OfTheWhole) {
    std::vector<std::uint8_t> data(300);
    // Bytes follow i * 7 + 3 truncated to 8 bits, so they are not constant and an update that read
    // from a wrong offset would change the digest.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);

    // Splits that cross the 64-byte block and the 56-byte padding boundaries in different ways.
    const std::vector<std::vector<std::size_t>> splits = {{1, 63, 100}, {0, 164}, {55, 1, 8, 100},
                                                          {64, 64, 36}, {163, 1}, {56, 0, 72, 36}};
    for (const auto& pieces : splits) {
        std::size_t total = 0;
        // Every split listed sums to 164 bytes, so total is 164 each time and the one-shot digest
        // covers exactly the bytes fed in pieces; the zero-length pieces check that an empty
        // update changes nothing.
        for (std::size_t n : pieces) total += n;
        TMD5Context context;
        // The context is made and initialised afresh for each split, so no state carries over from
        // the previous split.
        MD5Init(context);
        std::size_t offset = 0;
        std::string name;
        for (std::size_t n : pieces) {
            MD5Update(context, data.data() + offset, n);
            offset += n;
            name += std::to_string(n) + " ";
        }
        TMD5Digest pieced;
        MD5Final(context, pieced);
        // MD5Final closes the pieced context; the result must match the one-shot MD5Buffer of the
        // same 164 bytes, and name lists the piece sizes for the failure message.
        EXPECT_TRUE(SameDigest(pieced, MD5Buffer(data.data(), total))) << "pieces " << name;
    }
}

// Messages hashed side by side give each the digest of its own: every length around the
// block and padding boundaries, groups that fill the lanes, leave lanes over or span several
// groups, and messages that differ in one byte only.
TEST(Digest, MD5InLanesEqualsMD5OfEachMessage) {
    // Lengths sit at and around 55/56/57 and 119/120, where the length field stops fitting in the
    // last block, and 63/64/65 and 128, the block edges, plus two multi-block lengths.
    const std::size_t lengths[] = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 1795};
    // 1 and 3 messages leave lanes unused, kMD5Lanes fills them exactly, kMD5Lanes + 1 spills one
    // message into a second group, and 3 * kMD5Lanes - 1 spans three groups with the last one
    // short.
    const std::size_t counts[] = {1, 3, kMD5Lanes, kMD5Lanes + 1, 3 * kMD5Lanes - 1};
    for (const std::size_t length : lengths) {
        for (const std::size_t count : counts) {
            SCOPED_TRACE(testing::Message() << length << " bytes, " << count << " messages");
            std::vector<std::vector<std::uint8_t>> messages(count,
                                                            std::vector<std::uint8_t>(length));
            std::vector<const std::uint8_t*> pointers;
            for (std::size_t m = 0; m < count; ++m) {
                for (std::size_t i = 0; i < length; ++i) {
                    messages[m][i] = static_cast<std::uint8_t>(i * 13 + 5);
                }
                // Each message flips one byte at (m * 31) % length by m + 1, so messages differ;
                // e.g. length 3, m = 1 flips byte 1 by 2. The length > 0 check avoids a modulo by
                // zero for empty messages.
                if (length > 0) messages[m][(m * 31) % length] ^= static_cast<std::uint8_t>(m + 1);
                pointers.push_back(messages[m].data());
            }
            std::vector<TMD5Digest> digests(count);
            // MD5Buffers takes an array of count pointers that share one length and writes count
            // digests in the same order.
            MD5Buffers(pointers.data(), count, length, digests.data());
            for (std::size_t m = 0; m < count; ++m) {
                // Each lane's digest must equal the single-message digest of that message, so a
                // mix-up between lanes shows as a mismatch.
                EXPECT_EQ(ToHex(digests[m]), ToHex(MD5Buffer(messages[m].data(), length)))
                    << "message " << m;
            }
        }
    }
    // A published value through the lanes.
    const std::string abc = "abc";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(abc.data());
    TMD5Digest digest{};
    // The address of the single pointer serves as a one-element pointer array, with one digest
    // out.
    MD5Buffers(&bytes, 1, abc.size(), &digest);
    EXPECT_EQ(ToHex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Digest, SameDigestSeesEveryByte) {
    const TMD5Digest digest = MD5String("Velantrisk");
    EXPECT_TRUE(SameDigest(digest, MD5String("Velantrisk")));
    // Flipping the lowest bit of each byte in turn means a comparison that skipped any index would
    // wrongly report equality for that byte.
    for (std::size_t i = 0; i < kMD5DigestSize; ++i) {
        TMD5Digest changed = digest;
        changed[i] ^= 0x01;
        EXPECT_FALSE(SameDigest(digest, changed)) << "byte " << i;
    }
}

TEST(Digest, BlowfishPublishedVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        // All-zero key and block; nettle reports this key as weak, the cipher uses it anyway.
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
        // Variable key lengths: the key bytes are taken cyclically.
        {"f0", "fedcba9876543210", "f9ad597c49db005e"},
        {"f0e1d2c3b4a59687", "fedcba9876543210", "e87a244e2cc85e82"},
        {"f0e1d2c3b4a5968778695a4b3c2d1e0f", "fedcba9876543210", "93142887ee3be15c"},
    };
    for (const Case& c : cases) {
        const auto key = FromHex(c.key);
        const auto plain = FromHex(c.plain);
        TBlowfishContext context;
        // ASSERT stops the case if the key is refused, so the context is never used after a failed
        // init; keys here are 1, 8 and 16 bytes long.
        ASSERT_TRUE(BlowfishInit(context, key.data(), key.size())) << c.key;
        std::uint8_t out[8];
        BlowfishEncryptBlock(context, plain.data(), out);
        EXPECT_EQ(ToHex(out, 8), c.cipher) << "key " << c.key;
        std::uint8_t back[8];
        // Deciphering with the same context must give back the plain block, checking that both
        // directions use the same key schedule.
        BlowfishDecryptBlock(context, out, back);
        EXPECT_EQ(ToHex(back, 8), c.plain) << "key " << c.key;
    }
}

TEST(Digest, BlowfishEmptyKeyIsRefused) {
    TBlowfishContext context;
    const std::uint8_t key[1] = {0};
    // A zero length and a null key with a nonzero length are both refused by a false return, not
    // by an exception.
    EXPECT_FALSE(BlowfishInit(context, key, 0));
    EXPECT_FALSE(BlowfishInit(context, nullptr, 8));
}

// The published CBC vector (16-byte key, IV FEDCBA9876543210) through the buffer framing:
// the three whole blocks of the 29-byte buffer match the published cipher text, the 5-byte
// tail stays plain, and deciphering the buffer alone gives the plain text back.
TEST(Digest, BlowfishBufferFramingMatchesPublishedCbc) {
    const auto key = FromHex("0123456789abcdeff0e1d2c3b4a59687");
    const auto ivBytes = FromHex("fedcba9876543210");
    TBlowfishBlock iv;
    std::copy(ivBytes.begin(), ivBytes.end(), iv.begin());
    TBlowfishContext context;
    // The fourth argument gives the starting chain value; without it the buffer calls start from
    // whatever default BlowfishInit sets.
    ASSERT_TRUE(BlowfishInit(context, key.data(), key.size(), &iv));

    // The explicit length 29 keeps the trailing '\0' in the string: three 8-byte blocks (24 bytes)
    // plus a 5-byte tail.
    const std::string plainText("7654321 Now is the time for \0", 29);
    std::vector<std::uint8_t> buffer(plainText.begin(), plainText.end());
    BlowfishEncryptBuffer(context, buffer.data(), buffer.size());
    EXPECT_EQ(ToHex(buffer.data(), 24), "6b77b4d63006dee605b156e27403979358deb9e7154616d9");
    // Bytes 24 to 28 must be unchanged, since a tail shorter than one block is left as plain text.
    EXPECT_EQ(std::string(buffer.begin() + 24, buffer.end()), plainText.substr(24));
    // The chain returns to the IV after each buffer call, which is why the decrypt below works on
    // this buffer alone with the same context.
    EXPECT_EQ(context.Chain, iv) << "the chain is back at the IV after the buffer";

    BlowfishDecryptBuffer(context, buffer.data(), buffer.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), plainText);
}

TEST(Digest, BlowfishBufferRulesWithAPasswordKey) {
    // The 16-byte MD5 digest of a password serves as the Blowfish key.
    const TMD5Digest key = MD5String("segredo");
    TBlowfishContext context;
    ASSERT_TRUE(BlowfishInit(context, key.data(), key.size()));

    std::vector<std::uint8_t> plain(20);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i + 1);

    // 20 bytes: the first 16 change, the last 4 stay; a second run gives the same bytes.
    auto first = plain;
    BlowfishEncryptBuffer(context, first.data(), first.size());
    EXPECT_FALSE(std::equal(first.begin(), first.begin() + 8, plain.begin())) << "block 1";
    EXPECT_FALSE(std::equal(first.begin() + 8, first.begin() + 16, plain.begin() + 8)) << "block 2";
    // 20 bytes = two whole blocks (16 bytes, enciphered) plus a 4-byte tail left plain.
    EXPECT_TRUE(std::equal(first.begin() + 16, first.end(), plain.begin() + 16)) << "tail";
    auto second = plain;
    BlowfishEncryptBuffer(context, second.data(), second.size());
    // Equal output from two runs on the same input shows that no chain state carries from one call
    // into the next.
    EXPECT_EQ(first, second);

    // Chaining: two equal plain blocks give different cipher blocks.
    std::vector<std::uint8_t> twins(16, 0xAB);
    BlowfishEncryptBuffer(context, twins.data(), twins.size());
    // Two equal plain blocks give different cipher blocks because the second is chained with the
    // first's result.
    EXPECT_FALSE(std::equal(twins.begin(), twins.begin() + 8, twins.begin() + 8));

    // Under 8 bytes nothing changes; 0 bytes with a null buffer is fine too.
    for (std::size_t n = 0; n < 8; ++n) {
        // Prefixes of 0 to 7 bytes are all shorter than one block, so each must come back
        // unchanged; the cast to long serves the iterator arithmetic.
        std::vector<std::uint8_t> small(plain.begin(), plain.begin() + static_cast<long>(n));
        BlowfishEncryptBuffer(context, small.data(), small.size());
        EXPECT_TRUE(std::equal(small.begin(), small.end(), plain.begin())) << n << " bytes";
    }
    // A zero length with a null pointer must not touch memory.
    BlowfishEncryptBuffer(context, nullptr, 0);

    // After all the calls above the same context still deciphers first, since each call restarts
    // from the starting chain.
    BlowfishDecryptBuffer(context, first.data(), first.size());
    EXPECT_EQ(first, plain);
}

TEST(Digest, CipherBufferResetsTheChainWhenABlockFails) {
    std::vector<std::uint8_t> buffer(24, 0);
    int blocks = 0;
    int resets = 0;
    auto failOnSecond = [&](std::uint8_t*) {
        if (++blocks == 2) throw std::runtime_error("block failed");
    };
    // The 24-byte buffer holds three blocks; the per-block callback throws on the second, so the
    // third is never reached, while the reset callback runs once even though the exception
    // propagates.
    EXPECT_THROW(CipherBuffer(buffer.data(), buffer.size(), failOnSecond, [&] { ++resets; }),
                 std::runtime_error);
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(resets, 1);
}

// The CRC-32 gives zlib's value for every length around the folded block sizes, at every
// alignment, from any running value, and in pieces as whole: the check value of the standard
// ("123456789" gives CBF43926) and random bytes.
TEST(Digest, Crc32EqualsZlibsAtEveryLengthAndAlignment) {
    const std::string check = "123456789";
    // With a starting value of 0, "123456789" must give the standard check value.
    EXPECT_EQ(Crc32(0, reinterpret_cast<const std::uint8_t*>(check.data()), check.size()),
              0xCBF43926u);
    // The fixed seed makes the random bytes, and so any failure, reproducible.
    std::mt19937 random(93);
    // 16 spare bytes keep the largest offset (8) plus the largest length (70000) inside the
    // buffer.
    std::vector<std::uint8_t> bytes(70000 + 16);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::vector<std::uint8_t> ones(4096 + 16, 0xFF);
    const auto zlib = [](std::uint32_t crc, const std::uint8_t* at, std::size_t n) {
        // zlib's crc32 takes a uInt length and returns an unsigned long, hence both casts.
        return static_cast<std::uint32_t>(crc32(crc, at, static_cast<uInt>(n)));
    };
    const std::size_t lengths[] = {0,  1,   15,  16,  17,  48,  63,   64,   65,   79,    80,
                                   95, 127, 128, 129, 191, 192, 1000, 4096, 4109, 65536, 70000};
    for (const std::size_t length : lengths) {
        // Offsets 0, 1, 7 and 8 start the data at different alignments.
        for (const std::size_t offset : {0, 1, 7, 8}) {
            for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
                SCOPED_TRACE(testing::Message() << length << " bytes at " << offset << " from "
                                                << start);
                EXPECT_EQ(Crc32(start, bytes.data() + offset, length),
                          zlib(start, bytes.data() + offset, length));
                // The all-0xFF buffer holds only 4096 + 16 bytes, so it is checked only up to 4096
                // bytes.
                if (length <= 4096) {
                    EXPECT_EQ(Crc32(start, ones.data() + offset, length),
                              zlib(start, ones.data() + offset, length));
                }
                // length / 3 splits, e.g., 1000 into 333 and 667, and 1 into 0 and 1; passing the
                // first result as the starting value of the second call must equal the CRC of the
                // whole.
                const std::size_t split = length / 3;
                EXPECT_EQ(Crc32(Crc32(start, bytes.data() + offset, split),
                                bytes.data() + offset + split, length - split),
                          zlib(start, bytes.data() + offset, length));
            }
        }
    }
}

}  // namespace
