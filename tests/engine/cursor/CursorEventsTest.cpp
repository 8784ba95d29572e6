// Maintenance events: the percent rule, stepped progress, log lines and the data-lost protocol,
// each reaching the handler in the cursor's slot (and nothing when the slot is empty).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/CursorEvents.h"
#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor {
namespace {

using namespace cursortest;

// What the handlers received.
struct Received {
    // Both progress handlers push here, so the stepped test's percents interleave with its steps.
    std::vector<int> percents;
    std::vector<std::string> steps;
    std::vector<std::string> lines;
    // Counts every call of OnDataLost, so the first question is number 1.
    int questions = 0;
    // How the data-lost handler answers the question with this number (1-based).
    int stopAskingAt = 0;
    // The question, by number, at which the handler sets continueOperation to false; 0 never
    // matches, so the operation always goes on.
    int stopAt = 0;
};

// The owner is the pointer given with the handler to the cursor's setter, cast back to the
// Received that was registered.
void OnProgress(void* owner, std::uint16_t percent) {
    static_cast<Received*>(owner)->percents.push_back(percent);
}
void OnStepped(void* owner, std::string_view step, std::uint16_t percent) {
    auto* received = static_cast<Received*>(owner);
    received->steps.emplace_back(step);
    received->percents.push_back(percent);
}
void OnLog(void* owner, std::string_view line) {
    static_cast<Received*>(owner)->lines.emplace_back(line);
}
// Leaves both flags as the caller passed them unless the question's number matches; cause and
// table name are ignored.
void OnDataLost(void* owner, TDataLossCause, std::string_view, bool& continueOperation,
                bool& stopAsking) {
    auto* received = static_cast<Received*>(owner);
    ++received->questions;
    if (received->questions == received->stopAskingAt) stopAsking = true;
    if (received->questions == received->stopAt) continueOperation = false;
}

// Each case lists the percents that ItemDone and Finish report. For example, 10 items at step 33
// report 40 and 80, then Finish reports 100; with no items only Finish reports.
TEST(CursorEventsTest, PercentRule) {
    struct RuleCase {
        std::uint32_t total;
        int step;
        std::vector<int> sent;
    };
    const std::vector<RuleCase> cases = {
        {3, 10, {33, 66, 100}},
        {3, 100, {100}},
        {1000, 100, {100}},
        {0, 10, {100}},
        {0, 100, {100}},
        {1, 10, {100}},
        {10, 33, {40, 80, 100}},
        {10, 10, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {7, 20, {28, 57, 85, 100}},
        {1000, 5, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100}},
    };
    for (const RuleCase& c : cases) {
        TPercentRule rule(c.total, c.step);
        std::vector<int> sent;
        std::uint16_t percent = 0;
        for (std::uint32_t i = 0; i < c.total; ++i) {
            if (rule.ItemDone(percent)) sent.push_back(percent);
        }
        // Finish reports 100 in every case, also after an item already reached 100 and also with
        // zero items.
        if (rule.Finish(percent)) sent.push_back(percent);
        EXPECT_EQ(sent, c.sent) << c.total << " items, step " << c.step;
    }
}

TEST_F(CursorTest, ProgressStepFollowsTheSession) {
    auto cursor = Cursor();
    // The expected step is 100 divided by the session's steps, cut down to a whole number (3 gives
    // 33, 20 gives 5), and 0 or 1 steps give 100.
    const std::vector<std::pair<std::uint16_t, int>> cases = {{0, 100}, {1, 100}, {3, 33},
                                                              {10, 10}, {20, 5},  {100, 1}};
    for (const auto& [steps, step] : cases) {
        session->SetProgressSteps(steps);
        EXPECT_EQ(cursor->GetProgressStep(), step) << steps;
    }
}

TEST_F(CursorTest, EventsReachTheCursorHandlers) {
    auto cursor = Cursor();
    Received received;

    // Empty slots: nothing is sent and nothing fails.
    TPercentProgress silent(cursor->Events(), 3, 10);
    silent.ItemDone();
    silent.Finish();
    cursor->DoLogMessage("nobody listens");

    cursor->SetProgressHandler(&received, OnProgress);
    session->SetProgressSteps(10);
    // The session's 10 steps give a step of 10, so the three items report 33 and 66, and Finish
    // reports 100.
    TPercentProgress progress(cursor->Events(), 3, cursor->GetProgressStep());
    for (int i = 0; i < 3; ++i) progress.ItemDone();
    progress.Finish();
    EXPECT_EQ(received.percents, (std::vector<int>{33, 66, 100}));

    received.percents.clear();
    cursor->SetSteppedProgressHandler(&received, OnStepped);
    // Single reports its step at 0 and again at 100 around the callable, which gives the first two
    // entries of each expectation.
    TSteppedProgress::Single(cursor->Events(), "Verifying header", [] {});
    // With a step of 100 the two items report nothing, so only Finish adds 100 and "Verifying
    // records".
    TSteppedProgress records(cursor->Events(), "Verifying records", 2, 100);
    records.ItemDone();
    records.ItemDone();
    records.Finish();
    EXPECT_EQ(received.percents, (std::vector<int>{0, 100, 100}));
    EXPECT_EQ(received.steps, (std::vector<std::string>{"Verifying header", "Verifying header",
                                                        "Verifying records"}));

    cursor->SetLogHandler(&received, OnLog);
    // A 300-character message reaches the handler cut to 255 characters.
    cursor->LogMessage(std::string(300, 'x'));
    ASSERT_EQ(received.lines.size(), 1u);
    EXPECT_EQ(received.lines[0], std::string(255, 'x'));
}

TEST_F(CursorTest, DataLostProtocol) {
    struct LostCase {
        const char* name;
        bool handler;
        int stopAskingAt;
        int stopAt;
        int questions;  // calls the handler gets over five losses
        int losses;     // losses reported before the operation ends
    };
    // In the last case the handler stops being asked at question 2, so its stopAt of 4 is never
    // reached and all five losses go through.
    const std::vector<LostCase> cases = {
        {"no handler: every loss accepted", false, 0, 0, 0, 5},
        {"handler answering continue", true, 0, 0, 5, 5},
        {"stop asking at the first call", true, 1, 0, 1, 5},
        {"stop at the third loss", true, 0, 3, 3, 3},
        {"stop asking at the second, then no more questions", true, 2, 4, 2, 5},
    };
    auto cursor = Cursor();
    for (const LostCase& c : cases) {
        Received received;
        received.stopAskingAt = c.stopAskingAt;
        received.stopAt = c.stopAt;
        // A null pair clears the slot; without a handler every Loss returns true and nobody is
        // asked.
        cursor->SetDataLostHandler(c.handler ? &received : nullptr,
                                   c.handler ? OnDataLost : nullptr);
        TDataLostQuestion question(cursor->Events());
        int losses = 0;
        for (int i = 0; i < 5; ++i) {
            // The loss is counted before Loss is called, so the loss that ends the operation
            // counts too (3 for stopAt 3).
            ++losses;
            if (!question.Loss(TDataLossCause::dlKeyViolation, "Primary")) break;
        }
        EXPECT_EQ(received.questions, c.questions) << c.name;
        EXPECT_EQ(losses, c.losses) << c.name;
    }
}

TEST_F(CursorTest, HandlersAreClearedAtClose) {
    Create(AgencyDefinition());
    auto cursor = Cursor();
    Received received;
    cursor->OpenCursor();
    cursor->SetLogHandler(&received, OnLog);
    cursor->SetProgressHandler(&received, OnProgress);
    // Closing empties the handler slots, so the log message and the progress sent afterwards reach
    // nothing.
    cursor->CloseCursor(false);
    cursor->DoLogMessage("after close");
    cursor->DoProgress(100);
    EXPECT_TRUE(received.lines.empty());
    EXPECT_TRUE(received.percents.empty());
}

}  // namespace
}  // namespace engine::cursor
