// The settings file: Windows profile semantics on a real file in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/Exceptions.h"
#include "platform/ui/IniFile.h"
#include "tests/platform/ui/QtTestSupport.h"

using platform::ui::TIniFile;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

// A missing file reads as absent for every key and is not created by reading. The first write
// creates it with LF line ends.
TEST(IniFile, MissingFileReadsDefaultsAndFirstWriteCreatesIt) {
    TempFolder temp;
    TIniFile ini(temp.File("Velantrisk2022.ini"));
    EXPECT_EQ(ini.ReadString("Init", "PathDados", ""), "");
    EXPECT_EQ(ini.ReadString("Init", "PathDados", "padrao"), "padrao");
    EXPECT_FALSE(std::filesystem::exists(ini.FileName())) << "reading must not create the file";

    ini.WriteString("Init", "PathDados", "/dados/");
    EXPECT_EQ(ReadFile(ini.FileName()), "[Init]\nPathDados=/dados/\n");
    EXPECT_EQ(ini.ReadString("Init", "PathDados", ""), "/dados/");
    // An empty value is written as "key=" and reads as empty; only a missing key takes the
    // default.
    ini.WriteString("Init", "Visual", "");
    EXPECT_EQ(ReadFile(ini.FileName()), "[Init]\nPathDados=/dados/\nVisual=\n");
    // A key present with an empty value reads as empty. Only a missing key, or a key in another
    // section, gives the default.
    EXPECT_EQ(ini.ReadString("Init", "Visual", "x"), "");
    EXPECT_EQ(ini.ReadString("Init", "Falta", "x"), "x");
    EXPECT_EQ(ini.ReadString("Outra", "Visual", "x"), "x");
}

// Sections and keys match regardless of case, so "Init" finds "[INIT]" and "pathdados" finds
// "PathDados". The existing line is rewritten in the caller's spelling, without spaces around '='.
// A new key goes at the end of its section, before the blank line, and a new section is appended
// after a blank separator. CRLF becomes LF, and comments and other sections are kept.
TEST(IniFile, WriteKeepsEveryOtherLineAndSection) {
    TempFolder temp;
    std::string file = temp.File("a.ini");
    WriteFile(file,
              "; comentario\r\n[Outra]\r\nChave=1\r\n\r\n[INIT]\r\nPathDados = /velho/ \r\n"
              "Visual=2\r\n\r\n[Fim]\r\nX=y\r\n");
    TIniFile ini(file);
    ini.WriteString("Init", "pathdados", "/novo/");
    ini.WriteString("init", "Nova", "valor");
    ini.WriteString("Terceira", "K", "v");
    EXPECT_EQ(ReadFile(file),
              "; comentario\n[Outra]\nChave=1\n\n[INIT]\npathdados=/novo/\nVisual=2\nNova=valor\n"
              "\n[Fim]\nX=y\n\n[Terceira]\nK=v\n");
    EXPECT_EQ(ini.ReadString("OUTRA", "CHAVE", ""), "1");
    EXPECT_EQ(ini.ReadString("Fim", "x", ""), "y");
}

// The leading UTF-8 byte order mark is skipped and one pair of double or single quotes around a
// value is removed, keeping the inner spaces. A duplicate key reads its first value; a key that
// appears only under a repeated [Init] header is expected to read as empty.
TEST(IniFile, ReadingFollowsProfileRules) {
    TempFolder temp;
    std::string file = temp.File("b.ini");
    WriteFile(file,
              "\xEF\xBB\xBF[Init]\nAspas=\"  com brancos  \"\nSimples='x'\nSemIgual\n"
              "Acento=São Paulo\nDup=primeiro\nDup=segundo\n[Init]\nSo2=z\n");
    TIniFile ini(file);
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"Aspas", "  com brancos  "}, {"Simples", "x"},    {"SemIgual", ""},
        {"acento", "São Paulo"},      {"Dup", "primeiro"}, {"So2", ""},  // second section
    };
    for (const Case& c : cases) EXPECT_EQ(ini.ReadString("Init", c.key, ""), c.expected) << c.key;
}

TEST(IniFile, ValueWithLineBreakIsCutAndBadNamesAreRefused) {
    TempFolder temp;
    TIniFile ini(temp.File("c.ini"));
    // The value is cut at its first line break, so the text after it never becomes a key of its
    // own.
    ini.WriteString("Init", "PathDados", "/a/\r\nURLdoSite=http://mal.example");
    EXPECT_EQ(ini.ReadString("Init", "PathDados", ""), "/a/");
    EXPECT_EQ(ini.ReadString("Init", "URLdoSite", ""), "");
    // A key holding '=', a section holding ']' and an empty key are refused with
    // platform::Exception instead of being written.
    EXPECT_THROW(ini.WriteString("Init", "a=b", "1"), platform::Exception);
    EXPECT_THROW(ini.WriteString("In]it", "a", "1"), platform::Exception);
    EXPECT_THROW(ini.WriteString("Init", "", "1"), platform::Exception);
}

// The folder is made read-only. A failed write must throw and leave the old content intact. Once
// permissions are restored the folder must hold only d.ini, so no temporary file is left behind.
TEST(IniFile, UnwritableFolderRaisesAndLeavesNoHalfFile) {
    TempFolder temp;
    std::string folder = temp.File("ro");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string file = folder + "/d.ini";
    WriteFile(file, "[Init]\nA=1\n");
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    TIniFile ini(file);
    // Root ignores the folder mode; in that case a path under a missing folder is the write that
    // must fail.
    if (::access(folder.c_str(), W_OK) == 0) {
        // Running as root: the folder stays writable; check a missing folder instead.
        TIniFile missing(temp.File("nao-existe/e.ini"));
        EXPECT_THROW(missing.WriteString("Init", "A", "2"), platform::Exception);
    } else {
        EXPECT_THROW(ini.WriteString("Init", "A", "2"), platform::Exception);
        EXPECT_EQ(ReadFile(file), "[Init]\nA=1\n");
    }
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";
}

// Reads of a file over the reader's size limit give defaults. A write must then throw, not rewrite
// the file with only the new key. The 5 MiB of ';' push the file past that limit.
TEST(IniFile, FileThatCannotBeReadIsNeverReplacedByOneKey) {
    TempFolder temp;
    // Larger than the reader takes: reads give the defaults, a write must not wipe the file.
    std::string big = temp.File("grande.ini");
    std::string content = "[Init]\nPathDados=/dados/\n" + std::string(5 * 1024 * 1024, ';') + "\n";
    WriteFile(big, content);
    TIniFile bigIni(big);
    EXPECT_EQ(bigIni.ReadString("Init", "PathDados", "x"), "x");
    EXPECT_THROW(bigIni.WriteString("Init", "Visual", "0"), platform::Exception);
    EXPECT_EQ(ReadFile(big), content) << "the other keys are kept";

    // Without read permission (only meaningful when not running as root).
    std::string locked = temp.File("trancado.ini");
    WriteFile(locked, "[Init]\nA=1\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0200), 0);
    // Mode 0200 makes the file unreadable except for root. The failed write must throw, and once
    // read access returns the content must be unchanged.
    if (::access(locked.c_str(), R_OK) != 0) {
        EXPECT_THROW(TIniFile(locked).WriteString("Init", "B", "2"), platform::Exception);
        ::chmod(locked.c_str(), 0600);
        EXPECT_EQ(ReadFile(locked), "[Init]\nA=1\n");
    }
    ::chmod(locked.c_str(), 0600);
}
