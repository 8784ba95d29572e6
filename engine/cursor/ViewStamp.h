// What tells a cursor that its view is still the table's without testing a record again: the
// table's change counters when the filters' bitmaps were last computed whole, and the copies
// of the records of the filtered-key list taken as the list was built.
//
// Guarantees: a stamp holds only while the table's counters stand where they stood before the
// bitmaps (or the list's records) were read. Every write of this process, through any cursor,
// moves a counter, and so does a change of another process that a lock finds; a stamp that
// does not match is never taken, and the record is read and tested as without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cursor/ChangeSnapshot.h"

namespace engine::cursor {

// The filters' bitmaps as of Changes: every active filter's bit of a record is what its test
// gives on the record stored then. Set only when each active filter's test gives the same
// answer on the same record whenever it runs (no callback, no clock, random number, sub-query
// or custom function, no computed column) and no range was combined into the bitmaps.
struct TViewStamp {
    bool Set = false;
    TChangeSnapshot Changes;
};

// The records of the filtered-key list's entries (TFilteredKeyEntry::Copy: place + 1 in
// Bytes, Length bytes each) as they were read for the list, while the table's counters stood
// at Changes. A walk through the list takes its records from here; it takes the table's read
// lock (which finds another process's change and moves the counters) at its first take and
// after each CheckEvery takes, as often as the walk's misses of the cache took it before.
struct TListCopies {
    bool Set = false;
    TChangeSnapshot Changes;
    std::uint32_t Length = 0;
    std::vector<std::uint8_t> Bytes;
    std::uint32_t SinceCheck = 0;
};

// The records a filter's scan under a held read lock let through, in slot order, whole, as they
// were read while the counters stood at Changes: the filtered-key list made right after takes
// them (and keeps them as its copies) instead of reading them again. Kept by a scan whose
// candidates take at most kMostListCopyBytes.
struct TScanRecords {
    bool Set = false;
    TChangeSnapshot Changes;
    std::uint32_t Length = 0;
    std::vector<std::uint8_t> Bytes;
    std::vector<std::int32_t> Slots;
};

// The copies are kept only for a list whose records take at most this many bytes.
inline constexpr std::size_t kMostListCopyBytes = 4 * 1024 * 1024;

}  // namespace engine::cursor
