// The RecordID and auto-increment counters of the cursor's writes (see CursorEditing.cpp for
// the writes themselves), and the slot read for a write that both use.
//
// Guarantees:
// - Counters: a RecordID or auto-increment value the cursor generated is committed as it is,
//   so after 2,147,483,647 the values go on with 1, 2, 3, passing over values a record still
//   holds; a value the caller gave raises the counter to it when it is higher.
//
// The caller: the cursor is open; a slot read here is released by the caller.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/EngineErrors.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

bool IsAutoIncField(const TFieldDescriptor& field) noexcept {
    return field.IsStored() && field.DataType == TFieldDataType::Integer &&
           field.SubType == TFieldSubType::AutoInc;
}

}  // namespace

// ---- Slots read for a write ----

TRecord* TDataCursor::ReadSlot(std::int32_t n) {
    TDataTable& table = OpenTable();
    if (n <= 0 || static_cast<std::uint32_t>(n) > table.GetRecordSlotCount()) {
        RaiseCursorError(KESTRA_NOCURRREC);
    }
    TRecord* record = nullptr;
    const auto slot = static_cast<std::uint32_t>(n);
    // A read that revealed another process's change is made once more on the fresh cache.
    if (!table.GetRecord(this, record, TReadAheadDirection::None, false, slot) &&
        !table.GetRecord(this, record, TReadAheadDirection::None, false, slot)) {
        RaiseCursorError(KESTRA_FILECORRUPT);
    }
    return record;
}

// ---- Counters ----

// Without commit: every NULL auto-increment field gets the value after the table's last one
// (after 2,147,483,647 comes 1; values a record still holds are skipped). With commit: the
// table's last value becomes a value generated here as it is, or the larger of itself and
// a value the caller gave; the session's last auto-increment value becomes the table's.
void TDataCursor::AssignAutoIncValues(std::uint8_t* record, bool commit) {
    TDataFile& file = OpenTable().DataFile();
    const std::vector<TFieldDescriptor>& fields = file.Descriptors();
    if (!commit) {
        autoIncGenerated_ = false;
        const bool anyNull = std::any_of(fields.begin(), fields.end(), [&](const auto& field) {
            return IsAutoIncField(field) && record[field.Offset] == 0;
        });
        if (!anyNull) return;
        const std::int32_t value =
            FreeSequenceValue(NextSequenceValue(file.GetLastAutoIncValue()), false);
        for (const TFieldDescriptor& field : fields) {
            if (!IsAutoIncField(field) || record[field.Offset] != 0) continue;
            record[field.Offset] = 1;
            StoreI32LE(record + field.Offset + 1, value);
        }
        autoIncGenerated_ = true;
        autoIncGeneratedValue_ = value;
        return;
    }
    // A generated value is taken as it is (it may have gone round); a given one only raises.
    std::int32_t last = autoIncGenerated_ ? autoIncGeneratedValue_ : file.GetLastAutoIncValue();
    for (const TFieldDescriptor& field : fields) {
        if (!IsAutoIncField(field) || record[field.Offset] == 0) continue;
        const std::int32_t value = LoadI32LE(record + field.Offset + 1);
        if (autoIncCeiling_ >= 0) autoIncCeiling_ = std::max<std::int64_t>(autoIncCeiling_, value);
        file.RaiseSequenceCeiling(false, value);
        if (autoIncGenerated_ && value == autoIncGeneratedValue_) continue;
        last = std::max(last, value);
    }
    file.SetLastAutoIncValue(last);
    if (TDataSession* session = GetSession()) session->SetLastAutoIncValue(last);
}

void TDataCursor::AssignRecordId(std::uint8_t* record, bool commit) {
    TDataFile& file = OpenTable().DataFile();
    if (!commit) {
        recordIdGenerated_ = false;
        if (modes_.KeepRecordIds) return;
        const std::int32_t id = FreeSequenceValue(NextSequenceValue(file.GetLastRecordId()), true);
        StoreI32LE(record + kRecordIdOffset, id);
        recordIdGenerated_ = true;
        return;
    }
    const std::int32_t id = LoadI32LE(record + kRecordIdOffset);
    if (recordIdGenerated_ || id > file.GetLastRecordId()) file.SetLastRecordId(id);
    if (recordIdCeiling_ >= 0) recordIdCeiling_ = std::max<std::int64_t>(recordIdCeiling_, id);
    file.RaiseSequenceCeiling(true, id);
}

void TDataCursor::ScanSequenceCeilings() {
    TDataTable& table = OpenTable();
    const std::vector<TFieldDescriptor>& fields = table.DataFile().Descriptors();
    std::int64_t highestId = 0;
    std::int64_t highestAutoInc = 0;
    const std::uint32_t slots = table.GetRecordSlotCount();
    for (std::uint32_t n = 1; n <= slots; ++n) {
        TRecord* record = ReadSlot(static_cast<std::int32_t>(n));
        const std::uint8_t* data = record->Data();
        if (data[0] != kRecordDeleted) {
            highestId = std::max<std::int64_t>(highestId, LoadI32LE(data + kRecordIdOffset));
            for (const TFieldDescriptor& field : fields) {
                if (!IsAutoIncField(field) || data[field.Offset] == 0) continue;
                highestAutoInc =
                    std::max<std::int64_t>(highestAutoInc, LoadI32LE(data + field.Offset + 1));
            }
        }
        table.ReleaseRecord(record);
    }
    recordIdCeiling_ = highestId;
    autoIncCeiling_ = highestAutoInc;
    // For the cursors that follow, in this process, while nobody else writes the table.
    table.DataFile().KeepSequenceCeiling(true, highestId);
    table.DataFile().KeepSequenceCeiling(false, highestAutoInc);
}

namespace {

// Values of a sequence run from 1 to 2,147,483,647 and then start again at 1: the distance from
// start to value going up (round if needed), and the value at a distance.
std::int64_t SequenceDistance(std::int32_t start, std::int32_t value) noexcept {
    return value >= start ? static_cast<std::int64_t>(value) - start
                          : static_cast<std::int64_t>(value) + INT32_MAX - start;
}

std::int32_t SequenceValueAt(std::int32_t start, std::int64_t distance) noexcept {
    const std::int64_t value = start + distance;
    return static_cast<std::int32_t>(value > INT32_MAX ? value - INT32_MAX : value);
}

}  // namespace

void TSequenceWindow::Note(std::int32_t value, int delta) {
    if (Start == 0 || value <= 0) return;
    const std::int64_t distance = SequenceDistance(Start, value);
    if (distance >= static_cast<std::int64_t>(Held.size())) return;
    std::uint16_t& held = Held[static_cast<std::size_t>(distance)];
    // A count that reached its limit stays there (the value counts as held for good).
    if (held == UINT16_MAX) return;
    if (delta > 0) {
        ++held;
    } else if (held > 0) {
        --held;
    }
}

// The RecordID and auto-increment values of a record this cursor wrote (delta 1) or took
// away (delta -1) in a write that went through: the ceilings raised and the windows told.
void TDataCursor::NoteSequenceValues(const std::uint8_t* record, int delta) {
    TDataFile& file = OpenTable().DataFile();
    const std::int32_t id = LoadI32LE(record + kRecordIdOffset);
    if (delta > 0) {
        if (recordIdCeiling_ >= 0) recordIdCeiling_ = std::max<std::int64_t>(recordIdCeiling_, id);
        file.RaiseSequenceCeiling(true, id);
    }
    recordIdWindow_.Note(id, delta);
    if (!flags_.AutoInc) return;
    for (const TFieldDescriptor& field : file.Descriptors()) {
        if (!IsAutoIncField(field) || record[field.Offset] == 0) continue;
        const std::int32_t value = LoadI32LE(record + field.Offset + 1);
        if (delta > 0) {
            if (autoIncCeiling_ >= 0) {
                autoIncCeiling_ = std::max<std::int64_t>(autoIncCeiling_, value);
            }
            file.RaiseSequenceCeiling(false, value);
        }
        autoIncWindow_.Note(value, delta);
    }
}

// The first value from candidate on (wrapping past 2,147,483,647 to 1) that no record holds
// as its RecordID (recordId) or in an auto-increment field.
std::int32_t TDataCursor::FreeSequenceValue(std::int32_t candidate, bool recordId) {
    TDataTable& table = OpenTable();
    TDataFile& file = table.DataFile();
    std::int64_t& ceiling = recordId ? recordIdCeiling_ : autoIncCeiling_;
    TSequenceWindow& window = recordId ? recordIdWindow_ : autoIncWindow_;
    const std::int32_t last = recordId ? file.GetLastRecordId() : file.GetLastAutoIncValue();
    if (file.GetRecordCount() <= 0) {
        // No record holds a value.
        ceiling = std::max(last, 0);
        file.KeepSequenceCeiling(recordId, ceiling);
        window = {};
        return candidate;
    }
    // What an earlier cursor of this process found and stored since, while nobody else wrote
    // the table; else every record is looked at.
    if (ceiling < 0) ceiling = file.SequenceCeiling(recordId);
    if (ceiling < 0) ScanSequenceCeilings();
    // Every value given out since the scan was committed, and a value some other cursor or
    // process gave out is at most the table's last one; so no record holds more than this.
    ceiling = std::max<std::int64_t>(ceiling, last);
    if (candidate > ceiling) return candidate;
    // The counter went round: the first value from the candidate on that no record holds. The
    // values the last scan found held, and those given out since, stay known in a window, so
    // that one scan serves the appends that follow until the window is used up.
    if (window.Start != 0) {
        const auto size = static_cast<std::int64_t>(window.Held.size());
        for (std::int64_t d = SequenceDistance(window.Start, candidate); d < size; ++d) {
            if (window.Held[static_cast<std::size_t>(d)] == 0) {
                return SequenceValueAt(window.Start, d);
            }
        }
    }
    // At most `count` values are held, so the window of 2 x count + 2 values from the candidate
    // has at least count + 2 free ones.
    const auto count = static_cast<std::int64_t>(file.GetRecordCount());
    const std::int64_t size = std::min<std::int64_t>(2 * count + 2, INT32_MAX);
    window.Start = candidate;
    window.Held.assign(static_cast<std::size_t>(size), 0);
    const std::vector<TFieldDescriptor>& fields = file.Descriptors();
    std::int64_t highest = 0;
    auto note = [&](std::int32_t value) {
        if (value <= 0) return;
        highest = std::max<std::int64_t>(highest, value);
        window.Note(value, 1);
    };
    const std::uint32_t slots = table.GetRecordSlotCount();
    for (std::uint32_t n = 1; n <= slots; ++n) {
        TRecord* record = ReadSlot(static_cast<std::int32_t>(n));
        const std::uint8_t* data = record->Data();
        if (data[0] != kRecordDeleted) {
            if (recordId) {
                note(LoadI32LE(data + kRecordIdOffset));
            } else {
                for (const TFieldDescriptor& field : fields) {
                    if (IsAutoIncField(field) && data[field.Offset] != 0) {
                        note(LoadI32LE(data + field.Offset + 1));
                    }
                }
            }
        }
        table.ReleaseRecord(record);
    }
    ceiling = std::max<std::int64_t>(highest, last);
    file.KeepSequenceCeiling(recordId, ceiling);
    std::int64_t distance = 0;
    while (distance < size - 1 && window.Held[static_cast<std::size_t>(distance)] != 0) {
        ++distance;
    }
    return SequenceValueAt(candidate, distance);
}

}  // namespace engine::cursor
