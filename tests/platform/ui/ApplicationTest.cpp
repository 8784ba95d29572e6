// The application object: exceptions escaping event handlers go to the error box and the
// program goes on; the program folder rule.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <stdexcept>

#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/QtTestSupport.h"

using namespace platform::ui;

namespace {

class Thrower : public QObject {
  public:
    int handled = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw platform::Exception("Falha no evento");
        if (e->type() == QEvent::User + 1) throw platform::EAbort();
        if (e->type() == QEvent::User + 2) throw std::runtime_error("Termina com ponto.");
        if (e->type() == QEvent::User + 3) {
            ++handled;
            return true;
        }
        return QObject::event(e);
    }
};

}  // namespace

TEST(Application, ExceptionInEventHandlerIsShownAndTheProgramGoesOn) {
    testsupport::EnsureApplication();
    SetApplicationTitle("Velantrisk 2022");
    InstallApplicationExceptionHook();
    TScriptedDialogsScope dialogs;
    Thrower target;
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&target, new QEvent(static_cast<QEvent::Type>(QEvent::User + 1)));
    QCoreApplication::postEvent(&target, new QEvent(static_cast<QEvent::Type>(QEvent::User + 2)));
    QCoreApplication::postEvent(&target, new QEvent(static_cast<QEvent::Type>(QEvent::User + 3)));
    QCoreApplication::processEvents();
    EXPECT_EQ(target.handled, 1) << "events after the failing ones are still delivered";
    ASSERT_EQ(dialogs->Events.size(), 2u) << "EAbort is silent";
    EXPECT_EQ(dialogs->Events[0].Caption, "Velantrisk 2022");
    EXPECT_EQ(dialogs->Events[0].Icon, MsgIcon::Error);
    EXPECT_EQ(dialogs->Events[0].Text, "Falha no evento.");
    EXPECT_EQ(dialogs->Events[1].Text, "Termina com ponto.");
    platform::SetApplicationExceptionHook({});
}

TEST(Application, GuardedHandlerReportsAndSwallows) {
    testsupport::EnsureApplication();
    InstallApplicationExceptionHook();
    TScriptedDialogsScope dialogs;
    int after = 0;
    auto handler = Guarded([&](int value) {
        if (value < 0) throw platform::Exception("negativo");
        after = value;
    });
    handler(-1);
    handler(5);
    EXPECT_EQ(after, 5);
    EXPECT_EQ(dialogs->Messages(), std::vector<std::string>{"negativo."});
    platform::SetApplicationExceptionHook({});
}

TEST(Application, ProgramFolderIsTheWritableExecutableFolderOrTheOverride) {
    testsupport::EnsureApplication();
    OverrideProgramFolder("");
    std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder, QCoreApplication::applicationDirPath().toStdString() + "/")
        << "the test's build folder is writable";
    OverrideProgramFolder("/tmp/x");
    EXPECT_EQ(ProgramFolder(), "/tmp/x/");
    OverrideProgramFolder("");
}
