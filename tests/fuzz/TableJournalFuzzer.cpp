// Fuzz target for the table journal's reader: the input is the journal "Fichas.jnl" found beside
// a sound table (data, index and BLOB file) by the table's next open, which puts back what it
// says. Whatever the bytes: the open ends (it never waits), with the table open or the engine's
// error; no file of the folder but the table's own three and the journal is changed or deleted
// (a file of another table named as the group journal, a group journal that is not empty); no
// table file grows by more than the journal's own length (a head's sizes and an entry's offset
// never make a file longer than the bytes the journal holds of it). A table that opened is then
// walked and closed.
//
// The sound table is built once per process (through a cursor: records, an index, memo values)
// and its files copied in for each input; the scratch folder is on a memory file system where
// there is one (FuzzFiles.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/BufferCache.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/Digest.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/TableJournal.h"
#include "platform/core/LittleEndian.h"
#include "tests/fuzz/FuzzFiles.h"

namespace {

using namespace engine::storage;
using engine::cursor::TDataCursor;

constexpr std::string_view kTable = "Fichas";
constexpr const char* kExtensions[] = {".dat", ".idx", ".blb"};
// Files beside the table that no journal may touch: another table's data file, and a file of a
// group journal's name that holds bytes (a group journal of the engine's is empty).
constexpr std::string_view kOtherTable = "Outra.dat";
constexpr std::string_view kFullGroup = "groupabc123.jgr";
constexpr std::string_view kOtherBytes = "the rows of another table";
constexpr int kMaxWalkSteps = 1 << 12;

TFieldDescriptor Field(std::string_view name, TFieldDataType type, std::uint16_t size = 0) {
    TFieldDescriptor field;
    field.Name.assign(name);
    field.DataType = type;
    field.Size = size;
    field.PhysicalSize =
        static_cast<std::uint16_t>(FieldPhysicalSize(type, TFieldSubType::None, size));
    return field;
}

TTableDefinition Definition() {
    TTableDefinition definition;
    definition.Fields = {Field("Cod", TFieldDataType::Integer),
                         Field("Nome", TFieldDataType::String, 20),
                         Field("Obs", TFieldDataType::Blob)};
    for (std::size_t i = 0; i < definition.Fields.size(); ++i)
        definition.Fields[i].Number = static_cast<std::int16_t>(i + 1);
    definition.Fields[2].SubType = TFieldSubType::Memo;
    TIndexDescriptor byName;
    byName.Name.assign("PorNome");
    byName.FieldNumbers[0] = 2;
    definition.Indexes = {TIndexDescriptor{}, byName};
    definition.BlobBlockSize = 64;
    definition.IndexPageSize = 1024;
    return definition;
}

struct TState {
    TDataEngine Engine;
    TDataSession Session{&Engine};
    std::string Path;
    std::vector<std::string> SoundFiles;
};

TState& State() {
    static TState* state = [] {
        auto* made = new TState;
        made->Path = fuzzfiles::ScratchFolder() + "/journal/";
        std::filesystem::create_directories(made->Path);
        TDataDirectory* directory = made->Session.OpenDataDirectory("Fuzz", made->Path, {});
        {
            TDataCursor cursor(directory);
            cursor.SetTableName(kTable);
            cursor.Modes().Exclusive = true;
            cursor.CreateTable(Definition(), {});
            cursor.OpenCursor();
            std::vector<std::uint8_t> record(cursor.GetRecordSize());
            for (std::int32_t n = 1; n <= 12; ++n) {
                cursor.InitRecord(record.data());
                std::uint8_t code[4];
                platform::StoreI32LE(code, n);
                cursor.SetFieldValue(1, record.data(), code);
                const std::string name = "nome " + std::to_string(n * 7 % 12);
                cursor.SetFieldValue(2, record.data(),
                                     reinterpret_cast<const std::uint8_t*>(name.c_str()));
                const std::string memo(static_cast<std::size_t>(n * 20), static_cast<char>('a' + n));
                std::uint32_t size = 0;
                cursor.OpenBlob(3, record.data(), size, false, false, TBlobOpenMode::ReadWrite);
                cursor.PutBlob(3, record.data(), false, static_cast<std::uint32_t>(memo.size()),
                               memo.data(), 0);
                cursor.AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
            }
            cursor.CloseCursor(false);
        }
        made->Session.CloseDataDirectory(directory, false);
        for (const char* extension : kExtensions) {
            made->SoundFiles.push_back(
                fuzzfiles::ReadFile(made->Path + std::string(kTable) + extension));
        }
        return made;
    }();
    return *state;
}

// The folder as each input finds it: the sound table, the other files, no journal.
void ResetFolder(TState& state) {
    for (const auto& entry : std::filesystem::directory_iterator(state.Path)) {
        if (entry.path().filename() != "kestra.lck") std::filesystem::remove_all(entry.path());
    }
    for (std::size_t i = 0; i < std::size(kExtensions); ++i) {
        fuzzfiles::WriteFile(state.Path + std::string(kTable) + kExtensions[i],
                             state.SoundFiles[i]);
    }
    fuzzfiles::WriteFile(state.Path + std::string(kOtherTable), kOtherBytes);
    fuzzfiles::WriteFile(state.Path + std::string(kFullGroup), kOtherBytes);
}

// ---- Seeds: journals the engine writes over the sound table ----

std::string Journal(TState& state, const std::string& group,
                    void (*writes)(TTableJournal&, const std::array<TEngineFile*, 3>&)) {
    ResetFolder(state);
    std::vector<std::unique_ptr<TEngineFile>> files;
    std::array<TEngineFile*, 3> open{};
    for (std::size_t i = 0; i < std::size(kExtensions); ++i) {
        files.push_back(std::make_unique<TEngineFile>(state.Engine));
        files.back()->SetFileName(state.Path + std::string(kTable) + kExtensions[i]);
        files.back()->Open();
        open[i] = files.back().get();
    }
    const std::string name = state.Path + std::string(kTable) + ".jnl";
    TTableJournal journal;
    journal.SetFileName(name);
    journal.SetGroupName(group);
    writes(journal, open);
    journal.Abandon();
    for (auto& file : files) file->Close();
    return fuzzfiles::ReadFile(name);
}

// The layout an older version wrote: no period number, entries checked from 0.
std::string OlderJournal(const TState& state) {
    std::vector<std::uint8_t> image(8 + 4 + 3 * 8 + 2 + 4, 0);
    std::memcpy(image.data(), "VLTJRN01", 8);
    platform::StoreU32LE(image.data() + 8, static_cast<std::uint32_t>(image.size()));
    for (std::size_t i = 0; i < 3; ++i) {
        platform::StoreU64LE(image.data() + 12 + 8 * i, state.SoundFiles[i].size());
    }
    platform::StoreU32LE(image.data() + image.size() - 4, Crc32(0, image.data(), image.size() - 4));
    const std::string& kept = state.SoundFiles[0];
    const std::size_t at = image.size();
    image.resize(at + 13 + 512 + 4);
    image[at] = 0;
    platform::StoreU64LE(image.data() + at + 1, 0);
    platform::StoreU32LE(image.data() + at + 9, 512);
    std::memcpy(image.data() + at + 13, kept.data(), 512);
    platform::StoreU32LE(image.data() + at + 13 + 512, Crc32(0, image.data() + at, 13 + 512));
    return {image.begin(), image.end()};
}

void WriteSeeds() {
    TState& state = State();
    fuzzfiles::WriteSeed(
        "journal-headers", Journal(state, "", [](TTableJournal& journal, const std::array<TEngineFile*, 3>& files) {
            journal.BeforeWrite(files, 0, 0, 512, false, kTable);
            journal.BeforeWrite(files, 1, 0, 512, false, kTable);
            journal.BeforeWrite(files, 0, 2048, 256, false, kTable);
        }));
    fuzzfiles::WriteSeed(
        "journal-cut", Journal(state, "", [](TTableJournal& journal, const std::array<TEngineFile*, 3>& files) {
            journal.BeforeWrite(files, 0, 0, 512, false, kTable);
            journal.BeforeTruncate(files, 2, 512, false, kTable);
        }));
    fuzzfiles::WriteSeed(
        "journal-group",
        Journal(state, std::string(kFullGroup), [](TTableJournal& journal, const std::array<TEngineFile*, 3>& files) {
            journal.BeforeWrite(files, 0, 0, 512, false, kTable);
            journal.BeforeWrite(files, 2, 512, 128, false, kTable);
        }));
    fuzzfiles::WriteSeed("journal-older", OlderJournal(state));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TState& state = State();
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    ResetFolder(state);
    fuzzfiles::WriteFile(state.Path + std::string(kTable) + ".jnl", data, size);

    TDataDirectory* directory = state.Session.OpenDataDirectory("Fuzz", state.Path, {});
    try {
        TDataCursor cursor(directory);
        cursor.SetTableName(kTable);
        cursor.OpenCursor();
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.SetToBegin();
        for (int step = 0; step < kMaxWalkSteps && cursor.GetNextRecord(record.data()) == 0;
             ++step) {
        }
        cursor.CloseCursor(false);
    } catch (const EKESTRAEngineError&) {
        // A journal or a table it damaged: the engine's error.
    }
    state.Session.CloseDataDirectory(directory, false);

    fuzzfiles::Check(fuzzfiles::ReadFile(state.Path + std::string(kOtherTable)) == kOtherBytes);
    fuzzfiles::Check(fuzzfiles::ReadFile(state.Path + std::string(kFullGroup)) == kOtherBytes);
    for (std::size_t i = 0; i < std::size(kExtensions); ++i) {
        std::error_code error;
        const std::uintmax_t now = std::filesystem::file_size(
            state.Path + std::string(kTable) + kExtensions[i], error);
        fuzzfiles::Check(!error && now <= state.SoundFiles[i].size() + size);
    }
    return 0;
}
