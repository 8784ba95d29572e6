// The session component: registration, the engine session's settings, opening and closing its
// databases, passwords and automatic names. Its Active is in KESTRAActivation.cpp, its list of
// databases in KESTRASessionDatabases.cpp.
#include "engine/components/KESTRASession.h"

#include <cstdint>

#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/storage/Locales.h"
#include "engine/storage/Support.h"
#include "platform/core/Assert.h"
#include "platform/core/Cp1252.h"
#include "platform/core/StringList.h"
#include "platform/data/DataTypes.h"

namespace engine::components {

namespace {

// Stores a changed setting and, while the session is active, hands it to the engine session.
template <typename T, typename Apply>
void StoreSetting(T& setting, T value, engine::storage::TDataSession* session, Apply apply) {
    // An equal value returns early, so the engine session is never called for an unchanged
    // setting. While inactive the value is only stored, and AttachEngineSession later overwrites
    // it with the engine session's own value.
    if (value == setting) return;
    setting = value;
    // apply is a pointer to a TDataSession member function, called on the engine session.
    if (session != nullptr) (session->*apply)(value);
}

// A new session may not join an owner that holds an auto-session.
platform::TComponent* CheckedOwner(platform::TComponent* owner) {
    if (owner == nullptr) return owner;
    // Any sibling session with an auto-session name makes construction fail before the base
    // component is built, so the new session never joins that owner.
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        const auto* other = dynamic_cast<const TKESTRASession*>(owner->Components(i));
        if (other != nullptr && other->AutoSessionName()) {
            platform::DatabaseError(std::string(messages::kAutoSessionExists));
        }
    }
    return owner;
}

}  // namespace

TKESTRASession::TKESTRASession(platform::TComponent* owner)
    : platform::TComponent(CheckedOwner(owner)) {
    // Registers with the engine component; the destructor removes it again.
    EngineComponent().AddSession(this);
}

TKESTRASession::~TKESTRASession() {
    try {
        // Deactivation errors are handled here so the rest of the teardown still runs and the
        // destructor does not throw.
        SetActive(false);
    } catch (...) {
        platform::HandleCurrentException();
    }
    // The databases the session owns go now, while the session is still whole.
    DestroyComponents();
    // This is read before the session is removed from the engine, while GetDefaultSession can
    // still return it.
    const bool wasDefault = GetDefaultSession() == this;
    if (autoSessionName_) {
        if (TKESTRAEngine* engine = GetEngineComponent()) {
            // The auto-session number goes back to the engine for reuse.
            engine->ReleaseSessionNumber(autoSessionNumber_);
        }
    }
    if (TKESTRAEngine* engine = GetEngineComponent()) engine->RemoveSession(this);
    // Databases owned elsewhere move to the default session.
    std::vector<TKESTRADatabase*> bound;
    // The list is moved out before the loop, so databases_ is already empty during the
    // BoundSessionGone calls.
    bound.swap(databases_);
    for (TKESTRADatabase* database : bound) database->BoundSessionGone(wasDefault);
    // Both password buffers are overwritten with zero bytes before their memory is released.
    std::fill(remoteEncryptionPassword_.begin(), remoteEncryptionPassword_.end(), '\0');
    std::fill(remotePassword_.begin(), remotePassword_.end(), '\0');
}

std::string_view TKESTRASession::EngineVersion() const noexcept {
    return kEngineVersion;
}

// ---- Attaching and streaming (SetActive is in KESTRAActivation.cpp) ----

void TKESTRASession::AttachEngineSession(engine::storage::TDataSession* session) {
    // Attaching copies the engine session's name, private directory and settings into this object,
    // replacing whatever the setters stored while inactive. Text from the engine is converted from
    // CP-1252 to UTF-8.
    engineSession_ = session;
    attached_ = true;
    sessionName_ = platform::Cp1252ToUtf8(session->SessionName().view());
    privateDir_ = platform::Cp1252ToUtf8(session->GetPrivateDir());
    strictChangeDetection_ = session->StrictChangeDetection();
    forceBufferFlush_ = session->ForceBufferFlush();
    lockRetryCount_ = session->LockRetryCount();
    lockWaitTime_ = session->LockWaitTime();
    lockProtocol_ = session->LockProtocol();
    progressSteps_ = session->ProgressSteps();
    // The password hook is installed only after the session pointer and the fields are in place.
    InstallPasswordHook();
}

void TKESTRASession::CheckActive() const {
    if (!Active()) platform::DatabaseError(std::string(messages::kSessionInactive));
}

void TKESTRASession::CheckInactive() const {
    if (Active()) platform::DatabaseError(std::string(messages::kSessionActive));
}

void TKESTRASession::Loaded() {
    platform::TComponent::Loaded();
    // An auto-named session first pushes its name to sibling databases, then applies the streamed
    // Active value, so the databases carry the right name before activation.
    if (autoSessionName_) UpdateOwnerComponents();
    SetActive(streamedActive_);
}

void TKESTRASession::Notification(platform::TComponent* component, platform::TOperation operation) {
    platform::TComponent::Notification(component, operation);
    // Only insertions of other components matter, and only for an auto-named session.
    if (operation != platform::TOperation::opInsert || !autoSessionName_ || component == this) {
        return;
    }
    // A database added under the same owner is bound to this session and takes its name directly,
    // without going through SetSessionName.
    if (component->Owner() != Owner()) return;
    if (auto* database = dynamic_cast<TKESTRADatabase*>(component)) {
        database->SetBoundSession(this);
        database->sessionName_ = sessionName_;
    }
}

// ---- Automatic session names ----

void TKESTRASession::CheckOwnerSessions(bool autoName) const {
    // A session without an owner has no siblings to check.
    if (Owner() == nullptr) return;
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        const auto* other = dynamic_cast<const TKESTRASession*>(Owner()->Components(i));
        if (other == nullptr || other == this) continue;
        // With autoName set, any other sibling session is an error; otherwise only a sibling that
        // is itself auto-named is.
        if (autoName) platform::DatabaseError(std::string(messages::kAutoSessionOnly));
        if (other->AutoSessionName()) {
            platform::DatabaseError(std::string(messages::kAutoSessionExists));
        }
    }
}

void TKESTRASession::SetAutoSessionName(bool value) {
    if (value == autoSessionName_) return;
    CheckInactive();
    TKESTRAEngine& engine = EngineComponent();
    // To turn auto-naming on, the session must be inactive and alone in its owner. A number is
    // then taken from the engine; for example, number 0 on a session named Session1 gives
    // Session1_1.
    if (value) {
        CheckOwnerSessions(true);
        autoSessionNumber_ = engine.AllocSessionNumber();
        try {
            MakeAutoSessionName();
        } catch (...) {
            // If naming fails, the number is released and autoSessionName_ stays false.
            engine.ReleaseSessionNumber(autoSessionNumber_);
            autoSessionNumber_ = -1;
            throw;
        }
    } else {
        engine.ReleaseSessionNumber(autoSessionNumber_);
        autoSessionNumber_ = -1;
    }
    autoSessionName_ = value;
}

void TKESTRASession::MakeAutoSessionName() {
    // autoNaming_ lets SetSessionName accept the new name while autoSessionName_ is set. It is
    // reset on both the normal path and the failing path.
    autoNaming_ = true;
    try {
        SetSessionName(Name() + "_" + std::to_string(autoSessionNumber_ + 1));
    } catch (...) {
        autoNaming_ = false;
        throw;
    }
    autoNaming_ = false;
    UpdateOwnerComponents();
}

void TKESTRASession::SetName(const std::string& name) {
    platform::TComponent::SetName(name);
    // Renaming the component also renames an auto-named session to match.
    if (autoSessionName_) MakeAutoSessionName();
}

void TKESTRASession::UpdateOwnerComponents() {
    if (Owner() == nullptr) return;
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* database = dynamic_cast<TKESTRADatabase*>(Owner()->Components(i));
        // Names are compared without regard to case, so a database whose name differs only in case
        // is left alone.
        if (database != nullptr && !platform::SameText(database->SessionName(), sessionName_)) {
            database->SetSessionName(sessionName_);
        }
    }
}

// ---- Databases ----

TKESTRADatabase* TKESTRASession::OpenDatabase(const std::string& name) {
    // Opening a database activates the session first.
    SetActive(true);
    TKESTRADatabase* database = FindDatabase(name);
    TKESTRADatabase* made = nullptr;
    try {
        // An unknown name creates a temporary database owned by this session. A name that is a
        // directory path, and not an in-memory database, also becomes its Directory.
        if (database == nullptr) {
            made = database = new TKESTRADatabase(this);
            database->temporary_ = true;
            database->SetDatabaseName(name);
            const std::string folder = engine::storage::NormalizeSlashes(name);
            if (engine::storage::IsDirectoryPath(folder) &&
                !engine::storage::IsMemoryDatabase(folder)) {
                database->SetDirectory(folder);
            }
            database->SetKeepConnection(keepConnections_);
        }
        database->Open();
    } catch (...) {
        // Only a database created here is deleted on failure; an existing one is left as it was.
        delete made;
        throw;
    }
    // The count rises only after Open succeeds. Each OpenDatabase is matched by a CloseDatabase.
    ++database->openCount_;
    return database;
}

void TKESTRASession::CloseDatabase(TKESTRADatabase* database) {
    if (database == nullptr) return;
    // The count never drops below zero. For example, two OpenDatabase calls followed by one
    // CloseDatabase leave the count at 1 and the database open; KeepConnection also keeps it open.
    if (database->openCount_ > 0) --database->openCount_;
    if (database->openCount_ > 0 || database->KeepConnection()) return;
    // A dataset giving its hold back while the database closes its datasets: the database is
    // closing (or going) already.
    if (database->closingDataSets_) return;
    // A named database is closed but kept. A temporary one is deleted, unless it is already being
    // destroyed.
    if (!database->Temporary()) {
        database->Close();
    } else if (!database->ComponentState().Contains(platform::TComponentStateFlag::csDestroying)) {
        delete database;
    }
}

// ---- Passwords ----

void TKESTRASession::AddPassword(const std::string& password) {
    CheckActive();
    engineSession_->AddPassword(EngineText(password).view());
}

void TKESTRASession::RemovePassword(const std::string& password) {
    CheckActive();
    engineSession_->DeletePassword(EngineText(password).view());
}

void TKESTRASession::RemoveAllPasswords() {
    CheckActive();
    engineSession_->DeleteAllPasswords();
}

// ---- Settings ----

void TKESTRASession::SetSessionName(const std::string& value) {
    // An equal value is a no-op. A name set by hand on an auto-named session is refused.
    if (value == sessionName_) return;
    if (autoSessionName_ && !autoNaming_) {
        platform::DatabaseError(std::string(messages::kAutoSessionActive));
    }
    CheckInactive();
    // The name must be unique among the engine's sessions other than this one. An empty name skips
    // the lookup.
    if (TKESTRASession* other = value.empty() ? nullptr : EngineComponent().FindSession(value);
        other != nullptr && other != this) {
        platform::DatabaseError(platform::data::FormatMessage(messages::kSessionNameExists, value));
    }
    sessionName_ = value;
}

void TKESTRASession::SetPrivateDir(const std::string& value) {
    if (value == privateDir_) return;
    privateDir_ = value;
    // The engine session takes CP-1252 text, so the UTF-8 value is converted.
    if (engineSession_) engineSession_->SetPrivateDir(platform::Utf8ToCp1252(value));
}

void TKESTRASession::SetStrictChangeDetection(bool value) {
    StoreSetting(strictChangeDetection_, value, engineSession_,
                 &engine::storage::TDataSession::SetStrictChangeDetection);
}

void TKESTRASession::SetForceBufferFlush(bool value) {
    StoreSetting(forceBufferFlush_, value, engineSession_,
                 &engine::storage::TDataSession::SetForceBufferFlush);
}

void TKESTRASession::SetLockRetryCount(std::uint8_t value) {
    StoreSetting(lockRetryCount_, value, engineSession_,
                 &engine::storage::TDataSession::SetLockRetryCount);
}

void TKESTRASession::SetLockWaitTime(std::uint16_t value) {
    StoreSetting(lockWaitTime_, value, engineSession_,
                 &engine::storage::TDataSession::SetLockWaitTime);
}

void TKESTRASession::SetLockProtocol(TLockProtocol value) {
    StoreSetting(lockProtocol_, value, engineSession_,
                 &engine::storage::TDataSession::SetLockProtocol);
}

void TKESTRASession::SetProgressSteps(std::uint16_t value) {
    // A value above kMaxProgressSteps is ignored without error, and the old value stays.
    if (value > kMaxProgressSteps) return;
    StoreSetting(progressSteps_, value, engineSession_,
                 &engine::storage::TDataSession::SetProgressSteps);
}

void TKESTRASession::SetRemoteTimeout(std::uint16_t value) {
    // The value is only raised to the minimum; for example, anything below kMinRemoteTimeout
    // stores kMinRemoteTimeout. There is no upper bound, and the value is not passed to the engine
    // session.
    remoteTimeout_ = value < kMinRemoteTimeout ? kMinRemoteTimeout : value;
}

void TKESTRASession::SetRemotePingInterval(std::uint16_t value) {
    // This works the same way as the remote timeout, with kMinRemotePingInterval as the floor.
    remotePingInterval_ = value < kMinRemotePingInterval ? kMinRemotePingInterval : value;
}

}  // namespace engine::components
