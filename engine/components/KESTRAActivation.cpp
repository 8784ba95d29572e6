// Starting and stopping: the engine component's Active and the session components' Active. They
// call each other (a session starts the engine, the engine stops its sessions), so they live in
// one file, below the components that create and bind sessions (see KESTRAEngine.h and
// KESTRASession.h).
#include <cstdint>
#include <string>

#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRASession.h"
#include "platform/core/Assert.h"
#include "platform/core/Cp1252.h"

namespace engine::components {

// ---- The engine component ----

void TKESTRAEngine::SetActive(bool value) {
    // While loading, the value is only stored in streamedActive_, and the engine is left as it is.
    if (ComponentState().Contains(platform::TComponentStateFlag::csLoading)) {
        streamedActive_ = value;
        return;
    }
    // Setting the present state again does nothing, so OnStartup and OnShutdown fire only on a
    // real change.
    if (value == engine_->Active()) return;
    if (value) {
        // A server engine is refused before OnStartup runs, so the handler never sees a start that
        // cannot happen.
        if (engineType_ == TEngineType::etServer) {
            platform::DatabaseError(std::string(messages::kServerNotSupported));
        }
        if (OnStartup) OnStartup(this);
        engine_->Start(EngineText(lockFileName_).view());
    } else {
        // Sessions are deactivated first, while the engine still runs, so each can free its engine
        // session. OnShutdown follows the stop.
        DeactivateSessions();
        engine_->Stop();
        if (OnShutdown) OnShutdown(this);
    }
}

void TKESTRAEngine::CheckInactive() const {
    // While loading, changes pass even when the engine is already active.
    if (engine_->Active() && !ComponentState().Contains(platform::TComponentStateFlag::csLoading)) {
        platform::DatabaseError(std::string(messages::kEngineActive));
    }
}

void TKESTRAEngine::DeactivateSessions() {
    std::lock_guard guard(sessionsLock_);
    // The loop walks from the last session down. The index check guards against a list that has
    // grown shorter during the walk; the lock is held for the whole loop.
    for (std::size_t i = sessions_.size(); i-- > 0;) {
        if (i < sessions_.size()) sessions_[i]->SetActive(false);
    }
}

// ---- The session components ----

void TKESTRASession::SetActive(bool value) {
    if (ComponentState().Contains(platform::TComponentStateFlag::csLoading)) {
        streamedActive_ = value;
        return;
    }
    if (value == Active()) return;
    if (value) {
        Activate();
    } else {
        Deactivate();
    }
}

void TKESTRASession::Activate() {
    TKESTRAEngine& engine = EngineComponent();
    // A remote session is refused before the engine is started. The message depends on the engine
    // type.
    if (sessionType_ == TSessionType::stRemote) {
        platform::DatabaseError(std::string(engine.EngineType() == TEngineType::etServer
                                                ? messages::kRemoteOnServer
                                                : messages::kRemoteNotSupported));
    }
    // The engine is started if needed, and it stays active even if a later step here fails.
    engine.SetActive(true);
    if (OnStartup) OnStartup(this);
    // The name is checked after OnStartup, so that handler can still set it.
    if (sessionName_.empty()) {
        platform::DatabaseError(std::string(messages::kSessionNameMissing));
    }
    // The default session is activated before this one, unless this session is the default one.
    if (TKESTRASession* defaultSession = GetDefaultSession();
        defaultSession != nullptr && defaultSession != this) {
        defaultSession->SetActive(true);
    }
    // From here on, any failure runs Deactivate, which frees the new engine session, and then
    // passes the error on.
    engineSession_ = engine.DataEngine().CreateSession();
    try {
        // The engine session's name: the session name, "_" and this object's identity.
        const auto identity = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(this));
        engineSession_->SetSessionName(
            platform::Utf8ToCp1252(sessionName_ + "_" + std::to_string(identity)));
        PassSettings();
        InstallPasswordHook();
        engineSession_->SetTriggerContext(true);
        // The engine session is always set to local; stRemote was already refused above.
        engineSession_->SetSessionType(TSessionType::stLocal);
    } catch (...) {
        Deactivate();
        throw;
    }
}

void TKESTRASession::Deactivate() {
    // Last bound first: a temporary database is freed, any other closed.
    for (std::size_t i = databases_.size(); i-- > 0;) {
        // This check skips an index past the end in case the list has become shorter during the
        // walk.
        if (i >= databases_.size()) continue;
        TKESTRADatabase* database = databases_[i];
        if (database->Temporary()) {
            delete database;
        } else {
            database->Close();
        }
    }
    // The member is cleared before the free, so the component no longer points at the session even
    // if FreeSession fails.
    engine::storage::TDataSession* session = engineSession_;
    engineSession_ = nullptr;
    // An attached engine session is only marked as detached, not freed. Without an engine
    // component, nothing is freed either.
    if (attached_) {
        attached_ = false;
    } else if (TKESTRAEngine* engine = GetEngineComponent()) {
        engine->DataEngine().FreeSession(session);
    }
    if (OnShutdown) OnShutdown(this);
}

void TKESTRASession::InstallPasswordHook() {
    // The hook holds only this pointer, and each password request from the engine goes to
    // AskPassword.
    engineSession_->SetOnPassword([this](engine::storage::TDataSession&) { return AskPassword(); });
}

bool TKESTRASession::AskPassword() {
    if (OnPassword) {
        bool continueAsking = false;
        // The engine receives the handler's answer in continueAsking as it stands.
        OnPassword(this, continueAsking);
        return continueAsking;
    }
    // No server engine and no password dialog: nothing else can answer.
    return false;
}

void TKESTRASession::PassSettings() {
    // Texts go to the engine in CP1252; numbers and flags go as they stand.
    engineSession_->SetPrivateDir(platform::Utf8ToCp1252(privateDir_));
    engineSession_->SetStrictChangeDetection(strictChangeDetection_);
    engineSession_->SetForceBufferFlush(forceBufferFlush_);
    engineSession_->SetLockRetryCount(lockRetryCount_);
    engineSession_->SetLockWaitTime(lockWaitTime_);
    engineSession_->SetLockProtocol(lockProtocol_);
    engineSession_->SetProgressSteps(progressSteps_);
}

}  // namespace engine::components
