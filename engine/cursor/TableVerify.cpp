// Verify and repair of a whole table (see DataCursor.h, "Verify and repair").
//
// One run checks a table slot by slot: file headers, RecordIDs, record hashes, BLOB
// references and chains, index keys and trees, the text-index settings and the counters of
// the data header. Every finding is one line to the log handler; a repair fixes it (its line
// then says so), a verification changes nothing on disk. Findings never stop the run; every
// walk over pages, blocks or slots is bounded by the file and visits nothing twice.
//
// The run, in order: the start line; the three file headers; the text-index settings; one walk
// over every record slot (RecordIDs, the deleted-slot chain, record hashes, index keys,
// auto-increment values, BLOB references and chains); the index trees; the index rebuild when
// the indexes are not sound (or a repair is asked to rebuild them); the counters of the data
// header; the completion line. A verification keeps its substitutes in memory and writes
// nothing; a repair fixes through the buffer cache, and the files get the fixes at close.
//
// Bounds on a damaged table: the slot walks stop at the slots the data file really holds
// (a header claiming more is itself a header finding); a BLOB chain walk visits each block once
// and only blocks within the file; the index checks and the settings chain use the tree's own
// bounded walks (page within the file, never visited twice, at most 64 levels).
//
// Errors in a slot: an engine error, or a stored value that is no value of its type (the bytes
// of a BCD key field, which the key cannot be built from), is logged as the slot's unexpected
// error and the run goes on with the next slot.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/MaintenanceSteps.h"
#include "engine/storage/BlobFile.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataFile.h"
#include "engine/storage/Digest.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/IndexFile.h"
#include "engine/storage/Support.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

constexpr std::int32_t kHighestRecordId = 2147483647;
constexpr std::string_view kFixed = ", error fixed";
constexpr std::string_view kCannotFix = ", error cannot be fixed";

// "physical record # n (logical record ID of id"
std::string RecordPart(std::uint32_t physical, std::int32_t recordId) {
    std::string text = "physical record # ";
    text += std::to_string(physical);
    text += " (logical record ID of ";
    text += std::to_string(recordId);
    return text;
}

// Unpins a block on every path.
struct TPinnedBlock {
    TDataTable& table;
    TBlock* block = nullptr;
    ~TPinnedBlock() { Release(); }
    void Release() noexcept {
        if (block != nullptr) table.ReleaseBlock(block);
        block = nullptr;
    }
};

// Unpins a record slot on every path.
struct TPinnedRecord {
    TDataTable& table;
    TRecord* record = nullptr;
    // Pins slot n; a slot the file cannot give is a corrupt file.
    TRecord& Read(TDataCursor& cursor, std::uint32_t n,
                  TReadAheadDirection direction = TReadAheadDirection::None) {
        if (!table.GetRecord(&cursor, record, direction, direction != TReadAheadDirection::None,
                             n)) {
            cursor.RaiseCursorError(KESTRA_FILECORRUPT);
        }
        return *record;
    }
    ~TPinnedRecord() {
        if (record != nullptr) table.ReleaseRecord(record);
    }
};

// The value bytes of a BLOB field: first block, then the BLOB id.
std::int32_t BlobReference(const std::uint8_t* record, const TFieldDescriptor& field) {
    return LoadI32LE(record + field.Offset + 1);
}
std::int32_t BlobIdOf(const std::uint8_t* record, const TFieldDescriptor& field) {
    return LoadI32LE(record + field.Offset + 5);
}

}  // namespace

// The state of one verify or repair run.
class TTableCheck {
  public:
    TTableCheck(TDataCursor& cursor, const TDataCursor::TRepairOptions& options)
        : cursor_(cursor),
          table_(cursor.Table()),
          repair_(!options.VerifyOnly),
          acceptBlobIds_(options.AcceptBlobIds),
          // A verification always checks the indexes: it rebuilds nothing.
          force_(options.ForceIndexRebuild && !options.VerifyOnly) {}

    bool Run();

  private:
    // Logs a finding: line, then the verification or the repair ending; the table is not good.
    void Finding(std::string line, std::string_view verifyEnding = {},
                 std::string_view repairEnding = kFixed);
    void Stamp(std::string_view what);
    // The check every other open of the table makes of its file headers (the run's own open
    // passes it by): a header it refuses makes every statement on the table fail with
    // KESTRA_HEADERCORRUPT, so the run names that fault, before the header findings that say
    // what is wrong in it.
    void CheckOpenHeaders();
    // Closes and opens the cursor again after a repair of the data header.
    void ReopenMended();
    // The cursor's field copies, made at open, differ from the descriptors the header check
    // left (it sets each field's physical size from its type and size without a finding).
    bool FieldCopiesStale() const;
    void CheckTextIndexSettings();
    // The slots the walks visit: the data header's count, but never more than the file holds.
    std::uint32_t SlotBound();
    void WalkRecords();
    // The slots on the chain of deleted slots, -1 when the chain is broken.
    void MeasureDeletedChain();
    void CheckSlot(std::uint32_t n);
    // The digests of the records in the slots from n on (kMD5Lanes of them), hashed side by
    // side before the walk reaches them: no check changes the hashed bytes of a later slot.
    // A slot whose record cannot be read now, or is deleted, gets none (its own check reads
    // it and meets what there is to meet).
    void HashAhead(std::uint32_t n, TSlotWalkReadAhead& walk);
    const TMD5Digest* DigestAhead(std::uint32_t n) const;
    // Logs an error the check of slot n met, and goes on with the next slot.
    void SlotError(std::string_view message, std::uint32_t n, std::int32_t id);
    void CheckRecordId(TRecord& record, std::uint32_t n, std::int32_t& id);
    void CheckDeletedSlot(TRecord& record, std::uint32_t n, std::int32_t id);
    void CheckLiveRecord(TRecord& record, std::uint32_t n, std::int32_t id);
    void CheckRecordKeys(const TRecord& record, std::uint32_t n);
    // Every word key of the record (its stored memo values included) is in the text index.
    void CheckRecordWords(const TRecord& record);
    void CheckBlobFields(TRecord& record, std::uint32_t n, std::int32_t id);
    void CheckIndexTrees();
    void RebuildIndexes();
    // A failure to gather a record's keys, told when the rebuild reaches its slot.
    struct TRebuildFailure {
        std::uint32_t Slot = 0;
        std::int32_t Id = 0;
        std::string Message;
    };
    // Gathers slot n's keys; a failure is logged at once, or kept in deferred when given.
    void RebuildRecord(std::uint32_t n, TGatheredKeys& keys,
                       std::vector<TRebuildFailure>* deferred = nullptr);
    // A forced rebuild's keys gathered along the checking walk, slot by slot after each
    // slot's check (so from the record as the check left it, as a walk after it would read
    // it); the rebuild then makes no walk of its own. Given up (and the rebuild walks) when
    // the keys outgrow what one run may gather.
    struct TWalkGathered {
        TGatheredKeys Keys;
        std::vector<TRebuildFailure> Failures;
        std::uint32_t Slots = 0;
    };
    std::unique_ptr<TWalkGathered> gathered_;
    void GatherAlongWalk(std::uint32_t n);
    void MarkEveryIndex(TGatheredKeys& keys) const;
    // The gathered keys into the trees, the records refused by a unique index removed first.
    void InsertRebuiltKeys(TGatheredKeys& keys);
    // Logs an error the rebuild of slot n's keys met, and goes on with the next slot.
    void RebuildError(std::string_view message, std::uint32_t n, std::int32_t id);
    void RemoveRecord(TRecord& record);
    void CheckCounters();
    bool Unique(int index) const { return cursor_.IsIndexUnique(index); }

    TDataCursor& cursor_;
    // The open table (another object after the cursor is opened again).
    TDataTable* table_;
    const bool repair_;
    const bool acceptBlobIds_;
    const bool force_;
    bool good_ = true;
    bool indexesGood_ = true;
    // The RecordIDs met so far, 0 aside (never valid, never kept). A hash set rather than a
    // sorted list: a table whose RecordIDs do not follow its slots would make every insertion
    // into a sorted list move most of it; open addressing, 8 bytes an entry, no allocation per ID.
    storage::TUnitMap ids_;
    bool IdMet(std::int32_t id) const {
        return id != 0 && ids_.Find(static_cast<std::uint32_t>(id)) != nullptr;
    }
    // The BLOB blocks of the chains checked so far: another value's chain may not reach them.
    std::unordered_set<std::uint32_t> claimedBlocks_;
    // The data file's whole units on disk when SlotBound last asked.
    std::uint32_t unitsOnDisk_ = 0;
    std::int32_t liveRecords_ = 0;
    bool checkChain_ = false;
    std::int64_t chainSlots_ = -1;
    std::int64_t deletedSlots_ = 0;
    std::int32_t highestRecordId_ = 0;
    std::int32_t highestAutoInc_ = 0;
    // A verification's own copy of the last RecordID (its substitutes are never stored).
    std::int32_t lastRecordId_ = 0;
    std::vector<std::uint8_t> key_ = std::vector<std::uint8_t>(kMaxKeyLength, 0);
    // The slots HashAhead last covered (from aheadFirst_, 0 for none) and their digests.
    std::uint32_t aheadFirst_ = 0;
    std::array<TMD5Digest, kMD5Lanes> ahead_{};
    std::array<bool, kMD5Lanes> aheadKnown_{};
    std::vector<const TFieldDescriptor*> blobFields_;
    const TFieldDescriptor* autoIncField_ = nullptr;
};

void TTableCheck::Finding(std::string line, std::string_view verifyEnding,
                          std::string_view repairEnding) {
    good_ = false;
    line += repair_ ? repairEnding : verifyEnding;
    cursor_.DoLogMessage(line);
}

void TTableCheck::Stamp(std::string_view what) {
    std::string line = repair_ ? "Repair of table " : "Verification of table ";
    line += cursor_.runTableName_.empty() ? std::string(cursor_.TableName().view())
                                          : cursor_.runTableName_;
    line += ' ';
    line += what;
    line += platform::DateTimeToStr(platform::Now());
    cursor_.DoLogMessage(line);
}

void TTableCheck::CheckOpenHeaders() {
    const bool blob = table_->HasBlobFields() && table_->BlobFile().IsOpen();
    const std::array<std::pair<std::string_view, TBufferedFile*>, 3> files{{
        {"data", &table_->DataFile()},
        {"index", table_->IndexRecreated() ? nullptr : &table_->IndexFile()},
        {"BLOB", blob ? &table_->BlobFile() : nullptr},
    }};
    for (const auto& [name, file] : files) {
        if (file == nullptr) continue;
        try {
            file->VerifyHeader();
        } catch (const EKESTRAEngineError& error) {
            // Other refusals (a locale that is not installed) are no fault of the header.
            if (error.ErrorCode() != KESTRA_HEADERCORRUPT) continue;
            Finding("Header information corrupt in the " + std::string(name) + " file header",
                    ", the table cannot be opened until it is repaired", ", repairing the header");
        }
    }
}

bool TTableCheck::Run() {
    Stamp("started at ");
    const std::string_view headersStep = repair_ ? "Repairing headers" : "Verifying headers";
    cursor_.DoSteppedProgress(headersStep, 0);
    CheckOpenHeaders();
    // Measured before a repair of the data header, which lets the chain go (the walk lays it
    // anew).
    MeasureDeletedChain();
    const TDataTable::TRepairResults headers = cursor_.RepairFileHeaders(!repair_);
    good_ = headers.Data && headers.Index && headers.Blob;
    indexesGood_ = headers.Index;
    if (repair_ && (!headers.Data || FieldCopiesStale())) ReopenMended();
    // A chain head the header check found wrong is that check's finding.
    checkChain_ = headers.Data;
    for (const TFieldDescriptor& field : table_->DataFile().Descriptors()) {
        if (!field.IsStored()) continue;
        if (field.DataType == TFieldDataType::Blob) blobFields_.push_back(&field);
        if (field.DataType == TFieldDataType::Integer && field.SubType == TFieldSubType::AutoInc) {
            autoIncField_ = &field;
        }
    }
    CheckTextIndexSettings();
    cursor_.DoSteppedProgress(headersStep, 100);

    WalkRecords();
    if (indexesGood_) CheckIndexTrees();
    if (force_ || !indexesGood_) RebuildIndexes();
    CheckCounters();
    Stamp("completed at ");
    return good_;
}

void TTableCheck::ReopenMended() {
    // The field copies, the record size and the record buffers of the cursor follow the data
    // header read at open; a mended record length or field slot takes effect only when the
    // mended headers are written and read again. The event slots survive the close.
    const TCursorEvents events = cursor_.events_;
    cursor_.CloseCursor(false);
    cursor_.OpenCursor();
    cursor_.events_ = events;
    table_ = cursor_.Table();
}

bool TTableCheck::FieldCopiesStale() const {
    for (int position = 1; position <= cursor_.GetFieldCount(); ++position) {
        const TFieldDescriptor* stored = table_->GetFieldDef(position);
        if (stored == nullptr) return true;
        TFieldDescriptor copy = cursor_.GetFieldDefAt(position);
        // A computed field's value has its place behind the record, whatever the file says.
        if (!copy.IsStored()) copy.Offset = stored->Offset;
        if (!(copy == *stored)) return true;
    }
    return false;
}

void TTableCheck::CheckTextIndexSettings() {
    TTextIndexParams& params = cursor_.textParams_;
    params.Loaded = false;
    try {
        cursor_.TextIndexParams();
    } catch (const EKESTRAEngineError&) {
        Finding("Invalid or corrupt text indexing parameters in index");
        indexesGood_ = false;
        if (!repair_) return;
        params.StopWords.Clear();
        params.StopWords.SetLocaleID(table_->DataFile().GetLocaleId());
        params.SpaceChars.fill(0);
        params.IncludeChars.fill(0);
        TDataEngine::GetDefaultTextIndexParams(params.StopWords, params.SpaceChars,
                                               params.IncludeChars);
        params.Loaded = true;
        // Written at close, into the index file the rebuild makes anew.
        params.Changed = true;
    }
}

std::uint32_t TTableCheck::SlotBound() {
    const std::uint32_t count = cursor_.GetPhysicalRecordCount();
    // The data file never shrinks while the check runs: once it held every slot, the system
    // need not be asked for its size again (the walks ask before every slot).
    if (count <= unitsOnDisk_) return count;
    TDataFile& file = table_->DataFile();
    unitsOnDisk_ = file.UnitsOnDisk();
    return std::min(count, unitsOnDisk_ + file.BufferCount());
}

void TTableCheck::WalkRecords() {
    const std::string_view step = repair_ ? "Repairing record, index, and BLOB data"
                                          : "Verifying record, index, and BLOB data";
    // A repair lays the chain of deleted slots anew along the walk.
    if (repair_) cursor_.SetFreeRecordHead(0);
    lastRecordId_ = cursor_.GetLastRecordId();
    const std::uint32_t slots = SlotBound();
    ids_.Clear();
    claimedBlocks_.clear();
    TSteppedProgress progress(cursor_.Events(), step, slots, cursor_.GetProgressStep());
    TSlotWalkReadAhead walk(cursor_, slots);
    aheadFirst_ = 0;
    gathered_.reset();
    if (force_) {
        gathered_ = std::make_unique<TWalkGathered>();
        MarkEveryIndex(gathered_->Keys);
        gathered_->Keys.ExpectedRecords = cursor_.ExpectedLiveRecords(slots);
    }
    for (std::uint32_t n = 1; n <= SlotBound(); ++n) {
        if (aheadFirst_ == 0 || n >= aheadFirst_ + kMD5Lanes) HashAhead(n, walk);
        walk.At(n);
        CheckSlot(n);
        if (gathered_ != nullptr) GatherAlongWalk(n);
        progress.ItemDone();
    }
    aheadFirst_ = 0;
    progress.Finish();
    // The chain must hold every deleted slot (and, as its walk makes sure, nothing else).
    if (checkChain_ && chainSlots_ != deletedSlots_) Finding("Invalid next free record pointer");
}

void TTableCheck::MeasureDeletedChain() {
    chainSlots_ = -1;
    try {
        std::vector<std::uint32_t> chain;
        if (table_->DataFile().WalkFreeChain(&cursor_, chain)) {
            chainSlots_ = static_cast<std::int64_t>(chain.size());
        }
    } catch (const EKESTRAEngineError&) {
        // A link out of the file, to a live slot or round in a circle.
    }
}

void TTableCheck::CheckSlot(std::uint32_t n) {
    std::int32_t id = 0;
    try {
        TPinnedRecord pinned{*table_};
        TRecord& record = pinned.Read(cursor_, n, TReadAheadDirection::Forward);
        id = record.GetRecordId();
        CheckRecordId(record, n, id);
        if (record.GetStatus() == kRecordDeleted) {
            CheckDeletedSlot(record, n, id);
        } else {
            CheckLiveRecord(record, n, id);
        }
    } catch (const EKESTRAEngineError& error) {
        SlotError(error.EngineMessage(), n, id);
    } catch (const platform::EConvertError& error) {
        SlotError(error.Message(), n, id);
    }
}

void TTableCheck::GatherAlongWalk(std::uint32_t n) {
    RebuildRecord(n, gathered_->Keys, &gathered_->Failures);
    gathered_->Slots = n;
    if (gathered_->Keys.Bytes() >= kGatheredKeysLimit) gathered_.reset();
}

void TTableCheck::MarkEveryIndex(TGatheredKeys& keys) const {
    const int count = cursor_.GetIndexCount();
    for (int i = 0; i <= count; ++i) keys.Marked[static_cast<std::size_t>(i)] = true;
    keys.Marked[kTextIndexNumber] = true;
}

void TTableCheck::HashAhead(std::uint32_t n, TSlotWalkReadAhead& walk) {
    aheadFirst_ = n;
    aheadKnown_.fill(false);
    struct TPins {
        TDataTable& table;
        std::array<TRecord*, kMD5Lanes> records{};
        std::size_t count = 0;
        ~TPins() {
            for (std::size_t r = 0; r < count; ++r) table.ReleaseRecord(records[r]);
        }
    } pins{*table_};
    std::array<std::size_t, kMD5Lanes> lanes{};
    const std::uint32_t bound = SlotBound();
    for (std::uint32_t m = n; m < n + kMD5Lanes && m <= bound; ++m) {
        walk.At(m);
        try {
            TRecord* record = nullptr;
            if (!table_->GetRecord(&cursor_, record, TReadAheadDirection::Forward, true, m)) {
                continue;
            }
            if (record->GetStatus() == kRecordDeleted) {
                table_->ReleaseRecord(record);
                continue;
            }
            lanes[pins.count] = m - n;
            pins.records[pins.count++] = record;
        } catch (const EKESTRAEngineError&) {
            // Left to the slot's own check.
        }
    }
    if (pins.count == 0) return;
    std::array<const std::uint8_t*, kMD5Lanes> data{};
    for (std::size_t r = 0; r < pins.count; ++r) data[r] = pins.records[r]->Data();
    std::array<TMD5Digest, kMD5Lanes> digests{};
    cursor_.ComputeRecordHashes(data.data(), pins.count, digests.data());
    for (std::size_t r = 0; r < pins.count; ++r) {
        ahead_[lanes[r]] = digests[r];
        aheadKnown_[lanes[r]] = true;
    }
}

const TMD5Digest* TTableCheck::DigestAhead(std::uint32_t n) const {
    if (aheadFirst_ == 0 || n < aheadFirst_ || n >= aheadFirst_ + kMD5Lanes) return nullptr;
    const std::size_t lane = n - aheadFirst_;
    return aheadKnown_[lane] ? &ahead_[lane] : nullptr;
}

void TTableCheck::SlotError(std::string_view message, std::uint32_t n, std::int32_t id) {
    std::string line = "Unexpected error '";
    line += message;
    line += repair_ ? "' during repair for " : "' during verification for ";
    line += RecordPart(n, id);
    line += repair_ ? "), continuing with repair" : "), continuing with verification";
    Finding(std::move(line), {}, {});
}

void TTableCheck::CheckRecordId(TRecord& record, std::uint32_t n, std::int32_t& id) {
    // The highest RecordID too: a record holding it leaves the last RecordID no value the
    // counter check accepts.
    if (id == 0 || id == kHighestRecordId || IdMet(id)) {
        Finding("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(n) +
                " is invalid");
        // The table's next RecordID, passing over those the walk has met: a damaged header's
        // last RecordID may lie below them, and a taken one would only make another duplicate.
        // A header whose last RecordID is below 1 (damaged) counts on from 0: the next
        // RecordID is never 0 or negative.
        do {
            if (repair_) {
                if (cursor_.GetLastRecordId() < 0) cursor_.SetLastRecordId(0);
                id = cursor_.IncLastRecordId();
            } else {
                lastRecordId_ = lastRecordId_ >= kHighestRecordId || lastRecordId_ < 0
                                    ? 1
                                    : lastRecordId_ + 1;
                id = lastRecordId_;
            }
        } while (id <= 0 || id == kHighestRecordId || IdMet(id));
        if (repair_) record.SetRecordId(id);
    }
    if (id != 0) ids_.Put(static_cast<std::uint32_t>(id), 1);
    highestRecordId_ = std::max(highestRecordId_, id);
}

void TTableCheck::CheckDeletedSlot(TRecord& record, std::uint32_t n, std::int32_t id) {
    ++deletedSlots_;
    if (repair_) {
        record.SetNextFree(table_->DataFile().Header().FreeHead);
        cursor_.SetFreeRecordHead(static_cast<std::int32_t>(n));
    }
    for (const TFieldDescriptor* field : blobFields_) {
        if (BlobReference(record.Data(), *field) == 0) continue;
        Finding("Invalid BLOB offset into BLOB file for " + RecordPart(n, id), ")",
                "), error fixed");
        if (repair_) {
            const std::uint8_t cleared[5] = {};
            record.SetData(field->Offset, cleared, sizeof cleared);
        }
    }
}

void TTableCheck::CheckLiveRecord(TRecord& record, std::uint32_t n, std::int32_t id) {
    const TMD5Digest* ahead = DigestAhead(n);
    const TMD5Digest hash = ahead != nullptr ? *ahead : cursor_.ComputeRecordHash(record.Data());
    if (hash != record.GetRecordHash()) {
        Finding("Checksum for " + RecordPart(n, id) +
                ") is invalid and the data is most likely corrupted");
        if (repair_) record.SetRecordHash(hash);
    }
    ++liveRecords_;
    if (!force_ && indexesGood_) CheckRecordKeys(record, n);
    if (autoIncField_ != nullptr && record.Data()[autoIncField_->Offset] != 0) {
        highestAutoInc_ =
            std::max(highestAutoInc_, LoadI32LE(record.Data() + autoIncField_->Offset + 1));
    }
    CheckBlobFields(record, n, id);
    if (!force_ && indexesGood_) CheckRecordWords(record);
}

void TTableCheck::CheckRecordWords(const TRecord& record) {
    try {
        if (!cursor_.CheckRecordWords(record.Data())) indexesGood_ = false;
    } catch (const EKESTRAEngineError&) {
        indexesGood_ = false;
    }
}

void TTableCheck::CheckRecordKeys(const TRecord& record, std::uint32_t n) {
    try {
        for (int i = 0; i <= cursor_.GetIndexCount(); ++i) {
            cursor_.SetCurrentIndex(static_cast<std::uint8_t>(i));
            cursor_.BuildKey(record.Data(), key_.data());
            if (!cursor_.KeyEntryExists(key_.data(), n)) {
                indexesGood_ = false;
                return;
            }
        }
    } catch (const EKESTRAEngineError&) {
        indexesGood_ = false;
    } catch (const platform::EConvertError&) {
        // A key field's bytes are no value of its type (a damaged BCD value).
        indexesGood_ = false;
    }
}

void TTableCheck::CheckBlobFields(TRecord& record, std::uint32_t n, std::int32_t id) {
    const std::uint32_t blocks = cursor_.GetBlobBlockCount();
    for (const TFieldDescriptor* field : blobFields_) {
        const std::uint8_t* data = record.Data();
        const std::int32_t reference = BlobReference(data, *field);
        if (reference == 0) continue;
        const bool present = data[field->Offset] != 0;
        if (!present || reference < 0 || static_cast<std::uint32_t>(reference) > blocks) {
            Finding("Invalid BLOB offset into BLOB file for " + RecordPart(n, id), ")",
                    "), error fixed");
            if (repair_) {
                // A NULL field loses its reference; a present one keeps an empty value.
                const std::uint8_t zero[4] = {};
                record.SetData(field->Offset + 1, zero, sizeof zero);
            }
            continue;
        }
        auto first = static_cast<std::uint32_t>(reference);
        if (!cursor_.VerifyBlobChain(!repair_, first, acceptBlobIds_, id, n, BlobIdOf(data, *field),
                                     &claimedBlocks_)) {
            good_ = false;
        }
        if (repair_ && first != static_cast<std::uint32_t>(reference)) {
            std::uint8_t bytes[4];
            StoreI32LE(bytes, static_cast<std::int32_t>(first));
            record.SetData(field->Offset + 1, bytes, sizeof bytes);
        }
    }
}

void TTableCheck::CheckIndexTrees() {
    const std::string_view step = repair_ ? "Repairing index data" : "Verifying index data";
    const int count = cursor_.GetIndexCount();
    // The percentage is the index number over the number of secondary indexes, sent by the
    // percent rule (none for an index when there is no secondary one); 100 once at the end.
    TPercentRule rule(static_cast<std::uint64_t>(count), cursor_.GetProgressStep());
    std::uint16_t percent = 0;
    for (int i = 0; i <= count && indexesGood_ && liveRecords_ > 0; ++i) {
        if (count > 0 && rule.Reached(static_cast<std::uint64_t>(i), percent)) {
            cursor_.DoSteppedProgress(step, percent);
        }
        // Trees a forced rebuild replaces whatever they hold: their check could only set
        // indexesGood_, which such a run does not look at. The step is reported as for sound
        // trees.
        if (force_) continue;
        try {
            cursor_.SetCurrentIndex(static_cast<std::uint8_t>(i));
            const std::uint32_t total = cursor_.CheckIndexTree(true);
            const std::uint32_t keys =
                cursor_.CurrentIndex().NoSubtreeCount ? cursor_.CountIndexKeysByWalk() : total;
            if (keys != static_cast<std::uint32_t>(liveRecords_)) indexesGood_ = false;
        } catch (const EKESTRAEngineError&) {
            indexesGood_ = false;
        }
    }
    if (rule.Finish(percent)) cursor_.DoSteppedProgress(step, percent);
}

void TTableCheck::RebuildIndexes() {
    if (!repair_) {
        Finding("Indexes do not match record data and are invalid");
        return;
    }
    if (!force_) {
        Finding("Indexes do not match record data and are invalid, starting to fix indexes", {},
                {});
    }
    // The settings chain goes with the index file; it is written again at close.
    cursor_.TextIndexParams();
    cursor_.textParams_.Changed = true;
    cursor_.EmptyIndexFile();
    const std::string_view step = force_ ? "Rebuilding indexes" : "Repairing indexes";
    const std::uint32_t slots = SlotBound();
    TSteppedProgress progress(cursor_.Events(), step, slots, cursor_.GetProgressStep());
    std::unique_ptr<TWalkGathered> gathered = std::move(gathered_);
    if (gathered != nullptr && gathered->Slots == slots) {
        // Every slot's keys are at hand: the failures are told, slot by slot, where the
        // rebuild's own walk would have met them.
        auto failure = gathered->Failures.begin();
        for (std::uint32_t n = 1; n <= slots; ++n) {
            for (; failure != gathered->Failures.end() && failure->Slot == n; ++failure) {
                RebuildError(failure->Message, n, failure->Id);
            }
            progress.ItemDone();
        }
        InsertRebuiltKeys(gathered->Keys);
    } else {
        gathered.reset();
        TGatheredKeys keys;
        keys.ExpectedRecords = cursor_.ExpectedLiveRecords(slots);
        MarkEveryIndex(keys);
        TSlotWalkReadAhead walk(cursor_, slots);
        for (std::uint32_t n = 1; n <= slots; ++n) {
            walk.At(n);
            RebuildRecord(n, keys);
            progress.ItemDone();
            if (keys.Bytes() >= kGatheredKeysLimit) InsertRebuiltKeys(keys);
        }
        InsertRebuiltKeys(keys);
    }
    progress.Finish();
    if (!force_) Finding("Invalid indexes fixed", {}, {});
}

void TTableCheck::RebuildRecord(std::uint32_t n, TGatheredKeys& keys,
                                std::vector<TRebuildFailure>* deferred) {
    std::int32_t id = 0;
    auto failed = [&](std::string_view message) {
        if (deferred == nullptr) {
            RebuildError(message, n, id);
        } else {
            deferred->push_back({n, id, std::string(message)});
        }
    };
    try {
        TPinnedRecord pinned{*table_};
        TRecord& record = pinned.Read(cursor_, n, TReadAheadDirection::Forward);
        if (record.GetStatus() == kRecordDeleted) return;
        id = record.GetRecordId();
        cursor_.GatherRecordKeys(keys, record.Data(), n);
    } catch (const EKESTRAEngineError& error) {
        failed(error.EngineMessage());
    } catch (const platform::EConvertError& error) {
        failed(error.Message());
    }
}

void TTableCheck::InsertRebuiltKeys(TGatheredKeys& keys) {
    cursor_.ResolveGatheredKeys(keys, [&](std::uint32_t n, int) {
        // The record whose key another record already holds goes, and says so.
        std::int32_t id = 0;
        try {
            TPinnedRecord pinned{*table_};
            TRecord& record = pinned.Read(cursor_, n);
            id = record.GetRecordId();
            Finding("Error rebuilding index keys for " + RecordPart(n, id) +
                        "), error fixed but physical record deleted",
                    {}, {});
            RemoveRecord(record);
        } catch (const EKESTRAEngineError& error) {
            RebuildError(error.EngineMessage(), n, id);
        }
        return true;
    });
    cursor_.InsertGatheredKeys(keys);
}

void TTableCheck::RebuildError(std::string_view message, std::uint32_t n, std::int32_t id) {
    Finding("Unexpected error '" + std::string(message) + "' during rebuild of index keys for " +
                RecordPart(n, id) + "), continuing with repair",
            {}, {});
}

void TTableCheck::RemoveRecord(TRecord& record) {
    for (const TFieldDescriptor* field : blobFields_) {
        const std::int32_t reference = BlobReference(record.Data(), *field);
        if (reference > 0) {
            auto first = static_cast<std::uint32_t>(reference);
            table_->BlobFile().FreeChain(&cursor_, first, BlobIdOf(record.Data(), *field));
        }
        const std::uint8_t cleared[5] = {};
        record.SetData(field->Offset, cleared, sizeof cleared);
    }
    if (record.GetStatus() != kRecordLive) record.SetStatus(kRecordLive);
    table_->DataFile().FreeSlot(record);
    cursor_.DecTableRecordCount();
    --liveRecords_;
}

void TTableCheck::CheckCounters() {
    const std::int32_t lastId = repair_ ? cursor_.GetLastRecordId() : lastRecordId_;
    if (lastId < highestRecordId_ || lastId == kHighestRecordId) {
        Finding("Invalid next available record ID of " + std::to_string(lastId));
        if (repair_) cursor_.SetLastRecordId(highestRecordId_);
    }
    if (autoIncField_ != nullptr) {
        const std::int32_t lastAutoInc = cursor_.GetLastAutoInc();
        if (lastAutoInc < highestAutoInc_ || lastAutoInc == kHighestRecordId) {
            // A record holding the highest value leaves the counter no value this check
            // accepts; the records' values are the user's and stay.
            const bool fixable = highestAutoInc_ != kHighestRecordId;
            Finding("Invalid next available auto-increment value of " +
                        std::to_string(lastAutoInc),
                    {}, fixable ? kFixed : kCannotFix);
            if (repair_ && fixable) cursor_.SetLastAutoInc(highestAutoInc_);
        }
    }
    const std::int32_t count = cursor_.GetTableRecordCount();
    if (count != liveRecords_) {
        Finding("Invalid total record count of " + std::to_string(count));
        if (repair_) cursor_.SetTableRecordCount(liveRecords_);
    }
}

// ---- The cursor's operations ----

// The cursor must be closed and exclusive, and for a repair writable; the table is opened in
// repair mode for the run and the cursor is closed again at its end (also on failure). True
// when nothing was found wrong.
bool TDataCursor::RepairTable(const TRepairOptions& options) {
    CommitBeforeMaintenance();
    CheckClosed();
    CheckExclusive();
    if (!options.VerifyOnly) CheckWritable();
    const bool repairOpen = modes_.RepairOpen;
    const bool naturalOrder = modes_.NaturalOrder;
    struct TRestoreModes {
        TCursorModes& modes;
        bool repairOpen;
        bool naturalOrder;
        ~TRestoreModes() {
            modes.RepairOpen = repairOpen;
            modes.NaturalOrder = naturalOrder;
        }
    } restore{modes_, repairOpen, naturalOrder};
    modes_.RepairOpen = true;
    modes_.NaturalOrder = true;
    OpenCursor();
    bool good = false;
    try {
        if (!options.VerifyOnly) CheckWritable();
        TTableCheck check(*this, options);
        good = check.Run();
        SetCurrentIndex(kNaturalOrderIndex);
    } catch (...) {
        try {
            CloseCursor(true);
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        throw;
    }
    CloseCursor(false);
    return good;
}

// Checks the BLOB chain that starts at firstBlock for the value of one record's field
// (blobId: the id the field holds); a repair may set firstBlock to 0 and mends links, ids
// and the total size. True when the chain is sound. With claimed, the blocks the chains
// checked before hold: a chain that reaches one of them is cross-linked (its first block:
// an invalid offset; a later one: an invalid link, cut there); the chain's own blocks are
// added.
bool TDataCursor::VerifyBlobChain(bool verifyOnly, std::uint32_t& firstBlock, bool acceptBlobIds,
                                  std::int32_t recordId, std::uint32_t physicalRecord,
                                  std::int32_t blobId, std::unordered_set<std::uint32_t>* claimed) {
    if (firstBlock == 0) return true;
    const bool repair = !verifyOnly;
    TDataTable& table = OpenTable();
    const std::string record = RecordPart(physicalRecord, recordId);
    auto finding = [&](std::string_view what) {
        std::string line(what);
        line += " in BLOB file for ";
        line += record;
        line += repair ? "), error fixed" : ")";
        DoLogMessage(line);
    };
    const std::uint32_t blocks = GetBlobBlockCount();
    // A block within the file that loads; nullptr for any other.
    auto fetch = [&](std::uint32_t n, TPinnedBlock& pin) {
        if (n == 0 || n > blocks) return false;
        try {
            TBlock* block = nullptr;
            if (!table.GetBlock(this, block, n)) return false;
            pin.block = block;
            return true;
        } catch (const EKESTRAEngineError&) {
            return false;
        }
    };

    const auto taken = [&](std::uint32_t n) { return claimed != nullptr && claimed->contains(n); };
    TPinnedBlock first{table};
    if (taken(firstBlock) || !fetch(firstBlock, first)) {
        finding("Invalid BLOB offset");
        if (repair) firstBlock = 0;
        return false;
    }
    if (first.block->GetBlobId() != blobId) {
        if (!acceptBlobIds) {
            finding("Invalid BLOB offset");
            if (repair) firstBlock = 0;
            return false;
        }
        if (repair) first.block->SetBlobId(blobId);
    }
    if (repair) first.block->SetPriorBlock(0);
    const auto total = static_cast<std::int32_t>(first.block->GetBlobSize());
    if (total <= 0) {
        finding("BLOB size mismatch");
        if (repair) firstBlock = 0;
        return false;
    }

    const std::int64_t usable = GetBlobBlockDataSize();
    std::unordered_set<std::uint32_t> held{firstBlock};
    TPinnedBlock current{table};
    TBlock* block = first.block;
    std::uint32_t number = firstBlock;
    std::int64_t sum = 0;
    bool sound = true;
    // The chain in order, and the block where the total ran out while the chain went on.
    std::vector<std::uint32_t> order{firstBlock};
    std::size_t totalEnds = 0;
    // Ends the chain at the block being looked at.
    auto cut = [&](std::string_view what) {
        finding(what);
        if (repair) block->SetNextBlock(0);
        sound = false;
    };
    for (;;) {
        const std::int64_t expected = std::min(usable, std::max<std::int64_t>(total - sum, 0));
        sum += block->GetUsedSize();
        const std::uint32_t next = block->GetNextBlock();
        if (next == 0) break;
        if (block->GetUsedSize() != expected) {
            cut("Invalid block size");
            break;
        }
        if (expected < usable && totalEnds == 0) totalEnds = order.size();
        if (next > blocks) {
            cut("Invalid intra-block pointer");
            break;
        }
        if (held.contains(next)) {
            cut("Recursive intra-block pointer");
            break;
        }
        if (taken(next)) {
            cut("Invalid intra-block pointer");
            break;
        }
        TPinnedBlock following{table};
        if (!fetch(next, following)) {
            cut("Invalid intra-block pointer");
            break;
        }
        if (following.block->GetBlobId() != blobId) {
            if (!acceptBlobIds) {
                cut("Invalid intra-block pointer");
                break;
            }
            if (repair) following.block->SetBlobId(blobId);
        }
        if (repair) following.block->SetPriorBlock(number);
        held.insert(next);
        order.push_back(next);
        current.Release();
        current.block = following.block;
        following.block = nullptr;
        block = current.block;
        number = next;
    }
    if (sum != total) {
        finding("BLOB size mismatch");
        if (repair) {
            // A chain cut down to no bytes holds no value: the reference goes, as it does for a
            // size of 0 (which the next check would find again).
            if (sum == 0) {
                firstBlock = 0;
            } else if (totalEnds != 0) {
                // The total ends in a block that is not the chain's last: the blocks after it
                // go, so that every block but the last is full again for the total it keeps
                // (a total raised to the chain's sum would leave that block short).
                TPinnedBlock end{table};
                if (fetch(order[totalEnds - 1], end)) end.block->SetNextBlock(0);
                for (std::size_t i = totalEnds; i < order.size(); ++i) held.erase(order[i]);
            } else {
                first.block->SetBlobSize(static_cast<std::uint32_t>(sum));
            }
        }
        sound = false;
    }
    if (claimed != nullptr) claimed->insert(held.begin(), held.end());
    return sound;
}

TDataTable::TRepairResults TDataCursor::RepairFileHeaders(bool verifyOnly) {
    return OpenTable().RepairFileHeaders(this, verifyOnly);
}

void TDataCursor::EmptyIndexFile() {
    OpenTable().EmptyIndexFile();
}

}  // namespace engine::cursor
