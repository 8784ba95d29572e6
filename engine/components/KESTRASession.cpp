// The session component: registration, activation and the engine session's settings.
#include "engine/components/KESTRASession.h"

#include <cstdint>

#include "engine/components/KESTRAEngine.h"
#include "platform/core/Assert.h"
#include "platform/core/Cp1252.h"
#include "platform/data/DataTypes.h"

namespace engine::components {

namespace {

TKESTRAEngine& EngineComponent() {
    TKESTRAEngine* engine = GetEngineComponent();
    VELANTRISK_ASSERT(engine != nullptr, "a session component needs the engine component");
    return *engine;
}

}  // namespace

TKESTRASession::TKESTRASession(platform::TComponent* owner) : platform::TComponent(owner) {
    EngineComponent().AddSession(this);
}

TKESTRASession::~TKESTRASession() {
    try {
        SetActive(false);
    } catch (...) {
        platform::HandleCurrentException();
    }
    if (TKESTRAEngine* engine = GetEngineComponent()) engine->RemoveSession(this);
}

std::string_view TKESTRASession::EngineVersion() const noexcept {
    return kEngineVersion;
}

// ---- Activation ----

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
    engine.SetActive(true);
    if (OnStartup) OnStartup(this);
    if (sessionName_.empty()) {
        platform::DatabaseError(std::string(messages::kSessionNameMissing));
    }
    if (TKESTRASession* defaultSession = GetDefaultSession();
        defaultSession != nullptr && defaultSession != this) {
        defaultSession->SetActive(true);
    }
    engineSession_ = engine.DataEngine().CreateSession();
    try {
        // The engine session's name: the session name, "_" and this object's identity.
        const auto identity = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(this));
        engineSession_->SetSessionName(
            platform::Utf8ToCp1252(sessionName_ + "_" + std::to_string(identity)));
        PassSettings();
        engineSession_->SetTriggerContext(true);
    } catch (...) {
        Deactivate();
        throw;
    }
}

void TKESTRASession::Deactivate() {
    engine::storage::TDataSession* session = engineSession_;
    engineSession_ = nullptr;
    if (TKESTRAEngine* engine = GetEngineComponent()) engine->DataEngine().FreeSession(session);
    if (OnShutdown) OnShutdown(this);
}

void TKESTRASession::PassSettings() {
    engineSession_->SetPrivateDir(platform::Utf8ToCp1252(privateDir_));
    engineSession_->SetStrictChangeDetection(strictChangeDetection_);
    engineSession_->SetForceBufferFlush(forceBufferFlush_);
    engineSession_->SetLockRetryCount(lockRetryCount_);
    engineSession_->SetLockWaitTime(lockWaitTime_);
    engineSession_->SetLockProtocol(lockProtocol_);
    engineSession_->SetProgressSteps(progressSteps_);
}

void TKESTRASession::CheckActive() const {
    if (!Active()) platform::DatabaseError(std::string(messages::kSessionInactive));
}

void TKESTRASession::CheckInactive() const {
    if (Active()) platform::DatabaseError(std::string(messages::kSessionActive));
}

void TKESTRASession::Loaded() {
    platform::TComponent::Loaded();
    SetActive(streamedActive_);
}

// ---- Settings ----

void TKESTRASession::SetSessionName(const std::string& value) {
    if (value == sessionName_) return;
    CheckInactive();
    if (!value.empty() && EngineComponent().FindSession(value) != nullptr) {
        platform::DatabaseError(platform::data::FormatMessage(messages::kSessionNameExists, value));
    }
    sessionName_ = value;
}

void TKESTRASession::SetPrivateDir(const std::string& value) {
    if (value == privateDir_) return;
    privateDir_ = value;
    if (engineSession_) engineSession_->SetPrivateDir(platform::Utf8ToCp1252(value));
}

void TKESTRASession::SetStrictChangeDetection(bool value) {
    if (value == strictChangeDetection_) return;
    strictChangeDetection_ = value;
    if (engineSession_) engineSession_->SetStrictChangeDetection(value);
}

void TKESTRASession::SetForceBufferFlush(bool value) {
    if (value == forceBufferFlush_) return;
    forceBufferFlush_ = value;
    if (engineSession_) engineSession_->SetForceBufferFlush(value);
}

void TKESTRASession::SetLockRetryCount(std::uint8_t value) {
    if (value == lockRetryCount_) return;
    lockRetryCount_ = value;
    if (engineSession_) engineSession_->SetLockRetryCount(value);
}

void TKESTRASession::SetLockWaitTime(std::uint16_t value) {
    if (value == lockWaitTime_) return;
    lockWaitTime_ = value;
    if (engineSession_) engineSession_->SetLockWaitTime(value);
}

void TKESTRASession::SetLockProtocol(TLockProtocol value) {
    if (value == lockProtocol_) return;
    lockProtocol_ = value;
    if (engineSession_) engineSession_->SetLockProtocol(value);
}

void TKESTRASession::SetProgressSteps(std::uint16_t value) {
    if (value == progressSteps_ || value > kMaxProgressSteps) return;
    progressSteps_ = value;
    if (engineSession_) engineSession_->SetProgressSteps(value);
}

}  // namespace engine::components
