// A buffer of the cache: one unit's bytes, their disk image, and the dirty mark that lists the
// buffer for the next write-back (the file's list of dirty buffers); while held images are
// open, what a unit held before its change is kept here (restored by BufferHeldImages.cpp).
#include <algorithm>
#include <cstring>

#include "engine/storage/BufferCache.h"
#include "platform/core/Assert.h"

namespace engine::storage {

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
    const std::uint32_t old = dataSize_;
    SetDataSizeForOverwrite(size);
    if (size > old) std::memset(data_.get() + old, 0, size - old);
}

void TBuffer::SetDataSizeForOverwrite(std::uint32_t size) {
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
    dataSize_ = size;
}

void TBuffer::MarkDirty() {
#ifndef NDEBUG
    VELANTRISK_ASSERT(!cached_ || file_.heldSerial_ == 0 || heldMark_ == file_.heldSerial_ ||
                          heldBytesMark_ == file_.heldSerial_,
                      "a unit changed while held images are open was kept before the change");
#endif
    dirty_ = true;
    if (!inDirtyList_ && cached_) file_.AddDirty(this);
}

void TBuffer::MarkDirtyAfterChanges() {
    if (cached_ && file_.heldSerial_ != 0 && heldMark_ != file_.heldSerial_ &&
        heldBytesMark_ != file_.heldSerial_) {
        return;
    }
    MarkDirty();
}

bool TBuffer::MarkCleanWhenUnchanged(const void* before, std::uint32_t n) {
    if (!dirty_ || !cached_ || stale_ || parked_ || n > dataSize_) return false;
    if (n > 0 && std::memcmp(data_.get(), before, n) != 0) return false;
    dirty_ = false;
    file_.RemoveFromDirtyList(this);
    return true;
}

void TBuffer::Assign(const TBuffer& other) {
    WillChange();
    unit_ = other.unit_;
    // The other's bytes take the whole data area: none of the old ones is kept or cleared
    // first (a cursor copies a whole index page per descent).
    if (other.dataSize_ > allocated_) {
        const std::uint32_t room = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            std::max<std::uint64_t>(other.dataSize_, std::uint64_t{allocated_} * 3 / 2),
            UINT32_MAX));
        data_ = std::make_unique_for_overwrite<std::uint8_t[]>(room);
        allocated_ = room;
    }
    dataSize_ = other.dataSize_;
    if (other.dataSize_ > 0) std::memcpy(data_.get(), other.data_.get(), other.dataSize_);
    if (other.dirty_) {
        MarkDirty();
    } else {
        dirty_ = false;
    }
}

void TBuffer::SetData(std::uint32_t offset, const void* source, std::uint32_t n) {
    if (offset > dataSize_ || n > dataSize_ - offset) file_.RaiseCorrupt();
    WillChange();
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

void TBuffer::ClearAsNew(int indexSlot) {
    VELANTRISK_ASSERT(!cached_ && pins_ == 0, "only a standalone buffer is cleared as new");
    unit_ = 0;
    Clear(indexSlot);
}

bool TBuffer::SameAs(const TBuffer& other) const {
    return dataSize_ == other.dataSize_ &&
           (dataSize_ == 0 || std::memcmp(data_.get(), other.data_.get(), dataSize_) == 0);
}

bool TBuffer::SameData(const void* area, std::uint32_t n) const {
    return n <= dataSize_ && (n == 0 || std::memcmp(data_.get(), area, n) == 0);
}

// ---- TBufferedFile: held images, a unit kept before its change (BufferHeldImages.cpp) ----

void TBufferedFile::KeepHeldImage(TBuffer& buffer) {
    THeldChange change;
    change.Unit = buffer.unit_;
    if (buffer.dirty_) {
        if (heldImageCount_ == heldImages_.size()) heldImages_.push_back(NewBuffer());
        TBuffer& image = *heldImages_[heldImageCount_];
        image.Assign(buffer);
        change.Kind = THeldChange::TKind::Image;
        change.At = static_cast<std::uint32_t>(heldImageCount_);
        ++heldImageCount_;
    }
    heldChanges_.push_back(change);
    buffer.heldMark_ = heldSerial_;
}

// A clean unit goes back by being dropped: its mark is all it needs, whatever changes.
void TBufferedFile::KeepHeldBytes(TBuffer& buffer, std::uint32_t offset, std::uint32_t n) {
    if (!buffer.dirty_ || n > THeldChange{}.Bytes.size() || offset > buffer.dataSize_ ||
        n > buffer.dataSize_ - offset) {
        KeepHeldImage(buffer);
        return;
    }
    THeldChange change{.Kind = THeldChange::TKind::Bytes,
                       .Count = static_cast<std::uint8_t>(n),
                       .Unit = buffer.unit_,
                       .At = offset};
    std::memcpy(change.Bytes.data(), buffer.data_.get() + offset, n);
    heldChanges_.push_back(change);
    buffer.heldBytesMark_ = heldSerial_;
}

void TBufferedFile::KeepHeldInsert(TBuffer& buffer, std::uint32_t position) {
    if (!buffer.dirty_) {
        KeepHeldImage(buffer);
        return;
    }
    heldChanges_.push_back(
        {.Kind = THeldChange::TKind::Inserted, .Unit = buffer.unit_, .At = position});
    buffer.heldBytesMark_ = heldSerial_;
}

// ---- TBufferedFile: the dirty list ----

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
}  // namespace engine::storage
