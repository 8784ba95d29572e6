// Shared by the fuzz targets that read damaged tables: reads that may fail with the engine's
// error (and must not, while a table that has to be sound is read), the walk of a table through
// a cursor in every order with every field and BLOB value, and the repair lines that say a
// defect is left.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/EngineErrors.h"
#include "tests/fuzz/FuzzFiles.h"

namespace fuzztables {

using engine::cursor::TDataCursor;
using engine::storage::EKESTRAEngineError;
using engine::storage::TBlobOpenMode;
using engine::storage::TDataDirectory;
using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;
using engine::storage::KESTRA_CANNOTLOADLDDRV;
using engine::storage::KESTRA_UNCOMPRESS;

// Set while a table that must be sound is read (a repaired or an upgraded one): it reads without
// an engine error.
inline bool readingSound = false;

// Runs the read; an engine error ends it (reading a repaired table, it stops the run). Other
// exceptions pass on and stop the run.
template <class Read>
inline void Attempt(Read read) {
    try {
        read();
    } catch (const EKESTRAEngineError&) {
        fuzzfiles::Check(!readingSound);
    }
}

// Steps any one walk may take: far more than the records and index entries of a 64 KB file.
// A walk that goes on beyond it does not end (a loop in a chain the walk follows).
inline constexpr int kMaxWalkSteps = 1 << 17;

// Every field of the record in the cursor's buffer and, with blobs, every BLOB value opened, read
// in pieces and freed again.
inline void ReadFields(TDataCursor& cursor, std::uint8_t* record, bool blobs) {
    static std::vector<std::uint8_t> value(std::size_t{65536} + 64);
    cursor.GetFieldValue(-1, record, value.data());
    cursor.GetFieldValue(-2, record, value.data());
    for (int position = 1; position <= cursor.GetFieldCount(); ++position) {
        Attempt([&] {
            const TFieldDescriptor& field = cursor.GetFieldDefAt(position);
            const bool null = cursor.GetFieldValue(position, record, value.data());
            if (!blobs || field.DataType != TFieldDataType::Blob || !field.IsStored() || null)
                return;
            std::uint32_t size = 0;
            try {
                cursor.OpenBlob(position, record, size, true, false, TBlobOpenMode::Read);
            } catch (const EKESTRAEngineError& error) {
                // The verification checks a value's chain, not its bytes: a compressed value
                // whose bytes are damaged does not decompress, repaired or not.
                if (field.CompressionLevel != 0 && error.ErrorCode() == KESTRA_UNCOMPRESS) return;
                throw;
            }
            try {
                fuzzfiles::Check(cursor.GetBlobSize(position, record, false) == size);
                std::uint32_t offset = 0;
                while (offset < size) {
                    const std::uint32_t got =
                        cursor.GetBlob(position, record, false, 4096, value.data(), offset);
                    fuzzfiles::Check(got == std::min<std::uint32_t>(4096, size - offset));
                    offset += got;
                }
                fuzzfiles::Check(cursor.GetBlob(position, record, false, 16, value.data(), size) ==
                                 0);
            } catch (...) {
                cursor.FreeBlob(position, record, false);
                throw;
            }
            cursor.FreeBlob(position, record, false);
        });
    }
    cursor.FreeAllBlobs(true);
}

// Walks the records of one order from the first to the end, then from the last back to the
// beginning. The BLOB values are read on the forward walk when blobs is set: the same record's
// values are the same in every order, and reading them dominates a walk.
inline void Walk(TDataCursor& cursor, std::uint8_t index, std::vector<std::uint8_t>& record, bool blobs) {
    Attempt([&] { cursor.SwitchIndex(index); });
    for (bool forward : {true, false}) {
        Attempt([&] {
            if (forward)
                cursor.SetToBegin();
            else
                cursor.SetToEnd();
            for (int steps = 0; cursor.StepRecord(record.data(), forward) == 0; ++steps) {
                fuzzfiles::Check(steps < kMaxWalkSteps);
                ReadFields(cursor, record.data(), blobs && forward);
            }
        });
    }
}

// Reads the table through a cursor: an exclusive one walks the natural order and every index's,
// a shared one (which looks for other writers' changes before it reads) the natural order.
inline void ReadThroughCursor(TDataDirectory* directory, std::string_view name, bool exclusive) {
    TDataCursor cursor(directory);
    cursor.SetTableName(name);
    cursor.Modes().Exclusive = exclusive;
    try {
        cursor.OpenCursor();
    } catch (const EKESTRAEngineError& error) {
        // A sound table opens, unless it names a locale this engine does not have (no damage
        // a repair looks at).
        fuzzfiles::Check(!readingSound || error.ErrorCode() == KESTRA_CANNOTLOADLDDRV);
        fuzzfiles::Check(!cursor.IsOpen());
        return;
    }
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    Walk(cursor, engine::cursor::kNaturalOrderIndex, record, true);
    int indexes = 0;
    if (exclusive) Attempt([&] { indexes = cursor.GetIndexCount(); });
    for (int index = 0; exclusive && index <= indexes; ++index)
        Walk(cursor, static_cast<std::uint8_t>(index), record, false);
    Attempt([&] { cursor.CloseCursor(false); });
}

// Notes a repair line that says a defect is left: one that cannot be fixed, or a record the
// repair goes past because a value it holds cannot be read (a compressed value that does not
// decompress, a BCD key field that is no BCD value).
inline void NoteUnfixable(void* unfixable, std::string_view line) {
    const bool unreadable =
        line.starts_with("Unexpected error '") &&
        (line.find("Error uncompressing data") != std::string_view::npos ||
         line.find("Invalid BCD value") != std::string_view::npos);
    if (line.ends_with(", error cannot be fixed") || unreadable) {
        *static_cast<bool*>(unfixable) = true;
    }
}

}  // namespace fuzztables
