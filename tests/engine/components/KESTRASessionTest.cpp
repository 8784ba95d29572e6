// The session component: activation order and failures, the settings that reach the engine
// session, refusals while active, remote sessions, names and automatic names, the databases
// OpenDatabase makes, and passwords.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRASession.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/OsServices.h"
#include "tests/engine/components/ComponentTestTools.h"

namespace engine::components {
namespace {

using componenttest::ComponentTest;
using componenttest::ErrorOf;

using SessionTest = ComponentTest;

// Records the order of OnStartup and OnShutdown events across the engine, the Default session and
// a new session, through a failed activation and then a successful one.
TEST_F(SessionTest, ActivationStartsTheEngineAndTheDefaultSessionFirst) {
    std::vector<std::string> events;
    engine->OnStartup = [&](platform::TObject*) { events.push_back("engine"); };
    Default().OnStartup = [&](platform::TObject*) { events.push_back("Default"); };
    // The session has no owner component. It is activated by hand, apart from Default.
    auto* session = new TKESTRASession(nullptr);
    session->OnStartup = [&](platform::TObject*) { events.push_back("session"); };
    session->OnShutdown = [&](platform::TObject*) { events.push_back("session down"); };

    // Without a name the activation fails after the engine has started and OnStartup fired.
    EXPECT_EQ(ErrorOf([&] { session->SetActive(true); }), "Session name is missing");
    // The failed activation leaves this session inactive. The engine stays started and the Default
    // session is still inactive, so the name check comes after the engine start but before Default
    // is activated.
    EXPECT_FALSE(session->Active());
    EXPECT_TRUE(engine->Active());
    EXPECT_FALSE(Default().Active());
    EXPECT_EQ(events, (std::vector<std::string>{"engine", "session"}));

    // Clearing the events lets the second activation be judged only by what it fires.
    events.clear();
    session->SetSessionName("Relatórios");
    session->SetActive(true);
    // The engine is already running, so no "engine" event this time. The session's own OnStartup
    // comes before Default's.
    EXPECT_EQ(events, (std::vector<std::string>{"session", "Default"}));
    ASSERT_TRUE(session->Active());
    ASSERT_TRUE(Default().Active());
    // The engine session carries the session's name, "_" and the component's identity.
    const std::string engineName(session->EngineSession()->SessionName().view());
    // rfind with position 0 can only match at the start, so this is a prefix test on the engine
    // session's name.
    EXPECT_EQ(engineName.rfind("Relat\xF3rios_", 0), 0u) << engineName;
    EXPECT_TRUE(session->EngineSession()->TriggerContext());
    // Two engine sessions exist now: the Default session and this one.
    EXPECT_EQ(engine->DataEngine().SessionCount(), 2u);

    // Deactivating frees the engine session; the engine keeps running.
    events.clear();
    session->SetActive(false);
    EXPECT_EQ(events, (std::vector<std::string>{"session down"}));
    EXPECT_EQ(session->EngineSession(), nullptr);
    // Only the Default engine session remains after this session is deactivated.
    EXPECT_EQ(engine->DataEngine().SessionCount(), 1u);
    EXPECT_TRUE(engine->Active());
}

TEST_F(SessionTest, SettingsReachTheEngineSessionBeforeAndWhileActive) {
    // Each case has a setter taking a flag for the first or second value. It also has a reader
    // that turns the engine session's value into a string, so every setting compares the same way.
    struct Case {
        const char* name;
        std::function<void(TKESTRASession&, bool second)> set;
        std::function<std::string(const engine::storage::TDataSession&)> engineValue;
        std::string first, second;
    };
    const Case cases[] = {
        {"PrivateDir",
         [&](TKESTRASession& s, bool second) {
             // The component is given folder.Dir() forms. The engine session is expected to report
             // them as folder.Path() forms, with "sub/" added for the second.
             s.SetPrivateDir(second ? folder.Dir() + "/sub" : folder.Dir());
         },
         [](const engine::storage::TDataSession& d) { return d.GetPrivateDir(); }, folder.Path(),
         folder.Path() + "sub/"},
        {"LockWaitTime",
         [](TKESTRASession& s, bool second) { s.SetLockWaitTime(second ? 7 : 250); },
         [](const engine::storage::TDataSession& d) { return std::to_string(d.LockWaitTime()); },
         "250", "7"},
        {"LockRetryCount",
         [](TKESTRASession& s, bool second) { s.SetLockRetryCount(second ? 2 : 40); },
         [](const engine::storage::TDataSession& d) { return std::to_string(d.LockRetryCount()); },
         "40", "2"},
        {"LockProtocol",
         [](TKESTRASession& s, bool second) {
             // The protocol is compared as its integer value: optimistic must read "1" and
             // pessimistic "0".
             s.SetLockProtocol(second ? TLockProtocol::lpPessimistic : TLockProtocol::lpOptimistic);
         },
         [](const engine::storage::TDataSession& d) {
             return std::to_string(int(d.LockProtocol()));
         },
         "1", "0"},
        {"ProgressSteps (150 ignored)",
         [](TKESTRASession& s, bool second) { s.SetProgressSteps(second ? 150 : 50); },
         [](const engine::storage::TDataSession& d) { return std::to_string(d.ProgressSteps()); },
         "50", "50"},
        {"ForceBufferFlush", [](TKESTRASession& s, bool second) { s.SetForceBufferFlush(!second); },
         [](const engine::storage::TDataSession& d) {
             return std::to_string(d.ForceBufferFlush());
         },
         "1", "0"},
        {"StrictChangeDetection",
         [](TKESTRASession& s, bool second) { s.SetStrictChangeDetection(!second); },
         [](const engine::storage::TDataSession& d) {
             return std::to_string(d.StrictChangeDetection());
         },
         "1", "0"},
    };
    // Default is reused for every case. The first value is set while inactive, so it must reach
    // the engine at activation. The second is set while active to check that it passes on live.
    // Deactivating gives the next case an inactive start.
    TKESTRASession& session = Default();
    for (const Case& c : cases) {
        c.set(session, false);
        session.SetActive(true);
        EXPECT_EQ(c.engineValue(*session.EngineSession()), c.first) << c.name << " at activation";
        c.set(session, true);
        EXPECT_EQ(c.engineValue(*session.EngineSession()), c.second) << c.name << " while active";
        session.SetActive(false);
    }
    // The remote time settings have their minimums.
    session.SetRemoteTimeout(10);
    session.SetRemotePingInterval(0);
    EXPECT_EQ(session.RemoteTimeout(), 60);
    EXPECT_EQ(session.RemotePingInterval(), 30);
    session.SetRemoteTimeout(61);
    EXPECT_EQ(session.RemoteTimeout(), 61);
}

// Checks which changes are refused while active or while inactive, and that refused changes leave
// the session's values as they were.
TEST_F(SessionTest, ChangesRefusedByState) {
    TKESTRASession& session = Default();
    struct Case {
        const char* name;
        std::function<void()> change;
        bool active;
        std::string error;
    };
    // An empty error means the change is allowed in that state. Setting RemotePort to 12005 while
    // active passes because it is the port the session already has.
    const Case cases[] = {
        {"AddPassword inactive", [&] { session.AddPassword("x"); }, false,
         "Cannot perform this operation on an inactive session"},
        {"RemovePassword inactive", [&] { session.RemovePassword("x"); }, false,
         "Cannot perform this operation on an inactive session"},
        {"RemoveAllPasswords inactive", [&] { session.RemoveAllPasswords(); }, false,
         "Cannot perform this operation on an inactive session"},
        {"SessionName active", [&] { session.SetSessionName("Outro"); }, true,
         "Cannot perform this operation on an active session"},
        {"RemotePort active", [&] { session.SetRemotePort(4000); }, true,
         "Cannot perform this operation on an active session"},
        {"SessionType active", [&] { session.SetSessionType(TSessionType::stRemote); }, true,
         "Cannot perform this operation on an active session"},
        {"RemotePassword active", [&] { session.SetRemotePassword("senha"); }, true,
         "Cannot perform this operation on an active session"},
        {"AutoSessionName active", [&] { session.SetAutoSessionName(true); }, true,
         "Cannot perform this operation on an active session"},
        {"RemotePort unchanged", [&] { session.SetRemotePort(12005); }, true, ""},
        {"LockWaitTime active", [&] { session.SetLockWaitTime(9); }, true, ""},
        {"RemoteTimeout active", [&] { session.SetRemoteTimeout(90); }, true, ""},
        {"SessionName inactive", [&] { session.SetSessionName("Default"); }, false, ""},
    };
    // The session is moved into each case's state first, so a case can run right after one that
    // needed the other state.
    for (const Case& c : cases) {
        session.SetActive(c.active);
        EXPECT_EQ(ErrorOf(c.change), c.error) << c.name;
    }
    // None of the refused changes took effect. The last case set the name to "Default" while
    // inactive, which is the name it already had.
    EXPECT_EQ(session.SessionName(), "Default");
    EXPECT_EQ(session.RemotePort(), 12005);
    EXPECT_EQ(session.SessionType(), TSessionType::stLocal);
}

TEST_F(SessionTest, RemoteSessionsAreRefused) {
    // The remote settings below are read and changed while the session is still local and
    // inactive.
    auto* remote = new TKESTRASession(nullptr);
    remote->SetSessionName("Remota");
    EXPECT_EQ(remote->RemoteEncryptionPassword(), "quimbraxolu");
    remote->SetRemoteEncryptionPassword("outra");
    EXPECT_EQ(remote->RemoteEncryptionPassword(), "outra");
    EXPECT_EQ(remote->RemoteAddress(), "127.0.0.1");
    remote->SetSessionType(TSessionType::stRemote);
    EXPECT_EQ(ErrorOf([&] { remote->SetActive(true); }), "Remote sessions are not supported");
    EXPECT_EQ(ErrorOf([&] { remote->OpenDatabase("Velantrisk"); }),
              "Remote sessions are not supported");
    EXPECT_FALSE(remote->Active());
    EXPECT_FALSE(engine->Active());
    // OpenDatabase on the remote session fails without adding a database.
    EXPECT_EQ(remote->DatabaseCount(), 0);
    // Back to local, it works.
    remote->SetSessionType(TSessionType::stLocal);
    // Once the type is set back to local, activating the same component works.
    remote->SetActive(true);
    EXPECT_TRUE(remote->Active());
}

TEST_F(SessionTest, NamesAreUniqueAndAutomaticNamesFollowTheComponent) {
    auto* other = new TKESTRASession(nullptr);
    other->SetSessionName("A");
    auto* third = new TKESTRASession(nullptr);
    // Duplicate names are found without regard to case: "a" clashes with "A", and "DEFAULT" with
    // the Default session.
    EXPECT_EQ(ErrorOf([&] { third->SetSessionName("a"); }), "Session name 'a' already exists");
    EXPECT_EQ(ErrorOf([&] { third->SetSessionName("DEFAULT"); }),
              "Session name 'DEFAULT' already exists");
    // Each refused name leaves the session's name empty.
    EXPECT_EQ(third->SessionName(), "");
    // A session's own name in another letter case is no duplicate.
    other->SetSessionName("a");
    EXPECT_EQ(other->SessionName(), "a");

    platform::TComponent form(nullptr);
    form.SetName("FormRelatorio");
    // No auto-session exists on the form yet, so the new database binds to Default.
    auto* database = new TKESTRADatabase(&form);
    EXPECT_EQ(database->SessionName(), "Default");
    auto* automatic = new TKESTRASession(&form);
    automatic->SetName("Sessao");
    // The automatic name is the component's name, "_" and a number; the first number given out
    // here is 1.
    automatic->SetAutoSessionName(true);
    EXPECT_EQ(automatic->SessionName(), "Sessao_1");
    // The owner's databases follow the session.
    EXPECT_EQ(database->SessionName(), "Sessao_1");
    EXPECT_EQ(database->Session(), automatic);
    // A database made later on the owner binds the auto-session.
    auto* later = new TKESTRADatabase(&form);
    EXPECT_EQ(later->Session(), automatic);
    // Renaming the component renames the session and keeps its number.
    automatic->SetName("Outra");
    EXPECT_EQ(automatic->SessionName(), "Outra_1");
    EXPECT_EQ(later->SessionName(), "Outra_1");
    // A manual name is refused while the auto-session is active.
    EXPECT_EQ(ErrorOf([&] { automatic->SetSessionName("Manual"); }),
              "Cannot perform this operation on the active auto-session");
    // Constructing another session on an owner that already has an auto-session fails.
    EXPECT_EQ(ErrorOf([&] { new TKESTRASession(&form); }), "This auto-session already exists");

    // A second auto-session elsewhere takes the next number; releasing gives it back.
    platform::TComponent otherForm(nullptr);
    auto* second = new TKESTRASession(&otherForm);
    second->SetName("S");
    second->SetAutoSessionName(true);
    // The second owner's auto-session takes number 2 while 1 is still in use.
    EXPECT_EQ(second->SessionName(), "S_2");
    // Turning auto-naming off on the first session releases its number. The test then expects
    // AllocSessionNumber to give 0.
    automatic->SetAutoSessionName(false);
    EXPECT_EQ(engine->AllocSessionNumber(), 0);

    // A session whose owner holds another session cannot become an auto-session.
    second->SetAutoSessionName(false);
    // The sibling shares its owner with second, which still exists though no longer auto-named, so
    // becoming an auto-session is refused.
    auto* sibling = new TKESTRASession(&otherForm);
    EXPECT_EQ(ErrorOf([&] { sibling->SetAutoSessionName(true); }),
              "The active auto-session can be the only active session");
}

// Checks databases made by OpenDatabase: directory and memory forms, matching of names, hold
// counts, and what deactivation keeps.
TEST_F(SessionTest, OpenDatabaseMakesTemporaryDatabasesAndCountsHolds) {
    TKESTRASession& session = Default();
    // Built with a backslash; the first case expects the directory back with "/dados", so
    // separators are normalized.
    const std::string path = folder.Dir() + "\\dados";
    for (const char* sub : {"/dados", "/outro"}) {
        // Both directories are made up front. ASSERT stops the test if either exists already or
        // cannot be made.
        ASSERT_EQ(::mkdir((folder.Dir() + sub).c_str(), 0700), 0);
    }
    struct Case {
        std::string name;
        std::string directory;
        bool memory;
    };
    const Case cases[] = {
        {path, folder.Dir() + "/dados", false},
        {"Memory", "", true},
        {"\\memory\\", "", true},
    };
    std::vector<TKESTRADatabase*> made;
    // Every database made this way is temporary, connected, held once and owned by the session.
    for (const Case& c : cases) {
        TKESTRADatabase* database = session.OpenDatabase(c.name);
        ASSERT_NE(database, nullptr) << c.name;
        EXPECT_TRUE(database->Temporary()) << c.name;
        EXPECT_TRUE(database->Connected()) << c.name;
        EXPECT_EQ(database->Directory(), c.directory) << c.name;
        EXPECT_EQ(database->OpenCount(), 1) << c.name;
        EXPECT_EQ(database->EngineDirectory()->IsMemoryDatabase(), c.memory) << c.name;
        EXPECT_EQ(database->Owner(), &session) << c.name;
        made.push_back(database);
    }
    // The same name again, in another letter case and with "/" for "\", is the same database.
    EXPECT_EQ(session.OpenDatabase(folder.Dir() + "/DADOS"), made[0]);
    EXPECT_EQ(made[0]->OpenCount(), 2);
    // FindDatabase also ignores case, and answers null for a name the session does not have.
    EXPECT_EQ(session.FindDatabase("MEMORY"), made[1]);
    EXPECT_EQ(session.FindDatabase("Nada"), nullptr);

    // Holds are given back; with KeepConnections the database stays connected.
    session.CloseDatabase(made[0]);
    session.CloseDatabase(made[0]);
    EXPECT_EQ(made[0]->OpenCount(), 0);
    EXPECT_TRUE(made[0]->Connected());

    // Without KeepConnections the last hold frees a temporary database.
    session.SetKeepConnections(false);
    TKESTRADatabase* passing = session.OpenDatabase(folder.Dir() + "/outro");
    EXPECT_FALSE(passing->KeepConnection());
    const int before = session.DatabaseCount();
    session.CloseDatabase(passing);
    EXPECT_EQ(session.DatabaseCount(), before - 1);

    // A database of the session's own, closed by deactivation, keeps its properties; the
    // temporary ones are freed.
    TKESTRADatabase own(nullptr);
    own.SetDatabaseName("Velantrisk");
    own.SetDirectory(folder.Dir());
    own.Open();
    session.SetActive(false);
    EXPECT_EQ(session.DatabaseCount(), 1);
    EXPECT_EQ(session.Databases(0), &own);
    EXPECT_FALSE(own.Connected());
    EXPECT_EQ(own.DatabaseName(), "Velantrisk");
    EXPECT_EQ(own.Directory(), folder.Dir());
}

// Checks that passwords added and removed on the component reach the engine session, and that the
// engine's password hook asks OnPassword.
TEST_F(SessionTest, PasswordsReachTheEngineSessionAndTheHookAsksTheEvent) {
    TKESTRASession& session = Default();
    session.SetActive(true);
    engine::storage::TDataSession& engineSession = *session.EngineSession();
    session.AddPassword("Senha");
    session.AddPassword("Outra");
    EXPECT_TRUE(engineSession.HasPassword("Senha"));
    session.RemovePassword("senha");  // case-sensitive: nothing removed
    EXPECT_TRUE(engineSession.HasPassword("Senha"));
    session.RemovePassword("Senha");
    EXPECT_FALSE(engineSession.HasPassword("Senha"));
    session.RemoveAllPasswords();
    EXPECT_EQ(engineSession.PasswordCount(), 0u);

    // Without OnPassword the hook answers "no"; with it, the event's answer.
    EXPECT_FALSE(engineSession.DoPassword());
    int asked = 0;
    // The handler is called with the session as sender and continueAsking false. It adds a
    // password and sets continueAsking to true, which DoPassword then returns.
    session.OnPassword = [&](platform::TObject* sender, bool& continueAsking) {
        EXPECT_EQ(sender, &session);
        EXPECT_FALSE(continueAsking);
        ++asked;
        session.AddPassword("Chave");
        continueAsking = true;
    };
    EXPECT_TRUE(engineSession.DoPassword());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(engineSession.HasPassword("Chave"));
}

}  // namespace
}  // namespace engine::components
