// The buffer cache of the table files: engine files, buffered files and their numbered units.
//
// TEngineFile is a named file bound to the engine's registry of open files (FileLayer.h):
// several engine files of one name share one file object, each with its own handle and
// position. TBufferedFile adds a cache of fixed-size numbered units (records, index pages, BLOB
// blocks) with two most-recently-used chains, a hash from unit number to buffer, read-ahead in
// one read on a miss, a replacement that resists walks larger than the cache (below) and
// write-back that joins runs of consecutive dirty units into single writes.
//
// Replacement: a unit enters the cache in the chain of units used once. A unit that comes back
// (used again after more uses than the cache has buffers, or asked for again soon after it was
// replaced: the file remembers the last use and the returns of a few replaced units, and a unit
// loaded again takes them whether it is asked for or read ahead of a walk) moves to a protected
// chain; protected units, of two chains (came back once, came back repeatedly), hold all but a
// few buffers. Once they are full, a unit is protected only when its previous use is more recent
// than the last use of the least recently used protected unit (it comes back sooner than that
// one); the protected unit it displaces goes back to the head of the once-used chain. A victim
// is the least recently used clean unpinned buffer, never one of the load under way: of the
// once-used chain, then of the units that came back once, then of those that came back
// repeatedly. So a statement that walks the same 40 scattered records again and again through
// a cache of 19 keeps 17 of them, where a plain LRU order kept none; a single pass over many
// units (a scan, read-ahead) only ever replaces units used once, and the protected units whose
// use stops are replaced once no unit used once is left.
// A read-ahead loads besides the unit asked for only as many units as it finds buffers for that
// are free, used once, protected after one return, or protected after repeated returns but
// unused for a while: it never replaces units in repeated use for units nobody asked for yet.
// The protected units a walk that turned around meets again (a single return) leave its
// read-ahead whole. A run of consecutive units comes in one read, so its unit asked for may
// take any buffer; scattered units read together (LoadUnits) save no read, so their unit asked
// for takes its buffer from that room first. TBuffer is one cached unit. The three
// table files (data, index, BLOB) derive from TBufferedFile and fill in unit sizes, the unit
// area start, the header and the limits; the index and BLOB files share their header handling
// through TLinkedUnitFile.
//
// Guarantees:
// - Every cached buffer is in the MRU chain (or the parked chain of dirty buffers that cannot be
//   replaced before they are written) and in the hash under its own unit number; unit
//   numbers are unique, also against the spilled units (a transaction's oldest pending units
//   kept as bare images). Lookups are O(1): a probe of the first few MRU entries, then the hash,
//   then the spilled units. Finding a victim costs O(1) amortised, also inside a transaction.
// - A pinned buffer is never recycled or freed. DropAllBuffers takes every unpinned buffer out of
//   the cache (keeping up to 64 of the objects, clean and unnumbered, for its next loads) and
//   marks pinned ones stale: they leave the cache at once and are freed at their last release.
// - A dirty buffer is never dropped by replacement without being written first (DropAllBuffers
//   drops dirty buffers on purpose: rollback, another process changed the table).
// - Only buffers in the cache are written back. A buffer made outside it (NewBuffer for a
//   cursor's own copy of a unit, filled with Assign) or dropped from it (stale) keeps its dirty
//   flag as data but never joins the write-back list, so it may be destroyed at any time and its
//   bytes never reach the file.
// - Only units that were read whole are loaded from a read-ahead; the unread part of a short
//   read is zero-filled and never reaches a buffer. The unit asked for must be read whole, else
//   KESTRA_READERR.
// - Write-back writes each run of consecutive dirty units in one write and never flushes to the
//   disk; a failed write leaves the buffers of the failed run (and of later runs) dirty.
// - Inside a transaction nothing is written: the cache grows by the growth step instead.
// - While an engine file keeps what its writes overwrite (a commit), RestoreOverwritten puts
//   the file back byte for byte as it was when keeping started.
// - While held images are open (an exclusive table's write or a write in a transaction,
//   OpenHeldImages; a transaction's dirty units are not spilled meanwhile), every cached unit
//   keeps what it held before its first change, and the header what it held at the opening:
//   RestoreHeldImages puts the cache back as it was then (units appended since leave it, units
//   that were clean are dropped, to be read again), whatever the write did and wherever it
//   stopped. A unit's image is taken when it is first pinned (records, BLOB blocks), or for
//   index pages before its first change; a reference or a subtree count changed alone keeps
//   only its 4 bytes, an entry inserted only its place.
//
// The caller guarantees: every buffer got from GetCachedUnit is released with ReleaseBuffer;
// all calls come from one thread (the table object's owner); the owner (TTableFileOwner)
// outlives the file.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/storage/DataEngine.h"
#include "engine/storage/FileLayer.h"
#include "engine/storage/OsServices.h"
#include "engine/storage/TableFormats.h"
#include "platform/core/Assert.h"
#include "platform/core/ShortString.h"

namespace engine::storage {

class TBufferedFile;

// Unit number -> value: open addressing with linear probing, unit 0 never a key, no allocation
// per entry. For the cache's per-unit tables, which may hold millions of entries, and for its
// map of cached buffers, which is asked on every lookup and changed on every load.
template <class TValue>
class TUnitTable {
  public:
    const TValue* Find(std::uint32_t unit) const noexcept {
        std::size_t i = 0;
        return Holds(unit, i) ? &slots_[i].Value : nullptr;
    }
    // Sets the unit's value, adding the unit when it is not there.
    void Put(std::uint32_t unit, TValue value) {
        std::size_t i = 0;
        if (!Locate(unit, i)) {
            if (!HasRoomForOneMore()) {
                Rehash(std::max<std::size_t>(slots_.size() * 2, kMinSlots));
                Locate(unit, i);
            }
            ++size_;
        }
        slots_[i] = {unit, value};
    }
    // Adds the unit with its value unless it is there already (then nothing changes): true when
    // added. An entry erased just before leaves the room for one added: that never allocates.
    bool Insert(std::uint32_t unit, TValue value) {
        std::size_t i = 0;
        if (Locate(unit, i)) return false;
        if (!HasRoomForOneMore()) {
            Rehash(std::max<std::size_t>(slots_.size() * 2, kMinSlots));
            Locate(unit, i);
        }
        ++size_;
        slots_[i] = {unit, value};
        return true;
    }
    bool Erase(std::uint32_t unit) noexcept {
        std::size_t i = 0;
        if (!Holds(unit, i)) return false;
        EraseAt(i);
        return true;
    }
    // Removes the unit and gives its value: true when it was there.
    bool Take(std::uint32_t unit, TValue& value) noexcept {
        std::size_t i = 0;
        if (!Holds(unit, i)) return false;
        value = slots_[i].Value;
        EraseAt(i);
        return true;
    }
    // Removes the unit when it holds that value: true when it was removed.
    bool EraseWithValue(std::uint32_t unit, TValue value) noexcept {
        std::size_t i = 0;
        if (!Holds(unit, i) || !(slots_[i].Value == value)) return false;
        EraseAt(i);
        return true;
    }
    // Room for entries at a quarter of the slots or less (short probes, short shifts on
    // erasure) for a table that holds about that many entries all the time.
    void Reserve(std::size_t entries) {
        const std::size_t wanted = std::bit_ceil(std::max(entries * 4, kMinSlots));
        if (slots_.size() < wanted) Rehash(wanted);
    }
    // Removes every entry and frees the storage.
    void Clear() noexcept {
        slots_.clear();
        slots_.shrink_to_fit();
        size_ = 0;
    }
    // Removes every entry; a small table keeps its storage for the entries that follow.
    void RemoveAll() noexcept {
        if (slots_.size() > kMaxKeptSlots) {
            Clear();
            return;
        }
        // Erasure shifts entries back and leaves no marks: with no entry every slot is empty.
        if (size_ == 0) return;
        std::fill(slots_.begin(), slots_.end(), TEntry{});
        size_ = 0;
    }
    std::size_t Size() const noexcept { return size_; }
    std::size_t SlotCount() const noexcept { return slots_.size(); }
    // Calls f(unit, value) for every entry, in no particular order.
    template <class F>
    void ForEach(F&& f) const {
        for (const TEntry& entry : slots_) {
            if (entry.Unit != 0) f(entry.Unit, entry.Value);
        }
    }

  private:
    struct TEntry {
        std::uint32_t Unit = 0;
        TValue Value{};
    };
    static constexpr std::size_t kMinSlots = 64;
    // RemoveAll keeps no more slots than this (a table emptied again and again stays cheap to
    // empty; a large one gives its memory back).
    static constexpr std::size_t kMaxKeptSlots = 4096;
    std::size_t Home(std::uint32_t unit) const noexcept {
        return static_cast<std::size_t>((std::uint64_t{unit} * 0x9E3779B97F4A7C15ull) >> 32) &
               (slots_.size() - 1);
    }
    // At most three quarters full, so that every probe ends at an empty slot soon.
    bool HasRoomForOneMore() const noexcept { return (size_ + 1) * 4 <= slots_.size() * 3; }
    // True and the unit's slot, or false and the empty slot that ends its probe (none: the
    // table has no slots).
    bool Locate(std::uint32_t unit, std::size_t& at) const {
        VELANTRISK_ASSERT(unit != 0, "unit 0 is never a key");
        if (slots_.empty()) return false;
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = Home(unit);
        while (slots_[i].Unit != 0) {
            if (slots_[i].Unit == unit) {
                at = i;
                return true;
            }
            i = (i + 1) & mask;
        }
        at = i;
        return false;
    }
    // The unit's slot (no probe for a key that cannot be there: unit 0, an empty table).
    bool Holds(std::uint32_t unit, std::size_t& at) const noexcept {
        if (size_ == 0 || unit == 0) return false;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Home(unit);; i = (i + 1) & mask) {
            if (slots_[i].Unit == unit) {
                at = i;
                return true;
            }
            if (slots_[i].Unit == 0) return false;
        }
    }
    // Empties slot i. Backward shift: later entries of its run move up into the hole when their
    // home allows, so that every probe still reaches its unit.
    void EraseAt(std::size_t i) noexcept {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t j = (i + 1) & mask; slots_[j].Unit != 0; j = (j + 1) & mask) {
            const std::size_t home = Home(slots_[j].Unit);
            const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = {};
        --size_;
    }
    // Moves every entry into count slots (a power of two); the table is unchanged on failure.
    void Rehash(std::size_t count) {
        std::vector<TEntry> old(count);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const TEntry& entry : old) {
            if (entry.Unit == 0) continue;
            std::size_t i = Home(entry.Unit);
            while (slots_[i].Unit != 0) i = (i + 1) & mask;
            slots_[i] = entry;
        }
    }

    std::vector<TEntry> slots_;
    std::size_t size_ = 0;
};

// Unit number -> 32-bit value.
using TUnitMap = TUnitTable<std::uint32_t>;

// Bytes counted for the bookkeeping of one buffer in the buffer limit (the buffer object, its
// chain links and its hash entry).
inline constexpr std::uint32_t kBufferBookkeepingSize = 64;
// A write-back run is split into writes of at most this many bytes (at least one unit each).
inline constexpr std::uint32_t kMaxWriteBackBytes = 1024 * 1024;
// The dirty units a cache whose owner batches its write-backs (BatchesWriteBack) keeps before an
// eviction writes them back: as many as a transaction keeps in memory before it spills.
inline constexpr std::size_t kWriteBackBatch = 1024;
// Which way a caller reads units next, for read-ahead.
enum class TReadAheadDirection : std::uint8_t {
    None = 0,
    Forward = 1,
    Backward = 2,
};

// What the table files ask of the cursor that drives them: the storage layer's whole view of a
// cursor. The cursor layer implements it; storage objects that belong to a cursor (a BLOB
// buffer, a record event) hold it through this interface and never name the cursor's own type.
class TFileCursor {
  public:
    virtual ~TFileCursor() = default;
    // How many records the cursor will read next in the direction, the one asked for included.
    virtual std::int32_t RecordsToReadAhead(TReadAheadDirection direction) = 0;
    // How many BLOB blocks the cursor still needs for the value it reads.
    virtual std::int32_t BlobBlocksNeeded() = 0;
    // One line of a verify or repair log (CP1252).
    virtual void LogMessage(std::string_view line) = 0;
    // Inserts the word keys the table holds back for the text index (TDataTable's
    // PendingWordKeys); only a cursor that leaves such keys there needs it.
    virtual void SettlePendingWordKeys() {}
};

// What a buffered file asks of the table object that owns it (TDataTable).
class TTableFileOwner {
  public:
    virtual ~TTableFileOwner() = default;
    // The table's name as messages show it, and the database's name.
    virtual std::string_view TableDisplayName() const = 0;
    virtual std::string_view DatabaseName() const = 0;
    virtual bool InTransaction() const = 0;
    // Nothing is written back while this holds (a transaction; an exclusive cursor's write,
    // TDataTable::BeginHeldWrite): a full cache grows instead of evicting dirty units.
    virtual bool HoldsWriteBack() const { return InTransaction(); }
    // Each write-back waits for the table's journal to reach the disk (an exclusive table whose
    // write-backs flush): the caches keep up to kWriteBackBatch dirty units, growing past their
    // limit, before an eviction writes them back, so that such waits come once per batch rather
    // than whenever the dirty units fill the cache.
    virtual bool BatchesWriteBack() const { return false; }
    virtual bool IsExclusive() const = 0;
    // Something was written since the table's files were last flushed to the disk.
    virtual bool HasUnflushedWrites() const = 0;
    virtual void MarkWritten() = 0;
    // Every write-back flushes (the session's ForceBufferFlush, or the table's own reasons).
    virtual bool ForceBufferFlush() const = 0;
    // Session settings.
    virtual bool StrictChangeDetection() const = 0;
    // Takes the table read lock on a cache miss; true when another process changed the table
    // and every cache of its files was dropped.
    virtual bool ReadLockForMiss() = 0;
    // True when ReadLockForMiss would do nothing now: the table's read lock (or one that
    // covers it) is held, or the table takes no such lock.
    virtual bool ReadLockHeld() const { return false; }
    // The table cipher, keyed by the table's password, on one buffer.
    virtual bool IsEncrypted() const = 0;
    virtual void EncryptBuffer(std::uint8_t* buffer, std::size_t count) = 0;
    virtual void DecryptBuffer(std::uint8_t* buffer, std::size_t count) = 0;
    // On open of an encrypted table: adopts the password whose check value is the stored one
    // (asking the session's password event); KESTRA_NOTSUFFTABLERIGHTS when there is none.
    // An owner without passwords refuses every encrypted table.
    virtual void CheckPassword(const TMD5Digest& storedCheckValue);
};

// ---- TEngineFile ----

class TEngineFile;

// Told before every write at an offset of the files it guards (the commit journal).
class TWriteGuard {
  public:
    virtual ~TWriteGuard() = default;
    // Raises when the write must not happen.
    virtual void BeforeWrite(TEngineFile& file, std::int64_t offset, std::int32_t n) = 0;
    // Before the file is cut at size; raises when the cut must not happen.
    virtual void BeforeTruncate(TEngineFile& file, std::int64_t size) = 0;
    // Before a run of writes at these offsets and counts (told once, then each write again).
    virtual void BeforeWrites(TEngineFile& file,
                              const std::vector<std::pair<std::int64_t, std::int32_t>>& ranges) = 0;
};

class TEngineFile {
  public:
    explicit TEngineFile(TDataEngine& engine);
    virtual ~TEngineFile();
    TEngineFile(const TEngineFile&) = delete;
    TEngineFile& operator=(const TEngineFile&) = delete;

    // The name used in messages (the full file name here; the table files give the table's).
    virtual std::string GetFileName() const;
    // Opens the existing file: KESTRA_OSENOENT when it is missing, else the registry's error.
    virtual void Open();
    virtual void Close();
    // TEngineFile's own Open with the guard attached to the shared file over the prefix
    // (AddCutGuardOverPrefix; in the same hold as the retake when a kept descriptor serves),
    // and its own Close with the guard detached first (RemoveCutGuard; in the close's hold).
    void OpenAttaching(TCutGuard* guard, std::int64_t uncutPrefix);
    void CloseDetaching(TCutGuard* guard);
    // Creates (or truncates) the file and opens it.
    virtual void CreateFile();
    virtual void DeleteFile();
    virtual void RenameFile(std::string_view newName);
    // The open file, made by CreateFile under a fresh name, takes newName (PublishEngineFile;
    // leftover as there).
    void PublishAs(std::string_view newName, const std::function<bool()>& leftover = {});
    // Whole-file copies: plain at level 0, compressed at 1 - 9.
    virtual void CopyToFile(std::string_view targetName, int level, const TCopyProgress& progress);
    virtual void CopyFromFile(std::string_view sourceName, const TCopyProgress& progress);
    virtual void CopyToEngineFile(TEngineFile& other);
    virtual void CopyFromEngineFile(TEngineFile& other, std::int64_t length);
    virtual void SkipCopiedData(TEngineFile& other, std::int64_t length);
    // Reads at the handle's position; a count other than n raises KESTRA_READERR unless short
    // reads are allowed. Returns the count.
    virtual std::int32_t Read(void* area, std::int32_t n, bool allowShort);
    // A count other than n raises KESTRA_WRITEERR; n = 0 truncates at the position.
    virtual void Write(const void* area, std::int32_t n);
    // Truncates the file at `size` (the handle left there): Seek and Write(nullptr, 0) in one
    // hold of the file, without that write's asking where the handle stands.
    void CutAt(std::int64_t size);
    virtual void Flush();
    // Something was written through this file (a write, a cut, a copy in) since its last
    // successful flush: a file that was not changed needs no flush.
    bool WrittenSinceFlush() const noexcept { return writtenSinceFlush_; }

    // Origin kSeekFromBeginning / kSeekFromCurrent / kSeekFromEnd; the new position (0 when no
    // file is attached, -1 when the seek failed).
    std::int64_t Seek(int origin, std::int64_t offset);
    // The file's size; the position is kept.
    std::int64_t GetSize();
    bool LockBytes(bool lock, std::int64_t length, std::int64_t offset);
    // Releases the byte locks that together cover [offset, offset + length) (UnlockRangeRun).
    bool UnlockByteRun(std::int64_t length, std::int64_t offset);
    bool Exists();
    // The shared file's critical section, held around a seek and the read or write after it.
    void BeginAccess();
    void EndAccess();

    // While kept, every write at an offset (WriteAt: units, headers, descriptors) first keeps
    // the bytes it overwrites that the file held when keeping started; RestoreOverwritten
    // writes them back, newest first, and cuts the file to its size at the start, so the file
    // is again what it was. StopKeeping forgets what was kept.
    void KeepOverwritten();
    void RestoreOverwritten();
    void StopKeeping() noexcept;
    bool KeepingOverwritten() const noexcept { return keeping_; }
    // The guard told before every write at an offset (none: nullptr).
    void SetWriteGuard(TWriteGuard* guard) noexcept { guard_ = guard; }
    // Reads and writes at an offset past the guard and the keeping of overwritten bytes: the
    // journal's own reads and its replay.
    std::int32_t ReadRaw(std::int64_t offset, void* area, std::int32_t n, bool allowShort) {
        return ReadAt(offset, area, n, allowShort);
    }
    void WriteRaw(std::int64_t offset, const void* area, std::int32_t n);

    // Properties.
    TDataEngine& Engine() const noexcept { return engine_; }
    const platform::ShortString& FileName() const noexcept { return fileName_; }
    // A full name longer than a short string holds raises KESTRA_NAMETOOLONG naming it; the
    // name is never cut into another file's name.
    void SetFileName(std::string_view name);
    bool InMemory = false;
    bool Exclusive = false;
    // Asked on open; true on return when the file could only be opened for reading.
    bool ReadOnly = false;
    bool Temporary = false;
    bool Hidden = false;
    // A shared read-write open whose descriptor may outlive its last close and serve the next
    // open of the name after a check (TEngineFileMode::KeepDescriptor).
    bool KeepDescriptor = false;
    bool ReadOnlyAttribute() const noexcept { return readOnlyAttribute_; }
    bool IsOpen() const noexcept { return open_; }
    // The last Open took the descriptor kept after the file's last close, and nobody wrote to
    // the file, changed its length or its status meanwhile (TBaseFile::RetakenUntouched).
    bool ReopenedUntouched() const noexcept { return reopenedUntouched_; }
    THandleId HandleId() const noexcept { return handle_; }
    TBaseFile* SharedFile() const noexcept { return file_; }
    // The shared file's count of writes (TBaseFile::WriteSerial); 0 while closed.
    std::uint64_t FileWriteSerial() const noexcept {
        return file_ != nullptr ? file_->WriteSerial() : 0;
    }
    TWriteGuard* WriteGuard() const noexcept { return guard_; }

  protected:
    // Raises the code naming this file and its database.
    [[noreturn]] void RaiseFileError(TEngineErrorCode code) const;
    // The database named in errors (none for a plain engine file).
    virtual std::string ErrorDatabaseName() const { return {}; }
    // Seek to offset and read or write under BeginAccess.
    // Without mapped, by a positioned read even where the file's mapping could answer.
    std::int32_t ReadAt(std::int64_t offset, void* area, std::int32_t n, bool allowShort,
                        bool mapped = true);
    // ReadAt's read of all n bytes where it takes no call of the system (TBaseFile's
    // ReadAtFromMemory); false when the caller must read through ReadAt.
    bool ReadFromMemory(std::int64_t offset, void* area, std::int32_t n) {
        return file_ != nullptr && file_->ReadAtFromMemory(handle_, offset, area, n);
    }
    // ReadFromMemory of only the stretches of the bytes from offset on, each to its own offset
    // in target.
    bool ReadUnitsPartsFromMemory(std::int64_t offset, std::span<const TUnitBytes> parts,
                                  const TUnitRun& run, std::uint8_t* target) {
        return file_ != nullptr &&
               file_->ReadUnitsPartsAtFromMemory(handle_, offset, parts, run, target);
    }
    bool ReadPartsFromMemory(std::int64_t offset, std::span<const TUnitBytes> parts,
                             std::uint8_t* target) {
        return file_ != nullptr && file_->ReadPartsAtFromMemory(handle_, offset, parts, target);
    }
    // TBaseFile::PrefetchFromMemory: a hint, nothing read.
    void PrefetchFromMemory(std::span<const std::int64_t> offsets,
                            std::span<const TUnitBytes> parts) {
        if (file_ != nullptr) file_->PrefetchFromMemory(offsets, parts);
    }
    void WriteAt(std::int64_t offset, const void* area, std::int32_t n);
    // A file on disk, which WriteAtFrom can write.
    bool TakesCopies() const noexcept { return file_ != nullptr && !file_->InMemory(); }
    // WriteAt of n bytes read from the operating-system file source at sourceOffset (copied
    // inside the kernel where it can).
    void WriteAtFrom(std::int64_t offset, TOSHandle source, std::int64_t sourceOffset,
                     std::int32_t n);

  private:
    void RaiseRegistryResult(std::int32_t result) const;
    void KeepBeforeWrite(std::int64_t offset, std::int32_t n);
    // Write's part after the guard: the bytes (none: the cut) put at the handle's position.
    void PutAtPosition(const void* area, std::int32_t n);

    TDataEngine& engine_;
    TBaseFile* file_ = nullptr;
    platform::ShortString fileName_;
    THandleId handle_ = 0;
    bool readOnlyAttribute_ = false;
    bool open_ = false;
    bool reopenedUntouched_ = false;
    bool writtenSinceFlush_ = false;
    // What the writes overwrote while kept: the bytes end to end, and per write its offset and
    // count; the file's size when keeping started.
    TWriteGuard* guard_ = nullptr;
    bool keeping_ = false;
    std::int64_t keptSize_ = 0;
    std::vector<std::uint8_t> keptBytes_;
    struct TKeptRange {
        std::int64_t Offset = 0;
        std::int32_t Count = 0;
    };
    std::vector<TKeptRange> keptRanges_;
};

// Test hook: when set, called after every successful write (with its file offset and byte count)
// and every successful flush (offset kTracedFlush) of an engine file, in the order they happen.
// Lets tests check what reaches the disk before what. Empty clears it.
inline constexpr std::int64_t kTracedFlush = -1;
using TEngineFileTrace =
    std::function<void(std::string_view fileName, std::int64_t offset, std::int32_t count)>;
void SetEngineFileTrace(TEngineFileTrace trace);

// The dirty units a batching owner's cache keeps before an eviction writes them back
// (kWriteBackBatch). Test hook: SetWriteBackBatch sets it (0 puts kWriteBackBatch back), so that
// a test with small caches meets those write-backs; process-wide.
std::size_t WriteBackBatch() noexcept;
void SetWriteBackBatch(std::size_t units) noexcept;

// Holds BeginAccess / EndAccess for a scope.
class TEngineFileAccess {
  public:
    explicit TEngineFileAccess(TEngineFile& file) : file_(file) { file_.BeginAccess(); }
    ~TEngineFileAccess() { file_.EndAccess(); }
    TEngineFileAccess(const TEngineFileAccess&) = delete;
    TEngineFileAccess& operator=(const TEngineFileAccess&) = delete;

  private:
    TEngineFile& file_;
};

// ---- TBuffer ----

class TBuffer {
  public:
    // Sizes the data area to the file's in-memory unit size, zero-filled.
    explicit TBuffer(TBufferedFile& file);
    // Holds room for the file's in-memory unit size with an empty data area: nothing is
    // zero-filled until a size takes the bytes in (for a buffer that is emptied at once).
    struct TEmptyData {};
    TBuffer(TBufferedFile& file, TEmptyData);
    virtual ~TBuffer();
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    // Copies unit number, dirty flag and data from another buffer.
    virtual void Assign(const TBuffer& other);
    // Copies n bytes in at offset and marks the buffer dirty (bounds-checked: RaiseCorrupt).
    virtual void SetData(std::uint32_t offset, const void* source, std::uint32_t n);
    virtual void GetData(std::uint32_t offset, void* target, std::uint32_t n) const;
    // Zero-fills the data and marks it clean; the index slot is for index pages. A buffer taken
    // for a unit read from the file keeps its old bytes (LoadFromDisk overwrites them).
    virtual void Clear(int indexSlot);
    // A standalone buffer (never a cached unit) taken again for a new use of the same file:
    // cleared (Clear) and of no unit, as a buffer just made for the file is.
    void ClearAsNew(int indexSlot);
    // Takes a unit image (disk unit size) read from the file; may change the image in place.
    // Clears the dirty flag.
    virtual void LoadFromDisk(std::uint8_t* image);
    // Produces the unit image to be written (disk unit size). Clears the dirty flag.
    virtual void SaveToDisk(std::uint8_t* image);
    virtual bool SameAs(const TBuffer& other) const;
    virtual bool SameData(const void* area, std::uint32_t n) const;

    std::uint8_t* Data() noexcept { return data_.get(); }
    const std::uint8_t* Data() const noexcept { return data_.get(); }
    std::uint32_t DataSize() const noexcept { return dataSize_; }
    std::uint32_t AllocatedSize() const noexcept { return allocated_; }
    // Never shrinks the area: a larger size reallocates and zero-fills the new part.
    void SetDataSize(std::uint32_t size);
    // SetDataSize for a caller that writes every byte of the new size at once: nothing is filled.
    void SetDataSizeForOverwrite(std::uint32_t size);

    bool Dirty() const noexcept { return dirty_; }
    // Marks the data changed (registers a cached buffer for the next write-back; a buffer
    // outside the cache only takes the flag). While held images are open, a cached unit must
    // have been kept first (WillChange); the Debug build checks it.
    void MarkDirty();
    // MarkDirty for a caller that changed the unit only through the buffer's own changes
    // (each keeps the unit for held images first): while held images are open, a cached unit
    // none of them kept was not changed, and its mark stays as it is.
    void MarkDirtyAfterChanges();
    // Takes back the dirty mark of a change that left the bytes as they were: a cached buffer
    // that was clean when the change began (so its bytes were the file's) and whose first n
    // bytes equal before (its bytes then) is clean again and leaves the write-back list, so
    // that nothing is written or journalled for it. True when so; nothing changes otherwise.
    bool MarkCleanWhenUnchanged(const void* before, std::uint32_t n);
    // The buffer is one of the file's cached units (not a standalone copy, not stale).
    bool Cached() const noexcept { return cached_; }
    std::uint16_t PinCount() const noexcept { return pins_; }
    std::uint32_t UnitNumber() const noexcept { return unit_; }
    // Dropped from the cache while pinned: freed at its last release.
    bool Stale() const noexcept { return stale_; }
    TBufferedFile& File() const noexcept { return file_; }

  protected:
    void MarkClean() noexcept { dirty_ = false; }
    // Before the bytes or the fields of a cached unit change while held images are open: its
    // image is kept unless it was already (TBufferedFile::OpenHeldImages). Every change goes
    // through one of these first; WillChangeBytes keeps only n <= 8 bytes from offset of the
    // data, for a change of those bytes alone.
    void WillChange();
    void WillChangeBytes(std::uint32_t offset, std::uint32_t n);
    // Before an entry is inserted as entry position (index pages): only its place is kept, and
    // TakeBackInsertedEntry removes it again.
    void WillInsertEntry(std::uint32_t position);
    virtual void TakeBackInsertedEntry(std::uint32_t /*position*/) {}

  private:
    friend class TBufferedFile;
    TBufferedFile& file_;
    // The held images' serial under which this unit was kept whole (or registered as clean or
    // appended), and the one under which some of its bytes were kept (WillChangeBytes).
    std::uint64_t heldMark_ = 0;
    std::uint64_t heldBytesMark_ = 0;
    bool dirty_ = false;
    bool stale_ = false;
    bool cached_ = false;       // set while the file's cache owns the buffer
    bool inDirtyList_ = false;  // only ever set while cached_
    bool parked_ = false;       // in the parked chain instead of the MRU chain
    bool keepData_ = false;     // Clear leaves the data (set by ObtainBuffer for a read)
    bool protected_ = false;    // in a protected chain
    bool repeated_ = false;     // protected: in the chain of units that came back repeatedly
    bool referenced_ = false;   // asked for since it entered the cache (not only read ahead)
    // lastUse_ is the remembered last use of the unit before it was replaced (not yet asked for
    // since it came back): its first use is a return.
    bool remembered_ = false;
    std::uint8_t returns_ = 0;   // times the unit came back after a while (at most 2)
    // Lookups that used it while it was dirty since it was last written (at most 255): a unit
    // that keeps being used while dirty is one every change passes through (an index's upper
    // pages, the page an ascending key's appends reach).
    std::uint8_t dirtyUses_ = 0;
    std::uint32_t lastUse_ = 0;  // the file's use clock at its last use (or its load)
    std::uint32_t loadSerial_ = 0;  // the load that brought it in (or moved it in its window)
    std::uint16_t pins_ = 0;
    std::uint32_t unit_ = 0;
    std::uint32_t dirtyIndex_ = 0;  // its place in the write-back list while inDirtyList_
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint32_t allocated_ = 0;
    std::uint32_t dataSize_ = 0;
    TBuffer* next_ = nullptr;  // towards the MRU tail (the parked chain's newest end)
    TBuffer* prev_ = nullptr;  // towards the MRU head (the parked chain's oldest end)
};

// ---- TBufferedFile ----

struct TCacheStatistics {
    std::uint64_t Hits = 0;
    std::uint64_t Misses = 0;
    std::uint64_t Reads = 0;
    std::uint64_t BytesRead = 0;
    std::uint64_t Writes = 0;
};

class TBufferedFile : public TEngineFile {
  public:
    TBufferedFile(TDataEngine& engine, TTableFileOwner* owner);
    ~TBufferedFile() override;

    // Opens only when not open yet.
    void Open() override;
    // Drops all buffers, then closes.
    void Close() override;
    // Closes, keeping the buffers, the header and the descriptors in memory for
    // ReopenKeepingBuffers (only with nothing unwritten in them); the guard detached from the
    // shared file as the close goes (CloseDetaching).
    void CloseKeepingBuffers(TCutGuard* guard) { TEngineFile::CloseDetaching(guard); }
    // Opens the file again without reading anything: the buffers, header and descriptors kept
    // by CloseKeepingBuffers serve as they are. The caller uses them only when the file was
    // ReopenedUntouched and its table's headers are still the ones on disk. The guard is
    // attached over the prefix as the open goes (OpenAttaching; to the open file when it is
    // open already).
    void ReopenKeepingBuffers(TCutGuard* guard, std::int64_t uncutPrefix) {
        if (!IsOpen()) {
            TEngineFile::OpenAttaching(guard, uncutPrefix);
        } else if (guard != nullptr && SharedFile() != nullptr) {
            SharedFile()->AddCutGuardOverPrefix(guard, uncutPrefix);
        }
    }

    // ---- What the three table files fill in ----
    virtual std::unique_ptr<TBuffer> NewBuffer() = 0;
    [[noreturn]] virtual void RaiseCorrupt() = 0;
    // Before a unit is appended; raises KESTRA_TABLEFULL.
    virtual void CheckCanGrow() = 0;
    // Next unit number + 1, header marked changed.
    virtual void UnitAppended() = 0;
    virtual std::uint32_t GetMaxBuffers() = 0;
    virtual std::uint32_t GetMaxReadAhead() { return 1; }
    virtual std::uint32_t GetDiskUnitSize() const = 0;
    virtual std::uint32_t GetUnitDataSize() const = 0;
    virtual std::int64_t GetUnitAreaStart() const = 0;
    virtual std::uint32_t GetUnitCount() const = 0;
    virtual std::uint32_t GetChangeCount() const = 0;
    virtual std::uint32_t GetMruProbeCount() const = 0;
    virtual std::uint32_t GetGrowthStep() const = 0;
    // Whether a transaction's spilled units go to a spill file beside a file on disk (see
    // spillFile_); a file whose spilled units are taken back again and again keeps them in
    // memory.
    virtual bool SpillsToFile() const { return true; }
    // Units to read on a miss (1 here).
    virtual std::int32_t GetReadAheadCount(TFileCursor* cursor, TReadAheadDirection direction);
    // Clears the counters, sizes the cache to GetMaxBuffers and the read-ahead limit.
    virtual void ResetStatistics();
    virtual void ReadHeader() = 0;
    virtual bool WriteHeader(bool force) = 0;
    virtual void MarkHeaderChanged() = 0;
    // Truncates the file at the unit area start (subclasses then reset their header).
    virtual void Empty();
    virtual void VerifyHeader() = 0;
    virtual bool RepairHeader(TFileCursor* cursor, bool verifyOnly) = 0;
    // Re-reads the header; true when its change counter moved.
    virtual bool RefreshHeader() = 0;

    // ---- The cache ----

    // The buffer of unit n (1 to the unit count), pinned. A unit past the count is never
    // appended here: it is treated as a miss (so a change by another process is noticed) and
    // otherwise raises KESTRA_READERR (a unit number 0 raises the file's corrupt error). False (and
    // no buffer) when the miss revealed that another process changed the table and every cache was
    // dropped: the caller starts its operation again. known: the buffer PeekBuffer(n) just gave
    // (nothing done to the cache since), which spares the lookup; nullptr to look it up.
    bool GetCachedUnit(TFileCursor* cursor, int indexSlot, TBuffer*& buffer,
                       TReadAheadDirection direction, bool readAheadAllowed, std::uint32_t n,
                       TBuffer* known = nullptr);
    // Reads up to count units from n on in one read past the cache into area (their images as
    // the file holds them: not deciphered, not checked, no buffer made): the run stops before
    // the first unit a buffer or a spilled image holds (that one is newer or already read) and
    // at the unit count. got receives the units read whole: 0 when unit n is cached or the file
    // ends before it (the caller takes it through GetCachedUnit). The same change check as a
    // miss: false (nothing read) when another process changed the table and every cache was
    // dropped.
    bool ReadUncachedRun(std::uint32_t n, std::uint32_t count, std::vector<std::uint8_t>& area,
                         std::uint32_t& got);
    // Copies unit n's image as the file holds it (not deciphered, a disk unit's size) straight
    // into target, past the cache: for a reader that wants the unit's bytes once and keeps
    // them itself, so that a walk larger than the cache neither turns the cache over nor copies
    // each unit twice. Only a unit the cache holds neither as a buffer nor spilled (a buffer
    // may hold this process's newer bytes), that was not replaced or read past the cache
    // lately (a unit that comes back is loaded, so that the cache keeps it as a lookup would),
    // while the miss's change check has nothing to do (the owner's ReadLockHeld: the check
    // was made when the lock was taken) and the file gives it without a call of the system
    // (TEngineFile::ReadFromMemory). False (nothing to rely on in target) otherwise: the
    // caller takes the unit through GetCachedUnit. The read counts as a miss and a use, and
    // the unit is remembered as read once: when it comes back soon, the lookup that loads it
    // counts its use as the use after this one.
    bool ReadUnitPastCache(std::uint32_t n, std::uint8_t* target);
    // The same read of only the given stretches of the unit, each to its own place in target
    // (the rest of target left as it is): for a reader that needs a few fields of a record. A
    // unit read past the cache lately is read past it again (a load of the whole unit costs
    // more than the stretches).
    bool ReadUnitPastCache(std::uint32_t n, std::uint8_t* target,
                           std::span<const TUnitBytes> parts);
    // The same stretches of up to count units from n on, unit i's at target + i x stride, past
    // the cache under one hold of the file (the checks as above, made once): the units read,
    // which stop before the first one the cache holds and at the unit count; 0 when none
    // (nothing to rely on in target). A unit read is neither counted nor remembered: the
    // reader takes each unit it uses with TakeUnitReadPast, while UnitReadablePast holds and
    // FileWriteSerial stands where it stood before the read.
    std::uint32_t ReadUnitsPastCache(std::uint32_t n, std::uint32_t count, std::uint8_t* target,
                                     std::size_t stride, std::span<const TUnitBytes> parts);
    // Asks for the stretches of the units (each one of the file's) to be fetched from the file's
    // memory ahead of reads past the cache soon after: a hint, nothing read, counted or
    // remembered, whatever the cache holds.
    void PrefetchUnits(std::span<const std::uint32_t> units, std::span<const TUnitBytes> parts);
    // Whether the cache holds unit n neither as a buffer nor spilled (its bytes are the file's).
    bool UnitReadablePast(std::uint32_t n) const {
        return PeekBuffer(n) == nullptr && (spilled_.Size() == 0 || spilled_.Find(n) == nullptr);
    }
    // Counts and remembers unit n's bytes read past the cache as ReadUnitPastCache does.
    void TakeUnitReadPast(std::uint32_t n, std::uint64_t bytes) {
        ++stats_.Misses;
        ++stats_.Reads;
        stats_.BytesRead += bytes;
        RememberReadPast(n);
    }
    // Reads into the cache, at once, units of the list that it holds neither as buffers nor
    // spilled: in unit order, each run of consecutive units in one read, after the one change
    // check a miss makes. For a walk that knows the scattered units it visits next, in the
    // order it visits them: the first is the unit it needs now and is always read; the others
    // only as far as the cache has room for units nobody asked for yet (ReadAheadRoom, the
    // first one's buffer taken first). Units read together this way save the change check, not
    // reads, so they never replace a repeated walk's protected units. The caller keeps the list
    // within the read-ahead limit, so that they stay cached together. The list is reordered in
    // place; unit 0, repeats and units past the count are passed over. False (nothing read)
    // when the check revealed another process's change and every cache was dropped.
    bool LoadUnits(int indexSlot, std::span<std::uint32_t> units);
    // Appends unit count + 1: a cleared buffer, pinned and marked dirty, so that the unit
    // reaches the file even when nobody changes it. Raises what CheckCanGrow raises.
    TBuffer* AppendUnit(int indexSlot);
    // Pin count - 1 (not below 0); nullptr allowed. A stale buffer is freed at its last release.
    void ReleaseBuffer(TBuffer* buffer) {
        if (buffer == nullptr) return;
        if (buffer->pins_ > 0) --buffer->pins_;
        // Dropping a pin changes nothing the invariants look at, unless it frees a stale buffer
        // (the reads of a walk release a buffer per record: a check each time would dominate
        // them).
        if (buffer->stale_ && buffer->pins_ == 0) FreeStaleBuffer(buffer);
    }
    // Frees every buffer (dirty or not); pinned ones become stale and are freed at release.
    void DropAllBuffers();
    // Frees least recently used clean unpinned buffers until the count is within the limit.
    void TrimBuffers();
    // After another process changed the table, or on rollback: drops every buffer, then trims
    // and re-reads the header when asked.
    void DiscardBuffers(bool trim, bool rereadHeader);
    // Writes the dirty buffers in runs; true when anything was written. keepChanging (an
    // eviction that makes room): some of the units changed again and again stay dirty (see
    // KeepChangingUnits).
    bool WriteBackDirty(bool evicting, bool keepChanging = false);
    // Before a stretch that writes nothing back (HoldsWriteBack): when dirty units fill the
    // cache, or a stretch before grew it past its limit, the dirty units are written back
    // (evicting) and the cache trimmed to its limit, so that the stretch finds room.
    void MakeRoomForHeldWrites();
    // Each unit the next write-back (not evicting) would write: its file offset and byte count.
    void ForEachPendingUnit(const std::function<void(std::int64_t offset, std::int32_t n)>& visit);
    // Whether ForEachPendingUnit would visit any unit.
    bool HasPendingUnits() const noexcept;
    // ---- The images of an exclusive table's write ----
    // From OpenHeldImages to CloseHeldImages (a write of an exclusive table, which writes
    // nothing back meanwhile: TDataTable::BeginHeldWrite) the cache keeps, for each cached unit,
    // what it held before the write changed it, and the header as it was at the opening.
    // RestoreHeldImages puts them back: the cache and the header are again what they were at
    // the opening (or at the last restore), the units appended since are gone and the units
    // that were clean then are dropped (their bytes are the file's). False, changing nothing,
    // when a unit kept is no longer cached (never while nothing is written back). The images
    // stay open after a restore.
    void OpenHeldImages();
    void CloseHeldImages() noexcept;
    bool RestoreHeldImages() noexcept;
    // Whether RestoreHeldImages would put everything back now.
    bool HeldImagesRestorable() const noexcept;
    bool HeldImagesOpen() const noexcept { return heldSerial_ != 0; }

    // Unit area start + unit count x disk unit size.
    std::int64_t GetFileEnd() const;
    // The whole units the file holds on disk now (units appended in the cache since the last
    // write-back are not among them).
    std::uint32_t UnitsOnDisk();

    TTableFileOwner* Owner() const noexcept { return owner_; }
    void SetOwner(TTableFileOwner* owner) noexcept { owner_ = owner; }
    const TCacheStatistics& Statistics() const noexcept { return stats_; }
    // True while spilled units are kept in a spill file (see spillFile_).
    bool SpillsIntoFile() const noexcept { return spillFile_.IsOpen(); }
    // Cached units: buffers and spilled units.
    std::uint32_t BufferCount() const noexcept {
        return static_cast<std::uint32_t>(buffers_.Size() + spilled_.Size());
    }
    std::uint32_t BufferCapacity() const noexcept { return capacity_; }
    std::uint32_t ReadAheadLimit() const noexcept { return readAheadLimit_; }
    // The cached buffer of unit n without touching the MRU order or pins (nullptr when none).
    TBuffer* PeekBuffer(std::uint32_t n) const {
        TBuffer* const* found = buffers_.Find(n);
        return found == nullptr ? nullptr : *found;
    }
    // Buffers dropped while pinned and not yet released.
    std::size_t StaleBufferCount() const noexcept { return stale_.size(); }
    // Units in replacement order, last victim first: the protected units most recent first,
    // then the units used once most recent first, then the parked ones (for tests and
    // diagnostics).
    std::vector<std::uint32_t> MruOrder() const;
    // The protected units, most recent first.
    std::vector<std::uint32_t> ProtectedUnits() const;
    // Asserts the cache's guarantees: the MRU chain and the hash hold the same buffers, each
    // under its own unit number, none stale; every dirty cached buffer is listed for write-back;
    // every stale buffer is out of the cache and pinned. It walks the whole cache: the Debug
    // build runs it when the cache is dropped (a close), after a rollback, and once every
    // ChangesPerWalk() changes (CheckChange).
    void CheckInvariants() const;
    // What the Debug build checks after each change of the cache: the ends of the chains, the
    // last entry of the write-back list and the counts against the hash; the buffer the change
    // touched (when there is one) in its chain, its hash entry and its write-back entry; and
    // the whole walk once the changes since the last walk reach ChangesPerWalk(). A fault a
    // change leaves in a buffer it did not touch is found by the next walk (or the close).
    void CheckChange(const TBuffer* touched) const;
    // Changes between two whole walks: as many as the cache holds buffers (at least
    // kMinChangesPerWalk), so that the walks cost each change a bounded amount.
    std::size_t ChangesPerWalk() const noexcept {
        return std::max(kMinChangesPerWalk, buffers_.Size() + spilled_.Size() + stale_.size());
    }
    static constexpr std::size_t kMinChangesPerWalk = 64;

  protected:
    // max(1, min(count, size div (unit data size + bookkeeping))); the count alone for size 0.
    std::uint32_t BufferLimit(std::uint32_t sizeSetting, std::uint32_t countSetting) const;
    // Held images: whether a unit is kept when it is first pinned (small units) rather than
    // before its first change (WillChange); and the header kept at the opening and put back.
    virtual bool KeepsHeldImagesAtPin() const { return true; }
    virtual void KeepHeaderForHeldImages() {}
    virtual void PutBackHeldHeader() {}
    std::string ErrorDatabaseName() const override;
    // Owner queries that tolerate a file without owner.
    bool OwnerInTransaction() const { return owner_ != nullptr && owner_->InTransaction(); }
    bool OwnerHoldsWriteBack() const { return owner_ != nullptr && owner_->HoldsWriteBack(); }
    // The owner batches its write-backs and the dirty units have not reached a batch yet.
    bool HoldsDirtyForBatch() const {
        return dirty_.size() < WriteBackBatch() && owner_ != nullptr && owner_->BatchesWriteBack();
    }
    bool OwnerForceBufferFlush() const { return owner_ != nullptr && owner_->ForceBufferFlush(); }
    void OwnerMarkWritten() {
        if (owner_ != nullptr) owner_->MarkWritten();
    }
    std::int64_t UnitOffset(std::uint32_t n) const {
        return GetUnitAreaStart() + static_cast<std::int64_t>(n - 1) * GetDiskUnitSize();
    }

  private:
    friend class TBuffer;
    // Held images: a unit kept whole before its first change (its image, or none when it was
    // clean), only some of its bytes, or only the place of an entry inserted into it.
    void KeepHeldImage(TBuffer& buffer);
    void KeepHeldBytes(TBuffer& buffer, std::uint32_t offset, std::uint32_t n);
    void KeepHeldInsert(TBuffer& buffer, std::uint32_t position);
    // A restore takes the unit out of the cache (a pinned one becomes stale).
    void DropHeldUnit(TBuffer* buffer);
    // Links at the head of the once-used chain (or of its protected chain: by its returns).
    void LinkAtHead(TBuffer* buffer);
    void LinkAtProtectedHead(TBuffer* buffer);
    // Takes the buffer out of its chain (once-used, protected, repeated or parked).
    void Unlink(TBuffer* buffer);
    // To the head of its own chain; a parked buffer goes to the once-used chain's head.
    void MoveToHead(TBuffer* buffer);
    // A use of a cached buffer by a lookup: moves it to the head of its chain, or into the
    // protected chain when it came back (see the replacement at the top). True when a chain
    // changed.
    bool Use(TBuffer* buffer);
    // How many protected buffers the cache keeps at most.
    std::uint32_t ProtectedLimit() const noexcept;
    // A protected unit in repeated use: it came back at least twice and was used within the
    // last kProtectedIdleUses uses per buffer. Units nobody asked for never replace it.
    bool InRepeatedUse(const TBuffer& buffer) const noexcept;
    // How many of wanted units a read-ahead may load besides the unit asked for: free room,
    // clean unpinned units used once and protected ones not in repeated use; with reserve, the
    // unit asked for takes one of them first. A read-ahead never replaces protected units in
    // repeated use for units nobody asked for yet (a cursor's first read at its open would push
    // out a repeated walk's units).
    std::uint32_t ReadAheadRoom(std::uint32_t wanted, std::uint32_t reserve) const;
    static constexpr std::uint32_t kProtectedIdleUses = 4;
    static constexpr std::uint8_t kRepeatedReturns = 2;
    // Remembers the last use and the returns of a replaced unit (one used, or one remembered
    // before and not used since it came back); the buffer of the unit, when it comes back,
    // takes them (and the file forgets them).
    void RememberReplaced(const TBuffer& buffer);
    // Remembers unit n read past the cache, used now (a new use).
    void RememberReadPast(std::uint32_t n);
    void TakeRemembered(TBuffer& buffer);
    // Moves an unpinned dirty buffer from the MRU tail to the parked chain's newest end; spills
    // the oldest parked buffers beyond kMaxParked when asked (inside a transaction).
    void Park(TBuffer* buffer, bool spill);
    // Puts the parked buffers that are clean again behind the MRU tail.
    void ReturnParked();
    // Keeps the oldest parked buffer as its unit image only (see below).
    void Spill(TBuffer* buffer);
    // The spilled unit n back as a cached, dirty buffer (nullptr when n is not spilled).
    TBuffer* TakeBackSpilled(int indexSlot, std::uint32_t n);
    std::uint8_t* SpilledImage(std::uint32_t slot) noexcept;
    // The image of a spilled unit copied into target (a disk unit's size).
    void ReadSpilled(std::uint32_t slot, std::uint8_t* target);
    std::int64_t SpillFileOffset(std::uint32_t slot) const noexcept {
        return static_cast<std::int64_t>(slot) * GetDiskUnitSize();
    }
    struct TWriteItem;
    // A write-back that makes room leaves out of items the units that were used while dirty
    // (they will be changed again soon: written now, they would be written again at the next
    // one), the most recently used first, at most half the cache's limit and never all of
    // items; they go back to the write-back list.
    void KeepChangingUnits(std::vector<TWriteItem>& items);
    // True when items start .. end - 1 are all spilled units whose images lie side by side in
    // unit order (in one slab, or in the spill file).
    bool SpilledRun(const std::vector<TWriteItem>& items, std::size_t start,
                    std::size_t end) const noexcept;
    void DropSpilled() noexcept;
    // Step 7 of the lookup: a clear buffer numbered n, linked at the MRU head and in the hash.
    // For a unit whose image is loaded next (overwritten) the data is not zero-filled first.
    // A unit nobody asked for yet (ahead) never takes the buffer of a protected unit in
    // repeated use: nullptr when only such buffers are left.
    TBuffer* ObtainBuffer(int indexSlot, std::uint32_t n, bool overwritten = false,
                          bool ahead = false);
    // The least recently used clean unpinned unit, outside the load under way: of the once-used
    // chain, else of the protected chain, where units in repeated use come last (ahead: never).
    TBuffer* FindVictim(bool ahead = false);
    // Takes the buffer out of the cache and frees it (keepObject: the caller takes the object).
    void FreeBuffer(TBuffer* buffer, bool keepObject = false);
    // A stale buffer at its last release: off the stale list and freed.
    void FreeStaleBuffer(TBuffer* buffer);
    void AddDirty(TBuffer* buffer);
    void RemoveFromDirtyList(TBuffer* buffer);
    // Reads units n .. n + count - 1 (backward: n - count + 1 .. n) in one read and loads those
    // read whole; returns unit n's buffer (nullptr when it was not loaded). The unit asked for
    // (0: none of them) is always loaded and must be read whole; the others are loaded where
    // they find a buffer (see ObtainBuffer).
    TBuffer* ReadAhead(int indexSlot, std::uint32_t n, std::uint32_t count,
                       TReadAheadDirection direction, std::uint32_t asked);
    bool InReadAheadWindow(std::uint32_t n) const;
    // A buffer brought in (or moved in its window) by the load under way.
    bool InLoad(const TBuffer& buffer) const noexcept {
        return loadActive_ && buffer.loadSerial_ == loadSerial_;
    }
    bool ShortReadsAllowed() const;
    void Pin(TBuffer* buffer);
    // A cached buffer's place: its neighbours lead back to it, its chain's ends, its hash entry
    // and its write-back entry (CheckChange).
    void CheckChained(const TBuffer& buffer) const;
    // The Debug build's check after a change (nothing otherwise).
    void CheckChanged([[maybe_unused]] const TBuffer* touched) const {
#ifndef NDEBUG
        CheckChange(touched);
#endif
    }
    // Changes since the last whole walk (CheckChange).
    mutable std::size_t changesSinceWalk_ = 0;

    TTableFileOwner* owner_;
    std::vector<std::uint8_t> readArea_;
    std::vector<std::uint8_t> writeArea_;
    // One spilled image on its way to or from the spill file.
    std::vector<std::uint8_t> spillImage_;
    // Images of slots spillStageFirst_ .. + spillStageCount_ - 1 not yet written to the spill
    // file: slots handed out one after another are written kSpillStageBytes at a time.
    static constexpr std::size_t kSpillStageBytes = std::size_t{256} << 10;
    std::vector<std::uint8_t> spillStage_;
    std::uint32_t spillStageFirst_ = 0;
    std::uint32_t spillStageCount_ = 0;
    bool InSpillStage(std::uint32_t slot) const noexcept {
        return spillStageCount_ > 0 && slot >= spillStageFirst_ &&
               slot - spillStageFirst_ < spillStageCount_;
    }
    // Writes the staged images to the spill file.
    void WriteSpillStage();
    // The read-ahead window in progress (units first .. last; 0 when none runs).
    std::uint32_t windowFirst_ = 0;
    std::uint32_t windowLast_ = 0;
    // The load under way (a read-ahead, or the runs of LoadUnits together): its buffers carry
    // its serial and are never victims of the same load.
    std::uint32_t loadSerial_ = 0;
    bool loadActive_ = false;
    bool walkLoad_ = false;  // the load is a walk's (LoadUnits): see FindVictim
    // The chain of units used once (head_) and the protected chains: of units that came back
    // once (protectedHead_) and of units that came back repeatedly (repeatedHead_); see the
    // replacement at the top. protectedCount_ counts both. useClock_ counts the lookups that
    // used a unit.
    TBuffer* head_ = nullptr;
    TBuffer* tail_ = nullptr;
    TBuffer* protectedHead_ = nullptr;
    TBuffer* protectedTail_ = nullptr;
    TBuffer* repeatedHead_ = nullptr;
    TBuffer* repeatedTail_ = nullptr;
    std::uint32_t protectedCount_ = 0;
    // The least recently used protected unit (of both chains; nullptr when none).
    TBuffer* OldestProtected() const noexcept;
    std::uint32_t useClock_ = 0;
    // The last use and the returns of recently replaced units: a ring of kReplacedPerBuffer
    // entries per buffer of the limit, whose oldest entry goes first, and unit -> ring entry.
    static constexpr std::uint32_t kReplacedPerBuffer = 3;
    struct TReplaced {
        std::uint32_t Unit = 0;
        std::uint32_t LastUse = 0;
        std::uint8_t Returns = 0;
        bool Past = false;  // read past the cache (ReadUnitPastCache), never held by a buffer
    };
    TUnitMap replaced_;
    std::vector<TReplaced> replacedRing_;
    std::size_t replacedNext_ = 0;
    // The ring's entries from this one on hold nothing (the ring fills from its start), so that
    // a file emptied again and again clears only what it used, whatever its limit.
    std::size_t replacedUsed_ = 0;
    // A dirty buffer cannot be replaced until it is written: by the next write-back (an
    // exclusive table's appends stay dirty until a miss finds no clean buffer or the table is
    // flushed), inside a transaction when the transaction ends. The victim search moves such
    // buffers from the MRU tail into the parked chain (oldest first), so that each is passed
    // over once, not at every miss; a parked buffer that is used again goes back to the MRU
    // head, and the rest return behind the MRU tail, in their order, once they are clean again.
    // Every parked buffer is dirty and unpinned, and older than every buffer in the MRU chain.
    TBuffer* parkedHead_ = nullptr;
    TBuffer* parkedTail_ = nullptr;
    std::uint32_t parkedCount_ = 0;
    // Beyond kMaxParked parked buffers, the oldest ones are kept as their unit images only (the
    // form SaveToDisk gives), side by side in slabs of kSpillSlabBytes (large areas, filled
    // without being cleared first), and their buffer objects go to the spare list: a large
    // transaction's pending unit then costs its image and its map entry (at most 22 bytes). A
    // spilled unit still counts as cached and is older than every parked buffer; a lookup takes
    // it back as a dirty buffer, and the write-back that ends the transaction writes it and lets
    // it go (it is the least recently used, the first a trim would free).
    static constexpr std::uint32_t kMaxParked = 1024;
    static constexpr std::size_t kSpillSlabBytes = std::size_t{2} << 20;
    //
    // A file on disk spills into a nameless file beside it instead of the slabs (slot i at
    // i times the unit size): fresh memory for a large transaction's images costs more than the
    // kernel's file cache does, and the write-back then copies each run of images side by side
    // into the file inside the kernel, with no pass through this process. The nameless file
    // goes with the last spilled unit (and with the process, however it ends); it never holds
    // anything a reader of the table looks at.
    TUnitMap spilled_;  // unit -> image slot
    class TSpillFile {
      public:
        TSpillFile() = default;
        ~TSpillFile() { Close(); }
        TSpillFile(const TSpillFile&) = delete;
        TSpillFile& operator=(const TSpillFile&) = delete;
        bool IsOpen() const noexcept { return handle_ != kInvalidOSHandle; }
        TOSHandle Handle() const noexcept { return handle_; }
        void Open(std::string_view beside) { handle_ = CreateNamelessFile(beside); }
        void Close() noexcept {
            if (handle_ != kInvalidOSHandle) CloseOSFile(handle_);
            handle_ = kInvalidOSHandle;
        }

      private:
        TOSHandle handle_ = kInvalidOSHandle;
    };
    TSpillFile spillFile_;
    std::vector<TLargeArea> spillSlabs_;
    std::vector<std::uint32_t> freeSpillSlots_;
    std::uint32_t spillSlots_ = 0;     // slots handed out so far
    std::uint32_t spillSlabUnits_ = 0;  // images per slab, fixed while units are spilled
    // Buffer objects of spilled units, reused for the next buffers the cache makes (a spilled
    // unit's buffer is followed by a new one at once while a transaction grows the cache), so
    // that neither the object nor its data area is allocated and cleared again; also the
    // unpinned buffers of a dropped cache (DropAllBuffers), for the loads that follow. At most
    // kMaxSpareBuffers; all freed once nothing is spilled any more.
    static constexpr std::size_t kMaxSpareBuffers = 64;
    std::vector<std::unique_ptr<TBuffer>> spare_;
    // Unit number -> its cached buffer (every buffer of the chains, none else).
    TUnitTable<TBuffer*> buffers_;
    std::uint32_t capacity_ = 1;
    std::vector<TBuffer*> dirty_;
    // Write-back scratch: a dirty buffer, or a spilled unit's image slot.
    struct TWriteItem {
        std::uint32_t Unit = 0;
        TBuffer* Buffer = nullptr;
        std::uint32_t Slot = 0;
    };
    std::vector<TWriteItem> writeItems_;
    std::vector<std::pair<std::int64_t, std::int32_t>> guardRanges_;
    std::vector<TBuffer*> stale_;
    TCacheStatistics stats_;
    std::uint32_t readAheadLimit_ = 1;
    // Held images: the serial of the open ones (0: none; never repeats), the unit count at the
    // opening, what was kept in the order it was kept, and the image buffers (the first
    // heldImageCount_ in use, the rest kept for the next write, at most kMaxSpareHeldImages).
    struct THeldChange {
        enum class TKind : std::uint8_t { Image, Clean, Bytes, Inserted };
        TKind Kind = TKind::Clean;
        std::uint8_t Count = 0;
        std::uint32_t Unit = 0;
        // Image: its place in heldImages_; Bytes: their offset in the data; Inserted: the
        // entry's position.
        std::uint32_t At = 0;
        std::array<std::uint8_t, 8> Bytes{};
    };
    static constexpr std::size_t kMaxSpareHeldImages = 64;
    std::uint64_t heldSerial_ = 0;
    std::uint64_t lastHeldSerial_ = 0;
    std::uint32_t heldUnitCount_ = 0;
    std::vector<THeldChange> heldChanges_;
    std::vector<std::unique_ptr<TBuffer>> heldImages_;
    std::size_t heldImageCount_ = 0;
};

inline void TBuffer::WillChange() {
    if (file_.heldSerial_ != 0 && cached_ && heldMark_ != file_.heldSerial_) {
        file_.KeepHeldImage(*this);
    }
}

inline void TBuffer::WillChangeBytes(std::uint32_t offset, std::uint32_t n) {
    if (file_.heldSerial_ != 0 && cached_ && heldMark_ != file_.heldSerial_) {
        file_.KeepHeldBytes(*this, offset, n);
    }
}

inline void TBuffer::WillInsertEntry(std::uint32_t position) {
    if (file_.heldSerial_ != 0 && cached_ && heldMark_ != file_.heldSerial_) {
        file_.KeepHeldInsert(*this, position);
    }
}

// ---- TLinkedUnitFile ----

// The header handling the index and BLOB files share: a header of kFileHeaderSize bytes at
// offset 0 holding the change counter, the next unit number and the head of the free chain
// (THeader is TIndexHeader or TBlobHeader). The header and the other fixed areas go through
// the owner's cipher when the table is encrypted. Every mark and every write moves the change
// counter; a header read again that moved it tells of another process's change.
template <class THeader>
class TLinkedUnitFile : public TBufferedFile {
  public:
    using TBufferedFile::TBufferedFile;

    // The table's name (the file name when there is no owner).
    std::string GetFileName() const override;
    // KESTRA_TABLEFULL when the file has reached the engine's size limit.
    void CheckCanGrow() override;
    void UnitAppended() override;
    std::uint32_t GetUnitCount() const override;
    std::uint32_t GetChangeCount() const override { return header_.ChangeCount; }
    void ReadHeader() override { AdoptHeader(ReadStoredHeader()); }
    bool WriteHeader(bool force) override;
    void MarkHeaderChanged() override;
    bool RefreshHeader() override;

    const THeader& Header() const noexcept { return header_; }
    std::array<std::uint8_t, kFileHeaderSize> HeaderImage() const { return header_.Packed(); }

  protected:
    void KeepHeaderForHeldImages() override { keptHeader_ = header_; }
    void PutBackHeldHeader() override { header_ = keptHeader_; }
    // The stored header, decrypted, without adopting it.
    THeader ReadStoredHeader();
    // Takes read as the header in memory (not marked changed).
    void AdoptHeader(const THeader& read) noexcept;
    // Reads (and decrypts) or encrypts and writes a fixed area of the file.
    void ReadFixedArea(std::int64_t offset, std::span<std::uint8_t> area);
    void WriteFixedArea(std::int64_t offset, std::span<std::uint8_t> area);
    // After the file was emptied: format 6, no units, an empty free chain, change counter 0,
    // marked changed without counting.
    void ResetHeaderForEmpty();
    // The head of the free chain, or the next unit number when the chain is empty.
    std::uint32_t GetFreeHead() const noexcept;
    void SetFreeHead(std::uint32_t unit);
    // True when the file has no units and n is 0, or it has units and 0 <= n <= unit count.
    bool IsValidUnitPointer(std::int64_t n) const noexcept;

    THeader header_{};
    // The header at the opening of held images.
    THeader keptHeader_{};
};

extern template class TLinkedUnitFile<TIndexHeader>;
extern template class TLinkedUnitFile<TBlobHeader>;

}  // namespace engine::storage
