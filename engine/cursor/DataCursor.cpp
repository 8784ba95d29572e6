// The cursor object: creation, open and close (attaching the table and letting it go), and the
// read-ahead hints it gives the table.
#include "engine/cursor/DataCursor.h"

#include <algorithm>
#include <exception>

#include "engine/cursor/CursorFilter.h"
#include "engine/storage/DataEngine.h"
#include "platform/core/Assert.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// Attaches a cursor that has just been given its table; a failure closes the cursor again
// and passes on (the first failure is the one reported).
template <class Attach>
void AttachOrClose(TDataCursor& cursor, Attach attach) {
    try {
        attach();
    } catch (...) {
        try {
            cursor.CloseCursor(true);
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        throw;
    }
}

}  // namespace

// ---- Life of the object ----

// Registers the cursor with the directory. The flag only matters to a remote session,
// which this system does not have.
TCursorState::TCursorState(TDataDirectory* directory)
    : directory_(directory), databaseName_(directory->GetName()) {}

TDataCursor::TDataCursor(TDataDirectory* directory, bool /*remote*/)
    : TCursorState(directory) {
    directory_->AddCursor(this);
}

TDataCursor::~TDataCursor() {
    // The record wrapper of the trigger events shows this cursor's buffers: it goes first.
    componentRecord_.reset();
    try {
        CloseCursor(true);
    } catch (const std::exception&) {
        // A destructor cannot report; the table object was released as far as it could be.
    }
    directory_->RemoveCursor(this);
    std::fill(closedPassword_.begin(), closedPassword_.end(), '\0');
}

engine::expr::TExpErrorContext TDataCursor::ErrorContext() const {
    return {.ErrorCode = KESTRA_INVALIDFILTER,
            .DatabaseName = databaseName_,
            .TableName = GetDisplayName()};
}

// ---- Open and close ----

void TDataCursor::OpenCursor() {
    if (open_) return;
    readParts_.clear();
    fields_.clear();
    indexNumber_ = kNoIndexLoaded;
    const bool checkHeaders = !modes_.RepairOpen && !modes_.NumberLookup;
    table_ = directory_->OpenTable(tableName_.view(), GetDisplayName(),
                                   {.VerifyHeaders = checkHeaders,
                                    .Attach = modes_.DefinitionsOnly,
                                    .NaturalOrder = modes_.NaturalOrder,
                                    .PrivateResult = modes_.PrivateResult,
                                    .Temporary = modes_.TemporaryFiles,
                                    .Exclusive = modes_.Exclusive});
    open_ = true;
    AttachOrClose(*this, [this] {
        AttachTable();
        VELANTRISK_CHECK_INVARIANTS(*this);
    });
}

void TDataCursor::AttachTable() {
    if (table_->ReadOnly()) modes_.ReadOnly = true;
    if (table_->Unlockable()) {
        modes_.NoLocking = true;
        modes_.ReadOnly = true;
    }
    localeId_ = table_->DataFile().GetLocaleId();
    Engine().Locales().GetCollationTable(localeId_, collation_);
    fieldCount_ = table_->DataFile().GetFieldCount();
    recordSize_ = static_cast<std::uint16_t>(table_->DataFile().Header().RecordLength);
    SnapshotChangeCounters();
    ResetEditState();
    if (!AdoptKeptFieldCopies()) LoadFieldDefs();
    MakeBuffers();
    pending_.Pending = false;
    entryPosition_ = 1;
    logicalRecord_ = 1;
    rangeStartRank_ = 1;
    rangeEndRank_ = table_->DataFile().GetRecordCount();
    rangeActive_ = false;
    readAhead_.RangeBounded = false;
    // Zero from the start to where the last range write reached (past it they are zero).
    std::fill_n(rangeStartKey_.begin(), std::min(rangeWritten_.Start, rangeStartKey_.size()), 0);
    std::fill_n(rangeEndKey_.begin(), std::min(rangeWritten_.End, rangeEndKey_.size()), 0);
    rangeWritten_.Start = 0;
    rangeWritten_.End = 0;
    viewActive_ = false;
    filteredCount_ = 0;
    filteredKeyPosition_ = 0;
    bof_ = false;
    eof_ = false;
    if (table_->IndexRecreated()) {
        RecreateDefaultIndexes();
        rangeEndRank_ = table_->DataFile().GetRecordCount();
    }
    if (modes_.RepairOpen) return;
    SetCurrentIndex(modes_.NaturalOrder ? kNaturalOrderIndex : kPrimaryIndexNumber);
    RefreshView();
    if (!modes_.SqlSource) {
        SetToBegin(TReadAheadDirection::Forward);
        return;
    }
    // A statement's source table: its key range or search places the cursor elsewhere at once,
    // and its walk starts with SetToBegin; anything else takes the start first.
    places_.BeforeFirst.Set = false;
    places_.Ranked.Set = false;
    pending_.Pending = false;
    logicalRecord_ = 0;
    physicalRecord_ = 0;
    bof_ = true;
    eof_ = true;
    startPending_ = true;
}

void TDataCursor::CloseCursor(bool discard) {
    readParts_.clear();
    startPending_ = false;
    LeaveTable(discard, false);
}

// This closed cursor takes over the open table of `from` (same database, both exclusive
// and opened the same way, the table in no transaction): it opens on it as OpenCursor
// leaves a cursor, under from's table name, and `from` ends closed without the table
// being closed. KESTRA_OSEACCES when the two do not match.
void TDataCursor::TakeOverTable(TDataCursor& from) {
    CheckClosed();
    // Only an exclusive table opened the same way changes hands: the directory counts one
    // user before and after, and no lock or transaction of the other cursor is carried over.
    const TCursorModes& other = from.modes_;
    if (&from == this || from.directory_ != directory_ || !from.open_ || from.table_ == nullptr ||
        !other.Exclusive || !modes_.Exclusive || other.DefinitionsOnly || modes_.DefinitionsOnly ||
        other.NaturalOrder != modes_.NaturalOrder ||
        other.PrivateResult != modes_.PrivateResult ||
        other.TemporaryFiles != modes_.TemporaryFiles || from.table_->InTransaction()) {
        RaiseCursorError(KESTRA_OSEACCES);
    }
    TDataTable* table = from.table_;
    tableName_ = from.tableName_;
    // The other cursor's current-record buffer, made for this table, serves again (MakeBuffers
    // clears it): nothing on the way out reads it.
    std::unique_ptr<TRecord> record = std::move(from.currentRecord_);
    from.LeaveTable(false, true);
    // The field copies the other cursor made of the table come along (AttachTable checks them).
    keptFields_ = std::move(from.keptFields_);
    from.keptFields_ = TKeptFields{};
    // So do the other cursor's scratch memory: the range keys (zeroed by AttachTable) and the
    // key areas (written before they are read); nothing of their contents is used.
    // With them go how far each was written (zeros past it), so the open clears no more.
    if (rangeStartKey_.capacity() < kRangeKeySize) {
        rangeStartKey_.swap(from.rangeStartKey_);
        std::swap(rangeWritten_.Start, from.rangeWritten_.Start);
    }
    if (rangeEndKey_.capacity() < kRangeKeySize) {
        rangeEndKey_.swap(from.rangeEndKey_);
        std::swap(rangeWritten_.End, from.rangeWritten_.End);
    }
    if (keyValue_.empty()) keyValue_.swap(from.keyValue_);
    if (keyScratch_.empty()) keyScratch_.swap(from.keyScratch_);
    // And the key areas of its writes (8 KB, zero-filled when a cursor first writes): every
    // key is built over its whole length before it is used.
    if (editKeys_.empty()) editKeys_.swap(from.editKeys_);
    // And the keys of rows taken at once (AppendRows writes each over its whole stride).
    if (rowKeys_.empty()) rowKeys_.swap(from.rowKeys_);
    // And its copy of the index it last had, with where that was loaded from: the open below
    // keeps it when it is the same index of this table under unchanged descriptors, and loads
    // the index anew otherwise.
    index_ = std::move(from.index_);
    indexSource_ = std::exchange(from.indexSource_, TIndexSource{});
    currentRecord_ = std::move(record);
    table_ = table;
    open_ = true;
    AttachOrClose(*this, [this] {
        AttachTable();
        table_->SetDisplayName(GetDisplayName());
        VELANTRISK_CHECK_INVARIANTS(*this);
    });
}

// Closes the cursor; with keepTableOpen the table stays open for the cursor that takes it
// over.
void TDataCursor::LeaveTable(bool discard, bool keepTableOpen) {
    if (!open_) return;
    // Changed text-index settings are written first; the cursor closes whatever that raises.
    std::exception_ptr settingsError;
    try {
        WriteTextIndexParams();
    } catch (...) {
        settingsError = std::current_exception();
    }
    // The word keys this cursor held back go into the text index before it lets the table go.
    if (table_ != nullptr && table_->WordKeySettler() == this) {
        try {
            table_->SettlePendingWordKeys();
        } catch (...) {
            // The close cannot make the changes of an exclusive open whole: it gives them all
            // up, as a close whose writing failed does. Without a journal, what could not go in
            // is dropped with the settler (the table's verification finds such a gap).
            if (!table_->GiveUpChangesAtClose()) table_->DropPendingWordKeys();
            if (!settingsError && !discard) settingsError = std::current_exception();
        }
        table_->SetWordKeySettler(nullptr);
    }
    textParams_.Loaded = false;
    textParams_.Changed = false;
    FreeAllBlobs(true);
    filters_.clear();
    ClearFilteredKeyList();
    filterPage_.reset();
    filterBlob_.reset();
    viewActive_ = false;
    rangeActive_ = false;
    readAhead_.RangeBounded = false;
    viewBitmap_.ClearAll();
    rangeBitmap_.ClearAll();
    viewCombine_.NeedsCombine = true;
    filteredKeyPosition_ = 0;
    startPending_ = false;
    begunUntouched_ = false;
    FreeBuffers();
    KeepFieldCopies();
    pending_.Pending = false;
    entryPosition_ = 0;
    logicalRecord_ = 0;
    physicalRecord_ = 0;
    tree_.DescentLevel = 0;
    rangeStartRank_ = 0;
    rangeEndRank_ = 0;
    filteredCount_ = 0;
    bof_ = false;
    eof_ = false;
    TDataTable* table = table_;
    table_ = nullptr;
    localeId_ = 0;
    {
        // Whatever the directory raises, the cursor ends closed.
        struct TEndClosed {
            TDataCursor& cursor;
            ~TEndClosed() {
                cursor.fields_.clear();
                cursor.fieldsFromTable_ = false;
                cursor.fieldCount_ = 0;
                cursor.recordSize_ = 0;
                cursor.flags_.AutoInc = false;
                cursor.flags_.Constraints = false;
                cursor.flags_.Defaults = false;
                cursor.flags_.Computed = false;
                cursor.indexNumber_ = kNoIndexLoaded;
                cursor.events_.Clear();
                cursor.open_ = false;
            }
        } endClosed{*this};
        if (table != nullptr && !keepTableOpen) {
            directory_->CloseTable(table, {.Discard = discard,
                                           .Attach = modes_.DefinitionsOnly,
                                           .NaturalOrder = modes_.NaturalOrder,
                                           .PrivateResult = modes_.PrivateResult});
        }
    }
    VELANTRISK_CHECK_INVARIANTS(*this);
    if (settingsError) std::rethrow_exception(settingsError);
}

// ---- What the table asks of the cursor ----

std::int32_t TDataCursor::RecordsToReadAhead(TReadAheadDirection direction) {
    if (table_ == nullptr || direction == TReadAheadDirection::None) return 1;
    const std::uint32_t limit = table_->DataFile().GetMaxReadAhead();
    const auto maximum = static_cast<std::int32_t>(std::min<std::uint32_t>(limit, INT32_MAX));
    const int step = direction == TReadAheadDirection::Forward ? 1 : 2;
    if (readAhead_.ScanBitmap != nullptr)
        return CountRunInBitmap(*readAhead_.ScanBitmap, readAhead_.ScanSlot, maximum, step);
    return GetReadAheadCount(maximum, step);
}

std::int32_t TDataCursor::BlobBlocksNeeded() {
    return blobs_.BlocksNeeded;
}

}  // namespace engine::cursor
