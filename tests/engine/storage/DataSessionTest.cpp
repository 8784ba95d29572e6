// Sessions: defaults and settings, the progress step, the private folder, the password list's
// life cycle, check values, the password hook (including one that never adds anything new),
// the trigger-context switch, and the engine's session list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/OsServices.h"
#include "engine/storage/Support.h"

namespace engine::storage {
namespace {

// The check value an encrypted table stores for a password: its digest enciphered with the
// cipher keyed by that digest.
TMD5Digest CheckValueFor(TDataEngine& engine, std::string_view password) {
    TMD5Digest value = MD5String(password);
    const TCipherContext cipher = engine.InitCipher(value.data(), 16);
    engine.EncryptBuffer(cipher, value.data(), 16);
    return value;
}

TEST(DataSession, DefaultsAndSettings) {
    TDataEngine engine;
    TDataSession* session = engine.CreateSession();
    EXPECT_EQ(session->Engine(), &engine);
    EXPECT_EQ(session->ProgressSteps(), 20);
    EXPECT_FALSE(session->ForceBufferFlush());
    EXPECT_FALSE(session->StrictChangeDetection());
    EXPECT_EQ(session->LockRetryCount(), 15);
    EXPECT_EQ(session->LockWaitTime(), 100);
    EXPECT_EQ(session->LockProtocol(), TLockProtocol::lpPessimistic);
    EXPECT_EQ(session->SessionType(), TSessionType::stLocal);
    session->SetSessionType(TSessionType::stRemote);
    EXPECT_EQ(session->SessionType(), TSessionType::stLocal);
    EXPECT_FALSE(session->IsServerSession());
    EXPECT_FALSE(session->TriggerContext());
    EXPECT_FALSE(session->DoPassword()) << "no hook: no password";
    EXPECT_EQ(session->GetPrivateDir(), TempDirectoryPath());

    struct StepCase {
        std::uint16_t steps;
        int percent;
    };
    for (const StepCase c : {StepCase{0, 100}, {20, 5}, {3, 33}, {1, 100}, {100, 1}, {101, 0}}) {
        session->SetProgressSteps(c.steps);
        EXPECT_EQ(session->GetProgressPercentStep(), c.percent) << c.steps << " steps";
    }

    // The private folder: trimmed, with a trailing separator; cleared, the current folder.
    session->SetPrivateDir("  /opt/velantrisk\\programa  ");
    EXPECT_EQ(session->GetPrivateDir(), "/opt/velantrisk/programa/");
    session->SetPrivateDir("/opt/x/");
    EXPECT_EQ(session->GetPrivateDir(), "/opt/x/");
    session->SetPrivateDir("");
    EXPECT_EQ(session->GetPrivateDir(), AddTrailingBackslash(CurrentDirectoryPath()));
}

TEST(DataSession, PasswordListLifeCycle) {
    TDataEngine engine;
    TDataSession* session = engine.CreateSession();

    // Empty texts are ignored; the same text twice keeps one password.
    session->AddPassword("");
    EXPECT_EQ(session->PasswordCount(), 0u);
    session->AddPassword("alfa");
    session->AddPassword("alfa");
    session->AddPassword("Alfa");  // texts are case-sensitive
    session->AddPassword("beta");
    EXPECT_EQ(session->PasswordCount(), 3u);
    TDataPassword* alfa = session->FindPassword("alfa");
    ASSERT_NE(alfa, nullptr);
    EXPECT_EQ(alfa->Digest(), MD5String("alfa"));
    EXPECT_TRUE(session->HasPassword("Alfa"));
    EXPECT_FALSE(session->HasPassword("ALFA"));

    // Check values: each password finds its own, no other.
    const TMD5Digest alfaCheck = CheckValueFor(engine, "alfa");
    const TMD5Digest betaCheck = CheckValueFor(engine, "beta");
    EXPECT_TRUE(CheckPassword(*alfa, alfaCheck));
    EXPECT_FALSE(CheckPassword(*alfa, betaCheck));
    EXPECT_EQ(session->FindPasswordByDigest(betaCheck), session->FindPassword("beta"));
    EXPECT_EQ(session->FindPasswordByDigest(CheckValueFor(engine, "gama")), nullptr);
    EXPECT_TRUE(CheckPassword(*alfa, alfaCheck)) << "the chain is reset after each check";

    // Deleting moves the password to the removed list; adding it again reuses the object.
    session->DeletePassword("alfa");
    EXPECT_FALSE(session->HasPassword("alfa"));
    EXPECT_EQ(session->FindPasswordByDigest(alfaCheck), nullptr);
    EXPECT_EQ(session->RemovedPasswordCount(), 1u);
    session->AddPassword("alfa");
    EXPECT_EQ(session->FindPassword("alfa"), alfa);
    EXPECT_EQ(session->RemovedPasswordCount(), 0u);
    EXPECT_EQ(session->FindPasswordByDigest(alfaCheck), alfa);

    // Assign shares text, digest and cipher.
    TDataPassword copy(session);
    copy.Assign(*alfa);
    EXPECT_EQ(copy.Text(), "alfa");
    EXPECT_EQ(copy.Cipher().Data, alfa->Cipher().Data);
    EXPECT_TRUE(CheckPassword(copy, alfaCheck));

    // Delete all: every password moves, last first; taking one back returns that object.
    session->DeleteAllPasswords();
    EXPECT_EQ(session->PasswordCount(), 0u);
    EXPECT_EQ(session->RemovedPasswordCount(), 3u);
    std::unique_ptr<TDataPassword> taken = session->TakeRemovedPassword("alfa");
    EXPECT_EQ(taken.get(), alfa);
    EXPECT_EQ(session->TakeRemovedPassword("alfa"), nullptr);
    session->FreeRemovedPasswords();
    EXPECT_EQ(session->RemovedPasswordCount(), 0u);
    session->AddPassword("beta");
    EXPECT_EQ(session->PasswordCount(), 1u);
    // The engine frees the session with its remaining password (checked by the sanitizers).
}

TEST(DataSession, PasswordHookEndsWhenItAddsNothingNew) {
    TDataEngine engine;
    TDataSession* session = engine.CreateSession();
    const TMD5Digest check = CheckValueFor(engine, "certa");

    auto codeOf = [&](auto call) {
        try {
            call();
        } catch (const EKESTRAEngineError& e) {
            EXPECT_EQ(e.ContextTable(), "Trabalhos");
            EXPECT_EQ(std::string(e.what()).find("errada"), std::string::npos)
                << "no password in the message";
            return e.ErrorCode();
        }
        return 0;
    };

    // No hook.
    EXPECT_EQ(codeOf([&] { session->RequirePasswordByDigest(check, "Trabalhos"); }),
              KESTRA_NOTSUFFTABLERIGHTS);

    // A hook that supplies wrong passwords, then the right one.
    std::vector<std::string> answers = {"errada", "outra", "certa"};
    std::size_t asked = 0;
    session->SetOnPassword([&](TDataSession& s) {
        if (asked >= answers.size()) return false;
        s.AddPassword(answers[asked++]);
        return true;
    });
    TDataPassword& found = session->RequirePasswordByDigest(check, "Trabalhos");
    EXPECT_EQ(&found, session->FindPassword("certa"));
    EXPECT_EQ(asked, 3u);

    // A hook that says "no more".
    session->DeleteAllPasswords();
    session->SetOnPassword([](TDataSession&) { return false; });
    EXPECT_EQ(codeOf([&] { session->RequirePasswordByDigest(check, "Trabalhos"); }),
              KESTRA_NOTSUFFTABLERIGHTS);

    // Hooks that keep saying "try again" with nothing new: re-adding a known wrong password, or
    // deleting and re-adding it. Each is asked once, then the search ends.
    session->AddPassword("errada");
    int calls = 0;
    session->SetOnPassword([&](TDataSession& s) {
        ++calls;
        s.AddPassword("errada");
        return true;
    });
    EXPECT_EQ(codeOf([&] { session->RequirePasswordByDigest(check, "Trabalhos"); }),
              KESTRA_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(calls, 1);
    session->SetOnPassword([&](TDataSession& s) {
        ++calls;
        s.DeletePassword("errada");
        s.AddPassword("errada");
        return true;
    });
    EXPECT_EQ(codeOf([&] { session->RequirePasswordByDigest(check, "Trabalhos"); }),
              KESTRA_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(calls, 2);

    // By text: the hook's new password satisfies the search.
    session->SetOnPassword([](TDataSession& s) {
        s.AddPassword("nova");
        return true;
    });
    EXPECT_EQ(session->RequirePassword("nova", "Trabalhos").Text(), "nova");
    EXPECT_EQ(codeOf([&] { session->RequirePassword("ausente", "Trabalhos"); }),
              KESTRA_NOTSUFFTABLERIGHTS);
}

TEST(DataSession, TriggerContextSavesAndRestoresThePasswordHook) {
    TDataEngine engine;
    TDataSession* session = engine.CreateSession();
    std::string answered;
    session->SetOnPassword([&](TDataSession&) {
        answered = "component";
        return true;
    });
    session->SetTriggerContext(true);
    session->SetOnPassword([&](TDataSession&) {
        answered = "inside";
        return false;
    });
    EXPECT_FALSE(session->DoPassword());
    EXPECT_EQ(answered, "inside");
    session->SetTriggerContext(true);  // no change: the saved copy stays
    session->SetTriggerContext(false);
    EXPECT_TRUE(session->DoPassword());
    EXPECT_EQ(answered, "component");
    session->SetTriggerContext(false);  // no change: the hook stays
    EXPECT_TRUE(session->HasPasswordHook());
}

TEST(DataSession, EngineSessionList) {
    TDataEngine engine;
    TDataEngine other;
    TDataSession* first = engine.CreateSession();
    TDataSession* second = engine.CreateSession();
    TDataSession* foreign = other.CreateSession();
    EXPECT_EQ(engine.SessionCount(), 2u);

    engine.FreeSession(foreign);  // not in the list: nothing happens
    engine.FreeSession(nullptr);
    EXPECT_EQ(engine.SessionCount(), 2u);
    EXPECT_EQ(other.SessionCount(), 1u);

    first->AddPassword("x");
    engine.FreeSession(first);
    EXPECT_EQ(engine.SessionCount(), 1u);
    EXPECT_EQ(engine.Session(0), second);
    engine.FreeSessions();
    EXPECT_EQ(engine.SessionCount(), 0u);
    // other frees its session when it is destroyed.
}

}  // namespace
}  // namespace engine::storage
