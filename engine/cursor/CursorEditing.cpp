// Record editing: append, modify and delete with their attempt loop, the triggers and the
// record-error hook around them; record slots; the RecordID and auto-increment counters; key
// violations; the view kept in step after a write; emptying the table.
//
// Append, modify and delete run as attempts inside the table write lock with the record
// locked; the before-trigger runs ahead of each attempt, the after-trigger at its end, and a
// failed attempt goes to the record-error hook: raise again, end silently (EAbort) or retry.
// What a failed attempt wrote is undone in reverse order before a retry; when that cannot be
// done the error is raised. Key and constraint errors come before anything is written.
//
// A write runs inside the table write lock with its record locked: the new image is made in a
// buffer of the cursor (auto-increment values, constraints, RecordID, RecordHash), every unique
// index is searched for its new key, and only then is the slot written and every index changed.
//
// Guarantees:
// - KESTRA_KEYVIOL, KESTRA_REQDERR, KESTRA_MINVALERR and KESTRA_MAXVALERR are raised before a
//   slot, a key or a counter is written: the table stays as it was.
// - Every lock an attempt takes is released on every path, the record lock before the write
//   lock. A failed modify keeps its before-image (and, under the pessimistic protocol, its
//   record lock) for a retry.
// - A retry (record-error action 2) starts only after what the failed attempt wrote (slot,
//   keys, record count) has been undone, in reverse order, under a fresh write lock. When that
//   cannot be done (the slot no longer holds what the attempt wrote, or the undo fails) the
//   original error is raised as with action 0. A retry never leaves a duplicate record or a
//   key without its record.
// - A write that fails inside its attempt (a key step, or a write of the files when the
//   changes are written) leaves nothing half-written: before its locks are released, what it
//   changed is undone in the caches and the files are written again, so they hold the table as
//   it was before the write. When the changes cannot be undone in the caches (BLOB chains were
//   written) or the files cannot be written again, a shared table puts its files back from its
//   commit journal and drops its caches, so a reported failure leaves nothing of the write;
//   elsewhere (transactions) they are written whole instead and no retry is offered. Only when
//   that second writing fails too (the disk keeps refusing) can the files stay out of step.
//   An exclusive table's caches write nothing back during an attempt (THeldWrite): what filled
//   them is written back before the attempt changes anything, so a failing write there fails
//   the attempt with nothing of it done, and the attempt itself never meets a failing write.
//   A failure after the write was done (an after-trigger) leaves the write in place unless the
//   hook asks for a retry.
// - Counters: a RecordID or auto-increment value the cursor generated is committed as it is,
//   so after 2,147,483,647 the values go on with 1, 2, 3, passing over values a record still
//   holds; a value the caller gave raises the counter to it when it is higher. A modify keeps
//   the record's RecordID and leaves the counter alone.
// - Nothing is allocated per record on the way of a write: the new image, the undo images and
//   the keys live in buffers made at the first write.
//
// The caller: the cursor is open; a modify follows GetCurRecord for edit, a delete works on
// the current record.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <numeric>
#include <span>
#include <vector>

#include "engine/cursor/BlobFieldWalk.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "platform/core/Exceptions.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// New record slots of a result gathered side by side for TDataFile::AppendSlotsStraight: at
// most 32 KB a run (the room one table's record buffers take), at least one record.
class TStraightSlots {
  public:
    // Room for a run of at most `count` slots; a run that fits a few records' room is kept in
    // place.
    TStraightSlots(std::size_t recordLength, std::size_t count) : length_(recordLength) {
        if (length_ == 0) return;
        room_ = std::max<std::size_t>(std::min(kRunBytes / length_, count), 1);
        if (room_ * length_ <= inPlace_.size()) {
            area_ = inPlace_.data();
        } else {
            allocated_ = std::make_unique_for_overwrite<std::uint8_t[]>(room_ * length_);
            area_ = allocated_.get();
        }
    }
    bool Full() const noexcept { return count_ == room_; }
    std::uint32_t Count() const noexcept { return static_cast<std::uint32_t>(count_); }
    std::uint8_t* Next() noexcept { return area_ + (count_++) * length_; }
    void WriteTo(TDataFile& file) {
        if (count_ == 0) return;
        file.AppendSlotsStraight(area_, static_cast<std::uint32_t>(count_));
        count_ = 0;
    }

  private:
    static constexpr std::size_t kRunBytes = std::size_t{32} << 10;
    std::size_t length_;
    std::size_t room_ = 0;
    std::size_t count_ = 0;
    std::uint8_t* area_ = nullptr;
    std::unique_ptr<std::uint8_t[]> allocated_;
    std::array<std::uint8_t, 2048> inPlace_;
};

// The status of a record stored by a raw-writes cursor.
inline constexpr std::uint8_t kRecordRawWritten = 3;
// The link word of the record header.
inline constexpr std::size_t kLinkOffset = 1;
// The bytes of a record after the status and the link word: what identifies what a write left.
inline constexpr std::size_t kRecordBodyOffset = kRecordIdOffset;

bool SameRecordHash(const std::uint8_t* a, const std::uint8_t* b) noexcept {
    return std::memcmp(a + kRecordHashOffset, b + kRecordHashOffset, kMD5DigestSize) == 0;
}

bool SameBody(const std::uint8_t* a, const std::uint8_t* b, std::size_t stored) noexcept {
    return std::memcmp(a + kRecordBodyOffset, b + kRecordBodyOffset, stored - kRecordBodyOffset) ==
           0;
}

// An exclusive table's caches write nothing back during one write attempt (from Begin to the
// end of the attempt's own failure handling): see TDataTable::BeginHeldWrite.
class THeldWrite {
  public:
    explicit THeldWrite(TDataTable& table) noexcept : table_(table) {}
    ~THeldWrite() {
        if (begun_) table_.EndHeldWrite();
    }
    THeldWrite(const THeldWrite&) = delete;
    THeldWrite& operator=(const THeldWrite&) = delete;
    void Begin() {
        table_.BeginHeldWrite();
        begun_ = true;
    }

  private:
    TDataTable& table_;
    bool begun_ = false;
};

// A slot freed again refers to no BLOB: a failed append's record still names the values it
// held open (their handles), whose chains never reached the BLOB file.
void ClearBlobReferences(TDataCursor& cursor, TRecord& slot) {
    // The presence byte and the first block.
    constexpr std::uint8_t kCleared[5] = {};
    ForEachBlobField(cursor, true, [&](const TFieldDescriptor& field) {
        slot.SetData(field.Offset, kCleared, sizeof kCleared);
    });
}

}  // namespace

void TDataCursor::ResetEditState() noexcept {
    journal_ = {};
    recordIdGenerated_ = false;
    autoIncGenerated_ = false;
    autoIncGeneratedValue_ = 0;
    recordIdCeiling_ = -1;
    autoIncCeiling_ = -1;
    ForgetSequenceWindows();
}

// ---- Buffers of a write ----

std::uint8_t* TDataCursor::EditKey(int which) {
    if (editKeys_.size() < 2 * kMaxKeyLength) editKeys_.assign(2 * kMaxKeyLength, 0);
    return editKeys_.data() + static_cast<std::size_t>(which) * kMaxKeyLength;
}

void TDataCursor::CheckCurrentRecord() const {
    // Before the first or after the last record there is nothing to change.
    if (bof_ || eof_ || currentRecord_->GetSlotNumber() <= 0) RaiseCursorError(KESTRA_NOCURRREC);
}

// ---- Events ----

TRecordEvent TDataCursor::RecordEvent(std::uint8_t* record, std::int32_t number) {
    return {.Session = GetSession(),
            .RecordData = record,
            .OldRecordData = Made(beforeImage_).Data(),
            .RecordSize = recordSize_,
            .RecordNumber = number,
            .Cursor = this,
            .Database = directory_};
}

void TDataCursor::RunTrigger(TTriggerKind kind, std::uint8_t* record, std::int32_t number) {
    if (modes_.TriggersOff) return;
    Engine().DoTrigger(kind, RecordEvent(record, number));
}

// After a failed attempt: true when the operation is to run again (the hook answered retry
// and the undo succeeded); false to raise the error; EAbort for a silent end.
bool TDataCursor::RetryAfterError(TRecordErrorKind kind, std::uint8_t* record, std::int32_t number,
                                  const std::exception& error) {
    if (modes_.TriggersOff) {
        journal_ = {};
        return false;
    }
    const TRecordErrorAction action =
        Engine().DoRecordError(kind, RecordEvent(record, number), error);
    if (action == TRecordErrorAction::daAbort) {
        journal_ = {};
        platform::Abort();
    }
    if (action != TRecordErrorAction::daRetry || journal_.Kept) {
        journal_ = {};
        return false;
    }
    return UndoFailedAttempt();
}

// ---- Append ----

// The hash of a new record's image: the one computed ahead when the image still has the bytes
// it was computed from (no counter, trigger or constraint changed them since).
TMD5Digest TDataCursor::AppendedRecordHash(const std::uint8_t* image,
                                           const TAppendOptions& options) {
    if (options.Hash != nullptr && options.HashedRecord != nullptr) {
        const std::size_t size = HashedRecordSize();
        const std::size_t body = size > kRecordHeaderSize ? size - kRecordHeaderSize : 0;
        if (std::memcmp(image + kRecordHeaderSize, options.HashedRecord + kRecordHeaderSize,
                        body) == 0) {
            return *options.Hash;
        }
    }
    return ComputeRecordHash(image);
}

// Writes record (the record size; the header included) as a new record; its link word
// receives the slot number.
void TDataCursor::AppendRecord(std::uint8_t* record, const TAppendOptions& options) {
    CheckWritable();
    for (;;) {
        ClearIfMade(beforeImage_);
        RunTrigger(TTriggerKind::BeforeInsert, record, -1);
        try {
            AppendAttempt(record, options);
            return;
        } catch (const platform::Exception& error) {
            if (!RetryAfterError(TRecordErrorKind::Insert, record, -1, error)) throw;
        }
    }
}

void TDataCursor::AppendAttempt(std::uint8_t* record, const TAppendOptions& options) {
    journal_ = {};
    journal_.Kind = TEditKind::Append;
    recordIdGenerated_ = false;
    autoIncGenerated_ = false;
    TDataTable& table = OpenTable();
    THeldWrite held(table);
    const std::size_t stored = table.DataFile().Header().RecordLength;
    const std::uint8_t savedIndex = indexNumber_;
    std::int32_t lockedSlot = 0;
    bool writeLocked = false;
    std::int32_t number = 0;
    try {
        WriteLockTable();
        writeLocked = true;
        held.Begin();
        const std::int32_t head = GetFreeRecordHead();
        Made(beforeImage_).SetSlotNumber(head);
        LockRecord(head);
        lockedSlot = head;
        // The new image: the caller's record, its counters, constraints and hash.
        undoNew_.resize(std::max<std::size_t>(recordSize_, stored));
        std::uint8_t* image = undoNew_.data();
        std::memcpy(image, record, recordSize_);
        if (!options.KeepLink) StoreI32LE(image + kLinkOffset, 0);
        if (flags_.AutoInc && !options.KeepAutoInc) AssignAutoIncValues(image, false);
        if (flags_.Constraints) CheckConstraints(image);
        AssignRecordId(image, false);
        if (options.ComputeHash) {
            const TMD5Digest hash = AppendedRecordHash(image, options);
            std::memcpy(image + kRecordHashOffset, hash.data(), hash.size());
        }
        ClearIfMade(workRecord_);
        std::memcpy(Made(workRecord_).Data(), image, stored);
        Made(workRecord_).SetSlotNumber(head);
        const int indexes = GetIndexCount();
        if (!options.SkipUniqueChecks) {
            std::uint8_t* key = EditKey(0);
            for (int i = 0; i <= indexes; ++i) {
                if (!IsIndexUnique(i)) continue;
                SetCurrentIndex(static_cast<std::uint8_t>(i));
                BuildKey(image, key);
                if (KeyViolates(key)) RaiseKeyViolation();
            }
        }
        // From here on the table changes; the journal follows every step.
        TRecord* slot = AllocRecordSlot();
        number = static_cast<std::int32_t>(slot->UnitNumber());
        journal_.Slot = number;
        journal_.SlotTaken = true;
        try {
            slot->SetData(0, image, static_cast<std::uint32_t>(stored));
            slot->SetStatus(modes_.RawWrites ? kRecordRawWritten : kRecordLive);
            IncTableRecordCount();
            journal_.Counted = true;
            if (flags_.AutoInc) AssignAutoIncValues(slot->Data(), true);
            AssignRecordId(slot->Data(), true);
            std::uint8_t* key = EditKey(0);
            for (int i = 0; i <= indexes; ++i) {
                journal_.KeysStarted = i + 1;
                SetCurrentIndex(static_cast<std::uint8_t>(i));
                BuildKey(slot->Data(), key);
                InsertKey(key, static_cast<std::uint32_t>(number));
            }
            WriteRecordExtras(*slot, nullptr, TEditKind::Append);
            std::memcpy(currentRecord_->Data(), slot->Data(), stored);
            currentRecord_->SetSlotNumber(number);
            physicalRecord_ = number;
            StoreI32LE(record + kLinkOffset, number);
        } catch (...) {
            table.ReleaseRecord(slot);
            throw;
        }
        table.ReleaseRecord(slot);
        journal_.Complete = true;
        FlushBuffers({});
        NoteSequenceValues(currentRecord_->Data(), 1);
    } catch (...) {
        TakeBackFailedAttempt();
        try {
            EndWrite(savedIndex, options.Reposition, journal_.SlotTaken ? number : 0, nullptr,
                     lockedSlot, writeLocked);
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        ClearIfMade(beforeImage_);
        throw;
    }
    EndDoneWrite(savedIndex, options.Reposition, number, nullptr, lockedSlot, writeLocked);
    RunTrigger(TTriggerKind::AfterInsert, currentRecord_->Data(), number);
    ClearIfMade(beforeImage_);
    journal_ = {};
}

// ---- Rows of a statement's result ----

// Writes count records, given in the order of the primary index, as AppendRecord one after
// the other would (the same slots, RecordIDs, counters and index contents). A statement's
// private result with no other index, no text index, BLOB, auto-increment field or
// constraint takes them in one go: the slots are written, then the primary index is built
// from the sorted keys (when the result is still empty) or takes them leaf by leaf (when
// earlier rows are in it). Should that fail, the result is emptied and the error passes on
// (the statement fails): a reader never meets records without their keys. Any other table
// takes them one by one through AppendRecord.
void TDataCursor::AppendRows(std::uint8_t* const* rows, std::size_t count,
                             const TAppendOptions& options) {
    CheckWritable();
    if (count == 0) return;
    TDataTable& table = OpenTable();
    // Only this statement's cursor sees its private result, and nothing but the result's own
    // order (the primary index) is kept for it: no trigger, lock, other index, text index,
    // BLOB, counter of its own or constraint asks for anything per record.
    const bool atOnce = TakesRowsAtOnce(options);
    if (!atOnce) {
        for (std::size_t r = 0; r < count; ++r) AppendRecord(rows[r], options);
        return;
    }
    journal_ = {};
    const std::size_t stored = table.DataFile().Header().RecordLength;
    const std::uint8_t savedIndex = indexNumber_;
    std::int32_t number = 0;
    try {
        SetCurrentIndex(kPrimaryIndexNumber);
        const std::size_t length = index_.KeyLength;
        const std::size_t stride = length + sizeof(std::uint32_t);
        if (rowKeys_.size() < count * stride) rowKeys_.resize(count * stride);
        undoNew_.resize(std::max<std::size_t>(recordSize_, stored));
        std::uint8_t* image = undoNew_.data();
        // The keys rise strictly when the rows came in the index's order (the RecordID ends
        // every key of a result); else each goes in by the index's own search below.
        bool rising = true;
        // A unique index on the RecordID alone (a result with no order of its own): its key is
        // the presence byte and the RecordID's integer key, as BuildKey writes it, so it is
        // built without the field walk and its order is the RecordID's.
        const TCursorIndex& keyDef = index_;
        const bool idKey = keyDef.ByteOrdered && keyDef.FieldCount == 1 &&
                           keyDef.FieldNumbers[0] == kRecordIdFieldNumber &&
                           keyDef.Fields[0].Number == kRecordIdFieldNumber &&
                           keyDef.Fields[0].DataType == TFieldDataType::Integer &&
                           keyDef.Fields[0].PhysicalSize == sizeof(std::int32_t) &&
                           keyDef.Fields[0].Offset == kRecordIdOffset &&
                           keyDef.FieldDescending[0] == 0 &&
                           keyDef.KeySizes[0] == sizeof(std::int32_t) && keyDef.Unique &&
                           length == 1 + sizeof(std::int32_t);
        std::int32_t previousId = 0;
        // A result in memory takes its new slots straight into its file, a run at a time, each
        // image as its slot's buffer would be written back (no cache buffer is taken, evicted
        // or written per row). Not when the RecordIDs could go round on the way: the search for
        // a free one reads the slots.
        TDataFile& file = table.DataFile();
        const bool straight =
            file.TakesStraightSlots() &&
            (modes_.KeepRecordIds ||
             static_cast<std::int64_t>(file.GetLastRecordId()) + static_cast<std::int64_t>(count) <
                 INT32_MAX);
        TStraightSlots staged(straight ? stored : 0, count);
        for (std::size_t r = 0; r < count; ++r) {
            std::memcpy(image, rows[r], recordSize_);
            StoreI32LE(image + kLinkOffset, 0);
            AssignRecordId(image, false);
            if (options.ComputeHash) {
                const TMD5Digest hash = ComputeRecordHash(image);
                std::memcpy(image + kRecordHashOffset, hash.data(), hash.size());
            }
            std::uint8_t* key = rowKeys_.data() + r * stride;
            std::uint8_t* data = nullptr;
            TRecord* slot = nullptr;
            if (straight) {
                if (staged.Full()) staged.WriteTo(file);
                number = static_cast<std::int32_t>(file.GetUnitCount() + 1u + staged.Count());
                data = staged.Next();
                std::memcpy(data, image, stored);
                data[0] = kRecordLive;
            } else {
                slot = AllocRecordSlot();
                number = static_cast<std::int32_t>(slot->UnitNumber());
            }
            try {
                if (slot != nullptr) {
                    slot->SetData(0, image, static_cast<std::uint32_t>(stored));
                    slot->SetStatus(kRecordLive);
                    data = slot->Data();
                }
                IncTableRecordCount();
                AssignRecordId(data, true);
                const std::int32_t id = LoadI32LE(data + kRecordIdOffset);
                if (idKey) {
                    key[0] = 1;
                    EncodeIntegerKey(id, std::span<std::uint8_t, 4>(key + 1, 4));
                    if (r > 0 && rising) rising = previousId < id;
                    previousId = id;
                } else {
                    BuildKey(data, key);
                }
                if (slot != nullptr) slot->MarkDirty();
                recordIdWindow_.Note(id, 1);
                if (r + 1 == count) {
                    std::memcpy(currentRecord_->Data(), data, stored);
                    currentRecord_->SetSlotNumber(number);
                    physicalRecord_ = number;
                }
            } catch (...) {
                if (slot != nullptr) table.ReleaseRecord(slot);
                throw;
            }
            if (slot != nullptr) table.ReleaseRecord(slot);
            std::memcpy(key + length, &number, sizeof(std::uint32_t));
            if (!idKey && r > 0 && rising) rising = CompareKeys(key - stride, key, length) < 0;
            StoreI32LE(rows[r] + kLinkOffset, number);
        }
        // Every record is in the file before its key is: the index build reads none, but a
        // reader of the result finds them all.
        staged.WriteTo(file);
        if (rising) {
            // An empty index is built bottom-up; one that holds the earlier rows' keys takes
            // them leaf by leaf.
            // A few rows (a key lookup's one) number their keys without an allocation.
            std::array<std::uint32_t, 16> few;
            std::vector<std::uint32_t> many(count > few.size() ? count : 0);
            const std::span<std::uint32_t> order =
                count > few.size() ? std::span<std::uint32_t>(many)
                                   : std::span<std::uint32_t>(few.data(), count);
            std::iota(order.begin(), order.end(), std::uint32_t{0});
            InsertSortedEntries(rowKeys_, order);
        } else {
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint8_t* key = rowKeys_.data() + k * stride;
                std::uint32_t slot = 0;
                std::memcpy(&slot, key + length, sizeof(std::uint32_t));
                InsertKey(key, slot);
            }
        }
        FlushBuffers({});
        SetCurrentIndex(savedIndex);
        AfterRecordWritten(number, currentRecord_->Data(), nullptr);
    } catch (...) {
        // Nothing of the result stays (the statement fails).
        ForgetSequenceWindows();
        table.DataFile().ForgetSequenceCeilings();
        try {
            SetCurrentIndex(savedIndex);
            EmptyTable();
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        throw;
    }
}

bool TDataCursor::TakesRowsAtOnce(const TAppendOptions& options) {
    static constexpr decltype(TIndexDescriptor::FieldNumbers) kNoFields{};
    TDataTable& table = OpenTable();
    return modes_.PrivateResult && modes_.TemporaryFiles && modes_.Exclusive &&
           modes_.TriggersOff && !modes_.RawWrites && !Locks() && !table.InTransaction() &&
           !options.Reposition && !options.KeepLink && options.SkipUniqueChecks &&
           !flags_.AutoInc && !flags_.Constraints && !viewActive_ && GetIndexCount() == 0 &&
           GetBlobFieldCount() == 0 &&
           std::memcmp(GetIndexDef(kTextIndexNumber).FieldNumbers.data(), kNoFields.data(),
                       sizeof kNoFields) == 0;
}

// A private result that holds count records, in the first count slots, keyed by the entries of a
// one-page primary index (entry k naming slot k), takes count new rows in their places: the
// slots, RecordIDs, record count, sequence ceilings and index entries become what EmptyTable
// and AppendRows of the rows leave, but the files keep their pages and buffers (a statement
// executed again and again for a row or a few drops and makes nothing). The rows go in only when
// their keys rise in the order they come (AppendRows builds such keys' index bottom-up, the leaf
// filled in their order; the leaf is filled here in the same way). False when the result is not in
// that state or the rows do not fit it: with nothing changed, or, should the new keys not fit the
// page, with the result emptied. Should the write fail, the result is emptied and the error passes
// on.
bool TDataCursor::ReplaceRows(std::uint8_t* const* rows, std::size_t count,
                              const TAppendOptions& options) {
    // A single row takes the path of its own (a prepared statement's one row after one row).
    if (count == 1) return ReplaceOnlyRow(rows[0], options);
    CheckWritable();
    if (count == 0 || count > kMaxReplacedRows || !TakesRowsAtOnce(options)) return false;
    TDataTable& table = OpenTable();
    TDataFile& file = table.DataFile();
    const std::uint32_t root = table.GetRootPage(kPrimaryIndexNumber);
    if (static_cast<std::size_t>(file.GetRecordCount()) != count ||
        table.GetRecordSlotCount() != count || file.Header().FreeHead != 0 ||
        table.GetPageCount() != 1 || root != 1) {
        return false;
    }
    const std::size_t stored = file.Header().RecordLength;
    const std::uint8_t savedIndex = indexNumber_;
    journal_ = {};
    const std::size_t imageSize = std::max<std::size_t>(recordSize_, stored);
    // The RecordIDs given out after an emptying are the first ones; kept ones stay.
    // (Written before they are read: neither array is cleared.)
    std::array<std::int32_t, kMaxReplacedRows> ids;
    std::int32_t highestId = 0;
    for (std::size_t k = 0; k < count; ++k) {
        ids[k] = modes_.KeepRecordIds ? LoadI32LE(rows[k] + kRecordIdOffset)
                                      : static_cast<std::int32_t>(k + 1);
        if (ids[k] <= 0) return false;
        highestId = std::max(highestId, ids[k]);
    }
    std::array<TRecord*, kMaxReplacedRows> slots;
    std::size_t held = 0;
    TPage* page = nullptr;
    const auto release = [&] {
        if (page != nullptr) ReleasePage(page);
        page = nullptr;
        for (; held > 0; --held) table.ReleaseRecord(slots[held - 1]);
    };
    try {
        bool sound = GetIndexPage(root, page) && page->GetPageType() == kPageRootLeaf &&
                     page->GetEntryCount() == count;
        // The last RecordID given out is the highest the rows there have.
        std::int32_t highestThere = 0;
        for (std::size_t k = 0; sound && k < count; ++k) {
            const auto number = static_cast<std::int32_t>(k + 1);
            slots[k] = ReadSlot(number);
            held = k + 1;
            sound = slots[k]->GetStatus() == kRecordLive &&
                    page->GetEntryRef(number) == static_cast<std::uint32_t>(number);
            highestThere = std::max(highestThere, LoadI32LE(slots[k]->Data() + kRecordIdOffset));
        }
        sound = sound && highestThere == file.GetLastRecordId();
        if (!sound) {
            release();
            return false;
        }
    } catch (...) {
        release();
        throw;
    }
    bool emptied = false;
    try {
        SetCurrentIndex(kPrimaryIndexNumber);
        const std::size_t length = index_.KeyLength;
        // Each row's image (as AppendRows writes it) and key, before anything changes.
        const std::size_t stride = imageSize + length;
        // In the area AppendRows keeps its keys in (a take-over brings it along).
        if (rowKeys_.size() < count * stride) rowKeys_.resize(count * stride);
        bool rising = true;
        bool sameKeys = true;
        for (std::size_t k = 0; k < count; ++k) {
            std::uint8_t* image = rowKeys_.data() + k * stride;
            std::uint8_t* key = image + imageSize;
            std::memcpy(image, rows[k], recordSize_);
            StoreI32LE(image + kLinkOffset, 0);
            StoreI32LE(image + kRecordIdOffset, ids[k]);
            if (options.ComputeHash) {
                const TMD5Digest hash = ComputeRecordHash(image);
                std::memcpy(image + kRecordHashOffset, hash.data(), hash.size());
            }
            BuildKey(image, key);
            if (k > 0 && CompareKeys(key - stride, key, length) >= 0) rising = false;
            if (std::memcmp(page->GetEntryKey(static_cast<int>(k + 1)), key, length) != 0) {
                sameKeys = false;
            }
        }
        if (!rising) {
            release();
            SetCurrentIndex(savedIndex);
            return false;
        }
        if (!sameKeys) {
            // The leaf emptied from its end and filled again as the bottom-up build fills it.
            for (int p = page->GetEntryCount(); p >= 1; --p) {
                page->UpdateEntryCompression(p, false);
                int at = p;
                page->DeleteEntry(at);
            }
            for (std::size_t k = 0; k < count; ++k) {
                int p = page->GetEntryCount();
                page->InsertEntry(rowKeys_.data() + k * stride + imageSize, p);
                page->SetEntryRef(p, static_cast<std::uint32_t>(k + 1));
                page->UpdateEntryCompression(p, true);
                if (page->IsOverfull()) {
                    // The new keys take more room than the old ones had: the result is emptied
                    // for the append that follows.
                    release();
                    emptied = true;
                    SetCurrentIndex(savedIndex);
                    EmptyTable();
                    return false;
                }
            }
        }
        for (std::size_t k = 0; k < count; ++k) {
            TRecord* slot = slots[k];
            slot->SetData(0, rowKeys_.data() + k * stride, static_cast<std::uint32_t>(stored));
            slot->SetStatus(kRecordLive);
            slot->MarkDirty();
        }
        const auto last = static_cast<std::int32_t>(count);
        std::memcpy(currentRecord_->Data(), slots[count - 1]->Data(), stored);
        release();
        NoteReplacedRecordIds(file, ids.data(), count, highestId);
        currentRecord_->SetSlotNumber(last);
        physicalRecord_ = last;
        for (std::size_t k = 0; k < count; ++k) {
            StoreI32LE(rows[k] + kLinkOffset, static_cast<std::int32_t>(k + 1));
        }
        FlushBuffers({});
        SetCurrentIndex(savedIndex);
        AfterRecordWritten(last, currentRecord_->Data(), nullptr);
    } catch (...) {
        release();
        if (!emptied) EmptyAfterFailedReplace(file, savedIndex);
        throw;
    }
    return true;
}

// ReplaceRows of a single row: a private result that holds one record, in the first slot, keyed
// by the one entry of a one-page primary index, takes the new row in its place: the slot, RecordID,
// record count, sequence ceilings and index entry become what EmptyTable and AppendRows of the row
// leave, but the files keep their pages and buffers (a statement executed again and again for one
// row drops and makes nothing). False, with nothing changed, when the result is not in that state;
// should the write fail, the result is emptied and the error passes on.
bool TDataCursor::ReplaceOnlyRow(std::uint8_t* row, const TAppendOptions& options) {
    CheckWritable();
    if (!TakesRowsAtOnce(options)) return false;
    TDataTable& table = OpenTable();
    TDataFile& file = table.DataFile();
    const std::uint32_t root = table.GetRootPage(kPrimaryIndexNumber);
    if (file.GetRecordCount() != 1 || table.GetRecordSlotCount() != 1 ||
        file.Header().FreeHead != 0 || table.GetPageCount() != 1 || root != 1) {
        return false;
    }
    const std::size_t stored = file.Header().RecordLength;
    const std::uint8_t savedIndex = indexNumber_;
    journal_ = {};
    undoNew_.resize(std::max<std::size_t>(recordSize_, stored));
    std::uint8_t* image = undoNew_.data();
    std::memcpy(image, row, recordSize_);
    StoreI32LE(image + kLinkOffset, 0);
    // A RecordID given out after an emptying is the first one; a kept one stays.
    const std::int32_t id = modes_.KeepRecordIds ? LoadI32LE(image + kRecordIdOffset) : 1;
    if (id <= 0) return false;
    StoreI32LE(image + kRecordIdOffset, id);
    constexpr std::int32_t number = 1;
    TRecord* slot = ReadSlot(number);
    TPage* page = nullptr;
    const auto release = [&] {
        if (page != nullptr) ReleasePage(page);
        page = nullptr;
        if (slot != nullptr) table.ReleaseRecord(slot);
        slot = nullptr;
    };
    try {
        const bool sound = slot->GetStatus() == kRecordLive &&
                           LoadI32LE(slot->Data() + kRecordIdOffset) == file.GetLastRecordId() &&
                           GetIndexPage(root, page) && page->GetPageType() == kPageRootLeaf &&
                           page->GetEntryCount() == 1 &&
                           page->GetEntryRef(1) == static_cast<std::uint32_t>(number);
        if (!sound) {
            release();
            return false;
        }
    } catch (...) {
        release();
        throw;
    }
    try {
        SetCurrentIndex(kPrimaryIndexNumber);
        if (options.ComputeHash) {
            const TMD5Digest hash = ComputeRecordHash(image);
            std::memcpy(image + kRecordHashOffset, hash.data(), hash.size());
        }
        const std::size_t length = index_.KeyLength;
        if (keyScratch_.size() < length) keyScratch_.resize(length);
        BuildKey(image, keyScratch_.data());
        if (std::memcmp(page->GetEntryKey(1), keyScratch_.data(), length) != 0) {
            page->UpdateEntryCompression(1, false);
            page->SetEntryKey(1, keyScratch_.data());
            page->UpdateEntryCompression(1, true);
        }
        slot->SetData(0, image, static_cast<std::uint32_t>(stored));
        slot->SetStatus(kRecordLive);
        slot->MarkDirty();
        std::memcpy(currentRecord_->Data(), slot->Data(), stored);
        release();
        NoteReplacedRecordIds(file, &id, 1, id);
        currentRecord_->SetSlotNumber(number);
        physicalRecord_ = number;
        StoreI32LE(row + kLinkOffset, number);
        FlushBuffers({});
        SetCurrentIndex(savedIndex);
        AfterRecordWritten(number, currentRecord_->Data(), nullptr);
    } catch (...) {
        release();
        EmptyAfterFailedReplace(file, savedIndex);
        throw;
    }
    return true;
}

void TDataCursor::NoteReplacedRecordIds(TDataFile& file, const std::int32_t* ids, std::size_t count,
                                        std::int32_t highest) {
    file.SetLastRecordId(highest);
    recordIdGenerated_ = !modes_.KeepRecordIds;
    recordIdCeiling_ = highest;
    recordIdWindow_ = {};
    file.KeepSequenceCeiling(true, 0);
    for (std::size_t k = 0; k < count; ++k) {
        file.RaiseSequenceCeiling(true, ids[k]);
        recordIdWindow_.Note(ids[k], 1);
    }
}

void TDataCursor::EmptyAfterFailedReplace(TDataFile& file, std::uint8_t savedIndex) {
    ForgetSequenceWindows();
    file.ForgetSequenceCeilings();
    try {
        SetCurrentIndex(savedIndex);
        EmptyTable();
    } catch (const std::exception&) {
        // The first failure is the one reported.
    }
}

// ---- Modify ----

void TDataCursor::ModifyRecord(std::uint8_t* record, const TModifyOptions& options) {
    CheckWritable();
    CheckCurrentRecord();
    for (;;) {
        const std::int32_t number = currentRecord_->GetSlotNumber();
        RunTrigger(TTriggerKind::BeforeUpdate, record, number);
        try {
            ModifyAttempt(record, options);
            return;
        } catch (const platform::Exception& error) {
            if (!RetryAfterError(TRecordErrorKind::Update, record, number, error)) throw;
        }
    }
}

// Reads the slot of the current record again under the write lock: the record as it stands
// now (another cursor or process may have written it) becomes the current record.
void TDataCursor::RereadCurrentSlot(std::int32_t number, std::size_t stored) {
    TDataTable& table = OpenTable();
    TRecord* now = ReadSlot(number);
    std::memcpy(currentRecord_->Data(), now->Data(), stored);
    table.ReleaseRecord(now);
    currentRecord_->SetSlotNumber(number);
}

void TDataCursor::ModifyAttempt(std::uint8_t* record, const TModifyOptions& options) {
    journal_ = {};
    journal_.Kind = TEditKind::Modify;
    TDataTable& table = OpenTable();
    THeldWrite held(table);
    const std::size_t stored = table.DataFile().Header().RecordLength;
    const std::uint8_t savedIndex = indexNumber_;
    const bool optimistic = OptimisticLocking();
    std::int32_t lockedSlot = 0;
    bool writeLocked = false;
    const std::int32_t number = currentRecord_->GetSlotNumber();
    try {
        WriteLockTable();
        writeLocked = true;
        held.Begin();
        RereadCurrentSlot(number, stored);
        if (optimistic && !modes_.Exclusive) {
            if (!SameRecordHash(Made(beforeImage_).Data(), currentRecord_->Data()) ||
                currentRecord_->GetStatus() == kRecordDeleted) {
                RaiseCursorError(KESTRA_KEYORRECDELETED);
            }
            LockRecord(number);
            lockedSlot = number;
        }
        // The new image.
        undoNew_.resize(std::max<std::size_t>(recordSize_, stored));
        undoOld_.resize(stored);
        std::uint8_t* image = undoNew_.data();
        std::memcpy(image, record, recordSize_);
        StoreI32LE(image + kLinkOffset, number);
        if (flags_.Constraints) CheckConstraints(image);
        if (!modes_.KeepRecordIds) {
            StoreI32LE(image + kRecordIdOffset, currentRecord_->GetRecordId());
        }
        // A hash left for later: the record keeps the one of the caller's buffer until
        // FinishRecordHashes.
        const bool hashLater =
            options.HashLater && pendingHashSlots_.size() < kMD5Lanes && RecordHashesMayWait();
        if (!modes_.RawWrites && !hashLater) {
            const TMD5Digest hash = ComputeRecordHash(image);
            std::memcpy(image + kRecordHashOffset, hash.data(), hash.size());
        }
        ClearIfMade(workRecord_);
        std::memcpy(Made(workRecord_).Data(), image, stored);
        const int indexes = GetIndexCount();
        std::uint8_t* newKey = EditKey(0);
        std::uint8_t* oldKey = EditKey(1);
        if (!options.SkipUniqueChecks) {
            for (int i = 0; i <= indexes; ++i) {
                // A key whose fields the change leaves alone cannot violate.
                if (!IsIndexUnique(i) || !KeyBytesDiffer(i, image, currentRecord_->Data())) {
                    continue;
                }
                SetCurrentIndex(static_cast<std::uint8_t>(i));
                BuildKey(image, newKey);
                BuildKey(currentRecord_->Data(), oldKey);
                if (std::memcmp(newKey, oldKey, index_.KeyLength) != 0 && KeyViolates(newKey)) {
                    RaiseKeyViolation();
                }
            }
        }
        TRecord* slot = ReadSlot(number);
        journal_.Slot = number;
        // Clean: its bytes are the file's (see below).
        const bool slotWasClean = !slot->Dirty();
        try {
            std::memcpy(undoOld_.data(), slot->Data(), stored);
            slot->SetData(0, image, static_cast<std::uint32_t>(stored));
            journal_.SlotRewritten = true;
            // Room for kMD5Lanes was reserved: no allocation. A failed attempt puts the slot
            // back as it was, whose hash its later hashing finds unchanged.
            if (hashLater) pendingHashSlots_.push_back(number);
            slot->SetStatus(modes_.RawWrites ? kRecordRawWritten : kRecordLive);
            // The RecordID is the record's own unless the caller supplied it.
            if (modes_.KeepRecordIds) {
                recordIdGenerated_ = false;
                AssignRecordId(slot->Data(), true);
            }
            for (int i = 0; i <= indexes; ++i) {
                journal_.KeysStarted = i + 1;
                if (!KeyBytesDiffer(i, slot->Data(), currentRecord_->Data())) continue;
                SetCurrentIndex(static_cast<std::uint8_t>(i));
                BuildKey(slot->Data(), newKey);
                BuildKey(currentRecord_->Data(), oldKey);
                if (std::memcmp(newKey, oldKey, index_.KeyLength) != 0) {
                    ReplaceKey(oldKey, newKey, static_cast<std::uint32_t>(number));
                }
            }
            WriteRecordExtras(*slot, currentRecord_->Data(), TEditKind::Modify);
            // A change that leaves the stored record as it was writes nothing of it (no
            // write-back, no journal entry, no flush for it); the header still tells of a write.
            if (slotWasClean && slot->MarkCleanWhenUnchanged(undoOld_.data(), stored)) {
                table.DataFile().MarkHeaderForWrite();
            }
            std::memcpy(currentRecord_->Data(), slot->Data(), stored);
            currentRecord_->SetSlotNumber(number);
            std::memcpy(Made(workRecord_).Data(), slot->Data(), stored);
        } catch (...) {
            table.ReleaseRecord(slot);
            throw;
        }
        table.ReleaseRecord(slot);
        journal_.Complete = true;
        FlushBuffers({});
        NoteSequenceValues(undoOld_.data(), -1);
        NoteSequenceValues(currentRecord_->Data(), 1);
        if (options.UnlockAfterPost && !optimistic && Locks() && table.IsRecordLocked(number)) {
            lockedSlot = number;
        }
    } catch (...) {
        TakeBackFailedAttempt();
        try {
            EndWrite(savedIndex, options.Reposition, journal_.SlotRewritten ? number : 0,
                     Made(beforeImage_).Data(), lockedSlot, writeLocked);
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        CloseEditBlobs();
        throw;
    }
    EndDoneWrite(savedIndex, options.Reposition, number, Made(beforeImage_).Data(), lockedSlot,
                 writeLocked);
    RunTrigger(TTriggerKind::AfterUpdate, currentRecord_->Data(), number);
    CloseEditBlobs();
    ClearIfMade(beforeImage_);
    journal_ = {};
}

// ---- Record hashes left for later ----

bool TDataCursor::RecordHashesMayWait() {
    if (modes_.RawWrites || table_ == nullptr) return false;
    TDataTable& table = OpenTable();
    // Outside a transaction a record may be written back at any time.
    if (!table.InTransaction()) return false;
    // A hook would run with records whose hash is not yet theirs.
    if (!modes_.TriggersOff && (Engine().HasTriggerHook() || Engine().HasRecordErrorHook())) {
        return false;
    }
    const int indexes = GetIndexCount();
    for (int i = 0; i <= indexes; ++i) {
        const TIndexDescriptor& def = table.GetIndexDef(i);
        const std::size_t count = std::min<std::size_t>(def.FieldCount, kMaxIndexFields);
        for (std::size_t k = 0; k < count; ++k) {
            if (def.FieldNumbers[k] == kRecordHashFieldNumber) return false;
        }
    }
    pendingHashSlots_.reserve(kMD5Lanes);
    return true;
}

void TDataCursor::FinishRecordHashes() {
    const std::size_t count = pendingHashSlots_.size();
    if (count == 0) return;
    // The list is emptied first: after a failure no slot is hashed again later.
    std::array<std::int32_t, kMD5Lanes> slots{};
    std::copy(pendingHashSlots_.begin(), pendingHashSlots_.end(), slots.begin());
    pendingHashSlots_.clear();
    TDataTable& table = OpenTable();
    // The slots stay pinned while they are hashed (inside the transaction nothing is written
    // back, so the cache grows for them instead).
    std::array<TRecord*, kMD5Lanes> pinned{};
    std::array<const std::uint8_t*, kMD5Lanes> records{};
    std::size_t held = 0;
    const auto release = [&]() noexcept {
        for (std::size_t r = 0; r < held; ++r) table.ReleaseRecord(pinned[r]);
    };
    try {
        for (; held < count; ++held) {
            pinned[held] = ReadSlot(slots[held]);
            records[held] = pinned[held]->Data();
        }
        std::array<TMD5Digest, kMD5Lanes> digests{};
        ComputeRecordHashes(records.data(), count, digests.data());
        for (std::size_t r = 0; r < count; ++r) {
            const TMD5Digest& digest = digests[r];
            // SetData marks the slot dirty; a hash that is already right changes nothing.
            if (std::memcmp(pinned[r]->Data() + kRecordHashOffset, digest.data(), kMD5DigestSize) !=
                0) {
                pinned[r]->SetData(kRecordHashOffset, digest.data(), kMD5DigestSize);
            }
            if (currentRecord_ != nullptr && currentRecord_->GetSlotNumber() == slots[r]) {
                std::memcpy(currentRecord_->Data() + kRecordHashOffset, digest.data(),
                            kMD5DigestSize);
            }
        }
    } catch (...) {
        release();
        throw;
    }
    release();
}

// ---- Delete ----

// Deletes the current record; record is the caller's copy of it (its RecordHash must still
// be the record's).
void TDataCursor::DeleteRecord(std::uint8_t* record, bool reposition) {
    CheckWritable();
    CheckCurrentRecord();
    const std::size_t stored = OpenTable().DataFile().Header().RecordLength;
    for (;;) {
        const std::int32_t number = currentRecord_->GetSlotNumber();
        std::memcpy(Made(beforeImage_).Data(), currentRecord_->Data(), stored);
        Made(beforeImage_).SetSlotNumber(number);
        RunTrigger(TTriggerKind::BeforeDelete, currentRecord_->Data(), number);
        try {
            DeleteAttempt(record, reposition);
            return;
        } catch (const platform::Exception& error) {
            if (!RetryAfterError(TRecordErrorKind::Delete, record, number, error)) throw;
        }
    }
}

void TDataCursor::DeleteAttempt(std::uint8_t* record, bool reposition) {
    journal_ = {};
    journal_.Kind = TEditKind::Delete;
    TDataTable& table = OpenTable();
    THeldWrite held(table);
    const std::size_t stored = table.DataFile().Header().RecordLength;
    const std::uint8_t savedIndex = indexNumber_;
    std::int32_t lockedSlot = 0;
    bool writeLocked = false;
    const std::int32_t number = currentRecord_->GetSlotNumber();
    try {
        WriteLockTable();
        writeLocked = true;
        held.Begin();
        RereadCurrentSlot(number, stored);
        if (!modes_.Exclusive && (!SameRecordHash(record, currentRecord_->Data()) ||
                                  currentRecord_->GetStatus() == kRecordDeleted)) {
            RaiseCursorError(KESTRA_KEYORRECDELETED);
        }
        LockRecord(number);
        lockedSlot = number;
        undoOld_.resize(stored);
        const int indexes = GetIndexCount();
        TRecord* slot = ReadSlot(number);
        journal_.Slot = number;
        try {
            std::memcpy(undoOld_.data(), slot->Data(), stored);
            std::uint8_t* key = EditKey(0);
            for (int i = 0; i <= indexes; ++i) {
                journal_.KeysStarted = i + 1;
                SetCurrentIndex(static_cast<std::uint8_t>(i));
                BuildKey(slot->Data(), key);
                DeleteKey(key);
            }
            DecTableRecordCount();
            journal_.Counted = true;
            WriteRecordExtras(*slot, undoOld_.data(), TEditKind::Delete);
            FreeRecordSlot(*slot);
            journal_.SlotFreed = true;
            std::memcpy(currentRecord_->Data(), slot->Data(), stored);
            currentRecord_->SetSlotNumber(number);
        } catch (...) {
            table.ReleaseRecord(slot);
            throw;
        }
        table.ReleaseRecord(slot);
        journal_.Complete = true;
        FlushBuffers({});
        NoteSequenceValues(undoOld_.data(), -1);
    } catch (...) {
        TakeBackFailedAttempt();
        try {
            EndWrite(savedIndex, reposition, journal_.SlotFreed ? -number : 0, record, lockedSlot,
                     writeLocked);
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        CloseEditBlobs();
        ClearIfMade(beforeImage_);
        throw;
    }
    EndDoneWrite(savedIndex, reposition, -number, record, lockedSlot, writeLocked);
    ClearIfMade(workRecord_);
    Made(workRecord_).SetSlotNumber(number);
    RunTrigger(TTriggerKind::AfterDelete, Made(beforeImage_).Data(), number);
    CloseEditBlobs();
    ClearIfMade(beforeImage_);
    journal_ = {};
}

// ---- The end of a write ----

// The end of a write on every path: the saved index current again, the view kept in step
// (number: the record written; negated: the record deleted) and, with reposition, the
// current record found again; the record lock (lockedSlot > 0) and the write lock released.
// Every step runs; the first failure passes on.
void TDataCursor::EndWrite(std::uint8_t savedIndex, bool reposition, std::int32_t number,
                           const std::uint8_t* oldRecord, std::int32_t lockedSlot,
                           bool writeLocked) {
    // Every step runs; the first failure passes on at the end.
    std::exception_ptr first;
    auto step = [&first](auto&& action) {
        try {
            action();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    step([&] { SetCurrentIndex(savedIndex); });
    // The view follows every write of this cursor (its own writes do not count as changes it
    // would resynchronise on); with reposition the cursor moves onto the record written. A
    // failed attempt passes 0 unless its slot was written.
    step([&] {
        if (number < 0) {
            AfterRecordDeleted(-number, oldRecord);
        } else {
            AfterRecordWritten(number, currentRecord_->Data(), oldRecord);
        }
        if (!reposition) return;
        if (number > 0) {
            physicalRecord_ = number;
            bof_ = false;
            eof_ = false;
        }
        RefindCurrent();
    });
    if (lockedSlot > 0) step([&] { UnlockRecord(lockedSlot); });
    if (writeLocked) step([&] { WriteUnlockTable(); });
    if (first) std::rethrow_exception(first);
}

// The end of an attempt whose write was done (EndWrite). When that end fails (the cursor
// could not find its record again: a read failed), an exclusive table's write is taken back
// whole before the failure passes on, so that a write that reports a failure leaves nothing
// (a shared table's write stays, its locks already released); the edit's BLOBs and buffer end
// as after any failed attempt.
void TDataCursor::EndDoneWrite(std::uint8_t savedIndex, bool reposition, std::int32_t number,
                               const std::uint8_t* oldRecord, std::int32_t lockedSlot,
                               bool writeLocked) {
    const TEditKind kind = journal_.Kind;
    try {
        EndWrite(savedIndex, reposition, number, oldRecord, lockedSlot, writeLocked);
        blobs_.LetGo.clear();
    } catch (...) {
        // Inside a transaction the write would stay while its failure is reported: the
        // transaction then cannot commit.
        if (!TakeBackHeldAttempt() && table_ != nullptr) table_->MarkTransactionUnsound();
        if (kind != TEditKind::Append) CloseEditBlobs();
        if (kind != TEditKind::Modify) ClearIfMade(beforeImage_);
        throw;
    }
}

// ---- Undo before a retry ----

bool TDataCursor::UndoFailedAttempt() noexcept {
    if (journal_.Empty()) {
        journal_ = {};
        tree_.HalfChanged = false;
        return true;
    }
    const std::uint8_t savedIndex = indexNumber_;
    bool writeLocked = false;
    try {
        WriteLockTable();
        writeLocked = true;
        UndoJournal();
        FlushBuffers({});
        SetCurrentIndex(savedIndex);
        writeLocked = false;
        WriteUnlockTable();
        journal_ = {};
        return true;
    } catch (...) {
        try {
            SetCurrentIndex(savedIndex);
            if (writeLocked) WriteUnlockTable();
        } catch (...) {
            // The attempt's own error is the one reported.
        }
        // What the undo left stays in a transaction's caches: the transaction cannot commit.
        if (table_ != nullptr) table_->MarkTransactionUnsound();
        journal_ = {};
        tree_.HalfChanged = false;
        return false;
    }
}

// An exclusive table's caches kept what the write changed (THeldWrite): it all goes back,
// whatever failed and wherever the write stopped (a read of a file cut by another program
// cannot stop this undo half-way, as it can stop one made step by step). False when the
// attempt changed nothing or no held write runs.
bool TDataCursor::TakeBackHeldAttempt() noexcept {
    if (journal_.Empty() || table_ == nullptr) return false;
    // Whatever the undo leaves, the values it held are found again by the next scan.
    ForgetSequenceWindows();
    table_->DataFile().ForgetSequenceCeilings();
    if (!table_->TakeBackHeldWrite()) return false;
    ForgetTakenBackAttempt();
    return true;
}

// In a failed attempt, before its locks are released: what the attempt changed is taken
// back and the files written again, so that nothing of it stays half-written. When the
// changes were all made and cannot be taken back, they are written whole instead. When the
// undo fails otherwise, the journal stays for the undo before a retry.
void TDataCursor::TakeBackFailedAttempt() noexcept {
    if (journal_.Empty()) return;
    // Whatever the undo leaves, the values it held are found again by the next scan.
    ForgetSequenceWindows();
    if (table_ != nullptr) table_->DataFile().ForgetSequenceCeilings();
    if (TakeBackHeldAttempt()) return;
    // The caches may hold the whole change while the files hold part of it (a write of the
    // flush failed): the change is undone in the caches and everything written again.
    const TEditJournal before = journal_;
    try {
        UndoJournal();
        FlushBuffers({});
        journal_ = {};
        return;
    } catch (...) {
        // Decided below.
    }
    const bool untouched =
        journal_.KeysStarted == before.KeysStarted && journal_.Counted == before.Counted &&
        journal_.SlotTaken == before.SlotTaken && journal_.SlotFreed == before.SlotFreed &&
        journal_.SlotRewritten == before.SlotRewritten &&
        journal_.WordsStarted == before.WordsStarted;
    // The change could not be taken back in the caches (a BLOB chain was written, say) or the
    // files could not be written again: a shared table puts its files back from its commit
    // journal and drops its caches, so that the failed write is absent.
    try {
        if (OpenTable().RollBackFailedWrite()) {
            journal_ = before;
            ForgetTakenBackAttempt();
            return;
        }
    } catch (...) {
        // Decided below.
    }
    // A transaction's caches keep what could not be undone, whole or not, while the write
    // reports its failure: the transaction cannot commit (only a rollback ends it).
    if (table_ != nullptr) table_->MarkTransactionUnsound();
    if (!before.Complete || !untouched) return;
    // Nothing could be undone and the caches hold the whole change (an exclusive cursor, or a
    // transaction, whose caches are written later): it is written whole rather than left
    // half-written.
    try {
        FlushBuffers({});
    } catch (...) {
        // The attempt's own error is the one reported.
    }
    journal_.Kept = true;
}

// After the table was put back as the failed attempt found it (in its caches, or its files
// and caches): the current record of a modify or a delete is the one it read, the journal and
// the word keys it noted go, and the view follows the table.
void TDataCursor::ForgetTakenBackAttempt() noexcept {
    const TEditJournal before = journal_;
    journal_ = {};
    tree_.HalfChanged = false;
    wordKeys_.Log.clear();
    wordKeys_.Logging = false;
    if (before.WordsStarted && GetBlobFieldCount() > 0) PutBackOpenBlobs();
    try {
        if ((before.Kind == TEditKind::Modify || before.Kind == TEditKind::Delete) &&
            before.Slot > 0) {
            // The cursor stands on the record again (the end of the write may have moved it
            // on), so that a new post of the edit or the delete meets that record.
            const std::size_t stored = OpenTable().DataFile().Header().RecordLength;
            std::memcpy(currentRecord_->Data(), undoOld_.data(), stored);
            currentRecord_->SetSlotNumber(before.Slot);
            physicalRecord_ = before.Slot;
            bof_ = false;
            eof_ = false;
        }
        Resync();
    } catch (...) {
        // The attempt's own error is the one reported.
    }
}

// Each step clears its mark in the journal as it is undone: an undo that failed part-way
// can run again.
void TDataCursor::UndoJournal() {
    TEditJournal& journal = journal_;
    TDataTable& table = OpenTable();
    // A tree left half-changed cannot be undone key by key: a shared table puts its files
    // back from its commit journal instead.
    if (tree_.HalfChanged) RaiseIndexCorrupt();
    const std::size_t stored = table.DataFile().Header().RecordLength;
    const auto number = static_cast<std::uint32_t>(journal.Slot);
    // BLOB chains written by the attempt cannot be taken back (a changed value reuses its
    // blocks), nor can words taken from open memo values: such an attempt is not retried.
    if (journal.BlobsWritten || (journal.WordsStarted && GetBlobFieldCount() > 0)) {
        RaiseCursorError(KESTRA_KEYORRECDELETED);
    }
    TRecord* slot = ReadSlot(journal.Slot);
    try {
        std::uint8_t* newKey = EditKey(0);
        std::uint8_t* oldKey = EditKey(1);
        switch (journal.Kind) {
            case TEditKind::Append:
                // The slot must still hold the record this attempt wrote.
                if (journal.SlotTaken && (slot->GetStatus() == kRecordDeleted ||
                                          !SameBody(slot->Data(), undoNew_.data(), stored))) {
                    RaiseCursorError(KESTRA_KEYORRECDELETED);
                }
                StoreI32LE(undoNew_.data() + kLinkOffset, journal.Slot);
                // Each word key the attempt inserted or deleted is taken back.
                if (journal.WordsStarted) UndoWordKeys();
                journal.WordsStarted = false;
                for (int i = journal.KeysStarted - 1; i >= 0; --i) {
                    SetCurrentIndex(static_cast<std::uint8_t>(i));
                    BuildKey(undoNew_.data(), newKey);
                    if (KeyEntryExists(newKey, number)) DeleteKey(newKey);
                    journal.KeysStarted = i;
                }
                if (journal.Counted) DecTableRecordCount();
                journal.Counted = false;
                if (journal.SlotTaken) {
                    FreeRecordSlot(*slot);
                    ClearBlobReferences(*this, *slot);
                }
                journal.SlotTaken = false;
                break;
            case TEditKind::Modify:
                if (journal.SlotRewritten && !SameBody(slot->Data(), undoNew_.data(), stored)) {
                    RaiseCursorError(KESTRA_KEYORRECDELETED);
                }
                StoreI32LE(undoNew_.data() + kLinkOffset, journal.Slot);
                StoreI32LE(undoOld_.data() + kLinkOffset, journal.Slot);
                if (journal.WordsStarted) UndoWordKeys();
                journal.WordsStarted = false;
                for (int i = journal.KeysStarted - 1; i >= 0; --i) {
                    SetCurrentIndex(static_cast<std::uint8_t>(i));
                    BuildKey(undoNew_.data(), newKey);
                    BuildKey(undoOld_.data(), oldKey);
                    if (std::memcmp(newKey, oldKey, index_.KeyLength) != 0) {
                        if (KeyEntryExists(newKey, number)) DeleteKey(newKey);
                        if (!KeyExists(oldKey)) InsertKey(oldKey, number);
                    }
                    journal.KeysStarted = i;
                }
                if (journal.SlotRewritten) {
                    slot->SetData(0, undoOld_.data(), static_cast<std::uint32_t>(stored));
                }
                journal.SlotRewritten = false;
                std::memcpy(currentRecord_->Data(), undoOld_.data(), stored);
                currentRecord_->SetSlotNumber(journal.Slot);
                break;
            case TEditKind::Delete:
                if (journal.SlotFreed) {
                    if (slot->GetStatus() != kRecordDeleted ||
                        (!modes_.RawWrites && GetFreeRecordHead() != journal.Slot)) {
                        RaiseCursorError(KESTRA_KEYORRECDELETED);
                    }
                    if (!modes_.RawWrites) SetFreeRecordHead(slot->GetNextFree());
                    slot->SetData(0, undoOld_.data(), static_cast<std::uint32_t>(stored));
                }
                journal.SlotFreed = false;
                if (journal.Counted) IncTableRecordCount();
                journal.Counted = false;
                StoreI32LE(undoOld_.data() + kLinkOffset, journal.Slot);
                if (journal.WordsStarted) UndoWordKeys();
                journal.WordsStarted = false;
                for (int i = journal.KeysStarted - 1; i >= 0; --i) {
                    SetCurrentIndex(static_cast<std::uint8_t>(i));
                    BuildKey(undoOld_.data(), oldKey);
                    if (!KeyExists(oldKey)) InsertKey(oldKey, number);
                    journal.KeysStarted = i;
                }
                std::memcpy(currentRecord_->Data(), undoOld_.data(), stored);
                currentRecord_->SetSlotNumber(journal.Slot);
                break;
            case TEditKind::None:
                break;
        }
    } catch (...) {
        table.ReleaseRecord(slot);
        throw;
    }
    table.ReleaseRecord(slot);
}

// ---- The text index and the BLOB fields of a write ----

// The text-index and BLOB steps of a write on the slot (oldRecord: the record before a
// modify): the record's word keys follow the change; with BLOB fields the modified values
// get new BLOB ids, are written, their block numbers stored in the slot and every open BLOB
// freed. A delete empties the record's BLOBs first. The journal notes both.
void TDataCursor::WriteRecordExtras(TRecord& slot, const std::uint8_t* oldRecord, TEditKind kind) {
    std::uint8_t* record = slot.Data();
    const auto number = static_cast<std::int32_t>(slot.UnitNumber());
    const bool blobs = GetBlobFieldCount() > 0;
    // The BLOB steps name the record's slot from its link word.
    const std::int32_t link = LoadI32LE(record + kLinkOffset);
    StoreI32LE(record + kLinkOffset, number);
    if (blobs) KeepOpenBlobsForTakeBack();
    journal_.WordsStarted = true;
    StartWordKeyLog();
    struct TStopLog {
        TDataCursor& cursor;
        ~TStopLog() { cursor.StopWordKeyLog(); }
    } stopLog{*this};
    switch (kind) {
        case TEditKind::Append:
            AddRecordWords(record, number);
            break;
        case TEditKind::Modify:
            UpdateRecordWords(record, oldRecord, number);
            break;
        case TEditKind::Delete:
            // Emptying opens every BLOB of the record, so its memo words are known to go.
            if (blobs) EmptyRecordBlobs(record);
            RemoveRecordWords(record);
            break;
        case TEditKind::None:
            break;
    }
    if (blobs) {
        journal_.BlobsWritten = true;
        AssignNewBlobIds(record, true);
        WriteModifiedBlobs();
        StoreBlobReferences(record, true);
        LetGoWrittenBlobs();
    }
    StoreI32LE(record + kLinkOffset, link);
    slot.MarkDirty();
}

void TDataCursor::CloseEditBlobs() {
    if (modes_.TriggersOff || !open_ || GetBlobFieldCount() == 0) return;
    CloseRecordBlobs(Made(beforeImage_).Data(), false);
}

// ---- Record slots ----

// The head of the free-record chain (or a new slot), pinned, live, with its number in its
// link word; the chain head moves on. The caller releases it.
TRecord* TDataCursor::AllocRecordSlot() {
    TDataTable& table = OpenTable();
    TRecord* slot = nullptr;
    // A take that revealed another process's change is made once more on the fresh cache.
    if (!table.TakeFreeSlot(this, slot) && !table.TakeFreeSlot(this, slot)) {
        RaiseCursorError(KESTRA_FILECORRUPT);
    }
    return slot;
}

void TDataCursor::FreeRecordSlot(TRecord& slot) {
    if (modes_.RawWrites) {
        slot.SetStatus(kRecordDeleted);
        return;
    }
    // A record a raw-writes cursor stored is live all the same.
    if (slot.GetStatus() == kRecordRawWritten) slot.SetStatus(kRecordLive);
    OpenTable().FreeSlot(slot);
}

// ---- Key violations ----

void TDataCursor::RaiseKeyViolation() const {
    const std::string_view name = index_.Name.view();
    RaiseCursorError(KESTRA_KEYVIOL, {}, name.empty() ? std::string_view("Primary") : name);
}

// Removes every record, key and BLOB of the open table (exclusive and writable cursor);
// definitions and text-index settings stay. The cursor stays open, before the first record.
void TDataCursor::EmptyTable() {
    EmptyTableForTakeOver();
    SetToBegin();
}

void TDataCursor::EmptyTableForTakeOver() {
    CommitBeforeMaintenance();
    CheckExclusive();
    CheckWritable();
    TDataTable& table = OpenTable();
    // Emptying the index file drops the pages that hold the text-index settings: settings the
    // table stores (or this cursor holds) are written again; a table without any keeps reading
    // the engine's defaults.
    const bool keepSettings = textParams_.Loaded || table.GetDataRoot(kTextIndexNumber) != 0;
    if (keepSettings) TextIndexParams();
    table.EmptyTable();
    if (keepSettings) textParams_.Changed = true;
    RefreshView();
}

}  // namespace engine::cursor
