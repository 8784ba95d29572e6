// The buffer cache's lookup: a unit found in the cache, taken back from the spilled units, or
// read from the file with the units around it (read-ahead, and a walk's list of units), and a
// unit appended.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/storage/BufferCache.h"
#include "platform/core/Assert.h"

namespace engine::storage {

// -- lookup --

void TBufferedFile::Pin(TBuffer* buffer) {
    if (buffer->pins_ == UINT16_MAX) RaiseCorrupt();
    ++buffer->pins_;
}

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
    // A hit on the buffer used last leaves the chains as they are: the Debug build checks the
    // lookups that change them.
    const bool changed = Use(found);
    // Held images of small units are taken as they are first pinned (WillChange for the rest).
    if (heldSerial_ != 0 && found->heldMark_ != heldSerial_ && KeepsHeldImagesAtPin()) {
        KeepHeldImage(*found);
    }
    Pin(found);
    buffer = found;
    if (changed) CheckChanged(found);
    return true;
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

bool TBufferedFile::ReadUnitPastCache(std::uint32_t n, std::uint8_t* target) {
    const TUnitBytes whole{0, GetDiskUnitSize()};
    if (replaced_.Size() > 0 && replaced_.Find(n) != nullptr) return false;
    return ReadUnitPastCache(n, target, std::span<const TUnitBytes>(&whole, 1));
}

// A unit that comes back is read past the cache again when only parts of it are wanted: they
// cost less from the file than a load of the whole unit into the cache would.
bool TBufferedFile::ReadUnitPastCache(std::uint32_t n, std::uint8_t* target,
                                      std::span<const TUnitBytes> parts) {
    const std::uint32_t unitSize = GetDiskUnitSize();
    if (n == 0 || n > GetUnitCount() || unitSize == 0 || unitSize > INT32_MAX ||
        (owner_ != nullptr && !owner_->StrictChangeDetection() && !owner_->ReadLockHeld()) ||
        PeekBuffer(n) != nullptr || (spilled_.Size() > 0 && spilled_.Find(n) != nullptr)) {
        return false;
    }
    const std::int64_t at = UnitOffset(n);
    std::uint64_t bytes = 0;
    for (const TUnitBytes& part : parts) {
        if (part.Offset > unitSize || part.Length > unitSize - part.Offset) return false;
        bytes += part.Length;
    }
    // Every stretch under one hold of the file.
    if (bytes > 0 && !ReadPartsFromMemory(at, parts, target)) return false;
    ++stats_.Misses;
    ++stats_.Reads;
    stats_.BytesRead += bytes;
    RememberReadPast(n);
    return true;
}

std::uint32_t TBufferedFile::ReadUnitsPastCache(std::uint32_t n, std::uint32_t count,
                                                std::uint8_t* target, std::size_t stride,
                                                std::span<const TUnitBytes> parts) {
    const std::uint32_t unitSize = GetDiskUnitSize();
    const std::uint32_t units = GetUnitCount();
    if (n == 0 || n > units || count == 0 || unitSize == 0 || unitSize > INT32_MAX ||
        stride < unitSize || parts.empty() ||
        (owner_ != nullptr && !owner_->StrictChangeDetection() && !owner_->ReadLockHeld())) {
        return 0;
    }
    for (const TUnitBytes& part : parts) {
        if (part.Offset > unitSize || part.Length > unitSize - part.Offset) return 0;
    }
    count = std::min(count, units - n + 1);
    std::uint32_t run = 0;
    while (run < count && UnitReadablePast(n + run)) ++run;
    const TUnitRun plan{run, unitSize, stride};
    if (run == 0 || !ReadUnitsPartsFromMemory(UnitOffset(n), parts, plan, target)) return 0;
    return run;
}

void TBufferedFile::PrefetchUnits(std::span<const std::uint32_t> units,
                                  std::span<const TUnitBytes> parts) {
    constexpr std::size_t kMostUnits = 16;
    std::array<std::int64_t, kMostUnits> offsets{};
    const std::uint32_t count = GetUnitCount();
    std::size_t n = 0;
    for (const std::uint32_t unit : units) {
        if (n == kMostUnits) break;
        if (unit != 0 && unit <= count) offsets[n++] = UnitOffset(unit);
    }
    if (n > 0) PrefetchFromMemory(std::span<const std::int64_t>(offsets.data(), n), parts);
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
    CheckChanged(nullptr);
    return true;
}

TBuffer* TBufferedFile::AppendUnit(int indexSlot) {
    const std::uint32_t count = GetUnitCount();
    if (count == UINT32_MAX) RaiseCorrupt();
    const std::uint32_t n = count + 1;
    if (buffers_.Find(n) != nullptr || spilled_.Find(n) != nullptr) RaiseCorrupt();
    CheckCanGrow();
    TBuffer* made = ObtainBuffer(indexSlot, n);
    // Held images take a unit appended back by the unit count alone.
    made->heldMark_ = heldSerial_;
    made->referenced_ = true;
    made->remembered_ = false;
    made->returns_ = 0;
    made->lastUse_ = ++useClock_;
    Pin(made);
    ++stats_.Hits;
    UnitAppended();
    made->MarkDirty();
    CheckChanged(made);
    return made;
}

bool TBufferedFile::ShortReadsAllowed() const {
    if (owner_ == nullptr) return false;
    return (owner_->IsExclusive() || owner_->InTransaction()) && owner_->HasUnflushedWrites();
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
}  // namespace engine::storage
