// Fuzz target for the upgrade of tables written in the older file formats: one of an old table's
// three files (data, index, BLOB) is replaced by the input, beside the two sound files of the
// same table, and the table is upgraded through an exclusive cursor.
//
// An upgrade either raises the engine's error or runs to its end, never crashing, hanging,
// reading outside a file or allocating what the file does not justify. One that fails leaves
// the folder as it found it: the three old files byte for byte and nothing else. One that runs
// to its end keeps the old files byte for byte under the upgrade names, and leaves a table that
// a verification finds sound and a cursor reads (every record in natural order and in each
// index's order, every field, every BLOB value) without an engine error, unless its closing
// repair said of a defect that it is left.
//
// The input's first byte picks the table and the file: its value modulo 3 the file (data, index,
// BLOB), its value divided by 3, modulo 6, the old format (0 - 5), its value divided by 18, modulo
// 2, whether the table is encrypted. The rest of the input is the file's content.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/fuzz/FuzzTables.h"
#include "tests/support/OldTableFiles.h"

namespace {

using namespace engine::storage;
using engine::cursor::TDataCursor;
namespace old = testsupport::oldformat;
using namespace fuzztables;

constexpr std::string_view kTable = "Antiga";
constexpr const char* kExtensions[] = {".dat", ".idx", ".blb"};
constexpr const char* kUpgradeExtensions[] = {".dup", ".iup", ".bup"};
constexpr std::string_view kPassword = "segredo";

// The fixture of the upgrade tests in one of the formats: seven fields (auto-increment, text,
// BCD, date with a default, memo, graphic, float with a default), a primary and a
// case-insensitive index, six slots with a deleted one and BLOB chains of several blocks; in
// format 5 also a text index with stop words and its own character sets.
old::TOldTable OldTable(std::uint8_t format, bool encrypted) {
    old::TOldTable t = old::AgencyTable(format);
    if (format == 5) {
        t.TextFields = {2};
        t.StopWords = {"de", "da", "do"};
        t.SpaceChars = {0x1, 0, 0, 0, 0, 0, 0, 0};
        t.IncludeChars = {0, 0, 0x3FF0000, 0x7FFFFFE, 0x7FFFFFE, 0, 0, 0};
    }
    if (encrypted) t.Password = kPassword;
    return t;
}

struct TUpgradeFolder {
    TDataEngine Engine;
    TDataSession Session{&Engine};
    TDataDirectory* Directory = nullptr;
    std::string Path;
    // The sound files of each family: [encrypted][format][file].
    std::string SoundFiles[2][6][3];
};

TUpgradeFolder& Folder() {
    static TUpgradeFolder* folder = [] {
        auto* made = new TUpgradeFolder;
        made->Engine.BuildLocaleList();
        made->Session.AddPassword(std::string(kPassword));
        made->Path = fuzzfiles::ScratchFolder() + "/upgrade/";
        std::filesystem::create_directories(made->Path);
        made->Directory = made->Session.OpenDataDirectory("Fuzz", made->Path, {});
        for (int encrypted = 0; encrypted < 2; ++encrypted) {
            for (std::uint8_t format = 0; format < 6; ++format) {
                const old::TOldTableFiles files =
                    old::MakeOldTableFiles(OldTable(format, encrypted != 0));
                const old::Bytes* parts[] = {&files.Data, &files.Index, &files.Blob};
                for (int i = 0; i < 3; ++i) {
                    made->SoundFiles[encrypted][format][i].assign(parts[i]->begin(),
                                                                  parts[i]->end());
                }
            }
        }
        return made;
    }();
    return *folder;
}

// The folder's files and their bytes.
std::map<std::string, std::string> FolderFiles(const TUpgradeFolder& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = fuzzfiles::ReadFile(entry.path().string());
        }
    }
    return files;
}

void ClearFolder(const TUpgradeFolder& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path)) {
        std::filesystem::remove_all(entry.path());
    }
}

void WriteSeeds() {
    TUpgradeFolder& folder = Folder();
    for (int encrypted = 0; encrypted < 2; ++encrypted) {
        for (int format = 0; format < 6; ++format) {
            // The encrypted families of the wide layouts only: the narrow ones scramble alike.
            if (encrypted != 0 && format < 3) continue;
            for (int i = 0; i < 3; ++i) {
                const int selector = 18 * encrypted + 3 * format + i;
                fuzzfiles::WriteSeed(
                    std::string(encrypted != 0 ? "encrypted-format" : "format") +
                        std::to_string(format) + kExtensions[i],
                    std::string(1, static_cast<char>(selector)) +
                        folder.SoundFiles[encrypted][format][i]);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    if (size == 0) return 0;
    TUpgradeFolder& folder = Folder();
    const int damaged = data[0] % 3;
    const int format = data[0] / 3 % 6;
    const int encrypted = data[0] / 18 % 2;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    ClearFolder(folder);
    const std::string base = folder.Path + std::string(kTable);
    for (int i = 0; i < 3; ++i) {
        fuzzfiles::WriteFile(base + kExtensions[i],
                             i == damaged ? input
                                          : std::string_view(folder.SoundFiles[encrypted][format][i]));
    }
    const std::map<std::string, std::string> before = FolderFiles(folder);

    bool upgraded = false;
    bool unfixable = false;
    {
        TDataCursor cursor(folder.Directory);
        cursor.SetTableName(kTable);
        cursor.Modes().Exclusive = true;
        cursor.SetLogHandler(&unfixable, NoteUnfixable);
        try {
            cursor.UpgradeTable(true, false);
            upgraded = true;
        } catch (const EKESTRAEngineError&) {
        }
        fuzzfiles::Check(!cursor.IsOpen());
    }
    fuzzfiles::Check(folder.Directory->TableCount() == 0);
    std::map<std::string, std::string> after = FolderFiles(folder);
    if (!upgraded) {
        // Nothing written: the old files as they were, no temporary table left.
        fuzzfiles::Check(after == before);
        return 0;
    }
    // A table already current is left alone (a replaced data file may say so).
    if (after == before) return 0;
    for (int i = 0; i < 3; ++i) {
        const auto kept = before.find(std::string(kTable) + kExtensions[i]);
        if (kept == before.end()) continue;
        const auto moved = after.find(std::string(kTable) + kUpgradeExtensions[i]);
        fuzzfiles::Check(moved != after.end() && moved->second == kept->second);
    }
    if (unfixable) return 0;
    {
        TDataCursor checker(folder.Directory);
        checker.SetTableName(kTable);
        checker.Modes().Exclusive = true;
        fuzzfiles::Check(checker.RepairTable({.VerifyOnly = true}));
    }
    readingSound = true;
    ReadThroughCursor(folder.Directory, kTable, true);
    readingSound = false;
    fuzzfiles::Check(folder.Directory->TableCount() == 0);
    return 0;
}
