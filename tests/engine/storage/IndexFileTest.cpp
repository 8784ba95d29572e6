// Tests of the index file: the bytes of a new file, the descriptor operations and their errors,
// slot removal, pages encoded and decoded in the four compression modes against hand-built
// images, the free page chain, damaged pages, and the verification and repair of the header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/IndexFile.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace engine::storage {
namespace {

using storagetest::Bytes;
using storagetest::ErrorCodeOf;
using storagetest::PatchFile;
using storagetest::ReadFile;
using storagetest::TempFolder;
using TLog = storagetest::TLogCursor;

// The table as the index file sees it.
class TOwner : public storagetest::TXorOwner {
  public:
    // The table every test's file belongs to. The 0x5A is the byte the encrypted test expects
    // stored bytes to be XORed with: bytes[8] reads back as 6 ^ 0x5A. The other arguments are
    // passed to TXorOwner as they stand. Encryption stays off until a test sets owner_.encrypted.
    TOwner() : TXorOwner("PARTS", "db", 0x5A, 8, true) {}
};

// SetFieldPhysicalSize derives PhysicalSize from DataType and the declared Size. The fixture lays
// fields out by that size, and Index() reads key sizes through these descriptors, so it must run
// after the type and size are set.
TFieldDescriptor Field(std::int16_t number, std::string_view name, TFieldDataType type,
                       std::uint16_t size = 0) {
    TFieldDescriptor field;
    field.Number = number;
    field.Name.assign(name);
    field.DataType = type;
    field.Size = size;
    SetFieldPhysicalSize(field);
    return field;
}

// An index on the given fields with its key length computed.
TIndexDescriptor Index(std::string_view name, std::vector<std::int16_t> numbers,
                       std::span<const TFieldDescriptor> fields, bool unique = false,
                       TIndexCompression compression = icNone) {
    TIndexDescriptor d;
    d.Name.assign(name);
    d.Unique = unique ? 1 : 0;
    d.Compression = compression;
    d.FieldCount = static_cast<std::uint8_t>(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) d.FieldNumbers[i] = numbers[i];
    // Key length is the listed fields' key bytes, plus four when the index is not unique. ByCode
    // on field 1, unique, gives 5. ByName on the 20-character field 2, not unique, gives 22 + 4 =
    // 26, which later checks read back from slot 1.
    d.KeyLength = static_cast<std::uint16_t>(IndexKeyFieldsSize(d, fields) + (unique ? 0 : 4));
    return d;
}

// Page size of every file here. A page is a 13-byte header and 4,083 bytes of entries, so each
// entry limit below is 4,083 divided by the entry size.
constexpr std::uint32_t kPageSize = 4096;

// Each test gets its own temporary folder with parts.idx in it, one engine, one owner and three
// fields: an integer, a 20-character string and a BLOB. The file is created by the test itself.
class IndexFileTest : public ::testing::Test {
  protected:
    IndexFileTest() {
        fields_ = {Field(1, "CODE", TFieldDataType::Integer),
                   Field(2, "NAME", TFieldDataType::String, 20),
                   Field(3, "PHOTO", TFieldDataType::Blob)};
        // Record offsets start at 25. Each field then takes its physical size plus one more byte.
        // The number is used as it stands.
        std::uint16_t offset = 25;
        for (TFieldDescriptor& f : fields_) {
            f.Offset = offset;
            offset = static_cast<std::uint16_t>(offset + f.PhysicalSize + 1);
        }
    }

    // Makes a fresh, unopened object on the same path each call. The field source reads fields_
    // when it is called, not when the file is made. So a test that changes fields_ after the file
    // exists, such as marking a field computed, is seen by the next check.
    std::unique_ptr<TIndexFile> MakeFile() {
        auto file = std::make_unique<TIndexFile>(engine_, &owner_);
        file->SetFileName(name_);
        file->SetPageSize(kPageSize);
        file->SetFieldSource([this] { return std::span<const TFieldDescriptor>(fields_); });
        return file;
    }

    // A new file as a table without a primary key makes it.
    std::unique_ptr<TIndexFile> CreateNew() {
        auto file = MakeFile();
        // The file must exist before descriptors are set. Both the default primary and the text
        // index in slot 31 are written before returning, so a Close right after leaves a complete
        // file with no pages.
        file->CreateFile();
        file->SetPrimaryIndex(MakeDefaultPrimaryIndex());
        file->SetIndexDef(static_cast<int>(kTextIndexSlot), MakeTextIndexDescriptor());
        file->WriteHeader(true);
        file->WriteDescriptors(true);
        return file;
    }

    std::unique_ptr<TIndexFile> Reopen(std::unique_ptr<TIndexFile>& file) {
        // Dirty pages, header and descriptors are all written before Close. The caller's object is
        // then destroyed (the argument is left empty), and a new object opens the path, so
        // everything checked afterwards was read back from disk.
        file->WriteBackDirty(false);
        file->WriteHeader(false);
        file->WriteDescriptors(false);
        file->Close();
        file.reset();
        auto again = MakeFile();
        again->Open();
        return again;
    }

    TempFolder folder_;
    // Members are initialised in declaration order, so folder_ must be declared above name_ for
    // its path to exist here.
    std::string name_ = folder_.File("parts.idx");
    TDataEngine engine_;
    TOwner owner_;
    std::vector<TFieldDescriptor> fields_;
};

TEST_F(IndexFileTest, NewFileHasTheDefaultPrimaryAndTheTextIndex) {
    auto file = CreateNew();
    file->Close();
    const Bytes bytes = ReadFile(name_);
    // 25,088 = 512 header bytes + 32 descriptor slots × 768 bytes. A new file holds no pages.
    ASSERT_EQ(bytes.size(), 25088u);
    EXPECT_EQ(bytes[8], 6);   // version
    EXPECT_EQ(bytes[29], 1);  // next page 1
    // Slot 0: K = 5, unique, one key field -1.
    EXPECT_EQ(bytes[512], 0);
    // Within a slot the key length is a little-endian 16-bit value at offset 61, so slot 0's lies
    // at 512 + 61 = 573. Offset 128 holds the unique flag (640) and offset 130 the field count
    // (642).
    EXPECT_EQ(bytes[573], 0x05);
    EXPECT_EQ(bytes[574], 0x00);
    EXPECT_EQ(bytes[640], 0x01);
    EXPECT_EQ(bytes[642], 1);  // field count
    // The first field number, at slot offset 259 (771 = 512 + 259), stores -1 as two 0xFF bytes.
    EXPECT_EQ(bytes[771], 0xFF);
    EXPECT_EQ(bytes[772], 0xFF);
    // Slot 31: "Sys Text", K = 68, not unique, icFull, no subtree counts.
    const Bytes name = {0x08, 0x53, 0x79, 0x73, 0x20, 0x54, 0x65, 0x78, 0x74};
    // Slot 31 starts at 512 + 31 × 768 = 24,320. Its key length lies at 24,320 + 61 = 24,381 and
    // its unique flag at 24,320 + 128 = 24,448.
    EXPECT_EQ(Bytes(bytes.begin() + 24320, bytes.begin() + 24329), name);
    EXPECT_EQ(bytes[24381], 0x44);
    EXPECT_EQ(bytes[24382], 0x00);
    EXPECT_EQ(bytes[24448], 0x00);
    EXPECT_EQ(bytes[24449], 0x03);
    EXPECT_EQ(bytes[24835], 0x01);
    // Every slot between is zero.
    for (std::size_t i = 512 + 768; i < 24320; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;

    auto again = MakeFile();
    again->Open();
    EXPECT_TRUE(again->IsDefaultPrimaryIndex());
    EXPECT_EQ(again->GetIndexDef(31).Name.view(), "Sys Text");
    EXPECT_EQ(again->GetUnitCount(), 0u);
    // With no pages, pointer 0 is accepted as "no page" and pointer 1 already lies beyond the
    // file.
    EXPECT_TRUE(again->IsValidPagePointer(0));
    EXPECT_FALSE(again->IsValidPagePointer(1));
    EXPECT_EQ(again->GetFreePageHead(), 1u);  // the next page while the chain is empty
    EXPECT_NO_THROW(again->VerifyIndexHeader());
    again->Close();

    // A file made anew for a table whose index file was lost holds no definitions yet and
    // still opens; the indexes are installed and rebuilt afterwards.
    auto bare = MakeFile();
    bare->CreateFile();
    bare->WriteHeader(true);
    bare->WriteDescriptors(true);
    bare->Close();
    auto reopened = MakeFile();
    EXPECT_NO_THROW(reopened->Open());
    EXPECT_EQ(reopened->GetIndexDef(0), TIndexDescriptor{});
}

TEST_F(IndexFileTest, HeaderAcceptanceOnOpen) {
    struct Case {
        const char* what;
        std::size_t offset;
        Bytes bytes;
        int code;
    };
    // Byte 8 is the version (only 6 opens), byte 9 the signature and byte 33 the secondary count.
    // Thirty-one is refused because slot 31 holds the text index, leaving slots 1–30 for
    // secondaries.
    const Case cases[] = {
        {"version 5", 8, {5}, KESTRA_OLDVERSION},
        {"version 7", 8, {7}, KESTRA_BADSIGNATURE},
        {"foreign signature", 9, {0xAB}, KESTRA_BADSIGNATURE},
        {"31 secondary indexes", 33, {31}, KESTRA_HEADERCORRUPT},
    };
    for (const Case& c : cases) {
        // The file is rebuilt for every case before it is patched, so one case's damage never
        // carries into the next.
        CreateNew()->Close();
        PatchFile(name_, c.offset, c.bytes);
        auto file = MakeFile();
        EXPECT_EQ(ErrorCodeOf([&] { file->Open(); }), c.code) << c.what;
    }
}

// Stored counts and key lengths that would overrun the key field arrays and key buffers are
// refused on every read of the descriptors; everything else still opens and is left to repair.
TEST_F(IndexFileTest, DescriptorsBeyondTheEngineArraysAreRefusedOnRead) {
    // Slot n starts at 512 + n × 768. Within a slot the key length lies at 61 and the field count
    // at 130.
    constexpr std::size_t kSlot0 = 512;
    constexpr std::size_t kSlot1 = 512 + 768;
    constexpr std::size_t kSlot31 = 512 + 31 * 768;
    constexpr std::size_t kKeyLength = 61;
    constexpr std::size_t kFieldCount = 130;
    struct Case {
        const char* what;
        std::size_t offset;
        Bytes bytes;
        int code;
    };
    // Key lengths are little-endian: 0x0F, 0x10 is 0x100F = 4,111, refused, while 0x0E, 0x10 =
    // 4,110 opens. Likewise 129 key fields are refused and 128 open. Slot 5 is unused, so even 255
    // or 65,535 there does not stop the open.
    const Case cases[] = {
        {"primary with 129 key fields", kSlot0 + kFieldCount, {129}, KESTRA_HEADERCORRUPT},
        {"secondary with 255 key fields", kSlot1 + kFieldCount, {255}, KESTRA_HEADERCORRUPT},
        {"text index with 129 key fields", kSlot31 + kFieldCount, {129}, KESTRA_HEADERCORRUPT},
        {"primary key length 4,111", kSlot0 + kKeyLength, {0x0F, 0x10}, KESTRA_HEADERCORRUPT},
        {"secondary key length 65,535", kSlot1 + kKeyLength, {0xFF, 0xFF}, KESTRA_HEADERCORRUPT},
        {"text index key length 4,111", kSlot31 + kKeyLength, {0x0F, 0x10}, KESTRA_HEADERCORRUPT},
        // Within the arrays: open, for verification and repair.
        {"secondary with 128 key fields", kSlot1 + kFieldCount, {128}, 0},
        {"secondary key length 4,110", kSlot1 + kKeyLength, {0x0E, 0x10}, 0},
        {"unused slot 5 with 255 key fields", 512 + 5 * 768 + kFieldCount, {255}, 0},
        {"unused slot 5 key length 65,535", 512 + 5 * 768 + kKeyLength, {0xFF, 0xFF}, 0},
    };
    // 26: the key length slot 1 must have again after every repair below.
    const std::uint16_t byNameKey = Index("ByName", {2}, fields_).KeyLength;
    for (const Case& c : cases) {
        auto made = CreateNew();
        // Every case puts ByName in slot 1, so slots 0, 1 and 31 are in use and slot 5 is not.
        made->AddSecondaryIndex(Index("ByName", {2}, fields_));
        made->WriteHeader(false);
        made->WriteDescriptors(false);
        made->Close();
        PatchFile(name_, c.offset, c.bytes);
        auto file = MakeFile();
        EXPECT_EQ(ErrorCodeOf([&] { file->Open(); }), c.code) << c.what;
        if (c.code == 0) {
            // Offsets below 512 + 2 × 768 fall in slot 0 or 1. Verification reports those, but not
            // the same defect in unused slot 5.
            EXPECT_EQ(ErrorCodeOf([&] { file->VerifyIndexHeader(); }),
                      c.offset < 512 + 2 * 768 ? KESTRA_HEADERCORRUPT : 0)
                << c.what;
            TLog repair;
            // With false the call mends. The second call, with true, only reports, and must find
            // nothing. Slot 1 ends with its one field and key length 26 whether its own bytes or
            // slot 5's were damaged.
            file->RepairIndexHeader(&repair, false);
            TLog after;
            EXPECT_TRUE(file->RepairIndexHeader(&after, true)) << c.what;
            EXPECT_EQ(file->GetIndexDef(1).FieldCount, 1) << c.what;
            EXPECT_EQ(file->GetIndexDef(1).KeyLength, byNameKey) << c.what;
        }
        file->Close();
    }

    // A read while the file is open (another process changed the table) is checked the same
    // way, and what is in memory stays.
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByName", {2}, fields_));
    file->WriteHeader(false);
    file->WriteDescriptors(false);
    // The file stays open here. PatchFile changes the descriptors on disk under it, as another
    // process would.
    PatchFile(name_, kSlot1 + kFieldCount, {200});
    EXPECT_EQ(ErrorCodeOf([&] { file->ReadDescriptors(); }), KESTRA_HEADERCORRUPT);
    EXPECT_EQ(file->GetIndexDef(1).FieldCount, 1);
    EXPECT_EQ(file->GetIndexDef(1).Name.view(), "ByName");
    // 31 secondaries in the header: the refreshed header is refused as well, and the count in
    // memory stays 1.
    PatchFile(name_, 33, {31});
    EXPECT_EQ(ErrorCodeOf([&] { file->RefreshHeader(); }), KESTRA_HEADERCORRUPT);
    EXPECT_EQ(file->GetSecondaryCount(), 1);
    file->Close();
}

// Another user of the table (here a second file object) drops or adds indexes: the descriptors
// read again while the file is open, or by the same object opened again, hold the new indexes
// and nothing of the slots that are no longer in use.
TEST_F(IndexFileTest, DescriptorsReadAgainHoldOnlyTheIndexesNowInUse) {
    struct Case {
        const char* what;
        int before;
        int after;
        bool openAgain;
    };
    const Case cases[] = {
        {"three indexes become one, read while open", 3, 1, false},
        {"one index becomes three, read while open", 1, 3, false},
        {"thirty indexes become none, opened again", 30, 0, true},
        {"none become two, opened again", 0, 2, true},
    };
    const auto name = [](char prefix, int n) { return std::string(1, prefix) + std::to_string(n); };
    for (const Case& c : cases) {
        auto made = CreateNew();
        // Before-state indexes are named A1, A2, … on field 1. The after-state indexes (B1, …) key
        // on field 2, so any stale slot would differ from the expected descriptors.
        for (int i = 1; i <= c.before; ++i) made->AddSecondaryIndex(Index(name('A', i), {1}, fields_));
        made->WriteHeader(false);
        made->WriteDescriptors(false);
        made->Close();
        made.reset();

        auto reader = MakeFile();
        reader->Open();
        ASSERT_EQ(reader->GetSecondaryCount(), c.before) << c.what;
        // In the openAgain cases the reader is closed before the writer changes the file. In the
        // others it stays open, and the change happens under it.
        if (c.openAgain) reader->Close();

        auto writer = MakeFile();
        writer->Open();
        // DeleteIndex(1, true) removes slot 1 and shifts the rest down. So `before` deletions of
        // slot 1 empty every secondary slot the writer saw.
        for (int i = 1; i <= c.before; ++i) writer->DeleteIndex(1, true);
        for (int i = 1; i <= c.after; ++i) writer->AddSecondaryIndex(Index(name('B', i), {2}, fields_));
        writer->WriteHeader(false);
        writer->WriteDescriptors(false);
        writer->Close();
        writer.reset();

        if (c.openAgain) {
            reader->Open();
        } else {
            reader->RefreshHeader();
            reader->ReadDescriptors();
        }
        EXPECT_EQ(reader->GetSecondaryCount(), c.after) << c.what;
        EXPECT_TRUE(reader->IsDefaultPrimaryIndex()) << c.what;
        // All secondary slots are compared, not just the count. In the 30 → 0 case, slots the old
        // state filled must read as all-zero descriptors.
        for (int s = 1; s <= static_cast<int>(kLastSecondarySlot); ++s) {
            const TIndexDescriptor expected =
                s <= c.after ? Index(name('B', s), {2}, fields_) : TIndexDescriptor{};
            EXPECT_EQ(reader->GetIndexDef(s), expected) << c.what << ", slot " << s;
        }
        EXPECT_EQ(reader->GetIndexDef(static_cast<int>(kTextIndexSlot)), MakeTextIndexDescriptor())
            << c.what;
        reader->Close();
    }
}

TEST_F(IndexFileTest, DescriptorOperationsRaiseBeforeChangingAnything) {
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByName", {2}, fields_));
    // The field count is set after Index() has computed the key length, so only the count of 129
    // is out of range.
    TIndexDescriptor tooMany = Index("Wide", {1}, fields_);
    tooMany.FieldCount = 129;
    struct Case {
        const char* what;
        TIndexDescriptor descriptor;
        int code;
    };
    const Case cases[] = {
        {"empty name", Index("", {1}, fields_), KESTRA_INDEXNAMEREQUIRED},
        {"name starting with a digit", Index("1st", {1}, fields_), KESTRA_INVALIDINDEXNAME},
        {"name starting with a blank", Index(" X", {1}, fields_), KESTRA_INVALIDINDEXNAME},
        {"existing name in another case", Index("byname", {1}, fields_), KESTRA_INDEXEXISTS},
        {"existing name with blanks", Index("BYNAME ", {1}, fields_), KESTRA_INDEXEXISTS},
        {"BLOB key field", Index("ByPhoto", {3}, fields_), KESTRA_SEARCHCOLREQD},
        {"129 fields", tooMany, KESTRA_INDEXLIMIT},
    };
    for (const Case& c : cases) {
        // Each refused call leaves the secondary count at 1. The check runs before anything is
        // added.
        EXPECT_EQ(ErrorCodeOf([&] { file->AddSecondaryIndex(c.descriptor); }), c.code) << c.what;
        EXPECT_EQ(file->GetSecondaryCount(), 1) << c.what;
    }
    EXPECT_TRUE(file->IndexNameExists("BYNAME"));
    EXPECT_FALSE(file->IndexNameExists("ByCode"));
    // Names may start with "_" or a byte 128 - 254.
    file->AddSecondaryIndex(Index("_code", {1}, fields_));
    file->AddSecondaryIndex(Index("\xC9poca", {1, 2}, fields_));
    EXPECT_EQ(file->GetSecondaryCount(), 3);

    // Slots 1–3 are in use, so 27 more fill all 30 secondary slots. The 31st name is then refused
    // with the limit error.
    for (int i = 4; i <= 30; ++i)
        file->AddSecondaryIndex(Index("I" + std::to_string(i), {1}, fields_));
    EXPECT_EQ(ErrorCodeOf([&] { file->AddSecondaryIndex(Index("Extra", {1}, fields_)); }),
              KESTRA_INDEXLIMIT);

    // The primary index: a BLOB field is refused; a defined primary cannot be redefined.
    EXPECT_EQ(ErrorCodeOf([&] { file->SetPrimaryIndex(Index("", {3}, fields_, true)); }),
              KESTRA_SEARCHCOLREQD);
    EXPECT_TRUE(file->IsDefaultPrimaryIndex());
    // A unique integer primary has key length 5: the 4-byte non-unique suffix is not added.
    file->SetPrimaryIndex(Index("", {1}, fields_, true));
    EXPECT_FALSE(file->IsDefaultPrimaryIndex());
    EXPECT_EQ(file->GetIndexDef(0).KeyLength, 5);
    // Once slot 0 is no longer the default primary, a second definition is refused, and slot 0
    // keeps field 1.
    EXPECT_EQ(ErrorCodeOf([&] { file->SetPrimaryIndex(Index("", {2}, fields_, true)); }),
              KESTRA_PRIMARYKEYREDEFINE);
    EXPECT_EQ(file->GetIndexDef(0).FieldNumbers[0], 1);

    // Everything survives a reopen.
    auto again = Reopen(file);
    EXPECT_EQ(again->GetSecondaryCount(), 30);
    EXPECT_EQ(again->GetIndexDef(2).Name.view(), "_code");
    // Slot 1 is still ByName after the reopen: 22 key bytes + 4.
    EXPECT_EQ(again->GetIndexDef(1).KeyLength, 22 + 4);
    EXPECT_NO_THROW(again->VerifyIndexHeader());
}

TEST_F(IndexFileTest, DeleteIndexShiftsTheSlotsDown) {
    auto file = CreateNew();
    for (int i = 1; i <= 30; ++i) {
        file->AddSecondaryIndex(Index("I" + std::to_string(i), {1}, fields_));
        // Slot i gets root page 100 + i and data root 200 + i, so any slot's values show which
        // index they came from after the shift.
        file->SetRootPage(i, static_cast<std::uint32_t>(100 + i));
        file->SetDataRoot(i, static_cast<std::uint32_t>(200 + i));
    }
    // Slots 4–30 move down by one. Slot s then holds I(s+1), root 101 + s and data root 201 + s;
    // for example, slot 3 holds I4, 104 and 204. Slot 30 is left empty with both roots 0.
    file->DeleteIndex(3, true);
    EXPECT_EQ(file->GetSecondaryCount(), 29);
    for (int s = 3; s <= 29; ++s) {
        EXPECT_EQ(file->GetIndexDef(s).Name.str(), "I" + std::to_string(s + 1)) << s;
        EXPECT_EQ(file->GetRootPage(s), static_cast<std::uint32_t>(101 + s)) << s;
        EXPECT_EQ(file->GetDataRoot(s), static_cast<std::uint32_t>(201 + s)) << s;
    }
    EXPECT_EQ(file->GetIndexDef(30), TIndexDescriptor{});
    EXPECT_EQ(file->GetRootPage(30), 0u);
    EXPECT_EQ(file->GetDataRoot(30), 0u);

    // Without remove the index stays, without pages; slot 0 returns to the default primary.
    file->DeleteIndex(2, false);
    EXPECT_EQ(file->GetIndexDef(2).Name.view(), "I2");
    EXPECT_EQ(file->GetRootPage(2), 0u);
    file->SetPrimaryIndex(Index("", {1}, fields_, true));
    file->SetRootPage(0, 7);
    // Deleting slot 0 puts back the default primary rather than an empty slot, and clears root 7.
    file->DeleteIndex(0, true);
    EXPECT_TRUE(file->IsDefaultPrimaryIndex());
    EXPECT_EQ(file->GetIndexDef(0), MakeDefaultPrimaryIndex());
    EXPECT_EQ(file->GetRootPage(0), 0u);
}

TEST_F(IndexFileTest, PageLimits) {
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByCode", {1}, fields_, true));  // K = 5
    // A unique index on field 1 twice: 5 + 5 = 10 key bytes in slot 2.
    TIndexDescriptor ten = Index("Ten", {1, 1}, fields_, true);    // K = 10
    file->AddSecondaryIndex(ten);
    TPage* page = nullptr;
    ASSERT_TRUE(file->AllocatePage(nullptr, 2, page));
    page->SetPageType(kPageBranch);
    // A branch entry is the key plus 8 bytes: 4,083 / 18 = 226 whole entries. A leaf entry is the
    // key plus 4: 4,083 / 14 = 291.
    EXPECT_EQ(page->GetMaxEntries(), 226u);
    page->SetPageType(kPageLeaf);
    EXPECT_EQ(page->GetMaxEntries(), 291u);
    file->ReleaseBuffer(page);
    // One page has been allocated, so pointer 1 is in the file and 2 is beyond it.
    EXPECT_TRUE(file->IsValidPagePointer(1));
    EXPECT_FALSE(file->IsValidPagePointer(2));
}

// One hand-built leaf page per compression mode.
struct PageCase {
    const char* what;
    TIndexCompression compression;
    bool unique;
    // Uncompressed keys in order, each as long as the case's key length.
    std::vector<Bytes> keys;
    Bytes entries;  // the encoded entries behind the 13-byte header
    // Value of the page's stored-size field. It is 0 for icNone. For the compressed modes it
    // equals the number of entry bytes in the image: 27, 27, 39, 24 and 36.
    std::uint16_t storedSize;
};

Bytes Key(std::initializer_list<int> bytes) {
    Bytes key;
    // Each int is narrowed to a byte, which lets the tables mix characters and small numbers.
    for (int b : bytes) key.push_back(static_cast<std::uint8_t>(b));
    return key;
}

std::vector<PageCase> PageCases() {
    // Three 6-byte keys that share leading bytes and end in zeros, so every compression mode has
    // something to shorten.
    const std::vector<Bytes> unique = {Key({'A', 'B', 'C', 0, 0, 0}),
                                       Key({'A', 'B', 'D', 'E', 0, 0}),
                                       Key({'A', 'B', 'D', 'E', 'F', 0})};
    // The non-unique form: the same keys followed by four bytes numbered 1, 2 and 3, making
    // 10-byte keys.
    const std::vector<Bytes> withIds = {Key({'A', 'B', 'C', 0, 0, 0, 1, 0, 0, 0}),
                                        Key({'A', 'B', 'D', 'E', 0, 0, 2, 0, 0, 0}),
                                        Key({'A', 'B', 'D', 'E', 'F', 0, 3, 0, 0, 0})};
    // The icNone image is 30 bytes, 3 × (6 key bytes + 4). Every image is compared byte for byte
    // with the page written to disk.
    return {
        {"icNone", icNone, true, unique,
         Key({'A', 'B', 'C', 0, 0, 0,   1,   0,   0,   0,   'A', 'B', 'D', 'E', 0,
              0,   2,   0,   0, 0, 'A', 'B', 'D', 'E', 'F', 0,   3,   0,   0,   0}),
         0},
        {"icDuplicateByte", icDuplicateByte, true, unique,
         Key({0, 'A', 'B', 'C', 0, 0, 0, 1,   0, 0, 0, 2, 'D', 'E',
              0, 0,   2,   0,   0, 0, 4, 'F', 0, 3, 0, 0, 0}),
         27},
        {"icTrailingByte unique", icTrailingByte, true, unique,
         Key({3, 'A', 'B', 'C', 1,   0,   0,   0,   2,   'A', 'B', 'D', 'E', 2,
              0, 0,   0,   1,   'A', 'B', 'D', 'E', 'F', 3,   0,   0,   0}),
         27},
        {"icTrailingByte non-unique", icTrailingByte, false, withIds,
         Key({3, 'A', 'B', 'C', 1, 0, 0,   0,   1,   0,   0,   0, 2, 'A', 'B', 'D', 'E', 2, 0, 0,
              0, 2,   0,   0,   0, 1, 'A', 'B', 'D', 'E', 'F', 3, 0, 0,   0,   3,   0,   0, 0}),
         39},
        {"icFull unique", icFull, true, unique,
         Key({0, 3, 'A', 'B', 'C', 1, 0, 0, 0, 2, 2, 'D', 'E', 2, 0, 0, 0, 4, 1, 'F', 3, 0, 0, 0}),
         24},
        {"icFull non-unique", icFull, false, withIds,
         Key({0, 3, 'A', 'B', 'C', 1, 0, 0, 0, 1,   0, 0, 0, 2, 2, 'D', 'E', 2,
              0, 0, 0,   2,   0,   0, 0, 4, 1, 'F', 3, 0, 0, 0, 3, 0,   0,   0}),
         36},
    };
}

TEST_F(IndexFileTest, LeafPagesRoundTripInEveryCompressionMode) {
    for (const PageCase& c : PageCases()) {
        SCOPED_TRACE(c.what);
        // Each mode starts from no file, so the page under test is always unit 1.
        std::filesystem::remove(name_);
        auto file = CreateNew();
        // The descriptor is built by hand so its key length is the case's raw key size rather than
        // one computed from field 1.
        TIndexDescriptor d;
        d.Name.assign("K");
        d.KeyLength = static_cast<std::uint16_t>(c.keys[0].size());
        d.Unique = c.unique ? 1 : 0;
        d.Compression = c.compression;
        d.FieldCount = 1;
        d.FieldNumbers[0] = 1;
        file->AddSecondaryIndex(d);

        TPage* page = nullptr;
        ASSERT_TRUE(file->AllocatePage(nullptr, 1, page));
        ASSERT_EQ(page->UnitNumber(), 1u);
        page->SetPageType(kPageRootLeaf);
        // Entries 1 and 3 first, then 2 between them: the counts of entry 3 follow entry 2.
        const int order[] = {0, 2, 1};
        const int after[] = {0, 1, 1};
        // InsertEntry adds the key after entry p and sets p to the new entry's number. Traced: key
        // 1 after 0 becomes entry 1 with ref 1; key 3 after 1 becomes entry 2 with ref 3; key 2
        // after 1 becomes entry 2 with ref 2, pushing key 3 to entry 3.
        for (int i = 0; i < 3; ++i) {
            int p = after[i];
            page->InsertEntry(c.keys[static_cast<std::size_t>(order[i])].data(), p);
            page->SetEntryRef(p, static_cast<std::uint32_t>(order[i] + 1));
            // Compression is updated after each insert. The running stored size must then equal a
            // full recount of the page.
            page->UpdateEntryCompression(p, true);
            const std::uint32_t kept = page->GetStoredSize();
            EXPECT_EQ(kept, page->CalcStoredSize()) << "after insert " << i;
        }
        EXPECT_EQ(page->GetStoredSize(), c.storedSize);
        EXPECT_FALSE(page->IsOverfull());
        // Slot 1's root points at page 1, so the page written is its root leaf.
        file->SetRootPage(1, 1);
        file->ReleaseBuffer(page);

        auto again = Reopen(file);
        const Bytes bytes = ReadFile(name_);
        // Exactly one page follows the 25,088 bytes of header and descriptors.
        ASSERT_EQ(bytes.size(), 25088u + kPageSize);
        // The 13-byte header: page type, entry count 3 as two bytes, eight zero bytes, and the
        // stored size little-endian at offsets 11 and 12.
        Bytes expected = {kPageRootLeaf,
                          3,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          static_cast<std::uint8_t>(c.storedSize & 0xFF),
                          static_cast<std::uint8_t>(c.storedSize >> 8)};
        expected.insert(expected.end(), c.entries.begin(), c.entries.end());
        // The rest of the page up to 4,096 bytes is expected to be zero.
        expected.resize(kPageSize, 0);
        EXPECT_EQ(Bytes(bytes.begin() + 25088, bytes.end()), expected);

        ASSERT_TRUE(again->GetPage(nullptr, 1, page, 1));
        ASSERT_EQ(page->GetEntryCount(), 3);
        for (int n = 1; n <= 3; ++n) {
            const Bytes& key = c.keys[static_cast<std::size_t>(n - 1)];
            EXPECT_EQ(Bytes(page->GetEntryKey(n), page->GetEntryKey(n) + key.size()), key) << n;
            EXPECT_EQ(page->GetEntryRef(n), static_cast<std::uint32_t>(n));
            // On a leaf each entry counts one key, so the total is 3 and two keys lie before entry
            // 3.
            EXPECT_EQ(page->GetSubtreeCount(n), 1u);
        }
        EXPECT_EQ(page->GetStoredSize(), c.storedSize);
        EXPECT_EQ(page->GetTotalKeyCount(), 3u);
        EXPECT_EQ(page->CountKeysBefore(3), 2u);

        // Removing the first entry: the next one becomes the first and is re-counted.
        int p = 1;
        // Compression is updated before DeleteEntry, and p stays 1. Afterwards entry 1 is the old
        // second key and entry 2 carries ref 3.
        page->UpdateEntryCompression(p, false);
        page->DeleteEntry(p);
        EXPECT_EQ(p, 1);
        const std::uint32_t kept = page->GetStoredSize();
        EXPECT_EQ(kept, page->CalcStoredSize());
        again->ReleaseBuffer(page);
        auto third = Reopen(again);
        ASSERT_TRUE(third->GetPage(nullptr, 1, page, 1));
        EXPECT_EQ(page->GetEntryCount(), 2);
        EXPECT_EQ(Bytes(page->GetEntryKey(1), page->GetEntryKey(1) + c.keys[1].size()), c.keys[1]);
        EXPECT_EQ(page->GetEntryRef(2), 3u);
        third->ReleaseBuffer(page);
    }
}

TEST_F(IndexFileTest, BranchPagesKeepSubtreeCounts) {
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByCode", {1}, fields_, true));  // K = 5, with counts
    // Pages 1 and 2 are the children the branch entries name.
    for (int i = 0; i < 2; ++i) {
        TPage* child = nullptr;
        ASSERT_TRUE(file->AllocatePage(nullptr, 1, child));
        file->ReleaseBuffer(child);
    }
    struct Case {
        const char* what;
        int slot;
        std::size_t entryBytes;    // per entry on the page
        std::uint32_t totalAfter;  // after +1 on entry 1 and -1 twice on entry 2
    };
    // A counted branch entry is the 5-byte key plus 8 bytes. The text index stores 68 + 4 and
    // keeps no counts. Counted: 10 + 20 set, +1 on entry 1, −2 on entry 2 = 29.
    const Case cases[] = {{"counted", 1, 5 + 8, 10 + 1 + 20 - 2},
                          {"text index without counts", 31, 68 + 4, 0}};
    for (const Case& c : cases) {
        TPage* page = nullptr;
        ASSERT_TRUE(file->AllocatePage(nullptr, c.slot, page)) << c.what;
        const std::uint32_t number = page->UnitNumber();
        page->SetPageType(kPageRootBranch);
        for (int i = 0; i < 2; ++i) {
            // p starts at i and becomes 1, then 2. The refs are 1 and 2 and the counts 10 and 20,
            // before the increments.
            int p = i;
            const Bytes key(file->GetIndexDef(c.slot).KeyLength,
                            static_cast<std::uint8_t>('a' + i));
            page->InsertEntry(key.data(), p);
            page->SetEntryRef(p, static_cast<std::uint32_t>(p));  // pages 1 and 2
            page->SetSubtreeCount(p, static_cast<std::uint32_t>(10 * p));
        }
        page->IncSubtreeCount(1);
        page->DecSubtreeCount(2);
        page->DecSubtreeCount(2);
        EXPECT_EQ(page->GetTotalKeyCount(), c.totalAfter) << c.what;
        // Only entry 1's count, 10 + 1 = 11, lies before entry 2. Without counts the answer is 0.
        EXPECT_EQ(page->CountKeysBefore(2), c.totalAfter == 0 ? 0u : 11u) << c.what;
        // (4,096 − 13) / 13 = 314 for the counted index, and 4,083 / 72 = 56 for the text index.
        EXPECT_EQ(page->GetMaxEntries(), (kPageSize - 13) / c.entryBytes) << c.what;
        file->ReleaseBuffer(page);
        file->WriteBackDirty(false);
        // Dropping the buffers makes the next GetPage read the page from disk, so the counts are
        // checked as stored.
        file->DropAllBuffers();
        ASSERT_TRUE(file->GetPage(nullptr, c.slot, page, number)) << c.what;
        EXPECT_EQ(page->GetEntryCount(), 2) << c.what;
        EXPECT_EQ(page->GetEntryRef(2), 2u) << c.what;
        EXPECT_EQ(page->GetTotalKeyCount(), c.totalAfter) << c.what;
        file->ReleaseBuffer(page);
        const Bytes bytes = ReadFile(name_);
        // Offset of the branch's first entry in the file. Page n starts at 25,088 + (n − 1) ×
        // 4,096, after its 13-byte header.
        const std::size_t at = 25088 + (number - 1) * kPageSize + 13;
        // Entry 2 starts one stored entry after entry 1.
        EXPECT_EQ(bytes[at + c.entryBytes], 'b') << c.what;
    }
    // A decrement stops at 0.
    TPage* page = nullptr;
    // Unit 3 is the counted branch made in the first case.
    ASSERT_TRUE(file->GetPage(nullptr, 1, page, 3));  // the counted branch page
    page->SetSubtreeCount(1, 0);
    page->DecSubtreeCount(1);
    EXPECT_EQ(page->GetSubtreeCount(1), 0u);
    file->ReleaseBuffer(page);
}

TEST_F(IndexFileTest, StoredSizeFollowsEveryInsertAndDelete) {
    // A random walk of inserts and deletes on a compressed leaf page of each mode.
    for (TIndexCompression mode : {icDuplicateByte, icTrailingByte, icFull}) {
        for (bool unique : {true, false}) {
            std::filesystem::remove(name_);
            auto file = CreateNew();
            TIndexDescriptor d;
            d.Name.assign("K");
            d.KeyLength = 12;
            d.Unique = unique ? 1 : 0;
            d.Compression = mode;
            d.FieldCount = 1;
            d.FieldNumbers[0] = 1;
            file->AddSecondaryIndex(d);
            TPage* page = nullptr;
            ASSERT_TRUE(file->AllocatePage(nullptr, 1, page));
            page->SetPageType(kPageLeaf);
            std::uint32_t seed = 7;
            // A fixed seed and a fixed linear congruential step make every run take the same 400
            // steps.
            const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
            for (int step = 0; step < 400; ++step) {
                // When the page holds entries, about one step in three deletes a random one; the
                // others insert.
                if (page->GetEntryCount() > 0 && next() % 3 == 0) {
                    int p = static_cast<int>(next() % page->GetEntryCount()) + 1;
                    page->UpdateEntryCompression(p, false);
                    page->DeleteEntry(p);
                } else {
                    // Keys are 12 bytes. A random number of leading bytes come from "AAB" and the
                    // rest stay zero, so neighbours often share prefixes and trailing zeros.
                    Bytes key(12, 0);
                    const std::size_t used = next() % 12;
                    for (std::size_t i = 0; i < used; ++i) key[i] = "AAB"[next() % 3];
                    int p = static_cast<int>(next() % (page->GetEntryCount() + 1u));
                    page->InsertEntry(key.data(), p);
                    page->UpdateEntryCompression(p, true);
                }
                const std::uint32_t kept = page->GetStoredSize();
                ASSERT_EQ(kept, page->CalcStoredSize())
                    << "mode " << int(mode) << " unique " << unique << " step " << step;
                // The walk stops once the page is overfull, so it never inserts past what a page
                // holds.
                if (page->IsOverfull()) break;
            }
            file->ReleaseBuffer(page);
            file->WriteBackDirty(false);
        }
    }
}

TEST_F(IndexFileTest, FreePageChainIsLastInFirstOut) {
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByCode", {1}, fields_, true));
    std::vector<TPage*> pages(3);
    // Allocated units are 1, 2 and 3, with the free chain still empty.
    for (TPage*& page : pages) ASSERT_TRUE(file->AllocatePage(nullptr, 1, page));
    EXPECT_EQ(file->GetUnitCount(), 3u);
    pages[1]->SetPageType(kPageLeaf);
    int p = 0;
    const Bytes key(5, 'k');
    pages[1]->InsertEntry(key.data(), p);
    // Freeing 1 and then 2 leaves 2 at the head, linked to 1, and its entry removed.
    file->FreePage(pages[0]);
    file->FreePage(pages[1]);
    EXPECT_EQ(pages[1]->GetEntryCount(), 0);
    EXPECT_EQ(pages[1]->GetNextPage(), 1u);
    EXPECT_EQ(file->GetFreePageHead(), 2u);
    for (TPage* page : pages) file->ReleaseBuffer(page);

    auto again = Reopen(file);
    TPage* page = nullptr;
    // After the reopen the last page freed comes back first, and its link is cleared. Page 1
    // follows. Then the head falls back to the next new page, 4.
    ASSERT_TRUE(again->AllocatePage(nullptr, 1, page));
    EXPECT_EQ(page->UnitNumber(), 2u);
    EXPECT_EQ(page->GetNextPage(), 0u);
    again->ReleaseBuffer(page);
    ASSERT_TRUE(again->AllocatePage(nullptr, 1, page));
    EXPECT_EQ(page->UnitNumber(), 1u);
    again->ReleaseBuffer(page);
    EXPECT_EQ(again->GetFreePageHead(), 4u);
    ASSERT_TRUE(again->AllocatePage(nullptr, 1, page));
    EXPECT_EQ(page->UnitNumber(), 4u);
    again->ReleaseBuffer(page);
}

TEST_F(IndexFileTest, RawDataPagesAndBoundedWalks) {
    auto file = CreateNew();
    // A chain of two raw data pages for the text index's parameters.
    TPage* first = nullptr;
    TPage* second = nullptr;
    // Raw data pages belong to no index slot.
    ASSERT_TRUE(file->AllocatePage(nullptr, kNoIndexSlot, first));
    ASSERT_TRUE(file->AllocatePage(nullptr, kNoIndexSlot, second));
    first->SetPageType(kPageRawData);
    // Only the first page gets its data size here: 4,083 bytes, as read back below.
    first->SetRawDataSize();
    const Bytes payload = Key({'s', 't', 'o', 'p'});
    first->SetData(0, payload.data(), static_cast<std::uint32_t>(payload.size()));
    first->SetNextPage(2);
    second->SetPageType(kPageRawData);  // sized when it is written
    // The text index's data root points to page 1, the head of the two-page chain.
    file->SetDataRoot(31, 1);
    file->ReleaseBuffer(first);
    file->ReleaseBuffer(second);
    auto again = Reopen(file);
    TPage* page = nullptr;
    ASSERT_TRUE(again->GetPage(nullptr, kNoIndexSlotAlternate, page, again->GetDataRoot(31)));
    EXPECT_EQ(page->DataSize(), kPageSize - 13);
    EXPECT_TRUE(page->SameData(payload.data(), static_cast<std::uint32_t>(payload.size())));
    EXPECT_EQ(page->GetNextPage(), 2u);
    again->ReleaseBuffer(page);

    // A walk over the chain visits each page once; a link back, a page 0 or a page beyond the
    // file ends it with the corrupt error.
    TPageWalkGuard walk(*again);
    // Pages 1 and 2 are each visited once. A second visit to 1, page 0 and page 3 (beyond two
    // pages) each raise the corrupt error.
    walk.Visit(1);
    walk.Visit(2);
    EXPECT_EQ(ErrorCodeOf([&] { walk.Visit(1); }), KESTRA_INDEXCORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { walk.Visit(0); }), KESTRA_INDEXCORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { walk.Visit(3); }), KESTRA_INDEXCORRUPT);
}

TEST_F(IndexFileTest, DamagedPagesAndFreeChainsAreRefused) {
    // Page 2 starts one page after the header. The cases patch its header at offsets 1 (entry
    // count), 3 (previous link), 7 (next link) and 11 (stored size), or header byte 25, the free
    // head.
    const std::size_t page2 = 25088 + kPageSize;
    // Three pages of a unique icFull index; page 2 is a leaf. Each case damages the file on disk
    // (patch) or the pages before they are written (setup), then reads page 2 or takes a page
    // from the free chain.
    struct Case {
        const char* what;
        std::size_t offset;
        Bytes bytes;
        std::function<void(TIndexFile&, TPage**)> setup;
        bool allocate;
    };
    // Makes page 2 the head of the free chain, so AllocatePage takes it first.
    const auto freeHeadTwo = [](TIndexFile& file, TPage**) { file.SetFreePageHead(2); };
    // In the branch case one entry has its 5 key bytes at 13–17 and child 9 at offset 18. Pages 4
    // and 9 lie beyond a three-page file.
    const Case cases[] = {
        {"entry count beyond the page", page2 + 1, {0xFF, 0x0F}, nullptr, false},
        {"next link beyond the file", page2 + 7, {9, 0, 0, 0}, nullptr, false},
        {"previous link beyond the file", page2 + 3, {4, 0, 0, 0}, nullptr, false},
        {"unknown page type", page2, {7}, nullptr, false},
        {"branch child beyond the file",
         page2,
         {kPageRootBranch, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0},
         nullptr,
         false},
        {"stored size that is not the entries'", page2 + 11, {0x10, 0}, nullptr, false},
        {"free head beyond the file", 25, {9, 0, 0, 0}, nullptr, true},
        {"free page linking to itself",
         0,
         {},
         [](TIndexFile& file, TPage** pages) {
             file.SetFreePageHead(2);
             // Page 2 links to itself, so taking it from the chain would leave it as the next head
             // as well.
             pages[1]->SetNextPage(2);
         },
         true},
        {"free page holding entries",
         0,
         {},
         [](TIndexFile& file, TPage** pages) {
             file.SetFreePageHead(2);
             int p = 0;
             const Bytes key(5, 'k');
             pages[1]->InsertEntry(key.data(), p);
             // A free page with an entry on it is refused when taken from the chain.
             pages[1]->UpdateEntryCompression(p, true);
         },
         true},
        {"free page linking beyond the file", page2 + 7, {4, 0, 0, 0}, freeHeadTwo, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(name_);
        auto file = CreateNew();
        file->AddSecondaryIndex(Index("ByCode", {1}, fields_, true, icFull));
        // Units 1–3 of slot 1. Only page 2 becomes a leaf; the setup can still damage the pages
        // before they are written.
        TPage* pages[3] = {};
        for (TPage*& page : pages) ASSERT_TRUE(file->AllocatePage(nullptr, 1, page));
        pages[1]->SetPageType(kPageLeaf);
        if (c.setup) c.setup(*file, pages);
        for (TPage* page : pages) file->ReleaseBuffer(page);
        file->WriteBackDirty(false);
        file->WriteHeader(true);
        file->WriteDescriptors(true);
        file->Close();
        file.reset();
        // Cases that only use setup carry no bytes, so nothing is patched.
        if (!c.bytes.empty()) PatchFile(name_, c.offset, c.bytes);
        auto again = MakeFile();
        again->Open();
        TPage* page = nullptr;
        const int code = ErrorCodeOf([&] {
            if (c.allocate) {
                again->AllocatePage(nullptr, 1, page);
            } else {
                again->GetPage(nullptr, 1, page, 2);
            }
        });
        // Every case raises the corrupt error and returns no page. A refused read also keeps no
        // buffer.
        EXPECT_EQ(code, KESTRA_INDEXCORRUPT) << c.what;
        EXPECT_EQ(page, nullptr) << c.what;
        if (!c.allocate) {
            EXPECT_EQ(again->BufferCount(), 0u) << c.what;
        }
    }
}

TEST_F(IndexFileTest, EncryptedFilesCipherHeaderDescriptorsAndPages) {
    // With the flag set, the stored bytes are ciphered.
    owner_.encrypted = true;
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByCode", {1}, fields_, true));
    TPage* page = nullptr;
    ASSERT_TRUE(file->AllocatePage(nullptr, 1, page));
    page->SetPageType(kPageRootLeaf);
    int p = 0;
    const Bytes key = Key({1, 0x80, 0, 0, 7});
    page->InsertEntry(key.data(), p);
    page->SetEntryRef(1, 42);
    file->ReleaseBuffer(page);
    auto again = Reopen(file);
    const Bytes bytes = ReadFile(name_);
    // On disk both the version byte and the page type byte are XORed with 0x5A. The name, ref and
    // key read back as written, so reading deciphers them again.
    EXPECT_EQ(bytes[8], 6 ^ 0x5A);
    EXPECT_EQ(bytes[25088], kPageRootLeaf ^ 0x5A);
    EXPECT_EQ(again->GetIndexDef(1).Name.view(), "ByCode");
    ASSERT_TRUE(again->GetPage(nullptr, 1, page, 1));
    EXPECT_EQ(page->GetEntryRef(1), 42u);
    EXPECT_EQ(Bytes(page->GetEntryKey(1), page->GetEntryKey(1) + 5), key);
    again->ReleaseBuffer(page);
}

// An entry asked for outside the page's entries, or beyond the bytes its data holds, is a
// corrupt index, whichever way it is asked for; an empty page refers to nothing.
TEST_F(IndexFileTest, EntriesOutsideThePageAreRefused) {
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByCode", {1}, fields_, true));  // K = 5
    TPage* page = nullptr;
    ASSERT_TRUE(file->AllocatePage(nullptr, 1, page));
    page->SetPageType(kPageRootLeaf);
    // On an empty page, entry 1 yields ref 0 without raising.
    EXPECT_EQ(page->GetEntryRef(1), 0u);
    int p = 0;
    const Bytes key = Key({1, 0x80, 0, 0, 7});
    // The first insert makes p 1, so the second key goes after it as entry 2.
    page->InsertEntry(key.data(), p);
    page->InsertEntry(key.data(), p);
    page->SetEntryRef(2, 9);
    const std::function<void(int)> asks[] = {
        [&](int n) { static_cast<void>(page->GetEntryKey(n)); },
        [&](int n) { static_cast<void>(page->GetEntryRef(n)); },
        [&](int n) { static_cast<void>(page->GetEntry(n)); },
        [&](int n) { page->SetEntryRef(n, 1); },
    };
    for (const auto& ask : asks) {
        // Four numbers outside entries 1–2, including 0, a negative and INT32_MAX, are refused by
        // each accessor.
        for (const int n : {0, -1, 3, INT32_MAX}) {
            EXPECT_EQ(ErrorCodeOf([&] { ask(n); }), KESTRA_INDEXCORRUPT) << n;
        }
        // Entry 2 is valid. The last accessor sets its ref to 1, which is why 1 is read back
        // below.
        EXPECT_EQ(ErrorCodeOf([&] { ask(2); }), 0);
    }
    EXPECT_EQ(page->GetEntryRef(2), 1u);
    // Two entries counted over the bytes of one and a half.
    page->SetDataSize(static_cast<std::uint32_t>(page->EntrySize() * 3 / 2));
    EXPECT_EQ(ErrorCodeOf([&] { static_cast<void>(page->GetEntryKey(1)); }), 0);
    for (const auto& ask : asks) EXPECT_EQ(ErrorCodeOf([&] { ask(2); }), KESTRA_INDEXCORRUPT);
    // The full size is put back, so the released page is an ordinary two-entry page.
    page->SetDataSize(static_cast<std::uint32_t>(page->EntrySize() * 2));
    file->ReleaseBuffer(page);
}

// A key read from the page it goes into (an entry's own key inserted again, before and after
// itself) while the page's area grows, and moves, entry by entry: each inserted entry holds
// the key as it was, never bytes of a moved or shifted area.
TEST_F(IndexFileTest, AKeyTakenFromItsOwnPageIsInsertedWhole) {
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByCode", {1}, fields_, true));  // K = 5
    TPage* page = nullptr;
    ASSERT_TRUE(file->AllocatePage(nullptr, 1, page));
    page->SetPageType(kPageRootLeaf);
    int p = 0;
    const Bytes first = Key({1, 0x80, 0, 0, 7});
    page->InsertEntry(first.data(), p);
    page->SetEntryRef(1, 1);
    const Bytes last = Key({1, 0x80, 0, 0, 9});
    page->InsertEntry(last.data(), p);
    page->SetEntryRef(2, 2);
    // Each round inserts the first entry's key at the front, while that key sits in the area the
    // insert shifts. It then copies the last entry's key to the end, where the area grows.
    for (int i = 0; i < 60; ++i) {
        // The first entry's key again at the front (the entries it came from shift behind),
        // the last entry's key again at the end.
        int front = 0;
        page->InsertEntry(page->GetEntryKey(1), front);
        int back = page->GetEntryCount();
        page->InsertEntry(page->GetEntryKey(back), back);
    }
    // 2 + 60 × 2 = 122 entries: the first 61 hold the first key and the last 61 hold the last key.
    ASSERT_EQ(page->GetEntryCount(), 122);
    for (int n = 1; n <= page->GetEntryCount(); ++n) {
        const Bytes& expected = n <= 61 ? first : last;
        EXPECT_EQ(Bytes(page->GetEntryKey(n), page->GetEntryKey(n) + 5), expected) << n;
    }
    file->ReleaseBuffer(page);
}

TEST_F(IndexFileTest, EmptyLeavesTheHeaderAndDescriptors) {
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByCode", {1}, fields_, true));
    TPage* page = nullptr;
    ASSERT_TRUE(file->AllocatePage(nullptr, 1, page));
    file->SetRootPage(1, 1);
    file->ReleaseBuffer(page);
    // The page is written and its buffer dropped before Empty, so no buffer refers to a page Empty
    // discards.
    file->WriteBackDirty(false);
    file->DropAllBuffers();
    file->Empty();
    EXPECT_EQ(file->GetUnitCount(), 0u);
    EXPECT_EQ(file->GetRootPage(1), 0u);
    auto again = Reopen(file);
    // Only the header and descriptors remain on disk, and slot 1 is still defined.
    EXPECT_EQ(ReadFile(name_).size(), 25088u);
    EXPECT_EQ(again->GetSecondaryCount(), 1);
    EXPECT_EQ(again->GetUnitCount(), 0u);
}

TEST_F(IndexFileTest, RepairFindsAndFixesHeaderDefects) {
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByName", {2}, fields_));
    file->AddSecondaryIndex(Index("ByCode", {1}, fields_, true));
    // Slot 3 is overwritten below with a descriptor built by hand.
    file->AddSecondaryIndex(Index("Gone", {4}, fields_));
    // Defects: a bad first character, a duplicate name, a stored key length, a field count, a
    // root pointer, an index whose only field no longer exists, and the text index.
    TIndexDescriptor& byName = file->GetIndexDef(1);
    byName.Name.assign("9Name");
    TIndexDescriptor& byCode = file->GetIndexDef(2);
    byCode.Name.assign("9NAME");
    byCode.KeyLength = 9;
    byCode.FieldCount = 2;
    TIndexDescriptor gone;
    gone.Name.assign("Gone");
    gone.KeyLength = 9;
    gone.FieldCount = 1;
    gone.FieldNumbers[0] = 4;
    file->GetIndexDef(3) = gone;
    file->GetIndexDef(31).KeyLength = 60;
    // Root page 5 lies beyond a file with no pages.
    file->SetRootPage(2, 5);

    TLog verify;
    // With true, the defects are reported but left in place, so verification still throws. Each
    // defect gets one line, in slot order.
    EXPECT_FALSE(file->RepairIndexHeader(&verify, true));
    EXPECT_EQ(ErrorCodeOf([&] { file->VerifyIndexHeader(); }), KESTRA_HEADERCORRUPT);
    const std::vector<std::string> verifyLines = {
        "Invalid index name for index 9Name",
        "Duplicate index name for index 9Name",
        "Invalid index name for index 9NAME",
        "Duplicate index name for index 9NAME",
        "Invalid key size of 9 for index 9NAME",
        "Invalid key field count of 2 for index 9NAME",
        "Invalid root page pointer for index 9NAME",
        "Invalid field number 4 in index Gone",
        "Invalid key size of 0 for index Gone",
        "Invalid key field count of 1 for index Gone",
        "Invalid index definition for index Sys Text",
    };
    EXPECT_EQ(verify.lines, verifyLines);

    TLog repair;
    // Repair mends names as it goes, so later lines use the mended name. 9Name becomes _9Name.
    // 9NAME becomes _9NAME, then clashes with _9Name regardless of case and becomes __9NAME.
    EXPECT_FALSE(file->RepairIndexHeader(&repair, false));
    const std::vector<std::string> repairLines = {
        "Invalid index name for index 9Name, error fixed",
        "Invalid index name for index 9NAME, error fixed",
        "Duplicate index name for index _9NAME, error fixed",
        "Invalid key size of 9 for index __9NAME, error fixed",
        "Invalid key field count of 2 for index __9NAME, error fixed",
        "Invalid root page pointer for index __9NAME, error fixed",
        "Invalid field number 4 in index Gone, error fixed and field removed from index",
        "Invalid key size of 0 for index Gone, error fixed and index removed",
        "Invalid key field count of 1 for index Gone, error fixed",
        "Invalid index definition for index Sys Text, error fixed",
    };
    EXPECT_EQ(repair.lines, repairLines);
    // Gone loses its only field, leaving a key size of 0, so it is removed and slot 3 is cleared.
    // Slot 2's key length is recomputed from field 1 as 5, and the text index goes back to 68.
    EXPECT_EQ(file->GetSecondaryCount(), 2);
    EXPECT_EQ(file->GetIndexDef(1).Name.view(), "_9Name");
    EXPECT_EQ(file->GetIndexDef(2).Name.view(), "__9NAME");
    EXPECT_EQ(file->GetIndexDef(2).KeyLength, 5);
    EXPECT_EQ(file->GetIndexDef(2).FieldCount, 1);
    EXPECT_EQ(file->GetRootPage(2), 0u);
    EXPECT_EQ(file->GetIndexDef(3), TIndexDescriptor{});
    EXPECT_EQ(file->GetIndexDef(31).KeyLength, 68);

    TLog after;
    EXPECT_TRUE(file->RepairIndexHeader(&after, true));
    EXPECT_TRUE(after.lines.empty());
    EXPECT_NO_THROW(file->VerifyIndexHeader());
}

TEST_F(IndexFileTest, RepairOfThePrimaryIndexAndTheFreePointer) {
    auto file = CreateNew();
    TIndexDescriptor& primary = file->GetIndexDef(0);
    primary.Name.assign("P");
    primary.Unique = 0;
    // There are no pages, so a free head of 3 lies beyond the file. The repair sets it back to 1,
    // the next new page.
    file->SetFreePageHead(3);
    TLog repair;
    EXPECT_FALSE(file->RepairIndexHeader(&repair, false));
    // The free pointer is reported before the primary index.
    const std::vector<std::string> lines = {
        "Invalid free index page pointer, error fixed",
        "Invalid primary index definition, error fixed",
    };
    EXPECT_EQ(repair.lines, lines);
    EXPECT_EQ(file->GetIndexDef(0), MakeDefaultPrimaryIndex());
    EXPECT_EQ(file->GetFreePageHead(), 1u);

    // Without key fields slot 0 becomes the default primary.
    file->GetIndexDef(0) = TIndexDescriptor{};
    TLog second;
    EXPECT_FALSE(file->RepairIndexHeader(&second, false));
    EXPECT_EQ(second.lines.front(), "Invalid primary index definition, error fixed");
    EXPECT_EQ(file->GetIndexDef(0), MakeDefaultPrimaryIndex());
}

// A key compression byte the format does not have: no page of the index could be read or
// written, so the header is corrupt; a repair makes the index uncompressed.
TEST_F(IndexFileTest, RepairOfAnUnknownKeyCompression) {
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByCode", {1}, fields_, true));
    // 70 matches none of the compression modes the tests use.
    file->GetIndexDef(1).Compression = static_cast<TIndexCompression>(70);
    TLog verify;
    EXPECT_FALSE(file->RepairIndexHeader(&verify, true));
    EXPECT_EQ(verify.lines, std::vector<std::string>{"Invalid index definition for index ByCode"});
    EXPECT_EQ(ErrorCodeOf([&] { file->VerifyIndexHeader(); }), KESTRA_HEADERCORRUPT);
    TLog repair;
    EXPECT_FALSE(file->RepairIndexHeader(&repair, false));
    EXPECT_EQ(repair.lines,
              std::vector<std::string>{"Invalid index definition for index ByCode, error fixed"});
    EXPECT_EQ(file->GetIndexDef(1).Compression, icNone);
    EXPECT_EQ(file->GetSecondaryCount(), 1);
    EXPECT_NO_THROW(file->VerifyIndexHeader());
}

// A key field whose descriptor says it has no slot in the stored record (computed) cannot be
// keyed on, in a secondary index or in the text index: the header check removes it.
TEST_F(IndexFileTest, RepairRemovesKeyFieldsWithoutARecordSlot) {
    // Field 4 is a Memo BLOB, and the text index in slot 31 is keyed on it.
    fields_.push_back(Field(4, "NOTES", TFieldDataType::Blob));
    fields_.back().SubType = TFieldSubType::Memo;
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByName", {2}, fields_));
    file->GetIndexDef(31).FieldNumbers[0] = 4;
    file->GetIndexDef(31).FieldCount = 1;
    TLog sound;
    // Before any field is computed the header is sound.
    EXPECT_TRUE(file->RepairIndexHeader(&sound, true));
    // Index 1 of fields_ is field 2 and index 3 is field 4. They are changed after the file
    // exists, and the check sees the change through the field source.
    fields_[1].Computed = 1;
    fields_[3].Computed = 1;
    TLog repair;
    // ByName loses field 2, so its key size is 0 and it is removed. The text index loses field 4
    // but keeps its slot, with field number 0.
    EXPECT_FALSE(file->RepairIndexHeader(&repair, false));
    const std::vector<std::string> lines = {
        "Invalid field number 2 in index ByName, error fixed and field removed from index",
        "Invalid key size of 0 for index ByName, error fixed and index removed",
        "Invalid key field count of 1 for index ByName, error fixed",
        "Invalid field number 4 in index Sys Text, error fixed and field removed from index",
        "Invalid key field count of 1 for index Sys Text, error fixed",
    };
    EXPECT_EQ(repair.lines, lines);
    EXPECT_EQ(file->GetSecondaryCount(), 0);
    EXPECT_EQ(file->GetIndexDef(31).FieldNumbers[0], 0);
}

// Blank names become "_"; the second and third "_" take further "_" until every name is its
// own, so that a verification after the repair finds none twice.
TEST_F(IndexFileTest, RepairGivesEveryMendedNameItsOwnSpelling) {
    auto file = CreateNew();
    for (const char* name : {"A", "B", "C"}) file->AddSecondaryIndex(Index(name, {1}, fields_));
    for (int slot = 1; slot <= 3; ++slot) file->GetIndexDef(slot).Name.assign("");
    TLog repair;
    // Slot 1 becomes "_". Slot 2 also becomes "_", clashes, and takes "__". Slot 3 becomes "_" and
    // steps past two names to "___", yet logs one duplicate line.
    EXPECT_FALSE(file->RepairIndexHeader(&repair, false));
    const std::vector<std::string> lines = {
        "Invalid index name for index , error fixed",
        "Invalid index name for index , error fixed",
        "Duplicate index name for index _, error fixed",
        "Invalid index name for index , error fixed",
        "Duplicate index name for index _, error fixed",
    };
    EXPECT_EQ(repair.lines, lines);
    EXPECT_EQ(file->GetIndexDef(1).Name.view(), "_");
    EXPECT_EQ(file->GetIndexDef(2).Name.view(), "__");
    EXPECT_EQ(file->GetIndexDef(3).Name.view(), "___");
    TLog after;
    EXPECT_TRUE(file->RepairIndexHeader(&after, true));
    EXPECT_TRUE(after.lines.empty()) << after.lines.front();
}

// Two names of 60 "_": the "_" in front no longer changes the second, which becomes "_" and its
// slot's number instead.
TEST_F(IndexFileTest, RepairGivesANameTheUnderscoreCannotChangeItsSlotNumber) {
    auto file = CreateNew();
    for (const char* name : {"A", "B"}) file->AddSecondaryIndex(Index(name, {1}, fields_));
    // 60 characters: the whole name field, as the overlong-name test shows, so no "_" can be added
    // in front.
    const std::string underscores(60, '_');
    for (int slot = 1; slot <= 2; ++slot) file->GetIndexDef(slot).Name.assign(underscores);
    TLog repair;
    // One duplicate line only. Slot 1 becomes "_1" and slot 2 keeps the 60 underscores.
    EXPECT_FALSE(file->RepairIndexHeader(&repair, false));
    EXPECT_EQ(repair.lines,
              (std::vector<std::string>{"Duplicate index name for index " + underscores +
                                        ", error fixed"}));
    EXPECT_EQ(file->GetIndexDef(1).Name.view(), "_1");
    EXPECT_EQ(file->GetIndexDef(2).Name.view(), underscores);
    TLog after;
    EXPECT_TRUE(file->RepairIndexHeader(&after, true));
    EXPECT_TRUE(after.lines.empty()) << after.lines.front();
}

// A length byte beyond the name's field: the repair keeps the field's 60 characters, the
// name's own among them, and a verification after it finds the name sound.
TEST_F(IndexFileTest, RepairCutsAnOverlongNameToItsField) {
    auto file = CreateNew();
    file->AddSecondaryIndex(Index("ByCode", {1}, fields_, true));
    // The name's first byte is its length, and 0xFF is more than the 60 characters the field
    // holds.
    file->GetIndexDef(1).Name.Bytes[0] = 0xFF;
    TLog repair;
    EXPECT_FALSE(file->RepairIndexHeader(&repair, false));
    ASSERT_EQ(repair.lines.size(), 1u);
    // Only the start of the line is pinned. What follows the index name is not checked.
    EXPECT_TRUE(repair.lines[0].starts_with("Invalid index name (too long) for index ByCode"));
    EXPECT_TRUE(file->GetIndexDef(1).Name.IsValid());
    EXPECT_EQ(file->GetIndexDef(1).Name.size(), 60u);
    EXPECT_TRUE(file->GetIndexDef(1).Name.view().starts_with("ByCode"));
    TLog after;
    EXPECT_TRUE(file->RepairIndexHeader(&after, true));
    EXPECT_TRUE(after.lines.empty()) << after.lines.front();
}

}  // namespace
}  // namespace engine::storage
