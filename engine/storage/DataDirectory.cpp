// One open database of a session (see DataDirectory.h): its tables, cursors, statements and
// transactions over the lock manager of its folder.
//
// Table objects are made through the table object's maker (DataTable.h) and owned by the
// directory's sorted list. Every table operation checks the name first (IsSafeTableName), so a
// name can never name a file outside the folder.
#include "engine/storage/DataDirectory.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/Digest.h"
#include "engine/storage/DiskSteps.h"
#include "engine/storage/FileLayer.h"
#include "engine/storage/Locales.h"
#include "engine/storage/OsServices.h"
#include "engine/storage/TableJournal.h"
#include "engine/storage/TemporaryMarks.h"
#include "platform/core/Assert.h"
#include "platform/core/LittleEndian.h"

namespace engine::storage {

// ---- The table object's maker ----

namespace {

std::mutex g_makerMutex;
TDataTableMaker g_maker;

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

int CompareTableLockSlots(const TDataTable& a, const TDataTable& b) noexcept {
    const std::int32_t slotA = a.LockSlot() != nullptr ? a.LockSlot()->Slot() : 0;
    const std::int32_t slotB = b.LockSlot() != nullptr ? b.LockSlot()->Slot() : 0;
    return slotA < slotB ? -1 : (slotA > slotB ? 1 : 0);
}

void SetDataTableMaker(TDataTableMaker maker) {
    std::lock_guard guard(g_makerMutex);
    g_maker = std::move(maker);
}

std::unique_ptr<TDataTable> MakeDataTable(TDataDirectory& directory) {
    TDataTableMaker maker;
    {
        std::lock_guard guard(g_makerMutex);
        maker = g_maker;
    }
    if (!maker) return std::make_unique<TDataTable>(&directory);
    std::unique_ptr<TDataTable> table = maker(directory);
    VELANTRISK_ASSERT(table != nullptr, "the table object maker made no table");
    return table;
}

// ---- Names ----

std::string TableNameKey(const TDataEngine& engine, std::string_view name) {
    return StripFileExtension(Trimmed(name), engine.TableDataExtension.view());
}

int CompareTableName(const TDataEngine& engine, std::string_view a, std::string_view b) {
    // A name spelt alike (a kept table looked up under the name it was opened under) gives the
    // same key: no keys made.
    if (Trimmed(a) == Trimmed(b)) return 0;
    return CompareShortText(std::string_view(TableNameKey(engine, a)),
                            std::string_view(TableNameKey(engine, b)));
}

bool IsSafeTableName(std::string_view name) noexcept {
    name = Trimmed(name);
    if (name.empty()) return false;
    // No separator and no "..", looked for in one pass (every table operation asks).
    char previous = '\0';
    for (const char c : name) {
        if (c == '/' || c == '\\' || (c == '.' && previous == '.')) return false;
        previous = c;
    }
    return true;
}

// ---- TDataDirectory ----

TDataDirectory::TDataDirectory(TDataSession* session, std::string_view path, std::string_view name)
    : session_(session),
      engine_(session->Engine()),
      name_(name.substr(0, std::min(name.size(), kMaxDatabaseNameLength))),
      path_(path),
      displayName_(RemoveTrailingBackslash(path_.view())) {
    locks_ = std::make_unique<TDataDirectoryLocks>(this, *engine_, path_.view(), GetName(),
                                                   IsMemoryDatabase());
    locks_->OpenDirectoryLockFile();
    readOnly_ = locks_->LockingOff();
    if (!readOnly_ && !IsMemoryDatabase()) {
        try {
            RemoveKilledTemporaryTables();
            RemoveLeftFiles();
        } catch (const std::exception&) {
            // What cannot be cleaned up now is tried again at the next open.
        }
    }
}

// ---- Marks of temporary tables ----

namespace {

constexpr std::string_view kTemporaryMarkExtension = ".tmk";
constexpr std::string_view kTemporaryMarkMagic = "VLTTMK01";
// Magic, length byte, at most 255 bytes of name, CRC-32.
constexpr std::size_t kMaxTemporaryMarkBytes = kTemporaryMarkMagic.size() + 1 + 255 + 4;

// A name GetTempTableName makes, without its extension: the first digits of a thread id (never
// 0) and a counter, 2 to 10 digits.
bool IsTemporaryTableStem(std::string_view stem) noexcept {
    constexpr std::size_t kLongest = kTempNameDigits + 5;
    return stem.size() >= 2 && stem.size() <= kLongest && stem.front() != '0' &&
           std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name of a temporary table as given (with or without the data extension), as a stem.
std::string_view TemporaryStem(std::string_view temporary, std::string_view dataExtension) {
    temporary = Trimmed(temporary);
    if (temporary.size() > dataExtension.size() &&
        CompareShortText(temporary.substr(temporary.size() - dataExtension.size()),
                         dataExtension) == 0) {
        temporary.remove_suffix(dataExtension.size());
    }
    return temporary;
}

// Whether the folder of the native file holds another file whose name starts with the file's
// stem and a dot (case-insensitively); true when the folder cannot be read.
bool OtherFilesOfStem(const std::string& native) {
    const std::size_t slash = native.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash + 1);
    const std::string_view file = std::string_view(native).substr(slash + 1);
    const std::string_view stem = file.substr(0, file.find_last_of('.') + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return true;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= stem.size() || name == file ||
            CompareShortText(name.substr(0, stem.size()), stem) != 0) {
            continue;
        }
        found = true;
        break;
    }
    ::closedir(dir);
    return found;
}

// The mark's check and target, read from its descriptor; false when it is no mark of ours.
bool ReadMark(int fd, std::string& target) {
    char bytes[kMaxTemporaryMarkBytes + 1];
    const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
    return got > 0 &&
           ReadTemporaryMarkBytes(std::string_view(bytes, static_cast<std::size_t>(got)), target);
}

// Takes the whole-file write lock of an open description; false when someone holds it.
bool LockMark(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The mark opened and locked here when no live process holds it (its process is gone); -1 when
// there is none or it is held (its step or its table is alive).
int OpenDeadMark(const std::string& mark) {
    if (mark.empty()) return -1;
    // Never waits on something that is no file (a pipe under the mark's name).
    const int fd = ::open(mark.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !LockMark(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string TemporaryMarkBytes(std::string_view target) {
    const std::size_t length = std::min<std::size_t>(target.size(), 255);
    std::string bytes(kTemporaryMarkMagic);
    bytes.push_back(static_cast<char>(length));
    bytes.append(target.substr(0, length));
    std::uint8_t crc[4];
    platform::StoreU32LE(crc, Crc32(0, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size()));
    bytes.append(reinterpret_cast<const char*>(crc), sizeof crc);
    return bytes;
}

bool ReadTemporaryMarkBytes(std::string_view bytes, std::string& target) {
    const std::size_t fixed = kTemporaryMarkMagic.size() + 1;
    if (bytes.size() < fixed + 4 || !bytes.starts_with(kTemporaryMarkMagic)) return false;
    const auto length = static_cast<std::uint8_t>(bytes[kTemporaryMarkMagic.size()]);
    if (bytes.size() != fixed + length + 4) return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (Crc32(0, data, fixed + length) != platform::LoadU32LE(data + fixed + length)) return false;
    target.assign(bytes.substr(fixed, length));
    return true;
}

std::string TDataDirectory::TemporaryMarkName(std::string_view temporary) const {
    std::string native;
    const std::string name =
        path_.str() + ApplyFileExtension(Trimmed(temporary), engine_->TableDataExtension.view(),
                                         kTemporaryMarkExtension);
    if (!NativeFileName(name, native)) return {};
    return native;
}

void TDataDirectory::MarkTemporaryTable(std::string& temporary, std::string_view target) {
    if (readOnly_ || IsMemoryDatabase()) return;
    ReleaseTemporaryMark(temporary);
    try {
        TakeTemporaryMark(temporary, target);
    } catch (...) {
        // Nothing was marked: the caller's clean-up must not take the name for its own.
        temporary.clear();
        throw;
    }
}

void TDataDirectory::TakeTemporaryMark(std::string& temporary, std::string_view target) {
    // The mark is made only where none is: a name is drawn by several processes at once when
    // their thread ids' digits and counters spell it alike ("3214" and 41, "32144" and 1), and
    // the mark of the one that made it first stays its own, whole. The others draw another.
    for (std::uint32_t tries = 0;; ++tries) {
        if (TryTemporaryMark(temporary, target, true)) return;
        if (tries + 1 >= kTempNameCounterLimit) {
            engine_->RaiseError(KESTRA_DATABASEFULL, {.Database = GetName()});
        }
        temporary = GetTempTableName();
    }
}

bool TDataDirectory::TryTemporaryMark(const std::string& temporary, std::string_view target,
                                      bool durable) {
    const std::string mark = TemporaryMarkName(temporary);
    if (mark.empty()) RaiseTableError(KESTRA_OSEACCES, temporary);
    const int fd =
        OpenNativeForWriting(mark, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) {
        engine_->TakeOSError();
        RaiseTableError(KESTRA_WRITEERR, temporary);
    }
    bool taken = fd < 0;
    if (!taken && !LockMark(fd)) {
        // Made here but held by another: a clean-up that opened it before it was locked here,
        // and removes it.
        taken = true;
    } else if (!taken && TableExists(temporary, false, true)) {
        // A table of the name that another process made meanwhile.
        UnlinkNative(mark);
        taken = true;
    }
    if (taken) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    const std::string text = TemporaryMarkBytes(Trimmed(target));
    // On the disk, name and text, before the step makes its temporary table or moves a file:
    // after a power loss the next open needs it to finish a swap cut short. (A result table's
    // mark names no target and has nothing to finish: the table goes with a power loss or
    // stays, marked or not.)
    const bool written = WriteNativeAt(fd, 0, text.data(), text.size());
    if (!written || (durable && (FlushFailsNow(mark) || SyncNativeFile(fd, true) != 0 ||
                                 !FlushEngineFolder(mark)))) {
        engine_->TakeOSError();
        UnlinkNative(mark);
        ::close(fd);
        RaiseTableError(KESTRA_WRITEERR, temporary);
    }
    temporaryMarks_.emplace_back(mark, fd);
    return true;
}

void TDataDirectory::MarkResultTable(std::string_view name) {
    if (readOnly_ || IsMemoryDatabase()) return;
    const std::string table(Trimmed(name));
    const std::string mark = TemporaryMarkName(table);
    for (const auto& held : temporaryMarks_) {
        if (held.first == mark) return;
    }
    // Another process marked the name or made a table of it since it was drawn.
    if (!TryTemporaryMark(table, {}, false)) RaiseTableError(KESTRA_OSEACCES, table);
}

void TDataDirectory::FlushNames(TDataDirectory& folder, std::string_view table) const {
    if (folder.readOnly_ || folder.IsMemoryDatabase()) return;
    if (!FlushEngineFolder(folder.path_.str())) {
        engine_->TakeOSError();
        RaiseTableError(KESTRA_WRITEERR, table);
    }
}

void TDataDirectory::FlushMovedNames(TDataDirectory& target, std::string_view oldName,
                                     std::string_view newName) {
    // Into another folder: the new names are made durable before the old ones are let go, so
    // that a power loss between the two flushes finds the table under its new names, never
    // gone from the source folder without having reached the target.
    if (&target != this) FlushNames(target, newName);
    FlushNames(*this, oldName);
}

void TDataDirectory::ReleaseTemporaryMark(std::string_view temporary) noexcept {
    // Called whenever a table's files are deleted or renamed: its name may be free now.
    NoteTemporaryNameFree(temporary);
    const std::string mark = TemporaryMarkName(temporary);
    for (auto it = temporaryMarks_.begin(); it != temporaryMarks_.end(); ++it) {
        if (it->first != mark) continue;
        UnlinkNative(it->first);
        ::close(it->second);
        temporaryMarks_.erase(it);
        return;
    }
}

void TDataDirectory::RemoveKilledTemporaryTables() {
    const std::string mask = path_.str() + "*" + std::string(kTemporaryMarkExtension);
    for (const std::string& temporary : engine_->GetFileNames(false, mask, false)) {
        // Only the engine's own marks: beside a name it draws for a temporary table, and
        // written by it. Any other file of the extension, and the table of its name, stay.
        if (!IsTemporaryTableStem(
                TemporaryStem(temporary, engine_->TableDataExtension.view()))) {
            continue;
        }
        const std::string mark = TemporaryMarkName(temporary);
        // None, or held: its step is running.
        const int fd = OpenDeadMark(mark);
        if (fd < 0) continue;
        std::string target;
        if (!ReadMark(fd, target)) {
            // Not a mark the engine wrote whole. Its step was killed before writing it, when no
            // file of the name is there (the mark alone goes); anything else stays as it is.
            if (!OtherFilesOfStem(mark)) UnlinkNative(mark);
            ::close(fd);
            continue;
        }
        try {
            if (TableExists(temporary, false, false)) {
                if (target.empty() || !IsSafeTableName(target) || TableExists(target, false, false)) {
                    DeleteTable(temporary);
                } else {
                    RenameTable(temporary, nullptr, target);
                }
            }
            // Its data file went first (a delete cut off): the rest of its files go too.
            if (!TableExists(temporary, false, false)) {
                std::vector<std::string> files;
                for (const bool backup : {false, true}) {
                    for (const std::string& file : TableFileNames(temporary, backup)) {
                        files.push_back(file);
                    }
                }
                for (const std::string& file : files) {
                    if (!engine_->FileExists(file, false)) continue;
                    const std::int32_t result = DeleteEngineFile(*engine_, file, false);
                    if (result < 0) RaiseTableError(static_cast<TEngineErrorCode>(-result), temporary);
                }
                TTableJournal::Remove(path_.str() + ApplyFileExtension(Trimmed(temporary),
                                                                     engine_->TableDataExtension.view(),
                                                                     kJournalExtension));
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        UnlinkNative(mark);
        ::close(fd);
    }
}

namespace {

bool EndsWithNoCase(std::string_view text, std::string_view end) {
    return text.size() >= end.size() &&
           CompareShortText(text.substr(text.size() - end.size()), end) == 0;
}

// "<file>.<eight hex digits>.new": the fresh name of a file that a create makes and moves into
// place (OsServices), left by a process killed in between; in a deep folder <file> may be cut
// short, to nothing at most.
bool IsFreshCreateName(std::string_view file) {
    constexpr std::string_view kEnd = ".new";
    if (file.size() < 9 + kEnd.size() || !file.ends_with(kEnd)) return false;
    const std::string_view digits = file.substr(file.size() - kEnd.size() - 8, 8);
    if (file[file.size() - kEnd.size() - 9] != '.') return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

}  // namespace

void TDataDirectory::RemoveLeftFiles() {
    std::string folder;
    if (!NativeFileName(path_.str(), folder)) return;
    folder = ResolveFileName(folder);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) files.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    const std::string_view data = engine_->TableDataExtension.view();
    const std::string_view backup = engine_->TableDataBackupExtension.view();
    const std::string_view upgrade = engine_->TableDataUpgradeExtension.view();
    // A companion's extension and the extension of the data file it belongs with.
    const std::pair<std::string_view, std::string_view> companions[] = {
        {engine_->TableIndexExtension.view(), data},
        {engine_->TableBlobExtension.view(), data},
        {engine_->TableIndexBackupExtension.view(), backup},
        {engine_->TableBlobBackupExtension.view(), backup},
        {engine_->TableIndexUpgradeExtension.view(), upgrade},
        {engine_->TableBlobUpgradeExtension.view(), upgrade}};
    for (const std::string& file : files) {
        const std::string native = folder + file;
        if (IsFreshCreateName(file)) {
            // Held by its creator until it has its real name: a live create keeps it.
            DeleteDiskFile(native);
            continue;
        }
        for (const auto& [extension, dataExtension] : companions) {
            if (!EndsWithNoCase(file, extension)) continue;
            // A second name of a file that lives on under another one, left by a move of a
            // table's files that was cut off, beside no data file of its own.
            struct stat st {};
            if (::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) {
                break;
            }
            const std::string owner =
                path_.str() + ApplyFileExtension(file.substr(0, file.size() - extension.size()),
                                                 data, dataExtension);
            if (!engine_->FileExists(owner, false)) DeleteStrayLink(native);
            break;
        }
    }
    TTableJournal::RemoveDeadGroupJournals(path_.str());
}

void TDataDirectory::RemoveDeadTemporaryTables() {
    if (readOnly_ || IsMemoryDatabase()) return;
    // Companions first, the data file last: while a data file is there GetTempTableName gives
    // its name to nobody, so no new table can take a name whose files are going.
    const std::string_view extensions[] = {engine_->TableIndexTempExtension.view(),
                                           engine_->TableBlobTempExtension.view(),
                                           engine_->TableDataTempExtension.view()};
    std::vector<std::string> stems;
    for (const std::string& file : engine_->GetFileNames(false, path_.str() + "*", true)) {
        for (const std::string_view extension : extensions) {
            if (extension.empty() || !EndsWithNoCase(file, extension)) continue;
            const std::string_view stem =
                std::string_view(file).substr(0, file.size() - extension.size());
            if (IsTemporaryTableStem(stem)) stems.emplace_back(stem);
            break;
        }
    }
    std::sort(stems.begin(), stems.end());
    stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
    const std::string_view data = engine_->TableDataExtension.view();
    for (const std::string& stem : stems) {
        // Only a table the engine marked as its own goes, and only when the process that marked
        // it is gone: a digit name alone may be a table of the user's.
        const std::string mark = TemporaryMarkName(stem);
        const int fd = OpenDeadMark(mark);
        if (fd < 0) continue;
        // A mark that names a target is a maintenance step's: RemoveKilledTemporaryTables
        // decides about it.
        std::string target;
        bool whole = ReadMark(fd, target) && target.empty();
        for (const std::string_view extension : extensions) {
            if (!whole) break;
            // Refused (EACCES) while any open holds the file, in this process too: then the
            // table is alive, and its other files and its mark stay.
            const std::string file = path_.str() + ApplyFileExtension(stem, data, extension);
            if (DeleteDiskFile(file)) continue;
            whole = errno == ENOENT;
        }
        if (whole) UnlinkNative(mark);
        ::close(fd);
    }
}

TDataDirectory::~TDataDirectory() {
    // The kept cursors are freed with the registered ones below; one handed in meanwhile (a
    // statement freed below lets its source cursors go) is freed at once.
    freeing_ = true;
    idleCursors_.clear();
    if (transactionActive_) {
        try {
            RollbackTransaction();
        } catch (const std::exception&) {
            // Freeing goes on: every table below drops its cached changes.
        }
    }
    while (!statements_.empty()) {
        TSafeObject* statement = statements_.back();
        statements_.pop_back();
        delete statement;
    }
    while (!cursors_.empty()) {
        TSafeObject* cursor = cursors_.back();
        cursors_.pop_back();
        delete cursor;
    }
    transTables_.clear();
    keptTables_.clear();
    while (!tables_.empty()) {
        try {
            FreeTable(tables_.size() - 1, true);
        } catch (const std::exception&) {
            tables_.pop_back();
        }
    }
    // After the tables: a result table's mark stands until its files went with its close.
    for (const auto& [mark, fd] : temporaryMarks_) {
        UnlinkNative(mark);
        ::close(fd);
    }
    temporaryMarks_.clear();
    locks_.reset();
    triggerDatabase_.reset();
    // The descriptors its tables' files kept after their last close go with the folder.
    if (!IsMemoryDatabase() && !path_.empty()) FreeKeptEngineFiles(*engine_, path_.view());
}

void TDataDirectory::AddCursor(TSafeObject* cursor) {
    cursors_.push_back(cursor);
}

void TDataDirectory::RemoveCursor(TSafeObject* cursor) {
    std::erase_if(idleCursors_, [cursor](const auto& idle) { return idle.second == cursor; });
    auto it = std::find(cursors_.begin(), cursors_.end(), cursor);
    if (it != cursors_.end()) cursors_.erase(it);
}

void TDataDirectory::KeepIdleCursor(std::string key, TSafeObject* cursor) noexcept {
    if (cursor == nullptr) return;
    if (freeing_) {
        delete cursor;
        return;
    }
    try {
        if (idleCursors_.size() >= kMaxIdleCursors) {
            TSafeObject* oldest = idleCursors_.front().second;
            idleCursors_.erase(idleCursors_.begin());
            delete oldest;
        }
        idleCursors_.emplace_back(std::move(key), cursor);
    } catch (...) {
        delete cursor;
    }
}

TSafeObject* TDataDirectory::TakeIdleCursor(std::string_view key) noexcept {
    for (auto it = idleCursors_.rbegin(); it != idleCursors_.rend(); ++it) {
        if (it->first != key) continue;
        TSafeObject* cursor = it->second;
        idleCursors_.erase(std::next(it).base());
        return cursor;
    }
    return nullptr;
}

void TDataDirectory::FreeIdleCursors() noexcept {
    while (!idleCursors_.empty()) {
        TSafeObject* cursor = idleCursors_.back().second;
        idleCursors_.pop_back();
        delete cursor;
    }
}

void TDataDirectory::AddQueryStatement(TSafeObject* statement) {
    statements_.push_back(statement);
}

void TDataDirectory::RemoveQueryStatement(TSafeObject* statement) {
    auto it = std::find(statements_.begin(), statements_.end(), statement);
    if (it != statements_.end()) statements_.erase(it);
}

void TDataDirectory::GetTableNames(std::vector<std::string>& list) const {
    list = engine_->GetFileNames(IsMemoryDatabase(),
                                 path_.str() + "*" + engine_->TableDataExtension.str(), false);
}

bool TDataDirectory::FindTable(std::string_view name, std::size_t& index) const {
    std::size_t low = 0;
    std::size_t high = tables_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int order = CompareTableName(*engine_, tables_[middle]->TableName().view(), name);
        if (order == 0) {
            index = middle;
            return true;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    index = low;
    return false;
}

void TDataDirectory::RemoveLeftTableFiles(std::string_view name) {
    if (readOnly_ || IsMemoryDatabase() || !IsSafeTableName(name)) return;
    std::size_t index = 0;
    if (FindTable(name, index)) return;
    const std::string key = TableNameKey(*engine_, name);
    const std::string_view data = engine_->TableDataExtension.view();
    const std::string dataFile = path_.str() + ApplyFileExtension(key, data, data);
    if (engine_->FileRegistered(dataFile, false) || DataFileMakesTable(dataFile)) return;
    const auto noTable = [&dataFile] { return !DataFileMakesTable(dataFile); };
    // The data file first: while it is held (a create in place) nothing else goes.
    if (DoesFileExist(dataFile) && !DeleteLeftoverDiskFile(dataFile, noTable)) return;
    for (const std::string_view extension :
         {engine_->TableIndexExtension.view(), engine_->TableBlobExtension.view()}) {
        const std::string file = path_.str() + ApplyFileExtension(key, data, extension);
        if (engine_->FileRegistered(file, false) || !DoesFileExist(file)) continue;
        DeleteLeftoverDiskFile(file, noTable);
    }
    if (!DoesFileExist(dataFile)) {
        TTableJournal::Remove(path_.str() + ApplyFileExtension(key, data, kJournalExtension));
    }
}

bool TDataDirectory::TableExists(std::string_view name, bool openOnly, bool temporary) const {
    if (!IsSafeTableName(name)) return false;
    std::size_t index = 0;
    if (FindTable(name, index)) return true;
    if (openOnly) return false;
    const std::string_view extension =
        temporary ? engine_->TableDataTempExtension.view() : engine_->TableDataExtension.view();
    const std::string fileName =
        ApplyFileExtension(TableNameKey(*engine_, name), extension, extension);
    const std::string file = path_.str() + fileName;
    if (!engine_->FileExists(file, IsMemoryDatabase())) return false;
    // On disk, a data file without its header (a create cut off, a file emptied) is no table;
    // a temporary table's name is taken by any file (GetTempTableName).
    if (IsMemoryDatabase() || temporary) return true;
    return engine_->FileRegistered(file, false) || DataFileMakesTable(file);
}

std::string TDataDirectory::GetTempTableName() const {
    const std::string digits = TDataEngine::TempNameDigits();
    if (digits != tempNameDigits_) {
        tempNameDigits_ = digits;
        tempNameFrom_ = 0;
    }
    // The first free counter from where the last search ended (every counter below it was
    // taken then, or freed since, which moved it back), so that a thousand results open at once
    // do not make each new name step over all of them; then, for names that other processes
    // freed meanwhile, the counters below it.
    const std::uint32_t start = tempNameFrom_;
    for (std::uint32_t step = 0; step < kTempNameCounterLimit; ++step) {
        const std::uint32_t counter = (start + step) % kTempNameCounterLimit;
        std::string name =
            TDataEngine::TempNameCandidate(digits, counter, engine_->TableDataExtension.view());
        if (TableExists(name, false, true)) continue;
        // A name marked for a step under way (an index copy has no data file) is taken too, and
        // so is one whose index or BLOB file is there (a table being made or deleted by another
        // process, whose data file is not there yet or any more).
        if (!IsMemoryDatabase()) {
            const std::string mark = TemporaryMarkName(name);
            struct stat st {};
            if (!mark.empty() && ::lstat(mark.c_str(), &st) == 0) continue;
            const std::string stem = path_.str() + TableNameKey(*engine_, name);
            if (engine_->FileExists(stem + engine_->TableIndexTempExtension.str(), false) ||
                engine_->FileExists(stem + engine_->TableBlobTempExtension.str(), false)) {
                continue;
            }
        }
        tempNameFrom_ = counter;
        return name;
    }
    engine_->RaiseError(KESTRA_DATABASEFULL, {.Database = GetName()});
}

void TDataDirectory::NoteTemporaryNameFree(std::string_view name) noexcept {
    // The table's name, trimmed and without the data extension, is the digits and a counter.
    name = Trimmed(name);
    const std::string_view extension = engine_->TableDataExtension.view();
    if (name.size() > extension.size() &&
        CompareShortText(name.substr(name.size() - extension.size()), extension) == 0) {
        name.remove_suffix(extension.size());
    }
    if (tempNameDigits_.empty() || !name.starts_with(tempNameDigits_)) return;
    const std::string_view counterText = name.substr(tempNameDigits_.size());
    std::uint32_t counter = 0;
    const auto [end, error] =
        std::from_chars(counterText.data(), counterText.data() + counterText.size(), counter);
    if (error != std::errc() || end != counterText.data() + counterText.size() ||
        counterText.empty() || (counterText.size() > 1 && counterText.front() == '0')) {
        return;
    }
    if (counter < tempNameFrom_) tempNameFrom_ = counter;
}

void TDataDirectory::RaiseTableError(TEngineErrorCode code, std::string_view tableName) const {
    const std::string database = GetName();
    engine_->RaiseError(code, {.Database = database, .Table = tableName});
}

void TDataDirectory::CheckWritable(std::string_view tableName) const {
    if (readOnly_) RaiseTableError(KESTRA_OSEACCES, tableName);
}

std::array<std::uint8_t, kFileHeaderSize> TDataDirectory::ReadDataHeaderImage(
    std::string_view tableName) const {
    CheckTableName(tableName);
    const std::string_view extension = engine_->TableDataExtension.view();
    TEngineFile file(*engine_);
    file.SetFileName(path_.str() + ApplyFileExtension(tableName, extension, extension));
    file.InMemory = IsMemoryDatabase();
    file.ReadOnly = true;
    std::array<std::uint8_t, kFileHeaderSize> image{};
    file.Open();  // the destructor closes the file on every path
    {
        TEngineFileAccess access(file);
        file.Seek(kSeekFromBeginning, 0);
        file.Read(image.data(), static_cast<std::int32_t>(image.size()), false);
    }
    file.Close();
    return image;
}

void TDataDirectory::CheckTableName(std::string_view name) const {
    if (!IsSafeTableName(name)) RaiseTableError(KESTRA_OSEACCES, name);
}

std::size_t TDataDirectory::IndexOfTable(const TDataTable* table) const {
    for (std::size_t i = 0; i < tables_.size(); ++i) {
        if (tables_[i].get() == table) return i;
    }
    return tables_.size();
}

void TDataDirectory::InsertTable(std::unique_ptr<TDataTable> table) {
    std::size_t index = 0;
    FindTable(table->TableName().view(), index);
    tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(index), std::move(table));
}

void TDataDirectory::FreeTable(std::size_t index, bool discard, bool keepCeilings) {
    tables_[index]->CloseTableFiles(discard, true);
    UnlistTable(index, keepCeilings).reset();
}

std::unique_ptr<TDataTable> TDataDirectory::UnlistTable(std::size_t index, bool keepCeilings) {
    TDataTable* table = tables_[index].get();
    if (keepCeilings) {
        const TSequenceCeilings& ceilings = table->DataFile().SequenceCeilings();
        ForgetKeptCeilings(table->TableName().view());
        if (ceilings.RecordId >= 0 || ceilings.AutoInc >= 0) {
            keptCeilings_.emplace_back(table->TableName().str(), ceilings);
        }
    }
    auto inTransaction = std::find(transTables_.begin(), transTables_.end(), table);
    if (inTransaction != transTables_.end()) transTables_.erase(inTransaction);
    std::unique_ptr<TDataTable> unlisted = std::move(tables_[index]);
    tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(index));
    NoteTemporaryNameFree(unlisted->TableName().view());
    // A result table's files went with its close: its mark goes too.
    if (unlisted->Temporary() && !TableExists(unlisted->TableName().view(), false, true)) {
        ReleaseTemporaryMark(unlisted->TableName().view());
    }
    return unlisted;
}

bool TDataDirectory::KeepClosedTable(std::size_t index) {
    if (readOnly_ || !tables_[index]->CloseKeepingCaches()) return false;
    std::unique_ptr<TDataTable> kept = UnlistTable(index, true);
    if (keptTables_.size() >= kMaxKeptTables) keptTables_.erase(keptTables_.begin());
    keptTables_.push_back(std::move(kept));
    return true;
}

std::unique_ptr<TDataTable> TDataDirectory::ReopenKeptTable(std::string_view name, bool verify) {
    for (auto it = keptTables_.begin(); it != keptTables_.end(); ++it) {
        if (CompareTableName(*engine_, (*it)->TableName().view(), name) != 0) continue;
        std::unique_ptr<TDataTable> table = std::move(*it);
        keptTables_.erase(it);
        // Named as this open names it, as a new object would be.
        table->SetTableName(Trimmed(name));
        if (readOnly_ || !table->ReopenKept(verify)) return nullptr;
        // The object's data file still knows its ceilings.
        DropKeptCeilings(name);
        return table;
    }
    return nullptr;
}

TSequenceCeilings TDataDirectory::TakeKeptCeilings(std::string_view name) {
    for (auto it = keptCeilings_.begin(); it != keptCeilings_.end(); ++it) {
        if (CompareTableName(*engine_, it->first, name) != 0) continue;
        TSequenceCeilings ceilings = it->second;
        keptCeilings_.erase(it);
        return ceilings;
    }
    return {};
}

void TDataDirectory::DropKeptCeilings(std::string_view name) {
    for (auto it = keptCeilings_.begin(); it != keptCeilings_.end(); ++it) {
        if (CompareTableName(*engine_, it->first, name) != 0) continue;
        keptCeilings_.erase(it);
        return;
    }
}

void TDataDirectory::ForgetKeptCeilings(std::string_view name) {
    std::erase_if(keptCeilings_, [&](const auto& kept) {
        return CompareTableName(*engine_, kept.first, name) == 0;
    });
    std::erase_if(keptTables_, [&](const auto& kept) {
        return CompareTableName(*engine_, kept->TableName().view(), name) == 0;
    });
}

void TDataDirectory::CloseFilesForChange(TDataTable& table) {
    if (!keepTablesOpen_) return;
    keepTablesOpen_ = false;
    try {
        table.CloseTableFiles(false, true);
    } catch (...) {
        keepTablesOpen_ = true;
        throw;
    }
    keepTablesOpen_ = true;
}

TDataTable& TDataDirectory::TableForFileChange(std::size_t index) {
    TDataTable& table = *tables_[index];
    if (table.OpenCount() > 0) RaiseTableError(KESTRA_OSEACCES, table.GetName());
    CloseFilesForChange(table);
    return table;
}

std::unique_ptr<TDataTable> TDataDirectory::FilesOfUnlistedTable(std::string_view name) {
    std::unique_ptr<TDataTable> files = MakeDataTable(*this);
    files->SetTableName(Trimmed(name));
    files->SetReadOnly(readOnly_);
    return files;
}

TDataTable* TDataDirectory::CreateTable(std::string_view name, const TTableDefinition& definition,
                                        bool temporary, bool stayOpen) {
    CheckWritable(name);
    CheckTableName(name);
    ForgetKeptCeilings(name);
    std::size_t index = 0;
    TDataTable* table = nullptr;
    std::unique_ptr<TDataTable> made;
    if (FindTable(name, index)) {
        table = tables_[index].get();
        if (table->OpenCount() > 0 || table->InTransaction()) {
            RaiseTableError(KESTRA_OSEACCES, table->GetName());
        }
    } else {
        made = MakeDataTable(*this);
        made->SetTableName(Trimmed(name));
        made->SetDisplayName(Trimmed(name));
        made->SetReadOnly(readOnly_);
        table = made.get();
    }
    table->SetExclusive(true);
    table->SetTemporary(temporary);
    // A table whose files go when it is closed is marked as the engine's own: the sweep of the
    // private folder removes a killed process's such tables by their marks, never a table by
    // its name alone.
    const bool marked = temporary && stayOpen;
    if (marked) MarkResultTable(name);
    try {
        table->CreateTableFiles(definition, stayOpen);  // a new object is freed by made
    } catch (...) {
        if (marked) ReleaseTemporaryMark(name);
        throw;
    }
    // The names on the disk: the files, flushed at the table's close, then make a table that a
    // power loss keeps (until then a data file without its header is no table). A create whose
    // names cannot be flushed is reported with its files gone.
    if (!temporary) {
        try {
            FlushNames(*this, name);
        } catch (...) {
            try {
                table->CloseTableFiles(true, false);
                table->DeleteTableFiles();
            } catch (const std::exception&) {
                // The flush's failure is the one reported.
            }
            throw;
        }
    }
    if (made != nullptr) InsertTable(std::move(made));
    return table;
}

TDataTable* TDataDirectory::OpenTable(std::string_view name, std::string_view messageName,
                                      const TTableOpenOptions& options) {
    CheckTableName(name);
    const bool load = options.VerifyHeaders;
    const bool attach = options.Attach;
    const bool exclusive = options.Exclusive;
    const bool temporary = options.Temporary;
    const bool countsUse = options.NaturalOrder == options.PrivateResult;
    const bool joins = transactionActive_ && !restricted_ && !options.NaturalOrder;
    std::size_t index = 0;
    if (FindTable(name, index)) {
        TDataTable* table = tables_[index].get();
        if (attach) return table;
        if (table->OpenCount() > 0 || table->InTransaction() || keepTablesOpen_) {
            if ((table->Exclusive() || exclusive) &&
                (table->OpenCount() > 0 || !table->InTransaction())) {
                RaiseTableError(KESTRA_OSEACCES, table->GetName());
            }
            table->OpenTableFiles(false, load);
            if (countsUse) table->AddReference();
        } else {
            table->SetExclusive(exclusive);
            table->SetTemporary(temporary);
            table->OpenTableFiles(false, load);
            if (countsUse) table->AddReference();
            if (joins) table->StartTransaction();
        }
        // An exclusive user may change the descriptors in place: copies kept of them go stale.
        if (exclusive) table->DataFile().NoteDescriptorsMayChange();
        return table;
    }
    std::unique_ptr<TDataTable> made;
    if (!attach && !exclusive && !temporary && !keptTables_.empty()) {
        made = ReopenKeptTable(name, load);
        if (made != nullptr) made->SetDisplayName(messageName);
    }
    if (made == nullptr) {
        made = MakeDataTable(*this);
        made->SetTableName(Trimmed(name));
        made->SetDisplayName(messageName);
        made->SetExclusive(exclusive);
        made->SetTemporary(temporary);
        made->SetReadOnly(readOnly_);
        made->DataFile().AdoptSequenceCeilings(TakeKeptCeilings(name));
        made->OpenTableFiles(attach, load);
    }
    try {
        if (joins) made->StartTransaction();
    } catch (...) {
        try {
            made->Rollback();
            made->CloseTableFiles(true, attach);
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        throw;
    }
    if (!attach && countsUse) made->AddReference();
    TDataTable* table = made.get();
    InsertTable(std::move(made));
    return table;
}

void TDataDirectory::CloseTable(TDataTable* table, const TTableCloseOptions& options) {
    const bool discard = options.Discard;
    const std::size_t index = IndexOfTable(table);
    if (index == tables_.size()) {
        const std::string name = table != nullptr ? table->GetName() : std::string();
        RaiseTableError(KESTRA_OSENOENT, name);
    }
    if (options.Attach) {
        table->CloseTableFiles(discard, true);
        if (table->OpenCount() > 0) return;
        FreeTable(index, discard);
        return;
    }
    // The last user's close of a shared table may keep its object with its caches instead (a
    // shared table holds no cached change between operations, so a discarding close has none to
    // drop: CloseKeepingCaches checks).
    if (table->OpenCount() == 1 && !keepTablesOpen_ && KeepClosedTable(index)) {
        return;
    }
    if (table->OpenCount() > 0) table->CloseTableFiles(discard, false);
    if (table->OpenCount() > 0 || table->InTransaction() ||
        (keepTablesOpen_ && !table->Exclusive())) {
        if (options.NaturalOrder == options.PrivateResult) table->ReleaseReference();
        return;
    }
    FreeTable(index, discard, true);
}

void TDataDirectory::RenameTable(std::string_view oldName, TDataDirectory* target,
                                 std::string_view newName) {
    if (target == nullptr) target = this;
    CheckWritable(oldName);
    target->CheckWritable(newName);
    CheckTableName(oldName);
    CheckTableName(newName);
    ForgetKeptCeilings(oldName);
    target->ForgetKeptCeilings(newName);
    std::size_t index = 0;
    if (!FindTable(oldName, index)) {
        FilesOfUnlistedTable(oldName)->RenameTableFiles(*target, Trimmed(newName), false);
        FlushMovedNames(*target, oldName, newName);
        ReleaseTemporaryMark(oldName);
        return;
    }
    TDataTable* table = tables_[index].get();
    if (table->OpenCount() > 0) RaiseTableError(KESTRA_OSEACCES, table->GetName());
    std::size_t other = 0;
    if (target == this && FindTable(newName, other) && other != index) {
        RaiseTableError(KESTRA_OSEACCES, tables_[other]->GetName());
    }
    TableForFileChange(index);
    table->RenameTableFiles(*target, Trimmed(newName), false);
    FlushMovedNames(*target, oldName, newName);
    ReleaseTemporaryMark(oldName);
    table->SetTableName(Trimmed(newName));
    table->SetDisplayName(Trimmed(newName));
    std::unique_ptr<TDataTable> moved = std::move(tables_[index]);
    tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(index));
    if (target == this) {
        InsertTable(std::move(moved));
    } else {
        // Its files now live in the other folder: this directory no longer has the table.
        auto inTransaction = std::find(transTables_.begin(), transTables_.end(), moved.get());
        if (inTransaction != transTables_.end()) transTables_.erase(inTransaction);
        try {
            moved->CloseTableFiles(true, true);
        } catch (const std::exception&) {
            // The files were renamed; nothing of the old name is left to close.
        }
    }
}

void TDataDirectory::DeleteTable(std::string_view name) {
    CheckWritable(name);
    CheckTableName(name);
    ForgetKeptCeilings(name);
    std::size_t index = 0;
    if (!FindTable(name, index)) {
        FilesOfUnlistedTable(name)->DeleteTableFiles();
        FlushNames(*this, name);
        ReleaseTemporaryMark(name);
        return;
    }
    TableForFileChange(index).DeleteTableFiles();
    ReleaseTemporaryMark(name);
    FreeTable(index, true);
    FlushNames(*this, name);
}

std::array<std::string, 3> TDataDirectory::TableFileNames(std::string_view name,
                                                          bool backup) const {
    const std::string_view data = engine_->TableDataExtension.view();
    const std::string base = path_.str();
    const std::string_view table = Trimmed(name);
    if (backup) {
        return {base + ApplyFileExtension(table, data, engine_->TableDataBackupExtension.view()),
                base + ApplyFileExtension(table, data, engine_->TableIndexBackupExtension.view()),
                base + ApplyFileExtension(table, data, engine_->TableBlobBackupExtension.view())};
    }
    return {base + ApplyFileExtension(table, data, data),
            base + ApplyFileExtension(table, data, engine_->TableIndexExtension.view()),
            base + ApplyFileExtension(table, data, engine_->TableBlobExtension.view())};
}

void TDataDirectory::RenameTableToBackup(std::string_view name) {
    CheckWritable(name);
    CheckTableName(name);
    ForgetKeptCeilings(name);
    std::size_t index = 0;
    if (!FindTable(name, index)) {
        FilesOfUnlistedTable(name)->RenameTableFiles(*this, Trimmed(name), true);
        FlushNames(*this, name);
        return;
    }
    TableForFileChange(index).RenameTableFiles(*this, Trimmed(name), true);
    // Its files carry the backup names now: the table of this name is gone.
    FreeTable(index, true);
    FlushNames(*this, name);
}

void TDataDirectory::RestoreTableFromBackup(std::string_view name) {
    CheckWritable(name);
    CheckTableName(name);
    ForgetKeptCeilings(name);
    const bool inMemory = IsMemoryDatabase();
    const std::array<std::string, 3> backups = TableFileNames(name, true);
    const std::array<std::string, 3> tables = TableFileNames(name, false);
    std::size_t index = 0;
    if (FindTable(name, index) || !engine_->FileExists(backups[0], inMemory)) {
        RaiseTableError(KESTRA_OSEACCES, name);
    }
    for (const std::string& file : tables) {
        if (engine_->FileExists(file, inMemory)) RaiseTableError(KESTRA_OSEACCES, name);
    }
    // The index and BLOB files first, the data file (which makes the table) last.
    const std::size_t order[] = {1, 2, 0};
    std::vector<std::size_t> moved;
    for (std::size_t i : order) {
        if (!engine_->FileExists(backups[i], inMemory)) continue;
        const std::int32_t result = RenameEngineFile(*engine_, backups[i], inMemory, tables[i]);
        if (result < 0) {
            for (auto back = moved.rbegin(); back != moved.rend(); ++back) {
                RenameEngineFile(*engine_, tables[*back], inMemory, backups[*back]);
            }
            RaiseTableError(static_cast<TEngineErrorCode>(-result), name);
        }
        moved.push_back(i);
    }
    FlushNames(*this, name);
}

void TDataDirectory::DeleteTableBackup(std::string_view name) {
    CheckWritable(name);
    CheckTableName(name);
    const bool inMemory = IsMemoryDatabase();
    for (const std::string& file : TableFileNames(name, true)) {
        if (!engine_->FileExists(file, inMemory)) continue;
        const std::int32_t result = DeleteEngineFile(*engine_, file, inMemory);
        if (result < 0) RaiseTableError(static_cast<TEngineErrorCode>(-result), name);
    }
}

// ---- Transactions ----

void TDataDirectory::StartTransaction(const std::vector<std::string>& tableNames) {
    if (readOnly_ || transactionActive_) return;
    if (!tableNames.empty()) {
        restricted_ = true;
        std::vector<std::string> keys;
        for (const std::string& listed : tableNames) {
            std::string key = TableNameKey(*engine_, listed);
            if (key.size() > kMaxTableNameLength) key.resize(kMaxTableNameLength);
            keys.push_back(std::move(key));
        }
        try {
            for (const std::string& key : keys) {
                std::size_t index = 0;
                if (!FindTable(key, index))
                    OpenTable(key, key, {.VerifyHeaders = true, .Attach = true});
            }
            transTables_.clear();
            for (const auto& table : tables_) {
                const bool listed = std::any_of(keys.begin(), keys.end(), [&](const auto& key) {
                    return CompareTableName(*engine_, table->TableName().view(), key) == 0;
                });
                if (listed) transTables_.push_back(table.get());
            }
            std::stable_sort(transTables_.begin(), transTables_.end(),
                             [](const TDataTable* a, const TDataTable* b) {
                                 return CompareTableLockSlots(*a, *b) < 0;
                             });
            for (TDataTable* table : transTables_) table->StartTransaction();
        } catch (...) {
            for (auto it = transTables_.rbegin(); it != transTables_.rend(); ++it) {
                try {
                    (*it)->Rollback();
                } catch (const std::exception&) {
                    // Every table is rolled back; the first failure is the one reported.
                }
            }
            transTables_.clear();
            restricted_ = false;
            try {
                ReleaseUnusedTables();
            } catch (const std::exception&) {
                // As above.
            }
            throw;
        }
    } else {
        restricted_ = false;
        locks_->DirectoryTransLock();
        try {
            for (const auto& table : tables_) table->StartTransaction();
        } catch (...) {
            for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) {
                try {
                    (*it)->Rollback();
                } catch (const std::exception&) {
                    // As above.
                }
            }
            try {
                locks_->DirectoryTransUnlock();
            } catch (const std::exception&) {
                // As above.
            }
            throw;
        }
    }
    transactionActive_ = true;
}

void TDataDirectory::CommitTransaction(bool flushToDisk, bool end) {
    if (readOnly_ || !transactionActive_) return;
    // The tables commit one after another, each keeping what its writes overwrote until all
    // have: when one fails part-way (it puts its own files back), the ones before it are put
    // back too, so the files hold nothing of the transaction. A table that could not get its
    // write lock keeps its transaction, and the ones before it stay committed.
    std::vector<TDataTable*> committed;
    // Several tables commit as one: a group journal stands in each table's journal until every
    // table committed, and its deletion is the transaction's commit point. Meanwhile every
    // table's write lock stays held, so that no one reads a table of the transaction before all
    // are whole.
    std::vector<TDataTable*> group;
    std::vector<TDataTable*> enrolled = transTables_;
    if (!restricted_) {
        enrolled.clear();
        for (const auto& table : tables_) enrolled.push_back(table.get());
    }
    // A table holding part of a failed write refuses before any table commits: the
    // transaction stays whole, for a rollback.
    for (TDataTable* table : enrolled) table->CheckCommittable();
    for (TDataTable* table : enrolled) {
        if (table->InTransaction() && !table->ReadOnly() && !table->JournalFileName().empty()) {
            group.push_back(table);
        }
    }
    std::string groupJournal;
    if (group.size() > 1) groupJournal = TTableJournal::MakeGroupJournal(path_.str(), GetName());
    struct TGroupEnd {
        std::vector<TDataTable*>& tables;
        std::string& journal;
        ~TGroupEnd() { Done(); }
        // Before tables may be freed (the end of the commit), and on every way out.
        void Done() noexcept {
            for (TDataTable* table : tables) {
                table->SetJournalGroup({});
                try {
                    table->ReleaseCommitWriteLock();
                } catch (const std::exception&) {
                    // The commit's outcome is the one reported.
                }
            }
            // After a failure the group journal goes once every table was put back; a table
            // journal still there is replayed by the next user only while it stays.
            bool putBack = !journal.empty();
            for (TDataTable* table : tables) {
                if (putBack && TTableJournal::Exists(table->JournalFileName())) putBack = false;
            }
            TTableJournal::ReleaseGroupJournal(journal, putBack);
            tables.clear();
            journal.clear();
        }
    } groupEnd{group, groupJournal};
    // The write lock is held until the journal went (the commit point): a user that took it in
    // between would find the journal and put the committed files back.
    for (TDataTable* table : group) {
        if (!groupJournal.empty()) {
            table->SetJournalGroup(groupJournal);
            table->DropSpareJournal();
        }
        table->TakeCommitWriteLock();
    }
    const auto commitAll = [&](auto first, auto last) {
        struct TForget {
            std::vector<TDataTable*>& tables;
            ~TForget() {
                for (TDataTable* table : tables) {
                    table->ForgetCommit();
                    table->SetKeepCommitWrites(false);
                }
            }
        } forget{committed};
        for (auto it = first; it != last; ++it) {
            TDataTable* table = &**it;
            const bool was = table->InTransaction();
            table->SetKeepCommitWrites(was);
            try {
                table->Commit(flushToDisk, end);
            } catch (...) {
                table->SetKeepCommitWrites(false);
                if (was && !table->InTransaction()) {
                    for (TDataTable* earlier : committed) {
                        try {
                            earlier->UndoCommit(flushToDisk);
                        } catch (const std::exception&) {
                            // The commit's failure is the one reported.
                        }
                    }
                }
                throw;
            }
            if (was) committed.push_back(table);
        }
        // The commit point of the group (TForget then deletes the tables' journals), or of the
        // one table on disk: its journal made void on the disk, which a commit that flushes
        // (asked to, or with ForceBufferFlush) reaches before it returns. When it does not reach
        // the disk (the group journal is back, the void head made whole again) the tables are
        // put back, so that the failure reported leaves nothing.
        try {
            if (!groupJournal.empty()) {
                TTableJournal::DeleteGroupJournal(groupJournal, GetName(), flushToDisk);
                groupJournal.clear();
            } else {
                for (TDataTable* table : committed) table->MakeCommitDurable();
            }
        } catch (...) {
            for (TDataTable* table : committed) {
                try {
                    table->UndoCommit(flushToDisk);
                } catch (const std::exception&) {
                    // The flush's failure is the one reported.
                }
            }
            throw;
        }
    };
    try {
        if (restricted_) {
            commitAll(transTables_.rbegin(), transTables_.rend());
        } else {
            locks_->DirectoryWriteLock();
            try {
                commitAll(tables_.rbegin(), tables_.rend());
            } catch (...) {
                try {
                    locks_->DirectoryWriteUnlock();
                } catch (const std::exception&) {
                    // The commit's failure is the one reported.
                }
                throw;
            }
            locks_->DirectoryWriteUnlock();
            if (end) locks_->DirectoryTransUnlock();
        }
    } catch (...) {
        groupEnd.Done();
        EndEmptiedTransaction();
        throw;
    }
    groupEnd.Done();
    if (!end) return;
    transactionActive_ = false;
    restricted_ = false;
    transTables_.clear();
    ReleaseUnusedTables();
}

void TDataDirectory::EndEmptiedTransaction() noexcept {
    // A table that could not get its write lock keeps its transaction (a commit may be tried
    // again); when every table left it (its files put back), so does the database.
    const auto inTransaction = [](const TDataTable* table) { return table->InTransaction(); };
    if (restricted_ ? std::any_of(transTables_.begin(), transTables_.end(), inTransaction)
                    : std::any_of(tables_.begin(), tables_.end(),
                                  [&](const auto& table) { return inTransaction(table.get()); })) {
        return;
    }
    try {
        RollbackTransaction();
    } catch (const std::exception&) {
        // The commit's failure is the one reported.
    }
}

void TDataDirectory::RollbackTransaction() {
    if (readOnly_ || !transactionActive_) return;
    std::exception_ptr failure;
    const auto rollBack = [&failure](TDataTable* table) {
        try {
            table->Rollback();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    if (restricted_) {
        for (auto it = transTables_.rbegin(); it != transTables_.rend(); ++it) rollBack(*it);
    } else {
        for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) rollBack(it->get());
        try {
            locks_->DirectoryTransUnlock();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    transactionActive_ = false;
    restricted_ = false;
    transTables_.clear();
    ReleaseUnusedTables();
    if (failure) std::rethrow_exception(failure);
}

void TDataDirectory::CommitActiveTransaction() {
    if (transactionActive_) CommitTransaction(true, true);
}

void TDataDirectory::ReleaseUnusedTables() {
    for (std::size_t i = tables_.size(); i-- > 0;) {
        if (i >= tables_.size()) continue;
        TDataTable* table = tables_[i].get();
        if (table->OpenCount() == 0) CloseTable(table, {.Discard = true});
    }
}

}  // namespace engine::storage
