// Table maintenance through the cursor: create (guards, sizes, replacing, the text-index
// settings written at close), delete and rename with their header and password checks and the
// names a rename accepts, empty (records go, definitions and settings stay), and the chain of
// pages that holds the text-index settings, long and damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/DataEngine.h"
#include "engine/storage/OsServices.h"
#include "engine/storage/EngineHooks.h"
#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/engine/storage/DiskTrace.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace engine::cursor {
namespace {

using namespace cursortest;

// Asks the file system directly, so the checks see what is on the disk rather than what the engine
// believes.
bool Exists(const std::string& file) {
    return std::filesystem::exists(file);
}

// Copies the engine's string list into a std::vector so that whole lists can be compared with
// EXPECT_EQ.
std::vector<std::string> Lines(const platform::TStringList& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
    return lines;
}

std::vector<std::string> DefaultStopWords() {
    return {kDefaultStopWords.begin(), kDefaultStopWords.end()};
}

// Builds a 256-bit character set as 32-bit words: character c sets bit c % 32 of word c / 32, so
// ';' (59) sets bit 27 of word 1.
TByteSet SetOf(std::string_view chars) {
    TByteSet set{};
    for (unsigned char c : chars) set[c / 32] |= 1u << (c % 32);
    return set;
}

// The engine's own defaults, used as the expected sets whenever a case gives no set of its own.
TByteSet DefaultSpaceChars() {
    TByteSet set{};
    TEngineHooks::GetDefaultSpaceChars(set);
    return set;
}

TByteSet DefaultIncludeChars() {
    TByteSet set{};
    TEngineHooks::GetDefaultIncludeChars(set);
    return set;
}

// Adds exclusive cursors, settings readers and file cleanup on top of CursorTest, with every
// helper defaulting to the Agencias table.
class MaintenanceTest : public CursorTest {
  public:
    // An exclusive cursor on the table.
    std::unique_ptr<TDataCursor> Exclusive(std::string_view table = "Agencias") {
        auto cursor = Cursor(table);
        // The mode must be set before the cursor opens or creates anything, since create, the
        // settings rewrite and EmptyTable all need exclusive access.
        cursor->Modes().Exclusive = true;
        return cursor;
    }
    int CreateThrough(TTableDefinition definition, const TCreateTableOptions& options = {},
                      std::string_view table = "Agencias") {
        // The cursor is a temporary, so it is destroyed as soon as CreateTable returns and holds
        // no file into the next step.
        return Exclusive(table)->CreateTable(std::move(definition), options);
    }
    // Opens the table exclusively and gives its text-index settings.
    struct TSettings {
        std::vector<std::string> StopWords;
        TByteSet Space{};
        TByteSet Include{};
    };
    // The cursor lives only for this call, so the exclusive hold ends when the settings are
    // returned and the next case can open the table again.
    TSettings SettingsOf(std::string_view table = "Agencias") {
        auto cursor = Exclusive(table);
        cursor->OpenCursor();
        return {Lines(cursor->GetTextIndexStopWords()), cursor->GetTextIndexSpaceChars(),
                cursor->GetTextIndexIncludeChars()};
    }
    std::string IndexFile(std::string_view table = "Agencias") const {
        return folder.File(std::string(table) + ".idx");
    }
    void RemoveTableFiles(std::string_view table = "Agencias") {
        // std::remove's result is ignored, so a table without a BLOB file, or one already deleted,
        // is cleaned without error.
        for (const char* extension : {".dat", ".idx", ".blb"}) {
            std::remove(folder.File(std::string(table) + extension).c_str());
        }
    }
};

TEST_F(MaintenanceTest, CreateTable) {
    struct CreateCase {
        const char* name;
        std::function<void(MaintenanceTest&, TDataCursor&, TTableDefinition&, TCreateTableOptions&)>
            prepare;
        int code;
        // What the new table's header holds when the create succeeds.
        std::uint32_t indexPageSize = 4096;
        std::uint32_t blobBlockSize = 512;
        // AgencyDefinition has three fields, so a header count of 2 proves the new, shorter
        // definition was used.
        std::uint16_t fieldCount = 3;
    };
    const std::vector<CreateCase> cases = {
        {"a new table", {}, 0},
        {"page size 1020 and block size 1021 go up to multiples of 8",
         [](auto&, auto&, TTableDefinition& d, auto&) {
             // 1020 is 127 × 8 + 4, so the next multiple of 8 is 1024, and 1021 rounds up to the
             // same value.
             d.IndexPageSize = 1020;
             d.BlobBlockSize = 1021;
         },
         0, 1024, 1024},
        {"an existing table",
         [](MaintenanceTest& t, auto&, auto&, auto&) { t.Create(AgencyDefinition()); },
         KESTRA_TABLEEXISTS},
        {"an existing table replaced",
         [](MaintenanceTest& t, auto&, TTableDefinition& d, TCreateTableOptions& o) {
             t.Create(AgencyDefinition());
             // Dropping the last field gives the replacing definition a field count of 2, which
             // tells it apart from the table it replaced.
             d.Fields.pop_back();
             o.ReplaceExisting = true;
         },
         0, 4096, 512, 2},
        {"a shared cursor",
         [](auto&, TDataCursor& c, auto&, auto&) { c.Modes().Exclusive = false; },
         KESTRA_NEEDEXCLACCESS},
        {"a read-only cursor",
         [](auto&, TDataCursor& c, auto&, auto&) { c.Modes().ReadOnly = true; }, KESTRA_OSEACCES},
        {"a definition without fields",
         [](auto&, auto&, TTableDefinition& d, auto&) { d.Fields.clear(); }, KESTRA_FLDLIMIT},
        {"a computed column",
         [](auto&, auto&, TTableDefinition& d, auto&) { d.Fields[0].Computed = 1; },
         KESTRA_INVALIDFLDTYPE},
    };
    for (const CreateCase& c : cases) {
        auto cursor = Exclusive();
        TTableDefinition definition = AgencyDefinition();
        TCreateTableOptions options;
        // Prepare is an empty std::function in the first case, so it is only called when present.
        if (c.prepare) c.prepare(*this, *cursor, definition, options);
        // Taken after prepare and before the create, so a refused create can be shown to leave the
        // data file exactly as it was: present for the existing-table case, absent otherwise.
        const bool existed = Exists(DataFile());
        const TRaised raised =
            Raised([&] { EXPECT_EQ(cursor->CreateTable(definition, options), 0); });
        EXPECT_EQ(raised.Code, c.code) << c.name;
        // Create leaves the cursor closed and no table open in the directory, whether it succeeded
        // or was refused.
        EXPECT_FALSE(cursor->IsOpen()) << c.name;
        EXPECT_EQ(directory->TableCount(), 0u) << c.name;
        if (c.code == 0) {
            // The header is read through a fresh cursor, so the values come from the files on the
            // disk and not from the creating cursor's memory.
            const TDataHeader header = Cursor()->GetDataHeader();
            EXPECT_EQ(header.IndexPageSize, c.indexPageSize) << c.name;
            EXPECT_EQ(header.BlobBlockSize, c.blobBlockSize) << c.name;
            EXPECT_EQ(header.FieldCount, c.fieldCount) << c.name;
            auto check = Exclusive();
            check->OpenCursor();
            // A settings chain is written even when no settings were given, so its root page is
            // never 0 after a successful create.
            EXPECT_NE(check->GetTextIndexParamPage(), 0u) << c.name;
        } else {
            EXPECT_EQ(Exists(DataFile()), existed) << c.name << ": nothing written";
            EXPECT_EQ(raised.Table, "Agencias") << c.name;
        }
        // Each case starts with no table files; the cases that need an existing table make it
        // themselves in prepare.
        RemoveTableFiles();
    }
}

TEST_F(MaintenanceTest, TextIndexSettingsOfANewTable) {
    platform::TStringList noWords;
    platform::TStringList someWords;
    // "Alfa" and "alfa" are expected to count as one word, with "Alfa" kept because it comes
    // first, so duplicates are found without regard to case.
    for (const char* word : {"zeta", "Alfa", "meio", "alfa"}) someWords.Add(word);
    struct SettingsCase {
        const char* name;
        const platform::TStringList* stopWords;
        TByteSet space;
        TByteSet include;
        std::vector<std::string> expectedWords;
        TByteSet expectedSpace;
        TByteSet expectedInclude;
    };
    const std::vector<SettingsCase> cases = {
        {"nothing given: the engine's defaults",
         nullptr,
         {},
         {},
         DefaultStopWords(),
         DefaultSpaceChars(),
         DefaultIncludeChars()},
        {"an empty list: no stop words",
         &noWords,
         {},
         {},
         {},
         DefaultSpaceChars(),
         DefaultIncludeChars()},
        {"a list: sorted, duplicates once",
         &someWords,
         {},
         {},
         {"Alfa", "meio", "zeta"},
         DefaultSpaceChars(),
         DefaultIncludeChars()},
        {"sets given", nullptr, SetOf(" ;"), SetOf("abc"), DefaultStopWords(), SetOf(" ;"),
         SetOf("abc")},
        {"only the space set given",
         nullptr,
         SetOf("\t"),
         {},
         DefaultStopWords(),
         SetOf("\t"),
         DefaultIncludeChars()},
    };
    for (const SettingsCase& c : cases) {
        // A null list asks for the default words, while an empty list means none; an all-clear set
        // asks for the default set, as the last case shows by giving only one set.
        ASSERT_EQ(CreateThrough(
                      AgencyDefinition(),
                      {.StopWords = c.stopWords, .SpaceChars = c.space, .IncludeChars = c.include}),
                  0)
            << c.name;
        const TSettings settings = SettingsOf();
        EXPECT_EQ(settings.StopWords, c.expectedWords) << c.name;
        EXPECT_EQ(settings.Space, c.expectedSpace) << c.name;
        EXPECT_EQ(settings.Include, c.expectedInclude) << c.name;
        RemoveTableFiles();
    }
}

TEST_F(MaintenanceTest, LongStopWordListsContinueOnLinkedRawPages) {
    platform::TStringList words;
    // Each word is "palavra" plus four digits, 11 characters, so the 200 words sort in the order
    // they were added.
    for (int i = 0; i < 200; ++i) words.Add("palavra" + std::to_string(1000 + i));
    // A 300-character word checks the cut on write; being all 'x' it also sorts last.
    words.Add(std::string(300, 'x'));
    TTableDefinition definition = AgencyDefinition();
    definition.IndexPageSize = 1024;
    ASSERT_EQ(CreateThrough(definition, {.StopWords = &words}), 0);

    const TSettings settings = SettingsOf();
    // 200 + 1, so the long word was kept, only shortened.
    ASSERT_EQ(settings.StopWords.size(), 201u);
    EXPECT_EQ(settings.StopWords.front(), "palavra1000");
    EXPECT_EQ(settings.StopWords.back(), std::string(255, 'x')) << "cut to 255 characters";
    EXPECT_EQ(settings.Space, DefaultSpaceChars());

    // 200 words of 15 bytes and one of 259 need four pages of 1,011 bytes, each of type 4 and
    // linked to the next.
    const storagetest::Bytes file = storagetest::ReadFile(IndexFile());
    auto cursor = Exclusive();
    cursor->OpenCursor();
    std::uint32_t page = cursor->GetTextIndexParamPage();
    int pages = 0;
    while (page != 0) {
        // Pages are numbered from 1, and page n starts at the page area start + (n − 1) × 1024, so
        // page 3 begins 2048 bytes into the area.
        const std::size_t at = kIndexPageAreaStart + (page - 1) * 1024u;
        // Makes sure the 13 bytes of the page header lie inside the file before the type and the
        // link are read.
        ASSERT_LT(at + 13, file.size());
        EXPECT_EQ(file[at], 4) << "page " << page;
        // Bytes 7 to 10 of a page hold the next page's number, read little-endian; 0 ends the
        // chain.
        page = LoadU32LE(file.data() + at + 7);
        ++pages;
    }
    // 1024 − 13 leaves 1,011 bytes of words per page, and 200 × 15 + 259 = 3,259 bytes already
    // exceeds the 3,033 that three pages hold.
    EXPECT_EQ(pages, 4);

    // Written again with fewer words, the chain keeps its pages and reads back the new list.
    cursor->SetTextIndexParams(nullptr, SetOf(" "), SetOf("ab"));
    const std::uint32_t pageCount = cursor->GetIndexPageCount();
    cursor->CloseCursor(false);
    const TSettings rewritten = SettingsOf();
    EXPECT_TRUE(rewritten.StopWords.empty());
    EXPECT_EQ(rewritten.Space, SetOf(" "));
    auto again = Exclusive();
    again->OpenCursor();
    // The shorter settings reuse the chain's pages without releasing any, so the index file keeps
    // the same number of pages.
    EXPECT_EQ(again->GetIndexPageCount(), pageCount);
}

TEST_F(MaintenanceTest, DamagedSettingsChainsAreRefused) {
    struct PatchCase {
        const char* name;
        // Offsets as in the walk above: 0 is the page type, 7 the next-page link, 13 the word
        // count and 17 the first word's length.
        std::size_t offset;  // within the first page of the chain
        storagetest::Bytes bytes;
    };
    // The patched values are read little-endian: FF FF FF 7F is the largest positive count, 00 01
    // 00 00 is a length of 256, and 00 00 01 00 is page 65,536.
    const std::vector<PatchCase> cases = {
        {"a page that is not raw", 0, {1}},
        {"a negative count", 13, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"more words than the chain holds", 13, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"a word longer than 255 characters", 17, {0x00, 0x01, 0x00, 0x00}},
        // The 22 default words take 62 characters.
        {"a set of 31 bytes", 13 + 4 + 22 * 4 + 62, {31, 0, 0, 0}},
        {"a next page beyond the file", 7, {0x00, 0x00, 0x01, 0x00}},
    };
    for (const PatchCase& c : cases) {
        // Each case starts from a fresh table with the default settings, so the first page's
        // layout is the same every time.
        ASSERT_EQ(CreateThrough(AgencyDefinition()), 0);
        std::uint32_t root = 0;
        {
            // The cursor is scoped so that it closes before the file is patched behind the
            // engine's back.
            auto cursor = Exclusive();
            cursor->OpenCursor();
            root = cursor->GetTextIndexParamPage();
        }
        ASSERT_NE(root, 0u);
        // 4096 is the default index page size of AgencyDefinition, as checked in CreateTable.
        storagetest::PatchFile(IndexFile(), kIndexPageAreaStart + (root - 1) * 4096u + c.offset,
                               c.bytes);
        auto cursor = Exclusive();
        cursor->OpenCursor();
        // Opening the table succeeds; the damage is only found when the stop words are read.
        EXPECT_EQ(Raised([&] { cursor->GetTextIndexStopWords(); }).Code, KESTRA_INDEXCORRUPT)
            << c.name;
        cursor->CloseCursor(true);
        RemoveTableFiles();
    }
}

TEST_F(MaintenanceTest, AChainThatLinksBackToItselfIsRefused) {
    platform::TStringList words;
    // 400 words of 15 bytes are 6,000 bytes, more than the 4,083 a 4096-byte page holds after its
    // 13-byte header, so the chain has at least two pages.
    for (int i = 0; i < 400; ++i) words.Add("palavra" + std::to_string(1000 + i));
    ASSERT_EQ(CreateThrough(AgencyDefinition(), {.StopWords = &words}), 0);
    std::uint32_t root = 0;
    {
        auto cursor = Exclusive();
        cursor->OpenCursor();
        root = cursor->GetTextIndexParamPage();
    }
    storagetest::Bytes link(4);
    StoreU32LE(link.data(), root);
    // Pointing the root's next link at the root itself makes a loop, which the reader must refuse
    // rather than follow forever.
    storagetest::PatchFile(IndexFile(), kIndexPageAreaStart + (root - 1) * 4096u + 7, link);
    auto cursor = Exclusive();
    cursor->OpenCursor();
    EXPECT_EQ(Raised([&] { cursor->GetTextIndexStopWords(); }).Code, KESTRA_INDEXCORRUPT);
}

TEST_F(MaintenanceTest, ATableWithoutAChainUsesTheDefaults) {
    platform::TStringList noWords;
    // An empty list is stored, so getting the defaults back below can only come from the missing
    // chain.
    ASSERT_EQ(CreateThrough(AgencyDefinition(), {.StopWords = &noWords}), 0);
    auto cursor = Exclusive();
    cursor->OpenCursor();
    // Clearing the root of the settings chain makes the table look as if it had no chain at all.
    cursor->Table()->SetDataRoot(kTextIndexNumber, 0);
    EXPECT_EQ(Lines(cursor->GetTextIndexStopWords()), DefaultStopWords());
}

TEST_F(MaintenanceTest, DeleteAndRenameCheckTheHeaderFirst) {
    struct HeaderCase {
        const char* name;
        std::function<void(MaintenanceTest&)> make;
        int code;
    };
    const std::vector<HeaderCase> cases = {
        {"a sound table", [](MaintenanceTest&) {}, 0},
        {"a foreign signature",
         [](MaintenanceTest& t) {
             // Overwrites 16 bytes starting at offset 9 of the data file's header.
             storagetest::PatchFile(t.DataFile(), 9, storagetest::Bytes(16, 0xAB));
         },
         KESTRA_BADSIGNATURE},
        {"a newer format", [](MaintenanceTest& t) { storagetest::PatchFile(t.DataFile(), 8, {7}); },
         KESTRA_BADSIGNATURE},
        {"an encrypted table without its password",
         [](MaintenanceTest& t) {
             // The table made at the top of the loop is removed first so that the encrypted one
             // can take its name.
             t.RemoveTableFiles();
             TTableDefinition definition = AgencyDefinition();
             definition.Encrypted = true;
             definition.Password = "segredo";
             // The password is given to the session only for the create and then dropped, so the
             // delete or rename runs without it.
             t.session->AddPassword("segredo");
             t.Create(definition);
             t.session->DeleteAllPasswords();
         },
         KESTRA_NOTSUFFTABLERIGHTS},
        {"an open table",
         [](MaintenanceTest& t) {
             // The directory holds the table open, so a cursor's delete or rename of it is refused
             // by the file system.
             t.directory->OpenTable("Agencias", "Agencias", {.VerifyHeaders = true});
         },
         KESTRA_OSEACCES},
        {"no table", [](MaintenanceTest& t) { t.RemoveTableFiles(); }, KESTRA_OSENOENT},
    };
    const std::vector<std::pair<const char*, std::function<void(TDataCursor&)>>> operations = {
        {"delete", [](TDataCursor& c) { c.DeleteTable(); }},
        {"rename", [](TDataCursor& c) { c.RenameTable("Renomeada"); }},
    };
    // Every header case runs once for delete and once for rename.
    for (const auto& [operation, operationRun] : operations) {
        const auto& run = operationRun;  // a lambda captures a variable, not a binding
        for (const HeaderCase& c : cases) {
            Create(AgencyDefinition());
            c.make(*this);
            // Taken after the case's setup, so a refused call can be shown to leave the data file
            // as the setup left it, including absent for the "no table" case.
            const bool existed = Exists(DataFile());
            auto cursor = Cursor();
            EXPECT_EQ(Raised([&] { run(*cursor); }).Code, c.code) << operation << ": " << c.name;
            if (c.code == 0) {
                EXPECT_FALSE(Exists(DataFile())) << operation << ": " << c.name;
                // A successful delete or rename removes the index file along with the data file
                // from the old name.
                EXPECT_FALSE(Exists(IndexFile())) << operation << ": " << c.name;
            } else {
                EXPECT_EQ(Exists(DataFile()), existed) << operation << ": " << c.name;
            }
            // The cursor is released and the directories are reopened so that a table the case
            // opened through the directory is closed before the next case.
            cursor.reset();
            session->FreeDirectories();
            directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});
            RemoveTableFiles();
            // A successful rename leaves files under the new name, and they would meet the next
            // case's rename.
            RemoveTableFiles("Renomeada");
        }
    }
    // An open cursor deletes and renames nothing.
    Create(AgencyDefinition());
    auto open = Cursor();
    open->OpenCursor();
    EXPECT_EQ(Raised([&] { open->DeleteTable(); }).Code, KESTRA_TABLEOPEN);
    EXPECT_EQ(Raised([&] { open->RenameTable("Outra"); }).Code, KESTRA_TABLEOPEN);
    // A second cursor cannot delete the table the first one has open.
    EXPECT_EQ(Raised([&] { Cursor()->DeleteTable(); }).Code, KESTRA_OSEACCES);
    EXPECT_TRUE(Exists(DataFile()));
}

TEST_F(MaintenanceTest, RenameTakesATableNameNotAPath) {
    struct NameCase {
        std::string given;
        int code;
        std::string becomes;
    };
    const std::vector<NameCase> cases = {
        {"Renomeada", 0, "Renomeada"},
        {"Renomeada.dat", 0, "Renomeada"},
        {"  Renomeada  ", 0, "Renomeada"},
        {std::string(70, 'R'), 0, std::string(60, 'R')},
        {"../Fora", KESTRA_OSEACCES, ""},
        {"sub/Renomeada", KESTRA_OSEACCES, ""},
        {"C:\\Dados\\Renomeada", KESTRA_OSEACCES, ""},
        {"/tmp/Renomeada.dat", KESTRA_OSEACCES, ""},
        {"..", KESTRA_OSEACCES, ""},
        {"", KESTRA_OSEACCES, ""},
        {"   ", KESTRA_OSEACCES, ""},
        {".dat", KESTRA_OSEACCES, ""},
    };
    for (const NameCase& c : cases) {
        Create(AgencyDefinition());
        auto cursor = Cursor();
        EXPECT_EQ(Raised([&] { cursor->RenameTable(c.given); }).Code, c.code) << c.given;
        if (c.code == 0) {
            EXPECT_FALSE(Exists(DataFile())) << c.given;
            EXPECT_EQ(Cursor(c.becomes)->GetDataHeader().FieldCount, 3) << c.given;
            RemoveTableFiles(c.becomes);
        } else {
            EXPECT_TRUE(Exists(DataFile())) << c.given;
            // A refused name must not have created anything outside the folder or any subfolder
            // inside it.
            EXPECT_FALSE(Exists(folder.File("../Fora.dat"))) << c.given;
            EXPECT_FALSE(Exists(folder.File("sub"))) << c.given;
            RemoveTableFiles();
        }
    }
}

TEST_F(MaintenanceTest, ARenameThatFailsPartWayLeavesTheOldTableWhole) {
    Create(AgencyDefinition());
    // A stray index file of the new name that someone holds open stops the rename (one
    // that nobody holds beside no data file would make way).
    { std::ofstream(IndexFile("Nova")) << "estranho"; }
    // Holding the stray file open keeps the rename from replacing it.
    const storage::TOSHandle stray =
        storage::OpenOSFile(IndexFile("Nova"), false, false, false, false);
    ASSERT_NE(stray, storage::kInvalidOSHandle);
    auto cursor = Cursor();
    // Only a failure is required here; the exact code is not checked.
    EXPECT_NE(Raised([&] { cursor->RenameTable("Nova"); }).Code, 0);
    storage::CloseOSFile(stray);
    // The old data, index and BLOB files must all still be under the old name, and the reopen
    // below shows they still form a usable table.
    EXPECT_TRUE(Exists(DataFile()));
    EXPECT_TRUE(Exists(IndexFile()));
    EXPECT_TRUE(Exists(folder.File("Agencias.blb")));
    EXPECT_FALSE(Exists(DataFile("Nova")));
    auto reopened = Cursor();
    reopened->OpenCursor();
    EXPECT_EQ(reopened->GetTableFieldCount(), 3);
}

// Another process deletes the table while a rename is moving its files (here: just before the
// rename makes its first new name): the delete, which takes the data file first, is refused
// before it removes anything, and the rename moves the table whole. No index or BLOB file is
// left without its data file (where a later CREATE TABLE of the name would meet it).
TEST_F(MaintenanceTest, ADeleteMeetingARenameUnderWayLeavesNoFileWithoutItsTable) {
    Create(AgencyDefinition());
    ASSERT_TRUE(Exists(folder.File("Agencias.blb")));
    // A second engine and session stand for another process, with their own view of the same
    // folder.
    TDataEngine otherEngine;
    otherEngine.BuildLocaleList();
    TDataSession otherSession(&otherEngine);
    TDataDirectory* other = otherSession.OpenDataDirectory("Velantrisk", folder.Path(), {});
    int deleted = -1;
    // The observer runs at each name step of the rename; on the first "link" step it tries the
    // delete once, and the -1 guard keeps later steps from trying again.
    storage::SetNameStepObserver([&](std::string_view step, std::string_view) {
        if (deleted != -1 || step != "link") return;
        deleted = Raised([&] { other->DeleteTable("Agencias"); }).Code;
    });
    const int renamed = Raised([&] { Cursor()->RenameTable("Nova"); }).Code;
    storage::SetNameStepObserver(nullptr);
    // Shows the observer fired, so the delete really met the rename in mid-step.
    EXPECT_NE(deleted, -1);
    EXPECT_NE(deleted, 0);
    EXPECT_EQ(renamed, 0);
    for (const char* extension : {".dat", ".idx", ".blb"}) {
        // All three files moved to the new name, and none is left behind under the old one.
        EXPECT_FALSE(Exists(folder.File(std::string("Agencias") + extension))) << extension;
        EXPECT_TRUE(Exists(folder.File(std::string("Nova") + extension))) << extension;
    }
    EXPECT_TRUE(Verified("Nova"));
}

// A table moved into another folder: the target folder's names reach the disk before the
// source folder's, so that a power loss between the two flushes finds the table in the target
// rather than in neither folder.
TEST_F(MaintenanceTest, AMoveIntoAnotherFolderFlushesTheTargetFolderFirst) {
    Create(AgencyDefinition());
    storagetest::TempFolder second;
    TDataDirectory* target = session->OpenDataDirectory("Outra", second.Path(), {});
    // A path ending in a separator has an empty filename, so its parent is used: "/a/b/" gives
    // "b".
    const auto folderName = [](const std::string& path) {
        std::filesystem::path p(path);
        if (p.filename().empty()) p = p.parent_path();
        return p.filename().string();
    };
    std::vector<std::string> flushed;
    {
        storagetest::TDiskTrace trace;
        directory->RenameTable("Agencias", target, "Agencias");
        for (const auto& event : trace.events) {
            // Only folder flushes are kept, in the order they happened, to check which folder
            // reached the disk first.
            if (event.Kind == storage::TDiskStepKind::FlushFolder) flushed.push_back(event.File);
        }
        EXPECT_EQ(trace.CheckNamesFlushed(), "");
    }
    ASSERT_GE(flushed.size(), 2u);
    EXPECT_EQ(flushed.front(), folderName(second.Path()));
    EXPECT_EQ(flushed.back(), folderName(folder.Path()));
    EXPECT_FALSE(Exists(DataFile()));
    EXPECT_TRUE(Exists(second.File("Agencias.dat")));
    // The moved table is read back through the target directory.
    EXPECT_EQ(Cursor("Agencias", target)->GetDataHeader().FieldCount, 3);
}

TEST_F(MaintenanceTest, EmptyTable) {
    platform::TStringList words;
    for (const char* word : {"de", "da", "do"}) words.Add(word);
    // The custom words and space set let the check after EmptyTable show that the settings survive
    // it.
    ASSERT_EQ(CreateThrough(AgencyDefinition(), {.StopWords = &words, .SpaceChars = SetOf(" -")}),
              0);
    auto cursor = Exclusive();
    cursor->OpenCursor();
    for (int i = 0; i < 50; ++i) AppendEmptyRecord(*cursor);
    EXPECT_EQ(cursor->GetTableRecordCount(), 50);
    // The cursor stays open and is placed at the beginning.
    cursor->EmptyTable();
    EXPECT_TRUE(cursor->IsOpen());
    EXPECT_TRUE(cursor->Bof());
    EXPECT_EQ(cursor->GetTableRecordCount(), 0);
    // The physical count is 0 as well, so the slots are released and not just marked deleted.
    EXPECT_EQ(cursor->GetPhysicalRecordCount(), 0u);
    cursor->CloseCursor(false);

    const TSettings settings = SettingsOf();
    // The words come back sorted: "da", "de", "do".
    EXPECT_EQ(settings.StopWords, (std::vector<std::string>{"da", "de", "do"}));
    EXPECT_EQ(settings.Space, SetOf(" -"));
    auto reopened = Exclusive();
    reopened->OpenCursor();
    EXPECT_EQ(reopened->GetTableRecordCount(), 0);
    EXPECT_EQ(reopened->GetTableFieldCount(), 3);
    // The third field's name is checked to show the definitions survive as well as the field
    // count.
    EXPECT_EQ(reopened->Field(2)->Descriptor.Name.view(), "Nome");

    reopened->CloseCursor(false);

    // The guards: nothing is emptied.
    {
        // The block closes the writer on leaving, so its exclusive hold ends before the guarded
        // cursors open.
        auto writer = Exclusive();
        writer->OpenCursor();
        for (int i = 0; i < 3; ++i) AppendEmptyRecord(*writer);
    }
    struct GuardCase {
        const char* name;
        bool exclusive;
        bool readOnly;
        int code;
    };
    // A shared cursor and an exclusive read-only one are both refused, each with its own code, and
    // both see the 3 records left as they were.
    for (const GuardCase& c : {GuardCase{"a shared cursor", false, false, KESTRA_NEEDEXCLACCESS},
                               GuardCase{"a read-only cursor", true, true, KESTRA_OSEACCES}}) {
        auto guarded = Cursor();
        guarded->Modes().Exclusive = c.exclusive;
        guarded->Modes().ReadOnly = c.readOnly;
        guarded->OpenCursor();
        EXPECT_EQ(Raised([&] { guarded->EmptyTable(); }).Code, c.code) << c.name;
        EXPECT_EQ(guarded->GetTableRecordCount(), 3) << c.name;
    }
    // The cursor is never opened, so EmptyTable is refused before it touches the table.
    EXPECT_EQ(Raised([&] { Exclusive()->EmptyTable(); }).Code, KESTRA_TABLEOPEN)
        << "a closed cursor";
}

// The steps that rename, move or delete a table's files have every name step on the disk (a
// flush of the folder after it) before they return, and the mark of a temporary table, which the
// next open needs to finish a swap cut short by a power loss, is on the disk before the step
// makes or moves anything after it: a power loss at any moment leaves the table whole, under
// its name, as before or after the step.
TEST_F(MaintenanceTest, NameStepsReachTheDiskBeforeTheStepReturns) {
    struct TNameCase {
        const char* name;
        std::function<void(MaintenanceTest&)> step;
    };
    TTableDefinition wider = AgencyDefinition();
    // The wider second field gives the alter a real change of record layout to carry out.
    wider.Fields[1].Size = 60;
    const std::vector<TNameCase> cases = {
        {"optimise, old files kept as backups",
         [](MaintenanceTest& t) { t.Exclusive()->OptimizeTable("", false); }},
        {"optimise without backups", [](MaintenanceTest& t) { t.Exclusive()->OptimizeTable("", true); }},
        {"alter", [&](MaintenanceTest& t) { t.Exclusive()->AlterTable(wider, true, {}); }},
        {"index added",
         [](MaintenanceTest& t) {
             auto cursor = t.Exclusive();
             cursor->OpenCursor();
             cursor->AddSecondaryIndex(Index("PorNome", {2}), false);
         }},
        {"rename", [](MaintenanceTest& t) { t.Exclusive()->RenameTable("Outra"); }},
        {"delete", [](MaintenanceTest& t) { t.Exclusive()->DeleteTable(); }},
    };
    for (const TNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"Agencias", "Outra"}) {
            // The rename case leaves "Outra" and the delete case leaves no table, so both names
            // are cleared before each case.
            if (directory->TableExists(table, false, false)) directory->DeleteTable(table);
        }
        Create(AgencyDefinition());
        {
            auto cursor = Cursor("Agencias");
            cursor->OpenCursor();
            // Five records with Cod 1 to 5 give the optimise, alter and index steps records to
            // move or index.
            for (int cod = 1; cod <= 5; ++cod) {
                std::vector<std::uint8_t> record(cursor->GetRecordSize());
                cursor->InitRecord(record.data());
                std::uint8_t bytes[4];
                // Field 1 takes its value as 4 little-endian bytes, so each record's Cod is its
                // loop number.
                platform::StoreI32LE(bytes, cod);
                cursor->SetFieldValue(1, record.data(), bytes);
                cursor->AppendRecord(record.data(), {.ComputeHash = true});
            }
        }
        // The trace starts after the setup, so only the disk steps of the case's own step are
        // checked.
        storagetest::TDiskTrace trace;
        c.step(*this);
        EXPECT_EQ(trace.CheckNamesFlushed(), "");
    }
}

}  // namespace
}  // namespace engine::cursor
