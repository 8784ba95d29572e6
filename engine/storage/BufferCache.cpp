// The buffer cache: engine files on the shared file objects, and the cache of numbered units.
//
// See BufferCache.h for the guarantees. Internally: buffers are owned by the file through raw
// pointers kept in the hash (buffers_) and threaded on the MRU chain; stale buffers (dropped
// while pinned) are owned through stale_ until their last release. dirty_ holds every buffer
// whose dirty flag was set since the last write-back (entries may have turned clean since; they
// are filtered at the next write-back and removed when their buffer is freed). A buffer enters
// dirty_ only while its cached_ flag is set: from the moment ObtainBuffer puts it in the hash
// until FreeBuffer or DropAllBuffers takes it out. A standalone buffer (made with NewBuffer by
// a caller, never obtained) is never listed, so its destructor owes the file nothing.
#include "engine/storage/BufferCache.h"

#include <algorithm>
#include <cstring>

#include "platform/core/Assert.h"

namespace engine::storage {

// ---- TTableFileOwner ----

void TTableFileOwner::CheckPassword(const TMD5Digest& /*storedCheckValue*/) {
    const std::string table(TableDisplayName());
    const std::string database(DatabaseName());
    CurrentEngine().RaiseError(KESTRA_NOTSUFFTABLERIGHTS, {.Database = database, .Table = table});
}

// ---- TEngineFile ----

namespace {

TEngineFileTrace& Trace() {
    static TEngineFileTrace trace;
    return trace;
}

}  // namespace

void SetEngineFileTrace(TEngineFileTrace trace) {
    Trace() = std::move(trace);
}

TEngineFile::TEngineFile(TDataEngine& engine) : engine_(engine) {}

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

void TEngineFile::RaiseRegistryResult(std::int32_t result) const {
    if (result >= 0) return;
    RaiseFileError(static_cast<TEngineErrorCode>(-static_cast<std::int64_t>(result)));
}

void TEngineFile::SetFileName(std::string_view name) {
    if (!platform::ShortString::Fits(name)) {
        const std::string database = ErrorDatabaseName();
        engine_.RaiseError(KESTRA_NAMETOOLONG, {.Database = database, .Table = name});
    }
    fileName_ = platform::ShortString(name);
}

void TEngineFile::Open() {
    if (!engine_.FileExists(fileName_.view(), InMemory)) RaiseFileError(KESTRA_OSENOENT);
    bool readOnly = ReadOnly;
    bool attribute = false;
    TBaseFile* file = nullptr;
    const THandleId id = OpenEngineFile(
        engine_, fileName_.view(),
        {.InMemory = InMemory, .Hidden = Hidden, .Temporary = Temporary, .Exclusive = Exclusive},
        readOnly, attribute, &file);
    RaiseRegistryResult(id);
    file_ = file;
    handle_ = id;
    ReadOnly = readOnly;
    readOnlyAttribute_ = attribute;
    open_ = true;
}

void TEngineFile::Close() {
    if (file_ != nullptr && handle_ > 0) CloseEngineFile(engine_, file_, InMemory, handle_);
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
}

void TEngineFile::DeleteFile() {
    RaiseRegistryResult(DeleteEngineFile(engine_, fileName_.view(), InMemory));
}

void TEngineFile::RenameFile(std::string_view newName) {
    RaiseRegistryResult(RenameEngineFile(engine_, fileName_.view(), InMemory, newName));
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
    RaiseRegistryResult(
        CopyFromOpenFile(engine_, *file_, handle_, 1, {}, length, *other.file_, other.handle_));
}

void TEngineFile::SkipCopiedData(TEngineFile& other, std::int64_t length) {
    if (other.file_ == nullptr) RaiseFileError(KESTRA_OSEBADF);
    RaiseRegistryResult(SkipStoredCopy(engine_, *other.file_, other.handle_, length));
}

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
    if (n == 0 && guard_ != nullptr) {
        // The guard reads the file: the position of the cut is kept.
        TEngineFileAccess access(*this);
        const std::int64_t at = Seek(kSeekFromCurrent, 0);
        guard_->BeforeTruncate(*this, at);
        if (Seek(kSeekFromBeginning, at) != at) RaiseFileError(KESTRA_WRITEERR);
    }
    const std::int32_t put = file_->Write(handle_, area, n);
    if (put < 0) {
        engine_.TakeOSError();
        RaiseFileError(KESTRA_WRITEERR);
    }
    if (put != n) RaiseFileError(KESTRA_WRITEERR);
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
    if (file_ != nullptr && Trace()) Trace()(fileName_.view(), kTracedFlush, 0);
}

std::int64_t TEngineFile::Seek(int origin, std::int64_t offset) {
    if (file_ == nullptr) return 0;
    return file_->Seek(handle_, origin, offset);
}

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
    return lock ? file_->LockRange(offset, length) : file_->UnlockRange(offset, length);
}

bool TEngineFile::UnlockByteRun(std::int64_t length, std::int64_t offset) {
    return file_ != nullptr && file_->UnlockRangeRun(offset, length);
}

bool TEngineFile::Exists() {
    return engine_.FileExists(fileName_.view(), InMemory);
}

void TEngineFile::BeginAccess() {
    if (file_ != nullptr) file_->Lock();
}

void TEngineFile::EndAccess() {
    if (file_ != nullptr) file_->Unlock();
}

std::int32_t TEngineFile::ReadAt(std::int64_t offset, void* area, std::int32_t n, bool allowShort) {
    // The seek and the read in one call of the shared file (one hold of its section).
    if (file_ == nullptr) RaiseFileError(KESTRA_READERR);
    const std::int32_t got = file_->ReadAt(handle_, offset, area, n);
    if (got == TBaseFile::kReadAtSeekFailed) RaiseFileError(KESTRA_READERR);
    if (got < 0) {
        engine_.TakeOSError();
        RaiseFileError(KESTRA_READERR);
    }
    if (got != n && !allowShort) RaiseFileError(KESTRA_READERR);
    return got;
}

void TEngineFile::WriteAt(std::int64_t offset, const void* area, std::int32_t n) {
    if (guard_ != nullptr) guard_->BeforeWrite(*this, offset, n);
    TEngineFileAccess access(*this);
    if (keeping_) KeepBeforeWrite(offset, n);
    if (Seek(kSeekFromBeginning, offset) != offset) RaiseFileError(KESTRA_WRITEERR);
    Write(area, n);
}

void TEngineFile::WriteAtFrom(std::int64_t offset, TOSHandle source, std::int64_t sourceOffset,
                              std::int32_t n) {
    if (file_ == nullptr) RaiseFileError(KESTRA_WRITEERR);
    if (guard_ != nullptr) guard_->BeforeWrite(*this, offset, n);
    TEngineFileAccess access(*this);
    if (keeping_) KeepBeforeWrite(offset, n);
    if (Seek(kSeekFromBeginning, offset) != offset) RaiseFileError(KESTRA_WRITEERR);
    const std::int32_t put = file_->WriteFromFile(handle_, source, sourceOffset, n);
    if (put < 0) {
        engine_.TakeOSError();
        RaiseFileError(KESTRA_WRITEERR);
    }
    if (put != n) RaiseFileError(KESTRA_WRITEERR);
    if (Trace()) Trace()(fileName_.view(), offset, n);
}

void TEngineFile::WriteRaw(std::int64_t offset, const void* area, std::int32_t n) {
    TEngineFileAccess access(*this);
    if (Seek(kSeekFromBeginning, offset) != offset) RaiseFileError(KESTRA_WRITEERR);
    Write(area, n);
}

// -- keeping what writes overwrite --

void TEngineFile::KeepOverwritten() {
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
    for (std::size_t i = keptRanges_.size(); i-- > 0;) {
        const TKeptRange& range = keptRanges_[i];
        end -= static_cast<std::size_t>(range.Count);
        if (Seek(kSeekFromBeginning, range.Offset) != range.Offset) {
            RaiseFileError(KESTRA_WRITEERR);
        }
        Write(keptBytes_.data() + end, range.Count);
    }
    if (GetSize() != keptSize_) {
        if (Seek(kSeekFromBeginning, keptSize_) != keptSize_) RaiseFileError(KESTRA_WRITEERR);
        Write(nullptr, 0);
    }
    StopKeeping();
}

// ---- TBuffer ----

TBuffer::TBuffer(TBufferedFile& file) : file_(file) {
    SetDataSize(file.GetUnitDataSize());
}

TBuffer::TBuffer(TBufferedFile& file, TEmptyData) : file_(file) {
    // The same room as above; the bytes past the data size (all of them) are never read and
    // SetDataSize clears them when it takes them in.
    const std::uint32_t room = file.GetUnitDataSize();
    if (room > 0) {
        data_ = std::make_unique_for_overwrite<std::uint8_t[]>(room);
        allocated_ = room;
    }
}

TBuffer::~TBuffer() = default;

void TBuffer::SetDataSize(std::uint32_t size) {
    if (size > allocated_) {
        // Only the bytes up to the data size are ever read; the rest is cleared when it is
        // taken into the data below. The area grows by half at least: a compressed index page
        // holds more entries than its disk image, and its expanded area grows an entry at a
        // time.
        const std::uint32_t room = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::max<std::uint64_t>(size, std::uint64_t{allocated_} * 3 / 2),
                                    UINT32_MAX));
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(room);
        if (dataSize_ > 0) std::memcpy(grown.get(), data_.get(), dataSize_);
        data_ = std::move(grown);
        allocated_ = room;
    }
    if (size > dataSize_) std::memset(data_.get() + dataSize_, 0, size - dataSize_);
    dataSize_ = size;
}

void TBuffer::MarkDirty() {
    dirty_ = true;
    if (!inDirtyList_ && cached_) file_.AddDirty(this);
}

void TBuffer::Assign(const TBuffer& other) {
    unit_ = other.unit_;
    SetDataSize(other.dataSize_);
    if (other.dataSize_ > 0) std::memcpy(data_.get(), other.data_.get(), other.dataSize_);
    if (other.dirty_) {
        MarkDirty();
    } else {
        dirty_ = false;
    }
}

void TBuffer::SetData(std::uint32_t offset, const void* source, std::uint32_t n) {
    if (offset > dataSize_ || n > dataSize_ - offset) file_.RaiseCorrupt();
    if (n > 0) std::memcpy(data_.get() + offset, source, n);
    MarkDirty();
}

void TBuffer::GetData(std::uint32_t offset, void* target, std::uint32_t n) const {
    if (offset > dataSize_ || n > dataSize_ - offset) file_.RaiseCorrupt();
    if (n > 0) std::memcpy(target, data_.get() + offset, n);
}

void TBuffer::Clear(int /*indexSlot*/) {
    // The bytes past the data size are never read and are cleared when the size takes them in.
    if (dataSize_ > 0 && !keepData_) std::memset(data_.get(), 0, dataSize_);
    dirty_ = false;
}

void TBuffer::LoadFromDisk(std::uint8_t* image) {
    const std::uint32_t n = std::min(dataSize_, file_.GetDiskUnitSize());
    if (n > 0) std::memcpy(data_.get(), image, n);
    // A buffer taken over for the load still holds its last unit's bytes: what the image does
    // not cover is cleared.
    if (dataSize_ > n) std::memset(data_.get() + n, 0, dataSize_ - n);
    dirty_ = false;
}

void TBuffer::SaveToDisk(std::uint8_t* image) {
    const std::uint32_t disk = file_.GetDiskUnitSize();
    const std::uint32_t n = std::min(dataSize_, disk);
    if (n > 0) std::memcpy(image, data_.get(), n);
    if (disk > n) std::memset(image + n, 0, disk - n);
    dirty_ = false;
}

bool TBuffer::SameAs(const TBuffer& other) const {
    return dataSize_ == other.dataSize_ &&
           (dataSize_ == 0 || std::memcmp(data_.get(), other.data_.get(), dataSize_) == 0);
}

bool TBuffer::SameData(const void* area, std::uint32_t n) const {
    return n <= dataSize_ && (n == 0 || std::memcmp(data_.get(), area, n) == 0);
}

// ---- TBufferedFile ----

TBufferedFile::TBufferedFile(TDataEngine& engine, TTableFileOwner* owner)
    : TEngineFile(engine), owner_(owner) {}

TBufferedFile::~TBufferedFile() {
    // Buffers call back into the file (unit sizes) only while in use; free them directly.
    for (TBuffer* chain : {head_, protectedHead_, repeatedHead_, parkedHead_}) {
        for (TBuffer* buffer = chain; buffer != nullptr;) {
            TBuffer* next = buffer->next_;
            delete buffer;
            buffer = next;
        }
    }
    for (TBuffer* buffer : stale_) delete buffer;
}

void TBufferedFile::Open() {
    if (!IsOpen()) TEngineFile::Open();
}

void TBufferedFile::Close() {
    DropAllBuffers();
    TEngineFile::Close();
}

std::string TBufferedFile::ErrorDatabaseName() const {
    return owner_ != nullptr ? std::string(owner_->DatabaseName()) : std::string();
}

std::int32_t TBufferedFile::GetReadAheadCount(TFileCursor* /*cursor*/,
                                              TReadAheadDirection /*direction*/) {
    return 1;
}

std::uint32_t TBufferedFile::BufferLimit(std::uint32_t sizeSetting,
                                         std::uint32_t countSetting) const {
    const std::uint32_t unit = GetUnitDataSize();
    std::uint64_t limit = countSetting;
    if (unit > 0) {
        limit = std::min<std::uint64_t>(
            countSetting,
            sizeSetting / (static_cast<std::uint64_t>(unit) + kBufferBookkeepingSize));
    }
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(limit, 1));
}

void TBufferedFile::ResetStatistics() {
    stats_ = {};
    capacity_ = std::max(BufferCount(), GetMaxBuffers());
    readAheadLimit_ = std::max<std::uint32_t>(GetMaxReadAhead(), 1);
    const std::size_t ring = static_cast<std::size_t>(capacity_) * kReplacedPerBuffer;
    if (replacedRing_.size() != ring) {
        replacedRing_.assign(ring, TReplaced{});
        replacedNext_ = 0;
        replaced_.Clear();
    }
}

void TBufferedFile::Empty() {
    {
        TEngineFileAccess access(*this);
        const std::int64_t start = GetUnitAreaStart();
        if (Seek(kSeekFromBeginning, start) != start) RaiseFileError(KESTRA_WRITEERR);
        Write(nullptr, 0);
    }
    if (OwnerForceBufferFlush()) Flush();
    OwnerMarkWritten();
}

std::int64_t TBufferedFile::GetFileEnd() const {
    return GetUnitAreaStart() + static_cast<std::int64_t>(GetUnitCount()) * GetDiskUnitSize();
}

std::uint32_t TBufferedFile::UnitsOnDisk() {
    const std::int64_t size = GetSize();
    const std::int64_t start = GetUnitAreaStart();
    const std::uint32_t unit = GetDiskUnitSize();
    if (unit == 0 || size <= start) return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>((size - start) / unit, UINT32_MAX));
}

TBuffer* TBufferedFile::PeekBuffer(std::uint32_t n) const {
    TBuffer* const* found = buffers_.Find(n);
    return found == nullptr ? nullptr : *found;
}

std::vector<std::uint32_t> TBufferedFile::ProtectedUnits() const {
    // Both chains merged by their last uses (clock differences survive the wrap).
    std::vector<std::uint32_t> units;
    const TBuffer* once = protectedHead_;
    const TBuffer* repeated = repeatedHead_;
    while (once != nullptr || repeated != nullptr) {
        const bool takeOnce = repeated == nullptr ||
                              (once != nullptr && useClock_ - once->lastUse_ <=
                                                      useClock_ - repeated->lastUse_);
        const TBuffer*& taken = takeOnce ? once : repeated;
        units.push_back(taken->unit_);
        taken = taken->next_;
    }
    return units;
}

std::vector<std::uint32_t> TBufferedFile::MruOrder() const {
    std::vector<std::uint32_t> order = ProtectedUnits();
    order.reserve(buffers_.Size());
    for (const TBuffer* buffer = head_; buffer != nullptr; buffer = buffer->next_) {
        order.push_back(buffer->unit_);
    }
    for (const TBuffer* buffer = parkedTail_; buffer != nullptr; buffer = buffer->prev_) {
        order.push_back(buffer->unit_);
    }
    return order;
}

// -- invariants --

void TBufferedFile::CheckInvariants() const {
    std::size_t linked = 0;
    std::uint32_t protectedCount = 0;
    const TBuffer* const heads[] = {head_, protectedHead_, repeatedHead_, parkedHead_};
    const TBuffer* const tails[] = {tail_, protectedTail_, repeatedTail_, parkedTail_};
    for (const int chain : {0, 1, 2, 3}) {
        const bool parked = chain == 3;
        const bool isProtected = chain == 1 || chain == 2;
        const bool repeated = chain == 2;
        const TBuffer* previous = nullptr;
        const TBuffer* first = heads[chain];
        const TBuffer* last = tails[chain];
        for (const TBuffer* buffer = first; buffer != nullptr; buffer = buffer->next_) {
            VELANTRISK_ASSERT(++linked <= buffers_.Size(), "the chains are longer than the hash");
            VELANTRISK_ASSERT(buffer->prev_ == previous, "a chain link does not lead back");
            VELANTRISK_ASSERT(buffer->parked_ == parked && buffer->protected_ == isProtected &&
                                  buffer->repeated_ == repeated,
                              "a buffer is in the wrong chain");
            if (isProtected) ++protectedCount;
            VELANTRISK_ASSERT(buffer->cached_ && !buffer->stale_, "a chained buffer is not cached");
            TBuffer* const* entry = buffers_.Find(buffer->unit_);
            VELANTRISK_ASSERT(entry != nullptr && *entry == buffer,
                              "a chained buffer is not hashed under its unit number");
            VELANTRISK_ASSERT(!buffer->dirty_ || buffer->inDirtyList_,
                              "a dirty cached buffer is not listed for write-back");
            VELANTRISK_ASSERT(!parked || (buffer->dirty_ && buffer->pins_ == 0),
                              "a parked buffer is clean or pinned");
            previous = buffer;
        }
        VELANTRISK_ASSERT(last == previous, "a chain's tail is not its last buffer");
    }
    VELANTRISK_ASSERT(protectedCount == protectedCount_, "the protected count is wrong");
    VELANTRISK_ASSERT(linked == buffers_.Size(), "the hash holds a buffer outside the chains");
    std::size_t parked = 0;
    for (const TBuffer* buffer = parkedHead_; buffer != nullptr; buffer = buffer->next_) ++parked;
    VELANTRISK_ASSERT(parked == parkedCount_, "the parked count is wrong");
    spilled_.ForEach([&](std::uint32_t unit, std::uint32_t slot) {
        VELANTRISK_ASSERT(buffers_.Find(unit) == nullptr && slot < spillSlots_,
                          "a spilled unit also has a buffer");
    });
    for (std::size_t i = 0; i < dirty_.size(); ++i) {
        VELANTRISK_ASSERT(dirty_[i]->dirtyIndex_ == i, "a write-back list entry is out of place");
    }
    for (const TBuffer* buffer : dirty_) {
        VELANTRISK_ASSERT(buffer->cached_ && buffer->inDirtyList_,
                          "the write-back list holds a buffer outside the cache");
    }
    for (const TBuffer* buffer : stale_) {
        VELANTRISK_ASSERT(buffer->stale_ && !buffer->cached_ && buffer->pins_ > 0,
                          "a stale buffer is cached or no longer pinned");
    }
}

// -- MRU chain --

void TBufferedFile::LinkAtHead(TBuffer* buffer) {
    buffer->prev_ = nullptr;
    buffer->next_ = head_;
    if (head_ != nullptr) head_->prev_ = buffer;
    head_ = buffer;
    if (tail_ == nullptr) tail_ = buffer;
}

void TBufferedFile::LinkAtProtectedHead(TBuffer* buffer) {
    const bool repeated = buffer->returns_ >= kRepeatedReturns;
    TBuffer*& head = repeated ? repeatedHead_ : protectedHead_;
    TBuffer*& tail = repeated ? repeatedTail_ : protectedTail_;
    buffer->prev_ = nullptr;
    buffer->next_ = head;
    if (head != nullptr) head->prev_ = buffer;
    head = buffer;
    if (tail == nullptr) tail = buffer;
    buffer->protected_ = true;
    buffer->repeated_ = repeated;
    ++protectedCount_;
}

TBuffer* TBufferedFile::OldestProtected() const noexcept {
    if (protectedTail_ == nullptr) return repeatedTail_;
    if (repeatedTail_ == nullptr) return protectedTail_;
    return useClock_ - protectedTail_->lastUse_ >= useClock_ - repeatedTail_->lastUse_
               ? protectedTail_
               : repeatedTail_;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
    TBuffer*& head = buffer->parked_      ? parkedHead_
                     : buffer->repeated_  ? repeatedHead_
                     : buffer->protected_ ? protectedHead_
                                          : head_;
    TBuffer*& tail = buffer->parked_      ? parkedTail_
                     : buffer->repeated_  ? repeatedTail_
                     : buffer->protected_ ? protectedTail_
                                          : tail_;
    if (buffer->prev_ != nullptr) {
        buffer->prev_->next_ = buffer->next_;
    } else {
        head = buffer->next_;
    }
    if (buffer->next_ != nullptr) {
        buffer->next_->prev_ = buffer->prev_;
    } else {
        tail = buffer->prev_;
    }
    buffer->prev_ = nullptr;
    buffer->next_ = nullptr;
    if (buffer->parked_) --parkedCount_;
    if (buffer->protected_) --protectedCount_;
    buffer->parked_ = false;
    buffer->protected_ = false;
    buffer->repeated_ = false;
}

void TBufferedFile::MoveToHead(TBuffer* buffer) {
    if (buffer == head_ || buffer == protectedHead_ || buffer == repeatedHead_) return;
    const bool isProtected = buffer->protected_;
    Unlink(buffer);
    if (isProtected) {
        LinkAtProtectedHead(buffer);
    } else {
        LinkAtHead(buffer);
    }
}

std::uint32_t TBufferedFile::ProtectedLimit() const noexcept {
    return capacity_ > 1 ? capacity_ - 1 - capacity_ / 16 : 0;
}

bool TBufferedFile::Use(TBuffer* buffer) {
    // Asked for again by the same lookup that used it last (a cursor reading its record
    // twice): one use, not a second one.
    if (buffer->referenced_ && buffer->lastUse_ == useClock_) {
        MoveToHead(buffer);
        return false;
    }
    const std::uint32_t use = ++useClock_;
    const std::uint32_t previousUse = buffer->lastUse_;
    // A return: the unit comes back after it was replaced, or after more uses than the cache
    // has buffers. Used again sooner is what a plain LRU order keeps anyway (a walk that reads
    // each record twice, a filter and then its rows): it stays where it is.
    const bool returned =
        buffer->remembered_ || (buffer->referenced_ && use - previousUse > capacity_);
    buffer->lastUse_ = use;
    buffer->referenced_ = true;
    buffer->remembered_ = false;
    if (returned && buffer->returns_ < kRepeatedReturns) ++buffer->returns_;
    if (buffer->protected_ && buffer->repeated_ != (buffer->returns_ >= kRepeatedReturns)) {
        // Came back once more while protected: into the chain of units in repeated use.
        Unlink(buffer);
        LinkAtProtectedHead(buffer);
        return true;
    }
    if (buffer->protected_ || !returned) {
        MoveToHead(buffer);
        return true;
    }
    // Protected while there is room, or when it came back sooner than the least recently used
    // protected unit was last used (clock differences survive the wrap).
    const bool room = protectedCount_ < ProtectedLimit();
    TBuffer* oldest = OldestProtected();
    if (!room &&
        (oldest == nullptr || static_cast<std::int32_t>(previousUse - oldest->lastUse_) <= 0)) {
        MoveToHead(buffer);
        return true;
    }
    Unlink(buffer);
    LinkAtProtectedHead(buffer);
    if (!room) {
        Unlink(oldest);
        LinkAtHead(oldest);
    }
    return true;
}

bool TBufferedFile::InRepeatedUse(const TBuffer& buffer) const noexcept {
    if (!buffer.repeated_) return false;
    const std::uint32_t unusedSince = useClock_ - kProtectedIdleUses * capacity_;
    return static_cast<std::int32_t>(buffer.lastUse_ - unusedSince) > 0;
}

std::uint32_t TBufferedFile::ReadAheadRoom(std::uint32_t wanted, std::uint32_t reserve) const {
    const std::uint32_t needed = wanted + reserve;
    std::uint32_t room = capacity_ > BufferCount() ? capacity_ - BufferCount() : 0;
    for (const TBuffer* buffer = tail_; buffer != nullptr && room < needed;
         buffer = buffer->prev_) {
        if (!buffer->dirty_ && buffer->pins_ == 0) ++room;
    }
    // Units protected at their first return count (one a walk that turned around met again,
    // which it leaves behind for good, looks the same), units that came back repeatedly only
    // once nothing used them for a while (their use stopped). The chains run from the least
    // recently used.
    for (const TBuffer* buffer = protectedTail_; buffer != nullptr && room < needed;
         buffer = buffer->prev_) {
        if (!buffer->dirty_ && buffer->pins_ == 0) ++room;
    }
    for (const TBuffer* buffer = repeatedTail_; buffer != nullptr && room < needed;
         buffer = buffer->prev_) {
        if (InRepeatedUse(*buffer)) break;
        if (!buffer->dirty_ && buffer->pins_ == 0) ++room;
    }
    return room > reserve ? std::min(room - reserve, wanted) : 0;
}

void TBufferedFile::RememberReplaced(const TBuffer& buffer) {
    if ((!buffer.referenced_ && !buffer.remembered_) || replacedRing_.empty()) return;
    TReplaced& slot = replacedRing_[replacedNext_];
    if (slot.Unit != 0) {
        replaced_.EraseWithValue(slot.Unit, static_cast<std::uint32_t>(replacedNext_));
    }
    slot = {buffer.unit_, buffer.lastUse_, buffer.returns_};
    replaced_.Put(buffer.unit_, static_cast<std::uint32_t>(replacedNext_));
    replacedNext_ = (replacedNext_ + 1) % replacedRing_.size();
}

void TBufferedFile::TakeRemembered(TBuffer& buffer) {
    std::uint32_t kept = 0;
    if (!replaced_.Take(buffer.unit_, kept)) return;
    TReplaced& slot = replacedRing_[kept];
    if (slot.Unit != buffer.unit_) return;
    buffer.remembered_ = true;
    buffer.lastUse_ = slot.LastUse;
    buffer.returns_ = slot.Returns;
    slot = {};
}

void TBufferedFile::Park(TBuffer* buffer, bool spill) {
    Unlink(buffer);
    buffer->parked_ = true;
    buffer->next_ = nullptr;
    buffer->prev_ = parkedTail_;
    if (parkedTail_ != nullptr) {
        parkedTail_->next_ = buffer;
    } else {
        parkedHead_ = buffer;
    }
    parkedTail_ = buffer;
    ++parkedCount_;
    // Inside a transaction the oldest parked buffers beyond the limit keep only their images.
    // Outside one the cache's limit bounds the parked buffers, and spilled units would wait for
    // the next flush: an evicting write-back leaves them.
    if (!spill) return;
    while (parkedCount_ > kMaxParked) Spill(parkedHead_);
}

// -- spilled units --

std::uint8_t* TBufferedFile::SpilledImage(std::uint32_t slot) noexcept {
    return spillSlabs_[slot / spillSlabUnits_].get() +
           static_cast<std::size_t>(slot % spillSlabUnits_) * GetDiskUnitSize();
}

void TBufferedFile::Spill(TBuffer* buffer) {
    std::uint32_t slot = 0;
    const std::uint32_t unitSize = std::max<std::uint32_t>(GetDiskUnitSize(), 1);
    if (!freeSpillSlots_.empty()) {
        slot = freeSpillSlots_.back();
        freeSpillSlots_.pop_back();
    } else {
        if (spillSlots_ == 0) {
            if (SpillsToFile() && TakesCopies() && !spillFile_.IsOpen()) {
                spillFile_.Open(FileName().view());
            }
            spillSlabUnits_ = static_cast<std::uint32_t>(
                std::clamp<std::size_t>(kSpillSlabBytes / unitSize, 1, UINT32_MAX));
        }
        if (!spillFile_.IsOpen() && spillSlots_ % spillSlabUnits_ == 0) {
            spillSlabs_.push_back(AllocLargeArea(static_cast<std::size_t>(spillSlabUnits_) *
                                                 unitSize));
        }
        slot = spillSlots_++;
    }
    try {
        if (spillFile_.IsOpen()) {
            const std::size_t stageUnits = std::max<std::size_t>(kSpillStageBytes / unitSize, 1);
            if (!InSpillStage(slot) && slot == spillStageFirst_ + spillStageCount_ &&
                spillStageCount_ < stageUnits && spillStageCount_ > 0) {
                ++spillStageCount_;
            } else if (!InSpillStage(slot) && slot + 1 == spillSlots_) {
                // A new slot after the staged ones: they are written, and it starts the next run.
                WriteSpillStage();
                spillStageFirst_ = slot;
                spillStageCount_ = 1;
            }
            if (InSpillStage(slot)) {
                if (spillStage_.size() < stageUnits * unitSize) {
                    spillStage_.resize(stageUnits * unitSize);
                }
                buffer->SaveToDisk(spillStage_.data() +
                                   static_cast<std::size_t>(slot - spillStageFirst_) * unitSize);
            } else {
                if (spillImage_.size() < unitSize) spillImage_.resize(unitSize);
                buffer->SaveToDisk(spillImage_.data());
                if (WriteOSFileAt(spillFile_.Handle(), SpillFileOffset(slot), spillImage_.data(),
                                  unitSize) != static_cast<std::int64_t>(unitSize)) {
                    Engine().TakeOSError();
                    RaiseFileError(KESTRA_WRITEERR);
                }
            }
        } else {
            buffer->SaveToDisk(SpilledImage(slot));
        }
        spilled_.Put(buffer->unit_, slot);
    } catch (...) {
        buffer->MarkDirty();
        freeSpillSlots_.push_back(slot);
        throw;
    }
    if (spare_.size() >= kMaxSpareBuffers) {
        FreeBuffer(buffer);
        return;
    }
    std::unique_ptr<TBuffer> kept(buffer);
    FreeBuffer(buffer, true);
    spare_.push_back(std::move(kept));
}

void TBufferedFile::WriteSpillStage() {
    if (spillStageCount_ == 0) return;
    const std::size_t bytes = static_cast<std::size_t>(spillStageCount_) * GetDiskUnitSize();
    if (WriteOSFileAt(spillFile_.Handle(), SpillFileOffset(spillStageFirst_), spillStage_.data(),
                      bytes) != static_cast<std::int64_t>(bytes)) {
        Engine().TakeOSError();
        RaiseFileError(KESTRA_WRITEERR);
    }
    spillStageCount_ = 0;
}

void TBufferedFile::ReadSpilled(std::uint32_t slot, std::uint8_t* target) {
    const std::uint32_t unitSize = GetDiskUnitSize();
    if (!spillFile_.IsOpen()) {
        std::memcpy(target, SpilledImage(slot), unitSize);
        return;
    }
    if (InSpillStage(slot)) {
        std::memcpy(target,
                    spillStage_.data() + static_cast<std::size_t>(slot - spillStageFirst_) * unitSize,
                    unitSize);
        return;
    }
    if (ReadOSFileAt(spillFile_.Handle(), SpillFileOffset(slot), target, unitSize) !=
        static_cast<std::int64_t>(unitSize)) {
        Engine().TakeOSError();
        RaiseFileError(KESTRA_READERR);
    }
}

TBuffer* TBufferedFile::TakeBackSpilled(int indexSlot, std::uint32_t n) {
    const std::uint32_t* found = spilled_.Find(n);
    if (found == nullptr) return nullptr;
    const std::uint32_t slot = *found;
    spilled_.Erase(n);
    // The image stays in its slot until the buffer holds it.
    TBuffer* buffer = nullptr;
    try {
        buffer = ObtainBuffer(indexSlot, n, true);
        if (spillFile_.IsOpen()) {
            const std::uint32_t unitSize = GetDiskUnitSize();
            if (spillImage_.size() < unitSize) spillImage_.resize(unitSize);
            ReadSpilled(slot, spillImage_.data());
            buffer->LoadFromDisk(spillImage_.data());
        } else {
            buffer->LoadFromDisk(SpilledImage(slot));
        }
    } catch (...) {
        if (buffer != nullptr) {
            Unlink(buffer);
            buffers_.Erase(n);
            delete buffer;
        }
        spilled_.Put(n, slot);
        throw;
    }
    freeSpillSlots_.push_back(slot);
    buffer->MarkDirty();
    if (spilled_.Size() == 0) DropSpilled();
    return buffer;
}

bool TBufferedFile::SpilledRun(const std::vector<TWriteItem>& items, std::size_t start,
                               std::size_t end) const noexcept {
    const std::uint32_t first = items[start].Slot;
    if (items[start].Buffer != nullptr) return false;
    if (!spillFile_.IsOpen() &&
        first / spillSlabUnits_ != (first + (end - start - 1)) / spillSlabUnits_) {
        return false;
    }
    for (std::size_t i = start + 1; i < end; ++i) {
        if (items[i].Buffer != nullptr || items[i].Slot != first + (i - start)) return false;
    }
    return true;
}

void TBufferedFile::DropSpilled() noexcept {
    spilled_.Clear();
    spillSlabs_.clear();
    spillFile_.Close();
    spillStageCount_ = 0;
    spillStage_ = {};
    freeSpillSlots_.clear();
    spillSlots_ = 0;
    spillSlabUnits_ = 0;
    spare_.clear();
}

void TBufferedFile::ReturnParked() {
    // Newest parked first, each behind the current tail: the oldest ends up as the tail.
    for (TBuffer* buffer = parkedTail_; buffer != nullptr;) {
        TBuffer* older = buffer->prev_;
        if (!buffer->dirty_) {
            Unlink(buffer);
            buffer->prev_ = tail_;
            if (tail_ != nullptr) {
                tail_->next_ = buffer;
            } else {
                head_ = buffer;
            }
            tail_ = buffer;
        }
        buffer = older;
    }
}

void TBufferedFile::Pin(TBuffer* buffer) {
    if (buffer->pins_ == UINT16_MAX) RaiseCorrupt();
    ++buffer->pins_;
}

// -- dirty list --

void TBufferedFile::AddDirty(TBuffer* buffer) {
    buffer->dirtyIndex_ = static_cast<std::uint32_t>(dirty_.size());
    dirty_.push_back(buffer);
    buffer->inDirtyList_ = true;
}

void TBufferedFile::RemoveFromDirtyList(TBuffer* buffer) {
    if (!buffer->inDirtyList_) return;
    // The last entry takes its place (the list's order does not matter: write-back sorts).
    TBuffer* last = dirty_.back();
    dirty_[buffer->dirtyIndex_] = last;
    last->dirtyIndex_ = buffer->dirtyIndex_;
    dirty_.pop_back();
    buffer->inDirtyList_ = false;
}

// -- obtaining and freeing buffers --

TBuffer* TBufferedFile::FindVictim(bool ahead) {
    // A dirty buffer cannot be replaced before it is written (by the next write-back, or inside a
    // transaction when it ends): one met at the tail is parked, so that no later search passes
    // over it again. Parked buffers are all dirty, so the victim is the one the whole chain gives.
    // The once-used chain first, up to the units of the load under way (the newest of that
    // chain), then the units protected at their first return, then those that came back
    // repeatedly (for a unit nobody asked for only once their use stopped). A walk's load
    // (LoadUnits) takes the units protected at their first return first: most often units the
    // walk itself met again (after it turned around, or after a pass that listed its records),
    // which it leaves behind, while the once-used chain holds the units it read ahead and has not
    // reached yet.
    const bool inTransaction = OwnerInTransaction();
    TBuffer* const* const usual[] = {&tail_, &protectedTail_, &repeatedTail_};
    TBuffer* const* const walk[] = {&protectedTail_, &tail_, &repeatedTail_};
    for (TBuffer* const* chainTail : loadActive_ && walkLoad_ ? walk : usual) {
        for (TBuffer* buffer = *chainTail; buffer != nullptr;) {
            TBuffer* newer = buffer->prev_;
            if (InLoad(*buffer) || (windowFirst_ != 0 && InReadAheadWindow(buffer->unit_))) break;
            if (ahead && InRepeatedUse(*buffer)) break;
            if (!buffer->dirty_ && buffer->pins_ == 0) return buffer;
            if (buffer->dirty_ && buffer->pins_ == 0 && buffer == *chainTail) {
                Park(buffer, inTransaction);
            }
            buffer = newer;
        }
    }
    return nullptr;
}

TBuffer* TBufferedFile::ObtainBuffer(int indexSlot, std::uint32_t n, bool overwritten,
                                     bool ahead) {
    TBuffer* buffer = nullptr;
    // A victim's entry leaves the map before the new number goes in: the room it leaves takes
    // the new one, so taking over a buffer allocates nothing.
    if (BufferCount() >= capacity_) {
        buffer = FindVictim(ahead);
        if (buffer == nullptr && !OwnerHoldsWriteBack()) {
            WriteBackDirty(true);
            buffer = FindVictim(ahead);
        }
        // Only units in repeated use are left to replace: not for a unit nobody asked for.
        if (buffer == nullptr && ahead && FindVictim() != nullptr) return nullptr;
        if (buffer != nullptr) {
            if (!buffers_.Erase(buffer->unit_)) RaiseCorrupt();
            RemoveFromDirtyList(buffer);
            RememberReplaced(*buffer);
            buffer->cached_ = false;  // until it is in the hash under its new number
            Unlink(buffer);
            LinkAtHead(buffer);
        } else {
            capacity_ += std::max<std::uint32_t>(GetGrowthStep(), 1);
        }
    }
    if (buffer == nullptr) {
        std::unique_ptr<TBuffer> made;
        if (!spare_.empty()) {
            made = std::move(spare_.back());
            spare_.pop_back();
        } else {
            made = NewBuffer();
        }
        buffer = made.release();
        LinkAtHead(buffer);
    }
    // The buffer is linked but in no hash entry: it must not outlive a failure here.
    const auto discard = [&] {
        Unlink(buffer);
        delete buffer;
    };
    buffer->keepData_ = overwritten;
    try {
        buffer->Clear(indexSlot);
    } catch (...) {
        buffer->keepData_ = false;
        discard();
        throw;
    }
    buffer->keepData_ = false;
    buffer->unit_ = n;
    buffer->referenced_ = false;
    buffer->remembered_ = false;
    buffer->returns_ = 0;
    buffer->lastUse_ = useClock_;
    buffer->loadSerial_ = loadSerial_;
    // A unit replaced a while ago comes back with its last use and returns, however it is
    // loaded (asked for, or read ahead of a walk).
    if (replaced_.Size() > 0) TakeRemembered(*buffer);
    bool inserted = false;
    try {
        inserted = buffers_.Insert(n, buffer);
    } catch (...) {
        discard();
        throw;
    }
    if (!inserted) {
        discard();
        RaiseCorrupt();
    }
    buffer->cached_ = true;
    return buffer;
}

void TBufferedFile::FreeBuffer(TBuffer* buffer, bool keepObject) {
    Unlink(buffer);
    RemoveFromDirtyList(buffer);
    const bool erased = buffers_.Erase(buffer->unit_);
    if (keepObject) {
        buffer->cached_ = false;
        buffer->dirty_ = false;
    } else {
        delete buffer;
    }
    if (!erased) RaiseCorrupt();
}

void TBufferedFile::ReleaseBuffer(TBuffer* buffer) {
    if (buffer == nullptr) return;
    if (buffer->pins_ > 0) --buffer->pins_;
    // Dropping a pin changes nothing the invariants look at, unless it frees a stale buffer
    // (the reads of a walk release a buffer per record: a check each time would dominate them).
    if (buffer->stale_ && buffer->pins_ == 0) {
        const auto found = std::find(stale_.begin(), stale_.end(), buffer);
        if (found != stale_.end()) stale_.erase(found);
        delete buffer;
        VELANTRISK_CHECK_INVARIANTS(*this);
    }
}

void TBufferedFile::DropAllBuffers() {
    // The objects of unpinned buffers stay for the next loads (a table emptied and filled
    // again, as a statement's result is, makes no buffer anew), no more than the spare limit.
    std::vector<std::unique_ptr<TBuffer>> kept;
    // Reserved before anything changes: keeping one never allocates.
    const std::size_t keep = std::min(kMaxSpareBuffers, buffers_.Size());
    kept.reserve(keep);
    for (TBuffer* chain : {head_, protectedHead_, repeatedHead_, parkedHead_}) {
        for (TBuffer* buffer = chain; buffer != nullptr;) {
            TBuffer* next = buffer->next_;
            buffer->prev_ = nullptr;
            buffer->next_ = nullptr;
            buffer->parked_ = false;
            buffer->protected_ = false;
            buffer->repeated_ = false;
            buffer->inDirtyList_ = false;
            buffer->cached_ = false;
            if (buffer->pins_ > 0) {
                // Still held by the running operation: out of the cache now, freed at release.
                buffer->stale_ = true;
                stale_.push_back(buffer);
            } else if (kept.size() < keep) {
                buffer->dirty_ = false;
                kept.emplace_back(buffer);
            } else {
                delete buffer;
            }
            buffer = next;
        }
    }
    head_ = nullptr;
    tail_ = nullptr;
    protectedHead_ = nullptr;
    protectedTail_ = nullptr;
    repeatedHead_ = nullptr;
    repeatedTail_ = nullptr;
    protectedCount_ = 0;
    parkedHead_ = nullptr;
    parkedTail_ = nullptr;
    parkedCount_ = 0;
    replaced_.Clear();
    std::fill(replacedRing_.begin(), replacedRing_.end(), TReplaced{});
    replacedNext_ = 0;
    buffers_.RemoveAll();
    dirty_.clear();
    DropSpilled();
    spare_ = std::move(kept);
    VELANTRISK_CHECK_INVARIANTS(*this);
}

void TBufferedFile::TrimBuffers() {
    const std::uint32_t limit = GetMaxBuffers();
    while (BufferCount() > limit) {
        TBuffer* victim = FindVictim();
        if (victim == nullptr) {
            // Nothing is written inside a transaction (or while writes are held); and pinned
            // buffers stay.
            if (OwnerHoldsWriteBack() || !WriteBackDirty(true)) break;
            victim = FindVictim();
            if (victim == nullptr) break;
        }
        RememberReplaced(*victim);
        FreeBuffer(victim);
    }
    capacity_ = std::max(BufferCount(), limit);
    VELANTRISK_CHECK_INVARIANTS(*this);
}

void TBufferedFile::DiscardBuffers(bool trim, bool rereadHeader) {
    DropAllBuffers();
    if (trim) TrimBuffers();
    if (rereadHeader) ReadHeader();
}

// -- lookup --

bool TBufferedFile::GetCachedUnit(TFileCursor* cursor, int indexSlot, TBuffer*& buffer,
                                  TReadAheadDirection direction, bool readAheadAllowed,
                                  std::uint32_t n, TBuffer* known) {
    buffer = nullptr;
    if (n == 0) RaiseCorrupt();
    const std::uint32_t count = GetUnitCount();
    if (n > count) {
        // A reference past the last unit: another process may have added units since the
        // header was read (the caller starts again); otherwise it reads past the end of the
        // file, which a read never extends.
        if (owner_ != nullptr && !owner_->StrictChangeDetection() && owner_->ReadLockForMiss()) {
            return false;
        }
        RaiseFileError(KESTRA_READERR);
    }

    // The buffer the caller just found, else the MRU probe, then the hash.
    TBuffer* found = known != nullptr && known->unit_ == n ? known : nullptr;
    std::uint32_t probes = found != nullptr ? 0 : GetMruProbeCount();
    for (TBuffer* probe = head_; probe != nullptr && probes > 0; probe = probe->next_, --probes) {
        if (probe->unit_ == n) {
            found = probe;
            break;
        }
    }
    if (found == nullptr && repeatedHead_ != nullptr && repeatedHead_->unit_ == n) {
        found = repeatedHead_;
    }
    if (found == nullptr && protectedHead_ != nullptr && protectedHead_->unit_ == n) {
        found = protectedHead_;
    }
    if (found == nullptr) found = PeekBuffer(n);
    if (found == nullptr && spilled_.Size() > 0) found = TakeBackSpilled(indexSlot, n);
    if (found != nullptr) {
        ++stats_.Hits;
    } else {
        if (owner_ != nullptr && !owner_->StrictChangeDetection() && owner_->ReadLockForMiss()) {
            return false;
        }
        std::uint32_t c = 1;
        if (readAheadAllowed && (direction == TReadAheadDirection::Forward ||
                                 direction == TReadAheadDirection::Backward)) {
            const std::int32_t asked = GetReadAheadCount(cursor, direction);
            const std::uint32_t available =
                direction == TReadAheadDirection::Forward ? (n <= count ? count - n + 1 : 1) : n;
            c = asked > 0 ? static_cast<std::uint32_t>(asked) : 1;
            c = std::min({c, readAheadLimit_, std::max<std::uint32_t>(available, 1)});
            // A run comes in one read: its units cost no read of their own, so the unit asked
            // for may still take a protected unit's buffer (no reserve).
            if (c > 1 && protectedCount_ > 0) c = 1 + ReadAheadRoom(c - 1, 0);
        }
        found = ReadAhead(indexSlot, n, c, direction, n);
    }
    if (found->unit_ != n) RaiseCorrupt();
    // A hit on the buffer used last leaves the chains as they are: the invariants are checked
    // after the lookups that change them.
    const bool changed = Use(found);
    Pin(found);
    buffer = found;
    if (changed) VELANTRISK_CHECK_INVARIANTS(*this);
    return true;
}

bool TBufferedFile::ReadUncachedRun(std::uint32_t n, std::uint32_t count,
                                    std::vector<std::uint8_t>& area, std::uint32_t& got) {
    got = 0;
    const std::uint32_t units = GetUnitCount();
    const std::uint32_t unitSize = GetDiskUnitSize();
    if (n == 0 || n > units || unitSize == 0) return true;
    count = std::min({count, units - n + 1, std::max<std::uint32_t>(INT32_MAX / unitSize, 1)});
    std::uint32_t run = 0;
    while (run < count && PeekBuffer(n + run) == nullptr && spilled_.Find(n + run) == nullptr) {
        ++run;
    }
    if (run == 0) return true;
    if (owner_ != nullptr && !owner_->StrictChangeDetection() && owner_->ReadLockForMiss()) {
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(run) * unitSize;
    if (area.size() < bytes) area.resize(bytes);
    ++stats_.Misses;
    const std::int32_t read =
        ReadAt(UnitOffset(n), area.data(), static_cast<std::int32_t>(bytes), true);
    ++stats_.Reads;
    stats_.BytesRead += static_cast<std::uint64_t>(read);
    got = static_cast<std::uint32_t>(read) / unitSize;
    return true;
}

bool TBufferedFile::LoadUnits(int indexSlot, std::span<std::uint32_t> units) {
    if (units.empty()) return true;
    const std::uint32_t count = GetUnitCount();
    const std::uint32_t asked = units[0];
    // The units the cache holds neither as buffers nor spilled, in the list's order.
    std::size_t wanted = 0;
    for (const std::uint32_t unit : units) {
        if (unit == 0 || unit > count) continue;
        if (PeekBuffer(unit) != nullptr || spilled_.Find(unit) != nullptr) continue;
        units[wanted++] = unit;
    }
    if (wanted == 0) return true;
    // The unit asked for first, then as many as the room for units nobody asked for yet.
    const bool askedWanted = units[0] == asked;
    const std::size_t ahead = askedWanted ? wanted - 1 : wanted;
    const std::size_t room =
        ReadAheadRoom(static_cast<std::uint32_t>(std::min<std::size_t>(ahead, UINT32_MAX)),
                      askedWanted ? 1 : 0);
    wanted = (askedWanted ? 1 : 0) + std::min(ahead, room);
    if (wanted == 0) return true;
    const std::span<std::uint32_t> load = units.first(wanted);
    std::sort(load.begin(), load.end());
    wanted = static_cast<std::size_t>(std::unique(load.begin(), load.end()) - load.begin());
    if (owner_ != nullptr && !owner_->StrictChangeDetection() && owner_->ReadLockForMiss()) {
        return false;
    }
    // One load: a run never takes the buffer of a unit an earlier run brought in.
    ++loadSerial_;
    loadActive_ = true;
    walkLoad_ = true;
    struct LoadGuard {
        TBufferedFile& file;
        ~LoadGuard() {
            file.loadActive_ = false;
            file.walkLoad_ = false;
        }
    } guard{*this};
    for (std::size_t i = 0; i < wanted;) {
        std::size_t end = i + 1;
        while (end < wanted && load[end] == load[end - 1] + 1) ++end;
        ReadAhead(indexSlot, load[i], static_cast<std::uint32_t>(end - i),
                  TReadAheadDirection::Forward,
                  askedWanted && asked >= load[i] && asked <= load[end - 1] ? asked : 0);
        i = end;
    }
    VELANTRISK_CHECK_INVARIANTS(*this);
    return true;
}

TBuffer* TBufferedFile::AppendUnit(int indexSlot) {
    const std::uint32_t count = GetUnitCount();
    if (count == UINT32_MAX) RaiseCorrupt();
    const std::uint32_t n = count + 1;
    if (buffers_.Find(n) != nullptr || spilled_.Find(n) != nullptr) RaiseCorrupt();
    CheckCanGrow();
    TBuffer* made = ObtainBuffer(indexSlot, n);
    made->referenced_ = true;
    made->remembered_ = false;
    made->returns_ = 0;
    made->lastUse_ = ++useClock_;
    Pin(made);
    ++stats_.Hits;
    UnitAppended();
    made->MarkDirty();
    VELANTRISK_CHECK_INVARIANTS(*this);
    return made;
}

bool TBufferedFile::ShortReadsAllowed() const {
    if (owner_ == nullptr) return false;
    return (owner_->IsExclusive() || owner_->InTransaction()) && owner_->HasUnflushedWrites();
}

bool TBufferedFile::InReadAheadWindow(std::uint32_t n) const {
    return windowFirst_ != 0 && n >= windowFirst_ && n <= windowLast_;
}

TBuffer* TBufferedFile::ReadAhead(int indexSlot, std::uint32_t n, std::uint32_t count,
                                  TReadAheadDirection direction, std::uint32_t asked) {
    ++stats_.Misses;
    const std::uint32_t unitSize = GetDiskUnitSize();
    if (unitSize == 0) RaiseCorrupt();
    // Keep one read within the file layer's 32-bit count.
    const std::uint32_t maxUnits = std::max<std::uint32_t>(INT32_MAX / unitSize, 1);
    count = std::min(count, maxUnits);
    if (direction == TReadAheadDirection::Backward) count = std::min(count, n);
    const std::uint32_t first = direction == TReadAheadDirection::Backward ? n - count + 1 : n;
    const std::uint32_t last = first + (count - 1);
    const std::size_t bytes = static_cast<std::size_t>(count) * unitSize;
    if (readArea_.size() < bytes) readArea_.resize(bytes);

    windowFirst_ = first;
    windowLast_ = last;
    // Inside LoadUnits the load is the list's; alone, the window is a load of its own.
    const bool ownLoad = !loadActive_;
    if (ownLoad) {
        ++loadSerial_;
        loadActive_ = true;
    }
    struct WindowGuard {
        TBufferedFile& file;
        bool ownLoad;
        ~WindowGuard() {
            file.windowFirst_ = 0;
            file.windowLast_ = 0;
            if (ownLoad) file.loadActive_ = false;
        }
    } guard{*this, ownLoad};

    const std::int32_t got = ReadAt(UnitOffset(first), readArea_.data(),
                                    static_cast<std::int32_t>(bytes), ShortReadsAllowed());
    ++stats_.Reads;
    stats_.BytesRead += static_cast<std::uint64_t>(got);
    // The unread part never reaches a buffer; it is zeroed so no stale bytes remain.
    if (static_cast<std::size_t>(got) < bytes) {
        std::memset(readArea_.data() + got, 0, bytes - static_cast<std::size_t>(got));
    }
    const std::uint32_t wholeUnits = static_cast<std::uint32_t>(got) / unitSize;
    // Units first .. first + wholeUnits - 1 were read whole.
    const auto readWhole = [&](std::uint32_t unit) { return unit - first < wholeUnits; };
    if (asked != 0 && !readWhole(asked) && PeekBuffer(asked) == nullptr) {
        RaiseFileError(KESTRA_READERR);
    }

    const auto handle = [&](std::uint32_t unit) -> TBuffer* {
        std::uint8_t* image = readArea_.data() + static_cast<std::size_t>(unit - first) * unitSize;
        TBuffer* buffer = PeekBuffer(unit);
        // A spilled unit is newer than the file: it keeps its image (n itself never is one).
        if (buffer == nullptr && spilled_.Find(unit) != nullptr) return nullptr;
        if (buffer != nullptr) {
            if (buffer->pins_ == 0 && !buffer->dirty_ && readWhole(unit)) {
                buffer->LoadFromDisk(image);
            }
            MoveToHead(buffer);
            buffer->loadSerial_ = loadSerial_;
            return buffer;
        }
        if (!readWhole(unit)) return nullptr;
        buffer = ObtainBuffer(indexSlot, unit, true, unit != asked);
        if (buffer == nullptr) return nullptr;
        try {
            buffer->LoadFromDisk(image);
        } catch (...) {
            FreeBuffer(buffer);
            throw;
        }
        return buffer;
    };

    TBuffer* result = nullptr;
    if (direction == TReadAheadDirection::Backward) {
        for (std::uint32_t unit = first; unit <= n; ++unit) result = handle(unit);
    } else {
        for (std::uint32_t unit = last;; --unit) {
            result = handle(unit);
            if (unit == n) break;
        }
    }
    if (result == nullptr && asked == n) RaiseFileError(KESTRA_READERR);
    return result;
}

// -- write-back --

bool TBufferedFile::WriteBackDirty(bool evicting) {
    // A flush must find every buffer released; check before the list is touched.
    if (!evicting) {
        for (const TBuffer* buffer : dirty_) {
            if (buffer->dirty_ && buffer->pins_ > 0) RaiseCorrupt();
        }
    }
    std::vector<TWriteItem>& items = writeItems_;
    items.clear();
    // Buffers left dirty (pinned, or in the read-ahead window) stay listed, compacted in place.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < dirty_.size(); ++i) {
        TBuffer* buffer = dirty_[i];
        if (!buffer->dirty_) {
            buffer->inDirtyList_ = false;
        } else if (buffer->pins_ > 0 || InReadAheadWindow(buffer->unit_)) {
            buffer->dirtyIndex_ = static_cast<std::uint32_t>(kept);
            dirty_[kept++] = buffer;
        } else {
            buffer->inDirtyList_ = false;
            items.push_back({buffer->unit_, buffer, 0});
        }
    }
    dirty_.resize(kept);
    // Spilled units are written by the flush that ends their transaction.
    if (!evicting) {
        spilled_.ForEach([&](std::uint32_t unit, std::uint32_t slot) {
            items.push_back({unit, nullptr, slot});
        });
    }
    if (items.empty()) return false;
    // The spill file copies from what it holds: the staged images go there first.
    if (!evicting && spillFile_.IsOpen()) WriteSpillStage();
    std::sort(items.begin(), items.end(),
              [](const TWriteItem& a, const TWriteItem& b) { return a.Unit < b.Unit; });

    const std::uint32_t unitSize = GetDiskUnitSize();
    const std::uint32_t unitsPerWrite = std::max<std::uint32_t>(kMaxWriteBackBytes / unitSize, 1);
    if (WriteGuard() != nullptr) {
        // The guard hears of every unit of the write-back at once (the journal keeps them in
        // one write); a refusal leaves every buffer dirty.
        guardRanges_.clear();
        for (const TWriteItem& item : items) {
            guardRanges_.emplace_back(UnitOffset(item.Unit), static_cast<std::int32_t>(unitSize));
        }
        try {
            WriteGuard()->BeforeWrites(*this, guardRanges_);
        } catch (...) {
            for (const TWriteItem& item : items) {
                if (item.Buffer != nullptr) item.Buffer->MarkDirty();
            }
            if (parkedHead_ != nullptr) ReturnParked();
            throw;
        }
    }
    std::size_t start = 0;
    while (start < items.size()) {
        std::size_t end = start + 1;
        while (end < items.size() && end - start < unitsPerWrite &&
               items[end].Unit == items[end - 1].Unit + 1) {
            ++end;
        }
        const std::size_t bytes = (end - start) * static_cast<std::size_t>(unitSize);
        try {
            // Spilled images side by side (a transaction's appends) are written from where they
            // lie: copied from the spill file, or straight from their slab.
            const bool spilledRun = SpilledRun(items, start, end);
            if (spilledRun && spillFile_.IsOpen()) {
                WriteAtFrom(UnitOffset(items[start].Unit), spillFile_.Handle(),
                            SpillFileOffset(items[start].Slot), static_cast<std::int32_t>(bytes));
            } else {
                const std::uint8_t* area =
                    spilledRun ? SpilledImage(items[start].Slot) : nullptr;
                if (area == nullptr) {
                    if (writeArea_.size() < bytes) writeArea_.resize(bytes);
                    for (std::size_t i = start; i < end; ++i) {
                        std::uint8_t* image = writeArea_.data() + (i - start) * unitSize;
                        if (items[i].Buffer != nullptr) {
                            items[i].Buffer->SaveToDisk(image);
                        } else {
                            ReadSpilled(items[i].Slot, image);
                        }
                    }
                    area = writeArea_.data();
                }
                WriteAt(UnitOffset(items[start].Unit), area, static_cast<std::int32_t>(bytes));
            }
        } catch (...) {
            // This run and the later ones stay dirty (spilled units stay spilled); the parked
            // buffers of the runs written before are clean and replaceable again.
            for (std::size_t i = start; i < items.size(); ++i) {
                if (items[i].Buffer != nullptr) items[i].Buffer->MarkDirty();
            }
            if (parkedHead_ != nullptr) ReturnParked();
            throw;
        }
        // Written spilled units leave the cache: they are its least recently used units.
        for (std::size_t i = start; i < end; ++i) {
            if (items[i].Buffer == nullptr) {
                spilled_.Erase(items[i].Unit);
                freeSpillSlots_.push_back(items[i].Slot);
            }
        }
        OwnerMarkWritten();
        ++stats_.Writes;
        start = end;
    }
    if (spilled_.Size() == 0 && spillSlots_ > 0) DropSpilled();
    if (parkedHead_ != nullptr) ReturnParked();
    VELANTRISK_CHECK_INVARIANTS(*this);
    return true;
}

void TBufferedFile::MakeRoomForHeldWrites() {
    if (!IsOpen()) return;
    const std::uint32_t limit = GetMaxBuffers();
    // As often as evictions would write back: when dirty units fill the cache. (The list may
    // still name buffers written since: then the write-back below finds less.)
    if (BufferCount() <= limit && dirty_.size() < static_cast<std::size_t>(limit)) return;
    WriteBackDirty(true);
    TrimBuffers();
}

void TBufferedFile::ForEachPendingUnit(
    const std::function<void(std::int64_t offset, std::int32_t n)>& visit) {
    const auto size = static_cast<std::int32_t>(GetDiskUnitSize());
    for (const TBuffer* buffer : dirty_) {
        if (buffer->dirty_) visit(UnitOffset(buffer->unit_), size);
    }
    spilled_.ForEach([&](std::uint32_t unit, std::uint32_t) { visit(UnitOffset(unit), size); });
}

// ---- TLinkedUnitFile ----

template <class THeader>
std::string TLinkedUnitFile<THeader>::GetFileName() const {
    if (Owner() != nullptr) return std::string(Owner()->TableDisplayName());
    return TEngineFile::GetFileName();
}

template <class THeader>
void TLinkedUnitFile<THeader>::CheckCanGrow() {
    if (GetFileEnd() > Engine().MaxFileSize()) RaiseFileError(KESTRA_TABLEFULL);
}

template <class THeader>
void TLinkedUnitFile<THeader>::UnitAppended() {
    header_.NextUnit = static_cast<std::int32_t>(static_cast<std::uint32_t>(header_.NextUnit) + 1);
    MarkHeaderChanged();
}

template <class THeader>
std::uint32_t TLinkedUnitFile<THeader>::GetUnitCount() const {
    return header_.NextUnit > 1 ? static_cast<std::uint32_t>(header_.NextUnit - 1) : 0;
}

template <class THeader>
void TLinkedUnitFile<THeader>::ReadFixedArea(std::int64_t offset, std::span<std::uint8_t> area) {
    ReadAt(offset, area.data(), static_cast<std::int32_t>(area.size()), false);
    if (Owner() != nullptr && Owner()->IsEncrypted()) {
        Owner()->DecryptBuffer(area.data(), area.size());
    }
}

template <class THeader>
void TLinkedUnitFile<THeader>::WriteFixedArea(std::int64_t offset, std::span<std::uint8_t> area) {
    if (Owner() != nullptr && Owner()->IsEncrypted()) {
        Owner()->EncryptBuffer(area.data(), area.size());
    }
    WriteAt(offset, area.data(), static_cast<std::int32_t>(area.size()));
}

template <class THeader>
THeader TLinkedUnitFile<THeader>::ReadStoredHeader() {
    std::array<std::uint8_t, kFileHeaderSize> image{};
    ReadFixedArea(0, image);
    return THeader::Unpack(image);
}

template <class THeader>
void TLinkedUnitFile<THeader>::AdoptHeader(const THeader& read) noexcept {
    header_ = read;
    header_.HeaderChanged = 0;
}

template <class THeader>
bool TLinkedUnitFile<THeader>::WriteHeader(bool force) {
    if (!force && header_.HeaderChanged == 0) return false;
    ++header_.ChangeCount;
    std::array<std::uint8_t, kFileHeaderSize> image = header_.Packed();
    WriteFixedArea(0, image);
    OwnerMarkWritten();
    header_.HeaderChanged = 0;
    return true;
}

template <class THeader>
void TLinkedUnitFile<THeader>::MarkHeaderChanged() {
    ++header_.ChangeCount;
    header_.HeaderChanged = 1;
    OwnerMarkWritten();
}

template <class THeader>
bool TLinkedUnitFile<THeader>::RefreshHeader() {
    const std::uint32_t before = header_.ChangeCount;
    ReadHeader();
    return header_.ChangeCount != before;
}

template <class THeader>
void TLinkedUnitFile<THeader>::ResetHeaderForEmpty() {
    header_.Version = kTableFormatVersion;
    header_.ChangeCount = 0;
    header_.NextUnit = 1;
    header_.FreeHead = 0;
    // Marked without counting: an emptied file starts again at change counter 0.
    header_.HeaderChanged = 1;
    OwnerMarkWritten();
}

template <class THeader>
std::uint32_t TLinkedUnitFile<THeader>::GetFreeHead() const noexcept {
    if (header_.FreeHead == 0) return static_cast<std::uint32_t>(header_.NextUnit);
    return static_cast<std::uint32_t>(header_.FreeHead);
}

template <class THeader>
void TLinkedUnitFile<THeader>::SetFreeHead(std::uint32_t unit) {
    const auto value = static_cast<std::int32_t>(unit);
    if (header_.FreeHead == value) return;
    header_.FreeHead = value;
    MarkHeaderChanged();
}

template <class THeader>
bool TLinkedUnitFile<THeader>::IsValidUnitPointer(std::int64_t n) const noexcept {
    const std::uint32_t units = GetUnitCount();
    if (units == 0) return n == 0;
    return n >= 0 && n <= units;
}

template class TLinkedUnitFile<TIndexHeader>;
template class TLinkedUnitFile<TBlobHeader>;

}  // namespace engine::storage
