// Tests of the BLOB file: the block limits, chains of one and three blocks, the free block
// chain, damaged chains and blocks (cycles, links out of the file, short chains), the header
// checks and repair, and the BLOB buffer with its compression.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/BlobFile.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace engine::storage {
namespace {

using storagetest::Bytes;
using storagetest::ErrorCodeOf;
using storagetest::PatchFile;
using storagetest::ReadFile;
using storagetest::TempFolder;

// The table as the BLOB file sees it.
class TOwner : public storagetest::TXorOwner {
  public:
    TOwner() : TXorOwner("PIECES", "db", 0xA5, 8, true) {}
};

// Chain reads ask for three blocks at a time.
class TLog : public storagetest::TLogCursor {
  public:
    TLog() { blobBlocks = 3; }
};

// Encodes v least significant byte first, matching how the BLOB file stores its 32-bit fields. For
// example, U32(9) is {9, 0, 0, 0}, so a patch of U32(9) over a link sets it to block 9.
Bytes U32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Byte i is seed + 7 * i, wrapping modulo 256: seed 1 gives 1, 8, 15, 22, and so on. Two patterns
// with different seeds differ at every index, so a value read back from the wrong chain cannot
// compare equal.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

constexpr std::uint32_t kBlockSize = 512;
// Each block keeps 18 bytes of header: prev link (4), next link (4), used size (2), BLOB id (4)
// and total size (4). That leaves 512 - 18 = 494 bytes of value per block.
constexpr std::uint32_t kBlockData = kBlockSize - 18;

// Block numbers start at 1 after a 512-byte file header. Block 1 lies at 512 and block 3 at 512 +
// 2 * 512 = 1536.
std::size_t BlockOffset(std::uint32_t n) {
    return 512 + static_cast<std::size_t>(n - 1) * kBlockSize;
}

// Each test gets a fresh temporary folder, engine, owner and log. Every file object is made on the
// same name_, so a closed file can be reopened or patched between steps.
class BlobFileTest : public ::testing::Test {
  protected:
    // Returns the object without creating or opening the file. The block size is set here so that
    // on-disk offsets agree with BlockOffset; the huge-claims test changes it again before Open.
    std::unique_ptr<TBlobFile> MakeFile() {
        auto file = std::make_unique<TBlobFile>(engine_, &owner_);
        file->SetFileName(name_);
        file->SetBlockSize(kBlockSize);
        return file;
    }
    // WriteHeader(true) writes the header of the new, still empty file, so it can be reopened even
    // before any block is written.
    std::unique_ptr<TBlobFile> CreateNew() {
        auto file = MakeFile();
        file->CreateFile();
        file->WriteHeader(true);
        return file;
    }
    // Dirty blocks and then the header are written before the close, or the new object would read
    // stale links and counts. The caller's pointer is left null. Reads on the returned object come
    // from disk, not from the old cache.
    std::unique_ptr<TBlobFile> Reopen(std::unique_ptr<TBlobFile>& file) {
        file->WriteBackDirty(false);
        file->WriteHeader(false);
        file->Close();
        file.reset();
        auto again = MakeFile();
        again->Open();
        return again;
    }
    // A file holding one value of 1,000 bytes in blocks 1 - 3 (id 7), closed.
    void MakeThreeBlockValue() {
        // The file is removed first because table-driven tests call this once per case, and each
        // case must start from an undamaged file.
        std::filesystem::remove(name_);
        auto file = CreateNew();
        std::uint32_t first = 0;
        // 1,000 bytes take 494 + 494 + 12, so the chain is blocks 1, 2 and 3 with 12 bytes used in
        // the last block.
        ASSERT_EQ(file->WriteChain(&log_, first, 7, Pattern(1000, 1)), TChainStatus::Done);
        ASSERT_EQ(first, 1u);
        file->WriteBackDirty(false);
        file->WriteHeader(false);
        file->Close();
    }

    TempFolder folder_;
    // name_ is initialised from folder_, so folder_ must stay declared above it.
    std::string name_ = folder_.File("pieces.blb");
    TDataEngine engine_;
    TOwner owner_;
    TLog log_;
};

// The rows run in order on one block and share its used size. Reads after the write of 100 bytes
// copy at most 100 - offset bytes: the middle read at 50 copies 50, and reads at or past 100 copy
// nothing.
TEST_F(BlobFileTest, BlockLimits) {
    auto file = CreateNew();
    TBlock* block = nullptr;
    ASSERT_TRUE(file->AllocateBlock(nullptr, block));
    EXPECT_EQ(block->Capacity(), 494u);
    const Bytes data = Pattern(600, 3);
    Bytes target(600, 0xEE);
    struct Case {
        const char* what;
        bool write;
        std::uint32_t offset;
        std::uint32_t n;
        int code;
        std::uint32_t result;  // bytes copied when no error
    };
    // The huge-offset write must fail even though 0xFFFFFFF0 + 100 wraps past 2^32 to 84, which
    // would fit in 494. A huge-offset read, by contrast, just copies nothing. The write of nothing
    // at offset 494 is accepted because it ends exactly at the capacity.
    const Case cases[] = {
        {"write of a whole block", true, 0, 494, 0, 494},
        {"write of 495 bytes", true, 0, 495, KESTRA_INVALIDBLOBLEN, 0},
        {"write ending one byte beyond", true, 10, 485, KESTRA_INVALIDBLOBLEN, 0},
        {"write at a huge offset", true, 0xFFFFFFF0u, 100, KESTRA_INVALIDBLOBLEN, 0},
        {"write of nothing at the end", true, 494, 0, 0, 0},
        {"write of 100 bytes", true, 0, 100, 0, 100},
        {"read of 495 bytes", false, 0, 495, KESTRA_INVALIDBLOBLEN, 0},
        {"read of the whole block", false, 0, 494, 0, 100},
        {"read from the middle", false, 50, 494, 0, 50},
        {"read at the used end", false, 100, 10, 0, 0},
        {"read past the used bytes", false, 300, 10, 0, 0},
        {"read at a huge offset", false, 0xFFFFFFF0u, 10, 0, 0},
    };
    // Each row's error code and copied count are checked separately. When a call throws, result
    // keeps its 0.
    for (const Case& c : cases) {
        std::uint32_t result = 0;
        const int code = ErrorCodeOf([&] {
            result = c.write ? block->WriteData(c.offset, c.n, data.data())
                             : block->ReadData(c.offset, c.n, target.data());
        });
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
    }
    // The used bytes follow the last write: 100 bytes of the pattern.
    EXPECT_EQ(block->GetUsedSize(), 100);
    // The middle read was the last read that copied anything. It put data[50..100) into
    // target[0..50), over the first half of the earlier 100-byte read.
    EXPECT_EQ(Bytes(target.begin(), target.begin() + 50),
              Bytes(data.begin() + 50, data.begin() + 100));
    EXPECT_EQ(target[100], 0xEE);  // nothing beyond the used bytes
    // A used size past the 494-byte capacity is refused like an oversized write.
    EXPECT_EQ(ErrorCodeOf([&] { block->SetUsedSize(495); }), KESTRA_INVALIDBLOBLEN);
    // The block was pinned by AllocateBlock and must be released.
    file->ReleaseBuffer(block);
}

TEST_F(BlobFileTest, ChainsOfOneAndThreeBlocks) {
    auto file = CreateNew();
    const Bytes small = Pattern(400, 1);
    const Bytes large = Pattern(1000, 2);
    std::uint32_t first1 = 0;
    std::uint32_t first2 = 0;
    // 400 bytes fit in one block. The first chain takes block 1, and the 1,000-byte value then
    // takes blocks 2 to 4.
    ASSERT_EQ(file->WriteChain(&log_, first1, 11, small), TChainStatus::Done);
    ASSERT_EQ(file->WriteChain(&log_, first2, 12, large), TChainStatus::Done);
    EXPECT_EQ(first1, 1u);
    EXPECT_EQ(first2, 2u);
    EXPECT_EQ(file->GetUnitCount(), 4u);
    auto again = Reopen(file);

    const Bytes bytes = ReadFile(name_);
    // The file holds the 512-byte header plus four whole blocks: 2,560 bytes.
    ASSERT_EQ(bytes.size(), 512u + 4 * kBlockSize);
    // The fields follow the 18-byte block header in file order. The used size is 2 bytes, the rest
    // are 4.
    struct Header {
        std::uint32_t block, prev, next, used, id, total;
    };
    // Only a chain's first block carries the total size; later blocks hold 0. Block 4 holds 1000 -
    // 2 * 494 = 12 bytes, and prev/next links are 0 at the chain's ends.
    const Header headers[] = {{1, 0, 0, 400, 11, 400},
                              {2, 0, 3, 494, 12, 1000},
                              {3, 2, 4, 494, 12, 0},
                              {4, 3, 0, 12, 12, 0}};
    for (const Header& h : headers) {
        const std::size_t at = BlockOffset(h.block);
        Bytes expected = U32(h.prev);
        for (auto part :
             {U32(h.next),
              Bytes{static_cast<std::uint8_t>(h.used), static_cast<std::uint8_t>(h.used >> 8)},
              U32(h.id), U32(h.total)}) {
            expected.insert(expected.end(), part.begin(), part.end());
        }
        EXPECT_EQ(Bytes(bytes.begin() + at, bytes.begin() + at + 18), expected) << h.block;
    }
    // 988 = 2 * 494, so bytes 18 to 30 of block 4 are the value's last 12 bytes.
    EXPECT_EQ(Bytes(bytes.begin() + BlockOffset(4) + 18, bytes.begin() + BlockOffset(4) + 30),
              Bytes(large.begin() + 988, large.end()));

    Bytes read;
    ASSERT_EQ(again->ReadChain(&log_, first1, 11, read), TChainStatus::Done);
    EXPECT_EQ(read, small);
    ASSERT_EQ(again->ReadChain(&log_, first2, 12, read), TChainStatus::Done);
    EXPECT_EQ(read, large);
    // Another BLOB id in the first block: the value changed under the reader.
    EXPECT_EQ(again->ReadChain(&log_, first2, 13, read), TChainStatus::Changed);
    std::uint32_t none = 0;
    // A first block of 0 stands for no chain: the read succeeds with an empty value.
    ASSERT_EQ(again->ReadChain(&log_, none, 0, read), TChainStatus::Done);
    EXPECT_TRUE(read.empty());

    // Shortening the large value to 400 bytes frees its last two blocks.
    ASSERT_EQ(again->WriteChain(&log_, first2, 14, small), TChainStatus::Done);
    // The chain keeps its first block, so the caller's first-block number stays 2.
    EXPECT_EQ(first2, 2u);
    // Blocks 3 and 4 are freed in chain order, and the last one freed, block 4, heads the free
    // chain.
    EXPECT_EQ(again->GetFreeBlockHead(), 4u);
    ASSERT_EQ(again->ReadChain(&log_, first2, 14, read), TChainStatus::Done);
    EXPECT_EQ(read, small);
    // A new value of 1,000 bytes takes the two free blocks first, then a new one.
    std::uint32_t first3 = 0;
    ASSERT_EQ(again->WriteChain(&log_, first3, 15, large), TChainStatus::Done);
    // The free blocks are taken from the head, 4 then 3, and the third block is appended as block
    // 5. The unit count grows from 4 to 5.
    EXPECT_EQ(first3, 4u);
    EXPECT_EQ(again->GetUnitCount(), 5u);
    EXPECT_EQ(again->GetFreeBlockHead(), 6u);  // the chain is empty: the next block
    auto third = Reopen(again);
    ASSERT_EQ(third->ReadChain(&log_, first3, 15, read), TChainStatus::Done);
    EXPECT_EQ(read, large);
    // Writing an empty value frees the whole chain.
    ASSERT_EQ(third->WriteChain(&log_, first3, 16, {}), TChainStatus::Done);
    EXPECT_EQ(first3, 0u);
    EXPECT_EQ(third->GetFreeBlockHead(), 5u);
}

// Each case rebuilds the three-block value 1 → 2 → 3 (id 7) and patches one field. The header
// offsets +4, +8 and +14 are the next link, used size and total size. File offset 25 is the
// header's free-chain head.
TEST_F(BlobFileTest, DamagedChainsAreReportedNotFollowed) {
    enum Walk { Read, Write, Free, Allocate };
    struct Case {
        const char* what;
        std::size_t offset;
        Bytes bytes;
        Walk walk;
        int code;
    };
    // 0x01EF is 495 used bytes, one past the capacity. A total of 1,200 fits three blocks'
    // capacity, but the chain only holds 1,000 used bytes, so the walk runs out: ENDOFBLOB rather
    // than corruption.
    const Case cases[] = {
        {"cycle back to the first block", BlockOffset(2) + 4, U32(1), Read, KESTRA_MEMOCORRUPT},
        {"block linking to itself", BlockOffset(2) + 4, U32(2), Read, KESTRA_MEMOCORRUPT},
        {"link beyond the file", BlockOffset(2) + 4, U32(9), Read, KESTRA_MEMOCORRUPT},
        {"used bytes beyond the block", BlockOffset(2) + 8, {0xEF, 0x01}, Read, KESTRA_MEMOCORRUPT},
        {"total size beyond the file", BlockOffset(1) + 14, U32(5000), Read, KESTRA_MEMOCORRUPT},
        {"chain shorter than its size", BlockOffset(1) + 14, U32(1200), Read, KESTRA_ENDOFBLOB},
        {"cycle freed", BlockOffset(3) + 4, U32(1), Free, KESTRA_MEMOCORRUPT},
        {"cycle rewritten with a longer value", BlockOffset(3) + 4, U32(2), Write,
         KESTRA_MEMOCORRUPT},
        {"free head beyond the file", 25, U32(8), Allocate, KESTRA_MEMOCORRUPT},
        {"free block linking to itself", 25, U32(3), Allocate, KESTRA_MEMOCORRUPT},
    };
    for (const Case& c : cases) {
        MakeThreeBlockValue();
        // For the self-linking free block, block 3's next link is also set to 3. Together with the
        // head patch of 3 at offset 25, the free chain starts at a block that points to itself.
        if (c.walk == Allocate && c.bytes == U32(3)) PatchFile(name_, BlockOffset(3) + 4, U32(3));
        PatchFile(name_, c.offset, c.bytes);
        auto file = MakeFile();
        file->Open();
        // Every walk starts at block 1. Writes and frees pass id 8, not the stored 7.
        std::uint32_t first = 1;
        Bytes read;
        TBlock* block = nullptr;
        const int code = ErrorCodeOf([&] {
            switch (c.walk) {
                case Read:
                    file->ReadChain(&log_, first, 7, read);
                    break;
                case Write:
                    file->WriteChain(&log_, first, 8, Pattern(2000, 5));
                    break;
                case Free:
                    file->FreeChain(&log_, first, 8);
                    break;
                case Allocate:
                    file->AllocateBlock(&log_, block);
                    break;
            }
        });
        EXPECT_EQ(code, c.code) << c.what;
        // On every error nothing is handed out: no allocated block and no partial value.
        EXPECT_EQ(block, nullptr) << c.what;
        EXPECT_TRUE(read.empty()) << c.what;
        // Nothing stays pinned after the error.
        for (std::uint32_t n = 1; n <= file->GetUnitCount(); ++n) {
            if (TBuffer* cached = file->PeekBuffer(n)) {
                EXPECT_EQ(cached->PinCount(), 0) << c.what;
            }
        }
    }
}

// Offsets in the header: version byte at 8, signature at 12, free-chain head at 25, block count at
// 29. Version 6 is the current one. Open refuses only version and signature damage; the pointer
// and count damage is left to VerifyHeader.
TEST_F(BlobFileTest, HeaderAcceptanceAndVerification) {
    struct Case {
        const char* what;
        std::size_t offset;
        Bytes bytes;
        int openCode;
        int verifyCode;
    };
    const Case cases[] = {
        {"sound", 0, {}, 0, 0},
        {"version 5", 8, {5}, KESTRA_OLDVERSION, 0},
        {"version 7", 8, {7}, KESTRA_BADSIGNATURE, 0},
        {"foreign signature", 12, {0x99, 0x98}, KESTRA_BADSIGNATURE, 0},
        {"free head beyond the file", 25, U32(4), 0, KESTRA_HEADERCORRUPT},
        {"negative free head", 25, U32(0xFFFFFFFF), 0, KESTRA_HEADERCORRUPT},
        {"more blocks counted than the file holds", 29, U32(5), 0, KESTRA_HEADERCORRUPT},
    };
    for (const Case& c : cases) {
        MakeThreeBlockValue();
        // The sound case has no bytes to patch.
        if (!c.bytes.empty()) PatchFile(name_, c.offset, c.bytes);
        auto file = MakeFile();
        EXPECT_EQ(ErrorCodeOf([&] { file->Open(); }), c.openCode) << c.what;
        if (c.openCode == 0) {
            EXPECT_EQ(ErrorCodeOf([&] { file->VerifyHeader(); }), c.verifyCode) << c.what;
        }
    }
}

TEST_F(BlobFileTest, HugeClaimsOfADamagedFileAreRefusedBeforeAnythingIsAllocated) {
    // 641 bytes: a header counting about two billion blocks, one block of 128 bytes whose value
    // claims nearly 4 GiB, and a stray byte.
    std::filesystem::copy_file(STORAGE_FIXTURES "/huge-claims.blb", name_);
    auto file = MakeFile();
    // The fixture's blocks are 128 bytes, so the size must be set before Open reads it.
    file->SetBlockSize(128);
    ASSERT_NO_THROW(file->Open());
    EXPECT_EQ(ErrorCodeOf([&] { file->VerifyHeader(); }), KESTRA_HEADERCORRUPT);
    Bytes read;
    EXPECT_EQ(ErrorCodeOf([&] { file->ReadChain(&log_, 1, 7, read); }), KESTRA_MEMOCORRUPT);
    EXPECT_TRUE(read.empty());
    // A capacity of 0 shows no room was reserved for the claimed size before the chain was found
    // damaged.
    EXPECT_EQ(read.capacity(), 0u);
}

// For three blocks the field at offset 29 holds 4, the block after the last, and a free head of 0
// means no free block. The cases write wrong values there and/or stray bytes after block 3.
TEST_F(BlobFileTest, RepairCutsPartialBlocksAndFixesTheHeader) {
    struct Case {
        const char* what;
        std::size_t extra;        // stray bytes after the last block
        std::uint32_t nextBlock;  // written into the header
        std::uint32_t freeHead;
        std::vector<std::string> lines;  // repair lines (verify lines drop ", error fixed")
    };
    const Case cases[] = {
        {"sound", 0, 4, 0, {}},
        {"seven stray bytes",
         7,
         4,
         0,
         {"BLOB blocks not aligned on even block size boundaries, error fixed"}},
        {"wrong block count and free head",
         0,
         9,
         12,
         {"Physical BLOB block count not correct, error fixed",
          "Invalid free BLOB block pointer in header, error fixed"}},
        {"everything",
         100,
         2,
         7,
         {"BLOB blocks not aligned on even block size boundaries, error fixed",
          "Physical BLOB block count not correct, error fixed",
          "Invalid free BLOB block pointer in header, error fixed"}},
    };
    for (const Case& c : cases) {
        for (bool verifyOnly : {true, false}) {
            MakeThreeBlockValue();
            PatchFile(name_, 29, U32(c.nextBlock));
            PatchFile(name_, 25, U32(c.freeHead));
            // 512 + 3 * 512 is the end of block 3, so these bytes leave a partial block at the end
            // of the file.
            if (c.extra > 0) PatchFile(name_, 512 + 3 * kBlockSize, Bytes(c.extra, 0x33));
            auto file = MakeFile();
            file->Open();
            TLog log;
            // RepairBlobFile returns true only when it has nothing to report.
            EXPECT_EQ(file->RepairBlobFile(&log, verifyOnly), c.lines.empty()) << c.what;
            std::vector<std::string> expected = c.lines;
            if (verifyOnly) {
                // 13 is the length of ", error fixed". Verify-only runs log the same lines without
                // that ending.
                for (std::string& line : expected) line.resize(line.size() - 13);
            }
            EXPECT_EQ(log.lines, expected) << c.what << (verifyOnly ? " verify" : " repair");
            if (verifyOnly) continue;
            auto again = Reopen(file);
            // Repair cuts the stray bytes and keeps the three whole blocks. The value reads back
            // whole.
            EXPECT_EQ(ReadFile(name_).size(), 512u + 3 * kBlockSize) << c.what;
            EXPECT_EQ(again->GetUnitCount(), 3u) << c.what;
            EXPECT_EQ(again->Header().Version, 6) << c.what;
            EXPECT_NO_THROW(again->VerifyHeader()) << c.what;
            Bytes read;
            std::uint32_t first = 1;
            ASSERT_EQ(again->ReadChain(&log_, first, 7, read), TChainStatus::Done) << c.what;
            EXPECT_EQ(read, Pattern(1000, 1)) << c.what;
        }
    }
}

TEST_F(BlobFileTest, EmptyAndEncryptedBlocks) {
    owner_.encrypted = true;
    auto file = CreateNew();
    std::uint32_t first = 0;
    ASSERT_EQ(file->WriteChain(&log_, first, 3, Pattern(700, 9)), TChainStatus::Done);
    auto again = Reopen(file);
    const Bytes bytes = ReadFile(name_);
    // Byte 8 is the version, 6, stored XORed with the owner's 0xA5.
    EXPECT_EQ(bytes[8], 6 ^ 0xA5);
    // 700 bytes take two blocks (494 + 206), so block 1's next link holds 2, stored XORed with
    // 0xA5.
    EXPECT_EQ(bytes[BlockOffset(1) + 4], 2 ^ 0xA5);  // next block 2, enciphered
    Bytes read;
    ASSERT_EQ(again->ReadChain(&log_, first, 3, read), TChainStatus::Done);
    EXPECT_EQ(read, Pattern(700, 9));

    again->DropAllBuffers();
    again->Empty();
    EXPECT_EQ(again->GetUnitCount(), 0u);
    // After Empty there are no blocks, and the free head holds 1: the next block to be appended.
    EXPECT_EQ(again->GetFreeBlockHead(), 1u);
    auto third = Reopen(again);
    EXPECT_EQ(ReadFile(name_).size(), 512u);
    EXPECT_EQ(third->GetUnitCount(), 0u);
    // 0 is accepted as the no-block pointer. Block 1 does not exist in an empty file.
    EXPECT_TRUE(third->IsValidBlockPointer(0));
    EXPECT_FALSE(third->IsValidBlockPointer(1));
}

// Blocks the cache does not hold are read a run of consecutive blocks at a time past the cache;
// cached blocks (a changed one above all) come from the cache, and every block read is checked.
TEST_F(BlobFileTest, ChainsAreReadInRunsOfConsecutiveBlocks) {
    // Layout built below: id 20 takes blocks 1 to 10. Id 21 first takes 11 to 13, the spacer (id
    // 22) takes 14 to 16, and rewriting id 21 at six blocks appends 17 to 19. Id 23 takes 20 to 22
    // and is freed, leaving 22 at the free head. Id 24 then takes 22, 21 and 20 in that order.
    const Bytes ten = Pattern(10 * kBlockData, 4);       // blocks 1 - 10, id 20
    const Bytes gapped = Pattern(6 * kBlockData, 5);     // blocks 11 - 13 and 17 - 19, id 21
    const Bytes backwards = Pattern(3 * kBlockData, 6);  // blocks 22, 21, 20, id 24
    Bytes changed = ten;
    // "ABCD" lands at the start of block 5's data, the fifth block's 494 bytes.
    std::memcpy(changed.data() + 4 * kBlockData, "ABCD", 4);
    enum Tweak { None, ChangeBlock5, Patch };
    struct Case {
        const char* what;
        bool encrypted;
        Tweak tweak;
        std::size_t offset;  // the patch, before the file is opened
        Bytes bytes;
        std::uint32_t first;
        std::int32_t id;
        const Bytes* expected;
        int code;
        TChainStatus status;
        std::uint64_t reads;  // 0: not checked
    };
    const Case cases[] = {
        {"ten consecutive blocks", false, None, 0, {}, 1, 20, &ten, 0, TChainStatus::Done, 2},
        {"a run, a gap, a run", false, None, 0, {}, 11, 21, &gapped, 0, TChainStatus::Done, 3},
        {"a chain going backwards",
         false,
         None,
         0,
         {},
         22,
         24,
         &backwards,
         0,
         TChainStatus::Done,
         3},
        {"a changed block cached in the middle",
         false,
         ChangeBlock5,
         0,
         {},
         1,
         20,
         &changed,
         0,
         TChainStatus::Done,
         3},
        {"an encrypted table", true, None, 0, {}, 1, 20, &ten, 0, TChainStatus::Done, 2},
        {"an encrypted table with a changed block",
         true,
         ChangeBlock5,
         0,
         {},
         1,
         20,
         &changed,
         0,
         TChainStatus::Done,
         3},
        {"used bytes beyond the block in the run",
         false,
         Patch,
         BlockOffset(6) + 8,
         {0xEF, 0x01},
         1,
         20,
         nullptr,
         KESTRA_MEMOCORRUPT,
         TChainStatus::Done,
         0},
        {"a link out of the file in the run", false, Patch, BlockOffset(6) + 4, U32(99), 1, 20,
         nullptr, KESTRA_MEMOCORRUPT, TChainStatus::Done, 0},
        {"a link back into the run", false, Patch, BlockOffset(8) + 4, U32(3), 1, 20, nullptr,
         KESTRA_MEMOCORRUPT, TChainStatus::Done, 0},
        {"another value's block in the run", false, Patch, BlockOffset(7) + 10, U32(99), 1, 20,
         nullptr, 0, TChainStatus::Changed, 0},
        {"the chain ends in the run", false, Patch, BlockOffset(7) + 4, U32(0), 1, 20, nullptr,
         KESTRA_ENDOFBLOB, TChainStatus::Done, 0},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(name_);
        owner_.encrypted = c.encrypted;
        {
            auto file = CreateNew();
            std::uint32_t first = 0;
            std::uint32_t gap = 0;
            std::uint32_t spacer = 0;
            std::uint32_t back = 0;
            ASSERT_EQ(file->WriteChain(&log_, first, 20, ten), TChainStatus::Done);
            ASSERT_EQ(file->WriteChain(&log_, gap, 21, Pattern(3 * kBlockData, 7)),
                      TChainStatus::Done);
            ASSERT_EQ(file->WriteChain(&log_, spacer, 22, Pattern(3 * kBlockData, 8)),
                      TChainStatus::Done);
            ASSERT_EQ(file->WriteChain(&log_, gap, 21, gapped), TChainStatus::Done);
            ASSERT_EQ(file->WriteChain(&log_, back, 23, backwards), TChainStatus::Done);
            ASSERT_EQ(file->FreeChain(&log_, back, 23), TChainStatus::Done);
            ASSERT_EQ(file->WriteChain(&log_, back, 24, backwards), TChainStatus::Done);
            ASSERT_EQ(std::vector<std::uint32_t>({first, gap, spacer, back}),
                      std::vector<std::uint32_t>({1, 11, 14, 22}));
            file->WriteBackDirty(false);
            file->WriteHeader(false);
            file->Close();
        }
        // Patches go into the closed file, so the opened file reads the damage from disk. Offset
        // +10 is a block's BLOB id.
        if (c.tweak == Patch) {
            PatchFile(name_, c.offset, c.bytes);
        }
        auto file = MakeFile();
        file->Open();
        if (c.tweak == ChangeBlock5) {
            TBlock* block = nullptr;
            // Block 5 is changed only in the cache and is not written back. The read must return
            // its changed bytes instead of the file's copy.
            ASSERT_TRUE(file->GetBlock(&log_, block, 5));
            block->WriteData(0, kBlockData, changed.data() + 4 * kBlockData);
            file->ReleaseBuffer(block);
        }
        // Reads are counted from here, so the open and the block 5 change are not counted.
        const std::uint64_t readsBefore = file->Statistics().Reads;
        Bytes read;
        TChainStatus status = TChainStatus::Done;
        const int code = ErrorCodeOf([&] { status = file->ReadChain(&log_, c.first, c.id, read); });
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        if (c.expected != nullptr) {
            EXPECT_EQ(read, *c.expected) << c.what;
        } else {
            EXPECT_TRUE(read.empty()) << c.what;
        }
        if (c.reads != 0) EXPECT_EQ(file->Statistics().Reads - readsBefore, c.reads) << c.what;
        // Blocks read past the cache never enter it; nothing stays pinned.
        EXPECT_LE(file->BufferCount(), 2u) << c.what;
        for (std::uint32_t n = 1; n <= file->GetUnitCount(); ++n) {
            if (TBuffer* cached = file->PeekBuffer(n)) {
                EXPECT_EQ(cached->PinCount(), 0) << c.what;
            }
        }
    }
}

TEST_F(BlobFileTest, BlobBufferSizesAndCounts) {
    TBlobBuffer buffer(nullptr);
    EXPECT_TRUE(buffer.IsValid());
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_FALSE(buffer.Modified);
    // Setting the size the buffer already has does not mark it modified.
    buffer.SetSize(0);
    EXPECT_FALSE(buffer.Modified);
    buffer.SetSize(10);
    EXPECT_TRUE(buffer.Modified);
    // Growing the buffer fills the new bytes with zeros.
    EXPECT_EQ(buffer.Value(), Bytes(10, 0));
    buffer.Modified = false;
    buffer.SetSize(10);
    EXPECT_FALSE(buffer.Modified);
    buffer.Value()[0] = 'x';
    // The snapshot keeps the 10 bytes as they were, so shrinking the value to 4 leaves it at 10.
    buffer.TakeSnapshot();
    buffer.SetSize(4);
    EXPECT_EQ(buffer.Size(), 4u);
    EXPECT_EQ(buffer.Snapshot().size(), 10u);
    // Release at an open count of 0 leaves the count at 0.
    buffer.Release();
    EXPECT_EQ(buffer.OpenCount(), 0);
    buffer.AddRef();
    buffer.AddRef();
    buffer.Release();
    EXPECT_EQ(buffer.OpenCount(), 1);
}

TEST_F(BlobFileTest, BlobBufferCompressesToAZlibStream) {
    TBlobBuffer buffer(nullptr);
    buffer.Field.DataType = TFieldDataType::Blob;
    buffer.Field.CompressionLevel = 6;
    // The pattern repeats every 256 bytes, so 20,000 bytes compress well below their size.
    const Bytes text = Pattern(20000, 0);
    buffer.Value() = text;
    buffer.Compress(engine_);
    EXPECT_FALSE(buffer.Modified);
    ASSERT_LT(buffer.Size(), text.size());
    // The stored bytes are a zlib stream and nothing else.
    uLongf length = static_cast<uLongf>(text.size());
    Bytes inflated(text.size());
    ASSERT_EQ(uncompress(inflated.data(), &length, buffer.Value().data(), buffer.Size()), Z_OK);
    EXPECT_EQ(inflated, text);
    buffer.Decompress(engine_);
    EXPECT_EQ(buffer.Value(), text);

    // Stored through a chain and back.
    auto file = CreateNew();
    buffer.Compress(engine_);
    std::uint32_t first = 0;
    ASSERT_EQ(file->WriteChain(&log_, first, 1, buffer.Value()), TChainStatus::Done);
    TBlobBuffer read(nullptr);
    // The reader copies the Field settings, so Decompress uses the same compression level.
    read.Field = buffer.Field;
    ASSERT_EQ(file->ReadChain(&log_, first, 1, read.Value()), TChainStatus::Done);
    read.Decompress(engine_);
    EXPECT_EQ(read.Value(), text);
}

TEST_F(BlobFileTest, CompressionEdges) {
    int compressions = 0;
    // The hook counts calls and returns n bytes of 1s in place of real compression.
    engine_.SetOnCompress([&](const std::uint8_t*, std::size_t n, std::uint8_t) {
        ++compressions;
        return Bytes(n, 1);
    });
    TBlobBuffer buffer(nullptr);
    buffer.Field.CompressionLevel = 9;
    // An empty value is never passed to the compression operation.
    buffer.Compress(engine_);
    EXPECT_EQ(compressions, 0);
    buffer.Decompress(engine_);
    EXPECT_EQ(buffer.Size(), 0u);
    // Level 0 stores the value as it is.
    buffer.Field.CompressionLevel = 0;
    buffer.Value() = Pattern(50, 1);
    buffer.Compress(engine_);
    EXPECT_EQ(compressions, 0);
    EXPECT_EQ(buffer.Value(), Pattern(50, 1));
    engine_.SetOnCompress({});

    // A damaged stream, and a decompression that would give more than a stream of that size
    // can hold, are refused.
    buffer.Field.CompressionLevel = 1;
    // At level 1, raw pattern bytes are not a compressed stream, so Decompress refuses them.
    buffer.Value() = Pattern(50, 1);
    EXPECT_EQ(ErrorCodeOf([&] { buffer.Decompress(engine_); }), KESTRA_UNCOMPRESS);
    engine_.SetOnDecompress(
        [](const std::uint8_t*, std::size_t n) { return Bytes(n * kMaxBlobInflateRatio + 1, 0); });
    buffer.Value() = Pattern(50, 1);
    EXPECT_EQ(ErrorCodeOf([&] { buffer.Decompress(engine_); }), KESTRA_UNCOMPRESS);
    engine_.SetOnDecompress(
        [](const std::uint8_t*, std::size_t n) { return Bytes(n * kMaxBlobInflateRatio, 0); });
    buffer.Decompress(engine_);
    EXPECT_EQ(buffer.Size(), 50 * kMaxBlobInflateRatio);
    // The limit derived from a 3,000,000,000-byte input is capped at kMaxBlobValueSize.
    EXPECT_EQ(MaxDecompressedBlobSize(3'000'000'000ull), kMaxBlobValueSize);
}

}  // namespace
}  // namespace engine::storage
