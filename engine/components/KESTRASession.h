// TKESTRASession: a named session of the storage engine as a component.
//
// A session component registers with the engine component when it is made and leaves the
// registry when it is freed. Activating it starts the storage engine when needed, makes an
// engine session (TDataSession) named after it and hands it the session's settings;
// deactivating it frees the engine session. Every session is local.
//
// Guarantees:
// - Active is true exactly while the component holds an engine session.
// - SessionName is unique among registered sessions without regard to letter case, and cannot
//   change while the session is active.
// - The engine settings (PrivateDir, StrictChangeDetection, ForceBufferFlush, LockRetryCount,
//   LockWaitTime, LockProtocol, ProgressSteps) reach the engine session when it is made, and
//   at once when they change while it is active.
//
// The caller guarantees: an engine component exists (InitializeDatabaseComponents) for as long
// as session components exist; the engine component frees the ones still registered at its
// last release.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/DataSession.h"
#include "platform/core/Classes.h"

namespace engine::components {

using engine::storage::TLockProtocol;
using engine::storage::TSessionType;

namespace messages {
inline constexpr std::string_view kSessionInactive =
    "Cannot perform this operation on an inactive session";
inline constexpr std::string_view kSessionActive =
    "Cannot perform this operation on an active session";
inline constexpr std::string_view kSessionNameExists = "Session name '%s' already exists";
inline constexpr std::string_view kSessionNameMissing = "Session name is missing";
}  // namespace messages

// The largest ProgressSteps; a larger value is ignored.
inline constexpr std::uint16_t kMaxProgressSteps = 100;

class TKESTRASession : public platform::TComponent {
  public:
    explicit TKESTRASession(platform::TComponent* owner);
    ~TKESTRASession() override;

    std::string ClassName() const override { return "TKESTRASession"; }

    // ---- Activation ----

    bool Active() const noexcept { return engineSession_ != nullptr; }
    void SetActive(bool value);
    // Raise kSessionInactive / kSessionActive.
    void CheckActive() const;
    void CheckInactive() const;

    std::string_view EngineVersion() const noexcept;
    void SetEngineVersion(std::string_view) noexcept {}  // read only

    // ---- Settings ----

    const std::string& SessionName() const noexcept { return sessionName_; }
    void SetSessionName(const std::string& value);

    const std::string& PrivateDir() const noexcept { return privateDir_; }
    void SetPrivateDir(const std::string& value);
    bool StrictChangeDetection() const noexcept { return strictChangeDetection_; }
    void SetStrictChangeDetection(bool value);
    bool ForceBufferFlush() const noexcept { return forceBufferFlush_; }
    void SetForceBufferFlush(bool value);
    std::uint8_t LockRetryCount() const noexcept { return lockRetryCount_; }
    void SetLockRetryCount(std::uint8_t value);
    std::uint16_t LockWaitTime() const noexcept { return lockWaitTime_; }
    void SetLockWaitTime(std::uint16_t value);
    TLockProtocol LockProtocol() const noexcept { return lockProtocol_; }
    void SetLockProtocol(TLockProtocol value);
    // A value above 100 is ignored.
    std::uint16_t ProgressSteps() const noexcept { return progressSteps_; }
    void SetProgressSteps(std::uint16_t value);

    // ---- Events ----

    platform::TNotifyEvent OnStartup;
    platform::TNotifyEvent OnShutdown;

    // The engine session while active, else nullptr.
    engine::storage::TDataSession* EngineSession() const noexcept { return engineSession_; }

  protected:
    // Applies the Active value read from the stream.
    void Loaded() override;

  private:
    void Activate();
    void Deactivate();
    void PassSettings();

    engine::storage::TDataSession* engineSession_ = nullptr;
    bool streamedActive_ = false;
    std::string sessionName_;
    std::string privateDir_;
    bool strictChangeDetection_ = false;
    bool forceBufferFlush_ = false;
    std::uint8_t lockRetryCount_ = engine::storage::kDefaultLockRetryCount;
    std::uint16_t lockWaitTime_ = engine::storage::kDefaultLockWaitTime;
    TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
    std::uint16_t progressSteps_ = engine::storage::kDefaultProgressSteps;
};

}  // namespace engine::components
