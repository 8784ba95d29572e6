// Committing a batch: the pending items of the in-memory directory are written into the archive
// file after the unchanged ones, followed by a new central directory; the file is then flushed.
//
// Guarantees: a batch that fails (an error outside single items), is cancelled, or is aborted by
// the failure decision gives the file and the directory back exactly as they were before the
// batch, and the caller learns of it by an exception (EQXBatchIncomplete for a cancel or an
// abort). Items that fail and are ignored are left out of a valid archive, and the caller learns
// of them by EQXBatchIncomplete after the archive is complete. A failed item leaves no bytes
// behind in the file. The sources of moved items are removed only once the archive holding them
// is complete, and only for items this commit wrote; a source that cannot be removed is named to
// the caller by EQXBatchIncomplete, with the archive kept as written.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/FileIo.h"
#include "zip/Tolvarek.h"

namespace zipwriter {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

// Copies count bytes from source's position to target's position.
bool CopyBytes(platform::TStream& source, platform::TStream& target, std::uint64_t count) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(count, 1), kCopyChunk)));
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        if (!ReadAll(source, buffer.data(), n)) return false;
        if (!WriteAll(target, buffer.data(), n)) return false;
        count -= n;
    }
    return true;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

}  // namespace

std::string TQXBaseArchiver::TempFileName() const {
    std::string folder = TempDir;
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    std::string name;
    const int fd =
        platform::CreateTempFile(IncludeTrailingBackslash(ToSlashes(folder)) + "FC", name);
    if (fd < 0) {
        throw platform::Exception("Cannot create a temporary file in \"" + folder +
                                  "\": " + std::strerror(errno));
    }
    ::close(fd);
    return name;
}

// The batch in steps: what it holds, what of the file stays, the tail saved aside, the items
// written, then the outcome reported. Any failure on the way puts the file back (Restore).
void TQXBaseArchiver::CommitPendingUpdate() {
    if (updateDepth_ <= 0) return;
    updateDepth_ = 0;
    CommitState state;
    progressEnabled_ = true;
    struct DisableProgress {
        bool& flag;
        ~DisableProgress() { flag = false; }
    } disableProgress{progressEnabled_};

    CountPendingItems(state);
    FindKeptItems(state);
    DoOnOverallProgress(state.operation, TQXProgressPhase::ppStart, cancel_, 0);
    if (cancel_) {
        // Nothing was written; the directory goes back to what the file holds.
        dirManager_->Directory.Assign(dirManager_->Backup);
        throw EQXBatchIncomplete((name_.empty() ? std::string() : name_ + ": ") +
                                     "The batch was cancelled; the archive was left as it was",
                                 true, {});
    }
    bool aborted = false;
    try {
        CutAfterKeptItems(state);
        aborted = WritePendingItems(state);
        if (!cancel_ && !aborted) {
            dirManager_->WriteCentralDirectory(true, stream_.get());
            state.temp.reset();
            if (!state.tempPath.empty()) ::unlink(state.tempPath.c_str());
            state.tempPath.clear();
        }
    } catch (...) {
        try {
            Restore(state);
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
    FinishBatch(state, aborted);
}

void TQXBaseArchiver::CountPendingItems(CommitState& state) {
    const TQXDirArray& dir = dirManager_->Directory;
    itemsToProcess_ = 0;
    itemsProcessed_ = 0;
    totalBytes_ = 0;
    bytesProcessed_ = 0;
    currentItemDone_ = 0;
    currentItemSize_ = 0;
    cancel_ = false;
    bool firstPending = true;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const TDirItem& item = dir.ItemAt(i);
        if (!item.Pending) continue;
        ++itemsToProcess_;
        totalBytes_ += static_cast<std::int64_t>(item.UncompressedSize());
        if (firstPending) state.operation = item.Operation;
        firstPending = false;
    }
}

void TQXBaseArchiver::FindKeptItems(CommitState& state) const {
    const TQXDirArray& dir = dirManager_->Directory;
    const TQXDirArray& backup = dirManager_->Backup;
    const std::int32_t common = std::min(backup.Count(), dir.Count());
    while (state.kept < common &&
           backup.ItemAt(state.kept).StoredName == dir.ItemAt(state.kept).StoredName &&
           !dir.ItemAt(state.kept).Pending) {
        ++state.kept;
    }
    // The file is cut where the first changed item's local header began. An archive written
    // elsewhere may list its items in another order than they lie in the file: every item kept
    // in place must then lie before the cut, so the kept part shrinks until it does, and the
    // cut is the lowest offset of the items after it.
    for (bool settled = false; !settled && state.kept < backup.Count();) {
        std::uint64_t from = backup.ItemAt(state.kept).LocalOffset();
        for (std::int32_t i = state.kept + 1; i < backup.Count(); ++i) {
            from = std::min(from, backup.ItemAt(i).LocalOffset());
        }
        state.cutAt = from;
        settled = true;
        for (std::int32_t i = 0; i < state.kept; ++i) {
            if (backup.ItemAt(i).LocalOffset() >= from) {
                state.kept = i;
                settled = false;
                break;
            }
        }
    }
}

void TQXBaseArchiver::CutAfterKeptItems(CommitState& state) {
    const TQXDirManager& manager = *dirManager_;
    if (state.kept < manager.Backup.Count()) {
        const auto from = static_cast<std::int64_t>(state.cutAt);
        state.tempPath = TempFileName();
        state.temp =
            std::make_unique<platform::TFileStream>(state.tempPath, platform::fmOpenReadWrite);
        stream_->SetPosition(from);
        if (!CopyBytes(
                *stream_, *state.temp,
                static_cast<std::uint64_t>(std::max<std::int64_t>(0, stream_->Size() - from)))) {
            RaiseError(qxeWriteToStream);
        }
        state.startPosition = from;
    } else {
        state.startPosition =
            manager.Backup.Count() == 0 ? manager.StubSize : manager.CentralDirOffset;
    }
    state.fileTouched = true;
    stream_->SetPosition(state.startPosition);
    stream_->SetSize(state.startPosition);
    state.action = TQXAction::fxaIgnore;
}

bool TQXBaseArchiver::WritePendingItems(CommitState& state) {
    TQXDirArray& dir = dirManager_->Directory;
    TQXDirArray& backup = dirManager_->Backup;
    std::int32_t i = state.kept;
    while (i < dir.Count() && !cancel_) {
        bool result;
        bool rewrite;
        do {
            state.action = TQXAction::fxaIgnore;
            result = true;
            const TDirItem& item = dir.ItemAt(i);
            rewrite = item.Pending && item.Operation != TQXProcessOperation::poRename &&
                      item.Operation != TQXProcessOperation::poChangeAttr &&
                      item.Operation != TQXProcessOperation::poChangeComment;
            if (rewrite) {
                result = CompressNewItem(i, state);
            } else {
                CopyOldItem(i, state);
            }
        } while (!result && state.action == TQXAction::fxaRetry && !cancel_);
        if (state.action == TQXAction::fxaAbort || cancel_) {
            return state.action == TQXAction::fxaAbort;
        }
        if (result) {
            const TDirItem& item = dir.ItemAt(i);
            if (rewrite && item.Operation == TQXProcessOperation::poMove) {
                state.moved.emplace_back(item.SourcePath, item.IsFolder());
            }
            ++itemsProcessed_;
            ++i;
            continue;
        }
        // The item failed and was ignored. A new item (added or moved into the archive) has no
        // old form to keep: it is dropped, and a moved source stays where it is.
        const TDirItem& item = dir.ItemAt(i);
        state.skipped.push_back(item.SourcePath.empty() ? item.StoredName : item.SourcePath);
        if (item.Operation == TQXProcessOperation::poAdd ||
            (item.Operation == TQXProcessOperation::poMove &&
             backup.FindName(item.StoredName) < 0)) {
            dir.Delete(i);
        } else {
            CopyOldItem(i, state);
            ++i;
        }
    }
    return false;
}

void TQXBaseArchiver::FinishBatch(CommitState& state, bool aborted) {
    if (!cancel_ && !aborted) {
        // A staged multi-volume batch is complete only once it has been spread over the
        // volumes; its moved sources wait until then.
        if (stagingPath_.empty()) {
            FinishMoves(state);
        } else {
            deferredMoves_ = std::move(state.moved);
            state.moved.clear();
        }
        DoOnOverallProgress(state.operation, TQXProgressPhase::ppEnd, cancel_, 100);
        cancel_ = false;
    } else {
        Restore(state);
        throw EQXBatchIncomplete(
            (name_.empty() ? std::string() : name_ + ": ") +
                (aborted ? "Archiving was aborted; the archive was left as it was before"
                         : "Archiving was cancelled; the archive was left as it was before"),
            true, {});
    }
    if (auto* file = dynamic_cast<platform::TFileStream*>(stream_.get());
        file != nullptr && Options.FlushBuffers) {
        try {
            file->FlushBuffers();
        } catch (const platform::Exception&) {
            RaiseError(qxeWriteToStream);
        }
    }
    if (!state.skipped.empty() || !state.notRemoved.empty()) {
        std::string message = name_.empty() ? std::string() : name_ + ": ";
        if (!state.skipped.empty()) {
            message += "The archive was written without these files: " + JoinNames(state.skipped);
        }
        if (!state.notRemoved.empty()) {
            if (!state.skipped.empty()) message += "; ";
            message += "These files were archived but could not be removed: " +
                       JoinNames(state.notRemoved);
        }
        throw EQXBatchIncomplete(message, false, state.skipped);
    }
}

void TQXBaseArchiver::FinishDeferredMoves() {
    CommitState state;
    state.moved = std::move(deferredMoves_);
    deferredMoves_.clear();
    FinishMoves(state);
    if (!state.notRemoved.empty()) {
        throw EQXBatchIncomplete((name_.empty() ? std::string() : name_ + ": ") +
                                     "These files were archived but could not be removed: " +
                                     JoinNames(state.notRemoved),
                                 false, {});
    }
}

void TQXBaseArchiver::FinishMoves(CommitState& state) {
    // Files first, then the folders they emptied. A removal that fails goes to the failure
    // decision: retry tries it again, ignore leaves the source, abort leaves it and every
    // source not yet removed. The archive is complete by now and stays as it is.
    for (const bool folders : {false, true}) {
        for (const auto& [path, isFolder] : state.moved) {
            if (isFolder != folders) continue;
            for (;;) {
                try {
                    if (isFolder) {
                        if (!RemoveFolderTree(IncludeTrailingBackslash(path))) {
                            RaiseError(qxeCannotDeleteFolder, {QXFormatArg(path)});
                        }
                    } else if (::unlink(path.c_str()) != 0) {
                        // A read-only source: clear the attribute and try once more.
                        struct stat st {};
                        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                            ::chmod(path.c_str(), st.st_mode | S_IWUSR);
                        }
                        if (::unlink(path.c_str()) != 0) {
                            RaiseError(qxeCannotDeleteFile, {QXFormatArg(path)});
                        }
                    }
                    break;
                } catch (const EQXException& error) {
                    HandleItemFailure(path, TQXProcessOperation::poMove, error, state);
                    if (state.action == TQXAction::fxaRetry) continue;
                    if (state.action == TQXAction::fxaIgnore) {
                        state.notRemoved.push_back(path);
                        break;
                    }
                    state.notRemoved.push_back(path);
                    for (const auto& [rest, restIsFolder] : state.moved) {
                        const bool removed =
                            restIsFolder ? !DirectoryExists(rest) : !FileExists(rest);
                        if (!removed && std::find(state.notRemoved.begin(), state.notRemoved.end(),
                                                  rest) == state.notRemoved.end()) {
                            state.notRemoved.push_back(rest);
                        }
                    }
                    return;
                }
            }
        }
    }
}

void TQXBaseArchiver::CopyOldItem(std::int32_t index, CommitState& state) {
    TQXDirManager& manager = *dirManager_;
    TQXDirArray& dir = manager.Directory;
    const std::int32_t oldIndex = manager.Backup.FindName(dir.ItemAt(index).StoredName);
    if (oldIndex < 0 || !state.temp) RaiseError(qxeOldItemMissing);
    const TDirItem old = manager.Backup.Get(oldIndex);
    if (dir.ItemAt(index).Operation == TQXProcessOperation::poUpdate) dir.Put(index, old);

    const std::int64_t oldAt = static_cast<std::int64_t>(old.LocalOffset()) - state.startPosition;
    const std::int64_t tempSize = state.temp->Size();
    std::uint8_t lh[kLocalHeaderSize];
    state.temp->SetPosition(oldAt);
    if (oldAt < 0 || !ReadAll(*state.temp, lh, sizeof lh) ||
        platform::LoadU32LE(lh + kOffLocalSignature) != kLocalHeaderSignature) {
        RaiseError(qxeArchiveDamaged);
    }
    std::uint64_t length = kLocalHeaderSize + platform::LoadU16LE(lh + kOffLocalNameLength) +
                           platform::LoadU16LE(lh + kOffLocalExtraLength) + old.CompressedSize();
    if ((platform::LoadU16LE(lh + kOffLocalFlags) & kFlagDataDescriptor) != 0) {
        // A data descriptor follows the data (archives written elsewhere). Its sizes take 8
        // bytes each when the local header has a Zip64 field, whatever the central entry says.
        std::vector<std::uint8_t> extra(platform::LoadU16LE(lh + kOffLocalExtraLength));
        state.temp->SetPosition(oldAt + static_cast<std::int64_t>(kLocalHeaderSize) +
                                platform::LoadU16LE(lh + kOffLocalNameLength));
        if (!ReadAll(*state.temp, extra.data(), extra.size())) RaiseError(qxeArchiveDamaged);
        bool zip64Sizes = false;
        for (std::size_t k = 0; k + kExtraHeaderSize <= extra.size();
             k += kExtraHeaderSize + platform::LoadU16LE(extra.data() + k + kOffExtraSize)) {
            if (platform::LoadU16LE(extra.data() + k + kOffExtraId) == kZip64ExtraId) {
                zip64Sizes = true;
            }
        }
        std::uint8_t sig[4] = {};
        state.temp->SetPosition(oldAt + static_cast<std::int64_t>(length));
        const bool withSignature =
            ReadAll(*state.temp, sig, 4) && platform::LoadU32LE(sig) == kDataDescriptorSignature;
        length += (withSignature ? 4 : 0) + (zip64Sizes ? 20 : 12);
    }
    if (static_cast<std::uint64_t>(oldAt) + length > static_cast<std::uint64_t>(tempSize)) {
        RaiseError(qxeArchiveDamaged);
    }
    const auto position = static_cast<std::uint64_t>(stream_->Position());
    TDirItem& item = dir.ItemAt(index);
    item.SetLocalOffset(position, Zip64Mode == TZip64Mode::zmAlways);
    state.temp->SetPosition(oldAt);
    if (!CopyBytes(*state.temp, *stream_, length)) RaiseError(qxeWriteToStream);
}

void TQXBaseArchiver::Restore(CommitState& state) {
    TQXDirManager& manager = *dirManager_;
    manager.Directory.Assign(manager.Backup);
    if (!stream_ || !state.fileTouched) {
        // The archive itself was not changed yet; only a temporary copy may need to go.
        state.temp.reset();
        if (!state.tempPath.empty()) ::unlink(state.tempPath.c_str());
        state.tempPath.clear();
        return;
    }
    stream_->SetPosition(state.startPosition);
    stream_->SetSize(state.startPosition);
    if (state.temp) {
        state.temp->SetPosition(0);
        const bool copied =
            CopyBytes(*state.temp, *stream_, static_cast<std::uint64_t>(state.temp->Size()));
        state.temp.reset();
        ::unlink(state.tempPath.c_str());
        state.tempPath.clear();
        if (!copied) RaiseError(qxeWriteToStream);
    } else {
        manager.WriteCentralDirectory(true, stream_.get());
    }
}

}  // namespace zipwriter
