// The engine's file layer: one shared file object per open file name.
//
// Every table file and lock file sits on this layer. A file name that is open anywhere in the
// process is one object registered with the engine (TDataEngine::FileRegistry), in one of two
// registries: operating-system files (TPhysicalFile, one descriptor shared by all its handles)
// and the in-memory files of the database "Memory" (TMemoryFile, 65,528-byte chunks that live
// until the file is deleted or the engine stops). Users get a handle id from the object; ids are
// 1, 2, 3 ... per object and never reused; every handle keeps its own position (operating-system
// files are read and written at that position with positioned reads and writes).
//
// Guarantees:
// - Nothing here raises except the compressed copies (KESTRA_COMPRESS / KESTRA_UNCOMPRESS from
//   the codec, after their handles are closed). Failures are negative engine codes (-11010 a
//   missing file, -11013 sharing or access, ...), -1 for a failed read or write, or false; an
//   operating-system cause is kept with TDataEngine::TakeOSError for the error raised above.
// - Share modes: in this process the registry refuses (-11013) an exclusive open, or a create,
//   of a name that is open, and any open of a name held exclusively; across processes the raw
//   calls of OsServices emulate the same with the lock on kShareByteOffset. Deleting or renaming
//   a file that is open anywhere is refused; a rename never replaces an existing file.
// - Byte-range locks are exclusive and checked first against the object's list of held ranges,
//   so two users in one process exclude each other exactly as two processes do. Overlapping
//   ranges are refused, touching ranges are not; an unlock releases exactly the recorded range;
//   a length below 1, a negative offset or a range reaching kShareByteOffset or covering
//   kExclusiveMarkerOffset is refused (IsLockableRange). For operating-system files the ranges
//   are also open-file-description locks, which other processes see; a file open read-only
//   excludes other holders too (LockOSRange).
// - Names are registered trimmed and compared case-insensitively; on disk "\" counts as "/" and
//   a name whose exact spelling is missing resolves to an existing case variant.
// - Freeing an object (last close, delete, engine Stop) closes its descriptor.
// - Reads of operating-system files come from a shared read-only mapping of the file (which
//   shows every write to the file at once, this process's or another's) where that is safe, and
//   from a positioned read otherwise, with the same results. The mapping is read only below a
//   length the file is known to keep: a length read from the system while the file is open
//   exclusively, or while a cut guard (TCutGuard) of the file has been held without a break, and
//   raised by this object's own writes and lowered by its own cuts before they happen. Any part
//   of a read beyond that length, a file that cannot be mapped, and a shared file without a held
//   guard read with a positioned read. The mapping goes when the descriptor is closed. A program
//   outside the engine that cuts an open file below that length, ignoring the locks, makes the
//   reads of what it cut away short (a read error above), never a signal: the copy out of the
//   mapping is guarded (CopyFromOSMapping), and a copy that meets a page the file no longer has
//   takes the length again and reads by a positioned read.
//
// The caller guarantees: the registry's section is entered before an object's section, never
// the reverse. A caller that needs a seek and the following read or write to stay together
// holds TFileAccess on the object. The object returned by a create or open stays valid until its
// last handle is closed (in-memory files: until deleted or the engine stops).
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/DataEngine.h"
#include "engine/storage/OsServices.h"
#include "platform/core/ShortString.h"

namespace engine::storage {

using THandleId = std::int32_t;

// The chunk of in-memory files and the work buffer (and chunk) of copies.
inline constexpr std::int32_t kFileChunkSize = 65528;
// In-memory files end here (positions beyond are refused).
inline constexpr std::int64_t kMaxMemoryFileSize = INT32_MAX;
// Handles one object can hold at once (the open count is 16 bits wide).
inline constexpr std::size_t kMaxFileHandles = 65535;

// Compressed copies begin with the MD5 digest of this text and one byte with the level.
inline constexpr std::string_view kCompressionMarkerText = "KESTRA-ZLIB";
inline constexpr std::int64_t kCompressedCopyHeaderSize = 17;
// A stored compressed chunk longer than this is damaged (zlib never needs more for a chunk).
inline constexpr std::uint32_t kMaxCompressedChunkSize = 2 * kFileChunkSize;

// One held byte range: End = Start + Length - 1.
struct TRangeLock {
    std::int64_t Start = 0;
    std::int64_t End = 0;
    std::int64_t Length = 0;
};

struct TFileHandle {
    THandleId Id = 0;
    std::int64_t Position = 0;
};

// A lock of this process that every writer who may make a file shared with other processes
// shorter holds while it does (the table read or write lock of the folder's lock file, which a
// table's writers take before they cut its files). While it is held no one else cuts the file, so
// a length the file had when it was taken stays a floor of the file's length until it goes. Its
// owner calls Taken right after the lock is granted and Releasing right before it is given back;
// Releasing waits for the reads that rely on the lock to end. A guard is attached to the files it
// covers (TBaseFile::AddCutGuard) by their user and detached before that user closes them. The
// owner is one thread at a time (a table lock slot's user, see LockFile.h), the only one that
// changes the guard's state: its own looks at that state (attaching it, CarryConfirmedEnd) take
// no lock; the reads of other threads that rely on the guard hold it shared.
class TCutGuard {
  public:
    TCutGuard() = default;
    TCutGuard(const TCutGuard&) = delete;
    TCutGuard& operator=(const TCutGuard&) = delete;

    void Taken() noexcept;
    void Releasing() noexcept;

  private:
    friend class TPhysicalFile;
    std::shared_mutex mutex_;
    bool held_ = false;
    // Changes at every release: a length confirmed under an earlier hold is no floor any more.
    std::uint64_t hold_ = 1;
};

// Base of the shared file objects; its own operations are the in-memory bookkeeping.
class TBaseFile : public TRegisteredFile {
  public:
    explicit TBaseFile(TDataEngine* engine);
    ~TBaseFile() override;
    TBaseFile(const TBaseFile&) = delete;
    TBaseFile& operator=(const TBaseFile&) = delete;

    // Slot operations. Handle ids that are not held give 0 (reads, writes, seeks) or nothing.
    virtual std::int64_t GetSize();
    virtual THandleId CreateFile();
    virtual THandleId OpenFile();
    virtual void CloseHandle(THandleId id);
    virtual std::int32_t RenameFile(std::string_view newName);
    // Gives the file this object made and holds open the name newName, which must not exist:
    // a file made under a fresh name takes its real name once it is whole. A leftover check,
    // when given, lets a file already under newName that nobody holds make way
    // (PublishHeldDiskFile).
    virtual std::int32_t PublishFile(std::string_view newName,
                                     const std::function<bool()>& leftover = {});
    virtual std::int32_t DeleteFile();
    // Bytes read (fewer at the end of the file), or -1 on failure.
    virtual std::int32_t Read(THandleId id, void* buffer, std::int32_t count);
    // The seek to offset and the read after it under one hold of the critical section: the
    // read's result, or kReadAtSeekFailed (nothing read) when the seek does not reach offset.
    // The handle is left where the read left it, as after the seek and the read.
    static constexpr std::int32_t kReadAtSeekFailed = -2;
    virtual std::int32_t ReadAt(THandleId id, std::int64_t offset, void* buffer,
                                std::int32_t count);
    // ReadAt made by a positioned read of the system even where the file's mapping could
    // answer it: for bytes read once just before they are overwritten (the commit journal's
    // before-images), whose pages mapped in one by one cost more than the read. Here: ReadAt.
    virtual std::int32_t ReadAtPositioned(THandleId id, std::int64_t offset, void* buffer,
                                          std::int32_t count);
    // ReadAt's read of count bytes made only where it takes no call of the system: from the
    // memory of an in-memory file, or from the mapping of a file on disk where ReadAt would
    // read it there. True when all count bytes were read; false when the caller must read
    // through ReadAt (buffer then holds nothing to rely on). Here: false.
    virtual bool ReadAtFromMemory(THandleId id, std::int64_t offset, void* buffer,
                                  std::int32_t count);
    // ReadAtFromMemory of the stretches of the bytes from offset on, each into target at its
    // own offset (the rest of target left as it is). True when every stretch was read; false
    // when the caller must read otherwise. Here: each stretch through ReadAtFromMemory.
    virtual bool ReadPartsAtFromMemory(THandleId id, std::int64_t offset,
                                       std::span<const TUnitBytes> parts, std::uint8_t* target);
    // ReadPartsAtFromMemory of the same stretches of a run of units side by side from offset
    // on, under one hold: true when all of them were read. Here: false (the caller reads each
    // unit otherwise).
    virtual bool ReadUnitsPartsAtFromMemory(THandleId id, std::int64_t offset,
                                            std::span<const TUnitBytes> parts, const TUnitRun& run,
                                            std::uint8_t* target);
    // Asks the processor to start fetching the stretches of the units at these offsets from
    // the file's memory, for reads that follow soon: a hint that reads, checks and changes
    // nothing. Here: nothing.
    virtual void PrefetchFromMemory(std::span<const std::int64_t> offsets,
                                    std::span<const TUnitBytes> parts);
    // Counts the writes (and cuts) made to the file through this object, by every user in the
    // process: bytes read earlier are still the file's while the count stands.
    std::uint64_t WriteSerial() const noexcept {
        return writeSerial_.load(std::memory_order_relaxed);
    }
    // Bytes written, or -1 on failure. A count of 0 sets the end of the file at the handle's
    // position and returns 0.
    virtual std::int32_t Write(THandleId id, const void* buffer, std::int32_t count);
    // The seek to size and the cut there (a Write of nothing) under one hold of the critical
    // section: the write's result, or kCutSeekFailed (nothing cut) when the seek does not reach
    // size.
    static constexpr std::int32_t kCutSeekFailed = -2;
    virtual std::int32_t CutAt(THandleId id, std::int64_t size);
    // Writes count bytes of the operating-system file source, read from sourceOffset, at the
    // handle's position as Write does: the bytes written or -1; -2 (nothing done) where the
    // file cannot take them straight from another file (the in-memory files).
    virtual std::int32_t WriteFromFile(THandleId id, TOSHandle source, std::int64_t sourceOffset,
                                std::int32_t count);
    virtual bool Flush();
    // Origin kSeekFromBeginning, kSeekFromCurrent or kSeekFromEnd; the new position, or -1
    // (position unchanged) for a bad origin or a position below 0.
    virtual std::int64_t Seek(THandleId id, int origin, std::int64_t offset);
    virtual bool LockRange(std::int64_t offset, std::int64_t length);
    virtual bool UnlockRange(std::int64_t offset, std::int64_t length);
    // Releases at once the held ranges that together cover [offset, offset + length) with no
    // gap (each recorded on its own, such as the record locks of a transaction); false, with
    // nothing released, when they do not.
    virtual bool UnlockRangeRun(std::int64_t offset, std::int64_t length);
    // Attaches or detaches a guard against cuts by others (operating-system files only; the
    // in-memory files ignore it). The guard outlives its attachment.
    virtual void AddCutGuard(TCutGuard* /*guard*/) {}
    virtual void RemoveCutGuard(TCutGuard* /*guard*/) {}
    // Called by the guard's owner right after it took the guard again when it knows that no one
    // changed the file since its last hold (a table whose change counter stands where it
    // stood): a length confirmed under that last hold stays the floor under this one, with no
    // new look at the file's length. Nothing when the length was confirmed under an earlier
    // hold, or under another guard. The first hold of the first guard attached after a kept
    // descriptor was retaken untouched takes the length the retake found (the owner's counter
    // then stands where it stood at the retake).
    virtual void CarryConfirmedEnd(TCutGuard* /*guard*/) {}
    // The first bytes of the file that no writer following the locks ever cuts (a table file's
    // header): once the mapping covers them they are read from it under no guard and with no
    // look at the length (a cut by someone ignoring the locks still reads short).
    virtual void SetUncutPrefix(std::int64_t /*bytes*/) {}
    // AddCutGuard and SetUncutPrefix in one step (a table attaches its guard to each of its
    // files as it opens them, with the header's length).
    virtual void AddCutGuardOverPrefix(TCutGuard* guard, std::int64_t uncutPrefix) {
        AddCutGuard(guard);
        SetUncutPrefix(uncutPrefix);
    }
    // CloseHandle under the caller's hold of the object; after the last handle of an object
    // that is not temporary, with mayKeep: true when the object keeps its descriptor (and
    // mapping) without a user for a later open of its name, holding no lock (the registry then
    // keeps it aside, see TFileRegistry::Keep). Here: false.
    // With detach, the guard detached first (RemoveCutGuard) in the same hold.
    virtual bool CloseHandleKeeping(THandleId id, bool /*mayKeep*/, TCutGuard* detach = nullptr) {
        if (detach != nullptr) RemoveCutGuard(detach);
        CloseHandle(id);
        return false;
    }
    // Before a kept object serves an open of its name again: when it may (see TPhysicalFile),
    // a handle opened on the kept descriptor (as OpenFile gives it), with the guard attached
    // over the prefix (AddCutGuardOverPrefix) when one is given; 0 or less when it is to be
    // freed and the name opened anew. Here: 0.
    virtual THandleId RetakeKept(TCutGuard* /*attach*/ = nullptr,
                                 std::int64_t /*uncutPrefix*/ = 0) {
        return 0;
    }
    // After RetakeKept: nobody wrote to the file, changed its length or its status since it was
    // kept (its status change time stands). Here: false.
    virtual bool RetakenUntouched() const { return false; }
    // Opened for a user that allows its descriptor kept (TEngineFileMode::KeepDescriptor).
    bool KeepAfterClose() const { return keepAfterClose_; }
    void SetKeepAfterClose(bool value) { keepAfterClose_ = value; }

    // The object's critical section (re-entrant).
    void Lock() { section_.Lock(); }
    void Unlock() { section_.Unlock(); }

    std::string_view RegisteredName() const noexcept override { return name_.view(); }

    TDataEngine* Engine() const { return engine_; }
    const platform::ShortString& Name() const { return name_; }
    void SetName(std::string_view name) { name_ = platform::ShortString(name); }
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool value) { exclusive_ = value; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
    bool Temporary() const { return temporary_; }
    void SetTemporary(bool value) { temporary_ = value; }
    bool Hidden() const { return hidden_; }
    void SetHidden(bool value) { hidden_ = value; }
    std::uint16_t OpenCount() const { return static_cast<std::uint16_t>(handles_.size()); }
    bool HasHandle(THandleId id) const { return FindHandle(id) != nullptr; }
    std::int64_t Position(THandleId id) const;
    const std::deque<TRangeLock>& RangeLocks() const { return rangeLocks_; }
    // True for TMemoryFile.
    virtual bool InMemory() const { return true; }

  protected:
    // Adds a handle at position 0; its id, or -KESTRA_OSEMFILE when no id is left.
    THandleId AddHandle();
    // Removes the handle (nothing when there is none); the caller holds the file's section.
    void DropHandle(THandleId id);
    TFileHandle* FindHandle(THandleId id);
    const TFileHandle* FindHandle(THandleId id) const;
    // The held range with this start, or the insertion point (found = false).
    std::size_t FindRangeLock(std::int64_t start, bool& found) const;
    // True when [offset, offset + length) is a range that may be locked and overlaps nothing
    // held; index is where it goes.
    bool CanLockRange(std::int64_t offset, std::int64_t length, std::size_t& index) const;
    void InsertRangeLock(std::size_t index, std::int64_t offset, std::int64_t length);
    void EraseRangeLock(std::size_t index);
    // The held ranges that together cover [offset, offset + length) with no gap: the index of
    // the first and their count; false when there are none such.
    bool FindRangeRun(std::int64_t offset, std::int64_t length, std::size_t& index,
                      std::size_t& count) const;
    void EraseRangeLocks(std::size_t index, std::size_t count);
    void ClearRangeLocks() { rangeLocks_.clear(); }
    void SetReadOnlyAttribute(bool value) { readOnlyAttribute_ = value; }
    void NoteWrite() noexcept { writeSerial_.fetch_add(1, std::memory_order_relaxed); }
    std::int64_t size_ = 0;

  private:
    TDataEngine* engine_;
    TCriticalSection section_;
    std::atomic<std::uint64_t> writeSerial_{0};
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool readOnlyAttribute_ = false;
    bool temporary_ = false;
    bool hidden_ = false;
    bool keepAfterClose_ = false;
    platform::ShortString name_;
    // Sorted by start. A deque, because record locks are taken and given back in record order
    // while their bytes run downwards: each insertion lands at the front and each release at
    // the back, both in constant time, however many locks a transaction holds.
    std::deque<TRangeLock> rangeLocks_;
    std::vector<TFileHandle> handles_;
    THandleId lastHandleId_ = 0;
};

// An operating-system file: one descriptor for all handles, opened at the first handle and
// closed at the last (and when the object is freed).
class TPhysicalFile : public TBaseFile {
  public:
    explicit TPhysicalFile(TDataEngine* engine);
    ~TPhysicalFile() override;

    std::int64_t GetSize() override;
    THandleId CreateFile() override;
    THandleId OpenFile() override;
    void CloseHandle(THandleId id) override;
    std::int32_t RenameFile(std::string_view newName) override;
    std::int32_t PublishFile(std::string_view newName,
                             const std::function<bool()>& leftover = {}) override;
    std::int32_t DeleteFile() override;
    std::int32_t Read(THandleId id, void* buffer, std::int32_t count) override;
    // The held handle and open descriptor read in place (no separate seek); anything else as
    // the seek and the read would answer it.
    std::int32_t ReadAt(THandleId id, std::int64_t offset, void* buffer,
                        std::int32_t count) override;
    std::int32_t ReadAtPositioned(THandleId id, std::int64_t offset, void* buffer,
                                  std::int32_t count) override;
    bool ReadAtFromMemory(THandleId id, std::int64_t offset, void* buffer,
                          std::int32_t count) override;
    // The stretches under one hold of the file and one check of the mapping's floor.
    bool ReadPartsAtFromMemory(THandleId id, std::int64_t offset,
                               std::span<const TUnitBytes> parts, std::uint8_t* target) override;
    // The run's stretches under one hold of the file, one check of the mapping's floor and one
    // guarded copy.
    bool ReadUnitsPartsAtFromMemory(THandleId id, std::int64_t offset,
                                    std::span<const TUnitBytes> parts, const TUnitRun& run,
                                    std::uint8_t* target) override;
    // Prefetches of the mapped bytes the mapping holds now (a prefetch never faults: pages
    // not mapped yet are left to the read).
    void PrefetchFromMemory(std::span<const std::int64_t> offsets,
                            std::span<const TUnitBytes> parts) override;
    std::int32_t Write(THandleId id, const void* buffer, std::int32_t count) override;
    std::int32_t WriteFromFile(THandleId id, TOSHandle source, std::int64_t sourceOffset,
                        std::int32_t count) override;
    bool Flush() override;
    std::int64_t Seek(THandleId id, int origin, std::int64_t offset) override;
    bool LockRange(std::int64_t offset, std::int64_t length) override;
    bool UnlockRange(std::int64_t offset, std::int64_t length) override;
    bool UnlockRangeRun(std::int64_t offset, std::int64_t length) override;
    void AddCutGuard(TCutGuard* guard) override;
    void RemoveCutGuard(TCutGuard* guard) override;
    void CarryConfirmedEnd(TCutGuard* guard) override;
    void SetUncutPrefix(std::int64_t bytes) override;
    void AddCutGuardOverPrefix(TCutGuard* guard, std::int64_t uncutPrefix) override;
    // At the last handle, keeps the descriptor of a shared read-write open with
    // KeepAfterClose and no lock left but the share byte, which goes (so that the kept
    // descriptor refuses nothing to anyone); the file's identity (device, inode, length) is
    // noted. The mapping stays; no length is trusted any more.
    bool CloseHandleKeeping(THandleId id, bool mayKeep, TCutGuard* detach = nullptr) override;
    // Takes the share byte again and looks the name up once: the name must still lead to the
    // same file, of the same length, without the read-only attribute (RetakeKeptOSFile). The
    // handle opened on the descriptor (and the guard attached) in the same hold of the object.
    THandleId RetakeKept(TCutGuard* attach = nullptr, std::int64_t uncutPrefix = 0) override;
    bool RetakenUntouched() const override { return retakenUntouched_; }

    bool InMemory() const override { return false; }
    // The descriptor, kInvalidOSHandle while closed.
    TOSHandle Descriptor() const { return fd_; }

  private:
    void CloseDescriptor();
    // CloseHandle's work under the caller's hold.
    void DropHandleClosing(THandleId id);
    // CloseHandleKeeping's keep, under the caller's hold, after the last handle went.
    bool KeepClosed();
    // Read's work on a held handle of the open descriptor, from the handle's position: from the
    // mapping where it can answer (mapped), else by a positioned read.
    std::int32_t ReadFromHandle(TFileHandle& handle, void* buffer, std::int32_t count,
                                bool mapped = true);
    // ReadAt and ReadAtPositioned: the read from the mapping only when mapped.
    std::int32_t ReadAtThrough(THandleId id, std::int64_t offset, void* buffer,
                               std::int32_t count, bool mapped);
    // Accounts for `put` bytes a write placed at the handle's position (-1: it failed); a short
    // write fails with `shortError`.
    std::int32_t WriteDone(TFileHandle* handle, std::int64_t put, std::int32_t count,
                           int shortError);
    TOSHandle fd_ = kInvalidOSHandle;
    // The descriptor was opened for writing (range locks can then be write locks).
    bool writable_ = false;
    // The end of the file as this object last set it (a truncation, then its own writes), or
    // -1 when not known. Only an exclusive open relies on it: there no one else writes the file,
    // so a truncation to the end it already has is left out (a result table emptied for every
    // execution of its statement would otherwise pay two file-system calls that change nothing).
    std::int64_t knownEnd_ = -1;

    // ---- Reads from the mapping ----
    // Copies [position, position + count) from the mapping when it lies below the floor
    // confirmed under the lock in force (confirming it first when needed); false when the read
    // must take the positioned read.
    // With parts, only those stretches of [position, position + count) are copied, each to
    // its own offset in buffer (every one must end within count).
    bool ReadMapped(std::int64_t position, void* buffer, std::int32_t count,
                    std::span<const TUnitBytes> parts = {}, const TUnitRun& run = {});
    // Takes the file's length from the system as the floor, under the guard's current hold (or
    // the exclusive open for nullptr).
    bool ConfirmEnd(TCutGuard* guard);
    // For an exclusive open: the floor known, confirmed now if none is (nobody else changes the
    // length, so once taken it holds until this object cuts or forgets it).
    bool ExclusiveEndKnown();
    // No floor from now on: the length is taken again before the mapping is used next.
    void ForgetEnd() noexcept;
    // AddCutGuard and RemoveCutGuard under the caller's file access.
    void AttachCutGuard(TCutGuard* guard);
    void DetachCutGuard(TCutGuard* guard);
    // The mapping made or grown to reach end at least (to the length MappingLengthFor gives the
    // floor); false, and no mapping from now on, when the system refuses it.
    bool MapAsFarAs(std::int64_t end);
    // A write of an exclusive file's bytes that lie wholly inside its length, made by a copy
    // into the file's mapping (the page cache, as a positioned write, without a call of the
    // system per unit; a flush writes them to the disk as any other). False when the write is
    // the positioned write's: not exclusive, beyond the end, no mapping, or a bus error.
    bool WriteMapped(std::int64_t position, const void* buffer, std::int32_t count);
    // The copy itself, the mapping grown first when it ends before the bytes.
    bool CopyMapped(std::int64_t position, void* buffer, std::int32_t count,
                    std::span<const TUnitBytes> parts, const TUnitRun& run);
    // Before this object cuts the file at size: the floor lowered and the mapping's pages beyond
    // the new end given back.
    void BeforeCut(std::int64_t size) noexcept;
    void AfterWrite(std::int64_t end) noexcept {
        if (safeEnd_ >= 0) safeEnd_ = std::max(safeEnd_, end);
    }
    void DropMapping() noexcept;
    const std::uint8_t* map_ = nullptr;
    std::int64_t mapLength_ = 0;
    // The floor of the file's length below which the mapping may be read, -1 when none is
    // confirmed; it holds while confirmedBy_ stays held in the hold confirmedHold_ (nullptr: the
    // exclusive open).
    std::int64_t safeEnd_ = -1;
    TCutGuard* confirmedBy_ = nullptr;
    std::uint64_t confirmedHold_ = 0;
    // The file could not be mapped: positioned reads until the descriptor is closed.
    bool mapRefused_ = false;
    // The mapping was made read-write (an exclusive file open for writing).
    bool mapWritable_ = false;
    std::vector<TCutGuard*> guards_;
    // SetUncutPrefix's length (0: none).
    std::int64_t uncutPrefix_ = 0;
    // ---- Kept after the last close ----
    TOSFileIdentity keptIdentity_;
    // The path RetakeKept looks up, as the last retake made it (kept, so a retake of the same
    // name neither allocates nor converts the name again).
    TNamePath retakePath_;
    // The last RetakeKept found the status change time as it was kept.
    bool retakenUntouched_ = false;
    // keptIdentity_ is the file's as the untouched retake found it, nothing was written through
    // this object since and no length had to be looked up again: KeepClosed keeps it without
    // looking again.
    bool identityCurrent_ = false;
    // The length an untouched retake found (-1: none), carried by CarryConfirmedEnd as the floor
    // of the guard's first hold after it, retakenHold_, when the table's counter stands.
    std::int64_t retakenEnd_ = -1;
    TCutGuard* retakenGuard_ = nullptr;
    std::uint64_t retakenHold_ = 0;
};

// A file of the in-memory database: chunks of kFileChunkSize bytes, kept while the file is cut
// to a shorter length (a result table emptied for the next statement writes into the same
// memory) and freed when it is cut to nothing. Bytes beyond the end are not cleared; a gap the
// file grows over reads as zeros.
class TMemoryFile : public TBaseFile {
  public:
    explicit TMemoryFile(TDataEngine* engine);
    ~TMemoryFile() override;

    THandleId CreateFile() override;
    std::int32_t Read(THandleId id, void* buffer, std::int32_t count) override;
    // The seek and the read in one hold of the file and one look for the handle.
    std::int32_t ReadAt(THandleId id, std::int64_t offset, void* buffer,
                        std::int32_t count) override;
    std::int32_t Write(THandleId id, const void* buffer, std::int32_t count) override;
    // The handle placed and the write of nothing in one look for the handle.
    std::int32_t CutAt(THandleId id, std::int64_t size) override;
    bool ReadAtFromMemory(THandleId id, std::int64_t offset, void* buffer,
                          std::int32_t count) override;

    // Grows the capacity to size rounded up to whole chunks; 0 or less frees every chunk.
    void SetCapacity(std::int64_t size);
    std::int64_t Capacity() const {
        return static_cast<std::int64_t>(chunks_.size()) * kFileChunkSize;
    }

  private:
    // Write's work under the caller's hold, at the handle found for its id (nullptr: none).
    std::int32_t WriteAtHandle(TFileHandle* handle, const void* buffer, std::int32_t count);
    void CopyOut(std::int64_t position, void* buffer, std::int32_t count) const;
    void CopyIn(std::int64_t position, const void* buffer, std::int32_t count);
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
};

// Holds TBaseFile's critical section for a scope (a seek and the read or write after it).
class TFileAccess {
  public:
    explicit TFileAccess(TBaseFile& file) : file_(file) { file_.Lock(); }
    ~TFileAccess() { file_.Unlock(); }
    TFileAccess(const TFileAccess&) = delete;
    TFileAccess& operator=(const TFileAccess&) = delete;

  private:
    TBaseFile& file_;
};

// ---- Registry operations of the engine ----

// Where and how an engine file is opened or created.
struct TEngineFileMode {
    // The file belongs to the in-memory registry (the database "Memory").
    bool InMemory = false;
    bool Hidden = false;
    bool Temporary = false;
    // Opens: no other open of the name at the same time. A create is always exclusive.
    bool Exclusive = false;
    // A shared read-write open of a file on disk whose descriptor may be kept after its last
    // close (TBaseFile::CloseHandleKeeping) and serve the next open of the name after a check.
    bool KeepDescriptor = false;
};

// Creates (or truncates) the file and opens it exclusively: a handle id or a negative code
// (-11013 when the name is open anywhere).
THandleId CreateEngineFile(TDataEngine& engine, std::string_view name, const TEngineFileMode& mode,
                           TBaseFile** file);
// Opens an existing file. readOnly: asked on entry, the actual state on return;
// readOnlyAttribute: whether the file carries the read-only attribute.
THandleId OpenEngineFile(TDataEngine& engine, std::string_view name, const TEngineFileMode& mode,
                         bool& readOnly, bool& readOnlyAttribute, TBaseFile** file);
// The open of a name on disk served by a descriptor kept after its last close (see
// TEngineFileMode::KeepDescriptor) when the name is not open here and the kept descriptor passes
// its check: a handle id as OpenEngineFile gives; 0 when there was nothing to reuse (the kept
// object, if any, is freed) and the caller opens the name as usual.
// With attach, the guard is attached over the prefix to the object that serves the open
// (TBaseFile::RetakeKept).
THandleId OpenKeptEngineFile(TDataEngine& engine, std::string_view name,
                             const TEngineFileMode& mode, TBaseFile** file,
                             TCutGuard* attach = nullptr, std::int64_t uncutPrefix = 0);
// Frees the descriptors kept for names in the folder (its path with the trailing separator).
void FreeKeptEngineFiles(TDataEngine& engine, std::string_view folder);
// 0, or -11010 when the object is not registered or does not hold the handle.
// With detach, the guard is detached from the object first (TBaseFile::RemoveCutGuard), in
// the same hold.
std::int32_t CloseEngineFile(TDataEngine& engine, TBaseFile* file, bool inMemory, THandleId id,
                             TCutGuard* detach = nullptr);
std::int32_t RenameEngineFile(TDataEngine& engine, std::string_view oldName, bool inMemory,
                              std::string_view newName);
std::int32_t DeleteEngineFile(TDataEngine& engine, std::string_view name, bool inMemory);
// TBaseFile::PublishFile for a file that the caller made and holds open under oldName:
// -KESTRA_OSENOENT when no such file is open here, -KESTRA_OSEACCES when newName is taken (by a
// file open in this process, or on disk by one that leftover, when given, does not let go).
std::int32_t PublishEngineFile(TDataEngine& engine, std::string_view oldName, bool inMemory,
                               std::string_view newName,
                               const std::function<bool()>& leftover = {});
// Moves a group of disk files that belong together, the main file first in the list, so that a
// process killed at any moment leaves them whole under one name (MoveDiskFileGroup). 0, a
// negative code (nothing moved), or 1 when the group cannot move that way (a name open in this
// process, a file system without links, a change of letter case only): the caller then moves the
// files one by one.
std::int32_t MoveEngineFileGroup(TDataEngine& engine,
                                 const std::vector<std::pair<std::string, std::string>>& moves);
// Makes the names of the folder that holds the disk file named (or the folder named, when the
// name ends in a separator) durable: its creates, renames, links and unlinks reach the disk
// before this returns. Through the flush hook (FlushFailsNow, with the folder's native path);
// false (errno set) when the folder cannot be flushed.
bool FlushEngineFolder(std::string_view name);

// ---- Copies ----

// Progress: the source's name and a percentage (0 first, 100 last).
using TCopyProgress = std::function<void(std::string_view sourceName, int percent)>;

// Copies the whole source (from its start) into a new file: plainly at level 0, compressed at
// levels 1 to 9 (each chunk through the engine's compression hook, zlib when none is
// installed). 0 or a negative code; a failed copy leaves no destination behind.
std::int32_t CopyToNamedFile(TDataEngine& engine, TBaseFile& source, THandleId sourceHandle,
                             int step, const TCopyProgress& progress, int level,
                             std::string_view destinationName, bool inMemory);
// Copies a named file (plain or compressed copy) into the destination at its position.
std::int32_t CopyFromNamedFile(TDataEngine& engine, TBaseFile& destination,
                               THandleId destinationHandle, int step, const TCopyProgress& progress,
                               std::string_view sourceName, bool inMemory);
// As CopyToNamedFile, into an open destination at its current position.
std::int32_t CopyEngineFile(TDataEngine& engine, TBaseFile& source, THandleId sourceHandle,
                            int step, const TCopyProgress& progress, int level,
                            TBaseFile& destination, THandleId destinationHandle);
// Reads one stored copy of storedLength uncompressed bytes at the source's position into the
// destination from its start. A source that ends early gives -KESTRA_READERR.
std::int32_t CopyFromOpenFile(TDataEngine& engine, TBaseFile& destination,
                              THandleId destinationHandle, int step, const TCopyProgress& progress,
                              std::int64_t storedLength, TBaseFile& source, THandleId sourceHandle);
// Moves the position past one stored copy of storedLength uncompressed bytes.
std::int32_t SkipStoredCopy(TDataEngine& engine, TBaseFile& file, THandleId handle,
                            std::int64_t storedLength);

// ---- Test hooks ----

// Counts every Write call of the layer (truncations included) since the last reset.
std::uint64_t FileWriteCount();
void ResetFileWriteCount();
// Makes the nth Write call from now (1 = the next) fail with the errno value, once; with
// nameContains set, only writes to files whose name holds that text count. 0 clears the hook.
void SetFailingWrite(std::uint64_t nth, int errorNumber = EIO, std::string_view nameContains = {});
// Makes the nth flush to the disk from now (1 = the next) fail with the errno value, once; with
// nameContains set, only flushes of files whose name holds that text count. 0 clears the hook.
void SetFailingFlush(std::uint64_t nth, int errorNumber = EIO, std::string_view nameContains = {});
// Makes the nth read of an operating-system file from now (1 = the next) fail with the errno
// value, once; with nameContains set, only reads of files whose name holds that text count.
// While it is set, reads that a mapping would serve are made as positioned reads, each counted.
// 0 clears the hook. FailingReadCountdown tells how many reads are left before the one that
// fails (a large nth, less the count left afterwards, counts the reads made).
void SetFailingRead(std::uint64_t nth, int errorNumber = EIO, std::string_view nameContains = {});
std::uint64_t FailingReadCountdown();
// Called with the file's name before every counted write (a test that kills its process at a
// chosen write, say). Empty clears it.
using TWriteObserver = std::function<void(std::string_view fileName)>;
void SetWriteObserver(TWriteObserver observer);
// For writers beside the layer (the commit journal): counts the write and tells whether the
// write hook fails it (errno set); FlushFailsNow the same for the flush hook.
bool WriteFailsNow(std::string_view fileName);
bool FlushFailsNow(std::string_view fileName);
// The negative engine code of the last failed operating-system call: the engine's own
// (TakeOSError) when there is an engine, else errno's.
std::int32_t OSFailure(TDataEngine* engine);
// Counts the reads served from a file mapping since the last reset.
std::uint64_t FileMappedReadCount();
void ResetFileMappedReadCount();
// Counts the writes made through a file mapping since the last reset.
std::uint64_t FileMappedWriteCount();
void ResetFileMappedWriteCount();
// Makes the nth mapping (or growth of one) from now (1 = the next) fail, once; 0 clears the hook.
void SetFailingMap(std::uint64_t nth);
// Counts every file move (a rename of one file, or a group move) since the last reset.
std::uint64_t FileMoveCount();
void ResetFileMoveCount();
// Makes the nth move from now (1 = the next) fail with KESTRA_OSEACCES before anything moves,
// once. 0 clears the hook.
void SetFailingMove(std::uint64_t nth);

}  // namespace engine::storage
