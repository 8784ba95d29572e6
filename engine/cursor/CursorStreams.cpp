// Table streams: a cursor's records written into a memory block in the engine's own stream
// format, and such a block loaded into a table (appended as new, appended keeping the records'
// identities, or applied slot by slot).
//
// The engine's own stream format moves records into and out of a memory block: the digest
// of the engine signature, the engine version, the field definitions (type, physical size,
// decimals, name), then the records until the block ends (CursorStreams.cpp draws the
// layout). A block handed to LoadFromStream is outside input: every item is checked against
// the bytes left before it is used, and a bad item stops the load with
// KESTRA_LOADSTREAMERROR; the records loaded before it stay. Both report percent progress.
//
// The block (integers little-endian):
//
//   +-----------+---------+-------------+----------------------------------------------+
//   | signature | version | field count | per field: type 1, size 2, decimals 1, name  |
//   |    16     |    8    |      2      | (size 1 byte below version 40200; name 1 + n) |
//   +-----------+---------+-------------+----------------------------------------------+
//   then records until the end of the block:
//   [link 4, RecordID 4, RecordHash 16 (from version 41800), status 1]   modes 1 and 2 only
//   per field, in the order of the definitions: a presence byte (1 value, 0 NULL), then
//     a BLOB value: its length (4) and its bytes;
//     any other value: its stored form, as many bytes as the definition's size.
//
// The signature is the MD5 digest of the engine signature text; the version counts
// ten-thousandths (42400 is 4.24, what SaveToStream writes).
//
// Guarantees:
// - A block is outside input. Every item is checked against the bytes left before it is read;
//   nothing is allocated for a count or a length before the bytes it announces are known to be
//   in the block (a BLOB value's buffer is at most the rest of the block); every record takes at
//   least one byte, so a load always ends. A bad item raises KESTRA_LOADSTREAMERROR with its
//   text (and the field's name for a value); the records loaded before it stay.
// - A record's values are all checked before the record is applied, so a malformed record
//   writes nothing. A value is copied into its field at most the field's physical size, read
//   from the block at most the item's size; the item's size in the stream decides where the
//   next item starts. A String value always ends with a terminator.
// - Mode 2 deletes or changes a slot only when its link lies in 1 .. the slot count and the
//   slot holds a live record; a deleted record without a link (added to the copy after it was
//   made, then deleted) is passed over, never appended.
// - On every path out: the BLOB values a load opened are freed, a change it started is
//   cancelled, the RecordID mode it set is restored, and modes 0 and 2 resynchronise.
// - Nothing is allocated per record: the record buffer, the item list and the conversion
//   buffer are made once per load; the saved block grows geometrically.
//
// The caller: the cursor is open (and writable for a load).
#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/MaintenanceSteps.h"
#include "engine/storage/BlobFile.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Exceptions.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// The version SaveToStream writes, and the versions from which the RecordHash is in the record
// headers and field sizes take two bytes.
inline constexpr std::int64_t kStreamVersion = 42400;
inline constexpr std::int64_t kFirstVersionWithHash = 41800;
inline constexpr std::int64_t kFirstVersionWithWideSizes = 40200;
inline constexpr std::size_t kMaxStreamFields = 1024;
inline constexpr std::size_t kStreamVersionSize = 8;
inline constexpr std::size_t kStreamLinkSize = 4;
inline constexpr std::size_t kStreamRecordIdSize = 4;
inline constexpr std::size_t kBlobLengthSize = 4;
// What a saved block reserves at first.
inline constexpr std::size_t kStreamStageSize = 65528;
// The status of a record stored by a raw-writes cursor (live all the same).
inline constexpr std::uint8_t kRawWrittenStatus = 3;

constexpr std::string_view kInvalidSignature = "Invalid signature in stream data";
constexpr std::string_view kInvalidVersion = "Invalid engine version number in stream data";
constexpr std::string_view kInvalidFieldCount = "Invalid field count in stream data";
constexpr std::string_view kInvalidDefinitions = "Invalid field definitions in stream data";
constexpr std::string_view kInvalidNullByte = "Invalid NULL byte in stream data";
constexpr std::string_view kInvalidDataValue = "Invalid data value in stream data";
constexpr std::string_view kInvalidBlobSize = "Invalid BLOB field size in stream data";
constexpr std::string_view kInvalidBlobData = "Invalid BLOB data value in stream data";

bool IsLiveStatus(std::uint8_t status) noexcept {
    return status == kRecordLive || status == kRawWrittenStatus;
}

void Append(std::vector<std::uint8_t>& block, const std::uint8_t* bytes, std::size_t n) {
    block.insert(block.end(), bytes, bytes + n);
}

// Percent progress over the position in a block: the rule of every operation that reports
// progress (CursorEvents.h), counted in bytes instead of items.
class TBlockProgress {
  public:
    TBlockProgress(const TCursorEvents& events, std::size_t size, int step) noexcept
        : events_(events), size_(size), step_(step) {}
    void At(std::size_t position) {
        if (size_ == 0) return;
        const auto percent =
            static_cast<int>(std::min<std::uint64_t>(std::uint64_t{position} * 100 / size_, 100));
        if (percent < last_ + step_) return;
        last_ = percent;
        events_.DoProgress(static_cast<std::uint16_t>(percent));
    }
    void Finish() {
        if (last_ == 100) return;
        last_ = 100;
        events_.DoProgress(100);
    }

  private:
    const TCursorEvents& events_;
    std::size_t size_;
    int step_;
    int last_ = 0;
};

}  // namespace

// One field definition of a block and the cursor's field it names.
struct TDataCursor::TStreamField {
    // The type code as the block gives it (any byte; a code no field has does not convert).
    std::uint8_t Type = 0;
    std::uint16_t Size = 0;
    std::uint8_t Decimals = 0;
    const TFieldDescriptor* Field = nullptr;
};

struct TDataCursor::TStreamLayout {
    bool HasHash = true;
    std::vector<TStreamField> Fields;
    // The largest of the definitions' sizes and their fields' physical sizes: the room a
    // conversion needs.
    std::size_t LargestValue = 0;
};

// Where one value of the record being loaded lies in the block.
struct TDataCursor::TStreamItem {
    bool Present = false;
    const std::uint8_t* Value = nullptr;
    std::uint32_t Length = 0;
};

class TDataCursor::TStreamReader {
  public:
    explicit TStreamReader(std::span<const std::uint8_t> block) noexcept : block_(block) {}
    std::size_t Left() const noexcept { return block_.size() - position_; }
    std::size_t Position() const noexcept { return position_; }
    // The next n bytes, or nullptr (nothing taken) when fewer are left.
    const std::uint8_t* Take(std::size_t n) noexcept {
        if (n > Left()) return nullptr;
        const std::uint8_t* bytes = block_.data() + position_;
        position_ += n;
        return bytes;
    }

  private:
    std::span<const std::uint8_t> block_;
    std::size_t position_ = 0;
};

void TDataCursor::RaiseStreamError(std::string_view message, std::string_view field) const {
    const std::string database = GetDatabaseName();
    Engine().RaiseError(
        KESTRA_LOADSTREAMERROR,
        {.Database = database, .Table = GetDisplayName(), .Field = field, .Message = message});
}

// ---- Save ----

void TDataCursor::WriteStreamLayout(std::vector<std::uint8_t>& block) const {
    const TMD5Digest& signature = Engine().EngineSignatureDigest();
    Append(block, signature.data(), signature.size());
    std::uint8_t bytes[kStreamVersionSize];
    StoreU64LE(bytes, static_cast<std::uint64_t>(kStreamVersion));
    Append(block, bytes, sizeof bytes);
    StoreU16LE(bytes, static_cast<std::uint16_t>(fields_.size()));
    Append(block, bytes, 2);
    for (const TCursorField& column : fields_) {
        const TFieldDescriptor& field = column.Descriptor;
        block.push_back(static_cast<std::uint8_t>(field.DataType));
        StoreU16LE(bytes, field.PhysicalSize);
        Append(block, bytes, 2);
        block.push_back(field.PhysicalDecimals);
        const std::string_view name = field.Name.view();
        block.push_back(static_cast<std::uint8_t>(name.size()));
        Append(block, reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    }
}

void TDataCursor::WriteStreamBlob(std::vector<std::uint8_t>& block, const TFieldDescriptor& field,
                                  std::uint8_t* record) {
    TCursorReadFrame frame(*this);
    std::uint32_t size = 0;
    OpenBlobUnframed(field, record, size, false, TBlobOpenMode::Read);
    // The value is given back on every path.
    struct TRelease {
        TDataCursor& cursor;
        const TFieldDescriptor& field;
        std::uint8_t* record;
        ~TRelease() {
            const std::int32_t reference = LoadI32LE(record + field.Offset + 1);
            if (TBlobBuffer* blob = cursor.FindOpenBlob(reference)) {
                cursor.ReleaseOpenBlob(field, record, *blob);
            }
        }
    } release{*this, field, record};
    const TBlobBuffer& blob = HeldBlob(field, record);
    std::uint8_t length[kBlobLengthSize];
    StoreU32LE(length, blob.Size());
    Append(block, length, sizeof length);
    Append(block, blob.Value().data(), blob.Size());
}

void TDataCursor::WriteStreamValues(std::vector<std::uint8_t>& block, std::uint8_t* record,
                                    bool deleted) {
    for (const TCursorField& column : fields_) {
        const TFieldDescriptor& field = column.Descriptor;
        const bool present = field.Offset < recordSize_ && record[field.Offset] != 0;
        if (field.DataType == TFieldDataType::Blob) {
            // A deleted record's chains are gone; a computed column has none.
            if (!present || deleted || !field.IsStored()) {
                block.push_back(0);
                continue;
            }
            block.push_back(1);
            WriteStreamBlob(block, field, record);
            continue;
        }
        if (!present) {
            block.push_back(0);
            continue;
        }
        block.push_back(1);
        Append(block, record + field.Offset + 1, field.PhysicalSize);
    }
}

// The records of the mode in the stream format; the cursor ends after the last record of
// its view (modes Plain and WithHeaders) or where it was (Slots).
std::vector<std::uint8_t> TDataCursor::SaveToStream(TStreamMode mode) {
    TDataTable& table = OpenTable();
    std::vector<std::uint8_t> block;
    block.reserve(kStreamStageSize);
    WriteStreamLayout(block);
    std::vector<std::uint8_t> record(recordSize_);
    // The record header as the block holds it: link, RecordID, RecordHash, status (a query
    // result whose rows went in without their hash gets it computed here).
    auto writeHeader = [&block, this](std::uint8_t* data) {
        if (modes_.RecordHashesLeftOut) {
            const TMD5Digest hash = ComputeRecordHash(data);
            std::memcpy(data + kRecordHashOffset, hash.data(), hash.size());
        }
        Append(block, data + 1, kStreamLinkSize + kStreamRecordIdSize + kMD5DigestSize);
        block.push_back(data[0]);
    };
    if (mode == TStreamMode::Slots) {
        std::uint32_t slots = 0;
        {
            TCursorReadFrame frame(*this);
            slots = GetPhysicalRecordCount();
        }
        const std::size_t stored = table.DataFile().Header().RecordLength;
        TPercentProgress progress(events_, slots, GetProgressStep());
        for (std::uint32_t n = 1; n <= slots; ++n) {
            {
                TCursorReadFrame frame(*this);
                if (n > GetPhysicalRecordCount()) break;
                TRecord* slot = ReadSlot(static_cast<std::int32_t>(n));
                std::memcpy(record.data(), slot->Data(), std::min(stored, record.size()));
                table.ReleaseRecord(slot);
            }
            if (record[0] != kRecordLive) {
                writeHeader(record.data());
                // The BLOB values are found through the record's own slot.
                StoreI32LE(record.data() + 1, static_cast<std::int32_t>(n));
                WriteStreamValues(block, record.data(), record[0] == kRecordDeleted);
            }
            progress.ItemDone();
        }
        progress.Finish();
        return block;
    }
    TPercentProgress progress(events_, static_cast<std::uint32_t>(std::max(GetRecordCount(), 0)),
                              GetProgressStep());
    SetToBegin();
    while (GetNextRecord(record.data()) == 0) {
        if (mode == TStreamMode::WithHeaders) writeHeader(record.data());
        WriteStreamValues(block, record.data(), false);
        progress.ItemDone();
    }
    progress.Finish();
    return block;
}

// ---- Load ----

TDataCursor::TStreamLayout TDataCursor::ReadStreamLayout(TStreamReader& in) const {
    TStreamLayout layout;
    const std::uint8_t* signature = in.Take(kMD5DigestSize);
    auto same = [signature](const TMD5Digest& digest) {
        return std::equal(digest.begin(), digest.end(), signature);
    };
    if (signature == nullptr ||
        (!same(Engine().EngineSignatureDigest()) && !same(TDataEngine::DefaultSignatureDigest()))) {
        RaiseStreamError(kInvalidSignature);
    }
    const std::uint8_t* versionBytes = in.Take(kStreamVersionSize);
    if (versionBytes == nullptr) RaiseStreamError(kInvalidVersion);
    const auto version = static_cast<std::int64_t>(LoadU64LE(versionBytes));
    layout.HasHash = version >= kFirstVersionWithHash;
    const bool wideSizes = version >= kFirstVersionWithWideSizes;
    const std::uint8_t* countBytes = in.Take(2);
    if (countBytes == nullptr || LoadU16LE(countBytes) > kMaxStreamFields) {
        RaiseStreamError(kInvalidFieldCount);
    }
    const std::uint16_t count = LoadU16LE(countBytes);
    layout.Fields.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t* type = in.Take(1);
        const std::uint8_t* size = type != nullptr ? in.Take(wideSizes ? 2 : 1) : nullptr;
        const std::uint8_t* decimals = size != nullptr ? in.Take(1) : nullptr;
        const std::uint8_t* length = decimals != nullptr ? in.Take(1) : nullptr;
        const std::uint8_t* name = length != nullptr ? in.Take(*length) : nullptr;
        if (name == nullptr) RaiseStreamError(kInvalidDefinitions);
        TStreamField field;
        field.Type = *type;
        field.Size = wideSizes ? LoadU16LE(size) : *size;
        field.Decimals = *decimals;
        field.Field = &FindFieldDef(std::string_view(reinterpret_cast<const char*>(name), *length));
        layout.LargestValue =
            std::max<std::size_t>({layout.LargestValue, field.Size, field.Field->PhysicalSize});
        layout.Fields.push_back(field);
    }
    return layout;
}

// Checks the values of one record in the block (presence bytes, sizes, BLOB lengths) and
// notes where each one lies; nothing is converted or written yet.
void TDataCursor::ScanStreamValues(TStreamReader& in, const TStreamLayout& layout,
                                   std::vector<TStreamItem>& items) const {
    for (std::size_t i = 0; i < layout.Fields.size(); ++i) {
        const TStreamField& definition = layout.Fields[i];
        const std::string_view name = definition.Field->Name.view();
        TStreamItem& item = items[i];
        item = {};
        const std::uint8_t* presence = in.Take(1);
        if (presence == nullptr || *presence > 1) RaiseStreamError(kInvalidNullByte, name);
        if (*presence == 0) continue;
        item.Present = true;
        const bool streamBlob = definition.Type == static_cast<std::uint8_t>(TFieldDataType::Blob);
        // A BLOB value and any other value are framed differently: neither stands for the other.
        if (streamBlob != (definition.Field->DataType == TFieldDataType::Blob)) {
            RaiseStreamError(kInvalidDataValue, name);
        }
        if (streamBlob) {
            const std::uint8_t* length = in.Take(kBlobLengthSize);
            if (length == nullptr || LoadI32LE(length) < 0)
                RaiseStreamError(kInvalidBlobSize, name);
            item.Length = static_cast<std::uint32_t>(LoadI32LE(length));
            item.Value = in.Take(item.Length);
            if (item.Value == nullptr) RaiseStreamError(kInvalidBlobData, name);
            continue;
        }
        // A size below the type's stored form holds too few bytes for a value of it.
        const auto type = static_cast<TFieldDataType>(definition.Type);
        if (definition.Size == 0 || definition.Size < StoredValueSize(type, definition.Size)) {
            RaiseStreamError(kInvalidDataValue, name);
        }
        item.Length = definition.Size;
        item.Value = in.Take(item.Length);
        if (item.Value == nullptr) RaiseStreamError(kInvalidDataValue, name);
    }
}

void TDataCursor::ApplyStreamValues(const TStreamLayout& layout,
                                    const std::vector<TStreamItem>& items, std::uint8_t* record,
                                    std::vector<std::uint8_t>& scratch) {
    for (std::size_t i = 0; i < layout.Fields.size(); ++i) {
        const TStreamField& definition = layout.Fields[i];
        const TFieldDescriptor& field = *definition.Field;
        const TStreamItem& item = items[i];
        if (!field.IsStored()) continue;
        std::uint8_t* slot = record + field.Offset + 1;
        const std::size_t size = field.PhysicalSize;
        if (field.DataType == TFieldDataType::Blob) {
            // A field without a chain or an open value simply becomes NULL; otherwise the value
            // is opened and replaced (emptied for NULL), so that the post frees or rewrites the
            // chain.
            if (!item.Present && LoadI32LE(slot) == 0) {
                std::memset(record + field.Offset, 0, 1 + size);
                continue;
            }
            std::uint32_t current = 0;
            OpenBlobUnframed(field, record, current, true, TBlobOpenMode::ReadWrite);
            TBlobBuffer& blob = HeldBlob(field, record);
            blob.SetSize(item.Length);
            if (item.Length > 0) std::memcpy(blob.Value().data(), item.Value, item.Length);
            blob.Modified = true;
            record[field.Offset] = item.Length > 0 ? 1 : 0;
            continue;
        }
        if (!item.Present) {
            WriteFieldValue(field, record, nullptr, false);
            continue;
        }
        if (definition.Type == static_cast<std::uint8_t>(field.DataType) &&
            definition.Size == size) {
            std::memcpy(slot, item.Value, size);
        } else {
            // The stream's type, size and bytes converted in a buffer of room for both forms.
            const std::size_t room = std::max<std::size_t>(size, item.Length);
            std::fill_n(scratch.begin(), room, std::uint8_t{0});
            std::memcpy(scratch.data(), item.Value, item.Length);
            if (!ConvertFieldValue(static_cast<TFieldDataType>(definition.Type), definition.Size,
                                   std::span<unsigned char>(scratch.data(), room),
                                   field.PhysicalDecimals, size, field.DataType)) {
                RaiseStreamError(kInvalidDataValue, field.Name.view());
            }
            std::memcpy(slot, scratch.data(), size);
        }
        if (field.DataType == TFieldDataType::String && size > 0) slot[size - 1] = 0;
        record[field.Offset] = 1;
    }
}

void TDataCursor::CheckStreamLink(std::int32_t link) {
    TCursorReadFrame frame(*this);
    if (link < 1 || static_cast<std::uint32_t>(link) > GetPhysicalRecordCount()) {
        RaiseStreamError(kInvalidDataValue);
    }
    TRecord* slot = ReadSlot(link);
    const std::uint8_t status = slot->GetStatus();
    OpenTable().ReleaseRecord(slot);
    if (!IsLiveStatus(status)) RaiseStreamError(kInvalidDataValue);
}

// Mode Slots: the slot becomes the current record, copied into record; for a change the
// edit is started. Failures go to the record-error hook.
void TDataCursor::ReadStreamSlot(std::int32_t link, std::uint8_t* record, bool forEdit) {
    const TRecordErrorKind kind = forEdit ? TRecordErrorKind::Update : TRecordErrorKind::Delete;
    for (;;) {
        try {
            {
                TCursorReadFrame frame(*this);
                if (static_cast<std::uint32_t>(link) > GetPhysicalRecordCount()) {
                    RaiseCursorError(KESTRA_KEYORRECDELETED);
                }
                physicalRecord_ = link;
                ReadCurrentRecord(TReadAheadDirection::None);
                bof_ = false;
                eof_ = false;
                if (!IsLiveStatus(currentRecord_->GetStatus())) {
                    RaiseCursorError(KESTRA_KEYORRECDELETED);
                }
                CopyCurrentRecord(record);
            }
            if (forEdit) {
                GetCurRecord(record, true);
                // A resynchronisation on the way may have moved the cursor off the slot.
                if (currentRecord_->GetSlotNumber() != link) {
                    CancelRecord();
                    RaiseCursorError(KESTRA_KEYORRECDELETED);
                }
            }
            return;
        } catch (const platform::Exception& error) {
            if (modes_.TriggersOff) throw;
            const TRecordErrorAction action =
                Engine().DoRecordError(kind, RecordEvent(record, link), error);
            if (action == TRecordErrorAction::daAbort) platform::Abort();
            if (action != TRecordErrorAction::daRetry) throw;
        }
    }
}

// Loads a block; an empty block only sends progress 100. Modes Plain and Slots resynchronise
// the cursor at the end. In mode Slots a failure to read a slot for its change goes to the
// record-error hook (raise, end silently with EAbort, or read again), as the writes do.
void TDataCursor::LoadFromStream(std::span<const std::uint8_t> block, TStreamMode mode) {
    CheckWritable();
    OpenTable();
    TBlockProgress progress(events_, block.size(), GetProgressStep());
    if (block.empty()) {
        progress.Finish();
        return;
    }
    TStreamReader in(block);
    const TStreamLayout layout = ReadStreamLayout(in);
    // Without fields a record without a header would take no bytes.
    if (mode == TStreamMode::Plain && layout.Fields.empty() && in.Left() > 0) {
        RaiseStreamError(kInvalidFieldCount);
    }
    const std::size_t headerSize =
        kStreamLinkSize + kStreamRecordIdSize + (layout.HasHash ? kMD5DigestSize : 0) + 1;
    std::vector<TStreamItem> items(layout.Fields.size());
    std::vector<std::uint8_t> record(recordSize_);
    std::vector<std::uint8_t> scratch(layout.LargestValue);
    // Mode 1 keeps the RecordIDs of the block; the cursor's own setting comes back on every path.
    struct TKeepIds {
        TCursorModes& modes;
        bool saved;
        ~TKeepIds() { modes.KeepRecordIds = saved; }
    } keepIds{modes_, modes_.KeepRecordIds};
    if (mode == TStreamMode::WithHeaders) modes_.KeepRecordIds = true;
    try {
        while (in.Left() > 0) {
            const std::uint8_t* header = nullptr;
            if (mode != TStreamMode::Plain) {
                header = in.Take(headerSize);
                if (header == nullptr) RaiseStreamError(kInvalidDataValue);
            }
            ScanStreamValues(in, layout, items);
            const std::int32_t link = header != nullptr ? LoadI32LE(header) : 0;
            const bool remove = header != nullptr && header[headerSize - 1] == kRecordDeleted;
            if (mode == TStreamMode::Slots && link == 0 && remove) {
                // A record added to the copy and deleted there again: nothing to apply.
            } else if (mode == TStreamMode::Slots && link != 0) {
                CheckStreamLink(link);
                ReadStreamSlot(link, record.data(), !remove);
                if (remove) {
                    DeleteRecord(record.data(), false);
                } else {
                    try {
                        {
                            TCursorReadFrame frame(*this);
                            ApplyStreamValues(layout, items, record.data(), scratch);
                        }
                        ModifyRecord(record.data(), {.UnlockAfterPost = true});
                    } catch (...) {
                        Quietly([&] { FreeAllBlobs(false); });
                        Quietly([&] { CancelRecord(); });
                        throw;
                    }
                }
            } else {
                InitRecord(record.data());
                TAppendOptions options{.ComputeHash = true};
                if (mode == TStreamMode::WithHeaders) {
                    // A kept RecordID must be one the table could have given, and not the
                    // highest: a record holding it leaves the table's last RecordID no value
                    // that verification accepts.
                    const std::int32_t keptId = LoadI32LE(header + kStreamLinkSize);
                    if (keptId < 1 || keptId == std::numeric_limits<std::int32_t>::max()) {
                        RaiseStreamError(kInvalidDataValue);
                    }
                    std::memcpy(record.data() + 1, header, kStreamLinkSize + kStreamRecordIdSize);
                    if (layout.HasHash) {
                        std::memcpy(record.data() + kRecordHashOffset,
                                    header + kStreamLinkSize + kStreamRecordIdSize, kMD5DigestSize);
                    }
                    options = {
                        .KeepLink = true, .KeepAutoInc = true, .ComputeHash = !layout.HasHash};
                }
                try {
                    {
                        TCursorReadFrame frame(*this);
                        ApplyStreamValues(layout, items, record.data(), scratch);
                    }
                    AppendRecord(record.data(), options);
                } catch (...) {
                    Quietly([&] { FreeAllBlobs(false); });
                    throw;
                }
            }
            progress.At(in.Position());
        }
    } catch (...) {
        if (mode != TStreamMode::WithHeaders) Quietly([&] { Resync(); });
        throw;
    }
    if (mode != TStreamMode::WithHeaders) Resync();
    progress.Finish();
}

}  // namespace engine::cursor
