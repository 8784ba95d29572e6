// The zip archiver component: TQXBaseArchiver holds the machinery (options, opening and closing
// the archive file, batches of changes, adding files, compressing items, writing the records,
// committing a batch, reading an existing archive, multi-volume archives and the events);
// TTolvarek fixes the format to zip, switches Zip64 off and chooses the compression method from
// the compression mode.
//
// Use: set FileName (and BaseDir), OpenArchive(kCreateMode), then AddFiles once per mask. Every
// AddFiles is one batch that is written, with a fresh central directory, before it returns, so
// the archive file is a valid zip file after each call. The archive stays open until the next
// OpenArchive, CloseArchiveFile or the destructor.
//
// Guarantees: a batch that fails, is cancelled or aborted leaves the archive file and the
// in-memory directory as they were before it and raises; a batch that skipped items (Ignore)
// writes a valid archive without them and then raises EQXBatchIncomplete naming them, so a caller
// can never take an incomplete archive for a complete one. An explicit CloseArchiveFile raises
// when its final write fails; only the destructor swallows errors. Opening an existing archive
// never writes to it.
//
// Multi-volume archives (SpanningMode smSplitting: files of a chosen size in one folder;
// smSpanning: one volume per "disk", which on Linux is the folder that the volume requests name)
// are created in one batch: the batch is written into a temporary file first and then spread
// over the volumes, each new volume asked for through OnRequestBlankVolume. An existing
// multi-volume archive opens for listing only.
//
// The caller must use one archiver from one thread; file enumeration holds one process-wide lock.
// Self-extractor creation commands and encryption are not built: a non-empty Password is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Streams.h"
#include "zip/QXDirManager.h"
#include "zip/QXException.h"
#include "zip/QXSupport.h"

namespace zipwriter {

enum class TQXSpanningMode : std::uint8_t { smNone, smSpanning, smSplitting };
enum class TZip64Mode : std::uint8_t { zmDisabled, zmAuto, zmAlways };
enum class TQXCryptoAlgorithm : std::uint8_t { caPkzipClassic, caAES_128, caAES_192, caAES_256 };
enum class TQXStorePathMode : std::uint8_t {
    spNoPath,
    spRelativePath,
    spFullPath,
    spFullPathWithDrive
};
enum class TQXFileShareMode : std::uint8_t {
    smShareCompat,
    smShareExclusive,
    smShareDenyWrite,
    smShareDenyRead,
    smShareDenyNone
};
enum class TQXOverwriteMode : std::uint8_t { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };
enum class TQXProgressPhase : std::uint8_t { ppStart, ppProcess, ppEnd };
enum class TQXAction : std::uint8_t { fxaRetry, fxaIgnore, fxaAbort };
enum class TQXVolumeSize : std::uint8_t {
    vsAutoDetect,
    vsCustom,
    vs1_44MB,
    vs100MB,
    vs200MB,
    vs250MB,
    vs600MB,
    vs650MB,
    vs700MB,
    vs4700MB
};

// Which volume of a multi-volume archive: the first, the last, one by number, or none yet.
struct TQXVolumeNumberInfo {
    enum Kind : std::uint8_t { vkFirst = 0, vkLast = 1, vkNumbered = 2, vkNone = 3 };
    std::uint8_t VolumeKind = vkNone;
    std::int32_t Number = -1;      // 0-based; -1 when none
    std::int32_t LastNumber = -1;  // -1 while the last volume's number is unknown

    void Reset() {
        VolumeKind = vkNone;
        Number = -1;
        LastNumber = -1;
    }
    bool IsFirst() const { return Number == 0; }
    void SetFirst() {
        Number = 0;
        VolumeKind = vkFirst;
    }
    bool IsLast() const { return LastNumber >= 0 ? Number == LastNumber : VolumeKind == vkLast; }
    void SetLast() {
        Number = LastNumber;
        VolumeKind = vkLast;
    }
    void SetNumber(std::int32_t n) {
        VolumeKind = vkNumbered;
        Number = n;
    }
    bool SameVolume(const TQXVolumeNumberInfo& other) const;
};

// Size limits and naming of the volumes of a multi-volume archive.
struct TQXSpanningOptions {
    static constexpr std::int64_t kMinCustomVolumeSize = 65536;
    bool AdvancedNaming = false;       // name_001.zip, name_002.zip, ... instead of name.z01, ...
    std::int64_t FirstVolumeSize = 0;  // above 0: the limit of the first volume
    TQXVolumeSize VolumeSize = TQXVolumeSize::vsAutoDetect;
    std::int64_t CustomVolumeSize() const { return customVolumeSize_; }
    // Values below 65,536 (negative ones too) store 65,536.
    void SetCustomVolumeSize(std::int64_t value) {
        customVolumeSize_ = value < kMinCustomVolumeSize ? kMinCustomVolumeSize : value;
    }
    void Assign(const TQXSpanningOptions& other) { *this = other; }

  private:
    std::int64_t customVolumeSize_ = 0;
};

// Open modes of OpenArchive: create a new archive, or open an existing one read-only,
// read-write with exclusive sharing, or for reading without sharing restrictions.
inline constexpr std::uint16_t kCreateMode = 0xFFFF;
inline constexpr std::uint16_t kOpenReadOnly = 0;
inline constexpr std::uint16_t kOpenReadWriteExclusive = 34;
inline constexpr std::uint16_t kOpenReadShared = 64;
// Search attributes the application passes to AddFiles (read-only, hidden, system, volume
// label, directory, archive, normal, compressed and not-content-indexed bits).
inline constexpr std::int32_t kDefaultSearchAttr = 10431;
// Longest source path that can be opened (Linux PATH_MAX less the terminating zero).
inline constexpr std::size_t kMaxSourcePath = 4095;

struct TQXOptions {
    bool Recurse = true;
    TQXStorePathMode StorePath = TQXStorePathMode::spRelativePath;
    TQXFileShareMode ShareMode = TQXFileShareMode::smShareDenyNone;
    TQXOverwriteMode OverwriteMode = TQXOverwriteMode::omAlways;
    bool CreateDirs = true;
    bool ReplaceReadOnly = true;
    bool SetAttributes = true;
    std::int32_t SearchAttr = kDefaultSearchAttr;
    bool FlushBuffers = true;
    bool OEMFileNames = true;

    // Copies every option except ShareMode.
    void Assign(const TQXOptions& other);
};

class TQXBaseArchiver;

// Event handlers; Sender is the archiver. Names are given with "/" between folders.
using TQXFileProgressEvent =
    std::function<void(TQXBaseArchiver& sender, const std::string& fileName, double progress,
                       TQXProcessOperation operation, TQXProgressPhase phase, bool& cancel)>;
using TQXProgressEvent =
    std::function<void(TQXBaseArchiver& sender, double progress, TQXProcessOperation operation,
                       TQXProgressPhase phase, bool& cancel)>;
using TQXConfirmOverwriteEvent =
    std::function<void(TQXBaseArchiver& sender, const std::string& sourceFileName,
                       std::string& destFileName, bool& confirm)>;
using TQXConfirmProcessFileEvent =
    std::function<void(TQXBaseArchiver& sender, const std::string& fileName,
                       TQXProcessOperation operation, bool& confirm)>;
using TQXNotifyEvent = std::function<void(TQXBaseArchiver& sender)>;
using TQXProcessFileFailureEvent = std::function<void(
    TQXBaseArchiver& sender, const std::string& fileName, TQXProcessOperation operation,
    int nativeError, int errorCode, const std::string& errorMessage, TQXAction& action)>;
using TQXCopyTempFileProgressEvent = std::function<void(TQXBaseArchiver& sender, double progress,
                                                        TQXProgressPhase phase, bool& cancel)>;
using TQXOnPasswordEvent = std::function<void(TQXBaseArchiver& sender, const std::string& fileName,
                                              std::string& newPassword, bool& skipFile)>;
// Volume numbers given to handlers count from 1.
using TQXOnRequestBlankVolumeEvent = std::function<void(TQXBaseArchiver& sender, int volumeNumber,
                                                        std::string& volumeFileName, bool& cancel)>;
using TQXOnRequestFirstVolumeEvent =
    std::function<void(TQXBaseArchiver& sender, std::string& volumeFileName, bool& cancel)>;
using TQXOnRequestLastVolumeEvent =
    std::function<void(TQXBaseArchiver& sender, std::string& volumeFileName, bool& cancel)>;
using TQXOnRequestMiddleVolumeEvent = std::function<void(
    TQXBaseArchiver& sender, int volumeNumber, std::string& volumeFileName, bool& cancel)>;
using TQXOnExtractFileEvent =
    std::function<void(TQXBaseArchiver& sender, std::string& fileName, std::uint32_t& fileAttr,
                       const std::string& comment)>;
using TQXOnDiskFullEvent = std::function<void(TQXBaseArchiver& sender, int volumeNumber,
                                              const std::string& volumeFileName, bool& cancel)>;
using TQXOnStoreFileEvent =
    std::function<void(TQXBaseArchiver& sender, std::string& fileName, std::int32_t& fileAttr,
                       std::string& comment, const std::string& originalFileName)>;

// Default decisions when no handler is assigned. The user interface layer installs its dialogs
// (zip/ui's InstallArchiverDialogs); without them the archiver decides without asking: a
// failing file aborts the batch, an overwrite question is declined, and a volume request or a
// full disk cancels.
enum class TQXOverwriteAnswer : std::uint8_t { Yes, No, NoToAll, YesToAll };
struct TQXDefaultDialogs {
    // Message, whether Retry is offered (Abort and Ignore always are); returns the choice.
    std::function<TQXAction(const std::string& message, bool retryAllowed)> ProcessFileFailure;
    std::function<TQXOverwriteAnswer(const std::string& message)> ConfirmOverwrite;
    // A question with OK and Cancel; true for OK.
    std::function<bool(const std::string& message)> OkCancel;
};
void SetQXDefaultDialogs(TQXDefaultDialogs dialogs);

// Raised after a batch that did not write every queued item: the user or a handler chose
// Ignore for some items (the archive is valid without them), or chose Abort or cancelled (the
// archive was restored to its state before the batch).
class EQXBatchIncomplete : public platform::Exception {
  public:
    EQXBatchIncomplete(std::string message, bool restored, std::vector<std::string> skipped)
        : platform::Exception(std::move(message)),
          restored_(restored),
          skipped_(std::move(skipped)) {}
    // True when the batch was abandoned and the archive restored.
    bool Restored() const { return restored_; }
    // Items left out of the archive (source paths), for an ignored item each.
    const std::vector<std::string>& SkippedItems() const { return skipped_; }

  private:
    bool restored_;
    std::vector<std::string> skipped_;
};

class TQXBaseArchiver {
  public:
    TQXBaseArchiver();
    virtual ~TQXBaseArchiver();
    TQXBaseArchiver(const TQXBaseArchiver&) = delete;
    TQXBaseArchiver& operator=(const TQXBaseArchiver&) = delete;

    // Component name; messages of EQXException begin with it ("Archiver: ...").
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // ---- Properties ----
    bool ExtractCorruptedFiles = false;
    TQXCompressionLevel CompressionLevel() const { return compressionLevel_; }
    void SetCompressionLevel(TQXCompressionLevel level);
    int CompressionMode() const { return compressionMode_; }
    void SetCompressionMode(int mode);
    std::string CurrentVersion() const { return "6.00 "; }
    const std::string& Password() const { return password_; }
    virtual void SetPassword(const std::string& value);
    std::string FileName;  // path of the archive file
    std::string BaseDir;   // folder against which masks and stored paths are resolved
    std::string TempDir;   // folder of a commit's temporary file; empty: the system's
    TQXSpanningMode SpanningMode() const { return spanningMode_; }
    void SetSpanningMode(TQXSpanningMode mode);
    std::string SFXStub;  // file copied to the start of a newly created archive
    TQXOptions Options;
    TQXSpanningOptions SpanningOptions;
    const std::vector<std::string>& FileMasks() const { return fileMasks_; }
    void SetFileMasks(const std::vector<std::string>& masks) { fileMasks_ = masks; }
    const std::vector<std::string>& ExclusionMasks() const { return exclusionMasks_; }
    void SetExclusionMasks(const std::vector<std::string>& masks) { exclusionMasks_ = masks; }
    const std::vector<std::string>& NoCompressionMasks() const { return noCompressionMasks_; }
    void SetNoCompressionMasks(const std::vector<std::string>& m) { noCompressionMasks_ = m; }
    bool InMemory() const { return inMemory_; }
    void SetInMemory(bool value);
    TZip64Mode Zip64Mode = TZip64Mode::zmAuto;
    bool UnicodeFilenames = false;
    TQXCryptoAlgorithm EncryptionMethod = TQXCryptoAlgorithm::caPkzipClassic;

    // ---- Events ----
    TQXFileProgressEvent OnFileProgress;
    TQXProgressEvent OnOverallProgress;
    TQXConfirmOverwriteEvent OnConfirmOverwrite;
    TQXConfirmProcessFileEvent OnConfirmProcessFile;
    TQXNotifyEvent AfterOpen;
    TQXProcessFileFailureEvent OnProcessFileFailure;
    TQXOnDiskFullEvent OnDiskFull;
    TQXOnStoreFileEvent OnStoreFile;
    TQXCopyTempFileProgressEvent OnCopyTempFileProgress;
    TQXOnPasswordEvent OnPassword;
    TQXOnRequestBlankVolumeEvent OnRequestBlankVolume;
    TQXOnRequestFirstVolumeEvent OnRequestFirstVolume;
    TQXOnRequestLastVolumeEvent OnRequestLastVolume;
    TQXOnRequestMiddleVolumeEvent OnRequestMiddleVolume;
    TQXOnExtractFileEvent OnExtractFile;

    // ---- Operations ----
    void OpenArchive(std::uint16_t mode);
    void OpenArchive();
    void CloseArchiveFile();
    void BeginUpdate();
    void EndUpdate();
    void CancelUpdate();
    void AddFiles(const std::string& fileMask, std::int32_t searchAttr = kDefaultSearchAttr,
                  const std::string& exclusionMask = {});

    // ---- State ----
    bool IsOpen() const { return open_; }
    std::uint16_t OpenMode() const { return openMode_; }
    std::int32_t UpdateDepth() const { return updateDepth_; }
    std::int16_t CompressionMethod() const { return compressionMethod_; }
    TQXDirManager* DirManager() const { return dirManager_.get(); }
    platform::TStream* ArchiveStream() const { return stream_.get(); }
    // Items in the directory of the open archive (0 when closed).
    std::int32_t ItemCount() const { return dirManager_ ? dirManager_->Directory.Count() : 0; }

    // ---- Implementation, used by the directory manager and the commit ----
    virtual void InitCompressionMethod() { compressionMethod_ = -1; }
    void RaiseError(int nativeError) const;
    void RaiseError(int nativeError, const std::vector<QXFormatArg>& args) const;
    int CurrentVolumeNumber() const {
        return currentVolume_.Number < 0 ? 0 : currentVolume_.Number;
    }
    const TQXVolumeNumberInfo& CurrentVolume() const { return currentVolume_; }
    // The file name of volume index (0-based; -1 for the last volume) of the archive name.
    // With checkExists, a name that does not exist is tried under the other naming scheme and
    // in another letter case before the first name is kept.
    std::string VolumeFileName(const std::string& name, std::int32_t index, bool checkExists);
    // Bytes available to the caller on the file system of path (its folder when path is no
    // folder); 0 when it cannot be asked.
    static std::int64_t FreeSpace(const std::string& path);
    // The size limit of a volume; -1 for no limit.
    std::int64_t VolumeSizeLimit(const TQXVolumeNumberInfo& volume) const;
    // Reads size bytes of a multi-volume archive's central directory from offset in volume
    // startDisk on, moving on to the next volume where one ends.
    void ReadAcrossVolumes(std::uint32_t startDisk, std::uint32_t lastDisk, std::uint64_t offset,
                           std::uint64_t size, std::vector<std::uint8_t>& out);

  protected:
    // Event dispatchers: the handler when one is assigned, else the default.
    virtual void DoOnOverallProgress(TQXProcessOperation operation, TQXProgressPhase phase,
                                     bool& cancel, double progress);
    virtual void DoOnFileProgress(const std::string& fileName, TQXProcessOperation operation,
                                  bool& cancel, TQXProgressPhase phase, double progress);
    virtual void DoOnConfirmOverwrite(const std::string& sourceFileName, std::string& destFileName,
                                      bool& confirm);
    virtual void DoOnConfirmProcessFile(const std::string& fileName, TQXProcessOperation operation,
                                        bool& confirm);
    virtual void DoOnProcessFileFailure(const std::string& fileName, TQXProcessOperation operation,
                                        TQXAction& action, const std::string& errorMessage,
                                        int errorCode, int nativeError);
    virtual void DoOnDiskFull(int volume, const std::string& volumeFileName, bool& cancel);
    virtual void DoOnStoreFile(std::string& fileName, std::int32_t& fileAttr,
                               const std::string& originalFileName, std::string& comment);
    virtual void DoOnCopyTempFileProgress(TQXProgressPhase phase, bool& cancel, double progress);
    virtual void DoOnPassword(const std::string& fileName, std::string& newPassword,
                              bool& skipFile);
    virtual void DoOnRequestBlankVolume(int volume, std::string& volumeFileName, bool& cancel);
    virtual void DoOnRequestFirstVolume(std::string& volumeFileName, bool& cancel);
    virtual void DoOnRequestLastVolume(std::string& volumeFileName, bool& cancel);
    virtual void DoOnRequestMiddleVolume(int volume, std::string& volumeFileName, bool& cancel);
    virtual void DoOnExtractFile(std::string& fileName, std::uint32_t& fileAttr,
                                 const std::string& comment);
    // The default OK/Cancel question; false (Cancel) without a user interface.
    static bool AskOkCancel(const std::string& message);

    bool isZipFormat_ = false;
    std::int16_t compressionMethod_ = -1;

  private:
    friend class TQXDirManager;

    // One AddFiles call's search.
    struct SearchContext {
        std::int32_t searchAttr = 0;
        std::vector<std::string> exclusions;
        bool move = false;
        bool recurse = true;
        // The archive file's identity: the archive is never added, also when it is reached by
        // another path (a link, or a folder reached through a link).
        bool hasArchiveId = false;
        std::uint64_t archiveDevice = 0;
        std::uint64_t archiveInode = 0;
    };
    // One directory entry as the enumeration sees it.
    struct FoundEntry {
        std::string name;
        bool isFolder = false;
        std::uint32_t attributes = 0;
        std::int64_t size = 0;
    };
    // Working values of one commit.
    struct CommitState {
        std::int32_t kept = 0;
        std::uint64_t cutAt = 0;  // lowest old offset of the items after the kept ones
        std::int64_t startPosition = 0;
        bool fileTouched = false;  // the archive was cut at startPosition
        std::unique_ptr<platform::TFileStream> temp;
        std::string tempPath;
        TQXAction action = TQXAction::fxaIgnore;
        TQXProcessOperation operation = TQXProcessOperation::poDelete;
        std::vector<std::string> skipped;
        // Sources of the moved items written by this commit (path, is a folder), removed once
        // the archive is complete, and those that could not be removed.
        std::vector<std::pair<std::string, bool>> moved;
        std::vector<std::string> notRemoved;
    };

    void CreateArchive();
    void OpenExisting();

    // Multi-volume archives
    bool MultiVolume() const { return spanningMode_ != TQXSpanningMode::smNone; }
    // Makes volume the current volume file (asking for it when needed); native error 45 when a
    // request is cancelled.
    void OpenVolume(const TQXVolumeNumberInfo& volume);
    // Writes count bytes through the volumes; needed bytes must follow in the same volume (-1:
    // the bytes may be split anywhere). Returns the bytes written.
    std::int64_t MultiVolumeWrite(const void* data, std::int64_t count, std::int64_t needed);
    void WriteToVolumes(const void* data, std::int64_t count, std::int64_t needed);
    // Copies count bytes of source from its position through the volumes, with the copy
    // progress events when withProgress.
    void CopyToVolumes(platform::TStream& source, std::int64_t count, bool withProgress);
    // Spreads the archive written into the temporary file over the volumes, in the steps below:
    // the first volume with the stub, the items (each local header in one piece), the central
    // entries (each in one piece), the end records (in one piece), and the last volume's name.
    void DistributeToVolumes();
    // Where the central directory went: its first volume and its offset there, its size, and
    // the entries in the volume of the last one.
    struct TVolumeDirectory {
        std::uint32_t Disk = 0;
        std::uint64_t Offset = 0;
        std::uint64_t Size = 0;
        std::uint64_t EntriesOnDisk = 0;
        std::int32_t EntriesDiskNumber = 0;
    };
    void OpenFirstVolume(platform::TStream& staging);
    void CopyItemsToVolumes(platform::TStream& staging);
    TVolumeDirectory WriteCentralDirectoryToVolumes();
    // Returns the last volume's number.
    std::uint32_t WriteEndRecordsToVolumes(TVolumeDirectory& directory);
    // The last volume takes the archive's own name.
    void NameLastVolume();
    // Moves on to the next volume unless the current one has room for count bytes in one piece.
    void KeepTogetherInVolume(std::int64_t count);
    void DiscardVolumes();

    // Adding files
    void ProcessFileMasks(const std::vector<std::string>& masks, std::int32_t searchAttr,
                          bool recurse, bool move, const std::vector<std::string>& exclusions);
    void SearchFiles(const std::string& folder, const std::string& base, const std::string& mask,
                     bool recurse, SearchContext& context);
    bool CheckFoundFile(const FoundEntry& entry, const std::string& folder, const std::string& base,
                        SearchContext& context);
    void AddFoundFile(const std::string& path, const std::string& base, const FoundEntry& entry,
                      SearchContext& context);
    std::int32_t AddItem(const std::string& path, const std::string& base);
    void InitNewItem(TDirItem& item, const std::string& path, const std::string& name,
                     bool isFolder, std::uint32_t attributes);
    bool MatchesMask(const std::string& name, const std::string& mask, bool isFolder) const;
    bool MatchesAny(const std::string& name, const std::vector<std::string>& masks,
                    bool isFolder) const;

    // Compression and records
    bool CompressNewItem(std::int32_t index, CommitState& state);
    std::unique_ptr<platform::TFileStream> OpenItemSource(const TDirItem& item,
                                                          std::uint64_t& size);
    bool WriteNewItem(TDirItem& item, const StoredBytes& name, platform::TStream* source,
                      std::uint64_t sourceSize, std::int64_t headerPosition);
    bool CompressItemData(platform::TStream& source, TDirItem& item);
    bool WriteWithRetry(const void* buffer, std::size_t count);
    void HandleItemFailure(const std::string& name, TQXProcessOperation operation,
                           const EQXException& error, CommitState& state);

    // Commit
    void CommitPendingUpdate();
    // The steps of CommitPendingUpdate.
    void CountPendingItems(CommitState& state);
    // How many items stay in place at the start of the file, and where the file is cut.
    void FindKeptItems(CommitState& state) const;
    // Saves the file's tail from the cut aside and cuts the file.
    void CutAfterKeptItems(CommitState& state);
    // Writes the items from the kept ones on; true when the failure decision aborted the batch.
    bool WritePendingItems(CommitState& state);
    // Reports the batch's outcome and flushes the file.
    void FinishBatch(CommitState& state, bool aborted);
    void CopyOldItem(std::int32_t index, CommitState& state);
    void Restore(CommitState& state);
    void FinishMoves(CommitState& state);
    // Removes the sources of the moves that waited for the volumes; raises EQXBatchIncomplete
    // naming those that could not be removed.
    void FinishDeferredMoves();
    std::string TempFileName() const;

    std::string name_;
    TQXCompressionLevel compressionLevel_ = TQXCompressionLevel::clFastest;
    int compressionMode_ = 1;
    std::string password_;
    TQXSpanningMode spanningMode_ = TQXSpanningMode::smNone;
    std::vector<std::string> fileMasks_;
    std::vector<std::string> exclusionMasks_;
    std::vector<std::string> noCompressionMasks_;
    bool inMemory_ = false;

    bool open_ = false;
    bool customStream_ = false;
    std::unique_ptr<platform::TStream> stream_;
    std::uint16_t openMode_ = 0;
    std::string currentVolumeFileName_;
    TQXVolumeNumberInfo currentVolume_;
    std::string stagingPath_;  // the temporary file of a new multi-volume archive
    // Sources of moved items (path, is a folder) that wait until the staged batch has been
    // spread over the volumes.
    std::vector<std::pair<std::string, bool>> deferredMoves_;
    std::vector<std::string> createdVolumes_;  // volume files written by DistributeToVolumes
    std::int32_t updateDepth_ = 0;
    bool batchCommitted_ = false;
    std::string resolutionFolder_;
    // Progress bookkeeping of a commit.
    std::int64_t itemsToProcess_ = 0;
    std::int64_t itemsProcessed_ = 0;
    std::int64_t totalBytes_ = 0;
    std::int64_t bytesProcessed_ = 0;
    std::int64_t currentItemDone_ = 0;
    std::int64_t currentItemSize_ = 0;
    bool cancel_ = false;
    bool progressEnabled_ = false;
    bool repair_ = true;
    std::unique_ptr<TQXDirManager> dirManager_;
};

// Wildcard match of a name against a mask ("*" any run, "?" any one character; the mask "*.*"
// matches every name, also one without a dot).
bool MatchesWildcard(std::string_view name, std::string_view mask, bool ignoreCase);
// The absolute path of name against base (or currentFolder when base is empty); without a name,
// the base folder itself.
std::string ResolvePath(std::string_view base, std::string_view name,
                        std::string_view currentFolder);
// The name under which the file at path is stored: relative to baseFolder with "/" between
// folders (spRelativePath), its bare name (spNoPath), or its full path (spFullPath and
// spFullPathWithDrive, which are the same on Linux); never with a leading "/".
std::string StoredName(std::string_view path, std::string_view baseFolder, TQXStorePathMode mode,
                       std::string_view currentFolder);

class TTolvarek : public TQXBaseArchiver {
  public:
    TTolvarek();
    void SetPassword(const std::string& value) override;
    void InitCompressionMethod() override;
};

}  // namespace zipwriter
