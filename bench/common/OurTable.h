// What the benchmarks of our engine share: the field builder of the tests, and a fresh folder with
// one empty table and an exclusive cursor open on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "tests/support/DeclaredField.h"

namespace bench {

using ::testsupport::Field;

// A fresh folder holding the table of the definition, with an exclusive cursor open on it in the
// order of its primary index; the folder goes when the object does.
struct TOurTable {
    std::string folder;
    ::engine::storage::TDataEngine engine;
    std::unique_ptr<::engine::storage::TDataSession> session =
        std::make_unique<::engine::storage::TDataSession>(&engine);
    std::unique_ptr<::engine::cursor::TDataCursor> cursor;

    TOurTable(std::string path, std::string_view table,
              ::engine::storage::TTableDefinition definition)
        : folder(std::move(path)) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        engine.BuildLocaleList();
        ::engine::storage::TDataDirectory* directory =
            session->OpenDataDirectory("Bench", folder + "/", {});
        cursor = std::make_unique<::engine::cursor::TDataCursor>(directory);
        cursor->SetTableName(table);
        cursor->ValidateTableDefinition(definition, false);
        directory->CloseTable(directory->CreateTable(table, definition, false), {});
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
    }
    ~TOurTable() {
        cursor.reset();
        session.reset();
        std::filesystem::remove_all(folder);
    }
    TOurTable(const TOurTable&) = delete;
    TOurTable& operator=(const TOurTable&) = delete;
};

}  // namespace bench
