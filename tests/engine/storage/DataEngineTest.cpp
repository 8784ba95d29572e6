// The engine object: defaults, start and stop with both file-size modes, the file registries,
// temporary names, table version texts and the signature digest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace engine::storage {
namespace {

namespace fs = std::filesystem;

using storagetest::TempFolder;

// A registered file that holds a descriptor, as the file layer's objects do.
class TFakeFile : public TRegisteredFile {
  public:
    // Takes the name as registered, a descriptor or -1 when no file is behind it, and a counter
    // that the destructor bumps. The counter must outlive the object, which is why tests declare
    // it before the engine that ends up owning these files.
    TFakeFile(std::string name, int fd, int* freed)
        : name_(std::move(name)), fd_(fd), freed_(freed) {}
    // Closes the descriptor only when one was given, so memory-only entries built with -1 just
    // count themselves as freed.
    ~TFakeFile() override {
        if (fd_ >= 0) ::close(fd_);
        ++*freed_;
    }
    std::string_view RegisteredName() const noexcept override { return name_; }

  private:
    std::string name_;
    int fd_;
    int* freed_;
};

// fcntl with F_GETFD fails with -1 on a descriptor that is not open, so this tells whether a file
// object's destructor really closed it.
bool DescriptorOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(DataEngine, DefaultsAfterCreate) {
    TDataEngine engine;
    EXPECT_FALSE(engine.Active());
    EXPECT_FALSE(engine.ServerEngine());
    EXPECT_FALSE(engine.LargeFileSupport);
    EXPECT_EQ(engine.LockFileName(), "kestra.lck");
    // The temporary extensions are expected to equal the main data, index and blob ones. Only the
    // backup and upgrade sets have their own.
    const std::pair<const platform::ShortString*, const char*> extensions[] = {
        {&engine.TableDataExtension, ".dat"},        {&engine.TableIndexExtension, ".idx"},
        {&engine.TableBlobExtension, ".blb"},        {&engine.TableDataBackupExtension, ".dbk"},
        {&engine.TableIndexBackupExtension, ".ibk"}, {&engine.TableBlobBackupExtension, ".bbk"},
        {&engine.TableDataUpgradeExtension, ".dup"}, {&engine.TableIndexUpgradeExtension, ".iup"},
        {&engine.TableBlobUpgradeExtension, ".bup"}, {&engine.TableDataTempExtension, ".dat"},
        {&engine.TableIndexTempExtension, ".idx"},   {&engine.TableBlobTempExtension, ".blb"},
    };
    // Each pair holds a pointer to the engine field, so the loop checks the live defaults and not
    // copies taken before construction ended.
    for (const auto& [extension, expected] : extensions) EXPECT_EQ(*extension, expected);
    EXPECT_FALSE(engine.CreateTempTablesInDatabase);
    EXPECT_EQ(engine.MaxTableDataBufferSize, 32768u);
    EXPECT_EQ(engine.MaxTableDataBufferCount, 8192u);
    EXPECT_EQ(engine.MaxTableIndexBufferSize, 65536u);
    EXPECT_EQ(engine.MaxTableIndexBufferCount, 8192u);
    EXPECT_EQ(engine.MaxTableBlobBufferSize, 32768u);
    EXPECT_EQ(engine.MaxTableBlobBufferCount, 8192u);
    EXPECT_EQ(engine.TableFilterIndexThreshhold, 1);
    EXPECT_EQ(engine.TableReadLockWaitTime, 3);
    EXPECT_EQ(engine.TableReadLockRetryCount, 32768);
    EXPECT_EQ(engine.TableWriteLockWaitTime, 3);
    EXPECT_EQ(engine.TableWriteLockRetryCount, 32768);
    EXPECT_EQ(engine.TableTransLockWaitTime, 3);
    EXPECT_EQ(engine.TableTransLockRetryCount, 32768);
    EXPECT_EQ(engine.TableMaxReadLockCount, 100);
    // The locale list stays empty until the component asks for it.
    EXPECT_EQ(engine.Locales().Count(), 0u);
    // The list is filled on request, so the check before this call proves that construction alone
    // leaves it empty.
    engine.BuildLocaleList();
    ASSERT_GT(engine.Locales().Count(), 0u);
    EXPECT_EQ(engine.Locales()[0].Name(), "ANSI Standard");
}

TEST(DataEngine, LockMapAndLimitsFollowLargeFileSupportAtEachStart) {
    struct Expected {
        bool large;
        std::int64_t top, maxFileSize;
        std::int32_t maxRecords;
        std::int64_t transactionBase, tableBase, semaphoreBase;
    };
    // The expected values relate to each other. TransactionBase is LockTop minus 65535 (4294967295
    // - 65535 = 4294901760). TableBase is that minus 4096. SemaphoreBase is LockTop minus
    // MaxRecords (4294967295 - 200000000 = 4094967295). The large mode keeps the same steps from
    // its own top. The third row repeats the first, to show that turning large files off again
    // restores the small limits.
    const Expected modes[] = {
        {false, 4294967295LL, 4000000000LL, 200000000, 4294901760LL, 4294897664LL, 4094967295LL},
        {true, 9223372036854775807LL, 128000000000LL, 1000000000, 9223372036854710272LL,
         9223372036854706176LL, 9223372035854775807LL},
        {false, 4294967295LL, 4000000000LL, 200000000, 4294901760LL, 4294897664LL, 4094967295LL},
    };
    TDataEngine engine;  // one engine, restarted with the value changed each time
    for (const Expected& e : modes) {
        engine.LargeFileSupport = e.large;
        // Start is where the limits and lock map are computed, so changing LargeFileSupport only
        // takes effect at the next start.
        engine.Start("velantrisk.lck");
        EXPECT_TRUE(engine.Active());
        EXPECT_FALSE(engine.Windows95());
        EXPECT_EQ(engine.LockFileName(), "velantrisk.lck");
        const TLockMap& map = engine.LockMap();
        const char* mode = e.large ? "large" : "small";
        EXPECT_EQ(map.LockTop, e.top) << mode;
        EXPECT_EQ(engine.MaxFileSize(), e.maxFileSize) << mode;
        EXPECT_EQ(engine.MaxRecords(), e.maxRecords) << mode;
        EXPECT_EQ(map.TransactionBase, e.transactionBase) << mode;
        EXPECT_EQ(map.TableBase, e.tableBase) << mode;
        EXPECT_EQ(map.SemaphoreBase, e.semaphoreBase) << mode;
        // The region sizes and counts do not depend on the mode. DirectoryWriteRegionSize equals
        // 65535 × 4096 = 268431360.
        EXPECT_EQ(map.LockFileRegionSize, 65535) << mode;
        EXPECT_EQ(map.TransactionByteCount, 4096) << mode;
        EXPECT_EQ(map.TableReadRegionSize, 65535) << mode;
        EXPECT_EQ(map.TableWriteRegionSize, 65535) << mode;
        EXPECT_EQ(map.DirectoryWriteRegionSize, 268431360) << mode;
        EXPECT_EQ(map.SemaphoreCount, 1024) << mode;
        // Stopping before the next pass lets the same object be started again with the other mode.
        engine.Stop();
        EXPECT_FALSE(engine.Active());
    }
}

TEST(DataEngine, StopFreesEveryRegisteredFileAndClosesItsDescriptor) {
    TempFolder folder;
    int freed = 0;
    TDataEngine engine;
    engine.Start("kestra.lck");
    const int fd1 = ::open((folder / "a.dat").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int fd2 = ::open((folder / "b.dat").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd1, 0);
    ASSERT_GE(fd2, 0);
    // The two files are inserted in reverse name order, so the registry must sort rather than
    // append.
    engine.FileRegistry(false).Insert(std::make_unique<TFakeFile>(folder / "b.dat", fd2, &freed));
    engine.FileRegistry(false).Insert(std::make_unique<TFakeFile>(folder / "a.dat", fd1, &freed));
    engine.FileRegistry(true).Insert(std::make_unique<TFakeFile>("Memory/x.dat", -1, &freed));
    // The second argument picks the memory registry. A name held only there is not found in the
    // disk registry, even though the lookup ignores case.
    EXPECT_TRUE(engine.FileExists("Memory/X.DAT", true));
    EXPECT_FALSE(engine.FileExists("Memory/X.DAT", false));
    engine.Stop();
    // Three objects were registered and all three were destroyed. The two real descriptors are
    // closed by their destructors, which the DescriptorOpen checks then confirm.
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(engine.FileRegistry(false).Count(), 0u);
    EXPECT_EQ(engine.FileRegistry(true).Count(), 0u);
    EXPECT_FALSE(DescriptorOpen(fd1));
    EXPECT_FALSE(DescriptorOpen(fd2));
    EXPECT_FALSE(engine.FileExists("Memory/x.dat", true));

    // Destroying an engine stops it too.
    {
        // This engine is never started, so its destructor must free registered files even without
        // a prior Start.
        TDataEngine other;
        other.FileRegistry(true).Insert(std::make_unique<TFakeFile>("m", -1, &freed));
    }
    EXPECT_EQ(freed, 4);
}

TEST(DataEngine, RegistryIsSortedByTrimmedCaseInsensitiveName) {
    int freed = 0;
    TFileRegistry registry;
    // The names are given out of order and in mixed case, to exercise the sorted insert.
    for (const char* name : {"/d/c.dat", "/d/A.dat", "/d/b.DAT", "/d/\xE9.dat"}) {
        registry.Insert(std::make_unique<TFakeFile>(name, -1, &freed));
    }
    ASSERT_EQ(registry.Count(), 4u);
    EXPECT_EQ(registry.At(0)->RegisteredName(), "/d/A.dat");
    EXPECT_EQ(registry.At(1)->RegisteredName(), "/d/b.DAT");
    EXPECT_EQ(registry.At(2)->RegisteredName(), "/d/c.dat");
    std::size_t index = 99;
    // The probe has surrounding spaces and other case, yet it finds the entry at index 1, so both
    // trimming and case folding apply to lookups.
    EXPECT_TRUE(registry.Find("  /D/B.dat ", index));
    EXPECT_EQ(index, 1u);
    EXPECT_NE(registry.Find("/d/\xC9.DAT"), nullptr);  // é and É are one name
    // Folded, "/D/BB.DAT" sorts after "/D/B.DAT" and before "/D/C.DAT", so a failed search leaves
    // index at 2, where the name would go.
    EXPECT_FALSE(registry.Find("/d/bb.dat", index));
    EXPECT_EQ(index, 2u);  // the insertion point
    // Remove hands ownership back to the caller instead of destroying the object. The counter only
    // moves once the returned pointer is reset.
    std::unique_ptr<TRegisteredFile> taken = registry.Remove(0);
    EXPECT_EQ(taken->RegisteredName(), "/d/A.dat");
    EXPECT_EQ(registry.Count(), 3u);
    EXPECT_EQ(freed, 0);
    taken.reset();
    EXPECT_EQ(freed, 1);
    // Comparison results are exactly -1, 0 or 1, and a name that is a prefix of another sorts
    // first.
    EXPECT_EQ(TFileRegistry::CompareRegisteredFileName("a", "B"), -1);
    EXPECT_EQ(TFileRegistry::CompareRegisteredFileName("ab", "A"), 1);
}

// Names of one folder share a long start: the order is the one of their trimmed, upper-cased
// bytes whichever byte differs first (within the first eight, across eight-byte steps, in the
// tail) and whatever case the shared start is spelt in.
TEST(DataEngine, RegisteredNamesCompareWithoutCaseAtEveryPlace) {
    // order is the expected sign of comparing a with b. The reversed call must give its negation,
    // so the order stays antisymmetric.
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The cases put the first difference at byte 7, byte 8 and byte 9, and past one and two
    // eight-byte steps. "abcdefghX" against "abcdefgha" gives 1 because upper-cased "A" sorts
    // below "X". Without upper-casing, "y" in the '_' case would sort above '_'. Leading and
    // trailing blanks and tabs are trimmed, but a trailing dot is not.
    const Case cases[] = {
        {"/d/a", "/d/a", 0},
        {"/d/a", "/D/A", 0},
        {"abcdefg", "abcdefh", -1},
        {"abcdefgh", "abcdefgi", -1},
        {"abcdefghi", "abcdefghj", -1},
        {"abcdefghX", "abcdefgha", 1},
        {"/dados/empresas.dat", "/dados/empresas.idx", -1},
        {"/dados/empresas.IDX", "/dados/empresas.dat", 1},
        {"/DADOS/EMPRESAS.DAT", "/dados/empresas.dat", 0},
        {"/dados/empresas.dat", "/DADOS/EMPRESAS.DAT  ", 0},
        {"/dados/empresas.da", "/dados/empresas.dat", -1},
        {"/dados/empresas_x.dat", "/dados/empresasY.dat", 1},  // '_' above 'Y'
        {"/dados/empresas\xE9.dat", "/DADOS/EMPRESAS\xC9.DAT", 0},
        {"/dados/empresas\xE9.dat", "/dados/empresas\xEA.dat", -1},
        {" /dados/a.dat", "/dados/a.dat\t", 0},
        {"/dados/a.dat", "/dados/a.dat.", -1},
        {"0123456789abcdef0123456789abcdeZ", "0123456789ABCDEF0123456789ABCDEz", 0},
        {"0123456789abcdef0123456789abcdeZ", "0123456789abcdef0123456789abcdea", 1},
    };
    // Each pair is checked both ways and through both functions, so a fast sameness test cannot
    // drift from the ordering.
    for (const Case& c : cases) {
        EXPECT_EQ(TFileRegistry::CompareRegisteredFileName(c.a, c.b), c.order) << c.a << " " << c.b;
        EXPECT_EQ(TFileRegistry::CompareRegisteredFileName(c.b, c.a), -c.order)
            << c.b << " " << c.a;
        // The kept names' test of sameness says what the order says.
        EXPECT_EQ(TFileRegistry::SameRegisteredFileName(c.a, c.b), c.order == 0)
            << c.a << " " << c.b;
        EXPECT_EQ(TFileRegistry::SameRegisteredFileName(c.b, c.a), c.order == 0)
            << c.b << " " << c.a;
    }
}

TEST(DataEngine, TemporaryNameRule) {
    struct Case {
        std::int64_t threadId;
        const char* digits;
    };
    // The digits are the first five decimal digits of the absolute thread id. For example,
    // -98765432 gives "98765", and INT64_MIN, whose magnitude 9223372036854775808 does not fit a
    // signed value, still gives "92233".
    for (const Case& c : {Case{1234, "1234"}, Case{4711, "4711"}, Case{123456789, "12345"},
                          Case{-98765432, "98765"}, Case{0, "0"}, Case{INT64_MIN, "92233"}}) {
        EXPECT_EQ(TDataEngine::TempNameDigits(c.threadId), c.digits) << c.threadId;
    }
    // A candidate is the digits, then the counter in decimal, then the extension, with no
    // separator: "4711" and 65535 give "471165535.idx".
    EXPECT_EQ(TDataEngine::TempNameCandidate("1234", 0, ".dat"), "12340.dat");
    EXPECT_EQ(TDataEngine::TempNameCandidate("4711", 65535, ".idx"), "471165535.idx");
    // The no-argument overload uses the calling thread's id, so only its length bound can be
    // checked.
    const std::string own = TDataEngine::TempNameDigits();
    EXPECT_FALSE(own.empty());
    EXPECT_LE(own.size(), 5u);
}

TEST(DataEngine, TemporaryNamesAreReservedOnDiskAndSkipRegisteredNames) {
    TempFolder folder;
    int freed = 0;  // counted by the fake files the engine frees when it goes: declared first
    TDataEngine engine;
    const std::string digits = TDataEngine::TempNameDigits();
    // The first free counter is 0. The name is reserved by creating an empty regular file, so a
    // later call, even from another engine, sees it taken.
    const platform::ShortString first = engine.GetTempFileName(folder.Dir(), ".dat", false);
    EXPECT_EQ(first, folder / (digits + "0.dat"));
    struct stat st {};
    ASSERT_EQ(::lstat(first.str().c_str(), &st), 0);  // reserved: the empty file exists
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);

    // A registered name and a link in the way are both skipped; the link is left alone.
    engine.FileRegistry(false).Insert(
        std::make_unique<TFakeFile>(folder / (digits + "1.dat"), -1, &freed));
    // Counter 1 is taken in the registry and counter 2 by a dangling link. lstat-style checking
    // means the link counts as present, so the search lands on 3.
    ASSERT_EQ(::symlink("/nonexistent", (folder / (digits + "2.dat")).c_str()), 0);
    // A trailing slash on the folder does not double the separator in the result.
    EXPECT_EQ(engine.GetTempFileName(folder.Dir() + "/", ".dat", false),
              folder / (digits + "3.dat"));

    // In memory only the registry counts.
    engine.FileRegistry(true).Insert(
        std::make_unique<TFakeFile>("Memory/" + digits + "0.dat", -1, &freed));
    // For memory names nothing is created on disk. Counter 0 is registered, so 1 is returned.
    EXPECT_EQ(engine.GetTempFileName("Memory", ".dat", true), "Memory/" + digits + "1.dat");
}

TEST(DataEngine, TemporaryNamesEndInAnErrorInsteadOfLooping) {
    TempFolder folder;
    TDataEngine engine;
    const std::string digits = TDataEngine::TempNameDigits();
    // Creating every candidate from 0 up to the limit leaves no free counter.
    for (std::uint32_t counter = 0; counter < kTempNameCounterLimit; ++counter) {
        const std::string name = folder / TDataEngine::TempNameCandidate(digits, counter, ".t");
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    try {
        // Once the counter reaches the limit, the search throws KESTRA_DATABASEFULL naming the
        // folder, rather than wrapping around.
        engine.GetTempFileName(folder.Dir(), ".t", false);
        FAIL() << "a name was found in a full folder";
    } catch (const EKESTRAEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), KESTRA_DATABASEFULL);
        EXPECT_EQ(error.ContextDatabase(), folder.Dir());
    }

    // A folder that refuses the reservation gives the mapped OS error at once.
    if (::geteuid() != 0) {
        TempFolder locked;
        ::chmod(locked.Dir().c_str(), 0500);
        try {
            engine.GetTempFileName(locked.Dir(), ".dat", false);
            FAIL() << "a name was reserved in a read-only folder";
        } catch (const EKESTRAEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), KESTRA_OSEACCES);
            // The engine error carries an OS code of its own next to the mapped engine code.
            EXPECT_EQ(error.OSErrorCode(), 11013u);
        }
    }
    TempFolder gone;
    try {
        // A folder that does not exist fails at the first reservation with the ENOENT mapping.
        engine.GetTempFileName(gone / "missing", ".dat", false);
        FAIL() << "a name was reserved in a missing folder";
    } catch (const EKESTRAEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), KESTRA_OSENOENT);
    }
}

TEST(DataEngine, FileNamesFromDiskAndMemory) {
    TempFolder folder;
    for (const char* name : {"Zeta.dat", "alfa.DAT", "beta.idx"}) {
        ::close(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    int freed = 0;  // counted by the fake files the engine frees when it goes: declared first
    TDataEngine engine;
    // The pattern matches extensions without regard to case, so "alfa.DAT" is included. The result
    // is sorted ignoring case, and the extension is dropped when the last argument is false.
    EXPECT_EQ(engine.GetFileNames(false, folder / "*.dat", false),
              (std::vector<std::string>{"alfa", "Zeta"}));
    EXPECT_EQ(engine.GetFileNames(false, folder / "*.dat", true),
              (std::vector<std::string>{"alfa.DAT", "Zeta.dat"}));
    for (const char* name : {"Memory/t1.dat", "Memory/t1.idx", "Memory/T2.DAT"}) {
        engine.FileRegistry(true).Insert(std::make_unique<TFakeFile>(name, -1, &freed));
    }
    // In memory, the names come from the registry under the given prefix, filtered and ordered the
    // same way as on disk.
    EXPECT_EQ(engine.GetFileNames(true, "Memory/*.dat", false),
              (std::vector<std::string>{"t1", "T2"}));
    EXPECT_EQ(engine.GetFileNames(true, "Memory/*", true),
              (std::vector<std::string>{"t1.dat", "t1.idx", "T2.DAT"}));
}

TEST(DataEngine, TableVersionTexts) {
    const char* const expected[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    // Formats 0 to 6 each have a version text and all count as old.
    for (std::uint8_t format = 0; format < 7; ++format) {
        EXPECT_EQ(TDataEngine::GetTableVersionText(format), expected[format]) << int(format);
        EXPECT_TRUE(TDataEngine::IsOldTableVersion(format));
    }
    // Any format from 7 up has no text and is not old.
    EXPECT_EQ(TDataEngine::GetTableVersionText(7), "");
    EXPECT_EQ(TDataEngine::GetTableVersionText(255), "");
    EXPECT_FALSE(TDataEngine::IsOldTableVersion(7));
}

TEST(DataEngine, SignatureDigest) {
    TDataEngine engine;
    EXPECT_EQ(engine.EngineSignature(), "KestraSig1");
    EXPECT_EQ(kDefaultEngineSignature.size(), 10u);
    // The digest is the MD5 of the signature text, computed when the engine is built.
    EXPECT_TRUE(SameDigest(engine.EngineSignatureDigest(), MD5String("KestraSig1")));
    EXPECT_TRUE(SameDigest(TDataEngine::DefaultSignatureDigest(), MD5String("KestraSig1")));
    // Changing one engine's signature recomputes its digest. The static default digest stays tied
    // to the built-in signature.
    engine.SetEngineSignature("Another signature");
    EXPECT_EQ(engine.EngineSignature(), "Another signature");
    EXPECT_TRUE(SameDigest(engine.EngineSignatureDigest(), MD5String("Another signature")));
    EXPECT_TRUE(SameDigest(TDataEngine::DefaultSignatureDigest(), MD5String("KestraSig1")));
}

TEST(DataEngine, CurrentEngineIsTheInstalledOne) {
    // Without an installed engine, the process-wide one is current, and Engine() returns that same
    // object.
    TDataEngine& processEngine = CurrentEngine();
    EXPECT_EQ(&Engine(), &processEngine);
    TDataEngine own;
    SetCurrentEngine(&own);
    EXPECT_EQ(&CurrentEngine(), &own);
    try {
        // The error is thrown. It is caught here only so that its stored context is left behind.
        own.RaiseError(KESTRA_TABLEOPEN, {.Table = "Agencias"});
    } catch (const EKESTRAEngineError&) {
    }
    // The message text is expected to fill in the table name from the last error raised on the
    // installed engine.
    EXPECT_EQ(GetErrorMessage(KESTRA_TABLEOPEN), "The table 'Agencias' is already in use");
    // Passing nullptr uninstalls the engine and makes the process-wide one current again.
    SetCurrentEngine(nullptr);
    EXPECT_EQ(&CurrentEngine(), &processEngine);
}

// Destroying an engine whose session still holds a database (its lock file open, a lock held)
// closes the session's files through the registry first; freeing the file objects first would
// leave the lock manager giving back its locks on freed objects.
TEST(DataEngine, DestroyingTheEngineFreesItsSessionsBeforeTheirFiles) {
    TempFolder folder;
    auto engine = std::make_unique<TDataEngine>();
    engine->Start("kestra.lck");
    // Sessions are created by the engine and owned by it; the test never frees this one itself.
    TDataSession* session = engine->CreateSession();
    TDataDirectory* directory = session->OpenDataDirectory("Velantrisk", folder.Dir(), {});
    ASSERT_NE(directory, nullptr);
    ASSERT_NE(directory->Locks(), nullptr);
    // Holding a directory write lock keeps the lock file open and registered when the engine is
    // destroyed.
    directory->Locks()->DirectoryWriteLock();
    EXPECT_EQ(engine->FileRegistry(false).Count(), 1u) << "the lock file";
    // Destruction with a live session and a held lock is the case under test. It must release the
    // lock before the registry frees the lock file's object.
    engine.reset();

    // Everything was given back: another engine takes the same lock at once.
    TDataEngine other;
    other.Start("kestra.lck");
    TDataDirectory* again =
        other.CreateSession()->OpenDataDirectory("Velantrisk", folder.Dir(), {});
    ASSERT_NE(again, nullptr);
    // If the first engine had not released its lock, this second lock on the same folder's lock
    // file would not succeed at once.
    again->Locks()->DirectoryWriteLock();
    again->Locks()->DirectoryWriteUnlock();
}

}  // namespace
}  // namespace engine::storage
