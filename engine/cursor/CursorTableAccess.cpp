// What the cursor reaches of its open table: names and session, the guards, the header of a
// closed table, the table's properties and counts, its pages and buffers, and the table lock
// taken and dropped without a resync.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/OldDataHeader.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/OsServices.h"
#include "platform/core/Assert.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// Index pages of a converted table.
inline constexpr std::uint32_t kConvertedIndexPageSize = 4096;

// A short string of the older header: length byte, then at most size - 1 characters.
std::string OldShortText(const std::uint8_t* bytes, std::size_t size) {
    const std::size_t n = std::min<std::size_t>(bytes[0], size - 1);
    return std::string(reinterpret_cast<const char*>(bytes + 1), n);
}

// The current header the older layout describes; password receives the unscrambled password
// text of an encrypted table.
TDataHeader ConvertOldDataHeader(const std::uint8_t* old, const TMD5Digest& signature,
                                 std::string& password) {
    TDataHeader header = NewDataHeader(signature);
    const std::uint8_t format = old[kOldOffFormat];
    header.ChangeCount = LoadU32LE(old + kOldOffChangeCount);
    const std::uint64_t blockSize = LoadU32LE(old + kOldOffBlobBlockSize);
    header.BlobBlockSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        (blockSize + 7u) / 8u * 8u, std::numeric_limits<std::uint32_t>::max() / 8u * 8u));
    header.FreeHead = LoadI32LE(old + kOldOffFreeHead);
    header.NextUnit = LoadI32LE(old + kOldOffNextSlot);
    header.LastRecordId = LoadI32LE(old + kOldOffLastAutoInc);
    header.LastAutoIncValue = header.LastRecordId;
    header.RecordLength = LoadU16LE(old + kOldOffRecordLength);
    header.FieldCount = LoadU16LE(old + kOldOffFieldCount);
    header.BlobFieldCount = LoadU16LE(old + kOldOffBlobFieldCount);
    header.LastUpdate = LoadDoubleLE(old + kOldOffLastUpdate);
    header.Encrypted = old[kOldOffEncrypted] != 0 ? 1 : 0;
    std::array<std::uint8_t, kOldDescriptionSize> description{};
    std::memcpy(description.data(), old + kOldOffDescription, description.size());
    std::array<std::uint8_t, kOldPasswordSize> scrambled{};
    std::memcpy(scrambled.data(), old + kOldOffPassword, scrambled.size());
    if (header.Encrypted != 0) {
        ScrambleBytes(description.data(), description.size(), TScrambleKind::Password);
        ScrambleBytes(scrambled.data(), scrambled.size(), TScrambleKind::Password);
        password = OldShortText(scrambled.data(), scrambled.size());
    }
    explicit_bzero(scrambled.data(), scrambled.size());
    header.Description.assign(OldShortText(description.data(), description.size()));
    header.LocaleId =
        MakeLocaleId(LoadU16LE(old + kOldOffLanguageId), LoadU16LE(old + kOldOffSortId));
    header.UserMajorVersion = LoadU16LE(old + kOldOffUserMajor);
    header.UserMinorVersion = LoadU16LE(old + kOldOffUserMinor);
    if (format >= kOldBlobIdFormat) {
        header.LastBlobId = LoadI32LE(old + kOldOffLastBlobId);
    } else {
        const std::int64_t slots = std::max<std::int64_t>(0, header.NextUnit - 1);
        header.LastBlobId = static_cast<std::int32_t>(
            std::min<std::int64_t>(INT32_MAX, slots * header.BlobFieldCount));
    }
    header.IndexPageSize = kConvertedIndexPageSize;
    header.RecordCount = 0;
    return header;
}

// What the messages of filter syntax errors end with.
inline constexpr std::string_view kFilterContextText = "filter expression";

std::string CutPassword(std::string_view text, std::size_t maxLength) {
    return std::string(text.substr(0, maxLength));
}

}  // namespace

platform::ShortString ReducedTableName(const TDataEngine& engine, std::string_view name) {
    std::string reduced = ExtractTableName(name, engine.TableDataExtension.view());
    if (reduced.size() > kMaxCursorNameLength) reduced.resize(kMaxCursorNameLength);
    return platform::ShortString(reduced);
}

// ---- Names and session ----

TDataSession* TDataCursor::GetSession() const noexcept {
    return directory_->Session();
}

TDataEngine& TDataCursor::Engine() const noexcept {
    return directory_->Engine();
}

std::string TDataCursor::GetDatabaseName() const {
    return databaseName_;
}

// Only while closed (KESTRA_TABLEOPEN). A different name is reduced to its file-name part
// without the table data extension and cut to 60 characters.
void TDataCursor::SetTableName(std::string_view name) {
    CheckClosed();
    if (name == tableName_.view()) return;
    tableName_ = ReducedTableName(Engine(), name);
}

void TDataCursor::SetDisplayName(std::string_view name) {
    displayName_ = ReducedTableName(Engine(), name);
}

std::string_view TDataCursor::GetDisplayName() const noexcept {
    return displayName_.empty() ? tableName_.view() : displayName_.view();
}

const TCursorField* TDataCursor::Field(int position) const noexcept {
    if (position < 1 || static_cast<std::size_t>(position) > fields_.size()) return nullptr;
    return &fields_[static_cast<std::size_t>(position) - 1];
}

int TDataCursor::GetProgressStep() const noexcept {
    const TDataSession* session = GetSession();
    return session != nullptr ? session->GetProgressPercentStep() : 100;
}

// The cursor's parser (made at its first filter), set up for a filter text:
// KESTRA_INVALIDFILTER, the names above and the context text "filter expression".
engine::expr::TExpressionParser& TDataCursor::FilterParser() {
    if (parser_ == nullptr) parser_ = std::make_unique<engine::expr::TExpressionParser>(this);
    parser_->ErrorCode = KESTRA_INVALIDFILTER;
    parser_->DatabaseName = databaseName_;
    parser_->TableName = GetDisplayName();
    parser_->ContextText = kFilterContextText;
    return *parser_;
}

engine::expr::TExpressionVerifier& TDataCursor::FilterVerifier() {
    if (verifier_ == nullptr) {
        verifier_ = std::make_unique<engine::expr::TExpressionVerifier>(this);
    }
    verifier_->ErrorCode = KESTRA_INVALIDFILTER;
    verifier_->DatabaseName = databaseName_;
    verifier_->TableName = GetDisplayName();
    verifier_->ContextText = kFilterContextText;
    verifier_->SetColumnCallback(this);
    return *verifier_;
}

// ---- The record buffers and the invariants ----

// Asserts what open and close guarantee: an open cursor has its table object, its record
// and page buffers and one field copy per field (stored fields first, each at its
// position); a closed one has none of them. The Debug build runs it after open, close and
// the installing of result columns.
void TDataCursor::CheckInvariants() const {
    VELANTRISK_ASSERT(fields_.size() == fieldCount_, "one field copy per field");
    if (!open_) {
        VELANTRISK_ASSERT(table_ == nullptr && currentRecord_ == nullptr && pageBuffer_ == nullptr,
                          "a closed cursor holds no table and no buffers");
        return;
    }
    VELANTRISK_ASSERT(table_ != nullptr, "an open cursor has its table object");
    VELANTRISK_ASSERT(currentRecord_ != nullptr && pageBuffer_ != nullptr,
                      "an open cursor has its current record and page buffers");
    VELANTRISK_ASSERT(recordSize_ >= table_->DataFile().Header().RecordLength,
                      "the record buffer holds the stored record");
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        VELANTRISK_ASSERT(fields_[i].Position == i + 1, "field copies are in position order");
        VELANTRISK_ASSERT(fields_[i].Descriptor.IsStored() || flags_.Computed,
                          "computed columns are flagged");
    }
}

void TDataCursor::MakeBuffers() {
    // The edit buffers (before-image, work and hash records) come on first use (Made). A
    // current-record buffer a take-over brought along, or the buffers the last close kept for
    // this table (AdoptKeptFieldCopies left them only for the same table object with the same
    // descriptors), serve again when they are this table's files' and of their sizes: cleared
    // as new ones are made (they are never cached units).
    const TDataFile& file = table_->DataFile();
    if (currentRecord_ == nullptr) currentRecord_ = std::move(keptFields_.Record);
    keptFields_.Record.reset();
    if (currentRecord_ != nullptr && &currentRecord_->File() == &file &&
        currentRecord_->DataSize() == file.GetUnitDataSize()) {
        currentRecord_->ClearAsNew(0);
    } else {
        currentRecord_ = table_->NewRecordBuffer();
    }
    beforeImage_.reset();
    workRecord_.reset();
    hashRecord_.reset();
    std::unique_ptr<TPage> page = std::move(keptFields_.Page);
    const TIndexFile& indexFile = table_->IndexFile();
    if (page != nullptr && &page->File() == &indexFile &&
        page->AllocatedSize() >= indexFile.GetUnitDataSize()) {
        page->ClearAsNew(kPrimaryIndexNumber);
        pageBuffer_ = std::move(page);
    } else {
        pageBuffer_ = table_->NewPageBuffer(kPrimaryIndexNumber);
    }
    places_.EmptyLeaf.Set = false;
    // (A cursor opened before keeps their memory: AttachTable zeroes them.)
    rangeStartKey_.resize(kRangeKeySize);
    rangeEndKey_.resize(kRangeKeySize);
}

TRecord& TDataCursor::Made(std::unique_ptr<TRecord>& buffer) {
    if (buffer == nullptr) buffer = OpenTable().NewRecordBuffer();
    return *buffer;
}

void TDataCursor::ClearIfMade(std::unique_ptr<TRecord>& buffer) {
    if (buffer != nullptr) ClearRecordBuffer(*buffer);
}

void TDataCursor::FreeBuffers() noexcept {
    // The current-record and page buffers go with the field copies the close keeps
    // (KeepFieldCopies frees them when it keeps none).
    keptFields_.Record = std::move(currentRecord_);
    keptFields_.Page = std::move(pageBuffer_);
    beforeImage_.reset();
    workRecord_.reset();
    hashRecord_.reset();
    keptLeaf_.reset();
    places_.EmptyLeaf.Set = false;
    // The range keys keep their memory and size for the next open (4 KB each, made and
    // zero-filled at every open otherwise); AttachTable zeroes them at the open.
}

// ---- The table lock ----

bool TDataCursor::ReadLockTable(bool briefly) {
    if (!Locks() || table_ == nullptr) return false;
    return table_->ReadLock(briefly);
}

void TDataCursor::ReadUnlockTable() {
    if (!Locks() || table_ == nullptr || readLock_.Held) return;
    table_->ReadUnlock();
}

void TDataCursor::WriteUnlockTable() {
    if (!Locks() || table_ == nullptr) return;
    table_->WriteUnlock();
}

// False for exclusive cursors and cursors without locking; else true when a change counter
// of the table object differs from the snapshot.
bool TDataCursor::HasTableChanged() const {
    if (!Locks() || table_ == nullptr) return false;
    return table_->GetDataChangeCount() != changes_.Data ||
           table_->GetIndexChangeCount() != changes_.Index ||
           table_->GetBlobChangeCount() != changes_.Blob;
}

TChangeSnapshot TDataCursor::TableChanges() const {
    if (table_ == nullptr) return {};
    return {table_->GetDataChangeCount(), table_->GetIndexChangeCount(),
            table_->GetBlobChangeCount()};
}

bool TDataCursor::ViewStampHolds() const {
    return viewStamp_.Set && table_ != nullptr && viewStamp_.Changes == TableChanges();
}

void TDataCursor::SnapshotChangeCounters() {
    if (table_ == nullptr) return;
    changes_.Data = table_->GetDataChangeCount();
    changes_.Index = table_->GetIndexChangeCount();
    changes_.Blob = table_->GetBlobChangeCount();
}

TReadUnlockOnExit::TReadUnlockOnExit(TDataCursor& cursor)
    : cursor_(cursor), exceptions_(std::uncaught_exceptions()) {}

TReadUnlockOnExit::~TReadUnlockOnExit() noexcept(false) {
    if (std::uncaught_exceptions() > exceptions_) {
        try {
            cursor_.ReadUnlockTable();
        } catch (const std::exception&) {
            // The error already on its way is the one reported.
        }
        return;
    }
    cursor_.ReadUnlockTable();
}

// ---- Guards ----

void TDataCursor::RaiseCursorError(TEngineErrorCode code, std::string_view field,
                                   std::string_view index) const {
    const std::string database = GetDatabaseName();
    Engine().RaiseError(
        code, {.Database = database, .Table = GetDisplayName(), .Field = field, .Index = index});
}

// Guards: KESTRA_NEEDEXCLACCESS, KESTRA_OSEACCES, KESTRA_TABLEOPEN. CheckExclusive also
// settles the table's pending word keys: the maintenance after it reads or rewrites the
// text index.
void TDataCursor::CheckExclusive() {
    if (!modes_.Exclusive) RaiseCursorError(KESTRA_NEEDEXCLACCESS);
    SettleTableWordKeys();
}

void TDataCursor::CheckWritable() const {
    if (modes_.ReadOnly) RaiseCursorError(KESTRA_OSEACCES);
}

void TDataCursor::CheckClosed() const {
    if (open_) RaiseCursorError(KESTRA_TABLEOPEN);
}

// Commits the database's active transaction with a flush before a table-level operation
// (not on a private-result cursor opened outside natural order).
void TDataCursor::CommitBeforeMaintenance() {
    if (modes_.PrivateResult && !modes_.NaturalOrder) return;
    directory_->CommitActiveTransaction();
}

void TDataCursor::CheckErrorCode(TEngineErrorCode code, std::string_view context) const {
    if (code == 0) return;
    const std::string database = GetDatabaseName();
    Engine().RaiseError(code,
                        {.Database = database, .Table = tableName_.view(), .Message = context});
}

// ---- The data header ----

// The data header of the table and the password it is encrypted under (empty when none),
// cut to maxPasswordLength; works on a closed cursor too (reading the data file's header).
TDataHeader TDataCursor::GetDataHeader(std::string* password, std::size_t maxPasswordLength) {
    if (password != nullptr) password->clear();
    if (table_ != nullptr) {
        TDataHeader header = table_->DataFile().Header();
        if (password != nullptr && header.Encrypted != 0) {
            if (const TDataPassword* known =
                    GetSession()->FindPasswordByDigest(header.PasswordCheck)) {
                *password = CutPassword(known->Text().view(), maxPasswordLength);
            }
        }
        return header;
    }
    return ReadClosedDataHeader(password, maxPasswordLength);
}

TDataHeader TDataCursor::ReadClosedDataHeader(std::string* password,
                                              std::size_t maxPasswordLength) {
    TDataEngine& engine = Engine();
    const std::array<std::uint8_t, kFileHeaderSize> image =
        directory_->ReadDataHeaderImage(tableName_.view());
    const std::uint8_t format = image[kOldOffFormat];
    if (!TDataEngine::IsOldTableVersion(format)) RaiseCursorError(KESTRA_BADSIGNATURE);
    TDataHeader header;
    std::string oldPassword;
    struct TWipe {
        std::string& text;
        ~TWipe() { std::fill(text.begin(), text.end(), '\0'); }
    } wipe{oldPassword};
    if (format == kTableFormatVersion) {
        header = TDataHeader::Unpack(image);
        if (!SameDigest(header.Signature, engine.EngineSignatureDigest()) &&
            !SameDigest(header.Signature, TDataEngine::DefaultSignatureDigest())) {
            RaiseCursorError(KESTRA_BADSIGNATURE);
        }
    } else {
        header = ConvertOldDataHeader(image.data(), engine.EngineSignatureDigest(), oldPassword);
    }
    std::string found;
    if (header.Encrypted != 0) {
        TDataSession& session = *GetSession();
        const TDataPassword& known =
            format == kTableFormatVersion
                ? session.RequirePasswordByDigest(header.PasswordCheck, GetDisplayName())
                : session.RequirePassword(oldPassword, GetDisplayName());
        found = known.Text().str();
    }
    std::fill(closedPassword_.begin(), closedPassword_.end(), '\0');
    closedPassword_ = found;
    if (password != nullptr) *password = CutPassword(found, maxPasswordLength);
    std::fill(found.begin(), found.end(), '\0');
    return header;
}

// ---- Table properties ----

std::uint32_t TDataCursor::GetLocaleId() {
    return table_ != nullptr ? table_->DataFile().GetLocaleId() : GetDataHeader().LocaleId;
}

std::uint32_t TDataCursor::GetIndexPageSize() {
    return table_ != nullptr ? table_->DataFile().GetIndexPageSize()
                             : GetDataHeader().IndexPageSize;
}

std::uint32_t TDataCursor::GetBlobBlockSize() {
    return table_ != nullptr ? table_->DataFile().GetBlobBlockSize()
                             : GetDataHeader().BlobBlockSize;
}

std::uint16_t TDataCursor::GetUserMajorVersion() {
    return table_ != nullptr ? table_->DataFile().GetUserMajorVersion()
                             : GetDataHeader().UserMajorVersion;
}

std::uint16_t TDataCursor::GetUserMinorVersion() {
    return table_ != nullptr ? table_->DataFile().GetUserMinorVersion()
                             : GetDataHeader().UserMinorVersion;
}

std::string TDataCursor::GetDescription() {
    return table_ != nullptr ? table_->DataFile().GetDescription()
                             : GetDataHeader().Description.str();
}

bool TDataCursor::IsEncrypted() {
    return table_ != nullptr ? table_->DataFile().IsEncrypted() : GetDataHeader().Encrypted != 0;
}

std::string TDataCursor::GetPassword() {
    if (table_ != nullptr) return table_->GetPassword();
    GetDataHeader();
    return closedPassword_;
}

std::int32_t TDataCursor::GetLastAutoInc() {
    return table_ != nullptr ? table_->DataFile().GetLastAutoIncValue()
                             : GetDataHeader().LastAutoIncValue;
}

// ---- Thin accessors of the open table ----

void TDataCursor::RaiseNoOpenTable() const {
    RaiseCursorError(KESTRA_TABLEOPEN);
}

std::uint16_t TDataCursor::GetStoredRecordSize() const {
    return OpenTable().DataFile().Header().RecordLength;
}

std::uint16_t TDataCursor::GetTableFieldCount() const {
    return OpenTable().DataFile().GetFieldCount();
}

std::uint16_t TDataCursor::GetBlobFieldCount() const {
    return OpenTable().DataFile().GetBlobFieldCount();
}

std::int32_t TDataCursor::GetTableRecordCount() const {
    return OpenTable().DataFile().GetRecordCount();
}

void TDataCursor::SetTableRecordCount(std::int32_t count) {
    OpenTable().DataFile().SetRecordCount(count);
}

void TDataCursor::IncTableRecordCount() {
    OpenTable().DataFile().IncRecordCount();
}

void TDataCursor::DecTableRecordCount() {
    OpenTable().DataFile().DecRecordCount();
}

std::uint32_t TDataCursor::GetPhysicalRecordCount() const {
    return OpenTable().GetRecordSlotCount();
}

std::uint32_t TDataCursor::GetBlobBlockCount() const {
    return OpenTable().GetBlockCount();
}

std::int32_t TDataCursor::GetLastRecordId() const {
    return OpenTable().DataFile().GetLastRecordId();
}

void TDataCursor::SetLastRecordId(std::int32_t id) {
    OpenTable().DataFile().SetLastRecordId(id);
}

std::int32_t TDataCursor::IncLastRecordId() {
    return OpenTable().DataFile().AdvanceRecordId();
}

void TDataCursor::SetLastAutoInc(std::int32_t value) {
    OpenTable().DataFile().SetLastAutoIncValue(value);
}

std::int32_t TDataCursor::IncLastBlobId() {
    return OpenTable().DataFile().AdvanceBlobId();
}

std::int32_t TDataCursor::GetFreeRecordHead() const {
    return OpenTable().GetFreeRecordHead();
}

std::uint32_t TDataCursor::GetFreePageHead() const {
    return OpenTable().GetFreePageHead();
}

std::uint32_t TDataCursor::GetFreeBlockHead() const {
    return OpenTable().GetFreeBlockHead();
}

void TDataCursor::DiscardBuffers(const TDiscardOptions& options) {
    OpenTable().DiscardBuffers(options);
}

void TDataCursor::SetFreePageHead(std::uint32_t page) {
    OpenTable().IndexFile().SetFreePageHead(page);
}

void TDataCursor::SetRootPage(std::uint32_t page) {
    OpenTable().SetRootPage(CurrentIndexSlot(), page);
}

// A page from the free chain (or a new one), cleared for the index, pinned; false when
// another process changed the table (the caller starts again).
bool TDataCursor::AllocIndexPage(TPage*& page) {
    return OpenTable().AllocatePage(this, CurrentIndexSlot(), page);
}

bool TDataCursor::AllocTextIndexPage(TPage*& page) {
    return OpenTable().AllocatePage(this, kTextIndexNumber, page);
}

void TDataCursor::FreeIndexPage(TPage* page) {
    OpenTable().FreePage(page);
}

bool TDataCursor::GetTextIndexPage(std::uint32_t n, TPage*& page) {
    return OpenTable().GetPage(this, kTextIndexNumber, page, n);
}

std::unique_ptr<TPage> TDataCursor::CreatePageBuffer() {
    return OpenTable().NewPageBuffer(CurrentIndexSlot());
}

void TDataCursor::SetFreeRecordHead(std::int32_t head) {
    OpenTable().DataFile().SetFreeRecordHead(head);
}

std::unique_ptr<TRecord> TDataCursor::CreateRecordBuffer() {
    return OpenTable().NewRecordBuffer();
}

void TDataCursor::ClearRecordBuffer(TRecord& record) {
    record.Clear(0);
}

std::uint8_t* TDataCursor::GetCurrentRecordData() const noexcept {
    return currentRecord_ != nullptr ? currentRecord_->Data() : nullptr;
}

void TDataCursor::SettleTableWordKeys() {
    if (table_ != nullptr) table_->SettlePendingWordKeys();
}

}  // namespace engine::cursor
