// The engine component's session registry and session numbers, and the unit's engine component
// and session "Default" (see KESTRAEngine.h). Below the session and database components, which
// register and look sessions up through it.
#include <algorithm>
#include <mutex>
#include <string>

#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRASession.h"
#include "platform/core/StringList.h"
#include "platform/data/DataTypes.h"

namespace engine::components {

// GetEngineComponent returns this pointer unchanged, so callers see nullptr until it is set.
TKESTRAEngine* TKESTRAEngine::instance_ = nullptr;
// RemoveSession resets this to nullptr when its session is unregistered, so GetDefaultSession may
// return nullptr.
TKESTRASession* TKESTRAEngine::defaultSession_ = nullptr;

// ---- Session registry ----

void TKESTRAEngine::AddSession(TKESTRASession* session) {
    std::lock_guard guard(sessionsLock_);
    // There is no duplicate check: a session added twice is registered twice, and one
    // RemoveSession drops only one entry.
    sessions_.push_back(session);
}

void TKESTRAEngine::RemoveSession(TKESTRASession* session) {
    std::lock_guard guard(sessionsLock_);
    const auto it = std::find(sessions_.begin(), sessions_.end(), session);
    if (it != sessions_.end()) sessions_.erase(it);
    if (defaultSession_ == session) defaultSession_ = nullptr;
}

int TKESTRAEngine::SessionCount() const {
    std::lock_guard guard(sessionsLock_);
    return static_cast<int>(sessions_.size());
}

TKESTRASession* TKESTRAEngine::Sessions(int index) const {
    std::lock_guard guard(sessionsLock_);
    // at throws std::out_of_range for a bad index; a negative index turns into a huge size_t, so
    // -1 throws too.
    return sessions_.at(static_cast<std::size_t>(index));
}

void TKESTRAEngine::FreeSessions() {
    std::lock_guard guard(sessionsLock_);
    while (!sessions_.empty()) {
        TKESTRASession* session = sessions_.back();
        delete session;  // its destructor unregisters it
        // If the destructor already erased its entry, back() is now another session and stays;
        // otherwise the entry is popped here.
        if (!sessions_.empty() && sessions_.back() == session) sessions_.pop_back();
    }
}

TKESTRASession* TKESTRAEngine::FindSession(std::string_view name) const {
    // An empty name means the default session, which may be nullptr.
    if (name.empty()) return GetDefaultSession();
    std::lock_guard guard(sessionsLock_);
    for (TKESTRASession* session : sessions_) {
        // The match ignores case, and the first registered session of that name wins.
        if (platform::SameText(session->SessionName(), name)) return session;
    }
    return nullptr;
}

TKESTRASession* TKESTRAEngine::GetSession(std::string_view name) const {
    TKESTRASession* session = FindSession(name);
    if (session == nullptr) {
        platform::DatabaseError(platform::data::FormatMessage(messages::kInvalidSessionName, name));
    }
    return session;
}

int TKESTRAEngine::AllocSessionNumber() {
    std::lock_guard guard(numbersLock_);
    // The lowest free number is reused first. With slots {true, false, true} it returns 1; with
    // all three taken it appends and returns 3.
    const auto it = std::find(sessionNumbers_.begin(), sessionNumbers_.end(), false);
    const auto number = static_cast<std::size_t>(it - sessionNumbers_.begin());
    if (number == sessionNumbers_.size()) {
        sessionNumbers_.push_back(true);
    } else {
        sessionNumbers_[number] = true;
    }
    return static_cast<int>(number);
}

void TKESTRAEngine::ReleaseSessionNumber(int number) {
    // Negative numbers and numbers never handed out are ignored.
    if (number < 0) return;
    std::lock_guard guard(numbersLock_);
    const auto index = static_cast<std::size_t>(number);
    if (index < sessionNumbers_.size()) sessionNumbers_[index] = false;
}

// ---- The unit ----

TKESTRAEngine* GetEngineComponent() noexcept {
    return TKESTRAEngine::instance_;
}

TKESTRASession* GetDefaultSession() noexcept {
    return TKESTRAEngine::defaultSession_;
}

}  // namespace engine::components
