// The archiver component: defaults, option setters and their errors, opening in its modes,
// batches, and closing (the empty archive).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>

#include "ZipTestTools.h"
#include "tests/support/ChildProcess.h"
#include "zip/Tolvarek.h"

using namespace zipwriter;
using ziptest::NativeOf;
using ziptest::TempFolder;

namespace {

// The 22 bytes a create followed by a close writes: only the end record, with every count, size
// and offset zero.
const std::string kEmptyArchive("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);

}  // namespace

TEST(Archiver, Defaults) {
    TTolvarek a;
    EXPECT_EQ(a.CompressionLevel(), TQXCompressionLevel::clFastest);
    EXPECT_EQ(a.CompressionMode(), 1);
    EXPECT_EQ(a.CompressionMethod(), 8);
    EXPECT_EQ(a.SpanningMode(), TQXSpanningMode::smNone);
    EXPECT_EQ(a.Zip64Mode, TZip64Mode::zmDisabled);
    EXPECT_FALSE(a.UnicodeFilenames);
    EXPECT_EQ(a.EncryptionMethod, TQXCryptoAlgorithm::caPkzipClassic);
    EXPECT_FALSE(a.ExtractCorruptedFiles);
    EXPECT_FALSE(a.InMemory());
    EXPECT_TRUE(a.Password().empty());
    EXPECT_FALSE(a.IsOpen());
    EXPECT_TRUE(a.Options.Recurse);
    EXPECT_EQ(a.Options.StorePath, TQXStorePathMode::spRelativePath);
    EXPECT_EQ(a.Options.ShareMode, TQXFileShareMode::smShareDenyNone);
    EXPECT_EQ(a.Options.OverwriteMode, TQXOverwriteMode::omAlways);
    EXPECT_TRUE(a.Options.CreateDirs);
    EXPECT_TRUE(a.Options.ReplaceReadOnly);
    EXPECT_TRUE(a.Options.SetAttributes);
    // The default SearchAttr is compared as a plain number.
    EXPECT_EQ(a.Options.SearchAttr, 10431);
    EXPECT_TRUE(a.Options.FlushBuffers);
    EXPECT_TRUE(a.Options.OEMFileNames);
    TQXBaseArchiver base;
    // The base class defaults differ from TTolvarek's: Zip64 is automatic and the compression
    // method is unset (-1).
    EXPECT_EQ(base.Zip64Mode, TZip64Mode::zmAuto);
    EXPECT_EQ(base.CompressionMethod(), -1);
}

TEST(Archiver, CurrentVersionIgnoresTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    // If this locale is missing, setlocale fails and leaves the old one, and the test checks the
    // same text anyway. The saved name is copied into a string first, because a later setlocale
    // call may overwrite the buffer the returned pointer refers to.
    std::setlocale(LC_NUMERIC, "pt_BR.UTF-8");  // may not exist; the text must not care
    TTolvarek a;
    EXPECT_EQ(a.CurrentVersion(), "6.00 ");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Archiver, CompressionSetters) {
    TTolvarek a;
    a.SetName("Archiver");
    std::string message;
    // An out-of-range mode throws native error 5 and leaves mode, level and method as they were.
    EXPECT_EQ(NativeOf([&] { a.SetCompressionMode(10); }, &message), 5);
    EXPECT_EQ(message,
              "Archiver: Invalid compression mode. Mode must be in [0-9] range - Native error: "
              "00005");
    EXPECT_EQ(a.CompressionMode(), 1);
    EXPECT_EQ(a.CompressionLevel(), TQXCompressionLevel::clFastest);
    struct Case {
        int mode;
        TQXCompressionLevel level;
        int method;
    };
    // Each mode maps to a level: 0 gives clNone with method 0 (stored), 3 gives clFastest, 5 gives
    // clNormal and 9 gives clMax, all three with method 8.
    const Case modes[] = {{0, TQXCompressionLevel::clNone, 0},
                          {5, TQXCompressionLevel::clNormal, 8},
                          {3, TQXCompressionLevel::clFastest, 8},
                          {9, TQXCompressionLevel::clMax, 8}};
    for (const auto& c : modes) {
        a.SetCompressionMode(c.mode);
        EXPECT_EQ(a.CompressionLevel(), c.level) << "mode " << c.mode;
        EXPECT_EQ(a.CompressionMethod(), c.method) << "mode " << c.mode;
    }
    // Setting the level works the other way round, setting the mode and, for clNone, method 0.
    a.SetCompressionLevel(TQXCompressionLevel::clMax);
    EXPECT_EQ(a.CompressionMode(), 9);
    a.SetCompressionLevel(TQXCompressionLevel::clNone);
    EXPECT_EQ(a.CompressionMode(), 0);
    EXPECT_EQ(a.CompressionMethod(), 0);
}

TEST(Archiver, OptionsAssignKeepsShareMode) {
    TQXOptions a, b;
    b.Recurse = false;
    b.OverwriteMode = TQXOverwriteMode::omNever;
    b.ShareMode = TQXFileShareMode::smShareExclusive;
    b.SearchAttr = 0x27;
    a.Assign(b);
    EXPECT_FALSE(a.Recurse);
    EXPECT_EQ(a.OverwriteMode, TQXOverwriteMode::omNever);
    EXPECT_EQ(a.SearchAttr, 0x27);
    // Assign copies every option shown except ShareMode, which keeps its default.
    EXPECT_EQ(a.ShareMode, TQXFileShareMode::smShareDenyNone);
}

TEST(Archiver, PasswordIsRefusedAndSpanningOnlyChangesWhileClosed) {
    // Encryption is not built: a password must never mark plain data as encrypted.
    TTolvarek a;
    a.SetName("Archiver");
    // After the throw, Password() is still empty. An empty password is accepted.
    EXPECT_THROW(a.SetPassword("secret"), platform::Exception);
    EXPECT_TRUE(a.Password().empty());
    a.SetPassword("");
    // While the archive is closed, the spanning mode can be changed freely.
    a.SetSpanningMode(TQXSpanningMode::smSplitting);
    EXPECT_EQ(a.SpanningMode(), TQXSpanningMode::smSplitting);
    a.SetSpanningMode(TQXSpanningMode::smNone);

    TempFolder tmp;
    a.FileName = tmp / "s.zip";
    a.OpenArchive(kCreateMode);
    try {
        a.SetSpanningMode(TQXSpanningMode::smNone);
        FAIL() << "spanning mode set on an open archive";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot set spanning mode on open archive");
    }
}

TEST(Archiver, CreateThenCloseGivesTheEmptyArchive) {
    TempFolder tmp;
    TTolvarek a;
    a.SetName("Archiver");
    a.FileName = tmp / "empty.zip";
    int opened = 0;
    a.AfterOpen = [&](TQXBaseArchiver& sender) {
        EXPECT_EQ(&sender, &a);
        ++opened;
    };
    // The old content must be gone: a create writes a new archive over the existing file.
    ziptest::WriteFile(a.FileName, "old content that a create replaces");
    a.OpenArchive(kCreateMode);
    EXPECT_TRUE(a.IsOpen());
    // AfterOpen runs once per open, with the archiver itself as sender.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(a.OpenMode(), kCreateMode);
    a.CloseArchiveFile();
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(ziptest::ReadFile(a.FileName), kEmptyArchive);

    const ziptest::PyArchive py = ziptest::PyReadArchive(a.FileName);
    EXPECT_TRUE(py.ok) << py.message;
    EXPECT_TRUE(py.entries.empty());

    // Opened again (the mode chosen by the archiver, then read-only), it stays as it is.
    a.OpenArchive();
    // OpenArchive with no mode picks read-write exclusive for an existing file.
    EXPECT_EQ(a.OpenMode(), kOpenReadWriteExclusive);
    EXPECT_EQ(a.ItemCount(), 0);
    a.CloseArchiveFile();
    a.OpenArchive(kOpenReadOnly);
    std::string message;
    // A read-only open refuses a batch up front with native error 32.
    EXPECT_EQ(NativeOf([&] { a.BeginUpdate(); }, &message), 32);
    EXPECT_EQ(message, "Archiver: File is open in read-only mode - Native error: 00032");
    // The second OpenArchive closes the read-only one first. kOpenReadShared is refused too, and
    // none of these opens changes the file.
    a.OpenArchive(kOpenReadShared);  // read access too: a batch would fail half-way
    EXPECT_EQ(NativeOf([&] { a.BeginUpdate(); }), 32);
    a.CloseArchiveFile();
    EXPECT_EQ(ziptest::ReadFile(a.FileName), kEmptyArchive);
}

TEST(Archiver, OpenErrors) {
    TempFolder tmp;
    TTolvarek a;
    a.SetName("Archiver");
    struct Case {
        const char* what;
        std::string fileName;
        bool inMemory;
        std::function<void()> action;
        int native;
        std::string message;
    };
    // A folder path for a create and an empty name give the same text, but different native
    // errors: 10 and 9.
    const Case cases[] = {
        {"create with a folder path", tmp.Path(), false, [&] { a.OpenArchive(kCreateMode); }, 10,
         "Archiver: File name is blank. Specify appropriate file name - Native error: 00010"},
        {"choose mode with a blank name", "", false, [&] { a.OpenArchive(); }, 9,
         "Archiver: File name is blank. Specify appropriate file name - Native error: 00009"},
        {"missing archive", tmp / "missing.zip", false,
         [&] { a.OpenArchive(kOpenReadWriteExclusive); }, 12,
         "Archiver: File \"" + tmp / "missing.zip" + "\" not found - Native error: 00012"},
        {"in memory, not create", tmp / "m.zip", true, [&] { a.OpenArchive(0); }, 28,
         "Archiver: In-memory archive can be created only - Native error: 00028"},
    };
    // m.zip exists, so the in-memory case fails on its mode (0 is not a create) rather than on a
    // missing file.
    ziptest::WriteFile(tmp / "m.zip", kEmptyArchive);
    for (const auto& c : cases) {
        a.FileName = c.fileName;
        a.SetInMemory(c.inMemory);
        std::string message;
        EXPECT_EQ(NativeOf(c.action, &message), c.native) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        // Every failed open leaves the archiver closed.
        EXPECT_FALSE(a.IsOpen()) << c.what;
    }
    a.SetInMemory(false);
    // Nothing was created by the failed opens.
    EXPECT_FALSE(FileExists(tmp / "missing.zip"));

    // A file that is not an archive (no end record, and no local header to rebuild the
    // directory from) is refused, and left alone.
    ziptest::WriteFile(tmp / "junk.zip", "this is not a zip file");
    a.FileName = tmp / "junk.zip";
    std::string junkMessage;
    // The file has neither an end record nor a local header, so it is refused with error 35 and
    // its bytes stay untouched.
    EXPECT_EQ(NativeOf([&] { a.OpenArchive(kOpenReadWriteExclusive); }, &junkMessage), 35);
    EXPECT_EQ(junkMessage, "Archiver: Invalid archive file. - Native error: 00035");
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(ziptest::ReadFile(tmp / "junk.zip"), "this is not a zip file");

    // A folder that cannot hold the archive: the file system's error reaches the caller.
    a.FileName = tmp / "no/such/folder/a.zip";
    // A missing parent folder surfaces as the file system's platform::Exception, not as an
    // EQXException with a native code.
    EXPECT_THROW(a.OpenArchive(kCreateMode), platform::Exception);
    EXPECT_FALSE(a.IsOpen());
}

TEST(Archiver, SecondOpenClosesTheFirst) {
    TempFolder tmp;
    TTolvarek a;
    a.FileName = tmp / "first.zip";
    a.OpenArchive(kCreateMode);
    a.FileName = tmp / "second.zip";
    a.OpenArchive(kCreateMode);
    // Opening the second archive finalised the first as an empty archive.
    EXPECT_EQ(ziptest::ReadFile(tmp / "first.zip"), kEmptyArchive);
    EXPECT_TRUE(a.IsOpen());
}

TEST(Archiver, DestructorClosesTheArchive) {
    TempFolder tmp;
    {
        TTolvarek a;
        a.FileName = tmp / "d.zip";
        a.OpenArchive(kCreateMode);
    }
    // Leaving the scope while still open writes the empty archive, just as CloseArchiveFile would.
    EXPECT_EQ(ziptest::ReadFile(tmp / "d.zip"), kEmptyArchive);
}

TEST(Archiver, BatchesNestAndCommitOnceAtTheOutermostEnd) {
    TempFolder tmp;
    TTolvarek a;
    a.FileName = tmp / "b.zip";
    // An unmatched EndUpdate is ignored and does not open the archive.
    a.EndUpdate();  // without BeginUpdate: nothing
    EXPECT_FALSE(a.IsOpen());
    // A batch opens the archive itself. Because the file is missing, it creates it, yet writes
    // nothing until the outermost EndUpdate.
    a.BeginUpdate();  // opens the archive itself (the file does not exist: create)
    EXPECT_TRUE(a.IsOpen());
    EXPECT_EQ(a.OpenMode(), kCreateMode);
    a.BeginUpdate();
    EXPECT_EQ(a.UpdateDepth(), 2);
    a.EndUpdate();
    EXPECT_EQ(a.UpdateDepth(), 1);
    EXPECT_EQ(ziptest::ReadFile(a.FileName), "") << "nothing is written inside a batch";
    a.EndUpdate();
    EXPECT_EQ(a.UpdateDepth(), 0);
    // Depth 0 commits, which writes the end record.
    EXPECT_EQ(ziptest::ReadFile(a.FileName), kEmptyArchive);
    a.BeginUpdate();
    // Cancelling drops the depth to 0 without writing, so the file keeps the committed empty
    // archive.
    a.CancelUpdate();
    EXPECT_EQ(a.UpdateDepth(), 0);
    a.CloseArchiveFile();
    EXPECT_EQ(ziptest::ReadFile(a.FileName), kEmptyArchive);
}

TEST(Archiver, CloseWithACancelledBatchStillLeavesAnEmptyArchive) {
    // The batch is committed by the close; it is cancelled before anything is written, and the
    // close must still leave a valid (empty) archive behind, not an empty file.
    TempFolder data, out;
    ziptest::WriteFile(data / "a.dat", "a");
    TTolvarek a;
    a.FileName = out / "c.zip";
    a.BaseDir = data.Path();
    a.OpenArchive(kCreateMode);
    a.BeginUpdate();
    a.AddFiles("*.dat");  // inside the outer batch: queued, not written
    a.OnOverallProgress = [](TQXBaseArchiver&, double, TQXProcessOperation, TQXProgressPhase phase,
                             bool& cancel) {
        // Cancelling at ppStart stops the queued add before any item is written.
        if (phase == TQXProgressPhase::ppStart) cancel = true;
    };
    // The close still reports the unfinished batch, yet it leaves the archive closed and the file
    // a valid empty archive, not a zero-length one.
    EXPECT_THROW(a.CloseArchiveFile(), EQXBatchIncomplete);
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(ziptest::ReadFile(a.FileName), kEmptyArchive);
}

TEST(Archiver, InMemoryArchiveBecomesAFile) {
    TempFolder tmp;
    TTolvarek a;
    a.SetName("Archiver");
    a.SetInMemory(true);
    a.OpenArchive(kCreateMode);
    EXPECT_TRUE(a.IsOpen());
    a.FileName.clear();
    // Moving from memory to a file needs a FileName. With none set, native error 29 is thrown and
    // the archive stays in memory.
    EXPECT_EQ(NativeOf([&] { a.SetInMemory(false); }), 29);
    a.FileName = tmp / "mem.zip";
    a.SetInMemory(false);
    EXPECT_FALSE(a.InMemory());
    EXPECT_TRUE(a.IsOpen());
    // After the switch the archive is open on the file in read-write exclusive mode.
    EXPECT_EQ(a.OpenMode(), kOpenReadWriteExclusive);
    a.CloseArchiveFile();
    EXPECT_EQ(ziptest::ReadFile(tmp / "mem.zip"), kEmptyArchive);
    // File to memory: the archive starts again, empty, in memory.
    a.OpenArchive(kOpenReadWriteExclusive);
    // Going from file to memory drops the file's items, so ItemCount is 0.
    a.SetInMemory(true);
    EXPECT_TRUE(a.IsOpen());
    EXPECT_TRUE(a.InMemory());
    EXPECT_EQ(a.ItemCount(), 0);
}

TEST(Archiver, AFailedSwitchFromMemoryLeavesNoHalfFile) {
    TempFolder data, tmp;
    ziptest::WriteFile(data / "big.dat", ziptest::RandomBytes(200000, 1));
    const std::string path = tmp / "mem.zip";
    // The child process gets the file-size limit, so the test process itself never carries it.
    // With SIGXFSZ ignored, an oversized write returns an error instead of killing the child.
    const int exitCode = testsupport::RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        int status = 0;
        {
            TTolvarek a;
            a.SetInMemory(true);
            a.BaseDir = data.Path();
            a.OpenArchive(kCreateMode);
            a.AddFiles("big.dat");
            a.FileName = path;
            // 200000 random bytes barely compress, so writing them out overshoots the 50000-byte
            // limit.
            rlimit limit{50000, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                a.SetInMemory(false);
                status = 1;
            } catch (const EQXException& e) {
                // Native error 46 is the expected failed write.
                if (e.NativeError() != 46) status = 2;
            }
            if (access(path.c_str(), F_OK) == 0) status = 3;
            // After the failed switch, no file may remain, and the archive must still be open in
            // memory with its one item.
            if (!a.IsOpen() || !a.InMemory() || a.ItemCount() != 1) status = 4;
        }
        return status;
    });
    EXPECT_EQ(exitCode, 0)
        << "1: no error; 2: wrong error; 3: a half-written file was left; 4: archive lost";
}

TEST(Archiver, ExplicitCloseReportsAFailedWriteTheDestructorDoesNot) {
    TempFolder tmp;
    const std::string path = tmp / "full.zip";
    // The child process limits the size of the files it writes, so that writing the directory
    // fails as on a full disk.
    const int exitCode = testsupport::RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        int status = 0;
        {
            TTolvarek a;
            a.SetName("Archiver");
            a.FileName = path;
            a.OpenArchive(kCreateMode);
            // Ten bytes is less than the 22-byte end record, so the close fails.
            rlimit limit{10, 10};
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                a.CloseArchiveFile();
                status = 1;  // the failure was swallowed
            } catch (const EQXException& e) {
                // Pass only if the close threw error 46 and still left the archive closed.
                status = e.NativeError() == 46 && !a.IsOpen() ? 0 : 2;
            }
            // b is opened under the same limit, so its destructor meets the same failed write at
            // the end of the scope. A throw there would end the child abnormally rather than
            // returning status.
            TTolvarek b;
            b.FileName = path + "2";
            b.OpenArchive(kCreateMode);
            // b's destructor meets the same failure and must not throw.
        }
        return status;
    });
    EXPECT_EQ(exitCode, 0) << "1: close swallowed the failure; 2: wrong error";
}

TEST(Archiver, OffsetsCountedFromInsideAStubAreMovedOntoTheHeaders) {
    // A stub of 64 bytes put in front of an archive whose first item says offset 10: the
    // offsets were counted from byte 54, so every one moves by 54 and an update appends behind
    // them; the archive it writes opens again.
    TempFolder tmp;
    ziptest::WriteFile(tmp / "a.dat", "payload");
    TTolvarek a;
    a.FileName = tmp / "moved.zip";
    a.BaseDir = tmp.Path();
    a.OpenArchive(kCreateMode);
    a.AddFiles("a.dat");
    a.CloseArchiveFile();
    std::string bytes = std::string(64, 'S') + ziptest::ReadFile(a.FileName);
    // Reads a little-endian 32-bit value, as ZIP stores them.
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    // The end record is the last 22 bytes. Its field at +16 holds the directory offset, counted
    // without the stub, so 64 is added.
    const std::size_t dirAt = 64 + u32(bytes.size() - 22 + 16);
    ASSERT_EQ(u32(dirAt), 0x02014B50u);
    // Offset 42 of the central header is the low byte of the item's local header offset, which was
    // 0. It now says 10, and 54 + 10 = 64, where the header really is.
    bytes[dirAt + 42] = 10;
    ziptest::WriteFile(a.FileName, bytes);
    a.OpenArchive(kOpenReadWriteExclusive);
    EXPECT_EQ(a.DirManager()->StubSize, 64);
    // The archiver finds the 64-byte stub and moves the item's offset onto the header.
    EXPECT_EQ(a.DirManager()->Directory.ItemAt(0).LocalOffset(), 64u);
    ziptest::WriteFile(tmp / "b.dat", "more");
    a.AddFiles("b.dat");
    a.CloseArchiveFile();
    TTolvarek reader;
    reader.FileName = a.FileName;
    reader.BaseDir = tmp.Path();
    reader.OpenArchive(kOpenReadOnly);
    EXPECT_EQ(reader.ItemCount(), 2);
    // After the update, a fresh reader still sees two items and the first one at 64.
    EXPECT_EQ(reader.DirManager()->Directory.ItemAt(0).LocalOffset(), 64u);
}

TEST(Archiver, SelfExtractorStubComesFirst) {
    TempFolder tmp;
    const std::string stub(100, 'S');
    ziptest::WriteFile(tmp / "stub.bin", stub);
    ziptest::WriteFile(tmp / "a.dat", "payload");
    TTolvarek a;
    a.FileName = tmp / "sfx.zip";
    a.BaseDir = tmp.Path();
    a.SFXStub = tmp / "stub.bin";
    a.OpenArchive(kCreateMode);
    a.CloseArchiveFile();
    EXPECT_TRUE(ziptest::ReadFile(a.FileName) ==
                stub + std::string("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\x64\0\0\0\0\0", 22));
    // A create rewrites the file, but it keeps the stub in front.
    a.OpenArchive(kCreateMode);
    a.AddFiles("*.dat");
    a.CloseArchiveFile();
    const std::string bytes = ziptest::ReadFile(a.FileName);
    EXPECT_EQ(bytes.substr(0, 100), stub);
    const ziptest::PyArchive py = ziptest::PyReadArchive(a.FileName);
    ASSERT_TRUE(py.ok) << py.message;
    ASSERT_EQ(py.entries.size(), 1u);
    EXPECT_EQ(py.entries[0].headerOffset, 100u);
    // Read back, the stub is found and a further batch keeps it.
    a.OpenArchive();
    // Reopened, the archiver measures the stub, and the append in the next batch keeps it in
    // place.
    EXPECT_EQ(a.DirManager()->StubSize, 100);
    ziptest::WriteFile(tmp / "b.dat", "more");
    a.AddFiles("b.dat");
    a.CloseArchiveFile();
    const ziptest::PyArchive again = ziptest::PyReadArchive(a.FileName);
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_EQ(again.entries.size(), 2u);
    EXPECT_EQ(ziptest::ReadFile(a.FileName).substr(0, 100), stub);
}
