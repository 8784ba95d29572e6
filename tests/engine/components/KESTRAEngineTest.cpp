// The engine component: its settings with their clamps and refusals, starting and stopping the
// storage engine, the shared instance, the session registry and the engine errors that reach
// the application.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/EngineError.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRASession.h"
#include "platform/core/Exceptions.h"

namespace engine::components {
namespace {

using engine::storage::TDataEngine;

// The unit started for each test and ended after it.
class EngineComponentTest : public ::testing::Test {
  protected:
    // Starts the unit before every test, so each test gets a fresh shared engine component. The
    // assertion stops the test before a null engine_ could be used.
    void SetUp() override {
        InitializeDatabaseComponents();
        engine_ = GetEngineComponent();
        ASSERT_NE(engine_, nullptr);
    }
    // Ends the unit after every test and checks that the shutdown left nothing behind: no
    // component can be reached and the instance count is back to zero.
    void TearDown() override {
        FinalizeDatabaseComponents();
        EXPECT_EQ(GetEngineComponent(), nullptr);
        EXPECT_EQ(TKESTRAEngine::InstanceCount(), 0);
    }

    // A borrowed pointer to the shared component. It is valid only until the unit is finalized, so
    // tests that restart the unit call GetEngineComponent() again instead of using it.
    TKESTRAEngine* engine_ = nullptr;
};

// The message of the database error that action raises, or "" when it raises none.
std::string ErrorOf(const std::function<void()>& action) {
    // Only platform::EDatabaseError is turned into a message. Engine errors are caught here too,
    // as the last assertion of the error test shows.
    try {
        action();
    } catch (const platform::EDatabaseError& e) {
        return e.Message();
    }
    return {};
}

// One setting: a value to set, what the component then reads, and what the storage engine
// then holds (empty when the setting is not passed on).
struct SettingCase {
    const char* name;
    std::function<void(TKESTRAEngine&)> set;
    std::function<std::string(TKESTRAEngine&)> read;
    // The reading after any clamp, kept as text so that numbers, flags and extensions can share
    // one comparison.
    std::string expected;
    // Null for settings the storage engine does not hold; the loop checks it before calling it.
    std::function<std::string(TDataEngine&)> passedOn;
    std::string expectedPassedOn;
};

// Turns every numeric or flag reading into text, so true compares as "1". The engine type enum is
// cast to int first, which is why etServer reads back as "1".
std::string Text(std::int64_t value) {
    return std::to_string(value);
}

// Builds a new list on each call, so both loops below get their own copies of the lambdas.
std::vector<SettingCase> SettingCases() {
    using E = TKESTRAEngine;
    using D = TDataEngine;
    // Rows show the clamps. Index buffer size 1000 becomes 32768, data buffer count 0 becomes 16,
    // and data buffer size -5 and blob buffer size 100 both become 8192. Blob buffer count 31
    // becomes 32, filter threshold 150 becomes 1 and read lock count 0 becomes 100, while 9000,
    // 100 and 7 are kept. Extensions gain a missing leading dot and keep their case. The last five
    // rows live only on the component.
    return {
        {"MaxTableIndexBufferSize 1000", [](E& e) { e.SetMaxTableIndexBufferSize(1000); },
         [](E& e) { return Text(e.MaxTableIndexBufferSize()); }, "32768",
         [](D& d) { return Text(d.MaxTableIndexBufferSize); }, "32768"},
        {"MaxTableDataBufferCount 0", [](E& e) { e.SetMaxTableDataBufferCount(0); },
         [](E& e) { return Text(e.MaxTableDataBufferCount()); }, "16",
         [](D& d) { return Text(d.MaxTableDataBufferCount); }, "16"},
        {"MaxTableDataBufferSize -5", [](E& e) { e.SetMaxTableDataBufferSize(-5); },
         [](E& e) { return Text(e.MaxTableDataBufferSize()); }, "8192",
         [](D& d) { return Text(d.MaxTableDataBufferSize); }, "8192"},
        {"MaxTableIndexBufferCount 9000", [](E& e) { e.SetMaxTableIndexBufferCount(9000); },
         [](E& e) { return Text(e.MaxTableIndexBufferCount()); }, "9000",
         [](D& d) { return Text(d.MaxTableIndexBufferCount); }, "9000"},
        {"MaxTableBlobBufferSize 100", [](E& e) { e.SetMaxTableBlobBufferSize(100); },
         [](E& e) { return Text(e.MaxTableBlobBufferSize()); }, "8192",
         [](D& d) { return Text(d.MaxTableBlobBufferSize); }, "8192"},
        {"MaxTableBlobBufferCount 31", [](E& e) { e.SetMaxTableBlobBufferCount(31); },
         [](E& e) { return Text(e.MaxTableBlobBufferCount()); }, "32",
         [](D& d) { return Text(d.MaxTableBlobBufferCount); }, "32"},
        {"TableDataExtension dat", [](E& e) { e.SetTableDataExtension("dat"); },
         [](E& e) { return e.TableDataExtension(); }, ".dat",
         [](D& d) { return d.TableDataExtension.str(); }, ".dat"},
        {"TableIndexExtension .IDX", [](E& e) { e.SetTableIndexExtension(".IDX"); },
         [](E& e) { return e.TableIndexExtension(); }, ".IDX",
         [](D& d) { return d.TableIndexExtension.str(); }, ".IDX"},
        {"TableBlobTempExtension tmb",
         [](E& e) { e.SetExtension(E::TExtension::TableBlobTemp, "tmb"); },
         [](E& e) { return e.Extension(E::TExtension::TableBlobTemp); }, ".tmb",
         [](D& d) { return d.TableBlobTempExtension.str(); }, ".tmb"},
        {"TableDataBackupExtension é (CP1252 below)",
         [](E& e) { e.SetExtension(E::TExtension::TableDataBackup, "bé"); },
         [](E& e) { return e.Extension(E::TExtension::TableDataBackup); }, ".bé",
         [](D& d) { return d.TableDataBackupExtension.str(); }, ".b\xE9"},
        {"TableFilterIndexThreshhold 150", [](E& e) { e.SetTableFilterIndexThreshhold(150); },
         [](E& e) { return Text(e.TableFilterIndexThreshhold()); }, "1",
         [](D& d) { return Text(d.TableFilterIndexThreshhold); }, "1"},
        {"TableFilterIndexThreshhold 100", [](E& e) { e.SetTableFilterIndexThreshhold(100); },
         [](E& e) { return Text(e.TableFilterIndexThreshhold()); }, "100",
         [](D& d) { return Text(d.TableFilterIndexThreshhold); }, "100"},
        {"TableMaxReadLockCount 0", [](E& e) { e.SetTableMaxReadLockCount(0); },
         [](E& e) { return Text(e.TableMaxReadLockCount()); }, "100",
         [](D& d) { return Text(d.TableMaxReadLockCount); }, "100"},
        {"TableMaxReadLockCount 7", [](E& e) { e.SetTableMaxReadLockCount(7); },
         [](E& e) { return Text(e.TableMaxReadLockCount()); }, "7",
         [](D& d) { return Text(d.TableMaxReadLockCount); }, "7"},
        {"TableReadLockWaitTime 9", [](E& e) { e.SetTableReadLockWaitTime(9); },
         [](E& e) { return Text(e.TableReadLockWaitTime()); }, "9",
         [](D& d) { return Text(d.TableReadLockWaitTime); }, "9"},
        {"TableWriteLockRetryCount 5", [](E& e) { e.SetTableWriteLockRetryCount(5); },
         [](E& e) { return Text(e.TableWriteLockRetryCount()); }, "5",
         [](D& d) { return Text(d.TableWriteLockRetryCount); }, "5"},
        {"TableTransLockWaitTime 11", [](E& e) { e.SetTableTransLockWaitTime(11); },
         [](E& e) { return Text(e.TableTransLockWaitTime()); }, "11",
         [](D& d) { return Text(d.TableTransLockWaitTime); }, "11"},
        {"LargeFileSupport true", [](E& e) { e.SetLargeFileSupport(true); },
         [](E& e) { return Text(e.LargeFileSupport()); }, "1",
         [](D& d) { return Text(d.LargeFileSupport); }, "1"},
        {"CreateTempTablesInDatabase true", [](E& e) { e.SetCreateTempTablesInDatabase(true); },
         [](E& e) { return Text(e.CreateTempTablesInDatabase()); }, "1",
         [](D& d) { return Text(d.CreateTempTablesInDatabase); }, "1"},
        {"EngineSignature", [](E& e) { e.SetEngineSignature("Outra assinatura"); },
         [](E& e) { return e.EngineSignature(); }, "Outra assinatura",
         [](D& d) { return d.EngineSignature().str(); }, "Outra assinatura"},
        {"LockFileName", [](E& e) { e.SetLockFileName("outro.lck"); },
         [](E& e) { return e.LockFileName(); }, "outro.lck", nullptr, ""},
        {"EngineType etServer", [](E& e) { e.SetEngineType(TEngineType::etServer); },
         [](E& e) { return Text(int(e.EngineType())); }, "1", nullptr, ""},
        {"ServerMainPort", [](E& e) { e.SetServerMainPort(4000); },
         [](E& e) { return Text(e.ServerMainPort()); }, "4000", nullptr, ""},
        {"ServerEncryptionPassword", [](E& e) { e.SetServerEncryptionPassword("segredo"); },
         [](E& e) { return e.ServerEncryptionPassword(); }, "segredo", nullptr, ""},
        {"ServerConfigPassword", [](E& e) { e.SetServerConfigPassword("outro"); },
         [](E& e) { return e.ServerConfigPassword(); }, "outro", nullptr, ""},
    };
}

TEST_F(EngineComponentTest, SettingsWhileInactiveAreStoredClampedAndPassedOn) {
    for (const SettingCase& c : SettingCases()) {
        // Fetched again on every pass because the previous pass finalized the unit, and the old
        // component is gone.
        TKESTRAEngine& e = *GetEngineComponent();
        c.set(e);
        EXPECT_EQ(c.read(e), c.expected) << c.name;
        // Rows stored only on the component have no storage value to check.
        if (c.passedOn) {
            EXPECT_EQ(c.passedOn(e.DataEngine()), c.expectedPassedOn) << c.name;
        }
        // A fresh engine for the next row.
        FinalizeDatabaseComponents();
        // Restarting the unit gives each row default values to start from, so a clamp is never
        // measured against an earlier row's result.
        InitializeDatabaseComponents();
    }
}

// With the engine running, every row must raise the active-engine message and leave its reading
// exactly as it was before the call.
TEST_F(EngineComponentTest, SettingsWhileActiveAreRefusedUnlessUnchanged) {
    engine_->SetActive(true);
    ASSERT_TRUE(engine_->Active());
    for (const SettingCase& c : SettingCases()) {
        // Read before the attempt, so the comparison afterwards shows whether the refused call
        // changed anything.
        const std::string before = c.read(*engine_);
        EXPECT_EQ(ErrorOf([&] { c.set(*engine_); }),
                  "Cannot perform this operation when the engine is active")
            << c.name;
        EXPECT_EQ(c.read(*engine_), before) << c.name;
    }
    // The current value, stored again, is no change and raises nothing.
    EXPECT_EQ(ErrorOf([&] { engine_->SetMaxTableDataBufferSize(32768); }), "");
    EXPECT_EQ(ErrorOf([&] { engine_->SetTableDataExtension(".dat"); }), "");
    EXPECT_EQ(ErrorOf([&] { engine_->SetServerEncryptionPassword("quimbraxolu"); }), "");
    // Stored-only settings and the read-only version are never refused.
    EXPECT_EQ(ErrorOf([&] { engine_->SetFilterRecordCounts(false); }), "");
    EXPECT_FALSE(engine_->FilterRecordCounts());
    // Accepted without an error, yet the version keeps its fixed text.
    engine_->SetEngineVersion("9.99");
    EXPECT_EQ(engine_->EngineVersion(), "4.24 Build 1");
}

// Each component default is compared with the storage engine field it mirrors, so the two cannot
// drift apart. Server settings have no storage counterpart and are checked against literal values
// instead.
TEST_F(EngineComponentTest, DefaultsMatchTheStorageEngine) {
    TKESTRAEngine& e = *engine_;
    const TDataEngine& d = e.DataEngine();
    EXPECT_FALSE(e.Active());
    EXPECT_EQ(e.EngineType(), TEngineType::etClient);
    EXPECT_EQ(e.EngineSignature(), d.EngineSignature().str());
    EXPECT_EQ(e.LockFileName(), "kestra.lck");
    EXPECT_TRUE(e.FilterRecordCounts());
    EXPECT_EQ(e.LargeFileSupport(), d.LargeFileSupport);
    // The component returns signed sizes while the storage fields are std::uint32_t, so the cast
    // keeps both sides of the comparison the same type.
    EXPECT_EQ(std::uint32_t(e.MaxTableDataBufferSize()), d.MaxTableDataBufferSize);
    EXPECT_EQ(std::uint32_t(e.MaxTableDataBufferCount()), d.MaxTableDataBufferCount);
    EXPECT_EQ(std::uint32_t(e.MaxTableIndexBufferSize()), d.MaxTableIndexBufferSize);
    EXPECT_EQ(std::uint32_t(e.MaxTableIndexBufferCount()), d.MaxTableIndexBufferCount);
    EXPECT_EQ(std::uint32_t(e.MaxTableBlobBufferSize()), d.MaxTableBlobBufferSize);
    EXPECT_EQ(std::uint32_t(e.MaxTableBlobBufferCount()), d.MaxTableBlobBufferCount);
    // Array position i must hold the extension for TExtension value i, because the loop turns the
    // index into the enum. The loop also relies on kExtensionCount not exceeding these twelve
    // entries.
    const platform::ShortString* engineExtensions[] = {
        &d.TableDataExtension,        &d.TableIndexExtension,        &d.TableBlobExtension,
        &d.TableDataBackupExtension,  &d.TableIndexBackupExtension,  &d.TableBlobBackupExtension,
        &d.TableDataUpgradeExtension, &d.TableIndexUpgradeExtension, &d.TableBlobUpgradeExtension,
        &d.TableDataTempExtension,    &d.TableIndexTempExtension,    &d.TableBlobTempExtension};
    for (std::size_t i = 0; i < TKESTRAEngine::kExtensionCount; ++i) {
        EXPECT_EQ(e.Extension(static_cast<TKESTRAEngine::TExtension>(i)),
                  engineExtensions[i]->str())
            << "extension " << i;
    }
    EXPECT_EQ(e.CreateTempTablesInDatabase(), d.CreateTempTablesInDatabase);
    EXPECT_EQ(e.TableFilterIndexThreshhold(), d.TableFilterIndexThreshhold);
    EXPECT_EQ(e.TableReadLockWaitTime(), d.TableReadLockWaitTime);
    EXPECT_EQ(e.TableReadLockRetryCount(), d.TableReadLockRetryCount);
    EXPECT_EQ(e.TableWriteLockWaitTime(), d.TableWriteLockWaitTime);
    EXPECT_EQ(e.TableWriteLockRetryCount(), d.TableWriteLockRetryCount);
    EXPECT_EQ(e.TableTransLockWaitTime(), d.TableTransLockWaitTime);
    EXPECT_EQ(e.TableTransLockRetryCount(), d.TableTransLockRetryCount);
    EXPECT_EQ(e.TableMaxReadLockCount(), d.TableMaxReadLockCount);
    EXPECT_EQ(e.ServerMainPort(), 12005);
    EXPECT_EQ(e.ServerMainThreadCacheSize(), 10);
    EXPECT_EQ(e.ServerAdminPort(), 12006);
    EXPECT_EQ(e.ServerAdminThreadCacheSize(), 1);
    EXPECT_FALSE(e.ServerEncryptedOnly());
    EXPECT_EQ(e.ServerMainAddress(), "");
    EXPECT_EQ(e.ServerAdminAddress(), "");
    EXPECT_EQ(e.ServerEncryptionPassword(), kDefaultServerPassword);
    EXPECT_EQ(e.ServerConfigPassword(), kDefaultServerPassword);
    // The component's storage engine is the one every storage unit reaches.
    EXPECT_EQ(&engine::storage::CurrentEngine(), &e.DataEngine());
}

// The handlers record the order in which events fire. The two settings are made while the engine
// is inactive, so the storage engine must start with them.
TEST_F(EngineComponentTest, ActiveStartsAndStopsTheStorageEngine) {
    std::vector<std::string> events;
    engine_->OnStartup = [&](platform::TObject*) { events.push_back("startup"); };
    engine_->OnShutdown = [&](platform::TObject*) { events.push_back("shutdown"); };
    engine_->SetLockFileName("velantrisk.lck");
    engine_->SetLargeFileSupport(true);

    engine_->SetActive(true);
    // Activating an engine that is already running does nothing, so only one startup event is
    // recorded.
    engine_->SetActive(true);
    EXPECT_TRUE(engine_->DataEngine().Active());
    EXPECT_EQ(engine_->DataEngine().LockFileName().str(), "velantrisk.lck");
    // Large file support, set before the start, shows up as the storage engine's large record
    // limit.
    EXPECT_EQ(engine_->DataEngine().MaxRecords(), engine::storage::kLargeMaxRecords);
    EXPECT_EQ(events, (std::vector<std::string>{"startup"}));

    // Stopping deactivates the sessions first.
    TKESTRASession* session = GetDefaultSession();
    session->SetActive(true);
    ASSERT_TRUE(session->Active());
    engine_->SetActive(false);
    EXPECT_FALSE(session->Active());
    EXPECT_FALSE(engine_->DataEngine().Active());
    // Shutdown also closes the sessions on the storage side, not only the component's sessions.
    EXPECT_EQ(engine_->DataEngine().SessionCount(), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"startup", "shutdown"}));

    // A setting refused a moment ago is accepted again.
    engine_->SetLockFileName("kestra.lck");
    // Once stopped, the refusal no longer applies and the new value is stored.
    EXPECT_EQ(engine_->LockFileName(), "kestra.lck");
}

// While the component is loading, SetActive only records the request. EndLoading is what starts
// the engine.
TEST_F(EngineComponentTest, ActiveReadFromAStreamAppliesWhenLoaded) {
    engine_->BeginLoading();
    engine_->SetActive(true);
    EXPECT_FALSE(engine_->Active());
    engine_->EndLoading();
    EXPECT_TRUE(engine_->Active());
}

// With the server engine type, activation is refused before anything starts: no startup event, no
// active engine and no server flag on the storage engine.
TEST_F(EngineComponentTest, TheServerIsNeverStarted) {
    bool started = false;
    engine_->OnStartup = [&](platform::TObject*) { started = true; };
    engine_->SetEngineType(TEngineType::etServer);
    EXPECT_EQ(ErrorOf([&] { engine_->SetActive(true); }), "The database server is not supported");
    EXPECT_FALSE(engine_->Active());
    EXPECT_FALSE(started);
    EXPECT_FALSE(engine_->DataEngine().ServerEngine());
}

// Create on a live unit hands back the same object and raises the count instead of building a
// second engine. A setting made through one pointer is therefore seen through the other.
TEST_F(EngineComponentTest, SharedInstanceIsCountedAndFreedAtTheLastRelease) {
    EXPECT_EQ(TKESTRAEngine::InstanceCount(), 1);
    engine_->SetMaxTableDataBufferSize(65536);
    TKESTRAEngine* second = TKESTRAEngine::Create();
    EXPECT_EQ(second, engine_);
    EXPECT_EQ(second->MaxTableDataBufferSize(), 65536);
    EXPECT_EQ(TKESTRAEngine::InstanceCount(), 2);

    // With two creations outstanding, a further Create is refused, and the failed call leaves the
    // count unchanged.
    EXPECT_EQ(ErrorOf([] { TKESTRAEngine::Create(); }), "An engine component already exists");
    EXPECT_EQ(TKESTRAEngine::InstanceCount(), 2);

    // Releasing the second creation leaves the engine and its sessions running.
    TKESTRASession* session = GetDefaultSession();
    session->SetActive(true);
    // A release that is not the last only lowers the count. The engine, its default session and
    // the session's state all stay as they were.
    second->Release();
    EXPECT_EQ(TKESTRAEngine::InstanceCount(), 1);
    EXPECT_EQ(GetEngineComponent(), engine_);
    EXPECT_TRUE(engine_->Active());
    EXPECT_TRUE(session->Active());
    EXPECT_EQ(GetDefaultSession(), session);
    // The last release (the unit's end, in TearDown) stops and frees everything.
}

TEST_F(EngineComponentTest, LastReleaseFreesTheSessionsAndTheEngine) {
    // Constructing the session registers it with the engine, which brings the count to two with
    // the default session. No delete follows: finalizing the unit is what frees it.
    auto* other = new TKESTRASession(nullptr);
    other->SetSessionName("Outra");
    other->SetActive(true);
    EXPECT_EQ(engine_->SessionCount(), 2);
    FinalizeDatabaseComponents();
    EXPECT_EQ(GetEngineComponent(), nullptr);
    EXPECT_EQ(GetDefaultSession(), nullptr);
    // The unit can start again.
    InitializeDatabaseComponents();
    EXPECT_EQ(GetEngineComponent()->SessionCount(), 1);
    EXPECT_EQ(GetDefaultSession()->SessionName(), "Default");
}

// FindSession ignores case, including the accented letter, and an empty name gives the default
// session. GetSession is the form that raises for an unknown name.
TEST_F(EngineComponentTest, SessionRegistryFindsByNameAndNumbersAreReused) {
    auto* first = new TKESTRASession(nullptr);
    first->SetSessionName("Relatórios");
    EXPECT_EQ(engine_->FindSession("default"), GetDefaultSession());
    EXPECT_EQ(engine_->FindSession(""), GetDefaultSession());
    EXPECT_EQ(engine_->FindSession("RELATÓRIOS"), first);
    EXPECT_EQ(engine_->FindSession("Outra"), nullptr);
    EXPECT_EQ(engine_->GetSession("relatórios"), first);
    EXPECT_EQ(ErrorOf([&] { engine_->GetSession("Outra"); }), "Session name 'Outra' is not valid");
    // The name is copied into the message as it stands, so percent signs in it are not treated as
    // anything special.
    EXPECT_EQ(ErrorOf([&] { engine_->GetSession("%s%s"); }), "Session name '%s%s' is not valid");

    // A session that goes leaves the registry.
    delete first;
    EXPECT_EQ(engine_->FindSession("Relatórios"), nullptr);
    EXPECT_EQ(engine_->SessionCount(), 1);

    // Numbers start at 0 and the lowest free number is handed out. After 1 is released, the next
    // call gives 1 again and the one after gives 3, because 0 and 2 are still held. Releasing -1
    // or 40, never handed out, raises nothing and changes nothing.
    EXPECT_EQ(engine_->AllocSessionNumber(), 0);
    EXPECT_EQ(engine_->AllocSessionNumber(), 1);
    EXPECT_EQ(engine_->AllocSessionNumber(), 2);
    engine_->ReleaseSessionNumber(1);
    engine_->ReleaseSessionNumber(-1);
    engine_->ReleaseSessionNumber(40);
    EXPECT_EQ(engine_->AllocSessionNumber(), 1);
    EXPECT_EQ(engine_->AllocSessionNumber(), 3);
}

TEST_F(EngineComponentTest, EngineErrorsArriveWithCodeContextAndMessage) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        int code;
        std::string message;
        std::string table, text, database;
        int line, column;
    };
    // Errors raised by the storage engine reach the caller as EKESTRAEngineError carrying the
    // context given to RaiseError.
    TDataEngine& d = engine_->DataEngine();
    // "/tmp/" plus 240 characters makes a 245-character path.
    const std::string deep = "/tmp/" + std::string(240, 'p');
    // The filled text stops at 254 characters, here inside the folder name.
    const std::string deepText =
        ("The database folder is too deep for the files of its tables: '" + deep + "'")
            .substr(0, 254);
    // The 254-character cap applies to the filled text only. The "KESTRA Engine Error # 11049 "
    // prefix is added after it, and the closing quote is lost with the cut.
    const Case cases[] = {
        {"no context", [&] { d.RaiseError(engine::storage::KESTRA_OSENOMEM); }, 11016,
         "KESTRA Engine Error # 11016 There is insufficient operating system memory available "
         "for the current operation",
         "", "", "", 0, 0},
        {"SQL parse",
         [&] {
             d.RaiseError(engine::storage::KESTRA_SQLPARSE,
                          {.Message = "Expected FROM but instead found ; in SELECT statement",
                           .Line = 3,
                           .Column = 17});
         },
         11949,
         "KESTRA Engine Error # 11949 SQL parsing error - Expected FROM but instead found ; in "
         "SELECT statement at line 3, column 17",
         "", "Expected FROM but instead found ; in SELECT statement", "", 3, 17},
        {"table name in CP1252 holding a percent sign",
         [&] {
             // Split into two literals so that the hex escape cannot swallow the following 'a'.
             // The CP1252 bytes come back as "Peças%s" in both the table context and the message.
             d.RaiseError(engine::storage::KESTRA_TABLEOPEN, {.Table = "Pe\xE7"
                                                                       "as%s"});
         },
         10031, "KESTRA Engine Error # 10031 The table 'Peças%s' is already in use", "Peças%s", "",
         "", 0, 0},
        {"raised by the engine session below the component",
         [&] {
             GetDefaultSession()->SetActive(true);
             // The error starts in the engine session beneath the default session and still
             // arrives as the component's error, with the too-deep path as the Database context.
             GetDefaultSession()->EngineSession()->OpenDataDirectory("Fundo", deep, {});
         },
         11049, "KESTRA Engine Error # 11049 " + deepText, "", "", deep, 0, 0},
    };
    // Each case must raise EKESTRAEngineError. Raising nothing is reported by ADD_FAILURE, and any
    // other exception type escapes the try and fails the test.
    for (const Case& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.name << ": nothing raised";
        } catch (const EKESTRAEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.name;
            EXPECT_EQ(e.Message(), c.message) << c.name;
            // what() returns the same text as Message(), so code that catches std::exception sees
            // the full message.
            EXPECT_STREQ(e.what(), c.message.c_str()) << c.name;
            const TEngineErrorNames names = ContextNames(e);
            EXPECT_EQ(names.Table, c.table) << c.name;
            EXPECT_EQ(names.Text, c.text) << c.name;
            EXPECT_EQ(names.Database, c.database) << c.name;
            // None of these cases fills the other context names, so each must stay empty.
            for (const std::string* unused : {&names.Server, &names.User, &names.Field,
                                              &names.Index, &names.Procedure, &names.Event}) {
                EXPECT_EQ(*unused, "") << c.name;
            }
            EXPECT_EQ(e.ContextLine(), c.line) << c.name;
            EXPECT_EQ(e.ContextColumn(), c.column) << c.name;
            // None of these cases carries an operating system or socket error code.
            EXPECT_EQ(e.OSErrorCode(), 0u) << c.name;
            EXPECT_EQ(e.SocketErrorCode(), 0u) << c.name;
        }
    }
    // The application may catch it as the platform's database error as well.
    EXPECT_EQ(ErrorOf([&] { d.RaiseError(engine::storage::KESTRA_OSENOMEM); }),
              "KESTRA Engine Error # 11016 There is insufficient operating system memory "
              "available for the current operation");
}

}  // namespace
}  // namespace engine::components
