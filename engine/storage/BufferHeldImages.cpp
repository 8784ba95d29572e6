// The buffer cache's held images: what one write of an exclusive table changed in the cache,
// kept so that a write failing part-way can be taken back whole (BufferCache.h, "The images of
// an exclusive table's write").
//
// An exclusive table writes its changes to the files only later (at its close, or when it is
// flushed), as a transaction does at its commit, so a write that fails part-way (a read of a unit that another program cut away, an
// unreadable page, no memory) leaves its changes in the cache alone. Each cached unit is kept
// once, at its first pin (records and BLOB blocks, which are small) or before its first change
// (index pages, of which a write pins many and changes few): a dirty unit as a copy of its
// buffer, a clean one as a mark only (its bytes are the file's, so taking it back is dropping
// it). A change of a subtree count or a reference alone (the pages above every key a write
// inserts or deletes, a key's record) keeps its 4 bytes instead of the page, and an entry
// inserted (the leaf a key goes into) its place. Units appended since the opening are told by
// the unit count in the header, which is kept whole.
//
// Restoring goes back through what was kept, newest first: bytes kept before a page was kept
// whole are older than its image, so each goes back over the state its change started from.
// (The keeping itself, which every change of a buffer calls, is in BufferData.cpp.)
#include <algorithm>
#include <cstring>

#include "engine/storage/BufferCache.h"
#include "platform/core/Assert.h"

namespace engine::storage {

void TBufferedFile::OpenHeldImages() {
    heldSerial_ = ++lastHeldSerial_;
    heldUnitCount_ = GetUnitCount();
    heldChanges_.clear();
    heldImageCount_ = 0;
    KeepHeaderForHeldImages();
}

void TBufferedFile::CloseHeldImages() noexcept {
    heldSerial_ = 0;
    heldChanges_.clear();
    heldImageCount_ = 0;
    if (heldImages_.size() > kMaxSpareHeldImages) heldImages_.resize(kMaxSpareHeldImages);
}

void TBufferedFile::DropHeldUnit(TBuffer* buffer) {
    if (buffer->pins_ == 0) {
        FreeBuffer(buffer);
        return;
    }
    // Still held by someone: out of the cache now, freed at its last release.
    Unlink(buffer);
    RemoveFromDirtyList(buffer);
    buffers_.EraseWithValue(buffer->unit_, buffer);
    buffer->cached_ = false;
    buffer->stale_ = true;
    stale_.push_back(buffer);
}

bool TBufferedFile::HeldImagesRestorable() const noexcept {
    if (heldSerial_ == 0) return false;
    // Every unit an image or bytes go back to is still cached (a changed unit is dirty, and
    // nothing dirty leaves the cache while nothing is written back).
    for (const THeldChange& change : heldChanges_) {
        if (change.Kind != THeldChange::TKind::Clean && PeekBuffer(change.Unit) == nullptr) {
            return false;
        }
    }
    return true;
}

bool TBufferedFile::RestoreHeldImages() noexcept {
    if (!HeldImagesRestorable()) return false;
    try {
        const std::uint32_t units = GetUnitCount();
        for (auto change = heldChanges_.rbegin(); change != heldChanges_.rend(); ++change) {
            TBuffer* buffer = PeekBuffer(change->Unit);
            switch (change->Kind) {
                case THeldChange::TKind::Image:
                    buffer->Assign(*heldImages_[change->At]);
                    break;
                case THeldChange::TKind::Bytes:
                    std::memcpy(buffer->data_.get() + change->At, change->Bytes.data(),
                                change->Count);
                    break;
                case THeldChange::TKind::Inserted:
                    buffer->TakeBackInsertedEntry(change->At);
                    break;
                case THeldChange::TKind::Clean:
                    // Dirty or not: a write may change a unit's bytes before it marks it.
                    if (buffer != nullptr) DropHeldUnit(buffer);
                    break;
            }
        }
        for (std::uint32_t n = heldUnitCount_ + 1; n <= units && n > heldUnitCount_; ++n) {
            if (TBuffer* buffer = PeekBuffer(n)) DropHeldUnit(buffer);
        }
        PutBackHeldHeader();
    } catch (...) {
        // Assign grows no area it took from here (the image was made from the same unit).
        return false;
    }
    // Open again over the state put back.
    heldSerial_ = ++lastHeldSerial_;
    heldChanges_.clear();
    heldImageCount_ = 0;
    VELANTRISK_CHECK_INVARIANTS(*this);
    return true;
}

}  // namespace engine::storage
