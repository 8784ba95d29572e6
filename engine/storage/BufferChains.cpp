// The buffer cache's chains: the MRU chain, the chains of protected units (returned once, and in
// repeated use), the uses that move buffers between them, the replaced units remembered, and a
// buffer's leaving the cache.
#include <algorithm>

#include "engine/storage/BufferCache.h"

namespace engine::storage {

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
    if (buffer->dirty_ && buffer->dirtyUses_ < UINT8_MAX) ++buffer->dirtyUses_;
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
    replacedUsed_ = std::max(replacedUsed_, replacedNext_ + 1);
    replacedNext_ = (replacedNext_ + 1) % replacedRing_.size();
}

void TBufferedFile::RememberReadPast(std::uint32_t n) {
    if (replacedRing_.empty()) return;
    TReplaced& slot = replacedRing_[replacedNext_];
    if (slot.Unit != 0) {
        // A walk that turns the ring over turns it over for every unit from then on: the map
        // gets the room that keeps its probes and shifts short (a short walk, such as a small
        // result's, makes none).
        if (replaced_.SlotCount() < replacedRing_.size() * 4) {
            replaced_.Reserve(replacedRing_.size());
        }
        replaced_.EraseWithValue(slot.Unit, static_cast<std::uint32_t>(replacedNext_));
    }
    slot = {n, ++useClock_, 0, true};
    replaced_.Put(n, static_cast<std::uint32_t>(replacedNext_));
    replacedUsed_ = std::max(replacedUsed_, replacedNext_ + 1);
    replacedNext_ = (replacedNext_ + 1) % replacedRing_.size();
}

void TBufferedFile::TakeRemembered(TBuffer& buffer) {
    std::uint32_t kept = 0;
    if (!replaced_.Take(buffer.unit_, kept)) return;
    TReplaced& slot = replacedRing_[kept];
    if (slot.Unit != buffer.unit_) return;
    if (slot.Past) {
        // Read past the cache: as if the buffer had held the unit since that use, so that a
        // use soon after is no return and a use after more uses than the cache holds is one.
        buffer.referenced_ = true;
        buffer.lastUse_ = slot.LastUse;
    } else {
        buffer.remembered_ = true;
        buffer.lastUse_ = slot.LastUse;
        buffer.returns_ = slot.Returns;
    }
    slot = {};
}

bool TBufferedFile::InReadAheadWindow(std::uint32_t n) const {
    return windowFirst_ != 0 && n >= windowFirst_ && n <= windowLast_;
}

// -- freeing a buffer --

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
}  // namespace engine::storage
