// Exception classes and the application-exception hook.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"

namespace platform {
namespace {

// Installs a recording hook for one test and restores the default afterwards.
class HookRecorder {
  public:
    // Installs a hook that stores each exception's what() text in seen. The hook captures this, so
    // the recorder must stay alive for as long as the hook can still be called.
    HookRecorder() {
        SetApplicationExceptionHook([this](const std::exception& e) { seen.push_back(e.what()); });
    }
    // Passing nullptr puts back the default handler, which the last test shows writing the message
    // and a newline to stderr. Later tests depend on that default.
    ~HookRecorder() { SetApplicationExceptionHook(nullptr); }
    std::vector<std::string> seen;
};

// An empty component gives the bare message. A non-empty component is put in front with ": ", as
// in "QtEmpresas: Parametro ...". Message() and what() must agree in both cases.
TEST(Exceptions, DatabaseErrorNamesTheComponentWhenItHasAName) {
    struct Case {
        const char* component;
        const char* expected;
    } cases[] = {
        {"", "Parametro \"x\" não encontrado"},
        {"QtEmpresas", "QtEmpresas: Parametro \"x\" não encontrado"},
    };
    for (const auto& c : cases) {
        try {
            DatabaseError("Parametro \"x\" não encontrado", c.component);
            // Reached only if DatabaseError returned instead of throwing.
            FAIL() << "no throw for component '" << c.component << "'";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), c.expected) << "component '" << c.component << "'";
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
}

TEST(Exceptions, SetMessageChangesWhat) {
    EConvertError e("'1,2,3' is not a valid number");
    e.SetMessage("outro");
    EXPECT_STREQ(e.what(), "outro");
    const Exception& base = e;
    EXPECT_EQ(base.Message(), "outro");
}

// Five exceptions are handled but only three reach the hook: EAbort, whether passed in or thrown
// by Abort(), is skipped without a message. A non-std exception such as the int 42 arrives as the
// text "Unknown exception".
TEST(Exceptions, HookSeesErrorsButNeverTheSilentAbort) {
    HookRecorder recorder;
    HandleApplicationException(EDatabaseError("Table is not in edit or insert mode"));
    HandleApplicationException(EAbort());
    HandleApplicationException(std::runtime_error("plain"));
    try {
        Abort();
    } catch (...) {
        // HandleCurrentException works only inside a catch block, where a current exception exists
        // to be rethrown and sorted.
        HandleCurrentException();
    }
    try {
        throw 42;
    } catch (...) {
        HandleCurrentException();
    }
    ASSERT_EQ(recorder.seen.size(), 3u);
    EXPECT_EQ(recorder.seen[0], "Table is not in edit or insert mode");
    EXPECT_EQ(recorder.seen[1], "plain");
    EXPECT_EQ(recorder.seen[2], "Unknown exception");
}

TEST(Exceptions, HookThatThrowsIsContainedAndDefaultWritesToStderr) {
    // An exception thrown by the hook must stay inside HandleApplicationException and never reach
    // its caller.
    SetApplicationExceptionHook([](const std::exception&) { throw std::runtime_error("x"); });
    EXPECT_NO_THROW(HandleApplicationException(Exception("a")));
    SetApplicationExceptionHook(nullptr);
    // Capture has to start before the call so that the default handler's write to stderr is
    // caught.
    testing::internal::CaptureStderr();
    HandleApplicationException(Exception("Falha ao gravar"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Falha ao gravar\n");
}

}  // namespace
}  // namespace platform
