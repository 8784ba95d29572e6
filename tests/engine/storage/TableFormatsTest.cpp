// Table file formats: golden bytes of a fresh header and descriptor, byte-exact round trips,
// header acceptance, hostile geometry, record layout, leaf key compression and cipher areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/DataEngine.h"
#include "engine/storage/Digest.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/TableFormats.h"
#include "platform/core/DateTime.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace {

using namespace engine::storage;
using engine::storage::storagetest::FromHex;

// A zero image of n bytes with hex runs written at their offsets.
template <std::size_t N>
std::array<std::uint8_t, N> Image(std::initializer_list<std::pair<std::size_t, const char*>> runs) {
    // The image starts as all zeros, so a golden image need list only the fields that hold nonzero
    // bytes. The runs are copied in the order given, so a later run that overlaps an earlier one
    // overwrites it.
    std::array<std::uint8_t, N> image{};
    for (const auto& [offset, hex] : runs) {
        const std::vector<std::uint8_t> bytes = FromHex(hex);
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(offset));
    }
    return image;
}

// Most tests pass this digest as the expected signature. The first golden test also pins its exact
// bytes, so the headers written by every other test carry a known signature.
TMD5Digest DefaultDigest() {
    return TDataEngine::DefaultSignatureDigest();
}

// Leaves Offset unset; AssignRecordOffsets fills it in later. SetFieldPhysicalSize derives the
// stored width from the type and the declared size. In the golden descriptor, a String of size 10
// gets a physical size of 11.
TFieldDescriptor StringField(std::int16_t number, std::string_view name, std::uint16_t size) {
    TFieldDescriptor field;
    field.Number = number;
    field.Name.assign(name);
    field.DataType = TFieldDataType::String;
    field.Size = size;
    SetFieldPhysicalSize(field);
    return field;
}

// Size keeps its default, so the physical size comes from the type alone. The layout test relies
// on these widths: Integer 4, Float 8, Blob 8 and Bcd 34.
TFieldDescriptor TypedField(std::int16_t number, std::string_view name, TFieldDataType type) {
    TFieldDescriptor field;
    field.Number = number;
    field.Name.assign(name);
    field.DataType = type;
    SetFieldPhysicalSize(field);
    return field;
}

// A sound data header for the fields given.
TDataHeader HeaderFor(std::vector<TFieldDescriptor>& fields) {
    // Takes the fields by non-const reference because AssignRecordOffsets writes each field's
    // Offset while it returns the record length. The descriptors a test checks afterwards must
    // therefore be the same vector this call laid out. A page size of 4,096 and a block size of
    // 512 both lie inside the ranges the geometry test accepts.
    TDataHeader header = NewDataHeader(DefaultDigest());
    header.FieldCount = static_cast<std::uint16_t>(fields.size());
    header.RecordLength = static_cast<std::uint16_t>(AssignRecordOffsets(fields));
    header.IndexPageSize = 4096;
    header.BlobBlockSize = 512;
    header.BlobFieldCount = CountBlobFields(fields);
    return header;
}

// ---- Golden bytes ----------------------------------------------------------------------------

TEST(TableFormats, FreshDataHeaderMatchesTheGoldenBytes) {
    // Checks the digest first. A change in the default signature text then fails with its own
    // message, not as a mismatch somewhere inside the 512-byte image.
    const TMD5Digest digest = DefaultDigest();
    EXPECT_EQ(FromHex("8a3a0d053b628ac5b9e72147c7c6f97e"),
              std::vector<std::uint8_t>(digest.begin(), digest.end()))
        << "the default signature text must never change";

    TDataHeader header = NewDataHeader(DefaultDigest());
    header.ChangeCount = 1;
    header.RecordLength = 40;
    header.FieldCount = 1;
    header.BlobBlockSize = 512;
    header.IndexPageSize = 4096;
    // The stored time is the encoded form of noon on 1 January 2000. The test then checks the same
    // value against -657,067.5 as a number, not only as bytes in the image.
    header.LastUpdate = EncodeHeaderTime(platform::EncodeDate(2000, 1, 1) + 0.5);
    header.Description.assign("Agencias");
    header.LocaleId = 1046;
    header.UserMajorVersion = 1;

    // Two-byte fields are little-endian, so 40 is stored as 28 00. The description is a length
    // byte followed by its characters. Every byte not listed must pack as zero, which also pins
    // the reserved gaps between fields.
    const auto expected = Image<kFileHeaderSize>({
        {0, "01000000"},                          // change counter
        {8, "06"},                                // format
        {9, "8a3a0d053b628ac5b9e72147c7c6f97e"},  // signature digest
        {29, "01000000"},                         // next unit
        {45, "2800"},                             // L = 40
        {47, "0100"},                             // F = 1
        {51, "00020000"},                         // B = 512
        {59, "00100000"},                         // P = 4096
        {63, "00000000570d24c1"},                 // -657,067.5
        {71, "084167656e63696173"},               // "Agencias"
        {189, "16040000"},                        // locale 1046
        {193, "0100"},                            // user major version
    });
    // Checks both directions: Packed must produce exactly the image, and Unpack of that image must
    // give back a header equal to the one built field by field.
    EXPECT_EQ(header.Packed(), expected);
    EXPECT_EQ(header.LastUpdate, -657067.5);
    EXPECT_EQ(TDataHeader::Unpack(expected), header);
}

TEST(TableFormats, FreshFieldDescriptorMatchesTheGoldenBytes) {
    // The name and the default value are length-prefixed strings, at offsets 2 and 378. The type
    // byte sits at 164, the size at 166, the physical size at 169 and the offset at 172. Required
    // and CharCase take the two single bytes at 174 and 175.
    TFieldDescriptor field = StringField(1, "Nome", 10);
    field.Offset = 25;
    field.Required = 1;
    field.CharCase = 2;
    field.DefaultValue.assign("abc");

    const auto expected = Image<kDescriptorSize>({
        {0, "0100"},        // number 1
        {2, "044e6f6d65"},  // "Nome"
        {164, "01"},        // String
        {166, "0a00"},      // size 10
        {169, "0b00"},      // physical size 11
        {172, "1900"},      // offset 25
        {174, "0102"},      // required, upper case
        {378, "03616263"},  // default "abc"
    });
    EXPECT_EQ(field.Packed(), expected);
    EXPECT_EQ(TFieldDescriptor::Unpack(expected), field);
}

TEST(TableFormats, BuiltInIndexesAndHiddenFieldsHaveTheirFixedBytes) {
    // A factory descriptor must match its image byte for byte. Any change to the default primary
    // index or to the text index descriptor would alter the bytes written into every new index
    // file.
    const auto primary =
        Image<kDescriptorSize>({{61, "0500"}, {128, "01"}, {130, "01"}, {259, "ffff"}});
    EXPECT_EQ(MakeDefaultPrimaryIndex().Packed(), primary);

    const auto text = Image<kDescriptorSize>(
        {{0, "08537973205465787400"}, {61, "4400"}, {129, "03"}, {515, "01"}});
    EXPECT_EQ(MakeTextIndexDescriptor().Packed(), text);

    // The hidden fields fill the record header. RecordID takes bytes 5 to 8 and RecordHash takes
    // bytes 9 to 24. That is why the first user field in the layout tests starts at offset 25.
    const TFieldDescriptor id = MakeRecordIdDescriptor();
    EXPECT_EQ(id.Number, -1);
    EXPECT_EQ(id.Name.view(), "RecordID");
    EXPECT_EQ(id.DataType, TFieldDataType::Integer);
    EXPECT_EQ(id.PhysicalSize, 4);
    EXPECT_EQ(id.Offset, 5);
    const TFieldDescriptor hash = MakeRecordHashDescriptor();
    EXPECT_EQ(hash.Number, -2);
    EXPECT_EQ(hash.Name.view(), "RecordHash");
    EXPECT_EQ(hash.DataType, TFieldDataType::Bytes);
    EXPECT_EQ(hash.SubType, TFieldSubType::RecordHash);
    EXPECT_EQ(hash.Size, 16);
    EXPECT_EQ(hash.PhysicalSize, 16);
    EXPECT_EQ(hash.Offset, 9);
}

TEST(TableFormats, FixedStructuresAtTheirOffsets) {
    // Packing checks where each field lands. The deleted status is the byte 01 at 0.
    // SlotOrNextFree is a four-byte little-endian value at 1. RecordId -2 becomes the
    // two's-complement bytes fe ff ff ff at 5. Byte 24 is the last byte of the 16-byte hash that
    // begins at 9.
    TRecordHeader record;
    record.Status = kRecordDeleted;
    record.SlotOrNextFree = 7;
    record.RecordId = -2;
    record.RecordHash.fill(0xAB);
    std::array<std::uint8_t, kRecordHeaderSize> bytes{};
    record.Pack(bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 9),
              FromHex("0107000000feffffff"));
    EXPECT_EQ(bytes[24], 0xAB);

    // The 13-byte page header holds the type at 0 and the entry count at 1 (two bytes). Two
    // four-byte values follow at 3 and 7, and the stored size sits at 11 (two bytes). The raw-page
    // test shows the value at 7 is NextPage. The damage tests write the count and the stored size
    // at these same offsets.
    TPageHeader page{kPageLeaf, 3, 0x01020304, 9, 0x1234};
    std::array<std::uint8_t, kPageHeaderSize> pageBytes{};
    page.Pack(pageBytes);
    EXPECT_EQ(std::vector<std::uint8_t>(pageBytes.begin(), pageBytes.end()),
              FromHex("020300040302010900000034"
                      "12"));

    // The block header is 18 bytes, with UsedBytes 494 stored as ee 01 at offset 8. A 512-byte
    // block therefore carries at most 512 - 18 = 494 bytes of data, which is the bound
    // CheckBlockHeader enforces.
    TBlockHeader block{5, 0, 494, 77, 1000};
    std::array<std::uint8_t, kBlockHeaderSize> blockBytes{};
    block.Pack(blockBytes);
    EXPECT_EQ(std::vector<std::uint8_t>(blockBytes.begin(), blockBytes.end()),
              FromHex("0500000000000000ee014d000000e8030000"));

    // SecondaryCount is the byte at 33. RootPages is 32 four-byte entries starting at 34, and
    // DataRoots follows at 34 + 128 = 162. Writing slot 31 of each array checks that the last
    // entry lands where it should.
    TIndexHeader index = NewIndexHeader(DefaultDigest());
    index.SecondaryCount = 2;
    index.RootPages[31] = 0x11;
    index.DataRoots[31] = 0x22;
    const auto indexBytes = index.Packed();
    EXPECT_EQ(indexBytes[33], 2);
    EXPECT_EQ(indexBytes[34 + 4 * 31], 0x11);
    EXPECT_EQ(indexBytes[162 + 4 * 31], 0x22);
}

// Any 512 or 768 bytes, meaningful or not, unpack and pack back to themselves.
TEST(TableFormats, EveryStructureRoundTripsArbitraryBytes) {
    // A fixed seed makes every run draw the same bytes, so a failing round can be reproduced from
    // its trace number.
    std::mt19937 random(20220101);
    for (int round = 0; round < 50; ++round) {
        std::array<std::uint8_t, kFileHeaderSize> header{};
        std::array<std::uint8_t, kDescriptorSize> descriptor{};
        for (auto& b : header) b = static_cast<std::uint8_t>(random());
        for (auto& b : descriptor) b = static_cast<std::uint8_t>(random());
        SCOPED_TRACE(round);
        // Random bytes round-trip only if Unpack keeps every byte, including reserved space and
        // values that CheckDataHeader would refuse. Validation is therefore separate from
        // unpacking.
        EXPECT_EQ(TDataHeader::Unpack(header).Packed(), header);
        EXPECT_EQ(TIndexHeader::Unpack(header).Packed(), header);
        EXPECT_EQ(TBlobHeader::Unpack(header).Packed(), header);
        EXPECT_EQ(TFieldDescriptor::Unpack(descriptor).Packed(), descriptor);
        EXPECT_EQ(TIndexDescriptor::Unpack(descriptor).Packed(), descriptor);

        std::array<std::uint8_t, kRecordHeaderSize> record{};
        // The smaller structures take a prefix of the same random header bytes, so they face the
        // same arbitrary content.
        std::copy_n(header.begin(), record.size(), record.begin());
        std::array<std::uint8_t, kRecordHeaderSize> recordAgain{};
        TRecordHeader::Unpack(record).Pack(recordAgain);
        EXPECT_EQ(recordAgain, record);
        std::array<std::uint8_t, kPageHeaderSize> page{};
        std::copy_n(header.begin(), page.size(), page.begin());
        std::array<std::uint8_t, kPageHeaderSize> pageAgain{};
        TPageHeader::Unpack(page).Pack(pageAgain);
        EXPECT_EQ(pageAgain, page);
        std::array<std::uint8_t, kBlockHeaderSize> block{};
        std::copy_n(header.begin(), block.size(), block.begin());
        std::array<std::uint8_t, kBlockHeaderSize> blockAgain{};
        TBlockHeader::Unpack(block).Pack(blockAgain);
        EXPECT_EQ(blockAgain, block);
    }
}

TEST(TableFormats, DescriptorAreasNeedTheirWholeLength) {
    // Two descriptors pack to exactly 2 × 768 bytes. One byte short is refused with the
    // header-corrupt code, and `read` is left empty rather than holding the one descriptor that
    // did fit.
    std::vector<TFieldDescriptor> fields = {StringField(1, "A", 10), StringField(2, "B", 5)};
    const std::vector<std::uint8_t> area = PackFieldDescriptors(fields);
    ASSERT_EQ(area.size(), 2 * kDescriptorSize);
    std::vector<TFieldDescriptor> read;
    EXPECT_EQ(UnpackFieldDescriptors(area, 2, read), 0);
    EXPECT_EQ(read, fields);
    EXPECT_EQ(UnpackFieldDescriptors(std::span(area).first(area.size() - 1), 2, read),
              KESTRA_HEADERCORRUPT);
    EXPECT_TRUE(read.empty());

    // There are 32 index slots of 768 bytes, 24,576 bytes in all. Slot 0 holds the primary index
    // and slot 31 the text index, which is how the other index tests fill them too. An area one
    // byte short is refused.
    std::array<TIndexDescriptor, kIndexSlotCount> slots{};
    slots[0] = MakeDefaultPrimaryIndex();
    slots[31] = MakeTextIndexDescriptor();
    const std::vector<std::uint8_t> indexArea = PackIndexDescriptors(slots);
    ASSERT_EQ(indexArea.size(), 24576u);
    std::array<TIndexDescriptor, kIndexSlotCount> again{};
    EXPECT_EQ(UnpackIndexDescriptors(indexArea, again), 0);
    EXPECT_EQ(again, slots);
    EXPECT_EQ(UnpackIndexDescriptors(std::span(indexArea).first(24575), again),
              KESTRA_HEADERCORRUPT);
}

// ---- Layout ----------------------------------------------------------------------------------

TEST(TableFormats, RecordLayoutIsDenseAndRoundedToEight) {
    // Each stored field takes its physical size plus one byte, and the record length rounds up to
    // a multiple of 8. One String of 11 bytes at 25 ends at 37, which rounds up to 40.
    std::vector<TFieldDescriptor> one = {StringField(1, "Nome", 10)};
    EXPECT_EQ(AssignRecordOffsets(one), 40u);  // 25 + 11 + 1 = 37
    EXPECT_EQ(one[0].Offset, 25);

    std::vector<TFieldDescriptor> fields = {
        TypedField(1, "Codigo", TFieldDataType::Integer), StringField(2, "Nome", 30),
        TypedField(3, "Foto", TFieldDataType::Blob), TypedField(4, "Valor", TFieldDataType::Bcd)};
    TFieldDescriptor computed = TypedField(5, "Calc", TFieldDataType::Float);
    computed.Computed = 1;
    // The computed field goes in the middle of the list. This checks that it gets offset 0, takes
    // no space, and leaves the fields after it packed as if it were absent.
    fields.insert(fields.begin() + 2, computed);
    const std::uint32_t length = AssignRecordOffsets(fields);
    EXPECT_EQ(fields[0].Offset, 25);
    EXPECT_EQ(fields[1].Offset, 30);  // 25 + 4 + 1
    EXPECT_EQ(fields[2].Offset, 0);   // computed: no slot
    EXPECT_EQ(fields[3].Offset, 62);  // 30 + 31 + 1
    EXPECT_EQ(fields[4].Offset, 71);  // 62 + 8 + 1
    // 106 rounds up to the next multiple of 8, which is 112.
    EXPECT_EQ(length, 112u);          // 71 + 34 + 1 = 106
    // ComputeRecordLength must agree with AssignRecordOffsets without reassigning offsets, and
    // only the Blob field counts as a blob.
    EXPECT_EQ(ComputeRecordLength(fields), length);
    EXPECT_EQ(CountBlobFields(fields), 1);
}

TEST(TableFormats, UnitsSitWhereTheLayoutPutsThem) {
    // The data slots follow the 512-byte header and one 768-byte descriptor per field. Slots are
    // numbered from 1, so slot 4 of a 40-byte record starts 3 × 40 bytes into the area.
    EXPECT_EQ(DataSlotAreaStart(3), 512u + 3 * 768);
    EXPECT_EQ(DataSlotOffset(3, 40, 1), 512u + 3 * 768);
    EXPECT_EQ(DataSlotOffset(3, 40, 4), 512u + 3 * 768 + 3 * 40);
    // Index page 1 starts at 512 + 24,576 = 25,088, right after the header and the 32 index
    // descriptors. Page n starts (n - 1) pages further on.
    EXPECT_EQ(IndexPageOffset(4096, 1), 25088u);
    EXPECT_EQ(IndexPageOffset(4096, 3), 25088u + 2 * 4096);
    // Blob block n starts at n × B, so block 2 starts at 1,024. ConsistentFileSize(start, unit,
    // next) is start + (next - 1) × unit. A fresh index file whose next unit is 1 is exactly
    // 25,088 bytes.
    EXPECT_EQ(BlobBlockOffset(512, 2), 1024u);
    EXPECT_EQ(ConsistentFileSize(kIndexPageAreaStart, 4096, 1), 25088u);  // fresh index file
    EXPECT_EQ(ConsistentFileSize(DataSlotAreaStart(2), 40, 1), 512u + 2 * 768);
    EXPECT_EQ(ConsistentFileSize(kBlobBlockAreaStart, 512, 4), 512u + 3 * 512);
    // Each block carries 512 - 18 = 494 data bytes. 494 bytes fit in one block, 495 need two, and
    // an empty blob needs none.
    EXPECT_EQ(BlobBlockCount(0, 512), 0u);
    EXPECT_EQ(BlobBlockCount(494, 512), 1u);
    EXPECT_EQ(BlobBlockCount(495, 512), 2u);
}

TEST(TableFormats, FileNamesTakeTheExtensionOfKindAndRole) {
    // The cases show the naming rules. A known extension is replaced, matching ".dat" and ".DAT"
    // alike. An unknown one such as ".x" is kept and the new extension is appended. The role
    // selects backup or upgrade extensions in place of the plain table ones.
    TDataEngine engine;
    struct Case {
        std::string_view name;
        TTableFileKind kind;
        TTableFileRole role;
        std::string_view expected;
    } cases[] = {
        {"Agencias", TTableFileKind::Data, TTableFileRole::Table, "Agencias.dat"},
        {"Agencias", TTableFileKind::Index, TTableFileRole::Table, "Agencias.idx"},
        {"Agencias", TTableFileKind::Blob, TTableFileRole::Table, "Agencias.blb"},
        {"Agencias.dat", TTableFileKind::Index, TTableFileRole::Table, "Agencias.idx"},
        {"Agencias.DAT", TTableFileKind::Data, TTableFileRole::Backup, "Agencias.dbk"},
        {"Agencias", TTableFileKind::Blob, TTableFileRole::Upgrade, "Agencias.bup"},
        {"Agencias.x", TTableFileKind::Index, TTableFileRole::Backup, "Agencias.x.ibk"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TableFileName(engine, c.name, c.kind, c.role), c.expected) << c.name;
    }
}

// ---- Acceptance and geometry -----------------------------------------------------------------

TEST(TableFormats, HeadersAreAcceptedOnlyInFormatSixWithAKnownSignature) {
    // `current` is the signature the checks are told to expect, and the default digest is accepted
    // alongside it. The same version and signature rules apply to data, index and blob headers
    // alike. Formats below 6 report an old version, while formats above 6 report a bad signature,
    // as a foreign digest does.
    const TMD5Digest current = MD5String("another signature");
    const TMD5Digest foreign = MD5String("someone else");
    struct Case {
        const char* name;
        std::uint8_t version;
        TMD5Digest digest;
        TEngineErrorCode expected;
    } cases[] = {
        {"current signature", 6, current, 0},
        {"default signature", 6, DefaultDigest(), 0},
        {"foreign signature", 6, foreign, KESTRA_BADSIGNATURE},
        {"format 0", 0, current, KESTRA_OLDVERSION},
        {"format 5", 5, current, KESTRA_OLDVERSION},
        {"format 7", 7, current, KESTRA_BADSIGNATURE},
        {"format 255", 255, current, KESTRA_BADSIGNATURE},
    };
    std::vector<TFieldDescriptor> fields = {StringField(1, "A", 10)};
    for (const Case& c : cases) {
        TDataHeader data = HeaderFor(fields);
        data.Version = c.version;
        data.Signature = c.digest;
        EXPECT_EQ(CheckDataHeader(data, current), c.expected) << c.name;
        TIndexHeader index = NewIndexHeader(c.digest);
        index.Version = c.version;
        EXPECT_EQ(CheckIndexHeader(index, current), c.expected) << c.name;
        TBlobHeader blob = NewBlobHeader(c.digest);
        blob.Version = c.version;
        EXPECT_EQ(CheckBlobHeader(blob, current), c.expected) << c.name;
    }

    // SecondaryCount may be at most 30. Pushing the count by one moves the result from accepted to
    // the header-corrupt code.
    TIndexHeader index = NewIndexHeader(current);
    index.SecondaryCount = 30;
    EXPECT_EQ(CheckIndexHeader(index, current), 0);
    index.SecondaryCount = 31;
    EXPECT_EQ(CheckIndexHeader(index, current), KESTRA_HEADERCORRUPT);
}

// The bounds come in pairs that meet at the edge. Field count runs 1 to 1,024. L must hold the
// record header, be a multiple of 8 and be at most 65,528. P runs 1,024 to 16,384. B runs 64 to
// 65,536. The description length byte may be at most 100. The header check does not compare
// FieldCount with the one descriptor present, so 1,024 passes.
TEST(TableFormats, DamagedDataHeaderGeometryIsRefused) {
    std::vector<TFieldDescriptor> fields = {StringField(1, "A", 10)};
    struct Case {
        const char* name;
        void (*damage)(TDataHeader&);
        TEngineErrorCode expected;
    } cases[] = {
        {"sound", [](TDataHeader&) {}, 0},
        {"1024 fields", [](TDataHeader& h) { h.FieldCount = 1024; }, 0},
        {"1025 fields", [](TDataHeader& h) { h.FieldCount = 1025; }, KESTRA_HEADERCORRUPT},
        {"no fields", [](TDataHeader& h) { h.FieldCount = 0; }, KESTRA_HEADERCORRUPT},
        {"L 0", [](TDataHeader& h) { h.RecordLength = 0; }, KESTRA_HEADERCORRUPT},
        {"L 8 holds no record header", [](TDataHeader& h) { h.RecordLength = 8; },
         KESTRA_HEADERCORRUPT},
        {"L 44 not a multiple of 8", [](TDataHeader& h) { h.RecordLength = 44; },
         KESTRA_HEADERCORRUPT},
        {"L 65528", [](TDataHeader& h) { h.RecordLength = 65528; }, 0},
        {"L 65535", [](TDataHeader& h) { h.RecordLength = 65535; }, KESTRA_HEADERCORRUPT},
        {"P 1016", [](TDataHeader& h) { h.IndexPageSize = 1016; }, KESTRA_HEADERCORRUPT},
        {"P 1024", [](TDataHeader& h) { h.IndexPageSize = 1024; }, 0},
        {"P 16384", [](TDataHeader& h) { h.IndexPageSize = 16384; }, 0},
        {"P 16392", [](TDataHeader& h) { h.IndexPageSize = 16392; }, KESTRA_HEADERCORRUPT},
        {"B 63", [](TDataHeader& h) { h.BlobBlockSize = 63; }, KESTRA_HEADERCORRUPT},
        {"B 64", [](TDataHeader& h) { h.BlobBlockSize = 64; }, 0},
        {"B 65536", [](TDataHeader& h) { h.BlobBlockSize = 65536; }, 0},
        {"B 65537", [](TDataHeader& h) { h.BlobBlockSize = 65537; }, KESTRA_HEADERCORRUPT},
        {"description length 101", [](TDataHeader& h) { h.Description.Bytes[0] = 101; },
         KESTRA_HEADERCORRUPT},
    };
    for (const Case& c : cases) {
        TDataHeader header = HeaderFor(fields);
        c.damage(header);
        // Through the bytes, as an open reads them.
        const TDataHeader read = TDataHeader::Unpack(header.Packed());
        EXPECT_EQ(CheckDataHeader(read, DefaultDigest()), c.expected) << c.name;
    }
}

TEST(TableFormats, DamagedFieldDescriptorsAreRefused) {
    struct Case {
        const char* name;
        void (*damage)(std::vector<TFieldDescriptor>&);
        TEngineErrorCode expected;
    } cases[] = {
        {"sound", [](std::vector<TFieldDescriptor>&) {}, 0},
        {"offset inside the record header",
         [](std::vector<TFieldDescriptor>& f) { f[0].Offset = 24; }, KESTRA_HEADERCORRUPT},
        {"slot past L", [](std::vector<TFieldDescriptor>& f) { f[1].Offset = 60; },
         KESTRA_HEADERCORRUPT},
        {"stored physical size past L",
         [](std::vector<TFieldDescriptor>& f) { f[1].PhysicalSize = 400; }, KESTRA_HEADERCORRUPT},
        {"declared size past L (physical size says less)",
         [](std::vector<TFieldDescriptor>& f) { f[1].Size = 300; }, KESTRA_HEADERCORRUPT},
        {"Integer claiming 1 byte at the end of the record",
         [](std::vector<TFieldDescriptor>& f) {
             f[0].DataType = TFieldDataType::Integer;
             f[0].PhysicalSize = 1;
             f[0].Offset = 62;
         },
         KESTRA_HEADERCORRUPT},
        {"computed field without a slot",
         [](std::vector<TFieldDescriptor>& f) {
             f[1].Computed = 1;
             f[1].Offset = 60000;
         },
         0},
        {"name of 61 characters", [](std::vector<TFieldDescriptor>& f) { f[0].Name.Bytes[0] = 61; },
         KESTRA_HEADERCORRUPT},
        {"description of 101",
         [](std::vector<TFieldDescriptor>& f) { f[0].Description.Bytes[0] = 101; },
         KESTRA_HEADERCORRUPT},
        {"minimum of 255", [](std::vector<TFieldDescriptor>& f) { f[0].MinValue.Bytes[0] = 255; },
         KESTRA_HEADERCORRUPT},
        {"maximum of 101", [](std::vector<TFieldDescriptor>& f) { f[1].MaxValue.Bytes[0] = 101; },
         KESTRA_HEADERCORRUPT},
        {"default of 101",
         [](std::vector<TFieldDescriptor>& f) { f[1].DefaultValue.Bytes[0] = 101; },
         KESTRA_HEADERCORRUPT},
        {"one descriptor missing", [](std::vector<TFieldDescriptor>& f) { f.pop_back(); },
         KESTRA_HEADERCORRUPT},
    };
    for (const Case& c : cases) {
        std::vector<TFieldDescriptor> fields = {StringField(1, "A", 10), StringField(2, "B", 20)};
        // `fields` has not been damaged yet, so the header keeps the sound record length of 64.
        // Each damage then works against that length.
        const TDataHeader header = HeaderFor(fields);  // L = 64: 25 + 11 + 21 = 57
        ASSERT_EQ(header.RecordLength, 64);
        c.damage(fields);
        std::vector<TFieldDescriptor> read;
        // Unpacking must succeed on every damaged list, so each refusal comes from
        // CheckFieldDescriptors and not from the byte layer.
        ASSERT_EQ(UnpackFieldDescriptors(PackFieldDescriptors(fields),
                                         static_cast<std::uint16_t>(fields.size()), read),
                  0);
        // The cases show the rules. A field may not start inside the 25-byte record header. Its
        // offset plus its stored or declared size must stay inside L. The Integer at 62 is refused
        // even though 62 + 1 fits in 64. Computed fields are not placed at all. Name lengths may
        // reach 60 and text values 100. There must be as many descriptors as the header counts.
        EXPECT_EQ(CheckFieldDescriptors(header, read), c.expected) << c.name;
    }
}

TEST(TableFormats, DamagedIndexDescriptorsAreRefused) {
    // Page size 1,024: the key fields may take (1,024 - 13) div 3 = 337 bytes.
    struct Case {
        const char* name;
        void (*damage)(std::array<TIndexDescriptor, kIndexSlotCount>&);
        TEngineErrorCode expected;
    } cases[] = {
        {"sound", [](auto&) {}, 0},
        {"unique K 337", [](auto& s) { s[1].KeyLength = 337; }, 0},
        {"unique K 338", [](auto& s) { s[1].KeyLength = 338; }, KESTRA_HEADERCORRUPT},
        {"non-unique K 341", [](auto& s) { s[2].KeyLength = 341; }, 0},
        {"non-unique K 342", [](auto& s) { s[2].KeyLength = 342; }, KESTRA_HEADERCORRUPT},
        {"K 0", [](auto& s) { s[0].KeyLength = 0; }, KESTRA_HEADERCORRUPT},
        {"non-unique K 4", [](auto& s) { s[2].KeyLength = 4; }, KESTRA_HEADERCORRUPT},
        {"129 key fields", [](auto& s) { s[1].FieldCount = 129; }, KESTRA_HEADERCORRUPT},
        {"compression 4", [](auto& s) { s[1].Compression = static_cast<TIndexCompression>(4); },
         KESTRA_HEADERCORRUPT},
        {"name of 61", [](auto& s) { s[2].Name.Bytes[0] = 61; }, KESTRA_HEADERCORRUPT},
        {"text index K 65535", [](auto& s) { s[31].KeyLength = 65535; }, KESTRA_HEADERCORRUPT},
        {"unused slot holds rubbish",
         [](auto& s) {
             s[3].KeyLength = 65535;
             s[3].FieldCount = 255;
         },
         0},
    };
    for (const Case& c : cases) {
        // SecondaryCount 2 makes slots 1 and 2 the live secondaries. Slot 3 is unused, so the
        // rubbish written there must be ignored, while the text index in slot 31 is still checked.
        TIndexHeader header = NewIndexHeader(DefaultDigest());
        header.SecondaryCount = 2;
        std::array<TIndexDescriptor, kIndexSlotCount> slots{};
        slots[0] = MakeDefaultPrimaryIndex();
        slots[1] = MakeDefaultPrimaryIndex();
        slots[1].Name.assign("ByCode");
        slots[2] = slots[1];
        slots[2].Name.assign("ByName");
        // Slot 2 is made non-unique so the limits for both kinds of key can be tested on a
        // 1,024-byte page.
        slots[2].Unique = 0;
        slots[2].KeyLength = 9;
        slots[31] = MakeTextIndexDescriptor();
        c.damage(slots);
        std::array<TIndexDescriptor, kIndexSlotCount> read{};
        ASSERT_EQ(UnpackIndexDescriptors(PackIndexDescriptors(slots), read), 0);
        // The cases show the limits: a unique K may reach 337, a non-unique K may reach 337 + 4 =
        // 341, and a non-unique K must exceed 4. A key may have at most 128 fields, the
        // compression value must be below 4, and a name may have at most 60 characters.
        EXPECT_EQ(CheckIndexDescriptors(header, read, 1024), c.expected) << c.name;
    }
}

TEST(TableFormats, BlockHeadersUseNoMoreThanTheBlock) {
    TBlockHeader block;
    block.UsedBytes = 494;
    // The limits follow the 18-byte block header. A 512-byte block may use 494 bytes and a
    // 65,536-byte block 65,518. An 18-byte block is refused even when it uses nothing.
    EXPECT_EQ(CheckBlockHeader(block, 512), 0);
    block.UsedBytes = 495;
    EXPECT_EQ(CheckBlockHeader(block, 512), KESTRA_MEMOCORRUPT);
    block.UsedBytes = 65518;
    EXPECT_EQ(CheckBlockHeader(block, 65536), 0);
    block.UsedBytes = 0;
    EXPECT_EQ(CheckBlockHeader(block, 18), KESTRA_MEMOCORRUPT);
}

TEST(TableFormats, RaiseIfFailedRaisesTheCodeWithTheTableName) {
    // Zero means success and raises nothing. Any other code throws an engine error that carries
    // the code, the table name and the second name as its database context.
    EXPECT_NO_THROW(RaiseIfFailed(0, "Agencias", "Velantrisk"));
    try {
        RaiseIfFailed(KESTRA_INDEXCORRUPT, "Agencias", "Velantrisk");
        FAIL() << "no error raised";
    } catch (const EKESTRAEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), KESTRA_INDEXCORRUPT);
        EXPECT_EQ(error.ContextTable(), "Agencias");
        EXPECT_EQ(error.ContextDatabase(), "Velantrisk");
    }
}

// ---- Index pages -----------------------------------------------------------------------------

std::vector<std::uint8_t> Key(std::size_t k, std::initializer_list<std::uint8_t> head,
                              std::uint8_t fill = 0) {
    // Gives k bytes of `fill` with `head` copied over the start, so `head` must not be longer than
    // k.
    std::vector<std::uint8_t> key(k, fill);
    std::copy(head.begin(), head.end(), key.begin());
    return key;
}

// Decoded entries for keys with references 100, 101, ... and the counts of the format.
std::vector<std::uint8_t> DecodedLeaf(const TPageFormat& format,
                                      const std::vector<std::vector<std::uint8_t>>& keys,
                                      std::vector<TEntryCounts>& counts) {
    // Builds each decoded entry from its key, a reference of 100 + i, and counts measured against
    // the previous key. The first key is measured against nothing, so its d is always 0. The
    // counts are written into the entries for the encoder to read, and also returned so the test
    // can compare them.
    const std::size_t width = TDecodedEntry::Size(format.KeyLength);
    std::vector<std::uint8_t> entries(keys.size() * width, 0);
    counts.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::uint8_t* entry = entries.data() + i * width;
        std::copy(keys[i].begin(), keys[i].end(), entry);
        TDecodedEntry::SetReference(entry, format.KeyLength, static_cast<std::uint32_t>(100 + i));
        const TEntryCounts c =
            ComputeEntryCounts(format, i == 0 ? nullptr : keys[i - 1].data(), keys[i].data());
        TDecodedEntry::SetCounts(entry, format.KeyLength, c.Duplicates, c.Trailing);
        counts.push_back(c);
    }
    return entries;
}

TEST(TableFormats, LeafKeyCompressionCases) {
    struct Case {
        const char* name;
        std::uint16_t k;
        bool unique;
        TIndexCompression compression;
        std::vector<std::vector<std::uint8_t>> keys;
        std::vector<std::pair<int, int>> counts;  // d, t per entry
        std::uint32_t storedSize;
    };
    // Keys that share 300 bytes and differ only in their last 10 push d past what a single count
    // byte can hold.
    const std::vector<std::uint8_t> shared300(300, 0x41);
    auto withTail = [&](std::uint8_t tail) {
        std::vector<std::uint8_t> key = shared300;
        key.resize(310, tail);
        return key;
    };
    // Traced sizes. On a duplicate-byte leaf, an entry is one count byte, the key bytes left after
    // d, and a four-byte reference. Full compression spends two count bytes on d and t. The K 310
    // pair stores 1 + 310 + 4 = 315 and then 1 + 56 + 4 = 61, because d is capped at 254. The
    // trailing-byte K 300 entry stores 1 + 46 + 4 = 51.
    const Case cases[] = {
        {"first entry of a duplicate-byte page stores d = 0",
         10,
         true,
         icDuplicateByte,
         {Key(10, {1, 2, 3}, 9)},
         {{0, 0}},
         15},
        {"second entry shares its prefix",
         10,
         true,
         icDuplicateByte,
         {Key(10, {1, 2, 3}), Key(10, {1, 2, 4})},
         {{0, 0}, {2, 0}},
         15 + 13},
        {"300 shared bytes store d = 254",
         310,
         true,
         icDuplicateByte,
         {withTail(1), withTail(2)},
         {{0, 0}, {254, 0}},
         315 + 61},
        {"all-zero key, trailing bytes, unique K 10",
         10,
         true,
         icTrailingByte,
         {Key(10, {})},
         {{0, 10}},
         5},
        {"all-zero key, trailing bytes, unique K 300",
         300,
         true,
         icTrailingByte,
         {Key(300, {})},
         {{0, 254}},
         51},
        {"trailing bytes keep the RecordID of a non-unique key",
         12,
         false,
         icTrailingByte,
         {Key(12, {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5})},
         {{0, 7}},
         10},
        {"full: d and t together",
         12,
         true,
         icFull,
         {Key(12, {1, 2, 3, 4}), Key(12, {1, 2, 3, 5, 6})},
         {{0, 8}, {3, 7}},
         10 + 8},
        {"full, non-unique remainder under 5 gives t = 0",
         8,
         false,
         icFull,
         {Key(8, {1, 0, 0, 0, 0, 0, 0, 9}), Key(8, {1, 0, 0, 0, 0, 0, 0, 0xA})},
         {{0, 3}, {7, 0}},
         11 + 7},
        {"full, non-unique remainder of 5 keeps the RecordID",
         8,
         false,
         icFull,
         {Key(8, {1, 2, 3, 4, 0, 0, 0, 9}), Key(8, {1, 2, 3, 0, 0, 0, 0, 0xA})},
         {{0, 0}, {3, 1}},
         14 + 10},
        {"none: whole keys", 6, true, icNone, {Key(6, {1}), Key(6, {1})}, {{0, 0}, {0, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPageFormat format;
        format.PageSize = 4096;
        format.KeyLength = c.k;
        format.Unique = c.unique;
        format.Compression = c.compression;
        std::vector<TEntryCounts> counts;
        const std::vector<std::uint8_t> entries = DecodedLeaf(format, c.keys, counts);
        ASSERT_EQ(counts.size(), c.counts.size());
        for (std::size_t i = 0; i < counts.size(); ++i) {
            EXPECT_EQ(counts[i].Duplicates, c.counts[i].first) << "d of entry " << i + 1;
            EXPECT_EQ(counts[i].Trailing, c.counts[i].second) << "t of entry " << i + 1;
        }
        const auto count = static_cast<std::uint16_t>(c.keys.size());
        // An uncompressed format stores whole entries and leaves the header's stored size at 0.
        // CalcStoredSize is therefore checked only for compressed formats.
        if (format.Compressed()) {
            EXPECT_EQ(CalcStoredSize(format, entries, count), c.storedSize);
        }

        TPageHeader header{kPageLeaf, count, 0, 0, 0};
        // The page starts filled with 0xEE, so the zero check below proves that
        // CompressPageEntries clears every byte past the entries, not just those it wrote.
        std::vector<std::uint8_t> page(format.PageSize, 0xEE);
        ASSERT_EQ(CompressPageEntries(header, entries, format, page), 0);
        TPageHeader read;
        std::vector<std::uint8_t> decoded;
        ASSERT_EQ(ExpandPageEntries(page, format, read, decoded), 0);
        EXPECT_EQ(read.EntryCount, count);
        EXPECT_EQ(read.StoredSize, c.storedSize);
        EXPECT_EQ(decoded, entries);
        // The page bytes after the entries are zero.
        const std::size_t used = format.Compressed() ? c.storedSize : count * (c.k + 4u);
        EXPECT_TRUE(std::all_of(page.begin() + static_cast<long>(kPageHeaderSize + used),
                                page.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(TableFormats, FirstDuplicateByteEntryHoldsItsWholeKey) {
    // The fields in order are page size, K, unique, no subtree count and compression. With these K
    // 4 keys, the second entry shares three bytes, so it stores only its last key byte.
    TPageFormat format{1024, 4, true, false, icDuplicateByte};
    std::vector<TEntryCounts> counts;
    const std::vector<std::uint8_t> entries =
        DecodedLeaf(format, {Key(4, {0xA, 0xB, 0xC, 0xD}), Key(4, {0xA, 0xB, 0xC, 0xE})}, counts);
    std::vector<std::uint8_t> page(1024);
    ASSERT_EQ(CompressPageEntries(TPageHeader{kPageRootLeaf, 2, 0, 0, 0}, entries, format, page),
              0);
    EXPECT_EQ(std::vector<std::uint8_t>(page.begin(), page.begin() + 13 + 9 + 6),
              FromHex("03020000000000000000000f00"  // root leaf, 2 entries, stored size 15
                      "000a0b0c0d64000000"          // d = 0, whole key, record 100
                      "030e65000000"));             // d = 3, one byte, record 101
}

// Pages of one entry width, for every key length up to past the widths copied by a fixed-size
// move: the image is the header, each entry's stored bytes end to end (key, reference, and the
// subtree count on branch pages that keep it), then zeros to the page's end, whatever the image
// held before; a full page and one of a single entry, pages of each type.
TEST(TableFormats, FixedWidthPagesEncodeByteForByte) {
    // On branch pages that keep subtree counts, a stored entry is K + 8 bytes. Every other page
    // here stores K + 4. The decoded entries are filled with random bytes, so any byte of the
    // count slot that leaks into a leaf image shows up as a mismatch.
    std::mt19937 random(5);
    for (std::uint16_t k = 1; k <= 150; ++k) {
        for (const bool noCounts : {false, true}) {
            for (const std::uint8_t type :
                 {kPageLeaf, kPageRootLeaf, kPageBranch, kPageRootBranch}) {
                TPageFormat format{2048, k, true, noCounts, icNone};
                const std::size_t width = TDecodedEntry::Size(k);
                const bool counts = IsBranchPage(type) && !noCounts;
                const std::size_t stored = k + (counts ? 8u : 4u);
                const std::uint32_t most = MaxPageEntries(format, type);
                // Each combination is tried at both extremes: the most entries MaxPageEntries
                // allows, and a single entry.
                for (const std::uint32_t count : {most, 1u}) {
                    SCOPED_TRACE("K " + std::to_string(k) + ", type " + std::to_string(type) +
                                 (noCounts ? ", no counts" : "") + ", " + std::to_string(count) +
                                 " entries");
                    std::vector<std::uint8_t> entries(count * width);
                    for (std::uint8_t& b : entries) b = static_cast<std::uint8_t>(random());
                    const TPageHeader header{type, static_cast<std::uint16_t>(count), 3, 9, 0};
                    // Builds the expected image by hand: the packed header, then the first
                    // `stored` bytes of each decoded entry end to end, then zeros. This also pins
                    // the decoded order: key, then reference, then subtree count.
                    std::vector<std::uint8_t> expected(format.PageSize, 0);
                    header.Pack(
                        std::span<std::uint8_t, kPageHeaderSize>(expected.data(), kPageHeaderSize));
                    for (std::size_t i = 0; i < count; ++i) {
                        std::copy_n(
                            entries.begin() + static_cast<long>(i * width), stored,
                            expected.begin() + static_cast<long>(kPageHeaderSize + i * stored));
                    }
                    // The 0xEE fill shows that the tail is zeroed whatever the buffer held before.
                    std::vector<std::uint8_t> page(format.PageSize, 0xEE);
                    ASSERT_EQ(CompressPageEntries(header, entries, format, page), 0);
                    ASSERT_EQ(page, expected);
                }
            }
        }
    }
}

// This branch page round-trips under a full-compression format. Its header comes back unchanged,
// with NextPage 4.
TEST(TableFormats, BranchAndRawPagesRoundTrip) {
    TPageFormat format{1024, 5, true, false, icFull};
    const std::size_t width = TDecodedEntry::Size(5);
    std::vector<std::uint8_t> entries(3 * width, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        std::uint8_t* e = entries.data() + i * width;
        e[0] = 1;
        e[4] = static_cast<std::uint8_t>(i);
        TDecodedEntry::SetReference(e, 5, static_cast<std::uint32_t>(7 + i));
        TDecodedEntry::SetSubtreeCount(e, 5, static_cast<std::uint32_t>(1000 * i));
    }
    for (const bool noCounts : {false, true}) {
        SCOPED_TRACE(noCounts);
        format.NoSubtreeCount = noCounts;
        std::vector<std::uint8_t> expected = entries;
        // With NoSubtreeCount, the counts are not stored, so they decode as zero and not as the
        // values 0, 1,000 and 2,000 that went in.
        if (noCounts) {
            for (std::size_t i = 0; i < 3; ++i) {
                TDecodedEntry::SetSubtreeCount(expected.data() + i * width, 5, 0);
            }
        }
        std::vector<std::uint8_t> page(1024);
        ASSERT_EQ(CompressPageEntries(TPageHeader{kPageBranch, 3, 2, 4, 0}, entries, format, page),
                  0);
        TPageHeader header;
        std::vector<std::uint8_t> decoded;
        ASSERT_EQ(ExpandPageEntries(page, format, header, decoded), 0);
        EXPECT_EQ(header, (TPageHeader{kPageBranch, 3, 2, 4, 0}));
        EXPECT_EQ(decoded, expected);
    }

    // A raw data page carries a payload that fills everything after the 13-byte header. It has no
    // entries, and ExpandPageEntries returns the payload unchanged along with NextPage.
    std::vector<std::uint8_t> payload(1024 - 13);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> page(1024);
    ASSERT_EQ(CompressPageEntries(TPageHeader{kPageRawData, 0, 0, 9, 0}, payload, format, page), 0);
    TPageHeader header;
    std::vector<std::uint8_t> decoded;
    ASSERT_EQ(ExpandPageEntries(page, format, header, decoded), 0);
    EXPECT_EQ(header.NextPage, 9u);
    EXPECT_EQ(decoded, payload);
}

// Pages whose entries take one width decode straight into a given area as ExpandPageEntries
// decodes them, for keys of each length the per-length copies cover and beyond, on branch
// pages with and without counts and on uncompressed leaves (one to five entries, full pages
// and one short of full, and an area that held other bytes before); other pages are left to
// ExpandPageEntries.
TEST(TableFormats, FixedWidthPagesDecodeIntoAnAreaAsExpandDecodesThem) {
    struct Case {
        std::uint16_t KeyLength;
        std::uint8_t PageType;
        bool NoCounts;
    };
    const Case cases[] = {
        {1, kPageLeaf, false},   {4, kPageRootLeaf, false},    {5, kPageLeaf, false},
        {9, kPageBranch, false}, {9, kPageRootBranch, true},   {13, kPageLeaf, false},
        {13, kPageBranch, true}, {28, kPageLeaf, false},       {28, kPageBranch, false},
        {29, kPageLeaf, false},  {68, kPageRootBranch, false}, {300, kPageLeaf, true}};
    for (const Case& c : cases) {
        // Uniqueness is forced for K below 5, because a non-unique key needs at least one byte
        // ahead of its trailing four.
        const TPageFormat format{1024, c.KeyLength, c.KeyLength >= 5 ? false : true, c.NoCounts,
                                 icNone};
        const std::uint32_t most = MaxPageEntries(format, c.PageType);
        // When a page holds fewer than five entries, the small counts above its maximum are
        // skipped. For example, K 300 leaves fit (1,024 - 13) div 304 = 3 entries.
        for (const std::uint32_t count : {1u, 2u, 3u, 4u, 5u, most - 1, most}) {
            if (count > most) continue;
            SCOPED_TRACE("K " + std::to_string(c.KeyLength) + ", page type " +
                         std::to_string(c.PageType) + (c.NoCounts ? ", no counts" : "") + ", " +
                         std::to_string(count) + " entries");
            const std::size_t width = TDecodedEntry::Size(c.KeyLength);
            std::vector<std::uint8_t> entries(count * width, 0);
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint8_t* e = entries.data() + i * width;
                for (std::size_t b = 0; b < c.KeyLength; ++b) {
                    e[b] = static_cast<std::uint8_t>(i * 31 + b * 7 + 1);
                }
                // References with no zero byte: each byte of an entry must come through.
                TDecodedEntry::SetReference(e, c.KeyLength, 0xC0A80103u + i);
                TDecodedEntry::SetSubtreeCount(e, c.KeyLength,
                                               IsBranchPage(c.PageType) ? 9 * i : 0);
            }
            const TPageHeader written{c.PageType, static_cast<std::uint16_t>(count), 2, 4, 0};
            std::vector<std::uint8_t> page(1024);
            ASSERT_EQ(CompressPageEntries(written, entries, format, page), 0);
            TPageHeader expandedHeader;
            std::vector<std::uint8_t> expanded;
            ASSERT_EQ(ExpandPageEntries(page, format, expandedHeader, expanded), 0);
            TPageHeader header;
            std::size_t size = 0;
            // FixedWidthEntriesSize reports the decoded size and the header.
            // DecodeFixedWidthEntries then fills an area of that size directly. The 0xA5 fill
            // shows that every byte is written, including count slots that must come out zero.
            ASSERT_TRUE(FixedWidthEntriesSize(page, format, header, size));
            EXPECT_EQ(header, expandedHeader);
            ASSERT_EQ(size, expanded.size());
            std::vector<std::uint8_t> area(size, 0xA5);
            DecodeFixedWidthEntries(page, format, header, area.data());
            EXPECT_EQ(area, expanded);
        }
    }

    // A compressed leaf, a raw data page, an entry count over the limit, a short image, an
    // unusable format: not decoded here.
    const TPageFormat compressed{1024, 8, true, false, icFull};
    std::vector<std::uint8_t> leaf(1024);
    ASSERT_EQ(CompressPageEntries(TPageHeader{kPageLeaf, 0, 0, 0, 0}, {}, compressed, leaf), 0);
    const TPageFormat plain{1024, 8, true, false, icNone};
    std::vector<std::uint8_t> raw(1024);
    ASSERT_EQ(CompressPageEntries(TPageHeader{kPageRawData, 0, 0, 0, 0}, {}, plain, raw), 0);
    std::vector<std::uint8_t> overfull(1024);
    ASSERT_EQ(CompressPageEntries(TPageHeader{kPageLeaf, 0, 0, 0, 0}, {}, plain, overfull), 0);
    // The count 85 is one above the 84 plain K 8 leaf entries a 1,024-byte page can hold.
    StoreU16LE(overfull.data() + 1, 85);  // (1,024 - 13) div 12 = 84
    TPageHeader header;
    std::size_t size = 0;
    // A false result means the page is left to ExpandPageEntries. The cases are a compressed leaf,
    // a raw page, a count over the limit, an image one byte short, and a K too long for any page.
    EXPECT_FALSE(FixedWidthEntriesSize(leaf, compressed, header, size));
    EXPECT_FALSE(FixedWidthEntriesSize(raw, plain, header, size));
    EXPECT_FALSE(FixedWidthEntriesSize(overfull, plain, header, size));
    EXPECT_FALSE(FixedWidthEntriesSize(std::span(leaf).first(1023), plain, header, size));
    EXPECT_FALSE(
        FixedWidthEntriesSize(leaf, TPageFormat{16384, 5000, true, false, icNone}, header, size));
}

TEST(TableFormats, PageEntryLimits) {
    TPageFormat format{4096, 10, true, false, icNone};
    // The branch entry is 10 + 8 = 18 bytes, and the leaf entry is 10 + 4 = 14. Without subtree
    // counts, a branch entry shrinks to the leaf width, so the root branch also holds 291.
    EXPECT_EQ(MaxPageEntries(format, kPageBranch), 226u);  // (4,096 - 13) div 18
    EXPECT_EQ(MaxPageEntries(format, kPageLeaf), 291u);    // (4,096 - 13) div 14
    format.NoSubtreeCount = true;
    EXPECT_EQ(MaxPageEntries(format, kPageRootBranch), 291u);
}

TEST(TableFormats, DamagedPagesAreRefused) {
    // A sound compressed leaf page of two entries (K 8, unique, full compression) to damage.
    TPageFormat format{1024, 8, true, false, icFull};
    std::vector<TEntryCounts> counts;
    const std::vector<std::uint8_t> entries =
        DecodedLeaf(format, {Key(8, {1, 2, 3}), Key(8, {1, 2, 4})}, counts);
    std::vector<std::uint8_t> sound(1024);
    // Traced bytes. Entry 1 at 13 is d 0, t 5, key bytes 1, 2, 3 and a reference, 9 bytes in all.
    // Entry 2 at 22 is d 2, t 5, key byte 4 and a reference, 7 bytes. The stored size is therefore
    // 16. The damage cases move each of these values out of range.
    ASSERT_EQ(CompressPageEntries(TPageHeader{kPageLeaf, 2, 0, 0, 0}, entries, format, sound), 0);
    // Entry 1: d t 1 2 3 ref(4) at 13; entry 2 at 13 + 9: d=2 t=5 4 ref(4).
    ASSERT_EQ(sound[13 + 1], 5);
    ASSERT_EQ(sound[22], 2);

    struct Case {
        const char* name;
        TPageFormat format;
        void (*damage)(std::vector<std::uint8_t>&);
    } cases[] = {
        {"page type 5", format, [](auto& p) { p[0] = 5; }},
        {"stored size beyond the page", format, [](auto& p) { StoreU16LE(p.data() + 11, 1012); }},
        {"stored size short of the entries", format,
         [](auto& p) { StoreU16LE(p.data() + 11, 15); }},
        {"stored size past the entries", format, [](auto& p) { StoreU16LE(p.data() + 11, 17); }},
        {"entry count past the stored size", format, [](auto& p) { p[1] = 3; }},
        {"entry count 65535", format, [](auto& p) { StoreU16LE(p.data() + 1, 65535); }},
        {"d beyond the key", format, [](auto& p) { p[22] = 9; }},
        {"t beyond the key", format, [](auto& p) { p[14] = 9; }},
        {"t of 255", TPageFormat{1024, 300, true, false, icTrailingByte},
         [](auto& p) {
             // Sets a count of 1 and a stored size of 300 - 255 + 5 = 50 bytes, which agrees with
             // t = 255. Only t itself is out of range, and the encoder caps t at 254.
             p[2] = 0;
             p[1] = 1;
             StoreU16LE(p.data() + 11, 300 - 255 + 5);
             p[13] = 255;
         }},
        {"uncompressed leaf over its entry limit", TPageFormat{1024, 8, true, false, icNone},
         [](auto& p) { StoreU16LE(p.data() + 1, 85); }},  // (1,024 - 13) div 12 = 84
        {"branch over its entry limit", format,
         [](auto& p) {
             p[0] = kPageBranch;
             StoreU16LE(p.data() + 1, 64);  // (1,024 - 13) div 16 = 63
         }},
        {"key length beyond any key", TPageFormat{16384, 5000, true, false, icNone}, [](auto&) {}},
        {"non-unique key without a key byte", TPageFormat{1024, 4, false, false, icTrailingByte},
         [](auto&) {}},
        {"unknown compression",
         TPageFormat{1024, 8, true, false, static_cast<TIndexCompression>(7)}, [](auto&) {}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> page = sound;
        // Grows the page with zeros for the formats whose page is larger than 1,024 bytes. Only
        // the format is wrong in those cases, not the length of the image.
        page.resize(std::max<std::size_t>(page.size(), c.format.PageSize), 0);
        c.damage(page);
        TPageHeader header;
        std::vector<std::uint8_t> decoded;
        EXPECT_EQ(ExpandPageEntries(page, c.format, header, decoded), KESTRA_INDEXCORRUPT)
            << c.name;
        // A refused page leaves nothing decoded, so a caller never works with a partial entry
        // list.
        EXPECT_TRUE(decoded.empty()) << c.name;
    }

    TPageHeader header;
    std::vector<std::uint8_t> decoded;
    // An image one byte shorter than the page size is refused. The untouched sound page must still
    // decode after all the failing calls.
    EXPECT_EQ(ExpandPageEntries(std::span(sound).first(1023), format, header, decoded),
              KESTRA_INDEXCORRUPT)
        << "an image shorter than the page";
    EXPECT_EQ(ExpandPageEntries(sound, format, header, decoded), 0);
}

// Damaged page images under every mode: sound pages of random keys with a few bytes changed.
// Decoding stays inside the image (ASan watches), and a page it accepts encodes back to
// entries that decode the same. The run is the same on every run: a fixed seed for mt19937
// (whose sequence the language fixes), no files, no clock, no threads; a failure names the
// round and its page settings and changes, so it can be replayed alone.
TEST(TableFormats, DamagedPagesNeverOverrun) {
    std::mt19937 random(77);
    const std::uint16_t keyLengths[] = {1, 4, 5, 8, 68, 300};
    int accepted = 0;
    int acceptedCompressed = 0;
    for (int round = 0; round < 4000; ++round) {
        TPageFormat format;
        format.PageSize = 1024;
        format.KeyLength = keyLengths[random() % std::size(keyLengths)];
        // Uniqueness is forced for K below 5, matching the rule that non-unique keys need K of at
        // least 5.
        format.Unique = random() % 2 == 0 || format.KeyLength < 5;
        format.NoSubtreeCount = random() % 2 == 0;
        format.Compression = static_cast<TIndexCompression>(random() % 4);
        // The type takes values from 0 to 4, which covers the raw data page as well as leaves and
        // branches.
        const std::uint8_t type = static_cast<std::uint8_t>(random() % 5);
        // Keys of few distinct bytes, so that prefixes and zero tails are common.
        const std::size_t count = random() % (MaxPageEntries(format, type) + 1);
        std::vector<std::vector<std::uint8_t>> keys(count);
        for (auto& key : keys) {
            key.assign(format.KeyLength, 0);
            const std::size_t used = random() % (format.KeyLength + 1u);
            for (std::size_t i = 0; i < used; ++i) key[i] = static_cast<std::uint8_t>(random() % 3);
        }
        std::vector<TEntryCounts> counts;
        std::vector<std::uint8_t> entries = DecodedLeaf(format, keys, counts);
        std::vector<std::uint8_t> page(format.PageSize);
        TPageHeader header{type, static_cast<std::uint16_t>(count), 1, 2, 0};
        // A raw data page ignores the generated keys and carries a payload of 7s that fills the
        // page after its header.
        if (type == kPageRawData) entries.assign(format.PageSize - kPageHeaderSize, 7);
        if (IsLeafPage(type) && format.Compressed() &&
            CalcStoredSize(format, entries, header.EntryCount) >
                format.PageSize - kPageHeaderSize) {
            continue;  // overfull: compressed entries may be longer than plain ones
        }
        std::string trace = "round " + std::to_string(round) + ": P 1024, K " +
                            std::to_string(format.KeyLength) + (format.Unique ? ", unique" : "") +
                            (format.NoSubtreeCount ? ", no counts" : "") + ", compression " +
                            std::to_string(static_cast<int>(format.Compression)) + ", type " +
                            std::to_string(type) + ", " + std::to_string(count) + " entries";
        ASSERT_EQ(CompressPageEntries(header, entries, format, page), 0) << trace;
        const int changes = static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            // Damage is limited to the header and the first 64 entry bytes, where the counts,
            // sizes and first entries sit. This keeps refusals common enough while still letting
            // many pages be accepted.
            const std::size_t at = random() % (kPageHeaderSize + 64);
            page[at] = static_cast<std::uint8_t>(random());
            trace += ", byte " + std::to_string(at) + " := " + std::to_string(page[at]);
        }
        SCOPED_TRACE(trace);
        TPageHeader read;
        std::vector<std::uint8_t> decoded;
        if (ExpandPageEntries(page, format, read, decoded) != 0) {
            EXPECT_TRUE(decoded.empty());
            continue;
        }
        ++accepted;
        // Counts only compressed leaves with more than one entry, so the check below proves that
        // prefix sharing was exercised after damage.
        if (IsLeafPage(read.PageType) && format.Compressed() && read.EntryCount > 1) {
            ++acceptedCompressed;
        }
        std::vector<std::uint8_t> again(format.PageSize);
        // A page that is accepted must re-encode. Its re-encoding must decode to the same entries,
        // so whatever the decoder accepts stays consistent with the encoder.
        ASSERT_EQ(CompressPageEntries(read, decoded, format, again), 0);
        TPageHeader read2;
        std::vector<std::uint8_t> decoded2;
        ASSERT_EQ(ExpandPageEntries(again, format, read2, decoded2), 0);
        EXPECT_EQ(decoded2, decoded);
    }
    // The lower bounds catch damage that is refused every time, which would make the overrun
    // checks meaningless.
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(acceptedCompressed, 200);
}

TEST(TableFormats, EntriesThatDoNotFitAreNotWritten) {
    TPageFormat format{1024, 100, true, false, icNone};
    const std::size_t width = TDecodedEntry::Size(100);
    // Each entry takes 100 + 4 = 104 bytes, so (1,024 - 13) div 104 = 9 entries fit.
    std::vector<std::uint8_t> entries(11 * width, 0);  // (1,024 - 13) div 104 = 9 fit
    std::vector<std::uint8_t> page(1024, 0x5A);
    EXPECT_EQ(CompressPageEntries(TPageHeader{kPageLeaf, 11, 0, 0, 0}, entries, format, page),
              KESTRA_INDEXCORRUPT);
    // A refused write leaves the whole page as it was, 0x5A everywhere.
    EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](std::uint8_t b) { return b == 0x5A; }));
    EXPECT_EQ(CompressPageEntries(TPageHeader{kPageLeaf, 12, 0, 0, 0}, entries, format, page),
              KESTRA_INDEXCORRUPT)
        << "more entries than given";

    format.Compression = icTrailingByte;  // full keys of 105 bytes do not fit 1,011 either
    std::vector<std::uint8_t> full(10 * width, 1);
    // Setting d and t to 0 stores each all-ones key whole. Each entry is then 1 + 100 + 4 = 105
    // bytes, and ten of them make 1,050, which is more than 1,011.
    for (std::size_t i = 0; i < 10; ++i)
        TDecodedEntry::SetCounts(full.data() + i * width, 100, 0, 0);
    EXPECT_EQ(CompressPageEntries(TPageHeader{kPageLeaf, 10, 0, 0, 0}, full, format, page),
              KESTRA_INDEXCORRUPT);
    // A trailing count beyond the key (a caller's mistake) is refused, not written.
    TDecodedEntry::SetCounts(full.data(), 100, 0, 101);
    EXPECT_EQ(CompressPageEntries(TPageHeader{kPageLeaf, 1, 0, 0, 0}, full, format, page),
              KESTRA_INDEXCORRUPT);
}

// ---- Encryption ------------------------------------------------------------------------------

TEST(TableFormats, CipherCoversEverythingButTheDataHeader) {
    // For a data file, the 512-byte header stays plain. The enciphered fixed area is the 2 × 768 =
    // 1,536 bytes of field descriptors, and the units are the 40-byte records that start at 2,048.
    const TCipherLayout data = CipherLayoutOf(TTableFileKind::Data, 2, 40);
    ASSERT_EQ(data.FixedAreaCount, 1u);
    EXPECT_EQ(data.FixedAreas[0].Offset, 512u);
    EXPECT_EQ(data.FixedAreas[0].Length, 1536u);
    EXPECT_EQ(data.UnitAreaStart, 2048u);
    // For an index file, both the 512-byte header and the 24,576-byte descriptor area are
    // enciphered, and pages start at 25,088. For a blob file, the 512-byte header is enciphered
    // and blocks follow at 512.
    const TCipherLayout index = CipherLayoutOf(TTableFileKind::Index, 2, 4096);
    ASSERT_EQ(index.FixedAreaCount, 2u);
    EXPECT_EQ(index.FixedAreas[0].Offset, 0u);
    EXPECT_EQ(index.FixedAreas[0].Length, 512u);
    EXPECT_EQ(index.FixedAreas[1].Length, 24576u);
    EXPECT_EQ(index.UnitAreaStart, 25088u);
    const TCipherLayout blob = CipherLayoutOf(TTableFileKind::Blob, 2, 512);
    EXPECT_EQ(blob.FixedAreas[0].Length, 512u);
    EXPECT_EQ(blob.UnitAreaStart, 512u);

    // A data file of two fields and three records, with three stray bytes at the end.
    std::vector<std::uint8_t> image(2048 + 3 * 40 + 3);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<std::uint8_t> plain = image;
    TBlowfishContext context{};
    const TMD5Digest key = MD5String("segredo");
    ASSERT_TRUE(BlowfishInit(context, key.data(), key.size()));
    std::vector<std::pair<std::size_t, std::size_t>> buffers;
    // The callback records each buffer's offset and length. This shows that records are enciphered
    // one whole unit at a time, and that the three stray bytes after the last complete record are
    // not touched.
    CipherFileImage(image, data, [&](std::uint8_t* bytes, std::size_t n) {
        buffers.emplace_back(static_cast<std::size_t>(bytes - image.data()), n);
        BlowfishEncryptBuffer(context, bytes, n);
    });
    const std::vector<std::pair<std::size_t, std::size_t>> expected = {
        {512, 1536}, {2048, 40}, {2088, 40}, {2128, 40}};
    EXPECT_EQ(buffers, expected);
    // The header and the stray tail must match the plain image, while everything between them must
    // differ.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, plain.begin()));
    EXPECT_TRUE(std::equal(image.end() - 3, image.end(), plain.end() - 3));
    EXPECT_FALSE(std::equal(image.begin() + 512, image.end() - 3, plain.begin() + 512));
    // Deciphering buffer by buffer gives the plain image back.
    CipherFileImage(image, data, [&](std::uint8_t* bytes, std::size_t n) {
        BlowfishDecryptBuffer(context, bytes, n);
    });
    EXPECT_EQ(image, plain);
}

}  // namespace
