// The lock file and its byte-range locks: the file's exact bytes when created and extended,
// damaged files, the full database, locking-off mode, the lock map's offsets as another process
// sees them, retries, and two processes creating and extending one lock file at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/LockFile.h"
#include "platform/core/Assert.h"
#include "tests/engine/storage/LockTestTools.h"

namespace engine::storage {
namespace {

using locktest::ChildProcess;
using locktest::Int32Bytes;
using locktest::LockFileBytes;
using locktest::PeerProcess;
using locktest::TempFolder;
using storagetest::ErrorCodeOf;
namespace fs = std::filesystem;

constexpr std::string_view kLockName = "kestra.lck";

std::unique_ptr<TDataDirectoryLocks> OpenLocks(TDataEngine& engine, const std::string& path,
                                               bool inMemory = false) {
    auto locks = std::make_unique<TDataDirectoryLocks>(nullptr, engine, path,
                                                       RemoveTrailingBackslash(path), inMemory);
    locks->OpenDirectoryLockFile();
    return locks;
}

std::vector<std::string> SlotNames(const TDataDirectoryLocks& locks) {
    std::vector<std::string> names;
    for (std::size_t n = 1; n <= locks.SlotCount(); ++n) {
        names.push_back(locks.SlotAt(static_cast<std::int32_t>(n)).TableName().str());
    }
    return names;
}

TEST(LockFile, NewFolderListsItsTablesAndNewTablesAppend) {
    TempFolder folder;
    folder.Write("Agencias.dat", "x");
    folder.Write("Agencias.idx", "x");
    TDataEngine engine;
    auto locks = OpenLocks(engine, folder.Path());
    EXPECT_FALSE(locks->LockingOff());
    EXPECT_EQ(folder.Read(kLockName), std::string("\x01\x00\x00\x00\x0D\x00\x00\x00\x08"
                                                  "Agencias",
                                                  17));

    TDataTableLocks& faixas = locks->RegisterTableInLockFile("Faixas");
    EXPECT_EQ(faixas.Slot(), 2);
    EXPECT_EQ(folder.Read(kLockName), std::string("\x02\x00\x00\x00\x14\x00\x00\x00\x08"
                                                  "Agencias\x06"
                                                  "Faixas",
                                                  24));
    // A known name (in any letter case) keeps its slot and writes nothing.
    EXPECT_EQ(&locks->RegisterTableInLockFile("AGENCIAS"), &locks->SlotAt(1));
    EXPECT_EQ(locks->ChangeCounter(), 2);
    EXPECT_EQ(folder.Read(kLockName).size(), 24u);

    // A second manager reads the slots the file holds.
    TDataEngine other;
    auto second = OpenLocks(other, folder.Path());
    EXPECT_EQ(SlotNames(*second), (std::vector<std::string>{"Agencias", "Faixas"}));
}

TEST(LockFile, ExistingTablesTakeSlotsInListingOrder) {
    TempFolder folder;
    for (const char* name : {"trabalhos.dat", "Empresas.DAT", "agencias.dat", "notes.txt"}) {
        folder.Write(name, "x");
    }
    TDataEngine engine;
    auto locks = OpenLocks(engine, folder.Path());
    EXPECT_EQ(SlotNames(*locks), (std::vector<std::string>{"agencias", "Empresas", "trabalhos"}));
    EXPECT_EQ(folder.Read(kLockName), LockFileBytes(1, {"agencias", "Empresas", "trabalhos"}));
    EXPECT_EQ(locks->ChangeCounter(), 1);
    // No temporary file of the creation is left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder / "")) ++files;
    EXPECT_EQ(files, 5u);
    // Other users of the folder may open it as they may open the tables (mode 0666 less umask).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((folder / kLockName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(LockFile, KnownSlotsStayWhenTheFileChanges) {
    TempFolder folder;
    folder.Write(kLockName, LockFileBytes(7, {"A", "B"}));
    TDataEngine engine;
    auto locks = OpenLocks(engine, folder.Path());
    EXPECT_EQ(SlotNames(*locks), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(locks->ChangeCounter(), 7);
    // Another writer adds C and (wrongly) renames B: known slots are kept, C is added.
    folder.Write(kLockName, LockFileBytes(8, {"A", "X", "C"}));
    locks->ReadLockFile();
    EXPECT_EQ(SlotNames(*locks), (std::vector<std::string>{"A", "B", "C"}));
    // The counter wraps from 2,147,483,647 to 1.
    folder.Write(kLockName, LockFileBytes(2147483647u, {"A", "B", "C"}));
    locks->ReadLockFile();
    locks->RegisterTableInLockFile("D");
    EXPECT_EQ(folder.Read(kLockName), LockFileBytes(1, {"A", "B", "C", "D"}));
}

TEST(LockFile, NoCounterValueLosesTheSlotList) {
    struct Case {
        std::uint32_t counter;  // in the file as another writer left it
        std::uint32_t next;     // written by the next registration
    };
    // 0 is read like any other value; 0xFFFFFFFF is followed by 1, never by 0.
    const Case cases[] = {{0u, 1u}, {0xFFFFFFFFu, 1u}};
    for (const Case& c : cases) {
        TempFolder folder;
        folder.Write(kLockName, LockFileBytes(c.counter, {"A", "B"}));
        TDataEngine engine;
        auto locks = OpenLocks(engine, folder.Path());
        EXPECT_EQ(SlotNames(*locks), (std::vector<std::string>{"A", "B"})) << c.counter;
        EXPECT_EQ(locks->RegisterTableInLockFile("C").Slot(), 3) << c.counter;
        EXPECT_EQ(folder.Read(kLockName), LockFileBytes(c.next, {"A", "B", "C"})) << c.counter;
        TDataEngine other;
        auto later = OpenLocks(other, folder.Path());
        EXPECT_EQ(SlotNames(*later), (std::vector<std::string>{"A", "B", "C"})) << c.counter;
    }
}

TEST(LockFile, DamagedFilesRaiseTheLockFileErrorNamingTheDatabase) {
    const std::string good = LockFileBytes(3, {"Agencias", "Faixas"});
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string pastEnd = good;
    pastEnd[8] = 9;  // "Agencias" claims 9 characters: the last entry runs past the length
    std::string tooMany = Int32Bytes(3) + Int32Bytes(4 + 4097);
    tooMany += std::string(4097, '\0');  // 4,097 empty entries
    const Case cases[] = {
        {"length beyond the file", Int32Bytes(3) + Int32Bytes(1000) +
                                       "\x01"
                                       "A"},
        {"length below 4", Int32Bytes(3) + Int32Bytes(3)},
        {"huge length", Int32Bytes(3) + Int32Bytes(0xFFFFFFF0u) +
                            "\x01"
                            "A"},
        {"entry past the length", pastEnd},
        {"more entries than slots", tooMany},
        {"shorter than its header", std::string("\x03\x00\x00\x00\x05", 5)},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        folder.Write(kLockName, c.bytes);
        TDataEngine engine;
        std::string database;
        std::unique_ptr<TDataDirectoryLocks> locks;
        EXPECT_EQ(ErrorCodeOf([&] { locks = OpenLocks(engine, folder.Path()); }, &database),
                  KESTRA_LOCKREADLOCK)
            << c.what;
        EXPECT_EQ(database, RemoveTrailingBackslash(folder.Path())) << c.what;
        EXPECT_EQ(folder.Read(kLockName), c.bytes) << c.what;
        // Nothing of the failed open stays held: the file can be deleted.
        EXPECT_EQ(DeleteEngineFile(engine, folder / kLockName, false), 0) << c.what;
    }

    // A damage that appears later stops a registration and changes no slot.
    TempFolder folder;
    folder.Write(kLockName, good);
    TDataEngine engine;
    auto locks = OpenLocks(engine, folder.Path());
    folder.Write(kLockName, Int32Bytes(4) + pastEnd.substr(4));  // a new counter, a bad entry
    EXPECT_EQ(ErrorCodeOf([&] { locks->RegisterTableInLockFile("Novo"); }), KESTRA_LOCKREADLOCK);
    EXPECT_EQ(locks->SlotCount(), 2u);
    // The lock-file write lock was released: a later registration runs once the file is sound.
    folder.Write(kLockName, LockFileBytes(9, {"Agencias", "Faixas"}));
    EXPECT_EQ(locks->RegisterTableInLockFile("Novo").Slot(), 3);
}

TEST(LockFile, TheDatabaseHoldsAtMost4096Tables) {
    std::vector<std::string> names;
    for (int i = 1; i <= 4096; ++i) names.push_back("T" + std::to_string(i));
    const std::string full = LockFileBytes(5, names);
    TempFolder folder;
    folder.Write(kLockName, full);
    TDataEngine engine;
    auto locks = OpenLocks(engine, folder.Path());
    ASSERT_EQ(locks->SlotCount(), 4096u);
    EXPECT_EQ(locks->RegisterTableInLockFile("t4096").Slot(), 4096);
    std::string database;
    EXPECT_EQ(ErrorCodeOf([&] { locks->RegisterTableInLockFile("T4097"); }, &database),
              KESTRA_DATABASEFULL);
    EXPECT_EQ(database, RemoveTrailingBackslash(folder.Path()));
    EXPECT_EQ(folder.Read(kLockName), full);
    EXPECT_EQ(locks->SlotCount(), 4096u);
    // The 4,096th slot can still be taken from one below the maximum.
    names.pop_back();
    TempFolder almost;
    almost.Write(kLockName, LockFileBytes(5, names));
    auto second = OpenLocks(engine, almost.Path());
    EXPECT_EQ(second->RegisterTableInLockFile("Last").Slot(), 4096);
    EXPECT_EQ(ErrorCodeOf([&] { second->RegisterTableInLockFile("More"); }), KESTRA_DATABASEFULL);
}

TEST(LockFile, UnwritableLockFilesTurnLockingOff) {
    // A lock file without write permission (also for root), and a folder where none can be made.
    TempFolder folder;
    const std::string bytes = LockFileBytes(4, {"Agencias"});
    folder.Write(kLockName, bytes);
    ASSERT_EQ(::chmod((folder / kLockName).c_str(), 0444), 0);
    TDataEngine engine;
    auto locks = OpenLocks(engine, folder.Path());
    EXPECT_TRUE(locks->LockingOff());
    EXPECT_TRUE(locks->LockFileOpen());
    TDataTableLocks& slot = locks->RegisterTableInLockFile("Faixas");
    EXPECT_TRUE(slot.ReadLock());
    EXPECT_TRUE(slot.WriteLock(true));
    slot.WriteUnlock(true);
    slot.ReadUnlock();
    locks->DirectoryTransLock();
    locks->DirectoryTransUnlock();
    EXPECT_TRUE(locks->LockRegion(0, 0, 1, 100));
    EXPECT_EQ(folder.Read(kLockName), bytes);
    // Once the file is writable again, the next open uses locks.
    ASSERT_EQ(::chmod((folder / kLockName).c_str(), 0644), 0);
    locks->OpenDirectoryLockFile();
    EXPECT_FALSE(locks->LockingOff());

    TempFolder parent;
    auto missing = OpenLocks(engine, parent / "no-such-folder/");
    EXPECT_TRUE(missing->LockingOff());
    EXPECT_FALSE(missing->LockFileOpen());
    EXPECT_EQ(missing->RegisterTableInLockFile("X").Slot(), 1);
}

TEST(LockFile, TheMemoryDatabaseKeepsItsLockFileInMemory) {
    TDataEngine engine;
    bool readOnly = false;
    bool attribute = false;
    TBaseFile* table = nullptr;
    ASSERT_GT(CreateEngineFile(engine, "Agencias.dat", {.InMemory = true}, &table), 0);
    CloseEngineFile(engine, table, true, 1);
    auto locks = OpenLocks(engine, "", true);
    EXPECT_FALSE(locks->LockingOff());
    EXPECT_EQ(SlotNames(*locks), (std::vector<std::string>{"Agencias"}));
    EXPECT_FALSE(engine.FileExists("kestra.lck", false));
    TBaseFile* file = nullptr;
    const THandleId id =
        OpenEngineFile(engine, "kestra.lck", {.InMemory = true}, readOnly, attribute, &file);
    ASSERT_GT(id, 0);
    std::string content(17, '\0');
    EXPECT_EQ(file->Read(id, content.data(), 17), 17);
    EXPECT_EQ(content, LockFileBytes(1, {"Agencias"}));
    CloseEngineFile(engine, file, true, id);
    // A table lock of the memory database excludes a second user of the same database.
    auto second = OpenLocks(engine, "", true);
    EXPECT_TRUE(locks->SlotAt(1).WriteLock(true));
    engine.TableWriteLockRetryCount = 0;
    EXPECT_EQ(ErrorCodeOf([&] { second->SlotAt(1).WriteLock(true); }), KESTRA_WRITELOCK);
    locks->SlotAt(1).WriteUnlock(true);
    EXPECT_TRUE(second->SlotAt(1).WriteLock(true));
    second->SlotAt(1).WriteUnlock(true);
}

TEST(LockFile, ClosingAManagerGivesBackItsLocks) {
    TempFolder folder;
    folder.Write("Agencias.dat", "x");
    TDataEngine engine;
    engine.TableWriteLockRetryCount = 0;
    engine.TableTransLockRetryCount = 0;
    auto staying = OpenLocks(engine, folder.Path());  // shares the lock file object
    auto leaving = OpenLocks(engine, folder.Path());
    EXPECT_TRUE(leaving->SlotAt(1).WriteLock(true));
    EXPECT_EQ(ErrorCodeOf([&] { staying->SlotAt(1).TransLock(); }), KESTRA_TRANSLOCK);
    leaving.reset();
    EXPECT_TRUE(staying->SlotAt(1).WriteLock(true));
    staying->SlotAt(1).WriteUnlock(true);

    leaving = OpenLocks(engine, folder.Path());
    leaving->DirectoryTransLock();
    EXPECT_EQ(ErrorCodeOf([&] { staying->DirectoryTransLock(); }), KESTRA_TRANSLOCK);
    leaving.reset();
    staying->DirectoryTransLock();
    staying->DirectoryTransUnlock();
}

// A database-wide lock marks every slot as covered; a slot that loses its mark while the lock is
// held is caught by the check.
TEST(LockFile, TheInvariantCheckFindsASlotTheDatabaseLockDoesNotCover) {
    struct Case {
        const char* name;
        void (TDataDirectoryLocks::*lock)();
        void (TDataDirectoryLocks::*unlock)();
        void (TDataTableLocks::*mark)(bool) noexcept;
    };
    const Case cases[] = {
        {"write", &TDataDirectoryLocks::DirectoryWriteLock,
         &TDataDirectoryLocks::DirectoryWriteUnlock, &TDataTableLocks::SetWriteLocked},
        {"transaction", &TDataDirectoryLocks::DirectoryTransLock,
         &TDataDirectoryLocks::DirectoryTransUnlock, &TDataTableLocks::SetTransLocked},
    };
    TempFolder folder;
    folder.Write("Agencias.dat", "x");
    folder.Write("Faixas.dat", "x");
    TDataEngine engine;
    auto locks = OpenLocks(engine, folder.Path());
    for (const Case& c : cases) {
        ((*locks).*c.lock)();
        locks->CheckInvariants();
        (locks->SlotAt(2).*c.mark)(false);
        EXPECT_THROW(locks->CheckInvariants(), platform::EProgrammingError) << c.name;
        (locks->SlotAt(2).*c.mark)(true);
        ((*locks).*c.unlock)();
        locks->CheckInvariants();
    }
}

TEST(LockFile, LockMapOffsets) {
    // Without LargeFileSupport: T = 2^32 - 1, B = T - 65,535 - 4,096, MaxRecords 200,000,000.
    const TLockMap map = TLockMap::For(kSmallLockTop, kSmallMaxRecords);
    const std::int64_t T = 4294967295LL;
    const std::int64_t B = T - 65535 - 4096;
    struct Case {
        const char* what;
        std::int64_t got;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"lock-file region", LockFileRegionStart(map), T - 65535},
        {"table 1 transaction byte", TableTransByte(map, 1), T - 65535 - 1},
        {"table 4096 transaction byte", TableTransByte(map, 4096), T - 65535 - 4096},
        {"database transaction", DirectoryTransStart(map), T - 65535 - 4096},
        {"table 1 region", TableRegionStart(map, 1), B - 65535},
        {"table 3 region", TableRegionStart(map, 3), B - 3 * 65535},
        {"database write", DirectoryWriteStart(map), B - 4096LL * 65535},
        {"database write length", map.DirectoryWriteRegionSize, 268431360},
        {"record 1", RecordLockByte(map, 1), T - 1},
        {"record 200,000,000", RecordLockByte(map, 200000000), T - 200000000},
        {"whole table", WholeTableLockStart(map), T - 200000000},
        {"whole table length", WholeTableLockLength(map), 200000000},
        {"semaphore 1", SemaphoreLockByte(map, 1), T - 200000000 - 1},
        {"semaphore 1024", SemaphoreLockByte(map, 1024), T - 200000000 - 1024},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// ---- Two processes ----

class LockFileTwoProcesses : public ::testing::Test {
  protected:
    TempFolder folder;
    PeerProcess peer;  // forked before this process opens any file
};

TEST_F(LockFileTwoProcesses, AnotherProcessSeesEveryLockAtItsOffset) {
    folder.Write("Agencias.dat", "x");
    folder.Write("Faixas.dat", "x");
    TDataEngine engine;
    auto locks = OpenLocks(engine, folder.Path());
    const std::string lockFile = folder / kLockName;
    const TLockMap& map = engine.LockMap();
    TDataTableLocks& faixas = locks->SlotAt(2);

    // Table read: one byte p - 1 into the table region, p from 1 to 65,534.
    ASSERT_TRUE(faixas.ReadLock());
    const std::int64_t readByte = peer.Probe(lockFile, TableRegionStart(map, 2), 65535);
    EXPECT_EQ(readByte, TableRegionStart(map, 2) + faixas.ReadByte() - 1);
    EXPECT_GE(faixas.ReadByte(), 1);
    EXPECT_LE(faixas.ReadByte(), 65534);
    EXPECT_EQ(peer.Probe(lockFile, TableRegionStart(map, 1), 65535), -1);
    EXPECT_FALSE(faixas.ReadLock());  // already held
    faixas.ReadUnlock();
    EXPECT_EQ(peer.Probe(lockFile, TableRegionStart(map, 2), 65535), -1);

    // Table write with its transaction byte: the whole region and byte T - 65,535 - 2.
    EXPECT_TRUE(faixas.WriteLock(true));
    EXPECT_EQ(peer.Probe(lockFile, TableRegionStart(map, 2), 1), TableRegionStart(map, 2));
    EXPECT_EQ(peer.Probe(lockFile, TableRegionStart(map, 2) + 65534, 1), TableRegionStart(map, 2));
    EXPECT_EQ(peer.Probe(lockFile, TableRegionStart(map, 2) + 65535, 1), -1);
    EXPECT_EQ(peer.Probe(lockFile, TableTransByte(map, 2), 1), TableTransByte(map, 2));
    EXPECT_EQ(peer.Probe(lockFile, TableTransByte(map, 1), 1), -1);
    faixas.WriteUnlock(true);
    EXPECT_EQ(peer.Probe(lockFile, TableTransByte(map, 2), 1), -1);
    EXPECT_EQ(peer.Probe(lockFile, TableRegionStart(map, 2), 65535), -1);

    // Restricted transaction byte, database transaction and database write.
    EXPECT_TRUE(faixas.TransLock());
    EXPECT_EQ(peer.Probe(lockFile, TableTransByte(map, 2), 1), TableTransByte(map, 2));
    faixas.TransUnlock();
    locks->DirectoryTransLock();
    EXPECT_TRUE(faixas.TransLocked());
    EXPECT_EQ(peer.Probe(lockFile, TableTransByte(map, 4096), 1), DirectoryTransStart(map));
    EXPECT_EQ(peer.Probe(lockFile, TableTransByte(map, 1), 1), DirectoryTransStart(map));
    EXPECT_EQ(peer.Probe(lockFile, TableTransByte(map, 0), 1), -1);
    locks->DirectoryWriteLock();
    EXPECT_TRUE(faixas.WriteLocked());
    EXPECT_EQ(peer.Probe(lockFile, TableRegionStart(map, 4096), 1), DirectoryWriteStart(map));
    EXPECT_EQ(peer.Probe(lockFile, TableRegionStart(map, 1) + 65534, 1), DirectoryWriteStart(map));
    locks->DirectoryWriteUnlock();
    locks->DirectoryTransUnlock();
    EXPECT_FALSE(faixas.TransLocked());
    EXPECT_FALSE(faixas.WriteLocked());
    EXPECT_EQ(
        peer.Probe(lockFile, DirectoryWriteStart(map), map.LockTop - DirectoryWriteStart(map)), -1);

    // Lock-file write region.
    locks->LockFileWriteLock();
    EXPECT_EQ(peer.Probe(lockFile, map.LockTop - 1, 1), LockFileRegionStart(map));
    locks->LockFileWriteUnlock();

    // Record and semaphore locks on a data file.
    bool readOnly = false;
    bool attribute = false;
    TBaseFile* data = nullptr;
    const THandleId id =
        OpenEngineFile(engine, folder / "Agencias.dat", {}, readOnly, attribute, &data);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(LockRangeWithRetries(*data, RecordLockByte(map, 7), 1, 0, 0));
    ASSERT_TRUE(LockRangeWithRetries(*data, SemaphoreLockByte(map, 3), 1, 0, 0));
    EXPECT_EQ(peer.Probe(folder / "Agencias.dat", map.LockTop - 7, 1), map.LockTop - 7);
    EXPECT_EQ(peer.Probe(folder / "Agencias.dat", map.LockTop - 6, 1), -1);
    EXPECT_EQ(peer.Probe(folder / "Agencias.dat", map.LockTop - 200000000 - 3, 1),
              map.LockTop - 200000000 - 3);
    CloseEngineFile(engine, data, false, id);
}

TEST_F(LockFileTwoProcesses, FailingLocksRetryAndLeaveNothingHeld) {
    folder.Write("Agencias.dat", "x");
    TDataEngine engine;
    engine.TableWriteLockRetryCount = 3;
    engine.TableWriteLockWaitTime = 20;
    engine.TableReadLockRetryCount = 2;
    engine.TableReadLockWaitTime = 1;
    engine.TableTransLockRetryCount = 1;
    engine.TableTransLockWaitTime = 1;
    auto locks = OpenLocks(engine, folder.Path());
    const std::string lockFile = folder / kLockName;
    const TLockMap& map = engine.LockMap();
    TDataTableLocks& slot = locks->SlotAt(1);

    // The peer writes the table: our write lock fails after 3 retries of 20 ms and gives back
    // the transaction byte it took on the way.
    ASSERT_EQ(peer.Lock(lockFile, TableRegionStart(map, 1), 65535), 1);
    const auto started = std::chrono::steady_clock::now();
    std::string database;
    EXPECT_EQ(ErrorCodeOf([&] { slot.WriteLock(true); }, &database), KESTRA_WRITELOCK);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(60));
    EXPECT_EQ(database, RemoveTrailingBackslash(folder.Path()));
    EXPECT_FALSE(slot.WriteLocked());
    EXPECT_FALSE(slot.TransLocked());
    EXPECT_EQ(peer.Probe(lockFile, TableTransByte(map, 1), 1), -1);
    EXPECT_EQ(ErrorCodeOf([&] { slot.ReadLock(); }), KESTRA_READLOCK);
    // A transaction byte held before the failing write lock stays held.
    EXPECT_TRUE(slot.TransLock());
    EXPECT_EQ(ErrorCodeOf([&] { slot.WriteLock(true); }), KESTRA_WRITELOCK);
    EXPECT_TRUE(slot.TransLocked());
    EXPECT_EQ(peer.Probe(lockFile, TableTransByte(map, 1), 1), TableTransByte(map, 1));
    slot.TransUnlock();
    peer.Unlock(lockFile, TableRegionStart(map, 1), 65535);

    // The peer's transaction byte blocks our restricted transaction and the database one.
    ASSERT_EQ(peer.Lock(lockFile, TableTransByte(map, 1), 1), 1);
    EXPECT_EQ(ErrorCodeOf([&] { slot.TransLock(); }), KESTRA_TRANSLOCK);
    EXPECT_EQ(ErrorCodeOf([&] { locks->DirectoryTransLock(); }), KESTRA_TRANSLOCK);
    EXPECT_FALSE(slot.TransLocked());
    peer.Unlock(lockFile, TableTransByte(map, 1), 1);
    EXPECT_TRUE(slot.WriteLock(true));
    slot.WriteUnlock(true);
}

TEST_F(LockFileTwoProcesses, RegistrationsOfBothProcessesEndUpInTheFile) {
    TDataEngine engine;
    auto locks = OpenLocks(engine, folder.Path());
    // Interleaved: each side reads the other's entries before appending its own.
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        const std::string mine = "Mine" + std::to_string(i);
        const std::string theirs = "Theirs" + std::to_string(i);
        EXPECT_EQ(locks->RegisterTableInLockFile(mine).Slot(), 2 * i + 1);
        EXPECT_EQ(peer.Register(folder.Path(), theirs), 2 * i + 2);
        expected.push_back(mine);
        expected.push_back(theirs);
    }
    // A name the other side registered keeps its slot on this side.
    EXPECT_EQ(locks->RegisterTableInLockFile("Theirs3").Slot(), 8);
    EXPECT_EQ(peer.Register(folder.Path(), "Mine4"), 9);
    EXPECT_EQ(folder.Read(kLockName), LockFileBytes(21, expected));
}

// Two processes open a new folder and register tables at the same moment, many times over:
// both end up with one lock file, the same slots, and neither without locks.
TEST(LockFileRaces, ConcurrentCreationAndRegistration) {
    constexpr int kRounds = 20;
    constexpr int kTablesEach = 8;
    for (int round = 0; round < kRounds; ++round) {
        TempFolder folder;
        folder.Write("Agencias.dat", "x");
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        auto side = [&](int which) {
            ::close(start[1]);
            char go = 0;
            if (::read(start[0], &go, 1) != 1) return 2;
            int failures = 0;
            try {
                TDataEngine engine;
                auto locks = OpenLocks(engine, folder.Path());
                if (locks->LockingOff() || locks->SlotCount() < 1) ++failures;
                std::vector<std::int32_t> slots;
                for (int i = 0; i < kTablesEach; ++i) {
                    const std::string name =
                        std::string(which == 0 ? "L" : "R") + std::to_string(i);
                    slots.push_back(locks->RegisterTableInLockFile(name).Slot());
                }
                // The slots this side got are the places of its names in the final file.
                locks->ReadLockFile();
                for (int i = 0; i < kTablesEach; ++i) {
                    const std::string name =
                        std::string(which == 0 ? "L" : "R") + std::to_string(i);
                    if (locks->FindTableSlot(name) + 1 != slots[static_cast<std::size_t>(i)])
                        ++failures;
                }
            } catch (...) {
                ++failures;
            }
            return failures == 0 ? 0 : 1;
        };
        ChildProcess left([&] { return side(0); });
        ChildProcess right([&] { return side(1); });
        ::close(start[0]);
        const char go[2] = {1, 1};
        const bool sent = ::write(start[1], go, 2) == 2;
        ::close(start[1]);
        ASSERT_TRUE(sent);
        const bool first = left.Wait() == 0;
        const bool second = right.Wait() == 0;
        ASSERT_TRUE(first && second) << "round " << round;

        TDataEngine engine;
        auto locks = OpenLocks(engine, folder.Path());
        const std::vector<std::string> names = SlotNames(*locks);
        ASSERT_EQ(names.size(), 1u + 2 * kTablesEach) << "round " << round;
        EXPECT_EQ(names[0], "Agencias") << "round " << round;
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
        EXPECT_EQ(locks->ChangeCounter(), 1 + 2 * kTablesEach) << "round " << round;
    }
}

}  // namespace
}  // namespace engine::storage
