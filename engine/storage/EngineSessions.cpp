// The engine's session list: freeing one session or all of them (see DataSession.h). A session
// goes through its virtual destructor, so the engine, whose destruction frees its sessions,
// does not call up into the sessions' file.
#include <algorithm>
#include <mutex>

#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"

namespace engine::storage {

TDataEngine& TEngineSessions::Owner() noexcept {
    // TEngineSessions is constructed only as the base of TDataEngine.
    return static_cast<TDataEngine&>(*this);
}

void TEngineSessions::FreeSession(TDataSession* session) {
    std::unique_ptr<TDataSession> freed;
    {
        std::lock_guard lock(Owner().SessionSection());
        const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                        [&](const auto& s) { return s.get() == session; });
        if (found == sessions_.end()) return;
        freed = std::move(*found);
        sessions_.erase(found);
    }
}

void TEngineSessions::FreeSessions() {
    std::vector<std::unique_ptr<TDataSession>> freed;
    {
        std::lock_guard lock(Owner().SessionSection());
        freed.swap(sessions_);
    }
    while (!freed.empty()) freed.pop_back();
}

}  // namespace engine::storage
