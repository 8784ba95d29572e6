// Record locks of a cursor and the write-back of its table after a change. LockRecord, which
// resynchronises the cursor on a change it reveals, is in CursorResync.cpp.
//
// Lock order: the table write lock (WriteLockTable) before a record lock; released in the
// reverse order on every path. Exclusive cursors and cursors without locking take no locks.
//
// A record lock belongs to the table object and so to every cursor on it: a second lock of the
// same record through another cursor of the same table object fails like one held by another
// process. Inside a transaction the table object defers the release to the transaction's end.
//
// Guarantees:
// - Exclusive cursors and cursors without locking neither lock nor unlock.
// - A lock that revealed another process's change (or a change made through another cursor of
//   this process) resynchronises the cursor before LockRecord returns.
// - FlushBuffers leaves the cursor's change snapshot equal to the table object's counters.
//
// The caller takes the table write lock before a record lock and releases them in reverse
// order on every path.
#include "engine/cursor/DataCursor.h"

namespace engine::cursor {

using namespace engine::storage;

bool TDataCursor::OptimisticLocking() const noexcept {
    const TDataSession* session = GetSession();
    return session != nullptr && session->LockProtocol() == TLockProtocol::lpOptimistic;
}

// KESTRA_UNLOCKFAILED when the table object holds no lock on the record. The flag only
// matters to a remote session.
void TDataCursor::UnlockRecord(std::int32_t recordNumber, bool /*remoteFlag*/) {
    if (!Locks()) return;
    OpenTable().UnlockRecord(recordNumber);
}

// Writes the table's changed buffers back (see TCursorFlushOptions), then takes a new change
// snapshot so that the cursor's own write does not count as another's change.
void TDataCursor::FlushBuffers(const TCursorFlushOptions& options) {
    TDataTable& table = OpenTable();
    if (!modes_.Exclusive || options.Force) {
        table.FlushBuffers({.Trim = options.Trim,
                            .ForceDataHeader = options.DataHeader,
                            .ForceIndexHeader = options.IndexHeader,
                            .ForceBlobHeader = options.BlobHeader});
    } else {
        table.MarkHeadersChanged(
            {.Data = options.DataHeader, .Index = options.IndexHeader, .Blob = options.BlobHeader});
    }
    SnapshotChangeCounters();
}

}  // namespace engine::cursor
