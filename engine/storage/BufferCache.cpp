// The buffer cache: the cache of numbered units on an engine file, its life (open, close,
// emptied) and the views of its state. Its parts: BufferData.cpp (a buffer's bytes, the list
// of dirty buffers and the keeping of held images), BufferChains.cpp (the MRU chains and the
// replacement order), BufferSpill.cpp (parked and spilled units), BufferWriteBack.cpp,
// BufferEviction.cpp (obtaining and freeing buffers), BufferLookup.cpp (lookup, read-ahead and
// appends), BufferHeldImages.cpp (held images opened, closed and put back: an exclusive
// table's write taken back), BufferCacheInvariants.cpp.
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

namespace engine::storage {

// ---- TTableFileOwner ----

void TTableFileOwner::CheckPassword(const TMD5Digest& /*storedCheckValue*/) {
    const std::string table(TableDisplayName());
    const std::string database(DatabaseName());
    CurrentEngine().RaiseError(KESTRA_NOTSUFFTABLERIGHTS, {.Database = database, .Table = table});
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
        replacedUsed_ = 0;
        replaced_.Clear();
    }
}

void TBufferedFile::Empty() {
    CutAt(GetUnitAreaStart());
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
}  // namespace engine::storage
