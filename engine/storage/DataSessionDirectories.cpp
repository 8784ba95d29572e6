// The databases of a session: opening a folder shares one TDataDirectory per folder with a
// reference count; closing the last reference frees it.
//
// Paths are matched as on the original platform: trimmed, case-insensitively and with a
// trailing "/" ("\" counts as "/"), so "/data/X" and "/data/x/ " name one database.
#include <algorithm>
#include <exception>

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Locales.h"
#include "engine/storage/OsServices.h"
#include "engine/storage/Support.h"

namespace engine::storage {

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

// The longest name a database folder must hold after its path: its lock file, or the file of a
// one-character table with the longest table file extension. Every full name of the folder's
// files must fit an engine short string.
std::size_t LongestFolderEntry(const TDataEngine& engine) {
    std::size_t longest = engine.LockFileName().size();
    for (const platform::ShortString* extension :
         {&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension,
          &engine.TableDataBackupExtension, &engine.TableIndexBackupExtension,
          &engine.TableBlobBackupExtension, &engine.TableDataUpgradeExtension,
          &engine.TableIndexUpgradeExtension, &engine.TableBlobUpgradeExtension,
          &engine.TableDataTempExtension, &engine.TableIndexTempExtension,
          &engine.TableBlobTempExtension}) {
        longest = std::max(longest, 1 + extension->size());
    }
    return longest;
}

}  // namespace

void TDataSession::TDirectoryDeleter::operator()(TDataDirectory* directory) const noexcept {
    delete directory;
}

TDataDirectory* TDataSession::OpenDataDirectory(std::string_view databaseName,
                                                std::string_view path,
                                                const TDirectoryOpenOptions& options) {
    const bool matchName = options.MatchName;
    // The folder as AddTrailingBackslash writes it; a path already written so (a database's
    // own, given back for its tables) is taken as it is.
    std::string built;
    std::string_view folder;
    const auto takeFolder = [&](std::string_view source) {
        if (IsInFolderForm(source)) {
            folder = source;
        } else {
            built = AddTrailingBackslash(source);
            folder = built;
        }
    };
    if (!IsMemoryDatabase(databaseName)) {
        const std::string_view given = Trimmed(path);
        if (given.empty()) {
            built = AddTrailingBackslash(CurrentDirectoryPath());
            folder = built;
        } else {
            takeFolder(given);
        }
    } else {
        takeFolder(path);
    }
    for (const auto& database : databases_) {
        if (!SameShortText(Trimmed(database->Path().view()), Trimmed(folder))) continue;
        if (matchName && !SameShortText(Trimmed(database->Name().view()), Trimmed(databaseName)))
            continue;
        database->AddReference();
        SweepPrivateDirOnce(*database);
        return database.get();
    }
    if (folder.size() + LongestFolderEntry(*engine_) > platform::ShortString::kMaxLength) {
        engine_->RaiseError(KESTRA_PATHTOODEEP, {.Database = RemoveTrailingBackslash(folder)});
    }
    std::unique_ptr<TDataDirectory, TDirectoryDeleter> opened(
        new TDataDirectory(this, folder, databaseName));
    opened->SetKeepTablesOpen(options.KeepTablesOpen);
    opened->AddReference();
    databases_.push_back(std::move(opened));
    SweepPrivateDirOnce(*databases_.back());
    return databases_.back().get();
}

void TDataSession::SweepPrivateDirOnce(TDataDirectory& database) noexcept {
    // Once, not at every open: the folder holds the results of live processes too, and each
    // statement opens it anew; dead processes' tables wait for the next session.
    if (privateDirSwept_ || database.IsMemoryDatabase() || privateDir_.empty() ||
        !SameShortText(Trimmed(database.Path().view()), Trimmed(privateDir_.view()))) {
        return;
    }
    privateDirSwept_ = true;
    try {
        database.RemoveDeadTemporaryTables();
    } catch (const std::exception&) {
        // What cannot be removed now is tried again by the next session.
    }
}

TDataDirectory* TDataSession::OpenDataDirectoryAgain(TDataDirectory& database) {
    // A path in folder form with nothing to trim is the folder the search compares, and the
    // first database of the list whose path is that folder is this one.
    const std::string_view path = database.Path().view();
    if (!databases_.empty() && databases_.front().get() == &database && !path.empty() &&
        Trimmed(path).size() == path.size() && IsInFolderForm(path)) {
        database.AddReference();
        return &database;
    }
    return OpenDataDirectory(database.Name().view(), path, {});
}

void TDataSession::CloseDataDirectory(TDataDirectory* directory, bool /*localOnly*/) {
    auto it = std::find_if(databases_.begin(), databases_.end(),
                           [directory](const auto& d) { return d.get() == directory; });
    if (it == databases_.end() || directory->ReferenceCount() == 0) return;
    directory->Release();
    if (directory->ReferenceCount() == 0) databases_.erase(it);
}

void TDataSession::FreeDirectories() noexcept {
    // The cache holds cursors and references of the databases.
    statementCache_.reset();
    while (!databases_.empty()) databases_.pop_back();
}

}  // namespace engine::storage
