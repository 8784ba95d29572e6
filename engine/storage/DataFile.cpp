// The data file: header, descriptors, record slots through the cache, the deleted-record chain,
// byte-range locks, growth limits, verification and repair of the header. See DataFile.h.
#include "engine/storage/DataFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "engine/storage/FieldKeys.h"
#include "engine/storage/Locales.h"
#include "engine/storage/LockFile.h"
#include "engine/storage/Support.h"
#include "platform/core/Cp1252.h"

namespace engine::storage {

namespace {

// The name a repaired blank field gets, followed by its field number.
constexpr std::string_view kRepairedFieldName = "Repaired_Fld";
// The largest declared size of String, Bytes and VarBytes fields (wide strings: characters).
constexpr std::uint16_t kMaxStringFieldSize = 512;
constexpr std::uint16_t kMaxWideStringFieldSize = 256;
// A record length above this is refused when fields are defined.
constexpr std::uint32_t kRecordLengthLimit = 65534;

// Only these three types carry a declared size. CheckFieldSize requires every other known type to
// have a Size of 0.
bool IsSizedType(TFieldDataType type) noexcept {
    return type == TFieldDataType::String || type == TFieldDataType::Bytes ||
           type == TFieldDataType::VarBytes;
}

// The wide limit applies only to a String of the WideChar subtype. A Bytes or VarBytes field with
// any subtype still gets kMaxStringFieldSize.
std::uint16_t MaxDeclaredSize(const TFieldDescriptor& field) noexcept {
    return field.DataType == TFieldDataType::String && field.SubType == TFieldSubType::WideChar
               ? kMaxWideStringFieldSize
               : kMaxStringFieldSize;
}

// An unknown data type gives 0. That field then adds only its one-byte overhead to the running
// offset in CheckFieldPlace. The result is clamped to UINT16_MAX so that it fits the 16-bit
// PhysicalSize.
std::uint16_t PhysicalSizeOf(const TFieldDescriptor& field) noexcept {
    if (!IsFieldDataType(static_cast<std::uint8_t>(field.DataType))) return 0;
    const std::uint32_t size = FieldPhysicalSize(field.DataType, field.SubType, field.Size);
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(size, UINT16_MAX));
}

// Strips every byte at or below the space (control bytes included) from both ends. The duplicate
// test uses it, so "Name " and "Name" count as the same name.
std::string_view Trimmed(std::string_view text) noexcept {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

// The byte is compared after Cp1252 upper-casing. An ASCII letter, "_" or an upper-cased byte in
// 128..254 passes. Digits and ASCII punctuation fail, so "9Total" is refused.
bool IsAllowedFirstChar(unsigned char c) noexcept {
    const unsigned char upper = platform::Cp1252UpperCase(c);
    return (upper >= 'A' && upper <= 'Z') || upper == '_' || (upper >= 128 && upper <= 254);
}

// A repaired duplicate name keeps the field's name first (so its first character stays allowed)
// and ends in the field number, cut so that the number stays whole within the 60 characters; when
// that name is taken by another field, "_" and a counter follow the number. The result passes
// the next verification.
void RenameDuplicateField(std::vector<TFieldDescriptor>& fields, std::size_t index) {
    // Example: base "Amount" for field 7 gives "Amount7". If another field already holds that
    // name, the second attempt gives "Amount7_2". Each attempt ends in a new suffix.
    TFieldDescriptor& field = fields[index];
    const std::string base(Trimmed(field.Name.view()));
    // The renamed field itself is skipped, and the other names are trimmed as in the duplicate
    // test of CheckFieldName.
    const auto taken = [&](std::string_view name) {
        for (std::size_t j = 0; j < fields.size(); ++j) {
            if (j != index && SameShortText(Trimmed(fields[j].Name.view()), name)) return true;
        }
        return false;
    };
    std::string name;
    for (std::size_t attempt = 1;; ++attempt) {
        std::string suffix = std::to_string(field.Number);
        if (attempt > 1) suffix += "_" + std::to_string(attempt);
        // When the suffix alone reaches kMaxNameLength, none of the base is kept. substr with a
        // count beyond the base's length keeps the whole base.
        name = base.substr(0, kMaxNameLength - std::min(suffix.size(), kMaxNameLength)) + suffix;
        if (!taken(name)) break;
    }
    field.Name.assign(name);
}

}  // namespace

// ---- TRecord ----

TRecord::TRecord(TDataFile& file) : TBuffer(file) {}

// Decrypts the raw image in place before the base class takes it, so the cached buffer always
// holds plaintext. SaveToDisk runs the same steps in reverse order.
void TRecord::LoadFromDisk(std::uint8_t* image) {
    TTableFileOwner* owner = File().Owner();
    if (owner != nullptr && owner->IsEncrypted()) {
        owner->DecryptBuffer(image, File().GetDiskUnitSize());
    }
    TBuffer::LoadFromDisk(image);
}

// The base class writes the plaintext into the image first. Only then is the image encrypted, so
// the disk never receives plaintext of an encrypted table.
void TRecord::SaveToDisk(std::uint8_t* image) {
    TBuffer::SaveToDisk(image);
    TTableFileOwner* owner = File().Owner();
    if (owner != nullptr && owner->IsEncrypted()) {
        owner->EncryptBuffer(image, File().GetDiskUnitSize());
    }
}

// Byte 0 of every record image is its status. The record is marked dirty so that the cache writes
// the change back.
void TRecord::SetStatus(std::uint8_t status) {
    Data()[0] = status;
    MarkDirty();
}

// Bytes 1..4 are the next-free link only in a deleted record. A record of any other status reads
// as 0, the chain's end.
std::int32_t TRecord::GetNextFree() const noexcept {
    return GetStatus() == kRecordDeleted ? LoadI32LE(Data() + 1) : 0;
}

void TRecord::SetNextFree(std::int32_t next) {
    StoreI32LE(Data() + 1, next);
    MarkDirty();
}

// Unlike SetNextFree, this does not mark the record dirty. Every reader in this file stamps the
// slot number into live records as it reads them.
void TRecord::SetSlotNumber(std::int32_t slot) noexcept {
    StoreI32LE(Data() + 1, slot);
}

std::int32_t TRecord::GetSlotNumber() const noexcept {
    return LoadI32LE(Data() + 1);
}

// The record id is a little-endian 32-bit value at kRecordIdOffset.
std::int32_t TRecord::GetRecordId() const noexcept {
    return LoadI32LE(Data() + kRecordIdOffset);
}

void TRecord::SetRecordId(std::int32_t id) {
    StoreI32LE(Data() + kRecordIdOffset, id);
    MarkDirty();
}

// Copies the digest's bytes out of the record at kRecordHashOffset, so the result does not alias
// the cached buffer.
TMD5Digest TRecord::GetRecordHash() const noexcept {
    TMD5Digest hash{};
    std::memcpy(hash.data(), Data() + kRecordHashOffset, hash.size());
    return hash;
}

void TRecord::SetRecordHash(const TMD5Digest& hash) {
    std::memcpy(Data() + kRecordHashOffset, hash.data(), hash.size());
    MarkDirty();
}

// ---- TDataFile: engine file ----

TDataFile::TDataFile(TDataEngine& engine, TTableFileOwner* owner)
    : TBufferedFile(engine, owner),
      recordIdField_(MakeRecordIdDescriptor()),
      recordHashField_(MakeRecordHashDescriptor()) {}

TDataFile::~TDataFile() = default;

// Uses the owner's display name when there is an owner and the name is not empty. Otherwise it
// falls back to the engine file's own name.
std::string TDataFile::GetFileName() const {
    if (Owner() != nullptr && !Owner()->TableDisplayName().empty()) {
        return std::string(Owner()->TableDisplayName());
    }
    return TEngineFile::GetFileName();
}

// The counter is shared by every TDataFile in the process, so each call hands out a value no
// earlier call had. A holder of an older serial can therefore tell that the descriptors may have
// changed since. Relaxed ordering suffices because only uniqueness is needed. The +1 makes the
// first serial 1.
void TDataFile::NoteDescriptorsMayChange() noexcept {
    static std::atomic<std::uint64_t> serials{0};
    descriptorsSerial_ = serials.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The header is read and checked before the password check. Only after both are descriptors read.
// The descriptors' length depends on the checked FieldCount, and decrypting them needs the
// password accepted.
void TDataFile::Open() {
    TBufferedFile::Open();
    header_ = TDataHeader{};
    fields_.clear();
    NoteDescriptorsMayChange();
    std::array<std::uint8_t, kFileHeaderSize> image{};
    // A file shorter than kFileHeaderSize cannot hold a header. An all-zero header counts as never
    // written.
    bool headerWritten = GetSize() >= static_cast<std::int64_t>(kFileHeaderSize);
    if (headerWritten) {
        ReadAt(0, image.data(), static_cast<std::int32_t>(image.size()), false);
        headerWritten =
            std::any_of(image.begin(), image.end(), [](std::uint8_t byte) { return byte != 0; });
    }
    if (!headerWritten) {
        // Shorter than its header, or a header never written (a create writes it last): a
        // file whose creator died before finishing it. No table is there yet; a create makes
        // it.
        TBufferedFile::Close();
        // The base file is closed first, so a caller that gets ENOENT is left with no open handle.
        RaiseFileError(KESTRA_OSENOENT);
    }
    // The image is noted before it is unpacked, so sequence ceilings built from an older image are
    // dropped.
    NoteHeaderOnDisk(image, true);
    header_ = TDataHeader::Unpack(image);
    // The unpacked header matches the disk exactly, so nothing is pending to write.
    header_.HeaderChanged = 0;
    CheckOpenableHeader();
    if (IsEncrypted()) {
        // An encrypted table without an owner has nobody to supply the password, so the open is
        // refused as a rights error.
        if (Owner() == nullptr) RaiseFileError(KESTRA_NOTSUFFTABLERIGHTS);
        Owner()->CheckPassword(header_.PasswordCheck);
    }
    ReadDescriptors();
    ResetStatistics();
}

void TDataFile::CheckOpenableHeader() const {
    // Version and signature first (their own errors), then the geometry.
    RaiseIfError(CheckHeaderAcceptance(header_, Engine().EngineSignatureDigest()));
    // This test runs before CheckDataHeader, so a field count beyond kMaxFieldCount is refused
    // before any geometry derived from it is used.
    if (header_.FieldCount > kMaxFieldCount) RaiseFileError(KESTRA_HEADERCORRUPT);
    RaiseIfError(CheckDataHeader(header_, Engine().EngineSignatureDigest()));
}

// Descriptors are dropped and the serial advanced before the base file closes.
void TDataFile::Close() {
    fields_.clear();
    NoteDescriptorsMayChange();
    TBufferedFile::Close();
}

// A new file starts with a fresh header and no remembered header image or ceilings. MarkHeader
// leaves the header pending, so it is written later rather than here.
void TDataFile::CreateFile() {
    TBufferedFile::CreateFile();
    fields_.clear();
    NoteDescriptorsMayChange();
    ceilings_ = {};
    header_ = NewDataHeader(Engine().EngineSignatureDigest());
    MarkHeader();
}

// ---- TDataFile: buffered file ----

std::unique_ptr<TBuffer> TDataFile::NewBuffer() {
    // Every cached unit of a data file is a TRecord. That is what makes the static casts from
    // TBuffer in GetRecord and TakeFreeSlot valid.
    return std::make_unique<TRecord>(*this);
}

void TDataFile::RaiseCorrupt() {
    RaiseFileError(KESTRA_FILECORRUPT);
}

void TDataFile::CheckCanGrow() {
    // The file's end as GetFileEnd gives it, without its calls through the base class.
    const std::uint32_t count = GetUnitCount();
    // End of the slots already present, measured before the new one is added.
    const std::int64_t end = GetUnitAreaStart() + static_cast<std::int64_t>(count) * GetDiskUnitSize();
    // Example: with a record limit of 1000, a file of 999 units may grow to 1000, and one of 1000
    // is refused.
    if (static_cast<std::int64_t>(count) >= Engine().MaxRecords() || end > Engine().MaxFileSize()) {
        RaiseFileError(KESTRA_TABLEFULL);
    }
}

void TDataFile::UnitAppended() {
    // CheckCanGrow keeps the slot count below the engine's record limit.
    header_.NextUnit = static_cast<std::int32_t>(GetUnitCount() + 2u);
    MarkHeader();
}

std::uint32_t TDataFile::GetMaxBuffers() {
    return BufferLimit(Engine().MaxTableDataBufferSize, Engine().MaxTableDataBufferCount);
}

std::uint32_t TDataFile::GetMaxReadAhead() {
    // Half the cache, but never less than one unit. A one-buffer cache gives 1 / 2 = 0, which is
    // raised to 1.
    return std::max<std::uint32_t>(GetMaxBuffers() / 2, 1);
}

std::int64_t TDataFile::GetUnitAreaStart() const {
    // Slots start after the header and the descriptor area, so the start moves whenever the field
    // count changes.
    return static_cast<std::int64_t>(DataSlotAreaStart(header_.FieldCount));
}

std::int32_t TDataFile::GetReadAheadCount(TFileCursor* cursor, TReadAheadDirection direction) {
    // Without a cursor only the requested unit is read.
    return cursor != nullptr ? cursor->RecordsToReadAhead(direction) : 1;
}

// Rereads the header with none of Open's checks and takes the disk image as the current state.
void TDataFile::ReadHeader() {
    std::array<std::uint8_t, kFileHeaderSize> image{};
    ReadAt(0, image.data(), static_cast<std::int32_t>(image.size()), false);
    NoteHeaderOnDisk(image, true);
    header_ = TDataHeader::Unpack(image);
    header_.HeaderChanged = 0;
}

// ChangeCount and LastUpdate are set before packing, so the image on disk carries the new counter.
// RefreshHeader compares that counter to detect changes. Returns false only when nothing was
// pending and no write was forced.
bool TDataFile::WriteHeader(bool force) {
    if (!force && !HeaderChanged()) return false;
    ++header_.ChangeCount;  // wraps modulo 2^32
    header_.LastUpdate = EncodeHeaderTime(platform::Now());
    const auto image = header_.Packed();
    WriteAt(0, image.data(), static_cast<std::int32_t>(image.size()));
    // Noted with read = false: this process wrote the image itself, so the sequence ceilings stay
    // valid.
    NoteHeaderOnDisk(image, false);
    OwnerMarkWritten();
    header_.HeaderChanged = 0;
    return true;
}

// Bumps the counter now. WriteHeader bumps it once more when it writes.
void TDataFile::MarkHeaderChanged() {
    ++header_.ChangeCount;
    MarkHeader();
    OwnerMarkWritten();
}

// Returns true only when the unpacked header carries a different ChangeCount. Example: 41 in
// memory and 42 on disk reloads and returns true.
bool TDataFile::RefreshHeader() {
    const std::uint32_t before = header_.ChangeCount;
    // (Filled whole by the read before it is looked at: a short read throws.)
    std::array<std::uint8_t, kFileHeaderSize> image;
    ReadAt(0, image.data(), static_cast<std::int32_t>(image.size()), false);
    NoteHeaderOnDisk(image, true);
    // Nothing pending in memory and the same counter on disk: the header in memory is the one
    // on disk, and unpacking it again would change nothing.
    if (header_.HeaderChanged == 0 && StoredChangeCount(image) == before) return false;
    header_ = TDataHeader::Unpack(image);
    header_.HeaderChanged = 0;
    // The descriptors' geometry comes from the header, so holders of the old serial must look
    // again.
    NoteDescriptorsMayChange();
    return header_.ChangeCount != before;
}

// Resets the header to the state of a file with no slots: NextUnit 1, an empty free chain, and
// zero counts and sequences. LastBlobId and the descriptors are left as they are.
void TDataFile::Empty() {
    TBufferedFile::Empty();
    ForgetSequenceCeilings();
    header_.ChangeCount = 0;
    header_.FreeHead = 0;
    header_.NextUnit = 1;
    header_.LastRecordId = 0;
    header_.LastAutoIncValue = 0;
    header_.RecordCount = 0;
    MarkHeader();
}

// ceilings_.Header holds the last image read or written.
void TDataFile::NoteHeaderOnDisk(const std::array<std::uint8_t, kFileHeaderSize>& image,
                                 bool read) noexcept {
    // The same image again (every read lock of an unchanged table) changes nothing.
    if (image == ceilings_.Header) return;
    // Another image read from disk means the values behind the sequence ceilings may no longer
    // hold, so they are dropped. An image this process wrote keeps them.
    if (read) ForgetSequenceCeilings();
    ceilings_.Header = image;
}

// A negative ceiling is not tracked and stays untouched. Otherwise the ceiling only rises.
// Example: ceiling 10 with value 12 becomes 12; with value 8 it stays 10.
void TDataFile::RaiseSequenceCeiling(bool recordId, std::int32_t value) noexcept {
    std::int64_t& ceiling = recordId ? ceilings_.RecordId : ceilings_.AutoInc;
    if (ceiling >= 0 && value > ceiling) ceiling = value;
}

// ---- Records ----

bool TDataFile::GetRecord(TFileCursor* cursor, TRecord*& record, TReadAheadDirection direction,
                          bool readAheadAllowed, std::uint32_t slot, TBuffer* known) {
    // record stays null whenever the cached fetch fails.
    record = nullptr;
    TBuffer* buffer = nullptr;
    if (!GetCachedUnit(cursor, 0, buffer, direction, readAheadAllowed, slot, known)) return false;
    record = static_cast<TRecord*>(buffer);
    // A live record's bytes 1..4 are filled with its slot number. A deleted record keeps its
    // next-free link there.
    if (record->GetStatus() == kRecordLive) record->SetSlotNumber(static_cast<std::int32_t>(slot));
    return true;
}

// Bypasses the cache and its TRecord::LoadFromDisk, so decryption and slot stamping are done here
// instead.
bool TDataFile::ReadRecordPastCache(std::uint32_t slot, std::uint8_t* target) {
    if (!ReadUnitPastCache(slot, target)) return false;
    TTableFileOwner* owner = Owner();
    if (owner != nullptr && owner->IsEncrypted()) owner->DecryptBuffer(target, GetDiskUnitSize());
    if (target[0] == kRecordLive) StoreI32LE(target + 1, static_cast<std::int32_t>(slot));
    return true;
}

bool TDataFile::ReadRecordPastCache(std::uint32_t slot, std::uint8_t* target,
                                    std::span<const TUnitBytes> parts) {
    TTableFileOwner* owner = Owner();
    // Encrypted units are decrypted as a whole unit, so a partial read falls back to the full one.
    if (owner != nullptr && owner->IsEncrypted()) return ReadRecordPastCache(slot, target);
    // The first part must start at byte 0 and cover the record header, so that the status and the
    // slot field are there to stamp.
    if (parts.empty() || parts.front().Offset != 0 ||
        parts.front().Length < kRecordHeaderSize ||
        !ReadUnitPastCache(slot, target, parts)) {
        return false;
    }
    if (target[0] == kRecordLive) StoreI32LE(target + 1, static_cast<std::int32_t>(slot));
    return true;
}

// Returns 0 for an encrypted table or parts that miss the record header. No slots are stamped
// here; TakeRecordReadPast stamps each record as it is taken.
std::uint32_t TDataFile::ReadRecordsPastCache(std::uint32_t slot, std::uint32_t count,
                                              std::uint8_t* target, std::size_t stride,
                                              std::span<const TUnitBytes> parts) {
    TTableFileOwner* owner = Owner();
    if ((owner != nullptr && owner->IsEncrypted()) || parts.empty() || parts.front().Offset != 0 ||
        parts.front().Length < kRecordHeaderSize) {
        return 0;
    }
    return ReadUnitsPastCache(slot, count, target, stride, parts);
}

bool TDataFile::TakeRecordReadPast(std::uint32_t slot, const std::uint8_t* source,
                                   std::uint8_t* target, std::span<const TUnitBytes> parts,
                                   std::uint64_t writeSerial) {
    // The batch is used only if no write happened since it was read and the unit can still be read
    // past the cache. Otherwise target is left untouched.
    if (FileWriteSerial() != writeSerial || !UnitReadablePast(slot)) return false;
    std::uint64_t bytes = 0;
    for (const TUnitBytes& part : parts) {
        // Only the listed parts are copied, and their byte total is what TakeUnitReadPast is told.
        std::memcpy(target + part.Offset, source + part.Offset, part.Length);
        bytes += part.Length;
    }
    if (target[0] == kRecordLive) StoreI32LE(target + 1, static_cast<std::int32_t>(slot));
    TakeUnitReadPast(slot, bytes);
    return true;
}

// Reuses the head of the deleted chain, or appends a new unit when the chain is empty. Example:
// FreeHead 0 with 10 units appends slot 11. FreeHead 4 whose link is 9 hands out slot 4 and leaves
// 9 as the head.
bool TDataFile::TakeFreeSlot(TFileCursor* cursor, TRecord*& record) {
    record = nullptr;
    const std::uint32_t count = GetUnitCount();
    const std::int32_t head = header_.FreeHead;
    // A head of 0 means an empty chain. Any other head must name an existing slot.
    if (head < 0 || static_cast<std::uint32_t>(head) > count) RaiseCorrupt();
    const std::uint32_t slot = head == 0 ? count + 1 : static_cast<std::uint32_t>(head);
    TRecord* taken = nullptr;
    if (head == 0) {
        taken = static_cast<TRecord*>(AppendUnit(0));
    } else if (!GetRecord(cursor, taken, TReadAheadDirection::None, false, slot)) {
        return false;
    }
    if (head != 0) {
        // A stale or damaged chain must never hand out a live record.
        const std::int32_t next = taken->GetNextFree();
        // A link equal to the slot itself would hand out the same slot again on the next take.
        if (taken->GetStatus() != kRecordDeleted || next < 0 ||
            static_cast<std::uint32_t>(next) > count || static_cast<std::uint32_t>(next) == slot) {
            // The buffer is released before raising so that the cache is not left holding it.
            ReleaseRecord(taken);
            RaiseCorrupt();
        }
        SetFreeRecordHead(next);
    }
    // SetStatus marks the record dirty. The slot number stamped after it overwrites the old
    // next-free link in bytes 1..4.
    taken->SetStatus(kRecordLive);
    taken->SetSlotNumber(static_cast<std::int32_t>(slot));
    record = taken;
    return true;
}

// AppendSlotsStraight may be used only when every new record goes to the end of the file (no free
// chain). Images must also go to disk without encryption, with nothing kept of overwritten units,
// and with no transaction of the owner.
bool TDataFile::TakesStraightSlots() const noexcept {
    const TTableFileOwner* owner = Owner();
    return InMemory && IsOpen() && header_.FreeHead == 0 && !IsEncrypted() &&
           !KeepingOverwritten() &&
           (owner == nullptr || (!owner->IsEncrypted() && !owner->InTransaction()));
}

// Writes count ready record images right after the last slot in a single write that bypasses the
// cache. Example: 10 units and count 3 fill slots 11..13; last is 12, and NextUnit becomes 14.
void TDataFile::AppendSlotsStraight(const std::uint8_t* images, std::uint32_t count) {
    if (count == 0) return;
    const std::uint32_t first = GetUnitCount();
    // CheckCanGrow's test for the last of the new slots (every earlier one passes it then).
    const std::uint32_t last = first + (count - 1);
    const std::uint32_t unitSize = GetDiskUnitSize();
    // last < first catches a wrap of the 32-bit count. The byte test keeps the length within the
    // int32 that WriteAt takes.
    if (last < first || static_cast<std::int64_t>(last) >= Engine().MaxRecords() ||
        GetUnitAreaStart() + static_cast<std::int64_t>(last) * unitSize > Engine().MaxFileSize() ||
        static_cast<std::uint64_t>(count) * unitSize > static_cast<std::uint64_t>(INT32_MAX)) {
        RaiseFileError(KESTRA_TABLEFULL);
    }
    // As for AppendUnit, no cached unit may stand where a new slot goes.
    if (BufferCount() > 0) {
        for (std::uint32_t k = 1; k <= count; ++k) {
            // Slots are numbered from 1, so the new slots are first + 1 .. first + count.
            if (PeekBuffer(first + k) != nullptr) RaiseCorrupt();
        }
    }
    // The write guard hears of the run as of any write-back's.
    WriteAt(UnitOffset(first + 1), images, static_cast<std::int32_t>(count * unitSize));
    OwnerMarkWritten();
    header_.NextUnit = static_cast<std::int32_t>(last + 2u);
    MarkHeader();
}

// Pushes the record onto the front of the deleted chain. Example: head 4, freeing slot 9 links 9
// to 4 and makes 9 the head.
void TDataFile::FreeSlot(TRecord& record) {
    // Only a live record in an existing slot may be freed. Freeing it twice would make it link to
    // itself.
    if (record.GetStatus() != kRecordLive || record.UnitNumber() == 0 ||
        record.UnitNumber() > GetUnitCount()) {
        RaiseCorrupt();
    }
    const std::int32_t head = header_.FreeHead;
    record.SetStatus(kRecordDeleted);
    record.SetNextFree(head);
    SetFreeRecordHead(static_cast<std::int32_t>(record.UnitNumber()));
}

// Collects the chain's slots from the head in order. A link outside 1..count, a second visit or a
// chain longer than the unit count raises corruption, so a cycle cannot loop forever.
bool TDataFile::WalkFreeChain(TFileCursor* cursor, std::vector<std::uint32_t>& slots) {
    slots.clear();
    const std::uint32_t count = GetUnitCount();
    std::unordered_set<std::uint32_t> visited;
    std::int32_t link = header_.FreeHead;
    while (link != 0) {
        if (link < 0 || static_cast<std::uint32_t>(link) > count || slots.size() >= count ||
            !visited.insert(static_cast<std::uint32_t>(link)).second) {
            RaiseCorrupt();
        }
        TRecord* record = nullptr;
        if (!GetRecord(cursor, record, TReadAheadDirection::None, false,
                       static_cast<std::uint32_t>(link))) {
            // On a failed fetch the partial list is discarded and false is returned.
            slots.clear();
            return false;
        }
        const bool deleted = record->GetStatus() == kRecordDeleted;
        const std::int32_t next = record->GetNextFree();
        // Each record is released before the next link is followed, so only one chain record is
        // held at a time.
        ReleaseRecord(record);
        if (!deleted) RaiseCorrupt();
        slots.push_back(static_cast<std::uint32_t>(link));
        link = next;
    }
    return true;
}

// ---- Header fields ----

void TDataFile::SetRecordCount(std::int32_t count) {
    // Setting the same value does not mark the header.
    if (header_.RecordCount == count) return;
    header_.RecordCount = count;
    MarkHeader();
}

void TDataFile::IncRecordCount() {
    // Computed in unsigned arithmetic so that overflow wraps instead of being undefined. INT32_MAX
    // + 1 gives INT32_MIN, and 0 - 1 gives -1.
    SetRecordCount(static_cast<std::int32_t>(static_cast<std::uint32_t>(header_.RecordCount) + 1));
}

void TDataFile::DecRecordCount() {
    SetRecordCount(static_cast<std::int32_t>(static_cast<std::uint32_t>(header_.RecordCount) - 1));
}

void TDataFile::SetLastRecordId(std::int32_t id) {
    if (header_.LastRecordId == id) return;
    header_.LastRecordId = id;
    MarkHeader();
}

std::int32_t TDataFile::AdvanceRecordId() {
    // The new value is stored in the header and marked before it is returned.
    SetLastRecordId(NextSequenceValue(header_.LastRecordId));
    return header_.LastRecordId;
}

void TDataFile::SetLastAutoIncValue(std::int32_t value) {
    if (header_.LastAutoIncValue == value) return;
    header_.LastAutoIncValue = value;
    MarkHeader();
}

std::int32_t TDataFile::AdvanceBlobId() {
    // Marks the header even when the next value equals the old one, unlike the setters.
    header_.LastBlobId = NextSequenceValue(header_.LastBlobId);
    MarkHeader();
    return header_.LastBlobId;
}

void TDataFile::SetLastBlobId(std::int32_t id) {
    if (header_.LastBlobId == id) return;
    header_.LastBlobId = id;
    MarkHeader();
}

std::int32_t TDataFile::GetFreeRecordHead() const noexcept {
    // With an empty chain this gives the slot an append would use. Example: FreeHead 0 and
    // NextUnit 11 give 11.
    return header_.FreeHead != 0 ? header_.FreeHead : header_.NextUnit;
}

void TDataFile::SetFreeRecordHead(std::int32_t head) {
    if (header_.FreeHead == head) return;
    header_.FreeHead = head;
    MarkHeader();
}

// Changes header metadata only; field count, record length and chain are untouched.
void TDataFile::SetHeaderInfo(const TDataHeaderInfo& info) {
    header_.LocaleId = info.LocaleId;
    header_.UserMajorVersion = info.UserMajorVersion;
    header_.UserMinorVersion = info.UserMinorVersion;
    header_.LastAutoIncValue = info.LastAutoIncValue;
    header_.BlobBlockSize = info.BlobBlockSize;
    header_.IndexPageSize = info.IndexPageSize;
    header_.Description.assign(info.Description);
    header_.Encrypted = info.Encrypted ? 1 : 0;
    // A table that is not encrypted keeps no password check.
    header_.PasswordCheck = info.Encrypted ? info.PasswordCheck : TMD5Digest{};
    MarkHeader();
}

// ---- Descriptors ----

TFieldDescriptor* TDataFile::GetFieldDef(int position) {
    // Positions are 1-based. The record id and hash fields answer to their own numbers from
    // members outside fields_. Any other position outside 1..field count gives null.
    if (position == kRecordIdFieldNumber) return &recordIdField_;
    if (position == kRecordHashFieldNumber) return &recordHashField_;
    if (position < 1 || static_cast<std::size_t>(position) > fields_.size()) return nullptr;
    return &fields_[static_cast<std::size_t>(position) - 1];
}

const TFieldDescriptor* TDataFile::GetFieldDef(int position) const {
    // The non-const overload changes nothing, so casting away const here is sound.
    return const_cast<TDataFile*>(this)->GetFieldDef(position);
}

// Matches the stored Number, which may differ from the position until CheckFieldPlace repairs it.
// The first match wins. For the two built-in fields the position reported is the number itself.
TFieldDescriptor* TDataFile::FindFieldDefByNumber(std::int16_t number, int* position) {
    if (number == kRecordIdFieldNumber || number == kRecordHashFieldNumber) {
        if (position != nullptr) *position = number;
        return GetFieldDef(number);
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].Number == number) {
            if (position != nullptr) *position = static_cast<int>(i + 1);
            return &fields_[i];
        }
    }
    return nullptr;
}

TFieldDescriptor* TDataFile::FindFieldDefByName(std::string_view name, int* position) {
    // GetFieldNumber returns a position, not a stored field number; 0 means no match.
    const int found = GetFieldNumber(name);
    if (found == 0) return nullptr;
    if (position != nullptr) *position = found;
    return GetFieldDef(found);
}

int TDataFile::GetFieldNumber(std::string_view name) const {
    // User fields are searched first, so a user field with the record id's or hash's name is found
    // instead of the built-in field.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (SameShortText(fields_[i].Name.view(), name)) return static_cast<int>(i + 1);
    }
    if (SameShortText(kRecordIdFieldName, name)) return kRecordIdFieldNumber;
    if (SameShortText(kRecordHashFieldName, name)) return kRecordHashFieldNumber;
    return 0;
}

void TDataFile::UpdateFieldDef(int position, const TFieldDescriptor& from) {
    // An out-of-range position is ignored without an error.
    if (position < 1 || static_cast<std::size_t>(position) > fields_.size()) return;
    AssignEditableFieldParts(fields_[static_cast<std::size_t>(position) - 1], from);
    // Leaves the change pending for WriteDescriptors.
    descriptorsChanged_ = true;
    NoteDescriptorsMayChange();
}

// Data type, size, decimals and offset are left as they were.
void AssignEditableFieldParts(TFieldDescriptor& field, const TFieldDescriptor& from) {
    field.Number = from.Number;
    field.Name.assign(from.Name.view());
    field.SubType = from.SubType;
    field.Description.assign(from.Description.view());
    field.Required = from.Required;
    field.MinValue.assign(from.MinValue.view());
    field.MaxValue.assign(from.MaxValue.view());
    field.DefaultValue.assign(from.DefaultValue.view());
}

void TDataFile::DefineFields(std::span<const TFieldDescriptor> fields) {
    // All limits are tested before any state changes, so a refused definition leaves the file as
    // it was.
    if (fields.size() > kMaxFieldCount) RaiseFileError(KESTRA_FLDLIMIT);
    if (CountBlobFields(fields) > kMaxBlobFields) RaiseFileError(KESTRA_BLOBLIMIT);
    const std::uint32_t length = ComputeRecordLength(fields);
    if (length > kRecordLengthLimit) RaiseFileError(KESTRA_RECTOOBIG);
    // The cache holds units of the old length: none may survive the change.
    DropAllBuffers();
    fields_.assign(fields.begin(), fields.end());
    NoteDescriptorsMayChange();
    // The record length fits 16 bits because of the kRecordLengthLimit test above.
    header_.FieldCount = static_cast<std::uint16_t>(fields.size());
    header_.BlobFieldCount = CountBlobFields(fields);
    header_.RecordLength = static_cast<std::uint16_t>(length);
    MarkHeader();
    descriptorsChanged_ = true;
    // The cache and the read-ahead are sized for the new length, so that a table filled right
    // after it was created is cached as one that was opened.
    ResetStatistics();
}

void TDataFile::ReadDescriptors() {
    // The descriptor area starts right after the header and holds FieldCount fixed-size
    // descriptors.
    const std::size_t bytes = static_cast<std::size_t>(header_.FieldCount) * kDescriptorSize;
    // Memory the read fills whole (a short read raises): nothing to clear first.
    const auto area = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    if (bytes > 0) ReadAt(kFileHeaderSize, area.get(), static_cast<std::int32_t>(bytes), false);
    if (IsEncrypted() && Owner() != nullptr && bytes > 0)
        Owner()->DecryptBuffer(area.get(), bytes);
    std::vector<TFieldDescriptor> fields;
    RaiseIfError(UnpackFieldDescriptors(std::span<const std::uint8_t>(area.get(), bytes),
                                        header_.FieldCount, fields));
    // Every read (a re-read after a rollback included) keeps each field slot inside the record
    // before the descriptors are adopted.
    RaiseIfError(CheckFieldDescriptors(header_, fields));
    // fields_ is replaced only after both checks pass, so a failed read keeps the descriptors held
    // before.
    fields_ = std::move(fields);
    // Memory now matches disk, so there is nothing for WriteDescriptors to write.
    descriptorsChanged_ = false;
    NoteDescriptorsMayChange();
}

// Returns true whenever descriptors were pending, even with no fields and so nothing written. The
// flag is cleared only after the write and any flush succeed.
bool TDataFile::WriteDescriptors() {
    if (!descriptorsChanged_) return false;
    std::vector<std::uint8_t> area = PackFieldDescriptors(fields_);
    // Only the packed copy is encrypted; fields_ stays plaintext.
    if (IsEncrypted() && Owner() != nullptr && !area.empty()) {
        Owner()->EncryptBuffer(area.data(), area.size());
    }
    if (!area.empty()) {
        WriteAt(kFileHeaderSize, area.data(), static_cast<std::int32_t>(area.size()));
    }
    if (OwnerForceBufferFlush()) Flush();
    descriptorsChanged_ = false;
    return true;
}

// ---- Locks ----

bool TDataFile::LockRecord(bool lock, std::int64_t record) {
    // Record numbers run from 1 to the engine's record limit. Anything else returns false without
    // locking.
    if (record < 1 || record > Engine().MaxRecords()) return false;
    return LockBytes(lock, 1, RecordLockByte(Engine().LockMap(), record));
}

bool TDataFile::UnlockRecords(std::int64_t first, std::int64_t last) {
    if (first < 1 || last < first || last > Engine().MaxRecords()) return false;
    // A record's byte lies below the one of the record before it.
    return UnlockByteRun(last - first + 1, RecordLockByte(Engine().LockMap(), last));
}

bool TDataFile::LockAllRecords(bool lock) {
    const TLockMap& map = Engine().LockMap();
    // The range the lock map reserves for the whole table.
    return LockBytes(lock, WholeTableLockLength(map), WholeTableLockStart(map));
}

bool TDataFile::LockSemaphore(bool lock, std::int32_t semaphore) {
    // Semaphores are numbered 1..kSemaphoreCount; others return false without locking.
    if (semaphore < 1 || semaphore > kSemaphoreCount) return false;
    return LockBytes(lock, 1, SemaphoreLockByte(Engine().LockMap(), semaphore));
}

// ---- Verification and repair ----

void TDataFile::VerifyDataHeader() {
    // Runs the open-time check. The report raises HEADERCORRUPT through the callback given in
    // CheckHeader, so the result needs no test.
    CheckHeader(TCheckMode::Verify, nullptr);
}

bool TDataFile::RepairDataHeader(TFileCursor* cursor, bool verifyOnly) {
    // verifyOnly chooses a mode that only reports, per TVerifyReport::RepairMode. Otherwise
    // defects are repaired where possible.
    return CheckHeader(TVerifyReport::RepairMode(verifyOnly), cursor);
}

namespace {

// A field defect's line: start, subject, " in table header" and, for sizes, the size.
std::string FieldDefectLine(std::string_view start, std::string_view subject) {
    // Example: start "Invalid field length for field " and subject "Price" give "Invalid field
    // length for field Price in table header".
    std::string line(start);
    line += subject;
    line += " in table header";
    return line;
}

std::string FieldSizeDefectLine(std::string_view name, std::uint32_t size) {
    // The size follows the header text. A String of 600 gives "... Price in table header (600)".
    return FieldDefectLine("Invalid field length for field ", name) + " (" + std::to_string(size) +
           ")";
}

}  // namespace

// One pass of the header tests (the table of modes is in VerifyReport.h). The check on open
// also refuses a locale that is not installed and leaves the BLOB field count alone.
bool TDataFile::CheckHeader(TCheckMode mode, TFileCursor* cursor) {
    // Repairs may change fields_, so holders of the old serial must look again.
    NoteDescriptorsMayChange();
    // The report gets a way to raise HEADERCORRUPT; when it uses it depends on the mode.
    TVerifyReport report(mode, cursor, [this] { RaiseFileError(KESTRA_HEADERCORRUPT); });
    // Only the open-time check refuses a locale with no collation installed. A locale of 0 is
    // never checked.
    if (mode == TCheckMode::Verify && header_.LocaleId != 0 &&
        !HasCollationForLocale(header_.LocaleId)) {
        RaiseFileError(KESTRA_CANNOTLOADLDDRV);
    }
    // Stored fields start right after the record header, and each offset is checked against the
    // sum of the fields before it, so field order matters.
    std::uint32_t running = kRecordHeaderSize;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        TFieldDescriptor& field = fields_[i];
        // Physical size and decimals are recomputed from the declared values before any test, so a
        // repaired size flows into the offsets below.
        field.PhysicalSize = PhysicalSizeOf(field);
        field.PhysicalDecimals = field.Decimals;
        CheckFieldName(report, i);
        CheckFieldSize(report, field);
        CheckFieldLiterals(report, field);
        // Positions are 1-based, as in GetFieldDef.
        CheckFieldPlace(report, field, static_cast<std::int16_t>(i + 1), running);
    }
    CheckRecordLength(report, running);
    const std::int64_t slots = CheckRecordArea(report);
    CheckRecordCounts(report, slots);
    if (mode != TCheckMode::Verify) CheckBlobFieldCount(report);
    // Any repair upgrades the version and marks the header and descriptors for writing. It also
    // empties the deleted-record chain, so deleted slots are no longer reused.
    if (report.Fixing()) {
        header_.Version = kTableFormatVersion;
        header_.FreeHead = 0;
        MarkHeader();
        descriptorsChanged_ = true;
    }
    return report.Sound();
}

// Blank and first-character repairs come before the length and duplicate tests, so a renamed field
// is checked again by those.
void TDataFile::CheckFieldName(TVerifyReport& report, std::size_t index) {
    TFieldDescriptor& field = fields_[index];
    if (field.Name.empty()) {
        if (report.Defect(FieldDefectLine("Invalid field name (blank) for field # ",
                                          std::to_string(field.Number)))) {
            // Example: a blank field 3 becomes "Repaired_Fld3".
            field.Name.assign(std::string(kRepairedFieldName) + std::to_string(field.Number));
        }
    } else if (!IsAllowedFirstChar(static_cast<unsigned char>(field.Name.view()[0]))) {
        if (report.Defect(FieldDefectLine("Invalid field name (first character) for field ",
                                          field.Name.view()))) {
            // Example: "9Total" becomes "_9Total".
            field.Name.assign("_" + field.Name.str());
        }
    }
    if (!field.Name.IsValid()) {
        if (report.Defect(
                FieldDefectLine("Invalid field name (too long) for field ", field.Name.view()))) {
            field.Name.assign(field.Name.str());
        }
    }
    // Compared only with earlier fields, so the later of two equal names is the one renamed. One
    // report per field, however many earlier fields match.
    for (std::size_t j = 0; j < index; ++j) {
        if (SameShortText(Trimmed(fields_[j].Name.view()), Trimmed(field.Name.view()))) {
            if (report.Defect(FieldDefectLine("Invalid field name (duplicate) for field ",
                                              field.Name.view()))) {
                RenameDuplicateField(fields_, index);
            }
            break;
        }
    }
}

// Example: a String of 600 is cut to 512, and a WideChar String of 300 to 256. A sized field of
// size 0 cannot be repaired, nor can an unknown type.
void TDataFile::CheckFieldSize(TVerifyReport& report, TFieldDescriptor& field) {
    const std::string name = field.Name.str();
    const bool known = IsFieldDataType(static_cast<std::uint8_t>(field.DataType));
    if (!known)
        report.Unfixable(FieldDefectLine("Invalid field data type (Unknown) for field ", name));
    if (IsSizedType(field.DataType)) {
        const std::uint16_t limit = MaxDeclaredSize(field);
        if (field.Size > limit) {
            if (report.Defect(FieldSizeDefectLine(name, field.Size))) {
                field.Size = limit;
                // Recomputed at once because CheckFieldPlace adds it to the running offset next.
                field.PhysicalSize = PhysicalSizeOf(field);
            }
        } else if (field.Size == 0) {
            report.Unfixable(FieldSizeDefectLine(name, 0));
        }
    } else if (known && field.Size != 0) {
        if (report.Defect(FieldDefectLine("Invalid field length for field ", name))) {
            field.Size = 0;
            field.PhysicalSize = PhysicalSizeOf(field);
        }
    }
}

void TDataFile::CheckFieldLiterals(TVerifyReport& report, TFieldDescriptor& field) {
    const std::string name = field.Name.str();
    const auto literal = [&](TLiteralText& text, std::string_view start) {
        // A literal must both parse as the field's type and pass its own validity test. Otherwise
        // the repair clears it.
        if (ValidateFieldValueText(text.view(), field.DataType) && text.IsValid()) return;
        if (report.Defect(FieldDefectLine(start, name))) text.assign({});
    };
    literal(field.DefaultValue, "Invalid default value for field ");
    literal(field.MinValue, "Invalid minimum value for field ");
    literal(field.MaxValue, "Invalid maximum value for field ");
    // Only Bcd fields may carry decimals.
    if (field.DataType != TFieldDataType::Bcd && field.Decimals != 0) {
        if (report.Defect(FieldDefectLine("Invalid field decimals for field ", name))) {
            field.Decimals = 0;
            field.PhysicalDecimals = 0;
        }
    }
}

void TDataFile::CheckFieldPlace(TVerifyReport& report, TFieldDescriptor& field,
                                std::int16_t position, std::uint32_t& running) {
    const std::string name = field.Name.str();
    // Fields that are not stored take no space in the record and leave the running offset alone.
    if (field.IsStored()) {
        if (field.Offset != running) {
            // An offset above 16 bits cannot be written into the descriptor, so that defect is
            // reported as not fixable.
            const bool fixable = running <= UINT16_MAX;
            const std::string line = FieldDefectLine("Invalid field offset for field ", name);
            if (report.Defect(line, fixable ? kDefectFixed : kDefectNotFixable) && fixable) {
                field.Offset = static_cast<std::uint16_t>(running);
            }
        }
        // Each stored field takes its physical size plus one byte. Example: fields of 10 and 4
        // after a record header of H bytes sit at H and H + 11, and the running end becomes H +
        // 16.
        running += field.PhysicalSize + 1u;
    }
    if (field.Number != position) {
        if (report.Defect(FieldDefectLine("Invalid field number for field ", name))) {
            field.Number = position;
        }
    }
}

void TDataFile::CheckRecordLength(TVerifyReport& report, std::uint32_t fieldsEnd) {
    // Rounds the fields' end up to the next multiple of kRecordLengthAlignment; an exact multiple
    // stays as it is.
    const std::uint32_t computed =
        (fieldsEnd + kRecordLengthAlignment - 1) / kRecordLengthAlignment * kRecordLengthAlignment;
    if (header_.RecordLength == computed) return;
    if (report.Defect("Invalid physical record length in table header") &&
        computed <= kMaxRecordLength) {
        header_.RecordLength = static_cast<std::uint16_t>(computed);
        // Cached units have the old length, so none may survive the change.
        DropAllBuffers();
    }
}

namespace {

// On open, units past the header's count are what a writer left before the header that counts
// them was written (a crash in between): they are not data, so they are no defect there; the
// next writer reuses them. A verify or repair run reports them as before.
bool UncommittedTail(const TVerifyReport& report, std::int64_t units, std::int32_t nextUnit) {
    // Only the open-time check excuses the tail, and only when the whole slots number at least
    // NextUnit - 1.
    return report.Mode() == TCheckMode::Verify && nextUnit >= 1 && units >= nextUnit - 1;
}

}  // namespace

// Returns the number of whole slots after the slot area's start. With no room past that start, or
// a record length of 0, it returns 0, which also avoids dividing by zero.
std::int64_t TDataFile::CheckRecordArea(TVerifyReport& report) {
    const std::int64_t areaStart = GetUnitAreaStart();
    const std::int64_t size = GetSize();
    const std::uint32_t length = header_.RecordLength;
    if (size <= areaStart || length == 0) return 0;
    // Example: 1000 bytes past the area start with a record length of 300 give 3 slots and 100
    // bytes left over.
    const std::int64_t slots = (size - areaStart) / length;
    // By short-circuit, an excused tail is never passed to Defect and so is never reported.
    if ((size - areaStart) % length != 0 && !UncommittedTail(report, slots, header_.NextUnit) &&
        report.Defect("Physical records not aligned on even record size boundaries")) {
        {
            TEngineFileAccess access(*this);
            const std::int64_t end = areaStart + slots * length;
            // Seeks to the end of the last whole slot and writes zero bytes there. A seek landing
            // anywhere else raises a write error.
            if (Seek(kSeekFromBeginning, end) != end) RaiseFileError(KESTRA_WRITEERR);
            Write(nullptr, 0);
        }
        if (OwnerForceBufferFlush()) Flush();
    }
    return slots;
}

void TDataFile::CheckRecordCounts(TVerifyReport& report, std::int64_t slots) {
    // On open, slots past the header's count are ignored, so a tail that is excused there does not
    // trip the count test either.
    if (UncommittedTail(report, slots, header_.NextUnit)) slots = header_.NextUnit - 1;
    // NextUnit must be one past the last slot. Example: 3 slots expect 4.
    if (static_cast<std::int64_t>(header_.NextUnit) != slots + 1) {
        // A count at INT32_MAX or above cannot be stored, so it is reported but left as it is.
        if (report.Defect("Physical record count not correct") && slots < INT32_MAX) {
            header_.NextUnit = static_cast<std::int32_t>(slots + 1);
        }
    }
    // A head outside 0..slots empties the chain rather than pointing it past the file.
    if (header_.FreeHead < 0 || header_.FreeHead > slots) {
        if (report.Defect("Invalid next free record pointer")) header_.FreeHead = 0;
    }
}

// CheckHeader calls this only outside the open-time check, so opening never rewrites the BLOB
// field count.
void TDataFile::CheckBlobFieldCount(TVerifyReport& report) {
    const std::uint16_t blobs = CountBlobFields(fields_);
    if (header_.BlobFieldCount != blobs &&
        report.Defect("Invalid BLOB field count in table header")) {
        header_.BlobFieldCount = blobs;
    }
}

}  // namespace engine::storage
