// Fuzz target for the lock file reader: any bytes as a database's "kestra.lck" either give its
// slots (and a table can then be registered and read-locked) or raise the engine's error for a
// damaged lock file with the file left as it was; never a read past the file or a slot list
// beyond its bound.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/LockFile.h"
#include "tests/fuzz/FuzzFiles.h"

namespace {

using engine::storage::EKESTRAEngineError;
using engine::storage::TDataDirectoryLocks;
using engine::storage::TDataEngine;

TDataEngine& Engine() {
    static TDataEngine engine;
    return engine;
}

// The lock file that a folder holding the tables gets, after the extra tables registered.
std::string MadeLockFile(std::string_view folderName, std::initializer_list<const char*> tables,
                         std::initializer_list<const char*> registered) {
    const std::string folder = fuzzfiles::ScratchFolder() + "/" + std::string(folderName) + "/";
    std::filesystem::create_directories(folder);
    for (const char* table : tables) fuzzfiles::WriteFile(folder + table + ".dat", "x");
    {
        TDataDirectoryLocks locks(nullptr, Engine(), folder, folderName, false);
        locks.OpenDirectoryLockFile();
        for (const char* table : registered) locks.RegisterTableInLockFile(table);
    }
    return fuzzfiles::ReadFile(folder + "kestra.lck");
}

// The seeds, made by the code under test.
void WriteSeeds() {
    fuzzfiles::WriteSeed("lock-empty", MadeLockFile("empty", {}, {}));
    fuzzfiles::WriteSeed("lock-tables", MadeLockFile("tables", {"Agencias", "Faixas"}, {}));
    fuzzfiles::WriteSeed("lock-registered",
                         MadeLockFile("registered", {"Agencias"}, {"Regional", "Empresas"}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    const std::string folder = fuzzfiles::ScratchFolder() + "/database/";
    std::filesystem::create_directories(folder);
    const std::string lockFile = folder + "kestra.lck";
    fuzzfiles::WriteFile(lockFile, data, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    auto locks = std::make_unique<TDataDirectoryLocks>(nullptr, Engine(), folder, "Fuzz", false);
    try {
        locks->OpenDirectoryLockFile();
    } catch (const EKESTRAEngineError& error) {
        fuzzfiles::Check(error.ErrorCode() == engine::storage::KESTRA_LOCKREADLOCK);
        fuzzfiles::Check(fuzzfiles::ReadFile(lockFile) == bytes);
        fuzzfiles::Check(locks->SlotCount() == 0);
        return 0;
    }
    fuzzfiles::Check(locks->SlotCount() <=
                     static_cast<std::size_t>(engine::storage::kMaxLockSlots));
    try {
        const int known = locks->FindTableSlot("Agencias");
        auto& slot = locks->RegisterTableInLockFile("Agencias");
        fuzzfiles::Check(known < 0 || slot.Slot() == known + 1);
        if (slot.ReadLock()) slot.ReadUnlock();
        locks->ReadLockFile();
        locks->CheckInvariants();
    } catch (const EKESTRAEngineError&) {
    }
    locks.reset();
    return 0;
}
