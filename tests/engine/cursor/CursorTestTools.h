// Shared fixture of the cursor tests: an engine, a session and the database of a temporary
// folder; table definitions built from a few fields; tables made through a cursor's checks and
// the directory; error capture with the names an error carries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "tests/engine/storage/StorageTestTools.h"
#include "tests/support/DeclaredField.h"

namespace engine::cursor::cursortest {

using namespace engine::storage;

using testsupport::Field;

// An index on the field numbers given.
inline TIndexDescriptor Index(std::string_view name, std::vector<std::int16_t> numbers,
                              bool unique = false) {
    TIndexDescriptor index;
    index.Name.assign(name);
    index.Unique = unique ? 1 : 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) index.FieldNumbers[i] = numbers[i];
    return index;
}

// Cod (Integer), Nome (String 40), Obs (memo); the default primary index.
inline TTableDefinition AgencyDefinition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                         Field(2, "Nome", TFieldDataType::String, 40),
                         Field(3, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo)};
    return definition;
}

// What an engine error carried; Code 0 when none was raised.
struct TRaised {
    int Code = 0;
    std::string Database;
    std::string Table;
    std::string Field;
    std::string Index;
    std::string Message;
};

inline TRaised Raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const EKESTRAEngineError& error) {
        return {static_cast<int>(error.ErrorCode()),
                error.ContextDatabase(),
                error.ContextTable(),
                error.ContextField(),
                error.ContextIndex(),
                error.EngineMessage()};
    }
    return {};
}

// Appends an empty record straight through the cursor's table object (no frame, no flush).
inline void AppendEmptyRecord(TDataCursor& cursor) {
    TDataTable& table = *cursor.Table();
    TRecord* record = nullptr;
    if (!table.TakeFreeSlot(&cursor, record)) throw std::runtime_error("caches dropped");
    record->SetRecordId(table.DataFile().AdvanceRecordId());
    table.DataFile().IncRecordCount();
    table.ReleaseRecord(record);
}

// Walks the cursor's view from before its first record forwards, or from after its last one
// backwards, calling visit with each record read (a buffer of the cursor's record size).
template <class TVisit>
void WalkView(TDataCursor& cursor, bool forward, TVisit&& visit) {
    std::vector<std::uint8_t> record(cursor.GetRecordSize() + 1, 0);
    if (forward) {
        cursor.SetToBegin();
    } else {
        cursor.SetToEnd();
    }
    while ((forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data())) ==
           0) {
        visit(static_cast<const std::uint8_t*>(record.data()));
    }
}

// The other process of a two-process test: its own engine and session, and a cursor on
// "Agencias" of the folder it is told, with record lock retries off.
struct TPeerCursor {
    std::unique_ptr<TDataEngine> engine;
    std::unique_ptr<TDataSession> session;
    std::unique_ptr<TDataCursor> cursor;

    // `configure` sets the engine's own settings before the session starts.
    void Open(const std::string& folder,
              const std::function<void(TDataEngine&)>& configure = nullptr) {
        engine = std::make_unique<TDataEngine>();
        if (configure) configure(*engine);
        session = std::make_unique<TDataSession>(engine.get());
        session->SetLockRetryCount(0);
        session->SetLockWaitTime(1);
        TDataDirectory* directory = session->OpenDataDirectory("Velantrisk", folder, {});
        cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("Agencias");
        cursor->OpenCursor();
    }
    void Close() {
        cursor.reset();
        session.reset();
        engine.reset();
    }
};

// In the peer process: answers every command with what `handle` returns, an engine error with
// its code negated, until Exit or the end of the pipe.
template <typename TOp, typename THandler>
void ServeCommands(int in, int out, THandler&& handle) {
    using TPeer = testsupport::CommandPeer<TOp>;
    typename TPeer::Command command{};
    while (TPeer::Next(in, command) && command.op != TOp::Exit) {
        std::int64_t result = 0;
        try {
            result = handle(command);
        } catch (const EKESTRAEngineError& error) {
            result = -static_cast<std::int64_t>(error.ErrorCode());
        }
        if (!TPeer::Reply(out, result)) break;
    }
}

// The database of a temporary folder in a session of its own engine.
class CursorTest : public ::testing::Test {
  public:
    CursorTest() {
        engine.BuildLocaleList();
        directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});
    }
    ~CursorTest() override { session->FreeDirectories(); }

    // A closed cursor on the table.
    std::unique_ptr<TDataCursor> Cursor(std::string_view table = "Agencias",
                                        TDataDirectory* in = nullptr) {
        auto cursor = std::make_unique<TDataCursor>(in != nullptr ? in : directory);
        cursor->SetTableName(table);
        return cursor;
    }
    // Checks the definition through a cursor and creates the table (closed afterwards).
    void Create(TTableDefinition definition, std::string_view table = "Agencias") {
        auto cursor = Cursor(table);
        cursor->ValidateTableDefinition(definition, false);
        TDataTable* made = directory->CreateTable(table, definition, false);
        directory->CloseTable(made, {});
    }
    // The table's verification (a separate exclusive cursor, nothing open on the table): true
    // when it finds nothing wrong; the lines it logs go to the failure message.
    bool Verified(std::string_view table = "Agencias") {
        auto cursor = Cursor(table);
        cursor->Modes().Exclusive = true;
        std::vector<std::string> lines;
        cursor->SetLogHandler(&lines, [](void* owner, std::string_view line) {
            static_cast<std::vector<std::string>*>(owner)->emplace_back(line);
        });
        const bool good = cursor->RepairTable({.VerifyOnly = true, .HasLogHandler = true});
        if (!good) {
            for (const std::string& line : lines) ADD_FAILURE() << table << ": " << line;
        }
        return good;
    }
    std::string DataFile(std::string_view table = "Agencias") const {
        return folder.File(std::string(table) + ".dat");
    }

    storagetest::TempFolder folder;
    TDataEngine engine;
    std::unique_ptr<TDataSession> session = std::make_unique<TDataSession>(&engine);
    TDataDirectory* directory = nullptr;
};

}  // namespace engine::cursor::cursortest
