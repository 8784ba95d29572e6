// Name conversions, UTF-8 classification, code page 850, CRC-32, hashing, the hashed string
// list, path helpers and compression mappings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ZipTestTools.h"
#include "zip/QXDirManager.h"
#include "zip/QXSupport.h"

using namespace zipwriter;

// A name whose characters all have a single-byte Windows code page form is stored in that code
// page without the UTF-8 flag. Any other name keeps its UTF-8 bytes and sets the flag.
TEST(QXSupport, ToStoredBytesChoosesAnsiOrUtf8) {
    struct Case {
        const char* what;
        std::string name;
        std::string bytes;
        bool utf8;
    };
    const Case cases[] = {
        {"ascii", "design/a.jpg", "design/a.jpg", false},
        {"portuguese letters", "a\xC3\xA7\xC3\xA3o.dat", "a\xE7\xE3o.dat", false},
        {"euro sign is in CP1252", "\xE2\x82\xAC.dat", "\x80.dat", false},
        {"CJK ideograph", "\xE4\xB8\xAD.dat", "\xE4\xB8\xAD.dat", true},
        {"greek letter", "\xCE\xB1.dat", "\xCE\xB1.dat", true},
    };
    for (const auto& c : cases) {
        const StoredBytes s = ToStoredBytes(c.name);
        EXPECT_EQ(s.bytes, c.bytes) << c.what;
        EXPECT_EQ(s.utf8, c.utf8) << c.what;
        // None of these names comes near the byte limit, so none may be reported as truncated.
        EXPECT_FALSE(s.truncated) << c.what;
    }
}

TEST(QXSupport, LongUtf8NameIsCutAtAWholeCharacter) {
    std::string name = "\xE4\xB8\xAD";  // 3 bytes
    for (int i = 0; i < 100; ++i) name += "\xE4\xB8\xAD";
    // 101 three-byte characters make 303 bytes.
    const StoredBytes s = ToStoredBytes(name);
    EXPECT_TRUE(s.utf8);
    EXPECT_TRUE(s.truncated);
    EXPECT_EQ(s.bytes.size(), 252u);  // 84 whole characters; the 85th would need 255 bytes
    // ClassifyUTF8 returning 1 confirms the cut left well-formed UTF-8, with no partial character
    // at the end.
    EXPECT_EQ(ClassifyUTF8(s.bytes), 1);
    std::string fits(kMaxUtf8NameBytes - 3, 'a');
    fits += "\xE4\xB8\xAD";
    // A name of exactly kMaxUtf8NameBytes bytes that ends on a whole character is kept intact.
    // Cutting starts only past the limit.
    EXPECT_FALSE(ToStoredBytes(fits).truncated);
    EXPECT_EQ(ToStoredBytes(fits).bytes.size(), kMaxUtf8NameBytes);
}

// FromStoredBytes returns UTF-8 and overwrites the flag on every call. Pure ASCII reports false,
// and bytes that are not valid UTF-8 are read as CP1252 and converted.
TEST(QXSupport, FromStoredBytes) {
    bool utf8 = true;
    EXPECT_EQ(FromStoredBytes("abc.dat", &utf8), "abc.dat");
    EXPECT_FALSE(utf8);
    EXPECT_EQ(FromStoredBytes("\xC3\xA7", &utf8), "\xC3\xA7");
    EXPECT_TRUE(utf8);
    EXPECT_EQ(FromStoredBytes("\xE7", &utf8), "\xC3\xA7");  // ç in CP1252
    EXPECT_FALSE(utf8);
}

// Well-formed UTF-8 sequences are kept and every other byte is converted on its own as CP1252, as
// the mixed case shows. The encoded surrogate is rejected here, unlike in ClassifyUTF8, and its
// three bytes are converted one by one.
TEST(QXSupport, FileNamesThatAreNotUtf8AreReadAsCp1252) {
    struct Case {
        const char* what;
        std::string name;
        std::string utf8;
    };
    const Case cases[] = {
        {"ascii", "a.dat", "a.dat"},
        {"well-formed UTF-8 stays", "a\xC3\xA7\xC3\xA3o.dat", "a\xC3\xA7\xC3\xA3o.dat"},
        {"latin-1 letter",
         "\xE7"
         "a.dat",
         "\xC3\xA7"
         "a.dat"},
        {"CP1252 euro byte", "\x80.dat", "\xE2\x82\xAC.dat"},
        {"lead byte without continuation",
         "\xC3"
         "A",
         "\xC3\x83"
         "A"},
        {"encoded surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"mixed", "\xE4\xB8\xAD\xE9", "\xE4\xB8\xAD\xC3\xA9"},
    };
    for (const auto& c : cases) {
        const std::string out = FileNameToUtf8(c.name);
        EXPECT_EQ(out, c.utf8) << c.what;
        // Whatever the input, the output must never classify as malformed.
        EXPECT_NE(ClassifyUTF8(out), 2) << c.what;
    }
}

// ClassifyUTF8 gives 0 for empty or pure ASCII input, 1 for well-formed UTF-8 containing a
// multibyte sequence, and 2 for malformed input. The 2 cases include overlong forms, values past
// U+10FFFF, lead bytes C1 and F5, stray continuation bytes and cut-off sequences. IsUTF8 is true
// only for 1.
TEST(QXSupport, ClassifyUtf8) {
    struct Case {
        std::string bytes;
        int expected;
    };
    const Case cases[] = {
        {"", 0},
        {"plain", 0},
        {"\xC3\xA7", 1},
        {"ab\xC3\xA7", 1},
        {"\xE0\x80\x80", 2},  // overlong
        {"\xE0\xA0\x80", 1},
        {"\xF4\x90\x80\x80", 2},  // beyond U+10FFFF
        {"\xF4\x8F\xBF\xBF", 1},
        {"\xED\xA0\x80", 1},      // accepted by this test's rules
        {"\xF0\x8F\xBF\xBF", 2},  // overlong four-byte form
        {"\xF0\x90\x80\x80", 1},
        {"\xC1\xBF", 2},
        {"\xC3", 2},  // missing continuation at the end
        {"\xC3\x41", 2},
        {"\xF5\x80\x80\x80", 2},
        {"\x80", 2},
        {"\xE7", 2},
    };
    for (const auto& c : cases) {
        std::string hex;
        // The variable hex holds each byte as a decimal number, for the failure message.
        for (unsigned char b : c.bytes) hex += std::to_string(b) + " ";
        EXPECT_EQ(ClassifyUTF8(c.bytes), c.expected) << "bytes " << hex;
        EXPECT_EQ(IsUTF8(c.bytes), c.expected == 1) << "bytes " << hex;
    }
}

TEST(QXSupport, Cp850TableAgreesWithPython) {
    // Python decodes all 256 bytes as cp850 and prints their code points in byte order. The test
    // stops if python3 fails to run.
    const ziptest::ToolResult run = ziptest::RunCommand(
        ziptest::PythonCommand() + " -c " +
        ziptest::Quote("print(' '.join(str(ord(c)) for c in bytes(range(256)).decode('cp850')))"));
    ASSERT_EQ(run.exitCode, 0) << "python3 is needed to check the code page 850 table: "
                               << run.output;
    std::istringstream in(run.output);
    for (int b = 0; b < 256; ++b) {
        unsigned long cp = 0;
        in >> cp;
        if (b < 0x20 || b == 0x7F) continue;  // control range: Python maps these to C0 controls
        EXPECT_EQ(Cp850ToCodePoint(static_cast<unsigned char>(b)), cp) << "byte " << b;
    }
}

// AnsiToOem and OemToAnsi convert the string in place between the Windows code page and code page
// 850. The accented letters survive a round trip.
TEST(QXSupport, AnsiOemConversions) {
    std::string s = "a\xE7\xE3\xC7.dat";  // açãÇ in CP1252
    AnsiToOem(s);
    EXPECT_EQ(s, "a\x87\xC6\x80.dat");
    OemToAnsi(s);
    EXPECT_EQ(s, "a\xE7\xE3\xC7.dat");
    std::string euro = "\x80";  // € has no code page 850 form
    AnsiToOem(euro);
    // A character with no code page 850 form becomes '?', which cannot be converted back.
    EXPECT_EQ(euro, "?");
}

// With OEM names, a name is written in code page 850 only when every character has a form there;
// otherwise it is written as flagged UTF-8. With ANSI names the result matches ToStoredBytes.
TEST(QXSupport, NamesAsWritten) {
    struct Case {
        const char* what;
        std::string name;
        bool oem;
        std::string bytes;
        bool utf8;
    };
    const Case cases[] = {
        {"ç with OEM names", "a\xC3\xA7.dat", true, "a\x87.dat", false},
        {"ç with ANSI names", "a\xC3\xA7.dat", false, "a\xE7.dat", false},
        {"CJK goes to UTF-8 and is never OEM-converted", "\xE4\xB8\xAD.dat", true,
         "\xE4\xB8\xAD.dat", true},
        {"euro sign has no OEM form: UTF-8 instead of a lost character", "\xE2\x82\xAC.dat", true,
         "\xE2\x82\xAC.dat", true},
        {"euro sign with ANSI names", "\xE2\x82\xAC.dat", false, "\x80.dat", false},
    };
    for (const auto& c : cases) {
        const StoredBytes s = NameAsWritten(c.name, c.oem);
        EXPECT_EQ(s.bytes, c.bytes) << c.what;
        EXPECT_EQ(s.utf8, c.utf8) << c.what;
    }
}

// Case mapping covers letters outside ASCII in both directions. Characters with no case form and
// bytes that are not valid UTF-8 pass through unchanged.
TEST(QXSupport, CaseMapping) {
    EXPECT_EQ(WideLowerCase("DESIGN/A.JPG"), "design/a.jpg");
    EXPECT_EQ(WideLowerCase("\xC3\x87\xC3\x83O"), "\xC3\xA7\xC3\xA3o");  // ÇÃO
    EXPECT_EQ(WideLowerCase("\xC5\xA0\xC5\xB8"), "\xC5\xA1\xC3\xBF");    // ŠŸ
    EXPECT_EQ(WideUpperCase("\xC3\xA7\xC3\xBF"), "\xC3\x87\xC5\xB8");    // çÿ
    EXPECT_EQ(WideLowerCase("\xD0\x96\xCE\x91"), "\xD0\xB6\xCE\xB1");    // Ж Α
    EXPECT_EQ(WideLowerCase("\xC3\x97\xFF"), "\xC3\x97\xFF");  // × stays; bad byte passes
}

// The result is -1, 0 or 1. The count limits the comparison to that many leading characters, and
// -1 compares the whole texts. Letters decide first, then accents, then case with small letters
// first. Each case is also run reversed, so swapping the arguments must negate the result.
TEST(QXSupport, LocaleComparison) {
    struct Case {
        const char* a;
        const char* b;
        int count;
        int expected;
    };
    const Case cases[] = {
        {"abc", "abd", 3, -1},
        {"abc", "abd", 2, 0},                    // only the first two characters
        {"abc", "abc", 10, 0},                   // a count beyond the texts compares them whole
        {"B", "a", -1, 1},                       // letters by their letter, not by code
        {"Abc", "abc", -1, 1},                   // case last: small letters first
        {"a\xC3\xA7\xC3\xA3o", "acao", -1, 1},   // "ação" after "acao": accents second
        {"a\xC3\xA7\xC3\xA3o", "acaz", -1, -1},  // but the letters decide first
        {"\xC3\x89", "e", 1, 1},                 // "É" after "e"
        {"\xC3\xA9", "\xC3\x89", 1, -1},         // "é" before "É"
        {"ab", "abc", -1, -1},                   // a text before its longer continuations
        {"", "", -1, 0},
        {"1", "a", -1, -1},  // other characters by code point
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareLocaleText(c.a, c.b, c.count), c.expected) << c.a << " | " << c.b;
        EXPECT_EQ(CompareLocaleText(c.b, c.a, c.count), -c.expected) << c.b << " | " << c.a;
    }
}

// The running value starts at 0xFFFFFFFF and is complemented only at the end, so empty input gives
// 0. The three table entries pin the table's generator.
TEST(QXSupport, Crc32TableAndUpdate) {
    EXPECT_EQ(kCRC32Table[0], 0u);
    EXPECT_EQ(kCRC32Table[1], 0x77073096u);
    EXPECT_EQ(kCRC32Table[255], 0x2D02EF8Du);
    struct Case {
        std::string bytes;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(~UpdateCRC32(0xFFFFFFFFu, c.bytes.data(), c.bytes.size()), c.crc) << c.bytes;
        std::uint32_t v = 0xFFFFFFFFu;
        // CRC32Step feeds one byte at a time and must agree with the block update.
        for (unsigned char b : c.bytes) v = CRC32Step(b, v);
        EXPECT_EQ(~v, c.crc) << c.bytes;
        // In two pieces, the running value carries over.
        const std::size_t half = c.bytes.size() / 2;
        v = UpdateCRC32(0xFFFFFFFFu, c.bytes.data(), half);
        v = UpdateCRC32(v, c.bytes.data() + half, c.bytes.size() - half);
        EXPECT_EQ(~v, c.crc) << c.bytes;
    }
}

// For each UTF-16 unit the hash rotates left by 2 and XORs the unit. For "ab": 0x61 rotated is
// 0x184, and 0x184 XOR 0x62 = 0x1E6. A character outside the first plane adds both of its
// surrogate units.
TEST(QXSupport, HashOf) {
    struct Case {
        std::string key;
        std::uint32_t hash;
    };
    const Case cases[] = {
        {"", 0},
        {"a", 0x61},
        {"ab", 0x01E6},
        {"abc", ((0x01E6u << 2) ^ 0x63u)},
        {"\xC3\xA7", 0xE7},                              // one UTF-16 unit
        {"\xF0\x9F\x98\x80", (0xD83Du << 2) ^ 0xDE00u},  // a surrogate pair
    };
    for (const auto& c : cases) EXPECT_EQ(TQXStringHash::HashOf(c.key), c.hash) << c.key;
    // Rotation, not shift: the high bits come round.
    std::string many(17, 'a');
    std::uint32_t v = 0;
    // After 16 two-bit rotations the first unit's bits pass bit 31, so the 17th step shows whether
    // they wrap round or are lost.
    for (int i = 0; i < 17; ++i) v = ((v << 2) | (v >> 30)) ^ 0x61u;
    EXPECT_EQ(TQXStringHash::HashOf(many), v);
}

// Add keeps duplicate keys and ValueOf returns the newest value. Remove drops the newest, so the
// older value for "x" shows again. Lookups are exact-case, and an absent key gives -1.
TEST(QXSupport, StringHash) {
    TQXStringHash hash(7);
    hash.Add("x", 1);
    hash.Add("x", 2);
    hash.Add("y", 3);
    EXPECT_EQ(hash.ValueOf("x"), 2);   // the newest first
    EXPECT_EQ(hash.ValueOf("X"), -1);  // exact comparison
    hash.Remove("x");
    EXPECT_EQ(hash.ValueOf("x"), 1);
    hash.Clear();
    EXPECT_EQ(hash.ValueOf("y"), -1);
}

// The value hash starts with 1000 buckets and holds up to 5000 items. The next Add drops it, and
// the following lookup rebuilds it with one bucket per item (5001). Lookups ignore case until
// SetCaseSensitive(true).
TEST(QXSupport, HashedStringListInvalidationAndRebuild) {
    TQXHashedStringList list;
    EXPECT_EQ(list.IndexOf("nothing"), -1);
    EXPECT_EQ(list.ValueHashBuckets(), 1000u);
    for (int i = 0; i < 5000; ++i) list.Add("Item" + std::to_string(i));
    EXPECT_EQ(list.ValueHashBuckets(), 1000u);  // 5,000 items still fit five per bucket
    list.Add("Item5000");                       // the 5,001st add drops the hash
    EXPECT_EQ(list.ValueHashBuckets(), 0u);
    EXPECT_EQ(list.IndexOf("ITEM4321"), 4321);  // rebuilt, ignoring case
    EXPECT_EQ(list.ValueHashBuckets(), 5001u);
    list.Put(10, "Renamed");
    EXPECT_EQ(list.IndexOf("item10"), -1);
    EXPECT_EQ(list.IndexOf("renamed"), 10);
    list.Delete(0);
    // Delete(0) shifts every later index down by one: "renamed" goes from 10 to 9 and "item5000"
    // from 5000 to 4999.
    EXPECT_EQ(list.IndexOf("renamed"), 9);  // indexes after a delete are rebuilt
    EXPECT_EQ(list.IndexOf("item5000"), 4999);
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("renamed"), -1);
    EXPECT_EQ(list.IndexOf("Renamed"), 9);
    list.Clear();
    EXPECT_EQ(list.IndexOf("Renamed"), -1);
    EXPECT_EQ(list.Count(), 0u);
}

// IndexOfName matches the part before '=' without regard to case. An entry with no '=' has no
// name, so "plain" is not found. A name added after a lookup must still be found.
TEST(QXSupport, HashedStringListNames) {
    TQXHashedStringList list;
    list.Add("Alpha=1");
    list.Add("beta=2");
    list.Add("plain");
    EXPECT_EQ(list.IndexOfName("ALPHA"), 0);
    EXPECT_EQ(list.IndexOfName("beta"), 1);
    EXPECT_EQ(list.IndexOfName("plain"), -1);
    list.Add("gamma=3");
    EXPECT_EQ(list.IndexOfName("gamma"), 3);
}

// Despite their names, these helpers use '/'. ExtractFileExt looks only at the last component, so
// a dot in a folder name gives "". ExpandFileName resolves "." and "..", collapses doubled
// slashes, keeps a trailing slash, cannot climb above "/", and resolves relative names against
// CurrentFolder.
TEST(QXSupport, PathHelpers) {
    EXPECT_EQ(IncludeTrailingBackslash("/a/b"), "/a/b/");
    EXPECT_EQ(IncludeTrailingBackslash("/a/b/"), "/a/b/");
    EXPECT_EQ(ExcludeTrailingBackslash("/a/b/"), "/a/b");
    EXPECT_EQ(ToSlashes("\\design\\*.jpg"), "/design/*.jpg");
    EXPECT_EQ(ExtractFileName("/a/b/c.dat"), "c.dat");
    EXPECT_EQ(ExtractFilePath("/a/b/c.dat"), "/a/b/");
    EXPECT_EQ(ExtractFileExt("/a/b.x/c"), "");
    EXPECT_EQ(ExtractFileExt("/a/b/c.tar.gz"), ".gz");
    struct Case {
        std::string in, out;
    };
    const Case expand[] = {
        {"/a/./b/../c", "/a/c"}, {"/a//b/", "/a/b/"}, {"/..", "/"}, {"/", "/"}, {"/a/b/..", "/a"},
    };
    for (const auto& c : expand) EXPECT_EQ(ExpandFileName(c.in), c.out) << c.in;
    EXPECT_EQ(ExpandFileName("x.dat"), IncludeTrailingBackslash(CurrentFolder()) + "x.dat");
    struct Rel {
        std::string base, dest, out;
    };
    // The base is a folder with a trailing slash. The result climbs with one "../" for each base
    // level the destination does not share.
    const Rel rel[] = {
        {"/d/", "/d/x.dat", "x.dat"},
        {"/d/", "/d/design/a.jpg", "design/a.jpg"},
        {"/d/e/", "/d/x.dat", "../x.dat"},
        {"/d/", "/o/y.dat", "../o/y.dat"},
    };
    for (const auto& c : rel) EXPECT_EQ(ExtractRelativePath(c.base, c.dest), c.out) << c.dest;
}

// Regular files carry faArchive and folders faDirectory. A leading dot adds faHidden and no write
// permission adds faReadOnly. A missing path gives -1 for attributes, as do folders and missing
// paths for FileAge.
TEST(QXSupport, FilesAndFolders) {
    ziptest::TempFolder tmp;
    ziptest::WriteFile(tmp / "f.dat", "x");
    ziptest::MakeFolder(tmp / "sub/inner");
    ziptest::WriteFile(tmp / ".hidden", "x");
    EXPECT_TRUE(FileExists(tmp / "f.dat"));
    EXPECT_FALSE(FileExists(tmp / "sub"));
    EXPECT_TRUE(DirectoryExists(tmp / "sub"));
    EXPECT_FALSE(DirectoryExists(tmp / "f.dat"));
    EXPECT_EQ(GetAttributes(tmp / "f.dat"), faArchive);
    EXPECT_EQ(GetAttributes(tmp / "sub/"), faDirectory);
    EXPECT_EQ(GetAttributes(tmp / ".hidden"), faArchive | faHidden);
    EXPECT_EQ(GetAttributes(tmp / "missing"), -1);
    chmod((tmp / "f.dat").c_str(), 0444);
    EXPECT_EQ(GetAttributes(tmp / "f.dat"), faArchive | faReadOnly);
    EXPECT_GT(FileAge(tmp / "f.dat"), 0);
    EXPECT_EQ(FileAge(tmp / "sub"), -1);
    EXPECT_EQ(FileAge(tmp / "missing"), -1);
    // 2022-03-04 05:06:08 local time
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0. A tm_isdst of -1 lets mktime decide daylight
    // saving.
    tm.tm_year = 122, tm.tm_mon = 2, tm.tm_mday = 4, tm.tm_hour = 5, tm.tm_min = 6, tm.tm_sec = 8,
    tm.tm_isdst = -1;
    const std::uint32_t dos = DateTimeToDosDateTime(mktime(&tm));
    // The DOS date keeps the year as an offset from 1980 (122 + 1900 - 1980 = 42) in bits 9 and
    // up, the month in bits 5 to 8 and the day in bits 0 to 4.
    EXPECT_EQ(dos >> 16, (42u << 9) | (3u << 5) | 4u);
    // Seconds are stored halved, so 8 becomes 4. Minutes sit in bits 5 to 10 and hours in bits 11
    // and up.
    EXPECT_EQ(dos & 0xFFFF, (5u << 11) | (6u << 5) | 4u);

    // A folder tree with a file in it: the file and its folders stay; empty ones go.
    ziptest::MakeFolder(tmp / "tree/empty/deeper");
    ziptest::MakeFolder(tmp / "tree/full");
    ziptest::WriteFile(tmp / "tree/full/keep.txt", "k");
    // Empty folders are removed, but a folder holding a file stays along with its parents, and the
    // call returns false. A trailing slash is accepted, and a missing folder counts as success.
    EXPECT_FALSE(RemoveFolderTree(tmp / "tree"));
    EXPECT_TRUE(FileExists(tmp / "tree/full/keep.txt"));
    ziptest::MakeFolder(tmp / "gone/a/b");
    EXPECT_TRUE(RemoveFolderTree(tmp / "gone/"));
    EXPECT_FALSE(DirectoryExists(tmp / "gone"));
    EXPECT_TRUE(RemoveFolderTree(tmp / "never-there"));
}

// Modes 0 to 9 map onto four levels. The read buffer is 1 MiB for none and normal, 512 KiB for
// fastest and 1.5 MiB for max.
TEST(QXSupport, CompressionMappings) {
    const int modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const TQXCompressionLevel levels[] = {
        TQXCompressionLevel::clNone,    TQXCompressionLevel::clFastest,
        TQXCompressionLevel::clFastest, TQXCompressionLevel::clFastest,
        TQXCompressionLevel::clNormal,  TQXCompressionLevel::clNormal,
        TQXCompressionLevel::clNormal,  TQXCompressionLevel::clMax,
        TQXCompressionLevel::clMax,     TQXCompressionLevel::clMax};
    const std::size_t buffers[] = {0x100000, 0x80000,  0x80000,  0x80000,  0x100000,
                                   0x100000, 0x100000, 0x180000, 0x180000, 0x180000};
    for (int m : modes) {
        EXPECT_EQ(ModeToLevel(m), levels[m]) << "mode " << m;
        EXPECT_EQ(ReadBufferSize(m), buffers[m]) << "mode " << m;
    }
    // A mode outside 0 to 9 maps to clNone. LevelToMode returns one mode per level (0, 1, 6, 9),
    // and each maps back to the same level.
    EXPECT_EQ(ModeToLevel(10), TQXCompressionLevel::clNone);
    EXPECT_EQ(LevelToMode(TQXCompressionLevel::clNone), 0);
    EXPECT_EQ(LevelToMode(TQXCompressionLevel::clFastest), 1);
    EXPECT_EQ(LevelToMode(TQXCompressionLevel::clNormal), 6);
    EXPECT_EQ(LevelToMode(TQXCompressionLevel::clMax), 9);
}
