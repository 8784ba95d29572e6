// The database component: names and settings with their checks, connecting a folder or the
// in-memory database, the connection events, closing datasets, rebinding when a session goes,
// one folder opened by two sessions, and transactions checked through the table files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "engine/components/EngineError.h"
#include "engine/components/KESTRADatabase.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataTable.h"
#include "tests/engine/components/ComponentTestTools.h"
#include "tests/engine/storage/StorageTestTools.h"
#include "tests/engine/storage/TableTestTools.h"
#include "tests/support/MemoryDataSet.h"

namespace engine::components {
namespace {

using componenttest::ComponentTest;
using componenttest::ErrorOf;
using namespace engine::storage;
using storagetest::AppendRecord;

// Fixture that adds a factory for database components on the test folder, each returned still
// closed so a test can change settings before it opens.
class DatabaseTest : public ComponentTest {
  protected:
    // A database component of the default session on the test folder.
    std::unique_ptr<TKESTRADatabase> Database(const std::string& name = "Velantrisk") {
        auto database = std::make_unique<TKESTRADatabase>(nullptr);
        // Names are compared without regard to case within a session (the 'VELANTRISK' case below
        // is refused as a duplicate), so a second component in the same session needs another
        // name, as the two-session test gives it with "Copia".
        database->SetDatabaseName(name);
        database->SetDirectory(folder.Dir());
        return database;
    }
};

TEST_F(DatabaseTest, NamesAndSettingsAreCheckedByState) {
    auto database = Database();
    auto second = std::make_unique<TKESTRADatabase>(nullptr);
    auto unnamed = std::make_unique<TKESTRADatabase>(nullptr);
    // connected is the state the first component is put in before change runs; error is the
    // expected message, and an empty one means the change must succeed.
    struct Case {
        const char* name;
        std::function<void()> change;
        bool connected;
        std::string error;
    };
    // The first three cases use second and unnamed, which stay closed. Backslashes are turned into
    // '/' before the name is checked, which is why the message shows 'dados/2022'. EndTransaction
    // on a closed database reports the missing transaction rather than the closed database, unlike
    // the other three transaction calls. An open database accepts its directory again only as
    // folder.Dir(); folder.Path(), which the memory test shows ends in a separator, is refused.
    const Case cases[] = {
        {"folder path as a name", [&] { second->SetDatabaseName("dados\\2022"); }, false,
         "Database name 'dados/2022' is not valid"},
        {"name of another database", [&] { second->SetDatabaseName("VELANTRISK"); }, false,
         "Database name 'VELANTRISK' already exists"},
        {"connecting without a name", [&] { unnamed->Open(); }, false, "Database name is missing"},
        {"Commit while closed", [&] { database->Commit(false); }, false,
         "Cannot perform this operation on a closed database"},
        {"Rollback while closed", [&] { database->Rollback(); }, false,
         "Cannot perform this operation on a closed database"},
        {"StartTransaction while closed", [&] { database->StartTransaction(); }, false,
         "Cannot perform this operation on a closed database"},
        {"EndTransaction while closed", [&] { database->EndTransaction(true, false); }, false,
         "Database 'Velantrisk' has no active transaction"},
        {"DatabaseName while open", [&] { database->SetDatabaseName("Outro"); }, true,
         "Cannot perform this operation on an open database"},
        {"Directory while open", [&] { database->SetDirectory(folder.Dir() + "/x"); }, true,
         "Cannot perform this operation on an open database"},
        {"same Directory with a separator", [&] { database->SetDirectory(folder.Path()); }, true,
         "Cannot perform this operation on an open database"},
        {"same Directory while open", [&] { database->SetDirectory(folder.Dir()); }, true, ""},
        {"RemoteDatabase while open", [&] { database->SetRemoteDatabase("R"); }, true,
         "Cannot perform this operation on an open database"},
        {"SessionName while open", [&] { database->SetSessionName("Outra"); }, true,
         "Cannot perform this operation on an open database"},
        {"KeepTablesOpen unchanged while open", [&] { database->SetKeepTablesOpen(false); }, true,
         "Cannot perform this operation on an open database"},
        {"Commit without a transaction", [&] { database->Commit(true); }, true,
         "Database 'Velantrisk' has no active transaction"},
        {"Rollback without a transaction", [&] { database->Rollback(); }, true,
         "Database 'Velantrisk' has no active transaction"},
        {"unknown session at connect",
         [&] {
             // The session name is checked only at Open, not when set. The name must be changed
             // first, or 'Velantrisk' would be refused as a duplicate before the session check is
             // reached.
             second->SetSessionName("Nada");
             second->SetDatabaseName("Segunda");
             second->Open();
         },
         false, "Session name 'Nada' is not valid"},
    };
    // Connected is set before each case, so every case sees the state it names whatever the one
    // before it did.
    for (const Case& c : cases) {
        database->SetConnected(c.connected);
        EXPECT_EQ(ErrorOf(c.change), c.error) << c.name;
    }
    // None of the refused changes took effect: the name and directory are still the ones the
    // fixture gave.
    EXPECT_EQ(database->DatabaseName(), "Velantrisk");
    EXPECT_EQ(database->Directory(), folder.Dir());
    // second never connected, because its only Open failed on the session name.
    EXPECT_FALSE(second->Connected());

    // A transaction started twice.
    database->Open();
    database->StartTransaction();
    EXPECT_TRUE(database->InTransaction());
    // A nested StartTransaction is refused rather than counted, so the single Rollback below ends
    // the transaction.
    EXPECT_EQ(ErrorOf([&] { database->StartTransaction(); }),
              "Database 'Velantrisk' already has an active transaction");
    database->Rollback();
    EXPECT_FALSE(database->InTransaction());

    // Paths are native and stored without trailing separators; the root keeps its own.
    struct PathCase {
        // directory is what Directory() must return for the given text, remote what
        // RemoteDatabase() must return for it.
        std::string given, directory, remote;
    };
    // For example '\\tmp\\dados\\' becomes '/tmp/dados': backslashes turn into '/', and
    // surrounding spaces and trailing separators are dropped. RemoteDatabase also drops the
    // leading separator, so the root '/' comes back empty there while Directory keeps it.
    const PathCase paths[] = {
        {"\\tmp\\dados\\", "/tmp/dados", "tmp/dados"},
        {"  /tmp/x//  ", "/tmp/x", "tmp/x"},
        {"/", "/", ""},
        {"relativo", "relativo", "relativo"},
    };
    for (const PathCase& p : paths) {
        // second is closed, so both setters are accepted; its session name 'Nada' plays no part
        // until it opens.
        second->SetDirectory(p.given);
        second->SetRemoteDatabase(p.given);
        EXPECT_EQ(second->Directory(), p.directory) << p.given;
        EXPECT_EQ(second->RemoteDatabase(), p.remote) << p.given;
    }
    EXPECT_EQ(second->EngineVersion(), "4.24 Build 1");
}

TEST_F(DatabaseTest, ConnectsFoldersAndTheMemoryDatabase) {
    // path is the expected EngineDirectory()->Path(), which is empty for the in-memory database.
    struct Case {
        const char* name;
        std::string databaseName;
        std::string directory;
        bool memory;
        std::string path;
    };
    // The current folder is read up front because an empty Directory connects there, and that Path
    // is the folder plus a trailing separator.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The name Memory selects the in-memory database, and Directory is then ignored.
    const Case cases[] = {
        {"folder", "Velantrisk", folder.Dir(), false, folder.Path()},
        {"Memory whatever Directory holds", "Memory", folder.Dir(), true, ""},
        {"memory with separators", "\\MEMORY\\", "", true, ""},
        {"empty Directory is the current folder", "Atual", "", false, std::string(cwd) + "/"},
    };
    for (const Case& c : cases) {
        TKESTRADatabase database(nullptr);
        // The message shows '/MEMORY/' because backslashes are turned into '/' before the name is
        // checked.
        if (c.databaseName.find('\\') != std::string::npos) {
            // Only a session's temporary database may carry separators in its name.
            EXPECT_EQ(ErrorOf([&] { database.SetDatabaseName(c.databaseName); }),
                      "Database name '/MEMORY/' is not valid");
            continue;
        }
        database.SetDatabaseName(c.databaseName);
        database.SetDirectory(c.directory);
        // Opening activates the component's session, which is the default one because the owner is
        // null.
        database.Open();
        ASSERT_TRUE(database.Connected()) << c.name;
        EXPECT_TRUE(Default().Active()) << c.name;
        EXPECT_EQ(database.EngineDirectory()->IsMemoryDatabase(), c.memory) << c.name;
        EXPECT_EQ(std::string(database.EngineDirectory()->Path().view()), c.path) << c.name;
        // After Close the component holds no engine directory, so EngineDirectory() returns null.
        database.Close();
        EXPECT_EQ(database.EngineDirectory(), nullptr) << c.name;
    }
}

TEST_F(DatabaseTest, ConnectionEventsAndClosingDataSetsLastFirst) {
    auto database = Database();
    std::vector<std::string> events;
    // Each handler records its own name, so the order of all four events and of the dataset closes
    // can be compared in one list.
    database->BeforeConnect = [&](platform::TObject*) { events.push_back("before connect"); };
    database->AfterConnect = [&](platform::TObject*) { events.push_back("after connect"); };
    database->BeforeDisconnect = [&](platform::TObject*) { events.push_back("before disconnect"); };
    database->AfterDisconnect = [&](platform::TObject*) { events.push_back("after disconnect"); };
    database->Open();

    std::vector<std::unique_ptr<platform::data::testing::TMemoryDataSet>> tables;
    // The datasets are registered in this order, and CloseDataSets closes them in reverse, last
    // registered first.
    for (const char* name : {"TableEmpresas", "TableAgencias", "TableTrabalhos"}) {
        auto table = std::make_unique<platform::data::testing::TMemoryDataSet>();
        table->SetName(name);
        table->Open();
        // name points to a string literal, so capturing the pointer by value stays valid after the
        // loop ends.
        table->AfterClose = [&events, name](platform::data::TDataSet&) {
            events.push_back(std::string("close ") + name);
        };
        // RegisterClient ties the open dataset to the database, so CloseDataSets and Close can
        // reach it.
        database->RegisterClient(table.get());
        tables.push_back(std::move(table));
    }
    // This closes every registered dataset and unregisters it but leaves the connection open, so
    // DataSetCount drops to 0.
    database->CloseDataSets();
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(database->DataSetCount(), 0);
    for (const auto& table : tables) EXPECT_FALSE(table->Active());

    // Disconnecting closes the datasets still registered.
    tables[0]->Open();
    // CloseDataSets unregistered tables[0], so after reopening it must be registered again for
    // Close to reach it.
    database->RegisterClient(tables[0].get());
    // Close shuts the remaining dataset between BeforeDisconnect and AfterDisconnect, as the
    // expected list below shows.
    database->Close();
    EXPECT_FALSE(tables[0]->Active());
    EXPECT_EQ(events, (std::vector<std::string>{"before connect", "after connect",
                                                "close TableTrabalhos", "close TableAgencias",
                                                "close TableEmpresas", "before disconnect",
                                                "close TableEmpresas", "after disconnect"}));

    // KeepConnection false disconnects a database that no OpenDatabase holds.
    database->Open();
    database->SetKeepConnection(false);
    EXPECT_FALSE(database->Connected());
}

TEST_F(DatabaseTest, ADatabaseOfAFreedSessionBindsTheDefaultSession) {
    // A second session named Outra. The database below finds it by the name 'outra', so session
    // names also match without case.
    auto* session = new TKESTRASession(nullptr);
    session->SetSessionName("Outra");
    auto database = Database();
    database->SetSessionName("outra");
    EXPECT_EQ(database->Session(), session);
    database->Open();
    EXPECT_TRUE(session->Active());
    // Freeing the session disconnects its database, clears its SessionName and rebinds it to the
    // default session.
    delete session;
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->SessionName(), "");
    EXPECT_EQ(database->Session(), &Default());
    // Connecting now goes through the default session.
    Default().SetActive(false);
    // Default was made inactive just before, so it is this Open that activates it again.
    database->Open();
    EXPECT_TRUE(Default().Active());
    // FindDatabase matches without case: the upper-case name finds the component.
    EXPECT_EQ(Default().FindDatabase("VELANTRISK"), database.get());
}

// The record count in the data header on disk.
std::int32_t RecordCountOnDisk(const std::string& dataFile) {
    // The whole file is read, but only the first kFileHeaderSize bytes are unpacked. -1 marks a
    // file too short to hold a header, apart from any real count.
    const std::string header = testsupport::ReadWholeFile(dataFile);
    if (header.size() < kFileHeaderSize) return -1;
    return TDataHeader::Unpack(
               std::span<const std::uint8_t, kFileHeaderSize>(
                   reinterpret_cast<const std::uint8_t*>(header.data()), kFileHeaderSize))
        .RecordCount;
}

TEST_F(DatabaseTest, TransactionsCommitAndRollBackThroughTheTableFiles) {
    auto database = Database();
    database->Open();
    TDataDirectory* directory = database->EngineDirectory();
    TTableDefinition definition;
    definition.Fields = storagetest::Laid({storagetest::Field("Cod", TFieldDataType::Integer)});
    // The table is created and closed, then opened again, so that a live engine table exists for
    // AppendRecord.
    directory->CloseTable(directory->CreateTable("Faixas", definition, false), {});
    TDataTable* table = directory->OpenTable("Faixas", "Faixas", {});
    const std::string dataFile = folder.File("Faixas.dat");
    ASSERT_EQ(RecordCountOnDisk(dataFile), 0);
    // The exact bytes are kept so the rollback can be checked byte for byte, not only by record
    // count.
    const std::string before = testsupport::ReadWholeFile(dataFile);

    platform::TStringList tables;
    // The transaction is limited to the listed tables. The lower-case 'faixas' still covers the
    // table 'Faixas', since the rollback below leaves the file unchanged.
    tables.Add("faixas");
    database->StartTransaction(&tables);
    for (int code = 1; code <= 3; ++code) AppendRecord(*table, code);
    database->Rollback();
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(testsupport::ReadWholeFile(dataFile), before);

    // Without a list the transaction covers the whole database.
    database->StartTransaction();
    for (int code = 1; code <= 4; ++code) AppendRecord(*table, code);
    // Inside the transaction the header on disk still reads 0; the four records reach the file
    // only at Commit.
    EXPECT_EQ(RecordCountOnDisk(dataFile), 0);
    database->Commit(true);
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(RecordCountOnDisk(dataFile), 4);
    // The table was opened directly through the engine directory, so it is closed there and not by
    // the component.
    directory->CloseTable(table, {});
}

TEST_F(DatabaseTest, OneFolderOpenedByTwoSessions) {
    // A session of its own, freed by hand at the end; second binds to it by name.
    auto* session = new TKESTRASession(nullptr);
    session->SetSessionName("Segunda");
    auto first = Database();
    auto second = Database("Copia");
    // second was named "Copia" while still in the default session, where "Velantrisk" is already
    // taken by first.
    second->SetSessionName("Segunda");
    first->Open();
    second->Open();
    ASSERT_TRUE(first->Connected() && second->Connected());
    // Each session gets its own engine directory object, but both point at the same path.
    EXPECT_NE(first->EngineDirectory(), second->EngineDirectory());
    EXPECT_EQ(first->EngineDirectory()->Path(), second->EngineDirectory()->Path());
    // The same name in another session is no duplicate.
    auto* third = new TKESTRADatabase(session);  // owned by the session
    // Velantrisk is free in the session Segunda, because first belongs to the default session and
    // second is named Copia.
    EXPECT_EQ(ErrorOf([&] { third->SetDatabaseName("Velantrisk"); }), "");

    // A transaction over the whole database in one session keeps the other's out.
    first->StartTransaction();
    // first holds a whole-database transaction, so the other session's attempt must throw an
    // engine error whose context names the shared folder. ADD_FAILURE runs only if no error is
    // thrown.
    try {
        second->StartTransaction();
        ADD_FAILURE() << "the second session started a transaction";
    } catch (const EKESTRAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), 10229);
        EXPECT_EQ(ContextNames(e).Database, folder.Dir());
    }
    EXPECT_FALSE(second->InTransaction());
    // Once first commits, the folder is free for second's transaction.
    first->Commit(false);
    second->StartTransaction();
    EXPECT_TRUE(second->InTransaction());
    second->Rollback();
    // Freeing the session disconnects its database, which moves to the default session.
    delete session;
    EXPECT_FALSE(second->Connected());
    // first belongs to the default session, so freeing Segunda leaves it connected.
    EXPECT_TRUE(first->Connected());
}

TEST_F(DatabaseTest, WrappersLeaveTheEngineObjectsTheyWrapAlone) {
    engine->SetActive(true);
    // The engine session and its directory are made directly in the data engine, outside any
    // component.
    TDataSession* engineSession = engine->DataEngine().CreateSession();
    engineSession->SetSessionName("Gatilho");
    engineSession->SetLockWaitTime(33);
    engineSession->SetPrivateDir(folder.Dir());
    TDataDirectory* directory = engineSession->OpenDataDirectory("Velantrisk", folder.Path(), {});

    TKESTRASession wrapper(nullptr);
    // Attaching takes over the engine session's state: the wrapper reports active and shows its
    // name, lock wait time and private dir. PrivateDir comes back with a trailing separator, as
    // folder.Path().
    wrapper.AttachEngineSession(engineSession);
    EXPECT_TRUE(wrapper.Active());
    EXPECT_EQ(wrapper.SessionName(), "Gatilho");
    EXPECT_EQ(wrapper.LockWaitTime(), 33);
    EXPECT_EQ(wrapper.PrivateDir(), folder.Path());
    auto* database = new TKESTRADatabase(&wrapper);
    // AttachDirectory connects the component to the existing directory and takes the name and
    // directory from it.
    database->AttachDirectory(directory);
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(database->DatabaseName(), "Velantrisk");
    EXPECT_EQ(database->Directory(), folder.Dir());

    database->Close();
    // Close leaves the attached directory open in the engine session, so its count stays 1.
    EXPECT_EQ(engineSession->DirectoryCount(), 1u);
    // Deactivating the wrapper does not free the engine session, so the test frees it itself
    // below.
    wrapper.SetActive(false);
    EXPECT_EQ(engine->DataEngine().SessionCount(), 1u);
    EXPECT_EQ(engine->DataEngine().Session(0), engineSession);
    engine->DataEngine().FreeSession(engineSession);
}

}  // namespace
}  // namespace engine::components
