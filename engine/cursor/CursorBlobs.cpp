// BLOB values through the cursor: open handles in record buffers, reading, writing and
// truncating in memory, and the block chains written, reused and freed when a record is posted.
// Opening a value from the components, under the read frame, is in CursorBlobOpen.cpp.
//
// An open BLOB value lives in a TBlobBuffer of the cursor's list (at most kMaxOpenBlobs).
// While it is open, the first four value bytes of its field in a record buffer hold its
// handle negated: every negative value there is a handle, every other one a block number.
// A field is named by its number; tableFields looks it up among the table's own fields,
// otherwise among the cursor's (GetFieldDef). KESTRA_NOTABLOB for a field of another type.
//
// A BLOB field takes 9 bytes of a record: the presence byte, the first block of its chain
// (0: no blocks) and the BLOB id every block of the chain carries. While a value is open its
// first-block bytes in the record buffer hold the negated handle of its TBlobBuffer, so a
// negative value there is always a handle and any other value a block number.
//
// Guarantees:
// - At most kMaxOpenBlobs values are open; a handle is a small positive number unique among the
//   cursor's open values, so a handle never looks like a block number and a stale handle is
//   refused (KESTRA_INVALIDBLOBOFFSET on open and in a filter's test of the record,
//   KESTRA_INVALIDBLOBHANDLE elsewhere) instead of
//   reaching another value.
// - Reading a chain never allocates more than the blocks of the file can hold, never visits a
//   block twice and never walks past the file's block count; a damaged chain gives
//   KESTRA_MEMOCORRUPT (the storage layer's chain walks, BlobFile.h). Decompression is capped
//   by what the stored bytes can inflate to.
// - A value another user rewrote between the reading of the record and the opening of the
//   value (its first block carries another BLOB id, or the table's caches were dropped) is read
//   again from the record's current slot; a second change is KESTRA_MEMOCORRUPT, a record that
//   is gone KESTRA_KEYORRECDELETED.
// - Writing keeps the buffer's value plain: a compressed field's chain is written from a
//   compressed copy, so a value still open after the post reads back as it was written.
// - WriteModifiedBlobs checks that every value to write comes from one record slot before it
//   writes any of them. StoreBlobReferences and AssignNewBlobIds change only the fields of the
//   record that hold the value's handle, so a value open on another record buffer never lands
//   in the record being posted.
//
// The caller: the post sequence of the record operations runs inside their write frame:
// AssignNewBlobIds, WriteModifiedBlobs, StoreBlobReferences, FreeAllBlobs(false); a delete
// first calls EmptyRecordBlobs. Record buffers are GetRecordSize() bytes with the record's
// physical slot number in bytes 1 - 4.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/BlobFieldWalk.h"
#include "engine/cursor/DataCursor.h"
#include "engine/expr/ExpTree.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// Offsets within a BLOB field's slot (from its presence byte).
inline constexpr std::size_t kBlobReferenceOffset = 1;
inline constexpr std::size_t kBlobIdOffset = 5;

std::int32_t ReferenceOf(const TFieldDescriptor& field, const std::uint8_t* record) noexcept {
    return LoadI32LE(record + field.Offset + kBlobReferenceOffset);
}

// Stores a first-block value (or a negated handle) and the presence byte.
void StoreReference(const TFieldDescriptor& field, std::uint8_t* record, std::int32_t reference,
                    bool present) noexcept {
    StoreI32LE(record + field.Offset + kBlobReferenceOffset, reference);
    record[field.Offset] = present ? 1 : 0;
}

void SetPresence(const TFieldDescriptor& field, std::uint8_t* record, std::uint32_t size) noexcept {
    record[field.Offset] = size > 0 ? 1 : 0;
}

}  // namespace

// ---- Field operations ----

std::int32_t TDataCursor::GetFieldBlobId(const TFieldDescriptor& field,
                                         const std::uint8_t* record) {
    return LoadI32LE(record + field.Offset + kBlobIdOffset);
}

void TDataCursor::SetFieldBlobId(const TFieldDescriptor& field, std::uint8_t* record,
                                 std::int32_t id) {
    StoreI32LE(record + field.Offset + kBlobIdOffset, id);
}

std::uint32_t TDataCursor::BlobBlocksFor(std::uint64_t n) {
    const std::uint64_t capacity = OpenTable().BlobFile().GetUnitDataSize();
    if (capacity == 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(
        (n + capacity - 1) / capacity, std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t TDataCursor::GetBlobReadAheadCount() const noexcept {
    return std::clamp<std::int32_t>(blobs_.BlocksNeeded, 1,
                                    static_cast<std::int32_t>(kBlobReadAheadLimit));
}

const TFieldDescriptor& TDataCursor::BlobFieldDef(int field, bool tableFields) const {
    const TFieldDescriptor* def = nullptr;
    if (tableFields) {
        def = GetTableFieldDef(field);
        if (def == nullptr) RaiseCursorError(KESTRA_OUTOFRANGE, std::to_string(field));
    } else {
        def = &GetFieldDef(field);
    }
    if (!IsBlobField(*def)) RaiseCursorError(KESTRA_NOTABLOB, def->Name.view());
    return *def;
}

// The open BLOB of a handle value (a negative first-block value); nullptr when the value is
// not a handle of this cursor.
TBlobBuffer* TDataCursor::FindOpenBlob(std::int32_t reference) const noexcept {
    if (reference >= 0) return nullptr;
    const std::int64_t handle = -static_cast<std::int64_t>(reference);
    for (const TOpenBlob& open : blobs_.Open) {
        if (open.Handle == handle) return open.Buffer.get();
    }
    return nullptr;
}

TBlobBuffer& TDataCursor::HeldBlob(const TFieldDescriptor& field,
                                   const std::uint8_t* record) const {
    TBlobBuffer* blob = FindOpenBlob(ReferenceOf(field, record));
    if (blob == nullptr) RaiseCursorError(KESTRA_INVALIDBLOBHANDLE, field.Name.view());
    return *blob;
}

std::int32_t TDataCursor::NextBlobHandle() const noexcept {
    std::int32_t handle = blobs_.LastHandle;
    // At most kMaxOpenBlobs handles are in use, so a free one comes within that many steps.
    while (true) {
        handle = handle == std::numeric_limits<std::int32_t>::max() ? 1 : handle + 1;
        if (FindOpenBlob(-handle) == nullptr) return handle;
    }
}

// ---- Chains ----

// The chain walks on the table's BLOB file (bounded by its block count, each block visited
// once; KESTRA_MEMOCORRUPT for a damaged chain). ReadBlobChain fills the buffer with the
// value (decompressed) and returns false when the value changed under the cursor (another
// user rewrote it); WriteBlobChain stores the buffer's value (compressed when the field
// asks; the buffer keeps the plain value); FreeBlobChain and FreeBlockChain put the chain
// on the free chain, stamped with the buffer's BLOB id.
bool TDataCursor::ReadBlobChain(TBlobBuffer& blob) {
    TBlobFile& file = OpenTable().BlobFile();
    blobs_.BlocksNeeded = 1;
    if (file.ReadChain(this, blob.FirstBlock, blob.BlobId, blob.Value()) != TChainStatus::Done) {
        // Another user's change: the read lock taken again drops the stale caches.
        ReadLockTable();
        return false;
    }
    blob.Modified = false;
    blob.Decompress(Engine());
    return true;
}

void TDataCursor::WriteBlobChain(TBlobBuffer& blob) {
    std::span<const std::uint8_t> stored(blob.Value());
    std::vector<std::uint8_t> compressed;
    if (blob.Field.CompressionLevel > 0 && !stored.empty()) {
        compressed =
            Engine().CompressData(stored.data(), stored.size(), blob.Field.CompressionLevel);
        stored = compressed;
    }
    blobs_.BlocksNeeded = static_cast<std::int32_t>(std::min<std::uint32_t>(
        BlobBlocksFor(stored.size()), std::numeric_limits<std::int32_t>::max()));
    std::uint32_t first = blob.FirstBlock;
    // The write lock is held, so nobody can drop the caches on the way.
    if (OpenTable().BlobFile().WriteChain(this, first, blob.BlobId, stored) != TChainStatus::Done) {
        RaiseCursorError(KESTRA_MEMOCORRUPT);
    }
    blob.FirstBlock = first;
    blob.Modified = false;
}

void TDataCursor::FreeBlobChain(TBlobBuffer& blob) {
    if (blob.FirstBlock == 0) return;
    FreeBlockChain(blob, blob.FirstBlock, 0);
    blob.FirstBlock = 0;
}

void TDataCursor::FreeBlockChain(TBlobBuffer& blob, std::uint32_t first, std::int32_t count) {
    blobs_.BlocksNeeded = std::max(count - 1, 1);
    if (OpenTable().BlobFile().FreeChain(this, first, blob.BlobId) != TChainStatus::Done) {
        RaiseCursorError(KESTRA_MEMOCORRUPT);
    }
}

// ---- Open and free ----

void TDataCursor::OpenBlobUnframed(const TFieldDescriptor& field, std::uint8_t* record,
                                   std::uint32_t& size, bool freeWhenDone, TBlobOpenMode mode) {
    size = 0;
    const std::int32_t reference = ReferenceOf(field, record);
    if (reference < 0) {
        TBlobBuffer* open = FindOpenBlob(reference);
        if (open == nullptr) RaiseCursorError(KESTRA_INVALIDBLOBOFFSET, field.Name.view());
        if (mode == TBlobOpenMode::ReadWrite && !freeWhenDone && open->FreeWhenDone) {
            open->FreeWhenDone = false;
        } else {
            open->AddRef();
        }
        size = open->Size();
        return;
    }
    if (blobs_.Open.size() >= kMaxOpenBlobs) RaiseCursorError(KESTRA_OPENBLOBLIMIT);

    auto blob = std::make_unique<TBlobBuffer>(this);
    blob->Field = field;
    blob->FirstBlock = static_cast<std::uint32_t>(reference);
    blob->RecordSlot = LoadI32LE(record + 1);
    blob->OpenMode = mode;
    blob->FreeWhenDone = freeWhenDone;
    blob->BlobId = GetFieldBlobId(field, record);
    if (!ReadBlobChain(*blob)) {
        // Another user rewrote the value: the record's slot tells where it is now.
        TDataTable& table = OpenTable();
        const std::int32_t slot = blob->RecordSlot;
        if (slot <= 0 || static_cast<std::uint32_t>(slot) > table.GetRecordSlotCount()) {
            RaiseCursorError(KESTRA_KEYORRECDELETED);
        }
        TRecord* stored = nullptr;
        if (!table.GetRecord(this, stored, TReadAheadDirection::None, false,
                             static_cast<std::uint32_t>(slot)) &&
            !table.GetRecord(this, stored, TReadAheadDirection::None, false,
                             static_cast<std::uint32_t>(slot))) {
            RaiseCursorError(KESTRA_FILECORRUPT);
        }
        const bool same = stored->GetStatus() != kRecordDeleted &&
                          stored->GetRecordId() == LoadI32LE(record + kRecordIdOffset);
        const std::int32_t current = ReferenceOf(field, stored->Data());
        const std::int32_t currentId = GetFieldBlobId(field, stored->Data());
        table.ReleaseRecord(stored);
        if (!same) RaiseCursorError(KESTRA_KEYORRECDELETED);
        // A handle can never be stored in a table.
        if (current < 0) RaiseCursorError(KESTRA_MEMOCORRUPT);
        StoreReference(field, record, current, current != 0);
        SetFieldBlobId(field, record, currentId);
        blob->FirstBlock = static_cast<std::uint32_t>(current);
        blob->BlobId = currentId;
        if (!ReadBlobChain(*blob)) RaiseCursorError(KESTRA_MEMOCORRUPT);
    }
    blob->AddRef();
    size = blob->Size();
    const TIndexDescriptor& text = OpenTable().GetIndexDef(kTextIndexNumber);
    const auto textFields =
        std::span(text.FieldNumbers)
            .first(std::min<std::size_t>(text.FieldCount, text.FieldNumbers.size()));
    if (std::find(textFields.begin(), textFields.end(), field.Number) != textFields.end()) {
        blob->TakeSnapshot();
    }
    const std::int32_t handle = NextBlobHandle();
    blobs_.Open.push_back({handle, std::move(blob)});
    blobs_.LastHandle = handle;
    StoreReference(field, record, -handle, size > 0);
}

void TDataCursor::ReleaseOpenBlob(const TFieldDescriptor& field, std::uint8_t* record,
                                  TBlobBuffer& blob) {
    blob.Release();
    if (blob.OpenCount() > 0) return;
    StoreReference(field, record, static_cast<std::int32_t>(blob.FirstBlock), blob.FirstBlock != 0);
    SetFieldBlobId(field, record, blob.BlobId);
    std::erase_if(blobs_.Open, [&](const TOpenBlob& open) { return open.Buffer.get() == &blob; });
}

// One open less; the last one puts the block number (and presence byte) back into the
// field. KESTRA_INVALIDBLOBHANDLE unless the field holds a handle of this cursor.
void TDataCursor::FreeBlob(int field, std::uint8_t* record, bool tableFields) {
    const TFieldDescriptor& def = BlobFieldDef(field, tableFields);
    ReleaseOpenBlob(def, record, HeldBlob(def, record));
}

// Frees every open BLOB (all) or those marked free when done; record buffers stay as they
// are.
void TDataCursor::FreeAllBlobs(bool all) {
    std::erase_if(blobs_.Open,
                  [all](const TOpenBlob& open) { return all || open.Buffer->FreeWhenDone; });
    if (all) blobs_.LetGo.clear();
}

// The BLOB part of copying a record: the field's value in source (opened for reading and
// freed again, so source ends as it began) becomes a new value open ReadWrite in target
// (whatever target's field held is replaced); it stays open until target is posted. Nothing
// happens when the field is NULL in source. Runs inside the caller's read frame.
void TDataCursor::CloneBlobField(const TFieldDescriptor& field, std::uint8_t* source,
                                 std::uint8_t* target) {
    if (!IsBlobField(field)) RaiseCursorError(KESTRA_NOTABLOB, field.Name.view());
    if (source[field.Offset] == 0) return;
    std::uint32_t size = 0;
    OpenBlobUnframed(field, source, size, false, TBlobOpenMode::Read);
    // The source is given back on every path; the first error is the one passed on.
    struct TFreeSource {
        TDataCursor& cursor;
        const TFieldDescriptor& field;
        std::uint8_t* source;
        ~TFreeSource() {
            if (TBlobBuffer* blob = cursor.FindOpenBlob(ReferenceOf(field, source))) {
                cursor.ReleaseOpenBlob(field, source, *blob);
            }
        }
    } freeSource{*this, field, source};
    StoreReference(field, target, 0, false);
    SetFieldBlobId(field, target, 0);
    std::uint32_t targetSize = 0;
    OpenBlobUnframed(field, target, targetSize, false, TBlobOpenMode::ReadWrite);
    TBlobBuffer& copy = HeldBlob(field, target);
    copy.Value() = HeldBlob(field, source).Value();
    copy.Modified = true;
    SetPresence(field, target, copy.Size());
}

// ---- The value in memory ----

std::uint32_t TDataCursor::GetBlob(int field, const std::uint8_t* record, bool tableFields,
                                   std::uint32_t count, void* target, std::uint32_t offset) {
    const TBlobBuffer& blob = HeldBlob(BlobFieldDef(field, tableFields), record);
    if (offset >= blob.Size()) return 0;
    const std::uint32_t n = std::min(count, blob.Size() - offset);
    if (n > 0) std::memcpy(target, blob.Value().data() + offset, n);
    return n;
}

// Only for a value opened ReadWrite (otherwise nothing happens): writes count bytes at the
// offset, growing the value with zeros first when it is shorter. KESTRA_INVALIDBLOBLEN when
// offset + count passes the largest value size.
void TDataCursor::PutBlob(int field, std::uint8_t* record, bool tableFields, std::uint32_t count,
                          const void* source, std::uint32_t offset) {
    const TFieldDescriptor& def = BlobFieldDef(field, tableFields);
    TBlobBuffer& blob = HeldBlob(def, record);
    if (blob.OpenMode != TBlobOpenMode::ReadWrite) return;
    const std::uint64_t end = std::uint64_t{offset} + count;
    if (end > kMaxBlobValueSize) RaiseCursorError(KESTRA_INVALIDBLOBLEN, def.Name.view());
    blob.Modified = true;
    if (end > blob.Size()) blob.SetSize(static_cast<std::uint32_t>(end));
    if (count > 0) std::memcpy(blob.Value().data() + offset, source, count);
    SetPresence(def, record, blob.Size());
}

void TDataCursor::TruncateBlob(int field, std::uint8_t* record, bool tableFields,
                               std::uint32_t size) {
    const TFieldDescriptor& def = BlobFieldDef(field, tableFields);
    TBlobBuffer& blob = HeldBlob(def, record);
    if (blob.OpenMode != TBlobOpenMode::ReadWrite) return;
    if (size > kMaxBlobValueSize) RaiseCursorError(KESTRA_INVALIDBLOBLEN, def.Name.view());
    blob.Modified = true;
    blob.SetSize(size);
    SetPresence(def, record, blob.Size());
}

std::uint32_t TDataCursor::GetBlobSize(int field, const std::uint8_t* record, bool tableFields) {
    return HeldBlob(BlobFieldDef(field, tableFields), record).Size();
}

// ---- Whole records ----

// Every open BLOB but the read snapshots whose handle the record holds puts its block
// number and BLOB id into that field, in place of the handle.
void TDataCursor::StoreBlobReferences(std::uint8_t* record, bool /*tableFields*/) {
    // A value's descriptor gives its place, which is the same in the table's and the cursor's
    // field lists. Only a field that holds the value's handle takes its reference: a value open
    // on another record buffer must not land in this record.
    for (const TOpenBlob& open : blobs_.Open) {
        const TBlobBuffer& blob = *open.Buffer;
        if (blob.OpenMode == TBlobOpenMode::ReadSnapshot) continue;
        if (ReferenceOf(blob.Field, record) != -open.Handle) continue;
        StoreReference(blob.Field, record, static_cast<std::int32_t>(blob.FirstBlock),
                       blob.FirstBlock != 0);
        SetFieldBlobId(blob.Field, record, blob.BlobId);
    }
}

// FreeBlob for each BLOB field (cursor's fields) holding a handle of this cursor whose value
// is not modified or is marked free when done (an edit being cancelled).
void TDataCursor::FreeUnmodifiedBlobs(std::uint8_t* record) {
    ForEachBlobField(*this, false, [&](const TFieldDescriptor& field) {
        if (record[field.Offset] != 1) return;
        TBlobBuffer* blob = FindOpenBlob(ReferenceOf(field, record));
        if (blob != nullptr && (!blob->Modified || blob->FreeWhenDone)) {
            ReleaseOpenBlob(field, record, *blob);
        }
    });
}

// Opens every BLOB field of a table record ReadWrite, free when done, and empties it (the
// record is about to be deleted; the post sequence frees the chains).
void TDataCursor::EmptyRecordBlobs(std::uint8_t* record) {
    ForEachBlobField(*this, true, [&](const TFieldDescriptor& field) {
        std::uint32_t size = 0;
        OpenBlobUnframed(field, record, size, true, TBlobOpenMode::ReadWrite);
        TBlobBuffer& blob = HeldBlob(field, record);
        if (blob.OpenMode != TBlobOpenMode::ReadWrite) return;
        blob.Modified = true;
        blob.SetSize(0);
        SetPresence(field, record, 0);
    });
}

// Every modified open BLOB but the read snapshots gets a new BLOB id from the table, in its
// buffer and (when the record holds its handle) in its field of the record.
void TDataCursor::AssignNewBlobIds(std::uint8_t* record, bool /*tableFields*/) {
    for (const TOpenBlob& open : blobs_.Open) {
        TBlobBuffer& blob = *open.Buffer;
        if (!blob.Modified || blob.OpenMode == TBlobOpenMode::ReadSnapshot) continue;
        blob.BlobId = IncLastBlobId();
        if (ReferenceOf(blob.Field, record) == -open.Handle) {
            SetFieldBlobId(blob.Field, record, blob.BlobId);
        }
    }
}

// Writes (or, when empty, frees) the chain of every modified open BLOB but the read
// snapshots, in list order; they must all come from one record slot (else
// KESTRA_MEMOCORRUPT). True when anything was written.
bool TDataCursor::WriteModifiedBlobs() {
    auto toWrite = [](const TBlobBuffer& blob) {
        return blob.Modified && blob.OpenMode != TBlobOpenMode::ReadSnapshot;
    };
    // All from one record, checked before anything is written.
    const TBlobBuffer* first = nullptr;
    for (const TOpenBlob& open : blobs_.Open) {
        if (!toWrite(*open.Buffer)) continue;
        if (first == nullptr) {
            first = open.Buffer.get();
        } else if (open.Buffer->RecordSlot != first->RecordSlot) {
            RaiseCursorError(KESTRA_MEMOCORRUPT);
        }
    }
    bool wrote = false;
    for (const TOpenBlob& open : blobs_.Open) {
        TBlobBuffer& blob = *open.Buffer;
        if (!toWrite(blob)) continue;
        if (blob.Size() == 0) {
            FreeBlobChain(blob);
        } else {
            WriteBlobChain(blob);
        }
        blob.Modified = false;
        wrote = true;
    }
    return wrote;
}

void TDataCursor::KeepOpenBlobsForTakeBack() {
    blobs_.Kept.clear();
    blobs_.LetGo.clear();
    if (blobs_.Kept.capacity() < kMaxOpenBlobs) blobs_.Kept.reserve(kMaxOpenBlobs);
    for (const TOpenBlob& open : blobs_.Open) {
        const TBlobBuffer& blob = *open.Buffer;
        blobs_.Kept.push_back({open.Handle, blob.FirstBlock, blob.BlobId, blob.Modified});
    }
}

void TDataCursor::LetGoWrittenBlobs() {
    if (blobs_.LetGo.capacity() < kMaxOpenBlobs) blobs_.LetGo.reserve(kMaxOpenBlobs);
    for (TOpenBlob& open : blobs_.Open) blobs_.LetGo.push_back(std::move(open));
    blobs_.Open.clear();
}

void TDataCursor::PutBackOpenBlobs() noexcept {
    const auto kept = [this](std::int32_t handle) -> const TOpenBlobs::TKeptState* {
        for (const TOpenBlobs::TKeptState& state : blobs_.Kept) {
            if (state.Handle == handle) return &state;
        }
        return nullptr;
    };
    // The values the write opened for itself go; those its BLOB steps let go come back (into
    // the room they left: no allocation).
    std::erase_if(blobs_.Open,
                  [&](const TOpenBlob& open) { return kept(open.Handle) == nullptr; });
    for (TOpenBlob& open : blobs_.LetGo) {
        if (kept(open.Handle) != nullptr && blobs_.Open.size() < blobs_.Open.capacity()) {
            blobs_.Open.push_back(std::move(open));
        }
    }
    blobs_.LetGo.clear();
    for (TOpenBlob& open : blobs_.Open) {
        const TOpenBlobs::TKeptState* state = kept(open.Handle);
        open.Buffer->FirstBlock = state->FirstBlock;
        open.Buffer->BlobId = state->BlobId;
        open.Buffer->Modified = state->Modified;
    }
    blobs_.Kept.clear();
}

void TDataCursor::CloseRecordBlobs(std::uint8_t* record, bool tableFields) {
    ForEachBlobField(*this, tableFields, [&](const TFieldDescriptor& field) {
        if (TBlobBuffer* blob = FindOpenBlob(ReferenceOf(field, record))) {
            ReleaseOpenBlob(field, record, *blob);
        }
    });
}

// ---- A BLOB column of an expression ----

// Reads a BLOB field of record into the column node of a filter or computed expression.
void TDataCursor::ReadBlobColumnValue(engine::expr::TExpToken& column, const TFieldDescriptor& field,
                                      const std::uint8_t* record) {
    const bool memo = field.SubType == TFieldSubType::Memo;
    std::span<const std::uint8_t> bytes;
    column.IsNull = record[field.Offset] == 0;
    if (!column.IsNull) {
        const std::int32_t reference = LoadI32LE(record + field.Offset + 1);
        if (const TBlobBuffer* open = FindOpenBlob(reference)) {
            // A value open in the record buffer (a record being written) is taken as it stands.
            bytes = open->Value();
        } else if (reference < 0) {
            // No value of the table: a torn record's. A filter meets it as a read of the
            // value does, not as an empty value that would leave the record out unnoticed.
            RaiseCursorError(KESTRA_INVALIDBLOBOFFSET, field.Name.view());
        } else if (reference > 0) {
            if (filterBlob_ == nullptr) filterBlob_ = std::make_unique<TBlobBuffer>(this);
            filterBlob_->Field = field;
            const std::int32_t blobId = LoadI32LE(record + field.Offset + 5);
            // A chain rewritten under the scan: the record changed and leaves the scan.
            if (OpenTable().BlobFile().ReadChain(this, static_cast<std::uint32_t>(reference),
                                                 blobId,
                                                 filterBlob_->Value()) != TChainStatus::Done) {
                RaiseCursorError(KESTRA_KEYORRECDELETED, field.Name.view());
            }
            filterBlob_->Decompress(Engine());
            bytes = filterBlob_->Value();
        }
    }
    // A memo is its text with a terminator; any other BLOB its bytes.
    const std::size_t n = std::min<std::size_t>(bytes.size(), INT32_MAX - 1);
    const auto needed = static_cast<std::int32_t>(n + 1);
    if (column.ValueCapacity() < needed) column.ReserveValueBuffer(needed);
    std::uint8_t* value = column.Value();
    if (n > 0) std::memcpy(value, bytes.data(), n);
    value[n] = 0;
    column.Size = static_cast<std::int32_t>(memo ? n + 1 : n);
}

}  // namespace engine::cursor
