// Bringing the cursor up to date with its table: the change check, the resync it leads to, the
// read lock held across calls and the read and write brackets of every locked step.
//
// Change detection: the cursor keeps a snapshot of the table object's three change counters.
// A reading operation starts with CheckForChanges: with the session's StrictChangeDetection
// it takes the table read lock (which re-reads the headers when another process wrote) and
// resynchronises on any change; without it, it takes no lock and resynchronises when another
// cursor of this process changed the table. A writing operation's WriteLockTable does the same
// under the table write lock. Exclusive cursors and cursors without locking never lock and
// never resynchronise.
#include <exception>

#include "engine/cursor/CursorFilter.h"
#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"

namespace engine::cursor {

using namespace engine::storage;

// ---- The read lock held across calls ----

void TDataCursor::Refresh() {
    if (table_ == nullptr) return;
    TakeReadLockAndResync();
    ReadUnlockTable();
}

void TDataCursor::HoldReadLock(bool briefly) {
    if (readLock_.Held || !Locks() || table_ == nullptr) return;
    TakeReadLockAndResync(briefly);
    readLock_.Held = true;
    ++readLock_.Holds;
}

void TDataCursor::ReleaseReadLock() {
    if (!readLock_.Held) return;
    readLock_.Held = false;
    ReadUnlockTable();
}

void TDataCursor::TakeReadLockAndResync(bool briefly) {
    try {
        ReadLockAndResync(briefly);
    } catch (...) {
        try {
            ReadUnlockTable();
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        throw;
    }
}

// ---- The change check and the resync ----

void TDataCursor::CheckForChanges() {
    const TDataSession* session = GetSession();
    if (session != nullptr && session->StrictChangeDetection()) {
        ReadLockAndResync();
    } else {
        ResyncIfChanged();
    }
}

void TDataCursor::ReadLockAndResync(bool briefly) {
    const bool changed = ReadLockTable(briefly);
    if (changed || HasTableChanged() || HasActiveCallbackFilter()) Resync();
}

void TDataCursor::WriteLockTable() {
    if (!Locks() || table_ == nullptr) return;
    const bool changed = table_->WriteLock();
    if (changed || HasTableChanged()) Resync();
}

void TDataCursor::ResyncIfChanged() {
    if (!changeCheckSuspended_ && HasTableChanged()) Resync();
}

void TDataCursor::Resync() {
    // Values another cursor or process gave out are not in this cursor's windows.
    ForgetSequenceWindows();
    SnapshotChangeCounters();
    RefreshView();
    RefindCurrent();
}

// ---- The start an open left for later ----

void TDataCursor::StandAtPendingStart() {
    startPending_ = false;
    // SetToBegin's steps under the frame already entered; the record is read alone, as the open
    // read it, and the walk reads ahead at its first miss.
    GoFirst();
    ReadCurrentRecord(TReadAheadDirection::None);
    StandBeforeFirstRecord();
}

void TDataCursor::TakePendingStart() {
    if (!startPending_) return;
    TCursorReadFrame frame(*this, true);
}

// ---- Brackets ----

TCursorReadFrame::TCursorReadFrame(TDataCursor& cursor, bool keepListPosition)
    : cursor_(cursor), exceptions_(std::uncaught_exceptions()) {
    Enter(cursor_, keepListPosition);
}

TCursorReadFrame::~TCursorReadFrame() noexcept(false) {
    if (std::uncaught_exceptions() > exceptions_) {
        UnlockOnError(cursor_);
        return;
    }
    cursor_.ReadUnlockTable();
}

void TCursorReadFrame::Enter(TDataCursor& cursor, bool keepListPosition) {
    cursor.DropBegunUntouched();
    try {
        cursor.CheckForChanges();
        // The start an open left for later is taken before the operation.
        if (cursor.StartPending()) cursor.StandAtPendingStart();
        if (!keepListPosition) cursor.SettleTreePosition();
    } catch (...) {
        // The first failure is the one reported.
        UnlockOnError(cursor);
        throw;
    }
}

void TCursorReadFrame::Unlock(TDataCursor& cursor) {
    cursor.ReadUnlockTable();
}

void TCursorReadFrame::UnlockOnError(TDataCursor& cursor) {
    try {
        cursor.ReadUnlockTable();
    } catch (const std::exception&) {
        // The error already on its way is the one reported.
    }
}

TCursorWriteFrame::TCursorWriteFrame(TDataCursor& cursor)
    : cursor_(cursor), exceptions_(std::uncaught_exceptions()) {
    cursor_.DropBegunUntouched();
    try {
        cursor_.WriteLockTable();
        if (cursor_.StartPending()) cursor_.StandAtPendingStart();
        cursor_.SettleTreePosition();
    } catch (...) {
        try {
            cursor_.WriteUnlockTable();
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        throw;
    }
}

TCursorWriteFrame::~TCursorWriteFrame() noexcept(false) {
    if (std::uncaught_exceptions() > exceptions_) {
        try {
            cursor_.WriteUnlockTable();
        } catch (const std::exception&) {
            // The error already on its way is the one reported.
        }
        return;
    }
    cursor_.WriteUnlockTable();
}

void TDataCursor::ForgetSequenceWindows() noexcept {
    recordIdWindow_ = {};
    autoIncWindow_ = {};
}

bool TDataCursor::HasActiveCallbackFilter() const noexcept {
    return std::any_of(filters_.begin(), filters_.end(),
                       [](const auto& f) { return f->Active() && f->IsCallback(); });
}

// Locks a record slot for the table object (0: the slot of the current-record buffer) with
// the session's retries, and resynchronises when the table changed meanwhile.
// KESTRA_RECLOCKFAILED when another process or another cursor of the table object holds it.
void TDataCursor::LockRecord(std::int32_t recordNumber) {
    if (!Locks()) return;
    TDataTable& table = OpenTable();
    if (recordNumber == 0) recordNumber = currentRecord_->GetSlotNumber();
    const bool changed = table.LockRecord(recordNumber);
    if (changed || HasTableChanged()) Resync();
}

}  // namespace engine::cursor
