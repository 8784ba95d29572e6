// Sessions: making and freeing one, its settings and trigger context, and the engine's
// CreateSession (see DataSession.h; the passwords are in SessionPasswords.cpp).
#include "engine/storage/DataSession.h"

#include <mutex>

#include "engine/storage/DataEngine.h"
#include "engine/storage/OsServices.h"
#include "engine/storage/Support.h"

namespace engine::storage {

// ---- TDataSession ----

TDataSession::TDataSession(TDataEngine* engine)
    : engine_(engine), privateDir_(TempDirectoryPath()) {}

TDataSession::~TDataSession() {
    // The databases go first: their tables may still use the session's passwords.
    FreeDirectories();
    wrapper_.reset();
    DeleteAllPasswords();
    FreeRemovedPasswords();
}

std::string TDataSession::GetPrivateDir() const {
    if (!privateDir_.empty()) return privateDir_.str();
    return AddTrailingBackslash(CurrentDirectoryPath());
}

void TDataSession::SetPrivateDir(std::string_view path) {
    if (path.empty()) {
        privateDir_.clear();
        privateDirSwept_ = false;
        return;
    }
    const std::string dir = AddTrailingBackslash(path);
    if (privateDir_ != dir) {
        privateDir_ = dir;
        privateDirSwept_ = false;
    }
}

int TDataSession::GetProgressPercentStep() const noexcept {
    return progressSteps_ == 0 ? 100 : 100 / progressSteps_;
}

// ---- Hooks and context ----

void TDataSession::SetTriggerContext(bool value) {
    if (value == triggerContext_) return;
    if (value) {
        SavePasswordHook();
    } else {
        RestorePasswordHook();
    }
    triggerContext_ = value;
}

// ---- The engine's session list ----

TDataSession* TEngineSessions::CreateSession() {
    auto session = std::make_unique<TDataSession>(&Owner());
    std::lock_guard lock(Owner().SessionSection());
    sessions_.push_back(std::move(session));
    return sessions_.back().get();
}

}  // namespace engine::storage
