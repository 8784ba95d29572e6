// Fuzz target for the loading of table streams: any bytes handed to TDataCursor::LoadFromStream
// (in the mode the first byte picks, modulo 3) either load or stop with the stream error, an
// unknown field name or a key violation, and the table verifies afterwards either way (mode 1
// keeps each record's RecordHash from the block, so there a hash may be reported): no read past
// the block, no allocation the block does not justify, no hang, nothing half-written.
//
// Each input starts from the same table of three records (an Integer under a unique index, a
// String, a Float, a BCD, a timestamp, a memo and a VarBytes field).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Exceptions.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/support/DeclaredField.h"

namespace {

using namespace engine::storage;
using engine::cursor::TDataCursor;
using TStreamMode = TDataCursor::TStreamMode;

constexpr std::string_view kTable = "Agencias";

using testsupport::Field;

TTableDefinition Definition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                         Field(2, "Nome", TFieldDataType::String, 20),
                         Field(3, "Valor", TFieldDataType::Float),
                         Field(4, "Preco", TFieldDataType::Bcd),
                         Field(5, "Quando", TFieldDataType::Timestamp),
                         Field(6, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo),
                         Field(7, "Dados", TFieldDataType::VarBytes, 10)};
    definition.Fields[3].Decimals = 2;
    TIndexDescriptor unique;
    unique.Name.assign("Codigo");
    unique.Unique = 1;
    unique.FieldNumbers[0] = 1;
    definition.Indexes = {TIndexDescriptor{}, unique};
    return definition;
}

struct TDatabase {
    TDataEngine engine;
    std::unique_ptr<TDataSession> session = std::make_unique<TDataSession>(&engine);
    TDataDirectory* directory = nullptr;
    TDatabase() {
        const std::string folder = fuzzfiles::ScratchFolder() + "/database";
        std::filesystem::create_directories(folder);
        directory = session->OpenDataDirectory("Fuzz", folder, {});
    }
    ~TDatabase() { session->FreeDirectories(); }

    std::unique_ptr<TDataCursor> Open() {
        auto cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName(kTable);
        cursor->Modes().Exclusive = true;
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        return cursor;
    }
    // The table anew: three records, the second one deleted again, so that slot 2 is free.
    void MakeTable() {
        if (directory->TableExists(kTable, false, false)) directory->DeleteTable(kTable);
        TTableDefinition definition = Definition();
        {
            TDataCursor checker(directory);
            checker.SetTableName(kTable);
            checker.ValidateTableDefinition(definition, false);
        }
        directory->CloseTable(directory->CreateTable(kTable, definition, false), {});
        auto cursor = Open();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (std::int32_t i = 1; i <= 3; ++i) {
            cursor->InitRecord(record.data());
            std::uint8_t value[8] = {};
            std::memcpy(value, &i, sizeof i);
            cursor->SetFieldValue(1, record.data(), value);
            const std::string nome = "Agencia " + std::to_string(i);
            cursor->SetFieldValue(2, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(nome.c_str()));
            std::uint32_t size = 0;
            cursor->OpenBlob(6, record.data(), size, true, false, TBlobOpenMode::ReadWrite);
            cursor->PutBlob(6, record.data(), false, 5, "texto", 0);
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
        cursor->SetToBegin();
        cursor->GetNextRecord(record.data());
        cursor->GetNextRecord(record.data());
        cursor->DeleteRecord(record.data(), false);
    }
    // True when verification finds nothing, or (keptHashes) nothing but record hashes: a load
    // that keeps the RecordHash of each record stores the block's hash as it is.
    bool Verified(bool keptHashes) {
        TDataCursor cursor(directory);
        cursor.SetTableName(kTable);
        cursor.Modes().Exclusive = true;
        std::vector<std::string> lines;
        cursor.SetLogHandler(&lines, [](void* owner, std::string_view line) {
            static_cast<std::vector<std::string>*>(owner)->emplace_back(line);
        });
        if (cursor.RepairTable({.VerifyOnly = true, .HasLogHandler = true})) return true;
        if (!keptHashes) return false;
        for (const std::string& line : lines) {
            const bool frame = line.starts_with("Verification of table ");
            if (!frame && line.find("is invalid and the data is most likely corrupted") ==
                              std::string::npos) {
                return false;
            }
        }
        return true;
    }
};

TDatabase& Database() {
    static TDatabase database;
    return database;
}

void WriteSeeds() {
    TDatabase& database = Database();
    database.MakeTable();
    auto cursor = database.Open();
    const char* names[] = {"stream-plain", "stream-headers", "stream-slots"};
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<std::uint8_t> block = cursor->SaveToStream(static_cast<TStreamMode>(mode));
        block.insert(block.begin(), static_cast<std::uint8_t>(mode));
        fuzzfiles::WriteSeed(
            names[mode],
            std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    if (size == 0) return 0;
    TDatabase& database = Database();
    database.MakeTable();
    const auto mode = static_cast<TStreamMode>(data[0] % 3);
    // The block in a buffer of its own size, so that a read past it is seen.
    const std::vector<std::uint8_t> block(data + 1, data + size);
    {
        auto cursor = database.Open();
        try {
            cursor->LoadFromStream(block, mode);
        } catch (const EKESTRAEngineError& error) {
            const TEngineErrorCode code = error.ErrorCode();
            fuzzfiles::Check(code == KESTRA_LOADSTREAMERROR || code == KESTRA_OUTOFRANGE ||
                             code == KESTRA_KEYVIOL);
        }
    }
    fuzzfiles::Check(database.Verified(mode == TStreamMode::WithHeaders));
    return 0;
}
