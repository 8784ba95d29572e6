// Index builds from the records: the RecordID primary index, the default indexes of a table
// whose index file was made anew, adding and deleting one index, and the gathering of each
// record's keys for the builds from sorted keys (see DataCursor.h).
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/IndexTreeSteps.h"
#include "engine/cursor/MaintenanceSteps.h"
#include "engine/storage/BlobFile.h"
#include "engine/storage/DataFile.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Locales.h"
#include "engine/storage/Support.h"
#include "engine/storage/TableFormats.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// The length of the record number that follows each key of a gathered run.
constexpr std::size_t kSlotBytes = 4;

// Puts the sink back on every path out of a record's word keys.
class TSinkScope {
  public:
    TSinkScope(std::vector<std::uint8_t>*& sink, std::vector<std::uint8_t>* target)
        : sink_(sink) {
        sink_ = target;
    }
    ~TSinkScope() { sink_ = nullptr; }
    TSinkScope(const TSinkScope&) = delete;
    TSinkScope& operator=(const TSinkScope&) = delete;

  private:
    std::vector<std::uint8_t>*& sink_;
};

// Leading and trailing characters 0 - 32 removed.
std::string_view TrimIndexName(std::string_view text) noexcept {
    std::size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    std::size_t last = text.size();
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return text.substr(first, last - first);
}

// Unpins a record slot on every path.
struct TPinnedSlot {
    TDataTable& table;
    TRecord* record = nullptr;
    ~TPinnedSlot() {
        if (record != nullptr) table.ReleaseRecord(record);
    }
};

}  // namespace

// Index 0's keys built again from the records (slots in order), the table's record count
// becoming the live records met. The current index is kept.
void TDataCursor::RebuildRecordIdIndex() {
    TDataTable& table = OpenTable();
    const std::uint8_t current = indexNumber_;
    SetCurrentIndex(kPrimaryIndexNumber);
    TGatheredKeys keys;
    keys.Marked[kPrimaryIndexNumber] = true;
    const std::uint32_t slots = GetPhysicalRecordCount();
    keys.ExpectedRecords = ExpectedLiveRecords(slots);
    SetTableRecordCount(0);
    TSlotWalkReadAhead walk(*this, slots);
    for (std::uint32_t n = 1; n <= slots; ++n) {
        walk.At(n);
        TPinnedSlot pinned{table};
        if (!table.GetRecord(this, pinned.record, TReadAheadDirection::Forward, true, n)) {
            RaiseCursorError(KESTRA_FILECORRUPT);
        }
        if (pinned.record->GetStatus() != kRecordDeleted) {
            IncTableRecordCount();
            GatherRecordKeys(keys, pinned.record->Data(), n);
        }
        if (keys.Bytes() >= kGatheredKeysLimit) InsertGatheredKeys(keys);
    }
    InsertGatheredKeys(keys);
    SetCurrentIndex(current);
}

// Run by the open when the table object had to make its index file anew: under the table
// write lock, slot 0 becomes the RecordID primary index with its keys rebuilt, slot 31 an
// empty text index, there are no secondary indexes, and the headers are written.
void TDataCursor::RecreateDefaultIndexes() {
    TDataTable& table = OpenTable();
    struct TWriteLock {
        TDataTable* table;
        ~TWriteLock() {
            if (table != nullptr) table->WriteUnlock();
        }
    } lock{nullptr};
    // The open is not finished: the lock is taken without the resynchronisation of a frame.
    if (Locks()) {
        table.WriteLock();
        lock.table = &table;
    }
    table.SetIndexDef(kPrimaryIndexNumber, MakeDefaultPrimaryIndex());
    table.SetSecondaryCount(0);
    RebuildRecordIdIndex();
    table.SetIndexDef(kTextIndexNumber, MakeTextIndexDescriptor());
    FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
    table.IndexesRebuilt();
}

// Adds a secondary index (open, exclusive, writable cursor) and builds its keys from the
// records in slot order. Key parts must take 1 - 4,106 bytes and fit a third of a page
// (KESTRA_INVALIDKEY); the descriptor checks of the index file follow. Under a unique index
// a record whose key an earlier record holds is dropped when dropDuplicates says so, else
// asked about through the data-lost event (the key violation: continuing drops it, stopping
// raises KESTRA_KEYVIOL with the old index file back). Every dropped record is logged, and
// records are dropped only once the whole build succeeded. Ends before the first record of
// the index current before.
void TDataCursor::AddSecondaryIndex(TIndexDescriptor descriptor, bool dropDuplicates) {
    CommitBeforeMaintenance();
    CheckExclusive();
    CheckWritable();
    TDataTable& table = OpenTable();
    const std::string name(TrimIndexName(descriptor.Name.view()));
    std::vector<TFieldDescriptor> fields(table.DataFile().Descriptors());
    std::uint8_t fieldCount = 0;
    const std::uint32_t length = SumKeyLength(descriptor, name, fields, fieldCount);
    if (!IsValidKeyFieldsLength(length, GetIndexPageSize())) {
        RaiseCursorError(KESTRA_INVALIDKEY, {}, name);
    }
    descriptor.FieldCount = fieldCount;
    descriptor.KeyLength =
        static_cast<std::uint16_t>(IndexKeyLength(length, descriptor.IsUnique()));

    const std::string folder(directory_->Path().view());
    const std::uint8_t previous = indexNumber_;
    auto makeCurrent = [this](std::uint8_t number) {
        // The descriptor copy is read again: the slot may hold another index than before.
        indexNumber_ = number;
        LoadIndexDescriptor();
        if (number == kNaturalOrderIndex) viewActive_ = true;
    };
    // The copy to put back is made under a temporary name, marked: a process killed in the
    // build leaves it to the folder's next open (its journal puts the index file back), and a
    // backup of the table's own stays as it is.
    const std::string copy = MakeIndexCopy(folder);
    const engine::storage::TTemporaryMarkRelease mark(*directory_, copy);
    // The records that the new unique index refuses go only when the whole build succeeded, so
    // that a stopped build leaves every record where it was.
    TKeyBuild build;
    build.DropDuplicates = dropDuplicates;
    try {
        table.AddSecondaryIndex(descriptor);
        const auto slot = static_cast<std::uint8_t>(GetIndexCount());
        makeCurrent(slot);
        build.Marked[slot] = true;
        // An index added to a table without records sends no progress at all.
        const bool hasRecords = GetTableRecordCount() > 0;
        TDataLostQuestion question(events_);
        TPercentRule rule(GetPhysicalRecordCount(), GetProgressStep());
        BuildMarkedKeys(build, question, rule);
        if (!build.Stopped) {
            RemoveRefusedRecords(build);
            std::uint16_t percent = 0;
            if (hasRecords && rule.Finish(percent)) DoProgress(percent);
            FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
        }
    } catch (...) {
        try {
            table.RestoreIndexFile(folder, false, true, copy);
            table.DiscardBuffers({.RereadHeaders = true, .RereadIndexDescriptors = true});
            makeCurrent(previous);
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        throw;
    }
    if (build.Stopped) {
        table.RestoreIndexFile(folder, false, true, copy);
        table.DiscardBuffers({.RereadHeaders = true, .RereadIndexDescriptors = true});
        makeCurrent(previous);
        if (build.Failure) std::rethrow_exception(build.Failure);
        RaiseCursorError(KESTRA_KEYVIOL, {}, name);
    }
    table.RestoreIndexFile(folder, true, true, copy);
    ClearRange();
    makeCurrent(previous);
    RefreshView();
    SetToBegin();
}

// The open table's index file copied, for an index build to put back, under a temporary
// name marked for the folder's clean-up (the table's own name in the memory database);
// answers that name.
std::string TDataCursor::MakeIndexCopy(const std::string& folder) {
    TDataTable& table = OpenTable();
    std::string copy;
    if (!directory_->IsMemoryDatabase()) {
        copy = directory_->GetTempTableName();
        directory_->MarkTemporaryTable(copy, tableName_.view());
    }
    try {
        table.BackupIndexFile(folder, copy);
    } catch (...) {
        directory_->ReleaseTemporaryMark(copy);
        throw;
    }
    return copy;
}

// One run that builds the keys of the marked indexes from the records (an index added, or
// the indexes an alter rebuilds): each live record slot in order gets its key in every
// marked index (its words when the text index is marked). A record whose key a marked
// unique index already holds is refused: at once with DropDuplicates, else when the
// data-lost question (a key violation, the index named) says to go on, and the run stops
// when it says no; any other failure is asked as an unknown loss (going on leaves the
// record without its keys; stopping keeps the failure). Progress per record slot.
void TDataCursor::BuildMarkedKeys(TKeyBuild& build, TDataLostQuestion& question,
                                  TPercentRule& progress) {
    TDataTable& table = OpenTable();
    TGatheredKeys keys;
    keys.Marked = build.Marked;
    // A record whose key a marked unique index already holds is refused (or the run stops) in
    // slot order, as if the keys had gone in one by one.
    auto refuse = [&](std::uint32_t n, int violated) {
        const std::string_view held = GetIndexDef(violated).Name.view();
        const std::string indexName(held.empty() ? std::string_view("Primary") : held);
        if (build.DropDuplicates || question.Loss(TDataLossCause::dlKeyViolation, indexName)) {
            build.Refused.emplace_back(n, indexName);
            return true;
        }
        build.Stopped = true;
        build.Failure = nullptr;
        return false;
    };
    auto insertGathered = [&] {
        if (ResolveGatheredKeys(keys, refuse)) InsertGatheredKeys(keys);
    };
    const std::uint32_t slots = GetPhysicalRecordCount();
    keys.ExpectedRecords = ExpectedLiveRecords(slots);
    std::uint16_t percent = 0;
    TSlotWalkReadAhead walk(*this, slots);
    for (std::uint32_t n = 1; n <= slots && GetTableRecordCount() > 0 && !build.Stopped; ++n) {
        walk.At(n);
        try {
            TPinnedSlot pinned{table};
            if (!table.GetRecord(this, pinned.record, TReadAheadDirection::Forward, true, n)) {
                RaiseCursorError(KESTRA_FILECORRUPT);
            }
            if (pinned.record->GetStatus() != kRecordDeleted) {
                GatherRecordKeys(keys, pinned.record->Data(), n);
            }
        } catch (const EKESTRAEngineError&) {
            // The record stays without its keys when the run goes on.
            if (!question.Loss(TDataLossCause::dlUnknown, {})) {
                build.Stopped = true;
                build.Failure = std::current_exception();
            }
        }
        if (progress.ItemDone(percent)) DoProgress(percent);
        if (!build.Stopped && keys.Bytes() >= kGatheredKeysLimit) insertGathered();
    }
    if (!build.Stopped) insertGathered();
}

void TDataCursor::RemoveRefusedRecords(const TKeyBuild& build) {
    TDataTable& table = OpenTable();
    for (const auto& [n, indexName] : build.Refused) {
        TPinnedSlot pinned{table};
        if (!table.GetRecord(this, pinned.record, TReadAheadDirection::None, false, n)) {
            RaiseCursorError(KESTRA_FILECORRUPT);
        }
        DoLogMessage("Duplicate key in index " + indexName + " for physical record # " +
                     std::to_string(n) + " (logical record ID of " +
                     std::to_string(pinned.record->GetRecordId()) + "), physical record deleted");
        RemoveRecordKeeping(*pinned.record, build.Marked);
    }
}

// Drops the index of that name (trimmed, case-insensitive; empty: the primary index) with
// its descriptor: KESTRA_INVALIDINDEXNAME when there is none. The primary index becomes the
// RecordID index again, its keys rebuilt. Ends before the first record of the primary index.
void TDataCursor::DeleteIndex(std::string_view name) {
    CheckExclusive();
    CheckWritable();
    const std::string_view wanted = TrimIndexName(name);
    const int count = GetIndexCount();
    int slot = -1;
    for (int i = 0; i <= count && slot < 0; ++i) {
        const std::string_view held = GetIndexDef(i).Name.view();
        if (held.size() == wanted.size() && LocaleCompareText(0, held, wanted, true) == 0) {
            slot = i;
        }
    }
    if (slot < 0) RaiseCursorError(KESTRA_INVALIDINDEXNAME, {}, name);
    ClearRange();
    DropIndex(slot, true, true);
    indexNumber_ = kPrimaryIndexNumber;
    LoadIndexDescriptor();
    FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
    RefreshView();
    SetToBegin();
}

// Frees the pages of an index; with remove, a secondary slot goes and later ones move down,
// else the slot stays empty (slot 0: the RecordID index, its keys rebuilt when asked).
void TDataCursor::DropIndex(int slot, bool rebuildRecordId, bool remove) {
    TDataTable& table = OpenTable();
    const std::uint32_t root = table.IndexFile().GetRootPage(slot);
    if (root != 0) {
        indexNumber_ = static_cast<std::uint8_t>(slot);
        LoadIndexDescriptor();
        FreeIndexPages(root);
    }
    table.DeleteIndex(slot, remove);
    // The RecordID index stays what it was but has no pages now.
    if (slot == kPrimaryIndexNumber) table.IndexFile().SetRootPage(kPrimaryIndexNumber, 0);
    if (remove && slot != kPrimaryIndexNumber) {
        // The pages of the later indexes are cached under their old slots: written and dropped.
        FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
        table.DiscardBuffers({});
    }
    // The slot may now hold the next index, or the RecordID index.
    indexNumber_ = static_cast<std::uint8_t>(slot);
    LoadIndexDescriptor();
    // The primary index's pages are gone whatever it was: its keys are always built again.
    if (slot == kPrimaryIndexNumber && rebuildRecordId) RebuildRecordIdIndex();
}

// Removes a stored record whose key the index given never received: its keys elsewhere, its
// word keys, its BLOB chains, its slot; the live count drops by one.
void TDataCursor::RemoveRecordExceptIndex(TRecord& record, int index) {
    TIndexMarks without{};
    without[static_cast<std::size_t>(index)] = true;
    RemoveRecordKeeping(record, without);
}

// The same for a record that the marked indexes never received (the words stay in place
// when the text index is marked).
void TDataCursor::RemoveRecordKeeping(TRecord& record, const TIndexMarks& without) {
    TDataTable& table = OpenTable();
    const std::uint8_t current = indexNumber_;
    std::vector<std::uint8_t> key(kMaxKeyLength, 0);
    for (int i = 0; i <= GetIndexCount(); ++i) {
        if (without[static_cast<std::size_t>(i)]) continue;
        SetCurrentIndex(static_cast<std::uint8_t>(i));
        BuildKey(record.Data(), key.data());
        DeleteKey(key.data());
    }
    SetCurrentIndex(current);
    if (!without[kTextIndexNumber]) RemoveStoredRecordWords(record.Data());
    for (const TFieldDescriptor& field : table.DataFile().Descriptors()) {
        if (!field.IsStored() || field.DataType != TFieldDataType::Blob) continue;
        const std::int32_t reference = LoadI32LE(record.Data() + field.Offset + 1);
        if (reference > 0) {
            auto first = static_cast<std::uint32_t>(reference);
            table.BlobFile().FreeChain(this, first, LoadI32LE(record.Data() + field.Offset + 5));
        }
        const std::uint8_t cleared[5] = {};
        record.SetData(field.Offset, cleared, sizeof cleared);
    }
    DecTableRecordCount();
    FreeRecordSlot(record);
}

// The keys of one record in every marked index (its word keys when the text index is
// marked). A failure leaves nothing of the record gathered.
void TDataCursor::GatherRecordKeys(TGatheredKeys& keys, const std::uint8_t* record,
                                   std::uint32_t n) {
    const int indexes = GetIndexCount();
    if (keys.Loaded.empty()) {
        TIndexScope scope(*this);
        keys.Loaded.resize(static_cast<std::size_t>(indexes) + 1);
        for (int i = 0; i <= indexes; ++i) {
            if (!keys.Marked[static_cast<std::size_t>(i)]) continue;
            SetCurrentIndex(static_cast<std::uint8_t>(i));
            keys.Loaded[static_cast<std::size_t>(i)] = index_;
        }
    }
    std::array<std::size_t, kTextIndexNumber + 1> sizes{};
    for (std::size_t i = 0; i < sizes.size(); ++i) sizes[i] = keys.Entries[i].size();
    try {
        for (int i = 0; i <= indexes; ++i) {
            const auto slot = static_cast<std::size_t>(i);
            if (!keys.Marked[slot]) continue;
            const TCursorIndex& index = keys.Loaded[slot];
            const std::size_t stride = index.KeyLength + kSlotBytes;
            std::vector<std::uint8_t>& entries = keys.Entries[slot];
            if (entries.capacity() == 0 && keys.ExpectedRecords > 0) {
                entries.reserve(std::min(keys.ExpectedRecords, kGatheredKeysLimit / stride) *
                                stride);
                MapPagesAhead(entries.data(), entries.capacity());
            }
            const std::size_t at = entries.size();
            entries.resize(at + stride);
            BuildKeyFor(index, record, entries.data() + at);
            std::memcpy(entries.data() + at + index.KeyLength, &n, kSlotBytes);
        }
        if (keys.Marked[kTextIndexNumber]) {
            TSinkScope sink(wordKeys_.Sink, &keys.Entries[kTextIndexNumber]);
            AddStoredRecordWords(record);
        }
    } catch (...) {
        for (std::size_t i = 0; i < sizes.size(); ++i) keys.Entries[i].resize(sizes[i]);
        throw;
    }
    keys.Records.push_back(n);
    if (keys.Marked[kTextIndexNumber]) {
        const std::size_t stride = kTextKeyLength + kSlotBytes;
        keys.WordEnds.push_back(keys.Entries[kTextIndexNumber].size() / stride);
    }
}

}  // namespace engine::cursor
