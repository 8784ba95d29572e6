// The critical sections, manual events and thread timers of the operating-system services (see
// OsServices.h).
//
// Guarantees:
// - A timer's thread is stopped and joined whenever a setting of the timer changes and when the
//   timer goes; it runs only while the timer is enabled with an interval and an event.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/storage/OsServices.h"

namespace engine::storage {

// ---- Critical sections ----

std::unique_ptr<TCriticalSection> AllocCriticalSection() {
    return std::make_unique<TCriticalSection>();
}
void LockCriticalSection(TCriticalSection& section) {
    section.Lock();
}
void UnlockCriticalSection(TCriticalSection& section) {
    section.Unlock();
}
void FreeCriticalSection(std::unique_ptr<TCriticalSection>& section) {
    section.reset();
}

// ---- Events ----

void TManualEvent::Signal() {
    {
        // The flag is set under the mutex so that a waiter checking it cannot miss the change; the
        // notify comes after the lock is released.
        std::lock_guard guard(mutex_);
        signalled_ = true;
    }
    changed_.notify_all();
}

void TManualEvent::Clear() {
    std::lock_guard guard(mutex_);
    signalled_ = false;
}

bool TManualEvent::WaitFor(std::uint32_t milliseconds) {
    std::unique_lock lock(mutex_);
    if (milliseconds == kInfiniteWait) {
        // An infinite wait returns only once the flag is set; the predicate re-checks it after
        // spurious wakeups.
        changed_.wait(lock, [this] { return signalled_; });
        return true;
    }
    // With a predicate, wait_for returns the flag's value at the deadline, so a signal that
    // arrives as time runs out still counts as signalled.
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return signalled_; });
}

std::unique_ptr<TManualEvent> CreateManualEvent() {
    return std::make_unique<TManualEvent>();
}

bool SignalEvent(TManualEvent* event) {
    if (event == nullptr) return false;
    event->Signal();
    return true;
}

bool ClearEvent(TManualEvent* event) {
    if (event == nullptr) return false;
    event->Clear();
    return true;
}

int WaitForEvent(TManualEvent* event, std::uint32_t milliseconds) {
    // A null event gives kWaitFailed, which is distinct from a timeout, so Execute's loop breaks
    // on it too.
    if (event == nullptr) return kWaitFailed;
    return event->WaitFor(milliseconds) ? kWaitSignalled : kWaitTimedOut;
}

void CloseAndNilHandle(std::unique_ptr<TManualEvent>& event) {
    event.reset();
}

// ---- Timers ----

TThreadTimer::TThreadTimer() = default;

TThreadTimer::~TThreadTimer() {
    // This clears enabled_ through UpdateThread, so the running thread is joined and no new one is
    // started.
    UpdateThread([this] { enabled_ = false; });
}

template <typename Change>
void TThreadTimer::UpdateThread(Change change) {
    // Destroying the TTimerThread stops and joins it before the setting changes, so a running
    // thread never sees a half-applied change.
    thread_.reset();  // stops and joins
    change();
    if (interval_ != 0 && enabled_ && onTimer_) {
        thread_ = std::make_unique<TTimerThread>(this, interval_);
        thread_->Resume();
    }
}

void TThreadTimer::SetEnabled(bool enabled) {
    if (enabled != enabled_) UpdateThread([&] { enabled_ = enabled; });
}

void TThreadTimer::SetInterval(std::uint32_t interval) {
    if (interval != interval_) UpdateThread([&] { interval_ = interval; });
}

void TThreadTimer::SetOnTimer(TTimerEvent onTimer) {
    // The handler is not compared with the old one, so every call restarts the thread.
    UpdateThread([&] { onTimer_ = std::move(onTimer); });
}

void TThreadTimer::DoTimer() {
    if (onTimer_) onTimer_(*this);
}

TTimerThread::TTimerThread(TThreadTimer* timer, std::uint32_t interval)
    : event_(CreateManualEvent()), interval_(interval), timer_(timer) {}

TTimerThread::~TTimerThread() {
    // Stop sets terminated_ and signals the event, so the wait in Execute ends at once instead of
    // after a full interval.
    Stop();
    if (thread_.joinable()) thread_.join();
    CloseAndNilHandle(event_);
}

void TTimerThread::Resume() {
    // A stopped thread is never restarted, because terminated_ stays true.
    if (!thread_.joinable() && !terminated_.load()) thread_ = std::thread([this] { Execute(); });
}

void TTimerThread::Stop() {
    terminated_.store(true);
    SignalEvent(event_.get());
}

void TTimerThread::Execute() {
    while (!terminated_.load()) {
        const int result = WaitForEvent(event_.get(), interval_);
        ClearEvent(event_.get());
        // Only a timeout means a tick. For example, with an interval of 100, DoTimer runs about
        // every 100 ms plus the handler's time.
        if (result != kWaitTimedOut || terminated_.load()) break;
        timer_->DoTimer();
    }
    terminated_.store(true);
}

}  // namespace engine::storage
