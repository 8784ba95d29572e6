// The buffer cache's eviction: a buffer obtained for a unit (a victim replaced, or the cache
// grown), the cache trimmed to its limit, all buffers dropped, and a stale buffer freed at its
// last release; the dirty units a batching owner keeps before it writes them back.
#include <algorithm>
#include <atomic>

#include "engine/storage/BufferCache.h"
#include "platform/core/Assert.h"

namespace engine::storage {

namespace {

std::atomic<std::size_t> g_writeBackBatch{kWriteBackBatch};

}  // namespace

std::size_t WriteBackBatch() noexcept {
    return g_writeBackBatch.load(std::memory_order_relaxed);
}

void SetWriteBackBatch(std::size_t units) noexcept {
    g_writeBackBatch.store(units == 0 ? kWriteBackBatch : units, std::memory_order_relaxed);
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
    // While a write's held images are open nothing dirty leaves the cache, not even to the
    // spill (RestoreHeldImages puts back only cached units): the parked buffers wait for the
    // next park after the write.
    const bool spill = inTransaction && heldSerial_ == 0;
    TBuffer* const* const usual[] = {&tail_, &protectedTail_, &repeatedTail_};
    TBuffer* const* const walk[] = {&protectedTail_, &tail_, &repeatedTail_};
    for (TBuffer* const* chainTail : loadActive_ && walkLoad_ ? walk : usual) {
        for (TBuffer* buffer = *chainTail; buffer != nullptr;) {
            TBuffer* newer = buffer->prev_;
            if (InLoad(*buffer) || (windowFirst_ != 0 && InReadAheadWindow(buffer->unit_))) break;
            if (ahead && InRepeatedUse(*buffer)) break;
            if (!buffer->dirty_ && buffer->pins_ == 0) return buffer;
            if (buffer->dirty_ && buffer->pins_ == 0 && buffer == *chainTail) {
                Park(buffer, spill);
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
        if (buffer == nullptr && !OwnerHoldsWriteBack() && !HoldsDirtyForBatch()) {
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
    // Kept for held images as another unit, if at all.
    buffer->heldMark_ = 0;
    buffer->heldBytesMark_ = 0;
    buffer->referenced_ = false;
    buffer->remembered_ = false;
    buffer->returns_ = 0;
    buffer->dirtyUses_ = 0;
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

void TBufferedFile::FreeStaleBuffer(TBuffer* buffer) {
    const auto found = std::find(stale_.begin(), stale_.end(), buffer);
    if (found != stale_.end()) stale_.erase(found);
    delete buffer;
    CheckChanged(nullptr);
}

void TBufferedFile::DropAllBuffers() {
    // The last look at the cache before it goes (a close): whatever the changes since the last
    // whole walk broke is found here.
    VELANTRISK_CHECK_INVARIANTS(*this);
    // The objects of unpinned buffers stay for the next loads (a table emptied and filled
    // again, as a statement's result is, makes no buffer anew), no more than the spare limit.
    // The spare list's own room serves again (the spares it held go, as before); reserved
    // before anything changes: keeping one never allocates.
    std::vector<std::unique_ptr<TBuffer>> kept = std::move(spare_);
    spare_.clear();
    kept.clear();
    const std::size_t keep = std::min(kMaxSpareBuffers, buffers_.Size());
    kept.reserve(keep);
    // A few buffers in a table of many slots (a result emptied after a row or two) leave the
    // map one by one; otherwise every slot is cleared at once below.
    const bool eraseEach = buffers_.Size() * 16 <= buffers_.SlotCount();
    for (TBuffer* chain : {head_, protectedHead_, repeatedHead_, parkedHead_}) {
        for (TBuffer* buffer = chain; buffer != nullptr;) {
            TBuffer* next = buffer->next_;
            if (eraseEach) buffers_.EraseWithValue(buffer->unit_, buffer);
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
    std::fill(replacedRing_.begin(),
              replacedRing_.begin() + static_cast<std::ptrdiff_t>(replacedUsed_), TReplaced{});
    replacedUsed_ = 0;
    replacedNext_ = 0;
    // (Whatever the chains did not hold goes too; a large map gives its memory back.)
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
            if (OwnerHoldsWriteBack() || HoldsDirtyForBatch() || !WriteBackDirty(true)) break;
            victim = FindVictim();
            if (victim == nullptr) break;
        }
        RememberReplaced(*victim);
        FreeBuffer(victim);
    }
    capacity_ = std::max(BufferCount(), limit);
    CheckChanged(nullptr);
}

void TBufferedFile::DiscardBuffers(bool trim, bool rereadHeader) {
    DropAllBuffers();
    if (trim) TrimBuffers();
    if (rereadHeader) ReadHeader();
}

void TBufferedFile::MakeRoomForHeldWrites() {
    if (!IsOpen()) return;
    const std::uint32_t limit = GetMaxBuffers();
    // As often as evictions would write back: when dirty units fill the cache. (The list may
    // still name buffers written since: then the write-back below finds less.)
    if (BufferCount() <= limit && dirty_.size() < static_cast<std::size_t>(limit)) return;
    // A batching owner writes back once a batch is dirty; the clean units go meanwhile.
    if (!HoldsDirtyForBatch()) WriteBackDirty(true, true);
    TrimBuffers();
}
}  // namespace engine::storage
