// The face of the table cursor: each member calls the implementation's member of the same name.
//
// TDataCursor is the only class derived from TTableCursor, so the face is turned into it with a
// static cast and every call is a direct one (no virtual call per record read). TDataCursor
// declares each of these members itself; the face's member would otherwise call itself, which
// the compiler reports (-Winfinite-recursion).
#include "engine/cursor/TableCursor.h"

#include <utility>

#include "engine/cursor/CursorFilter.h"
#include "engine/cursor/DataCursor.h"

namespace engine::cursor {
namespace {

// The implementation is reached by an unchecked static cast, with no run-time type test: it is
// correct only for objects that Create made, and the same cast serves the forwarding members
// below.
TDataCursor& Core(TTableCursor& face) noexcept {
    return static_cast<TDataCursor&>(face);
}
// The const overload lets const members of the face reach const members of the implementation
// without casting const away; GetBookmark is the one member here that casts it away itself.
const TDataCursor& Core(const TTableCursor& face) noexcept {
    return static_cast<const TDataCursor&>(face);
}

}  // namespace

// The face is handed out already owning its implementation: the caller holds a TTableCursor
// pointer, but the object is a TDataCursor built from the directory pointer as given.
std::unique_ptr<TTableCursor> TTableCursor::Create(engine::storage::TDataDirectory* directory) {
    return std::make_unique<TDataCursor>(directory);
}

// Reads the filter alone and calls nothing on the cursor: the optimize level and the reordering
// come from the filter itself, and the two estimates come from the root of its expression tree.
TFilterInfo TTableCursor::GetFilterInfo(const TFilter& filter) const noexcept {
    TFilterInfo info;
    info.OptimizeLevel = filter.OptimizeLevel();
    info.Rewritten = filter.Reordered();
    // A filter without an expression tree leaves both estimates at the values TFilterInfo starts
    // with.
    if (const engine::expr::TExpToken* tree = filter.Expression(); tree != nullptr) {
        info.EstimatedRecords = tree->EstimatedRecords;
        info.EstimatedBytes = tree->EstimatedBytes;
    }
    return info;
}

// Directory, Table and TableName hand back what the implementation gives, as pointers or a
// reference; no copy is made at this level.
engine::storage::TDataDirectory* TTableCursor::Directory() const noexcept {
    return Core(*this).Directory();
}

engine::storage::TDataTable* TTableCursor::Table() const noexcept {
    return Core(*this).Table();
}

const platform::ShortString& TTableCursor::TableName() const noexcept {
    return Core(*this).TableName();
}

void TTableCursor::SetTableName(std::string_view name) {
    Core(*this).SetTableName(name);
}

void TTableCursor::SetDisplayName(std::string_view name) {
    Core(*this).SetDisplayName(name);
}

void TTableCursor::SetReducedDisplayName(std::string_view reduced) {
    Core(*this).SetReducedDisplayName(reduced);
}

engine::storage::TRecordWrapper* TTableCursor::ComponentRecord() const noexcept {
    return Core(*this).ComponentRecord();
}

// Ownership of the wrapper moves on to the implementation, and the face keeps no pointer to it;
// ComponentRecord later returns a raw pointer, which gives no ownership back.
void TTableCursor::SetComponentRecord(
    std::unique_ptr<engine::storage::TRecordWrapper> wrapper) noexcept {
    Core(*this).SetComponentRecord(std::move(wrapper));
}

std::string_view TTableCursor::GetDisplayName() const noexcept {
    return Core(*this).GetDisplayName();
}

// The non-const overload gives a mutable reference into the implementation, so a caller changes
// the cursor's modes in place; the const overload below gives read-only access to the same object.
TCursorModes& TTableCursor::Modes() noexcept {
    return Core(*this).Modes();
}

const TCursorModes& TTableCursor::Modes() const noexcept {
    return Core(*this).Modes();
}

bool TTableCursor::IsOpen() const noexcept {
    return Core(*this).IsOpen();
}

bool TTableCursor::ReusableWhenClosed() const noexcept {
    return Core(*this).ReusableWhenClosed();
}

bool TTableCursor::IsExclusive() const noexcept {
    return Core(*this).IsExclusive();
}

bool TTableCursor::IsReadOnly() const noexcept {
    return Core(*this).IsReadOnly();
}

// The flag is passed as given; like the other noexcept forwarders, nothing may escape from the
// implementation's member.
void TTableCursor::SetChangeCheckSuspended(bool value) noexcept {
    Core(*this).SetChangeCheckSuspended(value);
}

// OpenCursor and CloseCursor are not noexcept: exceptions from the implementation reach the caller
// unchanged, as for every forwarder here without noexcept.
void TTableCursor::OpenCursor() {
    Core(*this).OpenCursor();
}

void TTableCursor::CloseCursor(bool discard) {
    Core(*this).CloseCursor(discard);
}

// The span is a view of the caller's field numbers and is passed on as one; nothing is copied at
// this level.
void TTableCursor::SetReadFields(std::span<const std::int16_t> numbers) {
    Core(*this).SetReadFields(numbers);
}

std::span<const engine::storage::TUnitBytes> TTableCursor::ReadParts() const {
    return Core(*this).ReadParts();
}

void TTableCursor::Refresh() {
    Core(*this).Refresh();
}

// HoldReadLock and ReleaseReadLock are separate calls on the face; pairing them is left to the
// caller, since nothing here tracks whether a hold is open.
void TTableCursor::HoldReadLock(bool briefly) {
    Core(*this).HoldReadLock(briefly);
}

void TTableCursor::ReleaseReadLock() {
    Core(*this).ReleaseReadLock();
}

void TTableCursor::Resync() {
    Core(*this).Resync();
}

void TTableCursor::ResyncToBegin() {
    Core(*this).ResyncToBegin();
}

void TTableCursor::SnapshotChangeCounters() {
    Core(*this).SnapshotChangeCounters();
}

void TTableCursor::CheckErrorCode(engine::storage::TEngineErrorCode code,
                                  std::string_view context) const {
    Core(*this).CheckErrorCode(code, context);
}

// GetLocaleId through GetLastAutoInc are non-const, unlike GetRecordSize and the counts after
// them, so they can be called only through a non-const cursor.
std::uint32_t TTableCursor::GetLocaleId() {
    return Core(*this).GetLocaleId();
}

std::uint32_t TTableCursor::GetIndexPageSize() {
    return Core(*this).GetIndexPageSize();
}

std::uint32_t TTableCursor::GetBlobBlockSize() {
    return Core(*this).GetBlobBlockSize();
}

std::uint16_t TTableCursor::GetUserMajorVersion() {
    return Core(*this).GetUserMajorVersion();
}

std::uint16_t TTableCursor::GetUserMinorVersion() {
    return Core(*this).GetUserMinorVersion();
}

std::string TTableCursor::GetDescription() {
    return Core(*this).GetDescription();
}

bool TTableCursor::IsEncrypted() {
    return Core(*this).IsEncrypted();
}

std::string TTableCursor::GetPassword() {
    return Core(*this).GetPassword();
}

std::int32_t TTableCursor::GetLastAutoInc() {
    return Core(*this).GetLastAutoInc();
}

// GetRecordSize and GetFieldCount are noexcept, while GetStoredRecordSize and GetBlobFieldCount
// are not: only the latter pair may raise from the implementation.
std::uint16_t TTableCursor::GetRecordSize() const noexcept {
    return Core(*this).GetRecordSize();
}

std::uint16_t TTableCursor::GetStoredRecordSize() const {
    return Core(*this).GetStoredRecordSize();
}

std::uint16_t TTableCursor::GetFieldCount() const noexcept {
    return Core(*this).GetFieldCount();
}

std::uint16_t TTableCursor::GetBlobFieldCount() const {
    return Core(*this).GetBlobFieldCount();
}

// The count is signed: the key-gathering walk in SortedKeyBuild.cpp treats a negative count as
// zero and never uses more than the slot count.
std::int32_t TTableCursor::GetTableRecordCount() const {
    return Core(*this).GetTableRecordCount();
}

bool TTableCursor::HasComputedColumns() const noexcept {
    return Core(*this).HasComputedColumns();
}

int TTableCursor::GetProgressStep() const noexcept {
    return Core(*this).GetProgressStep();
}

// GetFieldDef, GetFieldDefAt and FindFieldDef return references, so they never hand back null;
// FindSourceFieldDef and the table lookups below return pointers instead.
const TFieldDescriptor& TTableCursor::GetFieldDef(int number) const {
    return Core(*this).GetFieldDef(number);
}

const TFieldDescriptor& TTableCursor::GetFieldDefAt(int position) const {
    return Core(*this).GetFieldDefAt(position);
}

const TFieldDescriptor& TTableCursor::FindFieldDef(std::string_view name) const {
    return Core(*this).FindFieldDef(name);
}

bool TTableCursor::FieldExists(std::string_view name) const {
    return Core(*this).FieldExists(name);
}

const TCursorField* TTableCursor::Field(int position) const noexcept {
    return Core(*this).Field(position);
}

const TFieldDescriptor* TTableCursor::FindSourceFieldDef(std::string_view name) const {
    return Core(*this).FindSourceFieldDef(name);
}

const TFieldDescriptor* TTableCursor::GetTableFieldDef(int number) const {
    return Core(*this).GetTableFieldDef(number);
}

const TFieldDescriptor* TTableCursor::FindTableFieldDef(std::string_view name) const {
    return Core(*this).FindTableFieldDef(name);
}

int TTableCursor::GetTableFieldNumber(std::string_view name) const {
    return Core(*this).GetTableFieldNumber(name);
}

void TTableCursor::InstallFieldDefs(std::span<const TFieldDescriptor> fields) {
    Core(*this).InstallFieldDefs(fields);
}

void TTableCursor::SetFieldExpression(int position, engine::expr::TExpTreePtr expression) {
    Core(*this).SetFieldExpression(position, std::move(expression));
}

void TTableCursor::SetFieldHidden(int position, bool hidden) {
    Core(*this).SetFieldHidden(position, hidden);
}

void TTableCursor::SetFieldOrigin(int position, std::string_view name, std::string_view database) {
    Core(*this).SetFieldOrigin(position, name, database);
}

const TIndexDescriptor& TTableCursor::GetIndexDef(int number) const {
    return Core(*this).GetIndexDef(number);
}

// The index builds in this document visit index numbers from 0 up to and including this count, and
// reach the text index by its own number beyond it.
int TTableCursor::GetIndexCount() const {
    return Core(*this).GetIndexCount();
}

bool TTableCursor::IsDefaultPrimaryIndex() const {
    return Core(*this).IsDefaultPrimaryIndex();
}

bool TTableCursor::IndexNameExists(std::string_view name) const {
    return Core(*this).IndexNameExists(name);
}

// index is a non-const reference, through which the implementation can hand back the number it
// finds; the count, the field numbers and both flags are passed on in their given order.
bool TTableCursor::FindIndexForFields(int count, const std::int16_t* fieldNumbers,
                                      std::uint8_t& index, bool checkDescending,
                                      bool caseInsensitive) const {
    return Core(*this).FindIndexForFields(count, fieldNumbers, index, checkDescending,
                                          caseInsensitive);
}

bool TTableCursor::IndexMatchesFields(const TIndexDescriptor& requested,
                                      const TIndexDescriptor& index, bool checkDescending,
                                      bool prefixAllowed) const {
    return Core(*this).IndexMatchesFields(requested, index, checkDescending, prefixAllowed);
}

// The 8-bit index number is the same type that SwitchIndex takes and that the index builds pass to
// SetCurrentIndex.
std::uint8_t TTableCursor::IndexNumber() const noexcept {
    return Core(*this).IndexNumber();
}

void TTableCursor::SwitchIndex(std::uint8_t number) {
    Core(*this).SwitchIndex(number);
}

void TTableCursor::SetIndexName(std::string_view name) {
    Core(*this).SetIndexName(name);
}

// The spans are non-const views of the caller's own descriptors, passed on without copies.
std::uint32_t TTableCursor::ComputeIndexPageSize(std::span<TFieldDescriptor> fields,
                                                 std::span<TIndexDescriptor> indexes) {
    return Core(*this).ComputeIndexPageSize(fields, indexes);
}

void TTableCursor::SetToBegin() {
    Core(*this).SetToBegin();
}

void TTableCursor::SetToEnd() {
    Core(*this).SetToEnd();
}

// The buffer and the int result go through unchanged; GetNextRecord, GetPriorRecord and
// GetCurRecord take no pending start here, unlike GetRecNo.
int TTableCursor::GetNextRecord(std::uint8_t* buffer) {
    return Core(*this).GetNextRecord(buffer);
}

int TTableCursor::GetPriorRecord(std::uint8_t* buffer) {
    return Core(*this).GetPriorRecord(buffer);
}

int TTableCursor::GetCurRecord(std::uint8_t* buffer, bool forEdit) {
    return Core(*this).GetCurRecord(buffer, forEdit);
}

int TTableCursor::CloneCurRecord(std::uint8_t* buffer) {
    return Core(*this).CloneCurRecord(buffer);
}

bool TTableCursor::SetToRecNo(std::int32_t number) {
    return Core(*this).SetToRecNo(number);
}

std::int32_t TTableCursor::GetRecNo() {
    // A start the open left for later is taken first (the number is that of the place).
    TDataCursor& core = Core(*this);
    // This must run before GetRecNo: if the number were read first, it would not yet be that of
    // the place the pending start leaves.
    core.TakePendingStart();
    return core.GetRecNo();
}

// Reports a pending start without taking it, so unlike GetRecNo it makes no change to the cursor
// at this level.
bool TTableCursor::RecNoPending() const noexcept {
    return Core(*this).RecNoPending();
}

// Takes no pending start first, unlike GetRecNo and GetBookmark.
std::int32_t TTableCursor::RecNoOfBookmark(const std::uint8_t* bookmark) {
    return Core(*this).RecNoOfBookmark(bookmark);
}

std::int32_t TTableCursor::GetPhysicalRecNo() const noexcept {
    return Core(*this).GetPhysicalRecNo();
}

std::int32_t TTableCursor::GetRecordCount() const noexcept {
    return Core(*this).GetRecordCount();
}

std::size_t TTableCursor::GetBookmarkSize() const noexcept {
    return Core(*this).GetBookmarkSize();
}

void TTableCursor::GetBookmark(std::uint8_t* out) const {
    // As GetRecNo: the place is taken first; the cursor's position, as the caller sees it,
    // does not change.
    TDataCursor& core = const_cast<TDataCursor&>(Core(*this));
    // This goes through the cast-away const: a call on a const face may still change the
    // implementation's state, though not the position the caller sees.
    core.TakePendingStart();
    core.GetBookmark(out);
}

// Takes no pending start; only GetRecNo and GetBookmark do so in this face.
int TTableCursor::CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b) const {
    return Core(*this).CompareBookmarks(a, b);
}

bool TTableCursor::SetToBookmark(const std::uint8_t* bookmark, bool keepEndFlags,
                                 bool changeCheckDone) {
    return Core(*this).SetToBookmark(bookmark, keepEndFlags, changeCheckDone);
}

void TTableCursor::BuildKey(const std::uint8_t* record, std::uint8_t* key) {
    Core(*this).BuildKey(record, key);
}

// No member is called here: the implementation object itself is returned as the key owner,
// converted to that reference type.
const engine::storage::TFilteredKeyOwner& TTableCursor::KeyOwner() const noexcept {
    return Core(*this);
}

void TTableCursor::KeyPastPrefix(std::uint8_t* key, int prefixFields, bool up) {
    Core(*this).KeyPastPrefix(key, prefixFields, up);
}

// The six arguments reach the implementation in the same order, with rawKey and keySource passed
// as given.
bool TTableCursor::Find(bool rawKey, const std::uint8_t* keySource, std::uint8_t* outRecord,
                        int partialLength, bool nearest, int keyFieldCount) {
    return Core(*this).Find(rawKey, keySource, outRecord, partialLength, nearest, keyFieldCount);
}

bool TTableCursor::Locate(int fieldCount, const std::int16_t* fieldNumbers, std::uint8_t* outRecord,
                          int partialLength, bool caseInsensitive, const std::uint8_t* values) {
    return Core(*this).Locate(fieldCount, fieldNumbers, outRecord, partialLength, caseInsensitive,
                              values);
}

bool TTableCursor::SeekRecordKey(const std::uint8_t* record, std::uint8_t* outRecord) {
    return Core(*this).SeekRecordKey(record, outRecord);
}

bool TTableCursor::SeekRecordKeyNearest(const std::uint8_t* record, int keyFieldCount) {
    return Core(*this).SeekRecordKeyNearest(record, keyFieldCount);
}

void TTableCursor::SetRange(bool rawKeys, const std::uint8_t* start, int startFieldCount,
                            const std::uint8_t* end, int endFieldCount) {
    Core(*this).SetRange(rawKeys, start, startFieldCount, end, endFieldCount);
}

void TTableCursor::SetKeyPrefixRange(const std::uint8_t* record, int keyFieldCount,
                                     int partialLength, bool atBegin) {
    Core(*this).SetKeyPrefixRange(record, keyFieldCount, partialLength, atBegin);
}

// This is the only range setter in the face that returns a value: the implementation's int result,
// passed back unchanged.
int TTableCursor::SetKeyPrefixRangeAndStep(const std::uint8_t* record, int keyFieldCount,
                                           int partialLength, std::uint8_t* buffer) {
    return Core(*this).SetKeyPrefixRangeAndStep(record, keyFieldCount, partialLength, buffer);
}

// Unlike SetKeyPrefixRange, this names the index by number; per ReadAheadState, it is the range
// that stops read-ahead at the range's edge.
void TTableCursor::SetIndexKeyPrefixRange(std::uint8_t number, const std::uint8_t* record,
                                          int keyFieldCount, int partialLength, bool atBegin) {
    Core(*this).SetIndexKeyPrefixRange(number, record, keyFieldCount, partialLength, atBegin);
}

void TTableCursor::ResetRange() {
    Core(*this).ResetRange();
}

bool TTableCursor::RangeActive() const noexcept {
    return Core(*this).RangeActive();
}

void TTableCursor::InitRecord(std::uint8_t* record) {
    Core(*this).InitRecord(record);
}

void TTableCursor::AppendRecord(std::uint8_t* record, const TAppendOptions& options) {
    Core(*this).AppendRecord(record, options);
}

// rows points to count record pointers; count is passed unchanged, so a count of zero reaches the
// implementation as well.
void TTableCursor::AppendRows(std::uint8_t* const* rows, std::size_t count,
                              const TAppendOptions& options) {
    Core(*this).AppendRows(rows, count, options);
}

// digests is a non-const array that the caller provides alongside count and the record pointers.
void TTableCursor::ComputeRecordHashes(const std::uint8_t* const* records, std::size_t count,
                                       engine::storage::TMD5Digest* digests) {
    Core(*this).ComputeRecordHashes(records, count, digests);
}

bool TTableCursor::ReplaceRows(std::uint8_t* const* rows, std::size_t count,
                               const TAppendOptions& options) {
    // This is checked at compile time: the face's limit on replaced rows must equal the
    // implementation's, so a caller that sizes its batches by the face's constant stays within the
    // implementation's limit.
    static_assert(kMaxReplacedRows == TDataCursor::kMaxReplacedRows);
    return Core(*this).ReplaceRows(rows, count, options);
}

void TTableCursor::ModifyRecord(std::uint8_t* record, const TModifyOptions& options) {
    Core(*this).ModifyRecord(record, options);
}

// RecordHashesMayWait, PendingRecordHashes and FinishRecordHashes each forward one call; of the
// three, only PendingRecordHashes is const and noexcept.
bool TTableCursor::RecordHashesMayWait() {
    return Core(*this).RecordHashesMayWait();
}

std::size_t TTableCursor::PendingRecordHashes() const noexcept {
    return Core(*this).PendingRecordHashes();
}

void TTableCursor::FinishRecordHashes() {
    Core(*this).FinishRecordHashes();
}

void TTableCursor::CancelRecord() {
    Core(*this).CancelRecord();
}

void TTableCursor::DeleteRecord(std::uint8_t* record, bool reposition) {
    Core(*this).DeleteRecord(record, reposition);
}

bool TTableCursor::GetFieldValue(int number, const std::uint8_t* record,
                                 std::uint8_t* value) const {
    return Core(*this).GetFieldValue(number, record, value);
}

bool TTableCursor::GetTableFieldValue(int number, const std::uint8_t* record,
                                      std::uint8_t* value) const {
    return Core(*this).GetTableFieldValue(number, record, value);
}

// No cursor object is involved: the implementation's static member is called with the descriptor,
// the record and the value alone, so this member needs no call to Core.
bool TTableCursor::ReadTableFieldValue(const TFieldDescriptor& field, const std::uint8_t* record,
                                       std::uint8_t* value) {
    return TDataCursor::ReadTableFieldValue(field, record, value);
}

void TTableCursor::SetFieldValue(int number, std::uint8_t* record, const std::uint8_t* value,
                                 const TSetFieldOptions& options) {
    Core(*this).SetFieldValue(number, record, value, options);
}

void TTableCursor::SetTableFieldValue(int number, std::uint8_t* record, const std::uint8_t* value) {
    Core(*this).SetTableFieldValue(number, record, value);
}

// size is a reference, through which the implementation can give the value's size back.
void TTableCursor::OpenBlob(int field, std::uint8_t* record, std::uint32_t& size, bool freeWhenDone,
                            bool tableFields, engine::storage::TBlobOpenMode mode) {
    Core(*this).OpenBlob(field, record, size, freeWhenDone, tableFields, mode);
}

void TTableCursor::FreeBlob(int field, std::uint8_t* record, bool tableFields) {
    Core(*this).FreeBlob(field, record, tableFields);
}

std::uint32_t TTableCursor::GetBlob(int field, const std::uint8_t* record, bool tableFields,
                                    std::uint32_t count, void* target, std::uint32_t offset) {
    return Core(*this).GetBlob(field, record, tableFields, count, target, offset);
}

void TTableCursor::PutBlob(int field, std::uint8_t* record, bool tableFields, std::uint32_t count,
                           const void* source, std::uint32_t offset) {
    Core(*this).PutBlob(field, record, tableFields, count, source, offset);
}

void TTableCursor::TruncateBlob(int field, std::uint8_t* record, bool tableFields,
                                std::uint32_t size) {
    Core(*this).TruncateBlob(field, record, tableFields, size);
}

std::uint32_t TTableCursor::GetBlobSize(int field, const std::uint8_t* record, bool tableFields) {
    return Core(*this).GetBlobSize(field, record, tableFields);
}

void TTableCursor::FreeAllBlobs(bool all) {
    Core(*this).FreeAllBlobs(all);
}

void TTableCursor::StoreBlobReferences(std::uint8_t* record, bool tableFields) {
    Core(*this).StoreBlobReferences(record, tableFields);
}

void TTableCursor::FreeUnmodifiedBlobs(std::uint8_t* record) {
    Core(*this).FreeUnmodifiedBlobs(record);
}

void TTableCursor::OpenRecordBlobsForRead(std::uint8_t* record, bool tableFields) {
    Core(*this).OpenRecordBlobsForRead(record, tableFields);
}

// The pointer returned is what DropFilter, ActivateFilter, ReplaceFilter, DeactivateFilter and
// RefreshFilter take back, and what GetFilterInfo reads without the cursor.
TFilter* TTableCursor::AddFilter(const TAddFilterOptions& options) {
    return Core(*this).AddFilter(options);
}

void TTableCursor::DropFilter(TFilter* filter) {
    Core(*this).DropFilter(filter);
}

void TTableCursor::ActivateFilter(TFilter* filter) {
    Core(*this).ActivateFilter(filter);
}

void TTableCursor::ReplaceFilter(TFilter* old, TFilter* fresh) {
    Core(*this).ReplaceFilter(old, fresh);
}

void TTableCursor::DeactivateFilter(TFilter* filter) {
    Core(*this).DeactivateFilter(filter);
}

void TTableCursor::RefreshFilter(TFilter* filter) {
    Core(*this).RefreshFilter(filter);
}

double TTableCursor::ActivationTime() const noexcept {
    return Core(*this).ActivationTime();
}

bool TTableCursor::ViewRestricted() const noexcept {
    return Core(*this).ViewRestricted();
}

std::size_t TTableCursor::GetFilterCount() const noexcept {
    return Core(*this).GetFilterCount();
}

// The node pointer and the estimate flag are passed on unchanged; ReorderAndOperands does the
// same.
std::uint8_t TTableCursor::OptimizeFilterExpression(engine::expr::TExpToken* node, bool estimate) {
    return Core(*this).OptimizeFilterExpression(node, estimate);
}

bool TTableCursor::ReorderAndOperands(engine::expr::TExpToken* node, bool estimate) {
    return Core(*this).ReorderAndOperands(node, estimate);
}

// This is a static member of the implementation, called with no cursor object, so the result
// depends on the two levels alone.
std::uint8_t TTableCursor::CombineAndOptimizeLevels(std::uint8_t a, std::uint8_t b) noexcept {
    return TDataCursor::CombineAndOptimizeLevels(a, b);
}

bool TTableCursor::TextSearch(std::string_view fieldName, std::string_view fieldText,
                              std::string_view searchText) {
    return Core(*this).TextSearch(fieldName, fieldText, searchText);
}

std::int32_t TTableCursor::TextOccurs(std::string_view fieldName, std::string_view fieldText,
                                      std::string_view searchText) {
    return Core(*this).TextOccurs(fieldName, fieldText, searchText);
}

// definition is taken by value and moved on, so a caller passing a temporary has nothing copied
// here; AlterTable does the same.
int TTableCursor::CreateTable(engine::storage::TTableDefinition definition,
                              const TCreateTableOptions& options) {
    return Core(*this).CreateTable(std::move(definition), options);
}

void TTableCursor::DeleteTable() {
    Core(*this).DeleteTable();
}

void TTableCursor::RenameTable(std::string_view newName) {
    Core(*this).RenameTable(newName);
}

void TTableCursor::EmptyTable() {
    Core(*this).EmptyTable();
}

void TTableCursor::EmptyTableForTakeOver() {
    Core(*this).EmptyTableForTakeOver();
}

void TTableCursor::TakeOverTable(TTableCursor& from) {
    // from is turned into its implementation with the same unchecked cast, so it too must be a
    // cursor that Create made.
    Core(*this).TakeOverTable(Core(from));
}

void TTableCursor::CopyTable(std::string_view destinationDatabase,
                             std::string_view destinationTable, bool copyIndexes) {
    Core(*this).CopyTable(destinationDatabase, destinationTable, copyIndexes);
}

std::int32_t TTableCursor::OptimizeTable(std::string_view indexName, bool noBackupFiles) {
    return Core(*this).OptimizeTable(indexName, noBackupFiles);
}

void TTableCursor::AlterTable(engine::storage::TTableDefinition definition, bool noBackupFiles,
                              const TAlterTextIndex& textIndex) {
    Core(*this).AlterTable(std::move(definition), noBackupFiles, textIndex);
}

// The descriptor is moved on to the implementation, and dropDuplicates is passed as given.
void TTableCursor::AddSecondaryIndex(TIndexDescriptor descriptor, bool dropDuplicates) {
    Core(*this).AddSecondaryIndex(std::move(descriptor), dropDuplicates);
}

void TTableCursor::DeleteIndex(std::string_view name) {
    Core(*this).DeleteIndex(name);
}

bool TTableCursor::RepairTable(const TRepairOptions& options) {
    return Core(*this).RepairTable(options);
}

void TTableCursor::UpgradeTable(bool hasLogHandler, bool hasProgressHandler) {
    Core(*this).UpgradeTable(hasLogHandler, hasProgressHandler);
}

std::int32_t TTableCursor::ImportTable(std::string_view fileName,
                                       std::span<const TFieldDescriptor> fields,
                                       const TTextTransferFormat& format) {
    return Core(*this).ImportTable(fileName, fields, format);
}

std::int32_t TTableCursor::ExportTable(std::string_view fileName,
                                       std::span<const TFieldDescriptor> fields,
                                       const TTextTransferFormat& format) {
    return Core(*this).ExportTable(fileName, fields, format);
}

// The stream comes back as a byte vector by value; LoadFromStream takes a view of such a block
// together with the mode.
std::vector<std::uint8_t> TTableCursor::SaveToStream(TStreamMode mode) {
    return Core(*this).SaveToStream(mode);
}

void TTableCursor::LoadFromStream(std::span<const std::uint8_t> block, TStreamMode mode) {
    Core(*this).LoadFromStream(block, mode);
}

// Each handler setter is noexcept and passes the owner pointer with its routine; the owner is not
// read here.
void TTableCursor::SetSteppedProgressHandler(void* owner, TSteppedProgressEvent routine) noexcept {
    Core(*this).SetSteppedProgressHandler(owner, routine);
}

void TTableCursor::SetLogHandler(void* owner, TLogEvent routine) noexcept {
    Core(*this).SetLogHandler(owner, routine);
}

void TTableCursor::SetProgressHandler(void* owner, TProgressEvent routine) noexcept {
    Core(*this).SetProgressHandler(owner, routine);
}

void TTableCursor::SetDataLostHandler(void* owner, TDataLostEvent routine) noexcept {
    Core(*this).SetDataLostHandler(owner, routine);
}

}  // namespace engine::cursor
