// The archiver component: construction, options, opening and closing, batches and the event
// dispatchers (see Tolvarek.h).
#include "zip/Tolvarek.h"

#include <unistd.h>

#include <exception>
#include <mutex>
#include <optional>

namespace zipwriter {

namespace {

constexpr const char* kOverwriteText = "Overwrite file \"%s\" with \"%s\"";
constexpr const char* kFileFailureText = "%s. File processing error, possibly disk is full";
constexpr const char* kSpanningOpenText = "Cannot set spanning mode on open archive";
constexpr const char* kSpanningNotBuiltText =
    "Multi-volume archives are not supported; SpanningMode must stay smNone";
constexpr const char* kPasswordNotBuiltText =
    "Encrypted archives are not supported; Password must be empty";

std::mutex& DialogsMutex() {
    static std::mutex mutex;
    return mutex;
}

TQXDefaultDialogs& DialogsSlot() {
    static TQXDefaultDialogs dialogs;
    return dialogs;
}

TQXDefaultDialogs CurrentDialogs() {
    std::lock_guard<std::mutex> lock(DialogsMutex());
    return DialogsSlot();
}

std::string WithComponent(const std::string& name, const std::string& text) {
    return name.empty() ? text : name + ": " + text;
}

}  // namespace

void SetQXDefaultDialogs(TQXDefaultDialogs dialogs) {
    std::lock_guard<std::mutex> lock(DialogsMutex());
    DialogsSlot() = std::move(dialogs);
}

void TQXOptions::Assign(const TQXOptions& other) {
    const TQXFileShareMode keep = ShareMode;
    *this = other;
    ShareMode = keep;
}

// ---- Construction ----------------------------------------------------------------------------

TQXBaseArchiver::TQXBaseArchiver() {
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
    compressionMethod_ = CompressionMode() != 0 ? 8 : 0;
}

void TQXBaseArchiver::RaiseError(int nativeError) const {
    throw EQXException(nativeError, name_);
}

void TQXBaseArchiver::RaiseError(int nativeError, const std::vector<QXFormatArg>& args) const {
    throw EQXException(nativeError, name_, args);
}

// ---- Properties ------------------------------------------------------------------------------

void TQXBaseArchiver::SetCompressionLevel(TQXCompressionLevel level) {
    compressionLevel_ = level;
    compressionMode_ = LevelToMode(level);
    InitCompressionMethod();
}

void TQXBaseArchiver::SetCompressionMode(int mode) {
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
    if (open_) throw platform::Exception(kSpanningOpenText);
    if (mode != TQXSpanningMode::smNone) {
        throw platform::Exception(WithComponent(name_, kSpanningNotBuiltText));
    }
    spanningMode_ = mode;
}

void TQXBaseArchiver::SetInMemory(bool value) {
    if (value == inMemory_) return;
    if (open_) {
        if (inMemory_) {
            // Memory to file: the archive, complete with its directory, becomes the file.
            if (ExtractFileName(ToSlashes(FileName)).empty()) RaiseError(qxeInMemoryBlankName);
            CommitPendingUpdate();
            if (stream_->Size() <= dirManager_->StubSize) {
                dirManager_->WriteCentralDirectory(true, stream_.get());
            }
            const std::string path = ToSlashes(FileName);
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
            CloseArchiveFile();
            inMemory_ = false;
        } else {
            CloseArchiveFile();
            inMemory_ = true;
        }
        OpenArchive();
    }
    inMemory_ = value;
}

// ---- Opening and closing ---------------------------------------------------------------------

void TQXBaseArchiver::OpenArchive(std::uint16_t mode) {
    batchCommitted_ = false;
    const std::string path = ToSlashes(FileName);
    if (!inMemory_ && ExtractFileName(path).empty()) RaiseError(qxeBlankFileName);
    if (mode != kCreateMode && !FileExists(path) && spanningMode_ != TQXSpanningMode::smSpanning &&
        !IsRemovableDrive(path)) {
        RaiseError(qxeArchiveNotFound, {QXFormatArg(FileName)});
    }
    if (mode != kCreateMode && inMemory_)
        RaiseError(qxeInMemoryCreateOnly, {QXFormatArg(FileName)});
    CloseArchiveFile();
    customStream_ = false;
    openMode_ = mode;
    if (mode == kCreateMode || inMemory_) {
        CreateArchive();
    } else {
        OpenExisting();
    }
    open_ = true;
    if (AfterOpen) AfterOpen(*this);
}

void TQXBaseArchiver::OpenArchive() {
    const std::string path = ToSlashes(FileName);
    if (!inMemory_ && ExtractFileName(path).empty()) RaiseError(qxeBlankFileNameAuto);
    std::uint16_t mode = kCreateMode;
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
    if (inMemory_) {
        stream_ = std::make_unique<platform::TMemoryStream>();
    } else {
        currentVolumeFileName_ = ToSlashes(FileName);
        // A creation failure of the file passes through unchanged.
        stream_ =
            std::make_unique<platform::TFileStream>(currentVolumeFileName_, platform::fmCreate);
    }
    try {
        dirManager_ = std::make_unique<TQXDirManager>(stream_.get(), this, true);
    } catch (...) {
        dirManager_.reset();
        stream_.reset();
        throw;
    }
}

void TQXBaseArchiver::OpenExisting() {
    currentVolumeFileName_ = ToSlashes(FileName);
    const auto access = static_cast<std::uint16_t>(openMode_ & 3u);
    stream_ = std::make_unique<platform::TFileStream>(
        currentVolumeFileName_, access == 0 ? platform::fmOpenRead : platform::fmOpenReadWrite);
    try {
        dirManager_ = std::make_unique<TQXDirManager>(stream_.get(), this, false);
        const bool repair = repair_;
        repair_ = false;
        try {
            dirManager_->LoadDirectory();
        } catch (...) {
            repair_ = repair;
            throw;
        }
        repair_ = repair;
    } catch (...) {
        dirManager_.reset();
        stream_.reset();
        throw;
    }
}

void TQXBaseArchiver::CloseArchiveFile() {
    if (!open_) {
        if (!customStream_) stream_.reset();
        dirManager_.reset();
        return;
    }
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
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    open_ = false;
    updateDepth_ = 0;
    if (!customStream_) stream_.reset();
    dirManager_.reset();
    if (failure) std::rethrow_exception(failure);
}

void TQXBaseArchiver::ReadAcrossVolumes(std::uint32_t, std::uint32_t, std::uint64_t, std::uint64_t,
                                        std::vector<std::uint8_t>&) {
    RaiseError(qxeOpenAborted);
}

// ---- Batches ---------------------------------------------------------------------------------

void TQXBaseArchiver::BeginUpdate() {
    if (spanningMode_ != TQXSpanningMode::smNone && batchCommitted_) {
        RaiseError(qxeMultipleTransactions);
    }
    if (updateDepth_ == 0) {
        if (!open_) OpenArchive();
        // Any mode without write access (0, or 64: read with no sharing restriction) is
        // read-only; writing through it would fail half-way.
        if ((openMode_ & 3u) == 0 && openMode_ != kCreateMode && !customStream_) {
            RaiseError(qxeReadOnly);
        }
        TQXDirArray& dir = dirManager_->Directory;
        for (std::int32_t i = 0; i < dir.Count(); ++i) dir.ItemAt(i).Pending = false;
        dirManager_->Backup.Assign(dir);
    }
    ++updateDepth_;
}

void TQXBaseArchiver::EndUpdate() {
    if (updateDepth_ <= 0) return;
    if (updateDepth_ == 1) {
        batchCommitted_ = true;
        CommitPendingUpdate();
        if (spanningMode_ != TQXSpanningMode::smNone && openMode_ == kCreateMode) {
            openMode_ = kOpenReadWriteExclusive;
        }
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
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(*this, sourceFileName, destFileName, confirm);
        return;
    }
    confirm = false;
    const TQXDefaultDialogs dialogs = CurrentDialogs();
    if (!dialogs.ConfirmOverwrite) return;
    const std::string message =
        QXFormat(kOverwriteText, {QXFormatArg(destFileName), QXFormatArg(sourceFileName)});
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
        OnDiskFull(*this, volume + 1, volumeFileName, cancel);
        return;
    }
    if (spanningMode_ != TQXSpanningMode::smSpanning) RaiseError(qxeDiskFull);
}

void TQXBaseArchiver::DoOnStoreFile(std::string& fileName, std::int32_t& fileAttr,
                                    const std::string& originalFileName, std::string& comment) {
    if (OnStoreFile) OnStoreFile(*this, fileName, fileAttr, comment, originalFileName);
}

}  // namespace zipwriter
