// The engine's files on the shared file objects: opening, creating and copying them, reads and
// writes at an offset (each in one hold of the shared file), and keeping what writes overwrite.
#include <algorithm>

#include "engine/storage/BufferCache.h"

namespace engine::storage {

// ---- TEngineFile ----

namespace {

// Holds the one trace callback shared by every TEngineFile; writes, cuts and flushes each test it
// and call it only when it is set.
TEngineFileTrace& Trace() {
    static TEngineFileTrace trace;
    return trace;
}

}  // namespace

// Replaces the shared callback, so the new trace applies to every engine file from the next write,
// cut or flush on.
void SetEngineFileTrace(TEngineFileTrace trace) {
    Trace() = std::move(trace);
}

TEngineFile::TEngineFile(TDataEngine& engine) : engine_(engine) {}

// Closes only a file that is still open; after Close or CloseDetaching, file_ is null and open_ is
// false, so nothing is closed twice.
TEngineFile::~TEngineFile() {
    if (open_ && file_ != nullptr) {
        CloseEngineFile(engine_, file_, InMemory, handle_);
    }
}

std::string TEngineFile::GetFileName() const {
    return fileName_.str();
}

void TEngineFile::RaiseFileError(TEngineErrorCode code) const {
    const std::string table = GetFileName();
    const std::string database = ErrorDatabaseName();
    engine_.RaiseError(code, {.Database = database, .Table = table});
}

// A negative registry result is the negated error code: -5 raises code 5, while zero or a positive
// handle passes. Widening to 64 bits before negating keeps the most negative 32-bit value from
// overflowing.
void TEngineFile::RaiseRegistryResult(std::int32_t result) const {
    if (result >= 0) return;
    RaiseFileError(static_cast<TEngineErrorCode>(-static_cast<std::int64_t>(result)));
}

// The length is checked against ShortString before the name is stored, so a name that does not fit
// is reported with the name as given.
void TEngineFile::SetFileName(std::string_view name) {
    if (!platform::ShortString::Fits(name)) {
        const std::string database = ErrorDatabaseName();
        engine_.RaiseError(KESTRA_NAMETOOLONG, {.Database = database, .Table = name});
    }
    fileName_ = platform::ShortString(name);
}

void TEngineFile::Open() {
    OpenAttaching(nullptr, 0);
}

// Tries a kept descriptor first, and only when KeepDescriptor is set and the file is not
// read-only; a failed try falls through to a normal open. The guard goes to OpenKeptEngineFile on
// the first path and is added over the uncut prefix after the open on the second.
void TEngineFile::OpenAttaching(TCutGuard* guard, std::int64_t uncutPrefix) {
    const TEngineFileMode mode = {.InMemory = InMemory,
                                  .Hidden = Hidden,
                                  .Temporary = Temporary,
                                  .Exclusive = Exclusive,
                                  .KeepDescriptor = KeepDescriptor && !ReadOnly};
    TBaseFile* file = nullptr;
    // Cleared first, so only a reuse of a kept descriptor can report the file as retaken
    // untouched.
    reopenedUntouched_ = false;
    if (mode.KeepDescriptor) {
        // A kept descriptor that passes its check: the file is there, shared and writable.
        const THandleId id =
            OpenKeptEngineFile(engine_, fileName_.view(), mode, &file, guard, uncutPrefix);
        if (id > 0) {
            file_ = file;
            handle_ = id;
            readOnlyAttribute_ = false;
            open_ = true;
            reopenedUntouched_ = file->RetakenUntouched();
            return;
        }
    }
    // Checked before opening, so a missing file raises KESTRA_OSENOENT rather than whatever the
    // open would report.
    if (!engine_.FileExists(fileName_.view(), InMemory)) RaiseFileError(KESTRA_OSENOENT);
    bool readOnly = ReadOnly;
    bool attribute = false;
    // readOnly and attribute go in by reference, and the values the open leaves in them are what
    // the object keeps.
    const THandleId id = OpenEngineFile(engine_, fileName_.view(), mode, readOnly, attribute, &file);
    RaiseRegistryResult(id);
    file_ = file;
    handle_ = id;
    ReadOnly = readOnly;
    readOnlyAttribute_ = attribute;
    open_ = true;
    if (guard != nullptr) file_->AddCutGuardOverPrefix(guard, uncutPrefix);
}

void TEngineFile::Close() {
    CloseDetaching(nullptr);
}

// With a handle, the registry close takes the guard along; with a file but no handle, the guard is
// removed from the file directly. Either way the object ends closed, so a second call is harmless.
void TEngineFile::CloseDetaching(TCutGuard* guard) {
    if (file_ != nullptr && handle_ > 0) {
        CloseEngineFile(engine_, file_, InMemory, handle_, guard);
    } else if (file_ != nullptr && guard != nullptr) {
        file_->RemoveCutGuard(guard);
    }
    file_ = nullptr;
    handle_ = 0;
    open_ = false;
}

void TEngineFile::CreateFile() {
    TBaseFile* file = nullptr;
    const THandleId id =
        CreateEngineFile(engine_, fileName_.view(),
                         {.InMemory = InMemory, .Hidden = Hidden, .Temporary = Temporary}, &file);
    RaiseRegistryResult(id);
    file_ = file;
    handle_ = id;
    readOnlyAttribute_ = false;
    open_ = true;
    // A newly created file counts as written, so it is not treated as flushed until Flush runs.
    writtenSinceFlush_ = true;
}

void TEngineFile::DeleteFile() {
    RaiseRegistryResult(DeleteEngineFile(engine_, fileName_.view(), InMemory));
}

// The stored name changes only after the registry result has been checked.
void TEngineFile::RenameFile(std::string_view newName) {
    RaiseRegistryResult(RenameEngineFile(engine_, fileName_.view(), InMemory, newName));
    fileName_ = platform::ShortString(newName);
}

void TEngineFile::PublishAs(std::string_view newName, const std::function<bool()>& leftover) {
    RaiseRegistryResult(
        PublishEngineFile(engine_, fileName_.view(), InMemory, newName, leftover));
    fileName_ = platform::ShortString(newName);
}

void TEngineFile::CopyToFile(std::string_view targetName, int level,
                             const TCopyProgress& progress) {
    if (file_ == nullptr) RaiseFileError(KESTRA_OSEBADF);
    RaiseRegistryResult(
        CopyToNamedFile(engine_, *file_, handle_, 1, progress, level, targetName, InMemory));
}

void TEngineFile::CopyFromFile(std::string_view sourceName, const TCopyProgress& progress) {
    if (file_ == nullptr) RaiseFileError(KESTRA_OSEBADF);
    // Marked before the copy, since a copy that fails part-way may already have changed this file.
    writtenSinceFlush_ = true;
    RaiseRegistryResult(
        CopyFromNamedFile(engine_, *file_, handle_, 1, progress, sourceName, InMemory));
}

void TEngineFile::CopyToEngineFile(TEngineFile& other) {
    if (file_ == nullptr || other.file_ == nullptr) RaiseFileError(KESTRA_OSEBADF);
    RaiseRegistryResult(
        CopyEngineFile(engine_, *file_, handle_, 1, {}, 0, *other.file_, other.handle_));
}

void TEngineFile::CopyFromEngineFile(TEngineFile& other, std::int64_t length) {
    if (file_ == nullptr || other.file_ == nullptr) RaiseFileError(KESTRA_OSEBADF);
    writtenSinceFlush_ = true;
    RaiseRegistryResult(
        CopyFromOpenFile(engine_, *file_, handle_, 1, {}, length, *other.file_, other.handle_));
}

// Only the other file's handle is used; this object's file may be closed.
void TEngineFile::SkipCopiedData(TEngineFile& other, std::int64_t length) {
    if (other.file_ == nullptr) RaiseFileError(KESTRA_OSEBADF);
    RaiseRegistryResult(SkipStoredCopy(engine_, *other.file_, other.handle_, length));
}

// A negative count records the OS error and raises. A short count raises unless allowShort is set:
// asking for 512 bytes and getting 100 returns 100 only with allowShort.
std::int32_t TEngineFile::Read(void* area, std::int32_t n, bool allowShort) {
    if (file_ == nullptr) RaiseFileError(KESTRA_READERR);
    const std::int32_t got = file_->Read(handle_, area, n);
    if (got < 0) {
        engine_.TakeOSError();
        RaiseFileError(KESTRA_READERR);
    }
    if (got != n && !allowShort) RaiseFileError(KESTRA_READERR);
    return got;
}

void TEngineFile::Write(const void* area, std::int32_t n) {
    if (file_ == nullptr) RaiseFileError(KESTRA_WRITEERR);
    // A write of zero bytes cuts the file at the current position. The guard is told the position
    // first, and the seek back restores it because the guard's reads move the handle.
    if (n == 0 && guard_ != nullptr) {
        // The guard reads the file: the position of the cut is kept.
        TEngineFileAccess access(*this);
        const std::int64_t at = Seek(kSeekFromCurrent, 0);
        guard_->BeforeTruncate(*this, at);
        if (Seek(kSeekFromBeginning, at) != at) RaiseFileError(KESTRA_WRITEERR);
    }
    PutAtPosition(area, n);
}

void TEngineFile::CutAt(std::int64_t size) {
    TEngineFileAccess access(*this);
    if (file_ == nullptr || size < 0) RaiseFileError(KESTRA_WRITEERR);
    // The guard reads the file: the handle is placed at the cut after it (a place the open
    // file's handle always takes).
    if (guard_ != nullptr) guard_->BeforeTruncate(*this, size);
    // The seek and the write of nothing in one call of the shared file.
    const std::int32_t put = file_->CutAt(handle_, size);
    // A failed seek raises before anything is counted as written; other failures come after the
    // flag is set.
    if (put == TBaseFile::kCutSeekFailed) RaiseFileError(KESTRA_WRITEERR);
    // As PutAtPosition: counted even when the cut fails.
    writtenSinceFlush_ = true;
    if (put < 0) {
        engine_.TakeOSError();
        RaiseFileError(KESTRA_WRITEERR);
    }
    if (put != 0) RaiseFileError(KESTRA_WRITEERR);
    // The trace gets the new size as the offset and 0 as the length.
    if (Trace()) Trace()(fileName_.view(), size, 0);
}

void TEngineFile::PutAtPosition(const void* area, std::int32_t n) {
    // Counted before the write: one that fails part-way may still have changed the file.
    writtenSinceFlush_ = true;
    const std::int32_t put = file_->Write(handle_, area, n);
    if (put < 0) {
        engine_.TakeOSError();
        RaiseFileError(KESTRA_WRITEERR);
    }
    if (put != n) RaiseFileError(KESTRA_WRITEERR);
    // The write's start is worked out from where the handle ends: ending at 4096 after 512 bytes
    // traces offset 3584.
    if (Trace()) {
        const std::int64_t end = file_->Seek(handle_, kSeekFromCurrent, 0);
        Trace()(fileName_.view(), end - n, n);
    }
}

void TEngineFile::Flush() {
    if (file_ != nullptr && !file_->Flush()) {
        engine_.TakeOSError();
        RaiseFileError(KESTRA_WRITEERR);
    }
    // Also cleared when there is no file.
    writtenSinceFlush_ = false;
    if (file_ != nullptr && Trace()) Trace()(fileName_.view(), kTracedFlush, 0);
}

std::int64_t TEngineFile::Seek(int origin, std::int64_t offset) {
    if (file_ == nullptr) return 0;
    return file_->Seek(handle_, origin, offset);
}

// The position is saved and put back inside one hold of the shared file, so other users never see
// it moved. A failed seek counts as size 0.
std::int64_t TEngineFile::GetSize() {
    if (file_ == nullptr) return 0;
    TFileAccess access(*file_);
    const std::int64_t old = file_->Position(handle_);
    const std::int64_t size = file_->Seek(handle_, kSeekFromEnd, 0);
    file_->Seek(handle_, kSeekFromBeginning, old);
    return size < 0 ? 0 : size;
}

bool TEngineFile::LockBytes(bool lock, std::int64_t length, std::int64_t offset) {
    if (file_ == nullptr) return false;
    // The arguments arrive as length, offset and go on as offset, length.
    return lock ? file_->LockRange(offset, length) : file_->UnlockRange(offset, length);
}

bool TEngineFile::UnlockByteRun(std::int64_t length, std::int64_t offset) {
    return file_ != nullptr && file_->UnlockRangeRun(offset, length);
}

bool TEngineFile::Exists() {
    return engine_.FileExists(fileName_.view(), InMemory);
}

// Must be paired with EndAccess; both do nothing when no file is open.
void TEngineFile::BeginAccess() {
    if (file_ != nullptr) file_->Lock();
}

void TEngineFile::EndAccess() {
    if (file_ != nullptr) file_->Unlock();
}

std::int32_t TEngineFile::ReadAt(std::int64_t offset, void* area, std::int32_t n, bool allowShort,
                                 bool mapped) {
    // The seek and the read in one call of the shared file (one hold of its section).
    if (file_ == nullptr) RaiseFileError(KESTRA_READERR);
    // mapped picks which of the shared file's two positioned reads is used.
    const std::int32_t got = mapped ? file_->ReadAt(handle_, offset, area, n)
                                    : file_->ReadAtPositioned(handle_, offset, area, n);
    if (got == TBaseFile::kReadAtSeekFailed) RaiseFileError(KESTRA_READERR);
    if (got < 0) {
        engine_.TakeOSError();
        RaiseFileError(KESTRA_READERR);
    }
    if (got != n && !allowShort) RaiseFileError(KESTRA_READERR);
    return got;
}

// The guard is told before the hold is taken. Old bytes are kept before the seek because
// KeepBeforeWrite seeks and reads on its own.
void TEngineFile::WriteAt(std::int64_t offset, const void* area, std::int32_t n) {
    if (guard_ != nullptr) guard_->BeforeWrite(*this, offset, n);
    TEngineFileAccess access(*this);
    if (keeping_) KeepBeforeWrite(offset, n);
    if (Seek(kSeekFromBeginning, offset) != offset) RaiseFileError(KESTRA_WRITEERR);
    Write(area, n);
}

// Copies n bytes from source at sourceOffset to offset, with the same guard, keeping and trace as
// WriteAt.
void TEngineFile::WriteAtFrom(std::int64_t offset, TOSHandle source, std::int64_t sourceOffset,
                              std::int32_t n) {
    if (file_ == nullptr) RaiseFileError(KESTRA_WRITEERR);
    if (guard_ != nullptr) guard_->BeforeWrite(*this, offset, n);
    TEngineFileAccess access(*this);
    if (keeping_) KeepBeforeWrite(offset, n);
    if (Seek(kSeekFromBeginning, offset) != offset) RaiseFileError(KESTRA_WRITEERR);
    writtenSinceFlush_ = true;
    const std::int32_t put = file_->WriteFromFile(handle_, source, sourceOffset, n);
    if (put < 0) {
        engine_.TakeOSError();
        RaiseFileError(KESTRA_WRITEERR);
    }
    if (put != n) RaiseFileError(KESTRA_WRITEERR);
    if (Trace()) Trace()(fileName_.view(), offset, n);
}

// Skips the guard's BeforeWrite and the keeping of old bytes. A zero-length call still cuts the
// file through Write.
void TEngineFile::WriteRaw(std::int64_t offset, const void* area, std::int32_t n) {
    TEngineFileAccess access(*this);
    if (Seek(kSeekFromBeginning, offset) != offset) RaiseFileError(KESTRA_WRITEERR);
    Write(area, n);
}

// -- keeping what writes overwrite --

void TEngineFile::KeepOverwritten() {
    // Discards anything kept before, then records the size the file has now as the limit for
    // restoring.
    StopKeeping();
    keptSize_ = GetSize();
    keeping_ = true;
}

void TEngineFile::StopKeeping() noexcept {
    keeping_ = false;
    keptSize_ = 0;
    keptBytes_.clear();
    keptRanges_.clear();
}

// Keeps only bytes below keptSize_: with keptSize_ 1000, writing 300 bytes at 900 keeps the 100
// bytes at 900, and a write at 1000 keeps nothing. The bytes are appended and their range recorded
// in the same order.
void TEngineFile::KeepBeforeWrite(std::int64_t offset, std::int32_t n) {
    // Only what the file held when keeping started matters: the rest is cut off again.
    if (n <= 0 || offset >= keptSize_) return;
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(n, keptSize_ - offset));
    const std::size_t at = keptBytes_.size();
    keptBytes_.resize(at + static_cast<std::size_t>(count));
    if (Seek(kSeekFromBeginning, offset) != offset) RaiseFileError(KESTRA_READERR);
    Read(keptBytes_.data() + at, count, false);
    keptRanges_.push_back({offset, count});
}

void TEngineFile::RestoreOverwritten() {
    if (!keeping_) return;
    // The writes back go past WriteAt: nothing more is kept. A failure keeps everything for
    // another try.
    TEngineFileAccess access(*this);
    std::size_t end = keptBytes_.size();
    // Ranges are written back newest first, with end walking back through keptBytes_, so where
    // writes overlapped the oldest copy is written last and the original bytes win.
    for (std::size_t i = keptRanges_.size(); i-- > 0;) {
        const TKeptRange& range = keptRanges_[i];
        end -= static_cast<std::size_t>(range.Count);
        if (Seek(kSeekFromBeginning, range.Offset) != range.Offset) {
            RaiseFileError(KESTRA_WRITEERR);
        }
        Write(keptBytes_.data() + end, range.Count);
    }
    // Bytes written past keptSize_ are cut off with a zero-length Write at keptSize_.
    if (GetSize() != keptSize_) {
        if (Seek(kSeekFromBeginning, keptSize_) != keptSize_) RaiseFileError(KESTRA_WRITEERR);
        Write(nullptr, 0);
    }
    StopKeeping();
}
}  // namespace engine::storage
