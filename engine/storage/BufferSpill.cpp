// Dirty buffers that cannot be replaced yet: parked behind the chains, and inside a transaction
// spilled (only their images kept, in memory or in a spill file) until the write-back.
#include <algorithm>
#include <cstring>

#include "engine/storage/BufferCache.h"

namespace engine::storage {

// -- parked units --

void TBufferedFile::Park(TBuffer* buffer, bool spill) {
    // Unlink takes the buffer off the replaceable chain first, so it is never in both lists; it
    // then joins the parked list at its tail, keeping that list ordered from oldest (head) to
    // newest.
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

void TBufferedFile::ReturnParked() {
    // Newest parked first, each behind the current tail: the oldest ends up as the tail.
    for (TBuffer* buffer = parkedTail_; buffer != nullptr;) {
        // The older neighbour is saved first because relinking the buffer rewrites its prev_.
        TBuffer* older = buffer->prev_;
        // Only clean buffers go back to the chain; a parked buffer that is still dirty stays
        // parked.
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

// -- spilled units --

std::uint8_t* TBufferedFile::SpilledImage(std::uint32_t slot) noexcept {
    // Slot to slab and byte offset: if a slab holds 16 units of 4096 bytes, slot 37 lies in slab
    // 37 / 16 = 2, at byte (37 % 16) × 4096 = 20480.
    return spillSlabs_[slot / spillSlabUnits_].get() +
           static_cast<std::size_t>(slot % spillSlabUnits_) * GetDiskUnitSize();
}

void TBufferedFile::Spill(TBuffer* buffer) {
    std::uint32_t slot = 0;
    const std::uint32_t unitSize = std::max<std::uint32_t>(GetDiskUnitSize(), 1);
    // Freed slots are reused first, newest freed first, before the slot count grows.
    if (!freeSpillSlots_.empty()) {
        slot = freeSpillSlots_.back();
        freeSpillSlots_.pop_back();
    } else {
        // The first spill since the last DropSpilled may open the spill file and fixes the slab
        // size; the clamp keeps at least one unit per slab even when units are larger than
        // kSpillSlabBytes.
        if (spillSlots_ == 0) {
            if (SpillsToFile() && TakesCopies() && !spillFile_.IsOpen()) {
                spillFile_.Open(FileName().view());
            }
            spillSlabUnits_ = static_cast<std::uint32_t>(
                std::clamp<std::size_t>(kSpillSlabBytes / unitSize, 1, UINT32_MAX));
        }
        // Without a spill file, a new slab is added whenever the next slot starts one: slots 0,
        // 16, 32 with 16 units per slab.
        if (!spillFile_.IsOpen() && spillSlots_ % spillSlabUnits_ == 0) {
            spillSlabs_.push_back(AllocLargeArea(static_cast<std::size_t>(spillSlabUnits_) *
                                                 unitSize));
        }
        slot = spillSlots_++;
    }
    try {
        if (spillFile_.IsOpen()) {
            const std::size_t stageUnits = std::max<std::size_t>(kSpillStageBytes / unitSize, 1);
            // The slot extends the staged run when it directly follows it and the stage has room.
            // A reused slot outside the stage takes neither branch, so its image is written on its
            // own below.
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
                // The image goes through spillImage_, one unit long, and is written straight to
                // its place in the spill file.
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
        // The unit-to-slot entry is added only after the image has been saved.
        spilled_.Put(buffer->unit_, slot);
    } catch (...) {
        // On failure the buffer is dirty again and the slot is free again, so neither the buffer
        // nor the slot is lost.
        buffer->MarkDirty();
        freeSpillSlots_.push_back(slot);
        throw;
    }
    // Once spare_ reaches kMaxSpareBuffers, the spilled buffer is freed outright; otherwise it is
    // kept for reuse.
    if (spare_.size() >= kMaxSpareBuffers) {
        FreeBuffer(buffer);
        return;
    }
    // kept owns the buffer before FreeBuffer(buffer, true) runs, and ownership then moves into
    // spare_.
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
    // The stage is emptied only after a full write; after a failed or short write the staged
    // images stay where they were.
    spillStageCount_ = 0;
}

void TBufferedFile::ReadSpilled(std::uint32_t slot, std::uint8_t* target) {
    const std::uint32_t unitSize = GetDiskUnitSize();
    if (!spillFile_.IsOpen()) {
        std::memcpy(target, SpilledImage(slot), unitSize);
        return;
    }
    // A staged image is not yet in the spill file, so it must be read from the stage.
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

bool TBufferedFile::SpilledRun(const std::vector<TWriteItem>& items, std::size_t start,
                               std::size_t end) const noexcept {
    const std::uint32_t first = items[start].Slot;
    // A run counts only when every item is spilled and their slots are consecutive, like the
    // units.
    if (items[start].Buffer != nullptr) return false;
    // In memory, the run must lie in one slab so that one SpilledImage pointer covers all of it:
    // with 16 units per slab, slots 14 to 17 span two slabs and fail.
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
    // Every counter goes back to zero, so the next Spill starts over: it may open the spill file
    // again and sizes the slabs anew.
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
}  // namespace engine::storage
