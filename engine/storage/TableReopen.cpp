// A shared table's object kept after its last close (see DataTable.h, CloseKeepingCaches): the
// files let go as a close lets them go, the headers, descriptors and cached units kept, and
// taken up again by the next open of the table when nothing can have changed the files
// meanwhile.
//
// Why the caches may serve again: the files' kept descriptors come back only for the same file
// of the same length whose status change time stands (no write, cut, mode or owner change
// since), and every writer, in this process or another, shared or exclusive, keeps the data
// header in its journal and then moves the header's change counter before it writes anything
// else (StartJournal). A data header that is byte for byte the one the caches were kept with
// (counter, last update time, counts) therefore means that no writer began a period since: the
// files hold what the caches were read from. A journal beside the table then cannot hold
// anything to put back either: a writer that stopped after its first write moved the counter,
// and one that stopped before it overwrote nothing (its journal goes with the next writer's
// period, which makes the journal anew), so the open looks for none. Anything else (another
// file, another length, a moved counter, a journal put back, an error) and the object is freed
// and the table opened anew as a first open opens it.
//
// The comparison takes no read lock of its own. It is made after the share bytes are taken
// again, so no exclusive user (the only one that changes descriptors or makes the files anew)
// can start any more, and one that ran before it moved the counter before it closed. A shared
// writer within its period when the header is read has moved the counter already (the object
// is then not taken up); one that starts after it is seen by the table's next read or write
// lock, which compares the counter as it does for any open table, before anything of the
// cached units is read. A header read while the counter's four bytes are being written reads
// each byte old or new: never the old counter unless it is the old counter.
//
// The lock slot stays with the object: a slot is the name's position in the lock file, which
// every process only ever appends to (entries are never removed or reordered, and a writer of
// the file writes back the entries it read under the file's write lock, so a process that dies
// writing leaves the earlier entries as they were), and the directory's lock manager keeps its
// slot objects for its whole life, longer than its kept tables. The slot an open would look up
// is therefore the kept one, as it is for a table kept open between statements.
#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/Locales.h"
#include "engine/storage/LockFile.h"

namespace engine::storage {

bool TDataTable::CloseKeepingCaches() {
    if (!filesOpen_ || keptClosed_ || openCount_ != 1 || inTransaction_ || exclusive_ ||
        readOnly_ || temporary_ || unlockable_ || lockSlot_ == nullptr || InMemory() ||
        closeUnwritten_ || writeBackHeld_ || keepCommitWrites_ || journal_.Active() ||
        indexRecreated_ || password_ != nullptr || dataFile_->IsEncrypted() || tableLocked_ ||
        tableUnlockDeferred_ || !pendingWordKeys_.Entries.empty()) {
        return false;
    }
    if (lockSlot_->TransLocked()) return false;
    // Nothing unwritten: a shared table writes its changes at the end of every operation.
    if (dataFile_->HeaderChanged() || dataFile_->DescriptorsChanged() ||
        indexFile_->DescriptorsChanged() || indexFile_->Header().HeaderChanged != 0 ||
        (blobFile_->IsOpen() && blobFile_->Header().HeaderChanged != 0)) {
        return false;
    }
    for (TBufferedFile* file : OwnFiles()) {
        if (file->IsOpen() && file->HasPendingUnits()) return false;
    }
    // The caches answer to the data header last seen on disk; one this object moved without
    // reading it back (a period's counter) is not known to be theirs.
    if (StoredChangeCount(dataFile_->SequenceCeilings().Header) != dataFile_->GetChangeCount()) {
        return false;
    }
    try {
        ReleaseAllLocks();
    } catch (...) {
        return false;  // the usual close releases them again and reports the failure
    }
    DropSpareJournalAtClose();
    keptFiles_ = {.Data = dataFile_->IsOpen(),
                  .Index = indexFile_->IsOpen(),
                  .Blob = blobFile_->IsOpen()};
    // The descriptors are kept by the file layer (their share bytes given back), the buffers
    // here; the guard leaves each file as it closes (GuardFilesAgainstCuts(false)'s work).
    TCutGuard* const guard = &lockSlot_->CutGuard();
    if (keptFiles_.Index) indexFile_->CloseKeepingBuffers(guard);
    if (keptFiles_.Blob) blobFile_->CloseKeepingBuffers(guard);
    if (keptFiles_.Data) dataFile_->CloseKeepingBuffers(guard);
    openCount_ = 0;
    keptSlot_ = lockSlot_;
    keptName_ = tableName_;
    lockSlot_ = nullptr;
    written_ = false;
    unflushed_ = false;
    filesOpen_ = false;
    useCount_ = 0;  // as a new object's
    keptClosed_ = true;
    return true;
}

bool TDataTable::ReopenKept(bool verify) noexcept {
    if (!keptClosed_) return false;
    keptClosed_ = false;
    filesOpen_ = true;
    bool resumed = false;
    try {
        resumed = ResumeKeptFiles(verify);
    } catch (...) {
        resumed = false;
    }
    if (!resumed) {
        CloseFilesQuietly();
        return false;
    }
    ++openCount_;
    return true;
}

bool TDataTable::ResumeKeptFiles(bool verify) {
    TDataTableLocks* const keptSlot = std::exchange(keptSlot_, nullptr);
    if (!keptFiles_.Data || !keptFiles_.Index || (HasBlobFields() && !keptFiles_.Blob) ||
        directory_ == nullptr ||
        directory_->Locks() == nullptr) {
        return false;
    }
    // Named as the open names it; the same name names the same files (a kept object is shared,
    // not temporary, and its folder stays).
    if (tableName_.view() != keptName_.view()) SetFileNames(true);
    // The slot of the name, as the lock file gives it to every process for good; a name spelt
    // otherwise than at the kept open is looked up as a first open looks it up, after the
    // files. The kept slot's guard is attached to each file as it is taken again
    // (GuardFilesAgainstCuts(true)'s work; a failure below detaches it as the files close).
    TDataDirectoryLocks& locks = *directory_->Locks();
    const bool slotKept = keptSlot != nullptr && &keptSlot->Owner() == &locks &&
                          SameShortText(keptSlot->TableName().view(), tableName_.view());
    if (slotKept) lockSlot_ = keptSlot;
    TCutGuard* const guard = slotKept ? &keptSlot->CutGuard() : nullptr;
    for (TBufferedFile* file : OwnFiles()) {
        const bool kept = file == dataFile_.get()    ? keptFiles_.Data
                          : file == indexFile_.get() ? keptFiles_.Index
                                                     : keptFiles_.Blob;
        if (!kept) continue;
        file->ReopenKeepingBuffers(guard, static_cast<std::int64_t>(kFileHeaderSize));
        if (!file->ReopenedUntouched()) return false;
        // Cache settings changed since are taken at this open, as a first open takes them.
        if (file->BufferCapacity() != file->GetMaxBuffers() ||
            file->ReadAheadLimit() != std::max<std::uint32_t>(file->GetMaxReadAhead(), 1)) {
            return false;
        }
    }
    if (!slotKept) {
        lockSlot_ = &locks.RegisterTableInLockFile(tableName_.view());
        GuardFilesAgainstCuts(true);
    }
    // (Filled whole by each read before it is looked at: a short read throws.)
    std::array<std::uint8_t, kFileHeaderSize> image;
    const auto headersStand = [&] {
        dataFile_->ReadRaw(0, image.data(), static_cast<std::int32_t>(image.size()), false);
        if (image != dataFile_->SequenceCeilings().Header) return false;
        // The other files' counters too: a file copied in whole (an index put back from its
        // backup) is written past the journal.
        std::array<std::uint8_t, kFileHeaderSize> other;
        for (TBufferedFile* file : {static_cast<TBufferedFile*>(indexFile_.get()),
                                    static_cast<TBufferedFile*>(blobFile_.get())}) {
            if (!file->IsOpen()) continue;
            file->ReadRaw(0, other.data(), static_cast<std::int32_t>(other.size()), false);
            if (StoredChangeCount(other) != file->GetChangeCount()) return false;
        }
        return true;
    };
    // Read under no lock of its own (see the module comment); the statement's read lock looks
    // at the counter again as for any open table.
    if (!headersStand()) return false;
    // Headers verified under this very image (the files' lengths unchanged too) need no
    // second look; others are verified under the read lock, as a first open verifies them.
    if (!verify || (headersVerified_ && image == verifiedHeader_)) return true;
    if (!lockSlot_->ReadLock()) return false;
    bool same = false;
    std::exception_ptr failure;
    try {
        same = headersStand();
        if (same) {
            VerifyHeaders();
            verifiedHeader_ = image;
            headersVerified_ = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        lockSlot_->ReadUnlock();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    return same;
}

}  // namespace engine::storage
