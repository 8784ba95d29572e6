// The registry operations of the engine's file layer (see FileLayer.h): create, open, close,
// rename, group move and delete of a name through the registry of operating-system or
// in-memory files, the descriptors kept after a last close, and the flush of a folder's names.
//
// Guarantees:
// - Names are registered trimmed (blanks and control characters at both ends); an empty name
//   or one too long for a short string is refused with errno set, as the system refuses it.
// - Share modes in this process: a create or an exclusive open of a name that is open, and any
//   open of a name held exclusively, are refused (-11013); so are a delete or a rename of a
//   name that is open anywhere; a rename never replaces an existing file.
// - Every rename and group move passes the move hook (counted, and failed when a test says so)
//   before anything changes.
//
// The caller guarantees: the registry's section is entered before an object's section, never
// the reverse.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/DiskSteps.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FileLayer.h"
namespace engine::storage {

namespace {

// ---- Test hook: counting and failing moves ----

std::atomic<std::uint64_t> g_moveCount{0};
std::atomic<std::uint64_t> g_failingMoveCountdown{0};

// Counts the move (a rename or a group move); true when the test hook says this one fails.
bool MoveFailsNow() {
    g_moveCount.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t left = g_failingMoveCountdown.load(std::memory_order_relaxed);
    while (left != 0) {
        if (g_failingMoveCountdown.compare_exchange_weak(left, left - 1,
                                                         std::memory_order_relaxed)) {
            return left == 1;
        }
    }
    return false;
}

// ---- Names ----

// The registered form of a name: blanks (and control characters) trimmed at both ends, as the
// registry compares them; the separators stay as given, so TDataEngine::FileExists finds it.
std::string_view RegisteredView(std::string_view name) {
    while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') name.remove_prefix(1);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
    return name;
}

std::string RegisteredForm(std::string_view name) {
    return std::string(RegisteredView(name));
}

// A name the registry and the disk can hold: not empty and within a short string. Otherwise
// errno is set for TakeOSError.
bool UsableName(std::string_view name) {
    if (name.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!platform::ShortString::Fits(name)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

std::unique_ptr<TBaseFile> NewFileObject(TDataEngine& engine, bool inMemory) {
    if (inMemory) return std::make_unique<TMemoryFile>(&engine);
    return std::make_unique<TPhysicalFile>(&engine);
}

// The position of the object in the registry, or Count() when it is not registered there.
std::size_t IndexOfFile(const TFileRegistry& registry, const TBaseFile* file) {
    std::size_t i = 0;
    while (i < registry.Count() && registry.At(i) != file) ++i;
    return i;
}

}  // namespace

// ---- Registry operations ----

THandleId CreateEngineFile(TDataEngine& engine, std::string_view name, const TEngineFileMode& mode,
                           TBaseFile** file) {
    const bool inMemory = mode.InMemory;
    const bool temporary = mode.Temporary;
    const bool hidden = mode.Hidden;
    if (file != nullptr) *file = nullptr;
    const std::string registered = RegisteredForm(name);
    if (!UsableName(registered)) return OSFailure(&engine);
    TFileRegistry& registry = engine.FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    registry.TakeKept(registered).reset();
    std::size_t index = 0;
    if (registry.Find(registered, index)) {
        auto* existing = static_cast<TBaseFile*>(registry.At(index));
        THandleId id = 0;
        {
            TFileAccess access(*existing);
            if (existing->OpenCount() > 0) return -KESTRA_OSEACCES;
            existing->SetExclusive(true);
            existing->SetReadOnly(false);
            existing->SetTemporary(temporary);
            existing->SetHidden(hidden);
            id = existing->CreateFile();
        }
        if (id < 0) return id;
        if (file != nullptr) *file = existing;
        return id;
    }
    std::unique_ptr<TBaseFile> created = NewFileObject(engine, inMemory);
    created->SetName(registered);
    created->SetExclusive(true);
    created->SetTemporary(temporary);
    created->SetHidden(hidden);
    const THandleId id = created->CreateFile();
    if (id < 0) return id;
    TBaseFile* raw = created.get();
    registry.Insert(std::move(created));
    if (file != nullptr) *file = raw;
    return id;
}

THandleId OpenEngineFile(TDataEngine& engine, std::string_view name, const TEngineFileMode& mode,
                         bool& readOnly, bool& readOnlyAttribute, TBaseFile** file) {
    const bool inMemory = mode.InMemory;
    const bool hidden = mode.Hidden;
    const bool temporary = mode.Temporary;
    const bool exclusive = mode.Exclusive;
    if (file != nullptr) *file = nullptr;
    readOnlyAttribute = false;
    const std::string registered = RegisteredForm(name);
    if (!UsableName(registered)) return OSFailure(&engine);
    TFileRegistry& registry = engine.FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    // A descriptor kept for the name is not the one this open wants (OpenKeptEngineFile).
    registry.TakeKept(registered).reset();
    std::size_t index = 0;
    if (registry.Find(registered, index)) {
        auto* existing = static_cast<TBaseFile*>(registry.At(index));
        TFileAccess access(*existing);
        if (existing->OpenCount() == 0) {
            existing->SetKeepAfterClose(mode.KeepDescriptor);
            existing->SetExclusive(exclusive);
            existing->SetTemporary(temporary);
            existing->SetHidden(hidden);
            existing->SetReadOnly(readOnly);
        } else if (existing->Exclusive() || exclusive) {
            return -KESTRA_OSEACCES;
        }
        const THandleId id = existing->OpenFile();
        if (id < 0) return id;
        readOnly = existing->ReadOnly();
        readOnlyAttribute = existing->ReadOnlyAttribute();
        if (file != nullptr) *file = existing;
        return id;
    }
    if (inMemory) return -KESTRA_OSENOENT;
    std::unique_ptr<TBaseFile> opened = NewFileObject(engine, false);
    opened->SetName(registered);
    opened->SetExclusive(exclusive);
    opened->SetTemporary(temporary);
    opened->SetHidden(hidden);
    opened->SetReadOnly(readOnly);
    opened->SetKeepAfterClose(mode.KeepDescriptor);
    const THandleId id = opened->OpenFile();
    if (id < 0) return id;
    readOnly = opened->ReadOnly();
    readOnlyAttribute = opened->ReadOnlyAttribute();
    TBaseFile* raw = opened.get();
    registry.Insert(std::move(opened));
    if (file != nullptr) *file = raw;
    return id;
}

THandleId OpenKeptEngineFile(TDataEngine& engine, std::string_view name,
                             const TEngineFileMode& mode, TBaseFile** file, TCutGuard* attach,
                             std::int64_t uncutPrefix) {
    if (file != nullptr) *file = nullptr;
    if (mode.InMemory || mode.Exclusive || mode.Temporary || !mode.KeepDescriptor) return 0;
    const std::string_view registered = RegisteredView(name);
    TFileRegistry& registry = engine.FileRegistry(false);
    std::lock_guard guard(registry.Section());
    if (registry.KeptCount() == 0) return 0;
    std::unique_ptr<TRegisteredFile> kept = registry.TakeKept(registered);
    if (kept == nullptr) return 0;
    std::size_t index = 0;
    // Opened meanwhile through another way (the kept one could not be its descriptor).
    if (registry.Find(registered, index)) return 0;
    auto* object = static_cast<TBaseFile*>(kept.get());
    // (Neither setting reaches the system for a descriptor already open.)
    object->SetHidden(mode.Hidden);
    object->SetKeepAfterClose(true);
    const THandleId id = object->RetakeKept(attach, uncutPrefix);
    if (id <= 0) return 0;  // freed with kept: the name is opened anew
    // Registered where the find placed its name (the registry's section held throughout; the
    // kept object's name is the one looked for).
    registry.InsertAt(index, std::move(kept));
    if (file != nullptr) *file = object;
    return id;
}

void FreeKeptEngineFiles(TDataEngine& engine, std::string_view folder) {
    TFileRegistry& registry = engine.FileRegistry(false);
    std::lock_guard guard(registry.Section());
    if (registry.KeptCount() > 0) registry.FreeKept(RegisteredForm(folder));
}

std::int32_t CloseEngineFile(TDataEngine& engine, TBaseFile* file, bool inMemory, THandleId id,
                             TCutGuard* detach) {
    TFileRegistry& registry = engine.FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    const std::size_t index = IndexOfFile(registry, file);
    if (index == registry.Count()) {
        if (detach != nullptr && file != nullptr) file->RemoveCutGuard(detach);
        return -KESTRA_OSENOENT;
    }
    bool freeIt = false;
    bool keepIt = false;
    {
        TFileAccess access(*file);
        if (!file->HasHandle(id)) {
            if (detach != nullptr) file->RemoveCutGuard(detach);
            return -KESTRA_OSENOENT;
        }
        keepIt = file->CloseHandleKeeping(id, !inMemory, detach);
        if (!keepIt && file->OpenCount() == 0) {
            if (file->Temporary()) {
                file->DeleteFile();  // nothing more to do when it fails: the name is left behind
                freeIt = true;
            } else {
                freeIt = !inMemory;
            }
        }
    }
    if (keepIt) {
        registry.Keep(registry.Remove(index));
    } else if (freeIt) {
        registry.Remove(index).reset();
    }
    return 0;
}

std::int32_t RenameEngineFile(TDataEngine& engine, std::string_view oldName, bool inMemory,
                              std::string_view newName) {
    const std::string from = RegisteredForm(oldName);
    const std::string to = RegisteredForm(newName);
    if (!UsableName(from) || !UsableName(to)) return OSFailure(&engine);
    if (MoveFailsNow()) return -KESTRA_OSEACCES;
    TFileRegistry& registry = engine.FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    registry.TakeKept(from).reset();
    registry.TakeKept(to).reset();
    std::size_t index = 0;
    if (registry.Find(to, index)) return -KESTRA_OSEACCES;
    if (registry.Find(from, index)) {
        std::int32_t rc = 0;
        {
            auto* existing = static_cast<TBaseFile*>(registry.At(index));
            TFileAccess access(*existing);
            if (existing->OpenCount() > 0) return -KESTRA_OSEACCES;
            rc = existing->RenameFile(to);
        }
        if (rc == 0) registry.Insert(registry.Remove(index));  // to its new sorted place
        return rc;
    }
    if (inMemory) return -KESTRA_OSENOENT;
    TPhysicalFile onDisk(&engine);
    onDisk.SetName(from);
    return onDisk.RenameFile(to);
}

std::int32_t PublishEngineFile(TDataEngine& engine, std::string_view oldName, bool inMemory,
                               std::string_view newName,
                               const std::function<bool()>& leftover) {
    const std::string from = RegisteredForm(oldName);
    const std::string to = RegisteredForm(newName);
    if (!UsableName(from) || !UsableName(to)) return OSFailure(&engine);
    TFileRegistry& registry = engine.FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    registry.TakeKept(to).reset();
    std::size_t index = 0;
    if (registry.Find(to, index)) return -KESTRA_OSEACCES;
    if (!registry.Find(from, index)) return -KESTRA_OSENOENT;
    std::int32_t rc = 0;
    {
        auto* file = static_cast<TBaseFile*>(registry.At(index));
        TFileAccess access(*file);
        if (file->OpenCount() == 0) return -KESTRA_OSENOENT;
        rc = file->PublishFile(to, leftover);
    }
    if (rc == 0) registry.Insert(registry.Remove(index));  // to its new sorted place
    return rc;
}

std::int32_t MoveEngineFileGroup(TDataEngine& engine,
                                 const std::vector<std::pair<std::string, std::string>>& moves) {
    std::vector<std::pair<std::string, std::string>> registered;
    for (const auto& [from, to] : moves) {
        registered.emplace_back(RegisteredForm(from), RegisteredForm(to));
        if (!UsableName(registered.back().first) || !UsableName(registered.back().second)) {
            return OSFailure(&engine);
        }
    }
    if (MoveFailsNow()) return -KESTRA_OSEACCES;
    TFileRegistry& registry = engine.FileRegistry(false);
    std::lock_guard guard(registry.Section());
    for (const auto& [from, to] : registered) {
        registry.TakeKept(from).reset();
        registry.TakeKept(to).reset();
    }
    for (const auto& [from, to] : registered) {
        std::size_t index = 0;
        if (registry.Find(to, index)) return -KESTRA_OSEACCES;
        if (registry.Find(from, index)) return 1;
    }
    if (MoveDiskFileGroup(registered)) return 0;
    if (errno == EXDEV || errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP ||
        errno == EMLINK) {
        return 1;
    }
    if (errno == EEXIST) return -KESTRA_OSEACCES;  // as a single rename onto an existing name
    return OSFailure(&engine);
}

bool FlushEngineFolder(std::string_view name) {
    std::string native;
    if (!NativeFileName(name, native)) return false;
    // The folder alone is looked up (a file just unlinked has no name left to find).
    const std::size_t slash = native.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, slash);
    if (folder.empty()) folder = "/";
    folder = ResolveFileName(folder);
    if (FlushFailsNow(folder)) return false;
    return SyncNativeFolderOf(folder + "/");
}

std::int32_t DeleteEngineFile(TDataEngine& engine, std::string_view name, bool inMemory) {
    const std::string registered = RegisteredForm(name);
    if (!UsableName(registered)) return OSFailure(&engine);
    TFileRegistry& registry = engine.FileRegistry(inMemory);
    std::lock_guard guard(registry.Section());
    registry.TakeKept(registered).reset();
    std::size_t index = 0;
    if (registry.Find(registered, index)) {
        std::int32_t rc = 0;
        {
            auto* existing = static_cast<TBaseFile*>(registry.At(index));
            TFileAccess access(*existing);
            if (existing->OpenCount() > 0) return -KESTRA_OSEACCES;
            rc = existing->DeleteFile();
        }
        registry.Remove(index).reset();  // also when the deletion failed
        return rc;
    }
    if (inMemory) return -KESTRA_OSENOENT;
    TPhysicalFile onDisk(&engine);
    onDisk.SetName(registered);
    return onDisk.DeleteFile();
}

// ---- Test hooks ----

std::uint64_t FileMoveCount() {
    return g_moveCount.load(std::memory_order_relaxed);
}

void ResetFileMoveCount() {
    g_moveCount.store(0, std::memory_order_relaxed);
}

void SetFailingMove(std::uint64_t nth) {
    g_failingMoveCountdown.store(nth, std::memory_order_relaxed);
}

}  // namespace engine::storage
