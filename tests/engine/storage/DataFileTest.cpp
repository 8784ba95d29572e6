// Tests of the data file: the bytes of a new file, the checks on open, records through the
// cache, the deleted-record chain and its damage, growth limits, locks, encryption, and the
// verify and repair lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/DataEngine.h"
#include "engine/storage/DataFile.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/FileLayer.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace engine::storage {
namespace {

using storagetest::ErrorCodeOf;
using storagetest::Field;
using storagetest::Laid;
using storagetest::PatchFile;
using storagetest::ReadFile;
using storagetest::TempFolder;
using storagetest::TLogCursor;

// The table as the data file sees it; the cipher (when on) XORs every byte.
class TOwner : public storagetest::TXorOwner {
  public:
    // "Items" and "Base" are the table and database names that open errors carry, as the open test
    // checks; 0x5A is the byte the encryption test expects every enciphered descriptor and slot
    // byte to be XORed with.
    TOwner() : TXorOwner("Items", "Base", 0x5A, 1, false) {}
    // Raises KESTRA_NOTSUFFTABLERIGHTS for table "Items" whenever the check value read from the
    // file differs from passwordCheck. The encryption test changes passwordCheck between Create
    // and a later Open to reach this error.
    void CheckPassword(const TMD5Digest& stored) override {
        if (stored != passwordCheck) {
            CurrentEngine().RaiseError(KESTRA_NOTSUFFTABLERIGHTS, {.Table = "Items"});
        }
    }

    // Zero by default; Create copies it into the header, so it must be set before Create for an
    // encrypted table.
    TMD5Digest passwordCheck{};
};

class DataFileTest : public ::testing::Test {
  protected:
    // Each call builds a fresh, unopened object on the same engine, owner and path, so a test can
    // open the table a second time or start over after Close.
    std::unique_ptr<TDataFile> NewFile() {
        auto file = std::make_unique<TDataFile>(engine_, &owner_);
        file->SetFileName(path_);
        return file;
    }
    // Creates the table file with the fields and writes header and descriptors; stays open.
    void Create(const std::vector<TFieldDescriptor>& fields) {
        // The order matters: the file must exist before header info and fields are set, and the
        // header is written before the descriptors. ResetStatistics makes the read counters start
        // from zero after these creation writes.
        file_ = NewFile();
        file_->CreateFile();
        TDataHeaderInfo info;
        // These two sizes are the values the fresh-file test finds at offsets 59 (4096) and 51
        // (512).
        info.IndexPageSize = 4096;
        info.BlobBlockSize = 512;
        info.Encrypted = owner_.encrypted;
        info.PasswordCheck = owner_.passwordCheck;
        file_->SetHeaderInfo(info);
        file_->DefineFields(fields);
        file_->WriteHeader(true);
        file_->WriteDescriptors();
        file_->ResetStatistics();
    }
    // Closing first and opening a new object drops the cache, so later reads come from the bytes
    // on disk.
    void Reopen() {
        if (file_) file_->Close();
        file_ = NewFile();
        file_->Open();
    }
    // Dirty cached slots are written first, then the header with its counters, then the
    // descriptors; without this a Reopen would read the file as it was before the inserts.
    void Flush() {
        file_->WriteBackDirty(false);
        file_->WriteHeader(false);
        file_->WriteDescriptors();
    }
    // Adds a record whose first field holds text; returns its slot.
    std::uint32_t Insert(const std::string& text) {
        // TakeFreeSlot hands back the head of the deleted-slot chain if there is one, otherwise a
        // new slot at the end, as the reuse test shows.
        TRecord* record = nullptr;
        EXPECT_TRUE(file_->TakeFreeSlot(nullptr, record));
        const TFieldDescriptor* field = file_->GetFieldDef(1);
        // The buffer holds a leading byte of 1 and then the text, cut to the field's Size; the
        // rest stays zero, so TextAt always finds a terminator. With Size 10, "alpha" becomes
        // 1,'a','l','p','h','a' followed by zeros.
        std::vector<std::uint8_t> value(field->PhysicalSize + 1u, 0);
        value[0] = 1;
        std::memcpy(value.data() + 1, text.data(), std::min<std::size_t>(text.size(), field->Size));
        record->SetData(field->Offset, value.data(), static_cast<std::uint32_t>(value.size()));
        // The record id, the record count and the header counters are kept by the caller, not by
        // TakeFreeSlot; three inserts leave the last record id and the record count at 3.
        record->SetRecordId(file_->AdvanceRecordId());
        file_->IncRecordCount();
        const std::uint32_t slot = record->UnitNumber();
        file_->ReleaseRecord(record);
        return slot;
    }
    // Reads the slot without a cursor or read-ahead and returns the bytes after the leading byte,
    // up to the first zero.
    std::string TextAt(std::uint32_t slot) {
        TRecord* record = nullptr;
        EXPECT_TRUE(file_->GetRecord(nullptr, record, TReadAheadDirection::None, false, slot));
        const TFieldDescriptor* field = file_->GetFieldDef(1);
        std::string text(reinterpret_cast<const char*>(record->Data() + field->Offset + 1));
        file_->ReleaseRecord(record);
        return text;
    }
    // FreeSlot puts the slot at the head of the deleted-slot chain; the live record count is
    // lowered here by the caller.
    void Delete(std::uint32_t slot) {
        TRecord* record = nullptr;
        ASSERT_TRUE(file_->GetRecord(nullptr, record, TReadAheadDirection::None, false, slot));
        file_->FreeSlot(*record);
        file_->DecRecordCount();
        file_->ReleaseRecord(record);
    }

    // The file object is closed and destroyed before engine_ is stopped, since it was built on
    // that engine.
    void TearDown() override {
        if (file_) file_->Close();
        file_.reset();
        engine_.Stop();
    }

    // folder_ is declared before path_ because members are initialised in declaration order and
    // path_ is built from folder_.
    TempFolder folder_;
    std::string path_ = folder_.File("items.dat");
    TDataEngine engine_;
    TOwner owner_;
    std::unique_ptr<TDataFile> file_;
};

// One field gives 1,280 bytes: a 512-byte header and one 768-byte descriptor. Record length 40 is
// the field's end, offset 25 plus physical size 11 = 36, rounded up to a multiple of 8.
TEST_F(DataFileTest, FreshFileHasTheHeaderAndDescriptorBytes) {
    Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
    file_->Close();
    const std::vector<std::uint8_t> bytes = ReadFile(path_);
    ASSERT_EQ(bytes.size(), 1280u);
    struct Expect {
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
        const char* what;
    } expected[] = {
        {8, {0x06}, "format version"},
        {25, {0, 0, 0, 0, 1, 0, 0, 0}, "free head 0, next slot 1"},
        {45, {0x28, 0x00}, "record length 40"},
        {47, {0x01, 0x00, 0x00, 0x00}, "one field, no BLOB field"},
        {51, {0x00, 0x02, 0x00, 0x00}, "BLOB block size 512"},
        {59, {0x00, 0x10, 0x00, 0x00}, "index page size 4096"},
        {189, {0, 0, 0, 0}, "locale 0"},
        {512, {0x01, 0x00, 0x04, 'N', 'A', 'M', 'E'}, "field number and name"},
        {676, {0x01}, "type String"},
        {678, {0x0A, 0x00}, "size 10"},
        {681, {0x0B, 0x00}, "physical size 11"},
        {684, {0x19, 0x00}, "offset 25"},
    };
    // Each expected run of bytes is compared with the same range of the file, and its label names
    // the failure.
    for (const Expect& e : expected) {
        EXPECT_EQ(std::vector<std::uint8_t>(
                      bytes.begin() + static_cast<std::ptrdiff_t>(e.offset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(e.offset + e.bytes.size())),
                  e.bytes)
            << e.what;
    }
    // Bytes 9 to 24 hold the 16-byte signature digest of the engine that made the file.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 9, bytes.begin() + 25),
              std::vector<std::uint8_t>(engine_.EngineSignatureDigest().begin(),
                                        engine_.EngineSignatureDigest().end()))
        << "signature digest";
    // The first four bytes count header writes; Create wrote the header once.
    EXPECT_EQ(LoadU32LE(bytes.data()), 1u) << "one header write";
}

TEST_F(DataFileTest, RecordsSurviveAReopenThroughTheCache) {
    Create(
        Laid({Field("NAME", TFieldDataType::String, 10), Field("QTY", TFieldDataType::Integer)}));
    EXPECT_EQ(Insert("alpha"), 1u);
    EXPECT_EQ(Insert("beta"), 2u);
    EXPECT_EQ(Insert("gamma"), 3u);
    Flush();
    Reopen();
    EXPECT_EQ(file_->GetRecordCount(), 3);
    EXPECT_EQ(file_->GetUnitCount(), 3u);
    EXPECT_EQ(file_->GetLastRecordId(), 3);
    EXPECT_EQ(file_->GetFieldCount(), 2);
    // The size is the header, two 768-byte descriptors and three 48-byte slots: 512 + 1,536 + 144
    // = 2,192.
    EXPECT_EQ(std::filesystem::file_size(path_), 512u + 2 * 768 + 3 * 48);
    EXPECT_EQ(TextAt(2), "beta");
    TRecord* record = nullptr;
    ASSERT_TRUE(file_->GetRecord(nullptr, record, TReadAheadDirection::None, false, 3));
    EXPECT_EQ(record->GetSlotNumber(), 3);
    EXPECT_EQ(record->GetRecordId(), 3);
    file_->ReleaseRecord(record);
    // Descriptor lookups, the hidden ones included.
    EXPECT_EQ(file_->GetFieldNumber("qty"), 2);
    EXPECT_EQ(file_->GetFieldNumber("recordid"), -1);
    EXPECT_EQ(file_->GetFieldNumber("RECORDHASH"), -2);
    EXPECT_EQ(file_->GetFieldNumber("missing"), 0);
    int position = 0;
    ASSERT_NE(file_->FindFieldDefByName("recordId", &position), nullptr);
    EXPECT_EQ(position, -1);
    EXPECT_EQ(file_->FindFieldDefByNumber(2)->Name.view(), "QTY");
}

TEST_F(DataFileTest, AForwardScanReadsAheadAsFarAsTheCursorSays) {
    Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
    for (int i = 0; i < 20; ++i) Insert("r" + std::to_string(i + 1));
    Flush();
    Reopen();
    // The cursor asks for 8 records forward and 1 in any other direction.
    struct TScan : TLogCursor {
        std::int32_t RecordsToReadAhead(TReadAheadDirection direction) override {
            return direction == TReadAheadDirection::Forward ? 8 : 1;
        }
    } scan;
    TRecord* record = nullptr;
    // Asking for slot 5 with forward read-ahead fetches slots 5 to 12 in one read of 8 × 40 = 320
    // bytes; the eight TextAt calls below are then served from the cache, so the read count stays
    // at 1.
    ASSERT_TRUE(file_->GetRecord(&scan, record, TReadAheadDirection::Forward, true, 5));
    file_->ReleaseRecord(record);
    EXPECT_EQ(file_->Statistics().Reads, 1u);
    EXPECT_EQ(file_->Statistics().BytesRead, 8u * 40);
    for (std::uint32_t slot = 5; slot <= 12; ++slot) {
        EXPECT_EQ(TextAt(slot), "r" + std::to_string(slot)) << "slot " << slot;
    }
    EXPECT_EQ(file_->Statistics().Reads, 1u);
    EXPECT_EQ(file_->GetMaxReadAhead(), file_->GetMaxBuffers() / 2);
}

// Each case makes a sound file, damages one header or descriptor field, and expects Open to fail
// with the table and database names attached. 0x0401 is 1,025 fields, 0x29 is a record length of
// 41, and offset 0x20 = 32 plus physical size 11 ends at 43, past the 40-byte record.
TEST_F(DataFileTest, OpenChecksVersionSignatureAndGeometry) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
        int expected;
    } cases[] = {
        {"version 5", 8, {5}, KESTRA_OLDVERSION},
        {"version 7", 8, {7}, KESTRA_BADSIGNATURE},
        {"foreign signature", 9, {0xDE, 0xAD}, KESTRA_BADSIGNATURE},
        {"1025 fields", 47, {0x01, 0x04}, KESTRA_HEADERCORRUPT},
        {"record length not a multiple of 8", 45, {0x29, 0x00}, KESTRA_HEADERCORRUPT},
        {"field slot beyond the record", 684, {0x20, 0x00}, KESTRA_HEADERCORRUPT},
    };
    for (const Case& c : cases) {
        Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
        file_->Close();
        PatchFile(path_, c.offset, c.bytes);
        file_ = NewFile();
        int code = 0;
        std::string table;
        try {
            file_->Open();
        } catch (const EKESTRAEngineError& error) {
            code = error.ErrorCode();
            table = error.ContextTable();
            EXPECT_EQ(error.ContextDatabase(), "Base") << c.what;
        }
        EXPECT_EQ(code, c.expected) << c.what;
        EXPECT_EQ(table, "Items") << c.what;
        // Close is called after a failed Open before the file is removed for the next case.
        file_->Close();
        std::filesystem::remove(path_);
    }
}

TEST_F(DataFileTest, DescriptorsReadAgainKeepEveryFieldInsideTheRecord) {
    Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
    Reopen();
    const std::uint16_t offset = file_->GetFieldDef(1)->Offset;
    // Another process's damage seen when the descriptors are read again (after a rollback).
    PatchFile(path_, 684, {0x20, 0x00});
    // A failed re-read keeps the descriptors already loaded, so field 1's offset is unchanged;
    // once the original bytes are restored the read passes.
    EXPECT_EQ(ErrorCodeOf([&] { file_->ReadDescriptors(); }), KESTRA_HEADERCORRUPT);
    EXPECT_EQ(file_->GetFieldDef(1)->Offset, offset);
    PatchFile(path_, 684,
              {static_cast<std::uint8_t>(offset & 0xFF), static_cast<std::uint8_t>(offset >> 8)});
    EXPECT_NO_THROW(file_->ReadDescriptors());
}

// The check runs one way only: a file made under the default signature opens under another, but a
// file made under another signature is refused once the default is back.
TEST_F(DataFileTest, AFileOfTheDefaultSignatureOpensUnderAnotherSignature) {
    Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
    file_->Close();
    engine_.SetEngineSignature("Another signature");
    EXPECT_NO_THROW(Reopen());
    file_->Close();
    // A file made under the other signature is refused once the default is back.
    std::filesystem::remove(path_);
    Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
    file_->Close();
    engine_.SetEngineSignature(kDefaultEngineSignature);
    file_ = NewFile();
    EXPECT_EQ(ErrorCodeOf([&] { file_->Open(); }), KESTRA_BADSIGNATURE);
}

TEST_F(DataFileTest, ADeletedSlotIsReusedBeforeTheFileGrows) {
    Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
    for (const char* text : {"one", "two", "three", "four"}) Insert(text);
    // Deleting 2 and then 4 leaves a last-in, first-out chain, 4 then 2, which the next inserts
    // reuse in that order after a reopen.
    Delete(2);
    Delete(4);
    EXPECT_EQ(file_->Header().FreeHead, 4);
    EXPECT_EQ(file_->GetRecordCount(), 2);
    std::vector<std::uint32_t> chain;
    ASSERT_TRUE(file_->WalkFreeChain(nullptr, chain));
    EXPECT_EQ(chain, (std::vector<std::uint32_t>{4, 2}));
    Flush();
    Reopen();
    EXPECT_EQ(Insert("five"), 4u);
    EXPECT_EQ(Insert("six"), 2u);
    EXPECT_EQ(file_->Header().FreeHead, 0);
    // With the chain empty, the stored head is 0, while GetFreeRecordHead reports the next new
    // slot, 5.
    EXPECT_EQ(file_->GetFreeRecordHead(), 5);  // empty chain: the next slot
    EXPECT_EQ(Insert("seven"), 5u);
    EXPECT_EQ(TextAt(2), "six");
    EXPECT_EQ(TextAt(3), "three");
}

// Each damage leaves one deleted slot (2) among three and breaks the chain in one way: a head on
// live slot 1, a head of 9 or -3 outside slots 1 to 3, or slot 2 linking to 77 or to itself.
TEST_F(DataFileTest, ADamagedFreeChainIsReportedNotFollowed) {
    struct Case {
        const char* what;
        std::function<void(TDataFile&)> damage;
    } cases[] = {
        {"head on a live record", [](TDataFile& f) { f.SetFreeRecordHead(1); }},
        {"head beyond the slots", [](TDataFile& f) { f.SetFreeRecordHead(9); }},
        {"negative head", [](TDataFile& f) { f.SetFreeRecordHead(-3); }},
        {"link beyond the slots",
         [](TDataFile& f) {
             TRecord* r = nullptr;
             ASSERT_TRUE(f.GetRecord(nullptr, r, TReadAheadDirection::None, false, 2));
             r->SetNextFree(77);
             f.ReleaseRecord(r);
         }},
        {"link to itself",
         [](TDataFile& f) {
             TRecord* r = nullptr;
             ASSERT_TRUE(f.GetRecord(nullptr, r, TReadAheadDirection::None, false, 2));
             r->SetNextFree(2);
             f.ReleaseRecord(r);
         }},
    };
    for (const Case& c : cases) {
        Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
        for (const char* text : {"one", "two", "three"}) Insert(text);
        Delete(2);
        c.damage(*file_);
        const std::int32_t head = file_->Header().FreeHead;
        TRecord* record = nullptr;
        // TakeFreeSlot must raise KESTRA_FILECORRUPT without handing out a record or moving the
        // head, and must leave the live records readable.
        EXPECT_EQ(ErrorCodeOf([&] { file_->TakeFreeSlot(nullptr, record); }), KESTRA_FILECORRUPT)
            << c.what;
        EXPECT_EQ(record, nullptr) << c.what;
        EXPECT_EQ(file_->Header().FreeHead, head) << c.what;
        EXPECT_EQ(TextAt(1), "one") << c.what;
        EXPECT_EQ(TextAt(3), "three") << c.what;
        for (std::uint32_t slot = 1; slot <= 3; ++slot) {
            // PeekBuffer returns no buffer for an uncached slot, which counts as zero pins; a
            // cached slot must have no pin left after the failure.
            EXPECT_EQ(file_->PeekBuffer(slot) ? file_->PeekBuffer(slot)->PinCount() : 0, 0)
                << c.what << ", slot " << slot;
        }
        file_->Close();
        std::filesystem::remove(path_);
    }
    // A cycle in the chain ends the walk with the same error.
    Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
    for (const char* text : {"one", "two", "three"}) Insert(text);
    // Deleting 1 and then 3 gives the chain 3 then 1; pointing slot 1 back at 3 turns it into a
    // cycle, 3, 1, 3, which the walk must detect.
    Delete(1);
    Delete(3);
    TRecord* first = nullptr;
    ASSERT_TRUE(file_->GetRecord(nullptr, first, TReadAheadDirection::None, false, 1));
    first->SetNextFree(3);
    file_->ReleaseRecord(first);
    std::vector<std::uint32_t> chain;
    EXPECT_EQ(ErrorCodeOf([&] { file_->WalkFreeChain(nullptr, chain); }), KESTRA_FILECORRUPT);
    // Deleting a slot twice is refused.
    TRecord* again = nullptr;
    ASSERT_TRUE(file_->GetRecord(nullptr, again, TReadAheadDirection::None, false, 3));
    // Slot 3 is already in the chain, so freeing it a second time is refused.
    EXPECT_EQ(ErrorCodeOf([&] { file_->FreeSlot(*again); }), KESTRA_FILECORRUPT);
    file_->ReleaseRecord(again);
}

// The next-slot value at offset 29 is patched high so that the very next slot is refused with
// KESTRA_TABLEFULL, and the header's next slot must stay as patched.
TEST_F(DataFileTest, GrowthStopsAtTheEngineLimits) {
    struct Case {
        const char* what;
        std::int32_t nextSlot;
    } cases[] = {
        {"file beyond the maximum size", 100000002},  // 1,280 + 100,000,001 x 40 > 4e9
        {"maximum record count", 200000001},
    };
    for (const Case& c : cases) {
        Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
        file_->Close();
        std::vector<std::uint8_t> next(4);
        StoreI32LE(next.data(), c.nextSlot);
        PatchFile(path_, 29, next);
        Reopen();
        TRecord* record = nullptr;
        EXPECT_EQ(ErrorCodeOf([&] { file_->TakeFreeSlot(nullptr, record); }), KESTRA_TABLEFULL)
            << c.what;
        EXPECT_EQ(file_->Header().NextUnit, c.nextSlot) << c.what;
        file_->Close();
        std::filesystem::remove(path_);
    }
}

TEST_F(DataFileTest, DefiningFieldsChecksTheRecordLimits) {
    file_ = NewFile();
    file_->CreateFile();
    // 129 BLOB fields pass the BLOB limit by one; 128 are accepted.
    std::vector<TFieldDescriptor> blobs(129, Field("B", TFieldDataType::Blob));
    EXPECT_EQ(ErrorCodeOf([&] { file_->DefineFields(Laid(blobs)); }), KESTRA_BLOBLIMIT);
    blobs.pop_back();
    EXPECT_EQ(ErrorCodeOf([&] { file_->DefineFields(Laid(blobs)); }), 0);
    EXPECT_EQ(file_->GetBlobFieldCount(), 128);
    std::vector<TFieldDescriptor> wide(128, Field("S", TFieldDataType::Bytes, 512));
    // 128 fields of 512 bytes, each taking 513, give 25 + 128 × 513 = 65,689 bytes, more than the
    // two-byte record length at offset 45 can hold; 127 fields give 65,176.
    EXPECT_EQ(ErrorCodeOf([&] { file_->DefineFields(Laid(wide)); }), KESTRA_RECTOOBIG);
    wide.resize(127);  // 25 + 127 x 513 = 65,176 -> 65,176
    EXPECT_EQ(ErrorCodeOf([&] { file_->DefineFields(Laid(wide)); }), 0);
    EXPECT_EQ(file_->GetDiskUnitSize(), 65176u);
}

TEST_F(DataFileTest, SequencesWrapAndHeaderSettersMarkOnlyChanges) {
    Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
    Reopen();  // shared, so that a second file object can open the table
    EXPECT_FALSE(file_->HeaderChanged());
    // Setting a value equal to the stored one does not mark the header; a real change does.
    file_->SetLastRecordId(0);
    EXPECT_FALSE(file_->HeaderChanged());
    file_->SetLastRecordId(2147483647);
    EXPECT_TRUE(file_->HeaderChanged());
    // After 2,147,483,647, the largest 32-bit signed value, the next record id wraps to 1.
    EXPECT_EQ(file_->AdvanceRecordId(), 1);
    const std::uint32_t before = file_->GetChangeCount();
    // WriteHeader writes and returns true only when the header is marked, and each write raises
    // the change count by one; the second call finds nothing to write.
    EXPECT_TRUE(file_->WriteHeader(false));
    EXPECT_EQ(file_->GetChangeCount(), before + 1);
    EXPECT_FALSE(file_->WriteHeader(false));
    // Another file object on the same table sees the counter move.
    auto other = NewFile();
    other->Open();
    file_->MarkHeaderChanged();
    file_->WriteHeader(false);
    // RefreshHeader reports true once after another object's write moves the change count, and
    // false when nothing has moved since.
    EXPECT_TRUE(other->RefreshHeader());
    EXPECT_FALSE(other->RefreshHeader());
    other->Close();
}

TEST_F(DataFileTest, EmptyKeepsTheDescriptorsAndTheLastBlobId) {
    Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
    Insert("one");
    Insert("two");
    file_->AdvanceBlobId();
    Flush();
    // The cached buffers are dropped before Empty, which cuts the file back to the header and
    // descriptor, 1,280 bytes.
    file_->DropAllBuffers();
    file_->Empty();
    file_->WriteHeader(false);
    EXPECT_EQ(std::filesystem::file_size(path_), 1280u);
    EXPECT_EQ(file_->GetUnitCount(), 0u);
    EXPECT_EQ(file_->GetRecordCount(), 0);
    EXPECT_EQ(file_->GetLastRecordId(), 0);
    // Empty clears the slot and record counts and the record id, but the BLOB id advanced above
    // stays at 1.
    EXPECT_EQ(file_->Header().LastBlobId, 1);
    EXPECT_EQ(file_->GetChangeCount(), 1u);
    Reopen();
    EXPECT_EQ(file_->GetFieldCount(), 1);
}

TEST_F(DataFileTest, RecordLocksExcludeEachOther) {
    Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
    Reopen();
    auto other = NewFile();
    other->Open();
    // A record lock taken by one object blocks the same record for the other object but not a
    // different record, and LockAllRecords fails while any single record is held.
    EXPECT_TRUE(file_->LockRecord(true, 5));
    EXPECT_FALSE(other->LockRecord(true, 5));
    EXPECT_TRUE(other->LockRecord(true, 6));
    EXPECT_FALSE(other->LockAllRecords(true));
    EXPECT_TRUE(file_->LockRecord(false, 5));
    EXPECT_TRUE(other->LockRecord(false, 6));
    EXPECT_TRUE(other->LockAllRecords(true));
    // With all records held by the other object, file_ cannot lock record 1, yet semaphore 1 is
    // still granted; semaphores 0 and 1025 are refused.
    EXPECT_FALSE(file_->LockRecord(true, 1));
    EXPECT_TRUE(file_->LockSemaphore(true, 1));  // semaphores lie outside the records' range
    EXPECT_FALSE(file_->LockSemaphore(true, 0));
    EXPECT_FALSE(file_->LockSemaphore(true, 1025));
    EXPECT_FALSE(file_->LockRecord(true, 0));
    EXPECT_TRUE(other->LockAllRecords(false));
    EXPECT_TRUE(file_->LockSemaphore(false, 1));
    other->Close();
}

// Descriptors and slots are enciphered while the header stays plain: byte 8 reads version 6 and
// byte 172 reads 1 as written, but the type byte at 676 and the first text byte of slot 1 (1,280 +
// 26) appear XORed with 0x5A.
TEST_F(DataFileTest, EncryptedTablesEncipherDescriptorsAndSlotsButNotTheHeader) {
    owner_.encrypted = true;
    owner_.passwordCheck = MD5String("check");
    Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
    Insert("secret");
    Flush();
    file_->Close();
    const std::vector<std::uint8_t> bytes = ReadFile(path_);
    EXPECT_EQ(bytes[8], 6);
    EXPECT_EQ(bytes[172], 1);
    EXPECT_EQ(bytes[676], 0x01 ^ 0x5A);
    EXPECT_EQ(bytes[1280 + 26], 's' ^ 0x5A);
    Reopen();
    EXPECT_EQ(TextAt(1), "secret");
    file_->Close();
    // A different check value in the owner makes CheckPassword refuse the table on Open.
    owner_.passwordCheck = MD5String("other");
    file_ = NewFile();
    EXPECT_EQ(ErrorCodeOf([&] { file_->Open(); }), KESTRA_NOTSUFFTABLERIGHTS);
}

TEST_F(DataFileTest, RepairLogsAndFixesFieldDefects) {
    // Each field holds one defect: a case-insensitive duplicate name, a blank name, a name
    // starting with a digit, a String of 600, an unknown type, and a Date with a size, a default
    // and decimals it should not have.
    TFieldDescriptor blank = Field("", TFieldDataType::Integer);
    TFieldDescriptor digit = Field("9LIVES", TFieldDataType::Integer);
    TFieldDescriptor wide = Field("MEMO", TFieldDataType::String, 600);
    TFieldDescriptor unknown = Field("ODD", TFieldDataType::None);
    TFieldDescriptor sized = Field("WHEN", TFieldDataType::Date);
    sized.Size = 4;
    sized.DefaultValue.assign("not a date");
    sized.Decimals = 2;
    std::vector<TFieldDescriptor> fields =
        Laid({Field("CODE", TFieldDataType::Integer), Field("code", TFieldDataType::String, 5),
              blank, digit, wide, unknown, sized});
    Create(fields);
    Flush();

    TLogCursor verify;
    // With true, the header is only checked: every defect is logged without a result, and false
    // reports that defects were found.
    EXPECT_FALSE(file_->RepairDataHeader(&verify, true));
    const std::vector<std::string> verifyLines = {
        "Invalid field name (duplicate) for field code in table header",
        "Invalid field name (blank) for field # 3 in table header",
        "Invalid field name (first character) for field 9LIVES in table header",
        "Invalid field length for field MEMO in table header (600)",
        "Invalid field data type (Unknown) for field ODD in table header",
        "Invalid field length for field WHEN in table header",
        "Invalid default value for field WHEN in table header",
        "Invalid field decimals for field WHEN in table header",
    };
    EXPECT_EQ(verify.lines, verifyLines);

    TLogCursor repair;
    // With false, each defect is corrected where possible and the line says so. The extra offset
    // lines, for ODD and WHEN, and the record-length line appear only here, after MEMO is cut from
    // 600 to 512 and the later layout changes.
    EXPECT_FALSE(file_->RepairDataHeader(&repair, false));
    const std::vector<std::string> repairLines = {
        "Invalid field name (duplicate) for field code in table header, error fixed",
        "Invalid field name (blank) for field # 3 in table header, error fixed",
        "Invalid field name (first character) for field 9LIVES in table header, error fixed",
        "Invalid field length for field MEMO in table header (600), error fixed",
        "Invalid field data type (Unknown) for field ODD in table header, error cannot be fixed",
        "Invalid field offset for field ODD in table header, error fixed",
        "Invalid field length for field WHEN in table header, error fixed",
        "Invalid default value for field WHEN in table header, error fixed",
        "Invalid field decimals for field WHEN in table header, error fixed",
        "Invalid field offset for field WHEN in table header, error fixed",
        "Invalid physical record length in table header, error fixed",
    };
    EXPECT_EQ(repair.lines, repairLines);
    // Duplicates get a number appended, a blank name becomes Repaired_Fld plus its position, and a
    // leading digit gets an underscore in front.
    EXPECT_EQ(file_->GetFieldDef(2)->Name.view(), "code2");
    EXPECT_EQ(file_->GetFieldDef(3)->Name.view(), "Repaired_Fld3");
    EXPECT_EQ(file_->GetFieldDef(4)->Name.view(), "_9LIVES");
    EXPECT_EQ(file_->GetFieldDef(5)->Size, 512);
    EXPECT_EQ(file_->GetFieldDef(5)->PhysicalSize, 513);
    EXPECT_EQ(file_->GetFieldDef(7)->Size, 0);
    EXPECT_TRUE(file_->GetFieldDef(7)->DefaultValue.empty());
    // Repair marks both the header and the descriptors, so they are written on the next Flush.
    EXPECT_TRUE(file_->HeaderChanged());
    EXPECT_TRUE(file_->DescriptorsChanged());
}

TEST_F(DataFileTest, RepairCutsAPartialSlotAndFixesTheCounts) {
    Create(
        Laid({Field("CODE", TFieldDataType::String, 10), Field("CODE", TFieldDataType::Integer)}));
    Insert("one");
    Insert("two");
    Flush();
    const std::uintmax_t sound = std::filesystem::file_size(path_);
    file_->Close();
    // Writing three bytes at the end leaves a partial slot, and the patches below set a free head
    // past the slots, a next slot of 7 for two slots, and a BLOB count of 3 with no BLOB fields.
    PatchFile(path_, sound, {1, 2, 3});
    std::vector<std::uint8_t> damage(4);
    StoreI32LE(damage.data(), 9);
    PatchFile(path_, 25, damage);  // free head beyond the slots
    StoreI32LE(damage.data(), 7);
    PatchFile(path_, 29, damage);  // next slot
    PatchFile(path_, 49, {3, 0});  // BLOB field count
    Reopen();
    EXPECT_EQ(ErrorCodeOf([&] { file_->VerifyDataHeader(); }), KESTRA_HEADERCORRUPT);

    TLogCursor verify;
    EXPECT_FALSE(file_->RepairDataHeader(&verify, true));
    EXPECT_EQ(verify.lines, (std::vector<std::string>{
                                "Invalid field name (duplicate) for field CODE in table header",
                                "Physical records not aligned on even record size boundaries",
                                "Physical record count not correct",
                                "Invalid next free record pointer",
                                "Invalid BLOB field count in table header",
                            }));
    // Verifying alone does not touch the file: the partial slot is still there.
    EXPECT_EQ(std::filesystem::file_size(path_), sound + 3);

    TLogCursor repair;
    EXPECT_FALSE(file_->RepairDataHeader(&repair, false));
    EXPECT_EQ(repair.lines,
              (std::vector<std::string>{
                  "Invalid field name (duplicate) for field CODE in table header, error fixed",
                  "Physical records not aligned on even record size boundaries, error fixed",
                  "Physical record count not correct, error fixed",
                  "Invalid next free record pointer, error fixed",
                  "Invalid BLOB field count in table header, error fixed",
              }));
    // Repair cuts the partial slot, sets the slot count to the two whole slots, clears the free
    // head and sets the BLOB count to 0.
    EXPECT_EQ(std::filesystem::file_size(path_), sound);
    EXPECT_EQ(file_->GetFieldDef(2)->Name.view(), "CODE2");
    EXPECT_EQ(file_->GetUnitCount(), 2u);
    EXPECT_EQ(file_->Header().FreeHead, 0);
    EXPECT_EQ(file_->GetBlobFieldCount(), 0);
    Flush();
    Reopen();
    // The repaired header passes the next verification.
    TLogCursor again;
    // After the repaired header is flushed and reopened, it verifies with no lines and
    // VerifyDataHeader no longer throws.
    EXPECT_TRUE(file_->RepairDataHeader(&again, true));
    EXPECT_TRUE(again.lines.empty());
    EXPECT_NO_THROW(file_->VerifyDataHeader());
    EXPECT_EQ(TextAt(2), "two");
}

TEST_F(DataFileTest, RepairedDuplicateNamesPassTheNextVerification) {
    const std::string longName(kMaxNameLength, 'A');
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::string> repaired;
    };
    // A full-length name loses its last character to the number so it stays within kMaxNameLength;
    // when the numbered name is already taken, as with CODE2, another number is added: CODE2_2.
    const Case cases[] = {
        {"number after the name", {"CODE", "code"}, {"CODE", "code2"}},
        {"a full-length name keeps the number whole",
         {longName, longName},
         {longName, longName.substr(0, kMaxNameLength - 1) + "2"}},
        {"a repaired name that another field has",
         {"CODE", "CODE", "CODE2"},
         {"CODE", "CODE2_2", "CODE2"}},
    };
    for (const Case& c : cases) {
        std::vector<TFieldDescriptor> fields;
        for (const std::string& name : c.names)
            fields.push_back(Field(name, TFieldDataType::Integer));
        Create(Laid(std::move(fields)));
        TLogCursor repair;
        EXPECT_FALSE(file_->RepairDataHeader(&repair, false)) << c.name;
        std::vector<std::string> names;
        for (std::size_t i = 1; i <= c.names.size(); ++i) {
            names.push_back(file_->GetFieldDef(static_cast<int>(i))->Name.str());
        }
        EXPECT_EQ(names, c.repaired) << c.name;
        TLogCursor again;
        // Each repaired set of names must pass a following verify with nothing logged.
        EXPECT_TRUE(file_->RepairDataHeader(&again, true)) << c.name;
        EXPECT_TRUE(again.lines.empty()) << c.name << ": " << again.lines.front();
        file_->Close();
        std::filesystem::remove(path_);
    }
}

TEST_F(DataFileTest, VerifyRefusesALocaleThatIsNotInstalled) {
    Create(Laid({Field("NAME", TFieldDataType::String, 10)}));
    file_->Close();
    // The bytes 0x39, 0x30 at offset 189 give locale 12,345, which is not installed, so
    // VerifyDataHeader raises KESTRA_CANNOTLOADLDDRV.
    PatchFile(path_, 189, {0x39, 0x30, 0, 0});  // 12,345
    Reopen();
    EXPECT_EQ(ErrorCodeOf([&] { file_->VerifyDataHeader(); }), KESTRA_CANNOTLOADLDDRV);
}

}  // namespace
}  // namespace engine::storage
