// One-shot compression: round trips at every level, the bound on decompressed output, damaged
// streams and the errors they raise.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/Compression.h"
#include "engine/storage/EngineErrors.h"

namespace engine::storage {
namespace {

// Test input of the given size. Random bytes come from a Mersenne Twister seeded with seed, so
// every run sees the same data. Otherwise the bytes cycle through 0 to 12 (i % 13), which packs
// far smaller.
std::vector<std::uint8_t> Bytes(std::size_t size, bool random, std::uint32_t seed = 7) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 generator(seed);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] =
            random ? static_cast<std::uint8_t>(generator()) : static_cast<std::uint8_t>(i % 13);
    }
    return bytes;
}

// The engine error code a call raises, 0 when it raises nothing.
template <typename Call>
int CodeOf(Call&& call) {
    // Only EKESTRAEngineError is caught. Any other exception leaves CodeOf and fails the test
    // instead of being counted as a code.
    try {
        call();
    } catch (const EKESTRAEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

TEST(Compression, RoundTripsAtEveryLevel) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    // The sizes cover the edges: nothing, a single byte, exactly 65,528 random bytes (one chunk,
    // as the bound test uses), a repetitive buffer spanning several chunks, and an odd random size
    // just over a million.
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"random chunk", Bytes(65528, true)},
        {"repetitive, larger than a chunk", Bytes(200000, false)},
        {"random, odd size", Bytes(1000003, true, 11)},
    };
    for (const Case& c : cases) {
        for (int level = kMinCompressionLevel; level <= kMaxCompressionLevel; ++level) {
            const std::vector<std::uint8_t> packed =
                CompressBuffer(c.data.data(), c.data.size(), level);
            // A complete zlib stream that zlib itself reads back.
            std::vector<std::uint8_t> check(c.data.size() + 1);
            // checkLength carries the capacity in and the decompressed length out. The spare byte
            // keeps the buffer non-empty in the empty case.
            uLongf checkLength = static_cast<uLongf>(check.size());
            ASSERT_EQ(uncompress(check.data(), &checkLength, packed.data(), packed.size()), Z_OK)
                << c.name << " level " << level;
            const std::vector<std::uint8_t> unpacked =
                DecompressBuffer(packed.data(), packed.size(), c.data.size());
            EXPECT_EQ(unpacked, c.data) << c.name << " level " << level;
        }
    }
}

TEST(Compression, OutputBeyondTheExpectedSizeIsRefused) {
    const std::vector<std::uint8_t> data = Bytes(10000, false);
    const std::vector<std::uint8_t> packed = CompressBuffer(data.data(), data.size(), 6);
    EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), data.size()), data);
    EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), 1u << 30), data)
        << "a generous maximum allocates only what the stream needs";
    // One byte under the true size (9,999 for 10,000) must raise rather than return cut output. A
    // maximum of 0 raises the same way for non-empty output.
    EXPECT_EQ(CodeOf([&] { DecompressBuffer(packed.data(), packed.size(), data.size() - 1); }),
              KESTRA_UNCOMPRESS);
    EXPECT_EQ(CodeOf([&] { DecompressBuffer(packed.data(), packed.size(), 0); }),
              KESTRA_UNCOMPRESS);

    // A null pointer with length 0 still yields a stream, and it reads back as empty under a
    // maximum of 0.
    const std::vector<std::uint8_t> nothing = CompressBuffer(nullptr, 0, 6);
    EXPECT_TRUE(DecompressBuffer(nothing.data(), nothing.size(), 0).empty());
}

TEST(Compression, HostileStreamStopsAtTheBound) {
    // 32 MiB of zeros packs into some 32 kilobytes; expecting one chunk, the inflate stops
    // as soon as the output passes 65,528 bytes instead of producing (or allocating) it all.
    z_stream stream{};
    ASSERT_EQ(deflateInit(&stream, 9), Z_OK);
    // 32 passes over 1 MiB of zeros make the 32 MiB input. bomb, also 1 MiB, collects the packed
    // output of every pass through the shared next_out.
    std::vector<std::uint8_t> zeros(1 << 20);
    std::vector<std::uint8_t> bomb(1 << 20);
    stream.next_out = bomb.data();
    stream.avail_out = static_cast<uInt>(bomb.size());
    for (int i = 0; i < 32; ++i) {
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(zeros.size());
        // Each pass but the last uses Z_NO_FLUSH and must return Z_OK. The last uses Z_FINISH and
        // must return Z_STREAM_END, which happens only if bomb had room for the whole stream.
        ASSERT_EQ(deflate(&stream, i == 31 ? Z_FINISH : Z_NO_FLUSH), i == 31 ? Z_STREAM_END : Z_OK);
    }
    bomb.resize(stream.total_out);
    deflateEnd(&stream);
    EXPECT_EQ(CodeOf([&] { DecompressBuffer(bomb.data(), bomb.size(), 65528); }),
              KESTRA_UNCOMPRESS);
}

TEST(Compression, DamagedStreamsRaiseUncompress) {
    const std::vector<std::uint8_t> data = Bytes(5000, true);
    const std::vector<std::uint8_t> packed = CompressBuffer(data.data(), data.size(), 6);
    // Flipping the last byte spoils the Adler-32 trailer of the zlib format. XOR 0x55 at the
    // middle byte damages the deflate data itself.
    std::vector<std::uint8_t> badChecksum = packed;
    badChecksum.back() ^= 0xFF;
    std::vector<std::uint8_t> badBody = packed;
    badBody[packed.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> input;
    };
    const Case cases[] = {
        {"empty input", {}},
        {"garbage", {0x12, 0x34, 0x56, 0x78, 0x9A}},
        {"cut in the middle",
         std::vector<std::uint8_t>(packed.begin(), packed.begin() + packed.size() / 2)},
        {"checksum missing", std::vector<std::uint8_t>(packed.begin(), packed.end() - 4)},
        {"checksum wrong", badChecksum},
        {"body damaged", badBody},
    };
    for (const Case& c : cases) {
        // Each case gets the true size as its maximum, so only the damage can account for the
        // error.
        EXPECT_EQ(CodeOf([&] { DecompressBuffer(c.input.data(), c.input.size(), data.size()); }),
                  KESTRA_UNCOMPRESS)
            << c.name;
    }
}

TEST(Compression, LevelOutsideTheRangeRaisesCompress) {
    const std::uint8_t byte = 1;
    // Levels -1 and 10 lie on either side of the accepted range, and each must raise
    // KESTRA_COMPRESS.
    EXPECT_EQ(CodeOf([&] { CompressBuffer(&byte, 1, -1); }), KESTRA_COMPRESS);
    EXPECT_EQ(CodeOf([&] { CompressBuffer(&byte, 1, 10); }), KESTRA_COMPRESS);
}

}  // namespace
}  // namespace engine::storage
