// The engine component: the shared instance, its settings, start and stop, the session
// registry and the session numbers.
#include "engine/components/KESTRAEngine.h"

#include <algorithm>

#include "engine/components/KESTRAFunctions.h"
#include "engine/components/KESTRASession.h"
#include "platform/core/Cp1252.h"
#include "platform/core/StringList.h"
#include "platform/data/DataTypes.h"

namespace engine::components {

namespace {

// The one instance and its outstanding creations.
TKESTRAEngine* instance = nullptr;
int instanceCount = 0;
// The session "Default" of the unit's start-up.
TKESTRASession* defaultSession = nullptr;
// The creation the unit's start-up holds.
bool unitHoldsInstance = false;

// Application text to the storage engine's short text: CP1252, cut to 255 characters.
platform::ShortString EngineText(std::string_view utf8) {
    return platform::ShortString(platform::Utf8ToCp1252(utf8));
}

std::uint32_t EngineNumber(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// ---- Creation and release ----

TKESTRAEngine* TKESTRAEngine::Create() {
    if (instance == nullptr) {
        instance = new TKESTRAEngine();
    } else if (instanceCount >= kMaxEngineInstances) {
        platform::DatabaseError(std::string(messages::kEngineExists));
    }
    ++instanceCount;
    return instance;
}

int TKESTRAEngine::InstanceCount() noexcept {
    return instanceCount;
}

TKESTRAEngine::TKESTRAEngine()
    : platform::TComponent(nullptr),
      engine_(std::make_unique<engine::storage::TDataEngine>()),
      functions_(std::make_unique<TKESTRAFunctions>(this)) {
    engine_->BuildLocaleList();
    InstallDispatchers();
    engineSignature_ = platform::Cp1252ToUtf8(engine_->EngineSignature().view());
    engine::storage::SetCurrentEngine(engine_.get());
}

TKESTRAEngine::~TKESTRAEngine() {
    WipeSecrets();
}

void TKESTRAEngine::Release() {
    if (instanceCount <= 0 || this != instance) return;
    if (--instanceCount > 0) return;
    try {
        SetActive(false);
    } catch (...) {
        platform::HandleCurrentException();
    }
    FreeSessions();
    engine::storage::SetCurrentEngine(nullptr);
    engine_.reset();
    functions_.reset();
    instance = nullptr;
    delete this;
}

void TKESTRAEngine::WipeSecrets() noexcept {
    for (std::string* secret : {&serverEncryptionPassword_, &serverConfigPassword_}) {
        std::fill(secret->begin(), secret->end(), '\0');
        secret->clear();
    }
}

// ---- Lifecycle ----

void TKESTRAEngine::SetActive(bool value) {
    if (ComponentState().Contains(platform::TComponentStateFlag::csLoading)) {
        streamedActive_ = value;
        return;
    }
    if (value == engine_->Active()) return;
    if (value) {
        if (engineType_ == TEngineType::etServer) {
            platform::DatabaseError(std::string(messages::kServerNotSupported));
        }
        if (OnStartup) OnStartup(this);
        engine_->Start(EngineText(lockFileName_).view());
    } else {
        DeactivateSessions();
        engine_->Stop();
        if (OnShutdown) OnShutdown(this);
    }
}

void TKESTRAEngine::CheckInactive() const {
    if (engine_->Active() && !ComponentState().Contains(platform::TComponentStateFlag::csLoading)) {
        platform::DatabaseError(std::string(messages::kEngineActive));
    }
}

void TKESTRAEngine::Loaded() {
    platform::TComponent::Loaded();
    SetActive(streamedActive_);
}

// ---- Settings ----

void TKESTRAEngine::SetEngineType(TEngineType value) {
    if (!Changing(engineType_, value)) return;
    engineType_ = value;
}

void TKESTRAEngine::SetEngineSignature(const std::string& value) {
    if (!Changing(engineSignature_, value)) return;
    engineSignature_ = value;
    engine_->SetEngineSignature(EngineText(value).view());
}

void TKESTRAEngine::SetLargeFileSupport(bool value) {
    if (!Changing(largeFileSupport_, value)) return;
    largeFileSupport_ = value;
    engine_->LargeFileSupport = value;
}

void TKESTRAEngine::SetLockFileName(const std::string& value) {
    if (!Changing(lockFileName_, value)) return;
    lockFileName_ = value;
}

void TKESTRAEngine::SetMaxTableDataBufferSize(std::int32_t value) {
    SetBufferLimit(maxTableDataBufferSize_, value, kMinTableDataBufferSize,
                   engine_->MaxTableDataBufferSize);
}

void TKESTRAEngine::SetMaxTableDataBufferCount(std::int32_t value) {
    SetBufferLimit(maxTableDataBufferCount_, value, kMinTableDataBufferCount,
                   engine_->MaxTableDataBufferCount);
}

void TKESTRAEngine::SetMaxTableIndexBufferSize(std::int32_t value) {
    SetBufferLimit(maxTableIndexBufferSize_, value, kMinTableIndexBufferSize,
                   engine_->MaxTableIndexBufferSize);
}

void TKESTRAEngine::SetMaxTableIndexBufferCount(std::int32_t value) {
    SetBufferLimit(maxTableIndexBufferCount_, value, kMinTableIndexBufferCount,
                   engine_->MaxTableIndexBufferCount);
}

void TKESTRAEngine::SetMaxTableBlobBufferSize(std::int32_t value) {
    SetBufferLimit(maxTableBlobBufferSize_, value, kMinTableBlobBufferSize,
                   engine_->MaxTableBlobBufferSize);
}

void TKESTRAEngine::SetMaxTableBlobBufferCount(std::int32_t value) {
    SetBufferLimit(maxTableBlobBufferCount_, value, kMinTableBlobBufferCount,
                   engine_->MaxTableBlobBufferCount);
}

void TKESTRAEngine::SetExtension(TExtension which, const std::string& value) {
    std::string& field = extensions_[static_cast<std::size_t>(which)];
    if (!Changing(field, value)) return;
    field = value;
    if (field.empty() || field.front() != '.') field.insert(field.begin(), '.');
    platform::ShortString* const targets[kExtensionCount] = {
        &engine_->TableDataExtension,        &engine_->TableIndexExtension,
        &engine_->TableBlobExtension,        &engine_->TableDataBackupExtension,
        &engine_->TableIndexBackupExtension, &engine_->TableBlobBackupExtension,
        &engine_->TableDataUpgradeExtension, &engine_->TableIndexUpgradeExtension,
        &engine_->TableBlobUpgradeExtension, &engine_->TableDataTempExtension,
        &engine_->TableIndexTempExtension,   &engine_->TableBlobTempExtension};
    *targets[static_cast<std::size_t>(which)] = EngineText(field);
}

void TKESTRAEngine::SetCreateTempTablesInDatabase(bool value) {
    if (!Changing(createTempTablesInDatabase_, value)) return;
    createTempTablesInDatabase_ = value;
    engine_->CreateTempTablesInDatabase = value;
}

void TKESTRAEngine::SetTableFilterIndexThreshhold(std::uint8_t value) {
    if (!Changing(tableFilterIndexThreshhold_, value)) return;
    if (value <= kMaxTableFilterIndexThreshhold) tableFilterIndexThreshhold_ = value;
    engine_->TableFilterIndexThreshhold = tableFilterIndexThreshhold_;
}

void TKESTRAEngine::SetTableReadLockWaitTime(std::uint16_t value) {
    SetLockSetting(tableReadLockWaitTime_, value, engine_->TableReadLockWaitTime);
}

void TKESTRAEngine::SetTableReadLockRetryCount(std::uint16_t value) {
    SetLockSetting(tableReadLockRetryCount_, value, engine_->TableReadLockRetryCount);
}

void TKESTRAEngine::SetTableWriteLockWaitTime(std::uint16_t value) {
    SetLockSetting(tableWriteLockWaitTime_, value, engine_->TableWriteLockWaitTime);
}

void TKESTRAEngine::SetTableWriteLockRetryCount(std::uint16_t value) {
    SetLockSetting(tableWriteLockRetryCount_, value, engine_->TableWriteLockRetryCount);
}

void TKESTRAEngine::SetTableTransLockWaitTime(std::uint16_t value) {
    SetLockSetting(tableTransLockWaitTime_, value, engine_->TableTransLockWaitTime);
}

void TKESTRAEngine::SetTableTransLockRetryCount(std::uint16_t value) {
    SetLockSetting(tableTransLockRetryCount_, value, engine_->TableTransLockRetryCount);
}

void TKESTRAEngine::SetTableMaxReadLockCount(std::uint16_t value) {
    if (!Changing(tableMaxReadLockCount_, value)) return;
    if (value == 0) return;
    tableMaxReadLockCount_ = value;
    engine_->TableMaxReadLockCount = value;
}

void TKESTRAEngine::SetServerEncryptedOnly(bool value) {
    if (!Changing(serverEncryptedOnly_, value)) return;
    serverEncryptedOnly_ = value;
}

void TKESTRAEngine::SetBufferLimit(std::int32_t& field, std::int32_t value, std::int32_t minimum,
                                   std::uint32_t& engineField) {
    if (!Changing(field, value)) return;
    field = std::max(value, minimum);
    engineField = EngineNumber(field);
}

void TKESTRAEngine::SetLockSetting(std::uint16_t& field, std::uint16_t value,
                                   std::uint16_t& engineField) {
    if (!Changing(field, value)) return;
    field = value;
    engineField = value;
}

void TKESTRAEngine::SetServerText(std::string& field, const std::string& value) {
    if (!Changing(field, value)) return;
    field = value;
}

void TKESTRAEngine::SetServerNumber(std::int32_t& field, std::int32_t value) {
    if (!Changing(field, value)) return;
    field = value;
}

// ---- Session registry ----

void TKESTRAEngine::AddSession(TKESTRASession* session) {
    std::lock_guard guard(sessionsLock_);
    sessions_.push_back(session);
}

void TKESTRAEngine::RemoveSession(TKESTRASession* session) {
    std::lock_guard guard(sessionsLock_);
    const auto it = std::find(sessions_.begin(), sessions_.end(), session);
    if (it != sessions_.end()) sessions_.erase(it);
    if (defaultSession == session) defaultSession = nullptr;
}

int TKESTRAEngine::SessionCount() const {
    std::lock_guard guard(sessionsLock_);
    return static_cast<int>(sessions_.size());
}

TKESTRASession* TKESTRAEngine::Sessions(int index) const {
    std::lock_guard guard(sessionsLock_);
    return sessions_.at(static_cast<std::size_t>(index));
}

void TKESTRAEngine::DeactivateSessions() {
    std::lock_guard guard(sessionsLock_);
    for (std::size_t i = sessions_.size(); i-- > 0;) {
        if (i < sessions_.size()) sessions_[i]->SetActive(false);
    }
}

void TKESTRAEngine::FreeSessions() {
    std::lock_guard guard(sessionsLock_);
    while (!sessions_.empty()) {
        TKESTRASession* session = sessions_.back();
        delete session;  // its destructor unregisters it
        if (!sessions_.empty() && sessions_.back() == session) sessions_.pop_back();
    }
}

TKESTRASession* TKESTRAEngine::FindSession(std::string_view name) const {
    if (name.empty()) return GetDefaultSession();
    std::lock_guard guard(sessionsLock_);
    for (TKESTRASession* session : sessions_) {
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
    if (number < 0) return;
    std::lock_guard guard(numbersLock_);
    const auto index = static_cast<std::size_t>(number);
    if (index < sessionNumbers_.size()) sessionNumbers_[index] = false;
}

// ---- The unit ----

TKESTRAEngine* GetEngineComponent() noexcept {
    return instance;
}

TKESTRASession* GetDefaultSession() noexcept {
    return defaultSession;
}

void InitializeDatabaseComponents() {
    if (unitHoldsInstance) return;
    TKESTRAEngine* engine = TKESTRAEngine::Create();
    try {
        auto* session = new TKESTRASession(nullptr);
        defaultSession = session;
        session->SetSessionName("Default");
    } catch (...) {
        engine->Release();
        throw;
    }
    unitHoldsInstance = true;
}

void FinalizeDatabaseComponents() noexcept {
    if (!unitHoldsInstance) return;
    unitHoldsInstance = false;
    if (instance != nullptr) instance->Release();
}

}  // namespace engine::components
