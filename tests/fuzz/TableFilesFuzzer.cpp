// Fuzz target for the table files: one of a table's three files (data, index, BLOB) is replaced
// by the input, beside the two sound files of the same table, and the table is opened with its
// headers verified; every record slot, every index page (read under the primary index, each
// secondary slot the header names and the text index) and every BLOB block and the chain of
// each value's first block is then read, and the headers verified again. A damaged file gives
// the engine's error, never a crash, a hang, a read outside a unit or an allocation the file
// does not justify; a table that failed to open, or read, still closes and opens again.
//
// The input's first byte picks the file (its value modulo 3: data, index, BLOB); the rest is the
// file's content.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/BlobFile.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/IndexFile.h"
#include "tests/fuzz/FuzzFiles.h"

namespace {

using namespace engine::storage;

constexpr std::string_view kTable = "Agencias";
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

struct TTableFolder {
    TDataEngine Engine;
    TDataSession Session{&Engine};
    TDataDirectory* Directory = nullptr;
    std::string Path;
    // The sound files of the table, in the order of kExtensions.
    std::vector<std::string> SoundFiles;
};

// A table with a few records, a leaf page and two BLOB chains (one of three blocks), written by
// the table layer itself.
void MakeSoundTable(TTableFolder& folder) {
    TDataTable* table = folder.Directory->CreateTable(kTable, Definition(), false);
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
    for (const char* extension : kExtensions)
        folder.SoundFiles.push_back(
            fuzzfiles::ReadFile(folder.Path + std::string(kTable) + extension));
}

TTableFolder& Folder() {
    static TTableFolder* folder = [] {
        auto* made = new TTableFolder;
        made->Path = fuzzfiles::ScratchFolder() + "/tables/";
        std::filesystem::create_directories(made->Path);
        made->Directory = made->Session.OpenDataDirectory("Fuzz", made->Path, {});
        MakeSoundTable(*made);
        return made;
    }();
    return *folder;
}

// Runs the read; an engine error ends it. Other exceptions pass on and stop the run.
template <class Read>
void Attempt(Read read) {
    try {
        read();
    } catch (const EKESTRAEngineError&) {
    }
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

void WriteTableFiles(TTableFolder& folder, int damaged, std::string_view bytes) {
    for (int i = 0; i < 3; ++i) {
        fuzzfiles::WriteFile(folder.Path + std::string(kTable) + kExtensions[i],
                             i == damaged ? bytes : std::string_view(folder.SoundFiles[i]));
    }
}

// The seeds, made by the code under test.
void WriteSeeds() {
    TTableFolder& folder = Folder();
    for (int i = 0; i < 3; ++i) {
        fuzzfiles::WriteSeed(std::string("table") + kExtensions[i],
                             std::string(1, static_cast<char>(i)) + folder.SoundFiles[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    if (size == 0) return 0;
    TTableFolder& folder = Folder();
    const int damaged = data[0] % 3;
    WriteTableFiles(folder, damaged,
                    std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    for (bool exclusive : {true, false}) {
        TDataTable* table = nullptr;
        try {
            table = folder.Directory->OpenTable(kTable, kTable,
                                                {.VerifyHeaders = true, .Exclusive = exclusive});
        } catch (const EKESTRAEngineError&) {
            fuzzfiles::Check(folder.Directory->TableCount() == 0);
            continue;
        }
        ReadEverything(*table);
        Attempt([&] { folder.Directory->CloseTable(table, {}); });
        fuzzfiles::Check(folder.Directory->TableCount() == 0);
    }
    // The sound files open again once the damage is gone.
    WriteTableFiles(folder, -1, {});
    TDataTable* table = folder.Directory->OpenTable(kTable, kTable, {.VerifyHeaders = true});
    folder.Directory->CloseTable(table, {});
    return 0;
}
