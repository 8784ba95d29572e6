// The archiver component: construction, options, opening and closing, batches and the event
// dispatchers (see Tolvarek.h).
#include "zip/Tolvarek.h"

#include <unistd.h>

#include <exception>
#include <mutex>
#include <optional>

namespace zipwriter {

namespace {

// QXFormat fills these in argument order; here the destination comes first, as in Overwrite file
// "a.txt" with "b.txt" when a.txt is replaced.
constexpr const char* kOverwriteText = "Overwrite file \"%s\" with \"%s\"";
constexpr const char* kFileFailureText = "%s. File processing error, possibly disk is full";
constexpr const char* kBlankVolumeText = "Please insert a blank disk #%d";
constexpr const char* kFirstVolumeText = "Please insert the first disk";
constexpr const char* kLastVolumeText = "Please insert the last disk";
constexpr const char* kMiddleVolumeText = "Please insert disk #%d";
// The first number is the volume's size limit and the second the free space where the volume file
// goes; DoOnDiskFull fills both.
constexpr const char* kDiskFullText =
    "Disk is full. Required free space: %d bytes, but available only: %d bytes. Clean the disk "
    "or find another blank disk";
constexpr const char* kLastVolumeMissingText =
    "File '%s' not found on inserted disk. Please insert last disk with required file";
constexpr const char* kSpanningOpenText = "Cannot set spanning mode on open archive";
// SetPassword raises this, prefixed with the component's name when it has one.
constexpr const char* kPasswordNotBuiltText =
    "Encrypted archives are not supported; Password must be empty";

// A function-local static is built on first use, so the lock exists whenever dialogs are first set
// or read.
std::mutex& DialogsMutex() {
    static std::mutex mutex;
    return mutex;
}

TQXDefaultDialogs& DialogsSlot() {
    static TQXDefaultDialogs dialogs;
    return dialogs;
}

// Returns a copy taken under the lock, so a dialog runs without the mutex held and a concurrent
// replacement cannot change the callbacks in use.
TQXDefaultDialogs CurrentDialogs() {
    std::lock_guard<std::mutex> lock(DialogsMutex());
    return DialogsSlot();
}

// Name "Zip1" and text "No access" give "Zip1: No access"; an empty name gives the text alone.
std::string WithComponent(const std::string& name, const std::string& text) {
    return name.empty() ? text : name + ": " + text;
}

}  // namespace

// Each dispatcher copies the dialogs at the moment it asks, so a replacement reaches every
// archiver at its next prompt.
void SetQXDefaultDialogs(TQXDefaultDialogs dialogs) {
    std::lock_guard<std::mutex> lock(DialogsMutex());
    DialogsSlot() = std::move(dialogs);
}

// Every option is copied except the share mode, which keeps this object's own value.
void TQXOptions::Assign(const TQXOptions& other) {
    const TQXFileShareMode keep = ShareMode;
    *this = other;
    ShareMode = keep;
}

// ---- Construction ----------------------------------------------------------------------------

TQXBaseArchiver::TQXBaseArchiver() {
    // Sets level, mode and method together; TTolvarek's constructor calls InitCompressionMethod
    // once more itself.
    SetCompressionLevel(TQXCompressionLevel::clFastest);
    open_ = false;
    EncryptionMethod = TQXCryptoAlgorithm::caPkzipClassic;
    ExtractCorruptedFiles = false;
    repair_ = true;
    spanningMode_ = TQXSpanningMode::smNone;
    Zip64Mode = TZip64Mode::zmAuto;
    UnicodeFilenames = false;
}

TQXBaseArchiver::~TQXBaseArchiver() {
    try {
        CloseArchiveFile();
    } catch (...) {
        // A destructor cannot report; an explicit CloseArchiveFile does.
    }
}

TTolvarek::TTolvarek() {
    isZipFormat_ = true;
    Zip64Mode = TZip64Mode::zmDisabled;
    InitCompressionMethod();
}

void TTolvarek::SetPassword(const std::string& value) {
    TQXBaseArchiver::SetPassword(value);
}

void TTolvarek::InitCompressionMethod() {
    // Mode 0 gives method 0 (stored); any non-zero mode gives method 8 (deflate).
    compressionMethod_ = CompressionMode() != 0 ? 8 : 0;
}

// ---- Properties ------------------------------------------------------------------------------

void TQXBaseArchiver::SetCompressionLevel(TQXCompressionLevel level) {
    // Setting the level recomputes the mode and then the method, as the mode setter does the other
    // way round.
    compressionLevel_ = level;
    compressionMode_ = LevelToMode(level);
    InitCompressionMethod();
}

void TQXBaseArchiver::SetCompressionMode(int mode) {
    // Only modes 0 to 9 are accepted; the level is then derived from the mode by ModeToLevel.
    if (mode < 0 || mode > 9) RaiseError(qxeCompressionMode);
    compressionMode_ = mode;
    compressionLevel_ = ModeToLevel(mode);
    InitCompressionMethod();
}

void TQXBaseArchiver::SetPassword(const std::string& value) {
    // Encryption is not built: a password would mark plain data as encrypted.
    if (!value.empty()) throw platform::Exception(WithComponent(name_, kPasswordNotBuiltText));
    password_ = value;
}

void TQXBaseArchiver::SetSpanningMode(TQXSpanningMode mode) {
    // The volume layout is fixed when an archive is created or opened, so it may change only while
    // closed.
    if (open_) throw platform::Exception(kSpanningOpenText);
    spanningMode_ = mode;
}

void TQXBaseArchiver::SetInMemory(bool value) {
    if (value == inMemory_) return;
    if (open_) {
        if (inMemory_) {
            // Memory to file: the archive, complete with its directory, becomes the file.
            if (ExtractFileName(ToSlashes(FileName)).empty()) RaiseError(qxeInMemoryBlankName);
            // The pending batch is committed first, so the memory image holds every item before it
            // is copied.
            CommitPendingUpdate();
            // A stream no longer than the stub holds no item yet; writing the directory now makes
            // the copied file a valid empty archive.
            if (stream_->Size() <= dirManager_->StubSize) {
                dirManager_->WriteCentralDirectory(true, stream_.get());
            }
            const std::string path = ToSlashes(FileName);
            // Kept in an optional so it can be closed on purpose before the unlink and before
            // CloseArchiveFile.
            std::optional<platform::TFileStream> file(std::in_place, path, platform::fmCreate);
            try {
                auto* memory = static_cast<platform::TMemoryStream*>(stream_.get());
                if (!WriteAll(*file, memory->Memory(), static_cast<std::size_t>(memory->Size()))) {
                    RaiseError(qxeWriteToStream);
                }
                if (Options.FlushBuffers) file->FlushBuffers();
                file.reset();
            } catch (...) {
                // A half-written copy is no archive: it goes; the archive stays in memory.
                file.reset();
                ::unlink(path.c_str());
                throw;
            }
            // CloseArchiveFile still sees inMemory_ set; only then does the flag flip, so the
            // reopen below opens the file just written.
            CloseArchiveFile();
            inMemory_ = false;
        } else {
            // File to memory: the reopen below creates a new, empty archive in memory; the file's
            // items are not loaded.
            CloseArchiveFile();
            inMemory_ = true;
        }
        OpenArchive();
    }
    // When closed, only the flag changes; it takes effect at the next open.
    inMemory_ = value;
}

// ---- Opening and closing ---------------------------------------------------------------------

void TQXBaseArchiver::OpenArchive(std::uint16_t mode) {
    // A fresh open clears the committed-batch mark, so BeginUpdate allows one more batch on a
    // multi-volume archive.
    batchCommitted_ = false;
    const std::string path = ToSlashes(FileName);
    if (!inMemory_ && ExtractFileName(path).empty()) RaiseError(qxeBlankFileName);
    // A missing file is accepted when spanning, since volumes are then requested one by one;
    // IsRemovableDrive is always false here.
    if (mode != kCreateMode && !FileExists(path) && spanningMode_ != TQXSpanningMode::smSpanning &&
        !IsRemovableDrive(path)) {
        RaiseError(qxeArchiveNotFound, {QXFormatArg(FileName)});
    }
    if (mode != kCreateMode && inMemory_)
        RaiseError(qxeInMemoryCreateOnly, {QXFormatArg(FileName)});
    // Any archive still open is closed, committing its pending batch, before the new mode and
    // storage take over.
    CloseArchiveFile();
    customStream_ = false;
    openMode_ = mode;
    if (mode == kCreateMode || inMemory_) {
        CreateArchive();
    } else {
        OpenExisting();
    }
    // open_ turns true only after creation or loading succeeded; a failure leaves it false.
    open_ = true;
    if (AfterOpen) AfterOpen(*this);
}

void TQXBaseArchiver::OpenArchive() {
    const std::string path = ToSlashes(FileName);
    if (!inMemory_ && ExtractFileName(path).empty()) RaiseError(qxeBlankFileNameAuto);
    std::uint16_t mode = kCreateMode;
    // An existing file is probed with an exclusive read-write open: success picks exclusive
    // read-write, a platform exception picks shared read. The probe closes with its scope, before
    // the real open.
    if (!inMemory_ && FileExists(path)) {
        try {
            platform::TFileStream probe(path,
                                        platform::fmOpenReadWrite | platform::fmShareExclusive);
            mode = kOpenReadWriteExclusive;
        } catch (const platform::Exception&) {
            mode = kOpenReadShared;
        }
    }
    OpenArchive(mode);
}

void TQXBaseArchiver::CreateArchive() {
    currentVolume_.Reset();
    // Memory archives start empty, multi-volume archives are staged in a temporary file, and
    // otherwise FileName itself is created.
    if (inMemory_) {
        stream_ = std::make_unique<platform::TMemoryStream>();
    } else if (MultiVolume()) {
        // The batch is written into a temporary file and spread over the volumes afterwards.
        stagingPath_ = TempFileName();
        // A non-empty stagingPath_ makes CloseArchiveFile and EndUpdate spread the file over the
        // volumes.
        currentVolumeFileName_ = stagingPath_;
        try {
            stream_ =
                std::make_unique<platform::TFileStream>(stagingPath_, platform::fmOpenReadWrite);
        } catch (...) {
            ::unlink(stagingPath_.c_str());
            stagingPath_.clear();
            throw;
        }
    } else {
        currentVolumeFileName_ = ToSlashes(FileName);
        // A creation failure of the file passes through unchanged.
        stream_ =
            std::make_unique<platform::TFileStream>(currentVolumeFileName_, platform::fmCreate);
    }
    try {
        // Built with true where OpenExisting passes false; if this fails, stream and staging file
        // go too, leaving nothing open.
        dirManager_ = std::make_unique<TQXDirManager>(stream_.get(), this, true);
    } catch (...) {
        dirManager_.reset();
        stream_.reset();
        if (!stagingPath_.empty()) ::unlink(stagingPath_.c_str());
        stagingPath_.clear();
        throw;
    }
}

void TQXBaseArchiver::OpenExisting() {
    // The repair flag is clear while the end record is looked for.
    const bool repair = repair_;
    // The saved flag is put back on both the failure and the success path below.
    repair_ = false;
    bool found = false;
    try {
        stream_.reset();
        currentVolumeFileName_.clear();
        currentVolume_.Reset();
        currentVolume_.SetLast();
        OpenVolume(currentVolume_);
        dirManager_ = std::make_unique<TQXDirManager>(stream_.get(), this, false);
        TEndRecord record;
        std::int64_t position = -1;
        found = dirManager_->FindEndRecord(record, position);
        // The extension is lower-cased first, so "SETUP.EXE" qualifies as well as "setup.exe".
        if (!found && WideLowerCase(ExtractFileExt(ToSlashes(FileName))) == ".exe") {
            // A self-extractor without end record may be the first volume of a split archive
            // whose last volume has the archive extension.
            const TQXSpanningMode mode = spanningMode_;
            // Splitting mode is set only to compute the last volume's name, then put back, so
            // nothing changes if that volume is absent.
            spanningMode_ = TQXSpanningMode::smSplitting;
            const std::string lastName = VolumeFileName(FileName, -1, true);
            spanningMode_ = mode;
            if (lastName != ToSlashes(FileName) && FileExists(lastName)) {
                dirManager_.reset();
                stream_.reset();
                // Low two bits of openMode_ at zero mean read-only, the same test BeginUpdate
                // uses.
                const bool readOnly = (openMode_ & 3u) == 0;
                stream_ = std::make_unique<platform::TFileStream>(
                    lastName, readOnly ? platform::fmOpenRead : platform::fmOpenReadWrite);
                currentVolumeFileName_ = lastName;
                dirManager_ = std::make_unique<TQXDirManager>(stream_.get(), this, false);
                found = dirManager_->FindEndRecord(record, position);
            }
        }
        // Disk number 0 means the end record lies in the only volume: no volume layout.
        if (found && record.DiskNumber == 0) {
            spanningMode_ = TQXSpanningMode::smNone;
        } else if (found) {
            // The volume before the last one tells how the archive was split.
            const bool advanced = SpanningOptions.AdvancedNaming;
            spanningMode_ = TQXSpanningMode::smSplitting;
            bool exists = false;
            // Tries the current naming scheme, then the other, keeping the first under which the
            // volume before the last exists; disk number 3 looks for volume 2.
            for (const bool scheme : {advanced, !advanced}) {
                SpanningOptions.AdvancedNaming = scheme;
                if (FileExists(VolumeFileName(FileName, record.DiskNumber - 1, true))) {
                    exists = true;
                    break;
                }
            }
            if (!exists) {
                SpanningOptions.AdvancedNaming = advanced;
                // No earlier volume on disk: naming is put back, and unless ".exe" occurs anywhere
                // in the name (a case-sensitive search, unlike the test above) the volumes are
                // requested by spanning prompts.
                spanningMode_ = FileName.find(".exe") != std::string::npos
                                    ? TQXSpanningMode::smNone
                                    : TQXSpanningMode::smSpanning;
            }
            currentVolume_.LastNumber = record.DiskNumber;
            currentVolume_.SetLast();
        } else {
            spanningMode_ = TQXSpanningMode::smNone;
        }
    } catch (...) {
        // A failure restores the repair flag and releases directory manager and stream; open_ was
        // never set.
        repair_ = repair;
        dirManager_.reset();
        stream_.reset();
        throw;
    }
    repair_ = repair;
    try {
        // Without an end record the load goes on only when repair is allowed.
        if (!found && !repair_) RaiseError(qxeArchiveDamaged);
        dirManager_->LoadDirectory();
    } catch (...) {
        dirManager_.reset();
        stream_.reset();
        throw;
    }
}

void TQXBaseArchiver::CloseArchiveFile() {
    // Closed archiver: everything is released without a commit; the stream is kept when
    // customStream_ is set.
    if (!open_) {
        if (!customStream_) stream_.reset();
        dirManager_.reset();
        DiscardVolumes();
        return;
    }
    // Every step runs even when an earlier one throws; the first failure is rethrown only after
    // the state is cleared, so the archiver ends closed.
    std::exception_ptr failure;
    try {
        CommitPendingUpdate();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // A new archive that received no item still ends as a valid empty archive, also when
        // its last batch was cancelled before anything was written.
        if (stream_ && dirManager_ && stream_->Size() <= dirManager_->StubSize) {
            dirManager_->WriteCentralDirectory(true, stream_.get());
        }
        if (!stagingPath_.empty()) DistributeToVolumes();
        if (!deferredMoves_.empty()) FinishDeferredMoves();
    } catch (...) {
        deferredMoves_.clear();  // moved files not yet removed stay where they are
        if (!failure) failure = std::current_exception();
    }
    open_ = false;
    updateDepth_ = 0;
    if (!customStream_) stream_.reset();
    dirManager_.reset();
    DiscardVolumes();
    if (failure) std::rethrow_exception(failure);
}

// ---- Batches ---------------------------------------------------------------------------------

void TQXBaseArchiver::BeginUpdate() {
    // Multi-volume archives accept one committed batch per open; OpenArchive clears the mark.
    if (spanningMode_ != TQXSpanningMode::smNone && batchCommitted_) {
        RaiseError(qxeMultipleTransactions);
    }
    // Only the outermost call opens if needed, checks write access, clears every Pending flag and
    // saves the directory into Backup for CancelUpdate.
    if (updateDepth_ == 0) {
        if (!open_) OpenArchive();
        // Any mode without write access (0, or 64: read with no sharing restriction) is
        // read-only; writing through it would fail half-way.
        // An existing multi-volume archive opens for listing only.
        if (((openMode_ & 3u) == 0 || MultiVolume()) && openMode_ != kCreateMode &&
            !customStream_) {
            RaiseError(qxeReadOnly);
        }
        TQXDirArray& dir = dirManager_->Directory;
        for (std::int32_t i = 0; i < dir.Count(); ++i) dir.ItemAt(i).Pending = false;
        dirManager_->Backup.Assign(dir);
    }
    // Nested calls only deepen the count; EndUpdate commits at depth one.
    ++updateDepth_;
}

void TQXBaseArchiver::EndUpdate() {
    if (updateDepth_ <= 0) return;
    if (updateDepth_ == 1) {
        // Set before the commit, so even a failed commit counts as this open's one batch for
        // BeginUpdate's multi-volume check.
        batchCommitted_ = true;
        CommitPendingUpdate();
        if (!stagingPath_.empty()) {
            try {
                DistributeToVolumes();
            } catch (...) {
                deferredMoves_.clear();  // the moved files stay where they are
                // Nothing half-spread stays: the volumes written so far and the temporary
                // archive go, and the archive is closed.
                open_ = false;
                stream_.reset();
                dirManager_.reset();
                DiscardVolumes();
                throw;
            }
        }
        // A new multi-volume archive leaves the create mode after its batch, so BeginUpdate's
        // read-only test refuses a later batch on it.
        if (MultiVolume() && openMode_ == kCreateMode) openMode_ = kOpenReadWriteExclusive;
        if (!deferredMoves_.empty()) FinishDeferredMoves();
        return;
    }
    --updateDepth_;
}

void TQXBaseArchiver::CancelUpdate() {
    if (updateDepth_ <= 0) return;
    updateDepth_ = 0;
    // Nothing of the batch was written: give the directory back as it was before it.
    if (dirManager_) dirManager_->Directory.Assign(dirManager_->Backup);
}

// ---- Event dispatchers -----------------------------------------------------------------------

void TQXBaseArchiver::DoOnOverallProgress(TQXProcessOperation operation, TQXProgressPhase phase,
                                          bool& cancel, double progress) {
    // cancel is cleared before the handler, so a handler that leaves it alone lets the work go on;
    // the other progress dispatchers do the same.
    cancel = false;
    if (OnOverallProgress) OnOverallProgress(*this, progress, operation, phase, cancel);
}

void TQXBaseArchiver::DoOnFileProgress(const std::string& fileName, TQXProcessOperation operation,
                                       bool& cancel, TQXProgressPhase phase, double progress) {
    cancel = false;
    if (OnFileProgress) OnFileProgress(*this, fileName, progress, operation, phase, cancel);
}

void TQXBaseArchiver::DoOnConfirmOverwrite(const std::string& sourceFileName,
                                           std::string& destFileName, bool& confirm) {
    // A handler, when set, decides alone and no dialog appears.
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(*this, sourceFileName, destFileName, confirm);
        return;
    }
    // With neither handler nor dialog the overwrite is refused.
    confirm = false;
    const TQXDefaultDialogs dialogs = CurrentDialogs();
    if (!dialogs.ConfirmOverwrite) return;
    const std::string message =
        QXFormat(kOverwriteText, {QXFormatArg(destFileName), QXFormatArg(sourceFileName)});
    // The to-all answers also change Options.OverwriteMode so later files are settled without
    // asking: NoToAll sets omNever, YesToAll omAlways.
    switch (dialogs.ConfirmOverwrite(message)) {
        case TQXOverwriteAnswer::Yes:
            confirm = true;
            break;
        case TQXOverwriteAnswer::No:
            confirm = false;
            break;
        case TQXOverwriteAnswer::NoToAll:
            confirm = false;
            Options.OverwriteMode = TQXOverwriteMode::omNever;
            break;
        case TQXOverwriteAnswer::YesToAll:
            confirm = true;
            Options.OverwriteMode = TQXOverwriteMode::omAlways;
            break;
    }
}

void TQXBaseArchiver::DoOnConfirmProcessFile(const std::string& fileName,
                                             TQXProcessOperation operation, bool& confirm) {
    confirm = true;
    if (OnConfirmProcessFile) OnConfirmProcessFile(*this, fileName, operation, confirm);
}

void TQXBaseArchiver::DoOnProcessFileFailure(const std::string& fileName,
                                             TQXProcessOperation operation, TQXAction& action,
                                             const std::string& errorMessage, int errorCode,
                                             int nativeError) {
    action = TQXAction::fxaIgnore;
    if (OnProcessFileFailure) {
        OnProcessFileFailure(*this, fileName, operation, nativeError, errorCode, errorMessage,
                             action);
        return;
    }
    constexpr int kVolumeRequestCancelled = 45;
    // A cancelled volume request aborts at once, with no dialog.
    if (nativeError == kVolumeRequestCancelled) {
        action = TQXAction::fxaAbort;
        return;
    }
    const TQXDefaultDialogs dialogs = CurrentDialogs();
    if (!dialogs.ProcessFileFailure) {
        // No user interface: decide as the dialog's safe answer would.
        action = TQXAction::fxaAbort;
        return;
    }
    // Too-long names show their message as it is, with false; every other failure adds the
    // disk-full hint and passes true.
    if (nativeError == qxeFileNameTooLong) {
        action = dialogs.ProcessFileFailure(errorMessage, false);
    } else {
        action = dialogs.ProcessFileFailure(QXFormat(kFileFailureText, {QXFormatArg(errorMessage)}),
                                            true);
    }
}

void TQXBaseArchiver::DoOnDiskFull(int volume, const std::string& volumeFileName, bool& cancel) {
    cancel = false;
    if (OnDiskFull) {
        // Handlers see volumes numbered from 1: internal volume 0 is reported as 1.
        OnDiskFull(*this, volume + 1, volumeFileName, cancel);
        return;
    }
    // Outside spanning mode there is no disk to swap, so a full disk is an error.
    if (spanningMode_ != TQXSpanningMode::smSpanning) RaiseError(qxeDiskFull);
    TQXVolumeNumberInfo info;
    // A negative volume is taken as the first when working out the size limit.
    info.SetNumber(volume < 0 ? 0 : volume);
    const std::string message = QXFormat(kDiskFullText, {QXFormatArg(VolumeSizeLimit(info)),
                                                         QXFormatArg(FreeSpace(volumeFileName))});
    cancel = !AskOkCancel(message);
}

void TQXBaseArchiver::DoOnCopyTempFileProgress(TQXProgressPhase phase, bool& cancel,
                                               double progress) {
    cancel = false;
    if (OnCopyTempFileProgress) OnCopyTempFileProgress(*this, progress, phase, cancel);
}

void TQXBaseArchiver::DoOnPassword(const std::string& fileName, std::string& newPassword,
                                   bool& skipFile) {
    if (OnPassword) {
        OnPassword(*this, fileName, newPassword, skipFile);
        return;
    }
    // No road of this writer asks for a password (encryption is not built): skip.
    skipFile = true;
}

void TQXBaseArchiver::DoOnRequestBlankVolume(int volume, std::string& volumeFileName,
                                             bool& cancel) {
    // Negative volumes are clamped to 0 before naming; handlers again see the number plus 1.
    if (volume < 0) volume = 0;
    volumeFileName = VolumeFileName(FileName, volume, false);
    cancel = false;
    if (OnRequestBlankVolume) {
        OnRequestBlankVolume(*this, volume + 1, volumeFileName, cancel);
        return;
    }
    if (spanningMode_ == TQXSpanningMode::smSpanning) {
        cancel = !AskOkCancel(QXFormat(kBlankVolumeText, {QXFormatArg(std::int64_t{volume + 1})}));
    }
}

void TQXBaseArchiver::DoOnRequestFirstVolume(std::string& volumeFileName, bool& cancel) {
    volumeFileName = VolumeFileName(FileName, 0, !OnRequestFirstVolume);
    cancel = false;
    if (OnRequestFirstVolume) {
        OnRequestFirstVolume(*this, volumeFileName, cancel);
        return;
    }
    if (spanningMode_ == TQXSpanningMode::smSpanning) {
        cancel = !AskOkCancel(kFirstVolumeText);
        volumeFileName = VolumeFileName(FileName, 0, true);
    } else {
        // Outside spanning, a missing first volume cancels unless a new archive is being created.
        cancel = !FileExists(volumeFileName) && openMode_ != kCreateMode;
    }
}

void TQXBaseArchiver::DoOnRequestLastVolume(std::string& volumeFileName, bool& cancel) {
    volumeFileName = VolumeFileName(FileName, -1, true);
    cancel = false;
    if (OnRequestLastVolume) {
        OnRequestLastVolume(*this, volumeFileName, cancel);
        return;
    }
    if (spanningMode_ == TQXSpanningMode::smSpanning) {
        cancel = !AskOkCancel(kLastVolumeText);
        // Asks again until the file appears or the user cancels; with no dialog AskOkCancel
        // returns false and the loop ends at once.
        while (!cancel && !FileExists(volumeFileName)) {
            cancel = !AskOkCancel(QXFormat(kLastVolumeMissingText, {QXFormatArg(volumeFileName)}));
        }
    } else {
        cancel = !FileExists(volumeFileName);
    }
}

void TQXBaseArchiver::DoOnRequestMiddleVolume(int volume, std::string& volumeFileName,
                                              bool& cancel) {
    volumeFileName = VolumeFileName(FileName, volume, !OnRequestMiddleVolume);
    cancel = false;
    if (OnRequestMiddleVolume) {
        OnRequestMiddleVolume(*this, volume + 1, volumeFileName, cancel);
        return;
    }
    if (spanningMode_ == TQXSpanningMode::smSpanning) {
        cancel = !AskOkCancel(QXFormat(kMiddleVolumeText, {QXFormatArg(std::int64_t{volume + 1})}));
    } else {
        cancel = !FileExists(volumeFileName);
    }
    volumeFileName = VolumeFileName(FileName, volume, true);
}

void TQXBaseArchiver::DoOnExtractFile(std::string& fileName, std::uint32_t& fileAttr,
                                      const std::string& comment) {
    if (OnExtractFile) OnExtractFile(*this, fileName, fileAttr, comment);
}

bool TQXBaseArchiver::AskOkCancel(const std::string& message) {
    const TQXDefaultDialogs dialogs = CurrentDialogs();
    // Without a user interface a request is cancelled.
    return dialogs.OkCancel ? dialogs.OkCancel(message) : false;
}

void TQXBaseArchiver::DoOnStoreFile(std::string& fileName, std::int32_t& fileAttr,
                                    const std::string& originalFileName, std::string& comment) {
    // The handler receives the comment before the original file name.
    if (OnStoreFile) OnStoreFile(*this, fileName, fileAttr, comment, originalFileName);
}

}  // namespace zipwriter
