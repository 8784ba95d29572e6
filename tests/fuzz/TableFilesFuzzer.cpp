// Fuzz target for the table files: one of a table's three files (data, index, BLOB) is replaced
// by the input, beside the two sound files of the same table, and the table is opened with its
// headers verified; every record slot, every index page (read under the primary index, each
// secondary slot the header names and the text index) and every BLOB block and the chain of
// each value's first block is then read, and the headers verified again. Then the same files are
// read as a program reads them, through a table cursor: every record in natural order and in the
// order of each index, forwards and backwards, every field and every BLOB value (opened, read in
// pieces, freed; in natural order); then the whole table is verified, and repaired. A damaged file gives the
// engine's error, never a crash, a hang, a read outside a unit or an allocation the file does not
// justify; a table that failed to open, or read, still closes and opens again. A repair that
// runs to its end, and says of no defect that it is left, leaves a sound table: a verification
// after it finds nothing, and the table opens and reads through a cursor without an error.
//
// The input's first byte picks the table and the file: its value modulo 3 the file (data, index,
// BLOB), its value divided by 3, modulo 2, the table (a small table written straight through the
// table layer, or a table with indexes, a text index and BLOB values written through a cursor).
// Each input runs one of four stages: the reads through the table layer, the reads through a
// cursor, the verification, or the repair (with the checks of the repaired table). A first byte
// of 6 or more picks it (its value divided by 6, less 1, modulo 4); below 6 (the seeds, the kept
// inputs and what a fuzz run makes of them, since mutations seldom touch the first byte) a hash
// of the whole input does, so that the mutations of one input spread over the stages. One stage
// costs a fraction of the whole, so a fuzz run tries several times the inputs. A process that
// replays given inputs (the test run, a finding reproduced) runs an input below 6 through its
// one stage and then, on the files written anew, through every stage in turn. The rest of the
// input is the file's content.
//
// The sound tables are built once per process and their files copied in for each input; the
// scratch folder is on a memory file system where there is one (FuzzFiles.h), since the engine
// makes its writes durable and a disk's syncs would cost more than the reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/BlobFile.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/IndexFile.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/fuzz/FuzzTables.h"

namespace {

using namespace engine::storage;
using engine::cursor::TDataCursor;
using namespace fuzztables;

// The table written straight through the table layer, and the one written through a cursor.
constexpr std::string_view kTables[] = {"Agencias", "Clientes"};
constexpr const char* kExtensions[] = {".dat", ".idx", ".blb"};
// Units read per file at most: enough for every unit of a seed and far more than a damaged
// header's counts need to show a fault.
constexpr std::uint32_t kMaxUnitsRead = 512;

TFieldDescriptor Field(std::string_view name, TFieldDataType type, std::uint16_t size = 0) {
    TFieldDescriptor field;
    field.Name.assign(name);
    field.DataType = type;
    field.Size = size;
    field.PhysicalSize =
        static_cast<std::uint16_t>(FieldPhysicalSize(type, TFieldSubType::None, size));
    return field;
}

// The table written straight through the table layer.
TTableDefinition Definition() {
    TTableDefinition definition;
    definition.Fields = {Field("CodAgencia", TFieldDataType::Integer),
                         Field("Nome", TFieldDataType::String, 20),
                         Field("Obs", TFieldDataType::Blob)};
    for (std::size_t i = 0; i < definition.Fields.size(); ++i)
        definition.Fields[i].Number = static_cast<std::int16_t>(i + 1);
    AssignRecordOffsets(definition.Fields);
    definition.BlobBlockSize = 64;
    definition.IndexPageSize = 1024;
    return definition;
}

// The cursor-written table: Cod, Nome, Cidade, Seq (auto-increment), Obs (memo, in the text
// index with Nome) and Foto (a compressed BLOB); the RecordID primary index, PorCod unique on
// Cod, PorNome case-insensitive with compressed keys, PorCidadeNome on Cidade (descending) and
// Nome. Small pages and blocks, so that a few dozen records give trees of two levels and chains
// of several blocks.
TTableDefinition CursorDefinition() {
    TTableDefinition definition;
    definition.Fields = {
        Field("Cod", TFieldDataType::Integer),       Field("Nome", TFieldDataType::String, 30),
        Field("Cidade", TFieldDataType::String, 20), Field("Seq", TFieldDataType::Integer),
        Field("Obs", TFieldDataType::Blob),          Field("Foto", TFieldDataType::Blob)};
    for (std::size_t i = 0; i < definition.Fields.size(); ++i)
        definition.Fields[i].Number = static_cast<std::int16_t>(i + 1);
    definition.Fields[3].SubType = TFieldSubType::AutoInc;
    definition.Fields[4].SubType = TFieldSubType::Memo;
    definition.Fields[5].SubType = TFieldSubType::Graphic;
    definition.Fields[5].CompressionLevel = 6;
    const auto index = [](std::string_view name, std::vector<std::int16_t> numbers) {
        TIndexDescriptor descriptor;
        descriptor.Name.assign(name);
        for (std::size_t i = 0; i < numbers.size(); ++i) descriptor.FieldNumbers[i] = numbers[i];
        return descriptor;
    };
    TIndexDescriptor byCode = index("PorCod", {1});
    byCode.Unique = 1;
    TIndexDescriptor byName = index("PorNome", {2});
    byName.CaseInsensitive = 1;
    byName.Compression = icFull;
    TIndexDescriptor byCity = index("PorCidadeNome", {3, 2});
    byCity.FieldDescending[0] = 1;
    definition.Indexes = {TIndexDescriptor{}, byCode, byName, byCity};
    definition.TextIndex.FieldNumbers[0] = 2;
    definition.TextIndex.FieldNumbers[1] = 5;
    definition.TextIndex.FieldCount = 2;
    definition.BlobBlockSize = 64;
    definition.IndexPageSize = 1024;
    return definition;
}

struct TTableFolder {
    TDataEngine Engine;
    TDataSession Session{&Engine};
    TDataDirectory* Directory = nullptr;
    std::string Path;
    // The sound files of each table, in the order of kExtensions.
    std::vector<std::string> SoundFiles[2];
};

// A table with a few records, a leaf page and two BLOB chains (one of three blocks), written by
// the table layer itself.
void MakeSoundTable(TTableFolder& folder) {
    TDataTable* table = folder.Directory->CreateTable(kTables[0], Definition(), false);
    for (std::int32_t code = 1; code <= 4; ++code) {
        TRecord* record = nullptr;
        fuzzfiles::Check(table->TakeFreeSlot(nullptr, record));
        record->SetRecordId(table->DataFile().AdvanceRecordId());
        const TFieldDescriptor* field = table->GetFieldDef(1);
        const std::uint8_t present = 1;
        record->SetData(field->Offset, &present, 1);
        record->SetData(field->Offset + 1u, &code, sizeof code);
        table->DataFile().IncRecordCount();
        table->ReleaseRecord(record);
    }
    TPage* page = nullptr;
    fuzzfiles::Check(table->AllocatePage(nullptr, 0, page));
    page->SetPageType(kPageRootLeaf);
    int position = 0;
    for (std::uint8_t key = 1; key <= 3; ++key) {
        const std::uint8_t bytes[kDefaultPrimaryKeyLength] = {0, 0, 0, 0, key};
        page->InsertEntry(bytes, position);
        page->SetEntryRef(position, key);
    }
    table->ReleasePage(page);
    table->SetRootPage(0, 1);
    const std::string longValue(150, 'o');
    for (std::string_view value : {std::string_view("observacao"), std::string_view(longValue)}) {
        std::uint32_t first = 0;
        const std::int32_t id = table->DataFile().AdvanceBlobId();
        table->BlobFile().WriteChain(
            nullptr, first, id,
            std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    }
    folder.Directory->CloseTable(table, {});
}

// Stores a text (nullptr: NULL) or a BLOB value of the record buffer through the cursor.
void SetText(TDataCursor& cursor, int field, std::uint8_t* record, const std::string& text) {
    cursor.SetFieldValue(field, record, reinterpret_cast<const std::uint8_t*>(text.c_str()));
}
void SetBlob(TDataCursor& cursor, int field, std::uint8_t* record, const std::string& value) {
    if (value.empty()) return;
    std::uint32_t size = 0;
    cursor.OpenBlob(field, record, size, false, false, TBlobOpenMode::ReadWrite);
    cursor.PutBlob(field, record, false, static_cast<std::uint32_t>(value.size()), value.data(), 0);
}

// The cursor-written table: 40 appends (names and cities repeating, memos of one to four blocks,
// pictures that compress), then modifies and deletes, so that the files hold deleted slots on
// the free chain, freed BLOB blocks and index pages split on every level the size allows.
void MakeCursorTable(TTableFolder& folder) {
    constexpr int kCod = 1, kNome = 2, kCidade = 3, kObs = 5, kFoto = 6;
    const char* const names[] = {"Ana Souza",   "bruno lima",  "Carla Dias", "Davi Rocha",
                                 "Elisa Prado", "Fabio Nunes", "gina alves", "Heitor Reis"};
    const char* const cities[] = {"Recife", "Manaus", "Natal", "Belem", "Salvador"};
    TDataCursor cursor(folder.Directory);
    cursor.SetTableName(kTables[1]);
    cursor.Modes().Exclusive = true;
    cursor.CreateTable(CursorDefinition(), {});
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    for (std::int32_t n = 1; n <= 40; ++n) {
        cursor.InitRecord(record.data());
        std::uint8_t code[4];
        StoreI32LE(code, n * 7);
        cursor.SetFieldValue(kCod, record.data(), code);
        SetText(cursor, kNome, record.data(),
                std::string(names[n % 8]) + (n % 3 == 0 ? " Filho" : ""));
        if (n % 5 != 0) SetText(cursor, kCidade, record.data(), cities[n % 5]);
        std::string memo;
        for (int word = 0; word < n % 4 + 1; ++word)
            memo += "cliente desde " + std::to_string(1990 + n + word) + " conta " +
                    std::to_string(n * 13 + word) + "; ";
        SetBlob(cursor, kObs, record.data(), n % 6 == 0 ? std::string() : memo);
        std::string picture;
        for (int i = 0; i < 30 * (n % 5); ++i) picture += static_cast<char>(i % 7 == 0 ? n : 'a');
        SetBlob(cursor, kFoto, record.data(), picture);
        cursor.AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
    }
    // Every seventh record renamed with a new memo, every ninth deleted.
    cursor.SetToBegin();
    for (std::int32_t n = 1; cursor.GetNextRecord(record.data()) == 0; ++n) {
        if (n % 9 == 0) {
            fuzzfiles::Check(cursor.GetCurRecord(record.data(), true) == 0);
            cursor.DeleteRecord(record.data(), false);
        } else if (n % 7 == 0) {
            fuzzfiles::Check(cursor.GetCurRecord(record.data(), true) == 0);
            SetText(cursor, kNome, record.data(), "Renomeado " + std::to_string(n));
            std::uint32_t size = 0;
            cursor.OpenBlob(kObs, record.data(), size, false, false, TBlobOpenMode::ReadWrite);
            cursor.TruncateBlob(kObs, record.data(), false, 0);
            const std::string memo = "alterado em " + std::to_string(2000 + n);
            cursor.PutBlob(kObs, record.data(), false, static_cast<std::uint32_t>(memo.size()),
                           memo.data(), 0);
            cursor.ModifyRecord(record.data(), {});
        }
    }
    cursor.CloseCursor(false);
    // The table the target damages is sound to begin with.
    TDataCursor checker(folder.Directory);
    checker.SetTableName(kTables[1]);
    checker.Modes().Exclusive = true;
    fuzzfiles::Check(checker.RepairTable({.VerifyOnly = true}));
}

TTableFolder& Folder() {
    static TTableFolder* folder = [] {
        auto* made = new TTableFolder;
        made->Engine.BuildLocaleList();
        made->Path = fuzzfiles::ScratchFolder() + "/tables/";
        std::filesystem::create_directories(made->Path);
        made->Directory = made->Session.OpenDataDirectory("Fuzz", made->Path, {});
        MakeSoundTable(*made);
        MakeCursorTable(*made);
        for (int t = 0; t < 2; ++t) {
            for (const char* extension : kExtensions)
                made->SoundFiles[t].push_back(
                    fuzzfiles::ReadFile(made->Path + std::string(kTables[t]) + extension));
        }
        return made;
    }();
    return *folder;
}


void ReadEverything(TDataTable& table) {
    Attempt([&] { table.RepairFileHeaders(nullptr, true); });
    const std::uint32_t records = std::min(table.GetRecordSlotCount(), kMaxUnitsRead);
    for (std::uint32_t n = 1; n <= records; ++n) {
        Attempt([&] {
            TRecord* record = nullptr;
            if (!table.GetRecord(nullptr, record, TReadAheadDirection::Forward, true, n)) return;
            record->GetStatus();
            record->GetNextFree();
            record->GetRecordId();
            table.ReleaseRecord(record);
        });
    }
    std::vector<int> slots = {0, static_cast<int>(kTextIndexSlot)};
    for (int slot = 1; slot <= table.GetSecondaryCount() && slot < static_cast<int>(kTextIndexSlot);
         ++slot)
        slots.push_back(slot);
    const std::uint32_t pages = std::min(table.GetPageCount(), kMaxUnitsRead);
    for (int slot : slots) {
        Attempt([&] { table.GetRootPage(slot); });
        for (std::uint32_t n = 1; n <= pages; ++n) {
            Attempt([&] {
                TPage* page = nullptr;
                if (!table.GetPage(nullptr, slot, page, n)) return;
                const int entries = page->GetEntryCount();
                try {
                    for (int e = 1; e <= entries; ++e) {
                        page->GetEntryRef(e);
                        page->GetEntryKey(e);
                        page->GetSubtreeCount(e);
                    }
                    page->GetTotalKeyCount();
                } catch (...) {
                    table.ReleasePage(page);
                    throw;
                }
                table.ReleasePage(page);
            });
        }
    }
    if (!table.HasBlobFields()) return;
    const std::uint32_t blocks = std::min(table.GetBlockCount(), kMaxUnitsRead);
    for (std::uint32_t n = 1; n <= blocks; ++n) {
        Attempt([&] {
            TBlock* block = nullptr;
            if (!table.GetBlock(nullptr, block, n)) return;
            const bool first = block->GetPriorBlock() == 0;
            const std::int32_t id = block->GetBlobId();
            std::uint8_t bytes[64];
            block->ReadData(0, std::min<std::uint32_t>(sizeof bytes, block->Capacity()), bytes);
            table.ReleaseBlock(block);
            if (!first) return;
            std::vector<std::uint8_t> stored;
            table.BlobFile().ReadChain(nullptr, n, id, stored);
            fuzzfiles::Check(stored.size() <= static_cast<std::size_t>(table.GetBlobFileEnd()));
        });
    }
}

// The whole table verified (verify), or repaired (the cursor opens and closes the table
// itself). A repair that runs to its end, and says of no defect that it is left, leaves a sound
// table: the next verification finds nothing to mend, and the table opens and reads through a
// cursor without an engine error.
void VerifyOrRepair(TTableFolder& folder, std::string_view name, bool verifyOnly) {
    bool repaired = false;
    bool unfixable = false;
    {
        TDataCursor cursor(folder.Directory);
        cursor.SetTableName(name);
        cursor.Modes().Exclusive = true;
        if (!verifyOnly) cursor.SetLogHandler(&unfixable, NoteUnfixable);
        Attempt([&] {
            cursor.RepairTable({.VerifyOnly = verifyOnly});
            repaired = !verifyOnly;
        });
        fuzzfiles::Check(!cursor.IsOpen());
    }
    if (!repaired || unfixable) return;
    fuzzfiles::Check(folder.Directory->TableCount() == 0);
    {
        TDataCursor checker(folder.Directory);
        checker.SetTableName(name);
        checker.Modes().Exclusive = true;
        bool sound = false;
        Attempt([&] { sound = checker.RepairTable({.VerifyOnly = true}); });
        fuzzfiles::Check(sound);
    }
    readingSound = true;
    ReadThroughCursor(folder.Directory, name, true);
    readingSound = false;
}

void WriteTableFiles(TTableFolder& folder, int table, int damaged, std::string_view bytes) {
    for (int i = 0; i < 3; ++i) {
        fuzzfiles::WriteFile(folder.Path + std::string(kTables[table]) + kExtensions[i],
                             i == damaged ? bytes : std::string_view(folder.SoundFiles[table][i]));
    }
}

// The seeds, made by the code under test.
void WriteSeeds() {
    TTableFolder& folder = Folder();
    const char* const prefixes[] = {"table", "indexed-table"};
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < 3; ++i) {
            fuzzfiles::WriteSeed(
                std::string(prefixes[t]) + kExtensions[i],
                std::string(1, static_cast<char>(3 * t + i)) + folder.SoundFiles[t][i]);
        }
    }
}

enum TStage { kTableLayer, kCursor, kVerify, kRepair, kStageCount };
constexpr unsigned kEveryStage = (1u << kStageCount) - 1;

// The table with one file replaced by the bytes (damaged: its position in kExtensions), read by
// the stages of the mask in turn; then the sound files written back, which open again.
void RunStages(TTableFolder& folder, int chosen, int damaged, std::string_view bytes,
               unsigned stages) {
    const auto runs = [stages](TStage stage) { return (stages & (1u << stage)) != 0; };
    const std::string_view name = kTables[chosen];
    WriteTableFiles(folder, chosen, damaged, bytes);
    for (bool exclusive : {true, false}) {
        if (!runs(kTableLayer)) break;
        TDataTable* table = nullptr;
        try {
            table = folder.Directory->OpenTable(name, name,
                                                {.VerifyHeaders = true, .Exclusive = exclusive});
        } catch (const EKESTRAEngineError&) {
            fuzzfiles::Check(folder.Directory->TableCount() == 0);
            continue;
        }
        ReadEverything(*table);
        Attempt([&] { folder.Directory->CloseTable(table, {}); });
        fuzzfiles::Check(folder.Directory->TableCount() == 0);
    }
    for (bool exclusive : {true, false}) {
        if (!runs(kCursor)) break;
        ReadThroughCursor(folder.Directory, name, exclusive);
        fuzzfiles::Check(folder.Directory->TableCount() == 0);
    }
    if (runs(kVerify)) VerifyOrRepair(folder, name, true);
    if (runs(kRepair)) VerifyOrRepair(folder, name, false);
    fuzzfiles::Check(folder.Directory->TableCount() == 0);
    // The sound files open again once the damage is gone.
    WriteTableFiles(folder, chosen, -1, {});
    TDataTable* table = folder.Directory->OpenTable(name, name, {.VerifyHeaders = true});
    folder.Directory->CloseTable(table, {});
}

// FNV-1a of the input.
std::uint32_t Hash(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

bool replaying = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    replaying = fuzzfiles::NamesInputFilesOnly(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    if (size == 0) return 0;
    TTableFolder& folder = Folder();
    const int damaged = data[0] % 3;
    const int chosen = data[0] / 3 % 2;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const unsigned stage = data[0] >= 6 ? (data[0] / 6 - 1) % kStageCount
                                        : Hash(data, size) % kStageCount;
    RunStages(folder, chosen, damaged, bytes, 1u << stage);
    if (replaying && data[0] < 6) RunStages(folder, chosen, damaged, bytes, kEveryStage);
    return 0;
}
