// Tests of the buffer cache: lookups, appends, read-ahead, eviction, write-back in runs,
// transactions, dropping and discarding, short reads and failed writes.
//
// A small buffered file of fixed units (TUnitFile) stands in for the table files: its unit area
// starts at 512, and its unit count lives in memory. A scripted owner (TOwner) plays the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/storage/BufferCache.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FileLayer.h"
#include "platform/core/Assert.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace engine::storage {
namespace {

using storagetest::ErrorCodeOf;
using storagetest::TempFolder;

class TOwner : public TTableFileOwner {
  public:
    std::string_view TableDisplayName() const override { return "units"; }
    std::string_view DatabaseName() const override { return "db"; }
    bool InTransaction() const override { return inTransaction; }
    bool HoldsWriteBack() const override { return inTransaction || holdsWrites; }
    bool IsExclusive() const override { return exclusive; }
    bool HasUnflushedWrites() const override { return written; }
    void MarkWritten() override { written = true; }
    bool ForceBufferFlush() const override { return false; }
    bool StrictChangeDetection() const override { return false; }
    bool ReadLockForMiss() override {
        ++missLocks;
        if (!changedElsewhere) return false;
        changedElsewhere = false;
        for (TBufferedFile* file : files) file->DropAllBuffers();
        return true;
    }
    bool IsEncrypted() const override { return false; }
    void EncryptBuffer(std::uint8_t*, std::size_t) override {}
    void DecryptBuffer(std::uint8_t*, std::size_t) override {}
    void CheckPassword(const TMD5Digest&) override {}

    bool inTransaction = false;
    bool holdsWrites = false;  // an exclusive table's held write
    bool exclusive = false;
    bool written = false;
    bool changedElsewhere = false;
    int missLocks = 0;
    std::vector<TBufferedFile*> files;
};

constexpr std::int64_t kAreaStart = 512;

class TUnitFile : public TBufferedFile {
  public:
    TUnitFile(TDataEngine& engine, TOwner* owner, std::uint32_t unitSize)
        : TBufferedFile(engine, owner), unitSize_(unitSize) {}

    std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TBuffer>(*this); }
    [[noreturn]] void RaiseCorrupt() override { RaiseFileError(KESTRA_FILECORRUPT); }
    void CheckCanGrow() override {
        if (units_ >= maxUnits) RaiseFileError(KESTRA_TABLEFULL);
    }
    void UnitAppended() override { ++units_; }
    std::uint32_t GetMaxBuffers() override {
        return maxBuffers != 0 ? maxBuffers : BufferLimit(32768, 8192);
    }
    std::uint32_t GetMaxReadAhead() override {
        return std::max<std::uint32_t>(GetMaxBuffers() / 2, 1);
    }
    std::uint32_t GetDiskUnitSize() const override { return unitSize_; }
    std::uint32_t GetUnitDataSize() const override { return unitSize_ + memoryExtra; }
    std::int64_t GetUnitAreaStart() const override { return kAreaStart; }
    std::uint32_t GetUnitCount() const override { return units_; }
    std::uint32_t GetChangeCount() const override { return 0; }
    std::uint32_t GetMruProbeCount() const override { return 4; }
    std::uint32_t GetGrowthStep() const override { return 64; }
    std::int32_t GetReadAheadCount(TFileCursor*, TReadAheadDirection) override { return readAhead; }
    bool SpillsToFile() const override { return spillToFile; }
    void ReadHeader() override {}
    bool WriteHeader(bool) override { return false; }
    void MarkHeaderChanged() override {}
    void VerifyHeader() override {}
    bool RepairHeader(TFileCursor*, bool) override { return true; }
    bool RefreshHeader() override { return false; }

    void SetUnitCount(std::uint32_t n) { units_ = n; }

    std::uint32_t maxBuffers = 0;
    // Bytes a unit holds in memory beyond its image on the disk.
    std::uint32_t memoryExtra = 0;
    std::uint32_t maxUnits = 1000000;
    std::int32_t readAhead = 1;
    bool spillToFile = true;

  private:
    std::uint32_t unitSize_;
    std::uint32_t units_ = 0;
};

// A file of `units` units of unitSize bytes whose bytes are all the unit number (mod 256),
// behind a 512-byte area of 0xEE.
class BufferCacheTest : public ::testing::Test {
  protected:
    void MakeFile(std::uint32_t unitSize, std::uint32_t units, std::uint32_t maxBuffers = 0) {
        file_ = std::make_unique<TUnitFile>(engine_, &owner_, unitSize);
        owner_.files = {file_.get()};
        file_->SetFileName(folder_.File("units.dat"));
        file_->maxBuffers = maxBuffers;
        file_->CreateFile();
        std::vector<std::uint8_t> image(kAreaStart + static_cast<std::size_t>(units) * unitSize);
        std::memset(image.data(), 0xEE, kAreaStart);
        for (std::uint32_t n = 1; n <= units; ++n) {
            std::memset(image.data() + kAreaStart + (n - 1) * unitSize, static_cast<int>(n & 0xFF),
                        unitSize);
        }
        file_->Seek(kSeekFromBeginning, 0);
        file_->Write(image.data(), static_cast<std::int32_t>(image.size()));
        file_->SetUnitCount(units);
        file_->ResetStatistics();
    }

    // Unit n, pinned; unit count + 1 is appended.
    TBuffer* Get(std::uint32_t n, TReadAheadDirection direction = TReadAheadDirection::None) {
        if (n == file_->GetUnitCount() + 1) return file_->AppendUnit(0);
        TBuffer* buffer = nullptr;
        EXPECT_TRUE(file_->GetCachedUnit(nullptr, 0, buffer, direction,
                                         direction != TReadAheadDirection::None, n));
        return buffer;
    }
    // Gets, touches and releases unit n; returns its first byte.
    std::uint8_t Touch(std::uint32_t n, TReadAheadDirection direction = TReadAheadDirection::None) {
        TBuffer* buffer = Get(n, direction);
        const std::uint8_t first = buffer->Data()[0];
        file_->ReleaseBuffer(buffer);
        return first;
    }
    // A unit of 16 bytes on the disk and 24 in memory, as the file holds it: its 16 bytes all n
    // (how the fixture fills unit n), then zeros.
    static void ExpectFileUnitThenZeros(const TBuffer& buffer, std::uint32_t n) {
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.Data(), buffer.Data() + 16),
                  std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(n)))
            << n;
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.Data() + 16, buffer.Data() + 24),
                  std::vector<std::uint8_t>(8, 0))
            << n;
    }
    void WriteUnit(std::uint32_t n, std::uint8_t value) {
        TBuffer* buffer = Get(n);
        std::vector<std::uint8_t> bytes(buffer->DataSize(), value);
        buffer->SetData(0, bytes.data(), buffer->DataSize());
        file_->ReleaseBuffer(buffer);
    }
    std::vector<std::uint8_t> DiskUnit(std::uint32_t n) {
        std::vector<std::uint8_t> bytes(file_->GetDiskUnitSize());
        file_->Seek(kSeekFromBeginning,
                    kAreaStart + static_cast<std::int64_t>(n - 1) * file_->GetDiskUnitSize());
        file_->Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), true);
        return bytes;
    }

    void TearDown() override {
        SetFailingWrite(0);
        if (file_) file_->Close();
        file_.reset();
        engine_.Stop();
    }

    TempFolder folder_;
    TDataEngine engine_;
    TOwner owner_;
    std::unique_ptr<TUnitFile> file_;
};

TEST_F(BufferCacheTest, BufferLimitFollowsTheSettingsFormula) {
    struct Case {
        std::uint32_t unitSize;
        std::uint32_t expected;
    } cases[] = {
        {40, 32768 / (40 + kBufferBookkeepingSize)},
        {65528, 1},
        {8, 32768 / (8 + kBufferBookkeepingSize)},
    };
    for (const Case& c : cases) {
        MakeFile(c.unitSize, 0);
        EXPECT_EQ(file_->GetMaxBuffers(), c.expected) << "unit size " << c.unitSize;
        EXPECT_EQ(file_->BufferCapacity(), c.expected) << "unit size " << c.unitSize;
        file_->Close();
    }
}

// A buffer of the cache that takes another unit's number (Assign is meant for copies outside the
// cache) leaves the hash and the chain apart; the check finds it, and is quiet again once the
// buffer has its own number back.
TEST_F(BufferCacheTest, TheInvariantCheckFindsABufferUnderAnotherNumber) {
    MakeFile(16, 4);
    TBuffer* first = Get(1);
    TBuffer* second = Get(2);
    const std::unique_ptr<TBuffer> saved = file_->NewBuffer();
    saved->Assign(*first);
    file_->CheckInvariants();
    first->Assign(*second);
    EXPECT_THROW(file_->CheckInvariants(), platform::EProgrammingError);
    first->Assign(*saved);
    file_->CheckInvariants();
    file_->ReleaseBuffer(first);
    file_->ReleaseBuffer(second);
}

// The Debug build walks the whole cache once every ChangesPerWalk() changes and when the cache is
// dropped, and checks only what a change touched in between: a buffer broken behind the changes
// (one they never touch) is still found, by a later walk or at the close at the latest.
TEST_F(BufferCacheTest, ABufferBrokenBetweenTwoWalksIsFoundByALaterWalkOrAtTheClose) {
#ifdef NDEBUG
    GTEST_SKIP() << "the cache checks itself as it changes in the Debug build only";
#endif
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "changed");
        MakeFile(16, 200);
        for (std::uint32_t n = 1; n <= 100; ++n) Touch(n);
        TBuffer* broken = file_->PeekBuffer(50);
        ASSERT_NE(broken, nullptr);
        const std::unique_ptr<TBuffer> saved = file_->NewBuffer();
        saved->Assign(*broken);
        broken->Assign(*file_->PeekBuffer(51));
        if (close) {
            EXPECT_THROW(file_->Close(), platform::EProgrammingError);
        } else {
            // Lookups that move units 1 and 2 by turns: each one changes a chain.
            std::size_t changes = 0;
            const std::size_t bound = 2 * file_->ChangesPerWalk() + 2;
            bool found = false;
            for (; changes < bound && !found; ++changes) {
                try {
                    Touch(1 + changes % 2);
                } catch (const platform::EProgrammingError&) {
                    found = true;
                }
            }
            EXPECT_TRUE(found) << "after " << changes << " changes";
        }
        broken->Assign(*saved);
        file_->CheckInvariants();
        file_->Close();
    }
}

TEST_F(BufferCacheTest, HitsAndMissesKeepTheMruOrder) {
    MakeFile(16, 10);
    EXPECT_EQ(Touch(3), 3);
    EXPECT_EQ(Touch(7), 7);
    EXPECT_EQ(Touch(3), 3);
    EXPECT_EQ(file_->Statistics().Misses, 2u);
    EXPECT_EQ(file_->Statistics().Hits, 1u);
    EXPECT_EQ(file_->MruOrder(), (std::vector<std::uint32_t>{3, 7}));
    EXPECT_EQ(owner_.missLocks, 2);
}

TEST_F(BufferCacheTest, AppendGivesAZeroedPinnedUnitAndPastTheEndFails) {
    MakeFile(16, 4);
    TBuffer* appended = file_->AppendUnit(0);
    ASSERT_NE(appended, nullptr);
    EXPECT_EQ(appended->UnitNumber(), 5u);
    EXPECT_EQ(appended->PinCount(), 1);
    EXPECT_TRUE(appended->Dirty());
    EXPECT_EQ(std::vector<std::uint8_t>(appended->Data(), appended->Data() + 16),
              std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(file_->GetUnitCount(), 5u);
    file_->ReleaseBuffer(appended);
    // Released unchanged, it still reaches the file, cleared.
    file_->WriteBackDirty(false);
    EXPECT_EQ(file_->GetSize(), kAreaStart + 5 * 16);
    file_->DropAllBuffers();
    EXPECT_EQ(Touch(5), 0);
    // Units past the count are never appended by a read: counted as a miss, then a read past
    // the end of the file.
    TBuffer* buffer = nullptr;
    for (std::uint32_t n : {6u, 7u}) {
        const int misses = owner_.missLocks;
        EXPECT_EQ(ErrorCodeOf([&] {
                      file_->GetCachedUnit(nullptr, 0, buffer, TReadAheadDirection::None, false, n);
                  }),
                  KESTRA_READERR)
            << n;
        EXPECT_EQ(owner_.missLocks, misses + 1) << n;
    }
    EXPECT_EQ(file_->GetUnitCount(), 5u);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(ErrorCodeOf([&] {
                  file_->GetCachedUnit(nullptr, 0, buffer, TReadAheadDirection::None, false, 0);
              }),
              KESTRA_FILECORRUPT);
}

TEST_F(BufferCacheTest, GrowthStopsAtTheTableLimit) {
    MakeFile(16, 3);
    file_->maxUnits = 3;
    TBuffer* buffer = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { buffer = file_->AppendUnit(0); }), KESTRA_TABLEFULL);
    EXPECT_EQ(file_->GetUnitCount(), 3u);
}

TEST_F(BufferCacheTest, ReadAheadReadsTheWindowInOneRead) {
    MakeFile(16, 20, 16);  // read-ahead limit 8
    file_->readAhead = 6;
    EXPECT_EQ(Touch(5, TReadAheadDirection::Forward), 5);
    EXPECT_EQ(file_->Statistics().Reads, 1u);
    EXPECT_EQ(file_->Statistics().BytesRead, 6u * 16);
    for (std::uint32_t n = 6; n <= 10; ++n) EXPECT_EQ(Touch(n), n) << "unit " << n;
    EXPECT_EQ(file_->Statistics().Reads, 1u);
    // Backward: the window ends with the unit asked for and never goes below unit 1.
    EXPECT_EQ(Touch(3, TReadAheadDirection::Backward), 3);
    EXPECT_EQ(file_->Statistics().Reads, 2u);
    EXPECT_EQ(file_->Statistics().BytesRead, 6u * 16 + 3 * 16);
    EXPECT_EQ(file_->MruOrder().front(), 3u);
    // Forward near the end: only the units that exist.
    EXPECT_EQ(Touch(19, TReadAheadDirection::Forward), 19);
    EXPECT_EQ(file_->Statistics().BytesRead, 6u * 16 + 3 * 16 + 2 * 16);
}

TEST_F(BufferCacheTest, ReadAheadKeepsDirtyAndPinnedBuffers) {
    MakeFile(16, 10);
    WriteUnit(4, 0xAA);        // dirty
    TBuffer* pinned = Get(6);  // pinned, changed in memory without marking
    pinned->Data()[0] = 0x55;
    // A window over 3 .. 7 reloads neither 4 (dirty) nor 6 (pinned).
    file_->readAhead = 5;
    EXPECT_EQ(Touch(3, TReadAheadDirection::Forward), 3);
    EXPECT_EQ(file_->PeekBuffer(4)->Data()[0], 0xAA);
    EXPECT_TRUE(file_->PeekBuffer(4)->Dirty());
    EXPECT_EQ(pinned->Data()[0], 0x55);
    EXPECT_EQ(file_->PeekBuffer(7)->Data()[0], 7);
    file_->ReleaseBuffer(pinned);
}

TEST_F(BufferCacheTest, DirtyUnitsAreWrittenInCoalescedRuns) {
    MakeFile(16, 12);
    for (std::uint32_t n : {9u, 5u, 7u, 6u}) WriteUnit(n, static_cast<std::uint8_t>(0x80 + n));
    ResetFileWriteCount();
    EXPECT_TRUE(file_->WriteBackDirty(false));
    EXPECT_EQ(FileWriteCount(), 2u);
    EXPECT_EQ(file_->Statistics().Writes, 2u);
    EXPECT_TRUE(owner_.written);
    for (std::uint32_t n : {5u, 6u, 7u, 9u}) {
        EXPECT_EQ(DiskUnit(n), std::vector<std::uint8_t>(16, 0x80 + n)) << "unit " << n;
        EXPECT_FALSE(file_->PeekBuffer(n)->Dirty()) << "unit " << n;
    }
    EXPECT_EQ(DiskUnit(8), std::vector<std::uint8_t>(16, 8));
    // Nothing dirty: nothing written.
    ResetFileWriteCount();
    EXPECT_FALSE(file_->WriteBackDirty(false));
    EXPECT_EQ(FileWriteCount(), 0u);
}

TEST_F(BufferCacheTest, AFlushThatMeetsAPinnedDirtyBufferIsCorrupt) {
    MakeFile(16, 4);
    TBuffer* buffer = Get(2);
    buffer->MarkDirty();
    EXPECT_EQ(ErrorCodeOf([&] { file_->WriteBackDirty(false); }), KESTRA_FILECORRUPT);
    // Evicting write-back leaves it alone.
    EXPECT_FALSE(file_->WriteBackDirty(true));
    file_->ReleaseBuffer(buffer);
    EXPECT_TRUE(file_->WriteBackDirty(false));
}

TEST_F(BufferCacheTest, AFailedWriteLeavesTheBuffersDirty) {
    MakeFile(16, 10);
    WriteUnit(2, 0x22);
    WriteUnit(3, 0x33);
    WriteUnit(8, 0x88);
    SetFailingWrite(1);
    EXPECT_EQ(ErrorCodeOf([&] { file_->WriteBackDirty(false); }), KESTRA_WRITEERR);
    for (std::uint32_t n : {2u, 3u, 8u}) EXPECT_TRUE(file_->PeekBuffer(n)->Dirty()) << n;
    EXPECT_EQ(DiskUnit(2), std::vector<std::uint8_t>(16, 2));
    // The next write-back writes them all.
    EXPECT_TRUE(file_->WriteBackDirty(false));
    EXPECT_EQ(DiskUnit(2), std::vector<std::uint8_t>(16, 0x22));
    EXPECT_EQ(DiskUnit(8), std::vector<std::uint8_t>(16, 0x88));
}

TEST_F(BufferCacheTest, EvictionStaysWithinTheLimit) {
    MakeFile(16, 20, 4);
    for (std::uint32_t n = 1; n <= 4; ++n) Touch(n);
    EXPECT_EQ(file_->BufferCount(), 4u);
    // The least recently used clean buffer goes: touch 1 again, then 5 evicts 2.
    Touch(1);
    Touch(5);
    EXPECT_EQ(file_->BufferCount(), 4u);
    EXPECT_EQ(file_->PeekBuffer(2), nullptr);
    EXPECT_NE(file_->PeekBuffer(1), nullptr);
    // Pinned and dirty buffers are passed over.
    TBuffer* pinned = Get(3);
    WriteUnit(4, 0x44);
    Touch(6);  // victim: 1 (3 pinned, 4 dirty, 5 and 1 clean; 1 is nearest the tail)
    EXPECT_EQ(file_->PeekBuffer(1), nullptr);
    EXPECT_NE(file_->PeekBuffer(3), nullptr);
    EXPECT_NE(file_->PeekBuffer(4), nullptr);
    EXPECT_EQ(file_->BufferCount(), 4u);
    // Everything dirty or pinned: an evicting write-back makes room.
    WriteUnit(5, 0x55);
    WriteUnit(6, 0x66);
    ResetFileWriteCount();
    Touch(7);
    EXPECT_GE(FileWriteCount(), 1u);
    EXPECT_EQ(file_->BufferCount(), 4u);
    EXPECT_EQ(DiskUnit(4), std::vector<std::uint8_t>(16, 0x44));
    EXPECT_EQ(pinned->UnitNumber(), 3u);
    file_->ReleaseBuffer(pinned);
}

// Held writes (an exclusive table's appends) make room by writing back what filled the cache,
// but the units changed again and again (used while dirty: an index's upper pages) stay dirty
// for the flush, at most half the cache's limit; the units written once go out.
TEST_F(BufferCacheTest, RoomForHeldWritesKeepsUnitsChangedAgainAndAgainDirty) {
    MakeFile(16, 64, 8);
    const auto unit = [](int value) {
        return std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(value));
    };
    int hot = 0;
    for (std::uint32_t n = 10; n < 40; ++n) {
        owner_.holdsWrites = false;
        file_->MakeRoomForHeldWrites();
        EXPECT_LE(file_->BufferCount(), 8u) << n;
        owner_.holdsWrites = true;
        ++hot;
        WriteUnit(1, static_cast<std::uint8_t>(hot));
        WriteUnit(2, static_cast<std::uint8_t>(hot));
        WriteUnit(n, static_cast<std::uint8_t>(n + 0x40));
    }
    owner_.holdsWrites = false;
    EXPECT_EQ(DiskUnit(1), unit(1));
    EXPECT_EQ(DiskUnit(2), unit(2));
    for (std::uint32_t n = 10; n < 30; ++n) EXPECT_EQ(DiskUnit(n), unit(n + 0x40)) << n;
    EXPECT_TRUE(file_->WriteBackDirty(false));
    EXPECT_EQ(DiskUnit(1), unit(hot));
    EXPECT_EQ(DiskUnit(2), unit(hot));
    for (std::uint32_t n = 10; n < 40; ++n) EXPECT_EQ(DiskUnit(n), unit(n + 0x40)) << n;

    // Only units changed again and again fill it: at most half its limit stay dirty.
    owner_.holdsWrites = true;
    for (int round = 0; round < 2; ++round) {
        for (std::uint32_t n = 41; n <= 50; ++n) WriteUnit(n, 0x90);
    }
    owner_.holdsWrites = false;
    file_->MakeRoomForHeldWrites();
    EXPECT_LE(file_->BufferCount(), 8u);
    int unwritten = 0;
    for (std::uint32_t n = 41; n <= 50; ++n) unwritten += DiskUnit(n) == unit(0x90) ? 0 : 1;
    EXPECT_GE(unwritten, 1);
    EXPECT_LE(unwritten, 4);
    EXPECT_TRUE(file_->WriteBackDirty(false));
    for (std::uint32_t n = 41; n <= 50; ++n) EXPECT_EQ(DiskUnit(n), unit(0x90)) << n;
}

TEST_F(BufferCacheTest, TransactionsGrowTheCacheAndNeverWrite) {
    MakeFile(16, 200, 4);
    owner_.inTransaction = true;
    ResetFileWriteCount();
    for (std::uint32_t n = 1; n <= 70; ++n) WriteUnit(n, 0x11);
    EXPECT_EQ(FileWriteCount(), 0u);
    EXPECT_EQ(file_->BufferCount(), 70u);
    EXPECT_EQ(file_->BufferCapacity(), 4u + 64 + 64);
    // Trimming inside the transaction writes nothing either.
    file_->TrimBuffers();
    EXPECT_EQ(FileWriteCount(), 0u);
    EXPECT_EQ(file_->BufferCount(), 70u);
    // Commit: written in one run, then trimmed to the limit.
    owner_.inTransaction = false;
    EXPECT_TRUE(file_->WriteBackDirty(false));
    EXPECT_EQ(FileWriteCount(), 1u);
    file_->TrimBuffers();
    EXPECT_EQ(file_->BufferCount(), 4u);
    EXPECT_EQ(file_->BufferCapacity(), 4u);
}

// A transaction larger than the parked buffers keeps its oldest units as bare images: in a
// spill file beside the file, or in memory slabs (several here). They are taken back when used
// again (their slots then reused out of unit order), and all written at the commit, in runs
// straight from where they lie in order; a commit whose second write fails leaves the units
// not written spilled, and the next write-back writes them; a rollback of a second transaction
// leaves the file as it was.
TEST_F(BufferCacheTest, ALargeTransactionKeepsItsOldestUnitsAsImagesAndWritesThemAll) {
    constexpr std::uint32_t kUnitSize = 4096;  // 512 images a slab
    constexpr std::uint32_t kUnits = 2500;
    for (const bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "spill file" : "memory");
        MakeFile(kUnitSize, 0, 4);
        file_->spillToFile = toFile;
        const auto value = [](std::uint32_t n) { return static_cast<std::uint8_t>(n * 7 + 1); };
        owner_.inTransaction = true;
        ResetFileWriteCount();
        for (std::uint32_t n = 1; n <= kUnits; ++n) WriteUnit(n, value(n));
        EXPECT_EQ(file_->SpillsIntoFile(), toFile);
        // Used again: units kept as images come back (and go out again later).
        for (const std::uint32_t n : {2u, 700u, 1300u}) {
            EXPECT_EQ(Touch(n), value(n)) << n;
            WriteUnit(n, static_cast<std::uint8_t>(0xA0 + n % 7));
        }
        for (std::uint32_t n = 1; n <= kUnits; n += 97) EXPECT_EQ(Touch(n), value(n)) << n;
        file_->CheckInvariants();
        EXPECT_EQ(file_->BufferCount(), kUnits);
        EXPECT_EQ(FileWriteCount(), 0u);
        owner_.inTransaction = false;
        SetFailingWrite(2);
        EXPECT_EQ(ErrorCodeOf([&] { file_->WriteBackDirty(false); }), KESTRA_WRITEERR);
        SetFailingWrite(0);
        file_->CheckInvariants();
        EXPECT_TRUE(file_->WriteBackDirty(false));
        file_->CheckInvariants();
        EXPECT_FALSE(file_->SpillsIntoFile());
        for (std::uint32_t n = 1; n <= kUnits; ++n) {
            const bool rewritten = n == 2 || n == 700 || n == 1300;
            const std::uint8_t expected =
                rewritten ? static_cast<std::uint8_t>(0xA0 + n % 7) : value(n);
            ASSERT_EQ(DiskUnit(n), std::vector<std::uint8_t>(kUnitSize, expected)) << n;
        }
        file_->TrimBuffers();
        EXPECT_EQ(file_->BufferCount(), 4u);

        // A second large transaction, rolled back.
        owner_.inTransaction = true;
        for (std::uint32_t n = 1; n <= 1800; ++n) WriteUnit(n, 0x5A);
        owner_.inTransaction = false;
        ResetFileWriteCount();
        file_->DiscardBuffers(true, true);
        EXPECT_EQ(FileWriteCount(), 0u);
        EXPECT_EQ(file_->BufferCount(), 0u);
        EXPECT_FALSE(file_->SpillsIntoFile());
        for (const std::uint32_t n : {1u, 900u, 1800u}) EXPECT_EQ(Touch(n), value(n)) << n;
        file_->Close();
    }
}

// HasPendingUnits answers whether ForEachPendingUnit would visit a unit: dirty buffers, and units
// a large transaction keeps as images (spilled), until the write-back writes them.
TEST_F(BufferCacheTest, PendingUnitsAreSeenAsTheWriteBackWouldVisitThem) {
    constexpr std::uint32_t kUnitSize = 4096;
    for (const bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "spill file" : "memory");
        MakeFile(kUnitSize, 0, 4);
        file_->spillToFile = toFile;
        const auto visited = [&] {
            std::size_t count = 0;
            file_->ForEachPendingUnit([&](std::int64_t, std::int32_t) { ++count; });
            return count;
        };
        EXPECT_FALSE(file_->HasPendingUnits());
        WriteUnit(1, 0x11);
        EXPECT_EQ(visited(), 1u);
        EXPECT_TRUE(file_->HasPendingUnits());
        EXPECT_TRUE(file_->WriteBackDirty(false));
        EXPECT_EQ(visited(), 0u);
        EXPECT_FALSE(file_->HasPendingUnits());
        // A transaction larger than the cache: most of its units wait as images.
        owner_.inTransaction = true;
        for (std::uint32_t n = 1; n <= 2500; ++n) WriteUnit(n, 0x22);
        EXPECT_EQ(file_->SpillsIntoFile(), toFile);
        EXPECT_EQ(visited(), 2500u);
        EXPECT_TRUE(file_->HasPendingUnits());
        owner_.inTransaction = false;
        EXPECT_TRUE(file_->WriteBackDirty(false));
        EXPECT_EQ(visited(), 0u);
        EXPECT_FALSE(file_->HasPendingUnits());
        file_->Close();
    }
}

// Inside a transaction the dirty units cannot be replaced; reads of other units still find clean
// victims, and after the commit the recently-used order is the order of use.
TEST_F(BufferCacheTest, ReadsInsideALargeTransactionReplaceOnlyCleanUnits) {
    MakeFile(16, 200, 4);
    owner_.inTransaction = true;
    for (std::uint32_t n = 1; n <= 20; ++n) WriteUnit(n, 0x11);
    const std::uint32_t grown = file_->BufferCapacity();
    for (std::uint32_t n = 101; n <= 140; ++n) EXPECT_EQ(Touch(n), static_cast<std::uint8_t>(n));
    EXPECT_EQ(file_->BufferCapacity(), grown) << "reads replace clean units, the cache stays";
    WriteUnit(5, 0x55);  // used again: the most recent
    file_->CheckInvariants();
    owner_.inTransaction = false;
    ResetFileWriteCount();
    EXPECT_TRUE(file_->WriteBackDirty(false));
    EXPECT_EQ(FileWriteCount(), 1u);
    const std::vector<std::uint32_t> order = file_->MruOrder();
    ASSERT_EQ(order.size(), file_->BufferCount());
    EXPECT_EQ(order.front(), 5u);
    // The written units follow the read ones, the least recently used last.
    std::vector<std::uint32_t> written;
    for (const std::uint32_t unit : order) {
        if (unit <= 20 && unit != 5) written.push_back(unit);
    }
    std::vector<std::uint32_t> expected;
    for (std::uint32_t n = 20; n >= 1; --n) {
        if (n != 5) expected.push_back(n);
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(order.back(), 1u);
    EXPECT_EQ(DiskUnit(5), std::vector<std::uint8_t>(16, 0x55));
    EXPECT_EQ(DiskUnit(20), std::vector<std::uint8_t>(16, 0x11));
}

// Outside a transaction (an exclusive table's unwritten appends) dirty units stay until a miss
// finds no clean buffer: reads replace only the clean ones, nothing is written, and the order of
// use is kept through the write-back.
TEST_F(BufferCacheTest, ReadsPastUnwrittenUnitsReplaceOnlyCleanUnitsAndKeepTheOrder) {
    MakeFile(16, 200, 8);
    owner_.exclusive = true;
    for (std::uint32_t n = 1; n <= 4; ++n) WriteUnit(n, 0x11);
    ResetFileWriteCount();
    for (std::uint32_t n = 101; n <= 140; ++n) EXPECT_EQ(Touch(n), static_cast<std::uint8_t>(n));
    EXPECT_EQ(FileWriteCount(), 0u);
    EXPECT_EQ(file_->BufferCount(), 8u);
    EXPECT_EQ(file_->BufferCapacity(), 8u);
    WriteUnit(2, 0x22);  // used again: the most recent
    file_->CheckInvariants();
    EXPECT_EQ(file_->MruOrder(), (std::vector<std::uint32_t>{2, 140, 139, 138, 137, 4, 3, 1}));
    EXPECT_TRUE(file_->WriteBackDirty(false));
    EXPECT_EQ(FileWriteCount(), 1u);
    EXPECT_EQ(file_->MruOrder(), (std::vector<std::uint32_t>{2, 140, 139, 138, 137, 4, 3, 1}));
    // Clean again, the least recently used goes first.
    Touch(150);
    EXPECT_EQ(file_->PeekBuffer(1), nullptr);
    EXPECT_EQ(DiskUnit(2), std::vector<std::uint8_t>(16, 0x22));
    // With every buffer dirty, a miss writes them all and replaces the least recently used.
    for (std::uint32_t n = 11; n <= 18; ++n) WriteUnit(n, 0x33);
    ResetFileWriteCount();
    EXPECT_EQ(Touch(160), 160 & 0xFF);
    EXPECT_EQ(FileWriteCount(), 1u);
    EXPECT_EQ(file_->PeekBuffer(11), nullptr);
    EXPECT_EQ(file_->BufferCount(), 8u);
    EXPECT_EQ(DiskUnit(11), std::vector<std::uint8_t>(16, 0x33));
}

// An evicting write-back that fails part way: the runs written before the failure are clean and
// replaceable at once, the rest stay dirty and are written later.
TEST_F(BufferCacheTest, AFailedEvictingWriteLeavesTheWrittenUnitsReplaceable) {
    MakeFile(16, 200, 4);
    owner_.exclusive = true;
    for (std::uint32_t n : {1u, 2u, 5u, 7u}) WriteUnit(n, static_cast<std::uint8_t>(0x80 + n));
    SetFailingWrite(2);  // runs 1-2, 5, 7: the second fails
    EXPECT_EQ(ErrorCodeOf([&] { Touch(100); }), KESTRA_WRITEERR);
    file_->CheckInvariants();
    for (std::uint32_t n : {1u, 2u}) EXPECT_FALSE(file_->PeekBuffer(n)->Dirty()) << n;
    for (std::uint32_t n : {5u, 7u}) EXPECT_TRUE(file_->PeekBuffer(n)->Dirty()) << n;
    ResetFileWriteCount();
    EXPECT_EQ(Touch(100), 100);
    EXPECT_EQ(FileWriteCount(), 0u) << "a written unit is replaced, nothing written";
    EXPECT_EQ(file_->PeekBuffer(1), nullptr);
    EXPECT_EQ(file_->BufferCapacity(), 4u);
    EXPECT_EQ(DiskUnit(1), std::vector<std::uint8_t>(16, 0x81));
    EXPECT_TRUE(file_->WriteBackDirty(false));
    EXPECT_EQ(DiskUnit(5), std::vector<std::uint8_t>(16, 0x85));
    EXPECT_EQ(DiskUnit(7), std::vector<std::uint8_t>(16, 0x87));
}

TEST_F(BufferCacheTest, DropAllBuffersLeavesPinnedBuffersUntilTheirRelease) {
    MakeFile(16, 10);
    WriteUnit(2, 0x22);
    TBuffer* held = Get(5);
    file_->DropAllBuffers();
    EXPECT_EQ(file_->BufferCount(), 0u);
    EXPECT_EQ(file_->StaleBufferCount(), 1u);
    EXPECT_TRUE(held->Stale());
    EXPECT_EQ(held->Data()[0], 5);  // still readable by its holder
    held->MarkDirty();              // a stale buffer is never written
    EXPECT_FALSE(file_->WriteBackDirty(false));
    file_->ReleaseBuffer(held);
    EXPECT_EQ(file_->StaleBufferCount(), 0u);
    // The dropped dirty unit was never written; a new lookup reads the file again.
    EXPECT_EQ(Touch(2), 2);
    EXPECT_EQ(Touch(5), 5);
}

// A dropped cache keeps its buffer objects for the loads that follow: they show the file's
// unit (zeros for an appended one), never the dropped bytes, and nothing dropped is written.
TEST_F(BufferCacheTest, BuffersOfADroppedCacheServeItsNextLoadsClean) {
    MakeFile(16, 6);
    file_->memoryExtra = 8;  // 24 bytes in memory, 16 on the disk
    for (std::uint32_t n = 1; n <= 4; ++n) WriteUnit(n, 0xDD);  // dirty, all 24 bytes
    file_->DropAllBuffers();
    EXPECT_EQ(file_->BufferCount(), 0u);
    for (std::uint32_t n = 3; n <= 6; ++n) {
        TBuffer* buffer = Get(n);
        ExpectFileUnitThenZeros(*buffer, n);
        EXPECT_FALSE(buffer->Dirty()) << n;
        file_->ReleaseBuffer(buffer);
    }
    TBuffer* appended = Get(7);
    EXPECT_EQ(std::vector<std::uint8_t>(appended->Data(), appended->Data() + 24),
              std::vector<std::uint8_t>(24, 0));
    file_->ReleaseBuffer(appended);
    EXPECT_TRUE(file_->WriteBackDirty(false));
    for (std::uint32_t n = 1; n <= 4; ++n) {
        EXPECT_EQ(DiskUnit(n), std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(n))) << n;
    }
    EXPECT_EQ(DiskUnit(7), std::vector<std::uint8_t>(16, 0));
    file_->CheckInvariants();
}

TEST_F(BufferCacheTest, StandaloneCopiesOfDirtyUnitsAreNeverWrittenBack) {
    MakeFile(16, 10);
    WriteUnit(3, 0x33);  // dirty in the cache
    // A cursor's own copy of the dirty unit, changed and then destroyed before the write-back.
    {
        TBuffer* cached = Get(3);
        std::unique_ptr<TBuffer> copy = file_->NewBuffer();
        copy->Assign(*cached);
        file_->ReleaseBuffer(cached);
        EXPECT_TRUE(copy->Dirty());
        EXPECT_FALSE(copy->Cached());
        std::vector<std::uint8_t> bytes(16, 0x99);
        copy->SetData(0, bytes.data(), 16);
    }
    // A copy that stays alive, with other bytes, of the same unit.
    TBuffer* cached = Get(3);
    std::unique_ptr<TBuffer> kept = file_->NewBuffer();
    kept->Assign(*cached);
    file_->ReleaseBuffer(cached);
    std::vector<std::uint8_t> other(16, 0x77);
    kept->SetData(0, other.data(), 16);
    ResetFileWriteCount();
    EXPECT_TRUE(file_->WriteBackDirty(false));
    EXPECT_EQ(FileWriteCount(), 1u);
    EXPECT_EQ(DiskUnit(3), std::vector<std::uint8_t>(16, 0x33));
    EXPECT_FALSE(file_->PeekBuffer(3)->Dirty());
    // The copy keeps its flag and bytes as data; assigning it back makes the cached unit dirty.
    EXPECT_TRUE(kept->Dirty());
    EXPECT_EQ(kept->Data()[0], 0x77);
    EXPECT_FALSE(file_->WriteBackDirty(false));
    TBuffer* target = Get(3);
    target->Assign(*kept);
    file_->ReleaseBuffer(target);
    kept.reset();
    EXPECT_TRUE(file_->WriteBackDirty(false));
    EXPECT_EQ(DiskUnit(3), std::vector<std::uint8_t>(16, 0x77));
}

TEST_F(BufferCacheTest, DiscardAfterAGrownTransactionReturnsToTheLimit) {
    MakeFile(16, 100, 4);
    owner_.inTransaction = true;
    for (std::uint32_t n = 1; n <= 10; ++n) WriteUnit(n, 0x11);
    EXPECT_EQ(file_->BufferCapacity(), 68u);
    // Rollback: nothing reaches the file, and the cache is back within its limit.
    owner_.inTransaction = false;
    ResetFileWriteCount();
    file_->DiscardBuffers(true, true);
    EXPECT_EQ(FileWriteCount(), 0u);
    EXPECT_EQ(file_->BufferCount(), 0u);
    EXPECT_EQ(file_->BufferCapacity(), 4u);
    EXPECT_EQ(DiskUnit(3), std::vector<std::uint8_t>(16, 3));
}

TEST_F(BufferCacheTest, AMissOnATableChangedElsewhereDropsEverything) {
    MakeFile(16, 10);
    Touch(1);
    Touch(2);
    owner_.changedElsewhere = true;
    TBuffer* buffer = nullptr;
    EXPECT_FALSE(file_->GetCachedUnit(nullptr, 0, buffer, TReadAheadDirection::None, false, 3));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(file_->BufferCount(), 0u);
    // The restarted operation succeeds.
    EXPECT_EQ(Touch(3), 3);
}

TEST_F(BufferCacheTest, AShortReadAheadLoadsOnlyWholeUnits) {
    MakeFile(16, 6);
    owner_.exclusive = true;
    owner_.written = true;  // short reads allowed
    // Units 7 and 8 exist only in the cache (appended, not yet written); unit 6 is cut short.
    WriteUnit(7, 0x77);
    WriteUnit(8, 0x88);
    file_->Seek(kSeekFromBeginning, kAreaStart + 5 * 16 + 10);
    file_->Write(nullptr, 0);
    // Forward from 4 over 4 .. 8: 4 and 5 are whole, 6 is partial, 7 and 8 keep their buffers.
    file_->readAhead = 5;
    EXPECT_EQ(Touch(4, TReadAheadDirection::Forward), 4);
    EXPECT_NE(file_->PeekBuffer(5), nullptr);
    EXPECT_EQ(file_->PeekBuffer(6), nullptr);
    EXPECT_EQ(file_->PeekBuffer(7)->Data()[0], 0x77);
    EXPECT_EQ(file_->PeekBuffer(8)->Data()[0], 0x88);
    // The partial unit itself is not read whole: an error, not a half-zero unit.
    TBuffer* buffer = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] {
                  file_->GetCachedUnit(nullptr, 0, buffer, TReadAheadDirection::None, false, 6);
              }),
              KESTRA_READERR);
    EXPECT_EQ(file_->PeekBuffer(6), nullptr);
}

// Units taken over from other units (the cache is full) are loaded without being cleared first:
// nothing of the unit a buffer held before may show, neither behind a unit image shorter than
// the unit in memory, nor in an appended unit, nor from a unit read short at the end of the file.
TEST_F(BufferCacheTest, ReusedUnitsShowNoBytesOfTheUnitTheyHeldBefore) {
    MakeFile(16, 10, 4);
    file_->memoryExtra = 8;  // 24 bytes in memory, 16 on the disk
    for (std::uint32_t n = 1; n <= 4; ++n) WriteUnit(n, static_cast<std::uint8_t>(0xC0 + n));
    EXPECT_TRUE(file_->WriteBackDirty(false));
    for (std::uint32_t n = 5; n <= 8; ++n) {
        TBuffer* buffer = Get(n);
        ExpectFileUnitThenZeros(*buffer, n);
        buffer->SetData(16, std::vector<std::uint8_t>(8, 0xDD).data(), 8);  // in memory only
        file_->ReleaseBuffer(buffer);
    }
    EXPECT_EQ(file_->PeekBuffer(1), nullptr) << "the units were taken over";
    EXPECT_TRUE(file_->WriteBackDirty(false));
    // An appended unit is all zeros although its buffer held unit 5's bytes.
    TBuffer* appended = file_->AppendUnit(0);
    EXPECT_EQ(std::vector<std::uint8_t>(appended->Data(), appended->Data() + 24),
              std::vector<std::uint8_t>(24, 0));
    file_->ReleaseBuffer(appended);
    EXPECT_TRUE(file_->WriteBackDirty(false));
    // Unit 10 cut short: a read-ahead over 9 .. 11 loads 9 whole, leaves 10 out, and 10 itself
    // is an error, never a buffer holding part of it and part of an older unit.
    owner_.exclusive = true;
    owner_.written = true;  // short reads allowed
    file_->Seek(kSeekFromBeginning, kAreaStart + 9 * 16 + 6);
    file_->Write(nullptr, 0);
    file_->readAhead = 2;
    EXPECT_EQ(Touch(9, TReadAheadDirection::Forward), 9);
    EXPECT_EQ(file_->PeekBuffer(10), nullptr);
    TBuffer* buffer = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] {
                  file_->GetCachedUnit(nullptr, 0, buffer, TReadAheadDirection::None, false, 10);
              }),
              KESTRA_READERR);
    EXPECT_EQ(file_->PeekBuffer(10), nullptr);
    file_->CheckInvariants();
}

// A walk through the same scattered units, again and again, larger than the cache: a plain
// most-recently-used order would miss every unit; this cache keeps all but one of its buffers
// for units of the walk. Units used once (a pass over other units, read ahead or not) replace
// only units used once (after the first read-ahead window), and a new set of units used often
// takes the place of protected units no longer used.
TEST_F(BufferCacheTest, ARepeatedWalkLargerThanTheCacheKeepsMostOfItsUnits) {
    MakeFile(16, 200, 8);  // 8 buffers: 7 protected at most; read-ahead up to 4
    const std::vector<std::uint32_t> walk = {3, 50, 41, 17, 9, 32, 26, 48, 25, 39, 14, 58};
    const auto missesOfAPass = [&](const std::vector<std::uint32_t>& units) {
        const std::uint64_t before = file_->Statistics().Misses;
        for (const std::uint32_t n : units) {
            EXPECT_EQ(Touch(n), static_cast<std::uint8_t>(n));
        }
        file_->CheckInvariants();
        return file_->Statistics().Misses - before;
    };
    EXPECT_EQ(missesOfAPass(walk), 12u);
    missesOfAPass(walk);
    EXPECT_EQ(file_->ProtectedUnits().size(), 7u);
    for (int pass = 3; pass <= 5; ++pass) EXPECT_EQ(missesOfAPass(walk), 5u) << pass;
    // A pass over 40 other units used once each leaves the protected units alone.
    std::vector<std::uint32_t> others;
    for (std::uint32_t n = 101; n <= 140; ++n) others.push_back(n);
    EXPECT_EQ(missesOfAPass(others), 40u);
    EXPECT_EQ(missesOfAPass(walk), 5u);
    // A forward scan with read-ahead: one read per window of 4 (a window never replaces its own
    // units), but for the first ones, which find no room beyond the one unprotected buffer and
    // load only the unit asked for until the protected units are unused for long enough.
    file_->readAhead = 4;
    const std::uint64_t reads = file_->Statistics().Reads;
    for (std::uint32_t n = 141; n <= 180; ++n) {
        EXPECT_EQ(Touch(n, TReadAheadDirection::Forward), static_cast<std::uint8_t>(n));
    }
    EXPECT_EQ(file_->Statistics().Reads - reads, 11u);
    EXPECT_EQ(file_->ProtectedUnits().size(), 4u);
    file_->readAhead = 1;
    // Four units used again and again soon after are kept as a plain LRU order keeps them.
    const std::vector<std::uint32_t> hot = {190, 191, 192, 193};
    missesOfAPass(hot);
    missesOfAPass(hot);
    EXPECT_EQ(missesOfAPass(hot), 0u);
}

// Walks as a cursor's walk reads its records, against limits on the reads (one per run of
// consecutive units) and the loads (LoadUnits calls) of each walk: a step whose unit the cache
// lacks first loads the units the walk visits next together (up to the read-ahead limit,
// scattered units: one read each), then uses its unit; a point lookup uses its unit alone. With
// 19 buffers (17 protected at most, read-ahead up to 9):
// - a range walked again and again keeps 17 of its 40 records: the loads of the walk take no
//   buffer of a unit it comes back to every time;
// - a walk that turns around meets the units it passed again, once: it still loads its next
//   units in full batches;
// - a scan of fresh units larger than the cache loads in full batches; a short one between
//   walks of the range leaves the range's units alone, and so do point lookups.
TEST_F(BufferCacheTest, WalkPatternsReadWithinTheirLimits) {
    constexpr std::uint32_t kBuffers = 19;
    constexpr std::size_t kAhead = kBuffers / 2;
    // Units k apart from first on: scattered (no two neighbours) unless k is 1.
    const auto units = [](std::uint32_t first, std::uint32_t count, std::uint32_t step) {
        std::vector<std::uint32_t> list;
        for (std::uint32_t i = 0; i < count; ++i) list.push_back(first + i * step);
        return list;
    };
    const auto reversed = [](std::vector<std::uint32_t> list) {
        std::reverse(list.begin(), list.end());
        return list;
    };
    struct TFigures {
        std::uint64_t reads = 0;
        std::uint64_t loads = 0;
    };
    enum class TKind { Walk, Lookups };
    struct TStep {
        TKind kind;
        std::vector<std::uint32_t> units;
        std::uint64_t maxReads;  // of this step
        std::uint64_t maxLoads;
        std::size_t rangeHeld = 0;  // at least this many of the range's units held after it
    };
    const auto walk = [&](const std::vector<std::uint32_t>& list) {
        TFigures figures;
        const std::uint64_t reads = file_->Statistics().Reads;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (file_->PeekBuffer(list[i]) == nullptr) {
                std::vector<std::uint32_t> next(
                    list.begin() + static_cast<std::ptrdiff_t>(i),
                    list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), i + kAhead)));
                EXPECT_TRUE(file_->LoadUnits(0, next));
                ++figures.loads;
                EXPECT_NE(file_->PeekBuffer(list[i]), nullptr) << "the unit asked for is loaded";
            }
            EXPECT_EQ(Touch(list[i]), static_cast<std::uint8_t>(list[i]));
        }
        figures.reads = file_->Statistics().Reads - reads;
        file_->CheckInvariants();
        return figures;
    };
    const auto lookups = [&](const std::vector<std::uint32_t>& list) {
        const std::uint64_t reads = file_->Statistics().Reads;
        for (const std::uint32_t n : list) EXPECT_EQ(Touch(n), static_cast<std::uint8_t>(n));
        file_->CheckInvariants();
        return TFigures{file_->Statistics().Reads - reads, 0};
    };
    const std::vector<std::uint32_t> range = units(3, 40, 7);  // 3, 10, .., 276
    const std::uint64_t any = UINT64_MAX;
    // The first walks of the range, while the cache learns which units come back; then walks
    // with every unit read but the 17 protected ones (23 reads, loads of 2: the room beside
    // them).
    const TStep first = {TKind::Walk, range, 40, any};
    const TStep kept = {TKind::Walk, range, 23, 12, 17};
    struct TPattern {
        const char* name;
        std::vector<TStep> steps;
    };
    const std::vector<TPattern> patterns = {
        {"repeated range", {{TKind::Walk, range, 40, 5}, first, first, kept, kept, kept}},
        {"turning walk",
         {{TKind::Walk, units(500, 120, 3), 120, 14},
          {TKind::Walk, reversed(units(500, 120, 3)), 120 - kBuffers, 14},
          {TKind::Walk, units(500, 120, 3), 120, 14}}},
        {"scan larger than the cache",
         {{TKind::Walk, units(300, 200, 2), 200, 23}, {TKind::Walk, units(1000, 180, 1), 20, 20}}},
        {"short scan between walks of a range",
         {first, first, first, kept, {TKind::Walk, units(1000, 30, 3), 30, 15, 17}, kept}},
        // A pause longer than the protected units stay in use for read-ahead: the walk after it
        // loses a few of them, the next is whole again.
        {"point lookups between walks of a range",
         {first, first, first, kept, {TKind::Lookups, units(1500, 100, 5), 100, 0, 17},
          {TKind::Walk, range, 40, any}, kept}},
    };
    for (const TPattern& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        MakeFile(16, 3000, kBuffers);
        ASSERT_EQ(file_->BufferCapacity(), kBuffers);
        for (std::size_t i = 0; i < pattern.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const TStep& step = pattern.steps[i];
            const TFigures figures =
                step.kind == TKind::Walk ? walk(step.units) : lookups(step.units);
            EXPECT_LE(figures.reads, step.maxReads);
            EXPECT_LE(figures.loads, step.maxLoads);
            const std::size_t held = static_cast<std::size_t>(
                std::count_if(range.begin(), range.end(),
                              [&](std::uint32_t n) { return file_->PeekBuffer(n) != nullptr; }));
            EXPECT_GE(held, step.rangeHeld);
        }
        file_->Close();
    }
}

// Protected units changed in memory are written before their buffers are taken over, outside a
// transaction by an evicting write-back, inside one not at all until it ends (the cache grows).
TEST_F(BufferCacheTest, ChangedProtectedUnitsAreNeverReplacedUnwritten) {
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "outside a transaction");
        MakeFile(16, 100, 4);
        for (int round = 0; round < 2; ++round) {
            for (std::uint32_t n : {1u, 2u, 3u, 90u, 91u, 92u, 93u}) Touch(n);
        }
        ASSERT_EQ(file_->ProtectedUnits().size(), 3u);
        owner_.inTransaction = inTransaction;
        WriteUnit(1, 0xA1);
        WriteUnit(2, 0xA2);
        ResetFileWriteCount();
        for (std::uint32_t n = 10; n <= 60; ++n) EXPECT_EQ(Touch(n), static_cast<std::uint8_t>(n));
        // Used once, the other units replace each other first; the changed units stay.
        EXPECT_EQ(FileWriteCount(), 0u);
        for (std::uint32_t n : {1u, 2u}) {
            ASSERT_NE(file_->PeekBuffer(n), nullptr) << n;
            EXPECT_TRUE(file_->PeekBuffer(n)->Dirty()) << n;
        }
        // Everything else changed too: now they must go, written first.
        for (std::uint32_t n = 10; n <= 13; ++n) WriteUnit(n, 0xB0);
        for (std::uint32_t n = 61; n <= 70; ++n) EXPECT_EQ(Touch(n), static_cast<std::uint8_t>(n));
        file_->CheckInvariants();
        if (inTransaction) {
            EXPECT_EQ(FileWriteCount(), 0u);
            EXPECT_GT(file_->BufferCapacity(), 4u);
            owner_.inTransaction = false;
        }
        file_->WriteBackDirty(false);
        EXPECT_EQ(DiskUnit(1), std::vector<std::uint8_t>(16, 0xA1));
        EXPECT_EQ(DiskUnit(2), std::vector<std::uint8_t>(16, 0xA2));
        EXPECT_EQ(DiskUnit(13), std::vector<std::uint8_t>(16, 0xB0));
        file_->Close();
    }
}

TEST_F(BufferCacheTest, CloseDropsTheCacheAndReopenReadsTheFile) {
    MakeFile(16, 4);
    WriteUnit(1, 0x10);
    file_->WriteBackDirty(false);
    WriteUnit(2, 0x20);  // dropped by the close
    file_->Close();
    EXPECT_EQ(file_->BufferCount(), 0u);
    file_->Open();
    EXPECT_EQ(Touch(1), 0x10);
    EXPECT_EQ(Touch(2), 2);
}

TEST_F(BufferCacheTest, EmptyTruncatesAtTheUnitArea) {
    MakeFile(16, 4);
    file_->Empty();
    EXPECT_EQ(file_->GetSize(), kAreaStart);
}

// Reads the bytes a cut takes away before it happens, as the journal keeps them (its reads
// move the file's handle).
class TTailKeepingGuard : public TWriteGuard {
  public:
    void BeforeWrite(TEngineFile&, std::int64_t, std::int32_t) override {}
    void BeforeWrites(TEngineFile&,
                      const std::vector<std::pair<std::int64_t, std::int32_t>>&) override {}
    void BeforeTruncate(TEngineFile& file, std::int64_t size) override {
        cuts.push_back(size);
        tail.assign(static_cast<std::size_t>(file.GetSize() - size), 0);
        file.ReadRaw(size, tail.data(), static_cast<std::int32_t>(tail.size()), false);
    }
    std::vector<std::int64_t> cuts;
    std::vector<std::uint8_t> tail;
};

// A guarded cut tells the guard first, with the whole tail still in the file, and then cuts
// where asked though the guard read elsewhere; a cut that cannot be made (before the start)
// raises without telling the guard.
TEST_F(BufferCacheTest, AGuardedCutKeepsTheTailFirstAndCutsWhereAsked) {
    MakeFile(16, 4);
    TTailKeepingGuard guard;
    file_->SetWriteGuard(&guard);
    file_->CutAt(kAreaStart + 32);
    EXPECT_EQ(file_->GetSize(), kAreaStart + 32);
    EXPECT_EQ(guard.cuts, (std::vector<std::int64_t>{kAreaStart + 32}));
    std::vector<std::uint8_t> expected(16, 3);
    expected.insert(expected.end(), 16, 4);
    EXPECT_EQ(guard.tail, expected);
    // A write of nothing after the cut ends the file where the handle was left: at the cut.
    file_->Write(nullptr, 0);
    EXPECT_EQ(file_->GetSize(), kAreaStart + 32);
    EXPECT_EQ(DiskUnit(2), std::vector<std::uint8_t>(16, 2));
    EXPECT_EQ(ErrorCodeOf([&] { file_->CutAt(-1); }), KESTRA_WRITEERR);
    EXPECT_EQ(guard.cuts.size(), 2u);  // the Write above told it of its cut
    EXPECT_EQ(file_->GetSize(), kAreaStart + 32);
    file_->SetWriteGuard(nullptr);
}

// A table emptied and filled again (a statement's pooled result) takes its buffers and the
// room of its unit map from the round before: each appended unit is all zeros, each unit read
// shows the file's bytes then zeros, never what an earlier round's unit of that buffer held,
// and every unit is found under its own number. More units than the dropped cache keeps make
// some rounds take new buffers and grow the map again.
TEST_F(BufferCacheTest, ATableEmptiedAndFilledAgainShowsOnlyItsOwnUnits) {
    MakeFile(16, 6);
    file_->memoryExtra = 8;  // 24 bytes in memory, 16 on the disk
    const std::uint32_t appends[] = {3, 90, 5, 90, 1};
    for (std::size_t round = 0; round < std::size(appends); ++round) {
        const auto mark = static_cast<std::uint8_t>(0xA0 + round);
        file_->DropAllBuffers();
        for (std::uint32_t n = 1; n <= 6; ++n) {
            TBuffer* buffer = Get(n);
            ExpectFileUnitThenZeros(*buffer, n);
            buffer->SetData(16, std::vector<std::uint8_t>(8, mark).data(), 8);  // in memory only
            file_->ReleaseBuffer(buffer);
        }
        for (std::uint32_t i = 0; i < appends[round]; ++i) {
            TBuffer* appended = file_->AppendUnit(0);
            EXPECT_EQ(std::vector<std::uint8_t>(appended->Data(), appended->Data() + 24),
                      std::vector<std::uint8_t>(24, 0))
                << "round " << round << ", unit " << appended->UnitNumber();
            appended->SetData(0, std::vector<std::uint8_t>(24, mark).data(), 24);
            file_->ReleaseBuffer(appended);
        }
        const std::uint32_t units = 6 + appends[round];
        for (std::uint32_t n = 1; n <= units + 1; ++n) {
            const TBuffer* cached = file_->PeekBuffer(n);
            if (n > units) {
                EXPECT_EQ(cached, nullptr) << "round " << round;
                continue;
            }
            ASSERT_NE(cached, nullptr) << "round " << round << ", unit " << n;
            EXPECT_EQ(cached->UnitNumber(), n);
            EXPECT_EQ(cached->Data()[0], n <= 6 ? n : mark) << "round " << round << ", unit " << n;
        }
        file_->CheckInvariants();
        EXPECT_TRUE(file_->WriteBackDirty(false));
        EXPECT_EQ(DiskUnit(units), std::vector<std::uint8_t>(16, mark)) << "round " << round;
        EXPECT_EQ(DiskUnit(6), std::vector<std::uint8_t>(16, 6)) << "round " << round;
        // Emptied back to its first six units.
        file_->SetUnitCount(6);
        file_->Seek(kSeekFromBeginning, kAreaStart + 6 * 16);
        file_->Write(nullptr, 0);
    }
}

// The unit map against a plain map: runs of consecutive units (homes side by side), erases
// from inside runs (the backward shift), growth, the one-probe take and conditional erase, and
// emptying with the storage kept (small) or given back (large).
TEST(UnitTableTest, AgreesWithAPlainMapThroughGrowthErasesAndEmptying) {
    TUnitTable<std::uint32_t> table;
    std::unordered_map<std::uint32_t, std::uint32_t> model;
    std::mt19937 random(20261214);
    const auto check = [&](const char* step) {
        ASSERT_EQ(table.Size(), model.size()) << step;
        for (const auto& [unit, value] : model) {
            const std::uint32_t* found = table.Find(unit);
            ASSERT_NE(found, nullptr) << step << ": unit " << unit;
            ASSERT_EQ(*found, value) << step << ": unit " << unit;
        }
        std::size_t seen = 0;
        table.ForEach([&](std::uint32_t unit, std::uint32_t value) {
            ++seen;
            EXPECT_EQ(model.at(unit), value) << step;
        });
        EXPECT_EQ(seen, model.size()) << step;
        EXPECT_EQ(table.Find(0), nullptr) << step;
    };
    struct Round {
        std::uint32_t units;  // keys 1 .. units, in runs
        int operations;
        bool removeAll;       // emptied at the end (else cleared)
    } rounds[] = {{40, 300, true}, {3000, 20000, true}, {9000, 30000, true}, {200, 2000, false}};
    for (const Round& round : rounds) {
        std::uniform_int_distribution<std::uint32_t> unitOf(1, round.units);
        for (int i = 0; i < round.operations; ++i) {
            const std::uint32_t unit = unitOf(random);
            const std::uint32_t value = random();
            switch (random() % 5) {
                case 0:
                case 1: {
                    const bool added = table.Insert(unit, value);
                    EXPECT_EQ(added, model.emplace(unit, value).second) << unit;
                    break;
                }
                case 2:
                    table.Put(unit, value);
                    model[unit] = value;
                    break;
                case 3: {
                    std::uint32_t taken = 0;
                    const auto it = model.find(unit);
                    ASSERT_EQ(table.Take(unit, taken), it != model.end()) << unit;
                    if (it != model.end()) {
                        EXPECT_EQ(taken, it->second) << unit;
                        model.erase(it);
                    }
                    break;
                }
                default: {
                    const auto it = model.find(unit);
                    const std::uint32_t asked = it != model.end() && random() % 2 == 0
                                                    ? it->second
                                                    : value;
                    const bool removes = it != model.end() && it->second == asked;
                    EXPECT_EQ(table.EraseWithValue(unit, asked), removes) << unit;
                    if (removes) model.erase(it);
                    break;
                }
            }
            if (i % 997 == 0) check("operations");
        }
        check("round");
        // Units absent from the table are not found, also just past its keys.
        for (std::uint32_t unit = round.units + 1; unit < round.units + 50; ++unit) {
            EXPECT_EQ(table.Find(unit), nullptr) << unit;
            EXPECT_FALSE(table.Erase(unit)) << unit;
        }
        if (round.removeAll) {
            table.RemoveAll();
        } else {
            table.Clear();
        }
        model.clear();
        check("emptied");
        EXPECT_TRUE(table.Insert(7, 70));
        EXPECT_FALSE(table.Insert(7, 71));
        EXPECT_EQ(*table.Find(7), 70u);
        model[7] = 70;
        check("after emptying");
    }
}

}  // namespace
}  // namespace engine::storage
