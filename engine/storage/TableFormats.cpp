// Packing, unpacking and checking of the table file structures (see TableFormats.h).
#include "engine/storage/TableFormats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/storage/DataEngine.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Support.h"

namespace engine::storage {

namespace {

// Header offsets shared by the three files.
constexpr std::size_t kOffChangeCount = 0;
// The common header is packed field by field at these fixed offsets. A 4-byte change count sits at
// 0, four reserved bytes at 4, a one-byte version at 8 and a 16-byte signature from 9 to 24.
// FreeHead and NextUnit follow as 4-byte integers, so the shared part ends at byte 33 and every
// kind-specific part starts there.
constexpr std::size_t kOffReserved4 = 4;
constexpr std::size_t kOffVersion = 8;
constexpr std::size_t kOffSignature = 9;
constexpr std::size_t kOffFreeHead = 25;
constexpr std::size_t kOffNextUnit = 29;
constexpr std::size_t kCommonHeaderEnd = 33;

// Copies exactly N bytes, with N taken from the array type. A fixed-width byte field therefore
// takes as many bytes on disk as its array has. There is no length argument; the callers'
// fixed-size spans and the static_asserts below keep every copy inside its block.
template <std::size_t N>
void PutBytes(std::uint8_t* out, const std::array<std::uint8_t, N>& bytes) noexcept {
    std::copy(bytes.begin(), bytes.end(), out);
}
// The reading counterpart of PutBytes: it fills the whole array from the N bytes at in.
template <std::size_t N>
void GetBytes(const std::uint8_t* in, std::array<std::uint8_t, N>& bytes) noexcept {
    std::copy(in, in + N, bytes.begin());
}

// Writes the shared 33-byte prefix that every header kind begins with. Multi-byte numbers go
// through the little-endian store helpers, so the image is laid out the same way whatever the host
// byte order.
void PackCommon(const TFileHeaderCommon& h, std::uint8_t* out) noexcept {
    StoreU32LE(out + kOffChangeCount, h.ChangeCount);
    PutBytes(out + kOffReserved4, h.Reserved4);
    out[kOffVersion] = h.Version;
    PutBytes(out + kOffSignature, h.Signature);
    StoreI32LE(out + kOffFreeHead, h.FreeHead);
    StoreI32LE(out + kOffNextUnit, h.NextUnit);
}

// Mirror of PackCommon with the same offsets. A change to one must be made to the other, or a
// header would not come back unchanged after a pack and unpack.
void UnpackCommon(const std::uint8_t* in, TFileHeaderCommon& h) noexcept {
    h.ChangeCount = LoadU32LE(in + kOffChangeCount);
    GetBytes(in + kOffReserved4, h.Reserved4);
    h.Version = in[kOffVersion];
    GetBytes(in + kOffSignature, h.Signature);
    h.FreeHead = LoadI32LE(in + kOffFreeHead);
    h.NextUnit = LoadI32LE(in + kOffNextUnit);
}

// Sets only the version, signature and NextUnit; every other field keeps what the header type's
// default construction gives it. NextUnit starts at 1 because unit numbers are 1-based: the offset
// functions below place unit 1 at the start of the unit area, and ConsistentFileSize counts
// NextUnit - 1 units in use.
void InitFresh(TFileHeaderCommon& h, const TMD5Digest& signature) noexcept {
    h.Version = kTableFormatVersion;
    h.Signature = signature;
    h.NextUnit = 1;
}

// Data header offsets behind the common part.
constexpr std::size_t kOffLastRecordId = 33;
// The data header continues after the common part with three 4-byte integers from 33 and three
// 2-byte counts from 45. Then come 4-byte sizes and ids, an 8-byte LastUpdate at 63, a 101-byte
// description ending at 171, a one-byte flag at 172 and a 16-byte password check running to 188.
constexpr std::size_t kOffLastAutoInc = 37;
constexpr std::size_t kOffRecordCount = 41;
constexpr std::size_t kOffRecordLength = 45;
constexpr std::size_t kOffFieldCount = 47;
constexpr std::size_t kOffBlobFieldCount = 49;
constexpr std::size_t kOffBlobBlockSize = 51;
constexpr std::size_t kOffLastBlobId = 55;
constexpr std::size_t kOffIndexPageSize = 59;
constexpr std::size_t kOffLastUpdate = 63;
constexpr std::size_t kOffDescription = 71;
constexpr std::size_t kOffEncrypted = 172;
constexpr std::size_t kOffPasswordCheck = 173;
constexpr std::size_t kOffLocaleId = 189;
constexpr std::size_t kOffUserMajor = 193;
constexpr std::size_t kOffUserMinor = 195;
constexpr std::size_t kOffDataMark = 197;
constexpr std::size_t kOffDataReserved = 198;

// Index header offsets.
constexpr std::size_t kOffSecondaryCount = 33;
// The index header holds a one-byte secondary count at 33. Two runs of 4-byte page numbers follow,
// 128 bytes each with room for 32 entries: RootPages from 34 and DataRoots from 162. The change
// mark sits at 290.
constexpr std::size_t kOffRootPages = 34;
constexpr std::size_t kOffDataRoots = 162;
constexpr std::size_t kOffIndexMark = 290;
constexpr std::size_t kOffIndexReserved = 291;

// BLOB header offsets.
constexpr std::size_t kOffBlobMark = 33;
// The BLOB header adds only its change mark at 33; everything after it is reserved.
constexpr std::size_t kOffBlobReserved = 34;

// Field descriptor offsets.
constexpr std::size_t kFdNumber = 0;
// A field descriptor starts with a 2-byte signed number, a 61-byte name and a 101-byte
// description. The min, max and default values are 101-byte texts as well, between one-byte and
// two-byte attributes.
constexpr std::size_t kFdName = 2;
constexpr std::size_t kFdDescription = 63;
constexpr std::size_t kFdType = 164;
constexpr std::size_t kFdSubType = 165;
constexpr std::size_t kFdSize = 166;
constexpr std::size_t kFdDecimals = 168;
constexpr std::size_t kFdPhysicalSize = 169;
constexpr std::size_t kFdPhysicalDecimals = 171;
constexpr std::size_t kFdOffset = 172;
constexpr std::size_t kFdRequired = 174;
constexpr std::size_t kFdCharCase = 175;
constexpr std::size_t kFdMinValue = 176;
constexpr std::size_t kFdMaxValue = 277;
constexpr std::size_t kFdDefaultValue = 378;
constexpr std::size_t kFdCompression = 479;
constexpr std::size_t kFdComputed = 480;
constexpr std::size_t kFdExtension = 481;

// Index descriptor offsets.
constexpr std::size_t kIdName = 0;
// An index descriptor starts with its 61-byte name. After the key length come 63 reserved bytes,
// then the one-byte flags from 126 and the 128 per-field descending flags from 131.
constexpr std::size_t kIdKeyLength = 61;
constexpr std::size_t kIdReserved63 = 63;
constexpr std::size_t kIdDescending = 126;
constexpr std::size_t kIdCaseInsensitive = 127;
constexpr std::size_t kIdUnique = 128;
constexpr std::size_t kIdCompression = 129;
constexpr std::size_t kIdFieldCount = 130;
constexpr std::size_t kIdFieldDescending = 131;
constexpr std::size_t kIdFieldNumbers = 259;
constexpr std::size_t kIdNoSubtreeCount = 515;
constexpr std::size_t kIdRestructureMark = 516;
constexpr std::size_t kIdRepairMark = 517;
constexpr std::size_t kIdReserved = 518;

// Each reserved tail must fill exactly to the end of its header or descriptor. Adding a field
// therefore means moving offsets and shrinking the matching reserved array, or the build stops
// here.
static_assert(kOffDataReserved + 314 == kFileHeaderSize);
static_assert(kOffIndexReserved + 221 == kFileHeaderSize);
static_assert(kOffBlobReserved + 478 == kFileHeaderSize);
static_assert(kFdExtension + 287 == kDescriptorSize);
static_assert(kIdReserved + 250 == kDescriptorSize);
// By arithmetic, 259 + 2 * kMaxIndexFields = 515 holds only for kMaxIndexFields of 128. That count
// matches the 128 descending-flag bytes from 131.
static_assert(kIdFieldNumbers + 2 * kMaxIndexFields == kIdNoSubtreeCount);
// The index page area must begin at byte 25088, which is where IndexPageOffset counts page 1 from
// and where CipherLayoutOf starts the index units.
static_assert(kIndexPageAreaStart == 25088);

// Short texts are stored as their full fixed byte array of width W. A shorter string still takes W
// bytes, holding whatever its unused bytes contain.
template <std::size_t W>
void PutText(std::uint8_t* out, const TShortText<W>& text) noexcept {
    PutBytes(out, text.Bytes);
}
template <std::size_t W>
void GetText(const std::uint8_t* in, TShortText<W>& text) noexcept {
    GetBytes(in, text.Bytes);
}

}  // namespace

// Reads only the change count from the first four bytes of a raw header image. Every kind begins
// with the common part, so the same call serves data, index and BLOB files without unpacking the
// rest.
std::uint32_t StoredChangeCount(std::span<const std::uint8_t, kFileHeaderSize> image) noexcept {
    return LoadU32LE(image.data() + kOffChangeCount);
}

// ---- Headers ---------------------------------------------------------------------------------

void TDataHeader::Pack(std::span<std::uint8_t, kFileHeaderSize> out) const noexcept {
    // Packing writes each field at its offset and validates nothing, so values out of range are
    // written as they are. Range checks happen only in CheckDataHeader, after an unpack.
    std::uint8_t* p = out.data();
    PackCommon(*this, p);
    StoreI32LE(p + kOffLastRecordId, LastRecordId);
    StoreI32LE(p + kOffLastAutoInc, LastAutoIncValue);
    StoreI32LE(p + kOffRecordCount, RecordCount);
    StoreU16LE(p + kOffRecordLength, RecordLength);
    StoreU16LE(p + kOffFieldCount, FieldCount);
    StoreU16LE(p + kOffBlobFieldCount, BlobFieldCount);
    StoreU32LE(p + kOffBlobBlockSize, BlobBlockSize);
    StoreI32LE(p + kOffLastBlobId, LastBlobId);
    StoreU32LE(p + kOffIndexPageSize, IndexPageSize);
    StoreDoubleLE(p + kOffLastUpdate, LastUpdate);
    PutText(p + kOffDescription, Description);
    p[kOffEncrypted] = Encrypted;
    PutBytes(p + kOffPasswordCheck, PasswordCheck);
    StoreU32LE(p + kOffLocaleId, LocaleId);
    StoreU16LE(p + kOffUserMajor, UserMajorVersion);
    StoreU16LE(p + kOffUserMinor, UserMinorVersion);
    p[kOffDataMark] = HeaderChanged;
    PutBytes(p + kOffDataReserved, Reserved);
}

// Starts from a zero-filled array, so any byte Pack does not write stays zero, then fills it
// through the span overload.
std::array<std::uint8_t, kFileHeaderSize> TDataHeader::Packed() const noexcept {
    std::array<std::uint8_t, kFileHeaderSize> bytes{};
    Pack(bytes);
    return bytes;
}

// Unpacking accepts any bytes and checks nothing. Callers pass the result through CheckDataHeader
// before using its counts and sizes for positions.
TDataHeader TDataHeader::Unpack(std::span<const std::uint8_t, kFileHeaderSize> in) noexcept {
    const std::uint8_t* p = in.data();
    TDataHeader h;
    UnpackCommon(p, h);
    h.LastRecordId = LoadI32LE(p + kOffLastRecordId);
    h.LastAutoIncValue = LoadI32LE(p + kOffLastAutoInc);
    h.RecordCount = LoadI32LE(p + kOffRecordCount);
    h.RecordLength = LoadU16LE(p + kOffRecordLength);
    h.FieldCount = LoadU16LE(p + kOffFieldCount);
    h.BlobFieldCount = LoadU16LE(p + kOffBlobFieldCount);
    h.BlobBlockSize = LoadU32LE(p + kOffBlobBlockSize);
    h.LastBlobId = LoadI32LE(p + kOffLastBlobId);
    h.IndexPageSize = LoadU32LE(p + kOffIndexPageSize);
    h.LastUpdate = LoadDoubleLE(p + kOffLastUpdate);
    GetText(p + kOffDescription, h.Description);
    h.Encrypted = p[kOffEncrypted];
    GetBytes(p + kOffPasswordCheck, h.PasswordCheck);
    h.LocaleId = LoadU32LE(p + kOffLocaleId);
    h.UserMajorVersion = LoadU16LE(p + kOffUserMajor);
    h.UserMinorVersion = LoadU16LE(p + kOffUserMinor);
    h.HeaderChanged = p[kOffDataMark];
    GetBytes(p + kOffDataReserved, h.Reserved);
    return h;
}

// Both page-number arrays are packed in one loop: slot s goes to 34 + 4s and to 162 + 4s.
void TIndexHeader::Pack(std::span<std::uint8_t, kFileHeaderSize> out) const noexcept {
    std::uint8_t* p = out.data();
    PackCommon(*this, p);
    p[kOffSecondaryCount] = SecondaryCount;
    // Both arrays have kIndexSlotCount entries, and each must fit the 128-byte run between its
    // offset and the next field.
    for (std::size_t s = 0; s < kIndexSlotCount; ++s) {
        StoreU32LE(p + kOffRootPages + 4 * s, RootPages[s]);
        StoreU32LE(p + kOffDataRoots + 4 * s, DataRoots[s]);
    }
    p[kOffIndexMark] = HeaderChanged;
    PutBytes(p + kOffIndexReserved, Reserved);
}

std::array<std::uint8_t, kFileHeaderSize> TIndexHeader::Packed() const noexcept {
    std::array<std::uint8_t, kFileHeaderSize> bytes{};
    Pack(bytes);
    return bytes;
}

// As with TDataHeader::Unpack, no value is checked here. CheckIndexHeader and
// CheckIndexDescriptors do that.
TIndexHeader TIndexHeader::Unpack(std::span<const std::uint8_t, kFileHeaderSize> in) noexcept {
    const std::uint8_t* p = in.data();
    TIndexHeader h;
    UnpackCommon(p, h);
    h.SecondaryCount = p[kOffSecondaryCount];
    for (std::size_t s = 0; s < kIndexSlotCount; ++s) {
        h.RootPages[s] = LoadU32LE(p + kOffRootPages + 4 * s);
        h.DataRoots[s] = LoadU32LE(p + kOffDataRoots + 4 * s);
    }
    h.HeaderChanged = p[kOffIndexMark];
    GetBytes(p + kOffIndexReserved, h.Reserved);
    return h;
}

// The BLOB header is the common part plus one mark byte and its reserved bytes.
void TBlobHeader::Pack(std::span<std::uint8_t, kFileHeaderSize> out) const noexcept {
    std::uint8_t* p = out.data();
    PackCommon(*this, p);
    p[kOffBlobMark] = HeaderChanged;
    PutBytes(p + kOffBlobReserved, Reserved);
}

std::array<std::uint8_t, kFileHeaderSize> TBlobHeader::Packed() const noexcept {
    std::array<std::uint8_t, kFileHeaderSize> bytes{};
    Pack(bytes);
    return bytes;
}

TBlobHeader TBlobHeader::Unpack(std::span<const std::uint8_t, kFileHeaderSize> in) noexcept {
    const std::uint8_t* p = in.data();
    TBlobHeader h;
    UnpackCommon(p, h);
    h.HeaderChanged = p[kOffBlobMark];
    GetBytes(p + kOffBlobReserved, h.Reserved);
    return h;
}

// The three constructors differ only in the header type handed to InitFresh. Each new header gets
// the current format version, the given signature and NextUnit 1.
TDataHeader NewDataHeader(const TMD5Digest& signature) noexcept {
    TDataHeader h;
    InitFresh(h, signature);
    return h;
}

TIndexHeader NewIndexHeader(const TMD5Digest& signature) noexcept {
    TIndexHeader h;
    InitFresh(h, signature);
    return h;
}

TBlobHeader NewBlobHeader(const TMD5Digest& signature) noexcept {
    TBlobHeader h;
    InitFresh(h, signature);
    return h;
}

// ---- Field descriptors -----------------------------------------------------------------------

void TFieldDescriptor::Pack(std::span<std::uint8_t, kDescriptorSize> out) const noexcept {
    std::uint8_t* p = out.data();
    StoreI16LE(p + kFdNumber, Number);
    PutText(p + kFdName, Name);
    PutText(p + kFdDescription, Description);
    p[kFdType] = static_cast<std::uint8_t>(DataType);
    p[kFdSubType] = static_cast<std::uint8_t>(SubType);
    StoreU16LE(p + kFdSize, Size);
    p[kFdDecimals] = Decimals;
    StoreU16LE(p + kFdPhysicalSize, PhysicalSize);
    p[kFdPhysicalDecimals] = PhysicalDecimals;
    StoreU16LE(p + kFdOffset, Offset);
    p[kFdRequired] = Required;
    p[kFdCharCase] = CharCase;
    PutText(p + kFdMinValue, MinValue);
    PutText(p + kFdMaxValue, MaxValue);
    PutText(p + kFdDefaultValue, DefaultValue);
    p[kFdCompression] = CompressionLevel;
    p[kFdComputed] = Computed;
    PutBytes(p + kFdExtension, Extension);
}

std::array<std::uint8_t, kDescriptorSize> TFieldDescriptor::Packed() const noexcept {
    std::array<std::uint8_t, kDescriptorSize> bytes{};
    Pack(bytes);
    return bytes;
}

// The DataType and SubType bytes are cast back to their enums without a range check. A byte value
// no enumerator names comes back as such an unnamed enum value.
TFieldDescriptor TFieldDescriptor::Unpack(
    std::span<const std::uint8_t, kDescriptorSize> in) noexcept {
    const std::uint8_t* p = in.data();
    TFieldDescriptor d;
    d.Number = LoadI16LE(p + kFdNumber);
    GetText(p + kFdName, d.Name);
    GetText(p + kFdDescription, d.Description);
    d.DataType = static_cast<TFieldDataType>(p[kFdType]);
    d.SubType = static_cast<TFieldSubType>(p[kFdSubType]);
    d.Size = LoadU16LE(p + kFdSize);
    d.Decimals = p[kFdDecimals];
    d.PhysicalSize = LoadU16LE(p + kFdPhysicalSize);
    d.PhysicalDecimals = p[kFdPhysicalDecimals];
    d.Offset = LoadU16LE(p + kFdOffset);
    d.Required = p[kFdRequired];
    d.CharCase = p[kFdCharCase];
    GetText(p + kFdMinValue, d.MinValue);
    GetText(p + kFdMaxValue, d.MaxValue);
    GetText(p + kFdDefaultValue, d.DefaultValue);
    d.CompressionLevel = p[kFdCompression];
    d.Computed = p[kFdComputed];
    GetBytes(p + kFdExtension, d.Extension);
    return d;
}

// Builds the descriptor of the record-id field: a 4-byte integer placed at kRecordIdOffset. Size
// and the other members stay at their defaults.
TFieldDescriptor MakeRecordIdDescriptor() noexcept {
    TFieldDescriptor d;
    d.Number = kRecordIdFieldNumber;
    d.Name.assign(kRecordIdFieldName);
    d.DataType = TFieldDataType::Integer;
    d.PhysicalSize = 4;
    d.Offset = kRecordIdOffset;
    return d;
}

// Builds the descriptor of the record-hash field: bytes of the MD5 digest size, both logically and
// physically, placed at kRecordHashOffset.
TFieldDescriptor MakeRecordHashDescriptor() noexcept {
    TFieldDescriptor d;
    d.Number = kRecordHashFieldNumber;
    d.Name.assign(kRecordHashFieldName);
    d.DataType = TFieldDataType::Bytes;
    d.SubType = TFieldSubType::RecordHash;
    d.Size = static_cast<std::uint16_t>(kMD5DigestSize);
    d.PhysicalSize = static_cast<std::uint16_t>(kMD5DigestSize);
    d.Offset = kRecordHashOffset;
    return d;
}

// Lays the descriptors back to back, descriptor i at byte i * kDescriptorSize. An empty span gives
// an empty vector.
std::vector<std::uint8_t> PackFieldDescriptors(std::span<const TFieldDescriptor> fields) {
    std::vector<std::uint8_t> area(fields.size() * kDescriptorSize);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i].Pack(std::span<std::uint8_t, kDescriptorSize>(area.data() + i * kDescriptorSize,
                                                                kDescriptorSize));
    }
    return area;
}

TEngineErrorCode UnpackFieldDescriptors(std::span<const std::uint8_t> area,
                                        std::uint16_t fieldCount,
                                        std::vector<TFieldDescriptor>& fields) {
    // fields is cleared first, so on a corrupt area the caller gets an empty list along with the
    // error.
    fields.clear();
    // Integer division counts only whole descriptors. An area of two and a half descriptor sizes
    // holds 2, so fieldCount 3 fails. Bytes past the fieldCount-th descriptor are ignored, and
    // fieldCount 0 succeeds with an empty list.
    if (area.size() / kDescriptorSize < fieldCount) return KESTRA_HEADERCORRUPT;
    fields.reserve(fieldCount);
    for (std::size_t i = 0; i < fieldCount; ++i) {
        fields.push_back(TFieldDescriptor::Unpack(std::span<const std::uint8_t, kDescriptorSize>(
            area.data() + i * kDescriptorSize, kDescriptorSize)));
    }
    return 0;
}

// ---- Records ---------------------------------------------------------------------------------

void TRecordHeader::Pack(std::span<std::uint8_t, kRecordHeaderSize> out) const noexcept {
    // The record header holds a status byte at 0, SlotOrNextFree at 1, RecordId at 5 and the hash
    // bytes from 9.
    std::uint8_t* p = out.data();
    p[0] = Status;
    StoreI32LE(p + 1, SlotOrNextFree);
    StoreI32LE(p + 5, RecordId);
    PutBytes(p + 9, RecordHash);
}

TRecordHeader TRecordHeader::Unpack(std::span<const std::uint8_t, kRecordHeaderSize> in) noexcept {
    const std::uint8_t* p = in.data();
    TRecordHeader h;
    h.Status = p[0];
    h.SlotOrNextFree = LoadI32LE(p + 1);
    h.RecordId = LoadI32LE(p + 5);
    GetBytes(p + 9, h.RecordHash);
    return h;
}

namespace {

// Rounds up to a multiple of kRecordLengthAlignment by adding one less than it and dividing. For
// an alignment A, 2A + 1 becomes 3A and 3A stays 3A. n must be small enough that the addition does
// not pass 32 bits.
std::uint32_t RoundUpToRecordAlignment(std::uint32_t n) noexcept {
    return (n + kRecordLengthAlignment - 1) / kRecordLengthAlignment * kRecordLengthAlignment;
}

}  // namespace

// Each stored field takes its PhysicalSize plus one extra byte after the record header. For
// example, stored fields of 4 and 10 bytes add 5 + 11 to the header size before rounding. Fields
// for which IsStored is false take no space.
std::uint32_t ComputeRecordLength(std::span<const TFieldDescriptor> fields) noexcept {
    std::uint32_t running = kRecordHeaderSize;
    for (const TFieldDescriptor& field : fields) {
        if (field.IsStored()) running += field.PhysicalSize + 1u;
    }
    return RoundUpToRecordAlignment(running);
}

// Walks the fields in the same order and by the same sizes as ComputeRecordLength, so both return
// the same length for the same fields. Each stored field's offset is the running total before it.
// With fields of 4 and 10 bytes and a header size H, the offsets are H and H + 5.
std::uint32_t AssignRecordOffsets(std::span<TFieldDescriptor> fields) noexcept {
    std::uint32_t running = kRecordHeaderSize;
    for (TFieldDescriptor& field : fields) {
        if (!field.IsStored()) continue;
        // Offset is 16 bits wide. A field starting beyond 65535 keeps its previous offset while
        // the running total still grows. CheckFieldDescriptors later compares every stored offset
        // with RecordLength.
        if (running <= UINT16_MAX) field.Offset = static_cast<std::uint16_t>(running);
        running += field.PhysicalSize + 1u;
    }
    return RoundUpToRecordAlignment(running);
}

// Only fields that are both stored and of the Blob type are counted.
std::uint16_t CountBlobFields(std::span<const TFieldDescriptor> fields) noexcept {
    std::uint16_t count = 0;
    for (const TFieldDescriptor& field : fields) {
        if (field.IsStored() && field.DataType == TFieldDataType::Blob) ++count;
    }
    return count;
}

// ---- Index descriptors -----------------------------------------------------------------------

void TIndexDescriptor::Pack(std::span<std::uint8_t, kDescriptorSize> out) const noexcept {
    std::uint8_t* p = out.data();
    PutText(p + kIdName, Name);
    StoreU16LE(p + kIdKeyLength, KeyLength);
    PutBytes(p + kIdReserved63, Reserved63);
    p[kIdDescending] = Descending;
    p[kIdCaseInsensitive] = CaseInsensitive;
    p[kIdUnique] = Unique;
    p[kIdCompression] = static_cast<std::uint8_t>(Compression);
    p[kIdFieldCount] = FieldCount;
    PutBytes(p + kIdFieldDescending, FieldDescending);
    for (std::size_t i = 0; i < kMaxIndexFields; ++i) {
        StoreI16LE(p + kIdFieldNumbers + 2 * i, FieldNumbers[i]);
    }
    p[kIdNoSubtreeCount] = NoSubtreeCount;
    p[kIdRestructureMark] = RestructureMark;
    p[kIdRepairMark] = RepairMark;
    PutBytes(p + kIdReserved, Reserved);
}

std::array<std::uint8_t, kDescriptorSize> TIndexDescriptor::Packed() const noexcept {
    std::array<std::uint8_t, kDescriptorSize> bytes{};
    Pack(bytes);
    return bytes;
}

TIndexDescriptor TIndexDescriptor::Unpack(
    std::span<const std::uint8_t, kDescriptorSize> in) noexcept {
    const std::uint8_t* p = in.data();
    TIndexDescriptor d;
    GetText(p + kIdName, d.Name);
    d.KeyLength = LoadU16LE(p + kIdKeyLength);
    GetBytes(p + kIdReserved63, d.Reserved63);
    d.Descending = p[kIdDescending];
    d.CaseInsensitive = p[kIdCaseInsensitive];
    d.Unique = p[kIdUnique];
    d.Compression = static_cast<TIndexCompression>(p[kIdCompression]);
    d.FieldCount = p[kIdFieldCount];
    GetBytes(p + kIdFieldDescending, d.FieldDescending);
    for (std::size_t i = 0; i < kMaxIndexFields; ++i) {
        d.FieldNumbers[i] = LoadI16LE(p + kIdFieldNumbers + 2 * i);
    }
    d.NoSubtreeCount = p[kIdNoSubtreeCount];
    d.RestructureMark = p[kIdRestructureMark];
    d.RepairMark = p[kIdRepairMark];
    GetBytes(p + kIdReserved, d.Reserved);
    return d;
}

// A unique, one-field index on the record-id field, with no name. Every other member keeps its
// default.
TIndexDescriptor MakeDefaultPrimaryIndex() noexcept {
    TIndexDescriptor d;
    d.KeyLength = kDefaultPrimaryKeyLength;
    d.Unique = 1;
    d.FieldCount = 1;
    d.FieldNumbers[0] = kRecordIdFieldNumber;
    return d;
}

// The text index gets a name and a key length but no field numbers. It uses full compression and
// keeps no subtree counts on its branch pages.
TIndexDescriptor MakeTextIndexDescriptor() noexcept {
    TIndexDescriptor d;
    d.Name.assign(kTextIndexName);
    d.KeyLength = kTextIndexKeyLength;
    d.Compression = icFull;
    d.NoSubtreeCount = 1;
    return d;
}

// The area has a fixed size whatever the slots hold. Slot s goes at s * kDescriptorSize, and any
// bytes past the last slot stay zero from the vector's fill.
std::vector<std::uint8_t> PackIndexDescriptors(
    const std::array<TIndexDescriptor, kIndexSlotCount>& slots) {
    std::vector<std::uint8_t> area(kIndexDescriptorAreaSize);
    for (std::size_t s = 0; s < kIndexSlotCount; ++s) {
        slots[s].Pack(std::span<std::uint8_t, kDescriptorSize>(area.data() + s * kDescriptorSize,
                                                               kDescriptorSize));
    }
    return area;
}

TEngineErrorCode UnpackIndexDescriptors(std::span<const std::uint8_t> area,
                                        std::array<TIndexDescriptor, kIndexSlotCount>& slots) {
    // The size check comes before any slot is written, so on failure slots keeps its previous
    // contents. A larger area is accepted and its extra bytes are ignored.
    if (area.size() < kIndexDescriptorAreaSize) return KESTRA_HEADERCORRUPT;
    for (std::size_t s = 0; s < kIndexSlotCount; ++s) {
        slots[s] = TIndexDescriptor::Unpack(std::span<const std::uint8_t, kDescriptorSize>(
            area.data() + s * kDescriptorSize, kDescriptorSize));
    }
    return 0;
}

// ---- Index pages -----------------------------------------------------------------------------

void TPageHeader::Pack(std::span<std::uint8_t, kPageHeaderSize> out) const noexcept {
    // The page header holds the type byte at 0, a 2-byte entry count at 1, the previous and next
    // page numbers at 3 and 7, and the stored size at 11: 13 bytes in all.
    std::uint8_t* p = out.data();
    p[0] = PageType;
    StoreU16LE(p + 1, EntryCount);
    StoreU32LE(p + 3, PrevPage);
    StoreU32LE(p + 7, NextPage);
    StoreU16LE(p + 11, StoredSize);
}

TPageHeader TPageHeader::Unpack(std::span<const std::uint8_t, kPageHeaderSize> in) noexcept {
    const std::uint8_t* p = in.data();
    TPageHeader h;
    h.PageType = p[0];
    h.EntryCount = LoadU16LE(p + 1);
    h.PrevPage = LoadU32LE(p + 3);
    h.NextPage = LoadU32LE(p + 7);
    h.StoredSize = LoadU16LE(p + 11);
    return h;
}

// Collects the index properties that decide how a page of that index is laid out, so the page code
// needs only this and the page size.
TPageFormat TPageFormat::Of(const TIndexDescriptor& index, std::uint32_t pageSize) noexcept {
    TPageFormat format;
    format.PageSize = pageSize;
    format.KeyLength = index.KeyLength;
    format.Unique = index.IsUnique();
    format.NoSubtreeCount = index.NoSubtreeCount != 0;
    format.Compression = index.Compression;
    return format;
}

// The area after the page header is divided by the stored entry width. That width is the key plus
// a 4-byte reference, and 4 bytes more on branch pages of indexes that keep subtree counts. For
// example, a 20-byte key and a 1000-byte area give 1000 / 28 = 35 counting branch entries and 1000
// / 24 = 41 others. The limit applies to fixed-width entries; compressed leaves are bounded by
// StoredSize instead.
std::uint32_t MaxPageEntries(const TPageFormat& format, std::uint8_t pageType) noexcept {
    if (format.PageSize <= kPageHeaderSize) return 0;
    const std::uint32_t area = format.PageSize - static_cast<std::uint32_t>(kPageHeaderSize);
    const std::uint32_t entry = IsBranchPage(pageType) && !format.NoSubtreeCount
                                    ? format.KeyLength + 8u
                                    : format.KeyLength + 4u;
    return area / entry;
}

namespace {

// icFull combines both compressions, so it passes both tests.
bool UsesDuplicates(TIndexCompression c) noexcept {
    return c == icDuplicateByte || c == icFull;
}
bool UsesTrailing(TIndexCompression c) noexcept {
    return c == icTrailingByte || c == icFull;
}

// The part of a key after d shared bytes whose trailing zeros may be dropped, as the number of
// its bytes; on a non-unique index the RecordID stays, and a rest below 5 bytes drops nothing.
int TrailingPartLength(const TPageFormat& format, int d) noexcept {
    // With unique keys, the whole rest after d may lose zeros: K = 10 with d = 3 scans the last 7
    // bytes. Otherwise the RecordID suffix is kept out of the scan, and a rest too short to hold
    // one key byte plus that suffix scans nothing.
    const int rest = format.KeyLength - d;
    if (format.Unique) return rest;
    return rest < static_cast<int>(kRecordIdSuffixLength) + 1
               ? 0
               : rest - static_cast<int>(kRecordIdSuffixLength);
}

// True when a non-unique entry keeps its RecordID bytes apart from the stored middle.
bool KeepsRecordId(const TPageFormat& format, int d) noexcept {
    // The same test decides StoredMiddle, CountsFit and StoresRecordIdApart, so the encoder and
    // decoder agree on where the RecordID lies.
    return !format.Unique && format.KeyLength - d >= static_cast<int>(kRecordIdSuffixLength) + 1;
}

}  // namespace

TEntryCounts ComputeEntryCounts(const TPageFormat& format, const std::uint8_t* previousKey,
                                const std::uint8_t* key) noexcept {
    TEntryCounts counts;
    const int k = format.KeyLength;
    int d = 0;
    // The shared prefix is taken against the previous key only when duplicate compression is on
    // and a previous key is given, so a page's first entry gets 0.
    if (UsesDuplicates(format.Compression) && previousKey != nullptr) {
        d = CommonPrefixLength(previousKey, key, k);
    }
    int t = 0;
    if (UsesTrailing(format.Compression)) {
        const int part = TrailingPartLength(format, d);
        // TrailingZeroCount is given the last byte of the part and the part's length. Zeros are
        // counted only after the shared bytes; a part of 0 leaves t at 0.
        if (part > 0) t = TrailingZeroCount(key + d + part - 1, part);
    }
    // d and t are narrowed to one byte each. CountsFit later limits both to
    // kMaxKeyCompressionCount when a page is encoded or decoded.
    counts.Duplicates = static_cast<std::uint8_t>(d);
    counts.Trailing = static_cast<std::uint8_t>(t);
    return counts;
}

// The size of one stored leaf entry: one count byte per active compression, the key bytes not
// shared or dropped, and the 4-byte reference. With icFull, K = 20, d = 3 and t = 2 give 20 - 3 -
// 2 + 6 = 21: two count bytes, 15 key bytes and 4 reference bytes. A RecordID stored apart is part
// of the K - d - t bytes, so it adds nothing.
std::uint32_t LeafEntrySize(const TPageFormat& format, TEntryCounts counts) noexcept {
    const std::uint32_t k = format.KeyLength;
    switch (format.Compression) {
        case icDuplicateByte:
            return k - counts.Duplicates + 5;
        case icTrailingByte:
            return k - counts.Trailing + 5;
        case icFull:
            return k - counts.Duplicates - counts.Trailing + 6;
        default:
            return k + 4;
    }
}

// Sums the encoded sizes of decoded entries as CompressPageEntries would write them, using each
// entry's recorded counts and 0 shared bytes for the first. The loop also stops when entries holds
// fewer whole entries than entryCount, giving the size of those present.
std::uint32_t CalcStoredSize(const TPageFormat& format, std::span<const std::uint8_t> entries,
                             std::uint16_t entryCount) noexcept {
    const std::size_t width = TDecodedEntry::Size(format.KeyLength);
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < entryCount && (i + 1) * width <= entries.size(); ++i) {
        const std::uint8_t* entry = entries.data() + i * width;
        TEntryCounts counts{TDecodedEntry::Duplicates(entry, format.KeyLength),
                            TDecodedEntry::Trailing(entry, format.KeyLength)};
        if (i == 0) counts.Duplicates = 0;
        total += LeafEntrySize(format, counts);
    }
    return total;
}

namespace {

// Checks a leaf entry's counts against the key: the d shared bytes (ignored for the first
// entry) and the t dropped zeros must fit the key part they belong to.
bool CountsFit(const TPageFormat& format, TEntryCounts counts, bool first) noexcept {
    const int k = format.KeyLength;
    // Only the first entry's shared count is ignored; every later one must fit.
    const int d = first ? 0 : counts.Duplicates;
    const int t = counts.Trailing;
    // d may pass neither the key length nor what one count byte may hold.
    if (d > k || d > static_cast<int>(kMaxKeyCompressionCount)) return false;
    if (t > static_cast<int>(kMaxKeyCompressionCount)) return false;
    switch (format.Compression) {
        case icDuplicateByte:
            return true;
        case icTrailingByte:
            // With trailing compression alone on a non-unique index, the RecordID suffix is never
            // dropped, so t must leave it whole.
            return format.Unique ? t <= k : t <= k - static_cast<int>(kRecordIdSuffixLength);
        case icFull:
            // Under icFull, whether the suffix is protected depends on d through KeepsRecordId.
            // This matches what StoredMiddle and StoresRecordIdApart assume for the same d.
            return KeepsRecordId(format, d) ? t <= k - d - static_cast<int>(kRecordIdSuffixLength)
                                            : t <= k - d;
        default:
            return true;
    }
}

// The length of the stored middle of a leaf entry (key bytes between the shared and the
// dropped ones, RecordID not included), from counts that fit.
int StoredMiddle(const TPageFormat& format, int d, int t) noexcept {
    // With icFull, a unique key, K = 20, d = 3 and t = 2, the middle is 15 bytes. When a
    // non-unique entry keeps its suffix apart, the suffix length is subtracted as well, since it
    // is stored after the middle. Counts that pass CountsFit keep every result here at zero or
    // above.
    const int k = format.KeyLength;
    switch (format.Compression) {
        case icDuplicateByte:
            return k - d;
        case icTrailingByte:
            return format.Unique ? k - t : k - static_cast<int>(kRecordIdSuffixLength) - t;
        case icFull:
            return KeepsRecordId(format, d) ? k - d - static_cast<int>(kRecordIdSuffixLength) - t
                                            : k - d - t;
        default:
            return k;
    }
}

bool StoresRecordIdApart(const TPageFormat& format, int d) noexcept {
    // The RecordID is stored apart in exactly the cases where StoredMiddle subtracted it, so the
    // sizes and copies stay in step.
    return (format.Compression == icTrailingByte && !format.Unique) ||
           (format.Compression == icFull && KeepsRecordId(format, d));
}

// A non-unique key holds at least one key byte before its RecordID.
bool FormatUsable(const TPageFormat& format) noexcept {
    // Rejects a format before any page byte is read when the key is too short to hold a key byte
    // plus its RecordID or longer than kMaxKeyLength. It also rejects a page with no room past its
    // header and an unknown compression.
    const std::uint32_t shortest = format.Unique ? 1 : kRecordIdSuffixLength + 1;
    return format.KeyLength >= shortest && format.KeyLength <= kMaxKeyLength &&
           format.PageSize > kPageHeaderSize && format.Compression <= icFull;
}

}  // namespace

// Decodes a page into fixed-width entries of TDecodedEntry::Size(K) bytes each, holding key,
// reference, subtree count and compression counts. Raw data pages are copied as they are. header
// and entries are reset first and set only on success, so after an error both are empty.
TEngineErrorCode ExpandPageEntries(std::span<const std::uint8_t> page, const TPageFormat& format,
                                   TPageHeader& header, std::vector<std::uint8_t>& entries) {
    header = TPageHeader{};
    entries.clear();
    // The page must be at least PageSize bytes; any bytes past that are ignored.
    if (!FormatUsable(format) || page.size() < format.PageSize) return KESTRA_INDEXCORRUPT;
    const TPageHeader read = TPageHeader::Unpack(
        std::span<const std::uint8_t, kPageHeaderSize>(page.data(), kPageHeaderSize));
    // Page types above kPageRawData are unknown and count as corrupt.
    if (read.PageType > kPageRawData) return KESTRA_INDEXCORRUPT;
    const std::size_t area = format.PageSize - kPageHeaderSize;
    const std::uint8_t* body = page.data() + kPageHeaderSize;

    // A raw data page's payload is the whole area after its header; its EntryCount and StoredSize
    // play no part in the copy.
    if (read.PageType == kPageRawData) {
        entries.assign(body, body + area);
        header = read;
        return 0;
    }

    const std::uint16_t k = format.KeyLength;
    const std::size_t width = TDecodedEntry::Size(k);
    const std::size_t count = read.EntryCount;
    const bool compressedLeaf = IsLeafPage(read.PageType) && format.Compressed();

    // For uncompressed pages, the count is checked against what the area can hold before anything
    // is allocated. Each stored entry of K + 4 or K + 8 bytes is then widened. The decoded buffer
    // starts zeroed, so compression counts stay 0, and so do subtree counts on branch pages that
    // keep none.
    if (!compressedLeaf) {
        if (count > MaxPageEntries(format, read.PageType)) return KESTRA_INDEXCORRUPT;
        const bool counts = IsBranchPage(read.PageType) && !format.NoSubtreeCount;
        const std::size_t stored = k + (counts ? 8u : 4u);
        std::vector<std::uint8_t> decoded(count * width, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* in = body + i * stored;
            std::uint8_t* out = decoded.data() + i * width;
            std::memcpy(out, in, k + 4u);
            if (counts) {
                // The subtree count is stored right after the 4-byte reference.
                TDecodedEntry::SetSubtreeCount(out, k, LoadU32LE(in + k + 4));
            } else if (IsLeafPage(read.PageType)) {
                TDecodedEntry::SetSubtreeCount(out, k, 0);
            }
        }
        entries = std::move(decoded);
        header = read;
        return 0;
    }

    // A compressed leaf page. An entry drops at most 254 shared and 254 trailing bytes and
    // keeps at least 5, which bounds the count before anything is allocated.
    const std::size_t longestEntry = static_cast<std::size_t>(k) + 5;
    const std::size_t mostDropped = 2 * static_cast<std::size_t>(kMaxKeyCompressionCount);
    const std::size_t shortestEntry =
        std::max<std::size_t>(5, longestEntry > mostDropped ? longestEntry - mostDropped : 0);
    // Take K = 20: entries are at most 25 bytes and at most 508 bytes can be dropped, so the
    // shortest entry is 5 bytes and 100 entries need a StoredSize of at least 500. For K = 600 the
    // shortest is 605 - 508 = 97. A StoredSize larger than the area is rejected as well.
    if (read.StoredSize > area || count * shortestEntry > read.StoredSize) {
        return KESTRA_INDEXCORRUPT;
    }
    std::vector<std::uint8_t> decoded(count * width, 0);
    // Each encoded entry is its count bytes (shared first, then trailing, for the active
    // compressions), the middle, the RecordID when stored apart, and the reference.
    std::size_t at = 0;  // within the entry area
    const std::size_t limit = read.StoredSize;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* out = decoded.data() + i * width;
        TEntryCounts counts;
        std::size_t countBytes = 0;
        if (UsesDuplicates(format.Compression)) {
            // Each count byte is read only after checking that it lies before StoredSize.
            if (at + countBytes >= limit) return KESTRA_INDEXCORRUPT;
            counts.Duplicates = body[at + countBytes++];
        }
        if (UsesTrailing(format.Compression)) {
            if (at + countBytes >= limit) return KESTRA_INDEXCORRUPT;
            counts.Trailing = body[at + countBytes++];
        }
        const bool first = i == 0;
        // A first entry's shared count is ignored whatever the byte says, since there is no
        // earlier key to copy from.
        if (first) counts.Duplicates = 0;
        if (!CountsFit(format, counts, first)) return KESTRA_INDEXCORRUPT;
        const int d = counts.Duplicates;
        const int t = counts.Trailing;
        const std::size_t middle = static_cast<std::size_t>(StoredMiddle(format, d, t));
        const bool ridApart = StoresRecordIdApart(format, d);
        const std::size_t size = countBytes + middle + (ridApart ? kRecordIdSuffixLength : 0) + 4;
        // The whole entry must end within StoredSize; this is checked before any byte of it is
        // copied.
        if (size > limit - at) return KESTRA_INDEXCORRUPT;

        const std::uint8_t* in = body + at + countBytes;
        // The shared bytes come from the previous decoded entry, which is already fully rebuilt.
        // That is why entries are decoded in order and why d is forced to 0 for the first one.
        if (d > 0) std::memcpy(out, out - width, static_cast<std::size_t>(d));
        std::memcpy(out + d, in, middle);
        // The t dropped bytes are already zero.
        if (ridApart) {
            // A RecordID kept apart fills the last kRecordIdSuffixLength bytes of the key. in is
            // then moved past it, so the reference below is read from its right place.
            std::memcpy(out + k - kRecordIdSuffixLength, in + middle, kRecordIdSuffixLength);
            in += kRecordIdSuffixLength;
        }
        TDecodedEntry::SetReference(out, k, LoadU32LE(in + middle));
        // The counts are kept in the decoded entry so that CalcStoredSize and CompressPageEntries
        // can rebuild the same encoding.
        TDecodedEntry::SetCounts(out, k, counts.Duplicates, counts.Trailing);
        at += size;
    }
    // The entries must use StoredSize exactly; leftover bytes mean the count or the size is wrong.
    if (at != limit) return KESTRA_INDEXCORRUPT;
    entries = std::move(decoded);
    header = read;
    return 0;
}

// Runs the checks of ExpandPageEntries for pages of fixed-width entries and reports their decoded
// size. A caller can then size a buffer and call DecodeFixedWidthEntries with the returned header.
// Raw data pages, compressed leaf pages, an unusable format and too many entries all give false;
// header and size are set only on true.
bool FixedWidthEntriesSize(std::span<const std::uint8_t> page, const TPageFormat& format,
                           TPageHeader& header, std::size_t& size) noexcept {
    if (!FormatUsable(format) || page.size() < format.PageSize) return false;
    const TPageHeader read = TPageHeader::Unpack(
        std::span<const std::uint8_t, kPageHeaderSize>(page.data(), kPageHeaderSize));
    if (read.PageType >= kPageRawData) return false;
    if (IsLeafPage(read.PageType) && format.Compressed()) return false;
    if (read.EntryCount > MaxPageEntries(format, read.PageType)) return false;
    header = read;
    // For example, 35 entries with a 20-byte key need 35 * TDecodedEntry::Size(20) bytes.
    size = read.EntryCount * TDecodedEntry::Size(format.KeyLength);
    return true;
}

namespace {

// Fixed-width entries whose key and reference take N bytes (N = K + 4): each copied as one
// constant-size move (no call per entry), then its subtree count and its zero compression
// counts. Entries stored without a subtree count (leaves, and branch pages of indexes that keep
// none) lie back to back and decode at a width known here, N + 6: each entry's six zero bytes
// go in as one 8-byte store that reaches 2 bytes back into its key and reference, which the
// copy after it then writes; four entries a turn.
template <std::size_t N>
void DecodeFixedEntries(const std::uint8_t* in, std::size_t stored, std::uint8_t* out,
                        std::size_t count, std::uint16_t k, bool counts) noexcept {
    // Without subtree counts the stored width is N, the key and reference only, so entries lie
    // back to back.
    if (!counts) {
        // kWidth must equal TDecodedEntry::Size(N - 4), since callers size and step the output by
        // that size.
        constexpr std::size_t kWidth = N - 4 + kDecodedEntryExtra;
        const auto one = [](const std::uint8_t* from, std::uint8_t* to) {
            // The 8-byte zero store covers bytes N - 2 to N + 5 of the decoded entry, ending at
            // its last byte. The copy after it then restores bytes N - 2 and N - 1 from the key
            // and reference. In the other order the store would wipe the last two reference bytes.
            std::memset(to + N - 2, 0, 8);
            std::memcpy(to, from, N);
        };
        // Four entries are decoded per turn; the loop after handles the remaining 0 to 3.
        for (; count >= 4; count -= 4, in += 4 * N, out += 4 * kWidth) {
            one(in, out);
            one(in + N, out + kWidth);
            one(in + 2 * N, out + 2 * kWidth);
            one(in + 3 * N, out + 3 * kWidth);
        }
        for (; count != 0; --count, in += N, out += kWidth) one(in, out);
        return;
    }
    // Branch pages with subtree counts store K + 8 bytes per entry, so stored, not N, steps the
    // input.
    const std::size_t width = TDecodedEntry::Size(k);
    for (std::size_t i = 0; i < count; ++i, in += stored, out += width) {
        std::memcpy(out, in, N);
        TDecodedEntry::SetSubtreeCount(out, k, LoadU32LE(in + k + 4));
        TDecodedEntry::SetCounts(out, k, 0, 0);
    }
}

using TFixedDecoder = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                               std::uint16_t, bool) noexcept;

// Decoders for keys of 1 to 28 bytes (a key and its reference of 5 to 32 bytes).
template <std::size_t... I>
constexpr std::array<TFixedDecoder, sizeof...(I)> FixedDecoders(std::index_sequence<I...>) {
    return {&DecodeFixedEntries<I + 5>...};
}
constexpr auto kFixedDecoders = FixedDecoders(std::make_index_sequence<28>());

}  // namespace

void DecodeFixedWidthEntries(std::span<const std::uint8_t> page, const TPageFormat& format,
                             const TPageHeader& header, std::uint8_t* out) noexcept {
    // Performs no checks. header.EntryCount entries are read from the page, and out must hold
    // EntryCount * TDecodedEntry::Size(K) bytes, as FixedWidthEntriesSize checks and computes.
    // Compressed leaf pages go through ExpandPageEntries instead.
    const std::uint16_t k = format.KeyLength;
    const bool counts = IsBranchPage(header.PageType) && !format.NoSubtreeCount;
    const std::size_t stored = k + (counts ? 8u : 4u);
    const std::uint8_t* body = page.data() + kPageHeaderSize;
    const std::size_t count = header.EntryCount;
    if (k >= 1 && k <= kFixedDecoders.size()) {
        kFixedDecoders[k - 1](body, stored, out, count, k, counts);
        return;
    }
    // Keys longer than 28 bytes take this per-entry loop, which produces the same layout with
    // calls per entry.
    const std::size_t width = TDecodedEntry::Size(k);
    for (std::size_t i = 0; i < count; ++i, body += stored, out += width) {
        std::memcpy(out, body, k + 4u);
        TDecodedEntry::SetSubtreeCount(out, k, counts ? LoadU32LE(body + k + 4) : 0);
        TDecodedEntry::SetCounts(out, k, 0, 0);
    }
}

namespace {

// Fixed-width entries stored in N bytes each (key, reference and, on branch pages that count,
// the subtree count: the decoded entry's first N bytes), each copied as one constant-size move.
template <std::size_t N>
void EncodeFixedEntries(const std::uint8_t* in, std::size_t width, std::uint8_t* out,
                        std::size_t count) noexcept {
    // Copies the first N bytes of each decoded entry. This relies on key, reference and subtree
    // count lying at its start in that order.
    for (std::size_t i = 0; i < count; ++i, in += width, out += N) std::memcpy(out, in, N);
}

using TFixedEncoder = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*,
                               std::size_t) noexcept;

// Encoders for stored entries of 5 to 136 bytes (leaf keys up to 132 bytes, branch keys up to
// 128).
template <std::size_t... I>
constexpr std::array<TFixedEncoder, sizeof...(I)> FixedEncoders(std::index_sequence<I...>) {
    return {&EncodeFixedEntries<I + 5>...};
}
constexpr auto kFixedEncoders = FixedEncoders(std::make_index_sequence<132>());

// Copies count entries of the given decoded width into out, stored bytes each.
void EncodeFixedWidthEntries(const std::uint8_t* in, std::size_t width, std::size_t stored,
                             std::uint8_t* out, std::size_t count) noexcept {
    // For example, a 20-byte key on a counting branch page stores 28 bytes and uses entry 23.
    // Wider entries fall back to the plain loop.
    if (stored >= 5 && stored - 5 < kFixedEncoders.size()) {
        kFixedEncoders[stored - 5](in, width, out, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i, in += width, out += stored) {
        std::memcpy(out, in, stored);
    }
}

// Encodes the entries of a compressed leaf page into body (area bytes, zero-filled); the bytes
// they take, or -1 when they do not fit or a count does not fit its key.
std::ptrdiff_t EncodeCompressedLeaf(std::span<const std::uint8_t> entries, std::size_t count,
                                    const TPageFormat& format, std::uint8_t* body,
                                    std::size_t area) noexcept {
    const std::uint16_t k = format.KeyLength;
    const std::size_t width = TDecodedEntry::Size(k);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* in = entries.data() + i * width;
        TEntryCounts counts{TDecodedEntry::Duplicates(in, k), TDecodedEntry::Trailing(in, k)};
        // The recorded counts are normalised the way the decoder reads them: no shared bytes for
        // the first entry, and zero for any compression the format does not use. Only their fit to
        // the key is checked here. The shared bytes are not compared with the previous key, nor
        // the dropped bytes with zero, so the counts must already be right in the entries given.
        if (i == 0) counts.Duplicates = 0;
        if (!UsesDuplicates(format.Compression)) counts.Duplicates = 0;
        if (!UsesTrailing(format.Compression)) counts.Trailing = 0;
        if (!CountsFit(format, counts, i == 0)) return -1;
        const int d = counts.Duplicates;
        const int t = counts.Trailing;
        const std::size_t middle = static_cast<std::size_t>(StoredMiddle(format, d, t));
        const bool ridApart = StoresRecordIdApart(format, d);
        const std::size_t countBytes = (UsesDuplicates(format.Compression) ? 1u : 0u) +
                                       (UsesTrailing(format.Compression) ? 1u : 0u);
        const std::size_t size = countBytes + middle + (ridApart ? kRecordIdSuffixLength : 0) + 4;
        // at never exceeds area, so area - at cannot wrap; the entry must fit what is left.
        if (size > area - at) return -1;
        std::uint8_t* out = body + at;
        // The count bytes go out in the order the decoder reads them: shared first, then trailing.
        if (UsesDuplicates(format.Compression)) *out++ = counts.Duplicates;
        if (UsesTrailing(format.Compression)) *out++ = counts.Trailing;
        std::memcpy(out, in + d, middle);
        out += middle;
        if (ridApart) {
            std::memcpy(out, in + k - kRecordIdSuffixLength, kRecordIdSuffixLength);
            out += kRecordIdSuffixLength;
        }
        // The reference is the 4 bytes right after the key in the decoded entry.
        std::memcpy(out, in + k, 4);
        at += size;
    }
    return static_cast<std::ptrdiff_t>(at);
}

}  // namespace

// Encodes decoded entries back into a page image of PageSize bytes. The page header is written
// last and the area after the data is zero-filled. Every refusal happens before the first write,
// so a refused call leaves the image as it was.
TEngineErrorCode CompressPageEntries(const TPageHeader& header,
                                     std::span<const std::uint8_t> entries,
                                     const TPageFormat& format, std::span<std::uint8_t> page) {
    if (!FormatUsable(format) || page.size() < format.PageSize || header.PageType > kPageRawData)
        return KESTRA_INDEXCORRUPT;
    const std::size_t area = format.PageSize - kPageHeaderSize;
    std::uint8_t* const body = page.data() + kPageHeaderSize;
    TPageHeader written = header;
    // What the body's first bytes hold; the rest of the area is zero-filled.
    std::size_t filled = 0;

    if (header.PageType == kPageRawData) {
        // An empty payload may come without a buffer at all.
        filled = std::min(entries.size(), area);
        if (filled > 0) std::memcpy(body, entries.data(), filled);
    } else {
        const std::uint16_t k = format.KeyLength;
        const std::size_t width = TDecodedEntry::Size(k);
        const std::size_t count = header.EntryCount;
        // entries must hold at least EntryCount whole decoded entries.
        if (entries.size() / width < count) return KESTRA_INDEXCORRUPT;
        if (IsLeafPage(header.PageType) && format.Compressed()) {
            // Checked while encoded: into a scratch area, so that a refusal leaves the image.
            std::vector<std::uint8_t> scratch(area, 0);
            const std::ptrdiff_t at =
                EncodeCompressedLeaf(entries, count, format, scratch.data(), area);
            // On success the whole area, zero tail included, comes from scratch, so filled equals
            // the area and the final memset writes nothing.
            if (at < 0) return KESTRA_INDEXCORRUPT;
            std::memcpy(body, scratch.data(), area);
            filled = area;
            // StoredSize records the encoded length, which ExpandPageEntries requires to be
            // consumed exactly.
            written.StoredSize = static_cast<std::uint16_t>(at);
        } else {
            // Entries of one width go straight into the image (checked before anything is
            // written).
            if (count > MaxPageEntries(format, header.PageType)) return KESTRA_INDEXCORRUPT;
            const bool counts = IsBranchPage(header.PageType) && !format.NoSubtreeCount;
            const std::size_t stored = k + (counts ? 8u : 4u);
            EncodeFixedWidthEntries(entries.data(), width, stored, body, count);
            filled = count * stored;
            // Fixed-width pages carry a StoredSize of 0; their entry count alone locates the
            // entries.
            written.StoredSize = 0;
        }
    }
    // For raw data pages, EntryCount and StoredSize are written as the given header holds them.
    written.Pack(std::span<std::uint8_t, kPageHeaderSize>(page.data(), kPageHeaderSize));
    // Clears whatever the image held after the new data, so no stale bytes follow the entries.
    std::memset(body + filled, 0, area - filled);
    return 0;
}

// ---- BLOB blocks -----------------------------------------------------------------------------

void TBlockHeader::Pack(std::span<std::uint8_t, kBlockHeaderSize> out) const noexcept {
    // The block header holds the previous and next block numbers, the used bytes at 8, the BLOB id
    // at 10 and the total size at 14.
    std::uint8_t* p = out.data();
    StoreU32LE(p + 0, PrevBlock);
    StoreU32LE(p + 4, NextBlock);
    StoreU16LE(p + 8, UsedBytes);
    StoreI32LE(p + 10, BlobId);
    StoreU32LE(p + 14, TotalSize);
}

TBlockHeader TBlockHeader::Unpack(std::span<const std::uint8_t, kBlockHeaderSize> in) noexcept {
    const std::uint8_t* p = in.data();
    TBlockHeader h;
    h.PrevBlock = LoadU32LE(p + 0);
    h.NextBlock = LoadU32LE(p + 4);
    h.UsedBytes = LoadU16LE(p + 8);
    h.BlobId = LoadI32LE(p + 10);
    h.TotalSize = LoadU32LE(p + 14);
    return h;
}

// Each block carries blockSize minus its header in data, and the count is rounded up. With D data
// bytes per block, 0 bytes need 0 blocks, D bytes need 1 and D + 1 need 2. A block size no larger
// than its header gives 0.
std::uint64_t BlobBlockCount(std::uint64_t storedBytes, std::uint32_t blockSize) noexcept {
    if (blockSize <= kBlockHeaderSize) return 0;
    const std::uint64_t data = blockSize - kBlockHeaderSize;
    return (storedBytes + data - 1) / data;
}

// ---- Unit positions --------------------------------------------------------------------------

std::uint64_t DataSlotAreaStart(std::uint16_t fieldCount) noexcept {
    // Data records begin after the file header and one descriptor per field.
    return kFileHeaderSize + static_cast<std::uint64_t>(fieldCount) * kDescriptorSize;
}

// Slots are 1-based, and slot 1 starts at DataSlotAreaStart. For example, recordLength 64 puts
// slot 3 at the start + 128.
std::uint64_t DataSlotOffset(std::uint16_t fieldCount, std::uint32_t recordLength,
                             std::uint32_t slot) noexcept {
    return DataSlotAreaStart(fieldCount) + (static_cast<std::uint64_t>(slot) - 1) * recordLength;
}

// Pages count from 1, like data slots and BLOB blocks.
std::uint64_t IndexPageOffset(std::uint32_t pageSize, std::uint32_t page) noexcept {
    return kIndexPageAreaStart + (static_cast<std::uint64_t>(page) - 1) * pageSize;
}

std::uint64_t BlobBlockOffset(std::uint32_t blockSize, std::uint32_t block) noexcept {
    return kBlobBlockAreaStart + (static_cast<std::uint64_t>(block) - 1) * blockSize;
}

// Units 1 to nextUnit - 1 are in use, so the expected size is the unit area start plus that many
// units. nextUnit 1, as in a fresh header, or anything below gives just the unit area start.
// nextUnit 5 with 4096-byte units gives the start + 16384.
std::uint64_t ConsistentFileSize(std::uint64_t unitAreaStart, std::uint32_t unitSize,
                                 std::int32_t nextUnit) noexcept {
    const std::uint64_t units = nextUnit < 1 ? 0 : static_cast<std::uint64_t>(nextUnit) - 1;
    return unitAreaStart + units * unitSize;
}

// ---- Encryption ------------------------------------------------------------------------------

TCipherLayout CipherLayoutOf(TTableFileKind kind, std::uint16_t fieldCount,
                             std::uint32_t unitSize) noexcept {
    // Lays out, per file kind, the fixed byte ranges and where the units of unitSize bytes begin.
    // For data files the single fixed range is the field descriptors, starting after the file
    // header. The index and BLOB ranges start at byte 0 with the header.
    TCipherLayout layout;
    layout.UnitSize = unitSize;
    switch (kind) {
        case TTableFileKind::Data:
            layout.FixedAreas[0] = {kFileHeaderSize,
                                    static_cast<std::uint64_t>(fieldCount) * kDescriptorSize};
            layout.FixedAreaCount = 1;
            layout.UnitAreaStart = DataSlotAreaStart(fieldCount);
            break;
        case TTableFileKind::Index:
            layout.FixedAreas[0] = {0, kFileHeaderSize};
            layout.FixedAreas[1] = {kFileHeaderSize, kIndexDescriptorAreaSize};
            layout.FixedAreaCount = 2;
            layout.UnitAreaStart = kIndexPageAreaStart;
            break;
        case TTableFileKind::Blob:
            layout.FixedAreas[0] = {0, kFileHeaderSize};
            layout.FixedAreaCount = 1;
            layout.UnitAreaStart = kBlobBlockAreaStart;
            break;
    }
    return layout;
}

// ---- Checks ----------------------------------------------------------------------------------

TEngineErrorCode CheckHeaderAcceptance(const TFileHeaderCommon& header,
                                       const TMD5Digest& currentSignature) noexcept {
    // A version other than kTableFormatVersion is refused: below 7 as an old version, and any
    // other as a bad signature. A matching version then needs the stored signature to equal either
    // the current signature or the engine's default signature digest.
    if (header.Version != kTableFormatVersion) {
        return header.Version < 7 ? KESTRA_OLDVERSION : KESTRA_BADSIGNATURE;
    }
    if (!SameDigest(header.Signature, currentSignature) &&
        !SameDigest(header.Signature, TDataEngine::DefaultSignatureDigest())) {
        return KESTRA_BADSIGNATURE;
    }
    return 0;
}

TEngineErrorCode CheckDataHeader(const TDataHeader& header,
                                 const TMD5Digest& currentSignature) noexcept {
    // Acceptance is checked first, so a wrong version or signature is reported in preference to
    // corrupt sizes.
    if (const TEngineErrorCode code = CheckHeaderAcceptance(header, currentSignature)) return code;
    const std::uint32_t length = header.RecordLength;
    // Each count and size that the position functions rely on is range-checked here: field count,
    // record length and its alignment, index page size and BLOB block size. The description text
    // is checked as well.
    const bool sound =
        header.FieldCount >= 1 && header.FieldCount <= kMaxFieldCount &&
        length >= kMinRecordLength && length <= kMaxRecordLength &&
        length % kRecordLengthAlignment == 0 && header.IndexPageSize >= kMinIndexPageSize &&
        header.IndexPageSize <= kMaxIndexPageSize && header.BlobBlockSize >= kMinBlobBlockSize &&
        header.BlobBlockSize <= kMaxBlobBlockSize && header.Description.IsValid();
    return sound ? 0 : KESTRA_HEADERCORRUPT;
}

TEngineErrorCode CheckFieldDescriptors(const TDataHeader& header,
                                       std::span<const TFieldDescriptor> fields) noexcept {
    // Every text member of every descriptor must be valid, stored or not.
    if (fields.size() != header.FieldCount) return KESTRA_HEADERCORRUPT;
    for (const TFieldDescriptor& field : fields) {
        if (!field.Name.IsValid() || !field.Description.IsValid() || !field.MinValue.IsValid() ||
            !field.MaxValue.IsValid() || !field.DefaultValue.IsValid()) {
            return KESTRA_HEADERCORRUPT;
        }
        if (!field.IsStored()) continue;
        // The extent uses the larger of the stored PhysicalSize and the size computed from type
        // and size, so neither can reach past the record. Offset 40 with size 4 ends at 45, which
        // includes the one extra byte per field that ComputeRecordLength counts. RecordLength must
        // then be at least 45, and a field may not start inside the record header.
        const std::uint32_t computed = FieldPhysicalSize(field.DataType, field.SubType, field.Size);
        const std::uint32_t value = std::max<std::uint32_t>(field.PhysicalSize, computed);
        const std::uint64_t end = static_cast<std::uint64_t>(field.Offset) + 1 + value;
        if (field.Offset < kRecordHeaderSize || end > header.RecordLength) {
            return KESTRA_HEADERCORRUPT;
        }
    }
    return 0;
}

TEngineErrorCode CheckIndexHeader(const TIndexHeader& header,
                                  const TMD5Digest& currentSignature) noexcept {
    if (const TEngineErrorCode code = CheckHeaderAcceptance(header, currentSignature)) return code;
    // Only the secondary count is checked here; the descriptors go through CheckIndexDescriptors.
    return header.SecondaryCount <= kMaxSecondaryIndexes ? 0 : KESTRA_HEADERCORRUPT;
}

// A key's field bytes may use at most a third of the page area, capped at kMaxKeyFieldsLength. A
// page no larger than its header allows none.
std::uint32_t MaxKeyFieldsLengthForPage(std::uint32_t pageSize) noexcept {
    if (pageSize <= kPageHeaderSize) return 0;
    return std::min<std::uint32_t>(kMaxKeyFieldsLength, (pageSize - kPageHeaderSize) / 3);
}

TEngineErrorCode CheckIndexDescriptors(const TIndexHeader& header,
                                       const std::array<TIndexDescriptor, kIndexSlotCount>& slots,
                                       std::uint32_t pageSize) noexcept {
    // Slots 0 to SecondaryCount are checked, plus kTextIndexSlot. The count is clamped, so a large
    // stored value does not widen the range.
    const std::size_t last = std::min<std::size_t>(header.SecondaryCount, kMaxSecondaryIndexes);
    const std::int64_t limit = MaxKeyFieldsLengthForPage(pageSize);
    for (std::size_t s = 0; s < kIndexSlotCount; ++s) {
        if (s > last && s != kTextIndexSlot) continue;
        const TIndexDescriptor& index = slots[s];
        // The field length is the key length minus the RecordID suffix on non-unique indexes. It
        // is computed signed, so a key shorter than the suffix comes out negative instead of
        // wrapping. It must be at least 1 and within the page's limit.
        const std::int64_t fieldsLength =
            static_cast<std::int64_t>(index.KeyLength) -
            (index.IsUnique() ? 0 : static_cast<std::int64_t>(kRecordIdSuffixLength));
        if (!index.Name.IsValid() || index.FieldCount > kMaxIndexFields ||
            index.Compression > icFull || fieldsLength < 1 || fieldsLength > limit) {
            return KESTRA_HEADERCORRUPT;
        }
    }
    return 0;
}

TEngineErrorCode CheckIndexDescriptorBounds(
    const TIndexHeader& header,
    const std::array<TIndexDescriptor, kIndexSlotCount>& slots) noexcept {
    // Unlike CheckIndexDescriptors, a SecondaryCount over the maximum is an error here rather than
    // being clamped. Only the field count and key length bounds are tested.
    if (header.SecondaryCount > kMaxSecondaryIndexes) return KESTRA_HEADERCORRUPT;
    for (std::size_t s = 0; s < kIndexSlotCount; ++s) {
        if (s > header.SecondaryCount && s != kTextIndexSlot) continue;
        if (!IndexDescriptorInBounds(slots[s])) return KESTRA_HEADERCORRUPT;
    }
    return 0;
}

bool IndexDescriptorInBounds(const TIndexDescriptor& index) noexcept {
    return index.FieldCount <= kMaxIndexFields && index.KeyLength <= kMaxKeyLength;
}

TEngineErrorCode CheckBlobHeader(const TBlobHeader& header,
                                 const TMD5Digest& currentSignature) noexcept {
    return CheckHeaderAcceptance(header, currentSignature);
}

// UsedBytes must fit the data part of a block, and a block size no larger than its header is
// itself corrupt.
TEngineErrorCode CheckBlockHeader(const TBlockHeader& block, std::uint32_t blockSize) noexcept {
    if (blockSize <= kBlockHeaderSize) return KESTRA_MEMOCORRUPT;
    return block.UsedBytes <= blockSize - kBlockHeaderSize ? 0 : KESTRA_MEMOCORRUPT;
}

// Zero means success and raises nothing. Any other code is raised through the engine with the
// table and database names attached.
void RaiseIfFailed(TEngineErrorCode code, std::string_view table, std::string_view database) {
    if (code == 0) return;
    Engine().RaiseError(code, {.Database = database, .Table = table});
}

// ---- File names ------------------------------------------------------------------------------

std::string TableFileName(const TDataEngine& engine, std::string_view tableName,
                          TTableFileKind kind, TTableFileRole role) {
    // The role picks a family of three extensions, which kind's value indexes in data, index, blob
    // order. The Temporary role passes the temporary data extension as the second argument. Every
    // other role, Backup and Upgrade included, passes the table data extension.
    const ShortString* extensions[3] = {nullptr, nullptr, nullptr};
    switch (role) {
        case TTableFileRole::Table:
            extensions[0] = &engine.TableDataExtension;
            extensions[1] = &engine.TableIndexExtension;
            extensions[2] = &engine.TableBlobExtension;
            break;
        case TTableFileRole::Temporary:
            extensions[0] = &engine.TableDataTempExtension;
            extensions[1] = &engine.TableIndexTempExtension;
            extensions[2] = &engine.TableBlobTempExtension;
            break;
        case TTableFileRole::Backup:
            extensions[0] = &engine.TableDataBackupExtension;
            extensions[1] = &engine.TableIndexBackupExtension;
            extensions[2] = &engine.TableBlobBackupExtension;
            break;
        case TTableFileRole::Upgrade:
            extensions[0] = &engine.TableDataUpgradeExtension;
            extensions[1] = &engine.TableIndexUpgradeExtension;
            extensions[2] = &engine.TableBlobUpgradeExtension;
            break;
    }
    const std::string_view dataExtension = role == TTableFileRole::Temporary
                                               ? engine.TableDataTempExtension.view()
                                               : engine.TableDataExtension.view();
    return ApplyFileExtension(tableName, dataExtension,
                              extensions[static_cast<std::size_t>(kind)]->view());
}

}  // namespace engine::storage
