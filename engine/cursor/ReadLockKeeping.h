// When a cursor keeps the table read lock across the steps of one operation.
#pragma once

#include <cstdint>

namespace engine::cursor {

struct TReadLockKeeping {
    // Set while a copy holds the table read lock for its whole walk: the frames of the reads
    // inside it leave the lock alone.
    bool Held = false;
    // Counts the holds: reads made under one hold are told from those of another.
    std::uint64_t Holds = 0;
    // Set while the view is computed again after a filter change: the key-range fill and the
    // filtered-key list keep the read lock a miss took for the steps after them (the frame of
    // the whole computation gives it back), instead of one lock and change check per step.
    bool ViewKept = false;
};

}  // namespace engine::cursor
