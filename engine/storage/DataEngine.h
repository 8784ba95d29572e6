// The storage engine object: the one TDataEngine of the process.
//
// It holds the engine-wide settings (signature, lock file name, table-file extensions, buffer
// limits, lock waits and retries), the constants derived from them at Start (the byte-range lock
// map and the size limits of tables), the locale list, the two registries of open files
// (operating-system files and in-memory files) and the error context through which every engine
// error is raised.
//
// Guarantees:
// - Settings are plain fields that the engine component writes before Start; the lock map and
//   the limits follow LargeFileSupport as it stands at each Start.
// - Stop frees every registered file object; freeing a file object closes whatever it still
//   holds open, so no descriptor outlives the engine's Stop.
// - RaiseError fills the context under the error-context lock and throws EKESTRAEngineError;
//   the kept operating-system error is reset to 0 by every raise.
// - Temporary names are reserved on disk with O_CREAT|O_EXCL|O_NOFOLLOW; when the 16-bit name
//   counter has run through every value, GetTempFileName raises an error instead of looping.
//
// Locking: five recursive critical sections (general, error context, operating-system registry,
// memory registry, sessions). A registry lock may be held while a file object's own section is
// entered, never the reverse. The caller must not change settings while the engine is active.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/DataSession.h"
#include "engine/storage/Digest.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/EngineHooks.h"
#include "engine/storage/Locales.h"
#include "engine/storage/OsServices.h"
#include "platform/core/ShortString.h"

namespace engine::storage {

// ---- Limits and the byte-range lock map ----

// Byte-range lock map sizes (identical for both LargeFileSupport values).
inline constexpr std::int64_t kLockRegionSize = 65535;  // lock-file region, one table region
inline constexpr std::int64_t kMaxLockSlots = 4096;     // tables per lock file
inline constexpr std::int64_t kSemaphoreCount = 1024;   // semaphores per table
inline constexpr std::int64_t kDirectoryWriteRegionSize = kMaxLockSlots * kLockRegionSize;

// Lock top T and table limits without LargeFileSupport ...
inline constexpr std::int64_t kSmallLockTop = 4294967295LL;  // 2^32 - 1
inline constexpr std::int64_t kSmallMaxFileSize = 4000000000LL;
inline constexpr std::int32_t kSmallMaxRecords = 200000000;
// ... and with it.
inline constexpr std::int64_t kLargeLockTop = 9223372036854775807LL;  // 2^63 - 1
inline constexpr std::int64_t kLargeMaxFileSize = 128000000000LL;
inline constexpr std::int32_t kLargeMaxRecords = 1000000000;
// No lock of the map may cover the byte that marks exclusive read-only opens.
static_assert(kSmallLockTop < kExclusiveMarkerOffset &&
                  kLargeLockTop - kLargeMaxRecords - kSemaphoreCount > kExclusiveMarkerOffset &&
                  kLargeLockTop - kLockRegionSize - kMaxLockSlots - kDirectoryWriteRegionSize >
                      kExclusiveMarkerOffset,
              "the lock map stays clear of the exclusive marker");

// The lock map worked out at Start from the lock top T and MaxRecords.
struct TLockMap {
    std::int64_t LockTop = kSmallLockTop;               // T
    std::int64_t LockFileRegionSize = kLockRegionSize;  // lock-file write region
    std::int64_t TransactionByteCount = kMaxLockSlots;  // one byte per table
    std::int64_t TableReadRegionSize = kLockRegionSize;
    std::int64_t TableWriteRegionSize = kLockRegionSize;
    std::int64_t DirectoryWriteRegionSize = kDirectoryWriteRegionSize;
    std::int64_t TransactionBase = kSmallLockTop - kLockRegionSize;  // T - 65,535
    std::int64_t TableBase = kSmallLockTop - kLockRegionSize - kMaxLockSlots;
    std::int64_t SemaphoreBase = kSmallLockTop - kSmallMaxRecords;  // T - MaxRecords
    std::int64_t SemaphoreCount = kSemaphoreCount;

    // The map for a lock top and a record limit.
    static TLockMap For(std::int64_t lockTop, std::int32_t maxRecords) noexcept;
};

// Width of the temporary-name counter: 65,536 candidates, then GetTempFileName gives up.
inline constexpr std::uint32_t kTempNameCounterLimit = 65536;
// Digits of the thread id that start a temporary name.
inline constexpr std::size_t kTempNameDigits = 5;

// The engine's default signature text. Every table file header carries the MD5 digest of the
// signature, so this text must never change.
inline constexpr std::string_view kDefaultEngineSignature = "KestraSig1";

// ---- The file registries ----

// Base of the shared file objects that the file layer registers with the engine. Freeing an
// object (through this virtual destructor) must close everything it still holds open.
class TRegisteredFile {
  public:
    virtual ~TRegisteredFile() = default;
    // The full file name the object is registered under (CP1252).
    virtual std::string_view RegisteredName() const noexcept = 0;
};

// A registry of open files: owned objects sorted by name (compared trimmed and
// case-insensitively), with the critical section that guards it. The file layer holds Section()
// around every find, insert and remove; the registry itself takes no lock.
class TFileRegistry {
  public:
    TFileRegistry() = default;
    TFileRegistry(const TFileRegistry&) = delete;
    TFileRegistry& operator=(const TFileRegistry&) = delete;
    ~TFileRegistry();

    TCriticalSection& Section() noexcept { return section_; }

    // Binary search: true when a file of that name is registered; index is its position, or the
    // position where it would be inserted.
    bool Find(std::string_view name, std::size_t& index) const;
    TRegisteredFile* Find(std::string_view name) const;
    std::size_t Count() const noexcept { return files_.size(); }
    TRegisteredFile* At(std::size_t index) const noexcept { return files_[index].get(); }
    // Inserts at the sorted place of the object's name (a name already registered is a caller
    // error). Returns the index.
    std::size_t Insert(std::unique_ptr<TRegisteredFile> file);
    // The same at the index a Find of the object's name just gave (not found), with nothing
    // registered or removed since.
    void InsertAt(std::size_t index, std::unique_ptr<TRegisteredFile> file);
    // Takes the object out of the registry and hands it back to the caller.
    std::unique_ptr<TRegisteredFile> Remove(std::size_t index);
    // Frees every registered object and every kept one.
    void FreeAll();

    // Objects let go by their last user that keep their open descriptor for the next open of
    // their name (the file layer decides which, and checks them before they serve again). They
    // are not registered: for every find, open, delete or rename their names are free. At most
    // kMaxKeptFiles; the oldest is freed when another comes.
    static constexpr std::size_t kMaxKeptFiles = 8;
    void Keep(std::unique_ptr<TRegisteredFile> file);
    // The kept object of that name, no longer kept; nullptr when none.
    std::unique_ptr<TRegisteredFile> TakeKept(std::string_view name);
    // Frees the kept objects whose names begin with prefix (compared as names are; every one
    // with an empty prefix).
    void FreeKept(std::string_view prefix = {});
    std::size_t KeptCount() const noexcept { return kept_.size(); }

    // Name order of the registries: leading and trailing blanks and control characters ignored,
    // letters compared without case (the CP1252 case table). -1, 0 or 1.
    static int CompareRegisteredFileName(std::string_view a, std::string_view b) noexcept;
    // CompareRegisteredFileName(a, b) == 0, looked at from the end: names of one folder (a
    // table's files) differ there.
    static bool SameRegisteredFileName(std::string_view a, std::string_view b) noexcept;

  private:
    TCriticalSection section_;
    std::vector<std::unique_ptr<TRegisteredFile>> files_;
    // Oldest first.
    std::vector<std::unique_ptr<TRegisteredFile>> kept_;
};

// ---- The engine ----

// The names and numbers an error names; what the failing operation does not know stays empty.
// Written with designated initializers: RaiseError(KESTRA_READLOCK, {.Database = d, .Table = t}).
struct TErrorNames {
    std::string_view Host{};
    std::string_view User{};
    std::string_view Database{};
    std::string_view Table{};
    std::string_view Field{};
    std::string_view Index{};
    std::string_view Message{};
    std::string_view Procedure{};
    std::string_view Event{};
    std::int32_t Line = 0;
    std::int32_t Column = 0;
};

// The replaceable operations (TEngineHooks) and the session list (TEngineSessions) are bases.
class TDataEngine : public TEngineHooks, public TEngineSessions {
  public:
    // Create: defaults, empty registries, the default signature's digest; touches no file.
    TDataEngine();
    // Destroy: frees every session (closing their databases and files), then Stop, then the
    // registries.
    ~TDataEngine();
    TDataEngine(const TDataEngine&) = delete;
    TDataEngine& operator=(const TDataEngine&) = delete;

    // ---- Lifecycle ----

    // Re-seeds the process random generator, sets the old-platform flag, copies the lock file
    // name, derives the limits and the lock map from LargeFileSupport, loads the custom
    // functions, sets Active.
    void Start(std::string_view lockFileName);
    // Frees the custom functions and every registered operating-system and in-memory file
    // object (under the registry locks) and clears Active.
    void Stop();
    bool Active() const noexcept { return active_; }
    // Never true in this system: every engine is local.
    bool ServerEngine() const noexcept { return false; }
    // True only on the old Windows 95 platform (version 4.0, platform 1): never on Linux.
    bool Windows95() const noexcept { return windows95_; }

    // The general critical section (guards the process format settings while a table's locale
    // settings are swapped in).
    void Lock() { general_.Lock(); }
    void Unlock() { general_.Unlock(); }

    // ---- Settings (written by the engine component before Start) ----

    bool LargeFileSupport = false;
    platform::ShortString TableDataExtension{".dat"};
    platform::ShortString TableIndexExtension{".idx"};
    platform::ShortString TableBlobExtension{".blb"};
    platform::ShortString TableDataBackupExtension{".dbk"};
    platform::ShortString TableIndexBackupExtension{".ibk"};
    platform::ShortString TableBlobBackupExtension{".bbk"};
    platform::ShortString TableDataUpgradeExtension{".dup"};
    platform::ShortString TableIndexUpgradeExtension{".iup"};
    platform::ShortString TableBlobUpgradeExtension{".bup"};
    platform::ShortString TableDataTempExtension{".dat"};
    platform::ShortString TableIndexTempExtension{".idx"};
    platform::ShortString TableBlobTempExtension{".blb"};
    bool CreateTempTablesInDatabase = false;
    std::uint32_t MaxTableDataBufferSize = 32768;
    std::uint32_t MaxTableDataBufferCount = 8192;
    std::uint32_t MaxTableIndexBufferSize = 65536;
    std::uint32_t MaxTableIndexBufferCount = 8192;
    std::uint32_t MaxTableBlobBufferSize = 32768;
    std::uint32_t MaxTableBlobBufferCount = 8192;
    std::uint8_t TableFilterIndexThreshhold = 1;  // percent
    std::uint16_t TableReadLockWaitTime = 3;      // milliseconds
    std::uint16_t TableReadLockRetryCount = 32768;
    std::uint16_t TableWriteLockWaitTime = 3;
    std::uint16_t TableWriteLockRetryCount = 32768;
    std::uint16_t TableTransLockWaitTime = 3;
    std::uint16_t TableTransLockRetryCount = 32768;
    std::uint16_t TableMaxReadLockCount = 100;

    // The signature text and its MD5 digest, which every table file header carries.
    const platform::ShortString& EngineSignature() const noexcept { return signature_; }
    const TMD5Digest& EngineSignatureDigest() const noexcept { return signatureDigest_; }
    void SetEngineSignature(std::string_view text);
    // The digest of kDefaultEngineSignature, accepted in file headers besides the current one.
    static const TMD5Digest& DefaultSignatureDigest() noexcept;

    // ---- Locales ----

    // The locale list: empty after Create; the engine component fills it once right after.
    void BuildLocaleList() { locales_.BuildLocaleList(this); }
    TLocaleList& Locales() noexcept { return locales_; }
    const TLocaleList& Locales() const noexcept { return locales_; }

    // ---- Derived at Start ----

    // Default "kestra.lck" until Start copies in the component's name.
    const platform::ShortString& LockFileName() const noexcept { return lockFileName_; }
    std::int64_t MaxFileSize() const noexcept { return maxFileSize_; }
    std::int32_t MaxRecords() const noexcept { return maxRecords_; }
    const TLockMap& LockMap() const noexcept { return lockMap_; }

    // ---- Files ----

    // The registry of in-memory files (database "Memory") or of operating-system files.
    TFileRegistry& FileRegistry(bool inMemory) noexcept {
        return inMemory ? memoryFiles_ : osFiles_;
    }
    // Registered in the chosen registry, or (operating-system files) a regular file on disk.
    bool FileExists(std::string_view name, bool inMemory);
    // True when a file of the name is open (or kept) in this process's registry.
    bool FileRegistered(std::string_view name, bool inMemory);
    // A new temporary file name: directory (a separator added when missing) + the first five
    // digits of the thread id + a counter from 0 + extension, the first one that is neither
    // registered nor on disk. On disk the name is reserved by creating the empty file with
    // O_EXCL (the caller creates the real file over it). Raises KESTRA_DATABASEFULL (directory
    // in the database slot) when all 65,536 counter values are taken, and the mapped OS error
    // when the folder refuses the reservation.
    platform::ShortString GetTempFileName(std::string_view directory, std::string_view extension,
                                          bool inMemory);
    // The name of one candidate: prefix digits + counter + extension (the rule GetTempFileName
    // and temporary table names share).
    static std::string TempNameCandidate(std::string_view digits, std::uint32_t counter,
                                         std::string_view extension);
    // The absolute value of a thread id in decimal, cut to its first five characters.
    static std::string TempNameDigits(std::int64_t threadId);
    // The same for the calling thread.
    static std::string TempNameDigits();
    // The names of the files matching mask (a directory followed by a pattern with "*" and
    // "?"), without their directory and, unless withExtension, without their extension; from the
    // memory registry or from the disk (sorted case-insensitively).
    std::vector<std::string> GetFileNames(bool inMemory, std::string_view mask, bool withExtension);

    // ---- Table formats ----

    // True for a file header's format byte below 7.
    static bool IsOldTableVersion(std::uint8_t format) noexcept { return format < 7; }
    // "1.00" for 0 ... "4.00" for 6; empty for any other value.
    static std::string_view GetTableVersionText(std::uint8_t format) noexcept;

    // ---- Errors ----

    // Fills the error context (the kept OS error code moves into it and is reset) and throws
    // EKESTRAEngineError. Never returns.
    [[noreturn]] void RaiseError(TEngineErrorCode code, std::string_view host,
                                 std::string_view user, std::string_view database,
                                 std::string_view table, std::string_view field,
                                 std::string_view index, std::string_view message,
                                 std::string_view procedure, std::string_view event,
                                 std::int32_t line, std::int32_t column);
    [[noreturn]] void RaiseError(TEngineErrorCode code, const TErrorNames& names = {});

    // Reads the calling thread's last OS error, maps it to an engine code (11010 to 11047),
    // keeps it for the next RaiseError and returns it. The file layer returns its negation.
    TEngineErrorCode TakeOSError();
    // The kept OS error code (0 after every raise).
    std::uint32_t KeptOSError() const;

    // The code's message filled from the current context; at most 254 characters.
    std::string GetErrorMessage(TEngineErrorCode code) const;
    // The code of an EKESTRAEngineError; KESTRA_OSUNKNOWN for any other exception.
    static TEngineErrorCode GetErrorCode(const std::exception& error) noexcept {
        return engine::storage::GetErrorCode(error);
    }
    // A copy of the context of the last raised error.
    TEngineErrorContext ErrorContext() const;
    void ClearErrorContext();
    void LockErrorContext() { errorSection_.Lock(); }
    void UnlockErrorContext() { errorSection_.Unlock(); }

    // The critical section of the session list.
    TCriticalSection& SessionSection() noexcept { return sessionSection_; }

  private:
    bool active_ = false;
    bool windows95_ = false;
    mutable TCriticalSection general_;

    mutable TCriticalSection errorSection_;
    std::uint32_t keptOSError_ = 0;
    std::uint32_t keptConnectionError_ = 0;
    TEngineErrorContext context_;

    TLocaleList locales_;

    std::int64_t maxFileSize_ = kSmallMaxFileSize;
    std::int32_t maxRecords_ = kSmallMaxRecords;
    platform::ShortString lockFileName_{"kestra.lck"};
    TLockMap lockMap_;

    TFileRegistry osFiles_;
    TFileRegistry memoryFiles_;

    platform::ShortString signature_;
    TMD5Digest signatureDigest_{};

    TCriticalSection sessionSection_;
};

// The process's storage engine: the one the engine component installed with SetCurrentEngine,
// else a process-wide engine made on first use.
TDataEngine& CurrentEngine();
inline TDataEngine& Engine() {
    return CurrentEngine();
}
// Installs the engine the component owns (nullptr returns to the process-wide one). The caller
// keeps the engine alive while it is installed.
void SetCurrentEngine(TDataEngine* engine) noexcept;

}  // namespace engine::storage
