// The four event slots through which long table operations report to whoever started them:
// stepped progress and log lines (verify, repair, upgrade), percent progress (optimise, copy,
// alter, index building, import, export, streams) and the data-lost question (restructuring).
//
// Each slot holds a plain routine and the caller's owner value, set together; the routine gets
// the owner first. An empty slot means the event is not sent; the operation runs the same
// either way. Texts travel as short strings: a longer text is cut to 255 characters. The
// routine types and the data-loss causes belong to the cursor's face (TableCursor.h).
//
// Guarantees:
// - TPercentRule sends after item i of n the truncated percentage i x 100 / n when it is at
//   least the last one sent plus the step, and Finish sends 100 once when the last one sent is
//   not 100 (over zero items too). Three items with step 10 give 33, 66, 100; step 100 gives
//   only 100. Nothing here allocates: the rule runs once per record of a maintenance loop.
// - TDataLostQuestion starts with "continue" and "ask"; once the handler sets "stop asking" no
//   further question is sent and every later loss counts as accepted.
//
// The caller counts its items from 1 and never beyond its total.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/cursor/TableCursor.h"

namespace engine::cursor {

// Longest text an event carries.
inline constexpr std::size_t kMaxEventTextLength = 255;

class TCursorEvents {
  public:
    void SetSteppedProgressHandler(void* owner, TSteppedProgressEvent routine) noexcept {
        steppedOwner_ = owner;
        stepped_ = routine;
    }
    void SetLogHandler(void* owner, TLogEvent routine) noexcept {
        logOwner_ = owner;
        log_ = routine;
    }
    void SetProgressHandler(void* owner, TProgressEvent routine) noexcept {
        progressOwner_ = owner;
        progress_ = routine;
    }
    void SetDataLostHandler(void* owner, TDataLostEvent routine) noexcept {
        dataLostOwner_ = owner;
        dataLost_ = routine;
    }
    // Empties all four slots.
    void Clear() noexcept { *this = TCursorEvents(); }

    bool HasSteppedProgressHandler() const noexcept { return stepped_ != nullptr; }
    bool HasLogHandler() const noexcept { return log_ != nullptr; }
    bool HasProgressHandler() const noexcept { return progress_ != nullptr; }
    bool HasDataLostHandler() const noexcept { return dataLost_ != nullptr; }

    // Each does nothing when its slot is empty; the handler's exception passes on.
    void DoSteppedProgress(std::string_view step, std::uint16_t percentDone) const {
        if (stepped_ != nullptr) stepped_(steppedOwner_, Cut(step), percentDone);
    }
    void DoLogMessage(std::string_view message) const {
        if (log_ != nullptr) log_(logOwner_, Cut(message));
    }
    void DoProgress(std::uint16_t percentDone) const {
        if (progress_ != nullptr) progress_(progressOwner_, percentDone);
    }
    void DoDataLost(TDataLossCause cause, std::string_view contextInfo, bool& continueOperation,
                    bool& stopAsking) const {
        if (dataLost_ != nullptr) {
            dataLost_(dataLostOwner_, cause, Cut(contextInfo), continueOperation, stopAsking);
        }
    }

  private:
    static std::string_view Cut(std::string_view text) noexcept {
        return text.substr(0, kMaxEventTextLength);
    }

    void* steppedOwner_ = nullptr;
    TSteppedProgressEvent stepped_ = nullptr;
    void* logOwner_ = nullptr;
    TLogEvent log_ = nullptr;
    void* progressOwner_ = nullptr;
    TProgressEvent progress_ = nullptr;
    void* dataLostOwner_ = nullptr;
    TDataLostEvent dataLost_ = nullptr;
};

// The percent rule of every operation that reports progress: when to send and what.
class TPercentRule {
  public:
    // total: the operation's items (records, slots, indexes, bytes); step: the session's percent
    // step.
    TPercentRule(std::uint64_t total, int step) noexcept : total_(total), step_(step) {}

    // Counts one more item done; true with the percentage to send when one is due.
    bool ItemDone(std::uint16_t& percent) noexcept {
        ++done_;
        return Reached(done_, percent);
    }
    // done of the total reached (bytes read, say); true with the percentage to send when one is
    // due.
    bool Reached(std::uint64_t done, std::uint16_t& percent) noexcept {
        const std::uint64_t whole = total_ == 0 ? 100 : done * 100 / total_;
        const int now = whole > 100 ? 100 : static_cast<int>(whole);
        if (now < last_ + step_) return false;
        last_ = now;
        percent = static_cast<std::uint16_t>(now);
        return true;
    }
    // At the end: true (with 100) when the last percentage sent was not 100.
    bool Finish(std::uint16_t& percent) noexcept {
        if (last_ == 100) return false;
        last_ = 100;
        percent = 100;
        return true;
    }
    std::uint32_t Done() const noexcept { return done_; }

  private:
    std::uint64_t total_;
    std::uint32_t done_ = 0;
    int step_;
    int last_ = 0;
};

// Percent progress of one operation through a cursor's percent slot.
class TPercentProgress {
  public:
    TPercentProgress(const TCursorEvents& events, std::uint64_t total, int step) noexcept
        : events_(events), rule_(total, step) {}
    void ItemDone() {
        std::uint16_t percent = 0;
        if (rule_.ItemDone(percent)) events_.DoProgress(percent);
    }
    void Reached(std::uint64_t done) {
        std::uint16_t percent = 0;
        if (rule_.Reached(done, percent)) events_.DoProgress(percent);
    }
    void Finish() {
        std::uint16_t percent = 0;
        if (rule_.Finish(percent)) events_.DoProgress(percent);
    }

  private:
    const TCursorEvents& events_;
    TPercentRule rule_;
};

// Stepped progress within one named step: the same rule, the step text sent with every event.
class TSteppedProgress {
  public:
    TSteppedProgress(const TCursorEvents& events, std::string_view step, std::uint32_t total,
                     int percentStep) noexcept
        : events_(events), step_(step), rule_(total, percentStep) {}
    void ItemDone() {
        std::uint16_t percent = 0;
        if (rule_.ItemDone(percent)) events_.DoSteppedProgress(step_, percent);
    }
    void Finish() {
        std::uint16_t percent = 0;
        if (rule_.Finish(percent)) events_.DoSteppedProgress(step_, percent);
    }
    // A step that is one action: 0 before it, 100 after it.
    template <class Action>
    static void Single(const TCursorEvents& events, std::string_view step, Action&& action) {
        events.DoSteppedProgress(step, 0);
        action();
        events.DoSteppedProgress(step, 100);
    }

  private:
    const TCursorEvents& events_;
    std::string_view step_;
    TPercentRule rule_;
};

// The data-lost protocol of one operation.
class TDataLostQuestion {
  public:
    explicit TDataLostQuestion(const TCursorEvents& events) noexcept : events_(events) {}
    // Reports one loss (asking the handler while it has not said "stop asking"); true while the
    // operation goes on.
    bool Loss(TDataLossCause cause, std::string_view contextInfo) {
        if (!stopAsking_) events_.DoDataLost(cause, contextInfo, continue_, stopAsking_);
        return continue_;
    }
    bool Continue() const noexcept { return continue_; }
    bool StopAsking() const noexcept { return stopAsking_; }

  private:
    const TCursorEvents& events_;
    bool continue_ = true;
    bool stopAsking_ = false;
};

}  // namespace engine::cursor
