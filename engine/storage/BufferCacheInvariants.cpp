// The buffer cache's invariants: the chains, the hash, the parked and spilled units and the list
// of dirty buffers agree (checked after each change in the builds that check invariants).
#include "engine/storage/BufferCache.h"
#include "platform/core/Assert.h"

namespace engine::storage {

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
}  // namespace engine::storage
