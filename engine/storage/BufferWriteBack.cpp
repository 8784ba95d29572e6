// The buffer cache's write-back: the dirty buffers and spilled units written in runs of
// neighbouring units, each run in one write, the write guard told first.
#include <algorithm>

#include "engine/storage/BufferCache.h"
#include "platform/core/Assert.h"

namespace engine::storage {

// -- write-back --

void TBufferedFile::KeepChangingUnits(std::vector<TWriteItem>& items) {
    const auto changing = [](const TWriteItem& item) {
        return item.Buffer != nullptr && item.Buffer->dirtyUses_ > 0;
    };
    const auto end = std::partition(items.begin(), items.end(),
                                    [&](const TWriteItem& item) { return !changing(item); });
    // The most recently used first (use clock differences survive its wrap).
    std::sort(end, items.end(), [&](const TWriteItem& a, const TWriteItem& b) {
        return useClock_ - a.Buffer->lastUse_ < useClock_ - b.Buffer->lastUse_;
    });
    // At most half the cache's limit (its capacity may have grown for held writes), and at
    // least one unit is written.
    const auto most = static_cast<std::ptrdiff_t>(GetMaxBuffers() / 2);
    const auto kept = std::min({items.end() - end, most, static_cast<std::ptrdiff_t>(items.size()) - 1});
    if (kept <= 0) return;
    for (auto item = end; item != end + kept; ++item) {
        TBuffer* buffer = item->Buffer;
        buffer->dirtyIndex_ = static_cast<std::uint32_t>(dirty_.size());
        dirty_.push_back(buffer);
        buffer->inDirtyList_ = true;
    }
    items.erase(end, end + kept);
}

bool TBufferedFile::WriteBackDirty(bool evicting, bool keepChanging) {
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
    if (evicting && keepChanging) KeepChangingUnits(items);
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
            if (items[i].Buffer != nullptr) {
                items[i].Buffer->dirtyUses_ = 0;
            } else {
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
    CheckChanged(nullptr);
    return true;
}

void TBufferedFile::ForEachPendingUnit(
    const std::function<void(std::int64_t offset, std::int32_t n)>& visit) {
    const auto size = static_cast<std::int32_t>(GetDiskUnitSize());
    for (const TBuffer* buffer : dirty_) {
        if (buffer->dirty_) visit(UnitOffset(buffer->unit_), size);
    }
    spilled_.ForEach([&](std::uint32_t unit, std::uint32_t) { visit(UnitOffset(unit), size); });
}

bool TBufferedFile::HasPendingUnits() const noexcept {
    if (spilled_.Size() > 0) return true;
    return std::any_of(dirty_.begin(), dirty_.end(),
                       [](const TBuffer* buffer) { return buffer->dirty_; });
}
}  // namespace engine::storage
