// Shared fixture of the component tests: the unit started for each test and ended after it, a
// temporary folder for databases, and the message of the database error an action raises.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRASession.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Exceptions.h"
#include "tests/support/TempFolder.h"

namespace engine::components::componenttest {

class ComponentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeDatabaseComponents();
        engine = GetEngineComponent();
        ASSERT_NE(engine, nullptr);
        // Lock conflicts between two sessions of the test fail at once instead of waiting.
        engine->SetTableTransLockRetryCount(1);
        engine->SetTableTransLockWaitTime(1);
    }
    void TearDown() override {
        FinalizeDatabaseComponents();
        EXPECT_EQ(GetEngineComponent(), nullptr);
    }

    TKESTRASession& Default() { return *GetDefaultSession(); }

    testsupport::TempFolder folder{"velantrisk-components"};
    TKESTRAEngine* engine = nullptr;
};

// The message of the database error (engine errors included) the action raises; "" when none.
inline std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::EDatabaseError& e) {
        return e.Message();
    }
    return {};
}

// The code of the engine error the action raises; 0 when none.
inline int EngineErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const engine::storage::EKESTRAEngineError& error) {
        return static_cast<int>(error.ErrorCode());
    }
    return 0;
}

}  // namespace engine::components::componenttest
