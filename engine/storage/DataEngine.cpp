// The storage engine object: settings, start and stop, the file registries, temporary names and
// the raising of engine errors.
#include "engine/storage/DataEngine.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "engine/storage/DiskSteps.h"
#include "platform/core/Cp1252.h"
#include "platform/core/FileIo.h"

namespace engine::storage {

// ---- Lock map ----

TLockMap TLockMap::For(std::int64_t lockTop, std::int32_t maxRecords) noexcept {
    // The four bases are counted down from the lock top, and the region sizes keep their member
    // defaults. With the small top T = 4294967295 and 200000000 records, TransactionBase =
    // 4294901760, TableBase = 4294897664 and SemaphoreBase = 4094967295.
    TLockMap map;
    map.LockTop = lockTop;
    map.TransactionBase = lockTop - kLockRegionSize;
    map.TableBase = lockTop - kLockRegionSize - kMaxLockSlots;
    map.SemaphoreBase = lockTop - maxRecords;
    return map;
}

// ---- File registry ----

namespace {

// A byte counts as trimmable when it is at or below the space, so it is a control character or a
// blank. Bytes 128 to 255 are read unsigned and so are kept as name characters.
bool IsTrimmed(unsigned char c) noexcept {
    return c <= ' ';
}

// Returns a narrower view into the caller's buffer with nothing copied. A name made only of blanks
// becomes empty.
std::string_view TrimName(std::string_view name) noexcept {
    while (!name.empty() && IsTrimmed(static_cast<unsigned char>(name.front()))) {
        name.remove_prefix(1);
    }
    while (!name.empty() && IsTrimmed(static_cast<unsigned char>(name.back()))) {
        name.remove_suffix(1);
    }
    return name;
}

}  // namespace

TFileRegistry::~TFileRegistry() {
    FreeAll();
}

int TFileRegistry::CompareRegisteredFileName(std::string_view a, std::string_view b) noexcept {
    // A name spelt alike (a kept file taken back under its own name) is the same name.
    if (a == b) return 0;
    // Upper-cased CP1252 bytes, then length: the short-text order (bytes alike are skipped
    // eight at a time; names of one folder share their long start).
    return CompareShortText(TrimName(a), TrimName(b));
}

bool TFileRegistry::SameRegisteredFileName(std::string_view a, std::string_view b) noexcept {
    if (a == b) return true;
    a = TrimName(a);
    b = TrimName(b);
    // The case table maps one byte to one byte: the same name is of the same length, with every
    // byte alike once upper-cased.
    if (a.size() != b.size()) return false;
    // Walks from the last byte to the first. Two empty trimmed names skip the loop and count as
    // the same name. Bytes that are already equal skip the case table.
    for (std::size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i] && platform::Cp1252UpperCase(static_cast<unsigned char>(a[i])) !=
                                platform::Cp1252UpperCase(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The binary search depends on files_ staying sorted by CompareRegisteredFileName, which Insert
// and InsertAt keep. A stored name that sorts before the searched one moves low up. With "A", "C",
// "E" and a search for "D", the search ends at low = high = 2, so index is 2.
bool TFileRegistry::Find(std::string_view name, std::size_t& index) const {
    std::size_t low = 0;
    std::size_t high = files_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int c = CompareRegisteredFileName(files_[middle]->RegisteredName(), name);
        if (c == 0) {
            index = middle;
            return true;
        }
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    index = low;
    return false;
}

TRegisteredFile* TFileRegistry::Find(std::string_view name) const {
    std::size_t index = 0;
    // The registry still owns the returned object, and the pointer stays valid only until that
    // entry is removed or freed.
    return Find(name, index) ? files_[index].get() : nullptr;
}

std::size_t TFileRegistry::Insert(std::unique_ptr<TRegisteredFile> file) {
    std::size_t index = 0;
    // The found flag is not looked at. Either the lower bound or a matching position keeps files_
    // in name order.
    Find(file->RegisteredName(), index);
    InsertAt(index, std::move(file));
    return index;
}

void TFileRegistry::InsertAt(std::size_t index, std::unique_ptr<TRegisteredFile> file) {
    // Nothing is checked here: index must be at most Count() and must be the sorted place of the
    // name.
    files_.insert(files_.begin() + static_cast<std::ptrdiff_t>(index), std::move(file));
}

std::unique_ptr<TRegisteredFile> TFileRegistry::Remove(std::size_t index) {
    // The index must be below Count(). Every later entry shifts down by one, and the object is not
    // freed but handed to the caller.
    std::unique_ptr<TRegisteredFile> file = std::move(files_[index]);
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
    return file;
}

void TFileRegistry::FreeAll() {
    // Free from the back so the vector never shifts; each object closes what it holds.
    while (!files_.empty()) {
        // The object is moved out and popped before reset, so its destructor runs after it has
        // left files_.
        std::unique_ptr<TRegisteredFile> file = std::move(files_.back());
        files_.pop_back();
        file.reset();
    }
    // The empty default prefix matches every kept name, so all kept objects go too.
    FreeKept();
}

void TFileRegistry::Keep(std::unique_ptr<TRegisteredFile> file) {
    if (file == nullptr) return;
    // One kept object per name: an older one of the same name goes.
    TakeKept(file->RegisteredName()).reset();
    // With 8 objects already kept, kept_[0] (the oldest) is freed before the push, so the count
    // stays at 8.
    if (kept_.size() >= kMaxKeptFiles) {
        std::unique_ptr<TRegisteredFile> oldest = std::move(kept_.front());
        kept_.erase(kept_.begin());
        oldest.reset();
    }
    kept_.push_back(std::move(file));
}

std::unique_ptr<TRegisteredFile> TFileRegistry::TakeKept(std::string_view name) {
    // Newest first (at most one is kept per name): a table's files are taken back in about
    // the order its close kept them.
    for (std::size_t i = kept_.size(); i-- > 0;) {
        if (!SameRegisteredFileName(kept_[i]->RegisteredName(), name)) continue;
        std::unique_ptr<TRegisteredFile> file = std::move(kept_[i]);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
        return file;
    }
    return nullptr;
}

void TFileRegistry::FreeKept(std::string_view prefix) {
    // Both the prefix and each name are trimmed, then the first prefix.size() bytes of the name
    // are compared as names are. A prefix of "C:\Db\orders" frees both "c:\db\ORDERS.dat" and
    // "c:\db\orders.idx". The walk goes backwards, so erasing an entry never skips the next one.
    prefix = TrimName(prefix);
    for (std::size_t i = kept_.size(); i-- > 0;) {
        const std::string_view name = TrimName(kept_[i]->RegisteredName());
        if (name.size() < prefix.size() ||
            CompareRegisteredFileName(name.substr(0, prefix.size()), prefix) != 0) {
            continue;
        }
        std::unique_ptr<TRegisteredFile> file = std::move(kept_[i]);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
        file.reset();
    }
}

// ---- Engine ----

TDataEngine::TDataEngine() {
    // This also computes the digest, so EngineSignatureDigest is valid before any Start.
    SetEngineSignature(kDefaultEngineSignature);
}

TDataEngine::~TDataEngine() {
    // Sessions first: their databases close their files (and give back their locks) through the
    // registries, which Stop then empties of whatever is left.
    FreeSessions();
    Stop();
}

void TDataEngine::SetEngineSignature(std::string_view text) {
    signature_ = platform::ShortString(text);
    // The digest is taken from the stored text rather than the argument, so the signature and its
    // digest describe the same bytes.
    signatureDigest_ = MD5String(signature_.view());
}

const TMD5Digest& TDataEngine::DefaultSignatureDigest() noexcept {
    // The function-local static is computed once, on the first call, and its initialization is
    // thread-safe under C++11.
    static const TMD5Digest digest = MD5String(kDefaultEngineSignature);
    return digest;
}

void TDataEngine::Start(std::string_view lockFileName) {
    RandomizeFromClock();
    // The version is compared as a floating value against exactly 4.0.
    windows95_ = GetOSPlatformId() == 1 && GetOSVersionNumber() == 4.0;
    lockFileName_ = platform::ShortString(lockFileName);
    // LargeFileSupport is read here only, so a change made after Start takes effect at the next
    // Start.
    if (LargeFileSupport) {
        maxFileSize_ = kLargeMaxFileSize;
        maxRecords_ = kLargeMaxRecords;
        lockMap_ = TLockMap::For(kLargeLockTop, kLargeMaxRecords);
    } else {
        maxFileSize_ = kSmallMaxFileSize;
        maxRecords_ = kSmallMaxRecords;
        lockMap_ = TLockMap::For(kSmallLockTop, kSmallMaxRecords);
    }
    LoadCustomFunctions();
    // Active is set last: if loading the custom functions throws, the flag keeps its earlier
    // value.
    active_ = true;
}

// The destructor calls this even when Start never ran. Each registry is emptied under its own
// lock, one after the other, never both at once.
void TDataEngine::Stop() {
    FreeCustomFunctions();
    {
        std::lock_guard guard(osFiles_.Section());
        osFiles_.FreeAll();
    }
    {
        std::lock_guard guard(memoryFiles_.Section());
        memoryFiles_.FreeAll();
    }
    active_ = false;
}

// ---- Files ----

bool TDataEngine::FileRegistered(std::string_view name, bool inMemory) {
    // Only registered objects are searched, not kept ones. The answer can be stale once the lock
    // is released.
    TFileRegistry& registry = FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    return registry.Find(name) != nullptr;
}

bool TDataEngine::FileExists(std::string_view name, bool inMemory) {
    TFileRegistry& registry = FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    if (registry.Find(name) != nullptr) return true;
    // In-memory names never reach the disk. For operating-system files, the disk check runs while
    // the registry lock is still held.
    return !inMemory && DoesFileExist(name);
}

std::string TDataEngine::TempNameDigits(std::int64_t threadId) {
    // The magnitude in unsigned arithmetic, so the most negative id has one too.
    const std::uint64_t magnitude = threadId < 0 ? 0 - static_cast<std::uint64_t>(threadId)
                                                 : static_cast<std::uint64_t>(threadId);
    std::string digits = std::to_string(magnitude);
    // Keeps the leading five digits, so 1234567 becomes "12345".
    if (digits.size() > kTempNameDigits) digits.resize(kTempNameDigits);
    return digits;
}

std::string TDataEngine::TempNameDigits() {
    // The thread id as the platform's signed 32-bit value.
    return TempNameDigits(static_cast<std::int32_t>(ThreadIdValue()));
}

std::string TDataEngine::TempNameCandidate(std::string_view digits, std::uint32_t counter,
                                           std::string_view extension) {
    // The counter is not padded: digits "12345", counter 7 and ".tmp" give "123457.tmp".
    std::string name(digits);
    name += std::to_string(counter);
    name += extension;
    return name;
}

platform::ShortString TDataEngine::GetTempFileName(std::string_view directory,
                                                   std::string_view extension, bool inMemory) {
    std::string folder(directory);
    // An empty directory gets no separator, so the candidate is a bare relative name.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
        folder.push_back(kPathDelimiter);
    }
    const std::string digits = TempNameDigits();
    TFileRegistry& registry = FileRegistry(inMemory);
    // The lock is held across the whole search, including the disk creation, so two threads using
    // the same registry cannot both settle on one name.
    std::lock_guard guard(registry.Section());
    for (std::uint32_t counter = 0; counter < kTempNameCounterLimit; ++counter) {
        const std::string name = folder + TempNameCandidate(digits, counter, extension);
        // Counters only gain digits, so once a candidate is too long every later one is too; the
        // call raises instead of continuing. ENAMETOOLONG is set and taken first, so the raised
        // context carries the mapped OS code.
        if (!platform::ShortString::Fits(name)) {
            SetLastOSError(ENAMETOOLONG);
            TakeOSError();
            RaiseError(KESTRA_OSUNKNOWN, {.Table = name});
        }
        if (registry.Find(name) != nullptr) continue;
        // For memory files a registry miss is enough, and nothing is created.
        if (inMemory) return platform::ShortString(name);
        if (DoesFileExist(name)) continue;
        // Reserve the name: only a file this call creates is ours.
        std::string native;
        if (!NativeFileName(name, native)) {
            TakeOSError();
            RaiseError(KESTRA_OSUNKNOWN, {.Table = name});
        }
        native = ResolveFileName(native);
        const int fd = platform::CreateNewFile(native);
        // Only a descriptor from this exclusive create proves the name is ours. It is closed at
        // once, and the empty file stays on disk as the reservation.
        if (fd >= 0) {
            NoteNativeCreate(native, fd);
            ::close(fd);
            return platform::ShortString(name);
        }
        if (errno == EEXIST) continue;  // taken meanwhile, or a link or folder of that name
        // Any other failure is mapped to an engine code and raised with the candidate in the table
        // slot.
        const TEngineErrorCode code = TakeOSError();
        RaiseError(code, {.Table = name});
    }
    // The directory is reported as the caller gave it, without the added separator.
    RaiseError(KESTRA_DATABASEFULL, {.Database = directory});
}

std::vector<std::string> TDataEngine::GetFileNames(bool inMemory, std::string_view mask,
                                                   bool withExtension) {
    // Disk names come entirely from ListFiles.
    if (!inMemory) return ListFiles(mask, withExtension);
    // In-memory names are matched whole against the mask ("*" any run of characters).
    std::vector<std::string> names;
    std::lock_guard guard(memoryFiles_.Section());
    // The output follows registry order, which is the name order of CompareRegisteredFileName.
    for (std::size_t i = 0; i < memoryFiles_.Count(); ++i) {
        const std::string_view full = memoryFiles_.At(i)->RegisteredName();
        if (!MatchesFileMask(full, mask)) continue;
        std::string_view name = full;
        const std::size_t slash = name.find_last_of("\\/");
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
        if (!withExtension) {
            // The dot is searched for only after the folder has been cut off, so a dot in a folder
            // name is ignored. "Memory\orders.dat" without the extension yields "orders".
            const std::size_t dot = name.rfind('.');
            if (dot != std::string_view::npos) name = name.substr(0, dot);
        }
        names.emplace_back(name);
    }
    return names;
}

std::string_view TDataEngine::GetTableVersionText(std::uint8_t format) noexcept {
    static constexpr std::string_view kTexts[] = {"1.00", "1.02", "1.04", "1.08",
                                                  "2.00", "3.00", "4.00"};
    // Format 4 gives "2.00"; 7 and above give an empty view.
    return format < std::size(kTexts) ? kTexts[format] : std::string_view{};
}

// ---- Errors ----

void TDataEngine::RaiseError(TEngineErrorCode code, std::string_view host, std::string_view user,
                             std::string_view database, std::string_view table,
                             std::string_view field, std::string_view index,
                             std::string_view message, std::string_view procedure,
                             std::string_view event, std::int32_t line, std::int32_t column) {
    // The recursive section stays held until the throw unwinds the guard. Clear empties the
    // context first, so slots the caller did not name stay empty.
    std::lock_guard guard(errorSection_);
    context_.Clear();
    context_.Code = code;
    context_.OSErrorCode = keptOSError_;
    context_.ConnectionError = keptConnectionError_;
    const auto put = [](std::string& slot, std::string_view value) {
        // Each name is cut to at most kMaxContextNameLength characters.
        slot.assign(value.substr(0, kMaxContextNameLength));
    };
    put(context_.Host, host);
    put(context_.User, user);
    put(context_.Database, database);
    put(context_.Table, table);
    put(context_.Field, field);
    put(context_.Index, index);
    put(context_.Message, message);
    put(context_.Procedure, procedure);
    put(context_.Event, event);
    context_.Line = line;
    context_.Column = column;
    // The kept codes are reset, so a later raise carries an OS code only if TakeOSError runs again
    // before it.
    keptOSError_ = 0;
    keptConnectionError_ = 0;
    // The exception copies the context while the lock is still held.
    throw EKESTRAEngineError(code, context_);
}

void TDataEngine::RaiseError(TEngineErrorCode code, const TErrorNames& names) {
    RaiseError(code, names.Host, names.User, names.Database, names.Table, names.Field, names.Index,
               names.Message, names.Procedure, names.Event, names.Line, names.Column);
}

TEngineErrorCode TDataEngine::TakeOSError() {
    // The mapping runs before the lock is taken; only the store of the code is guarded.
    const TEngineErrorCode code = OSErrorToEngineError();
    std::lock_guard guard(errorSection_);
    keptOSError_ = static_cast<std::uint32_t>(code);
    return code;
}

std::uint32_t TDataEngine::KeptOSError() const {
    std::lock_guard guard(errorSection_);
    return keptOSError_;
}

std::string TDataEngine::GetErrorMessage(TEngineErrorCode code) const {
    std::lock_guard guard(errorSection_);
    // The message is filled from the last raised context, whatever code is passed.
    return FormatErrorMessage(code, context_);
}

TEngineErrorContext TDataEngine::ErrorContext() const {
    std::lock_guard guard(errorSection_);
    // The copy is made under the lock, so the caller gets a consistent snapshot.
    return context_;
}

void TDataEngine::ClearErrorContext() {
    std::lock_guard guard(errorSection_);
    context_.Clear();
}

// ---- The process's engine ----

namespace {

// The release store in SetCurrentEngine pairs with the acquire load in CurrentEngine, so a thread
// that sees the pointer also sees what was written to the engine before it was installed.
std::atomic<TDataEngine*> installedEngine{nullptr};

TDataEngine& ProcessEngine() {
    // The process-wide engine is built on first use, only when no engine is installed, and
    // destroyed at exit.
    static TDataEngine engine;
    return engine;
}

}  // namespace

TDataEngine& CurrentEngine() {
    TDataEngine* engine = installedEngine.load(std::memory_order_acquire);
    return engine != nullptr ? *engine : ProcessEngine();
}

// No ownership is taken. Passing nullptr makes CurrentEngine fall back to the process-wide engine.
void SetCurrentEngine(TDataEngine* engine) noexcept {
    installedEngine.store(engine, std::memory_order_release);
}

std::string GetErrorMessage(TEngineErrorCode code) {
    // The message is read from the current engine's error context.
    return CurrentEngine().GetErrorMessage(code);
}

}  // namespace engine::storage
