// TKESTRASession: a named session of the storage engine as a component.
//
// A session component registers with the engine component when it is made and leaves the
// registry when it is freed. Activating it starts the storage engine when needed, makes an
// engine session (TDataSession) named after it and hands it the session's settings;
// deactivating it closes its databases (freeing the temporary ones OpenDatabase made) and frees
// the engine session. Every session is local: a session of type stRemote is refused when it is
// activated ("Remote sessions are not supported"); its remote settings are only stored, and
// its remote password is a setting never written to a message or a log.
//
// Guarantees:
// - Active is true exactly while the component holds an engine session.
// - SessionName is unique among registered sessions without regard to letter case, and cannot
//   change while the session is active.
// - The engine settings (PrivateDir, StrictChangeDetection, ForceBufferFlush, LockRetryCount,
//   LockWaitTime, LockProtocol, ProgressSteps) reach the engine session when it is made, and
//   at once when they change while it is active.
// - The session's databases are kept in binding order; OpenDatabase counts the holds of a
//   database and CloseDatabase gives them back.
// - An automatic session name is the component's Name, "_" and its session number + 1; the
//   number is taken from the engine component and given back.
//
// The caller guarantees: an engine component exists (InitializeDatabaseComponents) for as long
// as session components exist; the engine component frees the ones still registered at its
// last release.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::string_view kRemoteOnServer =
    "Cannot activate a remote session with the server engine";
inline constexpr std::string_view kRemoteNotSupported = "Remote sessions are not supported";
inline constexpr std::string_view kAutoSessionExists = "This auto-session already exists";
inline constexpr std::string_view kAutoSessionOnly =
    "The active auto-session can be the only active session";
inline constexpr std::string_view kAutoSessionActive =
    "Cannot perform this operation on the active auto-session";
}  // namespace messages

class TKESTRADatabase;

// Lowest values of the remote time settings; a smaller value is raised to these.
inline constexpr std::uint16_t kMinRemoteTimeout = 60;
inline constexpr std::uint16_t kMinRemotePingInterval = 30;
// The default of the remote encryption password.
inline constexpr std::string_view kDefaultRemotePassword = "quimbraxolu";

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

    // Given to the temporary databases OpenDatabase makes.
    bool KeepConnections() const noexcept { return keepConnections_; }
    void SetKeepConnections(bool value) { keepConnections_ = value; }

    // A named session of its own: the component's Name, "_" and a session number + 1.
    bool AutoSessionName() const noexcept { return autoSessionName_; }
    void SetAutoSessionName(bool value);
    // Renaming the component of an auto-session renames the session.
    void SetName(const std::string& name) override;

    // ---- Remote settings (stored only: remote sessions are not supported) ----

    TSessionType SessionType() const noexcept { return sessionType_; }
    void SetSessionType(TSessionType value) { SetConnectionSetting(sessionType_, value); }
    bool RemoteEncryption() const noexcept { return remoteEncryption_; }
    void SetRemoteEncryption(bool value) { SetConnectionSetting(remoteEncryption_, value); }
    // A secret: never put it into a message or a log.
    const std::string& RemoteEncryptionPassword() const noexcept {
        return remoteEncryptionPassword_;
    }
    void SetRemoteEncryptionPassword(const std::string& value) {
        SetConnectionSetting(remoteEncryptionPassword_, value);
    }
    std::uint8_t RemoteCompression() const noexcept { return remoteCompression_; }
    void SetRemoteCompression(std::uint8_t value) { remoteCompression_ = value; }
    const std::string& RemoteHost() const noexcept { return remoteHost_; }
    void SetRemoteHost(const std::string& value) { SetConnectionSetting(remoteHost_, value); }
    const std::string& RemoteAddress() const noexcept { return remoteAddress_; }
    void SetRemoteAddress(const std::string& value) { SetConnectionSetting(remoteAddress_, value); }
    std::int32_t RemotePort() const noexcept { return remotePort_; }
    void SetRemotePort(std::int32_t value) { SetConnectionSetting(remotePort_, value); }
    const std::string& RemoteService() const noexcept { return remoteService_; }
    void SetRemoteService(const std::string& value) { SetConnectionSetting(remoteService_, value); }
    bool RemoteTrace() const noexcept { return remoteTrace_; }
    void SetRemoteTrace(bool value) { remoteTrace_ = value; }
    const std::string& RemoteUser() const noexcept { return remoteUser_; }
    void SetRemoteUser(const std::string& value) { SetConnectionSetting(remoteUser_, value); }
    // A secret: never put it into a message or a log.
    const std::string& RemotePassword() const noexcept { return remotePassword_; }
    void SetRemotePassword(const std::string& value) {
        SetConnectionSetting(remotePassword_, value);
    }
    // A value below 60 becomes 60.
    std::uint16_t RemoteTimeout() const noexcept { return remoteTimeout_; }
    void SetRemoteTimeout(std::uint16_t value);
    bool RemotePing() const noexcept { return remotePing_; }
    void SetRemotePing(bool value) { remotePing_ = value; }
    // A value below 30 becomes 30.
    std::uint16_t RemotePingInterval() const noexcept { return remotePingInterval_; }
    void SetRemotePingInterval(std::uint16_t value);

    // ---- Databases ----

    // The bound database of that name, made as a temporary one (owned by the session) when
    // there is none; connected, its hold count raised.
    TKESTRADatabase* OpenDatabase(const std::string& name);
    // Gives back a hold of OpenDatabase; the last one closes the database, or frees a temporary
    // one, unless it keeps its connection.
    void CloseDatabase(TKESTRADatabase* database);
    // The first bound database whose DatabaseName equals the name without regard to letter
    // case, or nullptr.
    TKESTRADatabase* FindDatabase(std::string_view name) const;
    int DatabaseCount() const noexcept { return static_cast<int>(databases_.size()); }
    TKESTRADatabase* Databases(int index) const { return databases_.at(std::size_t(index)); }

    // ---- Passwords (the session must be active) ----

    void AddPassword(const std::string& password);
    void RemovePassword(const std::string& password);
    void RemoveAllPasswords();

    // ---- Events ----

    platform::TNotifyEvent OnStartup;
    platform::TNotifyEvent OnShutdown;
    // Asked when a table needs a password the session does not know; set Continue to true
    // after AddPassword to try again.
    std::function<void(platform::TObject* sender, bool& continueAsking)> OnPassword;

    // The engine session while active, else nullptr.
    engine::storage::TDataSession* EngineSession() const noexcept { return engineSession_; }
    // Wraps an engine session that exists already; deactivating leaves it alone.
    void AttachEngineSession(engine::storage::TDataSession* session);

  protected:
    // Runs the owner update of an auto-session, then applies the Active value read from the
    // stream.
    void Loaded() override;
    void Notification(platform::TComponent* component, platform::TOperation operation) override;

  private:
    friend class TKESTRADatabase;

    void Activate();
    void Deactivate();
    void PassSettings();
    void InstallPasswordHook();
    bool AskPassword();
    template <class T>
    void SetConnectionSetting(T& field, const T& value) {
        if (field == value) return;
        CheckInactive();
        field = value;
    }
    // Raises when another session component of the owner stands in the way of an auto-session.
    void CheckOwnerSessions(bool autoName) const;
    void MakeAutoSessionName();
    void UpdateOwnerComponents();
    void AddDatabase(TKESTRADatabase* database);
    void RemoveDatabase(TKESTRADatabase* database);
    // The first database of that name, skipping (withoutUnnamed) those neither named nor
    // temporary; except one.
    TKESTRADatabase* FindDatabaseByName(std::string_view name, const TKESTRADatabase* except,
                                        bool withoutUnnamed) const;

    engine::storage::TDataSession* engineSession_ = nullptr;
    bool attached_ = false;
    bool streamedActive_ = false;
    int autoSessionNumber_ = -1;
    bool autoNaming_ = false;
    bool autoSessionName_ = false;
    bool keepConnections_ = true;
    std::vector<TKESTRADatabase*> databases_;
    std::string sessionName_;
    std::string privateDir_;
    bool strictChangeDetection_ = false;
    bool forceBufferFlush_ = false;
    std::uint8_t lockRetryCount_ = engine::storage::kDefaultLockRetryCount;
    std::uint16_t lockWaitTime_ = engine::storage::kDefaultLockWaitTime;
    TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
    std::uint16_t progressSteps_ = engine::storage::kDefaultProgressSteps;

    TSessionType sessionType_ = TSessionType::stLocal;
    bool remoteEncryption_ = false;
    std::string remoteEncryptionPassword_{kDefaultRemotePassword};
    std::uint8_t remoteCompression_ = 0;
    std::string remoteHost_;
    std::string remoteAddress_ = "127.0.0.1";
    std::int32_t remotePort_ = 12005;
    std::string remoteService_;
    bool remoteTrace_ = false;
    std::string remoteUser_;
    std::string remotePassword_;
    std::uint16_t remoteTimeout_ = 300;
    bool remotePing_ = false;
    std::uint16_t remotePingInterval_ = 60;
};

}  // namespace engine::components
