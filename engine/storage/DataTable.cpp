// The table object (see DataTable.h): the table's files, its change detection, its locks, its
// transactions and the decision when buffers are written and flushed to the disk.
//
// Every operation that can fail part-way restores a consistent state before the error passes
// on: an open closes the files again, a create deletes the files it made, a commit drops the
// cached changes it could not write. Lock releases on the way out of a failure never hide the
// first error.
#include "engine/storage/DataTable.h"

#include <array>
#include <chrono>
#include <exception>
#include <thread>

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/FileLayer.h"
#include "engine/storage/LockFile.h"
#include "engine/storage/OsServices.h"
#include "engine/storage/Support.h"
#include "platform/core/Assert.h"
#include "platform/core/LittleEndian.h"

namespace engine::storage {

namespace {

// Runs a release step on a way out, keeping the first failure for the caller.
template <class Step>
void Attempt(std::exception_ptr& failure, Step step) noexcept {
    try {
        step();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
}

std::string FileNamePart(std::string_view name) {
    const std::string normal = NormalizeSlashes(name);
    const std::size_t slash = normal.find_last_of('/');
    return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

}  // namespace

// ---- Construction ----

TDataTable::TDataTable(TDataDirectory* directory)
    : directory_(directory),
      engine_(directory != nullptr ? directory->Engine() : CurrentEngine()),
      databaseName_(directory != nullptr ? directory->GetName() : std::string()) {
    heldLocks_.SetSize(kInitialRecordLockRoom);
    deferredLocks_.SetSize(kInitialRecordLockRoom);
    unseenLocks_.SetSize(kInitialRecordLockRoom);
    semaphores_.SetSize(static_cast<std::int32_t>(kSemaphoreCount));
    dataFile_ = std::make_unique<TDataFile>(engine_, this);
    indexFile_ = std::make_unique<TIndexFile>(engine_, this);
    blobFile_ = std::make_unique<TBlobFile>(engine_, this);
    indexFile_->SetFieldSource([this]() -> std::span<const TFieldDescriptor> {
        return std::span<const TFieldDescriptor>(dataFile_->Descriptors());
    });
    for (TBufferedFile* file : OwnFiles()) file->SetWriteGuard(&journalGuard_);
}

TDataTable::~TDataTable() {
    CloseFilesQuietly();
}

// ---- Opening and closing ----

void TDataTable::OpenIndexFile() {
    try {
        indexFile_->Open();
        return;
    } catch (const EKESTRAEngineError& error) {
        const TEngineErrorCode code = error.ErrorCode();
        const bool missing = code == KESTRA_OSENOENT;
        // An index file always holds its header and descriptor area: a shorter one was cut off
        // (or never finished) and holds nothing worth keeping.
        const bool cutOff = code == KESTRA_READERR && indexFile_->IsOpen() &&
                            indexFile_->GetSize() < static_cast<std::int64_t>(kIndexPageAreaStart);
        indexFile_->Close();
        const bool readOnly = readOnly_ || dataFile_->ReadOnly || dataFile_->ReadOnlyAttribute();
        if (!(missing || cutOff) || readOnly) throw;
    }
    // Made anew only while no one else holds the file: the create is refused when the name is
    // open anywhere, in this process or another.
    try {
        indexFile_->CreateFile();
    } catch (const EKESTRAEngineError&) {
        indexFile_->Close();
        // Someone else holds it (perhaps making it anew right now): it may open by now.
        try {
            indexFile_->Open();
            return;
        } catch (const EKESTRAEngineError&) {
            indexFile_->Close();
            throw;
        }
    }
    journalOff_ = true;
    struct TJournalOn {
        bool& off;
        ~TJournalOn() { off = false; }
    } journalOn{journalOff_};
    try {
        // What a valid empty index file holds, written while the file is still held here: the
        // default primary index and the empty text index. Another process may open and verify
        // the file as soon as it is closed below.
        indexFile_->SetPrimaryIndex(MakeDefaultPrimaryIndex());
        indexFile_->SetIndexDef(static_cast<int>(kTextIndexSlot), MakeTextIndexDescriptor());
        indexFile_->WriteHeader(true);
        indexFile_->WriteDescriptors(true);
        indexFile_->Flush();
    } catch (...) {
        indexFile_->Close();
        throw;
    }
    indexFile_->Close();
    indexRecreated_ = true;
    indexFile_->Open();
}

void TDataTable::OpenTableFiles(bool doNotCount, bool verify) {
    if (!doNotCount) ++openCount_;
    if (filesOpen_) {
        // A close that could not write its changes left them cached: they are written before
        // anyone reads the files.
        if (closeUnwritten_) {
            try {
                FlushBuffers({.FlushToDisk = true});
            } catch (...) {
                if (!doNotCount && openCount_ > 0) --openCount_;
                throw;
            }
        }
        return;
    }
    indexRecreated_ = false;
    filesOpen_ = true;
    try {
        SetFileNames(true);
        dataFile_->Open();
        indexFile_->SetPageSize(dataFile_->GetIndexPageSize());
        OpenIndexFile();
        if (HasBlobFields()) {
            blobFile_->SetBlockSize(dataFile_->GetBlobBlockSize());
            blobFile_->Open();
        }
        bool attribute = dataFile_->ReadOnlyAttribute() || indexFile_->ReadOnlyAttribute();
        bool readOnlyFile = dataFile_->ReadOnly || indexFile_->ReadOnly;
        if (blobFile_->IsOpen()) {
            attribute = attribute || blobFile_->ReadOnlyAttribute();
            readOnlyFile = readOnlyFile || blobFile_->ReadOnly;
        }
        if (attribute) unlockable_ = true;
        if (attribute || readOnlyFile) readOnly_ = true;
        if (!exclusive_ && !unlockable_ && !readOnly_ && directory_ != nullptr &&
            directory_->Locks() != nullptr) {
            lockSlot_ = &directory_->Locks()->RegisterTableInLockFile(tableName_.view());
            GuardFilesAgainstCuts(true);
        }
        // A writer that stopped within a write period left its journal: the files are put back
        // before anything of them is read. The index file's open read its header and
        // descriptors as the writer left them (a dropped index, say): they are read again.
        if (RecoverJournal()) {
            indexFile_->DropAllBuffers();
            indexFile_->ReadHeader();
            indexFile_->ReadDescriptors();
        }
        const bool locked = lockSlot_ != nullptr && lockSlot_->ReadLock();
        std::exception_ptr failure;
        Attempt(failure, [&] {
            ReadHeaders();
            if (verify) {
                VerifyHeaders();
                verifiedHeader_ = dataFile_->SequenceCeilings().Header;
                headersVerified_ = true;
            }
        });
        if (locked) Attempt(failure, [&] { lockSlot_->ReadUnlock(); });
        if (failure) std::rethrow_exception(failure);
    } catch (...) {
        CloseFilesQuietly();
        if (!doNotCount && openCount_ > 0) --openCount_;
        throw;
    }
    VELANTRISK_CHECK_INVARIANTS(*this);
}

template <class TVisit>
void TDataTable::ForEachGuardedFile(TVisit&& visit) {
    if (lockSlot_ == nullptr) return;
    for (TEngineFile* file : {static_cast<TEngineFile*>(dataFile_.get()),
                              static_cast<TEngineFile*>(indexFile_.get()),
                              static_cast<TEngineFile*>(blobFile_.get())}) {
        TBaseFile* shared = file->IsOpen() ? file->SharedFile() : nullptr;
        if (shared != nullptr) visit(*shared);
    }
}

void TDataTable::GuardFilesAgainstCuts(bool on) noexcept {
    if (lockSlot_ == nullptr) return;
    TCutGuard* const guard = &lockSlot_->CutGuard();
    // The headers (the data header every read lock reads for the change counter, the others a
    // kept object's reopen compares) are never cut.
    ForEachGuardedFile([&](TBaseFile& shared) {
        if (on) {
            shared.AddCutGuardOverPrefix(guard, static_cast<std::int64_t>(kFileHeaderSize));
        } else {
            shared.RemoveCutGuard(guard);
        }
    });
}

void TDataTable::CloseFilesQuietly() noexcept {
    if (!filesOpen_) return;
    std::exception_ptr ignored;
    GuardFilesAgainstCuts(false);
    Attempt(ignored, [&] { ReleaseAllLocks(); });
    DropSpareJournalAtClose();
    Attempt(ignored, [&] { indexFile_->Close(); });
    Attempt(ignored, [&] { blobFile_->Close(); });
    Attempt(ignored, [&] { dataFile_->Close(); });
    // A period cut short keeps its journal on disk for the next user.
    journal_.Abandon();
    lockSlot_ = nullptr;
    password_.reset();
    inTransaction_ = false;
    transactionUnsound_ = false;
    restrictedTransaction_ = false;
    indexRecreated_ = false;
    written_ = false;
    unflushed_ = false;
    closeUnwritten_ = false;
    filesOpen_ = false;
}

void TDataTable::ReleaseAllLocks() {
    std::exception_ptr failure;
    Attempt(failure, [&] { ReleaseRecordLocks(false); });
    Attempt(failure, [&] { ReleaseRecordLocks(true); });
    Attempt(failure, [&] { ReleaseSemaphores(); });
    if (lockSlot_ != nullptr) {
        Attempt(failure, [&] { lockSlot_->ReadUnlock(); });
        if (lockSlot_->WriteLocked()) {
            Attempt(failure, [&] { lockSlot_->WriteUnlock(!inTransaction_); });
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void TDataTable::CloseTableFiles(bool forced, bool doNotCount) {
    if (!filesOpen_) return;
    if (!doNotCount && openCount_ > 0) --openCount_;
    if (inTransaction_) return;
    if (directory_ != nullptr && directory_->KeepTablesOpen() && !doNotCount && !exclusive_) {
        return;
    }
    if (openCount_ > 0) return;
    std::exception_ptr closeFailure;
    if (exclusive_ && !readOnly_) {
        if (forced && temporary_) {
            DiscardBuffers({.Trim = true});
        } else {
            // Code counters are handed out under an exclusive open: what this open wrote must
            // survive a power loss, so the files are flushed before they are let go (each
            // file's units before its header; nothing is flushed when nothing was written).
            // When that fails, the files stay open with the changes cached, to be written at
            // the next open or close.
            try {
                FlushBuffers({.Trim = true, .FlushToDisk = true});
            } catch (...) {
                // The close is the commit point of the open's changes: one that reports a
                // failure leaves none of them (the files go back, the caches are dropped).
                if (!TakeBackFailedClose()) {
                    closeUnwritten_ = true;
                    throw;
                }
                closeFailure = std::current_exception();
            }
        }
    }
    std::exception_ptr failure = closeFailure;
    GuardFilesAgainstCuts(false);
    Attempt(failure, [&] { ReleaseAllLocks(); });
    DropSpareJournalAtClose();
    Attempt(failure, [&] { indexFile_->Close(); });
    Attempt(failure, [&] { blobFile_->Close(); });
    Attempt(failure, [&] { dataFile_->Close(); });
    journal_.Abandon();
    lockSlot_ = nullptr;
    password_.reset();
    indexRecreated_ = false;
    written_ = false;
    unflushed_ = false;
    closeUnwritten_ = false;
    filesOpen_ = false;
    if (failure) std::rethrow_exception(failure);
    VELANTRISK_CHECK_INVARIANTS(*this);
}

void TDataTable::DropSpareJournalAtClose() noexcept {
    if (!journal_.HasSpare()) return;
    if (lockSlot_ == nullptr || lockSlot_->WriteLocked()) {
        journal_.DropSpare();
        return;
    }
    // The table region alone: a writer holds it for its whole period (a transaction writes
    // only while it commits), and another process's transaction is not waited for.
    try {
        lockSlot_->WriteLock(false);
        journal_.DropSpare();
        lockSlot_->WriteUnlock(false);
    } catch (const std::exception&) {
        // An empty journal left on disk is deleted by the next user that finds it.
        journal_.Abandon();
    }
}

bool DataFileMakesTable(std::string_view fileName) {
    return DiskFileBeginsWritten(fileName, kFileHeaderSize);
}

void TDataTable::CreateTableFiles(const TTableDefinition& definition, bool stayOpen) {
    // An object kept open without users is made anew: its files are let go first (a shared
    // table holds no unwritten changes between operations).
    CloseFilesQuietly();
    ++openCount_;
    filesOpen_ = true;
    journalOff_ = true;
    struct TJournalOn {
        bool& off;
        ~TJournalOn() { off = false; }
    } journalOn{journalOff_};
    bool dataMade = false;
    bool indexMade = false;
    bool blobMade = false;
    // A new table's three files are made under fresh names beside their own and take their
    // names only whole and on the disk, the data file last: until then there is no table of
    // the name for anyone, also after a kill or a power loss (the fresh names go at the next
    // open of the folder), and nothing under the table's names is touched before its index
    // file took its name, which no two creates of one table can both do. (A table made over an
    // existing one, or for a moment only, is made in place.)
    TCreatedNames names;
    try {
        SetFileNames(stayOpen);
        if (!InMemory() && !temporary_ && !DataFileMakesTable(dataFile_->FileName().view())) {
            TCreatedNames fresh{dataFile_->FileName().str(), indexFile_->FileName().str(),
                                blobFile_->FileName().str()};
            const std::string dataFresh = FreshCreateName(fresh.Data);
            const std::string indexFresh = FreshCreateName(fresh.Index);
            const std::string blobFresh = FreshCreateName(fresh.Blob);
            // Only in a folder too deep for even the shortest fresh name is a table made in
            // place; its data file is no table until its header is written.
            if (platform::ShortString::Fits(dataFresh) && platform::ShortString::Fits(indexFresh) &&
                platform::ShortString::Fits(blobFresh)) {
                names = std::move(fresh);
                dataFile_->SetFileName(dataFresh);
                indexFile_->SetFileName(indexFresh);
                blobFile_->SetFileName(blobFresh);
            }
        }
        dataFile_->CreateFile();
        dataMade = true;
        // A journal left by an earlier table of this name is not this table's (a table made
        // under fresh names removes it only once the name is its own).
        if (names.Data.empty()) TTableJournal::Remove(journal_.FileName());
        TDataHeaderInfo info;
        info.LocaleId = definition.LocaleId;
        info.UserMajorVersion = definition.UserMajorVersion;
        info.UserMinorVersion = definition.UserMinorVersion;
        info.LastAutoIncValue = definition.LastAutoIncValue == -1 ? 0 : definition.LastAutoIncValue;
        info.BlobBlockSize = definition.BlobBlockSize;
        info.IndexPageSize = definition.IndexPageSize;
        info.Description = definition.Description;
        info.Encrypted = definition.Encrypted;
        if (definition.Encrypted) info.PasswordCheck = GetPasswordCheckValue(definition.Password);
        dataFile_->SetHeaderInfo(info);
        dataFile_->DefineFields(definition.Fields);
        // Nothing is written that the open would refuse.
        dataFile_->CheckOpenableHeader();

        indexFile_->SetPageSize(definition.IndexPageSize);
        indexFile_->CreateFile();
        indexMade = true;
        indexFile_->SetPrimaryIndex(definition.Indexes.empty() ? MakeDefaultPrimaryIndex()
                                                               : definition.Indexes.front());
        for (std::size_t i = 1; i < definition.Indexes.size(); ++i) {
            indexFile_->AddSecondaryIndex(definition.Indexes[i]);
        }
        indexFile_->SetIndexDef(static_cast<int>(kTextIndexSlot), definition.TextIndex);
        indexFile_->WriteHeader(true);
        indexFile_->WriteDescriptors(true);

        if (HasBlobFields()) {
            blobFile_->SetBlockSize(definition.BlobBlockSize);
            blobFile_->CreateFile();
            blobMade = true;
            blobFile_->WriteHeader(true);
        }
        // The data file's header goes last, after its descriptors: until it is there the data
        // file (held here since its create) is no table for anyone, so a creator killed at any
        // moment leaves either no table or a whole one.
        dataFile_->WriteDescriptors();
        dataFile_->WriteHeader(true);
        if (!names.Data.empty()) PublishCreatedFiles(names);
    } catch (...) {
        std::exception_ptr ignored;
        const auto remove = [&](TEngineFile& file, bool made) {
            if (!made) return;
            TBaseFile* shared = file.IsOpen() ? file.SharedFile() : nullptr;
            if (shared != nullptr && !InMemory()) {
                // Removed while still held here, and only when its name still leads to it: a
                // file of this table's name that another process made stays.
                const TOSHandle fd = static_cast<TPhysicalFile*>(shared)->Descriptor();
                UnlinkHeldDiskFile(fd, file.FileName().view());
                Attempt(ignored, [&] { file.Close(); });
                return;
            }
            Attempt(ignored, [&] { file.Close(); });
            Attempt(ignored, [&] { file.DeleteFile(); });
        };
        remove(*blobFile_, blobMade);
        remove(*indexFile_, indexMade);
        remove(*dataFile_, dataMade);
        // The objects keep the table's own names for whatever comes next.
        if (!names.Data.empty()) SetFileNames(stayOpen);
        password_.reset();
        written_ = false;
        unflushed_ = false;
        filesOpen_ = false;
        if (openCount_ > 0) --openCount_;
        throw;
    }
    VELANTRISK_CHECK_INVARIANTS(*this);
}

void TDataTable::PublishCreatedFiles(const TCreatedNames& names) {
    // Everything written and flushed first.
    FlushBuffers({.FlushToDisk = true});
    // A file already under one of the names is a leftover (of a create or a drop that was cut
    // off) only while the data file there makes no table; held by a live create it is never
    // one.
    const std::string dataName = names.Data;
    const auto leftover = [dataName] { return !DataFileMakesTable(dataName); };
    const auto publish = [&](TEngineFile& file, const std::string& name) {
        try {
            file.PublishAs(name, leftover);
        } catch (const EKESTRAEngineError& error) {
            if (error.ErrorCode() == KESTRA_OSEACCES && DataFileMakesTable(dataName)) {
                RaiseTableError(KESTRA_TABLEEXISTS);
            }
            throw;
        }
    };
    // The index file first: held here from now on, its name keeps every other create of this
    // table out, so what follows under the table's names is this create's own.
    publish(*indexFile_, names.Index);
    if (blobFile_->IsOpen()) publish(*blobFile_, names.Blob);
    // A journal left by an earlier table of this name is not this table's.
    TTableJournal::Remove(journal_.FileName());
    // The companions' names on the disk before the data file's.
    if (!FlushEngineFolder(dataName)) {
        engine_.TakeOSError();
        RaiseTableError(KESTRA_WRITEERR);
    }
    publish(*dataFile_, dataName);
}

void TDataTable::DeleteTableFiles() {
    SetFileNames(false);
    dataFile_->DeleteFile();
    TTableJournal::Remove(journal_.FileName());
    // A table whose index file is gone (it would be made anew at open) is still deleted whole.
    if (indexFile_->Exists()) indexFile_->DeleteFile();
    if (blobFile_->Exists()) blobFile_->DeleteFile();
}

void TDataTable::RenameTableFiles(TDataDirectory& target, std::string_view newName, bool toBackup) {
    SetFileNames(false);
    const bool inMemory = InMemory();
    if (target.IsMemoryDatabase() != inMemory) RaiseTableError(KESTRA_OSEACCES);
    const std::string namePart = FileNamePart(newName);
    const std::string_view dataExtension =
        temporary_ ? engine_.TableDataTempExtension.view() : engine_.TableDataExtension.view();
    struct TMove {
        TEngineFile* file;
        std::string oldName;
        std::string newName;
    };
    std::vector<TMove> moves;
    const auto plan = [&](TEngineFile& file, std::string_view extension,
                          std::string_view backupExtension) {
        if (!file.Exists()) return;
        const std::string_view used = toBackup ? backupExtension : extension;
        moves.push_back({&file, file.FileName().str(),
                         target.Path().str() + ApplyFileExtension(namePart, dataExtension, used)});
    };
    plan(*dataFile_,
         temporary_ ? engine_.TableDataTempExtension.view() : engine_.TableDataExtension.view(),
         engine_.TableDataBackupExtension.view());
    plan(*indexFile_,
         temporary_ ? engine_.TableIndexTempExtension.view() : engine_.TableIndexExtension.view(),
         engine_.TableIndexBackupExtension.view());
    plan(*blobFile_,
         temporary_ ? engine_.TableBlobTempExtension.view() : engine_.TableBlobExtension.view(),
         engine_.TableBlobBackupExtension.view());
    if (toBackup && !inMemory && !moves.empty() && moves.front().file == dataFile_.get()) {
        // Older backups go first, the data file's last, so that a kill in between never leaves
        // an old backup data file beside the new backup's companions.
        const std::string_view backupExtensions[] = {engine_.TableIndexBackupExtension.view(),
                                                     engine_.TableBlobBackupExtension.view(),
                                                     engine_.TableDataBackupExtension.view()};
        for (const std::string_view extension : backupExtensions) {
            const std::string older =
                target.Path().str() + ApplyFileExtension(namePart, dataExtension, extension);
            if (!engine_.FileExists(older, inMemory)) continue;
            const std::int32_t result = DeleteEngineFile(engine_, older, inMemory);
            if (result < 0) RaiseTableError(static_cast<TEngineErrorCode>(-result));
        }
    }
    if (!inMemory && !moves.empty() && moves.front().file == dataFile_.get()) {
        // The files move as one group, the data file (which makes the table) in one step after
        // the others got their new names: the table is whole under one of its names at every
        // moment, also for a process killed in between. A move to the backup names is one too:
        // otherwise a kill after the data file moved would leave the index and BLOB files
        // under the table's names, in the way of the table that takes them next.
        std::vector<std::pair<std::string, std::string>> group;
        for (const TMove& move : moves) group.emplace_back(move.oldName, move.newName);
        const std::int32_t result = MoveEngineFileGroup(engine_, group);
        if (result < 0) RaiseTableError(static_cast<TEngineErrorCode>(-result));
        if (result == 0) {
            for (const TMove& move : moves) move.file->SetFileName(move.newName);
            return;
        }
    }
    // A table is renamed whole or not at all: an existing target (other than a backup, which is
    // replaced) stops the rename before any file moved.
    for (const TMove& move : moves) {
        if (!engine_.FileExists(move.newName, inMemory)) continue;
        if (!toBackup) RaiseTableError(KESTRA_OSEACCES);
        const std::int32_t result = DeleteEngineFile(engine_, move.newName, inMemory);
        if (result < 0) RaiseTableError(static_cast<TEngineErrorCode>(-result));
    }
    std::size_t done = 0;
    try {
        for (; done < moves.size(); ++done) moves[done].file->RenameFile(moves[done].newName);
    } catch (...) {
        while (done-- > 0) {
            const std::int32_t result =
                RenameEngineFile(engine_, moves[done].newName, inMemory, moves[done].oldName);
            if (result >= 0) moves[done].file->SetFileName(moves[done].oldName);
        }
        throw;
    }
}

void TDataTable::BackupIndexFile(std::string_view directoryPath, std::string_view copyName) {
    FlushBuffers({});
    const std::string target =
        AddTrailingBackslash(directoryPath) +
        ApplyFileExtension(FileNamePart(copyName.empty() ? tableName_.view() : copyName),
                           engine_.TableDataExtension.view(),
                           engine_.TableIndexBackupExtension.view());
    indexFile_->CopyToFile(target, 0, {});
}

void TDataTable::RestoreIndexFile(std::string_view directoryPath, bool keepCurrent,
                                  bool deleteCopy, std::string_view copyName) {
    const std::string folder = AddTrailingBackslash(directoryPath);
    const std::string ownPart =
        ApplyFileExtension(FileNamePart(tableName_.view()), engine_.TableDataExtension.view(),
                           engine_.TableIndexBackupExtension.view());
    const std::string backupPart =
        copyName.empty()
            ? ownPart
            : ApplyFileExtension(FileNamePart(copyName), engine_.TableDataExtension.view(),
                                 engine_.TableIndexBackupExtension.view());
    const std::string backup = folder + backupPart;
    if (!keepCurrent) {
        indexFile_->DropAllBuffers();
        // The copy lands at the handle's position: from the start, and the file ends where
        // the copy ends.
        indexFile_->Seek(kSeekFromBeginning, 0);
        indexFile_->CopyFromFile(backup, {});
        indexFile_->Write(nullptr, 0);
        indexFile_->ReadHeader();
        indexFile_->ReadDescriptors();
    }
    const bool inMemory = InMemory();
    const std::string ownFolder = directory_ != nullptr ? directory_->Path().str() : std::string();
    if (deleteCopy) {
        const std::int32_t result = DeleteEngineFile(engine_, backup, inMemory);
        if (result < 0) RaiseTableError(static_cast<TEngineErrorCode>(-result));
    } else if (backupPart != ownPart) {
        // The copy kept as the table's index backup.
        const std::string own = ownFolder + ownPart;
        if (engine_.FileExists(own, inMemory)) {
            const std::int32_t result = DeleteEngineFile(engine_, own, inMemory);
            if (result < 0) RaiseTableError(static_cast<TEngineErrorCode>(-result));
        }
        const std::int32_t result = RenameEngineFile(engine_, backup, inMemory, own);
        if (result < 0) RaiseTableError(static_cast<TEngineErrorCode>(-result));
    } else if (TFileRegistry::CompareRegisteredFileName(NormalizeSlashes(folder),
                                                        NormalizeSlashes(ownFolder)) != 0) {
        TEngineFile copy(engine_);
        copy.InMemory = inMemory;
        copy.SetFileName(backup);
        copy.Open();
        try {
            copy.CopyToFile(ownFolder + backupPart, 0, {});
        } catch (...) {
            copy.Close();
            throw;
        }
        copy.Close();
        copy.DeleteFile();
    }
}

void TDataTable::EmptyTable() {
    if (dataFile_->IsOpen()) dataFile_->Empty();
    if (indexFile_->IsOpen()) indexFile_->Empty();
    if (blobFile_->IsOpen()) blobFile_->Empty();
    DiscardBuffers({.Trim = true});
}

void TDataTable::EmptyIndexFile() {
    indexFile_->Empty();
    indexFile_->DropAllBuffers();
}

// ---- Change detection ----

bool TDataTable::RefreshIfChanged() {
    if (!dataFile_->RefreshHeader()) return false;
    DropChangedCaches();
    // A writer moves the counter before it overwrites anything: a changed counter with a
    // journal beside the table is a writer that stopped within its period.
    if (RecoverJournal()) {
        dataFile_->RefreshHeader();
        DropChangedCaches();
    }
    return true;
}

void TDataTable::DropChangedCaches() {
    // Someone else wrote under the write lock: a period of this object that was cut short was
    // put back by them.
    journal_.Abandon();
    dataFile_->DropAllBuffers();
    if (indexFile_->IsOpen()) {
        indexFile_->RefreshHeader();
        indexFile_->DropAllBuffers();
    }
    if (HasBlobFields() && blobFile_->IsOpen()) {
        blobFile_->RefreshHeader();
        blobFile_->DropAllBuffers();
    }
}

// ---- The journal ----

std::array<TEngineFile*, 3> TDataTable::JournalFiles() const noexcept {
    return {dataFile_.get(), indexFile_.get(), HasBlobFields() ? blobFile_.get() : nullptr};
}

void TDataTable::StartJournal(bool sync) {
    if (journal_.Active()) return;
    // The data header is kept first; its change counter then moves before anything else is
    // written, so that the next user that takes a table lock looks for the journal
    // (RefreshIfChanged), and a table object kept after its last close elsewhere is not taken
    // up again (ReopenKept). An exclusive writer moves it too: the files are anyone's as soon as
    // it closes them.
    journal_.BeforeWrite(JournalFiles(), 0, 0, static_cast<std::int32_t>(kFileHeaderSize), sync,
                         GetName());
    // While a flushing write-back keeps its units the counter waits for the journal to be
    // durable (PrepareJournal): it is the first byte of the table the period overwrites.
    if (preparingJournal_) {
        counterPending_ = true;
    } else {
        MoveChangeCounter();
    }
}

void TDataTable::MoveChangeCounter() {
    counterPending_ = false;
    if (lockSlot_ == nullptr && !exclusive_) return;
    std::uint8_t counter[4] = {};
    dataFile_->ReadRaw(0, counter, 4, false);
    platform::StoreU32LE(counter, platform::LoadU32LE(counter) + 1u);
    dataFile_->WriteRaw(0, counter, 4);
}

void TDataTable::BeforeFileWrite(TEngineFile& file, std::int64_t offset, std::int32_t n) {
    if (!Journalling()) return;
    const int which = &file == dataFile_.get() ? 0 : &file == indexFile_.get() ? 1 : 2;
    const bool sync = !preparingJournal_ && (journalSync_ || ForceBufferFlush());
    if (!journal_.Active()) periodOverwrote_ = false;
    StartJournal(sync);
    journal_.BeforeWrite(JournalFiles(), which, offset, n, sync, GetName());
    if (!sync && !preparingJournal_) periodOverwrote_ = true;
}

void TDataTable::BeforeFileWrites(
    TEngineFile& file, const std::vector<std::pair<std::int64_t, std::int32_t>>& ranges) {
    if (!Journalling()) return;
    const int which = &file == dataFile_.get() ? 0 : &file == indexFile_.get() ? 1 : 2;
    const bool sync = !preparingJournal_ && (journalSync_ || ForceBufferFlush());
    if (!journal_.Active()) periodOverwrote_ = false;
    StartJournal(sync);
    journal_.BeforeWrites(JournalFiles(), which, ranges, sync, GetName());
    if (!sync && !preparingJournal_) periodOverwrote_ = true;
}

void TDataTable::BeforeFileTruncate(TEngineFile& file, std::int64_t size) {
    if (!Journalling()) return;
    const int which = &file == dataFile_.get() ? 0 : &file == indexFile_.get() ? 1 : 2;
    const bool sync = !preparingJournal_ && (journalSync_ || ForceBufferFlush());
    if (!journal_.Active()) periodOverwrote_ = false;
    StartJournal(sync);
    journal_.BeforeTruncate(JournalFiles(), which, size, sync, GetName());
    if (!sync && !preparingJournal_) periodOverwrote_ = true;
}

void TDataTable::ReplayJournal() {
    journal_.Abandon();
    const bool off = journalOff_;
    journalOff_ = true;
    try {
        TTableJournal::Replay(journal_.FileName(), JournalFiles(), GetName());
    } catch (...) {
        journalOff_ = off;
        throw;
    }
    journalOff_ = off;
}

void TDataTable::PrepareJournal() {
    if (!Journalling()) return;
    struct TPending {
        TBufferedFile* File;
        std::int64_t Offset;
        std::int32_t Count;
    };
    std::vector<TPending> pending;
    for (TBufferedFile* file : OwnFiles()) {
        if (!file->IsOpen() || (file == blobFile_.get() && !HasBlobFields())) continue;
        file->ForEachPendingUnit([&](std::int64_t offset, std::int32_t n) {
            pending.push_back({file, offset, n});
        });
    }
    if (pending.empty() && !journal_.Active()) return;
    // Kept without a flush each, then made durable once (unless the period already overwrote
    // the table: see periodOverwrote_).
    const bool sync = journalSync_;
    journalSync_ = false;
    preparingJournal_ = true;
    struct TRestore {
        TDataTable& table;
        bool value;
        ~TRestore() {
            table.preparingJournal_ = false;
            table.journalSync_ = value && !table.periodOverwrote_;
        }
    } restore{*this, sync};
    for (TBufferedFile* file : OwnFiles()) {
        if (!file->IsOpen() || (file == blobFile_.get() && !HasBlobFields())) continue;
        BeforeFileWrite(*file, 0, static_cast<std::int32_t>(kFileHeaderSize));
    }
    for (TBufferedFile* file : OwnFiles()) {
        std::vector<std::pair<std::int64_t, std::int32_t>> ranges;
        for (const TPending& unit : pending) {
            if (unit.File == file) ranges.emplace_back(unit.Offset, unit.Count);
        }
        if (!ranges.empty()) BeforeFileWrites(*file, ranges);
    }
    if (!periodOverwrote_) journal_.Sync(GetName());
    preparingJournal_ = false;
    if (counterPending_) MoveChangeCounter();
}

bool TDataTable::TakeBackFailedClose() noexcept {
    if (readOnly_ || !Journalling()) return false;
    dataFile_->ForgetSequenceCeilings();
    keepJournalFile_ = false;
    std::exception_ptr ignored;
    // The period's journal holds what the table had at its start; when the period never began
    // (its first write failed) there is none, and no table byte was written.
    Attempt(ignored, [&] {
        if (TTableJournal::Exists(journal_.FileName())) {
            ReplayJournal();
        } else {
            journal_.Abandon();
        }
    });
    Attempt(ignored, [&] { DiscardBuffers({.Trim = true}); });
    periodOverwrote_ = false;
    unflushed_ = false;
    closeUnwritten_ = false;
    return true;
}

bool TDataTable::GiveUpChangesAtClose() noexcept {
    if (!exclusive_ || !TakeBackFailedClose()) return false;
    std::exception_ptr ignored;
    Attempt(ignored, [&] {
        DiscardBuffers({.RereadHeaders = true, .RereadIndexDescriptors = true});
    });
    return true;
}

bool TDataTable::RollBackFailedWrite() {
    if (exclusive_ || inTransaction_ || readOnly_ || !Journalling()) return false;
    dataFile_->ForgetSequenceCeilings();
    if (journal_.Active()) ReplayJournal();
    DiscardBuffers({.Trim = true, .RereadHeaders = true, .RereadIndexDescriptors = true});
    return true;
}

void TDataTable::TakeCommitWriteLock() {
    if (lockSlot_ == nullptr || !restrictedTransaction_ || lockSlot_->WriteLocked()) return;
    lockSlot_->ReadUnlock();
    lockSlot_->WriteLock(false);
    commitWriteLocked_ = true;
}

void TDataTable::ReleaseCommitWriteLock() {
    if (!commitWriteLocked_) return;
    commitWriteLocked_ = false;
    if (lockSlot_ != nullptr && lockSlot_->WriteLocked()) lockSlot_->WriteUnlock(false);
}

void TDataTable::FinishJournal(bool durable) {
    const bool keep = keepJournalFile_;
    keepJournalFile_ = false;
    journal_.Finish(GetName(), keep, durable);
}

bool TDataTable::RecoverJournal() {
    // (A period of this object's own is never replayed here.)
    if (readOnly_ || !journal_.Enabled() || journal_.Active() ||
        !TTableJournal::Exists(journal_.FileName())) {
        return false;
    }
    journal_.Abandon();
    const bool wasRead = lockSlot_ != nullptr && lockSlot_->ReadLocked();
    const bool wasWrite = lockSlot_ != nullptr && lockSlot_->WriteLocked();
    if (lockSlot_ != nullptr && !wasWrite) {
        if (wasRead) lockSlot_->ReadUnlock();
        lockSlot_->WriteLock(false);
    }
    std::exception_ptr failure;
    // Another user may have put the files back meanwhile: then there is no journal any more.
    Attempt(failure, [&] { ReplayJournal(); });
    if (lockSlot_ != nullptr && !wasWrite) {
        Attempt(failure, [&] { lockSlot_->WriteUnlock(false); });
        if (wasRead) Attempt(failure, [&] { lockSlot_->ReadLock(); });
    }
    if (failure) std::rethrow_exception(failure);
    return true;
}

bool TDataTable::ReadLock(bool briefly) {
    if (lockSlot_ == nullptr || tableLocked_) return false;
    if (!lockSlot_->ReadLock(briefly)) return false;
    if (RefreshIfChanged()) return true;
    // Every writer moves the change counter before it touches the files: with the counter where
    // it stood, the files' lengths confirmed under the last hold are still floors.
    ForEachGuardedFile([this](TBaseFile& file) { file.CarryConfirmedEnd(&lockSlot_->CutGuard()); });
    return false;
}

bool TDataTable::ReadLockHeld() const {
    return lockSlot_ == nullptr || tableLocked_ || lockSlot_->ReadLocked() ||
           lockSlot_->WriteLocked() || lockSlot_->TransLocked();
}

void TDataTable::ReadUnlock() {
    if (lockSlot_ == nullptr || tableLocked_) return;
    lockSlot_->ReadUnlock();
}

bool TDataTable::WriteLock() {
    if (lockSlot_ == nullptr || tableLocked_) return false;
    if (lockSlot_->WriteLocked()) return false;
    // Inside a transaction the table's transaction lock keeps every other writer out, and
    // nothing reaches the files before the commit, which takes the write lock around its
    // writes: the changes of the transaction need no write lock each.
    if (inTransaction_ && lockSlot_->TransLocked()) return false;
    // The write lock's region holds the read lock's byte: a held read lock is given up first
    // (the transaction byte taken next shows whether anyone wrote in between).
    lockSlot_->ReadUnlock();
    if (!lockSlot_->WriteLock(!inTransaction_)) return false;
    return RefreshIfChanged();
}

void TDataTable::WriteUnlock() {
    if (lockSlot_ == nullptr || tableLocked_) return;
    lockSlot_->WriteUnlock(!inTransaction_);
}

// ---- Record, table and semaphore locks ----

bool TDataTable::LockWithRetries(const std::function<bool()>& attempt, bool withReadLock,
                                 bool& dropped) {
    const TDataSession* session = Session();
    const int retries = session != nullptr ? session->LockRetryCount() : kDefaultLockRetryCount;
    const int waitMs = session != nullptr ? session->LockWaitTime() : kDefaultLockWaitTime;
    int failures = 0;
    while (!attempt()) {
        if (withReadLock) ReadUnlock();
        if (++failures > retries) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        if (withReadLock && ReadLock()) dropped = true;
    }
    return true;
}

void TDataTable::EnsureLockRoom(std::int32_t r) {
    if (r <= heldLocks_.Size()) return;
    std::int32_t size = heldLocks_.Size() > 0 ? heldLocks_.Size() : kInitialRecordLockRoom;
    while (size < r) size = size > INT32_MAX / 2 ? INT32_MAX : size * 2;
    heldLocks_.SetSize(size);
    deferredLocks_.SetSize(size);
    unseenLocks_.SetSize(size);
}

bool TDataTable::IsUnseenNewSlot(std::int32_t r) const {
    // The transaction byte (the table's own, or the database's over all tables) is held.
    return inTransaction_ && lockSlot_ != nullptr && lockSlot_->TransLocked() &&
           r == dataFile_->GetFreeRecordHead() &&
           static_cast<std::uint32_t>(r) > dataFile_->GetUnitCount();
}

void TDataTable::LockHeldUnseenSlots() {
    std::int32_t r = 0;
    while (unseenLocks_.FindNext(r, 1)) {
        if (!heldLocks_.GetBit(r)) continue;
        if (!dataFile_->LockRecord(true, r)) RaiseTableError(KESTRA_RECLOCKFAILED);
        unseenLocks_.ClearBit(r);
    }
}

bool TDataTable::LockRecord(std::int32_t r) {
    if (tableLocked_ || tableUnlockDeferred_) return false;
    // Beyond the engine's record limit a record's lock byte would fall among the semaphores.
    if (r <= 0 || r > engine_.MaxRecords() || heldLocks_.GetBit(r)) {
        RaiseTableError(KESTRA_RECLOCKFAILED);
    }
    bool dropped = false;
    bool unseen = false;
    if (!deferredLocks_.GetBit(r)) {
        if (!StrictChangeDetection() && ReadLock()) dropped = true;
        // Inside a transaction the table's transaction byte keeps every other writer out, so
        // that no one else can see, append or edit a slot beyond the last record before the
        // commit; while the new slot appended before it holds its byte (which keeps the table
        // lock of others out), the next new slot needs no byte of its own.
        const bool isNew = IsUnseenNewSlot(r);
        unseen = isNew && unseenAnchor_ != 0 && unseenAnchor_ < r &&
                 (heldLocks_.GetBit(unseenAnchor_) || deferredLocks_.GetBit(unseenAnchor_)) &&
                 !unseenLocks_.GetBit(unseenAnchor_);
        if (!unseen &&
            !LockWithRetries([&] { return dataFile_->LockRecord(true, r); }, true, dropped)) {
            RaiseTableError(KESTRA_RECLOCKFAILED);
        }
        if (isNew && !unseen) unseenAnchor_ = r;
    }
    EnsureLockRoom(r);
    heldLocks_.SetBit(r);
    deferredLocks_.ClearBit(r);
    if (unseen) unseenLocks_.SetBit(r);
    VELANTRISK_CHECK_INVARIANTS(*this);
    return dropped;
}

void TDataTable::UnlockRecord(std::int32_t r) {
    if (tableLocked_ || tableUnlockDeferred_) return;
    const bool held = heldLocks_.GetBit(r);
    if (!held && !deferredLocks_.GetBit(r)) RaiseTableError(KESTRA_UNLOCKFAILED);
    if (inTransaction_) {
        if (held) {
            heldLocks_.ClearBit(r);
            deferredLocks_.SetBit(r);
        }
        VELANTRISK_CHECK_INVARIANTS(*this);
        return;
    }
    if (!unseenLocks_.GetBit(r) && !dataFile_->LockRecord(false, r)) {
        RaiseTableError(KESTRA_UNLOCKFAILED);
    }
    heldLocks_.ClearBit(r);
    deferredLocks_.ClearBit(r);
    unseenLocks_.ClearBit(r);
    VELANTRISK_CHECK_INVARIANTS(*this);
}

bool TDataTable::LockAllRecords() {
    if (tableLocked_ || heldLocks_.CountBits() > 0 || deferredLocks_.CountBits() > 0) {
        RaiseTableError(KESTRA_LOCKED);
    }
    bool dropped = false;
    if (!tableUnlockDeferred_) {
        if (!LockWithRetries([&] { return dataFile_->LockAllRecords(true); }, false, dropped)) {
            RaiseTableError(KESTRA_LOCKED);
        }
    }
    if (lockSlot_ != nullptr && !lockSlot_->ReadLocked() && !lockSlot_->WriteLocked() &&
        !lockSlot_->TransLocked()) {
        dropped = RefreshIfChanged() || dropped;
    }
    tableLocked_ = true;
    tableUnlockDeferred_ = false;
    VELANTRISK_CHECK_INVARIANTS(*this);
    return dropped;
}

void TDataTable::UnlockAllRecords() {
    if (!tableLocked_ && !tableUnlockDeferred_) RaiseTableError(KESTRA_UNLOCKFAILED);
    if (inTransaction_) {
        if (tableLocked_) {
            tableUnlockDeferred_ = true;
            tableLocked_ = false;
        }
        VELANTRISK_CHECK_INVARIANTS(*this);
        return;
    }
    if (!dataFile_->LockAllRecords(false)) RaiseTableError(KESTRA_UNLOCKFAILED);
    tableLocked_ = false;
    tableUnlockDeferred_ = false;
    VELANTRISK_CHECK_INVARIANTS(*this);
}

void TDataTable::ReleaseRecordLocks(bool deferred) {
    TRecordsBitmap& bitmap = deferred ? deferredLocks_ : heldLocks_;
    bool failed = false;
    std::int32_t r = 0;
    // Records that follow one another (an UPDATE's walk) are released with one call; the
    // unseen slots have no byte lock to release.
    while (bitmap.FindNext(r, 1)) {
        std::int32_t last = r;
        const bool unseen = unseenLocks_.GetBit(r);
        while (last < INT32_MAX && bitmap.GetBit(last + 1) &&
               unseenLocks_.GetBit(last + 1) == unseen) {
            ++last;
        }
        if (!unseen && (!dataFile_->IsOpen() || !dataFile_->UnlockRecords(r, last))) {
            failed = true;
        }
        for (std::int32_t i = r; i <= last; ++i) {
            bitmap.ClearBit(i);
            unseenLocks_.ClearBit(i);
        }
        r = last;
    }
    bool& tableFlag = deferred ? tableUnlockDeferred_ : tableLocked_;
    if (tableFlag) {
        if (!dataFile_->IsOpen() || !dataFile_->LockAllRecords(false)) failed = true;
        tableFlag = false;
    }
    if (failed) RaiseTableError(KESTRA_UNLOCKFAILED);
}

bool TDataTable::LockSemaphore(std::int32_t s) {
    if (s < 1 || s > static_cast<std::int32_t>(kSemaphoreCount)) return false;
    bool dropped = false;
    if (!LockWithRetries([&] { return dataFile_->LockSemaphore(true, s); }, false, dropped)) {
        return false;
    }
    semaphores_.SetBit(s);
    return true;
}

bool TDataTable::UnlockSemaphore(std::int32_t s) {
    if (s < 1 || s > static_cast<std::int32_t>(kSemaphoreCount)) return false;
    if (!dataFile_->LockSemaphore(false, s)) return false;
    semaphores_.ClearBit(s);
    return true;
}

void TDataTable::ReleaseSemaphores() {
    std::int32_t s = 0;
    while (semaphores_.FindNext(s, 1)) {
        if (dataFile_->IsOpen()) dataFile_->LockSemaphore(false, s);
        semaphores_.ClearBit(s);
    }
}

// ---- Transactions ----

void TDataTable::StartTransaction() {
    if (readOnly_ || inTransaction_) return;
    if (exclusive_) FlushBuffers({});
    const bool restricted = directory_ != nullptr && directory_->Restricted();
    if (lockSlot_ != nullptr) {
        if (restricted) {
            if (lockSlot_->TransLock()) {
                try {
                    RefreshIfChanged();
                } catch (...) {
                    std::exception_ptr ignored;
                    Attempt(ignored, [&] { lockSlot_->TransUnlock(); });
                    throw;
                }
            }
        } else {
            lockSlot_->SetTransLocked(true);
            RefreshIfChanged();
        }
    }
    restrictedTransaction_ = restricted;
    inTransaction_ = true;
    transactionUnsound_ = false;
    VELANTRISK_CHECK_INVARIANTS(*this);
}

void TDataTable::CheckCommittable() {
    if (inTransaction_ && transactionUnsound_) RaiseTableError(KESTRA_WRITEERR);
}

void TDataTable::Commit(bool flushToDisk, bool end) {
    if (readOnly_ || !inTransaction_) return;
    CheckCommittable();
    LockHeldUnseenSlots();
    const bool ownLocks = restrictedTransaction_ && lockSlot_ != nullptr;
    // The write lock is taken before anything is written: when it cannot be had the
    // transaction is intact and the caller may still commit or roll back.
    bool writeLocked = false;
    if (ownLocks && !lockSlot_->WriteLocked()) {
        lockSlot_->ReadUnlock();
        lockSlot_->WriteLock(false);
        writeLocked = true;
    }
    // A shared table's commit that flushed keeps its journal (void on the disk) for the next
    // period, as its operations do: the next flushing period then needs no flush of the folder.
    commitFlushed_ = flushToDisk || ForceBufferFlush();
    const bool keepSpare = end && commitFlushed_ && lockSlot_ != nullptr && !exclusive_ &&
                           journal_.GroupName().empty();
    try {
        inTransaction_ = false;
        keepJournalFile_ = (!end && journal_.GroupName().empty()) || keepSpare;
        // What the commit's writes overwrite is kept, so that a commit cut short can put the
        // files back as they were.
        // (A journalled table keeps them in its journal.)
        if (!journal_.Enabled()) {
            for (TBufferedFile* file : OwnFiles()) {
                if (file->IsOpen()) file->KeepOverwritten();
            }
        }
        FlushBuffers({.Trim = end, .FlushToDisk = flushToDisk});
    } catch (...) {
        // Part of the transaction may be on disk, the rest only in the caches: the files are
        // put back and the cached changes dropped, so that the files hold nothing of the
        // failed transaction and no later write finishes it. The table leaves its transaction.
        keepJournalFile_ = false;
        std::exception_ptr ignored;
        Attempt(ignored, [&] { UndoCommit(flushToDisk); });
        if (writeLocked) Attempt(ignored, [&] { lockSlot_->WriteUnlock(false); });
        if (ownLocks) Attempt(ignored, [&] { lockSlot_->TransUnlock(); });
        Attempt(ignored, [&] { ReleaseRecordLocks(true); });
        restrictedTransaction_ = false;
        throw;
    }
    if (!keepCommitWrites_) ForgetCommit();
    // The empty journal of the last intermediate commit goes when no period took it up.
    if (end && !keepSpare) journal_.DropSpare();
    if (!end) inTransaction_ = true;
    std::exception_ptr failure;
    if (writeLocked) Attempt(failure, [&] { lockSlot_->WriteUnlock(false); });
    // The records' locks go before the transaction byte: a writer that gets the byte next finds
    // the rows it changes free, and does not wait out its record lock retries.
    Attempt(failure, [&] { ReleaseRecordLocks(true); });
    if (end) {
        if (ownLocks) Attempt(failure, [&] { lockSlot_->TransUnlock(); });
        restrictedTransaction_ = false;
    }
    if (failure) std::rethrow_exception(failure);
    VELANTRISK_CHECK_INVARIANTS(*this);
}

std::array<TBufferedFile*, 3> TDataTable::OwnFiles() const noexcept {
    return {dataFile_.get(), indexFile_.get(), blobFile_.get()};
}

void TDataTable::UndoCommit(bool flushToDisk) {
    // What the commit's writes overwrote is written back and the files cut to their sizes
    // before it; then the cached changes are dropped and the headers read again.
    keepJournalFile_ = false;
    dataFile_->ForgetSequenceCeilings();
    std::exception_ptr failure;
    if (journal_.Enabled()) Attempt(failure, [&] { ReplayJournal(); });
    for (TBufferedFile* file : OwnFiles()) {
        Attempt(failure, [&] {
            if (!file->KeepingOverwritten()) return;
            file->RestoreOverwritten();
            if (flushToDisk && file->IsOpen()) file->Flush();
        });
    }
    ForgetCommit();
    Attempt(failure, [&] {
        DiscardBuffers({.Trim = true, .RereadHeaders = true, .RereadIndexDescriptors = true});
    });
    if (failure) std::rethrow_exception(failure);
}

void TDataTable::MakeCommitDurable() {
    if (!commitFlushed_ || !journal_.Active() || !journal_.GroupName().empty()) return;
    FinishJournal(true);
}

void TDataTable::ForgetCommit() noexcept {
    for (TBufferedFile* file : OwnFiles()) file->StopKeeping();
    try {
        FinishJournal();
    } catch (const std::exception&) {
        // The journal could not be deleted: the next user puts the files back.
    }
}

void TDataTable::Rollback() {
    if (readOnly_ || !inTransaction_) return;
    std::exception_ptr failure;
    Attempt(failure, [&] { LockHeldUnseenSlots(); });
    inTransaction_ = false;
    transactionUnsound_ = false;
    // Values the transaction stored go with it; the next append looks at the records again.
    dataFile_->ForgetSequenceCeilings();
    Attempt(failure, [&] {
        DiscardBuffers({.Trim = true, .RereadHeaders = true, .RereadIndexDescriptors = true});
    });
    Attempt(failure, [&] { ReleaseRecordLocks(true); });
    journal_.DropSpare();
    if (restrictedTransaction_ && lockSlot_ != nullptr) {
        Attempt(failure, [&] { lockSlot_->TransUnlock(); });
    }
    restrictedTransaction_ = false;
    if (failure) std::rethrow_exception(failure);
    VELANTRISK_CHECK_INVARIANTS(*this);
}

// ---- Invariants ----

void TDataTable::CheckInvariants() const {
    if (readOnly_ || unlockable_ || exclusive_) {
        VELANTRISK_ASSERT(lockSlot_ == nullptr,
                          "a read-only, unlockable or exclusive table has a lock slot");
    }
    if (readOnly_) VELANTRISK_ASSERT(!written_, "a read-only table wrote");
    if (openCount_ > 0) VELANTRISK_ASSERT(filesOpen_, "a table with users has its files closed");
    if (!filesOpen_) {
        VELANTRISK_ASSERT(lockSlot_ == nullptr && !tableLocked_ && !tableUnlockDeferred_ &&
                              heldLocks_.CountBits() == 0 && deferredLocks_.CountBits() == 0,
                          "a closed table holds locks");
    }
    VELANTRISK_ASSERT(!(tableLocked_ && tableUnlockDeferred_),
                      "the table lock is held and its release deferred at once");
    std::int32_t r = 0;
    while (heldLocks_.FindNext(r, 1)) {
        VELANTRISK_ASSERT(!deferredLocks_.GetBit(r),
                          "a record lock is held and its release deferred at once");
    }
    r = 0;
    while (unseenLocks_.FindNext(r, 1)) {
        VELANTRISK_ASSERT(heldLocks_.GetBit(r) || deferredLocks_.GetBit(r),
                          "a record lock without its byte is neither held nor deferred");
    }
    if (!inTransaction_) {
        VELANTRISK_ASSERT(!tableUnlockDeferred_ && deferredLocks_.CountBits() == 0,
                          "a lock release is deferred outside a transaction");
        VELANTRISK_ASSERT(!restrictedTransaction_,
                          "a restricted transaction outside a transaction");
    }
}

// ---- Writing ----

void TDataTable::BeginHeldWrite() {
    if ((!exclusive_ && !inTransaction_) || readOnly_ || !filesOpen_) return;
    // A transaction writes nothing back before its commit: its caches grow instead.
    for (TBufferedFile* file : OwnFiles()) {
        if (inTransaction_ || (file == blobFile_.get() && !HasBlobFields())) continue;
        file->MakeRoomForHeldWrites();
    }
    writeBackHeld_ = true;
    for (TBufferedFile* file : OwnFiles()) {
        if (file->IsOpen() && (file != blobFile_.get() || HasBlobFields())) {
            file->OpenHeldImages();
        }
    }
    heldWordKeys_.Count = pendingWordKeys_.Entries.size();
    heldWordKeys_.Retried = pendingWordKeys_.Retried;
    heldWordKeys_.Whole = false;
}

void TDataTable::EndHeldWrite() noexcept {
    writeBackHeld_ = false;
    for (TBufferedFile* file : OwnFiles()) file->CloseHeldImages();
    heldWordKeys_.Whole = false;
    heldWordKeys_.Entries.clear();
}

void TDataTable::KeepPendingWordKeysForTakeBack() {
    if (!writeBackHeld_ || heldWordKeys_.Whole) return;
    heldWordKeys_.Entries.assign(
        pendingWordKeys_.Entries.begin(),
        pendingWordKeys_.Entries.begin() +
            static_cast<std::ptrdiff_t>(
                std::min(heldWordKeys_.Count, pendingWordKeys_.Entries.size())));
    heldWordKeys_.Whole = true;
}

bool TDataTable::TakeBackHeldWrite() noexcept {
    if (!writeBackHeld_) return false;
    // All three files or none.
    for (TBufferedFile* file : OwnFiles()) {
        if (file->HeldImagesOpen() && !file->HeldImagesRestorable()) return false;
    }
    bool restored = true;
    for (TBufferedFile* file : OwnFiles()) {
        if (file->HeldImagesOpen() && !file->RestoreHeldImages()) restored = false;
    }
    if (heldWordKeys_.Whole) {
        pendingWordKeys_.Entries.swap(heldWordKeys_.Entries);
        heldWordKeys_.Entries.clear();
        heldWordKeys_.Whole = false;
    } else if (pendingWordKeys_.Entries.size() > heldWordKeys_.Count) {
        pendingWordKeys_.Entries.resize(heldWordKeys_.Count);
    }
    pendingWordKeys_.Retried = heldWordKeys_.Retried;
    return restored;
}

bool TDataTable::WriteFile(TBufferedFile& file, bool forceHeader, bool flush, bool trim) {
    const bool units = file.WriteBackDirty(false);
    if (&file == dataFile_.get()) dataFile_->WriteDescriptors();
    if (&file == indexFile_.get()) indexFile_->WriteDescriptors(false);
    // Without a durable journal the units and descriptors reach the disk before the header
    // that describes them, also those written back earlier (evictions) and not flushed yet.
    // Under one (a journalled period that flushes) the order does not matter: a power loss
    // before the commit point puts every file back, so each file is flushed once, at the end.
    const bool inOrder = flush && !DurableJournal();
    if (inOrder && file.WrittenSinceFlush()) file.Flush();
    const bool header = file.WriteHeader(forceHeader || units);
    if (inOrder && header) file.Flush();
    if (trim) file.TrimBuffers();
    return header;
}

bool TDataTable::DurableJournal() const noexcept {
    return Journalling() && journal_.Active() && journal_.Durable() && !periodOverwrote_;
}

void TDataTable::SettlePendingWordKeys() {
    if (pendingWordKeys_.Entries.empty()) return;
    VELANTRISK_ASSERT(wordKeySettler_ != nullptr, "pending word keys have a cursor to insert them");
    wordKeySettler_->SettlePendingWordKeys();
}

void TDataTable::FlushBuffers(const TFlushOptions& options) {
    if (readOnly_ || !filesOpen_) return;
    SettlePendingWordKeys();
    if (inTransaction_) {
        MarkHeadersChanged({.Data = options.ForceDataHeader,
                            .Index = options.ForceIndexHeader,
                            .Blob = options.ForceBlobHeader});
        return;
    }
    const bool trim = options.Trim;
    const bool flush = options.FlushToDisk || ForceBufferFlush();
    journalSync_ = flush;
    struct TSyncOff {
        bool& flag;
        ~TSyncOff() { flag = false; }
    } syncOff{journalSync_};
    if (flush) PrepareJournal();
    bool dataHeader = false;
    bool otherHeader = false;
    if (dataFile_->IsOpen()) {
        dataHeader = WriteFile(*dataFile_, options.ForceDataHeader, flush, trim);
    }
    if (indexFile_->IsOpen()) {
        otherHeader = WriteFile(*indexFile_, options.ForceIndexHeader, flush, trim);
    }
    if (HasBlobFields() && blobFile_->IsOpen()) {
        otherHeader = WriteFile(*blobFile_, options.ForceBlobHeader, flush, trim) || otherHeader;
    }
    // Other processes notice changes by the data header's counter alone.
    if (!dataHeader && otherHeader && dataFile_->IsOpen()) {
        dataFile_->WriteHeader(true);
        if (flush && !DurableJournal()) dataFile_->Flush();
    }
    closeUnwritten_ = false;
    if (flush) {
        // Only the files something was written to since their last flush.
        for (TBufferedFile* file : OwnFiles()) {
            if (file->IsOpen() && file->WrittenSinceFlush()) file->Flush();
        }
        unflushed_ = false;
    }
    // The commit point; a transaction over several tables reaches it in ForgetCommit. A shared
    // table's operation leaves its journal empty for the next one (making and deleting the file
    // cost more than a small operation's writes); the close deletes it. One that flushed to the
    // disk makes its commit point durable too (the void head flushed) before it returns.
    if (!keepCommitWrites_) {
        if (!restrictedTransaction_ && !exclusive_ && lockSlot_ != nullptr &&
            journal_.GroupName().empty()) {
            keepJournalFile_ = true;
        }
        FinishJournal(flush);
    }
}

void TDataTable::MarkHeadersChanged(const TTableFiles& files) {
    if (files.Data && dataFile_->IsOpen()) dataFile_->MarkHeaderChanged();
    if (files.Index && indexFile_->IsOpen()) indexFile_->MarkHeaderChanged();
    if (files.Blob && HasBlobFields() && blobFile_->IsOpen()) blobFile_->MarkHeaderChanged();
}

void TDataTable::DiscardBuffers(const TDiscardOptions& options) {
    DropPendingWordKeys();
    const bool trim = options.Trim;
    const bool rereadHeaders = options.RereadHeaders;
    const bool rereadIndexDescriptors = options.RereadIndexDescriptors;
    if (dataFile_->IsOpen()) {
        const bool descriptors = rereadIndexDescriptors && dataFile_->DescriptorsChanged();
        dataFile_->DiscardBuffers(trim, rereadHeaders);
        // Changed field descriptors are cached changes too.
        if (descriptors) dataFile_->ReadDescriptors();
    }
    if (indexFile_->IsOpen()) {
        indexFile_->DiscardBuffers(trim, rereadHeaders);
        if (rereadIndexDescriptors) indexFile_->ReadDescriptors();
    }
    if (blobFile_->IsOpen()) blobFile_->DiscardBuffers(trim, rereadHeaders);
}

void TDataTable::FlushToDisk() {
    if (readOnly_ || ForceBufferFlush()) return;
    if (dataFile_->IsOpen()) dataFile_->Flush();
    if (indexFile_->IsOpen()) indexFile_->Flush();
    if (blobFile_->IsOpen()) blobFile_->Flush();
    unflushed_ = false;
}

void TDataTable::ReadHeaders() {
    dataFile_->ReadHeader();
    indexFile_->ReadHeader();
    if (HasBlobFields() && blobFile_->IsOpen()) blobFile_->ReadHeader();
}

void TDataTable::VerifyHeaders() {
    dataFile_->VerifyDataHeader();
    if (!indexRecreated_) indexFile_->VerifyIndexHeader();
    if (HasBlobFields() && blobFile_->IsOpen()) blobFile_->VerifyHeader();
}

TDataTable::TRepairResults TDataTable::RepairFileHeaders(TFileCursor* cursor, bool verifyOnly) {
    TRepairResults results;
    results.Data = dataFile_->RepairDataHeader(cursor, verifyOnly);
    results.Index = indexFile_->RepairIndexHeader(cursor, verifyOnly);
    if (HasBlobFields() && blobFile_->IsOpen()) {
        results.Blob = blobFile_->RepairBlobFile(cursor, verifyOnly);
    }
    return results;
}

void TDataTable::EmptyFiles() {
    dataFile_->Empty();
    indexFile_->Empty();
    if (HasBlobFields() && blobFile_->IsOpen()) blobFile_->Empty();
}

// ---- Passwords ----

void TDataTable::CheckPassword(const TMD5Digest& storedCheckValue) {
    TDataSession* session = Session();
    if (session == nullptr) RaiseTableError(KESTRA_NOTSUFFTABLERIGHTS);
    TDataPassword& found = session->RequirePasswordByDigest(storedCheckValue, GetName());
    auto adopted = std::make_unique<TDataPassword>(session);
    adopted->Assign(found);
    password_ = std::move(adopted);
}

TMD5Digest TDataTable::GetPasswordCheckValue(std::string_view passwordText) {
    TDataSession* session = Session();
    if (session == nullptr) RaiseTableError(KESTRA_NOTSUFFTABLERIGHTS);
    TDataPassword& found = session->RequirePassword(passwordText, GetName());
    auto adopted = std::make_unique<TDataPassword>(session);
    adopted->Assign(found);
    password_ = std::move(adopted);
    TMD5Digest check = password_->Digest();
    engine_.EncryptBuffer(password_->Cipher(), check.data(),
                          static_cast<std::int32_t>(check.size()));
    return check;
}

void TDataTable::EncryptBuffer(std::uint8_t* buffer, std::size_t count) {
    if (password_ == nullptr) RaiseTableError(KESTRA_NOTSUFFTABLERIGHTS);
    engine_.EncryptBuffer(password_->Cipher(), buffer, static_cast<std::int32_t>(count));
}

void TDataTable::DecryptBuffer(std::uint8_t* buffer, std::size_t count) {
    if (password_ == nullptr) RaiseTableError(KESTRA_NOTSUFFTABLERIGHTS);
    engine_.DecryptBuffer(password_->Cipher(), buffer, static_cast<std::int32_t>(count));
}

std::string TDataTable::GetPassword() const {
    return password_ != nullptr ? password_->Text().str() : std::string();
}

// ---- Buffers outside the cache ----

std::unique_ptr<TRecord> TDataTable::NewRecordBuffer() {
    // Made zero-filled and clean: no Clear needed.
    return std::make_unique<TRecord>(*dataFile_);
}

std::unique_ptr<TPage> TDataTable::NewPageBuffer(int slot) {
    auto page = std::make_unique<TPage>(*indexFile_);
    page->Clear(slot);
    return page;
}

// ---- Unit counts of the BLOB file ----

std::uint32_t TDataTable::GetBlockCount() const {
    return HasBlobFields() && blobFile_->IsOpen() ? blobFile_->GetUnitCount() : 0;
}

std::uint32_t TDataTable::GetBlobChangeCount() const {
    return HasBlobFields() && blobFile_->IsOpen() ? blobFile_->GetChangeCount() : 0;
}

std::int64_t TDataTable::GetBlobFileEnd() const {
    return HasBlobFields() && blobFile_->IsOpen() ? blobFile_->GetFileEnd() : 0;
}

}  // namespace engine::storage
