// What a record write keeps of itself: the journal of the running write (what the undo before
// a retry takes back) and the windows of the RecordID and auto-increment counters.
#pragma once

#include <cstdint>
#include <vector>

namespace engine::cursor {

// The kind of the running write.
enum class TEditKind : std::uint8_t { None, Append, Modify, Delete };

// What the running write did, step by step, for the undo before a retry.
struct TEditJournal {
    TEditKind Kind = TEditKind::None;
    std::int32_t Slot = 0;
    // Append: the slot was taken and filled; Delete: the slot was put on the free chain.
    bool SlotTaken = false;
    bool SlotFreed = false;
    // Modify: the slot holds the new image.
    bool SlotRewritten = false;
    bool Counted = false;
    // Indexes 0 .. KeysStarted - 1 were (at least partly) changed.
    int KeysStarted = 0;
    // The text index's words were (at least partly) changed; BLOB chains were written.
    bool WordsStarted = false;
    bool BlobsWritten = false;
    // Every change is made in the caches: what remains is writing them to the files.
    bool Complete = false;
    // The change could not be taken back and was written whole instead: no retry.
    bool Kept = false;
    bool Empty() const noexcept {
        return !SlotTaken && !SlotRewritten && !SlotFreed && !Counted && KeysStarted == 0;
    }
};

// Once a counter went round: how many records hold each of the values from Start on
// (2 x the record count + 2 of them, going round after 2,147,483,647), as the last scan
// found them and this cursor's writes changed them since; Start 0: none. Forgotten when the
// cursor opens, whenever it resynchronises with another's changes and after a failed write.
struct TSequenceWindow {
    std::int32_t Start = 0;
    std::vector<std::uint16_t> Held;
    void Note(std::int32_t value, int delta);
};

}  // namespace engine::cursor
