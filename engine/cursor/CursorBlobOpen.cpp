// Opening the BLOB values of the current record under the read frame: one field, or every BLOB
// field of the record at once.
#include <algorithm>
#include <cstring>

#include "engine/cursor/BlobFieldWalk.h"
#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/EngineErrors.h"

namespace engine::cursor {

using namespace engine::storage;

// Opens the field's value (mode Read, ReadWrite or ReadSnapshot), or counts one more open
// when the field already holds a handle of this cursor; size receives the value's size.
// KESTRA_INVALIDBLOBOFFSET for a handle that is not this cursor's, KESTRA_OPENBLOBLIMIT
// beyond kMaxOpenBlobs, KESTRA_KEYORRECDELETED when another user rewrote the value and the
// record is gone.
void TDataCursor::OpenBlob(int field, std::uint8_t* record, std::uint32_t& size, bool freeWhenDone,
                           bool tableFields, TBlobOpenMode mode) {
    size = 0;
    TCursorReadFrame frame(*this);
    OpenBlobUnframed(BlobFieldDef(field, tableFields), record, size, freeWhenDone, mode);
}

void TDataCursor::OpenRecordBlobsForRead(std::uint8_t* record, bool tableFields) {
    TCursorReadFrame frame(*this);
    ForEachBlobField(*this, tableFields, [&](const TFieldDescriptor& field) {
        std::uint32_t size = 0;
        OpenBlobUnframed(field, record, size, false, TBlobOpenMode::ReadSnapshot);
    });
}

}  // namespace engine::cursor
