// BLOB values through the cursor: values of every size written as block chains (plain and
// compressed), read back by another cursor and another process, freed to the free chain and
// reused; the handles and open counts; the change of a value by another process; the post
// sequence's checks; damaged chains patched into the BLOB file.
//
// Records are written as the record operations will write them: the value changed through an
// open BLOB, then the post sequence (new BLOB ids, chains written, references stored, values
// freed), then the record slot written through the table object.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/cursor/CursorFrames.h"
#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/support/ChildProcess.h"

namespace engine::cursor::cursortest {
namespace {

// Field numbers of the test table: Cod (Integer), Obs (memo), Doc (BLOB, compression level 6).
inline constexpr int kCod = 1;
inline constexpr int kObs = 2;
inline constexpr int kDoc = 3;
inline constexpr std::uint32_t kBlockSize = 512;
inline constexpr std::uint32_t kBlockData = kBlockSize - 18;

TTableDefinition BlobDefinition() {
    TTableDefinition definition;
    TFieldDescriptor doc = Field(3, "Doc", TFieldDataType::Blob, 0, TFieldSubType::Graphic);
    doc.CompressionLevel = 6;
    definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                         Field(2, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo), doc};
    definition.BlobBlockSize = kBlockSize;
    return definition;
}

// A value of n bytes that differs by seed; it compresses well but not to nothing.
std::vector<std::uint8_t> Pattern(std::size_t n, int seed) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] =
            static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(seed) * 7 + (i >> 10));
    }
    return bytes;
}

// The record of a slot as a cursor hands records out: the slot's bytes with the slot number in
// bytes 1 - 4.
std::vector<std::uint8_t> ReadSlot(TDataCursor& cursor, std::uint32_t slot) {
    TCursorReadFrame frame(cursor);
    std::vector<std::uint8_t> buffer(cursor.GetRecordSize());
    TDataTable& table = *cursor.Table();
    TRecord* record = nullptr;
    if (!table.GetRecord(&cursor, record, TReadAheadDirection::None, false, slot) &&
        !table.GetRecord(&cursor, record, TReadAheadDirection::None, false, slot)) {
        throw std::runtime_error("slot unreadable");
    }
    std::memcpy(buffer.data(), record->Data(), table.DataFile().Header().RecordLength);
    table.ReleaseRecord(record);
    StoreI32LE(buffer.data() + 1, static_cast<std::int32_t>(slot));
    return buffer;
}

// The post sequence of a changed record, then its fields written into its slot.
void Post(TDataCursor& cursor, std::vector<std::uint8_t>& record) {
    TCursorWriteFrame frame(cursor);
    cursor.AssignNewBlobIds(record.data(), true);
    cursor.WriteModifiedBlobs();
    cursor.StoreBlobReferences(record.data(), true);
    cursor.FreeAllBlobs(false);
    TDataTable& table = *cursor.Table();
    TRecord* slot = nullptr;
    const auto number = static_cast<std::uint32_t>(LoadI32LE(record.data() + 1));
    if (!table.GetRecord(&cursor, slot, TReadAheadDirection::None, false, number)) {
        throw std::runtime_error("caches dropped");
    }
    const std::uint32_t length = table.DataFile().Header().RecordLength;
    slot->SetData(kRecordIdOffset, record.data() + kRecordIdOffset, length - kRecordIdOffset);
    table.ReleaseRecord(slot);
    cursor.FlushBuffers({.Force = true});
}

// Replaces the field's value through an open BLOB (left open until the post).
void Put(TDataCursor& cursor, std::vector<std::uint8_t>& record, int field,
         const std::vector<std::uint8_t>& value) {
    std::uint32_t size = 0;
    cursor.OpenBlob(field, record.data(), size, false, true, TBlobOpenMode::ReadWrite);
    cursor.TruncateBlob(field, record.data(), true, 0);
    if (!value.empty()) {
        cursor.PutBlob(field, record.data(), true, static_cast<std::uint32_t>(value.size()),
                       value.data(), 0);
    }
}

// The whole value of the field, opened for reading and freed again.
std::vector<std::uint8_t> Get(TDataCursor& cursor, std::vector<std::uint8_t>& record, int field) {
    std::uint32_t size = 0;
    cursor.OpenBlob(field, record.data(), size, false, true, TBlobOpenMode::Read);
    std::vector<std::uint8_t> value(size);
    EXPECT_EQ(cursor.GetBlob(field, record.data(), true, size, value.data(), 0), size);
    cursor.FreeBlob(field, record.data(), true);
    return value;
}

std::int32_t FirstBlock(TDataCursor& cursor, const std::vector<std::uint8_t>& record, int field) {
    return LoadI32LE(record.data() + cursor.GetTableFieldDef(field)->Offset + 1);
}

std::uint8_t Presence(TDataCursor& cursor, const std::vector<std::uint8_t>& record, int field) {
    return record[cursor.GetTableFieldDef(field)->Offset];
}

// The blocks of the free chain, in chain order (a repeat or a link out of the file ends it and
// is reported by the second value).
std::pair<std::vector<std::uint32_t>, bool> FreeChain(TDataCursor& cursor) {
    TCursorReadFrame frame(cursor);
    TDataTable& table = *cursor.Table();
    std::vector<std::uint32_t> chain;
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t block = table.BlobFile().Header().FreeHead > 0
                              ? static_cast<std::uint32_t>(table.BlobFile().Header().FreeHead)
                              : 0;
    while (block != 0) {
        if (block > table.GetBlockCount() || !seen.insert(block).second) return {chain, false};
        chain.push_back(block);
        TBlock* got = nullptr;
        if (!table.GetBlock(&cursor, got, block)) return {chain, false};
        block = got->GetNextBlock();
        table.ReleaseBlock(got);
    }
    return {chain, true};
}

// Reads the value with zlib from the stored chain, as another program would.
std::vector<std::uint8_t> InflateStored(TDataCursor& cursor, std::uint32_t first,
                                        std::int32_t blobId, std::size_t size) {
    TCursorReadFrame frame(cursor);
    std::vector<std::uint8_t> stored;
    cursor.Table()->BlobFile().ReadChain(&cursor, first, blobId, stored);
    std::vector<std::uint8_t> plain(size);
    uLongf length = static_cast<uLongf>(size);
    if (uncompress(plain.data(), &length, stored.data(), static_cast<uLong>(stored.size())) !=
            Z_OK ||
        length != size) {
        return {};
    }
    return plain;
}

// Overwrites bytes of a file at an offset.
void Patch(const std::string& file, std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> U32(std::uint32_t value) {
    std::vector<std::uint8_t> bytes(4);
    StoreU32LE(bytes.data(), value);
    return bytes;
}

std::size_t BlockOffset(std::uint32_t block) {
    return 512 + (block - 1) * std::size_t{kBlockSize};
}

// The other process: its own engine, session and shared cursor on the table.
enum class BlobPeerOp : std::int32_t { Exit, Open, Verify, Rewrite, Delete };
using BlobPeer = storage::storagetest::CommandPeer<BlobPeerOp>;

// a: the slot and (times 256) the field; b: the size of the value; seeds follow the field.
void ServeBlobPeer(int in, int out) {
    TPeerCursor peer;
    ServeCommands<BlobPeerOp>(in, out, [&](const BlobPeer::Command& command) -> std::int64_t {
        const auto slot = static_cast<std::uint32_t>(command.a % 256);
        const auto field = static_cast<int>(command.a / 256);
        switch (command.op) {
            case BlobPeerOp::Open:
                peer.Open(command.name);
                return 0;
            case BlobPeerOp::Verify: {
                auto record = ReadSlot(*peer.cursor, slot);
                return Get(*peer.cursor, record, field) ==
                               Pattern(static_cast<std::size_t>(command.b), field)
                           ? 1
                           : 0;
            }
            case BlobPeerOp::Rewrite: {
                auto record = ReadSlot(*peer.cursor, slot);
                Put(*peer.cursor, record, field,
                    Pattern(static_cast<std::size_t>(command.b), field + 100));
                Post(*peer.cursor, record);
                return 1;
            }
            case BlobPeerOp::Delete: {
                TDataCursor& cursor = *peer.cursor;
                TCursorWriteFrame frame(cursor);
                TDataTable& table = *cursor.Table();
                TRecord* record = nullptr;
                if (!table.GetRecord(&cursor, record, TReadAheadDirection::None, false, slot)) {
                    return 0;
                }
                table.FreeSlot(*record);
                table.ReleaseRecord(record);
                table.DataFile().DecRecordCount();
                cursor.FlushBuffers({.Force = true});
                return 1;
            }
            case BlobPeerOp::Exit:
                break;
        }
        return 0;
    });
}

class CursorBlobsTest : public CursorTest {
  protected:
    // A shared cursor on the BLOB table with `slots` empty records.
    std::unique_ptr<TDataCursor> OpenTable(int slots) {
        Create(BlobDefinition());
        auto cursor = Cursor();
        cursor->OpenCursor();
        for (int i = 0; i < slots; ++i) {
            TCursorWriteFrame frame(*cursor);
            AppendEmptyRecord(*cursor);
            cursor->FlushBuffers({.Force = true});
        }
        return cursor;
    }
};

// Values of 0, 1, B - 18, B - 17 bytes and 1 MB, plain (Obs) and compressed (Doc): written,
// read back by another cursor and by another process, then emptied: every block goes to the
// free chain, and writing the values again reuses them.
TEST_F(CursorBlobsTest, ValuesOfEverySizeAreWrittenReadBackAndFreed) {
    BlobPeer peer(ServeBlobPeer);
    const std::vector<std::size_t> sizes = {0, 1, kBlockData, kBlockData + 1, 1u << 20};
    auto cursor = OpenTable(static_cast<int>(sizes.size()));
    auto writeAll = [&](bool empty) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            auto record = ReadSlot(*cursor, static_cast<std::uint32_t>(i + 1));
            for (int field : {kObs, kDoc}) {
                Put(*cursor, record, field,
                    empty ? std::vector<std::uint8_t>{} : Pattern(sizes[i], field));
            }
            Post(*cursor, record);
        }
    };
    writeAll(false);
    EXPECT_EQ(cursor->OpenBlobCount(), 2 * sizes.size());  // open until freed by their owner
    cursor->FreeAllBlobs(true);

    std::uint32_t plainBlocks = 0;
    for (std::size_t n : sizes) plainBlocks += cursor->BlobBlocksFor(n);
    EXPECT_EQ(cursor->BlobBlocksFor(kBlockData), 1u);
    EXPECT_EQ(cursor->BlobBlocksFor(kBlockData + 1), 2u);
    const std::uint32_t written = cursor->GetBlobBlockCount();
    EXPECT_GT(written, plainBlocks);  // the compressed values take blocks too
    EXPECT_LT(written, 2 * plainBlocks);

    auto reader = Cursor();
    reader->OpenCursor();
    ASSERT_EQ(peer.Run(BlobPeerOp::Open, folder.Path()), 0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE("size " + std::to_string(sizes[i]));
        const auto slot = static_cast<std::uint32_t>(i + 1);
        auto record = ReadSlot(*reader, slot);
        for (int field : {kObs, kDoc}) {
            EXPECT_EQ(Presence(*reader, record, field), sizes[i] > 0 ? 1 : 0);
            EXPECT_EQ(FirstBlock(*reader, record, field) == 0, sizes[i] == 0);
            EXPECT_TRUE(Get(*reader, record, field) == Pattern(sizes[i], field));
            EXPECT_EQ(peer.Run(BlobPeerOp::Verify, {}, slot + 256 * field,
                               static_cast<std::int64_t>(sizes[i])),
                      1);
        }
        // The compressed field stores exactly zlib's stream of the value.
        if (sizes[i] > 0) {
            const TFieldDescriptor& doc = *reader->GetTableFieldDef(kDoc);
            EXPECT_TRUE(InflateStored(*reader,
                                      static_cast<std::uint32_t>(FirstBlock(*reader, record, kDoc)),
                                      TDataCursor::GetFieldBlobId(doc, record.data()),
                                      sizes[i]) == Pattern(sizes[i], kDoc));
        }
    }
    EXPECT_EQ(reader->OpenBlobCount(), 0u);

    writeAll(true);
    cursor->FreeAllBlobs(true);
    const auto [chain, sound] = FreeChain(*cursor);
    EXPECT_TRUE(sound);
    EXPECT_EQ(chain.size(), written);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto record = ReadSlot(*cursor, static_cast<std::uint32_t>(i + 1));
        for (int field : {kObs, kDoc}) {
            EXPECT_EQ(FirstBlock(*cursor, record, field), 0);
            EXPECT_EQ(Presence(*cursor, record, field), 0);
        }
    }
    writeAll(false);
    cursor->FreeAllBlobs(true);
    EXPECT_EQ(cursor->GetBlobBlockCount(), written);
    EXPECT_TRUE(FreeChain(*cursor).first.empty());
}

// With B = 512 a value of 1,000 bytes takes 3 blocks (494 + 494 + 12); cut to 400 bytes it
// keeps the first and frees the other two; emptied, it frees the first too.
TEST_F(CursorBlobsTest, ShorterValuesGiveTheirLastBlocksBack) {
    auto cursor = OpenTable(1);
    auto record = ReadSlot(*cursor, 1);
    Put(*cursor, record, kObs, Pattern(1000, 1));
    Post(*cursor, record);
    cursor->FreeAllBlobs(true);
    EXPECT_EQ(cursor->GetBlobBlockCount(), 3u);
    const std::int32_t first = FirstBlock(*cursor, record, kObs);
    EXPECT_EQ(first, 1);

    std::uint32_t size = 0;
    cursor->OpenBlob(kObs, record.data(), size, false, true, TBlobOpenMode::ReadWrite);
    EXPECT_EQ(size, 1000u);
    cursor->TruncateBlob(kObs, record.data(), true, 400);
    Post(*cursor, record);
    cursor->FreeAllBlobs(true);
    EXPECT_EQ(FirstBlock(*cursor, record, kObs), first);
    EXPECT_EQ(FreeChain(*cursor).first.size(), 2u);
    std::vector<std::uint8_t> expected = Pattern(1000, 1);
    expected.resize(400);
    EXPECT_TRUE(Get(*cursor, record, kObs) == expected);

    cursor->OpenBlob(kObs, record.data(), size, false, true, TBlobOpenMode::ReadWrite);
    cursor->TruncateBlob(kObs, record.data(), true, 0);
    EXPECT_EQ(Presence(*cursor, record, kObs), 0);
    Post(*cursor, record);
    cursor->FreeAllBlobs(true);
    EXPECT_EQ(FirstBlock(*cursor, record, kObs), 0);
    EXPECT_EQ(Presence(*cursor, record, kObs), 0);
    EXPECT_EQ(FreeChain(*cursor).first.size(), 3u);
}

// Handles: one field opened twice shares its handle; the value goes back to its block number
// with the last free; reads are bounded by the size; only ReadWrite values change; the limit
// of open values; handles and fields that are not what they claim.
TEST_F(CursorBlobsTest, HandlesAndOpenCounts) {
    auto cursor = OpenTable(1);
    auto record = ReadSlot(*cursor, 1);
    Put(*cursor, record, kObs, Pattern(10, 1));
    Post(*cursor, record);
    cursor->FreeAllBlobs(true);
    const std::vector<std::uint8_t> stored = record;

    std::uint32_t size = 0;
    cursor->OpenBlob(kObs, record.data(), size, false, true, TBlobOpenMode::Read);
    const std::int32_t handle = FirstBlock(*cursor, record, kObs);
    EXPECT_LT(handle, 0);
    cursor->OpenBlob(kObs, record.data(), size, false, true, TBlobOpenMode::Read);
    EXPECT_EQ(FirstBlock(*cursor, record, kObs), handle);
    EXPECT_EQ(cursor->OpenBlobCount(), 1u);
    EXPECT_EQ(cursor->FindOpenBlob(handle)->OpenCount(), 2);
    cursor->FreeBlob(kObs, record.data(), true);
    EXPECT_EQ(FirstBlock(*cursor, record, kObs), handle);
    EXPECT_EQ(cursor->GetBlobSize(kObs, record.data(), true), 10u);

    // Reads: the rest of the value from an offset, nothing at or past the end.
    std::uint8_t bytes[16] = {};
    struct {
        std::uint32_t count, offset, expected;
    } reads[] = {{16, 0, 10}, {4, 3, 4}, {16, 6, 4}, {16, 10, 0}, {16, 11, 0}, {0, 0, 0}};
    for (const auto& r : reads) {
        EXPECT_EQ(cursor->GetBlob(kObs, record.data(), true, r.count, bytes, r.offset), r.expected)
            << r.count << " at " << r.offset;
    }
    // A value opened for reading is not changed.
    cursor->PutBlob(kObs, record.data(), true, 4, "abcd", 20);
    cursor->TruncateBlob(kObs, record.data(), true, 0);
    EXPECT_EQ(cursor->GetBlobSize(kObs, record.data(), true), 10u);
    EXPECT_FALSE(cursor->FindOpenBlob(handle)->Modified);
    cursor->FreeBlob(kObs, record.data(), true);
    EXPECT_TRUE(record == stored);
    EXPECT_EQ(Raised([&] { cursor->FreeBlob(kObs, record.data(), true); }).Code,
              KESTRA_INVALIDBLOBHANDLE);

    // A write past the end grows the value with zeros.
    cursor->OpenBlob(kObs, record.data(), size, false, true, TBlobOpenMode::ReadWrite);
    cursor->PutBlob(kObs, record.data(), true, 2, "xy", 14);
    EXPECT_EQ(cursor->GetBlobSize(kObs, record.data(), true), 16u);
    EXPECT_EQ(cursor->GetBlob(kObs, record.data(), true, 16, bytes, 0), 16u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 10, 6), std::string("\0\0\0\0xy", 6));
    EXPECT_EQ(
        Raised([&] { cursor->PutBlob(kObs, record.data(), true, 2, "xy", 0x7fffffffu); }).Code,
        KESTRA_INVALIDBLOBLEN);
    cursor->FreeAllBlobs(true);

    // A negative value that is no handle of this cursor, a field that is no BLOB.
    auto stale = stored;
    StoreI32LE(stale.data() + cursor->GetTableFieldDef(kObs)->Offset + 1, -77);
    const TRaised badOffset = Raised(
        [&] { cursor->OpenBlob(kObs, stale.data(), size, false, true, TBlobOpenMode::Read); });
    EXPECT_EQ(badOffset.Code, KESTRA_INVALIDBLOBOFFSET);
    EXPECT_EQ(badOffset.Table, "Agencias");
    EXPECT_EQ(Raised([&] { cursor->GetBlobSize(kObs, stale.data(), true); }).Code,
              KESTRA_INVALIDBLOBHANDLE);
    EXPECT_EQ(Raised([&] { cursor->GetBlobSize(kObs, record.data(), true); }).Code,
              KESTRA_INVALIDBLOBHANDLE);
    EXPECT_EQ(Raised([&] {
                  cursor->OpenBlob(kCod, record.data(), size, false, true, TBlobOpenMode::Read);
              }).Code,
              KESTRA_NOTABLOB);

    // 128 values open at once, not 129.
    std::vector<std::vector<std::uint8_t>> copies(kMaxOpenBlobs + 1, stored);
    for (std::size_t i = 0; i < kMaxOpenBlobs; ++i) {
        cursor->OpenBlob(kObs, copies[i].data(), size, false, true, TBlobOpenMode::Read);
    }
    EXPECT_EQ(Raised([&] {
                  cursor->OpenBlob(kObs, copies.back().data(), size, false, true,
                                   TBlobOpenMode::Read);
              }).Code,
              KESTRA_OPENBLOBLIMIT);
    EXPECT_TRUE(copies.back() == stored);
    // Closing the cursor frees them all.
    cursor->CloseCursor(false);
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
}

// The whole-record operations of an edit: snapshots are never stored back, a cancel frees the
// unmodified values, a delete empties every BLOB field and frees its chain.
TEST_F(CursorBlobsTest, WholeRecordOperations) {
    auto cursor = OpenTable(2);
    auto record = ReadSlot(*cursor, 1);
    Put(*cursor, record, kObs, Pattern(700, kObs));
    Put(*cursor, record, kDoc, Pattern(3000, kDoc));
    Post(*cursor, record);
    cursor->FreeAllBlobs(true);
    const std::vector<std::uint8_t> stored = record;

    // Snapshots of the old values: readable, never stored into a record.
    auto before = stored;
    cursor->OpenRecordBlobsForRead(before.data(), true);
    EXPECT_EQ(cursor->OpenBlobCount(), 2u);
    EXPECT_EQ(cursor->GetBlobSize(kDoc, before.data(), true), 3000u);
    auto copy = stored;
    cursor->StoreBlobReferences(copy.data(), true);
    EXPECT_TRUE(copy == stored);
    cursor->CloseRecordBlobs(before.data(), true);
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
    EXPECT_TRUE(before == stored);

    // A cancelled edit: the unmodified value is freed, the modified one stays open.
    auto edit = stored;
    std::uint32_t size = 0;
    cursor->OpenBlob(kObs, edit.data(), size, false, false, TBlobOpenMode::ReadWrite);
    cursor->OpenBlob(kDoc, edit.data(), size, false, false, TBlobOpenMode::ReadWrite);
    cursor->PutBlob(kDoc, edit.data(), false, 3, "new", 0);
    cursor->FreeUnmodifiedBlobs(edit.data());
    EXPECT_EQ(FirstBlock(*cursor, edit, kObs), FirstBlock(*cursor, stored, kObs));
    EXPECT_LT(FirstBlock(*cursor, edit, kDoc), 0);
    cursor->CloseRecordBlobs(edit.data(), false);
    EXPECT_TRUE(edit == stored);

    // Values of two records in one post are refused before anything is written.
    auto other = ReadSlot(*cursor, 2);
    Put(*cursor, other, kObs, Pattern(5, 9));
    cursor->OpenBlob(kObs, edit.data(), size, false, true, TBlobOpenMode::ReadWrite);
    cursor->PutBlob(kObs, edit.data(), true, 1, "z", 0);
    const std::uint32_t blocks = cursor->GetBlobBlockCount();
    {
        TCursorWriteFrame frame(*cursor);
        EXPECT_EQ(Raised([&] { cursor->WriteModifiedBlobs(); }).Code, KESTRA_MEMOCORRUPT);
    }
    EXPECT_EQ(cursor->GetBlobBlockCount(), blocks);
    cursor->FreeAllBlobs(true);

    // A value open on another record is not stored into the record being posted.
    auto reading = stored;
    cursor->OpenBlob(kDoc, reading.data(), size, false, true, TBlobOpenMode::Read);
    auto fresh = ReadSlot(*cursor, 2);
    Put(*cursor, fresh, kObs, Pattern(5, 3));
    Post(*cursor, fresh);
    EXPECT_EQ(FirstBlock(*cursor, fresh, kDoc), 0);
    EXPECT_EQ(Presence(*cursor, fresh, kDoc), 0);
    EXPECT_GT(FirstBlock(*cursor, fresh, kObs), 0);
    EXPECT_LT(FirstBlock(*cursor, reading, kDoc), 0);
    cursor->FreeAllBlobs(true);

    // A delete: every BLOB field emptied (free when done), the chains freed by the post.
    auto doomed = stored;
    {
        TCursorWriteFrame frame(*cursor);
        cursor->EmptyRecordBlobs(doomed.data());
        cursor->AssignNewBlobIds(doomed.data(), true);
        EXPECT_TRUE(cursor->WriteModifiedBlobs());
        cursor->StoreBlobReferences(doomed.data(), true);
        cursor->FreeAllBlobs(false);
        cursor->FlushBuffers({.Force = true});
    }
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
    EXPECT_EQ(FirstBlock(*cursor, doomed, kObs), 0);
    EXPECT_EQ(FirstBlock(*cursor, doomed, kDoc), 0);
    // Every block is free but the one of record 2's value.
    EXPECT_EQ(FreeChain(*cursor).first.size(), cursor->GetBlobBlockCount() - 1);
}

// A value another process rewrote after the record was read is opened with its new content
// (the record's block and BLOB id refreshed); a record deleted meanwhile cannot be opened.
TEST_F(CursorBlobsTest, ValuesChangedByAnotherProcess) {
    BlobPeer peer(ServeBlobPeer);
    session->SetStrictChangeDetection(true);
    auto cursor = OpenTable(2);
    for (std::uint32_t slot : {1u, 2u}) {
        auto record = ReadSlot(*cursor, slot);
        Put(*cursor, record, kObs, Pattern(1500, kObs));
        Put(*cursor, record, kDoc, Pattern(1500, kDoc));
        Post(*cursor, record);
        cursor->FreeAllBlobs(true);
    }
    auto first = ReadSlot(*cursor, 1);
    auto second = ReadSlot(*cursor, 2);
    EXPECT_TRUE(Get(*cursor, first, kObs) == Pattern(1500, kObs));  // cached now

    ASSERT_EQ(peer.Run(BlobPeerOp::Open, folder.Path()), 0);
    for (int field : {kObs, kDoc}) {
        ASSERT_EQ(peer.Run(BlobPeerOp::Rewrite, {}, 1 + 256 * field, 2500), 1);
        const std::int32_t oldId =
            TDataCursor::GetFieldBlobId(*cursor->GetTableFieldDef(field), first.data());
        EXPECT_TRUE(Get(*cursor, first, field) == Pattern(2500, field + 100)) << field;
        EXPECT_NE(TDataCursor::GetFieldBlobId(*cursor->GetTableFieldDef(field), first.data()),
                  oldId);
    }
    EXPECT_TRUE(first == ReadSlot(*cursor, 1));

    ASSERT_EQ(peer.Run(BlobPeerOp::Rewrite, {}, 2 + 256 * kObs, 100), 1);
    ASSERT_EQ(peer.Run(BlobPeerOp::Delete, {}, 2), 1);
    std::uint32_t size = 0;
    EXPECT_EQ(Raised([&] {
                  cursor->OpenBlob(kObs, second.data(), size, false, true, TBlobOpenMode::Read);
              }).Code,
              KESTRA_KEYORRECDELETED);
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
}

// Copying a record: each non-NULL BLOB field of the source becomes a new value open in the
// copy (the source left as it was); posted, the copy has chains of its own.
TEST_F(CursorBlobsTest, CloneGivesTheCopyValuesOfItsOwn) {
    auto cursor = OpenTable(2);
    auto source = ReadSlot(*cursor, 1);
    Put(*cursor, source, kObs, Pattern(1200, kObs));
    Put(*cursor, source, kDoc, Pattern(5000, kDoc));
    Post(*cursor, source);
    cursor->FreeAllBlobs(true);
    const std::vector<std::uint8_t> stored = source;
    auto nullDoc = ReadSlot(*cursor, 2);

    auto copy = ReadSlot(*cursor, 2);
    {
        TCursorReadFrame frame(*cursor);
        for (int field : {kObs, kDoc}) {
            cursor->CloneBlobField(*cursor->GetTableFieldDef(field), source.data(), copy.data());
        }
        // A NULL field stays NULL.
        auto empty = nullDoc;
        cursor->CloneBlobField(*cursor->GetTableFieldDef(kDoc), nullDoc.data(), empty.data());
        EXPECT_TRUE(empty == nullDoc);
    }
    EXPECT_TRUE(source == stored);
    EXPECT_EQ(cursor->OpenBlobCount(), 2u);
    for (int field : {kObs, kDoc}) {
        EXPECT_LT(FirstBlock(*cursor, copy, field), 0);
        EXPECT_EQ(Presence(*cursor, copy, field), 1);
        const TBlobBuffer& blob = *cursor->FindOpenBlob(FirstBlock(*cursor, copy, field));
        EXPECT_TRUE(blob.Modified);
        EXPECT_EQ(blob.OpenMode, TBlobOpenMode::ReadWrite);
    }
    EXPECT_EQ(cursor->GetBlobSize(kDoc, copy.data(), true), 5000u);

    Post(*cursor, copy);
    cursor->FreeAllBlobs(true);
    for (int field : {kObs, kDoc}) {
        EXPECT_NE(FirstBlock(*cursor, copy, field), FirstBlock(*cursor, stored, field));
        EXPECT_TRUE(Get(*cursor, copy, field) == Get(*cursor, source, field)) << field;
    }
    EXPECT_TRUE(Get(*cursor, source, kDoc) == Pattern(5000, kDoc));
}

// The cursor's copy of its current record carries the BLOB values as new open values.
TEST_F(CursorBlobsTest, CloneCurRecordCopiesTheValues) {
    auto cursor = OpenTable(1);
    auto record = ReadSlot(*cursor, 1);
    Put(*cursor, record, kObs, Pattern(800, kObs));
    Post(*cursor, record);
    cursor->FreeAllBlobs(true);
    // The slots were written without index keys: the copy is made in natural order.
    cursor = Cursor();
    cursor->Modes().NaturalOrder = true;
    cursor->OpenCursor();

    std::vector<std::uint8_t> current(cursor->GetRecordSize());
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(current.data()), 0);
    std::vector<std::uint8_t> clone(cursor->GetRecordSize());
    ASSERT_EQ(cursor->CloneCurRecord(clone.data()), 0);
    EXPECT_LT(FirstBlock(*cursor, clone, kObs), 0);
    EXPECT_EQ(FirstBlock(*cursor, clone, kDoc), 0) << "a NULL BLOB stays NULL";
    EXPECT_EQ(cursor->OpenBlobCount(), 1u);
    std::vector<std::uint8_t> value(800);
    EXPECT_EQ(cursor->GetBlob(kObs, clone.data(), true, 800, value.data(), 0), 800u);
    EXPECT_TRUE(value == Pattern(800, kObs));
    std::vector<std::uint8_t> again(cursor->GetRecordSize());
    ASSERT_EQ(cursor->GetCurRecord(again.data()), 0);
    EXPECT_TRUE(again == current) << "the current record keeps its block reference";
}

// Damaged chains, patched into the BLOB file: opening the value and deleting the record (its
// BLOB fields emptied, the post freeing the chains) raise the error of the case, allocate
// nothing beyond what the file's blocks hold, free no block of a damaged chain and leave the
// other record's value whole.
TEST_F(CursorBlobsTest, DamagedChains) {
    // Blocks 1 - 3: Obs of record 1 (1,000 bytes); 4: its Doc (compressed); 5 - 9: Obs of
    // record 2 (2,400 bytes).
    struct TPatch {
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };
    struct TCase {
        const char* name;
        std::vector<TPatch> patches;
        int field;
        int openCode;
        int deleteCode;
    };
    const TCase cases[] = {
        {"total size beyond what the blocks hold",
         {{BlockOffset(1) + 14, U32(0x7fffffff)}},
         kObs,
         KESTRA_MEMOCORRUPT,
         KESTRA_MEMOCORRUPT},
        {"a chain that runs back to its first block while read",
         {{BlockOffset(1) + 14, U32(2400)},
          {BlockOffset(3) + 8, {0xee, 0x01}},
          {BlockOffset(3) + 4, U32(1)}},
         kObs,
         KESTRA_MEMOCORRUPT,
         KESTRA_MEMOCORRUPT},
        {"a link out of the file",
         {{BlockOffset(2) + 4, U32(999)}},
         kObs,
         KESTRA_MEMOCORRUPT,
         KESTRA_MEMOCORRUPT},
        {"a chain that ends early",
         {{BlockOffset(2) + 4, U32(0)}},
         kObs,
         KESTRA_ENDOFBLOB,
         KESTRA_ENDOFBLOB},
        {"a block of another value",
         {{BlockOffset(2) + 10, U32(123456)}},
         kObs,
         KESTRA_MEMOCORRUPT,
         KESTRA_MEMOCORRUPT},
        {"used bytes beyond the block",
         {{BlockOffset(2) + 8, {0xff, 0x01}}},
         kObs,
         KESTRA_MEMOCORRUPT,
         KESTRA_MEMOCORRUPT},
        {"a link to itself after the value's end",
         {{BlockOffset(3) + 4, U32(3)}},
         kObs,
         0,
         KESTRA_MEMOCORRUPT},
        {"a link back to the first block after the value's end",
         {{BlockOffset(3) + 4, U32(1)}},
         kObs,
         0,
         KESTRA_MEMOCORRUPT},
        {"compressed bytes that are no zlib stream",
         {{BlockOffset(4) + 18, {0x00, 0x00}}},
         kDoc,
         KESTRA_UNCOMPRESS,
         KESTRA_UNCOMPRESS},
    };
    const std::string blobFile = folder.File("Agencias.blb");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto cursor = OpenTable(2);
            auto first = ReadSlot(*cursor, 1);
            Put(*cursor, first, kObs, Pattern(1000, kObs));
            Put(*cursor, first, kDoc, Pattern(1000, kDoc));
            Post(*cursor, first);
            auto second = ReadSlot(*cursor, 2);
            Put(*cursor, second, kObs, Pattern(2400, kObs));
            Post(*cursor, second);
            ASSERT_EQ(cursor->GetBlobBlockCount(), 9u);
            cursor->CloseCursor(false);
        }
        for (const TPatch& patch : c.patches) Patch(blobFile, patch.offset, patch.bytes);

        auto cursor = Cursor();
        cursor->OpenCursor();
        auto record = ReadSlot(*cursor, 1);
        std::uint32_t size = 0;
        EXPECT_EQ(Raised([&] {
                      cursor->OpenBlob(c.field, record.data(), size, false, true,
                                       TBlobOpenMode::Read);
                  }).Code,
                  c.openCode);
        cursor->FreeAllBlobs(true);

        record = ReadSlot(*cursor, 1);
        EXPECT_EQ(Raised([&] {
                      TCursorWriteFrame frame(*cursor);
                      cursor->EmptyRecordBlobs(record.data());
                      cursor->AssignNewBlobIds(record.data(), true);
                      cursor->WriteModifiedBlobs();
                  }).Code,
                  c.deleteCode);
        // Nothing was freed: a damaged chain is checked whole before any block goes.
        const auto [chain, sound] = FreeChain(*cursor);
        EXPECT_TRUE(sound);
        EXPECT_TRUE(chain.empty());
        cursor->FreeAllBlobs(true);
        auto second = ReadSlot(*cursor, 2);
        EXPECT_TRUE(Get(*cursor, second, kObs) == Pattern(2400, kObs));
        cursor->CloseCursor(true);
        directory->DeleteTable("Agencias");
    }
}

}  // namespace
}  // namespace engine::cursor::cursortest
