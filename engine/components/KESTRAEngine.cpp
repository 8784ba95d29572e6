// The engine component: the shared instance, its settings and the unit's start and end. Starting
// and stopping are in KESTRAActivation.cpp, the session registry in KESTRAEngineSessions.cpp.
#include "engine/components/KESTRAEngine.h"

#include <algorithm>

#include "engine/components/KESTRAFunctions.h"
#include "engine/components/KESTRASession.h"
#include "platform/core/Cp1252.h"
#include "platform/core/StringList.h"
#include "platform/data/DataTypes.h"

namespace engine::components {

namespace {

// The outstanding creations of the one instance (TKESTRAEngine::instance_).
int instanceCount = 0;
// The creation the unit's start-up holds.
bool unitHoldsInstance = false;

// A bit-for-bit conversion: -1 would become 4294967295. SetBufferLimit only passes values it has
// raised to at least the minimum.
std::uint32_t EngineNumber(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// ---- Creation and release ----

TKESTRAEngine* TKESTRAEngine::Create() {
    // The first creation builds the one instance. Later ones return the same object, and each must
    // be paired with a Release.
    if (instance_ == nullptr) {
        instance_ = new TKESTRAEngine();
    } else if (instanceCount >= kMaxEngineInstances) {
        platform::DatabaseError(std::string(messages::kEngineExists));
    }
    ++instanceCount;
    return instance_;
}

int TKESTRAEngine::InstanceCount() noexcept {
    return instanceCount;
}

TKESTRAEngine::TKESTRAEngine()
    : platform::TComponent(nullptr),
      engine_(std::make_unique<engine::storage::TDataEngine>()),
      functions_(std::make_unique<TKESTRAFunctions>(this)) {
    // The locale list and dispatchers are set up before the signature is read. The storage engine
    // is made current only once the component is fully built.
    engine_->BuildLocaleList();
    InstallDispatchers();
    engineSignature_ = platform::Cp1252ToUtf8(engine_->EngineSignature().view());
    engine::storage::SetCurrentEngine(engine_.get());
}

TKESTRAEngine::~TKESTRAEngine() {
    // The server passwords are zeroed even when the object is destroyed without Release.
    WipeSecrets();
}

void TKESTRAEngine::Release() {
    // A Release on an object other than the current instance, or with no creations outstanding,
    // does nothing.
    if (instanceCount <= 0 || this != instance_) return;
    // Only the last outstanding creation tears the engine down. Earlier releases just count down.
    if (--instanceCount > 0) return;
    try {
        // An error while deactivating is handled here and not passed on, so the rest of the
        // teardown still runs.
        SetActive(false);
    } catch (...) {
        platform::HandleCurrentException();
    }
    FreeSessions();
    // The current-engine pointer is cleared before engine_ is freed, so it never points at a
    // destroyed engine.
    engine::storage::SetCurrentEngine(nullptr);
    engine_.reset();
    functions_.reset();
    instance_ = nullptr;
    // The object deletes itself, so the caller must not touch it after the last Release.
    delete this;
}

void TKESTRAEngine::WipeSecrets() noexcept {
    for (std::string* secret : {&serverEncryptionPassword_, &serverConfigPassword_}) {
        // The characters are overwritten before clear, because clear keeps the buffer and would
        // leave the old text in memory.
        std::fill(secret->begin(), secret->end(), '\0');
        secret->clear();
    }
}

// ---- Lifecycle ----

void TKESTRAEngine::Loaded() {
    platform::TComponent::Loaded();
    // Activation is deferred until loading finishes, using the value read from the stream.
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
    // The engine gets the text converted with EngineText. The component keeps its own copy of the
    // value as given.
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
    // A missing leading dot is added: "dat" becomes ".dat", and an empty value becomes ".".
    if (field.empty() || field.front() != '.') field.insert(field.begin(), '.');
    // The targets follow the order of TExtension, so the value's index picks the matching engine
    // field.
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
    // A value above kMaxTableFilterIndexThreshhold is dropped. The old value is kept and sent to
    // the engine again.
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
    // Zero is ignored, and the current count stays in force.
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
    // A value below the minimum is raised to it. For a minimum of 64, setting 10 stores 64 in both
    // the component and the engine.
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

// ---- The unit ----

void InitializeDatabaseComponents() {
    // Repeated initialization does nothing while the unit's creation is held.
    if (unitHoldsInstance) return;
    TKESTRAEngine* engine = TKESTRAEngine::Create();
    try {
        // The default session is made only after the engine exists. If making it fails, the
        // creation taken just before is released, so the instance count stays balanced.
        auto* session = new TKESTRASession(nullptr);
        TKESTRAEngine::defaultSession_ = session;
        session->SetSessionName("Default");
    } catch (...) {
        engine->Release();
        throw;
    }
    unitHoldsInstance = true;
}

void FinalizeDatabaseComponents() noexcept {
    if (!unitHoldsInstance) return;
    // The flag is cleared before releasing, so a second call does nothing. If other creations are
    // still outstanding, the instance stays alive.
    unitHoldsInstance = false;
    if (TKESTRAEngine::instance_ != nullptr) TKESTRAEngine::instance_->Release();
}

}  // namespace engine::components
