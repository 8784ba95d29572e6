// Item compression, the records as written, and committing a batch: Retry, Ignore, Abort and
// cancel, with the archive restored where it must be and the caller told when it is incomplete.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <functional>

#include "ZipTestTools.h"
#include "engine/storage/OsServices.h"
#include "platform/core/Streams.h"
#include "tests/support/ChildProcess.h"
#include "zip/Tolvarek.h"

using namespace zipwriter;
using ziptest::TempFolder;

namespace {

// The end record alone: 22 bytes made of its signature followed by zeros, so every count, size and
// offset is zero. A new archive holds exactly this once a batch has added nothing, and the failure
// test compares against it byte for byte.
const std::string kEmptyArchive("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);

// Reads a little-endian 16-bit field at byte offset at. The caller must keep at + 1 inside s.
// Bytes are widened through unsigned char first, so a high byte such as 0xFF does not sign-extend
// into the result.
std::uint16_t U16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}
// Reads a little-endian 32-bit field as two 16-bit halves, low half first. For example, the bytes
// 50 4B 03 04 give 0x04034B50, the local header signature checked below.
std::uint32_t U32(const std::string& s, std::size_t at) {
    return U16(s, at) | (static_cast<std::uint32_t>(U16(s, at + 2)) << 16);
}

// Inflates raw deflate data, the form a ZIP item stores, with no zlib or gzip wrapper because the
// window bits are negative. Output is drained in 64 KiB chunks until inflate stops returning Z_OK.
// Any end other than Z_STREAM_END yields the text "inflate failed", which no expected content
// equals, so a broken stream fails the comparison instead of passing with partial output.
std::string RawInflate(const std::string& data) {
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    std::string out;
    std::vector<char> buf(1 << 16);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf.data(), buf.size() - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : "inflate failed";
}

// Each instance owns two fresh temporary folders. data holds the sources and is the archiver's
// base directory, so items are stored under names relative to it; out holds the archive c.zip. The
// name set here is the prefix that failure messages begin with ("Archiver: ...").
struct Fixture {
    TempFolder data, out;
    TTolvarek a;
    Fixture() {
        a.SetName("Archiver");
        a.FileName = out / "c.zip";
        a.BaseDir = data.Path();
    }
};

}  // namespace

// Adds five sources in one batch, then checks each entry as the Python reader sees it against its
// source: method, size and CRC. It also checks the raw local header bytes and, for deflated items,
// that the stored data inflates back to the source.
TEST(ItemCompression, BlocksCrcAndRawDeflate) {
    Fixture f;
    struct Case {
        const char* name;
        std::string content;
        int method;
    };
    // The checks below expect a sync marker in the 524289-byte item and none in the 524288-byte
    // one, so 524288 bytes is taken as one block. The empty item is expected stored (method 0);
    // every other item, including the 1200000 random bytes, is expected deflated (method 8).
    const Case cases[] = {
        {"empty.dat", "", 0},
        {"abc.dat", "abc", 8},
        {"one-block.dat", ziptest::TableLike(30000, 1).substr(0, 524288), 8},
        {"two-blocks.dat", ziptest::TableLike(30000, 2).substr(0, 524289), 8},
        {"three-blocks.dat", ziptest::RandomBytes(1200000, 3), 8},
    };
    for (const auto& c : cases) ASSERT_EQ(c.content.size(), std::string(c.content).size());
    // substr only caps the length. These two lines assert that TableLike produced at least enough
    // data to reach the exact boundary sizes.
    ASSERT_EQ(cases[2].content.size(), 524288u);
    ASSERT_EQ(cases[3].content.size(), 524289u);
    for (const auto& c : cases) ziptest::WriteFile(f.data / c.name, c.content);
    f.a.OpenArchive(kCreateMode);
    f.a.AddFiles("*.dat");
    const std::string bytes = ziptest::ReadFile(f.a.FileName);
    const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
    ASSERT_TRUE(py.ok) << py.message;
    ASSERT_EQ(py.entries.size(), 5u);
    EXPECT_EQ(ziptest::UnzipTest(f.a.FileName).exitCode, 0);
    EXPECT_EQ(ziptest::VerifyRecords(f.a.FileName), "");
    // Entries are matched to cases by name, so these checks do not depend on the order in which
    // the batch stored the items.
    for (const auto& e : py.entries) {
        const Case* c = nullptr;
        for (const auto& k : cases) {
            if (e.name == k.name) c = &k;
        }
        ASSERT_NE(c, nullptr) << e.name;
        EXPECT_EQ(e.method, c->method) << e.name;
        EXPECT_EQ(e.size, c->content.size()) << e.name;
        EXPECT_EQ(e.crc, crc32(0, reinterpret_cast<const Bytef*>(c->content.data()),
                               static_cast<uInt>(c->content.size())))
            << e.name;
        // The local header, rewritten after the data: no data descriptor, real sizes and CRC.
        const std::size_t at = e.headerOffset;
        // Offsets follow the fixed local header layout: version needed at 4, flags at 6, method at
        // 8, CRC at 14, compressed size at 18, uncompressed size at 22, name length at 26 and
        // extra length at 28. Flags 0 means no data-descriptor bit, so the sizes and CRC in this
        // header must already be the final ones.
        EXPECT_EQ(U32(bytes, at), 0x04034B50u);
        EXPECT_EQ(U16(bytes, at + 4), 20) << e.name;
        EXPECT_EQ(U16(bytes, at + 6), 0) << e.name;
        EXPECT_EQ(U16(bytes, at + 8), c->method) << e.name;
        EXPECT_EQ(U32(bytes, at + 14), e.crc) << e.name;
        EXPECT_EQ(U32(bytes, at + 18), e.compressedSize) << e.name;
        EXPECT_EQ(U32(bytes, at + 22), e.size) << e.name;
        EXPECT_EQ(U16(bytes, at + 26), std::string(c->name).size()) << e.name;
        EXPECT_EQ(U16(bytes, at + 28), 0) << e.name;
        // The data starts after the 30 fixed bytes, the name and no extra field (extra length 0
        // was just checked). For "abc.dat" that is headerOffset + 37, and it runs for
        // compressedSize bytes.
        const std::string data =
            bytes.substr(at + 30 + std::string(c->name).size(), e.compressedSize);
        // Stored items are not inflated. The only stored case is the empty file, which has nothing
        // to compare beyond its size and CRC.
        if (c->method == 8) {
            EXPECT_TRUE(RawInflate(data) == c->content) << e.name;
        }
        // Blocks after the first end with a sync marker; a single block has none.
        const bool marker = data.find(std::string("\0\0\xFF\xFF", 4)) != std::string::npos;
        if (std::string(c->name) == "two-blocks.dat") {
            EXPECT_TRUE(marker);
        }
        if (std::string(c->name) == "one-block.dat") {
            EXPECT_FALSE(marker);
        }
    }
    // 0x352441C2 is the CRC-32 of "abc", written here as a fixed value so the result is not judged
    // by zlib's crc32 alone. The reader is expected to list abc.dat first.
    EXPECT_EQ(py.entries[0].name, "abc.dat");
    EXPECT_EQ(py.entries[0].crc, 0x352441C2u);
}

TEST(ItemCompression, ShareModeIsHonouredAgainstTheFileLayer) {
    // The database engine's file layer opens the source shared or exclusively; the archiver
    // opens it with the sharing of Options.ShareMode. A refused open fails the item with native
    // error 33; while the archiver reads, only smShareDenyNone lets the engine open the file.
    using engine::storage::CloseOSFile;
    using engine::storage::kInvalidOSHandle;
    using engine::storage::OpenOSFile;
    // How the test itself holds the source while the archiver adds it: not at all, through a
    // shared open, or through an exclusive open.
    enum class Holder { None, Shared, Exclusive };
    struct Case {
        TQXFileShareMode mode;
        Holder holder;
        int native;                 // of the item's failure, 0 when it is archived
        bool engineOpensMeanwhile;  // a shared open by the engine while the archiver reads
    };
    // Each row gives ShareMode, the holder, the native error expected for the item, and whether
    // the engine's shared open succeeds mid-read. By these rows a shared holder defeats
    // smShareDenyWrite and smShareExclusive but not smShareDenyNone, and an exclusive holder
    // defeats smShareDenyNone and smShareDenyRead alike.
    const Case cases[] = {
        {TQXFileShareMode::smShareDenyNone, Holder::None, 0, true},
        {TQXFileShareMode::smShareDenyNone, Holder::Shared, 0, true},
        {TQXFileShareMode::smShareDenyNone, Holder::Exclusive, qxeCannotOpenFile, false},
        {TQXFileShareMode::smShareDenyWrite, Holder::None, 0, false},
        {TQXFileShareMode::smShareDenyWrite, Holder::Shared, qxeCannotOpenFile, false},
        {TQXFileShareMode::smShareExclusive, Holder::None, 0, false},
        {TQXFileShareMode::smShareExclusive, Holder::Shared, qxeCannotOpenFile, false},
        {TQXFileShareMode::smShareDenyRead, Holder::Exclusive, qxeCannotOpenFile, false},
        {TQXFileShareMode::smShareCompat, Holder::None, 0, false},
    };
    for (const Case& c : cases) {
        // A label for failure messages, built from the enum values as integers because no printer
        // for them is used here.
        const std::string what = "mode " + std::to_string(static_cast<int>(c.mode)) + ", holder " +
                                 std::to_string(static_cast<int>(c.holder));
        Fixture f;
        const std::string source = f.data / "tabela.dat";
        ziptest::WriteFile(source, ziptest::TableLike(2000, 5));
        f.a.Options.ShareMode = c.mode;
        // held stays kInvalidOSHandle for Holder::None. The close after the add relies on this to
        // release only a handle that was really opened.
        int held = kInvalidOSHandle;
        if (c.holder != Holder::None) {
            held = OpenOSFile(source, c.holder == Holder::Shared, c.holder == Holder::Exclusive,
                              false, false);
            ASSERT_NE(held, kInvalidOSHandle) << what;
        }
        // Set to -1 when the engine never tried (no ppProcess event came), 1 when its open
        // succeeded, and 0 when it was refused.
        int engineOpened = -1;
        f.a.OnFileProgress = [&](TQXBaseArchiver&, const std::string&, double, TQXProcessOperation,
                                 TQXProgressPhase phase, bool&) {
            // Only the first ppProcess event attempts an open, so one mid-read probe decides. The
            // handle is closed at once so it cannot change how the archiver's own read goes.
            if (phase != TQXProgressPhase::ppProcess || engineOpened >= 0) return;
            const int fd = OpenOSFile(source, true, false, false, false);
            engineOpened = fd != kInvalidOSHandle ? 1 : 0;
            if (fd != kInvalidOSHandle) CloseOSFile(fd);
        };
        int native = 0;
        f.a.OnProcessFileFailure = [&](TQXBaseArchiver&, const std::string&, TQXProcessOperation,
                                       int n, int, const std::string&, TQXAction& action) {
            native = n;
            // Ignore lets a refused item be skipped while the batch goes on. The skip surfaces as
            // EQXBatchIncomplete, which is swallowed below because the item count and native error
            // are what this case checks.
            action = TQXAction::fxaIgnore;
        };
        f.a.OpenArchive(kCreateMode);
        try {
            f.a.AddFiles("tabela.dat");
        } catch (const EQXBatchIncomplete&) {
        }
        if (held != kInvalidOSHandle) CloseOSFile(held);
        EXPECT_EQ(native, c.native) << what;
        // The archive holds the item exactly when no failure was reported: one item for a native
        // error of 0, none otherwise.
        EXPECT_EQ(f.a.ItemCount(), c.native == 0 ? 1 : 0) << what;
        // engineOpened is compared only for items that were archived, the ones whose data was
        // read.
        if (c.native == 0) {
            EXPECT_EQ(engineOpened, c.engineOpensMeanwhile ? 1 : 0) << what;
        }
        // The archiver's lock went with its read: the engine opens the file exclusively now.
        const int after = OpenOSFile(source, false, true, false, false);
        EXPECT_NE(after, kInvalidOSHandle) << what;
        if (after != kInvalidOSHandle) CloseOSFile(after);
    }
}

// Adds a single item and checks the end record and its one central entry field by field against
// the ZIP layout.
TEST(ZipRecords, EndRecordAndCentralEntriesByteForByte) {
    Fixture f;
    ziptest::WriteFile(f.data / "x.dat", "hello hello hello");
    f.a.OpenArchive(kCreateMode);
    f.a.AddFiles("x.dat");
    const std::string b = ziptest::ReadFile(f.a.FileName);
    // With no archive comment the end record is the file's last 22 bytes. The zero comment length
    // read at end + 20 confirms this.
    const std::size_t end = b.size() - 22;
    EXPECT_EQ(U32(b, end), 0x06054B50u);
    // Disk numbers are 0, and the entry count on this disk and in total is 1: a single-volume
    // archive of one item.
    EXPECT_EQ(U16(b, end + 4), 0);
    EXPECT_EQ(U16(b, end + 6), 0);
    EXPECT_EQ(U16(b, end + 8), 1);
    EXPECT_EQ(U16(b, end + 10), 1);
    const std::uint32_t dirSize = U32(b, end + 12);
    const std::uint32_t dirAt = U32(b, end + 16);
    // One central entry takes 46 fixed bytes plus the 5-byte name "x.dat", with no extra field and
    // no comment.
    EXPECT_EQ(dirSize, 46u + 5u);
    // The directory must end exactly where the end record begins, leaving no bytes between them.
    EXPECT_EQ(dirAt + dirSize, end);
    EXPECT_EQ(U16(b, end + 20), 0);
    EXPECT_EQ(U32(b, dirAt), 0x02014B50u);
    EXPECT_EQ(U16(b, dirAt + 4), 20);           // version made by
    EXPECT_EQ(U16(b, dirAt + 6), 20);           // version needed
    EXPECT_EQ(U16(b, dirAt + 8), 0);            // flags
    EXPECT_EQ(U16(b, dirAt + 10), 8);           // method
    // The item is the first one, so its local header sits at file offset 0. The CRC and compressed
    // size therefore lie at offsets 14 and 18 of the file itself.
    EXPECT_EQ(U32(b, dirAt + 16), U32(b, 14));  // CRC as in the local header
    EXPECT_EQ(U32(b, dirAt + 20), U32(b, 18));
    // 17 is the length of "hello hello hello", the uncompressed size.
    EXPECT_EQ(U32(b, dirAt + 24), 17u);
    EXPECT_EQ(U16(b, dirAt + 28), 5);
    // Extra length, comment length, disk start and internal attributes are all zero, and the local
    // header offset at +42 is 0 for the first item.
    EXPECT_EQ(U16(b, dirAt + 30), 0);
    EXPECT_EQ(U16(b, dirAt + 32), 0);
    EXPECT_EQ(U16(b, dirAt + 34), 0);
    EXPECT_EQ(U16(b, dirAt + 36), 0);
    EXPECT_EQ(U32(b, dirAt + 38), 0x20u);
    EXPECT_EQ(U32(b, dirAt + 42), 0u);
    EXPECT_EQ(b.substr(dirAt + 46, 5), "x.dat");
    // Time and date are compared between the local and central records, never against a clock, so
    // the result does not depend on when the run happens.
    EXPECT_EQ(U16(b, 10), U16(b, dirAt + 12));  // time
    EXPECT_EQ(U16(b, 12), U16(b, dirAt + 14));  // date
}

// Three names exercise the name forms: one with accented Latin letters, one CJK character, and one
// euro sign that the inline comment says has no OEM form.
TEST(ZipRecords, NamesAndTheirCodePages) {
    Fixture f;
    ziptest::WriteFile(f.data / "a\xC3\xA7\xC3\xA3o.dat", "c");  // ação: OEM bytes
    ziptest::WriteFile(f.data / "\xE4\xB8\xAD.dat", "cjk");      // UTF-8, bit 11
    ziptest::WriteFile(f.data / "\xE2\x82\xAC.dat", "euro");     // no OEM form: UTF-8
    f.a.OpenArchive(kCreateMode);
    f.a.AddFiles("*.dat");
    const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
    ASSERT_TRUE(py.ok) << py.message;
    ASSERT_EQ(py.entries.size(), 3u);
    struct Expect {
        std::string name, rawHex;
        int flags;
    };
    // Listed in the order the reader reports the entries. rawHex holds the stored name bytes, and
    // flags 0x800 is bit 11, the ZIP flag marking a name as UTF-8.
    const Expect expected[] = {
        {"a\xC3\xA7\xC3\xA3o.dat", "6187c66f2e646174", 0},
        {"\xE2\x82\xAC.dat", "e282ac2e646174", 0x800},
        {"\xE4\xB8\xAD.dat", "e4b8ad2e646174", 0x800},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(py.entries[i].name, expected[i].name) << i;
        EXPECT_EQ(py.entries[i].rawHex, expected[i].rawHex) << i;
        EXPECT_EQ(py.entries[i].flags, expected[i].flags) << i;
    }
    // The local headers carry the same flags and bytes.
    const std::string b = ziptest::ReadFile(f.a.FileName);
    // Each local header's flags must equal its central entry's flags, bit 11 included, or tools
    // that read only one of the two records would decode the name differently.
    for (const auto& e : py.entries) EXPECT_EQ(U16(b, e.headerOffset + 6), e.flags) << e.name;
    const ziptest::ToolResult unzip = ziptest::UnzipTest(f.a.FileName);
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
    EXPECT_EQ(ziptest::VerifyRecords(f.a.FileName), "");
}

// With OEMFileNames off, the accented name goes out as single bytes without the UTF-8 flag. Both
// version fields are checked, and three separate readers must accept the result.
TEST(ZipRecords, AnsiNamesWhenOemNamesAreOff) {
    Fixture f;
    f.a.Options.OEMFileNames = false;
    ziptest::WriteFile(f.data / "a\xC3\xA7\xC3\xA3o.dat", "ansi");
    f.a.OpenArchive(kCreateMode);
    f.a.AddFiles("*.dat");
    const std::string b = ziptest::ReadFile(f.a.FileName);
    EXPECT_EQ(U16(b, 4), 0x0B14);  // local version needed
    EXPECT_EQ(U16(b, 6), 0);
    // The name starts right after the 30-byte local header. It is 8 bytes because ç and ã each
    // take one byte in this form: a, ç, ã, o, then ".dat".
    EXPECT_EQ(b.substr(30, 8), "a\xE7\xE3o.dat");  // CP1252 bytes, not code page 850
    EXPECT_EQ(ziptest::VerifyRecords(f.a.FileName), "");
    // The directory offset is read from the end record, which holds no comment here, at 22 bytes
    // from the end plus 16.
    const std::size_t dirAt = U32(b, b.size() - 22 + 16);
    EXPECT_EQ(U16(b, dirAt + 4), 0x0B14);
    EXPECT_EQ(U16(b, dirAt + 6), 0x0B14);
    const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
    ASSERT_TRUE(py.ok) << py.message;
    const ziptest::ToolResult unzip = ziptest::UnzipTest(f.a.FileName);
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
    // zipinfo must accept the version fields as well as unzip.
    const ziptest::ToolResult info = ziptest::ZipInfo(f.a.FileName);
    EXPECT_EQ(info.exitCode, 0) << info.output;
}

TEST(ZipRecords, ANameTooLongForItsFormFailsInsteadOfBeingCut) {
    Fixture f;
    std::string longName;
    // Seventy copies of a 3-byte UTF-8 character.
    for (int i = 0; i < 70; ++i) longName += "\xE4\xB8\xAD";  // 210 bytes of UTF-8
    // The first 150 bytes name a folder, and 120 bytes plus ".dat" name the file inside it. The
    // stored name is therefore 275 bytes, while ok.dat in the same batch stays short.
    const std::string folder = f.data / (longName.substr(0, 150) + "/");
    ziptest::MakeFolder(folder);
    ziptest::WriteFile(folder + longName.substr(0, 120) + ".dat", "x");  // stored: 150+1+120+4
    ziptest::WriteFile(f.data / "ok.dat", "fine");
    std::vector<int> natives;
    f.a.OnProcessFileFailure = [&](TQXBaseArchiver&, const std::string&, TQXProcessOperation,
                                   int native, int, const std::string&, TQXAction& action) {
        natives.push_back(native);
        action = TQXAction::fxaIgnore;
    };
    f.a.OpenArchive(kCreateMode);
    try {
        f.a.AddFiles("*.dat");
        // Reached only if AddFiles returns normally, which would mean the skipped item went
        // unreported.
        FAIL() << "an item was left out without telling the caller";
    } catch (const EQXBatchIncomplete& e) {
        // An ignored item leaves the archive as written (Restored is false), and the exception
        // carries the skipped item's name.
        EXPECT_FALSE(e.Restored());
        ASSERT_EQ(e.SkippedItems().size(), 1u);
        EXPECT_NE(e.SkippedItems()[0].find(".dat"), std::string::npos);
    }
    // Exactly one failure is reported, with native error 61, and only for the long name; ok.dat is
    // archived normally.
    EXPECT_EQ(natives, std::vector<int>{61});
    const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
    ASSERT_TRUE(py.ok) << py.message;
    ASSERT_EQ(py.entries.size(), 1u);
    EXPECT_EQ(py.entries[0].name, "ok.dat");
    EXPECT_EQ(ziptest::UnzipTest(f.a.FileName).exitCode, 0);
}

TEST(ZipRecords, Zip64AlwaysAndUnicodeNames) {
    Fixture f;
    ziptest::WriteFile(f.data / "s.dat", "small item");
    // zmAlways forces Zip64 fields even for this 10-byte item, and UnicodeFilenames adds a further
    // extra field after the Zip64 one.
    f.a.Zip64Mode = TZip64Mode::zmAlways;
    f.a.UnicodeFilenames = true;
    f.a.OpenArchive(kCreateMode);
    f.a.AddFiles("s.dat");
    const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
    ASSERT_TRUE(py.ok) << py.message;
    ASSERT_EQ(py.entries.size(), 1u);
    // 45 is the version needed for Zip64 records.
    EXPECT_EQ(py.entries[0].versionNeeded, 45);
    EXPECT_EQ(py.entries[0].size, 10u);
    EXPECT_EQ(py.entries[0].extraLength, 28 + 12 + 2 * 5);
    const std::string b = ziptest::ReadFile(f.a.FileName);
    // Both 32-bit sizes in the local header hold 0xFFFFFFFF, so readers take the real sizes from
    // the Zip64 field instead.
    EXPECT_EQ(U32(b, 18), 0xFFFFFFFFu);  // sizes in the local Zip64 field
    EXPECT_EQ(U32(b, 22), 0xFFFFFFFFu);
    // The first 20 bytes are the Zip64 field: its 2-byte id and 2-byte size, followed by the 16
    // data bytes checked below, which hold the two 8-byte sizes and no offset.
    EXPECT_EQ(U16(b, 28), 20 + 12 + 10);
    EXPECT_EQ(U16(b, 30 + 5), 1);  // Zip64 field first after the name
    EXPECT_EQ(U16(b, 30 + 5 + 2), 16);
    // The second field begins 20 bytes after the first, right after the Zip64 field.
    EXPECT_EQ(U16(b, 30 + 5 + 20), 0x554E);
    EXPECT_EQ(ziptest::UnzipTest(f.a.FileName).exitCode, 0);
    EXPECT_EQ(ziptest::VerifyRecords(f.a.FileName), "");

    // Read back by the archiver itself: names, sizes, CRCs, offsets and attributes.
    TTolvarek r;
    r.FileName = f.a.FileName;
    f.a.CloseArchiveFile();
    r.OpenArchive(kOpenReadOnly);
    ASSERT_EQ(r.ItemCount(), 1);
    // The archiver reads the entry back itself, and what it reports must agree with both the
    // Python reader and the bytes on disk.
    const TDirItem item = r.DirManager()->Directory.Get(0);
    EXPECT_EQ(item.StoredName, "s.dat");
    EXPECT_EQ(item.UncompressedSize(), 10u);
    EXPECT_EQ(item.Header.CRC32, py.entries[0].crc);
    EXPECT_EQ(item.LocalOffset(), 0u);
    // 0x20 matches the external attributes seen in the plain single-item archive.
    EXPECT_EQ(item.Header.ExternalAttributes, 0x20u);
}

TEST(ZipRecords, TheRecordCheckerCatchesMismatches) {
    // The independent checker used throughout must itself see a local header that disagrees
    // with its central entry, a flagged data descriptor, dead space and a wrong directory offset.
    Fixture f;
    ziptest::WriteFile(f.data / "a.dat", "some data for the checker");
    f.a.OpenArchive(kCreateMode);
    f.a.AddFiles("a.dat");
    f.a.CloseArchiveFile();
    const std::string good = ziptest::ReadFile(f.a.FileName);
    ASSERT_EQ(ziptest::VerifyRecords(f.a.FileName), "");
    // The directory offset comes from the end record of the unpatched archive. The patches below
    // use it to reach the central entry's fields.
    const std::size_t dirAt = U32(good, good.size() - 22 + 16);
    struct Case {
        const char* what;
        std::function<void(std::string&)> patch;
        const char* expected;
    };
    const Case cases[] = {
        {"local CRC", [](std::string& b) { b[14] ^= 1; }, "local CRC"},
        {"local time", [](std::string& b) { b[10] ^= 1; }, "local time"},
        {"data descriptor flag", [&](std::string& b) { b[6] |= 8, b[dirAt + 8] |= 8; },
         "data descriptor"},
        {"dead space before the directory",
         [&](std::string& b) {
             // Inserting one byte before the directory shifts it by one. Only the low byte of the
             // offset is rewritten, which suffices while dirAt + 1 stays below 256. After the
             // insert b.size() has grown by one, so size - 22 + 16 still lands on the end record's
             // offset field.
             b.insert(dirAt, "X");
             b[b.size() - 22 + 16] = static_cast<char>(dirAt + 1);
         },
         "does not end where"},
        {"directory offset", [](std::string& b) { b[b.size() - 22 + 16] ^= 1; }, "end record"},
    };
    for (const auto& c : cases) {
        // Each case patches a fresh copy of the good bytes, so the patches never accumulate.
        std::string b = good;
        c.patch(b);
        ziptest::WriteFile(f.a.FileName, b);
        // Each case passes when the checker's report contains the expected phrase, so other
        // problems reported alongside it do not fail the case.
        EXPECT_NE(ziptest::VerifyRecords(f.a.FileName).find(c.expected), std::string::npos)
            << c.what << ": " << ziptest::VerifyRecords(f.a.FileName);
    }
}

TEST(ZipRecords, DamagedDirectoriesAreRefusedAndTheFileLeftAlone) {
    // Each case patches one archive written by the archiver; opening it must fail with native
    // error 48 and leave the file unchanged, since a later batch would cut and copy at the
    // offsets the directory gives.
    struct Case {
        const char* what;
        TZip64Mode mode;
        std::function<void(std::string& b, std::size_t dirAt)> patch;
    };
    // Writes v little-endian at offset at, low byte first, the counterpart of U32.
    auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    };
    const Case cases[] = {
        {"local header beyond the file", TZip64Mode::zmDisabled,
         [&](std::string& b, std::size_t dirAt) { put32(b, dirAt + 42, 0x7FFFFFF0u); }},
        {"local header inside the directory", TZip64Mode::zmDisabled,
         [&](std::string& b, std::size_t dirAt) {
             // Points 10 bytes before the directory's start, into the item's data, where no local
             // header begins.
             put32(b, dirAt + 42, static_cast<std::uint32_t>(dirAt - 10));
         }},
        {"first item's offset at no local header", TZip64Mode::zmDisabled,
         [&](std::string& b, std::size_t dirAt) { put32(b, dirAt + 42, 5); }},
        {"first item's header naming past the directory", TZip64Mode::zmDisabled,
         [&](std::string& b, std::size_t) { b[26] = b[27] = '\x0F'; }},
        {"Zip64 field without the offset it promises", TZip64Mode::zmAlways,
         [&](std::string& b, std::size_t dirAt) {
             // The first central entry's extra field starts after its 46 fixed bytes and the
             // 5-byte name.
             const std::size_t field = dirAt + 46 + 5;  // after the name "a.dat"
             ASSERT_EQ(U16(b, field), 1);
             ASSERT_EQ(U16(b, field + 2), 24);
             b[field + 2] = 16;  // the last 8 bytes now read as two empty fields
         }},
    };
    for (const auto& c : cases) {
        Fixture f;
        ziptest::WriteFile(f.data / "a.dat", "some data");
        f.a.Zip64Mode = c.mode;
        f.a.OpenArchive(kCreateMode);
        f.a.AddFiles("a.dat");
        f.a.CloseArchiveFile();
        std::string b = ziptest::ReadFile(f.a.FileName);
        // When the end record's offset is 0xFFFFFFFF, the real offset is read from the Zip64 end
        // record. That record sits before the 20-byte locator and the 22-byte end record, is 56
        // bytes long, and holds the directory offset at +48.
        const std::size_t dirAt = U32(b, b.size() - 22 + 16) == 0xFFFFFFFFu
                                      ? U32(b, b.size() - 22 - 20 - 56 + 48)
                                      : U32(b, b.size() - 22 + 16);
        // Confirms that dirAt really points at a central entry before any patch writes relative to
        // it.
        ASSERT_EQ(U32(b, dirAt), 0x02014B50u) << c.what;
        c.patch(b, dirAt);
        ziptest::WriteFile(f.a.FileName, b);
        TTolvarek r;
        r.FileName = f.a.FileName;
        r.BaseDir = f.data.Path();
        r.Zip64Mode = c.mode;
        int native = 0;
        try {
            r.OpenArchive(kOpenReadWriteExclusive);
            r.AddFiles("a.dat");  // replaces the first item: the commit copies from its offset
        } catch (const EQXException& e) {
            native = e.NativeError();
        }
        // Either the open or the add must throw with native error 48. If neither throws, native
        // stays 0 and the check fails.
        EXPECT_EQ(native, 48) << c.what;
        EXPECT_FALSE(r.IsOpen()) << c.what;
        // The patched bytes must still be on disk unchanged: nothing was cut, copied or rewritten
        // from the damaged offsets.
        EXPECT_TRUE(ziptest::ReadFile(f.a.FileName) == b) << c.what << ": the file was changed";
    }
}

TEST(ZipRecords, LongUtf8NamesOfAnotherWritersArchiveStayWhole) {
    // An archive written elsewhere may hold UTF-8 names longer than this writer's limit for new
    // items; appending to it must not cut them in the directory while the local headers keep them.
    Fixture f;
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "\xE4\xB8\xAD";  // 300 bytes of UTF-8
    // Python's zipfile writes a name of 100 copies of U+4E2D (300 bytes in UTF-8) plus ".txt", and
    // then a short name.
    const ziptest::ToolResult made = ziptest::Python(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('\\u4e2d' * 100 + '.txt', 'long name')\n"
        "    z.writestr('short.txt', 'short')\n",
        f.a.FileName);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ziptest::WriteFile(f.data / "new.dat", "appended");
    f.a.OpenArchive(kOpenReadWriteExclusive);
    // Both existing items must be read before appending, long name included.
    ASSERT_EQ(f.a.ItemCount(), 2);
    f.a.AddFiles("new.dat");
    f.a.CloseArchiveFile();
    const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
    ASSERT_TRUE(py.ok) << py.message;
    ASSERT_EQ(py.entries.size(), 3u);
    // The long name comes back whole from the rewritten directory, and the new item is listed
    // third.
    EXPECT_EQ(py.entries[0].name, longName + ".txt");
    EXPECT_EQ(py.entries[2].name, "new.dat");
    const ziptest::ToolResult unzip = ziptest::UnzipTest(f.a.FileName);
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
}

TEST(ZipRecords, ItemsBeyondFourGibibytes) {
    // A large self-extractor stub is stood in for by a sparse file: the batch starts writing at
    // 4 GiB + 100, so the item's local header offset and the directory need Zip64. Without
    // Zip64 the item fails with native error 43 before anything is written.
    const std::uint64_t stub = 0x100000000ull + 100;
    for (const TZip64Mode mode : {TZip64Mode::zmAuto, TZip64Mode::zmDisabled}) {
        Fixture f;
        ziptest::WriteFile(f.data / "far.dat", "far away data");
        f.a.Zip64Mode = mode;
        f.a.OpenArchive(kCreateMode);
        // Grows the archive file to stub bytes before any item is written. StubSize then tells the
        // directory manager that the ZIP data begins after them.
        f.a.ArchiveStream()->SetSize(static_cast<std::int64_t>(stub));
        f.a.DirManager()->StubSize = static_cast<std::int64_t>(stub);
        std::string message;
        f.a.OnProcessFileFailure = [&](TQXBaseArchiver&, const std::string&, TQXProcessOperation,
                                       int, int, const std::string& text, TQXAction& action) {
            message = text;
            action = TQXAction::fxaIgnore;
        };
        // Only the refusal is checked for zmDisabled. continue skips the byte checks, since the
        // item count shows nothing was archived.
        if (mode == TZip64Mode::zmDisabled) {
            EXPECT_THROW(f.a.AddFiles("far.dat"), EQXBatchIncomplete);
            EXPECT_EQ(message, "Archiver: Cannot compress file '" + f.data / "far.dat" +
                                   "'. Zip64 mode is not enabled - Native error: 00043");
            EXPECT_EQ(f.a.ItemCount(), 0);
            continue;
        }
        f.a.AddFiles("far.dat");
        f.a.CloseArchiveFile();
        EXPECT_EQ(message, "");
        std::string tail;
        {
            // Reads only the bytes after the stub, so the checks below use offsets relative to the
            // ZIP data.
            platform::TFileStream in(f.a.FileName, platform::fmOpenRead);
            in.SetPosition(static_cast<std::int64_t>(stub));
            tail.resize(static_cast<std::size_t>(in.Size() - static_cast<std::int64_t>(stub)));
            ASSERT_EQ(in.Read(tail.data(), static_cast<std::int64_t>(tail.size())),
                      static_cast<std::int64_t>(tail.size()));
        }
        // Local header: version 45, no Zip64 field (the sizes fit), real sizes.
        EXPECT_EQ(U32(tail, 0), 0x04034B50u);
        EXPECT_EQ(U16(tail, 4), 45);
        // 13 is the length of "far away data".
        EXPECT_EQ(U32(tail, 22), 13u);
        // The extra length is 0, so the local header holds no Zip64 field even though the central
        // entry needs one.
        EXPECT_EQ(U16(tail, 28), 0);
        // Central entry: offset 0xFFFFFFFF, a Zip64 field with the offset alone.
        const std::size_t dir = 30 + 7 + U32(tail, 18);
        EXPECT_EQ(U32(tail, dir), 0x02014B50u);
        EXPECT_EQ(U16(tail, dir + 4), 45);
        EXPECT_EQ(U16(tail, dir + 6), 45);
        EXPECT_EQ(U32(tail, dir + 24), 13u);
        // The local header offset no longer fits in 32 bits, so the central entry holds 0xFFFFFFFF
        // and defers to its Zip64 field.
        EXPECT_EQ(U32(tail, dir + 42), 0xFFFFFFFFu);
        // 12 bytes of extra data: the 4-byte field header and a single 8-byte value.
        EXPECT_EQ(U16(tail, dir + 30), 12);
        EXPECT_EQ(U16(tail, dir + 46 + 7), 1);
        EXPECT_EQ(U16(tail, dir + 46 + 7 + 2), 8);
        // The 8-byte offset read in halves, low word 100 and high word 1, which is 0x100000000 +
        // 100, the stub.
        EXPECT_EQ(U32(tail, dir + 46 + 7 + 4), 100u);
        EXPECT_EQ(U32(tail, dir + 46 + 7 + 8), 1u);
        // Zip64 end record, locator, end record deferring to them.
        const std::size_t rec = dir + 46 + 7 + 12;
        EXPECT_EQ(U32(tail, rec), 0x06064B50u);
        // 44 is the record's size counted after its signature and size field: 56 - 12.
        EXPECT_EQ(U32(tail, rec + 4), 44u);
        EXPECT_EQ(U32(tail, rec + 32), 1u);
        EXPECT_EQ(U32(tail, rec + 40), 46u + 7 + 12);
        // Only the low 32 bits of the 64-bit directory offset stub + dir are compared.
        EXPECT_EQ(U32(tail, rec + 48), static_cast<std::uint32_t>(stub + dir));
        EXPECT_EQ(U32(tail, rec + 52), 1u);
        // The locator follows the 56-byte record, and at +8 it holds that record's absolute
        // offset.
        EXPECT_EQ(U32(tail, rec + 56), 0x07064B50u);
        EXPECT_EQ(U32(tail, rec + 56 + 8), static_cast<std::uint32_t>(stub + rec));
        EXPECT_EQ(U32(tail, rec + 56 + 16), 1u);
        const std::size_t end = rec + 56 + 20;
        // The plain end record comes after the 20-byte locator. Its count of 1 fits, but its
        // directory offset is 0xFFFFFFFF, so readers take the offset from the Zip64 record.
        EXPECT_EQ(U32(tail, end), 0x06054B50u);
        EXPECT_EQ(U16(tail, end + 8), 1);
        EXPECT_EQ(U32(tail, end + 12), 46u + 7 + 12);
        EXPECT_EQ(U32(tail, end + 16), 0xFFFFFFFFu);
        // Nothing may follow the end record.
        EXPECT_EQ(tail.size(), end + 22);
        const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
        ASSERT_TRUE(py.ok) << py.message;
        ASSERT_EQ(py.entries.size(), 1u);
        EXPECT_EQ(py.entries[0].headerOffset, stub);
    }
}

TEST(ZipRecords, SixtyFiveThousandItemsGetZip64EndRecords) {
    TempFolder out;
    TTolvarek a;
    a.FileName = out / "many.zip";
    a.OpenArchive(kCreateMode);
    TQXDirManager& m = *a.DirManager();
    // 65535 folder entries are put straight into the directory without any sources, then written
    // out with WriteCentralDirectory.
    m.Directory.SetCount(65535);
    for (std::int32_t i = 0; i < 65535; ++i) {
        TDirItem item;
        item.Header.Signature = kCentralHeaderSignature;
        item.Header.VersionNeeded = item.Header.VersionMadeBy = 20;
        item.Header.ExternalAttributes = faDirectory;
        item.Header.Flags = kFlagFolder;
        item.StoredName = "d" + std::to_string(i) + "/";
        m.Directory.Put(i, item);
    }
    m.WriteCentralDirectory(true, a.ArchiveStream());
    const std::string b = ziptest::ReadFile(a.FileName);
    const std::size_t end = b.size() - 22;
    // Both 16-bit counts hold 0xFFFF, so the real count has to come from the Zip64 end record that
    // precedes the locator.
    EXPECT_EQ(U16(b, end + 8), 0xFFFF);
    EXPECT_EQ(U16(b, end + 10), 0xFFFF);
    EXPECT_EQ(U32(b, end - 20), 0x07064B50u);       // locator
    EXPECT_EQ(U32(b, end - 20 - 56), 0x06064B50u);  // Zip64 end record
    // Python must count all 65535 entries, which it can only get from the Zip64 end record.
    const ziptest::ToolResult count = ziptest::Python(
        "import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))", a.FileName);
    EXPECT_EQ(count.output, "65535\n");
    // The manager keeps copies of both records as written, and as read when the archive is
    // opened again.
    const std::string written = b.substr(end - 20 - 56, 56 + 20);
    // Concatenates the manager's copies of the two records in file order, so they can be compared
    // with the bytes written.
    auto copies = [](const TQXDirManager& manager) {
        return std::string(manager.Zip64EndRecord.begin(), manager.Zip64EndRecord.end()) +
               std::string(manager.Zip64Locator.begin(), manager.Zip64Locator.end());
    };
    EXPECT_TRUE(copies(m) == written);
    a.CloseArchiveFile();

    ziptest::WriteFile(out / "a.txt", "one small file");
    // Info-ZIP's zip with -fz forces Zip64 records even for one small file, which gives an archive
    // made by another writer.
    const ziptest::ToolResult made =
        ziptest::RunCommand("cd " + ziptest::Quote(out.Path()) + " && zip -q -fz forced.zip a.txt");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string f = ziptest::ReadFile(out / "forced.zip");
    // Finds that archive's Zip64 end record by its signature.
    const std::size_t recAt = f.find(std::string("PK\x06\x06", 4));
    ASSERT_NE(recAt, std::string::npos);
    a.FileName = out / "forced.zip";
    a.OpenArchive(kOpenReadOnly);
    EXPECT_TRUE(a.DirManager()->HasZip64);
    // After opening, the manager's copies must equal the bytes found in the file.
    EXPECT_TRUE(copies(*a.DirManager()) == f.substr(recAt, 56 + 20));
}

TEST(Commit, MovedSourcesAreRemovedOnceTheArchiveIsComplete) {
    // Items moved into the archive (a batch of AddFiles whose items are then marked as moves):
    // their sources go once the archive is complete; a source that cannot go is handed to the
    // failure decision (native error 27 for a file, 60 for a folder) and named to the caller.
    enum class Block { None, FileAtEnd, FileAtStart };
    // blocked is a path relative to data. answers are given to the failure handler in order.
    // failures lists each expected (native error, relative name) pair. entries is the count in the
    // finished archive, and incomplete says whether EndUpdate must throw.
    struct Case {
        const char* what;
        const char* mask;
        const char* exclusion;
        const char* blocked;  // source replaced by a folder at the item's end (or start)
        Block block;
        std::vector<TQXAction> answers;
        std::vector<std::pair<int, std::string>> failures;  // native error, relative path
        std::vector<std::string> left;                      // sources still there afterwards
        std::size_t entries;
        bool incomplete;
    };
    // In the folder case *.* with *.txt excluded yields a.dat, b.dat, sub/c.dat and the folder
    // sub, four entries; sub cannot go because keep.txt stays, so its removal fails with 60. With
    // FileAtStart, b.dat is already a folder when its item starts, so it fails with 33 and only
    // two entries are written.
    const Case cases[] = {
        {"every source goes", "*.dat", "", "", Block::None, {}, {}, {"sub/keep.txt"}, 3, false},
        {"a file that cannot go, ignored",
         "*.dat",
         "",
         "b.dat",
         Block::FileAtEnd,
         {TQXAction::fxaIgnore},
         {{27, "b.dat"}},
         {"b.dat", "sub/keep.txt"},
         3,
         true},
        {"retried once the cause is gone",
         "*.dat",
         "",
         "b.dat",
         Block::FileAtEnd,
         {TQXAction::fxaRetry},
         {{27, "b.dat"}},
         {"sub/keep.txt"},
         3,
         false},
        {"abort leaves every source not yet removed",
         "*.dat",
         "",
         "a.dat",
         Block::FileAtEnd,
         {TQXAction::fxaAbort},
         {{27, "a.dat"}},
         {"a.dat", "b.dat", "sub/c.dat", "sub/keep.txt"},
         3,
         true},
        {"a folder that still holds a file",
         "*.*",
         "*.txt",
         "",
         Block::None,
         {TQXAction::fxaIgnore},
         {{60, "sub"}},
         {"sub/keep.txt"},
         4,
         true},
        {"an item that was not archived keeps its source",
         "*.dat",
         "",
         "b.dat",
         Block::FileAtStart,
         {TQXAction::fxaIgnore},
         {{33, "b.dat"}},
         {"b.dat", "sub/keep.txt"},
         2,
         true},
    };
    for (const Case& c : cases) {
        Fixture f;
        ziptest::MakeFolder(f.data / "sub");
        for (const char* name : {"a.dat", "b.dat", "sub/c.dat", "sub/keep.txt"})
            ziptest::WriteFile(f.data / name, std::string("content of ") + name);
        const std::string blocked = f.data / c.blocked;
        // Turns the source into a folder that holds a file, so removing it as a file fails.
        auto blockSource = [&] {
            ::unlink(blocked.c_str());
            ziptest::MakeFolder(blocked);
            ziptest::WriteFile(blocked + "/inside", "x");
        };
        f.a.OnFileProgress = [&](TQXBaseArchiver&, const std::string& name, double,
                                 TQXProcessOperation, TQXProgressPhase phase, bool&) {
            const bool end = phase == TQXProgressPhase::ppEnd;
            const bool start = phase == TQXProgressPhase::ppStart;
            // At ppEnd the item's data has been read, so it is archived and only its removal can
            // fail. At ppStart it has not been read, so the add itself fails.
            if (name == blocked && ((c.block == Block::FileAtEnd && end) ||
                                    (c.block == Block::FileAtStart && start))) {
                blockSource();
            }
        };
        std::vector<std::pair<int, std::string>> failures;
        std::size_t answered = 0;
        f.a.OnProcessFileFailure = [&](TQXBaseArchiver&, const std::string& name,
                                       TQXProcessOperation operation, int native, int,
                                       const std::string&, TQXAction& action) {
            EXPECT_EQ(operation, TQXProcessOperation::poMove) << c.what;
            // Names arrive as full paths. The data prefix is cut off and a folder's trailing slash
            // dropped, so "sub/" compares as "sub".
            std::string relative = name.substr(f.data.Path().size());
            if (!relative.empty() && relative.back() == '/') relative.pop_back();
            failures.emplace_back(native, relative);
            // Answers are used in order. Once they run out the handler answers Abort.
            action = answered < c.answers.size() ? c.answers[answered++] : TQXAction::fxaAbort;
            if (action == TQXAction::fxaRetry) {
                // On Retry the blocking folder goes and a plain file comes back, so the next
                // removal attempt succeeds.
                std::filesystem::remove_all(blocked);
                ziptest::WriteFile(blocked, "back as a file");
            }
        };
        f.a.OpenArchive(kCreateMode);
        // BeginUpdate keeps the batch open so its items can be marked as moves before EndUpdate
        // commits them.
        f.a.BeginUpdate();
        f.a.AddFiles(c.mask, kDefaultSearchAttr, c.exclusion);
        for (std::int32_t i = 0; i < f.a.ItemCount(); ++i) {
            TDirItem& item = f.a.DirManager()->Directory.ItemAt(i);
            // Only items still pending, the ones this batch added, become moves.
            if (item.Pending) item.Operation = TQXProcessOperation::poMove;
        }
        bool incomplete = false;
        try {
            f.a.EndUpdate();
        } catch (const EQXBatchIncomplete& e) {
            incomplete = true;
            EXPECT_FALSE(e.Restored()) << c.what << ": the archive is kept as written";
        }
        EXPECT_EQ(incomplete, c.incomplete) << c.what;
        EXPECT_EQ(failures, c.failures) << c.what;
        std::vector<std::string> left;
        for (const char* name : {"a.dat", "b.dat", "sub/c.dat", "sub/keep.txt"})
            if (std::filesystem::exists(f.data / name)) left.push_back(name);
        EXPECT_EQ(left, c.left) << c.what;
        // sub must exist whenever keep.txt is left. Every case lists keep.txt last and keeps it,
        // so sub is expected to survive in all of them.
        EXPECT_EQ(std::filesystem::exists(f.data / "sub"),
                  !c.left.empty() && c.left.back() == "sub/keep.txt")
            << c.what;
        f.a.CloseArchiveFile();
        const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
        ASSERT_TRUE(py.ok) << c.what << ": " << py.message;
        EXPECT_EQ(py.entries.size(), c.entries) << c.what;
        EXPECT_EQ(ziptest::UnzipTest(f.a.FileName).exitCode, 0) << c.what;
    }
}

TEST(Commit, MovedSourcesOfASplitArchiveWaitForItsVolumes) {
    // A split archive is written whole first and then spread over its volumes: the moved
    // sources go only once the volumes exist, and stay when they cannot be written.
    for (const bool volumesWritable : {true, false}) {
        Fixture f;
        for (const char* name : {"a.dat", "b.dat"})
            ziptest::WriteFile(f.data / name, ziptest::RandomBytes(50000, 7));
        // Volumes in a folder that does not exist cannot be written.
        f.a.FileName = volumesWritable ? f.out / "s.zip" : f.out / "missing/s.zip";
        ziptest::SetVolumes(f.a, TQXSpanningMode::smSplitting);
        f.a.OpenArchive(kCreateMode);
        f.a.BeginUpdate();
        f.a.AddFiles("*.dat");
        // Every item becomes a move; in a new archive all of them come from this batch.
        for (std::int32_t i = 0; i < f.a.ItemCount(); ++i)
            f.a.DirManager()->Directory.ItemAt(i).Operation = TQXProcessOperation::poMove;
        bool failed = false;
        try {
            // Either EndUpdate or CloseArchiveFile may throw, so both are inside the try, and any
            // std::exception counts as the failure.
            f.a.EndUpdate();
            f.a.CloseArchiveFile();
        } catch (const std::exception&) {
            failed = true;
        }
        EXPECT_EQ(failed, !volumesWritable);
        for (const char* name : {"a.dat", "b.dat"})
            EXPECT_EQ(std::filesystem::exists(f.data / name), !volumesWritable)
                << name << (volumesWritable ? " moved into the volumes" : " kept");
        if (volumesWritable) {
            // A numbered volume and s.zip must both exist once the sources are gone.
            EXPECT_TRUE(std::filesystem::exists(f.out / "s.z01"));
            EXPECT_TRUE(std::filesystem::exists(f.out / "s.zip"));
        }
    }
}

TEST(Commit, FailuresAreRetriedIgnoredOrAbortedAndTheCallerIsTold) {
    enum class Answer { Ignore, Abort, RetryThenWorks, NoHandler };
    struct Case {
        const char* what;
        Answer answer;
        // With secondBatch set, keep.dat is archived first, so the failure happens in an archive
        // that already holds an item.
        bool secondBatch;
    };
    const Case cases[] = {
        {"ignore in a new archive", Answer::Ignore, false},
        {"abort in a new archive", Answer::Abort, false},
        {"abort in a second batch", Answer::Abort, true},
        {"ignore in a second batch", Answer::Ignore, true},
        {"retry, then the file is back", Answer::RetryThenWorks, true},
        {"no handler and no dialogs", Answer::NoHandler, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        ziptest::WriteFile(f.data / "keep.dat", ziptest::TableLike(50, 1));
        ziptest::WriteFile(f.data / "vanishing.idx", "soon gone");
        f.a.OpenArchive(kCreateMode);
        if (c.secondBatch) f.a.AddFiles("*.dat");
        // A new archive that received nothing is an empty archive once the batch ends.
        const std::string before = c.secondBatch ? ziptest::ReadFile(f.a.FileName) : kEmptyArchive;
        const std::int32_t countBefore = f.a.ItemCount();
        // The file goes away between the search and the commit.
        f.a.OnConfirmProcessFile = [&](TQXBaseArchiver&, const std::string& name,
                                       TQXProcessOperation, bool& confirm) {
            confirm = true;
            unlink(name.c_str());
        };
        int calls = 0;
        std::string message;
        if (c.answer != Answer::NoHandler) {
            f.a.OnProcessFileFailure = [&](TQXBaseArchiver&, const std::string& name,
                                           TQXProcessOperation operation, int native, int errorCode,
                                           const std::string& text, TQXAction& action) {
                ++calls;
                message = text;
                // Native error 33 and error code 12, and the handler gets the operation and the
                // full source path.
                EXPECT_EQ(native, 33) << c.what;
                EXPECT_EQ(errorCode, 12) << c.what;
                EXPECT_EQ(operation, TQXProcessOperation::poAdd) << c.what;
                EXPECT_EQ(name, f.data / "vanishing.idx") << c.what;
                switch (c.answer) {
                    case Answer::Ignore:
                        action = TQXAction::fxaIgnore;
                        break;
                    case Answer::Abort:
                        action = TQXAction::fxaAbort;
                        break;
                    // Reached only by RetryThenWorks, which puts the file back before asking for a
                    // retry. For NoHandler no handler is installed at all.
                    default:
                        ziptest::WriteFile(name, "soon gone");
                        action = TQXAction::fxaRetry;
                        break;
                }
            };
        }
        bool incomplete = false, restored = false;
        try {
            f.a.AddFiles("*.idx");
        } catch (const EQXBatchIncomplete& e) {
            incomplete = true;
            restored = e.Restored();
        }
        const std::string after = ziptest::ReadFile(f.a.FileName);
        const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
        EXPECT_TRUE(py.ok) << c.what << ": " << py.message;
        EXPECT_EQ(ziptest::VerifyRecords(f.a.FileName), "") << c.what;
        // No update level may stay open after a failed batch, or the next AddFiles would not
        // commit.
        EXPECT_EQ(f.a.UpdateDepth(), 0) << c.what;
        switch (c.answer) {
            case Answer::Ignore:
                // Ignore reports the batch as incomplete but not restored. Nothing was added, so
                // the file still equals before.
                EXPECT_TRUE(incomplete && !restored) << c.what;
                EXPECT_EQ(calls, 1) << c.what;
                EXPECT_EQ(message, "Archiver: Cannot open file \"" + f.data / "vanishing.idx" +
                                       "\" - Native error: 00033");
                EXPECT_EQ(f.a.ItemCount(), countBefore) << c.what;
                EXPECT_TRUE(after == before) << c.what << ": the same archive as before";
                break;
            case Answer::Abort:
            // NoHandler behaves like Abort. With no handler and no default dialogs the batch is
            // aborted and the archive restored.
            case Answer::NoHandler:
                EXPECT_TRUE(incomplete && restored) << c.what;
                EXPECT_EQ(f.a.ItemCount(), countBefore) << c.what;
                EXPECT_TRUE(after == before) << c.what << ": restored byte for byte";
                break;
            case Answer::RetryThenWorks:
                EXPECT_FALSE(incomplete) << c.what;
                EXPECT_EQ(calls, 1) << c.what;
                EXPECT_EQ(f.a.ItemCount(), countBefore + 1) << c.what;
                EXPECT_EQ(py.entries.size(), static_cast<std::size_t>(countBefore + 1)) << c.what;
                break;
        }
        // The archive goes on working after the failure.
        f.a.OnConfirmProcessFile = nullptr;
        ziptest::WriteFile(f.data / "later.blb", "later");
        f.a.AddFiles("*.blb");
        // The archive still takes an item afterwards: one more than the reader counted.
        EXPECT_EQ(f.a.ItemCount(), py.entries.size() + 1) << c.what;
        EXPECT_EQ(ziptest::UnzipTest(f.a.FileName).exitCode, 0) << c.what;
    }
}

TEST(Commit, AnItemThatFailsHalfWrittenLeavesNoBytesBehind) {
    // b.dat shrinks after its first block was written (native error 34); Ignore must leave
    // a.dat and c.dat back to back, with nothing of b.dat between them.
    Fixture f;
    ziptest::WriteFile(f.data / "a.dat", ziptest::TableLike(200, 1));
    ziptest::WriteFile(f.data / "b.dat", ziptest::TableLike(40000, 2));  // several blocks
    ziptest::WriteFile(f.data / "c.dat", ziptest::TableLike(200, 3));
    // b.dat exceeds two 524288-byte blocks, so its data brings more than one progress event.
    ASSERT_GT(ziptest::ReadFile(f.data / "b.dat").size(), 2u * 524288u);
    int native = 0;
    f.a.OnFileProgress = [&](TQXBaseArchiver&, const std::string& name, double progress,
                             TQXProcessOperation, TQXProgressPhase phase, bool&) {
        // The truncation happens at the first ppProcess event that reports progress above 0, after
        // part of b.dat has been written. At 600000 bytes the file is now shorter than its size
        // when the item started.
        if (ExtractFileName(name) == "b.dat" && phase == TQXProgressPhase::ppProcess &&
            progress > 0) {
            ASSERT_EQ(truncate(name.c_str(), 600000), 0);
        }
    };
    f.a.OnProcessFileFailure = [&](TQXBaseArchiver&, const std::string&, TQXProcessOperation, int n,
                                   int, const std::string&, TQXAction& action) {
        native = n;
        action = TQXAction::fxaIgnore;
    };
    f.a.OpenArchive(kCreateMode);
    EXPECT_THROW(f.a.AddFiles("*.dat"), EQXBatchIncomplete);
    EXPECT_EQ(native, 34);
    EXPECT_EQ(ziptest::VerifyRecords(f.a.FileName), "");
    const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
    ASSERT_TRUE(py.ok) << py.message;
    ASSERT_EQ(py.entries.size(), 2u);
    EXPECT_EQ(py.entries[1].name, "c.dat");
    // c.dat must start right after a.dat: a.dat sits at offset 0 with a 30-byte header, its 5-byte
    // name and no extra field, so no byte of b.dat may remain between them.
    EXPECT_EQ(py.entries[1].headerOffset, 30 + 5 + py.entries[0].compressedSize);
}

TEST(Commit, AnIgnoredUpdateKeepsTheOldItemAndNoTemporaryFile) {
    Fixture f;
    // A temporary folder of its own, so that anything left behind in it is noticed.
    const TempFolder temp;
    f.a.TempDir = temp.Path();
    ziptest::WriteFile(f.data / "a.dat", "old a");
    ziptest::WriteFile(f.data / "b.dat", ziptest::TableLike(200, 1));
    ziptest::WriteFile(f.data / "c.dat", ziptest::TableLike(200, 2));
    f.a.OpenArchive(kCreateMode);
    f.a.AddFiles("*.dat");
    const std::string before = ziptest::ReadFile(f.a.FileName);
    f.a.OnConfirmProcessFile = [&](TQXBaseArchiver&, const std::string& name, TQXProcessOperation,
                                   bool& confirm) {
        confirm = true;
        unlink(name.c_str());  // the new version vanishes before the commit
    };
    f.a.OnProcessFileFailure = [&](TQXBaseArchiver&, const std::string& name,
                                   TQXProcessOperation operation, int, int, const std::string&,
                                   TQXAction& action) {
        EXPECT_EQ(operation, TQXProcessOperation::poUpdate);
        EXPECT_EQ(name, "a.dat");  // an update is named by its stored name
        action = TQXAction::fxaIgnore;
    };
    EXPECT_THROW(f.a.AddFiles("a.dat"), EQXBatchIncomplete);
    // The failed update must leave the archive byte for byte as before, old a.dat included.
    EXPECT_TRUE(ziptest::ReadFile(f.a.FileName) == before);
    const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
    ASSERT_TRUE(py.ok) << py.message;
    EXPECT_EQ(py.entries.size(), 3u);
    // The copy made for the update must be removed even though the update was ignored.
    EXPECT_TRUE(std::filesystem::is_empty(temp.Path())) << "the temporary copy was left behind";
}

namespace {

// How the replacement of an early item ends: aborted, cancelled at the item's start or inside its
// data, or retried after a failure.
enum class Way { Abort, CancelAtStart, CancelInData, Retry };

// Names each Way without spaces, so the same text serves in messages and as gtest's suffix for the
// instantiated cases.
std::string WhatWay(Way way) {
    return way == Way::Abort           ? "Abort"
           : way == Way::CancelAtStart ? "CancelAtTheItemsStart"
           : way == Way::CancelInData  ? "CancelInsideTheData"
                                       : "Retry";
}

// gtest prints a parameter through a PrintTo found by argument lookup, so a failing case shows
// this name instead of raw bytes.
void PrintTo(Way way, std::ostream* os) {
    *os << WhatWay(way);
}

class ReplacingAnEarlyItem : public ::testing::TestWithParam<Way> {};

}  // namespace

TEST_P(ReplacingAnEarlyItem, RestoresFromTheTemporaryCopy) {
    // Replacing the first of three items needs a copy of the old tail; an abort, a cancel or a
    // retry must each leave a correct archive and no temporary file behind.
    const Way way = GetParam();
    const std::string what = WhatWay(way);
    Fixture f;
    const TempFolder temp;
    f.a.TempDir = temp.Path();
    // a.dat is the first of three items, so replacing it means copying b.dat and c.dat, which
    // follow it.
    ziptest::WriteFile(f.data / "a.dat", ziptest::TableLike(40000, 1));  // two blocks
    ziptest::WriteFile(f.data / "b.dat", ziptest::TableLike(200, 2));
    ziptest::WriteFile(f.data / "c.dat", ziptest::TableLike(200, 3));
    f.a.OpenArchive(kCreateMode);
    f.a.AddFiles("*.dat");
    const std::string before = ziptest::ReadFile(f.a.FileName);
    // The new a.dat differs from the old, so a restored archive can be told apart from an updated
    // one.
    const std::string newA = ziptest::TableLike(41000, 4);
    ziptest::WriteFile(f.data / "a.dat", newA);
    int failures = 0;
    int seen = 0;
    if (way == Way::Abort || way == Way::Retry) {
        f.a.OnConfirmProcessFile = [&](TQXBaseArchiver&, const std::string& name,
                                       TQXProcessOperation, bool& confirm) {
            confirm = true;
            // The source is renamed away after confirmation, so the first attempt cannot open it.
            // The Retry handler renames it back before asking for the retry.
            rename(name.c_str(), (name + ".away").c_str());
        };
        f.a.OnProcessFileFailure = [&](TQXBaseArchiver&, const std::string&, TQXProcessOperation,
                                       int, int, const std::string&, TQXAction& action) {
            ++failures;
            if (way == Way::Retry) {
                rename((f.data / "a.dat.away").c_str(), (f.data / "a.dat").c_str());
                action = TQXAction::fxaRetry;
            } else {
                action = TQXAction::fxaAbort;
            }
        };
    } else {
        f.a.OnFileProgress = [&](TQXBaseArchiver&, const std::string&, double, TQXProcessOperation,
                                 TQXProgressPhase phase, bool& cancel) {
            const auto wanted =
                way == Way::CancelAtStart ? TQXProgressPhase::ppStart : TQXProgressPhase::ppProcess;
            // seen counts ppProcess events within one item and is reset at every start.
            // CancelInData cancels on the item's second such event, after some data was written;
            // CancelAtStart cancels on the first ppStart.
            if (phase == TQXProgressPhase::ppStart) seen = 0;
            if (phase == wanted && (wanted == TQXProgressPhase::ppStart || ++seen == 2)) {
                cancel = true;
            }
        };
    }
    bool incomplete = false;
    try {
        f.a.AddFiles("a.dat");
    } catch (const EQXBatchIncomplete& e) {
        incomplete = true;
        EXPECT_TRUE(e.Restored()) << what;
    }
    // Every way must clean up the copy of the old tail, whether the item was restored or replaced.
    EXPECT_TRUE(std::filesystem::is_empty(temp.Path())) << what << ": temporary copy left";
    EXPECT_EQ(ziptest::VerifyRecords(f.a.FileName), "") << what;
    const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
    ASSERT_TRUE(py.ok) << what << ": " << py.message;
    // Three entries either way: the old a.dat put back, or the new one in its place.
    ASSERT_EQ(py.entries.size(), 3u) << what;
    EXPECT_EQ(f.a.ItemCount(), 3) << what;
    if (way == Way::Retry) {
        EXPECT_FALSE(incomplete) << what;
        EXPECT_EQ(failures, 1) << what;
        const TempFolder unpacked;
        ASSERT_EQ(ziptest::PyExtract(f.a.FileName, unpacked.Path()), "") << what;
        EXPECT_TRUE(ziptest::ReadFile(unpacked / "a.dat") == newA) << what;
        // c.dat, copied from the old tail to follow the new a.dat, must still match its source.
        EXPECT_TRUE(ziptest::ReadFile(unpacked / "c.dat") == ziptest::ReadFile(f.data / "c.dat"))
            << what;
    } else {
        EXPECT_TRUE(incomplete) << what;
        // Abort and both cancels must give back the archive exactly as it was before the update.
        EXPECT_TRUE(ziptest::ReadFile(f.a.FileName) == before) << what << ": not restored";
    }
}

// The name generator appends WhatWay's text to each instantiated case.
INSTANTIATE_TEST_SUITE_P(Commit, ReplacingAnEarlyItem,
                         ::testing::Values(Way::Abort, Way::CancelAtStart, Way::CancelInData,
                                           Way::Retry),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return WhatWay(info.param);
                         });

TEST(Commit, ADirectoryInAnotherOrderThanTheFileKeepsEveryItem) {
    // Another writer may list items in another order than they lie in the file. Here the
    // directory lists b.dat before a.dat although a.dat lies first; replacing a.dat must not cut
    // away b.dat's data.
    Fixture f;
    ziptest::WriteFile(f.data / "a.dat", ziptest::TableLike(300, 1));
    ziptest::WriteFile(f.data / "b.dat", ziptest::TableLike(300, 2));
    ziptest::WriteFile(f.data / "c.dat", ziptest::TableLike(300, 3));
    f.a.OpenArchive(kCreateMode);
    f.a.AddFiles("*.dat");
    f.a.CloseArchiveFile();
    std::string b = ziptest::ReadFile(f.a.FileName);
    const std::size_t dirAt = U32(b, b.size() - 22 + 16);
    // Every central entry here is 46 fixed bytes plus a 5-byte name, so the entries can be swapped
    // in place without moving anything else.
    const std::size_t entry = 46 + 5;  // every name is five bytes long
    const std::string first = b.substr(dirAt, entry);
    // Swaps the first two central entries. Their lengths are equal, so the end record's directory
    // size and offset stay valid.
    b.replace(dirAt, entry, b.substr(dirAt + entry, entry));
    b.replace(dirAt + entry, entry, first);
    ziptest::WriteFile(f.a.FileName, b);
    // Confirms that the reader now lists b.dat first although a.dat lies first in the file.
    ASSERT_EQ(ziptest::PyReadArchive(f.a.FileName).entries.at(0).name, "b.dat");

    ziptest::WriteFile(f.data / "a.dat", "a new a");
    TTolvarek r;
    r.FileName = f.a.FileName;
    r.BaseDir = f.data.Path();
    // The temporary folder is needed because a.dat lies first in the file, and replacing it needs
    // a copy of what follows.
    r.TempDir = f.out.Path();
    r.OpenArchive(kOpenReadWriteExclusive);
    r.AddFiles("a.dat");
    r.CloseArchiveFile();
    const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
    ASSERT_TRUE(py.ok) << py.message;
    EXPECT_EQ(ziptest::VerifyRecords(f.a.FileName), "");
    const TempFolder unpacked;
    ASSERT_EQ(ziptest::PyExtract(f.a.FileName, unpacked.Path()), "");
    for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
        // Each extracted item must match its source. b.dat's data, which lies after a.dat but is
        // listed before it, survived the cut.
        EXPECT_TRUE(ziptest::ReadFile(unpacked / name) == ziptest::ReadFile(f.data / name)) << name;
    }
}

TEST(Commit, NoTemporaryFileLeavesTheArchiveUntouched) {
    Fixture f;
    ziptest::WriteFile(f.data / "a.dat", "old a");
    ziptest::WriteFile(f.data / "b.dat", ziptest::TableLike(200, 1));
    f.a.OpenArchive(kCreateMode);
    f.a.AddFiles("*.dat");
    const std::string before = ziptest::ReadFile(f.a.FileName);
    ziptest::WriteFile(f.data / "a.dat", "new a");
    f.a.TempDir = f.out / "no/such/folder";  // replacing the first item needs a copy of the rest
    // The failure to create the copy must leave the archive as it was: same bytes, same two items,
    // no update left open.
    EXPECT_THROW(f.a.AddFiles("a.dat"), platform::Exception);
    EXPECT_TRUE(ziptest::ReadFile(f.a.FileName) == before);
    EXPECT_EQ(f.a.ItemCount(), 2);
    EXPECT_EQ(f.a.UpdateDepth(), 0);
    // With a usable folder, the same replacement then succeeds.
    f.a.TempDir = f.out.Path();
    f.a.AddFiles("a.dat");
    const TempFolder unpacked;
    ASSERT_EQ(ziptest::PyExtract(f.a.FileName, unpacked.Path()), "");
    EXPECT_EQ(ziptest::ReadFile(unpacked / "a.dat"), "new a");
    EXPECT_TRUE(ziptest::ReadFile(unpacked / "b.dat") == ziptest::ReadFile(f.data / "b.dat"));
}

TEST(Commit, CancelDuringTheSecondItemRestoresTheArchive) {
    // With atStart false, the file progress cancels at the second item's start. With atStart true,
    // the overall progress cancels at the batch's start.
    for (const bool atStart : {false, true}) {
        Fixture f;
        ziptest::WriteFile(f.data / "a.dat", "first batch");
        ziptest::WriteFile(f.data / "b.idx", ziptest::TableLike(100, 1));
        ziptest::WriteFile(f.data / "c.idx", ziptest::TableLike(100, 2));
        f.a.OpenArchive(kCreateMode);
        f.a.AddFiles("*.dat");
        const std::string before = ziptest::ReadFile(f.a.FileName);
        int started = 0;
        f.a.OnFileProgress = [&](TQXBaseArchiver&, const std::string&, double, TQXProcessOperation,
                                 TQXProgressPhase phase, bool& cancel) {
            // The handler is set after the first batch, so started counts only the items of this
            // batch.
            if (phase == TQXProgressPhase::ppStart && ++started == 2 && !atStart) cancel = true;
        };
        f.a.OnOverallProgress = [&](TQXBaseArchiver&, double, TQXProcessOperation,
                                    TQXProgressPhase phase, bool& cancel) {
            if (atStart && phase == TQXProgressPhase::ppStart) cancel = true;
        };
        try {
            f.a.AddFiles("*.idx");
            FAIL() << "a cancelled batch was reported as complete";
        } catch (const EQXBatchIncomplete& e) {
            EXPECT_TRUE(e.Restored());
        }
        // The cancelled batch must give back the archive byte for byte, with one item and no
        // update level open.
        EXPECT_TRUE(ziptest::ReadFile(f.a.FileName) == before) << "cancel at start " << atStart;
        EXPECT_EQ(f.a.ItemCount(), 1);
        EXPECT_EQ(f.a.UpdateDepth(), 0);
    }
}

TEST(Commit, ProgressEventsAndConfirmation) {
    Fixture f;
    ziptest::WriteFile(f.data / "a.dat", ziptest::TableLike(20000, 1));  // more than one block
    ziptest::WriteFile(f.data / "b.dat", "b");
    ziptest::WriteFile(f.data / "skip.dat", "s");
    std::vector<std::string> phases;
    f.a.OnFileProgress = [&](TQXBaseArchiver&, const std::string& name, double progress,
                             TQXProcessOperation, TQXProgressPhase phase, bool&) {
        phases.push_back(ExtractFileName(name) + ":" + std::to_string(static_cast<int>(phase)) +
                         ":" + std::to_string(static_cast<int>(progress)));
    };
    f.a.OnConfirmProcessFile = [&](TQXBaseArchiver&, const std::string& name, TQXProcessOperation,
                                   bool& confirm) {
        // skip.dat is refused here, so it never receives progress events and is not archived.
        confirm = ExtractFileName(name) != "skip.dat";
    };
    f.a.OpenArchive(kCreateMode);
    f.a.AddFiles("*.dat");
    // Each archived item gets a start event, a process event per block carrying the progress
    // before that block, and an end event at 100. The numbers are the phase and the progress cast
    // to int, and a.dat's two blocks give two process events.
    const std::vector<std::string> expected = {"a.dat:0:0",   "a.dat:1:0", "a.dat:1:88",
                                               "a.dat:2:100", "b.dat:0:0", "b.dat:1:0",
                                               "b.dat:2:100"};
    ASSERT_GT(ziptest::ReadFile(f.data / "a.dat").size(), 524288u);
    ASSERT_EQ(phases.size(), expected.size());
    for (std::size_t i = 0; i < phases.size(); ++i) {
        // The entry after a.dat's first block is skipped, as its exact percentage depends on
        // TableLike's size.
        if (i == 2) continue;  // the percentage depends on the file's size
        EXPECT_EQ(phases[i], expected[i]) << i;
    }
    EXPECT_EQ(f.a.ItemCount(), 2);
}

TEST(Commit, ReopenedArchiveTakesMoreItems) {
    Fixture f;
    ziptest::WriteFile(f.data / "a.dat", ziptest::TableLike(300, 1));
    ziptest::WriteFile(f.data / "b.idx", ziptest::TableLike(300, 2));
    f.a.OpenArchive(kCreateMode);
    f.a.AddFiles("*.dat");
    f.a.CloseArchiveFile();
    TTolvarek b;
    b.FileName = f.a.FileName;
    b.BaseDir = f.data.Path();
    // Opening without a mode on an existing file must open it read-write exclusive.
    b.OpenArchive();
    EXPECT_EQ(b.OpenMode(), kOpenReadWriteExclusive);
    EXPECT_EQ(b.ItemCount(), 1);
    b.AddFiles("*.idx");
    b.CloseArchiveFile();
    const ziptest::PyArchive py = ziptest::PyReadArchive(f.a.FileName);
    ASSERT_TRUE(py.ok) << py.message;
    ASSERT_EQ(py.entries.size(), 2u);
    EXPECT_EQ(py.entries[0].name, "a.dat");
    // The new item is appended after the one already in the archive.
    EXPECT_EQ(py.entries[1].name, "b.idx");
    EXPECT_EQ(ziptest::UnzipTest(f.a.FileName).exitCode, 0);
    EXPECT_EQ(ziptest::VerifyRecords(f.a.FileName), "");
}

TEST(Commit, AFullDiskIsRetriedAfterTheHandlerMadeRoom) {
    // A child process limits the size of the files it writes, as a full disk would.
    TempFolder data, out;
    ziptest::WriteFile(data / "big.dat", ziptest::RandomBytes(300000, 5));
    // Runs in a child process because RLIMIT_FSIZE applies to the whole process and must not limit
    // the test runner.
    const int exitCode = testsupport::RunInChild([&] {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // Returned as the exit code: 0 when every check passed, 10 to 16 naming the check that
        // failed.
        int status = 0;
        {
            TTolvarek a;
            a.FileName = out / "full.zip";
            a.BaseDir = data.Path();
            a.OpenArchive(kCreateMode);
            int full = 0;
            // The handler lifts the limit and answers not to cancel, so the write that failed is
            // made again.
            a.OnDiskFull = [&](TQXBaseArchiver&, int volume, const std::string&, bool& cancel) {
                ++full;
                if (volume != 0) status = 10;
                rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
                setrlimit(RLIMIT_FSIZE, &unlimited);
                cancel = false;
            };
            // A 100000-byte limit. 300000 random bytes hardly compress, so the archive must cross
            // it.
            rlimit limit{100000, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                a.AddFiles("big.dat");
            } catch (...) {
                status = 11;
            }
            // Exactly one disk-full call is expected for that item.
            if (full != 1) status = 12;
            // Without a handler, a full disk fails the item (native error 65); with no dialog
            // the batch is aborted and the archive restored.
            a.OnDiskFull = nullptr;
            int native = 0;
            a.OnProcessFileFailure = [&](TQXBaseArchiver&, const std::string&, TQXProcessOperation,
                                         int n, int, const std::string&, TQXAction& action) {
                native = n;
                action = TQXAction::fxaAbort;
            };
            ziptest::WriteFile(data / "big.idx", ziptest::RandomBytes(300000, 6));
            const off_t size = static_cast<off_t>(ziptest::ReadFile(a.FileName).size());
            // Only 1000 bytes of room above the current size, far too little for a second
            // 300000-byte random item.
            rlimit tight{static_cast<rlim_t>(size + 1000), RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &tight);
            try {
                a.AddFiles("big.idx");
                status = 13;
            } catch (const EQXBatchIncomplete& e) {
                if (!e.Restored()) status = 14;
            }
            if (native != 65) status = 15;
            // The restored file must be exactly as long as it was before the second batch.
            if (static_cast<off_t>(ziptest::ReadFile(a.FileName).size()) != size) status = 16;
        }
        return status;
    });
    ASSERT_EQ(exitCode, 0);
    // After the child exits, the archive holds only big.dat, at its full size.
    const ziptest::PyArchive py = ziptest::PyReadArchive(out / "full.zip");
    ASSERT_TRUE(py.ok) << py.message;
    ASSERT_EQ(py.entries.size(), 1u);
    EXPECT_EQ(py.entries[0].size, 300000u);
}

TEST(Commit, ASourceThatGrowsWhileItIsWrittenKeepsItsRecordsInStep) {
    // The local header's first write fails for want of room; while the disk-full handler makes
    // room, the source grows. The item then holds the grown data, and both of its headers must
    // say so.
    TempFolder data, out;
    ziptest::WriteFile(data / "log.dat", ziptest::TableLike(100, 1));
    const int exitCode = testsupport::RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        int status = 0;
        {
            TTolvarek a;
            a.FileName = out / "grow.zip";
            a.BaseDir = data.Path();
            a.OpenArchive(kCreateMode);
            a.OnDiskFull = [&](TQXBaseArchiver&, int, const std::string&, bool& cancel) {
                rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
                setrlimit(RLIMIT_FSIZE, &unlimited);
                // While the limit is lifted, the source grows to 300 rows before the archiver
                // retries.
                ziptest::WriteFile(data / "log.dat", ziptest::TableLike(300, 1));
                cancel = false;
            };
            // A 10-byte limit, less than a local header's 30 fixed bytes, so the very first write
            // fails.
            rlimit limit{10, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                a.AddFiles("log.dat");
            } catch (...) {
                status = 11;
            }
            a.CloseArchiveFile();
        }
        // The records are checked inside the child, and the result is folded into its exit code.
        if (status == 0 && !ziptest::VerifyRecords(out / "grow.zip").empty()) status = 12;
        return status;
    });
    EXPECT_EQ(exitCode, 0) << "11: the batch failed; 12: " +
                                  ziptest::VerifyRecords(out / "grow.zip");
    const TempFolder unpacked;
    ASSERT_EQ(ziptest::PyExtract(out / "grow.zip", unpacked.Path()), "");
    // The item must hold the grown data, not the 100 rows the source had when the batch started.
    EXPECT_TRUE(ziptest::ReadFile(unpacked / "log.dat") == ziptest::TableLike(300, 1));
}

TEST(Commit, DefaultDialogsDecideWithoutHandlers) {
    // Restore clears the global dialogs when the test ends, including an early return from a
    // failed ASSERT, so later tests see no dialogs.
    struct Restore {
        ~Restore() { SetQXDefaultDialogs({}); }
    } restore;
    std::vector<std::pair<std::string, bool>> shown;
    TQXDefaultDialogs dialogs;
    // Records each message shown and whether retry was offered, then answers Ignore.
    dialogs.ProcessFileFailure = [&](const std::string& message, bool retry) {
        shown.emplace_back(message, retry);
        return TQXAction::fxaIgnore;
    };
    std::vector<std::string> questions;
    dialogs.ConfirmOverwrite = [&](const std::string& message) {
        questions.push_back(message);
        return TQXOverwriteAnswer::NoToAll;
    };
    SetQXDefaultDialogs(dialogs);

    Fixture f;
    ziptest::WriteFile(f.data / "gone.dat", "g");
    f.a.OnConfirmProcessFile = [&](TQXBaseArchiver&, const std::string& name, TQXProcessOperation,
                                   bool& confirm) {
        confirm = true;
        unlink(name.c_str());
    };
    f.a.OpenArchive(kCreateMode);
    // The dialog's Ignore leaves the single item out, so the batch ends incomplete.
    EXPECT_THROW(f.a.AddFiles("*.dat"), EQXBatchIncomplete);
    ASSERT_EQ(shown.size(), 1u);
    // The dialog's text is the handler's message with a hint appended.
    EXPECT_EQ(shown[0].first, "Archiver: Cannot open file \"" + f.data / "gone.dat" +
                                  "\" - Native error: 00033. File processing error, possibly "
                                  "disk is full");
    EXPECT_TRUE(shown[0].second);

    // Overwrite questions: "No to all" keeps the item and every later one.
    f.a.OnConfirmProcessFile = nullptr;
    ziptest::WriteFile(f.data / "a.dat", "first");
    f.a.AddFiles("a.dat");
    // omPrompt makes the second add of a.dat ask the overwrite question.
    f.a.Options.OverwriteMode = TQXOverwriteMode::omPrompt;
    ziptest::WriteFile(f.data / "a.dat", "second");
    f.a.AddFiles("a.dat");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Overwrite file \"a.dat\" with \"" + f.data / "a.dat" + "\"");
    // Answering NoToAll switches the mode to omNever for the items that follow.
    EXPECT_EQ(f.a.Options.OverwriteMode, TQXOverwriteMode::omNever);
    const TempFolder unpacked;
    ASSERT_EQ(ziptest::PyExtract(f.a.FileName, unpacked.Path()), "");
    // The item keeps its first content, because the overwrite was declined.
    EXPECT_EQ(ziptest::ReadFile(unpacked / "a.dat"), "first");
}
