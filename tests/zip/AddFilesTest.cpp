// Adding files: masks under BaseDir (also in the desk's "\folder\*.ext" form), attributes,
// subfolders, exclusions, stored names, replacement, no-compression masks and the order of items.
// Every archive is checked by unzip, zipinfo and Python's zipfile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZipTestTools.h"
#include "zip/Tolvarek.h"

using namespace zipwriter;
using ziptest::TempFolder;

namespace {

// Entries come back in the order Python's zipfile lists them, so every test that compares these
// vectors checks the order of the items as well as their names.
std::vector<std::string> Names(const ziptest::PyArchive& py) {
    std::vector<std::string> names;
    for (const auto& e : py.entries) names.push_back(e.name);
    return names;
}

// Checks an archive with all three independent readers; returns Python's view of it.
ziptest::PyArchive CheckArchive(const std::string& path) {
    // Each reader reports through EXPECT rather than ASSERT, so one broken archive shows what all
    // of them found. Any text from VerifyRecords counts as a failure. The caller gets Python's
    // entries to check names and header fields.
    const ziptest::ToolResult unzip = ziptest::UnzipTest(path);
    EXPECT_EQ(unzip.exitCode, 0) << "unzip -t: " << unzip.output;
    const ziptest::ToolResult info = ziptest::ZipInfo(path);
    EXPECT_EQ(info.exitCode, 0) << "zipinfo: " << info.output;
    ziptest::PyArchive py = ziptest::PyReadArchive(path);
    EXPECT_TRUE(py.ok) << "zipfile: " << py.message;
    EXPECT_EQ(ziptest::VerifyRecords(path), "");
    return py;
}

// The data folder of the examples: tables, a subfolder, piece folders and other files.
void MakeDataFolder(const TempFolder& tmp) {
    // The random-byte files are fixed by their seed, so contents can be compared after extraction.
    // b.DAT has an upper-case extension for the case-insensitive masks. notes.txt and
    // design/skip.txt match no mask. design/deep/p2.jpg is two levels down and is reached only by
    // recursing from the design folder.
    ziptest::WriteFile(tmp / "a.dat", ziptest::TableLike(5000, 1));
    ziptest::WriteFile(tmp / "b.DAT", ziptest::TableLike(3000, 2));
    ziptest::WriteFile(tmp / "x.idx", ziptest::TableLike(700, 3));
    ziptest::WriteFile(tmp / "y.blb", ziptest::RandomBytes(4000, 4));
    ziptest::WriteFile(tmp / "notes.txt", "not asked for");
    ziptest::MakeFolder(tmp / "sub");
    ziptest::WriteFile(tmp / "sub/c.dat", ziptest::TableLike(100, 5));
    ziptest::MakeFolder(tmp / "design/deep");
    ziptest::WriteFile(tmp / "design/p1.jpg", ziptest::RandomBytes(9000, 6));
    ziptest::WriteFile(tmp / "design/P3.JPG", ziptest::RandomBytes(100, 7));
    ziptest::WriteFile(tmp / "design/deep/p2.jpg", ziptest::RandomBytes(10, 8));
    ziptest::WriteFile(tmp / "design/skip.txt", "x");
    ziptest::MakeFolder(tmp / "promo");
    ziptest::WriteFile(tmp / "promo/q.jpg", ziptest::RandomBytes(50, 9));
}

// The masks of the submission archive, in one of the forms a caller writes the folder in.
struct MaskForm {
    // The label is used as the test's name suffix and in failure messages.
    const char* what;
    std::vector<std::string> masks;
};

// All three forms must produce the same archive. A leading "\" or "/" names a folder under
// BaseDir. The last form has no leading separator and mixes both separators.
const MaskForm kMaskForms[] = {
    {"DeskForm", {"*.dat", "*.idx", "*.blb", "\\design\\*.jpg", "\\promo\\*.jpg"}},
    {"SlashForm", {"*.dat", "*.idx", "*.blb", "/design/*.jpg", "/promo/*.jpg"}},
    {"SubfolderForm", {"*.dat", "*.idx", "*.blb", "design/*.jpg", "promo\\*.jpg"}},
};

// Gives googletest a readable name for the parameter in failure output, instead of a dump of the
// struct's bytes.
void PrintTo(const MaskForm& form, std::ostream* os) {
    *os << form.what;
}

class TheSubmissionArchiveOfTheDataFolder : public ::testing::TestWithParam<MaskForm> {};

}  // namespace

TEST_P(TheSubmissionArchiveOfTheDataFolder, HoldsTheFilesOfEveryMask) {
    TempFolder data, out;
    MakeDataFolder(data);
    // The order follows the order of the masks. Within "*.dat" the files of the base folder come
    // before those of sub, and within design the files come before those of design/deep.
    const std::vector<std::string> expected = {
        "a.dat",         "b.DAT",         "sub/c.dat",          "x.idx",      "y.blb",
        "design/p1.jpg", "design/P3.JPG", "design/deep/p2.jpg", "promo/q.jpg"};
    const MaskForm& form = GetParam();
    TTolvarek a;
    a.SetName("Archiver");
    a.FileName = out / "submission.zip";
    a.BaseDir = data.Path();
    a.OpenArchive(kCreateMode);
    for (const auto& mask : form.masks) {
        // An empty exclusion string excludes nothing.
        a.AddFiles(mask, kDefaultSearchAttr, "");
        // The archive is complete after every call.
        EXPECT_TRUE(ziptest::PyReadArchive(a.FileName).ok) << form.what << " " << mask;
    }
    // Nine items: a.dat, b.DAT and sub/c.dat, then x.idx, y.blb, three jpg files under design and
    // one under promo.
    EXPECT_EQ(a.ItemCount(), 9) << form.what;
    const ziptest::PyArchive py = CheckArchive(a.FileName);
    EXPECT_EQ(Names(py), expected) << form.what;
    for (const auto& e : py.entries) {
        // Expected for every item: no flags set, method 8 (deflate), only the 0x20 attribute bit,
        // version 2.0 needed, and no extra field.
        EXPECT_EQ(e.flags, 0) << e.name;
        EXPECT_EQ(e.method, 8) << e.name;
        EXPECT_EQ(e.externalAttr, 0x20u) << e.name;
        EXPECT_EQ(e.versionNeeded, 20) << e.name;
        EXPECT_EQ(e.extraLength, 0) << e.name;
    }
    const TempFolder unpacked;
    // PyExtract returns an empty string on success, so the ASSERT stops the test before files are
    // compared against a failed extraction.
    ASSERT_EQ(ziptest::PyExtract(a.FileName, unpacked.Path()), "");
    for (const auto& name : expected) {
        EXPECT_TRUE(ziptest::ReadFile(unpacked / name) == ziptest::ReadFile(data / name))
            << form.what << ": " << name;
    }
    // The archive is read again after an explicit close, to check that the close leaves it
    // readable.
    a.CloseArchiveFile();
    EXPECT_TRUE(ziptest::PyReadArchive(out / "submission.zip").ok);
}

INSTANTIATE_TEST_SUITE_P(AddFiles, TheSubmissionArchiveOfTheDataFolder,
                         ::testing::ValuesIn(kMaskForms),
                         [](const ::testing::TestParamInfo<MaskForm>& info) {
                             // The suffix comes from the form's label, for example
                             // AddFiles/TheSubmissionArchiveOfTheDataFolder.HoldsTheFilesOfEveryMask/DeskForm.
                             return std::string(info.param.what);
                         });

TEST(AddFiles, NamesOnDiskThatAreNotUtf8AreStoredReadably) {
    // A file named by a system in the legacy code page: the byte E7 is "ç" in CP1252.
    TempFolder data, out;
    // The literal is split after the escape because "\xE7a" would be read as one hex escape, with
    // 'a' counted as a hex digit. The same split appears below for "pe\xE7" "as".
    ziptest::WriteFile(data /
                           "\xE7"
                           "a.dat",
                       "legacy name");
    ziptest::MakeFolder(data /
                        "pe\xE7"
                        "as");
    ziptest::WriteFile(data /
                           "pe\xE7"
                           "as/\xE9.dat",
                       "in a legacy folder");
    ziptest::WriteFile(data / "ok.dat", "plain");
    TTolvarek a;
    a.FileName = out / "legacy.zip";
    a.BaseDir = data.Path();
    a.OpenArchive(kCreateMode);
    a.AddFiles("*.dat");
    const ziptest::PyArchive py = CheckArchive(a.FileName);
    // Python reads each stored name back as its UTF-8 form. ok.dat sorts first.
    ASSERT_EQ(Names(py), (std::vector<std::string>{"ok.dat",
                                                   "\xC3\xA7"
                                                   "a.dat",
                                                   "pe\xC3\xA7"
                                                   "as/\xC3\xA9.dat"}));
    // This pins the exact bytes written for the second name. They are neither the byte on disk nor
    // its UTF-8 form.
    EXPECT_EQ(py.entries[1].rawHex, "87612e646174");
    for (const auto& e : py.entries) EXPECT_EQ(e.flags, 0) << e.name;  // code page 850 forms
    const TempFolder unpacked;
    ASSERT_EQ(ziptest::PyExtract(a.FileName, unpacked.Path()), "");
    EXPECT_EQ(ziptest::ReadFile(unpacked / "\xC3\xA7"
                                           "a.dat"),
              "legacy name");
    EXPECT_EQ(ziptest::ReadFile(unpacked / "pe\xC3\xA7"
                                           "as/\xC3\xA9.dat"),
              "in a legacy folder");
}

// Without OpenArchive any AddFiles must throw. The message carries the component's name set by
// SetName.
TEST(AddFiles, ErrorsAndClosedArchive) {
    TTolvarek a;
    a.SetName("Archiver");
    try {
        a.AddFiles("*.dat");
        FAIL() << "AddFiles on a closed archive";
    } catch (const EQXException& e) {
        EXPECT_EQ(e.Message(), "Archiver: Archive is not open - Native error: 00013");
    }
}

// With the default search attributes, folders become items of their own: "sub/" and the empty
// "sub/empty/" sit next to the files, with no data and the directory bit set.
TEST(AddFiles, FoldersAsItemsWithStarDotStar) {
    TempFolder data, out;
    ziptest::WriteFile(data / "a.dat", "1");
    ziptest::MakeFolder(data / "sub/empty");
    ziptest::WriteFile(data / "sub/b.txt", "22");
    TTolvarek a;
    a.FileName = out / "f.zip";
    a.BaseDir = data.Path();
    a.OpenArchive(kCreateMode);
    a.AddFiles("*.*", kDefaultSearchAttr);
    const ziptest::PyArchive py = CheckArchive(a.FileName);
    EXPECT_EQ(Names(py), (std::vector<std::string>{"a.dat", "sub/", "sub/b.txt", "sub/empty/"}));
    for (const auto& e : py.entries) {
        if (e.name.back() != '/') continue;
        EXPECT_EQ(e.flags, 2) << e.name;
        EXPECT_EQ(e.method, 0) << e.name;
        EXPECT_EQ(e.crc, 0u) << e.name;
        EXPECT_EQ(e.size, 0u) << e.name;
        EXPECT_EQ(e.externalAttr & 0x10u, 0x10u) << e.name;
    }
    // Without the directory bit, folders are searched (Recurse) but not stored.
    a.OpenArchive(kCreateMode);
    // 0x27 lacks the 0x10 directory bit, so recursion still reaches sub/b.txt but no folder item
    // is written. Opening again with kCreateMode starts the same archive file afresh.
    a.AddFiles("*.*", 0x27);
    EXPECT_EQ(Names(CheckArchive(a.FileName)), (std::vector<std::string>{"a.dat", "sub/b.txt"}));
}

TEST(AddFiles, TheArchiveItselfIsNeverAdded) {
    TempFolder data;
    ziptest::WriteFile(data / "a.dat", "1");
    TTolvarek a;
    // The archive lies in the base folder and matches both "*.dat" and "*.*", so only a check of
    // its own identity keeps it out.
    a.FileName = data / "inside.dat";  // in the base folder and matching the mask
    a.BaseDir = data.Path();
    a.OpenArchive(kCreateMode);
    a.AddFiles("*.dat");
    a.AddFiles("*.*");
    EXPECT_EQ(Names(CheckArchive(a.FileName)), (std::vector<std::string>{"a.dat"}));
}

TEST(AddFiles, TheArchiveReachedByAnotherPathIsNeverAdded) {
    // The base folder is reached through a link, and a link to the archive lies beside it: by
    // name neither is the archive, but both are the same file.
    TempFolder real, out;
    ziptest::WriteFile(real / "a.dat", "1");
    const std::string linked = out / "linked";
    // BaseDir goes through this link, so no path found during the search starts with the archive's
    // own path.
    ASSERT_EQ(symlink(real.Path().c_str(), linked.c_str()), 0);
    TTolvarek a;
    a.FileName = real / "inside.dat";
    a.BaseDir = linked + "/";
    a.OpenArchive(kCreateMode);
    // The link is made after OpenArchive so that its target, the archive, already exists. Both
    // exclusions must therefore compare the files themselves, not their names.
    ASSERT_EQ(symlink((real / "inside.dat").c_str(), (real / "alias.dat").c_str()), 0);
    a.AddFiles("*.dat");
    EXPECT_EQ(Names(CheckArchive(a.FileName)), (std::vector<std::string>{"a.dat"}));
}

TEST(AddFiles, AttributesDecideWhatIsFound) {
    TempFolder data, out;
    ziptest::WriteFile(data / ".hidden.dat", "h");
    ziptest::WriteFile(data / "plain.dat", "p");
    ziptest::WriteFile(data / "locked.dat", "r");
    // Mode 0444 makes the file read-only, which sets the 0x01 attribute. The leading dot of
    // .hidden.dat makes it hidden (0x02).
    chmod((data / "locked.dat").c_str(), 0444);
    struct Case {
        const char* what;
        std::int32_t attrs;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"the application's attributes",
         kDefaultSearchAttr,
         {".hidden.dat", "locked.dat", "plain.dat"}},
        {"archive bit without hidden", 0x20, {"locked.dat", "plain.dat"}},
        {"read-only only", 0x01, {"locked.dat"}},
        {"hidden only", 0x02, {".hidden.dat"}},
    };
    for (const auto& c : cases) {
        TTolvarek a;
        a.FileName = out / "h.zip";
        a.BaseDir = data.Path();
        a.OpenArchive(kCreateMode);
        a.AddFiles("*.dat", c.attrs);
        const ziptest::PyArchive py = CheckArchive(a.FileName);
        EXPECT_EQ(Names(py), c.names) << c.what;
        for (const auto& e : py.entries) {
            // Each stored attribute adds the file's own bits to the 0x20 archive bit: 0x21 for the
            // read-only file, 0x22 for the hidden one. This holds whichever search attributes
            // found the file.
            const std::uint32_t expected = e.name == "locked.dat"    ? 0x21u
                                           : e.name == ".hidden.dat" ? 0x22u
                                                                     : 0x20u;
            EXPECT_EQ(e.externalAttr, expected) << c.what << ": " << e.name;
        }
    }
}

TEST(AddFiles, FolderSymlinksAreNotFollowedAndOddFilesAreSkipped) {
    TempFolder data, outside, out;
    ziptest::WriteFile(data / "a.dat", "a");
    ziptest::WriteFile(outside / "secret.dat", "s");
    // A link to a folder outside the base and a link back to the base itself. Following the second
    // would recurse forever.
    ASSERT_EQ(symlink(outside.Path().c_str(), (data / "link").c_str()), 0);
    ASSERT_EQ(symlink(data.Path().c_str(), (data / "loop").c_str()), 0);
    // A link to a file is followed and stored under its own name. A dangling link and a FIFO are
    // skipped.
    ASSERT_EQ(symlink((data / "a.dat").c_str(), (data / "alias.dat").c_str()), 0);
    ASSERT_EQ(symlink((data / "gone.dat").c_str(), (data / "dangling.dat").c_str()), 0);
    ASSERT_EQ(mkfifo((data / "pipe.dat").c_str(), 0644), 0);  // opening it would block
    TTolvarek a;
    a.FileName = out / "s.zip";
    a.BaseDir = data.Path();
    a.OpenArchive(kCreateMode);
    a.AddFiles("*.dat");
    // The second call finds a.dat and alias.dat again and replaces them in place, so the list
    // still holds two names.
    a.AddFiles("*.*", kDefaultSearchAttr);
    EXPECT_EQ(Names(CheckArchive(a.FileName)), (std::vector<std::string>{"a.dat", "alias.dat"}));
}

TEST(AddFiles, SecondCallAppendsAfterTheEarlierItems) {
    TempFolder data, out;
    MakeDataFolder(data);
    TTolvarek a;
    a.FileName = out / "two.zip";
    a.BaseDir = data.Path();
    a.OpenArchive(kCreateMode);
    a.AddFiles("*.idx");
    const ziptest::PyArchive first = CheckArchive(a.FileName);
    a.AddFiles("*.blb");
    const ziptest::PyArchive second = CheckArchive(a.FileName);
    ASSERT_EQ(Names(second), (std::vector<std::string>{"x.idx", "y.blb"}));
    // Appending leaves the first item where it was.
    EXPECT_EQ(second.entries[0].headerOffset, first.entries[0].headerOffset);
    // The new item starts where the old central directory began.
    const std::string bytes = ziptest::ReadFile(a.FileName);
    // The first item's local header is 30 fixed bytes plus the 5 bytes of "x.idx", with no extra
    // field (checked above), followed by its compressed data. Its end is where the first call put
    // the central directory.
    EXPECT_EQ(second.entries[1].headerOffset, 30 + 5 + first.entries[0].compressedSize);
    // The second item begins with a local header signature, so the old directory was overwritten
    // rather than kept.
    EXPECT_EQ(bytes.substr(second.entries[1].headerOffset, 4), "PK\x03\x04");
}

TEST(AddFiles, SameNameReplacesTheItemInItsPlace) {
    TempFolder data, out;
    MakeDataFolder(data);
    TTolvarek a;
    a.FileName = out / "r.zip";
    a.BaseDir = data.Path();
    a.OpenArchive(kCreateMode);
    a.AddFiles("*.dat");
    ziptest::WriteFile(data / "a.dat", "the new content of a");
    // The mask differs from the stored "a.dat" only in case. The item keeps its first place and
    // stored name, but gets the new content.
    a.AddFiles("A.DAT");  // the same item ignoring case
    const ziptest::PyArchive py = CheckArchive(a.FileName);
    EXPECT_EQ(Names(py), (std::vector<std::string>{"a.dat", "b.DAT", "sub/c.dat"}));
    const TempFolder unpacked;
    ASSERT_EQ(ziptest::PyExtract(a.FileName, unpacked.Path()), "");
    EXPECT_EQ(ziptest::ReadFile(unpacked / "a.dat"), "the new content of a");
    EXPECT_TRUE(ziptest::ReadFile(unpacked / "b.DAT") == ziptest::ReadFile(data / "b.DAT"));
    EXPECT_TRUE(ziptest::ReadFile(unpacked / "sub/c.dat") == ziptest::ReadFile(data / "sub/c.dat"));

    // omNever keeps the first; spNoPath stores bare names, so design/p1.jpg and a p1.jpg of the
    // base folder meet under one name.
    ziptest::WriteFile(data / "p1.jpg", "base folder version");
    TTolvarek b;
    b.FileName = out / "n.zip";
    b.BaseDir = data.Path();
    b.Options.StorePath = TQXStorePathMode::spNoPath;
    // Recursion is switched off so that this call stores only the base folder's p1.jpg.
    b.Options.Recurse = false;  // "p1.jpg" would otherwise find design/p1.jpg as well
    b.OpenArchive(kCreateMode);
    b.AddFiles("p1.jpg");
    // omNever: an existing item of the same stored name is left alone, so "p1.jpg" keeps the base
    // folder's content.
    b.Options.OverwriteMode = TQXOverwriteMode::omNever;
    b.AddFiles("\\design\\p1.jpg");
    EXPECT_EQ(Names(CheckArchive(b.FileName)), (std::vector<std::string>{"p1.jpg"}));
    const TempFolder kept;
    ASSERT_EQ(ziptest::PyExtract(b.FileName, kept.Path()), "");
    EXPECT_TRUE(ziptest::ReadFile(kept / "p1.jpg") == "base folder version");
    b.Options.OverwriteMode = TQXOverwriteMode::omAlways;
    // With omAlways the same call replaces the item with design/p1.jpg. The size in the message
    // helps tell which file ended up stored.
    b.AddFiles("\\design\\p1.jpg");
    const TempFolder replaced;
    ASSERT_EQ(ziptest::PyExtract(b.FileName, replaced.Path()), "");
    EXPECT_TRUE(ziptest::ReadFile(replaced / "p1.jpg") == ziptest::ReadFile(data / "design/p1.jpg"))
        << "size " << ziptest::ReadFile(replaced / "p1.jpg").size();
}

TEST(AddFiles, NoCompressionMasksStoreItems) {
    TempFolder data, out;
    MakeDataFolder(data);
    TTolvarek a;
    a.FileName = out / "nc.zip";
    a.BaseDir = data.Path();
    // The masks are set before opening, and they decide the method item by item.
    a.SetNoCompressionMasks({"*.jpg"});
    a.OpenArchive(kCreateMode);
    a.AddFiles("\\design\\*.jpg");
    a.AddFiles("*.idx");
    const ziptest::PyArchive py = CheckArchive(a.FileName);
    // Four items: p1.jpg, P3.JPG and deep/p2.jpg under design, plus x.idx.
    ASSERT_EQ(py.entries.size(), 4u);
    for (const auto& e : py.entries) {
        const bool jpg =
            e.name.find(".jpg") != std::string::npos || e.name.find(".JPG") != std::string::npos;
        EXPECT_EQ(e.method, jpg ? 0 : 8) << e.name;
        if (jpg) {
            // A stored item's compressed size equals its size.
            EXPECT_EQ(e.compressedSize, e.size) << e.name;
        }
    }
}

TEST(AddFiles, ExclusionMasks) {
    TempFolder data, out;
    MakeDataFolder(data);
    TTolvarek a;
    a.FileName = out / "x.zip";
    a.BaseDir = data.Path();
    a.OpenArchive(kCreateMode);
    // The exclusion "b.*" removes b.DAT despite its case.
    a.AddFiles("*.dat", kDefaultSearchAttr, "b.*");
    // The exclusion "deep" names a folder: everything under design/deep is left out, while
    // promo/q.jpg is still found.
    a.AddFiles("*.jpg", kDefaultSearchAttr, "deep");
    EXPECT_EQ(Names(CheckArchive(a.FileName)),
              (std::vector<std::string>{"a.dat", "sub/c.dat", "design/p1.jpg", "design/P3.JPG",
                                        "promo/q.jpg"}));
}

TEST(AddFiles, MatchesWildcard) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    // A mask must match the whole name: "*b" fails on "abc" and "a?" needs exactly two characters.
    // Case folding also covers the UTF-8 pair of the small and capital c-cedilla.
    const Case cases[] = {
        {"abc", "a*", true},        {"abc", "A?C", true},
        {"x", "*.*", true},         {"a", "a**", false},
        {"abc.dat", "*.DAT", true}, {"abc.dat", "*.idx", false},
        {"abc", "a?", false},       {"", "*", true},
        {"ab", "ab", true},         {"\xC3\xA7.dat", "\xC3\x87.DAT", true},
        {"a.b.c", "*.c", true},     {"abc", "*b", false},
        {"/d/x/", "/d/*.*", false}, {"/d/x/.", "/d/*.*", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchesWildcard(c.name, c.mask, true), c.match)
            << "'" << c.name << "' against '" << c.mask << "'";
    }
    // The third argument turns off case folding.
    EXPECT_FALSE(MatchesWildcard("ABC", "abc", false));
}

TEST(AddFiles, StoredNames) {
    struct Case {
        const char* path;
        TQXStorePathMode mode;
        const char* name;
    };
    const Case cases[] = {
        {"/dados/x.dat", TQXStorePathMode::spRelativePath, "x.dat"},
        {"/dados/design/a.jpg", TQXStorePathMode::spRelativePath, "design/a.jpg"},
        {"/outros/y.dat", TQXStorePathMode::spRelativePath, "outros/y.dat"},
        {"/dados/design/a.jpg", TQXStorePathMode::spNoPath, "a.jpg"},
        {"/dados/x.dat", TQXStorePathMode::spFullPath, "dados/x.dat"},
        {"/dados/x.dat", TQXStorePathMode::spFullPathWithDrive, "dados/x.dat"},
        {"/dados/sub/", TQXStorePathMode::spRelativePath, "sub"},
        {"design\\a.jpg", TQXStorePathMode::spRelativePath, "design/a.jpg"},
        {"x.", TQXStorePathMode::spRelativePath, "x."},
    };
    for (const auto& c : cases) {
        // The base folder is "/dados/". A path outside it keeps its full path without the leading
        // "/". Both full-path modes give the same name here. A trailing separator is dropped, and
        // "\" becomes "/".
        EXPECT_EQ(StoredName(c.path, "/dados/", c.mode, "/"), c.name) << c.path;
    }
}
