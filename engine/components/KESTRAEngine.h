// TKESTRAEngine: the one engine component of the process, owner of the storage engine.
//
// The component holds the engine-wide settings, starts and stops the storage engine
// (TDataEngine), and keeps the registry of session components and the numbers of automatic
// session names. It is shared: Create hands out the one instance, counting creations, and
// Release tears everything down at the last release only. The unit's start-up
// (InitializeDatabaseComponents) creates it and the session "Default"; its end
// (FinalizeDatabaseComponents) releases it.
//
// Guarantees:
// - At most two creations are outstanding at a time; a third raises "An engine component
//   already exists" and changes nothing.
// - Every setter does nothing when the value equals the stored one. A setting that shapes the
//   storage engine is refused while the engine is active ("Cannot perform this operation when
//   the engine is active") and keeps its old value; otherwise it is stored (clamped or
//   completed as its comment says) and, where it says so, written into the same-named setting
//   of the storage engine at once. Texts reach the storage engine as CP1252, cut to 255
//   characters.
// - The server settings are kept by the component only: the database server is never started,
//   and activating an engine of type etServer is refused ("The database server is not
//   supported"). The two server passwords are settings whose default is kDefaultServerPassword;
//   they are never written to a message, a log or the storage engine.
// - The storage engine installed as the process's current engine (CurrentEngine) is this
//   component's while it exists.
//
// Locking: the session list is guarded by a re-entrant lock held for whole walks, so a session
// that unregisters itself while being freed during FreeSessions takes it again in the same
// thread; the session numbers have a lock of their own. The component is used from one thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/DataEngine.h"
#include "platform/core/Assert.h"
#include "platform/core/Classes.h"
#include "platform/core/Cp1252.h"
#include "platform/core/ShortString.h"
#include "platform/core/Variant.h"

namespace engine::components {

class TKESTRADatabase;
class TKESTRAFunctions;
class TKESTRAParams;
class TKESTRARecord;
class TKESTRASession;

// ---- Engine events (Sender is always the engine component) ----

// Cipher key set-up: the handler returns the context block it made (TCipherContext::Allocate)
// for the block, reset and release calls.
using TCryptoInitEvent =
    std::function<void(platform::TObject* sender, const std::uint8_t* key, std::uint32_t keyLen,
                       engine::storage::TCipherContext& context)>;
// One 8-byte block, changed in place.
using TCipherBlockEvent = std::function<void(platform::TObject* sender,
                                             const engine::storage::TCipherContext& context,
                                             std::uint8_t* block)>;
using TCryptoResetEvent = std::function<void(platform::TObject* sender,
                                             const engine::storage::TCipherContext& context)>;
using TCompressEvent =
    std::function<void(platform::TObject* sender, const std::uint8_t* input,
                       std::uint32_t inputBytes, std::uint8_t level,
                       std::vector<std::uint8_t>& output)>;
using TDecompressEvent =
    std::function<void(platform::TObject* sender, const std::uint8_t* input,
                       std::uint32_t inputBytes, std::vector<std::uint8_t>& output)>;
// The text about to be indexed or searched, which the handler may replace.
using TTextIndexFilterEvent =
    std::function<void(platform::TObject* sender, const std::string& tableName,
                       const std::string& fieldName, std::string& textToIndex)>;
// One word of such a text; Include (true when the handler is called) decides whether it counts.
using TTextIndexTokenFilterEvent =
    std::function<void(platform::TObject* sender, const std::string& tableName,
                       const std::string& fieldName, const std::string& token, bool& include)>;
// A custom function's value: Result starts unassigned (NULL).
using TCustomFunctionEvent =
    std::function<void(platform::TObject* sender, const std::string& functionName,
                       TKESTRAParams& functionParams, platform::Variant& result)>;
// A trigger: the record is in the edit state in the before events, so the handler may change it.
using TTriggerEvent = std::function<void(platform::TObject* sender, TKESTRASession* session,
                                         TKESTRADatabase* database, const std::string& tableName,
                                         TKESTRARecord* currentRecord)>;
using TDataAction = engine::storage::TRecordErrorAction;
// A failed insert, update or delete: Action starts as daFail.
using TErrorEvent = std::function<void(
    platform::TObject* sender, TKESTRASession* session, TKESTRADatabase* database,
    const std::string& tableName, TKESTRARecord* currentRecord, const std::exception& error,
    TDataAction& action)>;

enum class TEngineType : std::uint8_t { etClient = 0, etServer = 1 };

// The version text every component reports.
inline constexpr std::string_view kEngineVersion = "4.24 Build 1";
// The default of the server settings' passwords.
inline constexpr std::string_view kDefaultServerPassword = "quimbraxolu";

namespace messages {
inline constexpr std::string_view kEngineExists = "An engine component already exists";
inline constexpr std::string_view kEngineActive =
    "Cannot perform this operation when the engine is active";
inline constexpr std::string_view kInvalidSessionName = "Session name '%s' is not valid";
inline constexpr std::string_view kServerNotSupported = "The database server is not supported";
}  // namespace messages

// Lowest values of the buffer settings; a smaller value is raised to these.
inline constexpr std::int32_t kMinTableDataBufferSize = 8192;
inline constexpr std::int32_t kMinTableDataBufferCount = 16;
inline constexpr std::int32_t kMinTableIndexBufferSize = 32768;
inline constexpr std::int32_t kMinTableIndexBufferCount = 8;
inline constexpr std::int32_t kMinTableBlobBufferSize = 8192;
inline constexpr std::int32_t kMinTableBlobBufferCount = 32;
// The highest TableFilterIndexThreshhold (a percentage).
inline constexpr std::uint8_t kMaxTableFilterIndexThreshhold = 100;
// The most creations of the engine component outstanding at a time.
inline constexpr int kMaxEngineInstances = 2;

class TKESTRAEngine : public platform::TComponent {
  public:
    // The one instance: made with every default on the first call, the same instance on the
    // second; a third outstanding creation raises kEngineExists.
    static TKESTRAEngine* Create();
    // Outstanding creations (0 when no instance exists).
    static int InstanceCount() noexcept;
    // One creation less; the last one deactivates, frees every session component and the
    // storage engine, and frees the instance.
    void Release();

    std::string ClassName() const override { return "TKESTRAEngine"; }

    // ---- Lifecycle ----

    // The storage engine's active flag.
    bool Active() const noexcept { return engine_->Active(); }
    // True: fires OnStartup and starts the storage engine with LockFileName. False: deactivates
    // every session, stops the storage engine and fires OnShutdown. While the component is being
    // read from a stream the value is only remembered for Loaded.
    void SetActive(bool value);
    // Raises kEngineActive when the storage engine is active and the component is not being
    // read from a stream.
    void CheckInactive() const;

    std::string_view EngineVersion() const noexcept { return kEngineVersion; }
    void SetEngineVersion(std::string_view) noexcept {}  // read only

    // ---- Settings (refused while active unless said otherwise) ----

    TEngineType EngineType() const noexcept { return engineType_; }
    void SetEngineType(TEngineType value);
    // Passed on: the storage engine recomputes the digest every table header carries.
    const std::string& EngineSignature() const noexcept { return engineSignature_; }
    void SetEngineSignature(const std::string& value);
    bool LargeFileSupport() const noexcept { return largeFileSupport_; }
    void SetLargeFileSupport(bool value);
    // Stored only, also while active.
    bool FilterRecordCounts() const noexcept { return filterRecordCounts_; }
    void SetFilterRecordCounts(bool value) { filterRecordCounts_ = value; }
    // Stored only; handed to the storage engine when it starts.
    const std::string& LockFileName() const noexcept { return lockFileName_; }
    void SetLockFileName(const std::string& value);

    // Raised to their minimums; passed on.
    std::int32_t MaxTableDataBufferSize() const noexcept { return maxTableDataBufferSize_; }
    void SetMaxTableDataBufferSize(std::int32_t value);
    std::int32_t MaxTableDataBufferCount() const noexcept { return maxTableDataBufferCount_; }
    void SetMaxTableDataBufferCount(std::int32_t value);
    std::int32_t MaxTableIndexBufferSize() const noexcept { return maxTableIndexBufferSize_; }
    void SetMaxTableIndexBufferSize(std::int32_t value);
    std::int32_t MaxTableIndexBufferCount() const noexcept { return maxTableIndexBufferCount_; }
    void SetMaxTableIndexBufferCount(std::int32_t value);
    std::int32_t MaxTableBlobBufferSize() const noexcept { return maxTableBlobBufferSize_; }
    void SetMaxTableBlobBufferSize(std::int32_t value);
    std::int32_t MaxTableBlobBufferCount() const noexcept { return maxTableBlobBufferCount_; }
    void SetMaxTableBlobBufferCount(std::int32_t value);

    // The twelve file extensions: a value that does not start with "." gets one in front;
    // passed on.
    enum class TExtension : std::uint8_t {
        TableData,
        TableIndex,
        TableBlob,
        TableDataBackup,
        TableIndexBackup,
        TableBlobBackup,
        TableDataUpgrade,
        TableIndexUpgrade,
        TableBlobUpgrade,
        TableDataTemp,
        TableIndexTemp,
        TableBlobTemp,
    };
    static constexpr std::size_t kExtensionCount = 12;
    const std::string& Extension(TExtension which) const noexcept {
        return extensions_[static_cast<std::size_t>(which)];
    }
    void SetExtension(TExtension which, const std::string& value);
    const std::string& TableDataExtension() const noexcept {
        return Extension(TExtension::TableData);
    }
    void SetTableDataExtension(const std::string& v) { SetExtension(TExtension::TableData, v); }
    const std::string& TableIndexExtension() const noexcept {
        return Extension(TExtension::TableIndex);
    }
    void SetTableIndexExtension(const std::string& v) { SetExtension(TExtension::TableIndex, v); }
    const std::string& TableBlobExtension() const noexcept {
        return Extension(TExtension::TableBlob);
    }
    void SetTableBlobExtension(const std::string& v) { SetExtension(TExtension::TableBlob, v); }

    // Passed on.
    bool CreateTempTablesInDatabase() const noexcept { return createTempTablesInDatabase_; }
    void SetCreateTempTablesInDatabase(bool value);
    // A value above 100 is not stored; the stored value is passed on in either case.
    std::uint8_t TableFilterIndexThreshhold() const noexcept { return tableFilterIndexThreshhold_; }
    void SetTableFilterIndexThreshhold(std::uint8_t value);
    // Passed on.
    std::uint16_t TableReadLockWaitTime() const noexcept { return tableReadLockWaitTime_; }
    void SetTableReadLockWaitTime(std::uint16_t value);
    std::uint16_t TableReadLockRetryCount() const noexcept { return tableReadLockRetryCount_; }
    void SetTableReadLockRetryCount(std::uint16_t value);
    std::uint16_t TableWriteLockWaitTime() const noexcept { return tableWriteLockWaitTime_; }
    void SetTableWriteLockWaitTime(std::uint16_t value);
    std::uint16_t TableWriteLockRetryCount() const noexcept { return tableWriteLockRetryCount_; }
    void SetTableWriteLockRetryCount(std::uint16_t value);
    std::uint16_t TableTransLockWaitTime() const noexcept { return tableTransLockWaitTime_; }
    void SetTableTransLockWaitTime(std::uint16_t value);
    std::uint16_t TableTransLockRetryCount() const noexcept { return tableTransLockRetryCount_; }
    void SetTableTransLockRetryCount(std::uint16_t value);
    // 0 is neither stored nor passed on.
    std::uint16_t TableMaxReadLockCount() const noexcept { return tableMaxReadLockCount_; }
    void SetTableMaxReadLockCount(std::uint16_t value);

    // ---- Server settings (stored only; the server is never started) ----

    const std::string& ServerName() const noexcept { return serverName_; }
    void SetServerName(const std::string& value) { SetServerText(serverName_, value); }
    const std::string& ServerDescription() const noexcept { return serverDescription_; }
    void SetServerDescription(const std::string& value) {
        SetServerText(serverDescription_, value);
    }
    const std::string& ServerMainAddress() const noexcept { return serverMainAddress_; }
    void SetServerMainAddress(const std::string& value) {
        SetServerText(serverMainAddress_, value);
    }
    std::int32_t ServerMainPort() const noexcept { return serverMainPort_; }
    void SetServerMainPort(std::int32_t value) { SetServerNumber(serverMainPort_, value); }
    std::int32_t ServerMainThreadCacheSize() const noexcept { return serverMainThreadCacheSize_; }
    void SetServerMainThreadCacheSize(std::int32_t value) {
        SetServerNumber(serverMainThreadCacheSize_, value);
    }
    const std::string& ServerAdminAddress() const noexcept { return serverAdminAddress_; }
    void SetServerAdminAddress(const std::string& value) {
        SetServerText(serverAdminAddress_, value);
    }
    std::int32_t ServerAdminPort() const noexcept { return serverAdminPort_; }
    void SetServerAdminPort(std::int32_t value) { SetServerNumber(serverAdminPort_, value); }
    std::int32_t ServerAdminThreadCacheSize() const noexcept { return serverAdminThreadCacheSize_; }
    void SetServerAdminThreadCacheSize(std::int32_t value) {
        SetServerNumber(serverAdminThreadCacheSize_, value);
    }
    bool ServerEncryptedOnly() const noexcept { return serverEncryptedOnly_; }
    void SetServerEncryptedOnly(bool value);
    // Secrets: never put them into a message or a log.
    const std::string& ServerEncryptionPassword() const noexcept {
        return serverEncryptionPassword_;
    }
    void SetServerEncryptionPassword(const std::string& value) {
        SetServerText(serverEncryptionPassword_, value);
    }
    const std::string& ServerConfigFileName() const noexcept { return serverConfigFileName_; }
    void SetServerConfigFileName(const std::string& value) {
        SetServerText(serverConfigFileName_, value);
    }
    const std::string& ServerConfigPassword() const noexcept { return serverConfigPassword_; }
    void SetServerConfigPassword(const std::string& value) {
        SetServerText(serverConfigPassword_, value);
    }

    // ---- Events ----

    platform::TNotifyEvent OnStartup;
    platform::TNotifyEvent OnShutdown;

    // The replaceable operations: assigning one installs its dispatcher into the storage
    // engine, clearing it (an empty routine) gives the built-in operation back. Allowed while
    // the engine is active.
    const TCryptoInitEvent& OnCryptoInit() const noexcept { return onCryptoInit_; }
    void SetOnCryptoInit(TCryptoInitEvent event);
    const TCipherBlockEvent& OnEncryptBlock() const noexcept { return onEncryptBlock_; }
    void SetOnEncryptBlock(TCipherBlockEvent event);
    const TCipherBlockEvent& OnDecryptBlock() const noexcept { return onDecryptBlock_; }
    void SetOnDecryptBlock(TCipherBlockEvent event);
    const TCryptoResetEvent& OnCryptoReset() const noexcept { return onCryptoReset_; }
    void SetOnCryptoReset(TCryptoResetEvent event);
    const TCompressEvent& OnCompress() const noexcept { return onCompress_; }
    void SetOnCompress(TCompressEvent event);
    const TDecompressEvent& OnDecompress() const noexcept { return onDecompress_; }
    void SetOnDecompress(TDecompressEvent event);
    const TTextIndexFilterEvent& OnTextIndexFilter() const noexcept { return onTextIndexFilter_; }
    void SetOnTextIndexFilter(TTextIndexFilterEvent event);
    const TTextIndexTokenFilterEvent& OnTextIndexTokenFilter() const noexcept {
        return onTextIndexTokenFilter_;
    }
    void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent event);
    const TCustomFunctionEvent& OnCustomFunction() const noexcept { return onCustomFunction_; }
    void SetOnCustomFunction(TCustomFunctionEvent event);

    // Triggers and record errors: plain fields, looked at on every call of the dispatchers
    // installed when the component is made. A trigger's exception that is not an engine error
    // becomes engine error 11314 naming the table and the message; the record is not written.
    TTriggerEvent BeforeInsertTrigger;
    TTriggerEvent AfterInsertTrigger;
    TErrorEvent OnInsertError;
    TTriggerEvent BeforeUpdateTrigger;
    TTriggerEvent AfterUpdateTrigger;
    TErrorEvent OnUpdateError;
    TTriggerEvent BeforeDeleteTrigger;
    TTriggerEvent AfterDeleteTrigger;
    TErrorEvent OnDeleteError;

    // ---- Custom functions ----

    // The registrations the engine loads when it starts (refused while active).
    TKESTRAFunctions& Functions() noexcept { return *functions_; }
    void SetFunctions(const TKESTRAFunctions& functions);

    // ---- Session registry ----

    // Appends the session component; RemoveSession takes it out again (its destructor).
    void AddSession(TKESTRASession* session);
    void RemoveSession(TKESTRASession* session);
    int SessionCount() const;
    TKESTRASession* Sessions(int index) const;
    // Sets Active false on every session component, last first.
    void DeactivateSessions();
    // Frees every session component, last first.
    void FreeSessions();
    // An empty name gives the default session; otherwise the first session whose SessionName
    // equals the name without regard to letter case, or nullptr.
    TKESTRASession* FindSession(std::string_view name) const;
    // FindSession, raising kInvalidSessionName when no session matches.
    TKESTRASession* GetSession(std::string_view name) const;
    // The lowest free session number, now taken (from 0).
    int AllocSessionNumber();
    // Frees the number; a negative number is ignored.
    void ReleaseSessionNumber(int number);

    // The storage engine this component owns.
    engine::storage::TDataEngine& DataEngine() noexcept { return *engine_; }

  protected:
    // Applies the Active value read from the stream.
    void Loaded() override;

  private:
    // The unit's engine and its session "Default" (KESTRAEngineSessions.cpp), set by Create,
    // Release and the unit's start-up and end.
    friend TKESTRAEngine* GetEngineComponent() noexcept;
    friend TKESTRASession* GetDefaultSession() noexcept;
    friend void InitializeDatabaseComponents();
    friend void FinalizeDatabaseComponents() noexcept;
    static TKESTRAEngine* instance_;
    static TKESTRASession* defaultSession_;

    TKESTRAEngine();
    ~TKESTRAEngine() override;

    // True when value differs from field (after the inactive check); false leaves all alone.
    template <class T>
    bool Changing(const T& field, const T& value) const {
        if (field == value) return false;
        CheckInactive();
        return true;
    }
    // A buffer limit, kept at least `minimum`, handed to the engine.
    void SetBufferLimit(std::int32_t& field, std::int32_t value, std::int32_t minimum,
                        std::uint32_t& engineField);
    // A lock setting, handed to the engine as it is.
    void SetLockSetting(std::uint16_t& field, std::uint16_t value, std::uint16_t& engineField);
    void SetServerText(std::string& field, const std::string& value);
    void SetServerNumber(std::int32_t& field, std::int32_t value);
    void WipeSecrets() noexcept;

    // The dispatchers the storage engine calls (KESTRAEngineEvents.cpp).
    void InstallDispatchers();
    engine::storage::TCipherBlockHook BlockDispatcher(const TCipherBlockEvent& event);
    void DoCustomFunction(const engine::storage::TCustomFunctionCall& call,
                          engine::storage::TCustomFunctionResult& result);
    void DoTrigger(engine::storage::TTriggerKind kind, const engine::storage::TRecordEvent& event);
    engine::storage::TRecordErrorAction DoRecordError(engine::storage::TRecordErrorKind kind,
                                                      const engine::storage::TRecordEvent& event,
                                                      const std::exception& error);

    TCryptoInitEvent onCryptoInit_;
    TCipherBlockEvent onEncryptBlock_;
    TCipherBlockEvent onDecryptBlock_;
    TCryptoResetEvent onCryptoReset_;
    TCompressEvent onCompress_;
    TDecompressEvent onDecompress_;
    TTextIndexFilterEvent onTextIndexFilter_;
    TTextIndexTokenFilterEvent onTextIndexTokenFilter_;
    TCustomFunctionEvent onCustomFunction_;
    std::unique_ptr<TKESTRAFunctions> functions_;

    std::unique_ptr<engine::storage::TDataEngine> engine_;
    bool streamedActive_ = false;
    TEngineType engineType_ = TEngineType::etClient;
    std::string engineSignature_;
    bool largeFileSupport_ = false;
    bool filterRecordCounts_ = true;
    std::string lockFileName_ = "kestra.lck";
    std::int32_t maxTableDataBufferSize_ = 32768;
    std::int32_t maxTableDataBufferCount_ = 8192;
    std::int32_t maxTableIndexBufferSize_ = 65536;
    std::int32_t maxTableIndexBufferCount_ = 8192;
    std::int32_t maxTableBlobBufferSize_ = 32768;
    std::int32_t maxTableBlobBufferCount_ = 8192;
    std::string extensions_[kExtensionCount] = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk",
                                                ".dup", ".iup", ".bup", ".dat", ".idx", ".blb"};
    bool createTempTablesInDatabase_ = false;
    std::uint8_t tableFilterIndexThreshhold_ = 1;
    std::uint16_t tableReadLockWaitTime_ = 3;
    std::uint16_t tableReadLockRetryCount_ = 32768;
    std::uint16_t tableWriteLockWaitTime_ = 3;
    std::uint16_t tableWriteLockRetryCount_ = 32768;
    std::uint16_t tableTransLockWaitTime_ = 3;
    std::uint16_t tableTransLockRetryCount_ = 32768;
    std::uint16_t tableMaxReadLockCount_ = 100;

    std::string serverName_ = "KESTRAServer";
    std::string serverDescription_ = "KESTRA Database Server";
    std::string serverMainAddress_;
    std::int32_t serverMainPort_ = 12005;
    std::int32_t serverMainThreadCacheSize_ = 10;
    std::string serverAdminAddress_;
    std::int32_t serverAdminPort_ = 12006;
    std::int32_t serverAdminThreadCacheSize_ = 1;
    bool serverEncryptedOnly_ = false;
    std::string serverEncryptionPassword_{kDefaultServerPassword};
    std::string serverConfigFileName_ = "kestra.scf";
    std::string serverConfigPassword_{kDefaultServerPassword};

    mutable std::recursive_mutex sessionsLock_;
    std::vector<TKESTRASession*> sessions_;
    std::mutex numbersLock_;
    std::vector<bool> sessionNumbers_;
};

// The engine component of the process; nullptr before InitializeDatabaseComponents and after
// FinalizeDatabaseComponents.
TKESTRAEngine* GetEngineComponent() noexcept;
// The session component "Default" made by InitializeDatabaseComponents; nullptr when none.
TKESTRASession* GetDefaultSession() noexcept;

// The engine component a session works under: there is one while any session exists.
inline TKESTRAEngine& EngineComponent() {
    TKESTRAEngine* engine = GetEngineComponent();
    VELANTRISK_ASSERT(engine != nullptr, "a session component needs the engine component");
    return *engine;
}

// Application text to the storage engine's short text: CP1252, cut to 255 characters.
inline platform::ShortString EngineText(std::string_view utf8) {
    return platform::ShortString(platform::Utf8ToCp1252(utf8));
}

// The unit's start-up: creates the engine component and the session "Default" (no owner);
// touches no file. Nothing when they exist already.
void InitializeDatabaseComponents();
// The unit's end: releases the engine component, which deactivates and frees every session,
// stops the storage engine and frees it.
void FinalizeDatabaseComponents() noexcept;

}  // namespace engine::components
