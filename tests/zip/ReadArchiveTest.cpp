// Reading existing archives: archives of other writers are opened, listed and updated; a
// directory is rebuilt from the local headers when the end records are gone; hostile
// directories are refused without reading past the file and without touching it.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ZipTestTools.h"
#include "zip/Tolvarek.h"

using namespace zipwriter;
using ziptest::NativeOf;
using ziptest::TempFolder;

namespace {

std::uint16_t U16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint32_t U32(const std::string& s, std::size_t at) {
    return U16(s, at) | (static_cast<std::uint32_t>(U16(s, at + 2)) << 16);
}
void Put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
std::string Le(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

// Source files that every maker archives: a text, incompressible bytes and a file in a folder.
struct Sources {
    TempFolder data, out;
    std::map<std::string, std::string> files{
        {"table.txt", ziptest::TableLike(400, 3)},
        {"noise.bin", ziptest::RandomBytes(7000, 4)},
        {"sub/inner.txt", "inner file"},
    };
    Sources() {
        ziptest::MakeFolder(data / "sub");
        for (const auto& [name, bytes] : files) ziptest::WriteFile(data / name, bytes);
        ziptest::WriteFile(data / "added.dat", "added by the archiver");
    }
    std::string Shell(const std::string& command) const {
        const ziptest::ToolResult r =
            ziptest::RunCommand("cd " + ziptest::Quote(data.Path()) + " && " + command);
        EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.output;
        return r.output;
    }
};

// The names Python's zipfile lists, in directory order.
std::vector<std::string> PyNames(const std::string& archive) {
    std::vector<std::string> names;
    for (const auto& e : ziptest::PyReadArchive(archive).entries) names.push_back(e.name);
    return names;
}

std::string PyComment(const std::string& archive) {
    return ziptest::Python(
               "import sys, zipfile\n"
               "print(zipfile.ZipFile(sys.argv[1]).comment.decode('latin-1'), end='')\n",
               archive)
        .output;
}

std::vector<std::string> OurNames(const TQXBaseArchiver& a) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < a.ItemCount(); ++i) {
        names.push_back(a.DirManager()->Directory.ItemAt(i).StoredName);
    }
    return names;
}

// Opens the archive, checks that it lists what Python lists, adds one file, and checks the
// result with unzip and Python: every old file keeps its content.
// A damaged archive that Python cannot list gives the names it must list instead.
void ListAndUpdate(Sources& s, const std::string& archive, const std::string& what,
                   std::vector<std::string> before = {}) {
    if (before.empty()) before = PyNames(archive);
    ASSERT_FALSE(before.empty()) << what;
    TTolvarek a;
    a.SetName("Archiver");
    a.FileName = archive;
    a.BaseDir = s.data.Path();
    a.OpenArchive(kOpenReadWriteExclusive);
    EXPECT_EQ(OurNames(a), before) << what;
    a.AddFiles("added.dat");
    a.CloseArchiveFile();
    const ziptest::ToolResult unzip = ziptest::UnzipTest(archive);
    EXPECT_EQ(unzip.exitCode, 0) << what << "\n" << unzip.output;
    std::vector<std::string> after = before;
    after.push_back("added.dat");
    EXPECT_EQ(PyNames(archive), after) << what;
    const TempFolder unpacked;
    ASSERT_EQ(ziptest::PyExtract(archive, unpacked.Path()), "") << what;
    for (const auto& [name, bytes] : s.files) {
        EXPECT_TRUE(ziptest::ReadFile(unpacked / name) == bytes) << what << ": " << name;
    }
    EXPECT_EQ(ziptest::ReadFile(unpacked / "added.dat"), "added by the archiver") << what;
}

}  // namespace

namespace {

// A writer of archives other than ours and how it archives the source files.
struct OtherWriter {
    const char* what;
    std::function<void(Sources&, const std::string& archive)> make;
};

const std::string kSourceFiles = "table.txt noise.bin sub/inner.txt";

const OtherWriter kOtherWriters[] = {
    {"Zip", [](Sources& s, const std::string& z) { s.Shell("zip -q " + z + " " + kSourceFiles); }},
    {"ZipFz",
     [](Sources& s, const std::string& z) { s.Shell("zip -q -fz " + z + " " + kSourceFiles); }},
    {"ZipToAPipeWithDataDescriptors",
     [](Sources& s, const std::string& z) {
         s.Shell("zip -q - " + kSourceFiles + " | cat > " + z);
     }},
    {"PythonZipfile",
     [](Sources& s, const std::string& z) {
         const ziptest::ToolResult r = ziptest::Python(
             "import sys, zipfile, os\n"
             "os.chdir('" +
                 s.data.Path() +
                 "')\n"
                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                 "    z.write('table.txt', compress_type=zipfile.ZIP_DEFLATED)\n"
                 "    z.write('noise.bin', compress_type=zipfile.ZIP_STORED)\n"
                 "    z.write('sub/inner.txt', compress_type=zipfile.ZIP_DEFLATED)\n"
                 "    z.comment = b'c' * 300\n",
             z);
         ASSERT_EQ(r.exitCode, 0) << r.output;
     }},
};

void PrintTo(const OtherWriter& writer, std::ostream* os) {
    *os << writer.what;
}

class ArchivesOfOtherWriters : public ::testing::TestWithParam<OtherWriter> {};

}  // namespace

TEST_P(ArchivesOfOtherWriters, AreListedAndUpdated) {
    const OtherWriter& m = GetParam();
    Sources s;
    const std::string archive = s.out / "other.zip";
    m.make(s, archive);
    const std::string comment = PyComment(archive);
    ListAndUpdate(s, archive, m.what);
    // The archive comment (300 bytes from Python) is kept for the new directory.
    EXPECT_EQ(PyComment(archive), comment) << m.what;
}

INSTANTIATE_TEST_SUITE_P(ReadArchive, ArchivesOfOtherWriters, ::testing::ValuesIn(kOtherWriters),
                         [](const ::testing::TestParamInfo<OtherWriter>& info) {
                             return std::string(info.param.what);
                         });

namespace {

// Names that our own conversion would write otherwise: UTF-8 flagged names that have a code
// page form, UTF-8 bytes without the flag, and code page 437 bytes with no Windows code page
// form. Appending to the archive must leave each old item's name bytes and flags as they
// were, in the central directory as in the local header that is copied unchanged.
const std::string kAccented = "a\xC3\xA7\xC3\xA3o.txt";        // "ação.txt" in UTF-8
const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC.txt";  // two CJK ideographs
const std::string kBoxDrawing = "caixa\xC4linha\x82.txt";      // code page 437 bytes
// Python's zipfile flags every non-ASCII name as UTF-8; a name that is not UTF-8 is written
// as a placeholder of its length and then patched into both headers.
const std::string kPyWrite =
    "import sys, zipfile\n"
    "names = [bytes.fromhex(h) for h in sys.argv[2:]]\n"
    "def utf8(n):\n"
    "    try:\n"
    "        return n.decode('utf-8')\n"
    "    except UnicodeDecodeError:\n"
    "        return None\n"
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
    "    for i, n in enumerate(names):\n"
    "        z.writestr(utf8(n) or 'x' * len(n), 'content %d' % i)\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "for n in names:\n"
    "    if utf8(n) is None:\n"
    "        assert data.count(b'x' * len(n)) == 2\n"
    "        data = data.replace(b'x' * len(n), n)\n"
    "open(sys.argv[1], 'wb').write(data)\n";

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Names written by another writer (or kept in a fixture archive made by one).
struct NamesCase {
    const char* what;
    std::vector<std::string> names;
    bool python;
    const char* zipOptions;
    const char* fixture = nullptr;  // an archive kept as it was made, instead of making one
};

const NamesCase kNamesCases[] = {
    {"ZipUtf8Bytes", {kAccented, kJapanese, "plain.txt"}, false, ""},
    {"ZipUnUtf8FlaggedUtf8", {kAccented, kJapanese}, false, "-UN=UTF8"},
    {"ZipCodePage437Bytes", {kBoxDrawing}, false, ""},
    {"PythonFlaggedUtf8", {kAccented, kJapanese, "plain.txt"}, true, ""},
    {"PythonCodePage437Bytes", {kBoxDrawing, "plain.txt"}, true, ""},
    {"KeptFromZipCodePage437Bytes", {kBoxDrawing}, false, "", "names-cp437.zip"},
    {"KeptFromPythonFlaggedUtf8WithACodePageForm",
     {kAccented, "plain.txt"},
     true,
     "",
     "names-utf8-flag.zip"},
};

void PrintTo(const NamesCase& c, std::ostream* os) {
    *os << c.what;
}

class NamesOfOtherWriters : public ::testing::TestWithParam<NamesCase> {};

}  // namespace

TEST_P(NamesOfOtherWriters, KeepTheirBytesAndFlags) {
    const NamesCase& c = GetParam();
    TempFolder data, out;
    const std::string archive = out / "names.zip";
    std::string list;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        ziptest::WriteFile(data / c.names[i], "content " + std::to_string(i));
        list += " " + (c.python ? Hex(c.names[i]) : ziptest::Quote(c.names[i]));
    }
    ziptest::WriteFile(data / "added.dat", "added by the archiver");
    if (c.fixture != nullptr) {
        ziptest::WriteFile(archive, ziptest::ReadFile(std::string(ZIP_FIXTURES "/") + c.fixture));
        list.clear();
    }
    const ziptest::ToolResult made =
        c.fixture != nullptr ? ziptest::ToolResult{0, ""}
        : c.python
            ? ziptest::RunCommand(ziptest::PythonCommand() + " -c " + ziptest::Quote(kPyWrite) +
                                  " " + ziptest::Quote(archive) + list)
            : ziptest::RunCommand("cd " + ziptest::Quote(data.Path()) + " && zip -q " +
                                  c.zipOptions + " " + ziptest::Quote(archive) + list);
    ASSERT_EQ(made.exitCode, 0) << c.what << "\n" << made.output;
    const ziptest::PyArchive before = ziptest::PyReadArchive(archive);
    ASSERT_TRUE(before.ok) << c.what << ": " << before.message;
    ASSERT_EQ(before.entries.size(), c.names.size()) << c.what;

    TTolvarek a;
    a.FileName = archive;
    a.BaseDir = data.Path();
    a.OpenArchive(kOpenReadWriteExclusive);
    a.AddFiles("added.dat");
    a.CloseArchiveFile();

    const ziptest::ToolResult unzip = ziptest::UnzipTest(archive);
    EXPECT_EQ(unzip.exitCode, 0) << c.what << "\n" << unzip.output;
    const ziptest::PyArchive after = ziptest::PyReadArchive(archive);
    EXPECT_TRUE(after.ok) << c.what << ": " << after.message;
    if (!after.ok || after.entries.size() != c.names.size() + 1) {
        ADD_FAILURE() << c.what << ": " << after.entries.size() << " entries";
        return;
    }
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        EXPECT_EQ(after.entries[i].rawHex, before.entries[i].rawHex) << c.what << " " << i;
        EXPECT_EQ(after.entries[i].flags, before.entries[i].flags) << c.what << " " << i;
    }
    EXPECT_EQ(after.entries.back().name, "added.dat") << c.what;
}

INSTANTIATE_TEST_SUITE_P(ReadArchive, NamesOfOtherWriters, ::testing::ValuesIn(kNamesCases),
                         [](const ::testing::TestParamInfo<NamesCase>& info) {
                             return std::string(info.param.what);
                         });

TEST(ReadArchive, AStubInFrontMovesTheOffsetsCountedWithoutIt) {
    // "cat stub archive" leaves the offsets counted from the archive's start; "zip -A" counts
    // them from the file's start. Both must end up pointing at the local headers.
    const std::string stub = "#!/bin/sh\n" + std::string(90, '#');
    ASSERT_EQ(stub.size(), 100u);
    for (const bool adjusted : {false, true}) {
        Sources s;
        const std::string plain = s.out / "plain.zip";
        const std::string archive = s.out / "sfx.zip";
        s.Shell("zip -q " + plain + " table.txt noise.bin sub/inner.txt");
        ziptest::WriteFile(archive, stub + ziptest::ReadFile(plain));
        if (adjusted) s.Shell("zip -q -A " + archive);
        std::vector<std::uint64_t> offsets;
        {
            TTolvarek a;
            a.FileName = plain;
            a.OpenArchive(kOpenReadOnly);
            for (std::int32_t i = 0; i < a.ItemCount(); ++i) {
                offsets.push_back(a.DirManager()->Directory.ItemAt(i).LocalOffset());
            }
        }
        TTolvarek a;
        a.FileName = archive;
        a.OpenArchive(kOpenReadOnly);
        EXPECT_EQ(a.DirManager()->StubSize, 100) << adjusted;
        ASSERT_EQ(a.ItemCount(), 3) << adjusted;
        for (std::int32_t i = 0; i < a.ItemCount(); ++i) {
            EXPECT_EQ(a.DirManager()->Directory.ItemAt(i).LocalOffset(), offsets[i] + 100)
                << adjusted;
        }
        a.CloseArchiveFile();
        ListAndUpdate(s, archive, adjusted ? "zip -A" : "plain stub");
        EXPECT_EQ(ziptest::ReadFile(archive).substr(0, 100), stub);
    }
}

TEST(ReadArchive, ACopyOfTheFirstHeaderRunningIntoTheDirectoryIsNoStubBeforeOrAfterAnAppend) {
    // The first item's offset points at a header that differs from its directory entry (the
    // time), and an exact copy of the entry's header lies just before the directory, its name
    // running into it. The copy is no stub's end: not as the file is, and not once a file
    // appended behind the items has moved the directory far enough for the copy's name to
    // fit. Taking it then would move the appended item past the directory, and the archive
    // the append wrote would not open again.
    Sources s;
    const std::string plain = s.out / "plain.zip";
    const std::string archive = s.out / "odd.zip";
    s.Shell("zip -q -0 -X " + plain + " sub/inner.txt");
    const std::string b = ziptest::ReadFile(plain);
    ASSERT_EQ(U16(b, b.size() - 22 + 20), 0) << "no archive comment";
    const std::size_t dirAt = U32(b, b.size() - 22 + 16);
    std::string item = b.substr(0, dirAt);
    Put16(item, 10, static_cast<std::uint16_t>(U16(item, 10) ^ 1));
    std::string copy = b.substr(0, 30);
    Put16(copy, 26, 40);
    const std::string lead(13, 'x');
    std::string odd = lead + item + copy + b.substr(dirAt);
    const std::size_t newDirAt = lead.size() + item.size() + copy.size();
    ASSERT_LT(newDirAt, lead.size() + item.size() + 30 + 40) << "the copy's name runs on";
    Put32(odd, newDirAt + 42, static_cast<std::uint32_t>(lead.size()));
    Put32(odd, odd.size() - 22 + 16, static_cast<std::uint32_t>(newDirAt));
    ziptest::WriteFile(archive, odd);
    ASSERT_EQ(PyNames(archive), std::vector<std::string>{"sub/inner.txt"});

    {
        TTolvarek a;
        a.FileName = archive;
        a.BaseDir = s.data.Path();
        a.OpenArchive(kOpenReadWriteExclusive);
        EXPECT_EQ(a.DirManager()->StubSize, 0);
        EXPECT_EQ(a.DirManager()->Directory.ItemAt(0).LocalOffset(), lead.size());
        a.AddFiles("added.dat");
        a.CloseArchiveFile();
    }
    TTolvarek a;
    a.FileName = archive;
    a.OpenArchive(kOpenReadOnly);
    EXPECT_EQ(OurNames(a), (std::vector<std::string>{"sub/inner.txt", "added.dat"}));
    EXPECT_EQ(a.DirManager()->Directory.ItemAt(0).LocalOffset(), lead.size());
    a.CloseArchiveFile();
    const TempFolder unpacked;
    ASSERT_EQ(ziptest::PyExtract(archive, unpacked.Path()), "");
    EXPECT_EQ(ziptest::ReadFile(unpacked / "sub/inner.txt"), "inner file");
    EXPECT_EQ(ziptest::ReadFile(unpacked / "added.dat"), "added by the archiver");
}

TEST(ReadArchive, AnEndRecordInsideTheCommentIsNotTheEnd) {
    // The archive's comment ends with a copy of an end record (as a comment quoting the tail of
    // another archive might), found first by a search from the file's end. The directory it
    // names is not there: the real end record before it is the end, when the archive is opened
    // and again after a file was appended, the comment following the new directory.
    Sources s;
    const std::string archive = s.out / "commented.zip";
    s.Shell("zip -q -X " + archive + " sub/inner.txt");
    std::string b = ziptest::ReadFile(archive);
    ASSERT_EQ(U16(b, b.size() - 22 + 20), 0) << "no archive comment yet";
    const std::string quoted = Le(0x06054B50, 4) + Le(0, 2) + Le(0, 2) + Le(1, 2) + Le(1, 2) +
                               Le(46, 4) + Le(0, 4) + Le(0, 2);
    const std::string comment = "The end of the archive sent before, for the record: " + quoted;
    Put16(b, b.size() - 22 + 20, static_cast<std::uint16_t>(comment.size()));
    ziptest::WriteFile(archive, b + comment);

    {
        TTolvarek a;
        a.FileName = archive;
        a.BaseDir = s.data.Path();
        a.OpenArchive(kOpenReadWriteExclusive);
        EXPECT_EQ(OurNames(a), std::vector<std::string>{"sub/inner.txt"});
        EXPECT_EQ(a.DirManager()->Comment, comment);
        a.AddFiles("added.dat");
        a.CloseArchiveFile();
    }
    TTolvarek a;
    a.FileName = archive;
    a.OpenArchive(kOpenReadOnly);
    EXPECT_EQ(OurNames(a), (std::vector<std::string>{"sub/inner.txt", "added.dat"}));
    EXPECT_EQ(a.DirManager()->Comment, comment);
}

TEST(ReadArchive, WithoutEndRecordsTheDirectoryIsRebuiltFromTheLocalHeaders) {
    // An archive cut off where its central directory began (a writer that died) is rebuilt from
    // its local headers with the same items; items with data descriptors take their sizes and
    // CRCs from the descriptors.
    struct Maker {
        const char* what;
        std::string command;
    };
    const Maker makers[] = {
        {"zip", "zip -q -X {} table.txt noise.bin sub sub/inner.txt"},
        {"zip to a pipe", "zip -q -X - table.txt noise.bin sub sub/inner.txt | cat > {}"},
        {"zip -fz to a pipe", "zip -q -X -fz - table.txt noise.bin sub sub/inner.txt | cat > {}"},
    };
    for (const auto& m : makers) {
        Sources s;
        const std::string archive = s.out / "cut.zip";
        std::string command = m.command;
        command.replace(command.find("{}"), 2, archive);
        s.Shell(command);
        std::vector<TDirItem> whole;
        std::int64_t dirAt = 0;
        {
            TTolvarek a;
            a.FileName = archive;
            a.OpenArchive(kOpenReadOnly);
            for (std::int32_t i = 0; i < a.ItemCount(); ++i) {
                whole.push_back(a.DirManager()->Directory.ItemAt(i));
            }
            dirAt = a.DirManager()->CentralDirOffset;
        }
        ASSERT_EQ(whole.size(), 4u) << m.what;  // the folder "sub/" too
        const std::string cut = ziptest::ReadFile(archive).substr(0, dirAt);
        ziptest::WriteFile(archive, cut);

        TTolvarek a;
        a.FileName = archive;
        a.OpenArchive(kOpenReadOnly);
        ASSERT_EQ(a.ItemCount(), 4) << m.what;
        for (std::int32_t i = 0; i < a.ItemCount(); ++i) {
            const TDirItem& item = a.DirManager()->Directory.ItemAt(i);
            const TDirItem& was = whole[static_cast<std::size_t>(i)];
            EXPECT_EQ(item.StoredName, was.StoredName) << m.what;
            EXPECT_EQ(item.Header.CRC32, was.Header.CRC32) << m.what << " " << was.StoredName;
            EXPECT_EQ(item.CompressedSize(), was.CompressedSize())
                << m.what << " " << was.StoredName;
            EXPECT_EQ(item.UncompressedSize(), was.UncompressedSize()) << m.what;
            EXPECT_EQ(item.LocalOffset(), was.LocalOffset()) << m.what;
            EXPECT_EQ(item.IsFolder(), was.IsFolder()) << m.what << " " << was.StoredName;
        }
        EXPECT_EQ(a.DirManager()->CentralDirOffset, static_cast<std::int64_t>(cut.size()));
        EXPECT_TRUE(ziptest::ReadFile(archive) == cut) << m.what << ": opening changed the file";
        a.CloseArchiveFile();
        std::vector<std::string> names;
        for (const auto& item : whole) names.push_back(item.StoredName);
        ListAndUpdate(s, archive, m.what, names);
    }
}

TEST(ReadArchive, HostileDirectoriesAreRefusedAndTheFileLeftAlone) {
    // A good archive of two items with Unicode name fields, patched one way per case. Every
    // count, offset and length must be checked against the field or file it claims before it is
    // used; the open fails with its native error and the file stays as it was.
    struct Layout {
        std::size_t dirAt, end, secondLocal;
    };
    struct Case {
        const char* what;
        std::function<void(std::string& b, const Layout& l)> patch;
        int native;
    };
    auto withZip64End = [](std::string& b, const Layout& l, std::uint64_t total,
                           std::uint64_t recordAt) {
        const std::string endRecord = b.substr(l.end);
        const std::uint64_t dirSize = U32(b, l.end + 12);
        std::string rec = Le(0x06064B50, 4) + Le(44, 8) + Le(45, 2) + Le(45, 2) + Le(0, 4) +
                          Le(0, 4) + Le(total, 8) + Le(total, 8) + Le(dirSize, 8) + Le(l.dirAt, 8);
        const std::uint64_t at = recordAt == 0 ? l.end : recordAt;
        std::string loc = Le(0x07064B50, 4) + Le(0, 4) + Le(at, 8) + Le(1, 4);
        b = b.substr(0, l.end) + rec + loc + endRecord;
        const std::size_t e = b.size() - 22;
        Put16(b, e + 8, 0xFFFF);
        Put16(b, e + 10, 0xFFFF);
    };
    const Case cases[] = {
        {"entry count beyond what the directory holds",
         [](std::string& b, const Layout& l) {
             Put16(b, l.end + 8, 0xFFF0);
             Put16(b, l.end + 10, 0xFFF0);
         },
         48},
        {"Zip64 entry count of 2^40",
         [&](std::string& b, const Layout& l) { withZip64End(b, l, std::uint64_t{1} << 40, 0); },
         48},
        {"Zip64 locator pointing past the file",
         [&](std::string& b, const Layout& l) { withZip64End(b, l, 2, 0x7FFFFFFF); }, 40},
        {"Unicode name count running past its field",
         [](std::string& b, const Layout& l) {
             const std::size_t field = l.dirAt + 46 + U16(b, l.dirAt + 28);
             ASSERT_EQ(U16(b, field), 0x554E);
             Put32(b, field + 8, 0x7FFFFFFF);
         },
         48},
        {"extra length running past the directory",
         [](std::string& b, const Layout& l) { Put16(b, l.dirAt + 30, 0xFFFF); }, 48},
        {"central entry without its signature",
         [](std::string& b, const Layout& l) { Put32(b, l.dirAt, 0x12345678); }, 48},
        {"end record of a second volume without the first one beside it",
         // Taken for a spanned archive: the first disk is asked for, and without a user
         // interface the request is cancelled.
         [](std::string& b, const Layout& l) { Put16(b, l.end + 4, 1); }, 45},
        {"compressed size beyond the file",
         [](std::string& b, const Layout& l) { Put32(b, l.dirAt + 20, 0x7FFFFFF0); }, 57},
        {"local offset beyond the directory",
         [](std::string& b, const Layout& l) { Put32(b, l.dirAt + 42, 0x00FFFFF0); }, 48},
        {"no end record and no local header",
         [](std::string& b, const Layout& l) {
             Put32(b, l.end, 0);
             Put32(b, 0, 0);
             Put32(b, l.secondLocal, 0);
         },
         35},
        {"no end record, a local header whose name runs past the file",
         [](std::string& b, const Layout&) {
             b = b.substr(0, 40);
             Put16(b, 26, 200);
         },
         35},
        {"no end record, 20000 local headers waiting for data descriptors that never come",
         // Each would send a search for its descriptor to the end of the file.
         [](std::string& b, const Layout&) {
             std::string header(30, '\0');
             Put32(header, 0, 0x04034B50);
             Put16(header, 6, 0x0008);
             b.clear();
             for (int i = 0; i < 20000; ++i) b += header;
         },
         35},
        {"no end record, a local header whose data runs past the file",
         [](std::string& b, const Layout& l) { b = b.substr(0, l.secondLocal - 10); }, 35},
    };
    for (const auto& c : cases) {
        Sources s;
        TTolvarek w;
        w.FileName = s.out / "h.zip";
        w.BaseDir = s.data.Path();
        w.UnicodeFilenames = true;
        w.Options.OEMFileNames = true;
        w.OpenArchive(kCreateMode);
        w.AddFiles("table.txt");
        w.AddFiles("added.dat");
        const Layout l{static_cast<std::size_t>(w.DirManager()->CentralDirOffset),
                       ziptest::ReadFile(w.FileName).size() - 22,
                       static_cast<std::size_t>(w.DirManager()->Directory.ItemAt(1).LocalOffset())};
        w.CloseArchiveFile();
        std::string b = ziptest::ReadFile(w.FileName);
        c.patch(b, l);
        ziptest::WriteFile(w.FileName, b);
        TTolvarek r;
        r.FileName = w.FileName;
        r.BaseDir = s.data.Path();
        EXPECT_EQ(NativeOf([&] { r.OpenArchive(kOpenReadWriteExclusive); }), c.native) << c.what;
        EXPECT_FALSE(r.IsOpen()) << c.what;
        EXPECT_TRUE(ziptest::ReadFile(w.FileName) == b) << c.what << ": the file was changed";
    }
}
