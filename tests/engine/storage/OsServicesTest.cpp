// Operating-system services: error mapping, ticks and small arithmetic, attributes and DOS times,
// case-insensitive names, share modes, byte-range locks, raw transfers and directory listing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "engine/storage/OsServices.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace engine::storage {
namespace {

namespace fs = std::filesystem;

using storagetest::ReadAll;
using storagetest::RunInChild;
using storagetest::TempFolder;

// Each errno maps onto one engine code, and several errors share a code. Errno 0 shares 11047 with
// EIO and ENOSPC, so a call made with no error set still yields a code.
TEST(OsServices, ErrnoMapsToEngineCodes) {
    struct Case {
        int error;
        int code;
    };
    const Case cases[] = {
        {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013},
        {EPERM, 11013},  {EROFS, 11013},   {EEXIST, 11013}, {EBUSY, 11013},  {ETXTBSY, 11013},
        {ELOOP, 11013},  {EAGAIN, 11013},  {EISDIR, 11013}, {EBADF, 11014},  {ENOMEM, 11016},
        {ENODEV, 11023}, {ENXIO, 11023},   {EXDEV, 11025},  {EIO, 11047},    {ENOSPC, 11047},
        {0, 11047},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrnoToEngineError(c.error), c.code) << "errno " << c.error;
    }
    // SetLastOSError stores a value that LastOSError returns unchanged. OSErrorToEngineError maps
    // that same stored value, giving 11010 for ENOENT as in the table above.
    SetLastOSError(ENOENT);
    EXPECT_EQ(LastOSError(), static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(OSErrorToEngineError(), 11010);
}

TEST(OsServices, TicksAndArithmetic) {
    // The tick count is 32 bits and wraps: from 4,294,967,000 up to 2^32 is 296 ticks, and 200
    // more gives 496.
    EXPECT_EQ(ElapsedTicks(4294967000u, 200u), 496u);
    EXPECT_EQ(ElapsedTicks(100u, 350u), 250u);

    struct Round {
        std::int64_t n, step, expected;
    };
    // A step of 0 returns n unchanged. INT64_MAX - 1 also comes back as it is, because its next
    // multiple of 4,096 is 2^63, which is past INT64_MAX.
    for (const Round& r :
         {Round{8192, 4096, 8192}, Round{8193, 4096, 12288}, Round{0, 512, 0}, Round{1, 512, 512},
          Round{7, 0, 7}, Round{INT64_MAX - 1, 4096, INT64_MAX - 1}}) {
        EXPECT_EQ(RoundUpToMultiple(r.n, r.step), r.expected) << r.n << " by " << r.step;
    }

    // The sub-language sits ten bits above the primary one: 1 << 10 | 7 = 1,031. A locale puts its
    // second value at bit 16: 65,536 + 1,031 = 66,567.
    EXPECT_EQ(MakeLanguageId(7, 1), 1031u);
    EXPECT_EQ(MakeLocaleId(MakeLanguageId(7, 1), 1), 66567u);
    EXPECT_EQ(MakeLocaleId(1046, 0), 1046u);
    // 1,046 splits back the same way: its low ten bits give 22 and the bits above them give 1.
    EXPECT_EQ(PrimaryLanguageOf(1046), 22u);
    EXPECT_EQ(SubLanguageOf(1046), 1u);
    // 0x100 shifted by ten is 0x40000, which lies outside the 18 kept bits, so nothing of it
    // remains beside the 0xFF of the primary part.
    EXPECT_EQ(MakeLanguageId(0x1FF, 0x100), 0xFFu);  // primary kept to 8 bits, sub to 18 bits
}

TEST(OsServices, ResizeBufferGrowsZeroFilledAndShrinksOnlyWhenAllowed) {
    std::vector<std::uint8_t> block;
    // Growth fills the new bytes with zeros and keeps the old ones. A smaller size leaves the
    // block untouched unless the third argument allows shrinking.
    ResizeBuffer(16, block, false);
    ASSERT_EQ(block.size(), 16u);
    for (std::uint8_t b : block) EXPECT_EQ(b, 0);
    block[3] = 7;
    ResizeBuffer(8, block, false);
    EXPECT_EQ(block.size(), 16u);
    EXPECT_EQ(block[3], 7);
    ResizeBuffer(32, block, false);
    EXPECT_EQ(block.size(), 32u);
    EXPECT_EQ(block[3], 7);
    EXPECT_EQ(block[20], 0);
    ResizeBuffer(4, block, true);
    EXPECT_EQ(block.size(), 4u);
    // A size of 0 empties the block even without leave to shrink, and a negative size does the
    // same.
    ResizeBuffer(0, block, false);
    EXPECT_TRUE(block.empty());
    ResizeBuffer(-5, block, false);
    EXPECT_TRUE(block.empty());
}

TEST(OsServices, ReadOnlyAttributeHoldsForEveryUser) {
    TempFolder folder;
    const std::string file = folder.Write("Empresas.dat", "data");
    EXPECT_EQ(GetReadOnlyAttribute(file), 0);
    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(GetReadOnlyAttribute(file), 1);
    // Even a user who could write anyway (root) gets no write access to it.
    EXPECT_EQ(OpenOSFile(file, false, false, false, false), kInvalidOSHandle);
    EXPECT_EQ(errno, EACCES);
    // Create and delete are refused as well and leave the four bytes in place; only the read-only
    // open below succeeds.
    EXPECT_EQ(CreateOSFile(file, false, false), kInvalidOSHandle);
    EXPECT_FALSE(DeleteDiskFile(file));
    EXPECT_EQ(ReadAll(file), "data");
    const TOSHandle readOnly = OpenOSFile(file, true, false, false, false);
    ASSERT_NE(readOnly, kInvalidOSHandle);
    EXPECT_TRUE(CloseOSFile(readOnly));

    errno = 0;
    // A missing file gives -1 and leaves errno at ENOENT, which OSErrorToEngineError then maps to
    // 11010.
    EXPECT_EQ(GetReadOnlyAttribute(folder / "missing.dat"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(OSErrorToEngineError(), 11010);
}

TEST(OsServices, DosTimeAndExistence) {
    TempFolder folder;
    const std::string file = folder.Write("a.dat", "data");
    // tm_isdst -1 lets mktime decide on daylight saving itself, so the stamp is this local
    // wall-clock time in any season.
    std::tm local{};
    local.tm_year = 2022 - 1900;
    local.tm_mon = 4;  // May
    local.tm_mday = 17;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 31;
    local.tm_isdst = -1;
    const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // The DOS date puts years since 1980 at bit 9, the month counted from 1 at bit 5, then the
    // day: 2022 - 1980 = 42, and tm_mon 4 is month 5. The DOS time keeps seconds in two-second
    // units, so 31 s becomes 15.
    const std::uint32_t expected =
        ((42u << 9 | 5u << 5 | 17u) << 16) | (13u << 11 | 45u << 5 | 15u);
    EXPECT_EQ(static_cast<std::uint32_t>(GetFileDosTime(file)), expected);
    EXPECT_TRUE(DoesFileExist(file));

    // A folder has no DOS time and does not exist as a file.
    EXPECT_EQ(GetFileDosTime(folder.Dir()), -1);
    EXPECT_FALSE(DoesFileExist(folder.Dir()));
    EXPECT_FALSE(DoesFileExist(folder / "missing.dat"));

    // A time outside the DOS range gives no DOS time, but the file still exists.
    const timespec old[2] = {{86400, 0}, {86400, 0}};  // 1970
    // 86,400 seconds after the epoch is a day in 1970, before the DOS range starts in 1980.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    EXPECT_EQ(GetFileDosTime(file), -1);
    EXPECT_TRUE(DoesFileExist(file));
}

TEST(OsServices, NamesResolveCaseInsensitivelyAndTakeBackslashes) {
    TempFolder folder;
    ::mkdir((folder / "Dados").c_str(), 0755);
    folder.Write("Dados/Empresas.DAT", "old");
    // The asked name differs in case in both its folder part and its file part, and it joins them
    // with a backslash. Both parts must find their variants on disk.
    const std::string asked = folder / "DADOS\\empresas.dat";
    EXPECT_TRUE(DoesFileExist(asked));
    EXPECT_EQ(GetReadOnlyAttribute(asked), 0);

    // A create reuses the existing case variant instead of making a second file.
    const TOSHandle created = CreateOSFile(asked, false, false);
    ASSERT_NE(created, kInvalidOSHandle);
    EXPECT_EQ(WriteOSFile(created, "new", 3), 3);
    CloseOSFile(created);
    EXPECT_EQ(ReadAll(folder / "Dados/Empresas.DAT"), "new");
    // The listing holds only one file, so the create opened the existing Empresas.DAT rather than
    // adding a lower-case file beside it.
    EXPECT_EQ(ListFiles(folder / "Dados/*", true), std::vector<std::string>{"Empresas.DAT"});

    // Names that do not fit a short string are refused, never cut.
    const std::string tooLong = folder / std::string(300, 'n');
    // 300 characters pass the 255 that NativeFileName accepts. The name fails with ENAMETOOLONG
    // and is not matched in a shortened form.
    EXPECT_FALSE(DoesFileExist(tooLong));
    EXPECT_EQ(OpenOSFile(tooLong, true, false, false, false), kInvalidOSHandle);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// An engine name becomes the system's: backslashes become slashes and CP1252 bytes above 0x7F
// their UTF-8, wherever they stand (the name's first eight bytes, the next eight, its tail).
TEST(OsServices, NativeNamesTakeSlashesAndUtf8AtEveryPlace) {
    struct Case {
        std::string engine;
        std::string native;
    };
    const Case cases[] = {
        {"/d/a.dat", "/d/a.dat"},
        {"C:\\dados\\empresas.dat", "C:/dados/empresas.dat"},
        {"\\", "/"},
        {"\xE7", "\xC3\xA7"},
        {"abcdefg\xE7", "abcdefg\xC3\xA7"},
        {"abcdefgh\xE7", "abcdefgh\xC3\xA7"},
        {"abcdefghijklmno\xE7\\x", "abcdefghijklmno\xC3\xA7/x"},
        {"\xC7\\abcdefghijklmnop\\q", "\xC3\x87/abcdefghijklmnop/q"},
        {"/pasta\\Pe\xE7"
         "as\\\x80.dat",
         "/pasta/Pe\xC3\xA7"
         "as/\xE2\x82\xAC.dat"},
        {std::string(255, 'n'), std::string(255, 'n')},
    };
    for (const Case& c : cases) {
        // native starts with text, so the check also shows that the output is replaced and not
        // appended to.
        std::string native = "left over";
        EXPECT_TRUE(NativeFileName(c.engine, native)) << c.engine;
        EXPECT_EQ(native, c.native) << c.engine;
    }
    std::string native;
    errno = 0;
    // An embedded NUL, an empty name and a 256-byte name are all refused. The first two set EINVAL
    // and the last sets ENAMETOOLONG, while 255 bytes passed above.
    EXPECT_FALSE(NativeFileName(std::string("a\0b", 3), native));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(NativeFileName("", native));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(NativeFileName(std::string(256, 'n'), native));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// Each part of a path that is missing as spelt resolves to its case variant, the first in byte
// order when there are several; a path with no such variant comes back as asked.
TEST(OsServices, PathsResolvePartByPartToTheirCaseVariants) {
    TempFolder folder;
    ::mkdir((folder / "Dados").c_str(), 0755);
    folder.Write("Dados/Empresas.DAT", "");
    folder.Write("Dados/Empresas.DATX", "");  // longer: no variant of the name above
    folder.Write("Dados/EMP.JNL", "");
    // Both EMP.JNL and emp.jnl exist. 'E' (0x45) sorts before 'e' (0x65), so an asked Emp.jnl
    // resolves to EMP.JNL.
    folder.Write("Dados/emp.jnl", "");
    folder.Write("Dados/Pe\xC3\xA7" "as.dat", "");  // "Pecas" with a c cedilla, in UTF-8
    const std::string base = folder / "";
    struct Case {
        const char* asked;
        const char* resolved;
    };
    // "dados/Empresas.jnl" comes back whole as asked, although "dados" alone has the variant
    // "Dados", because the full path has none. A doubled slash collapses to one, while "." stays
    // where it is.
    const Case cases[] = {
        {"Dados/Empresas.DAT", "Dados/Empresas.DAT"},
        {"Dados/empresas.dat", "Dados/Empresas.DAT"},
        {"DADOS/EMPRESAS.dat", "Dados/Empresas.DAT"},
        {"dados/Empresas.DAT", "Dados/Empresas.DAT"},
        {"Dados/Emp.jnl", "Dados/EMP.JNL"},
        {"Dados/PE\xC3\x87" "AS.DAT", "Dados/Pe\xC3\xA7" "as.dat"},
        {"Dados/Empresas.jnl", "Dados/Empresas.jnl"},
        {"dados/Empresas.jnl", "dados/Empresas.jnl"},
        {"Outros/Empresas.DAT", "Outros/Empresas.DAT"},
        {"Dados//empresas.dat", "Dados/Empresas.DAT"},
        {"Dados/./empresas.dat", "Dados/./Empresas.DAT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveFileName(base + c.asked), base + c.resolved) << c.asked;
    }
}

// A missing name of at most four letters (a temporary table's "123450.dat") finds its case
// variant, the same one, without reading its folder; a longer name, one outside ASCII, and one
// holding "?" (which every character the code page lacks becomes) read the folder.
TEST(OsServices, ShortNamesFindTheirCaseVariantsWithoutReadingTheFolder) {
    TempFolder folder;
    ::mkdir((folder / "AB").c_str(), 0755);
    // 7.DAT and 7.Dat both exist. 7.DAT comes first in byte order, since 'A' sorts before 'a', and
    // it is the variant that 7.dat must find without a folder read.
    for (const char* name : {"7.DAT", "7.Dat", "x7.Idx", "AB/7.dat", "CONTAS.DAT",
                             "\xC3\x89.DAT" /* É */, "a\xCE\xA9.dat" /* Greek omega */}) {
        folder.Write(name, "");
    }
    const std::string base = folder / "";
    struct Case {
        const char* asked;
        const char* resolved;
        int reads;
    };
    // Letters are counted over the whole name. "7.dat" has three and "X7.IDX" four, so neither
    // reads the folder. "7.dat.new" has six and "CONTAS.DAT" nine, so each reads it once.
    const Case cases[] = {
        {"7.dat", "7.DAT", 0},
        {"X7.IDX", "x7.Idx", 0},
        {"8.dat", "8.dat", 0},
        {"ab/7.DAT", "AB/7.dat", 0},
        {"7.dat.new", "7.dat.new", 1},
        {"contas.dat", "CONTAS.DAT", 1},
        {"\xC3\xA9.dat" /* é */, "\xC3\x89.DAT", 1},
        {"A?.DAT", "a\xCE\xA9.dat", 1},
    };
    for (const Case& c : cases) {
        int reads = 0;
        // The observer counts every folder read made during this case and is cleared before the
        // next case starts.
        SetCaseVariantReadObserver([&](std::string_view) { ++reads; });
        EXPECT_EQ(ResolveFileName(base + c.asked), base + c.resolved) << c.asked;
        SetCaseVariantReadObserver(nullptr);
        EXPECT_EQ(reads, c.reads) << c.asked;
    }
}

TEST(OsServices, ShareModes) {
    TempFolder folder;
    const std::string file = folder.Write("t.dat", "keep me");
    // Two shared opens, one writable and one read-only, stay held while each refused operation
    // below is tried.
    const TOSHandle shared1 = OpenOSFile(file, false, false, false, false);
    const TOSHandle shared2 = OpenOSFile(file, true, false, false, false);
    ASSERT_NE(shared1, kInvalidOSHandle);
    ASSERT_NE(shared2, kInvalidOSHandle);

    struct Refused {
        const char* what;
        bool ok;
    };
    // The initializers run in order while both shared handles are still open, so every refusal is
    // checked against the same state.
    const Refused refused[] = {
        {"exclusive open", OpenOSFile(file, false, true, false, false) != kInvalidOSHandle},
        {"exclusive read-only open",
         OpenOSFile(file, true, true, false, false) != kInvalidOSHandle},
        {"create", CreateOSFile(file, false, false) != kInvalidOSHandle},
        {"delete", DeleteDiskFile(file)},
        {"rename", RenameDiskFile(file, folder / "u.dat")},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(r.ok) << r.what << " while the file is open shared";
    }
    EXPECT_EQ(ReadAll(file), "keep me");  // the refused create truncated nothing
    CloseOSFile(shared1);
    CloseOSFile(shared2);

    // With the shared handles closed an exclusive open succeeds, and after that even a shared
    // read-only open is refused with 11013.
    const TOSHandle exclusive = OpenOSFile(file, false, true, false, false);
    ASSERT_NE(exclusive, kInvalidOSHandle);
    EXPECT_EQ(OpenOSFile(file, true, false, false, false), kInvalidOSHandle);
    EXPECT_EQ(OSErrorToEngineError(), 11013);
    CloseOSFile(exclusive);

    // The share byte is seen by another process too.
    const TOSHandle held = OpenOSFile(file, false, true, false, false);
    ASSERT_NE(held, kInvalidOSHandle);
    // The refusal must hold in the process that RunInChild runs too, which returns 0 only when its
    // shared open fails.
    EXPECT_EQ(RunInChild([&] {
                  const bool refusedThere =
                      OpenOSFile(file, true, false, false, false) == kInvalidOSHandle;
                  return refusedThere ? 0 : 1;
              }),
              0);
    CloseOSFile(held);

    // Once every handle is closed, delete succeeds.
    EXPECT_TRUE(DeleteDiskFile(file));
    EXPECT_FALSE(DoesFileExist(file));
}

TEST(OsServices, RenameNeverReplaces) {
    TempFolder folder;
    const std::string a = folder.Write("a.dat", "A");
    folder.Write("B.dat", "B");
    // The rename fails with EEXIST because B.dat, a case variant of b.dat, exists, and B.dat keeps
    // its byte.
    EXPECT_FALSE(RenameDiskFile(a, folder / "b.dat"));  // a case variant of the target exists
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadAll(folder / "B.dat"), "B");
    EXPECT_TRUE(RenameDiskFile(a, folder / "c.dat"));
    EXPECT_EQ(ReadAll(folder / "c.dat"), "A");
    // A change of letter case only is a rename of the file itself.
    EXPECT_TRUE(RenameDiskFile(folder / "c.dat", folder / "C.DAT"));
    EXPECT_EQ(ListFiles(folder / "*.*", true), (std::vector<std::string>{"B.dat", "C.DAT"}));
    // A missing source fails, and its error maps to 11010.
    EXPECT_FALSE(RenameDiskFile(folder / "missing.dat", folder / "d.dat"));
    EXPECT_EQ(OSErrorToEngineError(), 11010);
}

TEST(OsServices, ByteRangeLocks) {
    TempFolder folder;
    const std::string file = folder.Write("kestra.lck", "");
    // Two handles in one process: the locks below show they exclude each other although they share
    // the process.
    const TOSHandle first = OpenOSFile(file, false, false, false, false);
    const TOSHandle second = OpenOSFile(file, false, false, false, false);
    ASSERT_NE(first, kInvalidOSHandle);
    ASSERT_NE(second, kInvalidOSHandle);
    const std::int64_t top = 4294967295LL;

    // The arguments are length, then offset, so this takes [top - 65,535, top).
    EXPECT_TRUE(LockOSRange(first, 65535, top - 65535));
    // Byte top - 1 lies inside the first handle's range.
    EXPECT_FALSE(LockOSRange(second, 1, top - 1));           // overlaps the end
    EXPECT_TRUE(LockOSRange(second, 10, top - 65535 - 10));  // touches the start
    EXPECT_TRUE(UnlockOSRange(first, 65535, top - 65535));
    EXPECT_TRUE(LockOSRange(second, 1, top - 1));

    struct Bad {
        const char* what;
        std::int64_t length, offset;
    };
    // A zero length and a negative offset are refused. So is any range reaching kShareByteOffset
    // or kExclusiveMarkerOffset: 2 bytes from kShareByteOffset - 1 end on the share byte.
    for (const Bad& b : {Bad{"length 0", 0, 100}, Bad{"negative offset", 1, -1},
                         Bad{"reaches the share byte", 2, kShareByteOffset - 1},
                         Bad{"covers the exclusive marker", 3, kExclusiveMarkerOffset - 1}}) {
        EXPECT_FALSE(LockOSRange(first, b.length, b.offset)) << b.what;
    }
    EXPECT_TRUE(LockOSRange(first, 1, kShareByteOffset - 1));  // the last byte below it is fine
    CloseOSFile(first);
    CloseOSFile(second);
}

// A read-only descriptor can hold only read locks, which never conflict with each other; the
// exclusion must hold all the same, for share modes and for range locks.
TEST(OsServices, ReadOnlyDescriptorsExcludeLikeWritableOnes) {
    TempFolder folder;
    const std::string file = folder.Write("t.dat", "rows");

    const TOSHandle exclusive = OpenOSFile(file, true, true, false, false);
    ASSERT_NE(exclusive, kInvalidOSHandle);
    struct Refused {
        const char* what;
        bool readOnly, exclusive;
    };
    // Every pairing of read-only and exclusive is tried against the held exclusive read-only open,
    // and each must fail with 11013.
    for (const Refused& r : {Refused{"shared read-write open", false, false},
                             Refused{"shared read-only open", true, false},
                             Refused{"exclusive read-only open", true, true},
                             Refused{"exclusive read-write open", false, true}}) {
        errno = 0;
        const TOSHandle fd = OpenOSFile(file, r.readOnly, r.exclusive, false, false);
        EXPECT_EQ(fd, kInvalidOSHandle) << r.what << " after an exclusive read-only open";
        EXPECT_EQ(OSErrorToEngineError(), 11013) << r.what;
        // A handle that opened anyway is closed, so one failing case does not disturb the next.
        if (fd != kInvalidOSHandle) CloseOSFile(fd);
    }
    EXPECT_FALSE(DeleteDiskFile(file));
    EXPECT_FALSE(RenameDiskFile(file, folder / "u.dat"));
    CloseOSFile(exclusive);

    const TOSHandle ro1 = OpenOSFile(file, true, false, false, false);
    const TOSHandle ro2 = OpenOSFile(file, true, false, false, false);
    const TOSHandle rw = OpenOSFile(file, false, false, false, false);
    ASSERT_NE(ro1, kInvalidOSHandle);
    ASSERT_NE(ro2, kInvalidOSHandle);
    ASSERT_NE(rw, kInvalidOSHandle);
    // An exclusive read-only open is refused while any other handle holds the file, even if every
    // such handle is read-only.
    EXPECT_EQ(OpenOSFile(file, true, true, false, false), kInvalidOSHandle)
        << "an exclusive read-only open while others hold the file";
    // The same byte that LockMapOffsets gives to record 7 under a top of 2^32 - 1.
    const std::int64_t record = 4294967295LL - 7;
    EXPECT_TRUE(LockOSRange(ro1, 1, record));
    EXPECT_FALSE(LockOSRange(ro2, 1, record)) << "two read-only holders of one byte";
    EXPECT_EQ(OSErrorToEngineError(), 11013);
    // 10 bytes from record - 5 cover the record byte. The single byte at record + 1 only touches
    // it and is granted.
    EXPECT_FALSE(LockOSRange(ro2, 10, record - 5)) << "overlapping";
    EXPECT_FALSE(LockOSRange(rw, 1, record)) << "a writable one against a read-only holder";
    EXPECT_TRUE(LockOSRange(ro2, 1, record + 1)) << "touching";
    EXPECT_TRUE(UnlockOSRange(ro1, 1, record));
    // The refused attempts left nothing behind.
    EXPECT_TRUE(LockOSRange(rw, 1, record));
    EXPECT_FALSE(LockOSRange(ro1, 1, record)) << "a read-only one against a writable holder";
    CloseOSFile(ro1);
    CloseOSFile(ro2);
    CloseOSFile(rw);
}

TEST(OsServices, RawTransfers) {
    TempFolder folder;
    const TOSHandle fd = CreateOSFile(folder / "x.dat", true, false);
    ASSERT_NE(fd, kInvalidOSHandle);
    EXPECT_EQ(WriteOSFile(fd, "0123456789", 10), 10);
    EXPECT_EQ(SeekOSFile(fd, kSeekFromEnd, 0), 10);
    EXPECT_EQ(SeekOSFile(fd, kSeekFromBeginning, 4), 4);
    char buffer[16] = {};
    // Reading 3 bytes from offset 4 gives "456" and leaves the position at 7, so a seek of -1 from
    // there lands on 6.
    EXPECT_EQ(ReadOSFile(fd, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "456");
    EXPECT_EQ(SeekOSFile(fd, kSeekFromCurrent, -1), 6);
    // TruncateOSFile cuts at the current position, 6, as the seek to the end then confirms.
    EXPECT_TRUE(TruncateOSFile(fd));
    EXPECT_EQ(SeekOSFile(fd, kSeekFromEnd, 0), 6);
    EXPECT_EQ(ReadOSFileAt(fd, 4, buffer, 16), 2);  // short only at the end of the file
    // Writing at 8, past the 6-byte end, leaves bytes 6 and 7 as zeros and makes the file 10 bytes
    // long.
    EXPECT_EQ(WriteOSFileAt(fd, 8, "ab", 2), 2);
    EXPECT_EQ(ReadOSFileAt(fd, 0, buffer, 16), 10);
    EXPECT_EQ(std::string(buffer, 10), std::string("012345\0\0ab", 10));
    EXPECT_TRUE(TruncateOSFileTo(fd, 2));
    EXPECT_TRUE(FlushOSFile(fd));
    // 7 is no seek origin, so the seek fails with -1.
    EXPECT_EQ(SeekOSFile(fd, 7, 0), -1);
    EXPECT_TRUE(CloseOSFile(fd));
    // A second close of the same handle fails. A read on it returns -1 and maps to 11014, the code
    // EBADF maps to in the table above.
    EXPECT_FALSE(CloseOSFile(fd));
    EXPECT_EQ(ReadOSFile(fd, buffer, 1), -1);
    EXPECT_EQ(OSErrorToEngineError(), 11014);
}

TEST(OsServices, DirectoryListingIsSortedWithoutCase) {
    TempFolder folder;
    for (const char* name : {"b.DAT", "A.dat", "c.idx", "a2.dat", ".hidden.dat"})
        folder.Write(name, "data");
    ::mkdir((folder / "dir.dat").c_str(), 0755);
    // Case is ignored in the order. ".hidden.dat" leads because '.' sorts before letters, and
    // "A.dat" precedes "a2.dat" because '.' sorts before '2'. The folder dir.dat matches the mask
    // but is not listed.
    EXPECT_EQ(ListFiles(folder / "*.dat", true),
              (std::vector<std::string>{".hidden.dat", "A.dat", "a2.dat", "b.DAT"}));
    // With false the extension is dropped from each name, and the mask's own letter case does not
    // matter.
    EXPECT_EQ(ListFiles(folder / "*.DAT", false),
              (std::vector<std::string>{".hidden", "A", "a2", "b"}));
    // "?" takes exactly one character, so a2.dat is left out.
    EXPECT_EQ(ListFiles(folder / "?.*", true),
              (std::vector<std::string>{"A.dat", "b.DAT", "c.idx"}));
    EXPECT_TRUE(ListFiles(folder / "nothing*", true).empty());
    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(ListFiles(folder / "missing/*.dat", true).empty());

    struct Match {
        const char* name;
        const char* pattern;
        bool matches;
    };
    // "noext" matches "*.*", so the mask's dot need not appear in the name. Case folding also
    // applies to the two bytes above 0x7F in the fifth pair, and an empty name matches "*".
    for (const Match& m :
         {Match{"Empresas.dat", "*.DAT", true}, Match{"Empresas.dat", "e*s.d?t", true},
          Match{"Empresas.dat", "*.idx", false}, Match{"abc", "a*b*c*", true},
          Match{"abc", "a?", false}, Match{"noext", "*.*", true},
          Match{"\xC7"
                "a",
                "\xE7"
                "A",
                true},
          Match{"", "*", true}}) {
        EXPECT_EQ(MatchesFileMask(m.name, m.pattern), m.matches) << m.name << " / " << m.pattern;
    }
}

TEST(OsServices, MachineNamesIdsAndGuids) {
    const std::string guid = NewGuidString();
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    EXPECT_EQ(guid.back(), '}');
    // Hyphens at 9, 14, 19 and 24 split the digits into groups of 8, 4, 4, 4 and 12, and only
    // upper-case hex digits are accepted.
    for (std::size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            EXPECT_EQ(guid[i], '-') << guid;
        } else {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(guid[i])) ||
                        (guid[i] >= 'A' && guid[i] <= 'F'))
                << guid;
        }
    }
    // A second call must give a different string.
    EXPECT_NE(NewGuidString(), guid);

    EXPECT_LE(ComputerNameText().size(), 15u);
    EXPECT_EQ(ProcessIdValue(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_NE(ThreadIdValue(), 0u);
    EXPECT_FALSE(CurrentDirectoryPath().empty());
    EXPECT_EQ(GetOSPlatformId(), 2u);
    EXPECT_GT(GetOSVersionNumber(), 2.0);

    const std::string temp = TempDirectoryPath();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '/');
    struct stat st {};
    // lstat does not follow links, so S_ISDIR holds only for a real folder. The folder must also
    // be mode 0700 and owned by the user running the test.
    ASSERT_EQ(::lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(OsServices, EventsAndCriticalSections) {
    auto event = CreateManualEvent();
    // A new event starts unsignalled, so a 1 ms wait times out.
    EXPECT_EQ(WaitForEvent(event.get(), 1), kWaitTimedOut);
    EXPECT_TRUE(SignalEvent(event.get()));
    EXPECT_EQ(WaitForEvent(event.get(), 0), kWaitSignalled);
    EXPECT_EQ(WaitForEvent(event.get(), kInfiniteWait), kWaitSignalled);  // manual reset: stays
    EXPECT_TRUE(ClearEvent(event.get()));
    EXPECT_EQ(WaitForEvent(event.get(), 1), kWaitTimedOut);
    // CloseAndNilHandle sets the pointer to null, and a wait on a null event reports kWaitFailed
    // instead of blocking.
    CloseAndNilHandle(event);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(WaitForEvent(event.get(), 1), kWaitFailed);
    EXPECT_FALSE(SignalEvent(nullptr));

    auto section = AllocCriticalSection();
    // The same thread may enter twice and must leave as many times.
    LockCriticalSection(*section);
    LockCriticalSection(*section);  // re-entrant
    UnlockCriticalSection(*section);
    UnlockCriticalSection(*section);
    // FreeCriticalSection also sets the pointer to null.
    FreeCriticalSection(section);
    EXPECT_EQ(section, nullptr);
}

TEST(OsServices, ThreadTimerRunsOnlyWhenDueAndJoinsItsThread) {
    struct Case {
        const char* name;
        std::uint32_t interval;
        bool enabled;
        bool handler;
        bool runs;
    };
    const Case cases[] = {
        {"not enabled", 10, false, true, false},
        {"interval 0", 0, true, true, false},
        {"no handler", 10, true, false, false},
        {"due", 10, true, true, true},
    };
    // A thread exists only when the timer is enabled, has a nonzero interval and has a handler. In
    // the "due" case the handler is set last, so whichever setter completes the three conditions
    // starts it.
    for (const Case& c : cases) {
        TThreadTimer timer;
        // A new timer has a 1,000 ms interval and starts disabled.
        EXPECT_EQ(timer.Interval(), 1000u);
        EXPECT_FALSE(timer.Enabled());
        timer.SetInterval(c.interval);
        timer.SetEnabled(c.enabled);
        if (c.handler) timer.SetOnTimer([](TThreadTimer&) {});
        EXPECT_EQ(timer.Thread() != nullptr, c.runs) << c.name;
    }

    // The handler runs on the timer's own thread until the timer is disabled; after that, and
    // after the timer is gone, it is never called again.
    std::atomic<int> fired{0};
    std::atomic<bool> otherThread{false};
    auto firedTwice = CreateManualEvent();
    const auto caller = std::this_thread::get_id();
    {
        TThreadTimer timer;
        timer.SetInterval(5);
        // Runs on the timer's thread: it records whether that thread differs from the caller's and
        // signals after the second call.
        timer.SetOnTimer([&](TThreadTimer& sender) {
            EXPECT_EQ(&sender, &timer);
            otherThread = std::this_thread::get_id() != caller;
            if (++fired >= 2) SignalEvent(firedTwice.get());
        });
        EXPECT_EQ(timer.Thread(), nullptr);
        timer.SetEnabled(true);
        // 60 s is only an upper bound; at a 5 ms interval two calls normally arrive far sooner.
        ASSERT_EQ(WaitForEvent(firedTwice.get(), 60000), kWaitSignalled);
        EXPECT_TRUE(otherThread);
        // The thread is gone as soon as SetEnabled(false) returns, so over the next 30 ms, six
        // intervals, the count must stay.
        timer.SetEnabled(false);
        EXPECT_EQ(timer.Thread(), nullptr);
        const int afterDisable = fired;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(fired, afterDisable);
        timer.SetEnabled(true);  // destroyed while running: stopped and joined
    }
    // The count taken after the block must not change, which shows that the destructor stopped the
    // thread.
    const int afterDestroy = fired;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(fired, afterDestroy);
}

// Runs step in a child process that stops once between opening a file of the name and locking
// what it opened; while it waits, the parent runs interfere. The child's exit code.
int RaceIntoTheGap(std::string_view name, const std::function<int()>& step,
                   const std::function<void()>& interfere) {
    // paused carries the child's byte when it reaches the gap, and resume carries the parent's
    // byte back to it.
    int paused[2];
    int resume[2];
    if (::pipe(paused) != 0 || ::pipe(resume) != 0) return -1;
    // Each side closes the pipe ends it does not use. If the child exits without pausing, the
    // parent's read then sees end of file instead of blocking, and interfere is skipped.
    storagetest::ChildProcess child([&] {
        ::close(paused[0]);
        ::close(resume[1]);
        SetOpenToLockPause(
            [&] {
                // The hook clears itself before signalling, so it fires only at the first open of
                // the name, and later opens inside step do not pause.
                SetOpenToLockPause({});
                char signal = 'p';
                // If either pipe transfer fails, the child exits with 90, which the caller sees as
                // a nonzero code.
                if (::write(paused[1], &signal, 1) != 1 || ::read(resume[0], &signal, 1) != 1) {
                    ::_exit(90);
                }
            },
            name);
        return step();
    });
    ::close(paused[1]);
    ::close(resume[0]);
    char signal = 0;
    if (::read(paused[0], &signal, 1) == 1) interfere();
    const char go = 'g';
    const bool sent = ::write(resume[1], &go, 1) == 1;
    ::close(resume[1]);
    ::close(paused[0]);
    const int code = child.Wait();
    // -1 when the go byte could not be sent, otherwise the child's own exit code.
    return sent ? code : -1;
}

// Writes the text at the start of the file through a new handle, the way a table file does.
bool WriteThrough(TOSHandle handle, std::string_view text) {
    // True only when every byte is written and the close succeeds as well.
    return WriteOSFileAt(handle, 0, text.data(), text.size()) ==
               static_cast<std::int64_t>(text.size()) &&
           CloseOSFile(handle);
}

// An open, create, delete or rename that another process overtakes between opening the name
// and locking the file acts on the file the name leads to when it holds the lock, or refuses.
TEST(OsServices, NameAndLockRacesBetweenProcesses) {
    struct Case {
        const char* what;
        std::function<int(const std::string& file)> step;  // the child's operation
        // The parent's, in the gap; what it leaves in held stays open until the child is done.
        std::function<void(const std::string& file, std::vector<TOSHandle>& held)> interfere;
        const char* content;  // the file afterwards, nullptr when it must not exist
    };
    // Deletes the name and makes a new file with other bytes, so a different file from the one the
    // child opened stands at the name.
    const auto recreate = [](const std::string& file, std::string_view text) {
        EXPECT_TRUE(DeleteDiskFile(file));
        EXPECT_TRUE(WriteThrough(CreateOSFile(file, false, false), text));
    };
    // "OPEN" over the first four bytes of "re-created" gives "OPENreated". Had the child written
    // into the deleted file, the name would still read "re-created".
    const Case cases[] = {
        {"an open that crosses a delete and a re-create writes into the new file",
         [](const std::string& file) {
             const TOSHandle handle = OpenOSFile(file, false, false, false, false);
             return handle != kInvalidOSHandle && WriteThrough(handle, "OPEN") ? 0 : 1;
         },
         [&](const std::string& file, std::vector<TOSHandle>&) { recreate(file, "re-created"); },
         "OPENreated"},
        {"an open whose file was deleted finds nothing",
         [](const std::string& file) {
             // 1 if the open succeeds, 2 if it fails with any code other than 11010.
             if (OpenOSFile(file, false, false, false, false) != kInvalidOSHandle) return 1;
             return OSErrorToEngineError() == 11010 ? 0 : 2;
         },
         [](const std::string& file, std::vector<TOSHandle>&) {
             EXPECT_TRUE(DeleteDiskFile(file));
         },
         nullptr},
        {"a create that a delete overtakes makes the file anew",
         [](const std::string& file) {
             // The child had reached the old file before the delete in the gap, yet "made" alone
             // must end up at the name.
             return WriteThrough(CreateOSFile(file, false, false), "made") ? 0 : 1;
         },
         [](const std::string& file, std::vector<TOSHandle>&) {
             EXPECT_TRUE(DeleteDiskFile(file));
         },
         "made"},
        {"a delete never unlinks a file that another process made and holds meanwhile",
         [](const std::string& file) {
             // A successful delete fails the case, and a refusal must carry 11013 because the
             // parent holds the new file.
             if (DeleteDiskFile(file)) return 1;
             return OSErrorToEngineError() == 11013 ? 0 : 2;
         },
         [&](const std::string& file, std::vector<TOSHandle>& held) {
             // The parent's handle stays in held until the child has exited, so the child meets a
             // held file.
             recreate(file, "held");
             held.push_back(OpenOSFile(file, false, false, false, false));
             EXPECT_NE(held.back(), kInvalidOSHandle);
         },
         "held"},
        {"a rename never moves a file that another process made and holds meanwhile",
         [](const std::string& file) {
             // Same as the delete case: the rename must be refused with 11013 while the parent
             // holds the re-made file.
             if (RenameDiskFile(file, file + ".moved")) return 1;
             return OSErrorToEngineError() == 11013 ? 0 : 2;
         },
         [&](const std::string& file, std::vector<TOSHandle>& held) {
             recreate(file, "kept");
             held.push_back(OpenOSFile(file, false, false, false, false));
             EXPECT_NE(held.back(), kInvalidOSHandle);
         },
         "kept"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        // Each case starts from a fresh folder with "old-content" under the name the pause
        // watches.
        const std::string file = folder.Write("race.dat", "old-content");
        std::vector<TOSHandle> held;
        const int code = RaceIntoTheGap(
            "race.dat", [&] { return c.step(file); }, [&] { c.interfere(file, held); });
        // The held handles close only after RaceIntoTheGap has waited for the child.
        for (const TOSHandle handle : held) CloseOSFile(handle);
        EXPECT_EQ(code, 0) << c.what;
        if (c.content == nullptr) {
            EXPECT_FALSE(fs::exists(file)) << c.what;
        } else {
            EXPECT_EQ(ReadAll(file), c.content) << c.what;
        }
        // No case may leave a file under the .moved name, whether or not it tried a rename.
        EXPECT_FALSE(fs::exists(file + ".moved")) << c.what;
    }
}

// While a process creates a file, another never opens it half made: the name is not there yet
// (11010) or the file is held (11013); once made it has all its bytes.
TEST(OsServices, AFileBeingCreatedIsNeverSeenHalfMade) {
    TempFolder folder;
    // File gives the path only; nothing exists there before the child's create.
    const std::string file = folder.File("race.dat");
    int seenDuringCreate = 0;
    const int code = RaceIntoTheGap(
        "race.dat",
        [&] {
            const TOSHandle handle = CreateOSFile(file, false, false);
            if (handle == kInvalidOSHandle) return 1;
            return WriteThrough(handle, "whole header") ? 0 : 2;
        },
        [&] {
            // The open in the gap must fail, and the code it leaves shows whether the name was
            // missing or held.
            EXPECT_EQ(OpenOSFile(file, true, false, false, false), kInvalidOSHandle);
            seenDuringCreate = OSErrorToEngineError();
        });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(seenDuringCreate == 11010 || seenDuringCreate == 11013) << seenDuringCreate;
    // Once the child has closed the file, it holds all twelve bytes.
    EXPECT_EQ(ReadAll(file), "whole header");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(ListFiles(folder.File("*"), true), (std::vector<std::string>{"race.dat"}));
}

}  // namespace
}  // namespace engine::storage
