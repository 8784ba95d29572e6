// The single-instance guard inside one process: the first guard wins, a second one loses and
// reaches the first, whose activation runs from the event loop; a lock of a dead process is
// taken over.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLockFile>
#include <QThread>

#include "platform/ui/SingleInstance.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/ChildProcess.h"

using platform::ui::TSingleInstance;
using testsupport::ScopedEnv;
using testsupport::TempFolder;

TEST(SingleInstance, SecondGuardLosesAndAsksTheFirstToComeForward) {
    testsupport::EnsureApplication();
    TempFolder temp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.Dir());
    TSingleInstance first("Velantrisk 2022");
    EXPECT_EQ(first.LockFileName().rfind(temp.Dir(), 0), 0u) << first.LockFileName();
    int activations = 0;
    first.SetOnActivate([&] { ++activations; });
    ASSERT_TRUE(first.TryBecomePrimary());

    TSingleInstance second("Velantrisk 2022");
    EXPECT_FALSE(second.TryBecomePrimary());
    EXPECT_TRUE(second.NotifyPrimary(testsupport::kEventWaitMs));
    QElapsedTimer timer;
    timer.start();
    while (activations == 0 && timer.elapsed() < testsupport::kEventWaitMs) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_EQ(activations, 1);

    TSingleInstance other("Outro Programa");
    EXPECT_TRUE(other.TryBecomePrimary()) << "another name is another guard";
}

TEST(SingleInstance, NoFirstInstanceMeansNotifyFails) {
    testsupport::EnsureApplication();
    TempFolder temp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.Dir());
    TSingleInstance lone("Velantrisk 2022");
    EXPECT_FALSE(lone.NotifyPrimary(200));
}

TEST(SingleInstance, LockOfADeadProcessIsTakenOver) {
    testsupport::EnsureApplication();
    TempFolder temp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.Dir());
    TSingleInstance guard("Velantrisk 2022");
    {
        // A lock file as a crashed first instance leaves it: its process no longer runs.
        testsupport::RunInChild([&] {
            QLockFile lock(QString::fromStdString(guard.LockFileName()));
            lock.tryLock(0);
            ::_exit(0);  // no unlock: the lock file stays with a dead owner
            return 0;
        });
    }
    ASSERT_TRUE(std::filesystem::exists(guard.LockFileName()));
    EXPECT_TRUE(guard.TryBecomePrimary());
}

TEST(SingleInstance, GuardThatCannotBeMadeDoesNotStopTheProgram) {
    testsupport::EnsureApplication();
    TempFolder temp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.Dir());
    // A lock file name longer than a file name may be: the lock cannot be created, which is not
    // another instance running.
    const std::string longName(300, 'v');
    TSingleInstance first(longName);
    EXPECT_TRUE(first.TryBecomePrimary());
    TSingleInstance second(longName);
    EXPECT_TRUE(second.TryBecomePrimary()) << "no guard could be made, so none holds";
}
