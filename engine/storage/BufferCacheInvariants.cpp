// The buffer cache's invariants: the chains, the hash, the parked and spilled units and the list
// of dirty buffers agree. The builds that check invariants check what each change touched, and
// walk the whole cache every so often and when it is dropped.
#include "engine/storage/BufferCache.h"
#include "platform/core/Assert.h"

namespace engine::storage {

// Walks all four chains head to tail, then checks the counts against the hash, the spilled map,
// the write-back list and the stale list. Any mismatch fires the assertion with the message shown.
// Resetting the change counter here is what spaces out the full walks that CheckChange triggers.
// Since this is a const method, the counter has to be declared mutable.
void TBufferedFile::CheckInvariants() const {
    changesSinceWalk_ = 0;
    std::size_t linked = 0;
    std::uint32_t protectedCount = 0;
    // Index 0 is the MRU chain, 1 the protected chain, 2 the repeated chain and 3 the parked
    // chain. The expected flags below are derived from this index.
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
            // Counting before the other checks bounds the walk: a cycle in a chain makes the count
            // pass the hash's size and stops here instead of looping forever.
            VELANTRISK_ASSERT(++linked <= buffers_.Size(), "the chains are longer than the hash");
            VELANTRISK_ASSERT(buffer->prev_ == previous, "a chain link does not lead back");
            // A repeated buffer must also carry the protected flag and a parked one must not, so
            // each buffer fits exactly one chain index.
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
        // For an empty chain both last and previous are null, so this also requires an empty chain
        // to have no tail.
        VELANTRISK_ASSERT(last == previous, "a chain's tail is not its last buffer");
    }
    VELANTRISK_ASSERT(protectedCount == protectedCount_, "the protected count is wrong");
    // Each chained buffer was found in the hash under its own unit, so equal totals leave no
    // hashed buffer that no chain reaches.
    VELANTRISK_ASSERT(linked == buffers_.Size(), "the hash holds a buffer outside the chains");
    std::size_t parked = 0;
    for (const TBuffer* buffer = parkedHead_; buffer != nullptr; buffer = buffer->next_) ++parked;
    VELANTRISK_ASSERT(parked == parkedCount_, "the parked count is wrong");
    // A unit is held either in a buffer or in a spill slot, not both, and its slot index stays
    // below spillSlots_.
    spilled_.ForEach([&](std::uint32_t unit, std::uint32_t slot) {
        VELANTRISK_ASSERT(buffers_.Find(unit) == nullptr && slot < spillSlots_,
                          "a spilled unit also has a buffer");
    });
    // Each write-back entry must record its own position, since CheckChained reaches an entry
    // through dirtyIndex_.
    for (std::size_t i = 0; i < dirty_.size(); ++i) {
        VELANTRISK_ASSERT(dirty_[i]->dirtyIndex_ == i, "a write-back list entry is out of place");
    }
    for (const TBuffer* buffer : dirty_) {
        VELANTRISK_ASSERT(buffer->cached_ && buffer->inDirtyList_,
                          "the write-back list holds a buffer outside the cache");
    }
    // Stale buffers have left the cache but stay alive while pinned, so an unpinned one must not
    // remain on this list.
    for (const TBuffer* buffer : stale_) {
        VELANTRISK_ASSERT(buffer->stale_ && !buffer->cached_ && buffer->pins_ > 0,
                          "a stale buffer is cached or no longer pinned");
    }
}

// Checks one buffer against its neighbours, its chain's ends, the hash and the write-back list in
// constant time, without walking a chain. The buffer passed in must be cached.
void TBufferedFile::CheckChained(const TBuffer& buffer) const {
    VELANTRISK_ASSERT(buffer.cached_ && !buffer.stale_, "a chained buffer is not cached");
    // The flags pick the chain in the same order Unlink uses: parked, then repeated, then
    // protected, else the MRU chain.
    const TBuffer* head = buffer.parked_      ? parkedHead_
                          : buffer.repeated_  ? repeatedHead_
                          : buffer.protected_ ? protectedHead_
                                              : head_;
    const TBuffer* tail = buffer.parked_      ? parkedTail_
                          : buffer.repeated_  ? repeatedTail_
                          : buffer.protected_ ? protectedTail_
                                              : tail_;
    VELANTRISK_ASSERT(!buffer.repeated_ || buffer.protected_, "a buffer is in the wrong chain");
    VELANTRISK_ASSERT(!buffer.parked_ || !buffer.protected_, "a buffer is in the wrong chain");
    // A neighbour with other flags would mean two chains have been spliced together.
    for (const TBuffer* neighbour : {buffer.prev_, buffer.next_}) {
        VELANTRISK_ASSERT(neighbour == nullptr || (neighbour->parked_ == buffer.parked_ &&
                                                   neighbour->protected_ == buffer.protected_ &&
                                                   neighbour->repeated_ == buffer.repeated_),
                          "a buffer is in the wrong chain");
    }
    // A buffer with no predecessor must be its chain's head, and one with no successor must be its
    // tail.
    VELANTRISK_ASSERT(buffer.prev_ != nullptr ? buffer.prev_->next_ == &buffer : head == &buffer,
                      "a chain link does not lead back");
    VELANTRISK_ASSERT(buffer.next_ != nullptr ? buffer.next_->prev_ == &buffer : tail == &buffer,
                      "a chain link does not lead back");
    TBuffer* const* entry = buffers_.Find(buffer.unit_);
    VELANTRISK_ASSERT(entry != nullptr && *entry == &buffer,
                      "a chained buffer is not hashed under its unit number");
    VELANTRISK_ASSERT(!buffer.dirty_ || buffer.inDirtyList_,
                      "a dirty cached buffer is not listed for write-back");
    // This checks from the buffer's side that its recorded index is in range and points back at
    // it.
    VELANTRISK_ASSERT(!buffer.inDirtyList_ || (buffer.dirtyIndex_ < dirty_.size() &&
                                               dirty_[buffer.dirtyIndex_] == &buffer),
                      "a write-back list entry is out of place");
    VELANTRISK_ASSERT(!buffer.parked_ || (buffer.dirty_ && buffer.pins_ == 0),
                      "a parked buffer is clean or pinned");
}

// Takes the buffer a change touched, or null. If ChangesPerWalk() were 64, calls 1 to 63 after a
// walk would run the cheap checks below, and the 64th would walk the whole cache and reset the
// count.
void TBufferedFile::CheckChange(const TBuffer* touched) const {
    if (++changesSinceWalk_ >= ChangesPerWalk()) {
        CheckInvariants();
        return;
    }
    // Only each chain's ends are checked here, so the cost does not grow with the cache.
    const TBuffer* const heads[] = {head_, protectedHead_, repeatedHead_, parkedHead_};
    const TBuffer* const tails[] = {tail_, protectedTail_, repeatedTail_, parkedTail_};
    for (const int chain : {0, 1, 2, 3}) {
        VELANTRISK_ASSERT((heads[chain] == nullptr) == (tails[chain] == nullptr),
                          "a chain's tail is not its last buffer");
        if (heads[chain] == nullptr) continue;
        VELANTRISK_ASSERT(heads[chain]->prev_ == nullptr && tails[chain]->next_ == nullptr,
                          "a chain's ends lead beyond it");
        CheckChained(*heads[chain]);
        CheckChained(*tails[chain]);
    }
    VELANTRISK_ASSERT(protectedCount_ <= buffers_.Size(), "the protected count is wrong");
    // Without a walk only bounds and emptiness can be checked: a parked count of zero must match
    // an empty parked chain.
    VELANTRISK_ASSERT(parkedCount_ <= buffers_.Size() &&
                          (parkedCount_ == 0) == (parkedHead_ == nullptr),
                      "the parked count is wrong");
    // A nonempty hash needs at least one nonempty chain, and an empty hash needs all four chains
    // empty.
    VELANTRISK_ASSERT(
        (buffers_.Size() == 0) == (head_ == nullptr && protectedHead_ == nullptr &&
                                   repeatedHead_ == nullptr && parkedHead_ == nullptr),
        "the hash holds a buffer outside the chains");
    VELANTRISK_ASSERT(dirty_.size() <= buffers_.Size(),
                      "the write-back list holds a buffer outside the cache");
    // Only the last entry of the write-back list is checked for its index and cache membership.
    if (!dirty_.empty()) {
        const TBuffer* last = dirty_.back();
        VELANTRISK_ASSERT(last->dirtyIndex_ == dirty_.size() - 1,
                          "a write-back list entry is out of place");
        VELANTRISK_ASSERT(last->cached_ && last->inDirtyList_,
                          "the write-back list holds a buffer outside the cache");
    }
    // A buffer that FreeBuffer kept as an object has cached_ cleared and is in no chain, so it is
    // skipped.
    if (touched != nullptr && touched->cached_) CheckChained(*touched);
}
}  // namespace engine::storage
